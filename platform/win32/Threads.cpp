/*
 * Runs Win32 threads as detached pthreads and implements thread-local storage slots. CreateThread,
 * _beginthread and _beginthreadex fill a StartData and hand it to startThread, which registers a
 * ThreadObject and its handle before the pthread exists. threadMain then owns the StartData, waits
 * while the thread is suspended, runs the routine and reports its exit code. Suspension and exit
 * state are guarded by dispatcherLock, the pthread handle by the object's osLock, while priority,
 * description and the abandoned mark sit in records looked up by thread id. TLS values live in a
 * vector per thread and are matched to the shared slots by generation.
 */
#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "platform/win32/DebugApi.h"
#include "platform/win32/Internal.h"
#include "platform/win32/KernelObject.h"
#include "platform/win32/LocalMemory.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Threads.h"
#include "platform/win32/WinError.h"

using namespace Win32Platform;

namespace {

// Windows reserves at least 1 MiB of stack for a thread whatever smaller size is asked for.
constexpr size_t kMinimumStack = 1 << 20;
constexpr size_t kStackGranularity = 64 << 10;

// Carries one start request to the new thread. The callers set exactly one of the three routine
// pointers; threadMain tests routine, then crtRoutineEx, and otherwise calls crtRoutine without a
// check.
struct StartData {
  std::shared_ptr<ThreadObject> thread;
  LPTHREAD_START_ROUTINE routine = nullptr;
  void (*crtRoutine)(void*) = nullptr;
  unsigned (*crtRoutineEx)(void*) = nullptr;
  void* parameter = nullptr;
  // Set only for _beginthread, whose handle the thread closes itself.
  HANDLE closeAtExit = nullptr;
};

// Takes ownership of the StartData, which is freed on return. Its shared_ptr keeps the thread
// object alive even after the handle is closed at the end.
void* threadMain(void* raw) {
  std::unique_ptr<StartData> start(static_cast<StartData*>(raw));
  const std::shared_ptr<ThreadObject>& thread = start->thread;
  adoptStartedThread(thread);
  {
    std::unique_lock<std::mutex> lock(dispatcherLock());
    // The predicate is tested under the lock, so a ResumeThread that came before this wait is not
    // missed.
    thread->resumed.wait(lock, [&] { return !thread->suspended; });
  }
  // A _beginthread routine returns nothing, so its thread ends with exit code 0.
  DWORD exitCode = 0;
  if (start->routine) {
    exitCode = start->routine(start->parameter);
  } else if (start->crtRoutineEx) {
    exitCode = start->crtRoutineEx(start->parameter);
  } else {
    start->crtRoutine(start->parameter);
  }
  finishThread(thread, exitCode);
  if (start->closeAtExit) CloseHandle(start->closeAtExit);
  return nullptr;
}

// Starts a thread; null with the last error set on failure (the start data is then freed).
HANDLE startThread(StartData* data, size_t stackSize, DWORD flags, LPDWORD threadId, bool closeAtExit) {
  std::unique_ptr<StartData> start(data);
  DWORD id = allocateThreadId();
  auto thread = std::make_shared<ThreadObject>(id);
  // Must be set before pthread_create, because threadMain reads it to decide whether to wait.
  thread->suspended = (flags & CREATE_SUSPENDED) != 0;
  start->thread = thread;
  HANDLE handle;
  {
    std::lock_guard<std::mutex> guard(dispatcherLock());
    handle = insertHandleLocked(thread);
    registerThreadLocked(thread);
  }
  // Stored before pthread_create, since a short routine may finish and need it before this
  // function continues.
  if (closeAtExit) start->closeAtExit = handle;

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // Zero keeps the pthread default. Other sizes are raised to the minimum, then rounded up to a
  // multiple of 64 KiB: 100000 becomes 1048576 and 1100000 becomes 1114112.
  if (stackSize > 0) {
    size_t size = stackSize < kMinimumStack ? kMinimumStack : stackSize;
    size = (size + kStackGranularity - 1) / kStackGranularity * kStackGranularity;
    pthread_attr_setstacksize(&attributes, size);
  }
  int result;
  {
    // Held across the start so that the new thread cannot report its end before it is marked alive.
    std::lock_guard<std::mutex> guard(thread->osLock);
    result = pthread_create(&thread->osThread, &attributes, threadMain, start.get());
    thread->osAlive = result == 0;
  }
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    {
      // Takes back the registration made above; the StartData is freed when start goes out of
      // scope.
      std::lock_guard<std::mutex> guard(dispatcherLock());
      unregisterThreadLocked(id);
    }
    CloseHandle(handle);
    // Set after CloseHandle, so that closing the handle cannot replace the error the caller reads.
    SetLastError(result == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : errorFromErrno(result));
    return nullptr;
  }
  // The new thread owns the StartData from here and may already have freed it, so the id comes
  // from the local variable.
  start.release();
  if (threadId) *threadId = id;
  return handle;
}

