// The ramp data model: a curve of typed points evaluated at a value, and a colour gradient. Plain values
// without window or host: the render tables and the curve readers evaluate them, the curve and gradient
// editors edit them through the operations below, each of which keeps a valid curve valid.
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
  // Types 0 and 2 are stored as Spline. No validation.
  void insertPoint(int index, MultiCurvePointType type, float px, float py, bool isSelected = false);
  // Inserted after the last point whose x is not greater; -1 (curve unchanged) when the result is invalid.
  int addPoint(float px, float py, MultiCurvePointType type);
  void removePoint(int index);
  // Exactly n points; new ones take the given values, the type as it stands.
  void setSize(int n, float px, float py, MultiCurvePointType type, bool isSelected);
  // Removes every selected key (a Bezier key with its handles); a removal that breaks the curve is undone.
  void deleteSelected();
  // True when the type changed, with handles removed or placed along the previous curve's local slope.
  bool setPointType(int index, MultiCurvePointType newType, float viewWidth, int evalMode);
  // Moves the masked points (mode 1 vertical only, 2 horizontal only); a move that breaks the curve falls
  // back to vertical, then horizontal, then none. Answers the index the tracked point ends at.
  int moveSelected(float dx, float dy, int tracked, const bool* mask, int mode);
  int moveSelectedPoints(float dx, float dy, int tracked, int mode);
  // Exchange sort by x, moving whole points.
  void sortByX();
  bool isValid() const;
  // Sorts, then rebuilds the evaluation cache from the keys.
  void updateSplines();
  // Mode 2 holds the first and last stored values outside the curve; other modes extend the end segments.
  float evaluate(float at, int mode) const;
  // Same types, x and y (a NaN matches anything); selection, bounds and cache are not compared.
  bool equals(const MultiCurve& other) const;

  // Index or -1: a handle's Bezier key, a Bezier key's in-handle (before) and out-handle (after).
  int getHandleOwner(int i) const;
  int getInHandle(int i) const;
  int getOutHandle(int i) const;

  void clearSelection();
  bool hasSelection() const;
  int countSelected() const;
  // The number of selected points; min and max span their x and y.
  int getSelectionBounds(float min[2], float max[2]) const;

  KYXUtils::KyxArray<MultiCurvePointType> types;
  KYXUtils::KyxArray<float> x;
  KYXUtils::KyxArray<float> y;
  KYXUtils::KyxArray<bool> selected;
  float bounds[4];
  MultiCurveSplines cache;

 private:
  bool isKey(int i) const { return types[i] != BezierInHandle && types[i] != BezierOutHandle; }
  bool isHandle(int i) const { return !isKey(i); }
  bool isBezierKey(int i) const { return types[i] == BezierFree || types[i] == BezierSmooth; }
  float linearValue(float at) const;
  float splineValue(float at) const;
  float quadraticValue(float at, int p0, int p1, int p2) const;
  // The value of key k's own kind at `at`; `found` false when a needed handle is missing.
  float sideValue(float at, int key, int other, bool left, bool& found) const;
  int findType(int from, int step, MultiCurvePointType type) const;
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
  void deleteSelected();
  void clearSelection();
  bool hasSelection() const;
  bool isValidIndex(int i) const { return i >= 0 && i < count(); }
  // Shifts the selected keys by dx and re-sorts; answers where the tracked key ends. Nothing is clamped.
  int moveSelected(float dx, int tracked);
  void sortKeys();
  // Same key count, and every position and channel within 1e-4; mode and selection are not compared.
  bool equals(const ColorRamp& other) const;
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
