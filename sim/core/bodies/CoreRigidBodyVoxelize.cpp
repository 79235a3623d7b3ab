// The voxelisation passes of a core rigid body: job bodies that the core's voxelizator runs on all its jobs
// once it has filled its parameter block for this body, and the operations they share.
#include <atomic>
#include <cmath>
#include <new>
#include <thread>

#include "kyxutils/KyxParallel.h"
#include "kyxutils/Log.h"
#include "kyxutils/VectorOps.h"
#include "platform/win32/Windows.h"
#include "sim/core/grid/BaseGrid3D.h"
#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/bodies/VoxelGeometry.h"

using LmUtils::Vector;
namespace V = KYXUtils::VectorOps;

namespace {

// Misses of the rays that look for the surface behind a point.
constexpr float kFarDistance = 1e17f;
// The march resumes this far (in pass cells) beyond a recorded crossing.
constexpr float kMarchStep = 0.001f;
// A surface found by the backward ray from the next cell boundary counts when it lies this close.
constexpr float kBackwardReach = 1.001f;
// Above this the hit velocity makes an active surface.
constexpr float kActiveSpeed = 0.001f;

// Scene-body flag bits that this file reads beyond SceneRigidBody's named ones.
constexpr uint32_t kSceneFillsGrid = 0x80;
constexpr uint32_t kSceneVolumeSource = 0x4000;

// The pass box of the voxelizator and its indexing (x fastest).
struct PassBox {
  explicit PassBox(const int32_t* b) {
    for (int a = 0; a < 3; ++a) {
      low[a] = b[a];
      size[a] = b[3 + a] > b[a] ? b[3 + a] - b[a] : 0;
    }
  }
  bool empty() const { return size[0] == 0 || size[1] == 0 || size[2] == 0; }
  bool contains(const int* p) const {
    return uint32_t(p[0]) < uint32_t(size[0]) && uint32_t(p[1]) < uint32_t(size[1]) &&
           uint32_t(p[2]) < uint32_t(size[2]);
  }
  uint64_t index(const int* p) const {
    return (uint64_t(p[2]) * uint64_t(size[1]) + uint64_t(p[1])) * uint64_t(size[0]) + uint64_t(p[0]);
  }
  int low[3];
  int size[3];
};

int64_t gridIndex(const BaseGrid3D* grid, const int* cell) {
  if (grid == nullptr || uint32_t(cell[0]) >= uint32_t(grid->nx) || uint32_t(cell[1]) >= uint32_t(grid->ny) ||
      uint32_t(cell[2]) >= uint32_t(grid->nz)) {
    return -1;
  }
  return cell[0] + int64_t(cell[1]) * grid->nx + int64_t(cell[2]) * grid->nx * grid->ny;
}

int jobCountOf(KYXUtils::Job* job) {
  const KYXUtils::JobSet* set = job->owner != nullptr ? job->owner->jobSet : nullptr;
  return set != nullptr && set->count > 0 ? set->count : 1;
}

Vector transformPoint(const LmUtils::Transform& t, const Vector& p) {
  return V::add(V::add(V::add(V::scale(t.matrix.col[0], p.x), V::scale(t.matrix.col[1], p.y)),
                       V::scale(t.matrix.col[2], p.z)),
                t.offset);
}

// A job's hit map keeps a cell's hits apart by the axis of the ray that found them.
uint64_t hitMapKey(int64_t cell, int axis) {
  return uint64_t(cell) * 3 + uint64_t(axis);
}

Vector transformNormal(const LmUtils::Transform& t, const Vector& n) {
  const Vector m = V::add(V::add(V::scale(t.matrix.col[0], n.x), V::scale(t.matrix.col[1], n.y)),
                          V::scale(t.matrix.col[2], n.z));
  const float length = std::sqrt(V::dot(m, m));
  const float largest = std::fmax(std::fabs(m.x), std::fmax(std::fabs(m.y), std::fabs(m.z)));
  if (!(largest < VoxelGeomData::kDegenerateRatio * length)) return m;
  return V::scale(m, 1.0f / length);
}

// The scene body's flag word as a pass may read it: the ray pass sets bits in it on every job at once, so
// reads made during the pass are atomic too. The bits the passes ask for do not change during a run.
uint32_t loadSceneFlags(SceneRigidBody* scene) {
  return std::atomic_ref<uint32_t>(scene->flags).load(std::memory_order_relaxed);
}

// Whether a hit makes an active surface: emitting, or moving fast enough.
bool isActiveHit(const HitPoint& hit, float velocityFactor) {
  const float speed =
      hit.values[4] * hit.values[4] + hit.values[5] * hit.values[5] + hit.values[6] * hit.values[6];
  return (hit.flags & HitPoint::kEmitting) || velocityFactor * speed > kActiveSpeed;
}

void setActiveSurface(BaseGrid3D* grid, int64_t cell, bool active) {
  if (grid == nullptr || cell < 0 || cell >= grid->voxels.count) return;
  uint32_t& flags = grid->voxels[cell].flags;
  if (active) {
    flags |= CoreRigidBody::kGridActiveSurface;
  } else {
    flags &= ~CoreRigidBody::kGridActiveSurface;
  }
}

// The voxelizator's surface-cell state of box voxel `local`; null when there is none (no array, or the
// voxel lies outside the box). Only the job whose rays pass the voxel touches it, as with the flag bytes.
uint8_t* surfaceCellAt(FluidCoreBase::RigidBodyVoxelizator& vz, const PassBox& box, const int* local) {
  if (!box.contains(local)) return nullptr;
  const uint64_t at = box.index(local);
  return at < vz.surfaceCells.count ? &vz.surfaceCells[at] : nullptr;
}

// Sets or clears the active-surface flag of grid voxel `cell` (box voxel `local`) by a hit. The flag goes
// into the voxelizator's surface-cell state when there is one, for finishVoxels to move into the grid in
// voxel order: the last refresh of a voxel decides either way, and no other code touches the flag during a
// run.
void refreshActiveSurface(FluidCoreBase::RigidBodyVoxelizator& vz, BaseGrid3D* grid, const PassBox& box,
                          const int* local, int64_t cell, const HitPoint& hit, float velocityFactor) {
  if (grid == nullptr || cell < 0 || cell >= grid->voxels.count) return;
  const bool active = isActiveHit(hit, velocityFactor);
  if (uint8_t* state = surfaceCellAt(vz, box, local)) {
    *state = uint8_t((*state & ~CoreRigidBody::kCellActiveMask) |
                     (active ? CoreRigidBody::kActiveSet : CoreRigidBody::kActiveCleared));
    return;
  }
  setActiveSurface(grid, cell, active);
}

}  // namespace

