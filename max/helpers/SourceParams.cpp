/*
 * Describes the fire and liquid sources and the discharge modifier to the host, and guards the
 * sources' emitter list. Both source descriptors fill one parameter layout through
 * addSourceParams, with different defaults and controls, while the modifier's block is filled when
 * its descriptor is first requested. The validator judges a node as a candidate; the accessor
 * handles it once appended and may remove it, change the emission mode or make it non-solid before
 * the particle expander gets the rest. Validator and accessor are static objects shared by the
 * sources, so an answer that must last is kept in the source.
 */
#include "max/helpers/SourceParams.h"

#include <new>
#include <string>

#include "gui/win32/MessageBox.h"
#include "max/descriptors/DescriptorStrings.h"
#include "max/helpers/NodeProps.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/ParticleExpander.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/ParticleInterfaceIds.h"
#include "platform/host/WideFormat.h"

namespace {

constexpr float kDischargeLimit = 2000000000.0f;
constexpr float kHuge = 1e20f;

// The classes a particle source may be besides the host's own particle systems.
using KestrixIds::kPrtLoaderClassId;
using KestrixIds::kThinkingParticlesClassId;

// Items and values pair up by position, so the two lists must keep the same length and order: 0 is
// none, 1 a texture map, 2 the vertex colour.
const std::vector<StringResID> kMapUseItems{IDS_NONE, IDS_TEXTURE_MAP, IDS_VERTEX_COLOR};
const std::vector<int> kMapUseValues{0, 1, 2};

}  // namespace

// The block starts with a null class descriptor because this base is constructed before the
// concrete descriptor, which passes itself in through SetClassDesc from its own constructor.
KestrixSourceMax::CommonDescriptor::CommonDescriptor()
    : pbdesc(kSourceBlockId, u"KYX Source General Desc", 0, nullptr, P_AUTO_CONSTRUCT | P_AUTO_UI, 0) {
  pbdesc.AddMap(0, kSourceDialog);
}

KestrixSourceMax::Descriptor::Descriptor() {
  pbdesc.SetClassDesc(this);
  addSourceParams(pbdesc, false);
}

KestrixSourceMax::LQDescriptor::LQDescriptor() {
  pbdesc.SetClassDesc(this);
  addSourceParams(pbdesc, true);
}

void* KestrixSourceMax::Descriptor::Create(BOOL) {
  return new (std::nothrow) KestrixSourceMax(false);
}

void* KestrixSourceMax::LQDescriptor::Create(BOOL) {
  return new (std::nothrow) KestrixSourceMax(true);
}

void* DischargeModifier::Descriptor::Create(BOOL loading) {
  return new (std::nothrow) DischargeModifier(loading != FALSE);
}

// Both branches add the same ids, names and types in the same order, so a fire block and a liquid
// block differ here in their controls alone and the same ids can be read from either.
void addMapPairParams(ParamBlockDesc2& pbd, ParamID useId, const MCHAR* useName, int useCtrl, ParamID mapId,
                      const MCHAR* mapName, int mapCtrl, bool withControls) {
  if (withControls) {
    pbd.AddParam(useId, useName, TYPE_INT)
        .Default(1)
        .Ui(0, TYPE_INTLISTBOX, {useCtrl})
        .Items(kMapUseItems, kMapUseValues);
    pbd.AddParam(mapId, mapName, TYPE_TEXMAP).Ui(0, TYPE_TEXMAPBUTTON, {mapCtrl});
  } else {
    pbd.AddParam(useId, useName, TYPE_INT).Default(1);
    pbd.AddParam(mapId, mapName, TYPE_TEXMAP);
  }
}

