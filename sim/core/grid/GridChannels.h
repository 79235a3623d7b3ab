// Grid channel ids of frame records and solvers. A channel mask is a 32-bit word with bit i for channel i.
#pragma once

#include <cstdint>

namespace GridChannels {

enum Enum {
  // 0, 11, 12 and 13 are solver channels without a name of their own; 13 is the extra channel of backup
  // frames: the fire/smoke solver's when its reflection option is on, the liquid solver's kept pressure
  // (each voxel's in its eight cells), stored without loss. 26 .. 31 are not assigned.
  ChSolver0 = 0,
  ChT = 1,  // temperature; the liquid fraction in liquid frames
  ChSmoke = 2,
  ChSpeed = 3,  // derived from the velocity when not stored
  ChVelX = 4,
  ChVelY = 5,
  ChVelZ = 6,
  ChRed = 7,
  ChGreen = 8,
  ChBlue = 9,
  ChFuel = 10,
  ChSolver11 = 11,
  ChSolver12 = 12,
  ChSolver13 = 13,
  ChWaveletEnergy = 14,
  ChOriginX = 15,
  ChOriginY = 16,
  ChOriginZ = 17,
  ChRGB32 = 18,  // packed colour: red in bits 16-23, green 8-15, blue 0-7; unpacked into 7, 8, 9
  ChWaveletU = 19,
  ChWaveletV = 20,
  ChWaveletW = 21,
  ChVisc = 22,
  ChTexU = 23,
  ChTexV = 24,
  ChTexW = 25,
  ChCount = 32
};

// Channels that a frame can hand out expanded (0 .. 25).
const int kExpandedCount = 26;

inline uint32_t mask(int channel) { return channel >= 0 && channel < 32 ? uint32_t(1) << channel : 0; }

const uint32_t kVelocityMask = 0x70;
const uint32_t kColourMask = 0x380;
// The bit of a saved frame's channel mask that marks a backup frame, one a run can be restored from.
const uint32_t kBackupMarker = 0x80000000u;

// The name of a channel in external-format exports; null for channels without one.
const char* exportName(int channel);
// The name of a vector group by its first channel (4, 7, 15, 19, 23); null for any other channel.
const char* exportGroupName(int firstChannel);

}  // namespace GridChannels
