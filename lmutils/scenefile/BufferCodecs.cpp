/*
 * Turns raw bytes and typed lists into hexadecimal or zlib-compressed text, and decodes such text
 * again. The list encoders bring their elements into one run of bytes and pass it to
 * getStringBuffer, which chooses the hex or the compressed writer; these build the text aside and
 * assign the output only on success. The decoders check the header fields against the length of
 * the text before they trust a size, and work inside the caller's buffer. The state shared between
 * calls is the atomic zipStyle, settled by the first compression. Failures come back as an
 * ErrorCode whose head is not null.
 */
#include "lmutils/scenefile/BufferCodecs.h"

#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "lmutils/base/Base41.h"
#include "lmutils/base/Base64.h"
#include "lmutils/base/NumberText.h"

namespace LmUtils {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int kNewStyleLevel = 1;
constexpr int kOldStyleLevel = 6;
// Deflate codes at most 258 bytes in a little over two bits; a zlib stream of n bytes therefore never
// inflates to more than 1032 n bytes. A decoded size above that is no stream's and is refused unallocated.
constexpr uint64_t kInflateRatio = 1032;
constexpr uint32_t kTooBig = 2147483647u;

// -1 not chosen yet, 0 new style, 1 old style.
std::atomic<int> zipStyle{-1};

// Settles the style once. If two threads arrive first together, only one exchange succeeds; the
// other fails, finds the winner's value in expected and uses that, so both write the same style.
bool oldStyle() {
  int style = zipStyle.load(std::memory_order_acquire);
  if (style < 0) {
    const int fromEnvironment = std::getenv("LUMO_WRITE_OLD_STYLE_BUFFERS") != nullptr ? 1 : 0;
    int expected = -1;
    style = zipStyle.compare_exchange_strong(expected, fromEnvironment, std::memory_order_acq_rel)
                ? fromEnvironment
                : expected;
  }
  return style == 1;
}

// Lower-case digits give -1 like any other foreign character, which the decoder reports as an
// error.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A text of exactly length characters (contents left to the caller), or false when it cannot be allocated.
bool makeText(CharString& text, int64_t length) {
  if (length < 0 || length >= INT32_MAX) return false;
  if (!text.reserve(static_cast<int>(length), false)) return false;
  text.ptr()[length] = 0;
  return true;
}

// A counted buffer of n bytes that the caller's PtrArray then owns; false when it cannot be allocated.
bool allocateBuffer(PtrArray<char>& result, uint32_t n) {
  return n > 0 && n <= INT32_MAX && makeHeapArray(result, static_cast<int32_t>(n), false);
}

template <typename T>
ErrorCode encodeList(const T* data, int count, CharString& out, int compress, const char* where) {
  // The product is formed in 64 bits so that a large count is caught by the next test instead of
  // wrapping. A negative count is treated as an empty list. Three floats make 12 bytes, hence 24
  // hex digits.
  const int64_t bytes = static_cast<int64_t>(count < 0 ? 0 : count) * static_cast<int64_t>(sizeof(T));
  if (bytes > INT32_MAX) return ErrorCode(where, -1, "List too long to encode: %d elements", count);
  // These lists are written without a count (-1), since a reader can derive it from the byte
  // length and the element size.
  return getStringBuffer(data, static_cast<int>(bytes), out, compress, -1);
}

}  // namespace

namespace detail {
void resetZipStyleForTests() {
  zipStyle.store(-1, std::memory_order_release);
}
}  // namespace detail

void writeHex32(uint32_t value, char* out) {
  for (int i = 0; i < 4; ++i) {
    // Bytes go out from the least significant up, but each byte has its high digit first:
    // 0x1234ABCD becomes "CDAB3412".
    const unsigned byte = (value >> (8 * i)) & 0xFF;
    out[2 * i] = kHexDigits[byte >> 4];
    out[2 * i + 1] = kHexDigits[byte & 15];
  }
}

// Leaves *value untouched on failure. A field with the top bit set comes out negative, "FFFFFFFF"
// as -1, which is why the decoders test their counts for being below zero.
int parseHex32(const char* text, int* value) {
  uint32_t word = 0;
  if (value == nullptr || !parseHex32(text, &word)) return 0;
  *value = static_cast<int>(word);
  return 1;
}

