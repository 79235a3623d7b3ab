/*
 * Runs a wildcard search and keeps the matches as separately allocated UTF-8 paths. The search
 * first gathers them in a local table and replaces the member array only once every allocation has
 * succeeded, so a failure leaves the earlier list intact. The object owns both the strings and the
 * array until they are released together.
 */
#include "lmutils/base/FileList.h"

#include <cstdlib>
#include <cstring>

#include "lmutils/base/Table.h"
#include "lmutils/base/Utf.h"
#include "platform/win32/Windows.h"

namespace LmUtils {

namespace {

constexpr int kNameBufferSize = 1040;

bool isSkipped(const char* name) {
  return name[0] == '.' && (name[1] == 0 || name[1] == '.');
}

}  // namespace

bool FileList::find(const char* pattern) {
  if (pattern == nullptr) return false;
  const char* slash = nullptr;
  for (const char* p = pattern; *p != 0; ++p)
    if (*p == '\\' || *p == '/') slash = p;
  const size_t dirLength = slash != nullptr ? static_cast<size_t>(slash - pattern) + 1 : 0;

  Utf8ToWide widePattern(pattern);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(widePattern.get(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;

  Table<char*, 100> collected;
  bool failed = false;
  do {
    char name[kNameBufferSize];
    utf16ToUtf8(found.cFileName, name, kNameBufferSize);
    name[kNameBufferSize - 1] = 0;
    // In a do-while, continue still evaluates the condition, so the search moves on to the next
    // file.
    if (isSkipped(name)) continue;
    const size_t nameLength = strlen(name);
    auto* full = static_cast<char*>(malloc(dirLength + nameLength + 1));
    if (full == nullptr || !collected.setCount(collected.count + 1, false)) {
      free(full);
      failed = true;
      break;
    }
    memcpy(full, pattern, dirLength);
    memcpy(full + dirLength, name, nameLength + 1);
    collected[collected.count - 1] = full;
  } while (FindNextFileW(search, &found));
  FindClose(search);

  char** list = nullptr;
  // When only skipped names were found, list stays null and the search succeeds with a count of 0.
  if (!failed && collected.count > 0) {
    list = static_cast<char**>(malloc(sizeof(char*) * static_cast<size_t>(collected.count)));
    failed = list == nullptr;
  }
  if (failed) {
    for (int i = 0; i < collected.count; ++i) free(collected[i]);
    return false;
  }
  if (list != nullptr) memcpy(list, collected.data, sizeof(char*) * static_cast<size_t>(collected.count));
  // Names of an earlier search would otherwise be lost.
  freeMem();
  names = list;
  count = collected.count;
  reserved = 0;
  return true;
}

const char* FileList::getFileName(int index) const {
  if (names == nullptr || index < 0 || index >= count) return nullptr;
  return names[index];
}

void FileList::freeMem() {
  if (names != nullptr) {
    for (int i = 0; i < count; ++i) free(names[i]);
    free(names);
  }
  // Clearing the fields makes a second call, or the destructor afterwards, harmless.
  names = nullptr;
  count = 0;
}

}  // namespace LmUtils
