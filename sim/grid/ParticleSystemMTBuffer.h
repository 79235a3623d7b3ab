// A per-thread buffer of one of the grid solver's particle systems: the same storage as the system, filled by
// one simulation thread during scene interaction and merged into the system in thread order afterwards, so
// that no lock is taken per particle and the particle order does not depend on timing. Only the ids come from
// the system itself (its atomic counter), so that they stay unique across threads.
#pragma once

#include <cstdint>
#include <type_traits>

#include "sim/core/frame/ParticleIds.h"
#include "sim/grid/DragParticles.h"
#include "sim/grid/Foam.h"
#include "sim/grid/Splashes.h"

template <class T>
class FluidCoreGrid::ParticleSystemMTBuffer : public T {
 public:
  // Fills the buffer for the system target; capacity particles are reserved (0: none, the storage then grows
  // as particles come).
  ParticleSystemMTBuffer(T* target, int capacity) requires(!std::is_same_v<T, DragParticles>)
      : T(target->solver), owner(target) {
    if (capacity > 0) this->reserve(capacity);
  }
  // Drag particles keep the system's name and export mask.
  ParticleSystemMTBuffer(T* target, int capacity) requires std::is_same_v<T, DragParticles>
      : T(target->solver, target->name), owner(target) {
    this->exportMask = target->exportMask;
    if (capacity > 0) this->reserve(capacity);
  }
  ~ParticleSystemMTBuffer() override = default;
  ParticleSystemMTBuffer(const ParticleSystemMTBuffer&) = delete;
  ParticleSystemMTBuffer& operator=(const ParticleSystemMTBuffer&) = delete;

  // T's addition on the buffer's own storage, with the id from the owner; answers the particle's index in
  // the buffer.
  uint32_t addParticle(const float* position, uint32_t* seed, const void* emitter) override {
    const int64_t before = this->getCount();
    if (walkSlice != nullptr && (sliceMarks.count == 0 || sliceMarks[sliceMarks.count - 2] != *walkSlice)) {
      sliceMarks.append(*walkSlice);
      sliceMarks.append(int(before));
    }
    const uint32_t index = T::addParticle(position, seed, emitter);
    if (this->getCount() <= before) return index;
    this->getRecord(int(index))->id = uint64_t(atomicNextId(*owner));
    return uint32_t(addedCount++);
  }

  // Particles added through this buffer.
  int32_t addedCount = 0;
  // The solver's system the buffer feeds; not owned.
  T* owner;
  // The slice the filling thread is in (null: not recorded), and per slice that added particles, its number
  // and the index of its first particle, so that the buffers of all threads can be merged in slice order.
  const int* walkSlice = nullptr;
  KYXUtils::KyxArray<int> sliceMarks;
};
