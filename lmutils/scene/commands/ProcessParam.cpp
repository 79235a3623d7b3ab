/*
 * Turns a scene parameter's current value, list or key animation into a flat piece of bytes for a
 * change record. processParam picks the form from the parameter's type, count and keys and hands
 * the sink one piece at most; the sink then uses getParameterSize to learn how much room it needs
 * and the write functions to fill it. Generic lists are walked twice by the same recursion, first
 * with a null output to measure and then to write, so every size rule here has a matching write
 * rule and the two must change together. Pieces are built in local buffers or borrowed lists, so a
 * sink has to use the data before process returns.
 */
#include "lmutils/scene/commands/ProcessParam.h"

#include <cstring>
#include <vector>

#include "lmutils/base/CharString.h"
#include "lmutils/base/MathTypes.h"
#include "lmutils/base/PtrArray.h"
#include "lmutils/scene/plugins/LumoPlugin.h"

namespace LmUtils {

namespace {

// Counts characters without the terminator; longer output names are cut here.
constexpr size_t kMaxOutputNameSize = 256;
// Key tables up to this size are built on the stack.
constexpr size_t kStackTable = 2000;

// Element widths of plain lists as recorded; 0 for types whose lists are not plain arrays.
int elementWidth(LumoParameterType type) {
  // An acolor list has width 12, not the 16 of a single acolor, because its elements are read
  // through getColorList.
  switch (type) {
    case paramtype_int:
    case paramtype_float:
      return 4;
    case paramtype_double:
      return 8;
    case paramtype_vector:
    case paramtype_color:
    case paramtype_acolor:
      return 12;
    case paramtype_transform:
      return 64;
    default:
      return 0;
  }
}

// A transform as recorded: the matrix, four zero bytes, the offset.
void putTransform(unsigned char* out, const TraceTransform& t) {
  // Copied field by field so the record is 36 + 4 + 24 = 64 bytes whatever padding the struct has;
  // the zeros keep stray memory out of the gap.
  memcpy(out, &t.matrix, 36);
  memset(out + 36, 0, 4);
  memcpy(out + 40, t.offset, 24);
}

MyInterpolatingInterface* interpolating(LumoPluginParameter* param) {
  return static_cast<MyInterpolatingInterface*>(param->getInterface(EXT_INTERPOLATING));
}

bool isSceneValue(LumoPluginParameter* param) {
  return param->getInterface(EXT_PARAM_VALUE) != nullptr;
}

// All ones stands for no plug-in, both for a null object and for one that is not a LumoPlugin.
uint64_t referenceId(PluginBase* object) {
  LumoPlugin* plugin = object != nullptr ? LumoPlugin::fromObject(object) : nullptr;
  return plugin != nullptr ? plugin->pluginID : ~uint64_t(0);
}

// The value of width w at index and time, written to out.
void valueAt(unsigned char* out, LumoPluginParameter* param, LumoParameterType type, int index, double time) {
  // Types without a case write nothing, so callers zero the destination first. out needs room for
  // the full width, up to 64 bytes for a transform.
  switch (type) {
    case paramtype_int: {
      const int32_t v = param->getInt(index, time);
      memcpy(out, &v, 4);
      break;
    }
    case paramtype_float: {
      const float v = param->getFloat(index, time);
      memcpy(out, &v, 4);
      break;
    }
    case paramtype_double: {
      const double v = param->getDouble(index, time);
      memcpy(out, &v, 8);
      break;
    }
    case paramtype_vector: {
      const Vector v = param->getVector(index, time);
      memcpy(out, &v, 12);
      break;
    }
    case paramtype_color: {
      const Color v = param->getColor(index, time);
      memcpy(out, &v, 12);
      break;
    }
    case paramtype_acolor: {
      const AColor v = param->getAColor(index, time);
      memcpy(out, &v, 16);
      break;
    }
    case paramtype_matrix: {
      const Matrix v = param->getMatrix(index, time);
      memcpy(out, &v, 36);
      break;
    }
    case paramtype_transform:
      putTransform(out, param->getTransform(index, time));
      break;
    default:
      break;
  }
}

// A value of width w: at the index, or a key table over the parameter's keys for the whole parameter.
void valuePiece(LumoPluginParameter* param, int index, LumoParameterType type, LumoParameterType readAs,
                int w, MyInterpolatingInterface* interp, ProcessParam& sink) {
  // A given element is recorded as its bare value at time 0, even when the parameter has keys.
  if (index >= 0) {
    unsigned char value[64] = {};
    valueAt(value, param, readAs, index, 0.0);
    sink.process(value, type, CommandQueue::NotList, w);
    return;
  }
  MyInterpolatingInterface* keys = interp != nullptr ? interp : &noInterpolationHelper();
  const int32_t k = keys->getNumKeys() > 0 ? keys->getNumKeys() : 0;
  // The table is the key count, then time and value for each key. Three vector keys take 4 + 3 *
  // (8 + 12) = 64 bytes; 99 of them (1984 bytes) still fit the stack table, 100 (2004) go to the
  // heap.
  const size_t size = 4 + static_cast<size_t>(k) * (8 + static_cast<size_t>(w));
  unsigned char stack[kStackTable];
  std::vector<unsigned char> heap;
  unsigned char* table = stack;
  if (size > kStackTable) {
    heap.assign(size, 0);
    table = heap.data();
  }
  memcpy(table, &k, 4);
  unsigned char* at = table + 4;
  for (int32_t i = 0; i < k; ++i) {
    const double time = keys->getKeyTime(i);
    memcpy(at, &time, 8);
    // The stack table starts uninitialised, so each value slot is cleared before it is filled.
    memset(at + 8, 0, static_cast<size_t>(w));
    valueAt(at + 8, param, readAs, 0, time);
    at += 8 + w;
  }
  sink.process(table, type, CommandQueue::NotList, static_cast<int>(size));
}

// The piece is the 8-byte plug-in id followed by the zero-terminated output name: "uv" gives 8 + 2
// + 1 = 11 bytes, no name gives 9. The terminator comes from the zeroed buffer.
void referencePiece(LumoPluginParameter* param, int i0, LumoParameterType type, ProcessParam& sink) {
  const char* output = nullptr;
  PluginBase* object = param->getObject(i0, 0.0, &output);
  const size_t length = output != nullptr ? strnlen(output, kMaxOutputNameSize) : 0;
  unsigned char data[8 + kMaxOutputNameSize + 1] = {};
  const uint64_t id = referenceId(object);
  memcpy(data, &id, 8);
  if (length > 0) memcpy(data + 8, output, length);
  sink.process(data, type, CommandQueue::NotList, static_cast<int>(8 + length + 1));
}

void textPiece(LumoPluginParameter* param, int index, MyInterpolatingInterface* interp, ProcessParam& sink) {
  // A key table is made just for the whole parameter and from two keys up; with fewer, the text at
  // time 0 is sent as a plain string.
  if (index == -1 && interp != nullptr && interp->getNumKeys() > 1) {
    const int32_t k = interp->getNumKeys();
    std::vector<unsigned char> table(4);
    memcpy(table.data(), &k, 4);
    for (int32_t i = 0; i < k; ++i) {
      const double time = interp->getKeyTime(i);
      const char* text = param->getString(-1, time);
      // The stored length includes the terminator, so a null text is recorded as length 1 and a
      // single zero byte. The key "ab" takes 8 + 4 + 3 = 15 bytes.
      const int32_t l = static_cast<int32_t>(text != nullptr ? strlen(text) : 0) + 1;
      const size_t at = table.size();
      // resize may move the table, so positions are kept as offsets; its zero fill also supplies
      // the terminator that the copy below leaves out.
      table.resize(at + 12 + static_cast<size_t>(l), 0);
      memcpy(table.data() + at, &time, 8);
      memcpy(table.data() + at + 8, &l, 4);
      if (l > 1) memcpy(table.data() + at + 12, text, static_cast<size_t>(l - 1));
    }
    sink.process(table.data(), paramtype_string, CommandQueue::KeyedStrings, static_cast<int>(table.size()));
    return;
  }
  const char* text = param->getString(index, 0.0);
  if (text == nullptr) text = "";
  sink.process(text, paramtype_string, CommandQueue::NotList, static_cast<int>(strlen(text) + 1));
}

template <class T>
void listPiece(const PtrArray<T>& list, LumoParameterType type, ProcessParam& sink) {
  // The sink gets the address of the array object, not of its elements, and the element count in
  // place of a byte size.
  sink.process(&list, type, CommandQueue::List, list.count);
}

// The element count of the list at each key time, for the sizes of AnimatedList pieces.
int listCountAt(LumoPluginParameter* param, LumoParameterType type, double time) {
  // Covers the same types as the switch in writeAnimatedList; a type added to one alone would make
  // measured and written sizes differ.
  switch (type) {
    case paramtype_int:
      return param->getIntList(time).count;
    case paramtype_float:
      return param->getFloatList(time).count;
    case paramtype_double:
      return param->getDoubleList(time).count;
    case paramtype_vector:
      return param->getVectorList(time).count;
    case paramtype_color:
      return param->getColorList(time).count;
    case paramtype_transform:
      return param->getTransformList(time).count;
    default:
      return 0;
  }
}

// Element sizes of a GenericList walk, or its bytes when out is set.
class GenericListProcessor : public ProcessParam {
 public:
  // With a null out nothing is stored, but written advances just the same.
  explicit GenericListProcessor(unsigned char* out) : out(out) {}