bool CoreRigidBody::readsHitMaps(bool buildGeometry) const {
  return buildGeometry && sceneBody != nullptr && solver != nullptr &&
         solver->solverKind != FluidCoreBase::kFlipSolver && (sceneBody->flags & kSceneVolumeSource) != 0;
}

bool CoreRigidBody::buildsSurfacePoints() const {
  return sceneBody != nullptr &&
         (loadSceneFlags(sceneBody) & (SceneRigidBody::kSolid | SceneRigidBody::kSource)) != 0 &&
         surfacePoints.count == 0;
}

VoxelGeomData* CoreRigidBody::findSurfaceRecord(int64_t cellIndex) const {
  const BaseGrid3D* grid = solver != nullptr ? solver->grid : nullptr;
  if (grid == nullptr || cellIndex < 0 || cellIndex >= grid->geomLists.count) return nullptr;
  for (VoxelGeomList* node = grid->geomLists[cellIndex]; node != nullptr; node = node->next) {
    VoxelGeomData* data = node->data;
    if (data != nullptr && data->body == this && data->state != VoxelGeomData::kInsideRecord) return data;
  }
  return nullptr;
}

namespace {

// The voxel box of a body clipped to the grid: low corner inclusive, high exclusive.
struct GridClip {
  GridClip(const CoreRigidBody::VoxelBox& box, const BaseGrid3D& grid) {
    low[0] = box.minX > 0 ? box.minX : 0;
    low[1] = box.minY > 0 ? box.minY : 0;
    low[2] = box.minZ > 0 ? box.minZ : 0;
    high[0] = box.maxX < grid.nx ? box.maxX : grid.nx;
    high[1] = box.maxY < grid.ny ? box.maxY : grid.ny;
    high[2] = box.maxZ < grid.nz ? box.maxZ : grid.nz;
  }
  int low[3];
  int high[3];
};

}  // namespace

void CoreRigidBody::unlinkFromGrid() {
  BaseGrid3D* grid = solver != nullptr ? solver->grid : nullptr;
  if (grid == nullptr || grid->geomLists.count == 0) return;
  const GridClip clip(voxelBox, *grid);
  // An empty box keeps its extreme corners: compare before subtracting.
  const int depth = clip.high[2] > clip.low[2] ? clip.high[2] - clip.low[2] : 0;
  if (solver->threadCount > 1 && depth > 1) {
    // Every cell's list is its own: the voxelizator's jobs share the slices out.
    FluidCoreBase::RigidBodyVoxelizator& vz = solver->voxelizator;
    vz.createVoxelizerJobs();
    vz.distributeRange(depth);
    vz.runMTJobProc(this, &CoreRigidBody::unlinkSlices, nullptr);
  } else {
    unlinkSlices(clip.low[2], clip.high[2]);
  }
  // No node of the body is left in the grid: its records and nodes are free for the next run (which then
  // need not sweep the box again).
  for (auto& pool : geomAllocators) pool.reset();
  for (auto& pool : listAllocators) pool.reset();
}

void CoreRigidBody::unlinkSlices(KYXUtils::Job* job) {
  BaseGrid3D* grid = solver->grid;
  const GridClip clip(voxelBox, *grid);
  unlinkSlices(clip.low[2] + int(job->begin), clip.low[2] + int(job->end));
}

void CoreRigidBody::unlinkSlices(int z0, int z1) {
  BaseGrid3D* grid = solver->grid;
  const GridClip clip(voxelBox, *grid);
  if (z0 < clip.low[2]) z0 = clip.low[2];
  if (z1 > clip.high[2]) z1 = clip.high[2];
  for (int z = z0; z < z1; ++z) {
    for (int y = clip.low[1]; y < clip.high[1]; ++y) {
      const int64_t row = (int64_t(z) * grid->ny + y) * grid->nx;
      for (int x = clip.low[0]; x < clip.high[0]; ++x) {
        if (grid->geomLists[row + x] != nullptr) unlinkFromCell(row + x);
      }
    }
  }
}

void CoreRigidBody::removeFromGrid() {
  unlinkFromGrid();
  freeVoxelData();
}

