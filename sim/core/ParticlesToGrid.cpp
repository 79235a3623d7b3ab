/*
 * Turns a set of particles into values on a voxel grid by way of a half grid, whose cells span two
 * voxels on each axis. particlesToHalfGrid must come first: it links the particles of each half
 * cell into a list. particlesAndHalfGridToFullGrid and particleChannelToGrid then only read those
 * lists, the one to estimate how full each voxel is, the other to average a particle channel into
 * the voxels and spread it a little beyond them. The two copy classes move plain arrays into grid
 * channels. All of this runs as parallel jobs, and an abort can leave partial results.
 */
#include "sim/core/ParticlesToGrid.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "kyxutils/Log.h"
#include "sim/core/OpenVDBIO.h"

namespace ParticlesToGrid {

namespace {

using KYXUtils::Job;

// Never 0, as the jobs divide and step by it; without a job set the work counts as one share.
int jobCount(const KYXUtils::KyxParallel& p) {
  return p.jobSet && p.jobSet->count > 0 ? p.jobSet->count : 1;
}

// The half cell of a position, false when it lies outside the half grid (or is not a number).
bool halfCellOf(const float* p, const int32_t (&half)[3], int32_t (&cell)[3]) {
  for (int a = 0; a < 3; ++a) {
    // 7.9 gives 3.95 and so half cell 3; -0.1 gives -1 and fails. The range test comes before the
    // cast because converting a NaN or an out-of-range float to an integer is undefined.
    const float h = std::floor(p[a] * 0.5f);
    if (!(h >= 0.0f) || !(h < float(half[a]))) return false;
    cell[a] = int32_t(h);
  }
  return true;
}

// Binning in two runs without locks. The first run finds each particle's half cell (its own range of
// particles), clears its share of the table and sorts its range's indices by the job that owns their half
// cell's slab of 4096 half cells (keeping index order within each part). In the second each job links the
// particles of its own slabs, taking its part of every range in index order and putting each in front: every
// list runs from the highest index down, whatever the job count.
class ParticlesToHalfGridMT : public KYXUtils::KyxParallel {
 public:
  // Half cell 5000 lies in slab 5000 >> 12 = 1, which belongs to job 1 when there are two or more
  // jobs.
  static constexpr int kSlabShift = 12;

  ParticlesToHalfGridMT(const BasePrtHolder& sourceArg, int64_t countArg, int32_t* nextArg, VoxelFLIP* cellsArg,
                        int64_t cellTotalArg, int32_t* cellOfArg, int32_t* orderArg, const int32_t (&halfArg)[3],
                        const std::atomic<int32_t>& abortArg)
      : source(sourceArg),
        particleCount(countArg),
        next(nextArg),
        cells(cellsArg),
        cellTotal(cellTotalArg),
        cellOf(cellOfArg),
        order(orderArg),
        half{halfArg[0], halfArg[1], halfArg[2]},
        abort(abortArg) {}
  const char* getName() override { return "ParticlesToHalfGridMT"; }

  // Sized for the job count before the first run.
  void prepareParts(int jobs) {
    // One row of jobs + 1 entries for each job. The count must be the one that doParallelJob sees,
    // as both runs work out their row positions from it.
    parts.assign(size_t(jobs) * size_t(jobs + 1), 0);
    rangeStart.assign(size_t(jobs), 0);
    slabOwner.resize(size_t(cellTotal >> kSlabShift) + 1);
    for (size_t k = 0; k < slabOwner.size(); ++k) slabOwner[k] = int32_t(int64_t(k) % jobs);
  }

