/*
 * Builds the particle shader's scene object: a parameter block with four rollouts, the editing
 * panel, the viewport icon and the links to the renderer. The first request for the class
 * descriptor fills the block. Each object then registers for render and node notifications, which
 * plain procedures turn into calls on that object. The mode parameter steers much of the rest: it
 * decides which mode rollout is open and whether a renderer gets particle data or a volume shader.
 * Objects of older versions go through upgradeFromVersion, which rewrites their parameters step by
 * step.
 */
#include "max/render/ParticleShaderMaxGUI.h"

#include <cmath>
#include <new>
#include <string>

#include "kyxutils/Log.h"

#include "gui/win32/MessageBox.h"
#include "max/descriptors/ShaderSolverStrings.h"
#include "max/helpers/BaseForceObject.h"
#include "max/render/Atmos.h"
#include "max/render/RenderDescriptors.h"
#include "max/render/RendererBridge.h"
#include "max/runcontrol/scene/ParticleDataReader3dsMaxStandard.h"
#include "max/runcontrol/scene/ParticleDataReaderKestrix.h"
#include "max/simulator/IEValidator.h"
#include "max/simulator/IParticleShader3dsMax.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/ObjectIconShapes.h"
#include "max/simulator/ObjectRoutines.h"
#include "max/simulator/ParamLogMax.h"
#include "max/simulator/SharedParamObjects.h"
#include "max/simulator/SimNodeFunctions.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/Hold.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/Notify.h"
#include "platform/host/ParticleInterfaceIds.h"
#include "platform/host/Renderer.h"
#include "platform/host/ShadeContext.h"
#include "platform/host/Texmap.h"
#include "platform/host/WideFormat.h"

