#pragma once
// The grid channels that emission records carry: channel groups of a record's mask and the places of the
// channels in its values, shared by the mesh emitters and the particle painters.
#include <cstdint>

#include "sim/core/grid/GridChannels.h"

namespace EmissionChannels {

constexpr uint32_t kVelocityChannels = 0x70;
constexpr uint32_t kColourChannels = 0x380;
constexpr uint32_t kTextureChannels = 0x3800000;
constexpr int kTemperature = GridChannels::ChT;
constexpr int kSmoke = GridChannels::ChSmoke;
constexpr int kVelocity = GridChannels::ChVelX;
constexpr int kColour = GridChannels::ChRed;
constexpr int kFuel = GridChannels::ChFuel;
constexpr int kParticles = GridChannels::ChSolver11;
constexpr int kViscosity = GridChannels::ChVisc;
constexpr int kTexU = GridChannels::ChTexU;

inline float clamp01(float v) {
  return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

}  // namespace EmissionChannels