  void doParallelJob(Job* job) override {
    const int m = jobCount(*this);
    if (job->arg == 0) {
      // Clearing belongs to the first run: the second links cells all over the table, and a late
      // clearing would wipe lists already made.
      for (int64_t c = cellTotal * job->index / m; c < cellTotal * (job->index + 1) / m; ++c) cells[c] = VoxelFLIP();
      // parts[j * (m + 1) + o]: where job j's particles of owner o start in order[] (o = m: the range's end).
      int64_t* part = parts.data() + size_t(job->index) * size_t(m + 1);
      rangeStart[size_t(job->index)] = job->begin;
      std::fill(part, part + m + 1, 0);
      for (int64_t i = job->begin; i < job->end; ++i) {
        if ((i & 4095) == 0 && abort.load(std::memory_order_relaxed) != 0) return;
        next[i] = -1;
        int32_t c[3];
        const int32_t cell = halfCellOf(source.getPosition(i), half, c)
                                 ? int32_t(c[0] + int64_t(half[0]) * (c[1] + int64_t(half[1]) * c[2]))
                                 : -1;
        cellOf[i] = cell;
        // Counted one entry ahead, so that the running sum below turns the counts into starts in
        // place: begin = 100 with 3 and 5 particles for two owners gives 100, 103, 108.
        if (cell >= 0) ++part[ownerOf(cell) + 1];
      }
      part[0] = job->begin;
      for (int o = 0; o < m; ++o) part[o + 1] += part[o];
      // The fill positions run from each part's start; the starts are restored after.
      for (int64_t i = job->begin; i < job->end; ++i) {
        if (cellOf[i] >= 0) order[part[ownerOf(cellOf[i])]++] = int32_t(i);
      }
      // Filling has pushed each start up to the end of its part (103, 108, 108 in that example).
      // Shifting by one entry and resetting the first gives 100, 103, 108 again.
      for (int o = m; o > 0; --o) part[o] = part[o - 1];
      part[0] = job->begin;
      return;
    }
    // The ranges in index order.
    std::vector<int> ranges(static_cast<size_t>(m));
    for (int j = 0; j < m; ++j) ranges[size_t(j)] = j;
    // Ordering the ranges by their first particle makes the lists independent of which job had
    // which range.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [this](int a, int b) { return rangeStart[size_t(a)] < rangeStart[size_t(b)]; });
    int64_t done = 0;
    for (int j : ranges) {
      const int64_t* part = parts.data() + size_t(j) * size_t(m + 1);
      for (int64_t k = part[job->index]; k < part[job->index + 1]; ++k, ++done) {
        if ((done & 65535) == 0 && abort.load(std::memory_order_relaxed) != 0) return;
        const int32_t i = order[k];
        // Only this job owns the cell's slab, so no lock is needed. Particles 3, 8 and 12 in one
        // cell end up as first = 12, followed by 8, 3 and -1.
        VoxelFLIP& cell = cells[cellOf[i]];
        next[i] = cell.first;
        cell.first = i;
        ++cell.count;
      }
    }
  }

  const BasePrtHolder& source;
  int64_t particleCount;
  int32_t* next;
  VoxelFLIP* cells;
  int64_t cellTotal;
  // Half cell of each particle, -1 outside the half grid; such a particle enters no list and its
  // next stays -1.
  int32_t* cellOf;
  // Particle indices grouped by owner within each job's range. The caller has to keep this array
  // and cellOf alive over both runs.
  int32_t* order;
  int32_t half[3];
  const std::atomic<int32_t>& abort;
  std::vector<int64_t> parts;
  std::vector<int64_t> rangeStart;
  // The job that links the lists of each slab.
  std::vector<int32_t> slabOwner;

 private:
  int ownerOf(int32_t cell) const { return slabOwner[size_t(cell) >> kSlabShift]; }
};

// A particle's position relative to the low corner of a voxel, in half cells: a length of 1 is two
// voxels.
struct Offset {
  float x, y, z;
};

// Sets the eight voxels of each half cell: 1 deep among the particles, 0 away from them, an
// estimate in between. The costly estimate runs only where the particle counts around the half
// cell leave the answer open.
class ParticlesAndHalfGridToFullGridMT : public KYXUtils::KyxParallel {
 public:
  ParticlesAndHalfGridToFullGridMT(const BasePrtHolder& sourceArg, const VoxelFLIP* cellsArg,
                                   uint32_t* flagsArg, const int32_t (&halfArg)[3],
                                   const int32_t (&fullArg)[3], GridChannelProxy<float>& outputArg,
                                   const int32_t* nextArg, const std::atomic<int32_t>& abortArg)
      : source(sourceArg),
        cells(cellsArg),
        flags(flagsArg),
        half{halfArg[0], halfArg[1], halfArg[2]},
        full{fullArg[0], fullArg[1], fullArg[2]},
        output(outputArg),
        next(nextArg),
        abort(abortArg) {}
  const char* getName() override { return "ParticlesAndHalfGridToFullGridMT"; }

