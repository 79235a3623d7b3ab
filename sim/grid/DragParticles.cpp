/*
 * Stores one source's drag particles as an array of records, with a parallel colour array that is
 * filled only while exportMask asks for colours. addParticle and mergeBuffer grow the two
 * together, and setCount and reorder keep colour j with particle j. Velocity and exported position
 * are not stored but worked out by the solver on each read, so writes to velocity are dropped.
 * Channels this class has no answer for go to the base class. A failed particle growth also frees
 * the colours and is reported to the solver.
 */
#include "sim/grid/DragParticles.h"

#include <cstring>

#include "sim/core/bodies/HitPoint.h"
#include "sim/core/frame/ParticleIds.h"

FluidCoreGrid::DragParticles::DragParticles(FluidCoreGrid* owner, const char* systemName)
    : GridSolverParticleSysBase(owner) {
  name[0] = 0;
  if (systemName != nullptr) {
    // strncpy writes no terminator when the name has 255 characters or more, so the last byte of
    // the 256 is set by hand.
    strncpy(name, systemName, kMaxNameLength);
    name[kMaxNameLength] = 0;
  }
}

int64_t FluidCoreGrid::DragParticles::getCount() {
  return particles.count;
}

const char* FluidCoreGrid::DragParticles::getName() {
  return name;
}

// The index is not checked against the particle count, so the caller must pass one below
// getCount().
int FluidCoreGrid::DragParticles::getChannelValue(uint32_t index, int channel, void* out) {
  const GridPartStorage& r = particles[int(index)];
  switch (channel) {
    case ChPosition: {
      // Exported positions belong to the frame's time; the stored particle stays where it is.
      GridPartStorage moved = r;
      // With simTime at 1.0 and frameEndTime at 1.25 the copy is carried 0.25 further along the
      // flow.
      solver->advectDragParticle(moved, float(solver->stats.frameEndTime - solver->stats.simTime));
      memcpy(out, moved.pos, sizeof(moved.pos));
      return 1;
    }
    case ChVelocity: {
      LmUtils::Vector v;
      solver->sampleVelocity({r.pos[0], r.pos[1], r.pos[2]}, &v);
      memcpy(out, &v, sizeof(v));
      return 1;
    }
    case ChSize: {
      const float size = 1.0f;
      memcpy(out, &size, sizeof(size));
      return 0;
    }
    case ChColor:
      // The colour array can be shorter than the particle array; out is then left untouched and 0
      // is returned.
      if (int(index) >= colors.count) return 0;
      memcpy(out, &colors[int(index)], sizeof(LmUtils::Vector));
      return 1;
    default:
      return GridSolverParticleSysBase::getChannelValue(index, channel, out);
  }
}

void FluidCoreGrid::DragParticles::setChannelValue(uint32_t index, int channel, const void* value,
                                                   bool create) {
  // The index is widened before the comparison, so 4294967295 stays large and is rejected instead
  // of turning into -1.
  if (value == nullptr || int64_t(index) >= particles.count) return;
  switch (channel) {
    case ChVelocity:
    case ChSize:
      return;
    case ChColor:
      if (int(index) < colors.count) memcpy(&colors[int(index)], value, sizeof(LmUtils::Vector));
      return;
    default:
      GridSolverParticleSysBase::setChannelValue(index, channel, value, create);
      return;
  }
}

void FluidCoreGrid::DragParticles::setChannelComponent(uint32_t index, int channel, int component,
                                                       const void* value, bool create) {
  if (value == nullptr || int64_t(index) >= particles.count) return;
  switch (channel) {
    case ChVelocity:
    case ChSize:
      return;
    case ChColor:
      if (int(index) < colors.count && component >= 0 && component < 3) {
        // The vector is addressed as three consecutive floats, so component 2 writes z. The range
        // check above keeps the write inside this colour.
        float* target = &colors[int(index)].x;
        target[component] = static_cast<const float*>(value)[component];
      }
      return;
    default:
      GridSolverParticleSysBase::setChannelComponent(index, channel, component, value, create);
      return;
  }
}

void FluidCoreGrid::DragParticles::setChannelData(int channel, const void* data) {
  if (channel == ChColor) {
    // setChannelValue drops a colour that has no slot yet, so the array gets one slot per particle
    // before the base class takes the data. New slots start at zero.
    const LmUtils::Vector zero = {0.0f, 0.0f, 0.0f};
    colors.setSize(particles.count, &zero);
  }
  GridSolverParticleSysBase::setChannelData(channel, data);
}

int FluidCoreGrid::DragParticles::getKind() {
  return kDragParticles;
}

// The colours follow particles.count as it stands after the resize, not n, so the arrays still
// match when the growth fails. An empty colour array stays empty.
void FluidCoreGrid::DragParticles::setCount(int n) {
  particles.setSize(n);
  // Colours stay one per particle.
  if (colors.count > 0) {
    const LmUtils::Vector zero = {0.0f, 0.0f, 0.0f};
    colors.setSize(particles.count, &zero);
  }
}

void FluidCoreGrid::DragParticles::reserve(int n) {
  if (n > 0) particles.reserve(n, true);
}

