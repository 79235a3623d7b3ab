// The handler's operations on the native windows of GenWnds: creation, destruction and the window
// operations. All run on the GUI thread.
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/region.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "gui/kit/WindowType.h"
#include "gui/kit/backend/ButtonWnd.h"
#include "gui/kit/backend/CheckBoxWnd.h"
#include "gui/kit/backend/ChildWindow.h"
#include "gui/kit/backend/ComboBoxWnd.h"
#include "gui/kit/backend/DLLApp.h"
#include "gui/kit/backend/DialogWindow.h"
#include "gui/kit/backend/EditBoxWnd.h"
#include "gui/kit/backend/GridViewWnd.h"
#include "gui/kit/backend/ListViewWnd.h"
#include "gui/kit/backend/OverlappedWindow.h"
#include "gui/kit/backend/StaticWnd.h"
#include "gui/kit/backend/Timer.h"
#include "lmutils/base/Utf.h"

namespace KYXGUI {

namespace {

// Undoes the storing of a wxWindow* in the void* nativeWindow. The cast is right only if exactly a
// wxWindow* was stored, so code that sets the field must convert to that type first.
wxWindow* nativeOf(GenWnd* wnd) {
  return wnd ? static_cast<wxWindow*>(wnd->nativeWindow) : nullptr;
}

// Null becomes the empty string, so callers may pass on optional texts unchecked.
wxString windowText(const char* text) {
  return text ? wxString::FromUTF8(text) : wxString();
}

// Reads 0xRRGGBB: 0xFF8000 gives red 255, green 128, blue 0. Bits above the lower 24 are ignored.
wxColour toColour(int rgb) {
  return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Style bits of a kit top-level (child false) or child window. Bits that only mean something to a frame are
// given to a child window with the frame's value all the same.
long windowStyle(uint32_t style, uint32_t exStyle, bool child) {
  // Bits add up independently: 0x1200 gives wxCAPTION | wxRESIZE_BORDER. Bits not tested here have
  // no effect on the native style.
  long s = 0;
  if (style & 0x4) s |= wxSYSTEM_MENU | wxCLOSE_BOX;
  if (child && (style & 0x20)) s |= wxTAB_TRAVERSAL;
  if (child && (style & 0x40)) s |= wxBORDER_SIMPLE;
  if (style & 0x80) s |= wxHSCROLL;
  if (style & 0x100) s |= wxVSCROLL;
  if (style & 0x200) s |= wxCAPTION;
  if (style & 0x400) s |= wxMAXIMIZE_BOX;
  if (style & 0x800) s |= wxMINIMIZE_BOX;
  if (style & 0x1000) s |= wxRESIZE_BORDER;
  if (style & 0x2000) s |= wxCLIP_CHILDREN;
  if (style & 0x8000) s |= wxFRAME_FLOAT_ON_PARENT;
  if (style & 0x10000) s |= wxFULL_REPAINT_ON_RESIZE;
  if (style & 0x20000) s |= wxSTAY_ON_TOP;
  if (style & 0x40000) s |= wxBORDER_NONE;
  if (child && (exStyle & 0x1)) s |= wxBORDER_SUNKEN;
  if (!child && (exStyle & 0x8)) s |= wxFRAME_TOOL_WINDOW;
  return s;
}

// The upper style bits mean something different for each kind of control, so the caller supplies
// the toolkit flag for each, or 0 where a bit has no meaning. For example 0x1000000 hides the
// header of a ReportView but removes the border of a Button.
long controlStyle(uint32_t style, long tab, long bit24, long bit25, long bit26, long bit27, long bit28) {
  long s = 0;
  if (style & 0x20) s |= tab;
  if (style & 0x1000000) s |= bit24;
  if (style & 0x2000000) s |= bit25;
  if (style & 0x4000000) s |= bit26;
  if (style & 0x8000000) s |= bit27;
  if (style & 0x10000000) s |= bit28;
  return s;
}

// Registry of host frames by host handle, by which wrapNativeWindow finds an existing frame again.
// It does not own the frames; they take themselves out when destroyed.
std::map<void*, class HostWindowFrame*>& hostWindows() {
  static std::map<void*, HostWindowFrame*> windows;
  return windows;
}

// The stand-in of a host window: a hidden frame that holds the host's handle. The host's window is not the
// kit's to close.
class HostWindowFrame : public wxFrame {
 public:
  explicit HostWindowFrame(void* handle) : wxFrame(nullptr, wxID_ANY, wxEmptyString), handle(handle) {
    // Handling the event without skipping it keeps the toolkit's default handler, which would
    // destroy the frame, from running.
    Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent&) {});
  }
  ~HostWindowFrame() override {
    // The entry is erased only if it still names this frame, because attachHostWindow can register
    // another frame under the same handle.
    auto found = hostWindows().find(handle);
    if (found != hostWindows().end() && found->second == this) hostWindows().erase(found);
  }
  void* handle;
};

// Whole UTF-8 characters of text into out, at most size bytes, terminated when room is left; the number of
// bytes written.
int copyText(const wxString& text, char* out, int size) {
  // A null buffer counts as nothing written. The text goes through UTF-16 because the helper that
  // respects the size limit takes that form.
  if (!out) return 0;
  wxScopedCharBuffer utf8 = text.utf8_str();
  LmUtils::Utf8ToWide wide(utf8.data());
  return LmUtils::utf16ToUtf8(wide.get(), out, size);
}

}  // namespace

