/*
 * Checks how a simulator object answers to the scene around it and to edits of its own preview
 * parameters. The tests put simulators in nodes of an otherwise empty scene, then send a host
 * notification, hide a node or write a parameter, and read the effect on the render component.
 * That component holds the loaded frame, the list of preview lights and the marks that say what
 * the viewport has to gather again. The matrix test alone needs no scene.
 */
#include <gtest/gtest.h>

#include "SimulatorFixture.h"
#include "cache/KestrixFrame.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/KyxScriptingIfaceMax.h"
#include "max/simulator/SimNodeFunctions.h"
#include "max/simulator/SimRenderParamIds.h"
#include "platform/host/Notify.h"
#include "platform/host/Primitives.h"

namespace {

using SimulatorEvents = SimulatorObject;

// Two nodes of one simulator whose render component holds a frame.
struct Instanced {
  FireSimObjMax* sim = nullptr;
  INode* first = nullptr;
  INode* second = nullptr;
};

// Both nodes get the same object, so they share one render component and one frame. The check is
// an EXPECT because GoogleTest's ASSERT macros return without a value and so fit only void
// functions.
Instanced instancedWithFrame(FireSimObjMax* sim) {
  Instanced r;
  r.sim = sim;
  r.first = GetCOREInterface()->CreateObjectNode(sim);
  r.second = GetCOREInterface()->CreateObjectNode(sim);
  const float size[3] = {4.0f, 4.0f, 4.0f};
  EXPECT_TRUE(createEmptyFrame(sim->rendComp()->frame.currentFrame, size, 1.0f, 0, false));
  return r;
}

TEST_F(SimulatorEvents, TheFrameGoesWithTheLastDeletedInstance) {
  Instanced s = instancedWithFrame(new FireSimObjMax(false));
  BroadcastNotification(NOTIFY_SCENE_PRE_DELETED_NODE, s.first);
  EXPECT_NE(s.sim->rendComp()->getCurrentFrame(), nullptr);
  // The first node has to be gone before the second notice is sent; only then is the second node
  // the last instance, whose deletion takes the frame along.
  GetCOREInterface()->DeleteNode(s.first);
  BroadcastNotification(NOTIFY_SCENE_PRE_DELETED_NODE, s.second);
  EXPECT_EQ(s.sim->rendComp()->getCurrentFrame(), nullptr);
}

TEST_F(SimulatorEvents, TheFrameGoesWhenEveryInstanceIsHidden) {
  Instanced s = instancedWithFrame(new FireSimObjMax(false));
  s.first->Hide(TRUE);
  EXPECT_NE(s.sim->rendComp()->getCurrentFrame(), nullptr);
  s.second->Hide(TRUE);
  EXPECT_EQ(s.sim->rendComp()->getCurrentFrame(), nullptr);
}

TEST_F(SimulatorEvents, ADeletedLightLeavesThePreviewLightsAndClientValuesAreKept) {
  INode* light =
      GetCOREInterface()->CreateObjectNode(static_cast<Object*>(GetOmniLightDesc()->Create(FALSE)));
  // The simulator is created after the light and lists it without a further call, which is why the
  // count is already 1.
  FireSimObjMax* sim = nullptr;
  addSimulator(sim);
  ASSERT_EQ(sim->rendComp()->getCount("gpu_lightnodes"), 1);
  BroadcastNotification(NOTIFY_SCENE_PRE_DELETED_NODE, light);
  EXPECT_EQ(sim->rendComp()->getCount("gpu_lightnodes"), 0);
  int value = 0;
  EXPECT_EQ(sim->getClientValue(), nullptr);
  sim->setClientValue(&value);
  EXPECT_EQ(sim->getClientValue(), &value);
}

TEST(InvertMatrix3x3, InvertsOrLeavesZerosForASingularMatrix) {
  // The second row is twice the first, so the determinant is 0. The function works in place: on
  // failure the input is lost and nine zeros stand in its place.
  float singular[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
  EXPECT_FALSE(invertMatrix3x3(singular));
  for (float v : singular) EXPECT_EQ(v, 0.0f);
  // Rows (2, 0, 0), (0, 4, 0), (1, 0, 1): the inverse has rows (0.5, 0, 0), (0, 0.25, 0), (-0.5, 0, 1).
  float m[9] = {2, 0, 0, 0, 4, 0, 1, 0, 1};
  EXPECT_TRUE(invertMatrix3x3(m));
  const float expected[9] = {0.5f, 0, 0, 0, 0.25f, 0, -0.5f, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(m[i], expected[i]) << i;
}

TEST_F(SimulatorEvents, NodesOfOtherObjectsAreNeitherSimulatorsNorParticleSystems) {
  INode* box = GetCOREInterface()->CreateObjectNode(static_cast<Object*>(GetBoxDesc()->Create(FALSE)));
  KYXUtils::KyxString name;
  // Starts as true so that the check below proves the call writes the flag.
  bool isSys = true;
  EXPECT_EQ(resolveParticleSysNode(box, name, isSys), box);
  EXPECT_FALSE(isSys);
  EXPECT_FALSE(isParticleSysNode(box));
  EXPECT_EQ(getParticleSysProviderNode(box), nullptr);
  EXPECT_EQ(findOrCreateParticleSysNode(box, "Foam", false), nullptr);
  EXPECT_FALSE(isUsedByParticleShader(box));
  EXPECT_TRUE(isNodeRenderableAndVisible(box));
  box->Hide(TRUE);
  EXPECT_FALSE(isNodeRenderableAndVisible(box));
  EXPECT_FALSE(isNodeRenderableAndVisible(nullptr));
}

TEST_F(SimulatorEvents, TheGridFollowsItsNodeAndTheMixinKnowsTheFirstNode) {
  FireSimObjMax* sim = nullptr;
  INode* node = addSimulator(sim);
  // Elements 9 to 11 of worldToGrid hold the translation. A node at x = 10 gives the inverse, -10,
  // so world x 10 lands on grid x 0; a null node puts the identity back.
  Matrix3 tm;
  tm.SetTrans(Point3(10.0f, 0.0f, 0.0f));
  node->SetNodeTM(0, tm);
  sim->simComp()->updateGridFromNode(node, 0);
  EXPECT_EQ(sim->simComp()->worldToGrid[9], -10.0f);
  sim->simComp()->updateGridFromNode(nullptr, 0);
  EXPECT_EQ(sim->simComp()->worldToGrid[9], 0.0f);
  EXPECT_EQ(sim->simComp()->worldToGrid[0], 1.0f);

  auto* mixin =
      static_cast<KyxScriptingIfaceMaxImpl<FireSimObjMax>*>(sim->GetInterface(KYX_SCRIPTING_INTERFACE));
  ASSERT_EQ(mixin, &sim->scripting);
  EXPECT_EQ(mixin->owner, sim);
  EXPECT_EQ(mixin->node, node);
}

TEST_F(SimulatorEvents, PreviewChangesMarkWhatTheViewportGathersAgain) {
  Instanced s = instancedWithFrame(new FireSimObjMax(false));
  RendComponentMaxGUI* rend = s.sim->rendComp();
  // Both marks are cleared first, so what is read afterwards comes from the one parameter set in
  // between.
  rend->previewChangeFlags = 0;
  rend->renderDataTime = 0;
  rend->setInt("prv_read_cache", 0, 1, 0);
  EXPECT_EQ(rend->getCurrentFrame(), nullptr);
  // 3 is both bits, 1 and 2. The gpu_viewport switch below sets bit 2 alone, and showmesh is
  // checked only for the time, which falls to TIME_NegInfinity so that it matches no viewport
  // time.
  EXPECT_EQ(rend->previewChangeFlags, 3);
  EXPECT_EQ(rend->renderDataTime, TIME_NegInfinity);

  rend->previewChangeFlags = 0;
  rend->setInt("gpu_viewport", 0, 1, 0);
  EXPECT_EQ(rend->previewChangeFlags, 2);
  rend->renderDataTime = 0;
  rend->setInt("showmesh", 0, 1, 0);
  EXPECT_EQ(rend->renderDataTime, TIME_NegInfinity);

  // The face of the selected particle system writes that system's row.
  ASSERT_EQ(rend->getCount("show_prt"), 4);
  rend->selectedPreviewParticleSystem = 1;
  rend->setInt("show_prt_face", 0, 0, 0);
  EXPECT_EQ(rend->getInt("show_prt", 0, 1), 0);
  EXPECT_EQ(rend->getInt("show_prt", 0, 0), 1);
  // While this flag is set, writing the face does not reach the table: row 1 keeps its 0 although
  // the face gets 1.
  rend->fillingParticleFaces = true;
  rend->setInt("show_prt_face", 0, 1, 0);
  EXPECT_EQ(rend->getInt("show_prt", 0, 1), 0);
}

TEST_F(SimulatorEvents, RampPositionsAndColoursRegatherTheirInterpolationKindsDoNot) {
  FireSimObjMax* sim = nullptr;
  addSimulator(sim);
  RendComponentMaxGUI* rend = sim->rendComp();
  IParamBlock2* pb = rend->rendPB;
  const struct {
    ParamID id;
    int flags;
  } cases[] = {{RendPB::ecolor_tp, 3},  {RendPB::ecolor_ti, 0},  {RendPB::dcolor_fi, 0},
               {RendPB::tpower_f_i, 3}, {RendPB::epower_t_v, 3}, {RendPB::rendstep, 3}};
  for (const auto& c : cases) {
    // An empty table has no entry 0 to write. It is resized before the flags are cleared, so that
    // a mark left by the resizing is not counted.
    if (pb->Count(c.id) < 1) pb->SetCount(c.id, 1);
    rend->previewChangeFlags = 0;
    // Written straight to the block and not through setInt, so the mark has to come from the
    // block's change notice.
    pb->SetValue(c.id, 0, 1, 0);
    EXPECT_EQ(rend->previewChangeFlags, c.flags) << c.id;
  }
}

TEST_F(SimulatorEvents, CacheFramesFollowThePlaybackSettings) {
  FireSimObjMax* sim = nullptr;
  addSimulator(sim);
  RendComponentMaxGUI* rend = sim->rendComp();
  const int tpf = GetTicksPerFrame();
  rend->setInt("animmode", 0, 0, 0);
  rend->setFloat("play_speed", 0, 1.0f, 0);
  EXPECT_EQ(rend->getCacheFrameNumber(20.0 * tpf, true), 20);
  // Played from frame 10 at half speed with an offset of 3: frame 20 shows cache frame 3 + 10 / 2.
  rend->setInt("playat", 0, 10, 0);
  rend->setFloat("play_speed", 0, 0.5f, 0);
  rend->setInt("inpoffset", 0, 3, 0);
  EXPECT_EQ(rend->getCacheFrameNumber(20.0 * tpf, true), 8);
  // With false the playback settings are passed over and the plain scene frame comes back.
  EXPECT_EQ(rend->getCacheFrameNumber(20.0 * tpf, false), 20);
  // Mode 1 shows one frame at every time.
  rend->setInt("animmode", 0, 1, 0);
  rend->setFloat("t2f", 0, 7.0f, 0);
  EXPECT_EQ(rend->getCacheFrameNumber(50.0 * tpf, true), 7);

  FrameLoadSettings settings;
  rend->getFrameLoadSettings(0, settings);
  EXPECT_EQ(settings.ticksPerFrame, tpf);
  // The mode of the load settings is not animmode, which is still 1 here.
  EXPECT_EQ(settings.mode, 0u);
  // Without a node the simulator has no path: nothing is loaded, and an empty frame is not made up.
  auto* loose = new FireSimObjMax(false);
  EXPECT_EQ(loose->rendComp()->loadCacheFrame(0, 0).code, FrameLoadResult::kNothing);
  EXPECT_EQ(loose->rendComp()->getCurrentFrame(), nullptr);
  // No node holds this object, so clearing the scene would not reach it.
  loose->DeleteMe();
}

}  // namespace
