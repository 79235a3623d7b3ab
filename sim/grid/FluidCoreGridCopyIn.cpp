// Copying the grid channels of a cached frame into the solver, and the wavelet turbulence detail that a
// resampling onto a finer grid adds to the velocity. A frame of the solver's size is copied voxel by voxel;
// any other frame is resampled by index (frame voxel 0 on solver voxel 0, each axis scaled by the size ratio)
// with trilinear weights on parallel jobs. With wavelet amplification the jobs add curl noise from a periodic
// wavelet-noise tile at the frame's advected wavelet coordinates, scaled by its wavelet energy, over as many
// octaves as the resolution grows; method 2 first maps the noise gradients through the inverse of the
// texture-coordinate Jacobian.
#include <algorithm>
#include <cmath>

#include "kyxutils/Log.h"
#include "sim/core/frame/OpenVDBIO.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/WaveletFilters.h"

using KYXUtils::logMessage;

namespace {

constexpr int kChannelCount = 26;
// Position of the wavelet energy in the channel numbering, used both as a mask bit and as an index
// into the readers.
constexpr int kWaveletEnergy = 14;
// First of three consecutive channels: 19, 20 and 21 hold the wavelet coordinates U, V and W, and
// the code reaches them as kWaveletU + c.
constexpr int kWaveletU = 19;
// Bits 14, 19, 20 and 21: the energy channel and the three coordinate channels, which must match
// the two constants above.
constexpr uint32_t kWaveletInputs = 0x384000;
// 2^(-5/6): the amplitude of each octave against the one below.
constexpr float kOctaveDamping = 0.561231f;
constexpr float kDeterminantLimit = 0.0001f;
// A frame value of 300 becomes about 1 in the solver.
constexpr float kInverseTemperature = 0.0033333334f;
constexpr float kLeastTemperature = 0.001f;

// Derivative of a channel at frame index j along one axis: q is the cell's position on that axis,
// n the axis length and step the index distance between neighbours. Multiplying by n measures it
// over the whole axis, so a coordinate that rises by 1/n per cell has derivative 1.
float frameDerivative(int q, int n, int64_t j, int64_t step,
                      const FluidCoreGrid::FrameChannelReader& channel) {
  auto value = [&](int k) { return channel.at(j + k * step); };
  if (n >= 4) return waveletDifference(q, n, value);
  // On an axis shorter than 4 every cell is an end cell (q <= 1 or q >= n - 2): the forward difference,
  // which exists for q < n - 2, or the backward one, which exists for q > 1. On 3 cells that is
  // q = 0 forward and q = 2 backward; a difference that does not exist stands in as the largest float, and
  // the Jacobian that meets it is unusable.
  const float scale = float(n);
  // Axes of 1 or 2 cells never have a derivative, and on 3 cells the middle one has none either (q
  // = 1 is not below n - 2 = 1).
  if (q <= 1) return q < n - 2 ? (value(1) - value(0)) * scale : FluidCoreGrid::kNoDerivative;
  return q > 1 ? (value(0) - value(-1)) * scale : FluidCoreGrid::kNoDerivative;
}

// Sampling position shared by all channels of one solver voxel: eight linear frame indices, the
// fraction along each axis, and the frame coordinates of the lower corner.
struct Corners {
  int64_t index[8];
  float t[3];
  int32_t base[3];
};

// The eight frame indices around solver voxel (x, y, z) and the weights: corner bit 0 x, bit 1 y, bit 2 z.
// clampFirst clamps the source position as a float before truncating (kernel C), otherwise the truncated
// index is clamped.
void cornersAt(const int32_t coords[3], const float ratio[3], const int32_t f[3], bool clampFirst,
               Corners& out) {
  int64_t i0[3], i1[3];
  for (int a = 0; a < 3; ++a) {
    // With 4 frame cells on 8 solver cells the ratio is 0.5, so solver voxel 5 reads position 2.5:
    // cells 2 and 3 at weight 0.5 each.
    float s = float(coords[a]) * ratio[a];
    int32_t lo;
    if (clampFirst) {
      s = std::clamp(s, 0.0f, float(f[a] - 1));
      lo = int32_t(s);
    } else {
      lo = std::clamp(int32_t(s), 0, f[a] - 1);
    }
    i0[a] = lo;
    // At the far end both corners are the same cell, so the result there is that cell's value
    // whatever the weight, and no index leaves the frame.
    i1[a] = std::min(lo + 1, f[a] - 1);
    out.t[a] = s - float(lo);
    out.base[a] = lo;
  }
  // The strides are 64-bit because the product of two axis lengths may not fit in 32 bits.
  const int64_t fx = f[0], fxy = int64_t(f[0]) * f[1];
  for (int k = 0; k < 8; ++k) {
    out.index[k] =
        ((k & 1) ? i1[0] : i0[0]) + fx * ((k & 2) ? i1[1] : i0[1]) + fxy * ((k & 4) ? i1[2] : i0[2]);
  }
}

// y first, then x, then z.
float trilinear(const FluidCoreGrid::FrameChannelReader& channel, const int64_t index[8], const float t[3]) {
  float ex[2];
  for (int c = 0; c < 2; ++c) {
    float ey[2];
    for (int a = 0; a < 2; ++a) {
      // c picks the z layer and a the x side; adding 2 moves to the neighbour in y, following the
      // bit order of cornersAt.
      const float v0 = channel.at(index[a + 4 * c]);
      const float v1 = channel.at(index[a + 2 + 4 * c]);
      ey[a] = (1.0f - t[1]) * v0 + t[1] * v1;
    }
    ex[c] = (1.0f - t[0]) * ey[0] + t[0] * ey[1];
  }
  return (1.0f - t[2]) * ex[0] + t[2] * ex[1];
}

}  // namespace

