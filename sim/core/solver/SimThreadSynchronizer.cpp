#include "sim/core/solver/SimThreadSynchronizer.h"

#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>

#include "kyxutils/KyxParallel.h"
#include "kyxutils/Log.h"
#include "lmutils/base/WinThreadManager.h"
#include "sim/core/frame/FrameFileServices.h"
#include "sim/core/solver/FluidCoreBase.h"

using KYXUtils::logMessage;

namespace {

// Stop events outrank the others: an error is never replaced, a cancel only by an error, so that the main
// thread always learns of a stop (and of its message) before anything that would use a freed grid.
int eventRank(int64_t type) {
  if (type == SimThreadSynchronizer::etError) return 2;
  if (type == SimThreadSynchronizer::etInternalCancel) return 1;
  return 0;
}

const uint32_t kThreadPriorityBelowNormal = 1;
// How long a barrier participant spins before it sleeps on the event: longer than a sleeping thread takes to
// wake up, so that stages of even length do not fall into sleep and wake-up chains, and short enough to cost
// little when the wait is long.
constexpr std::chrono::microseconds kSpinTime(100);
const DWORD kStopPollMs = 100;

const char* const kGridOutOfMemory =
    "Not enough memory could be allocated for the simulation, which needs %dx%dx%d voxels.\n"
    "Please lower the grid resolution. When the adaptive grid is used, turn it off, set adaptivity limits or "
    "turn memory preallocation on.";
const char* const kParticleOutOfMemory =
    "Not enough memory could be allocated for the particle simulation.\n"
    "Please lower the grid resolution, lower the birth rates of foam or splashes, or raise the scene scale "
    "in "
    "the dynamics settings.";

}  // namespace

SimThreadSynchronizer::SimThreadSynchronizer()
    : solver(nullptr),
      pendingEvent(0),
      activeThreads(0),
      sliceTurn(0),
      nodeTable(nullptr),
      usableNodes(nullptr),
      threadManager(nullptr),
      barrierA(true, false),
      barrierB(true, false),
      arrivals(0),
      runGate(true, true),
      pauseCount(0),
      handBack(true, false),
      allStarted(true, false),
      startedCount(0),
      mainThreadId(kNoThread),
      runGateOpen(true),
      barrierAOpen(false),
      barrierBOpen(false) {}

SimThreadSynchronizer::~SimThreadSynchronizer() {
  SimThreadSynchronizer::releaseSolver();
  sliceEvents.freeMem();
}

const char* SimThreadSynchronizer::getName() {
  return "Kestrix simulation thread";
}

int SimThreadSynchronizer::reportMessage(const char*, int, const char*, const char*, int*) {
  return 0;
}

void SimThreadSynchronizer::checkCancel() {}

void SimThreadSynchronizer::notifyMainThread() {}

LmUtils::WinThreadManager* SimThreadSynchronizer::createThreadManager() {
  return LmUtils::newWinThreadManager();
}

void SimThreadSynchronizer::attachSolver(FluidCoreBase* newSolver, int threadCount) {
  solver = newSolver;
  if (solver != nullptr) solver->threadCount = threadCount;
  runGate.set();
  runGateOpen.store(true);
  barrierAOpen.store(false);
  barrierA.reset();
  barrierBOpen.store(false);
  barrierB.reset();
  handBack.reset();
  arrivals.exchange(0);
  pauseCount.exchange(0);
  sliceTurn.exchange(0);
  mainThreadId = GetCurrentThreadId();
}

void SimThreadSynchronizer::sizeThreadArrays(int threads) {
  // Exactly T elements: a run's arrays carry no spare capacity.
  if (threadData.capacity != threads) threadData.freeMem();
  threadData.setSize(threads, nullptr, true);
  // Handles of an earlier run on the same solver are closed before the new threads store theirs.
  for (HANDLE handle : threadHandles) {
    if (handle != nullptr) CloseHandle(handle);
  }
  if (threadHandles.capacity != threads) threadHandles.freeMem();
  HANDLE none = nullptr;
  threadHandles.setSize(0);
  threadHandles.setSize(threads, &none, true);
  if (sliceEvents.count != threads) {
    sliceEvents.freeMem();
    sliceEvents.setSize(threads, nullptr, true);
  } else {
    for (LmUtils::Event& event : sliceEvents) event.reset();
  }
}

