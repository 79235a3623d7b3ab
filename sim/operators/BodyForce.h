// A force towards a scene body's surface: outside it attracts (and optionally suppresses the orbiting part
// of the velocity), inside it damps the velocity relative to the body's own motion and spreads the held
// channels through the discharge channel in the per-cell pass.
//
// The owner refreshes bodyMeasurer from the body's mesh in grid coordinates before the step and finds
// rigidBody again in onBodiesUpdated; the measurer's queries only read, so the apply operations run on many
// threads at once.
#pragma once

#include "sim/operators/BaseForce.h"

class MeshDistanceMeasurer;
class SceneRigidBody;

class BodyForce : public BaseForce {
 public:
  // Grid channel 12 (discharge) takes the inside spreading.
  static constexpr int kSpreadChannel = 12;

  BodyForce();
  // Gives the measurer back to the distance-measurer library.
  ~BodyForce() override;

  int forceAt(const LmUtils::Vector& position, const LmUtils::Vector& velocity, float weight, float dt,
              LmUtils::Vector* out) override;
  void applyToCell(FluidCoreBase* core, float dt, int64_t cell, const LmUtils::Vector& voxelPosition,
                   int thread) override;
  // The measurer's box, rounded outwards.
  VoxelBox getDomainBox() override;
  // 2, or 10 with inside spreading.
  int getPassMask() override;
  int getGridChannelMask() override;
  int getParticleChannelMask() override;

  // Null without a body or before onBodiesUpdated found it.
  SceneRigidBody* rigidBody;
  // Owned; made and released by the distance-measurer library.
  MeshDistanceMeasurer* bodyMeasurer;
  float strength;
  float orbitSuppression;
  float velocityDamping;
  // Grid cells.
  float insideSpreading;
  // Squared velocity difference below which nothing is damped.
  float dampStartSq;

 private:
  bool measurerReady() const;
};
