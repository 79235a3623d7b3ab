// Loading stored frames into the core (restore, a given cache, resimulation input) and saving the core as a
// cache frame at every new frame.
#include "sim/core/frame/FluidCoreFrames.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "kyxutils/FramePattern.h"
#include "kyxutils/Log.h"
#include "platform/win32/Windows.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/frame/FrameFileServices.h"
#include "sim/core/frame/FramePartSysAccess.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/IKyxCache.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/solver/ResimSettings.h"
#include "sim/core/solver/SimParticleSystemBase.h"

using KYXUtils::KyxString;
using KYXUtils::logMessage;

namespace {

constexpr uint32_t kBackupMarker = GridChannels::kBackupMarker;
// Channels a restore always takes besides the solver's own: temperature, velocity, channel 13 and the gas's
// exact temperature (channel 11).
constexpr uint32_t kRestoreChannels = 0x2872;
constexpr uint32_t kAllChannels = 0xFFFFFFFFu;
// Grid channel masks of a resimulation's velocity load, by amplification mode and channel 13.
constexpr uint32_t kWaveletVelocityWith13 = 0x386070;
constexpr uint32_t kWaveletVelocity = 0x384070;
constexpr uint32_t kVelocityWith13 = 0x2070;
constexpr uint32_t kChannel13 = 0x2000;
// Cache-writer and frame-load results used here.
constexpr int kLoadCorrupt = 7;
constexpr int kNoFooter = 13;
constexpr int kWriteFailed = 11;
constexpr int kStopped = 12;
// Message-box answers.
constexpr int kIdAbort = 3;
constexpr int kIdCancel = 2;
constexpr int kIdRetry = 4;

const char* const kDamagedInput =
    "The input cache file is damaged, incomplete or in an unsupported format.\n\nCache files written by "
    "version 2.2 "
    "or older must be simulated again; the results may differ.";
const char* const kResimEnded =
    "The velocity channel data for the resimulation has ended.\nThe simulation stops.";
const char* const kResimSizeMismatch =
    "The resimulation grid size does not match the size of the input cache frame.\nThe simulation stops.";
const char* const kSlowDownRange =
    "The slow-down method works only for playback speeds between 0 and 1.\nAdjust the time curve in the "
    "input "
    "settings or use the general method.";
const char* const kWaveletFallBack =
    "The Grid Wavelet channel was not found, Amp. Method will fall back to Interpolate.\n\nYou can enable "
    "the "
    "Wavelet channel from the 'Output' rollout,\nand then run the base simulation again before resimulating.";
const char* const kEmptyOutputPath = "The output path of the simulation is empty.";
const char* const kEmptyOutputPathHelp =
    "Set the output path in the 'Output' rollout: a folder and a file name with a frame placeholder, such as "
    "C:\\cache\\sim_####.ekv.";
const char* const kFireSmokeOutputHelpLink = "https://www.tavix.com/kestrix/docs/fire-smoke-simulator/output";
const char* const kLiquidOutputHelpLink = "https://www.tavix.com/kestrix/docs/liquid-simulator/output";
const char* const kSimulationPathsHelpLink = "https://www.tavix.com/kestrix/docs/simulation-paths";
const char* const kBadExtension =
    "The extension of the output file name is invalid.\nAppend \".ekv\" or \".vdb\" to the file name.";
const char* const kNoMemoryToSave =
    "Not enough memory to save the cache.\nLower the grid resolution or, with the adaptive grid, lower the "
    "memory "
    "limit or turn off preallocation.";

// The last saved frame of the process, with the reference it holds.
KestrixFrameData* lastSavedFrame = nullptr;

int showMessage(FluidCoreBase* core, const char* text, int flags, const char* helpText = nullptr,
                const char* helpLink = nullptr) {
  FluidCoreBase* current = FluidCoreBase::getCurrentSolver();
  if (!current) current = core;
  if (!current || !current->synchronizer) {
    logMessage(2, "%s\n", text);
    return 0;
  }
  return current->synchronizer->reportMessage(text, flags, helpText, helpLink, nullptr);
}

// Holds the frame-loading lock for a scope; a null lock is none.
class HoldLock {
 public:
  explicit HoldLock(LmUtils::CriticalSection* held) : lock(held) {
    if (lock) lock->enter();
  }
  ~HoldLock() {
    if (lock) lock->leave();
  }
  HoldLock(const HoldLock&) = delete;
  HoldLock& operator=(const HoldLock&) = delete;

