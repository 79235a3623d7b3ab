/*
 * Stores the foam records and gives channel access to them. The pressure and pattern timer are
 * handled here and the other channels pass to FoamBase, which reaches the same records through
 * getRecord. setCount and addParticle start from defaultRecord, while mergeBuffer copies finished
 * records from another Foam.
 */
#include "sim/grid/Foam.h"

#include <cstring>

#include "sim/core/frame/ParticleIds.h"

FluidCoreGrid::Foam::GridFoamPartStorage FluidCoreGrid::Foam::defaultRecord() {
  GridFoamPartStorage r;
  memset(static_cast<void*>(&r), 0, sizeof(r));
  r.flags = GridSecondaryPartStorage::kTouchedParticle;
  r.patternTimer = -100.0f;
  return r;
}

int64_t FluidCoreGrid::Foam::getCount() {
  return particles.count;
}

const char* FluidCoreGrid::Foam::getName() {
  return "Foam";
}

// The index is not compared with the count as the setter does, so the caller must pass one below
// getCount().
int FluidCoreGrid::Foam::getChannelValue(uint32_t index, int channel, void* out) {
  switch (channel) {
    case ChPressure:
      memcpy(out, &particles[int(index)].pressure, sizeof(float));
      return 1;
    case ChPattern:
      memcpy(out, &particles[int(index)].patternTimer, sizeof(float));
      return 1;
    default:
      return FoamBase::getChannelValue(index, channel, out);
  }
}

void FluidCoreGrid::Foam::setChannelValue(uint32_t index, int channel, const void* value, bool create) {
  if (value == nullptr || int64_t(index) >= particles.count) return;
  switch (channel) {
    case ChPressure:
      memcpy(&particles[int(index)].pressure, value, sizeof(float));
      return;
    case ChPattern:
      memcpy(&particles[int(index)].patternTimer, value, sizeof(float));
      return;
    default:
      FoamBase::setChannelValue(index, channel, value, create);
      return;
  }
}

// The component is ignored and the call goes to setChannelValue, so value must point to the whole
// value: all three floats for a velocity.
void FluidCoreGrid::Foam::setChannelComponent(uint32_t index, int channel, int, const void* value,
                                              bool create) {
  setChannelValue(index, channel, value, create);
}

int FluidCoreGrid::Foam::getKind() {
  return kFoam;
}

void FluidCoreGrid::Foam::setCount(int n) {
  const GridFoamPartStorage fresh = defaultRecord();
  particles.setSize(n, &fresh);
}

void FluidCoreGrid::Foam::reserve(int n) {
  if (n > 0) particles.reserve(n, true);
}

// Appends a default record, then fills it in place. On failure the returned index equals the old
// count and names no record. Without a caller's seed, each call draws its size from a seed of 0.
uint32_t FluidCoreGrid::Foam::addParticle(const float* position, uint32_t* seed, const void*) {
  const int index = particles.count;
  if (!particles.append(defaultRecord())) {
    contacts.freeMem();
    solver->reportParticleAllocationFailure();
    return uint32_t(index);
  }
  GridFoamPartStorage& r = particles[index];
  memcpy(r.pos, position, sizeof(r.pos));
  r.birthTime = float(solver->stats.simTime);
  r.id = uint64_t(atomicNextId(*this));
  uint32_t ownSeed = 0;
  const FluidCoreParams& p = solver->params;
  r.size = randomVariation(p.foamSize, p.foamSizeVariation, p.foamShrink, p.foamSizeDistribution,
                           seed != nullptr ? seed : &ownSeed);
  r.submersion = 1.0f;
  return uint32_t(index);
}

int64_t FluidCoreGrid::Foam::getMemoryUsage() {
  return int64_t(sizeof(GridFoamPartStorage)) * particles.count + int64_t(sizeof(TMP)) * contacts.count;
}

uint32_t FluidCoreGrid::Foam::getExportChannelMask(bool forRestart) {
  // 0xA0B has bits 0, 1, 3, 9 and 11 set; 9 and 11 are the pressure and the pattern timer.
  // Otherwise only bit 0 is added to exportMask.
  return exportMask | (forRestart ? 0xA0Bu : 1u);
}

bool FluidCoreGrid::Foam::hasChannel(int channel) {
  return GridSolverParticleSysBase::hasChannel(channel) || channel == ChPressure || channel == ChPattern;
}

// Appends the other system's records byte for byte, so ids and birth times stay as they were. A
// buffer of another type, an empty one or this system itself changes nothing.
void FluidCoreGrid::Foam::mergeBuffer(const GridSolverParticleSysBase* buffer) {
  const Foam* other = dynamic_cast<const Foam*>(buffer);
  if (other == nullptr || other == this || other->particles.count == 0) return;
  const int oldCount = particles.count;
  if (!particles.setSize(oldCount + other->particles.count)) {
    solver->reportParticleAllocationFailure();
    return;
  }
  // The address is taken after setSize, which may have moved the array.
  memcpy(particles.data + oldCount, other->particles.data,
         sizeof(GridFoamPartStorage) * size_t(other->particles.count));
}

FluidCoreGrid::GridPartStorage* FluidCoreGrid::Foam::getRecord(int index) {
  return &particles[index];
}
