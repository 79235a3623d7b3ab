/*
 * Drives a renderer component through a render by broadcasting the host's notifications by hand,
 * then reads the state it leaves. The fixture places one simulator under three nodes, so one
 * component serves three instances and a setting made on it counts for them all. A render runs
 * from pre-render, through optional pre-frame and post-frame notices, to post-render, and the
 * tests compare shaders, node visibility, viewport frame and mesh before and after. Warnings are
 * checked either by a counter or by captured stderr. Some tests skip the notifications and ask the
 * component or a shader's light state directly.
 */
#include <gtest/gtest.h>

#include "cache/KestrixFrame.h"
#include "gui/win32/GuiThreadRegistry.h"
#include "max/render/Atmos.h"
#include "max/render/VolumeShaderScanline.h"
#include "max/runcontrol/scene/MeshTreeMaxNode.h"
#include "max/runcontrol/ui/RendererServices.h"
#include "max/simulator/FireSimObjMax.h"
#include "max/simulator/ObjectRoutines.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/ClassDesc2.h"
#include "platform/host/Notify.h"
#include "platform/host/Primitives.h"
#include "platform/host/Renderer.h"
#include "platform/host/ShadeContext.h"
#include "shading/VolumeShader.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "tests/max/simulator/SimulatorFixture.h"

namespace {

// A fire simulator seen through three nodes, in a scene whose effect is the plug-in's own.
struct RenderHooks : SimulatorObject {
  FireSimObjMax* sim = nullptr;
  INode* nodes[3] = {};
  RendComponentMaxGUI* rend = nullptr;
  // Width, height and the last value are all above zero here; the test of an empty render sets
  // these three to zero and gets no shaders.
  RendParams picture{FALSE, 160, 120, 160.0f};

