/*
 * Gives a window of movable marks its mouse selection, context menu, stored mark size and parent
 * notifications. A press starts a drag, toggles a mark with Ctrl or opens a selection band; moving
 * updates the band and the release settles it. interactionFlags carries the mode between these
 * calls, and selection holds one entry per mark: 0 unselected, 1 selected, 2 inside the current
 * band. onPreFilter runs the Alt zoom and finishes a press whose mouse capture was lost.
 */
#include "gui/win32/MultiPoint.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "gui/win32/MessageBox.h"
#include "platform/host/WideFormat.h"
#include "platform/win32/Windows.h"

namespace KYXUtils {

namespace {

constexpr char kMarkSizeValue[] = "Mark size";
constexpr int kMarkSizeInputUnits = 64;
// The class name in the registry key: at most 64 characters.
constexpr int kClassNameChars = 64;

bool keyDown(int virtualKey) {
  // The high bit says the key is down at this moment; the other bits are masked off because they
  // do not describe that.
  return (GetAsyncKeyState(virtualKey) & 0x8000) != 0;
}

}  // namespace

MultiPoint::MultiPoint() {
  selection.divisor = 4;
}

MultiPoint::~MultiPoint() = default;

bool MultiPoint::registerClass(HINSTANCE instance, const WCHAR* className, Factory factory) {
  return registerControlClass(instance, className, factory, reinterpret_cast<HBRUSH>(kClassBrush));
}

bool MultiPoint::ctrlHeld() {
  return keyDown(VK_CONTROL);
}

int MultiPoint::setWindowStyleBits(CREATESTRUCTW* create) {
  // Serves both a window that already exists and one about to be created; either part is skipped
  // when its object is missing.
  if (hwnd) {
    SetWindowLongPtrW(hwnd, GWL_STYLE, GetWindowLongPtrW(hwnd, GWL_STYLE) | WS_BORDER);
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE, GetWindowLongPtrW(hwnd, GWL_EXSTYLE) | WS_EX_CLIENTEDGE);
  }
  if (!create) return 0;
  create->style |= WS_BORDER;
  create->dwExStyle |= WS_EX_CLIENTEDGE;
  return static_cast<int>(create->style & 0xFFFF);
}

void MultiPoint::markSizeKey(char* key, size_t size) const {
  char className[kClassNameChars + 1] = {};
  if (hwnd) GetClassNameA(hwnd, className, kClassNameChars + 1);
  // Controls of one window class share a key, and thus a mark size. The longest result is 23
  // characters of prefix, 64 of class name and the terminator, 88 bytes in the callers' 128.
  snprintf(key, size, "software\\zidiradavu\\MP\\%s", className);
}

void MultiPoint::onCreate(CREATESTRUCTW* create) {
  (void)create;
  char key[128];
  markSizeKey(key, sizeof key);
  const unsigned stored = static_cast<unsigned>(readRegistryDword(key, kMarkSizeValue, kDefaultMarkSize));
  // Comparing as unsigned turns a negative stored value into a huge one, which the limit then
  // catches.
  markSize = static_cast<int>(std::min<unsigned>(stored, kMaxMarkSize));
}

int64_t MultiPoint::notifyParent(int code, int64_t value) {
  HWND parent = hwnd ? GetParent(hwnd) : nullptr;
  if (!parent) return value;
  NotifyRecord record = {};
  record.header.hwndFrom = hwnd;
  record.header.idFrom = static_cast<UINT_PTR>(static_cast<int64_t>(GetDlgCtrlID(hwnd)));
  record.header.code = static_cast<UINT>(code);
  record.value = value;
  SendMessageW(parent, WM_NOTIFY, static_cast<WPARAM>(GetDlgCtrlID(hwnd)), reinterpret_cast<LPARAM>(&record));
  // SendMessageW returns only after the parent has handled the record, so the parent can answer by
  // changing value. Without a parent the caller gets its own value back.
  return record.value;
}

void MultiPoint::setCurrent(int index) {
  if (index == currentMark) return;
  // Stored before the notification, so a parent that looks at the control while handling it finds
  // the new mark.
  currentMark = index;
  notificationSource->notifyParent(kCurrentChanged, index);
}

void MultiPoint::clearSelection() {
  const int zero = 0;
  selection.setSize(std::max(0, getNumPoints()));
  for (int& entry : selection) entry = zero;
}

void MultiPoint::fitSelection() {
  const int n = getNumPoints();
  // Only grows, with zeros for the new entries. Handlers call it before indexing because marks may
  // have been added since the last event.
  if (selection.count >= n) return;
  const int zero = 0;
  selection.setSize(n, &zero);
}

