/*
 * Maps channel reads and writes onto the fields of the record that getRecord, left to the derived
 * class, returns for an index. The bulk operations loop over the virtual setChannelValue, so an
 * override of it also governs clearing and loading. Age is not stored but worked out from the
 * birth time and the solver's clock, so it grows as simTime advances without any write.
 */
#include "sim/grid/GridSolverParticleSysBase.h"

#include <cstring>

#include "sim/core/frame/ParticleChannelArity.h"

int FluidCoreGrid::GridSolverParticleSysBase::getChannelValue(uint32_t index, int channel, void* out) {
  const GridPartStorage& r = *getRecord(int(index));
  switch (channel) {
    case ChAge: {
      const float age = float(solver->stats.simTime) - r.birthTime;
      memcpy(out, &age, sizeof(age));
      return 1;
    }
    case ChID:
      memcpy(out, &r.id, sizeof(r.id));
      return 1;
    default:
      return 0;
  }
}

void FluidCoreGrid::GridSolverParticleSysBase::setChannelValue(uint32_t index, int channel, const void* value,
                                                               bool) {
  if (value == nullptr) return;
  GridPartStorage& r = *getRecord(int(index));
  switch (channel) {
    case ChPosition:
      memcpy(r.pos, value, sizeof(r.pos));
      return;
    case ChAge: {
      float age;
      memcpy(&age, value, sizeof(age));
      // Inverse of the read in getChannelValue: at simTime 5 an age of 2 stores birth time 3,
      // which reads back as 2 until the clock moves.
      r.birthTime = float(solver->stats.simTime) - age;
      return;
    }
    case ChID:
      memcpy(&r.id, value, sizeof(r.id));
      return;
    default:
      return;
  }
}

void FluidCoreGrid::GridSolverParticleSysBase::setChannelComponent(uint32_t index, int channel, int component,
                                                                   const void* value, bool) {
  if (value == nullptr || component < 0) return;
  // value points at the whole channel value, not at the single component, so the component indexes
  // source and target alike.
  const uint32_t* words = static_cast<const uint32_t*>(value);
  GridPartStorage& r = *getRecord(int(index));
  switch (channel) {
    case ChPosition:
      if (component < 3) memcpy(&r.pos[component], &words[component], 4);
      return;
    case ChAge:
      if (component == 0) {
        float age;
        memcpy(&age, &words[0], sizeof(age));
        r.birthTime = float(solver->stats.simTime) - age;
      }
      return;
    case ChID:
      // The 64-bit id is written as two 32-bit halves in memory order; the other half stays as it
      // was.
      if (component < 2) memcpy(reinterpret_cast<uint32_t*>(&r.id) + component, &words[component], 4);
      return;
    default:
      return;
  }
}

void FluidCoreGrid::GridSolverParticleSysBase::clearChannel(int channel) {
  // Three words cover the widest value setChannelValue reads, a position. Zero age makes every
  // particle newborn at the current simTime rather than setting birthTime to 0.
  const uint32_t zero[3] = {0, 0, 0};
  const int64_t count = getCount();
  for (int64_t i = 0; i < count; ++i) setChannelValue(uint32_t(i), channel, zero, true);
}

void FluidCoreGrid::GridSolverParticleSysBase::setChannelData(int channel, const void* data) {
  const int arity = particleChannelArity(channel);
  if (data == nullptr || arity == 0) return;
  const uint32_t* words = static_cast<const uint32_t*>(data);
  const int64_t count = getCount();
  // Values are packed without gaps: with an arity of 3, particle 2 starts at word 6.
  for (int64_t i = 0; i < count; ++i) setChannelValue(uint32_t(i), channel, words + i * arity, true);
}

uint64_t FluidCoreGrid::GridSolverParticleSysBase::getParticleId(uint32_t index) {
  return getRecord(int(index))->id;
}

bool FluidCoreGrid::GridSolverParticleSysBase::isResimulated() {
  return !(solver->flags & kResimGridOnly);
}

uint32_t FluidCoreGrid::GridSolverParticleSysBase::getExportChannelMask(bool forRestart) {
  return exportMask | (forRestart ? 0xBu : 1u);
}

bool FluidCoreGrid::GridSolverParticleSysBase::hasChannel(int channel) {
  return (channel >= ChPosition && channel <= ChAge) || channel == ChID;
}

void FluidCoreGrid::GridSolverParticleSysBase::reorder(const int*) {}

void FluidCoreGrid::GridSolverParticleSysBase::finishStep(int) {}
