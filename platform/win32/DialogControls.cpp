// The standard controls; see DialogControls.h.
#include "platform/win32/DialogControls.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/win32/Dialogs.h"
#include "platform/win32/Gdi.h"
#include "platform/win32/Resources.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/WinError.h"

namespace {

enum class Kind { Static, Edit, Button, Combo, List, Progress };

// The selected flag travels with its item, so inserting or deleting others needs no repair of the
// selection in a list box.
struct Item {
  std::u16string text;
  LPARAM data = 0;
  bool selected = false;
};

// One record type serves all kinds. current is an index into items or -1 for none, and every
// change to items has to keep it so. selStart and selEnd are stored as sent, unordered and
// possibly past the text; the WM_CHAR code orders and limits them. An edit's text is not held here
// but reached through GetWindowTextW and SetWindowTextW.
struct Control {
  Kind kind = Kind::Static;
  UINT check = BST_UNCHECKED;
  std::vector<Item> items;
  int current = -1;
  std::vector<INT> tabStops;
  int horizontalExtent = 0;
  DWORD selStart = 0, selEnd = 0;
  bool readOnly = false;
  int low = 0, high = 100, pos = 0, step = 10;
  WPARAM font = 0;
  LRESULT icon = 0;
};

// Guards byWindow and the records in it. The mutex is not recursive, so nothing that may send a
// message back to a control can run while it is held.
struct Controls {
  std::mutex lock;
  std::map<HWND, Control> byWindow;
};

Controls& controls() {
  static auto* c = new Controls;
  return *c;
}

DWORD styleOf(HWND hwnd) {
  return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
}

// Call without the controls lock: the parent's handler runs inside SendMessageW and may ask the
// control for its state, which takes that lock. The command packs the control id in the low word
// and the code in the high word.
void notifyParent(HWND hwnd, WORD code) {
  HWND parent = GetParent(hwnd);
  if (parent)
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), code),
                 reinterpret_cast<LPARAM>(hwnd));
}

