// The liquid's viscosity stage, the nearest body surface, and the wet particles born on wettable surfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../core/AnalyticBodies.h"
#include "FlipTestSupport.h"
#include "sim/core/bodies/CoreRigidBodyFLIP.h"
#include "sim/core/bodies/VoxelGeomData.h"
#include "sim/flip/FluidCoreFLIP.h"

using FlipTest::addAt;
using FlipTest::flagsOf;
using Ch = SimParticleSystemBase;

namespace {

class ViscousFlipBody : public CoreRigidBodyFLIP {
 public:
  void freeVoxelData() override {}
  int voxelize(SceneRigidBody*, KYXUtils::KyxString&) override { return 1; }
};

class FlipViscosity : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    solver.threadCount = GetParam();
    solver.createJobs(nullptr, GetParam(), nullptr, nullptr);
    solver.initCore(16, 16, 16, 0);
    solver.dt = 0.1f;
  }
  void TearDown() override {
    for (int64_t v = 0; v < solver.flipGrid.geomLists.count; ++v) solver.flipGrid.geomLists.data[v] = nullptr;
  }
  int64_t voxel(int x, int y, int z) const {
    return x + int64_t(solver.voxelCounts[0]) * (y + int64_t(solver.voxelCounts[1]) * z);
  }
  // Links a record into a voxel and marks the voxel as one a body surface passes through.
  void link(int64_t v, VoxelGeomData* record, VoxelGeomList* node) {
    node->data = record;
    node->next = solver.flipGrid.geomLists.data[v];
    solver.flipGrid.geomLists.data[v] = node;
    solver.flipGrid.voxels.data[v].flags |= FluidCoreFLIP::kBodySurfaceVoxel;
  }
  static void plane(VoxelGeomData& r, LmUtils::Vector point, LmUtils::Vector normal) {
    r.init(nullptr, VoxelGeomData::kOnePlane);
    r.planePoint[0] = point;
    r.planeNormal[0] = normal;
    r.velocity = {0.0f, 0.0f, 0.0f};
  }

  FluidCoreFLIP solver{nullptr};
};

INSTANTIATE_TEST_SUITE_P(Jobs, FlipViscosity, ::testing::Values(1, 4));

TEST_P(FlipViscosity, BelowOneThousandthWithoutParticleViscositiesNothingHappens) {
  // Particle 1 pulls away from particle 0; with viscosity 0.1 (30 sub-steps over 0.1 s, blend 0.3) both move
  // 0.25 together: 2.5 cells/s blended 0.3 of the way, 0 -> 0.75 and 5 -> 4.25.
  struct Case {
    float viscosity, v0, v1;
  };
  const Case cases[] = {{0.0009f, 0.0f, 5.0f}, {0.1f, 0.75f, 4.25f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.viscosity);
    solver.liquid.clear();
    addAt(solver.liquid, 5.0f, 5.5f, 5.5f);
    addAt(solver.liquid, 6.0f, 5.5f, 5.5f, 5.0f, 0.0f, 0.0f);
    solver.params.viscosity = c.viscosity;
    solver.computeViscosityAndWetMap();
    ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
    EXPECT_NEAR(solver.liquid.getVelocity(0)[0], c.v0, 1e-4f);
    EXPECT_NEAR(solver.liquid.getVelocity(1)[0], c.v1, 1e-4f);
    EXPECT_EQ(solver.liquid.getPosition(1)[0], 6.0f);
    EXPECT_EQ(solver.liquid.getCount(), 2);
  }
}

