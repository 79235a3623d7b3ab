#include "max/viewport/MTGatherGPUPreviewData.h"

#include <algorithm>
#include <cstring>

#include "shading/KestrixParams.h"
#include "shading/KestrixVolumeRenderLUTholder.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/frame/OpenVDBIO.h"
#include "sim/core/grid/GridChannelProxy.h"

namespace {

// The value of a cell given relative to a channel's box: dense storage or the OpenVDB library's grid at the
// box minimum plus the cell; cells outside the box read 0.
struct GpuGatherCellReader {
  explicit GpuGatherCellReader(const GridChannelProxy<float>* h) {
    if (!h || !h->allocated || !h->data) return;
    for (int k = 0; k < 3; ++k) {
      minimum[k] = h->box[k];
      extent[k] = std::max<int64_t>(0, int64_t(h->box[3 + k]) - h->box[k]);
    }
    if (h->data->external) {
      block = h->data->externalBlock;
      word = h->data->externalWord();
    } else if (h->data->values.data) {
      dense = h->data->values.data + h->data->baseOffset;
    }
  }
  bool holdsData() const { return dense || block; }
  float at(int64_t x, int64_t y, int64_t z) const {
    if (x < 0 || y < 0 || z < 0 || x >= extent[0] || y >= extent[1] || z >= extent[2]) return 0.0f;
    if (dense) return dense[(z * extent[1] + y) * extent[0] + x];
    return block ? ReadVDBvoxelAtCoord(block, word, int32_t(minimum[0] + x), int32_t(minimum[1] + y),
                                       int32_t(minimum[2] + z))
                 : 0.0f;
  }

  const float* dense = nullptr;
  void* block = nullptr;
  int32_t word = 0;
  int64_t minimum[3] = {0, 0, 0};
  int64_t extent[3] = {0, 0, 0};
};

bool gpuGatherHoldsData(const GridChannelProxy<float>* h) {
  return GpuGatherCellReader(h).holdsData();
}

}  // namespace

template <class Visit>
void MTGatherGPUPreviewData::forEachCell(KYXUtils::Job* job, Visit&& visit) {
  if (stepMinusOne < 1) {
    const int64_t nx = fullSize[0], ny = fullSize[1];
    if (nx <= 0 || ny <= 0) return;
    for (int64_t i = job->begin; i < job->end; ++i) visit(i, i % nx, (i / nx) % ny, i / (nx * ny));
    return;
  }
  const int64_t f = int64_t(stepMinusOne) + 1;
  const int32_t jobs = jobSet ? std::max(jobSet->count, 1) : 1;
  const int64_t block = size[2] / jobs;
  const int64_t zBegin = block * job->index;
  const int64_t zEnd = job->index == jobs - 1 ? size[2] : zBegin + block;
  int64_t out = zBegin * size[0] * size[1];
  for (int64_t z = zBegin; z < zEnd; ++z)
    for (int64_t y = 0; y < size[1]; ++y)
      for (int64_t x = 0; x < size[0]; ++x, ++out)
        visit(out, firstCell[0] + x * f, firstCell[1] + y * f, firstCell[2] + z * f);
}

void MTGatherGPUPreviewData::setProcAndRun(void (MTGatherGPUPreviewData::*proc)(KYXUtils::Job*)) {
  runMTJobProc(this, proc, nullptr);
}

void MTGatherGPUPreviewData::gatherScalar(KYXUtils::Job* job) {
  const GpuGatherCellReader reader(channel);
  const float offset = range[0];
  const float inverse = range[1] > 0.0f ? 1.0f / range[1] : 0.0f;
  forEachCell(job, [&](int64_t out, int64_t x, int64_t y, int64_t z) {
    output[out] = std::clamp((reader.at(x, y, z) - offset) * inverse, 0.0f, 1.0f);
  });
}

void MTGatherGPUPreviewData::gatherColor(KYXUtils::Job* job) {
  const GpuGatherCellReader reader(channel);
  const float offset = range[0];
  // A span of 0 or less (a constant channel) takes the first entry instead of dividing by it.
  const float scale = range[1] > 0.0f ? 8000.0f / range[1] : 0.0f;
  forEachCell(job, [&](int64_t out, int64_t x, int64_t y, int64_t z) {
    const float position = (reader.at(x, y, z) - offset) * scale;
    // Written so that NaN takes entry 0.
    const int index = position > 0.0f ? int(std::min(position, 7999.0f)) : 0;
    float* o = output + 3 * out;
    if (colorTable)
      memcpy(o, colorTable + 3 * index, 3 * sizeof(float));
    else
      o[0] = o[1] = o[2] = 0.0f;
  });
}

