// The back end of a kit static text (type 11).
#pragma once

#include <wx/stattext.h>

#include "gui/kit/GenWnd.h"

namespace KYXGUI {

class StaticWnd : public wxStaticText {
 public:
  StaticWnd(wxWindow* parentWindow, int id, const wxString& label, const wxPoint& pos, const wxSize& size,
            long style);
  ~StaticWnd() override;

  GenWnd* owner = nullptr;

 private:
  void onLeftDown(wxMouseEvent& event);

  wxDECLARE_EVENT_TABLE();
};

}  // namespace KYXGUI
