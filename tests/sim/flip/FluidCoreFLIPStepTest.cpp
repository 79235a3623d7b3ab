// The FLIP solver's initialisation, thread body, step and the stages of the step it owns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "FlipTestSupport.h"
#include "kyxutils/LogTestSupport.h"
#include "sim/flip/FluidCoreFLIP.h"

using FlipTest::addAt;
using FlipTest::flagsOf;

namespace {

class FlipStep : public ::testing::Test {
 protected:
  void SetUp() override {
    solver.threadCount = 4;
    solver.createJobs(nullptr, 4, nullptr, nullptr);
  }
  uint32_t voxelFlags(int x, int y, int z) {
    return solver.flipGrid.voxels.data[x + (y + int64_t(z) * solver.voxelCounts[1]) * solver.voxelCounts[0]].flags;
  }
  void setCode(int64_t i, uint32_t code) {
    solver.liquid.setChannelValue(uint32_t(i), SimParticleSystemBase::ChWallCell, &code, true);
  }
  uint32_t codeOf(int64_t i) {
    uint32_t code = 0;
    solver.liquid.getChannelValue(uint32_t(i), SimParticleSystemBase::ChWallCell, &code);
    return code;
  }
  void runRefill() {
    solver.distributeRange(solver.liquid.getCount());
    solver.runMTJobProc(&solver, &FluidCoreFLIP::refillOceanJob, nullptr);
  }
  void oceanSettings() {
    solver.params.liquid = 1;
    solver.params.initialFillLevel = 8.0f;
    solver.params.fillAsOcean = true;
  }

