// The rigid-body update's choices: a re-simulation keeps an unchanged liquid source, the per-update resets
// and a volume source's liquid target, the scene body's drag factor, and liquid and foam pushed together out
// of a moving body.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "../core/AnalyticBodies.h"
#include "FlipTestSupport.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/flip/FlipCoupledBody.h"
#include "sim/flip/FluidCoreFLIP.h"

using FlipTest::addAt;

namespace {

// A box that tells whether its liquid source changed.
class SourceBox : public CoreTest::BoxBody {
 public:
  using CoreTest::BoxBody::BoxBody;
  bool liquidSourceChanged() override {
    ++asked;
    return changed;
  }
  bool changed = true;
  int asked = 0;
};

LmUtils::Transform updateTranslation(float x, float y, float z) {
  LmUtils::Transform t = identityTransform();
  t.offset = {x, y, z};
  return t;
}

class FlipCouplingUpdate : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    solver.threadCount = GetParam();
    solver.createJobs(nullptr, GetParam(), nullptr, nullptr);
    solver.initCore(24, 24, 24, 0);
    solver.dt = 0.1f;
    solver.params.cellSize = 0.1f;
    solver.params.gravity = {0.0f, 0.0f, -9.8f};
  }
  FlipCoupledBody* add(CoreTest::BoxBody& scene) {
    const LmUtils::Transform id = identityTransform();
    solver.addRigidBody(&scene, &id, &id);
    KYXUtils::KyxString messages;
    solver.updateRigidBodies(&messages);
    EXPECT_EQ(messages.length(), 0);
    return static_cast<FlipCoupledBody*>(solver.findCoreRigidBody(&scene));
  }
  int update(FlipCoupledBody* body, CoreTest::BoxBody& scene, int32_t kind) {
    scene.interactionWord = kind;
    KYXUtils::KyxString message;
    return body->voxelize(&scene, message);
  }
  bool solid(int x, int y, int z) {
    const int64_t v = x + (y + int64_t(z) * solver.voxelCounts[1]) * solver.voxelCounts[0];
    return (solver.flipGrid.voxels.data[v].flags & FluidCoreFLIP::kSolidCountMask) != 0;
  }
  SourceBox& source(const LmUtils::Box& b) { return sources.emplace_back(b); }

  // Scene bodies outlive the solver, which lets go of them as it ends.
  std::deque<SourceBox> sources;
  FluidCoreFLIP solver{nullptr};
};

TEST(FlipSceneBodyQueries, ABodyThatCannotTellCallsItsLiquidSourceChangedAndDragsFully) {
  CoreTest::BoxBody plain({{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}});
  EXPECT_TRUE(plain.liquidSourceChanged());
  EXPECT_EQ(plain.dragFactor, 1.0f);
}

TEST_P(FlipCouplingUpdate, AReSimulationKeepsTheVoxelsOfAnUnchangedLiquidSource) {
  // Cells 6.5 .. 17.5: voxels 5 and 6 are solid inside; moved by 4 cells, voxel 8 is.
  SourceBox& scene = source({{6.5f, 6.5f, 6.5f}, {17.5f, 17.5f, 17.5f}});
  scene.flags = FlipCoupledBody::kSolid;
  FlipCoupledBody* body = add(scene);
  ASSERT_NE(body, nullptr);
  ASSERT_TRUE(solid(5, 5, 5));
  EXPECT_EQ(scene.asked, 0);
  scene.box = {{10.5f, 6.5f, 6.5f}, {21.5f, 17.5f, 17.5f}};

  // Not re-simulating, a liquid source is voxelised without asking; so is any other kind when re-simulating.
  scene.changed = false;
  EXPECT_EQ(update(body, scene, 8), 1);
  EXPECT_EQ(scene.asked, 0);
  EXPECT_TRUE(solid(8, 6, 6));
  EXPECT_FALSE(solid(5, 5, 5));
  solver.flags |= FluidCoreBase::kGridResimulation;
  scene.box = {{6.5f, 6.5f, 6.5f}, {17.5f, 17.5f, 17.5f}};
  EXPECT_EQ(update(body, scene, 1), 1);
  EXPECT_EQ(scene.asked, 0);
  EXPECT_TRUE(solid(5, 5, 5));

  // Re-simulating, an unchanged liquid source keeps its voxels where they are and reports done.
  scene.box = {{10.5f, 6.5f, 6.5f}, {21.5f, 17.5f, 17.5f}};
  scene.flags |= FlipCoupledBody::kLeavesWetMap;
  EXPECT_EQ(update(body, scene, 8), 1);
  EXPECT_EQ(scene.asked, 1);
  EXPECT_TRUE(solid(5, 5, 5));
  EXPECT_FALSE(solid(8, 6, 6));
  // Nothing else of the update ran: the wet-map mark was not taken over.
  EXPECT_EQ(body->flags & FlipCoupledBody::kLeftWetMap, 0);
  // A liquid source with a pending refresh (bit 0x1) is still a liquid source.
  EXPECT_EQ(update(body, scene, 9), 1);
  EXPECT_EQ(scene.asked, 2);
  EXPECT_TRUE(solid(5, 5, 5));

  // Changed, it moves.
  scene.changed = true;
  EXPECT_EQ(update(body, scene, 8), 1);
  EXPECT_EQ(scene.asked, 3);
  EXPECT_TRUE(solid(8, 6, 6));
  EXPECT_FALSE(solid(5, 5, 5));
  EXPECT_NE(body->flags & FlipCoupledBody::kLeftWetMap, 0);
}

