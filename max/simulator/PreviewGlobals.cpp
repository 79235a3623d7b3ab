#include "max/simulator/PreviewGlobals.h"

#include "max/viewport/VolumeVis.h"

VolumeVis* currentVolumeVis = nullptr;
VolumeVisRunMarks volumeVisRunMarks;

namespace {

ClassicGPUPreviewMaxWindow gpuPreviewWindow;
GridMappingHashMap previewMap(10, 0.8f, 0.25f);

}  // namespace

ClassicGPUPreviewMaxWindow::~ClassicGPUPreviewMaxWindow() {
  delete currentVolumeVis;
  currentVolumeVis = nullptr;
}

ClassicGPUPreviewMaxWindow& classicGPUPreviewWindow() {
  return gpuPreviewWindow;
}

GridMappingHashMap& previewHashMap() {
  return previewMap;
}
