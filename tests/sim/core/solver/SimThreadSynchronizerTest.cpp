#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "sim/core/CoreTestSupport.h"
#include "sim/core/TestSolver.h"
#include "lmutils/base/WinThreadManager.h"
#include "platform/win32/TestHooks.h"

namespace {

using CoreTest::pollMainThread;
using CoreTest::RecordingHandler;
using CoreTest::TestSolver;
using CoreTest::TestSynchronizer;
using CoreTest::waitUntil;
using ST = SimThreadSynchronizer;

bool isOpen(LmUtils::Event& event) {
  return WaitForSingleObject(event.handle, 0) == WAIT_OBJECT_0;
}

// Threads blocked in the barrier: at the run gate, or in either half (a thread that passed the gate before a
// pause waits in the second half for the one held at the gate).
DWORD parkedThreads(SimThreadSynchronizer& sync) {
  return Win32Test::waiterCount(sync.runGate.handle) + Win32Test::waiterCount(sync.barrierA.handle) +
         Win32Test::waiterCount(sync.barrierB.handle);
}

// Every round each thread publishes its round and meets the barrier; after the barrier no thread may be
// behind the round or more than one round ahead.
TEST(SimThreadSynchronizer, FourThreadsPassAThousandBarrierRounds) {
  const int kThreads = 4, kRounds = 1000;
  std::atomic<int> rounds[kThreads];
  for (auto& r : rounds) r.store(0);
  std::atomic<int> violations{0};
  TestSynchronizer sync;
  TestSolver* solver = sync.createSolver(kThreads, [&](TestSolver& core, int t) {
    for (int r = 1; r <= kRounds; ++r) {
      rounds[t].store(r);
      if (core.syncPhase() != 0) return;
      for (int u = 0; u < kThreads; ++u) {
        const int seen = rounds[u].load();
        if (seen < r || seen > r + 1) violations.fetch_add(1);
      }
    }
  });
  ASSERT_TRUE(sync.startSimulator());
  EXPECT_EQ(sync.threadData.count, kThreads);
  ASSERT_TRUE(waitUntil([&] { return solver->exited.load() == kThreads; }));
  EXPECT_EQ(violations.load(), 0);
  for (auto& r : rounds) EXPECT_EQ(r.load(), kRounds);
  EXPECT_TRUE(sync.stopSimulator());
  EXPECT_FALSE(sync.stopSimulator());
  EXPECT_EQ(sync.threadManager, nullptr);
}

TEST(SimThreadSynchronizer, OneThreadPassesBarriersAndTurnsAtOnce) {
  TestSynchronizer sync;
  std::atomic<int> done{0};
  sync.createSolver(1, [&](TestSolver& core, int t) {
    for (int r = 0; r < 100; ++r) {
      if (core.syncPhase() != 0) return;
      if (core.synchronizer->waitForSliceEvent(t) != 0) return;
      core.synchronizer->signalNextSliceEvent(t);
    }
    done.store(1);
  });
  ASSERT_TRUE(sync.startSimulator());
  ASSERT_TRUE(waitUntil([&] { return sync.testSolver()->exited.load() == 1; }));
  EXPECT_EQ(done.load(), 1);
}

// The host's protocol: thread 0 posts the step and frame events, every thread meets the barrier after each
// stage, and the main thread polls every millisecond, handles each event and releases the poster.
TEST(SimThreadSynchronizer, MainThreadHandlesStepAndFrameEventsInOrder) {
  const size_t mark = CoreTest::logMark();
  const int kSteps = 5;
  TestSynchronizer sync;
  TestSolver* solver = sync.createSolver(3, [&](TestSolver& core, int t) {
    for (int step = 0; step < kSteps; ++step) {
      if (t == 0) core.synchronizer->transferCtrlToMainThread(ST::etPreNewStep);
      if (core.syncPhase() != 0) return;
      if (t == 0) core.synchronizer->transferCtrlToMainThread(ST::etNewStep);
      if (core.syncPhase() != 0) return;
      if (t == 0) core.synchronizer->transferCtrlToMainThread(ST::etNewFrame);
      if (core.syncPhase() != 0) return;
    }
  });
  ASSERT_TRUE(sync.startSimulator());
  RecordingHandler handler;
  ASSERT_TRUE(pollMainThread(sync, handler, [&] { return solver->exited.load() == 3; }));
  std::vector<int> expected;
  for (int step = 0; step < kSteps; ++step) expected.insert(expected.end(), {1, 2, 3});
  EXPECT_EQ(handler.events, expected);
  const std::string log = CoreTest::logSince(mark);
  EXPECT_NE(log.find("Enter transferCtrlToMainThread: 2\n"), std::string::npos);
  EXPECT_NE(log.find("transferCtrlToMainThread simEventType set: 3\n"), std::string::npos);
  EXPECT_NE(log.find("End transferCtrlToMainThread: 3\n"), std::string::npos);
  EXPECT_NE(log.find("sim started \n"), std::string::npos);
}

TEST(SimThreadSynchronizer, PostingFromTheMainThreadNeitherPostsNorWaits) {
  const size_t mark = CoreTest::logMark();
  TestSynchronizer sync;
  sync.createSolver(2, nullptr);
  sync.transferCtrlToMainThread(ST::etNewFrame);
  EXPECT_EQ(sync.pendingEvent.load(), 0);
  const std::string log = CoreTest::logSince(mark);
  EXPECT_NE(log.find("Enter transferCtrlToMainThread: 3\n"), std::string::npos);
  EXPECT_NE(log.find("End transferCtrlToMainThread: 3\n"), std::string::npos);
  EXPECT_EQ(log.find("simEventType set"), std::string::npos);

  // An out-of-memory report while the core is being set up on the main thread only stores the text.
  sync.testSolver()->size = {64, 32, 16};
  sync.reportGridOutOfMemory(sync.solver);
  EXPECT_NE(std::string(sync.message.c_str()).find("64x32x16"), std::string::npos);
  EXPECT_EQ(sync.pendingEvent.load(), 0);
}

TEST(SimThreadSynchronizer, UnknownEventsAreLoggedAndDropped) {
  const size_t mark = CoreTest::logMark();
  TestSynchronizer sync;
  RecordingHandler handler;
  sync.pendingEvent.store(0x700000009LL);
  EXPECT_EQ(dispatchPendingSimEvent(sync, handler), 9);
  EXPECT_TRUE(handler.events.empty());
  EXPECT_EQ(sync.pendingEvent.load(), 0);
  EXPECT_NE(CoreTest::logSince(mark).find("Unknown eventType! 9\n"), std::string::npos);
  EXPECT_EQ(dispatchPendingSimEvent(sync, handler), 0);
}

// Posts from plain threads (not the recorded main thread) while the test thread plays the main thread.
class PendingEventTest : public ::testing::Test {
 protected:
  void SetUp() override { sync.createSolver(2, nullptr); }
  void TearDown() override {
    sync.returnCtrlToSimThread();
    for (std::thread& poster : posters) poster.join();
  }
  void post(int type) {
    const DWORD waiting = Win32Test::waiterCount(sync.handBack.handle);
    posters.emplace_back([this, type] { sync.transferCtrlToMainThread(type); });
    ASSERT_TRUE(waitUntil([&] { return Win32Test::waiterCount(sync.handBack.handle) == waiting + 1; }));
  }

