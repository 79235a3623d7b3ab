// Cascade input: a liquid simulation fed by another simulator's frames. At the end of every frame the run
// control hands the source's frame for the current time to loadCascadeInput, on the main thread while the
// simulation thread waits. Particles of the source's secondary systems that leave the source grid within a frame
// and land in this grid come into this solver's systems of the same name; the source's grid liquid seeds liquid
// particles in the overlap of the two grids (pass 0) and just upstream of it (pass 1).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "kyxutils/Log.h"
#include "kyxutils/VectorOps.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/flip/FluidCoreFLIP.h"

using KYXUtils::Job;
using KYXUtils::logMessage;
using LmUtils::Vector;
namespace V = KYXUtils::VectorOps;

namespace {

constexpr int kLiquidChannel = 1;
constexpr int kVelocityChannel = 4;
// Marks particles taken from the source's systems and the seeds of pass 1; pass 0 seeds go without
// it.
constexpr uint32_t kCascadeFlag = 0x4000;

// A box edge in cells as an int: held to +-2^29 cells first (far beyond any grid), where an empty box's 1e20
// markers and an edge that is not a number land.
constexpr float kFarCells = float(1 << 29);
int32_t edgeCell(float x) {
  // The negated tests send a value that is not a number to the low end; converting it to an int
  // would be undefined. Two held edges differ by at most 2^30, which still fits an int32_t.
  if (!(x > -kFarCells)) return -(1 << 29);
  if (!(x < kFarCells)) return 1 << 29;
  return int32_t(x);
}

uint32_t cascadeMix(uint32_t d) {
  return (((d >> 16) ^ d) >> 7) ^ (((d << 3) ^ d) << 10) ^ d;
}

LmUtils::Transform transformOf(const float* m) {
  LmUtils::Transform t;
  t.matrix.col[0] = {m[0], m[1], m[2]};
  t.matrix.col[1] = {m[3], m[4], m[5]};
  t.matrix.col[2] = {m[6], m[7], m[8]};
  t.offset = {m[9], m[10], m[11]};
  return t;
}

// The transform that applies f and then g, in the row-vector layout of VectorOps::transformPoint.
template <class F>
LmUtils::Transform composed(F map) {
  LmUtils::Transform t;
  // For an affine map the image of the origin is the offset, and the image of each unit vector
  // less that offset is the matching matrix entry.
  const Vector o = map(Vector{0.0f, 0.0f, 0.0f});
  t.offset = o;
  for (int r = 0; r < 3; ++r) {
    const Vector e = {r == 0 ? 1.0f : 0.0f, r == 1 ? 1.0f : 0.0f, r == 2 ? 1.0f : 0.0f};
    t.matrix.col[r] = V::sub(map(e), o);
  }
  return t;
}

// Both ends count as inside; a coordinate that is not a number is outside.
bool insideBox(const float* box, const Vector& p) {
  return p.x >= box[0] && p.y >= box[1] && p.z >= box[2] && p.x <= box[3] && p.y <= box[4] && p.z <= box[5];
}

}  // namespace

// Least sum of a cell's eight corner samples that seeds a particle: 4.5 at tension 0, 3.0 at 1,
// 3.75 at 0.5. With samples of 0 or 1 that is five wet corners or three at the two ends.
float FluidCoreFLIP::cascadeThreshold(float surfaceTension) {
  const float s = std::clamp(surfaceTension, 0.0f, 1.0f);
  return (1.0f - s) * 4.5f + s * 3.0f;
}

