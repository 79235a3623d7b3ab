// The solver's side of the scene: the body order by which wet-map particles find their bodies again, the
// wet map carried with moving bodies, the deleting bodies of the voxel preparation, the homogenisation's
// sequence after the liquid's advection, and the input frames of a resimulation.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "kyxutils/FramePattern.h"
#include "kyxutils/Log.h"
#include "sim/core/bodies/CoreRigidBodyFLIP.h"
#include "sim/core/frame/IKyxCache.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/core/bodies/VoxelGeomData.h"
#include "sim/flip/FluidCoreFLIP.h"

using KYXUtils::Job;
using KYXUtils::logMessage;
using LmUtils::Vector;

namespace {

// Scene-body flags.
constexpr uint32_t kEmits = 0x2;
// followBodies leaves a wet particle untouched while its scene body lacks this flag, so a still
// body costs only the lookup.
constexpr uint32_t kGeometryChanged = 0x1000;
// How far a wet particle sits off its body's surface, in cells.
constexpr float kWetLift = 0.1f;

// The particle slots are float arrays, but some channels hold raw 32-bit words. Copying the bytes
// keeps the bit pattern, which a numeric cast would change. The index is not checked here, so the
// caller compares the slot's count first.
uint32_t wordOf(const KYXUtils::KyxArray<float, int64_t>& slot, int64_t i) {
  uint32_t word;
  std::memcpy(&word, slot.data + i, sizeof(word));
  return word;
}

// The resimulation's failure texts.
const char* const kResimEnded = "The cache data for the resimulation has ended.";
const char* const kResimCannotLoad = "The resimulation source file cannot be loaded.";
const char* const kResimNoLiquidGrid =
    "The liquid grid channel is missing from the resimulation source: enable it in the Output rollout and "
    "simulate again before resimulating.";
const char* const kResimNoVelocityGrid =
    "The grid velocity channel is missing from the resimulation source: enable it in the Output rollout and "
    "simulate again before resimulating.";
const char* const kResimNoLiquidParticles =
    "The liquid particle channel is missing from the resimulation source: enable it in the Output rollout "
    "and "
    "simulate again before resimulating.";
const char* const kResimNoMemory =
    "The resimulation cannot start: there is not enough memory for the grid. Close other running "
    "applications "
    "and try again.";

// A channel counts as present only when its handle exists and its grid is allocated; a bare handle
// is treated like a missing channel.
bool holdsGridData(KestrixFrameData& frame, int channel) {
  const GridChannelProxy<float>* handle = frame.getGridChannel(channel);
  return handle != nullptr && handle->allocated;
}

}  // namespace

// Fills one entry per rigid body and sorts by key, because findBodyByKey searches by halving. It
// has to run again whenever the body list changes, or lookups would use the earlier list. A
// negative count or a failed resize frees the order instead of leaving it half filled.
void FluidCoreFLIP::buildBodyOrder() {
  const int n = rigidBodies.count;
  if (n < 0) logMessage(2, "KyxArray setSize() with a negative newsz!\n");
  if (n < 0 || !bodyOrder.setSize(n, nullptr, true)) {
    bodyOrder.freeMem();
    return;
  }
  for (int i = 0; i < n; ++i) {
    auto* body = static_cast<CoreRigidBodyFLIP*>(rigidBodies.data[i]);
    SceneRigidBody* scene = body != nullptr ? body->sceneBody : nullptr;
    // The scene body's name comes first and the core body's own name is the fallback. The key is
    // also kept on the body itself, so both places agree.
    if (body != nullptr) {
      body->sortKey = CoreRigidBodyFLIP::keyOfName(scene != nullptr ? scene->getName() : body->name.c_str());
    }
    // A null body still takes an entry, with key 0, so the order has no unset slots; a lookup that
    // lands on it returns null, the same as finding no body.
    bodyOrder.data[i] = RBSORT{body != nullptr ? body->sortKey : 0u, body};
  }
  bodyOrder.sort();
}

// lower_bound gives the first entry not ordered before the key, which may belong to a larger key,
// hence the equality test. Null means that no body carries the key.
CoreRigidBodyFLIP* FluidCoreFLIP::findBodyByKey(uint32_t key) const {
  const RBSORT* const begin = bodyOrder.data;
  const RBSORT* const end = begin + std::max(bodyOrder.count, 0);
  const RBSORT* at = std::lower_bound(begin, end, RBSORT{key, nullptr});
  return at != end && at->key == key ? at->body : nullptr;
}

