/*
 * Describes the parameter blocks of the two tuners and builds the tuner objects that carry them. A
 * descriptor's constructor links its condition and action descriptions to itself and fills them
 * through shared helpers, so the tuners differ mainly in ids, channel lists and validators. Create
 * makes a tuner, whose constructor asks its class's descriptor for the blocks. The condition block
 * belongs in the base's pblock2 at reference 0, the action block in actionBlock at reference 1,
 * and the accessors must keep to those numbers.
 */
#include "max/descriptors/TunerObjects.h"

#include <new>

#include "max/descriptors/DescriptorStrings.h"
#include "max/descriptors/HelperDescriptors.h"
#include "max/descriptors/HelperParamStrings.h"
#include "max/simulator/ValidatorForces.h"

namespace {

constexpr float kActionValueLimit = 1000000.0f;
constexpr float kForceMultLimit = 10000.0f;

// Each tuner's unit has its own validator of the force list.
ValidatorForces voxelForceValidator;
ValidatorForces particleForceValidator;

// The condition tree: its root and every node of it by kind.
void addConditionTree(ParamBlockDesc2& pbd, ParamID root, ParamID values, ParamID maths, ParamID compares,
                      ParamID logics) {
  // Ids come from the caller because the tuners number the same names differently: cond_root is 1
  // in the voxel block and 2 in the particle block.
  pbd.AddParam(root, u"cond_root", TYPE_INODE);
  pbd.AddParam(values, u"cond_values", TYPE_INODE_TAB, P_VARIABLE_SIZE);
  pbd.AddParam(maths, u"cond_maths", TYPE_INODE_TAB, P_VARIABLE_SIZE);
  pbd.AddParam(compares, u"cond_compares", TYPE_INODE_TAB, P_VARIABLE_SIZE);
  pbd.AddParam(logics, u"cond_logics", TYPE_INODE_TAB, P_VARIABLE_SIZE);
}

void addTunerIconSize(ParamBlockDesc2& pbd, ParamID id) {
  pbd.AddParam(id, u"iconsize", TYPE_FLOAT).Default(1.0f).Range(0.0f, 20000000.0f);
}

void addChangeKind(ParamBlockDesc2& pbd, ParamID id) {
  // Items pair with the numbers by position, so the default 0 means increase and 2 means set to.
  pbd.AddParam(id, u"tun_act_chan_change", TYPE_INT)
      .Default(0)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_HP_INCREASE, IDS_HP_DECREASE, IDS_HP_SET_TO}, {0, 1, 2});
}

void addActionValue(ParamBlockDesc2& pbd, ParamID value, ParamID buildup) {
  // The value may go down to -1000000, while the build-up time shares the upper limit but starts
  // at 0.
  pbd.AddParam(value, u"tun_act_value", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(-kActionValueLimit, kActionValueLimit)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Tuner Act Channel Value");
  pbd.AddParam(buildup, u"tun_buildup_time", TYPE_FLOAT, P_ANIMATABLE)
      .Default(0.0f)
      .Range(0.0f, kActionValueLimit)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Buildup Time");
}

void addSwitch(ParamBlockDesc2& pbd, ParamID id, const MCHAR* name, bool on, const MCHAR* shown) {
  pbd.AddParam(id, name, TYPE_BOOL, P_ANIMATABLE).Default(on).Ui(0, TYPE_SINGLECHEKBOX).DisplayName(shown);
}

void addForces(ParamBlockDesc2& pbd, ParamID list, ParamID mult, PBValidator* validator) {
  // Add and remove buttons only: a force is never replaced in place.
  pbd.AddParam(list, u"tun_force_list", TYPE_INODE_TAB, P_VARIABLE_SIZE)
      .Ui(0, TYPE_NODELISTBOX)
      .Validator(validator);
  pbd.AddParam(mult, u"tun_force_mult", TYPE_FLOAT, P_ANIMATABLE)
      .Default(1.0f)
      .Range(-kForceMultLimit, kForceMultLimit)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Force Multiplier");
}

// Which block a tuner answers for an id; its blocks stand at references 0 and 1.
IParamBlock2* blockWithId(IParamBlock2* conditions, IParamBlock2* actions, BlockID id) {
  // Either pointer may be null, so each is tested before its ID is read; an id matching neither
  // block gives null.
  if (conditions && conditions->ID() == id) return conditions;
  return actions && actions->ID() == id ? actions : nullptr;
}

}  // namespace

