/*
 * Grows a table by adding blocks and leaves the earlier ones where they are, so an element's
 * address holds until its block is freed. setup picks a block size and either keeps the present
 * blocks or starts again through init, and resize then allocates what is lacking. read fills only
 * room that has already been made and leaves the count alone.
 */
#include "lmutils/base/MBVTable.h"

#include <algorithm>
#include <cstdlib>

namespace LmUtils {

namespace {

constexpr int32_t kMinBlockBytes = 64;

}  // namespace

void MBVTable::freeBlocks() {
  for (int i = 0; i < blocks.count; ++i) free(blocks[i]);
  blocks.freeMem();
  // The block size is kept, so resize can fill the table again without another init.
  count = 0;
  capacity = 0;
}

void MBVTable::init(int32_t size, int32_t bytes) {
  freeBlocks();
  if (size < 1) {
    elementSize = 0;
    blockBytes = 0;
    perBlock = 0;
    return;
  }
  int32_t b = std::max(bytes, kMinBlockBytes);
  // Keeps elements from straddling two blocks: size 12 and 100 bytes give 96, or 8 elements per
  // block; size 100 and 64 bytes leave 0, so the block becomes one element of 100.
  if (size > 1) b -= b % size;
  if (b == 0) b = size;
  elementSize = size;
  blockBytes = b;
  perBlock = b / size;
}

bool MBVTable::resize(int32_t n) {
  if (n < 0 || perBlock < 1) return false;
  if (capacity < n) {
    // With 8 elements per block, n = 20 needs blocks 0 to 2, which makes the capacity 24.
    const int32_t lastBlock = (n - 1) / perBlock;
    while (blocks.count <= lastBlock) {
      uint8_t* block = static_cast<uint8_t*>(malloc(static_cast<size_t>(blockBytes)));
      if (block == nullptr) return false;
      const int at = blocks.count;
      if (!blocks.setCount(at + 1, false)) {
        free(block);
        return false;
      }
      blocks[at] = block;
      capacity =
          static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(blocks.count) * perBlock, INT32_MAX));
    }
    count = n;
  } else if (n > count) {
    count = n;
  }
  return true;
}

bool MBVTable::setup(int32_t n, int32_t size, int32_t maxBlockBytes, int32_t rowLength) {
  if (n < 0 || size < 1) return false;
  int64_t b = maxBlockBytes;
  const int64_t total = static_cast<int64_t>(n) * size;
  if (total < b) {
    b = total;
  } else if (rowLength > 1) {
    const int64_t row = static_cast<int64_t>(size) * rowLength;
    // With rows of 400 bytes a limit of 1000 becomes 800, two whole rows; a row of 1600 bytes
    // exceeds the limit and gets a block to itself.
    if (b % row != 0) b = b < row ? row : b - b % row;
  }
  if (b > INT32_MAX) b = INT32_MAX - INT32_MAX % size;
  const int64_t rows = rowLength > 0 ? rowLength : 1;
  if (blocks.count > 0) {
    // Reuse needs the same element size and block sizes within a factor of four: 800-byte blocks
    // can serve a wish for 200 to 3200 bytes. The old block size then stays in force.
    const bool suits = size == elementSize && blockBytes <= 4 * b &&
                       b <= 4 * static_cast<int64_t>(blockBytes) && b % rows == 0;
    if (suits) return resize(n);
    freeBlocks();
  }
  init(size, static_cast<int32_t>(b));
  return resize(n);
}

ErrorCode MBVTable::read(PStream& stream, int32_t first, int32_t n, int32_t& elementsRead) {
  elementsRead = 0;
  if (first < 0 || n < 0 || perBlock < 1 || static_cast<int64_t>(first) + n > capacity) {
    return ErrorCode("LmUtils::MBVTable::read", -1, "Elements %d to %lld are outside the table's %d", first,
                     static_cast<long long>(first) + n - 1, capacity);
  }
  int32_t block = first / perBlock;
  int32_t offset = first % perBlock;
  while (n > 0) {
    // With 8 per block, first = 6 and n = 12 are read as 2, 8 and 2 elements; only the first block
    // starts at an offset.
    const int32_t m = std::min(perBlock - offset, n);
    const int32_t asked = m * elementSize;
    int32_t got = 0;
    ErrorCode error = stream.Read(blocks[block] + static_cast<int64_t>(offset) * elementSize, asked, got);
    if (error.head != nullptr) return error;
    elementsRead += got / elementSize;
    if (got != asked)
      return ErrorCode("LmUtils::MBVTable::read", -1, "Expected %i bytes, got only %i", asked, got);
    n -= m;
    offset = 0;
    ++block;
  }
  return ErrorCode();
}

}  // namespace LmUtils
