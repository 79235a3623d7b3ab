// Self-illumination of a fire/smoke volume: the grid reduced to a coarse map (emitted colour, K = log
// transmittance across a map cell), skip data that let the transport cross empty space cheaply, and the
// transport of every emitting map cell's light through six pyramids into the map.
#include "shading/SelfIllumination.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "kyxutils/KyxKDTree.h"
#include "kyxutils/Log.h"
#include "lmutils/base/ProcessorNodeTable.h"
#include "lmutils/base/ProgressCallback.h"
#include "shading/Transform12.h"
#include "shading/VolumeShader.h"

using KYXUtils::logMessage;

namespace {

// Jobs of the downsampling pass can hit the same coarse cell from neighbouring fine layers, so the
// additions are atomic. Relaxed order is enough because just the sum matters; the rounding of that
// sum may still depend on the order in which jobs arrive.
inline void atomicAdd(float& target, float value) {
  std::atomic_ref<float>(target).fetch_add(value, std::memory_order_relaxed);
}

// The corner cell and fractions of a coarse position; false when no corner can lie inside the grid.
inline bool corner(const int size[3], const float p[3], int c[3], float f[3]) {
  for (int a = 0; a < 3; ++a) {
    // Tested as floats: far or undefined positions must not reach the integer conversion.
    if (!(p[a] > -1.0f) || !(p[a] < float(size[a]))) return false;
    // For a position at or above 0 the truncation gives the lower corner. With size 4 and p = 3.25
    // the cell is 3 and the fraction 0.25; corner 4 lies outside, and forCorners drops it.
    c[a] = int(p[a]);
    f[a] = p[a] - float(c[a]);
  }
  return true;
}

// Calls add(index, weight) for up to eight corners with trilinear weights, x varying fastest in
// the index. The share of a corner outside the grid is lost, not spread over the others, so sums
// thin out at the far faces. Fractions (0.25, 0, 0) give weights 0.75 and 0.25 along x and 0
// elsewhere.
template <class Add>
inline void forCorners(const int size[3], const int c[3], const float f[3], Add add) {
  for (int dz = 0; dz < 2; ++dz) {
    const int z = c[2] + dz;
    if (z < 0 || z >= size[2]) continue;
    const float wz = dz ? f[2] : 1.0f - f[2];
    for (int dy = 0; dy < 2; ++dy) {
      const int y = c[1] + dy;
      if (y < 0 || y >= size[1]) continue;
      const float wy = wz * (dy ? f[1] : 1.0f - f[1]);
      for (int dx = 0; dx < 2; ++dx) {
        const int x = c[0] + dx;
        if (x < 0 || x >= size[0]) continue;
        add((int64_t(z) * size[1] + y) * size[0] + x, wy * (dx ? f[0] : 1.0f - f[0]));
      }
    }
  }
}

// The value of a channel at the box-relative cell (x, y, z); 0 without data or beyond the channel's box.
float channelCell(const GridChannelProxy<float>& c, int x, int y, int z) {
  if (!c.allocated || !c.data) return 0.0f;
  // External data is read through the accessor with absolute cell coordinates; the direct indexing
  // below is for values held in the channel's own array.
  if (c.data->external) return c.getValueAt(c.box[0] + x, c.box[1] + y, c.box[2] + z);
  // Box entries 0 to 2 are the inclusive minimum and 3 to 5 the exclusive maximum, so the
  // differences are cell counts. They are 64-bit to keep the index products below from
  // overflowing.
  const int64_t sx = int64_t(c.box[3]) - c.box[0], sy = int64_t(c.box[4]) - c.box[1],
                sz = int64_t(c.box[5]) - c.box[2];
  if (x >= sx || y >= sy || z >= sz) return 0.0f;
  // The base offset plus the index of the box minimum is the box's first cell; the relative cell
  // is added to that. Just the upper bounds are tested above, so callers must pass coordinates of
  // 0 or more.
  return c.data->values
      .data[c.data->baseOffset + (int64_t(c.box[2]) * sy + c.box[1]) * sx + c.box[0] + (z * sy + y) * sx + x];
}

// The fast 2^p of the scattering table.
float fastPow2(float p) {
  // Exponents below -126 would leave the range of normal floats, so they are clamped first.
  const float q = std::max(p, -126.0f);
  // The fraction of the exponent, shifted up by one for negative input: p = -1.25 gives -0.25 + 1
  // = 0.75.
  const float z = q - std::trunc(q) + (p < 0.0f ? 1.0f : 0.0f);
  // The result is built as the bit pattern of a float: 8388608 is 2^23, which moves the exponent
  // above the mantissa bits, and the rational term in z approximates the curve between powers of
  // two.
  const float v = 8388608.0f * (q + 121.274055f + 27.728024f / (4.8425255f - z) - 1.4901291f * z);
  // Converting a negative or too large float to an unsigned integer is undefined, so both ends are
  // caught before the cast.
  const uint32_t bits = v > 0.0f ? (v < 4294967040.0f ? uint32_t(v) : 0xff800000u) : 0u;
  float r;
  memcpy(&r, &bits, sizeof r);
  return r;
}

// -1 asks for one job per processor; any other count is raised to at least 1, since callers divide
// by the result.
int jobCount(int threads) {
  return threads == -1 ? std::max(1, LmUtils::getNumProcessors()) : std::max(1, threads);
}

}  // namespace

// Adds value to the surrounding coarse cells instead of overwriting them, so the grid must be
// zeroed before the first splat. Positions outside the grid are dropped without notice.
void splatScalarTrilinear(float* grid, const int size[3], const float p[3], float value) {
  int c[3];
  float f[3];
  if (!corner(size, p, c, f)) return;
  forCorners(size, c, f, [&](int64_t i, float w) { atomicAdd(grid[i], value * w); });
}

// The three channels are added by separate atomics: each sum is right once the jobs have finished,
// but a reader during the run could see a colour updated in part.
void splatColorTrilinear(LmUtils::Color* grid, const int size[3], const float p[3],
                         const LmUtils::Color& col) {
  int c[3];
  float f[3];
  if (!corner(size, p, c, f)) return;
  forCorners(size, c, f, [&](int64_t i, float w) {
    atomicAdd(grid[i].r, col.r * w);
    atomicAdd(grid[i].g, col.g * w);
    atomicAdd(grid[i].b, col.b * w);
  });
}

// ---------------------------------------------------------------------------------------------------------
// Per-cell evaluation