  TestSynchronizer sync;
  std::vector<std::thread> posters;
};

TEST_F(PendingEventTest, AnErrorIsNeverReplacedByALaterPost) {
  post(ST::etError);
  post(ST::etNewFrame);
  post(ST::etInternalCancel);
  EXPECT_EQ(sync.takePendingEvent(), ST::etError);
}

TEST_F(PendingEventTest, ACancelIsReplacedOnlyByAnError) {
  post(ST::etInternalCancel);
  post(ST::etPreNewStep);
  EXPECT_EQ(sync.pendingEvent.load(), ST::etInternalCancel);
  post(ST::etError);
  EXPECT_EQ(sync.takePendingEvent(), ST::etError);
}

TEST_F(PendingEventTest, OneReleaseFreesEveryPoster) {
  post(ST::etNewStep);
  post(ST::etNewStep);
  EXPECT_EQ(sync.takePendingEvent(), ST::etNewStep);
  sync.returnCtrlToSimThread();
  for (std::thread& poster : posters) poster.join();
  posters.clear();
  EXPECT_EQ(Win32Test::waiterCount(sync.handBack.handle), 0u);
}

// Threads that loop over barriers; rounds counts the barriers thread 0 has passed.
struct Looping {
  std::atomic<int> rounds{0};
  TestSolver::Body body() {
    return [this](TestSolver& core, int t) {
      while (core.syncPhase() == 0) {
        if (t == 0) rounds.fetch_add(1);
      }
    };
  }
};

TEST(SimThreadSynchronizer, TwoPausesNeedTwoResumes) {
  const int kThreads = 3;
  Looping loop;
  TestSynchronizer sync;
  TestSolver* solver = sync.createSolver(kThreads, loop.body());
  ASSERT_TRUE(sync.startSimulator());
  ASSERT_TRUE(waitUntil([&] { return loop.rounds.load() > 10; }));

  sync.resume();  // without a pause: nothing changes
  EXPECT_EQ(sync.pauseCount.load(), 0);
  EXPECT_TRUE(isOpen(sync.runGate));

  sync.pause();
  sync.pause();
  EXPECT_EQ(sync.pauseCount.load(), 2);
  ASSERT_TRUE(waitUntil([&] { return parkedThreads(sync) == kThreads; }));
  const int parked = loop.rounds.load();
  sync.resume();
  EXPECT_EQ(sync.pauseCount.load(), 1);
  EXPECT_FALSE(isOpen(sync.runGate));
  EXPECT_EQ(parkedThreads(sync), DWORD(kThreads));
  EXPECT_EQ(loop.rounds.load(), parked);

  const double before = solver->stats.phaseStamp;
  sync.resume();
  EXPECT_EQ(sync.pauseCount.load(), 0);
  EXPECT_GE(solver->stats.phaseStamp, before);
  ASSERT_TRUE(waitUntil([&] { return loop.rounds.load() > parked + 10; }));
  EXPECT_TRUE(sync.stopSimulator());
  EXPECT_EQ(solver->exited.load(), kThreads);
}

TEST(SimThreadSynchronizer, StopWhilePausedEndsEveryThread) {
  const int kThreads = 4;
  Looping loop;
  TestSynchronizer sync;
  TestSolver* solver = sync.createSolver(kThreads, loop.body());
  ASSERT_TRUE(sync.startSimulator());
  sync.pause();
  sync.pause();
  ASSERT_TRUE(waitUntil([&] { return parkedThreads(sync) == kThreads; }));
  EXPECT_GE(Win32Test::waiterCount(sync.runGate.handle), 1u);
  EXPECT_TRUE(sync.stopSimulator());
  EXPECT_EQ(solver->exited.load(), kThreads);
  EXPECT_EQ(sync.activeThreads.load(), 0);
  EXPECT_EQ(sync.pauseCount.load(), 0);
  EXPECT_EQ(sync.threadManager, nullptr);
}

// Threads 0 .. 2 pass the first half and wait in the second while thread 3, the last to arrive, is held at
// the run gate in the first half. The stop must bring both groups out, and no thread may run another stage.
TEST(SimThreadSynchronizer, StopInsideTheSecondHalfOfABarrierEndsEveryThread) {
  const int kThreads = 4;
  LmUtils::Event go(true, false);
  std::atomic<int> stagesAfterBarrier{0};
  TestSynchronizer sync;
  TestSolver* solver = sync.createSolver(kThreads, [&](TestSolver& core, int t) {
    if (t == kThreads - 1) go.wait();
    if (core.syncPhase() != 0) return;
    stagesAfterBarrier.fetch_add(1);
  });
  ASSERT_TRUE(sync.startSimulator());
  ASSERT_TRUE(waitUntil([&] { return Win32Test::waiterCount(sync.barrierA.handle) == kThreads - 1; }));
  sync.pause();
  go.set();
  ASSERT_TRUE(waitUntil([&] {
    return Win32Test::waiterCount(sync.barrierB.handle) == kThreads - 1 &&
           Win32Test::waiterCount(sync.runGate.handle) == 1;
  }));
  EXPECT_TRUE(sync.stopSimulator());
  EXPECT_EQ(solver->exited.load(), kThreads);
  EXPECT_EQ(stagesAfterBarrier.load(), 0);
}

TEST(SimThreadSynchronizer, StopReleasesAThreadWaitingForTheMainThread) {
  TestSynchronizer sync;
  std::atomic<int> released{0};
  TestSolver* solver = sync.createSolver(2, [&](TestSolver& core, int t) {
    if (t == 0) {
      core.synchronizer->transferCtrlToMainThread(ST::etNewFrame);
      released.store(1);
    }
    core.syncPhase();
  });
  ASSERT_TRUE(sync.startSimulator());
  ASSERT_TRUE(waitUntil([&] { return sync.pendingEvent.load() == ST::etNewFrame; }));
  EXPECT_TRUE(sync.stopSimulator());
  EXPECT_EQ(released.load(), 1);
  EXPECT_EQ(solver->exited.load(), 2);
}

TEST(SimThreadSynchronizer, OrderedTurnsVisitThreadsInOrder) {
  const int kThreads = 4, kRounds = 50;
  std::vector<int> order;
  TestSynchronizer sync;
  TestSolver* solver = sync.createSolver(kThreads, [&](TestSolver& core, int t) {
    for (int r = 0; r < kRounds; ++r) {
      // Later threads come first, so that the turns really have to wait.
      if (t == 0) Sleep(r % 3 == 0 ? 1 : 0);
      if (core.synchronizer->waitForSliceEvent(t) != 0) return;
      order.push_back(t);
      core.synchronizer->signalNextSliceEvent(t);
      if (core.syncPhase() != 0) return;
    }
  });
  ASSERT_TRUE(sync.startSimulator());
  ASSERT_TRUE(waitUntil([&] { return solver->exited.load() == kThreads; }));
  ASSERT_EQ(order.size(), size_t(kThreads * kRounds));
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], int(i % kThreads)) << "at " << i;
}

