#include "cache/CacheFileLock.h"

#include <cstdlib>
#include <cstring>

#include "lmutils/base/Hash.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

const int kTries = 30;
const DWORD kRetryPauseMs = 200;
const uint32_t kInitialCapacity = 16;
const uint32_t kInitialNeighbourhood = 4;
const uint32_t kNeighbourhoodStep = 4;

CacheRetrySleep retrySleep = nullptr;

// Holds the registry's critical section for a scope.
class HoldRegistry {
 public:
  explicit HoldRegistry(OpenCacheFileRegistry& registryArg) : registry(registryArg) { registry.lock.enter(); }
  ~HoldRegistry() { registry.lock.leave(); }
  HoldRegistry(const HoldRegistry&) = delete;
  HoldRegistry& operator=(const HoldRegistry&) = delete;

 private:
  OpenCacheFileRegistry& registry;
};

}  // namespace

void setCacheRetrySleep(CacheRetrySleep sleep) { retrySleep = sleep; }

void cacheRetryPause() {
  if (retrySleep) {
    retrySleep(kRetryPauseMs);
  } else {
    Sleep(kRetryPauseMs);
  }
}

OpenCacheFileRegistry::OpenCacheFileRegistry()
    : slots(nullptr), capacity(kInitialCapacity), count(0), neighbourhood(kInitialNeighbourhood) {
  slots = static_cast<Slot*>(malloc(sizeof(Slot) * capacity));
  // Without slots the first insert tries again.
  if (!slots) capacity = 0;
  for (uint32_t i = 0; i < capacity; ++i) slots[i] = Slot{nullptr, true};
}

OpenCacheFileRegistry::~OpenCacheFileRegistry() {
  for (uint32_t i = 0; i < capacity; ++i) free(slots[i].name);
  free(slots);
}

uint32_t OpenCacheFileRegistry::home(const char* name) const {
  return LmUtils::lookup3Hash(name, strlen(name)) & (capacity - 1);
}

int64_t OpenCacheFileRegistry::find(const char* name) const {
  if (!name || capacity == 0) return -1;
  const uint32_t mask = capacity - 1;
  const uint32_t h = home(name);
  // The whole neighbourhood is searched: an erase may leave a hole between a home slot and its names.
  for (uint32_t i = 0; i < neighbourhood && i < capacity; ++i) {
    const uint32_t s = (h + i) & mask;
    if (!slots[s].empty && strcmp(slots[s].name, name) == 0) return s;
  }
  return -1;
}

bool OpenCacheFileRegistry::contains(const char* name) const { return find(name) >= 0; }

bool OpenCacheFileRegistry::place(char* name) {
  const uint32_t mask = capacity - 1;
  const uint32_t h = home(name);
  uint32_t empty = 0, distance = 0;
  bool found = false;
  for (uint32_t i = 0; i < capacity; ++i) {
    empty = (h + i) & mask;
    if (slots[empty].empty) {
      distance = i;
      found = true;
      break;
    }
  }
  if (!found) return false;
  while (distance >= neighbourhood) {
    // Move the farthest name that may still live in the empty slot into it, bringing the slot nearer home.
    bool moved = false;
    for (uint32_t j = neighbourhood - 1; j >= 1 && !moved; --j) {
      const uint32_t candidate = (empty - j) & mask;
      if (slots[candidate].empty) continue;
      if (((empty - home(slots[candidate].name)) & mask) < neighbourhood) {
        slots[empty] = slots[candidate];
        slots[candidate] = Slot{nullptr, true};
        empty = candidate;
        distance -= j;
        moved = true;
      }
    }
    if (!moved) neighbourhood += kNeighbourhoodStep;
  }
  slots[empty] = Slot{name, false};
  return true;
}

bool OpenCacheFileRegistry::rehash(uint32_t newCapacity) {
  if (newCapacity == 0 || newCapacity < count || (newCapacity & (newCapacity - 1)) != 0) return false;
  Slot* fresh = static_cast<Slot*>(malloc(sizeof(Slot) * newCapacity));
  if (!fresh) return false;
  for (uint32_t i = 0; i < newCapacity; ++i) fresh[i] = Slot{nullptr, true};
  Slot* old = slots;
  const uint32_t oldCapacity = capacity;
  slots = fresh;
  capacity = newCapacity;
  neighbourhood = kInitialNeighbourhood;
  for (uint32_t i = 0; i < oldCapacity; ++i) {
    if (!old[i].empty) place(old[i].name);
  }
  free(old);
  return true;
}

