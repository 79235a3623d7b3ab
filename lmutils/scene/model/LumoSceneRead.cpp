// Reading lmscene data into a scene (parse, then build plug-ins from the parsed objects) and applying logged
// parameter changes to the scene's values.
#include <cstdint>
#include <cstring>
#include <vector>

#include "lmutils/base/MathTypes.h"
#include "lmutils/base/PStream.h"
#include "lmutils/base/ProgressCallback.h"
#include "lmutils/base/PtrArray.h"
#include "lmutils/scene/commands/CommandQueue.h"
#include "lmutils/scene/model/LoggedValueDecoding.h"
#include "lmutils/scene/model/LumoScene.h"
#include "lmutils/scene/model/PropertyValue.h"
#include "lmutils/scene/params/LumoParameterList.h"
#include "lmutils/scene/plugins/PluginManager.h"
#include "lmutils/scenefile/Object.h"
#include "lmutils/scenefile/Parser.h"
#include "lmutils/scenefile/Property.h"
#include "lmutils/scenefile/SceneCallbacks.h"
#include "platform/win32/TimeApi.h"

namespace LmUtils {

namespace {

using Step = Plugin* (*)(LumoScene::SceneData& scene, Object* object, ProgressCallback* progress);

// Gives the scene value behind a parameter, or null when there is no parameter or it offers no
// EXT_PARAM_VALUE view. The downcasts have no run-time check, so they rely on whatever answers
// that interface being a ParamValue. They go through ParamValueInterface so that the pointer is
// adjusted for each base class on the way.
ParamValue* readSceneValueOf(LumoPluginParameter* param) {
  PluginInterface* view = param != nullptr ? param->getInterface(EXT_PARAM_VALUE) : nullptr;
  return view != nullptr ? static_cast<ParamValue*>(static_cast<ParamValueInterface*>(view)) : nullptr;
}

// Finds or makes the plug-in for one parsed object. A null result tells EnumSceneObjects and
// createPlugin to leave the object's properties alone. A filtered-out object gives null silently,
// while a type the manager cannot make gives null with a warning.
Plugin* createStep(LumoScene::SceneData& d, Object* object, ProgressCallback* progress) {
  if (object == nullptr || object->isFilteredOut() != 0) return nullptr;
  const char* name = object->getName();
  const bool named = name != nullptr && name[0] != 0;
  // A name already in the scene does not get a second plug-in. If two objects are called "wall",
  // the second receives the first one's plug-in and its properties are applied over the values
  // there. If the existing plug-in is not a LumoPlugin, the result is null and still nothing is
  // created.
  if (named) {
    if (Plugin* existing = d.findPluginByName(name)) return LumoPlugin::fromObject(existing);
  }
  const char* type = object->getType();
  Plugin* plugin = d.pluginManager->newPlugin(type, nullptr, 0);
  if (plugin == nullptr) {
    if (progress != nullptr)
      progress->warning("Failed to create object of type \"%s\"\n", type != nullptr ? type : "");
    return nullptr;
  }
  plugin->setPluginName(name);
  d.plugins.setCount(d.plugins.count + 1, false);
  d.plugins[d.plugins.count - 1] = plugin;
  // The index keeps the parsed object's own name.
  if (named) d.nameInIndex(name, plugin);
  // By now the plug-in is in the list and, if named, in the index. One that is not a LumoPlugin
  // therefore stays in the scene and only misses the render-view step and its properties.
  LumoPlugin* lumo = LumoPlugin::fromObject(plugin);
  if (lumo == nullptr) return nullptr;
  d.becomeRenderViewIfAsked(plugin);
  return lumo;
}

// Step of the second walk: it looks up and creates nothing, so an object without a plug-in under
// its name is passed over without a warning. The unnamed progress parameter is there to match the
// Step signature.
Plugin* findStep(LumoScene::SceneData& d, Object* object, ProgressCallback*) {
  return object != nullptr ? d.findPluginByName(object->getName()) : nullptr;
}

// Writes the properties of one parsed object into the plug-in's parameter list. It owns none of
// its pointers and lives on the stack for a single enumProperties call, so name, plug-in, scene
// and progress must stay valid during that call.
class ValidateProps : public EnumPropCallback {
 public:
  ValidateProps(const char* objectName, Plugin* plugin, LumoScene::SceneData* scene,
                ProgressCallback* progress)
      : objectName(objectName), plugin(plugin), scene(scene), progress(progress) {}

