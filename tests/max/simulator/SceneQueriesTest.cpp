/*
 * Checks queries that read the scene: a number from a node's user properties, the validity of a
 * texture tree, the transform of a modifier stack and the motion blur interval of a simulator's
 * node. Small test classes supply fixed answers and record the calls they get, which shows what a
 * query touched. The current renderer and its blur settings belong to the host, so the tests that
 * change them set them again at the end. A node is made to let go of its object before the things
 * that object points to disappear.
 */
#include <gtest/gtest.h>

#include <vector>

#include "max/simulator/KestrixIds.h"
#include "max/simulator/KestrixObjectInterfaces.h"
#include "max/simulator/SceneQueries.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Modifier.h"
#include "platform/host/Renderer.h"
#include "platform/host/Texmap.h"

namespace {

TEST(NodeUserPropFloat, KeysMatchOnlyAtTheStartOfALineBeforeTheirEquals) {
  struct Case {
    const MCHAR* buffer;
    const char* key;
    bool found;
    float value;
  };
  // A key counts only at the start of a line and with an equals sign after it, spaces allowed:
  // "mass" is not found in "totalmass=2", and "massive=4" is passed over for the next line. A
  // comma serves as decimal mark, so "1,5" reads as 1.5.
  const Case cases[] = {
      {u"key=1,5\r\n", "key", true, 1.5f},
      {u"totalmass=2\r\n", "mass", false, 0.0f},
      {u"totalmass=2\r\nmass = 3.25\r\n", "mass", true, 3.25f},
      {u"massive=4\r\nmass=-0,5", "mass", true, -0.5f},
      {u"mass\r\n", "mass", false, 0.0f},
      {u"", "mass", false, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    INode node(u"N");
    node.SetUserPropBuffer(c.buffer);
    // Starts at zero because the cases without a match expect it to be zero afterwards.
    float value = 0.0f;
    EXPECT_EQ(getNodeUserPropFloat(&node, c.key, &value), c.found);
    EXPECT_FLOAT_EQ(value, c.value);
  }
}

TEST(NodeUserPropFloat, ABufferWithoutALastLineFeedGetsOneWrittenBack) {
  INode node(u"N");
  // The last line has no line end. Its value is still read, but the query also changes the node:
  // the buffer comes back with \r\n added.
  node.SetUserPropBuffer(u"a=1\r\nb=2,25");
  float value = 0.0f;
  EXPECT_TRUE(getNodeUserPropFloat(&node, "b", &value));
  EXPECT_FLOAT_EQ(value, 2.25f);
  MSTR buffer;
  node.GetUserPropBuffer(buffer);
  EXPECT_EQ(buffer, u"a=1\r\nb=2,25\r\n");
}

// A texture map with a validity of its own choosing that records when its files were loaded. With
// grid set it also takes on the grid texture's class id and offers the evaluation time interface.
class TestMap : public Texmap, public GridTexmapEvalTime {
 public:
  explicit TestMap(Interval own, bool grid = false) : own(own), grid(grid) {}
  Interval Validity(TimeValue) override { return own; }
  int NumSubTexmaps() override { return static_cast<int>(subs.size()); }
  Texmap* GetSubTexmap(int i) override { return subs[static_cast<size_t>(i)]; }
  void LoadMapFiles(TimeValue t) override { loadedAt.push_back(t); }
  void* GetInterface(ULONG id) override {
    // The cast matters: with two base classes the interface part has its own address, and a void
    // pointer cannot be adjusted later.
    return grid && id == kGridTexmapEvalTimeInterface ? static_cast<GridTexmapEvalTime*>(this) : nullptr;
  }
  void setEvalTime(TimeValue t) override { evalTime = t; }
  Class_ID ClassID() override { return grid ? KestrixIds::kKestrixGridTexMaxClassId : Class_ID(0x7e57, 0); }
  Interval own;
  bool grid;
  std::vector<Texmap*> subs;
  std::vector<TimeValue> loadedAt;
  // A starting value that setEvalTime would overwrite, so an untouched 100 proves it was not
  // called.
  TimeValue evalTime = 100;
};

TEST(TexmapTreeValidity, IsTheIntersectionOverEverySubMap) {
  TestMap leaf(Interval(50, 300), true);
  TestMap middle(Interval(0, 200));
  TestMap root(FOREVER);
  // The null entry stands for an empty sub-map slot, which the walk has to step over.
  middle.subs = {nullptr, &leaf};
  root.subs = {&middle};

  // Forever, 0 to 200 and 50 to 300 overlap in 50 to 200. The files are loaded for time 120, but
  // with false as last argument the grid texture's evaluation time stays untouched.
  EXPECT_EQ(getTexmapTreeValidity(&root, 120, false), Interval(50, 200));
  EXPECT_EQ(leaf.evalTime, 100);
  EXPECT_EQ(leaf.loadedAt, std::vector<TimeValue>{120});
  // With true the interval is the same, and the grid texture's evaluation time is set to
  // TIME_NegInfinity.
  EXPECT_EQ(getTexmapTreeValidity(&root, 120, true), Interval(50, 200));
  EXPECT_EQ(leaf.evalTime, TIME_NegInfinity);
  EXPECT_EQ(getTexmapTreeValidity(nullptr, 0, true), FOREVER);
}

class FixedControl : public Control {
 public:
  explicit FixedControl(const Matrix3& tm) : tm(tm) {}
  // In relative mode val comes in holding a transform, and the control's matrix is put in front of
  // it; otherwise val is simply overwritten.
  void GetValue(TimeValue, void* val, Interval&, GetSetMethod method) override {
    auto* out = static_cast<Matrix3*>(val);
    *out = method == CTRL_RELATIVE ? tm * *out : tm;
  }
  Matrix3 tm;
};

class XFormMod : public Modifier {
 public:
  XFormMod(Control* gizmo, Control* centre, Class_ID id = kXFormModifierClassId)
      : gizmo(gizmo), centre(centre), id(id) {}
  Class_ID ClassID() override { return id; }
  int NumRefs() override { return 2; }
  // The gizmo is reference 0 and the centre reference 1; either may be null.
  RefTargetHandle GetReference(int i) override { return i == 0 ? gizmo : i == 1 ? centre : nullptr; }
  Control* gizmo;
  Control* centre;
  Class_ID id;
};

Matrix3 translation(float x, float y, float z) {
  Matrix3 m;
  m.SetTrans(Point3(x, y, z));
  return m;
}

TEST(XFormModifierTransform, EnabledXFormsOfEveryDerivedObjectPrecedeTheTransform) {
  Matrix3 scale;
  scale.Scale(Point3(2.0f, 2.0f, 2.0f));
  FixedControl gizmoA(scale), centreA(translation(1, 0, 0));
  FixedControl gizmoB(translation(0, 5, 0)), centreB(translation(0, 0, 0));
  FixedControl gizmoOff(translation(100, 0, 0)), other(translation(0, 0, 100));
  XFormMod top(&gizmoA, &centreA);
  // The disabled modifier and the one with another class id both move by 100, so a wrongly
  // included one would be plain in the result.
  XFormMod off(&gizmoOff, nullptr);
  off.SetAFlag(A_MOD_DISABLED);
  XFormMod notXForm(&other, nullptr, Class_ID(0x1234, 0));
  XFormMod lower(&gizmoB, &centreB);

  auto* base = new GeomObject;
  auto* inner = new IDerivedObject;
  inner->SetObjRef(base);
  inner->AddModifier(&lower);
  auto* outer = new IDerivedObject;
  outer->SetObjRef(inner);
  outer->AddModifier(&notXForm);
  outer->AddModifier(&off);
  outer->AddModifier(&top);

  INode node(u"N");
  node.SetObjectRef(outer);
  const Matrix3 result = getXFormModifierTransform(&node, 0, translation(0, 0, 1));
  // Each XForm goes in front of what the walk gathered above it, so the lower one's move by 5 in y comes
  // first; then the top one's scale by 2 and move by 1 in x; then the given transform:
  // (1, 1, 1) -> (1, 6, 1) -> (2, 12, 2) -> (3, 12, 2) -> (3, 12, 3).
  EXPECT_EQ(result.PointTransform(Point3(1.0f, 1.0f, 1.0f)), Point3(3.0f, 12.0f, 3.0f));
  // Letting go of the stack deletes its top; the rest is the test's.
  node.SetObjectRef(nullptr);
  delete inner;
  delete base;

  // A node without an object has no modifiers, so the given transform comes back unchanged.
  INode plain(u"P");
  EXPECT_EQ(getXFormModifierTransform(&plain, 0, translation(4, 0, 0)), translation(4, 0, 0));
}

class TestClient : public RendererNodeClient {
 public:
  // The odd width of 80.6 ticks leaves fractions at both ends, which shows how the query turns
  // them into whole ticks.
  bool getMotionBlurInterval(INode* node, double t, double* start, double* end) override {
    seen = node;
    *start = t - 80.6;
    *end = t + 80.6;
    return answer;
  }
  INode* seen = nullptr;
  bool answer = true;
};

class TestSimulator : public GeomObject, public KestrixVolumeShaderInterface2 {
 public:
  void* GetInterface(ULONG id) override {
    return id == KestrixIds::kVolumeShaderInterface2 ? static_cast<KestrixVolumeShaderInterface2*>(this)
                                                     : nullptr;
  }
  void* getClientValue() override { return client; }
  RendererNodeClient* client = nullptr;
};

// Under a renderer without motion-blur settings of its own.
TEST(RenderMotionBlurInterval, TheSimulatorsRendererClientAnswers) {
  HostTest::setCurrentRenderer(nullptr);
  TestClient client;
  auto* simulator = new TestSimulator;
  INode node(u"Sim");
  node.SetObjectRef(simulator);
  TimeValue start = 0, end = 0;
  // Starts as true so that the check for false shows the query really wrote it.
  bool flag = true;
  // Without a client there is no blur: the answer is false and the interval shrinks to the asked
  // time, 160 to 160.
  EXPECT_FALSE(getRenderMotionBlurInterval(160, &node, &start, &end, &flag));
  EXPECT_FALSE(flag);
  EXPECT_EQ(start, 160);
  EXPECT_EQ(end, 160);

  simulator->client = &client;
  EXPECT_TRUE(getRenderMotionBlurInterval(160, &node, &start, &end, &flag));
  EXPECT_EQ(client.seen, &node);
  // Fractions are cut off, not rounded: 160 - 80.6 = 79.4 gives 79, and 160 + 80.6 = 240.6 gives
  // 240.
  EXPECT_EQ(start, 79);
  EXPECT_EQ(end, 240);
  EXPECT_FALSE(flag);
  // The client's refusal is passed on as the query's own answer.
  client.answer = false;
  EXPECT_FALSE(getRenderMotionBlurInterval(160, &node, &start, &end, &flag));
  node.SetObjectRef(nullptr);

  INode bare(u"Bare");
  EXPECT_FALSE(getRenderMotionBlurInterval(0, &bare, &start, &end, &flag));
  HostTest::setCurrentRenderer(GetScanlineRenderer());
}

// The scanline renderer's own settings win over the simulator's client: its duration in frames of 160
// ticks gives the end, its object motion blur and the node's object blur the answer.
TEST(RenderMotionBlurInterval, TheScanlineRenderersObjectMotionBlurAnswers) {
  TestClient client;
  auto* simulator = new TestSimulator;
  // The client is connected although it should not be asked; that its seen stays null at the end
  // proves the renderer's settings came first.
  simulator->client = &client;
  INode node(u"Sim");
  node.SetObjectRef(simulator);
  // The end is the asked time plus the duration: 160 + 0.5 * 160 = 240 and 160 + 1.25 * 160 = 360.
  // It is filled in even when the answer is false, which takes both the renderer's switch and a
  // node blur of 1 to become true.
  struct Case {
    const char* what;
    bool on;
    float frames;
    int nodeBlur;
    bool answer;
    TimeValue end;
  } cases[] = {
      {"object blur of an object-blurred node", true, 0.5f, 1, true, 240},
      {"a node without blur", true, 0.5f, 0, false, 240},
      {"a node with image blur", true, 0.5f, 2, false, 240},
      {"the renderer's blur off", false, 1.25f, 1, false, 360},
  };
  for (const Case& c : cases) {
    HostTest::setObjectMotionBlur(c.on, c.frames);
    node.MotBlur(c.nodeBlur);
    TimeValue start = 0, end = 0;
    bool flag = true;
    EXPECT_EQ(getRenderMotionBlurInterval(160, &node, &start, &end, &flag), c.answer) << c.what;
    EXPECT_EQ(start, 160) << c.what;
    EXPECT_EQ(end, c.end) << c.what;
    EXPECT_FALSE(flag) << c.what;
  }
  EXPECT_EQ(client.seen, nullptr);
  HostTest::setObjectMotionBlur(false);
  node.SetObjectRef(nullptr);
}

}  // namespace
