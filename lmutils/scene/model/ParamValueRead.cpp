// Typed reading of a scene parameter value: the keys first (while the value holds keys of the reader's
// kind), then the plain value converted by its tag. Readers never fail; an index outside the list read gives
// the reader's empty value.
#include <cmath>
#include <cstring>

#include "lmutils/scene/model/ParamValue.h"
#include "lmutils/scene/model/ParamValueOwner.h"
#include "lmutils/scene/plugins/LumoPlugin.h"
#include "lmutils/scene/plugins/Plugin.h"
#include "lmutils/scenefile/Object.h"

namespace LmUtils {

namespace {

// The sum is scaled by the single-precision third and not divided by 3, and float addition rounds
// after each step, so changing the order or the factor can change the last bits. Red 0.2, green
// 0.4 and blue 0.9 sum to 1.5 and give about 0.5.
float average(const Color& c) {
  return (c.g + c.r + c.b) * ParamValue::kThird;
}

// The guard before every direct element access in these readers. A negative index such as -1 is
// refused, and a list with a count but no data is treated as empty.
template <class T>
bool holds(const PtrArray<T>& list, int index) {
  return index >= 0 && index < list.count && list.data != nullptr;
}

// A typed list answers with the type of its elements, so pv_float_list and pv_number both give
// paramtype_float; a caller tells them apart through getCount, which is -1 for a single value.
// Only a list of mixed values has the list type itself. The four ways of naming a plug-in all come
// out as paramtype_object.
LumoParameterType typeOfTag(int tag) {
  switch (tag) {
    case pv_number:
    case pv_float_list:
      return paramtype_float;
    case pv_list:
      return paramtype_list;
    case pv_point:
    case pv_vector_list:
      return paramtype_vector;
    case pv_matrix:
      return paramtype_matrix;
    case pv_color:
    case pv_color_list:
      return paramtype_color;
    case pv_acolor:
      return paramtype_acolor;
    case pv_transform:
    case pv_transform_list:
      return paramtype_transform;
    case pv_int_list:
      return paramtype_int;
    case pv_string:
    case pv_string_list:
      return paramtype_string;
    case pv_object:
    case pv_object_id:
    case pv_object_output:
    case pv_object_name:
      return paramtype_object;
    case pv_double_list:
      return paramtype_double;
    default:
      return paramtype_unspecified;
  }
}

}  // namespace

// Converting a double outside the int range is undefined in C++, so the range is settled before
// the cast. 2.9 gives 2, -2.9 gives -2 and 3e9 gives 2147483647.
int ParamValue::toInt(double v) {
  // NaN is the one value unequal to itself. It would fail both range comparisons below and reach
  // the cast.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
  // would not give an int constant.
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

// All four conditions must hold: setState is 1, the animated bit is set, the keys are of the asked
// kind and there is at least one. With any of them missing the readers go on to the plain value.
bool ParamValue::keysInUse(ParamKeyKind kind) const {
  return setState == 1 && (flags & animated) != 0 && keys.kind == kind && keys.count >= 1;
}

// Unlike keysInUse this does not look at the animated bit. It serves getCount and the whole-list
// getters, so that a count and the list it belongs to are decided by the same test.
bool ParamValue::listKeysInUse(ParamKeyKind kind) const {
  return setState == 1 && keys.kind == kind && keys.count >= 1;
}

// While listDepth is not zero the list keys are passed over and the readers work on the plain
// value.
bool ParamValue::valueListKeysInUse() const {
  return keysInUse(keyValueList) && listDepth == 0;
}

PtrArray<PropertyValue> ParamValue::valueListAt(double time) const {
  if (valueListKeysInUse()) return keys.pickList<PropertyValue>(time, 1).value;
  return value.getList<PropertyValue>();
}

// An absent scene and a null or empty name all end here as null, so the owner is asked only for
// names with text.
Plugin* ParamValue::pluginNamed(const char* name) const {
  if (owner == nullptr || name == nullptr || name[0] == 0) return nullptr;
  return owner->findPluginByName(name);
}

Plugin* ParamValue::pluginOf(Object* object) const {
  // Without a scene there is nothing to find, and the object is not asked for its name.
  if (owner == nullptr || object == nullptr) return nullptr;
  // The link from a parsed object to its plug-in is the name alone; an object without a name finds
  // nothing.
  return pluginNamed(object->getName());
}

// Follows a reference in three steps: the object's name to the scene's plug-in, the plug-in to its
// parameters, the output name to one of them. The typed readers then repeat their own call on that
// parameter with the same index and time. Nothing is created here, whatever createOnDemand says;
// only objectOf does that.
LumoPluginParameter* ParamValue::outputParameter(const PropertyValue& v) const {
  const ObjectOutput output = v.getObjectOutput();
  const char* name = output.outputName.ptr();
  // Without an output name the reference means the plug-in as a whole, which has no single
  // parameter to read.
  if (name == nullptr || name[0] == 0) return nullptr;
  LumoPlugin* plugin = LumoPlugin::fromObject(pluginOf(output.object));
  return plugin != nullptr ? plugin->getParameter(name) : nullptr;
}

int ParamValue::getCount(double time) {
  // Evaluation comes before any look at the tag, here and in the other readers, because it may
  // replace the plain value and its tag. An unusable value counts as 0, the same as an empty list.
  if (evaluateAt(time) == 0) return 0;
  // The tag of the plain value chooses the case, and keys only supply the length within it. Keys
  // whose kind does not match the tag are therefore not counted.
  switch (value.getType()) {
    case pv_list:
      if (listKeysInUse(keyValueList) && listDepth == 0)
        return keys.pickList<PropertyValue>(time, 1).value.count;
      return value.getList<PropertyValue>().count;
    case pv_vector_list:
      return listKeysInUse(keyVectorList) ? keys.blendedList<Vector>(time, true).count
                                          : value.getList<Vector>().count;
    case pv_color_list:
      return listKeysInUse(keyColorList) ? keys.blendedList<Color>(time, true).count
                                         : value.getList<Color>().count;
    case pv_float_list:
      return listKeysInUse(keyFloatList) ? keys.blendedList<float>(time, true).count
                                         : value.getList<float>().count;
    case pv_double_list:
      return listKeysInUse(keyDoubleList) ? keys.blendedList<double>(time, true).count
                                          : value.getList<double>().count;
    case pv_transform_list:
      return listKeysInUse(keyTransformList) ? keys.blendedList<TraceTransform>(time, true).count
                                             : value.getList<TraceTransform>().count;
    // Int and string lists are counted through their getters, which make the same choice between
    // keys and plain list. The second evaluation they ask for is at the same time, which
    // evaluateAt answers from its cache.
    case pv_int_list:
      return getIntList(time).count;
    case pv_string_list:
      return getStringList(time).count;
    // -1 marks a single value, so that it differs from a list that happens to be empty.
    default:
      return -1;
  }
}

int ParamValue::getInt(int index, double time) {
  if (evaluateAt(time) == 0) return 0;
  // Whole numbers use nearestNumberAt where getFloat and getDouble use numberAt, so between keys
  // this need not equal the truncated getDouble.
  if (keysInUse(keyNumber)) return toInt(keys.nearestNumberAt(time));
  if (keysInUse(keyIntList)) {
    const PtrArray<int> list = keys.pickList<int>(time, 1).value;
    return holds(list, index) ? list.data[index] : 0;
  }
  // An index outside the keys' list does not end the read here. It goes on to the plain value,
  // where a pv_list is tried with the same index.
  if (valueListKeysInUse()) {
    const PtrArray<PropertyValue> list = keys.pickList<PropertyValue>(time, 1).value;
    if (holds(list, index)) return toInt(list.data[index].getDouble());
  }
  switch (value.getType()) {
    case pv_list: {
      const PtrArray<PropertyValue> list = value.getList<PropertyValue>();
      return holds(list, index) ? toInt(list.data[index].getDouble()) : 0;
    }
    case pv_number:
      return toInt(value.getDouble());
    case pv_int_list: {
      const PtrArray<int> list = value.getList<int>();
      return holds(list, index) ? list.data[index] : 0;
    }
    // The index is handed on unchanged, so it selects an element of the other parameter and not of
    // this value.
    case pv_object_output: {
      LumoPluginParameter* output = outputParameter(value);
      return output != nullptr ? output->getInt(index, time) : 0;
    }
    default:
      return 0;
  }
}

float ParamValue::getFloat(int index, double time) {
  if (evaluateAt(time) == 0) return 0.0f;
  if (keysInUse(keyNumber)) return static_cast<float>(keys.numberAt(time));
  // numberElementAt serves both kinds of list keys, and its answer is final: there is no second
  // try on the plain value as in getInt.
  if (keysInUse(keyFloatList) || valueListKeysInUse())
    return static_cast<float>(keys.numberElementAt(index, time));
  switch (value.getType()) {
    case pv_list: {
      const PtrArray<PropertyValue> list = value.getList<PropertyValue>();
      return holds(list, index) ? static_cast<float>(list.data[index].getDouble()) : 0.0f;
    }
    case pv_number:
      return static_cast<float>(value.getDouble());
    // Only the three colour channels count; the alpha of a pv_acolor has no effect on the result.
    case pv_color:
    case pv_acolor:
      return average(value.getColor());
    case pv_color_list: {
      const PtrArray<Color> list = value.getList<Color>();
      return holds(list, index) ? average(list.data[index]) : 0.0f;
    }
    case pv_float_list: {
      const PtrArray<float> list = value.getList<float>();
      return holds(list, index) ? list.data[index] : 0.0f;
    }
    case pv_object_output: {
      LumoPluginParameter* output = outputParameter(value);
      return output != nullptr ? output->getFloat(index, time) : 0.0f;
    }
    default:
      return 0.0f;
  }
}

// Not simply a wider getFloat: colours convert to a number only there, and the same colour value
// reads as 0.0 here.
double ParamValue::getDouble(int index, double time) {
  if (evaluateAt(time) == 0) return 0.0;
  if (keysInUse(keyNumber)) return keys.numberAt(time);
  if (keysInUse(keyFloatList) || valueListKeysInUse()) return keys.numberElementAt(index, time);
  switch (value.getType()) {
    case pv_list: {
      const PtrArray<PropertyValue> list = value.getList<PropertyValue>();
      return holds(list, index) ? list.data[index].getDouble() : 0.0;
    }
    case pv_number:
      return value.getDouble();
    case pv_object_output: {
      LumoPluginParameter* output = outputParameter(value);
      return output != nullptr ? output->getDouble(index, time) : 0.0;
    }
    default:
      return 0.0;
  }
}

int ParamValue::getBool(int index, double time) {
  return getInt(index, time);
}

// Accepts only points, vector lists, lists of values and outputs of other plug-ins. A number or a
// colour is not spread over the components but gives the empty vector.
Vector ParamValue::getVector(int index, double time) {
  if (evaluateAt(time) == 0) return Vector{};
  if (keysInUse(keyVector)) return keys.vectorAt(time);
  if (keysInUse(keyVectorList) || valueListKeysInUse()) return keys.vectorElementAt(index, time);
  switch (value.getType()) {
    case pv_list: {
      const PtrArray<PropertyValue> list = value.getList<PropertyValue>();
      return holds(list, index) ? list.data[index].getVector() : Vector{};
    }
    case pv_point:
      return value.getVector();
    case pv_vector_list: {
      const PtrArray<Vector> list = value.getList<Vector>();
      return holds(list, index) ? list.data[index] : Vector{};
    }
    case pv_object_output: {
      LumoPluginParameter* output = outputParameter(value);
      return output != nullptr ? output->getVector(index, time) : Vector{};
    }
    default:
      return Vector{};
  }
}

namespace {

// The colour conversions of one tagged value, the plain value or an element of a list of values.
struct ColorReading {
  // Separates a colour that really is black from a tag or index that gave no colour, so the caller
  // can choose its own fallback.
  bool found;
  AColor color;
};

// Handles one tagged value without looking at keys or following outputs; colorReading has dealt
// with both before it calls this. The index matters only for a colour list.
ColorReading readColor(const PropertyValue& v, int index) {
  switch (v.getType()) {
    case pv_number: {
      // A number becomes an opaque grey: 0.5 gives 0.5 in all three channels with alpha 1.
      const float g = static_cast<float>(v.getDouble());
      return {true, AColor{g, g, g, 1.0f}};
    }
    case pv_color:
    case pv_acolor:
      return {true, v.getAColor()};
    case pv_color_list: {
      const PtrArray<Color> list = v.getList<Color>();
      if (!holds(list, index)) return {false, AColor{}};
      const Color& c = list.data[index];
      return {true, AColor{c.r, c.g, c.b, 1.0f}};
    }
    default:
      return {false, AColor{}};
  }
}

}  // namespace

// Shares the whole route with getAColor and drops the alpha at the end. The true argument makes a
// referenced output answer through its own getColor.
Color ParamValue::getColor(int index, double time) {
  const AColor c = colorReading(index, time, true);
  return Color{c.r, c.g, c.b};
}

AColor ParamValue::getAColor(int index, double time) {
  return colorReading(index, time, false);
}

// Works in three stages: colour keys answer at once, then source is settled as the plain value or
// one list element, then that one value is either followed to another plug-in's output or
// converted by readColor.
AColor ParamValue::colorReading(int index, double time, bool asColor) {
  if (evaluateAt(time) == 0) return AColor{};
  if (keysInUse(keyColor)) return keys.colorAt(time);
  if (keysInUse(keyColorList)) return keys.acolorElementAt(index, time);
  const PropertyValue* source = &value;
  PropertyValue element;
  if (valueListKeysInUse() || value.getType() == pv_list) {
    const PtrArray<PropertyValue> list = valueListAt(time);
    if (holds(list, index)) {
      // The list is local to this block, so the element is copied out; source would otherwise
      // point into a list that is gone when it is read below.
      element.copyFrom(list.data[index]);
      source = &element;
    } else if (value.getType() == pv_list) {
      // Only a plain list of values stops here on a bad index. With list keys over a plain value
      // of another tag, source still points at the plain value and that is converted instead.
      return AColor{};
    }
  }
  if (source->getType() == pv_object_output) {
    LumoPluginParameter* output = outputParameter(*source);
    if (output == nullptr) return AColor{};
    if (!asColor) return output->getAColor(index, time);
    const Color c = output->getColor(index, time);
    // A Color carries no alpha, so the result is made opaque to fit the common return type.
    return AColor{c.r, c.g, c.b, 1.0f};
  }
  const ColorReading reading = readColor(*source, index);
  // Any other tag reads as opaque black through getAColor (and as black through getColor).
  return reading.found ? reading.color : AColor{0.0f, 0.0f, 0.0f, 1.0f};
}

Matrix ParamValue::getMatrix(int index, double time) {
  if (evaluateAt(time) == 0) return Matrix{};
  if (keysInUse(keyMatrix)) return keys.matrixAt(time);
  const PropertyValue* source = &value;
  PropertyValue element;
  // Same element choice as in colorReading: the element is copied because the list ends with the
  // block, and a missing index falls back to the plain value unless that is itself a list.
  if (valueListKeysInUse() || value.getType() == pv_list) {
    const PtrArray<PropertyValue> list = valueListAt(time);
    if (holds(list, index)) {
      element.copyFrom(list.data[index]);
      source = &element;
    } else if (value.getType() == pv_list) {
      return Matrix{};
    }
  }
  switch (source->getType()) {
    case pv_matrix:
    case pv_transform:
      return source->getMatrix();
    case pv_object_output: {
      LumoPluginParameter* output = outputParameter(*source);
      return output != nullptr ? output->getMatrix(index, time) : Matrix{};
    }
    default:
      return Matrix{};
  }
}

TraceTransform ParamValue::getTransform(int index, double time) {
  if (evaluateAt(time) == 0) return TraceTransform{};
  // Both transform key kinds are asked only at listDepth 0, as valueListKeysInUse does for lists
  // of values.
  if (listDepth == 0 && keysInUse(keyTransform)) return keys.transformAt(time);
  if (listDepth == 0 && keysInUse(keyTransformList)) {
    const PtrArray<TraceTransform> list = getTransformList(time);
    return holds(list, index) ? list.data[index] : TraceTransform{};
  }
  if (valueListKeysInUse() || value.getType() == pv_list) {
    const PtrArray<PropertyValue> list = valueListAt(time);
    // The element is converted while the list is still in scope, so no copy is needed here.
    if (holds(list, index)) return list.data[index].getTransform();
    if (value.getType() == pv_list) return TraceTransform{};
  }
  switch (value.getType()) {
    case pv_transform:
    case pv_matrix:
      return value.getTransform();
    case pv_transform_list: {
      // Reached with these keys in use only when listDepth is not zero, since the test near the
      // top has returned otherwise. The plain list is not read in their place.
      if (keysInUse(keyTransformList)) return TraceTransform{};
      const PtrArray<TraceTransform> list = value.getList<TraceTransform>();
      return holds(list, index) ? list.data[index] : TraceTransform{};
    }
    case pv_object_output: {
      LumoPluginParameter* output = outputParameter(value);
      return output != nullptr ? output->getTransform(index, time) : TraceTransform{};
    }
    default:
      return TraceTransform{};
  }
}

// Most results point into stringCache, so the text lasts only until the next string read on this
// value. A caller that needs two strings at once must copy the first.
const char* ParamValue::getString(int index, double time) {
  if (evaluateAt(time) == 0) return nullptr;
  if (keysInUse(keyString)) {
    stringCache = keys.stringAt(time);
    // Reading a string key also makes its text the plain value, so this getter changes more than
    // its cache.
    value.set(stringCache);
    return stringCache.ptr();
  }
  if (keysInUse(keyStringList)) {
    stringCache = keys.stringElementAt(index, time);
    return stringCache.ptr();
  }
  if (valueListKeysInUse() || value.getType() == pv_list) {
    const PtrArray<PropertyValue> list = valueListAt(time);
    if (holds(list, index)) {
      // The picked list may go with the next key write: the text is kept in the cache.
      stringCache = list.data[index].getString();
      return stringCache.ptr();
    }
    if (value.getType() == pv_list) return nullptr;
  }
  switch (value.getType()) {
    case pv_string:
    case pv_object_name:
      stringCache = value.getString();
      return stringCache.ptr();
    case pv_string_list: {
      const PtrArray<CharString> list = value.getList<CharString>();
      // This pointer goes to the list's own text and leaves stringCache alone, unlike the cases
      // above.
      return holds(list, index) ? list.data[index].ptr() : nullptr;
    }
    case pv_object_output: {
      LumoPluginParameter* output = outputParameter(value);
      // The text belongs to the other plug-in's parameter, and its lifetime follows that
      // parameter's rules.
      return output != nullptr ? output->getString(index, time) : nullptr;
    }
    default:
      return nullptr;
  }
}

// Constants and references take different routes. A constant is stored in constKind and constData,
// and the value returns itself as the texture to read it from; a reference is looked up in the
// scene. There is one constant slot, so a later call for another index or time replaces what the
// texture views see. The constant cases do not write outName, so the caller sets it beforehand.
PluginBase* ParamValue::objectOf(const PropertyValue& v, int index, double time, const char** outName) {
  switch (v.getType()) {
    case pv_number: {
      // The number is read again through getDouble and not from the tagged value, so that keys at
      // this time are respected. For a list element the same index leads back to that element.
      const double number = getDouble(index, time);
      constKind = constNumber;
      memcpy(constData, &number, sizeof(number));
      // The class has many bases, and the cast fixes the parameter view as the one handed out.
      return static_cast<LumoPluginParameter*>(this);
    }
    case pv_point: {
      const Vector vector = getVector(index, time);
      constKind = constVector;
      memcpy(constData, &vector, sizeof(vector));
      return static_cast<LumoPluginParameter*>(this);
    }
    case pv_color: {
      const Color c = getColor(index, time);
      // Stored with alpha 1 so that both colour tags share one constant kind and one layout.
      const AColor color{c.r, c.g, c.b, 1.0f};
      constKind = constAColor;
      memcpy(constData, &color, sizeof(color));
      return static_cast<LumoPluginParameter*>(this);
    }
    case pv_acolor: {
      const AColor color = getAColor(index, time);
      constKind = constAColor;
      memcpy(constData, &color, sizeof(color));
      return static_cast<LumoPluginParameter*>(this);
    }
    case pv_transform: {
      const TraceTransform t = getTransform(index, time);
      // The matrix comes first and the offset fills slots 9 to 11, converted to float. Twelve
      // floats take 48 bytes, exactly the size of constData, so nothing can be added to this
      // layout without enlarging the buffer.
      float floats[12];
      memcpy(floats, &t.matrix, sizeof(t.matrix));
      for (int k = 0; k < 3; ++k) floats[9 + k] = static_cast<float>(t.offset[k]);
      constKind = constTransform;
      memcpy(constData, floats, sizeof(floats));
      return static_cast<LumoPluginParameter*>(this);
    }
    case pv_object: {
      if (outName != nullptr) *outName = nullptr;
      Object* object = v.getObject();
      if (object == nullptr) return nullptr;
      Plugin* plugin = pluginOf(object);
      // Creation is the last resort: the scene must lack the plug-in, the createOnDemand bit must
      // be set and there must be an owner to create it.
      if (plugin == nullptr && (flags & createOnDemand) != 0 && owner != nullptr)
        plugin = owner->createPlugin(object);
      return plugin;
    }
    case pv_object_id: {
      const uint64_t id = v.getObjectID();
      // An identifier carries no output name, so it comes from the outputName member; an empty one
      // is reported as null.
      if (outName != nullptr)
        *outName = outputName.ptr() != nullptr && outputName.ptr()[0] != 0 ? outputName.ptr() : nullptr;
      // An identifier with all bits set stands for no object and is not looked up.
      if (id == ~uint64_t(0) || owner == nullptr) return nullptr;
      return owner->getPluginByID(id);
    }
    case pv_object_output: {
      const ObjectOutput output = v.getObjectOutput();
      // The text lives in the tagged value this reads, which the value or its keys keep.
      if (outName != nullptr) *outName = output.outputName.ptr();
      if (output.object == nullptr) return nullptr;
      Plugin* plugin = pluginOf(output.object);
      if (plugin == nullptr && (flags & createOnDemand) != 0 && owner != nullptr)
        plugin = owner->createPlugin(output.object);
      return plugin;
    }
    case pv_object_name: {
      if (outName != nullptr) *outName = nullptr;
      const CharString name = v.getString();
      Plugin* plugin = pluginNamed(name.ptr());
      // A name alone is not enough to create a plug-in: the parser must first give its object, and
      // without one the result stays null.
      if (plugin == nullptr && (flags & createOnDemand) != 0 && owner != nullptr && name.ptr() != nullptr) {
        if (Object* object = owner->findParserObject(name.ptr())) plugin = owner->createPlugin(object);
      }
      return plugin;
    }
    default:
      return nullptr;
  }
}

PluginBase* ParamValue::getObject(int index, double time, const char** outName) {
  if (evaluateAt(time) == 0) return nullptr;
  if (valueListKeysInUse() || value.getType() == pv_list) {
    const PtrArray<PropertyValue> list = valueListAt(time);
    // A missing index ends the read even when the list came from keys; there is no fallback to the
    // plain value as in colorReading.
    if (!holds(list, index)) return nullptr;
    // The element is passed by reference, which holds because the list stays in scope for the
    // whole call.
    return objectOf(list.data[index], index, time, outName);
  }
  // A copy: reading a constant evaluates again, which may rewrite the plain value.
  const PropertyValue current(value);
  return objectOf(current, index, time, outName);
}

PtrArray<int> ParamValue::getIntList(double time) {
  // The tag must match exactly, here and in the other list getters: a single number is not
  // returned as a list of one, and keys are not consulted when the plain value has another tag.
  if (evaluateAt(time) == 0 || value.getType() != pv_int_list) return PtrArray<int>();
  // Integers are picked and not blended, unlike the float, vector, colour, double and transform
  // lists.
  if (listKeysInUse(keyIntList)) return keys.pickList<int>(time, 1).value;
  return value.getList<int>();
}

PtrArray<float> ParamValue::getFloatList(double time) {
  if (evaluateAt(time) == 0 || value.getType() != pv_float_list) return PtrArray<float>();
  if (listKeysInUse(keyFloatList)) return keys.blendedList<float>(time, false);
  return value.getList<float>();
}

PtrArray<Vector> ParamValue::getVectorList(double time) {
  if (evaluateAt(time) == 0 || value.getType() != pv_vector_list) return PtrArray<Vector>();
  if (listKeysInUse(keyVectorList)) return keys.blendedList<Vector>(time, false);
  return value.getList<Vector>();
}

PtrArray<Color> ParamValue::getColorList(double time) {
  if (evaluateAt(time) == 0 || value.getType() != pv_color_list) return PtrArray<Color>();
  if (listKeysInUse(keyColorList)) return keys.blendedList<Color>(time, false);
  return value.getList<Color>();
}

PtrArray<double> ParamValue::getDoubleList(double time) {
  if (evaluateAt(time) == 0 || value.getType() != pv_double_list) return PtrArray<double>();
  if (listKeysInUse(keyDoubleList)) return keys.blendedList<double>(time, false);
  return value.getList<double>();
}

// getTransform also takes its keyed elements from here, so a change to this list changes single
// reads too.
PtrArray<TraceTransform> ParamValue::getTransformList(double time) {
  if (evaluateAt(time) == 0 || value.getType() != pv_transform_list) return PtrArray<TraceTransform>();
  if (listKeysInUse(keyTransformList)) return keys.blendedList<TraceTransform>(time, false);
  return value.getList<TraceTransform>();
}

PtrArray<CharString> ParamValue::getStringList(double time) {
  if (evaluateAt(time) == 0 || value.getType() != pv_string_list) return PtrArray<CharString>();
  if (listKeysInUse(keyStringList)) return keys.stringListAt(time);
  return value.getList<CharString>();
}

// Goes by tags alone and does not look into a reference: an output of another plug-in is reported
// as an object, whatever type that output has.
LumoParameterType ParamValue::getType(int index, double time) {
  if (evaluateAt(time) == 0) return paramtype_unspecified;
  const LumoParameterType type = typeOfTag(value.getType());
  // Index -1 asks about the value as a whole. For tags other than a list of values the index is
  // ignored, so a float list answers paramtype_float even for an index beyond its end.
  if (type != paramtype_list || index == -1) return type;
  const PtrArray<PropertyValue> list = valueListAt(time);
  // For a list holding a number and then a string, index 0 gives paramtype_float, index 1
  // paramtype_string and index 2 paramtype_unspecified.
  return holds(list, index) ? typeOfTag(list.data[index].getType()) : paramtype_unspecified;
}

}  // namespace LmUtils
