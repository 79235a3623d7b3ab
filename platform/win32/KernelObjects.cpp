/*
 * Emulates Win32 handles, events, mutexes, semaphores, thread objects and waits on top of one
 * process-wide lock. Handles map to shared objects. A wait first tries to take its objects, and
 * failing that puts a WaitBlock from its own stack on each object's waiter list and sleeps. The
 * thread that signals an object does the taking on the sleeper's behalf, in wakeWaitersLocked, and
 * hands over the resulting index, so a woken thread does not compete for the object again.
 * Functions ending in Locked expect the caller to hold the dispatcher lock.
 */
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <unordered_map>

#include "platform/win32/Handles.h"
#include "platform/win32/Internal.h"
#include "platform/win32/KernelObject.h"
#include "platform/win32/MessageWait.h"
#include "platform/win32/Synch.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/ThreadEventLoop.h"
#include "platform/win32/Threads.h"
#include "platform/win32/WinError.h"

namespace Win32Platform {

// Lives on the waiting thread's stack; sized for the most a wait can name (the handles and the message
// wake-up) so that a wait allocates nothing.
struct WaitBlock {
  struct Objects {
    // Raw pointers: waitObjects holds the matching shared_ptrs for as long as the block is in use.
    // The extra slot takes the message wake-up behind a full set of handles.
    KernelObject* items[MAXIMUM_WAIT_OBJECTS + 1];
    size_t count = 0;
    KernelObject** begin() { return items; }
    KernelObject** end() { return items + count; }
    size_t size() const { return count; }
    KernelObject* operator[](size_t i) const { return items[i]; }
  };
  std::condition_variable wake;
  Objects objects;
  // The waiting thread's id, so that a mutex taken by the signalling thread is recorded as owned
  // by the waiter.
  DWORD threadId = 0;
  bool waitAll = false;
  // Index of the object that ended the wait, -1 while it is pending. The signalling thread writes
  // it under the dispatcher lock.
  int satisfied = -1;
  // Set while the waiting thread runs another library's event loop instead of sleeping on `wake`.
  ThreadEventLoop* loop = nullptr;
};

namespace {

// Pseudo handles have no entry in the handle table, so functions that accept them compare against
// these values before any table lookup.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// The state shared by all threads; `lock` guards the maps here and the signal state and waiter
// lists of the objects.
struct Dispatcher {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> handles;
  // Handles run 4, 8, 12 and so on. A closed value is not handed out again, and the start keeps
  // null from being a handle.
  uintptr_t nextHandle = 4;
  // Weak, so a name alone does not keep its object alive. An expired entry stays until
  // createObject meets the same name again.
  std::unordered_map<std::u16string, std::weak_ptr<KernelObject>> names;
  std::unordered_map<DWORD, std::weak_ptr<ThreadObject>> threads;
};

// Never destroyed: threads may still signal objects while the process exits.
Dispatcher& dispatcher() {
  static Dispatcher* instance = new Dispatcher;
  return *instance;
}

std::atomic<MessageInputProbe> messageProbe{nullptr};
// Ids start at 4 because 0 has two other meanings: "no id yet" in currentThreadId and "unowned" in
// a mutex.
std::atomic<DWORD> nextThreadId{4};
thread_local DWORD currentThreadId = 0;

// The calling thread's object; a thread not started by CreateThread reports its own end when it exits.
struct CurrentThread {
  std::shared_ptr<ThreadObject> object;
  bool startedHere = false;
  ~CurrentThread() {
    // The exit code is 0, as such a thread has none to report. Threads that never needed an object
    // have nothing to finish.
    if (object && !startedHere) finishThread(object, 0);
  }
};
thread_local CurrentThread currentThread;

// Creates the object on first use, for threads that adoptStartedThread did not set up. The map
// holds it weakly, so the thread-local reference is what keeps it alive while the thread runs.
std::shared_ptr<ThreadObject> currentThreadObjectLocked() {
  if (!currentThread.object) {
    auto thread = std::make_shared<ThreadObject>(GetCurrentThreadId());
    thread->osThread = pthread_self();
    thread->osAlive = true;
    registerThreadLocked(thread);
    currentThread.object = thread;
  }
  return currentThread.object;
}

// Whether a thread with no prior claim could take the object. For a mutex owned by thread 8 this
// is false, while signaledFor answers true for thread 8 itself and false for thread 12.
bool signaledForAnyone(const KernelObject* object) {
  switch (object->kind) {
    case ObjectKind::Event:
      return object->signaled;
    case ObjectKind::Mutex:
      return object->owner == 0;
    case ObjectKind::Semaphore:
      return object->count > 0;
    case ObjectKind::Thread:
      return static_cast<const ThreadObject*>(object)->exited;
    case ObjectKind::File:
      return true;
    case ObjectKind::Find:
    case ObjectKind::Process:
      break;
  }
  return false;
}

bool signaledFor(const KernelObject* object, DWORD threadId) {
  if (object->kind == ObjectKind::Mutex) return object->owner == 0 || object->owner == threadId;
  return signaledForAnyone(object);
}

// Applies the side effect of a successful wait; call it only after signaledFor said yes under the
// same lock. An auto-reset event is cleared, a mutex gains an owner and one recursion level, and a
// semaphore loses one count. Manual-reset events, threads and files stay signaled for the next
// waiter.
void acquire(KernelObject* object, DWORD threadId) {
  switch (object->kind) {
    case ObjectKind::Event:
      if (!object->manualReset) object->signaled = false;
      break;
    case ObjectKind::Mutex:
      object->owner = threadId;
      ++object->recursion;
      break;
    case ObjectKind::Semaphore:
      --object->count;
      break;
    case ObjectKind::Thread:
    case ObjectKind::Find:
    case ObjectKind::File:
    case ObjectKind::Process:
      break;
  }
}

// The index the wait is satisfied with (objects consumed), or -1.
int trySatisfy(WaitBlock& block) {
  // Checks all objects before taking any, so a wait for all never holds some of them while it
  // sleeps on the rest. Success is reported as index 0.
  if (block.waitAll) {
    for (KernelObject* object : block.objects) {
      if (!signaledFor(object, block.threadId)) return -1;
    }
    for (KernelObject* object : block.objects) acquire(object, block.threadId);
    return 0;
  }
  // The lowest signaled index wins and just that object is consumed. With an unset event at 0 and
  // a semaphore of count 2 at 1, the answer is 1 and the count drops to 1.
  for (size_t i = 0; i < block.objects.size(); ++i) {
    if (signaledFor(block.objects[i], block.threadId)) {
      acquire(block.objects[i], block.threadId);
      return static_cast<int>(i);
    }
  }
  return -1;
}

void registerBlock(WaitBlock& block) {
  for (KernelObject* object : block.objects) {
    // A wait for any may name one object twice; the block is still listed once, so a single erase
    // removes it.
    if (std::find(object->waiters.begin(), object->waiters.end(), &block) == object->waiters.end()) {
      object->waiters.push_back(&block);
    }
  }
}

void unregisterBlock(WaitBlock& block) {
  for (KernelObject* object : block.objects) {
    auto found = std::find(object->waiters.begin(), object->waiters.end(), &block);
    if (found != object->waiters.end()) object->waiters.erase(found);
  }
}

// Opens the named object if it is alive, else creates one. `init` runs for a new object only, so
// an existing one keeps its state whatever the caller asked for. Success also sets the last error,
// since ERROR_ALREADY_EXISTS is how callers tell the two cases apart. A null or empty name makes
// an unnamed object.
template <typename Init>
HANDLE createObject(ObjectKind kind, LPCWSTR name, Init init) {
  Dispatcher& d = dispatcher();
  std::lock_guard<std::mutex> guard(d.lock);
  if (name && *name) {
    std::u16string key(name);
    auto found = d.names.find(key);
    if (found != d.names.end()) {
      if (std::shared_ptr<KernelObject> existing = found->second.lock()) {
        // Names are shared across kinds: a mutex cannot be created under the name of a live event.
        if (existing->kind != kind) {
          SetLastError(ERROR_INVALID_HANDLE);
          return nullptr;
        }
        // A further handle to the same object; each of them has to be closed separately.
        HANDLE handle = insertHandleLocked(existing);
        SetLastError(ERROR_ALREADY_EXISTS);
        return handle;
      }
      d.names.erase(found);
    }
  }
  auto object = std::make_shared<KernelObject>(kind);
  init(*object);
  if (name && *name) d.names[std::u16string(name)] = object;
  HANDLE handle = insertHandleLocked(std::move(object));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

// The object behind a handle if it is of the kind asked for; else null with ERROR_INVALID_HANDLE.
std::shared_ptr<KernelObject> lookupKindLocked(HANDLE handle, ObjectKind kind) {
  // An unknown handle already has its error set by lookupLocked, so only a wrong kind is reported
  // here.
  std::shared_ptr<KernelObject> object = lookupLocked(handle);
  if (object && object->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

std::shared_ptr<KernelObject> makeAutoResetEvent() {
  auto event = std::make_shared<KernelObject>(ObjectKind::Event);
  event->manualReset = false;
  return event;
}

// The one wait of the layer. With `messages`, the calling thread's message wake-up is the extra last object.
// With `loop`, the thread runs that event loop once for at most `milliseconds` instead of sleeping; a signal
// wakes the loop.
DWORD waitObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, bool messages,
                  ThreadEventLoop* loop = nullptr) {
  // No handles at all is valid only when the message wake-up is there to wait for. The upper bound
  // keeps the arrays below, with their one extra slot, from overflowing.
  if ((count == 0 && !messages) || count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  DWORD self = GetCurrentThreadId();
  // Fixed once up front, so time spent getting the lock or on spurious wake-ups counts against the
  // timeout. INFINITE does not use it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  Dispatcher& d = dispatcher();
  std::unique_lock<std::mutex> lock(d.lock);
  // The references keep every object alive for the wait, also when its handles are closed meanwhile.
  std::shared_ptr<KernelObject> objects[MAXIMUM_WAIT_OBJECTS + 1];
  WaitBlock block;
  block.threadId = self;
  block.waitAll = waitAll;
  for (DWORD i = 0; i < count; ++i) {
    std::shared_ptr<KernelObject> object = lookupLocked(handles[i]);
    // These kinds never become signaled, so waiting on them is refused.
    if (!object || object->kind == ObjectKind::Find || object->kind == ObjectKind::Process) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    // Compares objects, not handle values, so two handles to one object are also caught. A wait
    // for all would otherwise check an auto-reset event once per entry and consume it twice.
    if (waitAll &&
        std::find(block.objects.begin(), block.objects.end(), object.get()) != block.objects.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    block.objects.items[block.objects.count++] = object.get();
    objects[i] = std::move(object);
  }
  if (messages) {
    // The wake-up goes last, at index `count`, so a signaled handle is preferred to a message.
    std::shared_ptr<ThreadObject> thread = currentThreadObjectLocked();
    if (!thread->messageWake) thread->messageWake = makeAutoResetEvent();
    block.objects.items[block.objects.count++] = thread->messageWake.get();
    objects[count] = thread->messageWake;
  }
  // The lock is held from this check until the block is registered, so no signal can slip in
  // between and be missed.
  int index = trySatisfy(block);
  if (index >= 0) return WAIT_OBJECT_0 + index;
  // A zero timeout is a poll; it still consumes an object that was signaled, through the check
  // above.
  if (milliseconds == 0) return WAIT_TIMEOUT;
  if (loop) {
    block.loop = loop;
    registerBlock(block);
    // The loop runs without the lock, because threads that signal objects need it. A signal
    // arriving meanwhile finds the registered block and records its result there.
    lock.unlock();
    loop->wait(milliseconds);
    lock.lock();
    // Unsatisfied means that the time ran out or that the loop returned for a reason of its own.
    // Both give WAIT_TIMEOUT, and waitRunningLoop works out whether time is left.
    if (block.satisfied < 0) {
      unregisterBlock(block);
      return WAIT_TIMEOUT;
    }
    return WAIT_OBJECT_0 + block.satisfied;
  }
  registerBlock(block);
  // A condition variable can wake without cause, so only `satisfied` ends the wait. The signalling
  // thread has by then taken the block off the lists.
  while (block.satisfied < 0) {
    if (milliseconds == INFINITE) {
      block.wake.wait(lock);
    } else if (block.wake.wait_until(lock, deadline) == std::cv_status::timeout && block.satisfied < 0) {
      // The block lives on this stack, so it must leave the waiter lists before the function
      // returns.
      unregisterBlock(block);
      return WAIT_TIMEOUT;
    }
  }
  return WAIT_OBJECT_0 + block.satisfied;
}

}  // namespace

// Lets other code hold the lock across several Locked calls. It is not recursive: calling a
// function that takes it itself, such as lookup or CloseHandle, while holding it would deadlock.
std::mutex& dispatcherLock() {
  return dispatcher().lock;
}

// The table entry is a strong reference, so an object lives at least as long as one of its
// handles.
HANDLE insertHandleLocked(std::shared_ptr<KernelObject> object) {
  Dispatcher& d = dispatcher();
  uintptr_t value = d.nextHandle;
  d.nextHandle += 4;
  d.handles.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> lookupLocked(HANDLE handle) {
  // Resolves to the caller's own object, so the same pseudo handle names a different object on
  // each thread.
  if (handle == kCurrentThread) return currentThreadObjectLocked();
  Dispatcher& d = dispatcher();
  auto found = d.handles.find(reinterpret_cast<uintptr_t>(handle));
  if (found == d.handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return found->second;
}

// Hands the reference back instead of dropping it, which lets the caller choose when the object
// may be destroyed. A handle of another kind is left in the table.
std::shared_ptr<KernelObject> removeHandleLocked(HANDLE handle, ObjectKind kind) {
  Dispatcher& d = dispatcher();
  auto found = d.handles.find(reinterpret_cast<uintptr_t>(handle));
  if (found == d.handles.end() || found->second->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::shared_ptr<KernelObject> object = std::move(found->second);
  d.handles.erase(found);
  return object;
}

std::shared_ptr<KernelObject> lookup(HANDLE handle) {
  std::lock_guard<std::mutex> guard(dispatcher().lock);
  return lookupLocked(handle);
}

std::shared_ptr<ThreadObject> lookupThread(HANDLE handle) {
  std::lock_guard<std::mutex> guard(dispatcher().lock);
  std::shared_ptr<KernelObject> object = lookupKindLocked(handle, ObjectKind::Thread);
  // The cast relies on the kind check in lookupKindLocked; a null result stays null, with the last
  // error set.
  return std::static_pointer_cast<ThreadObject>(object);
}

// Call with the lock held, right after making an object signaled. Waiters are served in the order
// they registered until the object is used up: with a semaphore count of 2 and three single waits,
// the first two are released and the third stays listed.
void wakeWaitersLocked(KernelObject* object) {
  size_t i = 0;
  while (i < object->waiters.size() && signaledForAnyone(object)) {
    WaitBlock* block = object->waiters[i];
    int index = trySatisfy(*block);
    if (index < 0) {
      // This waiter needs more than this object, as a wait for all does while another object is
      // unsignaled. It keeps its place and the next one is tried. After a success `i` stays put,
      // since the erase moves the next waiter into that position.
      ++i;
      continue;
    }
    block->satisfied = index;
    // Removes this block from every object's list, object->waiters[i] included.
    unregisterBlock(*block);
    // Notifying under the lock matters: the woken thread needs the lock to return, so its stack
    // block is still valid for this line and the next.
    block->wake.notify_one();
    if (block->loop) block->loop->wake();
  }
}

std::shared_ptr<ThreadObject> currentThreadObject() {
  // The thread-local is touched by its own thread alone, so this path needs no lock.
  if (currentThread.object) return currentThread.object;
  std::lock_guard<std::mutex> guard(dispatcher().lock);
  return currentThreadObjectLocked();
}

std::shared_ptr<ThreadObject> threadById(DWORD id) {
  Dispatcher& d = dispatcher();
  std::lock_guard<std::mutex> guard(d.lock);
  auto found = d.threads.find(id);
  // Null also when the entry is there but the thread object is already gone.
  return found == d.threads.end() ? nullptr : found->second.lock();
}

void registerThreadLocked(const std::shared_ptr<ThreadObject>& thread) {
  dispatcher().threads[thread->id] = thread;
}

void unregisterThreadLocked(DWORD id) {
  dispatcher().threads.erase(id);
}

DWORD allocateThreadId() {
  return nextThreadId.fetch_add(4, std::memory_order_relaxed);
}

// Must run on the new thread itself, since it fills that thread's locals. Setting the id first
// stops GetCurrentThreadId from allocating a second one.
void adoptStartedThread(const std::shared_ptr<ThreadObject>& thread) {
  currentThreadId = thread->id;
  currentThread.object = thread;
  currentThread.startedHere = true;
}

void finishThread(const std::shared_ptr<ThreadObject>& thread, DWORD exitCode) {
  {
    // Released before the dispatcher lock is taken, so the two are not held together here.
    std::lock_guard<std::mutex> guard(thread->osLock);
    thread->osAlive = false;
  }
  std::lock_guard<std::mutex> guard(dispatcher().lock);
  // The first call decides the exit code; a later one changes neither it nor the waiters.
  if (!thread->exited) {
    thread->exited = true;
    thread->exitCode = exitCode;
    wakeWaitersLocked(thread.get());
  }
  // The id can no longer be looked up, but open handles still reach the object and its exit code.
  unregisterThreadLocked(thread->id);
}

bool resolveThread(HANDLE handle, DWORD* id, std::shared_ptr<ThreadObject>* thread) {
  std::shared_ptr<ThreadObject> object =
      handle == kCurrentThread ? currentThreadObject() : lookupThread(handle);
  if (!object) return false;
  *id = object->id;
  if (thread) *thread = std::move(object);
  return true;
}

}  // namespace Win32Platform

using namespace Win32Platform;

DWORD WINAPI GetCurrentThreadId() {
  // Allocated on first use and then constant for the thread's life.
  if (currentThreadId == 0) currentThreadId = allocateThreadId();
  return currentThreadId;
}

HANDLE WINAPI GetCurrentThread() {
  return kCurrentThread;
}

HANDLE WINAPI GetCurrentProcess() {
  return kCurrentProcess;
}

DWORD WINAPI GetCurrentProcessId() {
  return static_cast<DWORD>(getpid());
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
  if (hObject == kCurrentThread || hObject == kCurrentProcess) return TRUE;
  // Declared before the guard so that it is destroyed after the unlock. If this was the last
  // reference, the object's destructor runs without the lock held.
  std::shared_ptr<KernelObject> released;
  std::lock_guard<std::mutex> guard(dispatcher().lock);
  auto found = dispatcher().handles.find(reinterpret_cast<uintptr_t>(hObject));
  // Find handles are refused here and stay open.
  if (found == dispatcher().handles.end() || found->second->kind == ObjectKind::Find) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  released = removeHandleLocked(hObject, found->second->kind);
  return TRUE;
}

BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                            LPHANDLE lpTargetHandle, DWORD, BOOL, DWORD dwOptions) {
  if (hSourceProcessHandle != kCurrentProcess || hTargetProcessHandle != kCurrentProcess ||
      hSourceHandle == kCurrentProcess) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!lpTargetHandle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> guard(dispatcher().lock);
    // Duplicating the GetCurrentThread pseudo handle yields a table handle to the calling thread's
    // object, which other threads can use.
    std::shared_ptr<KernelObject> object = lookupLocked(hSourceHandle);
    if (!object || object->kind == ObjectKind::Find) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    *lpTargetHandle = insertHandleLocked(std::move(object));
  }
  // Runs after the scope above has released the lock, which CloseHandle takes itself. The new
  // handle already keeps the object alive.
  if (dwOptions & DUPLICATE_CLOSE_SOURCE) CloseHandle(hSourceHandle);
  return TRUE;
}

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
  return createObject(ObjectKind::Event, lpName, [&](KernelObject& event) {
    event.manualReset = bManualReset != FALSE;
    event.signaled = bInitialState != FALSE;
  });
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                           LPCSTR lpName) {
  std::u16string name = lpName ? toUtf16(lpName) : std::u16string();
  // Null is passed on as null, so an unnamed event stays unnamed.
  return CreateEventW(lpEventAttributes, bManualReset, bInitialState, lpName ? name.c_str() : nullptr);
}

namespace {

// Changes an event's state and satisfies what it can; false with ERROR_INVALID_HANDLE for a non-event.
template <typename Change>
BOOL changeEvent(HANDLE hEvent, Change change) {
  // `change` runs under the lock, so no other thread sees a state halfway through it.
  std::lock_guard<std::mutex> guard(dispatcher().lock);
  std::shared_ptr<KernelObject> event = lookupKindLocked(hEvent, ObjectKind::Event);
  if (!event) return FALSE;
  change(*event);
  return TRUE;
}

}  // namespace

BOOL WINAPI SetEvent(HANDLE hEvent) {
  return changeEvent(hEvent, [](KernelObject& event) {
    // An auto-reset event is cleared by the first waiter it satisfies; with none to satisfy it
    // stays set for the next wait.
    event.signaled = true;
    wakeWaitersLocked(&event);
  });
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
  return changeEvent(hEvent, [](KernelObject& event) { event.signaled = false; });
}

BOOL WINAPI PulseEvent(HANDLE hEvent) {
  return changeEvent(hEvent, [](KernelObject& event) {
    event.signaled = true;
    wakeWaitersLocked(&event);
    // The lock is held throughout, so only waits already registered can benefit. A manual-reset
    // event releases all it can satisfy, an auto-reset event at most one.
    event.signaled = false;
  });
}

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
  DWORD self = GetCurrentThreadId();
  return createObject(ObjectKind::Mutex, lpName, [&](KernelObject& mutex) {
    if (bInitialOwner) {
      mutex.owner = self;
      // Counts as one acquisition, so the creator owes one ReleaseMutex.
      mutex.recursion = 1;
    }
  });
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName) {
  std::u16string name = lpName ? toUtf16(lpName) : std::u16string();
  return CreateMutexW(lpMutexAttributes, bInitialOwner, lpName ? name.c_str() : nullptr);
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
  DWORD self = GetCurrentThreadId();
  std::lock_guard<std::mutex> guard(dispatcher().lock);
  std::shared_ptr<KernelObject> mutex = lookupKindLocked(hMutex, ObjectKind::Mutex);
  if (!mutex) return FALSE;
  if (mutex->owner != self) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  // Each acquisition needs its own release: after two waits the count is 2, the first release
  // leaves 1 and the mutex stays owned, the second frees it. The owner is cleared before waking
  // because waiters are served only while it is 0.
  if (--mutex->recursion == 0) {
    mutex->owner = 0;
    wakeWaitersLocked(mutex.get());
  }
  return TRUE;
}

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount,
                               LPCWSTR lpName) {
  if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return createObject(ObjectKind::Semaphore, lpName, [&](KernelObject& semaphore) {
    semaphore.count = lInitialCount;
    semaphore.maximum = lMaximumCount;
  });
}

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                               LONG lMaximumCount, LPCSTR lpName) {
  std::u16string name = lpName ? toUtf16(lpName) : std::u16string();
  return CreateSemaphoreW(lpSemaphoreAttributes, lInitialCount, lMaximumCount,
                          lpName ? name.c_str() : nullptr);
}

BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
  if (lReleaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(dispatcher().lock);
  std::shared_ptr<KernelObject> semaphore = lookupKindLocked(hSemaphore, ObjectKind::Semaphore);
  if (!semaphore) return FALSE;
  // Written as a subtraction because adding to the count could overflow. With maximum 5 and count
  // 3, releasing 3 fails as 3 > 2, and nothing is added.
  if (lReleaseCount > semaphore->maximum - semaphore->count) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  // Stored before the release, and so before woken waiters reduce the count.
  if (lpPreviousCount) *lpPreviousCount = semaphore->count;
  semaphore->count += lReleaseCount;
  wakeWaitersLocked(semaphore.get());
  return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return waitObjects(1, &hHandle, false, dwMilliseconds, false);
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds) {
  return waitObjects(nCount, lpHandles, bWaitAll != FALSE, dwMilliseconds, false);
}

namespace {

// A message wait, running the thread's event loop of another library when it carries one (loop null: none), in
// slices that end at the thread's next due timer when the mask asks for timers, so that a timer falling due ends
// the wait as a posted message does.
DWORD waitRunningLoop(ThreadEventLoop* loop, DWORD nCount, const HANDLE* pHandles, DWORD milliseconds,
                      DWORD wakeMask, DWORD flags, MessageInputProbe probe) {
  DWORD self = GetCurrentThreadId();
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    DWORD remaining = INFINITE;
    if (milliseconds != INFINITE) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      // Measured from the start on each turn, so slices do not add up errors: 100 ms asked and 30
      // spent leaves 70.
      remaining = spent.count() >= milliseconds ? 0 : milliseconds - static_cast<DWORD>(spent.count());
    }
    DWORD slice = remaining;
    // INFINITE is the largest DWORD, so the minimum also works for an endless wait. With 500 ms
    // remaining and a delay of 20, the slice is 20.
    if (wakeMask & QS_TIMER) slice = std::min(slice, timerDelay(self));
    DWORD result = waitObjects(nCount, pHandles, false, slice, true, loop);
    if (result != WAIT_TIMEOUT) return result;
    // The end of a slice may mean a due timer or input the loop brought in, so the probe is asked
    // before time is judged, also on the last turn.
    if (probe && probe(self, wakeMask, flags)) return WAIT_OBJECT_0 + nCount;
    // Tests the whole wait, not the slice; a slice that ended early just starts another turn.
    if (remaining == 0) return WAIT_TIMEOUT;
  }
}

}  // namespace

