// A fixed pool of worker threads fed through a bounded queue of job slots.
//
// Use: (setThreadManager once) -> start -> make a WaitableCounter -> for each job: acquireSlot, post -> wait
// on the counter -> destroy the counter -> release. Several users may share one started queue: the first
// start starts the workers, the last release stops them.
#pragma once

#include <atomic>
#include <cstdint>

#include "lmutils/base/CriticalSection.h"
#include "lmutils/base/Event.h"
#include "lmutils/base/ThreadManager.h"
#include "platform/win32/Windows.h"

namespace LmUtils {

// Processes the jobs posted with one counter.
class JobProcessor {
 public:
  virtual void process(unsigned worker, unsigned slot, void* data) = 0;

 protected:
  ~JobProcessor() = default;
};

// Counts the outstanding jobs of one batch; wait returns once every job posted with it has finished.
class WaitableCounter {
 public:
  explicit WaitableCounter(JobProcessor* processor);
  ~WaitableCounter();
  WaitableCounter(const WaitableCounter&) = delete;
  WaitableCounter& operator=(const WaitableCounter&) = delete;

  void wait();

  std::atomic<int32_t> count{0};
  // Auto-reset; set by the job that finishes last after a waiter arrived.
  HANDLE event;
  JobProcessor* processor;
};

// A bounded blocking FIFO of ints for any number of producers and consumers. The semaphores are touched only
// when a thread actually has to sleep or be woken.
class IndexRing {
 public:
  explicit IndexRing(int32_t capacity);
  ~IndexRing();
  IndexRing(const IndexRing&) = delete;
  IndexRing& operator=(const IndexRing&) = delete;

  // False when the ring's storage or semaphores could not be made.
  bool isValid() const { return items != nullptr && itemsAvailable != nullptr && spaceAvailable != nullptr; }
  // Blocks while the ring is full.
  void push(int32_t value);
  // Blocks while the ring is empty.
  int32_t pop();

  int32_t size;
  int32_t* items;
  HANDLE itemsAvailable;
  std::atomic<int32_t> freeCount;
  std::atomic<int32_t> pushLock{0};
  int32_t writeIndex = 0;
  HANDLE spaceAvailable;
  std::atomic<int32_t> availableCount{0};
  std::atomic<int32_t> popLock{0};
  int32_t readIndex = 0;
};

class JobQueue : public ThreadProcedure {
 public:
  struct Slot {
    void* data;
    WaitableCounter* counter;
  };

  JobQueue();
  ~JobQueue() override;
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // Only while the queue has no users; false (nothing changed) otherwise. A manager is used, not owned; null
  // asks for a manager of the queue's own (made once and kept).
  bool setThreadManager(ThreadManager* manager);
  // threadCount below 1: getNumProcessors. The capacity is raised to threadCount + 1. True when this call
  // started the workers; false for a further user, and false (no user counted) when there is no thread
  // manager or no worker could be started.
  bool start(int threadCount, int capacity);
  // A free slot index; blocks while every slot is in use.
  int acquireSlot();
  void post(WaitableCounter* counter, int slot, void* data);
  // True when this call stopped the workers.
  bool release();

  // The worker loop; data is the worker index.
  void run(void* data) override;
  const char* getName() override { return nullptr; }

  int32_t users = 0;
  std::atomic<int32_t> activeWorkers{0};
  Event workerExited;
  SpinCriticalSection lock;
  int32_t capacity = 0;
  Slot* slots = nullptr;
  IndexRing* freeSlots = nullptr;
  IndexRing* pending = nullptr;
  bool ownsThreadManager = false;
  ThreadManager* threadManager = nullptr;

 private:
  // Rebuilds the slots and both rings for n slots; false (nothing kept) when memory fails.
  bool resize(int32_t n);
  void freeStorage();
};

}  // namespace LmUtils
