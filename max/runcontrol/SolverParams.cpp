// The running core's settings from the simulator's parameters: what every kind shares, the fire/smoke and
// the liquid settings and the resimulation and adaptive-grid set-up. They only write core settings and run
// while the simulation threads are held (at the start and in the per-step hand-over).
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <iterator>
#include <string>

#include "cache/CacheFile.h"
#include "cache/CacheSequenceSearch.h"
#include "gui/win32/MessageBox.h"
#include "kyxutils/Log.h"
#include "lmutils/base/SystemUtils.h"
#include "max/runcontrol/StepSceneSetUp.h"
#include "max/runcontrol/scene/SceneConversion.h"
#include "max/runcontrol/scene/SceneRigidBody3dsMax.h"
#include "max/runcontrol/scene/SimComponentScene.h"
#include "max/simulator/BaseObjMax.h"
#include "max/simulator/FireSimObjMax.h"
#include "max/simulator/IniSettings.h"
#include "max/simulator/LiquidSimObjMax.h"
#include "max/simulator/MixedSimObjMax.h"
#include "max/simulator/NodeMeshMeasurer.h"
#include "max/simulator/ParamLogMax.h"
#include "max/simulator/SceneMath.h"
#include "max/simulator/SimComponentMax.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "sim/core/frame/FluidCoreFrames.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/solver/SimParticleSystemBase.h"
#include "sim/flip/FluidCoreFLIP.h"
#include "sim/grid/FluidCoreGrid.h"

using KYXUtils::KyxString;

namespace {

// One parameter to copy. The name serves twice, as the key in the simulator's parameters and as
// the key in the core's, so both sides must spell it alike.
struct ParamRead {
  const char* name;
  // Read at the step's time, else at time 0.
  bool atStep;
  bool isInt;
};

// Settings whose conversion the core's parameter block makes itself.
void applyAll(SimComponentMax& c, FluidCoreParams& params, TimeValue t, const ParamRead* reads, int count) {
  // For example {"spf", true, true} is read with getInt at t, while {"advtype", false, true} is
  // read with getInt at time 0. Both reach the core as doubles.
  for (int i = 0; i < count; ++i) {
    const TimeValue at = reads[i].atStep ? t : 0;
    const double value = reads[i].isInt ? double(c.getInt(reads[i].name, at, 0))
                                        : double(c.getFloat(reads[i].name, at, 0));
    params.set(reads[i].name, value);
  }
}

// Clears as well as sets, so a switch turned off between two steps also leaves the core.
void setFlag(FluidCoreBase& core, uint32_t flag, bool on) {
  if (on) {
    core.flags |= flag;
  } else {
    core.flags &= ~flag;
  }
}

const ParamRead kCommonReads[] = {
    {"advtype", false, true},
    {"spf", true, true},
    {"vorticity", true, false},
    {"texuvw_interpol_influence", true, false},
    {"texuvw_interpol_step", true, true},
    {"texuvw_antitear_influence", true, false},
    {"texuvw_antitear_iterations", true, true},
    {"rand", true, false},
    {"rndfrq", true, false},
    {"inert_mul", true, false},
    {"objvox", true, true},
    {"zmr", false, true},
};

// "cooling" has to stay in this table: setSolverParamsFireSmoke derives the kCooling flag from the
// value that this read leaves in the core.
const ParamRead kFireSmokeReads[] = {
    {"velvort", false, true},
    {"vorticitySurfSm", true, false},
    {"vorticitySurfT", true, false},
    {"vorticity_low", true, false},
    {"pressdec", true, false},
    {"cooling", true, false},
    {"smoke_bcy", true, false},
    {"fuel_bcy", true, false},
    {"smdiss", true, false},
    {"fl_ignition", true, false},
    {"fl_energy", true, false},
    {"fl_fueldepletion", true, false},
    {"fl_smokeamount", true, false},
    {"fl_smokethres", true, false},
    {"fl_propg", true, false},
};

const ParamRead kLiquidReads[] = {
    {"simair", true, true},
    {"lqvisc", true, false},
    {"nonnewt", true, false},
    {"lqsurft", true, false},
    {"lqstdropbreak", true, false},
    {"lqstdroprad", true, false},
    {"rgbdiff", true, false},
    {"viscdiff", true, false},
    {"dsurf", true, false},
    {"lq2wet", true, false},
    {"drying", true, false},
    {"wetdyn", true, false},
    {"lqdens", true, false},
    {"lqad", true, true},
    {"lqsteps", true, true},
    {"strongsurf", false, true},
    {"lqsharpness", true, false},
    {"fbirth", true, false},
    {"fbthres", true, false},
    {"usefbconfgeom", false, true},
    {"fbconfgeomfade", true, false},
    {"fhlf", true, false},
    {"foutlife", true, false},
    {"fsize", true, false},
    {"fsizevar", true, false},
    {"fszdstrb", true, false},
    {"fshrink", true, false},
    {"fcycles", true, true},
    {"frise", true, false},
    {"ffall", true, false},
    {"fsticky", true, false},
    {"fstickydst", true, false},
    {"fptrn", true, false},
    {"fptrnsz", true, false},
    {"fsrflock", true, false},
    {"hlvary", true, true},
    {"spbirth", true, false},
    {"spfreefall", true, false},
    {"spbthres", true, false},
    {"usespbconfgeom", false, true},
    {"spbconfgeomfade", true, false},
    {"spsplit", true, false},
    {"spmistmult", true, false},
    {"usemistbconfgeom", false, true},
    {"mistbconfgeomfade", true, false},
    {"spsize", true, false},
    {"spsizevar", true, false},
    {"spszdstrb", true, false},
    {"spshrink", true, false},
    {"airfr", true, false},
    {"mistdrag", true, false},
    {"sp2foam", true, false},
    {"timeout", true, false},
    {"spvmult", true, false},
    {"spvrand", true, false},
    {"spstick", true, false},
    {"affectlq", true, false},
    {"fohdepth", true, false},
    {"REYNOLDS", true, false},
    {"spfohminage", true, false},
    {"mist2air", false, false},
};

// The largest grid among the cache files of the run's frames (every file counts, whatever its channels).
class FrameRangeCellsCountSearch : public KestrixEnum::CellsCountSearch {
 public:
  // Both ends of the frame range are included. The frame of the largest grid starts at the lowest
  // int32 value and is only logged once a cell count of at least 1 was found.
  FrameRangeCellsCountSearch(int first, int last) : CellsCountSearch(0, nullptr), first(first), last(last) {
    largestGridFrame = int32_t(0x80000000u);
  }
  // A file outside the range never reaches the base class's counting, so a bigger grid elsewhere
  // in the sequence does not raise the estimate.
  int onFile(int frame, const char* path) override {
    if (frame < first || frame > last) return frame;
    return CellsCountSearch::onFile(frame, path);
  }

