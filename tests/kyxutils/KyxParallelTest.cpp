/*
 * Checks how a range of work is split over jobs, run on threads or inline, and synchronised by
 * barriers and ordered turns. The usual path is createJobs or distributeRange, which build the job
 * set, then run, which calls doParallelJob once per job in use and returns when the jobs are done.
 * Small subclasses record what their bodies saw, and the tests read those records after run.
 * Further tests cover job sets shared between instances, a manager that fails to start threads,
 * placement on processor nodes and the counted global thread manager.
 */
#include "kyxutils/KyxParallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "LogTestSupport.h"
#include "lmutils/base/ProgressCallback.h"
#include "lmutils/base/WinThreadManager.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

using KYXUtils::Job;
using KYXUtils::JobSet;
using KYXUtils::KyxArray;
using KYXUtils::KyxParallel;

// Records the range, thread and name of every job body.
class RangeRecorder : public KyxParallel {
 public:
  using KyxParallel::KyxParallel;
  // Bodies run at the same time on different threads, so the lock guards the containers. The tests
  // read them without it, which is fine only after run has returned.
  void doParallelJob(Job* job) override {
    std::lock_guard<std::mutex> guard(lock);
    seen.push_back({job->index, {job->begin, job->end}});
    lengths.push_back(job->length);
    threads.push_back(GetCurrentThreadId());
    args.push_back(job->arg);
    jobs.insert(job);
  }

  std::mutex lock;
  std::vector<std::pair<int, std::pair<int64_t, int64_t>>> seen;
  std::vector<int64_t> lengths;
  std::vector<DWORD> threads;
  std::vector<int> args;
  std::set<Job*> jobs;
};

// The ranges of the jobs in list order.
std::vector<std::pair<int64_t, int64_t>> ranges(const KyxParallel& parallel) {
  std::vector<std::pair<int64_t, int64_t>> result;
  // A job list can hold more jobs than are in use: after a shared set shrinks from 8 to 4, indexes
  // 4 to 7 are still linked. The loop therefore stops at the first index that reaches count.
  for (Job* job = parallel.jobSet->first; job != nullptr && job->index < parallel.jobSet->count;
       job = job->next)
    result.push_back({job->begin, job->end});
  return result;
}

// A manager of the test's own that fails every run after the first `working` ones.
class FailingManager : public LmUtils::ThreadManager {
 public:
  explicit FailingManager(int workingArg) : working(workingArg) {}
  void terminate(bool force) override { real.terminate(force); }
  int runThreads(int count, LmUtils::GroupProcedure* p, LmUtils::ProgressCallback* c, int r) override {
    return real.runThreads(count, p, c, r);
  }
  void setPriority(int level) override { real.setPriority(level); }
  // With working = 2 the first two calls see 2 and 1 and start real threads; the third sees 0 and
  // gets -1, as do the later ones.
  int run(LmUtils::ThreadProcedure* procedure, void* data, int index) override {
    if (working-- <= 0) return -1;
    return real.run(procedure, data, index);
  }
  // Goes through the overload above, so that these starts use up the same allowance.
  int run(LmUtils::ThreadProcedure* procedure, void* data) override { return run(procedure, data, 0); }
  void setStackSize(int bytes) override { real.setStackSize(bytes); }
  int getCurrentThreadIndex() override { return real.getCurrentThreadIndex(); }

  LmUtils::WinThreadManager real;
  int working;
};

// A progress callback that counts the waiting caller's reports and can ask to abort.
class TestCallback : public LmUtils::ProgressCallback {
 public:
  void setProgress(int n) override { reported = n; }
  int getProgress() override { return reported; }
  void setText(const char*) override {}
  // A nonzero code asks the running jobs to stop.
  int getAbort() override { return abortCode.load(); }
  bool needsUpdates() override { return true; }
  void update() override { updates.fetch_add(1); }
  void threadsStarting() override {}
  void threadsFinished() override {}
  void vprint(int, const char*, va_list) override {}

  // These are atomic because job threads read them while the waiting caller writes. The -1 tells
  // "nothing reported yet" from a reported 0.
  std::atomic<int> reported{-1};
  std::atomic<int> updates{0};
  std::atomic<int> abortCode{0};
};

class KyxParallelTest : public ::testing::Test {
 protected:
  // Lives in the fixture, so it is destroyed after the KyxParallel locals of a test body, whose
  // job threads were started through it.
  LmUtils::WinThreadManager manager;
};