  void doParallelJob(Job* job) override {
    const int m = jobCount(*this);
    const int64_t total = int64_t(half[0]) * half[1] * half[2];
    std::vector<Offset> lists[8];
    for (std::vector<Offset>& list : lists) list.reserve(200);
    for (int64_t h = job->index; h < total; h += m) {
      if (abort.load(std::memory_order_relaxed) != 0) return;
      const int32_t hc[3] = {int32_t(h % half[0]), int32_t((h / half[0]) % half[1]),
                             int32_t(h / (int64_t(half[0]) * half[1]))};
      halfCell(h, hc, lists);
    }
  }

  void halfCell(int64_t h, const int32_t (&hc)[3], std::vector<Offset> (&lists)[8]) {
    uint32_t* flag = flags ? flags + 4 * h : nullptr;
    if (flag) *flag &= ~kSurfaceFlag;
    int32_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::max(hc[a] - 1, 0);
      // hi is inclusive. At a grid border the block shrinks and cellsSeen with it, from 27 down to
      // 8 in the corner of a grid at least two half cells wide.
      hi[a] = std::min(hc[a] + 2, half[a]) - 1;
    }
    int64_t full6 = 0, cellsSeen = 0, sum = 0;
    for (int32_t z = lo[2]; z <= hi[2]; ++z)
      for (int32_t y = lo[1]; y <= hi[1]; ++y)
        for (int32_t x = lo[0]; x <= hi[0]; ++x) {
          const int32_t n = cells[x + int64_t(half[0]) * (y + int64_t(half[1]) * z)].count;
          ++cellsSeen;
          if (n > 5) ++full6;
          sum += n;
        }
    float values[8];
    if (full6 == cellsSeen) {
      std::fill(values, values + 8, 1.0f);
    } else if (sum == 0) {
      std::fill(values, values + 8, 0.0f);
    } else {
      if (surfaceEstimate(hc, lists, values) && flag) *flag |= kSurfaceFlag;
    }
    for (int k = 0; k < 8; ++k) {
      const int32_t v[3] = {2 * hc[0] + (k & 1), 2 * hc[1] + ((k >> 1) & 1), 2 * hc[2] + ((k >> 2) & 1)};
      // With an odd grid size the last half cell reaches past the end: for full = 5 and half = 3
      // it covers voxels 4 and 5, and 5 is skipped.
      if (v[0] >= full[0] || v[1] >= full[1] || v[2] >= full[2]) continue;
      writeChannelCell(output, v[0], v[1], v[2], v[0] + int64_t(full[0]) * (v[1] + int64_t(full[1]) * v[2]),
                       values[k]);
    }
  }

