// The FLIP particle trace against blocked voxels and body doubles, and the samplers and position tests.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "../core/AnalyticBodies.h"
#include "FlipTestSupport.h"
#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/flip/FlipQuickTrace.h"
#include "sim/flip/FluidCoreFLIP.h"

namespace {

using CoreTest::BoxBody;
using CoreTest::SphereBody;

class StillBody : public CoreRigidBody {
 public:
  void freeVoxelData() override {}
  int voxelize(SceneRigidBody*, KYXUtils::KyxString&) override { return 1; }
};

// A 16-cell cube (8 voxels a side) with bodies linked into the voxels their boxes cover.
class FlipTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    solver.threadCount = 1;
    solver.initCore(16, 16, 16, 0);
    ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  }

  int64_t voxelIndex(int x, int y, int z) const {
    return x + (y + int64_t(z) * solver.voxelCounts[1]) * solver.voxelCounts[0];
  }

  // Links `body` with scene body `scene` into the voxels lo .. hi (inclusive), with records of `kind`.
  StillBody* link(SceneRigidBody* scene, const int lo[3], const int hi[3], int kind = 1) {
    auto body = std::make_unique<StillBody>();
    body->sceneBody = scene;
    auto record = std::make_unique<VoxelGeomData>();
    *record = VoxelGeomData{};
    record->body = body.get();
    record->state = kind;
    record->hitIndex[0] = record->hitIndex[1] = -1;
    for (int z = lo[2]; z <= hi[2]; ++z)
      for (int y = lo[1]; y <= hi[1]; ++y)
        for (int x = lo[0]; x <= hi[0]; ++x) {
          auto node = std::make_unique<VoxelGeomList>();
          const int64_t v = voxelIndex(x, y, z);
          node->data = record.get();
          node->next = solver.flipGrid.geomLists.data[v];
          solver.flipGrid.geomLists.data[v] = node.get();
          nodes.push_back(std::move(node));
        }
    records.push_back(std::move(record));
    bodies.push_back(std::move(body));
    return bodies.back().get();
  }

  uint32_t trace(float* p, float* v, float time, int kind = SimParticleSystemBase::kFoam,
                 CoreRigidBody* ignored = nullptr, CoreRigidBody* flagged = nullptr) {
    return solver.traceParticle(p, v, time, "Foam", kind, ignored, flagged, nullptr);
  }

  FluidCoreFLIP solver{nullptr};
  std::vector<std::unique_ptr<VoxelGeomList>> nodes;
  std::vector<std::unique_ptr<VoxelGeomData>> records;
  std::vector<std::unique_ptr<StillBody>> bodies;
};

TEST_F(FlipTrace, StartInsideASolidBodyIsDeadWithoutMoving) {
  SphereBody sphere({9.0f, 9.0f, 9.0f}, 3.0f);
  sphere.flags = SceneRigidBody::kSolid;
  const int lo[3] = {3, 3, 3}, hi[3] = {5, 5, 5};
  StillBody* body = link(&sphere, lo, hi);
  float p[3] = {9.5f, 9.0f, 8.5f}, v[3] = {4.0f, 0.0f, 0.0f};
  EXPECT_EQ(trace(p, v, 1.0f), 0x6u);
  EXPECT_EQ(p[0], 9.5f);
  EXPECT_EQ(p[2], 8.5f);
  // The body named as flagged adds its bit.
  float q[3] = {9.5f, 9.0f, 8.5f};
  EXPECT_EQ(trace(q, v, 1.0f, SimParticleSystemBase::kFoam, nullptr, body), 0x20006u);
  // A blocked voxel is dead at the start too.
  solver.flipGrid.voxels.data[voxelIndex(0, 0, 0)].flags |= 1;
  float r[3] = {1.0f, 1.0f, 1.0f};
  EXPECT_EQ(trace(r, v, 1.0f), 0x6u);
}

