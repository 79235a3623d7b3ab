// The four node kinds of a tuner's condition tree: values, arithmetic, comparisons and logic. This is their
// least form: identity from the class descriptor and the block at reference 0. Their evaluation and the
// condition-tree editor that shows their blocks come with the helper objects.
#pragma once

#include "max/simulator/CBaseComponent.h"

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

class ExpressionValueMax : public CBaseComponent {
 public:
  class Descriptor;
  ExpressionValueMax();
  ClassDesc2* getClassDesc() override { return getExpressionValueMaxDesc(); }
};

class ExpressionMathMax : public CBaseComponent {
 public:
  class Descriptor;
  ExpressionMathMax();
  ClassDesc2* getClassDesc() override { return getExpressionMathMaxDesc(); }
};

class ExpressionCompareMax : public CBaseComponent {
 public:
  class Descriptor;
  ExpressionCompareMax();
  ClassDesc2* getClassDesc() override { return getExpressionCompareMaxDesc(); }
};

class ExpressionLogicMax : public CBaseComponent {
 public:
  class Descriptor;
  ExpressionLogicMax();
  ClassDesc2* getClassDesc() override { return getExpressionLogicMaxDesc(); }
};
