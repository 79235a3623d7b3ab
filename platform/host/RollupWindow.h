// A rollup area inside a plug-in's own window (a control of class ROLLUPWINDOW, or a dialog that is one
// whole): parameter maps placed in it stack from its top, each as wide as the area. The headless host keeps
// them as child windows of the area and gives each the height of its controls' layout, which it does not
// know: 0. Left out: scrolling, opening and closing panels, panel order changes.
#pragma once

#include <vector>

#include "platform/host/IParamMap2.h"

#define ROLLUPWINDOW_CLASS u"RollupWindow"

class IRollupWindow {
 public:
  explicit IRollupWindow(HWND area) : area(area) {}
  HWND GetHWnd() const { return area; }
  HWND GetHwnd() const { return area; }
  int GetNumPanels() const;
  // The panels' windows take the area's width again.
  void UpdateLayout();
  // How often the layout was updated.
  int layoutUpdates() const { return layouts; }

 private:
  std::vector<HWND> panels() const;
  HWND area;
  int layouts = 0;
};

// The rollup area of a window, null for a null window; give it back with ReleaseIRollup.
IRollupWindow* GetIRollup(HWND hCtrl);
void ReleaseIRollup(IRollupWindow* rw);
// A map of the block's map map_id (0 without it) in the rollup area; null without an area. Closed with
// DestroyRParamMap2 (IParamMap2.h).
IParamMap2* CreateRParamMap2(MapID map_id, IParamBlock2* pb, IRollupWindow* rw, HINSTANCE hInst,
                             const MCHAR* dlgTemplate, const MCHAR* title, DWORD flags,
                             ParamMap2UserDlgProc* dlgProc = nullptr);
IParamMap2* CreateRParamMap2(IParamBlock2* pb, IRollupWindow* rw, HINSTANCE hInst, const MCHAR* dlgTemplate,
                             const MCHAR* title, DWORD flags, ParamMap2UserDlgProc* dlgProc = nullptr);
