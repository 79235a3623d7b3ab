// The byte stream of the renderer SDK: files, encrypted files, buffered streams and memory buffers are read
// and written through this one interface. Operations never throw; a failure is a non-empty ErrorCode.
//
// The virtual operations keep one slot order in every stream class (the product's memory stream and the
// streams of other modules are used through the same table), so new operations are only ever appended.
//
// Two length-prefixed string forms are the same bytes on every stream:
//   short string:      uint16 little-endian length L, then L bytes, no terminator;
//   CharString form:   int32 little-endian length L, then L bytes, no terminator (a null string has L = 0).
#pragma once

#include <cstdint>

#include "lmutils/base/CharString.h"
#include "lmutils/base/ErrorCode.h"

namespace LmUtils {

class PStream {
 public:
  PStream() = default;
  PStream(const PStream&) = delete;
  PStream& operator=(const PStream&) = delete;

  virtual ~PStream() = default;
  // Opens with the parameters the stream already holds.
  virtual ErrorCode Open() = 0;
  virtual ErrorCode Close() = 0;
  virtual ErrorCode Flush() = 0;
  // Writes up to count bytes; written receives the number written.
  virtual ErrorCode Write(const void* data, int32_t count, int32_t& written) = 0;
  // Writes the characters of a NUL-terminated text without the terminator; a short write is an error.
  virtual ErrorCode WriteBuffer(const char* text) = 0;
  virtual ErrorCode WritePascalStr(const char* text, uint16_t length, int32_t& written);
  // Reads up to count bytes; read receives the number read (0 at the end, which is no error).
  virtual ErrorCode Read(void* data, int32_t count, int32_t& read) = 0;
  // Reads exactly count bytes; fewer is an error.
  virtual ErrorCode ReadBuffer(void* data, int32_t count);
  // Reads a short string into buffer, which holds capacity bytes; no terminator is written. A stored length
  // above the capacity is an error: the two length bytes are consumed, the characters are not.
  virtual ErrorCode ReadPascalStr(char* buffer, uint16_t& length, int32_t& read, int32_t capacity);
  // Reads a short string and terminates it. length: in, the buffer's capacity; out, the string's length.
  virtual ErrorCode ReadPascalStr1(char* buffer, uint16_t& length, int32_t& read);
  virtual ErrorCode WriteCharString(const CharString& string);
  virtual ErrorCode ReadCharString(CharString& string);
  virtual ErrorCode Seek(int64_t position) = 0;
  virtual ErrorCode SeekOff(int64_t offset) = 0;
  virtual ErrorCode SeekEnd(int64_t offset) = 0;
  virtual int64_t GetSize() = 0;
  // Cuts the stream at the current position; streams that cannot answer "Not implemented".
  virtual ErrorCode Truncate();
  virtual int64_t GetPosition() = 0;
  // Nonzero when the position is at or past the end.
  virtual int IsEOF() = 0;
  // The open counter: nonzero while open.
  virtual int32_t IsOpened() = 0;

  // The exact write of count bytes that the text form above and the buffering streams are built on.
  ErrorCode WriteBuffer(const void* data, int32_t count);

  int32_t openCount = 0;
};

}  // namespace LmUtils
