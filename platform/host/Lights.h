// The host's general lights and how they illuminate a shaded point.
// GenLight: a light object with colour, multiplier, on/off, decay (none, inverse, inverse square beyond the
// decay radius), shadows on/off with a shadow type or a shadow generator, and an exclusion list. Three
// classes, script classes from the start: "Omnilight" (a point light), "Directionallight" (parallel light
// along its node's -z axis everywhere) and "Targetspot" (a point light limited to the cone around its node's
// -z axis: full inside the hotspot, fading linearly in the cosine of the angle to nothing at the falloff;
// both are full cone angles in degrees; the target is not modelled, a script aims the light with `dir:`).
// ObjLightDesc: what a light is during one render (LightState, its transforms, its node's exclusion), made by
// the light's CreateLightDesc; the light's affect-diffuse and affect-specular switches become the
// description's flags (LightDesc::affectDiffuse, affectSpecular), which Illuminate itself does not read; its
// Illuminate answers FALSE when the light is off, the context's node is excluded from its illumination, the
// point lies outside its cone or the surface faces away (cosine <= 0). With shadows on (and the context's
// shadow flag), it asks the atmosphere for the transparency along the segment from the point to the light
// (SCMODE_SHADOW, atmosSkipLight the light; to 1e6 units along the direction for a directional light) and
// multiplies its colour by it: the render's atmosphere (RenderGlobalContext::atmos) or, without a render, the
// scene's atmospherics (Atmospheric.h). Shadow generators are class identities with a parameter block
// ("shadow_Mode"); nothing casts a shadow by geometry here.
#pragma once

#include <vector>

#include "platform/host/IParamBlock2.h"
#include "platform/host/Object.h"
#include "platform/host/ShadeContext.h"

class ClassDesc2;

constexpr Class_ID OMNI_LIGHT_CLASS_ID(0x00001011, 0);
constexpr Class_ID SPOT_LIGHT_CLASS_ID(0x00001012, 0);
constexpr Class_ID DIR_LIGHT_CLASS_ID(0x00001013, 0);

constexpr SClass_ID SHADOW_TYPE_CLASS_ID = 0x10A0;
// The shadow generator a renderer's lights take (its parameter block holds "shadow_Mode").
constexpr Class_ID RENDERER_SHADOW_CLASS_ID(0x20016d4e, 0x58ab60f8);
enum : ParamID { shadow_mode = 0 };

// GenLight::Type.
constexpr int OMNI_LIGHT = 0;
constexpr int TSPOT_LIGHT = 1;
constexpr int DIR_LIGHT = 2;

// Decay types.
constexpr int DECAY_NONE = 0;
constexpr int DECAY_INV = 1;
constexpr int DECAY_INVSQ = 2;

// Flags of an exclusion list: the list names the nodes lit (else those not lit), and what membership
// governs: illumination and shadow casting.
constexpr ULONG NT_INCLUDE = 1;
constexpr ULONG NT_AFFECT_ILLUM = 2;
constexpr ULONG NT_AFFECT_SHADOWCAST = 4;

class ExclList {
 public:
  int Count() const { return static_cast<int>(nodes.size()); }
  INode* operator[](int i) { return nodes[static_cast<size_t>(i)]; }
  // Index of the node, or -1.
  int FindNode(INode* node) const;
  // Adds the node when it is not listed yet; answers its index.
  int AddNode(INode* node);
  void RemoveNode(int i);
  void SetFlag(ULONG f, BOOL on = TRUE) { flags = on ? (flags | f) : (flags & ~f); }
  BOOL TestFlag(ULONG f) const { return (flags & f) ? TRUE : FALSE; }
  // Whether the list's membership keeps the node from being lit (with NT_AFFECT_ILLUM) or from casting
  // shadows (with NT_AFFECT_SHADOWCAST); affect is one of those flags.
  bool excludes(INode* node, ULONG affect) const;

 private:
  std::vector<INode*> nodes;
  ULONG flags = NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST;
};

class ShadowType : public ReferenceTarget {
 public:
  ShadowType();
  IParamBlock2* pblock = nullptr;
  SClass_ID SuperClassID() override { return SHADOW_TYPE_CLASS_ID; }
  Class_ID ClassID() override { return RENDERER_SHADOW_CLASS_ID; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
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

// LightState::shape: the outline of a spot's cone.
constexpr int RECT_LIGHT = 0;
constexpr int CIRCLE_LIGHT = 1;

// A light's settings during a render. affectDiffuse and affectSpecular: whether the light takes part in
// the diffuse and in the specular shading (a renderer's highlights); ObjLightDesc::Update hands both on to
// the light description's flags of the same names.
struct LightState {
  int type = OMNI_LIGHT;
  Matrix3 tm;
  Color color{1.0f, 1.0f, 1.0f};
  float intens = 1.0f;
  float hotsize = 43.0f;
  float fallsize = 45.0f;
  int shape = CIRCLE_LIGHT;
  int decayType = DECAY_NONE;
  float decayRadius = 40.0f;
  BOOL shadow = FALSE;
  BOOL on = TRUE;
  BOOL affectDiffuse = TRUE;
  BOOL affectSpecular = TRUE;
};

// What the renderer gives lights besides the global context (nothing here).
class RendContext {};

class ObjLightDesc : public LightDesc {
 public:
  explicit ObjLightDesc(INode* n) : inode(n) {}
  // Reads the light and its node at t; shadows says whether the render casts shadows. The transforms to
  // camera space come from rgc (camera space = world space without one). Answers 1.
  virtual int Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, BOOL shadows,
                     BOOL shadowGeomChanged);
  // The light's transforms for a camera at worldToCam.
  virtual int UpdateViewDepParams(const Matrix3& worldToCam);
  Point3 LightPosition() override { return lightPos; }
  BOOL Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir, float& dot_nl,
                  float& diffuseCoef) override;
  ExclList* GetExclList() { return exclList; }

