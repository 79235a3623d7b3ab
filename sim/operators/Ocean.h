// A procedural ocean surface: a few wave bands drawn from a wind spectrum (Pierson-Moskowitz), each realised
// as randomly placed, randomly turned wavelets on a jittered cell lattice. It answers the surface
// displacement at a point and time, the surface acceleration, three time samples of the surface for the wave
// force, a texture colour and a foam value.
//
// Generation depends only on the settings, so equal settings give equal waves. Configuration and copying
// happen outside sampling; every evaluation only reads and may run on any number of threads at once. The
// evaluations use the polynomial sine below instead of library trigonometry.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "lmutils/base/MathTypes.h"

// Settings of Ocean::foam.
struct OceanFoamParams {
  // Seconds a crest's foam lives.
  float lifetime;
  // 0 .. 1 of the amplitude sum a crest must reach.
  float threshold;
  float patternScaleY;
  float patternScaleX;
  float patternStrength;
  float patternFade;
  float baseColor[3];
  float foamColor[3];
};

class Ocean;

// One wavelet met by an evaluation: where the sample lies against its cell, its weight, random phase and
// turned direction.
struct OceanWavelet {
  float x, y;
  float time;
  int32_t timeMode;
  int64_t i, j;
  float fx, fy;
  float randomPhase;
  float weight;
  float dx, dy;
};

class Ocean {
 public:
  struct Wave {
    // Angular frequency, already multiplied by the frequency scale.
    float omega;
    float amplitude;
    // Wave number.
    float k;
    uint32_t seed;
  };

  struct FoamResult {
    float position[3];
    float time;
    float color[3];
    float amount;
  };

  // Axis code of a y-up ocean: y and z of points and results are swapped on the way in and out.
  static constexpr int kAxisYUp = 1;

  // The defaults, then generateWaves (5, 1.0).
  Ocean();

  // The wave bands for the wind and seed; answers the square root of the spectrum energy.
  float generateWaves(int count, float frequencyScale);
  // The ocean texture's settings; regenerates the waves.
  void configure(bool vectorMode, bool hasTransform, float sharpness, float crest, float coherence,
                 int32_t seed, float sceneScale, bool useWind, float windSpeed, float frequencyScale,
                 int waveCount, float heightScale, float textureOffset, int32_t timeMode, float time,
                 float loopPeriod, const LmUtils::Transform& transform);
  void setFrameTimes(float previous, float next);
  // The waves and every setting of other.
  void copyFrom(const Ocean& other);

  // Horizontal (vector mode) and vertical displacement at (x, y); filterWidth > 0 drops waves finer than it.
  LmUtils::Vector displacement(float x, float y, float time, float filterWidth) const;
  // The surface acceleration over the first waveLimit waves, without scene scaling.
  LmUtils::Vector acceleration(float x, float y, float time, int waveLimit) const;
  // The surface offset at the previous substep, now and at the next substep (out[0 .. 2]).
  void surfaceSamples(const LmUtils::Vector& point, float time, int axisCode, float dt, float stepsPerFrame,
                      LmUtils::Vector out[3]) const;
  LmUtils::Vector textureValue(const LmUtils::Vector& point, float time, int axisCode,
                               float filterWidth) const;
  FoamResult foam(int axisCode, const LmUtils::Vector& point, float time,
                  const OceanFoamParams& settings) const;

  // Places the wavelet of cell (w.i, w.j) for the wave; false when the cell's wavelet misses the sample.
  bool placeWavelet(OceanWavelet& w, const Wave& wave) const;
  // The wavelet's phase at its sample (without its random phase).
  float waveletPhase(const OceanWavelet& w, const Wave& wave, float loopPeriod, float fixedTime) const;

  KYXUtils::KyxArray<Wave> waves;
  float direction[2];
  float chopFactor;
  float amplitudeSum;
  float heightOffset;
  float heightScale;
  float textureOffset;
  float wind[2];
  int32_t seed;
  bool vectorMode;
  float spread;
  float sharpness;
  float cellScale;
  float sceneScale;
  // Ocean space to the texture's space, and back.
  LmUtils::Transform transform;
  LmUtils::Transform inverseTransform;
  bool hasTransform;
  bool useSceneScale;
  // 0 evaluation time, 1 fixed time, 2 loop.
  int32_t timeMode;
  float time;
  float loopPeriod;
  float frequencyScale;
  float previousTime;
  float nextTime;

 private:
  // Calls visit (wavelet) for every wavelet of the wave around (x, y) at the time.
  template <class Visit>
  void forEachWavelet(const Wave& wave, float x, float y, float sampleTime, Visit&& visit) const;
};

// The parabolic sine and cosine of the evaluations (within about 6 % of the true ones).
float oceanSin(float x);
float oceanCos(float x);
