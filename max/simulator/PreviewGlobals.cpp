#include "max/simulator/PreviewGlobals.h"

#include "max/viewport/VolumeVis.h"
#include "platform/win32/WinUser.h"

VolumeVis* currentVolumeVis = nullptr;

namespace {

ClassicGPUPreviewMaxWindow gpuPreviewWindow;
GridMappingHashMap previewMap(10, 0.8f, 0.25f);

}  // namespace

ClassicGPUPreviewMaxWindow::~ClassicGPUPreviewMaxWindow() {
  delete currentVolumeVis;
  currentVolumeVis = nullptr;
}

void ClassicGPUPreviewMaxWindow::proc(Interface*) {
  // Only a shown window has a volume to draw; drawing it comes with the preview.
}

void ClassicGPUPreviewMaxWindow::close() {
  if (!window) return;
  DestroyWindow(window);
  window = nullptr;
  visible = false;
}

void ClassicGPUPreviewMaxWindow::layout() {
  // Only a shown window is placed; it is shown only by the preview's own command.
}

ClassicGPUPreviewMaxWindow& classicGPUPreviewWindow() {
  return gpuPreviewWindow;
}

GridMappingHashMap& previewHashMap() {
  return previewMap;
}
