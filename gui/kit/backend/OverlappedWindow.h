// The back end of a kit top-level window (type 0): a toolkit frame.
#pragma once

#include <wx/frame.h>

#include <cstdint>

#include "gui/kit/GenWnd.h"

namespace KYXGUI {

// The handlers are private and reached through the event table; code outside sets the two public
// fields to say how to paint and whom to tell.
class OverlappedWindow : public wxFrame {
 public:
  // The new frame has no owner yet, so handlers that test for one skip the call until it is set.
  OverlappedWindow(wxWindow* parentWindow, const wxString& title, const wxPoint& pos, const wxSize& size,
                   long style);
  ~OverlappedWindow() override;

  // Read at each paint: nonzero makes onPaint ask relayPaint for buffering, and a change counts
  // from the next paint on.
  int32_t doubleBuffered = 0;
  // Must point to a live window for as long as it is set, since the handlers check it for null and
  // nothing more.
  GenWnd* owner = nullptr;

 private:
  void onCreateCommand(wxCommandEvent& event);
  void onMenu(wxCommandEvent& event);
  void onClose(wxCloseEvent& event);
  void onMove(wxMoveEvent& event);
  void onSize(wxSizeEvent& event);
  void onPaint(wxPaintEvent& event);
  void onCheckBox(wxCommandEvent& event);
  void onComboBox(wxCommandEvent& event);
  void onText(wxCommandEvent& event);
  void onButton(wxCommandEvent& event);
  void onTextEnter(wxCommandEvent& event);
  void onMotion(wxMouseEvent& event);
  void onEnter(wxMouseEvent& event);
  void onLeave(wxMouseEvent& event);
  void onLeftDown(wxMouseEvent& event);
  void onLeftUp(wxMouseEvent& event);
  void onLeftDClick(wxMouseEvent& event);
  void onMiddleDown(wxMouseEvent& event);
  void onMiddleUp(wxMouseEvent& event);
  void onRightDown(wxMouseEvent& event);
  void onRightUp(wxMouseEvent& event);
  void onRightDClick(wxMouseEvent& event);
  void onWheel(wxMouseEvent& event);
  void onKeyDown(wxKeyEvent& event);
  void onKeyUp(wxKeyEvent& event);
  void onChar(wxKeyEvent& event);
  void onScroll(wxScrollWinEvent& event);
  void onThumbTrack(wxScrollWinEvent& event);
  void onKillFocus(wxFocusEvent& event);
  void onActivate(wxActivateEvent& event);
  void onCaptureChanged(wxMouseCaptureChangedEvent& event);
  void onCaptureLost(wxMouseCaptureLostEvent& event);

  wxDECLARE_EVENT_TABLE();
};

}  // namespace KYXGUI
