// The frame report a run writes to the host's system log when the host runs without a user interface.
#pragma once

#include "kyxutils/KyxString.h"

class BaseSimObjMax;
class FluidCoreBase;

// The progress line of a frame: frames done of the range (progress x frame count rounded up), the share of
// the range before the frame, the step and the time left (formatDuration; "???" below 2 % progress).
KYXUtils::KyxString frameProgressLine(int frame, int startFrame, int frameCount, double progress, double elapsed,
                                      int stepCounter);
// Progress, the cache file just written, the grid size and every particle system that holds particles, as
// information entries of the host's system log.
void logFrameProgress(int frame, BaseSimObjMax* owner, FluidCoreBase* core);
