// A parsed lmscene object as callers see it. The operation order is fixed: callers outside this library
// call through it.
#pragma once

#include "lmutils/scenefile/ParseError.h"

namespace LmUtils {

class EnumPropCallback;
class Property;
class PropertyValue;

class Object {
 public:
  // The instance name, or null; valid while the object exists and keeps its name.
  virtual const char* getName() = 0;
  // The plug-in type name, or null.
  virtual const char* getType() = 0;
  virtual int getNumProperties() = 0;
  // The number of callback calls made; stops after a call that answers 0.
  virtual int enumProperties(EnumPropCallback* callback) = 0;
  // 1 with the value at the time in out; 0 when there is no such property or its evaluation failed.
  virtual int getPropertyValue(const char* name, PropertyValue& out, double time) = 0;
  // The property of exactly that name (case-sensitive), or null.
  virtual Property* findProperty(const char* name) = 0;
  virtual ParseError getLastError() = 0;
  virtual ~Object() = default;
  // 1 when the scene's plug-in filter rejected the object.
  virtual int isFilteredOut() { return 0; }
};

}  // namespace LmUtils
