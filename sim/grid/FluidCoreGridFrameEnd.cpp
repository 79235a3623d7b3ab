// The end of an output frame in the grid solver's step: the wavelet energy of the frame (keep-wavelet), the
// new-frame hand-over in which the main thread exports and saves the solver, the reset of the advection
// origin and the frame time.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/WaveletFilters.h"

namespace {

constexpr int kAdvectionOriginX = 15;
constexpr int kWaveletU = 19;
// Voxel flag bits of the wavelet pass's fill: filled in the current pass, has an energy value.
constexpr uint32_t kFilledNow = 1u << 26;
constexpr uint32_t kHasEnergy = 1u << 27;
constexpr int kFillPasses = 4;

inline bool holds(const KYXUtils::KyxArray<float, int64_t>& array, int64_t cells) {
  return array.data != nullptr && array.count >= cells;
}

// Walks the cells [start, end) with their coordinates, x fastest.
template <class Body>
void forCells(const BaseGrid3D& g, int64_t start, int64_t end, Body body) {
  if (start >= end) return;
  const int64_t slice = int64_t(g.nx) * g.ny;
  int x = int(start % g.nx), y = int((start / g.nx) % g.ny), z = int(start / slice);
  for (int64_t i = start; i < end; ++i) {
    if (!body(i, x, y, z)) return;
    if (++x == g.nx) {
      x = 0;
      if (++y == g.ny) {
        y = 0;
        ++z;
      }
    }
  }
}

// The block of lines [first, last) of thread t when `lines` lines are split over T threads in blocks of
// ceil(lines / T).
inline void lineBlock(int64_t lines, int thread, int threads, int64_t* first, int64_t* last) {
  const int64_t block = (lines + threads - 1) / threads;
  *first = std::min(lines, block * thread);
  *last = std::min(lines, *first + block);
}

}  // namespace

float FluidCoreGrid::waveletDerivative(const Vec3i& coords, int64_t index, const float* channel,
                                       const Vec3i& size, int axis) {
  const int a = axis == 0 ? coords.x : axis == 1 ? coords.y : coords.z;
  const int n = axis == 0 ? size.x : axis == 1 ? size.y : size.z;
  const int64_t step = axis == 0 ? 1 : axis == 1 ? int64_t(size.x) : int64_t(size.x) * size.y;
  return waveletDifference(a, n, [&](int k) { return channel[index + k * step]; });
}