 private:
  LmUtils::CriticalSection* lock;
};

int roundedScaled(int size, float scale) {
  const int value = int(std::floor(float(size) * scale + 0.5f));
  return value < 1 ? 1 : value;
}

FluidCoreBase::Stats statsOf(const KestrixFrameData& frame) {
  FluidCoreBase::Stats stats;
  static_assert(sizeof(stats) == KestrixFrameDataMinimal::kStatsBytes, "the statistics block is 392 bytes");
  memcpy(&stats, frame.stats, sizeof(stats));
  return stats;
}

bool holdsVelocity(KestrixFrameData& frame) {
  return frame.listsGridChannel(GridChannels::ChVelX) && frame.listsGridChannel(GridChannels::ChVelY) &&
         frame.listsGridChannel(GridChannels::ChVelZ);
}

bool holdsData(KestrixFrameData& frame) {
  return frame.hasGridChannels() || frame.getParticleSystemCount() > 0;
}

KestrixFrameData* chosenOf(KestrixFrame& holder, const ResimSettings& settings) {
  return settings.useNextFrame ? frameFileServices.nextFrame(holder) : frameFileServices.currentFrame(holder);
}

bool servicesReady(const char* what) {
  if (frameFileServices.installed()) return true;
  logMessage(2, "%s: the cache layer is not installed\n", what);
  return false;
}

}  // namespace

int32_t buildOutputChannelMask(const OutputChannelSwitches& s) {
  const bool fireSmoke = !s.liquid;
  // The packed colour exists only in the system's own files.
  const bool packedColourAllowed = s.outputKind == 1 && !s.cacheless;
  bool velocityVector = s.keepVelocityVector;
  bool waveletUVW = s.keepWavelet;
  bool waveletEnergy = s.keepWavelet;
  if (s.resimulating) {
    switch (s.resimTempChannels) {
      case 0:
        velocityVector = false;
        waveletUVW = waveletEnergy = false;
        break;
      case 1:
        velocityVector = false;
        break;
      case 2:
        waveletUVW = waveletEnergy = false;
        break;
      case 3:
        waveletEnergy = false;
        break;
      default:
        break;
    }
  }
  uint32_t mask = 0;
  if (s.keepTemperature) mask |= 0x2;
  if (s.zmr != 0 || (fireSmoke && s.keepSmoke)) mask |= 0x4;
  if (s.keepColour) {
    if (packedColourAllowed && s.exportColourAsInt && s.storageQuality != 20) {
      mask |= GridChannels::mask(GridChannels::ChRGB32);
    } else {
      mask |= 0x380;
    }
  }
  if (fireSmoke && s.keepFuel) mask |= 0x400;
  if (s.keepAdvectionOrigin) mask |= 0x38000;
  if (s.liquid && s.keepViscosity) mask |= 0x400000;
  if (s.keepTexUVW) mask |= 0x3800000;
  if (fireSmoke && waveletUVW) mask |= 0x380000;
  if (fireSmoke && waveletEnergy) mask |= 0x4000;
  if (s.backupFrame) mask |= kBackupMarker;
  if (velocityVector || s.backupFrame) {
    mask |= FluidCoreBase::kVelocityChannels;
  } else if (s.keepVelocity) {
    mask |= 0x8;
  }
  return int32_t(mask);
}

