// Stepping a ray segment: one sample per step, its opacity and colour, and its lighting from the renderer or
// from the grid light cache, with the render-element values a step leaves in the illuminator.
#include <algorithm>
#include <cmath>

#include "kyxutils/Log.h"
#include "shading/QuietBricks.h"
#include "shading/RaySegment.h"
#include "shading/VolumeShader.h"

using Illuminator = VolumeShader::Illuminator;
using VS = VolumeShader;

namespace {

// Steps in one call that may be skipped as transparent before the call gives up: a step length of 0 must
// not hang a render thread.
const int kMaxStepsPerCall = 1000000;

// Elements whose bit is clear are left untouched, so their stored values may belong to an earlier
// step.
bool wants(const Illuminator& il, int element) {
  return (il.elementMask >> element) & 1;
}

// The fourth component repeats the third, a convention scaleElement keeps up.
void setElement(Illuminator& il, int element, float r, float g, float b) {
  il.elements[element][0] = r;
  il.elements[element][1] = g;
  il.elements[element][2] = b;
  il.elements[element][3] = b;
}

// Multiplies in place, so it must run once per step, after the element has received its unscaled
// value.
void scaleElement(Illuminator& il, int element, const float* f) {
  for (int c = 0; c < 3; ++c) il.elements[element][c] *= f[c];
  il.elements[element][3] *= f[2];
}

// The light of a diffuse colour D at grid point P, added to `colour`.
void lightStepDiffuse(VolumeShader& shader, bool useCache, const float P[3], Illuminator& il, RaySegment& sg,
                      const float D[3], float colour[3]) {
  const float* op = sg.stepOpacity;
  if (useCache) {
    // The cache is handed the illuminator, so the step's diffuse colour is placed there before the
    // look-up.
    il.diffuseColor[0] = D[0];
    il.diffuseColor[1] = D[1];
    il.diffuseColor[2] = D[2];
    il.diffuseColor[3] = D[2];
    float L[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Every use of the light below is scaled by the step's opacity or its diffuse colour: a step that has
    // neither (an empty sample between puffs) would only fill the cache's cells around it for nothing.
    const bool contributes = op[0] != 0.0f || op[1] != 0.0f || op[2] != 0.0f || D[0] != 0.0f ||
                             D[1] != 0.0f || D[2] != 0.0f;
    // Without a cache, L stays zero and the elements below are still written, as black, so no
    // value of an earlier step lingers.
    if (shader.lightCache && contributes) shader.lightCache->getGridLight(L, shader, P, il);
    // The cached light carries no surface colour: elements 2 and 3 weight it by opacity, 0 and 1
    // by the diffuse colour. Within each pair the values are equal here, while the direct path
    // below separates them by subtracting elements 6 and 7.
    if (wants(il, 2)) setElement(il, 2, op[0] * L[0], op[1] * L[1], op[2] * L[2]);
    if (wants(il, 3)) setElement(il, 3, op[0] * L[0], op[1] * L[1], op[2] * L[2]);
    if (wants(il, 0)) setElement(il, 0, D[0] * L[0], D[1] * L[1], D[2] * L[2]);
    if (wants(il, 1)) setElement(il, 1, D[0] * L[0], D[1] * L[1], D[2] * L[2]);
    if (wants(il, 4)) scaleElement(il, 4, D);
    if (wants(il, 5)) scaleElement(il, 5, op);
    if (wants(il, 6)) scaleElement(il, 6, D);
    if (wants(il, 7)) scaleElement(il, 7, op);
    for (int c = 0; c < 3; ++c) colour[c] += D[c] * L[c];
    return;
  }
  const float D4[4] = {D[0], D[1], D[2], D[2]};
  float R[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // The diffuse colour goes into the call, so R comes back as finished colour and is added below
  // without a further multiplication by D, unlike the cached light.
  il.illuminate(R, P, D4, nullptr, 0);
  if (shader.settings.lightCacheSelfShadow && shader.selfIllumMap.allocated) {
    const LmUtils::Color s = shader.selfIllumination(P);
    R[0] += D[0] * s.r;
    R[1] += D[1] * s.g;
    R[2] += D[2] * s.b;
  }
  for (int c = 0; c < 3; ++c) colour[c] += R[c];
  // Must precede the subtraction at the end of this function, which needs element 7 already
  // weighted by opacity.
  if (wants(il, 7)) scaleElement(il, 7, op);
  if (wants(il, 0))
    setElement(il, 0, R[0] - il.elements[6][0], R[1] - il.elements[6][1], R[2] - il.elements[6][2]);
  if (wants(il, 1)) setElement(il, 1, R[0], R[1], R[2]);
  if (wants(il, 2) || wants(il, 3)) {
    float e3[3];
    for (int c = 0; c < 3; ++c) {
      const float v = op[c] * R[c];
      // Divides the diffuse colour back out to leave opacity times light: opacity 0.5, R 0.2 and D
      // 0.1 give 1. When D is 0 the comparison fails and the result is 0, so no infinity or NaN
      // reaches the element.
      e3[c] = std::fabs(v) < std::fabs(D[c]) * 1e18f ? v / D[c] : 0.0f;
    }
    setElement(il, 3, e3[0], e3[1], e3[2]);
    setElement(il, 2, e3[0] - il.elements[7][0], e3[1] - il.elements[7][1], e3[2] - il.elements[7][2]);
  }
}

bool hasFireOpacity(const VolumeShader& shader) {
  return shader.fireOpacityLut || (shader.flags & VS::kFireOpacityTexture);
}

// The brick bits that let a step of this call be skipped without sampling (see QuietBricks), or 0 when the
// call's steps must all be sampled: a point evaluation that reads textures, displaces or moves the point,
// a request without the sources the bricks were judged by, or a step length the skip test does not pass at
// opacity 0.
uint8_t quietNeed(const VolumeShader& shader, bool full, int request, float worldStep) {
  const QuietBricks* q = shader.quietBricks;
  const uint32_t fl = shader.flags;
  const VolumeShaderSettings& st = shader.settings;
  const uint32_t pointHooks = VS::kEmissionTexture | VS::kFireOpacityTexture | VS::kTransparencyTexture |
                              VS::kEmissionModulated | VS::kFireOpacityModulated |
                              VS::kTransparencyModulated | VS::kAbsorptionTexture |
                              VS::kDisplacementComputed | VS::kIsosurface;
  // Bit 4 requests the transparency channel. Without it the step's opacity was not going to come
  // from the channel the bricks describe.
  if (!q || !(fl & VS::kGridBoxSet) || (fl & pointHooks) || st.motionBlurOn || !(request & 4)) return 0;
  // The negated form also rejects a NaN threshold, which a plain comparison the other way round
  // would let through.
  if (!(0.0f <= worldStep * st.skipTransparency)) return 0;
  // A shadow step multiplies its opacity by this factor, and zero times infinity is NaN, so a step
  // of zero opacity would no longer pass the skip test.
  if (!full && !std::isfinite(st.shadowOpacityFactor)) return 0;
  if (!q->matches(shader)) return 0;
  uint8_t need = QuietBricks::kClear;
  const bool emissionOn = fl & VS::kEmission;
  // In mode 1 a step can glow with zero opacity, so a brick must be dark as well as clear to be
  // skipped.
  if (full && emissionOn && st.fireOpacityMode == 1) {
    if (!(request & 1)) return 0;
    need |= QuietBricks::kDark;
  }
  // In mode 2 fire opacity can replace a zero smoke opacity, so the brick must hold no fire
  // either.
  if (full && emissionOn && st.fireOpacityMode == 2 && hasFireOpacity(shader)) {
    if (!(request & 1)) return 0;
    need |= QuietBricks::kNoFire;
  }
  return need;
}

// Emission, render elements, diffuse colour and lighting of the segment's current step.
void shadeStepLight(VolumeShader& shader, RaySegment& sg, Illuminator& il, float time, float /*fade*/,
                    const VolumeSample& s) {
  const uint32_t fl = shader.flags;
  const VolumeShaderSettings& st = shader.settings;
  const bool emissionOn = fl & VS::kEmission;
  const bool fireMode2 = st.fireOpacityMode == 2 && emissionOn;
  // Mode 1 falls through both branches when emission is on and not suppressed: stepColor then
  // keeps what shadeSegmentStep stored, which depends on step length and not on opacity. In mode 2
  // with a fire opacity source, a step whose opacity was not replaced emits nothing.
  if (!emissionOn || ((il.rayFlags & 0x40) && (fl & VS::kAdditionalLights)) ||
      (fireMode2 && hasFireOpacity(shader) && !(sg.opacityReplaced > 0.0f))) {
    sg.stepColor[0] = sg.stepColor[1] = sg.stepColor[2] = 0.0f;
  } else if (st.fireOpacityMode != 1) {
    const LmUtils::Color e = shader.emissionColor(s, sg.lastStepLength, false);
    sg.stepColor[0] = sg.stepOpacity[0] * e.r;
    sg.stepColor[1] = sg.stepOpacity[1] * e.g;
    sg.stepColor[2] = sg.stepOpacity[2] * e.b;
  }
  il.setShader(&shader);
  // Taken before the lighting is added to stepColor, so element 9 holds emission alone.
  if (wants(il, 9)) setElement(il, 9, sg.stepColor[0], sg.stepColor[1], sg.stepColor[2]);
  const float mean = (sg.stepOpacity[0] + sg.stepOpacity[1] + sg.stepOpacity[2]) / 3.0f;
  if (wants(il, 10)) {
    const LmUtils::Vector v = shader.velocityAt(sg.lastSamplePoint);
    if (v.x == 0.0f && v.y == 0.0f && v.z == 0.0f) {
      setElement(il, 10, 0.0f, 0.0f, 0.0f);
    } else {
      const float vf[3] = {v.x * il.frameTimeFactor, v.y * il.frameTimeFactor, v.z * il.frameTimeFactor};
      const float* P = sg.lastSamplePoint;
      const float* rd = shader.gridToWorldRotationDelta;
      const float* a = shader.gridToWorldStart;
      float m[3];
      // Adds two movements of the sample: its shift under the grid's delta transform, and its own
      // velocity turned by the start matrix. The velocity is a direction, so the matrix's
      // translation is left out of that part.
      for (int c = 0; c < 3; ++c)
        m[c] = P[0] * rd[c] + P[1] * rd[3 + c] + P[2] * rd[6 + c] + vf[0] * a[c] + vf[1] * a[3 + c] +
               vf[2] * a[6 + c] + shader.gridToWorldTranslationDelta[c];
      LmUtils::Vector q[4] = {};
      il.cameraQuery(q);
      const float t = sg.position;
      // U and V are the camera's two base vectors advanced to the step's distance t along the ray.
      const float U[3] = {q[0].x + t * q[2].x, q[0].y + t * q[2].y, q[0].z + t * q[2].z};
      const float V[3] = {q[1].x + t * q[3].x, q[1].y + t * q[3].y, q[1].z + t * q[3].z};
      auto cross = [](const float* x, const float* y, float* o) {
        o[0] = x[1] * y[2] - x[2] * y[1];
        o[1] = x[2] * y[0] - x[0] * y[2];
        o[2] = x[0] * y[1] - x[1] * y[0];
      };
      auto dot = [](const float* x, const float* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
      float N[3], mv[3], un[3];
      cross(V, U, N);
      const float n2 = dot(N, N);
      cross(m, V, mv);
      cross(U, N, un);
      // Solves for the parts of m along U and V by projecting onto their normal N, with the sign
      // of the U part flipped. With U = (1,0,0), V = (0,1,0) and m = (3,2,0) this gives x = -3, y
      // = 2. Parallel vectors make n2 zero and give no movement.
      const float x = n2 > 0.0f ? dot(mv, N) / n2 : 0.0f;
      const float y = n2 > 0.0f ? dot(un, m) / n2 : 0.0f;
      setElement(il, 10, x * mean, y * mean, 0.0f);
      il.elements[10][3] = 0.0f;
    }
  }
  if (wants(il, 11))
    setElement(il, 11, sg.stepOpacity[0] * shader.elementColor[0], sg.stepOpacity[1] * shader.elementColor[1],
               sg.stepOpacity[2] * shader.elementColor[2]);
  if (wants(il, 12)) {
    // Distance of the one-sided difference: a whole voxel for sampler 0, a hundredth of one for
    // the others. It is not divided out, because the vector is normalised below.
    const float h = st.sampler == 0 ? 1.0f : 0.01f;
    float g[3];
    for (int axis = 0; axis < 3; ++axis) {
      float p[3] = {sg.lastSamplePoint[0], sg.lastSamplePoint[1], sg.lastSamplePoint[2]};
      p[axis] += h;
      VolumeSample other;
      shader.sample(p, &other, 0x4, nullptr, time, st.sampler);
      const LmUtils::Color o = shader.transparency(other, sg.lastStepLength);
      // Centre minus neighbour, so the vector points towards falling opacity: 0.4 here and 0.3 one
      // step along the axis give +0.1.
      g[axis] = sg.lastMeanOpacity - (o.r + o.g + o.b) / 3.0f;
    }
    const float* w = shader.worldToGridStart;
    float n[3];
    // A gradient goes to world space through the transpose of the world-to-grid matrix, which
    // keeps it perpendicular to the surface under uneven scaling.
    for (int k = 0; k < 3; ++k) n[k] = g[0] * w[3 * k] + g[1] * w[3 * k + 1] + g[2] * w[3 * k + 2];
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const float big = std::max({std::fabs(n[0]), std::fabs(n[1]), std::fabs(n[2])});
    // Fails for a zero length, which leaves a flat region's normal at zero instead of dividing by
    // it.
    if (big < len * 1e18f)
      for (float& c : n) c /= len;
    // In plain volumetric mode the normal is weighted by the step's opacity; otherwise it keeps
    // unit length.
    const float scale = (shader.flags & VS::kPlainVolumetric) ? mean : 1.0f;
    setElement(il, 12, n[0] * scale, n[1] * scale, n[2] * scale);
  }
  // A step whose opacity was replaced by fire takes no diffuse light.
  if ((fl & VS::kDiffuse) && !(sg.opacityReplaced > 0.0f)) {
    const LmUtils::Color dc = shader.diffuseColor(s);
    const float mul = st.scatterMode != 0 ? st.diffuseMultiplier : 1.0f;
    // D already includes the step's opacity, so the lighting below must not apply it again.
    const float D[3] = {dc.r * sg.stepOpacity[0] * mul, dc.g * sg.stepOpacity[1] * mul,
                        dc.b * sg.stepOpacity[2] * mul};
    if (wants(il, 8)) setElement(il, 8, D[0], D[1], D[2]);
    const bool lit = !(il.rayFlags & 0x20) || (shader.shadeMask & 0x10);
    const bool asked = (fl & (VS::kLightCache | VS::kPlainVolumetric)) || (il.rayFlags & (0x8 | 0x40));
    if (lit && asked) {
      const bool useCache = (fl & VS::kLightCache) && !(il.rayFlags & Illuminator::kNoLightCache);
      lightStepDiffuse(shader, useCache, sg.lastSamplePoint, il, sg, D, sg.stepColor);
    }
  }
}

// VolumeShader::stepOpacity, with internal linkage so that the stepping, which calls it on every step of a
// ray, has it compiled in (a member's body may be replaced at link time, and is not).
[[gnu::always_inline]] inline void opacityOfStep(VolumeShader& shader, const VolumeSample& s, float step,
                                                 float op[3]) {
  const uint32_t flags = shader.flags;
  const VolumeShaderSettings& settings = shader.settings;
  // The absorption colour and whether it is grey.
  float a[3] = {settings.absorption[0], settings.absorption[1], settings.absorption[2]};
  // Grey lets one exponential serve all three channels. An absorption texture overrides this
  // answer for its own sample.
  bool grey = !(flags & VS::kAbsorptionColored);
  op[0] = op[1] = op[2] = 0.0f;
  if (flags & VS::kTransparencyTexture) {
    if (flags & VS::kAbsorptionTexture) grey = shader.absorptionFromTexture(s, a);
    shader.textureOpacity(s, step, a, op);
  } else {
    float d;
    if (shader.transparencyLut) {
      // The table yields the extinction itself; without one the channel value is multiplied by
      // smokeExtinction.
      d = shader.transparencyLut[VS::lutIndex(s.values[2])];
    } else {
      if (s.values[2] == 0.0f) return;
      d = s.values[2] * settings.smokeExtinction;
    }
    // Returning here leaves op at zero and spares an empty step the texture reads and the
    // exponentials.
    if (d == 0.0f) return;
    const float sd = d * step;
    if (sd == 0.0f) return;
    if (flags & VS::kAbsorptionTexture) grey = shader.absorptionFromTexture(s, a);
    // Opacity from extinction over a length: d = -0.693, a step of 1 and an absorption of 1 give 1
    // - exp(-0.693), about 0.5. Extinction must be negative for the opacity to be positive.
    op[0] = 1.0f - fastExp(sd * a[0]);
    if (grey) {
      op[1] = op[2] = op[0];
    } else {
      op[1] = 1.0f - fastExp(sd * a[1]);
      op[2] = 1.0f - fastExp(sd * a[2]);
    }
  }
  // Modulation adjusts an opacity that is already there; a step at zero is not offered to the
  // texture.
  if ((flags & VS::kTransparencyModulated) && (op[0] > 0.0f || op[1] > 0.0f || op[2] > 0.0f))
    shader.modulateOpacity(s, op);
}

}  // namespace

void VolumeShader::stepOpacity(const VolumeSample& s, float step, float op[3]) {
  opacityOfStep(*this, s, step, op);
}

// Advances the segment to its next visible step and returns 1 with the step's results in `sg`, or
// 0 once the end is passed. Position and end flag live in the segment, so repeated calls continue
// where the last one stopped. Shadow steps return after opacity, and probabilistic steps leave
// their lighting to shadeSegmentSample.
int VolumeShader::shadeSegmentStep(RaySegment& sg, Illuminator& il, float time, bool first,
                                   LmUtils::Color* diffuseOut) {
  const VolumeShaderSettings& st = settings;
  const bool full = sg.flags & RaySegment::kFullShading;
  const bool probabilistic = sg.flags & RaySegment::kProbabilistic;
  const bool jitter = flags & kJitter;
  // One random value serves the whole segment: it shifts the samples together and keeps their
  // spacing.
  if (first && jitter) il.jitter = il.nextRandom(0);
  const float p0 = sg.position;
  sg.heldEmission[0] = sg.heldEmission[1] = sg.heldEmission[2] = 0.0f;
  bool repeated = false;
  const bool emissionOn = flags & kEmission;
  const bool fireMode0 = st.fireOpacityMode == 0 && emissionOn;
  const bool fireMode1 = st.fireOpacityMode == 1 && emissionOn;
  const bool fireMode2 = st.fireOpacityMode == 2 && emissionOn;
  // A probabilistic step asks for no more than its opacity decision needs. The shading channels
  // are fetched later, by shadeSegmentSample.
  int request = probabilistic ? ((fireMode1 || fireMode2) ? 1 : 0) : (full ? int(st.channelUseMask) : 0);
  if (!(flags & kTransparencyTexture) && ((flags & kDiffuse) || fireMode0)) request |= 4;
  if ((flags & kDiffuse) && diffuseOut) request |= int(st.channelUseMask) | 2;
  // Certain ray flags lower the sampler to 0 or cap it at 1. The setting itself is not changed.
  int row = st.sampler;
  if ((il.rayFlags & 0x40) || ((il.rayFlags & 0x100) && (il.rayFlags & 0x200)))
    row = 0;
  else if ((il.rayFlags & 0x200) && row > 1)
    row = 1;
  const int64_t sx = gridExtent(0), sy = gridExtent(1), sz = gridExtent(2);
  // Most steps are those of shadow rays, one per call: what the segment's steps share is worked out once.
  if (first || !(sg.flags & RaySegment::kStepKnown) || sg.stepRequest != request) {
    const float m =
        std::max({std::fabs(sg.direction[0]), std::fabs(sg.direction[1]), std::fabs(sg.direction[2])});
    const float base = full ? st.renderStep : st.shadowStep;
    // Sized so that a step covers `base` voxels along the dominant axis, given that invDirLength
    // is the reciprocal of dirLength. A direction of (2,1,0) with a base of 0.5 gives a parameter
    // step of 0.25, moving 0.5 voxels in x and 0.25 in y.
    const float gridStep = sg.dirLength * base / m;
    sg.stepParameter = gridStep * sg.invDirLength;
    sg.stepWorldLength = gridStep * sg.worldPerGrid;
    sg.stepRequest = request;
    sg.stepQuietNeed = quietNeed(*this, full, request, sg.stepWorldLength);
    sg.stepBricked = stepSamplesBricks(request);
    sg.stepQuiet = QuietBricks::Last();
    sg.stepBusy = QuietBricks::Busy();
    // An inverted span, 1 to 0, contains no parameter, so the first test has to consult the
    // bricks.
    sg.stepSpan[0] = 1.0f;
    sg.stepSpan[1] = 0.0f;
    sg.stepSpanOf = sg.stepQuiet.serial;
    sg.flags |= RaySegment::kStepKnown;
  }
  const float dt = sg.stepParameter;
  const float worldStep = sg.stepWorldLength;
  const uint8_t need = sg.stepQuietNeed;
  // The brick sampler stands in for sampler 1 alone, and the row depends on this call's ray flags.
  const bool bricked = sg.stepBricked && row == 1;
  QuietBricks::Last& quiet = sg.stepQuiet;
  // A transparency map skips steps without clearing them, and heat haze takes one step per call: both need
  // every step taken by the loop itself.
  const bool runQuiet = need && !(flags & kHeatHaze) && transparencyMap.cellCount == 0;

  for (int round = 0;; ++round) {
    if (round >= kMaxStepsPerCall) {
      sg.flags |= RaySegment::kEndReached;
      break;
    }
    // Heat haze must hand back a result per step, so a skipped step returns 1 with zero opacity
    // and colour rather than moving on.
    if (repeated && (flags & kHeatHaze)) {
      for (int c = 0; c < 3; ++c) sg.stepOpacity[c] = sg.stepColor[c] = 0.0f;
      return 1;
    }
    repeated = true;
    sg.position += dt;
    const float unclamped = sg.position;
    if (sg.position > sg.end) {
      // The first overshoot is pulled back to the end and marked; an overshoot after that finishes
      // the segment.
      if (sg.flags & RaySegment::kEndReached) break;
      sg.position = sg.end;
      sg.flags |= RaySegment::kEndReached;
    }
    // Jitter moves the sample back from the unclamped position, so an overshooting step may still
    // be sampled. With the end at 10, a position of 10.2, a step of 0.5 and a jitter of 0.6, t is
    // 9.9 and counts; without jitter it is 10.2 and the loop ends.
    const float t = jitter ? unclamped - dt * il.jitter : unclamped;
    if (t > sg.end) break;
    const float P[3] = {sg.origin[0] + t * sg.direction[0], sg.origin[1] + t * sg.direction[1],
                        sg.origin[2] + t * sg.direction[2]};
    if (transparencyMap.cellCount > 0) {
      int64_t c[3];
      bool in = true;
      for (int a = 0; a < 3; ++a) {
        // The cell must be chosen as the sampler chooses it: 3.6 falls in cell 4 for sampler 2 and
        // in cell 3 for the others.
        const float v = st.sampler == 2 ? std::floor(P[a] + 0.5f) : std::trunc(P[a]);
        in = in && v >= 0.0f && v < float(gridExtent(a));
        c[a] = in ? int64_t(v) : 0;
      }
      if (in) {
        // One bit per cell, x running fastest, 32 to a word: cell 70 is bit 6 of word 2. A set bit
        // skips the step. The 64-bit extents keep the product from overflowing on large grids.
        const int64_t cell = (c[2] * sy + c[1]) * sx + c[0];
        if (cell < transparencyMap.cellCount && (cell >> 5) < transparencyMap.words.count &&
            (transparencyMap.words[cell >> 5] >> (cell & 31)) & 1)
          continue;
      }
    }
    // A step inside the span already found quiet needs no brick look-up.
    if (need &&
        ((t >= sg.stepSpan[0] && t <= sg.stepSpan[1]) || quietBricks->quiet(P, need, quiet, sg.stepBusy))) {
      for (int c = 0; c < 3; ++c) sg.stepOpacity[c] = sg.stepColor[c] = 0.0f;
      if (!runQuiet) continue;
      // The quiet steps that follow, as the loop takes them but with the position in a register. The first
      // step that reaches the end or leaves the quiet bricks is left to the loop, which takes it again from
      // the same position.
      const float end = sg.end, jitterValue = il.jitter;
      const float o[3] = {sg.origin[0], sg.origin[1], sg.origin[2]};
      const float d[3] = {sg.direction[0], sg.direction[1], sg.direction[2]};
      float position = sg.position;
      float spanLo = sg.stepSpan[0], spanHi = sg.stepSpan[1];
      uint32_t spanOf = sg.stepSpanOf;
      const float reach = std::max(std::fabs(end), std::fabs(position));
      // Rounds taken here count towards the same cap, so a zero step length still ends the call.
      while (round + 1 < kMaxStepsPerCall) {
        const float next = position + dt;
        if (next > end) break;
        const float tn = jitter ? next - dt * jitterValue : next;
        if (tn > end) break;
        if (!(tn >= spanLo && tn <= spanHi)) {
          const float Q[3] = {o[0] + tn * d[0], o[1] + tn * d[1], o[2] + tn * d[2]};
          if (!quietBricks->quiet(Q, need, quiet, sg.stepBusy)) break;
          // The span is worked out again just when the look-up lands in another brick, told by its
          // serial.
          if (quiet.serial != spanOf) {
            spanOf = quiet.serial;
            QuietBricks::span(quiet, o, d, reach, spanLo, spanHi);
          }
        }
        position = next;
        ++round;
      }
      // Position and span go back to the segment before the outer loop advances again, so that it
      // resumes after the last quiet step.
      sg.position = position;
      sg.stepSpan[0] = spanLo;
      sg.stepSpan[1] = spanHi;
      sg.stepSpanOf = spanOf;
      continue;
    }
    VolumeSample s;
    if (bricked)
      sampleBrickedStep(P, &s, request);
    else
      sample(P, &s, request, nullptr, time, row);
    float op[3];
    opacityOfStep(*this, s, worldStep, op);
    if (!full) {
      op[0] *= st.shadowOpacityFactor;
      op[1] *= st.shadowOpacityFactor;
      op[2] *= st.shadowOpacityFactor;
    }
    bool replaced = false;
    if (full && fireMode2 && hasFireOpacity(*this)) {
      LmUtils::Color fo;
      // Fire opacity takes the place of the smoke's instead of adding to it, and exempts the step
      // from the transparency test below.
      if (fireOpacity(s, worldStep, fo)) {
        op[0] = fo.r;
        op[1] = fo.g;
        op[2] = fo.b;
        replaced = true;
      }
    }
    bool faint = false;
    // The threshold grows with step length, so halving the step does not by itself make steps
    // vanish: 0.001 over a step of 0.5 skips opacities up to 0.0005.
    if (!replaced && std::max(std::max(op[0], op[1]), op[2]) <= worldStep * st.skipTransparency) {
      for (int c = 0; c < 3; ++c) sg.stepOpacity[c] = sg.stepColor[c] = 0.0f;
      // In mode 1 a step too thin to see may still glow, so it goes on as `faint` with zero
      // opacity until its emission is known.
      if (!(full && fireMode1)) continue;
      faint = true;
      op[0] = op[1] = op[2] = 0.0f;
    }
    float f = 1.0f;
    if (st.borderFade > 0.0f) {
      float scale = 1.0f;
      // The fade width is given in world units and the distances below are in voxels; under motion
      // blur the scale is blended between start and end by time.
      if (!(flags & kIdentityTransforms))
        scale = st.motionBlurOn ? (1.0f - time) * worldToGridScaleStart + time * worldToGridScaleEnd
                                : worldToGridScaleStart;
      const float b = st.borderFade * scale;
      float d = b;
      // Distance to the nearest face of the grid, capped at the fade width, so f runs from 0 at
      // the face to 1 at the full width.
      for (int a = 0; a < 3; ++a) d = std::min({d, P[a], float(gridExtent(a) - 1) - P[a]});
      d = std::max(d, 0.0f);
      if (b > d) {
        f = d / b;
        // Scales the optical depth rather than the opacity: 0.75 at half fade becomes 1 - 0.25^0.5
        // = 0.5. Full opacity is kept apart, since raising 0 to the power 0 would make an opaque
        // sample at the face vanish.
        if (!faint)
          for (float& v : op) v = v >= 1.0f ? 1.0f : 1.0f - std::pow(1.0f - v, f);
      }
    }
    for (int c = 0; c < 3; ++c) sg.stepOpacity[c] = std::min(op[c], 1.0f);
    // shadeStepLight and a later shadeSegmentSample work from these fields, so they are stored
    // before either can run.
    for (int c = 0; c < 3; ++c) sg.lastSamplePoint[c] = P[c];
    sg.lastStepLength = worldStep;
    sg.lastSampleTime = time;
    sg.lastMeanOpacity = (sg.stepOpacity[0] + sg.stepOpacity[1] + sg.stepOpacity[2]) / 3.0f;
    if (!full) {
      if (diffuseOut) *diffuseOut = (flags & kDiffuse) ? diffuseColor(s) : LmUtils::Color{0.0f, 0.0f, 0.0f};
      return 1;
    }
    if (fireMode1) {
      LmUtils::Color e = {0.0f, 0.0f, 0.0f};
      if (!((il.rayFlags & 0x40) && (flags & kAdditionalLights))) {
        e = emissionColor(s, worldStep, false);
        if (st.borderFade > 0.0f) e = {e.r * f, e.g * f, e.b * f};
      }
      // A step with neither opacity nor enough emission is dropped after all.
      if (faint && e.r + e.g + e.b <= st.skipTransparency) continue;
      // Mode 1 emission is weighted by the step's world length, so the glow of a path does not
      // depend on how finely it is cut.
      sg.stepColor[0] = e.r * worldStep;
      sg.stepColor[1] = e.g * worldStep;
      sg.stepColor[2] = e.b * worldStep;
      // The glow is set aside in heldEmission, apart from the step's colour, which starts at zero
      // for the deferred shading.
      if (probabilistic) {
        for (int c = 0; c < 3; ++c) {
          sg.heldEmission[c] = sg.stepColor[c];
          sg.stepColor[c] = 0.0f;
        }
      }
    }
    // Read by shadeStepLight, also when shadeSegmentSample calls it later, so it is set even for a
    // probabilistic step.
    sg.opacityReplaced = replaced ? 1.0f : 0.0f;
    if (!probabilistic) shadeStepLight(*this, sg, il, time, f, s);
    // Leaves the final position slightly short of the end: an end of 10 and a step of 0.5 give
    // 9.99. The lower bound p0 keeps it from falling behind where this call began.
    if (!(flags & (kHeatHaze | kPlainVolumetric)) && (sg.flags & RaySegment::kEndReached) && jitter)
      sg.position = std::min(std::max(sg.end - 0.02f * dt, p0), sg.position);
    (void)sz;
    return 1;
  }
  // Nothing was found up to the end. Outside plain volumetric mode the last step's values are
  // cleared so they are not taken for a result.
  if (!(flags & kPlainVolumetric))
    for (int c = 0; c < 3; ++c) sg.stepOpacity[c] = sg.stepColor[c] = 0.0f;
  return 0;
}

// Completes a step that shadeSegmentStep took in probabilistic mode: samples its stored point
// again with the shading channels, then lights it using the opacity kept in the segment. It must
// therefore follow a step that returned 1, before the segment moves on.
void VolumeShader::shadeSegmentSample(RaySegment& sg, Illuminator& il, float time) {
  (void)time;
  VolumeSample s;
  const int row = (il.rayFlags & 0x140) ? 0 : settings.sampler;
  sample(sg.lastSamplePoint, &s, int(settings.channelUseMask), nullptr, sg.lastSampleTime, row);
  float f = 1.0f;
  borderFadeFactor(sg.lastSamplePoint, time, f);
  shadeStepLight(*this, sg, il, sg.lastSampleTime, f, s);
}

// Looks for the one point where the ray is stopped, by multiplying up what the steps let through
// until it falls to the random value r, and shades that point as fully opaque. With r = 0.4 and
// steps of opacity 0.5 the product goes 0.5, 0.25, so the second step is the event. Returns 1 with
// a hit, 0 without. r is read from il.jitter and not drawn here, so the caller must have set it.
int VolumeShader::findSegmentEvent(RaySegment& sg, Illuminator& il, float time, bool first) {
  const VolumeShaderSettings& st = settings;
  const bool full = sg.flags & RaySegment::kFullShading;
  const float r = il.jitter;
  float base = full ? st.renderStep : st.shadowStep;
  if (first) {
    // Shortens just the first step, so that rays do not sample at the same depths; the loop
    // restores the full length afterwards.
    if (flags & kJitter) base *= r;
    sg.skipAhead = 0.0f;
  }
  sg.position += base * sg.invDirLength;
  if (sg.position > sg.end) {
    for (int c = 0; c < 3; ++c) sg.stepOpacity[c] = sg.stepColor[c] = 0.0f;
    return 0;
  }
  // Later searches on the segment jump over the lead that an earlier one found practically clear.
  if (!first && sg.position < sg.skipAhead) sg.position = sg.skipAhead;
  int request = full ? int(st.channelUseMask) : 0;
  if (!(flags & kTransparencyTexture)) request |= 4;
  float T[3] = {1.0f, 1.0f, 1.0f};
  for (int round = 0; round < kMaxStepsPerCall; ++round) {
    const float P[3] = {sg.origin[0] + sg.position * sg.direction[0],
                        sg.origin[1] + sg.position * sg.direction[1],
                        sg.origin[2] + sg.position * sg.direction[2]};
    VolumeSample s;
    sample(P, &s, request, nullptr, time, st.sampler);
    float len = base * sg.worldPerGrid;
    // Here the shadow factor scales the length fed to the opacity, whereas shadeSegmentStep scales
    // the opacity itself.
    if (!full) len *= st.shadowOpacityFactor;
    const LmUtils::Color o = transparency(s, len);
    float op[3] = {o.r, o.g, o.b};
    float f = 1.0f;
    if (std::max({op[0], op[1], op[2]}) > len * st.skipTransparency && borderFadeFactor(P, time, f) &&
        f < 1.0f)
      for (float& v : op) v = 1.0f - std::pow(1.0f - v, f);
    for (int c = 0; c < 3; ++c) {
      sg.stepOpacity[c] = op[c];
      // Tracked per channel from 1 in each call, and kept from going negative when an opacity
      // exceeds 1.
      T[c] *= std::max(1.0f - op[c], 0.0f);
    }
    const float m = std::min({T[0], T[1], T[2]});
    // Remembers the farthest position reached while the ray was still within the skip threshold of
    // full transparency.
    if (m >= 1.0f - st.skipTransparency && sg.position > sg.skipAhead) sg.skipAhead = sg.position;
    // The channel that lets the least through decides the event.
    if (m <= r) {
      // The random choice already accounts for the partial opacity, so the hit counts in full, and
      // neither emission nor diffuse colour is weighted by opacity below.
      sg.stepOpacity[0] = sg.stepOpacity[1] = sg.stepOpacity[2] = 1.0f;
      if (full) {
        const LmUtils::Color e = emissionColor(s, len, true);
        sg.stepColor[0] = e.r;
        sg.stepColor[1] = e.g;
        sg.stepColor[2] = e.b;
        il.setShader(this);
        if (wants(il, 9)) setElement(il, 9, e.r, e.g, e.b);
        if (wants(il, 11)) setElement(il, 11, elementColor[0], elementColor[1], elementColor[2]);
        if (flags & kDiffuse) {
          LmUtils::Color dc = diffuseColor(s);
          if (st.scatterMode != 0)
            dc = {dc.r * st.diffuseMultiplier, dc.g * st.diffuseMultiplier, dc.b * st.diffuseMultiplier};
          const float D[4] = {dc.r, dc.g, dc.b, dc.b};
          if (wants(il, 8)) setElement(il, 8, D[0], D[1], D[2]);
          if (!(il.rayFlags & 0x20) || (shadeMask & 0x10)) {
            // Direct light already contains the diffuse colour; the cached light in the other
            // branch is multiplied by D when it is added.
            if (!(flags & kLightCache) || (il.rayFlags & Illuminator::kNoLightCache)) {
              float R[4] = {0.0f, 0.0f, 0.0f, 0.0f};
              il.illuminate(R, P, D, nullptr, 0);
              for (int c = 0; c < 3; ++c) sg.stepColor[c] += R[c];
              if (wants(il, 0)) setElement(il, 0, R[0], R[1], R[2]);
              if (wants(il, 2)) {
                float e2[3];
                for (int c = 0; c < 3; ++c)
                  e2[c] = std::fabs(R[c]) < std::fabs(D[c]) * 1e18f ? R[c] / D[c] : 0.0f;
                setElement(il, 2, e2[0], e2[1], e2[2]);
              }
            } else {
              float L[4] = {0.0f, 0.0f, 0.0f, 0.0f};
              if (lightCache) lightCache->getGridLight(L, *this, P, il);
              if (wants(il, 2)) setElement(il, 2, L[0], L[1], L[2]);
              if (wants(il, 0)) setElement(il, 0, L[0] * D[0], L[1] * D[1], L[2] * D[2]);
              for (int c = 0; c < 3; ++c) sg.stepColor[c] += L[c] * D[c];
            }
          }
        }
      }
      return 1;
    }
    base = full ? st.renderStep : st.shadowStep;
    sg.position += base * sg.invDirLength;
    // Written as a negation so that a position that became NaN also ends the search.
    if (!(sg.position < sg.end)) break;
  }
  sg.stepOpacity[0] = sg.stepOpacity[1] = sg.stepOpacity[2] = 0.0f;
  return 0;
}
