// What all bodies covering one grid cell ask of it in one step of scene interaction: the values, weights and
// velocity their source samples bring, and the channels clearing bodies reset. Zeroed for every processed
// cell.
#pragma once

#include <cstdint>

#include "sim/core/bodies/SceneRigidBody.h"

struct SourceAccumulator {
  // Bit i: value i is present; kVelocity the velocity sum, kDischarge the discharge.
  static constexpr uint32_t kVelocity = 0x70;
  static constexpr uint32_t kDischarge = 0x1000;

  // A clearing body resets the channels it affects.
  void addClearRequest(const SceneRigidBody* body) { clearMask |= body->channelMask; }

  uint32_t flags;
  // Per channel id; 4 .. 6 hold the velocity sum.
  float values[26];
  // Per channel id; weight 4 is the velocity weight.
  float weights[26];
  // Velocity contributions.
  int32_t count;
  // Bit i: channel i is reset in this cell.
  uint32_t clearMask;
};
