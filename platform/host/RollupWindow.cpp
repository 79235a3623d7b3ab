/*
 * Finds, counts and resizes the parameter-map windows that sit directly in a rollup area, and
 * makes new maps there. The set of panels is not stored: each count or layout walks the window
 * tree again, so a destroyed map window drops out without any bookkeeping. Creating a map lays the
 * area out at once, so the new panel has the area's width before the caller gets the map.
 */
#include "platform/host/RollupWindow.h"

#include <string>
#include <utility>

namespace {

bool rollupClassRegistered() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = ROLLUPWINDOW_CLASS;
    return RegisterClassExW(&wc) != 0;
  }();
  return registered;
}

// The class is there before any dialog layout names it.
const bool rollupClassAtLoad = rollupClassRegistered();

}  // namespace

// The maps whose windows are the area's direct children.
std::vector<HWND> IRollupWindow::panels() const {
  std::vector<HWND> found;
  // The callback is a plain function pointer and cannot capture, so the area and the result list
  // travel together through its LPARAM.
  std::pair<HWND, std::vector<HWND>*> search(area, &found);
  EnumChildWindows(
      area,
      [](HWND child, LPARAM all) -> BOOL {
        auto* out = reinterpret_cast<std::pair<HWND, std::vector<HWND>*>*>(all);
        // EnumChildWindows also visits deeper descendants, such as a map's own controls; the
        // parent test keeps direct children only.
        if (GetParent(child) == out->first && HostRollouts::mapOfWindow(child)) out->second->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return found;
}

int IRollupWindow::GetNumPanels() const {
  return static_cast<int>(panels().size());
}

void IRollupWindow::UpdateLayout() {
  ++layouts;
  RECT r{};
  GetClientRect(area, &r);
  for (HWND child : panels()) {
    RECT own{};
    GetWindowRect(child, &own);
    MoveWindow(child, 0, 0, r.right - r.left, own.bottom - own.top, TRUE);
  }
}

IRollupWindow* GetIRollup(HWND hCtrl) {
  (void)rollupClassAtLoad;
  return hCtrl ? new IRollupWindow(hCtrl) : nullptr;
}

void ReleaseIRollup(IRollupWindow* rw) {
  delete rw;
}

IParamMap2* CreateRParamMap2(MapID map_id, IParamBlock2* pb, IRollupWindow* rw, HINSTANCE,
                             const MCHAR* dlgTemplate, const MCHAR* title, DWORD flags,
                             ParamMap2UserDlgProc* dlgProc) {
  if (!rw || !rw->GetHWnd()) return nullptr;
  ULONG_PTR resource = reinterpret_cast<ULONG_PTR>(dlgTemplate);
  // A value up to 0xffff is an integer resource id carried in the pointer; a real string pointer
  // lies above that and gives template id 0.
  int templateId = resource <= 0xffff ? static_cast<int>(resource) : 0;
  auto* map = new IParamMap2(map_id, pb, templateId, title, flags, dlgProc, ROLLUP_CAT_STANDARD, rw->GetHWnd());
  rw->UpdateLayout();
  return map;
}

IParamMap2* CreateRParamMap2(IParamBlock2* pb, IRollupWindow* rw, HINSTANCE hInst, const MCHAR* dlgTemplate,
                             const MCHAR* title, DWORD flags, ParamMap2UserDlgProc* dlgProc) {
  return CreateRParamMap2(0, pb, rw, hInst, dlgTemplate, title, flags, dlgProc);
}