// -----------------------------------------------------------------------------------------------------------
// Ranges and runs

struct RangeCase {
  // Ranges are half open: {2, 5} covers items 2, 3 and 4.
  int64_t n;
  int jobs;
  std::vector<std::pair<int64_t, int64_t>> expected;
};

TEST_F(KyxParallelTest, DistributeRangeSplitsEvenlyInJobOrder) {
  // Job i starts at n * i / jobs, rounded down. For 10 over 4 the borders are 0, 2, 5, 7 and 10.
  // With fewer items than jobs some ranges are empty. In the last case n * 2 is already 2^63,
  // which does not fit in int64_t, so the split must not rely on that plain product.
  const RangeCase cases[] = {
      {10, 4, {{0, 2}, {2, 5}, {5, 7}, {7, 10}}},
      {10, 3, {{0, 3}, {3, 6}, {6, 10}}},
      {2, 4, {{0, 0}, {0, 1}, {1, 1}, {1, 2}}},
      {0, 2, {{0, 0}, {0, 0}}},
      {int64_t(1) << 62,
       3,
       {{0, 1537228672809129301},
        {1537228672809129301, 3074457345618258602},
        {3074457345618258602, int64_t(1) << 62}}},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " over " << c.jobs);
    RangeRecorder parallel(&manager);
    parallel.createJobs(nullptr, c.jobs, nullptr, nullptr);
    parallel.distributeRange(c.n);
    EXPECT_EQ(ranges(parallel), c.expected);
    for (Job* job = parallel.jobSet->first; job != nullptr; job = job->next)
      EXPECT_EQ(job->length, job->end - job->begin);
  }
}

TEST_F(KyxParallelTest, RunWakesEveryJobOnItsOwnThread) {
  RangeRecorder parallel(&manager);
  // Without an earlier createJobs this builds an owned set with one job per processor.
  parallel.distributeRange(1000);
  const int jobs = LmUtils::getNumProcessors();
  ASSERT_EQ(parallel.jobSet->count, jobs);
  EXPECT_TRUE(parallel.ownsJobSet);
  for (int round = 0; round < 20; ++round) {
    // Only seen is cleared, while threads and args pile up over the 20 rounds. That the ids still
    // come to one per job shows that the threads are kept between runs, not started anew.
    parallel.seen.clear();
    parallel.run(round, nullptr);
    ASSERT_EQ(int(parallel.seen.size()), jobs);
  }
  std::set<DWORD> threads(parallel.threads.begin(), parallel.threads.end());
  EXPECT_EQ(int(threads.size()), jobs);
  EXPECT_EQ(threads.count(GetCurrentThreadId()), 0u);
  EXPECT_EQ(parallel.args.back(), 19);
  int64_t covered = 0;
  for (const auto& entry : parallel.seen) covered += entry.second.second - entry.second.first;
  // The ranges are those of the last round only, so they add up to the full 1000 once.
  EXPECT_EQ(covered, 1000);
  // The job threads carry the set's name and run below normal priority.
  for (DWORD id : threads) {
    EXPECT_EQ(Win32Test::threadDescription(id), u"KyxParallel");
    EXPECT_EQ(Win32Test::threadPriority(id), THREAD_PRIORITY_BELOW_NORMAL);
  }
  // Without a name to take over, a job falls back to a fixed one.
  Job nameless(0, nullptr, nullptr);
  EXPECT_STREQ(nameless.getName(), "KestrixJob");
  EXPECT_STREQ(parallel.getName(), "KyxParallel");
}

