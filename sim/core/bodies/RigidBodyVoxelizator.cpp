#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>
#include <tuple>

#include "kyxutils/Log.h"
#include "platform/win32/Windows.h"
#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/bodies/SceneRigidBody.h"

namespace {

// Wavefront counters start this far behind, so that a row (slice) stays four columns (rows) behind the one
// before it: a crossing also writes the voxels of the neighbouring row and column.
constexpr int32_t kWavefrontLag = -4;
// Looks at a wavefront counter before a job sleeps on its event.
constexpr int kProgressSpins = 2000;
// Ints per wavefront row: the counter, the flag that the next row's job may sleep, and padding to a cache
// line, so that the jobs do not take each other's lines away at every column.
constexpr int kProgressSlot = 16;

// Maximum load of the hit maps; they never shrink while they are filled.
constexpr float kHitMapLoad = 0.8f;
// A kept hit map this many times larger than a run needs is given up for one of the needed size: its
// clearing would cost more than the run's own work.
constexpr uint32_t kHitMapSlack = 4;

// Empties a per-thread array and sizes it to exactly n entries; false (logged) when that fails.
template <class Array>
bool resetPerThread(Array& array, int n, bool empty, const char* message) {
  if (empty) array.setSize(0);
  if (!array.setSize(n, nullptr, true)) {
    KYXUtils::logMessage(2, "%s", message);
    return false;
  }
  return true;
}

// Sizes an array of per-thread pools to exactly n and gives up every record of the pools it keeps: their
// blocks serve the new run, so that a body voxelised every step does not allocate and fault in its records
// anew. False (logged) when the array cannot be sized.
template <class Pools>
bool resetPools(Pools& pools, int n, const char* message) {
  if (!pools.setSize(n, nullptr, true)) {
    KYXUtils::logMessage(2, "%s", message);
    return false;
  }
  for (auto& pool : pools) pool.reset();
  return true;
}

}  // namespace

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
      emittingHit(0),
      spinWord(0),
      motionTaken(false) {}

FluidCoreBase::RigidBodyVoxelizator::~RigidBodyVoxelizator() {
  // The jobs go first: none of them may still wait on an event closed here.
  releaseJobs();
  for (HANDLE event : progressEvents) {
    if (event != nullptr) CloseHandle(event);
  }
  releaseIntersections();
}

void FluidCoreBase::RigidBodyVoxelizator::createVoxelizerJobs() {
  const int threads = solver->threadCount > 0 ? solver->threadCount : 1;
  SimThreadSynchronizer* sync = solver->synchronizer;
  createJobs(nullptr, threads, sync != nullptr ? sync->nodeTable : nullptr,
             sync != nullptr ? sync->usableNodes : nullptr);
}

void FluidCoreBase::RigidBodyVoxelizator::releaseIntersections() {
  auto& pools = solver->tempIntersections;
  for (int t = 0; t < pools.count; ++t) {
    VoxelGeomAllocator<VoxelGeomData::Intersect>& pool = pools[t];
    for (int k = 0; k < pool.blocks.count; ++k) {
      auto* records = static_cast<VoxelGeomData::Intersect*>(pool.blocks[k]);
      if (records == nullptr) continue;
      for (int i = 0; i < pool.used[k]; ++i) records[i].~Intersect();
    }
    pool.reset();
  }
}

void FluidCoreBase::RigidBodyVoxelizator::lendHitMaps(CoreRigidBody* target, uint32_t expected) {
  const int lent = spareHitMaps.count < target->hitMaps.count ? spareHitMaps.count : target->hitMaps.count;
  for (int t = 0; t < lent; ++t) target->hitMaps[t] = std::move(spareHitMaps[t]);
  spareHitMaps.setSize(0);
  hitMapExpected = expected;
}

