/*
 * Builds a dialog template in memory, registers it under the plug-in's module and runs it modally
 * through the host's tab-dialog manager. The template holds two list boxes in the same place;
 * WM_INITDIALOG shows and fills the one that fits listMode and keeps its handle for the OK branch.
 * The choice is left in selected and selectedCount as indexes into candidates, so the caller reads
 * it from the object after run returns.
 */
#include "max/simulator/EventDlg.h"

#include <cstdlib>

#include "kyxutils/KyxDlgCtor.h"
#include "max/simulator/ObjectRoutines.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/Dialogs.h"
#include "platform/win32/Resources.h"
#include "platform/win32/Windows.h"

namespace {

std::vector<uint8_t> eventDialogTemplate() {
  KYXUtils::KyxDlgCtor dialog;
  dialog.setDialog(u"Select Particle Systems", 0, 0, 200, 200,
                   WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, 0, 0);
  // WS_VISIBLE is left out so that both lists start hidden until WM_INITDIALOG picks one. LBS_SORT
  // is left out too: rows stay in insertion order, and a row number is a candidate index.
  const DWORD list = WS_CHILD | WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP;
  dialog.addControl(KYXUtils::KyxDlgCtor::kListBox, kEventSingleList, u"", list, 7, 7, 186, 160);
  dialog.addControl(KYXUtils::KyxDlgCtor::kListBox, kEventMultiList, u"", list | LBS_EXTENDEDSEL, 7, 7, 186,
                    160);
  dialog.addControl(KYXUtils::KyxDlgCtor::kButton, IDOK, u"OK",
                    WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 86, 176, 50, 14);
  dialog.addControl(KYXUtils::KyxDlgCtor::kButton, IDCANCEL, u"Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                    143, 176, 50, 14);
  int32_t size = 0;
  void* block = dialog.buildTemplate(&size);
  std::vector<uint8_t> bytes;
  // The bytes are copied before the block is freed; a null block gives an empty template.
  if (block) bytes.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
  free(block);
  return bytes;
}

}  // namespace

HINSTANCE EventDlg::module() {
  // The static's initializer runs once, even with several threads calling. Looking the module up
  // by an address inside it finds the plug-in rather than the host's executable, and the unchanged
  // reference count means there is no handle to release.
  static const HINSTANCE registered = [] {
    HMODULE m = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&EventDlg::module), &m);
    Win32Platform::addDialogResource(m, kEventDialogResource, eventDialogTemplate());
    return m;
  }();
  return registered;
}

INT_PTR EventDlg::run() {
  ITabDialogManager* manager = GetTabDialogManager();
  if (!manager) return -1;
  // Evaluating module() as an argument registers the template before the manager looks for it.
  ITabbedDialog* dialog = manager->CreateTabbedDialog(GetCOREInterface()->GetMAXHWnd(), module(),
                                                      MAKEINTRESOURCEW(kEventDialogResource), this, false);
  if (!dialog) return -1;
  const INT_PTR result = dialog->DoModal();
  dialog->DeleteThis();
  return result;
}

INT_PTR EventDlg::dialogProc(UINT msg, WPARAM wParam, LPARAM) {
  HWND window = GetTabDialog() ? GetTabDialog()->GetHWND() : nullptr;
  switch (msg) {
    case WM_INITDIALOG: {
      listBox = GetDlgItem(window, listMode ? kEventMultiList : kEventSingleList);
      ShowWindow(GetDlgItem(window, kEventMultiList), listMode ? SW_SHOW : SW_HIDE);
      ShowWindow(GetDlgItem(window, kEventSingleList), listMode ? SW_HIDE : SW_SHOW);
      for (int i = 0; i < candidates.Count(); ++i) {
        // A null candidate still gets an empty row; skipping it would shift the later rows away
        // from their candidate indexes.
        const MCHAR* name = candidates[i] ? candidates[i]->GetName() : u"";
        SendMessageW(listBox, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
      }
      // An index of -1 makes LB_SETSEL act on every row.
      if (listMode && candidates.Count() > 0) SendMessageW(listBox, LB_SETSEL, TRUE, static_cast<LPARAM>(-1));
      // A list box does not measure its own text, so without this extent long names could not be
      // scrolled sideways.
      SendMessageW(listBox, LB_SETHORIZONTALEXTENT, WPARAM(getListBoxTextWidth(listBox, false, 0, nullptr)),
                   0);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        selected.clear();
        if (listMode) {
          const LRESULT n = SendMessageW(listBox, LB_GETSELCOUNT, 0, 0);
          if (n > 0) {
            std::vector<int> items(size_t(n), 0);
            const LRESULT got =
                SendMessageW(listBox, LB_GETSELITEMS, WPARAM(n), reinterpret_cast<LPARAM>(items.data()));
            // Trimmed to the number of indexes really copied; an error, which is negative, leaves
            // none.
            items.resize(got > 0 ? size_t(got) : 0);
            selected = items;
          }
        } else {
          const LRESULT current = SendMessageW(listBox, LB_GETCURSEL, 0, 0);
          // LB_GETCURSEL is negative when no row is chosen. OK then still ends with 1 and an empty
          // selection, so callers must check selectedCount too.
          if (current >= 0) selected.push_back(int(current));
        }
        selectedCount = int(selected.size());
        EndDialog(window, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(window, 2);
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      EndDialog(window, 2);
      return TRUE;
    default:
      return FALSE;
  }
}