// Case-insensitive for ASCII letters, as the sorted boxes and their searches compare.
int compareText(const std::u16string& a, const std::u16string& b) {
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = lower(a[i]), y = lower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::u16string textArg(LPARAM lParam) {
  auto* text = reinterpret_cast<LPCWSTR>(lParam);
  return text ? std::u16string(text) : std::u16string();
}

// The message carries no buffer size, so the caller must provide room for the text and its
// terminator; the getTextLen message tells how much. The returned length leaves the terminator
// out.
LRESULT copyItemText(const Control& c, WPARAM index, LPARAM buffer, LRESULT error) {
  if (index >= c.items.size()) return error;
  auto* out = reinterpret_cast<LPWSTR>(buffer);
  if (!out) return error;
  const std::u16string& text = c.items[index].text;
  text.copy(out, text.size());
  out[text.size()] = 0;
  return static_cast<LRESULT>(text.size());
}

// Items from `start` + 1 on, wrapping, whose text equals (or, not exact, begins with) the text.
LRESULT findItem(const Control& c, WPARAM start, LPARAM lParam, bool exact, LRESULT error) {
  std::u16string wanted = textArg(lParam);
  size_t n = c.items.size();
  // A start of -1 or beyond the end begins at item 0. With 3 items and start 1, first is 2 and the
  // order is 2, 0, 1, so the start item itself is tried last; start 2 gives first 3, which the
  // modulo turns into 0.
  size_t first = static_cast<int>(start) < 0 || start >= n ? 0 : start + 1;
  for (size_t k = 0; k < n; ++k) {
    size_t i = (first + k) % n;
    const std::u16string& text = c.items[i].text;
    std::u16string head = exact ? text : text.substr(0, std::min(text.size(), wanted.size()));
    if (compareText(head, wanted) == 0) return static_cast<LRESULT>(i);
  }
  return error;
}

// Messages of the item boxes that combo and list boxes share, by their own numbers. Called with the lock
// held; false when the message is not one of them.
struct ItemMessages {
  UINT add, insert, remove, reset, count, getText, getTextLen, getData, setData, findExact, find;
};
constexpr ItemMessages comboMessages{CB_ADDSTRING,   CB_INSERTSTRING,    CB_DELETESTRING, CB_RESETCONTENT,
                                     CB_GETCOUNT,    CB_GETLBTEXT,       CB_GETLBTEXTLEN, CB_GETITEMDATA,
                                     CB_SETITEMDATA, CB_FINDSTRINGEXACT, CB_FINDSTRING};
// find is 0 because list boxes get no prefix search here; itemMessage tests for that, since
// otherwise message 0 (WM_NULL) would run a search.
constexpr ItemMessages listMessages{LB_ADDSTRING,
                                    LB_INSERTSTRING,
                                    LB_DELETESTRING,
                                    LB_RESETCONTENT,
                                    LB_GETCOUNT,
                                    LB_GETTEXT,
                                    LB_GETTEXTLEN,
                                    LB_GETITEMDATA,
                                    LB_SETITEMDATA,
                                    LB_FINDSTRINGEXACT,
                                    0};

// The return value says only whether the message was one of these. A refused request still returns
// true, with -1 in result, so the caller does not pass it on to its other cases.
bool itemMessage(Control& c, const ItemMessages& m, bool sorted, UINT msg, WPARAM wParam, LPARAM lParam,
                 LRESULT* result) {
  const LRESULT error = -1;
  auto& items = c.items;
  if (msg == m.add || msg == m.insert) {
    Item item{textArg(lParam), 0, false};
    size_t at = items.size();
    // An insert index of -1 appends, even in a sorted box, because insert ignores the sorting.
    if (msg == m.insert && static_cast<int>(wParam) >= 0) {
      if (wParam > items.size()) return *result = error, true;
      at = wParam;
    } else if (msg == m.add && sorted) {
      // Goes past equal texts, so duplicates keep the order they were added in, and stops at the
      // first greater one.
      at = 0;
      while (at < items.size() && compareText(items[at].text, item.text) <= 0) ++at;
    }
    items.insert(items.begin() + static_cast<ptrdiff_t>(at), item);
    // Keeps the same item current when a new one lands at or before it: current 2 and an insert at
    // 1 give 3. With -1 the test fails, since at is not below 0.
    if (c.current >= static_cast<int>(at)) ++c.current;
    *result = static_cast<LRESULT>(at);
  } else if (msg == m.remove) {
    if (wParam >= items.size()) return *result = error, true;
    items.erase(items.begin() + static_cast<ptrdiff_t>(wParam));
    // Deleting the current item leaves none current; deleting one before it moves the index down,
    // so current 3 becomes 2 after removing item 1.
    if (c.current == static_cast<int>(wParam))
      c.current = -1;
    else if (c.current > static_cast<int>(wParam))
      --c.current;
    *result = static_cast<LRESULT>(items.size());
  } else if (msg == m.reset) {
    items.clear();
    c.current = -1;
    *result = 0;
  } else if (msg == m.count) {
    *result = static_cast<LRESULT>(items.size());
  } else if (msg == m.getText) {
    *result = copyItemText(c, wParam, lParam, error);
  } else if (msg == m.getTextLen) {
    *result = wParam < items.size() ? static_cast<LRESULT>(items[wParam].text.size()) : error;
  } else if (msg == m.getData) {
    *result = wParam < items.size() ? items[wParam].data : error;
  } else if (msg == m.setData) {
    if (wParam >= items.size()) return *result = error, true;
    items[wParam].data = lParam;
    *result = 0;
  } else if (msg == m.findExact || (m.find && msg == m.find)) {
    *result = findItem(c, wParam, lParam, msg == m.findExact, error);
  } else {
    return false;
  }
  return true;
}

// The flat pictures of the controls: see DialogControls.h.
void paintControl(HWND hwnd, const Control& c, DWORD style) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r;
  GetClientRect(hwnd, &r);
  WCHAR text[512];
  int n = GetWindowTextW(hwnd, text, 512);
  HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor((style & WS_DISABLED) ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
  DWORD type = style & 0xF;
  switch (c.kind) {
    case Kind::Button:
      FillRect(dc, &r, face);
      if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE ||
          type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
        // Centres the 13-pixel box: a height of 21 gives top 4 and a box from 4 to 17. The label
        // starts at x 17, which leaves a gap of 4 pixels.
        LONG top = (r.bottom - 13) / 2;
        RECT box{0, top, 13, top + 13};
        FillRect(dc, &box, GetSysColorBrush(COLOR_WINDOW));
        FrameRect(dc, &box, GetSysColorBrush(COLOR_BTNSHADOW));
        if (c.check != BST_UNCHECKED) {
          // The mark: a short stroke down to the right, then a long one up.
          MoveToEx(dc, 3, top + 6, nullptr);
          LineTo(dc, 5, top + 9);
          LineTo(dc, 10, top + 3);
          MoveToEx(dc, 3, top + 7, nullptr);
          LineTo(dc, 5, top + 10);
          LineTo(dc, 10, top + 4);
        }
        RECT label{17, r.top, r.right, r.bottom};
        DrawTextW(dc, text, n, &label, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
      } else if (type != BS_GROUPBOX) {
        FrameRect(dc, &r, GetSysColorBrush(type == BS_DEFPUSHBUTTON ? COLOR_WINDOWTEXT : COLOR_BTNSHADOW));
        if (type == BS_DEFPUSHBUTTON) {
          RECT inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
          FrameRect(dc, &inner, GetSysColorBrush(COLOR_WINDOWTEXT));
        }
        DrawTextW(dc, text, n, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      } else {
        FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
        DrawTextW(dc, text, n, &r, DT_LEFT | DT_SINGLELINE);
      }
      break;
    case Kind::Static: {
      // The parent may give the colours and the background brush.
      HWND parent = GetParent(hwnd);
      // Sent before the fill and the text, because the parent may change the text colour in dc as
      // well as return a brush. A null answer falls back to the button face.
      auto brush = parent ? reinterpret_cast<HBRUSH>(SendMessageW(parent, WM_CTLCOLORSTATIC,
                                                                  reinterpret_cast<WPARAM>(dc),
                                                                  reinterpret_cast<LPARAM>(hwnd)))
                          : nullptr;
      FillRect(dc, &r, brush ? brush : face);
      if (type == SS_ICON)
        DrawIcon(dc, 0, 0, reinterpret_cast<HICON>(c.icon));
      else
        DrawTextW(dc, text, n, &r, DT_LEFT | DT_WORDBREAK);
      break;
    }
    case Kind::Edit: {
      FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
      RECT inside{r.left + 2, r.top + 1, r.right - 2, r.bottom};
      DrawTextW(dc, text, n, &inside, DT_LEFT | ((style & ES_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE));
      break;
    }
    case Kind::Progress: {
      FillRect(dc, &r, face);
      FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
      LONG span = c.high - c.low;
      LONG inner = r.right - 2;
      // The product is taken in 64 bits, since a PBM_SETRANGE32 range can overflow 32. With
      // r.right 102, range 0 to 200 and pos 50, inner is 100 and filled 25, so the bar covers 1 to
      // 26. An empty or reversed range draws no bar.
      LONG filled = span > 0 ? static_cast<LONG>(static_cast<int64_t>(inner) * (c.pos - c.low) / span) : 0;
      RECT bar{1, 1, 1 + filled, r.bottom - 1};
      FillRect(dc, &bar, GetSysColorBrush(COLOR_HIGHLIGHT));
      break;
    }
    default:
      FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
      DrawTextW(dc, text, n, &r, DT_LEFT | DT_SINGLELINE);
      break;
  }
  EndPaint(hwnd, &ps);
}

// The window procedure's body for every kind. A record lives from WM_CREATE to WM_DESTROY;
// messages without one go to DefWindowProcW. For the rest the lock is held by default, and a path
// that calls out to windows or the parent must unlock first and then leave c alone, since a
// handler may destroy the window and erase the record. Plain returns release the lock through the
// unique_lock.
LRESULT controlMessage(HWND hwnd, Kind kind, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) {
    Control c;
    c.kind = kind;
    // Later changes come through EM_SETREADONLY and go to the record alone, so the record, not the
    // style, tells whether typing is allowed.
    c.readOnly = kind == Kind::Edit && (styleOf(hwnd) & ES_READONLY);
    std::lock_guard<std::mutex> guard(controls().lock);
    controls().byWindow[hwnd] = c;
    return 0;
  }
  if (msg == WM_DESTROY) {
    std::lock_guard<std::mutex> guard(controls().lock);
    controls().byWindow.erase(hwnd);
    return 0;
  }
  DWORD style = styleOf(hwnd);
  std::unique_lock<std::mutex> held(controls().lock);
  auto found = controls().byWindow.find(hwnd);
  if (found == controls().byWindow.end()) {
    held.unlock();
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  Control& c = found->second;
  LRESULT result = 0;
  if (msg == WM_SETFONT) {
    c.font = wParam;
    return 0;
  }
  if (msg == WM_GETFONT) return static_cast<LRESULT>(c.font);
  if (msg == WM_PAINT) {
    // Painting calls back into windows and asks the parent for colours, so it works on a copy with
    // the lock released.
    Control state = c;
    held.unlock();
    paintControl(hwnd, state, style);
    return 0;
  }
  if (kind == Kind::Button && (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK)) {
    // Capture makes the button receive the release even when the mouse has left it, which lets the
    // code below call off the click.
    SetCapture(hwnd);
    return 0;
  }
  if (kind == Kind::Button && msg == WM_LBUTTONUP) {
    // A release over the button that the press captured is a click.
    held.unlock();
    // Capture is read before it is released. The coordinates are signed, so a release left of or
    // above the button gives negative values and no click. BM_CLICK comes back through this
    // function and takes the lock again, hence the unlock above.
    bool pressed = GetCapture() == hwnd;
    if (pressed) ReleaseCapture();
    RECT client;
    GetClientRect(hwnd, &client);
    int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    if (pressed && x >= 0 && y >= 0 && x < client.right && y < client.bottom) SendMessageW(hwnd, BM_CLICK, 0, 0);
    return 0;
  }
  switch (kind) {
    case Kind::Button:
      if (msg == BM_GETCHECK) return c.check;
      if (msg == BM_SETCHECK) {
        c.check = static_cast<UINT>(wParam);
        return 0;
      }
      if (msg == BM_CLICK) {
        if (style & WS_DISABLED) return 0;
        DWORD type = style & 0xF;
        if (type == BS_AUTOCHECKBOX) c.check = c.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        // Cycles unchecked 0, checked 1, indeterminate 2 and back to 0.
        if (type == BS_AUTO3STATE) c.check = (c.check + 1) % 3;
        if (type == BS_AUTORADIOBUTTON) c.check = BST_CHECKED;
        // The new state is stored before the parent is told, so its handler reads the changed
        // check.
        held.unlock();
        notifyParent(hwnd, BN_CLICKED);
        return 0;
      }
      break;
    case Kind::Edit:
      if (msg == EM_SETSEL) {
        // Kept as sent: the usual select-all of 0 and -1 stores 0xFFFFFFFF as the end, and typing
        // later cuts that to the text length.
        c.selStart = static_cast<DWORD>(wParam);
        c.selEnd = static_cast<DWORD>(lParam);
        return 0;
      }
      if (msg == EM_GETSEL) {
        if (wParam) *reinterpret_cast<DWORD*>(wParam) = c.selStart;
        if (lParam) *reinterpret_cast<DWORD*>(lParam) = c.selEnd;
        return MAKELONG(static_cast<WORD>(c.selStart), static_cast<WORD>(c.selEnd));
      }
      if (msg == EM_SETREADONLY) {
        c.readOnly = wParam != 0;
        return TRUE;
      }
      if (msg == WM_CHAR && !c.readOnly) {
        // A typed character replaces the selection and leaves the caret after it; Backspace takes the
        // selection or the character before the caret. Control characters (Enter, Esc, Tab) type nothing.
        const char16_t typed = static_cast<char16_t>(wParam);
        if (typed < 0x20 && typed != u'\b') return 0;
        // The window calls below come back to this procedure, EM_GETSEL among them, and need the
        // lock.
        held.unlock();
        std::u16string text(static_cast<size_t>(GetWindowTextLengthW(hwnd)), u'\0');
        GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()) + 1);
        DWORD from = 0, to = 0;
        SendMessageW(hwnd, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
        // The ends may come reversed or past the text. With "abcd" and 1 to 3 selected, typing x
        // gives "axd" and caret 2; Backspace with the caret at 2 and nothing selected moves start
        // to 1 and gives "acd".
        size_t start = std::min<size_t>(std::min(from, to), text.size());
        size_t end = std::min<size_t>(std::max(from, to), text.size());
        if (typed == u'\b') {
          if (start == end && start > 0) --start;
          text.erase(start, end - start);
        } else {
          text.replace(start, end - start, 1, typed);
          ++start;
        }
        SetWindowTextW(hwnd, text.c_str());
        SendMessageW(hwnd, EM_SETSEL, start, static_cast<LPARAM>(start));
        notifyParent(hwnd, EN_CHANGE);
        return 0;
      }
      break;
    case Kind::Combo:
      if (itemMessage(c, comboMessages, (style & CBS_SORT) != 0, msg, wParam, lParam, &result)) return result;
      if (msg == CB_GETCURSEL) return c.current;
      if (msg == CB_SETCURSEL) {
        // The cast catches -1, the way to clear the selection, which also answers CB_ERR. The
        // parent is not notified; chooseItem does that itself.
        if (static_cast<int>(wParam) < 0 || wParam >= c.items.size()) {
          c.current = -1;
          return CB_ERR;
        }
        c.current = static_cast<int>(wParam);
        return c.current;
      }
      if (msg == CB_SELECTSTRING) {
        LRESULT at = findItem(c, wParam, lParam, false, CB_ERR);
        if (at != CB_ERR) c.current = static_cast<int>(at);
        return at;
      }
      if (msg == WM_GETTEXT || msg == WM_GETTEXTLENGTH) {
        if (c.current < 0) break;
        const std::u16string& text = c.items[static_cast<size_t>(c.current)].text;
        if (msg == WM_GETTEXTLENGTH) return static_cast<LRESULT>(text.size());
        auto* out = reinterpret_cast<LPWSTR>(lParam);
        if (!out || wParam == 0) return 0;
        // wParam counts the terminator, and the zero test above keeps the subtraction from
        // wrapping. "Linear" with room for 4 gives "Lin" and returns 3.
        size_t n = std::min(text.size(), static_cast<size_t>(wParam) - 1);
        text.copy(out, n);
        out[n] = 0;
        return static_cast<LRESULT>(n);
      }
      break;
    case Kind::List: {
      bool multiple = (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
      if (itemMessage(c, listMessages, (style & LBS_SORT) != 0, msg, wParam, lParam, &result)) return result;
      if (msg == LB_GETCURSEL) return c.current;
      if (msg == LB_SETCURSEL) {
        if (multiple) return LB_ERR;
        // Cleared before the range check, so an index out of range also drops the old selection.
        for (Item& item : c.items) item.selected = false;
        if (static_cast<int>(wParam) < 0 || wParam >= c.items.size()) {
          c.current = -1;
          return LB_ERR;  // also for -1, which clears the selection, as the list box answers
        }
        c.current = static_cast<int>(wParam);
        c.items[wParam].selected = true;
        return c.current;
      }
      if (msg == LB_SETSEL) {
        if (!multiple) return LB_ERR;
        // Here lParam is the index and wParam the on or off flag; index -1 applies the flag to all
        // items and leaves current alone.
        int index = static_cast<int>(lParam);
        if (index == -1) {
          for (Item& item : c.items) item.selected = wParam != 0;
          return 0;
        }
        if (index < 0 || static_cast<size_t>(index) >= c.items.size()) return LB_ERR;
        c.items[static_cast<size_t>(index)].selected = wParam != 0;
        c.current = index;
        return 0;
      }
      if (msg == LB_GETSEL) {
        if (wParam >= c.items.size()) return LB_ERR;
        return c.items[wParam].selected ? 1 : 0;
      }
      if (msg == LB_GETSELCOUNT) {
        if (!multiple) return LB_ERR;
        return std::count_if(c.items.begin(), c.items.end(), [](const Item& i) { return i.selected; });
      }
      if (msg == LB_GETSELITEMS) {
        if (!multiple) return LB_ERR;
        auto* out = reinterpret_cast<INT*>(lParam);
        if (!out) return LB_ERR;
        LRESULT n = 0;
        // wParam is the room in out, counted in entries; the scan stops when it is full, and the
        // indexes come out ascending.
        for (size_t i = 0; i < c.items.size() && n < static_cast<LRESULT>(wParam); ++i)
          if (c.items[i].selected) out[n++] = static_cast<INT>(i);
        return n;
      }
      if (msg == LB_SETTABSTOPS) {
        auto* stops = reinterpret_cast<const INT*>(lParam);
        // A null pointer makes an empty range, which clears the stops whatever wParam says.
        c.tabStops.assign(stops, stops + (stops ? wParam : 0));
        return TRUE;
      }
      if (msg == LB_SETHORIZONTALEXTENT) {
        c.horizontalExtent = static_cast<int>(wParam);
        return 0;
      }
      if (msg == LB_GETHORIZONTALEXTENT) return c.horizontalExtent;
      break;
    }
    case Kind::Progress: {
      int previous = c.pos;
      // std::clamp needs its lower bound not above the upper one, so the ends are ordered in case
      // low was set above high.
      auto clampPos = [&](int v) { return std::clamp(v, std::min(c.low, c.high), std::max(c.low, c.high)); };
      if (msg == PBM_SETRANGE || msg == PBM_SETRANGE32) {
        // The old range is packed into 16 bits per end, which cuts larger PBM_SETRANGE32 values;
        // PBM_GETRANGE gives them whole.
        LRESULT old = MAKELONG(static_cast<WORD>(c.low), static_cast<WORD>(c.high));
        if (msg == PBM_SETRANGE) {
          c.low = LOWORD(lParam);
          c.high = HIWORD(lParam);
        } else {
          c.low = static_cast<int>(wParam);
          c.high = static_cast<int>(lParam);
        }
        c.pos = clampPos(c.pos);
        return old;
      }
      if (msg == PBM_GETRANGE) {
        if (lParam) *reinterpret_cast<PBRANGE*>(lParam) = PBRANGE{c.low, c.high};
        return wParam ? c.low : c.high;
      }
      if (msg == PBM_SETPOS) return (c.pos = clampPos(static_cast<int>(wParam))), previous;
      if (msg == PBM_DELTAPOS) return (c.pos = clampPos(c.pos + static_cast<int>(wParam))), previous;
      if (msg == PBM_SETSTEP) {
        int old = c.step;
        c.step = static_cast<int>(wParam);
        return old;
      }
      if (msg == PBM_STEPIT) {
        // Stepping past the end starts again from the beginning, as the bar does.
        int next = c.pos + c.step;
        // With range 0 to 100 and step 10, pos 90 goes to 100, while pos 95 makes next 105 and
        // lands on 5. The clamp below handles a step larger than the range or a negative one.
        c.pos = next > std::max(c.low, c.high) ? std::min(c.low, c.high) + (next - std::max(c.low, c.high))
                                               : next;
        c.pos = clampPos(c.pos);
        return previous;
      }
      if (msg == PBM_GETPOS) return c.pos;
      break;
    }
    case Kind::Static:
      if (msg == STM_SETICON) {
        LRESULT previous = c.icon;
        c.icon = static_cast<LRESULT>(wParam);
        return previous;
      }
      if (msg == STM_GETICON) return c.icon;
      break;
  }
  held.unlock();
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Whether the message changes what the control shows: its text, or the bar's range or position.
bool changesPicture(Kind kind, UINT msg) {
  if (msg == WM_SETTEXT) return true;
  return kind == Kind::Progress && (msg == PBM_SETRANGE || msg == PBM_SETRANGE32 || msg == PBM_SETPOS ||
                                    msg == PBM_DELTAPOS || msg == PBM_STEPIT);
}

// A window procedure gets no extra argument, so the kind is built into one instance per window
// class. Invalidating comes after controlMessage has returned and released the lock.
template <Kind K>
LRESULT CALLBACK controlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = controlMessage(hwnd, K, msg, wParam, lParam);
  // A changed control paints itself again, as the real ones do.
  if (changesPicture(K, msg)) InvalidateRect(hwnd, nullptr, TRUE);
  return result;
}

void registerControl(LPCWSTR name, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

// The initialiser runs for its side effect during static initialisation, so that the classes exist
// before dialogs are created; RegisterClassExW therefore has to work that early.
const bool classesRegistered = [] {
  registerControl(WC_STATICW, controlProc<Kind::Static>);
  registerControl(WC_EDITW, controlProc<Kind::Edit>);
  registerControl(WC_BUTTONW, controlProc<Kind::Button>);
  registerControl(WC_COMBOBOXW, controlProc<Kind::Combo>);
  registerControl(WC_LISTBOXW, controlProc<Kind::List>);
  registerControl(PROGRESS_CLASSW, controlProc<Kind::Progress>);
  return true;
}();

// The control's kind, when it is one of ours and enabled.
bool enabledControl(HWND hwnd, Kind* kind) {
  if (!IsWindow(hwnd) || !IsWindowEnabled(hwnd)) return false;
  // The kind is copied out and the lock dropped on return, so callers can send messages
  // afterwards.
  std::lock_guard<std::mutex> guard(controls().lock);
  auto found = controls().byWindow.find(hwnd);
  if (found == controls().byWindow.end()) return false;
  *kind = found->second.kind;
  return true;
}

}  // namespace

BOOL WINAPI SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
  HWND item = GetDlgItem(hDlg, nIDDlgItem);
  return item ? SetWindowTextW(item, lpString) : FALSE;
}

UINT WINAPI GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
  // Done first, so a missing control leaves an empty string rather than stale text.
  if (lpString && cchMax > 0) lpString[0] = 0;
  HWND item = GetDlgItem(hDlg, nIDDlgItem);
  return item ? static_cast<UINT>(GetWindowTextW(item, lpString, cchMax)) : 0;
}

BOOL WINAPI CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
  HWND item = GetDlgItem(hDlg, nIDButton);
  if (!item) return FALSE;
  SendMessageW(item, BM_SETCHECK, uCheck, 0);
  return TRUE;
}

