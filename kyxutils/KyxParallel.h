// Parallel jobs: the base of every multithreaded computation of the product.
//
// A KyxParallel owns (or borrows) a JobSet: a list of Jobs, each parked on one worker thread of a thread
// manager and woken once per run. A run splits nothing by itself: distributeRange (or the caller) gives every
// job its range, run wakes every job and waits on the calling thread, reporting progress while it waits. Job
// bodies may meet at a barrier and take ordered turns.
//
// Use: construct -> distributeRange (or createJobs and the caller's own ranges) -> any number of run or
// runMTJobProc -> destroy. Without any thread manager everything runs on the calling thread with one job.
#pragma once

#include <atomic>
#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "lmutils/base/CriticalSection.h"
#include "lmutils/base/Event.h"
#include "lmutils/base/ProcessorNodeTable.h"
#include "lmutils/base/ThreadManager.h"

namespace LmUtils {
class ProgressCallback;
}

namespace KYXUtils {

class KyxParallel;

// One worker of a job set: parked on its thread between runs, woken by `start`.
class Job : public LmUtils::ThreadProcedure {
 public:
  Job(int index, KyxParallel* owner, const char* name);
  // Deletes the rest of the chain first (so deleting the first job deletes the whole list, the last job
  // first), then makes the job's thread leave its loop and waits for it.
  ~Job() override;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // The thread body: parks on start/quit; runs the owner's holder, or its doParallelJob, once per start.
  void run(void* data) override;
  // The job set's name, or "KestrixJob" without one.
  const char* getName() override;

  // Ordered turns, for job bodies. waitTurn returns false when this job's turn has come, true when the run
  // is aborted or the job is being deleted (the body should return then). passTurn hands the turn to the next
  // job; after the last job the next cycle starts again with job 0.
  bool waitTurn();
  void passTurn();

  int64_t begin = 0;
  int64_t length = 1;
  int64_t end = 0;
  int32_t arg = 0;
  int32_t index;
  KyxParallel* owner;
  Job* next = nullptr;
  // A real handle of the job's worker thread, made by the thread itself; null until it started.
  HANDLE thread = nullptr;
  const char* name;
  LmUtils::Event start{true};
  LmUtils::Event done;
  LmUtils::Event quit;
  LmUtils::Event exited;

 private:
  friend class KyxParallel;
  // Sleeps on `start` (or leaves on `quit`) once a short spin has not seen the next run; false on quit.
  bool waitForRun(uint32_t seen);

  // Handed to a thread manager: the destructor must make that thread leave even if it never stored `thread`.
  bool handedOut = false;
  // The events are only touched when the other side sleeps: a run bumps runSequence and sets `start` only
  // for a job that sleeps; a job stores doneSequence and sets `done` only while the caller sleeps on it; a
  // turn sets the turn event only of a job that sleeps on it. Back-to-back runs thus cost no kernel call.
  std::atomic<uint32_t> runSequence{0};
  std::atomic<uint32_t> doneSequence{0};
  std::atomic<bool> sleepingOnStart{false};
  std::atomic<bool> callerSleepsOnDone{false};
  std::atomic<bool> sleepingOnTurn{false};
};

// The jobs of one or more KyxParallel instances that run one after another. Jobs whose index is not below
// `count` take no part in runs.
struct JobSet {
  explicit JobSet(const char* setName) : name(setName) {}
  ~JobSet() { delete first; }
  JobSet(const JobSet&) = delete;
  JobSet& operator=(const JobSet&) = delete;

  Job* first = nullptr;
  int32_t count = 0;
  const char* name;
};

class TMTJobProcHolderInterface {
 public:
  virtual ~TMTJobProcHolderInterface() = default;
  virtual void run(Job* job) = 0;
};

// Runs a member function of T as the job body.
template <class T>
class TMTJobProcHolder : public TMTJobProcHolderInterface {
 public:
  using Method = void (T::*)(Job*);
  TMTJobProcHolder(T* objectArg, Method methodArg) : object(objectArg), method(methodArg) {}
  void run(Job* job) override {
    if (object != nullptr) (object->*method)(job);
  }

  T* object;
  Method method;
};

// Deletes an object through its (virtual) destructor and nulls the pointer.
template <class T>
void safeDelete(T*& object) {
  delete object;
  object = nullptr;
}

class KyxParallel {
 public:
  explicit KyxParallel(LmUtils::ThreadManager* manager = nullptr);
  virtual ~KyxParallel();
  KyxParallel(const KyxParallel&) = delete;
  KyxParallel& operator=(const KyxParallel&) = delete;

