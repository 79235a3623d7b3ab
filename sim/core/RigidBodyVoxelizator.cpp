/*
 * Drives the multithreaded passes that turn a rigid body into voxels of the fluid grid. Each entry
 * point records the target body, its flag array and its box as shared state, sizes one working
 * slot per thread, creates the jobs and hands a CoreRigidBody method to them. Marking the grid
 * reuses the body and box left by an earlier voxelization, so that must run first. Passes whose
 * rows depend on each other synchronize through a counter and an event per row, set up jointly by
 * the jobs at the start of a wavefront.
 */
#include <atomic>
#include <climits>
#include <cstring>
#include <new>

#include "kyxutils/Log.h"
#include "platform/win32/Windows.h"
#include "sim/core/CoreRigidBody.h"
#include "sim/core/FluidCoreBase.h"
#include "sim/core/SceneRigidBody.h"

namespace {

// Wavefront counters start this far behind, so that a row (slice) stays four columns (rows) behind the one
// before it: a crossing also writes the voxels of the neighbouring row and column.
constexpr int32_t kWavefrontLag = -4;

// Empties a per-thread array and sizes it to exactly n entries; false (logged) when that fails.
template <class Array>
bool resetPerThread(Array& array, int n, bool empty, const char* message) {
  // Going through size zero first drops the entries of the previous run; without it, existing
  // entries are not cleared here and may carry over.
  if (empty) array.setSize(0);
  if (!array.setSize(n, nullptr, true)) {
    KYXUtils::logMessage(2, "%s", message);
    return false;
  }
  return true;
}

}  // namespace

// The body stays null until a voxelization or point collection sets it, and marking the grid
// relies on that null to do nothing.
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

// The solver is dereferenced here through its intersection pools, so it must outlive this object.
FluidCoreBase::RigidBodyVoxelizator::~RigidBodyVoxelizator() {
  // The jobs go first: none of them may still wait on an event closed here.
  releaseJobs();
  for (HANDLE event : progressEvents) {
    if (event != nullptr) CloseHandle(event);
  }
  releaseIntersections();
}

void FluidCoreBase::RigidBodyVoxelizator::createVoxelizerJobs() {
  // A thread count of zero or less still yields one job, and the same clamp sizes the per-thread
  // arrays, so each job index has a slot.
  const int threads = solver->threadCount > 0 ? solver->threadCount : 1;
  SimThreadSynchronizer* sync = solver->synchronizer;
  createJobs(nullptr, threads, sync != nullptr ? sync->nodeTable : nullptr,
             sync != nullptr ? sync->usableNodes : nullptr);
}

// Blocks are untyped memory, so the records in them need explicit destructor calls, and only the
// first used[k] of block k are destroyed. This has to happen before the pools are emptied, while
// the block pointers and counts still exist.
void FluidCoreBase::RigidBodyVoxelizator::releaseIntersections() {
  auto& pools = solver->tempIntersections;
  for (int t = 0; t < pools.count; ++t) {
    VoxelGeomAllocator<VoxelGeomData::Intersect>& pool = pools[t];
    for (int k = 0; k < pool.blocks.count; ++k) {
      auto* records = static_cast<VoxelGeomData::Intersect*>(pool.blocks[k]);
      if (records == nullptr) continue;
      for (int i = 0; i < pool.used[k]; ++i) records[i].~Intersect();
    }
  }
  pools.setSize(0);
  pools.freeMem();
}

// Blocks until the row's counter reaches value, and returns false only on abort. Rows outside the
// counter array count as finished, so the first and last row need no special case for a missing
// neighbour. The acquire load pairs with the release in advanceProgress: whatever the other job
// wrote before advancing is visible once this returns true.
bool FluidCoreBase::RigidBodyVoxelizator::waitProgress(int row, int value) {
  if (row < 0 || row >= progressCounters.count) return true;
  std::atomic_ref<int32_t> counter(progressCounters[row]);
  while (counter.load(std::memory_order_acquire) < value) {
    if (isAborted()) return false;
    // The event releases a single waiter per signal and may have been consumed already, so the one
    // millisecond timeout makes the loop recheck both the counter and the abort state.
    WaitForSingleObject(progressEvents[row], 1);
  }
  return true;
}