// Returns the index the new particle takes, which is the count before the append. After a failed
// append that index names no particle.
uint32_t FluidCoreGrid::DragParticles::addParticle(const float* position, uint32_t*, const void* emitter) {
  const int index = particles.count;
  GridPartStorage* r = particles.append();
  if (r == nullptr) {
    colors.freeMem();
    solver->reportParticleAllocationFailure();
    return uint32_t(index);
  }
  memcpy(r->pos, position, sizeof(r->pos));
  r->birthTime = float(solver->stats.simTime);
  r->id = uint64_t(atomicNextId(*this));
  if (exportMask & kColourExport) {
    // A colour for every particle, also when the emitter gives none, keeps the two arrays parallel.
    LmUtils::Vector colour = {0.0f, 0.0f, 0.0f};
    const HitPoint* source = static_cast<const HitPoint*>(emitter);
    if (source != nullptr && (uint32_t(source->secondId) & kColourExport)) {
      // The source's colour channels (7 .. 9); 4 .. 6 carry the body's velocity.
      colour = {source->values[7], source->values[8], source->values[9]};
    }
    // Particles added before colours were asked for have none. With 10 such particles, the array
    // is first filled to 10 zero colours, so the append below lands at index 10, next to its
    // particle.
    if (colors.count < index) {
      const LmUtils::Vector zero = {0.0f, 0.0f, 0.0f};
      colors.setSize(index, &zero);
    }
    if (!colors.append(colour)) solver->reportParticleAllocationFailure();
  }
  return uint32_t(index);
}

// Only marks the record as dead. The count and the indices of the other particles do not change,
// so indices held elsewhere stay valid.
void FluidCoreGrid::DragParticles::killParticle(uint32_t index) {
  particles[int(index)].birthTime = GridPartStorage::kDead;
}

int64_t FluidCoreGrid::DragParticles::getMemoryUsage() {
  return int64_t(sizeof(GridPartStorage)) * particles.count;
}

bool FluidCoreGrid::DragParticles::hasChannel(int channel) {
  return GridSolverParticleSysBase::hasChannel(channel) ||
         (channel == ChColor && (exportMask & kColourExport));
}

// order[j] is the old index of the particle that moves to place j: {2, 0, 1} puts old particle 2
// first. It must name each particle once, since only the range of its entries is checked, and that
// before anything is moved.
void FluidCoreGrid::DragParticles::reorder(const int* order) {
  const int count = particles.count;
  if (order == nullptr || count == 0) return;
  for (int j = 0; j < count; ++j) {
    if (order[j] < 0 || order[j] >= count) return;
  }
  KYXUtils::KyxArray<GridPartStorage> sorted;
  if (!sorted.setSize(count, nullptr, true)) return;
  for (int j = 0; j < count; ++j) sorted[j] = particles[order[j]];
  memcpy(particles.data, sorted.data, sizeof(GridPartStorage) * size_t(count));
  // Colours are moved only when there is one for each particle; otherwise the old indices in order
  // could lie beyond the array.
  if (colors.count == count) {
    KYXUtils::KyxArray<LmUtils::Vector> sortedColours;
    if (!sortedColours.setSize(count, nullptr, true)) return;
    for (int j = 0; j < count; ++j) sortedColours[j] = colors[order[j]];
    memcpy(colors.data, sortedColours.data, sizeof(LmUtils::Vector) * size_t(count));
  }
}

// Appends copies of the buffer's particles and leaves the buffer itself unchanged. A system of
// another type, or this system itself, is ignored.
void FluidCoreGrid::DragParticles::mergeBuffer(const GridSolverParticleSysBase* buffer) {
  const DragParticles* other = dynamic_cast<const DragParticles*>(buffer);
  if (other == nullptr || other == this) return;
  const int oldCount = particles.count;
  const int added = other->particles.count;
  if (added > 0) {
    if (!particles.setSize(oldCount + added)) {
      colors.freeMem();
      solver->reportParticleAllocationFailure();
      return;
    }
    memcpy(particles.data + oldCount, other->particles.data, sizeof(GridPartStorage) * size_t(added));
  }
  // Colours are switched on here as soon as the buffer carries them, even if this system had none
  // before.
  exportMask |= other->exportMask;
  if (exportMask & kColourExport) {
    const LmUtils::Vector zero = {0.0f, 0.0f, 0.0f};
    // Surplus colours are cut first so that the slots of the added particles are all newly made
    // and zero. With 5 own particles, 3 added and 2 colours in the buffer, the array grows to 8,
    // slots 5 and 6 are copied and slot 7 stays zero.
    if (colors.count > oldCount) colors.setSize(oldCount);
    if (!colors.setSize(particles.count, &zero)) {
      solver->reportParticleAllocationFailure();
      return;
    }
    const int copied = other->colors.count < added ? other->colors.count : added;
    if (copied > 0)
      memcpy(colors.data + oldCount, other->colors.data, sizeof(LmUtils::Vector) * size_t(copied));
  }
}

// The pointer leads into the array's own storage, so it must not be kept across a call that adds
// particles, as growth may move the records.
FluidCoreGrid::GridPartStorage* FluidCoreGrid::DragParticles::getRecord(int index) {
  return &particles[index];
}
