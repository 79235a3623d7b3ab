/*
 * Serves the messages of a dialog rollout. The component behind the parameter map is looked up for
 * every message; the dialog's start refreshes the rollout's state, and its buttons open the render
 * dialog or a popup menu of presets. The menu answers with a command number, which leads to a load
 * dialog, a save dialog or a built-in preset. The built-in path asks before it overwrites
 * settings, then works out the density scale anew.
 */
#include "max/viewport/RenderingPanel.h"

#include "gui/win32/MessageBox.h"
#include "max/simulator/BaseObjMax.h"
#include "max/simulator/ObjectRoutines.h"
#include "max/simulator/ParamLogMax.h"
#include "max/simulator/PresetExclusions.h"
#include "max/simulator/SimBlocks.h"
#include "max/simulator/SimRolloutControls.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "max/viewport/RenderRolloutDialogProc.h"
#include "platform/win32/Menus.h"
#include "platform/win32/WinUser.h"

namespace {

// A missing map or block gives null, on which DlgProc returns 0 without acting on the message.
RendComponentMaxGUI* renderingPanelComponent(IParamMap2* map) {
  IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
  return block ? getRendComponent(block->GetOwner()) : nullptr;
}

}  // namespace

INT_PTR RenderingPanel::DlgProc(TimeValue, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM) {
  RendComponentMaxGUI* component = renderingPanelComponent(map);
  if (!component) return 0;
  switch (msg) {
    case WM_INITDIALOG:
      updateRenderingRolloutState(map, component->rendDlgOpen);
      break;
    case WM_COMMAND:
      if (LOWORD(wParam) == SimRolloutControls::IDC_REND_VOLUMETRIC_OPTIONS) component->openRendDlg();
      if (LOWORD(wParam) == SimRolloutControls::IDC_REND_PRESETS)
        showPresetsMenu(component, hWnd, GetDlgItem(hWnd, SimRolloutControls::IDC_REND_PRESETS));
      break;
    default:
      break;
  }
  return 0;
}

void RenderingPanel::showPresetsMenu(RendComponentMaxGUI* component, HWND window, HWND button) {
  HMENU menu = createNoCheckPopupMenu();
  AppendMenuW(menu, MF_STRING, kLoadPresetCommand, u"Load from file...");
  AppendMenuW(menu, MF_STRING, kSavePresetCommand, u"Save to file...");
  PresetManager::PresetTable& table = component->presetTable;
  // Without a first list the count is 0: no preset entries are added, and the range test on the
  // chosen number accepts none.
  const int count = table.lists[0] ? table.lists[0]->count : 0;
  for (int i = 0; i < count; ++i)
    AppendMenuW(menu, MF_STRING, kPresetMenuFirst + UINT(i), table.getPresetName(0, i).getWide());
  const UINT command = chooseFromMenuBelow(menu, button, window);
  Animatable* object = component->owner;
  if (command == kLoadPresetCommand) {
    bool busy = false;
    CBaseComponent::ParamLogMax::loadPresetWithDialog(
        object, &busy, "REND_PRESET", window,
        u"Render Presets (*.tpr)\0*.tpr\0Render Logs (*.rlog)\0*.rlog\0");
  } else if (command == kSavePresetCommand) {
    // The component's blocks are the simulator's render and preview references.
    const int blocks[] = {kRendBlockRef, kPreviewBlockRef};
    // The 2 is the length of blocks and has to change with it.
    CBaseComponent::ParamLogMax::savePresetWithDialog(object, "REND_PRESET", window,
                                                      renderPresetExcludeList().c_str(), blocks, 2,
                                                      u"Render Presets (*.tpr)\0*.tpr\0");
  } else if (command >= kPresetMenuFirst && command < kPresetMenuFirst + UINT(count)) {
    // With three presets the numbers 9981 to 9983 get here, and 9982 gives index 1.
    applyBuiltInPreset(component, int(command - kPresetMenuFirst), window);
  }
}

void RenderingPanel::applyBuiltInPreset(RendComponentMaxGUI* component, int index, HWND) {
  if (showMessageBox("Overwrite all render settings with the preset?", MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  component->presetTable.applyPreset(0, index, component);
  // The scale goes to 1 before the unit scale is read, so that the value left by the preset can't
  // enter the reading. A reading of 4 then gives 0.25; zero or a negative reading leaves 1.
  component->setFloat("basedensityscale", 0, 1.0f, 0);
  const float scale = component->getOpacityUnitScale();
  if (scale > 0.0f) component->setFloat("basedensityscale", 0, 1.0f / scale, 0);
}
