// The back end of a kit edit box (type 3). It reports a changed text to its owner's parent when it loses the
// focus, and holds the host's keyboard shortcuts off while it has the focus.
#pragma once

#include <wx/textctrl.h>

#include <string>

#include "gui/kit/GenWnd.h"

namespace KYXGUI {

class EditBoxWnd : public wxTextCtrl {
 public:
  EditBoxWnd(wxWindow* parentWindow, int id, const wxPoint& pos, const wxSize& size, long style);
  ~EditBoxWnd() override;

  GenWnd* owner = nullptr;
  // The text (UTF-8) as it was when the box last gained the focus.
  std::string focusText;

 private:
  void onSetFocus(wxFocusEvent& event);
  void onKillFocus(wxFocusEvent& event);

  wxDECLARE_EVENT_TABLE();
};

}  // namespace KYXGUI