bool OpenCacheFileRegistry::insert(const char* name, bool checkDuplicate) {
  if (!name || (capacity == 0 && !rehash(kInitialCapacity))) return false;
  // A failed growth leaves the table as it is: it still has room until it is full.
  if (float(count) / float(capacity) > kMaxLoad) rehash(capacity * 2);
  if (checkDuplicate && find(name) >= 0) return false;
  char* copy = strdup(name);
  if (!copy) return false;
  for (;;) {
    const uint32_t before = neighbourhood;
    if (!place(copy)) {
      if (!rehash(capacity * 2)) {
        free(copy);
        return false;
      }
      continue;
    }
    ++count;
    // A neighbourhood grown past 32 in a table at least half full is better served by more slots.
    if (neighbourhood > before && neighbourhood > 31 && float(count) / float(capacity) >= 0.5f) {
      rehash(capacity * 2);
    }
    return true;
  }
}

bool OpenCacheFileRegistry::erase(const char* name) {
  const int64_t at = find(name);
  if (at < 0) return false;
  const uint32_t mask = capacity - 1;
  free(slots[at].name);
  slots[at] = Slot{nullptr, true};
  // Pull following names back into the hole while that brings them nearer their home slots.
  uint32_t hole = uint32_t(at);
  uint32_t i = 1;
  while (i < neighbourhood && i < capacity) {
    const uint32_t next = (hole + i) & mask;
    if (slots[next].empty) break;
    const uint32_t h = home(slots[next].name);
    if (((hole - h) & mask) < ((next - h) & mask)) {
      slots[hole] = slots[next];
      slots[next] = Slot{nullptr, true};
      hole = next;
      i = 1;
    } else {
      ++i;
    }
  }
  --count;
  if (float(count) / float(capacity) < kMinLoad && float(capacity / 2) * kMaxLoad >= float(kMinElements)) {
    rehash(capacity / 2);
  }
  return true;
}

OpenCacheFileRegistry& openCacheFileRegistry() {
  static OpenCacheFileRegistry registry;
  return registry;
}

bool registerCacheFileName(const char* name) {
  if (!name) return false;
  OpenCacheFileRegistry& registry = openCacheFileRegistry();
  for (int attempt = 0; attempt < kTries; ++attempt) {
    {
      HoldRegistry hold(registry);
      if (!registry.contains(name)) return registry.insert(name, true);
    }
    cacheRetryPause();
  }
  return false;
}

bool unregisterCacheFileName(const char* name) {
  OpenCacheFileRegistry& registry = openCacheFileRegistry();
  HoldRegistry hold(registry);
  return registry.erase(name);
}

bool lockCacheFile(HANDLE file, const char* name, bool exclusive) {
  if (!registerCacheFileName(name)) return false;
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  for (int attempt = 0; attempt < kTries; ++attempt) {
    OVERLAPPED whole = {};
    if (LockFileEx(file, flags, 0, 0xFFFFFFFF, 0xFFFFFFFF, &whole)) return true;
    cacheRetryPause();
  }
  // The caller closes the file without unlockCacheFile: the name must not outlive this call.
  unregisterCacheFileName(name);
  return false;
}

bool unlockCacheFile(const KestrixFrameDataMinimal* frame, HANDLE file, const char* name) {
  bool flushed = true;
  if (frame && frame->flushFlag) flushed = FlushFileBuffers(file) != FALSE;
  OVERLAPPED whole = {};
  const bool unlocked = UnlockFileEx(file, 0, 0xFFFFFFFF, 0xFFFFFFFF, &whole) != FALSE;
  // Closed even when the unlock failed: closing releases the lock, and a kept handle would hold it for good.
  const bool closed = CloseHandle(file) != FALSE;
  const bool erased = unregisterCacheFileName(name);
  return flushed && unlocked && closed && erased;
}