int loadFrameFile(int time, int ticksPerFrame, const char* pattern, bool bothNeighbours, bool timeBend,
                  const CachePlaybackParams* playback, const char* mapping, KestrixFrame& holder) {
  if (!servicesReady("loadFrameFile")) return 0;
  const int code = frameFileServices.loadFrames(holder, time, ticksPerFrame, pattern, bothNeighbours,
                                                timeBend, playback, mapping);
  if (code == kLoadCorrupt) showMessage(nullptr, kDamagedInput, SimThreadSynchronizer::kMessageError);
  return code;
}

KestrixFrameData* FluidCoreBase::getLastSavedFrame() {
  return lastSavedFrame;
}

bool FluidCoreBase::loadRestartFrame(bool restore, bool loadGiven, int32_t* foundFrame, int requestedFrame,
                                     const char* givenPath, const char* searchPattern, const char* mapping,
                                     KestrixFrameData* startFrame) {
  if (!restore && !loadGiven) return true;
  if (foundFrame) *foundFrame = INT_MIN;
  if (!startFrame || !servicesReady("loadRestartFrame")) return false;
  int code;
  if (restore) {
    KyxString path;
    const int frame = frameFileServices.findBackupFrame(searchPattern, requestedFrame, int32_t(kBackupMarker),
                                                        "", mapping, &path);
    if (foundFrame) *foundFrame = frame;
    if (frame == INT_MIN) return false;
    code = startFrame->loadFromFile(path.c_str(), mapping, 0.0, false, false);
  } else {
    const KyxString givenMapping = frameFileServices.getChannelMapping(givenPath);
    code = startFrame->loadFromFile(givenPath, givenMapping.c_str(), 0.0, false, false);
  }
  if (code == kNoFooter) showMessage(this, kDamagedInput, SimThreadSynchronizer::kMessageError);
  return code == 0;
}

bool FluidCoreBase::loadStartFrames(bool restore, bool loadGiven, bool liquid, int32_t* foundFrame,
                                    int requestedFrame, int time, int ticksPerFrame, const char* givenPath,
                                    const char* searchPattern, const char* companionPattern,
                                    const char* mapping, const CachePlaybackParams* playback,
                                    const ResimSettings& settings, KestrixFrame& holder,
                                    KestrixFrameData* startFrame, KestrixFrameData* secondFrame,
                                    KestrixFrameData** chosenFrame, int32_t* frameOffset, bool* flagOut) {
  if (!servicesReady("loadStartFrames") || !startFrame || !chosenFrame) return false;
  int status = 0;
  bool loaded = false;
  if (restore) {
    KyxString path;
    const int frame = frameFileServices.findBackupFrame(searchPattern, requestedFrame,
                                                        int32_t(kBackupMarker | kVelocityChannels),
                                                        liquid ? "" : companionPattern, mapping, &path);
    if (foundFrame) *foundFrame = frame;
    if (frame != INT_MIN) {
      if (!liquid) {
        const KyxString companion = KYXUtils::expandFramePattern(companionPattern, frame);
        status = startFrame->loadFromFile(companion.c_str(), mapping, 0.0, false, false);
      } else {
        status = secondFrame ? secondFrame->loadFromFile(path.c_str(), mapping, 0.0, false, false) : 0;
        if (status == 0) status = startFrame->loadFromFile(path.c_str(), mapping, 0.0, false, false);
      }
      loaded = status == 0;
    }
  } else if (loadGiven) {
    const int given = KYXUtils::getFrameNumber(givenPath);
    if (given != INT_MAX) {
      if (frameOffset) *frameOffset = given - (ticksPerFrame != 0 ? time / ticksPerFrame : 0);
      const KyxString expanded = KYXUtils::expandFramePattern(searchPattern, given);
      const int check =
          frameFileServices.checkCacheFile(expanded.c_str(), int32_t(kVelocityChannels), nullptr, mapping);
      if (check == 3) {
        status = kNoFooter;
      } else if (check != 0) {
        status = 3;
      } else {
        if (liquid && secondFrame)
          status = secondFrame->loadFromFile(expanded.c_str(), mapping, 0.0, false, false);
        if (status == 0) status = startFrame->loadFromFile(givenPath, mapping, 0.0, false, false);
        loaded = status == 0;
      }
    }
  } else {
    loadFrameFile(time, ticksPerFrame, searchPattern, false, settings.timeBend, playback, mapping, holder);
    KestrixFrameData* chosen = chosenOf(holder, settings);
    *chosenFrame = chosen;
    if (flagOut) *flagOut = chosen && !(chosen->flags & 0x10);
    loaded = chosen && holdsVelocity(*chosen);
  }
  if (status == kNoFooter) showMessage(this, kDamagedInput, SimThreadSynchronizer::kMessageError);
  if (loaded && *chosenFrame) {
    Vec3i size;
    (*chosenFrame)->getGridSize(&size);
    inputFrameSize[0] = size.x;
    inputFrameSize[1] = size.y;
    inputFrameSize[2] = size.z;
    memcpy(inputFrameTransform, (*chosenFrame)->gridTransform, sizeof(inputFrameTransform));
  }
  return loaded;
}

