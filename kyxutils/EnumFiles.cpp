/*
 * Turns a frame pattern into a file listing, derives a frame for the listed files and passes the
 * accepted ones to onFile, where the base keeps the best match in resultName and foundFrame. A
 * pattern without a placeholder skips frame matching and is reported once with INT_MAX. When
 * nothing was kept, .ekv sequences get a second pass over the same list with unpadded numbers.
 */
#include "kyxutils/EnumFiles.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "kyxutils/FramePattern.h"
#include "lmutils/base/FileList.h"

using KYXUtils::expandFramePattern;
using KYXUtils::KyxString;

namespace KestrixEnum {

EnumFiles::EnumFiles() : foundFrame(INT_MIN), targetFrame(INT_MIN), exact(1) {}

EnumFiles::EnumFiles(int target, int exactArg) : foundFrame(INT_MIN), targetFrame(target), exact(exactArg) {}

void EnumFiles::onStart(const char*, int) {}

int EnumFiles::onFile(int frame, const char* name) {
  if (frame == INT_MAX) return frame;
  const bool nothingYet = resultName.length() == 0;
  bool take;
  if (exact != 0) {
    take = frame == targetFrame && (nothingYet || frame != foundFrame);
  } else {
    // 64-bit distances: the target may be INT_MIN.
    const int64_t distance = std::llabs(int64_t(frame) - targetFrame);
    const int64_t best = std::llabs(int64_t(foundFrame) - targetFrame);
    // Strictly nearer, so ties keep the earlier file: with target 10 and frames 7, 12, 8 in that
    // order, 7 is taken first, 12 replaces it (2 < 3) and 8 is passed over (2 is not below 2).
    take = nothingYet || (distance < best && frame != foundFrame);
  }
  if (take) {
    foundFrame = frame;
    resultName = name;
  }
  return frame;
}

bool EnumFiles::enumerate(const char* pattern, int mode) {
  if (pattern == nullptr) return false;
  onStart(pattern, mode);
  LmUtils::FileList files;

  if (!KYXUtils::hasFramePattern(pattern)) {
    KYXUtils::listFiles(pattern, files);
    if (files.getCount() < 1) return false;
    // Set here because the base onFile returns at once for INT_MAX and keeps nothing.
    resultName = pattern;
    onFile(INT_MAX, pattern);
    return true;
  }

  const bool targetOnly = mode == kTargetFrame;
  const KyxString search =
      targetOnly ? expandFramePattern(pattern, targetFrame) : expandFramePattern(pattern, INT_MAX, "*");
  KYXUtils::listFiles(search.c_str(), files);
  // Being empty is what tells onFile that nothing is kept yet, whatever foundFrame still holds
  // from an earlier run.
  resultName = "";
  const int count = files.getCount();
  if (count == 0 && !targetOnly) return false;

  for (int i = 0; i < count; ++i) {
    const char* file = files.getFileName(i);
    const int frame = targetOnly ? targetFrame : KYXUtils::matchFrameNumber(file, search.c_str());
    if (frame == INT_MAX) continue;
    // The single file of a target search is the one asked for; every other file of modes 1 and 2 must carry
    // exactly the name its frame gives.
    const bool accepted =
        mode == kAllFiles || (targetOnly && count == 1) || expandFramePattern(pattern, frame) == file;
    if (accepted) onFile(frame, file);
  }

  // Caches written with unpadded frame numbers: every placeholder read as a single "#".
  if (resultName.length() == 0 && KYXUtils::getFileExtension(pattern) == "ekv") {
    // For "s_####.ekv" this gives "s_#.ekv", so in mode 1 the file "s_42.ekv", refused above
    // because frame 42 expands to "s_0042.ekv", is now accepted.
    KyxString unpadded = expandFramePattern(pattern, INT_MAX, "#");
    if (targetOnly) unpadded = expandFramePattern(unpadded.c_str(), targetFrame);
    for (int i = 0; i < count; ++i) {
      const char* file = files.getFileName(i);
      const int frame = KYXUtils::getFrameNumber(file);
      if (frame == INT_MAX) continue;
      if (mode == kAllFiles || expandFramePattern(unpadded.c_str(), frame) == file) onFile(frame, file);
    }
  }
  return true;
}

}  // namespace KestrixEnum
