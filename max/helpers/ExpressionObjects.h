// The four node kinds of a tuner's condition tree: values, arithmetic, comparisons and logic. Each is a
// hidden helper on a node of its own, carries its evaluable core and keeps the core in step with its block;
// the tuner's tree store creates, copies and deletes them.
#pragma once

#include "max/helpers/ExpressionValue.h"
#include "max/simulator/CBaseComponent.h"
#include "max/simulator/Versionable.h"

enum ExpressionCompareParamId : ParamID { ec_comp_type = 0, ec_comp_num1 = 1, ec_comp_num2 = 2 };
enum ExpressionLogicParamId : ParamID { el_logic_type = 0, el_logic_bool1 = 1, el_logic_bool2 = 2 };
enum ExpressionMathParamId : ParamID { em_math_type = 0, em_math_num1 = 1, em_math_num2 = 2 };
enum ExpressionValueParamId : ParamID {
  ev_val_mode = 0,
  ev_val_type = 1,
  ev_val_number = 2,
  ev_val_rand_min = 3,
  ev_val_rand_max = 4,
  ev_val_chan_grid = 5,
  ev_val_chan_part = 6,
  ev_val_dist_node = 7,
  ev_val_tex = 8,
};

constexpr BlockID kExpressionBlockId = 0;

ClassDesc2* getExpressionValueMaxDesc();
ClassDesc2* getExpressionMathMaxDesc();
ClassDesc2* getExpressionCompareMaxDesc();
ClassDesc2* getExpressionLogicMaxDesc();

constexpr USHORT kExpressionVersionChunkId = 1000;

// What the four classes share: the core answered through the expression interface, a tiny box, no rollout.
class ExpressionObjectBase : public Versionable<CBaseComponent> {
 public:
  void* GetInterface(ULONG id) override;
  void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  void updateNodeVersion() override {}
  USHORT getVersionChunkId() override { return kExpressionVersionChunkId; }
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                             RefMessage message, BOOL propagate) override;
  // The core from the block at t: everything but a value's measurer, which its preparation fills.
  virtual void loadCore(TimeValue t) = 0;
  virtual ExpressionItemInterface* getCore() = 0;
};

// The expression core of a node's object, or null.
ExpressionItemInterface* expressionOfNode(INode* node);

class ExpressionValueMax : public ExpressionObjectBase {
 public:
  class Descriptor;
  ExpressionValueMax();
  ClassDesc2* getClassDesc() override { return getExpressionValueMaxDesc(); }
  void loadCore(TimeValue t) override;
  ExpressionItemInterface* getCore() override { return &core; }

  ExpressionValue core;
};

// Math, compare and logic: a type and two operand nodes.
template <class Core>
class ExpressionOperationMax : public ExpressionObjectBase {
 public:
  void loadCore(TimeValue t) override;
  ExpressionItemInterface* getCore() override { return &core; }

  Core core;
};

class ExpressionMathMax : public ExpressionOperationMax<ExpressionMath> {
 public:
  class Descriptor;
  ExpressionMathMax();
  ClassDesc2* getClassDesc() override { return getExpressionMathMaxDesc(); }
};

class ExpressionCompareMax : public ExpressionOperationMax<ExpressionCompare> {
 public:
  class Descriptor;
  ExpressionCompareMax();
  ClassDesc2* getClassDesc() override { return getExpressionCompareMaxDesc(); }
};

class ExpressionLogicMax : public ExpressionOperationMax<ExpressionLogic> {
 public:
  class Descriptor;
  ExpressionLogicMax();
  ClassDesc2* getClassDesc() override { return getExpressionLogicMaxDesc(); }
};
