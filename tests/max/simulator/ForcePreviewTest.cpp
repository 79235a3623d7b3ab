// The viewport preview of the forces in a simulator's grid.
#include <gtest/gtest.h>

#include <thread>

#include "max/simulator/ForcePreviewSampler.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/KestrixParamsMax.h"
#include "max/simulator/PreviewDataReaderForcesMax.h"
#include "platform/host/Interface.h"
#include "platform/host/ParamBlockDesc2.h"
#include "platform/host/Primitives.h"
#include "sim/core/solver/FluidCoreOperator.h"
#include "tests/max/simulator/OneBlockParams.h"

namespace {

// The force is the sampled position (or a constant), so that the samples tell where they were taken.
class SampleField : public ForceField {
 public:
  explicit SampleField(bool uniform) : uniform(uniform) {}
  Point3 Force(TimeValue, const Point3& pos, const Point3&, int) override {
    return uniform ? Point3(1.0f, 0.0f, 0.0f) : pos;
  }
  bool uniform;
};

class Warp : public WSMObject {
 public:
  explicit Warp(bool uniform = true) : uniform(uniform) {}
  ForceField* GetForceField(INode*) override { return new SampleField(uniform); }
  bool uniform;
};

class Helper : public HelperObject {};

// A force object of the plug-in: its force is where its node stands, so that the samples tell which transform
// it was given.
class PluginForce : public HelperObject, public KestrixForcePreviewInterface {
 public:
  void* GetInterface(ULONG id) override {
    return id == KestrixIds::kForcePreview ? static_cast<KestrixForcePreviewInterface*>(this)
                                           : HelperObject::GetInterface(id);
  }
  Point3 previewForce(TimeValue, const Point3&, const Matrix3& objectTM) override {
    return objectTM.GetTrans();
  }
};

// A plug-in force that is also a simulation operator: while the preview samples it, another thread cannot
// take the operator's lock.
class OperatorForce : public PluginForce, public FluidCoreOperator {
 public:
  void* GetInterface(ULONG id) override {
    return id == KestrixIds::kOperator ? static_cast<FluidCoreOperator*>(this)
                                       : PluginForce::GetInterface(id);
  }
  Point3 previewForce(TimeValue t, const Point3& p, const Matrix3& objectTM) override {
    if (samples++ == 0) {
      std::thread other([this] {
        lockedElsewhere = lock.tryEnter();
        if (lockedElsewhere) lock.leave();
      });
      other.join();
    }
    return PluginForce::previewForce(t, p, objectTM);
  }
  int samples = 0;
  bool lockedElsewhere = true;
};

enum : ParamID { kList = 0, kXc = 1, kYc = 2, kZc = 3, kCell = 4 };

ParamBlockDesc2& previewDesc() {
  static ParamBlockDesc2* desc = [] {
    auto* d = new ParamBlockDesc2(0x1236, u"preview params", 0, nullptr, P_AUTO_UI);
    d->AddParam(kList, u"prv_force_list", TYPE_INODE_TAB, P_VARIABLE_SIZE);
    d->AddParam(kXc, u"xc", TYPE_INT).Default(4);
    d->AddParam(kYc, u"yc", TYPE_INT).Default(4);
    d->AddParam(kZc, u"zc", TYPE_INT).Default(2);
    d->AddParam(kCell, u"cellsz", TYPE_FLOAT).Default(0.5f);
    return d;
  }();
  return *desc;
}

class Params : public OneBlockParams {
 public:
  Params() : OneBlockParams(previewDesc()) {}
};

class ForcePreviewTest : public ::testing::Test {
 protected:
  void SetUp() override { params = new Params; }
  void TearDown() override {
    params->DeleteMe();
    HostTest::resetScene();
  }
  INode* listed(Object* object, const MCHAR* name) {
    INode* node = GetCOREInterface()->CreateObjectNode(object, name);
    params->block->Append(kList, 1, &node);
    return node;
  }
  // A 4 x 4 x 2 grid whose cells are the object's units, the node at the origin.
  void setUpGrid(PreviewDataReaderForcesMax& reader, INode* warp, TimeValue t = 0) {
    KYXUtils::KyxArray<INode*> nodes;
    nodes.append(warp);
    const int64_t size[3] = {4, 4, 2};
    reader.setUp(t, nodes, size, Matrix3(), Matrix3());
  }
  static float forceAt(const PreviewDataReaderForcesMax& reader, int component, int index) {
    return reader.channels[PreviewDataReader::kForceX + component].getDenseData()[index];
  }
  int nonZero(const PreviewDataReaderForcesMax& reader) {
    int n = 0;
    const float* values = reader.channels[PreviewDataReader::kForceX].getDenseData();
    for (int64_t i = 0, count = reader.channels[PreviewDataReader::kForceX].getVoxelCount(); i < count; ++i)
      n += values[i] != 0.0f;
    return n;
  }
  Params* params = nullptr;
};

TEST_F(ForcePreviewTest, SpaceWarpsCountBoxesAndHelpersDoNot) {
  PreviewDataReaderForcesMax reader;
  EXPECT_FALSE(prepareForcePreview(params, params, nullptr, nullptr, 0, Matrix3(), reader));
  listed(new BoxObject, u"Box");
  listed(new Helper, u"Helper");
  EXPECT_FALSE(prepareForcePreview(params, params, nullptr, nullptr, 0, Matrix3(), reader));
  INode* warp = listed(new Warp, u"Wind");
  bool refresh = true;
  ASSERT_TRUE(prepareForcePreview(params, params, nullptr, &refresh, 0, Matrix3(), reader));
  EXPECT_FALSE(refresh);
  ASSERT_EQ(reader.forceNodes.count, 1);
  EXPECT_EQ(reader.forceNodes[0], warp);
  // The simulator's grid: 4 x 4 x 2 cells of 0.5.
  EXPECT_EQ(reader.gridSize[0], 4);
  EXPECT_EQ(reader.gridSize[2], 2);
  EXPECT_FLOAT_EQ(reader.gridTransform.GetRow(0).x, 2.0f);
}

TEST_F(ForcePreviewTest, ThePluginsForceObjectsCountAndAreSampledWithTheirNodesTransform) {
  listed(new Helper, u"Helper");
  INode* force = listed(new PluginForce, u"PlainForce");
  Matrix3 at;
  at.SetTrans({0.5f, -2.0f, 3.0f});
  force->SetNodeTM(0, at);
  PreviewDataReaderForcesMax reader;
  ASSERT_TRUE(prepareForcePreview(params, params, nullptr, nullptr, 0, Matrix3(), reader));
  ASSERT_EQ(reader.forceNodes.count, 1);
  EXPECT_EQ(reader.forceNodes[0], force);

  // Every one of the 4 x 4 x 2 cells holds the node's position times 48000.
  reader.generalParams.prv_dwnsmp = 0;
  reader.generalParams.sectionAxis = 3;
  ASSERT_TRUE(reader.prepare(PreviewChannelParams{}));
  ASSERT_EQ(reader.channels[PreviewDataReader::kForceX].getVoxelCount(), 32);
  for (int i = 0; i < 32; ++i) {
    EXPECT_FLOAT_EQ(forceAt(reader, 0, i), 0.5f * 48000.0f) << i;
    EXPECT_FLOAT_EQ(forceAt(reader, 1, i), -2.0f * 48000.0f) << i;
    EXPECT_FLOAT_EQ(forceAt(reader, 2, i), 3.0f * 48000.0f) << i;
  }
}

TEST_F(ForcePreviewTest, APluginForceIsSampledUnderItsOperatorLock) {
  auto* force = new OperatorForce;
  INode* node = listed(force, u"Operator");
  Matrix3 at;
  at.SetTrans({1.0f, 0.0f, 0.0f});
  node->SetNodeTM(0, at);
  PreviewDataReaderForcesMax reader;
  ASSERT_TRUE(prepareForcePreview(params, params, nullptr, nullptr, 0, Matrix3(), reader));
  ASSERT_TRUE(reader.prepare(PreviewChannelParams{}));
  EXPECT_EQ(force->samples, 32);
  EXPECT_FALSE(force->lockedElsewhere);
  // Left as it was entered: free again.
  std::thread after([force] {
    force->lockedElsewhere = force->lock.tryEnter();
    if (force->lockedElsewhere) force->lock.leave();
  });
  after.join();
  EXPECT_TRUE(force->lockedElsewhere);
}

TEST_F(ForcePreviewTest, TheScaleIsPerFrameDuration) {
  EXPECT_FLOAT_EQ(PreviewDataReaderForcesMax::forceScale(160), 48000.0f);
  EXPECT_FLOAT_EQ(PreviewDataReaderForcesMax::forceScale(200), 38400.0f);
  EXPECT_FLOAT_EQ(PreviewDataReaderForcesMax::forceScale(0), 0.0f);
}

TEST_F(ForcePreviewTest, SkippedCellsAndSlices) {
  // A space warp's field and a plug-in force object (standing at (1, 0, 0), which is its force) are sampled
  // alike: 1 x 48000 along x in every sampled cell.
  INode* warp = GetCOREInterface()->CreateObjectNode(new Warp, u"Wind");
  INode* plugin = GetCOREInterface()->CreateObjectNode(new PluginForce, u"PlainForce");
  Matrix3 at;
  at.SetTrans({1.0f, 0.0f, 0.0f});
  plugin->SetNodeTM(0, at);
  struct Case {
    int skip;
    int sliceMode;
    int slice;
    int sampled;
  };
  // Every cell; every second cell on each axis (only even coordinates: 2 x 2 x 1 of the 4 x 4 x 2 cells);
  // the z slice 1 of 16 cells; a z slice outside the grid.
  for (INode* force : {warp, plugin})
    for (const Case& c : {Case{0, 3, 0, 32}, Case{1, 3, 0, 4}, Case{0, 2, 1, 16}, Case{0, 2, 7, 0}}) {
      SCOPED_TRACE(testing::Message() << (force == warp ? "space warp" : "plug-in force") << " skip "
                                      << c.skip << " slice mode " << c.sliceMode << " slice " << c.slice);
      PreviewDataReaderForcesMax reader;
      setUpGrid(reader, force);
      reader.generalParams.prv_dwnsmp = c.skip;
      reader.generalParams.sectionAxis = c.sliceMode;
      reader.generalParams.sectionLevel = c.slice;
      EXPECT_TRUE(reader.prepare(PreviewChannelParams{}));
      EXPECT_EQ(nonZero(reader), c.sampled);
      ASSERT_EQ(reader.channels[PreviewDataReader::kForceX].getVoxelCount(), 32);
      if (c.sampled > 0) {
        EXPECT_FLOAT_EQ(forceAt(reader, 0, 0 + 4 * (0 + 4 * (c.sliceMode == 2 ? 1 : 0))), 48000.0f);
      }
      if (c.skip == 1)
        for (int i = 0; i < 32; ++i) {
          const int x = i % 4, y = i / 4 % 4, z = i / 16;
          EXPECT_EQ(forceAt(reader, 0, i) != 0.0f, x % 2 == 0 && y % 2 == 0 && z % 2 == 0) << i;
        }
      EXPECT_FALSE(reader.holdsData(PreviewDataReader::kViscosity));
      EXPECT_FALSE(reader.holdsData(PreviewDataReader::kTemperature));
    }
}

TEST_F(ForcePreviewTest, CellsAreSampledAtTheirWorldPositions) {
  INode* warp = GetCOREInterface()->CreateObjectNode(new Warp(false), u"Radial");
  PreviewDataReaderForcesMax reader;
  KYXUtils::KyxArray<INode*> nodes;
  nodes.append(warp);
  const int64_t size[3] = {4, 4, 2};
  Matrix3 grid, node;
  grid.SetRow(0, {2.0f, 0.0f, 0.0f});
  grid.SetRow(1, {0.0f, 2.0f, 0.0f});
  grid.SetRow(2, {0.0f, 0.0f, 2.0f});
  node.SetTrans({10.0f, 0.0f, 0.0f});
  reader.setUp(0, nodes, size, grid, node);
  ASSERT_TRUE(reader.prepare(PreviewChannelParams{}));
  // Cell (3, 2, 1) is the object point (1.5, 1, 0.5), at world (11.5, 1, 0.5).
  const int at = 3 + 4 * (2 + 4 * 1);
  EXPECT_FLOAT_EQ(forceAt(reader, 0, at), 11.5f * 48000.0f);
  EXPECT_FLOAT_EQ(forceAt(reader, 1, at), 1.0f * 48000.0f);
  EXPECT_FLOAT_EQ(forceAt(reader, 2, at), 0.5f * 48000.0f);
}

TEST_F(ForcePreviewTest, TheSignatureFollowsTimeAndGrid) {
  INode* warp = GetCOREInterface()->CreateObjectNode(new Warp, u"Wind");
  PreviewDataReaderForcesMax a, b;
  setUpGrid(a, warp);
  setUpGrid(b, warp);
  EXPECT_EQ(a.getStamp(), b.getStamp());
  a.prepare(PreviewChannelParams{});
  EXPECT_EQ(a.getStamp(), b.getStamp());
  setUpGrid(b, warp, 160);
  EXPECT_NE(a.getStamp(), b.getStamp());
  setUpGrid(b, warp);
  b.gridSize[2] = 3;
  EXPECT_NE(a.getStamp(), b.getStamp());

  // The seed plus the weighted words: with everything zero but the time's word, seed + 1 x bits(time).
  PreviewDataReaderForcesMax zero;
  const Point3 o(0.0f, 0.0f, 0.0f);
  zero.gridTransform = Matrix3(o, o, o, o);
  zero.cellToWorld = zero.gridTransform;
  EXPECT_EQ(zero.getStamp(), PreviewDataReaderForcesMax::kSignatureSeed);
  zero.time = 1.0f;
  EXPECT_EQ(zero.getStamp(), PreviewDataReaderForcesMax::kSignatureSeed + 0x3F800000ULL);
}

}  // namespace
