// Emission from the source bodies: liquid streams from the bodies' surface points, and the volume emitter over
// the voxels a source body covers, which fills cells with liquid, blends the liquid inside towards the
// source's velocity, drains liquid where the discharge is negative and adds a pure push to the divergence
// target. Both emitters run on every job; new particles wait in per-job buffers that are appended in job
// order, so that a run does not depend on timing.
//
// Source values come from the body's source record (HitPoint): the discharge is its scalar and the discharge
// variation its noise; values[1] is the liquid amount, 4 .. 6 the velocity, 7 .. 9 the colour, 22 the
// viscosity and 23 .. 25 the texture coordinates; the flag word tells which of them the source sets.
#include <algorithm>
#include <cmath>
#include <vector>

#include "kyxutils/Log.h"
#include "kyxutils/VectorOps.h"
#include "sim/core/CoreRigidBody.h"
#include "sim/core/SceneRigidBody.h"
#include "sim/flip/FluidCoreFLIP.h"

using KYXUtils::Job;
using KYXUtils::logMessage;
using LmUtils::Vector;
namespace V = KYXUtils::VectorOps;

namespace {

// Scene flags of a source body as the emission reads them.
constexpr uint32_t kBodySolid = 0x1;
constexpr uint32_t kBodyEmits = 0x2;
constexpr uint32_t kBodyLiquidSource = 0x4;
constexpr uint32_t kBodyMovesLiquid = 0x8;
constexpr uint32_t kBodyVolumeSource = 0x100;
constexpr uint32_t kBodyIgnored = 0x400;
constexpr uint32_t kBodyPerPointParams = 0x4000;
// Flag word of a source record.
constexpr int32_t kEmitLiquid = 0x2;
constexpr int32_t kSetsVelocity = 0x70;
// Source record channels.
constexpr int kAmountChannel = 1;
constexpr int kVelocityChannel = 4;
constexpr int kColourChannel = 7;
constexpr int kViscosityChannel = 22;
constexpr int kUVWChannel = 23;
// A particle flag: removed.
constexpr uint32_t kParticleRemoved = 0x4;
constexpr int64_t kCellCapacity = 64;

uint32_t mixBits(uint32_t a) {
  return a ^ (a >> 7) ^ (a >> 23) ^ ((a ^ (a << 3)) << 10);
}

uint32_t nextState(uint32_t s) {
  return s * 1103515245u + 12345u;
}

int jobsOf(const KYXUtils::KyxParallel& parallel) {
  return parallel.jobSet != nullptr && parallel.jobSet->count > 0 ? parallel.jobSet->count : 1;
}


// Whether a point lies on the outer side of a body's record (of either plane when it has two).
bool outsideRecord(const VoxelGeomData* record, const float* p) {
  if (record == nullptr) return false;
  const int planes = record->state == VoxelGeomData::kTwoPlanes ? 2 : 1;
  for (int k = 0; k < planes; ++k) {
    const Vector d = {p[0] - record->planePoint[k].x, p[1] - record->planePoint[k].y, p[2] - record->planePoint[k].z};
    if (V::dot(d, record->planeNormal[k]) > 0.0f) return true;
  }
  return false;
}

// Writes the values of the buffer's last particle in a channel it holds.
void setLast(MTParticleBuffer& buffer, int channel, const float* values, int arity) {
  KYXUtils::KyxArray<float, int64_t>& slot = buffer.slots[channel];
  if (slot.count < arity) return;
  for (int k = 0; k < arity; ++k) slot.data[slot.count - arity + k] = values[k];
}

}  // namespace

FluidCoreFLIP::StreamTiming FluidCoreFLIP::streamTiming(double discharge, int pointIndex, double time, float dt) {
  StreamTiming t;
  const double period = 1.0 / discharge;
  const uint32_t s = uint32_t(pointIndex) * 234357u + 213u;
  const uint32_t h = nextState(mixBits(s) + 7u);
  const double a = double(h) / 4294967295.0 * period + time;
  t.count = int(std::floor(discharge * a) - std::floor(discharge * (a - double(dt))));
  double r = std::fmod(a - double(dt), period);
  if (r < 0.0) r += period;
  t.first = period - r;
  t.period = period;
  return t;
}

