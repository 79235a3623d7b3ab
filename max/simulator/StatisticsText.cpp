/*
 * Writes the figures shown in the Grid and Simulation rollouts: cell counts, world sizes, frame
 * contents and timings. An update enters through updateStatisticsText, which takes the host's
 * current time, passes it to one function per rollout and then refreshes the open path views.
 * Those functions skip a rollout that has no window, turn numbers into text with the formatters
 * and write through setText. The controls must have been registered before a rollout is built,
 * since setText passes over an id it cannot find.
 */
#include "max/simulator/StatisticsText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/PathPanel.h"
#include "max/simulator/SimBlocks.h"
#include "max/simulator/SimNodeFunctions.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/RolloutControls.h"
#include "platform/host/Units.h"
#include "platform/win32/DialogControls.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"

using KYXUtils::KyxString;

namespace {

constexpr const char* kVolumeSizeWord = "Volume Size";
constexpr const char* kNoFrameWord = "No frame loaded";
constexpr const char* kUnitsWord = "units";

void setText(HWND window, int id, KyxString text) {
  if (HWND control = GetDlgItem(window, id)) setWindowTextIfChanged(control, text.getWide());
}

// The world length of one step along each axis of a 3 x 4 matrix (rows).
float axisLength(const Matrix3& m, int axis) {
  return m.GetRow(axis).Length();
}

void showGridFigures(SimComponentMax* sim, INode* node, TimeValue t) {
  IParamMap2* grid = sim->findRollout(kMapGrid);
  if (!grid || !grid->GetHWnd()) return;
  HWND w = grid->GetHWnd();
  int n[3];
  for (int a = 0; a < 3; ++a) n[a] = sim->getGridCells(a, t);
  // A running solver reports its actual voxel count; otherwise the count is the product of the
  // grid sizes. Each factor is widened first, because 2000 cells per axis already give 8 billion,
  // more than an int holds.
  const uint64_t cells = sim->isRunning() && sim->solver ? uint64_t(sim->solver->getVoxelCount())
                                                         : uint64_t(n[0]) * uint64_t(n[1]) * uint64_t(n[2]);
  setText(w, IDC_STAT_CELLS, formatGroupedCount(cells));
  const Matrix3 tm = node ? node->GetObjectTM(t) : Matrix3();
  // World length per cell before node scaling. A cell of 2 on a node scaled by 1.5 along x, with
  // 100 cells, shows 300. The controls for x, y and z need consecutive ids.
  const float cell = sim->getFloat("scenescale", t, 0) * sim->getFloat("cellsz", t, 0);
  for (int a = 0; a < 3; ++a)
    setText(w, IDC_STAT_SIZE_X + a, formatWorldUnits(cell * axisLength(tm, a) * float(n[a])));
  if (sim->getInt("adaptive", t, 0) > 0 && sim->getInt("maxexp", t, 0) != 0) {
    int l[6];
    sim->getExpansionLimits(t, l);
    uint64_t most = 1;
    // The limits hold the extra cells on the low side and the high side of each axis: 100 cells
    // with 50 on either side make 200. The sum is taken in 64 bits.
    for (int a = 0; a < 3; ++a) most *= uint64_t(int64_t(l[a]) + l[a + 3] + n[a]);
    setText(w, IDC_STAT_MAX_CELLS, formatGroupedCount(most));
  } else {
    setText(w, IDC_STAT_MAX_CELLS, "");
  }
}

// The frame's world size along each axis: cells of its grid box times the world length of one of its cells.
KyxString frameSizeText(KestrixFrameData* frame, INode* node, TimeValue t) {
  Matrix3 toCells;
  for (int r = 0; r < 4; ++r)
    toCells.SetRow(r, Point3(frame->gridTransform[r * 3], frame->gridTransform[r * 3 + 1],
                             frame->gridTransform[r * 3 + 2]));
  // The stored transform leads to cells, so its inverse leads back, and the node's transform then
  // carries the result to world space. With row vectors the left matrix applies first.
  const Matrix3 cellToWorld = Inverse(toCells) * getNodeTMWithXFormGizmos(node, t);
  KyxString parts[3];
  // A box from 10 to 110 with cells 0.5 long gives 50. Trailing unit letters are stripped from
  // each part because the label beside the figures names the unit once.
  for (int a = 0; a < 3; ++a) {
    const float cells = float(frame->gridBox[a + 3] - frame->gridBox[a]);
    parts[a] = formatWorldUnits(axisLength(cellToWorld, a) * cells);
    while (parts[a].length() > 0 && std::isalpha(parts[a].lastChar())) parts[a].removeLast();
  }
  KyxString text;
  text.format("%s x %s x %s", parts[0].c_str(), parts[1].c_str(), parts[2].c_str());
  return text;
}

void showFrameFigures(BaseSimObjMax* object, INode* node, TimeValue t) {
  SimComponentMax* sim = object->simComp();
  RendComponentMaxGUI* rend = object->rendComp();
  IParamMap2* simulation = sim ? sim->findRollout(kMapSimulation) : nullptr;
  if (!rend || !simulation || !simulation->GetHWnd()) return;
  HWND w = simulation->GetHWnd();
  // The reference keeps the frame alive while its figures are read. It is given back at the end of
  // the function, so no return may be added in between.
  KestrixFrameData* frame = addFrameDataRef(rend->getCurrentFrame(), false);
  const bool running = object->isSimulating();
  KyxString label(kVolumeSizeWord);
  if (frame) {
    label += displayUnitLabel();
    label += ":";
    setText(w, IDC_STAT_VOLUME_LABEL, label);
    setText(w, IDC_STAT_VOLUME_SIZE, frameSizeText(frame, node, t));
    setText(w, IDC_STAT_FRAME_INFO, frame->getChannelInfoText("\r\n", "- "));
    // During a run the time fields are left alone here, so this redraw does not replace the run's
    // figures with those stored in the frame.
    if (!running) {
      FluidCoreBase::Stats stats;
      static_assert(sizeof(stats) == sizeof(frame->stats));
      // The frame keeps the statistics as a block of its own type, so they are copied bytewise;
      // the assertion above stops the build if the sizes drift apart. The -1 leaves the remaining
      // time blank.
      std::memcpy(&stats, frame->stats, sizeof(stats));
      showSimulationTimes(w, stats, -1.0);
    }
  } else {
    label += ":";
    setText(w, IDC_STAT_VOLUME_LABEL, label);
    setText(w, IDC_STAT_VOLUME_SIZE, kNoFrameWord);
    setText(w, IDC_STAT_FRAME_INFO, kNoFrameWord);
    if (!running)
      for (int id : {IDC_STAT_TOTAL_TIME, IDC_STAT_REMAINING_TIME, IDC_STAT_LAST_FRAME_TIME, IDC_STAT_SPEED})
        setText(w, id, "");
  }
  releaseFrameDataRef(frame);
}

}  // namespace

