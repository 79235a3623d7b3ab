// Checked reading, writing and seeking of cache files on the system's file handles. Every failure is logged
// where the caller gives a text and thrown as IOErrException, which the cache writer and reader catch at
// their entry and turn into a result code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/Windows.h"

struct IOErrException {};

// Opens an existing file named in UTF-8: for reading (shared), or for writing (never created or emptied here:
// the writer only locks it, and puts a complete new file in its place). INVALID_HANDLE_VALUE on failure, with
// the reason in GetLastError.
HANDLE openCacheFile(const char* name, bool write);

// A cache file open for reading: its handle, its size when it was locked and the current position.
struct CacheReadFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  int64_t size = 0;
  int64_t position = 0;

  int64_t remaining() const { return size - position; }
};

// Reads itemCount items of itemSize bytes. A short read logs the tag at error level (when there is one) and
// throws.
void readCacheField(void* buffer, size_t itemSize, size_t itemCount, CacheReadFile& file, const char* tag);
// Moves to offset from FILE_BEGIN, FILE_CURRENT or FILE_END and answers the new position. A position before
// the start logs the message (when there is one) and throws; a position past the end is allowed, the next
// read fails.
int64_t seekCacheFile(CacheReadFile& file, int64_t offset, DWORD origin, const char* message);
// Throws, without a message of its own, unless 0 <= count and count * itemBytes <= the bytes left: the
// check every count read from a file passes before anything is sized by it.
void checkCacheCount(const CacheReadFile& file, int64_t count, int64_t itemBytes);

// Writes the bytes in pieces of at most 1 MiB. A piece not written completely logs "writeCacheData failed,
// expected %d, got %d" and throws.
void writeCacheData(const void* buffer, int64_t bytes, HANDLE file);
// The same seek on a file being written; a failure logs the message (when there is one) and throws.
int64_t seekCacheFile(HANDLE file, int64_t offset, DWORD origin, const char* message);

// A marker chunk of the cache file while it is written: the constructor writes the int32 id and a zero int64
// size; end writes the size of everything written since and returns to the end of the file.
class MarkerChunkWriter {
 public:
  MarkerChunkWriter(int32_t id, HANDLE file);
  void end();

 private:
  HANDLE file;
  int64_t sizePosition;
};
