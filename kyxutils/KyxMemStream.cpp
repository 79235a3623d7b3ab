/*
 * Holds a byte stream in separately allocated chunks of equal size, so growing never moves bytes
 * already written. Reads and writes share one position, and currentChunk names the chunk it falls
 * in; as chunks lie end to end, that index can be found again by division. At a boundary it may
 * still name the earlier chunk, and the next read or write moves it on. Closing resets position,
 * index and size together, which a later opening relies on.
 */
#include "kyxutils/KyxMemStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kyxutils/KyxAlloc.h"

namespace KYXUtils {

using LmUtils::ErrorCode;

KyxMemStream::~KyxMemStream() {
  if (position >= 0) Close();
  freeChunks();
}

void KyxMemStream::freeChunks() {
  for (Chunk* chunk : chunks) {
    free(chunk->data);
    delete chunk;
  }
  chunks.freeMem();
}

// start has to be the end of the allocated range, or dividing a position by kChunkSize would find
// the wrong chunk. On failure the list keeps its old chunks; on success the caller still has to
// set currentChunk.
bool KyxMemStream::appendChunk(int32_t start) {
  // Grow the pointer array into a separate block first: a failed growth empties a KyxArray, and with it the
  // only record of the chunks already written.
  if (chunks.count == chunks.capacity) {
    KyxArray<Chunk*, int, 0, 1> grown;
    if (!grown.reserve(chunks.count + 1)) return false;
    for (Chunk* chunk : chunks) grown.append(chunk);
    chunks = std::move(grown);
  }
  Chunk* chunk = new (std::nothrow) Chunk{nullptr, kChunkSize, start};
  if (chunk == nullptr) return false;
  chunk->data = static_cast<uint8_t*>(allocNoThrow(kChunkSize));
  if (chunk->data == nullptr) {
    delete chunk;
    return false;
  }
  chunks.append(chunk);
  return true;
}

ErrorCode KyxMemStream::create() {
  if (position >= 0) Close();
  position = 0;
  return ErrorCode();
}

ErrorCode KyxMemStream::Open() {
  if (position >= 0) return ErrorCode("KYXUtils::KyxMemStream::Open", -1, "Stream already opened");
  return create();
}

ErrorCode KyxMemStream::Close() {
  if (position < 0) return ErrorCode("KYXUtils::KyxMemStream::Close", -1, "Stream not opened");
  freeChunks();
  position = -1;
  currentChunk = -1;
  size = 0;
  return ErrorCode();
}

ErrorCode KyxMemStream::Flush() {
  return ErrorCode();
}

// Copies up to each chunk's end in turn: 10 bytes at position 65530 put 6 into the first chunk and
// 4 into the second. If memory runs out midway, written counts the bytes already stored and the
// position stays behind them.
ErrorCode KyxMemStream::Write(const void* data, int32_t count, int32_t& written) {
  written = 0;
  if (position < 0) return ErrorCode("KYXUtils::KyxMemStream::Write", -1, "Stream not opened");
  if (count < 0) return ErrorCode("KYXUtils::KyxMemStream::Write", -1, "Invalid write size (%d)", count);
  // Subtracting avoids the sum position + count, which could itself overflow.
  if (count > INT32_MAX - position)
    return ErrorCode("KYXUtils::KyxMemStream::Write", -1, "Stream too large for %d more bytes", count);
  const uint8_t* from = static_cast<const uint8_t*>(data);
  int32_t end = chunks.count > 0 ? chunks[chunks.count - 1]->start + chunks[chunks.count - 1]->size : 0;
  while (count > 0) {
    // Only the end of the last chunk calls for a new one; at the end of an earlier chunk the next
    // exists already and is looked up.
    if (position == end) {
      if (!appendChunk(end)) return ErrorCode("KYXUtils::KyxMemStream::Write", -1, "Out of memory");
      currentChunk = chunks.count - 1;
      end += kChunkSize;
    } else if (currentChunk < 0 || position == chunks[currentChunk]->start + chunks[currentChunk]->size) {
      currentChunk = position / kChunkSize;
    }
    Chunk* chunk = chunks[currentChunk];
    const int32_t offset = position - chunk->start;
    const int32_t n = std::min(count, chunk->size - offset);
    memcpy(chunk->data + offset, from, static_cast<size_t>(n));
    from += n;
    count -= n;
    position += n;
    written += n;
    // Overwriting leaves the size alone: with size 100, 20 bytes written at 10 end at 30.
    if (position > size) size = position;
  }
  return ErrorCode();
}

// A null text is written as length 0. The prefix goes out lowest byte first on any machine: length
// 300 becomes 44, 1, 0, 0. No terminating zero follows.
ErrorCode KyxMemStream::WriteBuffer(const char* text) {
  const int32_t length = text != nullptr ? static_cast<int32_t>(strlen(text)) : 0;
  uint8_t prefix[4];
  for (int i = 0; i < 4; ++i) prefix[i] = static_cast<uint8_t>(static_cast<uint32_t>(length) >> (8 * i));
  ErrorCode error = WriteBuffer(prefix, 4);
  if (error.head != nullptr) return error;
  return WriteBuffer(text, length);
}

ErrorCode KyxMemStream::WritePascalStr(const char*, uint16_t, int32_t& written) {
  written = 0;
  return ErrorCode();
}

// Reaching the end is no error: read just comes back smaller than count, possibly 0.
ErrorCode KyxMemStream::Read(void* data, int32_t count, int32_t& read) {
  read = 0;
  if (position < 0) return ErrorCode("KYXUtils::KyxMemStream::Read", -1, "Stream not opened");
  if (count < 0) return ErrorCode("KYXUtils::KyxMemStream::Read", -1, "Invalid read size (%d)", count);
  if (currentChunk < 0) return ErrorCode();
  uint8_t* to = static_cast<uint8_t*>(data);
  while (count > 0 && position < size) {
    Chunk* chunk = chunks[currentChunk];
    const int32_t chunkEnd = chunk->start + chunk->size;
    // A next chunk exists here, because position is still below size.
    if (position == chunkEnd) {
      ++currentChunk;
      continue;
    }
    const int32_t n = std::min({chunkEnd - position, count, size - position});
    memcpy(to, chunk->data + (position - chunk->start), static_cast<size_t>(n));
    to += n;
    count -= n;
    position += n;
    read += n;
  }
  return ErrorCode();
}

ErrorCode KyxMemStream::ReadPascalStr(char*, uint16_t& length, int32_t& read, int32_t) {
  length = 0;
  read = 0;
  return ErrorCode();
}

ErrorCode KyxMemStream::ReadPascalStr1(char*, uint16_t& length, int32_t& read) {
  length = 0;
  read = 0;
  return ErrorCode();
}

ErrorCode KyxMemStream::Seek(int64_t to) {
  if (position < 0) return ErrorCode("KYXUtils::KyxMemStream::Seek", -1, "Stream not opened");
  // Checked in 64 bits, before the cast below could cut off high bits.
  if (to < 0 || to > size) {
    return ErrorCode("KYXUtils::KyxMemStream::Seek", -1, "Seek error: position=%i, size=%i",
                     static_cast<int>(std::clamp<int64_t>(to, INT32_MIN, INT32_MAX)), size);
  }
  position = static_cast<int32_t>(to);
  if (chunks.count == 0) {
    currentChunk = -1;
    return ErrorCode();
  }
  // The end is included, so a position on a boundary can stay with the earlier chunk.
  const bool inCurrent = currentChunk >= 0 && chunks[currentChunk]->start <= position &&
                         position <= chunks[currentChunk]->start + chunks[currentChunk]->size;
  // Chunk k starts at k * kChunkSize; a position at the very end belongs to the last chunk.
  if (!inCurrent) currentChunk = std::min(position / kChunkSize, chunks.count - 1);
  return ErrorCode();
}

// On a closed stream the sum starts from -1, but Seek checks the state before the target and
// reports that error.
ErrorCode KyxMemStream::SeekOff(int64_t offset) {
  return Seek(static_cast<int64_t>(position) + offset);
}

ErrorCode KyxMemStream::SeekEnd(int64_t) {
  return Seek(size);
}

int64_t KyxMemStream::GetSize() {
  return size;
}

int64_t KyxMemStream::GetPosition() {
  return position;
}

// A closed stream does not count as at its end: position -1 differs from size 0.
int KyxMemStream::IsEOF() {
  return position == size ? 1 : 0;
}

int32_t KyxMemStream::IsOpened() {
  return position >= 0 ? 1 : 0;
}

}  // namespace KYXUtils
