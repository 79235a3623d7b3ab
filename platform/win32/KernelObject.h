// The kernel-object model behind HANDLEs; internal to platform/win32.
//
// One dispatcher lock guards the handle table, the name table and the state of every waitable object. A wait
// registers a WaitBlock on each of its objects; whoever changes an object's state satisfies the waits that
// can now be satisfied, there and then (consuming auto-reset events, semaphore counts and mutex ownership),
// and wakes their threads. That is what makes a SetEvent followed at once by ResetEvent release every waiter.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/Topology.h"
#include "platform/win32/WinTypes.h"

namespace Win32Platform {

enum class ObjectKind { Event, Mutex, Semaphore, Thread, Find, File, Process };

struct WaitBlock;

struct KernelObject {
  explicit KernelObject(ObjectKind kind) : kind(kind) {}
  virtual ~KernelObject() = default;

  const ObjectKind kind;
  // Event state.
  bool manualReset = false;
  bool signaled = false;
  // Mutex state: owner thread id (0 free) and nesting depth.
  DWORD owner = 0;
  LONG recursion = 0;
  // Semaphore state.
  LONG count = 0;
  LONG maximum = 0;
  std::vector<WaitBlock*> waiters;
};

struct ThreadObject : KernelObject {
  explicit ThreadObject(DWORD id) : KernelObject(ObjectKind::Thread), id(id) {}

  const DWORD id;
  // Under the dispatcher lock.
  bool exited = false;
  DWORD exitCode = 259;  // STILL_ACTIVE
  bool suspended = false;
  std::condition_variable resumed;
  std::shared_ptr<KernelObject> messageWake;  // auto-reset event, made on the first message wait

  // The Linux thread may be addressed only while osAlive is true, under osLock.
  std::mutex osLock;
  bool osAlive = false;
  pthread_t osThread{};
};

std::mutex& dispatcherLock();

// Adds an object to the handle table (under the dispatcher lock).
HANDLE insertHandleLocked(std::shared_ptr<KernelObject> object);
// The object behind a handle (pseudo-handles included), or null with ERROR_INVALID_HANDLE.
std::shared_ptr<KernelObject> lookupLocked(HANDLE handle);
std::shared_ptr<KernelObject> lookup(HANDLE handle);
std::shared_ptr<ThreadObject> lookupThread(HANDLE handle);
// Takes a handle of the given kind out of the table (under the dispatcher lock); null with
// ERROR_INVALID_HANDLE when the handle is unknown or of another kind. The caller lets the object go after
// unlocking.
std::shared_ptr<KernelObject> removeHandleLocked(HANDLE handle, ObjectKind kind);

// Satisfies the waits that the object's new state allows (under the dispatcher lock).
void wakeWaitersLocked(KernelObject* object);

// The calling thread's object, made on first use.
std::shared_ptr<ThreadObject> currentThreadObject();
std::shared_ptr<ThreadObject> threadById(DWORD id);
void registerThreadLocked(const std::shared_ptr<ThreadObject>& thread);
void unregisterThreadLocked(DWORD id);

// Thread ids are handed out here, also to threads started elsewhere.
DWORD allocateThreadId();
// Makes a thread started by CreateThread the calling thread's identity; its starter reports its end.
void adoptStartedThread(const std::shared_ptr<ThreadObject>& thread);
// A thread's end: the Linux thread may no longer be addressed, the handle is signalled (unless
// TerminateThread already did) and the id leaves the table of live threads.
void finishThread(const std::shared_ptr<ThreadObject>& thread, DWORD exitCode);

// What is recorded about a thread by id, kept after it ends for tests to read.
struct ThreadRecord {
  int priority = 0;
  BOOL priorityBoostDisabled = FALSE;
  std::u16string description;
  bool hasAffinity = false;
  GROUP_AFFINITY affinity{};
  bool abandoned = false;
};
ThreadRecord readThreadRecord(DWORD id);
template <typename Edit>
void editThreadRecord(DWORD id, Edit edit);
std::mutex& threadRecordLock();
ThreadRecord& threadRecordLocked(DWORD id);

template <typename Edit>
void editThreadRecord(DWORD id, Edit edit) {
  std::lock_guard<std::mutex> guard(threadRecordLock());
  edit(threadRecordLocked(id));
}

// The thread a handle names (GetCurrentThread() included): its id, and its object when it has one (the
// calling thread always does). False with ERROR_INVALID_HANDLE for anything else.
bool resolveThread(HANDLE handle, DWORD* id, std::shared_ptr<ThreadObject>* thread);

}  // namespace Win32Platform
