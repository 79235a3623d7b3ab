// The motion-blur grid: every cell's velocity path over the motion interval splatted back to the cell as
// offsets, normalised by the splat weights and blurred along x, y and z; and the motion offset of a sample.
#include "shading/MotionBlur.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "kyxutils/KyxKDTree.h"
#include "kyxutils/KyxParallel.h"
#include "lmutils/base/ProgressCallback.h"
#include "shading/Transform12.h"
#include "shading/VolumeShader.h"
#include "sim/core/grid/ChannelSampling.h"

namespace {

// Relaxed order is enough: the additions depend on no other data, and the sums are read after
// run() has returned.
inline void atomicBlurAdd(float& target, float value) {
  std::atomic_ref<float>(target).fetch_add(value, std::memory_order_relaxed);
}

// Gives 1 without a job set, so the result can be used as a divisor and selects the single-job
// branch.
int jobCountOf(const KYXUtils::KyxParallel& p) {
  return p.jobSet && p.jobSet->count > 0 ? p.jobSet->count : 1;
}

}  // namespace

namespace {

// Adds a value atomically, or plainly where no other job can write the cell at the same time.
template <bool Atomic>
inline void add(float& target, float value) {
  if constexpr (Atomic)
    atomicBlurAdd(target, value);
  else
    target += value;
}

template <bool Atomic>
void splat(float* grid, const int size[3], const float p[3], const LmUtils::Vector& v, float* weights) {
  int c[3];
  float f[3];
  for (int a = 0; a < 3; ++a) {
    // Far or undefined positions are refused before the integer conversion.
    if (!(p[a] > -1.0f) || !(p[a] < float(size[a]))) return;
    c[a] = int(p[a]);
    f[a] = p[a] - float(c[a]);
  }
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
        const float w = wy * (dx ? f[0] : 1.0f - f[0]);
        // Widened to 64 bits before multiplying, because a large grid can have more cells than an
        // int can count.
        const int64_t i = x + int64_t(size[0]) * (y + int64_t(size[1]) * z);
        add<Atomic>(grid[3 * i], v.x * w);
        add<Atomic>(grid[3 * i + 1], v.y * w);
        add<Atomic>(grid[3 * i + 2], v.z * w);
        if (weights) add<Atomic>(weights[i], w);
      }
    }
  }
}

}  // namespace

void splatVectorTrilinear(float* grid, const int size[3], const float p[3], const LmUtils::Vector& v,
                          float* weights) {
  splat<true>(grid, size, p, v, weights);
}

// Step k adds 2k + 1 boxes of three ones centred at R - k to R + k, so the entries touched are 0
// to 2R and the sum before the division is 3 * R * R. R = 2 gives (1, 3, 4, 3, 1) / 12. The caller
// provides room for 2R + 1 floats.
bool makeMotionBlurKernel(int R, float* out) {
  if (R < 1) return false;
  for (int i = 0; i <= 2 * R; ++i) out[i] = 0.0f;
  for (int k = 0; k < R; ++k)
    for (int l = -k; l <= k; ++l) {
      out[R + l - 1] += 1.0f;
      out[R + l] += 1.0f;
      out[R + l + 1] += 1.0f;
    }
  float sum = 0.0f;
  for (int i = 0; i <= 2 * R; ++i) sum += out[i];
  for (int i = 0; i <= 2 * R; ++i) out[i] /= sum;
  return true;
}

// Splats the paths of the cells in each job's range in two phases, plain additions before a
// barrier and atomic ones after it. Both arrays are added to, so they must be zeroed before the
// run.
class MTSplatVelPaths : public KYXUtils::KyxParallel {
 public:
  const char* getName() override { return "MTSplatVelPaths"; }
  void doParallelJob(KYXUtils::Job* job) override;

