// The small pieces from which the back-end widgets' event tables are made: each turns a toolkit event into a
// call of the owner GenWnd's callback with plain integers. They run on the GUI thread inside the toolkit's
// dispatch and call no callback when the owner is null; what else a handler does (taking the focus, passing the
// event on, the host's keyboard, the paint context) happens all the same.
#pragma once

#include <wx/event.h>

#include "gui/kit/GenWnd.h"

class wxWindow;

namespace KYXGUI {

using MouseCallback = int (GenWnd::*)(int x, int y, int control, int shift);

// Controls with the toolkit's automatic (negative) ids, and ids beyond 16 bits, are not forwarded.
constexpr int kFirstForwardedId = 0;
constexpr int kLastForwardedId = 65535;
// The menu command that calls OnCreate again.
constexpr int kCreateCommandId = 200000000;

void relayMouse(GenWnd* owner, MouseCallback callback, const wxMouseEvent& event);
void relayWheel(GenWnd* owner, const wxMouseEvent& event);
// Paint protocol: a paint context (buffered over the client area when asked), made with or without an owner,
// wrapped for OnPaint when the owner wants to paint.
void relayPaint(wxWindow* window, GenWnd* owner, bool buffered);
// Close protocol of dialogs and top-level windows.
void relayClose(GenWnd* owner, wxCloseEvent& event);
// Scroll protocol: line and page steps from the owner, the bar moved only when OnScroll accepts.
void relayScroll(wxWindow* window, GenWnd* owner, wxScrollWinEvent& event);
// Thumb tracking reports the position and never moves the bar.
void relayThumbTrack(GenWnd* owner, const wxScrollWinEvent& event);
void relayCommand(GenWnd* owner, int code, const wxCommandEvent& event);

// The host's keyboard shortcuts, through the handler's keyboard callback when it has one.
void acquireHostKeyboard();
void releaseHostKeyboard();

// Ends a back-end window's tie to its GenWnd in the widget's destructor: clears the GenWnd's native window,
// calls OnDestroy (unless told not to), clears its handler, calls Release, and clears `owner`.
void releaseOwner(GenWnd*& owner, bool callOnDestroy = true);

}  // namespace KYXGUI
