// The turbulence object, which feeds the solvers' turbulence operator. This is its least form: identity from
// the class descriptor and the block at reference 0. Its operator, icon, preview and the behaviour of its
// rollout come with the helper objects.
#pragma once

#include "max/simulator/CBaseComponent.h"

enum TurbulenceParamId : ParamID {
  tb_size = 0,
  tb_depth = 1,
  tb_lss = 2,
  tb_lsa = 3,
  tb_seed = 4,
  tb_speed = 5,
  tb_mult = 6,
  tb_decay = 7,
  tb_partpreview = 8,
  tb_injmode = 9,
  tb_iconsize = 10,
  tb_affect = 11,
};

constexpr BlockID kTurbulenceBlockId = 0;

ClassDesc2* getTurbulenceMaxDesc();

class TurbulenceMax : public CBaseComponent {
 public:
  class Descriptor;
  class Proc;
  TurbulenceMax();
  ClassDesc2* getClassDesc() override { return getTurbulenceMaxDesc(); }
};

// The rollout's procedure; until the helper objects give it its behaviour it handles no message.
class TurbulenceMax::Proc : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  // A static object of the unit.
  void DeleteThis() override {}
};
