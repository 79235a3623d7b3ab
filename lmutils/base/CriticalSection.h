// Windows critical sections as owned objects; re-entrant on the owning thread like the sections they wrap.
#pragma once

#include "platform/win32/Windows.h"

namespace LmUtils {

class CriticalSection {
 public:
  CriticalSection() { InitializeCriticalSection(&cs); }
  ~CriticalSection() { DeleteCriticalSection(&cs); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void enter() { EnterCriticalSection(&cs); }
  bool tryEnter() { return TryEnterCriticalSection(&cs) != FALSE; }
  void leave() { LeaveCriticalSection(&cs); }

  CRITICAL_SECTION cs;
};

// For sections held only briefly: a waiter spins this many times before it sleeps.
class SpinCriticalSection {
 public:
  static constexpr DWORD kSpinCount = 2000;

  SpinCriticalSection() { InitializeCriticalSectionAndSpinCount(&cs, kSpinCount); }
  ~SpinCriticalSection() { DeleteCriticalSection(&cs); }
  SpinCriticalSection(const SpinCriticalSection&) = delete;
  SpinCriticalSection& operator=(const SpinCriticalSection&) = delete;

  void enter() { EnterCriticalSection(&cs); }
  bool tryEnter() { return TryEnterCriticalSection(&cs) != FALSE; }
  void leave() { LeaveCriticalSection(&cs); }

  CRITICAL_SECTION cs;
};

}  // namespace LmUtils
