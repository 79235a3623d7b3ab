// The FLIP step's first stage: the scene interaction with its hand-overs and channel switches, the voxel
// preparation after the bodies changed, and the initial fill of the first step.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "kyxutils/Log.h"
#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/bodies/SceneRigidBodyJammedWalls.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/core/bodies/VoxelGeomData.h"
#include "sim/flip/FluidCoreFLIP.h"
#include "sim/flip/FlipRandom.h"

using KYXUtils::Job;
using KYXUtils::logMessage;
using LmUtils::Vector;

namespace {

// Record kinds.
constexpr int32_t kKindBlocking = 3;
constexpr int32_t kKindSurface = 4;
constexpr int32_t kKindInside = 5;
// Scene-body flags.
constexpr uint32_t kFillsAtStart = 0x80;
constexpr uint32_t kUpdated = 0x800;
// The scene conversion asks for the walls to be voxelised again.
constexpr uint32_t kWallsRefresh = 0x10000;
// Where the initial fill asks its bodies whether a cell is theirs, from the cell's centre: a shift along no
// axis of the grid, small beside a cell and above the round-off of a position in any grid.
constexpr float kFillProbeOffset[3] = {1.0f / 256.0f, 1.0f / 512.0f, 1.0f / 1024.0f};

int jobCount(const KYXUtils::KyxParallel& parallel) {
  return parallel.jobSet != nullptr && parallel.jobSet->count > 0 ? parallel.jobSet->count : 1;
}

bool solidBody(const VoxelGeomData* r) {
  return r->body == nullptr || r->body->sceneBody == nullptr ||
         (r->body->sceneBody->flags & SceneRigidBody::kSolid);
}

}  // namespace

void FluidCoreFLIP::sceneInteraction() {
  double mark = getTimeSeconds();
  auto lap = [&mark](const char* text) {
    const double now = getTimeSeconds();
    logMessage(0, text, now - mark);
    mark = now;
  };
  initialFillCellCount = 0;
  // The bodies raise it again while the main thread updates them.
  bodyFillRequest = 0;
  operators.freeMem();
  std::atomic_ref<uint32_t>(flags).fetch_and(~kBodiesChanged);
  CoreRigidBody* walls = containerWalls != nullptr ? containerWalls->coreBody : nullptr;
  if (walls != nullptr) {
    containerWalls->flags |= kUpdated;
    if ((containerWalls->flags & kWallsRefresh) && walls->attachState == 0) walls->attachState = 1;
  }
  // The order is made again below; until then it must not name the bodies removed here.
  bodyOrder.setSize(0);
  removeDeletedBodies();
  lap("sceneInteraction 1 %f\n");
  unionSystem.totalCount = 0;
  unionSystem.memberCount = 0;
  lap("sceneInteraction 2 %f\n");
  if (synchronizer != nullptr) {
    synchronizer->transferCtrlToMainThread(SimThreadSynchronizer::etPreNewStep);
    synchronizer->transferCtrlToMainThread(SimThreadSynchronizer::etNewStep);
  }
  lap("sceneInteraction 3 %f\n");
  // The main thread has taken the walls' changes of this step over.
  walls = containerWalls != nullptr ? containerWalls->coreBody : nullptr;
  if (walls != nullptr) containerWalls->interactionWord = 0;
  if (stopped()) return;
  buildBodyOrder();
  lap("sceneInteraction 3.1 %f\n");
  // A zero birth rate makes the power infinite; the size is then 1.
  splashCellSize = std::min(std::pow(params.splashBirth, -1.0f / 3.0f), 1.0f);
  // The main thread has moved the grid's transforms by the last move: the move is taken.
  std::atomic_ref<uint32_t>(flags).fetch_and(~kGridMoved);
  if (!(params.liquidDensity <= 999.0f)) params.liquidDensity = 100000.0f;
  switchParticleChannels();
  lap("sceneInteraction 4 %f\n");
  if (!(loadFlags() & kBodiesChanged)) return;
  bindCellTable(&liquid);
  if (stopped()) return;
  runMTJobProc(this, &FluidCoreFLIP::prepareCellsJob, nullptr);
  if (stopped() || !wetMap.isActive()) return;
  distributeRange(wetMap.getCount());
  runMTJobProc(&wetMap, &SystemWetMap::followBodies, nullptr);
}

