/*
 * Describes four renderer classes to the host and registers them during static initialisation,
 * unless the environment switches them off. A descriptor is built on the first call of its getter
 * and carries the function that makes an instance. For the three classes with parameters, the
 * constructor goes back to that getter and lets the descriptor build the blocks, which arrive in
 * the object through SetReference. Shading and colour queries then read the parameters from those
 * blocks.
 */
#include "platform/host/CompanionRenderer.h"

#include <cstdlib>
#include <cstring>

#include "platform/host/ClassDirectory.h"
#include "platform/host/HostClassDesc.h"
#include "platform/host/ParamBlockDesc2.h"
#include "platform/host/ShadeContext.h"

bool companionRendererPresent() {
  const char* off = std::getenv("KYX_NO_COMPANION_RENDERER");
  // The comparison is with the exact text, so unset, empty and "0" keep the renderer, while "00"
  // or "no" switch it off.
  return off == nullptr || *off == '\0' || std::strcmp(off, "0") == 0;
}

ClassDesc2* GetLumoMaterialDesc() {
  // The static is initialised once, even with several threads calling, and later calls get the
  // same pointer. The descriptor is never deleted, so objects may use it until the process ends.
  // The lambda only stores the creating function; making a LumoMaterial in here would re-enter
  // this initialisation through the constructor.
  static HostClassDesc* desc = [] {
    auto* d = new HostClassDesc(u"LumoMaterial", MATERIAL_CLASS_ID, LUMO_MATERIAL_CLASS_ID, u"Lumo",
                                []() -> Animatable* { return new LumoMaterial; });
    // The four blocks use the numbers 0 to 3 both as block id and as reference, matching the
    // blocks array. Shade reads blocks[0] and blocks[3] directly, so renumbering a block here
    // means changing it there too.
    auto* surface = new ParamBlockDesc2(0, u"basic", 0, d, P_AUTO_CONSTRUCT, 0);
    // Parameters are added under the enum ids of the header, and readers such as Shade use the
    // same ids, so the two must stay in step.
    surface->AddParam(lumomtl_diffuse, u"diffuse", TYPE_RGBA, P_ANIMATABLE).Default(Color(0.5f, 0.5f, 0.5f));
    surface->AddParam(lumomtl_reflection, u"reflection", TYPE_RGBA, P_ANIMATABLE).Default(Color(0, 0, 0));
    surface->AddParam(lumomtl_reflection_glossiness, u"reflection_glossiness", TYPE_FLOAT, P_ANIMATABLE)
        .Default(1.0f)
        .Range(0.0f, 1.0f);
    surface->AddParam(lumomtl_reflection_maxDepth, u"reflection_maxDepth", TYPE_INT, 0).Default(5).Range(0, 100);
    surface->AddParam(lumomtl_refraction, u"refraction", TYPE_RGBA, P_ANIMATABLE).Default(Color(0, 0, 0));
    // The lower limit of 0.01 keeps zero out of the range of the index of refraction.
    surface->AddParam(lumomtl_refraction_ior, u"refraction_ior", TYPE_FLOAT, P_ANIMATABLE)
        .Default(1.6f)
        .Range(0.01f, 100.0f);
    surface->AddParam(lumomtl_refraction_maxDepth, u"refraction_maxDepth", TYPE_INT, 0).Default(5).Range(0, 100);
    surface->AddParam(lumomtl_refraction_affectAlpha, u"refraction_affectAlpha", TYPE_INT, 0).Default(0).Range(0, 2);
    surface->AddParam(lumomtl_refraction_affectShadows, u"refraction_affectShadows", TYPE_INT, 0)
        .Default(1)
        .Range(0, 1);
    surface->AddParam(lumomtl_refraction_fogColor, u"refraction_fogColor", TYPE_RGBA, P_ANIMATABLE)
        .Default(Color(1, 1, 1));
    surface->AddParam(lumomtl_refraction_fogMult, u"refraction_fogMult", TYPE_FLOAT, P_ANIMATABLE)
        .Default(1.0f)
        .Range(0.0f, 1e30f);
    surface->AddParam(lumomtl_translucency_on, u"translucency_on", TYPE_INT, 0).Default(0).Range(0, 1);
    surface->AddParam(lumomtl_translucency_thickness, u"translucency_thickness", TYPE_FLOAT, P_ANIMATABLE)
        .Default(1000.0f)
        .Range(0.0f, 1e30f);
    surface->AddParam(lumomtl_translucency_color, u"translucency_color", TYPE_RGBA, P_ANIMATABLE)
        .Default(Color(1, 1, 1));
    auto* brdf = new ParamBlockDesc2(1, u"brdf", 0, d, P_AUTO_CONSTRUCT, 1);
    brdf->AddParam(lumobrdf_type, u"brdf_type", TYPE_INT, 0).Default(1).Range(0, 4);
    brdf->AddParam(lumobrdf_fixDarkEdges, u"brdf_fixDarkEdges", TYPE_INT, 0).Default(1).Range(0, 1);
    auto* options = new ParamBlockDesc2(2, u"options", 0, d, P_AUTO_CONSTRUCT, 2);
    options->AddParam(lumooption_cutOff, u"option_cutOff", TYPE_FLOAT, 0).Default(0.001f).Range(0.0f, 1.0f);
    options->AddParam(lumooption_opacityMode, u"option_opacityMode", TYPE_INT, 0).Default(1).Range(0, 2);
    auto* maps = new ParamBlockDesc2(3, u"maps", 0, d, P_AUTO_CONSTRUCT, 3);
    maps->AddParam(lumomaps_texmap_diffuse, u"texmap_diffuse", TYPE_TEXMAP, 0);
    return d;
  }();
  return desc;
}