// Reads frame voxel j, counted x first, then y, then z. There is no bounds check: j must lie
// inside the frame size given to prepare.
float FluidCoreGrid::FrameChannelReader::at(int64_t j) const {
  if (dense != nullptr) return dense[j];
  // Splits j back into box coordinates. With sx = 4 and sy = 3, j = 17 gives x = 1, y = 4 % 3 = 1,
  // z = 17 / 12 = 1, each offset by the box minimum.
  return ReadVDBvoxelAtCoord(external, word, int32_t(min[0] + j % sx), int32_t(min[1] + (j / sx) % sy),
                             int32_t(min[2] + j / (sx * sy)));
}

// Points the reader at a channel's values without copying them, so the channel data must stay in
// place while the reader is used. The usable mark is set last; a false return leaves the reader in
// its default state.
bool FluidCoreGrid::FrameChannelReader::prepare(const GridChannelProxy<float>& handle,
                                                const Vec3i& frameSize) {
  *this = FrameChannelReader();
  if (!handle.allocated || handle.data == nullptr) return false;
  const int64_t count = int64_t(frameSize.x) * frameSize.y * frameSize.z;
  const GridChannelData& data = *handle.data;
  if (!data.external) {
    // The values from baseOffset onward must cover the whole frame: a frame of 1000 voxels at
    // offset 10 needs at least 1010 values. A longer array is accepted.
    if (data.baseOffset < 0 || data.values.count - data.baseOffset < count) return false;
    dense = data.values.data + data.baseOffset;
  } else {
    // Without its box an external channel has no mapping onto the frame grid.
    if (!handle.hasBox || int64_t(handle.box[3]) - handle.box[0] != frameSize.x ||
        int64_t(handle.box[4]) - handle.box[1] != frameSize.y ||
        int64_t(handle.box[5]) - handle.box[2] != frameSize.z)
      return false;
    external = data.externalBlock;
    word = data.externalWord();
    // The box maximum is exclusive: a box from 8 to 72 spans 64 cells, and frame voxel 0 lies at
    // coordinate 8.
    for (int a = 0; a < 3; ++a) min[a] = handle.box[a];
    sx = frameSize.x;
    sy = frameSize.y;
  }
  usable = true;
  return true;
}

const char* FluidCoreGrid::CopyGridChannelsToCoreMT::getName() {
  return "CopyGridChannelsToCoreMT";
}

