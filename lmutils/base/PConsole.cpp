/*
 * Builds decorated lines and hands each to the subclass's write in three pieces: prefix, text and
 * line end. printf formats its arguments first and then goes through print, so both follow the
 * same flags. The debugger console passes every piece on as its own debug string.
 */
#include "lmutils/base/PConsole.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lmutils/base/StringBuilder.h"
#include "platform/win32/DebugApi.h"
#include "platform/win32/Threads.h"

namespace LmUtils {

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

PDebuggerConsole theDebuggerConsole;

}  // namespace

PDebuggerConsole& debuggerConsole() {
  return theDebuggerConsole;
}

void PConsole::formatTimeStamp(const struct tm* time, char* out, int size) {
  if (size <= 0) return;
  out[0] = 0;
  if (time == nullptr) return;
  // The month is an index into kMonths, so a value outside 0..11 is moved to the nearest end.
  int month = time->tm_mon;
  if (month < 0) month = 0;
  if (month > 11) month = 11;
  snprintf(out, static_cast<size_t>(size), "[%i/%s/%i|%02i:%02i:%02i]", time->tm_year + 1900, kMonths[month],
           time->tm_mday, time->tm_hour, time->tm_min, time->tm_sec);
}

void PConsole::print(const char* line) {
  if (!enabled) return;
  char prefix[kBufferSize];
  int used = 0;
  auto add = [&](const char* format, auto... values) {
    if (used >= kBufferSize - 1) return;
    const int n = snprintf(prefix + used, static_cast<size_t>(kBufferSize - used), format, values...);
    // snprintf returns the length the full text would have had, so used is capped at the last
    // index: at 1000 a text of 50 gives 1023, not 1050.
    if (n > 0) used = used + n < kBufferSize ? used + n : kBufferSize - 1;
  };
  prefix[0] = 0;
  // The number advances only for lines printed with this flag.
  if (flags & kLineNumber) add("%4i:  ", lineNumber++);
  if (flags & kThreadId) add("[TID:0x%08X] ", static_cast<unsigned>(GetCurrentThreadId()));
  if (flags & kTimeStamp) {
    const time_t now = ::time(nullptr);
    struct tm local;
    char stamp[64];
    formatTimeStamp(localtime_r(&now, &local), stamp, sizeof stamp);
    add("%s    ", stamp);
  }
  write(prefix, used);
  write(line, static_cast<int>(strlen(line)));
  write("\r\n", 2);
}

void PConsole::printf(const char* format, ...) {
  if (!enabled) return;
  StringBuilder text(kBufferSize);
  va_list args;
  va_start(args, format);
  text.appendfv(format, args);
  va_end(args);
  // print measures its text with strlen and so must not get null.
  print(text.text != nullptr ? text.text : "");
}

void PDebuggerConsole::write(const char* text, int) {
  char buffer[kBufferSize];
  snprintf(buffer, sizeof(buffer), "%s", text);
  OutputDebugStringA(buffer);
}

}  // namespace LmUtils