// A box from cell 5 to 9 on every axis covers voxel 2 (cells 4 to 6) through its middle, where the voxel counts
// as solid though its low half holds liquid, and no record of the box lies there. A particle in that low half
// goes on from the nearest free place, half a cell away across a face of the voxel (and a push margin); one
// inside the box is dead where it is.
TEST_F(FlipTrace, AParticleInAVoxelCountedSolidOutsideTheBodyMovesOutAndLives) {
  BoxBody box(LmUtils::Box{{5.0f, 5.0f, 5.0f}, {9.0f, 9.0f, 9.0f}});
  box.flags = SceneRigidBody::kSolid;
  StillBody body;
  body.sceneBody = &box;
  body.voxelBox = {2, 2, 2, 5, 5, 5};
  ASSERT_TRUE(solver.rigidBodies.append(&body));
  solver.flipGrid.voxels.data[voxelIndex(2, 2, 2)].flags |= 1;
  float p[3] = {4.5f, 5.5f, 5.5f}, v[3] = {0.0f, 0.0f, 0.0f};
  EXPECT_EQ(trace(p, v, 0.1f) & 0x4u, 0u);
  const float moved[3] = {p[0] - 4.5f, p[1] - 5.5f, p[2] - 5.5f};
  EXPECT_LT(std::sqrt(moved[0] * moved[0] + moved[1] * moved[1] + moved[2] * moved[2]), 0.6f);
  EXPECT_FALSE(int(p[0] / 2) == 2 && int(p[1] / 2) == 2 && int(p[2] / 2) == 2);
  EXPECT_LT(p[0], 5.0f);
  float q[3] = {5.5f, 5.5f, 5.5f};
  EXPECT_EQ(trace(q, v, 0.1f), 0x6u);
  EXPECT_EQ(q[0], 5.5f);
  solver.rigidBodies.count = 0;
}

TEST_F(FlipTrace, ABlockedVoxelStopsOnlyTheAxisThatRunsIntoIt) {
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 8; ++y) solver.flipGrid.voxels.data[voxelIndex(4, y, z)].flags |= 1;
  float p[3] = {5.0f, 5.0f, 5.0f}, v[3] = {10.0f, 3.0f, 0.0f};
  EXPECT_EQ(trace(p, v, 1.0f), 0x2u);
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_EQ(v[1], 3.0f);
  // Stopped at the shared face x = 8, inside the free voxel; y ran on for the whole second.
  EXPECT_EQ(p[0], std::nextafter(8.0f, 0.0f));
  EXPECT_NEAR(p[1], 8.0f, 1e-4f);
  EXPECT_EQ(p[2], 5.0f);
}

TEST_F(FlipTrace, OutsideTheGridParticlesFlyStraightAndReEnter) {
  struct Case {
    float start, speed, end;
    uint32_t result;
  };
  // Leaving through the high x side; entering through the low side 0.001 inside and marching on.
  for (const Case& c : {Case{14.0f, 10.0f, 24.0f, 0x1u}, Case{-4.0f, 10.0f, 6.001f, 0x1u},
                        Case{-40.0f, 10.0f, -30.0f, 0x1u}}) {
    float p[3] = {c.start, 5.0f, 5.0f}, v[3] = {c.speed, 0.0f, 0.0f};
    EXPECT_EQ(trace(p, v, 1.0f), c.result) << c.start;
    EXPECT_NEAR(p[0], c.end, 1e-4f) << c.start;
    EXPECT_EQ(p[1], 5.0f);
    EXPECT_EQ(v[0], c.speed);
  }
}

// A closed side of the grid holds a particle that runs into it, inside the margins a position counts as
// outside by, and takes the velocity along its axis away; through an open side the particle leaves (the case
// above). A position left on a closed side's face is moved back inside rather than lost.
TEST_F(FlipTrace, AClosedSideStopsAParticleAtItsFace) {
  solver.params.wallMask = 0x3f;
  struct Case {
    float start, speed, end;
  };
  for (const Case& c : {Case{14.0f, 10.0f, 16.0f - 0.002f}, Case{2.0f, -10.0f, 0.002f}}) {
    float p[3] = {c.start, 5.0f, 5.0f}, v[3] = {c.speed, 1.0f, 0.0f};
    EXPECT_EQ(trace(p, v, 1.0f), 0x2u) << c.start;
    EXPECT_NEAR(p[0], c.end, 1e-4f) << c.start;
    EXPECT_NEAR(p[1], 6.0f, 1e-4f) << c.start;
    EXPECT_EQ(v[0], 0.0f) << c.start;
    EXPECT_EQ(v[1], 1.0f) << c.start;
  }
  float p[3] = {16.0f, 5.0f, 0.0f}, v[3] = {0.0f, 0.0f, 0.0f};
  EXPECT_EQ(trace(p, v, 1.0f) & 0x1u, 0u);
  EXPECT_NEAR(p[0], 16.0f - 0.002f, 1e-4f);
  EXPECT_NEAR(p[2], 0.002f, 1e-4f);
}