void FluidCoreBase::RigidBodyVoxelizator::advanceProgress(int row, int value) {
  if (row < 0 || row >= progressCounters.count) return;
  std::atomic_ref<int32_t> counter(progressCounters[row]);
  // INT32_MIN is a sentinel for "one more step"; other values are stored as given. Starting at -4,
  // four single steps bring the counter to 0, which is when a wait for 0 gets through.
  if (value == INT32_MIN) {
    counter.fetch_add(1, std::memory_order_release);
  } else {
    counter.store(value, std::memory_order_release);
  }
  // Signalled after the counter changes, so that a woken waiter finds the new value.
  SetEvent(progressEvents[row]);
}

bool FluidCoreBase::RigidBodyVoxelizator::prepareProgress(int count) {
  if (count < 0) count = 0;
  if (!progressCounters.setSize(count)) return false;
  // Events are kept between runs and only added when more rows are needed. There may thus be more
  // events than counters, which is why the range checks use the counter array.
  while (progressEvents.count < count) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr || !progressEvents.append(event)) {
      if (event != nullptr) CloseHandle(event);
      // With no counters left, startWavefront returns false in the jobs for a positive count,
      // instead of letting them wait on rows without an event.
      progressCounters.setSize(0);
      return false;
    }
  }
  for (int i = 0; i < count; ++i) {
    std::atomic_ref<int32_t>(progressCounters[i]).store(kWavefrontLag, std::memory_order_relaxed);
    // Clears a signal left over from the previous wavefront.
    ResetEvent(progressEvents[i]);
  }
  return true;
}

// Called by all jobs of a pass with the same count. Job 0 alone prepares the counters while the
// others are held at the barrier; afterwards each job derives success from the shared array size,
// so they reach the same decision without a separate flag.
bool FluidCoreBase::RigidBodyVoxelizator::startWavefront(KYXUtils::Job* job, int count) {
  if (job->index == 0 && !prepareProgress(count)) {
    KYXUtils::logMessage(2, "Failed to allocate voxelizer progress counters\n");
  }
  if (barrier()) return false;
  return progressCounters.count >= count;
}

