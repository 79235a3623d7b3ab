// The export of the solver core into a frame record, once per simulated frame: the grid channels the cache
// keeps (compressed, or expanded for external formats), every particle system channel by channel, and the
// frame's boxes, transforms and statistics. With the update flag an existing record is refreshed in place.
#include <cfloat>
#include <climits>
#include <cstring>

#include "kyxutils/Log.h"
#include "kyxutils/Version.h"
#include "platform/win32/Windows.h"
#include "sim/core/compress/CompressGridChannel.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/frame/FramePartSysExport.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/IKyxCache.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/frame/ParticleChannelArity.h"
#include "sim/core/frame/ParticleExportSimMT.h"
#include "sim/core/frame/ParticleSortTree.h"
#include "sim/core/solver/SimParticleSystemBase.h"

using KYXUtils::logMessage;

FramePartSysExport framePartSysExport;

static_assert(sizeof(LmUtils::Transform) == 12 * sizeof(float), "a transform is stored as twelve floats");

namespace {

// The name of a frame particle system that no core system owns (any longer).
const char* const kUnusedSystemName = "_##_";
// Bytes of the scratch buffer of the grid channel compression.
constexpr int64_t kScratchBytes = 100000;

int findFrameSystem(KestrixFrameData& frame, const char* name, bool ignoreCase) {
  if (name == nullptr) return -1;
  for (int i = 0; i < frame.getParticleSystemCount(); ++i) {
    IKyxCacheParticleSystem* system = frame.getParticleSystem(i);
    const char* own = system != nullptr ? system->getName() : nullptr;
    if (own == nullptr) continue;
    if (ignoreCase ? _stricmp(own, name) == 0 : strcmp(own, name) == 0) return i;
  }
  return -1;
}

void removeFrameSystem(KestrixFrameData& frame, int index) {
  KYXUtils::KyxArray<IKyxCacheParticleSystem*>& systems = frame.particleSystems;
  delete systems.data[index];
  for (int i = index + 1; i < systems.count; ++i) systems.data[i - 1] = systems.data[i];
  systems.setSize(systems.count - 1);
}

// Update mode: every frame system the core no longer has is emptied and marked unused; the core's systems
// that the frame lacks take over marked systems, then new ones; marked systems left over are removed.
bool matchFrameSystems(FluidCoreBase& core, KestrixFrameData& frame) {
  for (int i = 0; i < frame.getParticleSystemCount(); ++i) {
    IKyxCacheParticleSystem* system = frame.getParticleSystem(i);
    if (system == nullptr || core.getParticleSystem(system->getName(), false) != nullptr) continue;
    framePartSysExport.clear(*system);
    framePartSysExport.setName(*system, kUnusedSystemName);
  }
  KYXUtils::KyxArray<SimParticleSystemBase*> missing;
  for (SimParticleSystemBase* system : core.particleSystems) {
    if (system == nullptr || findFrameSystem(frame, system->getName(), true) >= 0) continue;
    const int unused = findFrameSystem(frame, kUnusedSystemName, false);
    if (unused >= 0) {
      framePartSysExport.setName(*frame.getParticleSystem(unused), system->getName());
    } else if (!missing.append(system)) {
      return false;
    }
  }
  if (missing.count > 0) {
    // Appended behind the frame's systems, so that no system of the frame is dropped on the way.
    const int old = frame.getParticleSystemCount();
    frame.setParticleSystemCount(old + missing.count);
    if (frame.getParticleSystemCount() != old + missing.count) return false;
    for (int i = 0; i < missing.count; ++i) {
      IKyxCacheParticleSystem* added = frame.getParticleSystem(old + i);
      if (added == nullptr) return false;
      framePartSysExport.setName(*added, missing[i]->getName());
    }
  } else {
    for (int i = frame.getParticleSystemCount() - 1; i >= 0; --i) {
      IKyxCacheParticleSystem* system = frame.getParticleSystem(i);
      if (system != nullptr && system->getName() != nullptr &&
          strcmp(system->getName(), kUnusedSystemName) == 0) {
        removeFrameSystem(frame, i);
      }
    }
  }
  return true;
}

}  // namespace

