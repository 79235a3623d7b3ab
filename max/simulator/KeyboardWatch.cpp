/*
 * Combines a low-level hook, which notes key events in two atomic flags, with polls that read the
 * live key state and consume those notes. Windows calls such a hook on the thread that installed
 * it, which must keep pumping messages. The hook handle itself is not atomic, unlike the flags.
 */
#include "max/simulator/KeyboardWatch.h"

#include <atomic>
#include <cstdint>

#include "platform/win32/Module.h"

namespace {

std::atomic<uint8_t> escSeen{0};
std::atomic<uint8_t> leftShiftSeen{0};
HHOOK hook = nullptr;

bool poll(int virtualKey, std::atomic<uint8_t>& seen) {
  const bool down = (GetAsyncKeyState(virtualKey) & 0x8000) != 0;
  // Exchanged even when the key is down; skipping it then would leave the note to report the same
  // press again.
  const bool noted = seen.exchange(0, std::memory_order_relaxed) != 0;
  return down || noted;
}

}  // namespace

LRESULT CALLBACK keyboardWatchProc(int code, WPARAM wParam, LPARAM lParam) {
  // Only for HC_ACTION does lParam point to a key record.
  if (code == HC_ACTION &&
      (wParam == WM_KEYDOWN || wParam == WM_KEYUP || wParam == WM_SYSKEYDOWN || wParam == WM_SYSKEYUP)) {
    const KBDLLHOOKSTRUCT* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
    if (key) {
      if (key->vkCode == VK_ESCAPE) escSeen.store(1, std::memory_order_relaxed);
      if (key->vkCode == VK_LSHIFT) leftShiftSeen.store(1, std::memory_order_relaxed);
    }
  }
  return CallNextHookEx(hook, code, wParam, lParam);
}

bool installKeyboardHook() {
  if (hook) return true;
  hook = SetWindowsHookExW(WH_KEYBOARD_LL, keyboardWatchProc, GetModuleHandleW(nullptr), 0);
  return hook != nullptr;
}

void removeKeyboardHook() {
  if (!hook) return;
  UnhookWindowsHookEx(hook);
  hook = nullptr;
}

bool isKeyboardHookInstalled() {
  return hook != nullptr;
}

bool pollEscKey() {
  return poll(VK_ESCAPE, escSeen);
}

bool pollLeftShiftKey() {
  return poll(VK_LSHIFT, leftShiftSeen);
}

void resetKeyPolls() {
  escSeen.store(0, std::memory_order_relaxed);
  leftShiftSeen.store(0, std::memory_order_relaxed);
}