namespace {

// False when the cut geometry removes the cell.
bool keptByCut(VolumeShader& s, const int cell[3], const float cutTm[12]) {
  if (!s.cutGeometry) return true;
  // The integer cell coordinate itself is tested, without a half-cell offset, which matches the
  // position cellSample uses.
  const float p[3] = {float(cell[0]), float(cell[1]), float(cell[2])};
  float q[3];
  Transform12::point(cutTm, p, q);
  const bool inside = s.cutGeometry->isPointInside({q[0], q[1], q[2]}, 0.0f);
  // Without the inverted flag a cell inside the geometry is kept; with it, a cell outside.
  return inside != ((s.flags & VolumeShader::kInvertedCut) != 0);
}

// Prepares a sample at the cell's integer coordinates with its texture coordinates. The values
// start at zero, and callers fill in the channels they need before evaluating.
void cellSample(VolumeShader& s, const int cell[3], VolumeSample& sample) {
  memset(&sample, 0, sizeof sample);
  for (int a = 0; a < 3; ++a) sample.position[a] = float(cell[a]);
  s.toTextureCoordinates(sample.position, s.settings.sampler, sample.uvw);
}

}  // namespace

// Emission of one fine cell, weighted by h, the mean of the three transparency channels. Mode 1
// skips the smoke lookup and leaves h at 1; mode 0 also returns black when h is below the skip
// threshold; mode 2 returns the emission unweighted. Cells outside the cut, or a volume without a
// grid box, give black.
LmUtils::Color VolumeShader::getCellEmittedColor(int64_t /*index*/, const int cell[3],
                                                 const float cutTm[12]) {
  if (!(flags & kGridBoxSet) || !keptByCut(*this, cell, cutTm)) return {0.0f, 0.0f, 0.0f};
  VolumeSample sample;
  cellSample(*this, cell, sample);
  float h = 1.0f;
  if (settings.fireOpacityMode != 1) {
    // Raw channel values go through a linear map, scale in [1] and offset in [0], before use. A
    // channel that is not allocated gives 0, without the offset.
    sample.values[2] =
        channels[2].allocated
            ? channelCell(channels[2], cell[0], cell[1], cell[2]) * lutInputMap[2][1] + lutInputMap[2][0]
            : 0.0f;
    const LmUtils::Color t = transparency(sample, 1.0f);
    h = (t.r + t.g + t.b) / 3.0f;
    if (settings.fireOpacityMode == 0 && h < settings.skipTransparency) return {0.0f, 0.0f, 0.0f};
  }
  sample.values[0] =
      channels[0].allocated
          ? channelCell(channels[0], cell[0], cell[1], cell[2]) * lutInputMap[0][1] + lutInputMap[0][0]
          : 0.0f;
  LmUtils::Color c = emission(sample, 1.0f);
  if (settings.fireOpacityMode != 2) c = {c.r * h, c.g * h, c.b * h};
  return c;
}

// Log transmittance of one fine cell, where 0 means nothing is absorbed. A transparency texture
// replaces the smoke channel entirely; otherwise the value comes from the lookup table or from the
// linear extinction factor, and may then be scaled by a texture. Cells removed by the cut return 0
// and so count as empty.
float VolumeShader::getCellLogTransmittance(int64_t /*index*/, const int cell[3], const float cutTm[12]) {
  if (!(flags & kGridBoxSet) || !keptByCut(*this, cell, cutTm)) return 0.0f;
  VolumeSample sample;
  cellSample(*this, cell, sample);
  float v = channels[2].allocated
                ? channelCell(channels[2], cell[0], cell[1], cell[2]) * lutInputMap[2][1] + lutInputMap[2][0]
                : 0.0f;
  float t[4];
  if (flags & kTransparencyTexture) {
    sampleTexture(t, 2, sample.uvw, sample.position);
    // Kept below 1: a fully opaque texel would give ln 0, and -inf times a zero splat weight is undefined.
    for (int c = 0; c < 3; ++c) t[c] = std::min(std::max(t[c], 1e-6f), 1.0f - 1e-6f);
    // The log of a product is the sum of the logs, so this is the mean log transmittance of the
    // three channels. A texel of 0.5 in each gives ln(0.125) / 3 = -0.693.
    return std::log((1.0f - t[0]) * (1.0f - t[1]) * (1.0f - t[2])) / 3.0f;
  }
  if (transparencyLut)
    v = transparencyLut[lutIndex(v)];
  else
    v *= settings.smokeExtinction;
  // Just absorbing values are modulated; the texture's mean over its three channels scales the
  // logarithm, not the transmittance.
  if ((flags & kTransparencyModulated) && v < 0.0f) {
    sampleTexture(t, 2, sample.uvw, sample.position);
    v *= (t[0] + t[1] + t[2]) / 3.0f;
  }
  return v;
}

// Visits the job's slab of fine z layers and splats each cell into the coarse map: colours in mode
// 0, log transmittance in mode 2. Slabs don't overlap, but their splats can meet in the same
// coarse layer, which is why the splat functions add atomically.
void MTDownsampleGrid::doParallelJob(KYXUtils::Job* job) {
  const int mode = job->arg;
  if (mode != 0 && mode != 2) return;
  VolumeShader& s = *shader;
  const int64_t layer = int64_t(gridSize[0]) * gridSize[1];
  // The skip threshold is an opacity; turned into a log transmittance it can be compared with cell
  // values directly, without an exponential per cell.
  const float L0 = std::log(1.0f - s.settings.skipTransparency);
  for (int64_t z = job->begin; z < job->end; ++z) {
    for (int64_t r = 0; r < layer; ++r) {
      const int64_t i = z * layer + r;
      if (i % 4096 == 0 && isAborted()) return;
      // Job 0 alone reports, counting cells from the start of its own slab; downsampleGrid sets
      // the progress total to one job's share to match.
      if (job->index == 0) progress.exchange(int32_t(std::min<int64_t>(i - job->begin * layer, INT32_MAX)));
      const int cell[3] = {int(r % gridSize[0]), int(r / gridSize[0]), int(z)};
      const float p[3] = {float(cell[0]) * positionScale, float(cell[1]) * positionScale,
                          float(cell[2]) * positionScale};
      if (mode == 0) {
        const LmUtils::Color e0 = s.getCellEmittedColor(i, cell, cutTm);
        const LmUtils::Color e = {e0.r * multiplier, e0.g * multiplier, e0.b * multiplier};
        // The threshold applies to the sum of the three channels after the multiplier but before
        // the averaging factor, so it doesn't depend on the map's resolution.
        if (e.r + e.g + e.b > minimumPower)
          splatColorTrilinear(colourOut, mapSize, p,
                              {e.r * volumeFraction, e.g * volumeFraction, e.b * volumeFraction});
      } else {
        const float v = s.getCellLogTransmittance(i, cell, cutTm);
        // More negative means denser, so this keeps cells whose opacity exceeds the threshold.
        // Thinner cells add nothing and lower the coarse average.
        if (v < L0) splatScalarTrilinear(densityOut, mapSize, p, v * volumeFraction);
      }
    }
  }
}

