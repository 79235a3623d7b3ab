/*
 * Loads a frame from a cache file: importEkv reads the system's own format, and loadFromFile picks
 * the reader for each kind. An own file is read from its end to its start: the footer gives the
 * version and the marker offset, then come the markers, then the header at byte 0. ImportState
 * carries what the markers tell to the header steps that depend on it. Damage and lack of memory
 * travel as exceptions up to importEkv, which turns them into one result code and drops the packed
 * grid data.
 */
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cache/CacheFile.h"
#include "cache/CacheFileFormat.h"
#include "cache/CacheFileLock.h"
#include "cache/CacheIO.h"
#include "cache/KestrixFramePartSys.h"
#include "kyxutils/KyxParallel.h"
#include "kyxutils/Log.h"
#include "lmutils/base/SystemUtils.h"
#include "sim/core/compress/CompressGridChannel.h"
#include "sim/core/frame/ParticleChannelArity.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/compress/Huffman.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/compress/SGCompressor.h"

using KYXUtils::KyxArray;
using KYXUtils::KyxString;
using KYXUtils::logMessage;

namespace {

// Each sharing violation is followed by one pause, so this also bounds how long an import waits
// for a file in use.
const int kOpenTries = 30;
// The file stores 32 offsets for each legacy system, although only channels 0 to 17 exist. All 128
// bytes must be read to stay in step with what follows.
const int kLegacyChannelOffsets = 32;
const int kParticleChannels = KestrixFramePartSysMinimal::kChannelCount;

// The particle box of one system, job by job: a particle whose x + y + z is not finite or reaches 100000 in
// size is counted as bad and left out.
class MTComputeParticlesBbox : public KYXUtils::KyxParallel {
 public:
  // Entries 0 to 2 hold the minimum and 3 to 5 the maximum of x, y and z.
  struct Box {
    float b[6];
  };

  const char* getName() override { return "MTComputeParticlesBbox"; }

  // Each job writes only the box and the count at its own index, so the jobs need no lock; run
  // merges them afterwards.
  void doParallelJob(KYXUtils::Job* job) override {
    Box& box = boxes.data[job->index];
    // The box starts inverted, so a job that keeps no particle changes nothing when the boxes are
    // merged with min and max.
    for (int k = 0; k < 3; ++k) {
      box.b[k] = 1e20f;
      box.b[k + 3] = -1e20f;
    }
    int64_t bad = 0;
    for (int64_t i = job->begin; i < job->end; ++i) {
      const float* p = positions + i * 3;
      // One infinite or NaN coordinate makes the sum non-finite, so a single test covers all
      // three. The limit applies to the sum: (60000, 50000, 0) gives 110000 and is left out.
      const float sum = p[0] + p[1] + p[2];
      if (!std::isfinite(sum) || std::fabs(sum) >= 100000.0f) {
        ++bad;
        continue;
      }
      for (int k = 0; k < 3; ++k) {
        box.b[k] = std::min(box.b[k], p[k]);
        box.b[k + 3] = std::max(box.b[k + 3], p[k]);
      }
    }
    badCounts.data[job->index] = bad;
  }

  // Widens the box by the system's particles; answers the number of bad ones.
  int64_t run(KestrixFramePartSys& systemArg, float* frameBox) {
    // The object stays with the frame and is used again for the next system, so the inputs are set
    // anew on each call.
    system = &systemArg;
    positions = static_cast<const float*>(system->getChannelData(0, false));
    if (!positions || system->count <= 0) return 0;
    if (!createJobs(nullptr, -1, nullptr, nullptr)) throw std::bad_alloc();
    distributeRange(system->count);
    const int jobs = jobSet && jobSet->count > 0 ? jobSet->count : 1;
    // The arrays can be sized only now, because the number of jobs is known once they are created;
    // without a job set there is room for one.
    if (!boxes.setSize(jobs, nullptr, true) || !badCounts.setSize(jobs, nullptr, true)) throw std::bad_alloc();
    // The qualified name is needed because this method hides the base class's run, which carries
    // out the jobs.
    KYXUtils::KyxParallel::run(0, nullptr);
    int64_t bad = 0;
    for (int j = 0; j < jobs; ++j) {
      for (int k = 0; k < 3; ++k) {
        frameBox[k] = std::min(frameBox[k], boxes.data[j].b[k]);
        frameBox[k + 3] = std::max(frameBox[k + 3], boxes.data[j].b[k + 3]);
      }
      bad += badCounts.data[j];
    }
    return bad;
  }

  KestrixFramePartSys* system = nullptr;
  const float* positions = nullptr;
  KyxArray<Box> boxes;
  KyxArray<int64_t> badCounts;
};

// Typed reads from the cache file.
class FieldReader {
 public:
  explicit FieldReader(CacheReadFile& fileArg) : file(fileArg) {}

