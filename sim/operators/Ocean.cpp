/*
 * Evaluates a wind-driven sea surface as a sum of waves, each broken into overlapping wavelets.
 * generateWaves derives the wave list from wind, seed and sharpness, and configure calls it once
 * those are set. The queries walk the lattice cells around a point through forEachWavelet, where
 * placeWavelet hashes a cell into a position, heading and random phase, and waveletPhase adds the
 * motion over time. No wavelet is stored, so equal inputs give equal results. Changing wind, seed
 * or sharpness takes full effect only after generateWaves runs again.
 */
#include "sim/operators/Ocean.h"

#include <algorithm>
#include <cmath>

#include "kyxutils/VectorOps.h"
#include "sim/core/bodies/SceneRigidBody.h"

using LmUtils::Vector;
namespace V = KYXUtils::VectorOps;

namespace {

constexpr float kTwoPi = 6.283185f;
// Cells further than this from the sample hold no wavelet that reaches it.
constexpr float kCellReach = 1.5f;
// Waves of the filter test, counted from the finest.
constexpr int kFilteredWaves = 8;
// Waves the foam looks at.
constexpr int kFoamWaves = 7;

inline float unit(uint32_t v) {
  // The divisor is 2^32 - 1, so the range is [0, 1] with both ends included.
  return float(double(v) * 2.3283064370807974e-10);
}
inline uint32_t lcg(uint32_t v) {
  return v * 1103515245u + 12345u;
}
inline uint32_t mix(uint32_t v) {
  return (v >> 7) ^ (v >> 23) ^ ((v ^ (v << 3)) << 10) ^ v;
}
inline float wrapAngle(float x) {
  // Removes the nearest whole number of turns, leaving about -pi to pi: 7 becomes 0.717.
  return x - std::floor(x / kTwoPi + 0.5f) * kTwoPi;
}

inline Vector swapYZ(const Vector& v) {
  return {v.x, v.z, v.y};
}

}  // namespace

float oceanSin(float x) {
  const float w = wrapAngle(x);
  // Two parabolas in place of the sine: exact at 0, pi/2 and pi to within rounding, and 0.75
  // instead of 0.707 at pi/4.
  return 1.273236f * w - 0.405283f * w * std::fabs(w);
}

float oceanCos(float x) {
  return oceanSin(x + 1.5707963f);
}

Ocean::Ocean()
    : direction{1.0f, 0.0f},
      chopFactor(0.0f),
      amplitudeSum(0.0f),
      heightOffset(0.0f),
      heightScale(1.0f),
      textureOffset(0.0f),
      wind{20.0f, 0.0f},
      seed(345345),
      vectorMode(true),
      spread(0.5f),
      sharpness(1.0f),
      cellScale(0.0f),
      sceneScale(1.0f),
      transform(identityTransform()),
      inverseTransform(identityTransform()),
      hasTransform(true),
      useSceneScale(true),
      timeMode(0),
      time(0.0f),
      loopPeriod(0.0f),
      frequencyScale(1.0f),
      previousTime(0.0f),
      nextTime(0.0f) {
  // Reads wind, seed and sharpness, so it has to follow the initialisers.
  generateWaves(5, 1.0f);
}

