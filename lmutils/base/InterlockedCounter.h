// A 32-bit integer shared between threads and changed only by interlocked operations.
//
// A plain record of one LONG, so that arrays of counters can be zero-filled, moved by memory copy and
// viewed as LONG words by code that reads them after the threads have finished.
#pragma once

#include "platform/win32/Windows.h"

namespace LmUtils {

struct InterlockedCounter {
  // The operations answer as their Windows counterparts: exchange and add give the old value, increment and
  // decrement the new one.
  LONG exchange(LONG newValue) { return InterlockedExchange(&value, newValue); }
  LONG compareExchange(LONG newValue, LONG comparand) {
    return InterlockedCompareExchange(&value, newValue, comparand);
  }
  LONG add(LONG amount) { return InterlockedExchangeAdd(&value, amount); }
  LONG increment() { return InterlockedIncrement(&value); }
  LONG decrement() { return InterlockedDecrement(&value); }
  LONG get() const { return __atomic_load_n(&value, __ATOMIC_ACQUIRE); }
  void set(LONG newValue) { __atomic_store_n(&value, newValue, __ATOMIC_RELEASE); }

  volatile LONG value;
};

}  // namespace LmUtils
