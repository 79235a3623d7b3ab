#include "kyxutils/KyxParallel.h"

#include <xmmintrin.h>

#include <chrono>
#include <cstdint>

#include "kyxutils/Log.h"
#include "lmutils/base/Messages.h"
#include "lmutils/base/ProgressCallback.h"

namespace KYXUtils {

namespace {

// How often a job sleeping in the barrier or waiting for its turn looks whether the run was aborted. The
// waits themselves end through events; this only bounds how long an abandoned barrier holds its waiters.
constexpr DWORD kBarrierAbortCheckMs = 10;
// How often the waiting caller reports progress.
constexpr DWORD kProgressIntervalMs = 10;
// How long a waiter spins before it sleeps: longer than a sleeping thread takes to wake up (tens of
// microseconds), so that back-to-back runs and barrier rounds do not fall into sleep and wake-up chains, and
// short enough to cost little when the wait is long.
constexpr std::chrono::microseconds kSpinTime(100);

// Spins until ready() answers true or the spin time has passed; answers ready(). The spinner gives its
// processor away now and then, so that on a busy machine the thread it waits for gets to run.
template <class Ready>
bool spinUntil(Ready ready) {
  if (ready()) return true;
  const auto start = std::chrono::steady_clock::now();
  for (unsigned i = 1;; ++i) {
    _mm_pause();
    if (ready()) return true;
    if ((i & 31) == 0) {
      if (std::chrono::steady_clock::now() - start > kSpinTime) return ready();
      if ((i & 255) == 0) SwitchToThread();
    }
  }
}

// Every instance, so that withdrawing the global thread manager can drop their jobs.
KyxArray<KyxParallel*>* registry = nullptr;

std::atomic<LmUtils::ThreadManager*> globalThreadManager{nullptr};
std::atomic<int32_t> globalSetCount{0};

}  // namespace

LmUtils::CriticalSection& getParallelRegistryLock() {
  static LmUtils::CriticalSection lock;
  return lock;
}

// -----------------------------------------------------------------------------------------------------------
// Job

Job::Job(int indexArg, KyxParallel* ownerArg, const char* nameArg)
    : index(indexArg), owner(ownerArg), name(nameArg) {}

Job::~Job() {
  delete next;
  if (thread != nullptr || handedOut) {
    quit.set();
    exited.wait();
    if (thread != nullptr) CloseHandle(thread);
  }
}

const char* Job::getName() {
  return name != nullptr ? name : "KestrixJob";
}

void Job::run(void*) {
  // Read before counting in: the first run may be started as soon as the creator sees every job counted.
  uint32_t seen = runSequence.load();
  if (KyxParallel* starter = owner) {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    // The target is read before counting in: once the creator sees every job counted, no job reads the set
    // any more, so that it may shrink the set when some threads could not be started.
    const int32_t target = starter->jobSet->count;
    if (starter->startedCount.fetch_add(1) + 1 == target) starter->allStarted.set();
  }
  while (waitForRun(seen)) {
    seen = runSequence.load();
    KyxParallel* current = owner;
    if (current->jobProcHolder != nullptr)
      current->jobProcHolder->run(this);
    else
      current->doParallelJob(this);
    doneSequence.store(seen);
    if (callerSleepsOnDone.load()) done.set();
  }
  exited.set();
}

bool Job::waitForRun(uint32_t seen) {
  auto started = [&] { return runSequence.load() != seen; };
  if (spinUntil(started)) return true;
  const HANDLE wake[2] = {start.handle, quit.handle};
  for (;;) {
    sleepingOnStart.store(true);
    if (started()) {
      sleepingOnStart.store(false);
      return true;
    }
    // The lowest signalled index wins and only the object that ends the wait is consumed: a job woken by
    // both runs first and leaves at its next wait.
    const DWORD woken = WaitForMultipleObjects(2, wake, FALSE, INFINITE);
    sleepingOnStart.store(false);
    if (woken != WAIT_OBJECT_0) return false;
    // A start set for an earlier wake-up that the job had already seen by spinning is stale: check again.
    start.reset();
    if (started()) return true;
  }
}

bool Job::waitTurn() {
  KyxParallel* current = owner;
  if (current == nullptr) return false;
  if (spinUntil([&] { return current->turn.load() == index; })) return false;
  for (;;) {
    if (current->turn.load() == index) return false;
    if (quit.wait(0)) {
      // The test consumed the signal that the job set's deletion waits on: give it back to the job loop.
      quit.set();
      return true;
    }
    if (current->isAborted()) return true;
    sleepingOnTurn.store(true);
    if (current->turn.load() != index) current->turnEvents[index].wait(1);
    sleepingOnTurn.store(false);
    if (current->turn.load() == index) return false;
  }
}

void Job::passTurn() {
  KyxParallel* current = owner;
  if (current == nullptr) return;
  Job* target;
  if (current->turn.fetch_add(1) + 1 == current->jobSet->count) {
    current->turn.store(0);
    target = current->jobSet->first;
  } else {
    target = next;
  }
  if (target != nullptr && target->sleepingOnTurn.load()) current->turnEvents[target->index].set();
}

// -----------------------------------------------------------------------------------------------------------
// KyxParallel

KyxParallel::KyxParallel(LmUtils::ThreadManager* manager) : threadManager(manager) {
  LmUtils::CriticalSection& lock = getParallelRegistryLock();
  lock.enter();
  if (registry == nullptr) registry = new KyxArray<KyxParallel*>();
  registry->append(this);
  lock.leave();
}

KyxParallel::~KyxParallel() {
  releaseJobs();
  LmUtils::CriticalSection& lock = getParallelRegistryLock();
  lock.enter();
  int found = -1;
  if (registry != nullptr)
    for (int i = 0; i < registry->count && found < 0; ++i)
      if ((*registry)[i] == this) found = i;
  if (found < 0) {
    logMessage(2, "Job not found when deleting!\n");
  } else {
    for (int i = found; i + 1 < registry->count; ++i) (*registry)[i] = (*registry)[i + 1];
    registry->setSize(registry->count - 1);
  }
  if (registry != nullptr && registry->count == 0) {
    delete registry;
    registry = nullptr;
  }
  lock.leave();
  safeDelete(jobProcHolder);
}

void KyxParallel::doParallelJob(Job*) {}

const char* KyxParallel::getName() {
  return "KyxParallel";
}

bool KyxParallel::isAborted() {
  if (stopFlag.load(std::memory_order_relaxed) != 0) return true;
  return progressCallback != nullptr && progressCallback->getAbort() != 0;
}

int KyxParallel::getDefaultThreadCount() {
  return LmUtils::getNumProcessors();
}

bool KyxParallel::createJobs(JobSet* shared, int threads, LmUtils::ProcessorNodeTable* topology,
                             KyxArray<bool>* nodeSelection) {
  if (threadManager == nullptr) threadManager = getGlobalThreadManager();
  if (threadManager == nullptr) {
    LmUtils::debugPrintf(
        "Using KyxParallel without a thread manager. The code will run in single threaded mode.\n");
    LmUtils::debugPrintf("Please check the %s implementation.\n", getName());
    logMessage(1, "Using KyxParallel without a thread manager. The code will run in single threaded mode.\n");
    if (threads != -1)
      LmUtils::debugPrintf(
          "Using KyxParallel without threadManager with 'threads' != -1!When the thread manager is missing "
          "'threads' value is FORCED to 1.This may BREAK YOUR code!\n");
    threads = 1;
  }

  spansNodes = false;
  if (topology != nullptr && nodeSelection != nullptr && topology->nonEmptyNodes >= 2) {
    int selected = 0;
    for (int i = 0; i < topology->nonEmptyNodes && i < nodeSelection->count; ++i)
      if ((*nodeSelection)[i]) ++selected;
    spansNodes = selected != 1;
  }

  if (threads == -1) threads = getDefaultThreadCount();
  // A set without jobs would make every run do nothing.
  if (threads < 1) threads = 1;

  if (jobSet != nullptr) {
    if (ownsJobSet) {
      if (shared == nullptr && threads == jobSet->count) {
        if (threadManager != nullptr) placeJobThreads(topology, nodeSelection);
        return true;
      }
      delete jobSet;
    }
    jobSet = nullptr;
    ownsJobSet = false;
  }

  if (threadManager != nullptr) threadManager->setPriority(1);
  if (shared != nullptr) {
    jobSet = shared;
  } else {
    jobSet = new JobSet(getName());
    ownsJobSet = true;
  }

  // Jobs already in the set are reused: a shared set keeps the surplus jobs of an earlier, smaller user,
  // parked on their threads, and appending new jobs behind them would give two jobs one index.
  Job** tail = &jobSet->first;
  int listed = 0;
  for (Job* job = jobSet->first; job != nullptr; job = job->next) {
    if (job->index < threads) job->owner = this;
    tail = &job->next;
    ++listed;
  }
  jobSet->count = threads;

  bool complete = true;
  if (listed < threads) {
    startedCount.store(listed);
    int made = listed;
    for (int i = listed; i < threads; ++i) {
      Job* job = new Job(i, this, jobSet->name);
      if (threadManager != nullptr) {
        if (threadManager->run(job, reinterpret_cast<void*>(static_cast<intptr_t>(i)), i) != 0) {
          delete job;
          complete = false;
          break;
        }
        job->handedOut = true;
      }
      *tail = job;
      tail = &job->next;
      ++made;
    }
    if (threadManager != nullptr) {
      if (complete) {
        allStarted.wait();
      } else {
        // No thread counts up to the planned number: wait until the started ones are in, then shrink the
        // set to them.
        while (startedCount.load() < made) allStarted.wait(1);
        jobSet->count = made;
        logMessage(2, "%s: only %d of %d job threads could be started.\n", getName(), made, threads);
        if (made == 0) {
          // Nothing can run on threads: carry on in single-threaded mode rather than lose the work.
          threadManager = nullptr;
          jobSet->first = new Job(0, this, jobSet->name);
          jobSet->count = 1;
        }
      }
    }
  }

  if (threadManager != nullptr) placeJobThreads(topology, nodeSelection);
  startedCount.store(0);
  allStarted.reset();
  return complete;
}

void KyxParallel::placeJobThreads(LmUtils::ProcessorNodeTable* topology, KyxArray<bool>* nodeSelection) {
  if (topology == nullptr || nodeSelection == nullptr || topology->nonEmptyNodes < 2) return;
  KyxArray<HANDLE> handles;
  for (Job* job = jobSet->first; job != nullptr; job = job->next)
    if (job->index < jobSet->count) handles.append(job->thread);
  applyNodeAffinity(handles.count, handles.data, topology, nodeSelection);
}

void KyxParallel::distributeRange(int64_t n) {
  if (jobSet == nullptr || jobSet->first == nullptr) createJobs(nullptr, -1, nullptr, nullptr);
  const int64_t d = jobSet->count;
  const int64_t quotient = n / d;
  const int64_t remainder = n % d;
  int64_t previousEnd = 0;
  int64_t i = 0;
  for (Job* job = jobSet->first; job != nullptr && i < d; job = job->next, ++i) {
    // n * (i + 1) / d without the overflow of the product.
    job->begin = previousEnd;
    job->end = i + 1 == d ? n : quotient * (i + 1) + remainder * (i + 1) / d;
    job->length = job->end - job->begin;
    previousEnd = job->end;
  }
}

void KyxParallel::run(int arg, LmUtils::ProgressCallback* callback) {
  safeDelete(jobProcHolder);
  runJobs(JobBody::kDoParallelJob, true, arg, callback);
}

void KyxParallel::runJobProc(LmUtils::ProgressCallback* callback) {
  runJobs(JobBody::kHolder, false, 0, callback);
}

void KyxParallel::runJobs(JobBody body, bool setArg, int arg, LmUtils::ProgressCallback* callback) {
  progressCallback = callback;
  if (jobSet == nullptr || jobSet->first == nullptr) {
    logMessage(2, "%s: run without jobs (createJobs or distributeRange first).\n", getName());
    return;
  }
  const int32_t count = jobSet->count;
  turn.store(0);
  if (turnEvents.count != count) turnEvents.setSize(count);
  progress.store(0);
  stopFlag.store(0);
  barrierCount.store(0);
  if (barrierOpened.exchange(false)) {
    barrierEnter.reset();
    barrierLeave.reset();
    barrierHalfSet[0].store(false);
    barrierHalfSet[1].store(false);
  }

  for (Job* job = jobSet->first; job != nullptr && job->index < count; job = job->next) {
    if (setArg) job->arg = arg;
    if (threadManager != nullptr) {
      job->runSequence.fetch_add(1);
      if (job->sleepingOnStart.load()) job->start.set();
    } else if (body == JobBody::kHolder) {
      if (jobProcHolder != nullptr) jobProcHolder->run(job);
    } else {
      doParallelJob(job);
    }
  }
  if (threadManager != nullptr) waitForJobs();
}

void KyxParallel::waitForJobs() {
  const int32_t count = jobSet->count;
  for (Job* job = jobSet->first; job != nullptr && job->index < count; job = job->next) {
    const uint32_t target = job->runSequence.load();
    auto finished = [&] { return job->doneSequence.load() == target; };
    if (spinUntil(finished)) continue;
    for (;;) {
      job->callerSleepsOnDone.store(true);
      if (finished()) {
        job->callerSleepsOnDone.store(false);
        break;
      }
      const bool signalled = job->done.wait(kProgressIntervalMs);
      job->callerSleepsOnDone.store(false);
      if (finished()) break;
      if (!signalled && progressCallback != nullptr) {
        progressCallback->setProgress(progress.load());
        progressCallback->update();
      }
    }
  }
}

void KyxParallel::releaseJobs() {
  if (ownsJobSet) delete jobSet;
  jobSet = nullptr;
  ownsJobSet = false;
  threadManager = nullptr;
}

void KyxParallel::openBarrier() {
  barrierOpened.store(true);
  barrierHalfSet[0].store(true);
  barrierHalfSet[1].store(true);
  barrierEnter.set();
  barrierLeave.set();
}

bool KyxParallel::barrier() {
  const int32_t count = jobSet != nullptr ? jobSet->count : 1;
  const uint32_t round = barrierRound.load();
  const int parity = round & 1;
  LmUtils::Event& half = parity == 0 ? barrierEnter : barrierLeave;
  if (barrierCount.fetch_add(1) + 1 == count) {
    barrierCount.store(0);
    // The next round's sleepers wait on the other event: it is closed before the round can advance. Its
    // sleepers of two rounds ago were all released when it was set, so closing it loses nobody.
    if (barrierHalfSet[1 - parity].exchange(false)) (parity == 0 ? barrierLeave : barrierEnter).reset();
    barrierRound.fetch_add(1);
    if (barrierSleepers.load() > 0) {
      barrierHalfSet[parity].store(true);
      half.set();
    }
    return isAborted();
  }
  auto released = [&] { return barrierRound.load() != round; };
  if (!spinUntil(released)) {
    // Jobs that leave on an abort never arrive, so the round would never advance for the others: an abort
    // opens both events, and every waiter sees the abort within one check interval.
    while (!released()) {
      if (isAborted()) {
        openBarrier();
        return true;
      }
      barrierSleepers.fetch_add(1);
      if (!released()) half.wait(kBarrierAbortCheckMs);
      barrierSleepers.fetch_sub(1);
    }
  }
  return isAborted();
}

// -----------------------------------------------------------------------------------------------------------
// Free functions

void applyNodeAffinity(int threadCount, const HANDLE* threads, LmUtils::ProcessorNodeTable* table,
                       KyxArray<bool>* usable) {
  if (usable == nullptr) return;
  LmUtils::applyNodeAffinity(threadCount, threads, table, usable->data, usable->count);
}

bool setGlobalThreadManager(LmUtils::ThreadManager* manager) {
  globalSetCount.fetch_add(1);
  if (LmUtils::ThreadManager* current = globalThreadManager.load()) {
    if (current == manager) return true;
    if (manager != nullptr)
      logMessage(2, "A different thread manager was set from the one already in use by this DLL!\n");
    return false;
  }
  globalThreadManager.store(manager);
  return false;
}

void releaseGlobalThreadManager() {
  const int32_t count = globalSetCount.fetch_sub(1) - 1;
  if (count < 0) {
    logMessage(2, "More releases than sets of the global thread manager!\n");
    // An unmatched release must not leave the count below zero: the next set and release would then never
    // withdraw the manager, and its deletion would leave every instance pointing at it.
    globalSetCount.store(0);
    return;
  }
  if (count != 0) return;
  globalThreadManager.store(nullptr);
  LmUtils::CriticalSection& lock = getParallelRegistryLock();
  lock.enter();
  if (registry != nullptr)
    for (KyxParallel* instance : *registry) instance->releaseJobs();
  lock.leave();
}

LmUtils::ThreadManager* getGlobalThreadManager() {
  return globalThreadManager.load();
}

}  // namespace KYXUtils
