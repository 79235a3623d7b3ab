// Starting, stopping, pausing and resuming a simulator's run on the host's main thread.
//
// One simulator simulates at a time in the process: runningNode is the lock. It is taken before the core is
// initialised and given back on every failure after that point and by the stop. A core exists from its
// creation in a start until the stop deletes it (or a failed start releases it); script callers wait for
// exactly that (A_Wait pumps the main thread's messages until the component has no core).
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cache/CacheIO.h"
#include "cache/CacheSequenceSearch.h"
#include "cache/CoreFrameServices.h"
#include "kyxutils/FramePattern.h"
#include "kyxutils/KyxString.h"
#include "kyxutils/Log.h"
#include "max/runcontrol/ScriptHooks.h"
#include "max/runcontrol/SimDispatch.h"
#include "max/runcontrol/StartChecks.h"
#include "max/runcontrol/StepSceneSetUp.h"
#include "max/runcontrol/scene/ParticleGather3dsMax.h"
#include "max/runcontrol/scene/SimComponentScene.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/IniSettings.h"
#include "max/simulator/KestrixRendDataInterface.h"
#include "max/simulator/ParamLogMax.h"
#include "max/simulator/PreviewGlobals.h"
#include "max/simulator/SimComponentMax.h"
#include "max/simulator/SimThreadCount.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/grid/FluidCoreGrid.h"

using KYXUtils::KyxString;
using KYXUtils::logMessage;

int SimComponentMax::timerCounter = 1;

namespace {

constexpr int kNoFrame = static_cast<int>(0x80000000);
// Identifiers a start tries for its dispatch timer before it gives up.
constexpr int kTimerAttempts = 8;

SimComponentMax* activeComponent = nullptr;

const char* const kAnotherRunning =
    "Another simulator is already running!\nSimultaneous simulation of several simulators is not supported.\n"
    "Please stop the other simulator first.";
const char* const kTimeBendRefused =
    "A resimulation cannot be restored or loaded while the Time Bend controls are on!\n"
    "Please switch the Time Bend controls off first.";
const char* const kPathsDiffer =
    "The simulation output path and the preview input path differ!\nThe preview and the rendering will not "
    "show the results of the current simulation.";
// A combined simulator's old liquid channel, whose conversion the user declined.
const char* const kKindChecksRefused =
    "The simulation setup uses a liquid channel other than temperature!\nThis feature is no longer supported "
    "and the simulation cannot be started this way.";
const char* const kPathsHelp = "See the help about the simulation paths.";
const char* const kPathsLink = "https://www.tavix.com/kestrix/docs/simulation-paths";
const char* const kLoadHelp = "See the help about restoring and loading simulations.";
const char* const kLoadLink = "https://www.tavix.com/kestrix/docs/restore-load";
const char* const kFatalStart =
    "Fatal error during simulation start!\nPlease close other running applications, reduce the grid resolution "
    "and try again.";
const char* const kFatalResimRestore =
    "Fatal error during resimulation restore!\nPlease close other running applications, reduce the grid "
    "resolution and try again.";
const char* const kNoTimer =
    "The simulation cannot run: the host refused its timer (error %d).\nPlease close other running "
    "applications and try again.";

KyxString format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
KyxString format(const char* pattern, ...) {
  char text[1024];
  va_list args;
  va_start(args, pattern);
  vsnprintf(text, sizeof(text), pattern, args);
  va_end(args);
  return KyxString(text);
}

// What a restore tells when it goes on from another frame than the one asked for: the frame it went on from,
// and why the frame asked for could not be it.
KyxString restoreFallbackText(const KyxString& pattern, int asked, int found, int stopFrame) {
  if (asked > stopFrame)
    return format(
        "The restore frame %d lies past the stop frame %d!\nThe simulation was restored from frame %d, the "
        "last "
        "backup frame before it.",
        asked, stopFrame, found);
  const KyxString askedFile = KYXUtils::expandFramePattern(pattern.c_str(), asked);
  const int check = checkCacheFile(askedFile.c_str(), int32_t(GridChannels::kBackupMarker), nullptr, "");
  const char* why = check == CacheCheck::kNoFooter          ? "its backup file is cut short"
                    : check == CacheCheck::kChannelsMissing ? "it is not a backup frame"
                                                            : "its cache file cannot be read";
  return format(
      "The simulation was restored from frame %d, the last backup frame before frame %d!\nFrame %d "
      "cannot be restored: %s.",
      found, asked, asked, why);
}

KyxString nodeName(INode* node) {
  return node != nullptr ? KyxString(node->GetName()) : KyxString("");
}

KyxString cachePathOf(SimComponentMax& sim, int kind) {
  return sim.owner != nullptr ? sim.owner->getCachePath(kind) : KyxString();
}

KestrixRendDataInterface* renderComponentOf(SimComponentMax& sim) {
  return sim.owner != nullptr ? dynamic_cast<KestrixRendDataInterface*>(sim.owner->rendComponent) : nullptr;
}

CachePlaybackParams playbackAt(KestrixRendDataInterface* rend, TimeValue t) {
  if (rend == nullptr) return CachePlaybackParams{1.0f, 0, 0, 0, 0.0f, 0, 0, 0};
  const PlaybackSettings p = rend->getPlaybackSettings(t);
  return CachePlaybackParams{p.play_speed, p.inpoffset, p.playat,      p.inplength,
                             p.t2f,        p.animmode,  p.loadnearest, p.loopjnt};
}

// Twelve floats into a transform: three axis rows, then the translation.
LmUtils::Transform transformOf(const float* rows) {
  LmUtils::Transform t;
  static_assert(sizeof(t) == 12 * sizeof(float), "a transform is twelve floats");
  std::memcpy(&t, rows, sizeof(t));
  return t;
}

// The grid's placement in the core, with its moves (none yet) and both inverses.
void setCoreGridTransform(FluidCoreBase& core, const float* rows) {
  core.transforms[1] = transformOf(rows);
  core.transforms[2] = core.transforms[1];
  core.transforms[0] = core.transforms[1];
  core.transforms[0].makeInverse();
  core.transforms[3] = core.transforms[0];
}

}  // namespace

