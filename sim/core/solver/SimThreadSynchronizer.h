// The hand-over between the simulation threads and the host's main thread.
//
// The synchroniser owns the solver core and the simulation threads of one simulator and gives the solver's
// code a two-phase barrier over all simulation threads (held at a run gate while paused), a hand-over by
// which a simulation thread posts an event to the main thread and blocks until the main thread has handled
// it, ordered turns, and the start, pause, resume and stop of the threads.
//
// The main thread never waits on a simulation thread except in the stop: it polls `pendingEvent` (see
// SimEventDispatch.h), handles the event and releases the poster with returnCtrlToSimThread. Events 1 to 3
// are answered with exactly one returnCtrlToSimThread after all reading of the scene and writing into the
// solver; events 4 and 5 are answered by stopping, which releases the poster itself.
//
// Life: construct once -> per run: the owner calls releaseSolver, creates the core and hands it over with
// attachSolver on the main thread, then startSimulator -> running / paused -> stopSimulator (from
// releaseSolver) -> the next run, or destruction. A subclass calls releaseSolver in its own destructor, so that
// no simulation thread is still running while the subclass part is torn down.
#pragma once

#include <atomic>
#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxString.h"
#include "lmutils/base/Event.h"
#include "lmutils/base/ProcessorNodeTable.h"
#include "lmutils/base/ThreadManager.h"
#include "platform/win32/Windows.h"

namespace LmUtils {
class WinThreadManager;
}

class FluidCoreBase;

class SimThreadSynchronizer : public LmUtils::ThreadProcedure {
 public:
  // Values of pendingEvent.
  enum EventType {
    etNone = 0,
    etPreNewStep = 1,
    etNewStep = 2,
    etNewFrame = 3,
    etError = 4,
    etInternalCancel = 5,
  };
  // Message-box flags of reportMessage.
  static constexpr int kMessageError = 16;
  static constexpr int kMessageWarning = 48;
  static constexpr int kMessageAbortRetryIgnore = 18;
  static constexpr uint32_t kNoThread = 0xFFFFFFFFu;

  // One record per simulation thread.
  struct SimThreadData {
    int32_t threadIndex;
    // The thread's contiguous share of the grid's voxels.
    int64_t rangeStart;
    int64_t rangeCount;
    // Per-thread partial sums of a solver phase.
    double sums[16];
    // Smallest and largest cell coordinates a phase found; INT_MAX and INT_MIN at start.
    int32_t boxMin[3];
    int32_t boxMax[3];
  };

  SimThreadSynchronizer();
  // Releases the solver, then closes the events and frees the arrays.
  ~SimThreadSynchronizer() override;
  SimThreadSynchronizer(const SimThreadSynchronizer&) = delete;
  SimThreadSynchronizer& operator=(const SimThreadSynchronizer&) = delete;

  // Body of every simulation thread; data is the thread index. Counts the thread in (before the start is
  // reported) and out around simulate.
  void run(void* data) override;
  const char* getName() override;
  // Stops the threads, deletes the solver, closes the thread handles and frees the per-thread arrays.
  virtual void releaseSolver();
  // Shows a message to the user (flags as the message box's: 16 error, 48 warning, 18 error with abort, retry
  // and ignore) and answers the box's button; the base shows nothing and answers 0.
  virtual int reportMessage(const char* text, int flags, const char* helpText, const char* helpLink,
                            int* result);
  // Called by every participant after every barrier of FluidCoreBase::syncPhase; the base does nothing.
  virtual void checkCancel();
  // Runs the solver's thread body for the index on the calling simulation thread.
  virtual void simulate(int threadIndex) = 0;
  // Called whenever the main thread should look at pendingEvent; the main thread polls, so nothing here.
  virtual void notifyMainThread();

