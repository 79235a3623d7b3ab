// The render globals: made when the library attaches and destroyed when it detaches. They own the parameter
// logger that the simulators' solver set-up writes its records through, and keep what the host's render
// notifications last told them (whether the material editor renders, whether a render runs, its time).
#pragma once

#include "max/simulator/ParamLogMax.h"
#include "platform/host/Notify.h"

class RendGlobalMax {
 public:
  // Pre-render: flag is whether the material editor renders.
  void preRender(bool flag);
  void postRender();
  void preEvaluate(TimeValue t);

  CBaseComponent::ParamLogMax paramLog;
  bool rendering = false;
  bool materialEditorRender = false;
  TimeValue renderTime = 0;
};

// The process's render globals; null before attach, after detach and when making them failed.
RendGlobalMax* getRendGlobals();
void setRendGlobals(RendGlobalMax* globals);

// The host notification handlers that reach the render globals (nothing while there are none): 0x14 with the
// render's parameters (RendParams*), 0x15, and 0x39 with a pointer to the render time.
void onPreRender(void* param, NotifyInfo* info);
void onPostRender(void* param, NotifyInfo* info);
void onRenderPreEval(void* param, NotifyInfo* info);
