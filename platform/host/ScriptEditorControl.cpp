// The script-editor control; see ScriptEditorControl.h.
#include "platform/host/ScriptEditorControl.h"

#include <algorithm>
#include <mutex>

namespace {

using State = HostTest::ScriptEditorState;

// Keeps the state of each script-editor window in one process-wide map keyed by window handle and
// guarded by one mutex. Window messages enter through editorProc, which looks the state up and
// passes it to message; the HostTest functions reach the same state through change and then notify
// the parent. An entry lives from WM_CREATE to WM_DESTROY, and a handle without one counts as no
// editor. Notifications go out only after the lock is released, because a parent may answer by
// sending the editor messages, which take the same non-recursive mutex.
struct Editors {
  std::mutex lock;
  std::map<HWND, State> byWindow;
};

// Never deleted, so a window destroyed during process exit still finds the map and its mutex.
Editors& editors() {
  static auto* e = new Editors;
  return *e;
}

std::string narrow(LPARAM p) {
  const char* s = reinterpret_cast<const char*>(p);
  return s ? std::string(s) : std::string();
}

// The cast to signed turns a -1 sent as a WPARAM back into -1, which clamps to 0. The text length
// itself is allowed, as the caret may stand after the last unit.
LONG_PTR clampPosition(const State& s, WPARAM pos) {
  auto p = static_cast<LONG_PTR>(pos);
  return std::clamp<LONG_PTR>(p, 0, static_cast<LONG_PTR>(s.text.size()));
}

// Only the bracket kind found at pos is counted. In "(a(b))" from 0 the depth goes 1, 2, 1, 0 and
// the answer is 5; from 5 the scan runs backward to 0.
LRESULT braceMatch(const State& s, LONG_PTR pos) {
  if (pos < 0 || pos >= static_cast<LONG_PTR>(s.text.size())) return -1;
  static const std::u16string opens = u"([{", closes = u")]}";
  char16_t c = s.text[static_cast<size_t>(pos)];
  size_t open = opens.find(c), close = closes.find(c);
  if (open == std::u16string::npos && close == std::u16string::npos) return -1;
  bool forward = open != std::u16string::npos;
  char16_t self = c, other = forward ? closes[open] : opens[close];
  int depth = 0;
  for (LONG_PTR i = pos; i >= 0 && i < static_cast<LONG_PTR>(s.text.size()); i += forward ? 1 : -1) {
    char16_t x = s.text[static_cast<size_t>(i)];
    if (x == self) ++depth;
    if (x == other && --depth == 0) return i;
  }
  return -1;
}

LRESULT message(State& s, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case SCI_SETTEXT: {
      auto* text = reinterpret_cast<const WCHAR*>(lParam);
      s.text = text ? text : u"";
      s.caret = 0;
      return 0;
    }
    case SCI_GETTEXT: {
      auto* out = reinterpret_cast<WCHAR*>(lParam);
      if (!out) return static_cast<LRESULT>(s.text.size());
      if (wParam == 0) return 0;
      // wParam counts the terminator: with room for 4, "hello" gives "hel" and returns 3. The zero
      // case has returned already, since subtracting 1 would wrap around.
      size_t n = std::min(s.text.size(), static_cast<size_t>(wParam) - 1);
      s.text.copy(out, n);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case SCI_GETLENGTH:
      return static_cast<LRESULT>(s.text.size());
    case SCI_GETCHARAT:
      return wParam < s.text.size() ? static_cast<LRESULT>(s.text[wParam]) : 0;
    case SCI_GETCURRENTPOS:
      return s.caret;
    case SCI_GOTOPOS:
      s.caret = clampPosition(s, wParam);
      return 0;
    case SCI_LINEFROMPOSITION: {
      LONG_PTR pos = clampPosition(s, wParam);
      return std::count(s.text.begin(), s.text.begin() + pos, u'\n');
    }
    case SCI_GETCOLUMN: {
      LONG_PTR pos = clampPosition(s, wParam);
      LONG_PTR start = pos;
      while (start > 0 && s.text[static_cast<size_t>(start - 1)] != u'\n') --start;
      LRESULT column = 0;
      // For "ab\tc" at position 3 the column goes 1, 2, then (2 / 8 + 1) * 8 = 8.
      for (LONG_PTR i = start; i < pos; ++i)
        column = s.text[static_cast<size_t>(i)] == u'\t' ? (column / 8 + 1) * 8 : column + 1;
      return column;
    }
    case SCI_BRACEMATCH:
      return braceMatch(s, static_cast<LONG_PTR>(wParam));
    case SCI_BRACEHIGHLIGHT:
      s.braceA = static_cast<LONG_PTR>(wParam);
      s.braceB = static_cast<LONG_PTR>(lParam);
      s.badBrace = -1;
      return 0;
    case SCI_BRACEBADLIGHT:
      s.badBrace = static_cast<LONG_PTR>(wParam);
      s.braceA = s.braceB = -1;
      return 0;
    case SCI_SETUNDOCOLLECTION:
      s.undoCollection = wParam != 0;
      return 0;
    case SCI_GETUNDOCOLLECTION:
      return s.undoCollection ? 1 : 0;
    case SCI_GETSTYLEBITSNEEDED:
      return 5;
    default:
      break;
  }
  // Only messages that did not return from the first switch get here, so text, caret and brace
  // messages are never recorded. Strings are copied because the sender's buffers need not outlive
  // the call.
  HostTest::ScriptEditorCall call{msg, wParam, lParam, {}, {}};
  switch (msg) {
    case SCI_SETKEYWORDS:
      call.text = narrow(lParam);
      s.keywords[static_cast<int>(wParam)] = call.text;
      break;
    case SCI_SETPROPERTY:
      call.key = narrow(static_cast<LPARAM>(wParam));
      call.text = narrow(lParam);
      s.properties[call.key] = call.text;
      break;
    case SCI_SETLEXERLANGUAGE:
      call.text = narrow(lParam);
      s.lexer = call.text;
      break;
    case SCI_STYLESETFONT:
      call.text = narrow(lParam);
      break;
    case SCI_SETMODEVENTMASK:
      s.modEventMask = static_cast<DWORD>(wParam);
      break;
    default:
      break;
  }
  s.recorded.push_back(call);
  return 0;
}

LRESULT CALLBACK editorProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) {
    std::lock_guard<std::mutex> guard(editors().lock);
    editors().byWindow[hwnd] = State();
    return 0;
  }
  if (msg == WM_DESTROY) {
    std::lock_guard<std::mutex> guard(editors().lock);
    editors().byWindow.erase(hwnd);
    return 0;
  }
  // The whole message is handled under the lock, so message must not send window messages to an
  // editor.
  if (msg >= 2000 && msg < 5000) {
    std::lock_guard<std::mutex> guard(editors().lock);
    auto found = editors().byWindow.find(hwnd);
    if (found != editors().byWindow.end()) return message(found->second, msg, wParam, lParam);
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Runs during static initialization, so the class is registered without an explicit setup call.
const bool editorRegistered = [] {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = editorProc;
  wc.lpszClassName = MXS_SCINTILLA_CLASS;
  return RegisterClassExW(&wc) != 0;
}();

void notify(HWND editor, SCNotification n) {
  HWND parent = GetParent(editor);
  if (!parent) return;
  n.nmhdr.hwndFrom = editor;
  n.nmhdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(editor));
  // SendMessageW returns only after the parent has handled the notification, so the address of the
  // local copy stays valid throughout.
  SendMessageW(parent, WM_NOTIFY, n.nmhdr.idFrom, reinterpret_cast<LPARAM>(&n));
}

