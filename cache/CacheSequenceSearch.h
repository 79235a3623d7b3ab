// Questions over a whole cache sequence (the files of a path pattern, one per frame) and actions on every
// file of it. Each is a small EnumFiles search: construct it with its fields, run EnumFiles::enumerate, read
// the fields. Searches that look into the files read headers only (readCacheFileHeader) and skip files that
// cannot be read; only GridChannelMinMaxSearch loads whole files.
#pragma once

#include <cfloat>
#include <climits>
#include <cstdint>

#include "kyxutils/EnumFiles.h"
#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxString.h"
#include "lmutils/base/Table.h"

// Results of checkCacheFile.
namespace CacheCheck {

constexpr int kComplete = 0;
constexpr int kChannelsMissing = 1;
constexpr int kUnreadable = 2;
// The reader found no footer: a damaged, incomplete or foreign file.
constexpr int kNoFooter = 3;

}  // namespace CacheCheck

// Reads the header of a cache file and answers whether it holds every bit of mask (bit 31: a backup frame).
// For a complete file the largest cell count, when given, is raised to the header's grid box volume.
int checkCacheFile(const char* path, int32_t mask, int64_t* largestCellCount, const char* mapping);

// The '#' pattern of the sequence a file belongs to, when the sequence has two or more frames (names exactly
// as the pattern gives them); otherwise the path unchanged.
KYXUtils::KyxString findSequenceFramePath(const char* path);

// The display names of the particle channels that the named system holds in every file of the sequence:
// position, velocity, size, age, colour, id, viscosity, texture UVW, each when held. Empty when no file has
// the system.
KYXUtils::KyxArray<KYXUtils::KyxString> getParticleChannelNames(const char* pattern, const char* systemName);

namespace KestrixEnum {

// The range of frame numbers of the sequence; a file handed over without a frame is counted by the number its
// name shows, and not at all when it shows none.
class MinMaxFrameSearch : public EnumFiles {
 public:
  int onFile(int frame, const char* path) override;

  int32_t minFrame = INT_MAX;
  int32_t maxFrame = INT_MIN;
};

// The latest frame at or before the target whose file holds every bit of the mask (and, with a companion
// pattern, whose companion file of the same frame exists). backupFrame stays INT_MIN when there is none.
class BackupFrameSearch : public EnumFiles {
 public:
  BackupFrameSearch(int target, int32_t mask, const char* companion, const char* mapping);
  int onFile(int frame, const char* path) override;

  KYXUtils::KyxString backupPath;
  int32_t backupFrame = INT_MIN;
  KYXUtils::KyxString companionPattern;
  int32_t channelMask;
  KYXUtils::KyxString mappingText;
};

// The grid channels every file of the sequence holds, and the particle systems found in any file with the
// particle channels each holds everywhere it appears (the id channel when it appears in any file).
class CacheChannelsSearch : public EnumFiles {
 public:
  struct FoundSystem {
    int32_t kind = 0;
    int32_t largestCount = 0;
    int32_t channelMask = 0;
    KYXUtils::KyxString name;
  };

  explicit CacheChannelsSearch(const char* mapping);
  void onStart(const char* pattern, int mode) override;
  int onFile(int frame, const char* path) override;
  // The last entry of that name; null when none.
  FoundSystem* findSystem(const char* systemName);

  LmUtils::Table<FoundSystem, 100> systems;
  int32_t gridChannelMask = 0;
  KYXUtils::KyxString mappingText;
  bool firstFile = true;
};

// The largest grid among the files that hold every bit of the mask, and the last such frame.
class CellsCountSearch : public EnumFiles {
 public:
  CellsCountSearch(int32_t mask, const char* mapping);
  int onFile(int frame, const char* path) override;

  int64_t largestCellCount = 0;
  int32_t lastCompleteFrame = INT_MIN;
  int32_t largestGridFrame = INT_MIN;
  // Kept for the caller: the pattern's length and a frame range.
  int32_t callerValues[3] = {0, 0, 0};
  int32_t channelMask;
  KYXUtils::KyxString mappingText;
};

// The value range of one grid channel over the whole sequence (+FLT_MAX / -FLT_MAX when no file has it).
class GridChannelMinMaxSearch : public EnumFiles {
 public:
  GridChannelMinMaxSearch(int channel, const char* mapping);
  int onFile(int frame, const char* path) override;

  float minimum = FLT_MAX;
  float maximum = -FLT_MAX;
  int32_t gridChannel;
  KYXUtils::KyxString mappingText;
};

// Moves (or, with copy, copies) every file to the target pattern's name of its frame. A move never replaces
// an existing file; a copy does. A file that cannot be moved or copied stays where it is.
class MoveFiles : public EnumFiles {
 public:
  MoveFiles(const char* target, bool copy);
  int onFile(int frame, const char* path) override;

  KYXUtils::KyxString targetPattern;
  int32_t copyFlag;
  // Files that could not be moved or copied (each is logged).
  int32_t failures = 0;
};

// Deletes every file; a file that cannot be deleted stays.
class EraseFiles : public EnumFiles {
 public:
  int onFile(int frame, const char* path) override;
};

}  // namespace KestrixEnum