 private:
  int first;
  int last;
};

// The systems named in the text (separated by commas or spaces) that the core holds, by their kind codes.
void setAdaptBySystems(FluidCoreBase& core, const KyxString& names) {
  core.adaptByChannels.setSize(0);
  std::string name;
  const std::string text = names.c_str();
  // Runs one place past the end, where a made-up comma closes the last name. With "foam, splashes"
  // the comma looks up "foam", the space finds an empty name and adds nothing, and the extra turn
  // looks up "splashes".
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ',';
    if (c == ',' || c == ';' || std::isspace(static_cast<unsigned char>(c))) {
      SimParticleSystemBase* system = name.empty() ? nullptr : core.getParticleSystem(name.c_str(), false);
      if (system != nullptr) core.adaptByChannels.append(system->getKind());
      name.clear();
    } else {
      name += c;
    }
  }
}

constexpr int count(const ParamRead* begin, const ParamRead* end) {
  return static_cast<int>(end - begin);
}

}  // namespace

// Gives -1 without a core. Without a render component the playback inputs fall back to a map value
// of 0, a speed of 1 and mode 0, while the resimulation switches still come from the simulator.
float SimComponentMax::timeBendFactor(TimeValue t) {
  if (solver == nullptr) return -1.0f;
  KestrixParams* rend = owner && owner->rendComponent ? owner->rendComponent->getParams() : nullptr;
  const float mapped = rend ? rend->getFloat("t2f", t, 0) : 0.0f;
  // Sampled one frame after the first value, so the core gets the map at both ends of a frame.
  const float mappedNext = rend ? rend->getFloat("t2f", t + GetTicksPerFrame(), 0) : 0.0f;
  const float playSpeed = rend ? rend->getFloat("play_speed", t, 0) : 1.0f;
  const int animationMode = rend ? rend->getInt("animmode", t, 0) : 0;
  return FluidCoreBase::resimTimeBendFactor(getInt("resim_resimulate_particles", t, 0) != 0,
                                            getInt("resim_resimulate_grid", t, 0) != 0,
                                            getInt("resim_grid_timebend", t, 0) != 0, animationMode,
                                            playSpeed, mapped, mappedNext);
}

