// What the rollouts of the sources and the discharge modifiers share: the pop-up menu of a modifier link
// button, the pick of an existing discharge modifier into a link, and the tooltips of their buttons.
#pragma once

#include "max/helpers/DischargeModifier.h"
#include "platform/host/Interface.h"
#include "platform/win32/WinTypes.h"

class IParamBlock2;

// Commands of the link button's menu.
constexpr UINT kPickModifierCommand = 1441;
constexpr UINT kUnlinkModifierCommand = 1442;
constexpr UINT kModifierHelpCommand = 1443;

// Lists only discharge-modifier nodes; the chosen one goes into the link parameter of the block, unless it
// would reach the block's owner through its `dmodnext` links, which is refused with the circular-reference
// error.
class DischargeModifierPickCallback : public HitByNameDlgCallback {
 public:
  DischargeModifierPickCallback(IParamBlock2* pb, ParamID linkParam) : pb(pb), linkParam(linkParam) {}
  const MCHAR* dialogTitle() override { return u"Pick Discharge Modifier"; }
  const MCHAR* buttonText() override { return u"Pick"; }
  BOOL singleSelect() override { return TRUE; }
  int filter(INode* node) override;
  void proc(INodeTab& nodeTab) override;

  IParamBlock2* pb;
  ParamID linkParam;
};

// Whether storing node in the block's link would close a loop of `dmodnext` links back to the block's owner.
bool modifierLinkIsCircular(IParamBlock2* pb, INode* node);

// The pop-up menu of a link button at the button: pick an existing modifier, "Unlink" while the link holds
// a node, and help, which opens the documentation of discharge modifiers.
void showModifierLinkMenu(HWND dialog, int buttonId, IParamBlock2* pb, ParamID linkParam);

// A tooltip window owned by the dialog with one tool, the control, showing text; null when an argument is
// missing or the dialog has no such control.
HWND createTooltip(HINSTANCE module, HWND dialog, int controlId, const WCHAR* text);
