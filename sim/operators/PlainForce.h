// A force along a plane's normal (the force node's z axis), optionally on both sides of the plane, with a
// drag that removes a fraction of the velocity per second. Returns mode 1 (velocity += vector x dt).
#pragma once

#include "sim/operators/BaseForce.h"

class PlainForce : public BaseForce {
 public:
  PlainForce();

  // The plane from the node transform in grid space, the force vector and the per-step drag; true.
  bool prepareStep(FluidCoreBase* core, double time, float dt, int step, float gridScale, const int* gridSize,
                   const LmUtils::Transform& worldToGrid, const LmUtils::Transform& gridToWorld,
                   const LmUtils::Transform& nodeTransform, INode* node) override;
  int forceAt(const LmUtils::Vector& position, const LmUtils::Vector& velocity, float weight, float dt,
              LmUtils::Vector* out) override;
  // Velocity channels 4 .. 6.
  int getGridChannelMask() override;
  // Particle velocity.
  int getParticleChannelMask() override;

  // normal x strength.
  LmUtils::Vector force;
  // Grid coordinates.
  LmUtils::Vector origin;
  // Unit, grid space.
  LmUtils::Vector normal;
  float dragPerStep;
  // Fraction of the velocity removed per second.
  float drag;
  // Grid cells per second squared.
  float strength;
  bool applyBehind;
};
