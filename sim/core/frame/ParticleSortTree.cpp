/*
 * Feeds the k-d tree particle positions read from the system.
 */
#include "sim/core/frame/ParticleSortTree.h"

#include "sim/core/solver/SimParticleSystemBase.h"

LmUtils::Vector ParticleSortTree::getObjectCenter(int index) {
  // Zeroed first, as the read's result goes unchecked.
  LmUtils::Vector position = {0.0f, 0.0f, 0.0f};
  system->getChannelValue(uint32_t(index), 0, &position);
  return position;
}
