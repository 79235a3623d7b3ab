/*
 * Answers from "Sim PB" what a run and the viewport need to know of the grid: counts, cell size,
 * box, expansion limits, kept channels and resimulation settings. Grid size is stored twice, as
 * cell counts and as extents in the "boxsz" tables, and ParamChangeAccessor::Set ties the two
 * together: a new count rewrites its extent, while a new cell size recomputes the counts from the
 * extents. kUpdateGuard keeps the second path from triggering the first. The same accessor
 * refreshes controls of the open rollouts, and the run buttons also follow runFlags and the pause
 * count.
 */
#include "max/simulator/SimComponentMax.h"

#include <cmath>
#include <cstring>

#include "cache/CacheIO.h"
#include "gui/win32/MessageBox.h"
#include "kyxutils/MeshDistanceMeasurerDll.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/ParamLogMax.h"
#include "max/simulator/ParamServices.h"
#include "max/simulator/PresetExclusions.h"
#include "max/simulator/RolloutSlots.h"
#include "max/simulator/SimParamIds.h"
#include "max/simulator/SimRolloutControls.h"
#include "max/simulator/SimThreadCount.h"
#include "platform/host/Hold.h"
#include "platform/host/INode.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/solver/FluidCoreBase.h"

using KYXUtils::KyxString;

namespace {

const char* const kCountNames[3] = {"xc", "yc", "zc"};
const char* const kNegNames[3] = {"expxneg", "expyneg", "expzneg"};
const char* const kPosNames[3] = {"expxpos", "expypos", "expzpos"};

// The most cells a grid count or expansion holds; the accessor repairs a count set beyond it.
constexpr int kMostCells = 99999;

// The cells of a cell size (given as its inverse) that an extent spans, rounded, in the count's range: an
// extent from a preset may be far beyond what an int holds, and one that is no number spans none.
int cellsAcross(float extent, float inverse) {
  // Adding a half before the floor rounds to the nearest cell: extent 9 at cell size 2 (inverse
  // 0.5) gives 4.5, then 5.
  const float cells = std::floor(extent * inverse + 0.5f);
  // The test is negated because a comparison with NaN is false, so NaN leaves here together with
  // zero and negative results.
  if (!(cells > 0.0f)) return 0;
  // The limit is compared as a float before the cast, since converting a float beyond the range of
  // int is undefined.
  return cells < float(kMostCells) ? static_cast<int>(cells) : kMostCells;
}

// Map of a parameter id to its axis among three ids; -1 when it is none of them.
int axisOf(ParamID id, ParamID x, ParamID y, ParamID z) {
  return id == x ? 0 : id == y ? 1 : id == z ? 2 : -1;
}

// The simulation parameters are set at time 0 by the grid's bookkeeping, as the rollout sets them.
void setTab(SimComponentMax& sim, const char* name, int element, float value) {
  sim.setFloat(name, 0, value, element);
}

}  // namespace

SimComponentMax::SimComponentMax(BaseObjMax* owner) : owner(owner) {
  synchronizer = &simThreads;
  // The topology has to be read before nodes can be selected from it. The thread object then gets
  // pointers to this component's own members, so they must stay in place as long as it uses them.
  numaNodes.refresh();
  selectNodesWithProcessors(numaNodes, numaSelected);
  simThreads.nodeTable = &numaNodes;
  simThreads.usableNodes = &numaSelected;
}

INode* SimComponentMax::runningNode = nullptr;

SimComponentMax::~SimComponentMax() {
  scriptEditor.destroyRollout();
  ownerCommunicator = nullptr;
  // A simulator deleted while it runs takes its run with it: no dispatch may find it afterwards.
  if ((runFlags & kRunRunning) != 0) runningNode = nullptr;
  if (getActiveSimComponent() == this) setActiveSimComponent(nullptr);
  // The dispatch timer is stopped before the core is released, so that it cannot fire for a core
  // that is gone.
  if (simThreads.timerId != 0) KillTimer(GetCOREInterface()->GetMAXHWnd(), simThreads.timerId);
  simThreads.timerId = 0;
  releaseCore();
  closeRollouts();
  // Taking each slot by reference lets the loop null the member itself after the measurer is
  // destroyed.
  for (MeshDistanceMeasurer*& measurer : confineMeasurers) {
    if (measurer != nullptr) KYXUtils::MeshDistanceMeasurerDll::destroy(measurer);
    measurer = nullptr;
  }
}