TEST_F(FlipTrace, DeletingBodiesKillOnlyTheSystemsTheyList) {
  BoxBody box({{6.0f, 6.0f, 6.0f}, {10.0f, 10.0f, 10.0f}});
  box.flags = 0x100;
  box.particleKinds.append(SimParticleSystemBase::kFoam);
  const int lo[3] = {3, 3, 3}, hi[3] = {4, 4, 4};
  link(&box, lo, hi);
  for (int z = 3; z <= 4; ++z)
    for (int y = 3; y <= 4; ++y)
      for (int x = 3; x <= 4; ++x) solver.flipGrid.voxels.data[voxelIndex(x, y, z)].flags |= 0x40000000;
  struct Case {
    float start;
    int kind;
    uint32_t result;
  };
  for (const Case& c : {Case{1.0f, SimParticleSystemBase::kFoam, 0x10004u},
                        Case{-4.0f, SimParticleSystemBase::kFoam, 0x10005u},
                        Case{1.0f, SimParticleSystemBase::kSplashes, 0x0u}}) {
    float p[3] = {c.start, 8.0f, 8.0f}, v[3] = {10.0f, 0.0f, 0.0f};
    EXPECT_EQ(trace(p, v, 1.0f, c.kind), c.result) << c.start << " " << c.kind;
    if (c.result == 0) {
      EXPECT_NEAR(p[0], 11.0f, 1e-4f);
    }
  }
  // By name as well as by kind.
  box.particleKinds.setSize(0);
  box.particleSystemNames.append(KYXUtils::KyxString("Foam"));
  float p[3] = {1.0f, 8.0f, 8.0f}, v[3] = {10.0f, 0.0f, 0.0f};
  EXPECT_EQ(trace(p, v, 1.0f, SimParticleSystemBase::kSplashes), 0x10004u);
  // A volume source that emits lists its systems too, but keeps what it pours: the particle passes through.
  box.flags = 0x100 | 0x2;
  float q[3] = {1.0f, 8.0f, 8.0f}, w[3] = {10.0f, 0.0f, 0.0f};
  EXPECT_EQ(trace(q, w, 1.0f, SimParticleSystemBase::kSplashes), 0u);
  EXPECT_NEAR(q[0], 11.0f, 1e-4f);
}

TEST_F(FlipTrace, SolidBodiesStopAtTheirSurfaceUnlessIgnored) {
  SphereBody sphere({9.0f, 9.0f, 9.0f}, 2.0f);
  sphere.flags = SceneRigidBody::kSolid;
  BoxBody wall({{13.0f, 0.0f, 0.0f}, {16.0f, 16.0f, 16.0f}});
  wall.flags = SceneRigidBody::kSolid;
  const int sLo[3] = {3, 3, 3}, sHi[3] = {5, 5, 5};
  StillBody* ball = link(&sphere, sLo, sHi);
  const int wLo[3] = {6, 0, 0}, wHi[3] = {7, 7, 7};
  StillBody* block = link(&wall, wLo, wHi);

  float p[3] = {2.0f, 9.0f, 9.0f}, v[3] = {10.0f, 0.0f, 0.0f};
  EXPECT_EQ(trace(p, v, 1.0f), 0x2u);
  EXPECT_NEAR(p[0], 6.98f, 1e-3f);
  EXPECT_NEAR(v[0], 0.0f, 1e-6f);

  // Through the ignored ball, and through the blocked voxel it marks, up to the wall.
  solver.flipGrid.voxels.data[voxelIndex(4, 4, 4)].flags |= 1;
  float q[3] = {2.0f, 9.0f, 9.0f}, w[3] = {10.0f, 0.0f, 0.0f};
  EXPECT_EQ(trace(q, w, 1.2f, SimParticleSystemBase::kFoam, ball, block), 0x20002u);
  EXPECT_NEAR(q[0], 12.98f, 1e-3f);
  EXPECT_NEAR(w[0], 0.0f, 1e-6f);
}

