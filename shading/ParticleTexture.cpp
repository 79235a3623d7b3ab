/*
 * Reads particle channels as float triples and blends particle colours and vectors at a shaded
 * point. An adaptor unpacks its channel when constructed; later reads go through at(), which turns
 * an index out of range into a failed getValue. With a gradient set, buildParticleChannelLut has
 * to run before particleChannelColor, since it fills the table, scale and offset of the lookup.
 * The falloff and accumulation functions share a ParticleCollector whose sums depend on the blend
 * mode, so the mode must not change within a point.
 */
#include "shading/ParticleTexture.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "cache/FrameInfoText.h"
#include "cache/KestrixFramePartSys.h"
#include "kyxutils/ramps/EkvRamps.h"

namespace {

constexpr int kTableSize = 8000;

}  // namespace

// An adaptor that fails a test here keeps valid at 0, and its reads then fail without touching the
// system.
ParticleChannelKestrix::ParticleChannelKestrix(int slot, KestrixFramePartSys* owner)
    : channel(slot), system(owner), valid(0), stride(0) {
  if (!system || slot < 0 || slot >= KestrixFramePartSys::kChannelCount) return;
  const PartSysChannel& c = system->channels[slot];
  if (c.data.count == 0 && c.compressed.count == 0) return;
  if (!system->decompressChannel(slot, true)) return;
  valid = 1;
  stride = 4 * particleChannelArity(slot);
}

const uint8_t* ParticleChannelKestrix::at(int64_t index) const {
  if (!valid || index < 0 || index >= system->getCount()) return nullptr;
  const PartSysChannel& c = system->channels[channel];
  // The data must hold the particle whatever the count claims.
  if ((index + 1) * stride > c.data.count) return nullptr;
  return c.data.data + index * stride;
}

bool ParticleChannelKestrixFloat1::getValue(int64_t index, float out[3]) {
  const uint8_t* p = at(index);
  if (!p) return false;
  float v;
  memcpy(&v, p, sizeof v);
  out[0] = out[1] = out[2] = v;
  return true;
}

bool ParticleChannelKestrixFloat3::getValue(int64_t index, float out[3]) {
  const uint8_t* p = at(index);
  if (!p) return false;
  memcpy(out, p, 3 * sizeof(float));
  return true;
}

bool ParticleChannelKestrixInt64::getValue(int64_t index, float out[3]) {
  const uint8_t* p = at(index);
  if (!p) return false;
  int64_t v;
  memcpy(&v, p, sizeof v);
  // A float holds whole numbers exactly only up to 16777216, so larger IDs can merge: 16777217
  // reads as 16777216.
  out[0] = out[1] = out[2] = float(v);
  return true;
}

namespace KestrixParticleTexBase {

// The result is allocated with new and belongs to the caller. A known name gives an adaptor even
// if the system lacks that channel; its getValue then returns false.
ParticleChannelToVector3* createParticleChannelAdaptor(const KYXUtils::KyxString& name,
                                                       KestrixFramePartSys* system) {
  if (!system) return nullptr;
  if (name == "Position") return new ParticleChannelKestrixFloat3(0, system);
  if (name == particleChannelName(1).c_str()) return new ParticleChannelKestrixFloat3(1, system);
  if (name == particleChannelName(2).c_str()) return new ParticleChannelKestrixFloat1(2, system);
  if (name == "Age") return new ParticleChannelKestrixFloat1(3, system);
  if (name == "RGB") return new ParticleChannelKestrixFloat3(4, system);
  if (name == "ID") return new ParticleChannelKestrixInt64(10, system);
  if (name == particleChannelName(17).c_str()) return new ParticleChannelKestrixFloat1(17, system);
  return nullptr;
}

// With radius 2 and d = 1 the ratio is 0.25, so w is 0.75. In vector mode d also ends up as w,
// though the answer is false.
bool particleFalloff(ParticleCollector& collector, const ParticleSample& particle, float& d, float& w) {
  const float a = d / (particle.radius * particle.radius);
  if (a > 1.0f) return false;
  w = 1.0f - a;
  d = w;
  if (!(collector.settings & kVectorMode)) {
    d = w * particle.colourWeight;
    return true;
  }
  float v[3];
  for (int k = 0; k < 3; ++k) v[k] = (collector.point[k] - particle.position[k]) * w * particle.vectorWeight;
  float* sum = collector.vectorSum;
  switch (collector.blendMode) {
    case kAdd:
      for (int k = 0; k < 3; ++k) sum[k] += v[k];
      collector.count += 1.0f;
      break;
    case kWeighted:
      for (int k = 0; k < 3; ++k) sum[k] += v[k] * w;
      collector.count += w;
      break;
    default:
      // The longest vector wins, judged by squared length; on a tie the earlier one stays.
      if (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] > sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]) {
        for (int k = 0; k < 3; ++k) sum[k] = v[k];
        collector.count = 1.0f;
      }
      break;
  }
  return false;
}