TEST_F(KyxParallelTest, CreateJobsKeepsThreadsForTheSameCountAndRebuildsForAnother) {
  RangeRecorder parallel(&manager);
  parallel.createJobs(nullptr, 4, nullptr, nullptr);
  JobSet* set = parallel.jobSet;
  Job* first = set->first;
  parallel.createJobs(nullptr, 4, nullptr, nullptr);
  // Unchanged pointers mean the waiting threads were kept too, which makes repeated calls with the
  // same count cheap.
  EXPECT_EQ(parallel.jobSet, set);
  EXPECT_EQ(parallel.jobSet->first, first);

  parallel.createJobs(nullptr, 3, nullptr, nullptr);
  EXPECT_EQ(parallel.jobSet->count, 3);
  int listed = 0;
  // Indexes must run 0, 1, 2 without gaps or repeats, since they select the range a job gets.
  for (Job* job = parallel.jobSet->first; job != nullptr; job = job->next) EXPECT_EQ(job->index, listed++);
  EXPECT_EQ(listed, 3);
  parallel.distributeRange(30);
  parallel.run(0, nullptr);
  EXPECT_EQ(parallel.seen.size(), 3u);

  // A set without jobs could never run anything.
  parallel.createJobs(nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(parallel.jobSet->count, 1);
}

TEST_F(KyxParallelTest, RunWithoutJobsIsRefused) {
  KyxTest::startTestLog();
  RangeRecorder parallel(&manager);
  parallel.run(0, nullptr);
  // The refused run must return without calling the job body and leave an error in the log.
  EXPECT_TRUE(parallel.seen.empty());
  EXPECT_NE(KyxTest::readLog().find(
                "[ERROR] KyxParallel: run without jobs (createJobs or distributeRange first).\n"),
            std::string::npos);
}

TEST_F(KyxParallelTest, SharedJobSetRunsOnlyTheJobsInUseAndReusesSurplusJobs) {
  // Declared before the two users and so destroyed after them, because neither of them owns it.
  JobSet shared("Shared");
  RangeRecorder wide(&manager);
  wide.createJobs(&shared, 8, nullptr, nullptr);
  EXPECT_FALSE(wide.ownsJobSet);
  RangeRecorder narrow(&manager);
  // Lowers the count of the set that wide uses as well: the last createJobs call decides how many
  // jobs take part and for which instance they work.
  narrow.createJobs(&shared, 4, nullptr, nullptr);
  EXPECT_EQ(shared.count, 4);
  narrow.distributeRange(40);
  narrow.run(0, nullptr);
  ASSERT_EQ(narrow.seen.size(), 4u);
  for (const auto& entry : narrow.seen) EXPECT_LT(entry.first, 4);
  // The jobs were first created for wide, yet their bodies now run on narrow.
  EXPECT_TRUE(wide.seen.empty());

  // Growing again takes the parked surplus jobs back instead of adding jobs with the same indexes.
  wide.createJobs(&shared, 8, nullptr, nullptr);
  EXPECT_EQ(shared.count, 8);
  int listed = 0;
  for (Job* job = shared.first; job != nullptr; job = job->next) EXPECT_EQ(job->index, listed++);
  EXPECT_EQ(listed, 8);
  wide.distributeRange(80);
  wide.run(0, nullptr);
  EXPECT_EQ(wide.seen.size(), 8u);
  // Still 4 from the earlier run: the jobs taken back by wide no longer call narrow.
  EXPECT_EQ(narrow.seen.size(), 4u);
  // The set outlives its users; its jobs are deleted with it.
  wide.releaseJobs();
  narrow.releaseJobs();
}

class MemberJobs {
 public:
  // Several job threads add here at once, so total has to be atomic.
  void work(Job* job) { total.fetch_add(job->length); }
  std::atomic<int64_t> total{0};
};

TEST_F(KyxParallelTest, MemberFunctionRunsThroughAHolder) {
  KyxParallel parallel(&manager);
  parallel.distributeRange(12345);
  MemberJobs object;
  // The object needs no KyxParallel base: a holder keeps it together with the member function, and
  // the jobs call through that holder.
  parallel.runMTJobProc(&object, &MemberJobs::work, nullptr);
  EXPECT_EQ(object.total.load(), 12345);
  ASSERT_NE(parallel.jobProcHolder, nullptr);
  // Uses the stored holder again, which brings the total to 24690. The object must therefore still
  // be alive at this point.
  parallel.runJobProc(nullptr);
  EXPECT_EQ(object.total.load(), 2 * 12345);
  // A plain run drops the holder and runs doParallelJob again.
  parallel.run(0, nullptr);
  EXPECT_EQ(parallel.jobProcHolder, nullptr);
  EXPECT_EQ(object.total.load(), 2 * 12345);
}

TEST_F(KyxParallelTest, WaitingCallerReportsProgressAndAbortReachesTheJobs) {
  class SlowJobs : public KyxParallel {
   public:
    using KyxParallel::KyxParallel;
    void doParallelJob(Job* job) override {
      // Only job 0 adds progress, so the expected sum is 7 whatever the number of processors. Its
      // wait is limited to 2000 sleeps of 5 ms, so a missing report fails the test instead of
      // hanging it.
      if (job->index == 0) {
        progress.fetch_add(7);
        // Stays until the waiting caller has passed the progress on, however busy the machine is.
        for (int waited = 0; waited < 10000 && watched->reported.load() != 7; waited += 5) Sleep(5);
      }
      if (isAborted()) aborted.fetch_add(1);
    }
    std::atomic<int> aborted{0};
    TestCallback* watched = nullptr;
  } parallel(&manager);
  parallel.distributeRange(4);
  TestCallback callback;
  // Must be set before run, because job 0 reads through this pointer.
  parallel.watched = &callback;
  parallel.run(0, &callback);
  EXPECT_GT(callback.updates.load(), 0);
  EXPECT_EQ(callback.reported.load(), 7);
  EXPECT_EQ(parallel.aborted.load(), 0);
  callback.abortCode = 2;
  parallel.run(0, &callback);
  // Jobs other than job 0 check for the abort straight away, so the request has to reach them
  // before their bodies get that far.
  EXPECT_EQ(parallel.aborted.load(), parallel.jobSet->count);
  // The value is 7 and not 14, so the second run started counting from zero.
  EXPECT_EQ(parallel.progress.load(), 7);
}

// -----------------------------------------------------------------------------------------------------------
// Barriers and turns

class BarrierJobs : public KyxParallel {
 public:
  using KyxParallel::KyxParallel;
  // The first barrier makes sure that the whole group has arrived before anyone compares the
  // count; the second holds the group until the comparisons are over. With 8 jobs round 0 must
  // show exactly 8. Without the second barrier a fast job could enter round 1 and raise the count
  // to 9 while others still compare.
  void doParallelJob(Job*) override {
    for (int round = 0; round < kRounds; ++round) {
      arrivals.fetch_add(1);
      // A true result means the run was aborted and the others may not have arrived, so the body
      // has to leave.
      if (barrier()) {
        abortedCalls.fetch_add(1);
        return;
      }
      if (arrivals.load() != (round + 1) * jobSet->count) mismatches.fetch_add(1);
      if (barrier()) {
        abortedCalls.fetch_add(1);
        return;
      }
    }
  }
  static constexpr int kRounds = 200;
  std::atomic<int> arrivals{0};
  std::atomic<int> mismatches{0};
  std::atomic<int> abortedCalls{0};
};

TEST_F(KyxParallelTest, BarrierCanBeUsedAgainRightAway) {
  BarrierJobs parallel(&manager);
  parallel.createJobs(nullptr, 8, nullptr, nullptr);
  parallel.run(0, nullptr);
  // 200 rounds of 8 jobs give 1600 arrivals and pass the barrier 400 times, which would expose a
  // job slipping through on a stale release.
  EXPECT_EQ(parallel.arrivals.load(), BarrierJobs::kRounds * 8);
  EXPECT_EQ(parallel.mismatches.load(), 0);
  EXPECT_EQ(parallel.abortedCalls.load(), 0);
}

// Job 0 aborts the run and leaves without ever meeting the others, once before the first barrier and once
// between the two halves of a later round; the others must still come out of the barrier, and the next run
// must find the barrier closed again.
class AbandonedBarrier : public KyxParallel {
 public:
  using KyxParallel::KyxParallel;
  // The run argument picks the scene. With 1, job 0 leaves at once; with 2, it completes rounds 0
  // to 19 and leaves at the start of round 20; with 0, nobody leaves early.
  void doParallelJob(Job* job) override {
    if (job->index == 0 && job->arg == 1) {
      // The flag has to be set before leaving, as it is what frees the three jobs waiting for a
      // fourth arrival.
      stopFlag = 1;
      return;
    }
    for (int round = 0; round < 50; ++round) {
      if (job->index == 0 && job->arg == 2 && round == 20) {
        stopFlag = 1;
        return;
      }
      arrivals.fetch_add(1);
      if (barrier()) {
        aborted.fetch_add(1);
        return;
      }
      if (barrier()) {
        aborted.fetch_add(1);
        return;
      }
      completedRounds.fetch_add(1);
    }
  }
  std::atomic<int> arrivals{0};
  std::atomic<int> aborted{0};
  std::atomic<int> completedRounds{0};
};

TEST_F(KyxParallelTest, AbortReleasesJobsWaitingInAnAbandonedBarrier) {
  AbandonedBarrier parallel(&manager);
  parallel.createJobs(nullptr, 4, nullptr, nullptr);
  // The undisturbed run comes last on purpose: it completes its 4 * 50 rounds only if nothing of
  // the two aborted runs is left behind.
  for (int arg : {1, 2, 0}) {
    SCOPED_TRACE(arg);
    parallel.aborted = 0;
    parallel.completedRounds = 0;
    parallel.run(arg, nullptr);
    if (arg == 0) {
      EXPECT_EQ(parallel.aborted.load(), 0);
      EXPECT_EQ(parallel.completedRounds.load(), 4 * 50);
    } else {
      // Job 0 returns without counting itself, which leaves 3 of the 4.
      EXPECT_EQ(parallel.aborted.load(), 3);
    }
  }
}

class OrderedJobs : public KyxParallel {
 public:
  using KyxParallel::KyxParallel;
  // The vector has no lock of its own. Only the job whose turn it is may touch it, so the push has
  // to stay between waitTurn and passTurn. A job that leaves on an abort must not push.
  void doParallelJob(Job* job) override {
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      if (job->waitTurn()) {
        aborted.fetch_add(1);
        return;
      }
      order.push_back(job->index);
      job->passTurn();
    }
  }
  static constexpr int kCycles = 1000;
  std::vector<int> order;
  std::atomic<int> aborted{0};
};

