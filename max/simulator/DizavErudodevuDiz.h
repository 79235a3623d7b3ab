// The simulation-thread object of a simulator's run on the host: the core's creation and release with the
// keyboard hook that lets Esc cancel, the keyboard cancel polled by every simulation thread, and messages
// routed to the user (and to the host's system log when the host has no user interface).
#pragma once

#include <atomic>
#include <cstdint>

#include "sim/core/solver/SimThreadSynchronizer.h"

class DizavErudodevuDiz : public SimThreadSynchronizer {
 public:
  ~DizavErudodevuDiz() override;

  // Removes the keyboard hook, then stops the threads and deletes the core.
  void releaseSolver() override;
  int reportMessage(const char* text, int flags, const char* helpText, const char* helpLink, int* result) override;
  // Esc with left Shift always, Esc alone while the core's Esc flag is on, and neither unless the host's main
  // window was in front when the solver parameters were last set.
  void checkCancel() override;
  void simulate(int threadIndex) override;

  // A FLIP core or a grid core for threadCount threads; false (no core) when it cannot be made.
  bool createSolver(bool flip, int threadCount);

  // The core's keyboard bits (host in front, Esc alone stops) as the solver parameters last set them on the
  // main thread; the simulation threads' cancel check reads this copy, never the core's flag word, which the
  // core's own threads change while they run.
  void armKeyboardCancel();
  std::atomic<uint32_t> keyboardFlags{0};

  // The dispatch timer of the run; 0 without one.
  uintptr_t timerId = 0;
};
