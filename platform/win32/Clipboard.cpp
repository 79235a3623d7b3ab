/*
 * Keeps one process-wide clipboard as a map from format to handle, guarded by a mutex. The mutex
 * protects each single call, while opener records which thread holds the clipboard across calls.
 * The usual order is open, empty, set or get, close; stored data survive the close.
 */
#include "platform/win32/Clipboard.h"

#include <map>
#include <mutex>

#include "platform/win32/Gdi.h"
#include "platform/win32/GlobalMemory.h"
#include "platform/win32/Internal.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Threads.h"
#include "platform/win32/WinError.h"

namespace {

struct ClipboardState {
  std::mutex lock;
  // The thread that has the clipboard open; 0 when it is closed (no thread has id 0).
  DWORD opener = 0;
  std::map<UINT, HANDLE> data;
  // Makes SetClipboardData fail for tests; resetClipboard leaves it as it is.
  bool failSetData = false;
};

ClipboardState& clipboard() {
  static ClipboardState instance;
  return instance;
}

// Under the state's lock: whether the caller has the clipboard open, with the last error set when not.
bool openedByCaller(const ClipboardState& state) {
  if (state.opener == GetCurrentThreadId()) return true;
  SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
  return false;
}

// A null buffer asks only for the object's size; zero means the handle is not accepted as a
// bitmap.
bool isBitmap(HANDLE h) {
  return GetObjectW(h, 0, nullptr) != 0;
}

// The format selects the matching release call, so it must be the one the handle was stored under.
void freeData(UINT format, HANDLE h) {
  if (format == CF_BITMAP)
    DeleteObject(static_cast<HGDIOBJ>(h));
  else
    GlobalFree(h);
}

void freeAll(std::map<UINT, HANDLE>& data) {
  for (auto& entry : data) freeData(entry.first, entry.second);
  data.clear();
}

}  // namespace

// Opens are not counted: after two opens by the same thread, one close releases the clipboard.
BOOL WINAPI OpenClipboard(HWND) {
  ClipboardState& state = clipboard();
  std::lock_guard<std::mutex> guard(state.lock);
  const DWORD caller = GetCurrentThreadId();
  if (state.opener != 0 && state.opener != caller) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  state.opener = caller;
  return TRUE;
}

BOOL WINAPI CloseClipboard() {
  ClipboardState& state = clipboard();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!openedByCaller(state)) return FALSE;
  state.opener = 0;
  return TRUE;
}

BOOL WINAPI EmptyClipboard() {
  ClipboardState& state = clipboard();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!openedByCaller(state)) return FALSE;
  freeAll(state.data);
  return TRUE;
}

HANDLE WINAPI SetClipboardData(UINT uFormat, HANDLE hMem) {
  ClipboardState& state = clipboard();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!openedByCaller(state)) return nullptr;
  if (!hMem || uFormat == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Checks the handle for the kind that freeData will later release under this format.
  if (uFormat == CF_BITMAP ? !isBitmap(hMem) : !Win32Platform::isGlobalBlock(hMem)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Comes before the map is touched, so a forced failure leaves the old data in place and the new
  // block with the caller.
  if (state.failSetData) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HANDLE& slot = state.data[uFormat];
  // A new format starts with a null slot, which needs no freeing. Setting the same handle again
  // must not free it, or the slot would keep a dead handle.
  if (slot && slot != hMem) freeData(uFormat, slot);
  slot = hMem;
  return hMem;
}

// The returned handle stays valid only until its format is replaced or the clipboard is emptied.
HANDLE WINAPI GetClipboardData(UINT uFormat) {
  ClipboardState& state = clipboard();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!openedByCaller(state)) return nullptr;
  auto found = state.data.find(uFormat);
  return found == state.data.end() ? nullptr : found->second;
}

BOOL WINAPI IsClipboardFormatAvailable(UINT format) {
  ClipboardState& state = clipboard();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.data.count(format) ? TRUE : FALSE;
}

namespace Win32Test {

void failClipboardSetData(bool fail) {
  ClipboardState& state = clipboard();
  std::lock_guard<std::mutex> guard(state.lock);
  state.failSetData = fail;
}

// Frees the data and closes the clipboard whichever thread has it open.
void resetClipboard() {
  ClipboardState& state = clipboard();
  std::lock_guard<std::mutex> guard(state.lock);
  freeAll(state.data);
  state.opener = 0;
}

bool clipboardOpen() {
  ClipboardState& state = clipboard();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.opener != 0;
}

}  // namespace Win32Test
