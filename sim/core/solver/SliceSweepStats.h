// Counters of the pipelined slice sweep, per simulation thread: how often and how long a thread waited for
// the slice ahead of it, how it waited (spins, yields, sleeps on the event), and the time spent in rows and
// in the closing barrier. Compiled in only with KYX_SLICE_SWEEP_STATS set to 1 (for measurements): the
// counting costs a clock read per wait and per slice.
#pragma once

#include <cstdint>

#ifndef KYX_SLICE_SWEEP_STATS
#define KYX_SLICE_SWEEP_STATS 0
#endif

struct alignas(64) SliceSweepStats {
  uint64_t sweeps;
  uint64_t waits;
  uint64_t spins;
  uint64_t yields;
  uint64_t sleeps;
  double waitSeconds;
  double rowSeconds;
  double barrierSeconds;
  // Waits longer than 10 us, 100 us and 1 ms, and those longer than 100 us before a slice's first row.
  uint64_t waitsOver[3];
  uint64_t firstRowWaitsOver100us;
  // Lanes taken over from a slower thread, and the time spent with no lane to take.
  uint64_t takeovers;
  double idleSeconds;
  // Lane steps run: with the row time, how fast this thread's core went.
  uint64_t laneSteps;
};

constexpr int kSliceSweepStatsThreads = 64;

// The counters of thread t (0 .. kSliceSweepStatsThreads - 1); all zero unless compiled in.
SliceSweepStats& sliceSweepStats(int thread);
// Sets every thread's counters to zero.
void resetSliceSweepStats();
