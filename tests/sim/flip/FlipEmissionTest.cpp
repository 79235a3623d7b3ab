// Emission from sources: surface streams, the ignore flag, volume fills and drains.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "../core/AnalyticBodies.h"
#include "FlipTestSupport.h"
#include "sim/core/CoreRigidBody.h"
#include "sim/flip/FluidCoreFLIP.h"

using FlipTest::addAt;
using FlipTest::flagsOf;

namespace {

// A core body whose voxel data the test writes itself.
class HandBody : public CoreRigidBody {
 public:
  void freeVoxelData() override {}
  int voxelize(SceneRigidBody*, KYXUtils::KyxString&) override { return 1; }
};

void setIdentity(LmUtils::Transform& t) {
  t.matrix.col[0] = {1.0f, 0.0f, 0.0f};
  t.matrix.col[1] = {0.0f, 1.0f, 0.0f};
  t.matrix.col[2] = {0.0f, 0.0f, 1.0f};
  t.offset = {0.0f, 0.0f, 0.0f};
}

class FlipEmission : public ::testing::Test {
 protected:
  void SetUp() override {
    solver.threadCount = 4;
    solver.createJobs(nullptr, 4, nullptr, nullptr);
    solver.initCore(16, 16, 16, 0);
    solver.dt = 0.05f;
    solver.stats.simTime = 0.0;
  }
  // A body of the solver (which owns it) over a scene body the test owns.
  HandBody* addBody(uint32_t sceneFlags) {
    auto* scene = new CoreTest::BoxBody(LmUtils::Box{{4.0f, 4.0f, 4.0f}, {8.0f, 8.0f, 8.0f}});
    scenes.emplace_back(scene);
    scene->flags = sceneFlags;
    scene->scale = 1.0f;
    setIdentity(scene->currentTransform);
    setIdentity(scene->previousInverse);
    auto* body = new HandBody;
    body->attach(scene, &solver);
    body->defaultSource = HitPoint{};
    solver.rigidBodies.append(body);
    return body;
  }
  // An upward surface point at p.
  static void addPoint(HandBody* body, float x, float y, float z) {
    SrcPoint point{};
    point.normal = {0.0f, 0.0f, 1.0f};
    point.position = {x, y, z};
    point.sourceIndex = -1;
    body->surfacePoints.append(point);
  }
  // The body covers voxels 2 .. 3 on every axis (cells 4 .. 7).
  static void coverBlock(HandBody* body) {
    body->voxelBox = {2, 2, 2, 4, 4, 4};
    ASSERT_TRUE(body->voxelFlags.setSize(8));
    for (int i = 0; i < 8; ++i) body->voxelFlags[i] = CoreRigidBody::kInside;
  }
  int64_t runSteps(int steps) {
    for (int s = 0; s < steps; ++s) {
      solver.emitFromSources();
      solver.stats.simTime += double(solver.dt);
      ++solver.stats.stepCount;
    }
    return solver.liquid.getCount();
  }