float Ocean::generateWaves(int count, float scale) {
  const int n = std::max(count, 0);
  // If the list cannot be sized it is left empty, and the sums over waves then yield nothing.
  if (!waves.setSize(n, nullptr, true)) waves.freeMem();
  const float windLength = std::sqrt(wind[0] * wind[0] + wind[1] * wind[1]);
  const float c = 1.0f / (windLength + 1e-6f);
  direction[0] = wind[0] * c;
  direction[1] = wind[1] * c;
  frequencyScale = scale;
  amplitudeSum = 0.0f;

  // Pierson-Moskowitz with alpha g^2 = 0.7683201 over bands 1.3 times apart.
  float omega = 8.5946f * c;
  uint32_t running = mix(uint32_t(seed)) + 7u;
  double energy = 0.0;
  const double peak = std::pow(9.8 / double(windLength), 4.0);
  for (Wave& w : waves) {
    // Deep-water dispersion, k = omega^2 / 9.8. It uses the unscaled omega, so the frequency scale
    // changes the speed of the waves but not their length.
    const float k = omega * omega * 0.10204081f;
    const uint32_t m1 = lcg(running);
    const uint32_t m2 = lcg(m1);
    // The seeds form one running chain, so raising the count adds finer waves without changing the
    // seeds of the earlier ones.
    w.seed = (m2 & 0xFFFF0000u) | (m1 >> 16);
    running = m2;
    const double o = omega;
    const double o4 = o * o * o * o;
    const double spectrum = o4 == 0.0 ? 0.0 : 0.7683201 * std::exp(-0.74 * peak / o4) / (o4 * o);
    float band = 1.3f * omega - omega;
    // With very many waves omega overflows and the difference is no longer finite; such bands get
    // no energy.
    if (!std::isfinite(band)) band = 0.0f;
    const double e = spectrum * 3.3 * double(band);
    w.amplitude = float(std::sqrt(std::max(e, 0.0)));
    w.k = k;
    w.omega = scale * omega;
    amplitudeSum += w.amplitude;
    energy += e;
    omega *= 1.3f;
  }
  // Divides by the root of the total energy, so the chop does not simply grow with wave height; an
  // almost flat sea gets none.
  chopFactor =
      std::fabs(energy) > 1e-6
          ? float(0.22805019 / (8.5946 * double(c) * double(c)) * double(sharpness) / std::sqrt(energy))
          : 0.0f;
  heightOffset = 0.0f;
  // Height settings are reset here, so a caller has to set its own after this call, as configure
  // does.
  heightScale = 1.0f;
  return float(std::sqrt(std::max(energy, 0.0)));
}

void Ocean::configure(bool vector, bool transformFromNode, float sharp, float crest, float coherence,
                      int32_t globalSeed, float scale, bool useWind, float windSpeed, float frequency,
                      int waveCount, float height, float offset, int32_t mode, float fixedTime, float period,
                      const LmUtils::Transform& oceanTransform) {
  vectorMode = vector;
  hasTransform = transformFromNode;
  sharpness = sharp;
  seed = globalSeed;
  cellScale = 1.5f - crest;
  // Turns coherence into an angular spread: 1 gives 0, so the wavelets follow the wind, 0.5 gives
  // about 0.69 and 0 about 13.8. The small term keeps the logarithm finite at 0.
  spread = -std::log(std::clamp(coherence + 1e-6f, 0.0f, 1.0f));
  sceneScale = scale;
  useSceneScale = useWind;
  transform = oceanTransform;
  inverseTransform = oceanTransform;
  inverseTransform.makeInverse();
  textureOffset = offset;
  timeMode = mode;
  time = fixedTime;
  loopPeriod = period;
  if (useWind) {
    const float speed = scale * windSpeed;
    // The floor keeps the later divisions by the wind length finite.
    wind[0] = speed > 1e-6f ? speed : 1e-6f;
  } else {
    wind[0] = 0.5f;
  }
  wind[1] = 0.0f;
  generateWaves(waveCount, useWind ? frequency : frequency * 1.754386f);
  heightScale = height;
}

void Ocean::setFrameTimes(float previous, float next) {
  previousTime = previous;
  nextTime = next;
}

void Ocean::copyFrom(const Ocean& other) {
  if (this == &other) return;
  // Copied field by field, derived values included, so no regeneration is needed; a new member has
  // to be added to this list.
  waves = other.waves;
  direction[0] = other.direction[0];
  direction[1] = other.direction[1];
  chopFactor = other.chopFactor;
  amplitudeSum = other.amplitudeSum;
  heightOffset = other.heightOffset;
  heightScale = other.heightScale;
  textureOffset = other.textureOffset;
  wind[0] = other.wind[0];
  wind[1] = other.wind[1];
  seed = other.seed;
  vectorMode = other.vectorMode;
  spread = other.spread;
  sharpness = other.sharpness;
  cellScale = other.cellScale;
  sceneScale = other.sceneScale;
  transform = other.transform;
  inverseTransform = other.inverseTransform;
  hasTransform = other.hasTransform;
  useSceneScale = other.useSceneScale;
  timeMode = other.timeMode;
  time = other.time;
  loopPeriod = other.loopPeriod;
  frequencyScale = other.frequencyScale;
  previousTime = other.previousTime;
  nextTime = other.nextTime;
}