void setActiveSimComponent(SimComponentMax* component) {
  activeComponent = component;
}

SimComponentMax* getActiveSimComponent() {
  return activeComponent;
}

namespace {
thread_local int simCallbackDepth = 0;
}

SimCallbackScope::SimCallbackScope() {
  ++simCallbackDepth;
}

SimCallbackScope::~SimCallbackScope() {
  --simCallbackDepth;
}

bool insideSimCallbacks() {
  return simCallbackDepth > 0;
}

int SimComponentMax::getSimThreadCount() {
  return ::getSimThreadCount(*this, numaNodes, numaSelected);
}

void SimComponentMax::releaseCore() {
  simThreads.releaseSolver();
  solver = nullptr;
  // The core that used the Active Bodies solver is gone (its bodies wrote their keys): so goes the solver.
  releaseActiveBodySolver();
}

void SimComponentMax::failStart(const char* text, bool heldLock) {
  if (text != nullptr)
    simThreads.reportMessage(text, SimThreadSynchronizer::kMessageError, nullptr, nullptr, nullptr);
  releaseCore();
  if (heldLock) runningNode = nullptr;
}

bool SimComponentMax::startSim(INode* node, const KyxString& cachePath, int restoreFrame, KyxString& error) {
  if (node == nullptr) return false;
  logMessage(0, "%s startSim\n", nodeName(node).c_str());
  const int threads = getSimThreadCount();
  if (runningNode != nullptr) {
    error = kAnotherRunning;
    simThreads.reportMessage(kAnotherRunning, SimThreadSynchronizer::kMessageError, nullptr, nullptr,
                             nullptr);
    return false;
  }

  const bool restore = restoreFrame != kNoFrame;
  const bool load = !restore && cachePath.length() > 0;
  const bool fresh = !restore && !load;
  ResimSettings resim;
  getResimSettings(resim, 0);
  if (!checkBeforeStart(node, restore, load, resim, error)) return false;
  // After the checks: a liquid simulator's checks set its advection to the liquid solver's.
  const bool flip = getInt("advtype", 0, 0) == 4;

  // The run's hooks read "script": what the open editor holds counts, even unsaved.
  scriptEditor.storeScript();

  runParamLog.reset();
  if (getIniSettingInt("LOGGING", "WriteLogPresets", 0) != 0) {
    runParamLog = std::make_unique<CBaseComponent::ParamLogMax>();
    const KyxString path = cachePathOf(*this, 0) + "_simulation";
    runParamLog->setLogPath(path.c_str(), "slog");
    if (owner != nullptr)
      runParamLog->logParamBlocks(owner, -1, CBaseComponent::ParamLogMax::kAllTimes, nodeName(node).c_str(),
                                  node->GetHandle(), nullptr);
  }

  if (!simThreads.createSolver(flip, threads)) {
    simThreads.reportMessage(kFatalStart, SimThreadSynchronizer::kMessageError, nullptr, nullptr, nullptr);
    return false;
  }
  solver = simThreads.solver;

  // The Active Bodies object's parameters involved here (its layer name and pairs) are not animated: time 0.
  prepareActiveBodies(restore);

  KyxString channelMap = getString("usrchmap", 0, 0);
  timeBendFrame = 0;
  KestrixFrameData startFrame;
  KestrixFrameData secondFrame;
  KestrixFrameData* loadedFrame = &startFrame;
  int32_t foundFrame = restoreFrame;
  bool scaleFromFrame = false;
  TimeValue startTime0 = 0, stopTime0 = 0;
  getStartStopTimes(startTime0, stopTime0);
  const int tpf = GetTicksPerFrame();
  KestrixRendDataInterface* rend = renderComponentOf(*this);
  bool loaded;
  if (resim.resimulating) {
    const KyxString input = cachePathOf(*this, 3);
    const KyxString output = cachePathOf(*this, 2);
    channelMap = CacheIO::getChannelMapping(input.c_str());
    setString("usrchmapresim", 0, channelMap.c_str(), 0);
    const CachePlaybackParams playback = playbackAt(rend, startTime0);
    loaded = solver->loadStartFrames(restore, load, flip, &foundFrame, restoreFrame, startTime0, tpf,
                                     cachePath.c_str(), input.c_str(), output.c_str(), channelMap.c_str(),
                                     &playback, resim, previewFrame, &startFrame, &secondFrame, &loadedFrame,
                                     &timeBendFrame, &scaleFromFrame);
  } else {
    const KyxString output = cachePathOf(*this, 0);
    loaded = solver->loadRestartFrame(restore, load, &foundFrame, restoreFrame, cachePath.c_str(), output.c_str(),
                                      channelMap.c_str(), &startFrame);
  }
  if (!loaded || loadedFrame == nullptr) {
    if (fresh && !resim.resimulating) {
      releaseCore();
      return false;
    }
    const char* word = load ? "load" : restore ? "restore" : "start";
    KyxString text;
    if (resim.resimulating) {
      previewFrame.releaseFrames();
      text = format(
          "Cannot %s the resimulation!\nPlease make sure that the velocity grid channel was written when the input "
          "was simulated, and that cache files exist in the resimulation input path.",
          word);
    } else {
      text = format(
          "Cannot find the backup marker of the simulation to %s!\nPlease simulate with a positive backup "
          "interval and make sure that the *.ekv cache files exist.",
          restore ? "restore" : "load");
    }
    simThreads.reportMessage(text.c_str(), SimThreadSynchronizer::kMessageError, kLoadHelp, kLoadLink,
                             nullptr);
    releaseCore();
    return false;
  }

  if (restore && foundFrame * tpf < startTime0) {
    failStart(
        "The restore frame is before the simulation start frame!\nPlease move the time slider forward to a "
        "later frame.",
        false);
    return false;
  }
  if (restore && foundFrame != restoreFrame) {
    const KyxString told =
        restoreFallbackText(cachePathOf(*this, 0), restoreFrame, foundFrame, stopTime0 / tpf);
    simThreads.reportMessage(told.c_str(), SimThreadSynchronizer::kMessageWarning, kLoadHelp, kLoadLink,
                             nullptr);
  }
  const TimeValue runTime = restore ? foundFrame * tpf : startTime0;
  simTime = startTime = lastStepTime = runTime;
  GetCOREInterface()->SetTime(runTime, TRUE);
  GetCOREInterface()->RedrawViews(runTime);

  if (restore) solver->flags |= FluidCoreBase::kRestored;
  if (resim.resimulating) solver->flags |= FluidCoreGrid::kResimulationStart;

  int32_t cells[3];
  for (int axis = 0; axis < 3; ++axis) cells[axis] = getGridCells(axis, runTime);
  bool sameGrid = false;
  if (!restore && resim.resimGrid) {
    Vec3i box;
    loadedFrame->getGridSize(&box);
    sameGrid = cells[0] == box.x && cells[1] == box.y && cells[2] == box.z;
  }

  float gridTransform[12];
  if (restore || resim.resimulating) {
    std::memcpy(gridTransform, loadedFrame->gridTransform, sizeof(gridTransform));
    if (scaleFromFrame) {
      const float* m = loadedFrame->gridTransform;
      solver->params.gridScale = (std::fabs(m[0] + m[1] + m[2]) + std::fabs(m[3] + m[4] + m[5]) +
                                  std::fabs(m[6] + m[7] + m[8])) *
                                 (1.0f / 3.0f);
    }
  } else {
    computeDefaultGridTransform(gridTransform);
  }
  if ((fresh && resim.resimGrid) || sameGrid)
    for (float& v : gridTransform) v *= resim.scale;
  setCoreGridTransform(*solver, gridTransform);

  updateGridFromNode(node, runTime);
  runningNode = node;

  setSolverParams(true);
  unsigned mask = 0;
  getGridChannelMask(mask);
  simThreads.message = "";
  const bool initialised = solver->initCoreForFrame(restore, sameGrid, mask, cells, resim,
                                                    fresh && !resim.resimulating ? nullptr : loadedFrame);
  // A core that could not take its grid reports it through the stop flag; a false answer is the same failure.
  if (!initialised || solver->stopFlag.load() != 0) {
    // Posted on the main thread, the core's report of the memory it lacked reaches nobody: it is told here.
    if ((solver->flags & FluidCoreBase::kOutOfMemory) != 0 && simThreads.message.length() > 0)
      simThreads.reportMessage(simThreads.message.c_str(), SimThreadSynchronizer::kMessageError, nullptr,
                               nullptr, nullptr);
    failStart(kFatalStart, true);
    return false;
  }

  if (solver->isLiquidSolver()) {
    const FluidCoreParams& p = solver->params;
    if ((solver->flags & FluidCoreBase::kFoam) != 0 && p.foamPattern != 0.0f &&
        (2.0f * p.foamPatternSize > float(cells[0]) || 2.0f * p.foamPatternSize > float(cells[1])))
      messageBoxDontShow(
          "The foam pattern radius is too large for the grid!\nThis may cause unrealistic foam behaviour.", 26,
          SimThreadSynchronizer::kMessageWarning);
    if ((solver->flags & FluidCoreBase::kSplashes) != 0 && p.splashFreeFall != 0.0f && p.fillAsOcean)
      messageBoxDontShow(
          "Filling an ocean together with the free-fall splash birth may make splashes appear over the whole "
          "simulator!\nPlease switch the free-fall birth off.",
          33, SimThreadSynchronizer::kMessageWarning);
  }

  if (!(fresh && !resim.resimulating))
    solver->loadInputFrame(restore, load, flip, fresh && resim.resimulating, resim, loadedFrame, &secondFrame,
                           &getFrameLoadingLock());

  if ((resim.resimulating || restore) && solver->params.adaptive > 0) solver->placeGrid(resim, cells);
  if (resim.resimulating && restore) {
    const KyxString input = cachePathOf(*this, 3);
    const CachePlaybackParams playback = playbackAt(rend, runTime);
    if (solver->loadResimFrame(runTime, tpf, input.c_str(), channelMap.c_str(), &playback, resim,
                               &getFrameLoadingLock(), timeBendFactor(runTime), previewFrame) == 2) {
      failStart(kFatalResimRestore, true);
      return false;
    }
  }

  setSolverParams(false);
  // The systems' export masks hold from the first step on: a channel that is asked for, such as the
  // particle ids, must exist before the first particle is born.
  setSolverExportMask();

  if (load) solver->params.initialFillLevel = -1e9f;
  if (fresh) addPluginForceOperators(*this, node, simTime);
  startActiveBodySolver();

  if (!simThreads.startSimulator()) {
    failStart(kFatalStart, true);
    return false;
  }
  logMessage(0, "output: %s\n", cachePathOf(*this, 102).c_str());

  runFlags |= kRunRunning;
  setActiveSimComponent(this);
  // The host may refuse an identifier it still holds (183) or run out of handles (1158): the next identifier is
  // tried, a few times. Without a timer nothing would ever answer the simulation threads, so the run ends then.
  HWND mainWindow = GetCOREInterface()->GetMAXHWnd();
  DWORD timerError = 0;
  simThreads.timerId = 0;
  for (int attempt = 0; attempt < kTimerAttempts && simThreads.timerId == 0; ++attempt) {
    const int id = ++timerCounter;
    simThreads.timerId = SetTimer(mainWindow, UINT_PTR(id), 1, dispatchSimEvents);
    if (simThreads.timerId != 0) break;
    timerError = GetLastError();
    logMessage(1, "Timer %d could not be created: %d\n", id, int(timerError));
    if (timerError != ERROR_ALREADY_EXISTS && timerError != ERROR_NO_MORE_USER_HANDLES) break;
  }
  if (simThreads.timerId == 0) {
    error = format(kNoTimer, int(timerError));
    runFlags &= ~kRunRunning;
    setActiveSimComponent(nullptr);
    failStart(error.c_str(), true);
    return false;
  }

  // A hook may stop the run (A_StopSim): nothing below may touch the core without looking again.
  runScriptHook(node, ScriptHooks::kBegin, fresh);
  return true;
}

