// Particle ids: every simulated particle system keeps the last id it gave out.
#pragma once

#include <cstdint>

#include "sim/core/solver/SimParticleSystemBase.h"

// Takes the next id of the system: ids start at 1 and are unique across threads.
inline int64_t atomicNextId(SimParticleSystemBase& system) {
  return int64_t(system.nextId.fetch_add(1) + 1);
}