// Both conditions are needed: a body that counts everywhere but also emits does not delete.
bool FluidCoreFLIP::deletesParticles(uint32_t sceneFlags) {
  return (sceneFlags & SceneRigidBody::kCountsEverywhere) && !(sceneFlags & kEmits);
}

// Coordinates are in voxels. The first deleting body that covers the voxel settles the answer, so
// the order of the bodies does not matter.
bool FluidCoreFLIP::coversWithDeletingBody(int32_t x, int32_t y, int32_t z) const {
  for (const CoreRigidBody* body : rigidBodies) {
    const SceneRigidBody* scene = body != nullptr ? body->sceneBody : nullptr;
    if (scene == nullptr || (scene->flags & SceneRigidBody::kKeep) || !deletesParticles(scene->flags)) continue;
    const CoreRigidBody::VoxelBox& box = body->voxelBox;
    // The box is half open: its maximum is the first voxel outside. Passing this test also keeps
    // the unsigned subtractions below from wrapping.
    if (x < box.minX || y < box.minY || z < box.minZ || x >= box.maxX || y >= box.maxY || z >= box.maxZ)
      continue;
    const uint64_t sx = uint64_t(box.maxX - box.minX), sy = uint64_t(box.maxY - box.minY);
    // The flags run along x first, then y, then z. For a box from (2,2,2) to (6,5,4), sx is 4 and
    // sy is 3, so voxel (3,4,3) lies at (1*3 + 2)*4 + 1 = 21.
    const uint64_t at = (uint64_t(z - box.minZ) * sy + uint64_t(y - box.minY)) * sx + uint64_t(x - box.minX);
    if (at >= body->voxelFlags.count) continue;
    const uint8_t byte = body->voxelFlags.data[at];
    const bool inside = (byte & CoreRigidBody::kInside) == CoreRigidBody::kInside;
    const bool inverted = (scene->flags & SceneRigidBody::kInverted) != 0;
    // Inversion swaps inside and outside, but a surface voxel is covered either way.
    if ((inside != inverted) || (byte & CoreRigidBody::kSurface)) return true;
  }
  return false;
}

// Searches the point's voxel and its 26 neighbours. The distance is the squared one to each
// record's plane point, not the perpendicular distance to the plane, and on a tie the first one
// met is kept. Null means no surface nearby.
VoxelGeomData* FluidCoreFLIP::findNearestSurface(const float* point, int* plane) const {
  VoxelGeomData* best = nullptr;
  float bestDistance = FLT_MAX;
  int bestPlane = 0;
  int c[3];
  for (int a = 0; a < 3; ++a) {
    // A NaN or infinite coordinate must be caught before the conversion to int, which is undefined
    // for it. The plane output is left unwritten on this path.
    if (!std::isfinite(point[a])) return nullptr;
    // The point is in cells and a voxel spans two of them: 7.4 gives voxel 3. Rounding down with
    // floor sends -0.5 to voxel -1 rather than 0.
    c[a] = int(std::floor(point[a] * 0.5f));
  }
  const int64_t sy = voxelCounts[0], sz = int64_t(voxelCounts[0]) * voxelCounts[1];
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int n[3] = {c[0] + dx, c[1] + dy, c[2] + dz};
        if (n[0] < 0 || n[1] < 0 || n[2] < 0 || n[0] >= voxelCounts[0] || n[1] >= voxelCounts[1] ||
            n[2] >= voxelCounts[2])
          continue;
        const int64_t v = n[0] + n[1] * sy + n[2] * sz;
        if (v >= flipGrid.geomLists.count) continue;
        for (VoxelGeomList* node = flipGrid.geomLists.data[v]; node != nullptr; node = node->next) {
          VoxelGeomData* r = node->data;
          if (r == nullptr || (r->state != VoxelGeomData::kOnePlane && r->state != VoxelGeomData::kTwoPlanes))
            continue;
          // The state value doubles as the number of planes to visit, which is why other states
          // are filtered out just above.
          for (int k = 0; k < r->state; ++k) {
            const Vector& o = r->planePoint[k];
            const float d = (point[0] - o.x) * (point[0] - o.x) + (point[1] - o.y) * (point[1] - o.y) +
                            (point[2] - o.z) * (point[2] - o.z);
            if (d < bestDistance) {
              bestDistance = d;
              best = r;
              bestPlane = k;
            }
          }
        }
      }
  if (plane != nullptr) *plane = bestPlane;
  return best;
}

