// The motion of the grid solver's particle systems: drag particles carried by the grid velocity and removed
// when lost or of age.
#include <gtest/gtest.h>

#include "sim/grid/DragParticles.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/GridTestSupport.h"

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

  // From f.x = 0.9 the step reaches f.x = 1.2, but the high neighbour is solid: the particle stays at f.x = 0.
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

}  // namespace
