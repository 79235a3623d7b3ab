// A cursor over a text that reads comma-separated fields, words, lines and numbers, counting the line feeds
// it passes. Preset files, parameter logs, the curve and gradient editors' clipboard texts and parameter
// lists are read with it.
//
// Blank characters are the bytes whose value as a signed 8-bit number is below 33 ("!"): control
// characters, the space and every byte from 0x80 on, as KyxString's trimming has them. A separator set is a
// C string of characters; null or empty means none.
//
// A read that finds nothing returns false with an empty string, or 0 from readInt; readHex and readFloat
// leave their value as it was. The position has then still moved over the blanks and separators skipped.
// Floating-point numbers read the same under every locale, with "." or "," as decimal point.
#pragma once

#include <cstdint>

#include "kyxutils/KyxString.h"

namespace KYXUtils {

class KyxTokenizer {
 public:
  explicit KyxTokenizer(const KyxString& text);

  // Skips blanks, then reads up to the next "," (consumed, not stored) or the end; trailing blanks are cut,
  // inner ones stay. False at the end of the text or for an empty field.
  bool readField(KyxString& out);
  // Skips blanks and separators, then reads the run of characters that are neither.
  bool readWord(KyxString& out, const char* separators = nullptr);
  // Reads up to the next carriage return or line feed and passes the whole run of them, so empty lines are
  // skipped; an empty current line gives false although the position moved past its line breaks.
  bool readLine(KyxString& out);
  // Skips blanks and separators, then an optional "-" and decimal digits; true when a digit was read. Values
  // beyond the range of int are clamped to it.
  bool readInt(int& out, const char* separators = nullptr);
  // Skips blanks, then parses the next run of non-blank characters with "%x".
  bool readHex(uint32_t& out);
  // Reads a word and parses it with "%f" in the "C" locale after turning every "," into ".".
  bool readFloat(float& out, const char* separators = nullptr);
  void skipSeparators(const char* separators);

  KyxString text;
  // Line feeds passed so far.
  int32_t line = 0;
  // Index of the next character; reading stops at the end of the text.
  int32_t position = 0;

 private:
  bool more() const { return position >= 0 && position < text.length(); }
  char current() const { return text.c_str()[position]; }
  // Moves past the current character, counting it when it is a line feed.
  void advance();
  void skipBlanks();
};

}  // namespace KYXUtils
