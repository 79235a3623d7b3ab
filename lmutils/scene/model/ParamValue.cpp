/*
 * Holds one scene parameter's current value, which comes either from a source property or from
 * writes made here. Until the first write, evaluateAt() pulls the value from the source and
 * remembers the result for one time. A typed setter logs the change if the owner asks for it,
 * replaces the value, records a key while the parameter is animated, and ends in
 * notifyDependents(), which marks the value as set so that the source is no longer evaluated. That
 * order matters, because the key step reads both the new value's type and the not yet raised set
 * state. List elements are read by temporarily swapping them in as the value. A pool at the end
 * recycles the objects through a free list.
 */
#include "lmutils/scene/model/ParamValue.h"

#include <cstring>
#include <new>

#include "lmutils/base/Table.h"
#include "lmutils/scene/model/ParamValueOwner.h"
#include "lmutils/scene/model/UpdateDependents.h"
#include "lmutils/scene/plugins/LumoPlugin.h"
#include "lmutils/scene/plugins/Plugin.h"
#include "lmutils/scenefile/Object.h"
#include "lmutils/scenefile/Property.h"

namespace LmUtils {

namespace {

// The identifier a reference stores for an object: its plug-in's, or all ones for an object that is no
// renderer plug-in (and for null).
uint64_t referenceID(PluginBase* object) {
  LumoPlugin* plugin = LumoPlugin::fromObject(object);
  return plugin != nullptr ? plugin->pluginID : ~uint64_t(0);
}

// Output names travel with at most this many characters.
constexpr int kMaxOutputName = 256;

}  // namespace

ParamValue::ParamValue() = default;

PluginBase* ParamValue::getPlugin() const {
  return static_cast<LumoPluginParameter*>(const_cast<ParamValue*>(this));
}

// Starts the object's state for a new use but leaves the value and the keys alone; reset() is what
// empties those. Assigning the flags as a whole also drops evalCached, so the first evaluateAt()
// asks the new source instead of answering from an earlier one.
void ParamValue::init(ParamValueOwner* sceneOwner, Property* property, Plugin* plugin,
                      bool createReferencedOnDemand) {
  flags = writeBack | animated | (createReferencedOnDemand ? createOnDemand : 0u);
  evalResult = 0;
  setState = 0;
  listDepth = 0;
  defaultName = nullptr;
  sourceProperty = property;
  owner = sceneOwner;
  pluginId = plugin != nullptr ? plugin->pluginID : 0;
}

void ParamValue::reset() {
  value.copyFrom(PropertyValue());
  sourceProperty = nullptr;
  owner = nullptr;
  defaultName = nullptr;
  keys.clear();
}

// Returns the source's result code, or 1 without evaluating once the value was written or when
// there is no source, because the value held is then the answer.
int ParamValue::evaluateAt(double time) {
  if (setState != 0 || sourceProperty == nullptr) return 1;
  if ((flags & evalCached) != 0) {
    const double d = time - evalTime;
    // Both bounds are strict: after an evaluation at 2.0, a call at 2.0000005 is answered from the
    // cache and one at 2.00001 evaluates again. The result code is cached too, so a failed
    // evaluation is not retried at the same time.
    if (d > -kSameTime && d < kSameTime) return evalResult;
  }
  evalResult = sourceProperty->getValue(value, time, (flags & evalOption) != 0 ? 1 : 0);
  flags |= evalCached;
  evalTime = time;
  return evalResult;
}

// Each cast selects the base class through which the object is handed out, so the caller gets the
// pointer belonging to the interface it asked for. A new interface needs its own case with its own
// cast.
PluginInterface* ParamValue::getInterface(uint64_t id) {
  switch (id) {
    case EXT_TEXTURE:
      return static_cast<TextureInterface*>(this);
    case EXT_TEXTURE_FLOAT:
      return static_cast<TextureFloatInterface*>(this);
    case EXT_TEXTURE_VECTOR:
      return static_cast<TextureVectorInterface*>(this);
    case EXT_TEXTURE_TRANSFORM:
      return static_cast<TextureTransformInterface*>(this);
    case EXT_TEXTURE_INT:
      return static_cast<TextureIntInterface*>(this);
    case EXT_RTTEX:
      return static_cast<RTTexInterface*>(this);
    case EXT_PARAM_VALUE:
    case kParamValueAltInterfaceID:
    case EXT_PARAM_VALUE_ANIMATED:
    case EXT_SETTABLE_PARAM:
      return static_cast<ParamValueInterface*>(this);
    case EXT_PATH_PARAM:
      return static_cast<PathParamInterface*>(this);
    case EXT_INTERPOLATING:
      // The answer depends on the keys of the moment: the same query gives null while getNumKeys()
      // is 0 and an interface once there are keys, so a caller should not keep an earlier answer.
      return getNumKeys() != 0 ? static_cast<MyInterpolatingInterface*>(this) : nullptr;
    default:
      return nullptr;
  }
}

const char* ParamValue::getName() {
  return sourceProperty != nullptr ? sourceProperty->getName() : defaultName;
}

// With value list keys in use, the list of the nearer key is first made the current value; step 1
// rules out blending between two keys. The token then saves that picked list, so leaving restores
// it and not the value held before the call.
void* ParamValue::enterListElement(int index, double time) {
  if (valueListKeysInUse()) value.set(keys.pickList<PropertyValue>(time, 1).value);
  return enterListElement(index);
}

// Replaces the list with one of its elements and returns the saved list as a token for
// leaveListElement(). Null means nothing was entered and the value is unchanged: it is no value
// list, the index is out of range or memory ran out.
void* ParamValue::enterListElement(int index) {
  if (value.getType() != pv_list) return nullptr;
  const PtrArray<PropertyValue> list = value.getList<PropertyValue>();
  // Only an element the list holds can be entered.
  if (list.count < 1 || index < 0 || index >= list.count) return nullptr;
  auto* saved = new (std::nothrow) PropertyValue(value);
  if (saved == nullptr) return nullptr;
  // The element is copied out before the value is overwritten, since the value being replaced is
  // the list that holds it.
  const PropertyValue element(list.data[index]);
  value.copyFrom(element);
  ++listDepth;
  return saved;
}

// Tokens must be returned once each and in reverse order. With the value [[1, 2], 3], entering 0
// and then 1 makes the value 2 at depth 2; the second token brings back [1, 2] and the first the
// whole list. A null token is ignored, so a failed enter may be paired with a leave and does not
// disturb the depth.
void ParamValue::leaveListElement(void* token) {
  if (token == nullptr) return;
  auto* saved = static_cast<PropertyValue*>(token);
  value.copyFrom(*saved);
  delete saved;
  --listDepth;
}

// From here on evaluateAt() passes 1 instead of 0 as the last argument of the source's getValue().
void ParamValue::markParam() {
  flags |= evalOption;
}

// Writing.

bool ParamValue::logsChanges() const {
  return owner != nullptr && owner->getLogSceneChanges();
}

// For single values size is in bytes, with a string's closing zero counted; for lists it is the
// number of elements and data points at the array object, not at its elements.
void ParamValue::logChange(const void* data, LumoParameterType type, int isList, int size) {
  if (owner != nullptr) owner->logParamValueChange(pluginId, getName(), data, type, isList, size);
}

// Records a write whose new value the caller has already put in place. The type test below
// compares the source's keys with that new value, so storing the key before setting the value
// would filter by the old type.
template <class V>
void ParamValue::storeKey(const V& keyValue, double time) {
  if ((flags & animated) != 0) {
    // Only the first write takes over the source's keys, because setState is still 0 then. Without
    // this step the source's animation would be lost, as evaluateAt() stops asking the source
    // after the write. Keys that fail to evaluate or are of another type are passed over.
    if (sourceProperty != nullptr && setState == 0) {
      const int n = sourceProperty->getNumKeys();
      for (int i = 0; i < n; ++i) {
        const double t = sourceProperty->getKeyTime(i);
        PropertyValue evaluated;
        if (sourceProperty->getValue(evaluated, t, 1) == 0 || evaluated.getType() != value.getType())
          continue;
        V converted{};
        evaluated.get(converted);
        keys.insert(converted, t);
      }
    }
    // Inserted after the source's keys so that the written key wins at an equal time: with source
    // keys at 0 and 10 and a write at 10, the table ends with two keys and the new value at 10.
    keys.insert(keyValue, time);
  } else {
    // While not animated the value alone counts, and keys left from earlier would compete with it.
    keys.dropAll();
  }
  notifyDependents();
}

void ParamValue::notifyDependents() {
  // Raised before the calls below, so that an evaluateAt() made during them returns the written
  // value instead of fetching the source's. Without a source there is nothing to write back to and
  // no dependents are notified.
  setState = 1;
  if (sourceProperty == nullptr) return;
  if ((flags & writeBack) != 0) sourceProperty->setValue(value);
  UpdateDependents::notify(*this);
}

// A table holds one kind and ignores keys of another, so a change of kind has to empty it first:
// writing a color to a table of number keys discards all the numbers and starts again with
// keyColor.
template <class V>
void ParamValue::writeKeyed(ParamKeyKind kind, const V& keyValue, double time) {
  if (keys.kind != kind) keys.reset(kind);
  storeKey(keyValue, time);
}

// The path for bools and object references, for which there is no key kind of their own; their
// setters ignore the time.
void ParamValue::writeUnkeyed() {
  setState = 1;
  notifyDependents();
}

// A write that changes nothing is skipped only while the value is not animated (an animated value gets a
// key at the write's time whatever its value at 0.0) and holds a value (the empty value reads as zero, but a
// zero written over it, a default say, is a change). NaN compares unequal, so it is always written.
void ParamValue::setInt(int v, int, double time) {
  if (logsChanges()) {
    if ((flags & animated) == 0 && getInt(0, 0.0) == v && holdsValue()) return;
    logChange(&v, paramtype_int, 0, 4);
  }
  // Ints, floats and doubles share the number kind, so they can be mixed in one table. A 32-bit
  // int or a float converts to double without loss.
  value.set(static_cast<double>(v));
  writeKeyed(keyNumber, static_cast<double>(v), time);
}

void ParamValue::setFloat(float v, int, double time) {
  if (logsChanges()) {
    if ((flags & animated) == 0 && getFloat(0, 0.0) == v && holdsValue()) return;
    logChange(&v, paramtype_float, 0, 4);
  }
  value.set(static_cast<double>(v));
  writeKeyed(keyNumber, static_cast<double>(v), time);
}

void ParamValue::setDouble(double v, int, double time) {
  if (logsChanges()) {
    if ((flags & animated) == 0 && getDouble(0, 0.0) == v && holdsValue()) return;
    logChange(&v, paramtype_double, 0, 8);
  }
  value.set(v);
  writeKeyed(keyNumber, v, time);
}

void ParamValue::setBool(int v, int, double) {
  if (logsChanges()) {
    if ((flags & animated) == 0 && getBool(0, 0.0) == v && holdsValue()) return;
    logChange(&v, paramtype_bool, 0, 4);
  }
  value.set(static_cast<double>(v));
  writeUnkeyed();
}

void ParamValue::setColor(const Color& v, int, double time) {
  if (logsChanges()) {
    if ((flags & animated) == 0) {
      const Color c = getColor(0, 0.0);
      if (c.r == v.r && c.g == v.g && c.b == v.b && holdsValue()) return;
    }
    logChange(&v, paramtype_color, 0, 12);
  }
  // Copied first, because the argument may refer to storage that setting the value replaces, and
  // it is needed again for the key.
  const Color keep = v;
  value.set(keep);
  // The color kind stores records with alpha, so a plain color gets alpha 1; setAColor() writes to
  // the same kind and keeps its own alpha.
  writeKeyed(keyColor, AColor{keep.r, keep.g, keep.b, 1.0f}, time);
}

void ParamValue::setAColor(const AColor& v, int, double time) {
  if (logsChanges()) {
    if ((flags & animated) == 0) {
      const AColor c = getAColor(0, 0.0);
      if (c.r == v.r && c.g == v.g && c.b == v.b && c.a == v.a && holdsValue()) return;
    }
    logChange(&v, paramtype_acolor, 0, 16);
  }
  const AColor keep = v;
  value.set(keep);
  writeKeyed(keyColor, keep, time);
}

void ParamValue::setString(const char* v, int, double time) {
  // Texts are not compared: a write of the same text is logged and stored again.
  if (logsChanges()) logChange(v, paramtype_string, 0, v != nullptr ? static_cast<int>(strlen(v)) + 1 : 0);
  // The text is taken into a string of its own before the value changes, in case v points into the
  // text being replaced. The value and the key are then both written from it.
  const CharString text(v);
  value.set(text);
  writeKeyed(keyString, text, time);
}

void ParamValue::setObjectWithOutput(uint64_t pluginID, double, const char* output) {
  if (logsChanges()) {
    // The reference bytes: the identifier, the output name (cut at its limit) and a zero byte.
    unsigned char bytes[8 + kMaxOutputName + 1];
    memcpy(bytes, &pluginID, 8);
    // Sizes by example: the name "out" gives 8 + 3 + 1 = 12 bytes, a null name 9, and a name at
    // the limit 265, which exactly fills the buffer. Only the logged copy is cut; the name stored
    // below is whole.
    const size_t length = output != nullptr ? strnlen(output, kMaxOutputName) : 0;
    if (length > 0) memcpy(bytes + 8, output, length);
    bytes[8 + length] = 0;
    logChange(bytes, paramtype_object, 0, static_cast<int>(8 + length + 1));
  }
  // Copied before outputName is assigned, since output may point into the old name.
  const CharString name(output);
  value.setObjectID(pluginID);
  outputName = name;
  writeUnkeyed();
}

void ParamValue::setObject(PluginBase* object, int, double) {
  const uint64_t id = referenceID(object);
  if (logsChanges()) {
    // Only a reference to the same plug-in is the same value: a number read as an object is the value
    // itself, no plug-in, and must not make a null reference look unchanged.
    PluginBase* current = getObject(0, 0.0, nullptr);
    if (LumoPlugin::fromObject(current) != nullptr && referenceID(current) == id) return;
    unsigned char bytes[9];
    memcpy(bytes, &id, 8);
    bytes[8] = 0;
    logChange(bytes, paramtype_object, 0, 9);
  }
  value.setObjectID(id);
  // A reference without an output must not keep the output name of the one it replaces.
  outputName.release();
  writeUnkeyed();
}

void ParamValue::setVector(const Vector& v, int, double time) {
  if (logsChanges()) logChange(&v, paramtype_vector, 0, 12);
  const Vector keep = v;
  value.set(TracePoint{keep.x, keep.y, keep.z});
  writeKeyed(keyVector, keep, time);
}

void ParamValue::setMatrix(const Matrix& v, int, double time) {
  if (logsChanges()) logChange(&v, paramtype_matrix, 0, 36);
  const Matrix keep = v;
  value.set(keep);
  writeKeyed(keyMatrix, keep, time);
}

void ParamValue::setTransform(const TraceTransform& v, int, double time) {
  if (logsChanges()) logChange(&v, paramtype_transform, 0, 64);
  const TraceTransform keep = v;
  value.set(keep);
  writeKeyed(keyTransform, keep, time);
}

// Works for lists whose elements the log can take as they are; the key kind follows from the
// element type. The local array holds a reference on the buffer, so the list survives even when
// the argument is the one held by the value being replaced.
template <class T>
void ParamValue::writeList(const PtrArray<T>& list, double time, LumoParameterType type) {
  if (logsChanges()) logChange(&list, type, 1, list.count);
  const PtrArray<T> keep(list);
  value.set(keep);
  writeKeyed(ParamKeyKindOf<PtrArray<T>>::value, keep, time);
}

void ParamValue::setIntList(const PtrArray<int>& v, double time) {
  writeList(v, time, paramtype_int);
}

void ParamValue::setVectorList(const PtrArray<Vector>& v, double time) {
  writeList(v, time, paramtype_vector);
}

void ParamValue::setFloatList(const PtrArray<float>& v, double time) {
  writeList(v, time, paramtype_float);
}

void ParamValue::setColorList(const PtrArray<Color>& v, double time) {
  writeList(v, time, paramtype_color);
}

void ParamValue::setValueList(const PtrArray<PropertyValue>& v, double time) {
  const bool logging = logsChanges();
  const PtrArray<PropertyValue> keep(v);
  value.set(keep);
  writeKeyed(keyValueList, keep, time);
  // The queue encodes a list of values by walking the parameter, so it is handed over holding the new list.
  if (logging) logChange(static_cast<LumoPluginParameter*>(this), paramtype_list, 1, keep.count);
}

void ParamValue::setStringList(const PtrArray<CharString>& v, double time) {
  writeList(v, time, paramtype_string);
}

void ParamValue::setDoubleList(const PtrArray<double>& v, double time) {
  writeList(v, time, paramtype_double);
}

void ParamValue::setTransformList(const PtrArray<TraceTransform>& v, double time) {
  writeList(v, time, paramtype_transform);
}

// Hands the value to the setter of its type, so logging, keys and notification happen as for a
// direct write. Returns 0, with nothing written, for a type without a setter or an object that
// leads to no plug-in.
int ParamValue::setFromPropertyValue(const PropertyValue& v, double time) {
  switch (v.getType()) {
    case pv_number:
      setDouble(v.getDouble(), 0, time);
      return 1;
    case pv_list:
      setValueList(v.getList<PropertyValue>(), time);
      return 1;
    case pv_point:
      setVector(v.getVector(), 0, time);
      return 1;
    case pv_matrix:
      setMatrix(v.getMatrix(), 0, time);
      return 1;
    case pv_color:
      setColor(v.getColor(), 0, time);
      return 1;
    case pv_acolor:
      setAColor(v.getAColor(), 0, time);
      return 1;
    case pv_transform:
      setTransform(v.getTransform(), 0, time);
      return 1;
    case pv_vector_list:
      setVectorList(v.getList<Vector>(), time);
      return 1;
    case pv_int_list:
      setIntList(v.getList<int>(), time);
      return 1;
    case pv_color_list:
      setColorList(v.getList<Color>(), time);
      return 1;
    case pv_float_list:
      setFloatList(v.getList<float>(), time);
      return 1;
    case pv_string: {
      const CharString text = v.getString();
      setString(text.ptr(), 0, time);
      return 1;
    }
    case pv_object: {
      Plugin* plugin = pluginOf(v.getObject());
      if (plugin == nullptr) return 0;
      setObject(plugin, 0, time);
      return 1;
    }
    case pv_object_id:
      // An object known by identifier alone carries no output name, and the null passed here
      // clears an earlier one.
      setObjectWithOutput(v.getObjectID(), time, nullptr);
      return 1;
    case pv_object_output: {
      const ObjectOutput output = v.getObjectOutput();
      Plugin* plugin = pluginOf(output.object);
      if (plugin == nullptr) return 0;
      setObjectWithOutput(plugin->pluginID, time, output.outputName.ptr());
      return 1;
    }
    case pv_string_list:
      setStringList(v.getList<CharString>(), time);
      return 1;
    case pv_double_list:
      setDoubleList(v.getList<double>(), time);
      return 1;
    case pv_transform_list:
      setTransformList(v.getList<TraceTransform>(), time);
      return 1;
    default:
      return 0;
  }
}

// Writes the definition's default through the normal setters, so it counts as a write and can be
// logged. Types from paramtype_output_texture upwards are left untouched. Only the name's pointer
// is kept, so the definition's text must outlive its use by getName().
void ParamValue::setDefault(const ParamDefFields& def) {
  if (def.type >= paramtype_output_texture) return;
  defaultName = def.name;
  const uint32_t wasAnimated = flags & animated;
  // Animation is switched off during the write so that the default becomes the plain value and not
  // a key at time 0; the last line puts the old flag back.
  flags &= ~animated;
  // A count of 0 or more marks a list, whose default is the empty list; a negative count marks a
  // single value.
  const bool list = def.count >= 0;
  // The same all-ones identifier that referenceID() gives for null, so a default of no object
  // equals a reference set to null.
  const uint64_t noPlugin = ~uint64_t(0);
  switch (def.type) {
    case paramtype_int:
      if (list)
        setIntList(PtrArray<int>(), 0.0);
      else
        setInt(def.defInt, 0, 0.0);
      break;
    case paramtype_float:
      if (list)
        setFloatList(PtrArray<float>(), 0.0);
      else
        setFloat(def.defFloat, 0, 0.0);
      break;
    case paramtype_double:
      if (list)
        setDoubleList(PtrArray<double>(), 0.0);
      else
        setDouble(def.defDouble, 0, 0.0);
      break;
    case paramtype_bool:
      setBool(def.defInt, 0, 0.0);
      break;
    case paramtype_vector:
      setVector(def.defVector, 0, 0.0);
      break;
    case paramtype_color:
      if (list)
        setColorList(PtrArray<Color>(), 0.0);
      else
        setColor(def.defColor, 0, 0.0);
      break;
    case paramtype_acolor:
      setAColor(def.defAColor, 0, 0.0);
      break;
    case paramtype_matrix:
      setMatrix(def.defMatrix, 0, 0.0);
      break;
    case paramtype_transform:
      if (list) {
        setTransformList(PtrArray<TraceTransform>(), 0.0);
      } else {
        const Vector& o = def.defTransform.offset;
        setTransform(TraceTransform{def.defTransform.matrix, {o.x, o.y, o.z}}, -1, 0.0);
      }
      break;
    case paramtype_string:
      if (list)
        setStringList(PtrArray<CharString>(), 0.0);
      else
        setString(def.defString, 0, 0.0);
      break;
    case paramtype_texture:
      if (def.hasDefault)
        setAColor(def.defAColor, 0, 0.0);
      else
        setObjectWithOutput(noPlugin, 0.0, nullptr);
      break;
    case paramtype_list:
      setValueList(PtrArray<PropertyValue>(), 0.0);
      break;
    default:
      setObjectWithOutput(noPlugin, 0.0, nullptr);
      break;
  }
  flags = (flags & ~animated) | wasAnimated;
}

// Animation.

void ParamValue::setAnimated(int on) {
  // Turning animation off discards the keys while the value itself stays. The animatedSet flag is
  // raised whichever way the call goes.
  if (on == 0 && (flags & animated) != 0) clearKeys();
  flags = (flags & ~animated) | ((on & 1) != 0 ? animated : 0u) | animatedSet;
}

int ParamValue::isAnimated() {
  return (flags & animated) != 0 ? 1 : 0;
}

void ParamValue::trimKeys(double time) {
  // After a write the keys are in the table and can be cut there; before it they exist only in the
  // source and have to be read from it.
  if (setState != 0) {
    keys.eraseUpTo(time);
    return;
  }
  if (sourceProperty == nullptr) return;
  const int n = sourceProperty->getNumKeys();
  struct TimedValue {
    PropertyValue value;
    double time = 0.0;
  };
  Table<TimedValue, 100> taken;
  // Runs from the last key back and stops at the first that is not later than the time, which
  // relies on the source's keys rising in time. With keys at 0, 5 and 10 and the time 5, key 10 is
  // taken and 5 - 5 = 0 ends the loop.
  for (int i = n - 1; i >= 0; --i) {
    const double t = sourceProperty->getKeyTime(i);
    if (t - time < kSameTime) break;
    const int slot = taken.count;
    if (!taken.setCount(slot + 1, false)) break;
    taken[slot].time = t;
    // A key whose evaluation fails is left out rather than written as an empty value.
    if (sourceProperty->getValue(taken[slot].value, t, 0) == 0) taken.setCount(slot, false);
  }
  // All values are gathered before the first write, because a write can change the source through
  // write-back. They were taken latest first, so walking backwards writes them in rising time and
  // leaves the latest key's value as the current one.
  for (int i = taken.count - 1; i >= 0; --i) setFromPropertyValue(taken[i].value, taken[i].time);
}

void ParamValue::clearKeys() {
  keys.clear();
}

// The pool.

ParamValue* ParamValuePool::take() {
  PoolElement<ParamValue>* element = freeHead;
  if (element != nullptr)
    freeHead = element->freeNext;
  else
    element = sequence.allocate(1);
  element->freeNext = nullptr;
  return element;
}

void ParamValuePool::giveBack(ParamValue* value) {
  if (value == nullptr) return;
  // The downcast is valid only for a value that came from take(). Giving the same one back twice
  // would link the element to itself and hand it out to two users.
  auto* element = static_cast<PoolElement<ParamValue>*>(value);
  element->freeNext = freeHead;
  freeHead = element;
}

// The template's body is in this source file, so other source files can link only to the types
// instantiated here. The list matches the value types that have a key kind; a new kind used
// elsewhere needs its line too.
template void ParamValue::storeKey<double>(const double&, double);
template void ParamValue::storeKey<CharString>(const CharString&, double);
template void ParamValue::storeKey<AColor>(const AColor&, double);
template void ParamValue::storeKey<Vector>(const Vector&, double);
template void ParamValue::storeKey<Matrix>(const Matrix&, double);
template void ParamValue::storeKey<TraceTransform>(const TraceTransform&, double);
template void ParamValue::storeKey<PtrArray<int>>(const PtrArray<int>&, double);
template void ParamValue::storeKey<PtrArray<float>>(const PtrArray<float>&, double);
template void ParamValue::storeKey<PtrArray<Vector>>(const PtrArray<Vector>&, double);
template void ParamValue::storeKey<PtrArray<Color>>(const PtrArray<Color>&, double);
template void ParamValue::storeKey<PtrArray<PropertyValue>>(const PtrArray<PropertyValue>&, double);
template void ParamValue::storeKey<PtrArray<double>>(const PtrArray<double>&, double);
template void ParamValue::storeKey<PtrArray<TraceTransform>>(const PtrArray<TraceTransform>&, double);
template void ParamValue::storeKey<PtrArray<CharString>>(const PtrArray<CharString>&, double);

}  // namespace LmUtils
