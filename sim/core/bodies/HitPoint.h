// The result record of a ray or point query against a scene body, and the emission record a body fills: which
// channels it reports, their values, the surface normal and the hit distance. Stored as 160 bytes in the core
// bodies' per-thread hit maps and in the particle bodies' cell maps.
#pragma once

#include <cstdint>

struct HitPoint {
  // Bit 0: the surface at the hit emits.
  static constexpr int32_t kEmitting = 0x1;

  // Bit 0 emitting; the other bits belong to the scene body.
  int32_t flags;
  // Bit n: channel n carries a value (0x70 the velocity channels; 0x800 marks a hit that carries a source
  // id). In: the channels the caller asks for.
  int32_t channelMask;
  // Channels 0 .. 25, numbered as the solver's grid channels; 4 .. 6 the velocity.
  float values[26];
  // The surface normal at the hit.
  float normal[3];
  // Face index of the hit; -1 when unset.
  int32_t index;
  // Along the ray, in pass cells. In: the nearest distance the caller accepts.
  float distance;
  // Emission amount; zeroed by the voxelisation for hits that do not emit.
  float scalar;
  float noise;
  int32_t sourceId;
  int32_t secondId;
  // Words of the scene body's own.
  int32_t extra[3];
};
static_assert(sizeof(HitPoint) == 160, "the hit record is stored as 160 bytes");
