/*
 * Stores the keys of an animated value as one block of time and value records sorted by time, and
 * evaluates them at a given time. The kind says which value type the records hold, and withKind
 * turns it back into a C++ type for code that must know the record size. Insertion keeps the order
 * that the binary searches depend on. Evaluation finds the two keys around the time and then
 * blends them, takes one of them, or clamps to the first or last key. Reads with the wrong kind or
 * without keys return an empty or zero value.
 */
#include "lmutils/scene/model/ParamKeyTable.h"

#include <cmath>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "lmutils/base/MatrixInterpolation.h"

namespace LmUtils {

namespace {

// Carries a type as an empty object, so that a generic lambda can receive it as an argument and
// take it back out with decltype.
template <class V>
struct KindTag {
  using type = V;
};

// Calls f with the value type of the kind; false for kind 0 and unknown kinds.
template <class F>
bool withKind(int kind, F&& f) {
  // The callable is compiled for each of these value types, whatever the kind is at run time, so
  // its body must be valid for all of them. A new kind needs a case here, or the table can neither
  // size nor destroy its records.
  switch (kind) {
    case keyNumber:
      f(KindTag<double>{});
      return true;
    case keyString:
      f(KindTag<CharString>{});
      return true;
    case keyColor:
      f(KindTag<AColor>{});
      return true;
    case keyVector:
      f(KindTag<Vector>{});
      return true;
    case keyMatrix:
      f(KindTag<Matrix>{});
      return true;
    case keyTransform:
      f(KindTag<TraceTransform>{});
      return true;
    case keyIntList:
      f(KindTag<PtrArray<int>>{});
      return true;
    case keyFloatList:
      f(KindTag<PtrArray<float>>{});
      return true;
    case keyVectorList:
      f(KindTag<PtrArray<Vector>>{});
      return true;
    case keyColorList:
      f(KindTag<PtrArray<Color>>{});
      return true;
    case keyValueList:
      f(KindTag<PtrArray<PropertyValue>>{});
      return true;
    case keyDoubleList:
      f(KindTag<PtrArray<double>>{});
      return true;
    case keyTransformList:
      f(KindTag<PtrArray<TraceTransform>>{});
      return true;
    case keyStringList:
      f(KindTag<PtrArray<CharString>>{});
      return true;
    default:
      return false;
  }
}

// The weights of the single-precision blends: both computed in double, then narrowed.
struct Weights {
  explicit Weights(double f) : w0(static_cast<float>(1.0 - f)), w1(static_cast<float>(f)) {}
  float w0;
  float w1;
};

Vector blendVector(const Vector& a, const Vector& b, double f) {
  const Weights w(f);
  return Vector{w.w0 * a.x + w.w1 * b.x, w.w0 * a.y + w.w1 * b.y, w.w0 * a.z + w.w1 * b.z};
}

Color blendColor(const Color& a, const Color& b, double f) {
  const Weights w(f);
  return Color{w.w0 * a.r + w.w1 * b.r, w.w0 * a.g + w.w1 * b.g, w.w0 * a.b + w.w1 * b.b};
}

AColor blendAColor(const AColor& a, const AColor& b, double f) {
  const Weights w(f);
  return AColor{w.w0 * a.r + w.w1 * b.r, w.w0 * a.g + w.w1 * b.g, w.w0 * a.b + w.w1 * b.b,
                w.w0 * a.a + w.w1 * b.a};
}

// Component by component: the matrix floats with the single-precision weights, the offset doubles with the
// same weights widened.
TraceTransform blendTransformComponents(const TraceTransform& a, const TraceTransform& b, double f) {
  const Weights w(f);
  TraceTransform r{};
  for (int c = 0; c < 3; ++c) r.matrix.col[c] = blendVector(a.matrix.col[c], b.matrix.col[c], f);
  for (int k = 0; k < 3; ++k)
    r.offset[k] = static_cast<double>(w.w0) * a.offset[k] + static_cast<double>(w.w1) * b.offset[k];
  return r;
}

double blendNumber(double a, double b, double f) {
  return (1.0 - f) * a + f * b;
}

// Blends one list element with a fraction that is already single precision, so 1 - f is also taken
// in float and can differ in the last bits from Weights. The last branch serves transforms, which
// go through interpolateTransform and not through the component blend used by transformElementAt.
template <class T>
T blendListElement(const T& a, const T& b, float f) {
  if constexpr (std::is_same_v<T, float>) {
    return (1.0f - f) * a + f * b;
  } else if constexpr (std::is_same_v<T, double>) {
    return static_cast<double>(1.0f - f) * a + static_cast<double>(f) * b;
  } else if constexpr (std::is_same_v<T, Vector>) {
    const float w0 = 1.0f - f;
    return Vector{w0 * a.x + f * b.x, w0 * a.y + f * b.y, w0 * a.z + f * b.z};
  } else if constexpr (std::is_same_v<T, Color>) {
    const float w0 = 1.0f - f;
    return Color{w0 * a.r + f * b.r, w0 * a.g + f * b.g, w0 * a.b + f * b.b};
  } else {
    return interpolateTransform(a, b, f);
  }
}

}  // namespace

// The distance between records depends on the value type, so even reading a time has to go through
// the kind. An unknown kind gives 0.0. The index is not checked.
double ParamKeyTable::timeAt(int i) const {
  double time = 0.0;
  withKind(kind, [&](auto tag) {
    using V = typename decltype(tag)::type;
    time = records<V>()[i].time;
  });
  return time;
}

// Index of the first key whose time is not below the given one, or count if there is none. With
// key times 0, 1, 2 and time 1 the result is 1. The keys must be sorted.
int ParamKeyTable::lowerBound(double time) const {
  int first = 0;
  int n = count;
  while (n > 0) {
    const int half = n / 2;
    const int middle = first + half;
    if (time > timeAt(middle)) {
      first = middle + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  return first;
}

// Index of the first key later than the given time, or count if there is none. With key times 0,
// 1, 2 and time 1 the result is 2, so the key before it is the last one already reached.
int ParamKeyTable::upperBound(double time) const {
  int first = 0;
  int n = count;
  while (n > 0) {
    const int half = n / 2;
    const int middle = first + half;
    if (time >= timeAt(middle)) {
      first = middle + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  return first;
}

// Runs the destructors for records from up to, but not including, to. It leaves count alone, so
// the caller must adjust it or free the block. For plain value types it compiles to nothing.
template <class V>
void ParamKeyTable::destroyRecords(int from, int to) {
  if constexpr (!std::is_trivially_destructible_v<V>) {
    ParamKey<V>* r = records<V>();
    for (int i = from; i < to; ++i) r[i].~ParamKey<V>();
  }
}

// Shrinking destroys the tail and keeps the block; growing constructs the new records. The result
// is 0 for a negative n or failed memory, and the table is then unchanged.
template <class V>
int ParamKeyTable::setCountOf(int n, int exact) {
  if (n < 0) return 0;
  if (n <= count) {
    destroyRecords<V>(n, count);
    count = n;
    return 1;
  }
  int64_t c;
  if (exact == 1 || n <= capacity) {
    c = n;
  } else if (growStep > 0) {
    // Goes to the next multiple of growStep above n, even if n is a multiple itself: with a step
    // of 4, 5 gives 8 and 8 gives 12.
    c = static_cast<int64_t>(n) + growStep - n % growStep;
  } else {
    int64_t grown;
    // Steps of 0 or less grow in proportion to the present capacity. From 8 records, 0 and -1 give
    // 12, -2 gives 14, -3 gives 16 and lower values give 12. If that is still below n, n is used.
    const int64_t cap = capacity;
    if (growStep == 0 || growStep == -1)
      grown = cap + cap / 2;
    else if (growStep == -2)
      grown = cap + cap / 2 + cap / 4;
    else if (growStep == -3)
      grown = 2 * cap;
    else
      grown = cap + cap / 4 + 2;
    c = grown > n ? grown : n;
  }
  // The sum was made in 64 bits so that this test can see it exceed the int32 capacity; the exact
  // n is used then.
  if (c > INT32_MAX) c = n;
  if (c > capacity || keys == nullptr) {
    // Each block remembers the functions that manage it in a header in front of the records, and a
    // first block starts with realloc and free. The pointers are copied out beforehand because the
    // old block may be gone after the call.
    BlockHeader* old = header();
    void* (*reallocFn)(void*, size_t) = old != nullptr ? old->reallocFn : realloc;
    void (*freeFn)(void*) = old != nullptr ? old->freeFn : free;
    const size_t bytes = sizeof(BlockHeader) + static_cast<size_t>(c) * sizeof(ParamKey<V>);
    // The records hold only counted pointers and plain numbers, so moving them bytewise moves them whole.
    auto* block = static_cast<BlockHeader*>(reallocFn(old, bytes));
    if (block == nullptr) return 0;
    block->reallocFn = reallocFn;
    block->freeFn = freeFn;
    keys = reinterpret_cast<char*>(block) + sizeof(BlockHeader);
    capacity = static_cast<int32_t>(c);
  }
  ParamKey<V>* r = records<V>();
  // Constructed before count is raised, so that count covers only live records.
  for (int i = count; i < n; ++i) new (r + i) ParamKey<V>();
  count = n;
  return 1;
}

int ParamKeyTable::setCount(int n, int exact) {
  int result = 0;
  withKind(kind, [&](auto tag) { result = setCountOf<typename decltype(tag)::type>(n, exact); });
  return result;
}

// Empties the table and prepares it for values of kind k. The fields are set again after clear
// because clear leaves them alone when the old kind is unknown.
void ParamKeyTable::reset(ParamKeyKind k) {
  clear();
  keys = nullptr;
  count = 0;
  capacity = 0;
  growStep = 1;
  kind = k;
}

// Destroys the records, frees the block with its own free function and leaves the kind at keyNone.
// After that insert ignores values until reset gives the table a kind again.
void ParamKeyTable::clear() {
  const bool known =
      withKind(kind, [&](auto tag) { destroyRecords<typename decltype(tag)::type>(0, count); });
  if (known && keys != nullptr) {
    BlockHeader* block = header();
    block->freeFn(block);
  }
  if (known) {
    keys = nullptr;
    count = 0;
    capacity = 0;
  }
  kind = keyNone;
}

// Removes all keys but keeps the kind, the growth step and the block's memory functions. A new
// block with only a header carries those functions on to the next growth. If it cannot be had,
// keys stays null and the next growth starts with realloc and free.
void ParamKeyTable::dropAll() {
  if (keys == nullptr) return;
  withKind(kind, [&](auto tag) { destroyRecords<typename decltype(tag)::type>(0, count); });
  count = 0;
  BlockHeader* block = header();
  void* (*reallocFn)(void*, size_t) = block->reallocFn;
  void (*freeFn)(void*) = block->freeFn;
  freeFn(block);
  capacity = 0;
  keys = nullptr;
  auto* fresh = static_cast<BlockHeader*>(reallocFn(nullptr, sizeof(BlockHeader)));
  if (fresh == nullptr) return;
  fresh->reallocFn = reallocFn;
  fresh->freeFn = freeFn;
  keys = reinterpret_cast<char*>(fresh) + sizeof(BlockHeader);
}

template <class V>
void ParamKeyTable::insert(const V& value, double time) {
  if (kind != ParamKeyKindOf<V>::value) return;
  // A value taken from this table's own storage must survive the growth below.
  const V keep(value);
  // The key found here is the first one not earlier than time. If it lies within kSameTime it is
  // overwritten, its time included; otherwise the new key goes in front of it, which keeps the
  // order.
  const int i = lowerBound(time);
  if (i < count) {
    const double d = records<V>()[i].time - time;
    if (d > -kSameTime && d < kSameTime) {
      records<V>()[i].value = keep;
      records<V>()[i].time = time;
      return;
    }
  }
  if (setCountOf<V>(count + 1, 0) == 0) return;
  // Fetched again because growing may have moved the block.
  ParamKey<V>* r = records<V>();
  // Runs from the back so that no record is overwritten before it is copied. With 3 keys and i =
  // 1, count is now 4 and the loop moves 2 to 3 and then 1 to 2.
  for (int j = count - 2; j >= i; --j) r[j + 1] = r[j];
  r[i].value = keep;
  r[i].time = time;
}

// Drops the keys at or before time and moves the rest to the front. With key times 0, 1, 2 and
// time 1, j is 2 and the key at 2 becomes the first.
void ParamKeyTable::eraseUpTo(double time) {
  const int j = upperBound(time);
  if (j == 0) return;
  withKind(kind, [&](auto tag) {
    using V = typename decltype(tag)::type;
    ParamKey<V>* r = records<V>();
    for (int k = j; k < count; ++k) r[k - j] = r[k];
    setCountOf<V>(count - j, 1);
  });
}

// Returns 0 for the first key, 1 for the last and 2 for a time between them; i and f are written
// only for 2. With key times 0, 2, 10 and time 4, i is 2 and f is (4 - 2) / (10 - 2) = 0.25. A
// time exactly on an inner key gives f = 1 and so that key's own value. The table must have at
// least one key.
int ParamKeyTable::bracket(double time, int& i, double& f) const {
  // Written so that a time or key time that is no number lands on an end key: only a time strictly between the
  // first and the last key (which a logged or fuzzed table may not order) reaches the search below.
  if (!(time > timeAt(0))) return 0;
  if (!(time < timeAt(count - 1))) return 1;
  i = lowerBound(time);
  const double ta = timeAt(i - 1);
  f = (time - ta) / (timeAt(i) - ta);
  return 2;
}

double ParamKeyTable::numberAt(double time) const {
  if (kind != keyNumber || count < 1) return 0.0;
  const ParamKey<double>* r = records<double>();
  int i = 0;
  double f = 0.0;
  switch (bracket(time, i, f)) {
    case 0:
      return r[0].value;
    case 1:
      return r[count - 1].value;
    default:
      // With 1.0 at time 0 and 3.0 at time 4, time 1 gives 0.75 * 1.0 + 0.25 * 3.0 = 1.5.
      return blendNumber(r[i - 1].value, r[i].value, f);
  }
}

double ParamKeyTable::nearestNumberAt(double time) const {
  if (kind != keyNumber || count < 1) return 0.0;
  const ParamKey<double>* r = records<double>();
  int i = 0;
  double f = 0.0;
  switch (bracket(time, i, f)) {
    case 0:
      return r[0].value;
    case 1:
      return r[count - 1].value;
    default:
      // Halfway between two keys the later one wins: with keys at 0 and 4, time 2 takes the key at
      // 4.
      return time - r[i - 1].time >= 0.5 * (r[i].time - r[i - 1].time) ? r[i].value : r[i - 1].value;
  }
}

CharString ParamKeyTable::stringAt(double time) const {
  if (kind != keyString || count < 1) return CharString();
  const ParamKey<CharString>* r = records<CharString>();
  if (!(time > r[0].time)) return r[0].value;
  if (!(time < r[count - 1].time)) return r[count - 1].value;
  // Strings are not blended. The last key reached holds until the next key's time, and a time
  // exactly on a key already gives that key.
  return r[upperBound(time) - 1].value;
}

AColor ParamKeyTable::colorAt(double time) const {
  if (kind != keyColor || count < 1) return AColor{};
  const ParamKey<AColor>* r = records<AColor>();
  int i = 0;
  double f = 0.0;
  switch (bracket(time, i, f)) {
    case 0:
      return r[0].value;
    case 1:
      return r[count - 1].value;
    default:
      return blendAColor(r[i - 1].value, r[i].value, f);
  }
}

Vector ParamKeyTable::vectorAt(double time) const {
  if (kind != keyVector || count < 1) return Vector{};
  const ParamKey<Vector>* r = records<Vector>();
  int i = 0;
  double f = 0.0;
  switch (bracket(time, i, f)) {
    case 0:
      return r[0].value;
    case 1:
      return r[count - 1].value;
    default:
      return blendVector(r[i - 1].value, r[i].value, f);
  }
}

Matrix ParamKeyTable::matrixAt(double time) const {
  if (kind != keyMatrix || count < 1) return Matrix{};
  const ParamKey<Matrix>* r = records<Matrix>();
  int i = 0;
  double f = 0.0;
  switch (bracket(time, i, f)) {
    case 0:
      return r[0].value;
    case 1:
      return r[count - 1].value;
    default:
      return interpolateMatrix(r[i - 1].value, r[i].value, f);
  }
}

TraceTransform ParamKeyTable::transformAt(double time) const {
  if (kind != keyTransform || count < 1) return TraceTransform{};
  const ParamKey<TraceTransform>* r = records<TraceTransform>();
  int i = 0;
  double f = 0.0;
  switch (bracket(time, i, f)) {
    case 0:
      return r[0].value;
    case 1:
      return r[count - 1].value;
    default:
      return interpolateTransform(r[i - 1].value, r[i].value, f);
  }
}

// Chooses the key whose list applies at the time, or -1 for a wrong kind or an empty table. If
// blending comes back as 1, the result is the later of two keys, fraction is set, and the caller
// mixes with the key before it. In the other cases fraction is not written.
template <class T>
int ParamKeyTable::pickIndex(double time, int step, int* blending, float* fraction) const {
  if (kind != ParamKeyKindOf<PtrArray<T>>::value || count < 1) return -1;
  if (blending != nullptr) *blending = 0;
  const ParamKey<PtrArray<T>>* r = records<PtrArray<T>>();
  if (!(time > r[0].time)) return 0;
  if (!(time < r[count - 1].time)) return count - 1;
  const int i = lowerBound(time);
  float f = static_cast<float>((time - r[i - 1].time) / (r[i].time - r[i - 1].time));
  // Lists of different length cannot be mixed element by element, so they switch at the middle
  // like a stepped pick. With keys at 0 and 10, time 4 and lengths 3 and 5, f goes from 0.4 to 0
  // and the earlier key is taken.
  if (step != 0 || r[i - 1].value.count != r[i].value.count) f = f >= 0.5f ? 1.0f : 0.0f;
  if (std::fabs(f - 1.0f) < 1e-6f) return i;
  if (std::fabs(f) < 1e-6f) return i - 1;
  if (blending != nullptr) *blending = 1;
  if (fraction != nullptr) *fraction = f;
  return i;
}

// Returns a copy of the chosen record with its time. It does not mix: when blending is set, this
// is the later key, and the mixing is left to the caller.
template <class T>
ParamKey<PtrArray<T>> ParamKeyTable::pickList(double time, int step, int* blending, float* fraction) const {
  const int i = pickIndex<T>(time, step, blending, fraction);
  if (i < 0) return ParamKey<PtrArray<T>>();
  return records<PtrArray<T>>()[i];
}

template <class T>
PtrArray<T> ParamKeyTable::blendedList(double time, bool noBlend) const {
  int blending = 0;
  float f = 0.0f;
  const int i = pickIndex<T>(time, 0, &blending, &f);
  if (i < 0) return PtrArray<T>();
  const ParamKey<PtrArray<T>>* r = records<PtrArray<T>>();
  // With noBlend a time between two lists of equal length gives the later key's list, not the
  // nearer one.
  if (blending == 0 || noBlend) return r[i].value;
  const PtrArray<T>& a = r[i - 1].value;
  const PtrArray<T>& b = r[i].value;
  const int32_t n = a.count < b.count ? a.count : b.count;
  PtrArray<T> result;
  // The elements are asked for unconstructed, which is why the loop builds each one with placement
  // new instead of assigning it.
  if (!makeHeapArray(result, n, false)) return result;
  for (int32_t j = 0; j < n; ++j) new (result.data + j) T(blendListElement(a.data[j], b.data[j], f));
  return result;
}

PtrArray<CharString> ParamKeyTable::stringListAt(double time) const {
  // The nearer key whatever the lengths: the same choice as a stepped pick.
  return pickList<CharString>(time, 1).value;
}

// Evaluates one element without building the whole list. A negative index counts as 0. At or
// outside the end keys an index past the list gives empty, while between two keys the fallbacks
// below apply.
template <class T, class R, class Get, class Blend>
R ParamKeyTable::elementAt(int index, double time, Get get, Blend blend, R empty) const {
  if (kind != ParamKeyKindOf<PtrArray<T>>::value || count < 1) return empty;
  if (index < 0) index = 0;
  const ParamKey<PtrArray<T>>* r = records<PtrArray<T>>();
  auto single = [&](const PtrArray<T>& list) { return index < list.count ? get(list.data[index]) : empty; };
  int i = 0;
  double f = 0.0;
  switch (bracket(time, i, f)) {
    case 0:
      return single(r[0].value);
    case 1:
      return single(r[count - 1].value);
    default:
      break;
  }
  const PtrArray<T>& a = r[i - 1].value;
  const PtrArray<T>& b = r[i].value;
  const int pc = a.count;
  const int nc = b.count;
  if (index < pc && index < nc) return blend(get(a.data[index]), get(b.data[index]), f);
  // An index that only one list reaches takes that list's element unblended. Past both, the longer
  // list's last element stands in, or a blend of both last elements if the lengths are equal. With
  // 2 and 3 elements, index 5 gives the third element of the later list.
  if (index < pc) return get(a.data[index]);
  if (index < nc) return get(b.data[index]);
  if (pc > nc) return get(a.data[pc - 1]);
  if (nc > pc) return get(b.data[nc - 1]);
  if (pc == 0) return empty;
  return blend(get(a.data[pc - 1]), get(b.data[pc - 1]), f);
}

// Serves float lists and value lists. Other kinds also reach the second call, where the kind test
// in elementAt turns them away with 0.0.
double ParamKeyTable::numberElementAt(int index, double time) const {
  if (kind == keyFloatList)
    return elementAt<float, double>(
        index, time, [](float v) { return static_cast<double>(v); }, blendNumber, 0.0);
  return elementAt<PropertyValue, double>(
      index, time, [](const PropertyValue& v) { return v.getDouble(); }, blendNumber, 0.0);
}

Vector ParamKeyTable::vectorElementAt(int index, double time) const {
  if (kind == keyVectorList)
    return elementAt<Vector, Vector>(
        index, time, [](const Vector& v) { return v; }, blendVector, Vector{});
  return elementAt<PropertyValue, Vector>(
      index, time, [](const PropertyValue& v) { return v.getVector(); }, blendVector, Vector{});
}

Color ParamKeyTable::colorElementAt(int index, double time) const {
  return elementAt<Color, Color>(
      index, time, [](const Color& c) { return c; }, blendColor, Color{});
}

AColor ParamKeyTable::acolorElementAt(int index, double time) const {
  // Checked beforehand because the alpha of 1 is added to whatever colorElementAt returns; without
  // this, a wrong kind or an empty table would give alpha 1 instead of the zero colour.
  if (kind != keyColorList || count < 1) return AColor{};
  const Color c = colorElementAt(index, time);
  return AColor{c.r, c.g, c.b, 1.0f};
}

TraceTransform ParamKeyTable::transformElementAt(int index, double time) const {
  return elementAt<PropertyValue, TraceTransform>(
      index, time, [](const PropertyValue& v) { return v.getTransform(); }, blendTransformComponents,
      TraceTransform{});
}

// Holds the last key reached, as stringAt does, whereas stringListAt takes the nearer key. A
// negative index gives an empty string here and is not raised to 0 as in elementAt.
CharString ParamKeyTable::stringElementAt(int index, double time) const {
  if (kind != keyStringList || count < 1) return CharString();
  const ParamKey<PtrArray<CharString>>* r = records<PtrArray<CharString>>();
  const PtrArray<CharString>* list;
  if (!(time > r[0].time))
    list = &r[0].value;
  else if (!(time < r[count - 1].time))
    list = &r[count - 1].value;
  else
    list = &r[upperBound(time) - 1].value;
  if (index < 0 || index >= list->count) return CharString();
  return list->data[index];
}

// The template bodies are in this source file, so other sources can link only to the types
// instantiated here. A new value type needs an entry in this list or the next.
#define KYX_KEY_VALUE(V) template void ParamKeyTable::insert<V>(const V&, double);
KYX_KEY_VALUE(double)
KYX_KEY_VALUE(CharString)
KYX_KEY_VALUE(AColor)
KYX_KEY_VALUE(Vector)
KYX_KEY_VALUE(Matrix)
KYX_KEY_VALUE(TraceTransform)
#undef KYX_KEY_VALUE

#define KYX_KEY_LIST(T)                                                         \
  template void ParamKeyTable::insert<PtrArray<T>>(const PtrArray<T>&, double); \
  template ParamKey<PtrArray<T>> ParamKeyTable::pickList<T>(double, int, int*, float*) const;
KYX_KEY_LIST(int)
KYX_KEY_LIST(float)
KYX_KEY_LIST(Vector)
KYX_KEY_LIST(Color)
KYX_KEY_LIST(PropertyValue)
KYX_KEY_LIST(double)
KYX_KEY_LIST(TraceTransform)
KYX_KEY_LIST(CharString)
#undef KYX_KEY_LIST

template PtrArray<float> ParamKeyTable::blendedList<float>(double, bool) const;
// Blending is instantiated just for element types that blendListElement can mix, so int, string
// and value lists have no entry.
template PtrArray<Vector> ParamKeyTable::blendedList<Vector>(double, bool) const;
template PtrArray<Color> ParamKeyTable::blendedList<Color>(double, bool) const;
template PtrArray<double> ParamKeyTable::blendedList<double>(double, bool) const;
template PtrArray<TraceTransform> ParamKeyTable::blendedList<TraceTransform>(double, bool) const;

}  // namespace LmUtils
