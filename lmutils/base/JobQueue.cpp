/*
 * Passes numbered job slots between posting threads and workers through two rings. A poster pops a
 * free number, post fills that slot and pushes the number onto the pending ring, and a worker in
 * run pops it, calls the counter's processor and gives the number back. The lock covers start,
 * release and setThreadManager but not the job path, so a caller may post only between its own
 * start and release.
 */
#include "lmutils/base/JobQueue.h"

#include <xmmintrin.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "lmutils/base/WinThreadManager.h"

namespace LmUtils {

namespace {

constexpr LONG kSemaphoreMaximum = 0x7fffffff;

void spinAcquire(std::atomic<int32_t>& flag) {
  for (;;) {
    // A failed exchange writes the flag's current value into free, so it must be 0 again for each
    // try.
    int32_t free = 0;
    if (flag.compare_exchange_weak(free, 1, std::memory_order_acquire)) return;
    _mm_pause();
  }
}

void spinRelease(std::atomic<int32_t>& flag) {
  flag.store(0, std::memory_order_release);
}

}  // namespace

WaitableCounter::WaitableCounter(JobProcessor* processorArg)
    : event(CreateEventA(nullptr, FALSE, FALSE, nullptr)), processor(processorArg) {}

WaitableCounter::~WaitableCounter() {
  if (event != nullptr) CloseHandle(event);
}

void WaitableCounter::wait() {
  // The waiter's own decrement takes part: the job that finishes last after it arrived sees the previous
  // value 0 and sets the event; when every job is already done the waiter does not sleep at all.
  if (count.fetch_sub(1) - 1 >= 0) WaitForSingleObject(event, INFINITE);
  // Takes back the waiter's own decrement. With one job, the waiter lowers the count from 1 to 0
  // and sleeps, the job lowers it to -1 and sets the event, and this add restores 0 for the next
  // batch.
  count.fetch_add(1);
}

IndexRing::IndexRing(int32_t capacity)
    : size(capacity),
      items(static_cast<int32_t*>(malloc(sizeof(int32_t) * (capacity > 0 ? capacity : 1)))),
      itemsAvailable(CreateSemaphoreA(nullptr, 0, kSemaphoreMaximum, nullptr)),
      freeCount(capacity),
      spaceAvailable(CreateSemaphoreA(nullptr, 0, kSemaphoreMaximum, nullptr)) {}

IndexRing::~IndexRing() {
  free(items);
  if (itemsAvailable != nullptr) CloseHandle(itemsAvailable);
  if (spaceAvailable != nullptr) CloseHandle(spaceAvailable);
}

void IndexRing::push(int32_t value) {
  // Below 0, freeCount tells how many producers lack room. At 0, push lowers it to -1 and sleeps;
  // a later pop sees the old value -1 and releases the semaphore once.
  if (freeCount.fetch_sub(1, std::memory_order_acq_rel) - 1 < 0)
    WaitForSingleObject(spaceAvailable, INFINITE);
  spinAcquire(pushLock);
  items[writeIndex] = value;
  if (++writeIndex == size) writeIndex = 0;
  spinRelease(pushLock);
  // Counted only after the item is stored, so a consumer let through by the count finds a written
  // entry.
  if (availableCount.fetch_add(1, std::memory_order_acq_rel) < 0)
    ReleaseSemaphore(itemsAvailable, 1, nullptr);
}

int32_t IndexRing::pop() {
  if (availableCount.fetch_sub(1, std::memory_order_acq_rel) - 1 < 0)
    WaitForSingleObject(itemsAvailable, INFINITE);
  spinAcquire(popLock);
  const int32_t value = items[readIndex];
  if (++readIndex == size) readIndex = 0;
  spinRelease(popLock);
  if (freeCount.fetch_add(1, std::memory_order_acq_rel) < 0) ReleaseSemaphore(spaceAvailable, 1, nullptr);
  return value;
}

JobQueue::JobQueue() = default;

JobQueue::~JobQueue() {
  freeStorage();
  if (ownsThreadManager) delete threadManager;
}

void JobQueue::freeStorage() {
  free(slots);
  slots = nullptr;
  delete freeSlots;
  delete pending;
  freeSlots = nullptr;
  pending = nullptr;
  capacity = 0;
}

bool JobQueue::resize(int32_t n) {
  freeStorage();
  slots = static_cast<Slot*>(malloc(sizeof(Slot) * n));
  freeSlots = new (std::nothrow) IndexRing(n);
  pending = new (std::nothrow) IndexRing(n);
  if (slots == nullptr || freeSlots == nullptr || pending == nullptr || !freeSlots->isValid() ||
      !pending->isValid()) {
    freeStorage();
    return false;
  }
  capacity = n;
  for (int32_t i = 0; i < n; ++i) freeSlots->push(i);
  return true;
}

bool JobQueue::setThreadManager(ThreadManager* manager) {
  lock.enter();
  if (users > 0) {
    lock.leave();
    return false;
  }
  if (manager != nullptr) {
    if (manager != threadManager) {
      if (ownsThreadManager) delete threadManager;
      threadManager = manager;
      ownsThreadManager = false;
    }
  } else if (!ownsThreadManager) {
    if (ThreadManager* own = newWinThreadManager()) {
      threadManager = own;
      ownsThreadManager = true;
    }
  }
  lock.leave();
  return true;
}

bool JobQueue::start(int threadCount, int capacityWanted) {
  if (threadCount < 1) threadCount = getNumProcessors();
  lock.enter();
  if (users > 0) {
    ++users;
    lock.leave();
    return false;
  }
  // Without a manager the jobs would be queued where no worker ever takes them.
  if (threadManager == nullptr) {
    lock.leave();
    return false;
  }
  const int32_t wanted = capacityWanted > threadCount + 1 ? capacityWanted : threadCount + 1;
  if (wanted != capacity && !resize(wanted)) {
    lock.leave();
    return false;
  }
  int started = 0;
  // Set in full before any thread runs and lowered afterwards by those that failed to start: 8
  // wanted and 5 started leaves 5, the number release has to stop.
  activeWorkers.store(threadCount);
  for (int i = 0; i < threadCount; ++i) {
    if (threadManager->run(this, reinterpret_cast<void*>(static_cast<intptr_t>(i))) != 0) break;
    ++started;
  }
  // Workers that could not be started are not waited for; the ones running serve the queue alone.
  activeWorkers.fetch_sub(threadCount - started);
  if (started == 0) {
    lock.leave();
    return false;
  }
  users = 1;
  lock.leave();
  return true;
}

int JobQueue::acquireSlot() {
  return freeSlots->pop();
}

void JobQueue::post(WaitableCounter* counter, int slot, void* data) {
  // Counted before the slot is queued, because a worker may finish the job before post returns; it
  // would then see 0 and set the event with no waiter there.
  counter->count.fetch_add(1);
  slots[slot].data = data;
  slots[slot].counter = counter;
  pending->push(slot);
}

bool JobQueue::release() {
  lock.enter();
  if (users <= 0) {
    lock.leave();
    return false;
  }
  const bool last = --users == 0;
  if (last) {
    // One stop mark per worker, the next only after the previous worker has left.
    while (activeWorkers.load() != 0) {
      // The ring is first in, first out, so jobs posted earlier are taken before this mark. The
      // lock stays held meanwhile, which keeps a new start out until the old workers have left.
      pending->push(-1);
      workerExited.wait();
    }
  }
  lock.leave();
  return last;
}

void JobQueue::run(void* data) {
  const auto worker = static_cast<unsigned>(reinterpret_cast<intptr_t>(data));
  for (;;) {
    const int32_t index = pending->pop();
    if (index < 0) break;
    const Slot slot = slots[index];
    slot.counter->processor->process(worker, static_cast<unsigned>(index), slot.data);
    if (slot.counter->count.fetch_sub(1) == 0) SetEvent(slot.counter->event);
    // The number goes back only after process has returned, so no two running jobs share a slot
    // index.
    freeSlots->push(index);
  }
  // Lowered before the event is set, because release tests the number once it wakes; in the other
  // order it could push another mark and wait for a worker that has already left.
  activeWorkers.fetch_sub(1);
  workerExited.set();
}

}  // namespace LmUtils
