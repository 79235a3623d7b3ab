// Splashes and mist of the FLIP liquid: drops thrown off sharp crests of the surface, off free-falling and
// off isolated liquid, which split into smaller drops as they fly; mist torn off the moving splashes; the
// motion of both under gravity and air drag with the splashes' deflection off the surface; their deaths into
// foam or back into liquid; and the coupling of their momentum into the air of the open voxels.
//
// Every draw is seeded by a voxel, a particle index and the step counter, and each job works on a
// contiguous share (voxels, particles) whose buffer is appended in job order: the particles come out in the
// same order, with the same values, whatever the job count.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>

#include "kyxutils/Log.h"
#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/core/frame/ParticleChannelArity.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/bodies/VoxelGeomData.h"
#include "sim/core/bodies/VoxelGeometry.h"
#include "sim/flip/FluidCoreFLIP.h"
#include "sim/flip/FlipRandom.h"

using KYXUtils::Job;
using KYXUtils::logMessage;
using LmUtils::Vector;

namespace {

// Flags of the splash and mist particles' words. The dead flag is also tested and set on liquid
// particles, where it marks one that a drop has taken over.
constexpr uint32_t kDead = 0x4;
// Refreshed at each dynamics step and read at removal, where it allows foam.
constexpr uint32_t kInsideLiquid = 0x100;
// Marks a drop that stands for a removed liquid particle. It may pass from a splash to its mist,
// and on removal it lets the liquid particle come back.
constexpr uint32_t kCarriesLiquid = 0x200;
// Ends the splitting for good; a child inherits it from its parent.
constexpr uint32_t kNoSplit = 0x400;
// A particle stuck in a body leaves neither foam nor liquid when it is removed.
constexpr uint32_t kStuckInBody = 0x10000;
// Liquid particle flag: its fall was not slowed by the pressure solve.
constexpr uint32_t kFreeFall = 0x400;
// Air velocity is read and coupled only in voxels that carry this flag.
constexpr uint32_t kAllFacesOpen = 0x400000;
constexpr int32_t kKindInside = 5;
constexpr float kTwoTo32 = 4294967296.0f;

using FlipRandom::hash;
using FlipRandom::next;

// The next value of the state in [0, 1).
float draw(uint32_t& s) {
  s = next(s);
  return float(s) / kTwoTo32;
}

// A point of the unit ball by rejection, three draws per try.
Vector unitBall(uint32_t& s) {
  for (;;) {
    const float x = 2.0f * draw(s) - 1.0f;
    const float y = 2.0f * draw(s) - 1.0f;
    const float z = 2.0f * draw(s) - 1.0f;
    // The ball fills about 52 percent of the cube, so a point takes about two tries. The number of
    // draws varies, but it depends only on the state, which keeps results repeatable.
    if (x * x + y * y + z * z <= 1.0f) return {x, y, z};
  }
}

float length(const Vector& v) {
  return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

float dot(const Vector& a, const Vector& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vector add(const Vector& a, const Vector& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}

Vector sub(const Vector& a, const Vector& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Vector scale(const Vector& a, float k) {
  return {a.x * k, a.y * k, a.z * k};
}

Vector cross(const Vector& a, const Vector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Vector normalised(const Vector& a) {
  const float l = length(a);
  // A zero vector is returned as it is, which avoids a division by zero; callers must accept a
  // result that is not of unit length.
  return l > 0.0f ? scale(a, 1.0f / l) : a;
}

Vector at(const float* p) {
  return {p[0], p[1], p[2]};
}

// At least 1, since the count is used as a divisor and as a loop stride.
int jobsOf(const KYXUtils::KyxParallel& parallel) {
  return parallel.jobSet != nullptr && parallel.jobSet->count > 0 ? parallel.jobSet->count : 1;
}

// The job's contiguous share of [0, total).
void shareOf(const Job* job, int jobs, int64_t total, int64_t* begin, int64_t* end) {
  *begin = total * job->index / jobs;
  *end = total * (job->index + 1) / jobs;
}

// Appends a value to the buffer's last particle's channel when both the buffer's target and the buffer hold
// it.
void setLast(MTParticleBuffer& buffer, int channel, const float* values, int words) {
  KYXUtils::KyxArray<float, int64_t>& slot = buffer.slots[channel];
  // A channel that the buffer does not hold has an empty slot, so the value is silently dropped
  // and callers need not test for the channel. Otherwise the last particle's existing words are
  // overwritten and the slot does not grow.
  if (slot.count < words) return;
  for (int k = 0; k < words; ++k) slot.data[slot.count - words + k] = values[k];
}

// The pointer reaches into the slot's storage, so it should be used at once, before another
// particle is added to the buffer.
uint32_t* lastFlags(MTParticleBuffer& buffer) {
  KYXUtils::KyxArray<float, int64_t>& slot = buffer.slots[SimParticleSystemBase::ChFlag];
  return slot.count > 0 ? reinterpret_cast<uint32_t*>(slot.data + slot.count - 1) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Births

float SystemSplash::birthWeight(const int32_t cell[3]) {
  // Returns 1 when birth is not confined or no body is set. Otherwise the factor of the confining
  // body scales the birth, and callers skip the birth at 0.
  const FluidCoreParams& prm = solver->params;
  const bool confined = getKind() == kMist ? prm.mistBirthByGeometry : prm.splashBirthByGeometry;
  if (!confined || confinementBody == nullptr) return 1.0f;
  const float fade = getKind() == kMist ? prm.mistGeometryFade : prm.splashGeometryFade;
  return solver->confinementFactor(cell, confinementBody, confinementMeasurer, fade);
}

// Runs in each job: births go into one buffer, splits of the existing particles into another, and
// both are appended only at the end. Until then the particle arrays do not change size, so all
// jobs can read them by index.
void SystemSplash::step(Job* job) {
  FluidCoreFLIP& s = *solver;
  if (!s.isSimulated(this) || s.dt == 0.0f) return;
  const int jobs = jobsOf(s);
  const int32_t* n = s.voxelCounts;
  if (job->index == 0) {
    // The count before any birth of this step. dynamicsJob uses it to tell older particles from
    // newborn ones.
    splashState = int32_t(getCount());
    // Job 0 alone sizes the shared arrays, and the barrier below keeps the others from using them
    // too early.
    if (s.resizeParticleArray(sliceBirths, n[2])) s.resizeParticleArray(jobBirths, jobs);
  }
  if (s.barrier() || s.stopped()) return;
  MTParticleBuffer buffer(this, FluidCoreFLIP::kBufferCapacity);
  // The pointer refers to a buffer on this job's stack, so no job may leave before job 0 has read
  // them all in appendSliceBirths.
  jobBirths.data[job->index] = &buffer;
  const FluidCoreParams& prm = s.params;
  const bool resimulation = resimulating();
  // Turns a chance per unit of time into one for this step: 0.75 with dt 0.5 gives 1 - 0.25^0.5 =
  // 0.5. Close to 1 the result is set to exactly 1.
  const float freeFall =
      prm.splashFreeFall > 0.99999f ? 1.0f : 1.0f - std::pow(1.0f - prm.splashFreeFall, s.dt);
  const bool replace = !resimulation && prm.splashAffectsLiquid > 1e-6f;
  const int32_t top = (s.loadFlags() & FluidCoreBase::kReflection) ? 4 : 3;
  const int64_t voxelCount = s.flipGrid.getVoxelCount();
  // The liquid lists may be walked only while the table is bound to the liquid and covers all
  // voxels. Otherwise a simulated liquid gives no births in this step.
  const bool listed = s.boundSystem.load() == &s.liquid && s.flipGrid.halfCells.count >= voxelCount;
  // The births of the slices, taken in turn so that the surface's work spreads over the jobs; each slice's
  // births are kept apart and appended in slice order.
  for (int32_t z = job->index; z < n[2]; z += jobs) {
    SliceBirths& slice = sliceBirths.data[z];
    // A slice remembers its job and its particle range in that job's buffer. A slice outside the
    // birth region still records an empty range, so the append can visit every slice without a
    // special case.
    slice.job = job->index;
    slice.first = buffer.particleCount();
    const bool region = z >= 3 && z < n[2] - top && (resimulation || listed);
    for (int32_t y = 3; region && y < n[1] - top && !s.stopped(); ++y) {
      for (int32_t x = 3; x < n[0] - top; ++x) {
        const int64_t v = x + (y + int64_t(z) * n[1]) * n[0];
        const uint32_t word = s.flipGrid.voxels.data[v].flags;
        // Births need a voxel free of solids that is marked as partly liquid; full or empty voxels
        // give no drops.
        if ((word & FluidCoreFLIP::kSolidCountMask) || !(word & FluidCoreFLIP::kPartialLiquid)) continue;
        if (!resimulation && s.flipGrid.halfCells.data[v].count <= 0) continue;
        birthsInVoxel(v, freeFall, replace, buffer);
      }
    }
    slice.end = buffer.particleCount();
  }
  // All births must be finished before job 0 joins them, and a stop leaves the particle arrays as
  // they were.
  if (s.barrier() || s.stopped()) return;

  // The children wait in a buffer of their own: all births come first, then all children in job order, as
  // one job would make them.
  MTParticleBuffer children(this, FluidCoreFLIP::kBufferCapacity);
  int64_t begin = 0, end = 0;
  // With 10 particles and 3 jobs the shares are 0 to 3, 3 to 6 and 6 to 10, each without its end.
  // The births are not in the count, so a new drop cannot split in the step that made it.
  shareOf(job, jobs, getCount(), &begin, &end);
  for (int64_t i = begin; i < end && !s.stopped(); ++i) splitParticle(i, children);
  if (s.barrier() || s.stopped()) return;
  // The other jobs keep their buffers until their own turn, which comes after job 0's.
  if (job->index == 0) appendSliceBirths();
  children.flush(job);
}

// Runs in job 0 only. Walking the slices by z rather than by job gives one fixed order: with two
// jobs, slices 0 and 2 sit in one buffer and 1 and 3 in the other, yet they come out as 0, 1, 2,
// 3.
void SystemSplash::appendSliceBirths() {
  FluidCoreFLIP& s = *solver;
  for (MTParticleBuffer* b : jobBirths) {
    // One failed buffer stops everything before any channel has grown, so no partial set of births
    // is added.
    if (b->failed) {
      s.outOfMemoryStop(true);
      return;
    }
  }
  int64_t total = 0;
  for (const SliceBirths& slice : sliceBirths) total += slice.end - slice.first;
  if (total == 0 || s.stopped()) return;
  unbind();
  // Each active channel is extended by the same number of particles, which keeps equal indices
  // pointing at the same particle in every channel.
  for (int c = 0; c < ParticlesToGrid::BasePrtHolder::kSlots; ++c) {
    if (!((particleChannels >> c) & 1u)) continue;
    const int words = particleChannelArity(c);
    KYXUtils::KyxArray<float, int64_t>& to = slots[c];
    int64_t at = to.count;
    // A channel that cannot grow is emptied by the array: the stop empties every system, so that none is
    // left shorter than the others.
    if (words == 0 || !to.setSize(at + total * words)) {
      if (words == 0) continue;
      s.outOfMemoryStop(true);
      return;
    }
    for (const SliceBirths& slice : sliceBirths) {
      const KYXUtils::KyxArray<float, int64_t>& from = jobBirths.data[slice.job]->slots[c];
      const int64_t count = (slice.end - slice.first) * words;
      if (count <= 0) continue;
      // A buffer that lacks the channel gives zeros. Skipping the slice instead would shift all
      // later values to the wrong particles.
      if (from.count >= (slice.end) * words) {
        std::memcpy(to.data + at, from.data + slice.first * words, sizeof(float) * size_t(count));
      } else {
        std::memset(to.data + at, 0, sizeof(float) * size_t(count));
      }
      at += count;
    }
  }
}

// Visits the voxel's sources, gives each a strength from 0 to 1 out of free fall, isolation or the
// shape of the crest, and turns that strength into up to two drops. It only appends to the
// caller's buffer; the one shared thing it changes is the dead flag of a liquid particle that a
// drop replaces.
void SystemSplash::birthsInVoxel(int64_t v, float freeFall, bool replace, MTParticleBuffer& buffer) {
  FluidCoreFLIP& s = *solver;
  const FluidCoreParams& prm = s.params;
  const int32_t* n = s.voxelCounts;
  const uint32_t x = uint32_t(v % n[0]), y = uint32_t((v / n[0]) % n[1]),
                 z = uint32_t(v / (int64_t(n[0]) * n[1]));
  // The seed depends on the voxel and the step, not on the job, so the same voxel draws the same
  // numbers under any job count.
  uint32_t seed = hash((x + 0x34fdu) * (z + 0x1267fu) * (y + 0xdf456u) + uint32_t(s.stats.stepCount));
  const float ratio = s.flipGrid.floatA.count > v ? s.flipGrid.floatA.data[v] : 0.0f;
  const bool resimulation = resimulating();
  SystemLiquid& liquid = s.liquid;
  const int64_t liquidCount = liquid.getCount();
  const bool liquidFlags = liquid.slots[ChFlag].count >= liquidCount;
  const bool liquidVelocities = liquid.slots[ChVelocity].count >= 3 * liquidCount;
  const bool liquidDensity = liquid.slots[ChDensity].count >= liquidCount && liquidCount > 0;
  const bool bodySurface = (s.flipGrid.voxels.data[v].flags & FluidCoreFLIP::kBodySurfaceVoxel) != 0;

  // Sources: the voxel's liquid particles in list order, or in a resimulation its eight cells at a random
  // point each where the grid's liquid is deep enough.
  int32_t particle = resimulation ? -1 : s.flipGrid.halfCells.data[v].first;
  // The stored count bounds the walk, so it ends even if the links form a loop. A resimulation has
  // no particle lists and tries the voxel's eight cells.
  int32_t guard = resimulation ? 8 : s.flipGrid.halfCells.data[v].count;
  for (int k = 0; guard-- > 0 && !s.stopped(); ++k) {
    float p[3];
    int64_t source = -1;
    if (resimulation) {
      const float u1 = draw(seed), u2 = draw(seed), u3 = draw(seed);
      // The bits of k choose the cell. For k = 5 they are 1, 0 and 1, so in voxel x = 10 the point
      // falls in cell 21 along x, shifted by a random fraction.
      p[0] = float(2 * x + (k & 1)) + u3;
      p[1] = float(2 * y + ((k >> 1) & 1)) + u2;
      p[2] = float(2 * z + ((k >> 2) & 1)) + u1;
      if (!(s.sampleLiquid(p) >= 0.765f)) continue;
    } else {
      if (particle < 0 || particle >= liquidCount) break;
      source = particle;
      // The next link is read before any of the tests can skip this particle; otherwise a continue
      // would repeat the same one.
      particle = particle < s.flipGrid.particleLinks.count ? s.flipGrid.particleLinks.data[particle] : -1;
      const float* q = liquid.getPosition(source);
      p[0] = q[0], p[1] = q[1], p[2] = q[2];
      if (liquidFlags && (*liquid.getFlags(source) & kDead)) continue;
    }

    float strength = 0.0f;
    bool crest = true;
    if (source >= 0) {
      // Falling liquid bypasses the crest test. If the draw fails, strength stays 0 and the source
      // is dropped further down.
      if (liquidFlags && (*liquid.getFlags(source) & kFreeFall) && ratio < 1.0f) {
        crest = false;
        if (draw(seed) < freeFall) strength = 1.0f;
      } else if (ratio < 0.03f - 0.04f * prm.splashBirthThreshold) {
        // Little liquid around the particle makes it a drop at full strength. The limit falls as
        // the threshold rises: 0.02 at a threshold of 0.25, and 0 at 0.75, where this path closes.
        crest = false;
        strength = 1.0f;
      }
    }
    if (crest) {
      const Vector g = s.liquidGradient(p);
      const float g2 = dot(g, g);
      // A nearly flat field has no usable normal, so it cannot hold a crest.
      if (g2 < 1e-4f) continue;
      const float gl = std::sqrt(g2);
      // One linear step along the gradient to the 0.5 level that marks the surface. A sample of
      // 0.3 with a gradient of 0.4 gives t = 0.5 cells; sources more than a cell from the surface
      // are skipped.
      const float t = (0.5f - s.sampleLiquid(p)) / gl;
      if (std::fabs(t) > 1.0f) continue;
      const Vector nrm = scale(g, 1.0f / gl);
      const Vector q = add(at(p), scale(nrm, t));
      Vector basis[3];
      makeOrthoBasis(nrm, basis, true);
      const Vector& t0 = basis[0];
      const Vector& t1 = basis[1];
      // Four points two cells out in the tangent plane. The opposite ones are tilted by 0.3, so
      // the pairs do not lie on exactly the same line.
      const Vector offsets[4] = {scale(t0, 2.0f), add(scale(t0, -2.0f), scale(t1, 0.3f)), scale(t1, 2.0f),
                                 add(scale(t1, -2.0f), scale(t0, 0.3f))};
      float w[4];
      int best = 0;
      for (int m = 0; m < 4; ++m) {
        const Vector sample = add(q, offsets[m]);
        const float l = s.sampleLiquid(&sample.x) - 0.5f;
        // The closer a sample is to the surface level, the greater its weight: 100 at the level
        // itself, about 3.8 when it is off by 0.5. The heaviest direction is the one in which the
        // surface runs on, along the ridge.
        w[m] = 1.0f / (l * l + 0.01f);
        if (w[m] > w[best]) best = m;
      }
      // The second direction is taken from the other pair, so the two are roughly perpendicular
      // and their weighted sum cannot cancel out.
      const int other = best < 2 ? 2 : 0;
      const Vector tangent = normalised(add(scale(offsets[best], w[best]), scale(offsets[other], w[other])));
      const Vector binormal = normalised(cross(nrm, tangent));
      float c = 0.0f, openness = 1.0f;
      // Probes two cells to either side of the ridge. On a sharp crest both gradients point back
      // towards it, each adding up to 1 to c, while on a flat surface they add about 0.
      for (int side = 0; side < 2; ++side) {
        const Vector b = side == 0 ? binormal : scale(binormal, -1.0f);
        const Vector e = add(q, scale(b, 2.0f));
        Vector gs = s.liquidGradient(&e.x);
        const float largest = std::max({std::fabs(gs.x), std::fabs(gs.y), std::fabs(gs.z)});
        const float gsl = length(gs);
        // Where the gradient vanishes, the direction back to the crest stands in for it and counts
        // as a full turn.
        gs = gsl > 1e-18f * largest && gsl > 0.0f ? scale(gs, 1.0f / gsl) : scale(b, -1.0f);
        c -= dot(gs, b);
        const float l2 = s.sampleLiquid(&e.x);
        // A side that is still inside the liquid lowers the openness: 0.75 halves it and 1 brings
        // it to 0. The factors of both sides multiply.
        if (l2 > 0.5f) openness = std::max(2.0f * (1.0f - l2) * openness, 0.0f);
      }
      // With openness 1, c = 1.6 and a threshold of 0.1 this is 0.8 - 0.4 = 0.4. The first term
      // cannot exceed 1, so a threshold above 0.25 rules out crest births.
      const float crestValue = openness * 0.5f * c - 4.0f * prm.splashBirthThreshold;
      if (!(crestValue >= 0.0f)) continue;
      // Strength reaches its limit of 1 at a crest value of 0.1, so only crests just past the
      // threshold give weaker drops.
      strength = std::min(10.0f * crestValue, 1.0f);
    }
    if (!(strength > 0.0f)) continue;

    const int32_t cell[3] = {int32_t(std::floor(p[0])), int32_t(std::floor(p[1])), int32_t(std::floor(p[2]))};
    const float u = birthWeight(cell);
    if (!(u > 0.0f)) continue;
    strength *= u;
    Vector vel = {0.0f, 0.0f, 0.0f};
    if (source >= 0) {
      if (liquidVelocities) vel = at(liquid.getVelocity(source));
    } else {
      vel = s.sampleVelocity(p, false);
    }
    const float speed = length(vel);
    // Near a body surface only a fast liquid throws drops, and they leave with the body's velocity across it.
    bool nearBody = false;
    Vector bodyNormal = {0.0f, 0.0f, 0.0f}, bodyVelocity = {0.0f, 0.0f, 0.0f};
    if (bodySurface) {
      if (speed < 80.0f) continue;
      // The factor is 0.6 at the lowest speed that passes, 80, and reaches 1 at 100.
      strength *= std::min((speed - 50.0f) * 0.02f, 1.0f);
      const VoxelGeomData* r = s.firstRecord(v);
      if (r == nullptr || r->state == kKindInside || (r->state != 1 && r->state != VoxelGeomData::kTwoPlanes))
        continue;
      int plane = 0;
      // Of two planes, the one with the larger signed distance to the point is used.
      if (r->state == VoxelGeomData::kTwoPlanes && dot(sub(at(p), r->planePoint[1]), r->planeNormal[1]) >
                                                       dot(sub(at(p), r->planePoint[0]), r->planeNormal[0]))
        plane = 1;
      nearBody = true;
      bodyNormal = r->planeNormal[plane];
      bodyVelocity = r->getSurfaceVelocity(plane);
    }

    int count = 0;
    const float birth = float(FlipRandom::boundedCount(prm.splashBirth));
    // A source gives at most two drops. Below that the fraction is a chance: 1.25 gives one drop,
    // and a second in a quarter of the cases.
    if (birth > 2.0f) {
      count = 2;
    } else {
      const float whole = std::floor(birth);
      count = int(whole);
      if (birth - whole > draw(seed)) ++count;
    }
    if (count <= 0) continue;
    // Sizes are chosen so that the cubes of all drops add up to the strength: strength 1 shared by
    // two drops gives each about 0.794.
    const float size = std::cbrt(strength / float(count));
    for (int d = 0; d < count && !s.stopped(); ++d) {
      const Vector r = unitBall(seed);
      const Vector thrown = add(vel, scale(r, speed * prm.splashVelocityRandomness));
      Vector stored = thrown;
      // Takes out the motion across the surface relative to the body, so the stored velocity has
      // the body's own component along the normal and keeps its tangential part.
      if (nearBody) stored = sub(stored, scale(bodyNormal, dot(sub(thrown, bodyVelocity), bodyNormal)));
      const float when = draw(seed);
      float position[3] = {p[0], p[1], p[2]};
      // Over the time dt * when, the added r / dt becomes a shift of r * when, so drops scatter by
      // less than about a cell besides their flight. The division relies on step having returned
      // for dt 0.
      const Vector traceVelocity = add(thrown, scale(r, 1.0f / s.dt));
      float tv[3] = {traceVelocity.x, traceVelocity.y, traceVelocity.z};
      if (!checkNewPosition(position, tv, s.dt * when)) continue;
      float velocity[3] = {stored.x, stored.y, stored.z};
      if (createParticle(position, velocity, nullptr, &buffer) < 0) return;
      setLast(buffer, ChSize, &size, 1);
      // Only the first drop may take the place of the liquid particle, so one source cannot be
      // handed out twice. The draw comes last in the condition and is spent only when the other
      // tests pass.
      const bool takesLiquid = d == 0 && replace && source >= 0 && draw(seed) < prm.splashAffectsLiquid;
      if (!takesLiquid) {
        KYXUtils::KyxArray<float, int64_t>& vs = buffer.slots[ChVelocity];
        // Only drops that add new matter are rescaled. One that replaces a liquid particle keeps
        // the velocity it was thrown with.
        for (int a = 1; a <= 3; ++a) vs.data[vs.count - a] *= prm.splashVelocityMultiplier;
        continue;
      }
      // The drop is the liquid particle, which leaves the liquid.
      std::atomic_ref<uint32_t>(*liquid.getFlags(source)).fetch_or(kDead, std::memory_order_relaxed);
      // removeParticle looks for this flag to give the liquid its particle back, with the density
      // stored next to it.
      if (uint32_t* word = lastFlags(buffer)) *word |= kCarriesLiquid;
      if (liquidDensity) setLast(buffer, ChDensity, liquid.slots[ChDensity].data + source, 1);
    }
  }
}

// Shrinks the parent in place and puts the child in the buffer. Jobs own separate index ranges, so
// writing the size and flags of particle i needs no lock.
void SystemSplash::splitParticle(int64_t i, MTParticleBuffer& buffer) {
  FluidCoreFLIP& s = *solver;
  const FluidCoreParams& prm = s.params;
  if (slots[ChSize].count <= i || slots[ChFlag].count <= i || slots[ChVelocity].count < 3 * (i + 1)) return;
  float& size = slots[ChSize].data[i];
  // A missing or NaN size is stored as 1, so later steps see a usable value too.
  if (!(size > 0.0f)) size = 1.0f;
  uint32_t* word = getFlags(i);
  if (*word & kNoSplit) return;
  uint32_t seed = hash(uint32_t(i) * 0x1267fu + uint32_t(s.stats.stepCount));
  const Vector vel = at(getVelocity(i));
  const Vector r = unitBall(seed);
  const Vector moving = add(vel, scale(r, length(vel) * prm.splashVelocityRandomness));
  // The chance to split is the path of this step in cells: a quarter cell gives 25 percent, and
  // one cell or more gives certainty. Short steps therefore do not make drops split more often
  // over the same path.
  if (!(draw(seed) <= length(moving) * s.dt)) return;
  // The reference volume: what a birth of spbirth drops per source gives.
  const float root = std::pow(prm.splashBirth, -1.0f / 3.0f);
  // The cube of the root is 1 / splashBirth, so two births per source give a reference of 0.5.
  const float reference = root * root * root;
  const float volume = size * size * size;
  float child = 0.0f;
  if (volume >= 2.0f * reference) {
    // The child's volume is drawn between the reference and the parent's volume less the
    // reference, which leaves both at least that large. With a reference of 0.5 and a volume of 2
    // it lies between 0.5 and 1.5.
    child = std::cbrt(reference + (volume - 2.0f * reference) * draw(seed));
  } else {
    *word |= kNoSplit;
    // A drop too small for two full pieces gets one last chance, as the flag is already set:
    // volume 0.75 against a reference of 0.5 splits half of the time.
    if (!(volume >= reference) || !(draw(seed) <= (volume - reference) / reference)) return;
    child = (0.1f + 0.79999995f * draw(seed)) * size;
  }
  if (!(child > 0.0f) || isInLiquid(getPosition(i))) return;
  // Volume is kept: size 1 with a child of 0.5 leaves a cube root of 0.875, about 0.956. The max
  // guards against a slightly negative rest from rounding.
  const float parent = std::cbrt(std::max(volume - child * child * child, 0.0f));
  // The child leaves sideways, at an angle fixed by the index.
  uint32_t angleSeed = hash(uint32_t(i));
  const float angle = 2.0f * std::numbers::pi_v<float> * draw(angleSeed);
  Vector basis[3];
  makeOrthoBasis(moving, basis, true);
  const Vector direction = add(scale(basis[0], std::cos(angle)), scale(basis[1], std::sin(angle)));
  // The child starts at a distance equal to both sizes together, so the two begin side by side and
  // not on top of each other.
  const Vector offset = scale(direction, child + parent);
  float position[3] = {getPosition(i)[0], getPosition(i)[1], getPosition(i)[2]};
  float tv[3] = {offset.x, offset.y, offset.z};
  // If the child's place is refused, the parent keeps its full size, which is why the size is
  // written only after this test.
  if (!checkNewPosition(position, tv, 1.0f)) return;
  size = parent;
  const float velocity[3] = {moving.x, moving.y, moving.z};
  if (createParticle(position, velocity, nullptr, &buffer) < 0) return;
  setLast(buffer, ChSize, &child, 1);
  if (uint32_t* childWord = lastFlags(buffer)) *childWord |= *word & kNoSplit;
}

// Reads the splashes and appends mist to its own system. Each splash is handled by one job, so its
// flags can be changed without a lock; the mist is flushed only after the barrier, when all jobs
// are done reading.
void SystemMist::step(Job* job) {
  FluidCoreFLIP& s = *solver;
  if (!s.isSimulated(this) || s.dt == 0.0f) return;
  SystemSplash& splashes = s.splash;
  if (job->index == 0) splashState = int32_t(getCount());
  if (s.barrier() || s.stopped()) return;
  const FluidCoreParams& prm = s.params;
  const float cube = prm.splashSize * prm.splashSize * prm.splashSize;
  // The volume one mist particle stands for. With splashSize 2 and splashToMist 64 it is 8 / 64 =
  // 0.125, so the smallest mist size is 0.5 and the rate is 8 per unit of splash volume.
  const float volume = cube / prm.splashToMist;
  const float smallest = std::pow(volume, 0.33333334f);
  const float rate = prm.splashToMist / cube;
  const int64_t count = splashes.getCount();
  int64_t begin = 0, end = 0;
  shareOf(job, jobsOf(s), count, &begin, &end);
  // The buffer's capacity is estimated from the expected births with half as much again, within
  // the general limit, so a small step does not ask for a full-sized block.
  const double block = double(count) * double(prm.splashSplit) * double(s.dt) * 1.5;
  MTParticleBuffer buffer(this, int64_t(std::clamp(block, 0.0, double(FluidCoreFLIP::kBufferCapacity))));
  const bool ready = splashes.slots[ChVelocity].count >= 3 * count && splashes.slots[ChFlag].count >= count;
  const bool sized = splashes.slots[ChSize].count >= count;
  const bool densities = splashes.slots[ChDensity].count >= count && count > 0;
  const float stepLength = s.dt * prm.cellSize;
  for (int64_t i = begin; i < end && ready && !s.stopped(); ++i) {
    const float* p = splashes.getPosition(i);
    const int32_t cell[3] = {int32_t(std::floor(p[0])), int32_t(std::floor(p[1])), int32_t(std::floor(p[2]))};
    const float u = birthWeight(cell);
    if (!(u > 0.0f)) continue;
    uint32_t seed = hash(uint32_t(i) * 546546u + uint32_t(s.stats.stepCount));
    const float size = sized ? splashes.slots[ChSize].data[i] : 1.0f;
    const Vector vel = at(splashes.getVelocity(i));
    const float speed = length(vel);
    const float chance = u * prm.splashSplit;
    // The share grows with the distance flown rather than with the number of steps: a chance of
    // 0.5 over a length of 2 gives 1 - 0.5^2 = 0.75.
    const float share = chance > 0.99999f ? 1.0f : 1.0f - std::pow(1.0f - chance, speed * stepLength);
    const float expected = size * size * size * rate * share;
    // A mist size of 0 asks for endless mist: none is made.
    if (!(expected > 0.0f) || !std::isfinite(expected)) continue;
    const float whole = std::floor(expected);
    // The cap applies before the conversion, because a float too large for an int has no defined
    // result.
    int births = int(std::min(whole, 1e6f));
    if (expected - whole > draw(seed)) ++births;
    uint32_t* word = splashes.getFlags(i);
    for (int k = 0; k < births && !s.stopped(); ++k) {
      const Vector r = unitBall(seed);
      const Vector mv = add(vel, scale(r, 0.2f * speed + 1.0f));
      float position[3] = {p[0], p[1], p[2]};
      float tv[3] = {mv.x, mv.y, mv.z};
      // The trial works on a copy of the position: it only decides whether the mist can fly freely
      // for this step. The mist itself is created at the splash's own position.
      if (!checkNewPosition(position, tv, s.dt)) continue;
      const float velocity[3] = {mv.x, mv.y, mv.z};
      if (createParticle(p, velocity, nullptr, &buffer) < 0) return;
      const float mistSize = smallest + (prm.splashSize - smallest) * draw(seed);
      setLast(buffer, ChSize, &mistSize, 1);
      // Each mist particle may use up its splash, with the chance of its volume against the
      // splash's. At 0.125 and size 1 that is one in eight, so a splash lasts for eight mist
      // particles on average.
      if (!(draw(seed) < volume / (size * size * size))) continue;
      // The splash is used up: the last of its mist carries what it carried.
      *word |= kDead;
      // The liquid mark and the density move to the mist, and the splash loses the mark, so a
      // single liquid particle cannot come back twice.
      if (*word & kCarriesLiquid) {
        if (uint32_t* mistWord = lastFlags(buffer)) *mistWord |= kCarriesLiquid;
        if (densities) setLast(buffer, ChDensity, splashes.slots[ChDensity].data + i, 1);
        *word &= ~kCarriesLiquid;
      }
      break;
    }
  }
  if (s.barrier() || s.stopped()) return;
  buffer.flush(job);
}

// ---------------------------------------------------------------------------------------------------------
// Motion

void SystemSplash::dynamics() {
  FluidCoreFLIP& s = *solver;
  if (!s.isSimulated(this) || s.dt == 0.0f) return;
  relax.options = 0x42;
  // Stickiness sets both the effort and the mix of the relaxation: 0.5 gives 500 iterations and a
  // blend of 0.5, while 1 gives 1000 and about 0.67.
  relax.iterations = int32_t(s.params.splashStickiness * 1000.0f);
  relax.maxNeighbours = 16;
  relax.blend = s.params.splashStickiness / (s.params.splashStickiness + 0.5f);
  relax.radius = 10.0f;
  relax.restSize = 1.0f;
  relax.thresholdSwitch = 0;
  relax.threshold = 0;
  relax.factor = 1.0f;
  // The in-liquid test of a splash reads the liquid's voxel lists.
  if (!resimulating()) s.bindCellTable(&s.liquid);
  if (s.stopped()) return;
  // Sticky splashes keep their distances through the relaxation, whose graphs come from the kd-tree.
  const bool sticky = this == &s.splash && s.params.splashStickiness > 0.0f;
  if (sticky) {
    if (!tree.build()) {
      s.outOfMemoryStop(true);
      return;
    }
    if (!s.resizeParticleArray(s.lockArray, getCount())) {
      // The tree was already built, so this early way out has to clear it as the normal end does.
      tree.clear();
      return;
    }
    // The lock array is shared scratch memory of the solver, so every lock is reset before the
    // jobs start.
    std::fill(s.lockArray.data, s.lockArray.data + s.lockArray.count, 0);
  }
  // Set for the duration of the jobs only. The range is then divided by particles, which gives
  // dynamicsJob its begin and end.
  s.currentSystem = this;
  s.distributeRange(getCount());
  s.runMTJobProc(this, &SystemSplash::dynamicsJob, nullptr);
  s.currentSystem = nullptr;
  if (sticky) tree.clear();
}

// Updates velocities in place: gravity, drag against the surrounding air, then deflection at the
// liquid surface. Positions are not moved here. Each job writes only the particles of its own
// range.
void SystemSplash::dynamicsJob(Job* job) {
  FluidCoreFLIP& s = *solver;
  const FluidCoreParams& prm = s.params;
  const int64_t n = getCount();
  if (slots[ChVelocity].count < 3 * n || slots[ChFlag].count < n) return;
  const float dt = s.dt;
  const float cellSize = prm.cellSize > 0.0f ? prm.cellSize : 1.0f;
  // The gain in velocity over one step, in cells: -9.8 with dt 0.04 and a cell size of 0.1 gives
  // -3.92.
  const Vector g =
      (s.loadFlags() & FluidCoreBase::kGravity) ? scale(prm.gravity, dt / cellSize) : Vector{0, 0, 0};
  const bool mistKind = getKind() == kMist;
  const float dragLength = mistKind ? prm.mistDrag : prm.airFriction;
  const float c = (10.0f / (dragLength * cellSize)) * (10.0f / (dragLength * cellSize));
  // Drag is scaled by the gravity of the step, so with gravity switched off x is 0 and the drag
  // below changes nothing.
  const float x = length(g) * prm.splashSize;
  const bool air = !resimulating() && prm.simulateAir;
  const bool wind = (s.loadFlags() & FluidCoreBase::kExternalWind) != 0;
  const bool deflect = !mistKind && prm.surfaceDensity != 0.0f;
  const bool sized = slots[ChSize].count >= n;
  const int64_t old = splashState;
  const BaseVoxel* voxels = s.flipGrid.voxels.data;
  const int64_t end = std::min(job->end, n);
  for (int64_t i = job->begin; i < end && !s.stopped(); ++i) {
    float* p = slots[ChPosition].data + 3 * i;
    uint32_t* word = getFlags(i);
    *word &= ~kInsideLiquid;
    // Particles born in this step are left unmarked, as they start at or near the surface and
    // would otherwise count as having fallen back at once.
    if (i < old && isInLiquid(p)) *word |= kInsideLiquid;
    Vector vel = add(at(getVelocity(i)), g);

    Vector va = {0.0f, 0.0f, 0.0f};
    if (wind) va = s.frameVelocityAt(p[0], p[1], p[2]);
    if (air) {
      int64_t c3[3];
      bool inside = true;
      for (int a = 0; a < 3 && inside; ++a) {
        inside = p[a] >= 0.0f && p[a] < float(2 * s.voxelCounts[a]);
        // An outside axis gets index 0, so the voxel number formed below stays defined; the inside
        // flag keeps it from being used.
        c3[a] = inside ? int64_t(p[a] * 0.5f) : 0;
      }
      const int64_t o = c3[0] + (c3[1] + c3[2] * int64_t(s.voxelCounts[1])) * s.voxelCounts[0];
      // The air grid overrides the external wind where the voxel's faces are open. Elsewhere the
      // wind, or zero, remains.
      if (inside && (voxels[o].flags & kAllFacesOpen)) {
        for (int a = 0; a < 3; ++a) {
          float value = (&voxels[o].vx)[a];
          // Each component belongs to the voxel's lower face and is blended towards the next
          // voxel's only if the upper face is open. At p = 5.5 the fraction is 0.75, so values of
          // 4 and 8 give 7.
          if (voxels[o].flags & (1u << (FluidCoreFLIP::kOpenShift + 3 + a))) {
            const float f = p[a] * 0.5f - float(c3[a]);
            value += ((&voxels[s.voxelNeighbour(o, 3 + a)].vx)[a] - value) * f;
          }
          (&va.x)[a] = value;
        }
      }
    }
    float size = sized ? slots[ChSize].data[i] : 1.0f;
    if (!(size > 0.0f)) size = 1.0f;
    const Vector rel = sub(vel, va);
    // The drag is applied in implicit form: dividing by 1 plus a non-negative term slows the
    // relative motion without reversing it, however large the step. A term of 1 halves it, and
    // smaller drops are slowed more.
    vel = add(va, scale(rel, 1.0f / (length(rel) * x / (c * size) + 1.0f)));

    if (deflect && !(*word & kInsideLiquid) && dt > 0.0f) {
      const Vector start = at(p);
      const Vector stepVector = scale(vel, dt);
      Vector inner = add(start, stepVector);
      // Only a step that would end inside the liquid is deflected.
      if (s.sampleLiquid(&inner.x) > 0.5f) {
        Vector outer = start, middle = inner;
        // Halves the interval between the outside start and the inside end until it is shorter
        // than a cell, with at most eight rounds. The outer end stays out of the liquid and the
        // inner one stays in it.
        for (int k = 0; k < 8 && length(sub(inner, outer)) >= 1.0f; ++k) {
          middle = scale(add(outer, inner), 0.5f);
          if (s.sampleLiquid(&middle.x) > 0.5f) {
            inner = middle;
          } else {
            outer = middle;
          }
        }
        const Vector gradient = s.liquidGradient(&middle.x);
        if (dot(gradient, gradient) > 1e-6f) {
          // The gradient points into the liquid, so its negative is the outward normal of the
          // surface.
          const Vector normal = scale(normalised(gradient), -1.0f);
          const Vector slide = normalised(sub(vel, scale(normal, dot(vel, normal))));
          const Vector slidePoint = add(start, scale(slide, length(stepVector)));
          // surfaceDensity mixes sliding and sinking: 1 follows the surface for the full length of
          // the step, while 0.25 goes a quarter of the way from the entry point towards the slide.
          const Vector target = add(slidePoint, scale(sub(inner, slidePoint), 1.0f - prm.surfaceDensity));
          // The new velocity is the one that reaches the target in exactly one step, hence the
          // test for a positive dt above.
          vel = scale(sub(target, start), 1.0f / dt);
        }
      }
    }
    float* stored = getVelocity(i);
    stored[0] = vel.x, stored[1] = vel.y, stored[2] = vel.z;
  }
  // Relaxation compares neighbours across job ranges, so all velocities must have been written
  // first.
  if (s.barrier() || s.stopped()) return;
  // The stickiness test matches the one in dynamics, which builds the tree and resets the locks
  // only in that case.
  if (this == &s.splash && prm.splashStickiness > 0.0f && jobGraphs.count == 0) {
    relaxJob(job);
    s.barrier();
  }
}

// ---------------------------------------------------------------------------------------------------------
// Deaths

void SystemSplash::removeParticle(int64_t index) {
  FluidCoreFLIP& s = *solver;
  const int64_t n = getCount();
  // An index out of range is ignored, before any slot is read.
  if (index < 0 || index >= n) return;
  const FluidCoreParams& prm = s.params;
  const uint32_t word = slots[ChFlag].count > index ? *getFlags(index) : 0u;
  const float* p = getPosition(index);
  // Copied out now, because foam and liquid are created from it before the particle goes.
  const Vector vel = slots[ChVelocity].count >= 3 * (index + 1) ? at(getVelocity(index)) : Vector{0, 0, 0};
  if (!(word & kStuckInBody)) {
    const bool aged = holdsAges() && slots[ChAge].count > index;
    // Without an age channel the minimum age cannot be tested, and the splash counts as old
    // enough.
    const bool oldEnough = !aged || slots[ChAge].data[index] > prm.foamOnSplashMinAge;
    if (getKind() == kSplashes && s.isSimulated(&s.foam) && prm.splashToFoam > 0.001f && oldEnough &&
        (word & (kCollided | kInsideLiquid))) {
      uint32_t seed = hash(uint32_t(index));
      // The foam's own confining body is not known here: the whole count.
      const float expected = prm.splashToFoam;
      // The fraction becomes a chance: 2.3 gives two foam particles, and a third in 30 percent of
      // the cases.
      const float whole = std::floor(expected);
      int count = int(std::min(whole, 1e6f));
      if (expected - whole > draw(seed)) ++count;
      for (int k = 0; k < count && !s.stopped(); ++k) {
        const Vector r = unitBall(seed);
        // Foam is spread within a unit ball and pushed along the flight direction by a random part
        // of the depth, so it does not gather in one spot.
        const Vector offset = add(r, scale(vel, s.dt * prm.foamDepth * draw(seed)));
        float position[3] = {p[0], p[1], p[2]};
        float tv[3] = {offset.x, offset.y, offset.z};
        if (!s.foam.checkNewPosition(position, tv, 1.0f)) continue;
        const float v[3] = {vel.x, vel.y, vel.z};
        if (s.foam.createParticle(position, v, &seed, nullptr) < 0) return;
      }
    }
    // In a resimulation the liquid comes from the input frames, so nothing is given back to it.
    if ((word & kCarriesLiquid) && !resimulating()) {
      bool placeable = true;
      int64_t c[3];
      for (int a = 0; a < 3 && placeable; ++a) {
        placeable = p[a] >= 0.0f && p[a] < float(s.cellCounts[a]);
        // The loop ends at the first axis outside the grid. The remaining indices are then unset,
        // but they are read only when all three axes passed.
        c[a] = placeable ? int64_t(p[a] * 0.5f) : 0;
      }
      // The liquid particle comes back where the liquid may be placed: inside the grid, out of bodies.
      float position[3] = {p[0], p[1], p[2]};
      if (placeable) {
        const int64_t o = c[0] + (c[1] + c[2] * int64_t(s.voxelCounts[1])) * s.voxelCounts[0];
        placeable = !(s.flipGrid.voxels.data[o].flags & FluidCoreFLIP::kSolidCountMask) &&
                    s.liquid.placementTest(p, position);
      }
      if (placeable) {
        const float v[3] = {vel.x, vel.y, vel.z};
        const int64_t back = s.liquid.createParticle(position, v, nullptr, nullptr);
        if (back < 0) return;
        // Both systems must hold the density; otherwise the new liquid particle keeps what
        // createParticle gave it.
        if (slots[ChDensity].count > index && s.liquid.slots[ChDensity].count > back)
          s.liquid.slots[ChDensity].data[back] = slots[ChDensity].data[index];
      }
    }
  }
  // Comes last, since p and the density still refer to this particle's slots until here.
  SystemFLIPBase::removeParticle(index);
}

// ---------------------------------------------------------------------------------------------------------
// The air coupling

void FluidCoreFLIP::coupleAirMomentum(Job* job) {
  const int64_t n = flipGrid.getVoxelCount();
  // All five arrays are indexed by voxel without further checks, so one that is too short cancels
  // the coupling.
  if (flipGrid.voxels.count < n || flipGrid.floatA.count < n || flipGrid.vectors.count < n ||
      flipGrid.halfCells.count < n || preSolveVelocity.count < n)
    return;
  BaseVoxel* voxels = flipGrid.voxels.data;
  float* ratio = flipGrid.floatA.data;
  Vector* weights = flipGrid.vectors.data;
  const int32_t nx = voxelCounts[0], ny = voxelCounts[1];
  // Only a grid resimulation computes the ratios here; otherwise the values already in floatA are
  // used.
  if (loadFlags() & kGridResimulation) {
    // The density ratios come from the resimulated liquid at cell resolution.
    const bool liquidHeld = fullResLiquid.allocated;
    const int32_t* box = fullResLiquid.box;
    for (int64_t v = job->begin; v < job->end && !stopped(); ++v) {
      BaseVoxel& voxel = voxels[v];
      preSolveVelocity.data[v] = {voxel.vx, voxel.vy, voxel.vz};
      flipGrid.halfCells.data[v].lock = 0;
      ratio[v] = 0.0f;
      // Excluded voxels keep a ratio of 0, so they add no liquid to the mass of their neighbours'
      // faces.
      if ((voxel.flags & kSolidCountMask) || (voxel.flags & (0x80000 | 0x100000 | 0x200000))) {
        voxel.flags |= kExcludedVoxel;
        continue;
      }
      voxel.flags &= ~kExcludedVoxel;
      if (!liquidHeld) continue;
      const int32_t c[3] = {int32_t(v % nx), int32_t((v / nx) % ny), int32_t(v / (int64_t(nx) * ny))};
      float sum = 0.0f;
      for (int k = 0; k < 8; ++k) {
        int32_t q[3];
        // Each bit of k picks one of the two cells along an axis. The clamp repeats the border
        // cell where the liquid's box ends, so a voxel there still sums eight values.
        for (int a = 0; a < 3; ++a) q[a] = std::clamp(2 * c[a] + ((k >> a) & 1), box[a], box[a + 3] - 1);
        sum += fullResLiquid.getValueAt(q[0], q[1], q[2]);
      }
      // The mean of the eight cells: four cells at 1 and four at 0 give 0.5.
      ratio[v] = 0.125f * sum;
    }
    // The face masses read the ratios of neighbouring voxels, which may belong to another job.
    if (barrier() || stopped()) return;
  }
  // Face masses from the liquid on both sides: the splashes move the air the more, the less liquid it holds.
  const float density = params.liquidDensity;
  for (int64_t v = job->begin; v < job->end && !stopped(); ++v) {
    BaseVoxel& voxel = voxels[v];
    if (!(voxel.flags & kAllFacesOpen)) continue;
    const float s = ratio[v];
    for (int a = 0; a < 3; ++a) {
      // The constant 1 keeps the mass positive where there is no liquid, so the later division is
      // defined. Ratios of 0.5 on both sides with density 10 give 11, and a velocity of 2 is
      // stored as a momentum of 22.
      const float m = (ratio[voxelNeighbour(v, a)] + s) * density + 1.0f;
      (&weights[v].x)[a] = m;
      (&voxel.vx)[a] *= m;
    }
  }
  // Splashes near a range border can touch voxels of another job, so all velocities must be
  // momenta before the first one is added.
  if (barrier() || stopped()) return;
  for (SystemSplash* system : {&splash, static_cast<SystemSplash*>(&mist)}) {
    if (!isSimulated(system)) continue;
    system->splatVelocityToFaces(job);
    if (barrier() || stopped()) return;
  }
  // The loop below runs over voxels again, so job 0 sets the voxel ranges anew and the barrier
  // makes the other jobs wait for them.
  if (job->index == 0) distributeRange(n);
  if (barrier() || stopped()) return;
  for (int64_t v = job->begin; v < job->end && !stopped(); ++v) {
    BaseVoxel& voxel = voxels[v];
    if (!(voxel.flags & kAllFacesOpen)) continue;
    // Momentum divided by the gathered mass is velocity again; a face that no splash reached gets
    // back its starting value, apart from rounding.
    for (int a = 0; a < 3; ++a) (&voxel.vx)[a] /= (&weights[v].x)[a];
    // Stored after the splashes have acted, so this snapshot already includes their push.
    preSolveVelocity.data[v] = {voxel.vx, voxel.vy, voxel.vz};
  }
}

// Runs the coupling and then the pressure solve for a resimulated grid. Both read
// preSolveVelocity, which is sized before them and freed after them, also when the run was
// stopped.
void FluidCoreFLIP::resimulateAirCoupling() {
  if (!(loadFlags() & kGridResimulation) || !params.simulateAir || !flipGrid.isAllocated()) return;
  const int64_t n = flipGrid.getVoxelCount();
  if (!resizeGridArray(preSolveVelocity, n)) return;
  if (flipGrid.vectors.count < n && !resizeGridArray(flipGrid.vectors, n)) return;
  distributeRange(n);
  runMTJobProc(this, &FluidCoreFLIP::coupleAirMomentum, nullptr);
  if (!stopped()) {
    // The coupling may leave other ranges behind, so the voxels are shared out again before the
    // solve.
    distributeRange(n);
    runMTJobProc(this, &FluidCoreFLIP::solveConservationJob, nullptr);
  }
  preSolveVelocity.freeMem();
}
