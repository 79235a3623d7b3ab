/*
 * Two constant lookups from channel id to export name, one for single channels and one for vector
 * groups; the strings are static, so callers must not free them.
 */
#include "sim/core/grid/GridChannels.h"

namespace GridChannels {

const char* exportName(int channel) {
  // Indexed by channel id, so the order must follow the enum: entry 14 is ChWaveletEnergy, and the
  // null at 18 keeps ChWaveletU at 19.
  static const char* const kNames[26] = {
      nullptr,        "Temperature_kyx",   "Smoke_kyx",       "Speed_kyx",          "VelocityX_kyx",
      "VelocityY_kyx", "VelocityZ_kyx",    "ColorR_kyx",      "ColorG_kyx",         "ColorB_kyx",
      "Fuel_kyx",     nullptr,             nullptr,           nullptr,              "WaveletEnergy_kyx",
      "AdvectionOriginX_kyx", "AdvectionOriginY_kyx", "AdvectionOriginZ_kyx", nullptr, "WaveletU_kyx",
      "WaveletV_kyx", "WaveletW_kyx",      "Viscosity_kyx",   "TexU_kyx",           "TexV_kyx",
      "TexW_kyx"};
  return channel >= 0 && channel < 26 ? kNames[channel] : nullptr;
}

const char* exportGroupName(int firstChannel) {
  // Only a group's first id matches: 4 gives the velocity name, 5 and 6 give null.
  switch (firstChannel) {
    case ChVelX:
      return "VelocityXYZ_kyx";
    case ChRed:
      return "ColorRGB_kyx";
    case ChOriginX:
      return "AdvectionOriginXYZ_kyx";
    case ChWaveletU:
      return "WaveletUVW_kyx";
    case ChTexU:
      return "TexUVW_kyx";
    default:
      return nullptr;
  }
}

}  // namespace GridChannels
