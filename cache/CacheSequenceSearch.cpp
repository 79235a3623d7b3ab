/*
 * Answers questions about a cache sequence, or acts on its files, through callbacks that an
 * enumeration hands one file at a time. Each search object gathers its answer in its own fields,
 * so those are read after enumerate returns. checkCacheFile is the shared header test: the backup
 * search uses it to accept a candidate, and the cell count search also lets it raise a running
 * maximum. The two free functions that return names run a search on the stack and turn its fields
 * into text.
 */
#include "cache/CacheSequenceSearch.h"

#include <cstdint>
#include <cstdio>
#include <memory>

#include "cache/CacheFile.h"
#include "cache/CacheFileFormat.h"
#include "cache/CacheIO.h"
#include "cache/CachePathText.h"
#include "cache/KestrixFramePartSys.h"
#include "kyxutils/FramePattern.h"
#include "kyxutils/Log.h"
#include "sim/core/compress/CompressGridChannel.h"
#include "lmutils/base/SystemUtils.h"
#include "platform/win32/Windows.h"
#include "sim/core/frame/KestrixFrameData.h"

using KYXUtils::KyxString;

int checkCacheFile(const char* path, int32_t mask, int64_t* largestCellCount, const char* mapping) {
  auto frame = std::make_unique<KestrixFrameData>();
  const int code = readCacheFileHeader(path, frame.get(), mapping);
  if (code == CacheResult::kNoFooter) return CacheCheck::kNoFooter;
  if (code != CacheResult::kOk) return CacheCheck::kUnreadable;
  // Every requested bit must be present: mask 0x5 against a file holding 0x4 gives 0x4, which
  // differs from 0x5, so the check fails. A mask of 0 accepts any readable header.
  if ((frame->channelMask & uint32_t(mask)) != uint32_t(mask)) return CacheCheck::kChannelsMissing;
  if (largestCellCount) {
    const int32_t* box = frame->gridBox;
    // Sizes past 64 bits of cells count as the most there can be.
    const int64_t voxels = gridVoxelCount(box);
    const int64_t cells = voxels < 0 ? INT64_MAX : voxels;
    // The value is only ever raised, so the caller must initialise it and can pass the same
    // variable for many files.
    if (cells > *largestCellCount) *largestCellCount = cells;
  }
  return CacheCheck::kComplete;
}

KyxString findSequenceFramePath(const char* path) {
  const KyxString pattern = convertFramePattern(path, 0);
  KestrixEnum::MinMaxFrameSearch search;
  search.enumerate(pattern.c_str(), KestrixEnum::EnumFiles::kExactNames);
  // One frame leaves both ends equal, and no frame leaves INT_MAX above INT_MIN; either way the
  // test fails and the path is returned.
  if (search.minFrame < search.maxFrame) return pattern;
  return KyxString(path ? path : "");
}

KYXUtils::KyxArray<KyxString> getParticleChannelNames(const char* pattern, const char* systemName) {
  KYXUtils::KyxArray<KyxString> names;
  KestrixEnum::CacheChannelsSearch search("");
  search.enumerate(pattern, KestrixEnum::EnumFiles::kExactNames);
  const KestrixEnum::CacheChannelsSearch::FoundSystem* system = search.findSystem(systemName);
  if (!system) return names;
  // Table order, not bit order, decides the order of the names. A mask of 0x403 (bits 0, 1 and 10)
  // yields Position, Velocity, ID.
  static const struct {
    int bit;
    const char* name;
  } kChannels[] = {{0, "Position"}, {1, "Velocity"}, {2, "Size"},       {3, "Age"},
                   {4, "RGB"},      {10, "ID"},      {17, "Viscosity"}, {8, "TexUVW"}};
  for (const auto& channel : kChannels) {
    if (system->channelMask & (1 << channel.bit)) names.append(KyxString(channel.name));
  }
  return names;
}

