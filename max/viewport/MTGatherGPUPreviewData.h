// Gathers one shading part of a cache frame for the GPU previews: one value (or one colour) per preview cell
// from a grid channel, dense or held by the OpenVDB library, at full resolution or downsampled (a preview
// cell takes the value of its first full-resolution cell; no averaging).
#pragma once

#include <cstdint>

#include "kyxutils/KyxParallel.h"

class KestrixFrameData;
class KestrixParams;
class KestrixPreviewRendererBase;
class VolumeShaderConfig;
template <class T>
class GridChannelProxy;

class MTGatherGPUPreviewData : public KYXUtils::KyxParallel {
 public:
  const char* getName() override { return "MTGatherGPUPreviewData"; }

  // Installs one of the three procs (the previous holder goes) and runs it on every job.
  void setProcAndRun(void (MTGatherGPUPreviewData::*proc)(KYXUtils::Job*));
  // clamp((value - offset) / span, 0, 1), one float per cell; a span of 0 or less gives 0.
  void gatherScalar(KYXUtils::Job* job);
  // The smoke colour table's entry at trunc((value - offset) * 8000 / span) in [0, 7999], three floats.
  void gatherColor(KYXUtils::Job* job);
  // The colour channels 7, 8 and 9, three floats.
  void gatherRGB(KYXUtils::Job* job);

  // "prv_dwnsmp": below 1 every cell is gathered over a linear range of the jobs.
  int32_t stepMinusOne = 0;
  int32_t firstCell[3] = {0, 0, 0};
  int32_t fullSize[3] = {0, 0, 0};
  int32_t size[3] = {0, 0, 0};
  // {offset, span}.
  float range[2] = {0, 0};
  float* output = nullptr;
  GridChannelProxy<float>* channel = nullptr;
  // RGB triples, 8000 entries.
  const float* colorTable = nullptr;
  KestrixFrameData* frame = nullptr;
  // The handles of channels 7, 8 and 9 for the RGB proc, taken from the frame before the run.
  GridChannelProxy<float>* rgbChannels[3] = {nullptr, nullptr, nullptr};

 private:
  // Calls visit(cellOut, x, y, z) for this job's cells: the output cell index and the full-resolution cell.
  template <class Visit>
  void forEachCell(KYXUtils::Job* job, Visit&& visit);
};

// Stores the sizes, the first cells, the table and the step minus one, and prepares the jobs: all of them
// over the linear range of the full grid without downsampling, else min(default count, downsampled nz) of
// them.
void setupGatherJob(MTGatherGPUPreviewData& job, const int32_t fullSize[3], const int32_t size[3],
                    const int32_t firstCell[3], const float* colorTable, int stepMinusOne);

// Gathers part 0 (fire), 1 (smoke colour) or 2 (smoke opacity) of the frame into the job's output. With
// update set, the part's channel range is read from the frame into the configuration and its table rebuilt at
// the time first (an opacity range below 0 is moved to start at 0 while "targ" is 0). A part without channel
// data or a job without output clears the output: one float per cell, three for the colour part (the only one
// that takes the colour channels). Cells: the frame's grid below factor 2, else `size`.
void gatherPreviewChannel(KestrixPreviewRendererBase& renderer, VolumeShaderConfig& config,
                          KestrixParams& params, int part, MTGatherGPUPreviewData& job,
                          KestrixFrameData* frame, const int32_t size[3], bool update, double time,
                          int factor);
