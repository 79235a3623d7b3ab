/*
 * Turns the toolkit events of a plain window into calls on the GenWnd that owns it. The event
 * table picks a handler, which calls the owner directly or goes through the shared relay
 * functions. Handlers that call the owner directly test it for null first, so they drop events
 * while no owner is set. The window also holds its own copy of its text, which lives until it is
 * replaced or the window is destroyed.
 */
#include "gui/kit/backend/ChildWindow.h"

#include <cstring>

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>

#include "gui/kit/backend/EventRelays.h"

namespace KYXGUI {

// clang-format off
wxBEGIN_EVENT_TABLE(ChildWindow, wxWindow)
  EVT_MENU(kCreateCommandId, ChildWindow::onCreateCommand)
  EVT_MENU_RANGE(kFirstForwardedId, kLastForwardedId, ChildWindow::onMenu)
  EVT_SIZE(ChildWindow::onSize)
  EVT_PAINT(ChildWindow::onPaint)
  EVT_COMMAND_RANGE(kFirstForwardedId, kLastForwardedId, wxEVT_CHECKBOX, ChildWindow::onCheckBox)
  EVT_COMMAND_RANGE(kFirstForwardedId, kLastForwardedId, wxEVT_COMBOBOX, ChildWindow::onComboBox)
  EVT_COMMAND_RANGE(kFirstForwardedId, kLastForwardedId, wxEVT_TEXT, ChildWindow::onText)
  EVT_COMMAND_RANGE(kFirstForwardedId, kLastForwardedId, wxEVT_BUTTON, ChildWindow::onButton)
  EVT_COMMAND_RANGE(kFirstForwardedId, kLastForwardedId, wxEVT_TEXT_ENTER, ChildWindow::onTextEnter)
  EVT_MOTION(ChildWindow::onMotion)
  EVT_ENTER_WINDOW(ChildWindow::onEnter)
  EVT_LEAVE_WINDOW(ChildWindow::onLeave)
  EVT_LEFT_DOWN(ChildWindow::onLeftDown)
  EVT_LEFT_UP(ChildWindow::onLeftUp)
  EVT_LEFT_DCLICK(ChildWindow::onLeftDClick)
  EVT_MIDDLE_DOWN(ChildWindow::onMiddleDown)
  EVT_MIDDLE_UP(ChildWindow::onMiddleUp)
  EVT_RIGHT_DOWN(ChildWindow::onRightDown)
  EVT_RIGHT_UP(ChildWindow::onRightUp)
  EVT_RIGHT_DCLICK(ChildWindow::onRightDClick)
  EVT_MOUSEWHEEL(ChildWindow::onWheel)
  EVT_KEY_DOWN(ChildWindow::onKeyDown)
  EVT_KEY_UP(ChildWindow::onKeyUp)
  EVT_CHAR(ChildWindow::onChar)
  EVT_SCROLLWIN_LINEUP(ChildWindow::onScroll)
  EVT_SCROLLWIN_LINEDOWN(ChildWindow::onScroll)
  EVT_SCROLLWIN_PAGEUP(ChildWindow::onScroll)
  EVT_SCROLLWIN_PAGEDOWN(ChildWindow::onScroll)
  EVT_SCROLLWIN_THUMBRELEASE(ChildWindow::onScroll)
  EVT_SCROLLWIN_THUMBTRACK(ChildWindow::onThumbTrack)
  EVT_KILL_FOCUS(ChildWindow::onKillFocus)
  EVT_MOUSE_CAPTURE_CHANGED(ChildWindow::onCaptureChanged)
  EVT_MOUSE_CAPTURE_LOST(ChildWindow::onCaptureLost)
wxEND_EVENT_TABLE()
    // clang-format on

