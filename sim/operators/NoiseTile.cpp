/*
 * Builds and evaluates a repeating noise field from one small lattice. build makes the raw lattice
 * values, centres them, draws the octave transforms and finally scales the lattice by the energy
 * of all octaves. sample and gradient convert the point to lattice units, look up the base
 * lattice, then add the same lattice seen through each octave transform with a falling gain. They
 * rely on octaveCount, octaveGain and both octave arrays from one build, so build must not run
 * alongside them.
 */
#include "sim/operators/NoiseTile.h"

#include <cmath>
#include <cstring>
#include <new>

#include "kyxutils/VectorOps.h"

using LmUtils::Vector;
namespace V = KYXUtils::VectorOps;

namespace {

constexpr float kTileTwoPi = 6.283185f;
// Frequency ratio of the four sines that animate one lattice value.
constexpr float kPhaseFrequencyStep = 1.4953488f;

// Wraps a lattice coordinate into [0, 8]; exactly 8 stays, since it reaches the same nodes as 0. The floor
// form gives what fmodf (plus 8 for a negative remainder) gives, bit for bit: scaling by 8 is exact, above 8
// the difference is exact, below 0 both round the same sum once. fmodf was the slowest part of a look-up.
inline float wrapCoordinate(float c) {
  constexpr float n = float(NoiseTile::kSize);
  // -1.5 gives floor(-0.1875) = -1 and so becomes 6.5.
  if (c > n || c < 0.0f) c -= std::floor(c * (1.0f / n)) * n;
  return c;
}

// The three lattice nodes around c (taken modulo 8), the quadratic B-spline weights and their derivatives.
struct AxisWeights {
  int node[3];
  float w[3];
  float dw[3];
};

inline AxisWeights axisWeights(float coordinate) {
  const float c = wrapCoordinate(coordinate);
  // The nearest node is the middle one and t lies in [0, 1): c = 2.75 gives nodes 2, 3, 4 and t =
  // 0.25, with weights 0.28125, 0.6875 and 0.03125, which sum to 1.
  const float i = std::floor(c + 0.5f);
  const float t = c - i + 0.5f;
  const int n = int(i);
  AxisWeights a;
  // The mask wraps at both ends because the size is a power of two: -1 becomes 7, and c = 8 yields
  // nodes 7, 0, 1.
  a.node[0] = (n - 1) & (NoiseTile::kSize - 1);
  a.node[1] = n & (NoiseTile::kSize - 1);
  a.node[2] = (n + 1) & (NoiseTile::kSize - 1);
  a.w[0] = (1.0f - t) * (1.0f - t) * 0.5f;
  a.w[1] = -t * t + t + 0.5f;
  a.w[2] = t * t * 0.5f;
  a.dw[0] = t - 1.0f;
  a.dw[1] = 1.0f - 2.0f * t;
  a.dw[2] = t;
  return a;
}

inline Vector mapOctave(const NoiseTile::Octave& o, const Vector& p) {
  return V::add(V::add(V::add(V::scale(o.r[0], p.x), V::scale(o.r[1], p.y)), V::scale(o.r[2], p.z)), o.v);
}

}  // namespace

NoiseRandom::NoiseRandom(int64_t seed) : state(seed) {
  next();
}

double NoiseRandom::next() {
  // Unsigned arithmetic keeps the overflow of the product defined.
  uint64_t s = uint64_t(state) * 25214903917ull + 11ull;
  const double x = std::sin(double(int64_t(s) >> 16));
  uint64_t bits;
  // The upper 32 bits of the sine's double are added to the state before it is cut to 48 bits, so
  // they affect this output and the following ones.
  memcpy(&bits, &x, sizeof(bits));
  s = (s + (bits >> 32)) & ((uint64_t(1) << 48) - 1);
  state = int64_t(s);
  // The shift leaves 30 bits, so the quotient stays below 1.
  return double(s >> 18) / double(1u << 30);
}