void registerStatisticsControls() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::vector<RolloutControl> grid;
    // Relies on the ids being consecutive: an id placed between the first and the last also
    // becomes a static text here.
    for (int id = IDC_STAT_CELLS; id <= IDC_STAT_MAX_CELLS; ++id)
      grid.push_back({id, WC_STATICW, u"", SS_LEFT});
    AddRolloutLayoutControls(IDD_SIM_GRID, grid);
    AddRolloutLayoutControls(IDD_SIM_GRID_LIQUID, grid);
    std::vector<RolloutControl> simulation;
    // Frame info is an edit control because its text has several lines, separated by the carriage
    // return and line feed such a control expects.
    for (int id = IDC_STAT_VOLUME_LABEL; id <= IDC_STAT_SPEED; ++id)
      simulation.push_back({id, id == IDC_STAT_FRAME_INFO ? WC_EDITW : WC_STATICW, u"",
                            DWORD(id == IDC_STAT_FRAME_INFO ? ES_MULTILINE | ES_READONLY : SS_LEFT)});
    AddRolloutLayoutControls(IDD_SIM_SIMULATION, simulation);
  });
}

// Shows the two largest units and drops the rest: 90061 seconds give "1d 1h", 3725 give "1h 2m"
// and 12.34 give "12.3s".
KyxString formatDuration(double seconds) {
  // The days are an int in the text: longer durations show as the longest one it can hold, and the whole
  // seconds are taken in 64 bits, where that many fit.
  constexpr double kLongest = double(std::numeric_limits<int>::max()) * 86400.0;
  const double whole = std::isnan(seconds) ? 0.0 : std::clamp(std::trunc(seconds), -kLongest, kLongest);
  const int64_t s = static_cast<int64_t>(whole);
  KyxString text;
  if (const int64_t d = s / 86400; d != 0)
    text.format("%dd %dh", int(d), int(s / 3600 % 24));
  else if (const int64_t h = s / 3600 % 24; h != 0)
    text.format("%dh %dm", int(h), int(s / 60 % 60));
  else if (const int64_t m = s / 60 % 60; m != 0)
    text.format("%dm %ds", int(m), int(s % 60));
  else
    text.format("%.1fs", seconds);
  return text;
}

