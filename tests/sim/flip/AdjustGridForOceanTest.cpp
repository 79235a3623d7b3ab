// The ocean's share of a liquid channel in the solid cells at and below the ocean level, over a reader that
// says which cells are solid.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "sim/flip/AdjustGridForOcean.h"

namespace {

// The corner of a container: the cells of the planes x = 0 and y = 0 are solid.
struct CornerWalls {
  bool insideSolid(int32_t x, int32_t y, int32_t) const { return x == 0 || y == 0; }
};

TEST(AdjustGridForOcean, SolidCellsTakeTheLevelsShareBesideTheLiquidOrWalledInWhereTheParticlesGiveHalfOfIt) {
  // 4 x 4 x 4 cells, level 2 along z: h = 2.5 - z, so 1 below the level, 0.5 at it, nothing above it.
  constexpr int32_t kLevel = 2;
  const int32_t cells[3] = {4, 4, 4};
  const int32_t voxels[3] = {2, 2, 2};
  struct Case {
    bool fed;        // an ocean beyond the grid holds the level (else the container is closed)
    float estimate;  // what the particles gave every solid cell
    int32_t x, y, z;
    float expected;
  };
  const Case cases[] = {
      // The corner column at the level is walled in on every side it has: the level's half, or more when
      // the particles gave more.
      {true, 0.3f, 0, 0, kLevel, 0.5f},
      {true, 0.8f, 0, 0, kLevel, 0.8f},
      // Below the level a walled-in cell is full, where the ocean holds the level even when no particle
      // reaches it.
      {true, 0.3f, 0, 0, kLevel - 1, 1.0f},
      {true, 0.0f, 0, 0, kLevel - 1, 1.0f},
      // In a closed container only where the particles give it at least half the share: the corner the
      // liquid has left stays dry, and so does one a thin layer only touches.
      {false, 0.6f, 0, 0, kLevel - 1, 1.0f},
      {false, 0.3f, 0, 0, kLevel - 1, 0.3f},
      {false, 0.3f, 0, 0, kLevel, 0.5f},
      {false, 0.2f, 0, 0, kLevel, 0.2f},
      {false, 0.0f, 0, 0, kLevel - 1, 0.0f},
      {false, 0.0f, 0, 0, kLevel, 0.0f},
      // A wall cell at the level beside the liquid (the open cell (1, 2, 2) holds 0.9) takes the level's
      // half; in a closed container only where the particles reach it.
      {true, 0.3f, 0, 2, kLevel, 0.5f},
      {true, 0.0f, 0, 2, kLevel, 0.5f},
      {false, 0.3f, 0, 2, kLevel, 0.5f},
      {false, 0.0f, 0, 2, kLevel, 0.0f},
      // Above the level nothing changes, nor in the open cells.
      {true, 0.3f, 0, 0, kLevel + 1, 0.3f},
      {true, 0.3f, 1, 2, kLevel, 0.9f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.fed ? "fed" : "closed") << ", estimate " << c.estimate << " at "
                                    << c.x << ", " << c.y << ", " << c.z);
    const int box[6] = {0, 0, 0, cells[0], cells[1], cells[2]};
    GridChannelProxy<float> channel;
    ASSERT_TRUE(channel.allocate(box, GridChannelProxy<float>::kIdentity));
    float* values = channel.getDenseData();
    const CornerWalls walls;
    for (int32_t z = 0; z < cells[2]; ++z)
      for (int32_t y = 0; y < cells[1]; ++y)
        for (int32_t x = 0; x < cells[0]; ++x) {
          const float liquid = z <= kLevel ? 0.9f : 0.0f;
          values[x + cells[0] * (y + cells[1] * z)] = walls.insideSolid(x, y, z) ? c.estimate : liquid;
        }
    std::atomic<int32_t> stop{0};
    ParticlesToGrid::adjustGridForOcean(walls, voxels, cells, channel, kLevel, 2, c.fed, stop, nullptr, 1);
    EXPECT_FLOAT_EQ(values[c.x + cells[0] * (c.y + cells[1] * c.z)], c.expected);
  }
}

}  // namespace