void FluidCoreBase::RigidBodyVoxelizator::prepareRun(KYXUtils::Job* job, int jobCount) {
  if (body == nullptr || flagArray == nullptr || jobCount <= 0) return;
  uint64_t size[3];
  for (int a = 0; a < 3; ++a) {
    size[a] = passBox[3 + a] > passBox[a] ? uint64_t(passBox[3 + a] - passBox[a]) : 0;
  }
  const uint64_t slice = size[0] * size[1];
  const uint64_t volume = slice * size[2];
  const bool active = surfaceCells.count >= volume;
  for (uint64_t z = uint64_t(job->index); slice != 0 && z < size[2]; z += uint64_t(jobCount)) {
    // A shrunken and regrown array keeps the bytes of its earlier size.
    if ((z + 1) * slice <= flagArray->count) memset(flagArray->data + z * slice, 0, size_t(slice));
    if (active) memset(surfaceCells.data + z * slice, 0, size_t(slice));
  }
  const uint32_t expected = hitMapExpected;
  const float wanted = float(expected < 8 ? 8 : expected);
  for (int t = job->index; expected != 0 && t < body->hitMaps.count; t += jobCount) {
    LmUtils::HashMap<uint64_t, HitPoint>& map = body->hitMaps[t];
    const float room = float(map.getBucketCount()) * kHitMapLoad;
    if (map.getBucketCount() == 0 || room < float(expected) || room > float(kHitMapSlack) * wanted) {
      map.init(expected, kHitMapLoad, 0.0f);
    } else {
      map.clear();
    }
  }
}

void FluidCoreBase::RigidBodyVoxelizator::takeBackHitMaps(CoreRigidBody* target) {
  // Maps that were not lent hold no table; the kept ones stay.
  if (hitMapExpected != 0 && spareHitMaps.setSize(target->hitMaps.count, nullptr, true)) {
    for (int t = 0; t < target->hitMaps.count; ++t) spareHitMaps[t] = std::move(target->hitMaps[t]);
  }
  target->hitMaps.setSize(0);
}

bool FluidCoreBase::RigidBodyVoxelizator::waitProgress(int row, int value) {
  if (row < 0 || row >= progressCounters.count / kProgressSlot) return true;
  std::atomic_ref<int32_t> counter(progressCounters[row * kProgressSlot]);
  if (counter.load(std::memory_order_acquire) >= value) return true;
  // The row before is mostly just a column ahead: a short spin saves the sleep and the signal.
  for (int spin = 0; spin < kProgressSpins; ++spin) {
    YieldProcessor();
    if (counter.load(std::memory_order_acquire) >= value) return true;
  }
  std::atomic_ref<int32_t> waiting(progressCounters[row * kProgressSlot + 1]);
  while (counter.load(std::memory_order_acquire) < value) {
    if (isAborted()) return false;
    // Announced before the last look at the counter, so that a row that moves on after it sees the
    // announcement and signals (both sides sequentially consistent); the 1 ms slices bound any miss.
    waiting.store(1, std::memory_order_seq_cst);
    if (counter.load(std::memory_order_seq_cst) >= value) break;
    WaitForSingleObject(progressEvents[row], 1);
  }
  return true;
}

void FluidCoreBase::RigidBodyVoxelizator::advanceProgress(int row, int value) {
  if (row < 0 || row >= progressCounters.count / kProgressSlot) return;
  std::atomic_ref<int32_t> counter(progressCounters[row * kProgressSlot]);
  if (value == INT32_MIN) {
    counter.fetch_add(1, std::memory_order_seq_cst);
  } else {
    counter.store(value, std::memory_order_seq_cst);
  }
  std::atomic_ref<int32_t> waiting(progressCounters[row * kProgressSlot + 1]);
  if (waiting.load(std::memory_order_seq_cst) != 0 && waiting.exchange(0, std::memory_order_seq_cst) != 0) {
    SetEvent(progressEvents[row]);
  }
}

bool FluidCoreBase::RigidBodyVoxelizator::prepareProgress(int count) {
  if (count < 0) count = 0;
  if (int64_t(count) * kProgressSlot > INT32_MAX || !progressCounters.setSize(count * kProgressSlot)) {
    progressCounters.setSize(0);
    return false;
  }
  while (progressEvents.count < count) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr || !progressEvents.append(event)) {
      if (event != nullptr) CloseHandle(event);
      progressCounters.setSize(0);
      return false;
    }
  }
  for (int i = 0; i < count; ++i) {
    std::atomic_ref<int32_t>(progressCounters[i * kProgressSlot])
        .store(kWavefrontLag, std::memory_order_relaxed);
    std::atomic_ref<int32_t>(progressCounters[i * kProgressSlot + 1]).store(0, std::memory_order_relaxed);
    ResetEvent(progressEvents[i]);
  }
  return true;
}