TEST_F(FlipTrace, AHitSurfacePointWithANegativeSourceValueIsReported) {
  BoxBody box({{6.0f, 6.0f, 6.0f}, {10.0f, 10.0f, 10.0f}});
  box.flags = 0;
  const int lo[3] = {3, 3, 3}, hi[3] = {4, 4, 4};
  StillBody* body = link(&box, lo, hi);
  records.back()->hitIndex[0] = 0;
  SrcPoint point = {};
  point.thread = 0;
  point.sourceIndex = 1;
  ASSERT_TRUE(body->surfacePoints.append(point));
  ASSERT_TRUE(body->surfaceParams.setSize(1, nullptr, true));
  for (float value : {0.5f, -1.0f}) ASSERT_TRUE(body->surfaceParams.data[0].channels[0].append(value));
  struct Case {
    float value;
    uint32_t result;
  };
  for (const Case& c : {Case{-1.0f, 0x80u}, Case{std::numeric_limits<float>::quiet_NaN(), 0x80u}, Case{2.0f, 0x0u}}) {
    body->surfaceParams.data[0].channels[0].data[1] = c.value;
    float p[3] = {1.0f, 8.0f, 8.0f}, v[3] = {10.0f, 0.0f, 0.0f};
    EXPECT_EQ(trace(p, v, 1.0f), c.result) << c.value;
    EXPECT_NEAR(p[0], 11.0f, 1e-4f);
  }
}

TEST_F(FlipTrace, ATraceOverNoTimeOnlyTestsTheStart) {
  float p[3] = {5.0f, 5.0f, 5.0f}, v[3] = {10.0f, 0.0f, 0.0f};
  EXPECT_EQ(trace(p, v, 0.0f), 0x0u);
  EXPECT_EQ(p[0], 5.0f);
  float still[3] = {5.0f, 5.0f, 5.0f}, zero[3] = {0.0f, 0.0f, 0.0f};
  EXPECT_EQ(trace(still, zero, 1.0f), 0x0u);
  EXPECT_EQ(still[0], 5.0f);
}

TEST_F(FlipTrace, NonFinitePositionsAreOutsideAndDead) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (float bad : {nan, inf, -inf}) {
    float p[3] = {bad, 4.0f, 4.0f}, v[3] = {1.0f, 0.0f, 0.0f};
    EXPECT_EQ(trace(p, v, 1.0f), 0x5u);
    float q[3] = {4.0f, 4.0f, 4.0f}, w[3] = {bad, 0.0f, 0.0f};
    EXPECT_EQ(trace(q, w, 1.0f), 0x5u);
  }
  // Very far outside, the voxel of the position does not overflow.
  float p[3] = {3e30f, 4.0f, 4.0f}, v[3] = {1.0f, 0.0f, 0.0f};
  EXPECT_EQ(trace(p, v, 1.0f), 0x1u);
}

TEST_F(FlipTrace, TheCellBoxIsHalfOpen) {
  const int32_t c[3] = {0, 3, -2};
  float lo[3], hi[3];
  FluidCoreFLIP::cellBox(c, lo, hi);
  EXPECT_EQ(lo[1], 6.0f);
  EXPECT_EQ(hi[1], std::nextafter(8.0f, 0.0f));
  EXPECT_EQ(lo[2], -4.0f);
  EXPECT_LT(hi[0], 2.0f);
}

