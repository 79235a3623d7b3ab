// The EKVO cache file: one simulated frame per file (extension "ekv"), all numbers little-endian, no padding.
//
//   "EKVO"
//   header chunks: int32 id and a fixed payload each (ids 1 .. 12 as written, 6 7 8 13 only in old files),
//                  ended by the id 0; chunk 3 carries the packed grid data
//   int32 13, the separator: its position is the data offset of the footer
//   marker chunks: int32 id, size (int64, int32 before version 4), payload; chunk 1000 is followed by the
//                  int32 100000 outside its size; ended by the end id
//   footer:        int32 9999999, int64 data offset, int32 version, "EKVO2KYX"  (24 bytes; before version 4
//                  the data offset is int32 and the footer 20 bytes)
//
// A reader starts at the footer, reads the marker chunks (they carry what the header pass needs, such as the
// 64-bit element count) and then the header chunks from byte 0. A file cut short anywhere has no footer and is
// refused.
#pragma once

#include <cstdint>

namespace CacheFormat {

// "EKVO" at byte 0 and "EKVO2KYX" at the end of the file.
constexpr char kMagic[4] = {'E', 'K', 'V', 'O'};
constexpr char kFooterMagic[8] = {'E', 'K', 'V', 'O', '2', 'K', 'Y', 'X'};
// The version the writer produces; the reader takes every version.
constexpr int32_t kVersion = 7;
constexpr int32_t kEndId = 9999999;
constexpr int32_t kSeparator = 13;
// Written after marker chunk 1000, outside its size; readers skip it.
constexpr int32_t kParticleTableFiller = 100000;
constexpr int kFooterBytes = 24;
constexpr int kLegacyFooterBytes = 20;
// The solver state record of chunk 12.
constexpr int kStateRecordBytes = 392;
// Byte offsets inside the solver state record that the format fixes.
constexpr int kStateSimulationTime = 8;
constexpr int kStateFrameEndTime = 16;
constexpr int kStateStepCount = 348;
constexpr int kStateCopiedTail = 384;

// Version thresholds of the reader.
constexpr int32_t kFirstWideFooterVersion = 4;
constexpr int32_t kFirstFullMarkerVersion = 3;
constexpr int32_t kFirstBlockCoderVersion = 5;
constexpr int32_t kFirstWideCountVersion = 6;

enum HeaderChunk {
  kHeaderEnd = 0,
  kChunkChannelMask = 1,
  kChunkGridTransform = 2,
  kChunkGridData = 3,
  kChunkFrameNumber = 4,
  kChunkFrameDuration = 5,
  kChunkLegacyMotion = 6,
  kChunkLegacyParticles = 7,
  kChunkLegacyTime = 8,
  kChunkSteps = 9,
  kChunkTimes = 10,
  kChunkTransforms = 11,
  kChunkStateRecord = 12,
  kChunkLegacyPackedParticles = 13
};

enum MarkerChunk {
  kMarkerParticleTable = 1000,
  kMarkerProgram = 1001,
  kMarkerLegacyParticleData = 1002,
  kMarkerChannelRanges = 1003,
  kMarkerChannelOffsets = 1004,
  kMarkerBorderFractions = 1005,
  kMarkerElementCount = 1006,
  kMarkerParticleData = 1007
};

// Sub-record tags of the particle systems in the old header chunks 7 and 13.
enum LegacySystemTag { kTagEnd = 0, kTagKind = 1, kTagIds = 2, kTagCounter = 3 };

}  // namespace CacheFormat

// Result codes of the cache writer and reader.
namespace CacheResult {

constexpr int kOk = 0;
// OpenVDB output or input while the OpenVDB (or Field3D) library is not ready.
constexpr int kLibraryNotReady = 2;
// A Field3D frame that came in but whose one-word grid placeholder could not be allocated.
constexpr int kField3DNoMemory = 7;
// The same after an OpenVDB import.
constexpr int kOpenVDBNoMemory = 9;
// A Field3D import without any mapping entry.
constexpr int kField3DNoMappings = 10;
// No path, an unknown extension, a file that cannot be opened or locked, or a file of the oldest layout.
constexpr int kNoFile = 3;
// A read, seek or check failed, or memory ran out while reading.
constexpr int kBroken = 4;
// A header-only load could not allocate its one-word placeholder.
constexpr int kNoPlaceholder = 5;
// The file could not be opened, locked or completely written.
constexpr int kWriteFailed = 11;
// An output path that cannot hold a frame sequence (empty, or without a frame placeholder).
constexpr int kBadOutputPath = 12;
// The footer magic is missing: a damaged, incomplete or foreign file.
constexpr int kNoFooter = 13;

}  // namespace CacheResult

// Kinds of cache file by extension (getCacheFileType).
namespace CacheFileKind {

constexpr int kUnknown = 0;
constexpr int kOwnFormat = 1;
constexpr int kField3D = 2;
constexpr int kOpenVDB = 4;

}  // namespace CacheFileKind
