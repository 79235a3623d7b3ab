// Recorded launches; see Shell.h.
#include "platform/win32/Shell.h"

#include <mutex>

#include "platform/win32/ScriptedUser.h"

namespace {

struct Launches {
  std::mutex lock;
  std::vector<Win32Test::ShellLaunch> list;
};

Launches& launches() {
  static auto* l = new Launches;
  return *l;
}

std::u16string text(LPCWSTR s) {
  return s ? s : u"";
}

}  // namespace

HINSTANCE WINAPI ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                               LPCWSTR lpDirectory, INT nShowCmd) {
  std::lock_guard<std::mutex> guard(launches().lock);
  launches().list.push_back(Win32Test::ShellLaunch{hwnd, text(lpOperation), text(lpFile), text(lpParameters),
                                                   text(lpDirectory), nShowCmd});
  return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(42));
}

namespace Win32Test {

std::vector<ShellLaunch> shellLaunches() {
  std::lock_guard<std::mutex> guard(launches().lock);
  return launches().list;
}

void clearShellLaunches() {
  std::lock_guard<std::mutex> guard(launches().lock);
  launches().list.clear();
}

}  // namespace Win32Test