bool FluidCoreBase::initCoreForFrame(bool restore, bool sizeMatches, uint32_t extra,
                                     const int32_t* requestedSize, const ResimSettings& settings,
                                     KestrixFrameData* startFrame) {
  int32_t size[3] = {requestedSize[0], requestedSize[1], requestedSize[2]};
  if (startFrame && (restore && !sizeMatches)) {
    Vec3i box;
    startFrame->getGridSize(&box);
    size[0] = box.x;
    size[1] = box.y;
    size[2] = box.z;
  } else if (startFrame && settings.resimulating) {
    Vec3i box;
    startFrame->getGridSize(&box);
    size[0] = roundedScaled(box.x, settings.scale);
    size[1] = roundedScaled(box.y, settings.scale);
    size[2] = roundedScaled(box.z, settings.scale);
  }
  return initCore(size[0], size[1], size[2], extra, &settings, startFrame);
}

void FluidCoreBase::loadInputFrame(bool restore, bool loadGiven, bool liquid, bool resimStart,
                                   const ResimSettings& settings, KestrixFrameData* startFrame,
                                   KestrixFrameData* secondFrame, LmUtils::CriticalSection* lock) {
  if (!startFrame) return;
  startedFromFrame = true;
  HoldLock hold(lock);
  if (resimStart) {
    loadResimVelocityFrame(*startFrame, lock, settings, kAllChannels, kAllChannels);
  } else if (settings.resimulating && (restore || loadGiven)) {
    const Stats stored = statsOf(*startFrame);
    stats.simTime = stored.simTime;
    stats.frameEndTime = stored.frameEndTime;
    copyChFromFrameData(*startFrame, kAllChannels, kAllChannels, false);
    if (!liquid && secondFrame) loadResimVelocityFrame(*secondFrame, lock, settings, 0, 0);
  } else if (!settings.resimulating && loadGiven) {
    copyChFromFrameData(*startFrame, kAllChannels, kAllChannels, false);
  } else if (startFrame->hasGridChannels()) {
    loadFromFrameData(*startFrame);
  }
}