  VolumeShader* shader = nullptr;
  // The motion interval in units of the frame duration. A moving cell adds nothing when t0 > t1 or
  // a bound is undefined.
  float t0 = 0.0f;
  float t1 = 0.0f;
  float* grid = nullptr;
  float* weights = nullptr;
};

void MTSplatVelPaths::doParallelJob(KYXUtils::Job* job) {
  VolumeShader& s = *shader;
  const int size[3] = {s.gridExtent(0), s.gridExtent(1), s.gridExtent(2)};
  const int64_t layer = int64_t(size[0]) * size[1];
  const int jobs = jobCountOf(*this);
  // The z layers no other job starts a path in: paths whose splats stay inside them are added plainly in the
  // first phase, while every job works inside its own layers; the rest wait for the second phase, in which
  // all additions are atomic. With one job every path is its own.
  const float ownLow = jobs == 1 ? -1.0f : float(job->begin / layer + 1);
  // With 100 cells per layer and a range of cells 250 to 649, ownLow is 3 and ownHigh is 5. Layers
  // 2 and 6 are left out because another job may start paths in the rest of them.
  const float ownHigh = jobs == 1 ? float(size[2]) : float((job->end - 1) / layer - 1);
  // Cells whose paths may leave the own layers. Just the index is kept; the velocity is evaluated
  // again in the second phase.
  KYXUtils::KyxArray<int64_t, int64_t> deferred;
  const float fd = s.settings.frameDuration;

  auto path = [&](int64_t i, const LmUtils::Vector& v, float len, auto atomic) {
    constexpr bool kAtomic = decltype(atomic)::value;
    const float cell[3] = {float(i % size[0]), float((i / size[0]) % size[1]), float(i / layer)};
    // A resting cell, or one of undefined length, counts as a zero offset of weight 1, so it pulls
    // down the average where moving paths cross it.
    if (!(len > 1e-6f)) {
      add<kAtomic>(weights[i], 1.0f);
      return;
    }
    if (!(t0 <= t1)) return;
    // About one splat per cell of path, but at least two on a slow path, since the step stays just
    // under the interval. From -0.25 to 0.25 with len 8 the step is 0.125 and C takes five values;
    // with len 0.5 it is 0.499999 and C takes two.
    const float step = std::max(std::min(t1 - t0 - 1e-6f, 1.0f / len), 1e-6f);
    // Counted steps, so that a long interval cannot stall on rounding.
    const int64_t steps = int64_t(std::floor(double(t1 - t0) / double(step))) + 1;
    for (int64_t k = 0; k < steps; ++k) {
      const float C = t0 + float(k) * step;
      // Rounding can carry the last counted step past the end of the interval.
      if (C > t1) break;
      const float p[3] = {cell[0] + v.x * C, cell[1] + v.y * C, cell[2] + v.z * C};
      // The value stored at a path point is the offset back to the cell the path started from.
      splat<kAtomic>(grid, size, p, {-v.x * C, -v.y * C, -v.z * C}, weights);
    }
  };
  // Scales the velocity by the frame duration, so that v * C is a displacement in cells, and
  // returns its length.
  auto velocity = [&](int64_t i, LmUtils::Vector& v) {
    const float cell[3] = {float(i % size[0]), float((i / size[0]) % size[1]), float(i / layer)};
    const LmUtils::Vector vel = s.velocityAt(cell);
    v = {vel.x * fd, vel.y * fd, vel.z * fd};
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  };

  // Whether the layers the path's splats can reach (its end points' layers and the next one up) are own.
  auto own = [&](int64_t i, const LmUtils::Vector& v, float len) {
    // The path is straight, so its end points bound the layers it crosses. The extra 1 covers the
    // upper corner of a splat; a resting cell writes to itself alone and needs no margin.
    const float z = float(i / layer);
    const float z0 = z + v.z * t0, z1 = z + v.z * t1;
    const float lo = len > 1e-6f ? std::min(z0, z1) : z, hi = len > 1e-6f ? std::max(z0, z1) + 1.0f : z;
    return lo >= ownLow && hi <= ownHigh;
  };
  // Where the deferred list could not grow, the rest of the range is looked at again in the second phase.
  int64_t rescanFrom = job->end;
  for (int64_t i = job->begin; i < job->end; ++i) {
    if (i % 4096 == 0) {
      // Leaves the loop and not the method, so that this job still arrives at the barrier.
      if (isAborted()) break;
      progress.fetch_add(4095);
    }
    LmUtils::Vector v;
    const float len = velocity(i, v);
    if (own(i, v, len))
      path(i, v, len, std::false_type());
    else if (rescanFrom == job->end && !deferred.append(i))
      rescanFrom = i;
  }
  // All plain additions must be finished before the first atomic one: a deferred path may reach
  // into layers that another job is still writing without atomics.
  if (barrier()) return;
  for (int64_t k = 0; k < deferred.count; ++k) {
    if (k % 4096 == 0 && isAborted()) return;
    LmUtils::Vector v;
    const float len = velocity(deferred[k], v);
    path(deferred[k], v, len, std::true_type());
  }
  // Paths that pass the own test were already added in the first phase, so they are skipped here;
  // otherwise they would count twice.
  for (int64_t i = rescanFrom; i < job->end; ++i) {
    if (i % 4096 == 0 && isAborted()) return;
    LmUtils::Vector v;
    const float len = velocity(i, v);
    if (!own(i, v, len)) path(i, v, len, std::true_type());
  }
}

