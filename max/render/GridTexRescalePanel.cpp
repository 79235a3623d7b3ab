/*
 * Runs the modal dialog that collects two target values and passes them to rescaleGridTexOutput.
 * open registers the layout and creates the parameter map with a new panel as its handler; DlgProc
 * then sets up the spinners, reads them when a rescale button is pressed and ends the dialog. The
 * host's keyboard accelerators are off while the dialog is active, so each way of closing goes
 * through closeGridTexRescale, which turns them on again.
 */
#include "max/render/GridTexRescalePanel.h"

#include "platform/host/CustCtrl.h"
#include "platform/host/Interface.h"
#include "platform/host/RolloutControls.h"
#include "platform/win32/Dialogs.h"

namespace {

// The largest finite float, so the spinners put no practical bound on the targets.
constexpr float kGridTexTargetLimit = 3.4028235e38f;

void registerGridTexRescaleLayout() {
  // The static initialiser runs once, so opening the dialog again does not add the controls a
  // second time.
  static const bool registered = [] {
    AddRolloutLayoutControls(
        kGridTexRescaleDialog,
        {{kGridTexRescaleMinEdit, WC_EDITW, u"", ES_AUTOHSCROLL | WS_TABSTOP},
         {kGridTexRescaleMinSpinner, SPINNERWINDOWCLASS, u"", 0},
         {kGridTexRescaleMaxEdit, WC_EDITW, u"", ES_AUTOHSCROLL | WS_TABSTOP},
         {kGridTexRescaleMaxSpinner, SPINNERWINDOWCLASS, u"", 0},
         {kGridTexRescaleFrame, WC_BUTTONW, u"Current Frame", BS_PUSHBUTTON | WS_TABSTOP},
         {kGridTexRescaleSequence, WC_BUTTONW, u"Whole Sequence", BS_PUSHBUTTON | WS_TABSTOP},
         {kGridTexRescaleClose, WC_BUTTONW, u"Close", BS_PUSHBUTTON | WS_TABSTOP}});
    return true;
  }();
  (void)registered;
}

void setUpGridTexTargetSpinner(HWND dialog, int spinner, int edit, float value) {
  ISpinnerControl* s = GetISpinner(GetDlgItem(dialog, spinner));
  if (!s) return;
  // The limits come before the value, which the spinner would otherwise clamp to its earlier
  // range.
  s->SetLimits(-kGridTexTargetLimit, kGridTexTargetLimit, FALSE);
  s->SetScale(0.1f);
  s->LinkToEdit(GetDlgItem(dialog, edit), EDITTYPE_FLOAT);
  s->SetValue(value, FALSE);
  // GetISpinner takes a hold on the control that has to be given back, here and in
  // gridTexTargetValue.
  ReleaseISpinner(s);
}

float gridTexTargetValue(HWND dialog, int spinner) {
  ISpinnerControl* s = GetISpinner(GetDlgItem(dialog, spinner));
  if (!s) return 0.0f;
  const float value = s->GetFVal();
  ReleaseISpinner(s);
  return value;
}

INT_PTR closeGridTexRescale(HWND dialog, INT_PTR result) {
  GetCOREInterface()->EnableAccelerators();
  EndDialog(dialog, result);
  return TRUE;
}

}  // namespace

INT_PTR GridTexRescalePanel::open(KestrixGridTexMax::KestrixGridTexPanel* panel) {
  // Without an edited texture and its block there is nothing to show; -1 sets this apart from the
  // results 0 and 1 of a closed dialog.
  if (!panel || !panel->edited || !panel->edited->pblock) return -1;
  registerGridTexRescaleLayout();
  Interface* ip = GetCOREInterface();
  ClassDesc2* desc = panel->edited->getClassDesc();
  return CreateModalParamMap2(0, panel->edited->pblock, ip->GetTime(), desc ? desc->HInstance() : nullptr,
                              MAKEINTRESOURCEW(kGridTexRescaleDialog), ip->GetMAXHWnd(),
                              new GridTexRescalePanel(panel));
}

INT_PTR GridTexRescalePanel::DlgProc(TimeValue, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      // Kept so that a finished rescale can refresh the map's controls.
      paramMap = map;
      setUpGridTexTargetSpinner(hWnd, kGridTexRescaleMinSpinner, kGridTexRescaleMinEdit, 0.0f);
      setUpGridTexTargetSpinner(hWnd, kGridTexRescaleMaxSpinner, kGridTexRescaleMaxEdit, 1.0f);
      return TRUE;
    case WM_ACTIVATE:
      // The typed targets must not reach the host's keyboard shortcuts.
      if (LOWORD(wParam) == WA_ACTIVE || LOWORD(wParam) == WA_CLICKACTIVE)
        GetCOREInterface()->DisableAccelerators();
      return FALSE;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id == kGridTexRescaleFrame || id == kGridTexRescaleSequence) {
        KestrixGridTexMax* tex = gridPanel ? gridPanel->edited : nullptr;
        const float a = gridTexTargetValue(hWnd, kGridTexRescaleMinSpinner);
        const float b = gridTexTargetValue(hWnd, kGridTexRescaleMaxSpinner);
        // The result 0 reports a failed rescale, while closing by hand gives 1.
        if (!rescaleGridTexOutput(tex, id, a, b)) return closeGridTexRescale(hWnd, 0);
        if (paramMap) paramMap->Invalidate();
        return TRUE;
      }
      // Esc closes it as the close button does.
      if (id == kGridTexRescaleClose || id == IDCANCEL) return closeGridTexRescale(hWnd, 1);
      return FALSE;
    }
    case WM_CLOSE:
      return closeGridTexRescale(hWnd, 1);
    default:
      return FALSE;
  }
}
