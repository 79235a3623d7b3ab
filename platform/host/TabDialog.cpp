/*
 * Builds tabbed dialogs on the Win32 dialog functions, modal or modeless. The object's address
 * goes in as the creation parameter, is kept in the window's user data, and leads dialogProc back
 * to the object whose handle method does the work. The window handle marks the dialog as open and
 * is cleared on WM_DESTROY. A count of running messages lets the object be deleted from inside its
 * own message handling without being used afterwards.
 */
#include "platform/host/TabDialog.h"

namespace {

class HostTabbedDialog : public ITabbedDialog {
 public:
  HostTabbedDialog(HWND parent, HINSTANCE instance, const MCHAR* dlg, ITabDialogProc* proc)
      : parent(parent), instance(instance), proc(proc) {
    // A resource named by number keeps the number; a text is copied.
    if (reinterpret_cast<ULONG_PTR>(dlg) >> 16 == 0)
      resourceId = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(dlg));
    else if (dlg)
      resourceName = dlg;
    if (proc) proc->SetTabDialog(this);
  }
  // Destroying the window first lets the procedure receive WM_DESTROY while it is still linked.
  // The link is cleared only if it still points here, since a later dialog may have taken over the
  // same procedure.
  ~HostTabbedDialog() override {
    if (hwnd) DestroyWindow(hwnd);
    if (proc && proc->GetTabDialog() == this) proc->SetTabDialog(nullptr);
  }
  // A procedure may delete its own modeless dialog while it handles one of the dialog's messages (closing
  // it, say): the dialog then goes once that message has been handled.
  void DeleteThis() override {
    if (busy == 0) {
      delete this;
      return;
    }
    // DestroyWindow sends WM_DESTROY before it returns: busy goes from 1 to 2 and back to 1, so
    // the nested call does not delete the object; the outer dialogProc does so when it reaches 0.
    deletePending = true;
    if (hwnd) DestroyWindow(hwnd);
  }
  INT_PTR DoModal() override {
    if (hwnd) return -1;
    modal = true;
    if (proc) proc->InitPages();
    return DialogBoxParamW(instance, resource(), parent, dialogProc, reinterpret_cast<LPARAM>(this));
  }
  bool DoFloater() override {
    // An open dialog counts as success here, whereas DoModal refuses with -1.
    if (hwnd) return true;
    modal = false;
    if (proc) proc->InitPages();
    return CreateDialogParamW(instance, resource(), parent, dialogProc, reinterpret_cast<LPARAM>(this)) != nullptr;
  }
  HWND GetHWND() override { return hwnd; }
  ITabDialogProc* GetProc() override { return proc; }
  int AddPage(const MCHAR* title) override {
    pages.push_back(title ? title : u"");
    return int(pages.size()) - 1;
  }
  int GetNbPages() override { return int(pages.size()); }
  // The pointer refers to the stored title, and a later AddPage may invalidate it.
  const MCHAR* GetPageTitle(int i) override {
    return i >= 0 && i < GetNbPages() ? pages[size_t(i)].c_str() : nullptr;
  }

 private:
  // An empty name means the resource is known by number, which is cast back to the pointer form
  // Win32 expects.
  LPCWSTR resource() const {
    return resourceName.empty() ? reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(resourceId))
                                : resourceName.c_str();
  }
  // EndDialog makes DialogBoxParamW return result; a modeless dialog has no waiting caller, so its
  // result is dropped.
  void close(INT_PTR result) {
    if (modal)
      EndDialog(hwnd, result);
    else
      DestroyWindow(hwnd);
  }

  static INT_PTR CALLBACK dialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) SetWindowLongPtrW(hwnd, GWLP_USERDATA, lParam);
    auto* self = reinterpret_cast<HostTabbedDialog*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Messages such as WM_SETFONT can arrive before WM_INITDIALOG, when no object is attached yet.
    if (!self) return FALSE;
    ++self->busy;
    const INT_PTR result = self->handle(hwnd, msg, wParam, lParam);
    // The result is already in a local, so nothing reads the object after the delete.
    if (--self->busy == 0 && self->deletePending) delete self;
    return result;
  }

  INT_PTR handle(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    HostTabbedDialog* self = this;
    // Set before the procedure sees WM_INITDIALOG, so GetHWND already answers the window there.
    if (msg == WM_INITDIALOG) self->hwnd = window;
    if (msg == WM_DESTROY) {
      if (self->proc) self->proc->dialogProc(msg, wParam, lParam);
      self->hwnd = nullptr;
      return FALSE;
    }
    const WORD command = msg == WM_COMMAND ? LOWORD(wParam) : 0;
    // A refusal leaves the dialog open, and the procedure's dialogProc does not see this OK.
    if (command == IDOK && self->proc && !self->proc->OkToCommit()) return TRUE;
    if (command == IDOK && self->proc) self->proc->Apply();
    const INT_PTR handled = self->proc ? self->proc->dialogProc(msg, wParam, lParam) : FALSE;
    if (!self->hwnd) return handled;  // the procedure closed a modeless dialog
    // The command doubles as the result. A procedure that answers TRUE keeps the dialog open
    // unless it closes it itself.
    if (!handled && (command == IDOK || command == IDCANCEL)) self->close(command);
    if (!handled && msg == WM_CLOSE) self->close(IDCANCEL);
    return handled || command == IDOK || command == IDCANCEL || msg == WM_CLOSE ? TRUE : FALSE;
  }

  HWND parent;
  HINSTANCE instance;
  // Not owned, but the destructor calls it, so it must outlive the dialog.
  ITabDialogProc* proc;
  WORD resourceId = 0;
  std::u16string resourceName;
  HWND hwnd = nullptr;
  bool modal = true;
  std::vector<std::u16string> pages;
  // Depth of nested dialogProc calls; above 0, DeleteThis only marks the object.
  int busy = 0;
  bool deletePending = false;
};

class HostTabDialogManager : public ITabDialogManager {
 public:
  HostTabDialogManager()
      : ITabDialogManager(TAB_DIALOG_MANAGER_INTERFACE_ID, u"tabDialogManager", 0, nullptr, FP_CORE) {}
  ITabbedDialog* CreateTabbedDialog(HWND parent, HINSTANCE instance, const MCHAR* dlg, ITabDialogProc* mainProc,
                                    bool multiline) override {
    (void)multiline;
    return new HostTabbedDialog(parent, instance, dlg, mainProc);
  }
};

}  // namespace

ITabDialogManager* GetTabDialogManager() {
  // Registered with the core interfaces on first use and kept: plug-ins may ask for it at any time.
  static auto* manager = new HostTabDialogManager;
  return manager;
}

namespace {
const bool tabDialogManagerRegistered = [] {
  // Forces the first use during static initialization, so the interface exists without anyone
  // asking for it.
  GetTabDialogManager();
  return true;
}();
}  // namespace
