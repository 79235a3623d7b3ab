// The particle channel-flags chunk: two bytes of application data that a particle source keeps to say whether
// its particles carry velocities (byte 0) and ages (byte 1); a reader that finds no chunk assumes both.
#pragma once

#include <cstdint>

class Animatable;

// Both flags are written as 1 unless the count is positive.
void writeParticleChannelFlags(Animatable* source, int count, bool velocities, bool ages);
// False, leaving the flags alone, when the source has no chunk of exactly two bytes.
bool readParticleChannelFlags(Animatable* source, uint8_t& velocities, uint8_t& ages);