// Picks the widget by class name, and for other names makes a frame or a child window according to
// the style. Answers 0, or -1 when no widget could be allocated.
int DLLApp::Create(GenWnd* wnd, GenWnd* parent, const char* text, uint32_t style, uint32_t exStyle, int id,
                   int x, int y, int width, int height, int minWidth, int minHeight) {
  wnd->handler = this;
  wnd->captureCount = 0;
  // One coordinate of -1 hands both to the toolkit: (10, -1) is the default position, not x = 10.
  // The size works the same way, and a minimum counts only when both its parts are given.
  wxPoint pos = x == -1 || y == -1 ? wxDefaultPosition : wxPoint(x, y);
  wxSize size = width == -1 || height == -1 ? wxDefaultSize : wxSize(width, height);
  bool hasMinimum = minWidth != -1 && minHeight != -1;
  wxWindow* parentWindow = nativeOf(parent);
  wxString label = windowText(text);
  const char* name = wnd->className;
  // "Dialog", "Static" and "Button" are compared with their NUL, so longer names select neither.
  auto is = [name](const char* key, size_t bytes) { return std::memcmp(name, key, bytes) == 0; };

  wxWindow* window = nullptr;
  // Links widget and window in both directions. Assigning to window converts the pointer to
  // wxWindow*, the type nativeOf expects to find in nativeWindow; storing the derived pointer
  // directly would skip that conversion. After a failed allocation window stays null, which is
  // caught below.
  auto bind = [&](auto* widget, int32_t type) {
    wnd->type = type;
    if (!widget) return;
    widget->owner = wnd;
    window = widget;
  };
  if (is("Dialog", 7)) {
    bind(new (std::nothrow) DialogWindow(parentWindow, label, pos, size), kTypeDialog);
  } else if (is("Static", 7)) {
    long s = style & 0x80000 ? wxALIGN_RIGHT : 0;
    bind(new (std::nothrow) StaticWnd(parentWindow, id, label, pos, size, s), kTypeStatic);
  } else if (is("Button", 7)) {
    long s = controlStyle(style, wxTAB_TRAVERSAL, wxBORDER_NONE, 0, 0, 0, 0);
    bind(new (std::nothrow) ButtonWnd(parentWindow, id, label, pos, size, s), kTypeButton);
  } else if (std::strcmp(name, "ReportView") == 0) {
    // Bit 0x2000000 turns on horizontal and vertical rules together.
    long s = wxLC_REPORT | controlStyle(style, wxTAB_TRAVERSAL, wxLC_NO_HEADER, wxLC_HRULES | wxLC_VRULES,
                                        wxLC_SORT_ASCENDING, wxLC_SORT_DESCENDING, 0);
    bind(new (std::nothrow) ListViewWnd(parentWindow, id, pos, size, s), kTypeReportView);
  } else if (std::strcmp(name, "GridView") == 0) {
    bind(new (std::nothrow) GridViewWnd(parentWindow, id, pos, size), kTypeGridView);
  } else if (is("EditBox", 8)) {
    long s = controlStyle(style, wxTAB_TRAVERSAL, wxBORDER_NONE, wxTE_READONLY, wxTE_PROCESS_ENTER, 0,
                          wxTE_MULTILINE);
    bind(new (std::nothrow) EditBoxWnd(parentWindow, id, pos, size, s), kTypeEditBox);
  } else if (std::strcmp(name, "CheckBox") == 0) {
    long s = controlStyle(style, wxTAB_TRAVERSAL, 0, 0, 0, 0, 0);
    bind(new (std::nothrow) CheckBoxWnd(parentWindow, id, label, pos, size, s), kTypeCheckBox);
  } else if (std::strcmp(name, "ComboBox") == 0) {
    long s = controlStyle(style, wxTAB_TRAVERSAL, wxCB_DROPDOWN, wxCB_READONLY, 0, 0, 0);
    bind(new (std::nothrow) ComboBoxWnd(parentWindow, id, pos, size, s), kTypeComboBox);
  } else if ((style & 0x9) == 0x1) {
    // A frame needs bit 0x1 set and bit 0x8 clear: style 0x201 makes a frame, 0x209 and 0x200 make
    // a child window.
    auto* frame = new (std::nothrow)
        OverlappedWindow(parentWindow, label, pos, size, windowStyle(style, exStyle, false));
    if (frame) {
      frame->doubleBuffered = static_cast<int32_t>(style & 0x4000);
      // For a frame this bit marks the application's main window; a later frame with the bit
      // replaces an earlier one.
      if (style & 0x1000000) appMainWindow = wnd;
    }
    bind(frame, kTypeFrame);
  } else {
    auto* child = new (std::nothrow) ChildWindow(parentWindow, pos, size, windowStyle(style, exStyle, true));
    if (child) {
      child->doubleBuffered = static_cast<int32_t>(style & 0x4000);
      child->setText(text);
    }
    bind(child, kTypeChild);
  }
  wnd->nativeWindow = window;
  // The minimum is applied to frames and child windows; controls and dialogs ignore it.
  if (window && hasMinimum && (wnd->type == kTypeFrame || wnd->type == kTypeChild))
    window->SetMinSize(wxSize(minWidth, minHeight));
  if (!wnd->nativeWindow) {
    // Takes back the handler set at the top, so a window that failed to be created does not point
    // to one.
    wnd->handler = nullptr;
    return -1;
  }
  wnd->parent = parent;
  wnd->handler = this;
  // OnCreate comes after type, nativeWindow, parent and handler are set, so it can already use the
  // window operations. The icon follows last, when the native window exists.
  wnd->OnCreate();
  wnd->trySetIcon();
  return 0;
}

