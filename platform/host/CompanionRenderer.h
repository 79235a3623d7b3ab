// The companion renderer's classes that the plug-in makes in a scene, as this host's test doubles: its
// standard material "LumoMaterial" (four blocks: the surface, the BRDF, the options and the maps), its
// second material "LumoPresetMaterial" (a preset number and a scale), its geometry object "LumoGeometry"
// (a ground without geometry of its own) and its displacement modifier "LumoDisplacementMod" (a map, the
// limits its values are taken between and the vector mode). Their parameters are the ones the plug-in sets
// by name; their class ids are the renderer's, known to the plug-in as to any caller of the renderer. A host
// started with KYX_NO_COMPANION_RENDERER set to anything but "" or "0" runs without the renderer: none of
// the four classes is registered, and creating one answers null.
// Left out: the renderer itself, every other parameter, the materials' shading beyond the diffuse colour,
// the modifier's displacement of anything.
#pragma once

#include "platform/host/HostMaps.h"
#include "platform/host/Modifier.h"
#include "platform/host/Object.h"

constexpr Class_ID LUMO_MATERIAL_CLASS_ID(0x4c756d6f, 0x53746d74);
constexpr Class_ID LUMO_PRESET_MATERIAL_CLASS_ID(0x4c756d6f, 0x50727374);
constexpr Class_ID LUMO_GEOMETRY_CLASS_ID(0x4c756d6f, 0x47656f6d);
constexpr Class_ID LUMO_DISPLACEMENT_MOD_CLASS_ID(0x4c756d6f, 0x44697370);

// Whether this host runs with the companion renderer (its classes are registered).
bool companionRendererPresent();

enum : ParamID {
  lumomtl_diffuse = 0,
  lumomtl_reflection,
  lumomtl_reflection_glossiness,
  lumomtl_reflection_maxDepth,
  lumomtl_refraction,
  lumomtl_refraction_ior,
  lumomtl_refraction_maxDepth,
  lumomtl_refraction_affectAlpha,
  lumomtl_refraction_affectShadows,
  lumomtl_refraction_fogColor,
  lumomtl_refraction_fogMult,
  lumomtl_translucency_on,
  lumomtl_translucency_thickness,
  lumomtl_translucency_color
};
enum : ParamID { lumobrdf_type = 0, lumobrdf_fixDarkEdges };
enum : ParamID { lumooption_cutOff = 0, lumooption_opacityMode };
enum : ParamID { lumomaps_texmap_diffuse = 0 };
enum : ParamID { lumopreset_preset = 0, lumopreset_scale };
enum : ParamID { lumodisp_texmap = 0, lumodisp_texmap_max, lumodisp_texmap_min, lumodisp_vectorDisplacement };

// The standard material: references 0 to 3 are its four blocks, in that order.
class LumoMaterial : public Mtl {
 public:
  static constexpr int kBlocks = 4;
  IParamBlock2* blocks[kBlocks] = {};
  LumoMaterial();
  Class_ID ClassID() override { return LUMO_MATERIAL_CLASS_ID; }
  int NumRefs() override { return kBlocks; }
  RefTargetHandle GetReference(int i) override { return i >= 0 && i < kBlocks ? blocks[i] : nullptr; }
  int NumParamBlocks() override { return kBlocks; }
  IParamBlock2* GetParamBlock(int i) override { return i >= 0 && i < kBlocks ? blocks[i] : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override;
  Color GetDiffuse(int mtlNum = 0, BOOL backFace = FALSE) override;
  // The diffuse colour (or the diffuse map) lit as the host's standard material lights it.
  void Shade(ShadeContext& sc) override;

 protected:
  void SetReference(int i, RefTargetHandle rtarg) override {
    if (i >= 0 && i < kBlocks) blocks[i] = static_cast<IParamBlock2*>(rtarg);
  }
};

// A class of the renderer with one block at reference 0.
template <class Base>
class LumoSingleBlock : public Base {
 public:
  IParamBlock2* pblock = nullptr;
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override {
    return pblock && pblock->ID() == id ? pblock : nullptr;
  }

 protected:
  void SetReference(int i, RefTargetHandle rtarg) override {
    if (i == 0) pblock = static_cast<IParamBlock2*>(rtarg);
  }
};

class LumoPresetMaterial : public LumoSingleBlock<Mtl> {
 public:
  LumoPresetMaterial();
  Class_ID ClassID() override { return LUMO_PRESET_MATERIAL_CLASS_ID; }
};

class LumoGeometry : public GeomObject {
 public:
  Class_ID ClassID() override { return LUMO_GEOMETRY_CLASS_ID; }
  void InitNodeName(MSTR& s) override { s = u"LumoGeometry"; }
};

class LumoDisplacementMod : public LumoSingleBlock<Modifier> {
 public:
  LumoDisplacementMod();
  Class_ID ClassID() override { return LUMO_DISPLACEMENT_MOD_CLASS_ID; }
};

ClassDesc2* GetLumoMaterialDesc();
ClassDesc2* GetLumoPresetMaterialDesc();
ClassDesc2* GetLumoGeometryDesc();
ClassDesc2* GetLumoDisplacementModDesc();
