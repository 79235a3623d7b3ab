// The per-point operations of the volume shader: channel values, emission, scattering colour, step opacity,
// fire opacity, border fade and the inside test. They run on every render thread, read only what the set-up
// stored and allocate nothing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "shading/VolumeShader.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/grid/ChannelBricks.h"
#include "sim/core/grid/ChannelSampling.h"

namespace {

// NaN fails the first comparison and becomes 0.
float clamp01(float v) {
  return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

// The table holds three floats per entry, hence the factor on the index.
LmUtils::Color lutColour(const float* table, float v) {
  const float* e = table + 3 * VolumeShader::lutIndex(v);
  return {e[0], e[1], e[2]};
}

// The maps of a sample: values 0 .. 2 through lutInputMap, value 3 through surfaceMap, unless asked raw.
[[gnu::always_inline]] inline void mapValues(const VolumeShader& shader, int request, float* v) {
  if (request & VolumeShader::kRequestRaw) return;
  for (int i = 0; i < 3; ++i)
    if (request & (1 << i)) v[i] = v[i] * shader.lutInputMap[i][1] + shader.lutInputMap[i][0];
  if (request & 8) v[3] = v[3] * shader.surfaceMap[1] + shader.surfaceMap[0];
}

}  // namespace

// Fills position, texture coordinates and the requested channel values. Displacement moves the
// point first and motion blur second, and the coordinates are recomputed after each so that
// textures are read at the final place. outDisp is written only if displacement was applied.
void VolumeShader::sample(const float point[3], VolumeSample* out, int request, DisplacementSample* outDisp,
                          float time, int sampler) {
  if (sampler == -1) sampler = settings.sampler;
  // Other values fall back to 0, which keeps the table index below within 0 to 23.
  if (sampler != 1 && sampler != 2) sampler = 0;
  // Channels that are not requested read as 0 instead of stale values.
  for (float& v : out->values) v = 0.0f;
  out->uvw[0] = out->uvw[1] = out->uvw[2] = 0.0f;
  if (!(flags & kGridBoxSet)) {
    out->position[0] = out->position[1] = out->position[2] = 0.0f;
    return;
  }
  memcpy(out->position, point, sizeof out->position);
  toTextureCoordinates(out->position, sampler, out->uvw);
  // An empty request still gets its position and texture coordinates, without displacement or
  // motion.
  if (request == 0) return;
  if ((flags & kDisplacementComputed) && !(request & kRequestNoDisplacement)) {
    DisplacementSample d;
    displacementAt(out->position, &d, time);
    if (outDisp) *outDisp = d;
    for (int c = 0; c < 3; ++c) out->position[c] += d.offset[c];
    toTextureCoordinates(out->position, sampler, out->uvw);
  }
  if (settings.motionBlurOn) {
    applyMotionOffset(out->position, time);
    toTextureCoordinates(out->position, sampler, out->uvw);
  }
  if (!(request & 0x7fff)) return;
  // Only slots 0 .. 6 have a place in the sample, so no further slot is handed to the sampler.
  const uint32_t plain = uint32_t(request) & 0xff & ~0x70u;
  // Bits 4 to 6 go to the sampler as a separate mask: a request of 0x19 splits into plain 0x09 and
  // weighted 0x10.
  const uint32_t weighted = uint32_t(request) & 0x70u;
  // Eight variants per sampler, chosen by bits 17 to 19: sampler 2 with variant 3 gives 19.
  const int kind = sampler * 8 + ((request >> 17) & 7);
  // The bricks are used only while they match the current channels; otherwise the same request
  // goes to the plain samplers.
  if (channelBricks && channelBricks->matches(channels))
    brickedSamplerTable[kind](*channelBricks, channels, out->position, out->values, 7, plain, weighted, 2);
  else
    channelSamplerTable[kind](channels, out->position, out->values, 7, plain, weighted, 2);
  float* v = out->values;
  mapValues(*this, request, v);
  // Comes after mapValues because it replaces value 3 altogether and applies surfaceMap itself,
  // even for a raw request.
  if ((flags & kSurfaceTexture) && (request & 8)) {
    float t[4];
    sampleTexture(t, 3, out->uvw, out->position);
    v[3] = (t[0] + t[1] + t[2]) / 3.0f * surfaceMap[1] + surfaceMap[0];
  }
}

// Tells whether sampleBrickedStep may stand in for sample. That path has no displacement, motion
// blur, weighted channels or sampler variants and leaves the texture coordinates at zero, so
// anything needing them must be refused here.
bool VolumeShader::stepSamplesBricks(int request) const {
  // Everything that reads the texture coordinates of a sample.
  const uint32_t textures = kEmissionTexture | kFireOpacityTexture | kDiffuseTexture | kTransparencyTexture |
                            kSurfaceTexture | kEmissionModulated | kFireOpacityModulated | kDiffuseModulated |
                            kTransparencyModulated | kAbsorptionTexture;
  return (flags & kGridBoxSet) && !(flags & (kDisplacementComputed | textures)) && !settings.motionBlurOn &&
         !(request & (0x70 | (7 << 17))) && channelBricks && channelBricks->matches(channels);
}

// Call only after stepSamplesBricks accepted the same request: the bricks are dereferenced without
// a check.
void VolumeShader::sampleBrickedStep(const float point[3], VolumeSample* out, int request) {
  for (float& v : out->values) v = 0.0f;
  out->uvw[0] = out->uvw[1] = out->uvw[2] = 0.0f;
  memcpy(out->position, point, sizeof out->position);
  if (request == 0) return;
  sampleBrickedLinear(*channelBricks, out->position, out->values, uint32_t(request) & 0xff);
  mapValues(*this, request, out->values);
}

// The map is coarser than the grid by selfIllumMapFactor: with a factor of 2, point 7 reads map
// position 3.5. Points beyond the map give black, and the negated comparisons send NaN the same
// way.
LmUtils::Color VolumeShader::selfIllumination(const float point[3]) {
  const float q[3] = {point[0] / selfIllumMapFactor, point[1] / selfIllumMapFactor,
                      point[2] / selfIllumMapFactor};
  for (int a = 0; a < 3; ++a)
    if (!(q[a] > -1.0f) || !(q[a] < float(selfIllumMapSize[a]))) return {0.0f, 0.0f, 0.0f};
  LmUtils::Vector v = {0.0f, 0.0f, 0.0f};
  sampleVectorChannelsSmooth(&selfIllumMap, q, &v, 1, 1, 0);
  return {v.x, v.y, v.z};
}

// A texture replaces the colour outright; otherwise it comes from the table or from values 4 to 6
// and may then be multiplied by the texture. Fire opacity scales the result last, and negative
// components end as 0.
LmUtils::Color VolumeShader::emissionColor(const VolumeSample& s, float step, bool applyFireOpacity) {
  if (!(flags & kEmission)) return {0.0f, 0.0f, 0.0f};
  LmUtils::Color c;
  float t[4];
  if (flags & kEmissionTexture) {
    sampleTexture(t, 0, s.uvw, s.position);
    const float m = settings.emissionMultiplier;
    c = {t[0] * m, t[1] * m, t[2] * m};
  } else {
    c = emissionColorLut ? lutColour(emissionColorLut, s.values[0])
                         : LmUtils::Color{s.values[4], s.values[5], s.values[6]};
    if (flags & kEmissionModulated) {
      sampleTexture(t, 0, s.uvw, s.position);
      c = {c.r * t[0], c.g * t[1], c.b * t[2]};
    }
  }
  if (applyFireOpacity && settings.fireOpacityMode == 2) {
    if (flags & kFireOpacityTexture) {
      sampleTexture(t, 11, s.uvw, s.position);
      const float p = settings.fireOpacityMultiplier * step;
      // The opacity of the whole step: a texture value of 0.5 with exponent 2 gives 1 - 0.25 =
      // 0.75.
      c.r *= 1.0f - std::pow(1.0f - clamp01(t[0]), p);
      c.g *= 1.0f - std::pow(1.0f - clamp01(t[1]), p);
      c.b *= 1.0f - std::pow(1.0f - clamp01(t[2]), p);
    } else if (fireOpacityLut) {
      const float f = fireOpacityLut[lutIndex(s.values[0])];
      // The table stores negative exponents. For -0.5 and a step of 2 the factor is 1 - exp(-1),
      // about 0.63; values from -0.001 upwards count as no opacity, so no emission is left.
      if (f < -0.001f) {
        const float o = 1.0f - fastExp(f * step);
        c = {c.r * o, c.g * o, c.b * o};
        if (flags & kFireOpacityModulated) {
          sampleTexture(t, 11, s.uvw, s.position);
          c = {c.r * t[0], c.g * t[1], c.b * t[2]};
        }
      } else {
        c = {0.0f, 0.0f, 0.0f};
      }
    }
  }
  return {std::max(c.r, 0.0f), std::max(c.g, 0.0f), std::max(c.b, 0.0f)};
}

LmUtils::Color VolumeShader::emission(const VolumeSample& s, float step) {
  return emissionColor(s, step, true);
}

// The first source available wins: texture, colour table, colour channels, then the fixed colour.
// The texture multiplies the result only when it is not itself the source.
LmUtils::Color VolumeShader::diffuseColor(const VolumeSample& s) {
  float t[4];
  if (flags & kDiffuseTexture) {
    sampleTexture(t, 1, s.uvw, s.position);
    return {t[0], t[1], t[2]};
  }
  LmUtils::Color c;
  if (diffuseColorLut)
    c = lutColour(diffuseColorLut, s.values[1]);
  else if (settings.diffuseFromRgb && (settings.channelUseMask & 0x70))
    c = {s.values[4], s.values[5], s.values[6]};
  else
    c = {settings.simpleColor[0], settings.simpleColor[1], settings.simpleColor[2]};
  if (flags & kDiffuseModulated) {
    sampleTexture(t, 1, s.uvw, s.position);
    c = {c.r * t[0], c.g * t[1], c.b * t[2]};
  }
  return c;
}

LmUtils::Color VolumeShader::transparency(const VolumeSample& s, float step) {
  float op[3];
  stepOpacity(s, step, op);
  return {op[0], op[1], op[2]};
}

void VolumeShader::textureOpacity(const VolumeSample& s, float step, const float a[3], float op[3]) {
  float t[4];
  sampleTexture(t, 2, s.uvw, s.position);
  // The exponent grows with the step, so the result does not depend on how a ray is divided: for
  // 0.5 and a = 1, one step of 1 lets 0.5 through, and so do two steps of 0.5 together.
  for (int c = 0; c < 3; ++c) op[c] = 1.0f - std::pow(1.0f - clamp01(t[c]), a[c] * step);
}

// Turns the texture colour into absorption per channel and returns true when the three are
// practically equal, so that one value can serve for all.
bool VolumeShader::absorptionFromTexture(const VolumeSample& s, float a[3]) {
  float t[4];
  sampleAbsorptionTexture(t, s.uvw, s.position);
  // The lower limit keeps the logarithm finite: black gives about 14.1. White gives 0, and
  // brighter values are held at 0 instead of turning negative.
  for (int c = 0; c < 3; ++c) a[c] = std::max(0.0f, -1.0195454f * std::log(std::max(t[c], 1e-6f)));
  return std::max({a[0], a[1], a[2]}) - std::min({a[0], a[1], a[2]}) <= 1e-6f;
}

void VolumeShader::modulateOpacity(const VolumeSample& s, float op[3]) {
  float t[4];
  sampleTexture(t, 2, s.uvw, s.position);
  for (int c = 0; c < 3; ++c) op[c] *= t[c];
}

// Returns false when the fire opacity of the step is negligible or not in use. The caller must
// then ignore out, which may not have been written.
bool VolumeShader::fireOpacity(const VolumeSample& s, float step, LmUtils::Color& out) {
  if (settings.fireOpacityMode != 2) return false;
  if (flags & kFireOpacityTexture) {
    float t[4];
    sampleTexture(t, 11, s.uvw, s.position);
    const float p = step * settings.fireOpacityMultiplier;
    float tr[3];
    for (int c = 0; c < 3; ++c) tr[c] = std::pow(1.0f - clamp01(t[c]), p);
    out = {1.0f - tr[0], 1.0f - tr[1], 1.0f - tr[2]};
    return !(tr[0] >= 0.999f && tr[1] >= 0.999f && tr[2] >= 0.999f);
  }
  if (!fireOpacityLut) return false;
  const float f = fireOpacityLut[lutIndex(s.values[0])];
  if (f >= -0.001f) return false;
  const float e = fastExp(f * step);
  out = {1.0f - e, 1.0f - e, 1.0f - e};
  if ((flags & kFireOpacityModulated) && e < 1.0f) {
    float t[4];
    sampleTexture(t, 11, s.uvw, s.position);
    out = {out.r * t[0], out.g * t[1], out.b * t[2]};
  }
  // Tested again after the texture, which can darken a visible opacity to almost nothing.
  return out.r > 0.001f || out.g > 0.001f || out.b > 0.001f;
}

// Returns true when the point lies within the fade width of a face, or outside the grid, with the
// factor falling to 0 at the face.
bool VolumeShader::borderFadeFactor(const float p[3], float time, float& factor) const {
  float a = settings.borderFade;
  if (!(a > 0.0f)) {
    factor = 1.0f;
    return false;
  }
  float scale = 1.0f;
  // The width is given in world units and converted to cells. Under motion blur the scale is
  // interpolated: at time 0.25 it is three quarters of the start and one quarter of the end value.
  if (!(flags & kIdentityTransforms))
    scale = settings.motionBlurOn ? (1.0f - time) * worldToGridScaleStart + time * worldToGridScaleEnd
                                  : worldToGridScaleStart;
  a *= scale;
  float d = a;
  // Starting from the width caps the distance, so a point deeper inside gets no fade. With a width
  // of 4 cells, a point 1 cell from the nearest face gets 1 / 4 = 0.25.
  for (int i = 0; i < 3; ++i) d = std::min({d, p[i], float(gridExtent(i) - 1) - p[i]});
  d = std::max(d, 0.0f);
  if (a > d) {
    factor = d / a;
    return true;
  }
  factor = 1.0f;
  return false;
}

// Moves the world point into the grid at the given time, then tests one value, either from the
// frame or from the shader's own surface channel.
bool VolumeShader::isInsideVolume(KestrixFrameData* frame, const float worldPoint[3], float time) {
  float tm[12], q[3];
  getTransformAtTime(time, tm);
  // The point is multiplied as a row vector, with the translation in the last three entries.
  for (int c = 0; c < 3; ++c)
    q[c] = worldPoint[0] * tm[c] + worldPoint[1] * tm[3 + c] + worldPoint[2] * tm[6 + c] + tm[9 + c];
  float value = 0.0f;
  if (frame) {
    frame->getVoxelValues(q, 1, 1, &value);
  } else {
    VolumeSample s;
    // Bit 3 requests the surface value alone. It comes back through surfaceMap and follows
    // displacement and motion blur, unlike the value read directly from a frame.
    sample(q, &s, 8, nullptr, time, -1);
    value = s.values[3];
  }
  return value > 0.99f;
}
