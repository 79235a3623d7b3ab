// The render globals: the one program-wide object that follows the host's render cycle. Made when the
// library attaches and destroyed when it detaches. Pre-render decides whether the plug-in takes part in the
// render and opens the rendering parameter log; the pre-evaluation of every rendered frame sizes the volume
// instance tree for the renderer's threads and prepares every rendered simulator; post-render ends the
// render. They also hold the render-error flag that lets only the first render-time error of a render reach
// the user (and stop the render), and the simulation parameter logger the solver set-up writes through.
#pragma once

#include <atomic>

#include "max/runcontrol/ui/RendererServices.h"
#include "max/simulator/ParamLogMax.h"
#include "platform/host/Notify.h"

namespace LmUtils {
class RenderProgressHelper;
}
class Atmos;

// The render component's side of a rendered simulator, which its own issue builds: the preparation of its
// render data for a frame. Until then the effect's list holds whatever implements it.
class RenderDataPreparer {
 public:
  // Preparation option words of the pre-evaluation.
  static constexpr int kPrepareEffectInactive = 0x225;
  static constexpr int kPrepareFrame = 0x105;

  virtual ~RenderDataPreparer() = default;
  // Prepares the render data of every shader of the simulator for t; a and b are the two further
  // arguments (1 and 1 from the pre-evaluation).
  virtual void prepareRenderData(TimeValue t, int a, int b, int options) = 0;
};

class RendGlobalMax {
 public:
  virtual ~RendGlobalMax() = default;
  // Pre-render: renderSwitch is false only for a render of frame duration 0 and size 0 x 0.
  virtual void preRender(bool renderSwitch);
  // Per rendered frame, before the renderer asks the atmosphere.
  virtual void preEvaluate(TimeValue t);
  virtual void reserved1() {}
  virtual void reserved2() {}
  virtual void postRender();

  // The renderer's version detected, the error flag cleared, the progress helper fetched when unset.
  void beginRenderState();
  // Reports a render-time error: only the first of a render passes text (when given) to the progress helper
  // and stops the render. True for the report that did.
  bool reportRenderError(const char* text);

  uint8_t inRender = 0;
  uint8_t renderActive = 0;
  RendererVersionInfo versionInfo{};
  std::atomic<int> renderErrorRaised{0};
  CBaseComponent::ParamLogMax paramLog;
  CBaseComponent::ParamLogMax renderParamLog;
};

// The process's render globals; null before attach, after detach and when making them failed.
RendGlobalMax* getRendGlobals();
void setRendGlobals(RendGlobalMax* globals);
// The renderer progress helper of the render (fetched by the first render-state reset and kept).
LmUtils::RenderProgressHelper* getRenderProgressHelper();

// Reports through the render globals (nothing without them).
bool reportRenderError(const char* text);
// Whether the render globals detected the maker's renderer of version 2 or later.
bool renderGlobalsVersion2OrLater();
// Whether a render is active (the pre-render switch of the current render).
bool renderGlobalsActive();
// The advice after volume rendering ran out of memory during its initialisation, once per render; stops
// the render. (The render component, which owns the message, comes with its own issue.)
void reportVolumeInitOutOfMemory();

// The host notification handlers: 20 with the render's parameters (RendParams*, may be null), 57 with a
// pointer to the frame's time, 21.
void onPreRender(void* param, NotifyInfo* info);
void onPostRender(void* param, NotifyInfo* info);
void onRenderPreEval(void* param, NotifyInfo* info);