void FluidCoreFLIP::emitFromSources() {
  double mark = getTimeSeconds();
  auto lap = [&mark](const char* format) {
    const double now = getTimeSeconds();
    logMessage(0, format, now - mark);
    mark = now;
  };
  if (!flipGrid.isAllocated()) return;
  bindCellTable(&liquid);
  if (stopped()) return;
  lap("emitFromSources 1 %f\n");
  const int jobs = jobsOf(*this);
  for (CoreRigidBody* body : rigidBodies) {
    if (stopped()) return;
    SceneRigidBody* scene = body != nullptr ? body->sceneBody : nullptr;
    if (scene == nullptr || (scene->flags & kBodyIgnored)) continue;
    body->sliceCursor.setSize(0);
    body->sliceTotal.setSize(0);
    if (!body->sliceCursor.setSize(jobs) || !body->sliceTotal.setSize(jobs)) {
      outOfMemoryStop(true);
      return;
    }
    const uint32_t f = scene->flags;
    uint8_t mask = 255;
    if (!(f & kBodyVolumeSource)) {
      if (!(f & kBodyEmits) || (f & kBodySolid)) {
        mask = 0;
      } else if (f & kBodyMovesLiquid) {
        mask = CoreRigidBody::kEmitting;
      }
    }
    if (mask == 0 || body->voxelFlags.count == 0) continue;
    RigidBodyVoxelizator& vz = voxelizator;
    vz.body = body;
    const CoreRigidBody::VoxelBox& b = body->voxelBox;
    const int32_t box[6] = {b.minX, b.minY, b.minZ, b.maxX, b.maxY, b.maxZ};
    std::copy(box, box + 6, vz.passBox);
    vz.markBodyVoxels(mask);
    vz.markVoxels = 0;
  }
  lap("emitFromSources 2 %f\n");
  runMTJobProc(this, &FluidCoreFLIP::emitFromSurfacePointsJob, nullptr);
  if (stopped()) return;
  if (isSimulated(&splash)) runMTJobProc(this, &FluidCoreFLIP::emitSplashesFromSurfacePointsJob, nullptr);
  if (stopped()) return;
  lap("emitFromSources 3 %f\n");
  runMTJobProc(this, &FluidCoreFLIP::emitFromVolumesJob, nullptr);
  lap("emitFromSources 4 %f\n");
}

