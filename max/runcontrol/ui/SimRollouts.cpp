/*
 * Reacts to the dialog messages of four simulation rollouts and creates the right handler for a
 * parameter map id. The command panel turns button clicks into calls on the simulation component,
 * which also holds the NUMA selection that is filled when the dialog opens and read back when the
 * list changes. The grid panel tests a new resolution on all three axes before it scales the cell
 * size as one undoable change. The other two panels act once, when their dialog is initialised.
 * The panels keep plain pointers to the simulation and delete themselves in DeleteThis.
 */
#include "max/runcontrol/ui/SimRollouts.h"

#include <bit>
#include <cmath>

#include "kyxutils/KyxString.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/ObjectRoutines.h"
#include "max/simulator/ParamLogMax.h"
#include "max/simulator/PathPanel.h"
#include "max/simulator/PresetExclusions.h"
#include "max/simulator/SimBlocks.h"
#include "max/simulator/SimComponentMax.h"
#include "max/simulator/SimParamIds.h"
#include "max/simulator/SimRolloutControls.h"
#include "platform/host/Hold.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/ScriptEditorControl.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/Menus.h"
#include "platform/win32/Shell.h"

using KYXUtils::KyxString;
using namespace SimRolloutControls;

namespace {

// Stands for "no frame to restore" in startSim. It is the smallest int, so frame 0 and ordinary
// negative frames remain usable as restore frames.
constexpr int kNoRestoreFrame = static_cast<int>(0x80000000);
constexpr const char16_t* kHelpFire = u"https://docs.tavix.com/kestrix/fire-smoke/simulation";
constexpr const char16_t* kHelpLiquid = u"https://docs.tavix.com/kestrix/liquid/simulation";
constexpr const char16_t* kTutorials = u"https://docs.tavix.com/kestrix/tutorials";

void openPage(const char16_t* page) {
  ShellExecuteW(nullptr, u"open", page, nullptr, nullptr, SW_SHOWNORMAL);
}

// The mask has one bit per processor, so 0xF0 means 4.
int processorsOf(uint64_t mask) {
  return std::popcount(mask);
}

}  // namespace

// Works out the cell count each axis would have with the scaled cell size and refuses the whole
// change if one axis does not fit. 100 cells become 125 with factor 0.8 and 80 with 1.25.
bool resolutionChangeAccepted(const int* cells, float factor) {
  for (int axis = 0; axis < 3; ++axis) {
    const int g = cells[axis];
    // An axis one cell thick is not tested, so a flat grid can still be changed along its other
    // axes.
    if (g == 1) continue;
    const int n = static_cast<int>(std::floor(static_cast<float>(g) / factor + 0.5f));
    // An unchanged count would let one axis stand still while others change. The lower limit stops
    // shrinking early: 4 cells with factor 1.25 would become floor(3.7) = 3, which is refused.
    if (n == g || n <= 3) return false;
  }
  return true;
}

