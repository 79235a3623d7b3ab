// The file names that a wildcard search finds, each with the pattern's directory part in front.
#pragma once

#include <cstdint>

namespace LmUtils {

class FileList {
 public:
  FileList() = default;
  FileList(const FileList&) = delete;
  FileList& operator=(const FileList&) = delete;
  ~FileList() { freeMem(); }

  // Replaces the list by the names matching the pattern ("." and ".." and names starting with ".." are
  // skipped). False, with the list unchanged, when the search cannot start (no match, no folder) or the
  // names cannot be stored.
  bool find(const char* pattern);
  // Null when the index is outside [0, count) or there are no names.
  const char* getFileName(int index) const;
  int getCount() const { return count; }
  void freeMem();

  char** names = nullptr;
  int32_t count = 0;
  int32_t reserved = 0;
};

}  // namespace LmUtils
