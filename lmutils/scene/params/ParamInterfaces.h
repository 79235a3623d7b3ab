// The interfaces a plug-in parameter (or a plug-in) may carry besides LumoPluginParameter: constant and
// connected texture views, changing a value, cloning it, and reading it as a resolved file path.
//
// Operations keep their declaration order: the companion renderer library calls through it.
#pragma once

#include <cstdint>

#include "lmutils/base/CharString.h"
#include "lmutils/base/MathTypes.h"
#include "lmutils/base/PluginBase.h"
#include "lmutils/base/PtrArray.h"
#include "lmutils/scene/params/LumoHost.h"
#include "lmutils/scene/params/SimdTypes.h"

namespace LmUtils {

class LumoPluginParameter;
class PropertyValue;

// What the third texture operation answers; no texture of this library fills it.
struct TextureWords {
  uint64_t word0;
  uint64_t word1;
};

class TextureInterface : public PluginInterface {
 public:
  static constexpr uint64_t kInterfaceID = EXT_TEXTURE;
  uint64_t getInterfaceID() const override { return kInterfaceID; }
  virtual AColor getTexColor(const LumoShadeContext& context) = 0;
  virtual void getTexColorBounds(AColor& min, AColor& max) = 0;
  virtual TextureWords getTexWords() { return TextureWords{0, 0}; }
  // True, with the colour, when the texture is a constant.
  virtual bool getConstantColor(AColor* value) {
    (void)value;
    return false;
  }
};

class TextureFloatInterface : public PluginInterface {
 public:
  static constexpr uint64_t kInterfaceID = EXT_TEXTURE_FLOAT;
  uint64_t getInterfaceID() const override { return kInterfaceID; }
  virtual float getTexFloat(const LumoShadeContext& context) = 0;
  virtual void getTexFloatBounds(float& min, float& max) = 0;
  virtual TextureWords getTexWords() { return TextureWords{0, 0}; }
  virtual bool getConstantFloat(float* value) {
    (void)value;
    return false;
  }
};

class TextureIntInterface : public PluginInterface {
 public:
  static constexpr uint64_t kInterfaceID = EXT_TEXTURE_INT;
  uint64_t getInterfaceID() const override { return kInterfaceID; }
  virtual int getTexInt(const LumoShadeContext& context) = 0;
};

class TextureVectorInterface : public PluginInterface {
 public:
  static constexpr uint64_t kInterfaceID = EXT_TEXTURE_VECTOR;
  uint64_t getInterfaceID() const override { return kInterfaceID; }
  virtual simd::Vector3f getTexVector(const LumoShadeContext& context) = 0;
  virtual void getTexVectorBounds(simd::Vector3f& min, simd::Vector3f& max) = 0;
  virtual TextureWords getTexWords() { return TextureWords{0, 0}; }
};

class TextureMatrixInterface : public PluginInterface {
 public:
  static constexpr uint64_t kInterfaceID = EXT_TEXTURE_MATRIX;
  uint64_t getInterfaceID() const override { return kInterfaceID; }
  virtual Matrix getTexMatrix(const LumoShadeContext& context) = 0;
};

class TextureTransformInterface : public PluginInterface {
 public:
  static constexpr uint64_t kInterfaceID = EXT_TEXTURE_TRANSFORM;
  uint64_t getInterfaceID() const override { return kInterfaceID; }
  virtual simd::Transform3x4f getTexTransform(const LumoShadeContext& context) = 0;
};

// Changing a parameter's value. Every setter does nothing here; an implementation overrides those its value
// kind supports. The index is the element to set (0 for a single value) and the time that of the value.
class LumoSettableParamInterface : public PluginInterface {
 public:
  static constexpr uint64_t kInterfaceID = EXT_SETTABLE_PARAM;
  uint64_t getInterfaceID() const override { return kInterfaceID; }
  virtual void setInt(int value, int index, double time);
  virtual void setFloat(float value, int index, double time);
  virtual void setDouble(double value, int index, double time);
  virtual void setBool(int value, int index, double time);
  virtual void setColor(const Color& value, int index, double time);
  virtual void setAColor(const AColor& value, int index, double time);
  // The text is copied.
  virtual void setString(const char* value, int index, double time);
  // A reference to the plug-in with this instance identifier; a null output name is a plain reference.
  virtual void setObjectWithOutput(uint64_t pluginID, double time, const char* outputName);
  virtual void reserved13();
  virtual void setObject(PluginBase* object, int index, double time);
  virtual void setVector(const Vector& value, int index, double time);
  virtual void setMatrix(const Matrix& value, int index, double time);
  virtual void setTransform(const TraceTransform& value, int index, double time);
  virtual void setIntList(const PtrArray<int>& value, double time);
  virtual void setVectorList(const PtrArray<Vector>& value, double time);
  virtual void setFloatList(const PtrArray<float>& value, double time);
  virtual void setColorList(const PtrArray<Color>& value, double time);
  // The list gets n elements; the values of new ones are undefined.
  virtual void setCount(int n);
  // The list gets room for n elements and length 0.
  virtual void clearReserve(int n);
  virtual void setValueList(const PtrArray<PropertyValue>& value, double time);
  virtual void setStringList(const PtrArray<CharString>& value, double time);
  virtual void setDoubleList(const PtrArray<double>& value, double time);
  virtual void setTransformList(const PtrArray<TraceTransform>& value, double time);
};

class LumoCloneableParamInterface : public PluginInterface {
 public:
  static constexpr uint64_t kInterfaceID = EXT_CLONEABLE_PARAM;
  uint64_t getInterfaceID() const override { return kInterfaceID; }
  PluginBase* getPlugin() const override { return nullptr; }
  // A new parameter object with the same name and value, owned by the caller.
  virtual LumoPluginParameter* clone() = 0;
};

// A text parameter read as a file path resolved against the folder of the scene file it came from.
class PathParamInterface : public PluginInterface {
 public:
  static constexpr uint64_t kInterfaceID = EXT_PATH_PARAM;
  uint64_t getInterfaceID() const override { return kInterfaceID; }
  // Fills out with the path of element index at the time and answers it.
  virtual CharString& getPath(CharString& out, int index, double time) = 0;
};

// The keys of an animated parameter, as the scene-file writer and the command queue read them.
class MyInterpolatingInterface : public PluginInterface {
 public:
  static constexpr uint64_t kInterfaceID = EXT_INTERPOLATING;
  uint64_t getInterfaceID() const override { return kInterfaceID; }
  PluginBase* getPlugin() const override { return nullptr; }
  virtual int getNumKeys() = 0;
  // 0.0 for an index outside the keys.
  virtual double getKeyTime(int index) = 0;
  // Whether the keys are animation keys (the writer then writes them as an interpolation).
  virtual int isTimeVarying() { return 1; }
};

}  // namespace LmUtils
