// The input side of the lmscene parser: files, memory texts and caller streams read as one stream of
// characters, with the preprocessor lines "#include" and "#time" executed on the way.
//
// Every stream that was read stays open until closeAll, because the parser keeps large values as positions
// in their source and reads them back later; such readers take the lock while they move and read a stream.
// Progress goes to the callback in units of 1024 bytes.
#pragma once

#include <cstdint>

#include "lmutils/base/CharString.h"
#include "lmutils/base/CriticalSection.h"
#include "lmutils/base/PStream.h"
#include "lmutils/base/ProgressCallback.h"
#include "lmutils/base/Table.h"
#include "lmutils/scenefile/ParseError.h"
#include "lmutils/scenefile/SourcePosition.h"

namespace LmUtils {

struct SourceFile {
  static constexpr int64_t kBufferSize = 5242880;

  SourceFile() = default;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile();

  CharString name;       // the resolved path, or "RAM Buffer"
  CharString directory;  // its directory part, or "/unused/dir/path"
  PStream* stream = nullptr;
  int64_t size = 0;
  int include = 0;
  double timeAtPush = 0.0;
  int64_t line = 1;
  int64_t position = 0;  // bytes consumed
  uint8_t* buffer = nullptr;
  int64_t fill = 0;
  int64_t cursor = 0;
  int opened = 0;
};

class SourceStack {
 public:
  // Includes nest at most this deep below the file that a parse pushed: each open include holds its own
  // read buffer.
  static constexpr int kMaxIncludeDepth = 16;
  static constexpr int kMaxDirective = 511;
  static constexpr int kMaxIncludePath = 511;

  SourceStack() = default;
  SourceStack(const SourceStack&) = delete;
  SourceStack& operator=(const SourceStack&) = delete;
  ~SourceStack();

  // 1 pushed; 0 when the file cannot be opened (the last error names it).
  int pushFile(const CharString& name, int include);
  // Takes the stream over; 1, or 0 (the stream deleted) when no read buffer can be had.
  int pushStream(PStream* stream);
  // The next byte (0-255), or -1 at the end of the main source. Throws InvalidSourceFile for open and read
  // failures, bad directives, and missing, cyclic or too deeply nested includes.
  int getChar();
  // Passes over n bytes of the top source without reading them where they lie beyond its buffer.
  void skip(int64_t n);
  // The bytes of the top source after the last one read; -1 without a source or when its size is unknown.
  int64_t remainingBytes() const;

  CharString currentFileName() const;
  CharString currentDirectory() const;
  int currentLine() const;
  SourcePosition currentPosition();
  void setIncludePaths(const char* paths, int replace);
  void closeAll();

  // The 16-byte key of encrypted scene input: with it every file source is read as an AES file stream.
  void setKey(const char* key16);

  Table<SourceFile*, -1> sources;
  Table<PStream*, -1> finishedStreams;
  Table<CharString, 100> includePaths;
  double previousTime = 0.0;
  double currentTime = 0.0;
  ProgressCallback* progress = nullptr;
  int atLineStart = 1;
  ParseError lastError;
  char keyBlock[16] = {};
  uint8_t keyFlag = 0;
  CriticalSection lock;
  int timeMode = 0;

 private:
  enum class PushResult { pushed, missing, refused };

  PushResult pushFileChecked(const CharString& name, int include);
  PStream* openSource(const CharString& path, int include, CharString& resolved);
  PStream* openFileStream(const char* path);
  bool includeCycle(const CharString& resolved) const;
  int includeDepth() const;
  void startSource(SourceFile* source);
  // The next raw byte of the source (no line or directive handling), or -1 at its end.
  int readByte(SourceFile* source);
  void directive(SourceFile* source);
  bool executeDirective(const char* text);
  void popTop();
};

namespace detail {
// Forgets the once-per-process readings of LUMO_CHDIR_ON_INCLUDE and LUMO_NO_ERROR_ON_MISSING_INCLUDE, so
// that the next push or missing include reads them again. For tests only.
void resetSourceEnvironmentForTests();
}  // namespace detail

}  // namespace LmUtils
