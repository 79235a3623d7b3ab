/*
 * Binds Win32 windows and dialogs to CIWnd objects. A static procedure attaches an object while
 * its window is being created, looks it up by handle in a sorted list for later messages and
 * passes them to virtual handlers, until WM_DESTROY detaches it. The flag kCreatorOwned decides
 * whether that last step also deletes the object. A window may own a canvas, a 32-bit bitmap whose
 * pixels the drawing functions write directly; WM_PAINT has it redrawn only when it is marked
 * dirty and then copies it out. A small text input with its own message loop and two registry
 * helpers build on the same platform calls.
 */
#include "gui/win32/CIWnd.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <string>

#include "platform/host/WideFormat.h"
#include "platform/win32/Module.h"
#include "platform/win32/Registry.h"
#include "platform/win32/WinError.h"

namespace KYXUtils {

namespace {

constexpr WCHAR kInstantableClass[] = u"CIWndInstantable";
// The two constants belong together: a full weight of 2048 is 1 << 11, so blend's shift divides by
// exactly one whole.
constexpr int kBlendShift = 11;
constexpr float kBlendOne = 2048.0f;
// The outline's splat weight per unit of opacity: 2048 / 255.
constexpr float kOpacityWeight = 8.031373f;
// textExtent formats into a bounded text; longer ones are cut.
constexpr size_t kExtentTextUnits = 1024;
// The outline of a huge ellipse is not worth more points than this.
constexpr double kMaxOutlinePoints = 1 << 20;

// The size of the client area, since create adds the frame for a window with a style.
constexpr int kInputWidth = 300;
constexpr int kInputHeight = 50;
// Must differ from IDOK, or the edit's own notifications would pass for a press of the OK button.
constexpr int kInputEditId = 254;

// std::less orders unrelated pointers consistently, which the built-in < does not promise and the
// binary searches need.
bool lessHandle(HWND a, HWND b) {
  return std::less<HWND>()(a, b);
}

// Looks the module up by the address of a function in it, so code in a DLL gets the DLL's handle
// and not the program's. The reference count stays as it was, so nothing has to be freed.
HINSTANCE thisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&CIWnd::windowProc), &module);
  return module;
}

CIWnd* makePlainWindow() {
  return new CIWnd;
}

// The result points at the entry inside the list, so use it before the list changes.
const CIWnd::ClsCouple* findClass(const WCHAR* className) {
  for (const CIWnd::ClsCouple& c : CIWnd::classList())
    if (std::u16string_view(c.className) == std::u16string_view(className)) return &c;
  return nullptr;
}

// The client area's size and where its origin lies on the screen; the desktop's without a window.
void clientArea(HWND window, int* w, int* h, POINT* origin) {
  HWND of = window ? window : GetDesktopWindow();
  RECT r = {};
  GetClientRect(of, &r);
  *w = r.right - r.left;
  *h = r.bottom - r.top;
  *origin = POINT{0, 0};
  ClientToScreen(of, origin);
}

int channel(COLORREF c, int shift) {
  return static_cast<int>((c >> shift) & 0xFF);
}

}  // namespace

// ---- WLIST and the class list ----

int CIWnd::WLIST::find(HWND window) const {
  // Binary search that relies on the list being ordered by handle. The hwnd of a listed object
  // must therefore not change until the object has been removed.
  int lo = 0;
  int hi = count - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    HWND at = data[mid]->hwnd;
    if (at == window) return mid;
    if (lessHandle(at, window))
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

// Finds the first entry that does not sort before the new one and inserts there, which keeps the
// order that find needs. The object's hwnd must be set before the call.
bool CIWnd::WLIST::add(CIWnd* wnd) {
  int lo = 0;
  int hi = count;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (compare(wnd, data[mid]))
      lo = mid + 1;
    else
      hi = mid;
  }
  return insert(lo, wnd);
}

// Searches by object and not by handle, so it needs neither the order nor a valid hwnd. The object
// itself is not deleted, and one that is not listed changes nothing.
void CIWnd::WLIST::remove(CIWnd* wnd) {
  for (int i = 0; i < count; ++i) {
    if (data[i] != wnd) continue;
    // The ranges overlap, hence memmove. With 5 entries and i = 2, the last 2 pointers move down
    // one place and the order is kept.
    memmove(static_cast<void*>(data + i), static_cast<const void*>(data + i + 1),
            size_t(count - i - 1) * sizeof(CIWnd*));
    --count;
    return;
  }
}

// A local static is built on the first call, so static initializers elsewhere can use the list
// whatever order they run in.
CIWnd::WLIST& CIWnd::windowList() {
  static WLIST list;
  return list;
}

KyxArray<CIWnd::ClsCouple>& CIWnd::classList() {
  static KyxArray<ClsCouple> list;
  return list;
}

