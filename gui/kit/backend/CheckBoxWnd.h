// The back end of a kit check box (type 4). Its clicks travel to the enclosing window as commands.
#pragma once

#include <wx/checkbox.h>

#include "gui/kit/GenWnd.h"

namespace KYXGUI {

class CheckBoxWnd : public wxCheckBox {
 public:
  CheckBoxWnd(wxWindow* parentWindow, int id, const wxString& label, const wxPoint& pos, const wxSize& size,
              long style);
  ~CheckBoxWnd() override;

  GenWnd* owner = nullptr;
};

}  // namespace KYXGUI
