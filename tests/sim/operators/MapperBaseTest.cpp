/*
 * Checks which channels a mapper asks for and how it blends a target value into voxels and
 * particles. The tests set the mapper's channel number, call a blend with the current values in a
 * plain array, and read back what the test solver stored or the test particle system recorded.
 * Blending follows current + blend * (target - current), by component for vector channels and with
 * the mean of the target's three components for scalar ones.
 */
#include <gtest/gtest.h>

#include "OperatorTestSupport.h"
#include "sim/operators/MapperBase.h"

namespace {

using OperatorTest::ChannelSolver;
using OperatorTest::Particles;

// Channels 0, 2 and 25 ask for their own bit, while 100 covers channels 4 to 6 (0x70) and 101
// covers 7 to 9 (0x380). Numbers outside these, a negative one included, must give an empty mask.
TEST(MapperBase, FreshMapperAndItsChannelMasks) {
  MapperBase mapper;
  EXPECT_FALSE(mapper.active);
  EXPECT_EQ(mapper.channelMask, 6);
  EXPECT_EQ(mapper.particleChannel, -1);
  struct {
    int grid;
    int gridMask;
  } grids[] = {{0, 0x1},    {2, 0x4},     {25, 1 << 25}, {26, 0}, {99, 0},
               {100, 0x70}, {101, 0x380}, {102, 0},      {-3, 0}};
  for (const auto& c : grids) {
    mapper.gridChannel = c.grid;
    EXPECT_EQ(mapper.getGridChannelMask(), c.gridMask) << c.grid;
  }
  struct {
    int particle;
    int mask;
  } particles[] = {{1, 0x2}, {4, 0x10}, {17, 1 << 17}, {-1, 0}, {5, 0}};
  for (const auto& c : particles) {
    mapper.particleChannel = c.particle;
    EXPECT_EQ(mapper.getParticleChannelMask(), c.mask) << c.particle;
  }
}

TEST(MapperBase, VoxelBlendsLinearlyTowardsTheTarget) {
  ChannelSolver solver;
  MapperBase mapper;
  float channels[26] = {};
  channels[4] = 1.0f;
  channels[5] = 2.0f;
  channels[6] = 3.0f;
  channels[2] = 2.0f;
  const int64_t cell = 11;
  struct {
    int grid;
    float blend;
    int channel;
    float expected[3];
  } cases[] = {
      {100, 0.25f, 4, {2.0f, 3.0f, 4.0f}},  // velocity, component-wise
      {100, 0.0f, 4, {1.0f, 2.0f, 3.0f}},   // blend 0 keeps it
      {100, 1.0f, 4, {5.0f, 6.0f, 7.0f}},   // blend 1 sets the goal
      {2, 0.5f, 2, {4.0f, 0, 0}},           // a scalar takes the mean 6 of the target
  };
  for (const auto& c : cases) {
    // Refilling with -1, which no case expects, keeps a result of the case before from passing for
    // a fresh write.
    for (auto& v : solver.values) v.assign(v.size(), -1.0f);
    mapper.gridChannel = c.grid;
    // The first case gives 1 + 0.25 * (5 - 1) = 2 on channel 4; the scalar case gives 2 + 0.5 * (6
    // - 2) = 4.
    mapper.blendVoxel(&solver, cell, channels, {5.0f, 6.0f, 7.0f}, c.blend);
    const int n = c.grid == 100 ? 3 : 1;
    for (int k = 0; k < n; ++k) EXPECT_FLOAT_EQ(solver.values[c.channel + k][cell], c.expected[k]) << c.grid;
  }
  channels[7] = 1.0f;
  mapper.gridChannel = 101;
  mapper.blendVoxel(&solver, cell, channels, {3.0f, 3.0f, 3.0f}, 0.5f);
  EXPECT_FLOAT_EQ(solver.values[7][cell], 2.0f);
  // Channel 9 starts at 0, so half the way to 3 is 1.5.
  EXPECT_FLOAT_EQ(solver.values[9][cell], 1.5f);
  // Channels 26 to 99 and above 101 change nothing.
  for (int grid : {26, 99, 102}) {
    for (auto& v : solver.values) v.assign(v.size(), -1.0f);
    mapper.gridChannel = grid;
    mapper.blendVoxel(&solver, cell, channels, {5.0f, 6.0f, 7.0f}, 1.0f);
    for (const auto& v : solver.values) EXPECT_EQ(v[cell], -1.0f) << grid;
  }
}

TEST(MapperBase, ParticlesBlendTheirChannelWhenTheSystemHoldsIt) {
  MapperBase mapper;
  Particles liquid("Liquid", SimParticleSystemBase::kLiquid);
  Particles foam("Foam", SimParticleSystemBase::kFoam);
  EXPECT_FALSE(mapper.affectsParticleSystem(&liquid));
  mapper.particleChannel = MapperBase::kParticleViscosity;
  EXPECT_FALSE(mapper.affectsParticleSystem(&liquid));
  liquid.extraChannel = MapperBase::kParticleViscosity;
  foam.extraChannel = MapperBase::kParticleViscosity;
  EXPECT_TRUE(mapper.affectsParticleSystem(&liquid));
  EXPECT_FALSE(mapper.affectsParticleSystem(&foam));
  // A foam system that holds the channel is still refused until it is named; the name matches
  // regardless of case.
  mapper.particleSystemNames.append("foam");
  EXPECT_TRUE(mapper.affectsParticleSystem(&foam));

  // Channel c starts at slot 4 * c. The viscosity below becomes 1 + 0.5 * (6 - 1) = 3.5, with 6
  // the mean of 3, 6 and 9.
  float slots[18 * 4] = {};
  slots[4 * 17] = 1.0f;
  slots[4 * 1 + 0] = 2.0f;
  slots[4 * 1 + 2] = -2.0f;
  mapper.blendParticle(&liquid, 3, slots, 4, {3.0f, 6.0f, 9.0f}, 0.5f);
  ASSERT_EQ(liquid.written.size(), 1u);
  EXPECT_EQ(liquid.written[0].index, 3u);
  EXPECT_EQ(liquid.written[0].channel, 17);
  EXPECT_FLOAT_EQ(liquid.written[0].value[0], 3.5f);

  mapper.particleChannel = MapperBase::kParticleVelocity;
  mapper.blendParticle(&liquid, 0, slots, 4, {4.0f, 4.0f, 4.0f}, 0.25f);
  ASSERT_EQ(liquid.written.size(), 2u);
  EXPECT_FLOAT_EQ(liquid.written[1].value[0], 2.5f);
  EXPECT_FLOAT_EQ(liquid.written[1].value[1], 1.0f);
  EXPECT_FLOAT_EQ(liquid.written[1].value[2], -0.5f);
  // An inactive system must receive no write, so the count stays at 2.
  liquid.active = false;
  mapper.blendParticle(&liquid, 0, slots, 4, {4.0f, 4.0f, 4.0f}, 0.25f);
  EXPECT_EQ(liquid.written.size(), 2u);
}

}  // namespace