void accumulateParticleColor(ParticleCollector& collector, const float c[4], float a, float b) {
  // The share of light the particle lets through: a = 0.5 and c[3] = 0.5 give 0.75, and two such
  // particles in add mode leave 0.5625 from a start of 1.
  const float keep = 1.0f - a * c[3];
  switch (collector.blendMode) {
    case kAdd:
      for (int k = 0; k < 3; ++k) collector.rgb[k] += b * c[k];
      collector.transmittance *= keep;
      break;
    case kWeighted:
      // Colour and transmittance both carry the factor a, so dividing them by weightSum yields
      // weighted means.
      for (int k = 0; k < 3; ++k) collector.rgb[k] += a * b * c[k];
      collector.weightSum += a;
      collector.transmittance += keep * a;
      break;
    default:
      for (int k = 0; k < 3; ++k) collector.rgb[k] = std::max(collector.rgb[k], b * c[k]);
      collector.transmittance = std::min(collector.transmittance, keep);
      break;
  }
}

void voronoiWeights(int count, float distance[], int32_t index[], float weight[]) {
  // The insertion sort moves both arrays in step, so weight[i] belongs to index[i] as it stands
  // after sorting, not to the caller's original order.
  for (int i = 1; i < count; ++i)
    for (int j = i; j > 0 && distance[j] < distance[j - 1]; --j) {
      std::swap(distance[j], distance[j - 1]);
      std::swap(index[j], index[j - 1]);
    }
  if (count <= 0) return;
  const float nearest = distance[0];
  float sum = 1.0f;
  weight[0] = 1.0f;
  for (int i = 1; i < count; ++i) {
    // A point on the nearest particle belongs to it alone.
    const bool close = nearest > 0.0f && distance[i] < 1.5f * nearest;
    // Falls from 1 at the nearest distance to 0 at 1.5 times it, so weights fade without a jump.
    // Distances 2 and 2.5 give 1 and 0.5, then 2/3 and 1/3 after the division.
    weight[i] = close ? 2.0f * (1.5f - distance[i] / nearest) : 0.0f;
    sum += weight[i];
  }
  for (int i = 0; i < count; ++i) weight[i] /= sum;
}

namespace {

float component(const float v[3], int which) {
  return which >= 0 && which < 3 ? v[which] : std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

}  // namespace

void buildParticleChannelLut(ParticleTexSettings& settings, int count, int which) {
  settings.component = which;
  if (!settings.gradient) return;
  settings.gradient->sortKeys();
  float lo = FLT_MAX, hi = -FLT_MAX;
  bool any = false;
  for (int i = 0; settings.channel && i < count; ++i) {
    float v[3];
    if (!settings.channel->getValue(i, v)) continue;
    const float x = component(v, which);
    lo = std::min(lo, x);
    hi = std::max(hi, x);
    any = true;
  }
  if (!any) lo = hi = 0.0f;
  const float range = hi - lo;
  // Equal lo and hi would divide by zero; scale and offset 0 send the value to entry 0 instead. A
  // range of 2 to 6 gives 0.25 and -0.5, so 4 maps to 0.5.
  settings.tableScale = range > 0.0f ? 1.0f / range : 0.0f;
  settings.tableOffset = range > 0.0f ? -lo / range : 0.0f;
  if (!settings.table.setSize(kTableSize * 3, nullptr, true)) return;
  for (int i = 0; i < kTableSize; ++i) {
    // The factor is 1 / 8000 and must change with kTableSize. In the range 2 to 6, entry 4000
    // holds the colour of 4, and the last entry lies one step below hi.
    const LmUtils::Color c = settings.gradient->evaluate(float(i) * 0.000125f * range + lo);
    settings.table[3 * i] = std::max(c.r, 0.0f);
    settings.table[3 * i + 1] = std::max(c.g, 0.0f);
    settings.table[3 * i + 2] = std::max(c.b, 0.0f);
  }
}

void particleChannelColor(ParticleTexSettings& settings, int64_t index, float rgba[4]) {
  float v[3];
  if (!settings.channel || !settings.channel->getValue(index, v)) {
    rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.0f;
    return;
  }
  rgba[3] = 1.0f;
  if (!settings.gradient || settings.table.count < kTableSize * 3) {
    for (int k = 0; k < 3; ++k) rgba[k] = v[k] * settings.scale + settings.offset;
    return;
  }
  const float x = component(v, settings.component) * settings.tableScale + settings.tableOffset;
  const float f = x * float(kTableSize) + 0.5f;
  // The limits are applied in float, before the cast, so huge values never reach int; NaN fails
  // the first comparison and takes entry 0.
  const int i = f >= 1.0f ? (f >= float(kTableSize - 1) ? kTableSize - 1 : int(f)) : 0;
  for (int k = 0; k < 3; ++k) rgba[k] = settings.table[3 * i + k];
}

}  // namespace KestrixParticleTexBase