TEST(SimThreadSynchronizer, AStopEndsAWaitForATurn) {
  TestSynchronizer sync;
  std::atomic<int> waitResult{-1};
  TestSolver* solver = sync.createSolver(2, [&](TestSolver& core, int t) {
    if (t == 1) waitResult.store(core.synchronizer->waitForSliceEvent(1));
  });
  ASSERT_TRUE(sync.startSimulator());
  Sleep(5);
  EXPECT_TRUE(sync.stopSimulator());
  EXPECT_EQ(waitResult.load(), 1);
  EXPECT_EQ(solver->exited.load(), 2);
}

// The main thread holds an operator lock while it updates the scene; thread 0 holds another across the
// barriers of a stage, as the grid solver does. Stopping leaves both alone: each holder leaves its own lock.
TEST(SimThreadSynchronizer, StoppingNeverLeavesALockOfAnotherThread) {
  LmUtils::CriticalSection stageLock;
  LmUtils::CriticalSection sceneLock;
  std::atomic<int> held{0};
  TestSynchronizer sync;
  TestSolver* solver = sync.createSolver(2, [&](TestSolver& core, int t) {
    if (t == 0) {
      stageLock.enter();
      held.store(1);
    }
    while (core.syncPhase() == 0) {
    }
    if (t == 0) stageLock.leave();
  });
  ASSERT_TRUE(sync.startSimulator());
  ASSERT_TRUE(waitUntil([&] { return held.load() == 1; }));
  sceneLock.enter();
  EXPECT_TRUE(sync.stopSimulator());
  EXPECT_EQ(solver->exited.load(), 2);
  EXPECT_EQ(sceneLock.cs.RecursionCount, 1);
  EXPECT_EQ(sceneLock.cs.OwningThread, reinterpret_cast<HANDLE>(uintptr_t(GetCurrentThreadId())));
  sceneLock.leave();
  EXPECT_TRUE(stageLock.tryEnter());
  stageLock.leave();
}

