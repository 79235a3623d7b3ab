/*
 * Declares the parameters of two scene objects, builds the objects and turns their saved settings
 * into solver-operator fields at each simulation step. Block 0 feeds the condition: prepareStep
 * refreshes the expression items, binds the root and collects the channels read, then block 1
 * supplies the action and the force list. That order matters, because preparing the condition sets
 * the step time at which the action amounts are read. Node notifications create and remove the
 * condition tree, while reference and time changes keep the editor and rollout current. Both kinds
 * share this path through templates and a table of parameter ids.
 */
#include "max/helpers/TunerObjects.h"

#include <new>

#include "max/descriptors/DescriptorStrings.h"
#include "max/descriptors/HelperParamStrings.h"
#include "max/helpers/BaseForceObject.h"
#include "max/helpers/ExpressionObjects.h"
#include "max/helpers/HelperDescriptors.h"
#include "max/runcontrol/scene/Operator3dsMaxForce.h"
#include "max/simulator/ChannelCodes.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/ObjectIconShapes.h"
#include "max/simulator/ParamServices.h"
#include "max/simulator/ValidatorForces.h"
#include "platform/host/Hold.h"
#include "platform/host/INode.h"
#include "platform/host/Notify.h"
#include "platform/host/RolloutControls.h"
#include "platform/win32/DialogControls.h"

namespace {

// Bounds the action value on both sides and the build-up time from above; the build-up time starts
// at zero.
constexpr float kActionValueLimit = 1000000.0f;
constexpr float kForceMultLimit = 10000.0f;

// Each tuner's unit has its own validator of the force list.
ValidatorForces voxelForceValidator;
ValidatorForces particleForceValidator;

// The condition tree: its root and every node of it by kind.
void addConditionTree(ParamBlockDesc2& pbd, ParamID root, ParamID values, ParamID maths, ParamID compares,
                      ParamID logics) {
  // The root is one node reference; the four tables below hold the tree's nodes by kind. The
  // preparation for a step walks just the values table, since the channel and other leaf values
  // stand there.
  pbd.AddParam(root, u"cond_root", TYPE_INODE);
  pbd.AddParam(values, u"cond_values", TYPE_INODE_TAB, P_VARIABLE_SIZE);
  pbd.AddParam(maths, u"cond_maths", TYPE_INODE_TAB, P_VARIABLE_SIZE);
  pbd.AddParam(compares, u"cond_compares", TYPE_INODE_TAB, P_VARIABLE_SIZE);
  pbd.AddParam(logics, u"cond_logics", TYPE_INODE_TAB, P_VARIABLE_SIZE);
}

// No control is attached, so the size does not show in the rollout. loadIcon reads it from block 0
// and falls back to the same 1.0 when that block is missing.
void addTunerIconSize(ParamBlockDesc2& pbd, ParamID id) {
  pbd.AddParam(id, u"iconsize", TYPE_FLOAT).Default(1.0f).Range(0.0f, 20000000.0f);
}

// The file stores the item's value, not its text: 0 increases, 1 decreases and 2 sets. Reordering
// the list is harmless as long as each text keeps its number.
void addChangeKind(ParamBlockDesc2& pbd, ParamID id) {
  pbd.AddParam(id, u"tun_act_chan_change", TYPE_INT)
      .Default(0)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_HP_INCREASE, IDS_HP_DECREASE, IDS_HP_SET_TO}, {0, 1, 2});
}

// The value may be negative, the build-up time may not. Both are animatable, and
// tunerPrepareAction reads them at the step's time.
void addActionValue(ParamBlockDesc2& pbd, ParamID value, ParamID buildup) {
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

// The validator is handed over by address, so it needs to outlive the description; the ones used
// here have static storage.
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
  // Compares the id each block reports rather than its position, so a missing block is passed over
  // and an unknown id gives null.
  if (conditions && conditions->ID() == id) return conditions;
  return actions && actions->ID() == id ? actions : nullptr;
}

}  // namespace

