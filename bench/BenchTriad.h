// STREAM-style triad bandwidth, the yardstick the solver benchmarks hold their bytes per step against.
#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

namespace KyxBench {

// STREAM triad a[i] = b[i] + q c[i] over three 64 MB arrays, split in equal parts over the threads; the best
// of five rounds, in GB/s counting 24 bytes per element. Measured once per thread count.
inline double triadGBs(int threads) {
  static std::map<int, double> measured;
  if (auto it = measured.find(threads); it != measured.end()) return it->second;
  const size_t n = size_t(8) << 20;
  std::vector<double> a(n), b(n, 1.0), c(n, 2.0);
  auto part = [&](int t, double q) {
    const size_t begin = n * size_t(t) / size_t(threads), end = n * size_t(t + 1) / size_t(threads);
    double* __restrict pa = a.data();
    const double* __restrict pb = b.data();
    const double* __restrict pc = c.data();
    for (size_t i = begin; i < end; ++i) pa[i] = pb[i] + q * pc[i];
  };
  double best = 0.0;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t) workers.emplace_back(part, t, 3.0);
    part(0, 3.0);
    for (std::thread& w : workers) w.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > 0.0) best = std::max(best, 24.0 * double(n) / seconds * 1e-9);
  }
  benchmark::DoNotOptimize(a.data());
  measured[threads] = best;
  return best;
}

// The triad on one and on eight threads as counters, so that every figure of a benchmark can be read against
// the machine's memory as it was in the same run (a shared machine's bandwidth moves from hour to hour).
inline void reportTriads(benchmark::State& state) {
  state.counters["triad1GB/s"] = triadGBs(1);
  state.counters["triad8GB/s"] = triadGBs(8);
}

}  // namespace KyxBench