void FluidCoreFLIP::emitFromSurfacePointsJob(Job* job) {
  const int jobs = jobsOf(*this);
  MTParticleBuffer buffer(&liquid, kBufferCapacity);
  const bool resimulating = (loadFlags() & kGridResimulation) != 0;
  const bool ages = liquid.holdsAges();
  const bool colours = (liquid.particleChannels & (1u << SimParticleSystemBase::ChColor)) != 0;
  const bool viscosities = (liquid.particleChannels & (1u << SimParticleSystemBase::ChViscosity)) != 0;
  const bool uvws = (liquid.particleChannels & (1u << SimParticleSystemBase::ChTexUVW)) != 0;
  auto streams = [](CoreRigidBody* body) {
    SceneRigidBody* scene = body != nullptr ? body->sceneBody : nullptr;
    if (scene == nullptr) return false;
    const uint32_t f = scene->flags;
    return !(f & kBodyIgnored) && (f & (kBodySolid | kBodyMovesLiquid)) && body->surfacePoints.count > 0;
  };
  // Each job takes a contiguous block of the points of all bodies in order: flushed in job order, the new
  // particles come in point order whatever the job count.
  int64_t total = 0;
  for (CoreRigidBody* body : rigidBodies) total += streams(body) ? body->surfacePoints.count : 0;
  const int64_t low = total * job->index / jobs, high = total * (job->index + 1) / jobs;
  int64_t base = 0;
  for (CoreRigidBody* body : rigidBodies) {
    if (stopped()) break;
    if (!streams(body)) continue;
    SceneRigidBody* scene = body->sceneBody;
    const uint32_t f = scene->flags;
    const int begin = int(std::clamp<int64_t>(low - base, 0, body->surfacePoints.count));
    const int end = int(std::clamp<int64_t>(high - base, 0, body->surfacePoints.count));
    base += body->surfacePoints.count;
    // Streams are liquid, and a resimulation keeps its liquid.
    if (resimulating) continue;
    const float multiplier = scene->getScale();
    for (int i = begin; i < end && !stopped(); ++i) {
      const SrcPoint& src = body->surfacePoints.data[i];
      // The scene space of the bodies is in cells (a voxel is cellSubdivision of them).
      const Vector point = V::transformPoint(scene->currentTransform, src.position);
      const Vector normal = V::normaliseUnlessVanishing(V::transformVector(scene->previousInverse, src.normal));
      const float p[3] = {point.x, point.y, point.z};
      int32_t voxel[3];
      bool inside = true;
      for (int a = 0; a < 3; ++a) {
        inside = inside && p[a] >= 0.0f && p[a] < float(2 * voxelCounts[a]);
        voxel[a] = inside ? int32_t(p[a] * 0.5f) : 0;
      }
      if (!inside) continue;
      const int64_t v = voxel[0] + (voxel[1] + int64_t(voxel[2]) * voxelCounts[1]) * voxelCounts[0];
      if (flipGrid.voxels.data[v].flags & kSolidCountMask) continue;
      bool buried = false;
      for (CoreRigidBody* other : rigidBodies) {
        SceneRigidBody* os = other != nullptr ? other->sceneBody : nullptr;
        if (os == nullptr || other == body || !(os->flags & kBodySolid)) continue;
        const CoreRigidBody::VoxelBox& b = other->voxelBox;
        if (voxel[0] < b.minX || voxel[0] >= b.maxX || voxel[1] < b.minY || voxel[1] >= b.maxY ||
            voxel[2] < b.minZ || voxel[2] >= b.maxZ) {
          continue;
        }
        if (os->isInside(point, 0)) {
          buried = true;
          break;
        }
      }
      if (buried) continue;

      uint32_t seed = mixBits((uint32_t(voxel[1]) + 914518u) * (uint32_t(voxel[0]) + 13565u) *
                                  (uint32_t(voxel[2]) + 75391u) +
                              uint32_t(stats.stepCount)) +
                      7u;
      HitPoint params = body->defaultSource;
      if ((f & kBodyPerPointParams) && src.sourceIndex >= 0)
        body->getVariableSourceParams(true, src.thread, params, src.sourceIndex);
      const Vector sourceVelocity = V::scale(
          Vector{params.values[kVelocityChannel], params.values[kVelocityChannel + 1], params.values[kVelocityChannel + 2]},
          multiplier);
      const float discharge = params.scalar;
      if (!(discharge > 1e-6f) || !(params.flags & kEmitLiquid) || !(params.values[kAmountChannel] > 0.5f)) continue;
      const StreamTiming timing = streamTiming(discharge, i, stats.simTime, dt);
      if (timing.count <= 0) continue;
      float varied = discharge;
      const Vec3i vc = {voxel[0], voxel[1], voxel[2]};
      randomizePerVoxel(params.noise * 10.0f, vc, &varied);
      const float speed = std::sqrt(V::dot(sourceVelocity, sourceVelocity));
      const float lift = std::min(speed / discharge, 1.0f);
      for (int k = 0; k < timing.count; ++k) {
        const float age = std::max(dt - float(double(k) * timing.period + timing.first), 0.0f);
        float position[3], velocity[3];
        for (int a = 0; a < 3; ++a) {
          position[a] = p[a] + V::at(normal, a) * lift - age * V::at(sourceVelocity, a);
          velocity[a] = varied * V::at(normal, a) + V::at(sourceVelocity, a);
        }
        if (!liquid.checkNewPosition(position, velocity, age)) continue;
        if (loadFlags() & kExternalWind) {
          const Vector g = gridMotionVelocityAt(position[0], position[1], position[2]);
          velocity[0] -= g.x;
          velocity[1] -= g.y;
          velocity[2] -= g.z;
        }
        if (liquid.createParticle(position, velocity, &seed, &buffer) < 0) break;
        if (ages) setLast(buffer, SimParticleSystemBase::ChAge, &age, 1);
        if (colours) {
          const bool own = (params.channelMask & 0x10) || (params.flags & 0x380);
          setLast(buffer, SimParticleSystemBase::ChColor,
                  own ? &params.values[kColourChannel] : &this->params.defaultLiquidColour.x, 3);
        }
        if (viscosities) {
          const bool own = (params.channelMask & 0x20000) || (params.flags & 0x400000);
          setLast(buffer, SimParticleSystemBase::ChViscosity,
                  own ? &params.values[kViscosityChannel] : &this->params.viscosity, 1);
        }
        if (uvws && ((params.channelMask & 0x100) || (params.flags & 0x3800000)))
          setLast(buffer, SimParticleSystemBase::ChTexUVW, &params.values[kUVWChannel], 3);
      }
    }
    if (barrier()) return;
  }
  if (barrier() || stopped()) return;
  buffer.flush(job);
}