bool SimThreadSynchronizer::startSimulator() {
  if (threadManager != nullptr) return true;
  if (solver == nullptr) {
    logMessage(2, "startSimulator: there is no solver\n");
    return false;
  }
  const int threads = solver->threadCount;
  if (threads < 1) {
    logMessage(2, "startSimulator: invalid thread count %d\n", threads);
    return false;
  }
  arrivals.exchange(0);
  sizeThreadArrays(threads);
  if (threadData.count != threads || threadHandles.count != threads || sliceEvents.count != threads) {
    logMessage(2, "startSimulator: not enough memory for %d simulation threads\n", threads);
    return false;
  }
  // The saves of this run replace frame files under the output pattern; what saves cut short by the end of
  // their process left there goes first.
  if (frameFileServices.removeEndedWritersTemporaries && solver->outputPath.length() > 0) {
    frameFileServices.removeEndedWritersTemporaries(solver->outputPath.c_str());
  }
  solver->splitWorkRange(solver->getVoxelCount(), threadData.data, threads);
  for (SimThreadData& record : threadData) {
    for (int a = 0; a < 3; ++a) {
      record.boxMin[a] = INT_MAX;
      record.boxMax[a] = INT_MIN;
    }
  }

  threadManager = createThreadManager();
  if (threadManager == nullptr) {
    logMessage(2, "startSimulator: the thread manager could not be created\n");
    return false;
  }
  threadManager->setPriority(kThreadPriorityBelowNormal);
  for (int t = 0; t < threads; ++t) {
    threadData[t].threadIndex = t;
    if (threadManager->run(this, reinterpret_cast<void*>(intptr_t(t)), t) != 0) {
      // Waiting for allStarted would never end: the threads that did start are driven out again.
      logMessage(2, "startSimulator: simulation thread %d could not be started\n", t);
      solver->stopFlag.store(1);
      stopSimulator();
      startedCount.exchange(0);
      allStarted.reset();
      return false;
    }
  }
  allStarted.wait();
  KYXUtils::applyNodeAffinity(threads, threadHandles.data, nodeTable, usableNodes);
  startedCount.exchange(0);
  allStarted.reset();
  logMessage(0, "sim started \n");
  return true;
}

void SimThreadSynchronizer::run(void* data) {
  const int threadIndex = int(reinterpret_cast<intptr_t>(data));
  HANDLE real = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &real, 0, FALSE,
                      DUPLICATE_SAME_ACCESS)) {
    threadHandles[threadIndex] = real;
  }
  // Counted in before the start is reported: a stop that follows the start at once must wait for this
  // thread, which would otherwise enter the solver after the stop (and the solver's deletion) and wait for
  // a hand-back that nobody gives.
  activeThreads.fetch_add(1);
  if (startedCount.fetch_add(1) + 1 == participants()) allStarted.set();
  simulate(threadIndex);
  activeThreads.fetch_sub(1);
}

void SimThreadSynchronizer::waitOpen(LmUtils::Event& event, const std::atomic<bool>& open) {
  if (open.load(std::memory_order_acquire)) return;
  const auto start = std::chrono::steady_clock::now();
  for (unsigned i = 1;; ++i) {
    _mm_pause();
    if (open.load(std::memory_order_acquire)) return;
    if ((i & 31) == 0) {
      if (std::chrono::steady_clock::now() - start > kSpinTime) break;
      // On a busy machine the thread this one waits for gets to run.
      if ((i & 255) == 0) SwitchToThread();
    }
  }
  event.wait();
}

// A half's mirror is cleared only by the participant that closes the other half's event after every
// participant has passed this half, so a participant can never find a mirror of an earlier round still open.
void SimThreadSynchronizer::syncThreads() {
  const int total = participants();
  if (arrivals.fetch_add(1) + 1 == total) {
    barrierBOpen.store(false, std::memory_order_relaxed);
    barrierB.reset();
    barrierA.set();
    barrierAOpen.store(true, std::memory_order_release);
  }
  waitOpen(runGate, runGateOpen);
  waitOpen(barrierA, barrierAOpen);
  sliceTurn.exchange(0);
  if (solver->stopFlag.load(std::memory_order_relaxed) != 0) {
    notifyMainThread();
    return;
  }
  if (arrivals.fetch_sub(1) == 1) {
    barrierAOpen.store(false, std::memory_order_relaxed);
    barrierA.reset();
    barrierB.set();
    barrierBOpen.store(true, std::memory_order_release);
  }
  waitOpen(barrierB, barrierBOpen);
}

