// Thread objects and the abstract worker-thread manager that runs them.
//
// A ThreadProcedure is run on one worker thread; a GroupProcedure on N threads at once. ThreadManager is the
// interface the rest of the system programs against; WinThreadManager (WinThreadManager.h) implements it.
#pragma once

#include <atomic>
#include <cstdint>

#include "lmutils/base/CriticalSection.h"

namespace LmUtils {

class ProgressCallback;

// Base of every thread object of the system (parallel jobs, the simulation synchroniser, the job queue...).
class ThreadProcedure {
 public:
  virtual ~ThreadProcedure() = default;
  // The body executed on the worker thread.
  virtual void run(void* data) = 0;
  // A non-null name becomes the debugger name of the worker thread while it runs this procedure.
  virtual const char* getName() { return nullptr; }
};

// The procedure of a group run: the same body on every thread of the group.
class GroupProcedure {
 public:
  virtual ~GroupProcedure() = default;
  // result: the group's result, 0 while the group runs undisturbed; a body stops early once it turns
  // nonzero (an abort, or an error stored by any thread). progress: this thread's progress value, summed
  // with `progress` below when the caller reports progress.
  virtual void run(std::atomic<int32_t>* result, std::atomic<int32_t>* progress, int threadIndex,
                   int threadCount) = 0;
  virtual const char* getName() { return nullptr; }

  std::atomic<int32_t> progress{0};
  std::atomic<int32_t> result{0};
};

// Memory-tracking tag data of one thread. This system has no source of memory tags, so the tag maps of the
// renderer SDK are not kept: the data is the lock that guards a merge and two words, all empty.
struct ThreadTagDataProvider {
  SpinCriticalSection lock;
  uint64_t words[2] = {0, 0};
};

// The manager's own tag data, into which the data of leaving threads is merged.
struct MainThreadTagDataProvider : ThreadTagDataProvider {};

// The memory-tracking facet of a thread manager (see WinThreadManager): the five operations of the renderer
// SDK's tracked objects.
class MemoryTrackerTagDataProvider {
 public:
  // Clears the tag data and turns tracking on: 1, or 0 when it was on already.
  virtual int enable() = 0;
  // Turns tracking off while this object is the tracker's current object: 1, else 0.
  virtual int disable() = 0;
  virtual bool isEnabled() = 0;
  virtual bool isCurrentTracked() = 0;
  // Merges the tag data of the manager and of every live thread into the caller's.
  virtual void mergeTagData(ThreadTagDataProvider& into) = 0;

 protected:
  ~MemoryTrackerTagDataProvider() = default;
};

class ThreadManager {
 public:
  virtual ~ThreadManager() = default;
  // Stops and joins every thread; with force, threads that do not stop in time are killed.
  virtual void terminate(bool force) = 0;
  // Runs the group procedure on `count` threads (0: getNumProcessors) and waits; answers its result.
  // reportProgress: nonzero to give every thread a progress value that is reported to the callback.
  virtual int runThreads(int count, GroupProcedure* procedure, ProgressCallback* callback,
                         int reportProgress) = 0;
  // Priority of threads given work from now on: 0 normal, 1 below normal, 2 idle.
  virtual void setPriority(int level) = 0;
  // Runs procedure->run(data) on one worker whose index becomes threadIndex. Answers 0 once the work is
  // handed over, nonzero when no worker thread could be started (the procedure then does not run).
  virtual int run(ThreadProcedure* procedure, void* data, int threadIndex) = 0;
  virtual int run(ThreadProcedure* procedure, void* data) = 0;
  // Stack size of threads created from now on; 0 is the run time's default.
  virtual void setStackSize(int bytes) = 0;
  // Index of the calling worker thread, -1 when the caller is not a worker of this manager.
  virtual int getCurrentThreadIndex() = 0;
  virtual MemoryTrackerTagDataProvider* getMemoryTracked() { return nullptr; }
};

}  // namespace LmUtils
