// Renderers as plug-ins ask for them, and the headless host's own: "Default Scanline Renderer", the
// production renderer (Interface::GetCurrentRenderer) unless a test sets another.
// A render of one frame at time t through a camera node, width x height pixels:
// notification 20 (pre-render, RendParams), 57 (pre-evaluation, the time), Update of every atmospheric of
// the scene, 22 (pre-render frame, the RenderGlobalContext), the picture, 23 (post-render frame), 21
// (post-render). The picture: one ray per pixel through the pixel's centre from the camera (which looks down
// its node's -z axis, +y up, perspective with its horizontal field of view), the nearest triangle of the
// renderable, visible geometry (each material updated for t first); there the node's material shades (Mtl::Shade; without one the Lambert
// shading of the node's wire colour) under the scene's lights, and the colour is mixed with the background
// by the material's transparency; where nothing is hit, the background colour (black) with alpha 0. Then
// the scene's atmosphere shades the segment from the eye to the surface point (or, isBG, to the camera's far
// clip distance along the ray), in camera space, mode 0; alpha becomes 1 - (1 - alpha) * mean(trans).
// Rows are shared out over N threads, row y to thread y mod N, each with its own shade context, so the
// picture does not depend on N; an abort asked for (Interface::AbortRender) stops each thread before its next
// row, and the rows done stay in the picture (the others are transparent black); 23 and 21 are still sent.
// While it runs, the camera node is the render setup's (Interface::GetRendCamNode); the setup's own comes
// back afterwards. Bad requests fail before any notification: a size below 1, no camera node, an orthographic camera.
// Left out: anti-aliasing, reflections, refraction, shadows cast by geometry, motion blur (the context's
// motion-blur query answers off unless a test sets an interval), fields, regions.
#pragma once

#include <string>
#include <vector>

#include "platform/host/ReferenceTarget.h"
#include "platform/host/ShadeContext.h"

constexpr SClass_ID RENDERER_CLASS_ID = 0x900;
constexpr Class_ID SCANLINE_RENDERER_CLASS_ID(0x00000001, 0);

class Renderer : public ReferenceTarget {
 public:
  SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  virtual void GetClassName(MSTR& s) { s.clear(); }
};

// What the pre-render notification carries: whether the material editor renders, the output size in pixels
// and the duration of a frame in ticks.
struct RendParams {
  BOOL inMtlEdit = FALSE;
  int width = 0;
  int height = 0;
  float frameDur = 0.0f;
};

// A rendered picture: width x height colours, rows from the top.
struct RenderedImage {
  int width = 0;
  int height = 0;
  std::vector<AColor> pixels;
  int rowsDone = 0;
  bool aborted = false;
  // Why nothing was rendered (UTF-8); empty on success.
  std::string error;
  const AColor& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

class INode;

// The motion-blur settings of the scanline kind of renderer: object motion blur on or off, and how many
// frames its shutter stays open.
class IScanRenderer : public Renderer {
 public:
  virtual BOOL GetObjMotBlur() = 0;
  virtual float GetObjBlurDuration() = 0;
  virtual void SetObjMotBlur(BOOL on) = 0;
  virtual void SetObjBlurDuration(float frames) = 0;
};

class ScanlineRenderer : public IScanRenderer {
 public:
  // Off, half a frame, to begin with (HostTest::setObjectMotionBlur); the renderer blurs no geometry itself,
  // a volume shader blurs its own volume over the interval.
  BOOL GetObjMotBlur() override;
  float GetObjBlurDuration() override;
  void SetObjMotBlur(BOOL on) override;
  // A duration that is not a positive number keeps the former one.
  void SetObjBlurDuration(float frames) override;
  Class_ID ClassID() override { return SCANLINE_RENDERER_CLASS_ID; }
  void GetClassName(MSTR& s) override { s = u"Default Scanline Renderer"; }
  // Renders the frame at t as above.
  RenderedImage renderFrame(INode* camera, TimeValue t, int width, int height);
  // Why such a render would be refused (UTF-8), or the empty text.
  std::string checkRequest(INode* camera, TimeValue t, int width, int height);
};

// The host's scanline renderer (one per process).
ScanlineRenderer* GetScanlineRenderer();

// The script function `render camera:<node> frame:<n> outputwidth:<w> outputheight:<h> outputfile:<path>
// vfb:false` renders with the production renderer (which must be the scanline renderer) and, given a file,
// writes it as an 8-bit RGBA PNG: to a temporary name in the file's folder (made when missing), renamed over
// the file on success, so a failed render or write leaves an existing file as it was. The size defaults to
// the render output's (Interface::GetRendWidth/Height), the frame to the current time's. Errors: a size
// below 1, no camera, a folder that cannot be made, a file that cannot be written, an aborted render.

namespace HostTest {
// The renderer Interface::GetCurrentRenderer answers (owned by the caller; null: none); the host starts with
// its scanline renderer.
void setCurrentRenderer(Renderer* renderer);
// The threads a render uses; 0 (the start) is the processor count.
void setRenderThreads(int n);
// The host scanline renderer's frame as the script function renders it.
RenderedImage renderFrame(INode* camera, TimeValue t, int width, int height);
// The interval the render context's motion-blur query answers (three ints); off restores "no motion blur".
void setRenderMotionBlur(bool on, int a = 0, int b = 0, int c = 0);
// The host scanline renderer's object motion blur and its duration in frames; off and 0.5 restore the start.
void setObjectMotionBlur(bool on, float durationFrames = 0.5f);
}  // namespace HostTest
