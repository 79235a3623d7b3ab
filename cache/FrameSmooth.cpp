/*
 * Smooths the grid channels picked by a frame's mask, but just the cells whose gradient reaches a
 * threshold, optionally after scaling the values with position-based noise. One gradient pass over
 * the channel is followed by several smoothing passes, each in three parallel steps: count the
 * selected cells per job, write their new values to a packed array, and copy that array back into
 * the channel. The packed array stores no coordinates, so these steps must visit the same slices
 * in the same order with the same threshold test. Cells on the border of the box are read as
 * neighbours but not smoothed.
 */
#include "cache/FrameSmooth.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "cache/KestrixFrame.h"
#include "cache/ParticleBlend.h"
#include "kyxutils/Log.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/frame/OpenVDBIO.h"

namespace {

// 27 weights, index 9 (dz + 1) + 3 (dy + 1) + (dx + 1).
struct Kernels {
  float gradient[3][27];
  float smooth[27];

  // The gradient kernels difference along one axis and weight 1, 2, 1 along the other two. The
  // smoothing weights add up to 4 + 6 * 2 + 12 * 1 + 8 * 0.5 = 32, which is why callers scale that
  // sum by 0.03125.
  Kernels() {
    const float s[3] = {1, 2, 1};
    const float sx[3] = {-1, 0, 1};
    for (int dz = 0; dz < 3; ++dz)
      for (int dy = 0; dy < 3; ++dy)
        for (int dx = 0; dx < 3; ++dx) {
          const int i = 9 * dz + 3 * dy + dx;
          gradient[0][i] = sx[dx] * s[dy] * s[dz];
          gradient[1][i] = s[dx] * sx[dy] * s[dz];
          gradient[2][i] = s[dx] * s[dy] * sx[dz];
          const int away = (dx != 1) + (dy != 1) + (dz != 1);
          smooth[i] = away == 0 ? 4.0f : away == 1 ? 2.0f : away == 2 ? 1.0f : 0.5f;
        }
  }
};

const Kernels& kernels() {
  static const Kernels k;
  return k;
}

// 1 / (16 sqrt 3): a unit step across a cell gives a gradient of about 1.
const float kGradientScale = 0.03608439f;

// At least 1, because the result is also used as a loop stride and as an array size.
int jobCount(const KYXUtils::KyxParallel& p) {
  return p.jobSet && p.jobSet->count > 0 ? p.jobSet->count : 1;
}

}  // namespace

// Hashes a position to a whole number from 0 to 2^30 - 1. It keeps no state, so the same position
// gets the same bits whichever job asks and in whatever order.
int64_t smoothingNoiseBits(float x, float y, float z) {
  const float mixed = (y * 13757.0f + x * 79367.0f) + z * 609221.0f;
  // Positions far out wrap around instead of overflowing the conversion.
  int32_t seed = 0;
  // The bound is the largest float below 2^31, so the direct conversion stays in range. Larger
  // values keep their low 32 bits, and anything beyond the second bound, NaN included, uses seed
  // 0.
  if (std::fabs(mixed) < 2147483520.0f) {
    seed = int32_t(mixed);
  } else if (std::fabs(mixed) < 9.2e18f) {
    seed = int32_t(uint32_t(uint64_t(int64_t(mixed))));
  }
  const uint64_t m = 25214903917ull;
  uint64_t a = uint64_t(int64_t(seed));
  int64_t r = 0;
  for (int round = 0; round < 4; ++round) {
    const uint64_t b = a * m + 11u;
    const double s = std::sin(double(int64_t(b) >> 16));
    uint64_t bits;
    memcpy(&bits, &s, 8);
    const uint64_t h = bits >> 32;
    // The first three rounds feed the upper half of the sine's bit pattern back into the 48-bit
    // state; the last one extracts the result.
    if (round < 3) {
      a = (h + b) & ((uint64_t(1) << 48) - 1);
    } else {
      r = (int64_t(h + b) >> 18) & ((int64_t(1) << 30) - 1);
    }
  }
  return r;
}

