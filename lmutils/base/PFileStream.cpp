/*
 * Maps the stream operations onto Win32 calls for one file handle. Open and Create both go through
 * openHandle, Open with the stored access and share mode, Create with fixed ones, and each turns
 * the flags into a disposition in its own way. A null handle means closed, and the system's file
 * pointer is the one position that reads, writes and seeks share. Failed system calls come back as
 * errors with the system's number and text, except in the size and position queries, which return
 * -1.
 */
#include "lmutils/base/PFileStream.h"

#include <cstdlib>
#include <cstring>

#include "lmutils/base/Messages.h"
#include "lmutils/base/Utf.h"

namespace LmUtils {

namespace {

// The error of a failed system call: its error number and the system's text for it.
ErrorCode systemError(const char* where) {
  // Taken first, since later system calls may overwrite the thread's last error.
  const DWORD code = GetLastError();
  return ErrorCode(where, static_cast<int>(code), "%s", getSystemErrorText(code).ptr());
}

DWORD hintFlags(uint32_t flags) {
  DWORD hints = FILE_ATTRIBUTE_NORMAL;
  if (flags & PFileStream::kSequentialScan) hints |= FILE_FLAG_SEQUENTIAL_SCAN;
  if (flags & PFileStream::kWriteThrough) hints |= FILE_FLAG_WRITE_THROUGH;
  return hints;
}

DWORD openDisposition(uint32_t flags) {
  // CREATE_NEW fails when the file exists. The flag wins over the low bits: 0x12 gives CREATE_NEW,
  // while 0x0E has low bits 2 and gives OPEN_ALWAYS.
  if (flags & PFileStream::kCreateNew) return CREATE_NEW;
  switch (flags & PFileStream::kDispositionMask) {
    case PFileStream::kOpenAlways:
      return OPEN_ALWAYS;
    case PFileStream::kCreateAlways:
      return CREATE_ALWAYS;
    default:
      return OPEN_EXISTING;
  }
}

DWORD createDisposition(uint32_t flags) {
  if (flags & PFileStream::kCreateNew) return CREATE_NEW;
  // Appending needs OPEN_ALWAYS, which keeps the contents; CREATE_ALWAYS would empty the file.
  return (flags & PFileStream::kDispositionMask) == PFileStream::kAppend ? OPEN_ALWAYS : CREATE_ALWAYS;
}

bool appends(uint32_t flags) {
  // A file made with kCreateNew is empty, so it needs no move to the end.
  return (flags & PFileStream::kCreateNew) == 0 &&
         (flags & PFileStream::kDispositionMask) == PFileStream::kAppend;
}

}  // namespace

PFileStream::~PFileStream() {
  // During destruction this call reaches PFileStream::Close even for a subclass object, so a
  // subclass must finish its own work in its own destructor.
  if (handle != nullptr) Close();
  free(name);
}

void PFileStream::replaceName(const char* newName) {
  free(name);
  // strdup allocates with malloc, hence free and not delete for the name.
  name = newName != nullptr ? strdup(newName) : nullptr;
}

ErrorCode PFileStream::openHandle(const char* where, uint32_t desiredAccess, uint32_t shareMode,
                                  uint32_t disposition, uint32_t openFlags) {
  if (name == nullptr || name[0] == 0) return ErrorCode(where, -1, "Empty file name");
  // The qualified call closes just this handle and bypasses a subclass's Close, which may do more.
  if (handle != nullptr) PFileStream::Close();
  Utf8ToWide wideName(name);
  HANDLE opened = CreateFileW(wideName.get(), desiredAccess, shareMode, nullptr, disposition,
                              hintFlags(openFlags), nullptr);
  // CreateFileW signals failure with INVALID_HANDLE_VALUE, not null. Returning before the
  // assignment keeps handle null, which the destructor and the next open test for.
  if (opened == INVALID_HANDLE_VALUE) return systemError(where);
  handle = opened;
  ++openCount;
  return ErrorCode();
}

ErrorCode PFileStream::Open() {
  return openHandle("PFileStream::Open", access, share, openDisposition(flags), flags);
}

ErrorCode PFileStream::Open(const char* newName, uint32_t newAccess, uint32_t newShare, uint32_t newFlags) {
  ErrorCode error = SetParams(newName, newAccess, newShare, newFlags);
  if (error.head != nullptr) return error;
  // This call and SetParams are virtual, so a subclass that overrides either one takes part in
  // this sequence.
  return Open();
}

ErrorCode PFileStream::SetParams(const char* newName, uint32_t newAccess, uint32_t newShare,
                                 uint32_t newFlags) {
  replaceName(newName);
  access = newAccess;
  share = newShare;
  flags = newFlags;
  return ErrorCode();
}

ErrorCode PFileStream::Create(const char* newName, uint32_t createFlags) {
  if (newName != nullptr) replaceName(newName);
  ErrorCode error = openHandle("PFileStream::Create", kAccessReadWrite, kShareRead,
                               createDisposition(createFlags), createFlags);
  if (error.head != nullptr || !appends(createFlags)) return error;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  // OPEN_ALWAYS leaves the file pointer at 0; without this move the first write would overwrite
  // the old contents.
  if (!SetFilePointerEx(handle, zero, nullptr, FILE_END)) {
    // The error is captured before Close makes further system calls. Closing then ensures that a
    // failed Create leaves no open file.
    error = systemError("PFileStream::Create");
    PFileStream::Close();
  }
  return error;
}

int64_t PFileStream::GetFileSize(const char* fileName) {
  if (fileName == nullptr || fileName[0] == 0) return -1;
  Utf8ToWide wideName(fileName);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wideName.get(), &found);
  if (search == INVALID_HANDLE_VALUE) return -1;
  FindClose(search);
  // The high half is widened before the shift, as a 32-bit value cannot be shifted by 32. High 1
  // and low 5 give 4294967301.
  return static_cast<int64_t>((static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
}

ErrorCode PFileStream::Close() {
  const BOOL closed = CloseHandle(handle);
  // Forgotten even after a failure, so the destructor does not try the same handle again.
  // openCount drops only when the close succeeded.
  handle = nullptr;
  if (!closed) return systemError("PFileStream::Close");
  --openCount;
  return ErrorCode();
}

ErrorCode PFileStream::Flush() {
  // The system requires write access for this call, so a file opened with kAccessRead gets an
  // error.
  if (!FlushFileBuffers(handle)) return systemError("PFileStream::Flush");
  return ErrorCode();
}

ErrorCode PFileStream::Write(const void* data, int32_t count, int32_t& written) {
  written = 0;
  // Cast to DWORD, a count of -1 would ask for 4294967295 bytes.
  if (count < 0) return ErrorCode("PFileStream::Write", -1, "Invalid write size (%d)", count);
  DWORD done = 0;
  const BOOL ok = WriteFile(handle, data, static_cast<DWORD>(count), &done, nullptr);
  // Stored before the result is checked, so the caller gets the system's byte count along with an
  // error.
  written = static_cast<int32_t>(done);
  if (!ok) return systemError("PFileStream::Write");
  return ErrorCode();
}

ErrorCode PFileStream::WriteBuffer(const char* text) {
  return WriteBuffer(text, text != nullptr ? static_cast<int32_t>(strlen(text)) : 0);
}

ErrorCode PFileStream::Read(void* data, int32_t count, int32_t& read) {
  read = 0;
  if (count < 0) return ErrorCode("PFileStream::Read", -1, "Invalid read size (%d)", count);
  DWORD done = 0;
  // At the end of a file ReadFile succeeds with 0 bytes, so the end shows as read == 0, not as an
  // error.
  const BOOL ok = ReadFile(handle, data, static_cast<DWORD>(count), &done, nullptr);
  read = static_cast<int32_t>(done);
  if (!ok) return systemError("PFileStream::Read");
  return ErrorCode();
}

ErrorCode PFileStream::Seek(int64_t position) {
  LARGE_INTEGER to;
  to.QuadPart = position;
  // The system accepts a position behind the end, and the file grows only on a later write; a
  // negative position is an error.
  if (!SetFilePointerEx(handle, to, nullptr, FILE_BEGIN)) return systemError("PFileStream::Seek");
  return ErrorCode();
}

ErrorCode PFileStream::SeekOff(int64_t offset) {
  LARGE_INTEGER by;
  by.QuadPart = offset;
  if (!SetFilePointerEx(handle, by, nullptr, FILE_CURRENT)) return systemError("PFileStream::SeekOff");
  return ErrorCode();
}

// In a 100-byte file -10 lands on 90 and 10 on 110, the opposite direction to PBufStream::SeekEnd.
ErrorCode PFileStream::SeekEnd(int64_t offset) {
  LARGE_INTEGER by;
  by.QuadPart = offset;
  if (!SetFilePointerEx(handle, by, nullptr, FILE_END)) return systemError("PFileStream::SeekEnd");
  return ErrorCode();
}

int64_t PFileStream::GetSize() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size)) return -1;
  return size.QuadPart;
}

ErrorCode PFileStream::Truncate() {
  // The file ends at the current position afterwards, so callers seek first; a position behind the
  // old end lengthens the file.
  if (!SetEndOfFile(handle)) return systemError("PFileStream::Truncate");
  return ErrorCode();
}

int64_t PFileStream::GetPosition() {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  LARGE_INTEGER position;
  // Moving by 0 from the current place changes nothing and reports the position.
  if (!SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) return -1;
  return position.QuadPart;
}

int PFileStream::IsEOF() {
  // Without an open file both calls return -1, so the stream reads as at its end.
  return GetPosition() >= GetSize() ? 1 : 0;
}

int32_t PFileStream::IsOpened() {
  return openCount;
}

}  // namespace LmUtils