// Runs one slice of the range. What an index means depends on the kernel: a frame voxel for
// copyInSourceVoxelWarped, a solver voxel for the other two.
void FluidCoreGrid::CopyGridChannelsToCoreMT::doParallelJob(KYXUtils::Job* job) {
  const int64_t end = job->begin + job->length;
  for (int64_t i = job->begin; i < end; ++i) {
    // The stop flag is polled only at indices divisible by 1024, to keep its cost low. Stopping
    // leaves the rest of the slice with its old values.
    if ((i & 0x3ff) == 0 && solver->stopFlag.load(std::memory_order_relaxed) != 0) return;
    if (!useWarpedKernels) {
      solver->copyInVoxel(i, channelMask, readers, frameSize, ratio, octaves);
    } else if (integerRatio) {
      solver->copyInSourceVoxelWarped(i, channelMask, readers, frameSize, ratio, octaves);
    } else {
      solver->copyInVoxelWarped(i, channelMask, readers, frameSize, ratio, octaves);
    }
  }
}

// Entry point of the copy. handles must point to kChannelCount entries, and bits in mask select
// the channels to write. Null handles, an empty frame, or voxel storage smaller than the grid end
// the call before anything changes.
void FluidCoreGrid::copyGridChannelsToCore(uint32_t mask, GridChannelProxy<float>* handles,
                                           const Vec3i& frameSize) {
  if (handles == nullptr || frameSize.x <= 0 || frameSize.y <= 0 || frameSize.z <= 0) return;
  const Vec3i size = getGridSize();
  const int64_t n = getVoxelCount();
  if (n <= 0 || voxelGrid.voxels.count < n) return;

  // Every channel is checked against the frame before any value is read.
  CopyGridChannelsToCoreMT& job = copyChannelsJob;
  for (int c = 0; c < kChannelCount; ++c) {
    // Wavelet inputs get a reader even when the mask leaves them out. They are then only sampled
    // for the detail and not written to the solver, since the mask itself gains no bits.
    const bool wanted = (mask & (1u << c)) || ((flags & kWaveletDetail) && ((kWaveletInputs >> c) & 1u));
    FrameChannelReader& reader = job.readers[c];
    reader = FrameChannelReader();
    if (!wanted || !handles[c].allocated || handles[c].data == nullptr) continue;
    if (!reader.prepare(handles[c], frameSize))
      logMessage(2, "copyGridChannelsToCore: channel %d does not cover the frame grid %d %d %d, skipped\n", c,
                 frameSize.x, frameSize.y, frameSize.z);
  }
  // After this a set mask bit guarantees a usable reader, which is why the copy loops and kernels
  // test only the mask.
  for (int c = 0; c < kChannelCount; ++c) {
    if (!job.readers[c].usable) mask &= ~(1u << c);
  }

  // Equal sizes need no weights and no velocity scaling. This path runs on the calling thread and
  // returns before the wavelet setup, so no detail is added.
  if (frameSize.x == size.x && frameSize.y == size.y && frameSize.z == size.z) {
    Grid3D& g = voxelGrid;
    for (int c = 0; c < kChannelCount; ++c) {
      if (!(mask & (1u << c))) continue;
      const FrameChannelReader& r = job.readers[c];
      switch (c) {
        case 1:
          for (int64_t j = 0; j < n; ++j) {
            const float v = r.at(j);
            const float t = v * kInverseTemperature;
            // Outside liquid mode 300 is stored as 1, while 0.15 would give 0.0005 and is raised
            // to 0.001. A NaN fails the comparison and also ends up at the lower limit.
            g.floatA.data[j] = liquidMode() ? v : (t >= kLeastTemperature ? t : kLeastTemperature);
          }
          break;
        case 4:
          for (int64_t j = 0; j < n; ++j) g.voxels.data[j].vx = r.at(j);
          break;
        case 5:
          for (int64_t j = 0; j < n; ++j) g.voxels.data[j].vy = r.at(j);
          break;
        case 6:
          for (int64_t j = 0; j < n; ++j) g.voxels.data[j].vz = r.at(j);
          break;
        case 12:
          for (int64_t j = 0; j < n; ++j) g.floatB.data[j] = r.at(j);
          break;
        case 13:
          for (int64_t j = 0; j < n; ++j) g.extraFloat.data[j] = r.at(j);
          break;
        default:
          // A solver channel too short for the whole grid is passed over rather than resized.
          if (channels[c].count < n || channels[c].count == 0) break;
          for (int64_t j = 0; j < n; ++j) channels[c].data[j] = r.at(j);
          break;
      }
    }
    return;
  }

  const int32_t f[3] = {frameSize.x, frameSize.y, frameSize.z};
  const int32_t s[3] = {size.x, size.y, size.z};
  float ratio[3];
  // Frame cells per solver cell: below 1 when the solver is finer, for example 64 / 128 = 0.5.
  for (int a = 0; a < 3; ++a) ratio[a] = float(f[a]) / float(s[a]);
  // Kernel C's blocks tile the solver grid only when one integer factor scales every axis.
  const bool integerRatio = s[0] % f[0] == 0 && s[1] % f[1] == 0 && s[2] % f[2] == 0 &&
                            s[0] / f[0] == s[1] / f[1] && s[0] / f[0] == s[2] / f[2];

  // The detail needs all four inputs. The flag is cleared in the grid's own state, so it stays off
  // after this call until something sets it again.
  if ((flags & kWaveletDetail) && !(job.readers[kWaveletEnergy].usable && job.readers[kWaveletU].usable &&
                                    job.readers[kWaveletU + 1].usable && job.readers[kWaveletU + 2].usable))
    flags &= ~kWaveletDetail;
  // Rounds the base-2 logarithm of the growth along x: ratio 0.5 gives 1 octave, 0.25 gives 2, 1/3
  // (about 1.58) gives 2. A frame finer than the solver would give zero or less, hence the minimum
  // of 1.
  const int octaves = std::max(1, int(std::floor(0.5f - std::log(ratio[0]) * 1.442695f)));
  // The tile is built once, before the jobs start, because they all read it concurrently.
  // Resetting the state to the fixed seed makes each generation begin alike. If memory runs out,
  // the copy goes on without detail.
  if ((flags & kWaveletDetail) && noiseTile.empty()) {
    noiseTile.state = WaveletNoiseTile::kSeed;
    if (!noiseTile.generate(WaveletNoiseTile::kTileSize)) {
      logMessage(2, "copyGridChannelsToCore: no memory for the wavelet noise tile, no wavelet detail\n");
      flags &= ~kWaveletDetail;
    }
  }

  // The job object is a member reused between calls, so every field the kernels read has to be set
  // again before run.
  job.solver = this;
  job.channelMask = mask;
  job.octaves = octaves;
  for (int a = 0; a < 3; ++a) {
    job.frameSize[a] = f[a];
    job.ratio[a] = ratio[a];
  }
  job.handles = handles;
  job.useWarpedKernels = (flags & kWaveletDetail) && (flags & kWaveletWarped);
  job.integerRatio = integerRatio;
  const int threads = synchronizer != nullptr ? getSimThreadCount() : threadCount;
  job.createJobs(nullptr, threads > 0 ? threads : -1,
                 synchronizer != nullptr ? synchronizer->nodeTable : nullptr,
                 synchronizer != nullptr ? synchronizer->usableNodes : nullptr);
  // The block kernel counts frame voxels, the others solver voxels. For a 32-cubed frame on a
  // 64-cubed grid that is 32768 items, each writing 8 solver voxels.
  const int64_t range = job.useWarpedKernels && integerRatio ? int64_t(f[0]) * f[1] * f[2] : n;
  job.distributeRange(range);
  job.run(0, nullptr);
}

