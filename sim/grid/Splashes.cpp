/*
 * Keeps the splashes of a solver in one flat record array and serves the solver's common particle
 * calls from it. While the selection list has entries, getCount and getRecord work through it,
 * whereas setCount, addParticle and mergeBuffer address the array itself. New records start from
 * defaultRecord, and addParticle then fills in position, birth time, id and size. No lock is taken
 * here, so threads that add at the same time must hold one around the call.
 */
#include "sim/grid/Splashes.h"

#include <cstring>

#include "sim/core/frame/ParticleIds.h"

FluidCoreGrid::FoamBase::GridSecondaryPartStorage FluidCoreGrid::Splashes::defaultRecord() {
  GridSecondaryPartStorage r;
  memset(static_cast<void*>(&r), 0, sizeof(r));
  r.flags = GridSecondaryPartStorage::kTouchedParticle;
  return r;
}

int64_t FluidCoreGrid::Splashes::getCount() {
  return selection.count > 0 ? selection.count : particles.count;
}

const char* FluidCoreGrid::Splashes::getName() {
  return "Splashes";
}

int FluidCoreGrid::Splashes::getKind() {
  return kSplashes;
}

void FluidCoreGrid::Splashes::setCount(int n) {
  const GridSecondaryPartStorage fresh = defaultRecord();
  particles.setSize(n, &fresh);
}

void FluidCoreGrid::Splashes::reserve(int n) {
  if (n > 0) particles.reserve(n, true);
}

uint32_t FluidCoreGrid::Splashes::addParticle(const float* position, uint32_t* seed, const void*) {
  const int64_t index = particles.count;
  // Callers notice a failed append by comparing the returned index with particles.count.
  if (!particles.append(defaultRecord())) {
    contacts.freeMem();
    selection.freeMem();
    solver->reportParticleAllocationFailure();
    return uint32_t(index);
  }
  GridSecondaryPartStorage& r = particles[index];
  memcpy(r.pos, position, sizeof(r.pos));
  r.birthTime = float(solver->stats.simTime);
  r.id = uint64_t(atomicNextId(*this));
  uint32_t ownSeed = 0;
  const FluidCoreParams& p = solver->params;
  r.size = randomVariation(p.splashSize, p.splashSizeVariation, p.splashShrinkFactor,
                           p.splashSizeDistribution, seed != nullptr ? seed : &ownSeed);
  return uint32_t(index);
}

int64_t FluidCoreGrid::Splashes::getMemoryUsage() {
  return int64_t(sizeof(GridSecondaryPartStorage)) * particles.count + int64_t(sizeof(TMP)) * contacts.count +
         int64_t(sizeof(int)) * selection.count;
}

void FluidCoreGrid::Splashes::mergeBuffer(const GridSolverParticleSysBase* buffer) {
  const Splashes* other = dynamic_cast<const Splashes*>(buffer);
  if (other == nullptr || other == this || other->particles.count == 0) return;
  const int64_t oldCount = particles.count;
  if (!particles.setSize(oldCount + other->particles.count)) {
    solver->reportParticleAllocationFailure();
    return;
  }
  // Records are copied whole, ids included; these stay unique because a thread buffer draws its
  // ids from this system's counter.
  memcpy(particles.data + oldCount, other->particles.data,
         sizeof(GridSecondaryPartStorage) * size_t(other->particles.count));
}

FluidCoreGrid::GridPartStorage* FluidCoreGrid::Splashes::getRecord(int index) {
  return selection.count > 0 ? &particles[selection[index]] : &particles[index];
}