UINT WINAPI IsDlgButtonChecked(HWND hDlg, int nIDButton) {
  HWND item = GetDlgItem(hDlg, nIDButton);
  return item ? static_cast<UINT>(SendMessageW(item, BM_GETCHECK, 0, 0)) : 0;
}

LRESULT WINAPI SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
  HWND item = GetDlgItem(hDlg, nIDDlgItem);
  return item ? SendMessageW(item, Msg, wParam, lParam) : 0;
}

namespace Win32Test {

bool clickButton(HWND button) {
  Kind kind;
  if (!enabledControl(button, &kind) || kind != Kind::Button) return false;
  SendMessageW(button, BM_CLICK, 0, 0);
  return true;
}

bool chooseItem(HWND box, int index, bool selected) {
  Kind kind;
  if (!enabledControl(box, &kind) || (kind != Kind::Combo && kind != Kind::List)) return false;
  bool combo = kind == Kind::Combo;
  LRESULT count = SendMessageW(box, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
  // Checked here because the box would answer an index out of range by clearing its selection, not
  // by leaving it alone.
  if (index < 0 || index >= count) return false;
  if (combo) {
    SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  } else if (styleOf(box) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) {
    SendMessageW(box, LB_SETSEL, selected ? TRUE : FALSE, index);
  } else {
    SendMessageW(box, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
  // The selection messages are silent, so the notification a user's choice would cause is sent
  // here.
  notifyParent(box, combo ? CBN_SELCHANGE : LBN_SELCHANGE);
  return true;
}

bool typeText(HWND edit, const std::u16string& text) {
  Kind kind;
  if (!enabledControl(edit, &kind) || kind != Kind::Edit) return false;
  {
    std::lock_guard<std::mutex> guard(controls().lock);
    // The read-only flag stops typed characters only, not SetWindowTextW, so it has to be tested
    // before the text is set.
    if (controls().byWindow[edit].readOnly) return false;
  }
  // Replaces the whole text and leaves the caret at its end, with one EN_CHANGE for it all, where
  // WM_CHAR sends one per key.
  SetWindowTextW(edit, text.c_str());
  SendMessageW(edit, EM_SETSEL, text.size(), static_cast<LPARAM>(text.size()));
  notifyParent(edit, EN_CHANGE);
  return true;
}

}  // namespace Win32Test
