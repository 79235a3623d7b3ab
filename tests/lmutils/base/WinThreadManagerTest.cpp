#include "lmutils/base/WinThreadManager.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <xmmintrin.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lmutils/base/Event.h"
#include "lmutils/base/ProgressCallback.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

using LmUtils::GroupProcedure;
using LmUtils::ProcessorNodeTable;
using LmUtils::ThreadProcedure;
using LmUtils::WinThreadManager;

// Sets or clears an environment variable for one scope and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* nameArg, const char* value) : name(nameArg) {
    if (const char* old = getenv(name)) saved = std::make_unique<std::string>(old);
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (saved)
      setenv(name, saved->c_str(), 1);
    else
      unsetenv(name);
  }

 private:
  const char* name;
  std::unique_ptr<std::string> saved;
};

// An injected topology for one scope.
class ScopedTopology {
 public:
  // One list of node sizes per processor group.
  explicit ScopedTopology(const std::vector<std::vector<DWORD>>& groups) {
    std::vector<Win32Test::TopologyGroup> topology;
    for (const auto& nodes : groups) topology.push_back({nodes});
    Win32Test::setTopology(topology);
  }
  ~ScopedTopology() { Win32Test::clearTopology(); }
};

// Records, per group thread, who ran and what it saw.
class RecordingGroup : public GroupProcedure {
 public:
  explicit RecordingGroup(int count, WinThreadManager* managerArg = nullptr)
      : threadIds(count), masks(count), indexes(count), counts(count), csr(count), manager(managerArg) {
    for (auto& id : threadIds) id = 0;
  }
  void run(std::atomic<int32_t>*, std::atomic<int32_t>* threadProgress, int threadIndex,
           int threadCount) override {
    threadIds[threadIndex] = GetCurrentThreadId();
    // A thread that finished its share goes idle and may be handed a later share of the same group, so the
    // placement is read while the share runs.
    GROUP_AFFINITY affinity = {};
    GetThreadGroupAffinity(GetCurrentThread(), &affinity);
    masks[threadIndex] = affinity.Mask;
    indexes[threadIndex] = manager != nullptr ? manager->getCurrentThreadIndex() : threadIndex;
    counts[threadIndex] = threadCount;
    csr[threadIndex] = _mm_getcsr();
    threadProgress->store(1);
    calls.fetch_add(1);
  }
  const char* getName() override { return "Recording group"; }

  std::vector<std::atomic<DWORD>> threadIds;
  std::vector<uint64_t> masks;
  std::vector<int> indexes;
  std::vector<int> counts;
  std::vector<unsigned> csr;
  std::atomic<int> calls{0};
  WinThreadManager* manager;
};

// Runs once, naming the thread it ran on; optionally blocks until released.
class SingleJob : public ThreadProcedure {
 public:
  explicit SingleJob(const char* nameArg = "Single job", HANDLE gateArg = nullptr)
      : name(nameArg), gate(gateArg) {}
  void run(void* data) override {
    threadId = GetCurrentThreadId();
    seenData = data;
    ran.set();
    if (gate != nullptr) WaitForSingleObject(gate, INFINITE);
    finished.set();
  }
  const char* getName() override { return name; }

  const char* name;
  HANDLE gate;
  std::atomic<DWORD> threadId{0};
  std::atomic<void*> seenData{nullptr};
  LmUtils::Event ran;
  LmUtils::Event finished;
};

// A progress callback that only counts what the manager asks of it; it may abort at its first update.
class CountingCallback : public LmUtils::ProgressCallback {
 public:
  void setProgress(int n) override { lastProgress = n; }
  int getProgress() override { return lastProgress; }
  void setText(const char*) override {}
  int getAbort() override { return abortCode; }
  bool needsUpdates() override { return false; }
  void update() override { ++updates; }
  void threadsStarting() override {
    ++starting;
    if (resultBeforeStart != 0) procedure->result.store(resultBeforeStart);
  }
  void threadsFinished() override { ++finished; }
  void vprint(int, const char* format, va_list args) override {
    char text[256];
    vsnprintf(text, sizeof(text), format, args);
    messages.push_back(text);
  }

