// Text forms of the byte buffers that carry large values in lmscene texts (typed lists, transforms).
//
// All numbers inside the bytes are little-endian. Hexadecimal digits are upper case only.
// - Fixed-width field: a 32-bit value as 8 digits, two per byte, bytes in little-endian order (256 is
//   00010000).
// - Hex: the bytes, two digits each, high digit first (2n characters).
// - Hex with count: ":", the count field, then hex (9 + 2n characters).
// - Compressed: "ZIPB", "ZIPC" or "ZIPD", the decoded size field, the coded size field, for "ZIPD" the
//   element count field, then the zlib stream (compress2) as text: base 41 for "ZIPB" (3 * ceil(coded / 2)
//   characters), base64 with "+", "/" and "=" for "ZIPC" and "ZIPD" (4 * ceil(coded / 3) characters).
// The encoders write "ZIPC" (or "ZIPD" with a count) at zlib level 1, or, when the environment variable
// LUMO_WRITE_OLD_STYLE_BUFFERS existed when this process first compressed a buffer, "ZIPB" at level 6 and
// without a count. Encoders and decoders may run on any number of threads at once.
#pragma once

#include <cstdint>

#include "lmutils/base/CharString.h"
#include "lmutils/base/ErrorCode.h"
#include "lmutils/base/MathTypes.h"
#include "lmutils/base/PtrArray.h"

namespace LmUtils {

// The compressed-text variants as the decoder and the payload length take them (the character at index 3).
enum ZipVariant { zip_b = 1, zip_c = 2, zip_d = 3 };

constexpr int kZipHeaderLength = 20;
constexpr int kZipCountHeaderLength = 28;

// Writes the 8 digits of the fixed-width field (no terminator).
void writeHex32(uint32_t value, char* out);
// Reads the fixed-width field; 0 at any character that is no upper-case hexadecimal digit, else 1.
int parseHex32(const char* text, int* value);

// elementCount -1: no count is written.
ErrorCode getStringHex(const void* bytes, int size, CharString& out, int elementCount);
ErrorCode getStringZip(const void* bytes, int size, CharString& out, int elementCount);
// compress 1 compresses, anything else writes hex.
ErrorCode getStringBuffer(const void* bytes, int size, CharString& out, int compress, int elementCount);

ErrorCode getStringList(const int* data, int count, CharString& out, int compress);
ErrorCode getStringList(const float* data, int count, CharString& out, int compress);
ErrorCode getStringList(const double* data, int count, CharString& out, int compress);
ErrorCode getStringList(const Color* data, int count, CharString& out, int compress);
ErrorCode getStringList(const Vector* data, int count, CharString& out, int compress);
ErrorCode getStringList(const TraceTransform* data, int count, CharString& out, int compress);
// Each string as its 32-bit length and its characters (a null string is empty), then 4 zero bytes; the
// number of strings is written as the element count.
ErrorCode getStringList(const CharString* data, int count, CharString& out, int compress);

// The 64 bytes of a transform (nine floats, 4 zero bytes, three doubles) as hex.
ErrorCode getStringTransformHex(const TraceTransform& transform, CharString& out);

// Decodes hex (without a count pointer) or hex with count (with one) in place: the bytes go to the start of
// the buffer, whose count stays the text's length.
ErrorCode decodeHexBuffer(PtrArray<char>& buffer, int* elementCount);
// Decodes a compressed text; on success the buffer is replaced by a new one of exactly the decoded bytes.
// A count pointer is allowed for zip_d only. On an error the buffer keeps its partly decoded text.
ErrorCode decodeZipBuffer(PtrArray<char>& buffer, int variant, int* elementCount);

// The number of payload characters that follow a "ZIPB" or "ZIPC" header, from its coded size field. 0 when
// that field is not hexadecimal, or the length does not fit an int; else non-zero.
int getZipPayloadLength(const char* header, int variant, int* length);

namespace detail {
// Drops the style chosen by the first compression, so that the next compression reads the environment again.
// For tests only: the style is otherwise fixed for the life of the process.
void resetZipStyleForTests();
}  // namespace detail

}  // namespace LmUtils
