// Test doubles of the UI guides' callers: current values answered from a table, a generator that records its
// calls, and a numeric locale whose decimal point is a comma.
#pragma once

#include "CommaLocale.h"
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "lmutils/base/ErrorCode.h"
#include "lmutils/scenefile/UIGuideParameterPath.h"

namespace LmUtils::UIGuideTest {

inline std::string text(const CharString& s) {
  return s.ptr() != nullptr ? s.ptr() : "<null>";
}

// The message of the record at depth (0 is the head), "<none>" past the chain's end.
inline std::string message(const ErrorCode& error, int depth = 0) {
  const ErrorData* record = error.head;
  for (int i = 0; i < depth && record != nullptr; ++i) record = record->cause;
  return record != nullptr ? record->message : "<none>";
}

inline std::string where(const ErrorCode& error, int depth = 0) {
  const ErrorData* record = error.head;
  for (int i = 0; i < depth && record != nullptr; ++i) record = record->cause;
  return record != nullptr && record->where != nullptr ? record->where : "<none>";
}

inline UIGuideParameterValue intValue(int v) {
  UIGuideParameterValue value;
  value.type = UIGuideParameterValue::kInt;
  value.intValue = v;
  return value;
}

inline UIGuideParameterValue floatValue(float v) {
  UIGuideParameterValue value;
  value.type = UIGuideParameterValue::kFloat;
  value.floatValue = v;
  return value;
}

inline UIGuideParameterValue stringValue(const char* v) {
  UIGuideParameterValue value;
  value.type = UIGuideParameterValue::kString;
  value.text = v;
  return value;
}

// Values by parameter name (scopes ignored); a name with several values answers them in turn. Records the
// paths asked for.
class TableValues : public LumoUIGuidesCurrentParameterValues {
 public:
  void reset() override {
    ++resets;
    next = 0;
  }
  bool nextValue(const UIGuideParameterPath& path, UIGuideParameterValue& value) override {
    asked.push_back(text(path.colonScope) + "|" + text(path.dotScope) + "|" + text(path.paramName));
    const auto found = values.find(text(path.paramName));
    if (found == values.end() || found->second.empty()) return false;
    const std::vector<UIGuideParameterValue>& list = found->second;
    if (next >= list.size()) return false;
    const UIGuideParameterValue& v = list[next++];
    value.type = v.type;
    value.intValue = v.intValue;
    value.floatValue = v.floatValue;
    value.text = v.text;
    return next < list.size();
  }

  std::map<std::string, std::vector<UIGuideParameterValue>> values;
  std::vector<std::string> asked;
  int resets = 0;
  size_t next = 0;
};

// Records every call as a line of text; fails the call numbered failAt (counting from 0) when set.
class RecordingGenerator : public UIGuideConditionGenerator {
 public:
  ErrorCode beginGroup(int depth) override { return record("begin " + std::to_string(depth)); }
  ErrorCode endGroup(int depth) override { return record("end " + std::to_string(depth)); }
  ErrorCode parameter(const UIGuideParameterPath& path) override {
    return record("param " + text(path.colonScope) + "|" + text(path.dotScope) + "|" + text(path.paramName));
  }
  ErrorCode operation(int kind) override { return record("op " + std::to_string(kind)); }
  ErrorCode value(const char* v) override { return record(std::string("value ") + v); }
  ErrorCode constant(bool v) override { return record(v ? "constant true" : "constant false"); }

  ErrorCode record(const std::string& call) {
    calls.push_back(call);
    if (static_cast<int>(calls.size()) - 1 == failAt) return ErrorCode("RecordingGenerator", -7, "refused");
    return ErrorCode();
  }

  std::vector<std::string> calls;
  int failAt = -1;
};

}  // namespace LmUtils::UIGuideTest
