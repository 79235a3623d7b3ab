// Liquid particles onto voxel grids: the particles are sorted into a half-resolution grid (one half cell per
// 2x2x2 block of voxels, a linked list of particles per half cell), from which a liquid channel is estimated
// voxel by voxel, and per-particle channels (colour, viscosity, texture coordinates) are splatted, smoothed
// and grown into value arrays that the write-back jobs copy into grid channels.
//
// Positions are voxel coordinates of the full grid. Every run takes the caller's abort flag: the jobs stop
// taking new work once it is not 0. The half grid and the next array stay valid for later passes over the
// same particles.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxParallel.h"
#include "sim/core/grid/Grid3DFLIP.h"
#include "sim/core/grid/GridChannelProxy.h"

namespace LmUtils {
class ProgressCallback;
}

namespace ParticlesToGrid {

// The particles of one system, one float array per particle channel id (slot 0 three floats per particle
// of position). Subclasses may take their positions from elsewhere.
class BasePrtHolder {
 public:
  static const int kSlots = 18;

  virtual ~BasePrtHolder() = default;
  virtual const float* getPosition(int64_t i) const { return slots[0].data + 3 * i; }

  KYXUtils::KyxArray<float, int64_t> slots[kSlots];
};

// Where the jobs run: a shared job set (null: the run's own jobs on the global thread manager), the job count
// (-1: all workers) and a progress callback that may abort.
struct ThreadArgs {
  KYXUtils::JobSet* jobs = nullptr;
  int threads = -1;
  LmUtils::ProgressCallback* progress = nullptr;
};

typedef KYXUtils::KyxArray<VoxelFLIP, int64_t, 0, 1> HalfCellTable;
typedef KYXUtils::KyxArray<int32_t, int64_t> NextArray;

// Bit of a half cell's flag word (first word of its 16-byte record) that marks the liquid surface.
const uint32_t kSurfaceFlag = 0x04000000;

// Half sizes of a full grid: ((sx + 1) / 2, ...).
inline void halfSizes(const int32_t (&full)[3], int32_t (&half)[3]) {
  for (int a = 0; a < 3; ++a) half[a] = (full[a] + 1) / 2;
}

// The working arrays of the linking below: the particle indices sorted by group and the table of the chunks'
// parts. A caller that links every step keeps them from run to run, so that a run allocates nothing once
// they have grown to the particle count.
struct HalfGridScratch {
  NextArray order;
  std::vector<int64_t> parts;
};

// Resets the half cells (which must number half[0] x half[1] x half[2]) and links the particles into them,
// each list in descending particle order whatever the order of insertion. Particles outside the half grid
// (or with a coordinate that is not a number) are left out. The next array is sized to the particle count;
// when it cannot be (or the count exceeds the 32-bit particle indices), nothing is linked; nor when the run
// is aborted. Without a scratch the working arrays are the run's own.
void particlesToHalfGrid(const BasePrtHolder& source, int64_t count, NextArray& next, HalfCellTable& cells,
                         const int32_t (&half)[3], const std::atomic<int32_t>& abort,
                         const ThreadArgs& threads, HalfGridScratch* scratch = nullptr);

// How far the liquid reaches out of its particles, in half cells, in the estimate below. The liquid solver's
// own grid reaches a whole cell of the full grid out: its spray, foam, wetting and air coupling are set for
// that. The liquid channel of a frame, which is meshed, previewed and rendered, reaches half a cell out,
// where the liquid's surface is: the particles of a liquid at rest stand a cell apart, and the mesher's
// particles are as large.
constexpr float kSolverParticleRadius = 0.5f;
constexpr float kSurfaceParticleRadius = 0.25f;

// Writes the liquid value of every voxel of the full grid into the output channel (whose box must cover the
// full sizes from its minimum on): 1 deep inside, 0 far from the particles, a surface estimate between: 0.5
// plus the depth below the surface in half cells, the surface lying `particleRadius` outside the particles.
// The surface flag array (one 16-byte record per half cell), when given, gets the surface bit of each half
// cell, the same whatever the radius: the half cells on and above the particles' top.
void particlesAndHalfGridToFullGrid(const BasePrtHolder& source, const HalfCellTable& cells,
                                    uint32_t* surfaceFlags, const int32_t (&half)[3],
                                    const int32_t (&full)[3], GridChannelProxy<float>& output,
                                    const NextArray& next, const std::atomic<int32_t>& abort,
                                    const ThreadArgs& threads, float particleRadius = kSolverParticleRadius);

// Status of a splatting run.
enum SplatStatus : int32_t { kSplatDone = 0, kSplatRunning = 1, kSplatOutOfMemory = 2 };

// Splat modes: slot 4 (colour, three floats), slot 17 (viscosity, one float), slot 8 (texture coordinates).
enum SplatMode : int32_t { kSplatColour = 0, kSplatViscosity = 1, kSplatTexUVW = 2 };

// Carries a particle channel onto the full grid: the mean of the particles in each voxel, then the mean over
// 2x2x2 blocks, then two growth passes into empty face neighbours. The value array (three floats per cell for
// modes 0 and 2, else `scalars`, one float per cell) and the flag array (1 = the cell has a value) must start
// at zero. Answers the status; kSplatOutOfMemory leaves the voxel means of the splat alone.
int32_t particleChannelToGrid(const std::atomic<int32_t>& abort, int mode, uint8_t* flags,
                              const int32_t (&half)[3], const int32_t (&full)[3], const BasePrtHolder& source,
                              const HalfCellTable& cells, const NextArray& next, float* vectors,
                              float* scalars, const ThreadArgs& threads);

// Copies one float per cell (x fastest over the channel's box) into the channel.
class FloatGridToCacheChannelMT : public KYXUtils::KyxParallel {
 public:
  FloatGridToCacheChannelMT(const std::atomic<int32_t>& abortFlag, GridChannelProxy<float>& target,
                            const float* source)
      : abort(abortFlag), channel(target), values(source) {}
  const char* getName() override { return "FloatGridToCacheChannelMT"; }
  void doParallelJob(KYXUtils::Job* job) override;
  // Over cellCount cells.
  void runOver(int64_t cellCount, const ThreadArgs& threads);

  const std::atomic<int32_t>& abort;
  GridChannelProxy<float>& channel;
  const float* values;
};

// Copies three floats per cell into three channels (x, y and z components).
class VectorGridToCacheChannelMT : public KYXUtils::KyxParallel {
 public:
  VectorGridToCacheChannelMT(const std::atomic<int32_t>& abortFlag, GridChannelProxy<float>* x,
                             GridChannelProxy<float>* y, GridChannelProxy<float>* z, const float* source)
      : abort(abortFlag), channels{x, y, z}, values(source) {}
  const char* getName() override { return "VectorGridToCacheChannelMT"; }
  void doParallelJob(KYXUtils::Job* job) override;
  void runOver(int64_t cellCount, const ThreadArgs& threads);

  const std::atomic<int32_t>& abort;
  GridChannelProxy<float>* channels[3];
  const float* values;
};

// Writes a value at a cell given relative to the channel's box minimum: densely, or through the OpenVDB
// library for a channel it holds.
void writeChannelCell(GridChannelProxy<float>& channel, int32_t x, int32_t y, int32_t z, int64_t index,
                      float value);

}  // namespace ParticlesToGrid
