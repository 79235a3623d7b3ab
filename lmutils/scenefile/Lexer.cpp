/*
 * Turns the characters of a source stack into tokens with one character of lookahead, held in
 * current. next() skips blanks and comments, chooses the kind of token from its first character
 * and leaves numbers and quoted strings to their own readers, while nextBuffer() reads a quoted
 * hex list without loading a large payload. Both add to the text already in the token, so it must
 * arrive reset. Characters are consumed through advance(), which keeps current and counter in
 * step; the payload skip has to correct counter itself.
 */
#include "lmutils/scenefile/Lexer.h"

#include <cstring>

#include "lmutils/scenefile/BufferCodecs.h"

namespace LmUtils {

namespace {

bool isDigit(int c) {
  return c >= '0' && c <= '9';
}

// Expects 0-255 or -1, not a plain char, whose upper half may be negative. The end value -1 fails
// every test here.
bool isIdentifierStart(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '@' || c == '|' || c == '<' ||
         c >= 0x80;
}

// The "<" test must come first, since isIdentifierStart would accept it. So "a<b" gives "a" and
// then "<b", while "<a-b>c" is a single identifier: ">" does not end it.
bool isIdentifierContinuation(int c, bool angle) {
  if (c == '<') return angle;
  if (isIdentifierStart(c) || isDigit(c)) return true;
  return angle && (c == '*' || c == '-' || c == '>' || c == '?' || c == '[' || c == ']');
}

int singleCharacterKind(int c) {
  switch (c) {
    case '(':
      return token_lparen;
    case ')':
      return token_rparen;
    case '{':
      return token_lbrace;
    case '}':
      return token_rbrace;
    case '[':
      return token_lbracket;
    case ']':
      return token_rbracket;
    case ';':
      return token_semicolon;
    case '=':
      return token_assign;
    case '+':
      return token_plus;
    case '-':
      return token_minus;
    case '*':
      return token_multiply;
    case ',':
      return token_comma;
    case '.':
      return token_dot;
    case '^':
      return token_caret;
    case ':':
      return token_colon;
    default:
      return -1;
  }
}

void append(Token& token, int c) {
  if (!token.text.setCount(token.text.count + 1, false)) return;
  token.text[token.text.count - 1] = static_cast<char>(c);
}

// String characters past the text limit are counted, not kept.
void appendLimited(Token& token, int c) {
  // The full length is the text count plus extra: a double-quoted string of 1030 characters keeps
  // 1023 and leaves 7 in extra.
  if (token.text.count < Token::kMaxText)
    append(token, c);
  else
    ++token.extra;
}

}  // namespace

Lexer::Lexer(SourceStack& sources) : sources(&sources), current(sources.getChar()), counter(0) {}

bool Lexer::isBlank() const {
  return current == ' ' || current == '\t' || current == '\n' || current == '\r';
}

void Lexer::advance() {
  current = sources->getChar();
  ++counter;
}

void Lexer::skipBlanks() {
  while (isBlank()) advance();
}

// Blanks go first, so that start marks the token's own first character and counter leaves them
// out.
void Lexer::beginToken(Token& token) {
  skipBlanks();
  start = sources->currentPosition();
  counter = 0;
  token.position = start;
}

void Lexer::makeInvalid(Token& token) {
  token.kind = token_invalid;
  token.text.count = 0;
  // The string readers move the position past the opening quote, so it is set back to where the
  // token began.
  token.position = start;
}

void Lexer::next(Token& token) {
  for (;;) {
    beginToken(token);
    const int c = current;
    if (isIdentifierStart(c)) {
      token.kind = token_identifier;
      const bool angle = c == '<';
      append(token, c);
      advance();
      while (isIdentifierContinuation(current, angle)) {
        append(token, current);
        advance();
      }
      // Only this exact lower-case spelling is a number; "NaN" stays an identifier.
      if (token.text.count == 3 && memcmp(token.text.data, "nan", 3) == 0) token.kind = token_number;
      return;
    }
    // A number must start with a digit and carries no sign: "-5" gives a minus and 5, and ".5" a
    // dot and 5.
    if (isDigit(c)) {
      readNumber(token);
      return;
    }
    if (c == '"' || c == '\'') {
      readQuoted(token, c);
      return;
    }
    // One slash can only be told from a comment by reading the character after it. After a comment
    // the loop starts over, so start and counter are set afresh for the token that follows.
    if (c == '/') {
      advance();
      if (current != '/') {
        token.kind = token_divide;
        append(token, '/');
        return;
      }
      while (current != '\n' && current != '\r' && current != -1) advance();
      while (current == '\n' || current == '\r') advance();
      continue;
    }
    const int kind = singleCharacterKind(c);
    if (kind >= 0) {
      token.kind = kind;
      append(token, c);
      advance();
      return;
    }
    if (c == -1) {
      token.kind = token_end;
      return;
    }
    // Nothing has been consumed, so calling next() again would give the same invalid token.
    makeInvalid(token);
    return;
  }
}

void Lexer::readNumber(Token& token) {
  token.kind = token_number;
  auto takeDigits = [&] {
    while (isDigit(current)) {
      append(token, current);
      advance();
    }
  };
  takeDigits();
  bool dot = false;
  if (current == '.') {
    dot = true;
    append(token, current);
    advance();
    takeDigits();
  }
  if (current == 'e' || current == 'E') {
    append(token, current);
    advance();
    if (current == '+' || current == '-') {
      append(token, current);
      advance();
    }
    // A number without exponent digits is no number; an end token here would end the text unread.
    if (!isDigit(current)) {
      makeInvalid(token);
      return;
    }
    takeDigits();
  } else if (current == '#' && dot) {
    append(token, current);
    advance();
    // The number of characters still to take after the first letter: "1.#INF" has 2 after the I,
    // "1.#QNAN" has 3 after the Q. They are taken without checking which they are.
    int more = 0;
    if (current == 'I' || current == 'i')
      more = 2;
    else if (current == 'Q' || current == 'q')
      more = 3;
    if (more > 0) {
      append(token, current);
      advance();
      for (int i = 0; i < more && current != -1; ++i) {
        append(token, current);
        advance();
      }
    }
  }
}

void Lexer::readQuoted(Token& token, int quote) {
  advance();
  token.position = sources->currentPosition();
  token.kind = token_string;
  int backslashes = 0;
  while (current != quote && current != -1) {
    // Backslashes escape only inside single quotes; double-quoted text keeps them. The backslash
    // is dropped and the next character kept unchanged, so 'a\'b' becomes a'b with escapePosition
    // 1, the offset of the first backslash.
    if (quote == '\'' && current == '\\') {
      if (token.escapePosition == -1) token.escapePosition = token.extra + token.text.count;
      ++backslashes;
      advance();
      if (current == -1) break;
    }
    appendLimited(token, current);
    advance();
  }
  if (current == quote) {
    // For a string past the limit, count plus extra must give its length in the source, where the
    // dropped backslashes still stand. With 1030 kept characters and 2 backslashes, extra becomes
    // 7 + 2 = 9.
    if (token.extra > 0) token.extra += backslashes;
    advance();
  }
}

void Lexer::nextBuffer(Token& token) {
  beginToken(token);
  if (current != '"') {
    makeInvalid(token);
    return;
  }
  advance();
  token.position = sources->currentPosition();
  token.kind = token_string;
  char header[kZipHeaderLength];
  int got = 0;
  // upTo is a total, not an increment: the second call goes on from the 4 characters already held.
  // Stopping at the quote keeps a short string from being read past its end.
  auto take = [&](int upTo) {
    while (got < upTo && current != '"' && current != -1) {
      appendLimited(token, current);
      header[got++] = static_cast<char>(current);
      advance();
    }
  };
  take(4);
  int variant = 0;
  if (got == 4) {
    if (memcmp(header, "ZIPB", 4) == 0)
      variant = zip_b;
    else if (memcmp(header, "ZIPC", 4) == 0)
      variant = zip_c;
    else if (memcmp(header, "ZIPD", 4) == 0)
      variant = zip_d;
  }
  if (variant != 0) take(kZipHeaderLength);
  bool closed = false;
  // A "ZIPD" text, or one that ends within its header, is read character by character in the other
  // branch.
  if ((variant == zip_b || variant == zip_c) && got == kZipHeaderLength) {
    int payload = 0;
    // The current character is the payload's first: the skip passes the rest of it and the closing quote,
    // which must all lie in the source, since the string's length sizes the token's text.
    const int64_t remaining = sources->remainingBytes();
    if (!getZipPayloadLength(header, variant, &payload) || remaining < 0 || payload > remaining) {
      makeInvalid(token);
      return;
    }
    // One payload character is already in current, so skipping this many passes the other payload
    // - 1 and the closing quote. That is also why a payload equal to remaining is accepted.
    sources->skip(payload);
    counter += payload;
    advance();
    closed = true;
  } else {
    while (current != '"' && current != -1) {
      appendLimited(token, current);
      advance();
    }
    if (current == '"') {
      advance();
      closed = true;
    }
  }
  // The counter includes the opening quote and, if closed, the closing one: "abcdef" counts 8 and
  // has length 6, which makes extra 6 - 1023 = -1017.
  const int64_t length = closed ? counter - 2 : counter - 1;
  if (length > INT32_MAX - Token::kTextStep || !token.text.setCount(static_cast<int>(length), false)) {
    makeInvalid(token);
    return;
  }
  token.extra = static_cast<int32_t>(length - Token::kMaxText);
}

}  // namespace LmUtils
