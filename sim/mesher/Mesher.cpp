// Marching cubes in four parallel phases over the scan grid (the grid with one border cell on every side):
// 0 classifies the cells, 1 places the vertices on the crossing edges, 2 marks the cubes the surface passes
// and 3 emits their triangles. Phases 0 and 2 give every job one contiguous range of scan cells; phases 1
// and 3 hand out smaller blocks as jobs come free and place each block's output in the shared arrays in scan
// order, so the vertex and triangle order does not depend on the number of jobs nor on who took which block.
#include "sim/mesher/Mesher.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>
#include <type_traits>

#include "kyxutils/Log.h"
#include "sim/mesher/MarchingCubesTable.h"

using KYXUtils::Job;
using KYXUtils::KyxArray;
using KYXUtils::logMessage;

namespace {

// Moves a scan position to the next cell in memory order: x first, then y, then z.
inline void nextScanCell(int32_t s[3], const int32_t size[3]) {
  if (++s[0] == size[0]) {
    s[0] = 0;
    if (++s[1] == size[1]) {
      s[1] = 0;
      ++s[2];
    }
  }
}

// Phase 2 reads flag bytes that other jobs update at the same time (it only ever adds bits, and runs twice),
// and phase 1 reads bit 0 of neighbours whose other bits their owner sets: every access of such a byte goes
// through a relaxed atomic, which is a plain move on the machine.
inline char loadFlags(char* flags, int64_t i) {
  return std::atomic_ref<char>(flags[i]).load(std::memory_order_relaxed);
}
inline void storeFlags(char* flags, int64_t i, char value) {
  std::atomic_ref<char>(flags[i]).store(value, std::memory_order_relaxed);
}

enum Phase { kScanMap = 0, kEdgeVertices = 1, kCubesOfInterest = 2, kTriangles = 3 };

// The view of the grid that phases 0 and 1 share.
struct GridLookup {
  explicit GridLookup(const MesherParams& p, const float* values)
      : params(p), data(values), up(p.gridUpAxis), extend(p.oceanMode == 0) {
    for (int i = 0; i < 3; ++i) size[i] = p.gridSize[i];
    stretch = p.stretchMin[0] < p.stretchMax[0] && p.stretchMin[1] < p.stretchMax[1] &&
              p.stretchMin[2] < p.stretchMax[2];
  }

  bool outside(const int32_t* g) const {
    return g[0] < 0 || g[1] < 0 || g[2] < 0 || g[0] >= size[0] || g[1] >= size[1] || g[2] >= size[2];
  }
  bool borderInside(const int32_t* g) const {
    return (float(g[up]) < params.oceanLevelCells) == bool(params.borderInsideBelow);
  }
  // The lookup coordinates of grid cell g: the layer on the grid's high faces repeats the last values; then
  // clamped into the stretch box unless g is a border cell whose side of the ocean level is the border's
  // inside side.
  void lookupCoordinates(const int32_t* g, int32_t* out) const {
    for (int i = 0; i < 3; ++i) out[i] = extend && g[i] == size[i] ? size[i] - 1 : g[i];
    if (!stretch) return;
    if (outside(out) && borderInside(out)) return;
    for (int i = 0; i < 3; ++i) out[i] = std::clamp(out[i], params.stretchMin[i], params.stretchMax[i]);
  }
  float value(const int32_t* g) const {
    return data[g[0] + int64_t(size[0]) * (g[1] + int64_t(size[1]) * g[2])];
  }
  // The value at grid cell g, l its lookup coordinates inside the grid. On the layer at the high faces the
  // last values are repeated where the liquid holds on up to the face, and carried on as they fall where it
  // thins toward the face: a surface a cell short of the face stays there instead of being drawn onto it.
  float value(const int32_t* g, const int32_t* l) const {
    const float last = value(l);
    float v = last;
    for (int i = 0; i < 3; ++i) {
      if (!extend || g[i] != size[i] || l[i] != size[i] - 1 || size[i] < 2) continue;
      int32_t before[3] = {l[0], l[1], l[2]};
      --before[i];
      v = std::min(v, std::max(0.0f, 2.0f * last - value(before)));
    }
    return v;
  }

