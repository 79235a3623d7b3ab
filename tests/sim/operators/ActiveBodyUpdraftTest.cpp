// End to end with the grid solver: a light box in the smoke solver's air, lifted by a strong updraft that a
// plain force drives, and falling in still air. The grid solver gives no forces to active bodies (only the
// liquid solver accumulates them), so this test plays the liquid solver's part on the main thread before
// every step: it takes the air's velocity at the box from the running grid, applies the drag of the relative
// air speed and the box's weight through the physics-engine solver, and steps it with the grid's dt.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ActiveBodyTestSupport.h"
#include "OperatorTestSupport.h"
#include "sim/core/solver/SimEventDispatch.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/operators/ActiveBodySolverImplBullet.h"
#include "sim/operators/PlainForce.h"

namespace {

using LmUtils::Vector;

constexpr int kThreads = 2;
constexpr int kFrames = 8;
const Vec3i kSize = {12, 12, 24};
// Metres per cell; the scene unit of the active bodies is one cell.
constexpr float kCell = 0.25f;
constexpr double kBoxMass = 0.01;
// Newtons per metre per second of air speed past the box.
constexpr double kDrag = 0.05;

class RunSync : public SimThreadSynchronizer {
 public:
  ~RunSync() override { releaseSolver(); }
  void simulate(int threadIndex) override { solver->simThread(threadIndex); }
};

class UpdraftRunControl : public SimEventHandler {
 public:
  UpdraftRunControl() : box(0.5f, kBoxMass, ActiveBodyTest::translation(6.0f, 6.0f, 8.0f)) {
    const Vector axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    bodies.init(ActiveBodySolver::Params(), axes, kCell);
  }
  ~UpdraftRunControl() override { bodies.release(); }

  void handleSimEvent(SimThreadSynchronizer& sync, int eventType) override {
    auto& core = *static_cast<FluidCoreGrid*>(sync.solver);
    if (eventType == SimThreadSynchronizer::etPreNewStep) {
      moveBox(core);
    } else if (eventType == SimThreadSynchronizer::etNewStep) {
      // The scene's operators are handed to the solver again at every new step.
      for (FluidCoreOperator* op : sceneOperators) core.operators.append(op);
      const LmUtils::Transform id = OperatorTest::identity();
      const int size[3] = {kSize.x, kSize.y, kSize.z};
      for (FluidCoreOperator* op : core.operators) {
        op->lock.enter();
        op->active = op->prepareStep(&core, 0.0, core.dt, core.stats.stepCount, 1.0f, size, id, id, node, nullptr);
        op->lock.leave();
      }
    } else if (eventType == SimThreadSynchronizer::etNewFrame && ++frames == kFrames) {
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

  // The air's velocity (metres per second) in the cell of the box's centre.
  void airAt(FluidCoreGrid& core, const Vector& p, double out[3]) {
    auto clampCell = [](float v, int n) { return std::max(0, std::min(n - 1, int(std::floor(v)))); };
    const int64_t i = core.getVoxelIndex(clampCell(p.x, kSize.x), clampCell(p.y, kSize.y), clampCell(p.z, kSize.z));
    const BaseVoxel& v = core.voxelGrid.voxels.data[i];
    out[0] = v.vx * kCell;
    out[1] = v.vy * kCell;
    out[2] = v.vz * kCell;
  }

  void moveBox(FluidCoreGrid& core) {
    if (!(core.dt > 0.0f)) return;
    bodies.updateBody(&box.core, box.scene.getGeometryInterface());
    double air[3];
    airAt(core, box.scene.solverTransform.offset, air);
    float force[3];
    for (int k = 0; k < 3; ++k) force[k] = float(kDrag * (air[k] - box.core.linearVelocity[k]));
    force[2] -= float(kBoxMass * 9.81);
    const float torque[3] = {0.0f, 0.0f, 0.0f};
    bodies.applyForce(&box.core, force, torque);
    bodies.step(core.dt, 1.0f);
    box.scene.place(box.scene.solverTransform);
    heights.push_back(box.scene.solverTransform.offset.z);
    maxAir = std::max(maxAir, air[2]);
  }

  LmUtils::Transform node = [] {
    LmUtils::Transform t = OperatorTest::identity();
    t.offset = {0.0f, 0.0f, -1.0f};
    return t;
  }();
  ActiveBodyTest::BoxBody box;
  ActiveBodySolverImplBullet bodies;
  std::vector<FluidCoreOperator*> sceneOperators;
  std::vector<float> heights;
  double maxAir = 0.0;
  int frames = 0;
  bool done = false;
};

void runBox(FluidCoreOperator* updraft, UpdraftRunControl& control) {
  RunSync sync;
  auto* core = new FluidCoreGrid(&sync);
  sync.attachSolver(core, kThreads);
  core->threadCount = kThreads;
  core->params.cellSize = kCell;
  core->params.stepsPerFrame = 2;
  ASSERT_TRUE(core->initCore(kSize.x, kSize.y, kSize.z, 0x4));
  core->stats.simTime = 0.0;
  core->stats.frameEndTime = core->params.frameDuration;
  if (updraft) control.sceneOperators.push_back(updraft);
  control.box.scene.solverTransform = control.box.scene.currentTransform;
  ASSERT_TRUE(sync.startSimulator());
  ASSERT_TRUE(CoreTest::pollMainThread(sync, control, [&] { return control.done; }));
  EXPECT_EQ(control.frames, kFrames);
  EXPECT_FALSE(core->flags & FluidCoreBase::kNaNFound);
}

TEST(ActiveBodyUpdraft, LightBoxRisesInAStrongUpdraftAndFallsInStillAir) {
  UpdraftRunControl still;
  runBox(nullptr, still);
  if (HasFatalFailure()) return;
  PlainForce wind;
  wind.strength = 400.0f;
  UpdraftRunControl lifted;
  runBox(&wind, lifted);
  if (HasFatalFailure()) return;
  ASSERT_GT(still.heights.size(), 8u);
  ASSERT_GT(lifted.heights.size(), 8u);
  // The box starts at 8 cells; the updraft blows faster than the box's fall in still air
  // (kBoxMass * g / kDrag, about 2 m/s).
  EXPECT_GT(lifted.maxAir, 2.0);
  EXPECT_LT(still.heights.back(), 7.5f);
  EXPECT_GT(lifted.heights.back(), 10.0f);
  EXPECT_GT(lifted.heights.back(), lifted.heights[lifted.heights.size() / 2]);
}

}  // namespace