bool Ocean::placeWavelet(OceanWavelet& w, const Wave& wave) const {
  // Everything about a wavelet comes from this hash of its cell, the global seed and the wave's
  // seed. Cell indices are cut to 32 bits and the arithmetic wraps.
  const uint32_t h = uint32_t(w.i) * 345u + uint32_t(w.j) * 6547567u + uint32_t(seed) * 346567u + wave.seed;
  const uint32_t a = lcg(mix(h) + 7u);
  const uint32_t b = lcg(a);
  // The offset from the sample to the wavelet's centre, which is jittered by up to half a cell.
  // With a radius of 1 a wavelet thus reaches at most 1.5 cells, the limit kCellReach tests.
  const float d = unit(b) + w.fx - 0.5f;
  const float e = unit(a) + w.fy - 0.5f;
  const float r2 = d * d + e * e;
  if (r2 > 1.0f) return false;
  // Falls to 0 with zero slope at the rim, so wavelets appear and vanish without a seam: r2 = 0.5
  // gives 0.25.
  w.weight = (1.0f - r2) * (1.0f - r2);
  const uint32_t b1 = lcg(b), b2 = lcg(b1), b3 = lcg(b2), b4 = lcg(b3);
  // The sum of four uniform draws less 2 is bell-shaped around 0, so small deviations from the
  // wind are the most likely.
  const float angle = (unit(b1) + unit(b2) + unit(b3) + unit(b4) - 2.0f) * spread;
  const float s = oceanSin(angle);
  // The root is not negative, so even a large angle cannot turn a wavelet against the wind.
  const float co = std::sqrt(std::max(1.0f - s * s, 0.0f));
  w.dx = co * direction[0] - s * direction[1];
  w.dy = s * direction[0] + co * direction[1];
  // Kept apart from waveletPhase, so every caller of that method has to add it.
  w.randomPhase = unit(lcg(b4)) * kTwoPi;
  return true;
}

float Ocean::waveletPhase(const OceanWavelet& w, const Wave& wave, float period, float fixedTime) const {
  float t = w.time;
  if (w.timeMode == 1) {
    t = fixedTime;
  } else if (w.timeMode == 2 && period > 1e-6f) {
    t = t - std::floor(t / period) * period;
  }
  // Uses the sample's absolute position, not its offset in the cell, so neighbouring wavelets with
  // equal headings differ only by their random phase.
  float phase = (w.dx * w.x + w.dy * w.y) * wave.k + wave.omega * t;
  if (w.timeMode == 2) {
    // Rounds the frequency up to a whole number of turns per period, so that the phase repeats after it.
    const float turns = wave.omega * period;
    // With omega 1 and a period of 10, the phase covers 10 radians, 3.717 past one turn; the
    // missing 2.566 is spread over the period, which then ends on exactly two turns.
    phase += (kTwoPi - (turns - std::floor(turns / kTwoPi) * kTwoPi)) * t / std::max(period, 0.001f);
  }
  return phase;
}

// Calls visit for the wavelets that cover the point. The lattice spacing is the wavelength divided
// by cellScale, so a larger cellScale packs them closer. The range test below is written negated
// so that NaN coordinates are rejected as well.
template <class Visit>
void Ocean::forEachWavelet(const Wave& wave, float x, float y, float sampleTime, Visit&& visit) const {
  const float cx = cellScale * x * wave.k / kTwoPi;
  const float cy = cellScale * y * wave.k / kTwoPi;
  // A lattice too far out to index holds nothing that can be placed reliably.
  if (!(std::fabs(cx) < 1e15f) || !(std::fabs(cy) < 1e15f)) return;
  // The nearest cell and its two neighbours suffice: cx = 4.3 visits 3, 4 and 5, at offsets 1.3,
  // 0.3 and -0.7.
  const int64_t i0 = int64_t(std::floor(cx + 0.5f)) - 1;
  const int64_t j0 = int64_t(std::floor(cy + 0.5f)) - 1;
  OceanWavelet w;
  w.x = x;
  w.y = y;
  w.time = sampleTime;
  w.timeMode = timeMode;
  for (int64_t i = i0; i <= i0 + 2; ++i) {
    w.fx = cx - float(i);
    if (std::fabs(w.fx) > kCellReach) continue;
    for (int64_t j = j0; j <= j0 + 2; ++j) {
      w.fy = cy - float(j);
      if (std::fabs(w.fy) > kCellReach) continue;
      w.i = i;
      w.j = j;
      if (placeWavelet(w, wave)) visit(w);
    }
  }
}