void addVoxelTunerParams(ParamBlockDesc2& conditions, ParamBlockDesc2& actions) {
  addConditionTree(conditions, vt_cond_root, vt_cond_values, vt_cond_maths, vt_cond_compares, vt_cond_logics);
  addTunerIconSize(conditions, vt_iconsize);
  // From here to the end of block 0 stand the settings of old files. They have no controls and are
  // read by upgradeFromVersion, so their ids, names and types must stay as they are or old scenes
  // lose these values.
  conditions.AddParam(vt_enabled, u"enabled", TYPE_BOOL, P_ANIMATABLE).DisplayName(u"Enabled");
  conditions.AddParam(vt_act_chan, u"act_chan", TYPE_INT);
  conditions.AddParam(vt_act_chan_change, u"act_chan_change", TYPE_INT);
  conditions.AddParam(vt_act_value, u"act_value", TYPE_FLOAT, P_ANIMATABLE)
      .DisplayName(u"Tuner Act Channel Value");
  conditions.AddParam(vt_buildup_time, u"buildup_time", TYPE_FLOAT, P_ANIMATABLE)
      .DisplayName(u"Buildup Time");

  addSwitch(actions, vt_tun_enabled, u"tun_enabled", true, u"Enabled");
  // The numbers are channel codes paired with the texts by position: the default 1 is temperature,
  // and 100 is the whole velocity while 4, 5 and 6 are its components. readOwnAction hands the
  // stored code to the operator unchanged.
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
  // Settings of old files again, kept for upgradeFromVersion. pt_act_operation has no twin in
  // block 1; the upgrade splits it into two switches there.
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
  // Free text that readOwnAction passes to parseOperatorAffect at each step to choose the affected
  // particle systems.
  actions.AddParam(pt_tun_affectpartsys, u"tun_affectpartsys", TYPE_STRING)
      .Default(u"Liquid")
      .Ui(0, TYPE_EDITBOX);
  // The codes pair with the texts by position: the default 17 is viscosity and 107 is the Y
  // component of velocity. Unlike the voxel codes, they are split into a channel and a component
  // by readOwnAction before use.
  actions.AddParam(pt_tun_act_chan, u"tun_act_chan", TYPE_INT)
      .Default(17)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_HP_SIZE, IDS_HP_AGE, IDS_HP_VISCOSITY, IDS_HP_RGB_RED, IDS_HP_RGB_GREEN, IDS_HP_RGB_BLUE,
              IDS_HP_VELOCITY_X, IDS_HP_VELOCITY_Y, IDS_HP_VELOCITY_Z, IDS_HP_VELOCITY},
             {2, 3, 17, 100, 101, 102, 106, 107, 108, 109});
  addChangeKind(actions, pt_tun_act_chan_change);
  addActionValue(actions, pt_tun_act_value, pt_tun_buildup_time);
  addSwitch(actions, pt_tun_act_op_del, u"tun_act_op_del", false, u"Delete Particles");
  addSwitch(actions, pt_tun_act_op_chan, u"tun_act_op_chan", true, u"Change Channel");
  addSwitch(actions, pt_tun_act_op_force, u"tun_act_op_force", true, u"Affect by Forces");
  addForces(actions, pt_tun_force_list, pt_tun_force_mult, &particleForceValidator);
}

// The last argument of each block is its reference number, 0 or 1. It has to agree with
// GetReference and SetReference, because P_AUTO_CONSTRUCT has the host build the blocks and attach
// them there.
TunerVoxelMax::Descriptor::Descriptor()
    : conditions(kTunerConditionBlockId, u"voxel tuner desc", 0, nullptr, P_AUTO_CONSTRUCT | P_MULTIMAP, 0),
      actions(kTunerActionBlockId, u"voxel tuner desc 2", 0, nullptr, P_AUTO_CONSTRUCT | P_MULTIMAP, 1) {
  conditions.SetClassDesc(this);
  actions.SetClassDesc(this);
  addVoxelTunerParams(conditions, actions);
}

// The version given with P_VERSION belongs to block 0's layout. It is separate from the object's
// own version, which postLoadFixup compares to decide on an upgrade.
TunerParticleMax::Descriptor::Descriptor()
    : conditions(kTunerConditionBlockId, u"particle tuner desc", 0, nullptr,
                 P_AUTO_CONSTRUCT | P_MULTIMAP | P_VERSION, 0, kParticleTunerBlockVersion),
      actions(kTunerActionBlockId, u"particle tuner desc 2", 0, nullptr, P_AUTO_CONSTRUCT | P_MULTIMAP, 1) {
  conditions.SetClassDesc(this);
  actions.SetClassDesc(this);
  addParticleTunerParams(conditions, actions);
}

