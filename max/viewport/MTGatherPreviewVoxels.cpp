/*
 * Evaluates the voxels of a preview grid and collects the results as coloured points and arrows in
 * blocks. runVoxelGathering copies the settings into the job, then either walks a section with one
 * aggregator in the calling thread or gives each worker its own aggregator. An aggregator fills
 * blocks that it alone holds and passes full ones to the shared pools, so it has to be flushed at
 * the end or its last entries are lost. The flat arrays are built once gathering is over, and a
 * timeout or failure discards the whole result.
 */
#include "max/viewport/MTGatherPreviewVoxels.h"

#include <algorithm>
#include <cmath>

namespace {

uint32_t packPreviewColour(const VoxelSample& s) {
  const float sums[3] = {s.red, s.green, s.blue};
  uint32_t packed = 0;
  for (int c = 0; c < 3; ++c) {
    // Averages the colours of the channels that contributed. Callers store a sample only when its
    // count exceeds minimumCount, which keeps a count of 0 out of this division.
    float v = sums[c] / float(s.count);
    // A range of zero width (automatic thresholds of a constant channel) gives no defined colour: black.
    if (!(v > 0.0f)) v = 0.0f;
    // Scaling by 256 gives the 256 byte values equal shares of the range: 0.5 becomes 128, and 1.0
    // becomes 256, which the clamp brings to 255.
    v = std::min(v, 1.0f) * 256.0f;
    v = std::clamp(v, 0.0f, 255.0f);
    // Red goes into the lowest byte and blue into the third.
    packed |= uint32_t(v) << (8 * c);
  }
  return packed;
}

}  // namespace

void VoxelDepictionAggregatorPerThread::init(int job, PreviewBlockPool* points, PreviewBlockPool* vectors) {
  *this = VoxelDepictionAggregatorPerThread{};
  startTime = previewThreadSeconds();
  jobIndex = job;
  pointFill = kPreviewBlockEntries;
  vectorFill = kPreviewBlockEntries;
  pointPool = points;
  vectorPool = vectors;
}

bool VoxelDepictionAggregatorPerThread::store(const VoxelSample& s, const float* g) {
  const float x = float(s.x), y = float(s.y), z = float(s.z);
  float p[3];
  for (int a = 0; a < 3; ++a) p[a] = x * g[a] + y * g[3 + a] + z * g[6 + a] + g[9 + a];
  const uint32_t colour = packPreviewColour(s);
  if (s.hasDirection) {
    // True on the first arrow too, when there is no block to hand over yet. A block's count is
    // written only at hand-over, so until then vectorFill is the record of how much it holds.
    if (vectorFill >= kPreviewBlockEntries) {
      if (vectorBlock) {
        vectorBlock->count = vectorFill;
        // The pointer is dropped when the push fails, so that flush does not push the same block
        // again.
        if (!vectorPool->pushFilled(vectorBlock, jobIndex)) return vectorBlock = nullptr, false;
        ++vectorBlocksFilled;
      }
      vectorBlock = static_cast<PreviewVectorBlock*>(vectorPool->acquireBlock());
      if (!vectorBlock) return false;
      vectorFill = 0;
    }
    PreviewVector& e = vectorBlock->entries[vectorFill++];
    e = {p[0], p[1], p[2], colour, 0, 0, 0};
    // A direction takes the 3 x 3 part only; adding the translation would bend the arrow by the
    // grid's position.
    e.vx = s.dx * g[0] + s.dy * g[3] + s.dz * g[6];
    e.vy = s.dx * g[1] + s.dy * g[4] + s.dz * g[7];
    e.vz = s.dx * g[2] + s.dy * g[5] + s.dz * g[8];
    ++vectorsStored;
  } else {
    if (pointFill >= kPreviewBlockEntries) {
      if (pointBlock) {
        pointBlock->count = pointFill;
        if (!pointPool->pushFilled(pointBlock, jobIndex)) return pointBlock = nullptr, false;
        ++pointBlocksFilled;
      }
      pointBlock = static_cast<PreviewPointBlock*>(pointPool->acquireBlock());
      // A failed acquire leaves the pointer null and the fill at full, so flush passes over it.
      if (!pointBlock) return false;
      pointFill = 0;
    }
    pointBlock->entries[pointFill++] = {p[0], p[1], p[2], colour};
    ++pointsStored;
  }
  return true;
}

// Tries both blocks even if the first push fails, and clears the pointers, so a second flush does
// nothing.
bool VoxelDepictionAggregatorPerThread::flush() {
  bool ok = true;
  if (pointBlock) {
    pointBlock->count = pointFill;
    if (pointPool->pushFilled(pointBlock, jobIndex))
      ++pointBlocksFilled;
    else
      ok = false;
    pointBlock = nullptr;
  }
  if (vectorBlock) {
    vectorBlock->count = vectorFill;
    if (vectorPool->pushFilled(vectorBlock, jobIndex))
      ++vectorBlocksFilled;
    else
      ok = false;
    vectorBlock = nullptr;
  }
  return ok;
}

bool VoxelDepictionAggregatorPerThread::countSample(const PreviewGeneralParams& general) {
  // The increment stands first so that samples are counted with automatic reduction off as well.
  // The budget applies to each aggregator from its own init, not to the gather as a whole.
  if (++samplesVisited % MTGatherPreviewVoxels::kSamplesPerTimeCheck != 0 || general.prv_autoreduct != 1)
    return false;
  return (previewThreadSeconds() - startTime) * 1000.0 > double(general.gatherBudget);
}

