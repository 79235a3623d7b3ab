/*
 * Builds the syntax tree of a scene text by recursive descent over the lexer's tokens.
 * parseProgram reads objects, objects read properties, and a property's value goes down through
 * parseExpression, parseTerm and parseFactor, which branches into references, calls and typed
 * lists and comes back to parseExpression for nested operands. A step starts on the current token
 * and leaves the first token after its construct as the current one. Syntax errors travel as
 * exceptions up to parseProgram, and NodeHolder releases the nodes it holds on the way. Random
 * values come from one seed state shared by the whole process.
 */
#include "lmutils/scenefile/ParseContext.h"

#include <locale.h>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "lmutils/base/Exception.h"
#include "lmutils/scenefile/ListBuffer.h"

namespace LmUtils {

namespace {

// A text without a pointer matches nothing, not even the empty string, so strcmp is not given
// null.
bool textIs(const CharString& text, const char* expected) {
  return text.ptr() != nullptr && strcmp(text.ptr(), expected) == 0;
}

// Compares with the ASCII range directly, so neither the process locale nor a negative char value
// matters as it would with isdigit.
bool isDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}

// The random built-ins' seed state, shared by every parser of the process: a 48-bit state and the mixing
// value of the last step.
std::mutex seedLock;
// Both values have constant initializers, so they are ready before the load-time step further down
// runs.
uint64_t seedState = 1;
double seedSine = 0.0;

// One step of the generator; the caller holds seedLock, or runs before any other thread can.
float stepRandomSeed() {
  // The product wraps modulo 2 to the 64. From state 1, x is 25214903917 + 11 = 25214903928, and
  // the shift by 16 leaves 384748 as the argument of the sine.
  const uint64_t x = seedState * 25214903917ull + 11ull;
  seedSine = sin(static_cast<double>(static_cast<int64_t>(x) >> 16));
  uint64_t bits = 0;
  // Takes the raw bits of the double. Their upper half goes into the new state, so the sequence
  // depends on the exact result of sin.
  memcpy(&bits, &seedSine, sizeof bits);
  seedState = (x + (bits >> 32)) & 0x0000FFFFFFFFFFFFull;
  // The 48-bit state shifted by 18 leaves 30 bits, and scaling by 2 to the -30 gives a double from
  // 0 up to but not including 1. Narrowing to float can round the highest values to 1.0.
  return static_cast<float>(static_cast<double>(seedState >> 18) * 0x1p-30);
}

// Every process starts from the state one step from 1 leads to, made as the library loads.
[[maybe_unused]] const float randomSeedStepAtLoad = stepRandomSeed();

// Made at the first use and kept for the life of the process; the static is initialised once even
// when several threads arrive together.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// The member names of element access and the index each stands for; -1 for others.
int memberIndex(const CharString& name) {
  // Spellings share numbers, so z and b both give 2. The match is case-sensitive, and
  // parseReference turns the -1 into a syntax error.
  static const struct {
    const char* name;
    int index;
  } kMembers[] = {{"x", 0},      {"r", 0}, {"m", 0}, {"y", 1},    {"g", 1},
                  {"offset", 1}, {"z", 2}, {"b", 2}, {"alpha", 3}};
  const char* text = name.ptr() != nullptr ? name.ptr() : "";
  for (const auto& member : kMembers)
    if (strcmp(member.name, text) == 0) return member.index;
  return -1;
}

}  // namespace

// Copies digits, fraction and exponent into plain and drops what is incomplete: ".5" becomes
// "0.5", "2." becomes "2", "3e" becomes "3", and "1.5e+3" becomes "1.5e3", which gives 1500. No
// leading sign is read, since the parser takes it as a token of its own. Null gives 0.
double numberFromText(const char* text) {
  if (text == nullptr) return 0.0;
  if (strcmp(text, "nan") == 0) return 0.0;
  // The recognised part is rewritten in a plain form and converted correctly rounded in the C locale.
  std::string plain;
  const char* p = text;
  while (isDecimalDigit(*p)) plain += *p++;
  if (plain.empty()) plain.push_back('0');
  bool dot = false;
  if (*p == '.') {
    dot = true;
    ++p;
    std::string fraction;
    while (isDecimalDigit(*p)) fraction += *p++;
    if (!fraction.empty()) plain += "." + fraction;
  }
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+') ++p;
    std::string exponent = "e";
    if (*p == '-') {
      exponent += '-';
      ++p;
    }
    std::string digits;
    while (isDecimalDigit(*p)) digits += *p++;
    if (!digits.empty()) plain += exponent + digits;
  } else if (*p == '#' && dot) {
    const char first = p[1];
    // Each character is tested before the next is read, so a text that ends early is not read past
    // its terminator.
    const char third = first != '\0' && p[2] != '\0' ? p[3] : '\0';
    if ((first == 'I' || first == 'i') && (third == 'F' || third == 'f')) return 999999984306749440.0;
    if ((first == 'I' || first == 'i') && (third == 'D' || third == 'd')) return 0.0;
    if (first == 'Q' || first == 'q') return 0.0;
  }
  // The C locale fixes the decimal separator as a dot; under a process locale with a decimal
  // comma, "1.5" could otherwise be cut to 1.
  return strtod_l(plain.c_str(), nullptr, cLocale());
}