  // Finds the parameter definition by the property's name and stores the parsed value at its
  // index. The result is 1 on every path, so an unknown property shows only as a warning.
  int proc(Property* property) override {
    if (property == nullptr) return 1;
    LumoPlugin* lumo = LumoPlugin::fromObject(plugin);
    LumoParameterList* list = lumo != nullptr ? lumo->paramList : nullptr;
    const char* name = property->getName();
    // A plug-in without a parameter list or description gets index -1 too, and so ends in the same
    // warning as a name that is not defined.
    const int index = list != nullptr && list->desc != nullptr ? list->desc->findParamDefIndex(name) : -1;
    if (index < 0) {
      if (progress != nullptr)
        progress->warning("Unknown property \"%s\" in object \"%s\"\n", name != nullptr ? name : "",
                          objectName != nullptr ? objectName : "");
      return 1;
    }
    ParamValue* value = readSceneValueOf(list->getParam(index));
    // A parameter that already has a scene value is reset and filled again in place, so the same
    // ParamValue object goes on with the new content. Otherwise the scene hands out a value for
    // this plug-in and property.
    if (value != nullptr) {
      value->reset();
      value->init(scene, property, plugin, (scene->flags & LumoScene::kCreateReferencedOnDemand) != 0);
    } else {
      value = scene->handOut(plugin, property);
    }
    // Cleared after the new content is in, because a cached evaluation would belong to the earlier
    // value.
    value->flags &= ~ParamValue::evalCached;
    list->setParam(index, value);
    return 1;
  }

  const char* objectName;
  Plugin* plugin;
  LumoScene::SceneData* scene;
  ProgressCallback* progress;
};

// Callback for one walk over the parsed objects. The step decides how an object gets its plug-in,
// by creating or by finding it, and proc then applies the object's properties. Keeping the step as
// a function pointer lets buildPlugins run both walks through the same code.
class EnumSceneObjects : public EnumObjCallback {
 public:
  EnumSceneObjects(LumoScene::SceneData* scene, ProgressCallback* progress, Step step)
      : scene(scene), progress(progress), step(step) {}

  int proc(Object* object) override {
    Plugin* plugin = step(*scene, object, progress);
    // Both steps return null for a null object, so a plug-in here also means that object can be
    // dereferenced.
    if (plugin != nullptr) {
      ValidateProps props(object->getName(), plugin, scene, progress);
      object->enumProperties(&props);
    }
    return 1;
  }

  LumoScene::SceneData* scene;
  ProgressCallback* progress;
  Step step;
};

// ---- logged values ----

// A cursor over value bytes that never reads past their end.
class Bytes {
 public:
  Bytes(const unsigned char* at, const unsigned char* end) : at(at), end(end) {}

  // Needs at to stay at or before end: the difference is cast to an unsigned type, so a cursor
  // past the end would look like a huge remainder. Code that moves at by hand must check the
  // length first.
  size_t remaining() const { return static_cast<size_t>(end - at); }
  // Copies with memcpy because a value can start at any address, for example after a text of odd
  // length. With too few bytes it returns false and leaves both out and the cursor as they were. T
  // must be a type that can be filled bytewise.
  template <class T>
  bool read(T& out) {
    if (remaining() < sizeof(T)) return false;
    memcpy(&out, at, sizeof(T));
    at += sizeof(T);
    return true;
  }
  // A count of records of the width that the bytes hold.
  bool count(int32_t& n, size_t width) {
    // Dividing the remainder, instead of multiplying n, keeps the test free of overflow. With 40
    // bytes left and a width of 12, a count of 3 passes and 4 fails. This also bounds the vectors
    // that callers size from n. After a refused count the cursor already stands behind the number.
    return read(n) && n >= 0 && static_cast<size_t>(n) <= remaining() / width;
  }
  // A zero-terminated text inside the bytes.
  bool text(const char*& out) {
    // The search stops at the end of the bytes, so a text without its zero fails instead of
    // running on. The result points into the record and is no copy, so it is usable only while the
    // record's memory lives.
    const void* nul = memchr(at, 0, remaining());
    if (nul == nullptr) return false;
    out = reinterpret_cast<const char*>(at);
    at = static_cast<const unsigned char*>(nul) + 1;
    return true;
  }

