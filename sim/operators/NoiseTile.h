// A periodic 8 x 8 x 8 lattice of smooth noise values with fractal octaves, the field behind the turbulence
// operator. Octaves reuse the one lattice through rotated, scaled and shifted copies, so a tile is 2 KB of
// values however many octaves it has; every look-up reads 27 lattice values (quadratic B-spline).
//
// build runs only while the owning operator is prepared; sample and gradient only read and may run on any
// number of threads at once.
#pragma once

#include <cstdint>

#include "lmutils/base/MathTypes.h"

// The tile's random generator: a 48-bit linear congruential state stirred by the sine of its own bits, so
// that the same seed gives the same numbers on every machine.
class NoiseRandom {
 public:
  // Sets the state to the seed and drops one output.
  explicit NoiseRandom(int64_t seed);
  // The next value in [0, 1).
  double next();
  // A point drawn uniformly from the unit ball (rejection from the cube [-1, 1]^3).
  LmUtils::Vector randomInUnitBall();

  int64_t state;
};

class NoiseTile {
 public:
  static constexpr int kSize = 8;
  static constexpr int kValues = kSize * kSize * kSize;

  // One octave: a point p maps to p.x r0 + p.y r1 + p.z r2 + v; the transposed record holds the matrix
  // transposed in its first nine floats (three zero floats follow).
  struct Octave {
    LmUtils::Vector r[3];
    LmUtils::Vector v;
  };

  NoiseTile();
  ~NoiseTile();
  NoiseTile(const NoiseTile&) = delete;
  NoiseTile& operator=(const NoiseTile&) = delete;

  // Fills the lattice and the octaves: t octaves whose scale grows to 1 / smallestScale over them, the last
  // one weighted lastAmplitude; phase animates the lattice. False (the tile then has no octaves) when the
  // octave records cannot be allocated.
  bool build(int octaves, float smallestScale, float lastAmplitude, int32_t seed, float phase);
  // Fractal scalar noise at p; the base lattice repeats every unit of p.
  float sample(const LmUtils::Vector& p) const;
  // The gradient of sample with respect to p.
  LmUtils::Vector gradient(const LmUtils::Vector& p) const;
  // The interpolated lattice at lattice coordinates q, and its gradient in lattice units.
  float lookup(const LmUtils::Vector& q) const;
  LmUtils::Vector lookupGradient(const LmUtils::Vector& q) const;

  float values[kValues];
  int32_t octaveCount;
  float octaveGain;
  // t octave records followed by t transposed records, one allocation; null without octaves.
  Octave* octaves;
  Octave* transposed;

 private:
  void freeOctaves();
};