// Entry point for all settings of the core, at the start (initial) and again for later steps. The
// resimulation and grid part runs first for every kind; then the simulator's class decides which
// of the fire/smoke and liquid groups follow the common one.
void SimComponentMax::setSolverParams(bool initial) {
  if (solver == nullptr) return;
  const TimeValue t = getSimTime();
  // The run's parameter log takes the simulator's blocks as they stand at this step (markers 0 and -2).
  if (runParamLog != nullptr && owner != nullptr && runningNode != nullptr) {
    const KYXUtils::KyxString name(runningNode->GetName());
    runParamLog->logParamBlocks(owner, 0, t, name.c_str(), runningNode->GetHandle(), nullptr);
    runParamLog->logParamBlocks(owner, -2, t, name.c_str(), runningNode->GetHandle(), nullptr);
  }
  setSolverParamsResimAdaptGrid(initial, t);
  // Tested before isLiquidSolver() because a mixed simulator needs both groups, and either later
  // branch would apply just one. Its "liquid" parameter decides how the common part treats it.
  if (dynamic_cast<MixedSimObjMax::SimMixedComponentMax*>(this) != nullptr) {
    setSolverParamsCommon(initial, t, getInt("liquid", 0, 0) != 0);
    setSolverParamsLiquid(t);
    setSolverParamsFireSmoke(t);
  } else if (isLiquidSolver()) {
    setSolverParamsCommon(initial, t, true);
    setSolverParamsLiquid(t);
  } else {
    setSolverParamsCommon(initial, t, false);
    setSolverParamsFireSmoke(t);
  }
}