  std::atomic<int> lastProgress{0};
  int abortCode = 0;
  int updates = 0;
  int starting = 0;
  int finished = 0;
  int resultBeforeStart = 0;
  GroupProcedure* procedure = nullptr;
  std::vector<std::string> messages;
};

int nodeOfMask(const std::vector<uint64_t>& masks, uint64_t mask) {
  for (size_t k = 0; k < masks.size(); ++k)
    if (masks[k] == mask) return static_cast<int>(k);
  return -1;
}

// The node each thread was last placed on, by the masks of the nodes (-1: no affinity or another mask).
std::vector<int> placements(const std::vector<DWORD>& threadIds, const std::vector<uint64_t>& masks) {
  std::vector<int> result;
  for (DWORD id : threadIds) {
    GROUP_AFFINITY affinity = {};
    result.push_back(Win32Test::lastThreadAffinity(id, &affinity) ? nodeOfMask(masks, affinity.Mask) : -1);
  }
  return result;
}

// -----------------------------------------------------------------------------------------------------------
// Thread count and environment

// getNumProcessors is computed once per process, so every case runs in a child process of its own.
struct ThreadCountCase {
  const char* numThreads;
  const char* useAffinity;
  int expected;
};

TEST(GetNumProcessors, EnvironmentAndTopology) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Two processor groups: 4 + 4 processors in group 0 and 8 in group 1. The NUMA sum is 16; GetSystemInfo
  // answers the calling thread's group, 8.
  const ThreadCountCase cases[] = {
      {"8", nullptr, 8},     {"0", nullptr, 16},     {"-3", nullptr, 16},
      {"many", nullptr, 16}, {nullptr, nullptr, 16}, {nullptr, "0", 8},
      {nullptr, "never", 8}, {nullptr, "1", 16},     {"3", "0", 3},
  };
  for (const ThreadCountCase& c : cases) {
    SCOPED_TRACE(std::string("LUMO_NUM_THREADS=") + (c.numThreads ? c.numThreads : "(unset)") +
                 " LUMO_USE_THREAD_AFFINITY=" + (c.useAffinity ? c.useAffinity : "(unset)"));
    EXPECT_EXIT(
        {
          ScopedEnv threads("LUMO_NUM_THREADS", c.numThreads);
          ScopedEnv affinity("LUMO_USE_THREAD_AFFINITY", c.useAffinity);
          ScopedTopology topology({{4, 4}, {8}});
          const int first = LmUtils::getNumProcessors();
          setenv("LUMO_NUM_THREADS", "5", 1);
          // Later changes of the environment do not change the answer.
          _exit(LmUtils::getNumProcessors() == first ? first : 100 + first);
        },
        ::testing::ExitedWithCode(c.expected), "");
  }
}

struct LookupCase {
  const char* useAffinity;
  const char* useGroups;
  bool numa;
  bool groups;
};

TEST(ProcessorNodeTable, EnvironmentSwitchesTheLookups) {
  const LookupCase cases[] = {
      {nullptr, nullptr, true, true}, {"1", "1", true, true},      {"0", nullptr, false, false},
      {"off", "1", false, false},     {nullptr, "0", true, false}, {nullptr, "0x0", true, false},
      {nullptr, "00", true, false},   {nullptr, "no", true, true}, {nullptr, "0x10", true, true},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(std::string("affinity=") + (c.useAffinity ? c.useAffinity : "(unset)") +
                 " groups=" + (c.useGroups ? c.useGroups : "(unset)"));
    ScopedEnv affinity("LUMO_USE_THREAD_AFFINITY", c.useAffinity);
    ScopedEnv groups("LUMO_USE_CPU_GROUPS", c.useGroups);
    ProcessorNodeTable table;
    table.lookUpFunctions();
    EXPECT_EQ(table.getNumaHighestNodeNumber != nullptr, c.numa);
    EXPECT_EQ(table.getNumaNodeProcessorMask != nullptr, c.numa);
    EXPECT_EQ(table.getLogicalProcessorInformationEx != nullptr, c.groups);
    EXPECT_EQ(table.setThreadGroupAffinity != nullptr, c.groups);
  }
}

// -----------------------------------------------------------------------------------------------------------
// Topology