void CoreRigidBody::markGridVoxels(KYXUtils::Job* job) {
  FluidCoreBase::RigidBodyVoxelizator& vz = solver->voxelizator;
  const PassBox box(vz.passBox);
  BaseGrid3D* grid = solver->grid;
  const uint64_t volume = uint64_t(box.size[0]) * box.size[1] * box.size[2];
  if (box.empty() || grid == nullptr || voxelFlags.count < volume) return;
  const int jobs = jobCountOf(job);
  for (int z = job->index; z < box.size[2]; z += jobs) {
    for (int y = 0; y < box.size[1]; ++y) {
      for (int x = 0; x < box.size[0]; ++x) {
        const int p[3] = {x, y, z};
        const uint8_t byte = voxelFlags[box.index(p)];
        if (!(byte & vz.markVoxels) || !isCovered(byte)) continue;
        const int cell[3] = {box.low[0] + x, box.low[1] + y, box.low[2] + z};
        const int64_t g = gridIndex(grid, cell);
        if (g >= 0 && g < grid->voxels.count) grid->voxels[g].flags |= kGridCovered;
      }
    }
  }
}

void CoreRigidBody::markCrossing(int jobIndex, int axis, int a, int b, int j, const HitPoint& hit,
                                 const Vector& position) {
  FluidCoreBase::RigidBodyVoxelizator& vz = solver->voxelizator;
  const PassBox box(vz.passBox);
  const int v = (axis + 1) % 3;
  const int w = (axis + 2) % 3;
  const bool flip = solver->solverKind == FluidCoreBase::kFlipSolver;
  const float scale = vz.cellScale != 0.0f ? vz.cellScale : 1.0f;
  // The record belongs to the cell that holds the crossing, whatever voxel the rounding chose.
  const int along = int(std::floor(V::at(position, axis) / scale)) - box.low[axis];
  for (int i = 0; i < 4; ++i) {
    int p[3];
    p[axis] = j;
    p[v] = a - (i & 1);
    p[w] = b - (i >> 1);
    if (uint32_t(p[v]) >= uint32_t(box.size[v]) || uint32_t(p[w]) >= uint32_t(box.size[w])) continue;
    if (box.contains(p)) voxelFlags[box.index(p)] |= kSurface;
    if (vz.buildGeometry && uint32_t(along) < uint32_t(box.size[axis])) {
      p[axis] = along;
      const Vec3i cell = {box.low[0] + p[0], box.low[1] + p[1], box.low[2] + p[2]};
      const int edge = 4 * axis + i;
      addSurfaceCell(jobIndex, edge, VoxelGeometry::edgeStartCorner(edge), VoxelGeometry::edgeEndCorner(edge),
                     hit, position, cell);
    }
    if (!flip) break;
  }
}

void CoreRigidBody::addSurfaceCell(int jobIndex, int edge, int startCorner, int endCorner,
                                   const HitPoint& hit, const Vector& position, const Vec3i& cell) {
  BaseGrid3D* grid = solver->grid;
  const int c[3] = {cell.x, cell.y, cell.z};
  const int64_t index = gridIndex(grid, c);
  if (index < 0 || index >= grid->geomLists.count) return;
  const bool sourceBody = sceneBody != nullptr && (loadSceneFlags(sceneBody) & SceneRigidBody::kSolid);
  FluidCoreBase::RigidBodyVoxelizator& vz = solver->voxelizator;
  const PassBox box(vz.passBox);
  const int local[3] = {c[0] - box.low[0], c[1] - box.low[1], c[2] - box.low[2]};
  if (sourceBody) refreshActiveSurface(vz, grid, box, local, index, hit, sceneBody->getScale());

  VoxelGeomData* record = nullptr;
  for (VoxelGeomList* node = grid->geomLists[index]; node != nullptr; node = node->next) {
    VoxelGeomData* data = node->data;
    if (data == nullptr || data->body != this || data->state == VoxelGeomData::kInsideRecord) continue;
    if (data->state == VoxelGeomData::kNotCut || data->state == VoxelGeomData::kInconsistent) {
      record = data;
    } else {
      KYXUtils::logMessage(2, "#old srf!!! cell:%d fp:%d %d %d sz:%d %d %d\n", int(index), cell.x, cell.y,
                           cell.z, box.size[0], box.size[1], box.size[2]);
      unlinkFromCell(index);
    }
    break;
  }

  if (record == nullptr) {
    if (jobIndex < 0 || jobIndex >= geomAllocators.count || jobIndex >= listAllocators.count ||
        jobIndex >= solver->tempIntersections.count) {
      return;
    }
    VoxelGeomData* data = geomAllocators[jobIndex].take();
    VoxelGeomList* node = data != nullptr ? listAllocators[jobIndex].take() : nullptr;
    VoxelGeomData::Intersect* scratch = node != nullptr ? solver->tempIntersections[jobIndex].take() : nullptr;
    if (scratch == nullptr) {
      // The crossing is lost: the run must not answer success.
      if (jobIndex < vz.voxReturnStatus.count) vz.voxReturnStatus[jobIndex] = 0;
      return;
    }
    new (scratch) VoxelGeomData::Intersect();
    data->init(this, VoxelGeomData::kNotCut);
    data->scratch = scratch;
    node->data = data;
    VoxelGeomList** link = &grid->geomLists[index];
    if (!sourceBody) {
      while (*link != nullptr &&
             !((*link)->data != nullptr && (*link)->data->state == VoxelGeomData::kInsideRecord)) {
        link = &(*link)->next;
      }
    }
    node->next = *link;
    *link = node;
    record = data;
    if (uint8_t* state = surfaceCellAt(vz, box, local)) *state |= kCellHasRecord;
  }
  const float weight = sceneBody != nullptr ? sceneBody->getScale() : 1.0f;
  record->addCrossing(jobIndex, edge, startCorner, endCorner, hit, position, cell,
                      solver->voxelizator.cellScale, weight);
}

