// Base64 text of byte buffers (RFC 4648, with pad characters, no line breaks), over the alphabet A-Z, a-z,
// 0-9 and two characters the caller names (every caller passes '+', '/' and the pad '=').
#pragma once

#include <cstddef>
#include <cstdint>

namespace LmUtils {

// 4 * ceil(n / 3): the characters base64Encode writes for n bytes; 0 for n <= 0, -1 when the count does not
// fit an int.
int base64EncodedLength(int n);

// Writes base64EncodedLength(n) characters to out, without a terminator. Answers the number written: 0 for
// null data or n <= 0, -1 (nothing written) when out is null or outSize is smaller than the encoded length.
int base64Encode(const uint8_t* data, int n, char* out, size_t outSize, char c62, char c63, char pad);

// Decodes len characters (a multiple of 4) into len / 4 * 3 bytes and answers that count less the pad
// characters at the end; the bytes written for the pad positions stay beyond the answered length. Characters
// outside the alphabet count as 0 bits. -1 for null text, a negative length or one that is not a multiple of
// 4, or outSize smaller than len / 4 * 3.
int base64Decode(const char* text, int len, uint8_t* out, int outSize, char c62, char c63, char pad);

// base64Decode of the buffer into itself with '+', '/' and '='.
int base64DecodeInPlace(char* buffer, int len);

}  // namespace LmUtils