int64_t FluidCoreFLIP::gatherParticlesNear(const float* point, int64_t* out, int64_t capacity, bool distanceTest,
                                           float radius2) {
  if (boundSystem.load() != &liquid || flipGrid.halfCells.count < flipGrid.getVoxelCount()) return 0;
  int32_t c[3], dir[3];
  for (int a = 0; a < 3; ++a) {
    if (!(point[a] >= 0.0f)) return 0;
    const int32_t cell = int32_t(point[a]);
    c[a] = cell / 2;
    if (c[a] >= voxelCounts[a]) return 0;
    // An odd cell lies in the upper half of its voxel and looks to the + side.
    dir[a] = (cell & 1) ? 1 : -1;
    if (c[a] + dir[a] < 0 || c[a] + dir[a] >= voxelCounts[a]) dir[a] = 0;
  }
  const int64_t n = flipGrid.particleLinks.count;
  int64_t found = 0;
  for (int combo = 0; combo < 8; ++combo) {
    int32_t v[3];
    float crossed = 0.0f;
    bool skip = false;
    for (int a = 0; a < 3; ++a) {
      v[a] = c[a];
      if (!(combo & (1 << a))) continue;
      if (dir[a] == 0) {
        skip = true;
        break;
      }
      v[a] += dir[a];
      const float border = float(2 * (dir[a] > 0 ? c[a] + 1 : c[a]));
      crossed += (point[a] - border) * (point[a] - border);
    }
    if (skip || crossed > 1.0f) continue;
    const int64_t vi = v[0] + (v[1] + int64_t(v[2]) * voxelCounts[1]) * voxelCounts[0];
    for (int64_t k = flipGrid.halfCells.data[vi].first; k >= 0 && k < n; k = flipGrid.particleLinks.data[k]) {
      if (distanceTest) {
        const float* q = liquid.getPosition(k);
        const float dx = q[0] - point[0], dy = q[1] - point[1], dz = q[2] - point[2];
        if (dx * dx + dy * dy + dz * dz > radius2) continue;
      }
      if (out != nullptr) out[found] = k;
      if (++found == capacity) return found;
    }
  }
  return found;
}

