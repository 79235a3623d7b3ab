// The system's pool of worker threads.
//
// A manager owns its threads for its whole life: a thread that has finished a piece of work goes idle and is
// handed the next piece; threads are only created when none is idle, and all of them are stopped together by
// terminate or the destructor. Every worker sets flush-to-zero, denormals-are-zero and masks all
// floating-point exceptions before each piece of work, and carries the procedure's name as its debugger name.
#pragma once

#include <atomic>
#include <cstdint>

#include "lmutils/base/CriticalSection.h"
#include "lmutils/base/ProcessorNodeTable.h"
#include "lmutils/base/SequenceST.h"
#include "lmutils/base/ThreadManager.h"
#include "platform/win32/Windows.h"

namespace LmUtils {

class WinThreadManager;
class MemoryTracker;

// Completion count of one group run, reused by later runs.
struct ThreadGroupCounter {
  // Group threads still running.
  std::atomic<int32_t> count{0};
  // Manual-reset; set when count reaches zero. Made on first use.
  HANDLE event = nullptr;
  // Guards the count changes that can signal.
  SpinCriticalSection lock;
  int32_t inUse = 0;
};

struct ThreadMessage {
  int32_t kind;
  ThreadMessage* next;
};
struct ThreadMessageBlock;

// One worker thread, shared by the manager and the thread through a reference count.
struct ThreadData {
  enum State : int32_t { kIdle = 0, kRunning = 1, kExited = 2, kAssigned = 3, kCreating = 4 };
  enum Message : int32_t { kRunGroup = 0x1000, kQuit = 0x1001, kRunJob = 0x1002 };
  static constexpr int kMessagesPerBlock = 100;

  // Allocated on a 128-byte boundary with the reference of the thread list; null when memory or the wake
  // event cannot be had.
  static ThreadData* create(WinThreadManager* manager);
  void addRef() { refCount.fetch_add(1); }
  // The last reference frees the record.
  void release();
  // Queues a message and wakes the thread; false when no queue node could be allocated.
  bool post(int32_t kind);
  // The next message, waiting for one when the queue is empty.
  int32_t waitMessage();

  ThreadTagDataProvider tagData;
  GroupProcedure* groupProc = nullptr;
  std::atomic<int32_t>* result = nullptr;
  std::atomic<int32_t>* progress = nullptr;
  int32_t threadIndex = 0;
  std::atomic<int32_t> state{kIdle};
  HANDLE thread = nullptr;
  ThreadGroupCounter* counter = nullptr;
  int32_t threadCount = 1;
  WinThreadManager* manager = nullptr;
  ThreadProcedure* job = nullptr;
  void* data = nullptr;
  ThreadMessage* head = nullptr;
  ThreadMessage* tail = nullptr;
  ThreadMessage* freeMessages = nullptr;
  ThreadMessageBlock* messageBlocks = nullptr;
  int32_t messageCount = 0;
  HANDLE wake = nullptr;
  SpinCriticalSection queueLock;
  std::atomic<int32_t> refCount{1};

 private:
  explicit ThreadData(WinThreadManager* owner);
  ~ThreadData();
};

class WinThreadManager : public ThreadManager, public MemoryTrackerTagDataProvider {
 public:
  using ThreadList = SequenceST<ThreadData*, 10, 0, DefaultAllocator<ThreadData*, IntCounter>>;
  using CounterList = SequenceST<ThreadGroupCounter, 10>;
  // Answers 0 to go on, or a nonzero code that becomes the group's result.
  using PollCallback = int (*)(WinThreadManager* manager, void* user);

  // The group's result when one of its threads could not be started (that thread's share did not run).
  static constexpr int kErrorThreadStart = -1;
  // All threads together get this long to stop in terminate.
  static constexpr DWORD kTerminateTimeoutMs = 2000;

  // The parameters of a group run.
  struct GroupRequest {
    int32_t size = sizeof(GroupRequest);
    int32_t threadCount = 0;
    GroupProcedure* procedure = nullptr;
    ProgressCallback* callback = nullptr;
    int32_t reportProgress = 0;
    // How often the waiting thread reports progress and polls; 0 polls continuously with a poll callback
    // and waits in 1 ms steps without.
    int32_t waitIntervalMs = 200;
    PollCallback poll = nullptr;
    void* pollUser = nullptr;
  };

  // tracker: the memory tracker of the renderer SDK; this system has none and passes null.
  explicit WinThreadManager(MemoryTracker* tracker = nullptr);
  ~WinThreadManager() override;
  WinThreadManager(const WinThreadManager&) = delete;
  WinThreadManager& operator=(const WinThreadManager&) = delete;

  void terminate(bool force) override;
  int runThreads(int count, GroupProcedure* procedure, ProgressCallback* callback,
                 int reportProgress) override;
  void setPriority(int level) override;
  int run(ThreadProcedure* procedure, void* data, int threadIndex) override;
  int run(ThreadProcedure* procedure, void* data) override;
  void setStackSize(int bytes) override;
  int getCurrentThreadIndex() override;
  MemoryTrackerTagDataProvider* getMemoryTracked() override { return this; }

  // The group routine behind runThreads.
  int runGroup(const GroupRequest& request);

  int enable() override;
  int disable() override;
  bool isEnabled() override { return trackingEnabled != 0; }
  bool isCurrentTracked() override { return false; }
  void mergeTagData(ThreadTagDataProvider& into) override;

  MainThreadTagDataProvider tagData;
  ThreadList* trackedThreads;
  CriticalSection* trackedLock;
  MemoryTracker* tracker;
  uint8_t trackingEnabled = 0;
  ProcessorNodeTable nodeTable;
  ThreadList threads;
  CounterList counters;
  CriticalSection managerLock;
  // Set for every job set while other threads start theirs.
  std::atomic<int32_t> priority{0};
  int32_t stackSize = 0;
  DWORD tlsSlot;

 private:
  static void threadProc(void* arg);
  // An idle thread, or a new one; null (reported) when none can be started.
  ThreadData* acquireThread(ProgressCallback* callback);
  void applyPriority(ThreadData* thread);
  ThreadGroupCounter* takeCounter(int count);
  void freeCounters();
};

// A new manager, or null when it cannot be allocated.
WinThreadManager* newWinThreadManager();

}  // namespace LmUtils