// The running bit alone is not enough: without a core the component counts as not running.
bool SimComponentMax::isRunning() {
  return solver != nullptr && (runFlags & kRunRunning) != 0;
}

void SimComponentMax::redrawRollouts(bool onlyAnimated) {
  RolloutSlots::redraw(rollouts, onlyAnimated);
}

void SimComponentMax::closeRollouts() {
  RolloutSlots::close(rollouts);
}

IParamMap2* SimComponentMax::findRollout(MapID id) {
  return RolloutSlots::find(rollouts, id);
}

bool SimComponentMax::addRollout(IParamMap2* map) {
  return RolloutSlots::add(rollouts, map);
}

ParamID SimComponentMax::findParam(const char* name, IParamBlock2*& block) {
  return findParamInBlocks(name, &simPB, 1, block);
}

void SimComponentMax::resetParams(int kind, int selective) {
  if (kind != 1 || !simPB) return;
  const int count = simPB->NumParams();
  // Parameters are walked by index and translated to ids, because the ids of a block need not be
  // consecutive.
  for (int i = 0; i < count; ++i) {
    const ParamID id = simPB->IndextoID(i);
    if (selective) {
      const ParamDef& def = simPB->GetDesc()->GetParamDef(id);
      if (!isPresetParam(KyxString(def.int_name.c_str()).c_str())) continue;
    }
    // The -1 addresses all elements of a table parameter, not just one.
    simPB->Reset(id, -1, TRUE, TRUE);
  }
}

bool SimComponentMax::isPresetParam(const char* name) {
  return isSimPresetParam(name);
}

// The stored count may lie anywhere in 0..99999, so readers should come through here for a usable
// one: 0 reads as 1, 15000 as 10000, and 101 as 102 for a FLIP liquid. Rounding up to even cannot
// pass the upper limit, as 10000 is even itself. An axis outside 0..2 answers 1.
int SimComponentMax::getGridCells(int axis, TimeValue t) {
  if (axis < 0 || axis > 2) return 1;
  int n = getInt(kCountNames[axis], t, 0);
  n = n < 1 ? 1 : n > 10000 ? 10000 : n;
  // A FLIP grid always has even counts.
  if ((n & 1) && isLiquid() && getInt("advtype", t, 0) == 4) ++n;
  return n;
}

// Multiplies the counts and divides the cell size by the same factor, so the box keeps its extent
// apart from rounding. With scale 1.5, 101 cells of size 3 become 152 cells of size 2. The scale
// must be above zero.
void SimComponentMax::getScaledGridCells(TimeValue t, int* counts, float& cellSize, float scale) {
  for (int axis = 0; axis < 3; ++axis) {
    const int n = static_cast<int>(std::floor(static_cast<double>(getGridCells(axis, t)) * scale + 0.5));
    counts[axis] = n < 1 ? 1 : n;
  }
  const float c = getFloat("cellsz", t, 0) / scale;
  // A NaN cell size fails the comparison too and ends up as 1e-6.
  cellSize = c >= 1e-6f ? c : 1e-6f;
}

void SimComponentMax::getExpansionLimits(TimeValue t, int* limits) {
  const bool expands = getInt("adaptive", t, 0) > 0 && getInt("maxexp", t, 0) != 0;
  // The three low sides come first, then the three high sides, the same order as the corners in
  // getGridBox, which adds these values index by index.
  limits[0] = expands ? getInt("expxneg", t, 0) : 0;
  limits[1] = expands ? getInt("expyneg", t, 0) : 0;
  limits[2] = expands ? getInt("expzneg", t, 0) : 0;
  limits[3] = expands ? getInt("expxpos", t, 0) : 0;
  limits[4] = expands ? getInt("expypos", t, 0) : 0;
  limits[5] = expands ? getInt("expzpos", t, 0) : 0;
}

