// Modal dialogs from in-memory templates; see Dialogs.h for what it does and leaves out.
#include "platform/win32/Dialogs.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/Internal.h"
#include "platform/win32/Resources.h"
#include "platform/win32/MessageWait.h"
#include "platform/win32/Synch.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Threads.h"
#include "platform/win32/WinError.h"

namespace {

constexpr uint16_t kExtendedVersion = 1;
constexpr uint16_t kExtendedSignature = 0xFFFF;
constexpr uint16_t kOrdinalMarker = 0xFFFF;
constexpr DWORD kShellFont = 0x48;  // DS_SHELLFONT: DS_SETFONT | DS_FIXEDSYS
constexpr char16_t kDialogClass[] = u"#32770";

// One control as either template form describes it, with position and size still in dialog units.
// The id has 32 bits because the extended form stores that many; the classic form's 16-bit id is
// widened into it. A text given as an ordinal is kept as an empty string.
struct ItemTemplate {
  DWORD exStyle = 0;
  DWORD style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  std::u16string className;
  std::u16string text;
};

struct DialogTemplate {
  DWORD exStyle = 0;
  DWORD style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::u16string caption;
  std::vector<ItemTemplate> items;
};

// Ties a control's window to its dialog and to the template values it was made from, which stay as
// read even when the live window changes.
struct DialogItem {
  HWND dialog = nullptr;
  ItemTemplate item;
};

// State of one open dialog. Once ended is set, result is fixed, and a defaultId of 0 means that no
// default button has been set.
struct Dialog {
  DLGPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  HWND owner = nullptr;
  DialogTemplate frame;
  std::vector<HWND> controls;
  bool ended = false;
  INT_PTR result = 0;
  WORD defaultId = 0;
};

// Holds the open dialogs and their controls, shared by all threads under one lock. The lock is not
// recursive and dialogWindowProc takes it, so it must be released before any call that can send a
// message to a dialog, such as creating or destroying a window. A dialog's entry and those of its
// controls are removed together.
struct DialogSystem {
  std::mutex lock;
  std::map<HWND, Dialog> dialogs;
  std::map<HWND, DialogItem> controls;
  Win32Test::DialogResponder responder;
  size_t opened = 0;
};

DialogSystem& dialogSystem() {
  static DialogSystem* instance = new DialogSystem;  // outlives every thread still in a dialog at exit
  return *instance;
}

// Little-endian reads through a template the caller vouches for, as Windows trusts it.
class TemplateReader {
 public:
  explicit TemplateReader(const void* start) : start(static_cast<const uint8_t*>(start)) {}

  // Builds the value byte by byte, so the template needs no alignment in memory: bytes 34 12 give
  // 0x1234.
  uint16_t u16() {
    uint16_t v = static_cast<uint16_t>(start[at] | (start[at + 1] << 8));
    at += 2;
    return v;
  }
  uint32_t u32() {
    // The low half is read in a statement of its own because both reads move the position and must
    // happen in this order.
    uint32_t low = u16();
    return low | (static_cast<uint32_t>(u16()) << 16);
  }
  short s16() { return static_cast<short>(u16()); }
  void skip(size_t n) { at += n; }
  // Rounds the offset from the template's start, not the memory address: with 4, offset 18 becomes
  // (18 + 3) / 4 * 4 = 20, and 20 stays 20.
  void alignTo(size_t alignment) { at = (at + alignment - 1) / alignment * alignment; }
  // Consumes the closing zero too, so the next read starts at the following field.
  std::u16string text() {
    std::u16string out;
    for (uint16_t c = u16(); c != 0; c = u16()) out += static_cast<char16_t>(c);
    return out;
  }
  // A name or an ordinal (0xFFFF then the number); ordinal, when given, receives the number (0 for a name).
  std::u16string nameOrOrdinal(uint16_t* ordinal) {
    *ordinal = 0;
    // The first word decides the form: 0 is an empty name, 0xFFFF announces an ordinal in the next
    // word, and anything else is already the first character of a name.
    uint16_t first = u16();
    if (first == 0) return u"";
    if (first == kOrdinalMarker) {
      *ordinal = u16();
      return u"";
    }
    // That first character has been consumed, so it is put in front of what text() reads next.
    std::u16string out(1, static_cast<char16_t>(first));
    out += text();
    return out;
  }

