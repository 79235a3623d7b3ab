// A Windows event held by one object: created with it, closed with it.
#pragma once

#include "platform/win32/Windows.h"

namespace LmUtils {

class Event {
 public:
  // Auto-reset and clear unless asked otherwise: arrays of per-thread wake-up events are made of these.
  explicit Event(bool manualReset = false, bool initialState = false)
      : handle(CreateEventA(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, nullptr)) {}
  ~Event() {
    if (handle != nullptr) CloseHandle(handle);
  }

  // A copy is a second handle of the same event, as DuplicateHandle gives on Windows, so that containers
  // that copy their elements keep every thread waiting on the object it was given.
  Event(const Event& other) : handle(duplicate(other.handle)) {}
  Event& operator=(const Event& other) {
    if (this != &other) {
      HANDLE copy = duplicate(other.handle);
      if (handle != nullptr) CloseHandle(handle);
      handle = copy;
    }
    return *this;
  }

  void set() { SetEvent(handle); }
  void reset() { ResetEvent(handle); }
  // True when the event was (or became) signalled within the time-out; a wait consumes an auto-reset event.
  bool wait(DWORD milliseconds = INFINITE) {
    return WaitForSingleObject(handle, milliseconds) == WAIT_OBJECT_0;
  }

  HANDLE handle;

 private:
  static HANDLE duplicate(HANDLE source) {
    HANDLE copy = nullptr;
    if (source == nullptr || !DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0,
                                              FALSE, DUPLICATE_SAME_ACCESS))
      return nullptr;
    return copy;
  }
};

}  // namespace LmUtils
