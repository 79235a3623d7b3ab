/*
 * Parses the text of a condition into a tree. parseCondition() looks for separators outside
 * parentheses: if it finds one, it builds a ConditionBool and hands the pieces to
 * addConditionPart(), which calls parseCondition() again for the piece; otherwise it unwraps a
 * parenthesised group or lets parseComparison() build a leaf. Errors travel back as ErrorCode
 * values inside the result, and a level that fails deletes the node it was building. On success
 * the raw pointer passes to the caller, who owns it.
 */
#include "lmutils/scenefile/ConditionBase.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "lmutils/scenefile/ConditionBool.h"
#include "lmutils/scenefile/ConditionCompare.h"
#include "lmutils/scenefile/UIGuideText.h"

namespace LmUtils {

namespace {

constexpr const char* kWhereParse = "LmUtils::parseCondition";
constexpr const char* kWherePart = "LmUtils::addConditionPart";

bool isOperatorChar(char c) {
  return c == '!' || c == '<' || c == '=' || c == '>';
}
bool isSeparatorChar(char c) {
  return c == '.' || c == ':';
}
// Without the unsigned cast, bytes above 127 would be negative where char is signed and would
// count as blanks.
bool isControlOrBlank(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

// The range [begin, end) without characters of code 32 or below at either end.
void trim(const char* text, int& begin, int& end) {
  while (begin < end && isControlOrBlank(text[begin])) ++begin;
  while (end > begin && isControlOrBlank(text[end - 1])) --end;
}

ConditionParseResult failure(ErrorCode&& error) {
  ConditionParseResult result;
  result.error = std::move(error);
  return result;
}

ConditionParseResult success(ConditionBase* condition) {
  ConditionParseResult result;
  result.ok = true;
  result.condition = condition;
  return result;
}

// Stores text[begin, end) trimmed, refusing parts longer than a guide text may hold.
bool assignPart(CharString& part, const char* text, int begin, int end) {
  trim(text, begin, end);
  // Measured after trimming, so surrounding blanks do not count towards the limit.
  if (end - begin > UIGuideText::kMaxStrLen) return false;
  part.assign(text + begin, end - begin);
  if (part.ptr() == nullptr) part = "";
  return true;
}

ConditionParseResult maxStrLenExceeded() {
  return failure(ErrorCode(kWhereParse, -1, "MAX_STR_LEN exceeded"));
}

// A comparison or a constant: no top-level ',' ';' or parenthesised group is left in the text.
ConditionParseResult parseComparison(const char* text, int n) {
  if (n == 0) return failure(ErrorCode(kWhereParse, -1, "Empty condition expressions are not allowed"));

  int opPos = -1;
  int dots = 0;
  int doubleColons = 0;
  // Stops at the first operator character, so only separators in the path are counted; the dot in
  // a value such as 1.5 does not matter.
  for (int i = 0; i < n; ++i) {
    if (isOperatorChar(text[i])) {
      opPos = i;
      break;
    }
    if (text[i] == '.') ++dots;
    if (text[i] == ':' && i + 1 < n && text[i + 1] == ':') ++doubleColons;
  }

  if (opPos < 0) {
    if (!UIGuideText::isDecimalInteger(text, n)) {
      return failure(ErrorCode(
          kWhereParse, -1, "Only integer constants are allowed in conditions without comparison operator"));
    }
    if (n > UIGuideText::kMaxStrLen) return maxStrLenExceeded();
    auto* constant = new ConditionCompare();
    constant->value.assign(text, n);
    constant->path.colonScope = "";
    constant->path.dotScope = "";
    constant->path.paramName = "";
    return success(constant);
  }

  int opEnd = opPos;
  while (opEnd < n && isOperatorChar(text[opEnd])) ++opEnd;
  int valueBegin = opEnd;
  int valueEnd = n;
  trim(text, valueBegin, valueEnd);
  const int valueLength = valueEnd - valueBegin;
  if (valueLength == 0) {
    return failure(ErrorCode(kWhereParse, -1, "Expected value in comparison condition should not be empty"));
  }
  if (valueLength > UIGuideText::kMaxStrLen) return maxStrLenExceeded();

  CharString value;
  value.assign(text + valueBegin, valueLength);
  const char* v = value.ptr();
  bool accepted = UIGuideText::isDecimalInteger(v, valueLength);
  if (!accepted && ((v[0] >= '0' && v[0] <= '9') || v[0] == '+' || v[0] == '-')) {
    char* end = nullptr;
    UIGuideText::toDouble(v, &end);
    accepted = end == v + valueLength;
  }
  // Three characters are two quotes around at least one character, so an empty quoted string is
  // refused.
  if (!accepted && valueLength >= 3 && v[0] == '"' && v[valueLength - 1] == '"') {
    // Copies from text and not through v, which points into value's own buffer and must not be
    // used after this assignment.
    value.assign(text + valueBegin + 1, valueLength - 2);
    accepted = true;
  }
  if (!accepted) {
    return failure(ErrorCode(kWhereParse, -1,
                             "Expected either a parsable real or integer value, or string enclosed in double "
                             "quotes for comparison value. Got: %s",
                             v));
  }

  // "Obj.width" and "Obj::width" both count 1. A path without a separator counts 0 and "a.b::c"
  // counts 2, so both are refused.
  if (dots + doubleColons != 1) {
    return failure(
        ErrorCode(kWhereParse, -1,
                  "Expected exactly one dot or two double dots before parameter name. Got more dots "
                  "than expected."));
  }

  auto* compare = new ConditionCompare();
  compare->value = std::move(value);
  compare->op.assign(text + opPos, opEnd - opPos);
  compare->path.colonScope = "";
  compare->path.dotScope = "";

  int p = 0;
  while (p < opPos && (text[p] == ' ' || text[p] == '\t')) ++p;
  bool ok = true;
  // A path that begins with a colon names no scope, and both scopes stay empty. For "Obj::width >=
  // 10" the colonScope becomes "Obj", the paramName "width" and the op ">=".
  if (text[p] != ':') {
    int firstEnd = p;
    while (firstEnd < opPos && !isSeparatorChar(text[firstEnd])) ++firstEnd;
    CharString& scope = dots == 1 ? compare->path.dotScope : compare->path.colonScope;
    ok = assignPart(scope, text, p, firstEnd);
    p = firstEnd;
  }
  while (p < opPos && isSeparatorChar(text[p])) ++p;
  int nameEnd = p;
  while (nameEnd < opPos && !isSeparatorChar(text[nameEnd])) ++nameEnd;
  ok = ok && assignPart(compare->path.paramName, text, p, nameEnd);
  if (!ok) {
    delete compare;
    return maxStrLenExceeded();
  }
  return success(compare);
}

}  // namespace

ConditionParseResult parseCondition(const char* text, int length) {
  if (text == nullptr) text = "";
  int n = length;
  // A negative length means zero-terminated text. Measuring also ends at a closing parenthesis
  // that has no opening one, so "a.b=1) rest" is read as "a.b=1".
  if (n < 0) {
    int depth = 0;
    for (n = 0; text[n] != 0; ++n) {
      if (text[n] == '(') {
        ++depth;
      } else if (text[n] == ')') {
        if (depth == 0) break;
        --depth;
      }
    }
  }

  // A text that is one parenthesised group stands for the condition inside it; nested groups are unwrapped
  // in a loop so that deep nesting costs no stack.
  for (;;) {
    int depth = 0;
    int firstOpen = -1;
    bool hasOr = false;
    bool hasAnd = false;
    bool hasGroup = false;
    for (int i = 0; i < n; ++i) {
      const char c = text[i];
      if (c == '(') {
        ++depth;
        if (firstOpen < 0) firstOpen = i;
      } else if (c == ')') {
        --depth;
        if (depth == 0) hasGroup = true;
      } else if (depth == 0) {
        hasOr = hasOr || c == ';';
        hasAnd = hasAnd || c == ',';
      }
    }

    if (hasOr || hasAnd) {
      // Splitting at ';' first makes ',' bind tighter: "a.x=1,b.y=2;c.z=3" becomes a ';' node
      // whose first child is a ',' node and whose second is a comparison.
      const char op = hasOr ? ';' : ',';
      auto* node = new ConditionBool(op);
      int pieceStart = 0;
      depth = 0;
      // Runs up to i == n so that the last piece, which has no separator after it, is added too. A
      // trailing separator leaves an empty last piece, which addConditionPart() rejects.
      for (int i = 0; i <= n; ++i) {
        if (i < n) {
          if (text[i] == '(') ++depth;
          if (text[i] == ')') --depth;
          if (text[i] != op || depth != 0) continue;
        }
        ErrorCode error = addConditionPart(*node, text + pieceStart, i - pieceStart);
        if (error.head != nullptr) {
          delete node;
          return failure(std::move(error));
        }
        pieceStart = i + 1;
      }
      return success(node);
    }

    if (!hasGroup) return parseComparison(text, n);

    // Finds the parenthesis that closes the first group. "((a.b=1))" shrinks from length 9 to 7 to
    // 5; each round drops at least the two parentheses, so the loop ends.
    int close = firstOpen;
    depth = 0;
    for (; close < n; ++close) {
      if (text[close] == '(') ++depth;
      if (text[close] == ')' && --depth == 0) break;
    }
    text += firstOpen + 1;
    n = close - firstOpen - 1;
  }
}

ErrorCode addConditionPart(ConditionBool& node, const char* text, int length) {
  if (length == 0)
    return ErrorCode(kWherePart, -1, "Empty condition parts are not allowed in UIGuides condition.");
  ConditionParseResult part = parseCondition(text, length);
  if (!part.ok) return std::move(part.error);
  const int index = node.children.count;
  if (!node.children.setCount(index + 1, false)) {
    // Until it is stored in children the part has no other owner, so it is freed here.
    delete part.condition;
    return ErrorCode(kWherePart, -1, "Out of memory");
  }
  node.children[index] = part.condition;
  return ErrorCode();
}

}  // namespace LmUtils
