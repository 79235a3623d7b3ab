/*
 * Puts a rigid body into the fluid's voxel grid and takes it out again. An update first undoes the
 * body's previous cells, then computes its box and velocities and hands the covering to the
 * solver's shared voxelizer. That voxelizer must point at this body while the undo jobs run. The
 * undo reads a byte per cell of the box from voxelFlags, so box and bytes have to match until it
 * is done.
 */
#include "sim/grid/CoreRigidBodyGrid.h"

#include <algorithm>
#include <new>

#include "kyxutils/KyxParallel.h"
#include "kyxutils/Log.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/bodies/SceneRigidBodyJammedWalls.h"

using KYXUtils::logMessage;

CoreRigidBody* FluidCoreGrid::createRigidBody() {
  return new (std::nothrow) CoreRigidBodyGrid();
}

FluidCoreGrid::CoreRigidBodyGrid::~CoreRigidBodyGrid() {
  // The undo goes through solver and its grid, so both must outlive the body unless solver is
  // null.
  freeVoxelData();
}

int64_t FluidCoreGrid::CoreRigidBodyGrid::getMemoryUsage() {
  return int64_t(voxelFlags.count);
}

void FluidCoreGrid::CoreRigidBodyGrid::freeVoxelData() {
  // The marks are undone only while the grid exists and no stop is set; otherwise just the memory
  // goes. The bytes are what the jobs read, so they are freed after them.
  if (solver != nullptr && solver->grid != nullptr && solver->grid->isAllocated() &&
      solver->stopFlag.load(std::memory_order_relaxed) == 0 && voxelFlags.count > 0) {
    FluidCoreBase::RigidBodyVoxelizator& vz = solver->voxelizator;
    vz.body = this;
    vz.createVoxelizerJobs();
    vz.runMTJobProc(this, &CoreRigidBodyGrid::unvoxelizeSlices, nullptr);
  }
  voxelFlags.freeMem();
  geomAllocators.setSize(0);
  listAllocators.setSize(0);
}

void FluidCoreGrid::CoreRigidBodyGrid::unvoxelizeSlices(KYXUtils::Job* job) {
  FluidCoreBase::RigidBodyVoxelizator& vz = solver->voxelizator;
  FluidCoreGrid& core = *static_cast<FluidCoreGrid*>(solver);
  Grid3D& g = core.voxelGrid;
  const VoxelBox b = voxelBox;
  const int sx = b.maxX > b.minX ? b.maxX - b.minX : 0;
  const int sy = b.maxY > b.minY ? b.maxY - b.minY : 0;
  const int sz = b.maxZ > b.minZ ? b.maxZ - b.minZ : 0;
  // The bytes must cover the box and the box must lie in the grid, otherwise nothing is undone;
  // the 64-bit product avoids overflow.
  const bool fits = uint64_t(sx) * uint64_t(sy) * uint64_t(sz) <= voxelFlags.count && b.minX >= 0 &&
                    b.minY >= 0 && b.minZ >= 0 && b.maxX <= g.nx && b.maxY <= g.ny && b.maxZ <= g.nz;
  // Every job meets the wavefront's barrier, also with nothing to do.
  if (!vz.startWavefront(job, fits ? sz : 0) || !fits) return;
  const KYXUtils::JobSet* set = job->owner != nullptr ? job->owner->jobSet : nullptr;
  const int jobs = set != nullptr && set->count > 0 ? set->count : 1;
  BaseVoxel* voxels = g.voxels.data;
  for (int s = job->index; s < sz; s += jobs) {
    for (int y = 0; y < sy; ++y) {
      // Slices are dealt out in turn, so with several jobs slice s - 1 belongs to another one, and
      // a row waits on that slice's progress.
      if (s > 0 && !vz.waitProgress(s - 1, y)) return;
      const uint8_t* bytes = voxelFlags.data + (uint64_t(s) * sy + uint64_t(y)) * uint64_t(sx);
      int64_t cell = (int64_t(b.minZ + s) * g.ny + (b.minY + y)) * g.nx + b.minX;
      for (int x = 0; x < sx; ++x, ++cell) {
        const uint8_t byte = bytes[x];
        if (byte == 0) continue;
        if (byte & (kSurface | kTaken)) unlinkFromCell(cell);
        if (!(byte & kRegistered)) continue;
        core.unmarkVoxelSolid({&g, cell});
        uint32_t& f = voxels[cell].flags;
        f |= kCoveredByBody;
        // f is tested after this body's mark is gone, so solid here means something else still
        // makes the cell solid.
        if (isSolid(f)) f |= kExtraSolidMark;
      }
      vz.advanceProgress(s);
    }
    vz.advanceProgress(s, sy);
  }
}