bool FluidCoreBase::RigidBodyVoxelizator::startWavefront(KYXUtils::Job* job, int count) {
  if (job->index == 0 && !prepareProgress(count)) {
    KYXUtils::logMessage(2, "Failed to allocate voxelizer progress counters\n");
  }
  if (barrier()) return false;
  if (progressCounters.count / kProgressSlot >= count) return true;
  // Every job leaves the pass: the run has voxelised nothing and must not answer success.
  if (job->index < voxReturnStatus.count) voxReturnStatus[job->index] = 0;
  return false;
}

bool FluidCoreBase::RigidBodyVoxelizator::voxelize(CoreRigidBody* target, const int32_t* over) {
  if (target == nullptr) return false;
  const int threads = solver->threadCount > 0 ? solver->threadCount : 1;
  bool allocated = true;

  // Records of an earlier run are about to be handed out again by their pools: they must leave the grid
  // first. Every node of the body in the grid comes from its list pools, so pools that handed out nothing
  // (the caller has unlinked the body, which gives its records up) spare the sweep over the box.
  bool linked = false;
  for (const VoxelGeomListAllocator& pool : target->listAllocators) linked |= pool.takenCount() != 0;
  if (linked) target->unlinkFromGrid();

  body = target;
  flagArray = &target->voxelFlags;
  const CoreRigidBody::VoxelBox& box = target->voxelBox;
  const int32_t own[6] = {box.minX, box.minY, box.minZ, box.maxX, box.maxY, box.maxZ};
  memcpy(passBox, over != nullptr ? over : own, sizeof(passBox));
  uint64_t volume = 1;
  for (int a = 0; a < 3; ++a) {
    volume *= passBox[3 + a] > passBox[a] ? uint64_t(passBox[3 + a] - passBox[a]) : 0;
  }
  // The jobs zero the bytes (prepareRun).
  if (!target->voxelFlags.setSize(volume, nullptr, true)) {
    KYXUtils::logMessage(2, "Failed to allocate voxelFlagsArray\n");
    allocated = false;
  }
  if (!voxReturnStatus.setSize(threads, nullptr, true)) {
    KYXUtils::logMessage(2, "Failed to allocate voxReturnStatus\n");
    allocated = false;
  }
  for (int32_t& status : voxReturnStatus) status = 1;

  allocated &= resetPerThread(target->countMaps, threads, true, "Failed to allocate voxelLayers\n");
  allocated &=
      resetPools(target->pointAllocators, threads, "Failed to allocate surfaceSrcPtsGenerationCache\n");
  allocated &=
      resetPools(target->geomAllocators, threads, "Failed to allocate voxelGeomDataAllocationPool\n");
  allocated &=
      resetPools(target->listAllocators, threads, "Failed to allocate voxelGeomListAllocationPool\n");
  allocated &= resetPerThread(target->hitMaps, threads, true, "Failed to allocate surfVoxelsHitPoints\n");
  // A job stores the hits of its rays: each ray crosses a closed surface an even number of times, and a
  // crossing stores its voxel and the one before it. Along the three axes the jobs' rays make about three
  // times the box's surface area of distinct cells (a round body fewer, a box-shaped one more), shared by the
  // jobs. Sizing the maps for that spares them growing during the run; a map that grew keeps its size for
  // the next run.
  const uint64_t sx = uint64_t(passBox[3] > passBox[0] ? passBox[3] - passBox[0] : 0);
  const uint64_t sy = uint64_t(passBox[4] > passBox[1] ? passBox[4] - passBox[1] : 0);
  const uint64_t sz = uint64_t(passBox[5] > passBox[2] ? passBox[5] - passBox[2] : 0);
  const uint64_t expectedHits = 3 * (sx * sy + sy * sz + sz * sx) / uint64_t(threads);
  // Not after a failed allocation: the run is refused anyway, and a huge box would size the maps for nothing.
  if (allocated && target->readsHitMaps(buildGeometry)) {
    lendHitMaps(target, uint32_t(expectedHits < (1u << 24) ? expectedHits : (1u << 24)));
  } else {
    // The run leaves the maps empty: they get no table.
    hitMapExpected = 0;
  }

  SceneRigidBody* scene = target->sceneBody;
  if (scene != nullptr) scene->flags &= ~SceneRigidBody::kNonSolidHere;
  releaseIntersections();
  allocated &=
      resetPools(solver->tempIntersections, threads, "Failed to allocate voxelGeomDataTempIntersections\n");
  // The ray pass's notes for the finishing pass (none when the array cannot be had).
  if (!buildGeometry || !surfaceCells.setSize(volume, nullptr, true)) surfaceCells.setSize(0);

  // The merged records of the geometry lists live as long as the core; only new jobs add pools.
  if ((solver->mergedGeomPools.count < threads && !solver->mergedGeomPools.setSize(threads)) ||
      (solver->mergedListPools.count < threads && !solver->mergedListPools.setSize(threads)) ||
      (solver->spareMergedNodes.count < threads && !solver->spareMergedNodes.setSize(threads))) {
    KYXUtils::logMessage(2, "Failed to allocate voxelGeomMergePools\n");
    allocated = false;
  }

  allocated &= resetPerThread(target->surfaceParams, threads, rebuildCaches,
                              "Failed to allocate srcParamsVarSurfPts\n");
  allocated &=
      resetPerThread(target->volumeParams, threads, solver->solverKind == kGridSolver || rebuildCaches,
                     "Failed to allocate srcParamsVarVoxels\n");

  mode = scene != nullptr ? scene->getVoxelizationMode() : -1;
  if (mode < 0 || mode > 2) mode = solver->params.objectVoxelization;
  if (mode < 0 || mode > 2) mode = 0;
  hitFlagBit2.store(0);
  lastSecondId.store(0);
  emittingHit.store(0);

  createVoxelizerJobs();
  runMTJobProc(target, &CoreRigidBody::voxelizeByRays, nullptr);
  if (scene != nullptr && emittingHit.load() != 0) scene->flags |= SceneRigidBody::kNonSolidHere;

  takeBackHitMaps(target);
  releaseIntersections();

  // Never success when a working array is missing: the passes skipped what they had no room for.
  if (!allocated) return false;
  int32_t all = -1;
  for (int32_t status : voxReturnStatus) all &= status;
  return voxReturnStatus.count == 0 || all != 0;
}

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
  spinWord.store(0);
  motionTaken.store(false);
  motionParticles = nullptr;
  createVoxelizerJobs();
  runMTJobProc(target, &CoreRigidBody::voxelizeFromParticles, nullptr);
  if (motionParticles != nullptr && motionParticles->count > 0) {
    const HitPoint& first = (*motionParticles)[0];
    target->setMotion(&first);
    if (target->defaultSource.channelMask & int32_t(CoreRigidBody::kSourceIdChannel)) {
      target->defaultSource.sourceId = first.sourceId;
      if (target->prePassA & 1) target->defaultSource.flags |= 0x4;
    }
    motionTaken.store(true);
  }
  motionParticles = nullptr;
  target->hitMaps.setSize(0);
}

