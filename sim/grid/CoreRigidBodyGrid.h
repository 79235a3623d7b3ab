// The grid solver's core body of one scene body (source, obstacle, the container walls). Its update takes the
// body out of the grid, voxelises it at its new place (blocking the cells a solid body fills and marking
// every cell it touches for scene interaction) and refreshes its velocities and surface source points; its
// removal reopens the cells the body leaves.
#pragma once

#include <cstdint>

#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/GridSolverParticleSysBase.h"

struct SourceAccumulator;

namespace KYXUtils {
class Job;
}

class FluidCoreGrid::CoreRigidBodyGrid : public CoreRigidBody {
 public:
  // Scene-body flags as this solver reads them.
  static constexpr uint32_t kSolidBody = 0x1;
  static constexpr uint32_t kSourceBody = 0x2;
  // Strength is a per-cent per step instead of a discharge (non-solid sources).
  static constexpr uint32_t kBrushMode = 0x4;
  // Emits from its channel-emitting layer with an outgoing velocity; a surface emitter when not solid.
  static constexpr uint32_t kLayerEmitter = 0x8;
  static constexpr uint32_t kGivenByParticles = 0x20;
  // The body's velocity is added to the velocity of an emitting voxel.
  static constexpr uint32_t kAddsBodyVelocity = 0x40;
  // Resets its clear-mask channels in every voxel it covers.
  static constexpr uint32_t kClearingBody = 0x100;
  static constexpr uint32_t kInactive = 0x400;
  // Scene interaction reads per-point source parameters.
  static constexpr uint32_t kPerPointParams = 0x4000;
  static constexpr uint32_t kContainerWalls = 0x8000;

  // Bit 2 of the core body's own flag word, cleared by every update.
  static constexpr int32_t kUpdateBit2 = 0x4;
  // The least mass a body takes over from its scene body.
  static constexpr double kMinBodyMass = 1e-6;

  CoreRigidBodyGrid() = default;
  ~CoreRigidBodyGrid() override;

  // The size in bytes of the voxel flag array.
  int64_t getMemoryUsage() override;
  // Takes the body out of the grid: its geometry records leave the cells, the cells it blocked lose one
  // solid mark (reopening the faces of cells that become free) and every touched cell is marked for scene
  // interaction; then the voxel flags and the geometry pools are released.
  void freeVoxelData() override;
  // The per-step update: 0 stopped, empty box, or the scene body reports no update (the body is then out of
  // the grid); 1 done or nothing to do; 2 the mesh voxelisation failed (message holds the body's name).
  int voxelize(SceneRigidBody* body, KYXUtils::KyxString& message) override;

  // The slice job of the removal: the box's z slices j, j + J, ... of job j, each row only after the slice
  // below has passed it, so that no two jobs change the face bits of one cell at once.
  void unvoxelizeSlices(KYXUtils::Job* job);
  // One source sample of a solid body or a surface emitter at a cell (voxel: the cell's index in the body's
  // flag bytes, state: the cell's body state 0 .. 2); particles go to target when given.
  void emitAtSurfaceVoxel(int64_t cell, const Vec3i& coords, uint64_t voxel, const HitPoint& params,
                          int state, SourceAccumulator& acc, GridSolverParticleSysBase* target);
  // One source sample of a non-solid source (discharge or brush mode) at a cell.
  void emitAtVolumeVoxel(int64_t cell, const Vec3i& coords, const HitPoint& params, SourceAccumulator& acc,
                         GridSolverParticleSysBase* target);
  // The end of an update: the scene body confirms it takes part in the step (false: the body leaves the grid)
  // and its mass, at least kMinBodyMass, becomes the body's.
  bool completeUpdate(SceneRigidBody* scene);
};