TEST(ProcessorNodeTable, DetectsNodesOfEveryGroupOrOfGroupZero) {
  ScopedTopology topology({{4, 4}, {8}});
  {
    ProcessorNodeTable table;
    table.lookUpFunctions();
    EXPECT_EQ(table.nodeCount, -1);
    table.detect();
    ASSERT_EQ(table.nodeCount, 3);
    EXPECT_EQ(table.nonEmptyNodes, 3);
    EXPECT_EQ(table.totalProcessors, 16u);
    const uint16_t groups[] = {0, 0, 1};
    const uint64_t masks[] = {0xF, 0xF0, 0xFF};
    const int32_t totals[] = {4, 8, 16};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(table.nodes[i].group, groups[i]);
      EXPECT_EQ(table.nodes[i].mask, masks[i]);
      EXPECT_EQ(table.nodes[i].cumulativeCount, totals[i]);
    }
  }
  {
    // Without processor groups every node's mask is read as a mask of group 0 within the process mask, and
    // the total is the process mask's count: here the nodes count more processors than the total.
    ScopedEnv groups("LUMO_USE_CPU_GROUPS", "0");
    ProcessorNodeTable table;
    table.lookUpFunctions();
    table.detect();
    ASSERT_EQ(table.nodeCount, 3);
    EXPECT_EQ(table.nonEmptyNodes, 3);
    EXPECT_EQ(table.totalProcessors, 8u);
    const uint64_t masks[] = {0xF, 0xF0, 0xFF};
    const int32_t totals[] = {4, 8, 16};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(table.nodes[i].group, 0);
      EXPECT_EQ(table.nodes[i].mask, masks[i]);
      EXPECT_EQ(table.nodes[i].cumulativeCount, totals[i]);
    }
  }
  {
    ScopedEnv affinity("LUMO_USE_THREAD_AFFINITY", "0");
    ProcessorNodeTable table;
    table.lookUpFunctions();
    table.detect();
    EXPECT_EQ(table.nodeCount, 0);
    EXPECT_EQ(table.nonEmptyNodes, 0);
  }
}

// A thread procedure that hands out a real handle of its thread and parks until released.
class HandleJob : public ThreadProcedure {
 public:
  explicit HandleJob(HANDLE gateArg) : gate(gateArg) {}
  void run(void*) override {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &handle, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    threadId = GetCurrentThreadId();
    ready.set();
    WaitForSingleObject(gate, INFINITE);
    CloseHandle(handle);
    done.set();
  }
  HANDLE gate;
  HANDLE handle = nullptr;
  DWORD threadId = 0;
  LmUtils::Event ready;
  LmUtils::Event done;
};

struct AffinityCase {
  const char* what;
  std::vector<bool> usable;
  uint32_t totalOverride;  // 0: as detected
  int threads;
  std::vector<int> expected;  // node per thread, -1 for none
};

TEST(ApplyNodeAffinity, SpreadsThreadsOverUsableNodes) {
  ScopedTopology topology({{4, 4}});
  const std::vector<uint64_t> masks = {0xF, 0xF0};
  const AffinityCase cases[] = {
      {"all usable", {true, true}, 0, 10, {0, 0, 0, 0, 1, 1, 1, 1, 0, 0}},
      {"no flag set uses every node", {false, false}, 0, 6, {0, 0, 0, 0, 1, 1}},
      {"only the second node", {false, true}, 0, 6, {1, 1, 1, 1, 1, 1}},
      {"flags shorter than the table", {true}, 0, 6, {0, 0, 0, 0, 0, 0}},
      // A total that counts more processors than the nodes hold: the position past the last node starts
      // again at the first node.
      {"total beyond the nodes", {true, true}, 12, 10, {0, 0, 0, 0, 1, 1, 1, 1, 0, 0}},
  };
  for (const AffinityCase& c : cases) {
    SCOPED_TRACE(c.what);
    WinThreadManager manager;
    ProcessorNodeTable table;
    table.lookUpFunctions();
    table.detect();
    ASSERT_EQ(table.nonEmptyNodes, 2);
    if (c.totalOverride != 0) table.totalProcessors = c.totalOverride;

    LmUtils::Event gate(true);
    std::vector<std::unique_ptr<HandleJob>> jobs;
    std::vector<HANDLE> handles;
    std::vector<DWORD> ids;
    for (int i = 0; i < c.threads; ++i) {
      jobs.push_back(std::make_unique<HandleJob>(gate.handle));
      ASSERT_EQ(manager.run(jobs.back().get(), nullptr, i), 0);
      jobs.back()->ready.wait();
      handles.push_back(jobs.back()->handle);
      ids.push_back(jobs.back()->threadId);
    }
    std::unique_ptr<bool[]> usable(new bool[c.usable.size()]);
    for (size_t k = 0; k < c.usable.size(); ++k) usable[k] = c.usable[k];
    LmUtils::applyNodeAffinity(c.threads, handles.data(), &table, usable.get(),
                               static_cast<int>(c.usable.size()));
    EXPECT_EQ(placements(ids, masks), c.expected);
    gate.set();
    for (auto& job : jobs) job->done.wait();
  }
}