// Voxelizes the body by rays and returns true only if the working arrays were allocated and the
// jobs' statuses agree. The jobs run even after a failed allocation, and the result is refused at
// the end.
bool FluidCoreBase::RigidBodyVoxelizator::voxelize(CoreRigidBody* target) {
  if (target == nullptr) return false;
  const double started = FluidCoreBase::getTimeSeconds();
  (void)started;
  const int threads = solver->threadCount > 0 ? solver->threadCount : 1;
  bool allocated = true;

  // Records of an earlier run are about to be freed with their pools: they must leave the grid first.
  target->unlinkFromGrid();

  body = target;
  flagArray = &target->voxelFlags;
  const CoreRigidBody::VoxelBox& box = target->voxelBox;
  passBox[0] = box.minX;
  passBox[1] = box.minY;
  passBox[2] = box.minZ;
  passBox[3] = box.maxX;
  passBox[4] = box.maxY;
  passBox[5] = box.maxZ;
  uint64_t volume = 1;
  for (int a = 0; a < 3; ++a) {
    // Upper bounds are exclusive: 2 to 5 spans three cells. An empty or inverted axis makes the
    // whole volume 0 instead of wrapping around.
    volume *= passBox[3 + a] > passBox[a] ? uint64_t(passBox[3 + a] - passBox[a]) : 0;
  }
  if (!target->voxelFlags.setSize(volume, nullptr, true)) {
    KYXUtils::logMessage(2, "Failed to allocate voxelFlagsArray\n");
    allocated = false;
  } else if (volume > 0) {
    // A shrunken and regrown array keeps the bytes of its earlier size.
    memset(target->voxelFlags.data, 0, size_t(volume));
  }
  if (!voxReturnStatus.setSize(threads, nullptr, true)) {
    KYXUtils::logMessage(2, "Failed to allocate voxReturnStatus\n");
    allocated = false;
  }
  // Preset to success, so a job only has to write its status when it fails.
  for (int32_t& status : voxReturnStatus) status = 1;

  // The non-short-circuit &= makes each array get sized even after an earlier failure.
  allocated &= resetPerThread(target->countMaps, threads, true, "Failed to allocate voxelLayers\n");
  allocated &= resetPerThread(target->pointAllocators, threads, true,
                              "Failed to allocate surfaceSrcPtsGenerationCache\n");
  allocated &= resetPerThread(target->geomAllocators, threads, true,
                              "Failed to allocate voxelGeomDataAllocationPool\n");
  allocated &= resetPerThread(target->listAllocators, threads, true,
                              "Failed to allocate voxelGeomListAllocationPool\n");
  allocated &= resetPerThread(target->hitMaps, threads, true, "Failed to allocate surfVoxelsHitPoints\n");
  // Hits land on the surface cells: about the box's surface area, shared by the jobs. Sizing the maps for
  // that spares them growing step by step.
  const uint64_t sx = uint64_t(passBox[3] > passBox[0] ? passBox[3] - passBox[0] : 0);
  const uint64_t sy = uint64_t(passBox[4] > passBox[1] ? passBox[4] - passBox[1] : 0);
  const uint64_t sz = uint64_t(passBox[5] > passBox[2] ? passBox[5] - passBox[2] : 0);
  // Counts one face of each opposite pair. A 10 x 20 x 30 box gives 200 + 600 + 300 = 1100, or 275
  // per job with four threads.
  const uint64_t expectedHits = (sx * sy + sy * sz + sz * sx) / uint64_t(threads);
  // Not after a failed allocation: the run is refused anyway, and a huge box would size the maps for nothing.
  if (allocated)
    for (auto& map : target->hitMaps)
      map.init(uint32_t(expectedHits < (1u << 24) ? expectedHits : (1u << 24)), 0.8f, 0.0f);

  SceneRigidBody* scene = target->sceneBody;
  if (scene != nullptr) scene->flags &= ~SceneRigidBody::kNonSolidHere;
  releaseIntersections();
  allocated &= resetPerThread(solver->tempIntersections, threads, true,
                              "Failed to allocate voxelGeomDataTempIntersections\n");
  // The merged records of the geometry lists live as long as the core; only new jobs add pools.
  if (solver->mergedGeomPools.count < threads) solver->mergedGeomPools.setSize(threads);
  if (solver->mergedListPools.count < threads) solver->mergedListPools.setSize(threads);

  allocated &= resetPerThread(target->surfaceParams, threads, rebuildCaches,
                              "Failed to allocate srcParamsVarSurfPts\n");
  allocated &=
      resetPerThread(target->volumeParams, threads, solver->solverKind == kGridSolver || rebuildCaches,
                     "Failed to allocate srcParamsVarVoxels\n");

  // The scene body's own mode wins, then the solver-wide setting, then 0. With -1 from the scene
  // and a setting of 2 the mode is 2; with a setting of 5 it is 0.
  mode = scene != nullptr ? scene->getVoxelizationMode() : -1;
  if (mode < 0 || mode > 2) mode = solver->params.objectVoxelization;
  if (mode < 0 || mode > 2) mode = 0;
  hitFlagBit2.store(0);
  lastSecondId.store(0);

  createVoxelizerJobs();
  runMTJobProc(target, &CoreRigidBody::voxelizeByRays, nullptr);

  // Freeing these maps relies on the jobs having finished by the time runMTJobProc returns.
  target->hitMaps.setSize(0);
  releaseIntersections();

  // Never success when a working array is missing: the passes skipped what they had no room for.
  if (!allocated) return false;
  // Starts with all bits set, so the AND keeps the bits common to all statuses: 1, 1, 1 gives 1,
  // while a single 0 gives 0 and fails the run.
  int32_t all = -1;
  for (int32_t status : voxReturnStatus) all &= status;
  return voxReturnStatus.count == 0 || all != 0;
}

