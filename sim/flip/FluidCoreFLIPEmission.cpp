// Emission from the source bodies: liquid streams and secondary (foam or splash) particles from the bodies'
// surface points, and the volume emitter over the voxels a source body covers, which emits secondary
// particles, fills cells with liquid, blends the liquid inside towards the source's velocity, colour and
// viscosity, emits liquid or drains it where the discharge is negative, and adds a pure push to the divergence
// target. Both emitters run on every job; new particles wait in buffers of the points' runs and of the voxel
// slices that are appended in that order, so that a run does not depend on timing or on the number of jobs.
//
// Source values come from the body's source record (HitPoint): the discharge is its scalar and the discharge
// variation its noise; values[1] is the liquid amount, 4 .. 6 the velocity, 7 .. 9 the colour, 11 the foam or
// splash amount, 22 the viscosity and 23 .. 25 the texture coordinates. The record's channel mask tells which
// of them the source sets, as for the grid solver; its particle channel flags (secondId) tell which particle
// channels a point gives itself. The body's default record names the system its secondary particles go to
// (sourceId).
#include <algorithm>
#include <cmath>
#include <vector>

#include "kyxutils/Log.h"
#include "kyxutils/VectorOps.h"
#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/flip/FlipRandom.h"
#include "sim/flip/FlipSourceRecord.h"
#include "sim/flip/FluidCoreFLIP.h"

using KYXUtils::Job;
using KYXUtils::logMessage;
using LmUtils::Vector;
namespace V = KYXUtils::VectorOps;

