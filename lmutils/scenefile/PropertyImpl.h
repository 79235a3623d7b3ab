// The parser's wrapper of a parsed property node: the Property that callers see.
#pragma once

#include "lmutils/scenefile/AST.h"
#include "lmutils/scenefile/ParseError.h"
#include "lmutils/scenefile/Property.h"

namespace LmUtils {

class PropertyImpl : public Property {
 public:
  const char* getName() override;
  // Every evaluation failure ends here as result 0 with the last error; only ExceptionMsg goes on.
  int getValue(PropertyValue& out, double time, int option) override;
  ParseError getLastError() override { return lastError; }
  int enumDependents(DependentCallback* callback) override;
  int setValue(const PropertyValue& value) override;
  int getNumKeys() override;
  double getKeyTime(int index) override;
  int getListLength(double time) override;

  PropertyImpl* next = nullptr;
  ParseError lastError;
  PropertyAST* node = nullptr;
};

}  // namespace LmUtils