  const MesherParams& params;
  const float* data;
  int up;
  // Values stand for their cells' low corners, so the last values lie a cell short of the grid's high faces;
  // outside the ocean modes a layer repeating them reaches those faces (see Mesher::build).
  bool extend;
  int32_t size[3];
  bool stretch;
};

// Phase 0 on a grid row: out[x] = 1 when (level < row[x]) equals above, else 0; sixteen cells per step where
// the processor has SSE2 (a comparison with a non-number is false either way).
void classifyRow(const float* row, int32_t n, float level, bool above, char* out) {
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128 threshold = _mm_set1_ps(level);
  const __m128i one = _mm_set1_epi8(1);
  const __m128i invert = above ? _mm_setzero_si128() : one;
  for (; x + 16 <= n; x += 16) {
    const __m128i a = _mm_castps_si128(_mm_cmplt_ps(threshold, _mm_loadu_ps(row + x)));
    const __m128i b = _mm_castps_si128(_mm_cmplt_ps(threshold, _mm_loadu_ps(row + x + 4)));
    const __m128i c = _mm_castps_si128(_mm_cmplt_ps(threshold, _mm_loadu_ps(row + x + 8)));
    const __m128i d = _mm_castps_si128(_mm_cmplt_ps(threshold, _mm_loadu_ps(row + x + 12)));
    const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_xor_si128(_mm_and_si128(bytes, one), invert));
  }
#endif
  for (; x < n; ++x) out[x] = char((level < row[x]) == above);
}

// Scan cell number -> scan coordinates.
inline void scanCoordinates(int64_t c, const int32_t* scan, int32_t* out) {
  const int64_t layer = int64_t(scan[0]) * scan[1];
  out[2] = int32_t(c / layer);
  const int64_t rest = c - out[2] * layer;
  out[1] = int32_t(rest / scan[0]);
  out[0] = int32_t(rest - int64_t(out[1]) * scan[0]);
}

// Cube corner (bit 0 x, bit 1 y, bit 2 z) and the slot of its edge-vertex triple (0 +x, 1 +y, 2 +z) of every
// cube edge number.
constexpr int kEdgeCorner[12] = {0, 1, 2, 0, 4, 5, 6, 4, 0, 1, 3, 2};
constexpr int kEdgeSlot[12] = {0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2};

// Eight flag bytes at once: the run skips of the phases test eight cells per step. Bytes are in memory order
// (little-endian), so the first non-zero byte of a test word is the first cell that stops the run.
inline uint64_t flagWord(const char* flags, int64_t i) {
  uint64_t word;
  memcpy(&word, flags + i, sizeof(word));
  return word;
}
constexpr uint64_t kEveryBit0 = 0x0101010101010101ull;
constexpr uint64_t kEveryBitAbove0 = 0xFEFEFEFEFEFEFEFEull;
inline int64_t firstSetByte(uint64_t word) {
  return std::countr_zero(word) >> 3;
}

// Phases 1 and 3 split the scan grid into this many blocks per job (one block with one job): a job that finds
// less surface in its blocks, or runs on a less busy processor, takes more of them.
constexpr int kBlocksPerJob = 4;

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point& mark) {
  const Clock::time_point now = Clock::now();
  const double seconds = std::chrono::duration<double>(now - mark).count();
  mark = now;
  return seconds;
}

// Lengthens an array by n elements that the jobs fill afterwards by memory copies, each its own part and all
// at once (no element is constructed, so no page is touched here); the growth rule is setSize's. False (the
// array emptied) when it cannot grow or its index type cannot count that far.
template <class T, class Index, int Zero>
bool growUnfilled(KyxArray<T, Index, Zero>& array, int64_t n) {
  static_assert(std::is_trivially_copyable_v<T>, "the jobs fill the elements by memory copies");
  if (n <= 0) return true;
  if (n > int64_t(std::numeric_limits<Index>::max()) - int64_t(array.count)) {
    array.freeMem();
    return false;
  }
  Index size = Index(array.count + n);
  if (size > array.capacity && !array.reserve(size)) return false;
  array.count = size;
  return true;
}

}  // namespace

