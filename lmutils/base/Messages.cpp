/*
 * Formats text into caller buffers of fixed size and builds on that for system error texts,
 * debugger output and dates. Both formatting functions pass their count through boundedResult,
 * which ends the text and turns truncation into -1. The date and time functions ignore that -1 and
 * measure what was stored, so a cut text still gives its real length. No state is kept between
 * calls.
 */
#include "lmutils/base/Messages.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "lmutils/base/Utf.h"

namespace LmUtils {

namespace {

constexpr DWORD kUsEnglish = 0x409;
constexpr int kDebugBufferSize = 4096;
constexpr int kSystemTextSize = 1024;

const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// written is the length the whole text needs, without its terminator. With size 8 a text of 7
// characters fits, while one of 8 gives -1 and leaves 7 characters. The last byte is set here
// because _vsnprintf_l can fill the buffer without ending it. size must be at least 1.
int boundedResult(char* buffer, int size, int written) {
  buffer[size - 1] = 0;
  return written >= 0 && written < size ? written : -1;
}

bool toLocalTime(int64_t time, struct tm* out) {
  const time_t t = static_cast<time_t>(time);
  return localtime_r(&t, out) != nullptr;
}

int emptyText(char* buffer, int size) {
  if (buffer != nullptr && size > 0) buffer[0] = 0;
  return 0;
}

int writtenLength(const char* buffer, int size) {
  return static_cast<int>(strnlen(buffer, static_cast<size_t>(size)));
}

int vsnprintfSafe(char* buffer, int size, const char* format, va_list args) {
  if (buffer == nullptr || size <= 0) return 0;
  if (format == nullptr) {
    buffer[0] = 0;
    return -1;
  }
  return boundedResult(buffer, size, vsnprintf(buffer, static_cast<size_t>(size), format, args));
}

}  // namespace

int snprintfSafe(char* buffer, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = vsnprintfSafe(buffer, size, format, args);
  va_end(args);
  return result;
}

int snprintfLocale(char* buffer, int size, const char* format, _locale_t locale, ...) {
  if (buffer == nullptr || size <= 0) return 0;
  if (format == nullptr) {
    buffer[0] = 0;
    return -1;
  }
  va_list args;
  va_start(args, locale);
  const int written = _vsnprintf_l(buffer, static_cast<size_t>(size), format, locale, args);
  va_end(args);
  return boundedResult(buffer, size, written);
}

CharString getSystemErrorText(DWORD error) {
  if (error == 0) return CharString();
  // A UTF-16 unit needs at most three bytes in UTF-8, hence the factor 3; the extra 32 bytes hold
  // the number, its brackets, the space and the terminator.
  char text[32 + kSystemTextSize * 3];
  int length = snprintfSafe(text, sizeof(text), "(%lu) ", static_cast<unsigned long>(error));
  WCHAR message[kSystemTextSize];
  // No arguments are passed, so inserts such as %1 must stay as they are in the text. If the
  // system has no text for the error, the result is just the number, such as "(5) ".
  const DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                     error, kUsEnglish, message, kSystemTextSize, nullptr);
  if (units > 0 && units < static_cast<DWORD>(kSystemTextSize)) {
    message[units] = 0;
    utf16ToUtf8(message, text + length, static_cast<int>(sizeof(text)) - length);
  }
  return CharString(text);
}

void getErrorText(CharString& result, DWORD error) {
  result = getSystemErrorText(error);
}

void debugPrintf(const char* format, ...) {
  if (format == nullptr) return;
  char text[kDebugBufferSize];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  text[kDebugBufferSize - 1] = 0;
  Utf8ToWide wide(text);
  OutputDebugStringW(wide.get());
}

int formatDate(char* buffer, int size, int64_t time) {
  struct tm local;
  // The buffer is checked before the time is converted, and local is read only after a successful
  // conversion.
  if (buffer == nullptr || size <= 0 || !toLocalTime(time, &local)) return emptyText(buffer, size);
  int month = local.tm_mon;
  // The clamp keeps the index inside kMonthNames. tm_mon counts from 0 and tm_year from 1900, so 2
  // and 124 give "Mar" and 2024.
  if (month < 0) month = 0;
  if (month > 11) month = 11;
  snprintfSafe(buffer, size, "%i/%s/%i", local.tm_year + 1900, kMonthNames[month], local.tm_mday);
  return writtenLength(buffer, size);
}

int formatTime(char* buffer, int size, int64_t time) {
  struct tm local;
  if (buffer == nullptr || size <= 0 || !toLocalTime(time, &local)) return emptyText(buffer, size);
  snprintfSafe(buffer, size, "%02i:%02i:%02i", local.tm_hour, local.tm_min, local.tm_sec);
  return writtenLength(buffer, size);
}

}  // namespace LmUtils