Vector Ocean::displacement(float x, float y, float sampleTime, float filterWidth) const {
  // Waves are evaluated in scaled units; the result is divided by the same factor at the end.
  if (useSceneScale) {
    x *= sceneScale;
    y *= sceneScale;
    filterWidth *= sceneScale;
  }
  Vector d = {0.0f, 0.0f, 0.0f};
  const float g = sharpness * 0.96f;
  for (int n = 0; n < waves.count; ++n) {
    const Wave& wave = waves[n];
    float q = 1.0f;
    bool last = false;
    if (filterWidth > 0.0f && n >= waves.count - kFilteredWaves) {
      const float length = kTwoPi / wave.k;
      // The first wave shorter than the filter is faded rather than cut, which avoids popping:
      // lengths 1.69 and 1 with a filter of 1.2 give q = 0.71. Finer waves are skipped altogether.
      if (filterWidth > length) {
        if (n == 0) {
          q = length / filterWidth;
        } else {
          const float previous = kTwoPi / waves[n - 1].k;
          q = std::max((previous - filterWidth) / (previous - length), 0.0f);
        }
        last = true;
      }
    }
    forEachWavelet(wave, x, y, sampleTime, [&](const OceanWavelet& w) {
      const float p = waveletPhase(w, wave, loopPeriod, time) + w.randomPhase;
      const float f = w.weight * wave.amplitude * q;
      if (vectorMode) {
        // Sine for the height and cosine along the heading move points on ellipses, which gathers
        // them at the crests.
        d.z += oceanSin(p) * f;
        const float c = oceanCos(p) * f * chopFactor;
        d.x += w.dx * c;
        d.y += w.dy * c;
      } else {
        // Sharpened crests: solves H + g cos H = p by three Newton steps.
        float h = p;
        // The denominator is the derivative of H + g cos H. With sharpness up to 1, g is at most
        // 0.96, which keeps it positive.
        if (g > 0.001f) {
          for (int k = 0; k < 3; ++k) h += (p - (oceanCos(h) * g + h)) / (1.0f - oceanSin(h) * g);
        }
        d.z += oceanSin(h) * f;
      }
    });
    if (last) break;
  }
  d.z = heightScale * d.z + heightOffset;
  // Height mode repeats the height in all three components; textureValue reads it from x.
  if (!vectorMode) d = {d.z, d.z, d.z};
  if (useSceneScale) d = V::scale(d, 1.0f / sceneScale);
  return d;
}

Vector Ocean::acceleration(float x, float y, float sampleTime, int waveLimit) const {
  Vector a = {0.0f, 0.0f, 0.0f};
  // Waves are ordered from the longest, so the limit drops the finest ones.
  const int n = std::min(waveLimit, waves.count);
  for (int m = 0; m < n; ++m) {
    const Wave& wave = waves[m];
    // Removes the frequency scale that generateWaves put in, so faster animation does not raise
    // the acceleration.
    const float o = wave.omega / frequencyScale;
    forEachWavelet(wave, x, y, sampleTime, [&](const OceanWavelet& w) {
      const float p = waveletPhase(w, wave, loopPeriod, time) + w.randomPhase;
      const float d = w.weight * wave.amplitude * o * o;
      a.z += oceanSin(p) * d;
      const float c = oceanCos(p) * d * chopFactor;
      a.x += w.dx * c;
      a.y += w.dy * c;
    });
  }
  // The second time derivative of a sine is -omega^2 times it, hence the signs. The constant
  // height offset drops out.
  return {-a.x, -a.y, -a.z * heightScale};
}