TEST_P(FlipCouplingUpdate, EveryUpdateResetsThePairsAndAVolumeSourceTargetsTheLiquidItActsOn) {
  struct Case {
    uint32_t flags;
    std::vector<int32_t> kinds;
    int32_t target;
    float weight;
    bool perPoint;
  };
  const uint32_t volume = FlipCoupledBody::kVolumeSource;
  const Case cases[] = {
      // A volume source that does not emit, acting on the liquid (the default list), on foam and liquid, on
      // foam alone.
      {volume, {SceneRigidBody::kLiquidKind}, 2, 1.0f, false},
      {volume, {0x10000, SceneRigidBody::kLiquidKind}, 2, 1.0f, false},
      {volume, {0x10000}, 0, 1.0f, false},
      // An emitting volume source and a plain solid keep their per-point parameters and no target.
      {volume | FlipCoupledBody::kEmits, {SceneRigidBody::kLiquidKind}, 0, 0.0f, true},
      {FlipCoupledBody::kSolid, {SceneRigidBody::kLiquidKind}, 0, 0.0f, true},
  };
  for (const Case& c : cases) {
    SourceBox& scene = source({{6.5f, 6.5f, 6.5f}, {11.5f, 11.5f, 11.5f}});
    scene.flags = c.flags;
    FlipCoupledBody* body = add(scene);
    ASSERT_NE(body, nullptr);
    for (int i = 0; i < 3; ++i) body->scaleOffsets[i] = {2.0 + i, -1.0 - i};
    scene.particleKinds.setSize(0);
    for (int32_t k : c.kinds) scene.particleKinds.append(k);
    body->liquidTarget = 0;
    body->targetWeight = 0.0f;
    EXPECT_EQ(update(body, scene, 4), 1);
    for (const FlipCoupledBody::ScaleOffset& pair : body->scaleOffsets) {
      EXPECT_EQ(pair.scale, 1.0);
      EXPECT_EQ(pair.offset, 0.0);
    }
    EXPECT_EQ(body->liquidTarget, c.target) << c.flags;
    EXPECT_EQ(body->targetWeight, c.weight) << c.flags;
    EXPECT_EQ((scene.flags & FlipCoupledBody::kPerPointParams) != 0, c.perPoint) << c.flags;
  }
}

TEST_P(FlipCouplingUpdate, TheLiquidsDragScalesWithTheBodysDragFactor) {
  // A solid box in a stream along y that grazes its -x face.
  SourceBox& scene = source({{6.5f, 6.5f, 6.5f}, {17.5f, 17.5f, 17.5f}});
  scene.flags = FlipCoupledBody::kSolid | FlipCoupledBody::kActive;
  FlipCoupledBody* body = add(scene);
  ASSERT_NE(body, nullptr);
  for (float y = 8.0f; y < 16.5f; y += 1.0f)
    for (float z = 8.0f; z < 16.5f; z += 1.0f) addAt(solver.liquid, 6.0f, y, z, 0.0f, 2.0f, 0.0f);
  const int64_t n = solver.liquid.getCount();
  // Gravity off: drag alone.
  solver.flags &= ~FluidCoreBase::kGravity;
  auto drag = [&](float factor, double force[3], std::vector<float>& velocities) {
    for (int64_t i = 0; i < n; ++i) {
      float* v = solver.liquid.getVelocity(i);
      v[0] = 0.0f;
      v[1] = 2.0f;
      v[2] = 0.0f;
    }
    for (int a = 0; a < 3; ++a) body->force[a] = body->torque[a] = 0.0;
    scene.dragFactor = factor;
    solver.bindCellTable(&solver.liquid);
    body->computeLiquidForces();
    for (int a = 0; a < 3; ++a) force[a] = body->force[a];
    velocities.clear();
    for (int64_t i = 0; i < n; ++i) velocities.push_back(solver.liquid.getVelocity(i)[1]);
  };
  double full[3], quarter[3];
  std::vector<float> fullV, quarterV;
  drag(1.0f, full, fullV);
  drag(0.25f, quarter, quarterV);
  // The stream drags the body along y; a quarter of the factor, a quarter of the force and of the reaction
  // (up to the reactions of earlier surface voxels on the particles that later ones gather, which are
  // slight).
  ASSERT_GT(full[1], 0.0);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(quarter[a], 0.25 * full[a], 1e-3 * full[1]) << a;
  int slowed = 0;
  for (int64_t i = 0; i < n; ++i) {
    slowed += fullV[i] < 2.0f;
    EXPECT_NEAR(2.0f - quarterV[i], 0.25f * (2.0f - fullV[i]), 1e-5f) << i;
  }
  EXPECT_GT(slowed, 0);
  // No drag factor, no drag.
  double none[3];
  std::vector<float> noneV;
  drag(0.0f, none, noneV);
  for (double f : none) EXPECT_EQ(f, 0.0);
}