// The type is marked first, because Destroy deletes a child window at once, while a top-level
// window is usually deleted later from the event loop. From then on setWindowText and
// getWindowText answer -1 for it.
int DLLApp::DestroyWnd(GenWnd* wnd) {
  wnd->type = kTypeDestroyed;
  if (wxWindow* window = nativeOf(wnd)) window->Destroy();
  return 0;
}

// Like the operations below that use nativeOf's result directly, this requires a wnd that has its
// native window.
int DLLApp::Show(GenWnd* wnd) {
  nativeOf(wnd)->Show(true);
  return 0;
}

int DLLApp::Hide(GenWnd* wnd) {
  nativeOf(wnd)->Show(false);
  return 0;
}

int DLLApp::Enable(GenWnd* wnd, bool enable) {
  nativeOf(wnd)->Enable(enable);
  return 0;
}

// Sends a close event, which the window's handler may refuse unless force is set. The answer is 0
// either way, so it does not tell whether the window closed.
int DLLApp::Close(GenWnd* wnd, bool force) {
  nativeOf(wnd)->Close(force);
  return 0;
}

int DLLApp::ScrollWindow(GenWnd* wnd, int dx, int dy) {
  nativeOf(wnd)->ScrollWindow(dx, dy);
  return 0;
}

// The toolkit also counts a window as disabled while its parent is disabled.
int DLLApp::IsEnabled(GenWnd* wnd) {
  return nativeOf(wnd)->IsEnabled() ? 1 : 0;
}

// Looks at the window's own flag: a shown child of a hidden parent still answers 1.
int DLLApp::IsVisible(GenWnd* wnd) {
  return nativeOf(wnd)->IsShown() ? 1 : 0;
}