  FluidCoreFLIP solver{nullptr};
};

TEST_F(FlipStep, InitialisationSizesTheGridsAndMarksTheFaces) {
  struct Case {
    int reflection;
    Vec3i voxels;
  };
  for (const Case& c : {Case{0, {50, 25, 4}}, Case{1, {51, 26, 5}}}) {
    FluidCoreFLIP s(nullptr);
    s.params.reflectionType = c.reflection;
    s.initCore(99, 50, 7, 0);
    ASSERT_EQ(s.FluidCoreBase::stopFlag.load(), 0);
    EXPECT_EQ(s.getGridSize(), (Vec3i{100, 50, 8}));
    EXPECT_EQ((Vec3i{s.voxelCounts[0], s.voxelCounts[1], s.voxelCounts[2]}), c.voxels);
    EXPECT_EQ((Vec3i{s.flipGrid.nx, s.flipGrid.ny, s.flipGrid.nz}), c.voxels);
  }
  solver.initCore(8, 6, 2, 0);
  ASSERT_EQ(solver.voxelCounts[2], 1);
  // x = 0, y = 1, the single z layer: its low x face and both z faces.
  EXPECT_EQ(voxelFlags(0, 1, 0) & 0x3f0000u, 0x10000u | 0x40000u | 0x200000u);
  // The corner (3, 2, 0): high x and high y, both z.
  EXPECT_EQ(voxelFlags(3, 2, 0) & 0x3f0000u, 0x80000u | 0x100000u | 0x40000u | 0x200000u);
  EXPECT_EQ(voxelFlags(1, 1, 0) & 0x3f0000u, 0x40000u | 0x200000u);
}

TEST_F(FlipStep, OnlyThreadZeroWorks) {
  solver.initCore(8, 8, 8, 0);
  for (int t = 1; t < 4; ++t) solver.simThread(t);
  EXPECT_EQ(solver.stats.stepCount, 0);
  EXPECT_EQ(solver.gravityAxis, -1);
  EXPECT_EQ(solver.stats.simTime, 0.0);
}

TEST_F(FlipStep, StagesRunInOrderAndAdvanceTime) {
  solver.initCore(8, 8, 8, 0);
  solver.params.stepsPerFrame = 2;
  solver.params.frameDuration = 0.04f;
  solver.stats.stepCount = 1;
  const size_t mark = KyxTest::logMark();
  solver.step();
  const std::string log = KyxTest::logSince(mark);
  size_t at = log.find("Sim step 1 box:8 x 8 x 8");
  ASSERT_NE(at, std::string::npos);
  for (int stage = 1; stage <= 17; ++stage) {
    char line[32];
    snprintf(line, sizeof(line), "Simulation stage (%02d)", stage);
    const size_t next = log.find(line, at);
    ASSERT_NE(next, std::string::npos) << line;
    at = next;
  }
  EXPECT_EQ(solver.stats.stepCount, 2);
  EXPECT_NEAR(solver.stats.simTime, 0.02, 1e-9);
  EXPECT_FLOAT_EQ(solver.dt, 0.02f);
  EXPECT_FALSE(solver.stepFlags & FluidCoreFLIP::kFrameStartStep);
}

TEST_F(FlipStep, ARestoredStepRunsOnlyTheLastStages) {
  solver.initCore(8, 8, 8, 0);
  solver.params.stepsPerFrame = 1;
  solver.flags |= FluidCoreBase::kRestored;
  const size_t mark = KyxTest::logMark();
  solver.step();
  const std::string log = KyxTest::logSince(mark);
  EXPECT_EQ(log.find("Simulation stage (14)"), std::string::npos);
  EXPECT_EQ(log.find("Simulation stage (01)"), std::string::npos);
  EXPECT_NE(log.find("Simulation stage (17)"), std::string::npos);
  EXPECT_FALSE(solver.flags & FluidCoreBase::kRestored);
  EXPECT_EQ(solver.stats.stepCount, 1);
}

TEST_F(FlipStep, AStopInAStageLeavesTimeAndStepCount) {
  struct Case {
    int stage;
    const char* why;
  };
  for (const Case& c : {Case{14, "the frame cannot be saved"}, Case{17, "the refill cannot grow"}}) {
    FluidCoreFLIP s(nullptr);
    s.createJobs(nullptr, 4, nullptr, nullptr);
    s.initCore(16, 16, 16, 0);
    s.params.stepsPerFrame = 2;
    s.stats.stepCount = c.stage == 14 ? 2 : 1;
    s.stats.simTime = 1.0;
    s.stats.frameEndTime = 1.0;
    if (c.stage == 17) {
      s.params.liquid = 1;
      s.params.initialFillLevel = 8.0f;
      s.params.fillAsOcean = true;
      addAt(s.liquid, 12.5f, 3.5f, 3.5f);
      const uint32_t code = 3u | (3u << 4) | (3u << 18);
      s.liquid.setChannelValue(0, SimParticleSystemBase::ChWallCell, &code, true);
      // Closed walls keep the fill-up from making particles before the refill; the export keeps the codes.
      s.params.wallMask = 0x3f;
      s.liquid.exportMask |= 1u << SimParticleSystemBase::ChWallCell;
    }
    // The jobs' first run sizes their turn events, and the advection's voxel lists are sorted already:
    // before the failures start.
    s.distributeRange(1);
    s.run(-1, nullptr);
    s.bindCellTable(&s.liquid);
    s.preConservation();
    const size_t mark = KyxTest::logMark();
    {
      // The refill's growth asks for at least 44 bytes; the homogenisation of one particle before it, less
      // than 40.
      FlipTest::FailLargeAllocations fail(c.stage == 17 ? 40 : SIZE_MAX);
      s.step();
    }
    const std::string log = KyxTest::logSince(mark);
    char line[32], after[32];
    snprintf(line, sizeof(line), "Simulation stage (%02d)", c.stage);
    snprintf(after, sizeof(after), "Simulation stage (%02d)", c.stage + 1);
    EXPECT_NE(log.find(line), std::string::npos) << c.why;
    EXPECT_EQ(log.find(after), std::string::npos) << c.why;
    EXPECT_NE(s.FluidCoreBase::stopFlag.load(), 0) << c.why;
    EXPECT_EQ(s.stats.stepCount, c.stage == 14 ? 2 : 1) << c.why;
    EXPECT_EQ(s.stats.simTime, 1.0) << c.why;
  }
}

TEST_F(FlipStep, MarkedParticlesAreRemovedAndFlagsCleared) {
  struct Row {
    uint32_t flags;
    bool removedMidFrame;
    uint32_t keptMidFrame;
    bool removedAtFrameStart;
  };
  const Row rows[] = {
      {0x0, false, 0x0, false},        {0x1, true, 0, true},           {0x4, true, 0, true},
      {0x4001, false, 0x4000, true},   {0x1000, false, 0x0, false},    {0x4000, false, 0x4000, false},
      {0x10000, true, 0, true},        {0x2, false, 0x2, false},
  };
  for (bool frameStart : {false, true}) {
    solver.liquid.clear();
    for (size_t r = 0; r < std::size(rows); ++r) {
      addAt(solver.liquid, float(r), 0.0f, 0.0f);
      solver.liquid.setChannelValue(uint32_t(r), SimParticleSystemBase::ChFlag, &rows[r].flags, false);
    }
    solver.stepFlags = frameStart ? FluidCoreFLIP::kFrameStartStep : 0;
    solver.clearParticleFlags();
    // Survivors keep their order except where the last particle filled a gap.
    std::vector<float> expected;
    std::vector<float> order;
    for (size_t r = 0; r < std::size(rows); ++r) order.push_back(float(r));
    for (int64_t r = int64_t(std::size(rows)) - 1; r >= 0; --r) {
      const bool removed = frameStart ? rows[r].removedAtFrameStart : rows[r].removedMidFrame;
      if (!removed) continue;
      order[size_t(r)] = order.back();
      order.pop_back();
    }
    ASSERT_EQ(solver.liquid.getCount(), int64_t(order.size())) << frameStart;
    for (size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(solver.liquid.getPosition(int64_t(i))[0], order[i]) << frameStart;
      const Row& row = rows[size_t(order[i])];
      const uint32_t kept = frameStart ? row.keptMidFrame & ~0x4000u : row.keptMidFrame;
      EXPECT_EQ(flagsOf(solver.liquid, int64_t(i)), kept) << "row " << order[i] << " frame start " << frameStart;
    }
  }
}

TEST_F(FlipStep, GridMotionAddsTheMovingFramesVelocity) {
  solver.initCore(8, 8, 8, 0);
  addAt(solver.liquid, 1.0f, 2.0f, 3.0f, 1.0f, 0.0f, 0.0f);
  float* m = solver.gridMotion[1];
  m[0] = 0.5f;   // x contributes 0.5 x to the x velocity
  m[11] = 2.0f;  // and a constant 2 along z
  solver.applyGridMotionVelocity();
  EXPECT_EQ(solver.liquid.getVelocity(0)[0], 1.0f);
  solver.flags |= FluidCoreBase::kExternalWind | FluidCoreBase::kPlacementSet;
  solver.params.simulateAir = true;
  solver.applyGridMotionVelocity();
  EXPECT_EQ(solver.liquid.getVelocity(0)[0], 1.5f);
  EXPECT_EQ(solver.liquid.getVelocity(0)[2], 2.0f);
  // The air's voxels take the field at their lower corner: voxel (3, 0, 0) at x = 6.
  EXPECT_EQ(solver.flipGrid.voxels.data[3].vx, 3.0f);
  EXPECT_EQ(solver.flipGrid.voxels.data[3].vz, 2.0f);
  // Below the threshold nothing changes.
  m[0] = 0.0f;
  m[11] = 0.0009f;
  solver.applyGridMotionVelocity();
  EXPECT_EQ(solver.liquid.getVelocity(0)[2], 2.0f);
}

TEST_F(FlipStep, TextureCoordinatesRelaxOnTheirFrames) {
  solver.initCore(10, 10, 10, 0);
  solver.liquid.particleChannels |= 1u << SimParticleSystemBase::ChTexUVW;
  addAt(solver.liquid, 5.0f, 2.5f, 10.0f);
  const float uvw[3] = {0.0f, 0.0f, 0.0f};
  solver.dt = 0.1f;
  solver.stats.frameRatio = 2.0f;
  solver.params.textureInterpolationInfluence = 1.0f;
  struct Case {
    int32_t period;
    int32_t step;
    bool changes;
  };
  // Step 2 is frame 1's start; step 6 is frame 3's.
  for (const Case& c : {Case{3, 6, true}, Case{3, 2, false}, Case{3, 5, false}, Case{0, 6, false}}) {
    solver.liquid.setChannelValue(0, SimParticleSystemBase::ChTexUVW, uvw, false);
    solver.params.textureInterpolationStep = c.period;
    solver.stats.stepCount = c.step;
    solver.relaxTexUVW();
    float out[3];
    solver.liquid.getChannelValue(0, SimParticleSystemBase::ChTexUVW, out);
    if (c.changes) {
      EXPECT_FLOAT_EQ(out[0], 0.5f);
      EXPECT_FLOAT_EQ(out[1], 0.25f);
      EXPECT_FLOAT_EQ(out[2], 1.0f);
    } else {
      EXPECT_EQ(out[0], 0.0f) << c.step << " " << c.period;
    }
  }
}

TEST_F(FlipStep, AdaptiveGridFollowsTheMeasuredParticles) {
  solver.params.adaptive = 1;
  solver.adaptByChannels.append(SimParticleSystemBase::kLiquid);
  solver.adaptByChannels.append(0x12345);
  solver.initCore(16, 16, 16, 0);
  const int32_t before[6] = {2, 1, 0, 2, 0, 4};
  for (int i = 0; i < 6; ++i) solver.expansion[i] = before[i];
  solver.params.wallMask = 0x2;  // low y is a closed wall
  // Nothing measured: every open side returns to where the run started.
  solver.adaptGrid();
  const int32_t back[6] = {-2, 0, 0, -2, 0, -4};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(solver.gridDisplacement[i], back[i]) << i;
    EXPECT_EQ(solver.expansion[i], i == 1 ? 1 : 0) << i;
  }
  EXPECT_EQ(solver.getGridSize(), (Vec3i{12, 16, 12}));

