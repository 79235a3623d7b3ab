// Which cache files this process has open, and the locks on them.
//
// A cache file is open in this process for one user at a time: the writer and every reader first enter the
// file's name in the open cache-file registry (waiting while another thread has it there), then take the
// system's whole-file lock (shared to read, exclusive to write) so that other processes that lock the same
// way keep out too. Both waits are up to 30 tries 200 ms apart.
#pragma once

#include <cstdint>

#include "lmutils/base/CriticalSection.h"
#include "platform/win32/Windows.h"

class KestrixFrameDataMinimal;

// A hash set of file names (hopscotch hashing over lookup3 hashes of the names' bytes): every name lies within
// `neighbourhood` slots of its home slot, hash & (capacity - 1). The registry keeps its own copy of each name.
// Not locked by itself: lockCacheFile and unlockCacheFile use it under `lock`.
class OpenCacheFileRegistry {
 public:
  static constexpr float kMinLoad = 0.25f;
  static constexpr float kMaxLoad = 0.8f;
  static constexpr uint32_t kMinElements = 10;

  OpenCacheFileRegistry();
  ~OpenCacheFileRegistry();
  OpenCacheFileRegistry(const OpenCacheFileRegistry&) = delete;
  OpenCacheFileRegistry& operator=(const OpenCacheFileRegistry&) = delete;

  bool contains(const char* name) const;
  // False when the name is present already (checked only with checkDuplicate) or its copy cannot be made.
  bool insert(const char* name, bool checkDuplicate);
  // False when the name is not present.
  bool erase(const char* name);
  // Places every name again into newCapacity slots (a power of two); false, unchanged, when memory runs out.
  bool rehash(uint32_t newCapacity);

  struct Slot {
    char* name;
    bool empty;
  };

  Slot* slots;
  uint32_t capacity;
  uint32_t count;
  uint32_t neighbourhood;
  LmUtils::CriticalSection lock;

 private:
  uint32_t home(const char* name) const;
  int64_t find(const char* name) const;
  // Puts the name into the slots without a load check; false when it finds no room within any neighbourhood
  // up to the whole table.
  bool place(char* name);
};

// The process-wide registry.
OpenCacheFileRegistry& openCacheFileRegistry();

// Registers the name and takes the whole-file lock on the open file (exclusive for the writer, shared for
// readers). False when another thread of the process kept the name registered, or another holder kept the
// lock, through 30 tries; the name is then not registered by this call.
bool lockCacheFile(HANDLE file, const char* name, bool exclusive);
// Flushes the file to disk first when the frame asks for it (its flush-on-close flag), unlocks and closes the
// file and takes the name out of the registry. The handle is closed and the name erased even when a step
// fails; the result tells whether every step succeeded.
bool unlockCacheFile(const KestrixFrameDataMinimal* frame, HANDLE file, const char* name);

// The registry step of lockCacheFile alone, for the writer of a frame that has no file yet (nothing exists to
// lock, and the writer creates nothing under the name until the frame is complete): waits the same 30 tries
// while another thread of the process has the name registered; false when it kept it.
bool registerCacheFileName(const char* name);
// Takes the name out of the registry; false when it was not there.
bool unregisterCacheFileName(const char* name);

// The pause between two tries of the cache-file waits (Sleep of 200 ms). Test hook: a test installs a short
// clock that records the pauses asked for; null restores Sleep.
typedef void (*CacheRetrySleep)(DWORD milliseconds);
void setCacheRetrySleep(CacheRetrySleep sleep);
void cacheRetryPause();
