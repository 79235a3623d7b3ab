// A constant float parameter; as a float texture it reports itself a constant.
#pragma once

#include "lmutils/scene/params/DefParamBase.h"

namespace LmUtils {

// Holds one float and gives it for whatever index and time are asked. The setters convert to float
// on the way in and the getters convert on the way out, so getType can always answer float. The
// inherited colour getters rely on that answer: they call back into getFloat and return a grey.
class DefFloatParam : public DefParamBase,
                      public LumoSettableParamInterface,
                      public LumoCloneableParamInterface {
 public:
  DefFloatParam(const char* name, float value, int copyName) : DefParamBase(name, copyName), value(value) {}
  DefFloatParam(const DefFloatParam& other) = default;

  PluginInterface* getInterface(uint64_t id) override;
  PluginBase* getPlugin() const override { return const_cast<DefFloatParam*>(this); }

  // Rounds toward zero: -2.7 gives -2.
  int getInt(int, double) override { return truncateToInt(value); }
  float getFloat(int, double) override { return value; }
  double getDouble(int, double) override { return value; }
  int getBool(int, double) override;
  LumoParameterType getType(int, double) override { return paramtype_float; }

  float getTexFloat(const LumoShadeContext&) override { return value; }
  void getTexFloatBounds(float& min, float& max) override { min = max = value; }
  bool getConstantFloat(float* constant) override;

  // An int beyond 2^24 may be rounded: 16777217 is stored as 16777216.
  void setInt(int v, int, double) override { value = static_cast<float>(v); }
  void setFloat(float v, int, double) override { value = v; }
  void setDouble(double v, int, double) override { value = static_cast<float>(v); }
  // Keeps the number itself rather than 0 or 1, so 5 is stored as 5.0.
  void setBool(int v, int, double) override { value = static_cast<float>(v); }

  LumoPluginParameter* clone() override { return new DefFloatParam(*this); }

  float value;
};

}  // namespace LmUtils