INT_PTR CommandPanel::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                              LPARAM lParam) {
  (void)t, (void)lParam;
  if (!sim) return 0;
  if (msg == WM_INITDIALOG) {
    sim->updateSimButtons(map);
    // MAKELPARAM packs the low end 0 and the high end 100, so progress is sent to both bars as a
    // percentage.
    for (int id : {IDC_SIM_FRAME_PROGRESS, IDC_SIM_TOTAL_PROGRESS})
      SendMessageW(GetDlgItem(hWnd, id), PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    fillNumaList(GetDlgItem(hWnd, IDC_SIM_NUMA_LIST));
    return 0;
  }
  if (msg != WM_COMMAND) return 0;
  KyxString error;
  switch (LOWORD(wParam)) {
    case IDC_SIM_START:
      // The same button starts a simulation and, while one is running or paused within a run,
      // resumes it.
      if (!sim->isRunning()) {
        sim->startSim(node, KyxString(), kNoRestoreFrame, error);
        sim->updateSimButtons();
      } else {
        sim->resumeSim();
      }
      break;
    case IDC_SIM_STOP:
      sim->onStopSim();
      break;
    case IDC_SIM_PAUSE:
      sim->pauseSim();
      break;
    case IDC_SIM_RESTORE:
      // Restoring needs exactly one selected node. The frame is the current time in ticks divided
      // by the ticks per frame, so 1600 ticks at 160 per frame restore frame 10.
      if (GetCOREInterface()->GetSelNodeCount() == 1) {
        sim->startSim(node, KyxString(), GetCOREInterface()->GetTime() / GetTicksPerFrame(), error);
        sim->updateSimButtons();
      }
      break;
    case IDC_SIM_LOADSTART: {
      KyxString path;
      int formats = 7;
      // Nothing starts if the file dialog is cancelled. Otherwise the chosen path goes to startSim
      // without a restore frame.
      if (browseCacheFile(node, true, false, path, formats, hWnd)) {
        sim->startSim(node, path, kNoRestoreFrame, error);
        sim->updateSimButtons();
      }
      break;
    }
    case IDC_SIM_NUMA_LIST:
      readNumaList(GetDlgItem(hWnd, IDC_SIM_NUMA_LIST));
      break;
    case IDC_SIM_EDIT_SCRIPT:
      editScript();
      break;
    case IDC_SIM_PRESETS:
      showPresetsMenu(hWnd, GetDlgItem(hWnd, IDC_SIM_PRESETS));
      break;
    case IDC_SIM_HELP:
      openPage(fireSmoke ? kHelpFire : kHelpLiquid);
      break;
    case IDC_SIM_TUTORIALS:
      openPage(kTutorials);
      break;
    default:
      break;
  }
  return 0;
}

// Sizes the selection to the number of NUMA nodes and rebuilds the list to match. The selection is
// sized before the list is checked, so it fits the node count even when the dialog has no such
// control.
void CommandPanel::fillNumaList(HWND list) {
  NumaNodeInfo& numa = sim->numaNodes;
  numa.refresh();
  // A count below 0 is treated like no NUMA support.
  const int count = numa.nodeCount > 0 ? numa.nodeCount : 0;
  const bool fill = false;
  sim->numaSelected.setSize(count, &fill);
  if (!list) return;
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  if (count == 0) {
    SendMessageW(list, LB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(u"NUMA is not supported by the operating system"));
    EnableWindow(list, FALSE);
    return;
  }
  // There is nothing to choose with one node, so it is selected here and the list only shows a
  // message.
  if (count == 1) {
    sim->numaSelected[0] = true;
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Only one NUMA node is available"));
    EnableWindow(list, FALSE);
    return;
  }
  EnableWindow(list, TRUE);
  for (int k = 0; k < count; ++k) {
    const int processors = processorsOf(numa.nodes[k].mask);
    if (processors == 0) continue;
    KyxString line = KYXUtils::formatString("Node %d: %d processors", k, processors);
    const LRESULT index = SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.getWide()));
    // LB_SETSEL takes the state first and the line second. The line is the one LB_ADDSTRING
    // returned, not k.
    SendMessageW(list, LB_SETSEL, sim->numaSelected[k] ? TRUE : FALSE, index);
  }
}

void CommandPanel::readNumaList(HWND list) {
  NumaNodeInfo& numa = sim->numaNodes;
  // With fewer than two nodes the list shows a message instead of nodes, and reading it would
  // overwrite the selection made by fillNumaList.
  if (!list || numa.nodeCount <= 1) return;
  int line = 0;
  for (int k = 0; k < numa.nodeCount && k < sim->numaSelected.count; ++k) {
    if (processorsOf(numa.nodes[k].mask) == 0) continue;
    // The line advances for listed nodes alone. LB_GETSEL returns a positive number for a selected
    // line, and its error value -1 counts as not selected.
    sim->numaSelected[k] = SendMessageW(list, LB_GETSEL, static_cast<WPARAM>(line++), 0) > 0;
  }
}

void CommandPanel::showPresetsMenu(HWND window, HWND button) {
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, kLoadPreset, u"Load from file...");
  AppendMenuW(menu, MF_STRING, kSavePreset, u"Save to file...");
  // The built-in simulation presets come with the presets of the toolbar; until then the menu lists none.
  const UINT command = chooseFromMenuBelow(menu, button, window);
  Animatable* object = sim->owner;
  if (command == kLoadPreset) {
    bool busy = false;
    // The filter is a row of name and pattern pairs, each ended by a zero. The zero that ends the
    // literal itself supplies the closing empty entry.
    CBaseComponent::ParamLogMax::loadPresetWithDialog(
        object, &busy, "SIM_PRESET", window,
        u"Simulation Presets (*.tpr)\0*.tpr\0Simulation Logs (*.slog)\0*.slog\0");
  } else if (command == kSavePreset) {
    // The simulation block is the simulator's block of reference kSimBlockRef.
    const int blocks[] = {kSimBlockRef};
    // Saves one block, without the parameters simPresetExcludeList names. Loading also offers
    // simulation logs, but saving writes presets alone.
    CBaseComponent::ParamLogMax::savePresetWithDialog(object, "SIM_PRESET", window,
                                                      simPresetExcludeList().c_str(), blocks, 1,
                                                      u"Simulation Presets (*.tpr)\0*.tpr\0");
  }
}

