// The operators inside a running grid solver: a plume of hot smoke on four simulation threads, stirred by a
// turbulence operator and pushed sideways by a plain force, prepared on the main thread before every step as
// the run control does. The plume drifts downwind and swirls more than under the wind alone. A stop while a
// pass holds the operators' locks leaves the locks free: the simulation thread that took them gives them back
// on its way out, and nobody else releases them.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "OperatorTestSupport.h"
#include "platform/win32/Windows.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/solver/SimEventDispatch.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/operators/FluidTurbulence.h"
#include "sim/operators/PlainForce.h"
#include "sim/operators/TunerBase.h"

namespace {

using LmUtils::Vector;

constexpr int kOperatorThreads = 4;
constexpr int kOperatorFrames = 6;
const Vec3i kOperatorSize = {24, 12, 20};

class OperatorRunSync : public SimThreadSynchronizer {
 public:
  ~OperatorRunSync() override { releaseSolver(); }
  void simulate(int threadIndex) override { solver->simThread(threadIndex); }
};

// The run control's part: at every new step the scene's operators are handed to the solver again and each
// is prepared under its lock; after the last frame the solver's velocities and smoke are kept and the run
// stops.
class OperatorRunControl : public SimEventHandler {
 public:
  void handleSimEvent(SimThreadSynchronizer& sync, int eventType) override {
    auto& core = *static_cast<FluidCoreGrid*>(sync.solver);
    if (eventType == SimThreadSynchronizer::etNewStep) {
      for (FluidCoreOperator* op : sceneOperators) core.operators.append(op);
      const LmUtils::Transform id = OperatorTest::identity();
      const int size[3] = {kOperatorSize.x, kOperatorSize.y, kOperatorSize.z};
      for (FluidCoreOperator* op : core.operators) {
        op->lock.enter();
        op->active =
            op->prepareStep(&core, 0.0, core.dt, core.stats.stepCount, 1.0f, size, id, id, node, nullptr);
        op->lock.leave();
      }
    } else if (eventType == SimThreadSynchronizer::etNewFrame && ++frames == kOperatorFrames) {
      const int64_t n = core.getVoxelCount();
      velocity.resize(size_t(n));
      smoke.resize(size_t(n));
      for (int64_t i = 0; i < n; ++i) {
        const BaseVoxel& v = core.voxelGrid.voxels.data[i];
        velocity[size_t(i)] = {v.vx, v.vy, v.vz};
        core.getVoxelChannel(i, GridChannels::ChSmoke, &smoke[size_t(i)]);
      }
      sync.stopSimulator();
      done = true;
      return;
    } else if (eventType > SimThreadSynchronizer::etNewFrame) {
      sync.stopSimulator();
      done = true;
      return;
    }
    sync.returnCtrlToSimThread();
  }