void MTGatherGPUPreviewData::gatherRGB(KYXUtils::Job* job) {
  const GpuGatherCellReader readers[3] = {GpuGatherCellReader(rgbChannels[0]),
                                          GpuGatherCellReader(rgbChannels[1]),
                                          GpuGatherCellReader(rgbChannels[2])};
  forEachCell(job, [&](int64_t out, int64_t x, int64_t y, int64_t z) {
    for (int c = 0; c < 3; ++c) output[3 * out + c] = readers[c].at(x, y, z);
  });
}

void setupGatherJob(MTGatherGPUPreviewData& job, const int32_t fullSize[3], const int32_t size[3],
                    const int32_t firstCell[3], const float* colorTable, int stepMinusOne) {
  std::copy(fullSize, fullSize + 3, job.fullSize);
  std::copy(size, size + 3, job.size);
  std::copy(firstCell, firstCell + 3, job.firstCell);
  job.colorTable = colorTable;
  job.stepMinusOne = stepMinusOne;
  if (stepMinusOne < 1) {
    job.createJobs(nullptr, -1, nullptr, nullptr);
    job.distributeRange(std::max<int64_t>(0, int64_t(fullSize[0]) * fullSize[1] * fullSize[2]));
  } else {
    job.createJobs(nullptr, std::max(1, std::min(job.getDefaultThreadCount(), size[2])), nullptr, nullptr);
  }
}

void gatherPreviewChannel(KestrixPreviewRendererBase&, VolumeShaderConfig& config, KestrixParams& params,
                          int part, MTGatherGPUPreviewData& job, KestrixFrameData* frame,
                          const int32_t size[3], bool update, double time, int factor) {
  if (part < 0 || part > 2) return;
  int codes[3];
  readShaderChannelArgs(params, codes);
  const int code = codes[part];
  int64_t cells = int64_t(size[0]) * size[1] * size[2];
  if (factor < 2 && frame)
    cells = int64_t(frame->gridBox[3] - frame->gridBox[0]) * (frame->gridBox[4] - frame->gridBox[1]) *
            (frame->gridBox[5] - frame->gridBox[2]);
  const int perCell = part == 1 ? 3 : 1;
  auto clear = [&] {
    if (job.output && cells > 0) std::fill(job.output, job.output + perCell * cells, 0.0f);
  };
  if (code == -1 || !frame) return clear();
  if (code == -2) {
    // The colour channels are three floats per cell: only the smoke colour's buffer has room for them.
    if (part != 1) return clear();
    for (int c = 0; c < 3; ++c) job.rgbChannels[c] = frame->getGridChannel(7 + c);
    if (job.output && gpuGatherHoldsData(job.rgbChannels[0]) && gpuGatherHoldsData(job.rgbChannels[1]) &&
        gpuGatherHoldsData(job.rgbChannels[2]))
      return job.setProcAndRun(&MTGatherGPUPreviewData::gatherRGB);
    return clear();
  }
  float* range = part == 0   ? config.emissionRange
                 : part == 1 ? config.diffuseRange
                             : config.transparencyRange;
  GridChannelProxy<float>* channel = frame->getGridChannel(code);
  if (update) {
    frame->getChannelRange(code, range);
    if (part == 2 && params.getInt("targ", time, 0) == 0 && range[0] < 0.0f) {
      range[1] += range[0];
      range[0] = 0.0f;
    }
    if (part == 0)
      config.buildEmissionTablesAt(time);
    else if (part == 1)
      config.buildDiffuseColorTableAt(time);
    else
      config.buildTransparencyTableAt(time);
  }
  if (!job.output || !gpuGatherHoldsData(channel)) return clear();
  job.channel = channel;
  job.range[0] = range[0];
  job.range[1] = range[1];
  if (part == 1) {
    job.colorTable = config.diffuseColorTable;
    job.setProcAndRun(&MTGatherGPUPreviewData::gatherColor);
  } else {
    job.setProcAndRun(&MTGatherGPUPreviewData::gatherScalar);
  }
}
