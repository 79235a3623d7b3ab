// The dialog procedure of the simulator's Rendering rollout: the volumetric-options button that opens the
// floating render dialog, and the render presets' menu.
#pragma once

#include "platform/host/IParamMap2.h"

class RendComponentMaxGUI;

class RenderingPanel : public ParamMap2UserDlgProc {
 public:
  // The presets menu's commands (a built-in preset i is kPresetMenuFirst + i).
  static constexpr UINT kLoadPresetCommand = 9979;
  static constexpr UINT kSavePresetCommand = 9980;
  static constexpr UINT kPresetMenuFirst = 9981;

  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override { delete this; }

  // The presets menu at the button, and what the person chose from it.
  static void showPresetsMenu(RendComponentMaxGUI* component, HWND window, HWND button);
  // Built-in preset i after the person agreed to overwrite every render setting; the opacity's base density
  // then suits the grid's cell size.
  static void applyBuiltInPreset(RendComponentMaxGUI* component, int index, HWND window);
};
