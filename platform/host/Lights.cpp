/*
 * Turns light objects into illumination at a shaded point. A light makes a descriptor for its
 * node; Update copies the light's settings at one time into it and then has UpdateViewDepParams
 * carry its placement into camera space. Illuminate works from those stored values, so an update
 * must come first. The class descriptors at the end let the directory create the lights and their
 * shadow type.
 */
#include "platform/host/Lights.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/host/Atmospheric.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/HostClassDesc.h"
#include "platform/host/INode.h"

int ExclList::FindNode(INode* node) const {
  auto it = std::find(nodes.begin(), nodes.end(), node);
  return it == nodes.end() ? -1 : static_cast<int>(it - nodes.begin());
}

// A node already listed keeps its place and its index is returned, so the list built here has no
// duplicates.
int ExclList::AddNode(INode* node) {
  int i = FindNode(node);
  if (i >= 0) return i;
  nodes.push_back(node);
  return Count() - 1;
}

void ExclList::RemoveNode(int i) {
  if (i >= 0 && i < Count()) nodes.erase(nodes.begin() + i);
}

// Without the affect flag the list has no say. With NT_INCLUDE the test is reversed: nodes not
// listed are excluded, and so is a null node, which counts as unlisted.
bool ExclList::excludes(INode* node, ULONG affect) const {
  if (!TestFlag(affect)) return false;
  const bool listed = node && FindNode(node) >= 0;
  return TestFlag(NT_INCLUDE) ? !listed : listed;
}

ShadowType::ShadowType() {
  GetRendererShadowDesc()->MakeAutoParamBlocks(this);
}

// The descriptor points at the light's own list instead of copying it, so the light must outlive
// it.
ObjLightDesc* GenLight::CreateLightDesc(INode* n, BOOL) {
  auto* d = new ObjLightDesc(n);
  d->exclList = &exclusion;
  return d;
}

// Without a light on the node, ls keeps its earlier settings, but the placement is still
// refreshed. A null rgc makes camera space equal to world space.
int ObjLightDesc::Update(TimeValue t, const RendContext&, RenderGlobalContext* rgc, BOOL shadows, BOOL) {
  auto* light = inode ? dynamic_cast<GenLight*>(inode->GetObjectRef()) : nullptr;
  if (light) {
    Interval valid = FOREVER;
    ls.type = light->Type();
    ls.color = Color(light->GetRGBColor(t, valid));
    ls.intens = light->GetIntensity(t, valid);
    ls.on = light->GetUseLight();
    ls.shadow = shadows && light->GetShadow();
    ls.decayType = light->GetDecayType();
    ls.decayRadius = light->GetDecayRadius(t);
    ls.hotsize = light->GetHotspot(t);
    ls.fallsize = light->GetFallsize(t);
    ls.affectDiffuse = light->GetAffectDiffuse();
    ls.affectSpecular = light->GetAffectSpecular();
    exclList = &light->GetExclusionList();
  }
  affectDiffuse = ls.affectDiffuse;
  affectSpecular = ls.affectSpecular;
  lightToWorld = inode ? inode->GetNodeTM(t) : Matrix3();
  ls.tm = lightToWorld;
  worldToLight = Inverse(lightToWorld);
  return UpdateViewDepParams(rgc ? rgc->worldToCam : Matrix3());
}

int ObjLightDesc::UpdateViewDepParams(const Matrix3& worldToCam) {
  lightToCam = lightToWorld * worldToCam;
  camToLight = Inverse(lightToCam);
  lightPos = lightToCam.GetTrans();
  // The light shines along its negative Z axis; normalizing removes any node scale.
  lightDir = Normalize(-lightToCam.GetRow(2));
  return 1;
}