namespace {
// Both lists exist, empty, once the library has loaded, and are freed as it unloads.
[[maybe_unused]] CIWnd::WLIST& ciwndWindowListAtLoad = CIWnd::windowList();
[[maybe_unused]] KyxArray<CIWnd::ClsCouple>& ciwndClassListAtLoad = CIWnd::classList();
}  // namespace

CIWnd* CIWnd::fromHandle(HWND window) {
  if (!window) return nullptr;
  WLIST& list = windowList();
  const int at = list.find(window);
  return at < 0 ? nullptr : list[at];
}

// A class name that is already listed succeeds at once and keeps its first factory and brush. A
// name enters the list only after Windows has accepted the class, so windowProc can find the
// factory for it.
bool CIWnd::registerControlClass(HINSTANCE instance, const WCHAR* className, Factory factory,
                                 HBRUSH backgroundBrush) {
  if (!className) return false;
  if (findClass(className)) return true;
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  // Without CS_DBLCLKS the windows would get no WM_LBUTTONDBLCLK; the two redraw styles invalidate
  // the whole client area whenever its size changes.
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = backgroundBrush;
  wc.lpszClassName = className;
  if (!RegisterClassExW(&wc)) return false;
  ClsCouple couple = {};
  // At most kNameUnits - 1 units are copied, so the zeros already in the couple terminate the
  // name.
  const size_t n = std::min(std::u16string_view(className).size(), size_t(ClsCouple::kNameUnits - 1));
  memcpy(couple.className, className, n * sizeof(WCHAR));
  couple.factory = factory;
  return classList().append(couple);
}

// ---- Creation and destruction ----

CIWnd::~CIWnd() {
  // Destroys only a window that still maps to this object. DestroyWindow sends WM_DESTROY before
  // it returns, and by now only the CIWnd part of the object is left, so the onDestroy of a
  // derived class does not run on this path.
  if (hwnd && fromHandle(hwnd) == this) {
    // The window's WM_DESTROY must not delete the object being destroyed here.
    flags |= kCreatorOwned;
    DestroyWindow(hwnd);
  }
  canvas.release();
}

// Centres the window on the parent's client area, or on the desktop without a parent. For a parent
// 800 wide with its origin at 100 and w = 300, left is 100 + 400 - 150 = 350. An object that
// already has a window is refused.
bool CIWnd::create(int w, int h, const WCHAR* title, HWND parent, DWORD style, DWORD exStyle,
                   HBRUSH backgroundBrush) {
  int cw = 0;
  int ch = 0;
  POINT origin;
  clientArea(parent, &cw, &ch, &origin);
  if (hwnd) return false;
  const HINSTANCE instance = thisModule();
  // The brush counts only on the first call, because later ones find the class already listed.
  registerControlClass(instance, kInstantableClass, makePlainWindow, backgroundBrush);
  RECT r;
  r.left = origin.x + cw / 2 - w / 2;
  r.top = origin.y + ch / 2 - h / 2;
  r.right = r.left + w;
  r.bottom = r.top + h;
  // Grows the rectangle by the frame, so that w and h remain the size of the client area.
  if (style != 0) AdjustWindowRectEx(&r, style, FALSE, exStyle);
  // Passing this as the creation parameter makes windowProc attach this object and mark it as
  // owned by its creator. It also sets hwnd, during the call.
  HWND made = CreateWindowExW(exStyle, kInstantableClass, title, style, r.left, r.top, r.right - r.left,
                              r.bottom - r.top, parent, nullptr, instance, this);
  return made != nullptr;
}

// The modal form returns only when the dialog has ended, with the 1 that dialogProc passes to
// EndDialog; the modeless form returns at once with 1 or 0 for success. The object must outlive
// the dialog, as its messages are routed to it.
INT_PTR CIWnd::showDialog(HINSTANCE instance, int templateId, HWND parent, bool modal) {
  const LPCWSTR name = MAKEINTRESOURCEW(templateId);
  if (modal) return DialogBoxParamW(instance, name, parent, dialogProc, reinterpret_cast<LPARAM>(this));
  HWND made = CreateDialogParamW(instance, name, parent, dialogProc, reinterpret_cast<LPARAM>(this));
  if (made) hwnd = made;
  return made != nullptr;
}

// Messages that come before WM_INITDIALOG, or after WM_DESTROY, find no object and get the default
// handling that FALSE asks for.
INT_PTR CALLBACK CIWnd::dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* wnd = reinterpret_cast<CIWnd*>(lParam);
    if (!wnd) return FALSE;
    wnd->hwnd = dialog;
    windowList().add(wnd);
    wnd->onInitDialog();
    return TRUE;
  }
  CIWnd* wnd = fromHandle(dialog);
  if (!wnd) return FALSE;
  if (message == WM_COMMAND) {
    const int id = LOWORD(wParam);
    if (id != IDOK && id != IDCANCEL) return FALSE;
    // The handler runs while the controls still exist, so it can read them. Both buttons end the
    // dialog with 1, so only the handlers tell OK from Cancel.
    if (id == IDOK)
      wnd->onOK();
    else
      wnd->onCancel();
    EndDialog(dialog, 1);
    return TRUE;
  }
  if (message == WM_DESTROY) {
    windowList().remove(wnd);
    // The dialog is gone: the object may show it again.
    wnd->hwnd = nullptr;
  }
  return FALSE;
}

