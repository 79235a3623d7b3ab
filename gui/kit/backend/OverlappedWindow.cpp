/*
 * Translates the toolkit events of a top-level frame into calls on its owner. The event table
 * routes events to small handlers, which either call the owner directly after a null check or pass
 * it with the event to a shared relay function. Commands from child controls are matched by id
 * range and told apart by a number. Creation is reported through a command, so the owner must be
 * set before that command is handled. Activation also takes or gives up the host keyboard.
 */
#include "gui/kit/backend/OverlappedWindow.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>

#include "gui/kit/backend/EventRelays.h"

namespace KYXGUI {

// clang-format off
wxBEGIN_EVENT_TABLE(OverlappedWindow, wxFrame)
  EVT_MENU(kCreateCommandId, OverlappedWindow::onCreateCommand)
  EVT_MENU_RANGE(kFirstForwardedId, kLastForwardedId, OverlappedWindow::onMenu)
  EVT_CLOSE(OverlappedWindow::onClose)
  EVT_MOVE(OverlappedWindow::onMove)
  EVT_SIZE(OverlappedWindow::onSize)
  EVT_PAINT(OverlappedWindow::onPaint)
  EVT_COMMAND_RANGE(kFirstForwardedId, kLastForwardedId, wxEVT_CHECKBOX, OverlappedWindow::onCheckBox)
  EVT_COMMAND_RANGE(kFirstForwardedId, kLastForwardedId, wxEVT_COMBOBOX, OverlappedWindow::onComboBox)
  EVT_COMMAND_RANGE(kFirstForwardedId, kLastForwardedId, wxEVT_TEXT, OverlappedWindow::onText)
  EVT_COMMAND_RANGE(kFirstForwardedId, kLastForwardedId, wxEVT_BUTTON, OverlappedWindow::onButton)
  EVT_COMMAND_RANGE(kFirstForwardedId, kLastForwardedId, wxEVT_TEXT_ENTER, OverlappedWindow::onTextEnter)
  EVT_MOTION(OverlappedWindow::onMotion)
  EVT_ENTER_WINDOW(OverlappedWindow::onEnter)
  EVT_LEAVE_WINDOW(OverlappedWindow::onLeave)
  EVT_LEFT_DOWN(OverlappedWindow::onLeftDown)
  EVT_LEFT_UP(OverlappedWindow::onLeftUp)
  EVT_LEFT_DCLICK(OverlappedWindow::onLeftDClick)
  EVT_MIDDLE_DOWN(OverlappedWindow::onMiddleDown)
  EVT_MIDDLE_UP(OverlappedWindow::onMiddleUp)
  EVT_RIGHT_DOWN(OverlappedWindow::onRightDown)
  EVT_RIGHT_UP(OverlappedWindow::onRightUp)
  EVT_RIGHT_DCLICK(OverlappedWindow::onRightDClick)
  EVT_MOUSEWHEEL(OverlappedWindow::onWheel)
  EVT_KEY_DOWN(OverlappedWindow::onKeyDown)
  EVT_KEY_UP(OverlappedWindow::onKeyUp)
  EVT_CHAR(OverlappedWindow::onChar)
  EVT_SCROLLWIN_LINEUP(OverlappedWindow::onScroll)
  EVT_SCROLLWIN_LINEDOWN(OverlappedWindow::onScroll)
  EVT_SCROLLWIN_PAGEUP(OverlappedWindow::onScroll)
  EVT_SCROLLWIN_PAGEDOWN(OverlappedWindow::onScroll)
  EVT_SCROLLWIN_THUMBRELEASE(OverlappedWindow::onScroll)
  EVT_SCROLLWIN_THUMBTRACK(OverlappedWindow::onThumbTrack)
  EVT_KILL_FOCUS(OverlappedWindow::onKillFocus)
  EVT_ACTIVATE(OverlappedWindow::onActivate)
  EVT_MOUSE_CAPTURE_CHANGED(OverlappedWindow::onCaptureChanged)
  EVT_MOUSE_CAPTURE_LOST(OverlappedWindow::onCaptureLost)
wxEND_EVENT_TABLE()
    // clang-format on