void CoreRigidBody::voxelizeByRays(KYXUtils::Job* job) {
  FluidCoreBase::RigidBodyVoxelizator& vz = solver->voxelizator;
  const int jobIndex = job->index;
  const int jobs = jobCountOf(job);
  const PassBox box(vz.passBox);
  const float scale = vz.cellScale != 0.0f ? vz.cellScale : 1.0f;
  const bool flip = solver->solverKind == FluidCoreBase::kFlipSolver;
  const bool build = vz.buildGeometry;
  const int mode = vz.mode;
  BaseGrid3D* grid = solver->grid;
  SceneRigidBody* scene = sceneBody;
  const uint64_t volume = uint64_t(box.size[0]) * box.size[1] * box.size[2];
  // A status once failed (a record or a wavefront that could not be had) stays failed.
  auto setStatus = [&](int32_t value) {
    if (jobIndex < vz.voxReturnStatus.count) vz.voxReturnStatus[jobIndex] &= value;
  };
  vz.prepareRun(job, jobs);
  if (scene == nullptr || box.empty() || voxelFlags.count < volume) {
    setStatus(1);
    return;
  }
  if (jobIndex == 0) lastSourceId = 0;
  const bool sourceBody = (scene->flags & SceneRigidBody::kSolid) != 0;
  const bool walls = isContainerWalls();
  const bool emitterKind = (scene->flags & (SceneRigidBody::kSolid | SceneRigidBody::kSource)) != 0;
  const uint32_t wanted = solver->getGridChannelMask() | kSourceIdChannel;
  const float velocityFactor = scene->getScale();
  // Hits nobody looks up are not stored: the maps are the run's largest scattered writes.
  const bool keepHits = readsHitMaps(build);
  HitPoint blank{};
  blank.channelMask = int32_t(wanted);
  blank.index = -1;

  bool sawBit2 = false;
  int32_t secondId = 0;

  for (int u = 0; u < 3; ++u) {
    const int v = (u + 1) % 3;
    const int w = (u + 2) % 3;
    const int rows = box.size[v] + 1;
    const int columns = box.size[w] + 1;
    const int length = box.size[u];
    if (!vz.startWavefront(job, rows)) return;
    Vector forward = {0.0f, 0.0f, 0.0f};
    V::at(forward, u) = scale;
    const Vector backward = V::scale(forward, -1.0f);

    for (int r = jobIndex; r < rows; r += jobs) {
      for (int c = 0; c < columns; ++c) {
        if (r > 0 && !vz.waitProgress(r - 1, c)) return;
        Vector origin;
        V::at(origin, u) = float(box.low[u]) * scale;
        V::at(origin, v) = float(box.low[v] + r) * scale;
        V::at(origin, w) = float(box.low[w] + c) * scale;

        HitPoint hit = blank;
        bool inside = false;
        float distance = 0.0f;
        if (scene->intersect(origin, backward, kFarDistance, hit)) {
          inside = hit.normal[u] <= 0.0f;
          if (hit.distance == 0.0f) distance = kMarchStep;
        }
        int fillFrom = 0;
        int previousVoxel = INT32_MIN;
        float previousCrossing = -1.0f;
        for (;;) {
          hit = blank;
          hit.distance = distance;
          bool leaving;
          float g;
          bool synthetic = false;
          if (scene->intersect(origin, forward, float(length), hit)) {
            g = hit.distance;
            if (g < distance) break;
            leaving = hit.normal[u] > 0.0f;
          } else {
            // A ray still inside when the surface runs out (a body reaching beyond the box) ends at the box
            // end as if it left there.
            if (!inside) break;
            hit = blank;
            g = float(length);
            leaving = true;
            synthetic = true;
          }
          const bool emitting = (hit.flags & HitPoint::kEmitting) != 0;
          if (!emitting) hit.scalar = 0.0f;
          if (hit.flags & 0x4) sawBit2 = true;
          if (hit.sourceId != 0)
            std::atomic_ref<int32_t>(lastSourceId).store(hit.sourceId, std::memory_order_relaxed);
          if (hit.secondId != 0) secondId = hit.secondId;
          if (emitting) {
            if (build && emitterKind && surfacePoints.count == 0) {
              std::atomic_ref<int32_t>(flags).fetch_or(kPointsInWorld, std::memory_order_relaxed);
            }
            if (g >= previousCrossing) vz.emittingHit.store(1, std::memory_order_relaxed);
          }

          int J;
          if (flip) {
            J = int(g);
          } else {
            float shift = 0.0f;
            if (mode == 0) shift = leaving ? 0.5f : -0.5f;
            if (mode == 2) shift = leaving ? -0.5f : 0.5f;
            J = int(std::lround(g + shift));
          }

          if (leaving || inside) {
            const int from = fillFrom < 0 ? 0 : (fillFrom > length ? length : fillFrom);
            const int to = J < 0 ? 0 : (J > length ? length : J);
            const uint8_t bit = uint8_t(1u << u);
            for (int k = 0; k < 4; ++k) {
              int p[3];
              p[v] = r - (k & 1);
              p[w] = c - (k >> 1);
              if (uint32_t(p[v]) >= uint32_t(box.size[v]) || uint32_t(p[w]) >= uint32_t(box.size[w]))
                continue;
              for (p[u] = from; p[u] < to; ++p[u]) voxelFlags[box.index(p)] |= bit;
              if (!flip) break;
            }
          }
          inside = !leaving;
          if (synthetic) break;

          // The voxel flags of the crossing, on the first voxel line around the ray that lies in the box.
          int line[3];
          bool lineFound = false;
          for (int k = 0; k < 4 && !lineFound; ++k) {
            line[v] = r - (k & 1);
            line[w] = c - (k >> 1);
            lineFound =
                uint32_t(line[v]) < uint32_t(box.size[v]) && uint32_t(line[w]) < uint32_t(box.size[w]);
          }
          if (lineFound && J >= 0 && J < length) {
            line[u] = J;
            voxelFlags[box.index(line)] |= kSurface;
            const int near = leaving ? J - 1 : J + 1;
            for (int pass = 0; pass < 2; ++pass) {
              const int at = pass == 0 ? J : near;
              if (at < 0 || at >= length) continue;
              line[u] = at;
              uint8_t& byte = voxelFlags[box.index(line)];
              if (mode == 0) byte |= kSurface;
              if (emitting) {
                byte |= kEmitting;
              } else {
                byte &= uint8_t(~(kMarked | kEmitting));
              }
              const int cell[3] = {box.low[0] + line[0], box.low[1] + line[1], box.low[2] + line[2]};
              const int64_t g64 = gridIndex(grid, cell);
              if (keepHits && hit.index != -1 && g64 >= 0 && jobIndex < hitMaps.count) {
                auto& map = hitMaps[jobIndex];
                const uint64_t key = hitMapKey(g64, u);
                const uint32_t slot = map.findSlot(key);
                if (slot == map.getBucketCount()) {
                  map.insert(key, hit);
                } else if (emitting) {
                  map.setValue(slot, hit);
                }
              }
              if (pass == 0 && emitting && (hit.channelMask & int32_t(kSourceIdChannel))) byte |= kMarked;
              if (sourceBody && build && g64 >= 0) {
                refreshActiveSurface(vz, grid, box, line, g64, hit, velocityFactor);
                if ((byte & kSurface) && !(byte & kRegistered) && !walls) {
                  solver->occupyVoxel(Vec3i{cell[0], cell[1], cell[2]}, true, false);
                  byte |= kRegistered;
                }
              }
            }
          }

          if (J != previousVoxel) {
            markCrossing(jobIndex, u, r, c, J, hit, V::add(origin, V::scale(forward, g)));
            previousVoxel = J;
            previousCrossing = g;
            distance = g + kMarchStep;
          } else {
            const float boundary = std::floor(g + 1.0f);
            const Vector from = V::add(origin, V::scale(forward, boundary));
            HitPoint back = blank;
            if (!scene->intersect(from, backward, kBackwardReach, back)) break;
            const float at = boundary - back.distance;
            if (!(back.flags & HitPoint::kEmitting)) back.scalar = 0.0f;
            markCrossing(jobIndex, u, r, c, J, back, V::add(origin, V::scale(forward, at)));
            previousCrossing = at;
            distance = boundary;
          }
          fillFrom = J;
          if (distance > float(length)) break;
        }
        vz.advanceProgress(r);
      }
      vz.advanceProgress(r, columns);
    }
    if (vz.barrier()) return;
  }

  if (sawBit2) vz.hitFlagBit2.store(1, std::memory_order_relaxed);
  if (secondId != 0) vz.lastSecondId.store(secondId, std::memory_order_relaxed);
  if (vz.barrier()) return;
  if (jobIndex == 0) {
    if (lastSourceId != 0) defaultSource.sourceId = lastSourceId;
    const int32_t second = vz.lastSecondId.load(std::memory_order_relaxed);
    if (second != 0) defaultSource.secondId = second;
    if ((prePassA & 1) || vz.hitFlagBit2.load(std::memory_order_relaxed)) defaultSource.flags |= 0x4;
  }
  setStatus(build ? (finishVoxels(job) ? 1 : 0) : 1);
}