  // The force node: its z axis along +x, standing at the grid's low x face.
  LmUtils::Transform node = [] {
    LmUtils::Transform t = OperatorTest::identity();
    t.matrix.col[2] = {1.0f, 0.0f, 0.0f};
    t.offset = {-1.0f, 0.0f, 0.0f};
    return t;
  }();
  // The operators of the scene, in the solver's list from every new step on.
  std::vector<FluidCoreOperator*> sceneOperators;
  int frames = 0;
  bool done = false;
  std::vector<Vector> velocity;
  std::vector<float> smoke;
};

FluidCoreGrid* makePlumeSolver(OperatorRunSync& sync) {
  auto* core = new FluidCoreGrid(&sync);
  sync.attachSolver(core, kOperatorThreads);
  core->threadCount = kOperatorThreads;
  core->params.cellSize = 0.25f;
  core->params.stepsPerFrame = 2;
  if (!core->initCore(kOperatorSize.x, kOperatorSize.y, kOperatorSize.z, 0x4)) return nullptr;
  core->stats.simTime = 0.0;
  core->stats.frameEndTime = core->params.frameDuration;
  const float hot = 900.0f, dense = 1.0f;
  for (int z = 0; z < kOperatorSize.z; ++z)
    for (int y = 0; y < kOperatorSize.y; ++y)
      for (int x = 0; x < kOperatorSize.x; ++x) {
        const float dx = float(x) - 7.5f, dy = float(y) - 5.5f, dz = float(z) - 5.0f;
        if (dx * dx + dy * dy + dz * dz > 9.0f) continue;
        const int64_t i = core->getVoxelIndex(x, y, z);
        core->setVoxelChannel(i, GridChannels::ChT, &hot);
        core->setVoxelChannel(i, GridChannels::ChSmoke, &dense);
      }
  return core;
}

// Centre of the smoke along x, in cells.
double smokeCentreX(const std::vector<float>& smoke) {
  double sum = 0.0, moment = 0.0;
  for (size_t i = 0; i < smoke.size(); ++i) {
    const double w = std::max(0.0, double(smoke[i]));
    sum += w;
    moment += w * double(int64_t(i) % kOperatorSize.x);
  }
  return sum > 0.0 ? moment / sum : -1.0;
}

// Sum over the inner cells of the magnitude of the velocity's curl (central differences), weighted by the
// smoke there: the swirl of the plume.
double plumeVorticity(const std::vector<Vector>& v, const std::vector<float>& smoke) {
  auto at = [&](int x, int y, int z) -> const Vector& {
    return v[size_t(x + kOperatorSize.x * (y + kOperatorSize.y * z))];
  };
  double total = 0.0;
  for (int z = 1; z < kOperatorSize.z - 1; ++z)
    for (int y = 1; y < kOperatorSize.y - 1; ++y)
      for (int x = 1; x < kOperatorSize.x - 1; ++x) {
        const double wx = (at(x, y + 1, z).z - at(x, y - 1, z).z) - (at(x, y, z + 1).y - at(x, y, z - 1).y);
        const double wy = (at(x, y, z + 1).x - at(x, y, z - 1).x) - (at(x + 1, y, z).z - at(x - 1, y, z).z);
        const double wz = (at(x + 1, y, z).y - at(x - 1, y, z).y) - (at(x, y + 1, z).x - at(x, y - 1, z).x);
        const float w = smoke[size_t(x + kOperatorSize.x * (y + kOperatorSize.y * z))];
        total += 0.5 * std::sqrt(wx * wx + wy * wy + wz * wz) * std::max(w, 0.0f);
      }
  return total;
}

struct PlumeResult {
  double centreX = -1.0;
  double vorticity = 0.0;
};

// Runs the plume under the given operators for kOperatorFrames frames.
void runPlume(const std::vector<FluidCoreOperator*>& operators, PlumeResult* result) {
  OperatorRunSync sync;
  FluidCoreGrid* core = makePlumeSolver(sync);
  ASSERT_NE(core, nullptr);
  OperatorRunControl control;
  control.sceneOperators = operators;
  ASSERT_TRUE(sync.startSimulator());
  ASSERT_TRUE(CoreTest::pollMainThread(sync, control, [&] { return control.done; }));
  EXPECT_EQ(control.frames, kOperatorFrames);
  EXPECT_EQ(sync.activeThreads.load(), 0);
  EXPECT_FALSE(core->flags & FluidCoreBase::kNaNFound);
  ASSERT_EQ(control.smoke.size(), size_t(core->getVoxelCount()));
  result->centreX = smokeCentreX(control.smoke);
  result->vorticity = plumeVorticity(control.velocity, control.smoke);
}

TEST(GridOperatorRun, TurbulentPlumeInASideWindDriftsAndSwirls) {
  PlainForce wind;
  wind.strength = 150.0f;
  FluidTurbulence turbulence;
  turbulence.size = 4.0f;
  turbulence.strength = 400.0f;
  // Stirs where the smoke is.
  turbulence.channelMask = 0x4;
  turbulence.fromGrid.offset = {-12.0f, -6.0f, -10.0f};

  PlumeResult still, windy, stirred;
  runPlume({}, &still);
  if (HasFatalFailure()) return;
  runPlume({&wind}, &windy);
  if (HasFatalFailure()) return;
  runPlume({&wind, &turbulence}, &stirred);
  if (HasFatalFailure()) return;

  // The seed's centre is x = 7.5; the wind carries the smoke downwind.
  EXPECT_NEAR(still.centreX, 7.5, 0.25);
  EXPECT_GT(windy.centreX, still.centreX + 1.0);
  EXPECT_GT(stirred.centreX, still.centreX + 1.0);
  EXPECT_GT(stirred.vorticity, 1.5 * windy.vorticity);
}

// An operator that keeps the voxel pass busy until the simulation is stopped.
class BusyOperator : public FluidCoreOperator {
 public:
  void applyToVoxel(FluidCoreBase* core, const Vector&, int64_t, const float*, float, int) override {
    entered.store(true);
    while (core->stopFlag.load() == 0) Sleep(1);
  }
  std::atomic<bool> entered{false};
};

TEST(GridOperatorRun, StoppingDuringAPassLeavesTheOperatorLocksFree) {
  BusyOperator busy;
  PlainForce other;
  OperatorRunSync sync;
  FluidCoreGrid* core = makePlumeSolver(sync);
  ASSERT_NE(core, nullptr);
  OperatorRunControl control;
  control.sceneOperators = {&busy, &other};
  ASSERT_TRUE(sync.startSimulator());
  ASSERT_TRUE(CoreTest::pollMainThread(sync, control, [&] { return busy.entered.load(); }));
  // Simulation thread 0 holds both locks now; the stop waits for every thread to leave.
  EXPECT_FALSE(busy.lock.tryEnter());
  EXPECT_TRUE(sync.stopSimulator());
  EXPECT_EQ(sync.activeThreads.load(), 0);
  ASSERT_TRUE(busy.lock.tryEnter());
  busy.lock.leave();
  ASSERT_TRUE(other.lock.tryEnter());
  other.lock.leave();
}

}  // namespace