TEST_F(KyxParallelTest, OrderedTurnsRunInJobOrderEveryCycle) {
  OrderedJobs parallel(&manager);
  parallel.createJobs(nullptr, 3, nullptr, nullptr);
  for (int run = 0; run < 2; ++run) {
    parallel.order.clear();
    // Each of the two runs has to begin with job 0 again and list 0, 1, 2 a thousand times.
    parallel.run(0, nullptr);
    ASSERT_EQ(parallel.order.size(), size_t(3 * OrderedJobs::kCycles));
    bool inOrder = true;
    // Gathers the result in one flag, so that a wrong order gives one failure and not thousands.
    for (size_t i = 0; i < parallel.order.size(); ++i) inOrder = inOrder && parallel.order[i] == int(i % 3);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(parallel.aborted.load(), 0);
  }
}

TEST_F(KyxParallelTest, WaitTurnEndsOnAbortAndOnQuitWithoutConsumingQuit) {
  // Job 0 never passes its turn: the others can only leave through the abort.
  class StuckTurns : public KyxParallel {
   public:
    using KyxParallel::KyxParallel;
    void doParallelJob(Job* job) override {
      if (job->index == 0) {
        // Gives the other two jobs time to be waiting already when the abort comes.
        Sleep(20);
        stopFlag = 1;
        return;
      }
      if (job->waitTurn()) left.fetch_add(1);
    }
    std::atomic<int> left{0};
  } parallel(&manager);
  parallel.createJobs(nullptr, 3, nullptr, nullptr);
  parallel.run(0, nullptr);
  EXPECT_EQ(parallel.left.load(), 2);

  // A job being deleted while it waits for its turn: waitTurn sees quit, and quit is still there for the
  // job's loop, which the deletion waits on.
  KyxParallel single(nullptr);
  single.createJobs(nullptr, 1, nullptr, nullptr);
  // Sets up the waiting state by hand. The turn is 1 while the only job has index 0, so waitTurn
  // cannot return because of the turn; just quit is left to end it.
  single.turnEvents.setSize(1);
  single.turn = 1;
  Job* job = single.jobSet->first;
  job->quit.set();
  EXPECT_TRUE(job->waitTurn());
  // A zero timeout only looks at the event. If waitTurn had used up the signal, the job's loop
  // would never see it and the deletion would wait for ever.
  EXPECT_TRUE(job->quit.wait(0));
}