// The cast makes this work by the real widget type; anything but a check box answers 0.
int DLLApp::IsChecked(GenWnd* wnd) {
  auto* box = dynamic_cast<wxCheckBox*>(nativeOf(wnd));
  return box && box->GetValue() ? 1 : 0;
}

// Any non-zero state checks the box. Setting it from code sends no check box event.
int DLLApp::SetChecked(GenWnd* wnd, int state) {
  if (auto* box = dynamic_cast<wxCheckBox*>(nativeOf(wnd))) box->SetValue(state != 0);
  return 0;
}

// The icon belongs to the top-level window around wnd, so a child sets that of its frame. *pending
// is cleared even when no icon was set.
int DLLApp::setIcon(GenWnd* wnd, const char* const* xpm, intptr_t* pending) {
  auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(nativeOf(wnd)));
  if (top && xpm) top->SetIcon(wxIcon(xpm));
  if (pending) *pending = 0;
  return 0;
}

// The object must have been handed out as a wxObject*, since the cast back from void* makes no
// adjustment. Deletion then goes through the virtual destructor.
void DLLApp::deleteObject(void* object) {
  delete static_cast<wxObject*>(object);
}

// For a host window the stored handle is the answer, not that of the hidden frame standing in for
// it. Without a native window the answer is null.
void* DLLApp::getWindowHandle(GenWnd* wnd) {
  wxWindow* window = nativeOf(wnd);
  if (auto* host = dynamic_cast<HostWindowFrame*>(window)) return host->handle;
  return window ? static_cast<void*>(window->GetHandle()) : nullptr;
}

void* DLLApp::getPlatformHandle(GenWnd* wnd) {
  return getWindowHandle(wnd);
}

// One frame per handle: asking again for the same handle gives the same frame.
void* DLLApp::wrapNativeWindow(void* handle) {
  if (!handle) return nullptr;
  // operator[] adds a null entry for a new handle, and the reference lets the next line fill it in
  // place.
  HostWindowFrame*& frame = hostWindows()[handle];
  if (!frame) frame = new HostWindowFrame(handle);
  // Converted to wxWindow* before it becomes void*, as nativeOf requires.
  return static_cast<wxWindow*>(frame);
}

int DLLApp::Reparent(GenWnd* wnd, GenWnd* newParent) {
  nativeOf(wnd)->Reparent(nativeOf(newParent));
  return 0;
}

// Gives wnd a host window, or moves its existing host frame to another handle. A wnd whose native
// window is of another kind is left as it is.
int DLLApp::attachHostWindow(GenWnd* wnd, void* handle) {
  if (wnd->nativeWindow) {
    if (auto* host = dynamic_cast<HostWindowFrame*>(nativeOf(wnd))) {
      // The handle is the registry key, so the old entry has to go before the field changes.
      // Moving a frame from A to B erases A, stores B in the frame and registers it under B, where
      // wrapNativeWindow(B) then finds it.
      auto& windows = hostWindows();
      if (windows[host->handle] == host) windows.erase(host->handle);
      host->handle = handle;
      windows[handle] = host;
    }
    return 0;
  }
  // A null handle yields no frame, and type and handler then keep their values. OnCreate is not
  // called on this path.
  wnd->nativeWindow = wrapNativeWindow(handle);
  if (wnd->nativeWindow) {
    wnd->type = kTypeHostWindow;
    wnd->handler = this;
  }
  return 0;
}

int DLLApp::getWindowId(GenWnd* wnd) {
  return nativeOf(wnd)->GetId();
}

// Captures nest: the native capture is taken with the first call, and further calls only raise the
// count. After two captures the first release leaves the mouse captured and the second lets it go.
int DLLApp::CaptureMouse(GenWnd* wnd) {
  if (wnd->captureCount == 0) nativeOf(wnd)->CaptureMouse();
  ++wnd->captureCount;
  return 0;
}

int DLLApp::ReleaseMouse(GenWnd* wnd) {
  // A release without a matching capture is ignored, which keeps the count from going negative.
  if (wnd->captureCount <= 0) return 0;
  wxWindow* window = nativeOf(wnd);
  // The toolkit may have taken the capture away in the meantime, and releasing one that is not
  // held is an error there, hence HasCapture.
  if (--wnd->captureCount == 0 && window->HasCapture()) window->ReleaseMouse();
  return 0;
}