bool CoreRigidBody::finishVoxels(KYXUtils::Job* job) {
  FluidCoreBase::RigidBodyVoxelizator& vz = solver->voxelizator;
  const int jobIndex = job->index;
  const int jobs = jobCountOf(job);
  const PassBox box(vz.passBox);
  const bool flip = solver->solverKind == FluidCoreBase::kFlipSolver;
  const float scale = vz.cellScale != 0.0f ? vz.cellScale : 1.0f;
  BaseGrid3D* grid = solver->grid;
  SceneRigidBody* scene = sceneBody;
  if (scene == nullptr || box.empty()) return true;
  const uint32_t sceneFlags =
      scene->flags | (vz.emittingHit.load(std::memory_order_relaxed) != 0 ? SceneRigidBody::kNonSolidHere : 0u);
  const bool sourceBody = (sceneFlags & SceneRigidBody::kSolid) != 0;
  const bool walls = isContainerWalls();
  const bool fills = (sceneFlags & kSceneFillsGrid) != 0;
  const bool gridVolumePoints = readsHitMaps(true);
  const bool flipVolumePoints = flip &&
                                (sceneFlags & (SceneRigidBody::kNonSolidHere | kSceneVolumeSource)) ==
                                    (SceneRigidBody::kNonSolidHere | kSceneVolumeSource) &&
                                !(sceneFlags & (SceneRigidBody::kSolid | 0x8));

  if (jobIndex == 0) {
    lock.enter();
    volumeScore = 0;
    lock.leave();
    markedVoxels.store(0);
  }
  if (!vz.startWavefront(job, box.size[2])) return true;

  // Whole units per voxel, so that the sum does not depend on how the voxels are shared out.
  int64_t volume = 0;
  int64_t leaks = 0;
  int pointIndex = 0;
  KYXUtils::KyxArray<int64_t> toFix;
  // The coverage rule with the body's flags read once: it is asked for every voxel and its neighbours.
  const bool inverted = (sceneFlags & SceneRigidBody::kInverted) != 0;
  const int64_t strides[3] = {1, box.size[0], int64_t(box.size[0]) * box.size[1]};

  for (int z = jobIndex; z < box.size[2]; z += jobs) {
    for (int y = 0; y < box.size[1]; ++y) {
      if (z > 0 && !vz.waitProgress(z - 1, y)) return true;
      for (int x = 0; x < box.size[0]; ++x) {
        const int p[3] = {x, y, z};
        const uint64_t at = box.index(p);
        uint8_t& byte = voxelFlags[at];
        const int cell[3] = {box.low[0] + x, box.low[1] + y, box.low[2] + z};
        const int64_t g = gridIndex(grid, cell);
        const bool covered = isCovered(byte, inverted, flip);
        if (covered && g >= 0 && g < grid->voxels.count) grid->voxels[g].flags |= kGridCovered;
        // Without the ray pass's notes every cell may hold a record.
        uint8_t state = kCellHasRecord;
        if (at < vz.surfaceCells.count) {
          state = vz.surfaceCells[at];
          if (state & kCellActiveMask) setActiveSurface(grid, g, (state & kCellActiveMask) == kActiveSet);
        }
        if (byte & kMarked) markedVoxels.fetch_add(1, std::memory_order_relaxed);

        VoxelGeomData* record = g >= 0 && (state & kCellHasRecord) ? findSurfaceRecord(g) : nullptr;
        bool handledAsSurface = false;
        bool uncut = false;
        if (record != nullptr) {
          record->complete(Vec3i{cell[0], cell[1], cell[2]}, scale);
          if (record->state == VoxelGeomData::kNotCut) {
            unlinkFromCell(g);
            if (flip) {
              byte &= uint8_t(~kSurface);
              uncut = true;
            }
            record = nullptr;
          } else {
            if (record->state == VoxelGeomData::kInconsistent) {
              toFix.append(g);
            } else {
              // Scratch records are freed with the run; the word now guards the record.
              record->scratch = nullptr;
            }
            handledAsSurface = true;
            volume += std::llround((1.0 - double(record->openVolume)) * 100.0);
            byte |= kTaken;
            if (!sourceBody && fills && covered && g >= 0) grid->voxels[g].flags |= kGridCoveredByFillBody;
          }
        }
        const bool inside = (byte & kInside) == kInside || (walls && covered) || uncut;
        if (!handledAsSurface && inside) {
          byte |= kTaken;
          volume += 100;
          if (sourceBody) {
            if (!(byte & kRegistered) && !walls && g >= 0) {
              solver->occupyVoxel(Vec3i{cell[0], cell[1], cell[2]}, true, false);
              byte |= kRegistered;
            }
          } else if (fills && g >= 0) {
            grid->voxels[g].flags |= kGridCoveredByFillBody;
          }
        }

        // Faces towards uncovered neighbours that the surface does not close let the fluid leak in. In the
        // grid solver a voxel that the surface crosses bounds the body whether or not it keeps a record (the
        // rounding modes 1 and 2 leave such voxels without a cut): its outer neighbours are no leak.
        const bool insideVoxel = (byte & kInside) == kInside && !handledAsSurface && (flip || !(byte & kSurface));
        const bool onePlane = record != nullptr && record->state == VoxelGeomData::kOnePlane;
        if (insideVoxel || onePlane) {
          // Sides 0-2 the low x, y and z neighbours, 3-5 the high ones.
          for (int side = 0; side < 6; ++side) {
            const int axis = side % 3;
            const bool high = side >= 3;
            const int q = p[axis] + (high ? 1 : -1);
            if (q < 0 || q >= box.size[axis]) continue;
            const uint8_t next = voxelFlags[high ? at + strides[axis] : at - strides[axis]];
            if (isCovered(next, inverted, flip)) continue;
            if (onePlane && record->openFaces[side] > 0.0f) continue;
            ++leaks;
            if (record != nullptr) record->flags |= VoxelGeomData::kLeak;
          }
        }

        if ((gridVolumePoints || flipVolumePoints) && covered) {
          HitPoint found;
          bool haveHit = false;
          if (gridVolumePoints && g >= 0) {
            // The hit one job would have kept, whichever job cast the ray: the last emitting hit in the order
            // of the axes, else the first hit. Each axis reaches the cell by one ray, so by one job.
            for (int axis = 0; axis < 3; ++axis) {
              for (int t = 0; t < hitMaps.count; ++t) {
                const uint32_t slot = hitMaps[t].findSlot(hitMapKey(g, axis));
                if (slot == hitMaps[t].getBucketCount()) continue;
                const HitPoint candidate = hitMaps[t].getValue(slot);
                if (!haveHit || (candidate.flags & HitPoint::kEmitting)) {
                  found = candidate;
                  haveHit = true;
                }
              }
            }
          }
          addVariableSourcePoint(false, jobIndex, cell, pointIndex, haveHit ? &found : nullptr);
          ++pointIndex;
        }
      }
      vz.advanceProgress(z);
    }
    vz.advanceProgress(z, box.size[1]);
  }

  lock.enter();
  volumeScore += volume;
  lock.leave();

  const bool aborted = vz.barrier();
  if (aborted) return true;
  // A fix reads the records of the cells around its own and may rewrite its own, so fixes of neighbouring
  // cells run in voxel order, as on one job. The slices' counters, left at the row count by the pass above,
  // count on the rows whose fixes are done (rows before y: rows + y); a fix in row y waits only for the
  // previous slice's rows up to y + 1, and a job without fixes just releases its slices.
  const int rows = box.size[1];
  const int64_t plane = int64_t(grid->nx) * grid->ny;
  int next = 0;
  for (int z = jobIndex; z < box.size[2]; z += jobs) {
    for (; next < toFix.count; ++next) {
      const int64_t g = toFix[next];
      const Vec3i cell = {int(g % grid->nx), int((g / grid->nx) % grid->ny), int(g / plane)};
      if (cell.z - box.low[2] != z) break;
      const int y = cell.y - box.low[1];
      vz.advanceProgress(z, rows + y);
      if (z > 0 && !vz.waitProgress(z - 1, rows + (y + 2 < rows ? y + 2 : rows))) return true;
      fixSurfaceCell(g, cell, scale);
    }
    vz.advanceProgress(z, 2 * rows);
  }
  return leaks == 0;
}

