// Bounded formatting into caller buffers, system error texts, debugger output, date and time texts.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "lmutils/base/CharString.h"
#include "platform/win32/Windows.h"

namespace LmUtils {

// Standard vsnprintf rules; the last byte of the buffer is always NUL. Returns the length written, or -1 when
// formatting failed or the text did not fit with its terminator; size <= 0 writes nothing and returns 0.
int snprintfSafe(char* buffer, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The same with an explicit locale (the "C" locale for numbers written as text).
int snprintfLocale(char* buffer, int size, const char* format, _locale_t locale, ...)
    __attribute__((format(printf, 3, 5)));

// "(number) " followed by the system's US-English text for the error; the null string for error 0.
CharString getSystemErrorText(DWORD error);
void getErrorText(CharString& result, DWORD error);

// Formats into a 4096-byte buffer and sends the text to the debugger output.
void debugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Local date as year/month name/day ("2024/Mar/5") and local time as "hh:mm:ss". Both answer the length
// written, or 0 with an empty text when the time cannot be converted.
int formatDate(char* buffer, int size, int64_t time);
int formatTime(char* buffer, int size, int64_t time);

}  // namespace LmUtils