void FluidCoreBase::loadFromFrameData(KestrixFrameData& frame) {
  const uint32_t mask = getGridChannelMask() | kRestoreChannels;
  Vec3i frameSize;
  frame.getGridSize(&frameSize);
  const Vec3i coreSize = getGridSize();
  // A core smaller than the frame takes the part that fits; nothing is written outside the core.
  const int nx = std::min(frameSize.x, coreSize.x);
  const int ny = std::min(frameSize.y, coreSize.y);
  const int nz = std::min(frameSize.z, coreSize.z);
  for (int c = 0; c < GridChannels::kExpandedCount; ++c) {
    if (c == GridChannels::ChSpeed || !(mask & GridChannels::mask(c)) || !frame.listsGridChannel(c)) continue;
    GridChannelProxy<float>* handle = frame.getGridChannel(c);
    if (!handle || !handle->allocated) continue;
    const float* dense = handle->getDenseData();
    const int32_t* box = handle->box;
    const int64_t bx = box[3] - box[0];
    const int64_t by = box[4] - box[1];
    for (int z = 0; z < nz; ++z) {
      for (int y = 0; y < ny; ++y) {
        for (int x = 0; x < nx; ++x) {
          const float value = dense ? dense[(int64_t(z) * by + y) * bx + x]
                                    : handle->getValueAt(box[0] + x, box[1] + y, box[2] + z);
          setVoxelChannel(getVoxelIndex(x, y, z), c, &value);
        }
      }
    }
  }

  stats = statsOf(frame);
  stats.phaseStamp = stats.startTime = getTimeSeconds();
  dt = frame.dt;
  memcpy(gridMotion, frame.gridMotion, sizeof(gridMotion));
  static_assert(sizeof(transforms[1]) == sizeof(frame.placementTransform), "a transform is twelve floats");
  memcpy(&transforms[1], frame.placementTransform, sizeof(transforms[1]));
  transforms[0] = transforms[1];
  transforms[0].makeInverse();
  flags |= kPlacementSet;

  if (frame.getParticleSystemCount() > 0 && !framePartSysAccess.installed()) {
    logMessage(2, "loadFromFrameData() cannot read frame particle systems\n");
    return;
  }
  for (int i = 0; i < frame.getParticleSystemCount(); ++i) {
    IKyxCacheParticleSystem* source = frame.getParticleSystem(i);
    if (!source) continue;
    SimParticleSystemBase* target = getParticleSystem(source->getName(), true);
    if (!target || !target->isActive()) continue;
    const int count = source->getCount();
    target->setCount(count);
    target->nextId.exchange(uint64_t(framePartSysAccess.getCounter(*source)));
    logMessage(0, "loadFromFrameData() part sys %s, %d particles\n", source->getName(), count);
    for (int c = 0; c < SimParticleSystemBase::kChannelCount; ++c) {
      const void* data = source->hasChannel(c) ? framePartSysAccess.getChannelData(*source, c) : nullptr;
      if (data) {
        target->setChannelData(c, data);
      } else if (c == SimParticleSystemBase::ChID) {
        // Stored without ids: the particles are numbered 1 .. n and the next id follows them.
        std::vector<uint64_t> ids(size_t(count > 0 ? count : 0));
        for (int l = 0; l < count; ++l) ids[size_t(l)] = uint64_t(l) + 1;
        if (count > 0) target->setChannelData(c, ids.data());
        target->nextId.exchange(uint64_t(count > 0 ? count : 0));
      } else if (c == SimParticleSystemBase::ChFlag) {
        target->clearChannel(c);
      }
    }
  }
}

bool FluidCoreBase::loadResimVelocityFrame(KestrixFrameData& frame, LmUtils::CriticalSection* lock,
                                           const ResimSettings& settings, uint32_t gridMask,
                                           uint32_t particleMask) {
  if (!holdsData(frame)) return false;
  waveletStrength = settings.waveletStrength;
  waveletCut = settings.waveletCut;
  int method = isFireSmokeSolver() ? settings.ampMethod : ResimSettings::kInterpolate;
  // Without amplification the wavelets have nothing to add: the channel is not touched.
  if (settings.scale <= 1.0f) method = ResimSettings::kInterpolate;
  bool fellBack = false;
  if (method == 1 || method == 2) {
    GridChannelProxy<float>* wavelet = frame.getGridChannel(GridChannels::ChWaveletEnergy);
    if (!wavelet || !wavelet->allocated) {
      method = ResimSettings::kInterpolate;
      fellBack = true;
    }
  }
  const bool wavelets = method == 1 || method == 2;
  if (gridMask == 0) {
    if (wavelets) {
      gridMask = keepsReflectionChannel() ? kWaveletVelocityWith13 : kWaveletVelocity;
    } else {
      gridMask = keepsReflectionChannel() ? kVelocityWith13 : kVelocityChannels;
    }
  }
  flags = wavelets ? flags | kWaveletAmplification : flags & ~kWaveletAmplification;
  flags = method == 2 ? flags | kAmplificationMethod2 : flags & ~kAmplificationMethod2;
  {
    HoldLock hold(lock);
    copyChFromFrameData(frame, gridMask, particleMask, true);
  }
  if (!holdsVelocity(frame)) return false;
  if (fellBack && !(flags & kWaveletWarningShown)) {
    flags |= kWaveletWarningShown;
    showMessage(this, kWaveletFallBack, SimThreadSynchronizer::kMessageWarning);
  }
  return true;
}

