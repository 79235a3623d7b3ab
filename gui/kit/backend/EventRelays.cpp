/*
 * Translates toolkit events into GenWnd callbacks for the back-end widgets and holds the protocols
 * they share: painting, closing, scrolling, the host's keyboard and the end of a widget's tie to
 * its owner. The event relays keep no state of their own; what they need comes from the event, the
 * window and the owner. Where a callback's answer matters, as with OnClose and OnScroll, the relay
 * acts on it after the call.
 */
#include "gui/kit/backend/EventRelays.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/window.h>

#include <algorithm>

#include "gui/kit/GUIHandler.h"
#include "gui/kit/backend/GUIFactory.h"
#include "gui/kit/backend/PaintStruct_wx.h"

namespace KYXGUI {

void relayMouse(GenWnd* owner, MouseCallback callback, const wxMouseEvent& event) {
  if (!owner) return;
  (owner->*callback)(event.GetX(), event.GetY(), event.ControlDown() ? 1 : 0, event.ShiftDown() ? 1 : 0);
}

void relayWheel(GenWnd* owner, const wxMouseEvent& event) {
  if (owner) owner->OnMouseWheel(event.GetWheelRotation(), event.GetX(), event.GetY());
}

namespace {

void paintThroughOwner(wxDC& dc, GenWnd* owner) {
  if (!owner || owner->WantsPaint() == 0) return;
  // The wrapper lives on the stack for this one call, so OnPaint must not keep the pointer.
  PaintStruct_wx paint(&dc);
  owner->OnPaint(&paint);
}

}  // namespace

// The context is made even without an owner: its making is what tells the toolkit the update region is done.
void relayPaint(wxWindow* window, GenWnd* owner, bool buffered) {
  if (buffered) {
    // Drawing goes to a bitmap that is copied to the window when `dc` goes out of scope, after the
    // owner has painted.
    wxBufferedPaintDC dc(window, wxBUFFER_CLIENT_AREA);
    paintThroughOwner(dc, owner);
  } else {
    wxPaintDC dc(window);
    paintThroughOwner(dc, owner);
  }
}

void relayClose(GenWnd* owner, wxCloseEvent& event) {
  if (!owner) return;
  // A close that cannot be vetoed skips OnClose altogether and goes straight to DestroyWnd.
  if (event.CanVeto() && owner->OnClose() == 0) return;  // stays open, and the close is not vetoed either
  owner->DestroyWnd();
}

void relayScroll(wxWindow* window, GenWnd* owner, wxScrollWinEvent& event) {
  if (!owner) return;
  int orientation = event.GetOrientation();
  int bar = orientation == wxHORIZONTAL ? 1 : 0;
  int pos = window->GetScrollPos(orientation);
  int range = window->GetScrollRange(orientation);
  // Event types without a branch below keep the current position, and OnScroll is still called
  // with it.
  int next = pos;
  wxEventType type = event.GetEventType();
  if (type == wxEVT_SCROLLWIN_LINEUP) {
    next = std::max(pos - owner->GetScrollLine(bar), 0);
  } else if (type == wxEVT_SCROLLWIN_LINEDOWN || type == wxEVT_SCROLLWIN_PAGEDOWN) {
    int page = owner->GetScrollPage(bar);
    next = pos + (type == wxEVT_SCROLLWIN_LINEDOWN ? owner->GetScrollLine(bar) : page);
    if (next + page >= range) next = range - page;
    next = std::max(next, 0);
  } else if (type == wxEVT_SCROLLWIN_PAGEUP) {
    next = std::max(pos - owner->GetScrollPage(bar), 0);
  } else if (type == wxEVT_SCROLLWIN_THUMBRELEASE) {
    next = event.GetPosition();
  }
  if (owner->OnScroll(bar, next) != 0) window->SetScrollPos(orientation, next, true);
}

void relayThumbTrack(GenWnd* owner, const wxScrollWinEvent& event) {
  if (owner) owner->OnScroll(event.GetOrientation() == wxHORIZONTAL ? 1 : 0, event.GetPosition());
}

void relayCommand(GenWnd* owner, int code, const wxCommandEvent& event) {
  if (owner) owner->OnCommand(code, event.GetId());
}

void acquireHostKeyboard() {
  if (GUIKeyboardCallback* keyboard = guiKeyboardCallback()) keyboard->acquireKeyboard();
}

void releaseHostKeyboard() {
  if (GUIKeyboardCallback* keyboard = guiKeyboardCallback()) keyboard->releaseKeyboard();
}

void releaseOwner(GenWnd*& owner, bool callOnDestroy) {
  if (GenWnd* wnd = owner) {
    // Cleared before OnDestroy, so the owner no longer finds the dying widget through it. The
    // handler stays set during that call, and Release comes last because the GenWnd may not
    // outlive it.
    wnd->nativeWindow = nullptr;
    if (callOnDestroy) wnd->OnDestroy();
    wnd->handler = nullptr;
    wnd->Release();
  }
  owner = nullptr;
}

}  // namespace KYXGUI
