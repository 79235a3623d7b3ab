// Microsoft C run-time extras: locale objects, the locale-taking formatters and scanner, case-insensitive
// comparison.
//
// _create_locale knows the "C" locale only (any other name gives null). The formatters keep Windows' legacy
// _snprintf semantics: the result is the length when it fits; when the text is exactly `count` characters
// long it is stored without terminator; when it is longer, `count` characters are stored, no terminator, and
// -1 is returned. Microsoft length prefixes "I64", "I32" and "I" are understood; "%S" and wide arguments are
// not.
#pragma once

#include <clocale>
#include <cstdarg>
#include <cstddef>

#include "platform/win32/WinTypes.h"

typedef struct KyxCrtLocale* _locale_t;

_locale_t _create_locale(int category, const char* locale);
void _free_locale(_locale_t locale);
int _vsnprintf_l(char* buffer, size_t count, const char* format, _locale_t locale, va_list argptr);
int _snprintf_l(char* buffer, size_t count, const char* format, _locale_t locale, ...)
    __attribute__((format(printf, 3, 5)));
// sscanf in the given locale (null: the current one), for the calling thread only; the same length prefixes
// are understood. A null text or format gives EOF.
int _sscanf_l(const char* buffer, const char* format, _locale_t locale, ...)
    __attribute__((format(scanf, 2, 4)));
int _vsnprintf(char* buffer, size_t count, const char* format, va_list argptr);
int _snprintf(char* buffer, size_t count, const char* format, ...) __attribute__((format(printf, 3, 4)));

// ASCII case folding, as in the "C" locale.
int _stricmp(const char* string1, const char* string2);
int _strnicmp(const char* string1, const char* string2, size_t count);