// Plain resampling of one solver voxel. It writes only that voxel, so parallel jobs do not touch
// each other's results.
void FluidCoreGrid::copyInVoxel(int64_t index, uint32_t mask, const FrameChannelReader* readers,
                                const int32_t frameSize[3], const float ratio[3], int octaves) {
  const Vec3i v = getVoxelCoords(index);
  const int32_t coords[3] = {v.x, v.y, v.z};
  Corners k;
  cornersAt(coords, ratio, frameSize, false, k);
  BaseVoxel& voxel = voxelGrid.voxels.data[index];
  // Velocity grows with the resolution: at ratio 0.5 a value of 3 becomes 6. The x ratio serves
  // all three components here, while copyInVoxelWarped uses each component's own axis.
  const float velocityScale = 1.0f / ratio[0];
  for (int c = 0; c < kChannelCount; ++c) {
    if (!(mask & (1u << c))) continue;
    const float value = trilinear(readers[c], k.index, k.t);
    if (c >= 4 && c <= 6) {
      (&voxel.vx)[c - 4] = value * velocityScale;
      // Channels are visited in ascending order, so at 6 all selected velocity components are
      // already assigned. Adding the detail earlier would let a later assignment overwrite part of
      // it. Without bit 6 in the mask there is no detail.
      if (c == 6 && (flags & kWaveletDetail))
        addWaveletDetail(index, readers, k.index, k.t, frameSize, octaves, nullptr);
    } else {
      FluidCoreGrid::setVoxelChannel(index, c, &value);
    }
  }
}