void FluidCoreFLIP::emitFromVolumesJob(Job* job) {
  const int jobs = jobsOf(*this);
  // One buffer per round, each job taking a contiguous block of the round's slices: flushed round by round in
  // job order, the new particles come in slice order of each round whatever the job count.
  MTParticleBuffer firstRound(&liquid, kBufferCapacity / 8), secondRound(&liquid, kBufferCapacity / 8),
      thirdRound(&liquid, kBufferCapacity / 8);
  MTParticleBuffer* rounds[3] = {&firstRound, &secondRound, &thirdRound};
  const bool resimulating = (loadFlags() & kGridResimulation) != 0;
  const int64_t nx = voxelCounts[0], ny = voxelCounts[1];
  const int64_t liquidCount = liquid.getCount();
  const bool velocities = liquid.slots[SimParticleSystemBase::ChVelocity].count >= 3 * liquidCount;
  const bool flagged = liquid.slots[SimParticleSystemBase::ChFlag].count >= liquidCount;
  const bool listed = boundSystem.load() == &liquid && flipGrid.particleLinks.count == liquidCount;
  BaseVoxel* voxels = flipGrid.voxels.data;
  float* target = flipGrid.floatB.count >= flipGrid.getVoxelCount() ? flipGrid.floatB.data : nullptr;
  KYXUtils::KyxArray<CoreRigidBody*> covering;
  int64_t gathered[8][kCellCapacity];
  int64_t gatheredCount[8];
  // A voxel's gathers reach one neighbouring slice at most: slices three apart never share a particle, so the
  // slices go in three rounds by z mod 3, each split over the jobs, with a barrier between the rounds.
  for (int64_t round = 0; round < 3; ++round) {
  if (round > 0 && (barrier() || stopped())) return;
  MTParticleBuffer& buffer = *rounds[round];
  const int64_t slices = voxelCounts[2] > round ? (voxelCounts[2] - round + 2) / 3 : 0;
  const int64_t first = slices * job->index / jobs, last = slices * (job->index + 1) / jobs;
  for (int64_t z = round + 3 * first; z < round + 3 * last && !stopped(); z += 3) {
    for (int64_t y = 0; y < ny; ++y) {
      for (int64_t x = 0; x < nx; ++x) {
        const int64_t v = x + (y + z * ny) * nx;
        if (!(voxels[v].flags & CoreRigidBody::kGridCovered)) continue;
        voxels[v].flags &= ~CoreRigidBody::kGridCovered;
        covering.setSize(0);
        const Vec3i vc = {int32_t(x), int32_t(y), int32_t(z)};
        if (bodyStateAtVoxel(vc, &covering, false) != 0) continue;
        std::fill(gatheredCount, gatheredCount + 8, -1);
        Vector velocitySum = {0.0f, 0.0f, 0.0f};
        int velocityCount = 0;
        float velocityFactor = 0.0f;
        bool push = false;
        float pushTerm = 0.0f;
        for (CoreRigidBody* body : covering) {
          SceneRigidBody* scene = body->sceneBody;
          const uint32_t f = scene->flags;
          if (f & (kBodySolid | kBodyMovesLiquid | kBodyIgnored)) continue;
          HitPoint params = body->defaultSource;
          const VoxelGeomData* record = body->findSurfaceRecord(v);
          if (resimulating) continue;
          float d = params.scalar;
          randomizePerVoxel(params.noise * 10.0f, vc, &d);
          uint32_t seed = 0;
          voxelHash(&seed, vc, 0, uint32_t(stats.stepCount));
          Vector sourceVelocity = {0.0f, 0.0f, 0.0f};
          if ((f & 0x40) && (f & kBodyEmits)) {
            sourceVelocity = V::scale(Vector{params.values[kVelocityChannel], params.values[kVelocityChannel + 1],
                                             params.values[kVelocityChannel + 2]},
                                      scene->getScale());
            if (loadFlags() & kExternalWind)
              sourceVelocity = V::sub(sourceVelocity, gridMotionVelocityAt(float(2 * x), float(2 * y), float(2 * z)));
          }
          if (f & (kBodyLiquidSource | kBodyVolumeSource)) {
            if (!(d >= 0.0f)) continue;
            const double base = 1.0 - std::min(double(d) * 0.01, 1.0);
            const float e = base < 1e-5 ? 1.0f : float(1.0 - std::pow(base, double(dt)));
            if (!(e > 0.0f) || !listed) continue;
            for (int cell = 0; cell < 8; ++cell) {
              const float centre[3] = {float(2 * x + (cell & 1)) + 0.5f, float(2 * y + ((cell >> 1) & 1)) + 0.5f,
                                       float(2 * z + ((cell >> 2) & 1)) + 0.5f};
              if (outsideRecord(record, centre)) continue;
              if (gatheredCount[cell] < 0)
                gatheredCount[cell] = gatherParticlesNear(centre, gathered[cell], kCellCapacity, true, 1.0f);
              if (gatheredCount[cell] > 0) {
                if ((params.flags & kSetsVelocity) && velocities) {
                  velocityFactor = 1.0f - (1.0f - velocityFactor) * (1.0f - e);
                  velocitySum = V::add(velocitySum, sourceVelocity);
                  ++velocityCount;
                }
              } else if ((params.flags & kEmitLiquid) && params.values[kAmountChannel] >= 0.001f) {
                float vel[3] = {sourceVelocity.x, sourceVelocity.y, sourceVelocity.z};
                if (liquid.createParticle(centre, vel, &seed, &buffer) < 0) break;
              }
            }
          } else if (d >= 0.0f) {
            push = true;
            pushTerm += d;
          } else if (listed && flagged) {
            // A drain: the liquid inside the body goes.
            for (int64_t k = flipGrid.halfCells.data[v].first; k >= 0 && k < liquidCount;
                 k = flipGrid.particleLinks.data[k]) {
              if (outsideRecord(record, liquid.getPosition(k))) continue;
              std::atomic_ref<uint32_t>(*liquid.getFlags(k)).fetch_or(kParticleRemoved, std::memory_order_relaxed);
            }
          }
        }
        if (velocityCount > 0) {
          const Vector mean = V::scale(velocitySum, 1.0f / float(velocityCount));
          const float w = std::clamp(velocityFactor, 0.0f, 1.0f);
          for (int cell = 0; cell < 8; ++cell) {
            for (int64_t q = 0; q < gatheredCount[cell]; ++q) {
              float* pv = liquid.getVelocity(gathered[cell][q]);
              pv[0] += (mean.x - pv[0]) * w;
              pv[1] += (mean.y - pv[1]) * w;
              pv[2] += (mean.z - pv[2]) * w;
            }
          }
        }
        if (push && target != nullptr) target[v] += pushTerm;
      }
    }
  }
  }
  if (barrier() || stopped()) return;
  for (MTParticleBuffer* buffer : rounds) buffer->flush(job);
}
