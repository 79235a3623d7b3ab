#include "platform/host/CustCtrl.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host/WideFormat.h"

namespace {

std::string windowText(HWND window) {
  WCHAR buffer[64] = {};
  GetWindowTextW(window, buffer, 64);
  return HostText::toUtf8(buffer);
}

void setText(HWND window, const char* text) {
  SetWindowTextW(window, HostText::fromUtf8(text).c_str());
}

}  // namespace

int ISpinnerControl::GetIVal() {
  return std::atoi(windowText(window).c_str());
}

float ISpinnerControl::GetFVal() {
  return std::strtof(windowText(window).c_str(), nullptr);
}

void ISpinnerControl::SetValue(int value, BOOL) {
  setText(window, std::to_string(value).c_str());
}

void ISpinnerControl::SetValue(float value, BOOL) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  setText(window, text);
}

ISpinnerControl* GetISpinner(HWND window) {
  return window ? new ISpinnerControl(window) : nullptr;
}

void ReleaseISpinner(ISpinnerControl* spinner) {
  delete spinner;
}