float SimComponentMax::getGridBox(TimeValue t, float* box, const int* limits) {
  const int none[6] = {};
  const int* l = limits ? limits : none;
  const float c = getFloat("cellsz", t, 0);
  const int nx = getGridCells(0, t), ny = getGridCells(1, t), nz = getGridCells(2, t);
  // x and y are centred on the origin while z starts at 0. Rounding both halves up puts the odd
  // cell on the positive side: 5 cells run from -2 to 3, which at cell size 2 is -4 to 6.
  box[0] = (std::ceil(-nx / 2.0f) - l[0]) * c;
  box[1] = (std::ceil(-ny / 2.0f) - l[1]) * c;
  box[2] = static_cast<float>(-l[2]) * c;
  box[3] = (std::ceil(nx / 2.0f) + l[3]) * c;
  box[4] = (std::ceil(ny / 2.0f) + l[4]) * c;
  box[5] = static_cast<float>(nz + l[5]) * c;
  return box[5];
}

// The reverse of the cell-size branch in ParamChangeAccessor::Set: extents are derived from
// counts. A count of 50 at cell size 2 gives a "boxsz" of 100 on that axis.
void SimComponentMax::updateBoxSize() {
  if (!simPB) return;
  const float c = getFloat("cellsz", 0, 0);
  // The tables are sized first so that the elements written below exist.
  setCount("boxsz", 3);
  setCount("boxszlimneg", 3);
  setCount("boxszlimpos", 3);
  for (int axis = 0; axis < 3; ++axis) {
    setTab(*this, "boxsz", axis, static_cast<float>(getGridCells(axis, 0)) * c);
    setTab(*this, "boxszlimneg", axis, static_cast<float>(getInt(kNegNames[axis], 0, 0)) * c);
    setTab(*this, "boxszlimpos", axis, static_cast<float>(getInt(kPosNames[axis], 0, 0)) * c);
  }
}

void SimComponentMax::computeDefaultGridTransform(float* transform) {
  buildGridTransform(transform, getFloat("cellsz", 0, 0), getGridCells(0, 0), getGridCells(1, 0),
                     getGridCells(2, 0), 2, false);
}

void SimComponentMax::updateGridFromNode(INode* node, TimeValue t) {
  const Matrix3 inverse = Inverse(node ? node->GetObjectTM(t) : Matrix3());
  // Four rows of three floats, with the translation in row 3, fill the twelve elements in order:
  // row r, column c lands at r * 3 + c.
  for (int row = 0; row < 4; ++row) {
    const Point3 r = inverse.GetRow(row);
    worldToGrid[row * 3] = r.x;
    worldToGrid[row * 3 + 1] = r.y;
    worldToGrid[row * 3 + 2] = r.z;
  }
  // worldToGrid is already updated here, so it follows the node even when no core exists; the rest
  // is for a running core.
  if (!solver) return;
  LmUtils::Transform nodeToCore;
  static_assert(sizeof(nodeToCore) == sizeof(worldToGrid), "a transform is twelve floats");
  std::memcpy(&nodeToCore, worldToGrid, sizeof(nodeToCore));
  solver->updateGridMotion(nodeToCore);
  // The stored codes are the core's wall bits: 1 low side, 2 high side, 4 wrap-around.
  solver->setBoundaryState(0, getInt("x_bound", t, 0));
  solver->setBoundaryState(1, getInt("y_bound", t, 0));
  solver->setBoundaryState(2, getInt("z_bound", t, 0));
}