bool FluidCoreBase::loadResimInputFrame(KestrixFrameData& frame, LmUtils::CriticalSection* lock,
                                        const ResimSettings& settings, uint32_t gridMask) {
  if (!holdsData(frame)) return false;
  const bool particlesOnly = settings.resimParticles && !settings.resimGrid;
  flags = particlesOnly ? flags | kResimParticlesOnly : flags & ~kResimParticlesOnly;
  if (settings.resimGrid && settings.resimParticles) return true;
  if ((gridMask & kVelocityChannels) && keepsReflectionChannel()) gridMask |= kChannel13;
  HoldLock hold(lock);
  if (particlesOnly) {
    copyChFromFrameData(frame, gridMask, 0, false);
    return true;
  }
  copyChFromFrameData(frame, 0, kAllChannels, false);
  for (int s = 0; s < particleSystems.count; ++s) {
    SimParticleSystemBase* system = particleSystems[s];
    if (!system) continue;
    const int64_t count = system->getCount();
    for (int c = SimParticleSystemBase::ChPosition; c <= SimParticleSystemBase::ChVelocity; ++c) {
      for (int64_t i = 0; i < count; ++i) {
        float value[3];
        if (system->getChannelValue(uint32_t(i), c, value) == 0) break;
        for (float& v : value) v *= settings.scale;
        system->setChannelValue(uint32_t(i), c, value, false);
      }
    }
  }
  return true;
}

int FluidCoreBase::loadNextResimFrame(int time, int ticksPerFrame, const char* pattern, const char* mapping,
                                      const CachePlaybackParams* playback, const ResimSettings& settings,
                                      LmUtils::CriticalSection* lock, KestrixFrame& holder) {
  if (!servicesReady("loadNextResimFrame")) return 2;
  KestrixFrameData* chosen = nullptr;
  for (;;) {
    const int code =
        loadFrameFile(time, ticksPerFrame, pattern, false, settings.timeBend, playback, mapping, holder);
    chosen = chosenOf(holder, settings);
    if (chosen || settings.cacheWaiting == 0) break;
    // The base simulation may still be writing its frames: wait for this one.
    if (code == kLoadCorrupt) return 2;
    if (stopFlag.load()) return 1;
    Sleep(1000);
  }
  KestrixFrameData* current = frameFileServices.currentFrame(holder);
  if (current && chosen && loadResimInputFrame(*current, lock, settings, uint32_t(exportChannelMask))) {
    Vec3i box;
    chosen->getGridSize(&box);
    const Vec3i size = getGridSize();
    if (size.x == roundedScaled(box.x, settings.scale) && size.y == roundedScaled(box.y, settings.scale) &&
        size.z == roundedScaled(box.z, settings.scale)) {
      if (settings.useNextFrame) return 0;
      if (current->hasGridChannels() && loadResimVelocityFrame(*current, lock, settings, 0, 0)) return 0;
    } else {
      showMessage(this, kResimSizeMismatch, SimThreadSynchronizer::kMessageError);
      return 2;
    }
  }
  showMessage(this, kResimEnded, SimThreadSynchronizer::kMessageWarning);
  return 2;
}