void CoreRigidBody::fixSurfaceCell(int64_t cellIndex, const Vec3i& cell, float scale) {
  VoxelGeomData* record = findSurfaceRecord(cellIndex);
  BaseGrid3D* grid = solver->grid;
  if (record == nullptr || grid == nullptr) return;
  const int c[3] = {cell.x, cell.y, cell.z};
  const uint16_t before = record->firstCrossings;
  for (int e = 0; e < 12; ++e) {
    if (!((before >> e) & 1)) continue;
    const int axis = e >> 2;
    const int v = (axis + 1) % 3;
    const int w = (axis + 2) % 3;
    const int b1 = e & 1;
    const int b2 = (e >> 1) & 1;
    bool confirmed = true;
    for (int k = 0; k < 4 && confirmed; ++k) {
      const int dv = k & 1;
      const int dw = k >> 1;
      if (dv == 0 && dw == 0) continue;
      // The other cells around the edge's line, and the edge's number in each.
      int q[3] = {c[0], c[1], c[2]};
      const int lineV = c[v] + b1;
      const int lineW = c[w] + b2;
      const int otherB1 = b1 ^ dv;
      const int otherB2 = b2 ^ dw;
      q[v] = lineV - otherB1;
      q[w] = lineW - otherB2;
      const int64_t other = gridIndex(grid, q);
      const VoxelGeomData* neighbour = other >= 0 ? findSurfaceRecord(other) : nullptr;
      const int otherEdge = 4 * axis + 2 * otherB2 + otherB1;
      confirmed = neighbour != nullptr && neighbour->state != VoxelGeomData::kClosed &&
                  ((neighbour->firstCrossings >> otherEdge) & 1);
    }
    if (!confirmed) record->firstCrossings = uint16_t(record->firstCrossings & ~(1u << e));
  }
  if (record->firstCrossings != before && record->scratch != nullptr) {
    record->state = VoxelGeomData::kNotCut;
    const Vec3i low = {int(std::lround(float(cell.x) * scale)), int(std::lround(float(cell.y) * scale)),
                       int(std::lround(float(cell.z) * scale))};
    record->buildCut(low, scale);
  }
  if (record->state == VoxelGeomData::kInconsistent || record->state == VoxelGeomData::kNotCut) {
    record->close();
  }
  record->scratch = nullptr;
}

