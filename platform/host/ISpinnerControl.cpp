// The spinner control; see ISpinnerControl.h.
#include "platform/host/ISpinnerControl.h"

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
  std::mutex lock;
  // Owns the controls, one for each live spinner window.
  std::map<HWND, std::unique_ptr<ISpinnerControl>> byWindow;
};

Spinners& spinners() {
  static auto* s = new Spinners;
  return *s;
}

LRESULT CALLBACK spinnerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) {
    std::lock_guard<std::mutex> guard(spinners().lock);
    // The control exists from WM_CREATE to WM_DESTROY, so a pointer from GetISpinner must not be
    // kept beyond the life of its window.
    spinners().byWindow[hwnd] = std::make_unique<ISpinnerControl>(hwnd);
    return 0;
  }
  if (msg == WM_DESTROY) {
    std::lock_guard<std::mutex> guard(spinners().lock);
    spinners().byWindow.erase(hwnd);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Runs during static initialisation, so the class exists before a dialog asks for it.
const bool registered = [] {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = spinnerProc;
  wc.lpszClassName = SPINNERWINDOWCLASS;
  return RegisterClassExW(&wc) != 0;
}();

}  // namespace

void ISpinnerControl::store(double v, bool notify) {
  // Clamps to the limits: with 0 to 10, 12.6 becomes 10. A NaN becomes the lower limit, because
  // fmax returns its other argument.
  v = std::fmin(std::fmax(v, static_cast<double>(low)), static_cast<double>(high));
  if (isFloat)
    fval = static_cast<float>(v);
  else
    ival = static_cast<int>(std::lround(v));
  show();
  // The parent is told synchronously, after value and text are updated, so its handler reads the
  // new state.
  if (notify) {
    HWND parent = GetParent(hwnd);
    if (parent)
      SendMessageW(parent, CC_SPINNER_CHANGE, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), FALSE),
                   reinterpret_cast<LPARAM>(this));
  }
}

void ISpinnerControl::show() {
  if (!edit) return;
  char text[64];
  if (isFloat)
    std::snprintf(text, sizeof text, "%g", static_cast<double>(fval));
  else
    std::snprintf(text, sizeof text, "%d", ival);
  SetWindowTextW(edit, HostText::fromUtf8(text).c_str());
}

void ISpinnerControl::SetValue(float v, int notify) {
  store(v, notify != 0);
}

void ISpinnerControl::SetValue(int v, int notify) {
  store(v, notify != 0);
}

void ISpinnerControl::SetLimits(int min, int max, int limitCurValue) {
  bool wasFloat = isFloat;
  // Read before isFloat changes, because the flag decides which of the two fields holds the live
  // value.
  double current = wasFloat ? fval : ival;
  isFloat = false;
  low = static_cast<float>(min);
  high = static_cast<float>(max);
  // Without limitCurValue the value is carried over unclamped and may lie outside the new range
  // until the next store.
  if (limitCurValue)
    store(current, false);
  else
    ival = static_cast<int>(std::lround(current));
}

void ISpinnerControl::SetLimits(float min, float max, int limitCurValue) {
  double current = isFloat ? fval : ival;
  isFloat = true;
  low = min;
  high = max;
  if (limitCurValue)
    store(current, false);
  else
    fval = static_cast<float>(current);
}

void ISpinnerControl::LinkToEdit(HWND hEdit, EditSpinnerType type) {
  edit = hEdit;
  editType = type;
  show();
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
  WCHAR text[64] = {};
  GetWindowTextW(edit, text, 64);
  std::string narrow = HostText::toUtf8(std::u16string(text));
  char* end = nullptr;
  // Reads the leading number and ignores what follows: "3.5 mm" gives 3.5.
  double v = std::strtod(narrow.c_str(), &end);
  if (narrow.empty() || end == narrow.c_str()) {
    // Text that does not start with a number is replaced by the current value, and the parent
    // hears nothing.
    show();
    return false;
  }
  store(v, true);
  return true;
}

ISpinnerControl* GetISpinner(HWND hCtrl) {
  std::lock_guard<std::mutex> guard(spinners().lock);
  auto found = spinners().byWindow.find(hCtrl);
  return found == spinners().byWindow.end() ? nullptr : found->second.get();
}

// Nothing to do: the window list owns the control, not the caller of GetISpinner.
void ReleaseISpinner(ISpinnerControl*) {}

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
  // A disabled spinner refuses, as it would a person's input. Otherwise the value is clamped and
  // the parent notified.
  if (!s || !s->IsEnabled()) return false;
  s->SetValue(value, TRUE);
  return true;
}

}  // namespace HostTest