bool FluidCoreBase::exportToFrameData(KestrixFrameData& frame, int quality, int channelMask,
                                      const LmUtils::Transform* transform, bool update, uint64_t blockSize,
                                      bool noParticleCompression, bool expanded, int exportAxisMode) {
  const double start = getTimeSeconds();
  auto elapsed = [start] { return getTimeSeconds() - start; };
  logMessage(0, "exportToFrameData\n");

  // Grid part.
  frame.versionText = "* " + KYXUtils::getFullVersionString();
  frame.frameDuration = params.frameDuration;
  memcpy(frame.stats, &stats, sizeof(frame.stats));
  frame.dt = dt;
  memcpy(frame.placementTransform, &transforms[1], sizeof(frame.placementTransform));
  if (flags & kExternalWind) {
    memcpy(frame.gridMotion, gridMotion, sizeof(frame.gridMotion));
  } else {
    memset(frame.gridMotion, 0, sizeof(frame.gridMotion));
  }
  const Vec3i size = getGridSize();
  const int32_t box[6] = {0, 0, 0, size.x, size.y, size.z};
  memcpy(frame.gridBox, box, sizeof(box));
  // The extents of the grid before its adaptive growth.
  const int extent[3] = {size.x - expansion[0] - expansion[3], size.y - expansion[1] - expansion[4],
                         size.z - expansion[2] - expansion[5]};
  if (transform != nullptr) {
    memcpy(frame.gridTransform, transform, sizeof(frame.gridTransform));
  } else {
    buildGridTransform(frame.gridTransform, 1.0f / params.gridScale, extent[0], extent[1], extent[2],
                       exportAxisMode, false);
    for (int k = 0; k < 3; ++k) frame.gridTransform[9 + k] += float(expansion[k]);
  }

  // A backup frame is what a restored run goes on from: its channels keep every value exactly, or the restored
  // run would start from rounded particles and voxels and part from the run it restores.
  if (flags & kBackupFrame) quality = kLosslessStorageQuality;
  const bool keepGrid = update && channelMask == 0;
  uint32_t mask = uint32_t(channelMask);
  if (!keepGrid) {
    if (flags & kBackupFrame) mask |= kVelocityChannels;
    if (mask & kVelocityChannels) {
      mask &= ~GridChannels::mask(GridChannels::ChSpeed);
      // The liquid's backup keeps the pressure its next solve starts from.
      if ((flags & kBackupFrame) && (params.reflectionOption != 0 || isLiquidSolver()))
        mask |= GridChannels::mask(GridChannels::ChSolver13);
      // The gas's backup keeps its temperature as the solver holds it, in units of 300 K: the kelvins of
      // channel 1 do not convert back to the same float for about one cell in eight, and a restored plume
      // parted from the run it restores by 1-4 % of its smoke within 25 frames.
      if ((flags & kBackupFrame) && isFireSmokeSolver() && params.liquid == 0)
        mask |= GridChannels::mask(GridChannels::ChSolver11);
    }
    frame.channelMask = mask;
  }
  compressor.sharedJobSet = jobSet;
  compressor.threadCount = threadCount > 0 ? threadCount : -1;

  if (!keepGrid && !expanded) {
    GridChannelProxy<float> channel;
    KYXUtils::KyxArray<uint8_t, int64_t> scratch;
    if (!channel.allocate(frame.gridBox, frame.gridTransform) || !scratch.setSize(kScratchBytes)) {
      logMessage(2, "channelFromCore\n");
      return false;
    }
    for (int id = 0; id < GridChannels::ChCount; ++id) {
      if (stopFlag.load() != 0) return true;
      frame.compressedChannels[id].setSize(0);
      const uint32_t bit = GridChannels::mask(id);
      if (!(mask & bit)) continue;
      float minimum = FLT_MAX, maximum = -FLT_MAX;
      if (getGridChannelFromCore(id, &channel, &minimum, &maximum)) {
        frame.channels[id].min = minimum;
        frame.channels[id].max = maximum;
        if (!compressGridChannel(frame, id, quality, blockSize, compressor, channel, scratch)) {
          logMessage(2, "compressGridChannelEKV %d\n", id);
          return false;
        }
      } else {
        logMessage(1, "getGridChannelFromCore skip %d\n", id);
        // The mask lists exactly the channels the frame holds.
        frame.channelMask &= ~bit;
      }
    }
    if (mask & kVelocityChannels) {
      float minimum = FLT_MAX, maximum = -FLT_MAX;
      getGridChannelFromCore(GridChannels::ChSpeed, nullptr, &minimum, &maximum);
      if (minimum <= maximum) {
        frame.channels[GridChannels::ChSpeed].min = minimum;
        frame.channels[GridChannels::ChSpeed].max = maximum;
      }
    }
    int64_t words = 0;
    for (const KYXUtils::KyxArray<int32_t, int64_t>& record : frame.compressedChannels) words += record.count;
    frame.compressedTotal = words;
  } else if (!keepGrid) {
    for (int id = 0; id < GridChannels::ChCount; ++id) {
      const uint32_t bit = GridChannels::mask(id);
      if (!(mask & bit)) continue;
      if (stopFlag.load() != 0) return true;
      GridChannelProxy<float>& handle = frame.channels[id];
      if (!handle.allocate(frame.gridBox, frame.gridTransform)) return false;
      float minimum = FLT_MAX, maximum = -FLT_MAX;
      if (getGridChannelFromCore(id, &handle, &minimum, &maximum)) {
        handle.min = minimum;
        handle.max = maximum;
      } else {
        // Unfilled storage must not pass for the channel.
        handle.release();
        frame.channelMask &= ~bit;
      }
    }
  }

  for (int j = 0; j < 6; ++j) {
    const int e = extent[j % 3];
    frame.expansionRatios[j] = e >= 1 ? float(expansion[j]) / float(e) : 0.0f;
  }
  logMessage(0, "exportToFrameData 1 %f\n", elapsed());

  // Particle part.
  if (particleSystems.count > 0 || frame.getParticleSystemCount() > 0) {
    if (!framePartSysExport.installed()) {
      logMessage(2, "exportToFrameData: the frame's particle systems cannot be written\n");
      return false;
    }
  }
  if (!update) {
    frame.setParticleSystemCount(particleSystems.count);
    if (frame.getParticleSystemCount() != particleSystems.count) {
      logMessage(2, "exportToFrameData: the frame's particle systems cannot be made\n");
      return false;
    }
  } else if (!matchFrameSystems(*this, frame)) {
    logMessage(2, "exportToFrameData: the frame's particle systems cannot be made\n");
    return false;
  }
  logMessage(0, "exportToFrameData 2 %f\n", elapsed());

  if (particleExporter == nullptr) particleExporter = new ParticleExportSimMT();
  ParticleExportSimMT& exporter = *static_cast<ParticleExportSimMT*>(particleExporter);
  // The job outlives this call; it must not keep pointers into it.
  struct Detach {
    ParticleExportSimMT& job;
    ~Detach() {
      job.buffer = nullptr;
      job.bounds = nullptr;
      job.system = nullptr;
    }
  } detach{exporter};
  exporter.createJobs(jobSet, threadCount > 0 ? threadCount : -1,
                      synchronizer != nullptr ? synchronizer->nodeTable : nullptr,
                      synchronizer != nullptr ? synchronizer->usableNodes : nullptr);
  for (int k = 0; k < 3; ++k) {
    frame.particleBounds[k] = 1e20f;
    frame.particleBounds[3 + k] = -1e20f;
  }
  logMessage(0, "exportToFrameData 3 %f\n", elapsed());

  KYXUtils::KyxArray<uint8_t, int64_t> staging;
  for (int k = 0; k < frame.getParticleSystemCount(); ++k) {
    IKyxCacheParticleSystem* target = frame.getParticleSystem(k);
    SimParticleSystemBase* source;
    if (!update) {
      source = particleSystems[k];
      if (source == nullptr) continue;
    } else {
      source = target != nullptr ? getParticleSystem(target->getName(), true) : nullptr;
      if (source == nullptr || !source->isResimulated()) continue;
    }
    if (target == nullptr) {
      logMessage(2, "exportToFrameData: the frame has no particle system %d\n", k);
      return false;
    }
    if (update) framePartSysExport.clear(*target);

    exporter.system = source;
    const int64_t count = source->getCount();
    if (count < 0 || count > INT_MAX) {
      logMessage(2,
                 "exportToFrameData: particle system %s holds %lld particles, more than a frame can keep\n",
                 source->getName(), static_cast<long long>(count));
      return false;
    }
    framePartSysExport.setName(*target, source->getName());
    framePartSysExport.setHeader(*target, source->getKind(), int32_t(count), int64_t(source->nextId.load()));
    if (count == 0) continue;

    if (source->getSystemFlags() & SimParticleSystemBase::kSortBeforeExport) {
      ParticleSortTree tree(source);
      if (!tree.build(int(count), false, true, true) ||
          (tree.modeFlags & KYXUtils::KyxKDTree::kModeAborted) || tree.pointOrder == nullptr) {
        return false;
      }
      logMessage(0, "exportToFrameData 4 for system %d: %f\n", k, elapsed());
      source->reorder(tree.pointOrder);
      logMessage(0, "exportToFrameData 5 for system %d: %f\n", k, elapsed());
    }

    const uint32_t channels = source->getExportChannelMask((flags & kBackupFrame) != 0);
    for (int c = 0; c < SimParticleSystemBase::kChannelCount; ++c) {
      if (!(channels & (1u << c)) || !source->hasChannel(c)) continue;
      const int arity = particleChannelArity(c);
      const int64_t bytes = int64_t(arity) * count * 4;
      if (!staging.setSize(bytes, nullptr, true)) {
        logMessage(
            2, "Not enough memory to compress particle channel %d of particle system %s! Required %.2f GB.\n",
            c, source->getName(), double(bytes) / 1073741824.0);
        return false;
      }
      exporter.channel = c;
      exporter.arity = arity;
      exporter.buffer = &staging;
      exporter.bounds = frame.particleBounds;
      exporter.distributeRange(count);
      exporter.runMTJobProc(&exporter, &ParticleExportSimMT::gatherRange, nullptr);
      logMessage(0, "exportToFrameData 6 for system %d, chan %d: %f\n", k, c, elapsed());
      if (!exporter.exportChannel(*target, c, staging, quality, noParticleCompression, expanded)) return false;
      logMessage(0, "exportToFrameData 7 for system %d, chan %d: %f\n", k, c, elapsed());
    }
  }
  return true;
}
