// Dispatch overhead of the parallel-job framework: what a hot loop pays per run, per barrier round and per
// ordered turn, on top of its own work. Figures are in microseconds of wall time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "kyxutils/KyxParallel.h"
#include "lmutils/base/WinThreadManager.h"

namespace {

using KYXUtils::Job;
using KYXUtils::KyxParallel;

LmUtils::WinThreadManager& manager() {
  static LmUtils::WinThreadManager instance;
  return instance;
}

class EmptyJobs : public KyxParallel {
 public:
  using KyxParallel::KyxParallel;
  void doParallelJob(Job*) override {}
};

// Every job meets the others `arg` times.
class BarrierJobs : public KyxParallel {
 public:
  using KyxParallel::KyxParallel;
  void doParallelJob(Job* job) override {
    for (int round = 0; round < job->arg; ++round) barrier();
  }
};

// Every job takes `arg` ordered turns.
class TurnJobs : public KyxParallel {
 public:
  using KyxParallel::KyxParallel;
  void doParallelJob(Job* job) override {
    for (int cycle = 0; cycle < job->arg; ++cycle) {
      if (job->waitTurn()) return;
      job->passTurn();
    }
  }
};

class EmptyGroup : public LmUtils::GroupProcedure {
 public:
  void run(std::atomic<int32_t>*, std::atomic<int32_t>*, int, int) override {}
};

void reportMicroseconds(benchmark::State& state, double seconds, int64_t operations, const char* name) {
  state.counters[name] = benchmark::Counter(seconds * 1e6 / double(operations));
}

// One run of jobs that do nothing: waking every job and seeing every job finish.
void BM_EmptyRun(benchmark::State& state) {
  EmptyJobs parallel(&manager());
  parallel.createJobs(nullptr, int(state.range(0)), nullptr, nullptr);
  parallel.run(0, nullptr);
  double seconds = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    parallel.run(0, nullptr);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
  }
  reportMicroseconds(state, seconds, runs, "us_per_run");
}
BENCHMARK(BM_EmptyRun)->Arg(2)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One round of the two-phase barrier with every job taking part.
void BM_BarrierRound(benchmark::State& state) {
  constexpr int kRounds = 200;
  BarrierJobs parallel(&manager());
  parallel.createJobs(nullptr, int(state.range(0)), nullptr, nullptr);
  parallel.run(1, nullptr);
  double seconds = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    parallel.run(kRounds, nullptr);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rounds += kRounds;
  }
  reportMicroseconds(state, seconds, rounds, "us_per_round");
}
BENCHMARK(BM_BarrierRound)->Arg(2)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// Handing the turn from one job to the next.
void BM_OrderedTurn(benchmark::State& state) {
  constexpr int kCycles = 100;
  TurnJobs parallel(&manager());
  parallel.createJobs(nullptr, int(state.range(0)), nullptr, nullptr);
  double seconds = 0;
  int64_t turns = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    parallel.run(kCycles, nullptr);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    turns += int64_t(kCycles) * state.range(0);
  }
  reportMicroseconds(state, seconds, turns, "us_per_turn");
}
BENCHMARK(BM_OrderedTurn)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// A group run of the thread manager with an empty procedure.
void BM_EmptyGroupRun(benchmark::State& state) {
  EmptyGroup group;
  manager().runThreads(int(state.range(0)), &group, nullptr, 0);
  for (auto _ : state) manager().runThreads(int(state.range(0)), &group, nullptr, 0);
}
BENCHMARK(BM_EmptyGroupRun)->Arg(2)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
