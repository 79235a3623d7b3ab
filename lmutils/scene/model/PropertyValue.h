// The tagged value of the renderer SDK: what an evaluated lmscene value expression yields and what the scene
// model keeps for a parameter's non-animated value.
//
// A value is a payload of at most eight machine words (the largest kind, a TraceTransform, fills it) followed
// by a 32-bit type tag; the payload is read only as the tag says. Numbers are doubles; there are no integer
// or boolean kinds, no comparison and no arithmetic. Lists and strings are never copied deeply: a value holds
// one reference on every CharString and PtrArray buffer of its payload, so copying a value only raises
// counts, and values on different threads may share buffers (the counts change atomically). A single value is
// used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "lmutils/base/CharString.h"
#include "lmutils/base/MathTypes.h"
#include "lmutils/base/PtrArray.h"

namespace LmUtils {

class Object;

enum PropertyValueType : int32_t {
  pv_none = 0,
  pv_number = 1,
  pv_list = 2,
  pv_point = 3,
  pv_matrix = 4,
  pv_color = 5,
  pv_acolor = 6,
  pv_transform = 7,
  pv_vector_list = 8,
  pv_int_list = 9,
  pv_color_list = 10,
  pv_float_list = 11,
  pv_string = 12,
  pv_object = 13,
  pv_object_id = 14,
  // The evaluator's runtime value: a named output of an object.
  pv_object_output = 15,
  pv_string_list = 16,
  pv_object_name = 17,
  pv_double_list = 18,
  pv_transform_list = 19,
};

// A named output of a parsed object (the object may be null; it is never owned).
struct ObjectOutput {
  Object* object = nullptr;
  CharString outputName;
};

class PropertyValue;

// The list tag of each list element type.
template <class T>
struct PropertyListTag;
template <>
struct PropertyListTag<PropertyValue> {
  static constexpr PropertyValueType value = pv_list;
};
template <>
struct PropertyListTag<Vector> {
  static constexpr PropertyValueType value = pv_vector_list;
};
template <>
struct PropertyListTag<int> {
  static constexpr PropertyValueType value = pv_int_list;
};
template <>
struct PropertyListTag<Color> {
  static constexpr PropertyValueType value = pv_color_list;
};
template <>
struct PropertyListTag<float> {
  static constexpr PropertyValueType value = pv_float_list;
};
template <>
struct PropertyListTag<CharString> {
  static constexpr PropertyValueType value = pv_string_list;
};
template <>
struct PropertyListTag<double> {
  static constexpr PropertyValueType value = pv_double_list;
};
template <>
struct PropertyListTag<TraceTransform> {
  static constexpr PropertyValueType value = pv_transform_list;
};

class PropertyValue {
 public:
  static constexpr size_t kPayloadSize = 64;
  // LUMO_USE_RELATIVE_PATHS before it was read; a variable that reads as this value is read on every request.
  static constexpr uint32_t kRelativePathsUnread = 0xFFFF;

  PropertyValue() = default;
  explicit PropertyValue(double number);
  explicit PropertyValue(const TracePoint& point);
  // pv_point, each float widened to double.
  explicit PropertyValue(const Vector& vector);
  explicit PropertyValue(const Matrix& matrix);
  explicit PropertyValue(const Color& color);
  explicit PropertyValue(const AColor& color);
  explicit PropertyValue(const TraceTransform& transform);
  // The list kinds share the array's buffer; a pv_string_list gets a null directory.
  template <class T>
  explicit PropertyValue(const PtrArray<T>& list) {
    installList(list);
  }
  // pv_string, text shared, directory null.
  explicit PropertyValue(const CharString& text);
  explicit PropertyValue(Object* object);
  // pv_object_output, name shared.
  explicit PropertyValue(const ObjectOutput& output);
  PropertyValue(const PropertyValue& other);
  PropertyValue& operator=(const PropertyValue& other);
  ~PropertyValue() { freeMem(); }

  // pv_object_name: the name shared, the second member null.
  static PropertyValue makeObjectName(const CharString& name);
  // pv_object_id (the scene reads all ones as no plug-in).
  static PropertyValue makeObjectID(uint64_t id);

  // Makes the value equal to other. Shared copies of what it needs are taken from other before the old
  // payload is released, so copying a value onto itself, or from a value that shares its buffers, keeps
  // them alive.
  void copyFrom(const PropertyValue& other);
  // Releases the payload's references, nulling the pointers and zeroing the array counts; the tag stays.
  // A second call does nothing.
  void freeMem();

  PropertyValueType getType() const { return type; }