void FluidCoreGrid::copyInVoxelWarped(int64_t index, uint32_t mask, const FrameChannelReader* readers,
                                      const int32_t frameSize[3], const float ratio[3], int octaves) {
  const Vec3i v = getVoxelCoords(index);
  const int32_t coords[3] = {v.x, v.y, v.z};
  Corners k;
  cornersAt(coords, ratio, frameSize, false, k);
  float unwarp[3][3];
  // Taken at the lower corner frame voxel, not interpolated. When it is unusable the voxel still
  // receives its channels and only the detail is dropped.
  const bool usable = textureUnwarp(readers, k.base[0], k.base[1], k.base[2], frameSize, unwarp);
  BaseVoxel& voxel = voxelGrid.voxels.data[index];
  for (int c = 0; c < kChannelCount; ++c) {
    if (!(mask & (1u << c))) continue;
    const float value = trilinear(readers[c], k.index, k.t);
    if (c >= 4 && c <= 6) {
      (&voxel.vx)[c - 4] = value * (1.0f / ratio[c - 4]);
      if (c == 6 && usable) addWaveletDetail(index, readers, k.index, k.t, frameSize, octaves, unwarp);
    } else {
      FluidCoreGrid::setVoxelChannel(index, c, &value);
    }
  }
}

// Fills the whole block of solver voxels belonging to one frame voxel, so the Jacobian is inverted
// once per block instead of once per solver voxel. Blocks of different frame voxels do not
// overlap, which keeps parallel writes apart.
void FluidCoreGrid::copyInSourceVoxelWarped(int64_t index, uint32_t mask, const FrameChannelReader* readers,
                                            const int32_t frameSize[3], const float ratio[3], int octaves) {
  const int64_t fx = frameSize[0], fy = frameSize[1];
  const int32_t sx = int32_t(index % fx), sy = int32_t((index / fx) % fy), sz = int32_t(index / (fx * fy));
  // Rounded rather than truncated, because 1 / ratio may come out slightly under the integer, such
  // as 2.9999998 for a factor of 3.
  const int32_t block = int32_t(std::floor(1.0f / ratio[0] + 0.5f));
  float unwarp[3][3];
  const bool usable = textureUnwarp(readers, sx, sy, sz, frameSize, unwarp);
  Grid3D& g = voxelGrid;
  const float velocityScale = 1.0f / ratio[0];
  for (int32_t dz = 0; dz < block; ++dz) {
    for (int32_t dy = 0; dy < block; ++dy) {
      for (int32_t dx = 0; dx < block; ++dx) {
        const int32_t t[3] = {block * sx + dx, block * sy + dy, block * sz + dz};
        // The caller runs this kernel only when the blocks tile the grid; nothing is written outside it.
        if (t[0] >= g.nx || t[1] >= g.ny || t[2] >= g.nz) continue;
        const int64_t cell = int64_t(g.nx) * g.ny * t[2] + int64_t(g.nx) * t[1] + t[0];
        Corners k;
        // Clamping first gives weight 0 past the last frame cell: with 4 frame cells and blocks of
        // 2, solver voxel 7 maps to 3.5 and is clamped to 3.
        cornersAt(t, ratio, frameSize, true, k);
        BaseVoxel& voxel = g.voxels.data[cell];
        for (int c = 0; c < kChannelCount; ++c) {
          if (!(mask & (1u << c))) continue;
          const float value = trilinear(readers[c], k.index, k.t);
          if (c >= 4 && c <= 6) {
            (&voxel.vx)[c - 4] = value * velocityScale;
            if (c == 6 && usable) addWaveletDetail(cell, readers, k.index, k.t, frameSize, octaves, unwarp);
          } else {
            FluidCoreGrid::setVoxelChannel(cell, c, &value);
          }
        }
      }
    }
  }
}

