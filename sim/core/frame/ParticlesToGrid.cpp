#include "sim/core/frame/ParticlesToGrid.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <new>
#include <vector>

#include "kyxutils/Log.h"
#include "sim/core/frame/OpenVDBIO.h"

namespace ParticlesToGrid {

namespace {

using KYXUtils::Job;

int jobCount(const KYXUtils::KyxParallel& p) {
  return p.jobSet && p.jobSet->count > 0 ? p.jobSet->count : 1;
}

// The half cell of a position, false when it lies outside the half grid (or is not a number). For a whole
// number n, floor(q) >= 0 exactly when q >= 0 and floor(q) < n exactly when q < n, and a non-negative q
// truncates to its floor: the tests and the conversion need no rounding.
bool halfCellOf(const float* p, const float (&limit)[3], int32_t (&cell)[3]) {
  for (int a = 0; a < 3; ++a) {
    const float q = p[a] * 0.5f;
    if (!(q >= 0.0f) || !(q < limit[a])) return false;
    cell[a] = int32_t(q);
  }
  return true;
}

// Binning in two runs without locks, each job taking its next piece of work as it comes free (a job whose
// thread starts late does less). The first run takes chunks of particles in any order: it finds each
// particle's half cell, keeping it in the particle's next entry for the second run, and sorts the chunk's
// indices by the group of their half cell's slab of 4096 half cells (slab k in group k % groups), keeping
// index order within each group. In the second a job takes a group at a time, clears the group's half cells
// and links its particles, taking the group's part of every chunk in index order and putting each in front:
// every list runs from the highest index down, whatever the job count and whichever job took which piece.
// Clearing a group just before linking into it finds its half cells in the cache.
class ParticlesToHalfGridMT : public KYXUtils::KyxParallel {
 public:
  static constexpr int kSlabShift = 12;
  // The smallest chunk of particles; larger counts take at most 64 chunks per job, which bounds the table of
  // parts (chunks x groups).
  static constexpr int64_t kMinChunk = 16384;

  ParticlesToHalfGridMT(const BasePrtHolder& sourceArg, int64_t countArg, int32_t* nextArg,
                        VoxelFLIP* cellsArg, int64_t cellTotalArg, int32_t* orderArg,
                        std::vector<int64_t>& partsArg, const int32_t (&halfArg)[3],
                        const std::atomic<int32_t>& abortArg)
      : source(sourceArg),
        particleCount(countArg),
        next(nextArg),
        cells(cellsArg),
        cellTotal(cellTotalArg),
        order(orderArg),
        parts(partsArg),
        half{halfArg[0], halfArg[1], halfArg[2]},
        abort(abortArg) {}
  const char* getName() override { return "ParticlesToHalfGridMT"; }

  // Sized for the job count before the first run: a few groups per job (a power of two), and the chunks.
  void prepareParts(int jobs) {
    groups = int(std::bit_ceil(unsigned(std::max(4 * jobs, 16))));
    chunkSize = std::max(kMinChunk, (particleCount + 64 * jobs - 1) / (64 * jobs));
    chunks = (particleCount + chunkSize - 1) / chunkSize;
    parts.assign(size_t(chunks) * size_t(groups + 1), 0);
    nextPiece[0].store(0);
    nextPiece[1].store(0);
  }

