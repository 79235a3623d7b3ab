// The back end of a kit window for custom drawing (type 1): a plain toolkit window. It has no native text,
// so it keeps the window text itself.
#pragma once

#include <wx/window.h>

#include <cstdint>

#include "gui/kit/GenWnd.h"

namespace KYXGUI {

class ChildWindow : public wxWindow {
 public:
  ChildWindow(wxWindow* parentWindow, const wxPoint& pos, const wxSize& size, long style);
  ~ChildWindow() override;

  // Keeps a copy of text; null or empty keeps none.
  void setText(const char* newText);

  char* text = nullptr;
  int32_t doubleBuffered = 0;
  GenWnd* owner = nullptr;

 private:
  void onCreateCommand(wxCommandEvent& event);
  void onMenu(wxCommandEvent& event);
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
  void onCaptureChanged(wxMouseCaptureChangedEvent& event);
  void onCaptureLost(wxMouseCaptureLostEvent& event);

  wxDECLARE_EVENT_TABLE();
};

// The key code a child window passes to OnKeyDown: page up and down and the keypad's digits get codes of
// their own, every other key its toolkit code.
int childKeyCode(int toolkitKey);

}  // namespace KYXGUI