 private:
  const uint8_t* start;
  size_t at = 0;
};

// Turns the atoms that templates use for the built-in controls into class names. Any other number,
// including the 0 left by an empty name, gives an empty string, which both readers treat as a bad
// template.
std::u16string predefinedClass(uint16_t atom) {
  switch (atom) {
    case 0x80:
      return u"Button";
    case 0x81:
      return u"Edit";
    case 0x82:
      return u"Static";
    case 0x83:
      return u"ListBox";
    case 0x84:
      return u"ScrollBar";
    case 0x85:
      return u"ComboBox";
    default:
      return u"";
  }
}

// A classic template: the header without version and help id, items of 18 bytes with a 16-bit id.
bool readClassicTemplate(const void* bytes, DialogTemplate* out) {
  TemplateReader in(bytes);
  // Here the style comes before the extended style, in the header and in each item; the extended
  // form has them the other way round.
  out->style = in.u32();
  out->exStyle = in.u32();
  uint16_t count = in.u16();
  out->x = in.s16();
  out->y = in.s16();
  out->cx = in.s16();
  out->cy = in.s16();
  uint16_t ordinal;
  // Both values are dropped, but the calls must stay: the fields vary in length and the caption
  // can only be found by reading past them.
  in.nameOrOrdinal(&ordinal);  // menu
  in.nameOrOrdinal(&ordinal);  // window class
  out->caption = in.text();
  // The font fields exist only when the style says so. Reading them without the flag would swallow
  // the start of the first item.
  if (out->style & DS_SETFONT) {
    in.skip(2);  // point size
    in.text();   // typeface
  }
  for (uint16_t i = 0; i < count; ++i) {
    // Items begin on 4-byte boundaries, while the strings and extra data before them can end at
    // any even or odd offset.
    in.alignTo(4);
    ItemTemplate item;
    item.style = in.u32();
    item.exStyle = in.u32();
    item.x = in.s16();
    item.y = in.s16();
    item.cx = in.s16();
    item.cy = in.s16();
    item.id = in.u16();
    item.className = in.nameOrOrdinal(&ordinal);
    if (item.className.empty()) item.className = predefinedClass(ordinal);
    // Gives up on the whole template. Items read so far stay in out, so a caller must not use it
    // after false.
    if (item.className.empty()) return false;
    item.text = in.nameOrOrdinal(&ordinal);
    uint16_t extra = in.u16();
    in.skip(extra);
    out->items.push_back(std::move(item));
  }
  return true;
}

bool readTemplate(const void* bytes, DialogTemplate* out) {
  TemplateReader probe(bytes);
  uint16_t version = probe.u16();
  // The second word tells the forms apart: 0xFFFF marks an extended template, while in a classic
  // one it is the upper half of the style.
  if (probe.u16() != kExtendedSignature) return readClassicTemplate(bytes, out);
  // Starts again from the first byte, since the probe has already moved past version and
  // signature.
  TemplateReader in(bytes);
  if (in.u16() != kExtendedVersion || version != kExtendedVersion || in.u16() != kExtendedSignature) return false;
  in.u32();  // help id
  out->exStyle = in.u32();
  out->style = in.u32();
  uint16_t count = in.u16();
  out->x = in.s16();
  out->y = in.s16();
  out->cx = in.s16();
  out->cy = in.s16();
  uint16_t ordinal;
  in.nameOrOrdinal(&ordinal);  // menu
  in.nameOrOrdinal(&ordinal);  // window class: the system's dialog class is the one served
  out->caption = in.text();
  if (out->style & (DS_SETFONT | kShellFont)) {
    // Two bytes each for size and weight and one each for italic and charset make the 6 skipped
    // here; the classic form has only the 2 of the size.
    in.skip(6);  // point size, weight, italic, charset
    in.text();   // typeface
  }
  for (uint16_t i = 0; i < count; ++i) {
    in.alignTo(4);
    ItemTemplate item;
    in.u32();  // help id
    item.exStyle = in.u32();
    item.style = in.u32();
    item.x = in.s16();
    item.y = in.s16();
    item.cx = in.s16();
    item.cy = in.s16();
    item.id = in.u32();
    item.className = in.nameOrOrdinal(&ordinal);
    if (item.className.empty()) item.className = predefinedClass(ordinal);
    if (item.className.empty()) return false;
    item.text = in.nameOrOrdinal(&ordinal);
    // The item's creation data is passed over by its length; createDialog hands every control a
    // null creation parameter.
    uint16_t extra = in.u16();
    in.skip(extra);
    out->items.push_back(std::move(item));
  }
  return true;
}

// Window procedure of every dialog. It offers each message to the program's procedure first and
// supplies a default only where that answers 0. The procedure is looked up under the lock but
// called without it, because it may call EndDialog or send messages that come back here. Before
// createDialog has stored the entry there is no procedure, and the message counts as unanswered.
LRESULT CALLBACK dialogWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogSystem& s = dialogSystem();
  DLGPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.dialogs.find(hwnd);
    if (found != s.dialogs.end()) proc = found->second.proc;
  }
  INT_PTR answer = proc ? proc(hwnd, message, wParam, lParam) : 0;
  if (message == WM_NCDESTROY) {
    // The dialog goes with its window (a modal loop has read its result before).
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.dialogs.find(hwnd);
    if (found != s.dialogs.end()) {
      // The program's procedure has seen this message already, so its entry can go now. This is
      // the only cleanup for a modeless dialog that its program destroys.
      for (HWND c : found->second.controls) s.controls.erase(c);
      s.dialogs.erase(found);
    }
    return 0;
  }
  // Without these defaults a procedure that returns 0 for painting would leave the background and
  // frame undrawn.
  if (answer == 0 && (message == WM_ERASEBKGND || message == WM_NCPAINT || message == WM_PAINT ||
                      message == WM_SETCURSOR))
    return DefWindowProcW(hwnd, message, wParam, lParam);
  if (answer == 0 && (message == WM_SETTEXT || message == WM_GETTEXT || message == WM_GETTEXTLENGTH))
    return DefWindowProcW(hwnd, message, wParam, lParam);
  // A nonzero answer is final, and so is a 0 for anything but the two default-button messages,
  // which are served from the stored entry below.
  if (answer != 0 || (message != DM_SETDEFID && message != DM_GETDEFID)) return answer;
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.dialogs.find(hwnd);
  if (found == s.dialogs.end()) return 0;
  if (message == DM_SETDEFID) {
    found->second.defaultId = static_cast<WORD>(wParam);
    return TRUE;
  }
  // The id travels in the low word and DC_HASDEFID in the high word, the mark IsDialogMessageW
  // checks before it trusts the id. A plain 0 says there is no default.
  return found->second.defaultId ? MAKELONG(found->second.defaultId, DC_HASDEFID) : 0;
}