LRESULT CALLBACK CIWnd::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The object is attached here, ahead of WM_CREATE, so that its handlers see creation from the
  // start. Any message that arrives even earlier finds no object and gets the default handling.
  if (message == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    WCHAR className[ClsCouple::kNameUnits] = {};
    GetClassNameW(window, className, ClsCouple::kNameUnits);
    CIWnd* wnd = cs ? static_cast<CIWnd*>(cs->lpCreateParams) : nullptr;
    // The creation parameter must be null or point to a CIWnd. With a pointer the creator keeps
    // ownership; without one the factory of the class makes the object, and WM_DESTROY deletes it.
    if (wnd) {
      wnd->flags |= kCreatorOwned;
    } else if (const ClsCouple* c = findClass(className)) {
      if (c->factory) wnd = c->factory();
    }
    // Without an object (no factory, or it could not make one) the window is a plain one.
    if (wnd) {
      wnd->hwnd = window;
      if (windowList().add(wnd)) {
        wnd->onNcCreate(cs);
      } else {
        // An object that is not listed would never get WM_DESTROY, so one made by the factory has
        // to be deleted now. The window then lives on as a plain one.
        wnd->hwnd = nullptr;
        if (!(wnd->flags & kCreatorOwned)) delete wnd;
      }
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }
  CIWnd* wnd = fromHandle(window);
  if (!wnd) return DefWindowProcW(window, message, wParam, lParam);
  return wnd->dispatch(message, wParam, lParam);
}

bool CIWnd::makeCanvas() {
  if (!canvas.memoryDC) canvas.memoryDC = CreateCompatibleDC(nullptr);
  if (!canvas.memoryDC) return false;
  // Text then leaves the pixels between its strokes as they were drawn.
  SetBkMode(canvas.memoryDC, TRANSPARENT);
  RECT r = {};
  GetClientRect(hwnd, &r);
  return canvas.resizeCanvas(r.right - r.left, r.bottom - r.top);
}