  // The 8 voxel values of a half cell near the surface; true when the half cell lies at the surface.
  bool surfaceEstimate(const int32_t (&hc)[3], std::vector<Offset> (&lists)[8], float (&values)[8]) {
    // For each voxel, the particles within one half cell are gathered, an outward direction is
    // taken from their offsets, and the height of the particle surface along it becomes the value.
    // The lists belong to the calling job, so their memory is reused from one half cell to the
    // next.
    bool surface = false;
    float acc[8][3] = {};
    for (std::vector<Offset>& list : lists) list.clear();
    const bool interior = hc[0] > 0 && hc[1] > 0 && hc[2] > 0 && hc[0] < half[0] - 1 && hc[1] < half[1] - 1 &&
                          hc[2] < half[2] - 1;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          int32_t n[3] = {hc[0] + dx, hc[1] + dy, hc[2] + dz};
          float shift[3] = {0, 0, 0};
          if (!interior) {
            for (int a = 0; a < 3; ++a) {
              // Beyond the border the border cell is read again, moved out by one half cell, so
              // that the particles seem to continue and the grid's edge is not taken for a
              // surface. Seen from half cell 0, a particle at 0.6 appears at 0.3 and again at 0.3
              // - 1 = -0.7.
              if (n[a] < 0) {
                n[a] = 0;
                shift[a] = -1.0f;
              } else if (n[a] >= half[a]) {
                n[a] = half[a] - 1;
                shift[a] = 1.0f;
              }
            }
          }
          for (int32_t p = cells[n[0] + int64_t(half[0]) * (n[1] + int64_t(half[1]) * n[2])].first; p >= 0;
               p = next[p]) {
            const float* pos = source.getPosition(p);
            const float d[3] = {pos[0] * 0.5f - float(hc[0]) + shift[0],
                                pos[1] * 0.5f - float(hc[1]) + shift[1],
                                pos[2] * 0.5f - float(hc[2]) + shift[2]};
            for (int k = 0; k < 8; ++k) {
              const Offset e = {d[0] - ((k & 1) ? 0.5f : 0.0f), d[1] - ((k & 2) ? 0.5f : 0.0f),
                                d[2] - ((k & 4) ? 0.5f : 0.0f)};
              if (e.x * e.x + e.y * e.y + e.z * e.z > 1.0f) continue;
              lists[k].push_back(e);
              // The negated sum points from the particles to the voxel, so away from where they
              // are dense.
              acc[k][0] -= e.x;
              acc[k][1] -= e.y;
              acc[k][2] -= e.z;
            }
          }
        }
    for (int k = 0; k < 8; ++k) {
      const std::vector<Offset>& list = lists[k];
      if (list.empty()) {
        values[k] = 0.0f;
        continue;
      }
      if (list.size() == 1) {
        const Offset& e = list[0];
        // One particle says nothing about a surface direction, so the value simply falls with
        // distance: 0.3 away gives 0.7.
        values[k] = std::max(0.0f, 1.0f - std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z));
        surface = true;
        continue;
      }
      const float* nk = acc[k];
      const float length = std::sqrt(nk[0] * nk[0] + nk[1] * nk[1] + nk[2] * nk[2]);
      const float largest = std::max({std::fabs(nk[0]), std::fabs(nk[1]), std::fabs(nk[2])});
      // Offsets that cancel out leave no direction; the voxel counts as surrounded and full, and
      // does not mark the surface.
      if (!(largest < length * 1e18f)) {
        values[k] = 1.0f;
        continue;
      }
      const float u[3] = {nk[0] / length, nk[1] / length, nk[2] / length};
      float g = 0.0f;
      for (int iteration = 0; iteration < 10; ++iteration) {
        float s = 0.0f, t = 0.0f;
        for (const Offset& e : list) {
          const float q = e.x * u[0] + e.y * u[1] + e.z * u[2] - g;
          // Particles near the current height g weigh most, so deep ones pull little; the 0.0625
          // caps a weight at 16.
          const float w = 1.0f / (q * q + 0.0625f);
          s += w * (q + 0.5f);
          t += w;
        }
        // Settles where the weighted particles lie 0.5 below g. If all of them lie at -0.25 along
        // u, the first pass moves g from 0 to 0.25, the second changes nothing, and the value
        // becomes 0.75.
        g += s / t;
        if (std::fabs(s / t) < 0.01f) break;
      }
      g += 0.5f;
      float value = g > 1.0f ? 1.0f : g;
      if (!(value > 0.0f)) {
        for (const Offset& e : list) {
          if (e.x >= 0 && e.x < 0.5f && e.y >= 0 && e.y < 0.5f && e.z >= 0 && e.z < 0.5f) {
            value = 0.0f;
            break;
          }
        }
      }
      values[k] = value;
      // Tested on g before clamping: a voxel cut down to 1 lies inside and does not make this a
      // surface cell.
      if (!(g > 1.0f)) surface = true;
    }
    return surface;
  }

  const BasePrtHolder& source;
  const VoxelFLIP* cells;
  uint32_t* flags;
  int32_t half[3];
  int32_t full[3];
  GridChannelProxy<float>& output;
  const int32_t* next;
  const std::atomic<int32_t>& abort;
};

// Averages the particles in each voxel, smooths the means and then spreads them into empty voxels.
// All jobs must pass the same sequence of barriers, or some would be left waiting. values and
// flags have to come in zeroed, because sums are added to what values holds and a raised flag
// counts as data.
class ParticleChannelToGridMT : public KYXUtils::KyxParallel {
 public:
  ParticleChannelToGridMT(int modeArg, uint8_t* flagsArg, const int32_t (&halfArg)[3],
                          const int32_t (&fullArg)[3], const BasePrtHolder& sourceArg,
                          const VoxelFLIP* cellsArg, const int32_t* nextArg, float* valuesArg)
      : mode(modeArg),
        width(modeArg == kSplatViscosity ? 1 : 3),
        flags(flagsArg),
        half{halfArg[0], halfArg[1], halfArg[2]},
        full{fullArg[0], fullArg[1], fullArg[2]},
        source(sourceArg),
        cells(cellsArg),
        next(nextArg),
        values(valuesArg) {}
  const char* getName() override { return "ParticleChannelToGridMT"; }

