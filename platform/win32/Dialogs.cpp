// Modal dialogs from in-memory templates; see Dialogs.h for what it does and leaves out.
#include "platform/win32/Dialogs.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/Internal.h"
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

struct Control {
  HWND dialog = nullptr;
  ItemTemplate item;
};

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

struct DialogSystem {
  std::mutex lock;
  std::map<HWND, Dialog> dialogs;
  std::map<HWND, Control> controls;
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

  uint16_t u16() {
    uint16_t v = static_cast<uint16_t>(start[at] | (start[at + 1] << 8));
    at += 2;
    return v;
  }
  uint32_t u32() {
    uint32_t low = u16();
    return low | (static_cast<uint32_t>(u16()) << 16);
  }
  short s16() { return static_cast<short>(u16()); }
  void skip(size_t n) { at += n; }
  void alignTo(size_t alignment) { at = (at + alignment - 1) / alignment * alignment; }
  std::u16string text() {
    std::u16string out;
    for (uint16_t c = u16(); c != 0; c = u16()) out += static_cast<char16_t>(c);
    return out;
  }
  // A name or an ordinal (0xFFFF then the number); ordinal, when given, receives the number (0 for a name).
  std::u16string nameOrOrdinal(uint16_t* ordinal) {
    *ordinal = 0;
    uint16_t first = u16();
    if (first == 0) return u"";
    if (first == kOrdinalMarker) {
      *ordinal = u16();
      return u"";
    }
    std::u16string out(1, static_cast<char16_t>(first));
    out += text();
    return out;
  }

 private:
  const uint8_t* start;
  size_t at = 0;
};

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

bool readTemplate(const void* bytes, DialogTemplate* out) {
  TemplateReader in(bytes);
  if (in.u16() != kExtendedVersion || in.u16() != kExtendedSignature) return false;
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
    uint16_t extra = in.u16();
    in.skip(extra);
    out->items.push_back(std::move(item));
  }
  return true;
}

LRESULT CALLBACK dialogWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogSystem& s = dialogSystem();
  DLGPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.dialogs.find(hwnd);
    if (found != s.dialogs.end()) proc = found->second.proc;
  }
  INT_PTR answer = proc ? proc(hwnd, message, wParam, lParam) : 0;
  if (answer == 0 && (message == WM_SETTEXT || message == WM_GETTEXT || message == WM_GETTEXTLENGTH))
    return DefWindowProcW(hwnd, message, wParam, lParam);
  if (answer != 0 || (message != DM_SETDEFID && message != DM_GETDEFID)) return answer;
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.dialogs.find(hwnd);
  if (found == s.dialogs.end()) return 0;
  if (message == DM_SETDEFID) {
    found->second.defaultId = static_cast<WORD>(wParam);
    return TRUE;
  }
  return found->second.defaultId ? MAKELONG(found->second.defaultId, DC_HASDEFID) : 0;
}

// The scroll bar: a window that keeps its text and nothing else.
LRESULT CALLBACK controlWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void registerClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The other controls of templates are the standard controls, which exist from the start.
    const char16_t* names[] = {kDialogClass, u"ScrollBar"};
    for (const char16_t* name : names) {
      WNDCLASSEXW c{};
      c.cbSize = sizeof c;
      c.lpfnWndProc = name == kDialogClass ? dialogWindowProc : controlWindowProc;
      c.lpszClassName = name;
      RegisterClassExW(&c);
    }
  });
}

bool dialogEnded(HWND dialog) {
  DialogSystem& s = dialogSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.dialogs.find(dialog);
  return found == s.dialogs.end() || found->second.ended;
}

void markEnded(HWND dialog, INT_PTR result) {
  DialogSystem& s = dialogSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.dialogs.find(dialog);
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
      controls = found->second.controls;
      result = found->second.result;
    }
  }
  for (HWND c : controls) DestroyWindow(c);
  DestroyWindow(dialog);
  std::lock_guard<std::mutex> guard(s.lock);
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

INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW hDialogTemplate, HWND hWndParent,
                                       DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  DialogTemplate frame;
  if (!hDialogTemplate || !readTemplate(hDialogTemplate, &frame)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  registerClasses();
  HWND dialog = CreateWindowExW(frame.exStyle, kDialogClass, frame.caption.c_str(), frame.style, frame.x,
                                frame.y, frame.cx, frame.cy, hWndParent, nullptr, hInstance, nullptr);
  if (!dialog) return -1;
  DialogSystem& s = dialogSystem();
  Win32Test::DialogResponder responder;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    Dialog& d = s.dialogs[dialog];
    d.proc = lpDialogFunc;
    d.instance = hInstance;
    d.owner = hWndParent;
    d.frame = frame;
    ++s.opened;
    responder = s.responder;
  }
  HWND firstTabStop = nullptr;
  for (const ItemTemplate& item : frame.items) {
    // A template's controls are the dialog's children whatever their styles say.
    HWND control =
        CreateWindowExW(item.exStyle, item.className.c_str(), item.text.c_str(), item.style | WS_CHILD,
                        item.x, item.y, item.cx, item.cy, dialog,
                        reinterpret_cast<HMENU>(static_cast<uintptr_t>(item.id)), hInstance, nullptr);
    if (!control) {
      closeDialog(dialog);
      return -1;
    }
    if (!firstTabStop && (item.style & WS_TABSTOP)) firstTabStop = control;
    std::lock_guard<std::mutex> guard(s.lock);
    s.controls[control] = Control{dialog, item};
    s.dialogs[dialog].controls.push_back(control);
  }

  SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop), dwInitParam);
  if (responder && !dialogEnded(dialog)) responder(dialog, WM_INITDIALOG);
  while (!dialogEnded(dialog)) {
    if (!responder || nobodyCanAnswer(dialog)) {
      SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
      // A procedure that ignores Esc would otherwise keep the loop waiting for nobody.
      markEnded(dialog, IDCANCEL);
      break;
    }
    MSG msg;
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == FALSE) {
      markEnded(dialog, 0);
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (got == -1) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    if (msg.hwnd == dialog && responder && !dialogEnded(dialog)) responder(dialog, msg.message);
  }
  return closeDialog(dialog);
}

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

void setDialogResponder(DialogResponder responder) {
  DialogSystem& s = dialogSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  s.responder = std::move(responder);
}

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
  for (size_t i = 0; i < windows.size(); ++i) {
    std::u16string text(static_cast<size_t>(GetWindowTextLengthW(windows[i])) + 1, u'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(windows[i], text.data(), static_cast<int>(text.size()))));
    out[i].text = text;
  }
  return out;
}

size_t dialogsOpened() {
  DialogSystem& s = dialogSystem();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.opened;
}

}  // namespace Win32Test
