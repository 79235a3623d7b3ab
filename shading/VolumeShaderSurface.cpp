// The volume as a surface: rays against the isosurface of the surface value, the gradient that gives the
// surface normal (following the displacement), and the displacement of sample points from the data that the
// displacement build left for the final level. Read-only on the shader: any number of threads may call these.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "shading/VolumeShader.h"

namespace {

// Finds where a ray first meets the isosurface of the surface value and which way the surface
// faces there. intersectIsosurface clips the ray to the grid box, marches it until a crossing of
// an accepted kind is bracketed, and hands the bracket to refineIsosurfaceHit, which narrows it
// and takes the normal from channelGradient. Clipping and bracketing write to the caller's ray, so
// it can be changed even when nothing is hit. With displacement, data is read at the point plus
// the offset from displacementAt, and channelGradient corrects its result for the way that offset
// varies.
float dot3(const float a[3], const float b[3]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Normalises unless the vector is too short for it (its largest component at least 1e18 times its length).
void normaliseIfPossible(float v[3]) {
  const float len = std::sqrt(dot3(v, v));
  const float largest = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
  if (largest >= 1e18f * len) return;
  for (int k = 0; k < 3; ++k) v[k] /= len;
}

}  // namespace

namespace {

// The mapped surface value at a point.
float surfaceValue(VolumeShader& shader, const float p[3], int request, DisplacementSample* displacement,
                   float time, int sampler) {
  VolumeSample s;
  shader.sample(p, &s, request, displacement, time, sampler);
  return s.values[3];
}

void pointAt(const VolumeRay& ray, float t, float out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = ray.origin[k] + t * ray.direction[k];
}

}  // namespace

// The bits of mode choose the crossings that count: 2 for a rise above the level, 1 for a fall to
// it or below. On a hit ray.tMax is the distance. A volume cut off by the grid box is capped
// there, so a box face can itself be the hit.
bool VolumeShader::intersectIsosurface(VolumeRay& ray, float* outNormal, unsigned mode, float step,
                                       int sampler, bool stopAtCellFaces, float time, int* outInside) {
  // Written as a negation so that a NaN step is refused too; a step of 0 would never move the
  // march on.
  if (!(step > 0.0f)) return false;
  int entryAxis = -1, exitAxis = -1;
  for (int k = 0; k < 3; ++k) {
    // A ray running down an axis enters through the high plane, hence the swap. entryAxis stays -1
    // when the ray starts inside the box, and exitAxis when it ends there; the face hits below
    // depend on this.
    const bool negative = (ray.signBits >> k) & 1;
    const float nearPlane = negative ? gridBoxF[3 + k] : gridBoxF[k];
    const float farPlane = negative ? gridBoxF[k] : gridBoxF[3 + k];
    const float tNear = (nearPlane - ray.origin[k]) * ray.inverseDirection[k];
    const float tFar = (farPlane - ray.origin[k]) * ray.inverseDirection[k];
    if (tNear > ray.tMin) {
      ray.tMin = tNear;
      entryAxis = k;
    }
    if (tFar < ray.tMax) {
      ray.tMax = tFar;
      exitAxis = k;
    }
  }
  if (!(ray.tMax > ray.tMin)) return false;
  const float level = settings.surfaceLevel;
  const float tMin0 = ray.tMin;
  float p[3];
  pointAt(ray, ray.tMin, p);
  float value = surfaceValue(*this, p, 8, nullptr, time, -1);
  bool inside = value > level;
  if (outInside) *outInside = inside;
  auto faceNormal = [&](int k, bool entering) {
    if (!outNormal) return;
    outNormal[0] = outNormal[1] = outNormal[2] = 0.0f;
    const bool positive = entering ? !(ray.direction[k] > 0.0f) : ray.direction[k] > 0.0f;
    outNormal[k] = positive ? 1.0f : -1.0f;
  };
  // Already above the level where the ray comes into the box: the box face is the hit and no
  // search is needed.
  if (entryAxis >= 0 && inside && (mode & 2)) {
    faceNormal(entryAxis, true);
    ray.tMax = ray.tMin;
    return true;
  }

  float t = ray.tMin, next = ray.tMin + step;
  float valueAtMin = value, valueAtMax = 0.0f;
  bool bracketed = false, first = true;
  while (true) {
    float f = 1e30f;
    if (stopAtCellFaces) {
      for (int k = 0; k < 3; ++k) {
        const float d = ray.direction[k];
        if (d == 0.0f) continue;
        const float c = ray.origin[k] + t * d;
        // The next integer coordinate strictly beyond the position, so that a ray on a face moves on to the
        // following one.
        const float target = d > 0.0f ? std::floor(c) + 1.0f : std::ceil(c) - 1.0f;
        const float tf = (target - ray.origin[k]) * ray.inverseDirection[k];
        if (tf > 0.0f && tf < 1e30f && tf > t) f = std::min(f, tf);
      }
    }
    const float tn = std::min(next, f);
    // next moves on only when the regular step was used, so stops at faces are added without
    // shifting the steps: with step 1 from 0 and faces at 0.4 and 1.4, the samples lie at 0.4, 1,
    // 1.4 and 2.
    if (next <= f) next += step;
    if (tn > ray.tMax) break;
    pointAt(ray, tn, p);
    const float v = surfaceValue(*this, p, 8, nullptr, time, sampler);
    const bool now = v > level;
    if (now != inside) {
      if (mode & (now ? 2u : 1u)) {
        ray.tMin = t;
        ray.tMax = tn;
        valueAtMin = value;
        valueAtMax = v;
        bracketed = true;
        break;
      }
      // A crossing that the mode does not accept only flips the state, and the march goes on to
      // the opposite one. If it fell in the first step, outInside takes the state behind it.
      inside = now;
      if (first && outInside) *outInside = now;
    }
    first = false;
    t = tn;
    value = v;
  }
  if (!bracketed) {
    pointAt(ray, ray.tMax, p);
    const float v = surfaceValue(*this, p, 8, nullptr, time, sampler);
    const bool now = v > level;
    if (now != inside && (mode & (now ? 2u : 1u))) {
      // The bracket starts at the last whole step from the entry: tMin0 = 2, tMax = 5.3 and step 1
      // give 2 + 3 = 5. The value is sampled again there, as the last sample may belong to a cell
      // face.
      ray.tMin = tMin0 + std::floor((ray.tMax - tMin0) / step) * step;
      pointAt(ray, ray.tMin, p);
      valueAtMin = surfaceValue(*this, p, 8, nullptr, time, sampler);
      valueAtMax = v;
    } else if (exitAxis >= 0 && now && (mode & 1)) {
      faceNormal(exitAxis, false);
      return true;
    } else {
      return false;
    }
  }
  refineIsosurfaceHit(ray, valueAtMin, valueAtMax, outNormal, sampler, time);
  if (outNormal) {
    const float d = dot3(ray.direction, outNormal);
    // A normal that contradicts the accepted crossings is mirrored along the ray, which keeps its
    // length. With direction (0, 0, 1), mode 1 and normal (0.6, 0, -0.8), d is -0.8, s is -1.6 and
    // the normal becomes (0.6, 0, 0.8).
    if ((d < 0.0f && !(mode & 2)) || (d > 0.0f && !(mode & 1))) {
      const float s = 2.0f * d / dot3(ray.direction, ray.direction);
      for (int k = 0; k < 3; ++k) outNormal[k] -= s * ray.direction[k];
    }
  }
  return true;
}

// a and b are the values at ray.tMin and ray.tMax. Interpolation inside the bracket gives way to
// bisection where the field is too curved for it, with at most 20 samples. ray.tMin is left alone.
float VolumeShader::refineIsosurfaceHit(VolumeRay& ray, float a, float b, float* outNormal, int sampler,
                                        float time) {
  const float L = settings.surfaceLevel;
  float t0 = ray.tMin, t1 = ray.tMax, t;
  DisplacementSample displacement;
  DisplacementSample* last = nullptr;
  float p[3];
  // The ends do not enclose the level, so the end whose value is nearer to it is taken.
  if ((a < L) != (b > L)) {
    t = std::fabs(L - a) >= std::fabs(L - b) ? t1 : t0;
  } else {
    float h = a, l = b;
    bool linear = true;
    t = t0;
    for (int i = 0; i < 20 && h != l; ++i) {
      const float m = linear ? (L - h) / (l - h) : 0.5f;
      t = t0 + (t1 - t0) * m;
      pointAt(ray, t, p);
      const float r = surfaceValue(*this, p, 8, &displacement, time, sampler);
      // t is the point sampled last, so the gradient can reuse its displacement instead of
      // computing it again.
      last = (flags & kDisplacementComputed) ? &displacement : nullptr;
      const float hOld = h, lOld = l;
      if ((a < b) != (r > L)) {
        t0 = t;
        h = r;
      } else {
        t1 = t;
        l = r;
      }
      // Interpolation stays on while the value at t lies about as far along the bracket as t does.
      // For m = 0.5 the tolerance is 0.15: a value 60% of the way passes, one at 70% makes the
      // next try a bisection.
      linear = std::min(m, 1.0f - m) * 0.3f > std::fabs((r - hOld) / (lOld - hOld) - m);
      if (std::fabs(r - L) < std::fabs(b - a) * 1e-6f) break;
    }
  }
  if (outNormal) {
    pointAt(ray, t, p);
    float g[3];
    channelGradient(g, p, last, 3, time);
    if (dot3(g, g) != 0.0f) {
      for (int k = 0; k < 3; ++k) outNormal[k] = -g[k];
    } else {
      const float s = a < b ? 1.0f : -1.0f;
      for (int k = 0; k < 3; ++k) outNormal[k] = s * ray.direction[k];
    }
    normaliseIfPossible(outNormal);
  }
  ray.tMax = t;
  return t;
}

// Takes the gradient of the undisplaced field first and corrects it afterwards. The length of the
// result depends on the branch taken, so a caller that needs a unit vector has to normalise it.
void VolumeShader::channelGradient(float out[3], const float point[3], DisplacementSample* displacement,
                                   int slot, float time) {
  if (slot == 3 && (flags & kSurfaceTexture)) {
    float q[3] = {point[0] - 0.01f, point[1] - 0.01f, point[2] - 0.01f};
    const float s0 = surfaceValue(*this, q, 0x8008, nullptr, time, -1);
    for (int i = 0; i < 3; ++i) {
      float qi[3] = {q[0], q[1], q[2]};
      qi[i] = point[i] + 0.01f;
      out[i] = (surfaceValue(*this, qi, 0x8008, nullptr, time, -1) - s0) / 0.02f;
    }
    return;
  }
  const bool displaced = (flags & kDisplacementComputed) != 0;
  DisplacementSample own;
  float p[3] = {point[0], point[1], point[2]};
  if (displaced) {
    if (!displacement) {
      displacementAt(point, &own, time);
      displacement = &own;
    }
    // The move is made here and the request below switches the shader's own displacement off;
    // otherwise it would be applied twice.
    for (int k = 0; k < 3; ++k) p[k] += displacement->offset[k];
  }
  const int request = (1 << slot) | kRequestNoDisplacement;
  auto valueAt = [&](const float q[3]) {
    VolumeSample s;
    sample(q, &s, request, nullptr, time, -1);
    return slot < 7 ? s.values[slot] : 0.0f;
  };
  float g[3] = {0.0f, 0.0f, 0.0f};
  if (settings.sampler != 0 || displaced) {
    for (int i = 0; i < 3; ++i) {
      float hi[3] = {p[0], p[1], p[2]}, lo[3] = {p[0], p[1], p[2]};
      hi[i] += 0.0005f;
      lo[i] -= 0.0005f;
      g[i] = (valueAt(hi) - valueAt(lo)) * 999.99994f;
    }
  } else {
    // The nearest sampler is flat inside a cell: difference across the cell face closest to the point.
    int axis = 0;
    float best = 2.0f;
    for (int i = 0; i < 3; ++i) {
      const float d = std::fabs(p[i] - (std::floor(p[i]) + 0.5f));
      if (d < best) {
        best = d;
        axis = i;
      }
    }
    float hi[3] = {p[0], p[1], p[2]}, lo[3] = {p[0], p[1], p[2]};
    hi[axis] += 0.1f;
    lo[axis] -= 0.1f;
    g[axis] = 0.5f * (valueAt(hi) - valueAt(lo));
  }
  memcpy(out, g, sizeof g);
  if (!displaced) return;

  // The displaced field's gradient: how the displacement moves with the point, from the Jacobian of the data.
  float J[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const int64_t n = int64_t(gridExtent(0)) * gridExtent(1) * gridExtent(2);
  // Row i of J is the change of the base point for one cell along axis i, scaled below to a move
  // of 0.01. Without data of this grid size J stays the identity: the base moves exactly as the
  // point does.
  if (displacementVectorsA.count > 0 && displacementVectorsA.count == n)
    displacementJacobian(point, displacementVectorsA.data, J);
  for (float& j : J) j *= 0.01f;
  float s = 1.0f;
  if (!(flags & kIdentityTransforms))
    s = settings.motionBlurOn ? (1.0f - time) * worldToGridScaleStart + time * worldToGridScaleEnd
                              : worldToGridScaleStart;
  const float m = settings.displacementMultiplier;
  float c[3];
  for (int i = 0; i < 3; ++i) {
    float q[3], uvw[3], colour[4];
    for (int k = 0; k < 3; ++k) q[k] = displacement->base[k] + J[3 * i + k];
    toTextureCoordinates(q, settings.sampler, uvw);
    sampleTexture(colour, 6, uvw, q);
    float w[3];
    if (settings.displacement2D == 2 || settings.displacement2D == 3) {
      for (int k = 0; k < 3; ++k) w[k] = -m * colour[k] - displacement->offset[k];
    } else {
      const float a = (colour[0] + colour[1] + colour[2]) / 3.0f * s * m - displacement->amount;
      for (int k = 0; k < 3; ++k) w[k] = a * displacement->direction[k];
    }
    // The move itself counts besides the change of the offset, so under a constant displacement c
    // is just 0.01 g.
    w[i] += 0.01f;
    c[i] = dot3(w, g);
  }
  const float g2 = dot3(g, g);
  if (g2 != 0.0f) {
    // The part of the new gradient along g is replaced by g itself, so only its sideways part is
    // taken over: g = (1, 0, 0) and 100 c = (1.2, 0.3, 0) give cg = 1.2 and (1, 0.3, 0).
    const float cg = 100.0f * dot3(c, g) / g2;
    for (int k = 0; k < 3; ++k) out[k] = 100.0f * c[k] - g[k] * cg + g[k];
  }
}

// On every path offset equals direction times amount. Mode 3 needs only the point, mode 2 also the
// stored base points, and the other modes move along a unit direction by an amount from the
// texture.
void VolumeShader::displacementAt(const float point[3], DisplacementSample* out, float time) {
  const int mode = settings.displacement2D;
  const float m = settings.displacementMultiplier;
  auto texture6 = [&](const float q[3], float colour[4]) {
    float uvw[3];
    toTextureCoordinates(q, settings.sampler, uvw);
    sampleTexture(colour, 6, uvw, q);
  };
  if (mode == 3) {
    float colour[4];
    texture6(point, colour);
    for (int k = 0; k < 3; ++k) {
      out->offset[k] = -m * colour[k];
      out->base[k] = point[k] + out->offset[k];
      out->direction[k] = out->offset[k];
    }
    out->amount = 1.0f;
    return;
  }
  float base[3] = {point[0], point[1], point[2]};
  float direction[3] = {0.0f, 0.0f, 0.0f};
  const int64_t n = int64_t(gridExtent(0)) * gridExtent(1) * gridExtent(2);
  // Data of another grid size (a level that found nothing keeps the previous frame's data) is not read.
  const bool hasA = displacementVectorsA.count > 0 && displacementVectorsA.count == n;
  if (!hasA) {
    const float s0 = surfaceValue(*this, point, 0x8008, nullptr, 0.0f, -1);
    for (int i = 0; i < 3; ++i) {
      float q[3] = {point[0], point[1], point[2]};
      q[i] += 1.0f;
      direction[i] = surfaceValue(*this, q, 0x8008, nullptr, 0.0f, -1) - s0;
    }
    normaliseIfPossible(direction);
  } else {
    const bool hasB = displacementVectorsB.count == n;
    float fraction[3], weight[3];
    int cell[3], border = 0;
    const int64_t index = cellIndexAndWeights(point, fraction, weight, cell, border);
    const int64_t sy = gridExtent(0), sz = int64_t(gridExtent(0)) * gridExtent(1);
    base[0] = base[1] = base[2] = 0.0f;
    for (int corner = 0; corner < 8; ++corner) {
      const int dx = corner & 1, dy = (corner >> 1) & 1, dz = (corner >> 2) & 1;
      if ((dx && (border & 1)) || (dy && (border & 2)) || (dz && (border & 4))) continue;
      const float w =
          (dx ? fraction[0] : weight[0]) * (dy ? fraction[1] : weight[1]) * (dz ? fraction[2] : weight[2]);
      const int64_t i = index + dx + dy * sy + dz * sz;
      const LmUtils::Vector& a = displacementVectorsA[i];
      base[0] += w * a.x;
      base[1] += w * a.y;
      base[2] += w * a.z;
      if (hasB) {
        const LmUtils::Vector& b = displacementVectorsB[i];
        direction[0] -= w * b.x;
        direction[1] -= w * b.y;
        direction[2] -= w * b.z;
      }
    }
    normaliseIfPossible(direction);
    if (mode == 2) {
      float colour[4];
      texture6(base, colour);
      for (int k = 0; k < 3; ++k) {
        out->offset[k] = -m * colour[k];
        out->base[k] = base[k];
        out->direction[k] = out->offset[k];
      }
      out->amount = 1.0f;
      return;
    }
  }
  // A normalised direction has squared length 1 and a missing one 0, so 0.5 tells them apart
  // despite rounding.
  if (dot3(direction, direction) >= 0.5f) {
    float colour[4], tm[12];
    texture6(base, colour);
    getTransformAtTime(time, tm);
    // The mean of the three colour values, scaled by the length of the transform's first three
    // entries and the multiplier: length 2, colours 0.2, 0.3 and 0.4 and m = 0.5 give 0.3.
    const float amount = std::sqrt(dot3(tm, tm)) * (colour[0] + colour[1] + colour[2]) / 3.0f * m;
    for (int k = 0; k < 3; ++k) {
      out->offset[k] = direction[k] * amount;
      out->base[k] = base[k];
      out->direction[k] = direction[k];
    }
    out->amount = amount;
  } else {
    memset(out, 0, sizeof *out);
  }
}

// Row a of out is the change of the field for one cell along axis a, blended from the forward
// differences at the eight corners. field must hold an entry for every grid cell; channelGradient
// checks the count first.
void VolumeShader::displacementJacobian(const float point[3], const LmUtils::Vector* field,
                                        float out[9]) const {
  float fraction[3], weight[3];
  int cell[3], border = 0;
  const int64_t index = cellIndexAndWeights(point, fraction, weight, cell, border);
  const int n[3] = {gridExtent(0), gridExtent(1), gridExtent(2)};
  const int64_t strides[3] = {1, n[0], int64_t(n[0]) * n[1]};
  for (int i = 0; i < 9; ++i) out[i] = 0.0f;
  for (int corner = 0; corner < 8; ++corner) {
    const int d[3] = {corner & 1, (corner >> 1) & 1, (corner >> 2) & 1};
    if ((d[0] && (border & 1)) || (d[1] && (border & 2)) || (d[2] && (border & 4))) continue;
    const float w = (d[0] ? fraction[0] : weight[0]) * (d[1] ? fraction[1] : weight[1]) *
                    (d[2] ? fraction[2] : weight[2]);
    const int64_t c = index + d[0] * strides[0] + d[1] * strides[1] + d[2] * strides[2];
    for (int a = 0; a < 3; ++a) {
      // A corner in the last cell of an axis has no neighbour above it, so it adds nothing to that
      // row.
      if (cell[a] + d[a] + 1 >= n[a]) continue;
      const LmUtils::Vector& hi = field[c + strides[a]];
      const LmUtils::Vector& lo = field[c];
      out[3 * a] += w * (hi.x - lo.x);
      out[3 * a + 1] += w * (hi.y - lo.y);
      out[3 * a + 2] += w * (hi.z - lo.z);
    }
  }
}