int32_t previewMinimumCount(const PreviewChannelParams& c) {
  if (!c.prv_and) return 0;
  // With temperature, smoke, velocity and forces shown this is 1 + 1 + 1 - 1 = 2, and since the
  // test is "greater than", a voxel needs a count of 3.
  return c.prv_temperature + c.prv_smoke + c.prv_fuel + c.prv_viscosity + c.prv_uvw +
         std::max(c.prv_velocity, c.prv_forces) - 1;
}

void MTGatherPreviewVoxels::doParallelJob(KYXUtils::Job* job) {
  const int j = job->index;
  const int jobs = jobSet && jobSet->count > 0 ? jobSet->count : 1;
  if (j >= aggregators.count) return;
  VoxelDepictionAggregatorPerThread& agg = aggregators[j];
  agg.init(j, pointPool, vectorPool);
  const PreviewDataReader& r = *reader;
  const int64_t s = int64_t(general.prv_dwnsmp) + 1;
  // Slices are dealt out in lattice steps: with s = 2 and 4 jobs, worker 1 visits z = 2, 10, 18. A
  // break below leaves only the x loop; the flags in these conditions end the outer two.
  for (int64_t z = s * j; z < r.nz && !agg.timedOut && !agg.failed; z += s * jobs)
    for (int64_t y = 0; y < r.ny && !agg.timedOut && !agg.failed; y += s)
      for (int64_t x = 0; x < r.nx; x += s) {
        const VoxelSample sample = r.evaluateVoxel(int32_t(x), int32_t(y), int32_t(z));
        if (sample.count > minimumCount && !agg.store(sample, r.gridToObject)) {
          agg.failed = 1;
          break;
        }
        if (agg.countSample(general)) {
          agg.timedOut = 1;
          break;
        }
      }
  // Runs after a stop too, so that open blocks reach the pools, which runVoxelGathering then
  // resets.
  if (!agg.flush()) agg.failed = 1;
}

namespace {

int gatherPreviewSection(MTGatherPreviewVoxels& job, PreviewDataReader& r) {
  // One thread slot is enough, because the single aggregator pushes its blocks as job 0.
  if (!job.pointPool->setThreadCount(1) || !job.vectorPool->setThreadCount(1)) return 2;
  const int64_t s = int64_t(job.general.prv_dwnsmp) + 1;
  const int64_t lo[3] = {0, 0, 0}, size[3] = {r.nx, r.ny, r.nz};
  VoxelDepictionAggregatorPerThread agg;
  agg.init(0, job.pointPool, job.vectorPool);
  int result = 0;
  visitPreviewLattice(s, job.general, r.objectToGrid, lo, size, [&](int64_t x, int64_t y, int64_t z) {
    const VoxelSample sample = r.evaluateVoxel(int32_t(x), int32_t(y), int32_t(z));
    if (sample.count > job.minimumCount && !agg.store(sample, r.gridToObject))
      result = 2;
    else if (agg.countSample(job.general))
      result = 1;
    // Returning false ends the walk at the first timeout or failure.
    return result == 0;
  });
  if (!agg.flush() && result == 0) result = 2;
  return result;
}

}  // namespace

int runVoxelGathering(MTGatherPreviewVoxels& job, PreviewDataReader& reader, ViewportPreviewData& data) {
  const PreviewChannelParams& c = data.channel;
  // With no channel shown, the pools and the pending flag stay as they were.
  if (!c.prv_temperature && !c.prv_smoke && !c.prv_fuel && !c.prv_velocity && !c.prv_forces && !c.prv_uvw &&
      !c.prv_viscosity)
    return 0;
  job.reader = &reader;
  job.channel = data.channel;
  job.general = data.general;
  job.minimumCount = previewMinimumCount(data.channel);
  job.pointPool = &data.pointPool;
  job.vectorPool = &data.vectorPool;
  int result = 0;
  if (data.general.hasSection()) {
    result = gatherPreviewSection(job, reader);
  } else {
    if (!job.jobSet) job.createJobs(nullptr, -1, nullptr, nullptr);
    const int jobs = job.jobSet && job.jobSet->count > 0 ? job.jobSet->count : 1;
    const bool sized = data.pointPool.setThreadCount(jobs) && data.vectorPool.setThreadCount(jobs) &&
                       job.aggregators.setSize(jobs, nullptr, true);
    if (!sized) {
      result = 2;
    } else {
      // The flags of every aggregator are read after the run, so they are cleared here and do not
      // depend on each job reaching init.
      for (VoxelDepictionAggregatorPerThread& a : job.aggregators) a = VoxelDepictionAggregatorPerThread{};
      job.run(0, nullptr);
      bool failed = false, timedOut = false;
      for (const VoxelDepictionAggregatorPerThread& a : job.aggregators) {
        failed |= a.failed != 0;
        timedOut |= a.timedOut != 0;
      }
      // Running out of memory outranks a timeout when different workers report both.
      result = failed ? 2 : timedOut ? 1 : 0;
    }
    job.aggregators.freeMem();
  }
  if (result != 0) {
    data.pointPool.reset();
    data.vectorPool.reset();
    return result;
  }
  // Has to wait until the workers have finished and flushed, and comes before the data is marked
  // pending.
  data.pointPool.rebuildFlatArray();
  data.vectorPool.rebuildFlatArray();
  data.voxelDataPending = true;
  return 0;
}