// The quick move of a whole pass must end exactly where the full march ends, and leave every move it does not
// cover untouched. A body the trace ignores (linked nowhere) makes traceParticle march every move.
TEST_F(FlipTrace, TheQuickMoveEndsWhereTheFullMarchEnds) {
  solver.flipGrid.voxels.data[voxelIndex(5, 5, 5)].flags |= 1;
  SphereBody sphere({3.0f, 13.0f, 3.0f}, 0.5f);
  const int at[3] = {1, 6, 1};
  link(&sphere, at, at);
  StillBody nowhere;
  const FlipQuickTrace quick(solver);
  uint32_t s = 7;
  auto next = [&s] {
    s = s * 1103515245u + 12345u;
    return float(s >> 8) / float(1 << 24);
  };
  int taken = 0, declined = 0;
  for (int k = 0; k < 20000; ++k) {
    // Starts on voxel faces and near the grid's margins too; slow, fast and still axes.
    float p[3], v[3];
    for (int a = 0; a < 3; ++a) {
      p[a] = k % 7 == 0 ? 2.0f * float(int(next() * 8.0f)) : next() * 16.0f;
      v[a] = (next() - 0.5f) * (k % 3 == 0 ? 0.2f : 3.0f);
    }
    if (k % 11 == 0) v[k % 3] = 1e-20f;
    const float time = k % 13 == 0 ? 0.0f : next();
    if (k % 5 == 0) {
      // Moves that end a hair before, on or after the face they run towards.
      const int a = k % 3;
      const float cell = 2.0f * float(int(next() * 7.0f) + 1);
      const float wall = v[a] > 0.0f ? cell + 2.0f : cell;
      p[a] = wall - v[a] * time * (1.0f + (next() - 0.5f) * 4e-4f);
    }
    float q[3] = {p[0], p[1], p[2]};
    if (!quick.move(q, v, time)) {
      ++declined;
      for (int a = 0; a < 3; ++a) ASSERT_EQ(q[a], p[a]) << k;
      continue;
    }
    ++taken;
    float w[3] = {v[0], v[1], v[2]};
    ASSERT_EQ(trace(p, w, time, SimParticleSystemBase::kFoam, &nowhere), 0u) << k;
    for (int a = 0; a < 3; ++a) ASSERT_EQ(q[a], p[a]) << k << " axis " << a;
  }
  EXPECT_GT(taken, 5000);
  EXPECT_GT(declined, 1000);
  // Starts in the blocked voxel, in the voxel that lists a body, or within the margin of the grid's box.
  const float still[3] = {0.1f, 0.0f, 0.0f};
  for (const auto& start : {std::array<float, 3>{11.0f, 11.0f, 11.0f}, std::array<float, 3>{3.0f, 13.0f, 3.0f},
                            std::array<float, 3>{0.0005f, 4.0f, 4.0f}, std::array<float, 3>{4.0f, 15.9995f, 4.0f}}) {
    float p[3] = {start[0], start[1], start[2]};
    EXPECT_FALSE(quick.move(p, still, 0.5f));
  }
}

// ------------------------------------------------------------------------------------------------------------
// Samplers and position tests.

class FlipSampling : public FlipTrace {
 protected:
  void ocean(bool on) {
    solver.params.liquid = on ? 1 : 0;
    solver.params.initialFillLevel = 8.0f;
    solver.params.fillAsOcean = on;
    solver.gravityAxis = 2;
  }
  void fillLiquid(float value) {
    const int box[6] = {0, 0, 0, 16, 16, 16};
    const float transform[12] = {};
    ASSERT_TRUE(solver.fullResLiquid.allocate(box, transform));
    for (int64_t i = 0; i < 16 * 16 * 16; ++i) solver.fullResLiquid.getDenseData()[i] = value;
  }
};

TEST_F(FlipSampling, LiquidOutsideTheGridIsTheOcean) {
  const float deep[3] = {5.0f, 5.0f, -20.0f};
  const float atLevel[3] = {-10.0f, 5.0f, 8.5f};
  const float halfway[3] = {-10.0f, 5.0f, 8.0f};
  ocean(true);
  EXPECT_EQ(solver.sampleLiquid(deep), 1.0f);
  EXPECT_EQ(solver.sampleLiquid(atLevel), 0.0f);
  EXPECT_EQ(solver.sampleLiquid(halfway), 0.5f);
  ocean(false);
  EXPECT_EQ(solver.sampleLiquid(deep), 0.0f);
  // Inside, the channel; its gradient over two cells.
  fillLiquid(0.25f);
  solver.fullResLiquid.getDenseData()[3 + 16 * (3 + 16 * 3)] = 1.0f;
  const float p[3] = {3.0f, 3.0f, 3.0f};
  EXPECT_EQ(solver.sampleLiquid(p), 1.0f);
  const float between[3] = {3.5f, 3.0f, 3.0f};
  EXPECT_FLOAT_EQ(solver.sampleLiquid(between), 0.625f);
  const float side[3] = {2.0f, 3.0f, 3.0f};
  EXPECT_FLOAT_EQ(solver.liquidGradient(side).x, 0.75f);
  EXPECT_FLOAT_EQ(solver.liquidGradient(side).y, 0.0f);
}

