// A constant int parameter.
#pragma once

#include "lmutils/scene/params/DefParamBase.h"

namespace LmUtils {

// Holds one int and ignores index and time. The inherited colour getters have no case for the int
// type, so they answer black (getAColor with alpha 0), while the base's shader source does convert
// an int to a grey.
class DefIntParam : public DefParamBase,
                    public LumoSettableParamInterface,
                    public LumoCloneableParamInterface {
 public:
  DefIntParam(const char* name, int value, int copyName) : DefParamBase(name, copyName), value(value) {}
  DefIntParam(const DefIntParam& other) = default;

  PluginInterface* getInterface(uint64_t id) override;
  PluginBase* getPlugin() const override { return const_cast<DefIntParam*>(this); }

  int getInt(int, double) override { return value; }
  // A float holds ints exactly only up to 2^24; larger ones may be rounded, whereas getDouble is
  // exact.
  float getFloat(int, double) override { return static_cast<float>(value); }
  double getDouble(int, double) override { return value; }
  int getBool(int, double) override { return value != 0; }
  LumoParameterType getType(int, double) override { return paramtype_int; }
  int getTexInt(const LumoShadeContext&) override { return value; }

  void setInt(int v, int, double) override { value = v; }
  // The fraction is dropped, not rounded: 2.9 becomes 2.
  void setFloat(float v, int, double) override { value = truncateToInt(v); }
  void setDouble(double v, int, double) override { value = truncateToInt(v); }
  void setBool(int v, int, double) override { value = v; }

  LumoPluginParameter* clone() override { return new DefIntParam(*this); }

  int32_t value;
};

}  // namespace LmUtils
