/*
 * Printf-style formatting, scanning and ASCII comparison with Microsoft run-time behaviour, built
 * on the C library. The formatters all end in one helper, which rewrites the format's length
 * prefixes, measures the text, formats it into a temporary string and copies what fits. The
 * scanner shares the rewriting step. A locale handle wraps a POSIX locale object that is switched
 * in for the calling thread just around the library call and then put back.
 */
#include <locale.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/Crt.h"

struct KyxCrtLocale {
  locale_t locale;
};

namespace {

// Microsoft length prefixes become their C99 forms: I64 -> ll, I32 -> none, I -> z.
std::string standardFormat(const char* format) {
  std::string out;
  for (const char* p = format; *p;) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    out += *p++;
    // A doubled percent sign is copied as a pair, so its second half can't be taken for the start
    // of a conversion: "%%I64" stays as it is.
    if (*p == '%') {
      out += *p++;
      continue;
    }
    while (*p && std::strchr("-+ #0'", *p)) out += *p++;
    while (*p && (std::isdigit(static_cast<unsigned char>(*p)) || *p == '*' || *p == '.')) out += *p++;
    // The longer prefixes are tested before the bare I, otherwise "%I64d" would become "%z64d". As
    // it stands "%-8I64d" becomes "%-8lld", the conversion letter being copied by the next turn of
    // the outer loop.
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      out += "ll";
      p += 3;
    } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
      p += 3;
    } else if (p[0] == 'I') {
      out += 'z';
      p += 1;
    }
  }
  return out;
}

int formatLegacy(char* buffer, size_t count, const char* format, locale_t locale, va_list args) {
  if (!format) return -1;
  std::string standard = standardFormat(format);
  locale_t previous = locale ? uselocale(locale) : nullptr;
  va_list measure;
  // Measuring uses up an argument list, so it works on a copy and leaves args for the second pass.
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, standard.c_str(), measure);
  va_end(measure);
  std::string text;
  if (length >= 0) {
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), standard.c_str(), args);
  }
  if (previous) uselocale(previous);
  if (length < 0) return -1;
  if (!buffer && count == 0) return length;
  if (!buffer) return -1;
  size_t size = static_cast<size_t>(length);
  // With count 4, "abc" is stored with its terminator and gives 3, "abcd" fills the buffer
  // unterminated and gives 4, and "abcde" stores "abcd" and gives -1.
  if (size < count) {
    std::memcpy(buffer, text.c_str(), size + 1);
    return length;
  }
  std::memcpy(buffer, text.data(), count);
  return size == count ? length : -1;
}

int foldAscii(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

}  // namespace

_locale_t _create_locale(int category, const char* locale) {
  // The category is only range-checked; the handle made below covers all categories.
  if (!locale || std::strcmp(locale, "C") != 0 || category < LC_CTYPE || category > LC_ALL) return nullptr;
  locale_t handle = newlocale(LC_ALL_MASK, "C", nullptr);
  if (!handle) return nullptr;
  return new KyxCrtLocale{handle};
}

void _free_locale(_locale_t locale) {
  if (!locale) return;
  freelocale(locale->locale);
  delete locale;
}

int _vsnprintf_l(char* buffer, size_t count, const char* format, _locale_t locale, va_list argptr) {
  return formatLegacy(buffer, count, format, locale ? locale->locale : nullptr, argptr);
}

int _snprintf_l(char* buffer, size_t count, const char* format, _locale_t locale, ...) {
  va_list args;
  va_start(args, locale);
  int result = _vsnprintf_l(buffer, count, format, locale, args);
  va_end(args);
  return result;
}

int _sscanf_l(const char* buffer, const char* format, _locale_t locale, ...) {
  if (!buffer || !format) return EOF;
  const std::string standard = standardFormat(format);
  va_list args;
  va_start(args, locale);
  locale_t previous = locale ? uselocale(locale->locale) : nullptr;
  const int result = std::vsscanf(buffer, standard.c_str(), args);
  if (previous) uselocale(previous);
  va_end(args);
  return result;
}

int _vsnprintf(char* buffer, size_t count, const char* format, va_list argptr) {
  return formatLegacy(buffer, count, format, nullptr, argptr);
}

int _snprintf(char* buffer, size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = _vsnprintf(buffer, count, format, args);
  va_end(args);
  return result;
}

int _stricmp(const char* string1, const char* string2) {
  return _strnicmp(string1, string2, static_cast<size_t>(-1));
}

int _strnicmp(const char* string1, const char* string2, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    int a = foldAscii(static_cast<unsigned char>(string1[i]));
    int b = foldAscii(static_cast<unsigned char>(string2[i]));
    // Equal zeros end both strings here, which is what stops _stricmp with its unlimited count.
    if (a != b || a == 0) return a - b;
  }
  return 0;
}