// The mask is both stored in the argument and returned. Bits are only added, so overlapping
// switches do no harm: "keep sm" sets 0x4 and "burning" sets 0x404, which together stay 0x404.
unsigned SimComponentMax::getGridChannelMask(unsigned& mask) {
  mask = 0;
  if (getInt("keep rgb", 0, 0)) mask |= 0x380;
  if (getInt("keep sm", 0, 0)) mask |= 0x4;
  if (getInt("keep_fl", 0, 0)) mask |= 0x400;
  if (getInt("oadvpos", 0, 0)) mask |= 0x38000;
  if (getInt("keep_viscosity", 0, 0)) mask |= 0x400000;
  if (getInt("keep_texuvw", 0, 0)) mask |= 0x3800000;
  const bool liquidSolver = isLiquidSolver();
  if (getInt("burning", 0, 0) && !liquidSolver) mask |= 0x404;
  if (getInt("keep wavelet", 0, 0) && !liquidSolver) {
    unsigned wavelet = 0x380000 | 0x4000;
    // While resimulating, "resim_tmpchan" decides how much of the wavelet set stays: 0 or 2 drops
    // it entirely, 1 or 3 keeps 0x380000 without 0x4000, and other values leave both.
    if (getInt("resim_resimulate_grid", 0, 0) || getInt("resim_resimulate_particles", 0, 0)) {
      const int tmp = getInt("resim_tmpchan", 0, 0);
      if (tmp == 0 || tmp == 2)
        wavelet = 0;
      else if (tmp == 1 || tmp == 3)
        wavelet &= ~0x4000u;
    }
    mask |= wavelet;
  }
  return mask;
}

void SimComponentMax::drawGrid(TimeValue t, ViewportDrawDelegator& drawer, int mode) {
  ResimSettings resim;
  getResimSettings(resim, t);
  int n[3];
  float c = 1.0f;
  getScaledGridCells(t, n, c, resim.scale);
  float tm[12];
  buildGridTransform(tm, c, n[0], n[1], n[2], 2, false);
  // The plain grid spans cells 0..n on every axis under this transform.
  const float plain[6] = {0, 0, 0, float(n[0]), float(n[1]), float(n[2])};
  if (getInt("adaptive", t, 0) > 0 && getInt("maxexp", t, 0) != 0) {
    int l[6];
    getExpansionLimits(t, l);
    // Limits push the low corner below zero and the high corner past the count: 10 cells with
    // limits of 5 on both sides run from -5 to 15.
    const float widened[6] = {-float(l[0]),       -float(l[1]),       -float(l[2]),
                              float(n[0] + l[3]), float(n[1] + l[4]), float(n[2] + l[5])};
    drawer.drawBox(widened, tm, 0.8f, 0.0f, 0.0f, 2);
  }
  KestrixParams* rend = owner && owner->rendComponent ? owner->rendComponent->getParams() : nullptr;
  const bool frameLoaded = owner && owner->rendComponent && owner->rendComponent->getCurrentFrame();
  const bool section = rend && rend->getInt("prv_sect", t, 0) != 0;
  // The cell marks move to the section when one is shown, and are left out while a frame is
  // loaded; in both cases the plain box is drawn with mode 0.
  drawer.drawBox(plain, tm, 0.8f, 0.4f, 1.0f, frameLoaded || section ? 0 : mode);
  if (!frameLoaded && section) {
    const int axis = rend->getInt("prv_sect_axis", t, 0);
    if (axis >= 0 && axis <= 2) {
      float level = static_cast<float>(rend->getInt("prv_sect_lvl", t, 0));
      // The level is held inside the box, so level 12 on an axis of 10 cells is drawn at 10.
      level = level < plain[axis] ? plain[axis] : level > plain[axis + 3] ? plain[axis + 3] : level;
      float flat[6];
      std::memcpy(flat, plain, sizeof(flat));
      // Equal minimum and maximum on one axis flatten the box into the section plane.
      flat[axis] = flat[axis + 3] = level;
      drawer.drawBox(flat, tm, 0.8f, 0.8f, 0.8f, mode);
    }
  }
}

