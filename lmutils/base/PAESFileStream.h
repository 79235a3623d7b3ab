// A file stream that keeps its bytes AES-encrypted in the XAES format: "XAES", the plain length as unsigned
// 32-bit little-endian, then the plain bytes in 16-byte blocks (the last one filled with zeros), each
// encrypted on its own with a 128-bit key. The mode comes from the stream's stored access value: generic
// read reads and seeks, generic write writes from start to end.
//
// Use for writing: setKey, Create (name, flags), Write..., Close. For reading: setKey, SetParams (name,
// kAccessRead, share, flags), Open (), Read / Seek..., Close.
#pragma once

#include <cstdint>

#include "lmutils/base/PFileStream.h"
#include "lmutils/base/Rijndael.h"

namespace LmUtils {

class PAESFileStream : public PFileStream {
 public:
  static constexpr int kHeaderSize = 8;
  static constexpr int kBlockSize = 16;

  PAESFileStream();
  ~PAESFileStream() override;

  using PFileStream::WriteBuffer;

  // key: 16 bytes; a second call changes nothing.
  void setKey(const uint8_t* key);

  ErrorCode Open() override;
  ErrorCode Open(const char* name, uint32_t access, uint32_t share, uint32_t flags) override;
  ErrorCode Close() override;
  ErrorCode Flush() override;
  ErrorCode Write(const void* data, int32_t count, int32_t& written) override;
  ErrorCode Read(void* data, int32_t count, int32_t& read) override;
  ErrorCode Seek(int64_t position) override;
  ErrorCode SeekOff(int64_t offset) override;
  ErrorCode SeekEnd(int64_t offset) override;
  int64_t GetSize() override;
  ErrorCode Truncate() override;
  // The plain position: in read mode the inner position less the header, in write mode the bytes written.
  int64_t GetPosition() override;
  int IsEOF() override;
  // The inner file's open count: that file is the one read and written.
  int32_t IsOpened() override;
  // Stores the parameters for this stream (the mode) and for the inner file, which Open () then opens.
  ErrorCode SetParams(const char* name, uint32_t access, uint32_t share, uint32_t flags) override;
  // Write mode: stores the name and opens the inner file new (or truncated) for writing.
  ErrorCode Create(const char* name, uint32_t flags) override;

  PFileStream* inner = nullptr;
  bool ownsInner = false;
  bool keySet = false;
  bool seeked = false;
  bool closed = false;
  bool headerPending = true;
  CRijndael* cipher = nullptr;
  uint8_t block[kBlockSize] = {};
  int32_t blockFill = 0;
  int32_t total = 0;
  int32_t plainLength = 0;
  // A write to the inner file failed: the file is incomplete, so further writes fail and Close neither
  // fills the last block nor stores a length.
  bool writeFailed = false;

 private:
  bool readMode() const { return access == kAccessRead; }
  bool writeMode() const { return access == kAccessWrite; }
  ErrorCode openForReading();
  ErrorCode writeBlock();
};

}  // namespace LmUtils
