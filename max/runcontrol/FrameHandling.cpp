// The main thread's handling of a complete frame: the simulation thread stays blocked until advanceFrame
// releases it or the stop releases every thread.
#include <strings.h>

#include <cstring>

#include "cache/CacheFile.h"
#include "cache/CoreFrameServices.h"
#include "gui/win32/MessageBox.h"
#include "kyxutils/Log.h"
#include "max/runcontrol/FrameProgress.h"
#include "max/runcontrol/ScriptHooks.h"
#include "max/runcontrol/StepHandling.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/KestrixRendDataInterface.h"
#include "max/simulator/PreviewGlobals.h"
#include "max/simulator/SimComponentMax.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/flip/FluidCoreFLIP.h"

using KYXUtils::KyxString;

namespace {

KestrixRendDataInterface* frameRenderComponentOf(SimComponentMax& sim) {
  return sim.owner ? dynamic_cast<KestrixRendDataInterface*>(sim.owner->rendComponent) : nullptr;
}

// The playback of the cache that the render component shows at t.
CachePlaybackParams framePlaybackAt(KestrixRendDataInterface* rend, TimeValue t) {
  if (rend == nullptr) return CachePlaybackParams{1.0f, 0, 0, 0, 0.0f, 0, 0, 0};
  const PlaybackSettings p = rend->getPlaybackSettings(t);
  return CachePlaybackParams{p.play_speed, p.inpoffset, p.playat,      p.inplength,
                             p.t2f,        p.animmode,  p.loadnearest, p.loopjnt};
}

bool hasExtension(const KyxString& path, const char* extension) {
  const char* dot = std::strrchr(path.c_str(), '.');
  return dot != nullptr && strcasecmp(dot + 1, extension) == 0;
}

bool hostHasUserInterface() {
  Interface* ip = GetCOREInterface();
  return !ip->GetQuietMode() && !ip->IsNetServer();
}

}  // namespace