void FluidCoreFLIP::switchParticleChannels() {
  // The grid channels the run asked for (the mask given to initCore).
  const uint32_t mask = channelMask;
  const bool wetOn = wetMap.isActive() && params.liquidToWet > 1e-6f;
  liquid.enableChannel(SimParticleSystemBase::ChAge, false);
  liquid.enableChannel(SimParticleSystemBase::ChColor, (mask & 0x380) != 0);
  liquid.enableChannel(SimParticleSystemBase::ChViscosity, (mask & 0x400000) != 0);
  liquid.enableChannel(SimParticleSystemBase::ChTexUVW, (mask & 0x3800000) != 0);
  liquid.enableChannel(SimParticleSystemBase::ChDensity, wetOn);
  const bool wallCells = liquidFill() && (params.wallMask & 0x3f) != 0x3f;
  if (liquid.enableChannel(SimParticleSystemBase::ChWallCell, wallCells) == 1) {
    KYXUtils::KyxArray<float, int64_t>& codes = liquid.slots[SimParticleSystemBase::ChWallCell];
    // An empty system has no storage yet.
    if (codes.count > 0) memset(codes.data, 0xff, sizeof(float) * size_t(codes.count));
  }
  foam.enableChannel(SimParticleSystemBase::ChAge, params.foamOutsideLife > 0.0f);
  foam.enableChannel(SimParticleSystemBase::ChPattern,
                     params.foamPattern > 0.0f && params.foamPatternSize > 0.0f);
  foam.enableChannel(SimParticleSystemBase::ChColor, false);
  const bool affects = params.splashAffectsLiquid != 0.0f;
  splash.enableChannel(SimParticleSystemBase::ChAge,
                       params.splashTimeout > 0.0f || params.foamOnSplashMinAge > 0.0f);
  splash.enableChannel(SimParticleSystemBase::ChDensity, wetOn && affects);
  splash.enableChannel(SimParticleSystemBase::ChColor, false);
  mist.enableChannel(SimParticleSystemBase::ChAge, params.splashTimeout > 0.0f);
  mist.enableChannel(SimParticleSystemBase::ChDensity, wetOn && affects);
  mist.enableChannel(SimParticleSystemBase::ChColor, false);
  wetMap.enableChannel(SimParticleSystemBase::ChAge, false);
  wetMap.enableChannel(SimParticleSystemBase::ChViscosity, false);
  wetMap.enableChannel(SimParticleSystemBase::ChVelocity, false);
  wetMap.enableChannel(SimParticleSystemBase::ChPreviousPos,
                       wetMap.hasChannel(SimParticleSystemBase::ChVelocity));
  // Identifiers are kept only where the export mask asks for them: every particle gets one at birth.
  SystemFLIPBase* const systems[] = {&liquid, &foam, &splash, &mist, &wetMap};
  for (SystemFLIPBase* system : systems) system->enableChannel(SimParticleSystemBase::ChID, false);
}

