/*
 * Builds, copies, rewires and deletes a condition tree whose nodes are hidden scene nodes listed
 * in four parameter-block tables: values, maths, comparisons and logics. The rootParam entry names
 * the top node, and an operation names its operands in slots 1 and 2 of its own block, so an edit
 * has to keep both the tables and those slots right. Loading enters through postLoadFixup and
 * duplication through cloneTree; both fall back to resetToDefault when there is no root. The
 * tables are searched by expression pointer, because indices shift whenever an entry is removed. A
 * node must be in its table before it can be linked as a replacement.
 */
#include "max/helpers/ExpressionTreeStore.h"

#include "max/helpers/ExpressionObjects.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/ParamServices.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"

namespace {

// The number the default condition compares its channel with: 800 in grid mode, 1 in particle
// mode.
constexpr float kDefaultGridThreshold = 800.0f;
constexpr float kDefaultParticleThreshold = 1.0f;

ExpressionObjectBase* expressionObjectOf(INode* node) {
  Object* object = node ? node->GetObjectRef() : nullptr;
  // The interface query serves as the type check for the cast below, which would be invalid for an
  // object of another class.
  if (!object || !object->GetInterface(KestrixIds::kExpression)) return nullptr;
  return static_cast<ExpressionObjectBase*>(object);
}

IParamBlock2* expressionBlockOf(INode* node) {
  ExpressionObjectBase* object = expressionObjectOf(node);
  return object ? object->GetParamBlock(0) : nullptr;
}

}  // namespace

// Returns null with the table unchanged if the object or its node can't be created. On success the
// node is appended, so the indices of earlier entries stay valid.
INode* ExpressionTreeStore::createNode(IParamBlock2* pb, ParamID table, const Class_ID& id) {
  if (!pb) return nullptr;
  Interface* ip = GetCOREInterface();
  auto* object = static_cast<Object*>(ip->CreateInstance(HELPER_CLASS_ID, id));
  if (!object) return nullptr;
  // The mode decides which of the two channel parameters the store fills and copies for a value,
  // so it is set before the object gets its node.
  if (id == KestrixIds::kExpressionValueMaxClassId)
    if (IParamBlock2* values = object->GetParamBlock(0)) values->SetValue(ev_val_mode, 0, particleMode);
  INode* node = ip->CreateObjectNode(object);
  if (!node) return nullptr;
  node->Hide(TRUE);
  pb->Append(table, 1, &node);
  return node;
}

INode* ExpressionTreeStore::createValueNode(IParamBlock2* pb) {
  return createNode(pb, valuesParam, KestrixIds::kExpressionValueMaxClassId);
}

INode* ExpressionTreeStore::createMathNode(IParamBlock2* pb) {
  return createNode(pb, mathsParam, KestrixIds::kExpressionMathMaxClassId);
}

INode* ExpressionTreeStore::createCompareNode(IParamBlock2* pb) {
  return createNode(pb, comparesParam, KestrixIds::kExpressionCompareMaxClassId);
}

INode* ExpressionTreeStore::createLogicNode(IParamBlock2* pb) {
  return createNode(pb, logicsParam, KestrixIds::kExpressionLogicMaxClassId);
}

// Builds "channel compared with number" and leaves the comparison operator as a new object has it.
// In particle mode this is channel 3 against 1.0, in grid mode channel 1 against 800.0. Neither
// root nor rootParam is set here; the caller does that.
ExpressionItemInterface* ExpressionTreeStore::createDefaultCondition(IParamBlock2* pb) {
  INode* channel = createValueNode(pb);
  INode* number = createValueNode(pb);
  INode* compare = createCompareNode(pb);
  IParamBlock2* channelBlock = expressionBlockOf(channel);
  IParamBlock2* numberBlock = expressionBlockOf(number);
  IParamBlock2* compareBlock = expressionBlockOf(compare);
  if (!channelBlock || !numberBlock || !compareBlock) return nullptr;
  // Type 2 makes the value read a channel; type 0, used for the other operand, makes it a plain
  // number.
  channelBlock->SetValue(ev_val_type, 0, 2);
  if (particleMode)
    channelBlock->SetValue(ev_val_chan_part, 0, 3);
  else
    channelBlock->SetValue(ev_val_chan_grid, 0, 1);
  numberBlock->SetValue(ev_val_type, 0, 0);
  numberBlock->SetValue(ev_val_number, 0, particleMode ? kDefaultParticleThreshold : kDefaultGridThreshold);
  compareBlock->SetValue(ec_comp_num1, 0, channel);
  compareBlock->SetValue(ec_comp_num2, 0, number);
  return expressionOfNode(compare);
}