void SimComponentMax::onNewFrame() {
  if (solver == nullptr) return;
  HandlerClock clock;
  if (solver->flags & FluidCoreBase::kNaNFound) {
    simThreads.reportMessage("The simulation stopped because of numerical errors.", MB_OK | MB_ICONERROR,
                             nullptr, nullptr, nullptr);
    stopSim();
    return;
  }
  const int tpf = GetTicksPerFrame();
  const int frame = simTime / tpf;
  if (runningNodeVanished(*this)) {
    stopSim();
    return;
  }
  KYXUtils::logMessage(0, "onNewFrame 1 %f\n", clock.lap());
  solver->params.setFrameDuration(1.0, getFloat("timescale", simTime, 0), GetFrameRate(), true);

  KestrixRendDataInterface* rend = frameRenderComponentOf(*this);
  // The FLIP core writes its frames itself, before it posts the frame.
  if (solver->solverKind == FluidCoreBase::kFlipSolver) {
    if (solver->stopFlag.load() != 0) {
      stopSim();
      return;
    }
  } else {
    const KyxString mapping = getString("usrchmapresim", 0, 0);
    ResimSettings resim;
    getResimSettings(resim, simTime);
    const KyxString inputPath = owner ? owner->getCachePath(3) : KyxString();
    LmUtils::CriticalSection& lock = getFrameLoadingLock();
    if (resim.resimulating) {
      const TimeValue t = timeBendFrame * tpf + simTime;
      const CachePlaybackParams playback = framePlaybackAt(rend, t);
      const int loaded = solver->loadNextResimFrame(t, tpf, inputPath.c_str(), mapping.c_str(), &playback,
                                                    resim, &lock, previewFrame);
      if (loaded == 2) {
        stopSim();
        return;
      }
      // Cancelled while waiting for the input files: the stop that cancelled releases the thread.
      if (loaded != 0) return;
    }
    setSolverExportMask();
    KYXUtils::logMessage(0, "onNewFrame 2 %f\n", clock.lap());
    if ((solver->flags & FluidCoreBase::kRestored) == 0) {
      if (solver->saveFrame(resim.resimulating && !hasExtension(inputPath, "ekv")) != 0) {
        stopSim();
        return;
      }
    }
    if (resim.resimulating) {
      const TimeValue next = (timeBendFrame + 1) * tpf + simTime;
      const CachePlaybackParams playback = framePlaybackAt(rend, next);
      if (solver->loadResimFrame(next, tpf, inputPath.c_str(), mapping.c_str(), &playback, resim, &lock,
                                 timeBendFactor(next), previewFrame) != 0) {
        stopSim();
        return;
      }
    }
  }

  KYXUtils::logMessage(0, "onNewFrame 3 %f\n", clock.lap());
  if (!hostHasUserInterface()) logFrameProgress(frame, dynamic_cast<BaseSimObjMax*>(owner), solver);

  // A stop asked for from inside the time change (A_StopSim in a time-change callback) waits for it to end.
  runFlags |= kRunTimeChange;
  runFlags &= ~kRunStopInTimeChange;
  GetCOREInterface()->SetTime(simTime, TRUE);
  if (runFlags & kRunStopInTimeChange) {
    runFlags &= ~kRunTimeChange;
    stopSim();
    return;
  }
  runFlags &= ~kRunTimeChange;
  // A time-change callback may have stopped the run directly.
  if (solver == nullptr) return;

  if (solver->stats.stepCount == 0 && rend != nullptr &&
      rend->getParams()->getInt("prv_read_cache", 0, 0) == 0) {
    rend->invalidatePreview();
  }
  // The classic GPU preview shows the new frame only after it has been presented again; with "gpu_save" the
  // frame just simulated is saved as an image as well.
  if (currentVolumeVis != nullptr) {
    volumeVisRunMarks.markFramePending(currentVolumeVis);
    if (rend != nullptr && rend->getParams()->getInt("gpu_save", 0, 0) != 0) {
      volumeVisRunMarks.markSavingRunFrames(currentVolumeVis, true);
      rend->saveGPUPreviewFrames(simTime, 1, false);
    }
  }

  runScriptHook(runningNode, ScriptHooks::kNewFrame, false);
  // The hook may have stopped the run (A_StopSim): the stop released the thread and deleted the core.
  if (solver == nullptr) return;

  if (rend != nullptr && rend->getParams()->getInt("rend_sim_frame", 0, 0) != 0) {
    // The host here has no renderer to run a quick render with.
    KYXUtils::logMessage(1, "Rendering the simulated frame %d is skipped: the host has no renderer.\n",
                         frame);
  }
  if (ownerCommunicator != nullptr) ownerCommunicator->update(0, simTime);
  KYXUtils::logMessage(0, "onNewFrame 4 %f\n", clock.lap());
  advanceFrame(simTime);
}

void SimComponentMax::advanceFrame(TimeValue frameTime) {
  HandlerClock clock;
  TimeValue start = 0, stop = 0;
  getStartStopTimes(start, stop);
  simTime += GetTicksPerFrame();
  if (simTime < start) simTime = start;
  if (simTime > stop) {
    stopSim();
  } else if (solver != nullptr) {
    INode* cascade = getInt("usecascade", 0, 0) != 0 ? getNode("cascade", 0, 0) : nullptr;
    SimComponentMax* partner = cascade ? getSimComponent(cascade) : nullptr;
    KestrixRendDataInterface* partnerRend = partner ? frameRenderComponentOf(*partner) : nullptr;
    if (partnerRend != nullptr) {
      partnerRend->loadCacheFrame(frameTime, 0);
      KestrixFrameData* frame = partnerRend->getCurrentFrame();
      auto* flip = dynamic_cast<FluidCoreFLIP*>(solver);
      // Only the FLIP core takes a cascade's particles as its input; the grid core ignores it.
      if (frame != nullptr && flip != nullptr) {
        const Matrix3 tm = cascade->GetNodeTM(frameTime);
        float rows[12];
        for (int r = 0; r < 4; ++r) {
          const Point3 row = tm.GetRow(r);
          rows[r * 3] = row.x;
          rows[r * 3 + 1] = row.y;
          rows[r * 3 + 2] = row.z;
        }
        flip->loadCascadeInput(frame, rows);
      }
    }
    releaseSimThread(*this);
  }
  KYXUtils::logMessage(0, "onNewFrame end %f\n", clock.lap());
}
