// Name-keyed access to the parameters of a simulator or helper object, as the shading core reads render
// parameters, curves and gradients. The host object implements it; the core never sees the host.
//
// Times are host times (doubles). For a name the object does not hold, getInt answers 0 and the other getters
// log "Get %s[%d]:NOT FOUND\n" or "Count %s:NOT FOUND\n" (the host side writes those lines).
#pragma once

#include "lmutils/base/MathTypes.h"

class KestrixFrameData;

class KestrixParams {
 public:
  virtual ~KestrixParams() = default;

  virtual int getInt(const char* name, double time, int index) = 0;
  virtual float getFloat(const char* name, double time, int index) = 0;
  // A colour or a 3-vector.
  virtual void getColor(LmUtils::Vector& out, const char* name, double time, int index) = 0;
  // Element count of a list parameter.
  virtual int getCount(const char* name) = 0;
  virtual void setInt(const char* name, double time, int value, int index) = 0;
  virtual void setCount(const char* name, int count) = 0;
  // The density unit scale of a frame (null: of the render component's own grid); 1 unless the owner scales
  // densities by the cell size.
  virtual float getUnitScale(KestrixFrameData* /*frame*/) { return 1.0f; }
};