namespace {

constexpr MapID kGeneral = kParticleShaderGeneralMap;
constexpr MapID kShading = kParticleShaderShadingMap;
constexpr MapID kFog = kParticleShaderFogMap;
constexpr MapID kPoints = kParticleShaderPointsMap;
// The three mode rollouts in the order of the object's table: fog, points, bubbles/cellular/splashes.
constexpr MapID kModeMaps[3] = {kFog, kPoints, kShading};
// Index i means the same rollout here, in kModeMaps and in the object's modeMaps, so the three
// have to change together.
const MCHAR* const kModeRolloutTitles[3] = {u"Fog", u"Points", u"Bubbles/Cellular/Splashes"};
// The general rollout and the mode rollouts are created with the same category, which keeps them
// together in the panel.
constexpr int kParticleShaderRollupCategory = 4000;
constexpr int kSavePresetButton = 1040;
constexpr int kLoadPresetButton = 1041;
constexpr int kSourceListBox = 1050;
// Saving and loading a preset pass the same section name; with two different names a saved preset
// would not match on loading.
constexpr const char* kPresetSection = "PRTSHADER_PRESET";

void addGeneralHead(ParamBlockDesc2& pbd) {
  // The validator decides which nodes may enter the list. A changed entry also reaches
  // NotifyRefChanged, which may offer to link the node as the liquid simulator.
  pbd.AddParam(pb_ps_part_systems, u"part_systems", TYPE_INODE_TAB, P_VARIABLE_SIZE)
      .Ui(kGeneral, TYPE_NODELISTBOX)
      .Validator(&particleShaderSourceValidator())
      .Accessor(&ParticleShaderMaxGUI::partSystemsExpander());
  // Has no control: upgradeFromVersion moves this single node into part_systems for objects older
  // than version 1.
  pbd.AddParam(pb_ps_system, u"system", TYPE_INODE);
  pbd.AddParam(pb_ps_iconsize, u"iconsize", TYPE_FLOAT).Default(0.0f);
  pbd.AddParam(pb_ps_color, u"color", TYPE_RGBA)
      .Default(Point3(0.95f, 0.95f, 0.95f))
      .Ui(kGeneral, TYPE_COLORSWATCH);
  pbd.AddParam(pb_ps_usecolormap, u"usecolormap", TYPE_BOOL).Default(false).Ui(kGeneral, TYPE_SINGLECHEKBOX);
  pbd.AddParam(pb_ps_colormap, u"colormap", TYPE_TEXMAP).Ui(kGeneral, TYPE_TEXMAPBUTTON);
  pbd.AddParam(pb_ps_tintcolor, u"tintcolor", TYPE_RGBA).Default(Point3(0.0f, 0.0f, 0.0f));
  pbd.AddParam(pb_ps_tintmul, u"tintmul", TYPE_FLOAT).Default(0.0f);
  pbd.AddParam(pb_ps_turbidity, u"turbidity", TYPE_FLOAT).Default(0.0f);
  pbd.AddParam(pb_ps_difmul, u"difmul", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 50.0f)
      .Ui(kGeneral, TYPE_SPINNER)
      .DisplayName(u"Smoke Color Master Multiplier");
  pbd.AddParam(pb_ps_szmul, u"szmul", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 10000.0f)
      .Ui(kGeneral, TYPE_SPINNER)
      .DisplayName(u"Size Multiplier");
  pbd.AddParam(pb_ps_szmul_pa, u"szmul_pa", TYPE_BOOL).Default(false).Ui(kGeneral, TYPE_SINGLECHEKBOX);
  pbd.AddParam(pb_ps_szadd, u"szadd", TYPE_WORLD, P_ANIMATABLE)
      .Default(0.0f)
      .Range(-10000.0f, 10000.0f)
      .Ui(kGeneral, TYPE_SPINNER)
      .DisplayName(u"Size Addend");
  pbd.AddParam(pb_ps_szvar, u"szvar", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.0f)
      .Range(-1.0f, 10000.0f)
      .Ui(kGeneral, TYPE_SPINNER)
      .DisplayName(u"Size Variation");
  pbd.AddParam(pb_ps_szdist, u"szdist", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 1000000.0f)
      .Ui(kGeneral, TYPE_SPINNER)
      .DisplayName(u"Size Distribution");
  pbd.AddParam(pb_ps_vertoffs, u"vertoffs", TYPE_WORLD, P_ANIMATABLE)
      .Default(0.0f)
      .Range(-10000.0f, 10000.0f)
      .Ui(kGeneral, TYPE_SPINNER)
      .DisplayName(u"Particles Vertical Offset");
  // The second list gives the stored value of each item. The default 3 is therefore the fourth
  // item, approximate with shadows.
  pbd.AddParam(pb_ps_scattering, u"scattering", TYPE_INT)
      .Default(3)
      .Ui(kGeneral, TYPE_INTLISTBOX)
      .Items({IDS_PS_RAY_TRACED_GI, IDS_PS_DISABLED, IDS_PS_APPROXIMATE, IDS_PS_APPROXIMATE_SHADOWS},
             {0, 1, 2, 3})
      .EnableCtrls({pb_ps_difmul});
  // These values are compared as plain numbers in updateModeRollouts, getParticleData and
  // getVolumeShader, so renumbering them would break all three as well as saved scenes. The
  // default 3, points, opens the points rollout.
  pbd.AddParam(pb_ps_mode, u"mode", TYPE_INT)
      .Default(3)
      .Ui(kGeneral, TYPE_INTLISTBOX)
      .Items({IDS_PS_FOAM, IDS_PS_CELLULAR, IDS_PS_SPLASHES, IDS_PS_POINTS, IDS_PS_FOG}, {0, 1, 2, 3, 4})
      .Accessor(&CBaseComponent::sharedNRC());
  pbd.AddParam(pb_ps_moblur, u"moblur", TYPE_INT)
      .Default(0)
      .Ui(kGeneral, TYPE_INTLISTBOX)
      .Items({IDS_PS_MB_FROM_RENDERER, IDS_PS_MB_FORCED_ON, IDS_PS_MB_FORCED_OFF}, {0, 1, 2});
  pbd.AddParam(pb_ps_subgroup, u"subgroup", TYPE_INT)
      .Default(0)
      .Ui(kGeneral, TYPE_INTLISTBOX)
      .Items({IDS_PS_ALL, IDS_PS_UNDER_WATER, IDS_PS_ABOVE_WATER, IDS_PS_BELOW_SIZE, IDS_PS_ABOVE_SIZE},
             {0, 1, 2, 3, 4});
  pbd.AddParam(pb_ps_nolqshadows, u"nolqshadows", TYPE_BOOL).Default(false).Ui(kGeneral, TYPE_SINGLECHEKBOX);
  pbd.AddParam(pb_ps_fogenable, u"fogenable", TYPE_BOOL).Default(false);
  pbd.AddParam(pb_ps_szlimit, u"szlimit", TYPE_WORLD, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 100000.0f)
      .Ui(kGeneral, TYPE_SPINNER)
      .DisplayName(u"Size Threshold");
  pbd.AddParam(pb_ps_usegizmo, u"usegizmo", TYPE_BOOL).Default(false).Ui(kGeneral, TYPE_SINGLECHEKBOX);
  pbd.AddParam(pb_ps_gizmo, u"gizmo", TYPE_INODE)
      .Ui(kGeneral, TYPE_PICKNODEBUTTON)
      .Validator(&particleShaderGeometryValidator());
  pbd.AddParam(pb_ps_useliquid, u"useliquid", TYPE_BOOL).Default(false).Ui(kGeneral, TYPE_SINGLECHEKBOX);
  pbd.AddParam(pb_ps_liquid, u"liquid", TYPE_INODE)
      .Ui(kGeneral, TYPE_PICKNODEBUTTON)
      .Validator(&renderSourceValidator);
  pbd.AddParam(pb_ps_invgizmo, u"invgizmo", TYPE_BOOL).Default(false).Ui(kGeneral, TYPE_SINGLECHEKBOX);
}

void addShading(ParamBlockDesc2& pbd) {
  pbd.AddParam(pb_ps_bounces, u"bounces", TYPE_INT).Default(1).Range(0, 100).Ui(kShading, TYPE_SPINNER);
  pbd.AddParam(pb_ps_ri, u"ri", TYPE_FLOAT).Default(2.0f).Range(0.0f, 100.0f).Ui(kShading, TYPE_SPINNER);
  pbd.AddParam(pb_ps_minw, u"minw", TYPE_FLOAT).Default(0.01f).Range(0.0f, 1.0f).Ui(kShading, TYPE_SPINNER);
  pbd.AddParam(pb_ps_hlwidth, u"hlwidth", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.5f)
      .Range(0.0f, 1.0f)
      .Ui(kShading, TYPE_SPINNER)
      .DisplayName(u"Highlight Width");
  pbd.AddParam(pb_ps_hlmult, u"hlmult", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 10.0f)
      .Ui(kShading, TYPE_SPINNER)
      .DisplayName(u"Highlight Strength");
  pbd.AddParam(pb_ps_pvar, u"pvar", TYPE_FLOAT, P_ANIMATABLE)
      .Default(5.0f)
      .Range(0.0f, 100.0f)
      .Ui(kShading, TYPE_SPINNER)
      .DisplayName(u"Pressure Variation");
  pbd.AddParam(pb_ps_optimize, u"optimize", TYPE_BOOL).Default(true).Ui(kShading, TYPE_SINGLECHEKBOX);
  pbd.AddParam(pb_ps_usereflmap, u"usereflmap", TYPE_BOOL).Default(false).Ui(kShading, TYPE_SINGLECHEKBOX);
  pbd.AddParam(pb_ps_reflmap, u"reflmap", TYPE_TEXMAP).Ui(kShading, TYPE_TEXMAPBUTTON);
  pbd.AddParam(pb_ps_useenvmap, u"useenvmap", TYPE_BOOL).Default(false).Ui(kShading, TYPE_SINGLECHEKBOX);
  pbd.AddParam(pb_ps_envmap, u"envmap", TYPE_TEXMAP).Ui(kShading, TYPE_TEXMAPBUTTON);
  pbd.AddParam(pb_ps_useglass, u"useglass", TYPE_BOOL).Default(false).Ui(kShading, TYPE_SINGLECHEKBOX);
  pbd.AddParam(pb_ps_glass, u"glass", TYPE_INODE)
      .Ui(kShading, TYPE_PICKNODEBUTTON)
      .Validator(&particleShaderGeometryValidator());
}

void addFogAndPoints(ParamBlockDesc2& pbd) {
  pbd.AddParam(pb_ps_fogres, u"fogres", TYPE_WORLD, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 100000.0f)
      .Ui(kFog, TYPE_SPINNER)
      .DisplayName(u"Fog Voxel Size");
  pbd.AddParam(pb_ps_fogmult, u"fogmult", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.111f)
      .Range(0.0f, 10000.0f)
      .Ui(kFog, TYPE_SPINNER)
      .DisplayName(u"Fog Density");
  // Has no control. New objects keep 1, while upgradeFromVersion derives a value from the
  // refraction index for objects older than version 6.
  pbd.AddParam(pb_ps_fogmult_legacy, u"fogmult_legacy", TYPE_FLOAT).Default(1.0f);
  // The lower limit is above zero, so the spinner cannot give a step of no length.
  pbd.AddParam(pb_ps_mbstep, u"mbstep", TYPE_WORLD, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.00001f, 100000.0f)
      .Ui(kPoints, TYPE_SPINNER)
      .DisplayName(u"Motion Blur Step");
  pbd.AddParam(pb_ps_mblimit, u"mblimit", TYPE_INT).Default(100).Range(1, 1000000).Ui(kPoints, TYPE_SPINNER);
  // The default equals the head-on reflectance at the default refraction index 2: ((1 - 2) / (1 +
  // 2))^2 = 0.111. The upgrade of objects older than version 2 uses the same formula.
  pbd.AddParam(pb_ps_ptAlpha, u"ptAlpha", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.111f)
      .Range(0.0f, 1.0f)
      .Ui(kPoints, TYPE_SPINNER)
      .DisplayName(u"Point Alpha");
  pbd.AddParam(pb_ps_ptSize, u"ptSize", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 50.0f)
      .Ui(kPoints, TYPE_SPINNER)
      .DisplayName(u"Point Radius");
  pbd.AddParam(pb_ps_ptShadStren, u"ptShadStren", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 50.0f)
      .Ui(kPoints, TYPE_SPINNER)
      .DisplayName(u"Point Shadow Strength");
  pbd.AddParam(pb_ps_ptSizeExtra, u"ptSizeExtra", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.0f)
      .Range(0.0f, 1000.0f)
      .DisplayName(u"Point Size Extra");
  pbd.AddParam(pb_ps_ignoresize, u"ignoresize", TYPE_BOOL).Default(false).Ui(kPoints, TYPE_SINGLECHEKBOX);
}

void addGeneralTail(ParamBlockDesc2& pbd) {
  pbd.AddParam(pb_ps_velmult, u"velmult", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(-1000000.0f, 1000000.0f)
      .Ui(kGeneral, TYPE_SPINNER)
      .DisplayName(u"Motion Blur Multiplier");
  // The light cache switch also enables or greys out the subred spinner, named here by its
  // parameter id.
  pbd.AddParam(pb_ps_lightcache, u"lightcache", TYPE_BOOL)
      .Default(true)
      .Ui(kGeneral, TYPE_SINGLECHEKBOX)
      .EnableCtrls({pb_ps_subred});
  pbd.AddParam(pb_ps_subred, u"subred", TYPE_FLOAT)
      .Default(0.9f)
      .Range(0.0f, 0.999f)
      .Ui(kGeneral, TYPE_SPINNER);
  pbd.AddParam(pb_ps_geommode, u"geommode", TYPE_BOOL).Default(false).Ui(kGeneral, TYPE_SINGLECHEKBOX);
  pbd.AddParam(pb_ps_lockcontent, u"lockcontent", TYPE_BOOL).Default(false);
  pbd.AddParam(pb_ps_dontask, u"dontask", TYPE_INT).Default(0);
  pbd.AddParam(pb_ps_dontaskresult, u"dontaskresult", TYPE_INT).Default(0);
  pbd.AddParam(pb_ps_dontshow, u"dontshow", TYPE_INT_TAB, P_VARIABLE_SIZE);
  pbd.AddParam(pb_ps_dontshowresult, u"dontshowresult", TYPE_INT_TAB, P_VARIABLE_SIZE);
  pbd.AddParam(pb_ps_cntmul, u"cntmul", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 1000000000.0f)
      .Ui(kGeneral, TYPE_SPINNER)
      .DisplayName(u"Count Multiplier");
  // This and the next two parameters have no control. RenderBegin overwrites them with the
  // settings of the Atmos object when there is one, so values set here by hand last only until the
  // next render.
  pbd.AddParam(pb_ps_prob_rend, u"prob_rend", TYPE_BOOL).Default(false);
  pbd.AddParam(pb_ps_prob_samples, u"prob_samples", TYPE_INT).Default(-1);
  pbd.AddParam(pb_ps_prob_samples_gi, u"prob_samples_gi", TYPE_INT).Default(-1);
  // New objects get 1; upgradeFromVersion writes 0 into objects older than version 5.
  pbd.AddParam(pb_ps_cntmul_inc_meth, u"cntmul_inc_meth", TYPE_INT).Default(1);
  pbd.AddParam(pb_ps_cntmul_inc_nbrs, u"cntmul_inc_nbrs", TYPE_INT).Default(6);
}

}  // namespace

// A function static is made on the first call, so the order in which units are initialised does
// not matter. getParticleShaderMaxGUIDesc calls this before making the block that points to it.
TriMeshValidator& particleShaderGeometryValidator() {
  static TriMeshValidator validator;
  return validator;
}

PBValidator& particleShaderSourceValidator() {
  static ParticleShaderMaxGUI::Validator validator;
  return validator;
}

// The form without an owner checks the value as if it were entry 0 of part_systems.
BOOL ParticleShaderMaxGUI::Validator::Validate(PB2Value& v) {
  return Validate(v, nullptr, pb_ps_part_systems, 0);
}

// Accepts an empty value, so that an entry can be cleared. Otherwise the value must be a node that
// is not yet in the owner's list and whose object supplies particles.
BOOL ParticleShaderMaxGUI::Validator::Validate(PB2Value& v, ReferenceMaker* owner, ParamID, int) {
  bool isNode = true;
  INode* node = validatedNode(v, isNode);
  if (!isNode) return FALSE;
  if (!node) return TRUE;
  if (nodeInOwnerLists(owner, pb_ps_part_systems, node)) return FALSE;
  // Evaluating the node at the current time gives the object at the end of its modifier stack,
  // which is the one tested below.
  Object* obj = node->EvalWorldState(GetCOREInterface()->GetTime()).obj;
  if (!obj) return FALSE;
  // Three ways to qualify, cheapest first: the object says it is a particle system, its class is
  // one of two known by id, or it offers the extended particle interface.
  if (obj->IsParticleSystem()) return TRUE;
  const Class_ID cid = obj->ClassID();
  if (cid == KestrixIds::kThinkingParticlesClassId || cid == KestrixIds::kPrtLoaderClassId) return TRUE;
  return obj->GetInterface(PARTICLEOBJECTEXT_INTERFACE) ? TRUE : FALSE;
}

ParticleExpander& ParticleShaderMaxGUI::partSystemsExpander() {
  static ParticleExpander expander(0, false);
  return expander;
}

void* ParticleShaderMaxGUI::Descriptor::Create(BOOL) {
  return new (std::nothrow) ParticleShaderMaxGUI;
}

// Returns the one descriptor and fills its block on the first call. Later calls skip the static
// initialisers, so the parameters are added once however many objects are made.
ClassDesc2* getParticleShaderMaxGUIDesc() {
  // The objects the block points to are made before it, so that they outlive it.
  ParticleShaderMaxGUI::partSystemsExpander();
  particleShaderSourceValidator();
  particleShaderGeometryValidator();
  ClassDesc2* desc = descriptorInstance<ParticleShaderMaxGUI::Descriptor>();
  // P_AUTO_UI is absent: the object opens and closes the rollouts itself, since only one mode
  // rollout is shown at a time. P_MULTIMAP lets the one block serve four rollouts.
  static ParamBlockDesc2 pbdesc(kParticleShaderBlockId, u"foam desc", 0, desc, P_AUTO_CONSTRUCT | P_MULTIMAP,
                                0);
  static const bool filled = [] {
    // Each map's id is also its dialog resource id, and for this reason BeginEditParams and
    // updateModeRollouts can pass the map id to MAKEINTRESOURCEW.
    for (MapID map : {kGeneral, kShading, kFog, kPoints}) pbdesc.AddMap(map, map);
    addGeneralHead(pbdesc);
    addShading(pbdesc);
    addFogAndPoints(pbdesc);
    addGeneralTail(pbdesc);
    return true;
  }();
  (void)filled;
  return desc;
}

namespace {

// For this notification callParam points to the render's parameters. When there are none, the
// render counts as a full one, so preparation is skipped only for a render known to be empty.
void particleShaderOnPreRender(void* param, NotifyInfo* info) {
  const auto* params = info ? static_cast<const RendParams*>(info->callParam) : nullptr;
  // The same full-render test as the render globals': a 0 x 0 render of no duration prepares nothing.
  const bool full = !params || !(params->width == 0 && params->height == 0 && params->frameDur == 0.0f);
  static_cast<ParticleShaderMaxGUI*>(param)->onRenderBegin(full);
}

void particleShaderOnPostRender(void* param, NotifyInfo*) {
  static_cast<ParticleShaderMaxGUI*>(param)->onRenderEnd();
}

// Passes on the frame's time and the renderer's motion blur settings. Without a context the time
// is 0 and blur is off.
void particleShaderOnPreRenderFrame(void* param, NotifyInfo* info) {
  auto* context = info ? static_cast<RenderGlobalContext*>(info->callParam) : nullptr;
  const double time = context ? static_cast<double>(context->time) : 0.0;
  // The renderer answers the query with the address of an integer array, of which three entries
  // are used. A zero answer means it gave no settings, and the frame is then handled without
  // motion blur.
  const int* blur =
      context ? reinterpret_cast<const int*>(context->Execute(RENDER_MOTION_BLUR_QUERY)) : nullptr;
  auto* shader = static_cast<ParticleShaderMaxGUI*>(param);
  if (blur)
    shader->onRenderFrame(time, true, blur[0], blur[1], blur[2]);
  else
    shader->onRenderFrame(time, false, 0, 0, 0);
}

void particleShaderOnPostRenderFrame(void* param, NotifyInfo*) {
  static_cast<ParticleShaderMaxGUI*>(param)->onRenderFrameEnd();
}

// The notification is sent for any node in the scene, not just this shader's; renameNode picks out
// the nodes that hold the object.
void particleShaderOnNodeNamed(void* param, NotifyInfo* info) {
  if (info) static_cast<ParticleShaderMaxGUI*>(param)->renameNode(static_cast<INode*>(info->callParam));
}

struct ParticleShaderNotification {
  NOTIFYPROC proc;
  int code;
};

// The constructor and the destructor both walk this table, so an entry added here is registered
// and unregistered without further code. Three codes share the node procedure because a node can
// enter the scene by creation, cloning or merging.
constexpr ParticleShaderNotification kParticleShaderNotifications[] = {
    {particleShaderOnPreRender, NOTIFY_PRE_RENDER},
    {particleShaderOnPostRender, NOTIFY_POST_RENDER},
    {particleShaderOnPreRenderFrame, NOTIFY_PRE_RENDERFRAME},
    {particleShaderOnPostRenderFrame, NOTIFY_POST_RENDERFRAME},
    {particleShaderOnNodeNamed, NOTIFY_NODE_CLONED},
    {particleShaderOnNodeNamed, NOTIFY_NODE_CREATED},
    {particleShaderOnNodeNamed, NOTIFY_SCENE_ADDED_NODE},
};

// ((1 - r) / (1 + r))^2: the reflectance of a surface of refraction index r seen head on.
float particleShaderReflectance(float r) {
  // For example, r = 1 gives 0, no reflection at all, and r = 2 gives (-1/3)^2 = 0.111.
  const float q = (1.0f - r) / (1.0f + r);
  return q * q;
}

// Scales a float parameter: every key of its controller when it is animated, else the plain value.
void scaleFloatParam(IParamBlock2* pb, ParamID id, float factor) {
  // With keys of 1.0 and 2.0 and a factor of 0.7 the keys become 0.7 and 1.4. Key times stay as
  // they are, so the animation keeps its timing.
  const int keys = pb->NumKeys(id);
  if (keys > 0) {
    for (int k = 0; k < keys; ++k) {
      const TimeValue t = pb->GetKeyTime(id, k);
      pb->SetKeyValue(id, t, pb->GetFloat(id, t) * factor);
    }
    return;
  }
  pb->SetValue(id, 0, pb->GetFloat(id, 0) * factor);
}

}  // namespace

ParticleShaderMaxGUI::ParticleShaderMaxGUI() {
  gatherer.motionBlurOn = false;
  // A scene with a particle shader needs the Atmos object, from which RenderBegin reads the
  // sampling settings; an existing one is reused.
  if (!findAtmos()) getOrCreateAtmos();
  // Asking for the descriptor first makes sure that the block's description is complete before the
  // object's own block is made from it.
  getParticleShaderMaxGUIDesc()->MakeAutoParamBlocks(this);
  // The object's address is the callback parameter, so the object must not be moved or freed while
  // it is registered.
  for (const ParticleShaderNotification& n : kParticleShaderNotifications) RegisterNotification(n.proc, this, n.code);
  // A new object already has the current defaults, so it starts at the current version and the
  // upgrade steps do not apply to it.
  version = kCurrentVersion;
}

// Unregisters with the same procedure, object and code as the constructor used. An entry left
// behind would call into a destroyed object at the next render or node event.
ParticleShaderMaxGUI::~ParticleShaderMaxGUI() {
  for (const ParticleShaderNotification& n : kParticleShaderNotifications)
    UnRegisterNotification(n.proc, this, n.code);
  delete reader;
  reader = nullptr;
  // The renderer's shader is released through its own function rather than with delete, and only
  // when one was made.
  if (rendererShader) deleteParticleShaderLumoMax(rendererShader);
  rendererShader = nullptr;
}

ClassDesc2* ParticleShaderMaxGUI::getClassDesc() {
  return getParticleShaderMaxGUIDesc();
}

ParamID ParticleShaderMaxGUI::findParam(const char* name, IParamBlock2*& block) {
  return findParamInBlocks(name, &pblock2, 1, block);
}

// Each cast selects the base class that the caller expects behind the void pointer. With multiple
// inheritance these bases lie at different addresses, so returning plain "this" would hand out a
// wrong one.
void* ParticleShaderMaxGUI::GetInterface(ULONG id) {
  if (void* part = kestrixParamsPart(this, id)) return part;
  switch (id) {
    case KestrixIds::kRenderable3dsMax:
      return static_cast<KestrixRenderable3dsMaxInterface*>(this);
    case KestrixIds::kRendererVolume:
      // The scanline shader has no data of its own for a renderer; the companion library's answers.
      return CBaseComponent::GetInterface(id);
    case KestrixIds::kVolumeShaderInterface:
      return static_cast<KestrixVolumeShaderInterface*>(this);
    case KestrixIds::kParticleShaderInterface:
      return static_cast<KestrixParticleShaderInterface*>(this);
    default:
      return CBaseComponent::GetInterface(id);
  }
}

// Particle data is offered in modes 0 to 3 only. Mode 4, fog, is served by getVolumeShader
// instead, so a renderer never gets the same shader in both forms.
IRedodarEVParticleRendData* ParticleShaderMaxGUI::getParticleData() {
  if (!rendererShader || !pblock2 || pblock2->GetInt(pb_ps_mode, 0) == 4) return nullptr;
  return rendererShader->getRendData();
}

// The counterpart of getParticleData: gives a shader in fog mode only, and null before the
// renderer's shader exists. The three arguments are not used.
void* ParticleShaderMaxGUI::getVolumeShader(void*, void*, void*) {
  if (!rendererShader || !pblock2 || pblock2->GetInt(pb_ps_mode, 0) != 4) return nullptr;
  return rendererShader->getShader();
}

void* ParticleShaderMaxGUI::getVolumeShaderForOwner(void*) {
  return getVolumeShader(nullptr, nullptr, nullptr);
}

// Brings the block up to the current version. The steps add up: an object of version 3 skips the
// first three and runs those for 4, 5 and 6. Each step must keep its number, and a new one needs a
// higher kCurrentVersion.
void ParticleShaderMaxGUI::upgradeFromVersion(int from) {
  IParamBlock2* pb = pblock2;
  if (pb && from < kCurrentVersion) {
    if (from < 1) {
      // The single node becomes entry 0 of the list. The list must be given its length before the
      // entry can be written.
      if (INode* system = pb->GetINode(pb_ps_system, 0)) {
        pb->SetCount(pb_ps_part_systems, 1);
        pb->SetValue(pb_ps_part_systems, 0, system, 0);
      }
    }
    // Derives the point alpha from the refraction index: an index of 2 gives 0.111.
    if (from < 2) pb->SetValue(pb_ps_ptAlpha, 0, particleShaderReflectance(pb->GetFloat(pb_ps_ri, 0)));
    // New objects default to 0.9; older ones get 0 explicitly.
    if (from < 3) pb->SetValue(pb_ps_subred, 0, 0.0f);
    // A point radius of 1.0 becomes 0.7, and an animated radius is scaled key by key.
    if (from < 4) scaleFloatParam(pb, pb_ps_ptSize, 0.7f);
    if (from < 5) pb->SetValue(pb_ps_cntmul_inc_meth, 0, 0);
    // Turns the reflectance into a density d for which exp(-d) is the part let through. With a
    // refraction index of 2, 1 - 0.111 = 0.889 passes, and d = -ln(0.889) = 0.118.
    if (from < 6)
      pb->SetValue(pb_ps_fogmult_legacy, 0,
                   -std::log(1.0f - particleShaderReflectance(pb->GetFloat(pb_ps_ri, 0))));
    KYXUtils::logMessage(0, "ParticleShaderMaxGUI::updateNodeVersion()\n");
    // Empties a map slot whose class is registered under the name "Node". A map whose class is not
    // in the directory has no name to compare and stays.
    for (ParamID id : {pb_ps_reflmap, pb_ps_envmap}) {
      Texmap* map = pb->GetTexmap(id, 0);
      if (!map) continue;
      ClassDesc* cd = ClassDirectory::GetClassDirectory().FindClass(map->SuperClassID(), map->ClassID());
      const MCHAR* name = cd ? cd->ClassName() : nullptr;
      if (name && std::u16string(name) == u"Node") pb->SetValue(id, 0, static_cast<Texmap*>(nullptr));
    }
  }
  version = kCurrentVersion;
}

// Opens the general rollout and then the one for the current mode. The order matters, because
// updateModeRollouts opens nothing while paramMap is null.
void ParticleShaderMaxGUI::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
  (void)flags, (void)prev;
  if (!pblock2) return;
  ClassDesc2* cd = getClassDesc();
  paramMap = CreateCPParamMap2(kGeneral, pblock2, ip, cd ? cd->HInstance() : nullptr,
                               MAKEINTRESOURCEW(kGeneral), cd ? cd->ClassName() : u"", 0, &dlgProc, nullptr,
                               kParticleShaderRollupCategory);
  updateModeRollouts();
}

