/*
 * Copies bytes between callers and one fixed memory block, with reads and writes sharing a single
 * position. A transfer is cut to the room left between that position and the size, and the
 * returned count, not an error, reports the cut. A buffer given to setBuffer stays the caller's,
 * and the position carries over from the old one, so Open or Seek is what moves it back to the
 * front.
 */
#include "lmutils/base/PBufStream.h"

#include <cstdlib>
#include <cstring>

namespace LmUtils {

PBufStream::~PBufStream() {
  // ownsBuffer starts true with a null pointer, so a stream that never received a buffer calls
  // free on null, which does nothing.
  if (ownsBuffer) free(data);
}

void PBufStream::setBuffer(void* newData, int32_t newSize) {
  if (ownsBuffer) free(data);
  data = static_cast<uint8_t*>(newData);
  size = newSize > 0 && newData != nullptr ? newSize : 0;
  ownsBuffer = false;
}

ErrorCode PBufStream::Open() {
  position = 0;
  ++openCount;
  return ErrorCode();
}

ErrorCode PBufStream::Close() {
  // A close without an open must not make the stream read as open.
  if (openCount > 0) --openCount;
  return ErrorCode();
}

ErrorCode PBufStream::Flush() {
  return ErrorCode();
}

ErrorCode PBufStream::Write(const void* from, int32_t count, int32_t& written) {
  // With size 10 and position 7 the room is 3, so a count of 5 copies 3 bytes. The room is
  // negative when setBuffer brought a size below the position; nothing is copied then.
  const int64_t room = size - position;
  const int64_t n = count < room ? count : room;
  if (n > 0) {
    memcpy(data + position, from, static_cast<size_t>(n));
    position += n;
  }
  written = n > 0 ? static_cast<int32_t>(n) : 0;
  return ErrorCode();
}

ErrorCode PBufStream::WriteBuffer(const char* text) {
  return WriteBuffer(text, text != nullptr ? static_cast<int32_t>(strlen(text)) : 0);
}

ErrorCode PBufStream::Read(void* to, int32_t count, int32_t& read) {
  read = 0;
  // The end test comes before the count check, so a negative count at the end gives 0 bytes and no
  // error.
  if (IsEOF()) return ErrorCode();
  if (count < 0) return ErrorCode("PBufStream::Read", -1, "Invalid read size (%d)", count);
  const int64_t room = size - position;
  const int64_t n = count < room ? count : room;
  if (n > 0) {
    memcpy(to, data + position, static_cast<size_t>(n));
    position += n;
  }
  read = static_cast<int32_t>(n);
  return ErrorCode();
}

ErrorCode PBufStream::Seek(int64_t to) {
  if (to < 0 || to > size) {
    return ErrorCode("PBufStream::Seek", -1, "Seek position=%lli, buffer size=%lli",
                     static_cast<long long>(to), static_cast<long long>(size));
  }
  position = to;
  return ErrorCode();
}

ErrorCode PBufStream::SeekOff(int64_t offset) {
  return Seek(position + offset);
}

ErrorCode PBufStream::SeekEnd(int64_t offset) {
  if (offset < 0 || offset > size) {
    return ErrorCode("PBufStream::SeekEnd", -1, "Seek position=%lli, buffer size=%lli",
                     static_cast<long long>(offset), static_cast<long long>(size));
  }
  // With size 100 an offset of 10 lands on 90.
  position = size - offset;
  return ErrorCode();
}

int64_t PBufStream::GetSize() {
  return size;
}

int64_t PBufStream::GetPosition() {
  return position;
}

int PBufStream::IsEOF() {
  return GetPosition() >= size ? 1 : 0;
}

int32_t PBufStream::IsOpened() {
  return openCount;
}

}  // namespace LmUtils
