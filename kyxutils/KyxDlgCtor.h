// A dialog described at run time and turned into an in-memory extended dialog template (DLGTEMPLATEEX), so
// that message boxes and small input dialogs need no dialog resources.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "platform/win32/WinTypes.h"

namespace KYXUtils {

class KyxDlgCtor {
 public:
  static constexpr int kTextSize = 512;
  static constexpr uint32_t kSetFont = 0x40;  // DS_SETFONT

  // Control types of addControl.
  enum ControlType { kStatic = 0, kButton = 1, kEdit = 2, kListBox = 3, kComboBox = 4 };

  struct CtrlDesc {
    uint32_t style;
    uint32_t extendedStyle;
    int16_t x;
    int16_t y;
    int16_t cx;
    int16_t cy;
    uint32_t classAtom;
    WCHAR text[kTextSize];
    uint32_t id;
  };

  // Removes every control and sets the dialog's fields; the caption is cut to 511 characters.
  void setDialog(const WCHAR* caption, int16_t x, int16_t y, int16_t cx, int16_t cy, uint32_t style,
                 uint32_t extendedStyle, uint16_t value);
  // Appends a control of a ControlType and answers its index; the text is cut to 511 characters. -1, and no
  // control, for an unknown type or when the array cannot grow.
  int addControl(int type, uint32_t id, const WCHAR* text, uint32_t style, int16_t x, int16_t y, int16_t cx,
                 int16_t cy);
  // The template bytes in a new block that the caller frees with free(); null when memory ran out. size, when
  // given, receives the number of bytes. Adds DS_SETFONT to the dialog's style.
  void* buildTemplate(int32_t* size = nullptr);

  uint32_t style = 0;
  uint32_t extendedStyle = 0;
  int16_t x = 0;
  int16_t y = 0;
  int16_t cx = 0;
  int16_t cy = 0;
  uint16_t value = 0;
  WCHAR caption[kTextSize] = {};
  KyxArray<CtrlDesc, int, 0, 1> controls;
};

}  // namespace KYXUtils