void ParticleShaderMaxGUI::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
  // The base class ends its part first: the rollout of the current mode is closed only if paramMap
  // is null by the time updateModeRollouts runs.
  CBaseComponent::EndEditParams(ip, flags, next);
  updateModeRollouts();
}

// Gives null both for a map that is not a mode rollout and for a mode rollout that is closed.
IParamMap2* ParticleShaderMaxGUI::modeRollout(MapID map) {
  for (int i = 0; i < 3; ++i)
    if (kModeMaps[i] == map) return modeMaps[i];
  return nullptr;
}

// Brings the open rollouts in line with the mode: 0 to 2 want shading, 3 points, 4 fog, and
// anything else none. It can be called at any time, since it changes only what differs from the
// wanted state.
void ParticleShaderMaxGUI::updateModeRollouts() {
  const int mode = pblock2 ? pblock2->GetInt(pb_ps_mode, 0) : -1;
  MapID wanted = -1;
  if (mode >= 0 && mode <= 2) wanted = kShading;
  if (mode == 3) wanted = kPoints;
  if (mode == 4) wanted = kFog;
  for (int i = 0; i < 3; ++i) {
    // Closes a rollout that no longer fits the mode, or any that is open once the general one is
    // gone. A change from mode 0 to 1 keeps the shading rollout open, as both want the same map.
    if (modeMaps[i] && (kModeMaps[i] != wanted || !paramMap)) {
      DestroyCPParamMap2(modeMaps[i]);
      modeMaps[i] = nullptr;
    }
  }
  if (!paramMap || wanted < 0) return;
  for (int i = 0; i < 3; ++i) {
    // Skips the rollout that is already open, so that a second copy is not made and the first
    // one's pointer lost.
    if (kModeMaps[i] != wanted || modeMaps[i]) continue;
    ClassDesc2* cd = getClassDesc();
    modeMaps[i] = CreateCPParamMap2(wanted, pblock2, GetCOREInterface(), cd ? cd->HInstance() : nullptr,
                                    MAKEINTRESOURCEW(wanted), kModeRolloutTitles[i], 0, nullptr, nullptr,
                                    kParticleShaderRollupCategory);
  }
}