void ExpressionTreeStore::resetToDefault(IParamBlock2* pb) {
  if (!pb) return;
  Interface* ip = GetCOREInterface();
  for (ParamID table : {valuesParam, mathsParam, comparesParam, logicsParam}) {
    // Entry 0 is removed until the table is empty, which also clears entries without a node. The
    // pointer is read before the entry goes, and the scene node is deleted only once the table no
    // longer refers to it.
    while (pb->Count(table) > 0) {
      INode* node = pb->GetINode(table, 0, 0);
      pb->Delete(table, 0, 1);
      if (node) ip->DeleteNode(node, FALSE);
    }
  }
  root = nullptr;
  ExpressionItemInterface* condition = createDefaultCondition(pb);
  pb->SetValue(rootParam, 0, findBoolNode(condition, pb));
  root = condition;
}

// Gives the index of the entry whose node carries this very expression object, or -1 if there is
// none or an argument is null. The index holds only until the table next loses an entry.
int ExpressionTreeStore::findInTable(ExpressionItemInterface* expression, IParamBlock2* pb, ParamID table) {
  if (!expression || !pb) return -1;
  for (int i = 0; i < pb->Count(table); ++i) {
    INode* node = pb->GetINode(table, 0, i);
    if (node && expressionOfNode(node) == expression) return i;
  }
  return -1;
}

// Parameters store nodes while the tree is walked by expressions; this converts back. A number
// expression gives null, since only the comparison and logic tables are searched.
INode* ExpressionTreeStore::findBoolNode(ExpressionItemInterface* expression, IParamBlock2* pb) {
  for (ParamID table : {comparesParam, logicsParam}) {
    const int i = findInTable(expression, pb, table);
    if (i >= 0) return pb->GetINode(table, 0, i);
  }
  return nullptr;
}

INode* ExpressionTreeStore::findNumberNode(ExpressionItemInterface* expression, IParamBlock2* pb) {
  for (ParamID table : {valuesParam, mathsParam}) {
    const int i = findInTable(expression, pb, table);
    if (i >= 0) return pb->GetINode(table, 0, i);
  }
  return nullptr;
}

INode* ExpressionTreeStore::findByTreeItem(intptr_t item, IParamBlock2* pb, ParamID table) {
  if (!pb) return nullptr;
  for (int i = 0; i < pb->Count(table); ++i) {
    INode* node = pb->GetINode(table, 0, i);
    ExpressionItemInterface* expression = expressionOfNode(node);
    if (expression && expression->treeItem == item) return node;
  }
  return nullptr;
}

