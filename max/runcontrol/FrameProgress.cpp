/*
 * Builds a text report on the frame at hand and sends it line by line to the host's system log.
 * The progress line is composed by a function that touches neither host nor core, from figures the
 * owner supplies; the remaining lines are read straight from the core. The core must therefore
 * still exist during the call, and nothing here changes it.
 */
#include "max/runcontrol/FrameProgress.h"

#include <cmath>

#include "kyxutils/FramePattern.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/StatisticsText.h"
#include "platform/host/Interface.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/solver/SimParticleSystemBase.h"

using KYXUtils::KyxString;

namespace {

constexpr DWORD kInformationEntry = SYSLOG_BROADCAST | SYSLOG_INFO;

void writeLine(KyxString line) {
  // The text goes in as an argument, not as the format, so a percent sign in the progress line or
  // in a path is printed as it stands.
  GetCOREInterface()->Log()->LogEntry(kInformationEntry, NO_DIALOG, nullptr, u"%s", line.getWide());
}

}  // namespace

KyxString frameProgressLine(int frame, int startFrame, int frameCount, double progress, double elapsed,
                            int stepCounter) {
  const int done = static_cast<int>(std::ceil(progress * frameCount));
  // Integer division drops the fraction: frame 15 of a 40-frame range starting at 10 gives 500 /
  // 40 = 12.
  const int percent = frameCount != 0 ? 100 * (frame - startFrame) / frameCount : 0;
  // The overall progress counts the frame at hand as done; at the first frame of a run nothing has been
  // simulated yet and its time says nothing of the time to come: below 2 % of the frames no estimate is made.
  const double framesDone = frameCount != 0 ? double(frame - startFrame) / frameCount : 0.0;
  // Assumes the remaining work runs at the average pace so far: progress 0.25 after 60 seconds
  // leaves 0.75 * 60 / 0.25 = 180 seconds. The threshold also keeps a zero progress out of the
  // division.
  const KyxString left = progress < 0.02 || framesDone < 0.02
                             ? KyxString("???")
                             : formatDuration((1.0 - progress) * elapsed / progress);
  const int step = stepCounter - 1 < 0 ? 0 : stepCounter - 1;
  return KYXUtils::formatString("[Tavix Kestrix] frame %d/%d (%d%%), simulation step %d, %s left\n", done,
                                frameCount, percent, step, left.c_str());
}

void logFrameProgress(int frame, BaseSimObjMax* owner, FluidCoreBase* core) {
  if (core == nullptr) return;
  // Without an owner only the progress line is dropped.
  if (owner != nullptr) {
    KestrixSimulatorInterface::SimStats stats = {};
    double frameFraction = 0.0;
    double total = 0.0;
    int frameCount = 1;
    owner->getProgress(stats, frame, frameFraction, total, frameCount);
    TimeValue start = 0, end = 0;
    int step = 1;
    owner->getSimRange(start, end, step);
    writeLine(frameProgressLine(frame, start / GetTicksPerFrame(), frameCount, total, stats.elapsed,
                                core->stats.stepCount));
  }
  KyxString written = "[Tavix Kestrix] Cache File Written: ";
  // The file name follows the core's own frame number, not the frame argument.
  written += KYXUtils::expandFramePattern(core->outputPath.c_str(), core->frameNumber);
  if (core->flags & FluidCoreBase::kBackupFrame)
    written += " (backup frame: the simulation can be restored from it)";
  written += "\n";
  writeLine(written);
  const Vec3i size = core->getGridSize();
  writeLine(KYXUtils::formatString("[Tavix Kestrix] Grid Size: %d x %d x %d\n", size.x, size.y, size.z));
  for (int i = 0; i < core->particleSystems.count; ++i) {
    SimParticleSystemBase* system = core->particleSystems[i];
    if (system == nullptr || system->getCount() <= 0) continue;
    writeLine(KYXUtils::formatString("[Tavix Kestrix] Particle System: %s: particle count: %lli\n",
                                     system->getName(), static_cast<long long>(system->getCount())));
  }
}