// Runs on a change from a script as well as from the list box, so the rollouts follow the
// parameter and not the control.
void ParticleShaderMaxGUI::onParamSet(ParamID id, IParamBlock2*, PB2Value&, int, TimeValue) {
  if (id == pb_ps_mode) updateModeRollouts();
}

RefResult ParticleShaderMaxGUI::NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget,
                                                 PartID& partID, RefMessage message, BOOL propagate) {
  // Undo and redo are left out: they restore an earlier state, and the question about the liquid
  // must not come up again for it.
  if (hTarget == pblock2 && pblock2 && message == REFMSG_CHANGE && !theHold.RestoreOrRedoing()) {
    int entry = -1;
    // The index can lie past the end when the change was a removal, so it is checked against the
    // present count before the entry is read.
    if (pblock2->LastNotifyParamID(entry) == pb_ps_part_systems && entry >= 0 &&
        entry < pblock2->Count(pb_ps_part_systems))
      onPartSystemsEntry(pblock2->GetINode(pb_ps_part_systems, 0, entry));
  }
  // The message goes on to the base class in every case, whether or not the question was asked.
  return Versionable<CBaseComponent>::NotifyRefChanged(changeInt, hTarget, partID, message, propagate);
}

// Offers to use a newly listed simulator as the shader's liquid too. Does nothing when a liquid is
// set or its switch is on, so an existing choice is never overwritten.
void ParticleShaderMaxGUI::onPartSystemsEntry(INode* node) {
  IParamBlock2* pb = pblock2;
  if (!node || !pb || pb->GetInt(pb_ps_useliquid, 0) || pb->GetINode(pb_ps_liquid, 0)) return;
  // The listed node may be a particle group belonging to a simulator; the question and the link
  // then concern the simulator's own node.
  if (INode* provider = getParticleSysProviderNode(node)) node = provider;
  Object* ref = node->GetObjectRef();
  Object* base = ref ? ref->FindBaseObject() : nullptr;
  // Only an object with the render component interface counts as a liquid simulator here; other
  // particle systems are listed without a question.
  if (!base || !base->GetInterface(KestrixIds::kRenderComponent)) return;
  const std::string name = node->GetName() ? HostText::toUtf8(node->GetName()) : std::string();
  const std::string question = "Should the liquid simulator " + name +
                               " also be this particle shader's liquid simulator? Linked, the particles take the "
                               "liquid's colour and its surface.";
  // The answer is remembered in the object's own dontshow tables, so it is saved with the shader
  // and does not apply to other shaders. Anything but yes leaves the liquid unset.
  if (askYesNoRemembered(question.c_str(), pb, pb_ps_dontshow, pb_ps_dontshowresult, kAskLiquidBit, nullptr,
                         nullptr) != IDYES)
    return;
  // Both values are needed: the switch turns the liquid on and the node says which one it is.
  pb->SetValue(pb_ps_useliquid, 0, 1);
  pb->SetValue(pb_ps_liquid, 0, node);
}