// Puts one CascadeContext on the stack and passes it to the jobs through currentArgument: one run
// per matching secondary system, then up to two passes for the grid liquid. No job may still use
// it when runMTJobProc comes back.
void FluidCoreFLIP::loadCascadeInput(KestrixFrameData* sourceFrame, const float* sourceTransform) {
  if (sourceFrame == nullptr || sourceTransform == nullptr || !flipGrid.isAllocated()) return;
  CascadeContext context;
  context.source = sourceFrame;
  LmUtils::Transform frameInverse = transformOf(sourceFrame->gridTransform);
  frameInverse.makeInverse();
  const LmUtils::Transform toWorld = transformOf(sourceTransform);
  const LmUtils::Transform worldToGrid = transforms[3];
  // The innermost step goes first: source grid cells back through the frame's grid transform, then
  // through sourceTransform, then into this grid's cells.
  context.toThisGrid = composed([&](const Vector& p) {
    return V::transformPoint(worldToGrid, V::transformPoint(toWorld, V::transformPoint(frameInverse, p)));
  });
  context.toSourceGrid = context.toThisGrid;
  context.toSourceGrid.makeInverse();
  for (int a = 0; a < 3; ++a) {
    // Both boxes start at 0, so a source gridBox from 10 to 50 becomes 0 to 40.
    context.sourceBox[a] = 0.0f;
    context.sourceBox[a + 3] = float(sourceFrame->gridBox[a + 3] - sourceFrame->gridBox[a]);
    context.thisBox[a] = 0.0f;
    context.thisBox[a + 3] = float(cellCounts[a]);
  }
  float lower[3] = {1e20f, 1e20f, 1e20f}, upper[3] = {-1e20f, -1e20f, -1e20f};
  // The transform may rotate, so the bounds need all eight corners. Each bit of i picks the high
  // end of an axis: i = 5 is high x, low y, high z.
  for (int i = 0; i < 8; ++i) {
    const Vector corner = {context.sourceBox[(i & 1) ? 3 : 0], context.sourceBox[(i & 2) ? 4 : 1],
                           context.sourceBox[(i & 4) ? 5 : 2]};
    const Vector q = V::transformPoint(context.toThisGrid, corner);
    for (int a = 0; a < 3; ++a) {
      lower[a] = std::min(lower[a], V::at(q, a));
      upper[a] = std::max(upper[a], V::at(q, a));
    }
  }
  int64_t w = 1;
  for (int a = 0; a < 3; ++a) {
    // Rounds outward to keep partly covered cells, then cuts to this grid: bounds 2.3 and 7.1 in 6
    // cells give 2 to 6.
    context.overlap[a] = std::clamp(edgeCell(std::floor(lower[a])), 0, cellCounts[a]);
    context.overlap[a + 3] = std::clamp(edgeCell(std::ceil(upper[a])), 0, cellCounts[a]);
    w *= std::max(context.overlap[a + 3] - context.overlap[a], 0);
  }
  currentArgument = &context;

  // Secondary systems: the particles that leave the source grid within a frame.
  for (int j = 0; j < sourceFrame->getParticleSystemCount() && !stopped(); ++j) {
    IKyxCacheParticleSystem* system = sourceFrame->getParticleSystem(j);
    if (system == nullptr || system->getCount() <= 0) continue;
    SimParticleSystemBase* found = getParticleSystem(system->getName(), false);
    if (found == nullptr || found == static_cast<SimParticleSystemBase*>(&liquid)) continue;
    context.sourceSystem = system;
    context.target = static_cast<SystemFLIPBase*>(found);
    distributeRange(system->getCount());
    runMTJobProc(this, &FluidCoreFLIP::cascadeImportParticlesJob, nullptr);
  }

  if (w > 0 && !stopped()) {
    std::string missing;
    if (!sourceFrame->hasChannel(kLiquidChannel)) missing = "Liquid";
    if (!sourceFrame->hasChannel(kVelocityChannel) || !sourceFrame->hasChannel(kVelocityChannel + 1) ||
        !sourceFrame->hasChannel(kVelocityChannel + 2)) {
      if (!missing.empty()) missing += " and ";
      missing += "Velocity";
    }
    if (!missing.empty()) {
      if (!(stepFlags & kMissingChannelShown)) {
        stepFlags |= kMissingChannelShown;
        const std::string text =
            "The cascade connection cannot work properly: channels are missing in the source simulator. Enable "
            "them in the source simulator's output settings and simulate it again before running this "
            "simulator. Missing channels: " +
            missing;
        logMessage(1, "%s\n", text.c_str());
        if (synchronizer != nullptr)
          synchronizer->reportMessage(text.c_str(), SimThreadSynchronizer::kMessageWarning, nullptr, nullptr,
                                      nullptr);
      }
    } else {
      bindCellTable(&liquid);
      for (int a = 0; a < 3; ++a) {
        // An inverted box: if pass 0 seeds nothing it stays inverted, w becomes 0 and pass 1 does
        // not run.
        context.seeded[a] = 1e20f;
        context.seeded[a + 3] = -1e20f;
      }
      for (context.pass = 0; context.pass < 2 && w > 0 && !stopped(); ++context.pass) {
        context.samples.setSize(0);
        if (!context.samples.setSize(w, nullptr, true)) {
          // The jobs would write samples that are not there: no grid liquid this frame.
          if (!(stepFlags & kCascadeSamplesShown)) {
            stepFlags |= kCascadeSamplesShown;
            logMessage(2, "Cascade input: no memory for %lld liquid samples; the source's grid liquid is skipped\n",
                       static_cast<long long>(w));
          }
          break;
        }
        distributeRange(w);
        runMTJobProc(this, &FluidCoreFLIP::cascadeGridLiquidJob, nullptr);
        if (context.pass == 0) {
          // Pass 1 covers the seeds of pass 0 and the points they came from, unclamped because the
          // cells it wants lie outside this grid. Without the max, two negative extents would
          // multiply to a positive w.
          w = 1;
          for (int a = 0; a < 3; ++a) {
            context.overlap[a] = edgeCell(std::floor(context.seeded[a]));
            context.overlap[a + 3] = edgeCell(std::ceil(context.seeded[a + 3]));
            w *= std::max(context.overlap[a + 3] - context.overlap[a], 0);
          }
        }
      }
    }
  }
  context.samples.freeMem();
  currentArgument = nullptr;
}