  void SetUp() override {
    SimulatorObject::SetUp();
    // The swap comes before the simulator is added, so that an effect made later is of the class
    // that effect() casts to.
    ClassDirectory::GetClassDirectory().RemoveClass(&atmosDesc);
    ClassDirectory::GetClassDirectory().AddClass(getAtmosDesc());
    nodes[0] = addSimulator(sim);
    // Both nodes refer to the object made above, not to copies. The array order matters: shader i
    // is expected to belong to nodes[i], and the ocean mode keeps nodes[0].
    nodes[1] = GetCOREInterface()->CreateObjectNode(sim);
    nodes[2] = GetCOREInterface()->CreateObjectNode(sim);
    rend = sim->rendComp();
  }
  void TearDown() override {
    // The base fixture is torn down while the plug-in's descriptor is still registered; only then
    // does the descriptor leave the global class directory.
    SimulatorObject::TearDown();
    ClassDirectory::GetClassDirectory().RemoveClass(getAtmosDesc());
  }
  // Null both when the scene has no effect and when its effect is of another class, so a test
  // asserts on it before reading through it.
  Atmos* effect() { return dynamic_cast<Atmos*>(findAtmos()); }
  void beginRender(RendParams* params) { BroadcastNotification(NOTIFY_PRE_RENDER, params); }
  void endRender() { BroadcastNotification(NOTIFY_POST_RENDER); }
};

TEST_F(RenderHooks, ARenderMakesOneShaderPerInstanceAndLeavesNoneBehind) {
  beginRender(&picture);
  EXPECT_EQ(rend->renderingActive, 1);
  EXPECT_EQ(rend->renderBeginFlag, 1);
  ASSERT_EQ(rend->volumeShaders.count, 3);
  ASSERT_NE(effect(), nullptr);
  ASSERT_EQ(effect()->renderInstances.count, 3);
  for (int i = 0; i < 3; ++i) {
    // The cast converts to the base class the effect stores, so that both sides compare as the
    // same pointer type.
    EXPECT_EQ(effect()->renderInstances[i].params, static_cast<KestrixParams*>(rend));
    EXPECT_EQ(effect()->renderInstances[i].instance->renderNode(), nodes[i]);
  }
  // Counted while the render is active: its end may remove nodes but must not leave additional
  // ones.
  const int nodeCount = GetCOREInterface()->GetRootNode()->NumberOfChildren();
  endRender();
  EXPECT_EQ(rend->renderingActive, 0);
  EXPECT_EQ(rend->volumeShaders.count, 0);
  EXPECT_EQ(effect()->renderInstances.count, 0);
  EXPECT_LE(GetCOREInterface()->GetRootNode()->NumberOfChildren(), nodeCount);
}

TEST_F(RenderHooks, AnEmptyRenderOfNoDurationMakesNoShaders) {
  RendParams empty{FALSE, 0, 0, 0.0f};
  beginRender(&empty);
  // Such a render still counts as active, though renderBeginFlag stays 0, and so it needs its
  // matching end before the next begin.
  EXPECT_EQ(rend->renderingActive, 1);
  EXPECT_EQ(rend->renderBeginFlag, 0);
  EXPECT_EQ(rend->volumeShaders.count, 0);
  endRender();
  // Without render parameters the render is taken to produce pictures.
  beginRender(nullptr);
  EXPECT_EQ(rend->volumeShaders.count, 3);
  endRender();
}

TEST_F(RenderHooks, TheOceanModeRendersOnlyTheFirstInstanceAndPutsTheOthersBack) {
  rend->setInt("rendMode", 0, 5, 0);
  beginRender(&picture);
  EXPECT_FALSE(nodes[0]->IsHidden());
  EXPECT_TRUE(nodes[0]->Renderable());
  // Both properties change, hidden and renderable, so both have to be restored at the end.
  for (INode* node : {nodes[1], nodes[2]}) {
    EXPECT_TRUE(node->IsHidden());
    EXPECT_FALSE(node->Renderable());
  }
  // The mesh modes make no volume shaders.
  EXPECT_EQ(rend->volumeShaders.count, 0);
  endRender();
  for (INode* node : nodes) {
    EXPECT_FALSE(node->IsHidden());
    EXPECT_TRUE(node->Renderable());
  }
}

// Unregistering has to restore the nodes by itself, because the post-render notice that would do
// so no longer reaches the component.
TEST_F(RenderHooks, AComponentThatGoesDuringARenderGivesBackWhatItTookAndHearsNoMore) {
  rend->setInt("rendMode", 0, 5, 0);
  beginRender(&picture);
  ASSERT_TRUE(nodes[2]->IsHidden());
  // What the component's destruction runs first.
  rend->unregisterRenderNotifications();
  for (INode* node : nodes) {
    EXPECT_FALSE(node->IsHidden());
    EXPECT_TRUE(node->Renderable());
  }
  // Cleared by hand, as no post-render notice will do it. If the next begin were still heard, the
  // flag would be 1 again.
  rend->renderingActive = 0;
  // Mode 0 would make three shaders if the begin were heard; in mode 5 a count of zero would prove
  // nothing.
  rend->setInt("rendMode", 0, 0, 0);
  beginRender(&picture);
  EXPECT_EQ(rend->renderingActive, 0);
  EXPECT_EQ(rend->volumeShaders.count, 0);
  endRender();
  rend->registerRenderNotifications();
}

TEST_F(RenderHooks, AFrameUnderMotionBlurGetsItsBlurInFramesAndOneVelocityWarningPerShader) {
  // The expected blur values rest on this rate. The window 4800 to 5600 lasts 800 ticks, 800 / 160
  // = 5 frames; its middle, 5200, lies 400 ticks after the frame's time, 400 / 160 = 2.5 frames.
  ASSERT_EQ(GetTicksPerFrame(), 160);
  // An empty frame: no velocity channels.
  const float size[3] = {4.0f, 4.0f, 4.0f};
  ASSERT_TRUE(createEmptyFrame(rend->frame.currentFrame, size, 1.0f, 0, false));
  beginRender(&picture);
  ASSERT_EQ(rend->volumeShaders.count, 3);
  RenderGlobalContext context;
  context.time = 4800;
  context.motionBlurOn = true;
  context.motionBlur[0] = 1;
  context.motionBlur[1] = 4800;
  context.motionBlur[2] = 5600;
  BroadcastNotification(NOTIFY_PRE_RENDERFRAME, &context);
  EXPECT_TRUE(rend->motionBlurOn);
  for (IVolumeShader3dsMax* shader : rend->volumeShaders) {
    const VolumeShaderSettings& s = shader->getVolumeShader()->settings;
    EXPECT_TRUE(s.motionBlurOn);
    EXPECT_FLOAT_EQ(s.motionBlurCenter, 2.5f);
    EXPECT_FLOAT_EQ(s.motionBlurDuration, 5.0f);
  }
  // One warning for each of the three shaders. The counter runs on over the frames of a render, so
  // the second frame brings it to 6.
  EXPECT_EQ(rend->velocityWarnings, 3);
  BroadcastNotification(NOTIFY_POST_RENDERFRAME, &context);
  BroadcastNotification(NOTIFY_PRE_RENDERFRAME, &context);
  EXPECT_EQ(rend->velocityWarnings, 6);
  // Without a window from the renderer the frame has no blur.
  context.motionBlurOn = false;
  BroadcastNotification(NOTIFY_PRE_RENDERFRAME, &context);
  EXPECT_FALSE(rend->motionBlurOn);
  EXPECT_EQ(rend->velocityWarnings, 6);
  endRender();
}

TEST_F(RenderHooks, AViewportThatReadsTheCacheGetsItsFrameBackAfterTheRender) {
  const float size[3] = {4.0f, 4.0f, 4.0f};
  for (int readCache : {0, 2}) {
    // The setting first: changing it lets go of the frame by itself.
    rend->setInt("prv_read_cache", 0, readCache, 0);
    ASSERT_TRUE(createEmptyFrame(rend->frame.currentFrame, size, 1.0f, 0, false));
    // Cleared after the setting and the frame are in place, so a new-frame bit found later comes
    // from the render.
    rend->stateWord = 0;
    beginRender(&picture);
    endRender();
    // With 2 the frame is dropped and the new-frame bit raised; with 0 the frame stays and the bit
    // remains clear.
    EXPECT_EQ(rend->getCurrentFrame() == nullptr, readCache == 2) << readCache;
    EXPECT_EQ(rend->stateWord & RendComponentMaxGUI::kStateNewFrameData,
              readCache == 2 ? RendComponentMaxGUI::kStateNewFrameData : 0u)
        << readCache;
  }
}

// Render end builds the viewports' mesh again for the display time, unless the viewports show no mesh or a
// mesh build is under way.
TEST_F(RenderHooks, RenderEndRebuildsTheViewportMeshForTheDisplayTime) {
  struct Case {
    int showMesh;
    bool busy;
    bool rebuilt;
  };
  // A time other than 0, so that a mesh built for time 0 would not pass.
  const TimeValue shown = 3 * GetTicksPerFrame();
  GetCOREInterface()->SetTime(shown, FALSE);
  for (const Case c : {Case{1, false, true}, Case{0, false, false}, Case{1, true, false}}) {
    SCOPED_TRACE(c.showMesh);
    SCOPED_TRACE(c.busy);
    rend->setInt("showmesh", 0, c.showMesh, 0);
    // Overwrites the whole word, so nothing from the previous case carries over.
    rend->stateWord = c.busy ? RendComponentMaxGUI::kStateMeshBuild : 0;
    beginRender(&picture);
    endRender();
    // TIME_NegInfinity stands for no mesh built. The second case expects it although the first
    // ended with the shown time, so the old mesh time must not survive into it.
    EXPECT_EQ(rend->meshTime, c.rebuilt ? shown : TIME_NegInfinity);
    // A build already under way keeps its bit through the render, and a rebuild at render end
    // leaves none set.
    EXPECT_EQ(rend->stateWord & RendComponentMaxGUI::kStateMeshBuild,
              c.busy ? RendComponentMaxGUI::kStateMeshBuild : 0u);
  }
  // The host interface is shared by the tests, so its time goes back to 0.
  GetCOREInterface()->SetTime(0, FALSE);
}

TEST_F(RenderHooks, FireLightsStandInOnlyForAVisibleBurningVolume) {
  // The first row passes, and the failing rows each change one value from it: earg off, mode 2,
  // lights off, node hidden. Mode 1 passes as well, and in the last row persistlights outweighs
  // the hidden node.
  const struct {
    int earg, mode, lights, persist;
    bool hidden;
    bool wanted;
  } cases[] = {{1, 0, 1, 0, false, true},  {1, 1, 1, 0, false, true},  {0, 0, 1, 0, false, false},
               {1, 2, 1, 0, false, false}, {1, 0, 0, 0, false, false}, {1, 0, 1, 0, true, false},
               {1, 0, 1, 1, true, true}};
  for (const auto& c : cases) {
    rend->setInt("earg", 0, c.earg, 0);
    rend->setInt("rendMode", 0, c.mode, 0);
    rend->setInt("al_enable", 0, c.lights, 0);
    rend->setInt("persistlights", 0, c.persist, 0);
    nodes[0]->Hide(c.hidden ? TRUE : FALSE);
    EXPECT_EQ(rend->shouldGenerateFireLights(nodes[0]), c.wanted)
        << c.earg << " " << c.mode << " " << c.lights << " " << c.persist << " " << c.hidden;
  }
}

// A progress display whose user has aborted the render.
class AbortedRenderProgress : public RendererProgressHelper {
 public:
  // Reports the abort from the first query on, so how far the frame gets depends only on where the
  // component asks.
  int aborted() override { return 1; }
  int start(int) override { return 0; }
  void setTitle(const char*) override {}
};

TEST_F(RenderHooks, AnAbortStopsTheFrameBeforeTheNextShader) {
  const float size[3] = {4.0f, 4.0f, 4.0f};
  ASSERT_TRUE(createEmptyFrame(rend->frame.currentFrame, size, 1.0f, 0, false));
  beginRender(&picture);
  ASSERT_EQ(rend->volumeShaders.count, 3);
  AbortedRenderProgress progress;
  setRendererProgressHelper(&progress);
  RenderGlobalContext context;
  context.time = 4800;
  context.motionBlurOn = true;
  context.motionBlur[0] = 1;
  context.motionBlur[1] = 4800;
  context.motionBlur[2] = 5600;
  BroadcastNotification(NOTIFY_PRE_RENDERFRAME, &context);
  // The helper is a local object, so the global pointer to it is cleared before it goes out of
  // scope, and the render's end runs without an abort.
  setRendererProgressHelper(nullptr);
  // The first shader is set up before the abort takes effect, hence one blur and one warning; the
  // other two keep their settings without blur.
  EXPECT_TRUE(rend->volumeShaders[0]->getVolumeShader()->settings.motionBlurOn);
  EXPECT_FALSE(rend->volumeShaders[1]->getVolumeShader()->settings.motionBlurOn);
  EXPECT_FALSE(rend->volumeShaders[2]->getVolumeShader()->settings.motionBlurOn);
  EXPECT_EQ(rend->velocityWarnings, 1);
  endRender();
}

// A scanline shader that asks for the large-volume optimisation and reports what its check found.
class LargeVolumeShader : public IVolumeShader3dsMax {
 public:
  // The light state belongs to the inner shader. Pointing its face here makes checkLargeVolume ask
  // this class for its flags and result.
  LargeVolumeShader(INode* node, Object* object) : inner(VolumeShaderScanline::create(node, object)) {
    inner->getLightState()->face = this;
  }
  ~LargeVolumeShader() override { delete inner; }
  VolumeShader* getVolumeShader() override { return inner->getVolumeShader(); }
  ScanlineLightState* getLightState() override { return inner->getLightState(); }
  int largeVolumeFlags() override { return flags; }
  // Counts the call before returning, so a test can tell a check that found nothing from one that
  // never ran.
  int largeVolumeResult(KestrixParams*) override { return ++checks, result; }
  VolumeShaderScanline* inner;
  int flags = kLargeVolumeWanted | kLargeVolumeRequest;
  int result = 2;
  int checks = 0;
};

TEST_F(RenderHooks, TheLargeVolumeWarningNeedsAVolumeThickerThanOneCellOnEveryAxis) {
  // Messages show on the host's user-interface thread only: this test's thread is that thread for its run.
  struct MainThreadForTheTest {
    // The old id is saved before the body registers this thread, and the destructor puts it back
    // even when an ASSERT leaves the test early.
    MainThreadForTheTest() : saved(getGuiThreadRegistry()->mainThreadId) { registerMainUIThread(); }
    ~MainThreadForTheTest() { getGuiThreadRegistry()->mainThreadId = saved; }
    uint32_t saved;
  } mainThread;
  // Only the first row warns. The others have a volume one cell thick, a result of 0, or just one
  // of the two flags.
  const struct {
    float thickness;
    int flags;
    int result;
    bool warned;
  } cases[] = {
      {4.0f, 3, 2, true}, {1.0f, 3, 2, false}, {4.0f, 3, 0, false}, {4.0f, 1, 2, false}, {4.0f, 2, 2, false}};
  for (const auto& c : cases) {
    const float size[3] = {4.0f, c.thickness, 4.0f};
    ASSERT_TRUE(createEmptyFrame(rend->frame.currentFrame, size, 1.0f, 0, false));
    // With cells of size 1 the y extent equals the thickness: 4 cells or 1. This makes sure the
    // thin case really is one cell thick.
    ASSERT_EQ(rend->getCurrentFrame()->gridBox[4] - rend->getCurrentFrame()->gridBox[1], int(c.thickness));
    LargeVolumeShader shader(nodes[0], sim);
    shader.flags = c.flags;
    shader.result = c.result;
    testing::internal::CaptureStderr();
    shader.getLightState()->checkLargeVolume(rend);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("large-volume optimisation") != std::string::npos, c.warned) << c.thickness << said;
    // Only a shader that asked, over a node the check covers, is checked at all.
    EXPECT_EQ(shader.checks, c.flags == 3 ? 1 : 0) << c.flags;
  }
}