void ParticleShaderMaxGUI::onCommand(int controlId, TimeValue, IParamMap2* map) {
  HWND owner = map ? map->GetHWnd() : nullptr;
  if (controlId == kSavePresetButton) {
    const int blocks[] = {0};
    // The filter text is a label and a pattern, each ended by a zero. The literal's own terminator
    // adds the second zero that closes the list.
    CBaseComponent::ParamLogMax::savePresetWithDialog(this, kPresetSection, owner, "part_systems, gizmo, liquid",
                                                      blocks, 1, u"Particle Shader Presets (*.tpr)\0*.tpr\0");
  } else if (controlId == kLoadPresetButton) {
    bool busy = false;
    CBaseComponent::ParamLogMax::loadPresetWithDialog(this, &busy, kPresetSection, owner,
                                                      u"Particle Shader Presets (*.tpr)\0*.tpr\0");
    // The loaded values went into the block behind the controls' backs, so the rollout has to be
    // redrawn to show them.
    if (paramMap) paramMap->Invalidate();
  }
}

void ParticleShaderMaxGUI::onDialogMessage(TimeValue, IParamMap2* map, HWND hWnd, UINT msg, WPARAM, LPARAM) {
  if (msg != WM_INITDIALOG || !map || map != paramMap) return;
  // A list box scrolls sideways only over the width it is told, here 800 pixels, so that long node
  // names can be read.
  SendDlgItemMessage(hWnd, kSourceListBox, LB_SETHORIZONTALEXTENT, 800, 0);
  UpdateWindow(hWnd);
}

