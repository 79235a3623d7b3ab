// The common base of the grid solver's particle systems (foam, splashes, drag particles): the particle-system
// interface over fixed storage records that all begin with a GridPartStorage, and the per-step operations the
// grid step calls. Channels the base answers: 0 position, 3 age (from the birth time), 10 id.
#pragma once

#include <cstdint>

#include "sim/core/solver/SimParticleSystemBase.h"
#include "sim/grid/FluidCoreGrid.h"

// The record of a drag particle, and the head of every grid particle record.
struct FluidCoreGrid::GridPartStorage {
  // Cell coordinates.
  float pos[3];
  // Solver time at birth; kDead marks a dead particle.
  float birthTime;
  uint64_t id;

  static constexpr float kDead = -1.0f;
};
static_assert(sizeof(FluidCoreGrid::GridPartStorage) == 24);

class FluidCoreGrid::GridSolverParticleSysBase : public SimParticleSystemBase {
 public:
  explicit GridSolverParticleSysBase(FluidCoreGrid* owner) : solver(owner) {}

  int getChannelValue(uint32_t index, int channel, void* out) override;
  void setChannelValue(uint32_t index, int channel, const void* value, bool create) override;
  void setChannelComponent(uint32_t index, int channel, int component, const void* value,
                           bool create) override;
  // setChannelValue with a zero value for every particle.
  void clearChannel(int channel) override;
  // setChannelValue for every particle with its words of data.
  void setChannelData(int channel, const void* data) override;
  uint64_t getParticleId(uint32_t index) override;
  // Nothing is computed anew in a grid-only resimulation.
  bool isResimulated() override;
  // exportMask OR the channels a restart needs (0, 1, 3), or channel 0 alone.
  uint32_t getExportChannelMask(bool forRestart) override;
  // 0 .. 3 and 10.
  bool hasChannel(int channel) override;
  // Nothing in the base: only drag particles keep an order worth sorting for.
  void reorder(const int* order) override;

  // One step of the system's own motion and births, on every simulation thread.
  virtual void step(int thread) = 0;
  // After the step, on every simulation thread; nothing in the base.
  virtual void finishStep(int thread);
  // Appends a per-thread buffer of the same class.
  virtual void mergeBuffer(const GridSolverParticleSysBase* buffer) = 0;
  virtual GridPartStorage* getRecord(int index) = 0;

  // The next uniform number in [0, 1] of a random state (one generator step).
  static float nextUniform(uint32_t& seed) {
    seed = seed * 1103515245u + 12345u;
    return float(double(seed) / 4294967295.0);
  }
  // u(x) of an integer: one generator step from x, in [0, 1].
  static float uniformOf(uint32_t x) {
    return float(double(uint32_t(x * 1103515245u - 865315532u)) / 4294967295.0);
  }

  // Non-zero: drag particles die of age.
  int32_t lifeLimited = 0;
  // Seconds a drag particle lives at least, and the random extra life scale.
  float life = 0.0f;
  float lifeSpread = 0.0f;
  // Spin lock (0 free, 1 held) of births that several threads make at once.
  int32_t addLock = 0;
  // Not owned.
  FluidCoreGrid* solver;
};