  template <class T>
  T get(const char* tag) {
    // The bytes are taken as they lie in the file, so T must be a plain type whose size and byte
    // order match the stored value.
    T value;
    readCacheField(&value, sizeof(T), 1, file, tag);
    return value;
  }
  void bytes(void* to, int64_t count, const char* tag) {
    checkCacheCount(file, count, 1);
    readCacheField(to, 1, size_t(count), file, tag);
  }
  void skip(int64_t count, const char* message) {
    // Windows lets a file pointer move past the end of a file, so the count is checked before the
    // seek instead of relying on the seek to fail.
    checkCacheCount(file, count, 1);
    seekCacheFile(file, count, FILE_CURRENT, message);
  }
  // An int32 byte count and that many characters.
  void string(KyxString& out, const char* tag) {
    const int32_t length = get<int32_t>(tag);
    checkCacheCount(file, length, 1);
    KyxArray<char, int64_t> text;
    // The extra byte is for the terminator, which the file does not store. The sum is made in 64
    // bits, so the largest int32 length does not overflow.
    if (!text.setSize(int64_t(length) + 1, nullptr, true)) throw std::bad_alloc();
    readCacheField(text.data, 1, size_t(length), file, tag);
    text.data[length] = 0;
    out = text.data;
  }
  // A count that sizes what follows: each item takes at least itemBytes of the file.
  int32_t count(int64_t itemBytes, const char* tag) {
    const int32_t n = get<int32_t>(tag);
    checkCacheCount(file, n, itemBytes);
    return n;
  }