// The scroll bar: a window that keeps its text and nothing else.
LRESULT CALLBACK controlWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void registerClasses() {
  static std::once_flag once;
  // Registers once per process; threads that open their first dialogs together wait until it is
  // done.
  std::call_once(once, [] {
    // The other controls of templates are the standard controls, which exist from the start.
    const char16_t* names[] = {kDialogClass, u"ScrollBar"};
    for (const char16_t* name : names) {
      WNDCLASSEXW c{};
      c.cbSize = sizeof c;
      // Comparing pointers is enough here, because the array holds the address of kDialogClass
      // itself.
      c.lpfnWndProc = name == kDialogClass ? dialogWindowProc : controlWindowProc;
      // A class brush may be a system colour index plus one, so that index 0 is not mistaken for
      // no brush.
      if (name == kDialogClass) c.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNFACE + 1));
      c.lpszClassName = name;
      RegisterClassExW(&c);
    }
  });
}

bool dialogEnded(HWND dialog) {
  DialogSystem& s = dialogSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.dialogs.find(dialog);
  // A dialog that is no longer known counts as ended, so the modal loop also stops when the window
  // was destroyed without EndDialog.
  return found == s.dialogs.end() || found->second.ended;
}

void markEnded(HWND dialog, INT_PTR result) {
  DialogSystem& s = dialogSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.dialogs.find(dialog);
  // The first result wins: a later call cannot replace what EndDialog has stored.
  if (found == s.dialogs.end() || found->second.ended) return;
  found->second.ended = true;
  found->second.result = result;
}