BOOL ObjLightDesc::Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir, float& dot_nl,
                              float& diffuseCoef) {
  if (!ls.on) return FALSE;
  if (exclList && exclList->excludes(sc.Node(), NT_AFFECT_ILLUM)) return FALSE;
  const Point3 p = sc.P();
  float atten = 1.0f;
  Point3 toLight;
  if (ls.type == DIR_LIGHT) {
    toLight = -lightDir;
  } else {
    const Point3 d = lightPos - p;
    const float dist = d.Length();
    if (dist == 0.0f) return FALSE;
    toLight = d / dist;
    // Decay starts beyond the radius: with radius 40 and distance 80 the factor is 0.5, or 0.25
    // for inverse square. A radius of zero or less means no decay.
    if (ls.decayType != DECAY_NONE && dist > ls.decayRadius && ls.decayRadius > 0.0f) {
      atten = ls.decayRadius / dist;
      if (ls.decayType == DECAY_INVSQ) atten *= atten;
    }
    if (ls.type == TSPOT_LIGHT) {
      const float deg = std::numbers::pi_v<float> / 360.0f;  // half a full-cone angle, in radians
      const float cosHot = std::cos(ls.hotsize * deg), cosFall = std::cos(ls.fallsize * deg);
      const float c = DotProd(-toLight, lightDir);
      // Returning here first keeps the next division safe: c is above cosFall, so being below
      // cosHot means a positive divisor. Cones of 60 and 90 degrees give cosines 0.866 and 0.707,
      // and c = 0.8 yields about 0.58.
      if (c <= cosFall) return FALSE;
      if (c < cosHot) atten *= (c - cosFall) / (cosHot - cosFall);
    }
  }
  const float cosine = DotProd(normal, toLight);
  if (cosine <= 0.0f) return FALSE;
  const float k = ls.intens * atten;
  Color c(ls.color.r * k, ls.color.g * k, ls.color.b * k);
  if (ls.shadow && sc.shadow) {
    Atmospheric* atmos =
        sc.globContext && sc.globContext->atmos ? sc.globContext->atmos : GetSceneAtmosphere();
    // A directional light has no usable position, so its shadow ray ends a million units away.
    const Point3 end = ls.type == DIR_LIGHT ? p + toLight * 1.0e6f : lightPos;
    const int mode = sc.mode;
    LightDesc* skip = sc.atmosSkipLight;
    sc.mode = SCMODE_SHADOW;
    sc.atmosSkipLight = this;
    Color seen = c, trans(1.0f, 1.0f, 1.0f);
    // Only the transmittance dims the light; the colour gathered in seen is dropped. Mode and skip
    // light are saved and put back because the caller goes on using sc.
    atmos->Shade(sc, p, end, seen, trans, FALSE);
    sc.mode = mode;
    sc.atmosSkipLight = skip;
    c = Color(c.r * trans.r, c.g * trans.g, c.b * trans.b);
  }
  // The outputs are written only on success, and the colour does not include the cosine.
  color = c;
  dir = toLight;
  dot_nl = cosine;
  diffuseCoef = cosine;
  return TRUE;
}

namespace {

HostClassDesc* makeLightDesc(const MCHAR* name, Class_ID id, Object* (*make)()) {
  return new HostClassDesc(name, LIGHT_CLASS_ID, id, u"Standard", make);
}

}  // namespace

ClassDesc2* GetOmniLightDesc() {
  static HostClassDesc* desc =
      makeLightDesc(u"Omnilight", OMNI_LIGHT_CLASS_ID, []() -> Object* { return new OmniLightObject; });
  return desc;
}

ClassDesc2* GetDirLightDesc() {
  static HostClassDesc* desc =
      makeLightDesc(u"Directionallight", DIR_LIGHT_CLASS_ID, []() -> Object* { return new DirLightObject; });
  return desc;
}

ClassDesc2* GetSpotLightDesc() {
  static HostClassDesc* desc = makeLightDesc(u"Targetspot", SPOT_LIGHT_CLASS_ID,
                                             []() -> Object* { return new TargetSpotLightObject; });
  return desc;
}

ClassDesc2* GetRendererShadowDesc() {
  static HostClassDesc* desc = [] {
    auto* d = new HostClassDesc(u"Renderer Shadows", SHADOW_TYPE_CLASS_ID, RENDERER_SHADOW_CLASS_ID, u"",
                                []() -> Animatable* { return new ShadowType; });
    auto* block = new ParamBlockDesc2(0, u"shadowParameters", 0, d, P_AUTO_CONSTRUCT, 0);
    block->AddParam(shadow_mode, u"shadow_Mode", TYPE_INT, 0).Default(0);
    return d;
  }();
  return desc;
}

namespace {
// Initializing this constant runs the registration at program start; a new class needs its own
// AddClass here.
const bool hostLightsRegistered = [] {
  ClassDirectory& dir = ClassDirectory::GetClassDirectory();
  dir.AddClass(GetOmniLightDesc());
  dir.AddClass(GetDirLightDesc());
  dir.AddClass(GetSpotLightDesc());
  dir.AddClass(GetRendererShadowDesc());
  return true;
}();
}  // namespace