namespace {

using namespace FlipSource;

// Channel mask of a source record: the channels the source sets.
constexpr int32_t kEmitLiquid = 0x2;
constexpr int32_t kSetsVelocity = 0x70;
constexpr int32_t kSetsColour = 0x380;
constexpr int32_t kSetsViscosity = 0x400000;
constexpr int32_t kSetsUVW = 0x3800000;
constexpr int32_t kEmitsSecondary = 0x800;
// Particle channel flags of the values a point gives itself: colour, texture coordinates, viscosity.
constexpr int32_t kOwnColour = 0x10;
constexpr int32_t kOwnUVW = 0x100;
constexpr int32_t kOwnViscosity = 0x20000;
// Scene flag: the body takes its velocity from its motion.
constexpr uint32_t kBodyMoving = 0x40;
// A particle flag: removed.
constexpr uint32_t kParticleRemoved = 0x4;
constexpr int64_t kCellCapacity = FluidCoreFLIP::VoxelEmission::kCellCapacity;

// One draw of the generator as a value in [0, 1].
double unitDraw(uint32_t* s) {
  *s = FlipRandom::next(*s);
  return double(*s) / 4294967295.0;
}

// floor(r), plus one with the chance of its fraction (one draw).
int randomCount(double r, uint32_t* s) {
  if (!(r > 0.0)) return 0;
  r = FlipRandom::boundedCount(r);
  const double whole = std::floor(r);
  return int(whole) + (unitDraw(s) < r - whole ? 1 : 0);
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

bool holdsChannel(const SystemFLIPBase& system, int channel) {
  return (system.particleChannels >> channel) & 1u;
}

// The channels the buffer's last particle takes from its source: age, colour, viscosity and texture
// coordinates. A value comes from the source when the point gives it (particle channel flags) or, with
// `byFlagWord`, when the source sets it; colour and viscosity fall back to the solver's defaults.
void setSourceChannels(MTParticleBuffer& buffer, const HitPoint& params, const FluidCoreParams& defaults, float age,
                       bool byFlagWord) {
  const SystemFLIPBase& system = *buffer.target;
  using Ch = SimParticleSystemBase;
  if (holdsChannel(system, Ch::ChAge)) setLast(buffer, Ch::ChAge, &age, 1);
  if (holdsChannel(system, Ch::ChColor)) {
    const bool own = (params.secondId & kOwnColour) || (byFlagWord && (params.channelMask & kSetsColour));
    setLast(buffer, Ch::ChColor, own ? &params.values[kColourChannel] : &defaults.defaultLiquidColour.x, 3);
  }
  if (holdsChannel(system, Ch::ChViscosity)) {
    const bool own = (params.secondId & kOwnViscosity) || (byFlagWord && (params.channelMask & kSetsViscosity));
    setLast(buffer, Ch::ChViscosity, own ? &params.values[kViscosityChannel] : &defaults.viscosity, 1);
  }
  if (holdsChannel(system, Ch::ChTexUVW) &&
      ((params.secondId & kOwnUVW) || (byFlagWord && (params.channelMask & kSetsUVW))))
    setLast(buffer, Ch::ChTexUVW, &params.values[kUVWChannel], 3);
}

// Whether a body emits through the volume emitter: not ignored, not solid and not moving the liquid.
bool volumeEmitter(const SceneRigidBody* scene) {
  return scene != nullptr && !(scene->flags & (kBodySolid | kBodyMovesLiquid | kBodyIgnored));
}

}  // namespace

FluidCoreFLIP::StreamTiming FluidCoreFLIP::streamTiming(double discharge, int pointIndex, double time, float dt) {
  StreamTiming t;
  const double period = 1.0 / discharge;
  const uint32_t s = uint32_t(pointIndex) * 234357u + 213u;
  const uint32_t h = FlipRandom::next(FlipRandom::hash(s));
  const double a = double(h) / 4294967295.0 * period + time;
  t.count =
      int(FlipRandom::boundedCount(std::floor(discharge * a) - std::floor(discharge * (a - double(dt)))));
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
  // Whether any body has surface points to emit from, or voxels marked for the volume emitter.
  bool surfaceWork = false, volumeWork = false;
  for (CoreRigidBody* body : rigidBodies) {
    if (stopped()) return;
    SceneRigidBody* scene = body != nullptr ? body->sceneBody : nullptr;
    if (scene == nullptr || (scene->flags & kBodyIgnored)) continue;
    surfaceWork = surfaceWork || ((scene->flags & (kBodySolid | kBodyMovesLiquid)) && body->surfacePoints.count > 0);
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
    volumeWork = true;
    RigidBodyVoxelizator& vz = voxelizator;
    vz.body = body;
    const CoreRigidBody::VoxelBox& b = body->voxelBox;
    const int32_t box[6] = {b.minX, b.minY, b.minZ, b.maxX, b.maxY, b.maxZ};
    std::copy(box, box + 6, vz.passBox);
    vz.markBodyVoxels(mask);
    vz.markVoxels = 0;
  }
  countVolumeSamples();
  if (stopped()) return;
  lap("emitFromSources 2 %f\n");
  // Each job takes a run of points and hands its particles over in job order: the points' order.
  if (surfaceWork) {
    if (!emissionBuffers.prepare(jobs, 2)) {
      outOfMemoryStop(true);
      return;
    }
    runMTJobProc(this, &FluidCoreFLIP::emitFromSurfacePointsJob, nullptr);
    emissionBuffers.flush();
    if (stopped()) return;
    if (isSimulated(&splash)) runMTJobProc(this, &FluidCoreFLIP::emitSplashesFromSurfacePointsJob, nullptr);
    if (stopped()) return;
  }
  lap("emitFromSources 3 %f\n");
  if (volumeWork) {
    // Per slice: liquid, foam and splashes.
    if (!emissionBuffers.prepare(voxelCounts[2], 3)) {
      outOfMemoryStop(true);
      return;
    }
    runMTJobProc(this, &FluidCoreFLIP::emitFromVolumesJob, nullptr);
    emissionBuffers.flush();
  }
  lap("emitFromSources 4 %f\n");
}

void FluidCoreFLIP::countVolumeSamples() {
  sourceSampleFirst.clear();
  // The samples were stored by rows of the box's layers, one row per simulation thread.
  const int64_t rows = threadCount > 0 ? threadCount : 1;
  for (CoreRigidBody* body : rigidBodies) {
    if (stopped()) return;
    SceneRigidBody* scene = body != nullptr ? body->sceneBody : nullptr;
    if (!volumeEmitter(scene) || body->voxelFlags.count == 0) continue;
    bool counted = false;
    for (const auto& map : body->countMaps) counted = counted || map.getCount() > 0;
    if (!(scene->flags & kBodyPerPointParams) && !counted) continue;
    const CoreRigidBody::VoxelBox& b = body->voxelBox;
    const int64_t sx = std::max(0, b.maxX - b.minX), sy = std::max(0, b.maxY - b.minY),
                  sz = std::max(0, b.maxZ - b.minZ);
    const int64_t plane = sx * sy;
    if (plane * sz == 0 || uint64_t(plane * sz) > body->voxelFlags.count) continue;
    if (!body->sliceCursor.setSize(int(rows)) || !body->sliceTotal.setSize(int(rows))) {
      outOfMemoryStop(true);
      return;
    }
    std::fill(body->sliceCursor.begin(), body->sliceCursor.end(), 0);
    std::fill(body->sliceTotal.begin(), body->sliceTotal.end(), 0);
    sourceSampleFirst.emplace_back(body, std::vector<int32_t>());
    std::vector<int32_t>& table = sourceSampleFirst.back().second;
    table.resize(size_t(2 * plane * sz));
    // Each row counted in order, so that the body's cursor only moves forward.
    for (int64_t z = 0; z < sz; ++z) {
      const int row = int(z % rows);
      for (int64_t k = 0; k < plane; ++k) {
        const int64_t running = (z / rows) * plane + k;
        const int samples = body->countSourceVoxels(row, running, false);
        table[size_t(2 * (z * plane + k))] = body->sliceTotal[row];
        table[size_t(2 * (z * plane + k) + 1)] = samples;
      }
    }
  }
}

MTParticleBuffer* FluidCoreFLIP::secondaryBufferFor(const CoreRigidBody* body, MTParticleBuffer* foamBuffer,
                                                    MTParticleBuffer* splashBuffer) {
  const int32_t target = body->defaultSource.sourceId;
  if (target == SimParticleSystemBase::kFoam) return (loadFlags() & kFoam) ? foamBuffer : nullptr;
  if (target == SimParticleSystemBase::kSplashes) return (loadFlags() & kSplashes) ? splashBuffer : nullptr;
  return nullptr;
}

bool FluidCoreFLIP::openSurfacePointVoxel(const CoreRigidBody* body, const Vector& point, int32_t voxel[3]) {
  const float p[3] = {point.x, point.y, point.z};
  for (int a = 0; a < 3; ++a) {
    if (!(p[a] >= 0.0f && p[a] < float(2 * voxelCounts[a]))) return false;
    voxel[a] = int32_t(p[a] * 0.5f);
  }
  const int64_t v = voxel[0] + (voxel[1] + int64_t(voxel[2]) * voxelCounts[1]) * voxelCounts[0];
  if (flipGrid.voxels.data[v].flags & kSolidCountMask) return false;
  for (CoreRigidBody* other : rigidBodies) {
    SceneRigidBody* os = other != nullptr ? other->sceneBody : nullptr;
    if (os == nullptr || other == body || !(os->flags & kBodySolid)) continue;
    const CoreRigidBody::VoxelBox& b = other->voxelBox;
    if (voxel[0] < b.minX || voxel[0] >= b.maxX || voxel[1] < b.minY || voxel[1] >= b.maxY || voxel[2] < b.minZ ||
        voxel[2] >= b.maxZ)
      continue;
    if (os->isInside(point, 0)) return false;
  }
  return true;
}

void FluidCoreFLIP::emitFromSurfacePointsJob(Job* job) {
  const int jobs = jobsOf(*this);
  const uint32_t solverFlags = loadFlags();
  MTParticleBuffer* buffer = emissionBuffers.get(job->index, 0, &liquid);
  MTParticleBuffer* foamBuffer = emissionBuffers.get(job->index, 1, &foam);
  if (buffer == nullptr || foamBuffer == nullptr) outOfMemoryStop(true);
  // Splash sources emit through the splash system's own buffer once splashes take source particles.
  MTParticleBuffer* splashBuffer = nullptr;
  const bool resimulating = (solverFlags & kGridResimulation) != 0;
  for (CoreRigidBody* body : rigidBodies) {
    if (stopped()) break;
    SceneRigidBody* scene = body != nullptr ? body->sceneBody : nullptr;
    if (scene == nullptr) continue;
    const uint32_t f = scene->flags;
    if ((f & kBodyIgnored) || !(f & (kBodySolid | kBodyMovesLiquid)) || body->surfacePoints.count == 0) continue;
    MTParticleBuffer* secondary = secondaryBufferFor(body, foamBuffer, splashBuffer);
    // A resimulation keeps its liquid: only secondary particles come from the points.
    if (resimulating && secondary == nullptr) continue;
    const float multiplier = scene->getScale();
    const int points = body->surfacePoints.count;
    const int first = int(int64_t(points) * job->index / jobs), last = int(int64_t(points) * (job->index + 1) / jobs);
    for (int i = first; i < last && !stopped(); ++i) {
      const SrcPoint& src = body->surfacePoints.data[i];
      // The scene space of the bodies is in cells (a voxel is cellSubdivision of them).
      const Vector point = V::transformPoint(scene->currentTransform, src.position);
      const Vector normal = V::normaliseUnlessVanishing(V::transformVector(scene->previousInverse, src.normal));
      const float p[3] = {point.x, point.y, point.z};
      int32_t voxel[3];
      if (!openSurfacePointVoxel(body, point, voxel)) continue;
      const int64_t v = voxel[0] + (voxel[1] + int64_t(voxel[2]) * voxelCounts[1]) * voxelCounts[0];

      uint32_t seed = FlipRandom::hash((uint32_t(voxel[1]) + 914518u) * (uint32_t(voxel[0]) + 13565u) *
                                           (uint32_t(voxel[2]) + 75391u) +
                                       uint32_t(stats.stepCount));
      HitPoint params = body->defaultSource;
      if ((f & kBodyPerPointParams) && src.sourceIndex >= 0)
        body->getVariableSourceParams(true, src.thread, params, src.sourceIndex);
      const Vector sourceVelocity = V::scale(
          Vector{params.values[kVelocityChannel], params.values[kVelocityChannel + 1], params.values[kVelocityChannel + 2]},
          multiplier);
      const float discharge = params.scalar;

      // The liquid stream.
      const bool streams =
          !resimulating && discharge > 1e-6f && (params.channelMask & kEmitLiquid) && params.values[kAmountChannel] > 0.5f;
      const StreamTiming timing = streams ? streamTiming(discharge, i, stats.simTime, dt) : StreamTiming{};
      if (timing.count > 0) {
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
          if (solverFlags & kExternalWind) {
            const Vector g = gridMotionVelocityAt(position[0], position[1], position[2]);
            velocity[0] -= g.x;
            velocity[1] -= g.y;
            velocity[2] -= g.z;
          }
          if (liquid.createParticle(position, velocity, &seed, buffer) < 0) break;
          setSourceChannels(*buffer, params, this->params, age, true);
        }
      }

      // Secondary particles: the body's amount per second spread over its points.
      if (secondary == nullptr) continue;
      SystemFLIPBase& system = *secondary->target;
      const double rate = double(params.values[kParticleRateChannel]) * 1000.0 / double(points) * double(dt);
      const int count = randomCount(rate, &seed);
      const VoxelGeomData* record = body->findSurfaceRecord(v);
      for (int k = 0; k < count && !stopped(); ++k) {
        const float age = float(double(dt) * unitDraw(&seed));
        float o[3];
        do {
          for (float& component : o) component = float(2.0 * unitDraw(&seed) - 1.0);
        } while (o[0] * o[0] + o[1] * o[1] + o[2] * o[2] > 1.0f);
        float position[3], velocity[3];
        const float along = o[0] * normal.x + o[1] * normal.y + o[2] * normal.z;
        for (int a = 0; a < 3; ++a) {
          velocity[a] = discharge * V::at(normal, a);
          position[a] = p[a] + o[a];
          if (record != nullptr) {
            velocity[a] += V::at(sourceVelocity, a);
            position[a] -= along * V::at(normal, a) + age * V::at(sourceVelocity, a);
          }
        }
        if (!system.checkNewPosition(position, velocity, age)) continue;
        if (system.createParticle(position, velocity, &seed, secondary) < 0) break;
        if (system.getKind() == SimParticleSystemBase::kSplashes && holdsChannel(system, SimParticleSystemBase::ChSize)) {
          const float one = 1.0f;
          setLast(*secondary, SimParticleSystemBase::ChSize, &one, 1);
        }
        setSourceChannels(*secondary, params, this->params, age, false);
      }
    }
    if (barrier()) return;
  }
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

void FluidCoreFLIP::VoxelEmission::reset() {
  std::fill(gatheredCount, gatheredCount + 8, -1);
  velocitySum = colourSum = Vector{0.0f, 0.0f, 0.0f};
  velocityCount = colourCount = viscosityCount = 0;
  velocityFactor = colourFactor = viscosityFactor = 0.0f;
  viscositySum = 0.0f;
  push = false;
  pushTerm = 0.0f;
}

void FluidCoreFLIP::emitSecondaryParticles(const Vec3i& voxel, const VoxelGeomData* record, float rate,
                                           uint32_t* seed, MTParticleBuffer& buffer, const HitPoint& params,
                                           const Vector& velocity) {
  if (voxel.x < 0 || voxel.y < 0 || voxel.z < 0 || 2 * voxel.x >= cellCounts[0] || 2 * voxel.y >= cellCounts[1] ||
      2 * voxel.z >= cellCounts[2]) {
    return;
  }
  SystemFLIPBase& system = *buffer.target;
  const int count = randomCount(double(rate) * double(dt), seed);
  int made = 0;
  for (int tries = 0; tries < 16 * count && made < count && !stopped(); ++tries) {
    const double u1 = unitDraw(seed), u2 = unitDraw(seed), u3 = unitDraw(seed);
    const float p[3] = {float(2.0 * (voxel.x + u3)), float(2.0 * (voxel.y + u2)), float(2.0 * (voxel.z + u1))};
    if (outsideRecord(record, p)) continue;
    const float v[3] = {velocity.x, velocity.y, velocity.z};
    if (system.createParticle(p, v, seed, &buffer) < 0) return;
    setSourceChannels(buffer, params, this->params, 0.0f, &system == &liquid);
    // A splash drop from a source is whole, as those of the surface points are.
    if (&system == &splash && holdsChannel(system, SimParticleSystemBase::ChSize)) {
      const float one = 1.0f;
      setLast(buffer, SimParticleSystemBase::ChSize, &one, 1);
    }
    ++made;
  }
}

void FluidCoreFLIP::emitIntoVoxel(CoreRigidBody* body, const Vec3i& vc, const HitPoint& params, VoxelEmission& sc,
                                  MTParticleBuffer& liquidBuffer, MTParticleBuffer* secondaryBuffer) {
  SceneRigidBody* scene = body->sceneBody;
  const uint32_t f = scene->flags;
  const bool resimulating = (loadFlags() & kGridResimulation) != 0;
  const bool secondaryPoint = (params.channelMask & kEmitsSecondary) != 0;
  if (resimulating && !((f & kBodyEmits) && secondaryPoint)) return;
  Vector sourceVelocity = {0.0f, 0.0f, 0.0f};
  if ((f & kBodyMoving) && (f & kBodyEmits)) {
    sourceVelocity = V::scale(Vector{params.values[kVelocityChannel], params.values[kVelocityChannel + 1],
                                     params.values[kVelocityChannel + 2]},
                              scene->getScale());
    if (loadFlags() & kExternalWind)
      sourceVelocity =
          V::sub(sourceVelocity, gridMotionVelocityAt(float(2 * vc.x), float(2 * vc.y), float(2 * vc.z)));
  }
  float d = params.scalar;
  // A discharge that is not a number neither emits nor drains.
  if (std::isnan(d)) return;
  randomizePerVoxel(params.noise * 10.0f, vc, &d);
  uint32_t seed = 0;
  voxelHash(&seed, vc, 0, uint32_t(stats.stepCount));
  const int64_t v = vc.x + (vc.y + int64_t(vc.z) * voxelCounts[1]) * voxelCounts[0];
  const VoxelGeomData* record = body->findSurfaceRecord(v);

  if (d > 0.0f && (f & kBodyEmits) && secondaryPoint && secondaryBuffer != nullptr) {
    // The whole body gives 1000 x amount particles per second; a surface voxel its share inside the body.
    // A body smaller than a voxel emits as one voxel.
    const double volume = std::max(body->sourceVolumeVoxels(), 1.0);
    float rate = float(1000.0 * double(params.values[kParticleRateChannel]) / volume);
    if (record != nullptr) rate *= 1.0f - record->openVolume;
    emitSecondaryParticles(vc, record, rate, &seed, *secondaryBuffer, params, sourceVelocity);
  }
  if (resimulating) return;

  const int64_t liquidCount = liquid.getCount();
  const bool listed = boundSystem.load() == &liquid && flipGrid.particleLinks.count == liquidCount;
  if (f & (kBodyLiquidSource | kBodyVolumeSource)) {
    if (!(d >= 0.0f)) return;
    const double base = 1.0 - std::min(double(d) * 0.01, 1.0);
    const float e = base < 1e-5 ? 1.0f : float(1.0 - std::pow(base, double(dt)));
    if (!(e > 0.0f) || !listed) return;
    const bool velocities = (params.channelMask & kSetsVelocity) && liquid.slots[SimParticleSystemBase::ChVelocity].count >= 3 * liquidCount;
    const bool colours = (params.channelMask & kSetsColour) && liquid.hasChannel(SimParticleSystemBase::ChColor);
    const bool viscosities = (params.channelMask & kSetsViscosity) && liquid.hasChannel(SimParticleSystemBase::ChViscosity);
    const Vector colour = {params.values[kColourChannel], params.values[kColourChannel + 1],
                           params.values[kColourChannel + 2]};
    // The cells follow the grid's accumulated displacement, so that the filled pattern stays put in space.
    int32_t parity[3];
    for (int a = 0; a < 3; ++a) parity[a] = int32_t(expansion[a] & 1);
    for (int cell = 0; cell < 8; ++cell) {
      const float centre[3] = {float(2 * vc.x + (cell & 1) + parity[0]) + 0.5f,
                               float(2 * vc.y + ((cell >> 1) & 1) + parity[1]) + 0.5f,
                               float(2 * vc.z + ((cell >> 2) & 1) + parity[2]) + 0.5f};
      if (outsideRecord(record, centre)) continue;
      if (sc.gatheredCount[cell] < 0)
        sc.gatheredCount[cell] = gatherParticlesNear(centre, sc.gathered[cell], kCellCapacity, true, 1.0f);
      const int64_t held = sc.gatheredCount[cell];
      if (held > 0) {
        for (int64_t k = 0; k < held; ++k) {
          if (velocities) {
            sc.velocityFactor = 1.0f - (1.0f - sc.velocityFactor) * (1.0f - e);
            sc.velocitySum = V::add(sc.velocitySum, sourceVelocity);
            ++sc.velocityCount;
          }
          if (viscosities) {
            sc.viscosityFactor = 1.0f - (1.0f - sc.viscosityFactor) * (1.0f - e);
            sc.viscositySum += params.values[kViscosityChannel];
            ++sc.viscosityCount;
          }
          if (colours) {
            sc.colourFactor = 1.0f - (1.0f - sc.colourFactor) * (1.0f - e);
            sc.colourSum = V::add(sc.colourSum, colour);
            ++sc.colourCount;
          }
        }
      } else if ((params.channelMask & kEmitLiquid) && params.values[kAmountChannel] >= 0.001f) {
        const float vel[3] = {sourceVelocity.x, sourceVelocity.y, sourceVelocity.z};
        if (liquid.createParticle(centre, vel, &seed, &liquidBuffer) < 0) return;
        setSourceChannels(liquidBuffer, params, this->params, 0.0f, true);
      }
    }
  } else if (d >= 0.0f) {
    if (params.channelMask & kEmitLiquid) {
      // Particles per second for the discharge in per cent, scaled with the volume of the grid's cells.
      const float s = this->params.scaleMultiplier;
      emitSecondaryParticles(vc, record, 8.0f * s * s * s * d, &seed, liquidBuffer, params, sourceVelocity);
    } else {
      sc.push = true;
      sc.pushTerm += d;
    }
  } else if (listed && liquid.slots[SimParticleSystemBase::ChFlag].count >= liquidCount) {
    // A drain: the liquid inside the body goes.
    for (int64_t k = flipGrid.halfCells.data[v].first; k >= 0 && k < liquidCount; k = flipGrid.particleLinks.data[k]) {
      if (outsideRecord(record, liquid.getPosition(k))) continue;
      std::atomic_ref<uint32_t>(*liquid.getFlags(k)).fetch_or(kParticleRemoved, std::memory_order_relaxed);
    }
  }
}

void FluidCoreFLIP::emitFromVolumesJob(Job* job) {
  const int jobs = jobsOf(*this);
  const bool splashes = isSimulated(&splash);
  const int64_t rows = threadCount > 0 ? threadCount : 1;
  const int64_t nx = voxelCounts[0], ny = voxelCounts[1];
  BaseVoxel* voxels = flipGrid.voxels.data;
  float* target = flipGrid.floatB.count >= flipGrid.getVoxelCount() ? flipGrid.floatB.data : nullptr;
  KYXUtils::KyxArray<CoreRigidBody*> covering;
  VoxelEmission scratch;
  // A voxel's gathers reach one neighbouring slice at most: slices three apart never share a particle, so the
  // slices go in three rounds by z mod 3, each split over the jobs, with a barrier between the rounds.
  for (int64_t round = 0; round < 3; ++round) {
    if (round > 0 && (barrier() || stopped())) return;
    int64_t turn = 0;
    for (int64_t z = round; z < voxelCounts[2] && !stopped(); z += 3) {
      if (turn++ % jobs != job->index) continue;
      MTParticleBuffer* buffer = nullptr;
      MTParticleBuffer* foamBuffer = nullptr;
      MTParticleBuffer* splashBuffer = nullptr;
      for (int64_t y = 0; y < ny && !stopped(); ++y) {
        for (int64_t x = 0; x < nx; ++x) {
          const int64_t v = x + (y + z * ny) * nx;
          if (!(voxels[v].flags & CoreRigidBody::kGridCovered)) continue;
          voxels[v].flags &= ~CoreRigidBody::kGridCovered;
          covering.setSize(0);
          const Vec3i vc = {int32_t(x), int32_t(y), int32_t(z)};
          if (bodyStateAtVoxel(vc, &covering, false) != 0) continue;
          if (buffer == nullptr) {
            buffer = emissionBuffers.get(z, 0, &liquid);
            foamBuffer = emissionBuffers.get(z, 1, &foam);
            splashBuffer = splashes ? emissionBuffers.get(z, 2, &splash) : nullptr;
            if (buffer == nullptr || foamBuffer == nullptr || (splashes && splashBuffer == nullptr)) {
              outOfMemoryStop(true);
              return;
            }
          }
          scratch.reset();
          for (CoreRigidBody* body : covering) {
            if (!volumeEmitter(body->sceneBody)) continue;
            MTParticleBuffer* secondary = secondaryBufferFor(body, foamBuffer, splashBuffer);
            // The body's samples in this voxel: one with the default record, unless the voxelisation counted
            // them and stored their parameters by rows.
            int first = -1, samples = 1, row = 0;
            for (const auto& entry : sourceSampleFirst) {
              if (entry.first != body) continue;
              const CoreRigidBody::VoxelBox& b = body->voxelBox;
              const int64_t bx = x - b.minX, by = y - b.minY, bz = z - b.minZ;
              const int64_t sx = b.maxX - b.minX, sy = b.maxY - b.minY;
              const size_t at = size_t(2 * ((bz * sy + by) * sx + bx));
              if (bx < 0 || by < 0 || bz < 0 || at + 1 >= entry.second.size()) break;
              first = entry.second[at];
              samples = entry.second[at + 1];
              row = int(bz % rows);
              break;
            }
            const bool perPoint = (body->sceneBody->flags & kBodyPerPointParams) && first >= 0;
            for (int k = 0; k < samples && !stopped(); ++k) {
              HitPoint params = body->defaultSource;
              if (perPoint) body->getVariableSourceParams(false, row, params, first + k);
              emitIntoVoxel(body, vc, params, scratch, *buffer, secondary);
            }
          }
          applyVoxelBlends(scratch, v);
          if (scratch.push && target != nullptr) target[v] += scratch.pushTerm;
        }
      }
    }
  }
}

void FluidCoreFLIP::applyVoxelBlends(const VoxelEmission& sc, int64_t v) {
  using Ch = SimParticleSystemBase;
  auto eachGathered = [&sc](auto&& action) {
    for (int cell = 0; cell < 8; ++cell)
      for (int64_t q = 0; q < sc.gatheredCount[cell]; ++q) action(sc.gathered[cell][q]);
  };
  if (sc.velocityCount > 0) {
    const Vector mean = V::scale(sc.velocitySum, 1.0f / float(sc.velocityCount));
    const float w = std::clamp(sc.velocityFactor, 0.0f, 1.0f);
    bool any = false;
    eachGathered([&](int64_t i) {
      float* pv = liquid.getVelocity(i);
      pv[0] += (mean.x - pv[0]) * w;
      pv[1] += (mean.y - pv[1]) * w;
      pv[2] += (mean.z - pv[2]) * w;
      any = true;
    });
    if (!any && params.simulateAir) {
      BaseVoxel& voxel = flipGrid.voxels.data[v];
      voxel.vx += (mean.x - voxel.vx) * w;
      voxel.vy += (mean.y - voxel.vy) * w;
      voxel.vz += (mean.z - voxel.vz) * w;
    }
  }
  if (sc.viscosityCount > 0) {
    const float mean = sc.viscositySum / float(sc.viscosityCount);
    const float w = std::clamp(sc.viscosityFactor, 0.0f, 1.0f);
    float* values = liquid.slots[Ch::ChViscosity].data;
    eachGathered([&](int64_t i) { values[i] += (mean - values[i]) * w; });
  }
  if (sc.colourCount > 0) {
    const Vector mean = V::scale(sc.colourSum, 1.0f / float(sc.colourCount));
    const float w = std::clamp(sc.colourFactor, 0.0f, 1.0f);
    float* values = liquid.slots[Ch::ChColor].data;
    eachGathered([&](int64_t i) {
      float* c = values + 3 * i;
      c[0] += (mean.x - c[0]) * w;
      c[1] += (mean.y - c[1]) * w;
      c[2] += (mean.z - c[2]) * w;
    });
  }
}
