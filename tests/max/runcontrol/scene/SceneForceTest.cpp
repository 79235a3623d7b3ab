// Host space warps and the plug-in's forces as operators of the step.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "SceneTestSupport.h"
#include "kyxutils/KyxAlloc.h"
#include "max/runcontrol/scene/SceneToOperatorConverter3dsMax.h"
#include "max/runcontrol/scene/SimComponentScene.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/SceneMath.h"

namespace {

using LmUtils::Vector;

// The force is the position, plus the velocity, so that every cell's force tells where it was sampled.
class PositionField : public ForceField {
 public:
  Point3 Force(TimeValue, const Point3& pos, const Point3& vel, int) override { return pos + vel; }
};

class TestWarp : public WSMObject {
 public:
  explicit TestWarp(Class_ID id = Class_ID(0x7e57, 3)) : id(id) {}
  Class_ID ClassID() override { return id; }
  ForceField* GetForceField(INode* node) override {
    asked.push_back(node);
    return withField ? new PositionField : nullptr;
  }
  Class_ID id;
  bool withField = true;
  std::vector<INode*> asked;
};

// A plug-in force: answers the operator interface with its own operator.
class PluginForce : public HelperObject {
 public:
  void* GetInterface(ULONG id) override { return id == KestrixIds::kOperator ? &op : nullptr; }
  FluidCoreOperator op;
};

// A solver whose cells all move at (4800, 0, 0) cells per second and that records the forces it is given.
class RecordingSolver : public CoreTest::BodyTestSolver {
 public:
  RecordingSolver() : BodyTestSolver({3, 2, 2}, 1) {}
  void getVoxelChannel(int64_t, int channel, void* out) override {
    if (channel != 100) return;
    auto* v = static_cast<float*>(out);
    v[0] = 4800.0f, v[1] = 0.0f, v[2] = 0.0f;
  }
  void applyVoxelForce(int64_t index, const Vector& value, int mode, uint32_t mask) override {
    forces.push_back({index, value, mode, mask});
  }
  struct Applied {
    int64_t index;
    Vector value;
    int mode;
    uint32_t mask;
  };
  std::vector<Applied> forces;
};

// Cells of 0.5 with the grid's origin at world x = -0.5: grid = 2 world + (1, 0, 0).
LmUtils::Transform halfCells() {
  LmUtils::Transform t = identityTransform();
  for (int i = 0; i < 3; ++i) (&t.matrix.col[i].x)[i] = 2.0f;
  t.offset = {1.0f, 0.0f, 0.0f};
  return t;
}

bool prepare(Operator3dsMaxForce& op, FluidCoreBase* core, const int* size, float dt = 0.1f) {
  const LmUtils::Transform w = halfCells();
  return op.prepareStep(core, 0.0, dt, 0, 2.0f, size, w, w, identityTransform(), nullptr);
}

void expectForceVector(const Vector& v, float x, float y, float z) {
  EXPECT_FLOAT_EQ(v.x, x);
  EXPECT_FLOAT_EQ(v.y, y);
  EXPECT_FLOAT_EQ(v.z, z);
}

// A force multiplier that makes the factor 1.
constexpr float kUnit = 1.0f / 2.304e7f;

TEST(SceneForceTest, TheForceFactorPerSecondSquared) {
  struct Case {
    Class_ID warp;
    float mult;
    float dt;
    float factor;
  };
  const Class_ID perStep = Operator3dsMaxForce::kPerStepWarpClassId, other(0x7e57, 3);
  for (const Case& c : {Case{other, 1.0f, 0.1f, 2.304e7f}, Case{perStep, 1.0f, 0.1f, 2.304e7f / 0.3f},
                        Case{perStep, 1.0f / 480.0f, 0.1f, 1600.0f / 0.1f},
                        Case{perStep, 1.0f, 0.0f, 2.304e7f}, Case{other, 0.5f, 0.0f, 1.152e7f}}) {
    TestWarp warp(c.warp);
    Operator3dsMaxForce op(nullptr, &warp, c.mult, 1.0f);
    EXPECT_FLOAT_EQ(op.forceFactor(c.dt), c.factor) << c.mult << " " << c.dt;
  }
}

TEST(SceneForceTest, VoxelsAndParticlesTakeTheirNearestCell) {
  TestWarp warp;
  Operator3dsMaxForce op(nullptr, &warp, kUnit, 0.0f);
  EXPECT_EQ(op.channelMask, 0x476);
  ASSERT_EQ(op.particleSystemIds.count, 4);
  expectForceVector(op.forceAtGridPoint({1.0f, 1.0f, 1.0f}, 1.0f), 0.0f, 0.0f, 0.0f);
  const int size[3] = {3, 2, 2};
  ASSERT_TRUE(prepare(op, nullptr, size));
  EXPECT_EQ(op.mode, 1);
  ASSERT_EQ(op.forceGrid.count, 12);
  // Cell (1, 1, 0) lies at world (0, 0.5, 0); in grid space that force is (0, 1, 0), halved by the scale.
  expectForceVector(op.forceAtGridPoint({1.2f, 0.7f, 0.4f}, 0.5f), 0.0f, 0.5f, 0.0f);
  // Outside the grid: the nearest border cell (0, 1, 1) at world (-0.5, 0.5, 0.5).
  expectForceVector(op.forceAtGridPoint({-5.0f, 10.0f, 0.6f}, 1.0f), -1.0f, 1.0f, 1.0f);
  // Far outside: cell (2, 0, 1) at world (0.5, 0, 0.5).
  expectForceVector(op.forceAtGridPoint({1e30f, -1e30f, 7.0f}, 1.0f), 1.0f, 0.0f, 1.0f);
}

TEST(SceneForceTest, CellVelocitiesReachTheFieldAndForcesTheSolver) {
  RecordingSolver core;
  TestWarp warp(Operator3dsMaxForce::kModeTwoWarpClassId);
  // Velocity multiplier 2: 4800 cells per second are 2400 world units per second, 1 per tick, times 2.
  Operator3dsMaxForce op(nullptr, &warp, kUnit, 2.0f);
  const int size[3] = {3, 2, 2};
  ASSERT_TRUE(prepare(op, &core, size));
  EXPECT_EQ(op.mode, 2);
  // Cell (0, 0, 0) at world (-0.5, 0, 0) moving (1, 0, 0) per tick: (0.5, 0, 0), in grid space (1, 0, 0).
  op.applyToVoxel(&core, {0.0f, 0.0f, 0.0f}, 5, nullptr, 1.0f, 0);
  ASSERT_EQ(core.forces.size(), 1u);
  EXPECT_EQ(core.forces[0].index, 5);
  expectForceVector(core.forces[0].value, 1.0f, 0.0f, 0.0f);
  EXPECT_EQ(core.forces[0].mode, 2);
  EXPECT_EQ(core.forces[0].mask, 0x476u);
}

// Fails every allocation while installed.
struct FailAllocations {
  static bool hook(size_t) { return true; }
  FailAllocations() { KYXUtils::setAllocFailureHook(&hook); }
  ~FailAllocations() { KYXUtils::setAllocFailureHook(nullptr); }
};

TEST(SceneForceTest, InactiveWithoutAFieldAGridOrMemory) {
  TestWarp warp;
  Operator3dsMaxForce op(nullptr, &warp, kUnit, 0.0f);
  const int size[3] = {3, 2, 2}, empty[3] = {3, 0, 2};
  ASSERT_TRUE(prepare(op, nullptr, size));
  EXPECT_FALSE(prepare(op, nullptr, empty));
  EXPECT_EQ(op.forceGrid.count, 0);
  expectForceVector(op.forceAtGridPoint({0.0f, 0.0f, 0.0f}, 1.0f), 0.0f, 0.0f, 0.0f);

  ASSERT_TRUE(prepare(op, nullptr, size));
  {
    // A grid that cannot be made: the operator sits the step out instead of answering from the last one.
    const int larger[3] = {30, 2, 2};
    FailAllocations failing;
    EXPECT_FALSE(prepare(op, nullptr, larger));
  }
  EXPECT_EQ(op.forceGrid.count, 0);
  expectForceVector(op.forceAtGridPoint({1.0f, 1.0f, 1.0f}, 1.0f), 0.0f, 0.0f, 0.0f);

  warp.withField = false;
  EXPECT_FALSE(prepare(op, nullptr, size));
}

class SceneForceConversionTest : public ::testing::Test {
 protected:
  void TearDown() override { HostTest::resetScene(); }
  void step(INode* node) {
    sim.core.operators.setSize(0);
    processSceneNode(sim, node, sim.time);
  }
  SceneTest::TestSimulation sim;
};

TEST_F(SceneForceConversionTest, ASpaceWarpKeepsOneWrapperForTheRun) {
  auto* warp = new TestWarp;
  INode* node = GetCOREInterface()->CreateObjectNode(warp, u"Wind");
  sim.block()->SetValue(SceneTest::kSpaceWarpMult, 0, 0.25f);
  step(node);
  ASSERT_EQ(sim.getForceOperators().count, 1);
  Operator3dsMaxForce* wrapper = sim.getForceOperators()[0];
  ASSERT_EQ(sim.core.operators.count, 1);
  EXPECT_EQ(sim.core.operators[0], wrapper);
  EXPECT_TRUE(wrapper->active);
  EXPECT_EQ(wrapper->node, node);
  EXPECT_FLOAT_EQ(wrapper->forceMult, 0.25f);
  EXPECT_EQ(wrapper->forceGrid.count, 48 * 48 * 96);

  // A later step: the same wrapper, its multiplier from when it was made.
  sim.block()->SetValue(SceneTest::kSpaceWarpMult, 0, 4.0f);
  sim.time = 160;
  step(node);
  ASSERT_EQ(sim.getForceOperators().count, 1);
  EXPECT_EQ(sim.core.operators[0], wrapper);
  EXPECT_FLOAT_EQ(wrapper->forceMult, 0.25f);

  // No force field for the node: inactive for the step, still handed over.
  warp->withField = false;
  step(node);
  EXPECT_FALSE(wrapper->active);
  EXPECT_EQ(sim.core.operators.count, 1);
  EXPECT_EQ(warp->asked.back(), node);
}

TEST_F(SceneForceConversionTest, PluginForcesBringTheirOwnOperatorAndOthersNone) {
  auto* force = new PluginForce;
  INode* forceNode = GetCOREInterface()->CreateObjectNode(force, u"Force");
  step(forceNode);
  ASSERT_EQ(sim.core.operators.count, 1);
  EXPECT_EQ(sim.core.operators[0], &force->op);
  EXPECT_TRUE(force->op.active);
  EXPECT_EQ(sim.getForceOperators().count, 0);

  class Plain : public HelperObject {};
  INode* plain = GetCOREInterface()->CreateObjectNode(new Plain, u"Nothing");
  step(plain);
  EXPECT_EQ(sim.core.operators.count, 0);
}

}  // namespace

