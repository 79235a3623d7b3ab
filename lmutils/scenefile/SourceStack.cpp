/*
 * Feeds the parser characters from a stack of nested sources. pushFile or pushStream puts a source
 * on top, and getChar reads from the top one, carries out directives at line starts and, when an
 * included source ends, drops it and goes on with the one below. A main source stays on the stack
 * at its end, where getChar returns -1. Finished streams are kept until closeAll, because
 * positions handed out by currentPosition point at them. A failed file push sets lastError, while
 * failures met during reading are thrown as InvalidSourceFile.
 */
#include "lmutils/scenefile/SourceStack.h"

#include <strings.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lmutils/base/Exception.h"
#include "lmutils/base/PAESFileStream.h"
#include "lmutils/base/PFileStream.h"
#include "lmutils/base/Paths.h"
#include "lmutils/base/SystemUtils.h"

namespace LmUtils {

namespace {

constexpr const char* kNoFile = "<nofile>";
constexpr const char* kMemoryName = "RAM Buffer";
constexpr const char* kMemoryDirectory = "/unused/dir/path";
constexpr uint32_t kShareReadWrite = 3;
constexpr int kProgressUnit = 1024;

// Environment switches read once per process: -1 not read yet, else 0 or 1.
std::atomic<int> chdirOnInclude{-1};
std::atomic<int> noErrorOnMissingInclude{-1};

bool environmentSwitch(std::atomic<int>& cached, const char* name) {
  int value = cached.load(std::memory_order_acquire);
  if (value < 0) {
    const char* text = std::getenv(name);
    const int fromEnvironment = text != nullptr && strcasecmp(text, "1") == 0 ? 1 : 0;
    int expected = -1;
    // When two threads race here, the first to store wins and the other takes the stored value
    // from expected, so both see one answer.
    value = cached.compare_exchange_strong(expected, fromEnvironment) ? fromEnvironment : expected;
  }
  return value == 1;
}

CharString stackErrorText(const ErrorCode& error) {
  return error.toString();
}

[[noreturn]] void throwSourceError(const char* what, const CharString& name, const ErrorCode& error) {
  CharString message(what);
  message.append(name);
  message.append("\": ");
  message.append(stackErrorText(error));
  throw InvalidSourceFile(message);
}

bool isBlankByte(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

namespace detail {
void resetSourceEnvironmentForTests() {
  chdirOnInclude.store(-1);
  noErrorOnMissingInclude.store(-1);
}
}  // namespace detail

// The stream is not freed here; popTop settles what becomes of it.
SourceFile::~SourceFile() {
  free(buffer);
}

SourceStack::~SourceStack() {
  closeAll();
}

void SourceStack::setKey(const char* key16) {
  memcpy(keyBlock, key16, sizeof keyBlock);
  keyFlag = 1;
}

// Gives an open stream that the caller owns, or null. Once a key is set, files are opened through
// the AES stream alone.
PStream* SourceStack::openFileStream(const char* path) {
  if (path == nullptr || path[0] == 0) return nullptr;
  if (keyFlag != 0) {
    auto* stream = new PAESFileStream();
    stream->setKey(reinterpret_cast<const uint8_t*>(keyBlock));
    if (stream->SetParams(path, PFileStream::kAccessRead, kShareReadWrite, 0).head == nullptr &&
        stream->Open().head == nullptr)
      return stream;
    delete stream;
    return nullptr;
  }
  auto* stream = new PFileStream();
  if (stream->Open(path, PFileStream::kAccessRead, kShareReadWrite, 0).head == nullptr) return stream;
  delete stream;
  return nullptr;
}

PStream* SourceStack::openSource(const CharString& path, int include, CharString& resolved) {
  const CharString base = currentFileName();
  CharString directory;
  // Includes are looked up beside the file that names them, main files in the process's current
  // directory.
  if (include != 0 && strcmp(base.ptr(), kNoFile) != 0)
    getDirectoryPart(directory, base.ptr());
  else
    getCurrentDirectory(directory);
  const bool absolute = isAbsolutePath(path.ptr());
  // A path that starts with one separator names the root of the current drive, not a folder below the
  // directory: joined to it, "/tmp/a.lmscene" became "<directory>\tmp\a.lmscene" and no file was found.
  const bool rooted = !absolute && path.ptr() != nullptr && (path.ptr()[0] == '/' || path.ptr()[0] == '\\');
  if (absolute) {
    resolved = path;
  } else if (rooted) {
    const char* d = directory.ptr();
    // With the directory "C:\work" the path "/tmp/a.lmscene" becomes "C:/tmp/a.lmscene"; without a
    // drive it is used as it stands.
    const bool drive = d != nullptr && d[0] != 0 && d[1] == ':';
    resolved.release();
    if (drive) resolved.assign(d, 2);
    resolved.append(path);
  } else {
    joinPath(resolved, directory.ptr(), path.ptr());
  }
  if (PStream* stream = openFileStream(resolved.ptr())) return stream;
  if (include == 0) return nullptr;
  CharString name;
  // An absolute or rooted include that was not found is tried again by its bare file name.
  if (absolute || rooted)
    getFileNamePart(name, path.ptr());
  else
    name = path;
  // One pass more than there are include paths: the last tries the directory itself.
  for (int i = 0; i <= includePaths.count; ++i) {
    CharString candidate(i < includePaths.count ? includePaths[i] : directory);
    candidate.append("/");
    candidate.append(name);
    if (PStream* stream = openFileStream(candidate.ptr())) {
      // Set only on success, so an error message names the place tried first.
      resolved = candidate;
      return stream;
    }
  }
  return nullptr;
}

int SourceStack::includeDepth() const {
  int depth = 0;
  for (int i = sources.count - 1; i >= 0 && sources[i]->include != 0; --i) ++depth;
  return depth;
}

bool SourceStack::includeCycle(const CharString& resolved) const {
  CharString candidate;
  normalizePath(candidate, resolved.ptr());
  for (int i = sources.count - 1; i >= 0; --i) {
    CharString open;
    normalizePath(open, sources[i]->name.ptr());
    // The comparison ignores case, so names differing only in case count as one file.
    if (strcasecmp(open.ptr(), candidate.ptr()) == 0) return true;
    // Sources below the file that the parse pushed belong to earlier parses, which have ended.
    if (sources[i]->include == 0) break;
  }
  return false;
}

// Missing is kept apart from refused because only a missing include may be turned into a warning;
// an include refused for depth, a cycle or lack of memory ends in an exception.
SourceStack::PushResult SourceStack::pushFileChecked(const CharString& name, int include) {
  auto fail = [&](PushResult result, const CharString& message) {
    lastError.file = name;
    lastError.line = 0;
    lastError.message = message;
    return result;
  };
  if (include != 0 && includeDepth() >= kMaxIncludeDepth) {
    char prefix[80];
    snprintf(prefix, sizeof prefix, "Includes nested deeper than %d files at \"", kMaxIncludeDepth);
    CharString message(prefix);
    message.append(name);
    message.append("\"");
    return fail(PushResult::refused, message);
  }
  CharString resolved;
  PStream* stream = openSource(name, include, resolved);
  if (stream == nullptr) {
    CharString message("No file \"");
    message.append(resolved);
    message.append("\" exists");
    return fail(PushResult::missing, message);
  }
  // Only the resolved path shows a cycle, so the stream is already open and has to be deleted.
  if (include != 0 && includeCycle(resolved)) {
    delete stream;
    CharString message("Include cycle: \"");
    message.append(resolved);
    message.append("\" is already being read");
    return fail(PushResult::refused, message);
  }
  auto* buffer = static_cast<uint8_t*>(malloc(SourceFile::kBufferSize));
  if (buffer == nullptr || !sources.setCount(sources.count + 1, false)) {
    free(buffer);
    delete stream;
    CharString message("Not enough memory to read \"");
    message.append(resolved);
    message.append("\"");
    return fail(PushResult::refused, message);
  }
  auto* source = new SourceFile();
  source->name = resolved;
  getDirectoryPart(source->directory, resolved.ptr());
  source->stream = stream;
  source->include = include;
  source->timeAtPush = currentTime;
  source->buffer = buffer;
  sources[sources.count - 1] = source;
  atLineStart = 1;

  // This affects the whole process and applies to main files as well as includes.
  if (environmentSwitch(chdirOnInclude, "LUMO_CHDIR_ON_INCLUDE")) {
    char directory[1024];
    if (setCurrentDirectoryFromFile(resolved.ptr(), directory, sizeof directory) != 0 && directory[0] != 0 &&
        progress != nullptr)
      progress->info("Current directory changed to \"%s\"", directory);
  }
  return PushResult::pushed;
}

int SourceStack::pushFile(const CharString& name, int include) {
  return pushFileChecked(name, include) == PushResult::pushed ? 1 : 0;
}

// Takes over the stream even on failure, when it is deleted.
int SourceStack::pushStream(PStream* stream) {
  auto* buffer = static_cast<uint8_t*>(malloc(SourceFile::kBufferSize));
  if (buffer == nullptr || !sources.setCount(sources.count + 1, false)) {
    free(buffer);
    delete stream;
    return 0;
  }
  auto* source = new SourceFile();
  source->name = kMemoryName;
  source->directory = kMemoryDirectory;
  source->stream = stream;
  source->timeAtPush = currentTime;
  source->buffer = buffer;
  // A stream that comes open counts as started, so startSource is skipped for it, along with the
  // byte order mark check and the progress setup.
  source->opened = stream->IsOpened() != 0 ? 1 : 0;
  sources[sources.count - 1] = source;
  atLineStart = 1;
  return 1;
}

// Runs at the first getChar on a source. File streams arrive open but still pass through here, as
// opened is the source's own flag.
void SourceStack::startSource(SourceFile* source) {
  PStream* stream = source->stream;
  if (stream->IsOpened() == 0) {
    ErrorCode error = stream->Open();
    if (error.head != nullptr) throwSourceError("Cannot open file \"", source->name, error);
  }
  source->opened = 1;
  if (source->include != 0) {
    previousTime = currentTime;
    currentTime = source->timeAtPush;
  }
  source->size = stream->GetSize();
  if (progress != nullptr) {
    progress->setTitle(source->name.ptr());
    progress->beginProgress();
    progress->setTotal(static_cast<int>(source->size / kProgressUnit));
  }
  if (source->size >= 3) {
    ErrorCode error = stream->ReadBuffer(source->buffer, 3);
    if (error.head != nullptr) throwSourceError("Cannot read from file \"", source->name, error);
    if (source->buffer[0] == 0xEF && source->buffer[1] == 0xBB && source->buffer[2] == 0xBF) {
      // Cursor equal to fill marks the buffer as used up, so the next readByte refills it from
      // byte 3, and position still matches the stream's offset.
      source->fill = source->cursor = source->position = 3;
    } else {
      stream->Seek(0);
    }
  }
}

int SourceStack::readByte(SourceFile* source) {
  if (source->cursor == source->fill) {
    int32_t read = 0;
    ErrorCode error =
        source->stream->Read(source->buffer, static_cast<int32_t>(SourceFile::kBufferSize), read);
    if (error.head != nullptr) throwSourceError("Cannot read from file \"", source->name, error);
    source->fill = read;
    source->cursor = 0;
  }
  // An empty refill means the end; cursor and fill are both 0 then, so a further call asks the
  // stream again.
  if (source->fill == 0) return -1;
  const int c = source->buffer[source->cursor++];
  ++source->position;
  if (progress != nullptr && source->position % kProgressUnit == 0)
    progress->setProgress(static_cast<int>(source->position / kProgressUnit));
  return c;
}

int SourceStack::getChar() {
  for (;;) {
    if (sources.count == 0) return -1;
    SourceFile* top = sources[sources.count - 1];
    if (top->opened == 0) startSource(top);
    const int c = readByte(top);
    if (c == '#') {
      // A # further along a line is ordinary text.
      if (atLineStart != 0) {
        directive(top);
        continue;
      }
      atLineStart = 0;
      return c;
    }
    if (c == '\n') {
      ++top->line;
      atLineStart = 1;
      return c;
    }
    // Blanks leave atLineStart alone, so an indented directive is still recognised.
    if (c == ' ' || c == '\t') return c;
    if (c != -1) {
      atLineStart = 0;
      return c;
    }
    if (progress != nullptr) progress->endProgress();
    if (top->include == 0) return -1;
    popTop();
    // The include directive used up its line, so reading below resumes at a line start.
    atLineStart = 1;
    if (progress != nullptr && sources.count > 0) {
      SourceFile* below = sources[sources.count - 1];
      progress->setTitle(below->name.ptr());
      progress->beginProgress();
      progress->setTotal(static_cast<int>(below->size / kProgressUnit));
      progress->setProgress(static_cast<int>(below->position / kProgressUnit));
    }
  }
}

// The whole line is read before it is carried out, since an include puts a new source on top.
void SourceStack::directive(SourceFile* source) {
  char text[kMaxDirective + 1];
  int length = 0;
  text[length++] = '#';
  bool ended = false;
  while (length < kMaxDirective) {
    const int c = readByte(source);
    // For a line ending in \r\n, the \n is left for getChar, which counts the line.
    if (c == -1 || c == '\r') {
      ended = true;
      break;
    }
    if (c == '\n') {
      ++source->line;
      ended = true;
      break;
    }
    text[length++] = static_cast<char>(c);
  }
  if (!ended) {
    // The byte after the longest directive is dropped; what follows it is the rest of a line, not its start.
    const int c = readByte(source);
    if (c == '\n')
      ++source->line;
    else if (c != -1 && c != '\r')
      atLineStart = 0;
  }
  text[length] = 0;
  if (!executeDirective(text + 1)) {
    CharString message("Syntax error in preprocessor directive \"");
    message.append(text);
    message.append("\"");
    throw InvalidSourceFile(message);
  }
}

// Returns false for a syntax error and throws when an include cannot be used. Text after the
// closing quote or the number is ignored.
bool SourceStack::executeDirective(const char* text) {
  if (strncmp(text, "include", 7) == 0) {
    const char* p = text + 7;
    while (isBlankByte(*p)) ++p;
    if (*p != '"') return false;
    const char* end = strchr(p + 1, '"');
    if (end == nullptr) return false;
    CharString name;
    name.assign(p + 1, static_cast<int>(end - p - 1));
    const PushResult result = pushFileChecked(name, 1);
    if (result == PushResult::pushed) return true;
    if (result == PushResult::missing &&
        environmentSwitch(noErrorOnMissingInclude, "LUMO_NO_ERROR_ON_MISSING_INCLUDE")) {
      if (progress != nullptr) progress->warning("%s", lastError.message.ptr());
      return true;
    }
    throw InvalidSourceFile(lastError.message);
  }
  if (strncmp(text, "time", 4) == 0) {
    const char* p = text + 4;
    while (isBlankByte(*p)) ++p;
    // from_chars takes no leading plus sign.
    if (*p == '+') ++p;
    // from_chars reads the C locale's numbers whatever the process's locale is.
    float value = 0.0f;
    const auto [end, error] = std::from_chars(p, p + strlen(p), value, std::chars_format::general);
    if (error != std::errc() || end == p) return false;
    if (timeMode == 0) {
      previousTime = currentTime;
      currentTime = value;
    } else {
      // Outside mode 0 only the fraction counts and is added: at time 3, "#time 12.25" gives 3.25,
      // and "#time 12" changes nothing.
      const double fraction = static_cast<double>(value) - std::trunc(static_cast<double>(value));
      if (std::fabs(fraction) >= 1e-6) currentTime += fraction;
    }
    return true;
  }
  return false;
}

void SourceStack::popTop() {
  SourceFile* top = sources[sources.count - 1];
  if (finishedStreams.setCount(finishedStreams.count + 1, false)) {
    finishedStreams[finishedStreams.count - 1] = top->stream;
  } else {
    // If the list cannot grow, the stream is deleted at once, and positions that point at it end
    // with it.
    top->stream->Close();
    delete top->stream;
  }
  delete top;
  --sources.count;
}

// Moves past n bytes without looking at them, so line is not advanced by newlines among them.
void SourceStack::skip(int64_t n) {
  if (sources.count == 0) return;
  SourceFile* top = sources[sources.count - 1];
  top->cursor += n;
  top->position += n;
  if (top->cursor > top->fill) {
    // With fill 100 and cursor 40, skipping 100 puts the cursor at 140, and the stream moves on by
    // the 40 bytes beyond the buffer.
    if (top->stream->SeekOff(top->cursor - top->fill).head != nullptr) {
      // A stream that cannot move that far ends there: the skipped bytes are never read as text.
      top->stream->Seek(top->stream->GetSize());
    }
  }
  if (top->cursor >= top->fill) top->cursor = top->fill = 0;
}

int64_t SourceStack::remainingBytes() const {
  if (sources.count == 0) return -1;
  const SourceFile* top = sources[sources.count - 1];
  // Asked of the stream itself: a caller's stream that came open was never started, so its size was not
  // taken, and it need not have stood at its start.
  const int64_t size = top->stream->GetSize();
  const int64_t at = top->stream->GetPosition();
  if (size < 0 || at < 0) return -1;
  // The stream is ahead of the reader by the bytes still in the buffer: size 10000, position 4096,
  // fill 4096 and cursor 96 leave 5904 + 4000 = 9904.
  return size - at + (top->fill - top->cursor);
}

CharString SourceStack::currentFileName() const {
  return sources.count > 0 ? sources[sources.count - 1]->name : CharString(kNoFile);
}

CharString SourceStack::currentDirectory() const {
  return sources.count > 0 ? sources[sources.count - 1]->directory : CharString(kNoFile);
}

int SourceStack::currentLine() const {
  return sources.count > 0 ? static_cast<int>(sources[sources.count - 1]->line) : 0;
}

SourcePosition SourceStack::currentPosition() {
  if (sources.count == 0) return SourcePosition();
  SourceFile* top = sources[sources.count - 1];
  // position is already past the last character read, hence the 1 taken off: after the first byte
  // it is 1 and the offset is 0.
  return SourcePosition{this, top->stream, top->position - 1};
}

void SourceStack::setIncludePaths(const char* paths, int replace) {
  // A non-zero replace with null or empty paths just clears the list.
  if (replace != 0 && includePaths.count > 0) includePaths.freeMem();
  if (paths == nullptr || paths[0] == 0) return;
  auto add = [&](const char* part, size_t length) {
    if (!includePaths.setCount(includePaths.count + 1, false)) return;
    const int kept = static_cast<int>(length > kMaxIncludePath ? kMaxIncludePath : length);
    includePaths[includePaths.count - 1].assign(part, kept);
  };
  const char* part = paths;
  for (const char* separator = strchr(part, ';'); separator != nullptr; separator = strchr(part, ';')) {
    add(part, static_cast<size_t>(separator - part));
    part = separator + 1;
  }
  // A trailing separator adds no empty entry: "a;b;" gives two.
  if (*part != 0) add(part, strlen(part));
}

// popTop moves the streams to the finished list first, so one loop closes them. Positions taken
// earlier must not be read afterwards.
void SourceStack::closeAll() {
  while (sources.count > 0) popTop();
  for (int i = 0; i < finishedStreams.count; ++i) {
    PStream* stream = finishedStreams[i];
    if (stream->IsOpened() != 0) stream->Close();
    delete stream;
  }
  finishedStreams.count = 0;
}

}  // namespace LmUtils
