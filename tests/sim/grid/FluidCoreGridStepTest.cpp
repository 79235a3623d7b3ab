// The grid solver's thread body and step stages, run on real simulation threads through the synchroniser
// with the main thread's polling loop: the frame timing, the barriers every thread must pass alike, results
// that do not depend on the thread count, and vorticity confinement.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/core/CoreTestSupport.h"
#include "sim/core/solver/FluidCoreOperator.h"
#include "sim/core/solver/SimEventDispatch.h"
#include "sim/core/TestSolver.h"
#include "sim/grid/DragParticles.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/GridTestSupport.h"

namespace {

using ST = SimThreadSynchronizer;

thread_local int currentThread = -1;
constexpr int kMaxThreads = 16;

// Runs either the solver's own thread body or a test body on every simulation thread, and counts the
// barriers (the cancel check that follows each one) per thread.
class StepSync : public SimThreadSynchronizer {
 public:
  using Body = std::function<void(FluidCoreGrid&, int)>;

  ~StepSync() override { releaseSolver(); }
  void simulate(int t) override {
    currentThread = t;
    if (!body) {
      solver->simThread(t);
      return;
    }
    body(grid(), t);
    finished.fetch_add(1);
  }
  void checkCancel() override {
    if (currentThread >= 0 && currentThread < kMaxThreads) barriers[currentThread].fetch_add(1);
  }

  FluidCoreGrid& create(int threads, int nx, int ny, int nz, uint32_t mask,
                        const std::function<void(FluidCoreGrid&)>& setUp = nullptr) {
    auto* s = new FluidCoreGrid(this);
    attachSolver(s, threads);
    if (setUp) setUp(*s);
    EXPECT_TRUE(s->initCore(nx, ny, nz, mask));
    return *s;
  }
  FluidCoreGrid& grid() { return *static_cast<FluidCoreGrid*>(solver); }
  // Starts the test body on every thread and waits until all of them have left it.
  bool runBody(Body b) {
    body = std::move(b);
    if (!startSimulator()) return false;
    return CoreTest::waitUntil([&] { return finished.load() == grid().threadCount; });
  }