  // The owner's hand-over of a new core, on the main thread, after releaseSolver and the core's creation:
  // stores the core and its thread count, opens the run gate, closes both barrier halves and the hand-back,
  // zeroes the barrier, pause and turn counters and records the calling thread as the main thread.
  void attachSolver(FluidCoreBase* newSolver, int threadCount);
  // Starts the solver's threadCount simulation threads and returns once all of them run. False (logged) when
  // there is no solver or a thread cannot be started; the threads that did start are stopped again then.
  bool startSimulator();
  // Stops all simulation threads; false when none were running.
  bool stopSimulator();
  // The two-phase barrier over all threadCount participants.
  void syncThreads();
  // Ordered turns: waits until it is threadIndex's turn; 1 when the simulation stopped meanwhile, else 0.
  int waitForSliceEvent(int threadIndex);
  // Ends threadIndex's turn; after the last thread the next cycle starts with thread 0.
  void signalNextSliceEvent(int threadIndex);
  // Posts the event and blocks until the main thread releases the caller; events 1 to 3 posted once the stop
  // flag is set do not wait. On the main thread itself nothing is posted and nothing waits. A pending error is never replaced, nor a pending cancel by anything but an
  // error, so that a stop the main thread has not seen yet cannot be lost.
  void transferCtrlToMainThread(int eventType);
  // Main thread: releases the thread waiting in transferCtrlToMainThread.
  void returnCtrlToSimThread();
  // Takes the pending event (exchange with 0) and answers its type, etNone when nothing was pending.
  int takePendingEvent();
  // Pauses nest: each pause needs its resume before the threads go on from their next barrier.
  void pause();
  void resume();
  // Store the out-of-memory message and post etError.
  void reportGridOutOfMemory(FluidCoreBase* forSolver);
  void reportParticleOutOfMemory();

  // Owned; null when there is none.
  FluidCoreBase* solver;
  // Posted and taken only by atomic exchange; 0 when none is pending.
  std::atomic<int64_t> pendingEvent;
  // Text of the last error event.
  KYXUtils::KyxString message;
  // Its count is the participant count of the barrier.
  KYXUtils::KyxArray<SimThreadData> threadData;
  // Solver thread bodies currently running (run counts them in and out).
  std::atomic<int32_t> activeThreads;
  // Index of the thread whose turn it is in an ordered pass.
  std::atomic<int32_t> sliceTurn;
  // Auto-reset; wakes the thread whose turn has come.
  KYXUtils::KyxArray<LmUtils::Event> sliceEvents;
  // Not owned; may be null.
  LmUtils::ProcessorNodeTable* nodeTable;
  KYXUtils::KyxArray<bool>* usableNodes;
  // Owned; non-null exactly while simulation threads exist.
  LmUtils::WinThreadManager* threadManager;
  // A real handle of every simulation thread, by thread index.
  KYXUtils::KyxArray<HANDLE> threadHandles;
  // Manual-reset: open while threads may leave the first half of the barrier.
  LmUtils::Event barrierA;
  // Manual-reset: open while threads may leave the second half.
  LmUtils::Event barrierB;
  std::atomic<int32_t> arrivals;
  // Manual-reset: open while not paused.
  LmUtils::Event runGate;
  std::atomic<int32_t> pauseCount;
  // Manual-reset: opened by the main thread to release a poster.
  LmUtils::Event handBack;
  // Manual-reset: opened by the last simulation thread to start.
  LmUtils::Event allStarted;
  std::atomic<int32_t> startedCount;
  // kNoThread until a solver is attached.
  uint32_t mainThreadId;

 private:
  // Mirrors of runGate, barrierA and barrierB, written right after the event is opened and before it is
  // closed, so that a participant arriving just before the others can spin on them for a moment instead of
  // sleeping in the kernel. The events stay the authority: a wait that spins too long sleeps on its event,
  // and the stop opens only the events.
  std::atomic<bool> runGateOpen;
  std::atomic<bool> barrierAOpen;
  std::atomic<bool> barrierBOpen;

 protected:
  // The thread manager of a run; null when it cannot be made.
  virtual LmUtils::WinThreadManager* createThreadManager();

 private:
  // The participant count: threadData's count.
  int participants() const { return threadData.count; }
  void resumeOnce();
  void sizeThreadArrays(int threads);
  static void waitOpen(LmUtils::Event& event, const std::atomic<bool>& open);
};