// The maker's current renderer with its distributed-render switch.
class DistributedRenderer : public Renderer {
 public:
  DistributedRenderer() : desc(1, u"system", 0, nullptr, 0) {
    desc.AddParam(0, u"system_distributedRender", TYPE_BOOL).Default(true);
    // ReplaceReference stores the block through SetReference. The null initialiser of block has
    // run by then, so it cannot wipe the pointer.
    ReplaceReference(0, CreateParameterBlock2(&desc, this));
  }
  Class_ID ClassID() override { return kMakerRenderer2ClassId; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int) override { return block; }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? block : nullptr; }
  ParamBlockDesc2 desc;
  IParamBlock2* block = nullptr;

 protected:
  void SetReference(int, RefTargetHandle r) override { block = static_cast<IParamBlock2*>(r); }
};

TEST_F(RenderHooks, ADistributedRenderWarnsOfACacheOnALocalPathOnly) {
  // A drive path warns under distributed rendering; a network path, an empty path or the switch
  // turned off does not.
  const struct {
    const char* input;
    bool distributed;
    bool warned;
  } cases[] = {{"C:\\frames\\plume_####.ekv", true, true},
               {"\\\\server\\frames\\plume_####.ekv", true, false},
               {"C:\\frames\\plume_####.ekv", false, false},
               {"", true, false}};
  for (const auto& c : cases) {
    auto* renderer = new DistributedRenderer;
    renderer->block->SetValue(0, 0, c.distributed ? 1 : 0);
    HostTest::setCurrentRenderer(renderer);
    rend->setString("rendinput", 0, c.input, 0);
    // Only the begin is captured, so the warning has to come before any frame is rendered.
    testing::internal::CaptureStderr();
    beginRender(&picture);
    const std::string said = testing::internal::GetCapturedStderr();
    endRender();
    // The host gets another renderer before this one is deleted, so it is not left pointing at a
    // deleted object.
    HostTest::setCurrentRenderer(GetScanlineRenderer());
    renderer->DeleteMe();
    EXPECT_EQ(said.find("distributed rendering") != std::string::npos, c.warned) << c.input << said;
  }
}

