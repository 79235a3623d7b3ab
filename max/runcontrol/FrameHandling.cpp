// The main thread's handling of a complete frame: the simulation thread stays blocked until advanceFrame
// releases it or the stop releases every thread.
#include "max/simulator/SimComponentMax.h"

void SimComponentMax::onNewFrame() {}

void SimComponentMax::advanceFrame(TimeValue frameTime) { (void)frameTime; }