// -----------------------------------------------------------------------------------------------------------
// Without a thread manager, and when threads cannot start

TEST(KyxParallel, WithoutAManagerRunsOnceInlineAndWarns) {
  KyxTest::startTestLog();
  // The inline mode needs both a null manager and no global one, since an instance without its own
  // manager takes the global one.
  ASSERT_EQ(KYXUtils::getGlobalThreadManager(), nullptr);
  Win32Test::clearDebugOutput();
  RangeRecorder parallel(nullptr);
  parallel.createJobs(nullptr, 8, nullptr, nullptr);
  const std::string output = Win32Test::debugOutput();
  EXPECT_NE(
      output.find("Using KyxParallel without a thread manager. The code will run in single threaded mode.\n"
                  "Please check the KyxParallel implementation.\n"
                  "Using KyxParallel without threadManager with 'threads' != -1!When the thread manager is "
                  "missing 'threads' value is FORCED to 1.This may BREAK YOUR code!\n"),
      std::string::npos);
  EXPECT_NE(
      KyxTest::readLog().find("[WARNING] Using KyxParallel without a thread manager. The code will run in "
                              "single threaded mode.\n"),
      std::string::npos);
  // Eight jobs were asked for, but without threads to run on the count becomes 1.
  ASSERT_EQ(parallel.jobSet->count, 1);
  parallel.distributeRange(100);
  parallel.run(3, nullptr);
  ASSERT_EQ(parallel.seen.size(), 1u);
  EXPECT_EQ(parallel.seen[0].second, std::make_pair(int64_t(0), int64_t(100)));
  EXPECT_EQ(parallel.lengths[0], 100);
  // The body ran on the calling thread, and its single job got the whole range.
  EXPECT_EQ(parallel.threads[0], GetCurrentThreadId());
  EXPECT_EQ(parallel.args[0], 3);

  // With the default count there is no third text.
  Win32Test::clearDebugOutput();
  RangeRecorder defaults(nullptr);
  // -1 asks for the default count. The caller then relies on no particular number, so the warning
  // about a forced count is left out.
  defaults.createJobs(nullptr, -1, nullptr, nullptr);
  EXPECT_EQ(Win32Test::debugOutput().find("FORCED"), std::string::npos);

  // Barriers and turns work with the single inline job as well.
  class InlineBarrier : public KyxParallel {
   public:
    using KyxParallel::KyxParallel;
    // A lone job must never wait for others: the barrier lets it through twice, and passing the
    // turn hands it straight back, so the second waitTurn succeeds as well.
    void doParallelJob(Job* job) override {
      ok = !barrier() && !barrier() && !job->waitTurn();
      job->passTurn();
      ok = ok && !job->waitTurn();
    }
    bool ok = false;
  } single(nullptr);
  single.distributeRange(1);
  single.run(0, nullptr);
  EXPECT_TRUE(single.ok);
}