Mesher::~Mesher() {
  releaseJobs();
  freeScratch();
  edgeMidpoints.freeMem();
}

const char* Mesher::getName() {
  return "MesherJob";
}

template <class Grow>
bool Mesher::claimBlocks(Job* job, int kinds, Grow&& grow) {
  if (barrier()) {
    jobFailed = true;
    return false;
  }
  if (job->index == 0 && !jobFailed) {
    int64_t totals[3] = {0, 0, 0};
    for (CellBlock& block : cellBlocks) {
      for (int k = 0; k < kinds; ++k) {
        block.sharedStart[k] = totals[k];
        totals[k] += block.count[k];
      }
    }
    if (!grow(totals)) jobFailed = true;
  }
  if (barrier()) {
    jobFailed = true;
    return false;
  }
  return !jobFailed;
}

int64_t Mesher::blockBegin(int64_t b) const {
  // b * n / blocks without the overflow of the product.
  const int64_t n = int64_t(scanSize[0]) * scanSize[1] * scanSize[2];
  const int64_t blocks = cellBlocks.count;
  return (n / blocks) * b + (n % blocks) * b / blocks;
}

void Mesher::freeScratch() {
  cellBlocks.freeMem();
  edgeVertices.freeMem();
  cellFlags.freeMem();
  cellEdgeStart.freeMem();
}

void Mesher::build(KyxArray<float, int64_t>& channel, MesherParams& params, MesherCutter* cutter,
                   KyxModifiableMesh& mesh, int threadCount) {
  createJobs(nullptr, threadCount, nullptr, nullptr);
  channelData = channel.data;
  // One border layer on each side closes the surface; outside the ocean modes a layer on the high faces
  // repeats the last values first, so that a liquid touching the high faces meets them as squarely as the low
  // ones (a value stands for its cell's low corner).
  for (int i = 0; i < 3; ++i) scanSize[i] = params.gridSize[i] + (params.oceanMode ? 2 : 3);
  Clock::time_point mark = Clock::now();
  std::fill(std::begin(stepSeconds), std::end(stepSeconds), 0.0);

  mesh.vertices.freeMem();
  mesh.vertices.reserve(2000000, true);
  mesh.triangles.freeMem();
  mesh.triangles.reserve(4000000, true);
  mesh.basePositions.freeMem();
  mesh.vertexTriangles.freeMem();

  const int64_t n = int64_t(scanSize[0]) * scanSize[1] * scanSize[2];
  // The phases read the channel by grid coordinates: a channel shorter than the grid would be read past its
  // end.
  const int64_t cells = params.gridSize[0] > 0 && params.gridSize[1] > 0 && params.gridSize[2] > 0
                            ? int64_t(params.gridSize[0]) * params.gridSize[1] * params.gridSize[2]
                            : 0;
  if (channel.count < cells) {
    logMessage(2, "Build Mesh: the channel holds %.0f values for %.0f cells\n", double(channel.count),
               double(cells));
    channel.freeMem();
    channelData = nullptr;
    return;
  }
  if (!cellFlags.setSize(n, nullptr, true) || !cellEdgeStart.setSize(n, nullptr, true) ||
      !cellBlocks.setSize(jobSet->count > 1 ? kBlocksPerJob * jobSet->count : 1, nullptr, true)) {
    logMessage(2, "Out of memory during mesh building!\n");
    freeScratch();
    channelData = nullptr;
    return;
  }
  MesherBuildArgs args = {&mesh, &params, cutter};
  buildArgs = &args;
  jobFailed = false;
  distributeRange(n);
  secondsSince(mark);

  if (cutter != nullptr && cutter->tree != nullptr) {
    memset(cellFlags.data, 0, size_t(n));
    runMTJobProc(this, &Mesher::cutterJob, nullptr);
    stepSeconds[5] = secondsSince(mark);
    logMessage(0, "Build Mesh: cutter: %f\n", stepSeconds[5]);
  }

  run(kScanMap, nullptr);
  stepSeconds[0] = secondsSince(mark);
  logMessage(0, "Build Mesh: march cubes build smap:%f\n", stepSeconds[0]);

  scanStride[0] = 1;
  scanStride[1] = scanSize[0];
  scanStride[2] = scanSize[0] * scanSize[1];
  workCursor = 0;
  run(kEdgeVertices, nullptr);
  channel.freeMem();
  channelData = nullptr;
  stepSeconds[1] = secondsSince(mark);
  logMessage(0, "Build Mesh: march cubes vertices:%f\n", stepSeconds[1]);

  if (!jobFailed) {
    run(kCubesOfInterest, nullptr);
    run(kCubesOfInterest, nullptr);
  }
  stepSeconds[2] = secondsSince(mark);
  logMessage(0, "Build Mesh: march cubes interest:%f\n", stepSeconds[2]);

  workCursor = 0;
  if (!jobFailed) run(kTriangles, nullptr);
  stepSeconds[3] = secondsSince(mark);
  logMessage(0, "Build Mesh: march cubes conn time: %f result vertices:%d triangles:%d\n", stepSeconds[3],
             int(mesh.vertices.count), int(mesh.triangles.count));

  freeScratch();
  buildArgs = nullptr;
  // A job that could not hold its share leaves the mesh with holes or dangling numbers: none is better.
  if (jobFailed) logMessage(2, "Out of memory during mesh building!\n");
  if (jobFailed || !mesh.buildVertexTriangles()) {
    mesh.triangles.freeMem();
    mesh.releaseVertexData();
  }
  stepSeconds[4] = secondsSince(mark);
}

