/*
 * Connects the core's frame code to the cache layer through a table of function pointers,
 * frameFileServices. The local functions adapt cache classes to the table's plain signatures, and
 * the installer stores them there together with functions that already fit. A global's initialiser
 * runs the installer at program start, and a later explicit call stores the same pointers again.
 * The frame-loading lock is kept here too and is created on first use.
 */
#include "cache/CoreFrameServices.h"

#include <climits>

#include "cache/CacheFile.h"
#include "cache/CacheIO.h"
#include "cache/CacheSequenceSearch.h"
#include "cache/KestrixFrame.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/FrameFileServices.h"

namespace {

int findBackupFrame(const char* pattern, int target, int32_t mask, const char* companion, const char* mapping,
                    KYXUtils::KyxString* path) {
  KestrixEnum::BackupFrameSearch search(target, mask, companion, mapping);
  search.enumerate(pattern, KestrixEnum::EnumFiles::kAllFiles);
  if (path) *path = search.backupPath;
  return search.backupFrame;
}

// A ticksPerFrame of zero or less leaves the holder's frames as they are, while a time that maps
// to no cache frame (INT_MIN) releases them, so the holder does not go on showing the previous
// time.
int loadFrames(KestrixFrame& holder, int time, int ticksPerFrame, const char* pattern, bool bothNeighbours,
               bool timeBend, const CachePlaybackParams* playback, const char* mapping) {
  if (ticksPerFrame <= 0) return FrameLoadResult::kNothing;
  float blendWeight = -1.0f;
  int blendFrame = 0;
  const int cacheTime = timeToCacheFrame(time, ticksPerFrame, timeBend, playback, &blendWeight, &blendFrame);
  if (cacheTime == INT_MIN) {
    holder.releaseFrames();
    return FrameLoadResult::kNothing;
  }
  // loadFrame has no parameter for the loop blend, so the holder carries it and is set before the
  // call.
  holder.loopBlendWeight = blendWeight;
  holder.loopBlendFrame = blendFrame;
  constexpr uint32_t kBothNeighbours = 3;
  const FrameLoadResult result =
      holder.loadFrame(cacheTime, pattern, bothNeighbours ? kBothNeighbours : 0, ticksPerFrame, nullptr, 1.0f,
                       0, false, false, true, 0, 0, mapping);
  return result.code;
}

KestrixFrameData* currentFrame(KestrixFrame& holder) {
  return holder.currentFrame;
}
KestrixFrameData* nextFrame(KestrixFrame& holder) {
  return holder.neighbourB;
}
void releaseFrames(KestrixFrame& holder) {
  holder.releaseFrames();
}
KestrixFrame* createHolder() {
  return new KestrixFrame();
}
void deleteHolder(KestrixFrame* holder) {
  delete holder;
}
// Fixes the second argument, which a one-parameter table entry cannot pass.
KestrixFrameData* addFrameRef(KestrixFrameData* frame) {
  return addFrameDataRef(frame, false);
}

const bool kInstalled = (installCoreFrameServices(), true);

}  // namespace

void installCoreFrameServices() {
  (void)kInstalled;
  frameFileServices.checkCacheFile = checkCacheFile;
  frameFileServices.findBackupFrame = findBackupFrame;
  frameFileServices.getChannelMapping = CacheIO::getChannelMapping;
  frameFileServices.loadFrames = loadFrames;
  frameFileServices.currentFrame = currentFrame;
  frameFileServices.nextFrame = nextFrame;
  frameFileServices.releaseFrames = releaseFrames;
  frameFileServices.createHolder = createHolder;
  frameFileServices.deleteHolder = deleteHolder;
  frameFileServices.addFrameRef = addFrameRef;
  frameFileServices.releaseFrameRef = releaseFrameDataRef;
  frameFileServices.removeEndedWritersTemporaries = removeEndedWritersCacheTemporaries;
}

LmUtils::CriticalSection& getFrameLoadingLock() {
  static LmUtils::CriticalSection lock;
  return lock;
}