// Adds the turbulence to a velocity that must already be written and scaled. corners and weights
// are those of the same voxel from cornersAt; a null unwarp selects the plain curl.
void FluidCoreGrid::addWaveletDetail(int64_t index, const FrameChannelReader* readers,
                                     const int64_t corners[8], const float weights[3],
                                     const int32_t frameSize[3], int octaves, const float (*unwarp)[3]) {
  const float U = trilinear(readers[kWaveletU], corners, weights);
  const float V = trilinear(readers[kWaveletU + 1], corners, weights);
  const float W = trilinear(readers[kWaveletU + 2], corners, weights);
  const float E = trilinear(readers[kWaveletEnergy], corners, weights);
  float amplitude = E * waveletStrength * kOctaveDamping;
  // Written as a negation so that a NaN amplitude also returns. Only the first octave is tested;
  // later ones are weaker and follow without a test.
  if (!(amplitude >= waveletCut)) return;
  // Scaling by the frame size makes a coordinate step of 1/frameSize, one frame voxel in an
  // undistorted field, a step of 1 in noise space.
  float p[3] = {U * float(frameSize[0]), V * float(frameSize[1]), W * float(frameSize[2])};
  // Half the tile's period. Shifting by it along a different axis each time draws three potential
  // components from a single tile.
  const float h = float(noiseTile.size / 2);
  float d[3] = {0.0f, 0.0f, 0.0f};
  for (int octave = 0; octave < octaves; ++octave) {
    float w[3];
    if (unwarp != nullptr) {
      waveletVelocityWarped(p, unwarp[0], unwarp[1], unwarp[2], w);
    } else {
      const float A[3] = {p[0], p[1], p[2] + h};
      const float B[3] = {p[0], p[1] + h, p[2]};
      const float C[3] = {p[0] + h, p[1], p[2]};
      float gA[3], gB[3], gC[3];
      noiseTile.gradient(A, gA);
      noiseTile.gradient(B, gB);
      noiseTile.gradient(C, gC);
      // Curl of the potential whose x, y and z components are sampled at C, B and A.
      w[0] = gA[1] - gB[2];
      w[1] = gC[2] - gA[0];
      w[2] = gB[0] - gC[1];
    }
    for (int a = 0; a < 3; ++a) d[a] += amplitude * w[a];
    // The next octave has twice the frequency. The half-tile shift is added afresh to the doubled
    // p; doubled along with it, the shift would become a full period on an even-sized tile and
    // have no effect.
    for (float& q : p) q *= 2.0f;
    // With energy and strength 1 the octaves weigh about 0.561, 0.315 and 0.177.
    amplitude *= kOctaveDamping;
  }
  BaseVoxel& voxel = voxelGrid.voxels.data[index];
  voxel.vx += d[0];
  voxel.vy += d[1];
  voxel.vz += d[2];
}

// Same curl as in addWaveletDetail, with P1, P2 and P3 in the place of C, B and A, but each
// derivative is the product of an unwarp row with a noise gradient. With identity rows it matches
// the plain form except for the clamp.
void FluidCoreGrid::waveletVelocityWarped(const float p[3], const float ux[3], const float uy[3],
                                          const float uz[3], float out[3]) const {
  const float h = float(noiseTile.size / 2);
  const float P1[3] = {p[0] + h, p[1], p[2]};
  const float P2[3] = {p[0], p[1] + h, p[2]};
  const float P3[3] = {p[0], p[1], p[2] + h};
  float g1[3], g2[3], g3[3];
  noiseTile.gradient(P1, g1);
  noiseTile.gradient(P2, g2);
  noiseTile.gradient(P3, g3);
  auto k = [](const float* u, const float* g) {
    // Limits what a strongly stretched mapping can contribute: each term stays within -1 to 1, so
    // each output component stays within -2 to 2.
    return std::clamp(u[0] * g[0] + u[1] * g[1] + u[2] * g[2], -1.0f, 1.0f);
  };
  out[0] = k(uy, g3) - k(uz, g2);
  out[1] = k(uz, g1) - k(ux, g3);
  out[2] = k(ux, g2) - k(uy, g1);
}