  void doParallelJob(Job* job) override {
    const int m = jobCount(*this);
    splatHalfCells(job->index, m);
    if (barrier()) return;
    const int64_t n = int64_t(full[0]) * full[1] * full[2];
    const int64_t r0 = n * job->index / m, r1 = n * (job->index + 1) / m;
    particlesToArray(r0, r1);
    if (job->index == 0) {
      // Exchanged only while still running, so that an out-of-memory status set by another job is
      // kept.
      int32_t running = kSplatRunning;
      status.compare_exchange_strong(running, kSplatDone);
    }
  }

  void splatHalfCells(int j, int m) {
    const float* slot = source.slots[mode == kSplatColour ? 4 : mode == kSplatViscosity ? 17 : 8].data;
    const int64_t total = int64_t(half[0]) * half[1] * half[2];
    for (int64_t h = j; h < total; h += m) {
      const VoxelFLIP& cell = cells[h];
      if (cell.first < 0) continue;
      const int32_t base[3] = {2 * int32_t(h % half[0]), 2 * int32_t((h / half[0]) % half[1]),
                               2 * int32_t(h / (int64_t(half[0]) * half[1]))};
      if (base[0] >= full[0] || base[1] >= full[1] || base[2] >= full[2]) continue;
      int32_t counts[8] = {};
      for (int32_t p = cell.first; p >= 0; p = next[p]) {
        const float* pos = source.getPosition(p);
        int k = 0;
        for (int a = 0; a < 3; ++a) {
          // A particle more than one voxel above the base goes to the upper voxel: with base 4,
          // 5.3 belongs to voxel 5. If the grid ends at voxel 4, it stays in 4.
          if (pos[a] - float(base[a]) > 1.0f && base[a] < full[a] - 1) k |= 1 << a;
        }
        const int64_t at = voxelIndex(base, k);
        // No other job writes this voxel: a half cell is handled by one job, and its eight voxels
        // lie in no other half cell.
        for (int c = 0; c < width; ++c) values[at * width + c] += slot[int64_t(p) * width + c];
        flags[at] = 1;
        ++counts[k];
      }
      for (int k = 0; k < 8; ++k) {
        if (counts[k] == 0) continue;
        const int64_t at = voxelIndex(base, k);
        const float scale = 1.0f / float(counts[k]);
        for (int c = 0; c < width; ++c) values[at * width + c] *= scale;
      }
    }
  }

  int64_t voxelIndex(const int32_t (&base)[3], int k) const {
    return (base[0] + (k & 1)) +
           int64_t(full[0]) * ((base[1] + ((k >> 1) & 1)) + int64_t(full[1]) * (base[2] + (k >> 2)));
  }