void FluidCoreFLIP::prepareCellsJob(Job* job) {
  const int jobs = jobCount(*this);
  const int64_t n = flipGrid.getVoxelCount();
  BaseVoxel* voxels = flipGrid.voxels.data;
  for (int64_t c = job->index; c < n; c += jobs) {
    voxels[c].flags |= kInterior;
    voxels[c].flags &= ~(kDeletingBodyVoxel | kBodySurfaceVoxel);
  }
  buildVoxelGeomLists(job);
  if (barrier() || stopped()) return;
  const int64_t particles = liquid.getCount();
  const bool listed = boundSystem.load() == &liquid && flipGrid.particleLinks.count >= particles &&
                      liquid.slots[SimParticleSystemBase::ChFlag].count >= particles;
  const int32_t sy = voxelCounts[0];
  const int64_t sz = int64_t(voxelCounts[0]) * voxelCounts[1];
  // The particles of a voxel counted solid die where a solid body holds them. A voxel whose centre a body's
  // face passes through counts as solid while half of it holds liquid: its particles outside the body live
  // on, and the trace moves them to the nearest free place. Killed with the rest, liquid beside a box at
  // rest on the floor was lost a few particles at a time.
  auto killListed = [&](int64_t c) {
    if (!listed || particles == 0) return;
    const int32_t voxel[3] = {int32_t(c % sy), int32_t((c / sy) % voxelCounts[1]), int32_t(c / sz)};
    for (int32_t p = flipGrid.halfCells.data[c].first; p >= 0 && p < particles;
         p = flipGrid.particleLinks.data[p]) {
      if (flipGrid.geomLists.data[c] == nullptr && outsideCoveringSolids(voxel, liquid.getPosition(p))) continue;
      *liquid.getFlags(p) |= 0x4;
    }
  };
  for (int64_t c = job->index; c < n && !stopped(); c += jobs) {
    uint32_t word = voxels[c].flags;
    if (coversWithDeletingBody(c % sy, (c / sy) % voxelCounts[1], c / sz)) word |= kDeletingBodyVoxel;
    if (word & kSolidCountMask) {
      std::atomic_ref<uint32_t>(voxels[c].flags).store(word, std::memory_order_relaxed);
      killListed(c);
      continue;
    }
    word |= kOpenFaces;
    if (word & (0x3fu << kFaceShift)) word &= ~kInterior;
    const float* own = nullptr;
    const VoxelGeomData* record = firstRecord(c);
    if (record != nullptr && record->state != kKindInside && solidBody(record)) {
      if (record->state == kKindSurface) killListed(c);
      word |= kBodySurfaceVoxel;
      own = record->openFaces;
    }
    for (int f = 0; f < 6; ++f) {
      const int64_t m = voxelNeighbour(c, f);
      bool close = false;
      const VoxelGeomData* other = m != c ? firstRecord(m) : nullptr;
      if (m == c && (params.wallMask & (1u << f))) {
        // A closed side of the grid.
        close = true;
      } else if (std::atomic_ref<uint32_t>(voxels[m].flags).load(std::memory_order_relaxed) & kSolidCountMask) {
        close = true;
      } else if (other != nullptr && other->state != kKindInside && solidBody(other)) {
        word |= kBodySurfaceVoxel;
        close = other->openFaces[(f + 3) % 6] < 0.001f;
      } else if (own != nullptr && own[f] < 0.001f) {
        close = true;
      }
      if (close) word &= ~((1u << (kOpenShift + f)) | kInterior);
    }
    // Neighbouring jobs read the solid count of this word meanwhile: it changes in one store.
    std::atomic_ref<uint32_t>(voxels[c].flags).store(word, std::memory_order_relaxed);
  }
}

