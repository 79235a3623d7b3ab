/*
 * Exercises the job queue with real worker threads, and the blocking index ring on its own. A
 * poster acquires a slot, posts a job with a counter and a data pointer, and a worker hands the
 * pointer to the counter's processor; waiting on the counter ends when the batch is done. The
 * tests also cover the user count that decides when workers stop, the refusal of a start without a
 * working thread manager, and the blocking of posters when the slots run out.
 */
#include "lmutils/base/JobQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "lmutils/base/Event.h"
#include "lmutils/base/WinThreadManager.h"

namespace {

using LmUtils::JobQueue;
using LmUtils::WaitableCounter;

// Adds each job's value into a sum and remembers which workers took part; may hold every job at a gate.
class SumProcessor : public LmUtils::JobProcessor {
 public:
  explicit SumProcessor(HANDLE gateArg = nullptr) : gate(gateArg) {}
  void process(unsigned worker, unsigned, void* data) override {
    // Three jobs may wait here for a single set, so the gate has to stay signalled after one wait
    // succeeds.
    if (gate != nullptr) WaitForSingleObject(gate, INFINITE);
    sum.fetch_add(*static_cast<int*>(data));
    // Shifting a 64-bit value by 64 or more is undefined, so higher worker indexes are not
    // recorded.
    if (worker < 64) workers.fetch_or(uint64_t(1) << worker);
    // Counted last, so a thread that sees jobs reach 3 also sees all three values in the sum.
    jobs.fetch_add(1);
  }
  HANDLE gate;
  std::atomic<int> sum{0};
  std::atomic<int> jobs{0};
  std::atomic<uint64_t> workers{0};
};

// Fails every run: no worker can ever be started.
class BrokenManager : public LmUtils::ThreadManager {
 public:
  void terminate(bool) override {}
  int runThreads(int, LmUtils::GroupProcedure*, LmUtils::ProgressCallback*, int) override { return -1; }
  void setPriority(int) override {}
  int run(LmUtils::ThreadProcedure*, void*, int) override { return -1; }
  int run(LmUtils::ThreadProcedure*, void*) override { return -1; }
  void setStackSize(int) override {}
  int getCurrentThreadIndex() override { return -1; }
};

TEST(JobQueue, RunsEveryPostedJobAndWaitsForTheBatch) {
  JobQueue queue;
  ASSERT_TRUE(queue.setThreadManager(nullptr));
  EXPECT_TRUE(queue.ownsThreadManager);
  // Zeros select the defaults: one worker per processor and one slot more than there are workers.
  ASSERT_TRUE(queue.start(0, 0));
  const int processors = LmUtils::getNumProcessors();
  EXPECT_EQ(queue.activeWorkers.load(), processors);
  EXPECT_EQ(queue.capacity, processors + 1);

  SumProcessor processor;
  std::vector<int> values(1000);
  int expected = 0;
  // The assignment runs first and its value is added. The total is 58 full cycles of 136 plus 0 to
  // 13, so 7888 + 91 = 7979.
  for (int i = 0; i < 1000; ++i) expected += values[i] = i % 17;
  for (int round = 0; round < 3; ++round) {
    processor.sum = 0;
    WaitableCounter counter(&processor);
    // There are usually far fewer slots than jobs, so acquireSlot holds this loop back to the pace
    // of the workers. The jobs keep pointers into values, which must stay in place until the wait
    // returns.
    for (int& value : values) queue.post(&counter, queue.acquireSlot(), &value);
    counter.wait();
    EXPECT_EQ(processor.sum.load(), expected);
    EXPECT_EQ(counter.count.load(), 0);
  }
  EXPECT_TRUE(queue.release());
  EXPECT_EQ(queue.activeWorkers.load(), 0);
}

TEST(JobQueue, UsersShareTheWorkersAndTheLastReleaseStopsThem) {
  LmUtils::WinThreadManager manager;
  JobQueue queue;
  EXPECT_FALSE(queue.release());
  ASSERT_TRUE(queue.setThreadManager(&manager));
  EXPECT_FALSE(queue.ownsThreadManager);
  ASSERT_TRUE(queue.start(2, 8));
  EXPECT_EQ(queue.capacity, 8);
  // Returns false because the workers already run, yet it still counts a second user; the 5 and 50
  // have no effect. Two releases are therefore needed to stop the queue.
  EXPECT_FALSE(queue.start(5, 50));
  EXPECT_EQ(queue.users, 2);
  EXPECT_FALSE(queue.setThreadManager(nullptr));
  EXPECT_EQ(queue.threadManager, &manager);

  // False means that a user remains, and the job posted next shows that the workers still serve
  // the queue.
  EXPECT_FALSE(queue.release());
  EXPECT_EQ(queue.activeWorkers.load(), 2);
  SumProcessor processor;
  WaitableCounter counter(&processor);
  int value = 5;
  queue.post(&counter, queue.acquireSlot(), &value);
  counter.wait();
  EXPECT_EQ(processor.sum.load(), 5);

  EXPECT_TRUE(queue.release());
  EXPECT_EQ(queue.users, 0);
  EXPECT_EQ(queue.activeWorkers.load(), 0);
  EXPECT_FALSE(queue.release());
  // Idle again: the manager may be changed, and a new start with the same capacity keeps the slots.
  EXPECT_TRUE(queue.setThreadManager(&manager));
  ASSERT_TRUE(queue.start(2, 8));
  EXPECT_TRUE(queue.release());
}

TEST(JobQueue, WaitAfterTheBatchCompletedReturnsAtOnce) {
  LmUtils::WinThreadManager manager;
  JobQueue queue;
  queue.setThreadManager(&manager);
  ASSERT_TRUE(queue.start(2, 0));
  SumProcessor processor;
  WaitableCounter counter(&processor);
  int values[3] = {1, 2, 3};
  for (int& value : values) queue.post(&counter, queue.acquireSlot(), &value);
  while (processor.jobs.load() < 3) Sleep(1);
  while (counter.count.load() != 0) Sleep(1);
  // The count is already zero here, so the completion must have been remembered; a signal that
  // only woke current waiters would leave this call hanging.
  counter.wait();
  EXPECT_EQ(counter.count.load(), 0);
  EXPECT_EQ(processor.sum.load(), 6);
  queue.release();
}

TEST(JobQueue, PosterBlocksWhileEverySlotIsTaken) {
  LmUtils::WinThreadManager manager;
  JobQueue queue;
  queue.setThreadManager(&manager);
  // One worker and two slots.
  ASSERT_TRUE(queue.start(1, 2));
  LmUtils::Event gate(true);
  SumProcessor processor(gate.handle);
  WaitableCounter counter(&processor);
  int values[3] = {1, 10, 100};
  // The single worker stops at the gate with this job and the next one stays queued. A slot is
  // held while its job runs, so both are taken.
  queue.post(&counter, queue.acquireSlot(), &values[0]);
  queue.post(&counter, queue.acquireSlot(), &values[1]);
  std::atomic<bool> gotSlot{false};
  std::thread poster([&] {
    const int slot = queue.acquireSlot();
    gotSlot = true;
    queue.post(&counter, slot, &values[2]);
  });
  // Gives the poster time to get through if it could. A slow thread start cannot make the check
  // below fail.
  Sleep(20);
  EXPECT_FALSE(gotSlot.load());
  gate.set();
  // Joining first makes sure the third job has been posted before the batch is waited for.
  poster.join();
  counter.wait();
  EXPECT_EQ(processor.sum.load(), 111);
  queue.release();
}

TEST(JobQueue, StartWithoutAWorkingManagerIsRefused) {
  JobQueue queue;
  // No manager has been set yet. A refused start must not leave a user behind, or a later release
  // would have something to undo.
  EXPECT_FALSE(queue.start(2, 4));
  EXPECT_EQ(queue.users, 0);

  BrokenManager broken;
  ASSERT_TRUE(queue.setThreadManager(&broken));
  EXPECT_FALSE(queue.start(2, 4));
  EXPECT_EQ(queue.users, 0);
  EXPECT_EQ(queue.activeWorkers.load(), 0);
  EXPECT_FALSE(queue.release());
}

TEST(IndexRing, KeepsOrderAndBlocksConsumersUntilItemsArrive) {
  LmUtils::IndexRing ring(4);
  ASSERT_TRUE(ring.isValid());
  // Twelve values pass through four places, so the places are reused and the order must survive
  // the wrap.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 4; ++i) ring.push(round * 10 + i);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ring.pop(), round * 10 + i);
  }
  // Many producers and consumers through a small ring: every value arrives exactly once.
  constexpr int kPerThread = 2000;
  std::atomic<int64_t> sum{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      // The three producers cover 0 to 5999 without overlap, so the sum must be 6000 * 5999 / 2 =
      // 17997000.
      for (int i = 0; i < kPerThread; ++i) ring.push(t * kPerThread + i);
    });
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      // Consumers take exactly as many values as the producers push, so no thread is left blocked
      // and the joins return.
      for (int i = 0; i < kPerThread; ++i) sum.fetch_add(ring.pop());
    });
  for (std::thread& thread : threads) thread.join();
  const int64_t n = 3 * kPerThread;
  EXPECT_EQ(sum.load(), n * (n - 1) / 2);
}

}  // namespace