int ParticleShaderMaxGUI::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
  // Display, HitTest and GetLocalBoundBox each rebuild the icon from iconsize, so a changed size
  // shows at once and what is drawn, picked and bounded stays the same shape. Without a block the
  // size is 0.
  buildObjectIcon(icon, IconShapeId::Foam, pblock2 ? pblock2->GetFloat(pb_ps_iconsize, 0) : 0.0f);
  ObjectIcon* const shown[] = {&icon};
  drawHelperIcons(t, inode, vpt, shown, 1, 1, kIconColour);
  return 0;
}

// Sub-animations and references share their numbering, so the names given in SubAnimName must
// follow the order of the references.
Animatable* ParticleShaderMaxGUI::SubAnim(int i) {
  return GetReference(i);
}

MSTR ParticleShaderMaxGUI::SubAnimName(int i, bool) {
  switch (i) {
    case 0:
      return MSTR(u"Parameters");
    case 1:
      return MSTR(u"Cutter");
    case 2:
      return MSTR(u"Glass");
    default:
      return MSTR();
  }
}

int ParticleShaderMaxGUI::HitTest(TimeValue t, INode* inode, int type, int crossing, int, IPoint2* p,
                                  ViewExp* vpt) {
  buildObjectIcon(icon, IconShapeId::Foam, pblock2 ? pblock2->GetFloat(pb_ps_iconsize, 0) : 0.0f);
  ObjectIcon* const shown[] = {&icon};
  return hitTestHelperIcons(t, inode, type, crossing, p, vpt, shown, 1, 1);
}