// Gives the host null instead of an exception when the memory for the object cannot be had.
void* TunerVoxelMax::Descriptor::Create(BOOL) {
  return new (std::nothrow) TunerVoxelMax;
}

void* TunerParticleMax::Descriptor::Create(BOOL) {
  return new (std::nothrow) TunerParticleMax;
}

namespace {

// The initialisers are positional and must follow the member order of TunerParamIds. The first two
// ids belong to block 0 and the others to block 1, whose numbers overlap: vt_cond_values and
// vt_tun_act_chan_change are both 2, so an id means nothing without its block. TunerObjectMax
// keeps a reference to this table, hence the static storage. The closing 26 lets the condition
// read channels 0 to 25.
constexpr TunerParamIds kVoxelTunerIds = {vt_cond_values,
                                          vt_iconsize,
                                          vt_tun_enabled,
                                          vt_tun_act_chan,
                                          vt_tun_act_chan_change,
                                          vt_tun_act_value,
                                          vt_tun_buildup_time,
                                          vt_tun_act_op_chan,
                                          vt_tun_act_op_force,
                                          vt_tun_force_list,
                                          vt_tun_force_mult,
                                          IconShapeId::VoxelTuner,
                                          26};
// Same order and same split between the blocks as the voxel table. The limit 18 lets the condition
// read particle channels 0 to 17.
constexpr TunerParamIds kParticleTunerIds = {pt_cond_values,
                                             pt_iconsize,
                                             pt_tun_enabled,
                                             pt_tun_act_chan,
                                             pt_tun_act_chan_change,
                                             pt_tun_act_value,
                                             pt_tun_buildup_time,
                                             pt_tun_act_op_chan,
                                             pt_tun_act_op_force,
                                             pt_tun_force_list,
                                             pt_tun_force_mult,
                                             IconShapeId::ParticleTuner,
                                             18};

// A host transform as the operators take it.
LmUtils::Transform tunerOperatorTransform(const Matrix3& m) {
  // The host multiplies row vectors, so its rows are the images of the axes. Storing row r as
  // column r keeps the same mapping for column vectors; the translation row becomes the offset.
  LmUtils::Transform out;
  for (int r = 0; r < 3; ++r) {
    const Point3 row = m.GetRow(r);
    out.matrix.col[r] = {row.x, row.y, row.z};
  }
  const Point3 p = m.GetTrans();
  out.offset = {p.x, p.y, p.z};
  return out;
}

// Notifications arrive for nodes of the whole scene, so each tuner has to recognise its own. The
// search goes through modifiers to the base object. The cast matters because the tuner has several
// base classes, and the pointers must be compared as Object pointers.
template <class T>
bool tunerOwnsNode(T* tuner, INode* node) {
  Object* object = node ? node->GetObjectRef() : nullptr;
  Object* base = object ? object->FindBaseObject() : nullptr;
  return base && base->ClassID() == tuner->ClassID() && base == static_cast<Object*>(tuner);
}

// Builds the blocks first, since the icon size is read from block 0.
template <class T>
void tunerConstruct(T* tuner, ClassDesc2* desc) {
  desc->MakeAutoParamBlocks(tuner);
  tuner->loadIcon();
}

constexpr int kVoxelTunerRollout = 1295;
constexpr int kParticleTunerRollout = 1296;

// The rollouts' own controls beside those of their parameters: the condition text and its edit button.
void tunerRegisterRollouts() {
  // The static local runs the registration once, however often a rollout is opened; adding the
  // controls again would duplicate them in the layout.
  static const bool registered = [] {
    for (int dialog : {kVoxelTunerRollout, kParticleTunerRollout})
      AddRolloutLayoutControls(
          dialog, {{kTunerConditionText, WC_STATICW, u"", SS_LEFT},
                   {kTunerEditConditionButton, WC_BUTTONW, u"Edit Condition...", BS_PUSHBUTTON}});
    return true;
  }();
  (void)registered;
}

// The grid or particle channels the condition's channel values read, below limit.
uint32_t tunerConditionChannels(IParamBlock2* pb, ParamID values, int limit) {
  uint32_t mask = 0;
  for (int i = 0; pb && i < pb->Count(values); ++i) {
    auto* value = dynamic_cast<ExpressionValue*>(expressionOfNode(pb->GetINode(values, 0, i)));
    if (value && value->source == ExpressionValue::kChannel && value->channel >= 0 && value->channel < limit)
      mask |= 1u << value->channel;
  }
  return mask;
}

// The condition cores in step with their blocks at the step time, their leaves readied, the root bound.
template <class T>
void tunerPrepareCondition(T* tuner, double time, const int* gridSize, const LmUtils::Transform& worldToGrid,
                           const LmUtils::Transform& gridToWorld) {
  // Set first, because the refresh and the leaves below use it, and so does tunerPrepareAction
  // later in the step.
  tuner->stepTime = wholeTick(time);
  IParamBlock2* pb = tuner->pblock2;
  tuner->store.refreshItems(tuner->stepTime, pb);
  tuner->store.root = tuner->store.rootOf(pb);
  // The operator answers getConditionRoot from this copy, so it has to follow each change of
  // store.root.
  tuner->conditionRoot = tuner->store.root;
  const ParamID values = tuner->store.valuesParam;
  // Nodes without a value expression, such as emptied entries of the table, fail the cast and are
  // skipped.
  for (int i = 0; pb && i < pb->Count(values); ++i)
    if (auto* value = dynamic_cast<ExpressionValue*>(expressionOfNode(pb->GetINode(values, 0, i))))
      value->prepare(tuner->stepTime, worldToGrid, gridToWorld, gridSize);
}

// The shared action settings of block 1, then the force list and its multiplier.
template <class T>
void tunerPrepareAction(T* tuner, const TunerParamIds& ids, FluidCoreBase* core, double time, float dt,
                        int step, float gridScale, const int* gridSize, const LmUtils::Transform& worldToGrid,
                        const LmUtils::Transform& gridToWorld) {
  // Runs after tunerPrepareCondition, whose stepTime it reads. The settings go straight into the
  // operator's fields.
  IParamBlock2* pb = tuner->actionBlock;
  if (!pb) return;
  // The switches are read at time 0, the amounts at the step's time.
  const TimeValue t = tuner->stepTime;
  tuner->changeChannel = pb->GetInt(ids.opChan, 0) != 0;
  tuner->changeMode = pb->GetInt(ids.actChanChange, 0);
  tuner->actionValue = pb->GetFloat(ids.actValue, t);
  tuner->buildupTime = pb->GetFloat(ids.buildup, t);
  tuner->affectByForces = pb->GetInt(ids.opForce, 0) != 0;
  // Empties the list before the test, so that a tuner switched off, or one with forces switched
  // off, keeps none from the step before.
  tuner->forces.setSize(0);
  if (tuner->isEnabled() && tuner->affectByForces) {
    // The cast drops the fraction: a time of 100.75 evaluates the forces at tick 100.
    const TimeValue whole = TimeValue(time);
    for (int i = 0; i < pb->Count(ids.forceList); ++i) {
      INode* node = pb->GetINode(ids.forceList, 0, i);
      if (!node) continue;
      const ObjectState& state = node->EvalWorldState(whole);
      Object* base = state.obj ? state.obj->FindBaseObject() : nullptr;
      // A tuner is an operator too and could stand in its own list. Without this test it would
      // call its own prepareStep from within prepareStep and recurse without end.
      if (!base || base == static_cast<Object*>(tuner)) continue;
      // Host space warps do not offer the operator interface, so they get a wrapper kept by this
      // tuner. Other objects must return a FluidCoreOperator pointer from GetInterface, as the
      // void pointer is cast back to exactly that type; a null answer skips the node.
      auto* op = base->SuperClassID() == WSM_OBJECT_CLASS_ID
                     ? tuner->hostForceOperator(node, base)
                     : static_cast<FluidCoreOperator*>(base->GetInterface(KestrixIds::kOperator));
      if (!op) continue;
      // A force of the list may act nowhere else: it is readied here for the tuner's cells.
      op->lock.enter();
      // The lock is held because the operator belongs to another object and its step fields are
      // written here. The result stays in active, and the operator is appended whatever it is, so
      // a user of the list has to look at active.
      op->active = op->prepareStep(core, time, dt, step, gridScale, gridSize, worldToGrid, gridToWorld,
                                   tunerOperatorTransform(node->GetObjectTM(whole)), node);
      op->lock.leave();
      tuner->forces.append(op);
    }
  }
  tuner->forceMultiplier = pb->GetFloat(ids.forceMult, t);
}

// Creates the default tree for a node that holds this tuner. The test for an existing root leaves
// the tree alone when an instance adds a second node or when a copy arrives with its tree.
template <class T>
void tunerNodeCreated(T* tuner, INode* node) {
  if (!tunerOwnsNode(tuner, node) || tuner->store.rootOf(tuner->pblock2)) return;
  // Everything between Begin and Accept becomes one undo step, so the tree and the root parameter
  // are undone together.
  theHold.Begin();
  ExpressionItemInterface* condition = tuner->store.createDefaultCondition(tuner->pblock2);
  tuner->pblock2->SetValue(tuner->store.rootParam, 0, tuner->store.findBoolNode(condition, tuner->pblock2));
  theHold.Accept(u"Tavix Kestrix: Create Default Expression Tree");
}

// Does nothing during undo or redo, when the hold system itself puts the nodes and parameters
// back; a deletion here would interfere with that.
template <class T>
void tunerNodeDeleting(T* tuner, INode* node) {
  if (!tunerOwnsNode(tuner, node) || theHold.RestoreOrRedoing()) return;
  theHold.Begin();
  // The tree is found through the root parameter, so the root is cleared after the deletion and
  // not before.
  tuner->store.deleteTree(tuner->store.rootOf(tuner->pblock2), tuner->pblock2);
  tuner->pblock2->SetValue(tuner->store.rootParam, 0, static_cast<INode*>(nullptr));
  theHold.Accept(u"Tavix Kestrix: Clean up Expression Items");
}

// Refreshes the items at the host's current time first, so the text shows present values; this
// also moves the items away from the step time until the next preparation.
template <class T>
KYXUtils::KyxString tunerConditionText(T* tuner) {
  KYXUtils::KyxString text;
  tuner->store.refreshItems(GetCOREInterface()->GetTime(), tuner->pblock2);
  if (ExpressionItemInterface* root = tuner->store.rootOf(tuner->pblock2)) root->getFullText(text, true);
  return text;
}

}  // namespace