ErrorCode getStringHex(const void* bytes, int size, CharString& out, int elementCount) {
  const char* where = "LmUtils::getStringHex";
  // An empty buffer gives an empty text even when a count is passed. The string list never gets
  // here with its count, because its bytes include at least the 4 closing zeros.
  if (size <= 0) {
    out = "";
    return ErrorCode();
  }
  // A colon and the 8 digits of the count. With the prefix the text has an odd length, without it
  // an even one, and decodeHexBuffer tells the two forms apart by that.
  const int prefix = elementCount != -1 ? 9 : 0;
  CharString text;
  if (!makeText(text, prefix + 2 * static_cast<int64_t>(size)))
    return ErrorCode(where, -1, "Cannot allocate the text of %d bytes", size);
  char* p = text.ptr();
  if (prefix != 0) {
    p[0] = ':';
    writeHex32(static_cast<uint32_t>(elementCount), p + 1);
    p += prefix;
  }
  const auto* in = static_cast<const uint8_t*>(bytes);
  for (int i = 0; i < size; ++i) {
    p[2 * i] = kHexDigits[in[i] >> 4];
    p[2 * i + 1] = kHexDigits[in[i] & 15];
  }
  out = std::move(text);
  return ErrorCode();
}

// Compresses into a temporary buffer and then writes header and payload into a text sized exactly
// beforehand. Each return after the allocation has to free destination.
ErrorCode getStringZip(const void* bytes, int size, CharString& out, int elementCount) {
  const char* where = "LmUtils::getStringZip";
  if (size < 0) size = 0;
  const bool old = oldStyle();
  // Room for data that hardly compresses: the size plus a tenth plus 12 bytes. compress2 takes
  // this as the capacity and replaces it with the length of the stream.
  uLongf coded = static_cast<uLongf>(size) + static_cast<uLongf>(size) / 10 + 12;
  auto* destination = static_cast<Bytef*>(malloc(coded));
  if (destination == nullptr) return ErrorCode(where, -1, "Zlib: not enough memory to compress buffer");
  const int result = compress2(destination, &coded, static_cast<const Bytef*>(bytes),
                               static_cast<uLong>(size), old ? kOldStyleLevel : kNewStyleLevel);
  if (result != Z_OK) {
    free(destination);
    if (result == Z_MEM_ERROR) return ErrorCode(where, -1, "Zlib: not enough memory to compress buffer");
    if (result == Z_BUF_ERROR) return ErrorCode(where, -2, "Zlib: not enough room in output buffer");
    return ErrorCode(where, result, "Zlib: unknown failure");
  }
  CharString text;
  // The old style has no field for a count, so a count passed in is dropped there.
  const bool withCount = !old && elementCount != -1;
  const int header = withCount ? kZipCountHeaderLength : kZipHeaderLength;
  // Both codings work in groups and round up: 2 bytes to 3 characters in the old style, 3 bytes to
  // 4 in the new. A stream of 5 bytes takes 9 or 8 characters.
  const int64_t payload =
      old ? 3 * ((static_cast<int64_t>(coded) + 1) / 2) : 4 * ((static_cast<int64_t>(coded) + 2) / 3);
  if (!makeText(text, header + payload)) {
    free(destination);
    return ErrorCode(where, -1, "Zlib: not enough memory to compress buffer");
  }
  char* p = text.ptr();
  memcpy(p, old ? "ZIPB" : withCount ? "ZIPD" : "ZIPC", 4);
  writeHex32(static_cast<uint32_t>(size), p + 4);
  // This is the stream's length in bytes, not in characters; getZipPayloadLength derives the
  // number of characters from it.
  writeHex32(static_cast<uint32_t>(coded), p + 12);
  if (withCount) writeHex32(static_cast<uint32_t>(elementCount), p + 20);
  if (old) {
    // One more than the payload is offered, which is the terminator's place that makeText
    // reserved.
    ErrorCode error =
        hex2str(destination, static_cast<int32_t>(coded), p + header, static_cast<int32_t>(payload + 1));
    if (error.head != nullptr) {
      free(destination);
      return ErrorCode(std::move(error), where, -3, "Cannot convert to ASCII string");
    }
  } else {
    base64Encode(destination, static_cast<int>(coded), p + header, static_cast<size_t>(payload), '+', '/',
                 '=');
  }
  free(destination);
  out = std::move(text);
  return ErrorCode();
}

