/*
 * Describes the particle shader's parameter block over four rollouts, decides which nodes its
 * source list accepts and picks the reader for a source node. The first call of
 * getParticleShaderMaxGUIDesc makes the shared validators and the expander, then the descriptor
 * and the block, and fills the block once; later calls return the same descriptor. The constructor
 * goes through that function, so the block description exists before an object asks for its own
 * block. The validator judges a node's evaluated object, while createParticleReader looks at the
 * base object beneath its modifiers.
 */
#include "max/descriptors/ParticleShaderMaxGUI.h"

#include <new>

#include "max/descriptors/RenderDescriptors.h"
#include "max/descriptors/ShaderSolverStrings.h"
#include "max/runcontrol/scene/ParticleDataReader3dsMaxStandard.h"
#include "max/runcontrol/scene/ParticleDataReaderKestrix.h"
#include "max/simulator/IEValidator.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/SharedParamObjects.h"
#include "max/simulator/SimNodeFunctions.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/ParticleInterfaceIds.h"

namespace {

// Each of these ids serves both as the map id and as the dialog template id when the maps are
// added, so a changed value has to match a template as well.
constexpr MapID kGeneral = kParticleShaderGeneralMap;
constexpr MapID kShading = kParticleShaderShadingMap;
constexpr MapID kFog = kParticleShaderFogMap;
constexpr MapID kPoints = kParticleShaderPointsMap;

// Adds the first group of the general rollout's parameters; addGeneralTail adds the rest after
// those of the other rollouts.
void addGeneralHead(ParamBlockDesc2& pbd) {
  pbd.AddParam(pb_ps_part_systems, u"part_systems", TYPE_INODE_TAB, P_VARIABLE_SIZE)
      .Ui(kGeneral, TYPE_NODELISTBOX)
      .Validator(&particleShaderSourceValidator())
      .Accessor(&ParticleShaderMaxGUI::partSystemsExpander());
  // A parameter without a Ui call, like this one, iconsize or tintcolor, has no control in a
  // rollout and changes only through the block.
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
  // TYPE_WORLD marks a distance in scene units, which the host shows in the user's units, whereas
  // szmul above is a plain factor. Choosing the wrong type would change how the value behaves when
  // the scene's units change.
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
  // The second list of Items gives the value stored for the string at the same place in the first,
  // so the default 3 selects IDS_PS_APPROXIMATE_SHADOWS. Scenes save the number, so a new entry
  // needs a new value and the old ones must keep theirs.
  pbd.AddParam(pb_ps_scattering, u"scattering", TYPE_INT)
      .Default(3)
      .Ui(kGeneral, TYPE_INTLISTBOX)
      .Items({IDS_PS_RAY_TRACED_GI, IDS_PS_DISABLED, IDS_PS_APPROXIMATE, IDS_PS_APPROXIMATE_SHADOWS},
             {0, 1, 2, 3})
      .EnableCtrls({pb_ps_difmul});
  // Stored values again equal the list positions: the default 3 is IDS_PS_POINTS, and fog is 4.
  // Unlike the other lists here, this one reports its changes to an accessor, the shared one of
  // CBaseComponent.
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
  // Uses the same validator object as the glass node of the shading rollout, so a change to its
  // rules affects both.
  pbd.AddParam(pb_ps_gizmo, u"gizmo", TYPE_INODE)
      .Ui(kGeneral, TYPE_PICKNODEBUTTON)
      .Validator(&particleShaderGeometryValidator());
  pbd.AddParam(pb_ps_useliquid, u"useliquid", TYPE_BOOL).Default(false).Ui(kGeneral, TYPE_SINGLECHEKBOX);
  pbd.AddParam(pb_ps_liquid, u"liquid", TYPE_INODE)
      .Ui(kGeneral, TYPE_PICKNODEBUTTON)
      .Validator(&renderSourceValidator);
  pbd.AddParam(pb_ps_invgizmo, u"invgizmo", TYPE_BOOL).Default(false).Ui(kGeneral, TYPE_SINGLECHEKBOX);
}

// Adds the parameters of the shading rollout. Only the highlight and pressure values are
// animatable; the others hold one value for the whole animation.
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

// Fills two rollouts: fogres and fogmult go to the fog map, and the parameters from mbstep on go
// to the points map, except ptSizeExtra, which has no control.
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
  // Kept as a parameter of its own beside fogmult, with a different default (1.0 against 0.111)
  // and no control, so the two must not be read as one value.
  pbd.AddParam(pb_ps_fogmult_legacy, u"fogmult_legacy", TYPE_FLOAT).Default(1.0f);
  // The range starts just above zero, unlike that of fogres, so the spinner cannot give a step of
  // zero length.
  pbd.AddParam(pb_ps_mbstep, u"mbstep", TYPE_WORLD, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.00001f, 100000.0f)
      .Ui(kPoints, TYPE_SPINNER)
      .DisplayName(u"Motion Blur Step");
  pbd.AddParam(pb_ps_mblimit, u"mblimit", TYPE_INT).Default(100).Range(1, 1000000).Ui(kPoints, TYPE_SPINNER);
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

// Adds the remaining general parameters. Many of them have no control and hold state that code or
// scripts set.
void addGeneralTail(ParamBlockDesc2& pbd) {
  pbd.AddParam(pb_ps_velmult, u"velmult", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(-1000000.0f, 1000000.0f)
      .Ui(kGeneral, TYPE_SPINNER)
      .DisplayName(u"Motion Blur Multiplier");
  // EnableCtrls ties the control of subred to this checkbox, so the reduction can be edited only
  // while the light cache is on.
  pbd.AddParam(pb_ps_lightcache, u"lightcache", TYPE_BOOL)
      .Default(true)
      .Ui(kGeneral, TYPE_SINGLECHEKBOX)
      .EnableCtrls({pb_ps_subred});
  // The upper limit stays below 1, so the spinner cannot reach a full reduction.
  pbd.AddParam(pb_ps_subred, u"subred", TYPE_FLOAT)
      .Default(0.9f)
      .Range(0.0f, 0.999f)
      .Ui(kGeneral, TYPE_SPINNER);
  pbd.AddParam(pb_ps_geommode, u"geommode", TYPE_BOOL).Default(false).Ui(kGeneral, TYPE_SINGLECHEKBOX);
  pbd.AddParam(pb_ps_lockcontent, u"lockcontent", TYPE_BOOL).Default(false);
  pbd.AddParam(pb_ps_dontask, u"dontask", TYPE_INT).Default(0);
  pbd.AddParam(pb_ps_dontaskresult, u"dontaskresult", TYPE_INT).Default(0);
  // The two lists are of variable size, while dontask and dontaskresult above hold a single number
  // each.
  pbd.AddParam(pb_ps_dontshow, u"dontshow", TYPE_INT_TAB, P_VARIABLE_SIZE);
  pbd.AddParam(pb_ps_dontshowresult, u"dontshowresult", TYPE_INT_TAB, P_VARIABLE_SIZE);
  pbd.AddParam(pb_ps_cntmul, u"cntmul", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 1000000000.0f)
      .Ui(kGeneral, TYPE_SPINNER)
      .DisplayName(u"Count Multiplier");
  pbd.AddParam(pb_ps_prob_rend, u"prob_rend", TYPE_BOOL).Default(false);
  pbd.AddParam(pb_ps_prob_samples, u"prob_samples", TYPE_INT).Default(-1);
  pbd.AddParam(pb_ps_prob_samples_gi, u"prob_samples_gi", TYPE_INT).Default(-1);
  pbd.AddParam(pb_ps_cntmul_inc_meth, u"cntmul_inc_meth", TYPE_INT).Default(1);
  pbd.AddParam(pb_ps_cntmul_inc_nbrs, u"cntmul_inc_nbrs", TYPE_INT).Default(6);
}

}  // namespace

// One instance serves every parameter that names it. The block keeps its address, so it has to be
// a static object and not a temporary.
TriMeshValidator& particleShaderGeometryValidator() {
  static TriMeshValidator validator;
  return validator;
}

PBValidator& particleShaderSourceValidator() {
  static ParticleShaderMaxGUI::Validator validator;
  return validator;
}

// Forwards with no owner and the id of the source list, so that both forms apply the same rules.
BOOL ParticleShaderMaxGUI::Validator::Validate(PB2Value& v) {
  return Validate(v, nullptr, pb_ps_part_systems, 0);
}

// The parameter id and index are ignored: the duplicate test always looks in part_systems. The
// tests run from cheap to costly, and the node is evaluated only after the value has passed the
// earlier ones.
BOOL ParticleShaderMaxGUI::Validator::Validate(PB2Value& v, ReferenceMaker* owner, ParamID, int) {
  bool isNode = true;
  INode* node = validatedNode(v, isNode);
  if (!isNode) return FALSE;
  // An empty value is accepted, so an entry can be cleared; this also keeps the null node away
  // from the evaluation below.
  if (!node) return TRUE;
  if (nodeInOwnerLists(owner, pb_ps_part_systems, node)) return FALSE;
  // The evaluated object is the result of the node's modifiers at the current time, so the same
  // node may be judged differently at another frame.
  Object* obj = node->EvalWorldState(GetCOREInterface()->GetTime()).obj;
  if (!obj) return FALSE;
  if (obj->IsParticleSystem()) return TRUE;
  const Class_ID cid = obj->ClassID();
  // These two classes are accepted by class id even when they do not report themselves as particle
  // systems.
  if (cid == KestrixIds::kThinkingParticlesClassId || cid == KestrixIds::kPrtLoaderClassId) return TRUE;
  // The last chance is the extension interface. A plain box, for example, fails all three tests
  // and is refused.
  return obj->GetInterface(PARTICLEOBJECTEXT_INTERFACE) ? TRUE : FALSE;
}

ParticleExpander& ParticleShaderMaxGUI::partSystemsExpander() {
  static ParticleExpander expander(0, false);
  return expander;
}

void* ParticleShaderMaxGUI::Descriptor::Create(BOOL) {
  return new (std::nothrow) ParticleShaderMaxGUI;
}

ClassDesc2* getParticleShaderMaxGUIDesc() {
  // The objects the block points to are made before it, so that they outlive it.
  ParticleShaderMaxGUI::partSystemsExpander();
  particleShaderSourceValidator();
  particleShaderGeometryValidator();
  ClassDesc2* desc = descriptorInstance<ParticleShaderMaxGUI::Descriptor>();
  // Made after the descriptor it is attached to. The final 0 is the reference number, and
  // P_AUTO_CONSTRUCT lets MakeAutoParamBlocks create the block for a new shader.
  static ParamBlockDesc2 pbdesc(kParticleShaderBlockId, u"foam desc", 0, desc, P_AUTO_CONSTRUCT | P_MULTIMAP,
                                0);
  // A static initializer runs once, so repeated calls do not add the parameters again. The maps
  // come first because the parameters' Ui calls name them.
  static const bool filled = [] {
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

ParticleShaderMaxGUI::ParticleShaderMaxGUI() {
  getParticleShaderMaxGUIDesc()->MakeAutoParamBlocks(this);
}

ClassDesc2* ParticleShaderMaxGUI::getClassDesc() {
  return getParticleShaderMaxGUIDesc();
}

ParticleDataReader3dsMaxBase* ParticleShaderMaxGUI::createParticleReader(INode* node) {
  if (!node) return nullptr;
  // FindBaseObject goes below any modifiers on the node; a node without an object leaves base null
  // and falls through to the standard reader.
  Object* base = node->GetObjectRef() ? node->GetObjectRef()->FindBaseObject() : nullptr;
  // Both conditions must hold: an object with the frame-data interface whose node is not a
  // particle-system node gets the standard reader.
  if (base && base->GetInterface(KestrixIds::kFrameDataInterface) && isParticleSysNode(node))
    return new (std::nothrow) ParticleDataReaderKestrix(node);
  return new (std::nothrow) ParticleDataReader3dsMaxStandard(node);
}
