// A stream over a fixed memory buffer that belongs to the caller: reads and writes stay inside it, and a
// write that does not fit is short, never grown.
#pragma once

#include <cstdint>

#include "lmutils/base/PStream.h"

namespace LmUtils {

class PBufStream : public PStream {
 public:
  PBufStream() = default;
  // Frees the buffer only when the stream owns it.
  ~PBufStream() override;

  // Uses the caller's size bytes at data (a negative size counts as 0); the stream will not free them. The
  // position is not changed.
  void setBuffer(void* data, int32_t size);

  using PStream::WriteBuffer;

  // Open sets the position to 0. None of Open, Close and Flush fails.
  ErrorCode Open() override;
  ErrorCode Close() override;
  ErrorCode Flush() override;
  // Writes what fits before the end of the buffer.
  ErrorCode Write(const void* data, int32_t count, int32_t& written) override;
  ErrorCode WriteBuffer(const char* text) override;
  // At the end: 0 bytes and no error. A negative count is an error.
  ErrorCode Read(void* data, int32_t count, int32_t& read) override;
  // Positions outside 0..size are errors and leave the position as it was.
  ErrorCode Seek(int64_t position) override;
  ErrorCode SeekOff(int64_t offset) override;
  // The offset counts back from the end.
  ErrorCode SeekEnd(int64_t offset) override;
  int64_t GetSize() override;
  int64_t GetPosition() override;
  int IsEOF() override;
  int32_t IsOpened() override;

  int64_t position = 0;
  uint8_t* data = nullptr;
  int64_t size = 0;
  bool ownsBuffer = true;
};

}  // namespace LmUtils