// Refuses to start the thread with the given index, as a machine out of threads would.
class FailingManager : public LmUtils::WinThreadManager {
 public:
  explicit FailingManager(int failAt) : failIndex(failAt) {}
  int run(LmUtils::ThreadProcedure* procedure, void* data, int threadIndex) override {
    if (threadIndex == failIndex) return -1;
    return LmUtils::WinThreadManager::run(procedure, data, threadIndex);
  }
  int failIndex;
};

class FailingStartSynchronizer : public TestSynchronizer {
 protected:
  LmUtils::WinThreadManager* createThreadManager() override { return new FailingManager(2); }
};

TEST(SimThreadSynchronizer, AThreadThatCannotStartFailsTheStartAndReleasesTheOthers) {
  const size_t mark = CoreTest::logMark();
  FailingStartSynchronizer sync;
  TestSolver* solver = sync.createSolver(4, [](TestSolver& core, int) {
    while (core.syncPhase() == 0) {
    }
  });
  EXPECT_FALSE(sync.startSimulator());
  EXPECT_EQ(sync.threadManager, nullptr);
  EXPECT_EQ(sync.activeThreads.load(), 0);
  EXPECT_EQ(solver->exited.load(), 2);
  EXPECT_NE(CoreTest::logSince(mark).find("simulation thread 2 could not be started"), std::string::npos);
}

