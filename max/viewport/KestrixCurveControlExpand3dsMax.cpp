/*
 * Gives a second curve control a top-level window of its own and takes the two down together.
 * createWindow makes the window, stores this object in its user data and builds the control inside
 * it; windowProc finds the object through that user data and keeps the control as large as the
 * client area. Closing a live window, by its close button or through close, ends in WM_DESTROY and
 * so in dropControlAndWrapper. The allocator creates and deletes these objects, and the two
 * placement functions carry the window's place into and out of the control's settings.
 */
#include "max/viewport/KestrixCurveControlExpand3dsMax.h"

#include "gui/kit/GUIHandler.h"
#include "gui/kit/UIMetrics.h"
#include "kyxutils/KyxString.h"
#include "platform/host/Interface.h"
#include "platform/win32/Module.h"

namespace {

// The window class and its icon belong to the module that holds windowProc, which need not be the
// host's executable, so the module is looked up by that address.
HINSTANCE expandWindowModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&KestrixCurveControlExpand3dsMax::windowProc), &module);
  return module;
}

}  // namespace

void placeExpandedEditor(KestrixCurveControl::DisplaySettings& settings,
                         const CurveEditorPlacement* placement) {
  if (placement) {
    settings.expandedX = placement->x;
    settings.expandedY = placement->y;
    settings.expandedWidth = placement->width;
    settings.expandedHeight = placement->height;
    return;
  }
  RECT main{};
  GetWindowRect(GetCOREInterface()->GetMAXHWnd(), &main);
  // A main window spanning 0 to 1600 across and 0 to 900 down gives (400, 300). The width and
  // height in the settings stay as they are.
  settings.expandedX = main.left + (main.right - main.left) / 4;
  settings.expandedY = main.top + (main.bottom - main.top) / 3;
}

CurveEditorPlacement currentEditorPlacement(KestrixCurveControl* control) {
  int x = 0, y = 0, w = 0, h = 0;
  if (control->expand && control->expand->getGeometry(&x, &y, &w, &h))
    return CurveEditorPlacement{x, y, w, h, true};
  const KestrixCurveControl::DisplaySettings& s = control->settings;
  return CurveEditorPlacement{s.expandedX, s.expandedY, s.expandedWidth, s.expandedHeight, false};
}

EkvRamps::RampUiExpandInterface* KestrixCurveControlExpandAllocator3dsMax::create() {
  return new KestrixCurveControlExpand3dsMax;
}

void KestrixCurveControlExpandAllocator3dsMax::release(EkvRamps::RampUiExpandInterface* expand) {
  delete expand;
}

KestrixCurveControlExpand3dsMax::~KestrixCurveControlExpand3dsMax() {
  // Cuts the link from a window that outlives this object, so that its later messages find null
  // instead of a deleted object. The window itself is not destroyed here.
  if (hwnd && IsWindow(hwnd)) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
}

void KestrixCurveControlExpand3dsMax::createWindow(KYXGUI::GUIHandler* handler, const char* title, int zero,
                                                   int x, int y, int width, int height, bool hasEditor,
                                                   bool hasGradient, KestrixCurveControl* homeControl) {
  (void)zero;
  const HINSTANCE module = expandWindowModule();
  // Registered on every opening: a second registration fails harmlessly.
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_OWNDC;
  wc.lpfnWndProc = windowProc;
  wc.cbWndExtra = sizeof(void*);
  wc.hInstance = module;
  wc.hIcon = LoadIconW(module, MAKEINTRESOURCEW(kIconResource));
  wc.hIconSm = wc.hIcon;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);

  const float scale = getUIMetrics().getScale();
  KYXUtils::KyxString text(title ? title : "");
  Interface* ip = GetCOREInterface();
  hwnd =
      CreateWindowExW(0, kWindowClass, text.getWide(), WS_OVERLAPPEDWINDOW, x, y, int(float(width) * scale),
                      int(float(height) * scale), ip->GetMAXHWnd(), nullptr, module, nullptr);
  if (!hwnd) return;
  ip->RegisterDlgWnd(hwnd);
  // Messages sent while CreateWindowExW runs come before this link exists, so windowProc has to
  // cope with a null object.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

  wrapper = new KYXGUI::GenWnd;
  if (handler) handler->attachHostWindow(wrapper, hwnd);
  RECT client{};
  GetClientRect(hwnd, &client);
  control = new KestrixCurveControl;
  // Any result but 0 counts as failure: the control is deleted and getControl returns null, while
  // the window and wrapper stay and the window is still shown.
  if (control->create(homeControl ? homeControl->settings : KestrixCurveControl::DisplaySettings(), handler,
                      text.c_str(), wrapper, 0, 0, client.right - client.left, client.bottom - client.top,
                      hasEditor, hasGradient, nullptr, homeControl) != 0) {
    delete control;
    control = nullptr;
  }
  ShowWindow(hwnd, SW_SHOW);
}

void KestrixCurveControlExpand3dsMax::dropControlAndWrapper() {
  // Everything needed later is copied to locals and the members are cleared first, because
  // deleting the control may release this object. A repeated call then finds no control or wrapper
  // to drop.
  KYXGUI::GenWnd* w = wrapper;
  wrapper = nullptr;
  KestrixCurveControl* c = control;
  control = nullptr;
  HWND window = hwnd;
  if (window) {
    // Unlinked before the control is deleted, so that messages arriving during the teardown no
    // longer reach this object.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    GetCOREInterface()->UnRegisterDlgWnd(window);
  }
  // The twin hands its edits and this window's placement back to its home, which releases this object:
  // nothing of it is used after the twin is gone.
  delete c;
  if (w) w->DestroyWnd();
}

void KestrixCurveControlExpand3dsMax::close() {
  HWND window = hwnd;
  if (window && IsWindow(window)) {
    // WM_DESTROY takes the twin down.
    DestroyWindow(window);
    // DestroyWindow has already run WM_DESTROY by the time it returns, and this object may be gone
    // with it, so no member may be touched from here on.
    return;
  }
  // Without a live window no WM_DESTROY will come, so the control and wrapper are dropped
  // directly.
  dropControlAndWrapper();
}

bool KestrixCurveControlExpand3dsMax::getGeometry(int* x, int* y, int* width, int* height) {
  RECT r{};
  // On failure the four outputs are left unwritten; currentEditorPlacement then falls back to the
  // place in the settings.
  if (!hwnd || !GetWindowRect(hwnd, &r)) return false;
  *x = r.left;
  *y = r.top;
  *width = r.right - r.left;
  *height = r.bottom - r.top;
  return true;
}

LRESULT CALLBACK KestrixCurveControlExpand3dsMax::windowProc(HWND hwnd, UINT msg, WPARAM wParam,
                                                             LPARAM lParam) {
  auto* self = reinterpret_cast<KestrixCurveControlExpand3dsMax*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_DESTROY:
      if (self) self->dropControlAndWrapper();
      return 0;
    case WM_SIZE:
      // The control is missing while createWindow is still building it, after its creation failed
      // and during teardown; a size message is then ignored.
      if (self && self->control) {
        RECT client{};
        GetClientRect(hwnd, &client);
        self->control->SizeMove(0, 0, client.right - client.left, client.bottom - client.top, 0);
      }
      return 0;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
      limits->ptMinTrackSize = POINT{kMinimumTrackSize, kMinimumTrackSize};
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}
