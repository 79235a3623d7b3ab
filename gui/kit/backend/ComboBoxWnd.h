// The back end of a kit combo box (type 2), made empty and without items. Its selections and edits travel to
// the enclosing window as commands.
#pragma once

#include <wx/combobox.h>

#include "gui/kit/GenWnd.h"

namespace KYXGUI {

class ComboBoxWnd : public wxComboBox {
 public:
  ComboBoxWnd(wxWindow* parentWindow, int id, const wxPoint& pos, const wxSize& size, long style);
  ~ComboBoxWnd() override;

  // The height of the box's text entry as laid out, in pixels; -1 for a box without an entry.
  int entryHeight() const;

  GenWnd* owner = nullptr;
};

}  // namespace KYXGUI