void Ocean::surfaceSamples(const Vector& point, float sampleTime, int axisCode, float dt, float steps,
                           Vector out[3]) const {
  Vector p = axisCode == kAxisYUp ? swapYZ(point) : point;
  if (useSceneScale) {
    p.x *= sceneScale;
    p.y *= sceneScale;
  }
  // Moves the fixed time by one step's share of the frame: time 10, previous 9 and 4 steps give
  // 9.75. It matters only in time mode 1, where waveletPhase ignores the sample time.
  const float fixedPrevious = time + (previousTime - time) / steps;
  const float fixedNext = time + (nextTime - time) / steps;
  float h[3] = {0.0f, 0.0f, 0.0f};
  for (const Wave& wave : waves) {
    // Placement does not depend on the time, so one walk serves all three samples.
    forEachWavelet(wave, p.x, p.y, sampleTime, [&](const OceanWavelet& w) {
      const float amplitude = w.weight * wave.amplitude;
      OceanWavelet at = w;
      at.time = sampleTime - dt;
      h[0] += oceanSin(waveletPhase(at, wave, loopPeriod, fixedPrevious) + w.randomPhase) * amplitude;
      h[1] += oceanSin(waveletPhase(w, wave, loopPeriod, time) + w.randomPhase) * amplitude;
      at.time = sampleTime + dt;
      h[2] += oceanSin(waveletPhase(at, wave, loopPeriod, fixedNext) + w.randomPhase) * amplitude;
    });
  }
  for (int k = 0; k < 3; ++k) {
    float height = heightScale * h[k] + heightOffset;
    if (useSceneScale) height /= sceneScale;
    // Only the height is sampled, without the horizontal chop, and it is turned as a vector, so
    // the transform's offset does not enter.
    Vector up = {0.0f, 0.0f, height};
    if (axisCode == kAxisYUp) up = swapYZ(up);
    out[k] = V::transformVector(transform, up);
    if (axisCode == kAxisYUp) out[k] = swapYZ(out[k]);
  }
}

Vector Ocean::textureValue(const Vector& point, float sampleTime, int axisCode, float filterWidth) const {
  const bool yUp = axisCode == kAxisYUp;
  const Vector d = displacement(point.x, yUp ? point.z : point.y, sampleTime, filterWidth);
  if (!vectorMode) {
    // A single value cannot be rotated, so only the up axis's own matrix entry scales it.
    const float s = yUp ? transform.matrix.col[1].y : transform.matrix.col[2].z;
    const float v = s * d.x + textureOffset;
    return {v, v, v};
  }
  const Vector turned = V::transformVector(transform, yUp ? swapYZ(d) : d);
  const Vector local = yUp ? swapYZ(turned) : turned;
  // Horizontal parts go from [-1, 1] to [0, 1], so no displacement reads as 0.5; the height is
  // left unmapped.
  return {(local.x + 1.0f) * 0.5f, (local.y + 1.0f) * 0.5f, local.z + textureOffset};
}