// Replaces the expression's table entry with a fresh copy, then does the same for its operands,
// and returns the new node. The old scene nodes are dropped from the tables but not deleted.
INode* ExpressionTreeStore::copyTree(ExpressionItemInterface* expression, IParamBlock2* pb) {
  if (!expression || !pb) return nullptr;
  const int operands = expression->getOperandKind();
  const bool truth = expression->getResultKind() == ExpressionItemInterface::kTruth;
  // Result kind and operand kind together pick the table: truth from numbers is a comparison,
  // truth from truths a logic node, a number without operands a value, a number from numbers a
  // math node. Other pairings are not copied.
  ParamID table;
  if (truth)
    table = operands == ExpressionItemInterface::kNumber ? comparesParam
            : operands == ExpressionItemInterface::kTruth ? logicsParam
                                                          : ParamID(-1);
  else
    table = operands == ExpressionItemInterface::kLeaf     ? valuesParam
            : operands == ExpressionItemInterface::kNumber ? mathsParam
                                                           : ParamID(-1);
  if (table == ParamID(-1)) return nullptr;
  const int i = findInTable(expression, pb, table);
  if (i < 0) return nullptr;
  INode* oldNode = pb->GetINode(table, 0, i);
  IParamBlock2* oldBlock = expressionBlockOf(oldNode);
  INode* newNode = createNode(pb, table,
                              table == valuesParam    ? KestrixIds::kExpressionValueMaxClassId
                              : table == mathsParam   ? KestrixIds::kExpressionMathMaxClassId
                              : table == comparesParam ? KestrixIds::kExpressionCompareMaxClassId
                                                       : KestrixIds::kExpressionLogicMaxClassId);
  IParamBlock2* newBlock = expressionBlockOf(newNode);
  // The copy was appended behind the old entry, so i still points to the old one. With three
  // entries and i = 0, the copy lands at 3 and moves to 2 here.
  pb->Delete(table, i, 1);
  if (!oldBlock || !newBlock) return newNode;
  if (table == valuesParam) {
    newBlock->SetValue(ev_val_mode, 0, oldBlock->GetInt(ev_val_mode, 0));
    newBlock->SetValue(ev_val_type, 0, oldBlock->GetInt(ev_val_type, 0));
    copyFloatParam(newBlock, ev_val_number, oldBlock, ev_val_number);
    copyFloatParam(newBlock, ev_val_rand_min, oldBlock, ev_val_rand_min);
    copyFloatParam(newBlock, ev_val_rand_max, oldBlock, ev_val_rand_max);
    // Only the current mode's channel is carried over; the other keeps the new object's setting.
    const ParamID channel = particleMode ? ev_val_chan_part : ev_val_chan_grid;
    newBlock->SetValue(channel, 0, oldBlock->GetInt(channel, 0));
    newBlock->SetValue(ev_val_dist_node, 0, oldBlock->GetINode(ev_val_dist_node, 0));
    newBlock->SetValue(ev_val_tex, 0, oldBlock->GetTexmap(ev_val_tex, 0));
    return newNode;
  }
  newBlock->SetValue(ParamID(0), 0, oldBlock->GetInt(0, 0));
  // The old block can still be read because its node was not deleted. An empty operand slot is
  // copied as empty.
  for (ParamID slot : {ParamID(1), ParamID(2)})
    newBlock->SetValue(slot, 0, copyTree(expressionOfNode(oldBlock->GetINode(slot, 0)), pb));
  return newNode;
}

void ExpressionTreeStore::cloneTree(IParamBlock2* pb) {
  if (!pb) return;
  INode* rootNode = pb->GetINode(rootParam, 0);
  if (!rootNode) {
    resetToDefault(pb);
    return;
  }
  root = expressionOfNode(rootNode);
  pb->SetValue(rootParam, 0, copyTree(root, pb));
}

// The index must be valid. The node is fetched first because removing the entry shifts later ones
// into its place.
void ExpressionTreeStore::removeAndDelete(int index, IParamBlock2* pb, ParamID table) {
  INode* node = pb->GetINode(table, 0, index);
  pb->Delete(table, index, 1);
  if (node) GetCOREInterface()->DeleteNode(node, FALSE);
}

