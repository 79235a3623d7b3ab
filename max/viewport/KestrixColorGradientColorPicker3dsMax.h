// The colour selector of a gradient strip on the host: the host's colour dialog over the host's main window,
// recolouring the strip's selected keys while the person picks. OK records the change from the starting
// colour to the new one as one edit (first, further and last change); Cancel puts the starting colour back,
// ending the edit that the live changes began.
#pragma once

#include "gui/editors/KestrixColorGradient.h"
#include "platform/host/HSVDlg.h"

class KestrixColorGradientColorPicker3dsMax : public HSVCallback,
                                              public KestrixColorGradientColorSelectorInterface {
 public:
  // KestrixColorGradientColorSelectorInterface: runs the dialog; returns when the person has closed it.
  void selectColor(KestrixColorGradient* owner, const float rgb[3]) override;
  void openPicker(KestrixColorGradient* owner, const float rgb[3]) { selectColor(owner, rgb); }

  // HSVCallback.
  void ColorChanged(DWORD col, BOOL buttonUp) override;
  void OnOK(DWORD color, IPoint2 pos) override;
  void OnCancel(DWORD color, IPoint2 pos) override;

  KestrixColorGradient* gradient = nullptr;
  float startColor[4] = {0, 0, 0, 1};
  float currentColor[4] = {0, 0, 0, 1};
  uint8_t accepted = 0;

 private:
  void apply(const float rgb[4], int phase);
};
