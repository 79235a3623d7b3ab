// Memory status, files and directories by UTF-8 name, and small wrappers of Windows calls.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "lmutils/base/CharString.h"
#include "lmutils/base/ErrorCode.h"
#include "platform/win32/Windows.h"

namespace LmUtils {

// The smaller of available virtual and physical memory, in MB rounded up to a multiple of 16; 0 when the
// status cannot be read.
int64_t getAvailableMemoryMB();
// Total physical memory in MB rounded up to a multiple of 16; 0 when the status cannot be read.
int64_t getTotalPhysicalMemoryMB();

// Times are seconds since 1970.
struct FileStatus {
  int64_t size;
  int64_t modificationTime;
  int64_t accessTime;
  int64_t creationTime;
};

FILE* fopenUtf8(const char* name, const char* mode);
// 0 on success, else errno (22 when errno is 0).
int getFileStat(FileStatus* status, const char* name);
// 0 for a null or empty name or when the status cannot be read.
int64_t getFileModificationTime(const char* name);
bool fileExists(const char* name);
// 1 when the path exists and is a directory, else 0.
int isDirectory(const char* path);

// The process's current directory; a null string when it is empty or cannot be read.
void getCurrentDirectory(CharString& result);
// Makes the directory of the file the current directory and copies its full path into out (at most size - 1
// characters). 1 on success; 0 and an empty out for a null or empty name or a path that cannot be resolved.
int setCurrentDirectoryFromFile(const char* file, char* out, int size);

// Creates every missing directory of the path, the last component included.
ErrorCode createPath(const char* path);
ErrorCode createPathImpl(const char* path);

inline HANDLE getCurrentThreadHandle() {
  return GetCurrentThread();
}

// Closes the handle held in the variable, if any, and clears the variable.
inline void closeHandle(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

// Frees the block held in the variable and clears the variable.
template <typename T>
inline void freeAndNull(T*& block) {
  free(block);
  block = nullptr;
}

}  // namespace LmUtils
