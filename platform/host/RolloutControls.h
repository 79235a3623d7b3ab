// The controls of a rollout window. A rollout is a window of child controls: those of its dialog layout's
// control list (registered by layout id; on the desktop host a resource holds them) and, for every parameter
// of the map's block whose description names controls on this map and is not in the list, the controls its
// control type stands for: a spinner (edit box ids[0] linked to spinner ids[1], limits from the range), a
// check box or check button, radio buttons (one per id), an edit box, a drop-down list (its items show the
// string ids, the host has no string table), a node list box, or a push button for the picking and file
// buttons and the colour swatch.
// The map keeps its controls and its block in step: a control the person changes stores its value in the
// parameter (a number clamped into the declared range; a drop-down stores the listed value at the chosen
// position, or the position), and the controls show the block's values when the rollout opens, after such a
// change and on Invalidate/UpdateUI; Enable and the enables lists set the controls' enabled state. Every
// message of the rollout window, the controls' commands included, then reaches the map's dialog procedure
// (WM_INITDIALOG once its controls exist).
// Left out: positions and sizes (a listed control may give its size), colour, texture-map and node pickers'
// dialogs, tables shown in one control.
#pragma once

#include <string>
#include <vector>

#include "platform/host/MaxTypes.h"
#include "platform/win32/WinUser.h"

class IParamMap2;

struct RolloutControl {
  int id = 0;
  std::u16string className;
  std::u16string text;
  DWORD style = 0;
  int width = 0;
  int height = 0;
};

// The control list of a dialog layout; registering a layout again replaces its list.
void RegisterRolloutLayout(int dialogTemplate, std::vector<RolloutControl> controls);
// Adds controls to a layout's list (made when the layout has none); a control whose id the list holds already
// is left as it is, so that each part of the plug-in may add its own controls to a shared layout.
void AddRolloutLayoutControls(int dialogTemplate, const std::vector<RolloutControl>& controls);

namespace HostRollouts {

// The rollout window's procedure (its class is made by IParamMap2).
LRESULT CALLBACK rolloutWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Makes the map's controls in its window and shows the block's values.
void createControls(IParamMap2* map);
// Shows the block's values (one parameter, or all for -1) and the enabled states in the controls.
void showValues(IParamMap2* map, ParamID id = -1);

}  // namespace HostRollouts
