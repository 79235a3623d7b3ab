// The sources' and the discharge modifier's classes as the host learns them when the library loads: their
// descriptors and parameter blocks, and the validator and accessor of a source's emitter list. The source
// and modifier objects come with the helper objects; until then their descriptors' Create answers null.
#pragma once

#include "max/descriptors/ClassDescriptor.h"
#include "max/descriptors/KestrixClassIds.h"

// Parameter ids of the source block.
enum SourceParamId : ParamID {
  pb_discharge = 0,
  pb_temperature = 1,
  pb_smoke = 2,
  pb_sources = 6,
  pb_timebase = 7,
  pb_usedmap = 8,
  pb_usetmap = 9,
  pb_usesmap = 10,
  pb_dmap = 11,
  pb_tmap = 12,
  pb_smap = 13,
  pb_iconsize = 14,
  pb_pick_ph = 15,
  pb_ifnotsolid = 16,
  pb_mtl_index = 17,
  pb_useuvwmap = 19,
  pb_uvwmap = 20,
  pb_fuel = 21,
  pb_useflmap = 22,
  pb_flmap = 23,
  pb_uset = 24,
  pb_usesm = 25,
  pb_useuvw = 26,
  pb_usefl = 27,
  pb_partsize = 28,
  pb_usevel = 29,
  pb_velmult = 30,
  pb_useprt = 31,
  pb_particles = 32,
  pb_useprtmap = 33,
  pb_prtmap = 34,
  pb_prttype = 35,
  pb_liquidmode = 36,
  pb_noise = 37,
  pb_velmul = 38,
  pb_rgb = 39,
  pb_prtlife = 40,
  pb_prtlifevar = 41,
  pb_prtexportid = 42,
  pb_prtexportage = 43,
  pb_prt_shape = 44,
  pb_smxvelthr = 45,
  pb_prtxvel = 46,
  pb_prtxvelthr = 47,
  pb_dontask = 48,
  pb_dontshow = 49,
  pb_prtsphsz = 50,
  pb_dmoddisch = 51,
  pb_dmodt = 52,
  pb_dmodsm = 53,
  pb_dmodrgb = 54,
  pb_dmodfl = 55,
  pb_dmodprt = 56,
  pb_outvel = 57,
  pb_brusheffect = 58,
  pb_viscosity = 59,
  pb_usevisc = 60,
  pb_viscmap = 61,
  pb_useviscmap = 62,
  pb_dmodvisc = 63,
  pb_prtexportrgb = 64,
  pb_texuvw_geom = 65,
  pb_texuvw_geom_ch = 66,
  pb_texuvw_var_mode = 67,
  pb_texuvw_var_speed = 68,
  pb_prtexportvel = 69,
  pb_dmodvel = 70,
};

// Parameter ids of the discharge modifier's block; curve n's tables are 5 + 3n (positions), 6 + 3n (values)
// and 7 + 3n (point types).
enum DischargeModifierParamId : ParamID {
  pb_dm_iconsize = 0,
  pb_dm_dontshow = 1,
  pb_dm_dmodnext = 2,
  pb_dm_affectby = 3,
  pb_dm_affectspace = 4,
  pb_dm_diagram_first = 5,
};
constexpr int kDischargeModifierCurves = 14;

constexpr BlockID kSourceBlockId = 0x1234;
constexpr BlockID kDischargeModifierBlockId = 0x1234;
// The rollouts' dialogs.
constexpr int kSourceDialog = 104;
constexpr int kDischargeModifierDialog = 1291;

// Dialog controls of the source rollout that the map pairs bind.
enum SourceControlId {
  IDC_USETMAP = 1101,
  IDC_TMAP,
  IDC_USESMAP,
  IDC_SMAP,
  IDC_USEFLMAP,
  IDC_FLMAP,
  IDC_USEVISCMAP,
  IDC_VISCMAP,
};

class KestrixSourceMax {
 public:
  class CommonDescriptor;
  class Descriptor;
  class LQDescriptor;
  class Validator;
  class Accessor;
};

// The two source descriptors share this base, which embeds the source block: created empty and without a
// class descriptor, then given its descriptor and filled by the concrete descriptor.
class KestrixSourceMax::CommonDescriptor : public ClassDescriptor {
 public:
  CommonDescriptor();
  ParamBlockDesc2 pbdesc;
};

class KestrixSourceMax::Descriptor
    : public IdentifiedDescriptor<KestrixSourceMax::Descriptor, KestrixSourceMax::CommonDescriptor> {
 public:
  static constexpr ClassIdentity identity{u"KYXSource", u"KYXSource", HELPER_CLASS_ID,
                                          kKestrixSourceMaxClassId, true};
  Descriptor();
};

class KestrixSourceMax::LQDescriptor
    : public IdentifiedDescriptor<KestrixSourceMax::LQDescriptor, KestrixSourceMax::CommonDescriptor> {
 public:
  static constexpr ClassIdentity identity{u"LiquidSrc", u"LiquidSrc", HELPER_CLASS_ID,
                                          kKestrixSourceMaxLQClassId, true};
  LQDescriptor();
};

// Which nodes may be picked as emitters: an empty entry; not without an owner, not a node already in the
// owner's list, not a source or the active-body solver; a simulator while the owner's `pick_ph` is on;
// geometry that converts to a triangle mesh and particle systems (the host's, thinkingParticles, the PRT
// Loader). The host's particle-object extension interface is not asked: the host stand-in has none.
class KestrixSourceMax::Validator : public PBValidator {
 public:
  BOOL Validate(PB2Value& v) override;
  BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex) override;
};

// Watches appends to `sources`. The filtering of appended nodes and the hand-over to the particle expander
// come with the source object.
class KestrixSourceMax::Accessor : public PBAccessor {};

class DischargeModifier {
 public:
  class Descriptor;
};

class DischargeModifier::Descriptor : public IdentifiedDescriptor<DischargeModifier::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"KYXParamMod", u"ParamModifier", HELPER_CLASS_ID,
                                          kDischargeModifierClassId, false};
};

// Appends the source parameters in block order; the liquid flag chooses the liquid source's defaults, map
// pair controls and particle types.
void addSourceParams(ParamBlockDesc2& pbd, bool liquid);
// Appends one map pair: with controls a drop-down (none, texture map, vertex colour) and a map button,
// without them the same parameters with no control. The use-parameter starts at 1 either way.
void addMapPairParams(ParamBlockDesc2& pbd, ParamID useId, const MCHAR* useName, int useCtrl, ParamID mapId,
                      const MCHAR* mapName, int mapCtrl, bool withControls);

ClassDesc2* getKestrixSourceMaxDesc();
ClassDesc2* getKestrixSourceMaxLQDesc();
// The descriptor, with its block.
ClassDesc2* getDischargeModifierDesc();
// The static validator and accessor of `sources`.
KestrixSourceMax::Validator* getSourceValidator();
KestrixSourceMax::Accessor* getSourceAccessor();
