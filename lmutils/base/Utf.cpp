#include "lmutils/base/Utf.h"

#include <cstdint>

namespace LmUtils {

namespace {

// A byte b that is not part of valid UTF-8 travels as this code point + b.
constexpr uint32_t kRawByteBase = 0x100000;

inline bool isContinuation(uint32_t c) {
  return (c & 0xC0) == 0x80;
}

// Decodes the sequence that starts with a byte >= 0x80. A byte that does not begin a usable sequence (bad
// lead, cut short, overlong, beyond 0x10FFFF, or spelling a raw-byte code point) comes back alone as its
// raw-byte code point; decoding then resumes at the next byte, so each byte of a bad sequence is kept.
// The reads stop at the first byte that is not a continuation, so they never pass the terminator.
inline uint32_t decodeMultiByte(const unsigned char* s, int& used) {
  const uint32_t c = s[0];
  if (c >= 0xC2) {  // 0x80..0xBF are continuations, 0xC0 and 0xC1 only start overlong pairs
    if (c < 0xE0) {
      if (isContinuation(s[1])) {
        used = 2;
        return ((c & 0x1F) << 6) | (s[1] & 0x3F);
      }
    } else if (c < 0xF0) {
      if (isContinuation(s[1]) && isContinuation(s[2])) {
        const uint32_t cp = ((c & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
        // An encoded high surrogate right before an encoded low one would come back joined into a single
        // four-byte character; keeping its bytes raw lets the byte string return unchanged.
        const bool joinsNext =
            cp - 0xD800 < 0x400 && s[3] == 0xED && (s[4] & 0xF0) == 0xB0 && isContinuation(s[5]);
        if (cp >= 0x800 && !joinsNext) {
          used = 3;
          return cp;
        }
      }
    } else if (c < 0xF5) {  // higher leads, and all five- and six-byte forms, lie beyond 0x10FFFF
      if (isContinuation(s[1]) && isContinuation(s[2]) && isContinuation(s[3])) {
        const uint32_t cp = ((c & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
        if (cp >= 0x10000 && cp <= 0x10FFFF && cp - kRawByteBase >= 0x100) {
          used = 4;
          return cp;
        }
      }
    }
  }
  used = 1;
  return kRawByteBase + c;
}

template <bool kWrite>
int toUtf16(const unsigned char* s, WCHAR* out, int outSize) {
  int n = 0;
  for (;;) {
    const uint32_t c = *s;
    if (c < 0x80) {
      if (c == 0) break;
      if (kWrite) {
        if (n >= outSize) break;
        out[n] = static_cast<WCHAR>(c);
      }
      ++n;
      ++s;
      continue;
    }
    int used;
    const uint32_t cp = decodeMultiByte(s, used);
    if (cp < 0x10000) {
      if (kWrite) {
        if (n >= outSize) break;
        out[n] = static_cast<WCHAR>(cp);
      }
      ++n;
    } else {
      if (kWrite) {
        if (outSize - n < 2) break;
        out[n] = static_cast<WCHAR>(0xD800 + ((cp - 0x10000) >> 10));
        out[n + 1] = static_cast<WCHAR>(0xDC00 + (cp & 0x3FF));
      }
      n += 2;
    }
    s += used;
  }
  if (kWrite && n < outSize) out[n] = 0;
  return n;
}

template <bool kWrite>
int toUtf8(const WCHAR* s, unsigned char* out, int outSize) {
  int n = 0;
  for (;;) {
    uint32_t c = *s;
    if (c < 0x80) {
      if (c == 0) break;
      if (kWrite) {
        if (n >= outSize) break;
        out[n] = static_cast<unsigned char>(c);
      }
      ++n;
      ++s;
      continue;
    }
    int units = 1;
    int bytes = 3;
    if (c < 0x800) {
      bytes = 2;
    } else if (c - 0xD800 < 0x400 && static_cast<uint32_t>(s[1]) - 0xDC00 < 0x400) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(s[1]) - 0xDC00);
      units = 2;
      bytes = c - kRawByteBase < 0x100 ? 1 : 4;
    }
    if (kWrite) {
      if (outSize - n < bytes) break;
      unsigned char* o = out + n;
      switch (bytes) {
        case 1:
          o[0] = static_cast<unsigned char>(c - kRawByteBase);
          break;
        case 2:
          o[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
          o[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
          break;
        case 3:
          o[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
          o[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
          o[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
          break;
        default:
          o[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
          o[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
          o[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
          o[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
          break;
      }
    }
    n += bytes;
    s += units;
  }
  if (kWrite && n < outSize) out[n] = 0;
  return n;
}

}  // namespace

int utf8ToUtf16(const char* src, WCHAR* out, int outSize) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src != nullptr ? src : "");
  if (out == nullptr) return toUtf16<false>(s, nullptr, 0);
  return toUtf16<true>(s, out, outSize);
}

int utf16ToUtf8(const WCHAR* src, char* out, int outSize) {
  const WCHAR* s = src != nullptr ? src : u"";
  if (out == nullptr) return toUtf8<false>(s, nullptr, 0);
  return toUtf8<true>(s, reinterpret_cast<unsigned char*>(out), outSize);
}

Utf8ToWide::~Utf8ToWide() {
  delete[] wide;
}

const WCHAR* Utf8ToWide::get() {
  if (wide == nullptr && source != nullptr) {
    const int count = utf8ToUtf16(source, nullptr, 0);
    wide = new WCHAR[count + 1];
    utf8ToUtf16(source, wide, count + 1);
    wideLength = count + 1;
  }
  return wide;
}

int Utf8ToWide::getLength() {
  get();
  return wideLength;
}

WideToUtf8::~WideToUtf8() {
  delete[] utf8;
}

const char* WideToUtf8::get() {
  if (utf8 == nullptr && source != nullptr) {
    const int count = utf16ToUtf8(source, nullptr, 0);
    utf8 = new char[count + 1];
    utf16ToUtf8(source, utf8, count + 1);
    utf8Length = count + 1;
  }
  return utf8;
}

int WideToUtf8::getLength() {
  get();
  return utf8Length;
}

}  // namespace LmUtils
