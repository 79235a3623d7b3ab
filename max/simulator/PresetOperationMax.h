// The list of changes a preset or log read made, shown in a read-only multi-line box with an OK button.
#pragma once

#include "kyxutils/KyxString.h"
#include "platform/win32/WinUser.h"

class PresetOperationMax {
 public:
  static constexpr int kChangesEditId = 1001;

  // changes: one change per "\n"-ended line.
  explicit PresetOperationMax(const char* changes);
  // Modal; the dialog's result (IDOK), or -1 when it could not be made.
  INT_PTR showModal(HWND owner);

  // The text of the box, with CR LF line ends.
  KYXUtils::KyxString text;

 private:
  static INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
};
