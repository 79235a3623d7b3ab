#include "sim/core/FluidCoreBase.h"
#include "sim/core/CoreRigidBody.h"

FluidCoreBase::RigidBodyVoxelizator::RigidBodyVoxelizator(FluidCoreBase* core)
    : solver(core),
      body(nullptr),
      flagArray(nullptr),
      passBox{0, 0, 0, 0, 0, 0},
      cellScale(1.0f),
      buildGeometry(false),
      rebuildCaches(false),
      markVoxels(0),
      mode(0),
      particleMask(0),
      particleMaskTarget(nullptr),
      hitFlagBit2(0),
      lastSecondId(0),
      spinWord(0),
      motionTaken(false) {}

FluidCoreBase::RigidBodyVoxelizator::~RigidBodyVoxelizator() = default;

// Placeholder until the voxelisation passes land.
bool CoreRigidBody::buildsSurfacePoints() const {
  return false;
}
