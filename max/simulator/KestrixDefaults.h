// Default values by parameter name, asked by the simulator classes while they describe their parameter
// blocks: each look-up names the parameter and the describer's own value, which the answer keeps unless the
// class stores a default of its own. This base stores nothing and answers every fallback.
#pragma once

#include "platform/host/MaxMath.h"

class KestrixDefaults {
 public:
  virtual ~KestrixDefaults() = default;
  virtual int getInt(const char* name, int fallback) {
    (void)name;
    return fallback;
  }
  virtual float getFloat(const char* name, float fallback) {
    (void)name;
    return fallback;
  }
  virtual Point3 getPoint3(const char* name, Point3 fallback) {
    (void)name;
    return fallback;
  }
};
