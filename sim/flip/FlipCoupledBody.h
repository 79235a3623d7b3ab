// The liquid solver's core body of one scene body. Its update takes the body out of the voxel grid and
// voxelises it at its new place, keeps its identity, velocities and surface source points up to date,
// measures an active body's mass properties, and pushes the liquid out of the body's way; for active bodies
// it sums the forces the liquid exerts (drag, gravity, the buoyancy of the liquid's hydrostatic pressure,
// ocean buoyancy outside the grid), which the step hands to the active-body solver.
//
// Interior voxels of a solid body count it as solid (bit kRegistered of the voxel byte); its surface voxels
// stay open to the liquid and carry the body's surface records, which the solve reads.
#pragma once

#include <cstdint>

#include "sim/core/bodies/CoreRigidBodyFLIP.h"
#include "sim/flip/FluidCoreFLIP.h"

namespace KYXUtils {
class Job;
}

class FlipCoupledBody : public CoreRigidBodyFLIP {
 public:
  // Scene-body flags as the liquid reads them.
  static constexpr uint32_t kSolid = 0x1;
  static constexpr uint32_t kEmits = 0x2;
  static constexpr uint32_t kMovesLiquid = 0x8;
  static constexpr uint32_t kGivenByParticles = 0x20;
  static constexpr uint32_t kFillsAtStart = 0x80;
  static constexpr uint32_t kVolumeSource = 0x100;
  static constexpr uint32_t kLeavesWetMap = 0x200;
  static constexpr uint32_t kIgnored = 0x400;
  static constexpr uint32_t kPerPointParams = 0x4000;
  static constexpr uint32_t kContainerWalls = 0x8000;
  static constexpr uint32_t kKeepsMass = 0x20000;
  static constexpr uint32_t kActive = 0x40000;
  static constexpr uint32_t kTakesPressure = 0x80000;
  static constexpr uint32_t kGivenCentre = 0x100000;
  // Bits of the body's own flag word: bit 2 is cleared by every update; the body left wet-map particles.
  static constexpr int32_t kUpdateBit2 = 0x4;
  static constexpr int32_t kLeftWetMap = 0x8;
  // The kind of a liquid source (the scene body's interaction word); the liquid-target switch of a volume
  // source that acts on the liquid.
  static constexpr int32_t kLiquidSourceKind = 0x8;
  static constexpr int32_t kTargetsLiquid = 2;
  // The least mass a body has.
  static constexpr double kMinMass = 1e-6;

  FlipCoupledBody() = default;
  ~FlipCoupledBody() override;

  // Takes the body out of the grid (its solid marks and surface records) and releases its voxel data.
  void freeVoxelData() override { unvoxelize(); }
  // The per-step update (below); message receives the body's name when the voxelisation failed.
  int voxelize(SceneRigidBody* body, KYXUtils::KyxString& message) override;

  void unvoxelize();
  // 0 nothing voxelised (stopped, or an empty box of a body that keeps no mass properties), 1 done or nothing
  // to do, 2 the voxelisation failed.
  int update();
  // The liquid's force and torque on an active body, added to its sums: drag and adhesion, and with pressure
  // forces (scene flag kTakesPressure) and gravity on, weight, the buoyancy of the liquid around it (its
  // hydrostatic pressure) and the ocean's buoyancy outside the grid.
  void computeLiquidForces();
  void computePressureForces();
  // The vertical force of the step made implicit in the liquid's pressure, so that a floating body loses the
  // energy of its bobbing instead of gaining it (step: seconds).
  void settleOnLiquid(double step);

  // The slice job of unvoxelize: job j takes the box's z slices j, j + J, ...
  void unvoxelizeSlices(KYXUtils::Job* job);
  // The id of the body's wet-map particles for a name: a two-step generator image of its seed hash.
  static uint32_t bodyIdOf(const char* name);
  // Whether the mass properties were measured (the inertia factor still holds its initial zeros otherwise).
  bool hasMassProperties() const;
  // Stores a measured tensor (cells, about the centre, the body in its current placement) in the body's
  // inertia factors, so that getInertia turns it with the body from now on.
  void storeInertia(const double tensor[3][3]);

  FluidCoreFLIP* liquidSolver() const { return static_cast<FluidCoreFLIP*>(solver); }

  // The measured mass properties and the body's placement when they were measured (scene transform), which
  // carries the mass voxels to the body's current placement.
  FluidCoreFLIP::MassProperties massProperties;
  LmUtils::Transform measuredPlacement;
  // Three (scale, offset) pairs of the body's values, back to (1, 0) at every update.
  struct ScaleOffset {
    double scale = 1.0;
    double offset = 0.0;
  };
  ScaleOffset scaleOffsets[3];
  uint32_t bodyId = 0;
  // How much of the liquid's pressure push a small move of the body takes back, as the last force pass
  // measured it: per radian about the grid's x and y axes, per metre up its z axis (0 out of the liquid).
  double liquidStiffness[3] = {0.0, 0.0, 0.0};
  // A volume source that does not emit: 2 when the systems it acts on include the liquid; and the weight of
  // its target (1).
  int32_t liquidTarget = 0;
  float targetWeight = 0.0f;
};