  // Typed getters: the payload of their own tags, the conversions named, else a zero result.
  double getDouble() const;
  TracePoint getTracePoint() const;
  Vector getVector() const;
  Color getColor() const;
  AColor getAColor() const;
  Matrix getMatrix() const;
  TraceTransform getTransform() const;
  // A shared copy of the buffer when the tag is T's list tag, else the empty array.
  template <class T>
  PtrArray<T> getList() const {
    if (type != PropertyListTag<T>::value) return PtrArray<T>();
    return listAt<T>();
  }
  // The text of pv_string, the name of pv_object_name (shared); else null.
  CharString getString() const;
  // pv_string only: the text, joined to the directory when LUMO_USE_RELATIVE_PATHS reads non-zero.
  CharString getPath() const;
  // pv_string_list only: a new list with every non-empty element joined to the directory (whatever
  // LUMO_USE_RELATIVE_PATHS says) and the empty ones shared as they are; no elements when the buffer cannot
  // be allocated.
  PtrArray<CharString> getPathList() const;
  // The directory of pv_string and pv_string_list (shared); else null.
  CharString getDirectory() const;
  Object* getObject() const;
  uint64_t getObjectID() const;
  ObjectOutput getObjectOutput() const;
  // The evaluator's name for getObjectOutput: the object and the value name of a runtime value.
  ObjectOutput getRuntimeValue() const { return getObjectOutput(); }

  // Out-parameter conversions of the animated-key tables: each stores what the getter of its kind returns.
  void get(double& out) const { out = getDouble(); }
  void get(AColor& out) const { out = getAColor(); }
  void get(Matrix& out) const { out = getMatrix(); }
  void get(TraceTransform& out) const { out = getTransform(); }
  void get(Vector& out) const { out = getVector(); }
  // Moves the shared string in, releasing the old one.
  void get(CharString& out) const { out = getString(); }
  // Installs the shared buffer, releasing the old one (a target that shares it already keeps it alive).
  template <class T>
  void get(PtrArray<T>& out) const {
    out = getList<T>();
  }

  // Setters: each releases the old payload, then writes the tag and the new payload.
  void set(double number);
  void set(const TracePoint& point);
  void set(const Matrix& matrix);
  void set(const Color& color);
  void set(const AColor& color);
  void set(const TraceTransform& transform);
  // pv_string, directory null.
  void set(const CharString& text);
  // The list tag of T, sharing the buffer (pv_string_list with a null directory).
  template <class T>
  void set(const PtrArray<T>& list) {
    const PtrArray<T> keep(list);
    freeMem();
    installList(keep);
  }
  void setObjectID(uint64_t id);
  void setDouble(double number) { set(number); }
  void setTracePoint(const TracePoint& point) { set(point); }
  void setColor(const Color& color) { set(color); }
  void setMatrix(const Matrix& matrix) { set(matrix); }
  void setTransform(const TraceTransform& transform) { set(transform); }

  // Replaces the directory of a pv_string or pv_string_list value (nothing when it is the same buffer);
  // a value of any other tag is left unchanged.
  void assignString(const CharString& directory);

  // The relative-path switch: LUMO_USE_RELATIVE_PATHS read once per process with "%u" (0 when the variable is
  // absent or does not start with a number; "-1" reads as 4294967295). A value of kRelativePathsUnread is
  // read again on every request.
  static uint32_t relativePathSwitch();

 private:
  // Payload members: the first word (text, name, object, number, ...), the second word (the CharString of
  // kinds 12, 15, 16 and 17) and the string list of pv_string_list from the third word on.
  static constexpr size_t kSecondOffset = 8;
  static constexpr size_t kStringListOffset = 16;

  template <class T>
  T& at(size_t offset) {
    return *std::launder(reinterpret_cast<T*>(payload + offset));
  }
  template <class T>
  const T& at(size_t offset) const {
    return *std::launder(reinterpret_cast<const T*>(payload + offset));
  }
  template <class T>
  static constexpr size_t listOffset() {
    return PropertyListTag<T>::value == pv_string_list ? kStringListOffset : 0;
  }
  template <class T>
  const PtrArray<T>& listAt() const {
    return at<PtrArray<T>>(listOffset<T>());
  }
  // Writes a plain payload member and the tag; the old payload must be released already.
  template <class T>
  void store(PropertyValueType tag, const T& value) {
    new (payload) T(value);
    type = tag;
  }
  // Shares the list and sets its tag; the old payload must be released already.
  template <class T>
  void installList(const PtrArray<T>& list) {
    new (payload + listOffset<T>()) PtrArray<T>(list);
    if constexpr (PropertyListTag<T>::value == pv_string_list) new (payload + kSecondOffset) CharString();
    type = PropertyListTag<T>::value;
  }
  void installStrings(PropertyValueType tag, const CharString& first, const CharString& second);

  alignas(8) unsigned char payload[kPayloadSize] = {};
  PropertyValueType type = pv_none;
};

static_assert(sizeof(TraceTransform) == PropertyValue::kPayloadSize, "a TraceTransform fills the payload");

}  // namespace LmUtils