DWORD WINAPI MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds,
                                         DWORD dwWakeMask, DWORD dwFlags) {
  bool waitAll = (dwFlags & MWMO_WAITALL) != 0;
  if (waitAll) return waitObjects(nCount, pHandles, true, dwMilliseconds, false);
  MessageInputProbe probe = messageProbe.load(std::memory_order_acquire);
  // Input that is already there ends the wait before any handle is examined or consumed.
  if (probe && probe(GetCurrentThreadId(), dwWakeMask, dwFlags)) return WAIT_OBJECT_0 + nCount;
  // A wait for timers sleeps in slices that end at the next due timer, so that it ends as the timer falls due.
  ThreadEventLoop* loop = threadEventLoop();
  if (loop || (dwWakeMask & QS_TIMER))
    return waitRunningLoop(loop, nCount, pHandles, dwMilliseconds, dwWakeMask, dwFlags, probe);
  return waitObjects(nCount, pHandles, false, dwMilliseconds, true);
}

DWORD WINAPI MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll,
                                       DWORD dwMilliseconds, DWORD dwWakeMask) {
  return MsgWaitForMultipleObjectsEx(nCount, pHandles, dwMilliseconds, dwWakeMask,
                                     fWaitAll ? MWMO_WAITALL : 0);
}

