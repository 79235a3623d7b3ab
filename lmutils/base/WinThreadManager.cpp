/*
 * Hands work to pooled worker threads and, for groups, waits until the shares are done. A caller
 * takes a thread record through acquireThread, fills in its fields, then posts a message; the
 * worker wakes in waitMessage, runs the procedure and marks itself idle. Each group run borrows a
 * counter that its workers count down, while runGroup waits on the counter's event, serving
 * progress, polling and abort. managerLock guards the thread and counter lists, each record's
 * queueLock its messages, and the atomic state decides who owns a thread. terminate empties the
 * list before it waits for the workers.
 */
#include "lmutils/base/WinThreadManager.h"

#include <xmmintrin.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "lmutils/base/ExceptionMsg.h"
#include "lmutils/base/Messages.h"
#include "lmutils/base/ProgressCallback.h"
#include "lmutils/base/Utf.h"

namespace LmUtils {

// Queue nodes come from the heap a block at a time and return to the record's free list after use;
// the blocks themselves are freed only with the record.
struct ThreadMessageBlock {
  ThreadMessageBlock* next;
  ThreadMessage messages[ThreadData::kMessagesPerBlock];
};

namespace {

// Flush-to-zero, denormals-are-zero and all six exceptions masked: parallel kernels never slow down on
// denormal numbers and never trap.
constexpr unsigned kWorkerCsrBits = 0x9FC0;
// The low six bits of MXCSR are sticky status flags that record past exceptions.
constexpr unsigned kCsrExceptionFlags = 0x3F;

// Old status flags are dropped and the rounding mode is kept, since neither constant touches bits
// 13 and 14. For example 0x1FA0 loses flag 0x20 to become 0x1F80, and the OR then gives 0x9FC0. It
// runs before each piece of work because the previous procedure may have changed the register.
void setWorkerFloatControl() {
  _mm_setcsr((_mm_getcsr() & ~kCsrExceptionFlags) | kWorkerCsrBits);
}

// Names the calling worker for debuggers; a name already carried is not set again, so that repeated work of
// one kind costs nothing.
void nameWorker(const char* name) {
  constexpr int kNameSize = 64;
  thread_local char current[kNameSize] = "";
  if (name == nullptr || strncmp(current, name, kNameSize) == 0) return;
  // A UTF-8 byte gives at most two units, when an invalid byte becomes a surrogate pair, so a name
  // of 63 bytes needs at most 126 units and the terminator.
  WCHAR wide[kNameSize * 2];
  utf8ToUtf16(name, wide, kNameSize * 2);
  SetThreadDescription(GetCurrentThread(), wide);
  strncpy(current, name, kNameSize - 1);
  current[kNameSize - 1] = '\0';
}

// Visits only the used slots of each block. The next pointer is read after fn has seen the block,
// so fn must not free blocks or change the list.
template <typename T, typename Fn>
void forEachSlot(SequenceDetail::Block<T>* block, Fn fn) {
  for (; block != nullptr; block = block->next)
    for (int32_t i = 0; i < block->used; ++i) fn(block->slots[i]);
}

}  // namespace

// The wake event is auto-reset and starts unset: only the one worker waits on it. A failed
// creation shows as a null wake, which create checks.
ThreadData::ThreadData(WinThreadManager* owner)
    : manager(owner), wake(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

// Freeing the blocks also frees messages still queued, because queued and free nodes alike live
// inside them.
ThreadData::~ThreadData() {
  if (wake != nullptr) CloseHandle(wake);
  while (messageBlocks != nullptr) {
    ThreadMessageBlock* next = messageBlocks->next;
    free(messageBlocks);
    messageBlocks = next;
  }
}

// The object is placed on the boundary inside a larger allocation, and the pointer malloc returned
// is kept in the word just before it. With 8-byte pointers, a block at 0x1010 gives 0x1097 before
// masking and 0x1080 after, with the pointer kept at 0x1078. The start moves by at most 135 bytes,
// within the 256 extra ones.
ThreadData* ThreadData::create(WinThreadManager* manager) {
  constexpr uintptr_t kAlignment = 128;
  void* block = malloc(sizeof(ThreadData) + 2 * kAlignment);
  if (block == nullptr) return nullptr;
  const uintptr_t at =
      (reinterpret_cast<uintptr_t>(block) + sizeof(void*) + kAlignment - 1) & ~(kAlignment - 1);
  reinterpret_cast<void**>(at)[-1] = block;
  ThreadData* thread = new (reinterpret_cast<void*>(at)) ThreadData(manager);
  // The new record holds one reference, so this release destroys it and frees the block at once.
  if (thread->wake == nullptr) {
    thread->release();
    return nullptr;
  }
  return thread;
}

// fetch_sub returns the count before the decrement, so 1 marks the last holder. The record is not
// from plain new: the address to free is the one create stored before the object, and it is
// fetched before the destructor runs.
void ThreadData::release() {
  if (refCount.fetch_sub(1) != 1) return;
  void* block = reinterpret_cast<void**>(this)[-1];
  this->~ThreadData();
  free(block);
}

bool ThreadData::post(int32_t kind) {
  queueLock.enter();
  // An empty free list is refilled with a whole block. The nodes are pushed one by one, so the
  // first post uses messages[99] and leaves 99 free. A failed allocation leaves the queue as it
  // was.
  if (freeMessages == nullptr) {
    auto* block = static_cast<ThreadMessageBlock*>(malloc(sizeof(ThreadMessageBlock)));
    if (block == nullptr) {
      queueLock.leave();
      return false;
    }
    block->next = messageBlocks;
    messageBlocks = block;
    for (int i = 0; i < kMessagesPerBlock; ++i) {
      block->messages[i].next = freeMessages;
      freeMessages = &block->messages[i];
    }
  }
  ThreadMessage* message = freeMessages;
  freeMessages = message->next;
  message->kind = kind;
  message->next = nullptr;
  // The node goes to the end, so messages are handled in posting order; a quit message therefore
  // waits behind work queued earlier.
  if (tail != nullptr)
    tail->next = message;
  else
    head = message;
  tail = message;
  ++messageCount;
  queueLock.leave();
  // Signalled after the lock is left, so the worker does not wake only to wait for the lock. The
  // worker may already have taken the message by then; the event then merely causes one extra pass
  // through waitMessage. The caller needs the record to stay alive up to this call.
  SetEvent(wake);
  return true;
}

int32_t ThreadData::waitMessage() {
  for (;;) {
    queueLock.enter();
    if (ThreadMessage* message = head) {
      head = message->next;
      // An emptied queue must clear tail as well, or the next post would link its message behind a
      // node already on the free list.
      if (head == nullptr) tail = nullptr;
      --messageCount;
      const int32_t kind = message->kind;
      message->next = freeMessages;
      freeMessages = message;
      queueLock.leave();
      return kind;
    }
    // Reset only while the queue is seen empty under the lock, so that a post after this point sets it
    // again and no message is lost.
    ResetEvent(wake);
    queueLock.leave();
    // A wake-up is only a hint: the loop looks at the queue again and waits once more if it is
    // empty.
    WaitForSingleObject(wake, INFINITE);
  }
}

// trackedThreads and trackedLock point at members of this same object, which fits with the class
// not being copyable. The node functions are looked up here, but the nodes are detected only by
// the first group run.
WinThreadManager::WinThreadManager(MemoryTracker* trackerArg)
    : trackedThreads(&threads), trackedLock(&managerLock), tracker(trackerArg), tlsSlot(TlsAlloc()) {
  debugPrintf("[WinThreadManager] Constructor.\n");
  nodeTable.lookUpFunctions();
}

// The workers are told to stop before the TLS slot is given back, as they register themselves in
// it.
WinThreadManager::~WinThreadManager() {
  debugPrintf("[WinThreadManager] Destructor.\n");
  disable();
  terminate(false);
  if (tlsSlot != TLS_OUT_OF_INDEXES) TlsFree(tlsSlot);
}

WinThreadManager* newWinThreadManager() {
  return new (std::nothrow) WinThreadManager(nullptr);
}

// The body of a worker. It takes its own reference, so the record outlives the manager's list for
// as long as the thread still uses it. Messages posted before the thread got this far simply wait
// in the queue.
void WinThreadManager::threadProc(void* arg) {
  auto* self = static_cast<ThreadData*>(arg);
  self->addRef();
  TlsSetValue(self->manager->tlsSlot, self);
  // Assigned rather than idle, because the caller that created the thread is about to post work to
  // it; as idle it could be claimed by a second caller.
  self->state.store(ThreadData::kAssigned);

  for (;;) {
    const int32_t kind = self->waitMessage();
    if (kind == ThreadData::kRunGroup) {
      self->state.store(ThreadData::kRunning);
      GroupProcedure* procedure = self->groupProc;
      std::atomic<int32_t>* result = self->result;
      ThreadGroupCounter* counter = self->counter;
      // A share that starts after the group has failed or been aborted is skipped, yet it still
      // counts off below, since runGroup waits for the full count.
      if (result->load() == 0) {
        nameWorker(procedure->getName());
        setWorkerFloatControl();
        // Stands in when the group reports no progress, so that the procedure gets a usable
        // counter either way.
        std::atomic<int32_t> localProgress{0};
        procedure->run(result, self->progress != nullptr ? self->progress : &localProgress, self->threadIndex,
                       self->threadCount);
      }
      self->progress = nullptr;
      // Idle before counting off, so that a caller that starts its next group at once finds this thread
      // free instead of creating another one. Nothing of the record is read after this point.
      self->state.store(ThreadData::kIdle);
      // The decrement and the signal form one step under the lock. Otherwise the waiter could see
      // zero and release the counter, a new run could reset the event, and the late SetEvent would
      // end that run's wait too early.
      counter->lock.enter();
      if (counter->count.fetch_sub(1) == 1) SetEvent(counter->event);
      counter->lock.leave();
    } else if (kind == ThreadData::kRunJob) {
      self->state.store(ThreadData::kRunning);
      ThreadProcedure* job = self->job;
      nameWorker(job->getName());
      setWorkerFloatControl();
      job->run(self->data);
      self->state.store(ThreadData::kIdle);
    } else if (kind == ThreadData::kQuit) {
      break;
    }
  }

  // The tag data of the last group run would be merged into the manager's here; both are empty.
  debugPrintf("[WinThreadManager] Terminating thread %i\n", self->threadIndex);
  self->state.store(ThreadData::kExited);
  self->release();
  debugPrintf("[WinThreadManager] Thread is terminating\n");
}

// The returned thread belongs to the caller, who must post work to it or set it back to idle;
// until then no other caller can claim it.
ThreadData* WinThreadManager::acquireThread(ProgressCallback* callback) {
  managerLock.enter();
  ThreadData* found = nullptr;
  forEachSlot(threads.first, [&](ThreadData* thread) {
    // Declared anew for each slot because a failed exchange overwrites it with the state it found.
    int32_t idle = ThreadData::kIdle;
    if (found == nullptr && thread->state.compare_exchange_strong(idle, ThreadData::kAssigned))
      found = thread;
  });
  if (found != nullptr) {
    managerLock.leave();
    return found;
  }

  ThreadData* thread = ThreadData::create(this);
  if (thread == nullptr) {
    managerLock.leave();
    debugPrintf("[WinThreadManager] Could not allocate the record of a new thread\n");
    return nullptr;
  }
  try {
    *threads.newElements(1) = thread;
  } catch (const ExceptionMsg& e) {
    managerLock.leave();
    debugPrintf("[WinThreadManager] %s\n", e.getMessage());
    thread->release();
    return nullptr;
  }
  // Set while the lock is still held, since a new record starts as idle and another caller could
  // claim it. It must also precede the thread's start, or it could overwrite the state the worker
  // stores itself.
  thread->state.store(ThreadData::kCreating);
  managerLock.leave();

  const uintptr_t handle = _beginthread(threadProc, static_cast<unsigned>(stackSize), thread);
  if (handle == static_cast<uintptr_t>(-1)) {
    // The record stays listed as exited, so that it is never handed out and terminate frees it.
    thread->state.store(ThreadData::kExited);
    debugPrintf("[WinThreadManager] Could not start a new thread\n");
    return nullptr;
  }
  // A thread started by _beginthread closes this handle itself when its routine returns, so the
  // record never closes it, and it is of use only while the thread runs.
  thread->thread = reinterpret_cast<HANDLE>(handle);
  // Keeps the callback served until the worker has reported in by leaving the creating state.
  if (callback != nullptr && callback->needsUpdates()) {
    while (thread->state.load() == ThreadData::kCreating) {
      callback->update();
      Sleep(1);
    }
  }
  return thread;
}

// Applied again for each piece of work, so a changed level reaches pooled threads with their next
// piece. Levels are clamped to 0..2: -5 acts as 0 (normal) and 7 as 2 (idle). TRUE in
// SetThreadPriorityBoost turns the dynamic boost off, so only idle-level threads go without it.
void WinThreadManager::applyPriority(ThreadData* thread) {
  static const int kPriorities[3] = {THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_BELOW_NORMAL,
                                     THREAD_PRIORITY_IDLE};
  const int32_t asked = priority.load(std::memory_order_relaxed);
  const int level = asked < 0 ? 0 : (asked > 2 ? 2 : asked);
  SetThreadPriority(thread->thread, kPriorities[level]);
  SetThreadPriorityBoost(thread->thread, level == 2 ? TRUE : FALSE);
}

// Returns once the job is queued: 0 then, -1 when no thread or queue node could be had. The fields
// are filled in before post because the worker reads them as soon as it has taken the message.
int WinThreadManager::run(ThreadProcedure* procedure, void* data, int threadIndex) {
  ThreadData* thread = acquireThread(nullptr);
  if (thread == nullptr) return -1;
  thread->job = procedure;
  thread->data = data;
  // The record may come from a group run, so that run's pointers are cleared.
  thread->groupProc = nullptr;
  thread->result = nullptr;
  thread->progress = nullptr;
  thread->counter = nullptr;
  thread->threadCount = 1;
  thread->threadIndex = threadIndex;
  applyPriority(thread);
  DWORD_PTR processMask = 0;
  DWORD_PTR systemMask = 0;
  // An earlier group run may have tied the thread to one processor node; a single job may use all
  // processors of the process.
  if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask))
    SetThreadAffinityMask(thread->thread, processMask);
  if (!thread->post(ThreadData::kRunJob)) {
    thread->state.store(ThreadData::kIdle);
    debugPrintf("[WinThreadManager] Could not queue work for a thread\n");
    return -1;
  }
  return 0;
}

