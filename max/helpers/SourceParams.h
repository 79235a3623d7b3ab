// The sources' and the discharge modifier's classes as the host learns them when the library loads: their
// descriptors and parameter blocks, and the validator and accessor of a source's emitter list.
#pragma once

#include "max/descriptors/ClassDescriptor.h"
#include "max/helpers/DischargeModifier.h"
#include "max/helpers/KestrixSourceMax.h"
#include "max/simulator/KestrixIds.h"

// The rollouts' dialogs.
constexpr int kSourceDialog = 104;
// A liquid source's rollout has its own layout.
constexpr int kLiquidSourceDialog = 150;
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
  // The text above the emission amount and the amount's label; each mode shows its own amount.
  IDC_AMOUNT_STATUS = 1460,
  IDC_AMOUNT_LABEL,
  IDC_DISCHARGE_EDIT,
  IDC_DISCHARGE_SPIN,
  IDC_BRUSHEFFECT_EDIT,
  IDC_BRUSHEFFECT_SPIN,
  IDC_OUTVEL_EDIT,
  IDC_OUTVEL_SPIN,
  IDC_EMITTER_LIST,
  IDC_EMISSION_MODE,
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
                                          KestrixIds::kKestrixSourceMaxClassId, true};
  Descriptor();
  // A new fire/smoke source; null when it cannot be made.
  void* Create(BOOL loading = FALSE) override;
};

class KestrixSourceMax::LQDescriptor
    : public IdentifiedDescriptor<KestrixSourceMax::LQDescriptor, KestrixSourceMax::CommonDescriptor> {
 public:
  static constexpr ClassIdentity identity{u"LiquidSrc", u"LiquidSrc", HELPER_CLASS_ID,
                                          KestrixIds::kKestrixSourceMaxLQClassId, true};
  LQDescriptor();
  // A new liquid source; null when it cannot be made.
  void* Create(BOOL loading = FALSE) override;
};

// Which nodes may be picked as emitters: an empty entry; not without an owner, not a node already in the
// owner's list, not a source or the active-body solver; a simulator while the owner's `pick_ph` is on;
// geometry that converts to a triangle mesh and particle systems (the host's, thinkingParticles, the PRT
// Loader, and objects offering the host's particle-object extension interface).
class KestrixSourceMax::Validator : public PBValidator {
 public:
  BOOL Validate(PB2Value& v) override;
  BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex) override;
};

// Checks the nodes appended to `sources`, the last first: a node another source already emits from is
// refused with a message and removed; a solid node in a volume mode (inject, brush) brings the question
// whether to switch to surface force, make the node (or every such node) non-solid, or skip it (or every
// such node); the answer stays in the source's askAnswer, and an "all" answer is not asked again. What is
// left goes on to the chained accessor.
class KestrixSourceMax::Accessor : public PBAccessor {
 public:
  void TabChanged(tab_changes changeCode, ReferenceMaker* owner, ParamID id, int tabIndex,
                  int count) override;
  // The accessor the appended nodes go on to (the particle expander of getSourceAccessor); null: none.
  PBAccessor* chained = nullptr;
};

class DischargeModifier::Descriptor : public IdentifiedDescriptor<DischargeModifier::Descriptor> {
 public:
  static constexpr ClassIdentity identity{u"KYXParamMod", u"ParamModifier", HELPER_CLASS_ID,
                                          KestrixIds::kDischargeModifierClassId, false};
  // A new modifier, with its default curves unless loading; null when it cannot be made.
  void* Create(BOOL loading = FALSE) override;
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