  // Measured: the box [5.2, 10.7] (positions, and two steps of velocity ahead) plus a margin of one.
  FluidCoreFLIP s(nullptr);
  s.createJobs(nullptr, 3, nullptr, nullptr);
  s.params.adaptive = 1;
  s.params.adaptiveMargin = 1;
  s.adaptByChannels.append(SimParticleSystemBase::kLiquid);
  s.initCore(16, 16, 16, 0);
  s.dt = 0.5f;
  addAt(s.liquid, 5.2f, 6.0f, 6.0f);
  addAt(s.liquid, 8.0f, 8.0f, 8.0f, 2.7f, 0.0f, 0.0f);
  addAt(s.liquid, 6.0f, 10.7f, 5.2f);
  s.adaptGrid();
  const int32_t measured[6] = {-4, -5, -4, -4, -4, -7};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s.gridDisplacement[i], measured[i]) << i;

  // A particle whose position is not finite (the trace has killed it) measures nothing: with it alone the
  // sides go back as with none, and beside the others it changes nothing.
  for (const bool alone : {true, false}) {
    FluidCoreFLIP d(nullptr);
    d.createJobs(nullptr, 3, nullptr, nullptr);
    d.params.adaptive = 1;
    d.params.adaptiveMargin = 1;
    d.adaptByChannels.append(SimParticleSystemBase::kLiquid);
    d.initCore(16, 16, 16, 0);
    d.dt = 0.5f;
    for (int i = 0; i < 6; ++i) d.expansion[i] = 1;
    addAt(d.liquid, std::numeric_limits<float>::infinity(), 6.0f, std::numeric_limits<float>::quiet_NaN());
    if (!alone) {
      addAt(d.liquid, 5.2f, 6.0f, 6.0f);
      addAt(d.liquid, 8.0f, 8.0f, 8.0f, 2.7f, 0.0f, 0.0f);
      addAt(d.liquid, 6.0f, 10.7f, 5.2f);
    }
    d.adaptGrid();
    ASSERT_EQ(d.FluidCoreBase::stopFlag.load(), 0) << alone;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(d.gridDisplacement[i], alone ? -1 : measured[i]) << i << alone;
  }

  // Only growing: sides that would move inwards stay.
  FluidCoreFLIP o(nullptr);
  o.params.adaptive = 1;
  o.adaptByChannels.append(SimParticleSystemBase::kLiquid);
  o.flags |= FluidCoreBase::kOnlyExpand;
  o.initCore(16, 16, 16, 0);
  addAt(o.liquid, 5.2f, 6.0f, 17.5f);
  o.params.expansionLimits[5] = 1;
  o.adaptGrid();
  const int32_t grown[6] = {0, 0, 0, 0, 0, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(o.gridDisplacement[i], grown[i]) << i;
}