// Prepares the mapping from cell to world position that the noise is looked up by. A transform
// that can't be inverted falls back to the identity, so the noise then follows cell coordinates.
SmoothingAddNoiseFunc::SmoothingAddNoiseFunc(float amount, const float* transform) : noise(amount) {
  if (!invertMatrix3(transform, toWorld)) {
    memcpy(toWorld, GridChannelProxy<float>::kIdentity, sizeof(toWorld));
    return;
  }
  // voxel = world M + T, so world = (voxel - T) M^-1.
  for (int j = 0; j < 3; ++j) {
    // For a scale of 2 and a translation of 4 the inverse scale is 0.5 and t becomes -2, so voxel
    // 4 maps back to world 0.
    float t = 0.0f;
    for (int i = 0; i < 3; ++i) t -= transform[9 + i] * toWorld[3 * i + j];
    toWorld[9 + j] = t;
  }
}

// Takes cell coordinates relative to the lower corner of the box. The factor lies within half the
// amount on either side of 1: an amount of 0.2 gives 0.9 to 1.1.
float SmoothingAddNoiseFunc::factorAt(int32_t x, int32_t y, int32_t z) const {
  const float v[3] = {float(x), float(y), float(z)};
  float p[3];
  for (int j = 0; j < 3; ++j)
    p[j] = v[0] * toWorld[j] + v[1] * toWorld[3 + j] + v[2] * toWorld[6 + j] + toWorld[9 + j];
  const int64_t r = smoothingNoiseBits(p[0], p[1], p[2]);
  return 1.0f + (float(r) / 1073741824.0f - 0.5f) * noise;
}

void SmoothingAddNoiseFunc::operator()(GridChannelProxy<float>& channel, int job, int jobs) const {
  if (!channel.allocated || !channel.data) return;
  const int32_t* b = channel.box;
  // The OpenVDB iteration reports absolute grid coordinates, so the box corner is subtracted below
  // to give factorAt the same relative coordinates as the dense loop.
  if (channel.isExternal()) {
    void* grid = channel.data->externalBlock;
    const int32_t word = channel.data->externalWord();
    void* cursor = ForEachVDBvoxelPrep(grid, word, job);
    if (!cursor) return;
    float value = 0;
    int32_t lo[3], hi[3];
    while (ForEachVDBvoxelStep(grid, word, cursor, &value, lo, hi)) {
      // One factor per item: a tile is one value, and scaling it by the factor of every cell it covers would
      // compound hundreds of factors into one.
      ForEachVDBvoxelNext(grid, word, cursor, jobs, 1,
                          value * factorAt(lo[0] - b[0], lo[1] - b[1], lo[2] - b[2]));
    }
    ForEachVDBvoxelEnd(grid, word, cursor);
    return;
  }
  float* values = channel.getDenseData();
  const int32_t sx = b[3] - b[0], sy = b[4] - b[1], sz = b[5] - b[2];
  // Jobs take every jobs-th slice, so no two of them write the same cell.
  for (int32_t z = job; z < sz; z += jobs) {
    for (int32_t y = 0; y < sy; ++y) {
      float* row = values + int64_t(sx) * (y + int64_t(sy) * z);
      for (int32_t x = 0; x < sx; ++x) row[x] *= factorAt(x, y, z);
    }
  }
}

MTSmooth::MTSmooth()
    : handle(nullptr), threshold(0), secondValue(0), noiseAmount(0), size{0, 0, 0}, dense(nullptr) {}

MTSmooth::~MTSmooth() {
  gradient.freeMem();
  output.freeMem();
  offsets.freeMem();
}

float MTSmooth::valueAt(int32_t x, int32_t y, int32_t z) const {
  if (dense) return dense[x + int64_t(size[0]) * (y + int64_t(size[1]) * z)];
  return handle->getValueAt(handle->box[0] + x, handle->box[1] + y, handle->box[2] + z);
}

// Returns the raw weighted sum; the caller applies the scale. The dense path reads the neighbours
// without a bounds check, so the cell must lie at least one cell inside the box. The value in
// second matters only to the OpenVDB path.
float MTSmooth::weightedSum27(int32_t x, int32_t y, int32_t z, const float* kernel, float second) const {
  if (!dense) {
    return SumVDBcube3x3(handle->data->externalBlock, handle->data->externalWord(), handle->box[0] + x,
                         handle->box[1] + y, handle->box[2] + z, kernel, second);
  }
  const int64_t sx = size[0], sxy = int64_t(size[0]) * size[1];
  const float* centre = dense + x + sx * y + sxy * z;
  float sum = 0.0f;
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy) {
      const float* row = centre + dz * sxy + dy * sx;
      const float* k = kernel + 9 * (dz + 1) + 3 * (dy + 1);
      sum += k[0] * row[-1] + k[1] * row[0] + k[2] * row[1];
    }
  return sum;
}