// A case that breaks goes on to DefWindowProcW after its handler, and one that returns ends the
// message. The handle is copied first because a handler may destroy the window, which clears hwnd
// and can delete the object; the final call uses only locals.
LRESULT CIWnd::dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND window = hwnd;
  // The filter gets pointers, so it can change a message for the code below as well as swallow it.
  if (onPreFilter(&message, &wParam, &lParam)) return 0;
  // Meaningful for mouse messages only. The wheel message alone carries screen coordinates and
  // needs the conversion.
  POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  if (message == WM_MOUSEWHEEL) ScreenToClient(window, &pt);
  const bool hasCanvas = canvas.pixels != nullptr;
  // Handlers get y in the canvas's own direction: with a height of 100, the top row 0 arrives as
  // 99.
  if (hasCanvas && (canvas.canvasFlags & Canvas::kBottomUp)) pt.y = canvas.height - 1 - pt.y;
  const int keys = static_cast<int>(wParam);

  switch (message) {
    case WM_CREATE:
      // The canvas comes first so that onCreate can already draw on it.
      if (wantsCanvas()) makeCanvas();
      onCreate(reinterpret_cast<CREATESTRUCTW*>(lParam));
      break;
    case WM_DESTROY: {
      // The order matters: the object leaves the list so that no later message reaches it,
      // onDestroy still sees the handle, and clearing hwnd keeps the destructor from destroying
      // the window again. After the delete only locals may be used.
      windowList().remove(this);
      onDestroy();
      hwnd = nullptr;
      if (!(flags & kCreatorOwned)) delete this;
      return DefWindowProcW(window, message, wParam, lParam);
    }
    case WM_SIZE:
      // A real change of size marks the canvas dirty, so the next WM_PAINT redraws it. A minimized
      // window reports 0 x 0 and gets a canvas of 1 x 1.
      if (hasCanvas) canvas.resizeCanvas(LOWORD(lParam), HIWORD(lParam));
      onSize(LOWORD(lParam), HIWORD(lParam), wParam);
      break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      if (drawsFocusFrame()) SendMessageW(window, WM_NCPAINT, 1, 0);
      break;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(window, &ps);
      if (hasCanvas) {
        // A window that is merely uncovered needs just the copy below; onPaint runs only after
        // something has set kDirty.
        if (canvas.canvasFlags & Canvas::kDirty) onPaint(&ps);
        // With an owner the canvas is shown in the owner's client area, at its top left corner,
        // instead of in this window.
        CIWnd* target = owner ? owner : this;
        HDC dc = target == this ? ps.hdc : GetDC(target->hwnd);
        if (dc) BitBlt(dc, 0, 0, canvas.width, canvas.height, canvas.memoryDC, 0, 0, SRCCOPY);
        if (dc && target != this) ReleaseDC(target->hwnd, dc);
        canvas.canvasFlags &= ~Canvas::kDirty;
      } else {
        onPaint(&ps);
      }
      EndPaint(window, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      // The copy of the canvas covers the whole client area, so erasing it first would only make
      // it flicker.
      if (hasCanvas || onEraseBackground()) return 1;
      break;
    case WM_SETCURSOR:
      // Returning 1 keeps DefWindowProcW from putting the arrow of the class back.
      if (onSetCursor(reinterpret_cast<HWND>(wParam), LOWORD(lParam), HIWORD(lParam))) return 1;
      break;
    case WM_NCPAINT: {
      HWND parent = GetParent(window);
      if (!drawsFocusFrame() || GetFocus() != window || !parent) break;
      // The normal frame has to be painted here, because this path returns without reaching the
      // default call at the end. The focus rectangle then goes one pixel outside the window, and
      // so into the parent's DC.
      DefWindowProcW(window, WM_NCPAINT, 1, 0);
      RECT r = {};
      GetWindowRect(window, &r);
      MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
      r.left -= 1;
      r.top -= 1;
      r.right += 1;
      r.bottom += 1;
      if (HDC dc = GetDC(parent)) {
        DrawFocusRect(dc, &r);
        ReleaseDC(parent, dc);
      }
      return 0;
    }
    case WM_KEYDOWN:
      onKeyDown(wParam, lParam);
      break;
    case WM_KEYUP:
      onKeyUp(wParam, lParam);
      break;
    case WM_CHAR:
      onChar(wParam, lParam);
      break;
    case WM_COMMAND:
      onCommand(LOWORD(wParam));
      break;
    case WM_TIMER:
      onTimer(wParam);
      break;
    case WM_CTLCOLORSTATIC:
      return reinterpret_cast<LRESULT>(
          onCtlColorStatic(reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam)));
    case WM_MOUSEMOVE:
      // A button may have been released over another window, whose release message never came
      // here. The key state of each move clears such stale flags.
      if (!(wParam & MK_LBUTTON)) flags &= ~kLeftHeld;
      if (!(wParam & MK_MBUTTON)) flags &= ~kMiddleHeld;
      if (!(wParam & MK_RBUTTON)) flags &= ~kRightHeld;
      onMouseMove(pt, keys);
      return 0;
    case WM_LBUTTONDOWN:
      // A click does not focus a child window by itself, and without the focus the key messages
      // would go elsewhere.
      SetFocus(window);
      flags |= kLeftHeld;
      onLButtonDown(pt, keys);
      return 0;
    case WM_MBUTTONDOWN:
      SetFocus(window);
      flags |= kMiddleHeld;
      onMButtonDown(pt, keys);
      return 0;
    case WM_RBUTTONDOWN:
      SetFocus(window);
      flags |= kRightHeld;
      onRButtonDown(pt, keys);
      return 0;
    case WM_LBUTTONUP:
      flags &= ~kLeftHeld;
      onLButtonUp(pt, keys);
      return 0;
    case WM_MBUTTONUP:
      flags &= ~kMiddleHeld;
      onMButtonUp(pt, keys);
      return 0;
    case WM_RBUTTONUP:
      flags &= ~kRightHeld;
      onRButtonUp(pt, keys);
      return 0;
    case WM_LBUTTONDBLCLK:
      // The second press of a double click comes as this message in place of WM_LBUTTONDOWN, and
      // it does not count as holding the button.
      flags &= ~kLeftHeld;
      onLButtonDblClk(pt, keys);
      return 0;
    case WM_MOUSEWHEEL:
      // For the wheel the low word holds the keys and the high word the signed rotation, so wParam
      // cannot be passed whole.
      onMouseWheel(pt, LOWORD(wParam), GET_WHEEL_DELTA_WPARAM(wParam));
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// ---- The canvas ----

bool CIWnd::Canvas::resizeCanvas(int newWidth, int newHeight) {
  if (newWidth <= 0 || newHeight <= 0) newWidth = newHeight = 1;
  // The same size keeps the bitmap with its contents and does not mark it dirty.
  if (bitmap && width == newWidth && height == newHeight) return true;
  if (!memoryDC) {
    memoryDC = CreateCompatibleDC(nullptr);
    if (!memoryDC) return false;
    SetBkMode(memoryDC, TRANSPARENT);
  }
  if (bitmap) {
    DeleteObject(bitmap);
    bitmap = nullptr;
  }
  // If the new bitmap cannot be made, the null pixels turn the drawing functions into no-ops, and
  // the size of -1 makes the next call try again.
  pixels = nullptr;
  width = height = -1;
  struct {
    BITMAPINFOHEADER header;
    DWORD masks[3];
  } info = {};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = newWidth;
  // A negative height stores the top row first, so pixel (x, y) is pixels[y * width + x]; rows of
  // 32-bit pixels have no padding.
  info.header.biHeight = -newHeight;
  info.header.biPlanes = 1;
  info.header.biBitCount = 32;
  info.header.biCompression = BI_BITFIELDS;
  // The masks put red in the lowest byte, as in a COLORREF, so colours are stored without swapping
  // channels.
  info.masks[0] = 0xFF;
  info.masks[1] = 0xFF00;
  info.masks[2] = 0xFF0000;
  void* bits = nullptr;
  HBITMAP made = CreateDIBSection(memoryDC, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits,
                                  nullptr, 0);
  if (!made || !bits) return false;
  SelectObject(memoryDC, made);
  bitmap = made;
  pixels = static_cast<uint32_t*>(bits);
  width = newWidth;
  height = newHeight;
  canvasFlags |= kDirty;
  return true;
}

void CIWnd::Canvas::release() {
  // The DC goes first, because a bitmap cannot be deleted while it is selected into one.
  if (memoryDC) DeleteDC(memoryDC);
  if (bitmap) DeleteObject(bitmap);
  memoryDC = nullptr;
  bitmap = nullptr;
  pixels = nullptr;
  width = height = -1;
}

// Takes y in the canvas's direction, whereas setPixel and blend expect rows counted from the top.
// Outside the canvas the result is CLR_INVALID.
COLORREF CIWnd::Canvas::pixel(int x, int y) const {
  if (canvasFlags & kBottomUp) y = height - 1 - y;
  if (!pixels || x < 0 || y < 0 || x >= width || y >= height) return CLR_INVALID;
  return pixels[size_t(y) * size_t(width) + size_t(x)];
}

// Scales before it flips, as the flip works in pixels: with both flags and a height of 100, y =
// 0.25 becomes 25 and then 74.
void CIWnd::Canvas::toPixels(float& x, float& y) const {
  if (canvasFlags & kNormalized) {
    x *= static_cast<float>(width);
    y *= static_cast<float>(height);
  }
  if (canvasFlags & kBottomUp) y = static_cast<float>(height - 1) - y;
}

// Moves each channel towards the colour by weight / 2048, for weights of 0 to 2048. From 0 to 255
// with weight 1024 gives 261120 >> 11 = 127; 2048 gives the colour exactly. The top byte of the
// pixel becomes 0.
void CIWnd::Canvas::blend(int x, int y, COLORREF colour, int weight) {
  if (!pixels || x < 0 || y < 0 || x >= width || y >= height) return;
  uint32_t& p = pixels[size_t(y) * size_t(width) + size_t(x)];
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int old = channel(p, shift);
    const int now = old + ((weight * (channel(colour, shift) - old)) >> kBlendShift);
    out |= static_cast<uint32_t>(now & 0xFF) << shift;
  }
  p = out;
}