int FluidCoreBase::loadResimFrame(int time, int ticksPerFrame, const char* pattern, const char* mapping,
                                  const CachePlaybackParams* playback, const ResimSettings& settings,
                                  LmUtils::CriticalSection* lock, float playSpeed, KestrixFrame& holder) {
  if (!servicesReady("loadResimFrame")) return 2;
  if (settings.timeBend && settings.timeBendMethod == 0) {
    KestrixFrameData* next = frameFileServices.nextFrame(holder);
    if (!next || !next->hasGridChannels() ||
        !loadResimVelocityFrame(*next, lock, settings, kAllChannels, 0)) {
      showMessage(this, kResimEnded, SimThreadSynchronizer::kMessageWarning);
      return 2;
    }
    const Stats stored = statsOf(*next);
    stats.simTime = stored.simTime;
    stats.frameEndTime = stored.frameEndTime;
    stats.stepCount = stored.stepCount;
    KestrixFrameData* current = frameFileServices.currentFrame(holder);
    if (current) params.frameDuration = float(statsOf(*current).simTime - stored.simTime);
  } else if (settings.timeBend && settings.timeBendMethod == 1) {
    if (!(playSpeed >= 0.0f && playSpeed <= 1.0f)) {
      showMessage(this, kSlowDownRange, SimThreadSynchronizer::kMessageError);
      return 2;
    }
    params.frameDuration *= playSpeed;
  }
  if (!settings.useNextFrame) frameFileServices.releaseFrames(holder);
  KestrixFrame* pair = frameFileServices.createHolder();
  if (!pair) return 0;
  loadFrameFile(time, ticksPerFrame, pattern, true, settings.timeBend, playback, mapping, *pair);
  KestrixFrameData* chosen = chosenOf(*pair, settings);
  if (chosen) {
    Vec3i box;
    chosen->getGridSize(&box);
    inputFrameSize[0] = box.x;
    inputFrameSize[1] = box.y;
    inputFrameSize[2] = box.z;
    memcpy(inputFrameTransform, chosen->gridTransform, sizeof(inputFrameTransform));
  }
  frameFileServices.deleteHolder(pair);
  return 0;
}

void FluidCoreBase::placeGrid(const ResimSettings& settings, const int32_t* requestedSize) {
  const Vec3i size = getGridSize();
  const int32_t current[3] = {size.x, size.y, size.z};
  const float position[3] = {transforms[2].offset.x, transforms[2].offset.y, transforms[2].offset.z};
  for (int i = 0; i < 3; ++i) {
    const int b = settings.resimulating ? roundedScaled(requestedSize[i], settings.scale) : requestedSize[i];
    const int low = i < 2 ? int(position[i] - float(b / 2)) : int(position[i]);
    expansion[i] = low;
    expansion[3 + i] = current[i] - low - b;
  }
}

void FluidCoreBase::matchGridToFrame(const int32_t* size, const float* frameTransform, float scale) {
  const Vec3i gridSize = getGridSize();
  const int32_t current[3] = {gridSize.x, gridSize.y, gridSize.z};
  const float position[3] = {transforms[2].offset.x, transforms[2].offset.y, transforms[2].offset.z};
  int32_t target[3];
  int32_t shift[3];
  bool same = true;
  for (int i = 0; i < 3; ++i) {
    target[i] = roundedScaled(size[i], scale);
    const float wanted = scale == 1.0f ? frameTransform[9 + i] : frameTransform[9 + i] * scale;
    shift[i] = int32_t(std::floor(wanted - position[i] + 0.5f));
    same = same && target[i] == current[i] && shift[i] == 0;
  }
  if (same) return;
  const int32_t changes[6] = {shift[0],
                              shift[1],
                              shift[2],
                              target[0] - shift[0] - current[0],
                              target[1] - shift[1] - current[1],
                              target[2] - shift[2] - current[2]};
  moveGrid(changes);
}

