// What the particle texture of the render integration needs to blend the particles near a shaded point:
// adaptors that read one channel of a frame's particle system as three floats, the falloff of a particle at
// the point, the blending of particle colours and vectors, and the colour of a particle's channel value
// through a gradient table.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxString.h"
#include "shading/ParticleChannels.h"

class KestrixFramePartSys;
namespace EkvRamps {
class ColorRamp;
}

namespace KestrixParticleTexBase {

// One channel of a particle system read as three floats per particle.
class ParticleChannelToVector3 {
 public:
  virtual bool getValue(int64_t index, float out[3]) = 0;
  virtual ~ParticleChannelToVector3() = default;
};

// Blend modes of the particle texture.
enum BlendMode : int32_t { kAdd = 0, kWeighted = 1, kMaximum = 2 };

// The texture's settings bit for vector mode.
constexpr uint32_t kVectorMode = 0x8;

// A particle near the shaded point.
struct ParticleSample {
  float radius;
  float colourWeight;
  float vectorWeight;
  float position[3];
};

// A particle as the texture keeps it: its index in its source, its radius and amplitude, its shift (already a
// fraction, not percent) and its position.
struct Particle {
  int32_t index;
  float radius;
  float amplitude;
  float shift;
  float position[3];
};

// What the blending of one shaded point collects.
struct ParticleCollector {
  uint32_t settings = 0;
  int32_t blendMode = kAdd;
  float point[3] = {0.0f, 0.0f, 0.0f};
  float rgb[3] = {0.0f, 0.0f, 0.0f};
  // Transmittance: start 1 for the add and maximum modes, 0 for the weighted mode.
  float transmittance = 1.0f;
  float weightSum = 0.0f;
  float vectorSum[3] = {0.0f, 0.0f, 0.0f};
  float count = 0.0f;
};

// The particle texture's channel colouring.
struct ParticleTexSettings {
  ParticleChannelToVector3* channel = nullptr;
  // Null: the value itself, times scale plus offset, is the colour.
  EkvRamps::ColorRamp* gradient = nullptr;
  // 0, 1, 2: x, y or z of the value; 3 its length.
  int32_t component = 0;
  float scale = 1.0f;
  float offset = 0.0f;
  // The gradient over the component's range (8000 RGB entries) and the map of a component onto it.
  KYXUtils::KyxArray<float> table;
  float tableScale = 0.0f;
  float tableOffset = 0.0f;
};

// The adaptor of a channel name ("Position", the velocity channel's name, the size channel's name, "Age",
// "RGB", "ID", the viscosity channel's name); null for another name or no system. The channel is decompressed
// here.
ParticleChannelToVector3* createParticleChannelAdaptor(const KYXUtils::KyxString& name,
                                                       KestrixFramePartSys* system);

// Whether the particle reaches the point at squared distance `d`: the falloff w = 1 - d / radius^2 (false
// beyond the radius). Without vector mode d becomes w times the colour weight and the answer is true; in
// vector mode the particle's vector is blended into the collector here and the answer is false.
bool particleFalloff(ParticleCollector& collector, const ParticleSample& particle, float& d, float& w);

// Blends a particle colour with falloff a and weight b into the collector.
void accumulateParticleColor(ParticleCollector& collector, const float rgba[4], float a, float b);

// The Voronoi weights of `count` particles at distances `distance` (sorted here, nearest first, together with
// `index`): the nearest weighs 1, another closer than 1.5 times the nearest distance D weighs
// 2 (1.5 - d / D), the rest 0; the weights are then divided by their sum.
void voronoiWeights(int count, float distance[], int32_t index[], float weight[]);

// Sorts the gradient and tables it over the range of the component among the first `count` particles.
void buildParticleChannelLut(ParticleTexSettings& settings, int count, int component);

// The colour of a particle's channel value; (0, 0, 0, 0) when it cannot be read.
void particleChannelColor(ParticleTexSettings& settings, int64_t index, float rgba[4]);

}  // namespace KestrixParticleTexBase

// The adaptors: a channel slot of a frame's particle system.
class ParticleChannelKestrix : public KestrixParticleTexBase::ParticleChannelToVector3 {
 public:
  ParticleChannelKestrix(int slot, KestrixFramePartSys* system);

  int32_t channel;
  KestrixFramePartSys* system;
  uint8_t valid;
  int64_t stride;

 protected:
  // The particle's bytes; null when the adaptor is not valid or the index lies beyond the particles.
  const uint8_t* at(int64_t index) const;
};

class ParticleChannelKestrixFloat1 : public ParticleChannelKestrix {
 public:
  using ParticleChannelKestrix::ParticleChannelKestrix;
  bool getValue(int64_t index, float out[3]) override;
};

class ParticleChannelKestrixFloat3 : public ParticleChannelKestrix {
 public:
  using ParticleChannelKestrix::ParticleChannelKestrix;
  bool getValue(int64_t index, float out[3]) override;
};

class ParticleChannelKestrixInt64 : public ParticleChannelKestrix {
 public:
  using ParticleChannelKestrix::ParticleChannelKestrix;
  bool getValue(int64_t index, float out[3]) override;
};