int WinThreadManager::run(ThreadProcedure* procedure, void* data) {
  return run(procedure, data, 0);
}

void WinThreadManager::setPriority(int level) {
  priority.store(level, std::memory_order_relaxed);
}

// Affects only threads created later; those already in the pool keep their stacks. With 0, Windows
// chooses the default size.
void WinThreadManager::setStackSize(int bytes) {
  stackSize = bytes;
}

// The index belongs to the current or last piece of work, not to a place in the pool. The slot is
// per manager, so a thread this manager did not start gets -1.
int WinThreadManager::getCurrentThreadIndex() {
  auto* thread = static_cast<ThreadData*>(TlsGetValue(tlsSlot));
  return thread != nullptr ? thread->threadIndex : -1;
}

// Hands out a counter already set to the full count. That must happen before the first share is
// posted, or an early finisher could bring it to zero while others are still to start.
ThreadGroupCounter* WinThreadManager::takeCounter(int count) {
  managerLock.enter();
  ThreadGroupCounter* found = nullptr;
  for (CounterList::Block* block = counters.first; block != nullptr && found == nullptr; block = block->next)
    for (int32_t i = 0; i < block->used && found == nullptr; ++i)
      if (block->slots[i].inUse == 0) found = &block->slots[i];
  if (found == nullptr) {
    try {
      found = new (counters.newElements(1)) ThreadGroupCounter;
    } catch (const ExceptionMsg& e) {
      managerLock.leave();
      debugPrintf("[WinThreadManager] %s\n", e.getMessage());
      return nullptr;
    }
  }
  // If the event cannot be made, the counter stays listed and unused, and a later call tries
  // again.
  if (found->event == nullptr) found->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (found->event == nullptr) {
    managerLock.leave();
    return nullptr;
  }
  found->inUse = 1;
  if (found->count.load() < 1) {
    found->count.store(count);
    // The event is manual-reset and still set from the previous run, which would end the new wait
    // at once.
    ResetEvent(found->event);
  }
  managerLock.leave();
  return found;
}