  void doParallelJob(Job* job) override {
    std::atomic<int64_t>& pieces = nextPiece[job->arg == 0 ? 0 : 1];
    if (job->arg == 0) {
      for (int64_t chunk; (chunk = pieces.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
        if (abort.load(std::memory_order_relaxed) != 0) return;
        sortChunk(chunk);
      }
      return;
    }
    for (int64_t group; (group = pieces.fetch_add(1, std::memory_order_relaxed)) < groups;) {
      if (abort.load(std::memory_order_relaxed) != 0) return;
      linkGroup(int(group));
    }
  }

  // parts[c * (groups + 1) + g]: where chunk c's particles of group g start in order[] (g = groups: the
  // chunk's end).
  void sortChunk(int64_t chunk) {
    const int64_t begin = chunk * chunkSize, end = std::min(particleCount, begin + chunkSize);
    int64_t* part = parts.data() + size_t(chunk) * size_t(groups + 1);
    const float limit[3] = {float(half[0]), float(half[1]), float(half[2])};
    const int64_t sx = half[0], sxy = int64_t(half[0]) * half[1];
    const int32_t mask = groups - 1;
    // Neighbouring particles mostly lie in one group, and neighbouring particles of a list in one half cell:
    // the counts, fill positions and list heads of the current one are kept in registers while it lasts, so
    // that a particle does not wait on the store of the one before to the same place.
    int32_t current = -1;
    int64_t run = 0;
    for (int64_t i = begin; i < end; ++i) {
      int32_t c[3];
      const int32_t cell =
          halfCellOf(source.getPosition(i), limit, c) ? int32_t(c[0] + sx * c[1] + sxy * c[2]) : -1;
      next[i] = cell;
      if (cell < 0) continue;
      const int32_t g = (cell >> kSlabShift) & mask;
      if (g != current) {
        if (current >= 0) part[current + 1] += run;
        current = g;
        run = 0;
      }
      ++run;
    }
    if (current >= 0) part[current + 1] += run;
    part[0] = begin;
    for (int g = 0; g < groups; ++g) part[g + 1] += part[g];
    // The fill positions run from each part's start; the starts are restored after.
    current = -1;
    int64_t at = 0;
    for (int64_t i = begin; i < end; ++i) {
      const int32_t cell = next[i];
      if (cell < 0) continue;
      const int32_t g = (cell >> kSlabShift) & mask;
      if (g != current) {
        if (current >= 0) part[current] = at;
        current = g;
        at = part[g];
      }
      order[at++] = int32_t(i);
    }
    if (current >= 0) part[current] = at;
    for (int g = groups; g > 0; --g) part[g] = part[g - 1];
    part[0] = begin;
  }

  void linkGroup(int group) {
    for (int64_t first = int64_t(group) << kSlabShift; first < cellTotal;
         first += int64_t(groups) << kSlabShift)
      std::fill(cells + first, cells + std::min(cellTotal, first + (int64_t(1) << kSlabShift)), VoxelFLIP());
    int32_t current = -1, head = -1, count = 0;
    for (int64_t chunk = 0; chunk < chunks; ++chunk) {
      const int64_t* part = parts.data() + size_t(chunk) * size_t(groups + 1);
      for (int64_t k = part[group]; k < part[group + 1]; ++k) {
        const int32_t i = order[k];
        const int32_t c = next[i];
        if (c != current) {
          if (current >= 0) cells[current].first = head, cells[current].count = count;
          current = c;
          head = cells[c].first;
          count = cells[c].count;
        }
        next[i] = head;
        head = i;
        ++count;
      }
    }
    if (current >= 0) cells[current].first = head, cells[current].count = count;
  }

  const BasePrtHolder& source;
  int64_t particleCount;
  int32_t* next;
  VoxelFLIP* cells;
  int64_t cellTotal;
  int32_t* order;
  std::vector<int64_t>& parts;
  int32_t half[3];
  const std::atomic<int32_t>& abort;
  int groups = 1;
  int64_t chunkSize = kMinChunk;
  int64_t chunks = 0;
  // The next chunk of the first run and the next group of the second.
  std::atomic<int64_t> nextPiece[2];
};

struct Offset {
  float x, y, z;
};

class ParticlesAndHalfGridToFullGridMT : public KYXUtils::KyxParallel {
 public:
  ParticlesAndHalfGridToFullGridMT(const BasePrtHolder& sourceArg, const VoxelFLIP* cellsArg,
                                   uint32_t* flagsArg, const int32_t (&halfArg)[3],
                                   const int32_t (&fullArg)[3], GridChannelProxy<float>& outputArg,
                                   const int32_t* nextArg, const std::atomic<int32_t>& abortArg,
                                   float radiusArg)
      : source(sourceArg),
        cells(cellsArg),
        flags(flagsArg),
        half{halfArg[0], halfArg[1], halfArg[2]},
        full{fullArg[0], fullArg[1], fullArg[2]},
        output(outputArg),
        next(nextArg),
        abort(abortArg),
        radius(radiusArg) {}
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
      if (v[0] >= full[0] || v[1] >= full[1] || v[2] >= full[2]) continue;
      writeChannelCell(output, v[0], v[1], v[2], v[0] + int64_t(full[0]) * (v[1] + int64_t(full[1]) * v[2]),
                       values[k]);
    }
  }

