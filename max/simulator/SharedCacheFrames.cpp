/*
 * Keeps a short process-wide list of loaded cache frames and finds, reloads or evicts entries by
 * file path and modification time. A lookup scans the list for a match first, then loads into the
 * chosen entry. Releasing empties entries without shortening the list; trimming releases the
 * surplus and then resizes.
 */
#include "max/simulator/SharedCacheFrames.h"

#include <cfloat>
#include <cstring>

#include "cache/CacheFileFormat.h"
#include "cache/KestrixFrame.h"
#include "kyxutils/EnumFiles.h"
#include "lmutils/base/SystemUtils.h"
#include "platform/host/Interface.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"

using KYXUtils::KyxArray;

namespace {

// The simulation time, in seconds, stored with a loaded frame.
double storedTime(const KestrixFrameData* frame) {
  double seconds;
  memcpy(&seconds, frame->stats + CacheFormat::kStateSimulationTime, sizeof(seconds));
  return seconds;
}

}  // namespace

KyxArray<KestrixFrameData*>& getSharedCacheFrames() {
  static KyxArray<KestrixFrameData*> list = [] {
    KyxArray<KestrixFrameData*> made;
    KestrixFrameData* const empty = nullptr;
    made.setSize(kMinSharedCacheFrames, &empty);
    return made;
  }();
  return list;
}

// The pointer returned carries no extra reference for the caller: a later lookup that reuses the
// entry, or a release or trim, can end its life.
KestrixFrameData* getSharedCacheFrame(const char* pattern, int frame) {
  if (!pattern || !*pattern) return nullptr;
  KestrixEnum::EnumFiles files(frame, 1);
  files.enumerate(pattern, KestrixEnum::EnumFiles::kTargetFrame);
  if (files.resultName.length() == 0) return nullptr;
  const char* path = files.resultName.c_str();
  const uint64_t fileTime = uint64_t(LmUtils::getFileModificationTime(path));

  KyxArray<KestrixFrameData*>& list = getSharedCacheFrames();
  int taken = -1;
  bool takenSameFile = false;
  int latest = -1;
  double latestTime = -DBL_MAX;
  // An empty entry does not end the scan, since a later one may hold the file unchanged.
  for (int i = 0; i < list.count; ++i) {
    KestrixFrameData* entry = list[i];
    if (!entry) {
      if (taken < 0) taken = i;
      continue;
    }
    if (entry->fileName == path) {
      if (entry->fileTime == fileTime) return entry;
      // The file changed on disk since this entry was read: the entry is the one to refresh.
      if (!takenSameFile) taken = i;
      takenSameFile = true;
      continue;
    }
    const double time = double(GetFrameRate()) * storedTime(entry);
    if (latest < 0 || time > latestTime) {
      latest = i;
      latestTime = time;
    }
  }
  // Only a list with neither an empty entry nor a stale copy evicts: with 1 s and 2 s loaded, the
  // 2 s frame goes.
  if (taken < 0) taken = latest;
  if (taken < 0) return nullptr;

  // Releases the entry's previous frame; on failure the entry stays empty.
  loadFrameData(list[taken], frame, pattern, "", true, false, true, false, false);
  return list[taken];
}

void releaseSharedCacheFrames(int first) {
  KyxArray<KestrixFrameData*>& list = getSharedCacheFrames();
  for (int i = first < 0 ? 0 : first; i < list.count; ++i) {
    if (list[i]) releaseFrameDataRef(list[i]);
    list[i] = nullptr;
  }
}

void trimSharedCacheFrames(int count) {
  KyxArray<KestrixFrameData*>& list = getSharedCacheFrames();
  const int n = count > kMinSharedCacheFrames ? count : kMinSharedCacheFrames;
  // Frames beyond n give back their references while the list still reaches them. A count of 0
  // gives n = 2.
  releaseSharedCacheFrames(n);
  KestrixFrameData* const empty = nullptr;
  if (!list.setSize(n, &empty)) {
    releaseSharedCacheFrames(kMinSharedCacheFrames);
    list.setSize(kMinSharedCacheFrames, &empty);
  }
}
