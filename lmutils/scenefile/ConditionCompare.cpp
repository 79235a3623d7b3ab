/*
 * Tests the values a caller supplies for one parameter against a literal, and describes the same
 * test to a generator. evaluate() pulls values from the caller's source and hands them to
 * compare() until one fits; compare() converts the literal to the type of the value it was given.
 * generate() emits parameter, operator and literal as one group. Both ways map the operator text
 * through operatorKind(), and a missing operator marks a constant whose text alone decides.
 */
#include "lmutils/scenefile/ConditionCompare.h"

#include <cmath>
#include <cstring>

#include "lmutils/scenefile/UIGuideText.h"

namespace LmUtils {

namespace {

// An absolute tolerance, applied so that equality and the ordered tests agree: against the literal
// 0.5 a value of 0.500005 passes =, <= and >=, and fails !=, < and >.
constexpr double kFloatTolerance = 1e-5;

// The generator's operation kind of a comparison operator, or -1.
int operatorKind(const char* op) {
  if (strcmp(op, "!=") == 0) return UIGuideConditionGenerator::opNotEqual;
  if (strcmp(op, "=") == 0 || strcmp(op, "==") == 0) return UIGuideConditionGenerator::opEqual;
  if (strcmp(op, "<") == 0) return UIGuideConditionGenerator::opLess;
  if (strcmp(op, "<=") == 0) return UIGuideConditionGenerator::opLessEqual;
  if (strcmp(op, ">") == 0) return UIGuideConditionGenerator::opGreater;
  if (strcmp(op, ">=") == 0) return UIGuideConditionGenerator::opGreaterEqual;
  return -1;
}

const char* textOf(const CharString& s) {
  return s.ptr() != nullptr ? s.ptr() : "";
}

}  // namespace

bool ConditionCompare::evaluate(LumoUIGuidesCurrentParameterValues& values) {
  if (isConstant()) return !UIGuideText::isZeroInteger(textOf(value), value.length());
  // The source is shared by the comparisons of a tree, so each one resets it before reading.
  values.reset();
  UIGuideParameterValue record;
  bool known = false;
  bool more = true;
  while (more) {
    // Cleared before each call, so that a call that delivers nothing is not mistaken for the
    // previous value. The call that returns false may still have delivered a value, which is why
    // the record is looked at before the loop ends.
    record.type = UIGuideParameterValue::kNone;
    more = values.nextValue(path, record);
    if (record.type == UIGuideParameterValue::kNone) continue;
    known = true;
    if (compare(record)) return true;
  }
  // A parameter the caller does not know must not hide or disable anything.
  return !known;
}

bool ConditionCompare::compare(const UIGuideParameterValue& parameter) const {
  const char* text = textOf(value);
  // A constant has a null operator, which strcmp must not receive. Kind -1, also given for an
  // unknown operator, makes the numeric cases return false.
  const int kind = isConstant() ? -1 : operatorKind(op.ptr());
  switch (parameter.type) {
    case UIGuideParameterValue::kInt: {
      const int v = UIGuideText::atoiC(text);
      const int p = parameter.intValue;
      switch (kind) {
        case UIGuideConditionGenerator::opEqual:
          return p == v;
        case UIGuideConditionGenerator::opNotEqual:
          return p != v;
        case UIGuideConditionGenerator::opLess:
          return p < v;
        case UIGuideConditionGenerator::opLessEqual:
          return p <= v;
        case UIGuideConditionGenerator::opGreater:
          return p > v;
        case UIGuideConditionGenerator::opGreaterEqual:
          return p >= v;
        default:
          return false;
      }
    }
    case UIGuideParameterValue::kFloat: {
      const double v = UIGuideText::atofC(text);
      const double p = parameter.floatValue;
      switch (kind) {
        case UIGuideConditionGenerator::opEqual:
          return std::fabs(p - v) < kFloatTolerance;
        case UIGuideConditionGenerator::opNotEqual:
          return std::fabs(p - v) > kFloatTolerance;
        case UIGuideConditionGenerator::opLess:
          return p < v - kFloatTolerance;
        case UIGuideConditionGenerator::opLessEqual:
          return p <= v + kFloatTolerance;
        case UIGuideConditionGenerator::opGreater:
          return p > v + kFloatTolerance;
        case UIGuideConditionGenerator::opGreaterEqual:
          return p >= v - kFloatTolerance;
        default:
          return false;
      }
    }
    case UIGuideParameterValue::kString: {
      // Strings are not ordered: every operator but "!=" tests equality.
      const bool equal = strcmp(textOf(parameter.text), text) == 0;
      return kind == UIGuideConditionGenerator::opNotEqual ? !equal : equal;
    }
    default:
      return false;
  }
}

void ConditionCompare::collectParameters(UIGuideStringSet& names) {
  names.insert(textOf(path.paramName), 1);
}

ErrorCode ConditionCompare::generate(UIGuideConditionGenerator& generator, int depth) {
  ErrorCode error = generator.beginGroup(depth);
  if (error.head != nullptr) return error;
  if (isConstant()) {
    error = generator.constant(!UIGuideText::isZeroInteger(textOf(value), value.length()));
  } else {
    error = generator.parameter(path);
    if (error.head != nullptr) return error;
    const int kind = operatorKind(op.ptr());
    // beginGroup() and parameter() have already been called and endGroup() will not follow, so
    // after an error the generator holds an unfinished group.
    if (kind < 0) {
      return ErrorCode("LmUtils::ConditionCompare::generate", -1,
                       "Unexpected comparison operator encountered in UIGuide condition expression: %s",
                       op.ptr());
    }
    error = generator.operation(kind);
    if (error.head == nullptr) error = generator.value(textOf(value));
  }
  if (error.head == nullptr) error = generator.endGroup(depth);
  return error;
}

}  // namespace LmUtils
