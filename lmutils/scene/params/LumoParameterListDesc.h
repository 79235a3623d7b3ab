// The parameters of a renderer plug-in type: an ordered table of definitions (name, type, value count,
// description, UI guides, aliases, deprecation text, default value), filled once while the type is set up,
// registered with the host renderer, searched by name and used to make each instance's parameter list.
//
// Texts handed to a description are not copied: the plug-in's code keeps them alive as long as the
// description. Adding a definition may move every definition, so lists and caches are made only once the
// description is complete.
#pragma once

#include <cstdint>

#include "lmutils/base/MathTypes.h"
#include "lmutils/base/PluginBase.h"
#include "lmutils/base/Table.h"
#include "lmutils/scene/params/LumoHost.h"
#include "lmutils/scene/params/LumoParameterType.h"
#include "lmutils/scene/params/ParamInterfaces.h"
#include "lmutils/scene/params/SimdTypes.h"

namespace LmUtils {

class LumoParameterList;

// The data of a definition, everything that moves when the table grows.
struct ParamDefFields {
  const char* name = nullptr;
  LumoParameterType type = paramtype_int;
  // -1: a single value; any other value: a list (passed on to the host as it is).
  int count = 0;
  const char* description = nullptr;
  const char* uiGuides = nullptr;
  // Comma-separated further names, or null.
  const char* aliases = nullptr;
  const char* deprecation = nullptr;
  bool hasDefault = false;
  int32_t defInt = 0;
  float defFloat = 0.0f;
  double defDouble = 0.0;
  Vector defVector{};
  Color defColor{};
  AColor defAColor{};
  Matrix defMatrix{};
  Transform defTransform{};
  const char* defString = nullptr;
  // Object lists: the interface every element must answer (0: none). Textures: their type's interface.
  uint64_t interfaceID = 0;
  // Transforms: cached relative to the renderer's trace point when non-zero.
  int relativeToTracePoint = 0;
};

class LumoParameterListDesc {
 public:
  // A definition doubles as six constant textures answering its default, so that a texture parameter without
  // a connected texture still has one.
  class ParamDef : public PluginBase,
                   public TextureInterface,
                   public TextureFloatInterface,
                   public TextureIntInterface,
                   public TextureVectorInterface,
                   public TextureMatrixInterface,
                   public TextureTransformInterface,
                   public ParamDefFields {
   public:
    ParamDef() = default;
    // Copies the data fields only; the object's interface list stays its own.
    ParamDef& operator=(const ParamDef& other) {
      static_cast<ParamDefFields&>(*this) = other;
      return *this;
    }
    ~ParamDef() override = default;

    // Exactly the six texture views; nothing else, not even the interface list.
    PluginInterface* getInterface(uint64_t id) override;
    PluginBase* getPlugin() const override { return const_cast<ParamDef*>(this); }

    AColor getTexColor(const LumoShadeContext& context) override;
    void getTexColorBounds(AColor& min, AColor& max) override;
    float getTexFloat(const LumoShadeContext& context) override;
    void getTexFloatBounds(float& min, float& max) override;
    int getTexInt(const LumoShadeContext& context) override;
    simd::Vector3f getTexVector(const LumoShadeContext& context) override;
    void getTexVectorBounds(simd::Vector3f& min, simd::Vector3f& max) override;
    Matrix getTexMatrix(const LumoShadeContext& context) override;
    simd::Transform3x4f getTexTransform(const LumoShadeContext& context) override;
  };

  static constexpr const char* kBadCountMessage = "Plugin parameter is defined incorrectly\n";

  LumoParameterListDesc() = default;
  LumoParameterListDesc(const LumoParameterListDesc&) = delete;
  LumoParameterListDesc& operator=(const LumoParameterListDesc&) = delete;
  ~LumoParameterListDesc() = default;

