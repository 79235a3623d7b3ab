// A two-dimensional curve y(x) of keys with incoming and outgoing handles: the user's editable response
// curves.
//
// Points come in triples, one per key k: 3k the incoming handle, 3k + 1 the key, 3k + 2 the outgoing handle.
// Segment k, from key k to key k + 1, is the cubic Bezier curve through key k, its outgoing handle, the
// incoming handle of key k + 1 and key k + 1, and is addressed by the index 3k + 1 of its first key. A curve
// whose point count is not a multiple of 3 is invalid; its segment is kInvalidSegment, which evaluates to 0.
//
// With kFunction set the curve is a function of x: edits keep handles between the neighbouring keys in x and
// keys in their order, and keys can be inserted. Without it points move freely.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"

namespace KYXUtils {

class Bezier {
 public:
  struct Point {
    float x;
    float y;
    // Bit 0 of a key: smooth (its two handles lie on one line).
    uint32_t flags = 1;
  };

  static constexpr uint8_t kFunction = 1;
  static constexpr uint32_t kSmooth = 1;
  // Segments answered by findSegment besides the index of a segment's first key.
  static constexpr int kBeforeFirst = -1;
  static constexpr int kAfterLast = -2;
  static constexpr int kInvalidSegment = -3;

  // The segment holding x and the curve parameter t there. Before the first key t runs along the first key's
  // incoming handle (t = 1 at the handle's x), after the last key along its outgoing handle.
  void findSegment(float x, int* segment, float* t) const;
  // Component 0 (x) or 1 (y) of a segment at t.
  float evalSegment(int segment, float t, int component) const;
  // y at x.
  float eval(float x) const;
  // The point at u measured in keys: key k at u = k, the segments between; before the first key and after the
  // last the curve goes on along the end handles. (0, 0) for an invalid or empty curve.
  Point evalPoint(float u) const;
  // The derivative of a segment by t (beyond the ends: the end handle's direction).
  Point getSegmentTangent(int segment, float t) const;
  // With kFunction: inserts a key at the point's x (its y taken from the curve when asked) with two handles,
  // and answers the new key's index; -1 for an invalid or empty curve, 0 without kFunction.
  int insertKey(const Point& point, bool takeYFromCurve);
  // Moves one point to the position's x and y, under the kFunction limits (a key moves its handles along).
  void movePoint(int index, const Point& position);
  // Corrects a proposed x offset of a point to what movePoint would allow; true when it changed it.
  bool clampMove(int index, float* xOffset) const;
  // Shortens a handle that crosses the neighbouring key in x, towards its own key; true when it changed it.
  bool fixHandle(int index);
  // Recomputes the smooth bit of every key from its handles.
  void updateCorners();

  uint8_t flags = 0;
  KyxArray<Point, int, 0, 1> points;

 private:
  bool valid() const { return points.count > 0 && points.count % 3 == 0; }
  // The x range a handle may take: between its key and the neighbouring key (unbounded past the ends).
  void handleRange(int index, float* low, float* high) const;
};

}  // namespace KYXUtils
