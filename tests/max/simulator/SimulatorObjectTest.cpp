/*
 * Checks the simulator object as the host sees it: its parameter blocks, what its creation by
 * script or mouse does to the scene, its rollouts, progress, pausing and the upgrade of older
 * versions. An object has a simulation half and a render half that work on its three shared
 * blocks, and the tests reach them through simComp() and rendComp(). Objects put in a node are
 * left to the fixture's clearing of the scene, while those without a node are released with
 * DeleteMe.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimulatorFixture.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/SimObjMaxDescriptors.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/Hold.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Primitives.h"
#include "platform/host/ViewExp.h"
#include "sim/core/solver/SimThreadSynchronizer.h"

namespace {

TEST_F(SimulatorObject, HoldsItsThreeBlocksAsReferencesSubAnimsAndBlocks) {
  auto* sim = new FireSimObjMax(false);
  EXPECT_EQ(sim->NumRefs(), 3);
  EXPECT_EQ(sim->NumSubs(), 3);
  EXPECT_EQ(sim->NumParamBlocks(), 3);
  const struct {
    BlockID id;
    // The order of the rows is the order of the references: render, simulation, preview.
    const char16_t* name;
  } expected[3] = {{0x1234, u"Rend PB"}, {0x1235, u"Sim PB"}, {0x1236, u"preview PB"}};
  for (int i = 0; i < 3; ++i) {
    auto* pb = static_cast<IParamBlock2*>(sim->GetReference(i));
    ASSERT_NE(pb, nullptr) << i;
    EXPECT_EQ(pb->ID(), expected[i].id);
    EXPECT_EQ(std::u16string(pb->GetDesc()->int_name), expected[i].name);
    EXPECT_EQ(sim->SubAnim(i), pb);
    EXPECT_EQ(sim->GetParamBlock(i), pb);
    EXPECT_EQ(sim->GetParamBlockByID(expected[i].id), pb);
  }
  EXPECT_EQ(sim->GetParamBlockByID(0x1237), nullptr);
  EXPECT_EQ(sim->rendComp()->GetParamBlock(0), sim->GetReference(0));
  // The render half numbers its own blocks, so its index 1 is reference 2 of the object; the
  // simulation block lies between the two.
  EXPECT_EQ(sim->rendComp()->GetParamBlock(1), sim->GetReference(2));
  EXPECT_EQ(sim->simComp()->GetParamBlock(0), sim->GetReference(1));
  EXPECT_NE(sim->GetInterface(KestrixIds::kSimulatorInterface), nullptr);
  sim->DeleteMe();
}

TEST_F(SimulatorObject, AScriptNamesTheNodeAndTheSceneGetsOneAtmosphere) {
  Interface* ip = GetCOREInterface();
  ASSERT_TRUE(ExecuteMAXScriptScript(u"sim = FireSmokeSim()"));
  INode* node = ip->GetINodeByName(u"RedodarEVFire001");
  ASSERT_NE(node, nullptr);
  EXPECT_NE(getSimObject(node), nullptr);
  EXPECT_EQ(ip->NumAtmospheric(), 1);
  // The second simulator finds the effect of the first in the scene and adds none.
  ASSERT_TRUE(ExecuteMAXScriptScript(u"sim2 = FireSmokeSim()"));
  EXPECT_EQ(ip->NumAtmospheric(), 1);
  clearScene();
  // An object made with the loading flag adds no effect. The scene is cleared before it, so a
  // count of 0 can only mean that.
  auto* loaded = new LiquidSimObjMax(true);
  EXPECT_EQ(ip->NumAtmospheric(), 0);
  loaded->DeleteMe();
}

TEST_F(SimulatorObject, ALiquidNodeIsBlueOthersKeepTheHostColour) {
  ASSERT_TRUE(ExecuteMAXScriptScript(u"a = LiquidSim()\nb = FireSmokeSim()"));
  Interface* ip = GetCOREInterface();
  // The lowest byte of a host colour is red and the third is blue, so this is red 0x38, green
  // 0x38, blue 0xF2.
  EXPECT_EQ(ip->GetINodeByName(u"RedodarEVLiquid001")->GetWireColor(), 0xF23838u);
  // The expected colour is read from a fresh node, so the test does not depend on the host's
  // default value.
  EXPECT_EQ(ip->GetINodeByName(u"RedodarEVFire001")->GetWireColor(), INode(u"x").GetWireColor());
}

TEST_F(SimulatorObject, SceneLightsJoinTheGpuPreviewOfFireAndCombinedSimulatorsOnly) {
  INode* light =
      GetCOREInterface()->CreateObjectNode(static_cast<Object*>(GetOmniLightDesc()->Create(FALSE)));
  FireSimObjMax* fire = nullptr;
  LiquidSimObjMax* liquid = nullptr;
  MixedSimObjMax* mixed = nullptr;
  addSimulator(fire);
  addSimulator(liquid);
  addSimulator(mixed);
  // indexOfNode gives the place in the list, so 0 means that the light is its first entry, not
  // that it is absent.
  EXPECT_EQ(fire->rendComp()->indexOfNode("gpu_lightnodes", light), 0);
  EXPECT_EQ(mixed->rendComp()->indexOfNode("gpu_lightnodes", light), 0);
  EXPECT_EQ(liquid->rendComp()->getCount("gpu_lightnodes"), 0);
}

TEST_F(SimulatorObject, ABoxDrawnOnOneXGivesNoCellsThereButBuildsOne) {
  FireSimObjMax* sim = nullptr;
  addSimulator(sim);
  CreateMouseCallBack* cb = sim->GetCreateMouseCallBack();
  ViewExp& view = GetCOREInterface()->GetActiveViewExp();
  Matrix3 mat;
  EXPECT_EQ(cb->proc(&view, MOUSE_POINT, 0, 0, IPoint2(10, 10), mat), CREATE_CONTINUE);
  // The drag runs from (10, 10) to (10, 40): no extent in x, 30 cells in y, and the node in the
  // middle at y = 25. The stored xc stays 0 while drawing.
  EXPECT_EQ(cb->proc(&view, MOUSE_MOVE, 1, 0, IPoint2(10, 40), mat), CREATE_CONTINUE);
  EXPECT_EQ(sim->simComp()->getInt("xc", 0, 0), 0);
  EXPECT_EQ(sim->simComp()->getInt("yc", 0, 0), 30);
  EXPECT_EQ(mat.GetTrans(), Point3(10.0f, 25.0f, 0.0f));
  EXPECT_EQ(cb->proc(&view, MOUSE_POINT, 1, 0, IPoint2(10, 40), mat), CREATE_CONTINUE);
  EXPECT_EQ(cb->proc(&view, MOUSE_POINT, 2, 0, IPoint2(10, 40), mat), CREATE_STOP);
  sim->BuildMesh(0);
  // Building works with at least one cell per axis, so the 0 from the drag becomes 1 here.
  EXPECT_EQ(sim->rendComp()->containerGrid[0], 1);
  EXPECT_EQ(sim->rendComp()->containerGrid[1], 30);
}

TEST_F(SimulatorObject, CreatingShowsOnlyTheOpenGridRolloutEditingShowsEveryRolloutClosed) {
  struct Case {
    ClassDesc2* cd;
    size_t editingRollouts;
  };
  for (const Case& c : {Case{getFireSimObjMaxDesc(), 11}, Case{getLiquidSimObjMaxDesc(), 12},
                        Case{getMixedSimObjMaxDesc(), 14}}) {
    auto* sim = static_cast<BaseSimObjMax*>(c.cd->Create(FALSE));
    sim->BeginEditParams(GetCOREInterface(), BEGIN_EDIT_CREATE);
    std::vector<IParamMap2*> maps = HostTest::paramMaps();
    ASSERT_EQ(maps.size(), 1u);
    // Rollout 9 is the grid's, the one needed while the box is being drawn. It has to be open,
    // whereas editing brings up the full set with each one closed.
    EXPECT_EQ(maps[0]->GetMapID(), 9);
    EXPECT_EQ(maps[0]->flags() & APPENDROLL_CLOSED, 0u);
    sim->EndEditParams(GetCOREInterface(), END_EDIT_REMOVEUI);
    EXPECT_TRUE(HostTest::paramMaps().empty());

    sim->BeginEditParams(GetCOREInterface(), 0);
    maps = HostTest::paramMaps();
    EXPECT_EQ(maps.size(), c.editingRollouts);
    for (IParamMap2* map : maps) EXPECT_NE(map->flags() & APPENDROLL_CLOSED, 0u) << map->GetMapID();
    sim->EndEditParams(GetCOREInterface(), END_EDIT_REMOVEUI);
    EXPECT_TRUE(HostTest::paramMaps().empty());
    sim->DeleteMe();
  }
}

// A fire/smoke simulator whose run reports the statistics a test gives it.
class ReportingSim : public FireSimObjMax {
 public:
  ReportingSim() : FireSimObjMax(false) {}
  // Overrides the source of the numbers, so getProgress can be tested without a running
  // simulation.
  void getSimStats(SimStats& s) override { s = stats; }
  SimStats stats{};
};

TEST_F(SimulatorObject, ProgressCountsStepsAndFramesOfTheRange) {
  auto* sim = new ReportingSim;
  GetCOREInterface()->CreateObjectNode(sim);
  SimComponentMax* c = sim->simComp();
  // Both timeline switches are turned off so that the range comes from startframe and stopframe:
  // 10 to 19, both included, is 10 frames.
  c->setInt("start_from_timeline", 0, 0, 0);
  c->setInt("stop_from_timeline", 0, 0, 0);
  c->setInt("startframe", 0, 10, 0);
  c->setInt("stopframe", 0, 19, 0);
  sim->stats.stepsPerFrame = 4.0;
  sim->stats.stepsDone = 0;
  KestrixSimulatorInterface::SimStats stats;
  double frameFraction = 0, total = 0;
  int frameCount = 0;
  const struct {
    int frame;
    double total;
  } cases[] = {{10, 0.25 / 10}, {5, 0.25 / 10}, {25, 1.0}, {12, 2.25 / 10}};
  for (const auto& k : cases) {
    sim->getProgress(stats, k.frame, frameFraction, total, frameCount);
    EXPECT_EQ(frameCount, 10);
    EXPECT_DOUBLE_EQ(frameFraction, 0.25);
    EXPECT_DOUBLE_EQ(total, k.total) << k.frame;
  }
  // A stop frame before the start frame still counts one frame.
  c->setInt("stopframe", 0, 9, 0);
  sim->getProgress(stats, 10, frameFraction, total, frameCount);
  EXPECT_EQ(frameCount, 1);
  EXPECT_DOUBLE_EQ(total, 0.25);
  EXPECT_EQ(remainingSimTime(0.0, 12.0), -1.0);
  // 12 spent on a quarter of the work leaves 12 x 0.75 / 0.25 = 36. With no progress there is
  // nothing to divide by, and -1 stands for unknown.
  EXPECT_EQ(remainingSimTime(0.25, 12.0), 36.0);
}

// A synchroniser without simulation threads.
class ObjectIdleSync : public SimThreadSynchronizer {
 public:
  void simulate(int) override {}
};

TEST_F(SimulatorObject, CancellingResumesEveryPauseAndPausingAnIdleSimulatorDoesNothing) {
  FireSimObjMax* sim = nullptr;
  addSimulator(sim);
  ObjectIdleSync sync;
  sim->simComp()->synchronizer = &sync;
  // Reports 1 although nothing is running, but does not touch the count; a pause left there would
  // hold up a later run.
  EXPECT_EQ(sim->pauseSimulation(), 1);
  EXPECT_EQ(sync.pauseCount.load(), 0);
  EXPECT_FALSE(sim->isSimulating());
  // Pauses nest, so two calls need two resumes. Cancelling takes back both.
  sync.pause();
  sync.pause();
  sim->cancelSimulation();
  EXPECT_EQ(sync.pauseCount.load(), 0);
  // The synchroniser is a local of this test and ends before the fixture clears the scene, so the
  // component must not keep its address.
  sim->simComp()->synchronizer = nullptr;
}

// Components that record the upgrade steps they run.
std::vector<std::string> upgradeSteps;
class RecordingSimComponent : public FireSimObjMax::SimFireComponentMax {
 public:
  using SimFireComponentMax::SimFireComponentMax;
  // Only notes the step and changes no parameter, so the test sees the order of the calls alone.
  void upgradeParams(int v, BaseObjMax*, KestrixRendComponentInterface*) override {
    upgradeSteps.push_back("sim " + std::to_string(v));
  }
};
class RecordingRendComponent : public FireSimObjMax::RendFireComponentMax {
 public:
  using RendFireComponentMax::RendFireComponentMax;
  void updateNodeVersion(int v, BaseObjMax*) override { upgradeSteps.push_back("rend " + std::to_string(v)); }
};

TEST_F(SimulatorObject, AnOlderSimulatorRunsEachLaterStepSimulationFirst) {
  auto* sim = new FireSimObjMax(true);
  // The recording halves take over the blocks.
  auto* rec = new RecordingSimComponent(sim);
  auto* rend = new RecordingRendComponent(sim);
  // The blocks are taken from the old halves, so this has to happen before those are deleted.
  rec->simPB = sim->simComp()->simPB;
  rend->rendPB = sim->rendComp()->rendPB;
  rend->previewPB = sim->rendComp()->previewPB;
  delete sim->simComponent;
  delete sim->rendComponent;
  sim->simComponent = rec;
  sim->rendComponent = rend;
  // The simulation half keeps its own pointer to the render half, which would otherwise still lead
  // to the deleted one.
  rec->rendComponent = rend;
  upgradeSteps.clear();
  sim->version = 20;
  sim->updateNodeVersion();
  // Versions 21 to 56 are 36 steps, each run by both halves: 72 entries.
  ASSERT_EQ(upgradeSteps.size(), 72u);
  EXPECT_EQ(upgradeSteps[0], "sim 21");
  EXPECT_EQ(upgradeSteps[1], "rend 21");
  EXPECT_EQ(upgradeSteps[71], "rend 56");
  EXPECT_EQ(sim->version, 56);
  // The version is kept in the object and in a render parameter, and both have to move together. A
  // second call then finds nothing to do.
  EXPECT_EQ(rend->getInt("version", 0, 0), 56);
  upgradeSteps.clear();
  sim->updateNodeVersion();
  EXPECT_TRUE(upgradeSteps.empty());
  sim->DeleteMe();
}

TEST_F(SimulatorObject, ABoxIsNoSimulator) {
  INode* box = GetCOREInterface()->CreateObjectNode(static_cast<Object*>(GetBoxDesc()->Create(FALSE)));
  // A foreign node and a null node both give null, so callers can pass a node without testing it
  // first.
  EXPECT_EQ(getSimObject(box), nullptr);
  EXPECT_EQ(getSimComponent(box), nullptr);
  EXPECT_EQ(getRendComponent(box), nullptr);
  EXPECT_EQ(getSimObject(nullptr), nullptr);
}

}  // namespace