  LightState ls;
  INode* inode = nullptr;
  ExclList* exclList = nullptr;
  Point3 lightPos;
  // Camera space: the light's -z axis (where it shines).
  Point3 lightDir{0.0f, 0.0f, -1.0f};
  Matrix3 lightToWorld, worldToLight, lightToCam, camToLight;
  int renderNumber = 0;
};

class GenLight : public LightObject {
 public:
  virtual int Type() = 0;
  void SetRGBColor(TimeValue t, const Point3& c) { (void)t, color = Color(c); }
  void SetIntensity(TimeValue t, float f) { (void)t, intensity = f; }
  void SetUseLight(int onOff) { on = onOff ? TRUE : FALSE; }
  int GetShadow() { return shadow; }
  void SetShadow(int onOff) { shadow = onOff ? TRUE : FALSE; }
  // 0 shadow map, 1 ray-traced; GetShadowType answers -1 while a generator is set.
  int GetShadowType() { return shadowGen ? -1 : shadowType; }
  void SetShadowType(int a) { shadowType = a, shadowGen = nullptr; }
  // The light does not own the generator.
  void SetShadowGenerator(ShadowType* s) { shadowGen = s; }
  ShadowType* GetShadowGenerator() { return shadowGen; }
  int GetDecayType() { return decayType; }
  // Types outside none, inverse and inverse square are refused.
  void SetDecayType(int d) {
    if (d >= DECAY_NONE && d <= DECAY_INVSQ) decayType = d;
  }
  float GetDecayRadius(TimeValue t) { return (void)t, decayRadius; }
  void SetDecayRadius(TimeValue t, float f) { (void)t, decayRadius = f; }
  float GetHotspot(TimeValue t) { return (void)t, hotspot; }
  void SetHotspot(TimeValue t, float f) { (void)t, hotspot = f; }
  float GetFallsize(TimeValue t) { return (void)t, fallsize; }
  void SetFallsize(TimeValue t, float f) { (void)t, fallsize = f; }
  BOOL GetAffectDiffuse() { return affectDiffuse; }
  void SetAffectDiffuse(BOOL onOff) { affectDiffuse = onOff ? TRUE : FALSE; }
  BOOL GetAffectSpecular() { return affectSpecular; }
  void SetAffectSpecular(BOOL onOff) { affectSpecular = onOff ? TRUE : FALSE; }
  ExclList& GetExclusionList() { return exclusion; }
  // A new description for a render (the caller deletes it).
  ObjLightDesc* CreateLightDesc(INode* n, BOOL forceShadowBuf = FALSE) override;

 private:
  BOOL shadow = FALSE;
  int shadowType = 0;
  ShadowType* shadowGen = nullptr;
  int decayType = DECAY_NONE;
  float decayRadius = 40.0f;
  float hotspot = 43.0f;
  float fallsize = 45.0f;
  BOOL affectDiffuse = TRUE;
  BOOL affectSpecular = TRUE;
  ExclList exclusion;
};

class OmniLightObject : public GenLight {
 public:
  Class_ID ClassID() override { return OMNI_LIGHT_CLASS_ID; }
  void InitNodeName(MSTR& s) override { s = u"Omni"; }
  int Type() override { return OMNI_LIGHT; }
};

class DirLightObject : public GenLight {
 public:
  Class_ID ClassID() override { return DIR_LIGHT_CLASS_ID; }
  void InitNodeName(MSTR& s) override { s = u"Direct"; }
  int Type() override { return DIR_LIGHT; }
};

class TargetSpotLightObject : public GenLight {
 public:
  Class_ID ClassID() override { return SPOT_LIGHT_CLASS_ID; }
  void InitNodeName(MSTR& s) override { s = u"Spot"; }
  int Type() override { return TSPOT_LIGHT; }
};

ClassDesc2* GetOmniLightDesc();
ClassDesc2* GetDirLightDesc();
ClassDesc2* GetSpotLightDesc();
ClassDesc2* GetRendererShadowDesc();
