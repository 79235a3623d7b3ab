// What the step and frame handlers of a run share: their timing lines, the check that the running simulator
// still exists, the release of the simulation thread and the step's information logging.
#pragma once

#include <cstdint>

#include "lmutils/base/MathTypes.h"
#include "lmutils/base/PerfTimer.h"

class SimComponentMax;

// Seconds since the previous lap (the first since construction), from the performance counter.
class HandlerClock {
 public:
  double lap();

 private:
  LmUtils::PerfTimer timer;
  int64_t last = 0;
};

// The run's node is gone, or no longer this component's simulator.
bool runningNodeVanished(SimComponentMax& sim);
// Lets the simulation thread that posted the handled event go on.
void releaseSimThread(SimComponentMax& sim);
// The component's world-to-grid rows as the core's transform.
LmUtils::Transform worldToGridTransform(const SimComponentMax& sim);
// Below 10,000,000 cells a step logs its information lines only every 20th step (the others switch them off
// until the next step); larger grids leave the switch as it is.
void setStepInfoLogging(double cellCount, int stepCounter);
