#include "gui/kit/backend/DLLAppVoid.h"

#include <new>

#include "gui/kit/WindowType.h"

namespace KYXGUI {

namespace {

// The native object of a window without a toolkit.
struct VoidNative {
  GenWnd* wnd;
};

}  // namespace

DLLAppVoid& DLLAppVoid::instance() {
  static DLLAppVoid* handler = new DLLAppVoid;  // windows may outlive static destruction
  return *handler;
}

void DLLAppVoid::execSync(ExecuteCallback* callback, int) {
  if (callback) callback->execute(this);
}

void DLLAppVoid::execAsync(ExecuteCallback* callback) {
  if (!callback) return;
  callback->execute(this);
  delete callback;
}

int DLLAppVoid::Create(GenWnd* wnd, GenWnd* parent, const char*, uint32_t, uint32_t, int, int, int, int, int,
                       int, int) {
  VoidNative* native = new (std::nothrow) VoidNative{wnd};
  if (!native) return -1;
  wnd->nativeWindow = native;
  wnd->parent = parent;
  wnd->handler = this;
  wnd->OnCreate();
  return 0;
}

// Ends the window as a toolkit would when its native window goes: without this the record and the window
// object would never be freed.
int DLLAppVoid::DestroyWnd(GenWnd* wnd) {
  if (!wnd || !wnd->nativeWindow) return 0;
  wnd->type = kTypeDestroyed;
  delete static_cast<VoidNative*>(wnd->nativeWindow);
  wnd->nativeWindow = nullptr;
  wnd->OnDestroy();
  wnd->handler = nullptr;
  wnd->Release();
  return 0;
}

int DLLAppVoid::Close(GenWnd* wnd, bool) {
  if (wnd) wnd->OnClose();
  return 0;
}

}  // namespace KYXGUI