TEST_F(FlipStep, AnAdaptiveOceanKeepsItsGridAndGrowsOnlyOverItsLevel) {
  solver.params.adaptive = 1;
  solver.params.adaptiveMargin = 0;
  solver.adaptByChannels.append(SimParticleSystemBase::kLiquid);
  solver.params.liquid = 1;
  solver.params.initialFillLevel = 20.0f;
  solver.params.fillAsOcean = true;
  solver.gravityAxis = 2;
  solver.initCore(64, 64, 64, 0);
  solver.dt = 0.1f;
  // One particle in the ocean, below the level and the two cells of waves over it (H = 22): the ocean fills
  // the grid, which keeps every side.
  addAt(solver.liquid, 30.0f, 31.0f, 21.5f, 0.0f, 0.0f, 4.0f);
  solver.adaptGrid();
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(solver.gridDisplacement[i], 0) << i;
  EXPECT_EQ(solver.getGridSize(), (Vec3i{64, 64, 64}));
  // A splash of liquid above the top of the grid grows the top alone, to the cell it is heading for.
  addAt(solver.liquid, 30.0f, 31.0f, 66.5f, 0.0f, 0.0f, 5.0f);
  solver.adaptGrid();
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  const int32_t top[6] = {0, 0, 0, 0, 0, 4};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(solver.gridDisplacement[i], top[i]) << i;
  EXPECT_EQ(solver.getGridSize(), (Vec3i{64, 64, 68}));
}

