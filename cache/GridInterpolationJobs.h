// The parallel jobs that fill the grid channels of a blended frame from its two neighbour frames A (weight
// 1 - b) and B (weight b): linear interpolation, blending along velocity (blend sources, then sampling of A
// along them) and precise tracing along the blended velocity. Each runs over the cells of the blended grid, a
// contiguous range per job, and writes only its own cells.
//
// A blended cell c is A's cell c + offA and B's cell c + offB (cells relative to each frame's box minimum); a
// frame cell outside its frame reads as 0. The input channels must have been expanded before a job starts:
// the jobs take no lock of the frames.
#pragma once

#include <cstdint>

#include "kyxutils/KyxParallel.h"
#include "sim/core/grid/GridChannelProxy.h"

class KestrixFrameData;

// The geometry every job shares.
struct BlendGrid {
  // Blended sizes and cell count.
  int32_t size[3] = {0, 0, 0};
  int64_t count = 0;
  int32_t offA[3] = {0, 0, 0};
  int32_t offB[3] = {0, 0, 0};
};

// Reads the cells of one channel of a frame, relative to the frame's box minimum; outside the frame, or
// without data, 0.
class FrameCellReader {
 public:
  FrameCellReader() = default;
  FrameCellReader(KestrixFrameData& frame, int channel);

  bool hasData() const { return handle != nullptr; }
  // The values over the frame's box (x fastest); null unless the channel is stored densely over exactly it.
  const float* denseValues() const { return dense; }
  bool inside(int32_t x, int32_t y, int32_t z) const {
    return x >= 0 && y >= 0 && z >= 0 && x < size[0] && y < size[1] && z < size[2];
  }
  float at(int32_t x, int32_t y, int32_t z) const {
    if (!handle || !inside(x, y, z)) return 0.0f;
    if (dense) return dense[x + size[0] * (int64_t(y) + int64_t(size[1]) * z)];
    return readHandle(x, y, z);
  }

  // The frame's box sizes.
  int32_t size[3] = {0, 0, 0};

 private:
  float readHandle(int32_t x, int32_t y, int32_t z) const;

  const GridChannelProxy<float>* handle = nullptr;
  // Set when the channel is stored densely over exactly the frame's box.
  const float* dense = nullptr;
  int32_t origin[3] = {0, 0, 0};
};

class MTLinInterpCache : public KYXUtils::KyxParallel {
 public:
  MTLinInterpCache(int channelArg, KestrixFrameData* a, KestrixFrameData* b, KestrixFrameData* out,
                   const BlendGrid& gridArg, float weightB);
  const char* getName() override { return "MTLinInterpCache"; }
  void doParallelJob(KYXUtils::Job* job) override;

  int channel;
  const BlendGrid& grid;
  float wB;
  float wA;
  FrameCellReader valueA, valueB, smokeA, smokeB;
  // Colour is weighted by the smoke of each frame when the blended frame has smoke.
  bool bySmoke;
  float* output;
};

class MTCalcBlendSource : public KYXUtils::KyxParallel {
 public:
  MTCalcBlendSource(int channelArg, KestrixFrameData* a, KestrixFrameData* b, const BlendGrid& gridArg,
                    float* gradientArg, float* sourcesArg);
  const char* getName() override { return "MTCalcBlendSource"; }
  void doParallelJob(KYXUtils::Job* job) override;
  // Fills the gradient (three floats per cell of A's box: next cell along each axis minus the cell, 0 at the
  // last cell of the axis) over the jobs' ranges of A's cells.
  void gradientJob(KYXUtils::Job* job);
  // Builds the gradient, then the sources, on the given jobs.
  void runAll(int threads);
  // The source point of blended cell (x, y, z) in A's voxel coordinates.
  void sourceOf(int32_t x, int32_t y, int32_t z, float* out) const;

  int channel;
  KestrixFrameData* frameA;
  const BlendGrid& grid;
  float* gradient;
  float* sources;
  float displacementScale;
  FrameCellReader channelA, channelB, velocity[3];
};

class MTInterpUsingVelocity : public KYXUtils::KyxParallel {
 public:
  MTInterpUsingVelocity(KestrixFrameData* a, KestrixFrameData* out, const BlendGrid& gridArg,
                        float* const* sourcesArg, float weightB);
  const char* getName() override { return "MTInterpUsingVelocity"; }
  void doParallelJob(KYXUtils::Job* job) override;

  KestrixFrameData* frameA;
  const BlendGrid& grid;
  float* const* sources;
  float b;
  float oneMinusB;
  float* outputs[26];
};

class MTInterpPreciseTracing : public KYXUtils::KyxParallel {
 public:
  MTInterpPreciseTracing(KestrixFrameData* a, KestrixFrameData* b, KestrixFrameData* out,
                         const BlendGrid& gridArg, float weightB, const bool* channelFlags);
  const char* getName() override { return "MTInterpPreciseTracing"; }
  void doParallelJob(KYXUtils::Job* job) override;

  const BlendGrid& grid;
  float b;
  float durationA;
  float durationB;
  bool present[26];
  bool bothSmoke;
  bool originB;
  FrameCellReader readA[26];
  FrameCellReader readB[26];
  float* outputs[26];
};
