// Stage 5 of the grid step: the new-step hand-over that brings bodies, sources and operators up to the step,
// the marking of the cells sources and clearing bodies touch, and the walk over the marked cells in which
// every thread, over its own z slices, gathers what the covering bodies ask of each cell and applies it.
// Particles go to per-thread buffers, merged in slice order, so that their order depends neither on timing
// nor on the thread count.
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "kyxutils/KyxParallel.h"
#include "kyxutils/Log.h"
#include "kyxutils/RandomSeed.h"
#include "lmutils/base/HashMap.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/bodies/SceneRigidBodyJammedWalls.h"
#include "sim/grid/CoreRigidBodyGrid.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/ParticleSystemMTBuffer.h"
#include "sim/grid/SourceAccumulator.h"

using KYXUtils::logMessage;
using LmUtils::Vector;
using Body = FluidCoreGrid::CoreRigidBodyGrid;

namespace {

// Channel i owns bit i of every channel mask and entry i of the value and weight arrays. The code
// below uses 1 for temperature, 4 to 6 for velocity, 11 for the particle rate and 12 for
// discharge.
constexpr int kChannelCount = 26;
constexpr uint32_t kParticleChannel = 0x800;
// Bits 2 and 10, the channels the walk reads as smoke and fuel.
constexpr uint32_t kSmokeAndFuel = 0x404;
// Bits 7 to 9 and 23 to 25. The walk blends these by how much smoke or fuel the cell holds, not by
// the source weight alone.
constexpr uint32_t kColourAndTexture = 0x3800380;
// Scene-body flag: the walls ask for a refresh of their voxels.
constexpr uint32_t kWallsRefresh = 0x10000;
// Preallocated particles of a buffer.
constexpr int kBufferCapacity = 10000;
// This is 1 / 4294967295, so the largest seed maps to exactly 1.0 and the range is closed at both
// ends.
constexpr double kUnit = 2.3283064370807974e-10;

float clamp01(float v) {
  return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

// The next uniform number of the ANSI C generator, rounded to float.
float nextUniform(uint32_t& seed) {
  // The multiplication wraps modulo 2^32, which is the generator's own modulus. Every call
  // advances the seed, so the number and order of draws is part of the result: an extra draw
  // changes every later particle of the cell.
  seed = seed * 1103515245u + 12345u;
  return float(double(seed) * kUnit);
}

// x runs fastest, then y, then z, and the maxima are exclusive. With x from 10 to 14, y from 5 to
// 8 and z from 2, voxel (11, 6, 3) gives (1 * 3 + 1) * 4 + 1 = 17. The voxel must lie in the box,
// since x = 14 would alias the first voxel of the next row.
uint64_t boxIndex(const CoreRigidBody::VoxelBox& b, int x, int y, int z) {
  return (uint64_t(z - b.minZ) * uint64_t(b.maxY - b.minY) + uint64_t(y - b.minY)) *
             uint64_t(b.maxX - b.minX) +
         uint64_t(x - b.minX);
}

// The byte mask with which thread 0 marks a body's voxels for the walk.
uint8_t markMask(uint32_t sf, const HitPoint& params) {
  // Clearing is tested first, so a body that both clears and emits gets the full mask and not one
  // of the narrower source masks.
  if (sf & Body::kClearingBody) return 0xff;
  // A body that neither clears nor emits gets 0, on which sceneInteraction leaves it unmarked.
  if (!(sf & Body::kSourceBody)) return 0;
  if (sf & Body::kSolidBody) {
    // A solid source emits from its channel-emitting surface voxels at every step, not only in the steps
    // that rebuild its voxels: an unchanged source keeps its voxels, and without the mark the walk would
    // never visit them again.
    uint8_t mask = CoreRigidBody::kEmitting;
    if (uint32_t(params.channelMask) & kParticleChannel) mask |= CoreRigidBody::kMarked;
    return mask;
  }
  return (sf & Body::kLayerEmitter) ? 0x40 : 0xff;
}

}  // namespace

// The per-thread buffers of one walk.
struct FluidCoreGrid::SceneThreadBuffers {
  using DragBuffer = ParticleSystemMTBuffer<DragParticles>;
  SceneThreadBuffers() : drag(10, 0.8f, 0.0f) {}
  // The table holds plain pointers to the drag buffers that dragBuffer allocates, so they are
  // freed here, whereas the other two buffers free themselves.
  ~SceneThreadBuffers() {
    for (uint32_t slot = 0; slot < drag.getBucketCount(); ++slot) {
      if (!drag.isEmptySlot(slot)) delete drag.getValue(slot);
    }
  }
  std::unique_ptr<ParticleSystemMTBuffer<Splashes>> splashes;
  std::unique_ptr<ParticleSystemMTBuffer<Foam>> foam;
  LmUtils::HashMap<uint64_t, DragBuffer*> drag;
  // The walk's current slice, recorded by the buffers.
  int slice = -1;
};

namespace {

using ThreadBuffers = FluidCoreGrid::SceneThreadBuffers;

// The buffer of a drag-particle system, made on first use; null without memory.
FluidCoreGrid::GridSolverParticleSysBase* dragBuffer(ThreadBuffers& buffers, SimParticleSystemBase* system) {
  auto* target = dynamic_cast<FluidCoreGrid::DragParticles*>(system);
  // The cast also gives null for a null system, so a body without a particle system ends here and
  // its particles are skipped.
  if (target == nullptr) return nullptr;
  const uint64_t key = uint64_t(reinterpret_cast<uintptr_t>(target));
  const uint32_t slot = buffers.drag.findSlot(key);
  // findSlot reports a missing key as the bucket count, one past the last slot.
  if (slot != buffers.drag.getBucketCount()) return buffers.drag.getValue(slot);
  auto* made = new (std::nothrow) ThreadBuffers::DragBuffer(target, kBufferCapacity);
  if (made == nullptr) return nullptr;
  made->walkSlice = &buffers.slice;
  if (buffers.drag.insert(key, made).slot == buffers.drag.getBucketCount()) {
    // A buffer that is not in the table would never be reached by the destructor, so it is freed
    // at once.
    delete made;
    return nullptr;
  }
  return made;
}

// Appends record i of a buffer (and its colour, for drag particles) to another buffer; false without memory.
template <class T>
bool appendRecord(FluidCoreGrid::ParticleSystemMTBuffer<T>& to,
                  const FluidCoreGrid::ParticleSystemMTBuffer<T>& from, int64_t i) {
  if (!to.particles.append(from.particles[i])) return false;
  if constexpr (std::is_same_v<T, FluidCoreGrid::DragParticles>) {
    if (to.exportMask & FluidCoreGrid::DragParticles::kColourExport) {
      // The merged export mask is the union over all buffers, so a buffer that recorded no colours
      // can be merged into one that needs them. Black fills the gap and keeps colour i beside
      // particle i.
      const LmUtils::Vector zero = {0.0f, 0.0f, 0.0f};
      if (!to.colors.append(i < from.colors.count ? from.colors[int(i)] : zero)) return false;
    }
  }
  return true;
}

// Merges the buffers of all threads (index t, null where a thread has none) into their system in slice order:
// the particles of slice z, whichever thread walked it, come before those of slice z + 1, so that the merged
// order, and the ids given in that order, are the same for any thread count. The ids are those the buffers
// took from the system, handed out again in the merged order. The system's life fields take those of the
// last buffer in thread order that added particles.
template <class T>
void mergeSliceOrdered(FluidCoreGrid& core,
                       const std::vector<FluidCoreGrid::ParticleSystemMTBuffer<T>*>& buffers) {
  struct Segment {
    int slice;
    int buffer;
    int64_t begin, end;
  };
  std::vector<Segment> segments;
  T* owner = nullptr;
  const FluidCoreGrid::ParticleSystemMTBuffer<T>* lifeSource = nullptr;
  uint32_t exportMask = 0;
  int64_t total = 0;
  for (size_t b = 0; b < buffers.size(); ++b) {
    const auto* buffer = buffers[b];
    // Buffers that added nothing are left out, so they supply neither the owner nor the life
    // fields.
    if (buffer == nullptr || buffer->addedCount <= 0) continue;
    owner = buffer->owner;
    lifeSource = buffer;
    exportMask |= buffer->exportMask;
    const int64_t count = buffer->particles.count;
    total += count;
    const KYXUtils::KyxArray<int>& marks = buffer->sliceMarks;
    // The marks come in pairs of slice and first particle index, and a segment ends where the next
    // pair begins or at the particle count. Marks 2, 0, 6, 5 with 9 particles give slice 2 the
    // range 0 to 5 and slice 6 the range 5 to 9, ends exclusive.
    for (int m = 0; m + 1 < marks.count; m += 2) {
      const int64_t end = m + 3 < marks.count ? marks[m + 3] : count;
      segments.push_back({marks[m], int(b), marks[m + 1], end});
    }
  }
  if (owner == nullptr) return;
  // The walk gives each slice to a single thread, so no two buffers hold the same slice and the
  // unstable sort has no ties between buffers to settle.
  std::sort(segments.begin(), segments.end(),
            [](const Segment& a, const Segment& b) { return a.slice < b.slice; });
  FluidCoreGrid::ParticleSystemMTBuffer<T> merged(owner, 0);
  merged.exportMask = exportMask;
  std::vector<uint64_t> ids;
  bool complete = merged.particles.reserve(total, true);
  if (complete) ids.reserve(size_t(total));
  for (const Segment& segment : segments) {
    const auto& from = *buffers[size_t(segment.buffer)];
    for (int64_t i = segment.begin; i < segment.end && complete; ++i) {
      complete = appendRecord(merged, from, i);
      ids.push_back(from.particles[i].id);
    }
  }
  // The merge is all or nothing: if memory runs out at any record, the failure is reported and the
  // system is left without any of these particles, not with a part that depends on where memory
  // ended.
  if (!complete) {
    core.reportParticleAllocationFailure();
    return;
  }
  // The ids are sorted and dealt out by position. If the merged order carries 9, 7, 8, the
  // particles get 7, 8, 9, so which thread asked for an id first no longer shows.
  std::sort(ids.begin(), ids.end());
  for (int64_t i = 0; i < merged.particles.count; ++i) merged.particles[i].id = ids[size_t(i)];
  owner->mergeBuffer(&merged);
  owner->lifeLimited = lifeSource->lifeLimited;
  owner->life = lifeSource->life;
  owner->lifeSpread = lifeSource->lifeSpread;
}

// The three life fields of a buffer from the emitting body.
void setLife(FluidCoreGrid::GridSolverParticleSysBase* target, const HitPoint& params,
             SceneRigidBody* scene) {
  float life = 0.0f;
  int variation = 0;
  scene->getParticleLife(life, variation);
  target->lifeLimited = (params.flags & 0x4) ? 1 : 0;
  target->life = life;
  // The variation is a percentage of the life: a life of 2 with a variation of 25 gives a spread
  // of 0.5.
  target->lifeSpread = life * float(variation) * 0.01f;
}

}  // namespace

// Adds what one sample of a solid or layer body asks of a cell to the accumulator, and puts
// particles into the free cells around it. Nothing is written to the grid here: sceneInteraction
// applies the sums once all covering bodies have had their turn, so bodies sharing a cell are
// averaged or added and do not overwrite each other.
void Body::emitAtSurfaceVoxel(int64_t cell, const Vec3i& coords, uint64_t voxel, const HitPoint& params,
                              int state, SourceAccumulator& acc, GridSolverParticleSysBase* target) {
  FluidCoreGrid& core = *static_cast<FluidCoreGrid*>(solver);
  SceneRigidBody* scene = sceneBody;
  const uint32_t sf = scene->flags;
  const uint8_t byte = voxel < voxelFlags.count ? voxelFlags[voxel] : 0;
  const bool source = (sf & kSourceBody) != 0 && state < 2;
  const bool emitting = source && (byte & kEmitting);
  const bool particleVoxel = source && (byte & kMarked);
  // An emitting voxel sends no clear request, because the walk drops the emitted value of any
  // channel that is in the clear mask.
  if ((sf & kClearingBody) && !emitting) acc.addClearRequest(scene);
  const uint32_t f = core.loadFlags();
  const uint32_t mask = uint32_t(params.channelMask);
  const Vector direction = {params.normal[0], params.normal[1], params.normal[2]};
  const float strength = params.scalar;

  if (!(f & kGridResimulation)) {
    Vector vel = {0.0f, 0.0f, 0.0f};
    // 0xf7ff is the low sixteen bits without bit 11, the particle channel. A source that emits
    // only particles therefore does not push the cell along its normal, unless the particles are
    // drag particles.
    if (emitting && ((mask & 0xf7ff) || params.sourceId == SimParticleSystemBase::kDragParticles)) {
      const float k = strength * core.cellsPerUnit();
      vel = {direction.x * k, direction.y * k, direction.z * k};
    }
    // A solid body gives its own velocity to the cell even where it emits nothing, whereas a layer
    // body does so only from emitting voxels and only if its flag asks for it.
    if ((emitting && (sf & kAddsBodyVelocity)) || (sf & kSolidBody)) {
      const float m = scene->getScale();
      vel.x += params.values[4] * m;
      vel.y += params.values[5] * m;
      vel.z += params.values[6] * m;
    }
    if (emitting) core.randomizeDirection(params.noise, cell, &vel);
    acc.flags |= SourceAccumulator::kVelocity;
    // A sample with zero velocity is counted too, because the walk divides the sum by this count
    // and a resting solid has to pull the mean towards zero.
    acc.count += 1;
    acc.values[4] += vel.x;
    acc.values[5] += vel.y;
    acc.values[6] += vel.z;
  }
  if (emitting && !(f & kResimTimeBend)) {
    for (int i = 0; i < kChannelCount; ++i) {
      if (i >= 4 && i <= 6) continue;
      if (!((mask >> i) & 1)) continue;
      // Outside liquid mode the temperature is scaled and the hottest sample wins. Other channels
      // add up, so samples of 0.4 and 0.5 give 0.9, but two sources at the same temperature must
      // not double it.
      if (i == 1 && !core.liquidMode()) {
        acc.weights[1] = 1.0f;
        acc.values[1] = std::max(acc.values[1], params.values[1] / kTemperatureScale);
      } else {
        acc.values[i] += params.values[i];
      }
      acc.flags |= 1u << i;
    }
  }

  if (!particleVoxel || target == nullptr) return;
  setLife(target, params, scene);
  const int64_t n = markedVoxels.load(std::memory_order_relaxed);
  // The rate below divides by this count.
  if (n <= 0) return;
  if ((f & kGridResimulation) && (f & (kResimTimeBend | kResimGridOnly))) return;
  Grid3D& g = core.voxelGrid;
  int64_t neighbours[6];
  int free = 0;
  for (int d = 0; d < 6; ++d) {
    const int64_t m = neighbourOf(g, cell, d);
    // Particles start in the neighbours that are not solid, since the voxel itself belongs to the
    // body's surface.
    if (!isSolid(FluidCoreGrid::voxelFlags(g.voxels.data[m]))) neighbours[free++] = m;
  }
  // Without a free neighbour there is nowhere to emit, and the rate would be divided by zero.
  if (free == 0) return;
  // The total is shared among the marked voxels and then among the free neighbours, so it does not
  // grow with the voxel resolution. With a value of 6, 100 marked voxels and 3 free neighbours,
  // each neighbour gets 6000 / 300 = 20; times 3 and 100 that is 6000 again.
  const float rate = params.values[11] * 1000.0f / (float(free) * float(n));
  const float k = core.cellsPerUnit() * strength;
  const Vector S = {direction.x * k, direction.y * k, direction.z * k};
  // The random part of the velocity is a tenth of the emission speed, so a source without strength
  // emits particles at rest.
  const float spread = std::sqrt(S.x * S.x + S.y * S.y + S.z * S.z) * 0.1f;
  uint32_t seed = 0;
  // The seed depends on the cell and the step, not on the thread, so a cell emits the same
  // particles however the slices are shared out.
  core.voxelHash(&seed, coords, 0, uint32_t(core.stats.stepCount));
  if (params.sourceId == SimParticleSystemBase::kDragParticles)
    target->exportMask = uint32_t(params.secondId);
  const float dt = core.dt;
  for (int k2 = 0; k2 < free; ++k2) {
    const Vec3i c = core.getVoxelCoords(neighbours[k2]);
    const int m = KYXUtils::poissonRandom(&seed, rate, dt);
    for (int p = 0; p < m; ++p) {
      float a, b, cc;
      // Points are drawn in a cube and rejected outside the unit ball, so the scatter has no bias
      // towards the cube's corners. About 52 percent of the tries pass, so the number of draws
      // varies from particle to particle.
      do {
        a = 2.0f * nextUniform(seed) - 1.0f;
        b = 2.0f * nextUniform(seed) - 1.0f;
        cc = 2.0f * nextUniform(seed) - 1.0f;
      } while (a * a + b * b + cc * cc > 1.0f);
      const Vector vel = {a * spread + S.x, b * spread + S.y, cc * spread + S.z};
      // A random part of the step's motion is added to a random point in the cell, as if the
      // particles had left throughout the step and not in one burst. At 10 cells per time unit, a
      // step of 0.04 and r = 0.5, the shift is 0.2 cells.
      const float r = nextUniform(seed);
      const float fz = nextUniform(seed);
      const float fy = nextUniform(seed);
      const float fx = nextUniform(seed);
      const float position[3] = {float(c.x) + fx + vel.x * dt * r, float(c.y) + fy + vel.y * dt * r,
                                 float(c.z) + fz + vel.z * dt * r};
      const uint32_t index = target->addParticle(position, &seed, &params);
      // addParticle receives only position, seed and parameters, so the computed velocity has to
      // be stored afterwards.
      target->setChannelValue(index, SimParticleSystemBase::ChVelocity, &vel, true);
    }
  }
}

// Adds what one sample of a body that fills its volume asks of a cell. Unlike the surface version
// it also gathers blend weights, with which the walk moves the cell's old values part of the way
// towards the source.
void Body::emitAtVolumeVoxel(int64_t, const Vec3i& coords, const HitPoint& params, SourceAccumulator& acc,
                             GridSolverParticleSysBase* target) {
  FluidCoreGrid& core = *static_cast<FluidCoreGrid*>(solver);
  SceneRigidBody* scene = sceneBody;
  const uint32_t sf = scene->flags;
  const uint32_t mask = uint32_t(params.channelMask);
  const bool particles = (sf & kSourceBody) && (mask & kParticleChannel);
  // The request comes before the test for a source, so a body that only clears still reaches the
  // accumulator.
  if (sf & kClearingBody) acc.addClearRequest(scene);
  float s = params.scalar;
  core.randomizePerVoxel(params.noise * 100.0f, coords, &s);
  if (!(sf & kSourceBody)) return;
  const float dt = core.dt;
  float b;
  if (sf & kBrushMode) {
    b = percentToStepFactor(s, dt);
  } else {
    acc.values[12] += s;
    acc.flags |= SourceAccumulator::kDischarge;
    b = s * dt;
    // Squeezes the amount into the range below 1, so a strong source comes close to replacing the
    // cell but never overshoots. A strength of 25 with a step of 0.04 gives 1 and then 0.5; a
    // strength of 75 gives 3 and then 0.75.
    b = b / (std::fabs(b) + 1.0f);
  }
  // A negative strength stops here, but its discharge has already been added above, so a sink
  // still acts on the cell.
  if (!(b > 0.0f)) return;
  const uint32_t f = core.loadFlags();
  if (!(f & kGridResimulation) && (sf & kAddsBodyVelocity)) {
    const float m = scene->getScale();
    for (int a = 4; a <= 6; ++a) acc.values[a] += params.values[a] * m;
    // Weights combine as 1 - (1 - w)(1 - b), so they stay below 1 and do not depend on the order
    // of the bodies: 0.5 and 0.5 give 0.75. Entry 4 serves all three velocity components.
    acc.weights[4] = acc.weights[4] + b * (1.0f - acc.weights[4]);
    acc.flags |= SourceAccumulator::kVelocity;
    acc.count += 1;
  }
  for (int i = 0; i < kChannelCount; ++i) {
    if (i >= 4 && i <= 6) continue;
    if (!((mask >> i) & 1)) continue;
    float v = params.values[i];
    if (i == 1 && !core.liquidMode()) v /= kTemperatureScale;
    // Overlapping volume sources take the largest value and do not add up; the overlap shows only
    // in the growing weight.
    acc.values[i] = std::max(acc.values[i], v);
    acc.weights[i] = acc.weights[i] + b * (1.0f - acc.weights[i]);
    acc.flags |= 1u << i;
  }

  if (!particles || target == nullptr) return;
  setLife(target, params, scene);
  lock.enter();
  const int64_t volume = volumeScore;
  lock.leave();
  // The score acts as hundredths of a cell, so the rate below follows the same rule as for
  // surfaces. A score of 5000 stands for 50 cells; with a value of 2 each gets 100000 / 5000 * 2 =
  // 40, or 2000 in all.
  if (!(double(volume) * 0.01 > 0.0)) return;
  uint32_t seed = 0;
  core.voxelHash(&seed, coords, 0, uint32_t(core.stats.stepCount));
  if (params.sourceId == SimParticleSystemBase::kDragParticles)
    target->exportMask = uint32_t(params.secondId);
  const int m = KYXUtils::poissonRandom(&seed, float(100000.0 / double(volume)) * params.values[11], dt);
  for (int p = 0; p < m; ++p) {
    const float u1 = nextUniform(seed);
    const float u2 = nextUniform(seed);
    const float u3 = nextUniform(seed);
    const float position[3] = {float(coords.x) + u3, float(coords.y) + u2, float(coords.z) + u1};
    target->addParticle(position, &seed, &params);
  }
}

// Runs on thread 0 while the other threads wait, because the entries point to buffers on their
// stacks. Drag buffers are regrouped from one table per thread to one list per system, as
// mergeSliceOrdered handles a single system at a time.
void FluidCoreGrid::mergeSceneBuffers() {
  std::vector<ParticleSystemMTBuffer<Splashes>*> splashes;
  std::vector<ParticleSystemMTBuffer<Foam>*> foam;
  // The drag buffers per system, in the order the systems were met.
  std::vector<std::vector<SceneThreadBuffers::DragBuffer*>> drag;
  std::vector<DragParticles*> dragSystems;
  const int threads = sceneThreadBuffers.count;
  for (int t = 0; t < threads; ++t) {
    SceneThreadBuffers* b = sceneThreadBuffers[t];
    splashes.push_back(b != nullptr ? b->splashes.get() : nullptr);
    foam.push_back(b != nullptr ? b->foam.get() : nullptr);
    if (b == nullptr) continue;
    for (uint32_t slot = 0; slot < b->drag.getBucketCount(); ++slot) {
      if (b->drag.isEmptySlot(slot)) continue;
      SceneThreadBuffers::DragBuffer* buffer = b->drag.getValue(slot);
      size_t k = 0;
      while (k < dragSystems.size() && dragSystems[k] != buffer->owner) ++k;
      if (k == dragSystems.size()) {
        dragSystems.push_back(buffer->owner);
        // The list has a null entry for each thread, so index t keeps meaning thread t even where
        // a thread never emitted into this system.
        drag.emplace_back(size_t(threads), nullptr);
      }
      drag[k][size_t(t)] = buffer;
    }
  }
  mergeSliceOrdered(*this, splashes);
  mergeSliceOrdered(*this, foam);
  for (const auto& buffers : drag) mergeSliceOrdered(*this, buffers);
}

// Every thread runs this with its own t. Thread 0 does the serial parts, and each syncPhase holds
// the others back until that work is complete; a nonzero result ends the stage. All threads must
// pass the same barriers, so the branches around a barrier may only test shared state.
void FluidCoreGrid::sceneInteraction(int t) {
  const int T = threadCount > 0 ? threadCount : 1;
  if (t == 0) {
    logMessage(0, "sceneInteraction Begin\n");
    // Cleared before the hand-over, so that the test after it sees only changes made since this
    // point.
    clearFlags(kBodiesChanged);
    CoreRigidBody* walls = containerWalls != nullptr ? containerWalls->coreBody : nullptr;
    if (walls != nullptr) {
      containerWalls->flags |= SceneRigidBody::kRefreshed;
      if ((containerWalls->flags & kWallsRefresh) && walls->attachState == 0) walls->attachState = 1;
    }
    removeDeletedBodies();
    operators.freeMem();
    if (synchronizer != nullptr) synchronizer->transferCtrlToMainThread(SimThreadSynchronizer::etNewStep);
    allocateChannelBuffers();
    if ((loadFlags() & kBodiesChanged) && voxelGrid.isAllocated()) {
      if (jobSet == nullptr) jobSet = new (std::nothrow) KYXUtils::JobSet("GridCoreJob");
      // Without memory for the job set the lists are not rebuilt and the step goes on.
      if (jobSet != nullptr) {
        sceneInteractionJobs.createJobs(jobSet, T,
                                        synchronizer != nullptr ? synchronizer->nodeTable : nullptr,
                                        synchronizer != nullptr ? synchronizer->usableNodes : nullptr);
        sceneInteractionJobs.runMTJobProc<FluidCoreBase>(this, &FluidCoreBase::buildVoxelGeomLists, nullptr);
      }
    }
  }
  if (syncPhase() != 0) return;

  if (t == 0) {
    logMessage(0, "sceneInteraction Update Voxels\n");
    sceneThreadBuffers.setSize(T, nullptr, true);
    // Entries are null until a thread has finished its walk, and mergeSceneBuffers skips null
    // entries.
    for (int k = 0; k < sceneThreadBuffers.count; ++k) sceneThreadBuffers[k] = nullptr;
    // This array runs parallel to the rigid bodies; inactive bodies keep a null entry. It is
    // filled here so that the walk only has to read it.
    bodyParticleSystems.setSize(rigidBodies.count, nullptr, true);
    for (int i = 0; i < rigidBodies.count; ++i) {
      CoreRigidBody* body = rigidBodies[i];
      bodyParticleSystems[i] = nullptr;
      SceneRigidBody* scene = body->sceneBody;
      if (scene == nullptr || (scene->flags & Body::kInactive)) continue;
      const int zero = 0;
      body->sliceCursor.setSize(T, &zero, true);
      body->sliceTotal.setSize(T, &zero, true);
      for (int k = 0; k < body->sliceCursor.count; ++k) body->sliceCursor[k] = 0;
      for (int k = 0; k < body->sliceTotal.count; ++k) body->sliceTotal[k] = 0;
      bodyParticleSystems[i] = getParticleSystemForKind(body->defaultSource.sourceId, scene->getName());
      const uint8_t mask = markMask(scene->flags, body->defaultSource);
      if (mask == 0 || body->voxelFlags.count == 0) continue;
      RigidBodyVoxelizator& vz = voxelizator;
      vz.body = body;
      vz.flagArray = &body->voxelFlags;
      const CoreRigidBody::VoxelBox& b = body->voxelBox;
      const int32_t box[6] = {b.minX, b.minY, b.minZ, b.maxX, b.maxY, b.maxZ};
      for (int a = 0; a < 6; ++a) vz.passBox[a] = box[a];
      vz.markBodyVoxels(mask);
    }
    const int64_t rows = int64_t(voxelGrid.ny) * voxelGrid.nz;
    // If the marks cannot be allocated the array is emptied, and the walk below takes that as a
    // sign to read every row.
    if (!sceneRowMarks.setSize(voxelGrid.voxels.count > 0 ? rows : 0)) sceneRowMarks.setSize(0);
    sceneRowShares.clear();
  }
  if (syncPhase() != 0) return;

  // Which rows hold marked cells, each thread over its own share of the rows first. Without the marks (no
  // memory for them) the walk reads every row.
  Grid3D& g = voxelGrid;
  const int nx = g.nx, ny = g.ny, nz = g.nz;
  uint8_t* const rowMarks = sceneRowMarks.count > 0 ? sceneRowMarks.data : nullptr;
  if (rowMarks != nullptr) {
    constexpr int64_t kRowBlock = 64;
    const BaseVoxel* voxels = g.voxels.data;
    claimSharesFirst(sceneRowShares, t, T, sceneRowMarks.count, kRowBlock, [&](int64_t first, int64_t last) {
      for (int64_t row = first; row < last; ++row) {
        const BaseVoxel* v = voxels + row * nx;
        uint32_t any = 0;
        for (int x = 0; x < nx; ++x) any |= v[x].flags;
        rowMarks[row] = (any & kCoveredByBody) != 0;
      }
    });
    // This barrier is passed only when marks exist. The size was fixed before the previous
    // barrier, so all threads take the same branch. Without it a thread could read a row's mark
    // before another has written it.
    if (syncPhase() != 0) return;
  }

  // The walk over the thread's slices.
  SceneThreadBuffers buffers;
  const uint32_t stageFlags = loadFlags();
  if ((stageFlags & kSplashes)) {
    auto* system = dynamic_cast<Splashes*>(getParticleSystem("Splashes", true));
    if (system != nullptr) {
      buffers.splashes.reset(new (std::nothrow) ParticleSystemMTBuffer<Splashes>(system, kBufferCapacity));
      if (buffers.splashes) buffers.splashes->walkSlice = &buffers.slice;
    }
  }
  if ((stageFlags & kFoam)) {
    auto* system = dynamic_cast<Foam*>(getParticleSystem("Foam", true));
    if (system != nullptr) {
      buffers.foam.reset(new (std::nothrow) ParticleSystemMTBuffer<Foam>(system, kBufferCapacity));
      if (buffers.foam) buffers.foam->walkSlice = &buffers.slice;
    }
  }
  const bool liquid = liquidMode();
  // Temperature, discharge and velocity are written straight to the grid's own fields below, so
  // the channel loops cover only what has storage in the channel array.
  const uint32_t held = channelMask & ~kOwnStorageChannels;
  KYXUtils::KyxArray<CoreRigidBody*> covering;
  // Slices are dealt out in turn: with 4 threads, thread 1 walks 1, 5, 9 and so on. A cell is thus
  // written by one thread only and needs no lock.
  for (int z = t; z < nz && g.voxels.count > 0; z += T) {
    // Leaves the loop and not the function, because the other threads still expect this one at the
    // barriers below.
    if (stopFlag.load(std::memory_order_relaxed) != 0) break;
    buffers.slice = z;
    for (int y = 0; y < ny; ++y) {
      if (rowMarks != nullptr && rowMarks[int64_t(z) * ny + y] == 0) continue;
      const int64_t row = (int64_t(z) * ny + y) * nx;
      for (int x = 0; x < nx; ++x) {
        const int64_t i = row + x;
        BaseVoxel& voxel = g.voxels.data[i];
        if (!(voxelFlags(voxel) & kCoveredByBody)) continue;
        // The mark is used up by the visit, so the next step starts without it unless a body marks
        // the cell again.
        clearVoxelFlags(voxel, kCoveredByBody);
        const Vec3i coords = {x, y, z};
        covering.setSize(0);
        const int state = bodyStateAtVoxel(coords, &covering, true);
        if (state == 2) clearVoxelFlags(voxel, kExtraSolidMark);
        // In a restored step the marks are still used up, but no source or clearing changes the
        // cell.
        if (stageFlags & kRestored) continue;

        SourceAccumulator acc = {};
        for (CoreRigidBody* base : covering) {
          auto* body = static_cast<Body*>(base);
          SceneRigidBody* scene = body->sceneBody;
          const uint32_t sf = scene->flags;
          const CoreRigidBody::VoxelBox& b = body->voxelBox;
          const uint64_t voxelIndex = boxIndex(b, x, y, z);
          const uint8_t byte = voxelIndex < body->voxelFlags.count ? body->voxelFlags[voxelIndex] : 0;
          const bool solid = (sf & Body::kSolidBody) != 0;
          const bool surfaceEmitter = (sf & Body::kLayerEmitter) && !solid;
          const bool clearing = (sf & Body::kClearingBody) != 0;
          if (surfaceEmitter && !(byte & CoreRigidBody::kEmitting) && !clearing) continue;
          // In a cell with a state above 0, bodies that fill their volume have no say; only solid,
          // layer and clearing bodies go on.
          if (state > 0 && !solid && !surfaceEmitter && !clearing) continue;
          // Slices of the body's box are dealt to slots as the grid's are to threads, but counted
          // from the box. With 4 threads and minZ 3, slice 12 is the ninth above it: slot 1, slice
          // 2 within the slot. All slices of one thread fall into the same slot, so the slot's
          // counters are never shared.
          const int slot = (z - b.minZ) % T;
          const int64_t perSlot =
              ((int64_t((z - b.minZ) / T) * (b.maxY - b.minY) + (y - b.minY)) * (b.maxX - b.minX) +
               (x - b.minX));
          const int samples = body->countSourceVoxels(slot, perSlot, true);
          const int pointBase = slot < body->sliceTotal.count ? body->sliceTotal[slot] : 0;
          for (int k = 0; k < samples; ++k) {
            // A fresh copy for each sample, so that the parameters of one point do not carry over
            // to the next or into the body's default.
            HitPoint params = body->defaultSource;
            if (sf & Body::kPerPointParams) body->getVariableSourceParams(false, slot, params, pointBase + k);
            GridSolverParticleSysBase* target = nullptr;
            if ((sf & Body::kSourceBody) && (uint32_t(params.channelMask) & kParticleChannel)) {
              const int kind = body->defaultSource.sourceId;
              if (kind == SimParticleSystemBase::kFoam && (stageFlags & kFoam)) {
                target = buffers.foam.get();
              } else if (kind == SimParticleSystemBase::kSplashes && (stageFlags & kSplashes)) {
                target = buffers.splashes.get();
              } else if (kind == SimParticleSystemBase::kDragParticles) {
                // The body is looked up by its place in the list, as that index leads to the
                // particle system resolved by thread 0.
                for (int n = 0; n < rigidBodies.count && n < bodyParticleSystems.count; ++n) {
                  if (rigidBodies[n] == body) target = dragBuffer(buffers, bodyParticleSystems[n]);
                }
              }
            }
            if (solid || surfaceEmitter) {
              body->emitAtSurfaceVoxel(i, coords, voxelIndex, params, state, acc, target);
            } else {
              body->emitAtVolumeVoxel(i, coords, params, acc, target);
            }
          }
        }

        // Velocity.
        if (acc.flags & SourceAccumulator::kVelocity) {
          float G = 0.0f;
          if (state >= 1) {
            const float inv = acc.count > 0 ? 1.0f / float(acc.count) : 0.0f;
            // In a cell with a state of 1 or more the mean replaces the velocity. Elsewhere the
            // velocity moves towards the mean by the weight: from 2 towards 12 / 2 = 6 with a
            // weight of 0.75 gives 5.
            voxel.vx = acc.values[4] * inv;
            voxel.vy = acc.values[5] * inv;
            voxel.vz = acc.values[6] * inv;
          } else if (acc.count > 0) {
            G = clamp01(acc.weights[4]);
            const float inv = 1.0f / float(acc.count);
            voxel.vx += (acc.values[4] * inv - voxel.vx) * G;
            voxel.vy += (acc.values[5] * inv - voxel.vy) * G;
            voxel.vz += (acc.values[6] * inv - voxel.vz) * G;
          }
          if (!isSolid(voxelFlags(voxel)) && (stageFlags & kExternalWind)) {
            const float* m = gridMotion[0];
            const float fx = float(x), fy = float(y), fz = float(z);
            voxel.vx -= fx * m[0] + fy * m[3] + fz * m[6] + m[9];
            voxel.vy -= fx * m[1] + fy * m[4] + fz * m[7] + m[10];
            voxel.vz -= fx * m[2] + fy * m[5] + fz * m[8] + m[11];
          }
          const float speed2 = voxel.vx * voxel.vx + voxel.vy * voxel.vy + voxel.vz * voxel.vz;
          if ((state >= 1 && speed2 != 0.0f) || (state == 0 && G > 0.0f)) markMotionActive();
        }
        // Clearing.
        float& T0 = g.floatA.data[i];
        // Clearing comes before the sources are applied, and a channel in the clear mask is
        // skipped afterwards, so clearing wins over emission in the same cell.
        for (int k = 0; k < kChannelCount && acc.clearMask != 0; ++k) {
          if (!((acc.clearMask >> k) & 1)) continue;
          if (k == 1) {
            // The cleared temperature depends on the mode: 0 for liquids, 1 otherwise.
            T0 = liquid ? 0.0f : 1.0f;
          } else if (((held >> k) & 1) && channels[k].count > i) {
            channels[k].data[i] = 0.0f;
          }
        }
        if (acc.flags == 0) continue;
        const bool temperature = (acc.flags & 0x2) && !(acc.clearMask & 0x2);
        if (state == 0) {
          const uint32_t present = acc.flags & channelMask;
          const bool densityWeighting = !liquid && (present & kSmokeAndFuel) && (present & kColourAndTexture);
          float h = 0.0f;
          if (densityWeighting) {
            const float smoke = channels[2].count > i ? channels[2].data[i] : 0.0f;
            const float fuel = channels[10].count > i ? channels[10].data[i] : 0.0f;
            // Taken before the channel loop, which changes smoke and fuel before it gets to the
            // texture and colour channels that need the old density.
            h = std::max(std::max(smoke, fuel), 0.0f);
          }
          if (acc.flags & SourceAccumulator::kDischarge) {
            g.floatB.data[i] += acc.values[12];
            markMotionActive();
          }
          if (temperature) {
            const float K = clamp01(acc.weights[1]);
            T0 += (acc.values[1] - T0) * K;
            if (K > 0.0f) markMotionActive();
          }
          for (int k = 0; k < kChannelCount; ++k) {
            if (!((held >> k) & 1) || channels[k].count <= i) continue;
            if (!((acc.flags >> k) & 1) || ((acc.clearMask >> k) & 1)) continue;
            float N = clamp01(acc.weights[k]);
            if (N > 0.0f) markMotionActive();
            if (densityWeighting && ((kColourAndTexture >> k) & 1)) {
              const float s = std::max((acc.flags & 0x4) ? acc.values[2] : 0.0f,
                                       (acc.flags & 0x400) ? acc.values[10] : 0.0f);
              const float a = N * s;
              const float d = (1.0f - N) * h + a;
              // The share of the source is weighed by density, so a thin source hardly tints thick
              // smoke. With N = 0.5, a source density of 1 and h = 3, a is 0.5, d is 2 and N drops
              // to 0.25. Where both are almost empty the plain weight stays, which avoids dividing
              // by nearly zero.
              if (d > 1e-5f) N = a / d;
            }
            channels[k].data[i] += (acc.values[k] - channels[k].data[i]) * N;
          }
        } else {
          if (temperature) T0 = acc.values[1];
          for (int k = 0; k < kChannelCount; ++k) {
            if (!((held >> k) & 1) || channels[k].count <= i) continue;
            if (!((acc.flags >> k) & 1) || ((acc.clearMask >> k) & 1)) continue;
            // Cells with a state of 1 or more take the gathered value as it is, without weights.
            channels[k].data[i] = acc.values[k];
          }
        }
      }
    }
  }

  // Thread 0 merges the buffers of all threads once every walk is over.
  if (t < sceneThreadBuffers.count) sceneThreadBuffers[t] = &buffers;
  if (syncPhase() != 0) return;
  if (t == 0) mergeSceneBuffers();
  // Holds the other threads until the merge is done, since returning would destroy the buffers
  // thread 0 is still reading.
  if (syncPhase() != 0) return;
  if (t == 0) {
    logMessage(0, "sceneInteraction End\n");
    allocateChannelBuffers();
  }
}