void addSourceParams(ParamBlockDesc2& pbd, bool liquid) {
  // The one starting value serves both the inject power and the outgoing velocity: 50 for a liquid
  // source, 10 for a fire one.
  const float power = liquid ? 50.0f : 10.0f;
  const bool fireControls = !liquid;
  // The range is symmetric about zero, so the power may be negative, as may the outgoing velocity
  // below; the brush effect is confined to 0 to 100.
  pbd.AddParam(pb_discharge, u"discharge", TYPE_FLOAT, P_ANIMATABLE)
      .Default(power)
      .Range(-kDischargeLimit, kDischargeLimit)
      .Ui(0, TYPE_SPINNER, {IDC_DISCHARGE_EDIT, IDC_DISCHARGE_SPIN})
      .DisplayName(u"Inject Power");
  pbd.AddParam(pb_outvel, u"outvel", TYPE_WORLD, P_ANIMATABLE)
      .Default(power)
      .Range(-kDischargeLimit, kDischargeLimit)
      .Ui(0, TYPE_SPINNER, {IDC_OUTVEL_EDIT, IDC_OUTVEL_SPIN})
      .DisplayName(u"Outgoing Velocity");
  pbd.AddParam(pb_brusheffect, u"brusheffect", TYPE_FLOAT, P_ANIMATABLE)
      .Default(100.0f)
      .Range(0.0f, 100.0f)
      .Ui(0, TYPE_SPINNER, {IDC_BRUSHEFFECT_EDIT, IDC_BRUSHEFFECT_SPIN})
      .DisplayName(u"Brush Effect");
  pbd.AddParam(pb_temperature, u"temperature", TYPE_FLOAT, P_ANIMATABLE)
      .Default(2000.0f)
      .Range(0.0f, 1000000.0f)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Temperature");
  pbd.AddParam(pb_smoke, u"smoke", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 100.0f)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Smoke");
  pbd.AddParam(pb_viscosity, u"viscosity", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.0f)
      .Range(0.0f, 1.0f)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Viscosity");
  pbd.AddParam(pb_rgb, u"rgb", TYPE_RGBA)
      .Default(Point3(0.0f, 1.0f, 0.0f))
      .Ui(0, TYPE_COLORSWATCH)
      .DisplayName(u"RGB");
  pbd.AddParam(pb_fuel, u"fuel", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(0.0f, 10000.0f)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Fuel");
  pbd.AddParam(pb_velmult, u"velmult", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(-1000.0f, 1000.0f)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Motion Velocity");
  // The validator decides whether a node may enter the list, and the accessor reacts after nodes
  // were appended. Checks that need a message or a question to the user therefore belong to the
  // accessor.
  pbd.AddParam(pb_sources, u"sources", TYPE_INODE_TAB, P_VARIABLE_SIZE)
      .Ui(0, TYPE_NODELISTBOX, {IDC_EMITTER_LIST})
      .Validator(getSourceValidator())
      .Accessor(getSourceAccessor());
  pbd.AddParam(pb_usedmap, u"usedmap", TYPE_INT)
      .Default(1)
      .Ui(0, TYPE_INTLISTBOX)
      .Items(kMapUseItems, kMapUseValues);
  pbd.AddParam(pb_dmap, u"dmap", TYPE_TEXMAP).Ui(0, TYPE_TEXMAPBUTTON);
  // The temperature, smoke and fuel pairs bind controls for a fire source only. The viscosity pair
  // further down takes the opposite flag, so each kind of source binds just the pairs its rollout
  // uses.
  addMapPairParams(pbd, pb_usetmap, u"usetmap", IDC_USETMAP, pb_tmap, u"tmap", IDC_TMAP, fireControls);
  addMapPairParams(pbd, pb_usesmap, u"usesmap", IDC_USESMAP, pb_smap, u"smap", IDC_SMAP, fireControls);
  addMapPairParams(pbd, pb_useflmap, u"useflmap", IDC_USEFLMAP, pb_flmap, u"flmap", IDC_FLMAP, fireControls);
  pbd.AddParam(pb_useuvwmap, u"useuvwmap", TYPE_INT)
      .Default(1)
      .Ui(0, TYPE_INTLISTBOX)
      .Items(kMapUseItems, kMapUseValues);
  pbd.AddParam(pb_uvwmap, u"uvwmap", TYPE_TEXMAP).Ui(0, TYPE_TEXMAPBUTTON);
  addMapPairParams(pbd, pb_useviscmap, u"useviscmap", IDC_USEVISCMAP, pb_viscmap, u"viscmap", IDC_VISCMAP,
                   liquid);
  pbd.AddParam(pb_useprtmap, u"useprtmap", TYPE_INT)
      .Default(1)
      .Ui(0, TYPE_INTLISTBOX)
      .Items(kMapUseItems, kMapUseValues);
  pbd.AddParam(pb_prtmap, u"prtmap", TYPE_TEXMAP).Ui(0, TYPE_TEXMAPBUTTON);
  // EnableCtrls ties the listed parameters to this switch: their controls are enabled only while
  // it is on. The switches that follow work alike, each naming its amount and, where there is one,
  // its map pair, so a new dependent parameter has to be added to the list of its switch.
  pbd.AddParam(pb_uset, u"uset", TYPE_BOOL)
      .Default(true)
      .Ui(0, TYPE_SINGLECHEKBOX)
      .EnableCtrls({pb_temperature, pb_usetmap, pb_tmap});
  pbd.AddParam(pb_usesm, u"usesm", TYPE_BOOL)
      .Default(true)
      .Ui(0, TYPE_SINGLECHEKBOX)
      .EnableCtrls({pb_smoke, pb_usesmap, pb_smap});
  pbd.AddParam(pb_useuvw, u"useuvw", TYPE_BOOL)
      .Default(false)
      .Ui(0, TYPE_SINGLECHEKBOX)
      .EnableCtrls({pb_rgb, pb_useuvwmap, pb_uvwmap});
  pbd.AddParam(pb_usevisc, u"usevisc", TYPE_BOOL)
      .Default(false)
      .Ui(0, TYPE_SINGLECHEKBOX)
      .EnableCtrls({pb_viscosity, pb_useviscmap, pb_viscmap});
  pbd.AddParam(pb_usefl, u"usefl", TYPE_BOOL)
      .Default(false)
      .Ui(0, TYPE_SINGLECHEKBOX)
      .EnableCtrls({pb_fuel, pb_useflmap, pb_flmap});
  pbd.AddParam(pb_usevel, u"usevel", TYPE_BOOL)
      .Default(true)
      .Ui(0, TYPE_SINGLECHEKBOX)
      .EnableCtrls({pb_velmult});
  pbd.AddParam(pb_texuvw_geom, u"texuvw_geom", TYPE_BOOL)
      .Default(false)
      .Ui(0, TYPE_SINGLECHEKBOX)
      .EnableCtrls({pb_texuvw_geom_ch});
  pbd.AddParam(pb_texuvw_geom_ch, u"texuvw_geom_ch", TYPE_INT)
      .Default(1)
      .Range(0, 65535)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Mapping Channel");
  pbd.AddParam(pb_texuvw_var_mode, u"texuvw_var_mode", TYPE_INT)
      .Default(0)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_NO_VARIATION, IDS_ALONG_U, IDS_ALONG_V, IDS_ALONG_W, IDS_ALONG_GRID_NORMAL,
              IDS_ALONG_OBJECT_NORMAL, IDS_ALONG_WORLD_NORMAL},
             {0, 1, 2, 3, 4, 5, 6});
  pbd.AddParam(pb_texuvw_var_speed, u"texuvw_var_speed", TYPE_FLOAT)
      .Default(1.0f)
      .Range(0.0f, kHuge)
      .Ui(0, TYPE_SPINNER);
  pbd.AddParam(pb_timebase, u"timebase", TYPE_INT)
      .Default(0)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_ABSOLUTE_TIME, IDS_PARTICLE_AGE});
  pbd.AddParam(pb_iconsize, u"iconsize", TYPE_FLOAT).Default(1.0f).Range(0.0f, 20000000.0f);
  pbd.AddParam(pb_pick_ph, u"pick_ph", TYPE_BOOL).Default(true);
  // The accessor relies on these numbers: it treats 0 and 1 as the volume modes, which need
  // non-solid emitters, and writes 2 when the user chooses surface force.
  pbd.AddParam(pb_ifnotsolid, u"ifnotsolid", TYPE_INT)
      .Default(2)
      .Ui(0, TYPE_INTLISTBOX, {IDC_EMISSION_MODE})
      .Items({IDS_VOLUME_INJECT, IDS_VOLUME_BRUSH, IDS_SURFACE_FORCE}, {0, 1, 2});
  // The values are bit masks: drag, 0x30000, is 0x10000 for foam and 0x20000 for splash taken
  // together. A liquid source offers no drag and starts at foam; a fire source starts at drag.
  if (liquid)
    pbd.AddParam(pb_prttype, u"prttype", TYPE_INT)
        .Default(0x10000)
        .Ui(0, TYPE_INTLISTBOX)
        .Items({IDS_FOAM, IDS_SPLASH}, {0x10000, 0x20000});
  else
    pbd.AddParam(pb_prttype, u"prttype", TYPE_INT)
        .Default(0x30000)
        .Ui(0, TYPE_INTLISTBOX)
        .Items({IDS_DRAG, IDS_FOAM, IDS_SPLASH}, {0x30000, 0x10000, 0x20000});
  pbd.AddParam(pb_mtl_index, u"mtl_index", TYPE_INT)
      .Default(0)
      .Range(0, 65535)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Material Index");
  pbd.AddParam(pb_partsize, u"partsize", TYPE_BOOL).Default(false);
  // Off by default, so the ten particle parameters listed here start disabled.
  pbd.AddParam(pb_useprt, u"useprt", TYPE_BOOL)
      .Default(false)
      .Ui(0, TYPE_SINGLECHEKBOX)
      .EnableCtrls({pb_particles, pb_useprtmap, pb_prtmap, pb_prtlife, pb_prtlifevar, pb_prttype,
                    pb_prtexportvel, pb_prtexportid, pb_prtexportage, pb_prtexportrgb});
  pbd.AddParam(pb_particles, u"particles", TYPE_FLOAT, P_ANIMATABLE)
      .Default(100.0f)
      .Range(0.0f, kHuge)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Particles");
  pbd.AddParam(pb_prtlife, u"prtlife", TYPE_FLOAT, P_ANIMATABLE)
      .Default(10000.0f)
      .Range(0.0f, kHuge)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Particles");
  pbd.AddParam(pb_prtlifevar, u"prtlifevar", TYPE_FLOAT).Default(0.0f).Range(0.0f, kHuge).Ui(0, TYPE_SPINNER);
  pbd.AddParam(pb_prtexportvel, u"prtexportvel", TYPE_BOOL).Default(false).Ui(0, TYPE_SINGLECHEKBOX);
  pbd.AddParam(pb_prtexportid, u"prtexportid", TYPE_BOOL).Default(false).Ui(0, TYPE_SINGLECHEKBOX);
  pbd.AddParam(pb_prtexportage, u"prtexportage", TYPE_BOOL).Default(false).Ui(0, TYPE_SINGLECHEKBOX);
  pbd.AddParam(pb_prtexportrgb, u"prtexportrgb", TYPE_BOOL).Default(true).Ui(0, TYPE_SINGLECHEKBOX);
  pbd.AddParam(pb_liquidmode, u"liquidmode", TYPE_BOOL).Default(false);
  pbd.AddParam(pb_noise, u"noise", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.0f)
      .Range(0.0f, 1000.0f)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Noise");
  pbd.AddParam(pb_velmul, u"velmul", TYPE_BOOL);
  pbd.AddParam(pb_smxvelthr, u"smxvelthr", TYPE_FLOAT);
  pbd.AddParam(pb_prtxvel, u"prtxvel", TYPE_BOOL);
  pbd.AddParam(pb_prtxvelthr, u"prtxvelthr", TYPE_FLOAT);
  // The lower bound stays just above zero, so the range admits no zero or negative size.
  pbd.AddParam(pb_prtsphsz, u"prtsphsz", TYPE_WORLD, P_ANIMATABLE)
      .Default(2.0f)
      .Range(1e-6f, 10000.0f)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Custom Size");
  // The stored value is not the list position: the third item, custom size, stores 3 and the
  // fourth, particle shape, stores 2. Code that reads the parameter must compare values, not
  // positions.
  pbd.AddParam(pb_prt_shape, u"prt_shape", TYPE_INT)
      .Default(0)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_SPHERE_ONE_VOXEL, IDS_SPHERE_PARTICLE_SIZE, IDS_SPHERE_CUSTOM_SIZE, IDS_PARTICLE_SHAPE},
             {0, 1, 3, 2});
  // Eight node links, each with a parameter of its own and no control bound here.
  pbd.AddParam(pb_dmoddisch, u"dmoddisch", TYPE_INODE);
  pbd.AddParam(pb_dmodt, u"dmodt", TYPE_INODE);
  pbd.AddParam(pb_dmodsm, u"dmodsm", TYPE_INODE);
  pbd.AddParam(pb_dmodfl, u"dmodfl", TYPE_INODE);
  pbd.AddParam(pb_dmodrgb, u"dmodrgb", TYPE_INODE);
  pbd.AddParam(pb_dmodprt, u"dmodprt", TYPE_INODE);
  pbd.AddParam(pb_dmodvisc, u"dmodvisc", TYPE_INODE);
  pbd.AddParam(pb_dmodvel, u"dmodvel", TYPE_INODE);
  pbd.AddParam(pb_dontask, u"dontask", TYPE_INT).Default(0);
  pbd.AddParam(pb_dontshow, u"dontshow", TYPE_INT_TAB, P_VARIABLE_SIZE);
}

