/*
 * Shades a ray through spheres one surface per call, for bubbles, foam cells and splashes.
 * shadeSpheres finds the next boundary, tests it against an attached liquid, derives the reflected
 * share, gathers light from the spheres on both sides and mixes it with highlights and reflection.
 * The segment carries the state between calls: its position, the weight still passing, two sphere
 * indices and one random number, so the call with first set must come before the others. Render
 * threads share the light cache of each sphere, which is guarded by a lock in that sphere.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kyxutils/Log.h"
#include "shading/ParticleShader.h"
#include "shading/Transform12.h"

using KYXUtils::KyxKDTree;
using Illuminator = VolumeShader::Illuminator;

namespace {

// The particle shading's own values after the segment's end: w, the current and previous spheres, xi.
float& segW(RaySegment& sg) { return sg.skipAhead; }
// Slots 0 and 1 hold integers by their bits, copied with memcpy because the storage is float. The
// index -1 (no sphere) has the bits of a NaN, so these slots must not enter float arithmetic.
int segInt(const RaySegment& sg, int k) {
  int v;
  memcpy(&v, &sg.spare[k], sizeof v);
  return v;
}
void setSegInt(RaySegment& sg, int k, int v) { memcpy(&sg.spare[k], &v, sizeof v); }
float& segXi(RaySegment& sg) { return sg.spare[2]; }

// A spin lock that is not recursive: the exchange that returns 0 owns it. Acquire here pairs with
// release in unlockSphere, so the next owner sees the cache as the last one left it.
void lockSphere(int32_t& word) {
  std::atomic_ref<int32_t> lock(word);
  while (lock.exchange(1, std::memory_order_acquire) != 0) {
  }
}
void unlockSphere(int32_t& word) { std::atomic_ref<int32_t>(word).store(0, std::memory_order_release); }

void freeTable(VolumeShader::LightSampleTable& t) {
  free(t.entries);
  t = VolumeShader::LightSampleTable();
}

void appendSamples(KYXUtils::KyxArray<VolumeShader::LightSample>& to, const VolumeShader::LightSampleTable& from,
                   float g) {
  for (int i = 0; i < from.count; ++i) {
    VolumeShader::LightSample s = from.entries[i];
    s.colour = {s.colour.r * g, s.colour.g * g, s.colour.b * g};
    to.append(s);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Sphere boundaries

void ParticleShaderCommon::sphereCentre(int i, float time, float out[3]) const {
  const PRT& s = prts[i];
  memcpy(out, s.position, sizeof s.position);
  const VolumeShaderSettings& st = sphereTree.shader->settings;
  if (st.motionBlurOn && i < velocities.count) {
    // Time 0.5 is the neutral point: with duration 1 and centre 0, time 0 moves the sphere back by
    // half its velocity and time 1 forward by half. Spheres past the end of velocities stay put.
    const float m = (time - 0.5f) * st.motionBlurDuration + st.motionBlurCenter;
    const LmUtils::Vector& v = velocities[i];
    out[0] += v.x * m;
    out[1] += v.y * m;
    out[2] += v.z * m;
  }
}

// Compares the spheres listed in one tree leaf. A sphere scores its variedRadius at the centre and
// 0 at its surface: variedRadius 2, radiusSq 4 and d2 1 give 0.75 * 2 = 1.5. On a tie the earlier
// one in the list stays.
int ParticleShaderCommon::findDominantSphere(const float p[3]) {
  if (prts.count == 0) return -1;
  KyxKDTree::KDNode* leaf = sphereTree.findLeaf({p[0], p[1], p[2]});
  if (leaf == nullptr) return -1;
  int best = -1;
  float bestScore = 0.0f;
  const int32_t* list = leaf->indices();
  for (int j = 0; j < leaf->count; ++j) {
    const PRT& s = prts[list[j]];
    float d2 = 0.0f;
    for (int c = 0; c < 3; ++c) d2 += (p[c] - s.position[c]) * (p[c] - s.position[c]);
    if (!(d2 <= s.radiusSq) || !(s.radiusSq > 0.0f)) continue;
    const float score = (1.0f - d2 / s.radiusSq) * s.variedRadius;
    if (score > bestScore) {
      bestScore = score;
      best = list[j];
    }
  }
  return best;
}

// Walks from hit to hit until one counts as a surface in the current mode. Bubbles accept any hit,
// splashes keep the outer skin of the union, and cellular adds walls where two spheres score
// equally. sg.position moves even past rejected hits, while pair changes only on success.
int ParticleShaderCommon::traceSphereBoundary(RaySegment& sg, float point[3], float normal[3], int pair[2],
                                              float time) {
  const int f = pair[0];
  const int previous = pair[1];
  int before = f;
  int after = -1;
  const float p0 = sg.position;
  for (;;) {
    KyxKDTree::Ray ray;
    ray.tmin = sg.position;
    ray.tmax = sg.end;
    ray.origin = {sg.origin[0], sg.origin[1], sg.origin[2]};
    ray.direction = {sg.direction[0], sg.direction[1], sg.direction[2]};
    ray.computeInverseDirection();
    int hitType = 0;
    const int t = sphereTree.root.intersectRay(sphereTree, ray, nullptr, time, &hitType);
    if (t < 0 || !(ray.tmax <= sg.end)) return 0;
    const float dist = ray.tmax;
    float C[3];
    sphereCentre(t, time, C);
    for (int c = 0; c < 3; ++c) {
      point[c] = sg.origin[c] + sg.direction[c] * dist;
      normal[c] = point[c] - C[c];
    }
    sg.position = dist;
    const bool entering = hitType == 1;
    bool done = false;
    if (renderMode != kCellular && renderMode != kSplashes) {
      after = t;
      // An exit with no current sphere means the ray began inside t, so t lies before the surface.
      if (f == -1 && !entering) {
        before = t;
        after = -1;
      }
      done = true;
    } else if (f == -1) {
      after = t;
      if (!entering) {
        before = t;
        after = -1;
      }
      done = true;
    } else {
      after = -1;
      // Inside a sphere, entering another one is no surface; the next pass continues from this
      // hit.
      if (entering) continue;
      KyxKDTree::KDNode* leaf = sphereTree.findLeaf({point[0], point[1], point[2]});
      if (leaf == nullptr) return 0;
      const int32_t* list = leaf->indices();
      if (renderMode == kSplashes) {
        // Take two spheres of radius 1 at x = 0 and x = 1, crossed along x: the exit at 1 lies in
        // the second sphere and is skipped, and the exit at 2 becomes the surface.
        bool insideOther = false;
        for (int j = 0; j < leaf->count && !insideOther; ++j) {
          const int k = list[j];
          if (k == t) continue;
          float Ck[3];
          sphereCentre(k, time, Ck);
          float d2 = 0.0f;
          for (int c = 0; c < 3; ++c) d2 += (point[c] - Ck[c]) * (point[c] - Ck[c]);
          insideOther = d2 < prts[k].radiusSq;
        }
        if (insideOther) continue;
        before = t;
        done = true;
      } else {
        const PRT& sf = prts[f];
        float Cf[3];
        sphereCentre(f, time, Cf);
        const double o[3] = {sg.origin[0], sg.origin[1], sg.origin[2]};
        const double d[3] = {sg.direction[0], sg.direction[1], sg.direction[2]};
        const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        const double vf = sf.variedRadius, rf = sf.radiusSq;
        double ocf = 0.0, ocf2 = 0.0;
        for (int c = 0; c < 3; ++c) {
          ocf += (o[c] - Cf[c]) * d[c];
          ocf2 += (o[c] - Cf[c]) * (o[c] - Cf[c]);
        }
        double bestRoot = double(sg.position);
        int wall = -1;
        for (int j = 0; j < leaf->count; ++j) {
          const int k = list[j];
          if (k == f) continue;
          const PRT& sk = prts[k];
          float Ck[3];
          sphereCentre(k, time, Ck);
          const double vk = sk.variedRadius, rk = sk.radiusSq;
          double ock = 0.0, ock2 = 0.0;
          for (int c = 0; c < 3; ++c) {
            ock += (o[c] - Ck[c]) * d[c];
            ock2 += (o[c] - Ck[c]) * (o[c] - Ck[c]);
          }
          // The wall to k is where both scores match. Along the ray their difference is a*s*s +
          // 2*b*s + c, positive where k scores higher. Example: two spheres with variedRadius and
          // radiusSq 1 at x = 0 and x = 1, ray from x = -2 along x: a = 0, b = 1, c = -5, so s =
          // 2.5 and the wall stands at x = 0.5.
          double a = dd * (vf / rf - vk / rk);
          double b = vf / rf * ocf - vk / rk * ock;
          double c = vf * (ocf2 / rf - 1.0) - vk * (ock2 / rk - 1.0);
          double root;
          if (std::fabs(a) > 1e-6) {
            if (a < 0.0) {
              a = -a;
              b = -b;
              c = -c;
            }
            const double disc = b * b - a * c;
            if (disc < 0.0) continue;
            const double sq = std::sqrt(disc);
            if (k != previous) {
              root = (-b - sq) / a;
              if (!(root > p0)) root = (-b + sq) / a;
            } else {
              // The ray may have just crossed the wall to this sphere at about p0, and rounding
              // could find it again. If the curve rises at p0, that was the later root and nothing
              // is left; otherwise the later root comes next.
              if (a * p0 + b > 0.0) continue;
              root = (-b + sq) / a;
            }
          } else {
            // Equal ratios of variedRadius to radiusSq make the wall a plane; b = 0 means the ray
            // runs parallel to it.
            if (b == 0.0) continue;
            root = -c / (2.0 * b);
          }
          if (root > p0 && root < bestRoot) {
            bestRoot = root;
            wall = k;
          }
        }
        if (wall >= 0) {
          // Moves back from the exit to the wall, so the next call starts there.
          sg.position = float(bestRoot);
          after = wall;
          const PRT& sk = prts[wall];
          float Ck[3];
          sphereCentre(wall, time, Ck);
          for (int c = 0; c < 3; ++c) {
            point[c] = float(o[c] + d[c] * bestRoot);
            normal[c] = (point[c] - Cf[c]) * sf.radiusSq * sf.variedRadius -
                        (point[c] - Ck[c]) * sk.radiusSq * sk.variedRadius;
          }
          done = true;
        } else if (t == f) {
          // No wall came before f's own exit, so the ray leaves f with no sphere after it. An exit
          // from another sphere is no boundary of f, and the search goes on.
          done = true;
        }
      }
    }
    if (!done) continue;
    const float len = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    if (len > 0.0f)
      for (int c = 0; c < 3; ++c) normal[c] /= len;
    pair[0] = before;
    pair[1] = after;
    return 1;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Sphere surface shading

bool ParticleShaderCommon::liquidBoundaryTest(RaySegment& sg, const SurfaceHit& hit, float& n, bool& inside,
                                              float time) {
  // Answers true for a hidden surface, which then has zero opacity and colour. n may be inverted
  // twice: a splash exit turns 2 into 0.5, and a hit inside the liquid with no previous sphere
  // turns that back into 2.
  const bool full = (sg.flags & RaySegment::kFullShading) != 0;
  if (renderMode == kSplashes && hit.after == -1 && full) n = 1.0f / n;
  inside = renderMode == kSplashes;
  auto hide = [&sg] {
    for (int c = 0; c < 3; ++c) sg.stepOpacity[c] = sg.stepColor[c] = sg.heldEmission[c] = 0.0f;
    for (float& v : sg.scratch) v = 0.0f;
    return true;
  };
  if (liquidShader == nullptr || (!full && !(shaderFlags & (kOutsideLiquidOnly | kInsideLiquidOnly)))) return false;
  float p[3];
  for (int c = 0; c < 3; ++c) p[c] = hit.point[c] + hit.nd[c];
  const bool in = liquidFrame != nullptr && liquidShader->isInsideVolume(liquidFrame, p, time);
  if (in && liquidShader->cutGeometry != nullptr) {
    float tm[12], q[3];
    if (liquidShader->settings.motionBlurOn)
      Transform12::blend(liquidShader->cutInverseTmA, liquidShader->cutInverseTmB, time, tm);
    else
      memcpy(tm, liquidShader->cutInverseTmA, sizeof tm);
    Transform12::point(tm, hit.point, q);
    const bool cutInside = liquidShader->cutGeometry->isPointInside({q[0], q[1], q[2]}, time);
    const bool inverted = (liquidShader->flags & VolumeShader::kInvertedCut) != 0;
    // Without kInvertedCut the liquid exists inside the cut geometry, with it outside; a point on
    // the wrong side counts as outside the liquid.
    if (cutInside == inverted) return (shaderFlags & kInsideLiquidOnly) ? hide() : false;
  }
  if (in) {
    if (shaderFlags & kOutsideLiquidOnly) return hide();
    if (full) {
      if (hit.previous == -1) {
        inside = true;
        n = 1.0f / n;
      } else if (hit.after == -1) {
        inside = true;
      }
    }
    return false;
  }
  return (shaderFlags & kInsideLiquidOnly) ? hide() : false;
}

// Lights sphere i at its centre, so one result can serve the whole surface. The field enclosed
// names the cached kind, 1 or 2; both share one slot, so a request for the other kind replaces it.
void ParticleShaderCommon::lightSphere(ParticleShaderBasic& shader, Illuminator& il, int i, bool useCache,
                                       float reduction, float g, const float c4[4], bool highlights, float L[4],
                                       KYXUtils::KyxArray<VolumeShader::LightSample>& samples) {
  PRT& s = prts[i];
  const int32_t kind = (il.rayFlags & 0x80) ? 2 : 1;
  if (useCache && std::atomic_ref<int32_t>(s.enclosed).load(std::memory_order_acquire) == kind) {
    if (il.skipSphereLight()) return;
    // The cache is read under its lock: a thread of the other kind may be rewriting it.
    lockSphere(s.lock);
    // Another thread may have replaced the kind between the first test and the lock; the light is
    // then computed below.
    if (s.enclosed == kind) {
      for (int c = 0; c < 3; ++c) L[c] += g * s.cachedLight[c];
      L[3] += g * s.cachedLight[2];
      if (highlights) appendSamples(samples, s.lightSamples, g);
      unlockSphere(s.lock);
      return;
    }
    unlockSphere(s.lock);
  }
  // The colour goes in times h and the light comes back divided by h; a reduction of 0.3 gives
  // 0.7. The lower limit of 0.001 keeps the division finite.
  const float h = useCache ? std::clamp(1.0f - reduction, 0.001f, 1.0f) : 1.0f;
  const uint32_t keepFlags = il.rayFlags;
  const int32_t keepCounter = il.sampleCounter;
  il.rayFlags |= useCache ? 0x6u : 0x2u;
  // Seeding from the sphere index gives the same starting counter whichever thread or ray arrives
  // first. The low half comes from one random value and the high half from the next.
  const uint32_t t = particleHash(uint32_t(i) * uint32_t(i));
  il.sampleCounter = int32_t((t >> 16) + (particleLcg(t) & 0xFFFF0000u));
  VolumeShader::LightSampleTable table;
  float light[4];
  const float ch[4] = {c4[0] * h, c4[1] * h, c4[2] * h, c4[3] * h};
  il.illuminate(light, s.position, ch, &table, 0);
  for (float& v : light) v /= h;
  // Cached light gets the multiplier here; without the cache the caller has already put it into
  // the colour.
  if (useCache && shader.settings.scatterMode != 0)
    for (float& v : light) v *= shader.settings.diffuseMultiplier;
  // An exactly black result is tried once more from a slightly shifted point with the full colour;
  // the table is emptied first because the call fills it again.
  if (light[0] + light[1] + light[2] == 0.0f) {
    freeTable(table);
    const float q[3] = {s.position[0] + 0.001f, s.position[1] + 0.001f, s.position[2] + 0.001f};
    il.illuminate(light, q, c4, &table, 0);
  }
  il.sampleCounter = keepCounter;
  il.rayFlags = keepFlags;
  if (useCache) {
    lockSphere(s.lock);
    // If another thread stored this kind meanwhile, its entry stays. Otherwise the count is zeroed
    // before reserving, so a failed allocation leaves no samples, and the kind is published last.
    if (s.enclosed != kind) {
      memcpy(s.cachedLight, light, sizeof s.cachedLight);
      s.lightSamples.count = 0;
      if (table.count > 0 && s.reserveSamples(table.count)) {
        memcpy(s.lightSamples.entries, table.entries, sizeof(VolumeShader::LightSample) * size_t(table.count));
        s.lightSamples.count = table.count;
      }
      std::atomic_ref<int32_t>(s.enclosed).store(kind, std::memory_order_release);
    }
    unlockSphere(s.lock);
  }
  if (!il.skipSphereLight()) {
    for (int c = 0; c < 3; ++c) L[c] += g * light[c];
    L[3] += g * light[2];
    if (highlights) appendSamples(samples, table, g);
  }
  freeTable(table);
}

// w is the weight that reached this surface and R its reflectance. With both at 0.5, k = 0.667 and
// q = 0.167; the colour then takes k * R = 0.333 of the reflection and (1 - k) * R = 0.167 of the
// sphere light, together R. w leaves as 0.25 for the next surface.
void ParticleShaderCommon::shadeSphereSurface(ParticleShaderBasic& shader, RaySegment& sg, Illuminator& il,
                                              const SurfaceHit& hit, float R, const float L[4],
                                              const KYXUtils::KyxArray<VolumeShader::LightSample>& samples,
                                              int reflection, int depth, bool inside) {
  float D[3];
  const float dl = sg.invDirLength;
  for (int c = 0; c < 3; ++c) D[c] = sg.direction[c] * dl;
  const float* N = hit.normal;
  const float nd = N[0] * D[0] + N[1] * D[1] + N[2] * D[2];
  float r[3];
  for (int c = 0; c < 3; ++c) r[c] = D[c] - 2.0f * nd * N[c];
  const float rl = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  if (rl > 0.0f)
    for (float& v : r) v /= rl;
  float& w = segW(sg);
  const float k = w >= 0.9999f ? 1.0f : w / (1.0f - (1.0f - w) * R);
  const float q = k * R * w;
  bool allowed = true;
  if (!il.traceReflection() && depth < bounces) allowed = q <= minw;
  float sum[3] = {0.0f, 0.0f, 0.0f};
  const bool highlights = hlwidth > 1e-4f && hlmult > 1e-6f && depth == 0 && reflection == 0;
  if (highlights && samples.count > 0) {
    const float hw2 = hlwidth * hlwidth;
    for (const VolumeShader::LightSample& s : samples) {
      float dir[3] = {s.direction.x, s.direction.y, s.direction.z};
      const float len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
      if (len > 0.0f)
        for (float& v : dir) v /= len;
      const float c = r[0] * dir[0] + r[1] * dir[1] + r[2] * dir[2];
      // The lobe uses c squared, so directions behind must be dropped or they would shine too.
      if (c <= 0.0f) continue;
      // The exponent is minus the squared sine over hw2, so the peak lies along the mirror
      // direction. hlwidth 0.5 gives hw2 0.25 and a factor of 4 there; dividing by the count
      // averages the samples.
      const float f = std::exp((c * c - 1.0f) / hw2) * q * hlmult / hw2 / float(samples.count);
      sum[0] += f * s.colour.r;
      sum[1] += f * s.colour.g;
      sum[2] += f * s.colour.b;
    }
  }
  if (allowed && q > 0.0f && reflection == 0) {
    float col[4] = {L[0], L[1], L[2], L[3]};
    if ((shaderFlags & kEnvironmentMap) && (!inside || depth == 0)) {
      float p[3] = {hit.point[0], hit.point[1], hit.point[2]};
      float dir[3] = {r[0], r[1], r[2]};
      if (liquidShader != nullptr && liquidFrame != nullptr) {
        float tm[12];
        liquidShader->getTransformAtTime(0.0f, tm);
        Transform12::point(tm, hit.point, p);
        Transform12::vector(tm, r, dir);
      }
      shader.sampleTexture(col, 1, dir, p);
    }
    for (int c = 0; c < 3; ++c) sum[c] += q * col[c];
  }
  for (int c = 0; c < 3; ++c) {
    float v = w > 0.0f ? sum[c] / w : 0.0f;
    if (k < 0.9999f) v += (1.0f - k) * R * L[c];
    sg.stepColor[c] = v;
  }
  w = (1.0f - R) * w;
}

int ParticleShaderCommon::shadeSpheres(ParticleShaderBasic& shader, RaySegment& sg, Illuminator& il, float time,
                                       bool first, bool saved, LmUtils::Color* diffuseOut) {
  if (first) {
    segW(sg) = 1.0f;
    int current = -1;
    // These modes may start inside a sphere and need to know which; Bubbles starts with none and
    // learns it from the first hit.
    if (renderMode == kCellular || renderMode == kSplashes) {
      float p[3];
      for (int c = 0; c < 3; ++c) p[c] = sg.origin[c] + sg.direction[c] * sg.position;
      current = findDominantSphere(p);
    }
    setSegInt(sg, 0, current);
    setSegInt(sg, 1, -1);
    // A replay must reuse the number already in the segment to make the same choices. A saved step
    // therefore also stores it in the thread's entry, so saved requires a valid threadIndex.
    if (!(sg.flags & kSegmentReplay)) {
      segXi(sg) = il.nextRandom(0);
      if (saved) threadRays[il.threadIndex].spare[2] = segXi(sg);
    }
  }
  const float xi = segXi(sg);
  const float tm = (shaderFlags & kSpheresAtRandomTime) ? xi : time;
  SurfaceHit hit;
  int pair[2] = {segInt(sg, 0), segInt(sg, 1)};
  hit.previous = pair[1];
  setSegInt(sg, 1, pair[0]);
  if (!traceSphereBoundary(sg, hit.point, hit.normal, pair, tm)) {
    for (int c = 0; c < 3; ++c) sg.stepOpacity[c] = sg.stepColor[c] = sg.heldEmission[c] = 0.0f;
    for (float& v : sg.scratch) v = 0.0f;
    sg.flags |= RaySegment::kEndReached;
    sg.position = sg.end;
    return 0;
  }
  float c[3];
  if (shaderFlags & kColorMap)
    particleColor(shader, hit.point, c);
  else
    for (int k = 0; k < 3; ++k) c[k] = shader.settings.simpleColor[k];
  if (diffuseOut) *diffuseOut = {c[0], c[1], c[2]};

  int before = pair[0];
  int after = pair[1];
  setSegInt(sg, 0, after);
  float wb, wa;
  // Leaving the current sphere in Bubbles arrives as an equal pair; the light then comes from that
  // sphere alone.
  if (before == after) {
    after = -1;
    wb = 1.0f;
    wa = 0.0f;
  } else {
    // Each sphere is weighted by the other's radiusSq, so the smaller one dominates: 1 before and
    // 4 after give wb 0.8 and wa 0.2. Two zero radii leave both weights 0.
    wb = before == -1 ? 0.0f : (after == -1 ? 1.0f : prts[after].radiusSq);
    wa = after == -1 ? 0.0f : (before == -1 ? 1.0f : prts[before].radiusSq);
    const float s = wb + wa;
    if (s > 0.0f) {
      wb /= s;
      wa /= s;
    }
  }
  hit.before = before;
  hit.after = after;
  if (negativeDisplacements.count > 0) {
    for (int k = 0; k < 3; ++k) hit.nd[k] = 0.0f;
    auto add = [&](int i, float g) {
      if (i < 0 || i >= negativeDisplacements.count) return;
      const LmUtils::Vector& v = negativeDisplacements[i];
      hit.nd[0] += g * v.x;
      hit.nd[1] += g * v.y;
      hit.nd[2] += g * v.z;
    };
    add(before, wb);
    add(after, wa);
  }

  float n = ri;
  int reflection = 0, depth = 0, third = 0;
  if (!il.acceptSurface(&shader, time, first, sg, glassMesh, glassInvTm, liquidShader, liquidFrame, hit.nd,
                        reflection, depth, third))
    return 1;
  bool inside = false;
  if (liquidBoundaryTest(sg, hit, n, inside, tm)) return 1;

  const float* N = hit.normal;
  const float cosI =
      std::clamp(std::fabs(N[0] * sg.direction[0] + N[1] * sg.direction[1] + N[2] * sg.direction[2]) *
                     sg.invDirLength,
                 0.0f, 1.0f);
  // Snell's law gives the squared sine of the refracted angle. With n = 0.5 and cosI = 0.8 it is
  // 0.36 / 0.25 = 1.44: total reflection, so nothing passes and the segment ends.
  const float s2 = (1.0f - cosI * cosI) / (n * n);
  float R;
  if (s2 >= 1.0f) {
    R = 1.0f;
    sg.flags |= RaySegment::kEndReached;
  } else {
    const float cosT = std::sqrt(1.0f - s2);
    // Fresnel reflectance, averaged over both polarisations; straight on with n = 2 both terms are
    // -1/3 and R is 0.111.
    const float rs = (cosI - n * cosT) / (cosI + n * cosT);
    const float rp = (cosT - n * cosI) / (n * cosI + cosT);
    R = (rs * rs + rp * rp) * 0.5f;
  }
  for (float& o : sg.stepOpacity) o = R;
  if (!(sg.flags & RaySegment::kFullShading) || saved) return 1;

  bool suppressColour = false, suppressAlpha = false;
  il.suppressColor(suppressColour, suppressAlpha);
  const bool prob = !(sg.flags & RaySegment::kProbabilistic) &&
                    ((shader.flags & VolumeShader::kProbabilisticBounces) ||
                     (il.rayFlags & Illuminator::kSecondaryRay) ||
                     (shader.flags & VolumeShader::kProbabilisticPrimary));
  il.setShader(&shader);
  if (prob) {
    // F is the product of the transmissions so far, compared with one number fixed for the
    // segment. With R = 0.2 at each surface F runs 0.8, 0.64, so xi = 0.7 passes the first surface
    // and stops at the second.
    const float F = (1.0f - R) * segW(sg);
    if (F > xi) {
      segW(sg) = F;
      return 0;
    }
    sg.flags |= RaySegment::kEndReached;
    if (il.rayFlags & Illuminator::kSecondaryRay) {
      for (float& o : sg.stepOpacity) o = 1.0f;
      const float c4[4] = {c[0], c[1], c[2], c[2]};
      float light[4];
      il.illuminate(light, hit.point, c4, nullptr, 0);
      for (int k = 0; k < 3; ++k) sg.stepColor[k] = light[k];
      return 1;
    }
  }
  const bool highlights = hlwidth > 1e-4f && hlmult > 1e-6f && depth == 0 && reflection == 0;
  const bool useCache = (il.rayFlags & 0x80) ||
                        ((shader.flags & VolumeShader::kLightCache) && !(il.rayFlags & Illuminator::kNoLightCache));
  float c4[4] = {c[0], c[1], c[2], c[2]};
  // R changes with the ray, so cached light must be computed for the plain colour to suit other
  // rays; without the cache both factors go into the colour at once.
  if (!useCache) {
    for (float& v : c4) v *= R;
    if (shader.settings.scatterMode != 0)
      for (float& v : c4) v *= shader.settings.diffuseMultiplier;
  }
  float L[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  KYXUtils::KyxArray<VolumeShader::LightSample> samples;
  const uint32_t keepFlags = il.rayFlags;
  // Set after useCache was chosen from the same flags, and undone once both spheres are lit.
  il.rayFlags |= Illuminator::kNoLightCache;
  if (before != -1)
    lightSphere(shader, il, before, useCache, shader.settings.subtractReduction, wb, c4, highlights, L, samples);
  if (after != -1)
    lightSphere(shader, il, after, useCache, shader.settings.subtractReduction, wa, c4, highlights, L, samples);
  il.rayFlags = keepFlags;
  // The light was asked for R times the colour; at R = 0 it is black and stays so.
  if (!useCache && sg.stepOpacity[1] > 0.0f)
    for (float& v : L) v /= sg.stepOpacity[1];
  shadeSphereSurface(shader, sg, il, hit, R, L, samples, reflection, depth, inside);
  // The choice to stop here already accounts for R, so the colour is divided by it and the surface
  // becomes opaque; R = 0 gives black instead of a division by zero.
  if (prob) {
    for (int k = 0; k < 3; ++k) {
      sg.stepColor[k] = sg.stepOpacity[k] > 0.0f ? sg.stepColor[k] / sg.stepOpacity[k] : 0.0f;
      sg.stepOpacity[k] = 1.0f;
    }
  }
  return 1;
}
