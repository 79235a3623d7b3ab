// The host renderer's objects as the parameter code meets them. The renderer itself lies outside this system;
// these declare only what parameter descriptions, lists and texture views call.
#pragma once

#include "lmutils/base/MathTypes.h"
#include "lmutils/scene/params/LumoParameterType.h"

namespace LmUtils {

// The renderer's per-sample shading context; constant texture views ignore it.
class LumoShadeContext {
 public:
  virtual ~LumoShadeContext() = default;
};

// The renderer's record of a plug-in type, handed back to the host when parameters are registered.
class LumoPluginDesc {
 public:
  virtual ~LumoPluginDesc() = default;
};

// The renderer's plug-in host, with which a type registers its parameter definitions.
class LumoPluginHost {
 public:
  virtual ~LumoPluginHost() = default;
  // The answer is not used by the callers of this library.
  virtual int registerParameter(LumoPluginDesc* pluginDesc, const char* name, LumoParameterType type,
                                int count, const char* description, const char* uiGuides) = 0;
};

// The renderer as a plug-in's frame start sees it: the time of the frame being rendered and the world
// position that transforms relative to the trace point are taken from.
class LumoRenderer {
 public:
  virtual ~LumoRenderer() = default;
  virtual double getFrameTime() = 0;
  virtual TracePoint getTracePoint() = 0;
};

}  // namespace LmUtils