// With no owner to consult, the call below accepts an empty entry and refuses any node.
BOOL KestrixSourceMax::Validator::Validate(PB2Value& v) {
  return Validate(v, nullptr, pb_sources, 0);
}

// Refusals come first, then the kinds that are accepted, and the order matters. A simulator is
// settled by pick_ph before the particle and mesh tests, so one that would also pass those cannot
// slip in while the option is off. An owner without a source block refuses simulators but can
// still accept ordinary geometry, since the duplicate check is then skipped.
BOOL KestrixSourceMax::Validator::Validate(PB2Value& v, ReferenceMaker* owner, ParamID, int) {
  if (!v.r) return TRUE;
  // The superclass test is what makes the cast to INode on the next line valid.
  if (!owner || v.r->SuperClassID() != BASENODE_CLASS_ID) return FALSE;
  auto* node = static_cast<INode*>(v.r);
  // The object is evaluated at the current time, so the tests see the result of the node's
  // modifiers and not just its base object.
  Object* obj = node->EvalWorldState(GetCOREInterface()->GetTime()).obj;
  if (!obj) return FALSE;
  const Class_ID cid = obj->ClassID();
  if (KestrixSourceMax::isSourceClass(cid) || cid == KestrixIds::kActiveBodySolver3dsMaxClassId) return FALSE;
  IParamBlock2* pb = owner->GetParamBlockByID(kSourceBlockId);
  if (pb) {
    for (int i = 0; i < pb->Count(pb_sources); ++i)
      if (pb->GetINode(pb_sources, 0, i) == node) return FALSE;
  }
  if (obj->GetInterface(KestrixIds::kSimulatorInterface)) return pb && pb->GetInt(pb_pick_ph) != 0;
  if (obj->CanConvertToType(triObjectClassID) || obj->IsParticleSystem()) return TRUE;
  if (cid == kThinkingParticlesClassId || cid == kPrtLoaderClassId) return TRUE;
  return obj->GetInterface(PARTICLEOBJECTEXT_INTERFACE) ? TRUE : FALSE;
}