void Mesher::doParallelJob(Job* job) {
  switch (job->arg) {
    case kScanMap:
      scanMapJob(job);
      break;
    case kEdgeVertices:
      edgeVerticesJob(job);
      break;
    case kCubesOfInterest:
      cubesOfInterestJob(job);
      break;
    case kTriangles:
      trianglesJob(job);
      break;
    default:
      break;
  }
}

void Mesher::scanMapJob(Job* job) {
  const MesherParams& params = *static_cast<MesherBuildArgs*>(buildArgs)->params;
  const GridLookup grid(params, channelData);
  char* flags = cellFlags.data;
  const float level = params.surfaceLevel;
  const bool above = params.insideAbove;
  int32_t s[3];
  scanCoordinates(job->begin, scanSize, s);
  const int32_t nx = params.gridSize[0];
  for (int64_t c = job->begin; c < job->end; ++c) {
    // Inside a grid row without a stretch box the cells are the channel's values in order.
    if (!grid.stretch && s[0] == 1 && s[1] >= 1 && s[1] <= params.gridSize[1] && s[2] >= 1 &&
        s[2] <= params.gridSize[2] && c + nx <= job->end) {
      const float* row =
          channelData + (s[1] - 1) * int64_t(nx) + (s[2] - 1) * int64_t(nx) * params.gridSize[1];
      classifyRow(row, nx, level, above, flags + c);
      c += nx - 1;
      s[0] += nx - 1;
      nextScanCell(s, scanSize);
      continue;
    }
    const int32_t g[3] = {s[0] - 1, s[1] - 1, s[2] - 1};
    int32_t l[3];
    grid.lookupCoordinates(g, l);
    bool inside;
    if (grid.outside(l)) {
      inside = grid.borderInside(l);
    } else {
      inside = (level < grid.value(g, l)) == above;
    }
    flags[c] = inside ? 1 : 0;
    nextScanCell(s, scanSize);
  }
}