TunerObjectMax::TunerObjectMax(const TunerParamIds& ids, const ExpressionTreeStore& store,
                               const MCHAR* editorTitle, int rolloutDialog)
    : ids(ids), store(store), editWindow(editorTitle), rolloutDialog(rolloutDialog) {
  // A new object has nothing to upgrade. Loading an older file is what lowers the version that
  // postLoadFixup tests.
  version = kTunerCurrentVersion;
  GetCOREInterface()->RegisterTimeChangeCallback(this);
  RegisterNotification(&TunerObjectMax::onNodeCreated, this, NOTIFY_NODE_CREATED);
  RegisterNotification(&TunerObjectMax::onNodeDeleting, this, NOTIFY_SCENE_PRE_DELETED_NODE);
}

// The order counts: the editor closes while the blocks exist, then the callbacks that carry this
// pointer are removed, then the references go. DeleteAllRefs is called here because in a base
// destructor the virtual calls would no longer reach this class's second reference.
TunerObjectMax::~TunerObjectMax() {
  // The editor reads the blocks while it closes.
  editWindow.close();
  UnRegisterNotification(&TunerObjectMax::onNodeCreated, this);
  UnRegisterNotification(&TunerObjectMax::onNodeDeleting, this);
  GetCOREInterface()->UnRegisterTimeChangeCallback(this);
  DeleteAllRefs();
  for (Operator3dsMaxForce* op : hostForces) delete op;
}

