/*
 * Links discharge modifiers from a rollout button and attaches tooltips to dialog controls. The
 * button's menu can start a pick dialog, whose callback filters the nodes, refuses a link that
 * would close a loop, and writes the chosen node to the parameter it was given. Unlinking clears
 * that same parameter.
 */
#include "max/helpers/SourceRollout.h"

#include "gui/win32/MessageBox.h"
#include "max/simulator/ObjectRoutines.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/win32/CommonControls.h"
#include "platform/win32/Menus.h"
#include "platform/win32/Shell.h"
#include "platform/win32/Windows.h"

namespace {

constexpr const WCHAR* kDischargeModifierHelpPage = u"https://www.tavix.com/kestrix/help/discharge-modifier";

}  // namespace

// Tests the object the node references directly, without evaluating the node.
int DischargeModifierPickCallback::filter(INode* node) {
  Object* obj = node ? node->GetObjectRef() : nullptr;
  return obj && obj->ClassID() == KestrixIds::kDischargeModifierClassId;
}

// Tells whether the block's owner can be reached from node along the dmodnext links. With A linked
// to B and B to C, linking C to A walks A, B, C, meets the owner and returns true. Modifier
// objects are compared, not nodes, so another node sharing the owner's object also counts. A null
// node, or an owner that is not a modifier, gives false.
bool modifierLinkIsCircular(IParamBlock2* pb, INode* node) {
  ReferenceMaker* owner = pb ? pb->GetOwner() : nullptr;
  // The chain from node is followed once; a loop among other modifiers ends the walk.
  INodeTab visited;
  for (INode* at = node; at;) {
    for (int i = 0; i < visited.Count(); ++i)
      if (visited[i] == at) return false;
    visited.Append(1, &at);
    auto* modifier = dynamic_cast<DischargeModifier*>(at->GetObjectRef());
    if (!modifier) return false;
    if (modifier == owner) return true;
    at = modifier->pblock2 ? modifier->pblock2->GetINode(pb_dm_dmodnext, 0) : nullptr;
  }
  return false;
}

void DischargeModifierPickCallback::proc(INodeTab& nodeTab) {
  if (!pb || nodeTab.Count() == 0) return;
  INode* node = nodeTab[0];
  if (modifierLinkIsCircular(pb, node)) {
    showMessageBox(
        "Can not create a circular reference! A Discharge Modifier cannot be linked to itself or to another "
        "modifier that links to it.",
        MB_OK | MB_ICONHAND);
    return;
  }
  pb->SetValue(linkParam, 0, node);
}

void showModifierLinkMenu(HWND dialog, int buttonId, IParamBlock2* pb, ParamID linkParam) {
  if (!pb) return;
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  AppendMenuW(menu, MF_STRING, kPickModifierCommand, u"Pick existing Discharge Modifier...");
  // Unlink is offered only when there is a link to clear.
  if (pb->GetINode(linkParam, 0)) AppendMenuW(menu, MF_STRING, kUnlinkModifierCommand, u"Unlink");
  AppendMenuW(menu, MF_STRING, kModifierHelpCommand, u"Help");
  const UINT command = chooseFromMenuBelow(menu, dialog ? GetDlgItem(dialog, buttonId) : nullptr, dialog);
  switch (command) {
    case kPickModifierCommand: {
      DischargeModifierPickCallback pick(pb, linkParam);
      GetCOREInterface()->DoHitByNameDialog(&pick);
      break;
    }
    case kUnlinkModifierCommand:
      // The cast selects the node overload of SetValue, which a bare null would not identify.
      pb->SetValue(linkParam, 0, static_cast<INode*>(nullptr));
      break;
    case kModifierHelpCommand:
      ShellExecuteW(nullptr, u"open", kDischargeModifierHelpPage, nullptr, nullptr, SW_SHOWNORMAL);
      break;
    default:
      break;
  }
}

HWND createTooltip(HINSTANCE module, HWND dialog, int controlId, const WCHAR* text) {
  if (!module || !dialog || !controlId || !text) return nullptr;
  HWND control = GetDlgItem(dialog, controlId);
  if (!control) return nullptr;
  HWND tip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, dialog,
                             nullptr, module, nullptr);
  if (!tip) return nullptr;
  // Setting a maximum width lets the tooltip honour line breaks in its text.
  SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, 10000);
  TOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  // The tool is identified by the control's window handle, and the tooltip subclasses that control
  // to see its mouse messages, so the dialog need not relay them.
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = dialog;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = const_cast<WCHAR*>(text);
  SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  return tip;
}
