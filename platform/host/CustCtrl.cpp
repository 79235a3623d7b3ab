// The host's spinner; see CustCtrl.h.
#include "platform/host/CustCtrl.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/host/WideFormat.h"

namespace {

struct Spinners {
  // This mutex is not recursive: code that holds it must not call GetISpinner or spinnerOfEdit,
  // nor send a message whose handler might.
  std::mutex lock;
  std::map<HWND, std::unique_ptr<ISpinnerControl>> byWindow;
};

Spinners& spinners() {
  // Left undestroyed, so a window that goes away during program exit still finds the map.
  static auto* s = new Spinners;
  return *s;
}

std::string windowText(HWND window) {
  WCHAR buffer[64] = {};
  GetWindowTextW(window, buffer, 64);
  return HostText::toUtf8(buffer);
}

void setText(HWND window, const char* text) {
  SetWindowTextW(window, HostText::fromUtf8(text).c_str());
}

LRESULT CALLBACK spinnerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The map owns the spinner and the window's end deletes it, so a pointer taken from GetISpinner
  // must not be used after this message.
  if (msg == WM_DESTROY) {
    std::lock_guard<std::mutex> guard(spinners().lock);
    spinners().byWindow.erase(hwnd);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Runs during static initialisation, so no setup call is needed before a window of this class is
// made.
const bool registered = [] {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = spinnerProc;
  wc.lpszClassName = SPINNERWINDOWCLASS;
  return RegisterClassExW(&wc) != 0;
}();

struct ColourSwatches {
  std::mutex lock;
  std::map<HWND, std::unique_ptr<IColorSwatch>> byWindow;
};

ColourSwatches& colourSwatches() {
  static auto* swatches = new ColourSwatches;
  return *swatches;
}

LRESULT CALLBACK colourSwatchProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The swatch is deleted with its window, which also drops its colour, as that is kept nowhere
  // else.
  if (msg == WM_DESTROY) {
    std::lock_guard<std::mutex> guard(colourSwatches().lock);
    colourSwatches().byWindow.erase(hwnd);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

const bool colourSwatchRegistered = [] {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = colourSwatchProc;
  wc.lpszClassName = COLORSWATCHWINDOWCLASS;
  return RegisterClassExW(&wc) != 0;
}();

}  // namespace

int ISpinnerControl::GetIVal() const {
  // atoi stops at the decimal point, so the text "2.7" gives 2, not 3.
  return std::atoi(windowText(hwnd).c_str());
}

float ISpinnerControl::GetFVal() const {
  return std::strtof(windowText(hwnd).c_str(), nullptr);
}

void ISpinnerControl::store(double v, bool notify) {
  // fmax and fmin pass over a NaN, so a NaN ends up as low. With limits 0 to 10, 25 becomes 10.
  v = std::fmin(std::fmax(v, static_cast<double>(low)), static_cast<double>(high));
  char text[64], shown[64];
  // Nine significant digits bring a float back unchanged: 0.1f is kept as "0.100000001" and shown
  // as "0.1".
  if (isFloat) {
    // The window keeps every digit of a float; the edit box shows what a person reads.
    std::snprintf(text, sizeof text, "%.9g", v);
    std::snprintf(shown, sizeof shown, "%g", v);
  } else {
    // lround takes halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    std::snprintf(text, sizeof text, "%ld", std::lround(v));
    std::snprintf(shown, sizeof shown, "%s", text);
  }
  setText(hwnd, text);
  if (edit) setText(edit, shown);
  // Comes last because SendMessageW runs the parent's handler before it returns, and that handler
  // must find the new text in both windows. A handler that sets the value with notify comes back
  // in here.
  if (notify) {
    HWND parent = GetParent(hwnd);
    if (parent)
      SendMessageW(parent, CC_SPINNER_CHANGE, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), FALSE),
                   reinterpret_cast<LPARAM>(this));
  }
}

void ISpinnerControl::SetValue(int value, BOOL notify) {
  store(value, notify != FALSE);
}

void ISpinnerControl::SetValue(float value, BOOL notify) {
  store(value, notify != FALSE);
}

// The new kind and limits must be in place before store, which formats by them: "2.6" under limits
// 0 to 10 becomes "3". Without limitCurValue the old text stays until the next store.
void ISpinnerControl::SetLimits(int min, int max, BOOL limitCurValue) {
  double current = GetFVal();
  isFloat = false;
  low = static_cast<float>(min);
  high = static_cast<float>(max);
  if (limitCurValue) store(current, false);
}

void ISpinnerControl::SetLimits(float min, float max, BOOL limitCurValue) {
  double current = GetFVal();
  isFloat = true;
  low = min;
  high = max;
  if (limitCurValue) store(current, false);
}

void ISpinnerControl::LinkToEdit(HWND hEdit, EditSpinnerType type) {
  edit = hEdit;
  editType = type;
  // Fills the edit box at once without telling the parent. A window with no text reads as 0, so
  // limits 1 to 5 make it 1.
  store(GetFVal(), false);
}

void ISpinnerControl::Enable(BOOL onOff) {
  EnableWindow(hwnd, onOff);
  if (edit) EnableWindow(edit, onOff);
}

BOOL ISpinnerControl::IsEnabled() const {
  return IsWindowEnabled(hwnd);
}

bool ISpinnerControl::takeEditText() {
  if (!edit) return false;
  std::string typed = windowText(edit);
  char* end = nullptr;
  // Only text with no leading number is refused: "12abc" is taken as 12, and store then rewrites
  // the edit box as "12".
  double v = std::strtod(typed.c_str(), &end);
  // "nan" and "inf" read as numbers, but a spinner holds finite values only: the edit shows the value again.
  if (typed.empty() || end == typed.c_str() || !std::isfinite(v)) {
    store(GetFVal(), false);
    return false;
  }
  store(v, true);
  return true;
}

ISpinnerControl* GetISpinner(HWND window) {
  if (!window) return nullptr;
  std::lock_guard<std::mutex> guard(spinners().lock);
  // The first request makes the spinner and later ones get the same object, so its limits and edit
  // link last between calls.
  std::unique_ptr<ISpinnerControl>& s = spinners().byWindow[window];
  if (!s) s = std::make_unique<ISpinnerControl>(window);
  return s.get();
}

void ReleaseISpinner(ISpinnerControl*) {}

IColorSwatch* GetIColorSwatch(HWND window) {
  if (!window) return nullptr;
  std::lock_guard<std::mutex> guard(colourSwatches().lock);
  std::unique_ptr<IColorSwatch>& s = colourSwatches().byWindow[window];
  if (!s) s = std::make_unique<IColorSwatch>(window);
  return s.get();
}

void ReleaseIColorSwatch(IColorSwatch*) {}

ISpinnerControl* spinnerOfEdit(HWND edit) {
  if (!edit) return nullptr;
  std::lock_guard<std::mutex> guard(spinners().lock);
  for (auto& [hwnd, spinner] : spinners().byWindow)
    if (spinner->GetEdit() == edit) return spinner.get();
  return nullptr;
}

namespace HostTest {

bool spin(HWND spinner, float value) {
  ISpinnerControl* s = GetISpinner(spinner);
  if (!s || !IsWindow(spinner) || !s->IsEnabled()) return false;
  // An int spinner rounds the value in store, so spinning to 2.6 gives 3.
  s->SetValue(value, TRUE);
  return true;
}

}  // namespace HostTest