// Searches by node, so a node keeps one wrapper across steps. The space warp is stored again on
// each call, since the node's base object may have been replaced.
FluidCoreOperator* TunerObjectMax::hostForceOperator(INode* node, Object* spaceWarp) {
  for (Operator3dsMaxForce* op : hostForces) {
    if (op->node != node) continue;
    op->spaceWarp = spaceWarp;
    return op;
  }
  // The tuner's own multiplier scales what the space warp gives.
  auto* op = new (std::nothrow) Operator3dsMaxForce(node, spaceWarp, 1.0f, 1.0f);
  // Without a place in hostForces nothing would own the wrapper, so it is deleted and the caller
  // skips the force.
  if (op && !hostForces.append(op)) {
    delete op;
    return nullptr;
  }
  return op;
}

RefTargetHandle TunerObjectMax::GetReference(int i) {
  // The base class keeps reference 0, the condition block.
  return i == 1 ? actionBlock : CBaseComponent::GetReference(i);
}

void TunerObjectMax::SetReference(int i, RefTargetHandle rtarg) {
  if (i == 1)
    actionBlock = static_cast<IParamBlock2*>(rtarg);
  else
    CBaseComponent::SetReference(i, rtarg);
}

IParamBlock2* TunerObjectMax::GetParamBlock(int i) {
  return i == 0 ? pblock2 : i == 1 ? actionBlock : nullptr;
}

