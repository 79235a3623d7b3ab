/*
 * Builds the parameter blocks of the four condition-tree node kinds during static initialisation
 * and keeps each node's evaluable core in step with its block. Data flows one way: a change of a
 * block reaches NotifyRefChanged, loadCore copies the values into the core, and other code gets
 * that core through GetInterface or expressionOfNode. An operation's block names its operands as
 * scene nodes, while its core points straight at the operands' cores, so the linked cores form the
 * tree.
 */
#include "max/helpers/ExpressionObjects.h"

#include <new>

#include "max/descriptors/HelperParamStrings.h"
#include "max/helpers/HelperDescriptors.h"
#include "max/simulator/ChannelCodes.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/TriMeshValidator.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"

namespace {

constexpr float kValueLimit = 1000000.0f;

// Defined ahead of the blocks because buildValue hands its address to the distance parameter.
TriMeshValidator distanceNodeValidator;

// The condition-tree editor opens the map itself: no automatic rollout.
ParamBlockDesc2 valueBlock(kExpressionBlockId, u"expression value desc", 0, getExpressionValueMaxDesc(),
                           P_AUTO_CONSTRUCT, 0);
ParamBlockDesc2 mathBlock(kExpressionBlockId, u"expression math desc", 0, getExpressionMathMaxDesc(),
                          P_AUTO_CONSTRUCT, 0);
ParamBlockDesc2 compareBlock(kExpressionBlockId, u"expression compare desc", 0, getExpressionCompareMaxDesc(),
                             P_AUTO_CONSTRUCT, 0);
ParamBlockDesc2 logicBlock(kExpressionBlockId, u"expression logic desc", 0, getExpressionLogicMaxDesc(),
                           P_AUTO_CONSTRUCT, 0);

// A node's kind and its two operands.
void addOperation(ParamBlockDesc2& pbd, const MCHAR* type, const MCHAR* first, const MCHAR* second,
                  std::vector<StringResID> items) {
  // The stored value is the item's index, so the order of the list fixes the type codes: for math,
  // add is 0, subtract 1, multiply 2 and divide 3. The tree editor writes these codes, so the
  // order must not change.
  std::vector<int> values;
  for (size_t i = 0; i < items.size(); ++i) values.push_back(static_cast<int>(i));
  pbd.AddParam(0, type, TYPE_INT)
      .Default(0)
      .Ui(0, TYPE_INTLISTBOX)
      .Items(std::move(items), std::move(values));
  pbd.AddParam(1, first, TYPE_INODE);
  pbd.AddParam(2, second, TYPE_INODE);
}

void addNumber(ParamBlockDesc2& pbd, ParamID id, const MCHAR* name, float def, const MCHAR* shown) {
  pbd.AddParam(id, name, TYPE_FLOAT, P_ANIMATABLE)
      .Default(def)
      .Range(-kValueLimit, kValueLimit)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(shown);
}

void buildValue(ParamBlockDesc2& pbd) {
  // It has no control of its own here; it decides which of the two channel parameters below
  // loadCore reads.
  pbd.AddParam(ev_val_mode, u"val_mode", TYPE_INT).Default(0);
  pbd.AddParam(ev_val_type, u"val_type", TYPE_INT)
      .Default(0)
      .Ui(0, TYPE_RADIO)
      .Items({IDS_HP_NUMBER, IDS_HP_RANDOM_BETWEEN, IDS_HP_CHANNEL, IDS_HP_DISTANCE_TO,
              IDS_HP_TEXTURE_INTENSITY},
             {0, 1, 2, 3, 4});
  addNumber(pbd, ev_val_number, u"val_number", 1.0f, u"Value Number");
  addNumber(pbd, ev_val_rand_min, u"val_rand_min", 0.0f, u"Random Min");
  addNumber(pbd, ev_val_rand_max, u"val_rand_max", 1.0f, u"Random Max");
  // Velocity magnitude is 3 here, unlike the voxel tuner's action channel.
  pbd.AddParam(ev_val_chan_grid, u"val_chan_grid", TYPE_INT)
      .Default(1)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_HP_TEMPERATURE, IDS_HP_SMOKE, IDS_HP_FUEL, IDS_HP_VELOCITY, IDS_HP_VELOCITY_X,
              IDS_HP_VELOCITY_Y, IDS_HP_VELOCITY_Z, IDS_HP_RGB_RED, IDS_HP_RGB_GREEN, IDS_HP_RGB_BLUE},
             {1, 2, 10, 3, 4, 5, 6, 7, 8, 9});
  // Labels and codes are paired by position and the codes are not in sequence, so both lists must
  // be edited together. The default 3 is the age entry.
  pbd.AddParam(ev_val_chan_part, u"val_chan_part", TYPE_INT)
      .Default(3)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_HP_SIZE, IDS_HP_AGE, IDS_HP_VISCOSITY, IDS_HP_RGB_RED, IDS_HP_RGB_GREEN, IDS_HP_RGB_BLUE,
              IDS_HP_VELOCITY, IDS_HP_VELOCITY_X, IDS_HP_VELOCITY_Y, IDS_HP_VELOCITY_Z},
             {2, 3, 17, 100, 101, 102, 109, 106, 107, 108});
  pbd.AddParam(ev_val_dist_node, u"val_dist_node", TYPE_INODE)
      .Ui(0, TYPE_PICKNODEBUTTON)
      .Validator(&distanceNodeValidator);
  pbd.AddParam(ev_val_tex, u"val_tex", TYPE_TEXMAP).Ui(0, TYPE_TEXMAPBUTTON);
}

