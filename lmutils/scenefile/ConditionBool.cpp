/*
 * Combines child conditions into one and- or or-result and passes evaluation, name collection and
 * generation down a tree it owns, so deleting a node deletes everything below it.
 */
#include "lmutils/scenefile/ConditionBool.h"

namespace LmUtils {

ConditionBool::~ConditionBool() {
  for (int i = 0; i < children.count; ++i) delete children[i];
}

bool ConditionBool::evaluate(LumoUIGuidesCurrentParameterValues& values) {
  const bool isAnd = op == ',';
  for (int i = 0; i < children.count; ++i) {
    const bool holds = children[i]->evaluate(values);
    if (isAnd && !holds) return false;
    if (!isAnd && holds) return true;
  }
  // Reached only when no child decided the result early: all of them held for an and, none did for
  // an or.
  return isAnd;
}

void ConditionBool::collectParameters(UIGuideStringSet& names) {
  for (int i = 0; i < children.count; ++i) children[i]->collectParameters(names);
}

ErrorCode ConditionBool::generate(UIGuideConditionGenerator& generator, int depth) {
  if (op != ',' && op != ';') {
    return ErrorCode("LmUtils::ConditionBool::generate", -1,
                     "Unexpected boolean operand in UIGuide condition expression: '%c'", op);
  }
  const int kind = op == ',' ? UIGuideConditionGenerator::opAnd : UIGuideConditionGenerator::opOr;
  ErrorCode error = generator.beginGroup(depth);
  for (int i = 0; error.head == nullptr && i < children.count; ++i) {
    // The operator goes between children only: for a;b the calls are beginGroup, a,
    // operation(opOr), b, endGroup, with both children one level deeper.
    if (i > 0) {
      error = generator.operation(kind);
      if (error.head != nullptr) break;
    }
    error = children[i]->generate(generator, depth + 1);
  }
  if (error.head == nullptr) error = generator.endGroup(depth);
  return error;
}

}  // namespace LmUtils