void FluidCoreGrid::computeWaveletEnergy(int thread) {
  Grid3D& g = voxelGrid;
  const int64_t cells = g.getVoxelCount();
  for (const auto& aux : waveletAux) {
    if (!holds(aux, cells)) return;
  }
  float* energy = waveletAux[0].data;
  float* bandA = waveletAux[1].data;
  float* bandB = waveletAux[2].data;
  BaseVoxel* voxels = g.voxels.data;
  const VT* vt = g.destinations.data;
  const Vec3i size = {g.nx, g.ny, g.nz};
  const float fn[3] = {float(g.nx), float(g.ny), float(g.nz)};
  bool haveUvw = true;
  const float* derivativeSource[3];
  float* uvw[3];
  for (int c = 0; c < 3; ++c) {
    const int k = kWaveletU + c;
    haveUvw = haveUvw && holds(channels[k], cells);
    uvw[c] = channels[k].data;
    // The advection leaves its unblended result in the scratch arrays; without one the committed values
    // stand in.
    derivativeSource[c] = holds(channelScratch[k], cells) ? channelScratch[k].data : channels[k].data;
  }
  auto stopped = [this] { return stopFlag.load(std::memory_order_relaxed) != 0; };

  int64_t start, end;
  getThreadCells(thread, &start, &end);
  forCells(g, start, end, [&](int64_t i, int x, int y, int z) {
    if (stopped()) return false;
    const VT& w = vt[i];
    energy[i] = 0.5f * (w.vx * w.vx + w.vy * w.vy + w.vz * w.vz);
    std::atomic_ref<uint32_t>(voxels[i].flags)
        .fetch_and(~(kFilledNow | kHasEnergy), std::memory_order_relaxed);
    if (!haveUvw) return true;
    const int c[3] = {x, y, z};
    const int n[3] = {g.nx, g.ny, g.nz};
    bool reset = false;
    for (int k = 0; k < 3; ++k) {
      if (c[k] == 1 || c[k] == n[k] - 1) return true;
      if (c[k] < 2 || c[k] > n[k] - 2) reset = true;
    }
    if (!reset) {
      float m[9];
      for (int axis = 0; axis < 3; ++axis) {
        for (int ch = 0; ch < 3; ++ch)
          m[axis * 3 + ch] = waveletDerivative({x, y, z}, i, derivativeSource[ch], size, axis);
      }
      const float det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                        m[2] * (m[3] * m[7] - m[4] * m[6]);
      reset = std::fabs(det) > 0.001f && !isMildJacobian(m, det);
    }
    if (reset) {
      uvw[0][i] = float(x) / fn[0];
      uvw[1][i] = float(y) / fn[1];
      uvw[2][i] = float(z) / fn[2];
    }
    return true;
  });

  // Solid cells take the mean energy of their free or already filled neighbours, spreading one layer per
  // pass. A cell filled in a pass counts as filled only from the next pass on, so that what a cell reads
  // does not depend on which thread filled its neighbours first.
  for (int pass = 0; pass < kFillPasses; ++pass) {
    if (syncPhase() != 0) return;
    if (pass > 0) {
      for (int64_t i = start; i < end; ++i) {
        std::atomic_ref<uint32_t> word(voxels[i].flags);
        if (word.load(std::memory_order_relaxed) & kFilledNow)
          word.fetch_or(kHasEnergy, std::memory_order_relaxed);
      }
      if (syncPhase() != 0) return;
    }
    for (int64_t i = start; i < end && !stopped(); ++i) {
      std::atomic_ref<uint32_t> word(voxels[i].flags);
      const uint32_t f = word.load(std::memory_order_relaxed);
      if (!isSolid(f) || (f & kHasEnergy)) continue;
      float sum = 0.0f;
      int found = 0;
      for (int d = 0; d < 6; ++d) {
        const int64_t n = neighbourOf(g, i, d);
        if (n == i) continue;
        const uint32_t nf = std::atomic_ref<uint32_t>(voxels[n].flags).load(std::memory_order_relaxed);
        if (isSolid(nf) && !(nf & kHasEnergy)) continue;
        sum += energy[n];
        ++found;
      }
      if (found > 0) {
        energy[i] = sum / float(found);
        word.fetch_or(kFilledNow, std::memory_order_relaxed);
      }
    }
  }

  // Band split: down-sample along x, y, z, up-sample back along z, y, x; the difference to the original is
  // the high band.
  // The same thread set as getThreadCells: thread -1 (or no synchroniser) does every line itself.
  const int threads = thread < 0 ? 1 : getSimThreadCount();
  const int t = thread < 0 ? 0 : thread;
  const int nx = g.nx, ny = g.ny, nz = g.nz;
  const int hx = (nx + 1) / 2, hy = (ny + 1) / 2;
  const int64_t slice = int64_t(nx) * ny;
  struct Pass {
    int axis;  // 0 x, 1 y, 2 z
    bool down;
    const float* in;
    float* out;
  };
  const Pass passes[6] = {{0, true, energy, bandA}, {1, true, bandA, bandB},  {2, true, bandB, bandA},
                          {2, false, bandA, bandB}, {1, false, bandB, bandA}, {0, false, bandA, bandB}};
  for (const Pass& p : passes) {
    if (syncPhase() != 0) return;
    // Lines along x: (y, z); along y: (x < hx, z); along z: (x < hx, y < hy).
    const int64_t lines = p.axis == 0 ? int64_t(ny) * nz : p.axis == 1 ? int64_t(hx) * nz : int64_t(hx) * hy;
    const int n = p.axis == 0 ? nx : p.axis == 1 ? ny : nz;
    const int stride = p.axis == 0 ? 1 : p.axis == 1 ? nx : int(slice);
    int64_t first, last;
    lineBlock(lines, t, threads, &first, &last);
    for (int64_t l = first; l < last && !stopped(); ++l) {
      int64_t base;
      if (p.axis == 0) {
        base = l * nx;
      } else if (p.axis == 1) {
        base = (l % hx) + (l / hx) * slice;
      } else {
        base = (l % hx) + (l / hx) * nx;
      }
      if (p.down) {
        waveletDownsample(p.in + base, p.out + base, n, stride);
      } else {
        waveletUpsample(p.in + base, p.out + base, n, stride);
      }
    }
  }
  if (syncPhase() != 0) return;
  for (int64_t i = start; i < end && !stopped(); ++i)
    energy[i] = std::sqrt(2.0f * std::fabs(energy[i] - bandB[i]));
}

int FluidCoreGrid::endFrame(int thread) {
  auto stopped = [this] { return stopFlag.load(std::memory_order_relaxed) != 0; };
  if ((loadFlags() & kKeepWavelet) && !stopped()) computeWaveletEnergy(thread);

  syncPhase();
  if (thread <= 0 && !stopped()) {
    stats.simTime = stats.frameEndTime;
    const double now = getTimeSeconds();
    stats.lastFrameDuration = now - lastFrameMark;
    lastFrameMark = now;
    if (synchronizer != nullptr) synchronizer->transferCtrlToMainThread(SimThreadSynchronizer::etNewFrame);
  }

  syncPhase();
  Grid3D& g = voxelGrid;
  const int64_t cells = g.getVoxelCount();
  if (!stopped() && holds(channels[kAdvectionOriginX], cells) &&
      holds(channels[kAdvectionOriginX + 1], cells) && holds(channels[kAdvectionOriginX + 2], cells)) {
    float* ox = channels[kAdvectionOriginX].data;
    float* oy = channels[kAdvectionOriginX + 1].data;
    float* oz = channels[kAdvectionOriginX + 2].data;
    const float fn[3] = {float(g.nx), float(g.ny), float(g.nz)};
    int64_t start, end;
    getThreadCells(thread, &start, &end);
    forCells(g, start, end, [&](int64_t i, int x, int y, int z) {
      if (stopped()) return false;
      ox[i] = float(x) / fn[0];
      oy[i] = float(y) / fn[1];
      oz[i] = float(z) / fn[2];
      return true;
    });
  }

  syncPhase();
  if (thread <= 0) stats.frameEndTime += params.frameDuration;
  return stopFlag.load(std::memory_order_relaxed);
}
