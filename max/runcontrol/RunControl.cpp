// Starting, stopping, pausing and resuming a simulator's run on the host's main thread.
#include "kyxutils/KyxString.h"
#include "max/simulator/SimComponentMax.h"

using KYXUtils::KyxString;

bool SimComponentMax::startSim(INode* node, const KyxString& cachePath, int restoreFrame, KyxString& error) {
  (void)node, (void)cachePath, (void)restoreFrame, (void)error;
  return false;
}

void SimComponentMax::pauseSim() {}

void SimComponentMax::resumeSim() {}

bool SimComponentMax::checkBeforeStart(INode* node, bool restore, bool load, const ResimSettings& settings,
                                       KyxString& error) {
  (void)node, (void)restore, (void)load, (void)settings, (void)error;
  return true;
}

void SimComponentMax::destroyRollouts() {}