Vector NoiseRandom::randomInUnitBall() {
  for (;;) {
    const float x = float(2.0 * next() - 1.0);
    const float y = float(2.0 * next() - 1.0);
    const float z = float(2.0 * next() - 1.0);
    // The ball fills about 52% of the cube, so roughly two tries are needed on average. The number
    // of draws varies, which makes later values depend on earlier rejections.
    if (x * x + y * y + z * z <= 1.0f) return {x, y, z};
  }
}

NoiseTile::NoiseTile() : values(), octaveCount(0), octaveGain(0.0f), octaves(nullptr), transposed(nullptr) {}

NoiseTile::~NoiseTile() {
  freeOctaves();
}

void NoiseTile::freeOctaves() {
  // transposed points into the same allocation, so a single delete releases both.
  delete[] octaves;
  octaves = nullptr;
  transposed = nullptr;
  octaveCount = 0;
}

bool NoiseTile::build(int t, float smallestScale, float lastAmplitude, int32_t seed, float phase) {
  freeOctaves();
  for (int i = 0; i < kValues; ++i) {
    // Seeding by index makes a value independent of the others. Before normalising, seed + 1
    // therefore gives the same sequence moved by one entry.
    NoiseRandom random(int64_t(seed) + i);
    float sum = 0.0f;
    float frequency = 1.0f;
    for (int j = 0; j < 4; ++j) {
      const float q = float(random.next() * kTileTwoPi);
      // The four sines have amplitudes 1, 0.75, 0.6 and 0.5 and random starting angles; phase
      // moves them at different rates.
      sum += std::sin(phase * kTileTwoPi * frequency + q) * 3.0f / float(3 + j);
      frequency *= kPhaseFrequencyStep;
    }
    values[i] = 0.5f * sum;
  }
  float mean = 0.0f;
  for (float v : values) mean += v;
  mean /= float(kValues);
  float variance = 0.0f;
  for (float& v : values) {
    v -= mean;
    // This stays a sum of squares; the count enters only in the final scale factor.
    variance += v * v;
  }

  const int count = t > 0 ? t : 0;
  // Equal ratios reach the end values at the last octave: smallestScale 0.125 over 3 octaves gives
  // scales 2, 4, 8, and lastAmplitude 0.125 gives gains 0.5, 0.25, 0.125.
  const float growth = count > 0 ? std::pow(1.0f / smallestScale, 1.0f / float(count)) : 1.0f;
  octaveGain = count > 0 ? std::pow(lastAmplitude, 1.0f / float(count)) : 0.0f;
  bool built = true;
  if (count > 0) {
    octaves = new (std::nothrow) Octave[size_t(2 * count)];
    if (octaves == nullptr) {
      // octaveCount stays 0, so look-ups use the base lattice alone, which is still normalised
      // below.
      built = false;
    } else {
      transposed = octaves + count;
      octaveCount = count;
    }
  }
  // A fresh generator keeps the octave transforms independent of phase, so animating it changes
  // the lattice values but not the octave placement.
  NoiseRandom random(seed);
  float octaveScale = growth;
  for (int j = 0; j < octaveCount; ++j) {
    const Vector v = V::scale(random.randomInUnitBall(), float(kSize));
    // Two cross products turn two random vectors into an orthogonal frame: r2 is perpendicular to
    // r0, and r1 to both.
    const Vector r0 = V::normaliseUnlessVanishing(random.randomInUnitBall());
    const Vector h = random.randomInUnitBall();
    const Vector r2 = V::normaliseUnlessVanishing(V::cross(r0, h));
    const Vector r1 = V::cross(r2, r0);
    Octave& o = octaves[j];
    o.r[0] = V::scale(r0, octaveScale);
    o.r[1] = V::scale(r1, octaveScale);
    o.r[2] = V::scale(r2, octaveScale);
    o.v = v;
    Octave& m = transposed[j];
    // The scale is included, so gradient needs no separate chain-rule factor per octave.
    m.r[0] = V::scale(Vector{r0.x, r1.x, r2.x}, octaveScale);
    m.r[1] = V::scale(Vector{r0.y, r1.y, r2.y}, octaveScale);
    m.r[2] = V::scale(Vector{r0.z, r1.z, r2.z}, octaveScale);
    m.v = {0.0f, 0.0f, 0.0f};
    octaveScale *= growth;
  }

  // The fractal sum has unit variance when the octaves are independent.
  float energy = 1.0f;
  float g2 = 1.0f;
  for (int j = 1; j <= count; ++j) {
    // Adds the squared gains: gain 0.5 with 3 octaves gives 1 + 0.25 + 0.0625 + 0.015625 =
    // 1.328125.
    g2 *= octaveGain * octaveGain;
    energy += g2;
  }
  // A constant lattice has nothing left after centring and would divide by zero here.
  if (variance > 0.0f) {
    const float s = std::sqrt(float(kValues) / (energy * variance));
    for (float& v : values) v *= s;
  }
  return built;
}

