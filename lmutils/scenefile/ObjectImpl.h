// The parser's wrapper of a parsed object node: the Object that callers see, with the wrappers of its
// properties.
#pragma once

#include "lmutils/scenefile/AST.h"
#include "lmutils/scenefile/Object.h"
#include "lmutils/scenefile/ParseError.h"
#include "lmutils/scenefile/PropertyImpl.h"

namespace LmUtils {

class ObjectImpl : public Object {
 public:
  const char* getName() override;
  const char* getType() override;
  int getNumProperties() override { return propertyCount; }
  int enumProperties(EnumPropCallback* callback) override;
  int getPropertyValue(const char* name, PropertyValue& out, double time) override;
  Property* findProperty(const char* name) override;
  ParseError getLastError() override { return lastError; }
  int isFilteredOut() override;

  ObjectAST* node = nullptr;
  PropertyImpl* properties = nullptr;
  int propertyCount = 0;
  int wrappedCount = 0;
  ParseError lastError;
};

}  // namespace LmUtils
