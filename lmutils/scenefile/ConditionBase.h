// The condition tree of a UI guide's "enable" and "hide" items: comparisons of other parameters' values
// joined by "," (and) and ";" (or), with parentheses. Or binds more loosely than and: a;b,c is a or (b and
// c).
#pragma once

#include <cstdint>

#include "lmutils/base/ErrorCode.h"
#include "lmutils/base/HashMap.h"
#include "lmutils/scenefile/UIGuideParameterPath.h"

namespace LmUtils {

// The parameter names a condition depends on. The value is unused (always 1).
using UIGuideStringSet = StringHashMap<uint8_t>;

class ConditionBase {
 public:
  ConditionBase() = default;
  ConditionBase(const ConditionBase&) = delete;
  ConditionBase& operator=(const ConditionBase&) = delete;

  virtual ~ConditionBase() = default;
  virtual bool evaluate(LumoUIGuidesCurrentParameterValues& values) = 0;
  virtual void collectParameters(UIGuideStringSet& names) = 0;
  // The first generator call that fails stops the generation with its error.
  virtual ErrorCode generate(UIGuideConditionGenerator& generator, int depth) = 0;
};

// Either a condition (ok) or the reason there is none. The condition passes to the caller.
struct ConditionParseResult {
  bool ok = false;
  ConditionBase* condition = nullptr;
  ErrorCode error;
};

// Parses a condition text of `length` characters; with a negative length the text runs to its first ')'
// without a matching '(' or to its end.
ConditionParseResult parseCondition(const char* text, int length = -1);

class ConditionBool;
// Parses a piece of an and- or or-node and appends it to the node's children. Empty pieces are refused.
ErrorCode addConditionPart(ConditionBool& node, const char* text, int length);

}  // namespace LmUtils