// Splits the fine grid into z slabs and averages them into coarseGrid, which must be zeroed and
// hold Color for mode 0 or float for mode 2. The transform takes cell coordinates to the space of
// the cut geometry. Returns false just when the given progress object reports an abort; with a
// null one the result is true.
bool VolumeShader::downsampleGrid(int mode, void* coarseGrid, const float transform[12],
                                  const int coarseSize[3], const int fineSize[3], float factor,
                                  float cellsPerCoarseCell, float threshold, float multiplier, int threads,
                                  LmUtils::ProgressCallback* progress) {
  MTDownsampleGrid job;
  job.shader = this;
  for (int a = 0; a < 3; ++a) {
    job.gridSize[a] = fineSize[a];
    job.mapSize[a] = coarseSize[a];
  }
  memcpy(job.cutTm, transform, sizeof job.cutTm);
  job.positionScale = 1.0f / factor;
  // Each fine cell adds its share of an average. With a linear factor of 2 and 8 cells per coarse
  // cell, eight cells of value 1 add 8 * 1/8 = 1 in total.
  job.volumeFraction = 1.0f / cellsPerCoarseCell;
  job.minimumPower = threshold;
  job.multiplier = multiplier;
  if (mode == 0)
    job.colourOut = static_cast<LmUtils::Color*>(coarseGrid);
  else
    job.densityOut = static_cast<float*>(coarseGrid);
  // At most one job per three coarse layers, so that few of the splats land in a layer shared with
  // another job. A map 30 layers deep allows 10 jobs, one with fewer than 6 layers a single job.
  const int g = std::max(1, coarseSize[2] / 3);
  const int jobs = std::min(jobCount(threads), g);
  job.createJobs(nullptr, jobs, nullptr, nullptr);
  job.distributeRange(fineSize[2]);
  if (progress) {
    const int64_t cells = int64_t(fineSize[0]) * fineSize[1] * fineSize[2] / jobs;
    progress->setTotal(int(std::min<int64_t>(cells, INT32_MAX)));
  }
  job.run(mode, progress);
  return !(progress && progress->getAbort() != 0);
}

// ---------------------------------------------------------------------------------------------------------
// Transport

void buildScatterTable(const float albedo[3], float out[600]) {
  // The first 300 floats are the values, the next 300 the steps to the following entry. Both
  // interleave the three channels, so entry k of channel ch is at 3 * k + ch.
  float* T = out;
  float* D = out + 300;
  // Entry k is (1 - a) / (e^((1 - a)k) - a) with a the channel's albedo; 1.442695 is 1 / ln 2 and
  // turns the power of two into e^x. For a = 0.5 and k = 2 that is 0.5 / (2.718 - 0.5) = 0.225.
  // Near a = 1 numerator and denominator both vanish, so the limit 1 / (k + 1) is used. From an
  // exponent of 12 on, the tiny value is set to 0.
  for (int ch = 0; ch < 3; ++ch) {
    const float a = albedo[ch];
    for (int k = 0; k < 100; ++k) {
      float v;
      if (k == 0)
        v = 1.0f;
      else if (a > 0.99f)
        v = 1.0f / float(k + 1);
      else if ((1.0f - a) * float(k) >= 12.0f)
        v = 0.0f;
      else
        v = (1.0f - a) / (fastPow2(1.442695f * ((1.0f - a) * float(k))) - a);
      T[3 * k + ch] = v;
    }
    for (int k = 0; k < 99; ++k) D[3 * k + ch] = T[3 * (k + 1) + ch] - T[3 * k + ch];
    // There is no entry after the last, so its step is 0 and lookups between 99 and 100 stay
    // constant.
    D[3 * 99 + ch] = 0.0f;
  }
}

// Scratch memory of one worker, allocated once and reused for its emitters. Between two directions
// the buffer must hold the unreached value everywhere, and seeds and counts must be 0;
// propagateFromEmitter restores this by walking the touched lines instead of clearing whole
// arrays.
struct MTCalcSelfIllumMap::Work {
  // The value carried to each map cell by the direction being traced: accumulated depth when
  // scattering, transmittance otherwise.
  KYXUtils::KyxArray<float, int64_t> buffer;
  // The worker's own map (its entry of the job's worker maps).
  float* map = nullptr;
  // Per line, the number of steps it must walk even when its light is too weak to store. There is
  // one array per direction because the plane across the main axis differs in size from axis to
  // axis.
  KYXUtils::KyxArray<int32_t> seeds[6];
  KYXUtils::KyxArray<int32_t> counts[6];
  // Lines whose seed or count this direction set, so that exactly those are reset afterwards.
  KYXUtils::KyxArray<int32_t> touched;
  // -1 when scattering, since 0 is a real depth there; 0 otherwise, which reads as no light
  // arriving.
  float unreached = 0.0f;
};

// One direction's geometry around one emitter.
struct MTCalcSelfIllumMap::Dir {
  // The main axis and its sign (-1 or 1), then the two lateral axes. A line is the row of cells
  // along the main axis at a fixed (a, b).
  int axis, s, A, B;
  int nMain, nA;
  int64_t strideMain, strideA, strideB;
  // Bounds of the box of dense cells, both ends included. Lines are not traced beyond it along the
  // main axis.
  int dMinMain, dMaxMain, dMinA, dMaxA, dMinB, dMaxB;
  // One word per map cell: the low 12 bits count the empty cells ahead including this one, the top
  // 4 bits are the quadrant flags.
  const uint16_t* skip;
  int32_t* seeds;
  int32_t* counts;
  int eMain, eA, eB;

  int line(int a, int b) const { return b * nA + a; }
  // The buffer keeps a line's cells next to each other whatever the main axis is, while the map, K
  // and the skip words are stored with x fastest. The two indices must not be mixed.
  int64_t bufferIndex(int a, int b, int main) const { return int64_t(line(a, b)) * nMain + main; }
  int64_t mapIndex(int main, int a, int b) const { return main * strideMain + a * strideA + b * strideB; }
  bool mainInside(int m) const { return m >= dMinMain && m <= dMaxMain; }
  bool aInside(int a) const { return a >= dMinA && a <= dMaxA; }
  bool bInside(int b) const { return b >= dMinB && b <= dMaxB; }
};

namespace {

// A seed can only grow, so a line reached from several neighbours keeps the largest step count.
// The line is recorded when its seed first leaves 0; a value of 0 changes nothing.
void seedLine(MTCalcSelfIllumMap::Work& w, int32_t* seeds, int line, int value, bool touch) {
  if (value > seeds[line]) {
    if (seeds[line] == 0 && touch) w.touched.append(line);
    seeds[line] = value;
  }
}

}  // namespace