int DLLApp::SetFocus(GenWnd* wnd) {
  wxWindow* window = nativeOf(wnd);
  // Shown first, because a hidden window cannot take the focus.
  window->Show(true);
  // On X a top-level window takes the keyboard by being presented.
  if (window->IsTopLevel()) window->Raise();
  window->SetFocus();
  return 0;
}

// Cursor types without a case of their own get the arrow.
int DLLApp::SetCursor(GenWnd* wnd, CursorType cursor) {
  wxStockCursor stock = wxCURSOR_ARROW;
  switch (cursor) {
    case CursorWait:
      stock = wxCURSOR_WAIT;
      break;
    case CursorCross:
      stock = wxCURSOR_CROSS;
      break;
    case CursorHand:
      stock = wxCURSOR_HAND;
      break;
    case CursorSizeAll:
      stock = wxCURSOR_SIZING;
      break;
    case CursorSizeNS:
      stock = wxCURSOR_SIZENS;
      break;
    case CursorSizeWE:
      stock = wxCURSOR_SIZEWE;
      break;
    default:
      break;
  }
  nativeOf(wnd)->SetCursor(wxCursor(stock));
  return 0;
}

// Null removes the tool tip.
int DLLApp::setToolTip(GenWnd* wnd, const char* text) {
  if (text)
    nativeOf(wnd)->SetToolTip(windowText(text));
  else
    nativeOf(wnd)->UnsetToolTip();
  return 0;
}

int DLLApp::ClientToScreen(GenWnd* wnd, int* x, int* y) {
  nativeOf(wnd)->ClientToScreen(x, y);
  return 0;
}

int DLLApp::ScreenToClient(GenWnd* wnd, int* x, int* y) {
  nativeOf(wnd)->ScreenToClient(x, y);
  return 0;
}

// The position is relative to wnd's client area, whereas GetCursorPos reports screen coordinates.
// To put the pointer back where it was read, convert with ScreenToClient first.
int DLLApp::SetCursorPos(GenWnd* wnd, int x, int y) {
  nativeOf(wnd)->WarpPointer(x, y);
  return 0;
}

int DLLApp::GetCursorPos(int* x, int* y) {
  wxPoint where = wxGetMousePosition();
  *x = where.x;
  *y = where.y;
  return 0;
}

// The static casts rely on wnd->type matching the widget that Create made. Types without a case,
// such as combo boxes and dialogs, answer -1.
int DLLApp::setWindowText(GenWnd* wnd, const char* text) {
  wxWindow* window = nativeOf(wnd);
  wxString value = windowText(text);
  switch (wnd->type) {
    case kTypeFrame:
      static_cast<wxTopLevelWindow*>(window)->SetTitle(value);
      return 0;
    case kTypeChild:
      static_cast<ChildWindow*>(window)->setText(text);
      return 0;
    case kTypeEditBox:
      // SetValue also sends a text event, as if the user had typed, so a handler for it runs
      // during this call.
      static_cast<wxTextCtrl*>(window)->SetValue(value);
      return 0;
    case kTypeCheckBox:
    case kTypeButton:
    case kTypeStatic:
      window->SetLabel(value);
      return 0;
    default:
      return -1;
  }
}

// The return value differs by type: an edit box answers the number of bytes copied, frames, child
// windows and statics answer 0. Types without a case answer -1 and leave out untouched.
int DLLApp::getWindowText(GenWnd* wnd, char* out, int size) {
  wxWindow* window = nativeOf(wnd);
  switch (wnd->type) {
    case kTypeFrame:
      copyText(static_cast<wxTopLevelWindow*>(window)->GetTitle(), out, size);
      return 0;
    case kTypeChild: {
      const char* text = static_cast<ChildWindow*>(window)->text;
      copyText(wxString::FromUTF8(text ? text : ""), out, size);
      return 0;
    }
    case kTypeEditBox:
      return copyText(static_cast<wxTextCtrl*>(window)->GetValue(), out, size);
    case kTypeStatic:
      copyText(window->GetLabel(), out, size);
      return 0;
    default:
      return -1;
  }
}

int DLLApp::Resize(GenWnd* wnd, int width, int height) {
  nativeOf(wnd)->SetSize(width, height);
  return 0;
}

int DLLApp::SetClientSize(GenWnd* wnd, int width, int height) {
  nativeOf(wnd)->SetClientSize(width, height);
  return 0;
}

