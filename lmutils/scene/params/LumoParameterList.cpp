/*
 * Moves parameter values into the variables a plug-in has registered for them. The entries run
 * parallel to the definitions in desc: a name is turned into an index there, registration stores
 * an address with layout flags, and attaching a parameter stores the source of the value.
 * cacheParams then walks entries and definitions together and writes each value, or a default, to
 * its address. The addresses are untyped, so the registered variable has to match the definition's
 * type and must outlive its registration. Outputs go the other way: a plug-in registers an
 * interface under a name, and parameters of other plug-ins find it through getOutputParamCache.
 */
#include "lmutils/scene/params/LumoParameterList.h"

#include <cstdlib>
#include <cstring>

#include "lmutils/base/HashMap.h"
#include "lmutils/scene/plugins/LumoPlugin.h"

namespace LmUtils {

namespace {

// Caches laid out by _setParamCacheStruct start at any byte, so plain values are stored by copying bytes.
template <class T>
void store(void* at, const T& value) {
  memcpy(at, &value, sizeof(T));
}

// The fourth lane repeats z, as the SIMD vectors built here expect no value of their own in it.
simd::Vector3f padded(float x, float y, float z) {
  return simd::Vector3f{x, y, z, z};
}

// An empty array that still owns a counted buffer, as readers of a list cache expect one.
template <class T>
PtrArray<T> emptyOwnedArray() {
  PtrArray<T> result;
  makeHeapArray(result, 0);
  return result;
}

// Null for an object that does not answer the renderer's plug-in interface, which callers take to
// mean that it has no named outputs.
LumoParameterList* parameterListOf(PluginBase* object) {
  if (object == nullptr) return nullptr;
  PluginInterface* plugin = object->getInterface(LumoPluginInterface::kInterfaceID);
  return plugin != nullptr ? static_cast<LumoPluginInterface*>(plugin)->paramList : nullptr;
}

// An object element: the object, or, when the reference names an output of a renderer plug-in with a
// parameter list, the plug-in carrying that output.
PluginBase* resolveObject(LumoPluginParameter* param, int index, double time) {
  // Has to start as null: getObject may leave it alone, and null is what marks a reference to the
  // object itself.
  const char* outputName = nullptr;
  PluginBase* object = param->getObject(index, time, &outputName);
  if (outputName == nullptr || object == nullptr) return object;
  LumoParameterList* list = parameterListOf(object);
  if (list == nullptr) return object;
  // An output name that is unknown, or whose registered interface has another identifier, gives
  // null here and not the object that was referenced.
  PluginInterface* output = list->getOutputParamCache(outputName, LumoPluginInterface::kInterfaceID);
  // The output is a plug-in's renderer view; the cache holds objects, so it gets the plug-in carrying it.
  return output != nullptr ? output->getPlugin() : nullptr;
}

template <class View>
void cacheTexture(void* target, const ParamDef& def, LumoPluginParameter* param, double time) {
  View* view = def.hasDefault ? static_cast<View*>(const_cast<ParamDef*>(&def)) : nullptr;
  if (param == nullptr) {
    view = nullptr;
  } else {
    const char* outputName = nullptr;
    PluginBase* object = param->getObject(0, time, &outputName);
    // A named output is looked up among the interfaces the referenced plug-in registered, and only
    // an exact match of the view's identifier is accepted. Without a name the object is asked for
    // the view directly; a constant parameter answers getObject with itself and so becomes its own
    // texture.
    if (outputName != nullptr) {
      LumoParameterList* list = parameterListOf(object);
      if (list != nullptr) {
        view = static_cast<View*>(list->getOutputParamCache(outputName, View::kInterfaceID));
      }
    } else {
      view = object != nullptr ? static_cast<View*>(object->getInterface(View::kInterfaceID)) : nullptr;
    }
  }
  store(target, view);
}

template <class T>
void replaceList(void* target, PtrArray<T> list) {
  *static_cast<PtrArray<T>*>(target) = list;
}

void cacheTransform(void* target, int flags, const ParamDef& def, LumoPluginParameter* param, double time,
                    const TracePoint& tracePoint) {
  TraceTransform t;
  if (param != nullptr) {
    t = param->getTransform(0, time);
  } else {
    t.matrix = def.defTransform.matrix;
    t.offset[0] = def.defTransform.offset.x;
    t.offset[1] = def.defTransform.offset.y;
    t.offset[2] = def.defTransform.offset.z;
  }
  // Applies to the definition's default as well as to a parameter's value.
  if (def.relativeToTracePoint != 0) {
    t.offset[0] -= tracePoint.x;
    t.offset[1] -= tracePoint.y;
    t.offset[2] -= tracePoint.z;
  }
  // Narrowing to float comes after the subtraction on purpose of precision: an offset of 100000001
  // less a trace point of 100000000 leaves 1, while the offset narrowed first would already have
  // become 100000000.
  const float ox = float(t.offset[0]), oy = float(t.offset[1]), oz = float(t.offset[2]);
  // The flags recorded at registration are the only trace of the target's layout. With neither
  // flag set the target has to be a TraceTransform; a wrong flag would write a different size and
  // layout over it.
  if (flags & ParamCacheEntry::kFlagTransform) {
    store(target, Transform{t.matrix, Vector{ox, oy, oz}});
  } else if (flags & ParamCacheEntry::kFlagSimd) {
    const Vector* c = t.matrix.col;
    store(target, simd::Transform3x4f{{{padded(c[0].x, c[0].y, c[0].z), padded(c[1].x, c[1].y, c[1].z),
                                        padded(c[2].x, c[2].y, c[2].z)}},
                                      padded(ox, oy, oz)});
  } else {
    store(target, t);
  }
}

void cacheString(void* target, int flags, const ParamDef& def, LumoPluginParameter* param, double time) {
  CharString text;
  PluginInterface* path = nullptr;
  // The path view is asked for only when the string was registered as a path; a parameter without
  // that view falls back to its plain string.
  if (param != nullptr && (flags & ParamCacheEntry::kFlagPath) != 0)
    path = param->getInterface(PathParamInterface::kInterfaceID);
  if (path != nullptr) {
    static_cast<PathParamInterface*>(path)->getPath(text, 0, time);
  } else {
    text = param != nullptr ? param->getString(0, time) : def.defString;
  }
  HashDetail::Packed<CharString>::assign(static_cast<uint8_t*>(target), text);
}

void cacheStringList(void* target, LumoPluginParameter* param, double time) {
  if (param == nullptr) return;
  auto& table = *static_cast<Table<CharString, 100>*>(target);
  int n = param->getCount(time);
  // A list parameter may answer -1 while one of its elements is entered; that counts as empty.
  if (n < 0) n = 0;
  // Emptied before it grows, so that no strings of the previous round remain if the new size
  // cannot be had.
  table.setCount(0, false);
  if (!table.setCount(n, false)) return;
  for (int i = 0; i < n; ++i) table[i] = param->getString(i, time);
}

void cacheObjectList(void* target, const ParamDef& def, LumoPluginParameter* param, double time) {
  auto& list = *static_cast<LumoPluginList*>(target);
  if (param == nullptr) {
    list.setCount(0, false);
    return;
  }
  int n = param->getCount(time);
  if (n < 0) n = 0;
  if (!list.setCount(n, false)) {
    list.setCount(0, false);
    return;
  }
  for (int i = 0; i < n; ++i) {
    PluginBase* object = resolveObject(param, i, time);
    // An object lacking the required interface becomes a null element instead of being dropped, so
    // positions still match the parameter: if the second of three fails, the list keeps three
    // elements with null at index 1. Readers therefore have to check each element.
    if (def.interfaceID != 0 && object != nullptr && object->getInterface(def.interfaceID) == nullptr)
      object = nullptr;
    list[i] = object;
  }
}

}  // namespace

// Null means either an index outside the list or an entry with no parameter attached.
LumoPluginParameter* LumoParameterList::getParam(int index) const {
  return index >= 0 && index < entries.count ? entries.data[index].param : nullptr;
}

LumoPluginParameter* LumoParameterList::getParam(const char* name) const {
  const int index = entryIndex(name);
  return index >= 0 ? entries.data[index].param : nullptr;
}

// Attaching null by index also forgets the cache address, so cacheParams skips the entry until a
// cache is registered again. resetParameter, by contrast, keeps the address. The parameter held
// before is not deleted here.
int LumoParameterList::setParam(int index, LumoPluginParameter* param) {
  if (index < 0 || index >= entries.count) return 0;
  ParamCacheEntry& entry = entries.data[index];
  entry.param = param;
  if (param == nullptr) entry.cache = nullptr;
  return 1;
}

// The entry is chosen by the parameter's own name; the answer is 0 when no definition has that
// name.
int LumoParameterList::setParameter(LumoPluginParameter* param) {
  if (param == nullptr) return 0;
  const int index = entryIndex(param->getName());
  if (index < 0) return 0;
  entries.data[index].param = param;
  return 1;
}

// Only the name counts: the entry is cleared even if it holds a different object of the same name.
// Its cache stays registered, so the next cacheParams treats the parameter as unset.
int LumoParameterList::resetParameter(LumoPluginParameter* param) {
  if (param == nullptr) return 0;
  const int index = entryIndex(param->getName());
  if (index < 0) return 0;
  entries.data[index].param = nullptr;
  return 1;
}

// An answer of -1 from processIndexed means the callback does not handle the indexed form, and the
// plain one is tried. An answer of 0 stops the walk, and the result is then the number of entries
// passed, unset ones included: stopping at index 2 gives 3. Stopping at the last entry gives the
// same result as a full walk.
int LumoParameterList::enumParams(EnumParamsCallback& callback) {
  if (entries.count < 1) return 0;
  for (int i = 0; i < entries.count; ++i) {
    LumoPluginParameter* param = entries.data[i].param;
    if (param == nullptr) continue;
    int answer = callback.processIndexed(param, i);
    if (answer == -1) answer = callback.process(param);
    if (answer == 0) return i + 1;
  }
  return entries.count;
}

// Any negative result means not found. The comparison with the entry count guards against a
// definition that has no entry yet, so callers may index entries after testing the sign alone.
int LumoParameterList::entryIndex(const char* name) const {
  if (desc == nullptr || name == nullptr) return -1;
  const int index = desc->findParamDefIndex(name);
  return index < entries.count ? index : -1;
}

// An unknown name is ignored without a report, and the variable is then never written. Registering
// again replaces both the address and the flags.
void LumoParameterList::registerCache(const char* name, void* target, int flags) {
  const int index = entryIndex(name);
  if (index < 0) return;
  entries.data[index].cache = target;
  entries.data[index].flags = flags;
}

// The overloads differ in the flags they record; the pointer's type is lost here, so cacheParams
// trusts the definition to describe what lies at the address.
void LumoParameterList::setParamCache(const char* name, int* target) {
  registerCache(name, target, 0);
}
void LumoParameterList::setParamCache(const char* name, float* target) {
  registerCache(name, target, 0);
}
void LumoParameterList::setParamCache(const char* name, double* target) {
  registerCache(name, target, 0);
}
void LumoParameterList::setParamCache(const char* name, Vector* target) {
  registerCache(name, target, 0);
}
void LumoParameterList::setParamCache(const char* name, Color* target) {
  registerCache(name, target, 0);
}
void LumoParameterList::setParamCache(const char* name, AColor* target) {
  registerCache(name, target, 0);
}
void LumoParameterList::setParamCache(const char* name, Matrix* target) {
  registerCache(name, target, 0);
}

// Marks the compact float form; without this flag cacheTransform would write a TraceTransform.
void LumoParameterList::setParamCache(const char* name, Transform* target) {
  registerCache(name, target, ParamCacheEntry::kFlagTransform);
}

void LumoParameterList::setParamCache(const char* name, TraceTransform* target) {
  registerCache(name, target, 0);
}

void LumoParameterList::setParamCache(const char* name, simd::Vector3f* target) {
  registerCache(name, target, ParamCacheEntry::kFlagSimd);
}

void LumoParameterList::setParamCache(const char* name, simd::Color3f* target) {
  registerCache(name, target, ParamCacheEntry::kFlagSimd);
}

void LumoParameterList::setParamCache(const char* name, simd::AColor4f* target) {
  registerCache(name, target, ParamCacheEntry::kFlagSimd);
}

void LumoParameterList::setParamCache(const char* name, simd::Matrix3x3f* target) {
  registerCache(name, target, ParamCacheEntry::kFlagSimd);
}

void LumoParameterList::setParamCache(const char* name, simd::Transform3x4f* target) {
  registerCache(name, target, ParamCacheEntry::kFlagSimd);
}

void LumoParameterList::setParamCache(const char* name, CharString* target) {
  registerCache(name, target, 0);
}

void LumoParameterList::setParamCache(const char* name, CharString* target, int asPath) {
  registerCache(name, target, asPath != 0 ? ParamCacheEntry::kFlagPath : 0);
}

void LumoParameterList::setParamCache(const char* name, PtrArray<int>* target) {
  registerCache(name, target, 0);
}

void LumoParameterList::setParamCache(const char* name, PtrArray<float>* target) {
  registerCache(name, target, 0);
}

void LumoParameterList::setParamCache(const char* name, PtrArray<Color>* target) {
  registerCache(name, target, 0);
}

void LumoParameterList::setParamCache(const char* name, Table<CharString, 100>* target) {
  registerCache(name, target, 0);
}

void LumoParameterList::setParamCache(const char* name, LumoPluginList* target) {
  registerCache(name, target, 0);
}

// The pointer is cleared at once, so it reads null rather than garbage until cacheParams runs,
// even when the name is unknown.
#define KYX_REGISTER_POINTER_CACHE(TYPE)                                   \
  void LumoParameterList::setParamCache(const char* name, TYPE** target) { \
    if (target != nullptr) *target = nullptr;                              \
    registerCache(name, target, 0);                                        \
  }

KYX_REGISTER_POINTER_CACHE(PluginBase)
KYX_REGISTER_POINTER_CACHE(TextureInterface)
KYX_REGISTER_POINTER_CACHE(TextureFloatInterface)
KYX_REGISTER_POINTER_CACHE(TextureIntInterface)
KYX_REGISTER_POINTER_CACHE(TextureVectorInterface)
KYX_REGISTER_POINTER_CACHE(TextureMatrixInterface)
KYX_REGISTER_POINTER_CACHE(TextureTransformInterface)

void LumoParameterList::setParamCache(const char*, TextureParamCache*) {}
void LumoParameterList::setParamCache(const char*, TextureFloatParamCache*) {}
void LumoParameterList::setParamCache(const char*, TextureIntParamCache*) {}
void LumoParameterList::setParamCache(const char*, TextureVectorParamCache*) {}
void LumoParameterList::setParamCache(const char*, TextureMatrixParamCache*) {}
void LumoParameterList::setParamCache(const char*, TextureTransformParamCache*) {}

// The output is kept as its PluginInterface so that getOutputParamCache can ask its identifier.
#define KYX_REGISTER_OUTPUT_CACHE(TYPE)                                         \
  void LumoParameterList::setOutputParamCache(const char* name, TYPE* output) { \
    registerCache(name, static_cast<PluginInterface*>(output), 0);              \
  }

KYX_REGISTER_OUTPUT_CACHE(TextureInterface)
KYX_REGISTER_OUTPUT_CACHE(TextureFloatInterface)
KYX_REGISTER_OUTPUT_CACHE(TextureIntInterface)
KYX_REGISTER_OUTPUT_CACHE(TextureVectorInterface)
KYX_REGISTER_OUTPUT_CACHE(TextureMatrixInterface)
KYX_REGISTER_OUTPUT_CACHE(TextureTransformInterface)

void LumoParameterList::setParamCacheByIndex(int index, void* target, int flags) {
  // No type check is possible here: the caller has to pass flags that describe the target's
  // layout.
  if (index < 0 || index >= entries.count) return;
  entries.data[index].cache = target;
  entries.data[index].flags = flags;
}

// Lays the caches over one packed record in the order of the definitions, without alignment gaps:
// an int, a colour and a double land at bytes 0, 4 and 16, and the next field starts at 24. The
// record has to be declared with the same packing. Only addresses are set; the entries' flags stay
// as they are.
void LumoParameterList::_setParamCacheStruct(void* record) {
  if (desc == nullptr) return;
  uint8_t* position = static_cast<uint8_t*>(record);
  for (int i = 0; i < entries.count && i < desc->params.count; ++i) {
    const ParamDef& def = desc->params.data[i];
    int room;
    switch (def.type) {
      case paramtype_int:
      case paramtype_float:
      case paramtype_bool:
        room = 4;
        break;
      case paramtype_vector:
      case paramtype_color:
        room = 12;
        break;
      case paramtype_acolor:
        room = 16;
        break;
      case paramtype_matrix:
        room = 36;
        break;
      case paramtype_transform:
        room = 64;
        break;
      case paramtype_double:
      case paramtype_string:
      case paramtype_object:
      case paramtype_texture:
        room = 8;
        break;
      default:
        // A type without a case takes no room, so the record must have no field for it.
        continue;
    }
    // A list definition gets no cache here, but its room is still passed over.
    if (def.count == -1) entries.data[i].cache = position;
    position += room;
  }
}

PluginInterface* LumoParameterList::getOutputParamCache(const char* name, uint64_t interfaceID) const {
  const int index = entryIndex(name);
  if (index < 0 || !isOutputParamType(desc->params.data[index].type)) return nullptr;
  // The address went in as a PluginInterface and has to come back as one, since an untyped pointer
  // cannot be adjusted between bases.
  auto* output = static_cast<PluginInterface*>(entries.data[index].cache);
  // The exact identifier is required because callers cast the result straight to the matching view
  // type.
  if (output == nullptr || output->getInterfaceID() != interfaceID) return nullptr;
  return output;
}

// Refreshes the registered variables for one time. It can be called again after parameters change;
// pointers and lists written earlier are then replaced.
void LumoParameterList::cacheParams(double time, const TracePoint& tracePoint) {
  if (desc == nullptr) return;
  for (int i = 0; i < entries.count && i < desc->params.count; ++i) {
    const ParamCacheEntry& entry = entries.data[i];
    void* c = entry.cache;
    if (c == nullptr) continue;
    const ParamDef& def = desc->params.data[i];
    LumoPluginParameter* p = entry.param;
    // A count of -1 marks a single value; other counts select the list form where the type has
    // one.
    const bool single = def.count == -1;
    const bool simdForm = (entry.flags & ParamCacheEntry::kFlagSimd) != 0;
    switch (def.type) {
      // Bools share the int path, so their cache has to be a full int and not a one-byte bool.
      case paramtype_int:
      case paramtype_bool:
        if (single) {
          store(c, p != nullptr ? p->getInt(0, time) : def.defInt);
        } else {
          replaceList(c, p != nullptr ? p->getIntList(time) : emptyOwnedArray<int>());
        }
        break;
      case paramtype_float:
        if (single) {
          store(c, p != nullptr ? p->getFloat(0, time) : def.defFloat);
        } else {
          replaceList(c, p != nullptr ? p->getFloatList(time) : emptyOwnedArray<float>());
        }
        break;
      case paramtype_double:
        store(c, p != nullptr ? p->getDouble(0, time) : def.defDouble);
        break;
      case paramtype_vector: {
        const Vector v = p != nullptr ? p->getVector(0, time) : def.defVector;
        if (simdForm) {
          store(c, padded(v.x, v.y, v.z));
        } else {
          store(c, v);
        }
        break;
      }
      case paramtype_color:
        if (!single) {
          // An unset list becomes empty; the single-value default of the definition is not used
          // for it.
          replaceList(c, p != nullptr ? p->getColorList(time) : emptyOwnedArray<Color>());
        } else {
          const Color v = p != nullptr ? p->getColor(0, time) : def.defColor;
          if (simdForm) {
            // The fourth lane repeats blue, as padded does with z.
            store(c, simd::Color3f{v.r, v.g, v.b, v.b});
          } else {
            store(c, v);
          }
        }
        break;
      case paramtype_acolor:
        store(c, p != nullptr ? p->getAColor(0, time) : def.defAColor);
        break;
      case paramtype_matrix: {
        const Matrix m = p != nullptr ? p->getMatrix(0, time) : def.defMatrix;
        if (simdForm) {
          const Vector* k = m.col;
          store(c, simd::Matrix3x3f{{padded(k[0].x, k[0].y, k[0].z), padded(k[1].x, k[1].y, k[1].z),
                                     padded(k[2].x, k[2].y, k[2].z)}});
        } else {
          store(c, m);
        }
        break;
      }
      case paramtype_transform:
        cacheTransform(c, entry.flags, def, p, time, tracePoint);
        break;
      case paramtype_string:
        if (single) {
          cacheString(c, entry.flags, def, p, time);
        } else {
          cacheStringList(c, p, time);
        }
        break;
      case paramtype_object:
        if (single) {
          // An unset object parameter clears the pointer, so no object of an earlier round stays
          // behind.
          store(c, p != nullptr ? resolveObject(p, 0, time) : static_cast<PluginBase*>(nullptr));
        } else {
          cacheObjectList(c, def, p, time);
        }
        break;
      case paramtype_texture:
        cacheTexture<TextureInterface>(c, def, p, time);
        break;
      case paramtype_texture_float:
        cacheTexture<TextureFloatInterface>(c, def, p, time);
        break;
      case paramtype_texture_int:
        cacheTexture<TextureIntInterface>(c, def, p, time);
        break;
      case paramtype_texture_vector:
        cacheTexture<TextureVectorInterface>(c, def, p, time);
        break;
      case paramtype_texture_matrix:
        cacheTexture<TextureMatrixInterface>(c, def, p, time);
        break;
      case paramtype_texture_transform:
        cacheTexture<TextureTransformInterface>(c, def, p, time);
        break;
      default:
        break;
    }
  }
}

}  // namespace LmUtils