TEST_F(FlipSampling, LiquidFractionLeavesBlockedVoxelsOut) {
  for (int64_t i = 0; i < solver.flipGrid.getVoxelCount(); ++i) solver.flipGrid.floatA.data[i] = 0.4f;
  solver.flipGrid.floatA.data[voxelIndex(0, 0, 0)] = 0.8f;
  // p = 2 lies midway between the centres of voxels 0 and 1 on every axis.
  const float p[3] = {2.0f, 2.0f, 2.0f};
  EXPECT_FLOAT_EQ(solver.sampleLiquidFraction(p), (0.8f + 7 * 0.4f) / 8.0f);
  solver.flipGrid.voxels.data[voxelIndex(1, 1, 1)].flags |= 1;
  EXPECT_FLOAT_EQ(solver.sampleLiquidFraction(p), (0.8f + 6 * 0.4f) / 7.0f);
  for (int k = 0; k < 8; ++k) solver.flipGrid.voxels.data[voxelIndex(k & 1, (k >> 1) & 1, (k >> 2) & 1)].flags |= 1;
  EXPECT_EQ(solver.sampleLiquidFraction(p), 0.0f);
  ocean(true);
  EXPECT_EQ(solver.sampleLiquidFraction(p), 1.0f);
}

TEST_F(FlipSampling, VelocityWeightsAndTheEmptyOutside) {
  for (int64_t i = 0; i < solver.flipGrid.getVoxelCount(); ++i) solver.flipGrid.voxels.data[i].vx = 2.0f;
  solver.flipGrid.voxels.data[voxelIndex(0, 0, 0)].vx = 10.0f;
  solver.flipGrid.floatA.data[voxelIndex(0, 0, 0)] = 0.999f;
  for (int64_t i = 1; i < solver.flipGrid.getVoxelCount(); ++i) solver.flipGrid.floatA.data[i] = 0.0f;
  const float p[3] = {2.0f, 2.0f, 2.0f};
  EXPECT_FLOAT_EQ(solver.sampleVelocity(p, false).x, (10.0f + 7 * 2.0f) / 8.0f);
  EXPECT_NEAR(solver.sampleVelocity(p, true).x, (10.0f * 1.0f + 7 * 2.0f * 0.001f) / (1.0f + 7 * 0.001f), 1e-5f);
  const float far[3] = {-10.0f, -10.0f, -10.0f};
  const LmUtils::Vector v = solver.sampleVelocity(far, false);
  EXPECT_EQ(v.x, 0.0f);
  EXPECT_EQ(v.y, 0.0f);
  EXPECT_EQ(v.z, 0.0f);
}

TEST_F(FlipSampling, FaceKernelAndConfinementEdges) {
  struct Case {
    float rx;
    float wx;
    bool any;
  };
  for (const Case& c : {Case{-0.5f, 2.25f, true}, Case{0.5f, 0.0f, false}, Case{-1.5f, 0.0f, false}}) {
    const float r[3] = {c.rx, 0.0f, 0.0f};
    float w[3];
    EXPECT_EQ(FluidCoreFLIP::faceKernelWeights(r, 1, w), c.any) << c.rx;
    EXPECT_FLOAT_EQ(w[0], c.wx);
  }
  // The minimum weight of a far offset across the face.
  const float r[3] = {-0.5f, 2.0f, 2.0f};
  float w[3];
  EXPECT_TRUE(FluidCoreFLIP::faceKernelWeights(r, 7, w));
  EXPECT_FLOAT_EQ(w[0], 0.001f);
  const int32_t cell[3] = {1, 2, 3};
  StillBody body;
  EXPECT_EQ(solver.confinementFactor(cell, nullptr, nullptr, 4.0f), 1.0f);
  EXPECT_EQ(solver.confinementFactor(cell, &body, nullptr, 4.0f), 0.0f);
}