TEST(KyxParallel, JobThreadsThatCannotStartAreReportedAndTheRestCarryTheRun) {
  KyxTest::startTestLog();
  {
    FailingManager manager(2);
    RangeRecorder parallel(&manager);
    // False means fewer jobs than requested, not an unusable set. The two jobs that did start
    // stay, and distributeRange later splits the 10 items over them.
    EXPECT_FALSE(parallel.createJobs(nullptr, 4, nullptr, nullptr));
    EXPECT_EQ(parallel.jobSet->count, 2);
    EXPECT_EQ(parallel.threadManager, &manager);
    parallel.distributeRange(10);
    parallel.run(0, nullptr);
    ASSERT_EQ(parallel.seen.size(), 2u);
    int64_t covered = 0;
    for (const auto& entry : parallel.seen) covered += entry.second.second - entry.second.first;
    EXPECT_EQ(covered, 10);
  }
  EXPECT_NE(KyxTest::readLog().find("[ERROR] KyxParallel: only 2 of 4 job threads could be started.\n"),
            std::string::npos);
  {
    // No thread starts at all, so the instance drops the manager and falls back to one job on the
    // calling thread.
    FailingManager manager(0);
    RangeRecorder parallel(&manager);
    EXPECT_FALSE(parallel.createJobs(nullptr, 4, nullptr, nullptr));
    EXPECT_EQ(parallel.jobSet->count, 1);
    EXPECT_EQ(parallel.threadManager, nullptr);
    parallel.distributeRange(10);
    parallel.run(0, nullptr);
    ASSERT_EQ(parallel.seen.size(), 1u);
    EXPECT_EQ(parallel.threads[0], GetCurrentThreadId());
  }
}

// -----------------------------------------------------------------------------------------------------------
// Node placement

