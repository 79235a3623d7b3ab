/*
 * Builds a dialog template in memory, runs it modally and turns the list's selection into a set of
 * included nodes. showIncludeExcludeDialog copies the caller's nodes and mode into a state on its
 * stack and passes the address as the dialog's init parameter. includeExcludeProc fills the list
 * from the scene and, on OK, rewrites the nodes and mode in that state. The caller's own values
 * are replaced only after OK.
 */
#include "max/viewport/IncludeExcludeDialog.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "kyxutils/KyxDlgCtor.h"
#include "max/simulator/ObjectRoutines.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/Dialogs.h"
#include "platform/win32/Module.h"

namespace {

constexpr DWORD kIncludeExcludeDialogStyle = 0x80C00808;  // popup, caption, centred, fixed system font
constexpr size_t kIncludeExcludeTitleChars = 2047;

// Shared by the dialog procedure and the function that runs it, for the length of the modal call.
// nodes means the included ones in either mode; listed[i] is the node shown in row i.
struct IncludeExcludeState {
  std::u16string title;
  SClass_ID superClass = 0;
  std::vector<INode*> nodes;
  bool exclude = false;
  std::vector<INode*> listed;
};

bool includeExcludeHolds(const std::vector<INode*>& nodes, INode* node) {
  for (INode* n : nodes)
    if (n == node) return true;
  return false;
}

INT_PTR CALLBACK includeExcludeProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null for messages that arrive before WM_INITDIALOG has stored the pointer, hence the check
  // under WM_COMMAND.
  auto* state = reinterpret_cast<IncludeExcludeState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      state = reinterpret_cast<IncludeExcludeState*>(lParam);
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      SetWindowTextW(dialog, state->title.c_str());
      CheckDlgButton(dialog, kIncludeRadio, state->exclude ? BST_UNCHECKED : BST_CHECKED);
      CheckDlgButton(dialog, kExcludeRadio, state->exclude ? BST_CHECKED : BST_UNCHECKED);
      HWND list = GetDlgItem(dialog, kIncludeExcludeList);
      state->listed.clear();
      for (INode* node : GetCOREInterface()->sceneNodes()) {
        Object* obj = node->GetObjectRef();
        if (!obj || obj->SuperClassID() != state->superClass) continue;
        // Rows and listed grow in step, and OK later looks nodes up by row number. This relies on
        // the list box keeping insertion order, so it must not be given a sorting style.
        const int item = int(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(node->GetName())));
        state->listed.push_back(node);
        const bool inList = includeExcludeHolds(state->nodes, node);
        // With A, B and C listed and only A in nodes, include mode selects A, and exclude mode
        // selects B and C.
        SendMessageW(list, LB_SETSEL, state->exclude ? !inList : inList, item);
      }
      SendMessageW(list, LB_SETHORIZONTALEXTENT, WPARAM(getListBoxTextWidth(list, false, 0, nullptr)), 0);
      SetFocus(dialog);
      return TRUE;
    }
    case WM_COMMAND:
      if (!state) return FALSE;
      if (LOWORD(wParam) == IDOK) {
        // Switching the radio buttons does not touch the selected rows, so the mode read here
        // decides whether the same rows are the nodes kept or the nodes left out.
        state->exclude = IsDlgButtonChecked(dialog, kExcludeRadio) == BST_CHECKED;
        HWND list = GetDlgItem(dialog, kIncludeExcludeList);
        state->nodes.clear();
        for (size_t i = 0; i < state->listed.size(); ++i) {
          // LB_GETSEL gives a positive value for a selected row, 0 for an unselected one and -1 on
          // error, so an error counts as unselected.
          const bool selected = SendMessageW(list, LB_GETSEL, i, 0) > 0;
          // In exclude mode with B and C selected out of A, B and C, only A is stored; in include
          // mode the same selection stores B and C.
          if (selected != state->exclude) state->nodes.push_back(state->listed[i]);
        }
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

int showIncludeExcludeDialog(HWND parent, const MCHAR* title, SClass_ID superClass, INodeTab& nodes,
                             bool& exclude) {
  Interface* ip = GetCOREInterface();
  if (ip->GetQuietMode()) return 2;
  IncludeExcludeState state;
  state.title = title ? std::u16string(title).substr(0, kIncludeExcludeTitleChars) : std::u16string();
  state.superClass = superClass;
  for (int i = 0; i < nodes.Count(); ++i) state.nodes.push_back(nodes[i]);
  state.exclude = exclude;

  KYXUtils::KyxDlgCtor dialog;
  dialog.setDialog(state.title.c_str(), 0, 0, 200, 230, kIncludeExcludeDialogStyle, 0, 0);
  dialog.addControl(KYXUtils::KyxDlgCtor::kButton, kIncludeRadio, u"Include",
                    WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTORADIOBUTTON, 7, 7, 80, 12);
  dialog.addControl(KYXUtils::KyxDlgCtor::kButton, kExcludeRadio, u"Exclude",
                    WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTORADIOBUTTON, 100, 7, 80, 12);
  dialog.addControl(
      KYXUtils::KyxDlgCtor::kListBox, kIncludeExcludeList, u"",
      WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | LBS_EXTENDEDSEL, 7, 24, 186,
      160);
  dialog.addControl(KYXUtils::KyxDlgCtor::kStatic, -1, u"Ctrl+click selects and deselects",
                    WS_CHILD | WS_VISIBLE, 7, 188, 186, 10);
  dialog.addControl(KYXUtils::KyxDlgCtor::kButton, IDOK, u"OK",
                    WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 86, 206, 50, 14);
  dialog.addControl(KYXUtils::KyxDlgCtor::kButton, IDCANCEL, u"Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                    143, 206, 50, 14);
  void* block = dialog.buildTemplate();
  if (!block) return 0;
  HMODULE module = nullptr;
  // Finds the module that contains this code from the address of the procedure. The reference
  // count is left unchanged, so there is no handle to release afterwards.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&includeExcludeProc), &module);
  const INT_PTR result =
      DialogBoxIndirectParamW(module, static_cast<LPCDLGTEMPLATEW>(block), parent ? parent : ip->GetMAXHWnd(),
                              includeExcludeProc, reinterpret_cast<LPARAM>(&state));
  // The call above returns only once the dialog has ended, so the template is no longer needed.
  free(block);
  // A dialog that could not be opened returns 0 or -1, which is reported like Cancel.
  const int answer = result == 1 ? 1 : 0;
  if (answer == 1) {
    nodes.ZeroCount();
    for (INode* node : state.nodes) nodes.Append(1, &node);
    exclude = state.exclude;
  }
  return answer;
}