// Accepts just the named levels, which are -15, -2 to 2, and 15; a value in between such as 3 is
// refused.
bool validPriority(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
      return true;
    default:
      return false;
  }
}

// The description functions report errors as an HRESULT, so this is what they return when the
// handle does not resolve.
constexpr HRESULT kInvalidHandleResult = static_cast<HRESULT>(0x80070006u);

// The Linux name: at most 15 bytes, cut at a character boundary.
std::string linuxThreadName(const std::u16string& description) {
  std::string name = toUtf8(description);
  if (name.size() > 15) {
    // Steps back while the first byte to be dropped is a UTF-8 continuation byte. Fourteen ASCII
    // letters and a two-byte character make 16 bytes; byte 15 is a continuation, so the cut moves
    // to 14 and the character is dropped whole.
    size_t cut = 15;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name;
}

constexpr DWORD kTlsSlots = 1088;

// The lock guards used. The generations are atomic because TlsGetValue and TlsSetValue read them
// without the lock.
struct TlsSlotState {
  std::mutex lock;
  bool used[kTlsSlots] = {};
  // Bumped on every TlsAlloc of a slot, so that values stored under an earlier use read as null.
  std::atomic<uint32_t> generation[kTlsSlots] = {};
};

TlsSlotState& tlsSlots() {
  static TlsSlotState* state = new TlsSlotState;
  return *state;
}

struct TlsValue {
  uint32_t generation = 0;
  void* value = nullptr;
};
// Grown on demand by TlsSetValue and touched only by its own thread, so it needs no lock.
thread_local std::vector<TlsValue> tlsValues;

}  // namespace

namespace Win32Platform {

// Allocated once and never destroyed, so detached threads can still lock it while the process
// exits.
std::mutex& threadRecordLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// The caller must hold threadRecordLock. An unknown id gets a default record, and the reference
// stays valid when other ids are added, because unordered_map does not move its elements.
ThreadRecord& threadRecordLocked(DWORD id) {
  static auto* records = new std::unordered_map<DWORD, ThreadRecord>;
  return (*records)[id];
}

// Returns a copy, so callers can use the record after the lock is released.
ThreadRecord readThreadRecord(DWORD id) {
  std::lock_guard<std::mutex> guard(threadRecordLock());
  return threadRecordLocked(id);
}

}  // namespace Win32Platform

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                           LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* start = new StartData;
  start->routine = lpStartAddress;
  start->parameter = lpParameter;
  return startThread(start, dwStackSize, dwCreationFlags, lpThreadId, false);
}

// Reports failure through errno and -1. The returned handle may already be closed if the routine
// was short.
uintptr_t _beginthread(void(__cdecl* start_address)(void*), unsigned stack_size, void* arglist) {
  if (!start_address) {
    errno = EINVAL;
    return static_cast<uintptr_t>(-1);
  }
  auto* start = new StartData;
  start->crtRoutine = start_address;
  start->parameter = arglist;
  HANDLE handle = startThread(start, stack_size, 0, nullptr, true);
  if (!handle) {
    errno = EAGAIN;
    return static_cast<uintptr_t>(-1);
  }
  return reinterpret_cast<uintptr_t>(handle);
}

