// The host's colour picker and its gamma settings.
//
// HSVDlg_Do is answered by a scripted person (HostTest::scriptColorPick): the callback sees each scripted
// colour in turn through ColorChanged, then the person's OK (the last colour goes into *lpc and the call
// answers 1) or cancel (*lpc unchanged, 0); ButtonUp tells the callback which, then OnOK with the colour
// taken or OnCancel with the starting colour. With nothing scripted the person cancels at once. Every call is
// recorded with its owner, colour and title. The gamma settings are the values a test sets (display
// gamma 2.2, correction off, at start). Left out: the picker's dialog itself, its position and modeless use,
// file gammas.
#pragma once

#include <string>
#include <vector>

#include "platform/host/MaxMath.h"
#include "platform/host/MaxTypes.h"
#include "platform/win32/WinUser.h"

class HSVCallback {
 public:
  virtual ~HSVCallback() = default;
  virtual void ButtonDown() {}
  virtual void ButtonUp(BOOL accept) { (void)accept; }
  virtual void ColorChanged(DWORD col, BOOL buttonUp) = 0;
  virtual void BeingDestroyed(IPoint2 pos) { (void)pos; }
  // The dialog closes with OK (the colour taken) or Cancel (the colour it opened with).
  virtual void OnOK(DWORD color, IPoint2 pos) { (void)color, (void)pos; }
  virtual void OnCancel(DWORD color, IPoint2 pos) { (void)color, (void)pos; }
};

int HSVDlg_Do(HWND hwndOwner, DWORD* lpc, IPoint2* spos, HSVCallback* callBack, const MCHAR* name);

class GammaMgr {
 public:
  BOOL enable = FALSE;
  float dispGamma = 2.2f;
  BOOL IsEnabled() const { return enable; }
  float GetDisplayGamma() const { return dispGamma; }
};

extern GammaMgr gammaMgr;

namespace HostTest {

// The next HSVDlg_Do: the colours the person moves through, then OK (accept) or cancel.
void scriptColorPick(const std::vector<DWORD>& colours, bool accept);
struct ColorPick {
  HWND owner;
  DWORD initial;
  std::u16string title;
  bool accepted;
};
std::vector<ColorPick> colorPicks();
// Forgets the picks made and the scripts not used.
void clearColorPicks();
void setGamma(bool enabled, float displayGamma);

}  // namespace HostTest