// Works on the entries from tabIndex to tabIndex + count - 1 and ignores changes other than
// appends to the emitter list. The number of entries that stay is tracked in remaining, because
// both the conflict check and the skip answers delete from the list while it is being walked.
void KestrixSourceMax::Accessor::TabChanged(tab_changes changeCode, ReferenceMaker* owner, ParamID id,
                                            int tabIndex, int count) {
  if (changeCode != tab_append || id != pb_sources || !owner) return;
  IParamBlock2* pb = owner->GetParamBlockByID(kSourceBlockId);
  if (!pb) return;
  auto* source = dynamic_cast<KestrixSourceMax*>(owner);
  int remaining = count;
  // Walking backwards keeps the indices still to be visited valid after a deletion. With three
  // nodes appended at index 2 the visits are 4, 3, 2: deleting entry 3 moves the old entry 4 down
  // to 3, which has already been handled, and leaves entry 2 in place.
  for (int k = count - 1; k >= 0; --k) {
    const int at = tabIndex + k;
    INode* node = pb->GetINode(pb_sources, 0, at);
    if (!node) continue;
    if (INode* other = findSourceEmittingFrom(node, owner)) {
      std::string text = "Node '" + HostText::toUtf8(node->GetName()) + "' is already in use by source '" +
                         HostText::toUtf8(other->GetName()) +
                         "'. Please first remove it from the other source.";
      showMessageBox(text.c_str(), MB_OK | MB_ICONHAND);
      pb->Delete(pb_sources, at, 1);
      --remaining;
      continue;
    }
    // The mode is read again for each node because an earlier answer may have changed it: once
    // surface force is chosen the mode is 2, and the nodes still to come pass without a question.
    const int mode = pb->GetInt(pb_ifnotsolid, 0);
    if ((mode != 0 && mode != 1) || getNodePropertyInt(node, kyxfdObjSolid, 0) == 0 || !source) continue;
    // Only the two "all" answers suppress the question, and they hold for later appends too while
    // askAnswer keeps them. After any other answer the next solid node is asked about again.
    if (source->askAnswer != kAnswerMakeAllNonSolid && source->askAnswer != kAnswerSkipAllSolids) {
      const std::string modeName = mode == 0 ? "Inject" : "Brush";
      std::string text =
          "In " + modeName + " mode only non-solid emitters can be used.\n\nMake '" +
          HostText::toUtf8(node->GetName()) +
          "' non-solid, or switch the emission mode to Surface Force, which also works with solid "
          "emitters?";
      source->askAnswer = showMessageBox(text.c_str(), kMessageBoxCustomButtons | MB_ICONQUESTION, nullptr,
                                         nullptr, nullptr, -1, IDYES, u"Use Surface Force", u"Make Non-Solid",
                                         u"Make All Non-Solid", u"Skip", u"Skip All Solids");
    }
    // Runs for a fresh answer and for a remembered "all" answer alike.
    switch (source->askAnswer) {
      case kAnswerSurfaceForce:
        pb->SetValue(pb_ifnotsolid, 0, 2);
        break;
      case kAnswerMakeNonSolid:
      // Both answers clear the solid property of this one node; the "all" form reaches the others
      // because the question is skipped when their turn comes.
      case kAnswerMakeAllNonSolid:
        if (KyxNodePropsCustAttrib* props = getNodePropsCustAttrib(node, true); props && props->pblock)
          props->pblock->SetValue(kyxfdObjSolid, 0, 0);
        break;
      case kAnswerSkip:
      case kAnswerSkipAllSolids:
        pb->Delete(pb_sources, at, 1);
        --remaining;
        break;
      // Any other result leaves the node in the list, still solid, and the mode unchanged.
      default:
        break;
    }
  }
  // The rollout's particle controls follow the emitters that stayed.
  if (source) source->refreshPanel(source->getParamMap());
  // The deletions have closed the gaps, so the surviving nodes are contiguous from tabIndex. Of
  // three nodes appended at 2 with one deleted, the chained accessor gets index 2 and count 2; if
  // none survive it is not called.
  if (chained && remaining > 0) chained->TabChanged(changeCode, owner, id, tabIndex, remaining);
}