TEST_P(FlipCouplingUpdate, AMovingBodyPushesLiquidAndFoamTogetherOnceFoamExists) {
  // Two boxes at rest; then the first moves by 2 cells along x (from 6.5 .. 9.5 to 8.5 .. 11.5).
  SourceBox& scene = source({{8.5f, 8.5f, 8.5f}, {11.5f, 11.5f, 11.5f}});
  scene.flags = FlipCoupledBody::kSolid;
  SourceBox& other = source({{16.5f, 16.5f, 16.5f}, {19.5f, 19.5f, 19.5f}});
  other.flags = FlipCoupledBody::kSolid;
  const LmUtils::Transform id = identityTransform();
  solver.addRigidBody(&scene, &id, &id);
  FlipCoupledBody* second = add(other);
  auto* body = static_cast<FlipCoupledBody*>(solver.findCoreRigidBody(&scene));
  ASSERT_NE(body, nullptr);
  ASSERT_NE(second, nullptr);
  scene.setTransforms(identityTransform(), updateTranslation(-2.0f, 0.0f, 0.0f));

  // Without foam the liquid is pushed on its own lists, and the union stays empty.
  addAt(solver.liquid, 11.2f, 10.0f, 10.0f, -5.0f, 1.0f, 0.0f);
  EXPECT_EQ(update(body, scene, 1), 1);
  EXPECT_GE(solver.liquid.getPosition(0)[0], 11.5f);
  EXPECT_EQ(solver.unionSystem.memberCount, 0);
  EXPECT_EQ(solver.boundSystem.load(), &solver.liquid);

  // With foam: the liquid and then the foam join the union, whose lists push both.
  const float back[3] = {11.2f, 10.0f, 10.0f};
  std::copy(back, back + 3, solver.liquid.slots[SimParticleSystemBase::ChPosition].data);
  addAt(solver.liquid, 9.0f, 10.0f, 10.0f);
  ASSERT_GE(addAt(solver.foam, 11.0f, 9.0f, 9.0f, 0.0f, 3.0f, 0.0f), 0);
  ASSERT_GE(addAt(solver.foam, 20.0f, 10.0f, 10.0f, -1.0f, 0.0f, 0.0f), 0);
  EXPECT_EQ(update(body, scene, 1), 1);
  ASSERT_EQ(solver.unionSystem.memberCount, 2);
  EXPECT_EQ(solver.unionSystem.members[0], &solver.liquid);
  EXPECT_EQ(solver.unionSystem.members[1], &solver.foam);
  EXPECT_EQ(solver.unionSystem.getCount(), 4);
  EXPECT_EQ(solver.boundSystem.load(), &solver.unionSystem);
  for (SystemFLIPBase* system :
       {static_cast<SystemFLIPBase*>(&solver.liquid), static_cast<SystemFLIPBase*>(&solver.foam)}) {
    for (int64_t i = 0; i < system->getCount(); ++i) {
      const float* p = system->getPosition(i);
      const bool dead = (FlipTest::flagsOf(*system, i) & 0x4u) != 0;
      EXPECT_TRUE(dead || !scene.isInside({p[0], p[1], p[2]}, 0)) << system->getName() << i;
    }
  }
  EXPECT_GE(solver.foam.getPosition(0)[0], 11.5f);
  EXPECT_FLOAT_EQ(solver.foam.getVelocity(0)[1], 3.0f);
  // Outside the swept region the foam stays.
  EXPECT_FLOAT_EQ(solver.foam.getPosition(1)[0], 20.0f);
  // The lists follow the pushed particles: the foam particle (union index 2) lies in the voxel it was pushed
  // to.
  const float* f0 = solver.foam.getPosition(0);
  const int64_t v =
      int64_t(f0[0] * 0.5f) +
      (int64_t(f0[1] * 0.5f) + int64_t(f0[2] * 0.5f) * solver.voxelCounts[1]) * solver.voxelCounts[0];
  bool listed = false;
  for (int64_t k = solver.flipGrid.halfCells.data[v].first; k >= 0; k = solver.flipGrid.particleLinks.data[k])
    listed = listed || k == 2;
  EXPECT_TRUE(listed);

  // A second body of the same step uses the union as it is.
  other.setTransforms(identityTransform(), updateTranslation(-2.0f, 0.0f, 0.0f));
  EXPECT_EQ(update(second, other, 1), 1);
  EXPECT_EQ(solver.unionSystem.memberCount, 2);
  EXPECT_EQ(solver.unionSystem.getCount(), 4);
}

INSTANTIATE_TEST_SUITE_P(Jobs, FlipCouplingUpdate, ::testing::Values(1, 4));

}  // namespace