// Two times are in use here: t is the step's time, at which animated settings are read, and
// simTime is the frame's, which gives the frame duration and frame number.
void SimComponentMax::setSolverParamsCommon(bool initial, TimeValue t, bool liquid) {
  KYXUtils::logMessage(0, "setSolverParamsCommon\n");
  if (solver == nullptr) return;
  FluidCoreBase& core = *solver;
  FluidCoreParams& params = core.params;

  // The keyboard cancel is armed only while the host has the focus.
  core.flags &= ~(FluidCoreBase::kHostInFront | FluidCoreBase::kEscStops);
  if (GetForegroundWindow() == GetCOREInterface()->GetMAXHWnd()) core.flags |= FluidCoreBase::kHostInFront;
  if (getIniSettingInt("KEYBOARD", "EscToStopTheSim", 1) != 0) core.flags |= FluidCoreBase::kEscStops;
  // The two flags are settled before this call. A core other than the one the simulation threads
  // hold gets its flags but arms nothing.
  if (&core == simThreads.solver) simThreads.armKeyboardCancel();

  ResimSettings resim;
  getResimSettings(resim, t);
  params.nodeScale = resim.scale * params.scaleMultiplier;
  params.setScale(getFloat("cellsz", t, 0), GetSystemUnitScale(UNITS_METERS), getFloat("scenescale", t, 0),
                  initial);
  // The frame's own time, never the step's: a step's time lies part-way into the frame, and at the step that
  // ends the frame it may already read as the next one.
  if (initial) {
    params.setFrameDuration(timeBendFactor(simTime), getFloat("timescale", simTime, 0), GetFrameRate(), true);
  }

  applyAll(*this, params, t, kCommonReads, count(std::begin(kCommonReads), std::end(kCommonReads)));
  core.setReflParams(liquid, getInt("refltype", 0, 0), getInt("reflprec", t, 0), getInt("uniform_mass", 0, 0) != 0,
                     getInt("reflopt", 0, 0));
  setFlag(core, FluidCoreBase::kExternalWind, getInt("ext wind", t, 0) != 0);
  // Only the lowest bit counts: 1 and 3 turn gravity on, 0 and 2 leave it off.
  const bool gravityOn = (getInt("grav", t, 0) & 1) != 0;
  setFlag(core, FluidCoreBase::kGravity, gravityOn);
  core.cacheless = getInt("cacheless", 0, 0) != 0;
  // The sense is reversed: "prtcompress" at 0 sets this to true.
  core.noParticleCompression = getInt("prtcompress", 0, 0) == 0;
  core.backupInterval = getInt("backup", 0, 0);
  core.storageQuality = getInt("storage_quality", t, 0);
  core.resimChannelMap = getString("usrchmapresim", 0, 0);
  // The FLIP core loads its resimulation input itself at each frame's first step.
  if (auto* flip = dynamic_cast<FluidCoreFLIP*>(solver))
    flip->resimInputPattern = owner ? owner->getCachePath(3) : KyxString();

  core.setGravity(gravityOn, getPoint3("extgrav", t, 0), getFloat("gmul", t, 0));

  // Cache writing.
  core.outputPath = owner ? owner->getCachePath(102) : KyxString();
  const int fileKind = getCacheFileType(core.outputPath.c_str());
  core.outputPathKind = fileKind;
  // Whole-number division drops a part frame: with 160 ticks per frame, time 1700 belongs to frame
  // 10.
  core.frameNumber = simTime / GetTicksPerFrame();
  core.flushFileBuffers = getInt("flush_file_buffers", 0, 0) != 0;
  core.axisMode = 2;
  // An interval of 10 marks frames 0, 10, 20 and so on. The >= 1 test must come first: it makes 0
  // mean no backups and keeps the remainder from dividing by zero.
  setFlag(core, FluidCoreBase::kBackupFrame, core.backupInterval >= 1 && core.frameNumber % core.backupInterval == 0);

  // Several switches are taken back from the core (the backup flag, cacheless, storage quality),
  // so this block has to follow the lines that set them; moved higher up, it would build the mask
  // from the previous step's values.
  OutputChannelSwitches sw;
  sw.resimulating = resim.resimulating;
  sw.liquid = liquid;
  sw.backupFrame = (core.flags & FluidCoreBase::kBackupFrame) != 0;
  sw.cacheless = core.cacheless;
  sw.keepVelocity = getInt("keep_v", 0, 0) != 0;
  sw.keepVelocityVector = getInt("keep_vxyz", 0, 0) != 0;
  sw.keepTemperature = getInt("keep t", 0, 0) != 0;
  sw.zmr = getInt("zmr", 0, 0);
  sw.keepSmoke = getInt("keep sm", 0, 0) != 0;
  sw.keepColour = getInt("keep rgb", 0, 0) != 0;
  sw.keepFuel = getInt("keep_fl", 0, 0) != 0;
  sw.keepAdvectionOrigin = getInt("oadvpos", 0, 0) != 0;
  sw.keepViscosity = getInt("keep_viscosity", 0, 0) != 0;
  sw.keepTexUVW = getInt("keep_texuvw", 0, 0) != 0;
  sw.keepWavelet = getInt("keep wavelet", 0, 0) != 0;
  sw.resimTempChannels = getInt("resim_tmpchan", 0, 0);
  sw.exportColourAsInt = getInt("export_rgb_as_int", 0, 0) != 0;
  sw.storageQuality = core.storageQuality;
  sw.outputKind = fileKind;
  core.exportChannelMask = buildOutputChannelMask(sw);

  // The start leaves the core's channel mask as it is; later steps refresh it, so that a changed
  // channel setting reaches the running core.
  if (!initial) {
    unsigned mask = 0;
    core.channelMask = getGridChannelMask(mask);
  }
}

void SimComponentMax::setSolverParamsFireSmoke(TimeValue t) {
  KYXUtils::logMessage(0, "setSolverParamsFireSmoke\n");
  if (solver == nullptr) return;
  FluidCoreBase& core = *solver;
  setFlag(core, FluidCoreBase::kBurning, getInt("burning", 0, 0) != 0);
  applyAll(*this, core.params, t, kFireSmokeReads, count(std::begin(kFireSmokeReads), std::end(kFireSmokeReads)));
  // Must follow applyAll, since it tests the value the core now holds and not the parameter
  // itself. A held value of 0.00005 counts as no cooling, 0.5 sets the flag.
  setFlag(core, FluidCoreBase::kCooling, core.params.cooling > 1e-4f);
}