// Convolves the grid in place along one axis. Jobs divide the slices along sliceAxis, and a line
// lies within one slice, so no two jobs touch the same cell and plain writes suffice.
class MTGaussBlurVelAxis : public KYXUtils::KyxParallel {
 public:
  const char* getName() override { return "MTGaussBlurVelAxis"; }
  void doParallelJob(KYXUtils::Job* job) override;

  int32_t size[3] = {0, 0, 0};
  int32_t axis = 0;
  int32_t secondAxis = 1;
  int32_t sliceAxis = 2;
  int32_t radius = 1;
  // Holds 2 * radius + 1 entries, owned by the caller.
  const float* kernel = nullptr;
  float* grid = nullptr;
};

void MTGaussBlurVelAxis::doParallelJob(KYXUtils::Job* job) {
  const int64_t stride[3] = {1, size[0], int64_t(size[0]) * size[1]};
  const int64_t sa = stride[axis], sb = stride[secondAxis], sc = stride[sliceAxis];
  const int n = size[axis], nb = size[secondAxis];
  const int R = radius;
  // The unblurred values of the current cell and the R cells before it, which the in-place writes
  // have already replaced in the grid.
  KYXUtils::KyxArray<LmUtils::Vector> history;
  if (!history.setSize(R + 1, nullptr, true)) {
    // Raises the stop flag, which buildMotionBlur checks after the run to discard the half-blurred
    // grid.
    stopFlag.store(1);
    return;
  }
  LmUtils::Vector* h = history.data;
  int64_t finished = 0;
  for (int64_t q = job->begin; q < job->end; ++q) {
    if (isAborted()) return;
    for (int r = 0; r < nb; ++r) {
      float* line = grid + 3 * (q * sc + int64_t(r) * sb);
      for (int j = 0; j < n; ++j) {
        float* cell = line + 3 * j * sa;
        memmove(h, h + 1, sizeof(LmUtils::Vector) * R);
        h[R] = {cell[0], cell[1], cell[2]};
        LmUtils::Vector sum = {0.0f, 0.0f, 0.0f};
        for (int k = j - R, t = 0; k <= j; ++k, ++t) {
          // Cells before the start of the line count as zero. The test also keeps out values left
          // in the history by the previous line, as it is not cleared in between. For R = 2 and j
          // = 5, k = 3, 4, 5 read h[0], h[1], h[2].
          if (k < 0) continue;
          const LmUtils::Vector& o = h[R + k - j];
          sum.x += kernel[t] * o.x;
          sum.y += kernel[t] * o.y;
          sum.z += kernel[t] * o.z;
        }
        // Cells ahead have not been overwritten yet, so they are read straight from the grid.
        for (int l = j + 1, t = R + 1; l <= j + R && l < n; ++l, ++t) {
          const float* o = line + 3 * l * sa;
          sum.x += kernel[t] * o[0];
          sum.y += kernel[t] * o[1];
          sum.z += kernel[t] * o[2];
        }
        cell[0] = sum.x;
        cell[1] = sum.y;
        cell[2] = sum.z;
      }
    }
    ++finished;
    // Job 0 speaks for all jobs: buildMotionBlur sets the total to the slices per job.
    if (job->index == 0) progress.exchange(int32_t(finished));
  }
}

