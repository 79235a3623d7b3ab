/*
 * Shades ray segments against particles drawn as points, and sends each segment to fog, point or
 * sphere shading by renderMode. shadePoints runs a cone through the point tree, PointTC gathers
 * one cluster of hits from it, and the cluster becomes colour, opacity and a new segment position,
 * so repeated steps walk along the ray. Light comes from a cache kept per point or from a direct
 * illuminate call, or only the sample point is noted. For probabilistic segments shadeSegmentStep
 * first stores the ray under its thread index, and shadeSegmentSample, called later with the same
 * index, shades that stored ray in colour.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kyxutils/Log.h"
#include "kyxutils/RandomSeed.h"
#include "shading/ParticleShader.h"
#include "shading/Transform12.h"

using KYXUtils::KyxKDTree;
using Illuminator = VolumeShader::Illuminator;

// The cone query's callback: collects the cluster of points nearest along the ray, restarting whenever a point
// lies farther behind the nearest one than twice the cone's radius.
class ParticleShaderCommon::PointTC : public KyxKDTree::TraverseControl {
 public:
  // Returns true in every case; the search is narrowed by lowering tMax and the cone's tmax
  // instead.
  bool found(int index, float t, int) override;

  ParticleShaderCommon* common = nullptr;
  RaySegment* segment = nullptr;
  Illuminator* illum = nullptr;
  KyxKDTree::Cone* cone = nullptr;
  float tMin = 0.0f;
  float tMax = 0.0f;
  float base = 0.0f;
  float slope = 0.0f;
  bool colour = false;
  bool lightCache = false;
  int count = 0;
  float alphaSum = 0.0f;
  float lightSum[3] = {0.0f, 0.0f, 0.0f};
  int hits = 0;
  int nearestMiss = -1;
  int misses = 0;
  float positionSum[3] = {0.0f, 0.0f, 0.0f};
  float bestDistSq = 1e22f;
  // These starting values lie so far apart that the first point accepted exceeds the limit and
  // goes through restart, which sets both to its own t.
  double farT = 1e22;
  double nearT = 0.0;

 private:
  void restart(float t);
};

// Drops the cluster gathered so far, including what it left in the segment, so that the point at t
// can begin a new one.
void ParticleShaderCommon::PointTC::restart(float t) {
  farT = nearT = t;
  count = hits = misses = 0;
  alphaSum = 0.0f;
  nearestMiss = -1;
  bestDistSq = 1e22f;
  for (int c = 0; c < 3; ++c) {
    lightSum[c] = positionSum[c] = 0.0f;
    segment->stepColor[c] = 0.0f;
    segment->stepOpacity[c] = 1.0f;
    segment->scratch[c] = 0.0f;
  }
}

bool ParticleShaderCommon::PointTC::found(int index, float t, int) {
  if (t <= tMin || t > tMax) return true;
  RaySegment& sg = *segment;
  farT = std::max(farT, double(t));
  nearT = std::min(nearT, double(t));
  // The cone's radius is a length, and invDirLength turns it into ray parameter units. With radius
  // 0.5 and a unit direction, a point at 10.6 sets the limit 11.6; a later one at 9.2 lowers it to
  // 10.2, 10.6 now lies beyond, and the cluster restarts from 9.2 alone.
  double limit = nearT + 2.0 * (base + slope * nearT) * sg.invDirLength;
  if (farT > limit) {
    restart(t);
    limit = double(t) + 2.0 * (base + slope * t) * sg.invDirLength;
  }
  tMax = float(std::min(double(tMax), limit));
  // Passes the shorter range on to the traversal, so that the tree can skip what lies behind the
  // cluster.
  if (cone) cone->tmax = std::min(cone->tmax, tMax);

  const PointPRT& p = common->points[index];
  const float r = base + slope * t;
  // Coverage is the ratio of the point's area to the cone's cross-section: size 1 in a cone of
  // radius 2 covers 0.25, before ptAlpha. A point larger than the cone counts as full cover.
  const float alpha = std::min(1.0f, p.size * p.size / (r * r)) * common->ptAlpha;
  if (lightCache) {
    // A negative index means that no light is stored for this point yet. The acquire pairs with
    // the release store in lookupPointLight, so a visible index implies a completely written
    // record.
    const int32_t cached = std::atomic_ref<int32_t>(common->lcPrts[index].index).load(std::memory_order_acquire);
    if (cached < 0) {
      const double m = (nearT + farT) * 0.5;
      float d2 = 0.0f;
      for (int c = 0; c < 3; ++c) {
        const float d = p.position[c] - (sg.origin[c] + float(sg.direction[c] * m));
        d2 += d * d;
      }
      // Remembers the uncached point closest to the cluster's middle as known so far; it is the
      // one that will receive the new light record.
      if (d2 < bestDistSq) {
        bestDistSq = d2;
        nearestMiss = index;
      }
      ++misses;
      for (int c = 0; c < 3; ++c) positionSum[c] += p.position[c];
    } else {
      // The lock covers the list of blocks, which may move when another thread appends to it. The
      // blocks themselves stay in place, so the record is read after the lock is released.
      common->lcPointLock.enter();
      const LCpoint& rec = common->lcPointBlocks[cached / kLCBlock][cached % kLCBlock];
      common->lcPointLock.leave();
      for (int c = 0; c < 3; ++c) lightSum[c] += rec.light[c];
      ++hits;
    }
  } else {
    // Without the cache the sum takes in every point of the cluster; with it, only those that have
    // no record.
    for (int c = 0; c < 3; ++c) positionSum[c] += p.position[c];
  }
  if ((illum->elementMask & 0x400) && common->velocities.count > index) {
    const LmUtils::Vector& v = common->velocities[index];
    // Weighted by alpha here and divided by alphaSum in shadePoints, so that dense points dominate
    // the mean velocity.
    sg.scratch[0] += v.x * alpha;
    sg.scratch[1] += v.y * alpha;
    sg.scratch[2] += v.z * alpha;
    sg.flags |= kSegmentVelocity;
  }
  alphaSum += alpha;
  // While the query runs, stepOpacity holds the share of light let through: two points of alpha
  // 0.5 leave 0.25. shadePoints converts it to opacity at the end.
  for (float& o : sg.stepOpacity) o *= 1.0f - alpha;
  ++count;
  return true;
}

// With a colour map the texture is sampled at the point carried through the liquid's transform, if
// there is a liquid, or at the point itself; otherwise the simple colour applies.
void ParticleShaderCommon::particleColor(ParticleShaderBasic& shader, const float point[3], float out[3]) {
  if (shaderFlags & kColorMap) {
    float q[3] = {point[0], point[1], point[2]};
    if (liquidShader != nullptr && liquidFrame != nullptr) {
      float tm[12];
      liquidShader->getTransformAtTime(0.0f, tm);
      Transform12::point(tm, point, q);
    }
    float rgba[4];
    shader.sampleTexture(rgba, 2, q, point);
    for (int c = 0; c < 3; ++c) out[c] = rgba[c];
    return;
  }
  for (int c = 0; c < 3; ++c) out[c] = shader.settings.simpleColor[c];
}

// Returns light as for a white surface, which the caller multiplies by its colour. A single cached
// point in the cluster is enough to answer from the cache, and its uncached neighbours are then
// ignored. Otherwise the light is computed and stored for the nearest miss.
void ParticleShaderCommon::lookupPointLight(RaySegment&, Illuminator& il, PointTC& tc, float reduction,
                                            float out[3]) {
  if (tc.hits > 0) {
    for (int c = 0; c < 3; ++c) out[c] = tc.lightSum[c] / float(tc.hits);
    return;
  }
  // The reduced brightness goes in as the diffuse colour and is divided out again below, so it
  // does not scale the result. A reduction of 0.7 gives 0.3, and the lower bound of 0.01 keeps the
  // division finite.
  const float b = std::clamp(1.0f - reduction, 0.01f, 1.0f);
  const uint32_t keepFlags = il.rayFlags;
  const int32_t keepCounter = il.sampleCounter;
  il.rayFlags |= 0x6;
  float P[3];
  for (int c = 0; c < 3; ++c) P[c] = tc.misses > 0 ? tc.positionSum[c] / float(tc.misses) : tc.positionSum[c];
  const uint32_t s = KYXUtils::hashSeed(P, 12, true);
  const uint32_t s1 = particleLcg(s);
  // Seeding from the position makes the sampling depend on the place and not on the ray that
  // happened to arrive first. The upper halves of two successive random values form the low and
  // high half of the counter.
  il.sampleCounter = int32_t((s1 >> 16) + (particleLcg(s1) & 0xFFFF0000u));
  float light[4];
  const float diffuse[4] = {b, b, b, b};
  il.illuminate(light, P, diffuse, nullptr, 0);
  for (int c = 0; c < 3; ++c) light[c] /= b;
  // A black result at such low brightness is not taken as final; the light is computed once more
  // with full white.
  if (b < 0.1f && light[0] == 0.0f && light[1] == 0.0f && light[2] == 0.0f) {
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    il.illuminate(light, P, white, nullptr, 0);
  }
  // The illuminator belongs to the caller, so its counter and flags are put back before anything
  // can return.
  il.sampleCounter = keepCounter;
  il.rayFlags = keepFlags;
  for (int c = 0; c < 3; ++c) out[c] = light[c];

  if (tc.nearestMiss < 0 || tc.nearestMiss >= lcPrts.count) return;
  LCpoint* record = nullptr;
  int32_t recordIndex = -1;
  lcPointLock.enter();
  // A new block is needed once the current one is full. If none can be had, lcPointUsed stays at
  // its limit, no record is handed out, and the caller still gets its light, just uncached.
  if (lcPointUsed >= kLCBlock) {
    lcPointNewBlock = static_cast<LCpoint*>(malloc(sizeof(LCpoint) * kLCBlock));
    if (lcPointNewBlock != nullptr && !lcPointBlocks.append(lcPointNewBlock)) {
      // The list lost its blocks with the failed growth: nothing cached so far can be found any more.
      free(lcPointNewBlock);
      lcPointNewBlock = nullptr;
    }
    if (lcPointNewBlock != nullptr) lcPointUsed = 0;
  }
  if (lcPointUsed < kLCBlock && lcPointBlocks.count > 0) {
    // The index packs block and slot, and found takes it apart by division and remainder: slot 5
    // of the third block is 2 * kLCBlock + 5.
    recordIndex = (lcPointBlocks.count - 1) * kLCBlock + lcPointUsed;
    record = lcPointBlocks[lcPointBlocks.count - 1] + lcPointUsed;
    ++lcPointUsed;
  }
  lcPointLock.leave();
  if (record == nullptr) return;
  // Filled outside the lock, because the slot was reserved above and no other thread knows its
  // index before the store below.
  memcpy(record->position, points[tc.nearestMiss].position, sizeof record->position);
  memcpy(record->light, out, sizeof record->light);
  std::atomic_ref<int32_t>(lcPrts[tc.nearestMiss].index).store(recordIndex, std::memory_order_release);
}

// Shades the next cluster on the segment and returns false if there is none. With saved set, only
// the opacity is worked out, since shadeSegmentSample will replay the ray for its colour.
bool ParticleShaderCommon::shadePoints(ParticleShaderBasic& shader, RaySegment& sg, Illuminator& il, bool saved,
                                       LmUtils::Color* diffuseOut) {
  if (points.count == 0) {
    sg.flags |= RaySegment::kEndReached;
    sg.position = sg.end;
    return false;
  }
  const bool useCache = (shader.flags & VolumeShader::kLightCache) && !(il.rayFlags & Illuminator::kNoLightCache);
  const bool full = (sg.flags & RaySegment::kFullShading) && !saved;
  bool suppressColour = false, suppressAlpha = false;
  il.suppressColor(suppressColour, suppressAlpha);
  PointTC tc;
  tc.common = this;
  tc.segment = &sg;
  tc.illum = &il;
  tc.colour = full && !suppressColour;
  // The cache records are looked up by point index, so the two arrays must have the same length.
  tc.lightCache = full && useCache && lcPrts.count == points.count;

  const LmUtils::Vector& view = il.viewDirection;
  const double d = (double(sg.origin[0]) - il.viewPosition.x) * view.x +
                   (double(sg.origin[1]) - il.viewPosition.y) * view.y +
                   (double(sg.origin[2]) - il.viewPosition.z) * view.z;
  // Width of a pixel at the segment's origin: 100 units along the view direction at 0.01 per unit
  // gives 1, plus sizeOffset.
  const float footprint = float(d * il.pixelSizePerDistance + il.sizeOffset);
  const bool direct = ((sg.flags & RaySegment::kFullShading) && !(il.rayFlags & 0x48)) || (il.rayFlags & 0x80);
  if (direct) {
    tc.base = footprint;
    tc.slope = ptSize * il.pixelSizePerDistance *
               (sg.direction[0] * view.x + sg.direction[1] * view.y + sg.direction[2] * view.z);
  } else {
    // Other rays use a cone of constant width: strength 0.5 and a footprint of 1 give a radius of
    // 0.2.
    tc.base = ptShadStren * 0.4f * footprint;
    tc.slope = 0.0f;
  }
  for (int c = 0; c < 3; ++c) {
    sg.stepColor[c] = 0.0f;
    sg.scratch[c] = 0.0f;
    sg.stepOpacity[c] = 1.0f;
  }
  tc.tMin = sg.position;
  tc.tMax = sg.end;

  // A cone without width (no shadow strength) meets no point.
  if (tc.base > 0.0f || tc.slope > 0.0f) {
    KyxKDTree::Cone cone;
    cone.tmin = tc.tMin;
    cone.tmax = tc.tMax;
    cone.origin = {sg.origin[0], sg.origin[1], sg.origin[2]};
    cone.direction = {sg.direction[0], sg.direction[1], sg.direction[2]};
    cone.computeInverseDirection();
    cone.radius0 = tc.base;
    cone.radiusSlope = tc.slope;
    const float len2 = sg.direction[0] * sg.direction[0] + sg.direction[1] * sg.direction[1] +
                       sg.direction[2] * sg.direction[2];
    cone.paramScale = len2 > 0.0f ? 1.0f / len2 : 0.0f;
    tc.cone = &cone;
    pointTree.root.intersectCone(pointTree, cone, &tc);
  }

  if (diffuseOut) *diffuseOut = {0.0f, 0.0f, 0.0f};
  if (tc.count == 0) {
    sg.flags |= RaySegment::kEndReached;
    sg.position = sg.end;
    return false;
  }
  const double m = (tc.nearT + tc.farT) * 0.5;
  float hit[3];
  for (int c = 0; c < 3; ++c) hit[c] = sg.origin[c] + float(sg.direction[c] * m);
  countUp(collected[(sg.flags & RaySegment::kFullShading) ? 1 : 0], uint32_t(tc.count));
  // The flag is set only if some point had a velocity, and the test of alphaSum avoids dividing by
  // zero when the points are fully transparent.
  if (tc.alphaSum > 0.0f && (sg.flags & kSegmentVelocity))
    for (int c = 0; c < 3; ++c) sg.scratch[c] /= tc.alphaSum;

  const VolumeShaderSettings& st = shader.settings;
  const bool deferred = !(shader.flags & (VolumeShader::kLightCache | VolumeShader::kPlainVolumetric)) &&
                        !(il.rayFlags & 0x48);
  const bool probabilistic = !(sg.flags & RaySegment::kProbabilistic) &&
                             ((shader.flags & VolumeShader::kProbabilisticBounces) ||
                              (il.rayFlags & Illuminator::kSecondaryRay) ||
                              (shader.flags & VolumeShader::kProbabilisticPrimary)) &&
                             (sg.flags & RaySegment::kFullShading);
  float c[3];
  if (probabilistic) {
    const float xi = il.nextRandom(0);
    // stepOpacity still holds the light let through here: with 0.7 left, a draw below 0.3 takes
    // the coloured branch and a higher one gives black.
    if (xi >= 1.0f - sg.stepOpacity[0]) {
      for (int k = 0; k < 3; ++k) {
        sg.stepOpacity[k] = 1.0f;
        sg.stepColor[k] = 0.0f;
      }
    } else {
      particleColor(shader, hit, c);
      if (diffuseOut) *diffuseOut = {c[0], c[1], c[2]};
      for (float& o : sg.stepOpacity) o = 1.0f;
      if (tc.colour) {
        float c4[4] = {c[0], c[1], c[2], c[2]};
        if (!(il.rayFlags & Illuminator::kSecondaryRay) && st.scatterMode != 0)
          for (float& v : c4) v *= st.diffuseMultiplier;
        // No light is computed in this case; the sample point is noted in the segment and the
        // colour stays black.
        if (deferred) {
          memcpy(sg.lastSamplePoint, hit, sizeof hit);
          for (float& v : sg.stepColor) v = 0.0f;
        } else {
          float light[4];
          il.illuminate(light, hit, c4, nullptr, 0);
          for (int k = 0; k < 3; ++k) sg.stepColor[k] = light[k];
        }
      }
    }
    sg.flags |= RaySegment::kEndReached;
    return true;
  }

  particleColor(shader, hit, c);
  if (diffuseOut) *diffuseOut = {c[0], c[1], c[2]};
  if (tc.colour) {
    float col[4];
    // The colour is weighted by the cluster's opacity, so stepColor comes out already multiplied
    // by it.
    for (int k = 0; k < 3; ++k) col[k] = std::max(1.0f - sg.stepOpacity[k], 0.0f) * c[k];
    col[3] = col[2];
    if (st.scatterMode != 0)
      for (float& v : col) v *= st.diffuseMultiplier;
    float L[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (useCache) {
      lookupPointLight(sg, il, tc, st.subtractReduction, L);
    } else if (deferred) {
      memcpy(sg.lastSamplePoint, hit, sizeof hit);
    } else {
      float mean[3];
      for (int k = 0; k < 3; ++k) mean[k] = tc.positionSum[k] / float(tc.count);
      il.illuminate(L, mean, col, nullptr, 0);
      // The illuminator was given col as its diffuse colour, so col becomes 1 to keep the product
      // below from applying it twice.
      for (float& v : col) v = 1.0f;
    }
    for (int k = 0; k < 3; ++k) sg.stepColor[k] = L[k] * col[k];
  }
  // The next step starts at the farthest point of this cluster, and as found rejects t equal to
  // tMin, that point is not counted again.
  sg.position = float(tc.farT);
  for (float& o : sg.stepOpacity) o = std::max(1.0f - o, 0.0f);
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// Segment dispatch

int ParticleShaderBasic::shadeSegmentStep(RaySegment& sg, Illuminator& il, float time, bool first,
                                          LmUtils::Color* diffuseOut) {
  if (!(sphereTree.modeFlags & KyxKDTree::kModeMotionBlur)) time = 0.0f;
  countUp(steps[(sg.flags & RaySegment::kFullShading) ? 1 : 0], 1);
  // A flag left from the previous step would make this step's scratch pass for a velocity.
  sg.flags &= ~kSegmentVelocity;
  if ((il.rayFlags & Illuminator::kSecondaryRay) && settings.scatterMode != 0) {
    sg.position = sg.end;
    sg.flags |= RaySegment::kEndReached;
    return 0;
  }
  if (renderMode == kFog) return VolumeShader::shadeSegmentStep(sg, il, time, first, diffuseOut);
  bool saved = false;
  const int ti = il.threadIndex;
  // The copy is taken before shading moves the position. A replay is excluded, as it would
  // overwrite the entry it is being run from.
  if ((sg.flags & RaySegment::kFullShading) && (sg.flags & RaySegment::kProbabilistic) &&
      !(sg.flags & kSegmentReplay) && ti >= 0 && ti < threadRays.count) {
    threadRays[ti] = sg;
    threadRayFlags[ti] = first ? 1 : 0;
    threadRayTimes[ti] = time;
    saved = true;
  }
  if (renderMode == kPoints) return shadePoints(*this, sg, il, saved, diffuseOut) ? 1 : 0;
  return shadeSpheres(*this, sg, il, time, first, saved, diffuseOut);
}

void ParticleShaderBasic::shadeSegmentSample(RaySegment& sg, Illuminator& il, float time) {
  const int ti = il.threadIndex;
  const bool hasEntry = ti >= 0 && ti < threadRays.count;
  if (renderMode == kFog) {
    VolumeShader::shadeSegmentSample(sg, il, hasEntry ? threadRayTimes[ti] : time);
    return;
  }
  // A thread without an entry shaded its step in full already: its colour stands as it is.
  if (!hasEntry) return;
  // The opacity must be put aside first, because the next line replaces the whole segment with the
  // stored one.
  float S[3];
  memcpy(S, sg.stepOpacity, sizeof S);
  sg = threadRays[ti];
  sg.flags |= kSegmentReplay;
  shadeSegmentStep(sg, il, threadRayTimes[ti], threadRayFlags[ti] != 0, nullptr);
  sg.flags &= ~kSegmentReplay;
  for (int c = 0; c < 3; ++c) {
    // Rescales the replayed colour to the opacity kept in S: colour 0.3 at opacity 0.6 with S 0.2
    // becomes 0.1. The comparison fails for zero opacity and for NaN, and both give black instead
    // of a bad quotient.
    sg.stepColor[c] = std::fabs(sg.stepColor[c]) < 1e18f * std::fabs(sg.stepOpacity[c])
                          ? sg.stepColor[c] / sg.stepOpacity[c] * S[c]
                          : 0.0f;
    sg.stepOpacity[c] = S[c];
  }
}

int ParticleShaderBasic::findSegmentEvent(RaySegment& sg, Illuminator& il, float time, bool first) {
  if (renderMode == kFog) return VolumeShader::findSegmentEvent(sg, il, time, first);
  return shadeSegmentStep(sg, il, time, first, nullptr);
}
