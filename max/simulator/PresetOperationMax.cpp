/*
 * Shows a text of changed settings in a modal box with a read-only, scrolling edit and an OK
 * button. The constructor prepares the text, showModal builds the template in memory and runs the
 * dialog, and the dialog procedure fills the edit from the object passed to it.
 */
#include "max/simulator/PresetOperationMax.h"

#include <cstdlib>

#include "kyxutils/KyxDlgCtor.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/Dialogs.h"
#include "platform/win32/Module.h"

namespace {

constexpr DWORD kDialogStyle = 0x80C00808;  // popup, caption, centred, fixed system font
// Without horizontal scrolling long lines wrap at the edge of the box.
constexpr DWORD kEditStyle =
    WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_READONLY;
constexpr DWORD kOkStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;

}  // namespace

// A null text counts as empty. Lines are expected to end in a plain LF.
PresetOperationMax::PresetOperationMax(const char* changes) : text(changes ? changes : "") {
  // The box breaks lines at CR LF only.
  text.replace("\n", "\r\n");
}

INT_PTR PresetOperationMax::showModal(HWND owner) {
  KYXUtils::KyxDlgCtor dialog;
  dialog.setDialog(u"Tavix Kestrix: changed settings", 0, 0, 300, 200, kDialogStyle, 0, 0);
  dialog.addControl(KYXUtils::KyxDlgCtor::kEdit, kChangesEditId, u"", kEditStyle, 7, 7, 286, 162);
  dialog.addControl(KYXUtils::KyxDlgCtor::kButton, IDOK, u"OK", kOkStyle, 243, 177, 50, 14);
  void* block = dialog.buildTemplate();
  // The same value that the dialog call itself returns when it fails; otherwise the result is IDOK
  // or IDCANCEL.
  if (block == nullptr) return -1;
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&PresetOperationMax::dialogProc), &module);
  // Blocks until the dialog is closed, so the object and the template outlive their use, and the
  // block can be freed right after.
  const INT_PTR result = DialogBoxIndirectParamW(module, static_cast<LPCDLGTEMPLATEW>(block), owner,
                                                 dialogProc, reinterpret_cast<LPARAM>(this));
  free(block);
  return result;
}

INT_PTR CALLBACK PresetOperationMax::dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* self = reinterpret_cast<PresetOperationMax*>(lParam);
      SetDlgItemTextW(dialog, kChangesEditId, self->text.getWide());
      return TRUE;
    }
    case WM_COMMAND:
      // Esc arrives as IDCANCEL although the dialog has no such button.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}
