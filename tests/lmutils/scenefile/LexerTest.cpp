/*
 * Checks how the lexer turns source characters into tokens, both one by one with next() and for
 * long encoded strings with nextBuffer(), and how TokenRing passes the choice between the two
 * along. The tests put a stream or a file on a SourceStack, build a Lexer over it and reset a
 * Token before handing it in. A token holds only the first 1023 characters of a string, so the
 * count, the extra length and the source position carry the rest. In buffer mode the header of a
 * compressed string tells its length, and the payload can be passed over unread. What the next
 * ordinary token is shows where the lexer really stopped.
 */
#include "lmutils/scenefile/Lexer.h"

#include <string>
#include <utility>
#include <vector>

#include "SourceFixture.h"
#include "lmutils/scenefile/BufferCodecs.h"
#include "lmutils/scenefile/TokenRing.h"

namespace LmUtils {
namespace {

using testing::SourceTest;

using Tokens = std::vector<std::pair<int, std::string>>;

// In buffer mode count is the full length in the source and can be far larger than the stored
// text, so it is clipped before the characters are copied.
std::string textOf(const Token& token) {
  const int held = token.text.count < Token::kMaxText ? token.text.count : Token::kMaxText;
  return std::string(token.text.data != nullptr ? token.text.data : "", static_cast<size_t>(held));
}

// Ordinary tokens up to the end, or up to the first invalid one, which the lexer leaves in place.
Tokens lex(const std::string& text) {
  SourceStack stack;
  auto* stream = new PBufStream();
  // The stream is given a pointer into text, which lives in the caller and so outlasts the stack
  // and the lexer.
  stream->setBuffer(const_cast<char*>(text.data()), static_cast<int32_t>(text.size()));
  stack.pushStream(stream);
  Lexer lexer(stack);
  Tokens out;
  Token token;
  for (;;) {
    token.reset();
    lexer.next(token);
    // The end is tested before the token is stored and the invalid kind after, so a list never
    // shows the end but does show an invalid token as its last entry. Without the second break the
    // loop would meet the same invalid character for ever.
    if (token.kind == token_end) break;
    out.emplace_back(token.kind, textOf(token));
    if (token.kind == token_invalid) break;
  }
  return out;
}

// Counts what the source reads from its stream and how often it seeks.
class CountingStream : public PBufStream {
 public:
  // The base call comes first because it fills in read, the number of bytes really delivered.
  ErrorCode Read(void* data, int32_t count, int32_t& read) override {
    ErrorCode error = PBufStream::Read(data, count, read);
    bytesRead += read;
    return error;
  }
  ErrorCode SeekOff(int64_t offset) override {
    ++seeks;
    return PBufStream::SeekOff(offset);
  }
  int64_t bytesRead = 0;
  int seeks = 0;
};

// The numbers are spelled out twice: once against the enumerators and once against the characters,
// so neither a renumbering nor a swap of two punctuation tokens goes unnoticed. The value 1 is not
// among them.
TEST(Lexer, TokenKindValuesAreFixed) {
  const int values[] = {token_number,    token_lparen,     token_rparen,   token_invalid,  token_end,
                        token_dot,       token_identifier, token_lbrace,   token_rbrace,   token_string,
                        token_semicolon, token_assign,     token_plus,     token_minus,    token_divide,
                        token_multiply,  token_comma,      token_lbracket, token_rbracket, token_caret,
                        token_colon};
  const int expected[] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
  for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) EXPECT_EQ(values[i], expected[i]);
  EXPECT_EQ(lex("( ) . { } ; = + - / * , [ ] ^ :"), (Tokens{{2, "("},
                                                            {3, ")"},
                                                            {6, "."},
                                                            {8, "{"},
                                                            {9, "}"},
                                                            {11, ";"},
                                                            {12, "="},
                                                            {13, "+"},
                                                            {14, "-"},
                                                            {15, "/"},
                                                            {16, "*"},
                                                            {17, ","},
                                                            {18, "["},
                                                            {19, "]"},
                                                            {20, "^"},
                                                            {21, ":"}}));
}

TEST(Lexer, TokenCases) {
  struct Case {
    std::string text;
    Tokens tokens;
  };
  // A number starts with a digit or is exactly nan in lower case, so .5 gives a dot and 5, and -4
  // a minus and 4. An exponent letter must be followed by digits, otherwise the whole number is
  // invalid and has no text. The # forms need the dot: 1#INF is 1 and then an invalid character.
  const Case cases[] = {
      {"nan", {{token_number, "nan"}}},
      {"NaN nanx na", {{token_identifier, "NaN"}, {token_identifier, "nanx"}, {token_identifier, "na"}}},
      {"1.#INF 1.#QNAN 2.#ind",
       {{token_number, "1.#INF"}, {token_number, "1.#QNAN"}, {token_number, "2.#ind"}}},
      {"1#INF", {{token_number, "1"}, {token_invalid, ""}}},
      {"3.#x", {{token_number, "3.#"}, {token_identifier, "x"}}},
      {"1e+", {{token_invalid, ""}}},
      {"2E", {{token_invalid, ""}}},
      {"2E;x", {{token_invalid, ""}}},
      {"1.5e-3 7E2 3. .5 -4",
       {{token_number, "1.5e-3"},
        {token_number, "7E2"},
        {token_number, "3."},
        {token_dot, "."},
        {token_number, "5"},
        {token_minus, "-"},
        {token_number, "4"}}},
      {"a//b\nc", {{token_identifier, "a"}, {token_identifier, "c"}}},
      {"a//b", {{token_identifier, "a"}}},
      {"a/b", {{token_identifier, "a"}, {token_divide, "/"}, {token_identifier, "b"}}},
      {"<default> <a-b?>", {{token_identifier, "<default>"}, {token_identifier, "<a-b?>"}}},
      {"x<y", {{token_identifier, "x"}, {token_identifier, "<y"}}},
      {"<*[]>", {{token_identifier, "<*[]>"}}},
      {"_a|b@c\xC3\xA9"
       "9 @|_",
       {{token_identifier,
         "_a|b@c\xC3\xA9"
         "9"},
        {token_identifier, "@|_"}}},
      {"a-b", {{token_identifier, "a"}, {token_minus, "-"}, {token_identifier, "b"}}},
      {"\"a 'b' \\n\" 'c\\\\d'", {{token_string, "a 'b' \\n"}, {token_string, "c\\d"}}},
      {"\"open", {{token_string, "open"}}},
      {"x #", {{token_identifier, "x"}, {token_invalid, ""}}},
      {"!", {{token_invalid, ""}}},
      {"\f", {{token_invalid, ""}}},
      {" \t\r\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(lex(c.text), c.tokens) << c.text;
}

TEST(Lexer, StringsKeepTheirFirst1023Characters) {
  SourceStack stack;
  const std::string long5000 = "\"" + std::string(5000, 's') + "\"";
  // 1102 characters between the quotes: 1099 kept or counted and 3 backslashes, one of them before the cut.
  const std::string escaped = "'a\\'" + std::string(1095, 'q') + "\\x\\y'";
  const std::string text = long5000 + " 'it\\'s' " + escaped + " z";
  auto* stream = new PBufStream();
  stream->setBuffer(const_cast<char*>(text.data()), static_cast<int32_t>(text.size()));
  stack.pushStream(stream);
  Lexer lexer(stack);
  Token token;
  token.reset();
  lexer.next(token);
  EXPECT_EQ(token.kind, token_string);
  EXPECT_EQ(token.text.count, 1023);
  // 5000 characters less the 1023 that are kept. The position is that of the first character
  // behind the opening quote.
  EXPECT_EQ(token.extra, 3977);
  EXPECT_EQ(token.escapePosition, -1);
  EXPECT_EQ(token.position.offset, 1);

  token.reset();
  lexer.next(token);
  EXPECT_EQ(textOf(token), "it's");
  // The index of the first backslash in the source text it\'s. The backslash itself is not kept,
  // so the count is 4, not 5.
  EXPECT_EQ(token.escapePosition, 2);
  EXPECT_EQ(token.extra, 0);

  token.reset();
  lexer.next(token);
  EXPECT_EQ(token.text.count, 1023);
  EXPECT_EQ(token.escapePosition, 1);
  // For a cut string, 1023 plus extra is the length in the source with its backslashes, so extra
  // is 79 here. Counting only the characters after unescaping would give 1099 and a kept value of
  // the wrong length.
  EXPECT_EQ(1023 + token.extra, 1102);
  EXPECT_EQ(textOf(token).substr(0, 3), "a'q");

  token.reset();
  lexer.next(token);
  EXPECT_EQ(textOf(token), "z");
  // The z is the last character of the text, which shows that the part beyond the cut was consumed
  // up to its closing quote.
  EXPECT_EQ(token.position.offset, static_cast<int64_t>(text.size()) - 1);
}

struct BufferResult {
  int kind;
  int count;
  // In buffer mode this is the count less 1023 for every string, so it is negative for short ones:
  // 10 characters give -1013. An invalid token has 0.
  int extra;
  std::string held;
  // The ordinary tokens that follow, which tell how much nextBuffer() consumed.
  Tokens after;
};

BufferResult lexBuffer(const std::string& text) {
  SourceStack stack;
  auto* stream = new PBufStream();
  stream->setBuffer(const_cast<char*>(text.data()), static_cast<int32_t>(text.size()));
  stack.pushStream(stream);
  Lexer lexer(stack);
  Token token;
  token.reset();
  lexer.nextBuffer(token);
  BufferResult result{token.kind, token.text.count, token.extra, textOf(token), {}};
  // Four tokens are more than any case has left over; an invalid one ends the loop early because
  // the lexer would not move past it.
  for (int i = 0; i < 4; ++i) {
    token.reset();
    lexer.next(token);
    if (token.kind == token_end) break;
    result.after.emplace_back(token.kind, textOf(token));
    if (token.kind == token_invalid) break;
  }
  return result;
}

std::string lexerHex32(uint32_t v) {
  // Eight digits and a terminating zero from the initialiser.
  char digits[9] = {};
  writeHex32(v, digits);
  return digits;
}

// The mark and two sizes of 8 digits make a header of 20 characters; ZIPD adds a count and has 28.
// With 5 coded bytes the lengths are 20 + 9 = 29 for ZIPB, 20 + 8 = 28 for ZIPC and 28 + 8 = 36
// for ZIPD.
TEST(Lexer, BufferModeCases) {
  const std::string zipb =
      "ZIPB" + lexerHex32(4) + lexerHex32(5) + "AAAAAAAAA";  // 5 coded bytes: 9 characters
  const std::string zipc = "ZIPC" + lexerHex32(4) + lexerHex32(5) + "AAAAAAAA";  // 8 characters
  const std::string zipd = "ZIPD" + lexerHex32(4) + lexerHex32(5) + lexerHex32(1) + "AAAAAAAA";
  struct Case {
    std::string text;
    BufferResult expected;
  };
  const Case cases[] = {
      {"\"0123456789\" x", {token_string, 10, -1013, "0123456789", {{token_identifier, "x"}}}},
      {"  \"\")", {token_string, 0, -1023, "", {{token_rparen, ")"}}}},
      {"\"" + zipb + "\" x", {token_string, 29, 29 - 1023, zipb.substr(0, 20), {{token_identifier, "x"}}}},
      {"\"" + zipc + "\";", {token_string, 28, 28 - 1023, zipc.substr(0, 20), {{token_semicolon, ";"}}}},
      {"\"" + zipd + "\";", {token_string, 36, 36 - 1023, zipd, {{token_semicolon, ";"}}}},
      // Too short for a header: read as a plain string.
      {"\"ZIPC0000\"", {token_string, 8, 8 - 1023, "ZIPC0000", {}}},
      {"\"open", {token_string, 4, 4 - 1023, "open", {}}},
      {"x", {token_invalid, 0, 0, "", {{token_identifier, "x"}}}},
      // A coded size that is not hexadecimal, or a payload longer than the text, is no header.
      // The lexer stops after the header; the rest is read as ordinary tokens.
      {"\"ZIPC" + lexerHex32(4) + "0000000g" + "AAAA\"",
       {token_invalid, 0, 0, "", {{token_identifier, "AAAA"}, {token_string, ""}}}},
      {"\"ZIPC" + lexerHex32(4) + lexerHex32(6) + "AAAA\"",
       {token_invalid, 0, 0, "", {{token_identifier, "AAAA"}, {token_string, ""}}}},
  };
  // Without an opening quote nothing is consumed, so the x is still there afterwards. In the two
  // cases with a bad header, the closing quote left behind opens a new string that the end of the
  // source closes, which is why an empty string follows AAAA.
  for (const Case& c : cases) {
    const BufferResult r = lexBuffer(c.text);
    EXPECT_EQ(r.kind, c.expected.kind) << c.text;
    EXPECT_EQ(r.count, c.expected.count) << c.text;
    EXPECT_EQ(r.extra, c.expected.extra) << c.text;
    // Only the characters read into the text hold content.
    EXPECT_EQ(r.held.substr(0, c.expected.held.size()), c.expected.held) << c.text;
    EXPECT_EQ(r.after, c.expected.after) << c.text;
  }
}

TEST(Lexer, CompressedPayloadIsPassedByOneSeek) {
  // Two coded bytes take three characters, and the payload has to be far longer than the source's
  // buffer for the seek to matter.
  const int64_t coded = 8000000;  // 12,000,000 base-41 characters
  std::string text = "\"ZIPB" + lexerHex32(100) + lexerHex32(static_cast<uint32_t>(coded)) +
                     std::string(12000000, 'A') + "\" x";
  SourceStack stack;
  auto* stream = new CountingStream();
  stream->setBuffer(text.data(), static_cast<int32_t>(text.size()));
  stack.pushStream(stream);
  Lexer lexer(stack);
  Token token;
  token.reset();
  lexer.nextBuffer(token);
  EXPECT_EQ(token.kind, token_string);
  EXPECT_EQ(token.text.count, 12000020);
  EXPECT_EQ(token.extra, 12000020 - 1023);
  EXPECT_EQ(token.position.offset, 1);
  token.reset();
  lexer.next(token);
  EXPECT_EQ(textOf(token), "x");
  // The number 12000022 below is the opening quote, the 20 header characters, the payload and the
  // closing quote. Only the two characters of " x" remain to be read after the seek, so no part of
  // the payload beyond the first buffer is touched.
  EXPECT_EQ(stream->seeks, 1);
  // The three bytes of the mark check, one buffer's worth, and the text after the payload.
  EXPECT_EQ(stream->bytesRead, 3 + SourceFile::kBufferSize + static_cast<int64_t>(text.size()) - 12000022);
}

TEST(Lexer, CompressedPayloadOfAStreamThatCameOpenPartWayIn) {
  const std::string zip = "ZIPC" + lexerHex32(4) + lexerHex32(5) + "AAAAAAAA";
  const std::string text = "skipped \"" + zip + "\" y";
  SourceStack stack;
  auto* stream = new PBufStream();
  stream->setBuffer(const_cast<char*>(text.data()), static_cast<int32_t>(text.size()));
  ASSERT_EQ(stream->Open().head, nullptr);
  // The 8 characters of "skipped " are passed before the source sees the stream. A skip reckoned
  // from the start of the stream, and not from this place, would miss the y by 8 characters.
  ASSERT_EQ(stream->Seek(8).head, nullptr);
  stack.pushStream(stream);
  Lexer lexer(stack);
  Token token;
  token.reset();
  lexer.nextBuffer(token);
  EXPECT_EQ(token.kind, token_string);
  EXPECT_EQ(token.text.count, 28);
  token.reset();
  lexer.next(token);
  EXPECT_EQ(textOf(token), "y");
}

TEST_F(SourceTest, TokensOfIncludedFilesPointIntoThem) {
  put("C:\\l\\main.lmscene", "a\n#include \"i.lmscene\"\nb");
  put("C:\\l\\i.lmscene", " inner\n");
  SourceStack stack;
  ASSERT_EQ(stack.pushFile("C:\\l\\main.lmscene", 0), 1);
  Lexer lexer(stack);
  Token a, inner, b;
  a.reset();
  lexer.next(a);
  inner.reset();
  lexer.next(inner);
  b.reset();
  lexer.next(b);
  EXPECT_EQ(textOf(inner), "inner");
  // The offset counts within the included file, whose text starts with a space.
  EXPECT_EQ(inner.position.offset, 1);
  EXPECT_NE(inner.position.stream, a.position.stream);
  EXPECT_EQ(b.position.stream, a.position.stream);
  // Offsets in the outer file go on after the include: "a" and its line end take 2 characters, the
  // directive 20 and its line end 1, so b is at 23.
  EXPECT_EQ(b.position.offset, 23);
}

TEST(TokenRing, LookAheadAndBufferMode) {
  const std::string zip = "ZIPC" + lexerHex32(4) + lexerHex32(5) + "AAAAAAAA";
  const std::string text = "ListIntHex(\"" + zip + "\") ListIntHex(\"0A000000\")";
  SourceStack stack;
  auto* stream = new PBufStream();
  stream->setBuffer(const_cast<char*>(text.data()), static_cast<int32_t>(text.size()));
  stack.pushStream(stream);
  Lexer lexer(stack);
  TokenRing ring;
  std::vector<std::string> seen;
  // The ring reads one token ahead, so the mode given while moving to "(" is the one in which the
  // string behind it is read. That is why true stands second and sixth, one step before each
  // string appears.
  const bool modes[] = {false, true, false, false, false, true, false, false, false};
  for (bool bufferMode : modes) {
    ring.nextToken(lexer, bufferMode);
    const Token& t = ring.currentToken();
    seen.push_back(std::to_string(t.kind) + ":" + std::to_string(t.text.count));
    if (ring.lookAhead >= 0) {
      // The ring has two slots, and the token read ahead sits in the one that is not current.
      EXPECT_EQ(ring.lookAhead, (ring.current + 1) % 2);
    }
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"7:10", "2:1", "10:28", "3:1", "7:10", "2:1", "10:8", "3:1", "5:0"}));
  // At the end of the source no token is held in advance.
  EXPECT_EQ(ring.lookAhead, -1);
}

}  // namespace
}  // namespace LmUtils