void CIWnd::Canvas::setPixel(int x, int y, COLORREF colour) {
  if (!pixels || x < 0 || y < 0 || x >= width || y >= height) return;
  pixels[size_t(y) * size_t(width) + size_t(x)] = colour & 0xFFFFFF;
}

// With kOpacity the top byte of the colour is its opacity: 128 gives a total weight of about 1028
// out of 2048. Without the flag that byte is ignored.
void CIWnd::Canvas::plotPoint(float x, float y, COLORREF colour) {
  toPixels(x, y);
  const float scale = (canvasFlags & kOpacity) ? static_cast<float>(colour >> 24) / 255.0f : 1.0f;
  splat(x, y, colour, scale * kBlendOne);
}

// Bilinear weights onto the four pixels around a point already in pixels; scale turns a weight into w.
void CIWnd::Canvas::splat(float x, float y, COLORREF colour, float scale) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  const float fx0 = std::floor(x);
  const float fy0 = std::floor(y);
  // Far outside: nothing to plot, and no integer to overflow.
  if (fx0 < -2.0f || fy0 < -2.0f || fx0 > static_cast<float>(width) || fy0 > static_cast<float>(height)) return;
  const int ix = static_cast<int>(fx0);
  const int iy = static_cast<int>(fy0);
  const float fx = x - fx0;
  const float fy = y - fy0;
  // The four weights add up to 1. A point at (10.25, 5) at full scale puts 1536 on pixel (10, 5)
  // and 512 on (11, 5). Bit 0 of k picks the column and bit 1 the row, and blend drops pixels off
  // the canvas.
  const float weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  for (int k = 0; k < 4; ++k) {
    const int w = static_cast<int>(std::floor(weights[k] * scale + 0.5f));
    if (w != 0) blend(ix + (k & 1), iy + (k >> 1), colour, w);
  }
}

