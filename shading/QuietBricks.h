// The bricks of a volume shader's grid where a step can only be skipped: blocks of 4 x 4 x 4 cells in which
// every sample, by any of the samplers, reads a transparency source that gives no opacity and an emission
// source whose table colour stays at or below the skip threshold. The stepping tests a brick instead of
// sampling, so empty space costs a table look-up per step and the image stays the same bit for bit.
//
// A brick is judged by the range of the raw values its samples can read: the cells from two below to two
// above it on each axis (the corners of a linear sample, the nearest cell and the 27 taps of a smooth one),
// widened by the rounding of the interpolation. That range is mapped and looked up as the point evaluation
// does.
//
// Built at the shader's set-up from its channels and tables as they stand; the stepping uses it only while
// the tables, their input maps, the skip threshold and the bound channels are still those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

class VolumeShader;

class QuietBricks {
 public:
  // What holds in every sample of a brick.
  static constexpr uint8_t kClear = 0x1;   // the step's opacity is 0
  static constexpr uint8_t kDark = 0x2;    // the emission table's colour sums to at most the skip threshold
  static constexpr uint8_t kNoFire = 0x4;  // the fire opacity table gives no opacity
  static constexpr int kShift = 2;         // bricks of 4 cells on an axis

  // Null when the shader's channels are not dense, not all of its box's size, or no brick is quiet.
  static QuietBricks* build(const VolumeShader& shader);

  // The shader still has the tables, maps, threshold and channels the bricks were judged by.
  bool matches(const VolumeShader& shader) const;

  // The bits of the brick that holds the lower corner of a sample at the grid point p.
  uint8_t at(const float p[3]) const {
    int64_t b[3];
    brickOf(p, b);
    return bits[size_t((b[2] * bricks[1] + b[1]) * bricks[0] + b[0])];
  }

  // The points of the last box of bricks a ray found quiet, so that the steps inside it read no
  // map; `serial` changes whenever the points do.
  struct Last {
    float lo[3] = {1.0f, 1.0f, 1.0f};
    float hi[3] = {0.0f, 0.0f, 0.0f};
    uint32_t serial = 0;
  };
  // The points of the last box of bricks a ray found without the bits: a ray through smoke takes many steps
  // in such boxes, and those fail the test without reading the map. Empty (lo > hi) until one is found.
  struct Busy {
    float lo[3] = {1.0f, 1.0f, 1.0f};
    float hi[3] = {0.0f, 0.0f, 0.0f};
  };
  // The brick of p has every bit of `need`. `busy` must have been found for the same need.
  bool quiet(const float p[3], uint8_t need, Last& last, Busy& busy) const {
    if (inside(p, last.lo, last.hi)) return true;
    if (inside(p, busy.lo, busy.hi)) return false;
    return lookUp(p, need, last, busy);
  }

  // The ray parameters [lo, hi] at which the points origin + t * direction, as a step computes them in
  // floats, surely lie in `last`: a step whose parameter is in them is quiet without a test. Empty (lo > hi
  // or NaN) when no such parameter is sure; `reach` bounds the magnitude of the parameters asked about.
  static void span(const Last& last, const float origin[3], const float direction[3], float reach, float& lo,
                   float& hi);

 private:
  QuietBricks() = default;
  // build() without its guard: memory that cannot be had throws.
  static std::unique_ptr<QuietBricks> make(const VolumeShader& shader);

  // quiet() for a point in neither box, out of line: the boxes answer most steps at the caller.
  bool lookUp(const float p[3], uint8_t need, Last& last, Busy& busy) const;

  static bool inside(const float p[3], const float lo[3], const float hi[3]) {
    return p[0] >= lo[0] && p[0] < hi[0] && p[1] >= lo[1] && p[1] < hi[1] && p[2] >= lo[2] && p[2] < hi[2];
  }

  // The points whose brick (as brickOf finds it) lies within r bricks of b on each axis; the outer bricks
  // take the points beyond the grid, which clamp into them.
  void boxOf(const int64_t b[3], int64_t r, float lo[3], float hi[3]) const {
    for (int a = 0; a < 3; ++a) {
      lo[a] = b[a] - r <= 0 ? -std::numeric_limits<float>::infinity() : float((b[a] - r) << kShift);
      hi[a] = b[a] + r >= bricks[a] - 1 ? std::numeric_limits<float>::infinity()
                                        : float((b[a] + r + 1) << kShift);
    }
  }

  void brickOf(const float p[3], int64_t b[3]) const {
    for (int a = 0; a < 3; ++a) {
      // As the linear sampler clamps (NaN to 0), before the integer conversion.
      float c = p[a] >= 0 ? p[a] : 0.0f;
      if (c > top[a]) c = top[a];
      b[a] = int64_t(c) >> kShift;
    }
  }

  float top[3] = {};
  int64_t bricks[3] = {};
  std::vector<uint8_t> bits;
  // For each `need` (by its bits above kClear): per brick, 1 + the largest r such that every brick within r
  // bricks on each axis has the bits (0 where the brick lacks them). Bricks beyond the grid do not count:
  // points beyond it clamp into the outer bricks.
  std::vector<uint8_t> reach[4];
  // The same for the bricks without the bits: 1 + the largest r such that no brick within r has them.
  std::vector<uint8_t> busyReach[4];
  // What the bricks were judged by.
  const float* emissionColorLut = nullptr;
  const float* fireOpacityLut = nullptr;
  const float* transparencyLut = nullptr;
  float lutInputMap[3][2] = {};
  float skipTransparency = 0.0f;
  const void* channelData[7] = {};
};
