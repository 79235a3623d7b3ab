// The base-41 text form of byte buffers that the scene files use for their compressed value lists.
//
// Every 16-bit little-endian word w (first byte low) becomes three characters of the alphabet A-Z, 0-9, a-e
// (value 0 first): alphabet[w % 41], alphabet[(w / 41) % 41], alphabet[w / 1681]. An odd last byte is written
// as a word of value 0 to 255. Decoding reads A-Z as 0-25, 0-9 as 26-35, a-z as 36-61 and anything else as 0.
#pragma once

#include <cstdint>

#include "lmutils/base/ErrorCode.h"

namespace LmUtils {

// Writes the 3 * ceil(n / 2) characters of n bytes and a terminating zero into text. "Buffer too small", with
// nothing written, when textSize is below 3 * ceil(n / 2) + 1.
ErrorCode hex2str(const void* data, int32_t n, char* text, int32_t textSize);

// Decodes length characters (no terminator is looked for) into length / 3 little-endian 16-bit words. Code -2
// when length is not a multiple of 3; "Buffer too small" (code -1) when bufferBytes is below the words' size.
ErrorCode str2hex(const char* text, int32_t length, void* words, int32_t bufferBytes);

}  // namespace LmUtils