// Finds each particle's body by the key stored with it and sets the particle back on the moved
// surface, so buildBodyOrder must have run for the current bodies. Particles that lose their body
// or surface are only flagged here; nothing is removed, so indices stay valid for the other jobs.
void SystemWetMap::followBodies(Job* job) {
  FluidCoreFLIP& s = *solver;
  const int64_t n = getCount();
  if (slots[ChBody].count < n || slots[ChPoly].count < n || slots[ChBary].count < n ||
      slots[ChFlag].count < n)
    return;
  const int64_t end = std::min(job->end, n);
  for (int64_t i = job->begin; i < end && !s.stopped(); ++i) {
    uint32_t* word = getFlags(i);
    CoreRigidBodyFLIP* body = s.findBodyByKey(wordOf(slots[ChBody], i));
    SceneRigidBody* scene = body != nullptr ? body->sceneBody : nullptr;
    if (scene == nullptr) {
      *word |= kKilled;
      continue;
    }
    if (!(scene->flags & kGeometryChanged)) continue;
    float* p = slots[ChPosition].data + 3 * i;
    const uint32_t bary = wordOf(slots[ChBary], i);
    // Two barycentric coordinates are packed as 16-bit fractions, and the third is what remains to
    // 1. The word 0x80004000 gives u = 16384/65535, about 0.25, v about 0.5, and so about 0.25 for
    // the last corner.
    const float u = float(bary & 0xffffu) / 65535.0f, v = float(bary >> 16) / 65535.0f;
    const int face = int32_t(wordOf(slots[ChPoly], i));
    Vector position = {p[0], p[1], p[2]};
    Vector normal = {0.0f, 0.0f, 0.0f};
    // The stored face is the exact way back to the surface. When it yields no point, the particle
    // is carried by the body's step transform and then projected on the nearest voxelised surface.
    if (!scene->getSurfacePoint(face, Vector{u, v, 1.0f - u - v}, &position, &normal)) {
      const float* m = body->stepTransform;
      const Vector q = position;
      position = {q.x * m[0] + q.y * m[3] + q.z * m[6] + m[9], q.x * m[1] + q.y * m[4] + q.z * m[7] + m[10],
                  q.x * m[2] + q.y * m[5] + q.z * m[8] + m[11]};
      const float at[3] = {position.x, position.y, position.z};
      // The comparison is negated so that a NaN coordinate also fails it and kills the particle,
      // as a position outside the grid does.
      for (int a = 0; a < 3; ++a)
        if (!(at[a] >= 0.0f && at[a] <= float(s.cellCounts[a]))) *word |= kKilled;
      int plane = 0;
      const VoxelGeomData* surface = s.findNearestSurface(at, &plane);
      if (surface == nullptr) {
        *word |= kKilled;
      } else {
        normal = surface->planeNormal[plane];
        position = surface->projectOnSurface(position, plane, nullptr, nullptr, nullptr);
      }
    }
    // The lift follows the surface normal. With no surface found the fallback leaves the normal at
    // zero, and the carried position is stored without a lift.
    p[0] = position.x + kWetLift * normal.x;
    p[1] = position.y + kWetLift * normal.y;
    p[2] = position.z + kWetLift * normal.z;
  }
}

// Every job runs the whole sequence, with a barrier after each stage because the next one needs
// the results of all jobs. At the end the table binding is dropped, so SystemSplash::step, which
// checks it, will not walk outdated liquid lists.
void FluidCoreFLIP::homogenize(Job* job) {
  if (dt == 0.0f) return;
  const bool first = job->index == 0;
  double mark = getTimeSeconds();
  // Only job 0 logs. The mark restarts at each call, so a figure covers one stage, including the
  // wait for the slowest job.
  auto lap = [&mark, first](const char* format) {
    if (!first) return;
    const double now = getTimeSeconds();
    logMessage(0, format, now - mark);
    mark = now;
  };
  const float r = 1.0f / dt;
  if (collectLiquidPairsJob(job) != 0 || barrier() || stopped()) return;
  lap("homogenize 1 %f\n");
  if (separateLiquidPairsJob(job, r) != 0 || barrier() || stopped()) return;
  lap("homogenize 2 %f\n");
  // The wet stages are skipped together: pairs collected without the attraction would serve
  // nothing, and an empty wet map has none.
  if (params.wetDynamics > 0.0f && wetMap.getCount() > 0) {
    if (collectWetPairsJob(job) != 0 || barrier() || stopped()) return;
    lap("homogenize 3 %f\n");
    if (attractToWetMapJob(job, r) != 0 || barrier() || stopped()) return;
    lap("homogenize 4 %f\n");
  }
  // The particles moved: the voxel lists no longer describe them.
  boundSystem.store(nullptr);
}