// Runs after the validator and the four blocks above, because objects of one source file are
// initialised in the order of their definitions.
[[maybe_unused]] const bool blocksBuilt = [] {
  buildValue(valueBlock);
  addOperation(mathBlock, u"math_type", u"math_num1", u"math_num2",
               {IDS_HP_ADD, IDS_HP_SUBTRACT, IDS_HP_MULTIPLY, IDS_HP_DIVIDE});
  addOperation(compareBlock, u"comp_type", u"comp_num1", u"comp_num2",
               {IDS_HP_GREATER_THAN, IDS_HP_LESS_THAN, IDS_HP_EQUAL_TO});
  addOperation(logicBlock, u"logic_type", u"logic_bool1", u"logic_bool2", {IDS_HP_AND, IDS_HP_OR});
  return true;
}();

}  // namespace

// The core travels as void*, so it has to leave as exactly an ExpressionItemInterface*, the type
// expressionOfNode casts it back to.
void* ExpressionObjectBase::GetInterface(ULONG id) {
  if (id == KestrixIds::kExpression) return getCore();
  return Versionable<CBaseComponent>::GetInterface(id);
}

void ExpressionObjectBase::GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) {
  box = Box3(Point3(-0.005f, -0.005f, -0.005f), Point3(0.005f, 0.005f, 0.005f));
}

// Only a change of the object's own block reloads the core, at the host's current time and before
// the base class handles the message.
RefResult ExpressionObjectBase::NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget,
                                                 PartID& partID, RefMessage message, BOOL propagate) {
  if (hTarget == pblock2 && message == REFMSG_CHANGE) loadCore(GetCOREInterface()->GetTime());
  return Versionable<CBaseComponent>::NotifyRefChanged(changeInt, hTarget, partID, message, propagate);
}

ExpressionItemInterface* expressionOfNode(INode* node) {
  Object* object = node ? node->GetObjectRef() : nullptr;
  return object ? static_cast<ExpressionItemInterface*>(object->GetInterface(KestrixIds::kExpression)) : nullptr;
}

void ExpressionValueMax::loadCore(TimeValue t) {
  IParamBlock2* pb = pblock2;
  if (!pb) return;
  core.mode = pb->GetInt(ev_val_mode, t);
  core.source = pb->GetInt(ev_val_type, t);
  core.number = pb->GetFloat(ev_val_number, t);
  core.randomMin = pb->GetFloat(ev_val_rand_min, t);
  core.randomMax = pb->GetFloat(ev_val_rand_max, t);
  // The mode, read above, chooses the list, so it has to be loaded before the channel code is read
  // and split.
  const int code = pb->GetInt(core.mode == kParticleChannelCodes ? ev_val_chan_part : ev_val_chan_grid, t);
  splitChannelCode(code, core.mode, core.channel, core.component);
  INode* node = pb->GetINode(ev_val_dist_node, t);
  // The measurer is dropped only when the picked node changes, so edits of other parameters keep
  // it.
  if (node != core.distanceNode) {
    core.measurerHelper.reset();
    core.distanceNode = node;
  }
  core.texture = pb->GetTexmap(ev_val_tex, t);
}

// The literal ids 0, 1 and 2 serve all three kinds because their enums number the type and the two
// operands alike. An empty slot, or a node without an expression core, gives a null operand.
template <class Core>
void ExpressionOperationMax<Core>::loadCore(TimeValue t) {
  IParamBlock2* pb = this->pblock2;
  if (!pb) return;
  core.type = pb->GetInt(0, t);
  core.operand1 = expressionOfNode(pb->GetINode(1, t));
  core.operand2 = expressionOfNode(pb->GetINode(2, t));
}

// The template's loadCore is defined in this source alone, so these instantiations provide the
// code other sources link with.
template class ExpressionOperationMax<ExpressionMath>;
template class ExpressionOperationMax<ExpressionCompare>;
template class ExpressionOperationMax<ExpressionLogic>;

// The block has to be made first, because loadCore returns at once without one. The core then
// holds the values at time 0 until its next load.
ExpressionValueMax::ExpressionValueMax() {
  getExpressionValueMaxDesc()->MakeAutoParamBlocks(this);
  loadCore(0);
}

ExpressionMathMax::ExpressionMathMax() {
  getExpressionMathMaxDesc()->MakeAutoParamBlocks(this);
  loadCore(0);
}

ExpressionCompareMax::ExpressionCompareMax() {
  getExpressionCompareMaxDesc()->MakeAutoParamBlocks(this);
  loadCore(0);
}

ExpressionLogicMax::ExpressionLogicMax() {
  getExpressionLogicMaxDesc()->MakeAutoParamBlocks(this);
  loadCore(0);
}

// A failed allocation gives null instead of an exception.
void* ExpressionValueMax::Descriptor::Create(BOOL) {
  return new (std::nothrow) ExpressionValueMax;
}

void* ExpressionMathMax::Descriptor::Create(BOOL) {
  return new (std::nothrow) ExpressionMathMax;
}

void* ExpressionCompareMax::Descriptor::Create(BOOL) {
  return new (std::nothrow) ExpressionCompareMax;
}

void* ExpressionLogicMax::Descriptor::Create(BOOL) {
  return new (std::nothrow) ExpressionLogicMax;
}