Ocean::FoamResult Ocean::foam(int axisCode, const Vector& point, float sampleTime,
                              const OceanFoamParams& settings) const {
  FoamResult result;
  result.position[0] = point.x;
  result.position[1] = point.y;
  result.position[2] = point.z;
  result.time = sampleTime;
  for (int k = 0; k < 3; ++k) result.color[k] = settings.baseColor[k];
  result.amount = 0.0f;

  float x = point.x;
  float y = axisCode == kAxisYUp ? point.z : point.y;
  if (useSceneScale) {
    x *= sceneScale;
    y *= sceneScale;
  }
  const int m = std::min(waves.count, kFoamWaves);
  float phi[kFoamWaves], amplitude[kFoamWaves];
  for (int n = 0; n < m; ++n) {
    const Wave& wave = waves[n];
    float sx = 0.0f, sy = 0.0f;
    forEachWavelet(wave, x, y, sampleTime, [&](const OceanWavelet& w) {
      const float p = waveletPhase(w, wave, loopPeriod, time) + w.randomPhase;
      // Adds the wavelets of one wave as vectors, which reduces them to one amplitude and phase:
      // sums of 3 and 4 give amplitude 5 and phase 0.927. Earlier times can then be evaluated
      // without walking the lattice again.
      sx += oceanCos(p) * w.weight * wave.amplitude;
      sy += oceanSin(p) * w.weight * wave.amplitude;
    });
    phi[n] = std::atan2(sy, sx);
    if (phi[n] < 0.0f) phi[n] += kTwoPi;
    amplitude[n] = std::sqrt(sx * sx + sy * sy);
  }
  auto crest = [&](float tau) {
    float c = 0.0f;
    // Height of these waves tau seconds before the sample, found by turning each phase back.
    for (int n = 0; n < m; ++n) c += amplitude[n] * oceanSin(phi[n] - waves[n].omega * tau);
    return c;
  };

  // The first crest of the lifetime that passes the threshold (searched backwards in time from now).
  const float life = settings.lifetime;
  const float threshold = settings.threshold;
  float tau0 = -1.0f;
  for (int s = 0;; ++s) {
    // Steps of 1/32 of the lifetime up to just below 1.1 lifetimes, at most 36 samples. A lifetime
    // of 0 ends the loop at once, leaving no foam.
    const float tau = float(s) * life / 32.0f;
    if (!(tau < 1.1f * life)) break;
    // The threshold is a fraction of amplitudeSum, which covers all waves and not only the ones
    // summed here.
    if (crest(tau) > threshold * amplitudeSum) {
      tau0 = tau;
      break;
    }
  }
  if (tau0 < 0.0f) return result;

  float shift = 0.0f, weights = 0.0f;
  for (int n = 0; n < m; ++n) {
    const float omega = waves[n].omega;
    if (omega == 0.0f) continue;
    // Fraction of a turn by which the wave is past its crest at tau0; the quarter turn puts the
    // crest at 0.
    float u = (phi[n] - omega * tau0) / kTwoPi - 0.25f;
    u -= std::floor(u);
    // The weight vanishes halfway between two crests, where the choice of the nearest one flips,
    // so the estimate does not jump there.
    const float w = std::fabs(u - 0.5f) * amplitude[n];
    // Signed time to the nearest crest: u = 0.9 counts as -0.1 turns, a crest nearer to the
    // present.
    shift += kTwoPi / omega * (u >= 0.5f ? u - 1.0f : u) * w;
    weights += w;
  }
  const float tauStar = weights > 0.0f ? tau0 + shift / weights : tau0;
  const float rise = 0.08f * life;
  // The refined time can leave the range that was searched, so it is checked again.
  if (tauStar < 0.0f || tauStar > life + rise) return result;

  const float v = crest(tauStar) / amplitudeSum;
  // Tested again at the refined time; the negated form also rejects the NaN that a zero
  // amplitudeSum produces.
  if (!(v >= threshold)) return result;
  // Rises to 1 over the first 8% of the lifetime, then falls to 0 over one lifetime: with a
  // lifetime of 2, both 0.08 and 1.16 give 0.5.
  const float age = tauStar < rise ? tauStar / rise : 1.0f - (tauStar - rise) / life;
  if (age < 0.0f) return result;
  // Reaches full strength halfway between the threshold and 1: threshold 0.5 and v = 0.6 give 0.4.
  const float crestFactor = std::min(2.0f * (v - threshold) / (1.0f - threshold), 1.0f);

  float c = 1.0f;
  const float s = settings.patternStrength;
  if (s > 0.0f) {
    // Samples the waves at a point turned by a quarter turn and scaled, so the pattern does not
    // line up with the crests that made the foam.
    const float px = -(y * settings.patternScaleY), py = x * settings.patternScaleX;
    float pattern = 0.0f;
    for (int n = 0; n < m; ++n) {
      const Wave& wave = waves[n];
      forEachWavelet(wave, px, py, sampleTime, [&](const OceanWavelet& w) {
        pattern +=
            oceanSin(waveletPhase(w, wave, loopPeriod, time) + w.randomPhase) * w.weight * wave.amplitude;
      });
    }
    const float r = (1.0f - s) * (1.0f - s);
    // The limit grows with age's value, so fresh foam covers more and breaks up as it fades; a
    // higher strength lowers it.
    const float t = (r / ((1.001f - age) * (r + 1.0f) + r) + 0.05f) * amplitudeSum * 0.9f;
    const float a = std::fabs(pattern);
    if (a >= t) {
      c = 0.0f;
    } else if (a > t * 0.5f) {
      // Falls linearly from 1 at half the limit to 0 at the limit, so 0.75 t gives 0.5.
      c = (t * 0.5f - (a - t * 0.5f)) / (t * 0.5f);
    }
  }
  for (int k = 0; k < 3; ++k)
    result.color[k] = (1.0f - c) * settings.baseColor[k] + c * settings.foamColor[k];
  // Where the pattern cuts the foam away, patternFade times age sets what remains; full foam
  // ignores both.
  result.amount = std::min(age * crestFactor * ((1.0f - c) * settings.patternFade * age + c), 1.0f);
  return result;
}