  Body body;
  std::atomic<int> finished{0};
  std::atomic<int> barriers[kMaxThreads] = {};
};

// The main thread's handler: counts steps by their pre-step events, records every frame event with the
// solver's time, and stops the run after the wanted number of frames.
class FrameRecorder : public SimEventHandler {
 public:
  explicit FrameRecorder(size_t frames) : wanted(frames) {}
  void handleSimEvent(SimThreadSynchronizer& sync, int type) override {
    events.push_back(type);
    FluidCoreGrid& s = *static_cast<FluidCoreGrid*>(sync.solver);
    if (type == ST::etPreNewStep) ++steps;
    if (type == ST::etNewFrame) {
      frameSteps.push_back(steps);
      frameTimes.push_back(s.stats.simTime);
      frameEnds.push_back(s.stats.frameEndTime);
      if (frameSteps.size() >= wanted) {
        sync.stopSimulator();
        done = true;
        return;
      }
    }
    if (type <= ST::etNewFrame) {
      sync.returnCtrlToSimThread();
    } else {
      sync.stopSimulator();
      done = true;
    }
  }
  size_t wanted;
  bool done = false;
  int steps = 0;
  std::vector<int> events;
  std::vector<int> frameSteps;
  std::vector<double> frameTimes;
  std::vector<double> frameEnds;
};

TEST(GridStep, FrameEndsEveryThirdStepAtTheFrameTime) {
  const size_t mark = CoreTest::logMark();
  StepSync sync;
  const float frame = 1.0f / 30.0f;
  FluidCoreGrid& s = sync.create(4, 8, 8, 8, 0x6, [&](FluidCoreGrid& g) {
    g.params.frameDuration = frame;
    g.params.stepsPerFrame = 3;
  });
  s.stats.simTime = 0.0;
  s.stats.frameEndTime = frame;
  ASSERT_TRUE(sync.startSimulator());
  FrameRecorder recorder(4);
  ASSERT_TRUE(CoreTest::pollMainThread(sync, recorder, [&] { return recorder.done; }));

  EXPECT_EQ(recorder.frameSteps, (std::vector<int>{4, 7, 10, 13}));
  double expected = frame;
  for (size_t k = 0; k < recorder.frameTimes.size(); ++k) {
    EXPECT_EQ(recorder.frameTimes[k], recorder.frameEnds[k]) << k;
    EXPECT_EQ(recorder.frameTimes[k], expected) << k;
    expected += frame;
  }
  const std::string log = CoreTest::logSince(mark);
  for (const char* line :
       {"sim thread 3 started\n", "Simulation stage (15)\n", "Simulation stage (19)\n", "sim step 3 t:"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(sync.activeThreads.load(), 0);
}

TEST(GridStep, ARestoredRunHandsOverItsFrameFirst) {
  StepSync sync;
  FluidCoreGrid& s = sync.create(2, 4, 4, 4, 0x6, [](FluidCoreGrid& g) { g.params.stepsPerFrame = 2; });
  s.flags |= FluidCoreBase::kRestored;
  s.stats.simTime = 1.0;
  s.stats.frameEndTime = 2.0;
  ASSERT_TRUE(sync.startSimulator());
  FrameRecorder recorder(2);
  ASSERT_TRUE(CoreTest::pollMainThread(sync, recorder, [&] { return recorder.done; }));
  ASSERT_GE(recorder.events.size(), 2u);
  EXPECT_EQ(recorder.events[0], ST::etNewFrame);
  EXPECT_EQ(recorder.frameTimes[0], 2.0);
  EXPECT_FALSE(s.flags & FluidCoreBase::kRestored);
}

// Every thread passes exactly one barrier in the random-velocity stage, whatever the slabs look like, and
// every cell is changed exactly once (the result equals a run on the whole grid without threads).
TEST(GridStep, RandomVelocityMeetsOneBarrierOnEveryThread) {
  struct Case {
    int threads, nx, ny, nz;
  };
  const Case cases[] = {{8, 4, 4, 10}, {8, 1, 1, 10}, {3, 1, 1, 1}, {5, 2, 3, 7},
                        {1, 3, 3, 3},  {6, 1, 1, 2},  {4, 5, 1, 13}};
  auto setUp = [](FluidCoreGrid& g) {
    g.params.randomness = 0.4f;
    g.params.randomFrequency = 3.0f;
  };
  auto fill = [](FluidCoreGrid& g) {
    g.dt = 0.05f;
    g.stats.simTime = 1.25;
    for (int64_t i = 0; i < g.getVoxelCount(); ++i) {
      BaseVoxel& v = g.voxelGrid.voxels.data[i];
      v.vx = 1.0f + 0.01f * float(i);
      v.vy = -2.0f;
      v.vz = 0.5f;
    }
  };
  for (const Case& c : cases) {
    GridTest::Harness plain(1);
    setUp(*plain.solver);
    ASSERT_TRUE(plain.solver->initCore(c.nx, c.ny, c.nz, 0x6));
    fill(*plain.solver);
    plain.solver->applyRandomVelocity(-1);

    StepSync sync;
    FluidCoreGrid& s = sync.create(c.threads, c.nx, c.ny, c.nz, 0x6, setUp);
    fill(s);
    ASSERT_TRUE(sync.runBody([](FluidCoreGrid& g, int t) { g.applyRandomVelocity(t); }))
        << c.threads << " threads, nz " << c.nz;
    for (int t = 0; t < c.threads; ++t)
      EXPECT_EQ(sync.barriers[t].load(), 1) << "thread " << t << " nz " << c.nz;
    EXPECT_EQ(memcmp(s.voxelGrid.voxels.data, plain.solver->voxelGrid.voxels.data,
                     sizeof(BaseVoxel) * size_t(s.getVoxelCount())),
              0)
        << c.threads << " threads, nz " << c.nz;
  }
}

TEST(GridStep, ConjugateGradientStartsWithATenthOfPlainSweeps) {
  struct Case {
    int precision;
    int left;  // what the first pass leaves for the second
  };
  for (const Case& c : {Case{20, 18}, Case{4, 4}, Case{5, 4}}) {
    StepSync sync;
    FluidCoreGrid& s = sync.create(3, 6, 5, 4, 0x6, [&](FluidCoreGrid& g) {
      g.params.reflectionType = 4;
      g.params.reflectionPrecision = c.precision;
    });
    ASSERT_TRUE(sync.runBody([](FluidCoreGrid& g, int t) { g.runConservation(t); }));
    EXPECT_EQ(s.params.reflectionPrecision, c.left) << c.precision;
  }
}

// A seeded field of velocities, temperatures, smoke and texture coordinates, with a few solid cells.
void fillField(FluidCoreGrid& g) {
  uint32_t state = 7;
  auto random = [&state] {
    state = state * 1664525u + 1013904223u;
    return float(state >> 8) / float(1 << 24) - 0.5f;
  };
  const int64_t n = g.getVoxelCount();
  for (int64_t i = 0; i < n; ++i) {
    BaseVoxel& v = g.voxelGrid.voxels.data[i];
    v.vx = 3.0f * random();
    v.vy = 3.0f * random();
    v.vz = 3.0f * random();
    g.voxelGrid.floatA.data[i] = 1.0f + 2.0f * (random() + 0.5f);
    g.channels[2].data[i] = random() + 0.5f;
    for (int k = 23; k < 26; ++k) g.channels[k].data[i] += 0.05f * random();
  }
  for (const Vec3i& c : {Vec3i{2, 2, 2}, Vec3i{5, 3, 4}, Vec3i{0, 1, 6}}) g.setCellSolid(c, true, false);
  g.dt = 0.02f;
  g.stats.simTime = 0.5;
  g.stats.frameRatio = 1.0f;
  g.stats.stepCount = 0;
}

void setStageParams(FluidCoreGrid& g, bool speedGradient) {
  g.params.randomness = 0.3f;
  g.params.randomFrequency = 2.0f;
  g.params.smokeDissipation = 0.2f;
  g.params.smokeBuoyancy = 0.5f;
  g.params.vorticity = 1.0f;
  g.params.velocityVorticity = speedGradient ? 1 : 0;
  g.params.surfaceVorticitySmoke = 2.0f;
  g.params.surfaceVorticityTemperature = 1.0f;
  g.params.stepsPerFrame = 2;
  g.params.textureInterpolationInfluence = 0.3f;
  g.params.textureInterpolationStep = 1;
  g.params.textureAntiTearInfluence = 0.4f;
  g.params.textureAntiTearIterations = 3;
}

struct FieldCopy {
  std::vector<BaseVoxel> voxels;
  std::vector<float> base, smoke, texture;
};

FieldCopy runStages(int threads, bool speedGradient) {
  StepSync sync;
  const uint32_t mask = 0x6 | 0x3800000;
  FluidCoreGrid& s =
      sync.create(threads, 9, 8, 11, mask, [&](FluidCoreGrid& g) { setStageParams(g, speedGradient); });
  fillField(s);
  EXPECT_TRUE(sync.runBody([](FluidCoreGrid& g, int t) {
    for (int round = 0; round < 3; ++round) {
      g.applyGravity(t);
      g.syncPhase();
      g.applyRandomVelocity(t);
      g.syncPhase();
      g.dissipateSmoke(t);
      g.syncPhase();
      g.confineVorticity(t);
      g.syncPhase();
      g.relaxTextureCoords(t);
      g.syncPhase();
    }
  }));
  FieldCopy copy;
  const int64_t n = s.getVoxelCount();
  copy.voxels.assign(s.voxelGrid.voxels.data, s.voxelGrid.voxels.data + n);
  copy.base.assign(s.voxelGrid.floatA.data, s.voxelGrid.floatA.data + n);
  copy.smoke.assign(s.channels[2].data, s.channels[2].data + n);
  for (int k = 23; k < 26; ++k)
    copy.texture.insert(copy.texture.end(), s.channels[k].data, s.channels[k].data + n);
  return copy;
}

bool sameBits(const void* a, const void* b, size_t bytes) {
  return memcmp(a, b, bytes) == 0;
}

TEST(GridStep, StagesGiveTheSameBitsForOneAndEightThreads) {
  for (bool speedGradient : {false, true}) {
    const FieldCopy one = runStages(1, speedGradient);
    const FieldCopy eight = runStages(8, speedGradient);
    ASSERT_EQ(one.voxels.size(), eight.voxels.size());
    EXPECT_TRUE(sameBits(one.voxels.data(), eight.voxels.data(), one.voxels.size() * sizeof(BaseVoxel)))
        << speedGradient;
    EXPECT_TRUE(sameBits(one.base.data(), eight.base.data(), one.base.size() * sizeof(float)));
    EXPECT_TRUE(sameBits(one.smoke.data(), eight.smoke.data(), one.smoke.size() * sizeof(float)));
    EXPECT_TRUE(sameBits(one.texture.data(), eight.texture.data(), one.texture.size() * sizeof(float)))
        << speedGradient;
    // The stages did something.
    const FieldCopy start = [] {
      GridTest::Harness h(1);
      setStageParams(*h.solver, false);
      EXPECT_TRUE(h.solver->initCore(9, 8, 11, 0x6 | 0x3800000));
      fillField(*h.solver);
      FieldCopy c;
      c.voxels.assign(h.solver->voxelGrid.voxels.data, h.solver->voxelGrid.voxels.data + 9 * 8 * 11);
      return c;
    }();
    EXPECT_FALSE(sameBits(start.voxels.data(), one.voxels.data(), one.voxels.size() * sizeof(BaseVoxel)));
  }
}

// The particle part of the operators' pass on the simulation threads: an operator that names the drag
// particles of "Torch" kills those right of x = 3 and lifts the others by half a cell; one that names another
// system (and would lift them again) is never called for them. Fifty particles at x = (i mod 6) + 0.5: i mod
// 6 of 3, 4 or 5 dies, 8 full cycles of six give 24 deaths and i = 48, 49 (x = 0.5, 1.5) live. The same on
// one thread and on eight.
TEST(GridStep, TheOperatorsPassWorksOnTheParticlesOfTheSystemsTheyName) {
  class Culler : public FluidCoreOperator {
   public:
    explicit Culler(const char* system) {
      active = true;
      particleSystemIds.setSize(0);
      particleSystemNames.append(KYXUtils::KyxString(system));
    }
    int getParticleChannelMask() override { return 1 << SimParticleSystemBase::ChPosition; }
    void applyToParticle(FluidCoreBase*, SimParticleSystemBase* system, uint32_t index, const float* channels,
                         int stride, float, int) override {
      const float* p = channels + SimParticleSystemBase::ChPosition * stride;
      if (p[0] > 3.0f) {
        system->killParticle(index);
        return;
      }
      const float lifted[3] = {p[0], p[1], p[2] + 0.5f};
      system->setChannelValue(index, SimParticleSystemBase::ChPosition, lifted, false);
    }
  };
  for (int threads : {1, 8}) {
    StepSync sync;
    FluidCoreGrid& s = sync.create(threads, 6, 4, 4, 0x6);
    auto* drag = new FluidCoreGrid::DragParticles(&s, "Particles of Torch");
    ASSERT_TRUE(s.particleSystems.append(drag));
    drag->setCount(50);
    for (int i = 0; i < 50; ++i)
      drag->particles[i] =
          FluidCoreGrid::GridPartStorage{{float(i % 6) + 0.5f, 1.5f, 1.5f}, 0.0f, uint64_t(i)};
    Culler mine("particles of torch");
    Culler other("particles of lamp");
    ASSERT_TRUE(s.operators.append(&mine));
    ASSERT_TRUE(s.operators.append(&other));
    ASSERT_TRUE(
        sync.runBody([](FluidCoreGrid& g, int t) { g.runTunerPass(t, FluidCoreOperator::kForcePass); }));
    int dead = 0;
    for (int i = 0; i < 50; ++i) {
      const FluidCoreGrid::GridPartStorage& r = drag->particles[i];
      const bool dies = i % 6 >= 3;
      dead += r.birthTime == FluidCoreGrid::GridPartStorage::kDead ? 1 : 0;
      EXPECT_EQ(r.birthTime, dies ? FluidCoreGrid::GridPartStorage::kDead : 0.0f) << threads << " " << i;
      EXPECT_EQ(r.pos[2], dies ? 1.5f : 2.0f) << threads << " " << i;
      EXPECT_EQ(r.pos[0], float(i % 6) + 0.5f) << threads << " " << i;
    }
    EXPECT_EQ(dead, 24) << threads;
    s.operators.setSize(0);
  }
}

// The whole-grid call of the operators' pass (thread -1, no synchroniser) does thread 0's part as well: the
// sub-operators' flags of the step before are cleared.
TEST(GridStep, WholeGridOperatorPassClearsTheSubOperatorFlags) {
  class Parent : public FluidCoreOperator {
   public:
    KYXUtils::KyxArray<FluidCoreOperator*> getSubOperators() override {
      KYXUtils::KyxArray<FluidCoreOperator*> list;
      list.append(child);
      return list;
    }
    FluidCoreOperator* child = nullptr;
  };
  FluidCoreGrid s(nullptr);
  s.threadCount = 4;
  ASSERT_TRUE(s.initCore(6, 5, 4, 0x4));
  Parent parent;
  FluidCoreOperator child;
  parent.child = &child;
  child.active = true;
  ASSERT_TRUE(s.operators.append(&parent));
  s.runTunerPass(-1, FluidCoreOperator::kStartPass);
  EXPECT_FALSE(child.active);
  s.operators.setSize(0);
}

TEST(GridVorticity, AFlatGridKeepsNoVelocityAcrossIt) {
  for (bool speedGradient : {false, true}) {
    StepSync sync;
    FluidCoreGrid& s = sync.create(3, 7, 6, 1, 0x6, [&](FluidCoreGrid& g) {
      setStageParams(g, speedGradient);
      // Weak enough for the speed-gradient push to stay within its speed limits.
      g.params.surfaceVorticitySmoke = 0.002f;
    });
    s.dt = 0.03f;
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 7; ++x) {
        BaseVoxel& v = s.voxelGrid.voxels.data[s.getVoxelIndex(x, y, 0)];
        // A vortex around the middle, with some speed across the sheet.
        v.vx = -(float(y) - 2.5f);
        v.vy = float(x) - 3.0f;
        v.vz = 0.7f;
        s.channels[2].data[s.getVoxelIndex(x, y, 0)] = x > 3 ? 1.0f : 0.1f;
      }
    }
    const std::vector<BaseVoxel> before(s.voxelGrid.voxels.data, s.voxelGrid.voxels.data + 42);
    ASSERT_TRUE(sync.runBody([](FluidCoreGrid& g, int t) { g.confineVorticity(t); }));
    bool pushed = false;
    for (int64_t i = 0; i < 42; ++i) {
      const BaseVoxel& v = s.voxelGrid.voxels.data[i];
      EXPECT_EQ(v.vz, 0.0f) << i;
      if (v.vx != before[size_t(i)].vx || v.vy != before[size_t(i)].vy) pushed = true;
    }
    EXPECT_TRUE(pushed) << speedGradient;
    // On every thread the opening barrier, the ones between the passes (none for the classic push, whose
    // slices are pushed once their neighbours' first passes are counted in), the one after the push and the
    // one after removing the flat component.
    for (int t = 0; t < 3; ++t) EXPECT_EQ(sync.barriers[t].load(), speedGradient ? 6 : 3) << t;
  }
}

// The counts of the classic push come from memory that may hold anything: an array that shrank and grew
// again, or the counts a stopped call left behind. Every call starts with each slice's count at zero, so that
// no push runs before the first pass of the slices beside it.
TEST(GridVorticity, ACallStartsWithEveryCountAtZero) {
  GridTest::Harness h(1);
  FluidCoreGrid& s = *h.solver;
  const int32_t stale = 2;
  ASSERT_TRUE(s.vorticityCounts.setSize(40 * FluidCoreGrid::kVorticityCountStride, &stale));
  s.vorticityCounts.setSize(0);
  s.resetVorticityCounts(40);
  ASSERT_EQ(s.vorticityCounts.count, 40 * FluidCoreGrid::kVorticityCountStride);
  for (int z = 0; z < 40; ++z) EXPECT_EQ(s.vorticityCounts[z * FluidCoreGrid::kVorticityCountStride], 0) << z;
  for (int z = 0; z < 40; ++z) s.vorticityCounts[z * FluidCoreGrid::kVorticityCountStride] = 3;
  s.resetVorticityCounts(40);
  for (int z = 0; z < 40; ++z) EXPECT_EQ(s.vorticityCounts[z * FluidCoreGrid::kVorticityCountStride], 0) << z;
  s.resetVorticityCounts(0);
  EXPECT_EQ(s.vorticityCounts.count, 0);
}

TEST(GridVorticity, StrengthBelowTheThresholdDoesNothing) {
  struct Case {
    float strength;
    bool runs;
  };
  for (const Case& c : {Case{0.5e-6f, false}, Case{1e-6f, true}}) {
    GridTest::Harness h(1);
    FluidCoreGrid& s = *h.solver;
    ASSERT_TRUE(s.initCore(5, 5, 5, 0x6));
    s.params.vorticity = c.strength;
    for (int64_t i = 0; i < 125; ++i) s.voxelGrid.voxels.data[i].vx = float(i % 5) * float((i / 25) % 5);
    s.voxelGrid.destinations.data[62].t = -1.0f;
    s.confineVorticity(-1);
    EXPECT_EQ(s.voxelGrid.destinations.data[62].t != -1.0f, c.runs) << c.strength;
  }
}

TEST(GridVorticity, ACellClosedOnAllSidesHasNoVorticity) {
  GridTest::Harness h(1);
  FluidCoreGrid& s = *h.solver;
  ASSERT_TRUE(s.initCore(5, 5, 5, 0x6));
  s.params.vorticity = 1.0f;
  s.dt = 0.05f;
  for (int64_t i = 0; i < 125; ++i) s.voxelGrid.voxels.data[i].vx = float((i / 5) % 5) * 2.0f;
  for (const Vec3i& c :
       {Vec3i{1, 2, 2}, Vec3i{3, 2, 2}, Vec3i{2, 1, 2}, Vec3i{2, 3, 2}, Vec3i{2, 2, 1}, Vec3i{2, 2, 3}}) {
    s.setCellSolid(c, true, false);
  }
  const int64_t centre = s.getVoxelIndex(2, 2, 2);
  const BaseVoxel before = s.voxelGrid.voxels.data[centre];
  s.confineVorticity(-1);
  const VT& record = s.voxelGrid.destinations.data[centre];
  EXPECT_EQ(record.vx, 0.0f);
  EXPECT_EQ(record.vz, 0.0f);
  EXPECT_EQ(record.t, 0.0f);
  EXPECT_EQ(s.voxelGrid.voxels.data[centre].vx, before.vx);
  EXPECT_EQ(s.voxelGrid.voxels.data[centre].vy, before.vy);
}

TEST(GridStep, StepEndScansMotionAndCatchesNonFiniteVelocities) {
  struct Case {
    float vx;
    bool active;
    bool nan;
  };
  const Case cases[] = {{0.0f, false, false},
                        {5e-9f, false, false},
                        {1e-7f, true, false},
                        {std::nanf(""), false, true},
                        {INFINITY, false, true}};
  for (const Case& c : cases) {
    GridTest::Harness h(1, true);
    FluidCoreGrid& s = *h.solver;
    ASSERT_TRUE(s.initCore(3, 3, 3, 0x6));
    s.params.frameDuration = -1.0f;
    s.params.stepsPerFrame = 4;
    s.voxelGrid.voxels.data[0].vx = c.vx;
    s.endStep(0);
    EXPECT_EQ(s.params.frameDuration, 0.0f);
    EXPECT_EQ(s.dt, 1e-9f);
    EXPECT_EQ((s.flags & FluidCoreGrid::kMotionActive) != 0, c.active) << c.vx;
    EXPECT_EQ((s.flags & FluidCoreBase::kNaNFound) != 0, c.nan) << c.vx;
  }
}

}  // namespace
