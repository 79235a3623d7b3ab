// The back end of a kit push button (type 7). Its clicks travel to the enclosing window as commands.
#pragma once

#include <wx/button.h>

#include "gui/kit/GenWnd.h"

namespace KYXGUI {

class ButtonWnd : public wxButton {
 public:
  ButtonWnd(wxWindow* parentWindow, int id, const wxString& label, const wxPoint& pos, const wxSize& size,
            long style);
  ~ButtonWnd() override;

  GenWnd* owner = nullptr;
};

}  // namespace KYXGUI
