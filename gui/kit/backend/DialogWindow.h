// The back end of a kit dialog window (type 12): a toolkit dialog, always with caption, system menu and
// close box. While it is active the host's keyboard shortcuts are off.
#pragma once

#include <wx/dialog.h>

#include "gui/kit/GenWnd.h"

namespace KYXGUI {

class DialogWindow : public wxDialog {
 public:
  DialogWindow(wxWindow* parentWindow, const wxString& title, const wxPoint& pos, const wxSize& size);
  ~DialogWindow() override;

  GenWnd* owner = nullptr;

 private:
  void onCreateCommand(wxCommandEvent& event);
  void onClose(wxCloseEvent& event);
  void onMove(wxMoveEvent& event);
  void onSize(wxSizeEvent& event);
  void onPaint(wxPaintEvent& event);
  void onCheckBox(wxCommandEvent& event);
  void onComboBox(wxCommandEvent& event);
  void onText(wxCommandEvent& event);
  void onButton(wxCommandEvent& event);
  void onTextEnter(wxCommandEvent& event);
  void onKillFocus(wxFocusEvent& event);
  void onActivate(wxActivateEvent& event);

  wxDECLARE_EVENT_TABLE();
};

}  // namespace KYXGUI