float FluidCoreGrid::frameChannelDerivativeX(int x, int, int, int64_t j, const FrameChannelReader& channel,
                                             const int32_t frameSize[3]) {
  return frameDerivative(x, frameSize[0], j, 1, channel);
}

// j must be the linear index of the same voxel; neighbours in y lie one row, frameSize[0] entries,
// apart.
float FluidCoreGrid::frameChannelDerivativeY(int, int y, int, int64_t j, const FrameChannelReader& channel,
                                             const int32_t frameSize[3]) {
  return frameDerivative(y, frameSize[1], j, frameSize[0], channel);
}

float FluidCoreGrid::frameChannelDerivativeZ(int, int, int z, int64_t j, const FrameChannelReader& channel,
                                             const int32_t frameSize[3]) {
  // Neighbours in z lie a full layer apart, 2000 entries for a 50 by 40 layer; the cast makes the
  // product 64-bit.
  return frameDerivative(z, frameSize[2], j, int64_t(frameSize[0]) * frameSize[1], channel);
}

bool FluidCoreGrid::checkTextureJacobian(const float m[9], float det) {
  return isMildJacobian(m, det);
}

// Computes the matrix that maps noise gradients at frame voxel (x, y, z). On false, u may be unset
// or partly filled and must not be used.
bool FluidCoreGrid::textureUnwarp(const FrameChannelReader* readers, int x, int y, int z,
                                  const int32_t frameSize[3], float u[3][3]) {
  const int64_t j = x + int64_t(frameSize[0]) * (y + int64_t(frameSize[1]) * z);
  float M[9];
  for (int c = 0; c < 3; ++c) {
    const FrameChannelReader& channel = readers[kWaveletU + c];
    // Rows are frame axes and columns are U, V, W: M[1 * 3 + 2] is the change of W along y.
    M[0 * 3 + c] = frameChannelDerivativeX(x, y, z, j, channel, frameSize);
    M[1 * 3 + c] = frameChannelDerivativeY(x, y, z, j, channel, frameSize);
    M[2 * 3 + c] = frameChannelDerivativeZ(x, y, z, j, channel, frameSize);
  }
  for (float v : M) {
    // kNoDerivative is itself a finite float, so it needs its own test beside isfinite.
    if (!std::isfinite(v) || v == kNoDerivative) return false;
  }
  const float det = M[0] * (M[4] * M[8] - M[5] * M[7]) - M[1] * (M[3] * M[8] - M[5] * M[6]) +
                    M[2] * (M[3] * M[7] - M[4] * M[6]);
  // A determinant near zero means the coordinates have collapsed and the division below would blow
  // up. The limit looks at the magnitude only; checkTextureJacobian then judges the matrix
  // together with the signed determinant.
  if (!std::isfinite(det) || !(std::fabs(det) > kDeterminantLimit) || !checkTextureJacobian(M, det))
    return false;
  // Cofactors in the same row and column order as M, not transposed, so u[a] is column a of the
  // inverse. For M with diagonal 2, 1, 1 the determinant is 2 and u has diagonal 0.5, 1, 1.
  const float C[9] = {M[4] * M[8] - M[5] * M[7], M[5] * M[6] - M[3] * M[8], M[3] * M[7] - M[4] * M[6],
                      M[7] * M[2] - M[1] * M[8], M[0] * M[8] - M[6] * M[2], M[6] * M[1] - M[7] * M[0],
                      M[5] * M[1] - M[4] * M[2], M[3] * M[2] - M[5] * M[0], M[4] * M[0] - M[3] * M[1]};
  for (int a = 0; a < 3; ++a) {
    for (int c = 0; c < 3; ++c) {
      u[a][c] = C[a * 3 + c] / det;
      if (!std::isfinite(u[a][c])) return false;
    }
  }
  return true;
}
