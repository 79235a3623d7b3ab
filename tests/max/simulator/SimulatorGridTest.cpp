/*
 * Checks the grid of a simulator: its cell counts, box, expansion limits, channels, memory and
 * drawing, and the parameters that rewrite one another when one is set. Nearly every test puts a
 * simulator in a node, writes parameters by name and reads them back or calls the function that
 * computes from them. Because a write can change other parameters, the order of the writes is part
 * of several tests. Results for fire and liquid simulators are compared where the kind of
 * simulator matters.
 */
#include <gtest/gtest.h>

#include "SimulatorFixture.h"
#include "kyxutils/LogTestSupport.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/SimParamIds.h"
#include "max/simulator/SimRenderParamIds.h"
#include "platform/host/CameraObject.h"
#include "platform/host/Hold.h"
#include "platform/host/IParamMap2.h"

namespace {

using SimulatorGrid = SimulatorObject;

// Rounds towards minus infinity with 160 ticks to a frame. Plain integer division would move -5 up
// to 0, whereas the frame that holds it starts at -160. Whole frames, negative ones included, stay
// as they are.
TEST(FrameTime, MovesDownToAWholeFrame) {
  const struct {
    TimeValue t, expected;
  } cases[] = {{-5, -160}, {165, 160}, {160, 160}, {-160, -160}, {0, 0}, {159, 0}};
  for (const auto& c : cases) EXPECT_EQ(frameTime(c.t), c.expected) << c.t;
}

// Counts are held between 1 and 10000 when they are read. Advection 4 also rounds an odd count up,
// 101 to 102, but only for a liquid; a fire simulator with the same setting keeps 101.
TEST_F(SimulatorGrid, CellCountsAreClampedAndEvenForAFlipLiquid) {
  FireSimObjMax* fire = nullptr;
  LiquidSimObjMax* liquid = nullptr;
  addSimulator(fire);
  addSimulator(liquid);
  const struct {
    SimComponentMax* sim;
    int count, advtype, expected;
  } cases[] = {{fire->simComp(), 0, 0, 1},       {fire->simComp(), 20000, 0, 10000},
               {liquid->simComp(), 101, 4, 102}, {liquid->simComp(), 101, 0, 101},
               {fire->simComp(), 101, 4, 101},   {liquid->simComp(), 100, 4, 100}};
  for (const auto& c : cases) {
    c.sim->setInt("advtype", 0, c.advtype, 0);
    c.sim->setInt("yc", 0, c.count, 0);
    EXPECT_EQ(c.sim->getGridCells(1, 0), c.expected) << c.count << " " << c.advtype;
  }
}

TEST_F(SimulatorGrid, BoxTransformAndLimits) {
  FireSimObjMax* fire = nullptr;
  addSimulator(fire);
  SimComponentMax* sim = fire->simComp();
  sim->setFloat("cellsz", 0, 2.0f, 0);
  sim->setInt("xc", 0, 5, 0);
  sim->setInt("yc", 0, 4, 0);
  sim->setInt("zc", 0, 3, 0);
  sim->setInt("expxneg", 0, 3, 0);
  sim->setInt("maxexp", 0, 1, 0);
  sim->setInt("adaptive", 0, 0, 0);
  // Filled with 9 so that the zeros below prove each entry is written. With adaptive off the
  // limits are 0 even though expxneg is 3.
  int limits[6] = {9, 9, 9, 9, 9, 9};
  sim->getExpansionLimits(0, limits);
  for (int l : limits) EXPECT_EQ(l, 0);
  float box[6];
  // ceil(-5/2) = -2 and ceil(5/2) = 3 cells of 2; y -2..2 cells; z 0..3 cells.
  EXPECT_EQ(sim->getGridBox(0, box, limits), 6.0f);
  // Three low corners come first, then three high ones. An odd count puts the extra cell on the
  // high side: 5 cells of size 2 reach from -4 to 6.
  const float plain[6] = {-4, -4, 0, 6, 4, 6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(box[i], plain[i]) << i;
  float tm[12];
  // The transform goes from box units to cells, so tm[0] is 1 / 2 and tm[9] is 2.
  sim->computeDefaultGridTransform(tm);
  // x = -4 is cell -4 / 2 + floor(5 / 2) = 0.
  EXPECT_EQ(tm[0] * -4.0f + tm[9], 0.0f);

  sim->setInt("adaptive", 0, 1, 0);
  sim->getExpansionLimits(0, limits);
  // Entry 0 is the low x side. Three more cells of 2 move that side from -4 to -4 - 6 = -10, while
  // boxsz stays at 5 x 2 = 10 because it leaves the expansion out.
  EXPECT_EQ(limits[0], 3);
  sim->getGridBox(0, box, limits);
  EXPECT_EQ(box[0], -10.0f);
  // The box sizes follow the counts and limits.
  EXPECT_EQ(sim->getFloat("boxsz", 0, 0), 10.0f);
  EXPECT_EQ(sim->getFloat("boxszlimneg", 0, 0), 6.0f);
}

TEST_F(SimulatorGrid, ScaledCellsNeverGoBelowOneCellOrTheSmallestSize) {
  FireSimObjMax* fire = nullptr;
  addSimulator(fire);
  SimComponentMax* sim = fire->simComp();
  sim->setInt("xc", 0, 3, 0);
  int counts[3];
  float cell = 0;
  sim->getScaledGridCells(0, counts, cell, 0.1f);
  // 3 x 0.1 = 0.3 would round to no cell at all, so the count is raised to 1.
  EXPECT_EQ(counts[0], 1);
  sim->getScaledGridCells(0, counts, cell, 1.5f);
  // 3 x 1.5 = 4.5 rounds half up.
  EXPECT_EQ(counts[0], 5);
  // The cell size is divided by the scale, so more cells fill about the same space.
  EXPECT_FLOAT_EQ(cell, 1.0f / 1.5f);
  sim->getScaledGridCells(0, counts, cell, 1e9f);
  // 1 / 1e9 lies under the smallest size, so 1e-6 is returned.
  EXPECT_EQ(cell, 1e-6f);
}

TEST_F(SimulatorGrid, AWaveletChannelIsNoLiquidsChannel) {
  FireSimObjMax* fire = nullptr;
  LiquidSimObjMax* liquid = nullptr;
  addSimulator(fire);
  addSimulator(liquid);
  unsigned mask = 0;
  for (SimComponentMax* sim : {fire->simComp(), liquid->simComp()}) {
    // With the other optional channels off, what is left in the mask comes from the wavelet
    // switch. The fire mask has four bits, 0x4000, 0x80000, 0x100000 and 0x200000; the
    // resimulation further down drops only 0x4000.
    sim->setInt("keep wavelet", 0, 1, 0);
    sim->setInt("keep rgb", 0, 0, 0);
    sim->setInt("keep sm", 0, 0, 0);
    sim->setInt("burning", 0, 0, 0);
  }
  EXPECT_EQ(fire->simComp()->getGridChannelMask(mask), 0x384000u);
  EXPECT_EQ(liquid->simComp()->getGridChannelMask(mask), 0u);
  // A grid resimulation with temporary channels 1 keeps the wavelet channels but not the turbulence one.
  fire->simComp()->setInt("resim_resimulate_grid", 0, 1, 0);
  fire->simComp()->setInt("resim_tmpchan", 0, 1, 0);
  EXPECT_EQ(fire->simComp()->getGridChannelMask(mask), 0x380000u);
}

TEST_F(SimulatorGrid, TheWorldBoxGrowsByFourOnlyWithVelocityPreview) {
  FireSimObjMax* fire = nullptr;
  INode* node = addSimulator(fire);
  fire->simComp()->setInt("xc", 0, 10, 0);
  fire->simComp()->setInt("yc", 0, 10, 0);
  fire->simComp()->setInt("zc", 0, 10, 0);
  Matrix3 tm;
  tm.SetTrans(Point3(100.0f, 0.0f, 0.0f));
  node->SetNodeTM(0, tm);
  Box3 local, world;
  fire->GetLocalBoundBox(0, node, nullptr, local);
  // The local box ignores the node's place at x = 100; the world box adds it, which makes the low
  // x 95. Velocity preview then widens each side by 4: 95 - 4 = 91, 105 + 4 = 109, and z from -4
  // to 14.
  EXPECT_EQ(local.pmin, Point3(-5.0f, -5.0f, 0.0f));
  EXPECT_EQ(local.pmax, Point3(5.0f, 5.0f, 10.0f));
  fire->rendComp()->setInt("prv_velocity", 0, 0, 0);
  fire->GetWorldBoundBox(0, node, nullptr, world);
  EXPECT_EQ(world.pmin, Point3(95.0f, -5.0f, 0.0f));
  fire->rendComp()->setInt("prv_velocity", 0, 1, 0);
  fire->GetWorldBoundBox(0, node, nullptr, world);
  EXPECT_EQ(world.pmin, Point3(91.0f, -9.0f, -4.0f));
  EXPECT_EQ(world.pmax, Point3(109.0f, 9.0f, 14.0f));
}

// A step of the host's undo that sets the cell size while the host restores.
class CellSizeRestore : public RestoreObj {
 public:
  CellSizeRestore(SimComponentMax* sim, float size) : sim(sim), size(size) {}
  void Restore(int) override { sim->setFloat("cellsz", 0, size, 0); }
  // Empty because the test undoes its step and does not redo it.
  void Redo() override {}
  SimComponentMax* sim;
  float size;
};

TEST_F(SimulatorGrid, ANewCellSizeKeepsTheGridSizeExceptWhileRestoring) {
  FireSimObjMax* fire = nullptr;
  addSimulator(fire);
  SimComponentMax* sim = fire->simComp();
  sim->setInt("xc", 0, 100, 0);
  sim->setInt("yc", 0, 50, 0);
  sim->setInt("zc", 0, 1, 0);
  // The counts have to be set before the cell size, since this write rescales them: 100 / 2 = 50
  // and 50 / 2 = 25. One cell would become half a cell, so zc stays at 1.
  sim->setFloat("cellsz", 0, 2.0f, 0);
  EXPECT_EQ(sim->getInt("xc", 0, 0), 50);
  EXPECT_EQ(sim->getInt("yc", 0, 0), 25);
  EXPECT_EQ(sim->getInt("zc", 0, 0), 1);
  // The counts were rewritten under the guard: the sizes stay.
  EXPECT_EQ(sim->getFloat("boxsz", 0, 0), 100.0f);

  // Begin, Put and Accept record one step, and the hold takes over the object. Undo then calls its
  // Restore, which writes size 4 while the host is restoring. Rescaling would have given 50 x 2 /
  // 4 = 25 cells; the count stays at 50.
  theHold.Begin();
  theHold.Put(new CellSizeRestore(sim, 4.0f));
  theHold.Accept(u"cell size");
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(sim->getFloat("cellsz", 0, 0), 4.0f);
  EXPECT_EQ(sim->getInt("xc", 0, 0), 50);
}

TEST_F(SimulatorGrid, CountsAboveTheLimitAreStoredAtTheLimit) {
  FireSimObjMax* fire = nullptr;
  addSimulator(fire);
  fire->simComp()->setInt("xc", 0, 100000, 0);
  // This is the limit for the stored value. It is higher than the 10000 that getGridCells returns
  // at most, so a stored count can exceed the count in use.
  EXPECT_EQ(fire->simComp()->getInt("xc", 0, 0), 99999);
  fire->simComp()->setInt("expzpos", 0, -3, 0);
  EXPECT_EQ(fire->simComp()->getInt("expzpos", 0, 0), 0);
}

TEST_F(SimulatorGrid, AUsersChannelMappingSurvivesANewInput) {
  FireSimObjMax* fire = nullptr;
  addSimulator(fire);
  RendComponentMaxGUI* rend = fire->rendComp();
  // The mapping has to be in place before the input is set, because the test is about what a new
  // input does to a mapping that already exists.
  rend->setString("usrchmap", 0, "temperature=smoke", 0);
  rend->setString("rendinput", 0, "/nowhere/Sim_####.ekv", 0);
  EXPECT_EQ(rend->getString("usrchmap", 0, 0), "temperature=smoke");
}

TEST_F(SimulatorGrid, TurningLiquidOnAppliesTheLiquidDefaultsTurningItOffKeepsThem) {
  MixedSimObjMax* mixed = nullptr;
  addSimulator(mixed);
  SimComponentMax* sim = mixed->simComp();
  RendComponentMaxGUI* rend = mixed->rendComp();
  // One write to the simulation half also changes the render half: rendMode and sampler belong to
  // the render component, advtype and reflprec to the simulation component. The return to 0 at the
  // end undoes neither rendMode nor advtype.
  sim->setInt("liquid", 0, 1, 0);
  EXPECT_EQ(rend->getInt("rendMode", 0, 0), 4);
  EXPECT_EQ(sim->getInt("advtype", 0, 0), 4);
  EXPECT_EQ(rend->getInt("sampler", 0, 0), 2);
  EXPECT_EQ(sim->getInt("reflprec", 0, 0), 30);
  sim->setInt("liquid", 0, 0, 0);
  EXPECT_EQ(rend->getInt("rendMode", 0, 0), 4);
  EXPECT_EQ(sim->getInt("advtype", 0, 0), 4);
}

TEST_F(SimulatorGrid, FlipAdvectionWarnsAFireSimulatorEveryTime) {
  FireSimObjMax* fire = nullptr;
  addSimulator(fire);
  for (int i = 0; i < 2; ++i) {
    // Puts the value back so that the write of 4 is a change in the second round too. The mark is
    // taken after this, so only text logged by that write is searched, and a warning given just
    // once would fail for i = 1.
    fire->simComp()->setInt("advtype", 0, 0, 0);
    const size_t mark = KyxTest::logMark();
    fire->simComp()->setInt("advtype", 0, 4, 0);
    EXPECT_NE(KyxTest::logSince(mark).find("works only with liquids"), std::string::npos) << i;
  }
}

}  // namespace

namespace {

// Records the boxes drawn.
struct BoxRecord {
  // Low corner first, then high corner, in cells.
  float box[6];
  float r, g, b;
  int mode;
};
class RecordingDrawer : public ViewportDrawDelegator {
 public:
  // Copies the six numbers, since the pointer is only sure to be good during the call. The second
  // array, which is unnamed, is not recorded.
  void drawBox(const float* cellBox, const float*, float r, float g, float b, int mode) override {
    BoxRecord rec{};
    for (int i = 0; i < 6; ++i) rec.box[i] = cellBox[i];
    rec.r = r, rec.g = g, rec.b = b, rec.mode = mode;
    boxes.push_back(rec);
  }
  std::vector<BoxRecord> boxes;
};

TEST_F(SimulatorGrid, TheGridIsDrawnWithItsExpansionAndSection) {
  FireSimObjMax* fire = nullptr;
  addSimulator(fire);
  SimComponentMax* sim = fire->simComp();
  for (const char* n : {"xc", "yc", "zc"}) sim->setInt(n, 0, 4, 0);
  RecordingDrawer plain;
  sim->drawGrid(0, plain, 1);
  ASSERT_EQ(plain.boxes.size(), 1u);
  // The drawn box counts cells from 0 and is not centred: four cells end at 4, not at 2.
  EXPECT_EQ(plain.boxes[0].box[3], 4.0f);
  EXPECT_EQ(plain.boxes[0].mode, 1);
  EXPECT_EQ(plain.boxes[0].g, 0.4f);

  sim->setInt("adaptive", 0, 1, 0);
  sim->setInt("maxexp", 0, 1, 0);
  sim->setInt("expxneg", 0, 2, 0);
  fire->rendComp()->setInt("prv_sect", 0, 1, 0);
  fire->rendComp()->setInt("prv_sect_axis", 0, 2, 0);
  fire->rendComp()->setInt("prv_sect_lvl", 0, 9, 0);
  RecordingDrawer all;
  sim->drawGrid(0, all, 1);
  // The expansion box comes first, then the grid, then the section. Mode 1, asked for by the
  // caller, goes to the section here, while the grid falls back to 0.
  ASSERT_EQ(all.boxes.size(), 3u);
  EXPECT_EQ(all.boxes[0].box[0], -2.0f);
  EXPECT_EQ(all.boxes[0].mode, 2);
  EXPECT_EQ(all.boxes[0].r, 0.8f);
  // The section shows: the grid is drawn plainly, and the section level stops at the box.
  EXPECT_EQ(all.boxes[1].mode, 0);
  // Axis 2 is z. Level 9 is held at the 4 cells of the grid, and low and high z are equal because
  // a section is flat.
  EXPECT_EQ(all.boxes[2].box[2], 4.0f);
  EXPECT_EQ(all.boxes[2].box[5], 4.0f);
  EXPECT_EQ(all.boxes[2].mode, 1);
}

TEST_F(SimulatorGrid, AdaptiveControlsFollowTheSwitches) {
  FireSimObjMax* fire = nullptr;
  addSimulator(fire);
  SimComponentMax* sim = fire->simComp();
  // The map is made by hand on the simulation block and handed to addRollout, so that later writes
  // have controls to switch on and off without an open edit panel.
  IParamMap2* grid = CreateCPParamMap2(9, sim->simPB, GetCOREInterface(), nullptr, nullptr, u"Grid", 0);
  sim->addRollout(grid);
  sim->setInt("maxexp", 0, 1, 0);
  sim->setInt("adaptive", 0, 0, 0);
  // maxexp alone is not enough: with adaptive off, the limit and its six-sided values are greyed
  // although maxexp is 1.
  EXPECT_FALSE(grid->isEnabled(SimPB::limit));
  EXPECT_FALSE(grid->isEnabled(SimPB::expxneg));
  sim->setInt("adaptive", 0, 1, 0);
  EXPECT_TRUE(grid->isEnabled(SimPB::limit));
  EXPECT_TRUE(grid->isEnabled(SimPB::expxneg));
  sim->setInt("maxexp", 0, 0, 0);
  sim->setInt("onlyexpand", 0, 1, 0);
  EXPECT_TRUE(grid->isEnabled(SimPB::maxexp));
  EXPECT_FALSE(grid->isEnabled(SimPB::grid_fit_camera));
  // The rollout was not opened through BeginEditParams, so it has to be closed here.
  sim->closeRollouts();
}

TEST_F(SimulatorGrid, ParametersAreFoundInTheirBlocksAndResetByPresetRules) {
  FireSimObjMax* fire = nullptr;
  addSimulator(fire);
  SimComponentMax* sim = fire->simComp();
  RendComponentMaxGUI* rend = fire->rendComp();
  IParamBlock2* block = nullptr;
  EXPECT_EQ(sim->findParam("xc", block), SimPB::xc);
  EXPECT_EQ(block, sim->simPB);
  // The simulation half does not know preview parameters. The block still points to simPB from the
  // call before, so the null proves that a failed search clears it.
  EXPECT_EQ(sim->findParam("showgrid", block), 0);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(rend->findParam("showgrid", block), PreviewPB::showgrid);
  EXPECT_EQ(block, rend->previewPB);
  EXPECT_EQ(rend->findParam("usrchmap", block), RendPB::usrchmap);
  EXPECT_EQ(block, rend->rendPB);

  sim->setInt("xc", 0, 40, 0);
  sim->setInt("maxthreads", 0, 3, 0);
  sim->setInt("burning", 0, 1, 0);
  // With 0 as the first argument burning keeps its 1. The first argument 1 resets, and the second
  // 1 spares what a preset must not touch; with 0 there, xc falls back to 1 as well.
  sim->resetParams(0, 0);
  EXPECT_EQ(sim->getInt("burning", 0, 0), 1);
  // Preset resets keep the scene's grid and threads.
  sim->resetParams(1, 1);
  EXPECT_EQ(sim->getInt("xc", 0, 0), 40);
  EXPECT_EQ(sim->getInt("maxthreads", 0, 0), 3);
  EXPECT_EQ(sim->getInt("burning", 0, 0), 0);
  sim->resetParams(1, 0);
  EXPECT_EQ(sim->getInt("xc", 0, 0), 1);
  // Names are compared with their case: only the exact spelling cellsz is kept out of presets.
  EXPECT_FALSE(sim->isPresetParam("cellsz"));
  EXPECT_TRUE(sim->isPresetParam("CELLSZ"));
}

TEST_F(SimulatorGrid, OutputPathsThatFollowTheSceneFile) {
  FireSimObjMax* fire = nullptr;
  addSimulator(fire);
  SimComponentMax* sim = fire->simComp();
  // $(implicit) counts only as the whole path, so one more letter makes it false, while $(scene)
  // counts inside a longer path as well.
  const struct {
    const char* path;
    bool relative;
  } cases[] = {{"$(implicit)", true},        {"$(scene_dir)", true},    {"$(scene_path)", true},
               {"D:\\$(scene)_x.ekv", true}, {"D:\\x_####.ekv", false}, {"$(implicit)x", false}};
  for (const auto& c : cases) {
    sim->setString("simoutput", 0, c.path, 0);
    EXPECT_EQ(sim->isOutputPathSceneRelative(), c.relative) << c.path;
  }
}

}  // namespace

namespace {

TEST_F(SimulatorGrid, VoxelMemoryIsTheCellsTimesTheBytesOfACell) {
  FireSimObjMax* fire = nullptr;
  addSimulator(fire);
  SimComponentMax* sim = fire->simComp();
  sim->setInt("xc", 0, 10, 0);
  sim->setInt("yc", 0, 20, 0);
  sim->setInt("zc", 0, 30, 0);
  // Switched off so that a cell starts from the bare 44 bytes.
  for (const char* name : {"keep sm", "keep_fl", "oadvpos", "keep_viscosity", "keep_texuvw", "burning"})
    sim->setInt(name, 0, 0, 0);
  // A cell takes 44 bytes, 8 more per channel, 16 + 4 per channel more for advection 3, and 12 more for the
  // wavelet energy. rgb is 3 channels; the wavelet is 4 (energy among them).
  const struct {
    int rgb, wavelet, advtype, adaptive, prealloc;
    int64_t bytes;
  } cases[] = {{0, 0, 0, 0, 0, 6000 * 44},        {1, 0, 0, 0, 0, 6000 * 68},
               {1, 0, 3, 0, 0, 6000 * (68 + 28)}, {1, 1, 0, 0, 0, 6000 * (44 + 56 + 12)},
               {0, 0, 0, 1, 0, 2 * 6000 * 44},    {0, 0, 0, 1, 1, 6000 * 44}};
  for (const auto& c : cases) {
    sim->setInt("keep rgb", 0, c.rgb, 0);
    sim->setInt("keep wavelet", 0, c.wavelet, 0);
    sim->setInt("advtype", 0, c.advtype, 0);
    sim->setInt("adaptive", 0, c.adaptive, 0);
    sim->setInt("prealloc_mem", 0, c.prealloc, 0);
    int64_t bytes = 0, voxels = 0;
    sim->getVoxelMemory(0, bytes, voxels);
    EXPECT_EQ(voxels, 6000);
    EXPECT_EQ(bytes, c.bytes) << c.rgb << c.wavelet << c.advtype << c.adaptive << c.prealloc;
  }
}

TEST_F(SimulatorGrid, AdaptiveLimitsKeepToWhatTheFittedCameraSees) {
  FireSimObjMax* fire = nullptr;
  addSimulator(fire);
  SimComponentMax* sim = fire->simComp();
  sim->setFloat("cellsz", 0, 1.0f, 0);
  for (const char* name : {"xc", "yc", "zc"}) sim->setInt(name, 0, 10, 0);
  // Each side may grow by 10 cells, so a limit of 10 means that nothing was cut away.
  for (const char* name : {"expxneg", "expyneg", "expzneg", "expxpos", "expypos", "expzpos"})
    sim->setInt(name, 0, 10, 0);
  sim->setInt("adaptive", 0, 1, 0);
  sim->setInt("maxexp", 0, 1, 0);
  auto* camera = new CameraObject;
  INode* cameraNode = GetCOREInterface()->CreateObjectNode(camera);
  sim->setNode("grid_fit_camera", 0.0, cameraNode, 0);
  const Matrix3 identity(Point3(1.0f, 0.0f, 0.0f), Point3(0.0f, 1.0f, 0.0f), Point3(0.0f, 0.0f, 1.0f),
                         Point3(0.0f, 0.0f, 0.0f));
  // 1000 units above the grid, looking down (-z, the negated third row) or up.
  const Matrix3 down(Point3(1.0f, 0.0f, 0.0f), Point3(0.0f, 1.0f, 0.0f), Point3(0.0f, 0.0f, 1.0f),
                     Point3(0.0f, 0.0f, 1000.0f));
  // The second row is negated along with the third to keep the axes right-handed. The view
  // direction is the negated third row, here +z, away from the grid.
  const Matrix3 up(Point3(1.0f, 0.0f, 0.0f), Point3(0.0f, -1.0f, 0.0f), Point3(0.0f, 0.0f, -1.0f),
                   Point3(0.0f, 0.0f, 1000.0f));
  const struct {
    bool fit, ortho;
    const Matrix3* tm;
    int expected;
  } cases[] = {
      {false, false, &up, 10}, {true, false, &down, 10}, {true, false, &up, 0}, {true, true, &up, 10}};
  for (const auto& c : cases) {
    sim->setInt("usegridfitcamera", 0, c.fit, 0);
    camera->ortho = c.ortho;
    cameraNode->SetNodeTM(0, *c.tm);
    int limits[6] = {};
    sim->getAdaptiveLimits(identity, 0, 1.0f, limits);
    for (int l : limits) EXPECT_EQ(l, c.expected) << c.fit << c.ortho;
  }
  // A node that is no camera limits nothing.
  INode* other = GetCOREInterface()->CreateObjectNode(new LightObject);
  sim->setNode("grid_fit_camera", 0.0, other, 0);
  sim->setInt("usegridfitcamera", 0, 1, 0);
  int limits[6] = {};
  sim->getAdaptiveLimits(identity, 0, 1.0f, limits);
  for (int l : limits) EXPECT_EQ(l, 10);
}

}  // namespace