  // The work of one job; the base does nothing.
  virtual void doParallelJob(Job* job);
  // Used in warnings and as the debugger name of the job threads.
  virtual const char* getName();
  // True when stopFlag is set or the run's progress callback asks to abort.
  virtual bool isAborted();
  // The number of jobs when -1 is asked for.
  virtual int getDefaultThreadCount();

  // Prepares `threads` jobs (-1: getDefaultThreadCount) in an own job set, or in `shared` when given. With a
  // topology and a node selection the job threads are spread over the selected NUMA nodes. Answers false when
  // not every job thread could be started; the jobs that did start (at least one, running inline when no
  // thread could start) still carry every run.
  bool createJobs(JobSet* shared, int threads, LmUtils::ProcessorNodeTable* topology,
                  KyxArray<bool>* nodeSelection);
  // Splits 0 .. n-1 over the jobs in contiguous ranges whose lengths differ by at most one, creating the
  // default number of jobs first when there are none.
  void distributeRange(int64_t n);
  // Runs doParallelJob on every job (arg becomes each job's `arg`) and waits. Requires jobs.
  void run(int arg, LmUtils::ProgressCallback* callback);
  // Runs the current jobProcHolder on every job and waits.
  void runJobProc(LmUtils::ProgressCallback* callback);
  template <class T>
  void runMTJobProc(T* object, void (T::*method)(Job*), LmUtils::ProgressCallback* callback) {
    TMTJobProcHolderInterface* holder = new TMTJobProcHolder<T>(object, method);
    safeDelete(jobProcHolder);
    jobProcHolder = holder;
    runJobProc(callback);
  }
  // Deletes an owned job set (its threads leave their loops) and forgets the job set and the thread manager.
  void releaseJobs();
  // For job bodies: every job of the run meets here. False once all met; true when the run is aborted (then
  // every job waiting here is let go, and later calls return true at once). May be used again right away.
  bool barrier();

  bool spansNodes = false;
  void* userData = nullptr;
  std::atomic<int32_t> stopFlag{0};
  std::atomic<int32_t> progress{0};
  TMTJobProcHolderInterface* jobProcHolder = nullptr;
  LmUtils::ProgressCallback* progressCallback = nullptr;
  LmUtils::Event barrierEnter{true};
  LmUtils::Event barrierLeave{true};
  std::atomic<int32_t> barrierCount{0};
  JobSet* jobSet = nullptr;
  bool ownsJobSet = false;
  std::atomic<int32_t> turn{0};
  KyxArray<LmUtils::Event> turnEvents;
  LmUtils::ThreadManager* threadManager;
  std::atomic<int32_t> startedCount{0};
  LmUtils::Event allStarted;

 private:
  enum class JobBody { kDoParallelJob, kHolder };
  void runJobs(JobBody body, bool setArg, int arg, LmUtils::ProgressCallback* callback);
  void waitForJobs();
  void placeJobThreads(LmUtils::ProcessorNodeTable* topology, KyxArray<bool>* nodeSelection);
  // Lets every job waiting in the barrier go (an abort).
  void openBarrier();

  // Set when an abort opened both halves of the barrier; the next run closes them again.
  std::atomic<bool> barrierOpened{false};
  // Barrier rounds alternate between the two events (barrierEnter for even rounds, barrierLeave for odd
  // ones); the last arrival of a round advances the round. Waiters spin briefly and then sleep on the round's
  // event, which is set only when somebody sleeps on it.
  std::atomic<uint32_t> barrierRound{0};
  std::atomic<int32_t> barrierSleepers{0};
  std::atomic<bool> barrierHalfSet[2] = {false, false};
};

// Spreads threads over the nodes of a topology by a node selection (see LmUtils::applyNodeAffinity).
void applyNodeAffinity(int threadCount, const HANDLE* threads, LmUtils::ProcessorNodeTable* table,
                       KyxArray<bool>* usable);

// The process-wide thread manager of every KyxParallel that was not given one. The first set installs it;
// sets and releases are counted, and the last release withdraws it and drops the jobs of every instance.
bool setGlobalThreadManager(LmUtils::ThreadManager* manager);
void releaseGlobalThreadManager();
LmUtils::ThreadManager* getGlobalThreadManager();

// Guards the registry of instances.
LmUtils::CriticalSection& getParallelRegistryLock();

}  // namespace KYXUtils