uintptr_t _beginthreadex(void*, unsigned stack_size, unsigned(__stdcall* start_address)(void*), void* arglist,
                         unsigned initflag, unsigned* thrdaddr) {
  if (!start_address) {
    errno = EINVAL;
    return 0;
  }
  auto* start = new StartData;
  start->crtRoutineEx = start_address;
  start->parameter = arglist;
  // Received in a DWORD because thrdaddr points to a different type and may be null.
  DWORD id = 0;
  HANDLE handle = startThread(start, stack_size, initflag, &id, false);
  if (!handle) {
    errno = EAGAIN;
    return 0;
  }
  if (thrdaddr) *thrdaddr = id;
  return reinterpret_cast<uintptr_t>(handle);
}

DWORD WINAPI GetThreadId(HANDLE Thread) {
  DWORD id = 0;
  return resolveThread(Thread, &id, nullptr) ? id : 0;
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  std::shared_ptr<ThreadObject> thread;
  DWORD id;
  if (!resolveThread(hThread, &id, &thread)) return FALSE;
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // TerminateThread writes the exit flag and code under this lock, so the two are read as a pair.
  // A routine that itself returns STILL_ACTIVE looks as if it were still running.
  std::lock_guard<std::mutex> guard(dispatcherLock());
  *lpExitCode = thread->exited ? thread->exitCode : STILL_ACTIVE;
  return TRUE;
}

// Returns the previous suspend count, which is only ever 1 or 0 here, or -1 for a bad handle.
// Calling it again after the release changes nothing.
DWORD WINAPI ResumeThread(HANDLE hThread) {
  std::shared_ptr<ThreadObject> thread;
  DWORD id;
  if (!resolveThread(hThread, &id, &thread)) return static_cast<DWORD>(-1);
  std::lock_guard<std::mutex> guard(dispatcherLock());
  if (!thread->suspended) return 0;
  thread->suspended = false;
  thread->resumed.notify_all();
  return 1;
}

BOOL WINAPI TerminateThread(HANDLE hThread, DWORD dwExitCode) {
  std::shared_ptr<ThreadObject> thread;
  DWORD id;
  if (!resolveThread(hThread, &id, &thread)) return FALSE;
  {
    std::lock_guard<std::mutex> guard(dispatcherLock());
    // A thread that has already ended, or was abandoned by an earlier call, keeps its first exit
    // code.
    if (thread->exited) return TRUE;
    thread->exited = true;
    thread->exitCode = dwExitCode;
    wakeWaitersLocked(thread.get());
  }
  editThreadRecord(id, [](ThreadRecord& record) { record.abandoned = true; });
  char message[160];
  std::snprintf(
      message, sizeof message,
      "TerminateThread: thread %u cannot be stopped safely here; it is abandoned and left running.\n",
      static_cast<unsigned>(id));
  OutputDebugStringA(message);
  // Set after the debugger message, so that the message call cannot overwrite it.
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority) {
  DWORD id;
  if (!resolveThread(hThread, &id, nullptr)) return FALSE;
  if (!validPriority(nPriority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  editThreadRecord(id, [&](ThreadRecord& record) { record.priority = nPriority; });
  return TRUE;
}

int WINAPI GetThreadPriority(HANDLE hThread) {
  DWORD id;
  if (!resolveThread(hThread, &id, nullptr)) return THREAD_PRIORITY_ERROR_RETURN;
  return readThreadRecord(id).priority;
}

BOOL WINAPI SetThreadPriorityBoost(HANDLE hThread, BOOL bDisablePriorityBoost) {
  DWORD id;
  if (!resolveThread(hThread, &id, nullptr)) return FALSE;
  editThreadRecord(
      id, [&](ThreadRecord& record) { record.priorityBoostDisabled = bDisablePriorityBoost ? 1 : 0; });
  return TRUE;
}

BOOL WINAPI GetThreadPriorityBoost(HANDLE hThread, PBOOL pDisablePriorityBoost) {
  DWORD id;
  if (!resolveThread(hThread, &id, nullptr)) return FALSE;
  if (!pDisablePriorityBoost) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pDisablePriorityBoost = readThreadRecord(id).priorityBoostDisabled;
  return TRUE;
}

HRESULT WINAPI SetThreadDescription(HANDLE hThread, PCWSTR lpThreadDescription) {
  std::shared_ptr<ThreadObject> thread;
  DWORD id;
  if (!resolveThread(hThread, &id, &thread)) return kInvalidHandleResult;
  if (!lpThreadDescription) return E_INVALIDARG;
  std::u16string description(lpThreadDescription);
  editThreadRecord(id, [&](ThreadRecord& record) { record.description = description; });
  std::string name = linuxThreadName(description);
  // osLock and osAlive together ensure that the pthread handle still names a live thread. For an
  // ended thread the description is recorded and the call still succeeds.
  std::lock_guard<std::mutex> guard(thread->osLock);
  if (thread->osAlive) pthread_setname_np(thread->osThread, name.c_str());
  return S_OK;
}

HRESULT WINAPI GetThreadDescription(HANDLE hThread, PWSTR* ppszThreadDescription) {
  DWORD id;
  if (!resolveThread(hThread, &id, nullptr)) return kInvalidHandleResult;
  if (!ppszThreadDescription) return E_INVALIDARG;
  std::u16string description = readThreadRecord(id).description;
  // The extra element holds the terminator: a two-character name takes 3 * 2 = 6 bytes. A thread
  // without a description yields an empty string, not null.
  auto* copy = static_cast<PWSTR>(LocalAlloc(LMEM_FIXED, (description.size() + 1) * sizeof(WCHAR)));
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy, description.c_str(), (description.size() + 1) * sizeof(WCHAR));
  *ppszThreadDescription = copy;
  return S_OK;
}

// Sleeps in real time and does not consult the test clock. Zero only yields the processor, and
// 0xFFFFFFFF never returns.
void WINAPI Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    sched_yield();
    return;
  }
  if (dwMilliseconds == 0xFFFFFFFF) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