void FluidCoreFLIP::initialFillJob(Job* job) {
  const int jobs = jobCount(*this);
  const int nx = cellCounts[0], ny = cellCounts[1], nz = cellCounts[2];
  const int up = gravityAxis >= 0 && gravityAxis < 3 ? gravityAxis : 2;
  const int64_t level = fillLevelCells();
  int64_t expected = int64_t(initialFillCellCount) * 8;
  if (level > 0 && cellCounts[up] > 0)
    expected = int64_t(nx) * ny * nz * std::min<int64_t>(level, cellCounts[up]) / cellCounts[up];
  if (job->index == 0) liquid.reserve(int(std::min<int64_t>(expected, INT32_MAX)));
  if (barrier() || stopped()) return;

  MTParticleBuffer buffer(&liquid, int64_t(double(expected) * 1.1 / jobs));
  // The fill numbers its particles by their cells.
  buffer.ordersIds = false;
  // Wettable surfaces under the first liquid start wet.
  const bool wetting = wetMap.isActive();
  MTParticleBuffer wetBuffer(&wetMap, wetting ? kBufferCapacity : 0);
  const bool ids = (liquid.particleChannels & (1u << SimParticleSystemBase::ChID)) != 0;
  // No container clips the fill: the solver's only container body is its own walls, which carry the
  // container's inverted mark once the body pass has seen them, but whose inside test answers the wall boxes
  // outside the grid, not the grid they enclose.
  const int64_t sy = voxelCounts[0], sz = int64_t(voxelCounts[0]) * voxelCounts[1];
  // The initial-fill bodies with the cells their boxes span. A cell whose centre one of them holds is filled,
  // as the body itself answers: the cut records of its surface voxels stand for the surface by a plane or
  // two and may close a voxel the body fills, and the voxels it marks lie on both sides of a face that falls
  // on a voxel face. A marked voxel that no such body spans is filled whole.
  struct FillShape {
    SceneRigidBody* scene;
    int32_t low[3], high[3];
    bool spans(int x, int y, int z) const {
      return x >= low[0] && x < high[0] && y >= low[1] && y < high[1] && z >= low[2] && z < high[2];
    }
  };
  std::vector<FillShape> shapes;
  for (int i = 0; i < rigidBodies.count; ++i) {
    CoreRigidBody* body = rigidBodies.data[i];
    SceneRigidBody* scene = body != nullptr ? body->sceneBody : nullptr;
    if (scene == nullptr || (scene->flags & SceneRigidBody::kSolid) || !(scene->flags & kFillsAtStart))
      continue;
    const CoreRigidBody::VoxelBox& b = body->voxelBox;
    const FillShape shape = {scene,
                             {2 * std::max(b.minX, 0), 2 * std::max(b.minY, 0), 2 * std::max(b.minZ, 0)},
                             {2 * std::min(b.maxX, voxelCounts[0]), 2 * std::min(b.maxY, voxelCounts[1]),
                              2 * std::min(b.maxZ, voxelCounts[2])}};
    if (shape.low[0] < shape.high[0] && shape.low[1] < shape.high[1] && shape.low[2] < shape.high[2])
      shapes.push_back(shape);
  }
  // Each job fills a contiguous band of slices, so that the flushes in job order give the particles in slice
  // order whatever the job count, and runs on any thread count produce the same liquid.
  const int zBegin = int(int64_t(nz) * job->index / jobs), zEnd = int(int64_t(nz) * (job->index + 1) / jobs);
  for (int z = zBegin; z < zEnd && !stopped(); ++z) {
    uint32_t seed = FlipRandom::hash(uint32_t(345 * z + 234));
    for (int y = 0; y < ny && !stopped(); ++y) {
      for (int x = 0; x < nx && !stopped(); ++x) {
        const int64_t c = (x >> 1) + (y >> 1) * sy + (z >> 1) * sz;
        const uint32_t word = flipGrid.voxels.data[c].flags;
        const int e = up == 0 ? x : (up == 1 ? y : z);
        const bool marked = (word & kInitialFillVoxel) != 0;
        bool spanned = false;
        for (const FillShape& shape : shapes) spanned = spanned || shape.spans(x, y, z);
        if ((e >= level && !marked && !spanned) || (word & kSolidCountMask)) continue;
        const float p[3] = {float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f};
        const Vector point = {p[0], p[1], p[2]};
        bool blocked = false, ended = false;
        for (const VoxelGeomList* node = c < flipGrid.geomLists.count ? flipGrid.geomLists.data[c] : nullptr;
             node != nullptr && !ended; node = node->next) {
          const VoxelGeomData* r = node->data;
          if (r == nullptr) continue;
          SceneRigidBody* scene = r->body != nullptr ? r->body->sceneBody : nullptr;
          if (scene == nullptr || (scene->flags & SceneRigidBody::kSolid)) {
            if (r->state == kKindBlocking || r->state == kKindSurface) {
              ended = true;
            } else if (scene != nullptr && scene->isInside(point, 0)) {
              blocked = true;
            }
          }
        }
        if (ended) continue;
        bool born = !blocked && (e < level || (marked && !spanned));
        // Asked a little off the centre: a centre on a face of the shape (a box a quarter voxel off the voxel
        // faces) then lies on one side of it, as the voxels behind a face and beside it do.
        const Vector offCentre = {p[0] + kFillProbeOffset[0], p[1] + kFillProbeOffset[1],
                                  p[2] + kFillProbeOffset[2]};
        for (size_t k = 0; k < shapes.size() && !blocked && !born; ++k) {
          const FillShape& shape = shapes[k];
          born = shape.spans(x, y, z) && shape.scene->isInside(offCentre, 0);
        }
        const float v[3] = {0.0f, 0.0f, 0.0f};
        if (born && liquid.createParticle(p, v, &seed, &buffer) >= 0 && ids) {
          KYXUtils::KyxArray<float, int64_t>& slot = buffer.slots[SimParticleSystemBase::ChID];
          const uint64_t id = uint64_t((int64_t(z) * ny + y) * nx + x);
          if (slot.count >= 2) memcpy(slot.data + slot.count - 2, &id, sizeof(id));
        }
        if (wetting && (word & kBodySurfaceVoxel)) {
          const int32_t cell[3] = {x, y, z};
          float q[3], u = 0.0f, w = 0.0f;
          int32_t body = 0, face = -1;
          if (findWetPoint(cell, &seed, -FLT_MAX, nullptr, q, &body, &face, &u, &w))
            wetMap.addWetParticle(q, body, face, u, w, params.viscosity, &wetBuffer);
        }
      }
    }
  }
  if (barrier() || stopped()) return;
  if (job->index == 0 && ids) liquid.nextId.exchange(uint64_t(nx) * ny * nz);
  buffer.flush(job);
  if (!wetting || barrier() || stopped()) return;
  wetBuffer.flush(job);
}