// Called with managerLock held. The events are closed by hand because the counter type has no
// destructor that does so.
void WinThreadManager::freeCounters() {
  for (CounterList::Block* block = counters.first; block != nullptr; block = block->next)
    for (int32_t i = 0; i < block->used; ++i) {
      ThreadGroupCounter& counter = block->slots[i];
      if (counter.event != nullptr) CloseHandle(counter.event);
      counter.~ThreadGroupCounter();
    }
  counters.freeMem();
}

// Leaves the request's defaults in place: no poll callback and a pass of the wait loop at least
// every 200 ms.
int WinThreadManager::runThreads(int count, GroupProcedure* procedure, ProgressCallback* callback,
                                 int reportProgress) {
  GroupRequest request;
  request.threadCount = count;
  request.procedure = procedure;
  request.callback = callback;
  request.reportProgress = reportProgress;
  return runGroup(request);
}

// Blocks until each share has run, been skipped or been given up, and returns the procedure's
// result. A count of zero or less means one thread per processor. Progress and result live in the
// procedure and are cleared here, so one procedure object can serve only one group at a time.
int WinThreadManager::runGroup(const GroupRequest& request) {
  GroupProcedure* procedure = request.procedure;
  ProgressCallback* callback = request.callback;
  const int count = request.threadCount > 0 ? request.threadCount : getNumProcessors();
  procedure->progress.store(0);
  procedure->result.store(0);
  if (callback != nullptr) {
    callback->print(ProgressCallback::kLevelThreads, "Setting up %i thread(s)", count);
    callback->threadsStarting();
  }

  managerLock.enter();
  // Detected once, by the first group; -1 marks the table as not yet filled.
  if (nodeTable.nodeCount == -1) nodeTable.detect();
  managerLock.leave();

  std::atomic<int32_t>* progress = nullptr;
  // One zeroed cell per share, so that the workers do not all write to one counter. If the
  // allocation fails, the group runs without progress reports.
  if (request.reportProgress != 0 && callback != nullptr)
    progress = new (std::nothrow) std::atomic<int32_t>[count]();

  ThreadGroupCounter* counter = takeCounter(count);
  if (counter == nullptr) {
    procedure->result.store(kErrorThreadStart);
  } else {
    const bool place = nodeTable.nonEmptyNodes >= 2;
    int entry = 0;
    uint32_t processor = 0;
    // The shares from `j` on cannot run: the group ends with an error instead of waiting for them.
    auto giveUp = [&](int j) {
      int32_t undisturbed = 0;
      procedure->result.compare_exchange_strong(undisturbed, kErrorThreadStart);
      counter->lock.enter();
      if (counter->count.fetch_sub(count - j) == count - j) SetEvent(counter->event);
      counter->lock.leave();
    };
    for (int j = 0; j < count; ++j) {
      ThreadData* thread = acquireThread(callback);
      if (thread == nullptr) {
        giveUp(j);
        break;
      }
      thread->job = nullptr;
      thread->data = nullptr;
      thread->groupProc = procedure;
      thread->result = &procedure->result;
      thread->progress = progress != nullptr ? &progress[j] : nullptr;
      thread->counter = counter;
      thread->threadCount = count;
      thread->threadIndex = j;
      applyPriority(thread);
      // Shares fill the nodes in order, one per processor. With cumulative counts 8 and 16 and 16
      // processors in total, shares 0 to 7 go to the first node, 8 to 15 to the second, and share
      // 16 starts over at the first.
      if (place) {
        const int last = nodeTable.nodes.count - 1;
        while (entry < last && static_cast<int64_t>(processor) >= nodeTable.nodes[entry].cumulativeCount)
          ++entry;
        nodeTable.placeThread(thread->thread, nodeTable.nodes[entry]);
        if (++processor >= nodeTable.totalProcessors) {
          processor = 0;
          entry = 0;
        }
      }
      if (!thread->post(ThreadData::kRunGroup)) {
        thread->state.store(ThreadData::kIdle);
        debugPrintf("[WinThreadManager] Could not queue work for a thread\n");
        giveUp(j);
        break;
      }
    }

    const DWORD interval = request.waitIntervalMs > 0 ? static_cast<DWORD>(request.waitIntervalMs)
                                                      : (request.poll != nullptr ? 0 : 1);
    for (;;) {
      // Reading under the lock means that a worker which has brought the count to zero has also
      // finished signalling, so the counter can be handed on.
      counter->lock.enter();
      const int32_t running = counter->count.load();
      counter->lock.leave();
      if (running <= 0) break;
      const bool updates = callback != nullptr && callback->needsUpdates();
      // With a callback to serve, window messages also end the wait, with a value other than
      // WAIT_OBJECT_0, and update then runs without waiting for the interval to pass.
      const DWORD woken =
          updates ? MsgWaitForMultipleObjectsEx(1, &counter->event, interval, 0x1DFF, MWMO_INPUTAVAILABLE)
                  : WaitForSingleObject(counter->event, interval);
      if (woken == WAIT_OBJECT_0) break;
      if (updates) callback->update();
      if (progress != nullptr) {
        int32_t sum = procedure->progress.load();
        for (int j = 0; j < count; ++j) sum += progress[j].load(std::memory_order_relaxed);
        callback->setProgress(sum);
      }
      // A nonzero code goes into the shared result, where running procedures can see it, but the
      // wait goes on: the workers still use the procedure, the counter and the progress cells. The
      // callback's abort is asked only when the poll answers 0.
      const int code = request.poll != nullptr ? request.poll(this, request.pollUser) : 0;
      if (code != 0) {
        procedure->result.store(code);
      } else if (callback != nullptr) {
        if (const int abortCode = callback->getAbort()) procedure->result.store(abortCode);
      }
    }
    managerLock.enter();
    counter->inUse = 0;
    managerLock.leave();
  }

  if (callback != nullptr) {
    callback->threadsFinished();
    callback->print(ProgressCallback::kLevelThreads, "Threads completed");
    if (callback->needsUpdates()) callback->update();
  }
  // Only possible now that the shares are done, because the workers write to these cells.
  delete[] progress;
  return procedure->result.load();
}

