// Ours against OpenVDB's on the same data inside one benchmark: every iteration times both, the side that
// goes first alternating, so that a busy machine slows both alike. The counters are the medians of each side
// in milliseconds and the median of the per-iteration ratios (ours over theirs; below 1 is faster).
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace KyxBench {

class SideBySide {
 public:
  template <class Ours, class Theirs>
  void run(Ours&& ours, Theirs&& theirs) {
    double a = 0.0, b = 0.0;
    if (rounds++ % 2 == 0) {
      a = seconds(ours);
      b = seconds(theirs);
    } else {
      b = seconds(theirs);
      a = seconds(ours);
    }
    oursSeconds.push_back(a);
    theirsSeconds.push_back(b);
  }

  // Adds `name`_ms of one extra measure of either side (e.g. a step of ours).
  static void reportMedian(benchmark::State& state, const std::string& name, std::vector<double> values) {
    state.counters[name + "_ms"] = 1000.0 * median(std::move(values));
  }

  void report(benchmark::State& state) const {
    std::vector<double> ratios;
    for (size_t i = 0; i < oursSeconds.size(); ++i)
      ratios.push_back(theirsSeconds[i] > 0.0 ? oursSeconds[i] / theirsSeconds[i] : 0.0);
    reportMedian(state, "ours", oursSeconds);
    reportMedian(state, "vdb", theirsSeconds);
    state.counters["ratio"] = median(ratios);
  }

  template <class F>
  static double seconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  static double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
  }

  std::vector<double> oursSeconds, theirsSeconds;
  int rounds = 0;
};

}  // namespace KyxBench
