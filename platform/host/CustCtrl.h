// The host's custom controls as a plug-in's dialog procedure reaches them: a spinner of a dialog, taken with
// GetISpinner from its control window and given back with ReleaseISpinner. The headless spinner keeps its
// value as the text of its window (what its edit field shows), so a dialog template's text or
// SetDlgItemText sets it. Left out: the other custom controls, limits, scales and the spinner's messages.
#pragma once

#include "platform/win32/WinUser.h"

class ISpinnerControl {
 public:
  explicit ISpinnerControl(HWND window) : window(window) {}
  // The value as a whole number (the text read as a number; 0 for one that is not).
  int GetIVal();
  float GetFVal();
  void SetValue(int value, BOOL notify);
  void SetValue(float value, BOOL notify);

 private:
  HWND window;
};

// Null for a null window.
ISpinnerControl* GetISpinner(HWND window);
void ReleaseISpinner(ISpinnerControl* spinner);
