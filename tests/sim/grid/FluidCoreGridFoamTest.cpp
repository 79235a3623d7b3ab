// The grid solver's foam and the contact solver it shares with sticky splashes: birth potential and births
// in thin air pockets, submersion and compaction, motion in and out of the liquid, the surface pattern, the
// wall hold, leaving the grid, and contacts (coincident particles, equal pushes, large splashes only).
#include <gtest/gtest.h>

#include <cmath>

#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/Foam.h"
#include "sim/grid/GridStageRunner.h"
#include "sim/grid/GridTestSupport.h"
#include "sim/grid/Splashes.h"

namespace {

using FoamRecord = FluidCoreGrid::Foam::GridFoamPartStorage;
using Splash = FluidCoreGrid::FoamBase::GridSecondaryPartStorage;

float distance(const float* a, const float* b) {
  const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// A 16 x 16 x 16 liquid grid, empty and still, with gravity off, a foam system, contacts off, no pattern,
// no wall hold and no births; tests switch on what they need.
struct FoamFixture : ::testing::Test {
  void SetUp() override {
    s = h.solver;
    FluidCoreParams& p = s->params;
    p.liquid = 1;
    p.strongSurface = 0;
    p.cellSize = 0.1f;
    p.gridScale = 1.0f;
    p.gravity = {0.0f, 0.0f, -9.81f};
    p.foamBirth = 0.0f;
    p.foamBirthThreshold = 0.0f;
    p.foamHalfLife = 1e6f;
    p.foamOutsideLife = 10.0f;
    p.foamSize = 1.0f;
    p.foamCycles = 0;
    p.foamRise = 2.0f;
    p.foamFall = 5.0f;
    p.foamStickiness = 0.0f;
    p.foamStickyDistance = 0.0f;
    p.foamPattern = 0.0f;
    p.foamPatternSize = 2.0f;
    ASSERT_TRUE(s->initCore(16, 16, 16, 0));
    s->flags &= ~FluidCoreBase::kGravity;
    s->gravityAxis = 2;
    s->dt = 0.1f;
    for (int64_t i = 0; i < s->getVoxelCount(); ++i) F(i) = 0.0f;
    foam = new FluidCoreGrid::Foam(s);
    s->particleSystems.append(foam);
  }
  float& F(int64_t i) { return s->voxelGrid.floatA.data[i]; }
  float& F(int x, int y, int z) { return F(s->getVoxelIndex(x, y, z)); }
  // Liquid below z = level (and at level with the given fraction).
  void fillBelow(int level, float surface) {
    for (int64_t i = 0; i < s->getVoxelCount(); ++i) {
      const int z = s->getVoxelCoords(i).z;
      F(i) = z < level ? 1.0f : z == level ? surface : 0.0f;
    }
  }
  FoamRecord& add(float x, float y, float z, float size = 1.0f) {
    foam->setCount(foam->particles.count + 1);
    FoamRecord& r = foam->particles[foam->particles.count - 1];
    r.pos[0] = x, r.pos[1] = y, r.pos[2] = z;
    r.size = size;
    r.birthTime = 0.0f;
    r.id = uint64_t(foam->particles.count);
    return r;
  }
  GridTest::Harness h{1};
  FluidCoreGrid* s = nullptr;
  FluidCoreGrid::Foam* foam = nullptr;
};

// Liquid below z = 6 and above z = 8, half-full cells at 6 and 8, air at 7: from the half-full cells the
// surface lies 0.84375 below (5.15625, by four bisections in the band 0.09) and above (8.84375), so the
// pocket is E = 3.6875 thick and K = 1 - 0.1 E = 0.63125; the march from either end covers z = 5 .. 9, and
// the potential is (1 - F) x 1.16 x K there.
TEST_F(FoamFixture, AThinAirPocketBetweenTwoSurfacesGivesBirthPotential) {
  for (int64_t i = 0; i < s->getVoxelCount(); ++i) {
    const int z = s->getVoxelCoords(i).z;
    F(i) = z == 7 ? 0.0f : z == 6 || z == 8 ? 0.5f : 1.0f;
  }
  LmUtils::Vector below{4.0f, 4.0f, 6.0f};
  ASSERT_TRUE(s->traceToSurface({0.0f, 0.0f, -1.0f}, below));
  EXPECT_FLOAT_EQ(below.z, 5.15625f);
  LmUtils::Vector above{4.0f, 4.0f, 6.0f};
  ASSERT_TRUE(s->traceToSurface({0.0f, 0.0f, 1.0f}, above));
  EXPECT_FLOAT_EQ(above.z, 8.84375f);

  s->computeFoamBirthPotential(0);
  const float K = 1.0f - 0.1f * 3.6875f;
  float expected[16] = {};
  expected[6] = expected[8] = 0.5f * 1.16f * K;
  expected[7] = 1.16f * K;
  for (int z = 0; z < 16; ++z)
    EXPECT_NEAR(s->voxelGrid.destinations.data[s->getVoxelIndex(5, 9, z)].t, expected[z], 1e-5f) << z;

  // No births with "fbirth" 0; with it, foam is born only in the half-full cells (the air cell holds too
  // little liquid), inside their cells and fully submerged, with "fsize".
  foam->finishStep(0);
  EXPECT_EQ(foam->particles.count, 0);
  s->params.foamBirth = 1.0f;
  foam->finishStep(0);
  ASSERT_GT(foam->particles.count, 100);
  for (const FoamRecord& r : foam->particles) {
    const int z = int(std::floor(r.pos[2]));
    ASSERT_TRUE(z == 6 || z == 8) << r.pos[2];
    EXPECT_EQ(r.patternTimer, -100.0f);
    EXPECT_EQ(r.size, 1.0f);
    EXPECT_FLOAT_EQ(r.submersion, F(int(r.pos[0]), int(r.pos[1]), z) +
                                      (r.pos[2] - float(z)) * (F(0, 0, z + 1) - F(0, 0, z)));
  }
}

TEST_F(FoamFixture, CompactionRemovesTheDeadTheDistantAndTheNonFinite) {
  add(1e4f, 0.0f, 0.0f);     // squared distance 1e8: removed
  add(9949.0f, 0.0f, 0.0f);  // 98982601: kept
  add(NAN, 1.0f, 1.0f);
  add(2.0f, 2.0f, 2.0f).flags |= FoamRecord::kDead;
  add(3.0f, 3.0f, 3.0f);
  foam->compact();
  ASSERT_EQ(foam->particles.count, 2);
  EXPECT_EQ(foam->particles[0].pos[0], 3.0f);
  EXPECT_EQ(foam->particles[1].pos[0], 9949.0f);
}

// gd = -9.81 x 0.1 / 0.1 = -9.81 cells per second; a submerged particle of full size takes the flow and rises
// at "frise"; one in the air falls with its drag: fallDrag = 9.81 / 5^2, k = 1 / (9.81 fallDrag + 1).
TEST_F(FoamFixture, SubmergedFoamRisesAndAirborneFoamFallsWithDrag) {
  s->flags |= FluidCoreBase::kGravity;
  FoamRecord& wet = add(4.5f, 4.5f, 4.5f);
  wet.submersion = 1.0f;
  FoamRecord& small = add(6.5f, 4.5f, 4.5f, 0.5f);
  small.submersion = 1.0f;
  add(8.5f, 4.5f, 10.5f).submersion = 0.0f;
  foam->step(0);
  EXPECT_NEAR(foam->particles[0].vel[2], 2.0f, 1e-5f);
  EXPECT_NEAR(foam->particles[0].pos[2], 4.7f, 1e-5f);
  EXPECT_NEAR(foam->particles[1].vel[2], 1.0f, 1e-5f);
  const float k = 1.0f / (9.81f * (9.81f / 25.0f) + 1.0f);
  EXPECT_NEAR(foam->particles[2].vel[2], -9.81f * k, 1e-4f);
  EXPECT_NEAR(foam->particles[2].pos[2], 10.5f - 0.981f * k, 1e-4f);
  EXPECT_EQ(foam->particles[2].flags & FoamRecord::kDead, 0);

  // With contacts off, foam in the air dies by the plain half-life rule.
  s->params.foamHalfLife = 1e-9f;
  foam->step(0);
  EXPECT_NE(foam->particles[2].flags & FoamRecord::kDead, 0);
  EXPECT_EQ(foam->particles[0].flags & FoamRecord::kDead, 0);
}

TEST_F(FoamFixture, FoamLeavingTheGridLivesForItsOutsideLife) {
  struct Case {
    float outsideLife, now;
    bool dead;
  };
  const Case cases[] = {{0.0f, 1.0f, true}, {2.0f, 1.0f, false}, {2.0f, 2.5f, true}};
  for (const Case& c : cases) {
    foam->setCount(0);
    s->params.foamOutsideLife = c.outsideLife;
    s->stats.simTime = c.now;
    add(0.5f, 4.5f, 4.5f);
    foam->traceParticle(0, {-2.0f, 0.0f, 0.0f});
    EXPECT_EQ((foam->particles[0].flags & FoamRecord::kDead) != 0, c.dead) << c.outsideLife << " " << c.now;
    EXPECT_LT(foam->particles[0].pos[0], 0.0f);
  }
  // Outside already, "foutlife" 0 loses it at the next move.
  s->params.foamOutsideLife = 0.0f;
  s->stats.simTime = 0.0;
  foam->particles[0].flags = 0;
  foam->particles[0].pos[0] = -1.5f;
  foam->traceParticle(0, {0.5f, 0.0f, 0.0f});
  EXPECT_NE(foam->particles[0].flags & FoamRecord::kDead, 0);
}

// Surface at z = 8 (half-full; liquid below): with M = 0.02 x 16 and b = 2, a particle at z = 8 finds the
// crossing at distance 0 and lies on the surface.
TEST_F(FoamFixture, SurfacePatternDecidesCoresAndPushesMembersAway) {
  fillBelow(8, 0.5f);
  s->params.foamPattern = 0.5f;
  FoamRecord& lone = add(4.0f, 4.0f, 8.0f);
  lone.submersion = 1.0f;
  FoamRecord& deep = add(4.0f, 4.0f, 3.0f);
  deep.submersion = 1.0f;
  foam->step(0);
  // Alone among the undecided (D = 0): a core with timer 1 / "fptrn".
  EXPECT_NE(foam->particles[0].flags & FoamRecord::kOnSurface, 0);
  EXPECT_FLOAT_EQ(foam->particles[0].patternTimer, 2.0f);
  EXPECT_EQ(foam->particles[1].flags & FoamRecord::kOnSurface, 0);
  EXPECT_EQ(foam->particles[1].patternTimer, -100.0f);

  // A member half a cell from that core is pushed away by "fptrnsz" x 0.1 x "fptrn" x dt x 30 = 0.3 cells
  // per second; the core's timer runs down by dt.
  FoamRecord& member = add(4.5f, 4.0f, 8.0f);
  member.submersion = 1.0f;
  member.patternTimer = -1.0f;
  foam->step(0);
  EXPECT_NEAR(foam->particles[2].vel[0], 0.3f, 1e-5f);
  EXPECT_NEAR(foam->particles[2].vel[1], 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(foam->particles[0].patternTimer, 1.9f);

  // Six undecided particles crowded within a hundredth of a cell almost surely become members.
  foam->setCount(0);
  for (int k = 0; k < 6; ++k) add(4.0f + 0.002f * float(k), 4.0f, 8.0f).submersion = 1.0f;
  foam->step(0);
  for (const FoamRecord& r : foam->particles) EXPECT_EQ(r.patternTimer, -1.0f);
}

// Particle in cell (4, 4, 4) a quarter cell from its closed -x face (solid at 3, 4, 4), in the air, moving
// at 2 cells per second: J = 0.25, b = 1 x 0.5 x 1.75 x 0.5 = 0.4375, so the anchor lies one step back,
// with mass 0.01 x 1 x 0.4375 x 100 and distance factor 2 - 0.4375.
TEST_F(FoamFixture, AParticleNearAWallInTheAirIsHeldByAnExtraContact) {
  s->params.foamStickiness = 0.5f;
  s->markVoxelSolid({&s->voxelGrid, s->getVoxelIndex(3, 4, 4)});
  s->voxelGrid.destinations.data[s->getVoxelIndex(4, 4, 4)] = {1.0f, 0.0f, 0.0f, 0.0f};
  FoamRecord& r = add(4.25f, 4.5f, 4.5f);
  r.submersion = 0.0f;
  r.vel[0] = 2.0f;
  LmUtils::Vector anchor;
  float mass = 0.0f, factor = 0.0f;
  ASSERT_EQ(foam->addWallContacts(0, &anchor, &mass, &factor), 1);
  EXPECT_NEAR(anchor.x, 4.05f, 1e-6f);
  EXPECT_FLOAT_EQ(anchor.y, 4.5f);
  EXPECT_NEAR(mass, 0.4375f, 1e-6f);
  EXPECT_NEAR(factor, 1.5625f, 1e-6f);
  // Submerged, still, or far from the wall: no hold.
  r.submersion = 0.5f;
  EXPECT_EQ(foam->addWallContacts(0, &anchor, &mass, &factor), 0);
  r.submersion = 0.0f;
  r.vel[0] = 0.0f;
  EXPECT_EQ(foam->addWallContacts(0, &anchor, &mass, &factor), 0);
  r.vel[0] = 2.0f;
  s->voxelGrid.destinations.data[s->getVoxelIndex(6, 4, 4)] = {1.0f, 0.0f, 0.0f, 0.0f};
  r.pos[0] = 6.5f;
  EXPECT_EQ(foam->addWallContacts(0, &anchor, &mass, &factor), 0);
}

// Two particles of size 1 on the same spot, submerged and still, with "fcycles" 10 (one cycle, so two
// sub-steps): the pair is pushed apart to the rest distance 1 along the direction of the lister's place in
// the range, (1, 5, 0.5) normalised, each by half (equal masses); nothing is NaN.
TEST_F(FoamFixture, CoincidentParticlesSeparateAlongAFixedDirection) {
  s->params.foamCycles = 10;
  fillBelow(16, 1.0f);
  add(8.0f, 8.0f, 8.0f).submersion = 1.0f;
  add(8.0f, 8.0f, 8.0f).submersion = 1.0f;
  foam->step(0);
  const float* a = foam->particles[0].pos;
  const float* b = foam->particles[1].pos;
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(std::isfinite(a[k]) && std::isfinite(b[k]));
  EXPECT_NEAR(distance(a, b), 1.0f, 1e-5f);
  const float n = std::sqrt(1.0f + 25.0f + 0.25f);
  EXPECT_NEAR(b[0] - 8.0f, 0.5f / n, 1e-5f);
  EXPECT_NEAR(b[1] - 8.0f, 2.5f / n, 1e-5f);
  EXPECT_NEAR(b[2] - 8.0f, 0.25f / n, 1e-5f);
  EXPECT_NEAR(a[1] - 8.0f, -2.5f / n, 1e-5f);
  // The velocity is the move over the step; both had a contact, and the solver's scratch is gone.
  EXPECT_NEAR(foam->particles[1].vel[1], 25.0f / n, 1e-3f);
  EXPECT_NE(foam->particles[0].flags & FoamRecord::kTouchedParticle, 0);
  EXPECT_NE(foam->particles[1].flags & FoamRecord::kTouchedParticle, 0);
  EXPECT_EQ(foam->contacts.count, 0);
  EXPECT_EQ(foam->tree.root.count, 0);
}

TEST_F(FoamFixture, PressureFallsWhenTheVelocityKeepsUpAndStaysInItsRange) {
  FoamRecord& r = add(4.5f, 4.5f, 4.5f);
  r.vel[0] = 1.0f;
  r.pressure = 0.5f;
  // (v - 0.9 vel) . vel = 0.1 for an unchanged velocity: 0.5 - 0.05 / 1.001.
  foam->updatePressure(0, {1.0f, 0.0f, 0.0f});
  EXPECT_NEAR(r.pressure, 0.5f - 0.05f / 1.001f, 1e-6f);
  foam->updatePressure(0, {-10.0f, 0.0f, 0.0f});
  EXPECT_FLOAT_EQ(r.pressure, 0.9f);
  foam->updatePressure(0, {100.0f, 0.0f, 0.0f});
  EXPECT_FLOAT_EQ(r.pressure, 0.0f);
  foam->updatePressure(0, {NAN, 0.0f, 0.0f});
  EXPECT_FLOAT_EQ(r.pressure, 0.0f);
}

// A particle that left the contact solver in one step (its partner died) takes part again in the next, and
// still dies of its half-life there.
TEST_F(FoamFixture, LeavingTheContactSolverLastsOneSolve) {
  s->params.foamCycles = 10;
  add(8.0f, 8.0f, 8.0f).flags |= FoamRecord::kLeftContactSolver;
  foam->particles[0].submersion = 0.0f;
  s->params.foamHalfLife = 1e-9f;
  foam->step(0);
  EXPECT_NE(foam->particles[0].flags & FoamRecord::kDead, 0);
}

// Sub-step displacements: the velocity's share of a sub-step, and a particle stuck in a solid cell at a wall
// leaves it through the one open side of an axis (here +x, 0.75 of a cell away, by 1.01 of it over the two
// sub-steps); one in a solid cell closed all round dies.
TEST_F(FoamFixture, SubStepsCarryStuckParticlesOutOfTheWall) {
  const int64_t stuck = s->getVoxelIndex(4, 4, 4);
  s->markVoxelSolid({&s->voxelGrid, stuck});
  for (int d : {0, 1, 2, 4, 5}) s->markVoxelSolid({&s->voxelGrid, s->getNeighbourIndex(stuck, d)});
  FoamRecord& free = add(8.5f, 8.5f, 8.5f);
  free.vel[2] = 3.0f;
  add(4.25f, 4.5f, 4.5f).flags |= FoamRecord::kTouchedWall;
  foam->contacts.setSize(2);
  foam->subStepDisplacement(0, 2, 2);
  EXPECT_FLOAT_EQ(foam->contacts[0].predicted[2], 3.0f * 0.1f / 2.0f);
  EXPECT_FLOAT_EQ(foam->contacts[1].predicted[0], 0.75f * 1.01f / 2.0f);
  EXPECT_FLOAT_EQ(foam->contacts[1].predicted[1], 0.0f);
  EXPECT_EQ(foam->particles[1].flags & FoamRecord::kDead, 0);

  s->markVoxelSolid({&s->voxelGrid, s->getNeighbourIndex(stuck, 3)});
  foam->subStepDisplacement(0, 2, 2);
  EXPECT_NE(foam->particles[1].flags & FoamRecord::kDead, 0);
}

// Two large sticky splashes half a cell apart (size 1, rest distance 1) are pushed apart by a quarter cell
// each within one step; a small splash beside them flies on its own while splitting is on, and the
// selection of large splashes is gone after the step.
TEST_F(FoamFixture, StickySplashesArePushedApartLargeOnesOnlyWhileSplitting) {
  s->flags |= FluidCoreBase::kSplashes;
  s->params.splashSize = 1.0f;
  s->params.splashStickiness = 0.01f;  // floor(0.01 x 1000 x 0.1 + 0.5) = 1 cycle
  s->params.airFriction = 0.0f;
  s->params.splashTimeout = 10.0f;
  for (float split : {0.0f, 50.0f}) {
    s->params.splashSplit = split;
    FluidCoreGrid::Splashes splashes(s);
    splashes.setCount(3);
    const float xs[3] = {8.0f, 8.5f, 8.2f};
    const float sizes[3] = {1.0f, 1.0f, 0.5f};
    for (int k = 0; k < 3; ++k) {
      Splash& r = splashes.particles[k];
      r.pos[0] = xs[k], r.pos[1] = 8.0f, r.pos[2] = 8.0f;
      r.size = sizes[k];
      r.birthTime = 0.0f;
    }
    splashes.step(0);
    EXPECT_EQ(splashes.selection.count, 0);
    const Splash* p = splashes.particles.data;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(p[k].flags & Splash::kDead, 0) << split;
    if (split == 0.0f) {
      // The small splash overlaps both and is pushed as well.
      EXPECT_NE(p[2].pos[0], 8.2f);
    } else {
      EXPECT_NEAR(p[0].pos[0], 7.75f, 1e-5f);
      EXPECT_NEAR(p[1].pos[0], 8.75f, 1e-5f);
      EXPECT_NEAR(p[0].vel[0], -2.5f, 1e-4f);
      EXPECT_EQ(p[2].pos[0], 8.2f);
    }
  }
}

// Foam on four simulation threads, with births, pattern, wall hold and contacts all on, keeps every
// particle finite and inside its range of life.
TEST(FoamThreads, AFullFoamStepOnFourThreadsStaysFinite) {
  GridTest::StageRun run(4);
  FluidCoreGrid& s = *run.solver;
  FluidCoreParams& p = s.params;
  p.liquid = 1;
  p.cellSize = 0.1f;
  p.foamBirth = 0.5f;
  p.foamBirthThreshold = 0.0f;
  p.foamSize = 0.5f;
  p.foamCycles = 60;
  p.foamRise = 1.0f;
  p.foamFall = 3.0f;
  p.foamStickiness = 0.5f;
  p.foamStickyDistance = 0.5f;
  p.foamPattern = 0.5f;
  p.foamPatternSize = 2.0f;
  s.flags |= FluidCoreBase::kFoam;
  ASSERT_TRUE(s.initCore(16, 16, 24, 0));
  s.gravityAxis = 2;
  s.dt = 0.05f;
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
    const Vec3i c = s.getVoxelCoords(i);
    s.voxelGrid.floatA.data[i] = c.z == 11 ? 0.0f : c.z == 10 || c.z == 12 ? 0.5f : c.z < 10 ? 1.0f : 0.0f;
    if (c.z == 12 && c.y < 8) s.voxelGrid.floatA.data[i] = 1.0f;
    if (c.x == 3 && c.y == 3 && c.z < 14) s.markVoxelSolid({&s.voxelGrid, i});
  }
  auto* foam = dynamic_cast<FluidCoreGrid::Foam*>(s.getParticleSystem("Foam", true));
  ASSERT_NE(foam, nullptr);
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(run.run([&](int t) {
      foam->step(t);
      if (s.syncPhase() == 0) foam->finishStep(t);
    }));
    s.stats.simTime += s.dt;
    ++s.stats.stepCount;
  }
  // Thousands of births per step: a mean of about 0.5 x 1000 x 0.05 x 0.37 = 9 in each half-full cell.
  ASSERT_GT(foam->particles.count, 2000);
  for (const FoamRecord& r : foam->particles) {
    for (float x : r.pos) ASSERT_TRUE(std::isfinite(x));
    for (float v : r.vel) ASSERT_TRUE(std::isfinite(v));
    ASSERT_EQ(r.flags & FoamRecord::kDead, 0);
    ASSERT_GE(r.pressure, 0.0f);
    ASSERT_LE(r.pressure, 0.9f);
  }
}

}  // namespace
