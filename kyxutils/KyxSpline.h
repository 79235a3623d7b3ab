// A one-dimensional cubic spline through values at the knots 0, 1, 2, ...: the product's response curves,
// gradients and ramps.
//
// Segment i runs from knot i to knot i + 1 and holds the cubic ((a * t + b) * t + c) * t + d at the local
// parameter t in [0, 1), where d is the knot's value; the last segment continues past the last knot. The
// coefficients a, b, c are cubic Hermite ones from the knot tangents (central differences, or with the
// monotone flag tangents that never overshoot).
//
// Stored form (little-endian): int32 count, int32 flags, then count segments of four floats a, b, c, d. The
// coefficients are stored, never recomputed on reading.
#pragma once

#include <cstdint>
#include <cstdio>

namespace KYXUtils {

class KyxSpline {
 public:
  struct Segment {
    float a;
    float b;
    float c;
    float d;
  };
  static_assert(sizeof(Segment) == 16, "a stored segment is 16 bytes");

  static constexpr int32_t kPeriodic = 1;
  static constexpr int32_t kMonotone = 2;
  // Clamps the parameter of eval and evalDerivative to [0, count - 1].
  static constexpr int32_t kClamp = 4;
  // findParameter answers just outside [0, count - 1] for values beyond the ends, in place of extrapolating.
  static constexpr int32_t kClampInverse = 8;
  // What findParameter answers beyond the ends with kClampInverse, and around a single knot.
  static constexpr float kOutsideStep = 0.001f;

  KyxSpline();
  virtual ~KyxSpline();
  KyxSpline(const KyxSpline&) = delete;
  KyxSpline& operator=(const KyxSpline&) = delete;

  // Appends a knot. Nothing happens when the storage cannot grow.
  void addPoint(float value, bool recompute);
  // Inserts a knot before index (index = count appends); an index outside 0 .. count does nothing.
  void insertPoint(int index, float value, bool recompute);
  // Removes the knot's value (the later values move down) and the last segment; an index outside
  // 0 .. count - 1 does nothing. A single remaining knot becomes a constant.
  void removePoint(int index, bool recompute);
  // Adds one segment at the end (contents zero), growing the storage to twice its capacity (at least 8) when
  // full. Storage the spline does not own is first copied into storage of its own. False, with the spline
  // unchanged, when memory runs out.
  bool reserveOne();
  // Frees owned storage and allocates n segments of undefined contents (none for n <= 0, or when memory
  // runs out).
  void setNumPoints(int n);
  void freeMem();

  // The tangent at knot i (0 for an index outside the knots).
  float getTangent(int i) const;
  void computeCoefficients();
  float eval(float x) const;
  float evalDerivative(float x) const;
  // The parameter at which the spline takes the value y, by bisection between the first and the last knot.
  float findParameter(float y) const;

  // The stored form. read takes a count, flags and exactly count segments into new storage of its own; a
  // negative count or a file that ends early is refused (false) and leaves the spline as it was.
  bool read(FILE* file);
  bool write(FILE* file) const;

  Segment* segments;
  int32_t count;
  // Negative for storage that the spline does not own and never frees.
  int32_t capacity;
  int32_t flags;

 private:
  float value(int i) const { return segments[i].d; }
};

}  // namespace KYXUtils