// Destroys the dialog's windows and forgets it; answers its result.
INT_PTR closeDialog(HWND dialog) {
  DialogSystem& s = dialogSystem();
  std::vector<HWND> controls;
  INT_PTR result = 0;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.dialogs.find(dialog);
    if (found != s.dialogs.end()) {
      // Controls and result are copied before anything is destroyed, since the WM_NCDESTROY
      // handling erases the entry and needs this same lock. If the entry is already gone, the
      // result is 0.
      controls = found->second.controls;
      result = found->second.result;
    }
  }
  for (HWND c : controls) DestroyWindow(c);
  DestroyWindow(dialog);
  std::lock_guard<std::mutex> guard(s.lock);
  // Usually the window's own WM_NCDESTROY has removed these entries, and erasing a missing key
  // does nothing.
  for (HWND c : controls) s.controls.erase(c);
  s.dialogs.erase(dialog);
  return result;
}

// Nothing can reach the dialog any more: no message is queued on its thread and it has no timer.
bool nobodyCanAnswer(HWND dialog) {
  return (GetQueueStatus(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE | QS_TIMER) & 0xFFFF) == 0 &&
         !Win32Platform::windowHasTimer(dialog);
}

}  // namespace

namespace {

// Dialog units to pixels through the fixed font's base units: 7 pixels across per 4 units, 13 down per 8.
constexpr LONG kBaseX = 7;
constexpr LONG kBaseY = 13;
// Multiplies before dividing to keep precision, then drops the fraction: 50 units give 350 / 4 =
// 87 pixels.
LONG unitsAcross(LONG v) {
  return v * kBaseX / 4;
}
// Works like unitsAcross for heights: 14 units give 182 / 8 = 22 pixels.
LONG unitsDown(LONG v) {
  return v * kBaseY / 8;
}

// Makes the dialog window and its controls and sends WM_INITDIALOG; null when a window cannot be made.
HWND createDialog(HINSTANCE hInstance, const DialogTemplate& frame, HWND owner, DLGPROC proc, LPARAM param) {
  registerClasses();
  DWORD exStyle = frame.exStyle | ((frame.style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0);
  // The window is made hidden so that it does not appear before its controls exist and
  // WM_INITDIALOG has run; the callers show it afterwards.
  DWORD style = frame.style & ~static_cast<DWORD>(WS_VISIBLE);
  RECT r{0, 0, unitsAcross(frame.cx), unitsDown(frame.cy)};
  // The template's size is that of the client area, so the frame and caption are added to get the
  // size of the whole window.
  AdjustWindowRectEx(&r, style, FALSE, exStyle);
  LONG width = r.right - r.left, height = r.bottom - r.top;
  POINT at{unitsAcross(frame.x), unitsDown(frame.y)};
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  // With an owner, a popup dialog is placed relative to the owner's client area, converted to
  // screen coordinates. A child dialog keeps its template position, which is already relative to
  // its parent.
  if (owner && !(style & WS_CHILD)) {
    POINT origin{0, 0};
    ClientToScreen(owner, &origin);
    RECT client;
    GetClientRect(owner, &client);
    area = RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    if (!(style & DS_CENTER)) at = POINT{origin.x + at.x, origin.y + at.y};
  }
  // Centres the whole window, frame included: an area from 0 to 800 and a width of 300 give a left
  // edge of (0 + 800 - 300) / 2 = 250.
  if (style & DS_CENTER)
    at = POINT{(area.left + area.right - width) / 2, (area.top + area.bottom - height) / 2};
  HWND dialog = CreateWindowExW(exStyle, kDialogClass, frame.caption.c_str(), style, at.x, at.y, width, height,
                                owner, nullptr, hInstance, nullptr);
  if (!dialog) return nullptr;
  DialogSystem& s = dialogSystem();
  {
    // The entry must exist before WM_INITDIALOG is sent, or the program's procedure would not be
    // found. The lock ends with this block because making the controls can send messages.
    std::lock_guard<std::mutex> guard(s.lock);
    Dialog& d = s.dialogs[dialog];
    d.proc = proc;
    d.instance = hInstance;
    d.owner = owner;
    d.frame = frame;
  }
  HWND firstTabStop = nullptr;
  for (const ItemTemplate& item : frame.items) {
    // A template's controls are the dialog's children whatever their styles say.
    HWND control = CreateWindowExW(item.exStyle, item.className.c_str(), item.text.c_str(), item.style | WS_CHILD,
                                   unitsAcross(item.x), unitsDown(item.y), unitsAcross(item.cx),
                                   unitsDown(item.cy), dialog,
                                   reinterpret_cast<HMENU>(static_cast<uintptr_t>(item.id)), hInstance, nullptr);
    if (!control) {
      // Takes down the dialog and the controls made so far, so a failure leaves no half-built
      // window behind.
      closeDialog(dialog);
      return nullptr;
    }
    if (!firstTabStop && (item.style & WS_TABSTOP)) firstTabStop = control;
    std::lock_guard<std::mutex> guard(s.lock);
    s.controls[control] = DialogItem{dialog, item};
    // Appending keeps template order, which the Tab order and the list from dialogControls depend
    // on.
    s.dialogs[dialog].controls.push_back(control);
  }
  // Sent without the lock, so the procedure may end the dialog right here. A caller must therefore
  // check dialogEnded before showing or running it. The first tab stop is null when no item has
  // WS_TABSTOP.
  SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop), param);
  return dialog;
}