bool SimComponentMax::isOutputPathSceneRelative() {
  // The first three macros count only when they are the entire path, whereas "$(scene)" may stand
  // anywhere in it.
  const KyxString path = getString("simoutput", 0, 0);
  return path == "$(implicit)" || path == "$(scene_dir)" || path == "$(scene_path)" ||
         path.findString("$(scene)", 0) >= 0;
}

void SimComponentMax::getResimSettings(ResimSettings& s, TimeValue t) {
  s.resimGrid = getInt("resim_resimulate_grid", t, 0) != 0;
  s.resimParticles = getInt("resim_resimulate_particles", t, 0) != 0;
  s.resimulating = s.resimGrid || s.resimParticles;
  // Time bend needs a resimulation, and useNextFrame needs time bend with method 0, so neither
  // flag can be set in a plain run whatever the parameters say.
  s.timeBend = s.resimulating && getInt("resim_grid_timebend", t, 0) != 0;
  s.timeBendMethod = getInt("resim_grid_timebend_method", t, 0);
  s.useNextFrame = s.timeBend && s.timeBendMethod == 0;
  s.ampMethod = getInt("resim_ampmeth", t, 0);
  // Only a grid resimulation changes the resolution: "resim_ampres" 0.5 gives scale 1.5, while
  // resimulating particles alone keeps 1.
  s.scale = s.resimGrid ? 1.0f + getFloat("resim_ampres", t, 0) : 1.0f;
  s.waveletStrength = getFloat("resim_wvstr", t, 0);
  s.waveletCut = getFloat("resim_wvcut", t, 0);
  s.cacheWaiting = getInt("resim_cachewaiting", t, 0);
}

// Start and stop choose their source independently, so one may follow the timeline while the other
// is a fixed frame. Frames become ticks: at 30 frames per second a frame is 160 ticks, so frame 10
// is 1600.
void SimComponentMax::getStartStopTimes(TimeValue& start, TimeValue& stop) {
  const Interval range = GetCOREInterface()->GetAnimRange();
  start =
      getInt("start_from_timeline", 0, 0) ? range.Start() : getInt("startframe", 0, 0) * GetTicksPerFrame();
  stop = getInt("stop_from_timeline", 0, 0) ? range.End() : getInt("stopframe", 0, 0) * GetTicksPerFrame();
}

int SimComponentMax::messageBoxDontShow(const char* text, int messageBit, int kind, const char* helpText,
                                        const char* helpLink, int countdownSeconds, int countdownResult) {
  IParamBlock2* block = nullptr;
  ParamID id = 0;
  // "dontshow" lives with the preview settings; a simulator reaches it through either half.
  KestrixParamsMax* rend = owner && owner->rendComponent
                               ? dynamic_cast<KestrixParamsMax*>(owner->rendComponent->getParams())
                               : nullptr;
  id = findParam("dontshow", block);
  // The null block and not the id tells that the name was not found, since 0 can be a real
  // parameter id. If the render half does not know the name either, the block goes on as null.
  if (!block && rend) id = rend->findParam("dontshow", block);
  return showMessageBoxMutable(text, block, id, messageBit, kind, helpText, helpLink, countdownSeconds,
                               countdownResult);
}

// Map 9 is kMapGrid. With that rollout closed the map is null and the callee returns at once.
void SimComponentMax::updateAdaptiveGridControls() {
  enableAdaptiveGridControls(findRollout(9));
}

void SimComponentMax::updateSimButtons() {
  updateSimButtons(findRollout(6));
}

