// A table of equally sized elements kept in blocks of fixed size, so that large channels of a render-image
// file are read without one huge allocation. Element i lies in block i / perBlock at byte offset
// (i % perBlock) * elementSize.
#pragma once

#include <cstdint>

#include "lmutils/base/ErrorCode.h"
#include "lmutils/base/PStream.h"
#include "lmutils/base/Table.h"

namespace LmUtils {

class MBVTable {
 public:
  MBVTable() = default;
  MBVTable(const MBVTable&) = delete;
  MBVTable& operator=(const MBVTable&) = delete;
  ~MBVTable() { freeBlocks(); }

  // Frees every block and sets the block size: max(blockBytes, 64) rounded down to a multiple of elementSize
  // (elementSize itself when that leaves nothing). An elementSize below 1 leaves a table that holds nothing.
  void init(int32_t elementSize, int32_t blockBytes);
  // Chooses the block size for n elements (one block when they fit in maxBlockBytes, else whole rows of
  // rowLength elements per block), keeps the blocks it has when they suit, and makes room for n elements.
  bool setup(int32_t n, int32_t elementSize, int32_t maxBlockBytes, int32_t rowLength);
  // Makes room for n elements; the count only grows. False, with nothing changed but blocks added, when
  // memory runs out or the table has no block size.
  bool resize(int32_t n);
  // Reads elements first .. first + n - 1 from the stream, a block at a time. elementsRead counts the whole
  // elements read; the first failing read is reported. Elements outside the room made are refused.
  ErrorCode read(PStream& stream, int32_t first, int32_t n, int32_t& elementsRead);
  void freeBlocks();

  uint8_t* element(int32_t i) {
    return blocks[i / perBlock] + static_cast<int64_t>(i % perBlock) * elementSize;
  }

  Table<uint8_t*> blocks;
  int32_t count = 0;
  int32_t capacity = 0;
  int32_t perBlock = 0;
  int32_t blockBytes = 0;
  int32_t elementSize = 0;
};

}  // namespace LmUtils