bool SimComponentMax::checkBeforeStart(INode* node, bool restore, bool load, const ResimSettings& settings,
                                       KyxString& error) {
  if (settings.timeBend && (load || restore)) {
    error = kTimeBendRefused;
    simThreads.reportMessage(kTimeBendRefused, SimThreadSynchronizer::kMessageError, nullptr, nullptr,
                             nullptr);
    return false;
  }
  // A run that cannot start at all is told the way a failed start is: the script that started it goes on.
  const KyxString unsound = unsoundStartReason(*this, node);
  if (unsound.length() > 0) {
    simThreads.reportMessage(unsound.c_str(), SimThreadSynchronizer::kMessageError, nullptr, nullptr,
                             nullptr);
    return false;
  }
  if (!settings.resimulating && !(cachePathOf(*this, 0) == cachePathOf(*this, 1).c_str()))
    messageBoxDontShow(kPathsDiffer, 6, SimThreadSynchronizer::kMessageWarning, kPathsHelp, kPathsLink);
  // Then what the simulator's kind checks over its sources and settings.
  auto* simulator = dynamic_cast<BaseSimObjMax*>(owner);
  if (simulator != nullptr && checkSimulatorBeforeStart(simulator, node) == 0) {
    error = kKindChecksRefused;
    return false;
  }
  return true;
}