  // The 8 voxel values of a half cell near the surface; true when the half cell lies at the surface.
  bool surfaceEstimate(const int32_t (&hc)[3], std::vector<Offset> (&lists)[8], float (&values)[8]) {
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
        values[k] = std::max(0.0f, 0.5f + radius - std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z));
        surface = true;
        continue;
      }
      const float* nk = acc[k];
      const float length = std::sqrt(nk[0] * nk[0] + nk[1] * nk[1] + nk[2] * nk[2]);
      const float largest = std::max({std::fabs(nk[0]), std::fabs(nk[1]), std::fabs(nk[2])});
      if (!(largest < length * 1e18f)) {
        values[k] = 1.0f;
        continue;
      }
      const float u[3] = {nk[0] / length, nk[1] / length, nk[2] / length};
      const float g = fitSurface(list, u, radius);
      // The surface bit is the solver's, set for its own radius; it is asked for only with a flag array.
      const bool oneFit = flags == nullptr || radius == kSolverParticleRadius;
      const float solverG = oneFit ? g : fitSurface(list, u, kSolverParticleRadius);
      // A fraction of liquid: the plane's depth below 0 only says the voxel lies beyond the surface.
      values[k] = g > 1.0f ? 1.0f : (g > 0.0f ? g : 0.0f);
      if (!(solverG > 1.0f)) surface = true;
    }
    return surface;
  }

  // The value of a voxel whose offsets to the particles near it are `list`, u the direction out of the
  // liquid: a plane fitted to the particles, `reach` beyond them along u, and the voxel's value 0.5 plus its
  // depth below the plane (unclamped).
  static float fitSurface(const std::vector<Offset>& list, const float (&u)[3], float reach) {
    float g = 0.0f;
    for (int iteration = 0; iteration < 10; ++iteration) {
      float s = 0.0f, t = 0.0f;
      for (const Offset& e : list) {
        const float q = e.x * u[0] + e.y * u[1] + e.z * u[2] - g;
        const float w = 1.0f / (q * q + 0.0625f);
        s += w * (q + reach);
        t += w;
      }
      g += s / t;
      if (std::fabs(s / t) < 0.01f) break;
    }
    return g + 0.5f;
  }

  const BasePrtHolder& source;
  const VoxelFLIP* cells;
  uint32_t* flags;
  int32_t half[3];
  int32_t full[3];
  GridChannelProxy<float>& output;
  const int32_t* next;
  const std::atomic<int32_t>& abort;
  float radius;
};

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
          if (pos[a] - float(base[a]) > 1.0f && base[a] < full[a] - 1) k |= 1 << a;
        }
        const int64_t at = voxelIndex(base, k);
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
      stopFlag.store(1);
      KYXUtils::logMessage(2, "Out-of-memory during particlesToArray buffer initialization\n");
      barrier();
      return;
    }
    const int64_t sx = full[0], sxy = int64_t(full[0]) * full[1];
    auto copyBack = [&] {
      for (int64_t i = 0; i < n; ++i) {
        for (int c = 0; c < width; ++c) values[(r0 + i) * width + c] = temp[i * width + c];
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
      aborted = barrier();
    }
    if (!aborted) {
      copyBack();
      aborted = barrier();
    }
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

void particlesToHalfGrid(const BasePrtHolder& source, int64_t count, NextArray& next, HalfCellTable& cells,
                         const int32_t (&half)[3], const std::atomic<int32_t>& abort,
                         const ThreadArgs& threads, HalfGridScratch* scratch) {
  HalfGridScratch own;
  HalfGridScratch& work = scratch != nullptr ? *scratch : own;
  // The lists link particles by 32-bit index.
  auto unlinked = [&] {
    for (VoxelFLIP& cell : cells) cell = VoxelFLIP();
    if (next.count == count) std::fill(next.data, next.data + next.count, -1);
  };
  if (count > INT32_MAX || cells.count < int64_t(half[0]) * half[1] * half[2] ||
      !next.setSize(std::max<int64_t>(count, 0)) || abort.load() != 0 || count <= 0 ||
      !work.order.setSize(count, nullptr, true)) {
    unlinked();
    return;
  }
  ParticlesToHalfGridMT job(source, count, next.data, cells.data, cells.count, work.order.data, work.parts,
                            half, abort);
  prepare(job, threads);
  try {
    job.prepareParts(jobCount(job));
  } catch (const std::bad_alloc&) {
    unlinked();
    return;
  }
  job.run(0, threads.progress);
  if (abort.load() == 0) job.run(1, threads.progress);
  // A run cut short leaves half cells in the next entries and lists half linked: nothing stays linked.
  if (abort.load() != 0) unlinked();
}

void particlesAndHalfGridToFullGrid(const BasePrtHolder& source, const HalfCellTable& cells,
                                    uint32_t* surfaceFlags, const int32_t (&half)[3],
                                    const int32_t (&full)[3], GridChannelProxy<float>& output,
                                    const NextArray& next, const std::atomic<int32_t>& abort,
                                    const ThreadArgs& threads, float particleRadius) {
  if (int64_t(half[0]) * half[1] * half[2] <= 0 || cells.count < int64_t(half[0]) * half[1] * half[2]) return;
  ParticlesAndHalfGridToFullGridMT job(source, cells.data, surfaceFlags, half, full, output, next.data, abort,
                                       particleRadius);
  prepare(job, threads);
  job.run(0, threads.progress);
}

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
    if (!copyIntoChannel(*channels[k], job->begin, job->end, values + k, 3, abort)) return;
  }
}

}  // namespace ParticlesToGrid
