// The host's tab-dialog manager (core interface TAB_DIALOG_MANAGER_INTERFACE_ID): it makes a tabbed dialog
// from a dialog resource of a module with a procedure object (ITabDialogProc) and runs it modally, as the
// window model runs modal dialogs (answered by the scripted person, Dialogs.h), or modeless. The procedure
// sees the dialog's messages first; OK (IDOK) asks it OkToCommit, then Apply, and ends the dialog with IDOK
// unless the procedure ended it itself; Cancel (IDCANCEL) and closing end it with IDCANCEL. Pages are
// recorded by title. Left out: the tab control and switching pages, help, and the dialog's position memory.
#pragma once

#include <string>
#include <vector>

#include "platform/host/FunctionPublishing.h"
#include "platform/win32/Dialogs.h"

constexpr Interface_ID TAB_DIALOG_MANAGER_INTERFACE_ID(0x46465ead, 0x006e3cbb);

class ITabbedDialog;

class ITabDialogProc {
 public:
  virtual ~ITabDialogProc() = default;
  virtual void SetTabDialog(ITabbedDialog* d) { dialog = d; }
  ITabbedDialog* GetTabDialog() const { return dialog; }
  // The dialog's messages, WM_INITDIALOG first; TRUE when handled.
  virtual INT_PTR dialogProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    (void)msg, (void)wParam, (void)lParam;
    return FALSE;
  }
  // Called before the dialog opens: the procedure adds its pages.
  virtual void InitPages() {}
  // Whether OK may close the dialog.
  virtual BOOL OkToCommit() { return TRUE; }
  // OK was pressed and may close the dialog: take over what the dialog shows.
  virtual void Apply() {}

 protected:
  ITabbedDialog* dialog = nullptr;
};

class ITabbedDialog {
 public:
  virtual ~ITabbedDialog() = default;
  virtual void DeleteThis() = 0;
  // IDOK, IDCANCEL or what the procedure ended the dialog with; -1 when the module has no such dialog.
  virtual INT_PTR DoModal() = 0;
  // Opens the dialog modeless; false when the module has no such dialog.
  virtual bool DoFloater() = 0;
  // The open dialog's window; null while it is closed.
  virtual HWND GetHWND() = 0;
  virtual ITabDialogProc* GetProc() = 0;
  // Adds a page with its title; answers its index.
  virtual int AddPage(const MCHAR* title) = 0;
  virtual int GetNbPages() = 0;
  virtual const MCHAR* GetPageTitle(int i) = 0;
};

class ITabDialogManager : public FPStaticInterface {
 public:
  using FPStaticInterface::FPStaticInterface;
  // A dialog of the module's resource dlg, owned by parent; the caller deletes it with DeleteThis.
  virtual ITabbedDialog* CreateTabbedDialog(HWND parent, HINSTANCE instance, const MCHAR* dlg,
                                            ITabDialogProc* mainProc, bool multiline) = 0;
};

ITabDialogManager* GetTabDialogManager();
