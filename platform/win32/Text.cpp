/*
 * Converts text between UTF-8 and UTF-16 and copies UTF-16 results into caller buffers. Each
 * convert overload decodes one code point at a time, puts U+FFFD in place of invalid input and
 * carries on to the end. The strict functions pass on whether the input was valid, while the plain
 * ones drop that and return the text.
 */
#include <cstring>

#include "platform/win32/Internal.h"

namespace Win32Platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Does no checking: callers must already have replaced surrogates and values past U+10FFFF. U+20AC
// takes the three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Above U+FFFF the 20 bits left after subtracting 0x10000 are split into two halves: U+1F600
// leaves 0xF600 and becomes D83D DE00.
void appendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

// Both directions report whether every sequence was valid; invalid ones become U+FFFD.
bool convert(std::u16string_view text, std::string& out) {
  bool valid = true;
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A valid pair consumes two units, hence the extra increment. A high surrogate without its
    // partner falls to the next branch, which replaces that unit alone and lets the following one
    // be decoded normally.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
      valid = false;
    }
    appendUtf8(out, c);
  }
  return valid;
}

bool convert(std::string_view text, std::u16string& out) {
  bool valid = true;
  out.clear();
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    // Stray continuation bytes, C0, C1 and anything above F4 get 0 and are rejected. C0 and C1
    // could only start overlong two-byte forms, so the later overlong check needs no two-byte
    // case.
    int extra = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 0;
    char32_t c = extra == 1 ? b & 0x1F : extra == 2 ? b & 0x0F : b & 0x07;
    bool ok = extra > 0;
    size_t j = 1;
    for (; ok && j <= static_cast<size_t>(extra); ++j) {
      // Stopping here leaves j at the offending byte, which is then decoded afresh: E2 82 41 gives
      // one U+FFFD followed by "A". The bounds test comes first so that a sequence cut off by the
      // end of the text is not read past it.
      if (i + j >= n || (s[i + j] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (s[i + j] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (ok && ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
               (c >= 0xD800 && c <= 0xDFFF))) {
      ok = false;
    }
    if (!ok) {
      appendUtf16(out, kReplacement);
      valid = false;
      // j is at least 1, so the loop always advances. A complete but forbidden sequence is skipped
      // whole: ED A0 80 gives a single U+FFFD.
      i += j;
      continue;
    }
    appendUtf16(out, c);
    i += extra + 1;
  }
  return valid;
}

}  // namespace

size_t wideLength(const WCHAR* text) {
  size_t n = 0;
  if (text) {
    while (text[n]) ++n;
  }
  return n;
}

std::string toUtf8(std::u16string_view text) {
  std::string out;
  convert(text, out);
  return out;
}

std::string toUtf8(const WCHAR* text) {
  return toUtf8(std::u16string_view(text ? text : u""));
}

std::u16string toUtf16(std::string_view text) {
  std::u16string out;
  convert(text, out);
  return out;
}

// The out pointer must not be null. Its former content is discarded, and it holds the complete
// converted text even when the result is false.
bool toUtf8Strict(std::u16string_view text, std::string* out) {
  return convert(text, *out);
}

bool toUtf16Strict(std::string_view text, std::u16string* out) {
  return convert(text, *out);
}

DWORD copyOut(std::u16string_view text, LPWSTR buffer, DWORD size) {
  // The needed size counts the terminator, the copied length does not: "abc" returns 4 for a size
  // of 3, and 3 for a size of 4. With a non-null buffer, a result below size therefore means the
  // text was copied.
  if (text.size() + 1 > size || !buffer) return static_cast<DWORD>(text.size() + 1);
  if (!text.empty()) std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

}  // namespace Win32Platform