void ParticleShaderMaxGUI::GetLocalBoundBox(TimeValue, INode*, ViewExp* vpt, Box3& box) {
  buildObjectIcon(icon, IconShapeId::Foam, pblock2 ? pblock2->GetFloat(pb_ps_iconsize, 0) : 0.0f);
  ObjectIcon* const shown[] = {&icon};
  box = helperIconsBox(vpt, shown, 1, 1);
}

// Replaces the old name part in a node that holds this object: "KYXFoam001" becomes
// "ParticleShader001". Nodes of other objects and names without that part are left alone.
void ParticleShaderMaxGUI::renameNode(INode* node) {
  if (!node) return;
  Object* ref = node->GetObjectRef();
  // The object may sit directly on the node or under modifiers, so the base object is compared as
  // well.
  if (ref != this && (!ref || ref->FindBaseObject() != this)) return;
  std::u16string name = node->GetName() ? node->GetName() : u"";
  const std::u16string from = u"KYXFoam", to = u"ParticleShader";
  if (name.find(from) == std::u16string::npos) return;
  // The search goes on behind the inserted text, so the replacement is never scanned again and the
  // loop ends.
  for (size_t at = name.find(from); at != std::u16string::npos; at = name.find(from, at + to.size()))
    name.replace(at, from.size(), to);
  // Unique in the scene: another node of that name makes it the next free number after the name's stem.
  Interface* ip = GetCOREInterface();
  bool taken = false;
  for (INode* other : ip->sceneNodes())
    taken = taken || (other != node && other->GetName() && name == other->GetName());
  if (taken) {
    // If "ParticleShader001" is taken, the digits are cut off and the host numbers the stem
    // "ParticleShader" anew. The name contains letters at this point, so the stem cannot be empty.
    MSTR stem(name.substr(0, name.find_last_not_of(u"0123456789") + 1).c_str());
    ip->MakeNameUnique(stem);
    name = stem.data();
  }
  node->SetName(name.c_str());
}