namespace {

TEST(SceneForceListTest, TheComponentsWrappersOutliveEachStepsView) {
  // The view only keys its list by the component; no component is needed to hold one.
  alignas(8) static char component[8];
  auto* key = reinterpret_cast<SimComponentMax*>(component);
  TestWarp warp;
  {
    SimComponentScene first(key, nullptr);
    first.getForceOperators().append(new Operator3dsMaxForce(nullptr, &warp, 1.0f, 1.0f));
  }
  SimComponentScene next(key, nullptr);
  EXPECT_EQ(next.getForceOperators().count, 1);
  SimComponentScene::releaseForceOperators(key);
  EXPECT_EQ(next.getForceOperators().count, 0);
  SimComponentScene::releaseForceOperators(key);

  // The view that lasts the run: one per component, gone with its release.
  SimComponentScene& view = SimComponentScene::viewOf(key, nullptr);
  EXPECT_EQ(&SimComponentScene::viewOf(key, nullptr), &view);
  EXPECT_EQ(view.getIdentity(), next.getIdentity());
  SimComponentScene::releaseView(key);
}

// A simulation that a new view stands for at every step.
class StepView : public SceneTest::TestSimulation {
 public:
  explicit StepView(const void* identity) : identity(identity) {}
  const void* getIdentity() override { return identity; }
  const void* identity;
};

TEST(SceneForceListTest, BodiesAnswerToTheViewOfTheirStep) {
  static char component;
  INode* box = SceneTest::newBox();
  {
    StepView first(&component);
    processSceneNode(first, box, 0);
    ASSERT_NE(findSceneBody(first, box, -1), nullptr);
  }
  StepView second(&component);
  SceneRigidBody3dsMax* body = findSceneBody(second, box, -1);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->getSimulation(), &second);
  StepView other(&second);
  EXPECT_EQ(findSceneBody(other, box, -1), nullptr);
  HostTest::resetScene();
}

}  // namespace
