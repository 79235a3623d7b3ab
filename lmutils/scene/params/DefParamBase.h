// Ready-made parameter objects that hold one constant value, for plug-ins created by code rather than read
// from a scene file. Values do not depend on time. A default parameter connected where a texture is
// expected serves as its own constant texture: every view answers the object itself.
#pragma once

#include <cstdint>

#include "lmutils/scene/gpu/RTTexInterface.h"
#include "lmutils/scene/params/LumoPluginParameter.h"
#include "lmutils/scene/params/ParamInterfaces.h"

namespace LmUtils {

// Name handling, the conversions between value kinds and the constant views shared by the family.
class DefParamBase : public LumoPluginParameter,
                     public RTTexInterface,
                     public TextureInterface,
                     public TextureFloatInterface,
                     public TextureIntInterface,
                     public TextureTransformInterface,
                     public TextureVectorInterface {
 public:
  // With copyName the name is copied (null stays null); otherwise the caller's text must outlive the object.
  DefParamBase(const char* name, int copyName);
  // Copies the name again when the source owns it, else shares the pointer.
  DefParamBase(const DefParamBase& other);
  DefParamBase& operator=(const DefParamBase&) = delete;
  ~DefParamBase() override;

  PluginInterface* getInterface(uint64_t id) override;
  PluginBase* getPlugin() const override { return const_cast<DefParamBase*>(this); }

  const char* getName() override { return name; }
  // From the value's own type: a double narrowed; a colour as the mean of its channels; else 0.
  float getFloat(int index, double time) override;
  int getBool(int index, double time) override { return getInt(index, time); }
  // From the value's own type: grey of a float or double, the colour of a colour with alpha; else black.
  Color getColor(int index, double time) override;
  // From the value's own type: grey of a float or double or a colour, each with alpha 1; else all zero.
  AColor getAColor(int index, double time) override;
  PluginBase* getObject(int index, double time, const char** outputName) override;

  // Only the output "MaterialDescriptor": its colour line, read at the renderer's frame time.
  int getShaderSource(const char* a, const char* b, const char* outputName, ShaderSource& source,
                      OCLData& data) override;

  // The constant views read element 0 at time 0 and ignore the shading context.
  AColor getTexColor(const LumoShadeContext& context) override;
  void getTexColorBounds(AColor& min, AColor& max) override;
  float getTexFloat(const LumoShadeContext& context) override;
  void getTexFloatBounds(float& min, float& max) override;
  int getTexInt(const LumoShadeContext& context) override;
  simd::Transform3x4f getTexTransform(const LumoShadeContext& context) override;
  simd::Vector3f getTexVector(const LumoShadeContext& context) override;
  void getTexVectorBounds(simd::Vector3f& min, simd::Vector3f& max) override;

  // A malloc'ed copy of the text, null for null.
  static char* copyText(const char* text);
  // Truncation toward zero, held to the int range (NaN gives 0).
  static int truncateToInt(double value);

  bool ownsName;
  char* name;
};

}  // namespace LmUtils