void FluidCoreBase::RigidBodyVoxelizator::collectSurfaceSrcPoints(CoreRigidBody* target) {
  if (target == nullptr) return;
  body = target;
  if (target->flags & CoreRigidBody::kPointsInWorld) {
    int64_t total = 0;
    for (const auto& pool : target->pointAllocators) total += pool.takenCount();
    if (total > INT32_MAX || !target->surfacePoints.setSize(int(total), nullptr, true)) {
      KYXUtils::logMessage(2, "Failed to allocate surfaceSrcPts\n");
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
      // The jobs fill their pools with the voxels they happen to take, so the pools' order depends on how many
      // jobs there are. What a step does with a point can depend on its index (a source stream's timing),
      // so the points are put in an order of their own, by place and then by normal.
      auto key = [](const SrcPoint& q) {
        return std::make_tuple(q.position.x, q.position.y, q.position.z, q.normal.x, q.normal.y, q.normal.z);
      };
      std::stable_sort(target->surfacePoints.data, target->surfacePoints.data + target->surfacePoints.count,
                       [&key](const SrcPoint& a, const SrcPoint& b) { return key(a) < key(b); });
    }
  }
  // The points are copied out; the pools keep their blocks for the next run.
  for (auto& pool : target->pointAllocators) pool.reset();
  createVoxelizerJobs();
  distributeRange(target->surfacePoints.count);
  runMTJobProc(target, &CoreRigidBody::assignSurfacePoints, nullptr);
}

void FluidCoreBase::RigidBodyVoxelizator::markBodyVoxels(uint8_t mask) {
  markVoxels = mask;
  if (mask == 0 || body == nullptr) return;
  createVoxelizerJobs();
  const int64_t depth = int64_t(passBox[5]) - passBox[2];
  distributeRange(depth > 0 ? depth : 0);
  runMTJobProc(body, &CoreRigidBody::markGridVoxels, nullptr);
}