  CacheReadFile& file;
};

// The state of one import.
struct ImportState {
  int32_t version = 0;
  bool headerOnly = false;
  // The particle table of chunk 1000 was read.
  bool tableRead = false;
  // Tells a stored count of 0 from a file without chunk 1006, which wideCount alone could not.
  bool haveWideCount = false;
  int64_t wideCount = 0;
  // Counts the 32-bit words of packed grid data. It is set in a header-only read too, where the
  // data is skipped, so that the channel offsets can still be checked.
  int64_t packedCount = 0;
};

// The stored channel that requested channel r shows, as KestrixFrameData::getGridChannel picks it.
int storedChannel(const KestrixFrameData& frame, int r) {
  if (r == GridChannels::ChSpeed || r == GridChannels::ChRGB32) return r;
  return frame.channelIndexTable[r];
}

// Gives the grid transform or box to every mapped public handle that holds no data yet.
void spreadTransform(KestrixFrameData& frame) {
  for (int r = 0; r < GridChannels::kExpandedCount; ++r) {
    GridChannelProxy<float>& handle = frame.channels[r];
    if (storedChannel(frame, r) <= 0 || handle.allocated) continue;
    memcpy(handle.transform, frame.gridTransform, sizeof(handle.transform));
    handle.hasBox = true;
  }
}

void spreadBox(KestrixFrameData& frame) {
  for (int r = 0; r < GridChannels::kExpandedCount; ++r) {
    GridChannelProxy<float>& handle = frame.channels[r];
    if (storedChannel(frame, r) <= 0 || handle.allocated) continue;
    memcpy(handle.box, frame.gridBox, sizeof(handle.box));
    handle.hasBox = true;
  }
}

// Turns a missing system into an exception, so the readers can use the reference without a test of
// their own.
KestrixFramePartSys& systemAt(KestrixFrameData& frame, int i) {
  KestrixFramePartSys* system = getFramePartSys(frame, i);
  if (!system) throw std::bad_alloc();
  return *system;
}

void setSystemCount(KestrixFrameData& frame, int n) {
  // The setter's outcome is learned by reading the count back; a different number is treated as
  // lack of memory.
  frame.setParticleSystemCount(n);
  if (frame.getParticleSystemCount() != n) throw std::bad_alloc();
}

void readParticleTable(FieldReader& in, KestrixFrameData& frame, ImportState& state) {
  // Each entry holds at least its name's length, the count, the mask and the kind.
  const int32_t n = in.count(16, nullptr);
  setSystemCount(frame, n);
  for (int i = 0; i < n; ++i) {
    KestrixFramePartSys& system = systemAt(frame, i);
    in.string(system.name, nullptr);
    system.count = in.get<int32_t>(nullptr);
    // The count later sizes channels and bounds loops, so a negative one is treated as damage
    // right here.
    if (system.count < 0) throw IOErrException();
    system.channelMask = in.get<int32_t>(nullptr);
    system.kind = in.get<int32_t>(nullptr);
  }
  readCacheField(frame.particleBounds, 4, 6, in.file, nullptr);
  // From here on readLegacyParticles knows that the counts, masks and particle bounds are in
  // place: it does not compute the bounds again, and a header-only read skips the particle data.
  state.tableRead = true;
}

// Stores the ids of a legacy system: two Huffman values per particle, the low and high halves of the
// difference from the previous id.
void decodeLegacyIds(KestrixFramePartSys& system, const uint8_t* bytes, int64_t length) {
  // Each particle takes two coded values of at least one bit, so the stream bounds the count before the ids
  // are sized by it. Only a stream of one symbol could code values in no bits, and distinct ids never make one.
  if (int64_t(system.count) > length * 4) throw IOErrException();
  Huffman decoder;
  if (!decoder.initDecoder(bytes, length)) throw IOErrException();
  int64_t* ids = static_cast<int64_t*>(system.allocateChannel(10));
  if (!ids && system.count > 0) throw std::bad_alloc();
  int64_t previous = 0;
  bool ascending = true;
  for (int i = 0; i < system.count; ++i) {
    int32_t low, high;
    if (!decoder.decodeValue(low) || !decoder.decodeValue(high)) throw IOErrException();
    // The low half goes through an unsigned type so that its sign does not spread into the high
    // half: low -1 with high 0 is 4294967295, not -1.
    const int64_t difference = int64_t((uint64_t(uint32_t(high)) << 32) | uint32_t(low));
    if (difference < 0) ascending = false;
    // The sum is made unsigned, so damaged differences wrap around instead of overflowing a signed
    // type. Differences 5, 3 and -2 give the ids 5, 8 and 6, and the step back marks the system
    // for sorting.
    previous = int64_t(uint64_t(previous) + uint64_t(difference));
    ids[i] = previous;
  }
  system.channelMask |= 1 << 10;
  if (!ascending && !system.sortById()) throw std::bad_alloc();
}

// Header chunks 7 (values as stored) and 13 (each channel a container of its values component by component)
// of old files.
void readLegacyParticles(FieldReader& in, KestrixFrameData& frame, ImportState& state, bool packed) {
  // A header-only read still loads the block when no particle table came before it, because the
  // masks and the particle bounds can then be found only from the data.
  const bool skipData = state.headerOnly && state.tableRead;
  const int32_t words = in.count(4, "9\n");
  KyxArray<int32_t, int64_t> block;
  if (skipData) {
    in.skip(int64_t(words) * 4, nullptr);
  } else {
    if (!block.setSize(words, nullptr, true)) throw std::bad_alloc();
    readCacheField(block.data, 4, size_t(words), in.file, packed ? "13\n" : "x91\n");
  }

  // Each system holds at least its name's length, its count and its offsets.
  const int32_t n = in.count(8 + 4 * kLegacyChannelOffsets, "11\n");
  setSystemCount(frame, n);
  for (int i = 0; i < n; ++i) {
    KestrixFramePartSys& system = systemAt(frame, i);
    in.string(system.name, nullptr);
    system.count = in.get<int32_t>("12\n");
    if (system.count < 0) throw IOErrException();
    int32_t offsets[kLegacyChannelOffsets];
    readCacheField(offsets, 4, kLegacyChannelOffsets, in.file, "13\n");
    // A header-only read keeps the masks of the particle table; the data read below sets them anew.
    if (!skipData) system.channelMask = 0;

    if (!skipData) {
      // Offsets of channels 18 .. 31 name no particle channel and are passed over.
      for (int c = 0; c < kParticleChannels; ++c) {
        const int64_t offset = offsets[c];
        const int arity = particleChannelArity(c);
        // An offset of -1 marks a channel that is not stored. Other offsets count 32-bit words
        // from the start of the block.
        if (offset == -1 || arity == 0) continue;
        const int64_t values = int64_t(system.count) * arity;
        // An offset equal to the block's length passes here. No words are left behind it, so
        // unpacked data then fits only a system without particles.
        if (offset < 0 || offset > block.count) throw IOErrException();
        const uint8_t* words = reinterpret_cast<const uint8_t*>(block.data + offset);
        const int64_t wordBytes = (block.count - offset) * 4;
        // The particle count is the file's: the words must hold that many values before it sizes anything.
        const bool covered = packed ? SGCompressor<1>::storedValueCount(words, wordBytes, false) == values
                                    : values <= block.count - offset;
        if (!covered) throw IOErrException();
        void* target = system.allocateChannel(c);
        if (!target && values > 0) throw std::bad_alloc();
        if (!packed) {
          // A system without particles has no data to copy to.
          if (values > 0) memcpy(target, words, size_t(values) * 4);
        } else {
          KyxArray<uint32_t, int64_t> byComponent;
          if (!byComponent.setSize(values, nullptr, true)) throw std::bad_alloc();
          SGCompressor<1>* compressor = system.getCompressor(c);
          if (!compressor) throw std::bad_alloc();
          const int result = compressor->decompressParts(words, wordBytes, false,
                                                         reinterpret_cast<float*>(byComponent.data), values);
          // Code 3 is the decompressor's lack of memory; any other non-zero code counts as damage.
          if (result == 3) throw std::bad_alloc();
          if (result != 0) throw IOErrException();
          uint32_t* out = static_cast<uint32_t*>(target);
          const int64_t particles = system.count;
          for (int w = 0; w < arity; ++w) {
            // Changes the order from all x, all y, all z to x y z per particle. With 2 particles
            // and 3 components, value 2 is the y of particle 0 and goes to place 1. The values
            // move as raw 32-bit words, so nothing is converted.
            for (int64_t p = 0; p < particles; ++p) out[p * arity + w] = byComponent.data[w * particles + p];
          }
        }
        system.channelMask |= 1 << c;
      }
    }

    // Bounds from the particle table stand as they are. They are computed only when no table was
    // read and the system has positions, which are channel 0.
    if (!state.tableRead && system.hasChannel(0)) {
      if (!frame.particleBoundsJob) frame.particleBoundsJob = new MTComputeParticlesBbox();
      const int64_t bad =
          static_cast<MTComputeParticlesBbox*>(frame.particleBoundsJob)->run(system, frame.particleBounds);
      if (bad > 0) {
        logMessage(2, "#bad particles found in group %s, count:%d\n", system.name.c_str(), int(bad));
      }
    }

    // Tagged items follow each system until the end tag. They carry no common size, so an unknown
    // tag cannot be skipped and has to count as damage.
    for (;;) {
      const int32_t tag = in.get<int32_t>("14\n");
      if (tag == CacheFormat::kTagEnd) break;
      if (tag == CacheFormat::kTagKind) {
        system.kind = in.get<int32_t>("15\n");
      } else if (tag == CacheFormat::kTagIds) {
        const int32_t length = in.get<int32_t>("16\n");
        checkCacheCount(in.file, length, 1);
        // The ids are passed over in a header-only read, but their length must still be followed
        // to reach the next tag.
        if (state.headerOnly) {
          seekCacheFile(in.file, length, FILE_CURRENT, "x162\n");
        } else {
          KyxArray<uint8_t, int64_t> coded;
          if (!coded.setSize(length, nullptr, true)) throw std::bad_alloc();
          readCacheField(coded.data, 1, size_t(length), in.file, "x161\n");
          decodeLegacyIds(system, coded.data, length);
        }
      } else if (tag == CacheFormat::kTagCounter) {
        system.counter = in.get<int64_t>("18\n");
      } else {
        logMessage(2, "Unknown data chunk!\n");
        throw IOErrException();
      }
    }
  }
  state.tableRead = true;
}

// Ranges of marker chunk 1003: each goes to every requested channel that shows the stored channel.
void setChannelRange(KestrixFrameData& frame, int32_t channel, float minimum, float maximum) {
  // A range for an id outside the channels is ignored and does not fail the file.
  if (channel < 0 || channel >= GridChannels::kExpandedCount) return;
  for (int r = 0; r < GridChannels::kExpandedCount; ++r) {
    // This goes through the remap table, which must therefore be filled before the markers are
    // read. If requests 5 and 7 both show the smoke, its one stored range goes to both.
    if (storedChannel(frame, r) != channel) continue;
    frame.channels[r].min = minimum;
    frame.channels[r].max = maximum;
  }
}

void readMarkers(FieldReader& in, KestrixFrameData& frame, ImportState& state, int64_t dataOffset) {
  CacheReadFile& file = in.file;
  if (dataOffset < 0 || dataOffset > file.size) throw IOErrException();
  // The first four bytes at the offset are not part of the chunk list and are passed over.
  seekCacheFile(file, dataOffset + 4, FILE_BEGIN, nullptr);
  const bool wide = state.version >= CacheFormat::kFirstWideFooterVersion;
  for (;;) {
    const int32_t id = in.get<int32_t>("Failed reading chunk id!\n");
    if (id == CacheFormat::kEndId) break;
    const int64_t size = wide ? in.get<int64_t>("Failed reading chunk size!\n")
                              : int64_t(in.get<int32_t>("Failed reading chunk size!\n"));
    // The size is only used to step over a chunk. A chunk that is read takes its own fields, and
    // these must end exactly where the next id begins.
    checkCacheCount(file, size, 1);
    switch (id) {
      case CacheFormat::kMarkerParticleTable:
        readParticleTable(in, frame, state);
        // One more int32 follows the table and is read past. In files before
        // kFirstFullMarkerVersion the markers end there, so going on would read other data as
        // chunk ids.
        in.get<int32_t>(nullptr);
        if (state.version < CacheFormat::kFirstFullMarkerVersion) return;
        break;
      case CacheFormat::kMarkerProgram:
        in.string(frame.versionText, nullptr);
        break;
      case CacheFormat::kMarkerLegacyParticleData:
        // The block with 32-bit sizes counts only in files older than the current version; in the
        // others it is stepped over. readParticleBlock clears the systems first, so its content
        // replaces what the table gave.
        if (state.version < CacheFormat::kVersion && !state.headerOnly) {
          readParticleBlock(file, &frame, false);
        } else {
          in.skip(size, nullptr);
        }
        break;
      case CacheFormat::kMarkerParticleData:
        if (!state.headerOnly) {
          readParticleBlock(file, &frame, true);
        } else {
          in.skip(size, nullptr);
        }
        break;
      case CacheFormat::kMarkerChannelRanges: {
        // Each item takes 12 bytes: the channel id and two floats.
        const int32_t k = in.count(12, nullptr);
        for (int i = 0; i < k; ++i) {
          const int32_t channel = in.get<int32_t>(nullptr);
          const float minimum = in.get<float>(nullptr);
          const float maximum = in.get<float>(nullptr);
          setChannelRange(frame, channel, minimum, maximum);
        }
        break;
      }
      case CacheFormat::kMarkerChannelOffsets: {
        const int32_t k = in.count(12, nullptr);
        for (int i = 0; i < k; ++i) {
          const int32_t channel = in.get<int32_t>(nullptr);
          const int64_t offset = in.get<int64_t>(nullptr);
          // Ids outside the table are dropped. The offsets cannot be judged yet, because the
          // packed count comes with the header; checkChannelOffsets does that later.
          if (channel >= 0 && channel < 32) frame.channelFileOffsets[channel] = offset;
        }
        break;
      }
      case CacheFormat::kMarkerBorderFractions:
        readCacheField(frame.expansionRatios, 4, 6, file, nullptr);
        break;
      case CacheFormat::kMarkerElementCount:
        // readHeader needs this count when it reaches the grid data, which is one reason why the
        // markers are read before the header.
        state.wideCount = in.get<int64_t>(nullptr);
        state.haveWideCount = true;
        break;
      default:
        // The stored size lets the reader step over chunks it does not know.
        in.skip(size, nullptr);
        break;
    }
  }
}

void readHeader(FieldReader& in, KestrixFrameData& frame, ImportState& state) {
  CacheReadFile& file = in.file;
  seekCacheFile(file, 0, FILE_BEGIN, nullptr);
  char magic[4];
  readCacheField(magic, 1, 4, file, "No ekvo header!\n");
  if (memcmp(magic, CacheFormat::kMagic, 4) != 0) {
    logMessage(2, "No ekvo header!\n");
    throw IOErrException();
  }
  uint8_t* stats = frame.stats;
  for (;;) {
    const int32_t id = in.get<int32_t>("0\n");
    switch (id) {
      case CacheFormat::kChunkChannelMask:
        frame.channelMask = in.get<uint32_t>("1\n");
        // The top bit of the channel mask marks a backup frame.
        if (frame.channelMask & 0x80000000u) frame.flags |= KestrixFrameDataMinimal::kBackupFrame;
        break;
      case CacheFormat::kChunkGridTransform:
        readCacheField(frame.gridTransform, 4, 12, file, "2\n");
        spreadTransform(frame);
        break;
      case CacheFormat::kChunkGridData: {
        int32_t size[3];
        readCacheField(size, 4, 3, file, "3\n");
        // The three sizes become the upper corner of a box that starts at 0, so a negative one
        // would turn the box inside out.
        if (size[0] < 0 || size[1] < 0 || size[2] < 0) throw IOErrException();
        const int32_t box[6] = {0, 0, 0, size[0], size[1], size[2]};
        memcpy(frame.gridBox, box, sizeof(box));
        spreadBox(frame);
        const int32_t narrow = in.get<int32_t>("Failed reading packedGridDataSzInts!\n");
        // From version 6 the 64-bit count of chunk 1006 stands and this one is ignored (the writer leaves bit 31
        // set for frames of 2^31 words or more); a file that lacks chunk 1006 falls back on this one.
        const bool wide = state.version >= CacheFormat::kFirstWideCountVersion && state.haveWideCount;
        // With bit 31 set the narrow count reads as negative. That is damage unless the 64-bit
        // count takes its place.
        if (narrow < 0 && !wide) {
          logMessage(2, "importEkv bad packedGridDataSzInts!\n");
          throw IOErrException();
        }
        const int64_t count = wide ? state.wideCount : narrow;
        // The count is held against the file at 4 bytes a word before it sizes an allocation.
        checkCacheCount(file, count, 4);
        state.packedCount = count;
        // Any data from an earlier chunk is released first. A count of 0 and a header-only read
        // both leave the pointer null with length 0.
        free(frame.packedGridData);
        frame.packedGridData = nullptr;
        frame.packedGridLength = 0;
        if (state.headerOnly) {
          seekCacheFile(file, count * 4, FILE_CURRENT, nullptr);
        } else if (count > 0) {
          frame.packedGridData = static_cast<int32_t*>(malloc(size_t(count) * 4));
          if (!frame.packedGridData) {
            logMessage(2, "newArray failed to allocate %.0f\n", double(count));
            throw std::bad_alloc();
          }
          frame.packedGridLength = count;
          readCacheField(frame.packedGridData, 4, size_t(count), file, "x41\n");
        }
        break;
      }
      case CacheFormat::kChunkFrameNumber:
        frame.frameNumber = in.get<int32_t>("4\n");
        break;
      case CacheFormat::kChunkFrameDuration:
        frame.frameDuration = in.get<float>("7\n");
        break;
      case CacheFormat::kChunkLegacyMotion:
        readCacheField(frame.gridMotion[0], 4, 12, file, "6\n");
        break;
      case CacheFormat::kChunkLegacyParticles:
        readLegacyParticles(in, frame, state, false);
        break;
      case CacheFormat::kChunkLegacyTime: {
        // The old chunk holds a float, but the state record keeps the time as a double, so it is
        // widened first. memcpy is used because the record is a plain byte array.
        const double time = in.get<float>("20\n");
        memcpy(stats + CacheFormat::kStateSimulationTime, &time, 8);
        break;
      }
      case CacheFormat::kChunkSteps:
        readCacheField(stats + CacheFormat::kStateStepCount, 4, 1, file, "21\n");
        frame.dt = in.get<float>("22\n");
        break;
      case CacheFormat::kChunkTimes:
        readCacheField(stats + CacheFormat::kStateSimulationTime, 8, 1, file, "24\n");
        readCacheField(stats + CacheFormat::kStateFrameEndTime, 8, 1, file, "25\n");
        break;
      case CacheFormat::kChunkTransforms:
        readCacheField(frame.gridMotion[0], 4, 12, file, "11\n");
        readCacheField(frame.gridMotion[1], 4, 12, file, "11\n");
        readCacheField(frame.placementTransform, 4, 12, file, "11\n");
        // These 8 bytes belong to the state record, not to the transforms, and are copied into it
        // unread.
        readCacheField(stats + CacheFormat::kStateCopiedTail, 1, 8, file, "x111\n");
        break;
      case CacheFormat::kChunkStateRecord: {
        const int32_t size = in.get<int32_t>("12\n");
        checkCacheCount(file, size, 1);
        // A shorter record fills only its own bytes and leaves the rest of the state as it was;
        // the surplus of a longer one is skipped. The time and step chunks write into the same
        // record, so whichever comes later in the file wins.
        const int32_t kept = std::min(size, int32_t(CacheFormat::kStateRecordBytes));
        readCacheField(stats, 1, size_t(kept), file, "12\n");
        if (size > kept) seekCacheFile(file, size - kept, FILE_CURRENT, "x121\n");
        break;
      }
      case CacheFormat::kChunkLegacyPackedParticles:
        readLegacyParticles(in, frame, state, true);
        break;
      default:
        // Header chunks carry no size, so the first unknown id cannot be stepped over and ends the
        // header without an error.
        return;
    }
  }
}

// The packed count is known once the header is read, in either mode: channel offsets must lie inside it.
void checkChannelOffsets(const KestrixFrameData& frame, const ImportState& state) {
  for (int64_t offset : frame.channelFileOffsets) {
    // Offsets count bytes while the packed count is in words: 100 words allow offsets 0 to 399.
    // Without a grid chunk the count is 0, and any offset other than -1 is refused.
    if (offset != -1 && (offset < 0 || offset >= state.packedCount * 4)) throw IOErrException();
  }
}

// The grid size is the file's: every stored channel record must account for all the voxels it declares, so that
// expanding a channel never sizes a grid that its record cannot fill. Records are walked as the frame walks
// them when it expands a channel; a walk that breaks is the expansion's to report. Files before version 5 hold
// legacy blocks whose counts the expansion checks in the same way.
void checkGridRecords(const KestrixFrameData& frame, const ImportState& state) {
  const int32_t* words = frame.packedGridData;
  const int64_t length = frame.packedGridLength;
  // A header-only read has no packed data at this point and leaves here.
  if (!words || length < 2 || state.version < CacheFormat::kFirstBlockCoderVersion) return;
  const int64_t voxels = gridVoxelCount(frame.gridBox);
  int64_t pos = 0;
  while (pos < length - 1) {
    const int32_t id = words[pos];
    const int64_t recordWords = words[pos + 1];
    // A record is its id, its word count and then that many words. One of 10 words at position 0
    // puts the next at 12. A count that is not positive or runs past the end stops the walk, which
    // also keeps the position moving forward.
    if (recordWords <= 0 || recordWords > length - pos - 2) return;
    if (id >= 0 && id < 32 &&
        !storedGridRecordCovers(id, reinterpret_cast<const uint8_t*>(words + pos + 2), recordWords * 4, voxels,
                                state.version)) {
      throw IOErrException();
    }
    pos += recordWords + 2;
  }
}

}  // namespace

