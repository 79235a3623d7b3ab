// The render component's renderable part: the five steps of a host render that the component's render
// notifications drive (render begin, the per-frame preparation before the renderer evaluates the scene, frame
// begin, frame end and render end).
#pragma once

#include "platform/host/MaxTypes.h"

class KestrixRenderable3dsMaxInterface {
 public:
  virtual ~KestrixRenderable3dsMaxInterface() = default;
  // hooksActive: the render produces pictures (not a 0 x 0 render of no duration).
  virtual void onRenderBegin(bool hooksActive) = 0;
  virtual void onPreRenderFrame(TimeValue t) = 0;
  // The frame's time; when the renderer gave a motion-blur window, whether blur is on and its ticks.
  virtual void onRenderFrame(double time, bool motionBlurGiven, int motionBlurOn, int start, int end) = 0;
  virtual void onRenderFrameEnd() = 0;
  virtual void onRenderEnd() = 0;
};