void CIWnd::Canvas::drawLine(float x0, float y0, float x1, float y1, COLORREF colour, uint32_t dashMask) {
  toPixels(x0, y0);
  toPixels(x1, y1);
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  // Clip on each axis to 0 ... size; both ends beyond the same edge draw nothing.
  auto clipAxis = [](float& a0, float& b0, float& a1, float& b1, float limit) {
    if ((a0 < 0 && a1 < 0) || (a0 > limit && a1 > limit)) return false;
    // Slides one end along the line to the edge. The division cannot be by zero: the test above
    // has ruled out both ends lying beyond the same edge, so they differ on this axis.
    auto moveTo = [&](float& a, float& b, float aOther, float bOther, float to) {
      const float t = (to - a) / (aOther - a);
      b = b + t * (bOther - b);
      a = to;
    };
    if (a0 < 0) moveTo(a0, b0, a1, b1, 0);
    if (a0 > limit) moveTo(a0, b0, a1, b1, limit);
    if (a1 < 0) moveTo(a1, b1, a0, b0, 0);
    if (a1 > limit) moveTo(a1, b1, a0, b0, limit);
    return true;
  };
  if (!clipAxis(x0, y0, x1, y1, static_cast<float>(width))) return;
  if (!clipAxis(y0, x0, y1, x1, static_cast<float>(height))) return;
  const float length = std::max(std::fabs(x1 - x0), std::fabs(y1 - y0));
  // Two samples for each pixel of the longer axis: from (0, 0) to (10, 4) there are 20 steps of
  // 0.5 and 0.2. The end point is not plotted, so joined lines do not draw their common point
  // twice. A line of no length still plots one point.
  const int n = std::max(1, 2 * static_cast<int>(std::floor(length + 0.5f)));
  const float dx = (x1 - x0) / static_cast<float>(n);
  const float dy = (y1 - y0) / static_cast<float>(n);
  const float scale = (canvasFlags & kOpacity) ? static_cast<float>(colour >> 24) / 255.0f * kBlendOne : kBlendOne;
  for (int i = 0; i < n; ++i) {
    // The mask tests bits of the step number: 8 inverts the colour for every second group of 8
    // steps, about 4 pixels, and 0 gives a solid line. The inversion leaves the opacity byte
    // alone.
    const COLORREF c = (dashMask & static_cast<uint32_t>(i)) ? colour ^ 0xFFFFFF : colour;
    splat(x0 + dx * static_cast<float>(i), y0 + dy * static_cast<float>(i), c, scale);
  }
}

// The pen keeps the coordinates as they were given, because drawLine converts them to pixels
// itself.
void CIWnd::Canvas::lineTo(float x, float y, COLORREF colour) {
  drawLine(penPos[0], penPos[1], x, y, colour, 0);
  penPos[0] = x;
  penPos[1] = y;
}

void CIWnd::Canvas::drawEllipse(float cx, float cy, float rx, float ry, COLORREF colour, bool filled) {
  toPixels(cx, cy);
  if (canvasFlags & kNormalized) {
    rx *= static_cast<float>(width);
    ry *= static_cast<float>(height);
  }
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(rx) || !std::isfinite(ry)) return;
  if (filled) {
    // A flat ellipse has no inside; its weights would divide by zero.
    if (rx <= 0 || ry <= 0 || !pixels) return;
    // Wholly off the canvas: nothing to set, and a box far outside would not fit an int.
    if (cx + rx < -2 || cy + ry < -2 || cx - rx > static_cast<float>(width + 1) ||
        cy - ry > static_cast<float>(height + 1))
      return;
    // A margin of one pixel leaves room for the soft edge, and limiting the values before the
    // casts keeps them within an int.
    const int x0 = std::max(0, static_cast<int>(std::floor(std::max(-1.0f, cx - rx))) - 1);
    const int y0 = std::max(0, static_cast<int>(std::floor(std::max(-1.0f, cy - ry))) - 1);
    const int x1 = static_cast<int>(std::min(static_cast<float>(width - 1), std::ceil(cx + rx) + 1));
    const int y1 = static_cast<int>(std::min(static_cast<float>(height - 1), std::ceil(cy + ry) + 1));
    const double rx2 = double(rx) * rx;
    const double ry2 = double(ry) * ry;
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const double dx = x - cx;
        const double dy = y - cy;
        // f is 1 at the centre, 0 on the edge and negative outside. Divided by its gradient it
        // approximates the distance to the edge in pixels, and s is the signed square of that. For
        // a radius of 10, dx = 9 gives s = 1.11 and solid colour, dx = 10 gives 0 and half weight,
        // and dx = 11 gives -0.91 and a weight of 91. The 1e-12 guards the centre, where the
        // gradient is zero.
        const double f = 1 - (dx * dx / rx2 + dy * dy / ry2);
        const double gx = 2 * dx / rx2;
        const double gy = 2 * dy / ry2;
        const double g = gx * gx + gy * gy + 1e-12;
        const double s = f * std::fabs(f) / g;
        if (s >= 1)
          setPixel(x, y, colour);
        else if (s >= -1)
          blend(x, y, colour, static_cast<int>(std::floor(1024 * s + 1024.5)));
      }
    }
    return;
  }
  // With both radii zero the next line would divide by zero.
  if (rx + ry < 1e-6f) return;
  const double h = std::pow((double(rx) - ry) / (double(rx) + ry), 2);
  // Ramanujan's approximation of the perimeter plus 16, so the points lie about a pixel apart: two
  // radii of 10 give 16 + 62.8, hence 78 points.
  const double points = 16 + M_PI * (double(rx) + ry) * (1 + 3 * h / (10 + std::sqrt(4 - 3 * h)));
  const int n = static_cast<int>(std::min(points, kMaxOutlinePoints));
  // The point is turned by a fixed rotation each step instead of calling sin and cos. Taking 2 pi
  // / n as the sine makes the step slightly larger than needed, so the outline closes with a small
  // overlap. Deriving the cosine from it keeps the radius from drifting.
  const double sine = 2 * M_PI / n;
  const double cosine = std::sqrt(1 - sine * sine);
  const float scale = (canvasFlags & kOpacity) ? static_cast<float>(colour >> 24) * kOpacityWeight : kBlendOne;
  double ux = 1;
  double uy = 0;
  for (int k = 0; k < n; ++k) {
    const float x = cx + rx * static_cast<float>(ux);
    const float y = cy + ry * static_cast<float>(uy);
    if (std::fabs(x) < 1e9f && std::fabs(y) < 1e9f) {
      // Integer parts by truncation, weights truncated.
      const int ix = static_cast<int>(x);
      const int iy = static_cast<int>(y);
      const float fx = x - static_cast<float>(ix);
      const float fy = y - static_cast<float>(iy);
      blend(ix, iy, colour, static_cast<int>((1 - fx) * (1 - fy) * scale));
      blend(ix + 1, iy, colour, static_cast<int>(fx * (1 - fy) * scale));
      blend(ix, iy + 1, colour, static_cast<int>((1 - fx) * fy * scale));
      blend(ix + 1, iy + 1, colour, static_cast<int>(fx * fy * scale));
    }
    // Held apart because the new uy still needs the old ux.
    const double nx = ux * cosine - uy * sine;
    uy = ux * sine + uy * cosine;
    ux = nx;
  }
}