// A particle counts if it is in the source box now and outside it a frame later at its present
// velocity. With the box ending at 40, x = 39, velocity 60 and a frame of 0.04 lead to 41.4. On
// success position and velocity are rewritten for this grid; on failure they stay as they were.
bool FluidCoreFLIP::isCascadeOutflow(const CascadeContext& context, float* position, float* velocity) {
  const Vector p = {position[0], position[1], position[2]};
  if (!insideBox(context.sourceBox, p)) return false;
  const float t = params.frameDuration;
  const Vector ahead = {p.x + velocity[0] * t, p.y + velocity[1] * t, p.z + velocity[2] * t};
  if (insideBox(context.sourceBox, ahead)) return false;
  const Vector q = V::transformPoint(context.toThisGrid, p);
  if (!insideBox(context.thisBox, q)) return false;
  const Vector v = V::transformVector(context.toThisGrid, {velocity[0], velocity[1], velocity[2]});
  position[0] = q.x, position[1] = q.y, position[2] = q.z;
  velocity[0] = v.x, velocity[1] = v.y, velocity[2] = v.z;
  return true;
}

// Each job collects its particles in its own buffer and flushes it at the end, also after a failed
// createParticle.
void FluidCoreFLIP::cascadeImportParticlesJob(Job* job) {
  const CascadeContext& context = *static_cast<const CascadeContext*>(currentArgument);
  IKyxCacheParticleSystem* source = context.sourceSystem;
  SystemFLIPBase* target = context.target;
  MTParticleBuffer buffer(target, kBufferCapacity);
  if (source->hasChannel(SimParticleSystemBase::ChPosition) && source->hasChannel(SimParticleSystemBase::ChVelocity)) {
    const int64_t end = std::min<int64_t>(job->end, source->getCount());
    for (int64_t i = job->begin; i < end && !stopped(); ++i) {
      float p[3], v[3];
      if (!source->getParticleValue(int(i), SimParticleSystemBase::ChPosition, p) ||
          !source->getParticleValue(int(i), SimParticleSystemBase::ChVelocity, v)) {
        continue;
      }
      if (!isCascadeOutflow(context, p, v)) continue;
      uint32_t seed = cascadeMix(uint32_t(i) + uint32_t(stats.stepCount)) + 7u;
      if (target->createParticle(p, v, &seed, &buffer) < 0) break;
      for (int c = 2; c < SimParticleSystemBase::ChViscosity + 1; ++c) {
        if (c == SimParticleSystemBase::ChFlag || !source->hasChannel(c) || !(target->particleChannels & (1u << c)))
          continue;
        // The new particle is the buffer's last, so its values are the slot's last arity floats: 9
        // to 11 for a count of 12 and three floats. An arity above 4 would overrun values.
        KYXUtils::KyxArray<float, int64_t>& slot = buffer.slots[c];
        const int arity = source->getChannelElementSize(c) / 4;
        float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        if (arity <= 0 || arity > 4 || slot.count < arity || !source->getParticleValue(int(i), c, values)) continue;
        std::memcpy(slot.data + slot.count - arity, values, sizeof(float) * size_t(arity));
      }
      KYXUtils::KyxArray<float, int64_t>& flags = buffer.slots[SimParticleSystemBase::ChFlag];
      if (flags.count > 0) reinterpret_cast<uint32_t*>(flags.data)[flags.count - 1] |= kCascadeFlag;
    }
  }
  buffer.flush(job);
}