  const unsigned char* at;
  const unsigned char* end;
};

// The caller must already have checked that length bytes are there. A length of 0 or a failed
// reserve gives an empty string. The terminator goes one place behind the copied bytes, so reserve
// has to leave room for it.
CharString readTextOf(const unsigned char* chars, int32_t length) {
  CharString s;
  if (length > 0 && s.reserve(length, false)) {
    memcpy(s.ptr(), chars, static_cast<size_t>(length));
    s.ptr()[length] = 0;
  }
  return s;
}

// Copies the elements into a new heap array. They are assigned, not constructed in place, so
// makeHeapArray must leave live elements when called this way. False means that there is no array,
// and the callers give up on it.
template <class T>
bool listFrom(PtrArray<T>& out, const std::vector<T>& elements) {
  if (!makeHeapArray(out, static_cast<int32_t>(elements.size()))) return false;
  for (size_t i = 0; i < elements.size(); ++i) out.data[i] = elements[i];
  return true;
}

bool readPiece(PropertyValue& out, Bytes& b, int depth);

// A list of m transforms, or the last key's list of an animated transform piece (m -1).
bool readTransformPiece(PropertyValue& out, int32_t m, Bytes& b) {
  // Stores n transforms as a list in out. The reads are not checked here, so both callers first
  // make sure that n whole records are left. With n 0 the result is an empty list.
  auto listAt = [&](int32_t n) {
    std::vector<TraceTransform> elements(static_cast<size_t>(n));
    for (TraceTransform& t : elements) b.read(t);
    PtrArray<TraceTransform> list;
    if (!listFrom(list, elements)) return false;
    out.copyFrom(PropertyValue(list));
    return true;
  };
  // A count of 1 stands for a bare transform, so it comes back as a single value and not as a list
  // of one.
  if (m == 1) {
    TraceTransform t{};
    if (!b.read(t)) return false;
    out.copyFrom(PropertyValue(t));
    return true;
  }
  if (m >= 0) {
    if (static_cast<size_t>(m) > b.remaining() / sizeof(TraceTransform)) return false;
    return listAt(m);
  }
  if (m != -1) return false;
  // The layout is a key count, then for each key a float64 time, a list length and that many
  // transforms. Each key overwrites out, so two keys with lists of 1 and 3 transforms leave the
  // list of 3. The earlier ones must still be decoded, since their lengths vary and the cursor has
  // to end behind the piece. With 0 keys the call succeeds and out is not written.
  int32_t keys = 0;
  if (!b.read(keys) || keys < 0) return false;
  for (int32_t k = 0; k < keys; ++k) {
    double time = 0.0;
    int32_t n = 0;
    if (!b.read(time) || !b.count(n, sizeof(TraceTransform)) || !listAt(n)) return false;
  }
  return true;
}

bool readPiece(PropertyValue& out, Bytes& b, int depth) {
  // Nesting deeper than any list a scene holds is not a list the writer made.
  if (depth > 64) return false;
  int32_t m = 0;
  int32_t type = 0;
  // Each piece starts with two int32 values, m and the type. For strings, transforms and
  // references an m of 1 is a single value and another non-negative m a list length, while for
  // paramtype_list it is a length even when it is 1.
  if (!b.read(m) || !b.read(type)) return false;
  switch (type) {
    case paramtype_int:
    case paramtype_float:
    case paramtype_double:
    case paramtype_vector:
    case paramtype_color:
    case paramtype_acolor: {
      if (m == -1) return readAnimatedPiece(out, static_cast<LumoParameterType>(type), b.at, b.end);
      // readPieceValue reports how many bytes it took, or a negative number on failure. The cursor
      // is moved here by that amount, so that the next piece starts right behind this one.
      const int used = readPieceValue(out, m, static_cast<LumoParameterType>(type), b.at, b.remaining());
      if (used < 0) return false;
      b.at += used;
      return true;
    }
    case paramtype_bool: {
      int32_t v = 0;
      if (m != 1 || !b.read(v)) return false;
      // A PropertyValue holds the flag as a number, so a logged 1 becomes 1.0.
      out.copyFrom(PropertyValue(static_cast<double>(v)));
      return true;
    }
    case paramtype_matrix: {
      Matrix v{};
      if (m != 1 || !b.read(v)) return false;
      out.copyFrom(PropertyValue(v));
      return true;
    }
    case paramtype_transform:
      return readTransformPiece(out, m, b);
    case paramtype_string: {
      // The two string layouts differ: a single text ends with a zero, while each element of a
      // list has an int32 length in front.
      if (m == 1) {
        const char* text = nullptr;
        if (!b.text(text)) return false;
        out.copyFrom(PropertyValue(CharString(text)));
        return true;
      }
      if (m < 0) return false;
      std::vector<CharString> elements;
      // m is not compared with the remaining bytes beforehand. Each turn needs at least the 4
      // bytes of a length, so too large an m ends in a failed read, and the vector grows only with
      // elements really found.
      for (int32_t i = 0; i < m; ++i) {
        int32_t length = 0;
        if (!b.count(length, 1)) return false;
        elements.push_back(readTextOf(b.at, length));
        b.at += length;
      }
      PtrArray<CharString> list;
      if (!listFrom(list, elements)) return false;
      out.copyFrom(PropertyValue(list));
      return true;
    }
    case paramtype_object:
    case paramtype_texture:
    case paramtype_texture_float:
    case paramtype_texture_vector: {
      if (m == 1) {
        // One reference and its output name (a one-element list of references reads the same way).
        uint64_t id = 0;
        const char* output = nullptr;
        // The output name is read only to bring the cursor behind it; the value made here keeps
        // just the id.
        if (!b.read(id) || !b.text(output)) return false;
        out.copyFrom(PropertyValue::makeObjectID(id));
        return true;
      }
      // List elements are bare 8-byte ids without output names, so the count can be checked
      // against the remainder at once and the reads below cannot fail.
      if (m < 0 || static_cast<size_t>(m) > b.remaining() / sizeof(uint64_t)) return false;
      std::vector<PropertyValue> elements(static_cast<size_t>(m));
      for (PropertyValue& e : elements) {
        uint64_t id = 0;
        b.read(id);
        e.copyFrom(PropertyValue::makeObjectID(id));
      }
      PtrArray<PropertyValue> list;
      if (!listFrom(list, elements)) return false;
      out.copyFrom(PropertyValue(list));
      return true;
    }
    case paramtype_list: {
      // Every piece takes at least its 8 header bytes.
      if (m < 0 || static_cast<size_t>(m) > b.remaining() / 8) return false;
      // The children are decoded into a local vector, so out is written only when all of them are
      // in. One bad child fails the whole list, and through the recursion also the lists around
      // it.
      std::vector<PropertyValue> elements(static_cast<size_t>(m));
      for (PropertyValue& e : elements)
        if (!readPiece(e, b, depth + 1)) return false;
      PtrArray<PropertyValue> list;
      if (!listFrom(list, elements)) return false;
      out.copyFrom(PropertyValue(list));
      return true;
    }
    default:
      return false;
  }
}

// The form-0 key table of a typed value: K records {float64 time, T}; all checked before anything is
// written.
template <class T, class Write>
bool applyKeyTable(ParamValue& pv, Bytes b, Write write) {
  // Once the count has passed, the reads in the loop cannot run short. A Vector record takes 8 +
  // 12 = 20 bytes, so 3 keys need 60. Animation is on only from two keys up, and a table of 0 keys
  // leaves the value cleared. The cursor is a copy, so the caller's own does not move.
  int32_t keys = 0;
  if (!b.count(keys, sizeof(double) + sizeof(T))) return false;
  pv.clearKeys();
  pv.setAnimated(keys > 1 ? 1 : 0);
  for (int32_t k = 0; k < keys; ++k) {
    double time = 0.0;
    T v{};
    b.read(time);
    b.read(v);
    write(v, time);
  }
  return true;
}

// A plain value of the type's width, as a setter logs it: written at time 0 with animation off.
template <class T, class Write>
void applyPlain(ParamValue& pv, Bytes b, Write write) {
  T v{};
  b.read(v);
  pv.clearKeys();
  pv.setAnimated(0);
  write(v, 0.0);
}

// Decoders that check while they write are first run on a scratch value, so that bytes cut short change
// nothing.
template <class Apply>
void applyChecked(ParamValue& pv, Apply apply) {
  // The decoder runs twice, first on the scratch value and then on the real one. It must therefore
  // start from the same bytes both times, which is why the lambdas pass b.at without moving it.
  // The second result is ignored, since the first run has already accepted the bytes.
  ParamValue scratch;
  if (!apply(scratch)) return;
  pv.clearKeys();
  apply(pv);
}

void applyReference(ParamValue& pv, Bytes b) {
  uint64_t id = 0;
  const char* output = nullptr;
  // The id and the name are both read before the value is touched, so a record cut short changes
  // nothing. An empty output name is passed on as null.
  if (!b.read(id) || !b.text(output)) return;
  pv.setAnimated(0);
  pv.setObjectWithOutput(id, 0.0, output[0] != 0 ? output : nullptr);
}

// These widths must agree with the types that applyPlain reads, because its read is not checked. 0
// means that the type has no plain form, which sends it to the decoders by type in applyChange.
size_t plainWidth(LumoParameterType type) {
  switch (type) {
    case paramtype_int:
    case paramtype_float:
      return 4;
    case paramtype_double:
      return 8;
    case paramtype_vector:
    case paramtype_color:
      return 12;
    case paramtype_acolor:
      return 16;
    case paramtype_matrix:
      return 36;
    case paramtype_transform:
      return 64;
    default:
      return 0;
  }
}

// Decodes one logged record into pv. The record starts with an int32 form, and form and type
// together decide how the rest is laid out. The argument sized tells whether size is the record's
// real length, which the test for a plain value needs.
void applyChange(LumoScene& scene, ParamValue& pv, const unsigned char* data, size_t size, bool sized,
                 LumoParameterType type) {
  Bytes all(data, data + size);
  int32_t form = 0;
  if (!all.read(form)) return;
  Bytes b = all;
  const size_t valueSize = b.remaining();
  // A setter logs one plain value of the type's width in form NotList; a key table never has that size.
  if (sized && form == CommandQueue::NotList && plainWidth(type) != 0 && valueSize == plainWidth(type)) {
    // A Vector payload of 12 bytes is a plain value, while a key table with one Vector key has 4 +
    // 20 = 24 bytes and is decoded further down.
    switch (type) {
      case paramtype_int:
        return applyPlain<int32_t>(pv, b, [&](int32_t v, double t) { pv.setInt(v, 0, t); });
      case paramtype_float:
        return applyPlain<float>(pv, b, [&](float v, double t) { pv.setFloat(v, 0, t); });
      case paramtype_double:
        return applyPlain<double>(pv, b, [&](double v, double t) { pv.setDouble(v, 0, t); });
      case paramtype_vector:
        return applyPlain<Vector>(pv, b, [&](const Vector& v, double t) { pv.setVector(v, 0, t); });
      case paramtype_color:
        return applyPlain<Color>(pv, b, [&](const Color& v, double t) { pv.setColor(v, 0, t); });
      case paramtype_acolor:
        return applyPlain<AColor>(pv, b, [&](const AColor& v, double t) { pv.setAColor(v, 0, t); });
      case paramtype_matrix:
        return applyPlain<Matrix>(pv, b, [&](const Matrix& v, double t) { pv.setMatrix(v, 0, t); });
      // Only the transform is left for this branch, because plainWidth gives 0 for the types that
      // have no case here.
      default:
        return applyPlain<TraceTransform>(
            pv, b, [&](const TraceTransform& v, double t) { pv.setTransform(v, 0, t); });
    }
  }
  switch (type) {
    case paramtype_int:
      // The int, float and double decoders get the record from its first byte, form included. The
      // list decoders below start behind the form and get valueSize instead.
      applyIntValue(pv, data, size);
      return;
    case paramtype_float:
      applyFloatValue(pv, data, size);
      return;
    case paramtype_double:
      applyDoubleValue(pv, data, size);
      return;
    case paramtype_bool: {
      int32_t v = 0;
      if (b.read(v)) pv.setBool(v, 0, 0.0);
      return;
    }
    case paramtype_vector:
    case paramtype_color:
    case paramtype_transform:
    case paramtype_acolor:
      if (form == CommandQueue::NotList) {
        switch (type) {
          case paramtype_vector:
            applyKeyTable<Vector>(pv, b, [&](const Vector& v, double t) { pv.setVector(v, 0, t); });
            return;
          case paramtype_color:
            applyKeyTable<Color>(pv, b, [&](const Color& v, double t) { pv.setColor(v, 0, t); });
            return;
          case paramtype_acolor:
            applyKeyTable<AColor>(pv, b, [&](const AColor& v, double t) { pv.setAColor(v, 0, t); });
            return;
          default:
            applyKeyTable<TraceTransform>(
                pv, b, [&](const TraceTransform& v, double t) { pv.setTransform(v, 0, t); });
            return;
        }
      }
      // An AColor record does not take the animated route. With that form it goes to applyList,
      // like the remaining list forms.
      if (form == CommandQueue::AnimatedList && type != paramtype_acolor) {
        applyChecked(pv, [&](ParamValue& into) { return applyAnimatedList(into, type, b.at, valueSize); });
        return;
      }
      applyChecked(pv, [&](ParamValue& into) { return applyList(into, type, b.at, valueSize); });
      return;
    case paramtype_matrix:
      // A matrix record that is not a plain value is read as a key table whatever its form says.
      applyKeyTable<Matrix>(pv, b, [&](const Matrix& v, double t) { pv.setMatrix(v, 0, t); });
      return;
    case paramtype_string: {
      if (form == CommandQueue::NotList) {
        const char* text = nullptr;
        if (!b.text(text)) return;
        pv.setAnimated(0);
        pv.setString(text, 0, 0.0);
        return;
      }
      if (form == CommandQueue::KeyedStrings) {
        // A first pass over a copy of the cursor checks the whole table before pv is changed. A
        // record has at least 12 bytes, 8 for the time and 4 for the length. A text that is not
        // empty must end with a zero, because setString below is given no length.
        Bytes check = b;
        int32_t keys = 0;
        if (!check.count(keys, 12)) return;
        for (int32_t k = 0; k < keys; ++k) {
          double time = 0.0;
          int32_t length = 0;
          if (!check.read(time) || !check.count(length, 1)) return;
          if (length > 0 && check.at[length - 1] != 0) return;
          check.at += length;
        }
        b.read(keys);
        pv.setAnimated(0);
        pv.setAnimated(keys > 1 ? 1 : 0);
        for (int32_t k = 0; k < keys; ++k) {
          double time = 0.0;
          int32_t length = 0;
          b.read(time);
          b.read(length);
          // A key with length 0 is stepped over without a setString call, so no key is set for its
          // time.
          if (length > 0) pv.setString(reinterpret_cast<const char*>(b.at), 0, time);
          b.at += length;
        }
        return;
      }
      // The other forms hold a string list. The width of 4 is the length field that each element
      // has at least, and the texts need no terminator because readTextOf adds one.
      int32_t n = 0;
      if (!b.count(n, 4)) return;
      std::vector<CharString> elements;
      for (int32_t i = 0; i < n; ++i) {
        int32_t length = 0;
        if (!b.count(length, 1)) return;
        elements.push_back(readTextOf(b.at, length));
        b.at += length;
      }
      PtrArray<CharString> list;
      if (!listFrom(list, elements)) return;
      pv.setAnimated(0);
      pv.setStringList(list, 0.0);
      return;
    }
    case paramtype_object:
    case paramtype_texture: {
      if (form == CommandQueue::NotList) {
        applyReference(pv, b);
        return;
      }
      int32_t n = 0;
      if (!b.count(n, sizeof(uint64_t))) return;
      std::vector<PropertyValue> elements(static_cast<size_t>(n));
      for (PropertyValue& e : elements) {
        uint64_t id = 0;
        b.read(id);
        e.copyFrom(PropertyValue::makeObjectID(id));
      }
      PtrArray<PropertyValue> list;
      if (!listFrom(list, elements)) return;
      pv.setAnimated(0);
      // Logging is off while the list is set, so applying a logged change does not run with
      // logging on. The earlier setting is put back instead of a plain true, so a scene that was
      // not logging stays that way.
      const bool logged = scene.getLogSceneChanges();
      scene.setLogSceneChanges(false);
      pv.setValueList(list, 0.0);
      scene.setLogSceneChanges(logged);
      return;
    }
    case paramtype_texture_float:
    case paramtype_texture_vector:
      applyReference(pv, b);
      return;
    case paramtype_list: {
      int32_t n = 0;
      // This form has a count, a marker that must equal paramtype_list, and then pieces that carry
      // their own header and are decoded by readPiece. Nothing is set on pv until all of them have
      // been read.
      if (form == CommandQueue::GenericList) {
        int32_t marker = 0;
        if (!b.read(n) || !b.read(marker) || marker != paramtype_list || n < 0) return;
        if (static_cast<size_t>(n) > b.remaining() / 8) return;
        std::vector<PropertyValue> elements(static_cast<size_t>(n));
        for (PropertyValue& e : elements)
          if (!readPiece(e, b, 0)) return;
        PtrArray<PropertyValue> list;
        if (!listFrom(list, elements)) return;
        pv.setAnimated(0);
        pv.setValueList(list, 0.0);
        return;
      }
      // Each element: int32 a, m vectors, k ints (12 bytes at least).
      if (!b.count(n, 12)) return;
      // Each element becomes an inner list of three: a as a number, the vectors, and the ints.
      // With 2 vectors and 3 ints it takes 4 + 4 + 24 + 4 + 12 = 48 bytes. The fixed order matters
      // to whoever reads the list by position.
      std::vector<PropertyValue> elements(static_cast<size_t>(n));
      for (PropertyValue& e : elements) {
        int32_t a = 0;
        int32_t m = 0;
        int32_t k = 0;
        if (!b.read(a) || !b.count(m, sizeof(Vector))) return;
        std::vector<Vector> vectors(static_cast<size_t>(m));
        for (Vector& v : vectors) b.read(v);
        if (!b.count(k, sizeof(int32_t))) return;
        std::vector<int> ints(static_cast<size_t>(k));
        for (int& v : ints) b.read(v);
        PtrArray<Vector> vectorList;
        PtrArray<int> intList;
        if (!listFrom(vectorList, vectors) || !listFrom(intList, ints)) return;
        std::vector<PropertyValue> three(3);
        three[0].copyFrom(PropertyValue(static_cast<double>(a)));
        three[1].copyFrom(PropertyValue(vectorList));
        three[2].copyFrom(PropertyValue(intList));
        PtrArray<PropertyValue> inner;
        if (!listFrom(inner, three)) return;
        e.copyFrom(PropertyValue(inner));
      }
      PtrArray<PropertyValue> list;
      if (!listFrom(list, elements)) return;
      pv.setValueList(list, 0.0);
      return;
    }
    default:
      return;
  }
}

// The scene value a logged change of the plug-in's parameter goes to, made with its default when the plug-in
// has none yet; null for an unknown plug-in, one without parameter list, or an undefined name.
ParamValue* loggedTarget(LumoScene::SceneData& d, uint64_t pluginID, const char* name, const void* data) {
  if (data == nullptr || name == nullptr) return nullptr;
  LumoPlugin* plugin = LumoPlugin::fromObject(d.pluginManager->getPlugin(pluginID));
  LumoParameterList* list = plugin != nullptr ? plugin->paramList : nullptr;
  if (list == nullptr || list->desc == nullptr) return nullptr;
  const int index = list->desc->findParamDefIndex(name);
  if (index < 0) return nullptr;
  LumoPluginParameter* param = list->getParam(index);
  if (param == nullptr) param = d.makeDefault(plugin, index);
  // A parameter that exists but is not a scene value gives null as well, and the logged change is
  // then dropped.
  return readSceneValueOf(param);
}

}  // namespace

// The product is taken in single precision and widened afterwards; 2500 ms gives about 2.5.
double LumoScene::parseSeconds(uint32_t elapsedMs) {
  return static_cast<double>(static_cast<float>(elapsedMs) * 0.001f);
}

// ---- reading ----

ErrorCode LumoScene::readFile(const char* path, ScenePluginFilter* filter, ProgressCallback* progress) {
  return readFileEx(path, filter, nullptr, 1, progress);
}

ErrorCode LumoScene::readFile(const char* path, ProgressCallback* progress, int build, const char* prefix) {
  return readFileEx(path, nullptr, prefix, build, progress);
}

// Common path of both readFile overloads. With build 0 only the parse runs, and buildPlugins can
// be called later. The error codes are -1 for a missing scene and -2 for a failed parse.
ErrorCode LumoScene::readFileEx(const char* path, ScenePluginFilter* filter, const char* prefix, int build,
                                ProgressCallback* progress) {
  if (sceneData == nullptr) return ErrorCode(nullptr, -1, "No scene data structure");
  // The queue gets the path and not the content. This happens before the parse, so it does not
  // depend on the parse succeeding.
  if (getLogSceneChanges()) {
    if (CommandQueue* queue = getCommandQueue()) queue->logAppendFile(path);
  }
  // The tick counter wraps around, but the unsigned subtraction below still gives the elapsed
  // time: from 0xFFFFFFF0 to 0x10 it yields 32 ms.
  const DWORD start = GetTickCount();
  if (progress != nullptr) progress->info("Reading scene file \"%s\"\n", path != nullptr ? path : "");
  if (sceneData->parser->parseFileEx(path, filter, progress, prefix, 0) == 0)
    return ErrorCode(nullptr, -2, "Error parsing scene");
  if (progress != nullptr)
    progress->info("Scene file parsed successfully in %.1f s.\n",
                   parseSeconds(static_cast<uint32_t>(GetTickCount() - start)));
  if (build != 0) buildPlugins(progress);
  return ErrorCode();
}

// Reads a scene from text in memory. Unlike readFileEx it adds no entry to the command queue
// itself.
ErrorCode LumoScene::readBuffer(const CharString& text, ScenePluginFilter* filter, const char* prefix,
                                int build, ProgressCallback* progress) {
  if (sceneData == nullptr) return ErrorCode(nullptr, -1, "No scene data structure");
  const DWORD start = GetTickCount();
  // parseBuffer and parseStream take progress before filter, while parseFileEx takes them the
  // other way round.
  if (sceneData->parser->parseBuffer(text, progress, filter, prefix, 0) == 0)
    return ErrorCode(nullptr, -2, "Error parsing scene");
  if (progress != nullptr)
    progress->info("Scene file parsed successfully in %.1f s.\n",
                   parseSeconds(static_cast<uint32_t>(GetTickCount() - start)));
  if (build != 0) buildPlugins(progress);
  return ErrorCode();
}

ErrorCode LumoScene::readStream(PStream* stream, ProgressCallback* progress, int build, const char* prefix) {
  return readStream(stream, nullptr, prefix, build, progress);
}

ErrorCode LumoScene::readStream(PStream* stream, ScenePluginFilter* filter, const char* prefix, int build,
                                ProgressCallback* progress) {
  if (sceneData == nullptr) {
    // A refused call still uses up the stream, so the caller must not touch or delete it after
    // this error.
    delete stream;
    return ErrorCode(nullptr, -1, "No scene data structure");
  }
  const DWORD start = GetTickCount();
  if (sceneData->parser->parseStream(stream, progress, filter, prefix, 0) == 0)
    return ErrorCode(nullptr, -2, "Error parsing scene");
  if (progress != nullptr)
    progress->info("Scene stream parsed successfully in %.1f s.\n",
                   parseSeconds(static_cast<uint32_t>(GetTickCount() - start)));
  if (build != 0) buildPlugins(progress);
  return ErrorCode();
}

// The walk that creates has to come first, because the second one only finds plug-ins by name.
// Both apply properties, so an object visited by both has its values set again in the second. The
// scene data must exist; the readers check that before they call.
void LumoScene::buildPlugins(ProgressCallback* progress) {
  EnumSceneObjects create(sceneData, progress, createStep);
  sceneData->parser->enumObjects(&create, 1);
  EnumSceneObjects find(sceneData, progress, findStep);
  sceneData->parser->enumObjects(&find, 2);
  if (progress != nullptr) {
    progress->info("Scene created successfully.\n");
    // This counts the whole plug-in list, including plug-ins that were in the scene before this
    // read.
    progress->info("Objects in scene: %i\n", sceneData->plugins.count);
  }
}

// Does for a single object what the first walk of buildPlugins does, and needs the scene data to
// be set. If the name is already in the scene, the existing plug-in is returned with the object's
// properties applied over its values.
Plugin* LumoScene::createPlugin(Object* object, ProgressCallback* progress) {
  Plugin* plugin = createStep(*sceneData, object, progress);
  if (plugin != nullptr) {
    ValidateProps props(object->getName(), plugin, sceneData, progress);
    object->enumProperties(&props);
  }
  return plugin;
}

// ---- logged changes ----

void LumoScene::indirectParamValueChange(uint64_t pluginID, const char* name, const void* data, size_t size,
                                         LumoParameterType type) {
  // Here the size is the record's real length, so applyChange may recognise a plain value by its
  // width.
  if (ParamValue* value = loggedTarget(*sceneData, pluginID, name, data))
    applyChange(*this, *value, static_cast<const unsigned char*>(data), size, true, type);
}

void LumoScene::indirectParamValueChange(uint64_t pluginID, const char* name, const void* data,
                                         LumoParameterType type) {
  // A well-formed record bounds itself; the reads are limited only by the address space.
  const size_t size = static_cast<size_t>(UINTPTR_MAX - reinterpret_cast<uintptr_t>(data)) / 2;
  if (ParamValue* value = loggedTarget(*sceneData, pluginID, name, data))
    applyChange(*this, *value, static_cast<const unsigned char*>(data), size, false, type);
}

}  // namespace LmUtils
