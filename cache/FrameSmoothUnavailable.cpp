// Smoothing on load while this program has none: the frame stays as it was loaded, and the log says so.
#include "cache/KestrixFrame.h"
#include "kyxutils/Log.h"

void KestrixFrame::smoothFrame() {
  if (smoothMask != 0) KYXUtils::logMessage(1, "Grid smoothing on load is not available\n");
}