IParamBlock2* TunerObjectMax::GetParamBlockByID(BlockID id) {
  return blockWithId(pblock2, actionBlock, id);
}

void* TunerObjectMax::GetInterface(ULONG id) {
  // tunerOperator converts to FluidCoreOperator before the pointer becomes void. Returning this
  // directly would give the address of another base class, and the caller's cast would yield a
  // wrong pointer.
  if (id == KestrixIds::kOperator) return tunerOperator();
  return Versionable<CBaseComponent>::GetInterface(id);
}

RefTargetHandle TunerObjectMax::Clone(RemapDir& remap) {
  auto* made = static_cast<TunerObjectMax*>(CBaseComponent::Clone(remap));
  // Works on the copy's store and the copy's block, so that the copy gets a tree of its own and
  // editing it does not touch this tuner's condition.
  if (made) made->store.cloneTree(made->pblock2);
  return made;
}

RefResult TunerObjectMax::NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                                           RefMessage message, BOOL propagate) {
  // A new root changes the whole tree, so both root pointers are read again and the editor is
  // rebuilt. A change in the node tables just needs a refresh, and that only while the editor has
  // a map. The message goes on to the base class in either case.
  if (hTarget == pblock2 && message == REFMSG_CHANGE) {
    const ParamID changed = pblock2->LastNotifyParamID();
    if (changed == store.rootParam) {
      store.root = store.rootOf(pblock2);
      conditionRoot = store.root;
      guiHolder.rebuild(GetCOREInterface()->GetTime());
    } else if (editWindow.map && (changed == store.valuesParam || changed == store.mathsParam ||
                                  changed == store.comparesParam || changed == store.logicsParam)) {
      guiHolder.refresh(GetCOREInterface()->GetTime());
    }
  }
  return Versionable<CBaseComponent>::NotifyRefChanged(changeInt, hTarget, partID, message, propagate);
}

void TunerObjectMax::loadIcon() {
  // Called before drawing, hit testing and measuring, so a changed icon size takes effect at the
  // next of these.
  refreshObjectIcon(icon, ids.shape, pblock2 ? pblock2->GetFloat(ids.iconsize) : 1.0f, this);
}

int TunerObjectMax::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
  loadIcon();
  ObjectIcon* const shown[] = {&icon};
  drawHelperIcons(t, inode, vpt, shown, 1, 1);
  return 0;
}

int TunerObjectMax::HitTest(TimeValue t, INode* inode, int type, int crossing, int, IPoint2* p,
                            ViewExp* vpt) {
  loadIcon();
  ObjectIcon* const shown[] = {&icon};
  return hitTestHelperIcons(t, inode, type, crossing, p, vpt, shown, 1, 1);
}

void TunerObjectMax::GetLocalBoundBox(TimeValue, INode*, ViewExp* vpt, Box3& box) {
  loadIcon();
  ObjectIcon* const shown[] = {&icon};
  box = helperIconsBox(vpt, shown, 1, 1);
}

