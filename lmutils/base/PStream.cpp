#include "lmutils/base/PStream.h"

#include <algorithm>
#include <cstring>

namespace LmUtils {

namespace {

// A stored string up to this length is given its full size before it is read. A longer one grows with the
// data that actually arrives, so that a damaged length cannot make the reader allocate gigabytes for a file
// of a few bytes.
constexpr int32_t kDirectStringRead = 1 << 20;

void storeLittleEndian(uint8_t* bytes, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t loadLittleEndian(const uint8_t* bytes, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return value;
}

ErrorCode outOfStringMemory(int32_t length) {
  return ErrorCode("PStream::ReadCharString", -1, "Could not allocate %i characters", length);
}

}  // namespace

ErrorCode PStream::WriteBuffer(const void* data, int32_t count) {
  int32_t written = 0;
  ErrorCode error = Write(data, count, written);
  if (error.head != nullptr) return error;
  if (written != count)
    return ErrorCode("PStream::WriteBuffer", -1, "%i of %i bytes written", written, count);
  return ErrorCode();
}

ErrorCode PStream::WritePascalStr(const char* text, uint16_t length, int32_t& written) {
  uint8_t prefix[2];
  storeLittleEndian(prefix, length, 2);
  ErrorCode error = Write(prefix, 2, written);
  if (error.head != nullptr) return error;
  if (written != 2) return ErrorCode("PStream::WritePascalStr", -1, "%i of %i bytes written", written, 2);
  if (length == 0) return ErrorCode();
  error = Write(text, length, written);
  written += 2;
  return error;
}

ErrorCode PStream::ReadBuffer(void* data, int32_t count) {
  int32_t read = 0;
  ErrorCode error = Read(data, count, read);
  if (error.head != nullptr) return error;
  if (read != count) return ErrorCode("PStream::ReadBuffer", -1, "Expected %i bytes, got %i", count, read);
  return ErrorCode();
}

ErrorCode PStream::ReadPascalStr(char* buffer, uint16_t& length, int32_t& read, int32_t capacity) {
  length = 0;
  uint8_t prefix[2];
  ErrorCode error = Read(prefix, 2, read);
  if (error.head != nullptr) return error;
  if (read != 2) return ErrorCode("PStream::ReadPascalStr", -1, "expected %i bytes, got %i", 2, read);
  const int32_t stored = static_cast<int32_t>(loadLittleEndian(prefix, 2));
  if (stored == 0) return ErrorCode();
  if (buffer == nullptr || stored > capacity) {
    return ErrorCode("PStream::ReadPascalStr", -1, "Buffer length = %i too short for %i characters",
                     buffer == nullptr ? 0 : capacity, stored);
  }
  error = ReadBuffer(buffer, stored);
  length = static_cast<uint16_t>(stored);
  read = 2 + stored;
  return error;
}

ErrorCode PStream::ReadPascalStr1(char* buffer, uint16_t& length, int32_t& read) {
  const int32_t capacity = buffer != nullptr ? length : 0;
  length = 0;
  uint8_t prefix[2];
  ErrorCode error = Read(prefix, 2, read);
  if (error.head != nullptr) return error;
  if (read != 2) return ErrorCode("PStream::ReadPascalStr1", -1, "expected %i bytes, got %i", 2, read);
  const int32_t stored = static_cast<int32_t>(loadLittleEndian(prefix, 2));
  // Checked before the empty case too: a buffer of no bytes has no room even for the terminator.
  if (stored > capacity - 1) {
    return ErrorCode("PStream::ReadPascalStr1", -1, "Buffer length = %i too short for %i characters",
                     capacity, stored);
  }
  if (stored == 0) {
    buffer[0] = 0;
    return ErrorCode();
  }
  error = ReadBuffer(buffer, stored);
  buffer[stored] = 0;
  length = static_cast<uint16_t>(stored);
  read = 2 + stored;
  return error;
}

ErrorCode PStream::WriteCharString(const CharString& string) {
  const char* text = string.ptr();
  const int32_t length = text != nullptr ? static_cast<int32_t>(strlen(text)) : 0;
  uint8_t prefix[4];
  storeLittleEndian(prefix, static_cast<uint32_t>(length), 4);
  ErrorCode error = WriteBuffer(prefix, 4);
  if (error.head != nullptr) return error;
  int32_t written = 0;
  error = Write(text, length, written);
  if (error.head == nullptr && written != length)
    return ErrorCode("PStream::WriteBuffer", -1, "%i of %i bytes written", written, length);
  return error;
}

ErrorCode PStream::ReadCharString(CharString& string) {
  uint8_t prefix[4];
  ErrorCode error = ReadBuffer(prefix, 4);
  if (error.head != nullptr) return error;
  const int32_t stored = static_cast<int32_t>(loadLittleEndian(prefix, 4));
  if (stored <= 0) {
    string.release();
    if (stored == 0) return ErrorCode();
    return ErrorCode("PStream::ReadCharString", -1, "Invalid string length %i", stored);
  }

  const int32_t former = string.length();
  if (stored <= kDirectStringRead || stored <= former) {
    if (stored != former) string.resize(stored, ' ');
    // Copy on write: the read must not show through in other strings sharing the text.
    if (string.data != nullptr && string.data->refCount > 1) string.reserve(stored, true);
    if (string.ptr() == nullptr || string.data->refCount > 1) return outOfStringMemory(stored);
    int32_t read = 0;
    error = Read(string.ptr(), stored, read);
    if (error.head != nullptr) return error;
    if (read != stored)
      return ErrorCode("PStream::ReadCharString", -1, "expected %i bytes, got %i", stored, read);
    return ErrorCode();
  }

  // A long string: the text doubles while the data keeps coming. Characters not read keep the former text or
  // are spaces, as in the direct case; the string ends where the text had grown to when the data ran out.
  int32_t have = 0;
  int32_t valid = former;
  while (have < stored) {
    const int32_t target = static_cast<int32_t>(
        std::min<int64_t>(stored, std::max<int64_t>(kDirectStringRead, 2 * static_cast<int64_t>(have))));
    if (!string.reserve(target, true) || string.ptr() == nullptr) return outOfStringMemory(target);
    char* text = string.ptr();
    if (valid > target) valid = target;
    if (valid < target) memset(text + valid, ' ', static_cast<size_t>(target - valid));
    valid = target;
    text[target] = 0;
    int32_t read = 0;
    error = Read(text + have, target - have, read);
    if (error.head != nullptr) return error;
    have += read;
    if (have < target) break;
  }
  if (have != stored)
    return ErrorCode("PStream::ReadCharString", -1, "expected %i bytes, got %i", stored, have);
  return ErrorCode();
}

ErrorCode PStream::Truncate() {
  return ErrorCode("PStream::Truncate", -1, "Not implemented");
}

}  // namespace LmUtils