// Walks one line away from the emitter and adds its light to the worker's map. (main, a, b) is the
// first cell, j its distance along the main axis, h and f its signed lateral offsets. Each cell
// takes its value from four cells one layer nearer the emitter, so the lines at a - sa and b - sb
// must be traced first. Returns the last step whose light still counted, 0 if none did; the sweeps
// pass that on as the budget of neighbouring lines.
int MTCalcSelfIllumMap::traceLine(Work& w, const Dir& d, const LmUtils::Color& c, float csum, int budget,
                                  int main, int a, int b, int j, int h, int f) {
  const int t = std::abs(h), m = std::abs(f);
  const float M = float(h) * float(h) + float(f) * float(f);
  const int sa = h > 0 ? 1 : (h < 0 ? -1 : 0), sb = f > 0 ? 1 : (f < 0 ? -1 : 0);
  const int64_t lSame = d.line(a, b), lA = d.line(a - sa, b), lB = d.line(a, b - sb),
                lAB = d.line(a - sa, b - sb);
  // The cone flag that matches the quadrant this line moves into. A line with h or f equal to 0
  // borders more than one quadrant, so it gets no flag and no early end from one.
  const uint16_t quad = h < 0 && f < 0   ? 0x8000
                        : h > 0 && f < 0 ? 0x4000
                        : h < 0 && f > 0 ? 0x2000
                        : h > 0 && f > 0 ? 0x1000
                                         : 0;
  // The straight path from the emitter crosses the previous layer shifted inwards by t/j and m/j
  // of a cell; these are the bilinear weights there times j². For j = 4, t = 1, m = 2 they are 6,
  // 2, 6 and 2, summing to 16.
  float wS = float(j - m) * float(j - t), wA = float(j - m) * float(t), wB = float(j - t) * float(m),
        wAB = float(m) * float(t);
  float* buf = w.buffer.data;
  float* map = w.map;
  const float stop = shader->settings.stopTransparency;
  const float* T = scatterTable;
  const float* D = scatterTable + 300;
  int steps = 0, R = 0;
  const int64_t nMain = d.nMain;

  // Updates the weights by their differences instead of multiplying again, so this must run before
  // j is used for the next cell. From j = 4, t = 1, m = 2, wS goes 6 + 6 = 12, which is (5 - 2) *
  // (5 - 1).
  auto advance = [&] {
    wS += float(2 * j + 1 - m - t);
    wA += float(t);
    wB += float(m);
    main += d.s;
    ++j;
  };
  // The carried value of the current cell from the previous layer; false ends the line (no neighbour
  // reached).
  auto carried = [&](float& out) {
    const int prev = main - d.s;
    const float vS = buf[lSame * nMain + prev], vA = buf[lA * nMain + prev], vB = buf[lB * nMain + prev],
                vAB = buf[lAB * nMain + prev];
    if (scattering) {
      // Unreached neighbours are left out and the remaining weights renormalised, because the
      // marker -1 would otherwise be averaged in as a depth.
      float sw = 0.0f, swv = 0.0f;
      if (vS != -1.0f) sw += wS, swv += wS * vS;
      if (vA != -1.0f) sw += wA, swv += wA * vA;
      if (vB != -1.0f) sw += wB, swv += wB * vB;
      if (vAB != -1.0f) sw += wAB, swv += wAB * vAB;
      if (!(sw > 0.0f)) return false;
      out = swv / sw;
    } else {
      // The four weights sum to j², so this is a true average. An unreached neighbour holds 0 here
      // and simply darkens the result.
      out = (wS * vS + wA * vA + wB * vB + wAB * vAB) / (float(j) * float(j));
    }
    return true;
  };

  while (d.mainInside(main)) {
    const int64_t cellIndex = d.mapIndex(main, a, b);
    const int n = d.skip[cellIndex] & 0xfff;
    if (n == 0) {
      // Counted before any exit below, because the count tells the cleanup how many buffer cells
      // of this line to reset.
      ++steps;
      const float S = std::sqrt(float(j) * float(j) + M);
      // Cells on the border between pyramids are visited by more than one direction. Offset (2, 2,
      // 0) is reached along two axes and gets half from each, (2, 2, 2) along three and gets a
      // third from each.
      const float Y = 1.0f + (t == j ? 1.0f : 0.0f) + (m == j ? 1.0f : 0.0f);
      // S is the distance to the emitter in map cells: mode 1 fades with it, mode 2 with its
      // square, any other mode not at all.
      const float g = decayMode == 1 ? 1.0f / (S * Y) : decayMode == 2 ? 1.0f / (S * S * Y) : 1.0f / Y;
      float v;
      if (!carried(v)) break;
      const float K = kGrid[cellIndex];
      float contrib[3];
      if (scattering) {
        // S / j is the length of the slanted path through one layer, so K is scaled by it. The
        // scattering value grows by the opacity of each cell, and the table turns it into
        // brightness later; the other branch multiplies transmittances instead.
        if (K != 0.0f) v += 1.0f - fastExp(K * S / float(j));
        // Stored before the exits, as outer lines read this cell when they work out their own
        // values.
        buf[lSame * nMain + main] = v;
        const float u = v * tableScale;
        // The table ends at 100 and deeper cells get no light. Written as a negated test so that
        // an undefined value also stops here, before the integer conversion.
        if (!(u < 100.0f)) break;
        const int i = int(u);
        const float fr = u - float(i);
        contrib[0] = (T[3 * i] + fr * D[3 * i]) * g * c.r;
        contrib[1] = (T[3 * i + 1] + fr * D[3 * i + 1]) * g * c.g;
        contrib[2] = (T[3 * i + 2] + fr * D[3 * i + 2]) * g * c.b;
      } else {
        if (K != 0.0f) v *= fastExp(K * S / float(j));
        buf[lSame * nMain + main] = v;
        contrib[0] = v * g * c.r;
        contrib[1] = v * g * c.g;
        contrib[2] = v * g * c.b;
      }
      // Light at or below the threshold is not stored, but the line goes on until its budget is
      // used up, because outer lines may still need the values it carries.
      if (contrib[0] + contrib[1] + contrib[2] <= stop) {
        if (steps > budget) break;
      } else {
        R = steps;
        map[3 * cellIndex] += contrib[0];
        map[3 * cellIndex + 1] += contrib[1];
        map[3 * cellIndex + 2] += contrib[2];
      }
      advance();
      continue;
    }
    bool end = false;
    // In an empty run K is 0, so the value passes on without absorption and nothing is added to
    // the map. The loop just keeps the buffer filled for outer lines and estimates whether light
    // is still worth following.
    for (int r = 0; r < n && d.mainInside(main); ++r) {
      ++steps;
      const float S = std::sqrt(float(j) * float(j) + M);
      float v;
      if (!carried(v)) {
        end = true;
        break;
      }
      buf[lSame * nMain + main] = v;
      float potential;
      if (scattering) {
        const float u = v * tableScale;
        if (!(u < 100.0f)) {
          end = true;
          break;
        }
        const int i = int(u);
        potential = T[3 * i] + T[3 * i + 1] + T[3 * i + 2] +
                    (u - float(i)) * (D[3 * i] + D[3 * i + 1] + D[3 * i + 2]);
      } else {
        potential = v;
      }
      const float F = decayMode == 1 ? S : decayMode == 2 ? S * S : 1.0f;
      // The storing test solved for the carried value: csum * v / F > stop becomes v > stop / csum
      // * F. The share of border cells and the individual channel colours are left out, so this is
      // an estimate.
      const float H = stop / csum * F;
      if (potential > H)
        R = steps;
      else if (steps > budget) {
        end = true;
        break;
      }
      // The flag says the whole cone ahead in this quadrant is empty up to the box face, so no
      // cell further on could receive light from this line.
      if (quad && (d.skip[d.mapIndex(main, a, b)] & quad)) {
        end = true;
        break;
      }
      advance();
    }
    if (end) break;
  }
  // A line may be recorded here and by seedLine as well; the second visit of the cleanup then
  // finds a count of 0 and resets nothing.
  if (d.counts[lSame] == 0 && steps > 0) w.touched.append(int32_t(lSame));
  d.counts[lSame] = steps;
  return R;
}

