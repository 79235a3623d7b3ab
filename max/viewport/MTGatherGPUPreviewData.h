// One grid channel of a frame sampled at the GPU previews' resolution: every step-th cell along each axis,
// starting at the cell the preview grid's alignment puts first. Values are normalised over the render data's
// range of the channel (emission, transparency) or turned into colours (diffuse: through the diffuse colour
// table, or the colour channels themselves).
#pragma once

#include <cstdint>

#include "kyxutils/KyxParallel.h"
#include "platform/host/MaxTypes.h"
#include "sim/core/grid/GridChannelProxy.h"

class KestrixFrameData;
class RendComponentMaxGUI;

class MTGatherGPUPreviewData : public KYXUtils::KyxParallel {
 public:
  // What a gather produces.
  enum Mode { kEmission = 0, kDiffuse = 1, kTransparency = 2 };

  // The preview size, the first full-resolution cell per axis (relative to the frame's grid box), the step
  // and the frame the gathers read.
  void prepare(const int32_t size[3], const int32_t firstCell[3], int step, KestrixFrameData* frame);

  void doParallelJob(KYXUtils::Job* job) override;
  const char* getName() override { return "MTGatherGPUPreviewData"; }

  int32_t size[3] = {0, 0, 0};
  int32_t firstCell[3] = {0, 0, 0};
  int32_t step = 1;
  KestrixFrameData* frame = nullptr;
  // Set for one run: the mode, the channels read (three for colours), the range (minimum, span), the colour
  // table of kTableSize RGB entries for diffuse colours, and the output (one float per cell, or three for
  // colours).
  int mode = kTransparency;
  GridChannelProxy<float> sources[3];
  int sourceCount = 0;
  float range[2] = {0, 1};
  const float* colorTable = nullptr;
  float* out = nullptr;
};

// Gathers channel `mode` of the frame for a preview renderer at t. With refresh the channel's value range and
// the render data's tables of that kind are read again first (a transparency curve without "targ" moves a
// negative minimum to 0, the whole range moving up by it). Then, when out is given: the values when the
// channel exists, zeros otherwise (for diffuse, 3 floats per cell).
void gatherGPUPreviewChannel(RendComponentMaxGUI& component, int mode, MTGatherGPUPreviewData& job,
                             KestrixFrameData* frame, bool refresh, TimeValue t, float* out);
