// Saving and loading in memory. A saved object is a sequence of chunks; a chunk is its 16-bit id, its 32-bit
// payload length and the payload, which holds data or further chunks. Multi-byte values are little-endian.
// Strings are written as their UTF-16 or narrow characters followed by a zero terminator.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/ReferenceMaker.h"

constexpr size_t kChunkHeaderSize = 6;

class ISave {
 public:
  void BeginChunk(USHORT id);
  // Closes the innermost open chunk, writing its length; IO_ERROR when none is open.
  IOResult EndChunk();
  IOResult Write(const void* buf, ULONG nbytes, ULONG* nwrit);
  IOResult WriteWString(const MCHAR* str);
  IOResult WriteCString(const char* str);
  const std::vector<uint8_t>& Bytes() const { return bytes; }

 private:
  std::vector<uint8_t> bytes;
  std::vector<size_t> open;
};

class PostLoadCallback {
 public:
  virtual ~PostLoadCallback() = default;
  virtual void proc(ILoad* iload) = 0;
  // Lower numbers run first; 5 is the default.
  virtual int Priority() { return 5; }
};

class ILoad {
 public:
  explicit ILoad(std::vector<uint8_t> data);
  // Enters the next chunk at the current level: IO_OK, IO_END when the level has no more chunks, IO_ERROR
  // when the header or its length does not fit in the bytes that remain.
  IOResult OpenChunk();
  USHORT CurChunkID() const;
  ULONG CurChunkLength() const;
  // Skips what is left of the current chunk.
  IOResult CloseChunk();
  // Reads within the current chunk; a read past its end reads what remains and answers IO_ERROR.
  IOResult Read(void* buf, ULONG nbytes, ULONG* nread);
  // The rest of the current chunk as a zero-terminated string; the pointer stays valid until the loader is
  // gone.
  IOResult ReadWStringChunk(const MCHAR*& str);
  IOResult ReadCStringChunk(const char*& str);
  void RegisterPostLoadCallback(PostLoadCallback* cb);
  // Runs the registered callbacks by priority (in registration order within one priority) and forgets them.
  void RunPostLoadCallbacks();

 private:
  struct Frame {
    USHORT id;
    size_t start;
    size_t end;
  };
  size_t levelEnd() const;
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  std::vector<Frame> frames;
  std::vector<PostLoadCallback*> callbacks;
  std::vector<std::unique_ptr<std::u16string>> wstrings;
  std::vector<std::unique_ptr<std::string>> cstrings;
};