void SimComponentMax::stopSim() {
  if (solver == nullptr && simThreads.solver == nullptr) return;
  INode* node = runningNode;
  logMessage(0, "StopSim %s\n", nodeName(node).c_str());
  releaseCore();
  logMessage(0, "Solver Deleted\n");
  KYXUtils::verboseLogging.store(1);
  SimComponentScene::releaseForceOperators(this);
  runParamLog.reset();
  previewFrame.releaseFrames();
  if (currentVolumeVis != nullptr) volumeVisRunMarks.markSavingRunFrames(currentVolumeVis, false);
  onStopSim();
  if (node != nullptr) runScriptHook(node, ScriptHooks::kEnd, false);
  if (ownerCommunicator != nullptr) ownerCommunicator->update(0, simTime);
  logMessage(0, "End stopSim\n\n");
}

void SimComponentMax::onStopSim() {
  logMessage(0, "Begin onStopSim\n");
  if ((runFlags & kRunRunning) == 0) return;
  // With a core the stop deletes it first and comes back here for the rest.
  if (solver != nullptr || simThreads.solver != nullptr) {
    stopSim();
    return;
  }
  runFlags &= ~kRunRunning;
  // The legacy volume visualisation keeps no run state here, so there is no "running" bit to clear.
  if (simThreads.timerId != 0) KillTimer(GetCOREInterface()->GetMAXHWnd(), simThreads.timerId);
  simThreads.timerId = 0;
  simThreads.pendingEvent.store(0);
  runningNode = nullptr;
  setActiveSimComponent(nullptr);
  logMessage(0, "onStopSim 1\n");
  ParticleGather3dsMax::leaveParticleFlowRenderStates();
  KestrixRendDataInterface* rend = renderComponentOf(*this);
  if (rend != nullptr && rend->getParams()->getInt("prv_read_cache", 0, 0) == 1) rend->invalidatePreview();
  // The frame the simulator shows (and the script's grid functions read) is the one at the host's time, as
  // after any time change: the one loaded while the run went on was taken before its file was written.
  if (rend != nullptr) {
    rend->releaseCurrentFrame();
    rend->loadCacheFrame(GetCOREInterface()->GetTime(), 1);
  }
  logMessage(0, "onStopSim 2\n");
  updateSimButtons();
  logMessage(0, "onStopSim 3\n");
  if (!rolloutsShown) destroyRollouts();
  logMessage(0, "End onStopSim\n");
}