ErrorCode getStringBuffer(const void* bytes, int size, CharString& out, int compress, int elementCount) {
  if (compress == 1) return getStringZip(bytes, size, out, elementCount);
  return getStringHex(bytes, size, out, elementCount);
}

ErrorCode getStringList(const int* data, int count, CharString& out, int compress) {
  return encodeList(data, count, out, compress, "LmUtils::getStringList");
}
ErrorCode getStringList(const float* data, int count, CharString& out, int compress) {
  return encodeList(data, count, out, compress, "LmUtils::getStringList");
}
ErrorCode getStringList(const double* data, int count, CharString& out, int compress) {
  return encodeList(data, count, out, compress, "LmUtils::getStringList");
}
ErrorCode getStringList(const Color* data, int count, CharString& out, int compress) {
  // The elements are encoded as they lie in memory, so padding or an added field would change the
  // text format.
  static_assert(sizeof(Color) == 12);
  return encodeList(data, count, out, compress, "LmUtils::getStringList");
}
ErrorCode getStringList(const Vector* data, int count, CharString& out, int compress) {
  static_assert(sizeof(Vector) == 12);
  return encodeList(data, count, out, compress, "LmUtils::getStringList");
}

namespace {
// The stored form of a transform: the padding between matrix and offset is written as zero.
void transformBytes(const TraceTransform& transform, uint8_t* out) {
  // The matrix ends at byte 36 and the doubles begin at 40, which leaves 4 bytes between them; 40
  // + 24 gives the 64. Copying the fields over zeros instead of the whole struct makes equal
  // transforms give equal text.
  static_assert(sizeof(TraceTransform) == 64 && sizeof(Matrix) == 36);
  memset(out, 0, 64);
  memcpy(out, &transform.matrix, sizeof(Matrix));
  memcpy(out + 40, transform.offset, 3 * sizeof(double));
}
}  // namespace

ErrorCode getStringList(const TraceTransform* data, int count, CharString& out, int compress) {
  const char* where = "LmUtils::getStringList";
  if (count <= 0 || data == nullptr) return getStringBuffer(nullptr, 0, out, compress, -1);
  // The largest count is 33554431; above it, count * 64 in the call below would overflow an int.
  if (count > INT32_MAX / 64) return ErrorCode(where, -1, "List too long to encode: %d elements", count);
  auto* bytes = static_cast<uint8_t*>(malloc(static_cast<size_t>(count) * 64));
  if (bytes == nullptr) return ErrorCode(where, -1, "Cannot allocate the buffer of %d transforms", count);
  for (int i = 0; i < count; ++i) transformBytes(data[i], bytes + 64 * static_cast<size_t>(i));
  ErrorCode error = getStringBuffer(bytes, count * 64, out, compress, -1);
  free(bytes);
  return error;
}

ErrorCode getStringList(const CharString* data, int count, CharString& out, int compress) {
  const char* where = "LmUtils::getStringList";
  if (count < 0 || data == nullptr) count = 0;
  // Starts with the 4 closing zero bytes, then adds 4 and the length for each string. The list
  // "ab", "" takes 4 + 6 + 4 = 14 bytes. Summing in 64 bits lets the limit below catch an overlong
  // list.
  int64_t total = 4;
  for (int i = 0; i < count; ++i) total += 4 + data[i].length();
  if (total > INT32_MAX) return ErrorCode(where, -1, "List too long to encode: %d strings", count);
  // calloc supplies the closing zeros, which the loop never writes.
  auto* bytes = static_cast<uint8_t*>(calloc(static_cast<size_t>(total), 1));
  if (bytes == nullptr) return ErrorCode(where, -1, "Cannot allocate the buffer of %d strings", count);
  uint8_t* p = bytes;
  for (int i = 0; i < count; ++i) {
    const int32_t length = data[i].length();
    // After a string of odd length p is no longer aligned for an int, so the length is copied
    // bytewise.
    memcpy(p, &length, 4);
    if (length > 0) memcpy(p + 4, data[i].ptr(), static_cast<size_t>(length));
    p += 4 + length;
  }
  // The count goes along because the strings vary in length. An empty list in hex is still a full
  // text: the 9-character prefix and 8 zeros.
  ErrorCode error = getStringBuffer(bytes, static_cast<int>(total), out, compress, count);
  free(bytes);
  return error;
}

