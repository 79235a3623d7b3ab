// The keys of an animated scene parameter value: values at times, kept sorted by time, of one kind per table.
//
// A key record is the value followed by its time. Strings and lists are shared, never copied deeply: a key
// holds one reference on the buffer it was given, so the writer's list stays alive while a key holds it,
// and a reader that picks a key's list gets a further reference of its own. The records lie in one block
// behind a header of the block's own reallocation and free functions, so that a block made by one module can
// be grown and freed by another.
//
// No lock: the table is used under the serialisation of the value that owns it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lmutils/base/CharString.h"
#include "lmutils/base/MathTypes.h"
#include "lmutils/base/PtrArray.h"
#include "lmutils/scene/model/PropertyValue.h"

namespace LmUtils {

enum ParamKeyKind : int32_t {
  keyNone = 0,
  keyNumber = 1,
  keyString = 2,
  keyColor = 3,
  keyVector = 4,
  keyMatrix = 5,
  keyTransform = 6,
  keyIntList = 7,
  keyFloatList = 8,
  keyVectorList = 9,
  keyColorList = 10,
  keyValueList = 11,
  keyDoubleList = 12,
  keyTransformList = 13,
  keyStringList = 14,
};

// Two scene times closer than this are the same time: the single-precision 1e-6 widened to double.
inline constexpr double kSameTime = static_cast<double>(1e-6f);

template <class V>
struct ParamKey {
  V value{};
  double time = 0.0;
};

// The kind whose records hold a V.
template <class V>
struct ParamKeyKindOf;
template <>
struct ParamKeyKindOf<double> {
  static constexpr ParamKeyKind value = keyNumber;
};
template <>
struct ParamKeyKindOf<CharString> {
  static constexpr ParamKeyKind value = keyString;
};
template <>
struct ParamKeyKindOf<AColor> {
  static constexpr ParamKeyKind value = keyColor;
};
template <>
struct ParamKeyKindOf<Vector> {
  static constexpr ParamKeyKind value = keyVector;
};
template <>
struct ParamKeyKindOf<Matrix> {
  static constexpr ParamKeyKind value = keyMatrix;
};
template <>
struct ParamKeyKindOf<TraceTransform> {
  static constexpr ParamKeyKind value = keyTransform;
};
template <>
struct ParamKeyKindOf<PtrArray<int>> {
  static constexpr ParamKeyKind value = keyIntList;
};
template <>
struct ParamKeyKindOf<PtrArray<float>> {
  static constexpr ParamKeyKind value = keyFloatList;
};
template <>
struct ParamKeyKindOf<PtrArray<Vector>> {
  static constexpr ParamKeyKind value = keyVectorList;
};
template <>
struct ParamKeyKindOf<PtrArray<Color>> {
  static constexpr ParamKeyKind value = keyColorList;
};
template <>
struct ParamKeyKindOf<PtrArray<PropertyValue>> {
  static constexpr ParamKeyKind value = keyValueList;
};
template <>
struct ParamKeyKindOf<PtrArray<double>> {
  static constexpr ParamKeyKind value = keyDoubleList;
};
template <>
struct ParamKeyKindOf<PtrArray<TraceTransform>> {
  static constexpr ParamKeyKind value = keyTransformList;
};
template <>
struct ParamKeyKindOf<PtrArray<CharString>> {
  static constexpr ParamKeyKind value = keyStringList;
};

class ParamKeyTable {
 public:
  struct BlockHeader {
    void* (*reallocFn)(void*, size_t);
    void (*freeFn)(void*);
  };

  ParamKeyTable() = default;
  ParamKeyTable(const ParamKeyTable&) = delete;
  ParamKeyTable& operator=(const ParamKeyTable&) = delete;
  ~ParamKeyTable() { clear(); }

  // 1, or 0 when storage cannot be had (the table is unchanged then). Lowering the count releases the
  // dropped keys' payloads and never shrinks the storage.
  int setCount(int n, int exact);
  // Empty, without storage, of kind k.
  void reset(ParamKeyKind k);
  // Releases the keys and the storage; kind 0. The growth step stays.
  void clear();
  // Releases the keys but keeps a header-only block (a value written while not animated); kind stays.
  void dropAll();

  // Adds the key, or replaces the key at the same time (less than kSameTime away). V must be the kind's
  // value type; a key of another kind is ignored. A key that finds no storage is dropped.
  template <class V>
  void insert(const V& value, double time);
  // Removes every key at or before the time.
  void eraseUpTo(double time);
  // The first key whose time is not less than the time (count when none).
  int lowerBound(double time) const;
  // The first key whose time is greater than the time.
  int upperBound(double time) const;
  double timeAt(int i) const;

  // Lookups at a time. Each answers its empty value when the table is not of its kind or holds no key.
  double numberAt(double time) const;
  double nearestNumberAt(double time) const;
  CharString stringAt(double time) const;
  AColor colorAt(double time) const;
  Vector vectorAt(double time) const;
  Matrix matrixAt(double time) const;
  TraceTransform transformAt(double time) const;

  // The key chosen for the time (its list shared): with step set, or for lists of different lengths, the
  // nearer key (the later one from the midpoint on); otherwise, between two keys, the later one with
  // blending 1 and the fraction. Empty list and time 0 for an empty table or another kind.
  template <class T>
  ParamKey<PtrArray<T>> pickList(double time, int step, int* blending, float* fraction) const;
  template <class T>
  ParamKey<PtrArray<T>> pickList(double time, int step) const {
    return pickList<T>(time, step, nullptr, nullptr);
  }
  // The list at the time: a picked key's list, or a new list blended element by element (float, Vector,
  // Color, double and TraceTransform lists). With noBlend the later key's list stands for a blend.
  template <class T>
  PtrArray<T> blendedList(double time, bool noBlend) const;
  // The nearer key's string list; never blended.
  PtrArray<CharString> stringListAt(double time) const;

  // Elements at a time. An index past the list read gives the empty value; between two keys it follows the
  // longer list (its last element past both), and two lists of one length blend their last elements.
  double numberElementAt(int index, double time) const;
  Vector vectorElementAt(int index, double time) const;
  Color colorElementAt(int index, double time) const;
  AColor acolorElementAt(int index, double time) const;
  TraceTransform transformElementAt(int index, double time) const;
  // Element of the list of the last key at or before the time (of the first key before it); null past the
  // list.
  CharString stringElementAt(int index, double time) const;

  // The templates are instantiated for every kind's value type (and list element type) in the source file.
  template <class V>
  ParamKey<V>* records() const {
    return static_cast<ParamKey<V>*>(keys);
  }

  void* keys = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  int32_t growStep = 0;
  int32_t kind = keyNone;

 private:
  BlockHeader* header() const {
    return keys != nullptr ? reinterpret_cast<BlockHeader*>(static_cast<char*>(keys) - sizeof(BlockHeader))
                           : nullptr;
  }
  // Where the time lies: 0 at or before the first key, 1 at or after the last, 2 between key i - 1 and key
  // i with fraction f.
  int bracket(double time, int& i, double& f) const;
  template <class V>
  int setCountOf(int n, int exact);
  template <class V>
  void destroyRecords(int from, int to);
  template <class T>
  int pickIndex(double time, int step, int* blending, float* fraction) const;
  template <class T, class R, class Get, class Blend>
  R elementAt(int index, double time, Get get, Blend blend, R empty) const;
};

}  // namespace LmUtils