// Two stages: sample the source's liquid at the low corners of the overlap cells, then seed cells
// from the samples. Other jobs wait at the barriers, so the seeding loop leaves with break and not
// with return.
void FluidCoreFLIP::cascadeGridLiquidJob(Job* job) {
  CascadeContext& context = *static_cast<CascadeContext*>(currentArgument);
  KestrixFrameData* source = context.source;
  MTParticleBuffer buffer(&liquid, kBufferCapacity);
  const int32_t* o = context.overlap;
  const int64_t nx = o[3] - o[0], ny = o[4] - o[1];
  const int64_t w = context.samples.count;
  const int64_t end = std::min<int64_t>(job->end, w);
  float* samples = context.samples.data;
  for (int64_t i = job->begin; i < end; ++i) {
    // x runs fastest: with nx = 4 and ny = 3, i = 17 is x 1, y 1, z 1.
    const Vector c = {float(o[0] + i % nx), float(o[1] + (i / nx) % ny), float(o[2] + i / (nx * ny))};
    const Vector q = V::transformPoint(context.toSourceGrid, c);
    float value = 0.0f;
    if (insideBox(context.sourceBox, q)) {
      const float at[3] = {q.x, q.y, q.z};
      source->getVoxelValues(at, kLiquidChannel, 1, &value);
    }
    samples[i] = value;
  }
  // The corner sums below read samples written by other jobs, so all of them must be there first.
  if (barrier() || stopped()) return;

  const float threshold = cascadeThreshold(params.surfaceTension);
  const float frame = params.frameDuration;
  float seededLow[3] = {1e20f, 1e20f, 1e20f}, seededHigh[3] = {-1e20f, -1e20f, -1e20f};
  const int64_t nz = o[5] - o[2];
  int64_t near[1];
  for (int64_t i = job->begin; i < end && !stopped(); ++i) {
    const int64_t x = i % nx, y = (i / nx) % ny, z = i / (nx * ny);
    float sum = 0.0f;
    for (int corner = 0; corner < 8; ++corner) {
      // At the high edge the last sample is used again for the corner beyond it.
      const int64_t cx = std::min(x + (corner & 1), nx - 1);
      const int64_t cy = std::min(y + ((corner >> 1) & 1), ny - 1);
      const int64_t cz = std::min(z + ((corner >> 2) & 1), nz - 1);
      sum += samples[cx + (cy + cz * ny) * nx];
    }
    if (sum < threshold) continue;
    const int32_t c[3] = {int32_t(o[0] + x), int32_t(o[1] + y), int32_t(o[2] + z)};
    const float centre[3] = {float(c[0]) + 0.5f, float(c[1]) + 0.5f, float(c[2]) + 0.5f};
    if (context.pass == 0) {
      if (gatherParticlesInRadius(centre, near, 1, 1.0f) > 0) continue;
    } else if (c[0] >= 0 && c[1] >= 0 && c[2] >= 0 && c[0] < cellCounts[0] && c[1] < cellCounts[1] &&
               c[2] < cellCounts[2]) {
      continue;
    }
    // Built from cell and step, so the seed does not depend on how jobs split the cells; negative
    // cells of pass 1 wrap in unsigned arithmetic.
    uint32_t seed = cascadeMix((uint32_t(c[0]) + 13565u) * (uint32_t(c[2]) + 75391u) * (uint32_t(c[1]) + 914518u) +
                               uint32_t(stats.stepCount)) +
                    7u;
    const Vector q = V::transformPoint(context.toSourceGrid, {centre[0], centre[1], centre[2]});
    float sv[3] = {0.0f, 0.0f, 0.0f};
    const float at[3] = {q.x, q.y, q.z};
    source->getVoxelValues(at, kVelocityChannel, 3, sv);
    const Vector mapped = V::transformVector(context.toThisGrid, {sv[0], sv[1], sv[2]});
    const float velocity[3] = {mapped.x, mapped.y, mapped.z};
    if (liquid.createParticle(centre, velocity, &seed, &buffer) < 0) break;
    if (context.pass == 1) {
      KYXUtils::KyxArray<float, int64_t>& flags = buffer.slots[SimParticleSystemBase::ChFlag];
      if (flags.count > 0) reinterpret_cast<uint32_t*>(flags.data)[flags.count - 1] |= kCascadeFlag;
    } else {
      for (int a = 0; a < 3; ++a) {
        // Stretches the box back to where the liquid was a frame ago: centre 0.5, velocity 60 and
        // a frame of 0.04 give -1.9, so pass 1 starts at cell -2.
        const float from = centre[a] - velocity[a] * frame;
        seededLow[a] = std::min({seededLow[a], centre[a], from});
        seededHigh[a] = std::max({seededHigh[a], centre[a], from});
      }
    }
  }
  // Flushing adds to the liquid that the loop above searches, so each job must be through with it
  // first.
  if (barrier() || stopped()) return;
  buffer.flush(job);
  if (context.pass == 0) {
    // Jobs merge into the shared box one at a time; passTurn lets the next one in.
    if (job->waitTurn()) return;
    for (int a = 0; a < 3; ++a) {
      context.seeded[a] = std::min(context.seeded[a], seededLow[a]);
      context.seeded[a + 3] = std::max(context.seeded[a + 3], seededHigh[a]);
    }
    job->passTurn();
  }
}
