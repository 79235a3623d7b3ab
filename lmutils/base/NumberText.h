// Integers to text in bases 2 to 16, strict parsing of decimal and floating-point texts, hex words.
#pragma once

#include <cstdint>

namespace LmUtils {

// Digits from "0123456789ABCDEF"; a '-' only for negative values in base 10 (other bases write the
// magnitude). The text is cut to size - 1 characters keeping the least significant digits; a base outside
// 2..16 gives an empty text. Nothing is written for size <= 0. Return the buffer.
char* intToString(int32_t value, char* buffer, int base, int size);
char* int64ToString(int64_t value, char* buffer, int base, int size);
char* uint64ToString(uint64_t value, char* buffer, int base, int size);

// Decimal, with a leading '-' for negative values; the buffer needs room for 21 bytes.
char* int64ToString(int64_t value, char* buffer);

// Exactly 8 characters 0-9 / A-F; the bytes they spell land in the value's memory in the order written.
// Returns 1, or 0 without writing at the first other character.
int parseHex32(const char* text, uint32_t* out);

// Strict parses of the whole text: the first character must be a digit, '+' or '-'.
bool parseInt(int* out, const char* text);
// out is written whenever the first character passes, also when the parse then fails.
bool parseFloatText(float* out, const char* text);
// As parseFloatText, but the number must end exactly at character len or at the end of the text before it.
bool parseFloat(float* out, const char* text, int len);

}  // namespace LmUtils
