/*
 * Reads and writes the channels that foam and splash records share, through the record that the
 * derived class returns from getRecord. Channels not handled here go on to
 * GridSolverParticleSysBase. The setters ignore a null value or an index past the end, while the
 * getter and killParticle expect a valid index.
 */
#include "sim/grid/FoamBase.h"

#include <cstring>

int FluidCoreGrid::FoamBase::getChannelValue(uint32_t index, int channel, void* out) {
  const GridSecondaryPartStorage& r = secondary(index);
  switch (channel) {
    case ChPosition: {
      // With 0.02 s left to the frame's end, a particle at 5 cells per second is reported 0.1
      // cells ahead; the stored position does not change.
      const float ahead = float(solver->stats.frameEndTime - solver->stats.simTime);
      const float p[3] = {r.pos[0] + ahead * r.vel[0], r.pos[1] + ahead * r.vel[1],
                          r.pos[2] + ahead * r.vel[2]};
      memcpy(out, p, sizeof(p));
      return 1;
    }
    case ChVelocity:
      memcpy(out, r.vel, sizeof(r.vel));
      return 1;
    case ChSize:
      memcpy(out, &r.size, sizeof(r.size));
      return 1;
    default:
      return GridSolverParticleSysBase::getChannelValue(index, channel, out);
  }
}

void FluidCoreGrid::FoamBase::setChannelValue(uint32_t index, int channel, const void* value, bool create) {
  if (value == nullptr || int64_t(index) >= getCount()) return;
  GridSecondaryPartStorage& r = secondary(index);
  switch (channel) {
    case ChVelocity:
      memcpy(r.vel, value, sizeof(r.vel));
      return;
    case ChSize:
      memcpy(&r.size, value, sizeof(r.size));
      return;
    default:
      GridSolverParticleSysBase::setChannelValue(index, channel, value, create);
      return;
  }
}

void FluidCoreGrid::FoamBase::setChannelComponent(uint32_t index, int channel, int component,
                                                  const void* value, bool create) {
  if (value == nullptr || int64_t(index) >= getCount() || component < 0) return;
  // The value is indexed by component, so it must point to the whole vector and not to the single
  // float.
  const float* words = static_cast<const float*>(value);
  GridSecondaryPartStorage& r = secondary(index);
  switch (channel) {
    case ChVelocity:
      if (component < 3) r.vel[component] = words[component];
      return;
    case ChSize:
      if (component == 0) r.size = words[0];
      return;
    default:
      GridSolverParticleSysBase::setChannelComponent(index, channel, component, value, create);
      return;
  }
}

// Only marks the record, so the indices of the others stay valid. The flags are changed by a plain
// read and write, which must not overlap another thread's change to them.
void FluidCoreGrid::FoamBase::killParticle(uint32_t index) {
  secondary(index).flags |= GridSecondaryPartStorage::kDead;
}