// Runs the whole sequence for one channel and changes it in place. An unallocated channel is left
// untouched.
void MTSmooth::smoothChannel(int passes, GridChannelProxy<float>* channel, float thresholdArg, float second,
                             float noise) {
  handle = channel;
  threshold = thresholdArg;
  secondValue = second;
  noiseAmount = noise;
  const auto start = std::chrono::steady_clock::now();
  if (!handle || !handle->allocated || !handle->data) return;

  createJobs(nullptr, -1, nullptr, nullptr);
  // A channel without a box gets size 0, which skips the smoothing below.
  for (int a = 0; a < 3; ++a) size[a] = handle->hasBox ? std::max(handle->box[a + 3] - handle->box[a], 0) : 0;
  dense = handle->isExternal() ? nullptr : handle->getDenseData();
  const int64_t cells = int64_t(size[0]) * size[1] * size[2];
  // If the memory can't be had, the array is left empty and the count test below skips the
  // smoothing; the noise is still applied.
  if (!gradient.setSize(cells, nullptr, true)) gradient.setSize(0);

  // The noise must come before the gradient, which would otherwise select cells by values that are
  // no longer in the channel.
  if (noiseAmount > 0.00001f) {
    SmoothingAddNoiseFunc func(noiseAmount, handle->transform);
    GridChannelProxy<float>::ParallelIter<SmoothingAddNoiseFunc> noiseJob(*handle, func);
    noiseJob.runOn(nullptr, -1);
  }

  if (gradient.count == cells && cells > 0) {
    run(0, nullptr);
    // The range covers the inner slices only, and jobs shift it by one: with 10 slices it has 8
    // entries, and a job with begin 0 and end 4 handles slices 1 to 4.
    distributeRange(std::max(size[2] - 2, 0));
    const int jobs = jobCount(*this);
    for (int pass = 0; pass < passes; ++pass) {
      // One entry more than there are jobs, so that each job finds its end in the next entry.
      if (!offsets.setSize(jobs + 1, nullptr, true)) break;
      runMTJobProc(this, &MTSmooth::countJob, nullptr);
      // Counts become start offsets: the cells of the slices before each job's range.
      int64_t total = 0;
      // Counts of 3, 0 and 5 become the offsets 0, 3 and 3, with 8 as the closing entry.
      for (int j = 0; j < jobs; ++j) {
        const int64_t n = offsets.data[j];
        offsets.data[j] = total;
        total += n;
      }
      offsets.data[jobs] = total;
      if (total > 0 && output.setSize(total, nullptr, true)) {
        run(1, nullptr);
        // A stopped pass leaves part of the output unwritten: nothing of it goes back.
        if (!isAborted()) runMTJobProc(this, &MTSmooth::writeBackJob, nullptr);
      }
      // Raised only after the write-back, which has to repeat the test of the count. The gradient
      // is not recomputed, so with a positive threshold later passes work on the same cells or
      // fewer: 1, then 1.2, then 1.44.
      threshold *= 1.2f;
      output.freeMem();
      offsets.freeMem();
    }
  }
  gradient.freeMem();
  // The old range may no longer fit the changed values; a minimum above the maximum stands for an
  // empty range.
  handle->min = FLT_MAX;
  handle->max = -FLT_MAX;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  KYXUtils::logMessage(0, "Grid Smooth: %f\n", seconds);
}

void MTSmooth::doParallelJob(KYXUtils::Job* job) {
  if (job->arg == 0) {
    gradientPhase(job);
  } else {
    smoothPhase(job);
  }
}