void SimComponentMax::pauseSim() {
  if (auto* simulator = dynamic_cast<KestrixSimulatorInterface*>(owner)) simulator->pauseSimulation();
  updateSimButtons();
}

void SimComponentMax::resumeSim() {
  if (auto* simulator = dynamic_cast<KestrixSimulatorInterface*>(owner)) simulator->resumeSimulation();
  updateSimButtons();
}

void SimComponentMax::destroyRollouts() {
  closeRollouts();
}

TimeValue SimComponentMax::getSimTime() {
  // Before its first step the core has no frame yet (its frame ends at 0): nothing of the frame is done.
  if (solver == nullptr || solver->params.frameDuration == 0.0f || solver->stats.frameEndTime <= 0.0)
    return simTime;
  const double frameStart = solver->stats.frameEndTime - double(solver->params.frameDuration);
  double done = (solver->stats.simTime - frameStart) / double(solver->params.frameDuration);
  // A core that reached its frame's end has handed the frame over: simTime has moved on to the next frame
  // already, of which nothing is done yet. The core ends a frame in the step that begins with less than 1 %
  // of it to go, and its time, a sum of steps, may end just short of the frame's end: that step is the
  // frame's end too, whatever the steps per frame.
  if (!(done >= 0.0 && done <= 0.99)) done = 0.0;
  return simTime + TimeValue(std::floor(double(GetTicksPerFrame()) * done + 0.5));
}
