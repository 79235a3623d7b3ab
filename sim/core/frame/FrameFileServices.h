// What the core's frame loading and saving (FluidCoreFrames.cpp) needs of cache files, cache sequences and
// the frame list: all of it lives in the cache layer, which lies above the core. The cache layer fills this
// table (installCoreFrameServices, cache/CoreFrameServices.h) as it installs the frame's particle-system
// hooks; until then the core's loads find nothing and its saves fail with a logged message.
#pragma once

#include <cstdint>

#include "kyxutils/KyxString.h"

class KestrixFrame;
class KestrixFrameData;
struct CachePlaybackParams;

struct FrameFileServices {
  // The header check of a cache file: 0 every channel of the mask present, 1 channels missing, 2 unreadable,
  // 3 no footer.
  int (*checkCacheFile)(const char* path, int32_t mask, int64_t* largestCellCount,
                        const char* mapping) = nullptr;
  // The latest frame at or before the target whose file holds the mask (and whose companion file of the same
  // frame exists, with a companion pattern); INT_MIN when none. Its file goes to *path.
  int (*findBackupFrame)(const char* pattern, int target, int32_t mask, const char* companion,
                         const char* mapping, KYXUtils::KyxString* path) = nullptr;
  // The channel-mapping text of a cache sequence.
  KYXUtils::KyxString (*getChannelMapping)(const char* pattern) = nullptr;
  // Maps the time to a cache frame with the playback settings (time bend switches them on) and loads it, or
  // both neighbours, into the holder. The frame-load result code (7: a damaged file).
  int (*loadFrames)(KestrixFrame& holder, int time, int ticksPerFrame, const char* pattern,
                    bool bothNeighbours, bool timeBend, const CachePlaybackParams* playback,
                    const char* mapping) = nullptr;
  // The holder's current and next frame; null when it has none.
  KestrixFrameData* (*currentFrame)(KestrixFrame& holder) = nullptr;
  KestrixFrameData* (*nextFrame)(KestrixFrame& holder) = nullptr;
  void (*releaseFrames)(KestrixFrame& holder) = nullptr;
  KestrixFrame* (*createHolder)() = nullptr;
  void (*deleteHolder)(KestrixFrame* holder) = nullptr;
  // References of the frame list: the last release deletes the frame.
  KestrixFrameData* (*addFrameRef)(KestrixFrameData* frame) = nullptr;
  void (*releaseFrameRef)(KestrixFrameData* frame) = nullptr;
  // A run's start: takes away the temporary files that saves cut short by the end of their process left
  // under the output pattern; how many. Optional: without it nothing is taken away.
  int (*removeEndedWritersTemporaries)(const char* pattern) = nullptr;

  bool installed() const {
    return checkCacheFile && findBackupFrame && getChannelMapping && loadFrames && currentFrame &&
           nextFrame && releaseFrames && createHolder && deleteHolder && addFrameRef && releaseFrameRef;
  }
};

extern FrameFileServices frameFileServices;
