// The viewport preview's objects that exist from the moment the library is loaded: the classic GPU preview's
// view window, the current legacy volume visualisation, and the preview's map from grid channels to the
// channel mappings of a foreign cache. The classic window's drawing lives with the viewport preview
// (max/viewport/ClassicGPUPreviewMaxWindow.cpp), and so does its destructor, which deletes the visualisation.
#pragma once

#include <cstdint>
#include <string>

#include "cache/CacheIO.h"
#include "kyxutils/KyxArray.h"
#include "lmutils/base/HashMap.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"

// The legacy Direct3D 9 volume visualisation (max/viewport/VolumeVis.h); the preview makes and deletes the
// current one.
class VolumeVis;

// Null at load.
extern VolumeVis* currentVolumeVis;

// What a simulation run changes of a volume visualisation, whose state only the preview knows: a new frame
// that is not presented yet, and whether the run's frames are saved as images. A visualisation fills these in
// when it is made, so they are set whenever currentVolumeVis is.
struct VolumeVisRunMarks {
  void (*markFramePending)(VolumeVis* vis) = nullptr;
  void (*markSavingRunFrames)(VolumeVis* vis, bool saving) = nullptr;
};
extern VolumeVisRunMarks volumeVisRunMarks;

class RendComponentMaxGUI;

// The classic GPU preview: an extended viewport of the host and a redraw callback. The library registers
// it with the host when it attaches; the person opens it from the viewport menu. While it is open the current
// volume visualisation exists and draws every shown simulator after each viewport redraw.
class ClassicGPUPreviewMaxWindow : public ViewWindow, public RedrawViewsCallback {
 public:
  // One simulator to draw: its distance from the view's camera.
  struct SimDistance {
    float distance;
    INode* node;
    RendComponentMaxGUI* component;
  };
  // Sorts farthest first. A distance that is not a number counts as the farthest, so that the order stays
  // well-defined.
  class SimDistanceArray : public KYXUtils::KyxArray<SimDistance> {
   public:
    bool compare(const SimDistance& a, const SimDistance& b) const override;
  };

  // Deletes the current volume visualisation, if there is one.
  ~ClassicGPUPreviewMaxWindow() override;

  // ViewWindow.
  const MCHAR* GetName() override;
  // The outer window, a child of the parent at (x, y), with the drawing window inside; the volume
  // visualisation is made for the drawing window. Null when a window cannot be made.
  HWND CreateViewWindow(HWND parent, int x, int y, int w, int h) override;
  void DestroyViewWindow(HWND hwnd) override;
  // Only one while none is open.
  BOOL CanCreate() override { return currentVolumeVis == nullptr; }
  int NumberCanCreate() override { return 1; }

  // Draws the shown simulators after the host's viewports were redrawn.
  void proc(Interface* ip) override;
  // Closes the window; nothing when it is not shown.
  void close();
  bool isShown() const { return window != nullptr; }
  bool isVisible() const { return isShown() && visible; }
  // Places the drawing window again inside the window; nothing when it is not shown.
  void layout() { fitToViewport(); }
  // The drawing window in the window at the aspect of the active viewport or of the render output, and the
  // back buffer at the drawing size (or the render size).
  void fitToViewport();
  // One frame: every simulator under the scene's root, farthest first, over the selected one's background.
  void drawSimulators();
  // The classic preview's camera from the active view.
  void setupCamera();

  // The shown window and its drawing window; null while closed.
  HWND window = nullptr;
  HWND inner = nullptr;
  bool visible = false;
  // "gpu_img_rend_sz" of the last simulator prepared.
  bool useRenderSize = false;
  // What the last frame was given: background colour and alpha, and the gamma power.
  float background[4] = {0, 0, 0, 0};
  float gamma[4] = {1, 1, 1, 1};
  // The drawing order of the last frame.
  SimDistanceArray drawn;
  // The status line drawn over the image after the last frame; empty for none.
  std::u16string statusText;
};

// The one window of the process.
ClassicGPUPreviewMaxWindow& classicGPUPreviewWindow();

// Grid channel to the mappings of a foreign cache's channels onto it.
using GridMappingHashMap = LmUtils::HashMap<uint32_t, KYXUtils::KyxArray<CacheIO::GridMapping>>;
// Made for 10 entries at loads 0.8 and 0.25 (16 empty slots); the preview clears and rebuilds it with
// these values.
GridMappingHashMap& previewHashMap();