// Fills the buffer from its end and returns the index where the text starts: 1234567 in 32 bytes
// becomes "1 234 567" starting at 22. A buffer that is too small loses the leading digits, and a
// size of zero or less writes nothing.
int formatGroupedCount(char* buffer, int size, uint64_t value) {
  if (size <= 0) return 0;
  int i = size - 1;
  buffer[i] = 0;
  int digits = 0;
  // The body runs before the test, so a value of 0 still yields one digit.
  do {
    if (i == 0) break;
    if (digits > 0 && digits % 3 == 0) {
      buffer[--i] = ' ';
      if (i == 0) break;
    }
    buffer[--i] = char('0' + value % 10);
    value /= 10;
    ++digits;
  } while (value != 0);
  return i;
}

KyxString formatGroupedCount(uint64_t value) {
  // The largest 64-bit value needs 20 digits, 6 spaces and the terminator, 27 bytes in all.
  char buffer[32];
  return KyxString(buffer + formatGroupedCount(buffer, sizeof(buffer), value));
}

KyxString formatWorldUnits(float value) {
  return KyxString(FormatUniverseValue(value));
}

// Finds the unit by formatting zero and taking the text from its first letter on: "0.0m" gives "
// (m)", and a text without letters gives " (units)". Foot and inch marks give no label, since they
// are not letters and stay on the figures themselves.
KyxString displayUnitLabel() {
  KyxString zero = formatWorldUnits(0.0f);
  const int last = zero.lastChar();
  if (last == '\'' || last == '"') return KyxString();
  int start = 0;
  while (start < zero.length() && !std::isalpha(static_cast<unsigned char>(zero.c_str()[start]))) ++start;
  KyxString label(" (");
  label += start < zero.length() ? zero.mid(start).c_str() : kUnitsWord;
  label += ")";
  return label;
}

// Does nothing for null or for an object that is not a simulator.
void updateStatisticsText(BaseObjMax* object, INode* node) {
  auto* sim = object ? dynamic_cast<BaseSimObjMax*>(object) : nullptr;
  if (!sim) return;
  const TimeValue t = GetCOREInterface()->GetTime();
  if (sim->simComp()) showGridFigures(sim->simComp(), node, t);
  showFrameFigures(sim, node, t);
  // The open path views of the render input, the simulation output and both resimulation paths follow the
  // time; a hidden one ignores the refresh.
  for (IParamBlock2* block : {sim->simComp() ? sim->simComp()->simPB : nullptr,
                              sim->rendComp() ? sim->rendComp()->rendPB : nullptr}) {
    if (!block) continue;
    // Both parameter blocks are asked for all three maps; a map that is absent or driven by
    // another dialog class is skipped.
    for (MapID id : {PathPanel::kInputMap, PathPanel::kOutputMap, PathPanel::kResimMap}) {
      IParamMap2* map = block->GetMap(id);
      auto* panel = map ? dynamic_cast<PathPanel*>(map->GetUserDlgProc()) : nullptr;
      if (!panel) continue;
      for (int kind = 0; kind < 4; ++kind)
        if (ViewPathDialog* view = panel->pathViews[kind]) view->updatePathView(sim, t, kind);
    }
  }
}

// A negative remaining time means unknown and empties its field. Speed is shown in millions, so
// 2500000 voxels per second read "2.50M vox/s".
void showSimulationTimes(HWND window, const FluidCoreBase::Stats& stats, double remainingSeconds) {
  setText(window, IDC_STAT_TOTAL_TIME, formatDuration(stats.phaseSum));
  setText(window, IDC_STAT_REMAINING_TIME,
          remainingSeconds < 0 ? KyxString() : formatDuration(remainingSeconds));
  setText(window, IDC_STAT_LAST_FRAME_TIME, formatDuration(stats.lastFrameDuration));
  KyxString speed;
  speed.format("%.2fM vox/s", double(stats.voxelsPerSecond) / 1000000.0);
  setText(window, IDC_STAT_SPEED, speed);
}
