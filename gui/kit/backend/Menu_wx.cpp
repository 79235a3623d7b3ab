/*
 * Adds items to a pop-up menu and later switches them on, off or checked.
 */
#include "gui/kit/backend/Menu_wx.h"

namespace KYXGUI {

void Menu_wx::AppendItem(int32_t id, const char* text, int32_t kind, int32_t enabled) {
  rememberItem(text);
  wxString label = text ? wxString::FromUTF8(text) : wxString();
  menu.Append(new wxMenuItem(&menu, id, label, wxEmptyString, kind == 1 ? wxITEM_CHECK : wxITEM_NORMAL));
  // Only the low byte of the flag counts, so 256 disables the item just as 0 does.
  if ((enabled & 0xFF) == 0) menu.Enable(id, false);
}

void Menu_wx::AppendSeparator() {
  menu.AppendSeparator();
}

void Menu_wx::EnableItem(int32_t id, int32_t enable) {
  if (menu.FindItem(id)) menu.Enable(id, (enable & 0xFF) != 0);
}

void Menu_wx::CheckItem(int32_t id, int32_t check) {
  if (menu.FindItem(id)) menu.Check(id, (check & 0xFF) != 0);
}

}  // namespace KYXGUI