namespace KestrixEnum {

int MinMaxFrameSearch::onFile(int frame, const char* path) {
  if (frame == INT_MAX || frame == INT_MIN) frame = KYXUtils::getFrameNumber(path);
  // A name without frame digits tells no frame.
  if (frame == INT_MAX) return frame;
  // Two separate tests, because the first frame has to set both ends.
  if (frame < minFrame) minFrame = frame;
  if (frame > maxFrame) maxFrame = frame;
  return frame;
}

BackupFrameSearch::BackupFrameSearch(int target, int32_t mask, const char* companion, const char* mapping)
    : EnumFiles(target, 0),
      companionPattern(companion ? companion : ""),
      channelMask(mask),
      mappingText(mapping ? mapping : "") {}

int BackupFrameSearch::onFile(int frame, const char* path) {
  if (frame == INT_MAX || frame > targetFrame) return frame;
  // Files may come in any order, and the cheap frame tests precede any file access. With target 50
  // and complete files 10, 40, 30, 60, frame 10 is taken, 40 replaces it, and 30 and 60 are
  // dropped unopened.
  if (backupPath.length() > 0 && frame <= backupFrame) return frame;
  if (companionPattern.length() > 0) {
    const KyxString companion = KYXUtils::expandFramePattern(companionPattern.c_str(), frame);
    FILE* file = LmUtils::fopenUtf8(companion.c_str(), "rb");
    if (!file) return frame;
    fclose(file);
  }
  if (checkCacheFile(path, channelMask, nullptr, mappingText.c_str()) == CacheCheck::kComplete) {
    backupPath = path;
    backupFrame = frame;
  }
  return frame;
}

CacheChannelsSearch::CacheChannelsSearch(const char* mapping) : mappingText(mapping ? mapping : "") {}

// Clears earlier results so that a second run does not intersect its masks with those of the
// previous sequence.
void CacheChannelsSearch::onStart(const char*, int) {
  systems.setCount(0, false);
  gridChannelMask = 0;
  firstFile = true;
}

CacheChannelsSearch::FoundSystem* CacheChannelsSearch::findSystem(const char* systemName) {
  if (!systemName) return nullptr;
  for (int i = systems.count - 1; i >= 0; --i) {
    if (systems[i].name == systemName) return &systems[i];
  }
  return nullptr;
}

int CacheChannelsSearch::onFile(int frame, const char* path) {
  auto header = std::make_unique<KestrixFrameData>();
  // Leaving here keeps firstFile set, so the first readable file seeds the grid mask.
  if (readCacheFileHeader(path, header.get(), mappingText.c_str()) != CacheResult::kOk) return frame;
  const int32_t fileMask = int32_t(header->channelMask);
  gridChannelMask = firstFile ? fileMask : gridChannelMask & fileMask;
  constexpr int32_t kIdChannel = 1 << 10;
  for (int i = 0; i < header->getParticleSystemCount(); ++i) {
    KestrixFramePartSys* system = getFramePartSys(*header, i);
    // A system without particles is passed over, so its mask cannot narrow the channels gathered
    // from other files.
    if (!system || system->count <= 0) continue;
    FoundSystem* entry = findSystem(system->name.c_str());
    if (!entry) {
      if (!systems.setCount(systems.count + 1, false)) continue;
      entry = &systems[systems.count - 1];
      entry->kind = system->kind;
      entry->largestCount = system->count;
      entry->channelMask = system->channelMask;
      entry->name = system->name;
      continue;
    }
    if (system->count > entry->largestCount) entry->largestCount = system->count;
    if (firstFile) {
      entry->channelMask = system->channelMask;
    } else {
      // Channels are intersected, but the id bit survives if either side has it: 0x403 with 0x005
      // gives 0x001, then 0x400 is added back, making 0x401.
      entry->channelMask = (entry->channelMask & system->channelMask) |
                           ((entry->channelMask | system->channelMask) & kIdChannel);
    }
  }
  firstFile = false;
  return frame;
}

CellsCountSearch::CellsCountSearch(int32_t mask, const char* mapping)
    : channelMask(mask), mappingText(mapping ? mapping : "") {}

int CellsCountSearch::onFile(int frame, const char* path) {
  if (frame == INT_MAX) return frame;
  // checkCacheFile raises largestCellCount in place, so the old value is kept to tell whether this
  // file raised it. On a tie the frame found earlier stays.
  const int64_t before = largestCellCount;
  if (checkCacheFile(path, channelMask, &largestCellCount, mappingText.c_str()) != CacheCheck::kComplete) {
    return frame;
  }
  if (largestCellCount > before) largestGridFrame = frame;
  if (frame > lastCompleteFrame) lastCompleteFrame = frame;
  return frame;
}

GridChannelMinMaxSearch::GridChannelMinMaxSearch(int channel, const char* mapping)
    : gridChannel(channel), mappingText(mapping ? mapping : "") {}

int GridChannelMinMaxSearch::onFile(int frame, const char* path) {
  auto loaded = std::make_unique<KestrixFrameData>();
  if (loaded->loadFromFile(path, mappingText.c_str(), 0.0, true, false) != CacheResult::kOk) return frame;
  float lo, hi;
  // lo and hi are uninitialised until the call succeeds, so they are read only inside this branch.
  if (loaded->getChannelMinMax(gridChannel, lo, hi)) {
    if (lo < minimum) minimum = lo;
    if (hi > maximum) maximum = hi;
  }
  return frame;
}

MoveFiles::MoveFiles(const char* target, bool copy)
    : targetPattern(target ? target : ""), copyFlag(copy ? 1 : 0) {
  // Runs at construction, so the directories are prepared before the first file is handled.
  if (!isDirectory(targetPattern.c_str())) createPathDirectories(targetPattern.c_str());
}

int MoveFiles::onFile(int frame, const char* path) {
  // Without a frame number no target name can be built from the pattern.
  if (frame == INT_MAX) return frame;
  KyxString source(path);
  KyxString target = KYXUtils::expandFramePattern(targetPattern.c_str(), frame);
  const BOOL done = copyFlag ? CopyFileW(source.getWide(), target.getWide(), FALSE)
                             : MoveFileW(source.getWide(), target.getWide());
  if (!done) {
    // The file stays where it was; the caller learns of it from the count and the log.
    ++failures;
    KYXUtils::logMessage(2, "Could not %s cache file %s to %s\n", copyFlag ? "copy" : "move", path,
                         target.c_str());
  }
  return frame;
}

// The frame is not consulted, so files without a number are deleted too, whereas MoveFiles passes
// over them.
int EraseFiles::onFile(int frame, const char* path) {
  KyxString name(path);
  DeleteFileW(name.getWide());
  return frame;
}

}  // namespace KestrixEnum
