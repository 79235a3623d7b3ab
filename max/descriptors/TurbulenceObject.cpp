/*
 * Builds the turbulence parameter block during static initialisation and creates objects that take
 * their block from it. The block description is bound to the class descriptor, and
 * turbulenceBlockBuilt then gives it one rollout and its parameters; the constructor has the
 * descriptor make the object's own block from that description. Objects must therefore be created
 * after this unit's static initialisation, or their block would lack parameters.
 */
#include "max/descriptors/TurbulenceObject.h"

#include <new>

#include "max/descriptors/HelperDescriptors.h"
#include "max/descriptors/HelperParamStrings.h"

namespace {

constexpr int kTurbulenceDialog = 1442;

TurbulenceMax::Proc turbulenceProc;
// Objects of one unit are initialised in the order of their definition, so this description exists
// before the lambda of turbulenceBlockBuilt fills it.
ParamBlockDesc2 turbulenceBlock(kTurbulenceBlockId, u"turb desc", 0, getTurbulenceMaxDesc(),
                                P_AUTO_CONSTRUCT | P_AUTO_UI, 0);

void addTurbulenceSpinner(ParamBlockDesc2& pbd, ParamID id, const MCHAR* name, float def, float lo, float hi,
                          const MCHAR* shown) {
  pbd.AddParam(id, name, TYPE_FLOAT, P_ANIMATABLE)
      .Default(def)
      .Range(lo, hi)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(shown);
}

[[maybe_unused]] const bool turbulenceBlockBuilt = [] {
  ParamBlockDesc2& pbd = turbulenceBlock;
  pbd.AddMap(0, kTurbulenceDialog, 0, 0, 0, &turbulenceProc);
  // A float shown on a world-unit spinner.
  pbd.AddParam(tb_size, u"size", TYPE_FLOAT, P_ANIMATABLE)
      .Default(100.0f)
      .Range(0.0001f, 2000000000.0f)
      .Ui(0, TYPE_SPINNER)
      .DisplayName(u"Size");
  pbd.AddParam(tb_depth, u"depth", TYPE_INT).Default(3).Range(0, 40).Ui(0, TYPE_SPINNER);
  addTurbulenceSpinner(pbd, tb_lss, u"lss", 0.1f, 0.0001f, 10.0f, u"Last stage scale");
  addTurbulenceSpinner(pbd, tb_lsa, u"lsa", 0.5f, 0.0001f, 10.0f, u"Last stage amplitude");
  pbd.AddParam(tb_seed, u"seed", TYPE_INT).Default(0).Range(0, 10000).Ui(0, TYPE_SPINNER);
  addTurbulenceSpinner(pbd, tb_speed, u"speed", 1.0f, 0.0f, 1000.0f, u"Speed");
  addTurbulenceSpinner(pbd, tb_mult, u"mult", 200.0f, 0.0f, 1000000.0f, u"Multiply");
  pbd.AddParam(tb_decay, u"decay", TYPE_INT)
      .Default(0)
      .Ui(0, TYPE_INTLISTBOX)
      .Items({IDS_HP_NONE, IDS_HP_INVERSE_DISTANCE, IDS_HP_INVERSE_SQUARE, IDS_HP_SPHERICAL});
  pbd.AddParam(tb_affect, u"affect", TYPE_STRING)
      .Default(u"Velocity,Smoke,Temperature,Liquid,Foam,Splashes")
      .Ui(0, TYPE_EDITBOX);
  pbd.AddParam(tb_partpreview, u"partpreview", TYPE_BOOL).Default(false).Ui(0, TYPE_SINGLECHEKBOX);
  pbd.AddParam(tb_injmode, u"injmode", TYPE_BOOL).Default(false).Ui(0, TYPE_SINGLECHEKBOX);
  // Without a Ui call the icon size has no control in this rollout.
  pbd.AddParam(tb_iconsize, u"iconsize", TYPE_FLOAT).Default(1.0f).Range(0.0f, 20000000.0f);
  return true;
}();

}  // namespace

INT_PTR TurbulenceMax::Proc::DlgProc(TimeValue, IParamMap2*, HWND, UINT, WPARAM, LPARAM) {
  return FALSE;
}

TurbulenceMax::TurbulenceMax() {
  getTurbulenceMaxDesc()->MakeAutoParamBlocks(this);
}

void* TurbulenceMax::Descriptor::Create(BOOL) {
  // Yields null, rather than an exception, when there is no memory for the object.
  return new (std::nothrow) TurbulenceMax;
}
