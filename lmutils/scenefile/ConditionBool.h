// An and-node (',') or an or-node (';') of UI-guide conditions.
#pragma once

#include "lmutils/base/Table.h"
#include "lmutils/scenefile/ConditionBase.h"

namespace LmUtils {

class ConditionBool : public ConditionBase {
 public:
  explicit ConditionBool(char op) : op(op) {}
  ~ConditionBool() override;

  // And: every child holds (true without children), stopping at the first that does not. Or: any child
  // holds (false without children), stopping at the first that does.
  bool evaluate(LumoUIGuidesCurrentParameterValues& values) override;
  void collectParameters(UIGuideStringSet& names) override;
  ErrorCode generate(UIGuideConditionGenerator& generator, int depth) override;

  // Owned.
  Table<ConditionBase*, 8> children;
  char op;
};

}  // namespace LmUtils
