/*
 * Advances the parser by one token while keeping one more read ahead, so a call normally lexes
 * only the new look-ahead token.
 */
#include "lmutils/scenefile/TokenRing.h"

namespace LmUtils {

void TokenRing::nextToken(Lexer& lexer, bool bufferMode) {
  if (lookAhead < 0) {
    tokens[current].reset();
    lexer.next(tokens[current]);
  } else {
    current = lookAhead;
    lookAhead = -1;
  }
  // Nothing is read past the end; a further call lexes into this same slot again.
  if (tokens[current].kind == token_end) return;
  lookAhead = (current + 1) % 2;
  Token& next = tokens[lookAhead];
  next.reset();
  if (bufferMode)
    lexer.nextBuffer(next);
  else
    lexer.next(next);
}

}  // namespace LmUtils