void readParticleBlock(CacheReadFile& file, KestrixFrameData* frame, bool wideSizes) {
  FieldReader in(file);
  // Each system holds at least its name's length, kind, count, counter and entry count.
  const int32_t n = in.count(24, nullptr);
  // Systems that the particle table set up are dropped; this block carries names, kinds and counts
  // of its own.
  frame->clearParticleSystems();
  setSystemCount(*frame, n);
  // An entry has a channel, a method and a size, which makes 12 bytes with narrow sizes and 16
  // with wide ones.
  const int64_t entryBytes = 8 + (wideSizes ? 8 : 4);
  for (int i = 0; i < n; ++i) {
    KestrixFramePartSys& system = systemAt(*frame, i);
    in.string(system.name, nullptr);
    system.kind = in.get<int32_t>(nullptr);
    system.count = in.get<int32_t>(nullptr);
    if (system.count < 0) throw IOErrException();
    system.counter = in.get<int64_t>(nullptr);
    // The mask starts empty and is rebuilt from the entries, so it names only channels for which
    // something was stored.
    system.channelMask = 0;
    const int32_t entries = in.count(entryBytes, nullptr);
    for (int e = 0; e < entries; ++e) {
      const int32_t channel = in.get<int32_t>(nullptr);
      const int32_t method = in.get<int32_t>(nullptr);
      const int64_t size = wideSizes ? in.get<int64_t>("Failed reading compDataSizeBytes!\n")
                                     : int64_t(in.get<int32_t>("Failed reading compDataSizeBytes!\n"));
      // Only 18 particle channels exist: another index is damage.
      if (channel < 0 || channel >= kParticleChannels) throw IOErrException();
      if (size < 0) {
        logMessage(2, "KyxArray setSize() with a negative newsz!\n");
        throw IOErrException();
      }
      checkCacheCount(file, size, 1);
      PartSysChannel& target = system.channels[channel];
      target.method = uint32_t(method);
      if (!target.compressed.setSize(size, nullptr, true)) throw std::bad_alloc();
      // Values expanded from earlier content would no longer match the new compressed bytes, so
      // they are released.
      target.data.freeMem();
      readCacheField(target.compressed.data, 1, size_t(size), file, "Failed to load compressed particle data!\n");
      // The particle count sizes the channel when it is decompressed: it must fit what is stored.
      if (size > 0 && !system.compressedCoversCount(channel)) throw IOErrException();
      if (system.hasChannel(channel)) system.channelMask |= 1 << channel;
    }
  }
}