// Serves liquid and mixed simulators. The initial fill is read at time 0 even when t is later, so
// animating its level has no effect, whereas most of the table is read at t.
void SimComponentMax::setSolverParamsLiquid(TimeValue t) {
  KYXUtils::logMessage(0, "setSolverParamsLiquid\n");
  if (solver == nullptr) return;
  FluidCoreBase& core = *solver;
  FluidCoreParams& params = core.params;
  core.setParticleExportParams(getString("prt_expmask", 0, 0).c_str());
  params.set("liquid", getInt("liquid", 0, 0));
  const bool initialFill = getInt("initfill", 0, 0) != 0;
  ResimSettings resim;
  getResimSettings(resim, 0);
  // The height is in cells of the resimulated grid: 100 cells along the third axis with a
  // resimulation scale of 2 give 200.
  const double height = double(getGridCells(2, 0)) * resim.scale;
  params.setInitialFill(initialFill, getFloat("flevel", 0, 0), height, getInt("oceanfill", 0, 0) != 0);
  params.setDefaultLiquidColour(getPoint3("lq_default_rgb", t, 0));
  applyAll(*this, params, t, kLiquidReads, count(std::begin(kLiquidReads), std::end(kLiquidReads)));
  setFlag(core, FluidCoreBase::kWetting, getInt("wetting", t, 0) != 0);
  setFlag(core, FluidCoreBase::kFoam, getInt("foam", 0, 0) != 0);
  setFlag(core, FluidCoreBase::kSplashes, getInt("splashes", 0, 0) != 0);
}

