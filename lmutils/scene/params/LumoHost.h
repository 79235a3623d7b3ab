// The host renderer's objects as the parameter code meets them. The renderer itself lies outside this system;
// these declare only what parameter descriptions, lists and texture views call.
#pragma once

#include <cstdint>

#include "lmutils/base/MathTypes.h"
#include "lmutils/scene/params/LumoParameterType.h"

namespace LmUtils {

class ProgressCallback;

// The renderer's identifier of a render node and its record of a render host; this library only passes
// them on.
using LmNodeID = int64_t;
struct NIP {
  uint32_t address;
  uint32_t port;
};

// The renderer's per-sample shading context; constant texture views ignore it.
class LumoShadeContext {
 public:
  virtual ~LumoShadeContext() = default;
};

class LumoParameterListDesc;

// The renderer's record of a plug-in type, handed back to the host when parameters are registered.
class LumoPluginDesc {
 public:
  virtual ~LumoPluginDesc() = default;

  // The type's parameters (not owned), as the UI-guides check reads them; null for a type without any.
  LumoParameterListDesc* paramListDesc = nullptr;
};

// The renderer's plug-in host, with which a type registers its parameter definitions.
class LumoPluginHost {
 public:
  virtual ~LumoPluginHost() = default;
  // The answer is not used by the callers of this library.
  virtual int registerParameter(LumoPluginDesc* pluginDesc, const char* name, LumoParameterType type,
                                int count, const char* description, const char* uiGuides) = 0;
};

// The renderer as this library meets it: the time of the frame being rendered, the world position that
// transforms relative to the trace point are taken from, the sink of its messages (null: none) and its
// notification of render-host states.
class LumoRenderer {
 public:
  // The states hostStateChanged reports that this library sends; the others are the renderer's.
  static constexpr int kHostFailed = 2;

  virtual ~LumoRenderer() = default;
  virtual double getFrameTime() = 0;
  virtual TracePoint getTracePoint() = 0;
  virtual ProgressCallback* getProgressCallback() { return nullptr; }
  virtual void hostStateChanged(LmNodeID node, const NIP& host, int state) {
    (void)node;
    (void)host;
    (void)state;
  }
  // Reports the host as failed through hostStateChanged.
  virtual void hostFailed(LmNodeID node, const NIP& host);
};

}  // namespace LmUtils
