// A comparison of a parameter's value with a literal ("light.intensity>=0.5", "::mode=1",
// "obj.name=\"on\""), or an integer constant ("1" always holds, "0" never).
#pragma once

#include "lmutils/base/CharString.h"
#include "lmutils/scenefile/ConditionBase.h"

namespace LmUtils {

class ConditionCompare : public ConditionBase {
 public:
  ConditionCompare() = default;
  ~ConditionCompare() override = default;

  bool evaluate(LumoUIGuidesCurrentParameterValues& values) override;
  void collectParameters(UIGuideStringSet& names) override;
  ErrorCode generate(UIGuideConditionGenerator& generator, int depth) override;

  bool isConstant() const { return op.ptr() == nullptr; }
  // Whether one value the caller gave satisfies the comparison.
  bool compare(const UIGuideParameterValue& parameter) const;

  UIGuideParameterPath path;
  // As written: "=", "==", "!=", "<", "<=", ">", ">=" (others parse but never hold); null for a constant.
  CharString op;
  // The literal text, without the quotes of a string; a constant's whole text.
  CharString value;
};

}  // namespace LmUtils