TEST_P(FlipViscosity, AParticleOnABodyTakesItsSurfaceVelocityAndHoldsAgainstItsNeighbour) {
  // A floor at y = 4 moving along +x at 1 cell/s, under particle 0; particle 1 rests one cell beside it.
  VoxelGeomData floor;
  plane(floor, {0.0f, 4.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
  floor.velocity = {1.0f, 0.0f, 0.0f};
  floor.hitIndex[0] = 0;
  VoxelGeomList node;
  link(voxel(2, 2, 2), &floor, &node);
  addAt(solver.liquid, 5.0f, 5.0f, 5.5f, 0.0f, -3.0f, 0.0f);
  addAt(solver.liquid, 6.0f, 5.0f, 5.5f);
  solver.params.viscosity = 0.1f;
  solver.computeViscosityAndWetMap();
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_NE(flagsOf(solver.liquid, 0) & 0x40, 0u);
  EXPECT_EQ(flagsOf(solver.liquid, 1) & 0x40, 0u);
  // Weights 10000 : 1: particle 0 keeps the body's velocity, particle 1 takes 0.3 of it (to 1e-4).
  EXPECT_NEAR(solver.liquid.getVelocity(0)[0], 1.0f, 1e-4f);
  EXPECT_NEAR(solver.liquid.getVelocity(0)[1], 0.0f, 1e-6f);
  EXPECT_NEAR(solver.liquid.getVelocity(1)[0], 0.3f, 1e-4f);
}

TEST_P(FlipViscosity, TheNearestSurfaceIsTheElementNearestAmongTheVoxelAndItsFaceNeighbours) {
  VoxelGeomData own, beside;
  plane(own, {0.0f, 4.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
  plane(beside, {6.2f, 0.0f, 0.0f}, {-1.0f, 0.0f, 0.0f});
  VoxelGeomList nodes[2];
  link(voxel(2, 2, 2), &own, &nodes[0]);
  link(voxel(3, 2, 2), &beside, &nodes[1]);
  float d = 0.0f;
  int b = -1;
  // 1.5 above the floor, 1.2 before the wall, whose projection lies in the +x neighbour.
  const float p[3] = {5.0f, 5.5f, 5.0f};
  EXPECT_EQ(solver.findNearestBodySurface(p, &d, &b), &beside);
  EXPECT_NEAR(d, 1.2f, 1e-5f);
  EXPECT_EQ(b, 0);
  // Only the floor below this one: its projection lies in the voxel.
  const float q[3] = {4.5f, 4.5f, 5.0f};
  EXPECT_EQ(solver.findNearestBodySurface(q, &d, &b), &own);
  EXPECT_NEAR(d, 0.5f, 1e-6f);
  // A voxel without the surface mark gives nothing.
  const float far[3] = {12.5f, 12.5f, 12.5f};
  EXPECT_EQ(solver.findNearestBodySurface(far, &d, &b), nullptr);
}

TEST_P(FlipViscosity, AForceAtABodysSurfaceActsOnlyAlongTheSurface) {
  // A floor at z = 4 under particle 0; particle 1 is far from any body.
  VoxelGeomData floor;
  plane(floor, {0.0f, 0.0f, 4.0f}, {0.0f, 0.0f, 1.0f});
  VoxelGeomList node;
  link(voxel(2, 2, 2), &floor, &node);
  addAt(solver.liquid, 5.0f, 5.0f, 4.5f);
  addAt(solver.liquid, 12.5f, 12.5f, 12.5f);
  struct Case {
    int mode;
    float atFloor[3], away[3];
  };
  // Mode 4 sets the velocity to the force, mode 2 adds it over dt = 0.1 (to the velocity the case before
  // left).
  for (const Case& c :
       {Case{4, {1.0f, 2.0f, 0.0f}, {1.0f, 2.0f, 3.0f}}, Case{2, {1.1f, 2.2f, 0.0f}, {1.1f, 2.2f, 3.3f}}}) {
    for (int64_t i = 0; i < 2; ++i) solver.applyParticleForce(&solver.liquid, i, {1.0f, 2.0f, 3.0f}, c.mode);
    for (int a = 0; a < 3; ++a) {
      EXPECT_FLOAT_EQ(solver.liquid.getVelocity(0)[a], c.atFloor[a]) << "mode " << c.mode << " axis " << a;
      EXPECT_FLOAT_EQ(solver.liquid.getVelocity(1)[a], c.away[a]) << "mode " << c.mode << " axis " << a;
    }
  }
}

TEST_P(FlipViscosity, WetMapParticlesJoinAsAnchorsAndLeaveAgain) {
  solver.flags |= FluidCoreBase::kWetting;
  solver.params.wetDynamics = 0.5f;
  solver.params.viscosity = 0.1f;
  addAt(solver.liquid, 6.0f, 5.5f, 5.5f, 5.0f, 0.0f, 0.0f);
  const int64_t w = addAt(solver.wetMap, 5.0f, 5.5f, 5.5f);
  const float wetness = 1.0f;
  solver.wetMap.setChannelValue(uint32_t(w), Ch::ChSize, &wetness, true);
  solver.computeViscosityAndWetMap();
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_EQ(solver.liquid.getCount(), 1);
  EXPECT_EQ(solver.liquid.slots[Ch::ChPosition].count, 3);
  EXPECT_EQ(solver.liquid.slots[Ch::ChFlag].count, 1);
  // The anchor (at rest, wetdyn 0.5) weighs 10^(6 x 0.5 x 0.5 - 1) = 3.1623 against the particle's 1: of
  // each sub-step's stretch the particle gives back 3.1623 / 4.1623, so both move 0.5 / 4.1623 in all,
  // 1.2013 cells/s; blended 0.3 of the way from 5: 3.8604.
  EXPECT_NEAR(solver.liquid.getVelocity(0)[0], 3.8604f, 1e-3f);
}

// A floor at z = 5 of a wettable box under every cell; the liquid fills the grid.
class FlipWetBirth : public FlipViscosity {
 protected:
  void SetUp() override {
    FlipViscosity::SetUp();
    solver.flags |= FluidCoreBase::kWetting;
    scene.flags = SceneRigidBody::kSolid | 0x200;
    body.attach(&scene, &solver);
    ASSERT_TRUE(solver.bodyOrder.setSize(1));
    solver.bodyOrder.data[0] = {77u, &body};
    records.resize(64);
    nodes.resize(64);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        VoxelGeomData& r = records[size_t(y * 8 + x)];
        plane(r, {0.0f, 0.0f, 5.0f}, {0.0f, 0.0f, 1.0f});
        r.body = &body;
        link(voxel(x, y, 2), &r, &nodes[size_t(y * 8 + x)]);
      }
    const int box[6] = {0, 0, 0, 16, 16, 16};
    const float transform[12] = {};
    ASSERT_TRUE(solver.fullResLiquid.allocate(box, transform));
    float* values = solver.fullResLiquid.getDenseData();
    std::fill(values, values + solver.fullResLiquid.getVoxelCount(), 1.0f);
  }
  void step() {
    solver.distributeRange(solver.wetMap.getCount());
    solver.runMTJobProc(&solver.wetMap, &SystemWetMap::step, nullptr);
    ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  }

  CoreTest::BoxBody scene{{{-100.0f, -100.0f, -100.0f}, {100.0f, 100.0f, 5.0f}}};
  ViscousFlipBody body;
  std::vector<VoxelGeomData> records;
  std::vector<VoxelGeomList> nodes;
};

INSTANTIATE_TEST_SUITE_P(Jobs, FlipWetBirth, ::testing::Values(1, 4));

TEST_P(FlipWetBirth, WetParticlesAreBornOnTheSurfaceWhereTheWetChannelLeavesRoom) {
  // Wet particles on every integer point x, y in 0 .. 8 of the surface fill the wet channel to 1 there.
  const float one = 1.0f;
  for (int y = 0; y <= 8; ++y)
    for (int x = 0; x <= 8; ++x) {
      const int64_t i = addAt(solver.wetMap, float(x), float(y), 5.0f);
      solver.wetMap.setChannelValue(uint32_t(i), Ch::ChSize, &one, true);
    }
  const int64_t seeded = solver.wetMap.getCount();
  step();
  const int64_t n = solver.wetMap.getCount();
  // Cells z = 5 of the 16 x 16 surface cells less the 8 x 8 full ones; the cells at z = 4 lie below it.
  EXPECT_GT(n - seeded, 100);
  EXPECT_LE(n - seeded, 16 * 16 - 64);
  for (int64_t i = seeded; i < n; ++i) {
    const float* p = solver.wetMap.getPosition(i);
    EXPECT_FALSE(p[0] < 8.0f && p[1] < 8.0f) << p[0] << " " << p[1];
    EXPECT_FLOAT_EQ(p[2], 5.0f);
    uint32_t key = 0, face = 0;
    float w = 0.0f;
    solver.wetMap.getChannelValue(uint32_t(i), Ch::ChBody, &key);
    solver.wetMap.getChannelValue(uint32_t(i), Ch::ChPoly, &face);
    solver.wetMap.getChannelValue(uint32_t(i), Ch::ChSize, &w);
    EXPECT_EQ(key, 77u);
    EXPECT_EQ(face, 5u);  // the box's +z face
    EXPECT_EQ(w, 1.0f);
  }
}

TEST_P(FlipWetBirth, WithAbsorptionABirthTakesItsShareFromALiquidParticleWithinACell) {
  // Each birth takes 0.5 of a liquid particle within one cell; a particle that gave all of itself dies, so
  // each of the two gives at most two births, and no wet particle is born away from them.
  solver.params.liquidToWet = 0.5f;
  const float at[2][3] = {{12.0f, 12.0f, 5.5f}, {3.0f, 12.0f, 5.5f}};
  for (const auto& p : at) addAt(solver.liquid, p[0], p[1], p[2]);
  ASSERT_EQ(solver.liquid.enableChannel(Ch::ChDensity, true), 1);
  solver.bindCellTable(&solver.liquid);
  step();
  const int64_t births = solver.wetMap.getCount();
  EXPECT_GE(births, 2);
  EXPECT_LE(births, 4);
  for (int64_t i = 0; i < births; ++i) {
    const float* q = solver.wetMap.getPosition(i);
    float nearest = 1e9f;
    for (const auto& p : at)
      nearest = std::min(nearest, (q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]) +
                                      (q[2] - p[2]) * (q[2] - p[2]));
    EXPECT_LT(nearest, 1.0f);
  }
  float given = 0.0f;
  for (int i = 0; i < 2; ++i) {
    float share = 0.0f;
    solver.liquid.getChannelValue(uint32_t(i), Ch::ChDensity, &share);
    given += share;
    EXPECT_EQ((flagsOf(solver.liquid, i) & SystemFLIPBase::kKilled) != 0, share >= 1.0f);
  }
  EXPECT_FLOAT_EQ(given, 0.5f * float(births));
}

TEST_P(FlipWetBirth, TheInitialFillWetsTheSurfacesUnderTheFirstLiquid) {
  // Fill level 8: liquid in every cell below z = 8 but those of layer z = 4, which lie inside the box in the
  // voxels that list it (the test marks no voxel solid, so the layers below fill too); one wet particle on
  // each surface cell (z 5; from the cells at z 4 the surface lies in the next cell up).
  solver.params.initialFillLevel = 8.0f;
  solver.runMTJobProc(&solver, &FluidCoreFLIP::initialFillJob, nullptr);
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_EQ(solver.liquid.getCount(), 7 * 16 * 16);
  for (int64_t i = 0; i < solver.liquid.getCount(); ++i) EXPECT_NE(solver.liquid.getPosition(i)[2], 4.5f);
  ASSERT_EQ(solver.wetMap.getCount(), 16 * 16);
  std::vector<int> perCell(256, 0);
  for (int64_t i = 0; i < solver.wetMap.getCount(); ++i) {
    const float* p = solver.wetMap.getPosition(i);
    EXPECT_FLOAT_EQ(p[2], 5.0f);
    ++perCell[size_t(int(p[1]) * 16 + int(p[0]))];
    float w = 0.0f;
    uint32_t key = 0;
    solver.wetMap.getChannelValue(uint32_t(i), Ch::ChSize, &w);
    solver.wetMap.getChannelValue(uint32_t(i), Ch::ChBody, &key);
    EXPECT_EQ(w, 1.0f);
    EXPECT_EQ(key, 77u);
  }
  EXPECT_EQ(std::count(perCell.begin(), perCell.end(), 1), 256);
}

TEST(FlipWetBirthJobs, BirthsDoNotDependOnTheJobCount) {
  std::vector<std::vector<float>> results;
  for (int jobs : {1, 3, 8}) {
    FluidCoreFLIP solver{nullptr};
    solver.threadCount = jobs;
    solver.createJobs(nullptr, jobs, nullptr, nullptr);
    solver.initCore(16, 16, 16, 0);
    solver.dt = 0.1f;
    solver.flags |= FluidCoreBase::kWetting;
    CoreTest::BoxBody scene({{-100.0f, -100.0f, -100.0f}, {100.0f, 100.0f, 5.0f}});
    scene.flags = SceneRigidBody::kSolid | 0x200;
    ViscousFlipBody body;
    body.attach(&scene, &solver);
    std::vector<VoxelGeomData> records(64);
    std::vector<VoxelGeomList> nodes(64);
    for (int k = 0; k < 64; ++k) {
      VoxelGeomData& r = records[size_t(k)];
      r.init(&body, VoxelGeomData::kOnePlane);
      r.planePoint[0] = {0.0f, 0.0f, 5.0f};
      r.planeNormal[0] = {0.0f, 0.0f, 1.0f};
      const int64_t v = (k % 8) + 8 * ((k / 8) + 8 * 2);
      nodes[size_t(k)] = {&r, nullptr};
      solver.flipGrid.geomLists.data[v] = &nodes[size_t(k)];
      solver.flipGrid.voxels.data[v].flags |= FluidCoreFLIP::kBodySurfaceVoxel;
    }
    const int box[6] = {0, 0, 0, 16, 16, 16};
    const float transform[12] = {};
    ASSERT_TRUE(solver.fullResLiquid.allocate(box, transform));
    float* values = solver.fullResLiquid.getDenseData();
    std::fill(values, values + solver.fullResLiquid.getVoxelCount(), 1.0f);
    for (int s = 0; s < 3; ++s) {
      solver.stats.stepCount = s;
      solver.distributeRange(solver.wetMap.getCount());
      solver.runMTJobProc(&solver.wetMap, &SystemWetMap::step, nullptr);
    }
    std::vector<float> out;
    for (int64_t i = 0; i < solver.wetMap.getCount(); ++i) {
      const float* p = solver.wetMap.getPosition(i);
      out.insert(out.end(), {p[0], p[1], p[2]});
    }
    results.push_back(out);
    for (int64_t v = 0; v < solver.flipGrid.geomLists.count; ++v) solver.flipGrid.geomLists.data[v] = nullptr;
  }
  EXPECT_GT(results[0].size(), 3u * 100u);
  EXPECT_TRUE(results[0] == results[1]);
  EXPECT_TRUE(results[0] == results[2]);
}

}  // namespace

namespace {

// The solver's own group levels, counted.
class CountedLevels : public FluidCoreFLIP {
 public:
  CountedLevels() : FluidCoreFLIP(nullptr) {}
  SystemFLIPBase* makeGroupLevel(SystemFLIPBase* parent) override {
    SystemFLIPBase* level = FluidCoreFLIP::makeGroupLevel(parent);
    if (level != nullptr) ++built;
    return level;
  }
  int built = 0;
};

// A block of 8 x 8 x 8 liquid particles, 0.9 cells apart, whose x velocity alternates by layer.
std::vector<float> viscousBlock(int jobs, float viscosity, int* stop, int* levels) {
  CountedLevels solver;
  solver.threadCount = jobs;
  solver.createJobs(nullptr, jobs, nullptr, nullptr);
  solver.initCore(16, 16, 16, 0);
  solver.dt = 0.1f;
  for (int i = 0; i < 512; ++i) {
    const int x = i % 8, y = (i / 8) % 8, z = i / 64;
    addAt(solver.liquid, 8.0f + 0.9f * float(x), 8.0f + 0.9f * float(y), 8.0f + 0.9f * float(z),
          (z % 2) ? 4.0f : -4.0f);
  }
  solver.params.viscosity = viscosity;
  solver.computeViscosityAndWetMap();
  *stop = solver.FluidCoreBase::stopFlag.load();
  *levels = solver.built;
  std::vector<float> v(solver.liquid.slots[Ch::ChVelocity].data,
                       solver.liquid.slots[Ch::ChVelocity].data + 3 * solver.liquid.getCount());
  return v;
}

float spreadOfX(const std::vector<float>& v) {
  float lo = v[0], hi = v[0];
  for (size_t i = 0; i < v.size(); i += 3) lo = std::min(lo, v[i]), hi = std::max(hi, v[i]);
  return hi - lo;
}

}  // namespace

TEST(FlipViscosityLevels, AThickLiquidRelaxesThroughGroupLevelsTheSameOnAnyJobCount) {
  // Viscosity 1 asks for ceil(3 - 0.01) = 3 levels: the liquid and two group levels over it (512 particles
  // make more than 20 groups at the first level). The shear between the layers is taken out far more than by
  // viscosity 0.1, which builds no level, and the result does not depend on the job count.
  int stop = 0, levels = 0;
  const std::vector<float> thin = viscousBlock(1, 0.1f, &stop, &levels);
  ASSERT_EQ(stop, 0);
  EXPECT_EQ(levels, 0);
  const std::vector<float> one = viscousBlock(1, 1.0f, &stop, &levels);
  ASSERT_EQ(stop, 0);
  EXPECT_EQ(levels, 2);
  const std::vector<float> four = viscousBlock(4, 1.0f, &stop, &levels);
  ASSERT_EQ(stop, 0);
  EXPECT_EQ(levels, 2);
  for (float x : one) ASSERT_TRUE(std::isfinite(x));
  EXPECT_LT(spreadOfX(one), spreadOfX(thin));
  EXPECT_LT(spreadOfX(one), 8.0f);
  EXPECT_EQ(one, four);
}
