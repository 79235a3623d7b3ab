// The views of a scene parameter value that only scene values carry: animation control, and the main view
// through which the scene and the change decoders recognise one of its own values.
//
// Operations keep their declaration order: the companion renderer library calls through it.
#pragma once

#include <cstdint>

#include "lmutils/base/PluginBase.h"
#include "lmutils/scene/params/ParamInterfaces.h"

namespace LmUtils {

class ParamValueAnimatedInterface : public LumoSettableParamInterface {
 public:
  static constexpr uint64_t kInterfaceID = EXT_PARAM_VALUE_ANIMATED;
  uint64_t getInterfaceID() const override { return kInterfaceID; }
  // Off drops the keys of an animated value; either way the call is remembered.
  virtual void setAnimated(int on) = 0;
  virtual int isAnimated() = 0;
  // Removes the keys at or before the time; a value that still follows its parsed property first takes
  // over the property's keys after the time.
  virtual void trimKeys(double time) = 0;
  virtual void clearKeys() = 0;
};

class ParamValueInterface : public ParamValueAnimatedInterface {
 public:
  static constexpr uint64_t kInterfaceID = EXT_PARAM_VALUE;
  uint64_t getInterfaceID() const override { return kInterfaceID; }
};

}  // namespace LmUtils