// Fills the gradient for inner cells only, each job taking interleaved slices. It only reads the
// channel, so jobs may freely read each other's slices.
void MTSmooth::gradientPhase(KYXUtils::Job* job) {
  const Kernels& k = kernels();
  const int m = jobCount(*this);
  const int32_t nx = size[0];
  // Dense rows: the Sobel kernels are separable, so each row is built from three smoothed or differenced
  // rows.
  std::vector<float> w, ey, ez;
  if (dense) {
    w.resize(size_t(nx));
    ey.resize(size_t(nx));
    ez.resize(size_t(nx));
  }
  for (int32_t z = 1 + job->index; z < size[2] - 1; z += m) {
    for (int32_t y = 1; y < size[1] - 1; ++y) {
      float* g = gradient.data + int64_t(nx) * (y + int64_t(size[1]) * z);
      if (!dense) {
        for (int32_t x = 1; x < nx - 1; ++x) {
          const float gx = weightedSum27(x, y, z, k.gradient[0], secondValue);
          const float gy = weightedSum27(x, y, z, k.gradient[1], secondValue);
          const float gz = weightedSum27(x, y, z, k.gradient[2], secondValue);
          g[x] = kGradientScale * std::sqrt(gx * gx + gy * gy + gz * gz);
        }
        continue;
      }
      const float* r[3][3];
      for (int dz = 0; dz < 3; ++dz)
        for (int dy = 0; dy < 3; ++dy)
          r[dz][dy] = dense + int64_t(nx) * (y + dy - 1 + int64_t(size[1]) * (z + dz - 1));
      for (int32_t x = 0; x < nx; ++x) {
        // w is smoothed over y and z, ey differenced in y and ez differenced in z. The loop after
        // this one adds the missing step along x. For values rising by 1 per cell along x, gx is
        // 32 and the result about 1.155.
        w[size_t(x)] = (r[0][0][x] + 2.0f * r[0][1][x] + r[0][2][x]) +
                       2.0f * (r[1][0][x] + 2.0f * r[1][1][x] + r[1][2][x]) +
                       (r[2][0][x] + 2.0f * r[2][1][x] + r[2][2][x]);
        ey[size_t(x)] =
            (r[0][2][x] - r[0][0][x]) + 2.0f * (r[1][2][x] - r[1][0][x]) + (r[2][2][x] - r[2][0][x]);
        ez[size_t(x)] =
            (r[2][0][x] - r[0][0][x]) + 2.0f * (r[2][1][x] - r[0][1][x]) + (r[2][2][x] - r[0][2][x]);
      }
      const float* W = w.data();
      const float* Ey = ey.data();
      const float* Ez = ez.data();
      for (int32_t x = 1; x < nx - 1; ++x) {
        const float gx = W[x + 1] - W[x - 1];
        const float gy = Ey[x - 1] + 2.0f * Ey[x] + Ey[x + 1];
        const float gz = Ez[x - 1] + 2.0f * Ez[x] + Ez[x + 1];
        g[x] = kGradientScale * std::sqrt(gx * gx + gy * gy + gz * gz);
      }
    }
    if (isAborted()) return;
    if (job->index == 0) progress.store(int32_t(int64_t(z) * 100 / std::max(size[2], 1)));
  }
}

// Tells how much room each job needs in the packed output. The slices, the order and the test must
// match smoothPhase and writeBackJob, or values would land in the wrong cells.
void MTSmooth::countJob(KYXUtils::Job* job) {
  int64_t n = 0;
  for (int64_t z = job->begin + 1; z <= job->end; ++z) {
    for (int32_t y = 1; y < size[1] - 1; ++y) {
      const float* g = gradient.data + int64_t(size[0]) * (y + int64_t(size[1]) * z);
      for (int32_t x = 1; x < size[0] - 1; ++x) n += g[x] >= threshold;
    }
  }
  offsets.data[job->index] = n;
}

