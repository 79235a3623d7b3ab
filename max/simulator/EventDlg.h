// The picker dialog of particle sources: the candidates a picked node stands for (Particle Flow events,
// thinkingParticles groups, a simulator's particle systems) in a list box, all selected at first when several
// may be chosen. OK keeps the selection; Cancel and closing keep none. Runs in the host's tab dialog from the
// plug-in's dialog resource kEventDialogResource (list box 1223 for several, 1222 for one).
#pragma once

#include <vector>

#include "platform/host/Tab.h"
#include "platform/host/TabDialog.h"

class INode;

inline constexpr int kEventDialogResource = 128;
inline constexpr int kEventSingleList = 1222;
inline constexpr int kEventMultiList = 1223;

class EventDlg : public ITabDialogProc {
 public:
  EventDlg(Tab<INode*>& candidates, bool listMode) : candidates(candidates), listMode(listMode) {}

  INT_PTR dialogProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  // Opens the dialog modally over the host's main window: 1 after OK, 2 after Cancel or closing, -1 when it
  // could not be made.
  INT_PTR run();
  // Registers the dialog's template with the plug-in's module (once).
  static HINSTANCE module();

  Tab<INode*>& candidates;
  HWND listBox = nullptr;
  // The candidates chosen, in list order; every one of them, however many.
  std::vector<int> selected;
  int selectedCount = 0;
  bool listMode;
};
