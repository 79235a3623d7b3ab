// The parser's view of the token stream: the current token and one look-ahead token, in two slots used as a
// ring. The mode chosen at one step applies to the token after the new current one.
#pragma once

#include "lmutils/scenefile/Lexer.h"
#include "lmutils/scenefile/Token.h"

namespace LmUtils {

struct TokenRing {
  void nextToken(Lexer& lexer, bool bufferMode);
  Token& currentToken() { return tokens[current]; }

  Token tokens[2];
  int current = 0;
  int lookAhead = -1;  // -1: none
};

}  // namespace LmUtils
