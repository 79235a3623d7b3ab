/*
 * Resamples one grid channel of a frame into a flat float array for a GPU preview. prepare fixes
 * the lattice (size, first cell, step) and the frame, and has to come before
 * gatherGPUPreviewChannel, which picks the source channels and the range, fills the job's per-run
 * fields and runs doParallelJob on the workers. If the frame passed is not the one prepared, the
 * output is zeros. The output pointer is held for a single run, and the grid proxies for a single
 * call.
 */
#include "max/viewport/MTGatherGPUPreviewData.h"

#include <algorithm>
#include <cstring>

#include "max/viewport/RendComponentMaxGUI.h"
#include "sim/core/frame/KestrixFrameData.h"

void MTGatherGPUPreviewData::prepare(const int32_t sizeArg[3], const int32_t firstCellArg[3], int stepArg,
                                     KestrixFrameData* frameArg) {
  std::copy(sizeArg, sizeArg + 3, size);
  std::copy(firstCellArg, firstCellArg + 3, firstCell);
  // A step of 0 would make each output cell along an axis read the same grid cell, so 1 is the
  // least.
  step = std::max(stepArg, 1);
  frame = frameArg;
}

void MTGatherGPUPreviewData::doParallelJob(KYXUtils::Job* job) {
  const int jobs = jobSet && jobSet->count > 0 ? jobSet->count : 1;
  if (!frame || !out) return;
  const int64_t nx = size[0], ny = size[1], nz = size[2];
  const int32_t* box = frame->gridBox;
  const int perCell = mode == kDiffuse ? 3 : 1;
  const float span = range[1];
  // A channel with zero span gets scale 0, so its values normalise to 0 and nothing is divided by
  // zero.
  const float scale = span != 0.0f ? 1.0f / span : 0.0f;
  // Worker j takes slices j, j + jobs, j + 2 * jobs and so on, so no two workers write the same
  // cell: with 4 jobs, worker 1 fills z = 1, 5, 9.
  for (int64_t z = job->index; z < nz; z += jobs)
    for (int64_t y = 0; y < ny; ++y)
      for (int64_t x = 0; x < nx; ++x) {
        float* cell = out + perCell * (x + nx * (y + ny * z));
        const int32_t c[3] = {int32_t(box[0] + firstCell[0] + x * step),
                              int32_t(box[1] + firstCell[1] + y * step),
                              int32_t(box[2] + firstCell[2] + z * step)};
        float v[3] = {0, 0, 0};
        for (int s = 0; s < sourceCount; ++s) {
          const GridChannelProxy<float>& h = sources[s];
          // The upper bounds are exclusive. A cell outside the channel's box reads 0 before
          // normalising, so with a nonzero minimum it does not come out as 0.
          const bool inside = c[0] >= h.box[0] && c[0] < h.box[3] && c[1] >= h.box[1] && c[1] < h.box[4] &&
                              c[2] >= h.box[2] && c[2] < h.box[5];
          v[s] = inside ? h.getValueAt(c[0], c[1], c[2]) : 0.0f;
        }
        if (mode != kDiffuse) {
          // Not clamped, unlike the table lookup below. The second range entry is a span: with
          // {300, 700} a value of 650 gives 0.5.
          cell[0] = (v[0] - range[0]) * scale;
        } else if (sourceCount == 3) {
          std::copy(v, v + 3, cell);
        } else {
          const float u = std::clamp((v[0] - range[0]) * scale, 0.0f, 1.0f);
          // u = 1 would index one entry past the table, so it is held at the last one.
          const int i = std::min(int(u * float(KestrixVolumeRenderLUTholder::kTableSize)),
                                 KestrixVolumeRenderLUTholder::kTableSize - 1);
          for (int k = 0; k < 3; ++k) cell[k] = colorTable ? colorTable[3 * i + k] : u;
        }
      }
}

void gatherGPUPreviewChannel(RendComponentMaxGUI& component, int mode, MTGatherGPUPreviewData& job,
                             KestrixFrameData* frame, bool refresh, TimeValue t, float* out) {
  int codes[3];
  readShaderChannelArgs(component, codes);
  const int table = mode == MTGatherGPUPreviewData::kEmission ? KestrixVolumeRenderLUTholder::kEmissionRange
                    : mode == MTGatherGPUPreviewData::kDiffuse
                        ? KestrixVolumeRenderLUTholder::kDiffuseRange
                        : KestrixVolumeRenderLUTholder::kTransparencyRange;
  // Points into the component, so the change of the minimum below is kept there and the run reads
  // the refreshed values.
  float* range = table == KestrixVolumeRenderLUTholder::kEmissionRange  ? component.emissionRange
                 : table == KestrixVolumeRenderLUTholder::kDiffuseRange ? component.diffuseRange
                                                                        : component.transparencyRange;
  if (refresh) {
    component.updateLutRange(table, component, frame, false);
    // Only the minimum is written. The range {-2, 10} covers -2 to 8 and becomes {0, 10}, covering
    // 0 to 10.
    if (mode == MTGatherGPUPreviewData::kTransparency && component.getInt("targ", 0, 0) == 0 &&
        range[0] < 0.0f)
      range[0] = 0.0f;
    if (mode == MTGatherGPUPreviewData::kEmission) component.buildEmissionTablesAt(t);
    if (mode == MTGatherGPUPreviewData::kDiffuse) component.buildDiffuseColorTableAt(t);
    if (mode == MTGatherGPUPreviewData::kTransparency) component.buildTransparencyTableAt(t);
  }
  if (!out) return;
  const int64_t cells = int64_t(job.size[0]) * job.size[1] * job.size[2];
  const int perCell = mode == MTGatherGPUPreviewData::kDiffuse ? 3 : 1;
  const int code = codes[table];
  job.sourceCount = 0;
  if (frame && code != -1) {
    // Code -2 selects channels 7, 8 and 9 together; any other code reaching here names one
    // channel.
    const int ids[3] = {code == -2 ? 7 : code, 8, 9};
    const int wanted = code == -2 ? 3 : 1;
    for (int s = 0; s < wanted; ++s) {
      GridChannelProxy<float>* h = frame->getGridChannel(ids[s]);
      if (!h || !h->allocated || !h->data) break;
      job.sources[s] = *h;
      job.sourceCount = s + 1;
    }
    // All or nothing: two of three colour channels count as none, and the output is zeros.
    if (job.sourceCount != wanted) job.sourceCount = 0;
  }
  if (job.sourceCount == 0 || job.frame != frame) {
    std::fill(out, out + perCell * cells, 0.0f);
  } else {
    job.mode = mode;
    job.range[0] = range[0];
    job.range[1] = range[1];
    job.colorTable = component.diffuseColorTable;
    job.out = out;
    job.createJobs(nullptr, -1, nullptr, nullptr);
    job.run(0, nullptr);
    job.out = nullptr;
  }
  for (GridChannelProxy<float>& h : job.sources) h.release();
  job.sourceCount = 0;
}
