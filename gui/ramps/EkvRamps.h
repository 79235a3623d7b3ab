// The ramp data model as the render tables and the curve readers use it: a curve of typed points evaluated at
// a value, and a colour gradient. Only what reading, sorting and evaluating need is here; the editing
// operations belong to the curve and gradient editors.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxSpline.h"
#include "lmutils/base/MathTypes.h"

namespace EkvRamps {

enum MultiCurvePointType : int32_t {
  Linear = 1,
  Spline = 3,
  BezierFree = 4,
  BezierSmooth = 5,
  BezierInHandle = 6,
  BezierOutHandle = 7,
};

// The evaluation cache: the keys (handles skipped) as plain lists and as splines x(p), y(p).
struct MultiCurveSplines {
  KYXUtils::KyxArray<float> xs;
  KYXUtils::KyxArray<float> ys;
  KYXUtils::KyxSpline xSpline;
  KYXUtils::KyxSpline ySpline;
};

class MultiCurve {
 public:
  MultiCurve();
  // Copies the point list only (not bounds, not cache).
  MultiCurve& operator=(const MultiCurve& other);
  MultiCurve(const MultiCurve&) = delete;

  int count() const { return x.count; }
  // Types 0 and 2 are stored as Spline; the point is not selected. No validation.
  void insertPoint(int index, MultiCurvePointType type, float px, float py, bool isSelected);
  // Exchange sort by x, moving whole points.
  void sortByX();
  // Sorts, then rebuilds the evaluation cache from the keys.
  void updateSplines();
  // Mode 2 holds the first and last stored values outside the curve; other modes extend the end segments.
  float evaluate(float at, int mode) const;

  KYXUtils::KyxArray<MultiCurvePointType> types;
  KYXUtils::KyxArray<float> x;
  KYXUtils::KyxArray<float> y;
  KYXUtils::KyxArray<bool> selected;
  float bounds[4];
  MultiCurveSplines cache;

 private:
  bool isKey(int i) const { return types[i] != BezierInHandle && types[i] != BezierOutHandle; }
  bool isBezierKey(int i) const { return types[i] == BezierFree || types[i] == BezierSmooth; }
  float linearValue(float at) const;
  float splineValue(float at) const;
  float quadraticValue(float at, int p0, int p1, int p2) const;
  // The value of key k's own kind at `at`; `found` false when a needed handle is missing.
  float sideValue(float at, int key, int other, bool left, bool& found) const;
};

class ColorRamp {
 public:
  ColorRamp();
  // An equal copy: keys, selected flags and mode.
  ColorRamp& operator=(const ColorRamp& other);
  ColorRamp(const ColorRamp&) = delete;

  int count() const { return positions.count; }
  // Inserted after the last key whose position is not greater; answers its index.
  int addKey(float position, const float rgb[3]);
  void sortKeys();
  // Each channel in [0, 1].
  LmUtils::Color evaluate(float at) const;

  KYXUtils::KyxSpline positions;
  KYXUtils::KyxSpline red;
  KYXUtils::KyxSpline green;
  KYXUtils::KyxSpline blue;
  KYXUtils::KyxArray<bool> selected;
  int32_t mode;

 private:
  void recompute();
  LmUtils::Color colourAt(float position) const;
};

}  // namespace EkvRamps
