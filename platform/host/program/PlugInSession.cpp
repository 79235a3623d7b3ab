/*
 * Runs a plug-in library through its life in the host. The constructor loads it, resolves its
 * exports, calls its entry, registers its classes and broadcasts start-up; detach undoes the
 * registration and calls the entry again. A non-null module marks a session as attached, and both
 * loaded() and detach() rely on it.
 */
#include "platform/host/program/PlugInSession.h"

#include "platform/host/ClassDirectory.h"
#include "platform/host/Notify.h"
#include "platform/host/WideFormat.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinUser.h"

namespace {

constexpr DWORD kProcessAttach = 1;
constexpr DWORD kProcessDetach = 0;

using NumberClassesFn = int (*)();
using ClassDescFn = ClassDesc* (*)(int);

// Empties the calling thread's message queue without waiting for new messages.
void pumpPendingMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace

PlugInSession::PlugInSession(const std::string& dllName) {
  HMODULE m = LoadLibraryW(HostText::fromUtf8(dllName).c_str());
  if (!m) {
    why = "cannot load the plug-in " + dllName + " (error " + std::to_string(GetLastError()) + ")";
    return;
  }
  auto numberClasses = reinterpret_cast<NumberClassesFn>(GetProcAddress(m, "LibNumberClasses"));
  auto classDesc = reinterpret_cast<ClassDescFn>(GetProcAddress(m, "LibClassDesc"));
  if (!numberClasses || !classDesc) {
    why = dllName + " is no plug-in: LibNumberClasses or LibClassDesc is missing";
    FreeLibrary(m);
    return;
  }
  // Set only once both exports are found, so a failed load leaves it null and detach does nothing.
  // DllMain is optional.
  module = m;
  entry = reinterpret_cast<EntryFn>(GetProcAddress(m, "DllMain"));
  if (entry) entry(reinterpret_cast<HINSTANCE>(module), kProcessAttach, nullptr);
  // Keeps only the descriptors the directory accepted, so detach removes no others: if the second
  // of three is refused, added holds the first and third.
  for (int i = 0, n = numberClasses(); i < n; ++i)
    if (ClassDesc* cd = classDesc(i); cd && ClassDirectory::GetClassDirectory().AddClass(cd)) added.push_back(cd);
  BroadcastNotification(NOTIFY_MAXSCRIPT_READY);
  BroadcastNotification(NOTIFY_SYSTEM_STARTUP);
  pumpPendingMessages();
}

PlugInSession::~PlugInSession() {
  detach();
}

// Messages still queued are dispatched first, while the classes are registered. Clearing module at
// the end makes a second call, such as the destructor's, return at once.
void PlugInSession::detach() {
  if (!module) return;
  pumpPendingMessages();
  BroadcastNotification(NOTIFY_SYSTEM_SHUTDOWN);
  for (ClassDesc* cd : added) ClassDirectory::GetClassDirectory().RemoveClass(cd);
  added.clear();
  if (entry) entry(reinterpret_cast<HINSTANCE>(module), kProcessDetach, nullptr);
  // The library stays mapped, as the host leaves it until the process ends: static objects of the plug-in may
  // still be destroyed at exit.
  module = nullptr;
}