  void particlesToArray(int64_t r0, int64_t r1) {
    const int64_t n = r1 - r0;
    float* temp = static_cast<float*>(KYXUtils::allocNoThrow(size_t(std::max<int64_t>(n, 1)) * width * 4));
    uint8_t* bits = static_cast<uint8_t*>(KYXUtils::allocNoThrow(size_t(std::max<int64_t>(n, 1))));
    if (!temp || !bits) {
      free(temp);
      free(bits);
      status.store(kSplatOutOfMemory);
      // The stop flag goes up before this job joins the barrier that the others reach after their
      // own allocations, so the barrier counts match and the others can learn of the failure
      // there.
      stopFlag.store(1);
      KYXUtils::logMessage(2, "Out-of-memory during particlesToArray buffer initialization\n");
      barrier();
      return;
    }
    const int64_t sx = full[0], sxy = int64_t(full[0]) * full[1];
    auto copyBack = [&] {
      for (int64_t i = 0; i < n; ++i) {
        for (int c = 0; c < width; ++c) values[(r0 + i) * width + c] = temp[i * width + c];
        // Flags are only raised here, never cleared, so the filled region can only grow.
        if (bits[i]) flags[r0 + i] = 1;
      }
    };
    bool aborted = barrier();
    if (!aborted) {
      // Mean over the 2x2x2 block below and behind each cell; on a low border the cell itself stands in.
      for (int64_t i = r0; i < r1; ++i) {
        const int32_t x = int32_t(i % sx), y = int32_t((i / sx) % full[1]), z = int32_t(i / sxy);
        float sum[3] = {0, 0, 0};
        int count = 0;
        for (int k = 0; k < 8; ++k) {
          const int64_t at =
              i - ((k & 1) && x > 0 ? 1 : 0) - ((k & 2) && y > 0 ? sx : 0) - ((k & 4) && z > 0 ? sxy : 0);
          if (!flags[at]) continue;
          ++count;
          for (int c = 0; c < width; ++c) sum[c] += values[at * width + c];
        }
        float* t = temp + (i - r0) * width;
        bits[i - r0] = count > 0;
        for (int c = 0; c < width; ++c) t[c] = count > 0 ? sum[c] / float(count) : 0.0f;
      }
      // Until here other jobs may still read the old values and flags of this range; copying back
      // earlier would mix new data into their means.
      aborted = barrier();
    }
    if (!aborted) {
      copyBack();
      aborted = barrier();
    }
    // Each pass grows the filled region by one voxel along the axes, while filled voxels keep
    // their value. An empty voxel between values 2 and 4, with no other filled neighbour, becomes
    // 3.
    for (int pass = 0; pass < 2 && !aborted; ++pass) {
      for (int64_t i = r0; i < r1; ++i) {
        float* t = temp + (i - r0) * width;
        if (flags[i]) {
          for (int c = 0; c < width; ++c) t[c] = values[i * width + c];
          bits[i - r0] = 1;
          continue;
        }
        const int32_t x = int32_t(i % sx), y = int32_t((i / sx) % full[1]), z = int32_t(i / sxy);
        const int64_t neighbours[6] = {x > 0 ? i - 1 : -1,   x < full[0] - 1 ? i + 1 : -1,
                                       y > 0 ? i - sx : -1,  y < full[1] - 1 ? i + sx : -1,
                                       z > 0 ? i - sxy : -1, z < full[2] - 1 ? i + sxy : -1};
        float sum[3] = {0, 0, 0};
        int count = 0;
        for (int64_t at : neighbours) {
          if (at < 0 || !flags[at]) continue;
          ++count;
          for (int c = 0; c < width; ++c) sum[c] += values[at * width + c];
        }
        bits[i - r0] = count > 0;
        for (int c = 0; c < width; ++c) t[c] = count > 0 ? sum[c] / float(count) : 0.0f;
      }
      aborted = barrier();
      if (aborted) break;
      copyBack();
      aborted = barrier();
    }
    // Reached after an abort too, because an abort leaves the loop and not the method.
    free(temp);
    free(bits);
  }

  int mode;
  int width;
  uint8_t* flags;
  int32_t half[3];
  int32_t full[3];
  const BasePrtHolder& source;
  const VoxelFLIP* cells;
  const int32_t* next;
  float* values;
  std::atomic<int32_t> status{kSplatRunning};
};

void prepare(KYXUtils::KyxParallel& job, const ThreadArgs& threads) {
  job.createJobs(threads.jobs, threads.threads, nullptr, nullptr);
}

// Copies cells [begin, end) of a value array (every stride-th float) into a channel; false when aborted.
bool copyIntoChannel(GridChannelProxy<float>& channel, int64_t begin, int64_t end, const float* values,
                     int stride, const std::atomic<int32_t>& abort) {
  const int64_t sx = int64_t(channel.box[3]) - channel.box[0];
  const int64_t sy = int64_t(channel.box[4]) - channel.box[1];
  if (sx <= 0 || sy <= 0 || !channel.data) return true;
  float* dense = channel.getDenseData();
  for (int64_t block = begin; block < end; block += 4096) {
    if (abort.load(std::memory_order_relaxed) != 0) return false;
    const int64_t blockEnd = std::min(end, block + 4096);
    for (int64_t i = block; i < blockEnd; ++i) {
      if (dense) {
        dense[i] = values[i * stride];
      } else {
        writeChannelCell(channel, int32_t(i % sx), int32_t((i / sx) % sy), int32_t(i / (sx * sy)), i,
                         values[i * stride]);
      }
    }
  }
  return true;
}

}  // namespace

// x, y, z and index must name the same cell, counted from the low corner of the channel's box.
// External storage is addressed by absolute coordinates, hence the added box origin. Nothing is
// checked against the grid size.
void writeChannelCell(GridChannelProxy<float>& channel, int32_t x, int32_t y, int32_t z, int64_t index,
                      float value) {
  GridChannelData* d = channel.data;
  if (!d) return;
  if (d->external) {
    WriteVDBvoxelAtCoord(d->externalBlock, d->externalWord(), channel.box[0] + x, channel.box[1] + y,
                         channel.box[2] + z, value);
  } else {
    d->values.data[index] = value;
  }
}