  std::vector<std::unique_ptr<CoreTest::BoxBody>> scenes;
  FluidCoreFLIP solver{nullptr};
};

TEST_F(FlipEmission, StreamEmitsDischargeTimesElapsedTimeOverManySteps) {
  struct Case {
    float discharge;
    float dt;
  };
  for (const Case& c : {Case{7.3f, 0.05f}, Case{40.0f, 0.01f}, Case{0.9f, 0.1f}}) {
    SCOPED_TRACE(c.discharge);
    solver.liquid.clear();
    solver.rigidBodies.setSize(0);
    scenes.clear();
    solver.stats.simTime = 0.0;
    solver.dt = c.dt;
    HandBody* body = addBody(0x1);
    body->defaultSource.scalar = c.discharge;
    body->defaultSource.values[1] = 1.0f;
    body->defaultSource.flags = 0x2;
    addPoint(body, 8.5f, 8.5f, 3.0f);
    const int64_t n = runSteps(100);
    // The stream's particles fall on the multiples of 1 / D in the elapsed time.
    const double expected = double(c.discharge) * 100.0 * double(c.dt);
    EXPECT_LE(std::fabs(double(n) - expected), 1.0) << n;
    // Each leaves along the normal at the discharge speed, no farther than its age carries it.
    for (int64_t i = 0; i < n; ++i) {
      EXPECT_FLOAT_EQ(solver.liquid.getVelocity(i)[2], c.discharge);
      EXPECT_GE(solver.liquid.getPosition(i)[2], 3.0f);
      EXPECT_LE(solver.liquid.getPosition(i)[2], 3.0f + c.discharge * c.dt + 1e-4f);
    }
    delete body;
    solver.rigidBodies.setSize(0);
  }
}

TEST_F(FlipEmission, IgnoredBodiesAndZeroDischargeEmitNothing) {
  struct Case {
    uint32_t sceneFlags;
    float discharge;
    int32_t sourceFlags;
  };
  for (const Case& c : {Case{0x1 | 0x400, 10.0f, 0x2}, Case{0x1, 0.0f, 0x2}, Case{0x1, 10.0f, 0x0}, Case{0x2, 10.0f, 0x2}}) {
    SCOPED_TRACE(c.sceneFlags);
    HandBody* body = addBody(c.sceneFlags);
    body->defaultSource.scalar = c.discharge;
    body->defaultSource.values[1] = 1.0f;
    body->defaultSource.flags = c.sourceFlags;
    addPoint(body, 8.5f, 8.5f, 3.0f);
    EXPECT_EQ(runSteps(20), 0);
    delete body;
    solver.rigidBodies.setSize(0);
  }
  // An ignored volume source neither marks its voxels nor fills them.
  HandBody* body = addBody(0x4 | 0x2 | 0x400);
  coverBlock(body);
  body->defaultSource.scalar = 100.0f;
  body->defaultSource.values[1] = 1.0f;
  body->defaultSource.flags = 0x2;
  EXPECT_EQ(runSteps(1), 0);
  for (int64_t v = 0; v < solver.flipGrid.getVoxelCount(); ++v)
    EXPECT_EQ(solver.flipGrid.voxels.data[v].flags & CoreRigidBody::kGridCovered, 0u);
}

TEST_F(FlipEmission, LiquidSourceFillsEmptyCellsOnce) {
  HandBody* body = addBody(0x4 | 0x2);
  coverBlock(body);
  body->defaultSource.scalar = 100.0f;
  body->defaultSource.values[1] = 1.0f;
  body->defaultSource.flags = 0x2;
  // 8 voxels of 8 cells, one particle at each cell centre.
  EXPECT_EQ(runSteps(1), 64);
  for (int64_t i = 0; i < 64; ++i) {
    const float* p = solver.liquid.getPosition(i);
    for (int a = 0; a < 3; ++a) {
      EXPECT_GE(p[a], 4.0f);
      EXPECT_LT(p[a], 8.0f);
      EXPECT_FLOAT_EQ(p[a] - std::floor(p[a]), 0.5f);
    }
  }
  EXPECT_EQ(runSteps(3), 64);
}

TEST_F(FlipEmission, NewParticlesAndTheirIdsDoNotDependOnTheJobCount) {
  // A source block through the grid's eight voxel layers, filled on 1 and on 2 jobs: the same particles in the
  // same order with the same ids.
  auto fill = [this](int jobs) {
    solver.liquid.clear();
    solver.rigidBodies.setSize(0);
    scenes.clear();
    solver.createJobs(nullptr, jobs, nullptr, nullptr);
    solver.liquid.enableChannel(SimParticleSystemBase::ChID, true);
    solver.liquid.nextId.store(0);
    HandBody* body = addBody(0x4 | 0x2);
    body->voxelBox = {1, 1, 0, 3, 3, 8};
    EXPECT_TRUE(body->voxelFlags.setSize(32));
    for (int i = 0; i < 32; ++i) body->voxelFlags[i] = CoreRigidBody::kInside;
    body->defaultSource.scalar = 100.0f;
    body->defaultSource.values[1] = 1.0f;
    body->defaultSource.flags = 0x2;
    runSteps(1);
    std::vector<float> out(solver.liquid.slots[0].data, solver.liquid.slots[0].data + solver.liquid.slots[0].count);
    const auto& ids = solver.liquid.slots[SimParticleSystemBase::ChID];
    EXPECT_EQ(ids.count, 2 * solver.liquid.getCount());
    out.insert(out.end(), ids.data, ids.data + ids.count);
    delete body;
    solver.rigidBodies.setSize(0);
    return out;
  };
  const std::vector<float> one = fill(1);
  const std::vector<float> two = fill(2);
  EXPECT_EQ(one.size(), size_t(32 * 8 * 5));
  EXPECT_TRUE(one == two);
}

TEST_F(FlipEmission, NegativeDischargeDrainsTheLiquidInside) {
  HandBody* body = addBody(0x2);
  coverBlock(body);
  body->defaultSource.scalar = -20.0f;
  for (int i = 0; i < 4; ++i) addAt(solver.liquid, 4.5f + float(i), 5.5f, 6.5f);
  addAt(solver.liquid, 2.5f, 5.5f, 6.5f);
  addAt(solver.liquid, 9.5f, 9.5f, 9.5f);
  EXPECT_EQ(runSteps(1), 6);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(flagsOf(solver.liquid, i) & 0x4u, 0x4u) << i;
  EXPECT_EQ(flagsOf(solver.liquid, 4) & 0x4u, 0u);
  EXPECT_EQ(flagsOf(solver.liquid, 5) & 0x4u, 0u);
  // The flag stage removes them.
  solver.clearParticleFlags();
  EXPECT_EQ(solver.liquid.getCount(), 2);
}

TEST_F(FlipEmission, PositiveDischargeOfAPlainSourcePushesTheDivergenceTarget) {
  HandBody* body = addBody(0x2);
  coverBlock(body);
  body->defaultSource.scalar = 3.0f;
  runSteps(1);
  const int n = solver.voxelCounts[0];
  EXPECT_FLOAT_EQ(solver.flipGrid.floatB.data[2 + n * (2 + n * 2)], 3.0f);
  EXPECT_FLOAT_EQ(solver.flipGrid.floatB.data[1 + n * (2 + n * 2)], 0.0f);
  EXPECT_EQ(solver.liquid.getCount(), 0);
}

}  // namespace
