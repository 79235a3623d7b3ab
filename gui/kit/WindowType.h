// The kinds of window a GenWnd can be (its `type`).
#pragma once

#include <cstdint>

namespace KYXGUI {

enum WindowType : int32_t {
  kTypeFrame = 0,
  kTypeChild = 1,
  kTypeComboBox = 2,
  kTypeEditBox = 3,
  kTypeCheckBox = 4,
  kTypeReportView = 5,
  kTypeGridView = 6,
  kTypeButton = 7,
  kTypeHostWindow = 8,
  kTypeConstructed = 10,
  kTypeStatic = 11,
  kTypeDialog = 12,
  kTypeDestroyed = 1000,
};

}  // namespace KYXGUI