int MultiPoint::isSelected(int index) const {
  if (index < 0 || index >= selection.count) return 0;
  return selection[index];
}

bool pointInRect(POINT p, POINT a, POINT b) {
  // The corners may come in any order. The low edges count as inside and the high ones do not, so
  // a band without width or height catches nothing.
  return std::min(a.x, b.x) <= p.x && p.x < std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
         p.y < std::max(a.y, b.y);
}

void MultiPoint::redraw(bool erase) {
  canvas.canvasFlags |= Canvas::kDirty;
  if (hwnd) InvalidateRect(hwnd, nullptr, erase ? TRUE : FALSE);
}

void MultiPoint::onLButtonDown(POINT pt, int keys) {
  (void)keys;
  const int before = currentMark;
  const int hit = hitTest(pt);
  setCurrent(hit);
  if (hwnd) SetCapture(hwnd);
  redraw(false);
  pressPoint = pt;
  fitSelection();
  const bool ctrl = ctrlHeld();
  if (hit < 0) {
    interactionFlags |= kBand;
    anchor = pt;
    // With Ctrl the band adds its marks to the selection the press found.
    if (!ctrl) clearSelection();
    return;
  }
  if (ctrl) {
    selection[hit] = selection[hit] ? 0 : 1;
    if (!selection[hit]) setCurrent(-1);
    return;
  }
  // Pressing a mark that is already selected keeps the whole selection; pressing an unselected one
  // replaces it.
  if (!selection[hit]) {
    clearSelection();
    selection[hit] = 1;
  }
  interactionFlags |= kDragging;
  notifyParent(kDragBegins, hit);
  const POINT at = getPointPos(hit);
  // During a drag anchor is the offset from the pointer to the mark: a mark at (50, 40) pressed at
  // (47, 42) gives (3, -2). During a band it is the fixed corner instead.
  anchor = POINT{at.x - pt.x, at.y - pt.y};
  if (before != hit) redraw(true);
}

void MultiPoint::onMouseMove(POINT pt, int keys) {
  (void)keys;
  if (!(interactionFlags & kBand)) return;
  fitSelection();
  const int n = std::min(getNumPoints(), selection.count);
  for (int i = 0; i < n; ++i) {
    // Band entries are dropped and tested again on each move, so a shrinking band lets marks go.
    // Entries of 1 were selected before and are not touched.
    if (selection[i] == 2) selection[i] = 0;
    if (selection[i] == 0 && pointInRect(getPointPos(i), anchor, pt)) selection[i] = 2;
  }
  redraw(true);
}

void MultiPoint::onLButtonUp(POINT pt, int keys) {
  (void)pt, (void)keys;
  if (interactionFlags & kBand) {
    interactionFlags &= ~kBand;
    for (int& entry : selection)
      if (entry == 2) entry = 1;
    redraw(true);
  }
  if (interactionFlags & kDragging) {
    interactionFlags &= ~kDragging;
    notifyParent(kDragEnds, currentMark);
  }
  // Only our own capture: another window may have taken it already.
  if (hwnd && GetCapture() == hwnd) ReleaseCapture();
}

void MultiPoint::showPopupMenu(HMENU menu, POINT p) {
  if (!hwnd) return;
  // Canvas points may count y from the bottom while the screen counts from the top: with a height
  // of 200, y 30 becomes 169.
  if (canvas.canvasFlags & Canvas::kBottomUp) p.y = canvas.height - 1 - p.y;
  ClientToScreen(hwnd, &p);
  TrackPopupMenu(menu, TPM_LEFTBUTTON, p.x, p.y, 0, hwnd, nullptr);
}

POINT MultiPoint::getCursorCanvasPos() const {
  POINT p{0, 0};
  GetCursorPos(&p);
  if (hwnd) ScreenToClient(hwnd, &p);
  if (canvas.canvasFlags & Canvas::kBottomUp) p.y = canvas.height - 1 - p.y;
  return p;
}