// Brings in the cached frame once per frame: expand the name, load, check the channels, fit the
// grid, then copy. The checks come before the grid is touched, so a bad file stops the simulation
// with the current grid still in place.
void FluidCoreFLIP::loadResimInput() {
  if (!(stepFlags & kFrameStartStep)) return;
  const int64_t count = flipGrid.getVoxelCount();
  for (int64_t v = 0; v < count && v < flipGrid.voxels.count; ++v)
    flipGrid.voxels.data[v].flags &= ~kPartialLiquid;
  // Clearing all the step flags also clears the frame-start one, so a second call in the same
  // frame returns at once.
  stepFlags = 0;
  const KYXUtils::KyxString name = KYXUtils::expandFramePattern(resimInputPattern.c_str(), frameNumber, "");
  // A pattern that expands to the same name for successive frames keeps the frame already loaded.
  if (name == lastInputFile.c_str()) return;
  lastInputFile = name;
  const int code = resimFrame.loadFromFile(name.c_str(), resimChannelMap.c_str(), 0.0, false, false);
  const char* failure = nullptr;
  if (code != 0) {
    // The same load failure reads differently by progress: after at least one step the sequence
    // has run out, before that the source itself is unusable.
    failure = stats.stepCount != 0 ? kResimEnded : kResimCannotLoad;
  } else if (!holdsGridData(resimFrame, 1)) {
    failure = kResimNoLiquidGrid;
  } else if (!holdsGridData(resimFrame, 4) || !holdsGridData(resimFrame, 5) ||
             !holdsGridData(resimFrame, 6)) {
    failure = kResimNoVelocityGrid;
  } else {
    IKyxCacheParticleSystem* input = resimFrame.getParticleSystemByName("Liquid");
    if (input == nullptr || (input->getCount() > 0 && !input->hasChannel(SimParticleSystemBase::ChPosition)))
      failure = kResimNoLiquidParticles;
  }
  // The message is stored before control passes to the main thread. Without a synchronizer nothing
  // is reported, and only the stop tells of the failure.
  auto fail = [this](const char* text) {
    if (synchronizer != nullptr) {
      synchronizer->message = text;
      synchronizer->transferCtrlToMainThread(SimThreadSynchronizer::etError);
    }
  };
  if (failure != nullptr) {
    fail(failure);
    setStop();
    return;
  }
  const int32_t size[3] = {resimFrame.gridBox[3] - resimFrame.gridBox[0],
                           resimFrame.gridBox[4] - resimFrame.gridBox[1],
                           resimFrame.gridBox[5] - resimFrame.gridBox[2]};
  matchGridToFrame(size, resimFrame.gridTransform, 1.0f);
  // matchGridToFrame reports failure through the stop flag, and it is shown to the user as a lack
  // of memory.
  if (stopped()) {
    fail(kResimNoMemory);
    return;
  }
  IKyxCacheParticleSystem* input = resimFrame.getParticleSystemByName("Liquid");
  // A liquid that is simulated rather than resimulated gets the colour and viscosity channels
  // switched on when the input has them, before the copy below.
  if (liquid.isActive() && !liquid.isResimulated() && input != nullptr) {
    if (input->hasChannel(SimParticleSystemBase::ChColor))
      liquid.particleChannels |= 1u << SimParticleSystemBase::ChColor;
    if (input->hasChannel(SimParticleSystemBase::ChViscosity))
      liquid.particleChannels |= 1u << SimParticleSystemBase::ChViscosity;
  }
  copyChFromFrameData(resimFrame, 0xffffffffu, 0xffffffffu, false);
}