void CoreRigidBody::voxelizeFromParticles(KYXUtils::Job* job) {
  FluidCoreBase::RigidBodyVoxelizator& vz = solver->voxelizator;
  const int jobIndex = job->index;
  const int jobs = jobCountOf(job);
  const PassBox box(vz.passBox);
  BaseGrid3D* grid = solver->grid;
  SceneRigidBody* scene = sceneBody;
  const uint64_t volume = uint64_t(box.size[0]) * box.size[1] * box.size[2];
  if (scene == nullptr || box.empty() || voxelFlags.count < volume) return;
  const float f = solver->cellSubdivision;
  if (jobIndex == 0) {
    lock.enter();
    volumeScore = int64_t(std::llround(double(f) * f * f * 100.0));
    lock.leave();
    markedVoxels.store(1);
  }
  const Vec3i size = solver->getGridSize();
  const bool volumeSource = (scene->flags & kSceneVolumeSource) != 0;
  int64_t running = 0;
  bool offered = false;
  for (int z = jobIndex; z < box.size[2]; z += jobs) {
    for (int y = 0; y < box.size[1]; ++y) {
      for (int x = 0; x < box.size[0]; ++x, ++running) {
        const int p[3] = {x, y, z};
        const int c[3] = {int(float(box.low[0] + x) * f), int(float(box.low[1] + y) * f),
                          int(float(box.low[2] + z) * f)};
        if (uint32_t(c[0]) >= uint32_t(size.x) || uint32_t(c[1]) >= uint32_t(size.y) ||
            uint32_t(c[2]) >= uint32_t(size.z)) {
          continue;
        }
        const uint64_t key =
            (uint64_t(c[2]) * uint64_t(size.y) + uint64_t(c[1])) * uint64_t(size.x) + uint64_t(c[0]);
        KYXUtils::KyxArray<HitPoint>* particles = scene->findCellEmission(key);
        if (particles == nullptr || particles->count == 0) continue;
        uint8_t& byte = voxelFlags[box.index(p)];
        byte = uint8_t(kInside | kTaken);
        const int64_t g = gridIndex(grid, c);
        if (g >= 0 && g < grid->voxels.count) grid->voxels[g].flags |= kGridCovered;

        // The body's motion is that of the first cell with particles in the box's order, whichever job finds
        // it first: each job offers its own first one, and the pass takes the earliest once the jobs are
        // over.
        if (!offered) {
          offered = true;
          const uint64_t order =
              (uint64_t(z) * uint64_t(box.size[1]) + uint64_t(y)) * uint64_t(box.size[0]) + uint64_t(x);
          int32_t expected = 0;
          while (!vz.spinWord.compare_exchange_weak(expected, 1, std::memory_order_acquire)) expected = 0;
          if (vz.motionParticles == nullptr || order < vz.motionOrder) {
            vz.motionOrder = order;
            vz.motionParticles = particles;
          }
          vz.spinWord.store(0, std::memory_order_release);
        }
        if (volumeSource) {
          if (jobIndex < countMaps.count) countMaps[jobIndex].insert(uint64_t(running), particles->count);
          for (const HitPoint& particle : *particles)
            addVariableSourcePoint(false, jobIndex, c, -1, &particle);
        }
      }
    }
  }
}

