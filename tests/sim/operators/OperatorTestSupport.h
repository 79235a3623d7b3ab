// Shared fixtures of the operator tests: a solver with plain per-voxel channel storage that records the
// forces handed to it, a particle system of a few particles, and transform helpers.
#pragma once

#include <cstring>
#include <vector>

#include "lmutils/base/MathTypes.h"
#include "sim/core/solver/SimParticleSystemBase.h"
#include "sim/core/TestSolver.h"

namespace OperatorTest {

// Clearing the whole transform first leaves the offset and the off-diagonal entries at zero, so
// only the diagonal has to be set.
inline LmUtils::Transform identity() {
  LmUtils::Transform t = {};
  t.matrix.col[0].x = t.matrix.col[1].y = t.matrix.col[2].z = 1.0f;
  return t;
}

// A solver whose 26 channels are plain float arrays over its grid; the force operations record what they are
// given (single-threaded tests only).
class ChannelSolver : public CoreTest::TestSolver {
 public:
  // One recorded force call. Voxel and particle calls share the record; particle calls have no
  // mask and store 0.
  struct Applied {
    int64_t index;
    LmUtils::Vector value;
    int mode;
    uint32_t mask;
  };

  explicit ChannelSolver(Vec3i gridSize = {8, 8, 8}) : CoreTest::TestSolver(nullptr, gridSize) {
    for (auto& c : values) c.assign(size_t(gridSize.x) * gridSize.y * gridSize.z, 0.0f);
    // Sets the 26 low bits, one for each array in values. This is separate from heldChannels,
    // which getGridChannelMask reports.
    channelMask = 0x3ffffff;
    dt = 0.1f;
  }
  uint32_t getGridChannelMask() override { return heldChannels; }
  Vec3i getVoxelCoords(int64_t index) override {
    // Inverse of an index that runs fastest along x, then y, then z: in the default 8 x 8 x 8
    // grid, cell 11 is (3, 1, 0).
    return {int(index % size.x), int((index / size.x) % size.y), int(index / (int64_t(size.x) * size.y))};
  }
  int64_t getNeighbourIndex(int64_t index, int side) override {
    Vec3i c = getVoxelCoords(index);
    int* axis[3] = {&c.x, &c.y, &c.z};
    const int n[3] = {size.x, size.y, size.z};
    // Sides 0 to 2 step down along x, y and z, and sides 3 to 5 step up. Side 4 takes (3, 1, 0) to
    // (3, 2, 0).
    const int a = side % 3;
    const int moved = *axis[a] + (side < 3 ? -1 : 1);
    // A cell at the border is its own neighbour, so callers get a valid index and see a zero
    // difference across the edge.
    if (moved < 0 || moved >= n[a]) return index;
    *axis[a] = moved;
    return getVoxelIndex(c.x, c.y, c.z);
  }
  void setVoxelChannel(int64_t index, int channel, const void* value) override {
    // Each channel is stored as a single float. The channel must be 0 to 25 and the index inside
    // the grid, as neither is checked.
    values[channel][size_t(index)] = *static_cast<const float*>(value);
  }
  void getVoxelChannel(int64_t index, int channel, void* out) override {
    *static_cast<float*>(out) = values[channel][size_t(index)];
  }
  void applyVoxelForce(int64_t index, const LmUtils::Vector& value, int mode, uint32_t mask) override {
    voxelForces.push_back({index, value, mode, mask});
  }
  void applyParticleForce(SimParticleSystemBase*, int64_t index, const LmUtils::Vector& value,
                          int mode) override {
    particleForces.push_back({index, value, mode, 0});
  }

  std::vector<float> values[26];
  // Bits 1, 2, 4, 5 and 6. A test can change this to make the solver report other channels.
  uint32_t heldChannels = 0x76;
  std::vector<Applied> voxelForces;
  std::vector<Applied> particleForces;
};

// A few particles with positions, velocities and, when asked for, one further channel.
class Particles : public SimParticleSystemBase {
 public:
  Particles(const char* systemName, int systemKind) : name(systemName), kind(systemKind) {}
  // The count follows the positions alone. Writes don't look at it, so a test can write to
  // particle 3 of an empty system.
  int64_t getCount() override { return int64_t(positions.size()); }
  const char* getName() override { return name; }
  int getChannelValue(uint32_t index, int channel, void* out) override {
    // Only positions can be read back. For other channels the result is 0 and the output is left
    // untouched.
    if (channel == ChPosition) {
      memcpy(out, &positions[index], sizeof(LmUtils::Vector));
      return 1;
    }
    return 0;
  }
  void setChannelValue(uint32_t index, int channel, const void* value, bool) override {
    // The record starts zeroed, so a scalar write leaves the last two components at 0. Channels
    // other than viscosity are copied as three floats, which the caller's value must provide.
    // Writes are only recorded; positions don't change.
    written.push_back({index, channel, {}});
    memcpy(written.back().value, value, channel == ChViscosity ? sizeof(float) : 3 * sizeof(float));
  }
  void setChannelComponent(uint32_t, int, int, const void*, bool) override {}
  void clearChannel(int) override {}
  void setChannelData(int, const void*) override {}
  int getKind() override { return kind; }
  void setCount(int) override {}
  void reserve(int) override {}
  uint64_t getParticleId(uint32_t) override { return 0; }
  uint32_t addParticle(const float*, uint32_t*, const void*) override { return 0; }
  void killParticle(uint32_t) override {}
  bool isActive() override { return active; }
  uint32_t getExportChannelMask(bool) override { return 0x3; }
  // Channels up to ChVelocity count as held, and extraChannel adds one more.
  bool hasChannel(int channel) override { return channel <= ChVelocity || channel == extraChannel; }
  void reorder(const int*) override {}

  struct Write {
    uint32_t index;
    int channel;
    float value[3];
  };
  // The pointer is kept without a copy, so the text must outlive the system; a string literal
  // does.
  const char* name;
  int kind;
  bool active = true;
  int extraChannel = -1;
  std::vector<LmUtils::Vector> positions;
  std::vector<Write> written;
};

}  // namespace OperatorTest
