// The tokens of lmscene text.
#pragma once

#include <cstdint>

#include "lmutils/base/Table.h"
#include "lmutils/scenefile/SourcePosition.h"

namespace LmUtils {

// The parsed operator nodes store these values: they never change.
enum TokenKind : int32_t {
  token_number = 0,  // also the identifier "nan"
  // 1 is never produced.
  token_lparen = 2,
  token_rparen = 3,
  token_invalid = 4,  // a character that starts no token; empty text
  token_end = 5,      // end of input; empty text
  token_dot = 6,
  token_identifier = 7,
  token_lbrace = 8,
  token_rbrace = 9,
  token_string = 10,  // the text without the quotes
  token_semicolon = 11,
  token_assign = 12,
  token_plus = 13,
  token_minus = 14,
  token_divide = 15,
  token_multiply = 16,
  token_comma = 17,
  token_lbracket = 18,
  token_rbracket = 19,
  token_caret = 20,
  token_colon = 21,
};

struct Token {
  // String texts keep at most this many characters; the rest is counted in extra.
  static constexpr int kMaxText = 1023;
  static constexpr int kTextStep = 1024;

  // Ready for the next token: end kind, no extra, no escape, empty text, no position.
  void reset() {
    kind = token_end;
    extra = 0;
    escapePosition = -1;
    text.count = 0;
    position = SourcePosition();
  }

  int32_t kind = token_end;
  // For strings: the characters not held in the text. After Lexer::nextBuffer it is the string's length
  // minus 1023, so it may be negative.
  int32_t extra = 0;
  // For a single-quoted string: the index in the string of its first backslash; -1 when none.
  int32_t escapePosition = -1;
  // Not terminated. After Lexer::nextBuffer the count is the string's length, but only the characters of the
  // text limit hold content.
  Table<char, kTextStep> text;
  // The first character of the token; for a string the first one after the opening quote.
  SourcePosition position;
};

}  // namespace LmUtils
