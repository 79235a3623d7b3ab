// The velocity of the moving grid frame at a grid point, for operators that compare a fluid velocity with
// a target fixed in the scene: with moving-grid wind ("ext wind") the grid's own motion is part of every cell
// velocity, and that part has to come off before a drag or a blend sees the velocity.
#pragma once

#include <atomic>

#include "lmutils/base/MathTypes.h"
#include "sim/core/solver/FluidCoreBase.h"

namespace SimOperators {

// (p x rows 0 .. 2 + row 3 of the first motion block) x "inert_mul".
inline LmUtils::Vector gridFrameVelocity(const FluidCoreBase& core, const LmUtils::Vector& p) {
  const float* m = core.gridMotion[0];
  const float k = core.params.inertiaMultiplier;
  return {(p.x * m[0] + p.y * m[3] + p.z * m[6] + m[9]) * k,
          (p.x * m[1] + p.y * m[4] + p.z * m[7] + m[10]) * k,
          (p.x * m[2] + p.y * m[5] + p.z * m[8] + m[11]) * k};
}

// The flag word as one atomic read: simulation threads may set bits of it while operators run.
inline bool gridMovesWithNode(const FluidCoreBase& core) {
  const uint32_t flags =
      std::atomic_ref<uint32_t>(const_cast<uint32_t&>(core.flags)).load(std::memory_order_relaxed);
  return (flags & FluidCoreBase::kExternalWind) != 0;
}

// The velocity a force compares with: the fluid's, less the grid frame's when the grid moves with its node.
inline LmUtils::Vector relativeVelocity(const FluidCoreBase& core, const LmUtils::Vector& p,
                                        const LmUtils::Vector& velocity) {
  if (!gridMovesWithNode(core)) return velocity;
  const LmUtils::Vector g = gridFrameVelocity(core, p);
  return {velocity.x - g.x, velocity.y - g.y, velocity.z - g.z};
}

}  // namespace SimOperators
