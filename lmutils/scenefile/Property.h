// A property of a parsed lmscene object as callers see it. The operation order is fixed: callers outside
// this library call through it.
#pragma once

#include "lmutils/scenefile/ParseError.h"

namespace LmUtils {

class PropertyValue;
class DependentCallback;

class Property {
 public:
  virtual const char* getName() = 0;
  // 1 with the value at the time in out; 0 with the failure in the last error. option non-zero takes a key
  // of an animated value instead of blending between keys.
  virtual int getValue(PropertyValue& out, double time, int option) = 0;
  virtual ParseError getLastError() = 0;
  // Calls the callback with every object and property whose value refers to this one; the number of calls.
  virtual int enumDependents(DependentCallback* callback) = 0;
  // 1, or 0 when the value's kind cannot be written as an expression.
  virtual int setValue(const PropertyValue& value) = 0;
  virtual int getNumKeys() = 0;
  virtual double getKeyTime(int index) = 0;
  // The element count of the list value at the time; -1 when the value is no list.
  virtual int getListLength(double time) = 0;
  virtual ~Property() = default;
};

}  // namespace LmUtils
