// The ocean's share of a liquid channel at cell resolution: cells just below the ocean level that lie inside
// solid geometry take the ocean's liquid from an open neighbour, so that a surface meshed from the channel
// meets the walls without a gap. The reader of the solver's voxels tells which cells are solid.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "kyxutils/KyxParallel.h"
#include "sim/core/grid/Grid3DFLIP.h"
#include "sim/core/grid/GridChannelProxy.h"
#include "sim/core/frame/ParticlesToGrid.h"

// Reads the FLIP voxels behind the cells of a channel.
class FLIPVoxelReadIterator {
 public:
  explicit FLIPVoxelReadIterator(Grid3DFLIP* gridArg) : grid(gridArg) {}
  // Whether cell (x, y, z) lies in solid geometry: a voxel counted solid (unless only a deleting body covers
  // it), or a solid body of the voxel's list, or the container walls, that holds the cell's point.
  bool insideSolid(int32_t x, int32_t y, int32_t z);

  Grid3DFLIP* grid;
  int64_t voxel = 0;
};

namespace ParticlesToGrid {

template <class Iterator>
class AdjustGridForOceanMT : public KYXUtils::KyxParallel {
 public:
  explicit AdjustGridForOceanMT(const Iterator& reader) : iterator(reader) {}
  const char* getName() override { return "AdjustGridForOceanMT"; }
  void doParallelJob(KYXUtils::Job* job) override {
    Iterator reader = iterator;
    const int64_t sx = cellCounts[0], sy = cellCounts[1];
    float* dense = channel->getDenseData();
    auto value = [&](int64_t j, int32_t x, int32_t y, int32_t z) {
      return dense != nullptr ? dense[j] : channel->getValueAt(channel->box[0] + x, channel->box[1] + y, channel->box[2] + z);
    };
    for (int64_t j = job->begin; j < job->end; ++j) {
      if (stopFlag->load(std::memory_order_relaxed) != 0) return;
      const int32_t v[3] = {int32_t(j % sx), int32_t((j / sx) % sy), int32_t(j / (sx * sy))};
      float h = (float(level) + 0.5f) - float(v[axis]);
      if (h < 0.0f) continue;
      h = std::min(h, 1.0f);
      if (h < 0.5f || !reader.insideSolid(v[0], v[1], v[2])) continue;
      float result = value(j, v[0], v[1], v[2]);
      // An ocean beyond the grid holds the level at the walls. A closed container's liquid leaves the level
      // as it moves: there a cell takes the level's share only where the particles reach it (the estimate
      // is above 0); where the liquid has gone it stays dry.
      if (!oceanFeeds && !(result > 0.0f)) continue;
      bool open = false;
      for (int d = 0; d < 6 && !open; ++d) {
        int32_t w[3] = {v[0], v[1], v[2]};
        w[d % 3] += d < 3 ? -1 : 1;
        if (w[0] < 0 || w[1] < 0 || w[2] < 0 || w[0] >= cellCounts[0] || w[1] >= cellCounts[1] ||
            w[2] >= cellCounts[2])
          continue;
        if (reader.insideSolid(w[0], w[1], w[2])) continue;
        open = true;
        const int64_t k = w[0] + (w[1] + w[2] * sy) * sx;
        if (value(k, w[0], w[1], w[2]) > 0.5f) result = std::max(result, h);
      }
      // A cell walled in on every side takes the level's own share: full below the level, and at the level
      // the half that puts the surface on it, as a cell beside the liquid does. A full cell there would lift
      // the surface half a cell in the corners of a container. In a closed container only where the
      // particles' own estimate gives it at least half that share: a thin layer beside an edge of the
      // container reaches the edge's cells with a trace of liquid, which the full share would raise into a
      // column standing two cells from any particle.
      if (!open && (oceanFeeds || result >= 0.5f * h)) result = std::max(result, h);
      ParticlesToGrid::writeChannelCell(*channel, v[0], v[1], v[2], j, result);
    }
  }

  Iterator iterator;
  int32_t voxelCounts[3] = {};
  const std::atomic<int32_t>* stopFlag = nullptr;
  int32_t cellCounts[3] = {};
  GridChannelProxy<float>* channel = nullptr;
  int32_t level = 0;
  int32_t axis = 0;
  bool oceanFeeds = true;
};

// Raises the solid cells of the channel (over cellCounts from its box minimum) at and below level L along
// `axis` to the ocean's liquid, on the given jobs: those beside liquid and those walled in, and without an
// ocean beyond the grid that feeds it (oceanFeeds false: a closed container) only those the particles
// reach. A dense channel shorter than the cells is left alone.
template <class Iterator>
void adjustGridForOcean(const Iterator& iterator, const int32_t (&voxelCounts)[3],
                        const int32_t (&cellCounts)[3], GridChannelProxy<float>& channel, int32_t level,
                        int32_t axis, bool oceanFeeds, const std::atomic<int32_t>& stopFlag,
                        KYXUtils::JobSet* jobs, int threads) {
  const int64_t cells = int64_t(cellCounts[0]) * cellCounts[1] * cellCounts[2];
  if (!channel.allocated || channel.data == nullptr || axis < 0 || axis > 2 || cells <= 0) return;
  // The library's voxel entry is not made for many writers at once.
  if (channel.isExternal()) threads = 1;
  else if (channel.data->values.count < cells) return;
  AdjustGridForOceanMT<Iterator> job(iterator);
  std::copy(voxelCounts, voxelCounts + 3, job.voxelCounts);
  job.stopFlag = &stopFlag;
  std::copy(cellCounts, cellCounts + 3, job.cellCounts);
  job.channel = &channel;
  job.level = level;
  job.axis = axis;
  job.oceanFeeds = oceanFeeds;
  job.createJobs(channel.isExternal() ? nullptr : jobs, threads, nullptr, nullptr);
  job.distributeRange(cells);
  job.run(0, nullptr);
}

}  // namespace ParticlesToGrid
