// The grid compressor: float arrays (the voxels of a grid channel, or a particle channel) to a compact byte
// stream and back, block by block on parallel jobs.
//
// Container (all values little-endian), as written:
//   uint16 0xFC04, int32 N, N x int64 index of each block's first value, N x int64 byte offset of each block
//   counted from the end of this table, then the blocks in order.
// Read as well: 0xFC02 / 0xFC03 (uint16 N, int32 indices and offsets) and 0xFC01, a single block without a
// table. Every block starts with the marker 0xFC01.
//
// Block of SGCompressor<1> after its marker:
//   zip:       int32 count, int32 byte length L, L bytes of zlib stream of count float32 values;
//   mode 0:    uint8 0, int32 count, count float32 values (raw);
//   mode 1:    uint8 1, int32 count, float32 value (constant; also any block holding infinity or NaN, as 0);
//   mode 2:    uint8 2, int32 count, float32 scale s, float32 min, int32 offset m, uint8 order, then a Huffman
//              stream of the quantised, difference-coded and run-packed integers.
// SGCompressor<3> reads the legacy 3-D blocks of old cache files (mode 2 with three block dimensions and
// differences along each axis); it never encodes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxParallel.h"
#include "lmutils/base/CriticalSection.h"
#include "platform/win32/WinTypes.h"
#include "sim/core/compress/Huffman.h"

template <int Version>
class SGCompressor : public KYXUtils::KyxParallel {
 public:
  static const uint16_t kContainerVersion = 0xFC04;
  static const uint16_t kBlockMarker = 0xFC01;
  // Initial room of a block's output buffer.
  static const int64_t kBlockReserve = 100100;
  // Integers per job allocated up front for decoding.
  static const int64_t kJobScratch = 100000;

  // The work record of one block.
  struct Zone {
    KYXUtils::KyxArray<uint8_t, int64_t>* output = nullptr;
    KYXUtils::KyxArray<int32_t, int64_t> quantised;
    int32_t count = 0;
    // +3.4028235e38 / -3.4028235e38: the block's own minimum / maximum.
    float rangeMin = 0;
    float rangeMax = 0;
    int32_t bits = 0;
    // Quantisation step used when bits are not positive.
    float step = 0;
    int32_t order = 0;
    // Source of an encode, destination of a decode.
    float* values = nullptr;
    const uint8_t* inputCursor = nullptr;
    FILE* inputFile = nullptr;
    // Where the block's data lies in the input file; its offset from the input's start when in memory.
    int64_t inputPosition = 0;
    int64_t inputLength = 0;
    int64_t outputCapacity = 0;
  };

  // The node table and usable-node list place the jobs on processor nodes (the synchroniser's; may be null).
  explicit SGCompressor(LmUtils::ProcessorNodeTable* nodeTable = nullptr,
                        KYXUtils::KyxArray<bool>* usableNodes = nullptr);
  ~SGCompressor() override;

  void doParallelJob(KYXUtils::Job* job) override;
  const char* getName() override;

  // Compresses count values into the table buffer and one buffer per block and returns the container's
  // total size in bytes (buffers[0], then buffers[1 ..] in order). Encoding has no failure result: a block
  // that could not be stored keeps only its marker (logged), which a reader then rejects.
  int64_t compress(const float* values, int64_t count, bool zip, int bits, float step, float rangeMin,
                   float rangeMax, int64_t blockSize, int differenceOrder);
  int64_t compressParts(const float* values, int64_t count, bool zip, int bits, float step, float rangeMin,
                        float rangeMax, int64_t blockSize, int differenceOrder) {
    return compress(values, count, zip, bits, step, rangeMin, rangeMax, blockSize, differenceOrder);
  }
  // Copies the container written by the last compress to destination (its total size in bytes).
  void copyOutput(uint8_t* destination) const;

  // Decodes a container from memory into outputCount floats. 0 success, 2 invalid data, 3 out of memory.
  // Nothing outside input .. input + inputBytes is read and nothing outside the output is written; success
  // means the blocks covered the output exactly, each value written once.
  int decompressParts(const uint8_t* input, int64_t inputBytes, bool zip, float* output, int64_t outputCount);
  // The number of values a container in memory holds by its own account (the first index of its last block
  // plus that block's count), read without decoding, so that a caller can match it against the size it expects
  // before allocating an output; -1 when the container cannot be read that far. Decoding then holds every
  // block to its share of the output.
  static int64_t storedValueCount(const uint8_t* input, int64_t inputBytes, bool zip);
  // The same for a container of inputBytes bytes that starts at the file's current position: each job reads
  // its blocks into a buffer of its own and decodes them as from memory. A container that runs past the end
  // of the file is refused (2) before anything is decoded. The file is left at the container's end. The
  // file must not be used by anyone else during the call.
  int decompressParts(FILE* file, int64_t inputBytes, bool zip, float* output, int64_t outputCount);

  void encodeBlock(Zone& zone, int job);
  // The block marker has been consumed. 0 success, 2 bad data (a count other than the zone's whole output
  // capacity among it) or short input, 3 out of memory.
  int decodeBlock(Zone& zone, int job);

  LONG64 volatile status;
  LmUtils::ProcessorNodeTable* nodeTable;
  KYXUtils::KyxArray<bool>* usableNodes;
  bool zip;
  FILE* sourceFile;
  const uint8_t* sourceCursor;
  int64_t consumed;
  KYXUtils::KyxArray<Zone> zones;
  KYXUtils::KyxArray<KYXUtils::KyxArray<int32_t, int64_t>> jobIntegers;
  KYXUtils::KyxArray<Huffman> coders;
  // Borrowed for the runs; null: the compressor makes its own.
  KYXUtils::JobSet* sharedJobSet;
  // Job count of the runs; -1 the default.
  int32_t threadCount;
  KYXUtils::KyxArray<KYXUtils::KyxArray<uint8_t, int64_t>> buffers;

 private:
  enum Mode { kEncode = 0, kDecode = 1 };
  bool prepareJobs();
  int jobCount() const;
  // The container reader shared by both sources (sourceCursor or sourceFile with sourceStart).
  int decompressSource(int64_t inputBytes, bool zip, float* output, int64_t outputCount);
  // Makes `bytes` bytes at `position` (from the container's start, inside inputBytes) readable at `data`:
  // in place for a memory source, read into `buffer` for a file source. False on a short read.
  bool fetchSource(int64_t position, int64_t bytes, KYXUtils::KyxArray<uint8_t, int64_t>& buffer,
                   const uint8_t*& data);
  // The input of a zone for decodeBlock: its memory, or its bytes read from the file into the job's buffer.
  // 0, or the decode result of a failure.
  int blockInput(const Zone& zone, int job, const uint8_t*& cursor, int64_t& left);

  // File sources: the container's offset in the file, the lock that serialises the jobs' reads of the one
  // stream, and per job the bytes of the block it decodes.
  int64_t sourceStart = 0;
  LmUtils::CriticalSection sourceLock;
  KYXUtils::KyxArray<KYXUtils::KyxArray<uint8_t, int64_t>> jobBytes;
};