TEST(ApplyNodeAffinity, DoesNothingWithoutTwoNodesOrFlags) {
  ScopedTopology topology(std::vector<std::vector<DWORD>>{{8}});
  ProcessorNodeTable table;
  table.lookUpFunctions();
  table.detect();
  EXPECT_EQ(table.nonEmptyNodes, 1);
  HANDLE self = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  const bool usable[] = {true};
  LmUtils::applyNodeAffinity(1, &self, &table, usable, 1);
  LmUtils::applyNodeAffinity(1, &self, nullptr, usable, 1);
  GROUP_AFFINITY affinity = {};
  EXPECT_FALSE(Win32Test::lastThreadAffinity(GetCurrentThreadId(), &affinity));
  CloseHandle(self);
}

// -----------------------------------------------------------------------------------------------------------
// Group runs

TEST(WinThreadManager, GroupRunSpreadsThreadsOverNodesInProportion) {
  ScopedTopology topology({{4, 4, 8}});
  WinThreadManager manager;
  RecordingGroup group(20);
  EXPECT_EQ(manager.runThreads(20, &group, nullptr, 0), 0);
  EXPECT_EQ(group.calls.load(), 20);
  EXPECT_EQ(manager.nodeTable.nodeCount, 3);
  std::vector<int> nodes;
  std::vector<int> expected;
  for (int j = 0; j < 20; ++j) {
    nodes.push_back(nodeOfMask({0xF, 0xF0, 0xFF00}, group.masks[j]));
    expected.push_back(j < 4 ? 0 : j < 8 ? 1 : j < 16 ? 2 : 0);
  }
  EXPECT_EQ(nodes, expected);
}

