// The lexer of lmscene text: tokens from the characters of a source stack, whose preprocessor lines are
// already gone. It raises no error of its own: input that starts no token becomes token_invalid (left in
// place) and the parser reports it; read failures of the sources pass through as InvalidSourceFile.
//
// Character classes:
//   blank:                     space, TAB, LF, CR
//   identifier start:          A-Z a-z _ @ | <, and every byte from 0x80
//   identifier continuation:   the starts without "<", the digits, and after a leading "<" also * - < > ? [ ]
#pragma once

#include <cstdint>

#include "lmutils/scenefile/SourcePosition.h"
#include "lmutils/scenefile/SourceStack.h"
#include "lmutils/scenefile/Token.h"

namespace LmUtils {

class Lexer {
 public:
  // Reads the first character at once (which may throw InvalidSourceFile).
  explicit Lexer(SourceStack& sources);

  bool isBlank() const;
  // The next token in ordinary mode. The token must have been reset.
  void next(Token& token);
  // The next token as the string argument of a hex list: a "ZIPB" or "ZIPC" payload is passed over by one
  // skip of the source instead of being read. The text count becomes the string's length and extra that
  // length minus 1023; only the first characters within the text limit are held. A compressed header that is
  // not hexadecimal, or whose payload runs past the bytes of its source, gives token_invalid.
  void nextBuffer(Token& token);

  SourceStack* sources;
  int current;  // 0-255, or -1 at the end of input
  SourcePosition start;
  int64_t counter;  // characters read since the token began

 private:
  void advance();
  void skipBlanks();
  void beginToken(Token& token);
  void makeInvalid(Token& token);
  void readNumber(Token& token);
  void readQuoted(Token& token, int quote);
};

}  // namespace LmUtils
