#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "cache/CacheFile.h"
#include "cache/CacheFileFormat.h"
#include "cache/CacheFileLock.h"
#include "cache/CacheIO.h"
#include "cache/KestrixFramePartSys.h"
#include "kyxutils/FramePattern.h"
#include "kyxutils/KyxParallel.h"
#include "kyxutils/Log.h"
#include "lmutils/base/FileList.h"
#include "lmutils/base/Utf.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/grid/GridChannels.h"

using KYXUtils::KyxString;
using KYXUtils::logMessage;

namespace {

const int kSaveAttempts = 6;
const int kMaxPathCopy = 1023;
const size_t kMaxPathLength = 260;
const int kGridChannelCount = 32;
const int kTemporaryNameTries = 16;

// Numbers the temporary files of this process's saves.
std::atomic<uint32_t> temporaryCount{0};

// The new frame is written beside the old one, in a file of its own that no other save uses: the cache
// file's name, then ".", the process id, ".", a number of this process and ".part". Created new, never
// opened when it exists. INVALID_HANDLE_VALUE, with an empty name, when none can be made.
HANDLE createTemporaryFile(const char* name, KyxString& temporary) {
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    temporary = KYXUtils::formatString("%s.%u.%u.part", name, unsigned(GetCurrentProcessId()),
                                       unsigned(temporaryCount.fetch_add(1, std::memory_order_relaxed)));
    LmUtils::Utf8ToWide wide(temporary.c_str());
    HANDLE file = CreateFileW(wide.get(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  temporary = "";
  return INVALID_HANDLE_VALUE;
}

void deleteFile(const char* name) {
  LmUtils::Utf8ToWide wide(name);
  DeleteFileW(wide.get());
}

// The longest process id and temporary number: ten digits hold any 32-bit number.
const int kMaxIdDigits = 10;

// Reads "<digits>" at p; the end of the digits, or null when there are none, more than kMaxIdDigits or the
// number is beyond 32 bits.
const char* readIdNumber(const char* p, uint64_t* value) {
  int digits = 0;
  *value = 0;
  while (isdigit(static_cast<unsigned char>(*p))) {
    if (++digits > kMaxIdDigits) return nullptr;
    *value = *value * 10 + uint64_t(*p - '0');
    ++p;
  }
  return digits > 0 && *value <= UINT32_MAX ? p : nullptr;
}

// The writer's process id when the path, from frameNameLength on, is ".<process id>.<number>.part" (the
// rest of a temporary file's name, createTemporaryFile); 0 otherwise.
DWORD temporaryWriter(const char* path, size_t frameNameLength) {
  const char* p = path + frameNameLength;
  uint64_t id = 0, number = 0;
  if (*p != '.' || !(p = readIdNumber(p + 1, &id)) || id == 0) return 0;
  if (*p != '.' || !(p = readIdNumber(p + 1, &number))) return 0;
  return strcmp(p, ".part") == 0 ? DWORD(id) : 0;
}

// The length of the frame file's name in a temporary file's path; 0 when the path is no temporary's.
size_t temporaryFrameNameLength(const char* path) {
  size_t end = strlen(path);
  const size_t suffix = strlen(".part");
  if (end <= suffix || strcmp(path + end - suffix, ".part") != 0) return 0;
  end -= suffix;
  // Back over ".<number>" and ".<process id>".
  for (int part = 0; part < 2; ++part) {
    while (end > 0 && isdigit(static_cast<unsigned char>(path[end - 1]))) --end;
    if (end == 0 || path[end - 1] != '.') return 0;
    --end;
  }
  return end > 0 && temporaryWriter(path, end) != 0 ? end : 0;
}

// Whether the process that wrote a temporary file has ended. This process is running; so is a process that
// cannot be asked about (another user's, on Windows), and one that was given the id of an ended writer, whose
// file then stays: a file is only ever taken away from a writer that is certainly gone.
bool writerHasEnded(DWORD id) {
  if (id == GetCurrentProcessId()) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  DWORD code = STILL_ACTIVE;
  const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
  CloseHandle(process);
  return ended;
}

// Removes the temporary file when its writer has ended; true when it did.
bool removeIfWriterEnded(const char* path, size_t frameNameLength) {
  const DWORD writer = temporaryWriter(path, frameNameLength);
  if (writer == 0 || !writerHasEnded(writer)) return false;
  LmUtils::Utf8ToWide wide(path);
  if (!DeleteFileW(wide.get())) return false;
  logMessage(0, "Removed %s, left by a save of process %u that did not finish\n", path, unsigned(writer));
  return true;
}

// A save cut short by the end of its process (killed, crashed) leaves its temporary file beside the frame
// file: the next save of that frame takes away those of writers that have ended.
void removeEndedWritersTemporaries(const char* name) {
  LmUtils::FileList found;
  KYXUtils::listFiles(KYXUtils::formatString("%s.*.part", name).c_str(), found);
  const size_t length = strlen(name);
  for (int i = 0; i < found.getCount(); ++i) {
    const char* path = found.getFileName(i);
    // The search matches names without regard to case; the writer names its file after the frame's own.
    if (path != nullptr && strncmp(path, name, length) == 0) removeIfWriterEnded(path, length);
  }
}

// Writes values of plain types one after the other.
class FieldWriter {
 public:
  explicit FieldWriter(HANDLE fileArg) : file(fileArg) {}

  template <class T>
  void put(const T& value) {
    writeCacheData(&value, sizeof(T), file);
  }
  void bytes(const void* data, int64_t count) { writeCacheData(data, count, file); }
  void string(const KyxString& text) {
    put(int32_t(text.length()));
    bytes(text.c_str(), text.length());
  }

  HANDLE file;
};

// The frame's particle systems as the cache layer makes them; entries it could not make are left out.
void writtenSystems(KestrixFrameData& frame, KYXUtils::KyxArray<KestrixFramePartSys*>& systems) {
  for (int i = 0; i < frame.getParticleSystemCount(); ++i) {
    KestrixFramePartSys* system = getFramePartSys(frame, i);
    if (system && !systems.append(system)) throw std::bad_alloc();
  }
}

// A stored grid channel record is {channel, L, L words}: anything else would make the file's record list
// unreadable from that channel on.
bool wellFormedRecord(const KYXUtils::KyxArray<int32_t, int64_t>& record, int channel) {
  return record.count >= 3 && record.data[0] == channel && int64_t(record.data[1]) == record.count - 2;
}

void writeHeader(FieldWriter& out, KestrixFrameData& frame, uint32_t channelMask, int64_t elementCount) {
  out.bytes(CacheFormat::kMagic, 4);
  out.put(int32_t(CacheFormat::kChunkChannelMask));
  out.put(channelMask);
  out.put(int32_t(CacheFormat::kChunkGridTransform));
  out.bytes(frame.gridTransform, sizeof(frame.gridTransform));

  out.put(int32_t(CacheFormat::kChunkGridData));
  for (int k = 0; k < 3; ++k) out.put(int32_t(frame.gridBox[3 + k] - frame.gridBox[k]));
  logMessage(0, "Grid channels data size in file is %lld elements.\n", static_cast<long long>(elementCount));
  out.put(int32_t(uint32_t(uint64_t(elementCount))));
  int64_t offset = 0;
  for (int id = 0; id < kGridChannelCount; ++id) {
    const KYXUtils::KyxArray<int32_t, int64_t>& record = frame.compressedChannels[id];
    if (record.count > 0) {
      out.bytes(record.data, record.count * 4);
      frame.channelFileOffsets[id] = offset;
      offset += record.count * 4;
    } else {
      frame.channelFileOffsets[id] = -1;
    }
  }

  out.put(int32_t(CacheFormat::kChunkFrameNumber));
  out.put(frame.frameNumber);
  out.put(int32_t(CacheFormat::kChunkFrameDuration));
  out.put(frame.frameDuration);
  out.put(int32_t(CacheFormat::kChunkSteps));
  out.bytes(frame.stats + CacheFormat::kStateStepCount, 4);
  out.put(frame.dt);
  out.put(int32_t(CacheFormat::kChunkTimes));
  out.bytes(frame.stats + CacheFormat::kStateSimulationTime, 8);
  out.bytes(frame.stats + CacheFormat::kStateFrameEndTime, 8);
  out.put(int32_t(CacheFormat::kChunkTransforms));
  out.bytes(frame.gridMotion, sizeof(frame.gridMotion));
  out.bytes(frame.placementTransform, sizeof(frame.placementTransform));
  out.bytes(frame.stats + CacheFormat::kStateCopiedTail, 8);
  out.put(int32_t(CacheFormat::kChunkStateRecord));
  out.put(int32_t(CacheFormat::kStateRecordBytes));
  out.bytes(frame.stats, CacheFormat::kStateRecordBytes);
  out.put(int32_t(CacheFormat::kHeaderEnd));
}

void writeParticleTable(FieldWriter& out, KestrixFrameData& frame,
                        const KYXUtils::KyxArray<KestrixFramePartSys*>& systems) {
  MarkerChunkWriter chunk(CacheFormat::kMarkerParticleTable, out.file);
  out.put(int32_t(systems.count));
  for (KestrixFramePartSys* system : systems) {
    out.string(system->name);
    out.put(system->count);
    int32_t mask = 0;
    for (int j = 0; j < KestrixFramePartSysMinimal::kChannelCount; ++j) {
      if (system->hasChannel(j)) mask |= int32_t(1) << j;
    }
    out.put(mask);
    out.put(system->kind);
  }
  out.bytes(frame.particleBounds, sizeof(frame.particleBounds));
  chunk.end();
  out.put(CacheFormat::kParticleTableFiller);
}

void writeParticleData(FieldWriter& out, const KYXUtils::KyxArray<KestrixFramePartSys*>& systems) {
  MarkerChunkWriter chunk(CacheFormat::kMarkerParticleData, out.file);
  out.put(int32_t(systems.count));
  for (KestrixFramePartSys* system : systems) {
    out.string(system->name);
    out.put(system->kind);
    out.put(system->count);
    out.put(system->counter);
    // The channels' arrays are held still from the count to the last entry.
    const int channels = KestrixFramePartSysMinimal::kChannelCount;
    for (PartSysChannel& channel : system->channels) channel.lock.enter();
    try {
      int32_t entries = 0;
      for (const PartSysChannel& channel : system->channels) {
        if (channel.compressed.count > 0 || channel.data.count > 0) ++entries;
      }
      out.put(entries);
      for (int j = 0; j < channels; ++j) {
        const PartSysChannel& channel = system->channels[j];
        if (channel.compressed.count > 0) {
          out.put(int32_t(j));
          out.put(int32_t(channel.method));
          out.put(int64_t(channel.compressed.count));
          out.bytes(channel.compressed.data, channel.compressed.count);
        } else if (channel.data.count > 0) {
          // Decompressed data without its compressed form (the compressed bytes were released after use)
          // goes as the data bytes themselves, so that no channel is written empty.
          out.put(int32_t(j));
          out.put(int32_t(0));
          out.put(int64_t(channel.data.count));
          out.bytes(channel.data.data, channel.data.count);
        }
      }
    } catch (...) {
      for (PartSysChannel& channel : system->channels) channel.lock.leave();
      throw;
    }
    for (PartSysChannel& channel : system->channels) channel.lock.leave();
  }
  chunk.end();
}

void writeMarkers(FieldWriter& out, KestrixFrameData& frame, int64_t elementCount) {
  KYXUtils::KyxArray<KestrixFramePartSys*> systems;
  writtenSystems(frame, systems);
  writeParticleTable(out, frame, systems);
  {
    MarkerChunkWriter chunk(CacheFormat::kMarkerProgram, out.file);
    out.string(frame.versionText);
    chunk.end();
  }
  if (systems.count > 0) writeParticleData(out, systems);

  bool anyGrid = false;
  for (int id = 0; id < GridChannels::kExpandedCount; ++id) anyGrid = anyGrid || frame.channelFileOffsets[id] >= 0;
  if (anyGrid) {
    int32_t ranges = 0, offsets = 0;
    for (int id = 0; id < kGridChannelCount; ++id) {
      const bool stored = frame.channelFileOffsets[id] >= 0;
      if ((stored || id == GridChannels::ChSpeed) && frame.channels[id].min <= frame.channels[id].max) ++ranges;
      if (stored) ++offsets;
    }
    {
      MarkerChunkWriter chunk(CacheFormat::kMarkerChannelRanges, out.file);
      out.put(ranges);
      for (int id = 0; id < kGridChannelCount; ++id) {
        const bool stored = frame.channelFileOffsets[id] >= 0;
        const GridChannelProxy<float>& handle = frame.channels[id];
        if ((stored || id == GridChannels::ChSpeed) && handle.min <= handle.max) {
          out.put(int32_t(id));
          out.put(handle.min);
          out.put(handle.max);
        }
      }
      chunk.end();
    }
    MarkerChunkWriter chunk(CacheFormat::kMarkerChannelOffsets, out.file);
    out.put(offsets);
    for (int id = 0; id < kGridChannelCount; ++id) {
      if (frame.channelFileOffsets[id] < 0) continue;
      out.put(int32_t(id));
      out.put(frame.channelFileOffsets[id]);
    }
    chunk.end();
  }
  {
    MarkerChunkWriter chunk(CacheFormat::kMarkerBorderFractions, out.file);
    out.bytes(frame.expansionRatios, sizeof(frame.expansionRatios));
    chunk.end();
  }
  MarkerChunkWriter chunk(CacheFormat::kMarkerElementCount, out.file);
  out.put(elementCount);
  chunk.end();
}

}  // namespace

int getCacheFileType(const char* path) {
  if (!path) return CacheFileKind::kUnknown;
  const KyxString extension = KYXUtils::getFileExtension(path);
  if (extension == "ekv") return CacheFileKind::kOwnFormat;
  if (extension == "f3d") return CacheFileKind::kField3D;
  if (extension == "vdb") return CacheFileKind::kOpenVDB;
  return CacheFileKind::kUnknown;
}

bool createPathDirectories(const char* path) {
  if (!path) return false;
  char copy[kMaxPathCopy + 1];
  size_t length = strnlen(path, kMaxPathCopy);
  if (length >= kMaxPathLength) return false;
  memcpy(copy, path, length);
  copy[length] = 0;
  for (size_t i = 0; i < length; ++i) {
    if (copy[i] == '/') copy[i] = '\\';
  }
  size_t at = 0;
  if (length >= 3 && isalpha(static_cast<unsigned char>(copy[0])) && copy[1] == ':' && copy[2] == '\\') {
    at = 2;
  } else if (length >= 2 && copy[0] == '\\' && copy[1] == '\\') {
    at = 2;
    while (at < length && copy[at] != '\\') ++at;
  }
  while (at < length && copy[at] == '\\') ++at;
  for (; at < length; ++at) {
    if (copy[at] != '\\') continue;
    const char kept = copy[at + 1];
    copy[at + 1] = 0;
    LmUtils::Utf8ToWide folder(copy);
    const bool made = CreateDirectoryW(folder.get(), nullptr) != FALSE;
    copy[at + 1] = kept;
    if (!made && GetLastError() == ERROR_INVALID_NAME) return false;
  }
  return true;
}

int exportEkv(const char* name, KestrixFrameData* frame, uint32_t channelMask) {
  if (!name || !*name || !frame) return CacheResult::kWriteFailed;
  // The frame file itself is only locked, never created or written: the new frame goes to a file beside it,
  // which takes the name in one step once it is complete and on disk. A save that fails or is cut short (a
  // full disk, a size limit, a killed process) leaves the name as it was, holding the previous frame or
  // nothing, and a reader finds the old frame or the new one, never a part or an empty file.
  HANDLE file = openCacheFile(name, true);
  if (file != INVALID_HANDLE_VALUE) {
    if (!lockCacheFile(file, name, true)) {
      CloseHandle(file);
      return CacheResult::kWriteFailed;
    }
  } else {
    const DWORD reason = GetLastError();
    if (reason != ERROR_FILE_NOT_FOUND && reason != ERROR_PATH_NOT_FOUND) return CacheResult::kWriteFailed;
    // A first save has nothing to lock. The registered name alone keeps this process's other users of it
    // waiting; a save of the same frame by another process writes a temporary file of its own, and whichever
    // complete frame takes the name last stays.
    if (!registerCacheFileName(name)) return CacheResult::kWriteFailed;
  }
  removeEndedWritersTemporaries(name);

  KyxString temporaryName;
  HANDLE temporary = createTemporaryFile(name, temporaryName);
  if (temporary == INVALID_HANDLE_VALUE) {
    createPathDirectories(KYXUtils::splitPath(name).c_str());
    temporary = createTemporaryFile(name, temporaryName);
  }
  bool thrown = false, writeError = false, replaced = false;
  try {
    if (temporary == INVALID_HANDLE_VALUE) throw IOErrException();
    int64_t elementCount = 0;
    for (int id = 0; id < kGridChannelCount; ++id) {
      const KYXUtils::KyxArray<int32_t, int64_t>& record = frame->compressedChannels[id];
      if (record.count <= 0) continue;
      if (!wellFormedRecord(record, id)) {
        logMessage(2, "The compressed record of grid channel %d is damaged\n", id);
        throw IOErrException();
      }
      elementCount += record.count;
    }

    FieldWriter out(temporary);
    writeHeader(out, *frame, channelMask, elementCount);
    out.put(CacheFormat::kSeparator);
    const int64_t dataOffset = seekCacheFile(temporary, 0, FILE_CURRENT, nullptr) - 4;
    writeMarkers(out, *frame, elementCount);
    out.put(CacheFormat::kEndId);
    out.put(dataOffset);
    out.put(CacheFormat::kVersion);
    out.bytes(CacheFormat::kFooterMagic, 8);

    // Complete and on disk before it takes the name; with the frame's flush flag the new name is on disk too.
    if (!FlushFileBuffers(temporary)) throw IOErrException();
    const bool closedTemporary = CloseHandle(temporary) != FALSE;
    temporary = INVALID_HANDLE_VALUE;
    if (!closedTemporary) throw IOErrException();
    LmUtils::Utf8ToWide from(temporaryName.c_str());
    LmUtils::Utf8ToWide to(name);
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | (frame->flushFlag ? MOVEFILE_WRITE_THROUGH : 0);
    if (!MoveFileExW(from.get(), to.get(), flags)) throw IOErrException();
    replaced = true;
  } catch (const IOErrException&) {
    thrown = true;
    writeError = true;
  } catch (const std::bad_alloc&) {
    thrown = true;
  }
  const int error = errno;
  if (temporary != INVALID_HANDLE_VALUE) CloseHandle(temporary);
  if (!replaced && temporaryName.length() > 0) deleteFile(temporaryName.c_str());
  // The new file was flushed above; a release that fails (unlock, close or registry) fails the save all the
  // same, so that the caller tries again.
  const bool released =
      file != INVALID_HANDLE_VALUE ? unlockCacheFile(nullptr, file, name) : unregisterCacheFileName(name);
  if (thrown) logMessage(2, "Exception has been thrown while writing the simulation cache file!\n");
  if (writeError || !released) logMessage(2, "File error code: %d\n", error);
  if (thrown || !released) return CacheResult::kWriteFailed;

  // Only a frame that is completely on disk lets go of its compressed channels: a failed attempt leaves them
  // for the next one.
  for (KYXUtils::KyxArray<int32_t, int64_t>& record : frame->compressedChannels) record.freeMem();
  return CacheResult::kOk;
}

int removeEndedWritersCacheTemporaries(const char* pattern) {
  if (!pattern || !*pattern || !KYXUtils::hasFramePattern(pattern)) return 0;
  const KyxString wildcard = KYXUtils::expandFramePattern(pattern, INT_MAX, "*");
  LmUtils::FileList found;
  KYXUtils::listFiles(KYXUtils::formatString("%s.*.part", wildcard.c_str()).c_str(), found);
  int removed = 0;
  for (int i = 0; i < found.getCount(); ++i) {
    const char* path = found.getFileName(i);
    const size_t length = path ? temporaryFrameNameLength(path) : 0;
    if (length == 0) continue;
    // Only the temporaries of the pattern's own frame files: the frame name must be what the pattern gives
    // for its number.
    const KyxString frameName = KyxString(path).left(int(length));
    const int frame = KYXUtils::matchFrameNumber(frameName.c_str(), wildcard.c_str());
    if (frame == INT_MAX || !(KYXUtils::expandFramePattern(pattern, frame) == frameName.c_str())) continue;
    if (removeIfWriterEnded(path, length)) ++removed;
  }
  return removed;
}

int KestrixFrameData::saveFrame(const char* pattern, uint32_t mask, bool memoryOnly) {
  // Every frame of a sequence needs a name of its own; a pattern without a frame placeholder would put
  // every frame into one file.
  if (!pattern || !*pattern || !KYXUtils::hasFramePattern(pattern)) {
    logMessage(2, "Save Frame: the output path has no frame placeholder: %s\n", pattern ? pattern : "");
    return CacheResult::kBadOutputPath;
  }
  const KyxString name = KYXUtils::expandFramePattern(pattern, frameNumber, "");
  logMessage(0, "Save Frame %d\n", frameNumber);
  if (memoryOnly) {
    // The frame may be listed already, where loaders compare its name and flags under the frame-list lock.
    HoldFrameList hold;
    fileName = name;
    if (channelMask & 0x80000000u) {
      flags |= kBackupFrame;
    } else {
      flags &= ~kBackupFrame;
    }
    flags |= kOwnFormat | kSimulationFrame;
    return CacheResult::kOk;
  }
  int result;
  if (KYXUtils::getFileExtension(name.c_str()) == "vdb") {
    createPathDirectories(KYXUtils::splitPath(name.c_str()).c_str());
    result = exportVDBFrame(name.c_str(), this, mask, KYXUtils::getGlobalThreadManager());
  } else {
    result = CacheResult::kWriteFailed;
    for (int attempt = 0; attempt < kSaveAttempts && result != CacheResult::kOk; ++attempt) {
      logMessage(0, "Save Frame Attempt %d\n", attempt);
      result = exportEkv(name.c_str(), this, mask);
    }
  }
  logMessage(0, "Save Frame Result %d\n", result);
  return result;
}
