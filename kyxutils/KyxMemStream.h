// A growable in-memory stream made of 64 KiB chunks, through the renderer SDK's stream interface.
//
// The stream is open while its position is not negative. Writing past the end appends chunks; closing frees
// them, so the data lives from one open (or create) to the next close. Positions and the size count in signed
// 32 bits: a stream holds less than 2 GiB.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "lmutils/base/PStream.h"

namespace KYXUtils {

class KyxMemStream : public LmUtils::PStream {
 public:
  static constexpr int32_t kChunkSize = 65536;

  struct Chunk {
    uint8_t* data;
    int32_t size;
    int32_t start;
  };

  KyxMemStream() = default;
  // Closes an open stream (its error is dropped) and frees the chunk array.
  ~KyxMemStream() override;

  using LmUtils::PStream::WriteBuffer;

  // Fails with "Stream already opened" on an open stream; otherwise as create.
  LmUtils::ErrorCode Open() override;
  // Frees every chunk; "Stream not opened" on a closed stream.
  LmUtils::ErrorCode Close() override;
  LmUtils::ErrorCode Flush() override;
  LmUtils::ErrorCode Write(const void* data, int32_t count, int32_t& written) override;
  // Unlike the file stream: the text's length as a 32-bit value, then its characters.
  LmUtils::ErrorCode WriteBuffer(const char* text) override;
  // The short-string operations do nothing here (the out values are cleared) and never fail.
  LmUtils::ErrorCode WritePascalStr(const char* text, uint16_t length, int32_t& written) override;
  LmUtils::ErrorCode Read(void* data, int32_t count, int32_t& read) override;
  LmUtils::ErrorCode ReadPascalStr(char* buffer, uint16_t& length, int32_t& read, int32_t capacity) override;
  LmUtils::ErrorCode ReadPascalStr1(char* buffer, uint16_t& length, int32_t& read) override;
  // Positions from 0 to the size; a closed stream has no position to move.
  LmUtils::ErrorCode Seek(int64_t position) override;
  LmUtils::ErrorCode SeekOff(int64_t offset) override;
  // Moves to the end; the offset is not used.
  LmUtils::ErrorCode SeekEnd(int64_t offset) override;
  int64_t GetSize() override;
  int64_t GetPosition() override;
  int IsEOF() override;
  int32_t IsOpened() override;

  // Closes an open stream (its error is dropped) and opens it empty at position 0.
  virtual LmUtils::ErrorCode create();

  int32_t size = 0;
  int32_t position = -1;
  int32_t currentChunk = -1;
  KyxArray<Chunk*, int, 0, 1> chunks;

 private:
  bool appendChunk(int32_t start);
  void freeChunks();
};

}  // namespace KYXUtils
