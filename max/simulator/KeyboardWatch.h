// The keyboard watch that lets the user cancel a running simulation with Esc or Shift+Esc: a process-wide
// low-level keyboard hook, installed on the host's main thread when a simulation starts, notes Escape and
// left Shift presses; the simulation threads poll them at their phase barriers. A press and release that fall
// between two polls is still reported, once.
//
// The two noted flags are single bytes written by the hook and read and cleared by the polls without a lock.
#pragma once

#include "platform/win32/WinUser.h"

// Installs the hook (whole desktop, the host's module) unless one is installed; false when the system
// refused.
bool installKeyboardHook();
// Removes the installed hook, if any.
void removeKeyboardHook();
bool isKeyboardHookInstalled();

// True when the key is down now or was noted since the last poll; the note is cleared either way.
bool pollEscKey();
bool pollLeftShiftKey();
// Clears both notes.
void resetKeyPolls();

// The hook procedure: notes Escape and left Shift on key down and up (system keys too) and passes every call
// on.
LRESULT CALLBACK keyboardWatchProc(int code, WPARAM wParam, LPARAM lParam);