void Mesher::edgeVerticesJob(Job* job) {
  MesherBuildArgs& args = *static_cast<MesherBuildArgs*>(buildArgs);
  const MesherParams& params = *args.params;
  KyxModifiableMesh& mesh = *args.mesh;
  const GridLookup grid(params, channelData);
  char* flags = cellFlags.data;

  KyxArray<KyxModifiableMesh::Vertex, int64_t> localVertices;
  KyxArray<int, int> localTriples;
  KyxArray<int64_t, int64_t> localCells;
  localVertices.reserve(500000);
  localTriples.reserve(600000);
  localCells.reserve(500000);
  bool ok = true;

  const float level = params.surfaceLevel;
  const float outsideValue = float(params.insideAbove ? double(level) - 0.1 : double(level) + 0.1);
  const float insideValue = float(params.insideAbove ? double(level) + 0.1 : double(level) - 0.1);

  const int64_t strideY = scanStride[1], strideZ = scanStride[2];
  auto scanBlock = [&](int64_t begin, int64_t end) {
    int32_t s[3];
    scanCoordinates(begin, scanSize, s);
    for (int64_t c = begin; c < end && ok; ++c) {
      // Skip the run of cells whose three forward neighbours lie on their side, while those neighbours are
      // cells of this block (not yet changed by this job, and by no other job).
      if (s[0] < scanSize[0] - 1 && s[1] < scanSize[1] - 1 && s[2] < scanSize[2] - 1) {
        const int64_t limit = std::min(c + (scanSize[0] - 1 - s[0]), end - strideZ - 1);
        const int64_t from = c;
        for (; c + 8 <= limit; c += 8) {
          const uint64_t own = flagWord(flags, c);
          const uint64_t change = ((own ^ flagWord(flags, c + 1)) | (own ^ flagWord(flags, c + strideY)) |
                                   (own ^ flagWord(flags, c + strideZ))) &
                                  kEveryBit0;
          if (change != 0) {
            c += firstSetByte(change);
            break;
          }
        }
        while (c < limit && !(((flags[c] ^ flags[c + 1]) | (flags[c] ^ flags[c + strideY]) |
                               (flags[c] ^ flags[c + strideZ])) &
                              1))
          ++c;
        s[0] += int32_t(c - from);
      }
      const char own = loadFlags(flags, c);
      const int f = own & 1;
      int triple[3] = {-1, -1, -1};
      bool any = false;
      char bits = own;
      for (int i = 0; i < 3; ++i) {
        if (s[i] >= scanSize[i] - 1) continue;
        const int nf = loadFlags(flags, c + scanStride[i]) & 1;
        if (nf == f) continue;
        bits = char(bits | (1 << (1 + i)));
        const int32_t g[3] = {s[0] - 1, s[1] - 1, s[2] - 1};
        int32_t l[3];
        grid.lookupCoordinates(g, l);
        const bool aOutside = grid.outside(l);
        const float va = aOutside ? (f ? insideValue : outsideValue) : grid.value(g, l);
        int32_t next[3] = {g[0], g[1], g[2]};
        ++next[i];
        if (grid.stretch) {
          ++l[i];
        } else {
          // The edge's far end may be the repeated layer or the border beyond it.
          grid.lookupCoordinates(next, l);
        }
        const bool bOutside = grid.outside(l);
        const float vb = bOutside ? (nf ? insideValue : outsideValue) : grid.value(next, l);
        float t = (level - va) / (vb - va);
        // A vertex stays on its own edge: t outside [0, 1] would put it in a neighbouring cell, and a
        // non-number (equal values) goes to the edge's middle.
        if (std::isnan(t)) {
          t = 0.5f;
        } else {
          t = std::clamp(t, 0.0f, 1.0f);
        }
        // A value stands for the point of its cell's low corner, so the grid's values cover 0 .. n - 1 of a
        // grid reaching from 0 to n, and the layer at n repeats those at n - 1. The border only closes the
        // surface, and it closes it on the grid's face: at 0 below the first value and at n on the repeated
        // layer, whatever the values, so that a liquid filling the grid is meshed alike on every side. In the
        // ocean modes the border below the level is the ocean itself, which goes on outside the grid.
        if (aOutside != bOutside && !params.oceanMode) t = aOutside ? 1.0f : 0.0f;
        KyxModifiableMesh::Vertex* v = localVertices.append();
        if (v == nullptr) {
          ok = false;
          break;
        }
        v->pos[0] = float(g[0]);
        v->pos[1] = float(g[1]);
        v->pos[2] = float(g[2]);
        v->pos[i] += t;
        v->normal[0] = v->normal[1] = v->normal[2] = 0.0f;
        triple[i] = int(localVertices.count - 1);
        any = true;
      }
      if (bits != own) storeFlags(flags, c, bits);
      if (any && ok) {
        ok = localTriples.append(triple[0]) && localTriples.append(triple[1]) &&
             localTriples.append(triple[2]) && localCells.append(c);
      }
      nextScanCell(s, scanSize);
    }
  };
  // Phase 1 on the blocks this job takes; each block notes where its output starts in the local arrays.
  for (;;) {
    const int64_t b = workCursor.fetch_add(1);
    if (b >= cellBlocks.count) break;
    CellBlock& block = cellBlocks[int(b)];
    block.job = job->index;
    block.localStart[0] = localVertices.count;
    block.localStart[1] = localTriples.count;
    block.localStart[2] = localCells.count;
    if (ok) scanBlock(blockBegin(b), blockBegin(b + 1));
    block.count[0] = ok ? localVertices.count - block.localStart[0] : 0;
    block.count[1] = ok ? localTriples.count - block.localStart[1] : 0;
    block.count[2] = ok ? localCells.count - block.localStart[2] : 0;
  }
  if (!ok) jobFailed = true;

  // Read before job 0 lengthens the arrays.
  const int64_t vertexBase = mesh.vertices.count;
  const int64_t tripleBase = edgeVertices.count;
  if (!claimBlocks(job, 2, [&](const int64_t* totals) {
        return growUnfilled(mesh.vertices, totals[0]) && growUnfilled(edgeVertices, totals[1]);
      }))
    return;
  int* starts = cellEdgeStart.data;
  for (const CellBlock& block : cellBlocks) {
    if (block.job != job->index) continue;
    const int64_t m = vertexBase + block.sharedStart[0];
    const int e0 = int(tripleBase + block.sharedStart[1]);
    if (block.count[0] > 0)
      memcpy(static_cast<void*>(mesh.vertices.data + m), localVertices.data + block.localStart[0],
             size_t(block.count[0]) * sizeof(KyxModifiableMesh::Vertex));
    // Local vertex numbers count from the start of the job's own array.
    const int shift = int(m - block.localStart[0]);
    int* triples = edgeVertices.data + e0;
    const int* local = localTriples.data + block.localStart[1];
    for (int64_t k = 0; k < block.count[1]; ++k) triples[k] = local[k] >= 0 ? local[k] + shift : local[k];
    const int64_t* cells = localCells.data + block.localStart[2];
    for (int64_t k = 0; k < block.count[2]; ++k) starts[cells[k]] = e0 + 3 * int(k);
  }
}

