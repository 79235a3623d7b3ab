// The viewport preview's objects that exist from the moment the library is loaded: the classic GPU preview's
// view window, the current legacy volume visualisation, and the preview's map from grid channels to the
// channel mappings of a foreign cache. The preview that draws through them comes with its subsystem.
#pragma once

#include <cstdint>

#include "cache/CacheIO.h"
#include "kyxutils/KyxArray.h"
#include "lmutils/base/HashMap.h"
#include "platform/host/Interface.h"

// The legacy Direct3D 9 volume visualisation (max/viewport/VolumeVis.h); the preview makes and deletes the
// current one.
class VolumeVis;

// Null at load.
extern VolumeVis* currentVolumeVis;

// The classic GPU preview: an extended viewport of the host and a redraw callback. The library registers
// it with the host when it attaches. A host without an interactive user interface never shows it, so its
// redraws change nothing there.
class ClassicGPUPreviewMaxWindow : public ViewWindow, public RedrawViewsCallback {
 public:
  // Deletes the current volume visualisation, if there is one.
  ~ClassicGPUPreviewMaxWindow() override;

  // Called after the host's viewports are redrawn.
  void proc(Interface* ip) override;
  // Closes the window; nothing when it is not shown.
  void close();
  bool isShown() const { return window != nullptr; }
  bool isVisible() const { return isShown() && visible; }
  // Places the window again inside the active viewport; nothing when it is not shown.
  void layout();

  // The shown window; null while closed.
  HWND window = nullptr;
  bool visible = false;
};

// The one window of the process.
ClassicGPUPreviewMaxWindow& classicGPUPreviewWindow();

// Grid channel to the mappings of a foreign cache's channels onto it.
using GridMappingHashMap = LmUtils::HashMap<uint32_t, KYXUtils::KyxArray<CacheIO::GridMapping>>;
// Made for 10 entries at loads 0.8 and 0.25 (16 empty slots); the preview clears and rebuilds it with
// these values.
GridMappingHashMap& previewHashMap();