    ChildWindow::ChildWindow(wxWindow* parentWindow, const wxPoint& pos, const wxSize& size, long style)
    : wxWindow(parentWindow, wxID_ANY, pos, size, style, "panel") {}

ChildWindow::~ChildWindow() {
  releaseOwner(owner);
  delete[] text;
  text = nullptr;
}

// The old copy is freed before the new text is read, so newText must not point into the current
// text.
void ChildWindow::setText(const char* newText) {
  delete[] text;
  text = nullptr;
  if (!newText || !*newText) return;
  size_t length = std::strlen(newText);
  // One byte more than strlen counts: "abc" takes 4, and the copy brings the terminator along.
  text = new char[length + 1];
  std::memcpy(text, newText, length + 1);
}

// Only onKeyDown translates keys with this. Keypad 7 arrives there as 500 + 7 = 507, while onKeyUp
// and onChar pass the toolkit's own code, so a press and its release can carry different codes.
int childKeyCode(int toolkitKey) {
  if (toolkitKey == WXK_PAGEUP) return 0x1000016;
  if (toolkitKey == WXK_PAGEDOWN) return 0x1000017;
  if (toolkitKey >= WXK_NUMPAD0 && toolkitKey <= WXK_NUMPAD9) return 500 + (toolkitKey - WXK_NUMPAD0);
  return toolkitKey;
}

void ChildWindow::onCreateCommand(wxCommandEvent&) {
  if (owner) owner->OnCreate();
}
// The menu id goes in OnCommand's first argument, with -1 in the second.
void ChildWindow::onMenu(wxCommandEvent& event) {
  if (owner) owner->OnCommand(event.GetId(), -1);
}
void ChildWindow::onSize(wxSizeEvent& event) {
  // Skipping lets the toolkit's own size handling run as well. The owner is given the size of the
  // whole window, which borders or scroll bars make larger than the client area.
  event.Skip();
  if (owner) owner->OnSize(event.GetSize().x, event.GetSize().y);
}
void ChildWindow::onPaint(wxPaintEvent&) {
  relayPaint(this, owner, doubleBuffered != 0);
}
// Command events climb from a control to its parent, so the sender is normally a child control.
// The number tells the owner the kind of event: 1 check box, 2 combo box selection, 3 text change,
// 4 button, 5 Enter in a text field.
void ChildWindow::onCheckBox(wxCommandEvent& event) {
  relayCommand(owner, 1, event);
}
void ChildWindow::onComboBox(wxCommandEvent& event) {
  relayCommand(owner, 2, event);
}
void ChildWindow::onText(wxCommandEvent& event) {
  relayCommand(owner, 3, event);
}
void ChildWindow::onButton(wxCommandEvent& event) {
  relayCommand(owner, 4, event);
}
void ChildWindow::onTextEnter(wxCommandEvent& event) {
  relayCommand(owner, 5, event);
}
void ChildWindow::onMotion(wxMouseEvent& event) {
  relayMouse(owner, &GenWnd::OnMouseMove, event);
}
void ChildWindow::onEnter(wxMouseEvent& event) {
  relayMouse(owner, &GenWnd::OnMouseEnter, event);
}
void ChildWindow::onLeave(wxMouseEvent& event) {
  relayMouse(owner, &GenWnd::OnMouseLeave, event);
}
void ChildWindow::onLeftDown(wxMouseEvent& event) {
  // Takes the keyboard focus so that later keys come to this window. It comes before the relay, so
  // an owner that moves the focus elsewhere in its callback has the last word.
  SetFocus();
  relayMouse(owner, &GenWnd::OnLButtonDown, event);
}
void ChildWindow::onLeftUp(wxMouseEvent& event) {
  relayMouse(owner, &GenWnd::OnLButtonUp, event);
}
void ChildWindow::onLeftDClick(wxMouseEvent& event) {
  relayMouse(owner, &GenWnd::OnLButtonDblClk, event);
}
void ChildWindow::onMiddleDown(wxMouseEvent& event) {
  SetFocus();
  relayMouse(owner, &GenWnd::OnMButtonDown, event);
}
void ChildWindow::onMiddleUp(wxMouseEvent& event) {
  relayMouse(owner, &GenWnd::OnMButtonUp, event);
}
void ChildWindow::onRightDown(wxMouseEvent& event) {
  SetFocus();
  relayMouse(owner, &GenWnd::OnRButtonDown, event);
}
void ChildWindow::onRightUp(wxMouseEvent& event) {
  relayMouse(owner, &GenWnd::OnRButtonUp, event);
}
void ChildWindow::onRightDClick(wxMouseEvent& event) {
  relayMouse(owner, &GenWnd::OnRButtonDblClk, event);
}
void ChildWindow::onWheel(wxMouseEvent& event) {
  relayWheel(owner, event);
}
void ChildWindow::onKeyDown(wxKeyEvent& event) {
  if (owner) owner->OnKeyDown(childKeyCode(event.GetKeyCode()));
  // The toolkit makes a character event only from a key press that was skipped; without this,
  // onChar would get nothing.
  event.Skip();
}
void ChildWindow::onKeyUp(wxKeyEvent& event) {
  if (owner) owner->OnKeyUp(event.GetKeyCode());
}
void ChildWindow::onChar(wxKeyEvent& event) {
  if (owner) owner->OnChar(event.GetKeyCode());
}
// Line and page steps and the release of the thumb come here; a thumb still being dragged goes to
// onThumbTrack.
void ChildWindow::onScroll(wxScrollWinEvent& event) {
  relayScroll(this, owner, event);
}
void ChildWindow::onThumbTrack(wxScrollWinEvent& event) {
  relayThumbTrack(owner, event);
}
void ChildWindow::onKillFocus(wxFocusEvent&) {
  if (owner) owner->OnKillFocus();
}
void ChildWindow::onCaptureChanged(wxMouseCaptureChangedEvent&) {
  if (owner) owner->OnCaptureChanged();
}
// The toolkit requires a window that captures the mouse to handle this event. The capture is
// already gone, so the count drops straight to 0, from 2 as well as from 1.
void ChildWindow::onCaptureLost(wxMouseCaptureLostEvent&) {
  if (owner) owner->captureCount = 0;
}

}  // namespace KYXGUI