ErrorCode getStringTransformHex(const TraceTransform& transform, CharString& out) {
  uint8_t bytes[64];
  transformBytes(transform, bytes);
  return getStringHex(bytes, 64, out, -1);
}

ErrorCode decodeHexBuffer(PtrArray<char>& buffer, int* elementCount) {
  const char* where = "LmUtils::decodeHexBuffer";
  const int length = buffer.count;
  char* text = buffer.data;
  int start = 0;
  // The pointer decides which form is expected; a text of the other form fails on the parity of
  // its length.
  if (elementCount != nullptr) {
    if (length % 2 == 0)
      return ErrorCode(where, -1, "Expecting the size to be odd, but it is even %d", length);
    if (length < 9)
      return ErrorCode(where, -2, "Expecting the size of the data to be more than 9, but got %d", length);
    if (text[0] != ':') return ErrorCode(where, -3, "Expecting a ':', but found '%c'", text[0]);
    int count = 0;
    if (!parseHex32(text + 1, &count)) return ErrorCode(where, -4, "Cannot parse the number of elements");
    // Every element takes at least 4 bytes (a number or a string's length), so a count the bytes cannot
    // hold is corruption, and it would size the reader's list.
    const int bytes = (length - 9) / 2;
    if (count < 0 || count > bytes / 4)
      return ErrorCode(where, -6, "The number of elements %u does not fit in %d bytes",
                       static_cast<uint32_t>(count), bytes);
    *elementCount = count;
    start = 9;
  } else if (length % 2 != 0) {
    return ErrorCode(where, -1, "Expecting the size to be even, but it is odd %d", length);
  }
  // Decoding in place works because two characters become one byte: the write position never
  // overtakes the pair being read, and both digits are taken out before the write.
  for (int i = start, out = 0; i + 1 < length; i += 2, ++out) {
    const int high = hexValue(text[i]);
    const int low = hexValue(text[i + 1]);
    if (high < 0 || low < 0) return ErrorCode(where, -5, "Cannot parse hex value");
    text[out] = static_cast<char>(high << 4 | low);
  }
  return ErrorCode();
}

int getZipPayloadLength(const char* header, int variant, int* length) {
  uint32_t coded = 0;
  // Reads up to the header's 20th character, so the caller must have the whole header at hand.
  if (header == nullptr || length == nullptr || !parseHex32(header + 12, &coded)) return 0;
  int64_t characters;
  if (variant == zip_b)
    characters = 3 * (static_cast<int64_t>(coded) / 2) + 3 * (static_cast<int64_t>(coded) % 2);
  else if (variant == zip_c)
    characters = 4 * ((static_cast<int64_t>(coded) + 2) / 3);
  else
    return 0;
  if (characters > INT32_MAX) return 0;
  *length = static_cast<int>(characters);
  return 1;
}