KestrixSourceMax::Validator* getSourceValidator() {
  static KestrixSourceMax::Validator validator;
  return &validator;
}

KestrixSourceMax::Accessor* getSourceAccessor() {
  // A picked Particle Flow system, thinkingParticles object or simulator offers its events, groups or
  // particle systems; a picked simulator is itself one of the choices.
  static ParticleExpander expander(0, true);
  // The link to the expander is made once, while the static is initialised. The accessor keeps a
  // plain pointer, which stays valid because the expander is static as well.
  static KestrixSourceMax::Accessor accessor = [] {
    KestrixSourceMax::Accessor made;
    made.chained = &expander;
    return made;
  }();
  return &accessor;
}

// The descriptor's constructor fills its embedded block, so the first call yields a complete
// descriptor and no separate filling step is needed, unlike for the modifier.
ClassDesc2* getKestrixSourceMaxDesc() {
  static KestrixSourceMax::Descriptor desc;
  return &desc;
}

ClassDesc2* getKestrixSourceMaxLQDesc() {
  static KestrixSourceMax::LQDescriptor desc;
  return &desc;
}

namespace {

// Adds the scalar settings and then three variable-size tables for each curve: two of floats, p
// and v, and one of integers, i.
void addDischargeModifierParams(ParamBlockDesc2& pbd) {
  pbd.AddParam(pb_dm_iconsize, u"iconsize", TYPE_FLOAT).Default(5.0f);
  pbd.AddParam(pb_dm_dontshow, u"dontshow", TYPE_INT_TAB, P_VARIABLE_SIZE);
  pbd.AddParam(pb_dm_dmodnext, u"dmodnext", TYPE_INODE);
  pbd.AddParam(pb_dm_affectby, u"affectby", TYPE_INT)
      .Default(0)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_NONE, IDS_RANDOM, IDS_POSITION_X, IDS_POSITION_Y, IDS_POSITION_Z, IDS_NORMAL_X,
              IDS_NORMAL_Y, IDS_NORMAL_Z, IDS_VELOCITY_X, IDS_VELOCITY_Y, IDS_VELOCITY_Z, IDS_VELOCITY,
              IDS_PARTICLE_AGE, IDS_PARTICLE_SIZE},
             {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
  pbd.AddParam(pb_dm_affectspace, u"affectspace", TYPE_INT)
      .Default(1)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_OBJECT, IDS_GRID, IDS_WORLD}, {0, 1, 2});
  static const MCHAR* const kSuffixes[3] = {u"p", u"v", u"i"};
  static const ParamType2 kTypes[3] = {TYPE_FLOAT_TAB, TYPE_FLOAT_TAB, TYPE_INT_TAB};
  for (int n = 0; n < kDischargeModifierCurves; ++n) {
    for (int k = 0; k < 3; ++k) {
      std::u16string number;
      // std::to_string yields ASCII digits here, so widening them one character at a time gives
      // correct UTF-16.
      for (char c : std::to_string(n)) number += static_cast<char16_t>(c);
      std::u16string name = u"diagram_" + number + u".diagram_" + number + u"_" + kSuffixes[k];
      // Ids run in threes from pb_dm_diagram_first: curve 2 with k = 1 gets first + 7 and the name
      // diagram_2.diagram_2_v. The id range after the first must stay free for 3 *
      // kDischargeModifierCurves entries.
      pbd.AddParam(static_cast<ParamID>(pb_dm_diagram_first + 3 * n + k), name.c_str(), kTypes[k],
                   P_ANIMATABLE | P_VARIABLE_SIZE)
          .DisplayName(u"Discharge Modifier Diagram");
    }
  }
}

}  // namespace

ClassDesc2* getDischargeModifierDesc() {
  static DischargeModifier::Descriptor desc;
  // The block takes the descriptor's address, so the descriptor is declared before it.
  static ParamBlockDesc2 pbdesc(kDischargeModifierBlockId, u"KYXParamMod PBDesc", 0, &desc,
                                P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
  static const bool filled = [] {
    pbdesc.AddMap(0, kDischargeModifierDialog);
    addDischargeModifierParams(pbdesc);
    return true;
  }();
  (void)filled;
  return &desc;
}