// sched_yield does not tell whether another thread ran, so the answer is TRUE regardless.
BOOL WINAPI SwitchToThread() {
  sched_yield();
  return TRUE;
}

// Hands out the lowest free slot. If a thread stored a value under generation 1 and the slot is
// freed and allocated again, the slot is at 2, the stored 1 no longer matches, and TlsGetValue
// returns null.
DWORD WINAPI TlsAlloc() {
  TlsSlotState& slots = tlsSlots();
  std::lock_guard<std::mutex> guard(slots.lock);
  for (DWORD i = 0; i < kTlsSlots; ++i) {
    if (!slots.used[i]) {
      slots.used[i] = true;
      slots.generation[i].fetch_add(1, std::memory_order_release);
      return i;
    }
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return TLS_OUT_OF_INDEXES;
}

BOOL WINAPI TlsFree(DWORD dwTlsIndex) {
  TlsSlotState& slots = tlsSlots();
  std::lock_guard<std::mutex> guard(slots.lock);
  if (dwTlsIndex >= kTlsSlots || !slots.used[dwTlsIndex]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The generation is left alone here; it changes when TlsAlloc next hands out the slot.
  slots.used[dwTlsIndex] = false;
  return TRUE;
}

LPVOID WINAPI TlsGetValue(DWORD dwTlsIndex) {
  if (dwTlsIndex >= kTlsSlots) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Clearing the last error lets a caller tell a stored null from a failed call.
  SetLastError(ERROR_SUCCESS);
  if (dwTlsIndex >= tlsValues.size()) return nullptr;
  const TlsValue& slot = tlsValues[dwTlsIndex];
  uint32_t generation = tlsSlots().generation[dwTlsIndex].load(std::memory_order_acquire);
  return slot.generation == generation ? slot.value : nullptr;
}

BOOL WINAPI TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue) {
  if (dwTlsIndex >= kTlsSlots) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Entries added by the resize hold null, so they read as null whether or not their generation
  // matches.
  if (dwTlsIndex >= tlsValues.size()) tlsValues.resize(dwTlsIndex + 1);
  tlsValues[dwTlsIndex] = {tlsSlots().generation[dwTlsIndex].load(std::memory_order_acquire), lpTlsValue};
  return TRUE;
}

namespace Win32Test {

std::u16string threadDescription(DWORD threadId) {
  return readThreadRecord(threadId).description;
}

int threadPriority(DWORD threadId) {
  return readThreadRecord(threadId).priority;
}

bool threadAbandoned(DWORD threadId) {
  return readThreadRecord(threadId).abandoned;
}

}  // namespace Win32Test