void addVoxelTunerParams(ParamBlockDesc2& conditions, ParamBlockDesc2& actions) {
  addConditionTree(conditions, vt_cond_root, vt_cond_values, vt_cond_maths, vt_cond_compares, vt_cond_logics);
  addTunerIconSize(conditions, vt_iconsize);
  // From here on the condition block's parameters have no control or default; the action block
  // declares similar tun_ parameters with controls.
  conditions.AddParam(vt_enabled, u"enabled", TYPE_BOOL, P_ANIMATABLE).DisplayName(u"Enabled");
  conditions.AddParam(vt_act_chan, u"act_chan", TYPE_INT);
  conditions.AddParam(vt_act_chan_change, u"act_chan_change", TYPE_INT);
  conditions.AddParam(vt_act_value, u"act_value", TYPE_FLOAT, P_ANIMATABLE)
      .DisplayName(u"Tuner Act Channel Value");
  conditions.AddParam(vt_buildup_time, u"buildup_time", TYPE_FLOAT, P_ANIMATABLE)
      .DisplayName(u"Buildup Time");

  addSwitch(actions, vt_tun_enabled, u"tun_enabled", true, u"Enabled");
  // Items and codes pair up by position, and codes are not list positions: the default 1 is
  // temperature, but fuel, the third item, is 10 and undivided velocity is 100.
  actions.AddParam(vt_tun_act_chan, u"tun_act_chan", TYPE_INT)
      .Default(1)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_HP_TEMPERATURE, IDS_HP_SMOKE, IDS_HP_FUEL, IDS_HP_VELOCITY, IDS_HP_VELOCITY_X,
              IDS_HP_VELOCITY_Y, IDS_HP_VELOCITY_Z, IDS_HP_RGB_RED, IDS_HP_RGB_GREEN, IDS_HP_RGB_BLUE},
             {1, 2, 10, 100, 4, 5, 6, 7, 8, 9});
  addChangeKind(actions, vt_tun_act_chan_change);
  addActionValue(actions, vt_tun_act_value, vt_tun_buildup_time);
  addSwitch(actions, vt_tun_act_op_chan, u"tun_act_op_chan", true, u"Change Channel");
  addSwitch(actions, vt_tun_act_op_force, u"tun_act_op_force", true, u"Affect by Forces");
  addForces(actions, vt_tun_force_list, vt_tun_force_mult, &voxelForceValidator);
}

void addParticleTunerParams(ParamBlockDesc2& conditions, ParamBlockDesc2& actions) {
  addConditionTree(conditions, pt_cond_root, pt_cond_values, pt_cond_maths, pt_cond_compares, pt_cond_logics);
  addTunerIconSize(conditions, pt_iconsize);
  conditions.AddParam(pt_enabled, u"enabled", TYPE_BOOL, P_ANIMATABLE).DisplayName(u"Enabled");
  conditions.AddParam(pt_affectpartsys, u"affectpartsys", TYPE_STRING);
  conditions.AddParam(pt_act_operation, u"act_operation", TYPE_INT);
  conditions.AddParam(pt_act_chan, u"act_chan", TYPE_INT);
  conditions.AddParam(pt_act_chan_change, u"act_chan_change", TYPE_INT);
  conditions.AddParam(pt_act_value, u"act_value", TYPE_FLOAT, P_ANIMATABLE)
      .DisplayName(u"Tuner Act Channel Value");
  conditions.AddParam(pt_buildup_time, u"buildup_time", TYPE_FLOAT, P_ANIMATABLE)
      .DisplayName(u"Buildup Time");

  addSwitch(actions, pt_tun_enabled, u"tun_enabled", true, u"Enabled");
  actions.AddParam(pt_tun_affectpartsys, u"tun_affectpartsys", TYPE_STRING)
      .Default(u"Liquid")
      .Ui(0, TYPE_EDITBOX);
  // These codes are separate from the voxel tuner's: 100 is red here but undivided velocity there,
  // which is 109 here. The default 17 selects viscosity, the third item.
  actions.AddParam(pt_tun_act_chan, u"tun_act_chan", TYPE_INT)
      .Default(17)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_HP_SIZE, IDS_HP_AGE, IDS_HP_VISCOSITY, IDS_HP_RGB_RED, IDS_HP_RGB_GREEN, IDS_HP_RGB_BLUE,
              IDS_HP_VELOCITY_X, IDS_HP_VELOCITY_Y, IDS_HP_VELOCITY_Z, IDS_HP_VELOCITY},
             {2, 3, 17, 100, 101, 102, 106, 107, 108, 109});
  addChangeKind(actions, pt_tun_act_chan_change);
  addActionValue(actions, pt_tun_act_value, pt_tun_buildup_time);
  // Deletion starts off, while the other two operations start on.
  addSwitch(actions, pt_tun_act_op_del, u"tun_act_op_del", false, u"Delete Particles");
  addSwitch(actions, pt_tun_act_op_chan, u"tun_act_op_chan", true, u"Change Channel");
  addSwitch(actions, pt_tun_act_op_force, u"tun_act_op_force", true, u"Affect by Forces");
  addForces(actions, pt_tun_force_list, pt_tun_force_mult, &particleForceValidator);
}

