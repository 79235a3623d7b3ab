/*
 * Supplies the neutral defaults a concrete operator starts from, so that a derived class overrides
 * only what it needs. By default an operator is enabled and prepares successfully, asks for the
 * force pass over an unbounded box, needs no channels and applies nothing. Which particle systems
 * it touches is decided by real logic here, from the kind and name lists that the constructor
 * starts with the liquid alone.
 */
#include "sim/core/solver/FluidCoreOperator.h"

#include <cstring>

#include "sim/core/solver/SimParticleSystemBase.h"

// Inactive until a step has been prepared. The mask 0x6 covers channels 1 and 2.
FluidCoreOperator::FluidCoreOperator() : active(false), channelMask(0x6) {
  particleSystemIds.append(SimParticleSystemBase::kLiquid);
}

FluidCoreOperator::~FluidCoreOperator() = default;

bool FluidCoreOperator::prepareStep(FluidCoreBase*, double, float, int, float, const int*,
                                    const LmUtils::Transform&, const LmUtils::Transform&,
                                    const LmUtils::Transform&, INode*) {
  return true;
}

void FluidCoreOperator::noOperation() {}

KYXUtils::KyxArray<FluidCoreOperator*> FluidCoreOperator::getSubOperators() {
  return KYXUtils::KyxArray<FluidCoreOperator*>();
}

int FluidCoreOperator::forceAt(const LmUtils::Vector&, const LmUtils::Vector&, float, float,
                               LmUtils::Vector* out) {
  // The vector is written even though the mode says nothing applies, so the caller's variable
  // never stays uninitialised.
  if (out != nullptr) *out = {0.0f, 0.0f, 0.0f};
  return kApplyNothing;
}

void FluidCoreOperator::applyToVoxel(FluidCoreBase*, const LmUtils::Vector&, int64_t, const float*, float,
                                     int) {}

void FluidCoreOperator::applyToParticle(FluidCoreBase*, SimParticleSystemBase*, uint32_t, const float*, int,
                                        float, int) {}

void FluidCoreOperator::applyToCell(FluidCoreBase*, float, int64_t, const LmUtils::Vector&, int) {}

VoxelBox FluidCoreOperator::getDomainBox() {
  // The corners are inclusive and at the limits of int, so clip the box before computing pmax + 1
  // or an extent, which would overflow.
  return {{INT_MIN, INT_MIN, INT_MIN}, {INT_MAX, INT_MAX, INT_MAX}};
}

int FluidCoreOperator::getPassMask() {
  return kForcePass;
}

int FluidCoreOperator::getGridChannelMask() {
  return 0;
}

int FluidCoreOperator::getParticleChannelMask() {
  return 0;
}

bool FluidCoreOperator::affectsParticleSystem(SimParticleSystemBase* system) {
  if (system == nullptr) return false;
  const int kind = system->getKind();
  // The kind is tried first, which spares building a lower-case copy of the name.
  for (int id : particleSystemIds) {
    if (id == kind) return true;
  }
  if (particleSystemNames.count == 0) return false;
  // Entries are stored lower-case, so an entry holding capitals never matches.
  KYXUtils::KyxString name(system->getName());
  name.makeLower();
  for (const KYXUtils::KyxString& entry : particleSystemNames) {
    if (strcmp(entry.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

bool FluidCoreOperator::isEnabled() {
  return true;
}

void FluidCoreOperator::onBodiesUpdated(FluidCoreBase*) {}
