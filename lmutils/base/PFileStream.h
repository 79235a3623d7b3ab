// The file stream: a PStream over one operating-system file handle.
#pragma once

#include <cstdint>

#include "lmutils/base/PStream.h"
#include "platform/win32/Windows.h"

namespace LmUtils {

class PFileStream : public PStream {
 public:
  // Desired access and share mode as the system takes them.
  static constexpr uint32_t kAccessRead = 0x80000000u;
  static constexpr uint32_t kAccessWrite = 0x40000000u;
  static constexpr uint32_t kAccessReadWrite = kAccessRead | kAccessWrite;
  static constexpr uint32_t kShareRead = 1;

  // Open flags. The low two bits choose how the file is opened; kCreateNew overrides them.
  //   Open:   0, 1 an existing file; 2 open or create, keeping the contents; 3 create or empty.
  //   Create: 1 open or create and append at the end; 0, 2, 3 create or empty.
  static constexpr uint32_t kDispositionMask = 3;
  static constexpr uint32_t kOpenExisting = 0;
  static constexpr uint32_t kAppend = 1;
  static constexpr uint32_t kOpenAlways = 2;
  static constexpr uint32_t kCreateAlways = 3;
  static constexpr uint32_t kSequentialScan = 4;
  static constexpr uint32_t kWriteThrough = 8;
  static constexpr uint32_t kCreateNew = 0x10;

  PFileStream() = default;
  // Closes a file still open (its error is dropped).
  ~PFileStream() override;

  using PStream::WriteBuffer;

  // Opens the stored name with the stored access, share mode and flags. A stream still open is closed first,
  // so that its handle is not lost.
  ErrorCode Open() override;
  // Closes the handle and forgets it in any case; without a handle this is the system's invalid-handle error.
  ErrorCode Close() override;
  ErrorCode Flush() override;
  ErrorCode Write(const void* data, int32_t count, int32_t& written) override;
  ErrorCode WriteBuffer(const char* text) override;
  ErrorCode Read(void* data, int32_t count, int32_t& read) override;
  ErrorCode Seek(int64_t position) override;
  ErrorCode SeekOff(int64_t offset) override;
  // Moves to the size + offset.
  ErrorCode SeekEnd(int64_t offset) override;
  // -1 when the system cannot tell.
  int64_t GetSize() override;
  ErrorCode Truncate() override;
  // -1 when the system cannot tell.
  int64_t GetPosition() override;
  int IsEOF() override;
  int32_t IsOpened() override;

  // SetParams with these values, then Open.
  virtual ErrorCode Open(const char* name, uint32_t access, uint32_t share, uint32_t flags);
  // Size of the first file a directory search finds for the name; -1 when none. The stream is not touched.
  virtual int64_t GetFileSize(const char* name);
  // Stores a copy of the name (null leaves none), the access, the share mode and the flags; opens nothing.
  virtual ErrorCode SetParams(const char* name, uint32_t access, uint32_t share, uint32_t flags);
  // Opens the name (or the stored one when name is null) for reading and writing with share-read, the way
  // the flags say; the stored access, share mode and flags are neither used nor changed.
  virtual ErrorCode Create(const char* name, uint32_t flags);

  char* name = nullptr;
  uint32_t access = kAccessReadWrite;
  uint32_t share = kShareRead;
  uint32_t flags = kOpenAlways;
  HANDLE handle = nullptr;

 private:
  ErrorCode openHandle(const char* where, uint32_t desiredAccess, uint32_t shareMode, uint32_t disposition,
                       uint32_t openFlags);
  void replaceName(const char* newName);
};

}  // namespace LmUtils