int ParticleShaderMaxGUI::RenderBegin(TimeValue, ULONG flags) {
  // The flag is cleared before it is set, so a normal render does not inherit it from a material
  // editor render; the other bits are kept.
  renderStateFlags = (renderStateFlags & ~kMaterialEditorRender) | ((flags & RENDERBEGIN_IN_MEDIT) ? 1 : 0);
  // Copies the scene-wide sampling settings into this shader's block and into the Atmos object's
  // own fields, so both hold the same values for the render. Without an Atmos object, or without
  // its block, the shader keeps its last values.
  if (auto* atmos = dynamic_cast<Atmos*>(findAtmos()); atmos && atmos->pblock && pblock2) {
    const bool probabilistic = atmos->pblock->GetInt(pb_prob_rend, 0) != 0;
    const int samples = atmos->pblock->GetInt(pb_prob_samples, 0);
    const int samplesGi = atmos->pblock->GetInt(pb_prob_samples_gi, 0);
    pblock2->SetValue(pb_ps_prob_rend, 0, probabilistic ? 1 : 0);
    pblock2->SetValue(pb_ps_prob_samples, 0, samples);
    pblock2->SetValue(pb_ps_prob_samples_gi, 0, samplesGi);
    atmos->probabilistic = probabilistic;
    atmos->cameraSamples = samples;
    atmos->secondarySamples = samplesGi;
  }
  // The size by age is filled in only when its switch is on and the renderer's shader exists to
  // take it.
  if (pblock2 && pblock2->GetInt(pb_ps_szmul_pa, 0) && rendererShader) fillSizeByAge();
  return 1;
}

int ParticleShaderMaxGUI::RenderEnd(TimeValue) {
  renderStateFlags &= ~kMaterialEditorRender;
  return 1;
}

// Picks the reader that fits the node: the simulator's own for a particle group whose base object
// offers frame data, the standard one for the rest. The result is a new heap object, or null for a
// null node or when memory runs out.
ParticleDataReader3dsMaxBase* ParticleShaderMaxGUI::createParticleReader(INode* node) {
  if (!node) return nullptr;
  Object* base = node->GetObjectRef() ? node->GetObjectRef()->FindBaseObject() : nullptr;
  if (base && base->GetInterface(KestrixIds::kFrameDataInterface) && isParticleSysNode(node))
    return new (std::nothrow) ParticleDataReaderKestrix(node);
  return new (std::nothrow) ParticleDataReader3dsMaxStandard(node);
}
