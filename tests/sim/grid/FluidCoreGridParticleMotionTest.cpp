// The motion of the grid solver's particle systems: drag particles carried by the grid velocity and removed
// when lost or of age.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/grid/DragParticles.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/GridTestSupport.h"
#include "sim/grid/Splashes.h"

namespace {

using Record = FluidCoreGrid::GridPartStorage;

// A 6 x 3 x 3 fire/smoke grid moving at 3 cells per second along +x, one simulation thread.
struct DragMotion : ::testing::Test {
  void SetUp() override {
    s = h.solver;
    ASSERT_TRUE(s->initCore(6, 3, 3, 0));
    s->dt = 0.1f;
    for (int64_t i = 0; i < s->getVoxelCount(); ++i) s->voxelGrid.voxels.data[i].vx = 3.0f;
    drag = new FluidCoreGrid::DragParticles(s, "Emitter");
    s->particleSystems.append(drag);
  }
  Record& add(float x, float y, float z, float birth, uint64_t id) {
    drag->setCount(drag->particles.count + 1);
    Record& r = drag->particles[drag->particles.count - 1];
    r = Record{{x, y, z}, birth, id};
    return r;
  }
  GridTest::Harness h{1};
  FluidCoreGrid* s = nullptr;
  FluidCoreGrid::DragParticles* drag = nullptr;
};

TEST_F(DragMotion, AParticleMovesWithTheFlowAndStopsAtASolid) {
  Record r{{1.5f, 1.5f, 1.5f}, 0.0f, 1};
  ASSERT_TRUE(s->advectDragParticle(r, 0.1f));
  EXPECT_NEAR(r.pos[0], 1.8f, 1e-5f);
  EXPECT_NEAR(r.pos[1], 1.5f, 1e-6f);

  // From f.x = 0.9 the step reaches f.x = 1.2, but the high neighbour is solid: the particle stays at f.x =
  // 0.
  s->markVoxelSolid({&s->voxelGrid, s->getVoxelIndex(2, 1, 1)});
  r = Record{{1.9f, 1.5f, 1.5f}, 0.0f, 1};
  ASSERT_TRUE(s->advectDragParticle(r, 0.1f));
  EXPECT_FLOAT_EQ(r.pos[0], 1.0f);
  EXPECT_FLOAT_EQ(r.pos[1], 1.5f);
}

TEST_F(DragMotion, ParticlesOutsideOrInTheLastCellAreLost) {
  for (float x : {-0.5f, 5.5f, 6.5f}) {
    Record r{{x, 1.5f, 1.5f}, 0.0f, 1};
    EXPECT_FALSE(s->advectDragParticle(r, 0.1f)) << x;
  }
}

TEST_F(DragMotion, StepRemovesLostAndAgedParticlesUnlessAResimulationKeepsThem) {
  drag->lifeLimited = 1;
  drag->life = 1.0f;
  drag->lifeSpread = 0.5f;
  s->stats.simTime = 1.0;
  add(1.2f, 1.5f, 1.5f, 0.5f, 1);  // young: moves on
  add(1.2f, 1.5f, 1.5f, 0.0f, 2);  // age 1 reaches its life
  add(5.5f, 1.5f, 1.5f, 0.9f, 3);  // in the last cell: lost
  s->flags |= FluidCoreBase::kGridResimulation | FluidCoreBase::kResimGridOnly;
  drag->step(0);
  ASSERT_EQ(drag->particles.count, 3);
  EXPECT_NEAR(drag->particles[0].pos[0], 1.5f, 1e-5f);
  EXPECT_EQ(drag->particles[2].birthTime, Record::kDead);

  s->flags &= ~(FluidCoreBase::kGridResimulation | FluidCoreBase::kResimGridOnly);
  drag->step(0);
  ASSERT_EQ(drag->particles.count, 1);
  EXPECT_EQ(drag->particles[0].id, 1u);
  EXPECT_NEAR(drag->particles[0].pos[0], 1.8f, 1e-5f);
}

using Splash = FluidCoreGrid::FoamBase::GridSecondaryPartStorage;

// A 16 x 4 x 4 liquid grid, empty, with a splash system; gravity off unless a test turns it on.
struct SplashMotion : ::testing::Test {
  void SetUp() override {
    s = h.solver;
    s->params.liquid = 1;
    s->params.splashSize = 1.0f;
    s->params.splashSplit = 0.0f;
    s->params.splashStickiness = 0.0f;
    s->params.airFriction = 0.0f;
    s->params.splashAffectsLiquid = 0.0f;
    s->params.splashTimeout = 10.0f;
    s->params.splashToFoam = 0.0f;
    s->params.gridScale = 1.0f;
    s->params.cellSize = 0.1f;
    s->params.gravity = {0.0f, 0.0f, -9.81f};
    ASSERT_TRUE(s->initCore(16, 4, 4, 0));
    s->flags &= ~FluidCoreBase::kGravity;
    s->dt = 0.1f;
    for (int64_t i = 0; i < s->getVoxelCount(); ++i) s->voxelGrid.floatA.data[i] = 0.0f;
    splashes = new FluidCoreGrid::Splashes(s);
    s->particleSystems.append(splashes);
  }
  Splash& add(float x, float y, float z, float size) {
    splashes->setCount(int(splashes->particles.count) + 1);
    Splash& r = splashes->particles[splashes->particles.count - 1];
    r.pos[0] = x, r.pos[1] = y, r.pos[2] = z;
    r.size = size;
    r.birthTime = 0.0f;
    return r;
  }
  GridTest::Harness h{1};
  FluidCoreGrid* s = nullptr;
  FluidCoreGrid::Splashes* splashes = nullptr;
};

TEST_F(SplashMotion, AirborneSplashesFallButHalfSubmergedOnesStay) {
  s->flags |= FluidCoreBase::kGravity;
  Splash& flying = add(3.5f, 2.0f, 3.0f, 0.5f);
  flying.submersion = 0.0f;
  add(5.5f, 2.0f, 3.0f, 0.5f).submersion = 0.5f;
  splashes->step(0);
  // gd = -9.81 x 0.1 / 0.1 cells per second; one step moves it by gd dt.
  EXPECT_NEAR(splashes->particles[0].vel[2], -9.81f, 1e-4f);
  EXPECT_NEAR(splashes->particles[0].pos[2], 3.0f - 0.981f, 1e-4f);
  EXPECT_EQ(splashes->particles[1].vel[2], 0.0f);
  EXPECT_EQ(splashes->particles[1].pos[2], 3.0f);
}

TEST_F(SplashMotion, SplitChildrenNeverExceedTheParentVolume) {
  s->params.splashSplit = 100.0f;
  for (uint32_t start : {1u, 2u, 3u, 77u}) {
    Splash parent{};
    parent.pos[0] = 2.5f, parent.pos[1] = 2.0f, parent.pos[2] = 2.0f;
    parent.size = 2.0f;
    parent.vel[0] = 100.0f;
    KYXUtils::KyxArray<Splash, int64_t> children;
    uint32_t seed = start;
    splashes->splitSplash(parent, &seed, children);
    double volume = 0.0;
    for (const Splash& c : children) volume += double(c.size) * c.size * c.size;
    EXPECT_GT(children.count, 0);
    EXPECT_LE(volume, 8.0 + 1e-4);
    EXPECT_LE(volume + double(parent.size) * parent.size * parent.size, 8.0 + 1e-4);
  }
  // A zero splash size and a splash of no size: no children, and the split ends.
  s->params.splashSize = 0.0f;
  Splash empty{};
  empty.vel[0] = 10.0f;
  KYXUtils::KyxArray<Splash, int64_t> none;
  uint32_t seed = 5;
  splashes->splitSplash(empty, &seed, none);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(empty.size, 0.0f);
}

// Liquid at half fill racing at 10 cells per second over a solid floor cell sheds splashes by wall shear
// (R = 1e6 x 10 x 0.1^2 = 1e5 > 1e4); the same cell on a grid face sheds none, whichever face it is.
TEST_F(SplashMotion, WallShearShedsSplashesInsideTheGridButNotOnItsFaces) {
  s->params.reynolds = 1.0f;
  s->params.splashBirth = 20.0f;
  s->params.splashBirthThreshold = 0.0f;
  s->params.splashVelocityMultiplier = 1.0f;
  for (int x : {5, 0, 15}) {
    const int64_t floor = s->getVoxelIndex(x, 2, 0);
    const int64_t cell = s->getVoxelIndex(x, 2, 1);
    s->markVoxelSolid({&s->voxelGrid, floor});
    s->voxelGrid.floatA.data[floor] = 1.0f;
    s->voxelGrid.floatA.data[cell] = 0.5f;
    s->voxelGrid.voxels.data[cell].vx = 10.0f;
    splashes->finishStep(0);
    if (x == 5) {
      EXPECT_GT(splashes->particles.count, 0);
      for (const Splash& p : splashes->particles) EXPECT_FLOAT_EQ(p.pos[2], 2.0f);
    } else {
      EXPECT_EQ(splashes->particles.count, 0) << x;
    }
    s->unmarkVoxelSolid({&s->voxelGrid, floor});
    s->voxelGrid.floatA.data[floor] = 0.0f;
    s->voxelGrid.floatA.data[cell] = 0.0f;
    s->voxelGrid.voxels.data[cell].vx = 0.0f;
    splashes->setCount(0);
  }
}

TEST_F(SplashMotion, CompactionRemovesTheDistantAndGivesVolumeBack) {
  s->params.splashAffectsLiquid = 1.0f;
  add(1e4f, 0.0f, 0.0f, 0.5f);                 // squared distance 1e8: removed
  add(9.9e3f, 0.0f, 0.0f, 0.5f);               // 9.8e7: kept
  add(NAN, 0.0f, 0.0f, 0.5f);                  // removed
  Splash& dead = add(2.2f, 2.2f, 2.2f, 0.0f);  // a dead splash of no size over an empty cell
  dead.flags |= Splash::kDead;
  dead.vel[0] = 5.0f;
  Splash& landed = add(4.2f, 2.2f, 2.2f, 0.5f);
  landed.flags |= Splash::kDead;
  landed.vel[2] = -2.0f;
  uint32_t seed = 1;
  splashes->compact(seed);
  ASSERT_EQ(splashes->particles.count, 1);
  EXPECT_EQ(splashes->particles[0].pos[0], 9.9e3f);
  const int64_t empty = s->getVoxelIndex(2, 2, 2);
  EXPECT_EQ(s->voxelGrid.floatA.data[empty], 0.0f);
  EXPECT_TRUE(std::isfinite(s->voxelGrid.voxels.data[empty].vx));
  // m = min(1, 4 x 0.125) = 0.5 into an empty cell: F = 0.5 and the cell takes the splash's velocity.
  const int64_t wet = s->getVoxelIndex(4, 2, 2);
  EXPECT_FLOAT_EQ(s->voxelGrid.floatA.data[wet], 0.5f);
  EXPECT_FLOAT_EQ(s->voxelGrid.voxels.data[wet].vz, -2.0f);
}

}  // namespace