// Traces lines side by side along one lateral axis (0 for A, 1 for B), moving one cell outwards
// and one layer onwards each time, since the pyramid widens by one cell per layer. Going outwards
// guarantees that the inner lines a trace reads are finished. Returns the number of lines traced.
int MTCalcSelfIllumMap::sweepHalfPlane(Work& w, const Dir& d, int lateral, int sigma, const LmUtils::Color& c,
                                       float csum, int main, int a, int b, int j, int h, int f) {
  int lines = 0;
  for (;;) {
    ++lines;
    const int line = d.line(a, b);
    const int R = traceLine(w, d, c, csum, d.seeds[line], main, a, b, j, h, f);
    if (R == 0) {
      // A line without useful light ends the sweep unless this line or one further out holds a
      // seed, meaning a neighbouring row found light that may continue there.
      bool any = false;
      if (lateral == 0) {
        for (int x = a; d.aInside(x) && !any; x += sigma) any = d.seeds[d.line(x, b)] > 0;
      } else {
        for (int y = b; d.bInside(y) && !any; y += sigma) any = d.seeds[d.line(a, y)] > 0;
      }
      if (!any) return lines;
    }
    const int nextMain = main + d.s;
    const int na = lateral == 0 ? a + sigma : a, nb = lateral == 0 ? b : b + sigma;
    if (!d.mainInside(nextMain) || !d.aInside(na) || !d.bInside(nb)) return lines;
    // Seeds across the other lateral axis: both sides on the axis plane, else the outer side only.
    const int other = lateral == 0 ? f : h;
    for (int side = -1; side <= 1; side += 2) {
      if (other != 0 && side != (other > 0 ? 1 : -1)) continue;
      const int sa = lateral == 0 ? na : na + side, sb = lateral == 0 ? nb + side : nb;
      if (d.aInside(sa) && d.bInside(sb)) seedLine(w, d.seeds, d.line(sa, sb), R, true);
    }
    // The next line inherits this line's reach as its minimum number of steps.
    seedLine(w, d.seeds, d.line(na, nb), R, true);
    main = nextMain;
    a = na;
    b = nb;
    ++j;
    if (lateral == 0)
      h += sigma;
    else
      f += sigma;
  }
}

// Covers the lines between two half-planes by following the diagonal. At each diagonal line it
// sweeps outwards along A and then along B, both starting one layer later, before stepping to the
// next diagonal line, which reads from those two rows. The half-planes on the axes must be
// finished before the first call.
void MTCalcSelfIllumMap::sweepQuadrant(Work& w, const Dir& d, int sA, int sB, const LmUtils::Color& c,
                                       float csum, int main, int a, int b, int j, int h, int f) {
  for (;;) {
    const int line = d.line(a, b);
    const int R = traceLine(w, d, c, csum, d.seeds[line], main, a, b, j, h, f);
    // True when this line or one further out in the row holds a seed; a row without any is not
    // swept.
    bool moreA = false, moreB = false;
    for (int x = a; d.aInside(x) && !moreA; x += sA) moreA = d.seeds[d.line(x, b)] > 0;
    for (int y = b; d.bInside(y) && !moreB; y += sB) moreB = d.seeds[d.line(a, y)] > 0;
    const int nextMain = main + d.s;
    if (!d.mainInside(nextMain)) return;
    if (moreA && d.aInside(a + sA)) {
      seedLine(w, d.seeds, d.line(a + sA, b), R, true);
      sweepHalfPlane(w, d, 0, sA, c, csum, nextMain, a + sA, b, j + 1, h + sA, f);
    }
    if (moreB && d.bInside(b + sB)) {
      seedLine(w, d.seeds, d.line(a, b + sB), R, true);
      sweepHalfPlane(w, d, 1, sB, c, csum, nextMain, a, b + sB, j + 1, h, f + sB);
    }
    if (!((moreA || moreB || d.seeds[line] > 0) && d.aInside(a + sA) && d.bInside(b + sB))) return;
    seedLine(w, d.seeds, d.line(a + sA, b + sB), R, true);
    main = nextMain;
    a += sA;
    b += sB;
    ++j;
    h += sA;
    f += sB;
  }
}