  // Each piece becomes a marker, the type and the value. A single int takes 4 + 4 + 4 = 12 bytes
  // with marker 1; a list of three vectors has marker 3 and takes 8 + 36 = 44, from a value size
  // of 40. An animated list is marked -1.
  void process(const void* data, LumoParameterType type, CommandQueue::IsList form, int size) override {
    int count = 0;
    CommandQueue::IsList f = form;
    const int valueSize = getParameterSize(count, f, data, type, size);
    // Forms without a marker return before written moves, so both walks skip them alike.
    int32_t marker;
    if (f == CommandQueue::NotList)
      marker = 1;
    else if (f == CommandQueue::List)
      marker = count;
    else if (f == CommandQueue::AnimatedList)
      marker = -1;
    else
      return;
    if (out != nullptr) {
      unsigned char* at = out + written;
      const int32_t t = type;
      memcpy(at, &marker, 4);
      memcpy(at + 4, &t, 4);
      if (f == CommandQueue::NotList && data != nullptr)
        memcpy(at + 8, data, static_cast<size_t>(valueSize));
      else if (f == CommandQueue::List)
        writeListElements(at + 8, count, data, type);
      else if (f == CommandQueue::AnimatedList)
        writeAnimatedList(at + 8, static_cast<LumoPluginParameter*>(const_cast<void*>(data)), type);
    }
    // A List's value size counts its element count, which the marker carries here.
    written += 8 + (f == CommandQueue::NotList ? valueSize : valueSize - 4);
  }

