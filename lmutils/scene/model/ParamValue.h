// The value of one parameter of one plug-in of a scene. It follows the parsed lmscene property it came from,
// evaluated lazily at the times readers ask for, until something writes it; from then on it holds its own
// plain value and, while animated, its own keys. One object carries every view a renderer asks for: the
// parameter, the settable and animated views, constant textures of each kind, a shader source, its keys and
// its value as a file path. Every view's getPlugin leads back to the parameter view.
//
// No lock: even readers change the value (evaluation cache, string cache, texture constant), so a value is
// used by one thread at a time, under its scene's serialisation.
#pragma once

#include <cstdint>

#include "lmutils/base/CharString.h"
#include "lmutils/base/MathTypes.h"
#include "lmutils/base/PluginBase.h"
#include "lmutils/base/PtrArray.h"
#include "lmutils/scene/gpu/RTTexInterface.h"
#include "lmutils/scene/model/ParamKeyTable.h"
#include "lmutils/scene/model/ParamValueInterface.h"
#include "lmutils/scene/model/PropertyValue.h"
#include "lmutils/scene/params/LumoParameterListDesc.h"
#include "lmutils/scene/params/LumoPluginParameter.h"
#include "lmutils/scene/params/ParamInterfaces.h"
#include "lmutils/scenefile/PoolElement.h"
#include "lmutils/scenefile/Sequence.h"

class Plugin;