int importEkv(const char* path, KestrixFrameData* frame, bool noRetry, bool headerOnly, const char* mapping) {
  if (!frame) return CacheResult::kNoFile;
  frame->resetForRead(headerOnly);
  int32_t table[GridChannels::kExpandedCount];
  // The remap table has to be in place before any chunk is read, because ranges, transforms and
  // boxes are spread through it. Without a mapping the table stays as the reset left it.
  if (parseChannelRemap(mapping, table)) memcpy(frame->channelIndexTable, table, sizeof(table));
  // The grid data is dropped before the path is tested, so the early returns below leave no packed
  // data from a previous frame.
  free(frame->packedGridData);
  frame->packedGridData = nullptr;
  frame->packedGridLength = 0;
  frame->frameNumber = 0;
  if (!path || !*path) return CacheResult::kNoFile;

  CacheReadFile file;
  for (int attempt = 0; attempt < kOpenTries; ++attempt) {
    file.handle = openCacheFile(path, false);
    if (file.handle != INVALID_HANDLE_VALUE) break;
    // Only a file held open by someone else is worth waiting for.
    if (noRetry || GetLastError() != ERROR_SHARING_VIOLATION) return CacheResult::kNoFile;
    cacheRetryPause();
  }
  if (file.handle == INVALID_HANDLE_VALUE) return CacheResult::kNoFile;
  if (!lockCacheFile(file.handle, path, false)) {
    // The release step below is for a locked file, so a handle without a lock is closed directly.
    CloseHandle(file.handle);
    return CacheResult::kNoFile;
  }
  bool open = true;
  // The open flag makes a second call do nothing, so each way out, the handlers included, can call
  // this without knowing whether the file was already given back.
  auto release = [&] {
    if (open) unlockCacheFile(frame, file.handle, path);
    open = false;
  };

  ImportState state;
  state.headerOnly = headerOnly;
  try {
    FieldReader in(file);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.handle, &size)) throw IOErrException();
    // The size must be known before the first chunk, since stored offsets and counts are held
    // against the file.
    file.size = size.QuadPart;

    seekCacheFile(file, 0, FILE_END, "Failed to seek to EOF!\n");
    seekCacheFile(file, -8, FILE_END, "Failed while seeking to ekvo2 magic!\n");
    char magic[8];
    readCacheField(magic, 1, 8, file, "Failed reading ekvo2 magic!\n");
    // The footer is read backwards: 8 bytes of magic at the very end, the version at -12, and
    // before it the marker offset, which takes 8 bytes from -20 in wide files and 4 bytes from -16
    // in older ones.
    const bool footer = memcmp(magic, CacheFormat::kFooterMagic, 8) == 0;
    int64_t dataOffset = 0;
    if (footer) {
      seekCacheFile(file, -12, FILE_END, "Failed to seek to ekvo2 version!\n");
      state.version = in.get<int32_t>("Failed reading ekvo2 version!\n");
      frame->fileVersion = state.version;
      if (state.version >= CacheFormat::kFirstWideFooterVersion) {
        seekCacheFile(file, -20, FILE_END, "Failed seeking to marker chunk!\n");
        dataOffset = in.get<int64_t>("Failed reading ekvo2 data offset!\n");
      } else {
        seekCacheFile(file, -16, FILE_END, "Failed seeking to marker chunk!\n");
        dataOffset = in.get<int32_t>("Failed reading ekvo2 data offset!\n");
        // A negative narrow offset answers kNoFile here, while a negative wide one is left to
        // readMarkers and ends as a broken file.
        if (dataOffset < 0) {
          release();
          return CacheResult::kNoFile;
        }
      }
    }
    seekCacheFile(file, 0, FILE_BEGIN, nullptr);
    if (!footer) {
      logMessage(2,
                 "Failed reading the ekvo2 file footer!\nThe file is damaged, incomplete or in unsupported file "
                 "format.\nIf the file was saved by Tavix Kestrix 2.2 or older, please simulate the scene again, "
                 "but note that the results may differ.\n");
      release();
      return CacheResult::kNoFooter;
    }

    // This order is needed: the markers bring the 64-bit word count and the particle table that
    // the header reader relies on, and both checks need the packed count that the header sets.
    readMarkers(in, *frame, state, dataOffset);
    readHeader(in, *frame, state);
    checkChannelOffsets(*frame, state);
    checkGridRecords(*frame, state);
    release();

    frame->flags |= KestrixFrameDataMinimal::kOwnFormat;
    if (headerOnly) {
      // A header-only frame gets a single zero word in place of the grid data, the same form that
      // finishImport gives to foreign frames.
      frame->packedGridData = static_cast<int32_t*>(calloc(1, 4));
      if (!frame->packedGridData) return CacheResult::kNoPlaceholder;
      frame->packedGridLength = 1;
    }
    return CacheResult::kOk;
  } catch (const IOErrException&) {
    logMessage(2, "importEkv broken file. File is: %s\n", path);
  } catch (const std::bad_alloc&) {
    logMessage(2, "importEkv bad memory allocation. File is: %s\n", path);
  }
  // Only the packed grid data is dropped; other fields read before the failure stay in the frame,
  // so callers must go by the code. Damage and lack of memory give the same code and differ only
  // in the log.
  free(frame->packedGridData);
  frame->packedGridData = nullptr;
  frame->packedGridLength = 0;
  release();
  return CacheResult::kBroken;
}