// A negative size extends the other way and includes the start pixel: x = 10 with w = -3 fills 8
// to 10. Bottom-up uses the same rule, so y = 0 with h = 3 on a height of 100 fills rows 97 to 99.
// The 64-bit sums cannot overflow.
void CIWnd::Canvas::fillRect(int x, int y, int w, int h, COLORREF colour) {
  if (!pixels) return;
  int64_t left = x;
  int64_t top = y;
  int64_t cx = w;
  int64_t cy = h;
  if (canvasFlags & kBottomUp) {
    top = int64_t(height) - 1 - top;
    cy = -cy;
  }
  if (cx < 0) {
    left += cx + 1;
    cx = -cx;
  }
  if (cy < 0) {
    top += cy + 1;
    cy = -cy;
  }
  const int64_t x0 = std::max<int64_t>(left, 0);
  const int64_t y0 = std::max<int64_t>(top, 0);
  const int64_t x1 = std::min<int64_t>(left + cx, width);
  const int64_t y1 = std::min<int64_t>(top + cy, height);
  for (int64_t py = y0; py < y1; ++py)
    for (int64_t px = x0; px < x1; ++px) pixels[py * width + px] = colour & 0xFFFFFF;
}

void CIWnd::Canvas::drawDashedRect(int x0, int y0, int x1, int y1) {
  if (!pixels) return;
  if (canvasFlags & kBottomUp) {
    y0 = height - 1 - y0;
    y1 = height - 1 - y1;
  }
  // Four black pixels, then four white ones, counted from the canvas edge and not from the
  // rectangle, so the dashes stay in place while a corner is dragged.
  auto dash = [](int running) { return ((running >> 2) & 1) ? COLORREF(0xFFFFFF) : COLORREF(0); };
  // Works in either direction, which the flip above makes necessary: from 5 to 2 gives 3 to 5.
  auto clampRun = [](int from, int to, int limit, int* lo, int* hi) {
    // The run from `from` towards `to` without `to`, limited to 0 ... limit - 1.
    *lo = from <= to ? from : to + 1;
    *hi = from <= to ? to - 1 : from;
    *lo = std::max(*lo, 0);
    *hi = std::min(*hi, limit - 1);
  };
  int lo = 0;
  int hi = 0;
  clampRun(x0, x1, width, &lo, &hi);
  for (int x = lo; x <= hi; ++x) {
    setPixel(x, y0, dash(x));
    setPixel(x, y1, dash(x));
  }
  clampRun(y0, y1, height, &lo, &hi);
  for (int y = lo; y <= hi; ++y) {
    setPixel(x0, y, dash(y));
    setPixel(x1, y, dash(y));
  }
}

