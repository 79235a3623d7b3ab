/*
 * Turns a range of particles into the arrays the shader draws from, as one of several parallel
 * jobs. The first job requests each needed channel from the reader while the others wait at
 * barriers. Then each job filters, sizes and displaces its own particles into local arrays, which
 * it appends to the shared ones when its turn comes, so the main loop takes no lock for them. The
 * stage picks source and target: kGatherForMultiply fills the mul arrays and the bounding box, and
 * kGatherMultiplied reads those arrays in place of the reader. Random draws are seeded from a
 * particle's id, so they do not depend on how the range was split.
 */
#include <cmath>
#include <type_traits>

#include "kyxutils/Log.h"
#include "shading/ParticleShader.h"
#include "sim/mesher/MesherParams.h"

using KYXUtils::Job;
using KYXUtils::KyxArray;
using KYXUtils::logMessage;
using LmUtils::Vector;

namespace {

template <class T, class I>
bool appendAll(KyxArray<T, I>& to, const KyxArray<T>& from) {
  if (from.count == 0) return true;
  // The old end has to be read before setSize, because growing the array changes count.
  const I base = to.count;
  if (!to.setSize(base + from.count)) return false;
  // Gathered spheres have no light samples yet, so their records move as plain bytes.
  if constexpr (std::is_trivially_copyable_v<T> || std::is_same_v<T, ParticleShaderCommon::PRT>) {
    memcpy(static_cast<void*>(to.data + base), static_cast<const void*>(from.data), sizeof(T) * size_t(from.count));
  } else {
    for (int i = 0; i < from.count; ++i) to.data[base + i] = from.data[i];
  }
  return true;
}

// Variant for 64-bit counts. It copies raw bytes with no fallback per element, so T must be a type
// that may be copied that way.
template <class T>
bool appendAll64(KyxArray<T, int64_t>& to, const KyxArray<T, int64_t>& from) {
  if (from.count == 0) return true;
  const int64_t base = to.count;
  if (!to.setSize(base + from.count)) return false;
  memcpy(static_cast<void*>(to.data + base), from.data, sizeof(T) * size_t(from.count));
  return true;
}

// Everything one job gathers before its turn to append.
struct GatherLocal {
  KyxArray<ParticleShaderCommon::PRT> prts;
  KyxArray<ParticleShaderCommon::PointPRT> points;
  KyxArray<Vector> velocities;
  KyxArray<Vector> negativeDisplacements;
  KyxArray<Vector, int64_t> mulPositions;
  KyxArray<Vector, int64_t> mulVelocities;
  KyxArray<float, int64_t> mulSizes;
  KyxArray<int64_t, int64_t> mulIds;
  // The box starts inside out: the first particle kept sets both ends, and a job that keeps none
  // does not widen the shared box when the two are merged.
  float boxMin[3] = {1e20f, 1e20f, 1e20f};
  float boxMax[3] = {-1e20f, -1e20f, -1e20f};
  bool failed = false;
};

}  // namespace