// Sets the buttons for three states. Idle: start, restore and load are enabled. Running: pause and
// stop. Paused: stop and the start button, which then carries the continue caption.
void SimComponentMax::updateSimButtons(IParamMap2* map) {
  if (!map) return;
  const bool running = (runFlags & kRunRunning) != 0;
  // Pauses are counted, so two pauses followed by one resume still show as paused.
  const bool paused = solver != nullptr && synchronizer != nullptr && synchronizer->pauseCount.load() > 0;
  HWND w = map->GetHWnd();
  using namespace SimRolloutControls;
  HWND start = GetDlgItem(w, IDC_SIM_START);
  EnableWindow(start, !running || paused);
  SetWindowTextW(start, running && paused ? kContinueCaption : kStartCaption);
  EnableWindow(GetDlgItem(w, IDC_SIM_PAUSE), running && !paused);
  EnableWindow(GetDlgItem(w, IDC_SIM_RESTORE), !running);
  EnableWindow(GetDlgItem(w, IDC_SIM_LOADSTART), !running);
  EnableWindow(GetDlgItem(w, IDC_SIM_STOP), running);
  map->Enable(SimPB::startframe, !getInt("start_from_timeline", 0, 0));
  map->Enable(SimPB::stopframe, !getInt("stop_from_timeline", 0, 0));
}

void SimComponentMax::updateDynamicsControls() {
  enableDynamicsControls(findRollout(8));
}

void enableDynamicsControls(IParamMap2* map) {
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  if (!pb) return;
  // "velvort" swaps two groups of controls: the plain vorticity value is enabled while it is off,
  // the surface and low vorticity values while it is on.
  const bool vort = pb->GetInt(SimPB::velvort, 0) != 0;
  map->Enable(SimPB::vorticity, !vort);
  map->Enable(SimPB::vorticitySurfSm, vort);
  map->Enable(SimPB::vorticitySurfT, vort);
  map->Enable(SimPB::vorticity_low, vort);
  map->Enable(SimPB::uniform_mass, pb->GetInt(SimPB::refltype, 0) != 4);
}

void enableAdaptiveGridControls(IParamMap2* map) {
  if (!map || !map->GetParamBlock()) return;
  IParamBlock2* pb = map->GetParamBlock();
  const bool a = pb->GetInt(SimPB::adaptive) != 0;
  const bool m = pb->GetInt(SimPB::maxexp) != 0;
  // "maxexp" sits in the group that depends on "adaptive" alone. In the group below it would be
  // disabled by its own off state and could not be switched on again from the rollout.
  for (ParamID id : {SimPB::grid_treshold, SimPB::adapt_margin, SimPB::limitby, SimPB::limit, SimPB::nbigrid,
                     SimPB::onlyexpand, SimPB::maxexp})
    map->Enable(id, a);
  for (ParamID id : {SimPB::expxneg, SimPB::expxpos, SimPB::expyneg, SimPB::expypos, SimPB::expzneg,
                     SimPB::expzpos, SimPB::usegridfitcamera, SimPB::grid_fit_camera})
    map->Enable(id, a && m);
}

SimComponentMax* getSimComponent(ReferenceMaker* object) {
  auto* sim = dynamic_cast<BaseObjMax*>(object);
  // Both casts give null for an object of another kind or a null pointer, so callers can pass any
  // reference and need only test the result.
  return sim ? dynamic_cast<SimComponentMax*>(sim->simComponent) : nullptr;
}

SimComponentMax* getSimComponent(INode* node) {
  Object* obj = node ? node->GetObjectRef() : nullptr;
  // A node with modifiers refers to a derived object, so the base object below them has to be
  // found before the cast can succeed.
  return obj ? getSimComponent(obj->FindBaseObject()) : nullptr;
}