namespace LmUtils {

class Object;
class ParamValueOwner;
class Property;

// Identifier answered with the main view besides EXT_PARAM_VALUE; it has no name text.
inline constexpr uint64_t kParamValueAltInterfaceID = 2012022302;

class ParamValue : public ParamValueInterface,
                   public LumoPluginParameter,
                   public TextureInterface,
                   public TextureFloatInterface,
                   public TextureIntInterface,
                   public TextureTransformInterface,
                   public TextureVectorInterface,
                   public RTTexInterface,
                   public MyInterpolatingInterface,
                   public PathParamInterface {
 public:
  // Bits of flags.
  static constexpr uint32_t evalCached = 0x1;
  static constexpr uint32_t writeBack = 0x2;
  static constexpr uint32_t evalOption = 0x4;
  static constexpr uint32_t createOnDemand = 0x8;
  static constexpr uint32_t animated = 0x10;
  static constexpr uint32_t animatedSet = 0x20;

  // Kinds of the constant the texture views read.
  static constexpr int32_t constNone = 0;
  static constexpr int32_t constNumber = 1;
  static constexpr int32_t constVector = 3;
  static constexpr int32_t constAColor = 6;
  static constexpr int32_t constTransform = 7;

  // The colour average reads (g + r + b) times this single-precision third.
  static constexpr float kThird = 0.33333334f;
  // Truncation toward zero, kept inside the int range (NaN reads as 0).
  static int toInt(double v);

  ParamValue();
  ~ParamValue() override = default;

  // Makes the value follow the property (or hold a default when it is null) for the plug-in of its scene.
  void init(ParamValueOwner* owner, Property* property, Plugin* plugin, bool createReferencedOnDemand);
  // Back to an empty value without owner or property, before the scene initialises it again.
  void reset();
  // Brings the plain value to the time by evaluating the property (once per time, within kSameTime); 1 when
  // the value is usable. A written value, or one without property, is always usable.
  int evaluateAt(double time);

  PluginBase* getPlugin() const override;

  // LumoPluginParameter.
  PluginInterface* getInterface(uint64_t id) override;
  const char* getName() override;
  int getCount(double time) override;
  void* enterListElement(int index, double time) override;
  void* enterListElement(int index) override;
  void leaveListElement(void* token) override;
  int getInt(int index, double time) override;
  float getFloat(int index, double time) override;
  double getDouble(int index, double time) override;
  int getBool(int index, double time) override;
  Vector getVector(int index, double time) override;
  Color getColor(int index, double time) override;
  AColor getAColor(int index, double time) override;
  Matrix getMatrix(int index, double time) override;
  TraceTransform getTransform(int index, double time) override;
  const char* getString(int index, double time) override;
  PluginBase* getObject(int index, double time, const char** outputName) override;
  PtrArray<int> getIntList(double time) override;
  PtrArray<float> getFloatList(double time) override;
  PtrArray<Vector> getVectorList(double time) override;
  PtrArray<Color> getColorList(double time) override;
  PtrArray<double> getDoubleList(double time) override;
  PtrArray<TraceTransform> getTransformList(double time) override;
  PtrArray<CharString> getStringList(double time) override;
  LumoParameterType getType(int index, double time) override;
  void markParam() override;
  bool writeStringListAsHex() override { return false; }

  // LumoSettableParamInterface. The index is not read: the whole value is written.
  void setInt(int v, int index, double time) override;
  void setFloat(float v, int index, double time) override;
  void setDouble(double v, int index, double time) override;
  void setBool(int v, int index, double time) override;
  void setColor(const Color& v, int index, double time) override;
  void setAColor(const AColor& v, int index, double time) override;
  void setString(const char* v, int index, double time) override;
  void setObjectWithOutput(uint64_t pluginID, double time, const char* outputName) override;
  void setObject(PluginBase* object, int index, double time) override;
  void setVector(const Vector& v, int index, double time) override;
  void setMatrix(const Matrix& v, int index, double time) override;
  void setTransform(const TraceTransform& v, int index, double time) override;
  void setIntList(const PtrArray<int>& v, double time) override;
  void setVectorList(const PtrArray<Vector>& v, double time) override;
  void setFloatList(const PtrArray<float>& v, double time) override;
  void setColorList(const PtrArray<Color>& v, double time) override;
  void setValueList(const PtrArray<PropertyValue>& v, double time) override;
  void setStringList(const PtrArray<CharString>& v, double time) override;
  void setDoubleList(const PtrArray<double>& v, double time) override;
  void setTransformList(const PtrArray<TraceTransform>& v, double time) override;

  // ParamValueAnimatedInterface.
  void setAnimated(int on) override;
  int isAnimated() override;
  void trimKeys(double time) override;
  void clearKeys() override;

  // Makes the value the default of the parameter definition (its name becomes defaultName), written through
  // the setters at time 0 with animation off for the while, so that no key is made; the animated flag comes
  // back as it was. Muting the scene's change log around it is the scene's part. Output types (1000 and
  // above) set nothing.
  void setDefault(const ParamDefFields& def);

  // Writes the tagged value through the setter of its tag; 0 for a tag no setter takes, and for a
  // reference to an object whose plug-in the scene does not hold.
  int setFromPropertyValue(const PropertyValue& v, double time);

  // The tail of every keyed write: the key (after the property's keys, the first time) while animated, no
  // keys otherwise; then notifyDependents.
  template <class V>
  void storeKey(const V& keyValue, double time);
  // The value leaves its property's control; the property receives the value (with writeBack) and the
  // parameters whose expressions refer to it are written again (UpdateDependents).
  void notifyDependents();

  // TextureInterface, TextureFloatInterface, TextureIntInterface, TextureTransformInterface,
  // TextureVectorInterface: the constant the last getObject left.
  AColor getTexColor(const LumoShadeContext& context) override;
  void getTexColorBounds(AColor& min, AColor& max) override;
  bool getConstantColor(AColor* out) override;
  float getTexFloat(const LumoShadeContext& context) override;
  void getTexFloatBounds(float& min, float& max) override;
  bool getConstantFloat(float* out) override;
  int getTexInt(const LumoShadeContext& context) override;
  simd::Transform3x4f getTexTransform(const LumoShadeContext& context) override;
  simd::Vector3f getTexVector(const LumoShadeContext& context) override;
  void getTexVectorBounds(simd::Vector3f& min, simd::Vector3f& max) override;

  // RTTexInterface: the flat colour line of the constant for "MaterialDescriptor".
  int getShaderSource(const char* a, const char* b, const char* outputName, ShaderSource& source,
                      OCLData& data) override;

  // MyInterpolatingInterface.
  int getNumKeys() override;
  double getKeyTime(int index) override;

  // PathParamInterface.
  CharString& getPath(CharString& out, int index, double time) override;

  ParamValueOwner* owner = nullptr;
  uint64_t pluginId = 0;
  Property* sourceProperty = nullptr;
  uint32_t flags = writeBack | animated;
  double evalTime = 0.0;
  int32_t evalResult = 0;
  ParamKeyTable keys;
  PropertyValue value;
  const char* defaultName = nullptr;
  int32_t setState = 0;
  int32_t constKind = constNone;
  alignas(8) unsigned char constData[48] = {};
  CharString stringCache;
  CharString outputName;
  int32_t listDepth = 0;

 private:
  bool logsChanges() const;
  // Whether the plain value holds anything (read after the comparing reader has evaluated it).
  bool holdsValue() const { return value.getType() != pv_none; }
  void logChange(const void* data, LumoParameterType type, int isList, int size);
  template <class V>
  void writeKeyed(ParamKeyKind kind, const V& keyValue, double time);
  void writeUnkeyed();
  template <class T>
  void writeList(const PtrArray<T>& list, double time, LumoParameterType type);

  bool keysInUse(ParamKeyKind kind) const;
  bool listKeysInUse(ParamKeyKind kind) const;
  bool valueListKeysInUse() const;
  // The list the element rule reads: the keys' list at the time while list-of-values keys are in use,
  // else the plain list of values (empty for another tag).
  PtrArray<PropertyValue> valueListAt(double time) const;
  // The plug-in parameter behind a reference to another plug-in's output, or null.
  LumoPluginParameter* outputParameter(const PropertyValue& v) const;
  Plugin* pluginNamed(const char* name) const;
  Plugin* pluginOf(Object* object) const;
  PluginBase* objectOf(const PropertyValue& v, int index, double time, const char** outName);
  // getColor (asColor) and getAColor: they differ only in what they ask of another plug-in's output.
  AColor colorReading(int index, double time, bool asColor);
  AColor colorRule() const;
  float floatRule() const;
  int keyKindOfValue() const;
};

// The pool a scene takes its values from: blocks of at least 1000 values, all constructed with their
// block; values handed back are reused first.
class ParamValuePool {
 public:
  // Throws ExceptionMsg when a block cannot be allocated.
  ParamValue* take();
  // The value goes on the free list as it is; the scene resets it before it hands it out again.
  void giveBack(ParamValue* value);

  PoolElement<ParamValue>* freeHead = nullptr;
  Sequence<PoolElement<ParamValue>, 1000> sequence;
};

}  // namespace LmUtils