// Sends one emitter's light through six pyramids, one per axis direction, each opening by one cell
// per layer. In every direction the centre line comes first, then the four half-planes, then the
// four quadrants, because each group reads buffer values of the one before. The emitter's own cell
// gets no light from itself.
void MTCalcSelfIllumMap::propagateFromEmitter(Work& w, const LmUtils::Color& c, const Vec3i& e) {
  const int pos[3] = {e.x, e.y, e.z};
  const float csum = c.r + c.g + c.b;
  const int64_t eIndex = pos[0] + int64_t(pos[1]) * strides[1] + int64_t(pos[2]) * strides[2];
  const float Ke = kGrid[eIndex];
  for (int dir = 0; dir < 6; ++dir) {
    Dir d;
    d.axis = dir % 3;
    // Directions 0 to 2 run towards lower x, y and z, 3 to 5 towards higher ones. The skip words
    // are built with the same numbering, so both must change together.
    d.s = dir < 3 ? -1 : 1;
    d.A = d.axis == 0 ? 1 : 0;
    d.B = d.axis == 2 ? 1 : 2;
    d.nMain = size[d.axis];
    d.nA = size[d.A];
    d.strideMain = strides[d.axis];
    d.strideA = strides[d.A];
    d.strideB = strides[d.B];
    d.dMinMain = denseMin[d.axis];
    d.dMaxMain = denseMax[d.axis];
    d.dMinA = denseMin[d.A];
    d.dMaxA = denseMax[d.A];
    d.dMinB = denseMin[d.B];
    d.dMaxB = denseMax[d.B];
    d.skip = skipWords[dir];
    d.seeds = w.seeds[dir].data;
    d.counts = w.counts[dir].data;
    d.eMain = pos[d.axis];
    d.eA = pos[d.A];
    d.eB = pos[d.B];
    w.touched.setSize(0);

    const int eLine = d.line(d.eA, d.eB);
    // The light starts in the middle of its cell, so it crosses half of the cell's log
    // transmittance before the first layer.
    w.buffer[d.bufferIndex(d.eA, d.eB, d.eMain)] =
        scattering ? 1.0f - fastExp(Ke / 2.0f) : fastExp(Ke / 2.0f);
    int R0 = 0;
    const int first = d.eMain + d.s;
    if (d.mainInside(first)) R0 = traceLine(w, d, c, csum, 0, first, d.eA, d.eB, 1, 0, 0);
    if (d.counts[eLine] == 0) w.touched.append(eLine);
    // The centre line's trace starts at distance 1, so one more is counted for the emitter's own
    // cell written above; without it that value would survive the cleanup.
    d.counts[eLine] += 1;
    // The reach of the centre line becomes the first budget of the lines around it, from which the
    // sweeps pass their own reach outwards.
    for (int b = d.eB - 1; b <= d.eB + 1; ++b)
      for (int a = d.eA - 1; a <= d.eA + 1; ++a)
        if (d.aInside(a) && d.bInside(b)) seedLine(w, d.seeds, d.line(a, b), R0, true);
    if (d.mainInside(first)) {
      if (d.eA < d.dMaxA) sweepHalfPlane(w, d, 0, 1, c, csum, first, d.eA + 1, d.eB, 1, 1, 0);
      if (d.eA > d.dMinA) sweepHalfPlane(w, d, 0, -1, c, csum, first, d.eA - 1, d.eB, 1, -1, 0);
      if (d.eB < d.dMaxB) sweepHalfPlane(w, d, 1, 1, c, csum, first, d.eA, d.eB + 1, 1, 0, 1);
      if (d.eB > d.dMinB) sweepHalfPlane(w, d, 1, -1, c, csum, first, d.eA, d.eB - 1, 1, 0, -1);
      static const int kQuadrants[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
      for (const auto& q : kQuadrants) {
        if (q[0] > 0 ? d.eA >= d.dMaxA : d.eA <= d.dMinA) continue;
        if (q[1] > 0 ? d.eB >= d.dMaxB : d.eB <= d.dMinB) continue;
        sweepQuadrant(w, d, q[0], q[1], c, csum, first, d.eA + q[0], d.eB + q[1], 1, q[0], q[1]);
      }
    }
    // Every line this direction wrote goes back to the unreached state for the next direction and emitter.
    for (int32_t k = 0; k < w.touched.count; ++k) {
      const int line = w.touched[k];
      const int a = line % d.nA, b = line / d.nA;
      // A line at lateral offsets (3, 1) starts at layer 3, where the pyramid first reaches it, so
      // resetting begins there and covers as many cells as were counted.
      const int j0 = std::max(std::abs(a - d.eA), std::abs(b - d.eB));
      const int n = d.counts[line];
      for (int i = 0; i < n; ++i) {
        const int m = d.eMain + d.s * (j0 + i);
        if (m < 0 || m >= d.nMain) break;
        w.buffer[int64_t(line) * d.nMain + m] = w.unreached;
      }
      d.counts[line] = 0;
      d.seeds[line] = 0;
    }
  }
}

// Each worker traces its share of the emitters into a private map, then the workers add all maps
// into the shared one. Private maps spare the tracing loop any locking, at the cost of three
// floats per map cell and worker.
void MTCalcSelfIllumMap::doParallelJob(KYXUtils::Job* job) {
  Work w;
  w.unreached = scattering ? -1.0f : 0.0f;
  const int32_t zero = 0;
  const int32_t planes[3] = {size[1] * size[2], size[0] * size[2], size[0] * size[1]};
  bool fine = true;
  for (int dir = 0; dir < 6 && fine; ++dir)
    fine = w.seeds[dir].setSize(planes[dir % 3], &zero, true) &&
           w.counts[dir].setSize(planes[dir % 3], &zero, true);
  fine = fine && w.buffer.setSize(cellCount, &w.unreached, true);
  const int jobs = jobSet && jobSet->count > 0 ? jobSet->count : 1;
  // Worker maps are found by job index, so a list whose length differs from the job count is
  // treated like a failed allocation.
  if (fine && job->index >= 0 && job->index < workerMaps.count && jobs == workerMaps.count) {
    w.map = new (std::nothrow) float[3 * cellCount]();
    workerMaps[job->index] = w.map;
  }
  // A failure is only noted here, not returned on: each worker still has to reach the barrier, and
  // after it they all see the flag and stop together.
  if (!fine || !w.map) ok.store(false);
  if (barrier()) return;
  if (!ok.load()) return;
  int handled = 0;
  // Emitters are dealt out in turn: with 4 jobs, job 1 takes 1, 5, 9 and so on. This spreads
  // expensive regions over the workers; the job's begin and end are not used.
  for (int32_t i = job->index; i < emitterCount; i += jobs) {
    propagateFromEmitter(w, emitterColours[i], emitterPositions[i]);
    if (handled++ % 256 == 0 && isAborted()) return;
    if (job->index == 0) progress.exchange(i);
  }
  // Every worker's map is complete before any is summed; the maps live until the job goes.
  if (barrier()) return;
  float* shared = &mapShare.getDenseData()[0].x;
  const int64_t values = 3 * cellCount;
  // Each worker sums its own slice of the values over all maps, so no two write to the same float.
  // For 3000 values and 4 jobs, job 1 handles 750 to 1499.
  const int64_t begin = values * job->index / jobs, end = values * (job->index + 1) / jobs;
  for (int k = 0; k < jobs; ++k) {
    const float* own = workerMaps[k];
    for (int64_t i = begin; i < end; ++i) shared[i] += own[i];
  }
}

// ---------------------------------------------------------------------------------------------------------
// The build

namespace {

// Leaves the bounds inverted, minimum above maximum, so that they describe an empty map.
void releaseMap(VolumeShader& s) {
  s.selfIllumMap.release();
  s.selfIllumMap.allocated = false;
  s.selfIllumMap.min = {FLT_MAX, FLT_MAX, FLT_MAX};
  s.selfIllumMap.max = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
}

}  // namespace

// Builds the map in stages: emitted colours and the list of emitters, log transmittance and the
// box of dense cells, skip words for empty space, then the transport. Returns true just when the
// transport stage ends with an abort; running out of memory, having no emitters and success all
// return false, so callers can't tell these apart by the result.
bool VolumeShader::buildSelfIllumMap(float cellReduction, float multiplier, int /*decay*/, int threads) {
  if (!(flags & kGridBoxSet)) return false;
  float toWorld[12];
  getInverseTransformAtTime(0.0f, toWorld);
  float cutTm[12];
  if (cutGeometry)
    Transform12::multiply(toWorld, cutInverseTmA, cutTm);
  else
    memcpy(cutTm, toWorld, sizeof cutTm);

  // The reduction is a ratio of cell counts, so its cube root is the factor per axis: 8 gives 2,
  // and an extent of 101 then becomes 51 coarse cells.
  const float f = std::cbrt(cellReduction);
  const int fine[3] = {gridExtent(0), gridExtent(1), gridExtent(2)};
  int n[3];
  for (int a = 0; a < 3; ++a) {
    const float m = std::ceil(float(fine[a]) / f);
    // An infinite or undefined quotient fails the comparison and gives 0, which the size check
    // below turns into a release of the map.
    n[a] = m >= 0.0f && m < 2147483647.0f ? int(m) : 0;
  }
  selfIllumMapFactor = f;
  for (int a = 0; a < 3; ++a) selfIllumMapSize[a] = n[a];
  // From here on the old map no longer matches the size: every path that makes no new map releases it.
  const int64_t N = int64_t(n[0]) * n[1] * n[2];
  if (!(f > 0.0f) || N <= 0) {
    releaseMap(*this);
    return false;
  }

  KYXUtils::KyxArray<LmUtils::Color, int64_t> colours;
  const LmUtils::Color black = {0.0f, 0.0f, 0.0f};
  if (!colours.setSize(N, &black, true)) {
    logMessage(2, "VolumeShader::buildSelfIllumMap: out of memory\n");
    releaseMap(*this);
    return false;
  }
  downsampleGrid(0, colours.data, cutTm, n, fine, f, cellReduction, settings.selfIllumMapMinPower, multiplier,
                 threads, nullptr);
  KYXUtils::KyxArray<Vec3i> positions;
  KYXUtils::KyxArray<LmUtils::Color> emitted;
  for (int64_t i = 0; i < N; ++i) {
    const LmUtils::Color& c = colours[i];
    if (!(c.r + c.g + c.b > 0.0f)) continue;
    // Undoes the x-fastest index. With sizes 10 and 5, i = 57 gives x = 7, y = 5 % 5 = 0 and z =
    // 57 / 50 = 1.
    const Vec3i p = {int32_t(i % n[0]), int32_t((i / n[0]) % n[1]), int32_t(i / (int64_t(n[0]) * n[1]))};
    const float k = 0.41011214f;
    if (!positions.append(p) || !emitted.append({c.r * k, c.g * k, c.b * k})) {
      logMessage(2, "VolumeShader::buildSelfIllumMap: out of memory\n");
      releaseMap(*this);
      return false;
    }
  }
  // Freed now because the emitter list holds what is still needed and several arrays of the map's
  // size follow.
  colours.freeMem();
  const int emitters = positions.count;
  if (emitters == 0) {
    releaseMap(*this);
    return false;
  }

  char text[96];
  if (emitters >= 500000)
    snprintf(text, sizeof text, "Calculating self-illumination from %.1fM cells", double(emitters) * 1e-6);
  else if (emitters < 500)
    snprintf(text, sizeof text, "Calculating self-illumination from %d cells", emitters);
  else
    snprintf(text, sizeof text, "Calculating self-illumination from %.1fK cells", double(emitters) * 0.001);
  progressMessage(text);
  LmUtils::ProgressCallback* progress = progressBegin();

  KYXUtils::KyxArray<float, int64_t> K;
  const float zero = 0.0f;
  if (!K.setSize(N, &zero, true)) {
    logMessage(2, "VolumeShader::buildSelfIllumMap: out of memory\n");
    releaseMap(*this);
    return false;
  }
  downsampleGrid(2, K.data, cutTm, n, fine, f, cellReduction, 0.0f, 1.0f, threads, progress);

  float axes = 0.0f;
  for (int r = 0; r < 3; ++r)
    axes += std::sqrt(toWorld[3 * r] * toWorld[3 * r] + toWorld[3 * r + 1] * toWorld[3 * r + 1] +
                      toWorld[3 * r + 2] * toWorld[3 * r + 2]);
  // Divided by 3 further down, this is the coarse factor times the mean row length of the matrix.
  // It scales a log transmittance per unit length to one per map cell: factor 2 with rows of
  // length 0.5 gives 2 * 1.5 / 3 = 1.
  const float s = f * axes;
  int dMin[3] = {INT_MAX, INT_MAX, INT_MAX}, dMax[3] = {INT_MIN, INT_MIN, INT_MIN};
  for (int64_t i = 0; i < N; ++i) {
    const float I = K[i];
    // Cells opaque enough to matter extend the dense box. The others are set to exactly 0, which
    // the neighbourhood test below relies on.
    if (1.0f - std::exp(I) > settings.skipTransparency) {
      const int p[3] = {int(i % n[0]), int((i / n[0]) % n[1]), int(i / (int64_t(n[0]) * n[1]))};
      for (int a = 0; a < 3; ++a) {
        dMin[a] = std::min(dMin[a], p[a]);
        dMax[a] = std::max(dMax[a], p[a]);
      }
      K[i] = I * s / 3.0f;
    } else {
      K[i] = 0.0f;
    }
  }
  // The box starts inverted, so the minimum stays above the maximum when no cell passed the
  // threshold.
  const bool dense = dMin[0] <= dMax[0];
  const int64_t sy = n[0], sz = int64_t(n[0]) * n[1];
  auto index = [&](int x, int y, int z) { return x + y * sy + z * sz; };

  KYXUtils::KyxArray<uint16_t, int64_t> skip[6];
  const uint16_t noWord = 0;
  for (auto& arr : skip)
    if (!arr.setSize(N, &noWord, true)) {
      logMessage(2, "VolumeShader::buildSelfIllumMap: out of memory\n");
      releaseMap(*this);
      return false;
    }
  KYXUtils::KyxArray<int32_t, int64_t> mask;
  const int32_t noBits = 0;
  if (!mask.setSize(N / 32 + 1, &noBits, true)) {
    logMessage(2, "VolumeShader::buildSelfIllumMap: out of memory\n");
    releaseMap(*this);
    return false;
  }
  auto masked = [&](int64_t i) { return (mask[i >> 5] >> (i & 31)) & 1; };
  if (dense) {
    int lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::max(dMin[a] - 1, 0);
      hi[a] = std::min(dMax[a] + 1, n[a] - 1);
    }
    for (int z = lo[2]; z <= hi[2]; ++z)
      for (int y = lo[1]; y <= hi[1]; ++y)
        for (int x = lo[0]; x <= hi[0]; ++x) {
          // A cell counts as empty just when it and its whole 3x3x3 neighbourhood have K = 0. This
          // keeps a border of one cell around the smoke lit, since empty runs receive no light.
          bool empty = true;
          for (int dz = -1; dz <= 1 && empty; ++dz)
            for (int dy = -1; dy <= 1 && empty; ++dy)
              for (int dx = -1; dx <= 1 && empty; ++dx) {
                // A neighbour outside the map is replaced by the cell's own coordinate on that
                // axis, so the map's edge doesn't count as smoke.
                const int qx = x + dx < 0 || x + dx >= n[0] ? x : x + dx;
                const int qy = y + dy < 0 || y + dy >= n[1] ? y : y + dy;
                const int qz = z + dz < 0 || z + dz >= n[2] ? z : z + dz;
                empty = K[index(qx, qy, qz)] == 0.0f;
              }
          const int64_t i = index(x, y, z);
          if (empty)
            mask[i >> 5] |= int32_t(1u << (i & 31));
          else
            mask[i >> 5] &= ~int32_t(1u << (i & 31));
        }
    const int64_t stride[3] = {1, sy, sz};
    // Run lengths along each axis.
    for (int ax = 0; ax < 3; ++ax) {
      const int A = ax == 0 ? 1 : 0, B = ax == 2 ? 1 : 2;
      for (int b = dMin[B]; b <= dMax[B]; ++b)
        for (int a = dMin[A]; a <= dMax[A]; ++a) {
          const int64_t base = a * stride[A] + b * stride[B];
          int p = dMin[ax];
          while (p < dMax[ax]) {
            if (!masked(base + p * stride[ax])) {
              ++p;
              continue;
            }
            const int start = p;
            int L = 0;
            // The length has 12 bits in the skip word, so a run stops at 4095. The cell after a
            // full run keeps length 0 and is traced as an ordinary one.
            while (p < dMax[ax] && L < 4095 && masked(base + p * stride[ax])) {
              ++p;
              ++L;
            }
            for (int k = 0; k < L; ++k) {
              // Each cell stores how many empty cells lie ahead, itself included. A run over cells
              // 5, 6, 7 stores 1, 2, 3 for the falling direction and 3, 2, 1 for the rising one.
              skip[ax][base + (start + k) * stride[ax]] = uint16_t(k + 1);
              skip[ax + 3][base + (start + k) * stride[ax]] = uint16_t(L - k);
            }
            if (L == 4095) ++p;
          }
        }
    }
    // Quadrant flags: a set flag promises an empty cone ahead up to the dense box face.
    for (int dir = 0; dir < 6; ++dir) {
      const int ax = dir % 3, sgn = dir < 3 ? -1 : 1;
      const int A = ax == 0 ? 1 : 0, B = ax == 2 ? 1 : 2;
      uint16_t* words = skip[dir].data;
      const int firstLayer = sgn > 0 ? dMax[ax] : dMin[ax];
      // Layers are handled from the far face back towards the near one, because a cell's flags are
      // derived from the finished words of the layer ahead.
      for (int layer = firstLayer; layer >= dMin[ax] && layer <= dMax[ax]; layer -= sgn) {
        const bool isFirst = layer == firstLayer;
        const int prev = layer + sgn;
        for (int b = dMin[B]; b <= dMax[B]; ++b)
          for (int a = dMin[A]; a <= dMax[A]; ++a) {
            const int64_t i = layer * stride[ax] + a * stride[A] + b * stride[B];
            if (!masked(i)) continue;
            // Starts with all four quadrants open. On the far face nothing lies ahead, so they
            // stay set.
            uint16_t flags4 = 0xf000;
            if (!isFirst) {
              for (int bb = std::max(b - 1, dMin[B]); bb <= std::min(b + 1, dMax[B]); ++bb)
                for (int aa = std::max(a - 1, dMin[A]); aa <= std::min(a + 1, dMax[A]); ++aa) {
                  const uint16_t nw = words[prev * stride[ax] + aa * stride[A] + bb * stride[B]];
                  // A quadrant stays flagged only if the cells ahead in it, up to 2x2 including
                  // the one straight ahead, carry the same flag. Cells that are not empty have no
                  // flags and so clear it; cells beyond the box are not looked at.
                  if (aa <= a && bb <= b && !(nw & 0x8000)) flags4 &= ~0x8000;
                  if (aa >= a && bb <= b && !(nw & 0x4000)) flags4 &= ~0x4000;
                  if (aa <= a && bb >= b && !(nw & 0x2000)) flags4 &= ~0x2000;
                  if (aa >= a && bb >= b && !(nw & 0x1000)) flags4 &= ~0x1000;
                }
            }
            words[i] = uint16_t(words[i] | flags4);
          }
      }
    }
  }
  mask.freeMem();

  const int mapBox[6] = {0, 0, 0, n[0], n[1], n[2]};
  const float noTm[12] = {};
  if (!selfIllumMap.allocate(mapBox, noTm)) {
    logMessage(2, "VolumeShader::buildSelfIllumMap: out of memory for the map\n");
    releaseMap(*this);
    return false;
  }
  std::fill(selfIllumMap.getDenseData(), selfIllumMap.getDenseData() + N, LmUtils::Vector{0.0f, 0.0f, 0.0f});
  // With no dense cell there is nothing to light, and the black map just filled stays in place as
  // the result.
  if (!dense) {
    progressEnd();
    return false;
  }

  {
    MTCalcSelfIllumMap job;
    job.cellCount = N;
    for (int a = 0; a < 3; ++a) {
      job.size[a] = n[a];
      job.denseMin[a] = dMin[a];
      job.denseMax[a] = dMax[a];
    }
    // Written once here rather than by every worker: the workers only read them.
    job.layerSize = n[0] * n[1];
    job.strides[0] = 1;
    job.strides[1] = n[0];
    job.strides[2] = n[0] * n[1];
    job.shader = this;
    job.emitterPositions = positions.data;
    job.emitterColours = emitted.data;
    job.emitterCount = emitters;
    job.kGrid = K.data;
    uint16_t* words[6];
    for (int d = 0; d < 6; ++d) words[d] = skip[d].data;
    job.skipWords = words;
    job.mapShare = selfIllumMap;
    job.scattering = settings.scatterMode == 2 || settings.scatterMode == 3;
    // Sets how soon scattered light dies out: a value of 0.5 gives a scale of 4, so the table's
    // end at 100 is reached at a carried depth of 25.
    job.tableScale = 1.0f / (settings.ownShadowTransparency * settings.ownShadowTransparency);
    job.decayMode = settings.lightDecay;
    if (job.scattering) buildScatterTable(settings.simpleColor, job.scatterTable);
    job.createJobs(nullptr, threads, nullptr, nullptr);
    job.distributeRange(emitters);
    float* const none = nullptr;
    // The worker maps need one null entry per created job, so the count is read after createJobs
    // and not taken from the thread argument.
    const int workers = job.jobSet && job.jobSet->count > 0 ? job.jobSet->count : 1;
    if (!job.workerMaps.setSize(workers, &none, true)) job.ok.store(false);
    if (progress) progress->setTotal(emitters);
    job.run(0, progress);
    if (!job.ok.load()) logMessage(2, "MTCalcSelfIllumMap: out of memory, the map stays black\n");
  }
  progressEnd();
  // Workers leave early on an abort and may not have added their maps, so the result is dropped
  // instead of being kept half lit.
  if (progress && progress->getAbort() != 0) {
    releaseMap(*this);
    return true;
  }
  return false;
}