void Mesher::cubesOfInterestJob(Job* job) {
  char* flags = cellFlags.data;
  const int64_t sx = scanSize[0], sy = scanSize[1], sz = scanSize[2];
  const int64_t strideY = scanStride[1], strideZ = scanStride[2];
  int32_t s[3];
  scanCoordinates(job->begin, scanSize, s);
  for (int64_t c = job->begin; c < job->end; ++c) {
    // Skip the run of cells whose forward neighbours (this job's own, not yet changed) carry no bit to pass
    // on.
    if (s[0] + 1 < sx && s[1] + 1 < sy && s[2] + 1 < sz) {
      const int64_t limit = std::min(c + (sx - 1 - s[0]), job->end - strideZ - 1);
      const int64_t from = c;
      for (; c + 8 <= limit; c += 8) {
        const uint64_t pass =
            (flagWord(flags, c + 1) | flagWord(flags, c + strideY) | flagWord(flags, c + strideZ)) &
            kEveryBitAbove0;
        if (pass != 0) {
          c += firstSetByte(pass);
          break;
        }
      }
      while (c < limit && !((flags[c + 1] | flags[c + strideY] | flags[c + strideZ]) & 0xFE)) ++c;
      s[0] += int32_t(c - from);
    }
    const char own = loadFlags(flags, c);
    char f = own;
    if (s[0] + 1 < sx && (loadFlags(flags, c + 1) & 0xFC)) f |= 2;
    if (s[1] + 1 < sy && (loadFlags(flags, c + strideY) & 0xFA)) f |= 4;
    if (s[2] + 1 < sz && (loadFlags(flags, c + strideZ) & 0xF6)) f |= 8;
    if (f != own) storeFlags(flags, c, f);
    nextScanCell(s, scanSize);
  }
}

