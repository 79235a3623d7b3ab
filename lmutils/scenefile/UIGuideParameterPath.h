// What a UI-guide condition names and the caller's side of its evaluation and generation: the parameter path,
// the value record the caller fills, the caller's current values and the caller's generator.
#pragma once

#include "lmutils/base/CharString.h"
#include "lmutils/base/ErrorCode.h"

namespace LmUtils {

// "scope::name" or "scope.name"; the parts not written are empty.
struct UIGuideParameterPath {
  CharString colonScope;
  CharString dotScope;
  CharString paramName;
};

struct UIGuideParameterValue {
  static constexpr int kNone = 0;
  static constexpr int kInt = 2;
  static constexpr int kFloat = 3;
  static constexpr int kString = 6;

  int type = kNone;
  CharString text;
  int intValue = 0;
  float floatValue = 0.0f;
};

// The caller's current parameter values. A parameter may answer several values (one per object that carries
// it); a condition holds when any of them satisfies it.
class LumoUIGuidesCurrentParameterValues {
 public:
  virtual ~LumoUIGuidesCurrentParameterValues() = default;
  // Start of a query.
  virtual void reset() = 0;
  // Fills the record with the next value of the parameter (leaving its type 0 when the parameter is unknown)
  // and answers whether further values follow.
  virtual bool nextValue(const UIGuideParameterPath& path, UIGuideParameterValue& value) = 0;
};

// Receives a condition tree so that the caller can build its own expression form of it.
class UIGuideConditionGenerator {
 public:
  enum Operation {
    opNotEqual = 0,
    opEqual = 1,
    opLess = 2,
    opLessEqual = 3,
    opGreater = 4,
    opGreaterEqual = 5,
    opAnd = 6,
    opOr = 7,
  };

  virtual ~UIGuideConditionGenerator() = default;
  virtual ErrorCode beginGroup(int depth) = 0;
  virtual ErrorCode endGroup(int depth) = 0;
  virtual ErrorCode parameter(const UIGuideParameterPath& path) = 0;
  virtual ErrorCode operation(int kind) = 0;
  virtual ErrorCode value(const char* text) = 0;
  virtual ErrorCode constant(bool value) = 0;
};

}  // namespace LmUtils