TEST(SimThreadSynchronizer, ANewSolverClosesWhatTheStopLeftOpen) {
  Looping loop;
  TestSynchronizer sync;
  sync.createSolver(2, loop.body());
  ASSERT_TRUE(sync.startSimulator());
  sync.pause();
  EXPECT_TRUE(sync.stopSimulator());
  EXPECT_TRUE(isOpen(sync.barrierA));
  EXPECT_TRUE(isOpen(sync.handBack));

  std::atomic<int> passed{0};
  TestSolver* second = sync.createSolver(2, [&](TestSolver& core, int t) {
    if (t == 1) return;  // never arrives: thread 0 must stay in the first barrier
    core.syncPhase();
    passed.store(1);
  });
  EXPECT_FALSE(isOpen(sync.barrierA));
  EXPECT_FALSE(isOpen(sync.barrierB));
  EXPECT_FALSE(isOpen(sync.handBack));
  EXPECT_TRUE(isOpen(sync.runGate));
  EXPECT_EQ(sync.arrivals.load(), 0);
  EXPECT_EQ(sync.pauseCount.load(), 0);
  EXPECT_EQ(sync.mainThreadId, GetCurrentThreadId());
  ASSERT_TRUE(sync.startSimulator());
  ASSERT_TRUE(waitUntil([&] { return Win32Test::waiterCount(sync.barrierA.handle) == 1; }));
  EXPECT_EQ(passed.load(), 0);
  EXPECT_TRUE(sync.stopSimulator());
  EXPECT_EQ(second->exited.load(), 2);
}

TEST(SimThreadSynchronizer, ReleaseSolverDeletesTheCoreAndFreesTheThreadArrays) {
  TestSynchronizer sync;
  sync.createSolver(3, nullptr);
  ASSERT_TRUE(sync.startSimulator());
  for (HANDLE handle : sync.threadHandles) EXPECT_NE(handle, nullptr);
  sync.releaseSolver();
  EXPECT_EQ(sync.solver, nullptr);
  EXPECT_EQ(sync.threadManager, nullptr);
  EXPECT_EQ(sync.threadHandles.count, 0);
  EXPECT_EQ(sync.threadData.count, 0);
  EXPECT_FALSE(sync.startSimulator());
}