namespace Win32Platform {

void setMessageInputProbe(MessageInputProbe probe) {
  messageProbe.store(probe, std::memory_order_release);
}

void wakeMessageWait(DWORD threadId) {
  // Done before taking the dispatcher lock, which therefore is not held while the other loop is
  // woken.
  wakeThreadEventLoop(threadId);
  Dispatcher& d = dispatcher();
  std::lock_guard<std::mutex> guard(d.lock);
  auto found = d.threads.find(threadId);
  std::shared_ptr<ThreadObject> thread = found == d.threads.end() ? nullptr : found->second.lock();
  if (!thread) return;
  // Created here too if the thread has not waited for messages yet. Being auto-reset, it stays
  // signaled until a wait consumes it, so a message posted just before the thread sleeps still
  // wakes it.
  if (!thread->messageWake) thread->messageWake = makeAutoResetEvent();
  thread->messageWake->signaled = true;
  wakeWaitersLocked(thread->messageWake.get());
}

}  // namespace Win32Platform

namespace Win32Test {

DWORD waiterCount(HANDLE object) {
  std::lock_guard<std::mutex> guard(dispatcher().lock);
  // A failed lookup sets the last error, so it is restored to keep this query invisible to the
  // caller.
  DWORD saved = GetLastError();
  std::shared_ptr<KernelObject> found = lookupLocked(object);
  SetLastError(saved);
  return found ? static_cast<DWORD>(found->waiters.size()) : 0;
}

size_t openHandleCount() {
  std::lock_guard<std::mutex> guard(dispatcher().lock);
  // Counts handles, not objects: a duplicated handle adds one.
  return dispatcher().handles.size();
}

}  // namespace Win32Test