void TunerObjectMax::BeginEditParams(IObjParam* ip, ULONG, Animatable*) {
  if (!actionBlock) return;
  tunerRegisterRollouts();
  ClassDesc2* cd = getClassDesc();
  paramMap =
      CreateCPParamMap2(0, actionBlock, ip, cd ? cd->HInstance() : nullptr, MAKEINTRESOURCEW(rolloutDialog),
                        cd ? cd->ClassName() : u"", 0, &dlgProc, nullptr, ROLLUP_CAT_STANDARD);
  const TimeValue t = GetCOREInterface()->GetTime();
  // Comes after paramMap is set, because the holder reaches the rollout through it to show the
  // condition text.
  guiHolder.rebuild(t);
  if (editWindow.isOpen) editWindow.open(kExprEditDialog, &store, pblock2, paramMap, &guiHolder);
}

void TunerObjectMax::EndEditParams(IObjParam*, ULONG, Animatable*) {
  editWindow.close();
  IParamMap2* gone = paramMap;
  // Cleared before the map is destroyed, so that a time change or the holder finds null and not a
  // dying map.
  paramMap = nullptr;
  DestroyCPParamMap2(gone);
  editWindow.ownerMap = nullptr;
}

void TunerObjectMax::onCommand(int controlId, TimeValue, IParamMap2* map) {
  if (controlId == kTunerEditConditionButton)
    editWindow.open(kExprEditDialog, &store, pblock2, map, &guiHolder);
}

void TunerObjectMax::postLoadFixup() {
  // The store is repaired and the root copied before the upgrade, which deals with the action
  // settings alone. For instance, an object loaded with version 1 is below 2 and is upgraded.
  store.postLoadFixup(pblock2);
  conditionRoot = store.root;
  if (version < kTunerCurrentVersion) upgradeFromVersion(version);
}

void TunerObjectMax::updateNodeVersion() {
  version = kTunerCurrentVersion;
}

void TunerObjectMax::TimeChanged(TimeValue t) {
  guiHolder.refresh(t);
  if (paramMap) paramMap->Invalidate();
}

bool TunerObjectMax::tunerEnabled() {
  return actionBlock && actionBlock->GetInt(ids.enabled, GetCOREInterface()->GetTime()) != 0;
}

KYXUtils::KyxString TunerObjectMax::conditionText() {
  return tunerConditionText(this);
}

// param is the pointer given at registration and must be cast back to that same type. A missing
// info becomes a null node, which tunerOwnsNode rejects.
void TunerObjectMax::onNodeCreated(void* param, NotifyInfo* info) {
  tunerNodeCreated(static_cast<TunerObjectMax*>(param),
                   static_cast<INode*>(info ? info->callParam : nullptr));
}

void TunerObjectMax::onNodeDeleting(void* param, NotifyInfo* info) {
  tunerNodeDeleting(static_cast<TunerObjectMax*>(param),
                    static_cast<INode*>(info ? info->callParam : nullptr));
}

TunerVoxelMax::TunerVoxelMax()
    : TunerObjectOf(kVoxelTunerIds,
                    ExpressionTreeStore(vt_cond_root, vt_cond_values, vt_cond_maths, vt_cond_compares,
                                        vt_cond_logics, 0),
                    u"Kestrix Voxel Tuner: Edit Condition", kVoxelTunerRollout) {
  // Done in the most derived constructor, since calls the host makes back into the object would
  // not reach this class's overrides while a base constructor runs.
  tunerConstruct(this, getTunerVoxelMaxDesc());
}

TunerParticleMax::TunerParticleMax()
    : TunerObjectOf(kParticleTunerIds,
                    ExpressionTreeStore(pt_cond_root, pt_cond_values, pt_cond_maths, pt_cond_compares,
                                        pt_cond_logics, 1),
                    u"Kestrix Particle Tuner: Edit Condition", kParticleTunerRollout) {
  tunerConstruct(this, getTunerParticleMaxDesc());
}