int DLLApp::SetMinSize(GenWnd* wnd, int width, int height) {
  nativeOf(wnd)->SetMinSize(wxSize(width, height));
  return 0;
}

int DLLApp::SetMaxSize(GenWnd* wnd, int width, int height) {
  nativeOf(wnd)->SetMaxSize(wxSize(width, height));
  return 0;
}

int DLLApp::Move(GenWnd* wnd, int x, int y) {
  // The -1 sizes keep the present size. The same flag makes a -1 coordinate mean "unchanged":
  // Move(wnd, -1, 20) changes only y.
  nativeOf(wnd)->SetSize(x, y, -1, -1, wxSIZE_USE_EXISTING);
  return 0;
}

int DLLApp::SizeMove(GenWnd* wnd, int x, int y, int width, int height) {
  // Here -1 is a real coordinate, in contrast to Move: x = -1 puts the left edge one pixel outside
  // the origin.
  nativeOf(wnd)->SetSize(x, y, width, height, wxSIZE_ALLOW_MINUS_ONE);
  return 0;
}

int DLLApp::GetClientSize(GenWnd* wnd, int* width, int* height) {
  nativeOf(wnd)->GetClientSize(width, height);
  return 0;
}

int DLLApp::getClientExtent(GenWnd* wnd, int* width, int* height) {
  return GetClientSize(wnd, width, height);
}

int DLLApp::GetSize(GenWnd* wnd, int* width, int* height) {
  nativeOf(wnd)->GetSize(width, height);
  return 0;
}

// The position is relative to the parent for a child and to the screen for a top-level window. The
// size is the outer one, borders included.
int DLLApp::getGeometry(GenWnd* wnd, int* x, int* y, int* width, int* height) {
  wxWindow* window = nativeOf(wnd);
  window->GetPosition(x, y);
  window->GetSize(width, height);
  return 0;
}

int DLLApp::SetBackgroundColor(GenWnd* wnd, int colour) {
  // -1 is no colour but asks for a window whose background the toolkit does not erase, so its
  // paint handler must cover the whole area. White is 0xFFFFFF and cannot be confused with it.
  if (colour == -1)
    nativeOf(wnd)->SetBackgroundStyle(wxBG_STYLE_PAINT);
  else
    nativeOf(wnd)->SetBackgroundColour(toColour(colour));
  return 0;
}

int DLLApp::SetForegroundColor(GenWnd* wnd, int colour) {
  nativeOf(wnd)->SetForegroundColour(toColour(colour));
  return 0;
}

// Flag 0x4 offers Yes and No instead of OK, 0x10 adds Cancel and 0x1 the question icon. With 0x15
// all three apply: Yes answers 1, while No and Cancel both answer 0 and cannot be told apart.
int DLLApp::messageBox(GenWnd* parent, const char* text, const char* caption, int flags) {
  long style = wxCENTRE | (flags & 0x4 ? wxYES_NO : wxOK);
  if (flags & 0x10) style |= wxCANCEL;
  if (flags & 0x1) style |= wxICON_QUESTION;
  int answer = wxMessageBox(windowText(text), windowText(caption), style, nativeOf(parent));
  if (answer == wxYES || answer == wxOK) return 1;
  if (answer == wxNO || answer == wxCANCEL) return 0;
  return -1;
}

// Marks an area for a later paint. OnInvalidate is asked about a given rectangle, but not when
// null invalidates the whole window.
int DLLApp::InvalidateRect(GenWnd* wnd, const Rect* rect, int erase) {
  wxWindow* window = nativeOf(wnd);
  if (!rect) {
    window->Refresh(erase != 0);
    return 0;
  }
  Rect area = *rect;  // the window may change it
  wnd->OnInvalidate(&area);
  window->RefreshRect(wxRect(area.x, area.y, area.width, area.height), erase != 0);
  return 0;
}

// Unlike InvalidateRect this paints before it returns. With a null rect nothing new is marked, and
// Update just carries out what was already pending.
int DLLApp::Redraw(GenWnd* wnd, const Rect* rect) {
  wxWindow* window = nativeOf(wnd);
  if (rect) {
    Rect area = *rect;
    wnd->OnInvalidate(&area);
    window->RefreshRect(wxRect(area.x, area.y, area.width, area.height), false);
  }
  window->Update();
  return 0;
}