void CoreRigidBody::assignSurfacePoints(KYXUtils::Job* job) {
  FluidCoreBase::RigidBodyVoxelizator& vz = solver->voxelizator;
  SceneRigidBody* scene = sceneBody;
  BaseGrid3D* grid = solver->grid;
  const int64_t begin = job->begin < 0 ? 0 : job->begin;
  const int64_t end = job->end < surfacePoints.count ? job->end : surfacePoints.count;
  if (scene == nullptr) return;
  const bool inWorld = (flags & kPointsInWorld) != 0;
  if (inWorld) {
    for (int64_t i = begin; i < end; ++i) {
      SrcPoint& point = surfacePoints[int(i)];
      point.position = transformPoint(scene->currentInverse, point.position);
      point.normal = transformNormal(scene->motionMatrix, point.normal);
    }
    if (vz.barrier()) return;
    if (job->index == 0) std::atomic_ref<int32_t>(flags).fetch_and(~kPointsInWorld);
  }
  if (grid == nullptr) return;
  const float cellSize = solver->cellSubdivision > 0.0f ? solver->cellSubdivision : 1.0f;
  auto toGrid = [&](const Vector& bodyPoint) {
    return V::scale(transformPoint(scene->currentTransform, bodyPoint), 1.0f / cellSize);
  };
  for (int64_t i = begin; i < end; ++i) {
    const SrcPoint& point = surfacePoints[int(i)];
    const Vector p = toGrid(point.position);
    const Vector n = transformNormal(scene->previousInverse, point.normal);
    int low[3], high[3];
    for (int a = 0; a < 3; ++a) {
      const int t = int(V::at(p, a));
      const int boxLow = a == 0 ? voxelBox.minX : (a == 1 ? voxelBox.minY : voxelBox.minZ);
      const int boxHigh = a == 0 ? voxelBox.maxX : (a == 1 ? voxelBox.maxY : voxelBox.maxZ);
      low[a] = t - 1 > boxLow ? t - 1 : boxLow;
      high[a] = t + 2 < boxHigh ? t + 2 : boxHigh;
    }
    for (int z = low[2]; z < high[2]; ++z) {
      for (int y = low[1]; y < high[1]; ++y) {
        for (int x = low[0]; x < high[0]; ++x) {
          const int c[3] = {x, y, z};
          VoxelGeomData* record = findSurfaceRecord(gridIndex(grid, c));
          // Read before the record is locked, while other jobs may write it: a record with no hit is never
          // written here, and one with a hit never loses it, so the answer does not depend on the timing.
          if (record == nullptr ||
              std::atomic_ref<int32_t>(record->hitIndex[0]).load(std::memory_order_relaxed) ==
                  VoxelGeomData::kNoHit) {
            continue;
          }
          record->lockRecord();
          int side = 0;
          if (record->state == VoxelGeomData::kTwoPlanes &&
              V::dot(record->planeNormal[1], n) > V::dot(record->planeNormal[0], n)) {
            side = 1;
          }
          const int stored = record->hitIndex[side];
          const Vector centre = {float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f};
          bool take = stored < 0 || stored >= surfacePoints.count;
          if (!take) {
            const Vector mine = V::sub(p, centre);
            const Vector theirs = V::sub(toGrid(surfacePoints[stored].position), centre);
            take = V::dot(mine, mine) < V::dot(theirs, theirs);
          }
          if (take) {
            std::atomic_ref<int32_t>(record->hitIndex[side]).store(int32_t(i), std::memory_order_relaxed);
          }
          record->unlockRecord();
        }
      }
    }
  }
}
