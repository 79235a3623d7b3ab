// The dialog procedures of the simulator's Simulation, Dynamics, Interaction and Grid rollouts: what the
// parameter bindings cannot say, from the run buttons, presets, NUMA nodes and the script editor to the
// dependent enable states, the include/exclude list's width and the resolution buttons.
#pragma once

#include "platform/host/IParamMap2.h"

class INode;
class SimComponentMax;

class CommandPanel : public ParamMap2UserDlgProc {
 public:
  // Menu commands of the presets button; the built-in presets follow from kFirstBuiltInPreset on.
  static constexpr UINT kLoadPreset = 9679;
  static constexpr UINT kSavePreset = 9680;
  static constexpr UINT kFirstBuiltInPreset = 9681;

  CommandPanel(SimComponentMax* sim, INode* node, bool fireSmoke)
      : sim(sim), node(node), fireSmoke(fireSmoke) {}
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override { delete this; }

  SimComponentMax* sim;
  INode* node;
  bool fireSmoke;

 private:
  void fillNumaList(HWND list);
  void readNumaList(HWND list);
  void showPresetsMenu(HWND window, HWND button);
  void editScript();
};

class DynPanel : public ParamMap2UserDlgProc {
 public:
  explicit DynPanel(SimComponentMax* sim) : sim(sim) {}
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override { delete this; }

  SimComponentMax* sim;
};

class InteractPanel : public ParamMap2UserDlgProc {
 public:
  static constexpr int kListExtent = 500;

  explicit InteractPanel(SimComponentMax* sim) : sim(sim) {}
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override { delete this; }

  SimComponentMax* sim;
};

class SimGridPanel : public ParamMap2UserDlgProc {
 public:
  explicit SimGridPanel(SimComponentMax* sim) : sim(sim) {}
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override { delete this; }

  SimComponentMax* sim;
};

// Whether every axis takes the cell size times factor: an axis of g cells does when g is 1, or when
// n = floor(g / factor + 0.5) differs from g and is above 3.
bool resolutionChangeAccepted(const int* cells, float factor);