void WinThreadManager::terminate(bool force) {
  LARGE_INTEGER frequency;
  LARGE_INTEGER started;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&started);

  // The threads are taken out of the list at once: work handed to the manager from now on gets new threads.
  managerLock.enter();
  const int count = threads.total;
  debugPrintf("[WinThreadManager] Terminating %i threads\n", count);
  // Each list reference passes into this array and is dropped at the end. Without memory for it,
  // the references are dropped at once and the threads are not waited for.
  ThreadData** list = count > 0 ? static_cast<ThreadData**>(malloc(sizeof(ThreadData*) * count)) : nullptr;
  int listed = 0;
  forEachSlot(threads.first, [&](ThreadData* thread) {
    thread->post(ThreadData::kQuit);
    if (list != nullptr)
      list[listed++] = thread;
    else
      thread->release();
  });
  threads.freeMem();
  managerLock.leave();

  // One start time serves all threads, so the timeout covers them together. The unsigned
  // difference survives the tick counter's wrap: from 0xFFFFFF00 to 0x100 it gives 512 ms.
  const DWORD start = GetTickCount();
  for (int i = 0; i < listed; ++i) {
    ThreadData* thread = list[i];
    bool announced = false;
    while (thread->state.load() != ThreadData::kExited && GetTickCount() - start < kTerminateTimeoutMs) {
      if (!announced) {
        debugPrintf("[WinThreadManager] Waiting for thread (index %d) to finish...\n", i);
        announced = true;
      }
      // Without a window system there are no window messages of the calling thread to process here.
      Sleep(1);
    }
  }
  for (int i = 0; i < listed; ++i) {
    ThreadData* thread = list[i];
    if (thread->state.load() == ThreadData::kExited) continue;
    const char* name = thread->job != nullptr ? thread->job->getName() : nullptr;
    if (name == nullptr && thread->groupProc != nullptr) name = thread->groupProc->getName();
    if (name != nullptr)
      debugPrintf(
          "[WinThreadManager] Thread (index %d) with name \"%s\" did not terminate for the timeout "
          "interval.\n",
          i, name);
    else
      debugPrintf("[WinThreadManager] Thread (index %d) did not terminate for the timeout interval.\n", i);
    if (force) {
      TerminateThread(thread->thread, static_cast<DWORD>(-1));
      thread->state.store(ThreadData::kExited);
    }
  }
  // A worker still running holds its own reference, so its record stays until it leaves
  // threadProc.
  for (int i = 0; i < listed; ++i) list[i]->release();
  free(list);

  managerLock.enter();
  freeCounters();
  managerLock.leave();

  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const double micros = frequency.QuadPart > 0
                            ? double(now.QuadPart - started.QuadPart) * 1e6 / double(frequency.QuadPart)
                            : 0.0;
  debugPrintf("[WinThreadManager] All threads terminated for %.3f sec\n", micros * 1e-6);
}

// Returns 1 only when this call switched tracking on, 0 when it was on already.
int WinThreadManager::enable() {
  if (trackingEnabled != 0) return 0;
  trackingEnabled = 1;
  return 1;
}

int WinThreadManager::disable() {
  if (!isCurrentTracked()) return 0;
  trackingEnabled = 0;
  return 1;
}

void WinThreadManager::mergeTagData(ThreadTagDataProvider& into) {
  // The tag data holds nothing in this system; the locks are still taken in the documented order so that a
  // merge never overlaps a thread's own update.
  managerLock.enter();
  into.lock.enter();
  tagData.lock.enter();
  tagData.lock.leave();
  forEachSlot(threads.first, [&](ThreadData* thread) {
    thread->tagData.lock.enter();
    thread->tagData.lock.leave();
  });
  into.lock.leave();
  managerLock.leave();
}

}  // namespace LmUtils