float NoiseTile::lookup(const Vector& q) const {
  const AxisWeights ax = axisWeights(q.x), ay = axisWeights(q.y), az = axisWeights(q.z);
  float result = 0.0f;
  for (int k = 0; k < 3; ++k) {
    float plane = 0.0f;
    for (int j = 0; j < 3; ++j) {
      // x runs fastest, then y, then z; build fills the array without regard to axes, so only the
      // two look-ups must agree on this.
      const float* row = values + kSize * ay.node[j] + kSize * kSize * az.node[k];
      const float line = ax.w[0] * row[ax.node[0]] + ax.w[1] * row[ax.node[1]] + ax.w[2] * row[ax.node[2]];
      plane += ay.w[j] * line;
    }
    result += az.w[k] * plane;
  }
  return result;
}

Vector NoiseTile::lookupGradient(const Vector& q) const {
  const AxisWeights ax = axisWeights(q.x), ay = axisWeights(q.y), az = axisWeights(q.z);
  Vector g = {0.0f, 0.0f, 0.0f};
  for (int k = 0; k < 3; ++k) {
    Vector plane = {0.0f, 0.0f, 0.0f};
    for (int j = 0; j < 3; ++j) {
      const float* row = values + kSize * ay.node[j] + kSize * kSize * az.node[k];
      const float a = row[ax.node[0]], b = row[ax.node[1]], c = row[ax.node[2]];
      const float line = ax.w[0] * a + ax.w[1] * b + ax.w[2] * c;
      const float lineDx = ax.dw[0] * a + ax.dw[1] * b + ax.dw[2] * c;
      // Each component uses the derivative weights along its own axis and the plain weights along
      // the other two.
      plane.x += ay.w[j] * lineDx;
      plane.y += ay.dw[j] * line;
      plane.z += ay.w[j] * line;
    }
    g.x += az.w[k] * plane.x;
    g.y += az.w[k] * plane.y;
    g.z += az.dw[k] * plane.z;
  }
  return g;
}

float NoiseTile::sample(const Vector& p) const {
  const Vector q = V::scale(p, float(kSize));
  float result = lookup(q);
  float gain = octaveGain;
  for (int j = 0; j < octaveCount; ++j) {
    result += gain * lookup(mapOctave(octaves[j], q));
    gain *= octaveGain;
  }
  return result;
}

Vector NoiseTile::gradient(const Vector& p) const {
  const Vector q = V::scale(p, float(kSize));
  Vector g = lookupGradient(q);
  float gain = octaveGain;
  for (int j = 0; j < octaveCount; ++j) {
    const Vector o = lookupGradient(mapOctave(octaves[j], q));
    const Octave& m = transposed[j];
    // The octave's gradient is in its rotated space; the transposed matrix brings it back to the
    // space of q.
    const Vector turned = V::add(V::add(V::scale(m.r[0], o.x), V::scale(m.r[1], o.y)), V::scale(m.r[2], o.z));
    g = V::add(g, V::scale(turned, gain));
    gain *= octaveGain;
  }
  // q is 8 p, so the derivative with respect to p gains the factor 8.
  return V::scale(g, float(kSize));
}