// The dialog's controls that Tab moves between, in template order.
std::vector<HWND> tabStops(HWND dialog) {
  std::vector<HWND> stops;
  DialogSystem& s = dialogSystem();
  std::vector<HWND> controls;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.dialogs.find(dialog);
    if (found == s.dialogs.end()) return stops;
    controls = found->second.controls;
  }
  for (HWND c : controls) {
    // Reads the style the window has now, not the template's, so controls shown, hidden, enabled
    // or disabled since creation are judged correctly.
    LONG_PTR style = GetWindowLongPtrW(c, GWL_STYLE);
    if ((style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) stops.push_back(c);
  }
  return stops;
}

}  // namespace

// TRUE means that the message has been fully handled, including its dispatch, and the caller must
// not dispatch it again. FALSE is for messages of windows other than the dialog and its direct
// children.
BOOL WINAPI IsDialogMessageW(HWND hDlg, LPMSG lpMsg) {
  if (!lpMsg || !hDlg || !IsWindow(hDlg)) return FALSE;
  if (lpMsg->hwnd != hDlg && GetParent(lpMsg->hwnd) != hDlg) return FALSE;
  if (lpMsg->message == WM_KEYDOWN) {
    switch (LOWORD(lpMsg->wParam)) {
      case VK_RETURN: {
        LRESULT def = SendMessageW(hDlg, DM_GETDEFID, 0, 0);
        // Falls back to IDOK when no default id was set with DM_SETDEFID.
        int id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
        HWND button = GetDlgItem(hDlg, id);
        // A disabled default button swallows Enter; without this check the command would reach the
        // program anyway.
        if (button && !IsWindowEnabled(button)) return TRUE;
        SendMessageW(hDlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
        return TRUE;
      }
      case VK_ESCAPE:
        SendMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hDlg, IDCANCEL)));
        return TRUE;
      case VK_TAB: {
        std::vector<HWND> stops = tabStops(hDlg);
        if (stops.empty()) return TRUE;
        bool back = GetKeyState(VK_SHIFT) & 0x8000;
        HWND focus = GetFocus();
        // Stays 0 when the focus is on none of the stops, so Tab then goes to the first one.
        // Otherwise the step wraps round: with three stops, Shift+Tab from index 0 gives (0 + 3 -
        // 1) % 3 = 2, and Tab from 2 gives 0. Adding the size first keeps the unsigned value from
        // going below zero.
        size_t at = 0;
        for (size_t i = 0; i < stops.size(); ++i)
          if (stops[i] == focus) at = back ? (i + stops.size() - 1) % stops.size() : (i + 1) % stops.size();
        SetFocus(stops[at]);
        return TRUE;
      }
      default:
        break;
    }
  }
  // Every other message, and any key not handled above, takes the normal route to its window.
  TranslateMessage(lpMsg);
  DispatchMessageW(lpMsg);
  return TRUE;
}

