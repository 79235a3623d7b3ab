#include "max/simulator/ProcessLocks.h"

#include "cache/CoreFrameServices.h"

LmUtils::CriticalSection& particleShaderLock() {
  static LmUtils::CriticalSection lock;
  return lock;
}

LmUtils::CriticalSection& settingsFileLock() {
  static LmUtils::CriticalSection lock;
  return lock;
}

FrameDataTable& frameDataTable() {
  static FrameDataTable table;
  return table;
}

namespace {

// Every lock is made while the library loads, before any thread of the plug-in exists.
const bool locksMade = [] {
  particleShaderLock();
  settingsFileLock();
  frameDataTable();
  getFrameLoadingLock();
  return true;
}();

}  // namespace