    OverlappedWindow::OverlappedWindow(wxWindow* parentWindow, const wxString& title, const wxPoint& pos,
                                       const wxSize& size, long style)
    : wxFrame(parentWindow, wxID_ANY, title, pos, size, style, "frame") {}

OverlappedWindow::~OverlappedWindow() {
  releaseOwner(owner);
  // A frame floating on its parent would activate that parent on its way out.
  SetWindowStyleFlag(GetWindowStyleFlag() & ~wxFRAME_FLOAT_ON_PARENT);
}

// The constructor takes no owner, so OnCreate waits for this command; an owner set later than this
// misses it.
void OverlappedWindow::onCreateCommand(wxCommandEvent&) {
  if (owner) owner->OnCreate();
}
void OverlappedWindow::onMenu(wxCommandEvent& event) {
  if (owner) owner->OnCommand(event.GetId(), -1);
}
void OverlappedWindow::onClose(wxCloseEvent& event) {
  relayClose(owner, event);
}
void OverlappedWindow::onMove(wxMoveEvent& event) {
  // Skipping lets the toolkit go on with its own move handling after this handler returns.
  event.Skip();
  if (owner) owner->OnMove(event.GetPosition().x, event.GetPosition().y);
}
// Reports the size of the whole frame, not of its client area. The event is not skipped, so the
// frame's default handling, which fits a single child to the client area, does not run.
void OverlappedWindow::onSize(wxSizeEvent& event) {
  if (owner) owner->OnSize(event.GetSize().x, event.GetSize().y);
}
void OverlappedWindow::onPaint(wxPaintEvent&) {
  relayPaint(this, owner, doubleBuffered != 0);
}
// The number tells the relay which event it gets: 1 check box, 2 combo box, 3 text change, 4
// button, 5 Enter in a text field.
void OverlappedWindow::onCheckBox(wxCommandEvent& event) {
  relayCommand(owner, 1, event);
}
void OverlappedWindow::onComboBox(wxCommandEvent& event) {
  relayCommand(owner, 2, event);
}
void OverlappedWindow::onText(wxCommandEvent& event) {
  relayCommand(owner, 3, event);
}
void OverlappedWindow::onButton(wxCommandEvent& event) {
  relayCommand(owner, 4, event);
}
void OverlappedWindow::onTextEnter(wxCommandEvent& event) {
  relayCommand(owner, 5, event);
}
// The mouse handlers tell relayMouse which GenWnd method to call by passing a member pointer.
void OverlappedWindow::onMotion(wxMouseEvent& event) {
  relayMouse(owner, &GenWnd::OnMouseMove, event);
}
// This handler and onLeave skip the event themselves, so the toolkit's own enter and leave
// handling still follows.
void OverlappedWindow::onEnter(wxMouseEvent& event) {
  relayMouse(owner, &GenWnd::OnMouseEnter, event);
  event.Skip();
}
void OverlappedWindow::onLeave(wxMouseEvent& event) {
  relayMouse(owner, &GenWnd::OnMouseLeave, event);
  event.Skip();
}
void OverlappedWindow::onLeftDown(wxMouseEvent& event) {
  relayMouse(owner, &GenWnd::OnLButtonDown, event);
}
void OverlappedWindow::onLeftUp(wxMouseEvent& event) {
  relayMouse(owner, &GenWnd::OnLButtonUp, event);
}
void OverlappedWindow::onLeftDClick(wxMouseEvent& event) {
  relayMouse(owner, &GenWnd::OnLButtonDblClk, event);
}
void OverlappedWindow::onMiddleDown(wxMouseEvent& event) {
  relayMouse(owner, &GenWnd::OnMButtonDown, event);
}
void OverlappedWindow::onMiddleUp(wxMouseEvent& event) {
  relayMouse(owner, &GenWnd::OnMButtonUp, event);
}
void OverlappedWindow::onRightDown(wxMouseEvent& event) {
  relayMouse(owner, &GenWnd::OnRButtonDown, event);
}
void OverlappedWindow::onRightUp(wxMouseEvent& event) {
  relayMouse(owner, &GenWnd::OnRButtonUp, event);
}
void OverlappedWindow::onRightDClick(wxMouseEvent& event) {
  relayMouse(owner, &GenWnd::OnRButtonDblClk, event);
}
void OverlappedWindow::onWheel(wxMouseEvent& event) {
  relayWheel(owner, event);
}
// Key codes are passed on as the toolkit gives them, so the owner sees wxKeyCode values, such as
// WXK_LEFT for the left arrow key.
void OverlappedWindow::onKeyDown(wxKeyEvent& event) {
  if (owner) owner->OnKeyDown(event.GetKeyCode());
}
void OverlappedWindow::onKeyUp(wxKeyEvent& event) {
  if (owner) owner->OnKeyUp(event.GetKeyCode());
}
void OverlappedWindow::onChar(wxKeyEvent& event) {
  if (owner) owner->OnChar(event.GetKeyCode());
}
void OverlappedWindow::onScroll(wxScrollWinEvent& event) {
  relayScroll(this, owner, event);
}
// A thumb still being dragged has its own relay, which, unlike relayScroll, is not given the
// window.
void OverlappedWindow::onThumbTrack(wxScrollWinEvent& event) {
  relayThumbTrack(owner, event);
}
void OverlappedWindow::onKillFocus(wxFocusEvent&) {
  if (owner) owner->OnKillFocus();
}
// The owner is told first; the host keyboard is then acquired or released whether or not there is
// an owner.
void OverlappedWindow::onActivate(wxActivateEvent& event) {
  if (owner) owner->OnActivate(event.GetActive());
  event.Skip();
  if (event.GetActive())
    acquireHostKeyboard();
  else
    releaseHostKeyboard();
}
void OverlappedWindow::onCaptureChanged(wxMouseCaptureChangedEvent&) {
  if (owner) owner->OnCaptureChanged();
}
// The toolkit has already taken the mouse away, so the owner's count goes straight to zero.
// wxWidgets expects a window that captures the mouse to handle this event.
void OverlappedWindow::onCaptureLost(wxMouseCaptureLostEvent&) {
  if (owner) owner->captureCount = 0;
}

}  // namespace KYXGUI