TEST(WinThreadManager, GroupRunOnOneNodeSetsNoAffinityAndPreparesEveryThread) {
  ScopedTopology topology(std::vector<std::vector<DWORD>>{{8}});
  WinThreadManager manager;
  manager.setPriority(1);
  const int count = 6;
  RecordingGroup group(count, &manager);
  CountingCallback callback;
  EXPECT_EQ(manager.runThreads(count, &group, &callback, 1), 0);
  ASSERT_EQ(group.calls.load(), count);
  for (int j = 0; j < count; ++j) {
    SCOPED_TRACE(j);
    GROUP_AFFINITY affinity = {};
    EXPECT_FALSE(Win32Test::lastThreadAffinity(group.threadIds[j], &affinity));
    EXPECT_EQ(group.indexes[j], j);
    EXPECT_EQ(group.counts[j], count);
    // Flush-to-zero, denormals-are-zero and all exceptions masked.
    EXPECT_EQ(group.csr[j] & 0xFFC0u, 0x9FC0u);
    EXPECT_EQ(Win32Test::threadPriority(group.threadIds[j]), THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_EQ(Win32Test::threadDescription(group.threadIds[j]), u"Recording group");
  }
  EXPECT_EQ(callback.starting, 1);
  EXPECT_EQ(callback.finished, 1);
  ASSERT_EQ(callback.messages.size(), 2u);
  EXPECT_EQ(callback.messages[0], "Setting up 6 thread(s)");
  EXPECT_EQ(callback.messages[1], "Threads completed");
  EXPECT_EQ(manager.getCurrentThreadIndex(), -1);
}

TEST(WinThreadManager, GroupRunReusesIdleThreadsAndDefaultsToTheProcessorCount) {
  WinThreadManager manager;
  const int processors = LmUtils::getNumProcessors();
  for (int round = 0; round < 3; ++round) {
    RecordingGroup group(processors);
    EXPECT_EQ(manager.runThreads(0, &group, nullptr, 0), 0);
    EXPECT_EQ(group.calls.load(), processors);
    EXPECT_EQ(group.counts[0], processors);
  }
  // Finished threads are handed the next shares instead of new threads being made.
  EXPECT_GE(manager.threads.total, 1);
  EXPECT_LE(manager.threads.total, processors);
}

// Every job set sets the manager's priority before it runs: two threads doing so at once (two frames decoded
// together) share the manager without a data race.
TEST(WinThreadManager, TwoThreadsSettingPriorityAndRunningGroupsAtOnce) {
  WinThreadManager manager;
  std::atomic<int> failures{0};
  auto runner = [&](int level) {
    for (int round = 0; round < 50; ++round) {
      RecordingGroup group(2);
      manager.setPriority(level);
      if (manager.runThreads(2, &group, nullptr, 0) != 0 || group.calls.load() != 2) failures.fetch_add(1);
    }
  };
  std::thread first(runner, 0), second(runner, 1);
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(manager.priority.load() == 0 || manager.priority.load() == 1);
}

TEST(WinThreadManager, ResultSetBeforeTheThreadsStartSkipsTheProcedure) {
  WinThreadManager manager;
  RecordingGroup group(4);
  CountingCallback callback;
  callback.procedure = &group;
  callback.resultBeforeStart = 7;
  EXPECT_EQ(manager.runThreads(4, &group, &callback, 0), 7);
  EXPECT_EQ(group.calls.load(), 0);
  // The next run starts undisturbed again.
  EXPECT_EQ(manager.runThreads(4, &group, nullptr, 0), 0);
  EXPECT_EQ(group.calls.load(), 4);
}

class SlowGroup : public GroupProcedure {
 public:
  void run(std::atomic<int32_t>* result, std::atomic<int32_t>*, int, int) override {
    while (result->load() == 0) Sleep(1);
  }
};

TEST(WinThreadManager, AbortOfTheCallbackEndsTheGroup) {
  WinThreadManager manager;
  SlowGroup group;
  CountingCallback callback;
  callback.abortCode = 3;
  LmUtils::WinThreadManager::GroupRequest request;
  request.threadCount = 3;
  request.procedure = &group;
  request.callback = &callback;
  request.waitIntervalMs = 1;
  EXPECT_EQ(manager.runGroup(request), 3);
}

int pollOnce(WinThreadManager*, void* user) {
  return ++*static_cast<int*>(user) >= 2 ? 9 : 0;
}

TEST(WinThreadManager, PollCallbackCanEndTheGroup) {
  WinThreadManager manager;
  SlowGroup group;
  int polls = 0;
  LmUtils::WinThreadManager::GroupRequest request;
  request.threadCount = 2;
  request.procedure = &group;
  request.waitIntervalMs = 1;
  request.poll = pollOnce;
  request.pollUser = &polls;
  EXPECT_EQ(manager.runGroup(request), 9);
  EXPECT_GE(polls, 2);
}

// -----------------------------------------------------------------------------------------------------------
// Single runs and termination

TEST(WinThreadManager, SingleRunCarriesDataIndexAndName) {
  WinThreadManager manager;
  manager.setPriority(2);
  class IndexJob : public ThreadProcedure {
   public:
    explicit IndexJob(WinThreadManager* m) : manager(m) {}
    void run(void* data) override {
      index = manager->getCurrentThreadIndex();
      seen = data;
      threadId = GetCurrentThreadId();
      done.set();
    }
    WinThreadManager* manager;
    int index = -2;
    void* seen = nullptr;
    DWORD threadId = 0;
    LmUtils::Event done;
  } job(&manager);
  int payload = 0;
  ASSERT_EQ(manager.run(&job, &payload, 5), 0);
  job.done.wait();
  EXPECT_EQ(job.index, 5);
  EXPECT_EQ(job.seen, &payload);
  EXPECT_EQ(Win32Test::threadPriority(job.threadId), THREAD_PRIORITY_IDLE);

  SingleJob named("Named job");
  ASSERT_EQ(manager.run(&named, nullptr), 0);
  named.finished.wait();
  EXPECT_EQ(Win32Test::threadDescription(named.threadId), u"Named job");
}

TEST(WinThreadManager, WorkAfterTerminateGetsFreshThreads) {
  WinThreadManager manager;
  SingleJob first;
  ASSERT_EQ(manager.run(&first, nullptr), 0);
  first.finished.wait();
  Win32Test::clearDebugOutput();
  manager.terminate(false);
  EXPECT_EQ(manager.threads.total, 0);
  const std::string output = Win32Test::debugOutput();
  EXPECT_NE(output.find("[WinThreadManager] Terminating 1 threads\n"), std::string::npos);
  EXPECT_NE(output.find("[WinThreadManager] All threads terminated for "), std::string::npos);

  SingleJob second;
  ASSERT_EQ(manager.run(&second, nullptr), 0);
  second.finished.wait();
  EXPECT_NE(second.threadId.load(), first.threadId.load());
  EXPECT_EQ(manager.threads.total, 1);
}

TEST(WinThreadManager, TerminateReportsAndAbandonsAStuckThread) {
  LmUtils::Event gate(true);
  SingleJob stuck("Stuck", gate.handle);
  {
    WinThreadManager manager;
    ASSERT_EQ(manager.run(&stuck, nullptr), 0);
    stuck.ran.wait();
    Win32Test::clearDebugOutput();
    manager.terminate(true);
    const std::string output = Win32Test::debugOutput();
    EXPECT_NE(output.find("[WinThreadManager] Waiting for thread (index 0) to finish...\n"),
              std::string::npos);
    EXPECT_NE(output.find("[WinThreadManager] Thread (index 0) with name \"Stuck\" did not terminate for the "
                          "timeout interval.\n"),
              std::string::npos);
    EXPECT_TRUE(Win32Test::threadAbandoned(stuck.threadId));
  }
  // The abandoned thread finishes its work later and frees its record itself.
  gate.set();
  stuck.finished.wait();
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Exit code 0 when every failure to start a thread was reported and the manager recovers afterwards.
int runWithThreadsThatCannotStart() {
  // Stacks of 4 GB cannot be mapped under a 2 GB address-space limit.
  const rlimit limit = {2ull << 30, 2ull << 30};
  setrlimit(RLIMIT_AS, &limit);
  WinThreadManager manager;
  manager.setStackSize(-4096);
  SingleJob job;
  RecordingGroup group(3);
  Win32Test::clearDebugOutput();
  const bool singleFailed = manager.run(&job, nullptr) != 0;
  const bool groupFailed = manager.runThreads(3, &group, nullptr, 0) == WinThreadManager::kErrorThreadStart;
  const bool reported =
      Win32Test::debugOutput().find("[WinThreadManager] Could not start a new thread") != std::string::npos;
  manager.setStackSize(0);
  const bool recovers = manager.run(&job, nullptr) == 0 && job.finished.wait(10000);
  return singleFailed && groupFailed && group.calls.load() == 0 && reported && recovers ? 0 : 1;
}

TEST(WinThreadManager, ThreadThatCannotStartIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(runWithThreadsThatCannotStart()), ::testing::ExitedWithCode(0), "");
}
#endif

TEST(WinThreadManager, FacetIsAStubThatTurnsOnOnce) {
  WinThreadManager manager;
  LmUtils::MemoryTrackerTagDataProvider* facet = manager.getMemoryTracked();
  ASSERT_NE(facet, nullptr);
  EXPECT_FALSE(facet->isEnabled());
  EXPECT_EQ(facet->enable(), 1);
  EXPECT_EQ(facet->enable(), 0);
  EXPECT_TRUE(facet->isEnabled());
  EXPECT_EQ(facet->disable(), 0);
  LmUtils::ThreadTagDataProvider into;
  facet->mergeTagData(into);
  EXPECT_EQ(into.words[0], 0u);
}

}  // namespace
