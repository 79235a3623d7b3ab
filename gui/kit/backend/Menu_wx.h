// A kit pop-up menu over a toolkit menu, which it owns.
#pragma once

#include <wx/menu.h>

#include "gui/kit/Menu.h"

namespace KYXGUI {

class Menu_wx : public Menu {
 public:
  // Kind 1 makes a check item, any other kind a normal item; an item whose enabled byte is 0 is disabled.
  void AppendItem(int32_t id, const char* text, int32_t kind, int32_t enabled) override;
  void AppendSeparator() override;
  // An id the menu does not hold changes nothing.
  void EnableItem(int32_t id, int32_t enable) override;
  void CheckItem(int32_t id, int32_t check) override;

  wxMenu menu;
};

}  // namespace KYXGUI