  // Start of this element's output, with room for what the measuring walk counted.
  unsigned char* out;
  // Bytes produced so far, which genericList adds to its own running total.
  int written = 0;
};

// Writes the element count and the list type, then the elements, with nested lists in the same
// layout. A list of one single int and one empty nested list takes 8 + 12 + 8 = 28 bytes.
int genericList(unsigned char* out, LumoPluginParameter* list) {
  const int32_t count = list->getCount(0.0) > 0 ? list->getCount(0.0) : 0;
  if (out != nullptr) {
    const int32_t listType = paramtype_list;
    memcpy(out, &count, 4);
    memcpy(out + 4, &listType, 4);
  }
  int written = 8;
  for (int32_t i = 0; i < count; ++i) {
    // The type is read before entering the element, because afterwards the same object is read as
    // the nested list. For the same reason each enterListElement needs its leaveListElement before
    // the next element is looked at.
    const LumoParameterType t = list->getType(i, 0.0);
    void* token = list->enterListElement(i);
    if (t == paramtype_list) {
      written += genericList(out != nullptr ? out + written : nullptr, list);
    } else {
      GenericListProcessor sink(out != nullptr ? out + written : nullptr);
      // A null token forces the single-value path, so element i is sent alone even though the
      // count is not negative.
      processParam(list, i, sink, token == nullptr);
      written += sink.written;
    }
    list->leaveListElement(token);
  }
  return written;
}

}  // namespace

// Built on first use and shared by all callers; valuePiece reads keys from it when a parameter has
// no interpolating interface.
NoInterpolationHelper& noInterpolationHelper() {
  static NoInterpolationHelper helper;
  return helper;
}

// An index of -1 means the whole parameter, which can yield a key table; an index from 0 up means
// that element at time 0. A null parameter or an unhandled type sends nothing.
void processParam(LumoPluginParameter* param, int index, ProcessParam& sink, bool forceSingle) {
  if (param == nullptr) return;
  const LumoParameterType type = param->getType(index, 0.0);
  // For reads that need a real element, the whole parameter is represented by element 0.
  const int i0 = index == -1 ? 0 : index;
  MyInterpolatingInterface* interp = interpolating(param);
  const bool animated = interp != nullptr && interp->getNumKeys() > 0;
  const int count = param->getCount(0.0);
  // A negative count marks a parameter that is not a list.
  const bool single = count < 0 || forceSingle;
  switch (type) {
    case paramtype_int:
      if (single)
        valuePiece(param, index, type, type, 4, interp, sink);
      else if (animated)
        sink.process(param, type, CommandQueue::AnimatedList, -1);
      else
        listPiece(param->getIntList(0.0), type, sink);
      break;
    case paramtype_float:
      if (single) {
        // A float that offers EXT_PARAM_VALUE is recorded as a double, key tables included: two
        // keys take 4 + 2 * 16 = 36 bytes instead of 28. Float lists are not widened.
        if (isSceneValue(param))
          valuePiece(param, index, paramtype_double, paramtype_double, 8, interp, sink);
        else
          valuePiece(param, index, type, type, 4, interp, sink);
      } else if (animated) {
        sink.process(param, type, CommandQueue::AnimatedList, -1);
      } else {
        listPiece(param->getFloatList(0.0), type, sink);
      }
      break;
    case paramtype_double:
      if (single)
        valuePiece(param, index, type, type, 8, interp, sink);
      else if (animated)
        sink.process(param, type, CommandQueue::AnimatedList, -1);
      else
        listPiece(param->getDoubleList(0.0), type, sink);
      break;
    case paramtype_bool: {
      // Recorded as a 4-byte integer at time 0, with no key table and no list form.
      const int32_t v = param->getBool(i0, 0.0);
      sink.process(&v, type, CommandQueue::NotList, 4);
      break;
    }
    case paramtype_vector:
      if (single)
        valuePiece(param, index, type, type, 12, interp, sink);
      else if (interp != nullptr)
        sink.process(param, type, CommandQueue::AnimatedList, -1);
      else
        listPiece(param->getVectorList(0.0), type, sink);
      break;
    case paramtype_color:
      if (single)
        valuePiece(param, index, type, type, 12, interp, sink);
      else if (interp != nullptr)
        sink.process(param, type, CommandQueue::AnimatedList, -1);
      else
        listPiece(param->getColorList(0.0), type, sink);
      break;
    case paramtype_acolor:
      if (single)
        valuePiece(param, index, type, type, 16, interp, sink);
      else
        listPiece(param->getColorList(0.0), type, sink);
      break;
    case paramtype_matrix:
      // Matrices have no list form, so the count is not consulted.
      valuePiece(param, index, type, type, 36, interp, sink);
      break;
    case paramtype_transform:
      if (single)
        valuePiece(param, index, type, type, 64, interp, sink);
      else if (animated)
        sink.process(param, type, CommandQueue::AnimatedList, -1);
      else
        listPiece(param->getTransformList(0.0), type, sink);
      break;
    case paramtype_string:
      if (single)
        textPiece(param, index, interp, sink);
      else
        listPiece(param->getStringList(0.0), type, sink);
      break;
    case paramtype_object:
      // For a list the parameter itself is the data; the size of 0 is a filler, since
      // getParameterSize asks the parameter for its count.
      if (single)
        referencePiece(param, i0, type, sink);
      else
        sink.process(param, type, CommandQueue::List, 0);
      break;
    case paramtype_texture: {
      // Element 0 decides what a whole texture parameter holds. References keep the texture type,
      // while a plain colour is recorded under the element's own type.
      const LumoParameterType t = param->getType(i0, 0.0);
      if (t == paramtype_object) {
        if (single)
          referencePiece(param, i0, type, sink);
        else
          sink.process(param, type, CommandQueue::List, 0);
      } else if (single) {
        const AColor v = param->getAColor(i0, 0.0);
        sink.process(&v, t, CommandQueue::NotList, 16);
      } else {
        listPiece(param->getColorList(0.0), t, sink);
      }
      break;
    }
    case paramtype_list:
      // getParameterSize turns this List form into GenericList and measures it by walking the
      // parameter.
      sink.process(param, type, CommandQueue::List, 0);
      break;
    case paramtype_texture_float: {
      const LumoParameterType t = param->getType(i0, 0.0);
      if (t == paramtype_object) {
        referencePiece(param, i0, type, sink);
      } else {
        const float v = param->getFloat(i0, 0.0);
        sink.process(&v, t, CommandQueue::NotList, 4);
      }
      break;
    }
    case paramtype_texture_vector: {
      const LumoParameterType t = param->getType(i0, 0.0);
      if (t == paramtype_object) {
        referencePiece(param, i0, type, sink);
      } else {
        const Vector v = param->getVector(i0, 0.0);
        sink.process(&v, t, CommandQueue::NotList, 12);
      }
      break;
    }
    default:
      break;
  }
}

// Returns the value's byte size and may rewrite form. count is set for lists alone and is 0
// otherwise; list sizes include 4 bytes for the element count, which writeListElements does not
// write.
int getParameterSize(int& count, CommandQueue::IsList& form, const void* data, LumoParameterType type,
                     int size) {
  count = 0;
  if (type == paramtype_texture_int || type > paramtype_texture_vector || type < 0) return 0;
  if (type == paramtype_texture_float || type == paramtype_texture_vector) {
    form = CommandQueue::NotList;
    return size;
  }
  // This pointer is real just for references, generic lists and animated lists. In other forms
  // data is raw bytes or a PtrArray, so it must not be followed before type and form are checked.
  auto* param = static_cast<LumoPluginParameter*>(const_cast<void*>(data));
  if (type == paramtype_list) {
    if (form != CommandQueue::List) return size;
    form = CommandQueue::GenericList;
    if (param == nullptr) return 0;
    count = param->getCount(0.0);
    return genericList(nullptr, param);
  }
  const int w = elementWidth(type);
  if (form == CommandQueue::List) {
    if (data == nullptr) return 4;
    if (type == paramtype_object || type == paramtype_texture) {
      count = param->getCount(0.0) > 0 ? param->getCount(0.0) : 0;
      return 4 + 8 * count;
    }
    if (type == paramtype_string) {
      const auto& list = *static_cast<const PtrArray<CharString>*>(data);
      count = list.count;
      int total = 4;
      // Each string takes a 4-byte length and its characters without a terminator: "ab" and an
      // empty string give 4 + 6 + 4 = 14.
      for (int32_t i = 0; i < list.count; ++i) {
        const char* s = list.data[i].ptr();
        total += 4 + static_cast<int>(s != nullptr ? strlen(s) : 0);
      }
      return total;
    }
    if (w == 0) return size;
    // Reading the count through PtrArray<int> relies on count sitting at the same place for every
    // element type.
    count = static_cast<const PtrArray<int>*>(data)->count;
    return 4 + w * count;
  }
  if (form == CommandQueue::AnimatedList && type != paramtype_acolor && w != 0) {
    if (param == nullptr) return 8;
    MyInterpolatingInterface* interp = interpolating(param);
    // Starts at 8 where writeAnimatedList starts at 4; GenericListProcessor takes the 4 off again.
    // Two float keys with lists of 3 and 1 measure 8 + 24 + 16 = 48 and write 44.
    int total = 8;
    const int k = interp != nullptr ? interp->getNumKeys() : 0;
    for (int i = 0; i < k; ++i) total += 12 + w * listCountAt(param, type, interp->getKeyTime(i));
    return total;
  }
  // Single values and keyed strings arrive with their byte size already worked out.
  return size;
}

// A null out just measures; otherwise out must hold the size getParameterSize gave for the list,
// which must not change in between.
int collectDataForGenericList(unsigned char* out, LumoPluginParameter* list) {
  return list != nullptr ? genericList(out, list) : 0;
}

// Returns the bytes written, elements only; the caller stores the count. Null data or a count of
// zero or less writes nothing.
int writeListElements(unsigned char* out, int count, const void* data, LumoParameterType type) {
  if (data == nullptr || count <= 0) return 0;
  if (type == paramtype_object || type == paramtype_texture) {
    auto* param = static_cast<LumoPluginParameter*>(const_cast<void*>(data));
    for (int i = 0; i < count; ++i) {
      // List references keep the plug-in id alone; the output name is not asked for.
      const uint64_t id = referenceId(param->getObject(i, 0.0, nullptr));
      memcpy(out + 8 * i, &id, 8);
    }
    return 8 * count;
  }
  if (type == paramtype_string) {
    const auto& list = *static_cast<const PtrArray<CharString>*>(data);
    int at = 0;
    // Also bounded by the list itself, so a count that is too large does not read past its end.
    for (int i = 0; i < count && i < list.count; ++i) {
      const char* s = list.data[i].ptr();
      const int32_t length = static_cast<int32_t>(s != nullptr ? strlen(s) : 0);
      memcpy(out + at, &length, 4);
      if (length > 0) memcpy(out + at + 4, s, static_cast<size_t>(length));
      at += 4 + length;
    }
    return at;
  }
  const int w = elementWidth(type);
  if (w == 0) return 0;
  if (type == paramtype_transform) {
    const auto& list = *static_cast<const PtrArray<TraceTransform>*>(data);
    // Transforms are rewritten one by one into the recorded layout; the other plain types are
    // copied as one block.
    for (int i = 0; i < count; ++i) putTransform(out + 64 * i, list.data[i]);
  } else {
    const auto& list = *static_cast<const PtrArray<int>*>(data);
    memcpy(out, list.data, static_cast<size_t>(w) * static_cast<size_t>(count));
  }
  return w * count;
}

// Writes the key count, then for each key its time, element count and elements. Without a
// parameter, an interface or keys the result is a zero count of 4 bytes.
int writeAnimatedList(unsigned char* out, LumoPluginParameter* param, LumoParameterType type) {
  MyInterpolatingInterface* interp = param != nullptr ? interpolating(param) : nullptr;
  const int32_t k = interp != nullptr && interp->getNumKeys() > 0 ? interp->getNumKeys() : 0;
  memcpy(out, &k, 4);
  int at = 4;
  for (int32_t i = 0; i < k; ++i) {
    const double time = interp->getKeyTime(i);
    memcpy(out + at, &time, 8);
    at += 8;
    // Moves the shared offset past one list. The list must hold elements of the given type,
    // because writeListElements casts by type alone.
    auto put = [&](const auto& list) {
      const int32_t n = list.count;
      memcpy(out + at, &n, 4);
      at += 4;
      at += writeListElements(out + at, n, &list, type);
    };
    switch (type) {
      case paramtype_int:
        put(param->getIntList(time));
        break;
      case paramtype_float:
        put(param->getFloatList(time));
        break;
      case paramtype_double:
        put(param->getDoubleList(time));
        break;
      case paramtype_vector:
        put(param->getVectorList(time));
        break;
      case paramtype_color:
        put(param->getColorList(time));
        break;
      case paramtype_transform:
        put(param->getTransformList(time));
        break;
      default: {
        // An empty list keeps the key's entry at 12 bytes, in line with the count of 0 from
        // listCountAt.
        const int32_t n = 0;
        memcpy(out + at, &n, 4);
        at += 4;
        break;
      }
    }
  }
  return at;
}

}  // namespace LmUtils