int KestrixFrameData::loadFromFile(const char* path, const char* mapping, double time, bool noRetry,
                                   bool headerOnly) {
  // The old content goes first, so a failed load does not bring the previous frame back.
  clearData();
  int code;
  bool foreign = false;
  if (!path || !*path) {
    code = CacheResult::kNoFile;
  } else if (headerOnly) {
    // noRetry has no part in this branch; it is passed on only when an own file is read in full.
    code = readCacheFileHeader(path, this, mapping);
    foreign = getCacheFileType(path) != CacheFileKind::kOwnFormat;
  } else {
    switch (getCacheFileType(path)) {
      case CacheFileKind::kOwnFormat:
        code = importEkv(path, this, noRetry, false, mapping);
        break;
      case CacheFileKind::kField3D:
        code = importF3DFrame(path, this, mapping, false);
        foreign = true;
        break;
      case CacheFileKind::kOpenVDB:
        code = importVDBFrame(path, this, mapping, false, KYXUtils::getGlobalThreadManager());
        foreign = true;
        break;
      default:
        code = CacheResult::kNoFile;
        break;
    }
  }
  // A foreign file takes the caller's time as its simulation time. The exception is one whose
  // import set the own-format mark, as importVDBFrame can do; there the time already in the state
  // record is kept.
  if (code == CacheResult::kOk && foreign && !(flags & kOwnFormat)) {
    memcpy(stats + CacheFormat::kStateSimulationTime, &time, 8);
  }
  // The name and modification time are recorded only for a frame that was really loaded. After a
  // failure both are emptied, so the frame is not taken for the content of that file.
  if (code == CacheResult::kOk) {
    fileName = path;
    fileTime = uint64_t(LmUtils::getFileModificationTime(path));
  } else {
    fileName = "";
    fileTime = 0;
  }
  return code;
}
