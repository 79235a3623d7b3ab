/*
 * Lets a test on the main thread keep messages and toolkit events flowing while it waits for other
 * work or for a condition.
 */
#include "KitTestSupport.h"

#include <wx/app.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "gui/kit/backend/GlobalGUIHolder.h"
#include "platform/win32/Windows.h"

using namespace KYXGUI;

GUIHandler* hookHandler() {
  return GlobalGUIHolder::getGlobalGUIHandler();
}

void hostLoopWhile(const std::function<void()>& work) {
  constexpr UINT kDone = WM_APP + 77;
  DWORD self = GetCurrentThreadId();
  std::thread worker([&] {
    work();
    PostThreadMessageW(self, kDone, 0, 0);
  });
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    // A window message that happens to use the same number has a window, so it is dispatched and
    // does not end the loop.
    if (msg.message == kDone && !msg.hwnd) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  worker.join();
}

bool pumpUntil(const std::function<bool()>& done, int limitMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    // The condition is asked before the clock, so one that already holds succeeds even with a
    // limit of 0.
    if (std::chrono::steady_clock::now() > end) return false;
    hookHandler()->processEvents_All(10);
  }
  return true;
}

void runIdle() {
  wxTheApp->ProcessPendingEvents();
  wxTheApp->ProcessIdle();
}

bool Probe::called(const char* name) const {
  return std::find(calls.begin(), calls.end(), name) != calls.end();
}
