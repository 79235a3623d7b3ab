// A tuner's condition tree kept in the tuner's block 0: every expression node is a hidden scene node listed
// in one of four node tables (values, maths, compares, logics), and one node parameter names the root. The
// editor and the tuner change the tree only through these operations; they keep every compare, math and
// logic node with both operands and every reachable node listed in its table.
#pragma once

#include <cstdint>

#include "platform/host/IParamBlock2.h"

class ExpressionItemInterface;
class INode;

class ExpressionTreeStore {
 public:
  ExpressionTreeStore(ParamID rootParam, ParamID valuesParam, ParamID mathsParam, ParamID comparesParam,
                      ParamID logicsParam, int particleMode)
      : rootParam(rootParam),
        valuesParam(valuesParam),
        mathsParam(mathsParam),
        comparesParam(comparesParam),
        logicsParam(logicsParam),
        particleMode(particleMode) {}

  // A new hidden node of the kind, appended to its table; no undo step of its own.
  INode* createValueNode(IParamBlock2* pb);
  INode* createMathNode(IParamBlock2* pb);
  INode* createCompareNode(IParamBlock2* pb);
  INode* createLogicNode(IParamBlock2* pb);
  // Temperature greater than 800 (grid) or age greater than 1 (particles); not made the root.
  ExpressionItemInterface* createDefaultCondition(IParamBlock2* pb);
  // Every listed node deleted, then a default condition made the root.
  void resetToDefault(IParamBlock2* pb);
  // New nodes with the subtree's settings (animation controllers included); each old node's table entry goes.
  INode* copyTree(ExpressionItemInterface* expression, IParamBlock2* pb);
  // After a tuner is cloned, while its block still lists the nodes of its source: a tree of its own.
  void cloneTree(IParamBlock2* pb);
  // The subtree's nodes deleted from the scene and their tables.
  void deleteTree(ExpressionItemInterface* expression, IParamBlock2* pb);
  INode* findBoolNode(ExpressionItemInterface* expression, IParamBlock2* pb);
  INode* findNumberNode(ExpressionItemInterface* expression, IParamBlock2* pb);
  // The node of one table whose expression shows in the editor's tree item.
  INode* findByTreeItem(intptr_t item, IParamBlock2* pb, ParamID table);
  // The first operand slot holding oldExpression (compares before maths for numbers) takes newExpression's
  // node.
  void replaceInLogicParent(ExpressionItemInterface* oldExpression, ExpressionItemInterface* newExpression,
                            IParamBlock2* pb);
  void replaceInNumberParent(ExpressionItemInterface* oldExpression, ExpressionItemInterface* newExpression,
                             IParamBlock2* pb);
  // Every listed core reloaded from its block at t, operands included (a script may have deleted nodes).
  void refreshItems(TimeValue t, IParamBlock2* pb);
  // After loading: the cores in step with their blocks and the root known, or a default tree when the root
  // is gone.
  void postLoadFixup(IParamBlock2* pb);
  // The root from the root parameter.
  ExpressionItemInterface* rootOf(IParamBlock2* pb);

  ParamID rootParam;
  ParamID valuesParam;
  ParamID mathsParam;
  ParamID comparesParam;
  ParamID logicsParam;
  ExpressionItemInterface* root = nullptr;
  int particleMode;

 private:
  INode* createNode(IParamBlock2* pb, ParamID table, const Class_ID& id);
  // The index of the node carrying the expression in the table, or -1.
  int findInTable(ExpressionItemInterface* expression, IParamBlock2* pb, ParamID table);
  void removeAndDelete(int index, IParamBlock2* pb, ParamID table);
  bool replaceIn(ExpressionItemInterface* oldExpression, INode* newNode, IParamBlock2* pb, ParamID table);
};