TEST_F(FlipStep, RefillFromAHighXFacePlacesTheFacePointAtTheGridEdge) {
  oceanSettings();
  solver.initCore(64, 16, 16, 0);
  addAt(solver.liquid, 60.2f, 5.3f, 7.6f);
  setCode(0, 3u | (5u << 4) | (7u << 18));
  runRefill();
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  // P = (64, 5.5, 7.5): L = 3.8, three new particles on the way, the last just below the face.
  ASSERT_EQ(solver.liquid.getCount(), 4);
  const float s[3] = {3.8f / 3.8f, 0.2f / 3.8f, -0.1f / 3.8f};
  for (int k = 0; k < 3; ++k) {
    const float* p = solver.liquid.getPosition(1 + k);
    const float t = float(k) + 0.999f;
    EXPECT_NEAR(p[0], 60.2f + s[0] * t, 1e-4);
    EXPECT_NEAR(p[1], 5.3f + s[1] * t, 1e-4);
    EXPECT_NEAR(p[2], 7.6f + s[2] * t, 1e-4);
    EXPECT_EQ(codeOf(1 + k), 0xFFFFFFFFu);
  }
  EXPECT_EQ(codeOf(0) & 0xF, 0xFu);
  EXPECT_EQ(codeOf(0) >> 4, (5u | (7u << 14)));
  // Served: nothing more.
  runRefill();
  EXPECT_EQ(solver.liquid.getCount(), 4);
}

TEST_F(FlipStep, RefillSkipsCodesOutsideTheGridAndParticlesOnTheFace) {
  oceanSettings();
  solver.initCore(64, 16, 16, 0);
  addAt(solver.liquid, 60.2f, 5.3f, 7.6f);
  addAt(solver.liquid, 0.4f, 5.3f, 7.6f);
  addAt(solver.liquid, 30.0f, 0.7f, 5.0f);
  // A cell coordinate past 8191 sets the code's top bit; it names no cell of this grid.
  const uint32_t far = 3u | (5u << 4) | (9000u << 18);
  setCode(0, far);
  // On the low x face already (L < 1).
  setCode(1, 0u | (5u << 4) | (7u << 18));
  // Not at a face.
  setCode(2, 0xFFFFFFFFu);
  runRefill();
  EXPECT_EQ(solver.liquid.getCount(), 3);
  EXPECT_EQ(codeOf(0), far);
  EXPECT_EQ(codeOf(1) & 0xF, 0xFu);
  EXPECT_EQ(codeOf(2), 0xFFFFFFFFu);
}

TEST_F(FlipStep, RefillJobsMeetWhateverTheirNumber) {
  // More simulation threads than jobs: the barrier counts the jobs that run.
  std::vector<float> reference;
  for (int jobs : {1, 3, 8}) {
    FluidCoreFLIP s(nullptr);
    s.threadCount = 8;
    s.createJobs(nullptr, jobs, nullptr, nullptr);
    s.params.liquid = 1;
    s.params.initialFillLevel = 8.0f;
    s.params.fillAsOcean = true;
    s.initCore(32, 16, 16, 0);
    for (int i = 0; i < 10; ++i) {
      addAt(s.liquid, 28.2f, float(i) + 0.3f, 3.5f);
      const uint32_t code = 3u | (uint32_t(i) << 4) | (3u << 18);
      s.liquid.setChannelValue(uint32_t(i), SimParticleSystemBase::ChWallCell, &code, true);
    }
    s.distributeRange(s.liquid.getCount());
    s.runMTJobProc(&s, &FluidCoreFLIP::refillOceanJob, nullptr);
    ASSERT_EQ(s.liquid.getCount(), 10 + 10 * 3) << jobs;
    // Jobs take every J-th particle, so the new particles come in an order of their own for each J.
    std::vector<std::vector<float>> triples;
    for (int64_t i = 10; i < s.liquid.getCount(); ++i) {
      const float* p = s.liquid.getPosition(i);
      triples.push_back({p[0], p[1], p[2]});
    }
    std::sort(triples.begin(), triples.end());
    std::vector<float> positions;
    for (const auto& t : triples) positions.insert(positions.end(), t.begin(), t.end());
    if (reference.empty()) {
      reference = positions;
    } else {
      EXPECT_EQ(positions, reference) << jobs << " jobs";
    }
  }
}