void ParticleShaderCommon::gatherParticles(Job* job, const GatherInput& in) {
  const int stage = job->arg;
  VolumeShaderSettings& st = in.shader->settings;
  IParticleDataReader* reader = in.reader;
  const bool fromReader = stage != kGatherMultiplied;
  // This must come out the same for every job, because a job that left alone would be missing at
  // the barriers below.
  if (fromReader && reader == nullptr) return;

  if (fromReader) {
    // Every job decides which loads happen before the first barrier, so that all meet at the same barriers.
    const bool loadSizes = !in.ignoresize;
    const bool loadVelocities = st.motionBlurOn || st.velocityAvailable;
    const bool loadIds = (in.pvar != 0.0f && renderMode == kCellular) || in.cntmul != 1.0f || in.szvar != 0.0f;
    const bool loadAges = in.szmulPa;
    const bool first = job->index == 0;
    if (first) reader->requestPositions(in.time);
    if (barrier()) return;
    if (loadSizes) {
      if (first) reader->requestSizes(in.time);
      if (barrier()) return;
    }
    if (loadVelocities) {
      if (first) {
        reader->requestVelocities(in.time);
        // Only the first job writes this setting, and only after the barrier above, when the jobs
        // have already taken their own loadVelocities.
        if (!reader->hasVelocities()) st.velocityAvailable = false;
      }
      if (barrier()) return;
    }
    if (loadIds) {
      if (first) reader->requestIds(in.time);
      if (barrier()) return;
    }
    if (loadAges) {
      if (first) reader->requestAges(in.time);
      if (barrier()) return;
    }
  }
  if (barrier()) return;

  // Evaluated after the last barrier, since the first job may have cleared velocityAvailable in
  // the meantime. The earlier loadVelocities can therefore differ from this value.
  const bool wantVelocities = st.motionBlurOn || st.velocityAvailable;
  // With a list, the job's range counts places in the list and not particles. An empty list counts
  // as no list.
  const bool useList = fromReader && in.indexList != nullptr && in.indexList->count > 0;
  GatherLocal local;
  bool aborted = false;
  // Room for every particle of the range up front: regrowing the local arrays would copy them again and again.
  const int64_t expected = job->end - job->begin;
  if (stage == kGatherForMultiply) {
    local.mulPositions.reserve(int64_t(expected));
    local.mulSizes.reserve(int64_t(expected));
    local.mulIds.reserve(int64_t(expected));
    if (wantVelocities) local.mulVelocities.reserve(int64_t(expected));
  } else if (expected <= 0x7FFFFFFF) {
    if (renderMode == kPoints)
      local.points.reserve(int(expected));
    else
      local.prts.reserve(int(expected));
    if (wantVelocities) local.velocities.reserve(int(expected));
  }

  // The liquid's map displaces particles read from the reader; its displacement is turned back from cells.
  const bool liquidMap = fromReader && in.liquidDisplacement && in.liquidParams != nullptr;
  LmUtils::Matrix gridToParticles = {};
  if (liquidMap) {
    gridToParticles = in.liquidParams->worldToGrid.matrix;
    gridToParticles.makeInverse();
  }

  for (int64_t i = job->begin; i < job->end; ++i) {
    progress.fetch_add(1);
    // The test goes by the index itself and not by the job's start: a range beginning at 5000
    // first looks for an abort at 8192.
    if ((i & 4095) == 0 && isAborted()) {
      aborted = true;
      break;
    }
    const int64_t W = useList ? int64_t((*in.indexList)[int(i)]) : i;
    int64_t id = W;
    float p[3];
    float size;
    Vector v = {0.0f, 0.0f, 0.0f};
    if (!fromReader) {
      const Vector& q = mulPositions[W];
      p[0] = q.x;
      p[1] = q.y;
      p[2] = q.z;
      size = mulSizes[W];
      // Velocities may be absent from the multiplied set even if they are wanted now; such a
      // particle keeps the zero vector.
      if (wantVelocities && W < mulVelocities.count) v = mulVelocities[W];
    } else {
      const int w = int(W);
      int readerId;
      // Without an id from the reader the particle's index serves as id, and the random draws then
      // follow its place in the reader.
      if (reader->getId(w, readerId)) id = readerId;
      const uint32_t h = particleHash(uint32_t(id) + 345045u);
      // Thins the particles out: with cntmul 0.25 a particle stays if its draw is at most 0.25.
      // The draw depends on the id alone, so raising cntmul adds particles without exchanging
      // those already kept.
      if (particleRandom(h) > double(in.cntmul)) continue;
      reader->getPosition(w, p);
      for (int c = 0; c < 3; ++c) p[c] -= in.offset[c];
      // One test covers three coordinates, as a NaN or an infinity in one of them makes the sum
      // non-finite too.
      if (!std::isfinite(p[0] + p[1] + p[2])) continue;
      size = in.defaultSize;
      if (!in.ignoresize) reader->getSize(w, size);
      float multiplier = in.szmul;
      float age;
      // An empty table (nothing sampled over the animation range) leaves the multiplier as it is.
      if (in.szmulPa && sizeByAge.count > 0 && reader->getAge(w, age)) {
        const float a = age * in.ageScale;
        // Picks the table entry and clamps it to the ends while still in float, so a huge age is
        // never converted to int. With 10 entries, 0.7 gives entry 0, 3.9 gives 3 and 12 gives 9;
        // a NaN fails the first comparison and gives 0.
        int k = a >= 1.0f ? (a < float(sizeByAge.count - 1) ? int(a) : sizeByAge.count - 1) : 0;
        multiplier = sizeByAge[k];
      }
      // When sizes are ignored the multiplier itself is the size, and neither szadd nor szvar
      // applies.
      if (in.ignoresize) {
        size = multiplier;
      } else {
        size = size * multiplier + in.szadd;
        if (in.szvar != 0.0f) {
          const double r = std::pow(particleRandom(particleLcg(h)), double(in.szdist));
          // This equals 1 + szvar * r. With szvar 0.5, szdist 2 and a draw of 0.5, r is 0.25 and
          // the size grows by the factor 1.125.
          size *= float((double(in.szvar) + 1.0) * r + (1.0 - r));
        }
      }
      // Written as a negation so that a NaN size is dropped along with zero, negative and
      // vanishing ones.
      if (!(size >= 1e-18f)) continue;
      if (wantVelocities) reader->getVelocity(w, &v.x);
    }
    // A size equal to the limit passes this test and fails the next, so two shaders with the same
    // limit and opposite flags share out the particles without overlap.
    if ((shaderFlags & kNotLargerThanLimitOnly) && in.szlimit < size) continue;
    if ((shaderFlags & kLargerThanLimitOnly) && !(size > in.szlimit)) continue;

    bool displaced = false;
    Vector liquidOffset = {0.0f, 0.0f, 0.0f};
    if (fromReader) {
      if (liquidFrame != nullptr && liquidShader != nullptr &&
          (shaderFlags & (kOutsideLiquidOnly | kInsideLiquidOnly))) {
        // The inside test uses the position before the displacements below are added.
        const bool inside = liquidShader->isInsideVolume(liquidFrame, p, 0.0f);
        if (inside && (shaderFlags & kOutsideLiquidOnly)) continue;
        if (!inside && (shaderFlags & kInsideLiquidOnly)) continue;
      }
      if (liquidMap) {
        // Into the liquid's grid cells, where its map lives; the displacement comes back in the same cells.
        const LmUtils::Transform& T = in.liquidParams->worldToGrid;
        const Vector* a = T.matrix.col;
        // The offset taken off after reading is put back here, because worldToGrid expects the
        // position without that shift.
        const Vector q = {p[0] + in.offset[0], p[1] + in.offset[1], p[2] + in.offset[2]};
        const Vector g = {a[0].x * q.x + a[1].x * q.y + a[2].x * q.z + T.offset.x,
                          a[0].y * q.x + a[1].y * q.y + a[2].y * q.z + T.offset.y,
                          a[0].z * q.x + a[1].z * q.y + a[2].z * q.z + T.offset.z};
        const Vector d = in.liquidParams->getDisplacement(in.upAxis, g, -1.0f, job->index);
        const Vector* c = gridToParticles.col;
        // Only the matrix is applied and no translation, since a displacement is a difference and
        // not a place.
        liquidOffset = {c[0].x * d.x + c[1].x * d.y + c[2].x * d.z,  //
                        c[0].y * d.x + c[1].y * d.y + c[2].y * d.z,  //
                        c[0].z * d.x + c[1].z * d.y + c[2].z * d.z};
        p[0] += liquidOffset.x;
        p[1] += liquidOffset.y;
        p[2] += liquidOffset.z;
        displaced = true;
      }
      if (in.vertoffs != 0.0f && in.upAxis >= 0 && in.upAxis < 3) {
        p[in.upAxis] += in.vertoffs;
        displaced = true;
      }
    }

    if (stage == kGatherForMultiply) {
      for (int c = 0; c < 3; ++c) {
        // The margin is a tenth more than the size: a particle at 5 with size 2 spans 2.8 to 7.2.
        local.boxMin[c] = std::fmin(local.boxMin[c], p[c] - 1.1f * size);
        local.boxMax[c] = std::fmax(local.boxMax[c], p[c] + 1.1f * size);
      }
      bool ok = local.mulPositions.append({p[0], p[1], p[2]}) && local.mulSizes.append(size) &&
                local.mulIds.append(id);
      if (wantVelocities) ok = ok && local.mulVelocities.append(v);
      if (!ok) {
        local.failed = true;
        break;
      }
      continue;
    }

    if (renderMode == kPoints) {
      const Vector u = {v.x * st.motionBlurMultiplier, v.y * st.motionBlurMultiplier,
                        v.z * st.motionBlurMultiplier};
      int n = 0;
      Vector d = {0.0f, 0.0f, 0.0f};
      if (st.motionBlurOn && in.mblimit > 1) {
        d = {u.x * st.motionBlurDuration, u.y * st.motionBlurDuration, u.z * st.motionBlurDuration};
        const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        const float q = in.mbstep > 0.0f ? std::floor(len / in.mbstep) : 0.0f;
        // A streak of length 2.5 with mbstep 1 gives q = 2 and so 3 points, capped by mblimit. A
        // streak shorter than one step gives 0, and the particle stays a single point.
        n = q >= 1.0f ? int(std::fmin(q + 1.0f, float(in.mblimit))) : 0;
      }
      bool ok = true;
      if (n >= 1) {
        // Dividing by the root keeps the sum of squared sizes, which is what the point shading
        // turns into coverage: size 2 split into 4 points gives size 1 each, and 4 * 1 equals 2 *
        // 2.
        const float s = size / std::sqrt(float(n));
        const float c = st.motionBlurCenter;
        // The streak has length d and its middle lies at the particle moved by u *
        // motionBlurCenter.
        const float start[3] = {p[0] + u.x * c - d.x * 0.5f, p[1] + u.y * c - d.y * 0.5f,
                                p[2] + u.z * c - d.z * 0.5f};
        // The smearing stream starts from the particle, not the job, so the points do not depend on how the
        // particles were split over the jobs.
        uint32_t seed = particleHash(uint32_t(id) + 953474u);
        for (int k = 0; k < n && ok; ++k) {
          seed = particleLcg(seed);
          // Each point is drawn within its own n-th part of the streak, which spreads them evenly:
          // for k = 2, n = 4 and a draw of 0.5, f is 0.625.
          const double f = (particleRandom(seed) + double(k)) / double(n);
          const PointPRT pt = {{start[0] + float(d.x * f), start[1] + float(d.y * f), start[2] + float(d.z * f)},
                               s};
          ok = local.points.append(pt);
          // One velocity per point and not per particle, because the shading looks velocities up
          // by point index.
          if (ok && st.velocityAvailable) ok = local.velocities.append(u);
        }
      } else {
        ok = local.points.append({{p[0], p[1], p[2]}, size});
        if (ok && st.velocityAvailable) ok = local.velocities.append(u);
      }
      if (!ok) {
        local.failed = true;
        break;
      }
      continue;
    }

    PRT* s = local.prts.append();
    bool ok = s != nullptr;
    if (ok) {
      s->position[0] = p[0];
      s->position[1] = p[1];
      s->position[2] = p[2];
      s->radius = size;
      s->radiusSq = size * size;
      // With pvar 0.5, a draw of 0.5 and size 2 the varied radius is 2.5; position and radius are
      // left untouched by it.
      s->variedRadius = float((particleRandom(particleHash(uint32_t(id))) * double(in.pvar) + 1.0) * size);
    }
    if (ok && wantVelocities)
      ok = local.velocities.append(
          {v.x * st.motionBlurMultiplier, v.y * st.motionBlurMultiplier, v.z * st.motionBlurMultiplier});
    // Holds the liquid's part only. A particle moved by vertoffs alone adds a zero vector, which
    // keeps the entries in step with the spheres of this gather.
    if (ok && displaced && renderMode < kPoints)
      ok = local.negativeDisplacements.append({-liquidOffset.x, -liquidOffset.y, -liquidOffset.z});
    if (!ok) {
      local.failed = true;
      break;
    }
  }

  if (local.failed) {
    logMessage(2, "ParticleShaderCommon::gatherParticles out of memory\n");
    // Set before waiting for the turn, so that jobs appending later already see it and add
    // nothing.
    stopFlag.store(1);
  }
  if (job->waitTurn()) return;
  if (!aborted && !local.failed && stopFlag.load() == 0) {
    bool ok = true;
    if (stage == kGatherForMultiply) {
      ok = appendAll64(mulPositions, local.mulPositions) && appendAll64(mulVelocities, local.mulVelocities) &&
           appendAll64(mulSizes, local.mulSizes) && appendAll64(mulIds, local.mulIds);
      for (int c = 0; c < 3; ++c) {
        bboxMin[c] = std::fmin(bboxMin[c], local.boxMin[c]);
        bboxMax[c] = std::fmax(bboxMax[c], local.boxMax[c]);
      }
    } else {
      ok = appendAll(prts, local.prts) && appendAll(points, local.points) &&
           appendAll(velocities, local.velocities) && appendAll(negativeDisplacements, local.negativeDisplacements);
    }
    if (!ok) {
      logMessage(2, "ParticleShaderCommon::gatherParticles out of memory\n");
      stopFlag.store(1);
    }
  }
  // Reached after a failure or an abort as well, because the next job waits for this call.
  job->passTurn();
}