TEST_F(KyxParallelTest, JobThreadsSpreadOverTheSelectedNodes) {
  struct ScopedTopology {
    // The simulated processor layout is global to the test process. Removing it in a destructor
    // also covers an early return from a failed ASSERT.
    ScopedTopology() { Win32Test::setTopology({{{4, 4}}}); }
    ~ScopedTopology() { Win32Test::clearTopology(); }
  } topology;
  LmUtils::ProcessorNodeTable table;
  table.lookUpFunctions();
  table.detect();
  ASSERT_EQ(table.nonEmptyNodes, 2);

  struct Case {
    std::vector<bool> selection;
    bool spans;
    std::vector<uint64_t> masks;
  };
  // The layout has two nodes of four processors, with masks 0xF and 0xF0. Six jobs put four on the
  // first node and two on the second. With only the second node selected all six go there, more
  // than it has processors. Selecting no node counts as selecting both.
  const Case cases[] = {
      {{true, true}, true, {0xF, 0xF, 0xF, 0xF, 0xF0, 0xF0}},
      {{false, true}, false, {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0}},
      {{false, false}, true, {0xF, 0xF, 0xF, 0xF, 0xF0, 0xF0}},
  };
  for (const Case& c : cases) {
    KyxArray<bool> selection;
    for (bool flag : c.selection) selection.append(flag);
    RangeRecorder parallel(&manager);
    parallel.createJobs(nullptr, 6, &table, &selection);
    EXPECT_EQ(parallel.spansNodes, c.spans);
    std::vector<uint64_t> masks;
    for (Job* job = parallel.jobSet->first; job != nullptr; job = job->next) {
      GROUP_AFFINITY affinity = {};
      // Reads the last affinity set for the job's own thread, so the masks come out in job order.
      EXPECT_TRUE(Win32Test::lastThreadAffinity(GetThreadId(job->thread), &affinity));
      masks.push_back(affinity.Mask);
    }
    EXPECT_EQ(masks, c.masks);
  }
}

// -----------------------------------------------------------------------------------------------------------
// The global thread manager

TEST(KyxParallel, GlobalManagerIsCountedAndItsLastReleaseDropsEveryInstancesJobs) {
  KyxTest::startTestLog();
  LmUtils::WinThreadManager manager;
  LmUtils::WinThreadManager other;
  ASSERT_EQ(KYXUtils::getGlobalThreadManager(), nullptr);
  // The result tells whether this same manager was already set. False is returned for a first set
  // and also for a different manager, which is refused while the first one stays in use.
  EXPECT_FALSE(KYXUtils::setGlobalThreadManager(&manager));
  EXPECT_TRUE(KYXUtils::setGlobalThreadManager(&manager));
  EXPECT_FALSE(KYXUtils::setGlobalThreadManager(&other));
  EXPECT_EQ(KYXUtils::getGlobalThreadManager(), &manager);
  EXPECT_NE(KyxTest::readLog().find(
                "[ERROR] A different thread manager was set from the one already in use by this DLL!\n"),
            std::string::npos);

  RangeRecorder parallel(nullptr);
  // The instance was built without a manager and picks up the global one here, when its jobs are
  // created.
  parallel.distributeRange(10);
  EXPECT_EQ(parallel.threadManager, &manager);
  EXPECT_EQ(parallel.jobSet->count, LmUtils::getNumProcessors());

  // Three sets (the refused one counts too) need three releases.
  KYXUtils::releaseGlobalThreadManager();
  KYXUtils::releaseGlobalThreadManager();
  EXPECT_EQ(KYXUtils::getGlobalThreadManager(), &manager);
  EXPECT_NE(parallel.jobSet, nullptr);
  KYXUtils::releaseGlobalThreadManager();
  EXPECT_EQ(KYXUtils::getGlobalThreadManager(), nullptr);
  // The last release also clears instances that are still alive. Their job threads came from the
  // manager, which its owner may destroy from now on.
  EXPECT_EQ(parallel.jobSet, nullptr);
  EXPECT_EQ(parallel.threadManager, nullptr);

  // Searching from the old end of the log makes sure that the message comes from the release
  // below.
  const size_t before = KyxTest::readLog().size();
  KYXUtils::releaseGlobalThreadManager();
  EXPECT_NE(
      KyxTest::readLog().find("[ERROR] More releases than sets of the global thread manager!\n", before),
      std::string::npos);
  // An unmatched release does not upset the next set and release.
  EXPECT_FALSE(KYXUtils::setGlobalThreadManager(&manager));
  // The same instance builds new jobs after losing its old ones.
  parallel.distributeRange(10);
  EXPECT_EQ(parallel.threadManager, &manager);
  // One release is enough again, so the unmatched one above did not shift the count.
  KYXUtils::releaseGlobalThreadManager();
  EXPECT_EQ(KYXUtils::getGlobalThreadManager(), nullptr);
  EXPECT_EQ(parallel.jobSet, nullptr);
}

}  // namespace
