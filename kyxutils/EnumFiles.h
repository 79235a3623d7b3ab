// The base of every search over the files of a frame-numbered sequence (backup-frame search, frame range,
// channel search, moving, erasing, cell counting): `enumerate` lists the files of a pattern, works out each
// one's frame and hands it to `onFile`, which subclasses override. The base keeps the file whose frame is the
// target frame (exact) or the one nearest to it.
#pragma once

#include <climits>
#include <cstdint>

#include "kyxutils/KyxString.h"

namespace KestrixEnum {

class EnumFiles {
 public:
  // Enumeration modes.
  // Every file matching the pattern's wildcard.
  static constexpr int kAllFiles = 0;
  // Only files whose name is exactly the pattern expanded with their frame (padding included).
  static constexpr int kExactNames = 1;
  // Only the target frame's file.
  static constexpr int kTargetFrame = 2;

  // No target: every file is nearer than none; exact matching.
  EnumFiles();
  EnumFiles(int targetFrame, int exact);
  virtual ~EnumFiles() = default;

  // Called once when an enumeration begins; the base does nothing.
  virtual void onStart(const char* pattern, int mode);
  // Called for every file found, with its frame (INT_MAX when it has none). The base takes the file when it
  // is better than the one kept (see `exact`) and answers the frame.
  virtual int onFile(int frame, const char* name);

  // Lists the files of the pattern and hands them to onFile. False for a null pattern, and in modes 0 and 1
  // when no file matches; an unsuccessful search otherwise shows as an empty resultName.
  bool enumerate(const char* pattern, int mode);

  // The file chosen so far; empty when none.
  KYXUtils::KyxString resultName;
  // Its frame; INT_MIN at construction.
  int32_t foundFrame;
  // The frame looked for; INT_MIN when not given.
  int32_t targetFrame;
  // Non-zero: only the target frame is taken (its first file wins). Zero: the nearest frame is taken (the
  // first file of a frame wins among equals).
  int32_t exact;
};

}  // namespace KestrixEnum