namespace {

// Clearing allocated sends applyMotionOffset back to evaluating the velocity at each sample; the
// inverted limits denote an empty value range.
void releaseMotionGrid(GridChannelProxy<LmUtils::Vector>& grid) {
  grid.release();
  grid.allocated = false;
  grid.min = {FLT_MAX, FLT_MAX, FLT_MAX};
  grid.max = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
}

}  // namespace

// Returns true for a user abort alone. False covers success, an empty grid and lack of memory, so
// it does not tell whether a grid exists; motionBlurGrid.allocated does.
bool VolumeShader::buildMotionBlur(int threads) {
  LmUtils::ProgressCallback* progress = progressBegin();
  progressMessage("Calculating motion blur, pass 1");
  const int size[3] = {gridExtent(0), gridExtent(1), gridExtent(2)};
  if (size[0] <= 0 || size[1] <= 0 || size[2] <= 0) return false;
  const int64_t n = int64_t(size[0]) * size[1] * size[2];
  KYXUtils::KyxArray<float, int64_t> weights;
  const float zero = 0.0f;
  if (!weights.setSize(n, &zero, true)) return false;
  if (!motionBlurGrid.allocate(gridBox, extraTm)) return false;
  LmUtils::Vector* vectors = motionBlurGrid.getDenseData();
  std::fill(vectors, vectors + n, LmUtils::Vector{0.0f, 0.0f, 0.0f});
  // Views the vectors as a flat array, which relies on Vector being three adjacent floats.
  float* grid = &vectors[0].x;

  {
    MTSplatVelPaths splat;
    splat.shader = this;
    splat.t0 = settings.motionBlurCenter - 0.5f * settings.motionBlurDuration;
    splat.t1 = settings.motionBlurCenter + 0.5f * settings.motionBlurDuration;
    splat.grid = grid;
    splat.weights = weights.data;
    splat.createJobs(nullptr, threads, nullptr, nullptr);
    splat.distributeRange(n);
    if (progress) progress->setTotal(int(std::min<int64_t>(n, INT32_MAX)));
    splat.run(0, progress);
  }
  // Checked before the division, since the sums of an aborted run are incomplete.
  if (progress && progress->getAbort() != 0) {
    releaseMotionGrid(motionBlurGrid);
    return true;
  }
  // Turns the sums into weighted averages. A resting cell that also receives the offset (3, 0, 0)
  // with weight 0.5 holds 1.5 / 1.5 = 1 in x. Cells hardly touched by any path become zero, so
  // that tiny weights are not divided by.
  for (int64_t i = 0; i < n; ++i) {
    const float w = weights[i];
    LmUtils::Vector& v = vectors[i];
    if (w > 0.001f)
      v = {v.x / w, v.y / w, v.z / w};
    else
      v = {0.0f, 0.0f, 0.0f};
  }
  weights.freeMem();

  // Below a radius of 1 the kernel has no entries: the grid stays unblurred.
  const int R = settings.motionBlurSmooth;
  KYXUtils::KyxArray<float> kernel;
  // The upper limit keeps 2 * R + 1 far from overflowing. If the kernel cannot be allocated, the
  // unblurred grid is kept.
  if (R >= 1 && R < (1 << 20) && kernel.setSize(2 * R + 1, nullptr, true) &&
      makeMotionBlurKernel(R, kernel.data)) {
    for (int pass = 2; pass <= 4; ++pass) {
      char text[64];
      snprintf(text, sizeof text, "Calculating motion blur, pass %d", pass);
      progressMessage(text);
      MTGaussBlurVelAxis blur;
      blur.size[0] = size[0];
      blur.size[1] = size[1];
      blur.size[2] = size[2];
      // Passes 2, 3 and 4 blur along x, y and z. The other two axes follow cyclically, so pass 3
      // has lines along y, second axis z and slices along x.
      blur.axis = pass - 2;
      blur.secondAxis = (blur.axis + 1) % 3;
      blur.sliceAxis = (blur.axis + 2) % 3;
      blur.radius = R;
      blur.kernel = kernel.data;
      blur.grid = grid;
      blur.createJobs(nullptr, threads, nullptr, nullptr);
      const int slices = size[blur.sliceAxis];
      blur.distributeRange(slices);
      const int jobs = jobCountOf(blur);
      if (progress) progress->setTotal(std::max(1, slices / jobs));
      blur.run(0, progress);
      if ((progress && progress->getAbort() != 0) || blur.stopFlag.load() != 0) {
        releaseMotionGrid(motionBlurGrid);
        return progress && progress->getAbort() != 0;
      }
    }
  }
  progressEnd();
  return false;
}

