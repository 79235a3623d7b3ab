/*
 * Moves bytes between memory and Win32 file handles in bounded pieces, and turns a failed or short
 * transfer into IOErrException. While reading, CacheReadFile's position follows each read and
 * seek, so that remaining() can limit a count before memory is sized by it. While writing,
 * MarkerChunkWriter reserves a size field that its end() fills in once the payload is there.
 */
#include "cache/CacheFileIO.h"

#include <algorithm>

#include "kyxutils/Log.h"
#include "lmutils/base/Utf.h"

using KYXUtils::logMessage;

namespace {

const int64_t kWritePiece = 1048576;
// ReadFile moves at most a DWORD of bytes; large blocks go in pieces of this size.
const int64_t kReadPiece = int64_t(1) << 30;

}  // namespace

HANDLE openCacheFile(const char* name, bool write) {
  if (!name || !*name) {
    // No system call runs for a null or empty name, so the reason is set by hand.
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  LmUtils::Utf8ToWide wide(name);
  if (write) {
    return CreateFileW(wide.get(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  return CreateFileW(wide.get(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

void readCacheField(void* buffer, size_t itemSize, size_t itemCount, CacheReadFile& file, const char* tag) {
  const int64_t bytes = int64_t(itemSize) * int64_t(itemCount);
  char* to = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < bytes) {
    const DWORD piece = DWORD(std::min(bytes - done, kReadPiece));
    DWORD got = 0;
    if (!ReadFile(file.handle, to + done, piece, &got, nullptr)) got = 0;
    done += got;
    // ReadFile succeeds with fewer bytes at the end of the file, so a short piece ends the loop; a
    // failed call counts as zero bytes.
    if (got < piece) break;
  }
  file.position += done;
  if (done != bytes) {
    if (tag) logMessage(2, "%s", tag);
    throw IOErrException();
  }
}

int64_t seekCacheFile(CacheReadFile& file, int64_t offset, DWORD origin, const char* message) {
  file.position = seekCacheFile(file.handle, offset, origin, message);
  return file.position;
}

void checkCacheCount(const CacheReadFile& file, int64_t count, int64_t itemBytes) {
  // Dividing avoids the overflow that count * itemBytes could have: with 100 bytes left and 8-byte
  // items, 12 passes and 13 throws.
  if (count < 0 || (count > 0 && itemBytes > 0 && count > file.remaining() / itemBytes)) throw IOErrException();
}

void writeCacheData(const void* buffer, int64_t bytes, HANDLE file) {
  const char* from = static_cast<const char*>(buffer);
  while (bytes > 0) {
    const DWORD piece = DWORD(std::min(bytes, kWritePiece));
    DWORD put = 0;
    if (!WriteFile(file, from, piece, &put, nullptr) || put != piece) {
      logMessage(2, "writeCacheData failed, expected %d, got %d\n", int(piece), 0);
      throw IOErrException();
    }
    from += piece;
    bytes -= piece;
  }
}

int64_t seekCacheFile(HANDLE file, int64_t offset, DWORD origin, const char* message) {
  LARGE_INTEGER to, at;
  to.QuadPart = offset;
  if (!SetFilePointerEx(file, to, &at, origin)) {
    if (message) logMessage(2, "%s", message);
    throw IOErrException();
  }
  return at.QuadPart;
}

MarkerChunkWriter::MarkerChunkWriter(int32_t id, HANDLE fileArg) : file(fileArg), sizePosition(0) {
  writeCacheData(&id, 4, file);
  sizePosition = seekCacheFile(file, 0, FILE_CURRENT, nullptr);
  const int64_t zero = 0;
  writeCacheData(&zero, 8, file);
}

void MarkerChunkWriter::end() {
  // The handle must stand at the end of the payload here. With the size field at 104 and the
  // handle at 132, the size is 132 - 104 - 8 = 20, as the field does not count itself.
  const int64_t size = seekCacheFile(file, 0, FILE_CURRENT, nullptr) - sizePosition - 8;
  seekCacheFile(file, sizePosition, FILE_BEGIN, nullptr);
  writeCacheData(&size, 8, file);
  seekCacheFile(file, 0, FILE_END, nullptr);
}