bool FluidCoreFLIP::liquidWithin(const float p[3], float limit) {
  const int64_t particles = liquid.getCount();
  const float* positions = liquid.slots[SimParticleSystemBase::ChPosition].data;
  int c[3];
  for (int a = 0; a < 3; ++a) c[a] = int(std::floor(p[a] * 0.5f));
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int n[3] = {c[0] + dx, c[1] + dy, c[2] + dz};
        if (n[0] < 0 || n[1] < 0 || n[2] < 0 || n[0] >= voxelCounts[0] || n[1] >= voxelCounts[1] ||
            n[2] >= voxelCounts[2])
          continue;
        const int64_t v = n[0] + (n[1] + int64_t(n[2]) * voxelCounts[1]) * voxelCounts[0];
        for (int32_t i = flipGrid.halfCells.data[v].first; i >= 0 && i < particles;
             i = flipGrid.particleLinks.data[i]) {
          const float* q = positions + 3 * i;
          const float d[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
          if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] <= limit) return true;
        }
      }
  return false;
}

void FluidCoreFLIP::fillUpBoundary() {
  if (!liquidFill()) return;
  bindCellTable(&liquid);
  if (stopped()) return;
  const int up = gravityAxis >= 0 && gravityAxis < 3 ? gravityAxis : 2;
  const int level = fillLevelCells();
  const bool wind = (loadFlags() & kExternalWind) != 0;
  const bool gravity = (loadFlags() & kGravity) != 0;
  const float scale = params.cellSize > 0.0f ? params.cellSize : 1.0f;
  const Vector fall = {params.gravity.x * dt / scale, params.gravity.y * dt / scale,
                       params.gravity.z * dt / scale};
  const int64_t sy = voxelCounts[0], sz = int64_t(voxelCounts[0]) * voxelCounts[1];
  // The search sees the liquid as listed at the start; particles born here are not listed.
  const int64_t listed = liquid.getCount();
  for (int a = 0; a < 3; ++a)
    for (int side = 0; side < 2; ++side) {
      if (params.wallMask & ((side ? 8u : 1u) << a)) continue;
      const int w = (a + 1) % 3, t = (a + 2) % 3;
      for (int i = 0; i < cellCounts[w] && !stopped(); ++i)
        for (int j = 0; j < cellCounts[t]; ++j) {
          int v[3];
          v[a] = side ? cellCounts[a] - 1 : 0;
          v[w] = i;
          v[t] = j;
          if (v[up] >= level) continue;
          const int64_t c = (v[0] >> 1) + (v[1] >> 1) * sy + (v[2] >> 1) * sz;
          if (flipGrid.voxels.data[c].flags & kSolidCountMask) continue;
          const VoxelGeomData* first = firstRecord(c);
          if (first != nullptr && first->state != kKindInside && (first->body == nullptr || solidBody(first)))
            continue;
          uint32_t seed = FlipRandom::hash(uint32_t(v[0] + 13565) * uint32_t(v[1] + 914518) * uint32_t(v[2] + 75391) +
                                   uint32_t(stats.stepCount));
          float p[3] = {float(v[0]) + 0.5f, float(v[1]) + 0.5f, float(v[2]) + 0.5f};
          p[a] = float(v[a]) + (side ? 0.9f : 0.1f);
          // The nearest listed liquid particle in this cell; the first one on ties.
          int64_t found = -1;
          float best = 0.0f;
          for (int32_t k = flipGrid.halfCells.data[c].first; k >= 0 && k < listed;
               k = flipGrid.particleLinks.data[k]) {
            const float* q = liquid.slots[SimParticleSystemBase::ChPosition].data + 3 * k;
            if (int(std::floor(q[0])) != v[0] || int(std::floor(q[1])) != v[1] ||
                int(std::floor(q[2])) != v[2])
              continue;
            const float d =
                (q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]) + (q[2] - p[2]) * (q[2] - p[2]);
            if (found < 0 || d < best) {
              found = k;
              best = d;
            }
          }
          const Vector u = wind ? frameVelocityAt(p[0], p[1], p[2]) : Vector{0.0f, 0.0f, 0.0f};
          if (found < 0) {
            const float inward = (&u.x)[a];
            const float spacing =
                (side == 0 && inward > 1e-6f) || (side == 1 && inward < -1e-6f) ? 0.5f : 1.0f;
            if (liquidWithin(p, spacing)) continue;
            const float velocity[3] = {u.x + (gravity ? fall.x : 0.0f), u.y + (gravity ? fall.y : 0.0f),
                                       u.z + (gravity ? fall.z : 0.0f)};
            found = liquid.createParticle(p, velocity, &seed, nullptr);
            if (found < 0) return;
          }
          if (u.x != 0.0f || u.y != 0.0f || u.z != 0.0f) {
            int dominant = std::fabs(u.y) > std::fabs(u.x) ? 1 : 0;
            if (std::fabs(u.z) > std::fabs((&u.x)[dominant])) dominant = 2;
            if (dominant != a) continue;
          }
          const uint32_t code =
              uint32_t(a + 3 * side) | ((uint32_t(i) & 0x3fff) << 4) | ((uint32_t(j) & 0x3fff) << 18);
          if (liquid.slots[SimParticleSystemBase::ChWallCell].count > found)
            memcpy(liquid.slots[SimParticleSystemBase::ChWallCell].data + found, &code, sizeof(code));
        }
    }
  boundSystem.store(nullptr);
}