// Reads the channel and writes only to the packed output, so every cell is smoothed from the
// values before this pass, whatever the order of the jobs.
void MTSmooth::smoothPhase(KYXUtils::Job* job) {
  const float* kernel = kernels().smooth;
  const float t = threshold;
  const int32_t nx = size[0];
  float* out = output.data + offsets.data[job->index];
  // The smoothing kernel is separable too (4 f(dx) f(dy) f(dz), f(0) = 1, f(+-1) = 0.5): rows where many
  // cells are selected are blurred whole.
  std::vector<float> v(dense ? size_t(nx) : 0);
  for (int64_t z = job->begin + 1; z <= job->end; ++z) {
    for (int32_t y = 1; y < size[1] - 1; ++y) {
      const float* g = gradient.data + int64_t(nx) * (y + int64_t(size[1]) * z);
      int32_t selected = 0;
      for (int32_t x = 1; x < nx - 1; ++x) selected += g[x] >= t;
      if (selected == 0) continue;
      // Blurring a whole row pays off once a quarter of it is selected, for example 25 cells of
      // 100. The sparse case sums 27 neighbours per selected cell instead.
      const bool wholeRow = dense && selected * 4 >= nx;
      if (wholeRow) {
        const float* r[3][3];
        for (int dz = 0; dz < 3; ++dz)
          for (int dy = 0; dy < 3; ++dy)
            r[dz][dy] = dense + int64_t(nx) * (y + dy - 1 + int64_t(size[1]) * (z + dz - 1));
        for (int32_t x = 0; x < nx; ++x) {
          v[size_t(x)] = 0.5f * (0.5f * r[0][0][x] + r[0][1][x] + 0.5f * r[0][2][x]) +
                         (0.5f * r[1][0][x] + r[1][1][x] + 0.5f * r[1][2][x]) +
                         0.5f * (0.5f * r[2][0][x] + r[2][1][x] + 0.5f * r[2][2][x]);
        }
      }
      for (int32_t x = 1; x < nx - 1; ++x) {
        // Written as a negation so that a NaN gradient is skipped here just as it was not counted;
        // testing g[x] < t would let it through and overrun this job's part of the output.
        if (!(g[x] >= t)) continue;
        // The row sums leave out the kernel's factor 4, so their scale is 4 / 32 = 0.125 and both
        // ways give the same weighting.
        float value = wholeRow ? (0.5f * v[size_t(x) - 1] + v[size_t(x)] + 0.5f * v[size_t(x) + 1]) * 0.125f
                               : weightedSum27(x, y, int32_t(z), kernel, secondValue) * 0.03125f;
        // Fades the smoothing in, so that no hard edge appears at the threshold: with t = 0.5 a
        // gradient of 0.75 gives an even mix, and from 1.0 on the smoothed value counts alone.
        // Thresholds near zero skip this, as it divides by t.
        if (t >= 0.0001f) {
          const float u = std::clamp((g[x] - t) / t, 0.0f, 1.0f);
          value = (1.0f - u) * valueAt(x, y, int32_t(z)) + u * value;
        }
        *out++ = value;
      }
    }
    if (isAborted()) return;
    if (job->index == 0 && job->length > 0) progress.store(int32_t((z - job->begin) * 100 / job->length));
  }
}

// Every job writes the cells of its own slices after all of them have read their neighbourhoods.
void MTSmooth::writeBackJob(KYXUtils::Job* job) {
  // The job's part of the output ends where the next one's begins; reaching that end also stops
  // the loops early.
  const float* in = output.data + offsets.data[job->index];
  const float* end = output.data + offsets.data[job->index + 1];
  float* values = dense ? const_cast<float*>(dense) : nullptr;
  for (int64_t z = job->begin + 1; z <= job->end && in < end; ++z) {
    for (int32_t y = 1; y < size[1] - 1; ++y) {
      const int64_t row = int64_t(size[0]) * (y + int64_t(size[1]) * z);
      const float* g = gradient.data + row;
      for (int32_t x = 1; x < size[0] - 1 && in < end; ++x) {
        if (!(g[x] >= threshold)) continue;
        if (values) {
          values[row + x] = *in++;
        } else {
          WriteVDBvoxelAtCoord(handle->data->externalBlock, handle->data->externalWord(), handle->box[0] + x,
                               handle->box[1] + y, handle->box[2] + int32_t(z), *in++);
        }
      }
    }
  }
}

// Smooths the current frame in place, with three passes per channel whose bit is set in
// smoothMask. Threshold, second value and noise are set per channel, and each channel gets its own
// MTSmooth, so no buffers or raised threshold carry over.
void KestrixFrame::smoothFrame() {
  if (!currentFrame) return;
  for (int i = 0; i < GridChannels::kExpandedCount; ++i) {
    if (!(smoothMask & (uint32_t(1) << i))) continue;
    GridChannelProxy<float>* channel = currentFrame->getGridChannel(i);
    if (!channel->allocated || !channel->data) continue;
    MTSmooth* job = new MTSmooth();
    job->smoothChannel(3, channel, smoothThreshold[i], smoothVdbParam[i], smoothNoise[i]);
    delete job;
  }
}
