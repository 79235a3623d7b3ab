// The report-once extension of progress callbacks: a reporter shows a message only once per operation by
// remembering its 16-byte key.
#pragma once

#include <cstdint>

#include "lmutils/base/CriticalSection.h"
#include "lmutils/base/HashMap.h"
#include "lmutils/base/PluginBase.h"

namespace LmUtils {

class ProgressCallback;

class ProgressCallbackOnce : public PluginInterface {
 public:
  static constexpr uint64_t kInterfaceID = 0x2020113014;

  uint64_t getInterfaceID() const override { return kInterfaceID; }
  const char* getInterfaceName() const override { return "EXT_PROGRESS_CALLBACK_ONCE"; }

  // Forgets every key.
  virtual void clear() = 0;
  // Forgets one key; true when it was remembered.
  virtual bool remove(uint64_t key0, uint64_t key1) = 0;
  // Whether the key has not been reported yet; remembers nothing.
  virtual bool isNew(uint64_t key0, uint64_t key1) = 0;
  // True when the key is new (it is remembered from now on), false when it was reported before.
  virtual bool markReported(uint64_t key0, uint64_t key1) = 0;
};

// The extension that ProgressCallback::reset installs. It lives on the heap on its own and is released
// (deleted) with the callback that owns it. All four operations take the lock, so worker threads may report
// while the owner thread clears or removes keys.
class DefaultProgressCallbackOnce : public ProgressCallbackOnce {
 public:
  struct MessageKey {
    uint64_t words[2];
  };
  using KeySet = HashSet<MessageKey>;

  explicit DefaultProgressCallbackOnce(ProgressCallback* owner);
  ~DefaultProgressCallbackOnce() override = default;

  PluginBase* getPlugin() const override;
  void release() override { delete this; }

  void clear() override;
  bool remove(uint64_t key0, uint64_t key1) override;
  bool isNew(uint64_t key0, uint64_t key1) override;
  bool markReported(uint64_t key0, uint64_t key1) override;

  // The remembered keys; for inspection while no other thread reports.
  const KeySet& getReported() const { return reported; }

 private:
  static constexpr uint32_t kInitialSize = 10;
  static constexpr float kMaxLoad = 0.8f;
  static constexpr float kMinLoad = 0.25f;

  class Lock {
   public:
    explicit Lock(SpinCriticalSection& section) : section(section) { section.enter(); }
    ~Lock() { section.leave(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    SpinCriticalSection& section;
  };

  ProgressCallback* owner;
  SpinCriticalSection lock;
  KeySet reported;
};

}  // namespace LmUtils
