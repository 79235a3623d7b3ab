// The simulator's read-only figures in its rollouts: the grid's cell count and world size, the largest count
// that adaptive expansion may reach, the loaded cache frame's size and channels, and the timing of the run
// (total, remaining, last frame, speed), with the number and duration formats other panels share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kyxutils/KyxString.h"
#include "platform/host/MaxTypes.h"
#include "sim/core/solver/FluidCoreBase.h"

class BaseObjMax;
class INode;

// Controls of the Grid rollout (IDD_SIM_GRID, IDD_SIM_GRID_LIQUID) and of the Simulation rollout
// (IDD_SIM_SIMULATION) that the figures go to; the Simulation rollout's progress bars are its own
// (SimRolloutControls.h).
enum StatisticsControl : int {
  IDC_STAT_CELLS = 3451,
  IDC_STAT_SIZE_X,
  IDC_STAT_SIZE_Y,
  IDC_STAT_SIZE_Z,
  IDC_STAT_MAX_CELLS,
  IDC_STAT_VOLUME_LABEL,
  IDC_STAT_VOLUME_SIZE,
  IDC_STAT_FRAME_INFO,
  IDC_STAT_TOTAL_TIME,
  IDC_STAT_REMAINING_TIME,
  IDC_STAT_LAST_FRAME_TIME,
  IDC_STAT_SPEED,
};

// Adds the figures' controls to the Grid and Simulation rollouts' layouts, after the layouts' own controls
// are registered; once per process is enough.
void registerStatisticsControls();

// "%dd %dh", "%dh %dm", "%dm %ds" by the largest whole unit of the seconds (truncated toward zero), else
// "%.1fs" of the value itself. Beyond what an int counts in days, the longest duration it can show.
KYXUtils::KyxString formatDuration(double seconds);
// The digits of value right-aligned at the end of buffer (size bytes, the last one the terminator), in groups
// of three separated by one space; answers where the text starts. A buffer too small keeps the lowest digits.
int formatGroupedCount(char* buffer, int size, uint64_t value);
KYXUtils::KyxString formatGroupedCount(uint64_t value);
// A length of the scene in the host's display units.
KYXUtils::KyxString formatWorldUnits(float value);
// The display unit as the volume-size label shows it: "" for feet and inches, else " (unit)", with the word
// for units when the display has no unit name.
KYXUtils::KyxString displayUnitLabel();

// Every statistics control of the simulator's open rollouts at the host's current time.
void updateStatisticsText(BaseObjMax* object, INode* node);
// The timing controls of the Simulation rollout's window from a run's statistics: total seconds, last
// frame's seconds and voxels per second; remainingSeconds below 0 leaves the remaining time empty.
void showSimulationTimes(HWND window, const FluidCoreBase::Stats& stats, double remainingSeconds);