// Answers 0 when the body is left out of the update, 1 when it is done and 2 when the voxelizer
// reports failure, with the body's name in message.
int FluidCoreGrid::CoreRigidBodyGrid::voxelize(SceneRigidBody* scene, KYXUtils::KyxString& message) {
  if (scene == nullptr || solver == nullptr) return 0;
  name = scene->getName();
  if (scene->interactionWord == 0) {
    // An attached or non-solid body with no interaction is only brought to rest; it returns 1 with
    // its voxel data left as it was.
    if (attachState > 0 || !(scene->flags & kSolidBody)) {
      scene->linearVelocity = {0.0f, 0.0f, 0.0f};
      scene->angularVelocity = {0.0f, 0.0f, 0.0f};
      scene->expansionRate = 0.0f;
      return 1;
    }
    scene->interactionWord = 4;
  }
  const double start = FluidCoreBase::getTimeSeconds();
  // Has to come before computeVoxelBox, because the undo maps the old bytes through the box they
  // were made for.
  freeVoxelData();
  if (solver->stopFlag.load(std::memory_order_relaxed) != 0) return 0;

  scene->flags |= kPerPointParams;
  if (scene->flags & kContainerWalls) scene->flags |= kSolidBody | kClearingBody;
  const Vec3i size = solver->getGridSize();
  if (computeVoxelBox(size.x, size.y, size.z) == kBoxEmpty) return 0;
  computeVelocities();

  flags &= ~kUpdateBit2;
  const bool rebuild = !(scene->flags & kSolidBody) || (scene->interactionWord & 0xc) != 0;
  if (rebuild) surfacePoints.setSize(0);
  if (!(scene->flags & kGivenByParticles)) setMotion(nullptr);
  // The grid keeps its container with the face words (jammed faces): the walls need no voxels, and their
  // wall boxes, covered inverted, would cover every cell of the grid.
  if (isContainerWalls()) return completeUpdate(scene) ? 1 : 0;

  FluidCoreBase::RigidBodyVoxelizator& vz = solver->voxelizator;
  vz.cellScale = solver->cellSubdivision;
  vz.buildGeometry = true;
  vz.rebuildCaches = rebuild;
  int result = 1;
  if (scene->flags & kGivenByParticles) {
    vz.voxelizeParticleShape(this);
  } else {
    // The voxelisation passes use bit 0x2 for their own purpose; here it keeps meaning a source.
    const uint32_t source = scene->flags & kSourceBody;
    result = vz.voxelize(this) ? 1 : 2;
    scene->flags = (scene->flags & ~kSourceBody) | source;
  }
  if (!completeUpdate(scene)) return 0;
  if ((scene->flags & kSourceBody) && (scene->flags & (kSolidBody | kLayerEmitter)) &&
      scene->interactionWord != 0) {
    vz.collectSurfaceSrcPoints(this);
    uint64_t cached = 0;
    for (const VariableSourceParams& params : surfaceParams) {
      // An entry counts as its longest channel: channels of 10 and 12 values add 12.
      uint64_t points = 0;
      for (const auto& channel : params.channels) points = channel.count > points ? channel.count : points;
      cached += points;
    }
    logMessage(0, "update src pts:%d cache:%d t:%f \n", surfacePoints.count, int(cached),
               FluidCoreBase::getTimeSeconds() - start);
  }
  if (result == 2) message = name;
  return result;
}

bool FluidCoreGrid::CoreRigidBodyGrid::completeUpdate(SceneRigidBody* scene) {
  if (!scene->takesPartInStep()) {
    // A body that reports no update does not keep the cells it was just given: like every other update that
    // answers 0, it leaves the body out of the grid.
    freeVoxelData();
    return false;
  }
  mass = std::max(double(scene->mass), kMinBodyMass);
  return true;
}
