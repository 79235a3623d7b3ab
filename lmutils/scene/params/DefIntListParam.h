// A constant list of ints.
#pragma once

#include "lmutils/scene/params/DefListParamBase.h"

namespace LmUtils {

class DefIntListParam : public DefListParamBaseTyped<int> {
 public:
  // An empty list.
  DefIntListParam(const char* name, int copyName) : DefListParamBaseTyped<int>(name, copyName) {}
  DefIntListParam(const DefIntListParam& other) = default;

  // Element index; an index outside the list reads 0.
  int getInt(int index, double time) override;
  float getFloat(int index, double time) override { return static_cast<float>(getInt(index, time)); }
  double getDouble(int index, double time) override { return getInt(index, time); }
  int getBool(int index, double time) override { return getInt(index, time) != 0; }
  // Views the list's own array: valid while the list is unchanged; releasing it frees nothing.
  PtrArray<int> getIntList(double time) override;
  LumoParameterType getType(int, double) override { return paramtype_int; }

  // Sets element index, or appends the value for an index outside the list.
  void setInt(int v, int index, double time) override;
  void setFloat(float v, int index, double time) override { setInt(truncateToInt(v), index, time); }
  void setDouble(double v, int index, double time) override { setInt(truncateToInt(v), index, time); }
  void setBool(int v, int index, double time) override { setInt(v, index, time); }

  LumoPluginParameter* clone() override { return new DefIntListParam(*this); }
};

}  // namespace LmUtils
