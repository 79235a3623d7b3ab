// The grid texture's rescale dialog: two target spinners and the buttons that rescale to the frame the
// texture holds or to the simulator's whole cache sequence (rescaleGridTexOutput). A failed rescale has
// shown its error and closes the dialog; a done one leaves it open for another try.
#pragma once

#include "max/render/KestrixGridTexMax.h"
#include "platform/host/IParamMap2.h"

// The dialog's layout and controls.
constexpr int kGridTexRescaleDialog = 1507;
constexpr int kGridTexRescaleMinEdit = 1525;
constexpr int kGridTexRescaleMaxEdit = 1526;
constexpr int kGridTexRescaleMinSpinner = 1527;
constexpr int kGridTexRescaleMaxSpinner = 1528;
constexpr int kGridTexRescaleClose = 1530;

class GridTexRescalePanel : public ParamMap2UserDlgProc {
 public:
  explicit GridTexRescalePanel(KestrixGridTexMax::KestrixGridTexPanel* panel) : gridPanel(panel) {}
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override { delete this; }

  // Opens the modal dialog over the edited texture's block, owned by the host's main window.
  static INT_PTR open(KestrixGridTexMax::KestrixGridTexPanel* panel);

  KestrixGridTexMax::KestrixGridTexPanel* gridPanel;
  IParamMap2* paramMap = nullptr;
};
