// Splashes emitted by source bodies whose particle kind is the splash system: random drops around each
// surface point of the body, thrown out along the surface normal with the point's discharge. They run after
// the liquid streams of the same points, on every job over its share of the points; each job's drops wait in
// its buffer, which is appended in job order.
#include <algorithm>
#include <cmath>

#include "kyxutils/VectorOps.h"
#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/flip/FluidCoreFLIP.h"
#include "sim/flip/FlipRandom.h"
#include "sim/flip/FlipSourceRecord.h"

using KYXUtils::Job;
using LmUtils::Vector;
namespace V = KYXUtils::VectorOps;

namespace {

using namespace FlipSource;

// The next value of the generator in [0, 1].
double draw(uint32_t& s) {
  // The state wraps modulo 2^32 and changes with each draw, so the order of the draws decides the
  // result. Both ends can occur: state 0 steps to 12345, about 0.0000029, and the largest state
  // gives exactly 1.
  s = s * 1103515245u + 12345u;
  return double(s) / 4294967295.0;
}

// Overwrites the last arity values of a channel, which belong to the particle appended last, so it
// may run only after createParticle has succeeded. With 12 values and arity 3 it writes 9 to 11; a
// shorter channel is left alone.
void setLast(MTParticleBuffer& buffer, int channel, const float* values, int arity) {
  KYXUtils::KyxArray<float, int64_t>& slot = buffer.slots[channel];
  if (slot.count < arity) return;
  for (int k = 0; k < arity; ++k) slot.data[slot.count - arity + k] = values[k];
}

}  // namespace