// Converts the rectangle in place from dialog units to pixels: {4, 8, 40, 80} becomes {7, 13, 70,
// 130}. The handle only has to be a window, since all dialogs share the same base units.
BOOL WINAPI MapDialogRect(HWND hDlg, LPRECT lpRect) {
  if (!lpRect || !IsWindow(hDlg)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *lpRect = RECT{unitsAcross(lpRect->left), unitsDown(lpRect->top), unitsAcross(lpRect->right),
                 unitsDown(lpRect->bottom)};
  return TRUE;
}

INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW hDialogTemplate, HWND hWndParent,
                                       DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  DialogTemplate frame;
  if (!hDialogTemplate || !readTemplate(hDialogTemplate, &frame)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  DialogSystem& s = dialogSystem();
  Win32Test::DialogResponder responder;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    // Counted before the window is made, so a dialog whose creation fails is included.
    ++s.opened;
    // Works on a copy, so the responder runs without the lock and setting another one does not
    // affect a dialog already open.
    responder = s.responder;
  }
  // The owner takes no input while its modal dialog runs.
  bool ownerWasEnabled = hWndParent && IsWindowEnabled(hWndParent);
  // Disabled only if it was enabled, and restored on the same condition, so an owner that was
  // disabled before stays that way.
  if (ownerWasEnabled) EnableWindow(hWndParent, FALSE);
  HWND dialog = createDialog(hInstance, frame, hWndParent, lpDialogFunc, dwInitParam);
  if (!dialog) {
    if (ownerWasEnabled) EnableWindow(hWndParent, TRUE);
    return -1;
  }
  // The procedure may have ended the dialog during WM_INITDIALOG; it is then never shown and the
  // loop below does not run.
  if (!dialogEnded(dialog)) ShowWindow(dialog, SW_SHOW);
  if (responder && !dialogEnded(dialog)) responder(dialog, WM_INITDIALOG);
  while (!dialogEnded(dialog)) {
    // A test's scripted person may still act, or has left messages to handle; else without a responder
    // nobody answers at all.
    bool scripted = Win32Platform::waitingActionPending();
    bool queued = (GetQueueStatus(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE) & 0xFFFF) != 0;
    // Decides whether waiting makes sense, since GetMessageW would block forever on an empty
    // queue. With a responder, the dialog is given up when neither messages nor timers are left;
    // without one, an empty queue is enough, even if a timer exists. A pending scripted action
    // keeps it waiting in both cases.
    if (!scripted && (responder ? nobodyCanAnswer(dialog) : !queued)) {
      // Sends the command that Esc would send, so the procedure can run its own cancel code and
      // choose its own result, which markEnded then leaves alone.
      SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
      // A procedure that ignores Esc would otherwise keep the loop waiting for nobody.
      markEnded(dialog, IDCANCEL);
      break;
    }
    MSG msg;
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // WM_QUIT is meant for the whole thread: the dialog ends with 0 and the quit message is posted
    // again, so the loop outside this one sees it too.
    if (got == FALSE) {
      markEnded(dialog, 0);
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (got == -1) break;
    // Messages for the thread's other windows are refused there and must be dispatched here, or
    // those windows would stand still while the dialog runs.
    if (!IsDialogMessageW(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Painting is nothing a person answers.
    if (msg.hwnd == dialog && msg.message != WM_PAINT && responder && !dialogEnded(dialog))
      responder(dialog, msg.message);
  }
  // The owner is enabled before the dialog is destroyed, because a disabled window cannot be
  // activated when the dialog goes away.
  if (ownerWasEnabled) EnableWindow(hWndParent, TRUE);
  return closeDialog(dialog);
}

HWND WINAPI CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate, HWND hWndParent,
                                       DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  DialogTemplate frame;
  if (!lpTemplate || !readTemplate(lpTemplate, &frame)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Returns as soon as the dialog is set up. The caller's own message loop drives it, and its
  // entry goes when its window is destroyed.
  HWND dialog = createDialog(hInstance, frame, hWndParent, lpDialogFunc, dwInitParam);
  // createDialog removed WS_VISIBLE, so the template's wish is carried out here; a modal dialog is
  // shown whatever its style says.
  if (dialog && (frame.style & WS_VISIBLE)) ShowWindow(dialog, SW_SHOW);
  return dialog;
}

INT_PTR WINAPI DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                               LPARAM dwInitParam) {
  // Finds the template by name in the module's resources and leaves the rest to the indirect
  // variant. A missing resource gives -1, the same value as a dialog that could not be made.
  const void* bytes = Win32Platform::dialogResource(hInstance, lpTemplateName);
  if (!bytes) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  return DialogBoxIndirectParamW(hInstance, static_cast<LPCDLGTEMPLATEW>(bytes), hWndParent, lpDialogFunc,
                                 dwInitParam);
}

HWND WINAPI CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                               LPARAM dwInitParam) {
  const void* bytes = Win32Platform::dialogResource(hInstance, lpTemplateName);
  if (!bytes) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return CreateDialogIndirectParamW(hInstance, static_cast<LPCDLGTEMPLATEW>(bytes), hWndParent, lpDialogFunc,
                                    dwInitParam);
}

// Only marks the dialog as ended; the window stays until the modal loop notices and calls
// closeDialog, so a procedure can call this while handling a message. A second call still returns
// TRUE but does not change the result.
BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult) {
  DialogSystem& s = dialogSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.dialogs.find(hDlg);
  if (found == s.dialogs.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!found->second.ended) {
    found->second.ended = true;
    found->second.result = nResult;
  }
  return TRUE;
}

