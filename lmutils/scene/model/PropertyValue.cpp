/*
 * Builds, copies, reads and releases a tagged value whose payload is raw bytes. Constructors and
 * setters place the new members with placement new and then rely on the tag, which decides how
 * freeMem, copyFrom and the getters interpret those bytes. Replacing a payload therefore follows a
 * fixed order: secure what the new value needs, release the old members, then install the new ones
 * with their tag. Path getters combine the text in the payload with the directory stored beside
 * it. getPath also consults a switch read from the environment and shared by the whole process.
 */
#include "lmutils/scene/model/PropertyValue.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lmutils/base/Paths.h"

namespace LmUtils {

namespace {

// Shared by every thread: an atomic, so that the first read and the later ones do not race. Only the thread
// that moves it from unread to 0 reads the variable; a thread that asks meanwhile uses 0, as the SDK's plain
// integer allowed.
std::atomic<uint32_t> relativePaths{PropertyValue::kRelativePathsUnread};

}  // namespace

// The winner of the exchange from unread to 0 reads the environment and publishes the result.
// Later calls return at the first load.
uint32_t PropertyValue::relativePathSwitch() {
  uint32_t value = relativePaths.load(std::memory_order_acquire);
  if (value != kRelativePathsUnread) return value;
  // A failed exchange loads the current content into value, so the loser returns what the other
  // thread has stored by then.
  if (!relativePaths.compare_exchange_strong(value, 0, std::memory_order_acq_rel)) return value;
  unsigned int read = 0;
  if (const char* text = getenv("LUMO_USE_RELATIVE_PATHS")) {
    // Text such as "12abc" reads as 12, while text with no leading number counts as 0.
    if (sscanf(text, "%u", &read) != 1) read = 0;
  }
  relativePaths.store(read, std::memory_order_release);
  return read;
}

PropertyValue::PropertyValue(double number) {
  store(pv_number, number);
}

PropertyValue::PropertyValue(const TracePoint& point) {
  store(pv_point, point);
}

// Widened to doubles so that pv_point has one layout, whichever type it was built from.
PropertyValue::PropertyValue(const Vector& vector) {
  store(pv_point, TracePoint{vector.x, vector.y, vector.z});
}

PropertyValue::PropertyValue(const Matrix& matrix) {
  store(pv_matrix, matrix);
}

PropertyValue::PropertyValue(const Color& color) {
  store(pv_color, color);
}

PropertyValue::PropertyValue(const AColor& color) {
  store(pv_acolor, color);
}

PropertyValue::PropertyValue(const TraceTransform& transform) {
  store(pv_transform, transform);
}

PropertyValue::PropertyValue(const CharString& text) {
  installStrings(pv_string, text, CharString());
}

PropertyValue::PropertyValue(Object* object) {
  store(pv_object, object);
}

// The object goes in the first word and the name in the second. Only the name holds a reference,
// since the object is not owned.
PropertyValue::PropertyValue(const ObjectOutput& output) {
  store(pv_object_output, output.object);
  new (payload + kSecondOffset) CharString(output.outputName);
}

// The new value starts as pv_none, so the release inside copyFrom finds nothing to drop.
PropertyValue::PropertyValue(const PropertyValue& other) {
  copyFrom(other);
}

PropertyValue& PropertyValue::operator=(const PropertyValue& other) {
  copyFrom(other);
  return *this;
}

PropertyValue PropertyValue::makeObjectName(const CharString& name) {
  PropertyValue value;
  value.installStrings(pv_object_name, name, CharString());
  return value;
}

PropertyValue PropertyValue::makeObjectID(uint64_t id) {
  PropertyValue value;
  value.store(pv_object_id, id);
  return value;
}

// Constructs both strings over the raw bytes without releasing what was there. The old payload
// must be freed first, or its references would leak.
void PropertyValue::installStrings(PropertyValueType tag, const CharString& first, const CharString& second) {
  new (payload) CharString(first);
  new (payload + kSecondOffset) CharString(second);
  type = tag;
}

// Dispatches on the tag to the members that hold references; plain kinds and object pointers fall
// to the default. Because the tag stays, a caller that goes on using the value must install a new
// payload or reset the tag.
void PropertyValue::freeMem() {
  switch (type) {
    case pv_list:
      at<PtrArray<PropertyValue>>(0).freeMem();
      break;
    case pv_vector_list:
      at<PtrArray<Vector>>(0).freeMem();
      break;
    case pv_int_list:
      at<PtrArray<int>>(0).freeMem();
      break;
    case pv_color_list:
      at<PtrArray<Color>>(0).freeMem();
      break;
    case pv_float_list:
      at<PtrArray<float>>(0).freeMem();
      break;
    case pv_double_list:
      at<PtrArray<double>>(0).freeMem();
      break;
    case pv_transform_list:
      at<PtrArray<TraceTransform>>(0).freeMem();
      break;
    case pv_string_list:
      // This kind holds two kinds of reference: the list from the third word on and the directory
      // in the second.
      at<PtrArray<CharString>>(kStringListOffset).freeMem();
      at<CharString>(kSecondOffset).release();
      break;
    case pv_string:
    case pv_object_name:
      at<CharString>(0).release();
      at<CharString>(kSecondOffset).release();
      break;
    case pv_object_output:
      at<CharString>(kSecondOffset).release();
      break;
    default:
      break;
  }
}

// Each case takes a local copy, releases the old payload and then installs. The order matters when
// other is this value or lives in a list this value owns.
void PropertyValue::copyFrom(const PropertyValue& other) {
  switch (other.type) {
    case pv_number:
    case pv_point:
    case pv_matrix:
    case pv_color:
    case pv_acolor:
    case pv_object:
    case pv_object_id: {
      // Plain members: a copy of the bytes (taken first: other may be this value).
      alignas(8) unsigned char plain[kPayloadSize];
      memcpy(plain, other.payload, kPayloadSize);
      // The tag is saved along with the bytes because freeing a list that contains other would
      // destroy it.
      const PropertyValueType tag = other.type;
      freeMem();
      memcpy(payload, plain, kPayloadSize);
      type = tag;
      break;
    }
    case pv_transform: {
      const TraceTransform transform = other.getTransform();
      freeMem();
      store(pv_transform, transform);
      break;
    }
    case pv_list: {
      // The local keeps the buffer alive across freeMem. Copying a value onto itself with one
      // reference goes 1, 2 here, 1 after the release, 2 after the install, and back to 1 when the
      // local ends.
      const PtrArray<PropertyValue> list = other.getList<PropertyValue>();
      freeMem();
      installList(list);
      break;
    }
    case pv_vector_list: {
      const PtrArray<Vector> list = other.getList<Vector>();
      freeMem();
      installList(list);
      break;
    }
    case pv_int_list: {
      const PtrArray<int> list = other.getList<int>();
      freeMem();
      installList(list);
      break;
    }
    case pv_color_list: {
      const PtrArray<Color> list = other.getList<Color>();
      freeMem();
      installList(list);
      break;
    }
    case pv_float_list: {
      const PtrArray<float> list = other.getList<float>();
      freeMem();
      installList(list);
      break;
    }
    case pv_double_list: {
      const PtrArray<double> list = other.getList<double>();
      freeMem();
      installList(list);
      break;
    }
    case pv_transform_list: {
      const PtrArray<TraceTransform> list = other.getList<TraceTransform>();
      freeMem();
      installList(list);
      break;
    }
    case pv_string_list: {
      const PtrArray<CharString> list = other.getList<CharString>();
      const CharString directory = other.getDirectory();
      freeMem();
      installList(list);
      // installList has just placed a null directory there, so this is a plain assignment to a
      // live string.
      at<CharString>(kSecondOffset) = directory;
      break;
    }
    case pv_string: {
      const CharString text = other.getString();
      const CharString directory = other.getDirectory();
      freeMem();
      installStrings(pv_string, text, directory);
      break;
    }
    case pv_object_name: {
      const CharString name = other.getString();
      freeMem();
      installStrings(pv_object_name, name, CharString());
      break;
    }
    case pv_object_output: {
      const ObjectOutput output = other.getObjectOutput();
      freeMem();
      store(pv_object_output, output.object);
      new (payload + kSecondOffset) CharString(output.outputName);
      break;
    }
    default:
      freeMem();
      // freeMem leaves the tag alone, so it is reset here to make the value empty.
      type = pv_none;
      break;
  }
}

double PropertyValue::getDouble() const {
  return type == pv_number ? at<double>(0) : 0.0;
}

TracePoint PropertyValue::getTracePoint() const {
  return type == pv_point ? at<TracePoint>(0) : TracePoint{0.0, 0.0, 0.0};
}

// Narrows the stored doubles to float, so digits beyond float precision are lost.
Vector PropertyValue::getVector() const {
  if (type != pv_point) return Vector{0.0f, 0.0f, 0.0f};
  const TracePoint& p = at<TracePoint>(0);
  return Vector{float(p.x), float(p.y), float(p.z)};
}

Color PropertyValue::getColor() const {
  if (type == pv_color) return at<Color>(0);
  if (type == pv_acolor) {
    const AColor& c = at<AColor>(0);
    return Color{c.r, c.g, c.b};
  }
  return Color{0.0f, 0.0f, 0.0f};
}

// A pv_color gains alpha 1, which sets it apart from the alpha 0 returned for a tag that holds no
// colour.
AColor PropertyValue::getAColor() const {
  if (type == pv_acolor) return at<AColor>(0);
  if (type == pv_color) {
    const Color& c = at<Color>(0);
    return AColor{c.r, c.g, c.b, 1.0f};
  }
  return AColor{0.0f, 0.0f, 0.0f, 0.0f};
}

// A transform gives up its matrix part and its offset is dropped. getTransform goes the other way
// and adds a zero offset.
Matrix PropertyValue::getMatrix() const {
  if (type == pv_matrix) return at<Matrix>(0);
  if (type == pv_transform) return at<TraceTransform>(0).matrix;
  return Matrix{};
}

TraceTransform PropertyValue::getTransform() const {
  if (type == pv_transform) return at<TraceTransform>(0);
  if (type == pv_matrix) return TraceTransform{at<Matrix>(0), {0.0, 0.0, 0.0}};
  return TraceTransform{};
}

CharString PropertyValue::getString() const {
  if (type == pv_string || type == pv_object_name) return at<CharString>(0);
  return CharString();
}

CharString PropertyValue::getPath() const {
  if (type != pv_string) return CharString();
  const CharString& text = at<CharString>(0);
  const char* chars = text.ptr();
  // Empty text is returned before the switch is consulted. With the switch at 0 the stored text
  // comes back shared and unjoined.
  if (chars == nullptr || chars[0] == 0 || relativePathSwitch() == 0) return text;
  CharString joined;
  joinPath(joined, at<CharString>(kSecondOffset).ptr(), chars);
  return joined;
}

PtrArray<CharString> PropertyValue::getPathList() const {
  PtrArray<CharString> result;
  if (type != pv_string_list) return result;
  const PtrArray<CharString>& list = listAt<CharString>();
  if (list.count <= 0 || list.data == nullptr) return result;
  // The result needs its own buffer, because the stored one may be shared with other values and
  // must not be modified.
  if (!makeHeapArray(result, list.count)) return result;
  CharString* elements = result.data;
  const char* directory = at<CharString>(kSecondOffset).ptr();
  for (int32_t i = 0; i < list.count; ++i) {
    const CharString& element = list.data[i];
    const char* chars = element.ptr();
    // An empty element stays empty; joining it would turn it into the directory's path.
    if (chars == nullptr || chars[0] == 0) {
      elements[i] = element;
    } else {
      joinPath(elements[i], directory, chars);
    }
  }
  return result;
}

// A pv_object_name also has a second string, but it is not a directory and is not reported here.
CharString PropertyValue::getDirectory() const {
  if (type == pv_string || type == pv_string_list) return at<CharString>(kSecondOffset);
  return CharString();
}

Object* PropertyValue::getObject() const {
  return type == pv_object ? at<Object*>(0) : nullptr;
}

uint64_t PropertyValue::getObjectID() const {
  return type == pv_object_id ? at<uint64_t>(0) : 0;
}

// For another tag the result keeps its defaults, a null object and a null name.
ObjectOutput PropertyValue::getObjectOutput() const {
  ObjectOutput output;
  if (type == pv_object_output) {
    output.object = at<Object*>(0);
    output.outputName = at<CharString>(kSecondOffset);
  }
  return output;
}

void PropertyValue::set(double number) {
  freeMem();
  store(pv_number, number);
}

void PropertyValue::set(const TracePoint& point) {
  freeMem();
  store(pv_point, point);
}

void PropertyValue::set(const Matrix& matrix) {
  freeMem();
  store(pv_matrix, matrix);
}

void PropertyValue::set(const Color& color) {
  freeMem();
  store(pv_color, color);
}

void PropertyValue::set(const AColor& color) {
  freeMem();
  store(pv_acolor, color);
}

void PropertyValue::set(const TraceTransform& transform) {
  freeMem();
  store(pv_transform, transform);
}

void PropertyValue::set(const CharString& text) {
  // Holds a reference so that the buffer survives freeMem even if this value had the last other
  // one.
  const CharString keep(text);
  freeMem();
  installStrings(pv_string, keep, CharString());
}

void PropertyValue::setObjectID(uint64_t id) {
  freeMem();
  store(pv_object_id, id);
}

// The text or list stays as it is, and only the directory used by later path joins changes.
void PropertyValue::assignString(const CharString& directory) {
  if (type != pv_string && type != pv_string_list) return;
  CharString& second = at<CharString>(kSecondOffset);
  // Compares buffer pointers, not characters: equal text in a different buffer is still installed.
  if (second.data == directory.data) return;
  second = directory;
}

}  // namespace LmUtils
