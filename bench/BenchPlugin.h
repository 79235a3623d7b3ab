// The plug-in library attached once per benchmark program as the host program attaches it, and the host
// program's message loop that a scripted run needs until its timers end.
#pragma once

#include <functional>

#include "platform/host/ClassDirectory.h"
#include "platform/host/Interface.h"
#include "platform/host/Notify.h"
#include "platform/win32/Module.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/WinUser.h"

namespace KyxBench {

class Plugin {
 public:
  static Plugin& get() {
    static Plugin plugin;
    return plugin;
  }
  bool loaded() const { return module != nullptr; }

 private:
  Plugin() {
    module = LoadLibraryW(u"kestrix.dll");
    if (module == nullptr) return;
    using EntryFn = BOOL (*)(HINSTANCE, DWORD, void*);
    auto entry = reinterpret_cast<EntryFn>(GetProcAddress(module, "DllMain"));
    auto count = reinterpret_cast<int (*)()>(GetProcAddress(module, "LibNumberClasses"));
    auto desc = reinterpret_cast<ClassDesc* (*)(int)>(GetProcAddress(module, "LibClassDesc"));
    if (entry == nullptr || count == nullptr || desc == nullptr) {
      module = nullptr;
      return;
    }
    entry(reinterpret_cast<HINSTANCE>(module), 1, nullptr);
    for (int i = 0, n = count(); i < n; ++i)
      if (ClassDesc* cd = desc(i)) ClassDirectory::GetClassDirectory().AddClass(cd);
    BroadcastNotification(NOTIFY_MAXSCRIPT_READY);
    BroadcastNotification(NOTIFY_SYSTEM_STARTUP);
  }
  HMODULE module = nullptr;
};

// Dispatches the host's messages while a timer (a run's) is alive; each dispatch is reported with the time it
// ended and the seconds it took, on the clock `now` gives.
inline void pumpWhileTimersRun(const std::function<double()>& now,
                               const std::function<void(double end, double spent)>& dispatched = {}) {
  MSG msg;
  while (Win32Test::timerCount() > 0 && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    const double start = now();
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    if (dispatched) dispatched(now(), now() - start);
  }
}

}  // namespace KyxBench