namespace {

// A leaf that reads one grid channel of the cell, and one that gives a fixed number.
class RunChannelLeaf : public ExpressionNumber {
 public:
  explicit RunChannelLeaf(int c) : channel(c) {}
  int getOperandKind() const override { return kLeaf; }
  void getText(KYXUtils::KyxString& text, bool) override { text = "channel"; }
  float evaluate(const ExpressionContext& context) const override { return context.values[channel]; }
  int channel;
};

class RunNumberLeaf : public ExpressionNumber {
 public:
  explicit RunNumberLeaf(float v) : value(v) {}
  int getOperandKind() const override { return kLeaf; }
  void getText(KYXUtils::KyxString& text, bool) override { text = "number"; }
  float evaluate(const ExpressionContext&) const override { return value; }
  float value;
};

// Smoke set to 0 wherever the temperature is above 800, evaluated by every simulation thread at once.
class RunClearingTuner : public TunerVoxelBase {
 public:
  RunClearingTuner() {
    hot.operand1 = &temperature, hot.operand2 = &threshold;
    actionChannel = GridChannels::ChSmoke, changeMode = kSetTo, actionValue = 0.0f, affectByForces = false;
  }
  bool prepareStep(FluidCoreBase*, double, float, int, float, const int*, const LmUtils::Transform&,
                   const LmUtils::Transform&, const LmUtils::Transform&, INode*) override {
    return true;
  }
  const ExpressionItemInterface* getConditionRoot() const override { return &hot; }
  int getStepTime() const override { return 0; }
  int getGridChannelMask() override { return 1 << GridChannels::ChT | TunerVoxelBase::getGridChannelMask(); }

  RunChannelLeaf temperature{GridChannels::ChT};
  RunNumberLeaf threshold{800.0f};
  ExpressionCompare hot;
};

// Every cell of the seed starts at 900: the tuner's first pass clears all the smoke there is.
TEST(GridOperatorRun, ATunerOnFourThreadsClearsTheSmokeOfHotCells) {
  RunClearingTuner tuner;
  PlumeResult cleared;
  runPlume({&tuner}, &cleared);
  if (HasFatalFailure()) return;
  EXPECT_EQ(cleared.centreX, -1.0);
}

}  // namespace
