// The turbulence rollout's live picture of its noise: a window of the class "TurbulencePreview" showing a
// 32-bit picture that the rollout redraws for the host's time (TurbulenceMax::renderPreview).
#pragma once

#include "gui/win32/CIWnd.h"

class TurbulenceMax;

class TurbulencePreviewControl : public KYXUtils::CIWnd {
 public:
  static constexpr const WCHAR* kClassName = u"TurbulencePreview";

  // Registers the window class once; later calls do nothing.
  static void registerClass();
  // The control of a window of the class, or null.
  static TurbulencePreviewControl* of(HWND window);

  // Draws the object's noise at t over the whole client area and has the window painted again.
  void redraw(TurbulenceMax& object, TimeValue t);

  // Pictures drawn since the window was made.
  int redraws = 0;
};