void DLLApp::setStayOnTop(GenWnd* wnd, int mode) {
  wxWindow* window = nativeOf(wnd);
  // Mode 1 sets the flag and mode 2 clears it; other modes change nothing.
  if (!window || (mode != 1 && mode != 2)) return;
  long style = window->GetWindowStyleFlag();
  window->SetWindowStyleFlag(mode == 1 ? style | wxSTAY_ON_TOP : style & ~wxSTAY_ON_TOP);
}

// Gives the bounding box of the update region, which the toolkit keeps valid only during a paint
// event. Dirty 10 by 10 squares at (0, 0) and (90, 90) make a box of 100 by 100; forEachUpdateRect
// avoids that excess by visiting the parts.
int DLLApp::getUpdateRect(GenWnd* wnd, Rect* rect) {
  wxRect box = nativeOf(wnd)->GetUpdateRegion().GetBox();
  *rect = Rect{box.x, box.y, box.width, box.height};
  return 0;
}

int DLLApp::forEachUpdateRect(GenWnd* wnd, void*, UpdateRectVisitor* visitor) {
  for (wxRegionIterator it(nativeOf(wnd)->GetUpdateRegion()); it; ++it) {
    // The rectangle is a local of the loop, so a visitor that wants to keep it must copy it.
    Rect rect{it.GetX(), it.GetY(), it.GetW(), it.GetH()};
    visitor->visit(&rect);
  }
  return 0;
}

// Bar 1 is the horizontal scrollbar and any other value the vertical one; getScrollInfo uses the
// same rule.
int DLLApp::setScrollbar(GenWnd* wnd, int bar, int position, int thumbSize, int range, int refresh) {
  nativeOf(wnd)->SetScrollbar(bar == 1 ? wxHORIZONTAL : wxVERTICAL, position, thumbSize, range, refresh != 0);
  return 0;
}

int DLLApp::getScrollInfo(GenWnd* wnd, int bar, int* position, int* thumbSize, int* range) {
  wxWindow* window = nativeOf(wnd);
  int orientation = bar == 1 ? wxHORIZONTAL : wxVERTICAL;
  *position = window->GetScrollPos(orientation);
  *thumbSize = window->GetScrollThumb(orientation);
  *range = window->GetScrollRange(orientation);
  return 0;
}

// Blocks in a nested event loop until EndModal. The answer is 0 whatever result EndModal was
// given, and a window that is not a dialog returns at once.
int DLLApp::ShowModal(GenWnd* wnd) {
  if (auto* dialog = dynamic_cast<wxDialog*>(nativeOf(wnd))) dialog->ShowModal();
  return 0;
}

int DLLApp::EndModal(GenWnd* wnd, int result) {
  if (auto* dialog = dynamic_cast<wxDialog*>(nativeOf(wnd))) dialog->EndModal(result);
  return 0;
}

// The caller owns the timer and gives it back through deleteTimer.
Timer* DLLApp::newTimer(GenWnd* wnd, int id) {
  return new Timer(wnd, id);
}

void DLLApp::deleteTimer(Timer* timer) {
  delete timer;
}

bool DLLApp::startTimer(Timer* timer, int milliseconds, bool oneShot) {
  // A null timer answers false.
  return timer && timer->Start(milliseconds, oneShot);
}

void DLLApp::stopTimer(Timer* timer) {
  if (timer) timer->Stop();
}

// Reads four bytes per pixel, so pixels must hold width * height * 4 bytes. The icon goes to the
// top-level window around wnd.
void DLLApp::setWindowIconRGB(GenWnd* wnd, const uint8_t* pixels, int width, int height) {
  auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(nativeOf(wnd)));
  if (!top || !pixels || width <= 0 || height <= 0) return;
  size_t count = static_cast<size_t>(width) * height;
  // The false skips clearing the image, as the loop below fills all of it.
  wxImage image(width, height, false);
  unsigned char* rgb = image.GetData();
  // Copies the first three bytes of each pixel and drops the fourth: pixel 2 goes from bytes 8 to
  // 10 of the source to bytes 6 to 8 of the image.
  for (size_t i = 0; i < count; ++i) std::memcpy(&rgb[i * 3], &pixels[i * 4], 3);
  wxIcon icon;
  icon.CopyFromBitmap(wxBitmap(image));
  top->SetIcon(icon);
}

}  // namespace KYXGUI