// Both descriptions start with a null class descriptor and get this one in the body, before
// parameters are added. The last argument, 0 or 1, is the block's reference number and must match
// GetReference and SetReference.
TunerVoxelMax::Descriptor::Descriptor()
    : conditions(kTunerConditionBlockId, u"voxel tuner desc", 0, nullptr, P_AUTO_CONSTRUCT | P_MULTIMAP, 0),
      actions(kTunerActionBlockId, u"voxel tuner desc 2", 0, nullptr, P_AUTO_CONSTRUCT | P_MULTIMAP, 1) {
  conditions.SetClassDesc(this);
  actions.SetClassDesc(this);
  addVoxelTunerParams(conditions, actions);
}

// P_VERSION is set on the condition block alone, so only that description takes a version, 5,
// after its reference number 0.
TunerParticleMax::Descriptor::Descriptor()
    : conditions(kTunerConditionBlockId, u"particle tuner desc", 0, nullptr,
                 P_AUTO_CONSTRUCT | P_MULTIMAP | P_VERSION, 0, kParticleTunerBlockVersion),
      actions(kTunerActionBlockId, u"particle tuner desc 2", 0, nullptr, P_AUTO_CONSTRUCT | P_MULTIMAP, 1) {
  conditions.SetClassDesc(this);
  actions.SetClassDesc(this);
  addParticleTunerParams(conditions, actions);
}

void* TunerVoxelMax::Descriptor::Create(BOOL) {
  return new (std::nothrow) TunerVoxelMax;
}

void* TunerParticleMax::Descriptor::Create(BOOL) {
  return new (std::nothrow) TunerParticleMax;
}

// actionBlock is set to null before this body runs, so a block attached here is not overwritten.
// Virtual calls on the object already reach this class's overrides, which reference 1 depends on.
TunerVoxelMax::TunerVoxelMax() {
  getTunerVoxelMaxDesc()->MakeAutoParamBlocks(this);
}

TunerVoxelMax::~TunerVoxelMax() {
  // This has to happen here: once the base destructor runs, virtual calls no longer reach this
  // class's overrides, and reference 1 would be missed.
  DeleteAllRefs();
}

RefTargetHandle TunerVoxelMax::GetReference(int i) {
  return i == 1 ? actionBlock : CBaseComponent::GetReference(i);
}

// The cast is unchecked, so reference 1 must be given a parameter block or null; other indices go
// to the base.
void TunerVoxelMax::SetReference(int i, RefTargetHandle rtarg) {
  if (i == 1)
    actionBlock = static_cast<IParamBlock2*>(rtarg);
  else
    CBaseComponent::SetReference(i, rtarg);
}

IParamBlock2* TunerVoxelMax::GetParamBlock(int i) {
  // Blocks are numbered like their references; an index other than 0 or 1 gives null.
  return i == 0 ? pblock2 : i == 1 ? actionBlock : nullptr;
}

IParamBlock2* TunerVoxelMax::GetParamBlockByID(BlockID id) {
  return blockWithId(pblock2, actionBlock, id);
}

TunerParticleMax::TunerParticleMax() {
  getTunerParticleMaxDesc()->MakeAutoParamBlocks(this);
}

TunerParticleMax::~TunerParticleMax() {
  DeleteAllRefs();
}

RefTargetHandle TunerParticleMax::GetReference(int i) {
  return i == 1 ? actionBlock : CBaseComponent::GetReference(i);
}

void TunerParticleMax::SetReference(int i, RefTargetHandle rtarg) {
  if (i == 1)
    actionBlock = static_cast<IParamBlock2*>(rtarg);
  else
    CBaseComponent::SetReference(i, rtarg);
}

IParamBlock2* TunerParticleMax::GetParamBlock(int i) {
  return i == 0 ? pblock2 : i == 1 ? actionBlock : nullptr;
}

IParamBlock2* TunerParticleMax::GetParamBlockByID(BlockID id) {
  // The block ids 0 and 1 equal the indices, but this lookup compares each block's own ID, so an
  // unattached block is not found.
  return blockWithId(pblock2, actionBlock, id);
}