// Shows the script editor and fills it with the script stored in the parameters. The window has to
// be shown first, since its handles are used afterwards.
void CommandPanel::editScript() {
  MAXScriptEditor& editor = sim->scriptEditor;
  editor.show();
  if (!editor.editorWindow) return;
  KyxString script = sim->getString("script", 0, 0);
  // Undo recording is off while the text is loaded, so that loading does not count as an edit the
  // user could undo.
  SendMessageW(editor.editorWindow, SCI_SETUNDOCOLLECTION, 0, 0);
  SendMessageW(editor.editorWindow, SCI_SETTEXT, 0, reinterpret_cast<LPARAM>(script.getWide()));
  SendMessageW(editor.editorWindow, SCI_SETUNDOCOLLECTION, 1, 0);
  // Without a node the title has an empty name.
  KyxString name(node ? node->GetName() : u"");
  KyxString title = KYXUtils::formatString("%s - Kestrix FD script", name.c_str());
  SetWindowTextW(editor.paramMap->GetHWnd(), title.getWide());
}

INT_PTR DynPanel::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  (void)t, (void)hWnd, (void)wParam, (void)lParam;
  // The map id is checked so that the enable states are set up for the Dynamics map alone.
  if (msg == WM_INITDIALOG && sim && map && map->GetMapID() == kMapDynamics) enableDynamicsControls(map);
  return 0;
}

INT_PTR InteractPanel::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                               LPARAM lParam) {
  (void)t, (void)wParam, (void)lParam;
  if (msg != WM_INITDIALOG || !map || !map->GetParamBlock()) return 0;
  // The list box is found through the control ids in the parameter's own description, so no dialog
  // id is repeated here. A parameter without controls leaves nothing to set up.
  const ParamDef& def = map->GetParamBlock()->GetDesc()->GetParamDef(SimPB::ielist_new);
  if (def.ctrl_ids.empty()) return 0;
  HWND list = GetDlgItem(hWnd, def.ctrl_ids[0]);
  // Gives the list a scrollable width of kListExtent pixels, so that node names wider than the box
  // can be read.
  SendMessageW(list, LB_SETHORIZONTALEXTENT, kListExtent, 0);
  InvalidateRect(hWnd, nullptr, TRUE);
  return 0;
}

INT_PTR SimGridPanel::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                              LPARAM lParam) {
  (void)hWnd, (void)lParam;
  if (!sim || !map) return 0;
  if (msg == WM_INITDIALOG) {
    if (map->GetMapID() == kMapGrid) enableAdaptiveGridControls(map);
    return 0;
  }
  if (msg != WM_COMMAND) return 0;
  const int control = LOWORD(wParam);
  if (control != IDC_GRID_INCREASE && control != IDC_GRID_DECREASE) return 0;
  // More resolution means smaller cells. The factors are each other's inverse, so one click each
  // way returns to the start: 0.5 * 0.8 = 0.4 and 0.4 * 1.25 = 0.5.
  const float factor = control == IDC_GRID_INCREASE ? 0.8f : 1.25f;
  const int cells[3] = {sim->getGridCells(0, t), sim->getGridCells(1, t), sim->getGridCells(2, t)};
  if (!resolutionChangeAccepted(cells, factor)) return 0;
  // Begin and Accept enclose the change so that it becomes a single undo entry. The test above
  // comes first, so a refused change leaves no entry.
  theHold.Begin();
  sim->setFloat("cellsz", t, sim->getFloat("cellsz", t, 0) * factor, 0);
  theHold.Accept(u"Tavix Kestrix resolution change");
  map->Invalidate();
  return 0;
}

// The node and the fire/smoke flag matter to the command panel alone. A map id without a handler
// gives null. The panel is created with new and is freed through its DeleteThis.
ParamMap2UserDlgProc* SimComponentMax::createPanel(SimComponentMax* sim, int map, INode* node,
                                                   bool fireSmoke) {
  switch (map) {
    case kMapSimulation:
      return new CommandPanel(sim, node, fireSmoke);
    case kMapDynamics:
      return new DynPanel(sim);
    case kMapSceneInteraction:
      return new InteractPanel(sim);
    case kMapGrid:
      return new SimGridPanel(sim);
    default:
      return nullptr;
  }
}