// Runs when a parameter with this accessor is set, with the new value in v. A cell size recomputes
// counts and limits from the stored extents; a count or limit is checked, then written back as an
// extent; the remaining cases refresh controls or fill in a channel mapping.
void SimComponentMax::ParamChangeAccessor::Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex,
                                               TimeValue t) {
  (void)tabIndex;
  SimComponentMax* sim = getSimComponent(owner);
  if (!sim || !sim->simPB) return;
  const bool restoring = theHold.RestoreOrRedoing() != 0;
  if (id == SimPB::cellsz) {
    // An undo or redo brings the counts and limits back as values of their own, which a
    // recomputation here would overwrite.
    if (restoring || BaseObjMax::mergeInProgress()) return;
    const float inverse = 1.0f / v.f;
    // The setInt calls below come back through this accessor, and the guard stops them from
    // rewriting the extents with rounded values. An extent of 100 at cell size 3 gives 33 cells;
    // without the guard it would become 99, and returning to size 1 would give 99 cells instead of
    // 100. It has to be cleared afterwards, or counts set by hand would no longer reach the
    // extents.
    sim->flags |= kUpdateGuard;
    for (int axis = 0; axis < 3; ++axis) {
      // An axis of one cell stays at one, so a flat grid remains flat when the cells shrink. The
      // limits below treat 1 the same way.
      const int count =
          sim->getGridCells(axis, t) == 1 ? 1 : cellsAcross(sim->getFloat("boxsz", t, axis), inverse);
      sim->setInt(kCountNames[axis], t, count, 0);
      const int neg = sim->getInt(kNegNames[axis], t, 0) == 1
                          ? 1
                          : cellsAcross(sim->getFloat("boxszlimneg", t, axis), inverse);
      sim->setInt(kNegNames[axis], t, neg, 0);
      const int pos = sim->getInt(kPosNames[axis], t, 0) == 1
                          ? 1
                          : cellsAcross(sim->getFloat("boxszlimpos", t, axis), inverse);
      sim->setInt(kPosNames[axis], t, pos, 0);
    }
    sim->flags &= ~kUpdateGuard;
    return;
  }
  // The id is looked up among the counts, then the low limits, then the high limits. The group
  // that matches names the extent table and the axis its element.
  int axis = axisOf(id, SimPB::xc, SimPB::yc, SimPB::zc);
  const bool isCount = axis >= 0;
  const char* table = "boxsz";
  if (axis < 0 && (axis = axisOf(id, SimPB::expxneg, SimPB::expyneg, SimPB::expzneg)) >= 0)
    table = "boxszlimneg";
  if (axis < 0 && (axis = axisOf(id, SimPB::expxpos, SimPB::expypos, SimPB::expzpos)) >= 0)
    table = "boxszlimpos";
  if (axis >= 0) {
    // The repaired value comes back through this accessor.
    if (v.i < 0 || v.i > kMostCells) {
      // The nested call made by this SetValue updates the extent, so this one returns straight
      // away. It goes no deeper, because 0 and kMostCells both pass the check.
      sim->simPB->SetValue(id, t, v.i < 0 ? 0 : kMostCells);
      return;
    }
    // The extent follows the new value: 50 cells at size 2 store 100. During an undo the extent is
    // left alone, having its own value to restore.
    if (!(sim->flags & kUpdateGuard) && !restoring)
      sim->setFloat(table, 0, sim->getFloat("cellsz", t, 0) * static_cast<float>(v.i), axis);
    // Only the counts do this, not the limits, and only while no frame is loaded.
    if (isCount && sim->rendComponent && !sim->rendComponent->getCurrentFrame())
      sim->rendComponent->invalidateRenderData();
    return;
  }
  switch (id) {
    case SimPB::adaptive:
    case SimPB::onlyexpand:
      sim->updateAdaptiveGridControls();
      break;
    case SimPB::start_from_timeline:
    case SimPB::stop_from_timeline:
      sim->updateSimButtons();
      break;
    case SimPB::refltype:
    case SimPB::velvort:
      sim->updateDynamicsControls();
      break;
    case SimPB::resim_inpath:
      // A mapping that is already set is kept. Only an empty one is filled from the new input
      // path, and a file that yields no mapping leaves it empty.
      if (sim->getString("usrchmapresim", t, 0).length() == 0) {
        // The path pointer may be null, in which case an empty string is looked up.
        const KyxString mapping = CacheIO::getChannelMapping(KyxString(v.s ? v.s : u"").c_str());
        if (mapping.length() > 0) sim->setString("usrchmapresim", t, mapping.c_str(), 0);
      }
      break;
    default:
      break;
  }
}
