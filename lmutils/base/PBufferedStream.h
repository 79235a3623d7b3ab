// A block buffer in front of another stream (the inner stream, not owned).
//
// Read mode reads the inner stream in whole blocks of bufferSize bytes aligned to multiples of bufferSize;
// write mode collects writes and hands the inner stream a full buffer at a time. The mode is fixed for the
// stream's life. Unwritten bytes reach the inner stream when the buffer is full, at Flush, Close, a seek out
// of the loaded buffer, SeekEnd, GetSize and destruction.
#pragma once

#include <cstdint>

#include "lmutils/base/PStream.h"

namespace LmUtils {

class PBufferedStream : public PStream {
 public:
  static constexpr int32_t kModeRead = 0;
  static constexpr int32_t kModeWrite = 1;

  // A stream without a buffer and without an inner stream: init must follow.
  PBufferedStream() = default;
  PBufferedStream(int32_t mode, PStream* inner, uint32_t bufferSize);
  // In write mode, hands the unwritten bytes to the inner stream (its error is dropped). The inner stream is
  // neither closed nor deleted.
  ~PBufferedStream() override;

  // Sets the mode and the inner stream, (re)allocates the buffer when its size changes and forgets the
  // position state. For a stream without unwritten data.
  void init(int32_t mode, PStream* inner, uint32_t bufferSize);

  using PStream::WriteBuffer;

  // Every operation but GetSize, GetPosition, IsEOF, IsOpened and Truncate fails with "Not initialized"
  // without an inner stream (Read and Write also without a buffer). Where an operation has two inner results
  // (a flush and a close or seek), the second one's errors come first in the chain.
  ErrorCode Open() override;
  ErrorCode Close() override;
  ErrorCode Flush() override;
  ErrorCode Write(const void* data, int32_t count, int32_t& written) override;
  ErrorCode WriteBuffer(const char* text) override;
  ErrorCode Read(void* data, int32_t count, int32_t& read) override;
  ErrorCode Seek(int64_t position) override;
  ErrorCode SeekOff(int64_t offset) override;
  ErrorCode SeekEnd(int64_t offset) override;
  int64_t GetSize() override;
  int64_t GetPosition() override;
  // Without an inner stream there is nothing to read: true.
  int IsEOF() override;
  int32_t IsOpened() override;

  uint8_t* buffer = nullptr;
  uint32_t bufferSize = 0;
  PStream* inner = nullptr;
  int64_t bufferStart = 0;
  uint32_t bufPos = 0;
  uint32_t bufLen = 0;
  bool loaded = false;
  bool atEnd = false;
  bool dirty = false;
  int32_t mode = kModeRead;

 private:
  ErrorCode flushBuffer();
  ErrorCode prepareBuffer();
  void allocateBuffer(uint32_t size);
  void resetPosition();
};

}  // namespace LmUtils