// Counterpart of voxelize for shapes given by particles. It sets the non-solid flag that voxelize
// clears, and keeps the existing per-thread parameters instead of emptying them first.
void FluidCoreBase::RigidBodyVoxelizator::voxelizeParticleShape(CoreRigidBody* target) {
  if (target == nullptr) return;
  const int threads = solver->threadCount > 0 ? solver->threadCount : 1;
  target->unlinkFromGrid();
  body = target;
  flagArray = &target->voxelFlags;
  const CoreRigidBody::VoxelBox& box = target->voxelBox;
  const int32_t bounds[6] = {box.minX, box.minY, box.minZ, box.maxX, box.maxY, box.maxZ};
  memcpy(passBox, bounds, sizeof(passBox));
  uint64_t volume = 1;
  for (int a = 0; a < 3; ++a) {
    volume *= passBox[3 + a] > passBox[a] ? uint64_t(passBox[3 + a] - passBox[a]) : 0;
  }
  if (!target->voxelFlags.setSize(volume, nullptr, true)) {
    KYXUtils::logMessage(2, "Failed to allocate voxelFlagsArray prt\n");
  } else if (volume > 0) {
    memset(target->voxelFlags.data, 0, size_t(volume));
  }
  resetPerThread(target->countMaps, threads, true, "Failed to allocate voxelLayers prt\n");
  particleMask = 1;
  particleMaskTarget = nullptr;
  resetPerThread(target->volumeParams, threads, false, "Failed to allocate srcParamsVarVoxels prt\n");
  resetPerThread(target->surfaceParams, threads, false, "Failed to allocate srcParamsVarSurfPts prt\n");
  resetPerThread(target->hitMaps, threads, false, "Failed to allocate surfVoxelsHitPoints prt\n");
  if (target->sceneBody != nullptr) target->sceneBody->flags |= SceneRigidBody::kNonSolidHere;
  // Shared by the jobs, so both are reset before the jobs start.
  spinWord.store(0);
  motionTaken = false;
  createVoxelizerJobs();
  runMTJobProc(target, &CoreRigidBody::voxelizeFromParticles, nullptr);
  target->hitMaps.setSize(0);
}

// Gathers the points from the per-thread pools into one flat array when they are kept in world
// space, then has the jobs assign them. Without that flag the existing array is used as it is, and
// the pools are dropped either way.
void FluidCoreBase::RigidBodyVoxelizator::collectSurfaceSrcPoints(CoreRigidBody* target) {
  if (target == nullptr) return;
  body = target;
  if (target->flags & CoreRigidBody::kPointsInWorld) {
    // Summed in 64 bits because the array size is an int. Blocks holding 100, 100 and 40 points
    // give 240; the copy below skips the same null blocks, so it fills exactly that many.
    int64_t total = 0;
    for (const auto& pool : target->pointAllocators) {
      for (int k = 0; k < pool.blocks.count; ++k) {
        if (pool.blocks[k] != nullptr) total += pool.used[k];
      }
    }
    if (total > INT32_MAX || !target->surfacePoints.setSize(int(total), nullptr, true)) {
      KYXUtils::logMessage(2, "Failed to allocate surfaceSrcPts\n");
      // An empty array leaves the jobs a range of zero points.
      target->surfacePoints.setSize(0);
    } else {
      SrcPoint* out = target->surfacePoints.data;
      for (const auto& pool : target->pointAllocators) {
        for (int k = 0; k < pool.blocks.count; ++k) {
          if (pool.blocks[k] == nullptr) continue;
          memcpy(static_cast<void*>(out), pool.blocks[k], size_t(pool.used[k]) * sizeof(SrcPoint));
          out += pool.used[k];
        }
      }
    }
  }
  target->pointAllocators.setSize(0);
  target->pointAllocators.freeMem();
  createVoxelizerJobs();
  distributeRange(target->surfacePoints.count);
  runMTJobProc(target, &CoreRigidBody::assignSurfacePoints, nullptr);
}

// The mask is stored even when it is 0, but then no pass runs.
void FluidCoreBase::RigidBodyVoxelizator::markBodyVoxels(uint8_t mask) {
  markVoxels = mask;
  if (mask == 0 || body == nullptr) return;
  createVoxelizerJobs();
  // Widened before subtracting so that extreme bounds cannot overflow. The work is split by z
  // slices: 4 to 10 gives six, an inverted box none.
  const int64_t depth = int64_t(passBox[5]) - passBox[2];
  distributeRange(depth > 0 ? depth : 0);
  runMTJobProc(body, &CoreRigidBody::markGridVoxels, nullptr);
}