int SimThreadSynchronizer::waitForSliceEvent(int threadIndex) {
  if (sliceTurn.load() == threadIndex) return 0;
  for (;;) {
    if (solver->stopFlag.load(std::memory_order_relaxed) != 0) return 1;
    sliceEvents[threadIndex].wait(1);
    if (sliceTurn.load() == threadIndex) return 0;
  }
}

void SimThreadSynchronizer::signalNextSliceEvent(int threadIndex) {
  const int total = participants();
  if (sliceTurn.fetch_add(1) + 1 == total) {
    sliceTurn.exchange(0);
    sliceEvents[0].set();
  } else if (threadIndex + 1 < total) {
    sliceEvents[threadIndex + 1].set();
  }
}

void SimThreadSynchronizer::transferCtrlToMainThread(int eventType) {
  logMessage(0, "Enter transferCtrlToMainThread: %d\n", eventType);
  if (GetCurrentThreadId() != mainThreadId) {
    // Closed before posting, so that the main thread's release cannot come first and be lost.
    handBack.reset();
    const int64_t type = eventType;
    int64_t pending = pendingEvent.load();
    while (eventRank(pending) <= eventRank(type) && !pendingEvent.compare_exchange_weak(pending, type)) {
    }
    logMessage(0, "transferCtrlToMainThread simEventType set: %d\n", eventType);
    notifyMainThread();
    // A stop may have opened the hand-back before it was closed above; a stopped run answers no event 1 to 3,
    // so the poster does not wait for one. An error or a cancel is answered by the stop that it asks for.
    const bool stopped = solver != nullptr && solver->stopFlag.load() != 0;
    if (!stopped || eventRank(type) > 0) handBack.wait();
  }
  logMessage(0, "End transferCtrlToMainThread: %d\n", eventType);
}

void SimThreadSynchronizer::returnCtrlToSimThread() {
  handBack.set();
}

int SimThreadSynchronizer::takePendingEvent() {
  return int(uint32_t(uint64_t(pendingEvent.exchange(0))));
}

void SimThreadSynchronizer::pause() {
  runGateOpen.store(false);
  runGate.reset();
  pauseCount.fetch_add(1);
}

void SimThreadSynchronizer::resumeOnce() {
  if (pauseCount.load() <= 0) return;
  // Restamped before the gate opens: the paused time is charged to no phase, and the threads see the new
  // stamp when they go on.
  if (solver != nullptr) solver->restampPhaseClock();
  if (pauseCount.fetch_sub(1) == 1) {
    runGate.set();
    runGateOpen.store(true);
  }
}

void SimThreadSynchronizer::resume() {
  resumeOnce();
}

bool SimThreadSynchronizer::stopSimulator() {
  logMessage(0, "stopSimulator\n");
  if (threadManager == nullptr) return false;
  if (solver != nullptr) solver->stopFlag.store(1);
  while (pauseCount.load() > 0) resumeOnce();
  handBack.set();
  notifyMainThread();
  // Threads parked in either half of a barrier, on the hand-back or between turns come out, see the stop flag
  // and leave their bodies. The events are opened at least once, so that a thread which has started but not
  // yet counted itself in finds them open and leaves too.
  for (;;) {
    barrierB.set();
    barrierA.set();
    handBack.set();
    if (activeThreads.load() == 0) break;
    Sleep(kStopPollMs);
  }
  threadManager->terminate(true);
  delete threadManager;
  threadManager = nullptr;
  return true;
}

void SimThreadSynchronizer::releaseSolver() {
  if (solver != nullptr) {
    stopSimulator();
    delete solver;
    solver = nullptr;
  }
  for (HANDLE handle : threadHandles) {
    if (handle != nullptr) CloseHandle(handle);
  }
  threadHandles.freeMem();
  threadData.freeMem();
}

void SimThreadSynchronizer::reportGridOutOfMemory(FluidCoreBase* forSolver) {
  const Vec3i size = forSolver != nullptr ? forSolver->getGridSize() : Vec3i{0, 0, 0};
  message.format(kGridOutOfMemory, size.x, size.y, size.z);
  transferCtrlToMainThread(etError);
}

void SimThreadSynchronizer::reportParticleOutOfMemory() {
  message = kParticleOutOfMemory;
  transferCtrlToMainThread(etError);
}