// The tests that skip a body read only the body's data, so without a stop the jobs skip the same
// bodies and meet at the same barriers.
void FluidCoreFLIP::emitSplashesFromSurfacePointsJob(Job* job) {
  const int jobs =
      KyxParallel::jobSet != nullptr && KyxParallel::jobSet->count > 0 ? KyxParallel::jobSet->count : 1;
  MTParticleBuffer buffer(&splash, (loadFlags() & kSplashes) ? 10000 : 0);
  const bool ages = splash.holdsAges();
  const bool sized = (splash.particleChannels & (1u << SimParticleSystemBase::ChSize)) != 0;
  const bool colours = (splash.particleChannels & (1u << SimParticleSystemBase::ChColor)) != 0;
  const bool viscosities = (splash.particleChannels & (1u << SimParticleSystemBase::ChViscosity)) != 0;
  const bool uvws = (splash.particleChannels & (1u << SimParticleSystemBase::ChTexUVW)) != 0;
  for (CoreRigidBody* body : rigidBodies) {
    if (stopped() || !(loadFlags() & kSplashes)) break;
    SceneRigidBody* scene = body != nullptr ? body->sceneBody : nullptr;
    if (scene == nullptr) continue;
    const uint32_t f = scene->flags;
    if ((f & kBodyIgnored) || !(f & (kBodySolid | kBodyMovesLiquid)) || body->surfacePoints.count == 0)
      continue;
    if (body->defaultSource.sourceId != SimParticleSystemBase::kSplashes) continue;
    const float multiplier = scene->getScale();
    // The shares below split 10 points over 4 jobs as 0-2, 2-5, 5-7 and 7-10, upper end excluded;
    // the 64-bit product cannot overflow.
    const int points = body->surfacePoints.count;
    // A contiguous share of the points per job: the drops come out in point order, whatever the job count.
    const int first = int(int64_t(points) * job->index / jobs),
              last = int(int64_t(points) * (job->index + 1) / jobs);
    for (int i = first; i < last && !stopped(); ++i) {
      const SrcPoint& src = body->surfacePoints.data[i];
      const Vector point = V::transformPoint(scene->currentTransform, src.position);
      const Vector normal =
          V::normaliseUnlessVanishing(V::transformVector(scene->previousInverse, src.normal));
      int32_t voxel[3];
      if (!openSurfacePointVoxel(body, point, voxel)) continue;
      const int64_t v = voxel[0] + (voxel[1] + int64_t(voxel[2]) * voxelCounts[1]) * voxelCounts[0];

      // Seeded by voxel and step, not by job, so the draws do not depend on the job count.
      uint32_t seed = FlipRandom::hash((uint32_t(voxel[1]) + 914518u) * (uint32_t(voxel[0]) + 13565u) *
                                           (uint32_t(voxel[2]) + 75391u) +
                                       uint32_t(stats.stepCount));
      HitPoint params = body->defaultSource;
      if ((f & kBodyPerPointParams) && src.sourceIndex >= 0)
        body->getVariableSourceParams(true, src.thread, params, src.sourceIndex);
      const Vector sourceVelocity =
          V::scale(Vector{params.values[kVelocityChannel], params.values[kVelocityChannel + 1],
                          params.values[kVelocityChannel + 2]},
                   multiplier);
      // A channel value of 2 with 100 points and a dt of 0.02 gives 0.4 drops for this point.
      const double rate = double(params.values[kParticleRateChannel]) * 1000.0 / double(points) * double(dt);
      // Written as a negation so that a rate that is not a number is refused too.
      if (!(rate > 0.0)) continue;
      const double whole = std::floor(rate);
      int count = int(std::min(whole, 1e6));
      // The fraction becomes a chance: a rate of 2.3 gives 2 drops, and a third when the draw is
      // below 0.3. The cap came before the conversion, since a double beyond int has no defined
      // result.
      if (rate - whole > draw(seed)) ++count;
      const bool onRecord = body->findSurfaceRecord(v) != nullptr;
      for (int k = 0; k < count && !stopped(); ++k) {
        const float age = float(double(dt) * draw(seed));
        // Redraws until the offset lies in the unit ball, which keeps the drops evenly spread in
        // it; about half of the tries succeed.
        Vector offset;
        do {
          offset.x = float(2.0 * draw(seed) - 1.0);
          offset.y = float(2.0 * draw(seed) - 1.0);
          offset.z = float(2.0 * draw(seed) - 1.0);
        } while (V::dot(offset, offset) > 1.0f);
        Vector velocity = V::scale(normal, params.scalar);
        Vector start = V::add(point, offset);
        if (onRecord) {
          // On a body's surface the drops leave along it with the body and from where it was.
          velocity = V::add(velocity, sourceVelocity);
          // Only the part of the offset across the normal stays: for normal (0, 0, 1), offset
          // (0.3, 0.2, 0.5) becomes (0.3, 0.2, 0).
          const Vector along = V::sub(offset, V::scale(normal, V::dot(offset, normal)));
          start = V::sub(V::add(point, along), V::scale(sourceVelocity, age));
        }
        float position[3] = {start.x, start.y, start.z};
        float vel[3] = {velocity.x, velocity.y, velocity.z};
        // A refused drop is not replaced, so a point can give fewer drops than count.
        if (!splash.checkNewPosition(position, vel, age)) continue;
        if (splash.createParticle(position, vel, nullptr, &buffer) < 0) break;
        if (ages) setLast(buffer, SimParticleSystemBase::ChAge, &age, 1);
        const float one = 1.0f;
        if (sized) setLast(buffer, SimParticleSystemBase::ChSize, &one, 1);
        if (colours)
          setLast(buffer, SimParticleSystemBase::ChColor,
                  (params.secondId & 0x10) ? &params.values[kColourChannel]
                                              : &this->params.defaultLiquidColour.x,
                  3);
        if (viscosities)
          setLast(
              buffer, SimParticleSystemBase::ChViscosity,
              (params.secondId & 0x20000) ? &params.values[kViscosityChannel] : &this->params.viscosity,
              1);
        // There is no default here, unlike colour and viscosity: without the bit the channel keeps
        // what createParticle left.
        if (uvws && (params.secondId & 0x100))
          setLast(buffer, SimParticleSystemBase::ChTexUVW, &params.values[kUVWChannel], 3);
      }
    }
    if (barrier()) return;
  }
  // The flush changes the splash system, so it waits until the other jobs have finished checking
  // positions against it.
  if (barrier() || stopped()) return;
  buffer.flush(job);
}