// Sets the grid's growth rules at every call, but decides preallocation, the resimulation flags
// and the memory estimate only when initial is true. Those later stay as the start left them, so
// changing their parameters during a run has no effect on the flags.
void SimComponentMax::setSolverParamsResimAdaptGrid(bool initial, TimeValue t) {
  KYXUtils::logMessage(0, "setSolverParamsResimAdaptGrid\n");
  if (solver == nullptr) return;
  FluidCoreBase& core = *solver;
  FluidCoreParams& params = core.params;
  setFlag(core, FluidCoreBase::kNeverBelowStartGrid, getInt("nbigrid", 0, 0) != 0);
  setFlag(core, FluidCoreBase::kOnlyExpand, getInt("onlyexpand", t, 0) != 0);
  params.set("resim_foam", getInt("resim_foam", 0, 0));
  params.set("resim_splash", getInt("resim_splash", 0, 0));
  params.set("resim_wet", getInt("resim_wet", 0, 0));
  const int adaptive = getInt("adaptive", 0, 0);
  params.set("adaptive", adaptive);
  params.set("grid_treshold", getFloat("grid_treshold", t, 0));
  params.set("adapt_margin", getInt("adapt_margin", t, 0));
  setAdaptBySystems(core, getString("adaptby", 0, 0));

  // With kPreallocate set, the limits taken at the start hold for the run. The flag is decided
  // further down, so during the start it still has its earlier value here, which is why initial is
  // tested on its own.
  if (initial || (core.flags & FluidCoreBase::kPreallocate) == 0) {
    params.set("limitby", getInt("limitby", 0, 0));
    params.set("limit", getInt("limit", 0, 0));
  }

  ResimSettings resim;
  getResimSettings(resim, t);
  if (initial) {
    const int prealloc = getInt("prealloc_mem", 0, 0);
    // A value of 2 preallocates whatever the grid does, 1 only for an adaptive grid, and 0 never:
    // 1 with "adaptive" at 0 clears the flag.
    setFlag(core, FluidCoreBase::kPreallocate, prealloc == 2 || (prealloc == 1 && adaptive > 0));
    setFlag(core, FluidCoreBase::kGridResimulation, resim.resimulating);
    setFlag(core, FluidCoreBase::kResimTimeBend, resim.useNextFrame);
    // The two "only" flags exclude each other. Resimulating both particles and grid, or neither,
    // clears both.
    setFlag(core, FluidCoreBase::kResimParticlesOnly, resim.resimParticles && !resim.resimGrid);
    setFlag(core, FluidCoreBase::kResimGridOnly, resim.resimGrid && !resim.resimParticles);
    setFlag(core, FluidCoreBase::kKeepWavelet, getInt("keep wavelet", 0, 0) != 0);
    if (resim.resimulating) {
      // Has to come after the flag was set from "keep wavelet", because it takes it away again: a
      // resimulation keeps the flag only when "resim_tmpchan" is 4 and the solver is not a liquid
      // one.
      if (!(getInt("resim_tmpchan", 0, 0) == 4 && !isLiquidSolver())) core.flags &= ~FluidCoreBase::kKeepWavelet;
      // This warns and does not stop the start. Being inside the initial branch, it appears at the
      // start and not again at each step.
      if (isLiquidGridResim()) {
        showMessageBox("Grid resimulation of liquids may give wrong results: in liquid mode only particle "
                       "resimulation is supported.",
                       MB_OK | MB_ICONEXCLAMATION);
      }
    }

    // A grid resimulation can reserve as much as the largest grid of its input needs.
    bool estimated = false;
    // Tests the parameter and not kPreallocate, so a value of 1 without an adaptive grid is
    // estimated too.
    if (resim.resimGrid && prealloc != 0) {
      TimeValue start = 0, stop = 0;
      getStartStopTimes(start, stop);
      // The run's times are in ticks and the search wants frames: at 160 ticks per frame a stop of
      // 16000 becomes frame 100, which is still searched.
      FrameRangeCellsCountSearch search(start / GetTicksPerFrame(), stop / GetTicksPerFrame());
      const KyxString input = owner ? owner->getCachePath(3) : KyxString();
      search.enumerate(input.c_str(), KestrixEnum::EnumFiles::kAllFiles);
      // When no file gives a cell count, the limit kind and amount stay as they were and estimated
      // remains false.
      if (search.largestCellCount >= 1) {
        KYXUtils::logMessage(0, "Cache sequence has at most %.0f voxels in cache %d.\n",
                             double(search.largestCellCount), search.largestGridFrame);
        const double r = resim.scale;
        // Scaling each axis by r multiplies the cells by r cubed: 3,000,000 cells at 1.5 become
        // 10,125,000. The limit is kept in whole millions and rounded up, here to 11, so the
        // reserve is never smaller than the estimate.
        const double voxels = std::ceil(double(search.largestCellCount) * r * r * r);
        params.memoryLimitKind = 2;
        params.memoryLimit = int64_t(std::ceil(voxels / 1e6));
        estimated = true;
      }
    }
    // Works out figures for the log line only; no memory is reserved here and no setting is
    // changed.
    if ((core.flags & FluidCoreBase::kPreallocate) != 0 || estimated) {
      unsigned mask = 0;
      const double bytesPerVoxel =
          double(FluidCoreGrid::bytesPerCell(getGridChannelMask(mask), getInt("advtype", 0, 0), isLiquidGridResim()));
      double millions = 0.0, megabytes = 0.0;
      // Kind 2 counts the limit in millions of voxels: a limit of 11 at 40 bytes per voxel is
      // 440,000,000 bytes, logged as 420 MB.
      if (params.memoryLimitKind == 2) {
        millions = double(params.memoryLimit);
        megabytes = bytesPerVoxel * double(params.memoryLimit) * 1e6 / 1048576.0;
      } else {
        // The other kinds start from the memory now available, with a negative reading taken as 0.
        // Kind 0 uses all of it and the rest take the limit as a percentage: 8192 MB at 50 percent
        // is 4096 MB, which at 40 bytes per voxel is logged as 107 million voxels.
        double bytes = double(std::max<int64_t>(LmUtils::getAvailableMemoryMB(), 0)) * 1048576.0;
        if (params.memoryLimitKind != 0) bytes = bytes * double(params.memoryLimit) / 100.0;
        millions = std::floor(1e-6 / bytesPerVoxel * bytes + 0.5);
        megabytes = bytes / 1048576.0;
      }
      KYXUtils::logMessage(0, "Preallocating %.0f million voxels (%.0f MB).\n", millions, megabytes);
    }
  }

  // The running node places the camera that may cut the expansion.
  int32_t limits[6];
  const Matrix3 nodeTm = runningNode ? runningNode->GetObjectTM(t) : Matrix3();
  // Runs at every call, not just the start, because the limits depend on the node's transform at t
  // and have to follow a moving simulator.
  getAdaptiveLimits(nodeTm, t, getFloat("cellsz", 0, 0), limits);
  params.setExpansionLimits(adaptive >= 1, getInt("maxexp", 0, 0) != 0, resim.resimulating, limits);
}