void Mesher::trianglesJob(Job* job) {
  KyxModifiableMesh& mesh = *static_cast<MesherBuildArgs*>(buildArgs)->mesh;
  const char* flags = cellFlags.data;
  const int* starts = cellEdgeStart.data;
  const int* vertexOf = edgeVertices.data;
  const int64_t corner[8] = {0,
                             scanStride[0],
                             scanStride[1],
                             scanStride[0] + scanStride[1],
                             scanStride[2],
                             scanStride[0] + scanStride[2],
                             scanStride[1] + scanStride[2],
                             int64_t(scanStride[0]) + scanStride[1] + scanStride[2]};

  KyxArray<KyxModifiableMesh::Triangle, int64_t> localTriangles;
  localTriangles.reserve(500000);
  bool ok = true;

  auto scanBlock = [&](int64_t begin, int64_t end) {
    int32_t s[3];
    scanCoordinates(begin, scanSize, s);
    for (int64_t c = begin; c < end && ok; ++c) {
      if (s[0] < scanSize[0] - 1) {
        const int64_t limit = std::min(c + (scanSize[0] - 1 - s[0]), end);
        const int64_t from = c;
        for (; c + 8 <= limit; c += 8) {
          const uint64_t cube = flagWord(flags, c) & kEveryBitAbove0;
          if (cube != 0) {
            c += firstSetByte(cube);
            break;
          }
        }
        while (c < limit && !(flags[c] & 0xFE)) ++c;
        s[0] += int32_t(c - from);
        if (c == end) break;
      }
      if ((flags[c] & 0xFE) && s[0] < scanSize[0] - 1 && s[1] < scanSize[1] - 1 && s[2] < scanSize[2] - 1) {
        int caseIndex = 0;
        for (int j = 0; j < 8; ++j) {
          if (flags[c + corner[j]] & 1) caseIndex |= 1 << (j ^ ((j >> 1) & 1));
        }
        for (const char* e = MarchingCubes::kCaseTriangles[caseIndex]; *e != 0; e += 3) {
          int v[3];
          for (int k = 0; k < 3; ++k) {
            const int edge = e[k] <= '9' ? e[k] - '0' : e[k] - 'a' + 10;
            v[k] = vertexOf[starts[c + corner[kEdgeCorner[edge]]] + kEdgeSlot[edge]];
          }
          KyxModifiableMesh::Triangle* t = localTriangles.append();
          if (t == nullptr) {
            ok = false;
            break;
          }
          t->v[0] = v[1];
          t->v[1] = v[0];
          t->v[2] = v[2];
        }
      }
      nextScanCell(s, scanSize);
    }
  };
  for (;;) {
    const int64_t b = workCursor.fetch_add(1);
    if (b >= cellBlocks.count) break;
    CellBlock& block = cellBlocks[int(b)];
    block.job = job->index;
    block.localStart[0] = localTriangles.count;
    if (ok) scanBlock(blockBegin(b), blockBegin(b + 1));
    block.count[0] = ok ? localTriangles.count - block.localStart[0] : 0;
  }
  if (!ok) jobFailed = true;

  // Read before job 0 lengthens the array.
  const int64_t base = mesh.triangles.count;
  if (!claimBlocks(job, 1, [&](const int64_t* totals) { return growUnfilled(mesh.triangles, totals[0]); }))
    return;
  for (const CellBlock& block : cellBlocks) {
    if (block.job != job->index || block.count[0] == 0) continue;
    memcpy(static_cast<void*>(mesh.triangles.data + base + block.sharedStart[0]),
           localTriangles.data + block.localStart[0],
           size_t(block.count[0]) * sizeof(KyxModifiableMesh::Triangle));
  }
}
