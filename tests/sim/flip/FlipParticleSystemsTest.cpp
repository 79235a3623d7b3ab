// The FLIP particle systems: channel storage, creation and removal, the interface's channel operations, the
// union's index map, the per-job buffers and the out-of-memory stops of failed growth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "FlipTestSupport.h"
#include "sim/flip/FluidCoreFLIP.h"

using FlipTest::addAt;
using FlipTest::flagsOf;

namespace {

// Exercises the particle systems of a FLIP solver through their public calls and raw channel
// arrays, without running a simulation step. Each fixture test starts from its own solver, whose
// liquid, foam, splash, mist, wet map and union systems share its flags, parameters and stop flag,
// so switches set in one test don't reach the next. Particles enter a system directly or through a
// buffer that gathers them and hands them over when flushed. The failure tests make large
// allocations fail and follow the result to the solver's stop flag and the emptied channels. The
// last two tests build their own solver to check pair ordering and the search tree.
class FlipSystems : public ::testing::Test {
 protected:
  FluidCoreFLIP solver{nullptr};
};

// Channel masks hold one bit per channel number: 0x1003 is channels 0, 1 and 12, and 0x1007 adds
// channel 2. The removal masks are tested against flag words instead; each one here contains 0x4,
// the bit killParticle sets.
TEST_F(FlipSystems, NamesKindsMasksAndListOrder) {
  struct Row {
    SystemFLIPBase* system;
    const char* name;
    int kind;
    uint32_t channels;
    uint32_t exported;
    uint32_t removal;
  };
  const Row rows[] = {
      {&solver.liquid, "Liquid", 0x40000, 0x1003, 1, 0x10085},  {&solver.wetMap, "WetMap", 0x50000, 0x3D005, 5, 0x10085},
      {&solver.foam, "Foam", 0x10000, 0x1007, 1, 0x10004},      {&solver.splash, "Splashes", 0x20000, 0x1007, 1, 0x10106},
      {&solver.mist, "Mist", 0x80000, 0x1007, 1, 0x10106},      {&solver.unionSystem, "union", 0, 0x1003, 1, 0x10085},
  };
  for (const Row& r : rows) {
    EXPECT_STREQ(r.system->getName(), r.name);
    EXPECT_EQ(r.system->getKind(), r.kind) << r.name;
    EXPECT_EQ(r.system->getExportChannelMask(true), r.channels) << r.name;
    EXPECT_EQ(r.system->getExportChannelMask(false), r.exported) << r.name;
    EXPECT_EQ(r.system->getRemovalMask(), r.removal) << r.name;
  }
  ASSERT_EQ(solver.particleSystems.count, 5);
  // The solver's list has its own order, with the wet map last, and leaves out the union, so an
  // index into it is not an index into the rows above.
  const SimParticleSystemBase* order[5] = {&solver.liquid, &solver.foam, &solver.splash, &solver.mist,
                                           &solver.wetMap};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(solver.particleSystems.data[i], order[i]);
  // The lookup finds "Liquid" under another letter case when its second argument is false.
  EXPECT_EQ(solver.getParticleSystem("LIQUID", false), &solver.liquid);
}

// Mist needs more than a flag: with foam, splashes and wetting switched on it stays inactive until
// splashSplit is above zero.
TEST_F(FlipSystems, ActivityFollowsTheSolversSwitches) {
  EXPECT_TRUE(solver.liquid.isActive());
  EXPECT_FALSE(solver.foam.isActive());
  EXPECT_FALSE(solver.mist.isActive());
  solver.flags |= FluidCoreBase::kFoam | FluidCoreBase::kSplashes | FluidCoreBase::kWetting;
  EXPECT_TRUE(solver.foam.isActive());
  EXPECT_TRUE(solver.splash.isActive());
  EXPECT_TRUE(solver.wetMap.isActive());
  EXPECT_FALSE(solver.mist.isActive());
  solver.params.splashSplit = 0.5f;
  EXPECT_TRUE(solver.mist.isActive());
  // Resimulating: only the systems resimulated, and the liquid only for colour or viscosity on the grid.
  solver.flags |= FluidCoreBase::kGridResimulation;
  solver.params.resimulateFoam = true;
  EXPECT_TRUE(solver.foam.isActive());
  EXPECT_FALSE(solver.splash.isActive());
  EXPECT_FALSE(solver.liquid.isActive());
  solver.channelMask = 0x400000;
  EXPECT_TRUE(solver.liquid.isActive());
}

TEST_F(FlipSystems, NewParticlesGetChannelDefaultsAndIds) {
  solver.params.viscosity = 0.75f;
  solver.params.defaultLiquidColour = {0.1f, 0.2f, 0.3f};
  solver.cellCounts[0] = solver.cellCounts[1] = solver.cellCounts[2] = 10;
  SystemLiquid& liquid = solver.liquid;
  // The bits are set while the system is still empty, so no existing particles lack values for the
  // new channels.
  liquid.particleChannels |= (1u << 17) | (1u << 4) | (1u << 8) | (1u << 13) | (1u << 10) | (1u << 3);
  EXPECT_EQ(addAt(liquid, 5.0f, 2.5f, 10.0f, 1.0f, 2.0f, 3.0f), 0);
  float value[3] = {};
  ASSERT_EQ(liquid.getChannelValue(0, 17, value), 1);
  EXPECT_EQ(value[0], 0.75f);
  ASSERT_EQ(liquid.getChannelValue(0, 4, value), 1);
  EXPECT_EQ(value[2], 0.3f);
  ASSERT_EQ(liquid.getChannelValue(0, 8, value), 1);
  // Channel 8 holds the position as a fraction of the grid: 5 / 10, 2.5 / 10 and 10 / 10 on a grid
  // of 10 cells a side.
  EXPECT_FLOAT_EQ(value[0], 0.5f);
  EXPECT_FLOAT_EQ(value[1], 0.25f);
  EXPECT_FLOAT_EQ(value[2], 1.0f);
  // Starts at zero so that the all-ones default must really have been written by the read.
  uint32_t wall = 0;
  ASSERT_EQ(liquid.getChannelValue(0, 13, &wall), 1);
  EXPECT_EQ(wall, 0xFFFFFFFFu);
  EXPECT_EQ(liquid.getParticleId(0), 1u);
  EXPECT_EQ(addAt(liquid, 1.0f, 1.0f, 1.0f), 1);
  EXPECT_EQ(liquid.getParticleId(1), 2u);
  EXPECT_EQ(liquid.getVelocity(0)[1], 2.0f);
  // A buffer without a wall-cell channel takes no wall-cell word.
  SystemLiquid plain(&solver);
  MTParticleBuffer buffer(&plain, 4);
  const float p[3] = {1, 1, 1};
  // The returned index counts within the buffer; the system's own count stays 0 because nothing
  // has been flushed.
  EXPECT_EQ(plain.createParticle(p, p, nullptr, &buffer), 0);
  EXPECT_EQ(buffer.slots[13].count, 0);
  EXPECT_EQ(buffer.particleCount(), 1);
  EXPECT_EQ(plain.getCount(), 0);
}

// Positions take three floats each, so 7 floats make 7 / 3 = 2 whole particles and the odd float
// is not counted.
TEST_F(FlipSystems, CountIsWholeParticlesOfThePositionChannel) {
  solver.liquid.slots[0].setSize(7);
  EXPECT_EQ(solver.liquid.getCount(), 2);
}

// Removing the last particle only shortens the arrays. Removing particle 0 of the remaining two
// puts old particle 1 (x = 1, velocity 11) at index 0, so an index held across a removal may name
// another particle.
TEST_F(FlipSystems, RemovalMovesTheLastParticleIntoTheGap) {
  SystemLiquid& liquid = solver.liquid;
  for (int i = 0; i < 3; ++i) addAt(liquid, float(i), 0.0f, 0.0f, float(10 + i));
  liquid.removeParticle(2);
  ASSERT_EQ(liquid.getCount(), 2);
  EXPECT_EQ(liquid.getPosition(0)[0], 0.0f);
  EXPECT_EQ(liquid.getPosition(1)[0], 1.0f);
  EXPECT_EQ(liquid.slots[12].count, 2);
  liquid.removeParticle(0);
  ASSERT_EQ(liquid.getCount(), 1);
  EXPECT_EQ(liquid.getPosition(0)[0], 1.0f);
  EXPECT_EQ(liquid.getVelocity(0)[0], 11.0f);
  // Counts are in elements, not particles: one particle leaves three velocity floats, while
  // channel 12 holds one word per particle.
  EXPECT_EQ(liquid.slots[1].count, 3);
}

// The wet flag 0x40 alone changes the weight. With ownParticleCount at 1 particle 0 weighs 10000;
// at 0 the weight comes from wetDynamics. The expected 0.2512 is 10^0.4 x 10^-1, the exponent
// taken to the nearest tenth; an exact 10^-0.625 would be about 0.237 and miss the tolerance.
TEST_F(FlipSystems, LiquidWeightOfWetParticles) {
  SystemLiquid& liquid = solver.liquid;
  addAt(liquid, 0, 0, 0);
  EXPECT_EQ(liquid.getParticleWeight(0), 1.0f);
  const uint32_t wet = 0x40;
  liquid.setChannelValue(0, 12, &wet, false);
  liquid.ownParticleCount = 1;
  EXPECT_EQ(liquid.getParticleWeight(0), 10000.0f);
  liquid.ownParticleCount = 0;
  solver.params.wetDynamics = 0.25f;
  // x = 6 x 0.25 x 0.25 - 1 = -0.625: k = 4, e = -1.
  EXPECT_NEAR(liquid.getParticleWeight(0), 0.2512, 1e-4);
}

TEST_F(FlipSystems, LiquidBlendFactorFollowsTheStepsSpeed) {
  solver.dt = 0.5f;
  solver.params.nonNewtonian = 1.0f;
  addAt(solver.liquid, 0, 0, 0, 2.0f, 0.0f, 0.0f);
  EXPECT_NEAR(solver.liquid.getBlendFactor(0), 0.5f, 1e-6);
}

// Members occupy consecutive index ranges in the order they were added: liquid 0 to 9, foam 10 to
// 14. Index 12 is therefore foam particle 12 - 10 = 2, at x = 102. Indices 9 and 10 check both
// sides of the border, and 15, one past the end, yields no system.
TEST_F(FlipSystems, UnionMapsIndicesThroughItsMembers) {
  for (int i = 0; i < 10; ++i) addAt(solver.liquid, float(i), 0, 0);
  for (int i = 0; i < 5; ++i) addAt(solver.foam, 100.0f + float(i), 0, 0);
  PGUnion& u = solver.unionSystem;
  ASSERT_TRUE(u.addSystem(&solver.liquid));
  ASSERT_TRUE(u.addSystem(&solver.foam));
  EXPECT_EQ(u.getCount(), 15);
  int64_t local = -1;
  EXPECT_EQ(u.locate(12, &local), &solver.foam);
  EXPECT_EQ(local, 2);
  EXPECT_EQ(u.getPosition(12)[0], 102.0f);
  EXPECT_EQ(u.locate(10, &local), &solver.foam);
  EXPECT_EQ(local, 0);
  EXPECT_EQ(u.getFlags(9), solver.liquid.getFlags(9));
  EXPECT_EQ(u.locate(15, &local), nullptr);
}

TEST_F(FlipSystems, ChannelOperationsOfTheInterface) {
  SystemFoam& foam = solver.foam;
  for (int i = 0; i < 3; ++i) addAt(foam, float(i), 0, 0);
  // A missing channel is made only when asked for.
  const float age = 4.0f;
  foam.setChannelValue(1, 3, &age, false);
  EXPECT_FALSE(foam.hasChannel(3));
  foam.setChannelValue(1, 3, &age, true);
  ASSERT_TRUE(foam.hasChannel(3));
  float read = 0.0f;
  // Creating the channel for particle 1 gives the other particles zero.
  foam.getChannelValue(0, 3, &read);
  EXPECT_EQ(read, 0.0f);
  foam.getChannelValue(1, 3, &read);
  EXPECT_EQ(read, 4.0f);
  const float y = 9.0f;
  // The pointer is to the whole vector, not to the one component: element 1 is picked from it, so
  // passing only the address of y would be wrong.
  foam.setChannelComponent(2, 1, 1, std::vector<float>{0.0f, y, 0.0f}.data(), false);
  EXPECT_EQ(foam.getVelocity(2)[1], 9.0f);
  foam.clearChannel(3);
  // The variable still holds 4 here, so reading 0 shows that clearing zeroed the values and left
  // the channel readable.
  foam.getChannelValue(1, 3, &read);
  EXPECT_EQ(read, 0.0f);
  // A held channel without data is not there.
  foam.particleChannels |= 1u << 5;
  EXPECT_FALSE(foam.hasChannel(5));

  // Killing only marks a particle. The bit is added to the word, 0x41 becoming 0x45, and the
  // particle keeps its index until something removes it.
  foam.killParticle(1);
  EXPECT_EQ(flagsOf(foam, 1), SystemFLIPBase::kKilled);
  const uint32_t word = 0x41;
  foam.setChannelValue(2, 12, &word, false);
  foam.killParticle(2);
  EXPECT_EQ(flagsOf(foam, 2), 0x45u);

  const float data[3] = {7.0f, 8.0f, 9.0f};
  // Takes one value per particle, three here, and makes the channel if it is absent.
  foam.setChannelData(9, data);
  EXPECT_TRUE(foam.hasChannel(9));
  foam.getChannelValue(2, 9, &read);
  EXPECT_EQ(read, 9.0f);

  // Entry i names the old index that moves to place i, so old particle 2 comes first. Read the
  // other way round, place 0 would get old particle 1. The other channels move along, as channel 9
  // shows.
  const int order[3] = {2, 0, 1};
  foam.reorder(order);
  EXPECT_EQ(foam.getPosition(0)[0], 2.0f);
  EXPECT_EQ(foam.getPosition(1)[0], 0.0f);
  foam.getChannelValue(0, 9, &read);
  EXPECT_EQ(read, 9.0f);

  // Growing the count fills the added positions with zeros.
  foam.setCount(5);
  EXPECT_EQ(foam.getCount(), 5);
  EXPECT_EQ(foam.getPosition(4)[0], 0.0f);
  // Reserving less than is held must not drop particles. The argument counts particles while
  // capacity counts floats, hence 64 x 3 = 192.
  foam.reserve(0);
  foam.reserve(64);
  EXPECT_GE(foam.slots[0].capacity, 64 * 3);
  EXPECT_EQ(foam.getCount(), 5);
}

TEST_F(FlipSystems, EnablingTheIdChannelNumbersTheParticles) {
  SystemLiquid& liquid = solver.liquid;
  for (int i = 0; i < 3; ++i) addAt(liquid, 0, 0, 0);
  EXPECT_EQ(liquid.enableChannel(10, true), 1);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(liquid.getParticleId(i), i + 1);
  // With nextId at 4 the next particle gets 5, so id 4 goes unused: ids need not be consecutive.
  EXPECT_EQ(liquid.nextId.load(), 4u);
  EXPECT_EQ(addAt(liquid, 0, 0, 0), 3);
  EXPECT_EQ(liquid.getParticleId(3), 5u);
  // A channel in the export mask stays; others go; an inactive system drops everything.
  liquid.exportMask |= 1u << 10;
  EXPECT_EQ(liquid.enableChannel(10, false), 0);
  EXPECT_TRUE(liquid.hasChannel(10));
  liquid.enableChannel(3, true);
  EXPECT_TRUE(liquid.hasChannel(3));
  liquid.enableChannel(3, false);
  EXPECT_FALSE(liquid.hasChannel(3));
  addAt(solver.foam, 1, 1, 1);
  // Foam is off in a fresh solver, so even a request to add a channel empties the system and
  // returns 0.
  EXPECT_EQ(solver.foam.enableChannel(3, true), 0);
  EXPECT_EQ(solver.foam.getCount(), 0);
}

TEST_F(FlipSystems, SplashesGetUnitSizeAndOneRestDistance) {
  EXPECT_EQ(solver.splash.addParticle(std::vector<float>{1, 2, 3}.data(), nullptr, nullptr), 0u);
  float size = 0.0f;
  solver.splash.getChannelValue(0, 2, &size);
  EXPECT_EQ(size, 1.0f);
  ParticleGraph graph;
  // The graph is empty and no particle data is passed, yet a single distance of 0.5 comes out:
  // splashes don't use one distance per neighbour.
  solver.splash.setRestDistances(nullptr, graph);
  ASSERT_EQ(graph.distances.count, 1);
  EXPECT_EQ(graph.distances.data[0], 0.5f);
}

TEST_F(FlipSystems, RestDistancesRespectSizes) {
  SystemFoam& foam = solver.foam;
  addAt(foam, 0, 0, 0);
  addAt(foam, 1, 0, 0);
  foam.slots[2].data[0] = 2.0f;
  foam.slots[2].data[1] = 3.0f;
  ParticleGraph graph;
  // Neighbours lie in one flat list, and each particle owns the stretch given by its offset and
  // count: particle 0 has entry 0 (particle 1), particle 1 has entry 1 (particle 0).
  const int32_t neighbours[2] = {1, 0};
  for (int32_t n : neighbours) graph.neighbours.append(n);
  graph.offsets.append(0);
  graph.offsets.append(1);
  graph.counts.append(1);
  graph.counts.append(1);
  foam.setRestDistances(nullptr, graph);
  ASSERT_EQ(graph.distances.count, 2);
  // For sizes 2 and 3 the distance is 3, not their mean of 2.5.
  EXPECT_EQ(graph.distances.data[0], 3.0f);
  // A channel exists as data plus a mask bit, so both are taken away; without sizes the distance
  // falls back to 1.
  foam.slots[2].freeMem();
  foam.particleChannels &= ~4u;
  foam.setRestDistances(nullptr, graph);
  EXPECT_EQ(graph.distances.data[1], 1.0f);
}

TEST_F(FlipSystems, ScaledViscosityHonoursItsThreshold) {
  solver.dt = 0.01f;
  SystemLiquid& liquid = solver.liquid;
  addAt(liquid, 0, 0, 0);
  const float v = 0.8f;
  liquid.setChannelValue(0, 17, &v, true);
  // At this dt a viscosity of 1 scales to 30, so 0.8 gives 24, and the values clamped to 1 below
  // give 30.
  EXPECT_NEAR(liquid.scaledViscosity(0), 24.0f, 1e-4);
  // Above the top of its range a viscosity counts as 1, and one that is not a number as none.
  for (const float outside : {2.0f, 1e30f, std::numeric_limits<float>::infinity()}) {
    liquid.setChannelValue(0, 17, &outside, true);
    EXPECT_NEAR(liquid.scaledViscosity(0), 30.0f, 1e-4) << outside;
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  liquid.setChannelValue(0, 17, &nan, true);
  EXPECT_EQ(liquid.scaledViscosity(0), 0.0f);
  liquid.setChannelValue(0, 17, &v, true);
  // Once switched on, a threshold of 3 suppresses the result and 2 lets it through; the factor
  // then halves 24 to 12.
  liquid.relax.thresholdSwitch = 1;
  liquid.relax.threshold = 3;
  EXPECT_EQ(liquid.scaledViscosity(0), 0.0f);
  liquid.relax.threshold = 2;
  liquid.relax.factor = 0.5f;
  EXPECT_NEAR(liquid.scaledViscosity(0), 12.0f, 1e-4);
}

// Every job adds its particles to a buffer and flushes it: the system receives them in job order.
class BufferJobs : public KYXUtils::KyxParallel {
 public:
  explicit BufferJobs(SystemFLIPBase* targetArg) : target(targetArg) {}
  void doParallelJob(KYXUtils::Job* job) override {
    // The buffer is local to the job, so jobs share nothing while they create particles and meet
    // only in the flush.
    MTParticleBuffer buffer(target, 4);
    // Job j adds j + 1 particles, so a block landing out of turn shifts the positions the test
    // compares.
    for (int k = 0; k <= job->index; ++k) {
      const float p[3] = {float(job->index), float(k), 0.0f};
      target->createParticle(p, p, nullptr, &buffer);
    }
    // Passing the job gives the flush its place in the order.
    buffer.flush(job);
  }
  SystemFLIPBase* target;
};

TEST_F(FlipSystems, BufferFlushesLandInJobOrder) {
  constexpr int kJobs = 6;
  BufferJobs jobs(&solver.liquid);
  jobs.createJobs(nullptr, kJobs, nullptr, nullptr);
  jobs.distributeRange(kJobs);
  // Thread timing differs between runs, so the order is checked many times.
  for (int run = 0; run < 100; ++run) {
    solver.liquid.clear();
    solver.boundSystem.store(&solver.liquid);
    jobs.run(0, nullptr);
    // Six jobs add 1 + 2 + ... + 6 = 21 particles. The check aborts the test on a mismatch, which
    // keeps the reads below in range.
    ASSERT_EQ(solver.liquid.getCount(), kJobs * (kJobs + 1) / 2) << "run " << run;
    int64_t i = 0;
    for (int j = 0; j < kJobs; ++j)
      for (int k = 0; k <= j; ++k, ++i) {
        ASSERT_EQ(solver.liquid.getPosition(i)[0], float(j)) << "run " << run;
        ASSERT_EQ(solver.liquid.getPosition(i)[1], float(k)) << "run " << run;
      }
    // Flushing changes the particles, so the system must no longer count as bound afterwards.
    EXPECT_EQ(solver.boundSystem.load(), nullptr);
  }
}

TEST_F(FlipSystems, FailedGrowthStopsWithEveryChannelEmptied) {
  SystemLiquid& liquid = solver.liquid;
  for (int i = 0; i < 4; ++i) addAt(liquid, float(i), 0, 0);
  // 30000 floats are room for 10000 positions, so the reserve below needs no new position memory.
  // Velocities need 120000 bytes, above the 65536 limit, and fail second.
  ASSERT_TRUE(liquid.slots[0].reserve(30000, true));
  {
    FlipTest::FailLargeAllocations fail(1 << 16);
    // The position channel has its room, the velocity one cannot get it: nothing may stay behind.
    liquid.reserve(10000);
  }
  EXPECT_NE(solver.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_TRUE(solver.flags & FluidCoreBase::kOutOfMemory);
  for (const auto& channel : liquid.slots) EXPECT_EQ(channel.count, 0);

  FluidCoreFLIP other(nullptr);
  for (int i = 0; i < 200; ++i) addAt(other.liquid, 0, 0, 0);
  ASSERT_TRUE(other.liquid.slots[0].reserve(30000, true));
  {
    // 200 particles take 200 x 3 x 4 = 2400 bytes per vector channel, so the next growth of the
    // velocities exceeds the limit while positions still have room. This reaches the failure
    // through adding particles, not through reserve.
    FlipTest::FailLargeAllocations fail(2400);
    while (other.FluidCoreBase::stopFlag.load() == 0) addAt(other.liquid, 0, 0, 0);
  }
  for (int c = 0; c < 18; ++c) EXPECT_EQ(other.liquid.slots[c].count, 0) << c;
  EXPECT_EQ(other.liquid.getCount(), 0);
}

// A failure inside a buffer stays local: it sets its own flag and empties its channels, and the
// solver's stop flag remains clear. Only the flush stops the run, and it also empties the system,
// including the three particles already there.
TEST_F(FlipSystems, AFailedBufferStopsTheRunAtItsFlush) {
  for (int i = 0; i < 3; ++i) addAt(solver.liquid, 0, 0, 0);
  MTParticleBuffer buffer(&solver.liquid, 0);
  {
    FlipTest::FailLargeAllocations fail(64);
    const float p[3] = {1, 1, 1};
    // Five positions fill 60 of the 64 bytes and eight need 96, so the failure must come within
    // this bound.
    for (int i = 0; i < 8 && !buffer.failed; ++i) solver.liquid.createParticle(p, p, nullptr, &buffer);
  }
  ASSERT_TRUE(buffer.failed);
  for (const auto& channel : buffer.slots) EXPECT_EQ(channel.count, 0);
  EXPECT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  buffer.flush(nullptr);
  EXPECT_NE(solver.FluidCoreBase::stopFlag.load(), 0);
  EXPECT_EQ(solver.liquid.getCount(), 0);
}

}  // namespace

namespace {

// Ordering by size, then index, lets a pair be handled from one side only; the index breaks the
// tie between particles 0 and 2, both of size 2. PrtOrder uses the index alone.
TEST(FlipFoamOrder, SmallerFirstThenLowerIndex) {
  FluidCoreFLIP solver(nullptr);
  const float sizes[4] = {2.0f, 1.0f, 2.0f, 3.0f};
  for (float size : sizes) {
    addAt(solver.foam, 0, 0, 0);
    solver.foam.slots[2].data[solver.foam.getCount() - 1] = size;
  }
  SystemFoam::Order order(&solver.foam, 2);
  EXPECT_TRUE(order.skip(2));   // itself
  EXPECT_FALSE(order.skip(0));  // as large, before it
  EXPECT_FALSE(order.skip(1));  // smaller
  EXPECT_TRUE(order.skip(3));   // larger
  PrtOrder plain(2);
  EXPECT_FALSE(plain.skip(1));
  EXPECT_TRUE(plain.skip(2));
}

TEST(FlipTree, FindsTheNearestParticles) {
  FluidCoreFLIP solver(nullptr);
  // Particle i sits at (i % 10, i / 10), so the point nearest to (3.1, 4) is 4 x 10 + 3 = 43.
  for (int i = 0; i < 100; ++i) addAt(solver.liquid, float(i % 10), float(i / 10), 0.0f);
  // The tree is built from the positions as they are now, so it must follow the last particle
  // added.
  ASSERT_TRUE(solver.liquid.tree.build());
  KYXUtils::KyxKDTree::PT found[4];
  ASSERT_EQ(solver.liquid.tree.findNearest({3.1f, 4.0f, 0.0f}, found, 1, 10.0f, nullptr), 1);
  EXPECT_EQ(found[0].index, 43);
  KYXUtils::KyxArray<int, int, 0, 1> near;
  solver.liquid.tree.collectSphere({5.0f, 5.0f, 0.0f}, 1.01f, near);
  // The centre and its four neighbours at distance 1 are inside 1.01; the diagonal ones, at about
  // 1.41, are not.
  EXPECT_EQ(near.count, 5);
  // Particles before 55 only: the filter of ordered pairs.
  PrtOrder before(55);
  EXPECT_EQ(solver.liquid.tree.findNearest({5.0f, 5.0f, 0.0f}, found, 1, 10.0f, &before), 1);
  EXPECT_NE(found[0].index, 55);
  // Particles 45 and 54 are equally near, so the test accepts either and checks only that the
  // index is below 55.
  EXPECT_LT(found[0].index, 55);
  solver.liquid.clear();
  EXPECT_EQ(solver.liquid.getCount(), 0);
}

}  // namespace