// Applies a change of the person's under the lock; false when the window is no script editor.
template <typename Change>
bool change(HWND editor, Change&& apply) {
  // The lock is held while apply runs, so a callback that sends the editor a message would
  // deadlock.
  std::lock_guard<std::mutex> guard(editors().lock);
  auto found = editors().byWindow.find(editor);
  if (found == editors().byWindow.end()) return false;
  apply(found->second);
  return true;
}

}  // namespace

namespace HostTest {

bool scriptEditorState(HWND editor, ScriptEditorState* state) {
  return change(editor, [&](State& s) { *state = s; });
}

bool typeScript(HWND editor, const std::u16string& text) {
  LONG_PTR removed = 0;
  DWORD mask = 0;
  // The old length and the mask are taken in the same locked step as the replacement, for use once
  // the lock is gone. Replacing "abc" with "de" reports a deletion of 3, then an insertion of 2;
  // the parent already reads the new text during both.
  if (!change(editor, [&](State& s) {
        removed = static_cast<LONG_PTR>(s.text.size());
        s.text = text;
        s.caret = static_cast<LONG_PTR>(text.size());
        mask = s.modEventMask;
      }))
    return false;
  SCNotification n{};
  n.nmhdr.code = SCN_MODIFIED;
  if (removed && (mask & SC_MOD_DELETETEXT)) {
    n.modificationType = SC_MOD_DELETETEXT;
    n.length = removed;
    notify(editor, n);
  }
  if (!text.empty() && (mask & SC_MOD_INSERTTEXT)) {
    n.modificationType = SC_MOD_INSERTTEXT;
    n.length = static_cast<LONG_PTR>(text.size());
    notify(editor, n);
  }
  SCNotification ui{};
  ui.nmhdr.code = SCN_UPDATEUI;
  ui.updated = SC_UPDATE_CONTENT | SC_UPDATE_SELECTION;
  notify(editor, ui);
  return true;
}

bool placeScriptCaret(HWND editor, LONG_PTR position) {
  if (!change(editor, [&](State& s) {
        // Clamped inside the callback, since the upper bound is the current text length.
        s.caret = clampPosition(s, static_cast<WPARAM>(std::max<LONG_PTR>(position, 0)));
      }))
    return false;
  SCNotification ui{};
  ui.nmhdr.code = SCN_UPDATEUI;
  ui.updated = SC_UPDATE_SELECTION;
  notify(editor, ui);
  return true;
}

bool clickScriptMargin(HWND editor, int margin, LONG_PTR position) {
  // The empty change only tests that the window is an editor; the position is passed on unclamped
  // and the caret stays put.
  if (!change(editor, [](State&) {})) return false;
  SCNotification n{};
  n.nmhdr.code = SCN_MARGINCLICK;
  n.margin = margin;
  n.position = position;
  notify(editor, n);
  return true;
}

}  // namespace HostTest
