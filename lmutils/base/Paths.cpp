/*
 * Works on the path text alone and does not ask the file system. normalizePath splits a path into
 * components, resolves "." and ".." and joins the rest with backslashes. The directory, file name
 * and join functions build on it, so they need to look for just one kind of separator. appendPath
 * stands apart: it extends a fixed buffer in place and does not normalize.
 */
#include "lmutils/base/Paths.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lmutils/base/StringUtils.h"

namespace LmUtils {

namespace {

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

bool isAbsolutePath(const char* text) {
  if (text == nullptr || text[0] == 0) return false;
  // Any first character will do, and "C:x" counts as absolute too. A single leading separator, as
  // in "\x", does not.
  if (text[1] == ':') return true;
  return (text[0] == '\\' && text[1] == '\\') || (text[0] == '/' && text[1] == '/');
}

// A null or empty path counts as relative.
bool isRelativePath(const CharString& path) {
  return !isAbsolutePath(path.ptr());
}

void normalizePath(CharString& result, const char* text) {
  if (text == nullptr || text[0] == 0) {
    result = "";
    return;
  }
  // Separator runs become one backslash; a leading run of two or more stays a (UNC) pair.
  std::string_view rest(text);
  const bool unc = rest.size() >= 2 && isSeparator(rest[0]) && isSeparator(rest[1]);
  if (unc) {
    while (!rest.empty() && isSeparator(rest[0])) rest.remove_prefix(1);
  }
  // A final pair of separators is kept as a pair; only a single final one is dropped.
  const bool finalPair =
      rest.size() > 2 && isSeparator(rest[rest.size() - 1]) && isSeparator(rest[rest.size() - 2]);
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs one step past the last character, so that the final component is stored without a
  // separator behind it.
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || isSeparator(rest[i])) {
      parts.push_back(rest.substr(start, i - start));
      while (i + 1 < rest.size() && isSeparator(rest[i + 1])) ++i;
      start = i + 1;
    }
  }
  // A single trailing separator shows as a last empty part (the root's own empty part is kept).
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();

  std::vector<std::string_view> kept;
  kept.reserve(parts.size());
  size_t first = 0;
  // A leading ".\" stays in place and is not part of what ".." can climb.
  if (parts.size() > 1 && parts[0] == ".") {
    kept.push_back(parts[0]);
    first = 1;
  }
  const size_t base = kept.size();
  for (size_t i = first; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    // Dropped between other parts, so "a\.\b" becomes "a\b", but a path that is just "." stays.
    if (part == "." && parts.size() > 1) continue;
    if (part == "..") {
      const size_t real = kept.size() - base;
      bool onlyParents = true;
      // ".." parts are kept only ahead of all named ones, so whatever is popped below is a name.
      // "a\b\..\c" gives "a\c", "..\..\a" stays as it is, and "C:\..\x" gives "C:\x".
      for (size_t k = base; k < kept.size() && onlyParents; ++k) onlyParents = kept[k] == "..";
      if (real == 0 || onlyParents) {
        kept.push_back(part);
      } else if (real > 1) {
        kept.pop_back();
      }
      // With only the first component before it, the ".." itself is dropped.
      continue;
    }
    kept.push_back(part);
  }

  std::string out = unc ? "\\\\" : "";
  // A path such as "\a" has an empty first part, which brings its leading backslash back here.
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out += '\\';
    out += kept[k];
  }
  if (finalPair && !out.empty() && out.back() != '\\') out += "\\\\";
  // Assigned last, from a separate string, so text may point into result.
  result = out.c_str();
}

// "C:\a\b.txt" gives "C:\a". A path without a separator releases result, while "\a" sets it to an
// empty string.
void getDirectoryPart(CharString& result, const char* text) {
  CharString path;
  normalizePath(path, text);
  const char* p = path.ptr();
  const char* slash = p != nullptr ? strrchr(p, '\\') : nullptr;
  if (slash == nullptr) {
    result.release();
    return;
  }
  const int n = static_cast<int>(slash - p);
  if (n == 0) {
    result = "";
    return;
  }
  result.assign(p, n);
}

// A single final separator is gone after normalizing, so "C:\dir\" gives "dir".
void getFileNamePart(CharString& result, const char* text) {
  CharString path;
  normalizePath(path, text);
  const char* p = path.ptr();
  if (p == nullptr) {
    result.release();
    return;
  }
  const char* slash = strrchr(p, '\\');
  result = slash != nullptr ? slash + 1 : p;
}

void joinPath(CharString& result, const char* directory, const char* file) {
  if (directory == nullptr || directory[0] == 0) {
    normalizePath(result, file);
    return;
  }
  if (file == nullptr || file[0] == 0) {
    normalizePath(result, directory);
    return;
  }
  CharString name;
  normalizePath(name, file);
  // Tested after normalizing, which turns a mixed leading pair such as "\/" into the two
  // backslashes the test knows. An absolute file replaces the directory.
  if (isAbsolutePath(name.ptr())) {
    result = std::move(name);
    return;
  }
  CharString joined;
  normalizePath(joined, directory);
  joined.append("\\");
  joined.append(name);
  // The second pass resolves what file climbs: "C:\a" and "..\b" join to "C:\a\..\b" and end as
  // "C:\b".
  normalizePath(result, joined.ptr());
}

void appendPath(char* buffer, const char* part, int size) {
  if (buffer == nullptr || size <= 0) return;
  // A buffer with no terminator within size bytes is left untouched.
  const char* end = static_cast<const char*>(memchr(buffer, 0, static_cast<size_t>(size)));
  if (end == nullptr) return;
  if (part == nullptr) part = "";
  const size_t used = static_cast<size_t>(end - buffer);
  // An empty part adds no separator. One leading separator of part is skipped below, so "a" and
  // "\b" give "a\b" with a single backslash.
  if (used > 0 && !isSeparator(buffer[used - 1]) && part[0] != 0) strcatSafe(buffer, "\\", size);
  strcatSafe(buffer, isSeparator(part[0]) ? part + 1 : part, size);
}

}  // namespace LmUtils