// There is no error result: too many particles, too small a table, a failed allocation or no
// particles at all give empty lists. An abort during the runs leaves the lists unfinished, so the
// caller has to look at the flag itself.
void particlesToHalfGrid(const BasePrtHolder& source, int64_t count, NextArray& next, HalfCellTable& cells,
                         const int32_t (&half)[3], const std::atomic<int32_t>& abort,
                         const ThreadArgs& threads) {
  // The lists link particles by 32-bit index.
  std::unique_ptr<int32_t[]> cellOf, order;
  if (count > INT32_MAX || cells.count < int64_t(half[0]) * half[1] * half[2] || !next.setSize(std::max<int64_t>(count, 0)) ||
      abort.load() != 0 || count <= 0 || !(cellOf = std::unique_ptr<int32_t[]>(new (std::nothrow) int32_t[count])) ||
      !(order = std::unique_ptr<int32_t[]>(new (std::nothrow) int32_t[count]))) {
    for (VoxelFLIP& cell : cells) cell = VoxelFLIP();
    if (next.count == count) std::fill(next.data, next.data + next.count, -1);
    return;
  }
  ParticlesToHalfGridMT job(source, count, next.data, cells.data, cells.count, cellOf.get(), order.get(), half,
                            abort);
  prepare(job, threads);
  job.distributeRange(count);
  // Needs the job count, so it follows prepare, and it must precede the first run, which writes
  // into these arrays.
  job.prepareParts(jobCount(job));
  job.run(0, threads.progress);
  if (abort.load() != 0) return;
  job.run(1, threads.progress);
}

void particlesAndHalfGridToFullGrid(const BasePrtHolder& source, const HalfCellTable& cells,
                                    uint32_t* surfaceFlags, const int32_t (&half)[3],
                                    const int32_t (&full)[3], GridChannelProxy<float>& output,
                                    const NextArray& next, const std::atomic<int32_t>& abort,
                                    const ThreadArgs& threads) {
  if (int64_t(half[0]) * half[1] * half[2] <= 0 || cells.count < int64_t(half[0]) * half[1] * half[2]) return;
  ParticlesAndHalfGridToFullGridMT job(source, cells.data, surfaceFlags, half, full, output, next.data,
                                       abort);
  prepare(job, threads);
  job.run(0, threads.progress);
}

// The viscosity mode writes one float per voxel to scalars, the others three to vectors. A result
// of kSplatRunning means that the work was not finished.
int32_t particleChannelToGrid(const std::atomic<int32_t>& abort, int mode, uint8_t* flags,
                              const int32_t (&half)[3], const int32_t (&full)[3], const BasePrtHolder& source,
                              const HalfCellTable& cells, const NextArray& next, float* vectors,
                              float* scalars, const ThreadArgs& threads) {
  if (abort.load() != 0) return kSplatRunning;
  float* values = mode == kSplatViscosity ? scalars : vectors;
  ParticleChannelToGridMT job(mode, flags, half, full, source, cells.data, next.data, values);
  prepare(job, threads);
  job.distributeRange(int64_t(full[0]) * full[1] * full[2]);
  job.run(0, threads.progress);
  return job.status.load();
}

void FloatGridToCacheChannelMT::runOver(int64_t cellCount, const ThreadArgs& threads) {
  prepare(*this, threads);
  distributeRange(cellCount);
  run(0, threads.progress);
}

void FloatGridToCacheChannelMT::doParallelJob(KYXUtils::Job* job) {
  copyIntoChannel(channel, job->begin, job->end, values, 1, abort);
}

void VectorGridToCacheChannelMT::runOver(int64_t cellCount, const ThreadArgs& threads) {
  prepare(*this, threads);
  distributeRange(cellCount);
  run(0, threads.progress);
}

void VectorGridToCacheChannelMT::doParallelJob(KYXUtils::Job* job) {
  for (int k = 0; k < 3; ++k) {
    // Component k starts at values + k and repeats every 3 floats: z of cell 5 is values[2 + 15].
    // After an abort this job does not go on to the remaining channels.
    if (!copyIntoChannel(*channels[k], job->begin, job->end, values + k, 3, abort)) return;
  }
}

}  // namespace ParticlesToGrid
