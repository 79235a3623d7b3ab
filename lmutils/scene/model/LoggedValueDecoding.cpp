/*
 * Decodes logged parameter bytes into a ParamValue or a PropertyValue. A bounds-checked Reader
 * steps through the bytes, and templates over the element type take counts, times and elements
 * from it. The apply functions and readAnimatedPiece walk the bytes twice, first without a target
 * to check them and then to write, so malformed input leaves the target as it was. readPieceValue
 * needs one pass, because a piece's size is checked before its value is written. Bytes left over
 * after a value are not an error.
 */
#include "lmutils/scene/model/LoggedValueDecoding.h"

#include <bit>
#include <cstring>

#include "lmutils/base/MathTypes.h"
#include "lmutils/base/PtrArray.h"
#include "lmutils/scene/model/ParamValue.h"
#include "lmutils/scene/model/PropertyValue.h"

namespace LmUtils {

// Values are copied with memcpy straight into numbers and structs, so the host's byte order and
// the struct sizes must match the logged form.
static_assert(std::endian::native == std::endian::little, "logged values are read as little-endian bytes");
// decodePiece takes literal widths of 12 and 16 bytes for these types but copies sizeof bytes; a
// larger struct would make it read past what it took.
static_assert(sizeof(Vector) == 12 && sizeof(Color) == 12 && sizeof(AColor) == 16, "packed value records");
static_assert(sizeof(TraceTransform) == 64, "a logged transform is 64 bytes");

namespace {

// A cursor over borrowed bytes that keeps at from passing end. A failed read or take does not move
// it, and copying with memcpy lets a value start at an unaligned address.
class Reader {
 public:
  Reader(const void* data, size_t size)
      : at(static_cast<const unsigned char*>(data)), end(static_cast<const unsigned char*>(data) + size) {}

  template <class T>
  bool read(T& out) {
    if (remaining() < sizeof(T)) return false;
    memcpy(&out, at, sizeof(T));
    at += sizeof(T);
    return true;
  }
  // Takes n elements of the width; false for a negative n or more than the bytes hold.
  bool take(int32_t n, size_t width, const unsigned char*& elements) {
    // Dividing avoids the overflow that n * width could have. With 40 bytes left and a width of 12
    // the limit is 3, so n = 4 is refused.
    if (n < 0 || static_cast<size_t>(n) > remaining() / width) return false;
    elements = at;
    at += static_cast<size_t>(n) * width;
    return true;
  }
  size_t remaining() const { return static_cast<size_t>(end - at); }

