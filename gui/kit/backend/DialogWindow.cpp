/*
 * Passes a toolkit dialog's events on to the GenWnd in `owner`, either by calling it directly or
 * through the shared relays. Events from child controls with forwarded ids come up to the dialog
 * and leave as OnCommand with a code for their kind. `owner` starts out null and is set from
 * outside, so events can arrive before there is anyone to tell. The destructor ends the tie
 * through releaseOwner.
 */
#include "gui/kit/backend/DialogWindow.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>

#include "gui/kit/backend/EventRelays.h"

namespace KYXGUI {

// clang-format off
wxBEGIN_EVENT_TABLE(DialogWindow, wxDialog)
  EVT_MENU(kCreateCommandId, DialogWindow::onCreateCommand)
  EVT_CLOSE(DialogWindow::onClose)
  EVT_MOVE(DialogWindow::onMove)
  EVT_SIZE(DialogWindow::onSize)
  EVT_PAINT(DialogWindow::onPaint)
  EVT_COMMAND_RANGE(kFirstForwardedId, kLastForwardedId, wxEVT_CHECKBOX, DialogWindow::onCheckBox)
  EVT_COMMAND_RANGE(kFirstForwardedId, kLastForwardedId, wxEVT_COMBOBOX, DialogWindow::onComboBox)
  EVT_COMMAND_RANGE(kFirstForwardedId, kLastForwardedId, wxEVT_TEXT, DialogWindow::onText)
  EVT_COMMAND_RANGE(kFirstForwardedId, kLastForwardedId, wxEVT_BUTTON, DialogWindow::onButton)
  EVT_COMMAND_RANGE(kFirstForwardedId, kLastForwardedId, wxEVT_TEXT_ENTER, DialogWindow::onTextEnter)
  EVT_KILL_FOCUS(DialogWindow::onKillFocus)
  EVT_ACTIVATE(DialogWindow::onActivate)
wxEND_EVENT_TABLE()
    // clang-format on

    DialogWindow::DialogWindow(wxWindow* parentWindow, const wxString& title, const wxPoint& pos,
                               const wxSize& size)
    : wxDialog(parentWindow, wxID_ANY, title, pos, size, wxDEFAULT_DIALOG_STYLE, "dialog") {}

DialogWindow::~DialogWindow() {
  releaseOwner(owner);
}

void DialogWindow::onCreateCommand(wxCommandEvent&) {
  if (owner) owner->OnCreate();
}
void DialogWindow::onClose(wxCloseEvent& event) {
  // The event is not skipped, so the toolkit's own close handling does not run: the dialog goes
  // only if relayClose reaches the owner's DestroyWnd.
  relayClose(owner, event);
}
void DialogWindow::onMove(wxMoveEvent& event) {
  event.Skip();
  if (owner) owner->OnMove(event.GetPosition().x, event.GetPosition().y);
}
void DialogWindow::onSize(wxSizeEvent& event) {
  // Skipping lets the toolkit's own size handling, such as laying out a sizer, run after this
  // handler.
  event.Skip();
  if (owner) owner->OnSize(event.GetSize().x, event.GetSize().y);
}
void DialogWindow::onPaint(wxPaintEvent&) {
  relayPaint(this, owner, false);
}
void DialogWindow::onCheckBox(wxCommandEvent& event) {
  // The codes 1 to 5 in these five handlers tell the owner the kind of event: a check box with id
  // 12 arrives as OnCommand(1, 12).
  relayCommand(owner, 1, event);
}
void DialogWindow::onComboBox(wxCommandEvent& event) {
  relayCommand(owner, 2, event);
}
void DialogWindow::onText(wxCommandEvent& event) {
  relayCommand(owner, 3, event);
}
void DialogWindow::onButton(wxCommandEvent& event) {
  relayCommand(owner, 4, event);
}
void DialogWindow::onTextEnter(wxCommandEvent& event) {
  relayCommand(owner, 5, event);
}
void DialogWindow::onKillFocus(wxFocusEvent&) {
  if (owner) owner->OnKillFocus();
  // Outside the owner test, so that the host gets its shortcuts back even when no owner is left.
  releaseHostKeyboard();
}
// Activation and deactivation alike take the keyboard: only the dialog's loss of focus gives it back.
void DialogWindow::onActivate(wxActivateEvent& event) {
  if (owner) owner->OnActivate(event.GetActive());
  acquireHostKeyboard();
}

}  // namespace KYXGUI