TEST_F(FlipStep, FrameEndOnlyFreesThePressureOutsideFrameStarts) {
  solver.initCore(8, 8, 8, 0);
  solver.pressureArray.setSize(10);
  solver.stepFlags = 0;
  const int32_t frame = solver.frameNumber;
  solver.endFrame();
  EXPECT_EQ(solver.pressureArray.count, 0);
  EXPECT_EQ(solver.frameNumber, frame);
  EXPECT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
}

}  // namespace

namespace {

// A synchroniser whose threads never start: the test's thread runs the body and counts as the main thread, so
// hand-overs return at once. Messages are kept.
class MessageSync : public SimThreadSynchronizer {
 public:
  ~MessageSync() override { releaseSolver(); }
  void simulate(int) override {}
  int reportMessage(const char* text, int flags, const char*, const char*, int*) override {
    messages.push_back(text);
    icons.push_back(flags);
    return 0;
  }
  std::vector<std::string> messages;
  std::vector<int> icons;
};

// Runs thread 0's body until its first frame end, whose save fails for want of an output path.
void runUntilTheFirstFrame(MessageSync& sync, FluidCoreFLIP& solver) {
  solver.params.stepsPerFrame = 1;
  solver.initCore(8, 8, 8, 0);
  solver.outputPath = "";
  solver.simThread(0);
  EXPECT_NE(solver.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_EQ(sync.activeThreads.load(), 0);
}

TEST(FlipThreadBody, ResimulationWarnsOnceForEachIgnoredOption) {
  for (bool resimulating : {false, true}) {
    MessageSync sync;
    auto* solver = new FluidCoreFLIP(&sync);
    sync.attachSolver(solver, 4);
    solver->params.gravity = {-1.0f, 1.0f, 0.0f};
    solver->flags |= FluidCoreBase::kSplashes | FluidCoreBase::kWetting;
    if (resimulating) solver->flags |= FluidCoreBase::kGridResimulation;
    solver->params.resimulateSplashes = true;
    solver->params.resimulateWetMap = true;
    solver->params.splashAffectsLiquid = 1.0f;
    solver->params.splashFreeFall = 1.0f;
    solver->params.liquidToWet = 0.5f;
    runUntilTheFirstFrame(sync, *solver);
    // Ties keep the lower axis.
    EXPECT_EQ(solver->gravityAxis, 0);
    std::vector<std::string> warnings;
    for (size_t i = 0; i < sync.messages.size(); ++i)
      if (sync.icons[i] == SimThreadSynchronizer::kMessageWarning) warnings.push_back(sync.messages[i]);
    if (!resimulating) {
      EXPECT_TRUE(warnings.empty());
      continue;
    }
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_NE(warnings[0].find("affect the liquid"), std::string::npos);
    EXPECT_NE(warnings[1].find("free fall"), std::string::npos);
    EXPECT_NE(warnings[2].find("consume the liquid"), std::string::npos);
    // The resimulation step ran: time and step count stay where the failed frame end left them.
    EXPECT_EQ(solver->stats.stepCount, 0);
  }
}

TEST(FlipThreadBody, GravityChoosesTheVerticalAxis) {
  MessageSync sync;
  auto* solver = new FluidCoreFLIP(&sync);
  sync.attachSolver(solver, 2);
  solver->params.gravity = {0.0f, 0.0f, -9.8f};
  runUntilTheFirstFrame(sync, *solver);
  EXPECT_EQ(solver->gravityAxis, 2);
  EXPECT_FLOAT_EQ(solver->dt, solver->params.frameDuration);
}

}  // namespace