// Works from the leaves up, so operands are gone before the operation that uses them. A parent
// slot outside this subtree is not cleared here.
void ExpressionTreeStore::deleteTree(ExpressionItemInterface* expression, IParamBlock2* pb) {
  if (!expression || !pb) return;
  ParamID table = valuesParam;
  if (expression->getOperandKind() != ExpressionItemInterface::kLeaf) {
    auto* operands = dynamic_cast<ExpressionOperands*>(expression);
    if (operands) {
      // Both pointers first: deleting the first operand's subtree must not be read through.
      ExpressionItemInterface* first = operands->operand1;
      ExpressionItemInterface* second = operands->operand2;
      deleteTree(first, pb);
      deleteTree(second, pb);
    }
    table = expression->getResultKind() == ExpressionItemInterface::kTruth
                ? (expression->getOperandKind() == ExpressionItemInterface::kNumber ? comparesParam : logicsParam)
                : mathsParam;
  }
  if (expression == root) root = nullptr;
  // Looked up only after the operands are deleted, since they may share the table: a math node at
  // index 3 with a math operand at index 1 is found at 2 by now.
  const int i = findInTable(expression, pb, table);
  if (i >= 0) removeAndDelete(i, pb, table);
}

// Changes the first slot that holds the old expression and stops there. Both callers reject a null
// old expression beforehand.
bool ExpressionTreeStore::replaceIn(ExpressionItemInterface* oldExpression, INode* newNode, IParamBlock2* pb,
                                    ParamID table) {
  for (int i = 0; i < pb->Count(table); ++i) {
    IParamBlock2* parent = expressionBlockOf(pb->GetINode(table, 0, i));
    if (!parent) continue;
    for (ParamID slot : {ParamID(1), ParamID(2)}) {
      if (expressionOfNode(parent->GetINode(slot, 0)) == oldExpression) {
        parent->SetValue(slot, 0, newNode);
        return true;
      }
    }
  }
  return false;
}

// A null new expression, or one that is not in a truth table, empties the slot. If no logic node
// holds the old expression, as for the root, nothing changes, and rootParam is left to the caller.
void ExpressionTreeStore::replaceInLogicParent(ExpressionItemInterface* oldExpression,
                                               ExpressionItemInterface* newExpression, IParamBlock2* pb) {
  if (!pb || !oldExpression) return;
  replaceIn(oldExpression, newExpression ? findBoolNode(newExpression, pb) : nullptr, pb, logicsParam);
}

void ExpressionTreeStore::replaceInNumberParent(ExpressionItemInterface* oldExpression,
                                                ExpressionItemInterface* newExpression, IParamBlock2* pb) {
  if (!pb || !oldExpression) return;
  INode* newNode = newExpression ? findNumberNode(newExpression, pb) : nullptr;
  // A number can be an operand of a comparison or of a math node, so the math table is tried only
  // if no comparison holds it.
  if (!replaceIn(oldExpression, newNode, pb, comparesParam)) replaceIn(oldExpression, newNode, pb, mathsParam);
}

void ExpressionTreeStore::refreshItems(TimeValue t, IParamBlock2* pb) {
  if (!pb) return;
  // Values first: the operations bind to their operands' cores.
  for (ParamID table : {valuesParam, mathsParam, comparesParam, logicsParam})
    for (int i = 0; i < pb->Count(table); ++i)
      if (ExpressionObjectBase* object = expressionObjectOf(pb->GetINode(table, 0, i))) object->loadCore(t);
}

// Reads the parameter block, not the root member.
ExpressionItemInterface* ExpressionTreeStore::rootOf(IParamBlock2* pb) {
  return pb ? expressionOfNode(pb->GetINode(rootParam, 0)) : nullptr;
}

void ExpressionTreeStore::postLoadFixup(IParamBlock2* pb) {
  if (!pb) return;
  // With four empty tables there is no tree to restore, and no default is created either.
  if (pb->Count(valuesParam) == 0 && pb->Count(mathsParam) == 0 && pb->Count(comparesParam) == 0 &&
      pb->Count(logicsParam) == 0)
    return;
  refreshItems(0, pb);
  root = rootOf(pb);
  // Entries without a usable root can't be evaluated as a tree, so they are deleted and the
  // default condition takes their place.
  if (!root) resetToDefault(pb);
}