// The condition goes first because it sets stepTime. readOwnAction needs block 1 and is guarded
// here, while tunerPrepareAction tests for the block itself. The result is true even for a
// disabled tuner; being enabled is answered separately by isEnabled.
template <class TunerOperator>
bool TunerObjectOf<TunerOperator>::prepareStep(FluidCoreBase* core, double time, float dt, int step,
                                               float gridScale, const int* gridSize,
                                               const LmUtils::Transform& worldToGrid,
                                               const LmUtils::Transform& gridToWorld,
                                               const LmUtils::Transform&, INode*) {
  tunerPrepareCondition(this, time, gridSize, worldToGrid, gridToWorld);
  conditionChannels = tunerConditionChannels(pblock2, ids.values, ids.channelLimit);
  if (actionBlock) readOwnAction();
  tunerPrepareAction(this, ids, core, time, dt, step, gridScale, gridSize, worldToGrid, gridToWorld);
  return true;
}

// The member bodies are in this source file, so both kinds are instantiated here to match the
// extern declarations of the header. A further kind needs a line in both places.
template class TunerObjectOf<TunerVoxelBase>;
template class TunerObjectOf<TunerParticleBase>;

void TunerVoxelMax::readOwnAction() {
  actionChannel = actionBlock->GetInt(vt_tun_act_chan, 0);
}

int TunerVoxelMax::getGridChannelMask() {
  // Adds the channels the condition reads to those the operator asks for itself. The condition's
  // part dates from the last prepareStep.
  return int(conditionChannels) | TunerVoxelBase::getGridChannelMask();
}

void TunerParticleMax::readOwnAction() {
  deleteParticles = actionBlock->GetInt(pt_tun_act_op_del, 0) != 0;
  // One list code becomes two fields: the channel and the component within it.
  splitChannelCode(actionBlock->GetInt(pt_tun_act_chan, 0), kParticleChannelCodes, actionChannel,
                   actionComponent);
  parseOperatorAffect(*this, actionBlock->GetStr(pt_tun_affectpartsys, 0), false);
}

int TunerParticleMax::getParticleChannelMask() {
  return int(conditionChannels) | TunerParticleBase::getParticleChannelMask();
}

// Channel and kind of change are not animatable, so their value at time 0 is the whole setting;
// the animatable ones go through the copy helpers. The two switches and the forces have no old
// counterpart and keep their defaults.
void TunerVoxelMax::upgradeFromVersion(int) {
  IParamBlock2* old = pblock2;
  IParamBlock2* now = actionBlock;
  if (!old || !now) return;
  copyBoolParam(now, vt_tun_enabled, old, vt_enabled);
  now->SetValue(vt_tun_act_chan, 0, old->GetInt(vt_act_chan, 0));
  now->SetValue(vt_tun_act_chan_change, 0, old->GetInt(vt_act_chan_change, 0));
  copyFloatParam(now, vt_tun_act_value, old, vt_act_value);
  copyFloatParam(now, vt_tun_buildup_time, old, vt_buildup_time);
  // Reached when both blocks exist; with one missing the early return leaves the old version in
  // place.
  version = kTunerCurrentVersion;
}

void TunerParticleMax::upgradeFromVersion(int) {
  IParamBlock2* old = pblock2;
  IParamBlock2* now = actionBlock;
  if (!old || !now) return;
  // The old choice was either to delete or to change a channel: 0 gives delete 1 and change 0, any
  // other value gives delete 0 and change 1.
  const bool change = old->GetInt(pt_act_operation, 0) != 0;
  now->SetValue(pt_tun_act_op_del, 0, change ? 0 : 1);
  now->SetValue(pt_tun_act_op_chan, 0, change ? 1 : 0);
  copyBoolParam(now, pt_tun_enabled, old, pt_enabled);
  now->SetValue(pt_tun_affectpartsys, 0, old->GetStr(pt_affectpartsys, 0));
  now->SetValue(pt_tun_act_chan, 0, old->GetInt(pt_act_chan, 0));
  now->SetValue(pt_tun_act_chan_change, 0, old->GetInt(pt_act_chan_change, 0));
  copyFloatParam(now, pt_tun_act_value, old, pt_act_value);
  copyFloatParam(now, pt_tun_buildup_time, old, pt_buildup_time);
  version = kTunerCurrentVersion;
}
