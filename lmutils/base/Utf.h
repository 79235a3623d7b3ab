// Conversions between UTF-8 and UTF-16, through which every file name and message reaches the wide-character
// interfaces.
//
// Bytes that are not valid UTF-8 are not lost: each such byte b travels as the surrogate pair of code point
// 0x100000 + b and comes back as the byte b, so any byte string survives UTF-8 -> UTF-16 -> UTF-8 unchanged.
#pragma once

#include "platform/win32/WinTypes.h"

namespace LmUtils {

// Converts the NUL-terminated UTF-8 text src to UTF-16. With out null only counts (outSize is ignored);
// otherwise writes whole characters while they fit into outSize units and a terminator when room is left.
// Returns the number of units written or counted, without the terminator. A null src is the empty text.
int utf8ToUtf16(const char* src, WCHAR* out, int outSize);

// Converts the NUL-terminated UTF-16 text src to UTF-8; the same buffer and count rules in bytes. A valid
// surrogate pair is joined, a lone surrogate is encoded as its own value, and the code points
// 0x100000..0x1000FF are written back as the single byte they stand for.
int utf16ToUtf8(const WCHAR* src, char* out, int outSize);

// Holds a UTF-8 text and makes its UTF-16 copy on first request; the copy lives as long as the converter.
// The source must outlive the first request.
class Utf8ToWide {
 public:
  explicit Utf8ToWide(const char* source) : source(source) {}
  ~Utf8ToWide();
  Utf8ToWide(const Utf8ToWide&) = delete;
  Utf8ToWide& operator=(const Utf8ToWide&) = delete;

  // The UTF-16 copy; null for a null source.
  const WCHAR* get();
  // Length of the copy in 16-bit units including the terminator; 0 for a null source.
  int getLength();

 private:
  const char* source;
  WCHAR* wide = nullptr;
  int wideLength = 0;
};

// The reverse of Utf8ToWide: holds a UTF-16 text and makes its UTF-8 copy on first request.
class WideToUtf8 {
 public:
  explicit WideToUtf8(const WCHAR* source) : source(source) {}
  ~WideToUtf8();
  WideToUtf8(const WideToUtf8&) = delete;
  WideToUtf8& operator=(const WideToUtf8&) = delete;

  // The UTF-8 copy; null for a null source.
  const char* get();
  // Length of the copy in bytes including the terminator; 0 for a null source.
  int getLength();

 private:
  const WCHAR* source;
  char* utf8 = nullptr;
  int utf8Length = 0;
};

}  // namespace LmUtils