void MultiPoint::onRButtonDown(POINT pt, int keys) {
  (void)keys;
  const int before = currentMark;
  setCurrent(hitTest(pt));
  menuPoint = pt;
  fitSelection();
  int selected = 0;
  for (int entry : selection) selected += entry;
  const bool nothing = currentMark == -1 && selected == 0;
  // Delete is greyed when no mark would remain: 5 marks with 5 selected leave 0. Edit needs
  // exactly one selected mark.
  const UINT deleteState = (nothing || getNumPoints() - selected <= 0) ? MF_GRAYED : MF_ENABLED;
  const UINT editState = (nothing || selected != 1) ? MF_GRAYED : MF_ENABLED;
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  AppendMenuW(menu, MF_STRING, kCmdAdd, u"Add");
  AppendMenuW(menu, MF_STRING | deleteState, kCmdDelete, u"Delete");
  AppendMenuW(menu, MF_STRING | editState, kCmdEdit, u"Edit...");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kCmdFitView, u"Fit view");
  AppendMenuW(menu, MF_STRING, kCmdClear, u"Reset");
  AppendMenuW(menu, MF_STRING, kCmdLoad, u"Load...");
  AppendMenuW(menu, MF_STRING, kCmdSave, u"Save...");
  AppendMenuW(menu, MF_STRING, kCmdMarkSize, u"Mark size...");
  if (before != currentMark) redraw(true);
  extendContextMenu(menu);
  showPopupMenu(menu, pt);
  DestroyMenu(menu);
}

void MultiPoint::onCommand(int id) {
  if (id != kCmdMarkSize) return;
  const std::string current = std::to_string(markSize);
  std::u16string text = HostText::fromUtf8(current);
  WCHAR buffer[kMarkSizeInputUnits] = {};
  std::copy(text.begin(), text.end(), buffer);
  Input(u"Mark size", buffer, kMarkSizeInputUnits, hwnd);
  const std::string answer = HostText::toUtf8(buffer);
  unsigned size = 0;
  // An emptied or non-numeric field yields no number, and the old size stays in use and in the
  // registry.
  if (sscanf(answer.c_str(), "%u", &size) != 1) {
    showMessageBox("Invalid input", MB_OK | MB_ICONHAND);
    return;
  }
  markSize = static_cast<int>(std::min<unsigned>(size, kMaxMarkSize));
  char key[128];
  markSizeKey(key, sizeof key);
  writeRegistryDword(key, kMarkSizeValue, markSize);
  redraw(true);
}

void MultiPoint::endAltZoom(bool releaseCapture) {
  // Cleared before the capture is released, because ReleaseCapture sends WM_CAPTURECHANGED back
  // through onPreFilter, which would otherwise end the zoom again.
  interactionFlags &= ~kAltZoom;
  if (!hwnd) return;
  KillTimer(hwnd, kZoomTimer);
  if (releaseCapture && GetCapture() == hwnd) ReleaseCapture();
}

int MultiPoint::onPreFilter(UINT* message, WPARAM* wParam, LPARAM* lParam) {
  const UINT m = *message;
  if (m == WM_CAPTURECHANGED && reinterpret_cast<HWND>(*lParam) != hwnd) {
    // Losing the capture ends what the press began, as the release would: the parent's step opened at
    // notification 1 is closed by the 2 that follows.
    if (interactionFlags & kAltZoom) endAltZoom(false);
    if ((interactionFlags & (kBand | kDragging)) || (flags & kLeftHeld)) {
      flags &= ~kLeftHeld;
      onLButtonUp(getCursorCanvasPos(), 0);
    }
    return 0;
  }
  const bool alt = keyDown(VK_MENU);
  if (interactionFlags & kAltZoom) {
    // Letting go of Alt is noticed at the next message of any kind, at the latest the next timer
    // tick.
    if (m == WM_LBUTTONUP || m == WM_RBUTTONUP || !alt) {
      endAltZoom(true);
      return 1;
    }
    if (m == WM_TIMER && *wParam == kZoomTimer) {
      // Each tick zooms one step around the pressed point, one way for the left button and the
      // other for the right. With both held the left one wins.
      if (keyDown(VK_LBUTTON))
        onMouseWheel(menuPoint, 0, 1);
      else if (keyDown(VK_RBUTTON))
        onMouseWheel(menuPoint, 0, -1);
      return 1;
    }
  }
  if (alt && (m == WM_LBUTTONDOWN || m == WM_LBUTTONDBLCLK || m == WM_RBUTTONDOWN)) {
    interactionFlags |= kAltZoom;
    menuPoint = POINT{GET_X_LPARAM(*lParam), GET_Y_LPARAM(*lParam)};
    if (canvas.pixels && (canvas.canvasFlags & Canvas::kBottomUp))
      menuPoint.y = canvas.height - 1 - menuPoint.y;
    if (hwnd) {
      SetTimer(hwnd, kZoomTimer, kZoomIntervalMs, nullptr);
      SetCapture(hwnd);
    }
    return 1;
  }
  return 0;
}

}  // namespace KYXUtils