namespace Win32Test {

// Applies to modal dialogs opened from now on. An empty responder restores the behaviour without
// one.
void setDialogResponder(DialogResponder responder) {
  DialogSystem& s = dialogSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  s.responder = std::move(responder);
}

// Reports the frame as the template gave it, in dialog units, not the window's present position or
// style.
bool dialogFrame(HWND dialog, DialogFrame* frame) {
  DialogSystem& s = dialogSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.dialogs.find(dialog);
  if (found == s.dialogs.end() || !frame) return false;
  const Dialog& d = found->second;
  *frame = DialogFrame{d.frame.style, d.frame.exStyle, d.frame.x, d.frame.y,
                       d.frame.cx,    d.frame.cy,      d.owner,   d.instance};
  return true;
}

// Mixes two sources: class, id, style and geometry come from the template, while the text is asked
// of the live window, so changes made by the program show up.
std::vector<DialogControl> dialogControls(HWND dialog) {
  std::vector<HWND> windows;
  std::vector<DialogControl> out;
  DialogSystem& s = dialogSystem();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.dialogs.find(dialog);
    if (found == s.dialogs.end()) return out;
    windows = found->second.controls;
    for (HWND w : windows) {
      const ItemTemplate& item = s.controls[w].item;
      out.push_back(
          DialogControl{item.className, item.id, item.style, item.x, item.y, item.cx, item.cy, u""});
    }
  }
  // The texts are fetched after the lock is released, because asking a window for its text can run
  // window procedures. Both lists were filled in the same order, so one index serves them.
  for (size_t i = 0; i < windows.size(); ++i) {
    // One more character makes room for the closing zero; the resize then cuts the string to the
    // number actually copied.
    std::u16string text(static_cast<size_t>(GetWindowTextLengthW(windows[i])) + 1, u'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(windows[i], text.data(), static_cast<int>(text.size()))));
    out[i].text = text;
  }
  return out;
}

// Counts modal dialogs only, since CreateDialogIndirectParamW does not touch the counter.
size_t dialogsOpened() {
  DialogSystem& s = dialogSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.opened;
}

}  // namespace Win32Test
