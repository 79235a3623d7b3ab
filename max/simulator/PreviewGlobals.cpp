/*
 * Defines the preview's process-wide objects; the window and the map are file-local and reached
 * only through their accessors.
 */
#include "max/simulator/PreviewGlobals.h"

VolumeVis* currentVolumeVis = nullptr;
VolumeVisRunMarks volumeVisRunMarks;

namespace {

ClassicGPUPreviewMaxWindow gpuPreviewWindow;
GridMappingHashMap previewMap(10, 0.8f, 0.25f);

}  // namespace

ClassicGPUPreviewMaxWindow& classicGPUPreviewWindow() {
  return gpuPreviewWindow;
}

GridMappingHashMap& previewHashMap() {
  return previewMap;
}