ClassDesc2* GetLumoPresetMaterialDesc() {
  static HostClassDesc* desc = [] {
    auto* d = new HostClassDesc(u"LumoPresetMaterial", MATERIAL_CLASS_ID, LUMO_PRESET_MATERIAL_CLASS_ID, u"Lumo",
                                []() -> Animatable* { return new LumoPresetMaterial; });
    auto* block = new ParamBlockDesc2(0, u"parameters", 0, d, P_AUTO_CONSTRUCT, 0);
    block->AddParam(lumopreset_preset, u"preset", TYPE_INT, 0).Default(0).Range(0, 1000);
    block->AddParam(lumopreset_scale, u"scale", TYPE_FLOAT, P_ANIMATABLE).Default(1.0f).Range(0.0f, 1e30f);
    return d;
  }();
  return desc;
}

ClassDesc2* GetLumoGeometryDesc() {
  // This class has no parameter blocks, so the descriptor needs no further setup and LumoGeometry
  // needs no constructor.
  static HostClassDesc* desc = new HostClassDesc(u"LumoGeometry", GEOMOBJECT_CLASS_ID, LUMO_GEOMETRY_CLASS_ID,
                                                 u"Lumo", []() -> Animatable* { return new LumoGeometry; });
  return desc;
}

ClassDesc2* GetLumoDisplacementModDesc() {
  static HostClassDesc* desc = [] {
    auto* d = new HostClassDesc(u"LumoDisplacementMod", OSM_CLASS_ID, LUMO_DISPLACEMENT_MOD_CLASS_ID, u"Lumo",
                                []() -> Animatable* { return new LumoDisplacementMod; });
    auto* block = new ParamBlockDesc2(0, u"parameters", 0, d, P_AUTO_CONSTRUCT, 0);
    block->AddParam(lumodisp_texmap, u"texmap", TYPE_TEXMAP, 0);
    block->AddParam(lumodisp_texmap_max, u"texmap_max", TYPE_FLOAT, P_ANIMATABLE)
        .Default(1.0f)
        .Range(-1e30f, 1e30f);
    // The limits are symmetric around zero, so the minimum and maximum may both be negative;
    // nothing here orders one against the other.
    block->AddParam(lumodisp_texmap_min, u"texmap_min", TYPE_FLOAT, P_ANIMATABLE)
        .Default(0.0f)
        .Range(-1e30f, 1e30f);
    block->AddParam(lumodisp_vectorDisplacement, u"vectorDisplacement", TYPE_BOOL, 0).Default(false);
    return d;
  }();
  return desc;
}

namespace {
// The constant exists for the side effect of its initialiser. The directory and the descriptors
// are all made on first use, so this works in whatever order the program's static objects are
// initialised.
const bool companionRendererRegistered = [] {
  if (!companionRendererPresent()) return false;
  ClassDirectory& dir = ClassDirectory::GetClassDirectory();
  dir.AddClass(GetLumoMaterialDesc());
  dir.AddClass(GetLumoPresetMaterialDesc());
  dir.AddClass(GetLumoGeometryDesc());
  dir.AddClass(GetLumoDisplacementModDesc());
  return true;
}();
}  // namespace

LumoMaterial::LumoMaterial() {
  // The blocks array is already null-filled when this body runs, and the descriptor then fills it
  // by reference number.
  GetLumoMaterialDesc()->MakeAutoParamBlocks(this);
}

IParamBlock2* LumoMaterial::GetParamBlockByID(BlockID id) {
  for (IParamBlock2* b : blocks)
    if (b && b->ID() == id) return b;
  return nullptr;
}

Color LumoMaterial::GetDiffuse(int, BOOL) {
  // Reads the colour at time 0, whatever the current time; an animated colour is followed only by
  // Shade. Without the block, the answer is the same grey as the parameter's default.
  return blocks[0] ? blocks[0]->GetColor(lumomtl_diffuse, 0) : Color(0.5f, 0.5f, 0.5f);
}

void LumoMaterial::Shade(ShadeContext& sc) {
  const TimeValue t = sc.CurTime();
  Color diffuse = blocks[0] ? blocks[0]->GetColor(lumomtl_diffuse, t) : Color(0.5f, 0.5f, 0.5f);
  // The map is used only if the maps block exists, a map is assigned and the context asks for
  // maps; otherwise the plain colour stays.
  if (Texmap* map = blocks[3] ? blocks[3]->GetTexmap(lumomaps_texmap_diffuse, t) : nullptr; map && sc.doMaps) {
    const AColor c = map->EvalColor(sc);
    // The map's colour replaces the diffuse colour rather than tinting it, and its alpha is
    // dropped.
    diffuse = Color(c.r, c.g, c.b);
  }
  sc.out.c = LambertShade(sc, diffuse);
  // Zero transparency makes the material opaque, whatever its refraction parameters say.
  sc.out.t = Color(0.0f, 0.0f, 0.0f);
}

LumoDisplacementMod::LumoDisplacementMod() {
  // The single block goes to reference 0, the only one LumoSingleBlock accepts.
  GetLumoDisplacementModDesc()->MakeAutoParamBlocks(this);
}

LumoPresetMaterial::LumoPresetMaterial() {
  GetLumoPresetMaterialDesc()->MakeAutoParamBlocks(this);
}
