// The voxel preview's gathering: every visited voxel of the reader's grid is evaluated against the shown
// channels and becomes a coloured point or arrow in the data set's block pools. The whole grid runs as
// parallel jobs over interleaved z slices; a section slice runs in the calling thread.
#pragma once

#include <cstdint>

#include "kyxutils/KyxParallel.h"
#include "max/viewport/ViewportPreviewData.h"

// What one gathering job keeps: its counters and time, its flags and its current blocks.
struct VoxelDepictionAggregatorPerThread {
  int64_t samplesVisited;
  int64_t pointsStored;
  int64_t vectorsStored;
  double startTime;
  int32_t pointBlocksFilled;
  int32_t vectorBlocksFilled;
  uint8_t timedOut;
  uint8_t failed;
  int32_t jobIndex;
  int32_t pointFill;
  PreviewPointBlock* pointBlock;
  int32_t vectorFill;
  PreviewVectorBlock* vectorBlock;
  PreviewBlockPool* pointPool;
  PreviewBlockPool* vectorPool;

  // Zeroes everything, notes the time; the fills start full so that the first entry takes a block.
  void init(int job, PreviewBlockPool* points, PreviewBlockPool* vectors);
  // Stores an evaluated voxel mapped by the grid-to-object transform; false when no block could be had.
  bool store(const VoxelSample& sample, const float* gridToObject);
  // Hands the current blocks over with their counts; false when memory ran out.
  bool flush();
  // Counts a sample; every 2048th looks at the clock: true when the budget is spent.
  bool countSample(const PreviewGeneralParams& general);
};

class MTGatherPreviewVoxels : public KYXUtils::KyxParallel {
 public:
  static constexpr int64_t kSamplesPerTimeCheck = 2048;

  const char* getName() override { return "MTGatherPreviewVoxels"; }
  void doParallelJob(KYXUtils::Job* job) override;

  PreviewDataReader* reader = nullptr;
  PreviewChannelParams channel;
  PreviewGeneralParams general;
  int32_t minimumCount = 0;
  PreviewBlockPool* pointPool = nullptr;
  PreviewBlockPool* vectorPool = nullptr;
  KYXUtils::KyxArray<VoxelDepictionAggregatorPerThread, int> aggregators;
};

// 0 done (also when nothing is shown), 1 a time budget was exceeded, 2 out of memory. On 0 the flat block
// arrays are rebuilt and the data set's voxel data is marked pending; otherwise both pools are reset.
int runVoxelGathering(MTGatherPreviewVoxels& job, PreviewDataReader& reader, ViewportPreviewData& data);
// With "prv_and" one less than the number of shown channels (velocity and forces count once), else 0.
int32_t previewMinimumCount(const PreviewChannelParams& channel);
