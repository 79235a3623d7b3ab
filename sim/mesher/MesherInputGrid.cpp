// The float grid that a mesh build meshes: a flat pure ocean, or the surface channel of a frame copied dense.
#include <cstring>

#include "kyxutils/Log.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/frame/OpenVDBIO.h"
#include "sim/core/grid/GridChannelProxy.h"
#include "sim/mesher/MesherParams.h"

using KYXUtils::logMessage;

int MesherParams::prepareSurfaceGrid(KestrixFrameData* sourceFrame, bool loadVelocity,
                                     KYXUtils::KyxArray<float, int64_t>& out) {
  if (pureOcean == 1) {
    const int64_t nx = gridSize[0], ny = gridSize[1], nz = gridSize[2];
    const int64_t cells = nx > 0 && ny > 0 && nz > 0 ? nx * ny * nz : 0;
    if (!out.setSize(cells, nullptr, true)) {
      logMessage(2, "Out of memory during Pure Ocean preparation!\n");
      return 0;
    }
    const int64_t layer = nx * ny;
    for (int64_t z = 0; z < nz; ++z) {
      const float value = float(z) <= oceanLevelCells ? 1.0f : 0.0f;
      float* row = out.data + z * layer;
      for (int64_t i = 0; i < layer; ++i) row[i] = value;
    }
    return 1;
  }
  if (surfaceChannel == 0) return 3;
  addFrameDataRef(sourceFrame, false);
  const int result = copySurfaceChannel(sourceFrame, loadVelocity, out);
  releaseFrameDataRef(sourceFrame);
  return result;
}

int MesherParams::copySurfaceChannel(KestrixFrameData* sourceFrame, bool loadVelocity,
                                     KYXUtils::KyxArray<float, int64_t>& out) {
  if (sourceFrame == nullptr) return 0;
  GridChannelProxy<float>* channel = sourceFrame->getGridChannel(surfaceChannel);
  if (channel == nullptr || !channel->allocated || channel->data == nullptr) return 0;
  for (int i = 0; i < 3; ++i) {
    if (sourceFrame->gridBox[3 + i] - sourceFrame->gridBox[i] != gridSize[i]) return 0;
  }
  const int64_t cells = int64_t(gridSize[0]) * gridSize[1] * gridSize[2];
  if (!out.setSize(cells, nullptr, true)) return 0;
  const GridChannelData& data = *channel->data;
  const int32_t* box = channel->box;
  if (data.external) {
    // Without a box the cell number cannot be turned into a coordinate.
    if (!channel->hasBox) return 0;
    const int64_t bx = int64_t(box[3]) - box[0], by = int64_t(box[4]) - box[1];
    if (bx <= 0 || by <= 0) return 0;
    for (int64_t i = 0; i < cells; ++i) {
      out[i] = ReadVDBvoxelAtCoord(data.externalBlock, data.externalWord(), int32_t(box[0] + i % bx),
                                   int32_t(box[1] + (i / bx) % by), int32_t(box[2] + i / (bx * by)));
    }
  } else {
    // The storage is addressed from the box minimum; a channel holding fewer values than the grid has cells
    // is refused instead of being read past its end.
    const int64_t sx = int64_t(box[3]) - box[0], sy = int64_t(box[4]) - box[1];
    const int64_t first = data.baseOffset + (int64_t(box[2]) * sy + box[1]) * sx + box[0];
    if (first < 0 || first > data.values.count || data.values.count - first < cells) return 0;
    if (cells > 0) memcpy(out.data, data.values.data + first, size_t(cells) * sizeof(float));
  }
  if (loadVelocity) {
    for (int id = 4; id <= 6; ++id) sourceFrame->getGridChannel(id);
  }
  return sourceFrame->hasChannel(4) && sourceFrame->hasChannel(5) && sourceFrame->hasChannel(6) ? 2 : 1;
}