// Moves a sample in voxel coordinates along its motion for a time between 0 and 1. Times below
// 1e-6 and undefined ones leave it in place.
void VolumeShader::applyMotionOffset(float position[3], float time) {
  if (!(time >= 1e-6f)) return;
  // Time 0.5 maps to the centre of the interval. With centre 0 and duration 0.5, time 0.75 gives t
  // = 0.125.
  const float t = (time - 0.5f) * settings.motionBlurDuration + settings.motionBlurCenter;
  float d[3];
  if (motionBlurGrid.allocated) {
    LmUtils::Vector m = {0.0f, 0.0f, 0.0f};
    sampleVectorChannelsLinear(&motionBlurGrid, position, &m, 1, 0xffffffffu, 0xffffffffu);
    d[0] = m.x * t;
    d[1] = m.y * t;
    d[2] = m.z * t;
  } else {
    // Without a grid the sample's own velocity is used, negated because the lookup goes back along
    // the motion.
    const LmUtils::Vector v = velocityAt(position);
    const float fd = settings.frameDuration;
    d[0] = -(v.x * fd) * t;
    d[1] = -(v.y * fd) * t;
    d[2] = -(v.z * fd) * t;
  }
  // Stops the offset at the cut geometry, so that a sample is not carried through it.
  if (cutGeometry) {
    float G[12], T[12], C[12];
    Transform12::blend(cutInverseTmA, cutInverseTmB, t, G);
    getInverseTransformAtTime(t, T);
    Transform12::multiply(T, G, C);
    KYXUtils::KyxKDTree::Ray ray;
    // The direction is the whole offset, not normalised, so ray parameters 0 to 1 span exactly the
    // motion. A hit at 0.4 shortens an offset of 5 cells to 2.
    ray.tmin = 0.0f;
    ray.tmax = 1.0f;
    float o[3], dir[3];
    Transform12::point(C, position, o);
    Transform12::vector(C, d, dir);
    ray.origin = {o[0], o[1], o[2]};
    ray.direction = {dir[0], dir[1], dir[2]};
    ray.computeInverseDirection();
    if (cutGeometry->root.intersectRay(*cutGeometry, ray, nullptr, t, nullptr) >= 0)
      for (float& c : d) c *= ray.tmax;
  }
  for (int a = 0; a < 3; ++a) position[a] += d[a];
}
