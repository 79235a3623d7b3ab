// The host's custom controls as a plug-in reaches them: the spinner, taken with GetISpinner from its control
// window and given back with ReleaseISpinner (it lives as long as its window). A spinner's value is the text
// of its window, so a dialog template's text, SetDlgItemText or WM_SETTEXT sets it; the host's spinner class
// "SpinnerControl" is made for rollouts and templates. A spinner becomes an int or a float spinner with its
// limits (a float one before that), and shows its value in the edit box it is linked to ("%d" for ints, "%g"
// for floats). A value set by the program with notify, spun by the person (HostTest::spin), or typed into
// the linked edit box and handed over by the edit's parent (takeEditText) is clamped into the limits and
// tells the spinner's parent through CC_SPINNER_CHANGE (wParam: the control id in the low word, lParam: the
// ISpinnerControl). A disabled spinner disables its edit box too and ignores the person.
// The colour swatch (class "ColorSwatch"), taken with GetIColorSwatch from its control window, shows a colour
// and is enabled or not (the enabled state is its window's); it lives as long as its window.
// Left out: the other custom controls, dragging, the reset value's right-click, indeterminate display, the
// swatch's own colour picker.
#pragma once

#include "platform/host/MaxTypes.h"
#include "platform/win32/WinUser.h"

#define SPINNERWINDOWCLASS u"SpinnerControl"
#define COLORSWATCHWINDOWCLASS u"ColorSwatch"
#define CC_SPINNER_CHANGE (WM_USER + 600)
#define CC_SPINNER_BUTTONDOWN (WM_USER + 601)
#define CC_SPINNER_BUTTONUP (WM_USER + 602)

enum EditSpinnerType {
  EDITTYPE_INT = 1,
  EDITTYPE_FLOAT,
  EDITTYPE_UNIVERSE,
  EDITTYPE_POS_INT,
  EDITTYPE_POS_FLOAT,
  EDITTYPE_POS_UNIVERSE,
  EDITTYPE_TIME,
};

class ISpinnerControl {
 public:
  explicit ISpinnerControl(HWND window) : hwnd(window) {}
  ISpinnerControl(const ISpinnerControl&) = delete;
  ISpinnerControl& operator=(const ISpinnerControl&) = delete;

  HWND GetHwnd() const { return hwnd; }
  // The value: the window's text read as a number (0 for one that is not).
  int GetIVal() const;
  float GetFVal() const;
  // Sets the value (clamped into the limits) and shows it; notify tells the parent.
  void SetValue(int value, BOOL notify);
  void SetValue(float value, BOOL notify);
  // Limits make the spinner an int or a float spinner; limitCurValue clamps the present value into them.
  void SetLimits(int min, int max, BOOL limitCurValue = TRUE);
  void SetLimits(float min, float max, BOOL limitCurValue = TRUE);
  void LinkToEdit(HWND hEdit, EditSpinnerType type);
  HWND GetEdit() const { return edit; }
  void SetScale(float s) { scale = s; }
  float GetScale() const { return scale; }
  void SetResetValue(float v) { resetValue = v; }
  void SetResetValue(int v) { resetValue = static_cast<float>(v); }
  void Enable(BOOL onOff = TRUE);
  void Disable() { Enable(FALSE); }
  BOOL IsEnabled() const;
  bool IsFloat() const { return isFloat; }
  float GetMin() const { return low; }
  float GetMax() const { return high; }

  // The linked edit box's text becomes the value (what the person typed, once the edit's parent passes it
  // on); false when it is no number.
  bool takeEditText();

 private:
  void store(double v, bool notify);

  HWND hwnd;
  HWND edit = nullptr;
  EditSpinnerType editType = EDITTYPE_FLOAT;
  bool isFloat = true;
  float low = -1.0e30f, high = 1.0e30f;
  float scale = 0.1f;
  float resetValue = 0.0f;
};

// The spinner of a control window; null for a null window.
ISpinnerControl* GetISpinner(HWND window);
void ReleaseISpinner(ISpinnerControl* spinner);
// The spinner linked to an edit box, or null; a rollout hands it the edit's changes.
ISpinnerControl* spinnerOfEdit(HWND edit);

class IColorSwatch {
 public:
  explicit IColorSwatch(HWND window) : hwnd(window) {}
  IColorSwatch(const IColorSwatch&) = delete;
  IColorSwatch& operator=(const IColorSwatch&) = delete;

  HWND GetHwnd() const { return hwnd; }
  COLORREF GetColor() const { return colour; }
  COLORREF SetColor(COLORREF c, int notify = FALSE) {
    (void)notify;
    const COLORREF before = colour;
    colour = c;
    return before;
  }
  void Enable(BOOL onOff = TRUE) { EnableWindow(hwnd, onOff); }
  void Disable() { Enable(FALSE); }
  BOOL IsEnabled() const { return IsWindowEnabled(hwnd); }

 private:
  HWND hwnd;
  COLORREF colour = 0;
};

// The swatch of a control window (one per window); null for a null window.
IColorSwatch* GetIColorSwatch(HWND window);
void ReleaseIColorSwatch(IColorSwatch* swatch);

namespace HostTest {
// The person spins the spinner to a value; false when it is disabled or there is no window.
bool spin(HWND spinner, float value);
}  // namespace HostTest