// The lock covers the whole step, because it reads and rewrites the state. Threads drawing at once
// get successive values of one sequence.
float drawRandomSeed() {
  std::lock_guard<std::mutex> hold(seedLock);
  return stepRandomSeed();
}

namespace detail {
// Repeats what happens at load, one step from state 1, so the next draw equals the first draw of a
// fresh process.
void resetRandomSeedForTests() {
  std::lock_guard<std::mutex> hold(seedLock);
  seedState = 1;
  // Called directly because the lock is already held; drawRandomSeed would try to take the same
  // non-recursive mutex again.
  stepRandomSeed();
}

// Both values are copied under one hold of the lock, so they belong to the same step.
void readRandomSeedForTests(uint64_t* state, double* mixing) {
  std::lock_guard<std::mutex> hold(seedLock);
  *state = seedState;
  *mixing = seedSine;
}
}  // namespace detail

// One level of nesting of the descent; refused past the limit so that a deep text cannot exhaust the stack.
class ParseContext::NestingGuard {
 public:
  explicit NestingGuard(ParseContext& context) : context(context) {
    // Level kMaxNesting is still admitted and the next one refused. The count is taken back before
    // the throw, because the destructor does not run for an object whose constructor throws.
    if (++context.nesting > kMaxNesting) {
      --context.nesting;
      throw InvalidSyntaxException("Expression nested too deeply");
    }
  }
  ~NestingGuard() { --context.nesting; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  ParseContext& context;
};

ParseContext::ParseContext(ASTPools& pools, Lexer& lexer, const char* nameAffix, int affixAsSuffix,
                           int filterPresent)
    : lexer(lexer),
      filterPresent(filterPresent),
      nameAffix(nameAffix),
      affixAsSuffix(affixAsSuffix),
      pools(pools) {
  // Made only when a filter is present; elsewhere a null referenceIndex means that no reference
  // bookkeeping is done.
  if (filterPresent != 0) referenceIndex = new ReferenceIndex();
}

ParseContext::~ParseContext() {
  // Deleted here because the constructor made it; pools and lexer came from outside and are left
  // alone.
  delete referenceIndex;
  referenceIndex = nullptr;
}

// Tokens and errors

CharString ParseContext::tokenText(const Token& token) const {
  // The count may be larger than what the token holds. A string is limited to kMaxText first, then
  // a token of any kind to the buffer's capacity, so assign copies only characters that are there.
  int held = token.text.count;
  if (token.kind == token_string && held > Token::kMaxText) held = Token::kMaxText;
  if (held > token.text.capacity) held = token.text.capacity;
  CharString text;
  if (held > 0)
    text.assign(token.text.data, held);
  else
    text = "";
  return text;
}

CharString ParseContext::currentText() const {
  return tokenText(const_cast<ParseContext*>(this)->currentToken());
}

// Compares length and bytes, so the token's text needs no terminator and a prefix does not match:
// "Vec" is not "Vector".
bool ParseContext::currentTextIs(const char* text) const {
  const Token& token = const_cast<ParseContext*>(this)->currentToken();
  const size_t n = strlen(text);
  return static_cast<size_t>(token.text.count) == n && (n == 0 || memcmp(token.text.data, text, n) == 0);
}

// With the affix "_a", "lamp" becomes "lamp_a" when affixAsSuffix is set and "_alamp" otherwise.
// parseObject and parseReference both use this, so definitions and the references to them keep
// matching.
CharString ParseContext::affixed(const CharString& name) const {
  if (nameAffix.ptr() == nullptr || nameAffix.ptr()[0] == '\0') return name;
  CharString result;
  if (affixAsSuffix != 0)
    CharString::setConcat(result, name.ptr(), nameAffix.ptr());
  else
    CharString::setConcat(result, nameAffix.ptr(), name.ptr());
  return result;
}

// Does not return: the exception ends the descent, and parseProgram turns it into the stored
// error.
void ParseContext::fail(const char* message) const {
  throw InvalidSyntaxException(message);
}

// Moves on only on a match, so a caller can try an optional token and, on 0, continue with the
// same current token.
int ParseContext::accept(int kind) {
  if (currentToken().kind == kind) {
    nextToken(false);
    return 1;
  }
  return 0;
}

void ParseContext::require(int kind, const char* message) {
  if (accept(kind) == 0) fail(message);
}

// Line and file are where the lexer stands now, which can lie beyond the token that failed if the
// lexer has read ahead.
void ParseContext::setError(const char* message) {
  error.message = message;
  error.line = lexer.sources->currentLine();
  error.file = lexer.sources->currentFileName();
}

void ParseContext::addPending(ReferenceExpressionAST* node) {
  if (referenceIndex != nullptr) referenceIndex->addPendingReference(node);
}

// Programs, objects and properties

ProgramAST* ParseContext::parseProgram() {
  // Declared outside the try so that the paths after a throw can release it.
  ProgramAST* program = nullptr;
  try {
    nextToken(false);
    program = new ProgramAST();
    SourceStack& sources = *lexer.sources;
    while (currentToken().kind != token_end) {
      // A definition belongs to the times in force at its first token: by its end the look-ahead may have
      // read the time directive of the next one.
      const double previousTime = sources.previousTime, currentTime = sources.currentTime;
      ObjectAST* object = parseObject();
      const char* name = object->name.ptr();
      const char* open = name != nullptr ? strchr(name, '<') : nullptr;
      // A name with "<" and a later ">" gets the type in front: type "Light" and name "<3>" give
      // "Light<3>". This is done before addObject sees the object.
      if (open != nullptr && strchr(open + 1, '>') != nullptr) object->name = object->type + object->name;
      // addObject may answer a different node from the one passed in, so the index is told about
      // stored, with 1 only when object itself was taken.
      ObjectAST* stored = program->addObject(object, previousTime, currentTime, nullptr);
      if (referenceIndex != nullptr) referenceIndex->endObject(stored, stored == object ? 1 : 0);
    }
    return program;
  } catch (const InvalidSyntaxException& e) {
    setError(e.getMessage());
  } catch (const InvalidSourceFile& e) {
    setError(e.getMessage());
  } catch (...) {
    if (program != nullptr) program->release();
    throw;
  }
  // Reached only after a syntax or source error, which ends as null with the error set; other
  // exceptions are passed on once the program is released.
  if (program != nullptr) program->release();
  return nullptr;
}

// Reads "Type name { properties }", where the name may be missing and is then stored as an empty
// text. The affix goes on the name only; the type stays as written.
ObjectAST* ParseContext::parseObject() {
  NodeHolder<ObjectAST> object(pools.newObject());
  object->type = currentText();
  if (currentToken().kind != token_identifier) fail("Expected identifier");
  nextToken(false);
  if (currentToken().kind == token_identifier) {
    object->name = affixed(currentText());
    nextToken(false);
  } else {
    object->name = "";
  }
  require(token_lbrace, "expected a \"{\" at beginning of object definition");
  SourceStack& sources = *lexer.sources;
  // The end token stops the loop too, so a text cut off inside an object gets the message about
  // the missing brace and not one about a property.
  while (currentToken().kind != token_rbrace && currentToken().kind != token_end) {
    // Taken before the property for the same reason as in parseProgram: reading past its semicolon
    // can already move the times on.
    const double previousTime = sources.previousTime, currentTime = sources.currentTime;
    PropertyAST* property = parseProperty();
    object->addProperty(property, previousTime, currentTime);
  }
  if (currentToken().kind == token_end) fail("expected a \"}\" at end of object definition");
  nextToken(false);
  return object.handOver();
}

PropertyAST* ParseContext::parseProperty() {
  const CharString name = currentText();
  SourceStack& sources = *lexer.sources;
  // File and line are taken at the name, before a value that may run over several lines, so the
  // property records where it began.
  const CharString fileName = sources.currentFileName();
  const int line = sources.currentLine();
  nextToken(false);
  require(token_assign, "expected a \"=\" after property name");
  NodeHolder<ExpressionAST> value(parseExpression());
  require(token_semicolon, "expected a \";\" after property definition");
  // The holder lets go only after newProperty has returned; if that call throws, the expression is
  // still released.
  PropertyAST* property = pools.newProperty(name, value.node, fileName, line);
  value.handOver();
  // Must follow the whole value, when the addPending calls made while parsing it are done.
  if (referenceIndex != nullptr) referenceIndex->endProperty(property->value);
  return property;
}

// Expressions

ExpressionAST* ParseContext::parseExpression() {
  // Collects from left to right: 10 - 4 - 3 is built as (10 - 4) - 3 and gives 3. Products bind
  // tighter because an operand is a whole term, so 2 + 3 * 4 keeps 3 * 4 together.
  NodeHolder<ExpressionAST> left(parseTerm());
  while (currentToken().kind == token_plus || currentToken().kind == token_minus) {
    const int op = currentToken().kind;
    nextToken(false);
    NodeHolder<ExpressionAST> right(parseTerm());
    // Allocated before either operand is handed over, so a failed allocation leaves both with
    // their holders.
    auto* binary = new BinaryExpressionAST();
    binary->left = left.handOver();
    binary->right = right.handOver();
    binary->op = op;
    left.node = binary;
    // handOver cleared the flag, so ownership of the new node is set again; without it, a failure
    // in the next operand would leak the tree.
    left.owned = 1;
  }
  return left.handOver();
}

// Works as parseExpression does, one level down: 8 / 4 * 2 is (8 / 4) * 2 = 4.
ExpressionAST* ParseContext::parseTerm() {
  NodeHolder<ExpressionAST> left(parseFactor());
  while (currentToken().kind == token_divide || currentToken().kind == token_multiply) {
    const int op = currentToken().kind;
    nextToken(false);
    NodeHolder<ExpressionAST> right(parseFactor());
    auto* binary = new BinaryExpressionAST();
    binary->left = left.handOver();
    binary->right = right.handOver();
    binary->op = op;
    left.node = binary;
    left.owned = 1;
  }
  return left.handOver();
}

ExpressionAST* ParseContext::parseFactor() {
  // Recursion through parentheses, indices and call arguments passes here each time, so this one
  // guard bounds the depth.
  NestingGuard level(*this);
  bool negate = false;
  // One sign is taken, and it belongs to this factor alone: -a * b is (-a) * b. A second sign, as
  // in "--5", ends in the default case.
  if (currentToken().kind == token_minus) {
    negate = true;
    nextToken(false);
  } else if (currentToken().kind == token_plus) {
    nextToken(false);
  }
  // Starts without ownership. The cases set owned once the node exists, so a throw inside a nested
  // parse leaves nothing to release here.
  NodeHolder<ExpressionAST> result(nullptr);
  Token& token = currentToken();
  switch (token.kind) {
    case token_number:
      result.node = pools.newNumber(numberFromText(currentText().ptr()));
      result.owned = 1;
      nextToken(false);
      break;
    case token_string: {
      const CharString directory = lexer.sources->currentDirectory();
      // A string that fits is kept as text. With extra above 0, say 5, the node gets the source
      // position, the full length kMaxText + 5 and the escape position instead. The token's fields
      // must be read before nextToken.
      if (token.extra < 1)
        result.node = pools.newString(currentText(), directory);
      else
        result.node =
            pools.newString(token.position, Token::kMaxText + token.extra, directory, token.escapePosition);
      result.owned = 1;
      nextToken(false);
      break;
    }
    case token_lparen:
      nextToken(false);
      result.node = parseExpression();
      result.owned = 1;
      require(token_rparen, "Expected \")\"");
      break;
    case token_identifier:
      // A name followed by "(" is a call, any other a reference. The order of the && matters:
      // lookAheadToken runs before ring.lookAhead is tested.
      result.node =
          lookAheadToken().kind == token_lparen && ring.lookAhead >= 0 ? parseCallForm() : parseReference();
      result.owned = 1;
      break;
    default: {
      const CharString message =
          CharString("Token \"") + currentText() + CharString("\" not recognized as valid token");
      fail(message.ptr());
    }
  }
  // The minus becomes a node around the operand even for a number, so "-5" is a negation of 5.
  if (negate) {
    NegatedExpressionAST* negated = pools.newNegated(result.node);
    result.handOver();
    return negated;
  }
  return result.handOver();
}

// Reads a constant for the typed lists without making a tree node. A "-", a "+" or "-+" may stand
// in front; "+-5" fails because the minus is tested first.
double ParseContext::parseNumberLiteral() {
  bool negative = false;
  if (currentToken().kind == token_minus) {
    negative = true;
    nextToken(false);
  }
  if (currentToken().kind == token_plus) nextToken(false);
  if (currentToken().kind != token_number) fail("Expected a number literal");
  double value = numberFromText(currentText().ptr());
  nextToken(false);
  if (negative) value = -value;
  return value;
}

// The token after the name decides the form: "a::v" is a runtime value, "a.p" a property with
// optional indices, and a bare "a" an object. The affix goes on the object name only.
ExpressionAST* ParseContext::parseReference() {
  const CharString objectName = affixed(currentText());
  nextToken(false);
  if (currentToken().kind == token_colon) {
    nextToken(false);
    // The two colons arrive as separate tokens, so the second is required on its own.
    require(token_colon, "Expected \":\" to form Runtime value reference");
    const CharString valueName = currentText();
    if (currentToken().kind != token_identifier) fail("Identifier expected");
    nextToken(false);
    auto* node = new RuntimeValueAST();
    node->objectName = objectName;
    node->valueName = valueName;
    addPending(node);
    return node;
  }
  if (currentToken().kind == token_dot) {
    nextToken(false);
    const CharString propertyName = currentText();
    if (currentToken().kind != token_identifier) fail("Identifier expected");
    nextToken(false);
    NodeHolder<PropertyReferenceAST> reference(new PropertyReferenceAST());
    reference->objectName = objectName;
    reference->propertyName = propertyName;
    if (currentToken().kind != token_lbracket && currentToken().kind != token_dot) {
      addPending(reference.node);
      return reference.handOver();
    }
    // The property reference becomes the base of an array node, and the indices follow in written
    // order: "a.p[2].y" has the indices 2 and 1.
    NodeHolder<ArrayExpressionAST> array(new ArrayExpressionAST());
    array->base = reference.handOver();
    auto addIndex = [&](ExpressionAST* index) {
      // The holder owns the index before the table grows, so the index is released if setCount
      // fails.
      NodeHolder<ExpressionAST> held(index);
      if (!array->indices.setCount(array->indices.count + 1, false))
        throw InvalidSyntaxException("Out of memory");
      array->indices[array->indices.count - 1] = held.handOver();
    };
    while (currentToken().kind == token_lbracket) {
      nextToken(false);
      addIndex(parseExpression());
      require(token_rbracket, "Expected \"]\" to close array index");
    }
    // A member can only come last, after the brackets if there are any. "a.p.z" comes straight
    // here and gets the single index 2.
    if (currentToken().kind == token_dot) {
      nextToken(false);
      const int index = memberIndex(currentText());
      if (index < 0) fail("expected valid indexing member (x,y,z,r,g,b,alpha,etc.)");
      addIndex(pools.newNumber(index));
      nextToken(false);
    }
    return array.handOver();
  }
  ObjectReferenceAST* node = pools.newObjectReference(objectName);
  addPending(node);
  return node;
}

// Tries the built-in functions first, then the keyword forms, then the typed lists, so a built-in
// hides a later form of the same name. The name is still the current token, and the chosen branch
// moves past it before asking for "(".
ExpressionAST* ParseContext::parseCallForm() {
  const CharString name = currentText();
  auto joined = [&](const char* before, const char* after) {
    return CharString(before) + name + CharString(after);
  };
  int argumentCount = 0;
  const int function = findBuiltinFunction(name.ptr(), &argumentCount);
  if (function != 0) {
    nextToken(false);
    require(token_lparen, "Expected \"(\" after function name");
    NodeHolder<BuiltinFunctionAST> call(new BuiltinFunctionAST());
    call->functionId = function;
    // The random fraction is drawn once while parsing and kept in the node. It is drawn before the
    // arguments are parsed, so an outer call takes its value ahead of a random call nested in it.
    if (function == 2 || function == 12) call->randomFraction = drawRandomSeed();
    // The number of arguments must match: for a function of two, one argument fails at the missing
    // comma and three fail at the closing parenthesis. The second bound keeps the writes inside
    // the node's array.
    for (int i = 0; i < argumentCount && i < BuiltinFunctionAST::kMaxArguments; ++i) {
      if (i > 0) require(token_comma, "Expected \",\" between function arguments");
      call->arguments[i] = parseExpression();
      // Updated in every round, so a failure in a later argument leaves a node whose count matches
      // the arguments it holds.
      call->argumentCount = i + 1;
    }
    require(token_rparen, "Expected \")\" to close function call");
    return call.handOver();
  }
  if (textIs(name, "List")) {
    nextToken(false);
    require(token_lparen, "Expected \"(\" after List");
    NodeHolder<ListExpressionAST> list(new ListExpressionAST());
    // An empty List() is allowed, but a comma must be followed by another item, so "List(1,)"
    // fails.
    if (accept(token_rparen) != 0) return list.handOver();
    for (;;) {
      NodeHolder<ExpressionAST> item(parseExpression());
      list->addItem(item.handOver());
      if (accept(token_comma) == 0) break;
    }
    require(token_rparen, "Expected \")\"");
    return list.handOver();
  }
  if (textIs(name, "interpolate")) {
    nextToken(false);
    require(token_lparen, "Expected \"(\" after function interpolate");
    NodeHolder<InterpolateExpressionAST> interpolation(pools.newInterpolate());
    // The node takes the context's time mode and time as they stand while this call is parsed.
    interpolation->timeMode = timeMode;
    interpolation->baseTime = time;
    // At least one (key, value) pair is needed, and a comma after a pair demands another.
    for (;;) {
      require(token_lparen, "Expected \"(\" to begin interpolate pair");
      NodeHolder<ExpressionAST> key(parseExpression());
      require(token_comma, "Expected \",\" between interpolate pair elements");
      NodeHolder<ExpressionAST> value(parseExpression());
      require(token_rparen, "Expected \")\" after interpolate pair");
      interpolation->addKey(key.handOver(), value.handOver());
      if (accept(token_comma) == 0) break;
    }
    require(token_rparen, "Expected \")\" after interpolate");
    return interpolation.handOver();
  }
  if (textIs(name, "Vector") || textIs(name, "Color")) {
    // The messages are built from name, so the shared branch reports Vector or Color as it was
    // written.
    const CharString open = joined("Expected \"(\" before ", " definition");
    const CharString comma = joined("Expected \",\" in ", " definition");
    const CharString close = joined("Expected \")\" after ", " definition");
    nextToken(false);
    require(token_lparen, open.ptr());
    // Components are full expressions here, unlike the items of ListVector and ListColor, which
    // take number literals only.
    NodeHolder<ExpressionAST> x(parseExpression());
    require(token_comma, comma.ptr());
    NodeHolder<ExpressionAST> y(parseExpression());
    require(token_comma, comma.ptr());
    NodeHolder<ExpressionAST> z(parseExpression());
    require(token_rparen, close.ptr());
    VectorExpressionAST* vector =
        pools.newVector(textIs(name, "Vector") ? VectorExpressionAST::kVector : VectorExpressionAST::kColor,
                        x.node, y.node, z.node);
    x.handOver();
    y.handOver();
    z.handOver();
    return vector;
  }
  if (textIs(name, "AColor")) {
    nextToken(false);
    require(token_lparen, "Expected \"(\" before AColor definition");
    NodeHolder<ExpressionAST> parts[4] = {
        NodeHolder<ExpressionAST>(nullptr), NodeHolder<ExpressionAST>(nullptr),
        NodeHolder<ExpressionAST>(nullptr), NodeHolder<ExpressionAST>(nullptr)};
    // If the comma before part 2 is missing, the holders release parts 0 and 1; the parts not yet
    // reached hold null and release nothing.
    for (int i = 0; i < 4; ++i) {
      if (i > 0) require(token_comma, "Expected \",\" in AColor definition");
      parts[i].node = parseExpression();
      parts[i].owned = 1;
    }
    require(token_rparen, "Expected \")\" after AColor definition");
    AColorExpressionAST* color = pools.newAColor(parts[0].node, parts[1].node, parts[2].node, parts[3].node);
    for (auto& part : parts) part.handOver();
    return color;
  }
  if (textIs(name, "Matrix")) {
    nextToken(false);
    require(token_lparen, "Expected \"(\" before Matrix definition");
    NodeHolder<ExpressionAST> parts[3] = {NodeHolder<ExpressionAST>(nullptr),
                                          NodeHolder<ExpressionAST>(nullptr),
                                          NodeHolder<ExpressionAST>(nullptr)};
    for (int i = 0; i < 3; ++i) {
      if (i > 0) require(token_comma, "Expected \",\" in Matrix definition");
      parts[i].node = parseExpression();
      parts[i].owned = 1;
    }
    require(token_rparen, "Expected \")\" after Matrix definition");
    MatrixExpressionAST* matrix = pools.newMatrix(parts[0].node, parts[1].node, parts[2].node);
    for (auto& part : parts) part.handOver();
    return matrix;
  }
  if (textIs(name, "Transform")) {
    nextToken(false);
    require(token_lparen, "Expected \"(\" in Transform definition");
    NodeHolder<ExpressionAST> matrix(parseExpression());
    require(token_comma, "Expected \",\" in Transform definition");
    NodeHolder<ExpressionAST> offset(parseExpression());
    require(token_rparen, "Expected \")\" in Transform definition");
    TransformExpressionAST* transform = pools.newTransform(matrix.node, offset.node);
    matrix.handOver();
    offset.handOver();
    return transform;
  }
  if (textIs(name, "TransformHex")) {
    nextToken(false);
    require(token_lparen, "Expected \"(\" in TransformHex definition");
    // The data is not decoded here: the node receives the position and length of the token after
    // the parenthesis, both read before nextToken moves on.
    NodeHolder<TransformHexExpressionAST> hex(
        pools.newTransformHex(currentToken().position, currentToken().text.count));
    nextToken(false);
    require(token_rparen, "Expected \")\" after TransformHex definition");
    return hex.handOver();
  }
  // Null means that the name is no typed list keyword either, which leaves it unknown.
  if (ExpressionAST* list = parseTypedList(name)) return list;
  const CharString message = joined("Functor \"", "\" not recognized");
  fail(message.ptr());
}

// Typed lists

ExpressionAST* ParseContext::parseTypedList(const CharString& name) {
  // The plain list forms collect into scratch sequences of the parser. Sharing these works because
  // items are literals: no item can start another list while a sequence is being filled.
  if (textIs(name, "ListInt")) return parseNumericList<int>("ListInt", intItems);
  if (textIs(name, "ListFloat")) return parseNumericList<float>("ListFloat", floatItems);
  if (textIs(name, "ListDouble")) return parseNumericList<double>("ListDouble", doubleItems);
  if (textIs(name, "ListVector")) return parseTripleList("ListVector", "Vector", false);
  if (textIs(name, "ListColor")) return parseTripleList("ListColor", "Color", true);
  if (textIs(name, "ListTransform")) return parseTransformList();
  if (textIs(name, "ListString")) return parseStringList();
  // parseHexList picks the element type by the same names and treats what is left as the transform
  // form, so a name added here needs its own branch there.
  static const char* const kHexForms[] = {"ListVectorHex", "ListIntHex",    "ListStringHex",   "ListFloatHex",
                                          "ListColorHex",  "ListDoubleHex", "ListTransformHex"};
  for (const char* form : kHexForms)
    if (textIs(name, form)) return parseHexList(name);
  return nullptr;
}

namespace {

// Copies the items of a scratch sequence into a new counted array; an array that cannot be had leaves the
// node without items.
template <typename T>
void takeItems(Sequence<T, 1000>& items, PtrArray<T>& out) {
  if (!allocateList(out, items.getCount())) return;
  int i = 0;
  // Stops at the end of the items or of the array, whichever comes first, so nothing is written
  // past out.
  for (auto it = items.begin(); !it.atEnd() && i < out.count; ++it) out.data[i++] = *it;
}

template <typename T>
T& appendItem(Sequence<T, 1000>& items) {
  // The reference points at the new slot inside the sequence; callers assign to it at once and do
  // not keep it.
  return *items.allocate(1);
}

}  // namespace

template <typename T>
ExpressionAST* ParseContext::parseNumericList(const char* keyword, Sequence<T, 1000>& items) {
  nextToken(false);
  const CharString open =
      CharString("Expected \"(\" before ") + CharString(keyword) + CharString(" definition");
  require(token_lparen, open.ptr());
  NodeHolder<ListTypeExpressionAST<T>> list(new ListTypeExpressionAST<T>());
  // 1 marks a node whose items are in values; newHexList sets 0 and stores a source position and
  // length instead.
  list->valuesFlag = 1;
  // The sequence may still hold the items of an earlier list, even of one that failed midway.
  items.clear();
  // The closing parenthesis is tested again after a comma, so an empty list and a trailing comma
  // are both accepted: "ListInt(1, 2,)" gives two items.
  while (currentToken().kind != token_rparen) {
    // For the int form, 2.9 becomes 2, -2.9 becomes -2 and 3e9 becomes 2147483647.
    const double value = parseNumberLiteral();
    if constexpr (std::is_same_v<T, int>) {
      // Truncation toward zero; values outside the int range are held at its ends.
      appendItem(items) = std::isnan(value)        ? 0
                          : value >= 2147483647.0  ? INT32_MAX
                          : value <= -2147483648.0 ? INT32_MIN
                                                   : static_cast<int>(value);
    } else {
      appendItem(items) = static_cast<T>(value);
    }
    if (currentToken().kind != token_comma) break;
    nextToken(false);
  }
  require(token_rparen, ") expected");
  takeItems(items, list->values);
  return list.handOver();
}

// Reads one item such as Vector(1, 2, 3) into out, narrowed to float. The keyword must be exactly
// itemKeyword, so a Color inside ListVector fails.
void ParseContext::parseVectorItem(const char* listKeyword, const char* itemKeyword, float out[3]) {
  if (!currentTextIs(itemKeyword)) {
    const CharString message = CharString("Expected ") + CharString(itemKeyword) +
                               CharString(" keyword in ") + CharString(listKeyword) +
                               CharString(" definition");
    fail(message.ptr());
  }
  nextToken(false);
  const CharString open =
      CharString("\"(\" expected after ") + CharString(itemKeyword) + CharString(" keyword");
  require(token_lparen, open.ptr());
  out[0] = static_cast<float>(parseNumberLiteral());
  require(token_comma, "\",\" expected");
  out[1] = static_cast<float>(parseNumberLiteral());
  require(token_comma, "\",\" expected");
  out[2] = static_cast<float>(parseNumberLiteral());
  require(token_rparen, "\")\" expected");
}

ExpressionAST* ParseContext::parseTripleList(const char* keyword, const char* itemKeyword, bool color) {
  nextToken(false);
  const CharString open =
      CharString("Expected \"(\" before ") + CharString(keyword) + CharString(" definition");
  require(token_lparen, open.ptr());
  float item[3];
  // color picks the element type and the scratch sequence, itemKeyword the accepted spelling, so a
  // caller must pass a matching pair.
  if (color) {
    NodeHolder<ListTypeExpressionAST<Color>> list(new ListTypeExpressionAST<Color>());
    list->valuesFlag = 1;
    colorItems.clear();
    while (currentToken().kind != token_rparen) {
      parseVectorItem(keyword, itemKeyword, item);
      appendItem(colorItems) = Color{item[0], item[1], item[2]};
      if (currentToken().kind != token_comma) break;
      nextToken(false);
    }
    require(token_rparen, "");
    takeItems(colorItems, list->values);
    return list.handOver();
  }
  NodeHolder<ListTypeExpressionAST<Vector>> list(new ListTypeExpressionAST<Vector>());
  list->valuesFlag = 1;
  vectorItems.clear();
  while (currentToken().kind != token_rparen) {
    parseVectorItem(keyword, itemKeyword, item);
    appendItem(vectorItems) = Vector{item[0], item[1], item[2]};
    if (currentToken().kind != token_comma) break;
    nextToken(false);
  }
  require(token_rparen, "");
  takeItems(vectorItems, list->values);
  return list.handOver();
}

ExpressionAST* ParseContext::parseTransformList() {
  static const char* const kList = "ListTransform";
  nextToken(false);
  require(token_lparen, "Expected \"(\" before ListTransform definition");
  NodeHolder<ListTypeExpressionAST<TraceTransform>> list(new ListTypeExpressionAST<TraceTransform>());
  list->valuesFlag = 1;
  transformItems.clear();
  // One item reads Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(5,0,0)),
  // with these keywords fixed and number literals only.
  while (currentToken().kind != token_rparen) {
    if (!currentTextIs("Transform")) fail("Expected Transform keyword in ListTransform definition");
    nextToken(false);
    require(token_lparen, "\"(\" expected after Transform keyword");
    if (!currentTextIs("Matrix")) fail("Expected Matrix keyword in ListTransform definition");
    nextToken(false);
    require(token_lparen, "\"(\" expected after Matrix keyword");
    TraceTransform transform{};
    float v[3];
    for (int c = 0; c < 3; ++c) {
      if (c > 0) require(token_comma, "\",\" expected");
      parseVectorItem(kList, "Vector", v);
      // The three Vectors fill the matrix columns in written order.
      transform.matrix.col[c] = Vector{v[0], v[1], v[2]};
    }
    require(token_rparen, "\")\" expected");
    require(token_comma, "\",\" expected");
    if (!currentTextIs("Vector")) fail("Expected Vector keyword in ListTransform definition");
    nextToken(false);
    require(token_lparen, "\"(\" expected after Vector keyword");
    // The offset is read here as doubles, because parseVectorItem would narrow it to float.
    double offset[3];
    offset[0] = parseNumberLiteral();
    require(token_comma, "\",\" expected");
    offset[1] = parseNumberLiteral();
    require(token_comma, "\",\" expected");
    offset[2] = parseNumberLiteral();
    require(token_rparen, "\")\" expected");
    // The parenthesis before this one closed the offset's Vector; this one closes the Transform.
    require(token_rparen, "\")\" expected");
    for (int k = 0; k < 3; ++k) transform.offset[k] = offset[k];
    appendItem(transformItems) = transform;
    if (currentToken().kind != token_comma) break;
    nextToken(false);
  }
  require(token_rparen, ") expected");
  takeItems(transformItems, list->values);
  return list.handOver();
}

ExpressionAST* ParseContext::parseStringList() {
  nextToken(false);
  require(token_lparen, "Expected \"(\" before ListString definition");
  NodeHolder<ListTypeExpressionAST<CharString>> list(new ListTypeExpressionAST<CharString>());
  list->valuesFlag = 1;
  // The current directory is stored once for the whole list, where parseFactor passes it with a
  // single string.
  list->directory = lexer.sources->currentDirectory();
  stringItems.clear();
  if (accept(token_rparen) != 0) return list.handOver();
  // Unlike in the numeric lists, a trailing comma fails, since a string is demanded right after
  // it.
  for (;;) {
    if (currentToken().kind != token_string) fail("Expected a string");
    appendItem(stringItems) = currentText();
    nextToken(false);
    if (accept(token_comma) == 0) break;
  }
  require(token_rparen, ") expected");
  takeItems(stringItems, list->values);
  return list.handOver();
}

namespace {

template <typename T>
ExpressionAST* newHexList(const SourcePosition& position, int length) {
  auto* list = new ListTypeExpressionAST<T>();
  // 0 marks a list whose items are not in values; the node knows only where its data lies and how
  // long it is.
  list->valuesFlag = 0;
  list->position = position;
  list->length = length;
  return list;
}

}  // namespace

ExpressionAST* ParseContext::parseHexList(const CharString& keyword) {
  // The messages of the transform form spell its keyword so.
  const CharString spelled = textIs(keyword, "ListTransformHex") ? CharString("ListTranformHex") : keyword;
  nextToken(true);
  const CharString open = CharString("Expected \"(\" before ") + spelled + CharString(" definition");
  require(token_lparen, open.ptr());
  // Position and length are copied while the data token is current, because the nextToken after
  // the type choice moves past it.
  const SourcePosition position = currentToken().position;
  const int length = currentToken().text.count;
  NodeHolder<ExpressionAST> list(nullptr);
  if (textIs(keyword, "ListVectorHex"))
    list.node = newHexList<Vector>(position, length);
  else if (textIs(keyword, "ListIntHex"))
    list.node = newHexList<int>(position, length);
  else if (textIs(keyword, "ListStringHex"))
    list.node = newHexList<CharString>(position, length);
  else if (textIs(keyword, "ListFloatHex"))
    list.node = newHexList<float>(position, length);
  else if (textIs(keyword, "ListColorHex"))
    list.node = newHexList<Color>(position, length);
  else if (textIs(keyword, "ListDoubleHex"))
    list.node = newHexList<double>(position, length);
  else
    list.node = newHexList<TraceTransform>(position, length);
  // The choice above sets node directly, so ownership is set once here, before the steps that can
  // throw.
  list.owned = 1;
  nextToken(false);
  const CharString close = CharString("Expected \")\" after ") + spelled + CharString(" definition");
  require(token_rparen, close.ptr());
  return list.handOver();
}

}  // namespace LmUtils