// Works in three stages: check the header, turn the payload text into the zlib stream in place,
// then inflate that into a new buffer. The caller's buffer is replaced only after every check has
// passed.
ErrorCode decodeZipBuffer(PtrArray<char>& buffer, int variant, int* elementCount) {
  const char* where = "LmUtils::decodeZipBuffer";
  const int length = buffer.count;
  char* text = buffer.data;
  // Both size fields lie in the first 20 characters, so this has to come before they are parsed.
  // It also keeps the subtraction below from going negative before its unsigned cast.
  if (length < kZipHeaderLength || text == nullptr)
    return ErrorCode(where, -1, "Not enough data in the buffer expecting %d got %d", kZipHeaderLength,
                     length);
  uint32_t decoded = 0;
  uint32_t coded = 0;
  if (!parseHex32(text + 4, &decoded)) return ErrorCode(where, -1, "Cannot parse decoded length");
  if (!parseHex32(text + 12, &coded)) return ErrorCode(where, -1, "Cannot parse coded length");
  const char* tooLong = "Specified coded length is larger than given string buffer";
  // The bytes that the payload's decoding produced; uncompress reads no further.
  int64_t produced = 0;
  int payloadStart = kZipHeaderLength;
  if (variant == zip_b || variant == zip_c) {
    if (elementCount != nullptr)
      return ErrorCode(where, -1, "Expecting ZIPD format, but found %s!", variant == zip_b ? "ZIPB" : "ZIPC");
    // A rough early test that compares bytes with characters, before any decoding. The exact one
    // follows further down, against the bytes really produced.
    if (coded > static_cast<uint32_t>(length - kZipHeaderLength)) return ErrorCode(where, -1, "%s", tooLong);
    const int payload = length - kZipHeaderLength;
    if (variant == zip_b) {
      ErrorCode error = str2hex(text + kZipHeaderLength, payload, text + kZipHeaderLength, payload);
      if (error.head != nullptr)
        return ErrorCode(std::move(error), where, -1, "Failed to dehex input buffer");
      // Every 3 characters give 2 bytes, so 9 characters count as 6 even if the stream has only 5.
      // The coded size decides how many of them uncompress reads.
      produced = static_cast<int64_t>(payload / 3) * 2;
    } else {
      produced = base64DecodeInPlace(text + kZipHeaderLength, payload);
      if (produced < 0) return ErrorCode(where, -1, "Buffer decoding error");
    }
  } else if (variant == zip_d) {
    // The count makes this header 8 characters longer, so the first length test is not enough
    // here.
    if (length < kZipCountHeaderLength)
      return ErrorCode(where, -1, "Not enough data in the buffer expecting %d got %d", kZipCountHeaderLength,
                       length);
    // Without a pointer the count field is skipped unread, so a text with a count can also be
    // decoded as plain bytes.
    if (elementCount != nullptr) {
      int count = 0;
      if (!parseHex32(text + 20, &count)) return ErrorCode(where, -1, "Cannot parse number of elements");
      // Every element takes at least 4 bytes: a larger count would size the reader's list beyond the data.
      if (count < 0 || static_cast<uint32_t>(count) > decoded / 4)
        return ErrorCode(where, -6, "The number of elements %u does not fit in %u bytes",
                         static_cast<uint32_t>(count), decoded);
      *elementCount = count;
    }
    payloadStart = kZipCountHeaderLength;
    const int payload = length - kZipCountHeaderLength;
    if (coded > static_cast<uint32_t>(payload)) return ErrorCode(where, -1, "%s", tooLong);
    produced = base64DecodeInPlace(text + kZipCountHeaderLength, payload);
    if (produced < 0) return ErrorCode(where, -1, "Buffer decoding error");
  } else {
    return ErrorCode(where, -1, "Unsupported buffer format");
  }
  // uncompress will read coded bytes from the payload, so the header may not claim more than the
  // decoding produced.
  if (coded > produced) return ErrorCode(where, -1, "%s", tooLong);
  // The ratio is a 64-bit constant, so the product cannot wrap. A stream of 10 bytes may claim at
  // most 10320 decoded ones. Both tests come before the allocation, which the header's number
  // would otherwise size unchecked.
  if (decoded >= kTooBig || decoded > kInflateRatio * coded)
    return ErrorCode(where, 1, "Decoded uncompressed size is too big %u", decoded);
  PtrArray<char> result;
  // A decoded size of zero ends here too, with the same error as a failed allocation.
  if (decoded == 0 || !allocateBuffer(result, decoded))
    return ErrorCode(where, -1, "Uncompressed buffer allocation failure. Cannot allocate: %u bytes.",
                     decoded);
  // Holds the capacity on the way in and the number of bytes written on the way out.
  uLongf out = decoded;
  const int status = uncompress(reinterpret_cast<Bytef*>(result.data), &out,
                                reinterpret_cast<const Bytef*>(text + payloadStart), coded);
  if (status == Z_MEM_ERROR)
    return ErrorCode(where, -2, "Zlib error: not enough memory to uncompress buffer");
  if (status == Z_BUF_ERROR) return ErrorCode(where, -3, "Zlib error: not enough room in output buffer");
  if (status == Z_DATA_ERROR) return ErrorCode(where, -4, "Zlib error: data is corrupted");
  if (status != Z_OK) return ErrorCode(where, -5, "Zlib error: generic error");
  // A stream may end correctly and still hold fewer bytes than the header says; without this test
  // the rest of the buffer would be undefined.
  if (out != decoded)
    return ErrorCode(where, -5, "Incorrect number of bytes uncompressed (%u, expected %u)",
                     static_cast<uint32_t>(out), decoded);
  buffer = result;
  return ErrorCode();
}

}  // namespace LmUtils
