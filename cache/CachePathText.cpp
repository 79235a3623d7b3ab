/*
 * Turns texts that name cache files into sequence patterns, expands environment references in them
 * and tells folders and network paths apart. The functions share no state and return new texts.
 * findFirstCachePattern builds on convertFramePattern by running it over each listed file name,
 * and isUniversalNetworkPath ends in the plain prefix test of isNetworkPath.
 */
#include "cache/CachePathText.h"

#include <cstdlib>
#include <cstring>

#include "kyxutils/FramePattern.h"
#include "lmutils/base/FileList.h"
#include "lmutils/base/SystemUtils.h"
#include "platform/win32/Windows.h"

using KYXUtils::KyxString;

KyxString convertFramePattern(const char* path, int mode) {
  if (!path) return KyxString("");
  int start, end;
  KYXUtils::findFrameDigits(path, &start, &end);
  if (start < 0 || end < start) return KyxString(path);
  const KyxString text(path);
  // A minus sign belongs to the replaced range but not to the digit count: "sim_-012.ekv" has
  // three padded digits and becomes "sim_###.ekv".
  const int firstDigit = path[start] == '-' ? start + 1 : start;
  const bool padded = path[firstDigit] == '0';
  const int digits = end - firstDigit + 1;
  KyxString placeholder;
  if (mode == FramePatternStyle::kNamed) {
    placeholder.format("<frame%s%d>", padded ? "0" : "", digits);
  } else {
    for (int i = 0; i < (padded ? digits : 1); ++i) placeholder += '#';
  }
  return text.left(start) + placeholder + text.mid(end + 1);
}

KyxString expandEnvironmentReferences(const char* text) {
  static const char kOpen[] = "$env(";
  constexpr int kOpenLength = sizeof(kOpen) - 1;
  KyxString result(text ? text : "");
  int from = 0;
  for (;;) {
    const int open = result.findString(kOpen, from);
    if (open < 0) break;
    // The search starts behind the opening mark, so a ')' earlier in the text cannot close the
    // reference.
    const int close = result.findChar(')', open + kOpenLength);
    if (close < 0) break;
    const KyxString name = result.mid(open + kOpenLength, close - open - kOpenLength);
    const char* value = std::getenv(name.c_str());
    const KyxString inserted(value ? value : "");
    result = result.left(open) + inserted + result.mid(close + 1);
    // The inserted value is never scanned: a value that names itself would otherwise expand forever.
    from = open + inserted.length();
  }
  return result;
}

KyxString findFirstCachePattern(const char* folder, const char* extension) {
  KyxString wildcard(folder ? folder : "");
  wildcard += "*.";
  wildcard += extension ? extension : "";
  LmUtils::FileList files;
  KYXUtils::listFiles(wildcard.c_str(), files);
  KyxString best;
  bool found = false;
  for (int i = 0; i < files.getCount(); ++i) {
    const KyxString pattern = convertFramePattern(files.getFileName(i), FramePatternStyle::kHashes);
    if (!found || pattern.length() < best.length()) {
      best = pattern;
      found = true;
    }
  }
  return best;
}

bool isDirectory(const char* path) {
  return path && LmUtils::isDirectory(path) != 0;
}

bool isNetworkPath(const char* text) {
  if (!text || strlen(text) < 2) return false;
  return (text[0] == '\\' && text[1] == '\\') || (text[0] == '/' && text[1] == '/');
}

bool isUniversalNetworkPath(const char* path) {
  if (!path) return false;
  KyxString local(path);
  // The structure and the name it points to both lie in this buffer, hence the alignment. When the
  // call fails, also because the name does not fit, the path itself is tested.
  alignas(UNIVERSAL_NAME_INFOW) unsigned char buffer[1024];
  DWORD size = sizeof(buffer);
  if (WNetGetUniversalNameW(local.getWide(), UNIVERSAL_NAME_INFO_LEVEL, buffer, &size) == NO_ERROR) {
    const auto* info = reinterpret_cast<const UNIVERSAL_NAME_INFOW*>(buffer);
    if (info->lpUniversalName) return isNetworkPath(KyxString(info->lpUniversalName).c_str());
  }
  return isNetworkPath(path);
}