int FluidCoreBase::saveFrame(bool useThirdTransform, KestrixFrameData* targetFrame) {
  if (!servicesReady("saveFrame")) return kStopped;
  if (lastSavedFrame) {
    frameFileServices.releaseFrameRef(lastSavedFrame);
    lastSavedFrame = nullptr;
  }
  const char* link = isLiquidSolver() ? kLiquidOutputHelpLink : kFireSmokeOutputHelpLink;
  // Bad path settings never start an export.
  if (outputPath.length() == 0) {
    showMessage(this, kEmptyOutputPath, SimThreadSynchronizer::kMessageError, kEmptyOutputPathHelp, link);
    return kStopped;
  }
  if (outputPathKind != 1 && outputPathKind != 4) {
    showMessage(this, kBadExtension, SimThreadSynchronizer::kMessageError);
    return kStopped;
  }
  if (!KYXUtils::hasFramePattern(outputPath.c_str())) {
    KyxString text;
    text.format(
        "The output path \"%s\" has no frame number format.\nUse # to generate file names, such as "
        "sim_####.ekv.",
        outputPath.c_str());
    showMessage(this, text.c_str(), SimThreadSynchronizer::kMessageError);
    return kStopped;
  }

  KestrixFrameData* kept = new KestrixFrameData();
  KestrixFrameData* frame = targetFrame ? targetFrame : kept;
  frame->frameNumber = frameNumber;
  frame->flushFlag = flushFileBuffers ? 1 : 0;
  const double start = getTimeSeconds();
  const bool exported = exportToFrameData(
      *frame, storageQuality, targetFrame ? 0 : exportChannelMask,
      useThirdTransform ? &transforms[2] : nullptr, targetFrame != nullptr, uint64_t(compressionBlockSize),
      noParticleCompression || cacheless, outputPathKind == 4 || cacheless, axisMode);
  if (!exported || stopFlag.load()) {
    delete kept;
    if (!exported) {
      showMessage(this, kNoMemoryToSave, SimThreadSynchronizer::kMessageError);
      return kWriteFailed;
    }
    return kStopped;
  }
  logMessage(0, "export frame %d fill: %f <----------------------------- FRAME: %d\n", frameNumber,
             getTimeSeconds() - start, frameNumber);
  if (!frameFileServices.addFrameRef(kept)) {
    delete kept;
    showMessage(this, kNoMemoryToSave, SimThreadSynchronizer::kMessageError);
    return kWriteFailed;
  }
  lastSavedFrame = kept;

  // The solver's extra channel of a backup frame, where the export made it, goes into the file with the
  // channels the user keeps: without it in the file's mask a restore would not read it.
  uint32_t savedMask = uint32_t(exportChannelMask);
  if (outputPathKind == 1 && (savedMask & kBackupMarker))
    savedMask |= frame->channelMask &
                 (GridChannels::mask(GridChannels::ChSolver11) | GridChannels::mask(GridChannels::ChSolver13));
  int result;
  for (;;) {
    const double writeStart = getTimeSeconds();
    result = frame->saveFrame(outputPath.c_str(), savedMask, cacheless);
    logMessage(0, "save time:%f, frame %d, res:%d\n", getTimeSeconds() - writeStart, frameNumber, result);
    if (result != kWriteFailed) break;
    KyxString text;
    text.format(
        "The cache \"%s\" cannot be written.\nCheck that the output path exists, that you may write there "
        "and that there is enough free space.",
        KYXUtils::expandFramePattern(outputPath.c_str(), frameNumber).c_str());
    const int answer = showMessage(this, text.c_str(), SimThreadSynchronizer::kMessageAbortRetryIgnore,
                                   nullptr, kSimulationPathsHelpLink);
    if (answer == kIdRetry) continue;
    if (answer == kIdAbort || answer == kIdCancel) result = kStopped;
    break;
  }
  if (!cacheless) {
    frameFileServices.releaseFrameRef(lastSavedFrame);
    lastSavedFrame = nullptr;
  }
  return result;
}
