// A constant text parameter; the text is the object's own copy (null allowed).
#pragma once

#include "lmutils/scene/params/DefParamBase.h"

namespace LmUtils {

class DefStringParam : public DefParamBase,
                       public LumoSettableParamInterface,
                       public LumoCloneableParamInterface {
 public:
  DefStringParam(const char* name, const char* value, int copyName);
  DefStringParam(const DefStringParam& other);
  DefStringParam& operator=(const DefStringParam&) = delete;
  ~DefStringParam() override;

  PluginInterface* getInterface(uint64_t id) override;
  PluginBase* getPlugin() const override { return const_cast<DefStringParam*>(this); }

  int getInt(int, double) override { return 0; }
  float getFloat(int, double) override { return 0.0f; }
  double getDouble(int, double) override { return 0.0; }
  int getBool(int, double) override { return 0; }
  const char* getString(int, double) override { return value; }
  LumoParameterType getType(int, double) override { return paramtype_string; }

  // Frees the old text and keeps a copy of the new one.
  void setString(const char* text, int, double) override;

  LumoPluginParameter* clone() override { return new DefStringParam(*this); }

  char* value;
};

}  // namespace LmUtils