// Each channel is added modulo 256 without a carry into the next one, so 200 + 100 gives 44. The
// top byte of the pixel is kept.
void CIWnd::Canvas::addPixel(int x, int y, COLORREF colour) {
  if (canvasFlags & kBottomUp) y = height - 1 - y;
  if (!pixels || x < 0 || y < 0 || x >= width || y >= height) return;
  uint32_t& p = pixels[size_t(y) * size_t(width) + size_t(x)];
  uint32_t out = p & 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8)
    out |= static_cast<uint32_t>((channel(p, shift) + channel(colour, shift)) & 0xFF) << shift;
  p = out;
}

void CIWnd::Canvas::drawText(int x, int y, const WCHAR* text, COLORREF colour) {
  if (!memoryDC || !text) return;
  // Only the anchor is flipped; the text itself still hangs down from that point.
  if (canvasFlags & kBottomUp) y = height - 1 - y;
  SetTextColor(memoryDC, colour);
  TextOutW(memoryDC, x, y, text, static_cast<int>(std::u16string_view(text).size()));
}

// Measures with the font selected into the memory DC, the same one drawText uses. Without a DC or
// a format the size is 0 x 0.
SIZE CIWnd::Canvas::textExtent(const WCHAR* format, ...) {
  SIZE size = {0, 0};
  if (!memoryDC || !format) return size;
  va_list args;
  va_start(args, format);
  std::u16string text = HostText::fromUtf8(HostText::formatWide(format, args));
  va_end(args);
  if (text.size() > kExtentTextUnits) text.resize(kExtentTextUnits);
  GetTextExtentPoint32W(memoryDC, text.c_str(), static_cast<int>(text.size()), &size);
  return size;
}

// ---- The text input ----

namespace {

class InputWindow : public CIWnd {
 public:
  int wantsCanvas() override { return 0; }
  // Only leaves a mark for the loop in Input, which must read the edit before the window is
  // destroyed.
  void onCommand(int id) override {
    if (id == IDOK) flags |= kInputOk;
  }
  void onKeyDown(WPARAM key, LPARAM) override {
    if (key == VK_ESCAPE) DestroyWindow(hwnd);
  }
};

}  // namespace

// Runs its own message loop until OK, Escape, closing the window or WM_QUIT. The result is 1 in
// each case, so a cancelled input shows only in the buffer being left as it was. The window object
// may live on the stack because create marks it as owned by its creator.
int CIWnd::Input(const WCHAR* title, WCHAR* buffer, int size, HWND parent) {
  InputWindow input;
  if (!input.create(kInputWidth, kInputHeight, title, parent, WS_CAPTION | WS_SYSMENU, WS_EX_TOOLWINDOW,
                    reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1)))
    return 1;
  const HINSTANCE instance = thisModule();
  RECT client = {};
  GetClientRect(input.hwnd, &client);
  const int cw = client.right;
  const int ch = client.bottom;
  CreateWindowExW(0, u"BUTTON", u"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, cw / 2 - 50, ch - 25,
                  100, 20, input.hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), instance, nullptr);
  HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, u"EDIT", buffer ? buffer : u"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL,
                              2, 2, cw - 4, 20, input.hwnd,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kInputEditId)), instance, nullptr);
  SetFocus(edit);
  const int length = GetWindowTextLengthW(edit);
  // Equal start and end select nothing and put the caret after the existing text.
  SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(length), length);
  ShowWindow(input.hwnd, SW_SHOW);
  input.flags &= ~kInputOk;

  MSG msg;
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // The thread's loop must still see its WM_QUIT.
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    const BOOL handled = input.hwnd && IsDialogMessageW(input.hwnd, &msg);
    if (!handled) {
      // Other windows of the thread keep working while the input waits.
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    } else if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
      // IsDialogMessageW consumes Escape as a cancel command, which InputWindow ignores, so the
      // loop has to close the window itself.
      if (input.hwnd) DestroyWindow(input.hwnd);
      break;
    }
    // The message just handled may have closed the window, and the edit with it, so this test
    // comes before the text is read.
    if (!input.hwnd) break;
    if (input.flags & kInputOk) {
      if (buffer && size > 0) GetWindowTextW(edit, buffer, size);
      break;
    }
  }
  if (input.hwnd) DestroyWindow(input.hwnd);
  return 1;
}

// ---- Registry values ----

int readRegistryDword(const char* subKey, const char* valueName, int defaultValue) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return defaultValue;
  DWORD value = 0;
  DWORD type = 0;
  DWORD bytes = sizeof value;
  const LONG status = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes);
  RegCloseKey(key);
  // Only a 4-byte value is one; anything else reads as missing.
  if (status != ERROR_SUCCESS || bytes != sizeof value) return defaultValue;
  return static_cast<int>(value);
}

// Creates the key if needed. A failure, such as missing rights to write under HKEY_LOCAL_MACHINE,
// is not reported. Negative numbers survive the round trip: -1 is stored as 0xFFFFFFFF and
// readRegistryDword casts it back.
void writeRegistryDword(const char* subKey, const char* valueName, int value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  const DWORD stored = static_cast<DWORD>(value);
  RegSetValueExA(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&stored), sizeof stored);
  RegCloseKey(key);
}

}  // namespace KYXUtils