  const unsigned char* at;
  const unsigned char* end;
};

// A new list of the n elements; empty when its storage cannot be had.
template <class T>
PtrArray<T> listOf(const unsigned char* elements, int32_t n) {
  PtrArray<T> list;
  if (!makeHeapArray(list, n, false)) return PtrArray<T>();
  if (n > 0) memcpy(static_cast<void*>(list.data), elements, static_cast<size_t>(n) * sizeof(T));
  return list;
}

// These overloads pick the setter from the element type, which lets the walk templates stay free
// of type switches.
void writeList(ParamValue& pv, const PtrArray<int>& list, double time) {
  pv.setIntList(list, time);
}
void writeList(ParamValue& pv, const PtrArray<float>& list, double time) {
  pv.setFloatList(list, time);
}
void writeList(ParamValue& pv, const PtrArray<double>& list, double time) {
  pv.setDoubleList(list, time);
}
void writeList(ParamValue& pv, const PtrArray<Vector>& list, double time) {
  pv.setVectorList(list, time);
}
void writeList(ParamValue& pv, const PtrArray<Color>& list, double time) {
  pv.setColorList(list, time);
}
void writeList(ParamValue& pv, const PtrArray<TraceTransform>& list, double time) {
  pv.setTransformList(list, time);
}

void writeNumber(ParamValue& pv, int32_t v, double time) {
  pv.setInt(v, 0, time);
}
void writeNumber(ParamValue& pv, float v, double time) {
  pv.setFloat(v, 0, time);
}
void writeNumber(ParamValue& pv, double v, double time) {
  pv.setDouble(v, 0, time);
}

// One walk serves both passes: the first (pv null) only checks the bytes, the second writes.
template <class T>
bool walkAnimatedList(ParamValue* pv, Reader& r) {
  // The layout is a key count, then per key a double time, an element count and the elements. The
  // key count needs no upper bound here: a key takes at least 12 bytes, so an excessive count
  // fails when the bytes run out.
  int32_t keys = 0;
  if (!r.read(keys) || keys < 0) return false;
  if (pv != nullptr) pv->setAnimated(keys > 1 ? 1 : 0);
  for (int32_t k = 0; k < keys; ++k) {
    double time = 0.0;
    int32_t n = 0;
    const unsigned char* elements = nullptr;
    if (!r.read(time) || !r.read(n) || !r.take(n, sizeof(T), elements)) return false;
    if (pv != nullptr) writeList(*pv, listOf<T>(elements, n), time);
  }
  return true;
}

template <class T>
bool walkList(ParamValue* pv, Reader& r) {
  // A plain list is a count and its elements, stored as one unanimated value at time 0. A count of
  // 0 is valid and writes an empty list.
  int32_t n = 0;
  const unsigned char* elements = nullptr;
  if (!r.read(n) || !r.take(n, sizeof(T), elements)) return false;
  if (pv != nullptr) {
    const PtrArray<T> list = listOf<T>(elements, n);
    pv->setAnimated(0);
    writeList(*pv, list, 0.0);
  }
  return true;
}

template <class T>
bool walkNumberValue(ParamValue* pv, Reader r) {
  // Runs before the first read, which is harmless to the old keys only because the checking pass
  // has already accepted the same bytes.
  if (pv != nullptr) pv->clearKeys();
  int32_t form = 0;
  if (!r.read(form)) return false;
  if (form == formAnimatedList) return walkAnimatedList<T>(pv, r);
  // A form that is neither constant means a plain list; the element count follows the form and is
  // not the form itself.
  if (form != formNotList) return walkList<T>(pv, r);
  int32_t keys = 0;
  // A float key takes 8 + 4 bytes, so 30 remaining bytes hold 2 keys and a count of 3 is refused.
  // After this test the reads in the loop cannot fail, which is why their results are ignored.
  if (!r.read(keys) || keys < 0 || static_cast<size_t>(keys) > r.remaining() / (sizeof(double) + sizeof(T)))
    return false;
  if (pv != nullptr) pv->setAnimated(keys > 1 ? 1 : 0);
  for (int32_t k = 0; k < keys; ++k) {
    double time = 0.0;
    T v{};
    r.read(time);
    r.read(v);
    if (pv != nullptr) writeNumber(*pv, v, time);
  }
  return true;
}

template <class T>
bool applyNumberValue(ParamValue& pv, const void* data, size_t size) {
  // Each walk gets its own copy of r, so the writing pass starts again at the first byte.
  const Reader r(data, size);
  if (data == nullptr || !walkNumberValue<T>(nullptr, Reader(r))) return false;
  return walkNumberValue<T>(&pv, Reader(r));
}

template <class T>
bool checkedAnimatedList(ParamValue& pv, const void* data, size_t size) {
  Reader check(data, size);
  if (data == nullptr || !walkAnimatedList<T>(nullptr, check)) return false;
  // The check moved its Reader, so writing needs a fresh one.
  Reader r(data, size);
  return walkAnimatedList<T>(&pv, r);
}

template <class T>
bool checkedList(ParamValue& pv, const void* data, size_t size) {
  Reader check(data, size);
  if (data == nullptr || !walkList<T>(nullptr, check)) return false;
  Reader r(data, size);
  return walkList<T>(&pv, r);
}

template <class T>
PropertyValue numberOf(const unsigned char* at) {
  T v;
  memcpy(&v, at, sizeof(T));
  // A double holds every int32 and float value exactly, so widening loses nothing.
  return PropertyValue(static_cast<double>(v));
}

// One piece as a tagged value; -1 for bytes that do not hold it.
int decodePiece(PropertyValue& out, int marker, LumoParameterType type, Reader r) {
  // Marker 1 means a single value; 0 or a number above 1 is the element count of a list. Three
  // vectors therefore use 36 bytes, and an empty list succeeds with a result of 0.
  const bool single = marker == 1;
  if (!single && marker < 0) return -1;
  size_t width;
  switch (type) {
    case paramtype_int:
    case paramtype_float:
      width = 4;
      break;
    case paramtype_double:
      width = 8;
      break;
    case paramtype_vector:
    case paramtype_color:
      width = 12;
      break;
    case paramtype_acolor:
      // A single AColor takes 16 bytes, but list elements are 12-byte Color records, so marker 2
      // uses 24 bytes.
      width = single ? 16 : 12;
      break;
    default:
      return -1;
  }
  const unsigned char* at = nullptr;
  if (!r.take(single ? 1 : marker, width, at)) return -1;
  if (single) {
    switch (type) {
      case paramtype_int:
        out.copyFrom(numberOf<int32_t>(at));
        break;
      case paramtype_float:
        out.copyFrom(numberOf<float>(at));
        break;
      case paramtype_double:
        out.copyFrom(numberOf<double>(at));
        break;
      case paramtype_vector: {
        Vector v;
        memcpy(&v, at, sizeof(v));
        out.copyFrom(PropertyValue(v));
        break;
      }
      case paramtype_color: {
        Color c;
        memcpy(&c, at, sizeof(c));
        out.copyFrom(PropertyValue(c));
        break;
      }
      // Only paramtype_acolor gets here, since the width switch has already refused the types it
      // does not list.
      default: {
        AColor c;
        memcpy(&c, at, sizeof(c));
        out.copyFrom(PropertyValue(c));
        break;
      }
    }
    return static_cast<int>(width);
  }
  switch (type) {
    case paramtype_int:
      out.copyFrom(PropertyValue(listOf<int>(at, marker)));
      break;
    case paramtype_float:
      out.copyFrom(PropertyValue(listOf<float>(at, marker)));
      break;
    case paramtype_double:
      out.copyFrom(PropertyValue(listOf<double>(at, marker)));
      break;
    case paramtype_vector:
      out.copyFrom(PropertyValue(listOf<Vector>(at, marker)));
      break;
    default:
      out.copyFrom(PropertyValue(listOf<Color>(at, marker)));
      break;
  }
  return static_cast<int>(static_cast<size_t>(marker) * width);
}

bool walkAnimatedPiece(PropertyValue* out, LumoParameterType type, Reader& r) {
  // Every key is decoded into the same out, and its time is only stepped over. With no keys the
  // walk succeeds and leaves out untouched.
  int32_t keys = 0;
  if (!r.read(keys) || keys < 0) return false;
  for (int32_t k = 0; k < keys; ++k) {
    double time = 0.0;
    int32_t n = 0;
    if (!r.read(time) || !r.read(n)) return false;
    PropertyValue scratch;
    // The checking pass still needs somewhere to decode, hence scratch. decodePiece works on a
    // copy of r, so the position is advanced below by the byte count it returns.
    const int used = decodePiece(out != nullptr ? *out : scratch, n, type, r);
    if (used < 0) return false;
    r.at += used;
  }
  return true;
}

}  // namespace

bool applyIntValue(ParamValue& pv, const void* data, size_t size) {
  return applyNumberValue<int32_t>(pv, data, size);
}

bool applyFloatValue(ParamValue& pv, const void* data, size_t size) {
  return applyNumberValue<float>(pv, data, size);
}

bool applyDoubleValue(ParamValue& pv, const void* data, size_t size) {
  return applyNumberValue<double>(pv, data, size);
}

bool applyAnimatedList(ParamValue& pv, LumoParameterType type, const void* data, size_t size) {
  switch (type) {
    case paramtype_int:
      return checkedAnimatedList<int>(pv, data, size);
    case paramtype_float:
      return checkedAnimatedList<float>(pv, data, size);
    case paramtype_double:
      return checkedAnimatedList<double>(pv, data, size);
    case paramtype_vector:
      return checkedAnimatedList<Vector>(pv, data, size);
    case paramtype_color:
      return checkedAnimatedList<Color>(pv, data, size);
    case paramtype_transform:
      return checkedAnimatedList<TraceTransform>(pv, data, size);
    // AColor also ends here: it has no animated list form, although applyList accepts it.
    default:
      return false;
  }
}

bool applyList(ParamValue& pv, LumoParameterType type, const void* data, size_t size) {
  switch (type) {
    case paramtype_vector:
      return checkedList<Vector>(pv, data, size);
    case paramtype_color:
    // AColor lists are read as 12-byte Color elements, as in decodePiece.
    case paramtype_acolor:
      return checkedList<Color>(pv, data, size);
    case paramtype_transform:
      return checkedList<TraceTransform>(pv, data, size);
    default:
      return false;
  }
}

int readPieceValue(PropertyValue& out, int marker, LumoParameterType type, const void* data, size_t size) {
  // A caller can step past the piece by the returned byte count; -1 means out was not written.
  if (data == nullptr) return -1;
  return decodePiece(out, marker, type, Reader(data, size));
}

bool readAnimatedPiece(PropertyValue& out, LumoParameterType type, const unsigned char*& cursor,
                       const unsigned char* end) {
  if (cursor == nullptr || end < cursor) return false;
  Reader check(cursor, static_cast<size_t>(end - cursor));
  if (!walkAnimatedPiece(nullptr, type, check)) return false;
  Reader r(cursor, static_cast<size_t>(end - cursor));
  // The same bytes have just passed the check, so the result is not tested. The caller's cursor
  // moves only afterwards, to the byte behind the last key; on failure it stays put.
  walkAnimatedPiece(&out, type, r);
  cursor = r.at;
  return true;
}

}  // namespace LmUtils