// Brings the grid gizmo up to date for every kind of simulator, then the foam, splash and mist
// confinement for liquid ones. It looks nodes up among the run scene's bodies, so that scene must
// be built before this is called.
void SimComponentMax::setSolverGeometry(TimeValue t) {
  if (solver == nullptr) return;
  setSolverGridGizmo(t);
  auto* liquid = dynamic_cast<LiquidSimObjMax::SimLiquidComponentMax*>(this);
  if (liquid == nullptr) return;
  // The row number ties everything together: the same index selects the helper, the measurer and
  // the body, and below 0 goes to foam, 1 to splashes and 2 to mist. Reordering rows means
  // changing the assignments too. Mist has no switch of its own here and follows "splashes".
  const struct {
    const char* node;
    const char* use;
    const char* system;
  } confinements[3] = {{"fbconfgeom", "usefbconfgeom", "foam"},
                       {"spbconfgeom", "usespbconfgeom", "splashes"},
                       {"mistbconfgeom", "usemistbconfgeom", "splashes"}};
  SceneRigidBody3dsMax* bodies[3] = {};
  for (int i = 0; i < 3; ++i) {
    liquid->setConfineGeometry(t, confinements[i].node, confinements[i].use, confinements[i].system,
                               confineHelpers[i], confineMeasurers[i], bodies[i]);
  }
  // Only the FLIP core's particle systems are born near geometry.
  auto* flip = dynamic_cast<FluidCoreFLIP*>(solver);
  // By now the helpers and measurers are updated whatever the core; other cores just do not
  // receive them.
  if (flip == nullptr) return;
  // Written at every call, null included, so a confinement switched off during the run does not
  // leave the core with the previous step's body. The measurer is passed only when the scene body
  // was found.
  flip->foam.confinementBody = bodies[0] ? flip->findCoreRigidBody(bodies[0]) : nullptr;
  flip->foam.confinementMeasurer = bodies[0] ? confineMeasurers[0] : nullptr;
  flip->splash.confinementBody = bodies[1] ? flip->findCoreRigidBody(bodies[1]) : nullptr;
  flip->splash.confinementMeasurer = bodies[1] ? confineMeasurers[1] : nullptr;
  flip->mist.confinementBody = bodies[2] ? flip->findCoreRigidBody(bodies[2]) : nullptr;
  flip->mist.confinementMeasurer = bodies[2] ? confineMeasurers[2] : nullptr;
}

void LiquidSimObjMax::SimLiquidComponentMax::setConfineGeometry(TimeValue t, const char* nodeParam,
                                                                const char* useParam, const char* systemParam,
                                                                KYXUtils::DistanceMeasurerHelperMax& helper,
                                                                MeshDistanceMeasurer*& measurer,
                                                                SceneRigidBody3dsMax*& body) {
  // Cleared first, so every path that finds no body reports null to the caller.
  body = nullptr;
  INode* node = getNode(nodeParam, 0, 0);
  // Confinement needs the node, a core, its own switch and the switch of the particle system it
  // belongs to; "usefbconfgeom" has no effect while "foam" is 0.
  if (node != nullptr && solver != nullptr && getInt(useParam, 0, 0) != 0 && getInt(systemParam, 0, 0) != 0) {
    updateNodeMesh(helper, &measurer, node, toMatrix3(solver->transforms[3]), t);
    // Can still be null when the node is not among the run's bodies. The mesh has then been
    // updated, but setSolverGeometry passes neither body nor measurer on.
    body = findSceneBody(runScene(*this, runningNode), node, -1);
    return;
  }
  helper.initMeasurer(&measurer);
}

// Refreshes the particle export choice alone, without the other settings. Fire/smoke simulators
// are left out, matching setSolverParams, where only the liquid group sets it.
void SimComponentMax::setSolverExportMask() {
  if (solver == nullptr || dynamic_cast<FireSimObjMax::SimFireComponentMax*>(this) != nullptr) return;
  solver->setParticleExportParams(getString("prt_expmask", 0, 0).c_str());
}

void SimComponentMax::setSolverGridGizmo(TimeValue t) {
  (void)t;
  if (solver == nullptr) return;
  // Cleared before the lookup, so switching the gizmo off or removing its node leaves null and not
  // the body of an earlier step.
  solver->gridGizmo = nullptr;
  INode* gizmo = getInt("usegridgizmo", 0, 0) != 0 ? getNode("gridgizmo", 0, 0) : nullptr;
  if (gizmo != nullptr) solver->gridGizmo = findSceneBody(runScene(*this, runningNode), gizmo, -1);
}