TEST_F(FlipSampling, ViscosityFallsBackToTheSetting) {
  solver.params.viscosity = 0.3f;
  const float p[3] = {4.5f, 4.0f, 4.0f};
  EXPECT_EQ(solver.sampleViscosity(p), 0.3f);
  FlipTest::addAt(solver.liquid, 4.0f, 4.0f, 4.0f);
  solver.liquid.enableChannel(SimParticleSystemBase::ChViscosity, true);
  ASSERT_TRUE(solver.liquid.hasChannel(SimParticleSystemBase::ChViscosity));
  ASSERT_TRUE(solver.viscosityArray.setSize(16 * 16 * 16));
  for (float& value : solver.viscosityArray) value = 1.0f;
  solver.viscosityArray.data[4 + 16 * (4 + 16 * 4)] = 2.0f;
  EXPECT_FLOAT_EQ(solver.sampleViscosity(p), 1.5f);
  const float outside[3] = {-0.5f, 4.0f, 4.0f};
  EXPECT_FLOAT_EQ(solver.sampleViscosity(outside), 0.65f);
}

TEST_F(FlipSampling, SplashesInLiquid) {
  solver.flags |= FluidCoreBase::kSplashes;
  solver.params.splashFreeFall = 0.0f;
  fillLiquid(0.6f);
  const float p[3] = {4.5f, 4.5f, 4.5f};
  // By the liquid's value alone with a surface density; else above 0.9 with full neighbours.
  solver.params.surfaceDensity = 1.0f;
  EXPECT_TRUE(solver.splash.isInLiquid(p));
  solver.params.surfaceDensity = 0.0f;
  EXPECT_FALSE(solver.splash.isInLiquid(p));
  fillLiquid(1.0f);
  EXPECT_TRUE(solver.splash.isInLiquid(p));
  solver.fullResLiquid.getDenseData()[5 + 16 * (4 + 16 * 4)] = 0.4f;
  EXPECT_FALSE(solver.splash.isInLiquid(p));
  // Outside the grid, below the ocean level.
  ocean(true);
  const float below[3] = {-3.0f, 4.0f, 2.0f};
  EXPECT_TRUE(solver.splash.isInLiquid(below));
  const float above[3] = {-3.0f, 4.0f, 9.0f};
  EXPECT_FALSE(solver.splash.isInLiquid(above));
}

TEST_F(FlipSampling, NewPositionsAndParticlesLostOutside) {
  solver.flags |= FluidCoreBase::kFoam;
  solver.dt = 1.0f;
  solver.params.foamOutsideLife = 2.0f;
  float p[3] = {14.0f, 5.0f, 5.0f}, v[3] = {10.0f, 0.0f, 0.0f};
  // Foam without ages is lost once outside; with ages only by the speed limit at age 0.
  EXPECT_FALSE(solver.foam.checkNewPosition(p, v, 1.0f));
  FlipTest::addAt(solver.foam, 1.0f, 1.0f, 1.0f);
  solver.foam.enableChannel(SimParticleSystemBase::ChAge, true);
  float q[3] = {14.0f, 5.0f, 5.0f}, w[3] = {10.0f, 0.0f, 0.0f};
  EXPECT_TRUE(solver.foam.checkNewPosition(q, w, 1.0f));
  EXPECT_NEAR(q[0], 24.0f, 1e-4f);
  const float fast[3] = {501.0f, 0.0f, 0.0f};
  EXPECT_TRUE(solver.foam.isLostOutsideGrid(0x1, 0.0f, fast));
  EXPECT_FALSE(solver.foam.isLostOutsideGrid(0x1, 2.0f, w));
  EXPECT_TRUE(solver.foam.isLostOutsideGrid(0x1, 2.5f, w));
  EXPECT_FALSE(solver.foam.isLostOutsideGrid(0x2, 9.0f, fast));
}

}  // namespace