TEST_F(RenderHooks, TheCutterIsTheGizmosMeshTreeForTheFrameAndGoesAtItsEnd) {
  const float size[3] = {4.0f, 4.0f, 4.0f};
  ASSERT_TRUE(createEmptyFrame(rend->frame.currentFrame, size, 1.0f, 0, false));
  INode* gizmo = GetCOREInterface()->CreateObjectNode(new PlaneObject, u"Cutter");
  rend->setInt("usegizmo", 0, 1, 0);
  rend->setNode("gizmo", 0, gizmo, 0);
  beginRender(&picture);
  ASSERT_EQ(rend->volumeShaders.count, 3);
  // Beginning the render does not build the tree yet; preparing a shader's data does.
  EXPECT_EQ(rend->GetReference(0), nullptr);
  testing::internal::CaptureStderr();
  // Only the first shader is prepared, yet the tree is expected in the others too.
  ASSERT_TRUE(prepareRenderData(rend, rend->volumeShaders[0], 0, true, true, kPrepareRenderFrame));
  const std::string said = testing::internal::GetCapturedStderr();
  auto* tree = dynamic_cast<MeshTreeMaxNode*>(rend->GetReference(0));
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->getNode(), gizmo);
  EXPECT_EQ(tree->ownerKey, 0);
  EXPECT_GT(tree->getFaceCount(), 0);
  // Every shader of the render cuts with it; a plane has open edges.
  for (IVolumeShader3dsMax* shader : rend->volumeShaders)
    EXPECT_EQ(shader->getVolumeShader()->cutGeometry, static_cast<KYXUtils::KyxKDTree*>(tree));
  EXPECT_NE(said.find("open edges"), std::string::npos) << said;
  // The component's reference and the shaders' pointers are cleared together, so no shader keeps
  // pointing at the tree after its release.
  BroadcastNotification(NOTIFY_POST_RENDERFRAME);
  EXPECT_EQ(rend->GetReference(0), nullptr);
  for (IVolumeShader3dsMax* shader : rend->volumeShaders)
    EXPECT_EQ(shader->getVolumeShader()->cutGeometry, nullptr);
  endRender();
}

}  // namespace
