// Emission from sources: surface streams, the ignore flag, volume fills and drains, foam from surfaces and
// volumes, splashes from volumes, the colour and viscosity blends, and per-point parameters of volume
// samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "../core/AnalyticBodies.h"
#include "FlipTestSupport.h"
#include "sim/core/bodies/CoreRigidBody.h"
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
    body->defaultSource.channelMask = 0x2;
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

TEST_F(FlipEmission, ADischargeThatIsNotANumberOrBeyondMeasureEmitsABoundedCount) {
  // The most one draw gives: a stream point's particles of a step, a voxel's of a plain source.
  constexpr int64_t kMost = 10000;
  struct Case {
    float discharge;
    int64_t streamed, poured;
  };
  for (const Case& c :
       {Case{std::numeric_limits<float>::quiet_NaN(), 0, 0},
        Case{std::numeric_limits<float>::infinity(), 0, 8 * kMost}, Case{1e30f, kMost, 8 * kMost}}) {
    SCOPED_TRACE(c.discharge);
    // A stream from one surface point: at most a draw's count (an infinite discharge has no period between
    // its particles: none).
    solver.liquid.clear();
    solver.rigidBodies.setSize(0);
    scenes.clear();
    HandBody* stream = addBody(0x1);
    stream->defaultSource.scalar = c.discharge;
    stream->defaultSource.values[1] = 1.0f;
    stream->defaultSource.channelMask = 0x2;
    addPoint(stream, 8.5f, 8.5f, 3.0f);
    EXPECT_LE(runSteps(1), c.streamed);
    delete stream;
    solver.rigidBodies.setSize(0);
    // A plain source that pours liquid into the 8 voxels it covers; it never drains the liquid there.
    solver.liquid.clear();
    addAt(solver.liquid, 5.5f, 5.5f, 5.5f);
    HandBody* pour = addBody(0x2);
    coverBlock(pour);
    pour->defaultSource.scalar = c.discharge;
    pour->defaultSource.values[1] = 1.0f;
    pour->defaultSource.channelMask = 0x2;
    EXPECT_EQ(runSteps(1), 1 + c.poured);
    EXPECT_EQ(flagsOf(solver.liquid, 0) & 0x4u, 0u);
    delete pour;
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
    body->defaultSource.channelMask = c.sourceFlags;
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
  body->defaultSource.channelMask = 0x2;
  EXPECT_EQ(runSteps(1), 0);
  for (int64_t v = 0; v < solver.flipGrid.getVoxelCount(); ++v)
    EXPECT_EQ(solver.flipGrid.voxels.data[v].flags & CoreRigidBody::kGridCovered, 0u);
}

TEST_F(FlipEmission, LiquidSourceFillsEmptyCellsOnce) {
  HandBody* body = addBody(0x4 | 0x2);
  coverBlock(body);
  body->defaultSource.scalar = 100.0f;
  body->defaultSource.values[1] = 1.0f;
  body->defaultSource.channelMask = 0x2;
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
    body->defaultSource.channelMask = 0x2;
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

TEST_F(FlipEmission, SurfacePointsShareTheBodysFoamAmongThemselves) {
  // Amount 0.5 over 2 points with dt 0.05: r = 0.5 x 1000 / 2 x 0.05 = 12.5 foam particles per point and step.
  solver.flags |= FluidCoreBase::kFoam;
  solver.params.foamSize = 1.0f;
  HandBody* body = addBody(0x1);
  body->defaultSource.sourceId = SimParticleSystemBase::kFoam;
  body->defaultSource.scalar = 4.0f;
  body->defaultSource.values[11] = 0.5f;
  addPoint(body, 8.5f, 8.5f, 3.0f);
  addPoint(body, 10.5f, 8.5f, 3.0f);
  runSteps(40);
  const int64_t n = solver.foam.getCount();
  // 40 steps x 2 points x 12.5, each count rounded up with the chance of the fraction (sd about 4.5).
  EXPECT_GE(n, 1000 - 25);
  EXPECT_LE(n, 1000 + 25);
  // No stream: the point does not emit liquid.
  EXPECT_EQ(solver.liquid.getCount(), 0);
  for (int64_t i = 0; i < n; ++i) {
    // Within the unit ball around a point (no record in the voxel), then carried along the normal at the
    // discharge for its age, at most one step.
    const float* p = solver.foam.getPosition(i);
    const float dx = std::min(std::fabs(p[0] - 8.5f), std::fabs(p[0] - 10.5f));
    EXPECT_LE(dx * dx + (p[1] - 8.5f) * (p[1] - 8.5f), 1.0f + 1e-4f);
    EXPECT_GE(p[2], 2.0f);
    EXPECT_LE(p[2], 4.0f + 4.0f * 0.05f + 1e-4f);
    EXPECT_FLOAT_EQ(solver.foam.getVelocity(i)[2], 4.0f);
  }
}

TEST_F(FlipEmission, SecondaryParticlesNeedTheirSystemAndATargetThatTakesThem) {
  struct Case {
    uint32_t solverFlags;
    int32_t target;
    bool resimulating;
    bool foams;
  };
  // Foam off; a splash target (splashes take source particles through their own system); a liquid target;
  // foam in a resimulation of the foam.
  const std::vector<Case> cases = {{0, SimParticleSystemBase::kFoam, false, false},
                                   {FluidCoreBase::kSplashes, SimParticleSystemBase::kSplashes, false, false},
                                   {FluidCoreBase::kFoam, SimParticleSystemBase::kLiquid, false, false},
                                   {FluidCoreBase::kFoam, SimParticleSystemBase::kFoam, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    solver.flags = (solver.flags & ~(FluidCoreBase::kFoam | FluidCoreBase::kSplashes | FluidCoreBase::kGridResimulation)) |
                   c.solverFlags | (c.resimulating ? FluidCoreBase::kGridResimulation : 0u);
    solver.params.resimulateFoam = true;
    solver.foam.clear();
    solver.liquid.clear();
    HandBody* body = addBody(0x1);
    body->defaultSource.sourceId = c.target;
    body->defaultSource.scalar = 4.0f;
    body->defaultSource.values[1] = 1.0f;
    body->defaultSource.values[11] = 0.5f;
    body->defaultSource.channelMask = 0x2;
    addPoint(body, 8.5f, 8.5f, 3.0f);
    runSteps(4);
    EXPECT_EQ(solver.foam.getCount() > 0, c.foams);
    // A resimulation keeps its liquid: no stream.
    if (c.resimulating) {
      EXPECT_EQ(solver.liquid.getCount(), 0);
    }
    delete body;
    solver.rigidBodies.setSize(0);
  }
}

TEST_F(FlipEmission, AVolumeSourceGivesItsFoamAmountPerSecondOverItsVolume) {
  // Eight inside voxels: a volume of 8. Amount 0.4: 1000 x 0.4 / 8 = 50 per voxel and second, 2.5 per step.
  solver.flags |= FluidCoreBase::kFoam;
  solver.params.foamSize = 1.0f;
  HandBody* body = addBody(0x2);
  coverBlock(body);
  body->volumeScore = 800;
  body->defaultSource.sourceId = SimParticleSystemBase::kFoam;
  body->defaultSource.scalar = 3.0f;
  body->defaultSource.values[11] = 0.4f;
  body->defaultSource.channelMask = 0x800;
  runSteps(10);
  const int64_t n = solver.foam.getCount();
  EXPECT_GE(n, 200 - 25);
  EXPECT_LE(n, 200 + 25);
  for (int64_t i = 0; i < n; ++i) {
    const float* p = solver.foam.getPosition(i);
    for (int a = 0; a < 3; ++a) {
      EXPECT_GE(p[a], 4.0f);
      EXPECT_LT(p[a], 8.0f);
    }
  }
  // Without the emit-liquid bit the discharge still pushes: 3 per step (the conservation, which empties the
  // target, does not run here).
  const int nv = solver.voxelCounts[0];
  EXPECT_FLOAT_EQ(solver.flipGrid.floatB.data[2 + nv * (2 + nv * 2)], 30.0f);
  EXPECT_EQ(solver.liquid.getCount(), 0);
}

TEST_F(FlipEmission, LiquidInsideALiquidSourceTakesItsColourAndViscosityInProportion) {
  ASSERT_EQ(solver.liquid.enableChannel(SimParticleSystemBase::ChColor, true), 1);
  ASSERT_EQ(solver.liquid.enableChannel(SimParticleSystemBase::ChViscosity, true), 1);
  // One particle near the first cell centre of voxel (2, 2, 2), gathered by that cell alone.
  const int64_t i = addAt(solver.liquid, 4.3f, 4.3f, 4.3f);
  const float blue[3] = {0.0f, 0.0f, 1.0f};
  const float one = 1.0f;
  solver.liquid.setChannelValue(uint32_t(i), SimParticleSystemBase::ChColor, blue, false);
  solver.liquid.setChannelValue(uint32_t(i), SimParticleSystemBase::ChViscosity, &one, false);
  HandBody* body = addBody(0x4 | 0x2);
  coverBlock(body);
  // 50 per cent per second over dt 0.05: e = 1 - 0.5^0.05 = 0.0340636.
  body->defaultSource.scalar = 50.0f;
  body->defaultSource.values[1] = 1.0f;
  body->defaultSource.values[7] = 1.0f;
  body->defaultSource.values[22] = 5.0f;
  body->defaultSource.channelMask = 0x2 | 0x380 | 0x400000;
  runSteps(1);
  const float e = 0.0340636f;
  float colour[3], viscosity = 0.0f;
  solver.liquid.getChannelValue(uint32_t(i), SimParticleSystemBase::ChColor, colour);
  solver.liquid.getChannelValue(uint32_t(i), SimParticleSystemBase::ChViscosity, &viscosity);
  EXPECT_NEAR(colour[0], e, 1e-5f);
  EXPECT_NEAR(colour[1], 0.0f, 1e-6f);
  EXPECT_NEAR(colour[2], 1.0f - e, 1e-5f);
  EXPECT_NEAR(viscosity, 1.0f + 4.0f * e, 1e-5f);
  // The other 63 cells were filled, every new particle with the source's own colour and viscosity.
  ASSERT_EQ(solver.liquid.getCount(), 64);
  for (int64_t k = 1; k < 64; ++k) {
    solver.liquid.getChannelValue(uint32_t(k), SimParticleSystemBase::ChColor, colour);
    solver.liquid.getChannelValue(uint32_t(k), SimParticleSystemBase::ChViscosity, &viscosity);
    EXPECT_EQ(colour[0], 1.0f);
    EXPECT_EQ(viscosity, 5.0f);
  }
}

TEST_F(FlipEmission, VolumeSamplesReadTheirOwnParametersByRow) {
  // Four threads: box layer 0 is row 0 and layer 1 row 1; in each, the voxels of the layer are samples 0 .. 3
  // in x-fastest order. Sample k of row r is given the red value 10 r + k.
  ASSERT_EQ(solver.liquid.enableChannel(SimParticleSystemBase::ChColor, true), 1);
  HandBody* body = addBody(0x4 | 0x2 | 0x4000);
  coverBlock(body);
  body->defaultSource.scalar = 100.0f;
  body->defaultSource.values[0] = 100.0f;
  body->defaultSource.values[1] = 1.0f;
  body->defaultSource.channelMask = 0x2 | 0x380;
  ASSERT_TRUE(body->volumeParams.setSize(4));
  for (int row = 0; row < 2; ++row) {
    auto& red = body->volumeParams[row].channels[7];
    ASSERT_TRUE(red.setSize(4));
    for (int k = 0; k < 4; ++k) red[uint64_t(k)] = float(10 * row + k);
  }
  EXPECT_EQ(runSteps(1), 64);
  for (int64_t i = 0; i < 64; ++i) {
    const float* p = solver.liquid.getPosition(i);
    const int bx = int(p[0]) / 2 - 2, by = int(p[1]) / 2 - 2, bz = int(p[2]) / 2 - 2;
    float colour[3];
    solver.liquid.getChannelValue(uint32_t(i), SimParticleSystemBase::ChColor, colour);
    EXPECT_EQ(colour[0], float(10 * bz + 2 * by + bx)) << i;
  }
}

TEST_F(FlipEmission, APlainSourceThatEmitsLiquidGivesEightTimesItsDischargePerVoxelAndSecond) {
  // Discharge 10 at the grid's own cell size: 80 particles per voxel and second, 4 per step of 0.05, in each of
  // the 8 voxels; no push.
  HandBody* body = addBody(0x2);
  coverBlock(body);
  body->defaultSource.scalar = 10.0f;
  body->defaultSource.values[1] = 1.0f;
  body->defaultSource.channelMask = 0x2;
  EXPECT_EQ(runSteps(1), 32);
  for (int64_t i = 0; i < 32; ++i) {
    const float* p = solver.liquid.getPosition(i);
    for (int a = 0; a < 3; ++a) {
      EXPECT_GE(p[a], 4.0f);
      EXPECT_LT(p[a], 8.0f);
    }
  }
  const int nv = solver.voxelCounts[0];
  EXPECT_FLOAT_EQ(solver.flipGrid.floatB.data[2 + nv * (2 + nv * 2)], 0.0f);
}

TEST_F(FlipEmission, OneAndFourJobsEmitTheSameParticlesInTheSameOrder) {
  // Streams and foam from 40 surface points, and a volume source filling its block and giving foam.
  auto run = [this](FluidCoreFLIP& s) {
    s.flags |= FluidCoreBase::kFoam;
    s.params.foamSize = 1.0f;
    std::vector<std::unique_ptr<HandBody>> bodies;
    for (int kind = 0; kind < 2; ++kind) {
      auto* scene = new CoreTest::BoxBody(LmUtils::Box{{4.0f, 4.0f, 4.0f}, {8.0f, 8.0f, 8.0f}});
      scenes.emplace_back(scene);
      scene->flags = kind == 0 ? 0x1 : (0x4 | 0x2);
      scene->scale = 1.0f;
      setIdentity(scene->currentTransform);
      setIdentity(scene->previousInverse);
      bodies.emplace_back(new HandBody);
      HandBody* body = bodies.back().get();
      body->attach(scene, &s);
      body->defaultSource = HitPoint{};
      body->defaultSource.sourceId = SimParticleSystemBase::kFoam;
      body->defaultSource.scalar = kind == 0 ? 30.0f : 40.0f;
      body->defaultSource.values[1] = 1.0f;
      body->defaultSource.values[11] = 0.3f;
      body->defaultSource.channelMask = 0x2 | 0x800;
      if (kind == 0) {
        for (int k = 0; k < 40; ++k) addPoint(body, 3.5f + 0.2f * float(k), 10.5f, 3.0f);
      } else {
        coverBlock(body);
        body->volumeScore = 800;
      }
      s.rigidBodies.append(body);
    }
    for (int step = 0; step < 5; ++step) {
      s.emitFromSources();
      s.stats.simTime += double(s.dt);
      ++s.stats.stepCount;
    }
    s.rigidBodies.setSize(0);
  };
  FluidCoreFLIP one(nullptr);
  one.threadCount = 1;
  one.createJobs(nullptr, 1, nullptr, nullptr);
  one.initCore(16, 16, 16, 0);
  one.dt = solver.dt;
  run(one);
  run(solver);
  for (SystemFLIPBase* pair : {static_cast<SystemFLIPBase*>(&one.liquid), static_cast<SystemFLIPBase*>(&one.foam)}) {
    SystemFLIPBase& other = pair == &one.liquid ? static_cast<SystemFLIPBase&>(solver.liquid)
                                                 : static_cast<SystemFLIPBase&>(solver.foam);
    SCOPED_TRACE(pair->getName());
    ASSERT_GT(pair->getCount(), 10);
    ASSERT_EQ(pair->getCount(), other.getCount());
    for (int c : {int(SimParticleSystemBase::ChPosition), int(SimParticleSystemBase::ChVelocity)}) {
      ASSERT_EQ(pair->slots[c].count, other.slots[c].count);
      EXPECT_EQ(std::memcmp(pair->slots[c].data, other.slots[c].data, sizeof(float) * size_t(pair->slots[c].count)), 0);
    }
  }
}

TEST_F(FlipEmission, AVolumeSourceGivesItsSplashAmountPerSecondOverItsVolume) {
  // Eight inside voxels; amount a over a source volume of V voxels: 1000 a / V per voxel and second, over 10
  // steps of 0.05 s 8 x 1000 a / V x 0.5 drops. A voxelisation that counted no volume emits as one voxel.
  struct Case {
    int64_t volumeScore;
    float amount;
    double drops;
  };
  const Case cases[] = {{400, 0.2f, 200.0}, {800, 0.4f, 200.0}, {0, 0.02f, 80.0}};
  solver.flags |= FluidCoreBase::kSplashes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volumeScore);
    solver.splash.clear();
    HandBody* body = addBody(0x2);
    coverBlock(body);
    body->volumeScore = c.volumeScore;
    body->defaultSource.sourceId = SimParticleSystemBase::kSplashes;
    body->defaultSource.scalar = 3.0f;
    body->defaultSource.values[11] = c.amount;
    body->defaultSource.channelMask = 0x800;
    runSteps(10);
    const int64_t n = solver.splash.getCount();
    EXPECT_GE(double(n), c.drops * 0.85);
    EXPECT_LE(double(n), c.drops * 1.15);
    EXPECT_EQ(solver.foam.getCount(), 0);
    EXPECT_EQ(solver.liquid.getCount(), 0);
    ASSERT_TRUE(solver.splash.hasChannel(SimParticleSystemBase::ChSize));
    for (int64_t i = 0; i < n; ++i) {
      const float* p = solver.splash.getPosition(i);
      for (int a = 0; a < 3; ++a) {
        EXPECT_GE(p[a], 4.0f);
        EXPECT_LT(p[a], 8.0f);
      }
      // Whole drops, as those of the surface points.
      EXPECT_EQ(solver.splash.slots[SimParticleSystemBase::ChSize].data[i], 1.0f);
    }
    delete body;
    solver.rigidBodies.setSize(0);
  }
}

TEST_F(FlipEmission, VolumeSplashesNeedTheSplashSystem) {
  struct Case {
    uint32_t solverFlags;
    bool resimulateSplashes;
    bool splashes;
  };
  // Splashes off; a resimulation that keeps the splashes; one that simulates them again.
  const Case cases[] = {{0, true, false},
                        {FluidCoreBase::kSplashes | FluidCoreBase::kGridResimulation, false, false},
                        {FluidCoreBase::kSplashes | FluidCoreBase::kGridResimulation, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.solverFlags);
    solver.flags =
        (solver.flags & ~(FluidCoreBase::kSplashes | FluidCoreBase::kGridResimulation)) | c.solverFlags;
    solver.params.resimulateSplashes = c.resimulateSplashes;
    solver.splash.clear();
    HandBody* body = addBody(0x2);
    coverBlock(body);
    body->volumeScore = 800;
    body->defaultSource.sourceId = SimParticleSystemBase::kSplashes;
    body->defaultSource.scalar = 3.0f;
    body->defaultSource.values[11] = 0.4f;
    body->defaultSource.channelMask = 0x800;
    runSteps(4);
    EXPECT_EQ(solver.splash.getCount() > 0, c.splashes);
    EXPECT_EQ(solver.foam.getCount(), 0);
    delete body;
    solver.rigidBodies.setSize(0);
  }
}

}  // namespace
