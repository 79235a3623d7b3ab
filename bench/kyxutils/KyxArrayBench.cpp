// KyxArray on the hot paths: indexed reads should cost what a plain array costs, and appends should be
// amortised by the quarter growth.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "kyxutils/KyxArray.h"

using KYXUtils::KyxArray;

// Compares reads of a plain float array and of a KyxArray, then times growing a KyxArray at its
// end and at its front. The two sums fill their arrays with the same values and run the same loop,
// so their difference is the cost of the container's indexing.
static void sumPlainArray(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::unique_ptr<float[]> values(new float[n]);
  for (int64_t i = 0; i < n; ++i) values[i] = float(i & 255);
  for (auto _ : state) {
    float sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += values[i];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(sumPlainArray)->Arg(1 << 20);

static void sumKyxArray(benchmark::State& state) {
  const int64_t n = state.range(0);
  KyxArray<float, int64_t, 1, 1> values;
  // The size has to be set before the fill, which assigns by index and does not append.
  values.setSize(n, nullptr, true);
  for (int64_t i = 0; i < n; ++i) values[i] = float(i & 255);
  for (auto _ : state) {
    float sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += values[i];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(sumKyxArray)->Arg(1 << 20);

static void appendInts(benchmark::State& state) {
  const int n = int(state.range(0));
  for (auto _ : state) {
    // A new array in each iteration makes the growth from empty, and the release at the end, part
    // of the measured time.
    KyxArray<int> values;
    for (int i = 0; i < n; ++i) values.append(i);
    benchmark::DoNotOptimize(values.data);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(appendInts)->Arg(1 << 16);

static void insertAtFront(benchmark::State& state) {
  const int n = int(state.range(0));
  for (auto _ : state) {
    KyxArray<int> values;
    // Each value lands before the earlier ones, so the array ends in descending order. If those
    // are shifted each time, 4096 inserts cost 4096 * 4095 / 2 = 8386560 moves, against none for
    // plain appends.
    for (int i = 0; i < n; ++i) values.insert(0, i);
    benchmark::DoNotOptimize(values.data);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(insertAtFront)->Arg(1 << 12);