TEST(SimThreadSynchronizer, OutOfMemoryReportsPostAnError) {
  TestSynchronizer sync;
  std::atomic<int> reported{0};
  sync.createSolver(1, [&](TestSolver& core, int) {
    core.flags |= FluidCoreBase::kOutOfMemory;
    core.stopFlag.store(1);
    core.synchronizer->reportParticleOutOfMemory();
    reported.store(1);
  });
  ASSERT_TRUE(sync.startSimulator());
  RecordingHandler handler;
  ASSERT_TRUE(pollMainThread(sync, handler, [&] { return !handler.events.empty(); }));
  EXPECT_EQ(handler.events, std::vector<int>{ST::etError});
  EXPECT_EQ(reported.load(), 1);
  EXPECT_NE(std::string(sync.message.c_str()).find("particle simulation"), std::string::npos);
}

}  // namespace

namespace {

// The owner's cycle, run after run: a new solver, a start, work through the barrier, a stop. Each run's barrier
// must hold again (the stop leaves it open), so every thread sees every other one in its round.
TEST(SimThreadSynchronizer, ASolverCanBeStartedAgainAfterAStop) {
  const int kThreads = 3, kRounds = 200;
  TestSynchronizer sync;
  size_t handles = 0;
  for (int run = 0; run < 3; ++run) {
    std::atomic<int> rounds[kThreads];
    for (auto& r : rounds) r.store(0);
    std::atomic<int> violations{0}, finished{0};
    TestSolver* solver = sync.createSolver(kThreads, [&](TestSolver& core, int t) {
      for (int r = 1; r <= kRounds; ++r) {
        rounds[t].store(r);
        if (core.syncPhase() != 0) return;
        for (int u = 0; u < kThreads; ++u) {
          const int seen = rounds[u].load();
          if (seen < r || seen > r + 1) violations.fetch_add(1);
        }
      }
      finished.fetch_add(1);
      while (core.syncPhase() == 0) {
      }
    });
    ASSERT_TRUE(sync.startSimulator());
    EXPECT_TRUE(sync.startSimulator());  // already running: nothing happens
    ASSERT_TRUE(waitUntil([&] { return finished.load() == kThreads; })) << "run " << run;
    EXPECT_EQ(violations.load(), 0) << "run " << run;
    EXPECT_TRUE(sync.stopSimulator());
    EXPECT_EQ(solver->exited.load(), kThreads);
    if (run == 0) handles = Win32Test::openHandleCount();
  }
  // The thread handles of a run do not pile up. A thread that has reported its exit still closes its own
  // handles on the way out, so a count taken right after a stop may hold a few that are about to go.
  EXPECT_TRUE(waitUntil([&] { return Win32Test::openHandleCount() <= handles; }))
      << Win32Test::openHandleCount() << " handles against " << handles;
}

// Stops right after starts, at random moments: also before a thread has entered its body, or while thread 0
// is handing over to a main thread that never answers. The stop returns only when every thread has left, so
// the next run's release never deletes a solver that a thread is still in.
TEST(SimThreadSynchronizer, AStopRightAfterAStartEndsEveryThread) {
  class SlowEntry : public TestSynchronizer {
   public:
    void simulate(int threadIndex) override {
      std::this_thread::sleep_for(std::chrono::microseconds(entryDelay[threadIndex]));
      TestSynchronizer::simulate(threadIndex);
    }
    int entryDelay[3] = {0, 0, 0};
  };
  const int kThreads = 3;
  SlowEntry sync;
  std::mt19937 random(2026);
  for (int run = 0; run < 100; ++run) {
    TestSolver* solver = sync.createSolver(kThreads, [](TestSolver& core, int t) {
      if (t == 0) core.synchronizer->transferCtrlToMainThread(ST::etNewStep);
      while (core.syncPhase() == 0) {
      }
    });
    // Mostly later than the stop: the threads have started but not yet entered their bodies.
    for (int& delay : sync.entryDelay) delay = int(random() % 2000);
    const int stopDelay = int(random() % 300);
    ASSERT_TRUE(sync.startSimulator());
    std::this_thread::sleep_for(std::chrono::microseconds(stopDelay));
    ASSERT_TRUE(sync.stopSimulator());
    ASSERT_EQ(solver->exited.load(), kThreads) << "run " << run;
    ASSERT_EQ(sync.activeThreads.load(), 0) << "run " << run;
  }
}

}  // namespace
