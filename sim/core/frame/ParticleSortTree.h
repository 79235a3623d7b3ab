// A points-mode k-d tree over the particles of a simulated system, built before the system's channels are
// exported: its permutation puts neighbouring particles next to each other, which the difference and entropy
// coding of the stored channels exploit.
#pragma once

#include "kyxutils/KyxKDTree.h"

class SimParticleSystemBase;

class ParticleSortTree : public KYXUtils::KyxKDTree {
 public:
  explicit ParticleSortTree(SimParticleSystemBase* indexed) : system(indexed) {}

  // The particle's position (channel 0).
  LmUtils::Vector getObjectCenter(int index) override;

  SimParticleSystemBase* system;
};
