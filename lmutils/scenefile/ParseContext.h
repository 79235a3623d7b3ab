// The state of one parse run of an lmscene text, and the recursive-descent parser that runs on it: programs,
// object definitions and properties, value expressions and typed lists. Every syntax error is thrown as
// InvalidSyntaxException; parseProgram turns it into the context's error record.
//
// A context serves one thread and lives exactly as long as one run. The nodes it makes come from the
// parser's pools and outlive it.
#pragma once

#include <cstdint>

#include "lmutils/base/CharString.h"
#include "lmutils/base/HashMap.h"
#include "lmutils/base/MathTypes.h"
#include "lmutils/base/Table.h"
#include "lmutils/scenefile/AST.h"
#include "lmutils/scenefile/ASTPools.h"
#include "lmutils/scenefile/Lexer.h"
#include "lmutils/scenefile/NodeHolder.h"
#include "lmutils/scenefile/ParseError.h"
#include "lmutils/scenefile/ReferenceIndex.h"
#include "lmutils/scenefile/SceneCallbacks.h"
#include "lmutils/scenefile/Sequence.h"
#include "lmutils/scenefile/Token.h"
#include "lmutils/scenefile/TokenRing.h"

namespace LmUtils {

class ParseContext {
 public:
  // Nesting deeper than this (parentheses, calls, signs, constructors) is refused as a syntax error.
  static constexpr int kMaxNesting = 1000;

  ParseContext(ASTPools& pools, Lexer& lexer, const char* nameAffix, int affixAsSuffix, int filterPresent);
  ParseContext(const ParseContext&) = delete;
  ParseContext& operator=(const ParseContext&) = delete;
  ~ParseContext();

  // A new program, or null with the reason in the error record.
  ProgramAST* parseProgram();
  ObjectAST* parseObject();
  PropertyAST* parseProperty();
  ExpressionAST* parseExpression();
  ExpressionAST* parseTerm();
  ExpressionAST* parseFactor();
  double parseNumberLiteral();

  // 1 and the next token when the current one has this kind, else 0.
  int accept(int kind);
  void setError(const char* message);
  // Filter step over the objects a parse added: marks the rejected ones (flag bit 0) and applies changed
  // names to the program and to every reference this parse read. handles are the objects' wrappers in the
  // same order, which the filter is given (null: none).
  void filterObjects(ProgramAST* program, ScenePluginFilter* filter, ObjectAST* const* objects, int count,
                     Object* const* handles = nullptr);

  Token& currentToken() { return ring.currentToken(); }
  // The token after the current one; the current one at the end of input.
  Token& lookAheadToken() { return ring.tokens[ring.lookAhead < 0 ? ring.current : ring.lookAhead]; }
  void nextToken(bool bufferMode = false) { ring.nextToken(lexer, bufferMode); }

  Lexer& lexer;
  // The current and the look-ahead token.
  TokenRing ring;
  int32_t filterPresent = 0;
  CharString nameAffix;
  int32_t affixAsSuffix = 0;
  Sequence<Vector, 1000> vectorItems;
  Sequence<Color, 1000> colorItems;
  Sequence<int, 1000> intItems;
  Sequence<float, 1000> floatItems;
  Sequence<double, 1000> doubleItems;
  Sequence<TraceTransform, 1000> transformItems;
  Sequence<CharString, 1000> stringItems;
  ReferenceIndex* referenceIndex = nullptr;
  ParseError error;
  ASTPools& pools;
  int32_t timeMode = 0;
  double time = 0.0;

 private:
  class NestingGuard;

  CharString tokenText(const Token& token) const;
  CharString currentText() const;
  bool currentTextIs(const char* text) const;
  CharString affixed(const CharString& name) const;
  [[noreturn]] void fail(const char* message) const;
  void require(int kind, const char* message);
  void addPending(ReferenceExpressionAST* node);

  ExpressionAST* parseReference();
  ExpressionAST* parseCallForm();
  ExpressionAST* parseTypedList(const CharString& name);
  template <typename T>
  ExpressionAST* parseNumericList(const char* keyword, Sequence<T, 1000>& items);
  ExpressionAST* parseTripleList(const char* keyword, const char* itemKeyword, bool color);
  ExpressionAST* parseTransformList();
  ExpressionAST* parseStringList();
  ExpressionAST* parseHexList(const CharString& keyword);
  void parseVectorItem(const char* listKeyword, const char* itemKeyword, float out[3]);

  int32_t nesting = 0;
};

// The double of a number token's text: digits, fraction and exponent read correctly rounded; "nan" and
// the #INF, #IND, #QNAN forms as the renderer writes them. No sign, no locale.
double numberFromText(const char* text);

// The random built-ins' seeds: one state for the process, drawn under a lock.
float drawRandomSeed();
namespace detail {
// Back to the state the process loads with.
void resetRandomSeedForTests();
void readRandomSeedForTests(uint64_t* state, double* mixing);
}  // namespace detail

}  // namespace LmUtils
