// A surface emission point of a rigid body: where on the body's surface a source emits, and under which index
// the body keeps the point's source values.
#pragma once

#include <cstdint>

#include "lmutils/base/MathTypes.h"

struct SrcPoint {
  LmUtils::Vector normal;
  // In the body frame between steps, in world space while a step uses it.
  LmUtils::Vector position;
  // The index CoreRigidBody::addVariableSourcePoint gave the point's values.
  int32_t sourceIndex;
  // The thread whose pool holds the point.
  int32_t thread;
};
static_assert(sizeof(SrcPoint) == 32, "surface points are pooled as 32-byte records");
