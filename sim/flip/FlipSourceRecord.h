// What the liquid solver's emitters read of a source body: its scene flags and the channels of its source
// records. One place, so the liquid, foam and splash emitters read the same bits.
#pragma once

#include <cstdint>

namespace FlipSource {

// Scene flags of a source body.
constexpr uint32_t kBodySolid = 0x1;
constexpr uint32_t kBodyEmits = 0x2;
constexpr uint32_t kBodyLiquidSource = 0x4;
constexpr uint32_t kBodyMovesLiquid = 0x8;
constexpr uint32_t kBodyVolumeSource = 0x100;
constexpr uint32_t kBodyIgnored = 0x400;
constexpr uint32_t kBodyPerPointParams = 0x4000;

// Source record channels: the amount, the velocity, the colour, the particle rate (the foam or splash amount),
// the viscosity and the texture coordinates.
constexpr int kAmountChannel = 1;
constexpr int kVelocityChannel = 4;
constexpr int kColourChannel = 7;
constexpr int kParticleRateChannel = 11;
constexpr int kViscosityChannel = 22;
constexpr int kUVWChannel = 23;

}  // namespace FlipSource