  // Every add... appends one definition and answers its index. A count of exactly 1 (a list of one is never
  // meant) sends kBadCountMessage to the debugger and the definition is added as given.
  int addParam(const char* name, LumoParameterType type, int count, const char* description,
               const char* uiGuides);
  int addParamInt(const char* name, const int& value, int count, const char* description,
                  const char* uiGuides);
  int addParamBool(const char* name, const bool& value, int count, const char* description,
                   const char* uiGuides);
  int addParamFloat(const char* name, const float& value, int count, const char* description,
                    const char* uiGuides);
  int addParamDouble(const char* name, const double& value, int count, const char* description,
                     const char* uiGuides);
  int addParamVector(const char* name, const Vector& value, int count, const char* description,
                     const char* uiGuides);
  int addParamColor(const char* name, const Color& value, int count, const char* description,
                    const char* uiGuides);
  int addParamAColor(const char* name, const AColor& value, int count, const char* description,
                     const char* uiGuides);
  int addParamMatrix(const char* name, const Matrix& value, int count, const char* description,
                     const char* uiGuides);
  int addParamTransform(const char* name, int relative, const Transform& value, int count,
                        const char* description, const char* uiGuides);
  int addParamString(const char* name, const char* value, int count, const char* description,
                     const char* uiGuides);
  int addParamPlugin(const char* name, uint64_t interfaceID, int count, const char* description,
                     const char* uiGuides);
  int addParamTexture(const char* name, const AColor& value, int count, const char* description,
                      const char* uiGuides);
  int addParamTexture(const char* name, const simd::AColor4f& value, int count, const char* description,
                      const char* uiGuides);
  int addParamTexture(const char* name, const Color& value, int count, const char* description,
                      const char* uiGuides);
  int addParamTexture(const char* name, const simd::Color3f& value, int count, const char* description,
                      const char* uiGuides);
  int addParamTexture(const char* name, int count, const char* description, const char* uiGuides);
  int addParamTextureFloat(const char* name, const float& value, int count, const char* description,
                           const char* uiGuides);
  int addParamTextureFloat(const char* name, int count, const char* description, const char* uiGuides);
  int addParamTextureInt(const char* name, const int& value, int count, const char* description,
                         const char* uiGuides);
  int addParamTextureInt(const char* name, int count, const char* description, const char* uiGuides);
  int addParamTextureVector(const char* name, const Vector& value, int count, const char* description,
                            const char* uiGuides);
  int addParamTextureVector(const char* name, int count, const char* description, const char* uiGuides);
  int addParamTextureMatrix(const char* name, const Matrix& value, int count, const char* description,
                            const char* uiGuides);
  int addParamTextureMatrix(const char* name, int count, const char* description, const char* uiGuides);
  int addParamTextureTransform(const char* name, const Transform& value, int count, const char* description,
                               const char* uiGuides);
  int addParamTextureTransform(const char* name, int count, const char* description, const char* uiGuides);
  // Outputs are single values without default.
  int addOutputParamTexture(const char* name, const char* description, const char* uiGuides);
  int addOutputParamTextureFloat(const char* name, const char* description, const char* uiGuides);
  int addOutputParamTextureInt(const char* name, const char* description, const char* uiGuides);
  int addOutputParamTextureVector(const char* name, const char* description, const char* uiGuides);
  int addOutputParamTextureMatrix(const char* name, const char* description, const char* uiGuides);
  int addOutputParamTextureTransform(const char* name, const char* description, const char* uiGuides);

  // Set on the last definition with exactly this name (aliases are not searched); 0 when there is none.
  int setParamAliases(const char* name, const char* aliases);
  int deprecateParam(const char* name, const char* text);

  // The first definition in index order whose name is the name or whose aliases text holds it as a whole
  // entry; null when none (or for a null name).
  const ParamDef* findParamDef(const char* name) const;
  int findParamDefIndex(const char* name) const;

  // Hands every definition, in index order, to the host; 0 without a host, else 1.
  int registerParameters(LumoPluginHost* host, LumoPluginDesc* pluginDesc) const;

  // A list with one empty entry per definition, owned by the caller until deleteParameterList.
  LumoParameterList* newParameterList() const;
  // Frees the list, not the parameters and caches its entries point to; null is accepted.
  static void deleteParameterList(LumoParameterList* list);

  int getParamCount() const { return params.count; }
  const ParamDef* getParamDef(int index) const {
    return index >= 0 && index < params.count ? &params.data[index] : nullptr;
  }

  Table<ParamDef, 100> params;

 private:
  // A new definition with the common fields set, or null when the table cannot grow.
  ParamDef* append(const char* name, LumoParameterType type, int count, const char* description,
                   const char* uiGuides, bool checkCount);
  // Appends a definition, lets fill set its default, and sets hasDefault and (when non-zero) interfaceID.
  template <class Fill>
  int addTyped(const char* name, LumoParameterType type, int count, const char* description,
               const char* uiGuides, bool hasDefault, uint64_t interfaceID, Fill fill);
  int lastIndexNamed(const char* name) const;
};

using ParamDef = LumoParameterListDesc::ParamDef;

}  // namespace LmUtils
