// Velocity streamlines of the preview: from seeds on the preview lattice a line follows the frame's velocity
// one voxel per step, coloured by speed. Jobs trace into arrays of their own, which are then joined into the
// data set's streamline arrays as a line list.
#pragma once

#include <cstdint>

#include "kyxutils/KyxParallel.h"
#include "max/viewport/MTGatherPreviewVoxels.h"

class MTStreamlineGather : public KYXUtils::KyxParallel {
 public:
  static constexpr int64_t kStepsPerTimeCheck = 2048;

  MTStreamlineGather(ViewportPreviewData& data, PreviewDataReader& reader,
                     const PreviewGeneralParams& general, const StreamlineParams& streamline);

  void doParallelJob(KYXUtils::Job* job) override;
  // The seeds of the section slice in the calling thread, into thread 0's arrays.
  void traceSection(ViewportPreviewData& data, const PreviewGeneralParams& general,
                    PreviewDataReader& reader);
  // One line from a seed (voxel coordinates) into a thread's arrays; false when the time budget ran out.
  bool traceStreamline(const int64_t* gridSize, int64_t seedIndex, const float* point,
                       VoxelDepictionAggregatorPerThread& aggregator, float thresholdSquared,
                       float threshold2Squared, int thread, bool sectionOn, int sectionAxis,
                       int64_t sectionLevel);
  // The colour of a speed fraction.
  LmUtils::AColor speedColour(float fraction) const;

  ViewportPreviewData& data;
  PreviewDataReader& reader;
  StreamlineParams streamline;
  PreviewGeneralParams general;
  KYXUtils::KyxArray<KYXUtils::KyxArray<LmUtils::Vector, int64_t>, int> positions;
  KYXUtils::KyxArray<KYXUtils::KyxArray<LmUtils::AColor, int64_t>, int> colours;
  KYXUtils::KyxArray<KYXUtils::KyxArray<unsigned int, int64_t>, int> indices;
  KYXUtils::KyxArray<VoxelDepictionAggregatorPerThread, int> aggregators;
  int32_t step;
  bool colourCurve;
  float threshold;
  float threshold2;
  int32_t iterations;
  LmUtils::AColor colour1;
  LmUtils::AColor colour2;
  LmUtils::AColor ramp[5];
  float gridToObject[12];
};

// 0 done (or streamlines off), 1 the time budget ran out on the whole grid, 2 out of memory.
int gatherStreamlines(MTStreamlineGather& job, ViewportPreviewData& data, PreviewDataReader& reader,
                      PreviewGeneralParams& general);
// Joins the threads' arrays into the data set's: positions and colours in thread order, indices of later
// threads moved past the last index so far. 0, 1 when the positions or indices could not be reserved, 2 when
// the colours could not.
int joinStreamlineThreads(MTStreamlineGather& job, ViewportPreviewData& data);
// nx * ny * nz * 0.4 / (s^3 * n) in single precision; nothing for a step of 0 or no threads.
int64_t streamlineReserveEstimate(int64_t nx, int64_t ny, int64_t nz, int step, int threads);
