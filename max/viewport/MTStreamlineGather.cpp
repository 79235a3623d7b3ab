/*
 * Traces lines through the velocity grid and leaves them as positions, colours and index pairs.
 * gatherStreamlines drives the work: it reserves arrays for each thread, runs the jobs over the
 * whole grid or traceSection over one slice, then joins the results. While tracing, a thread
 * touches only its own arrays and numbers its points from 0, so joinStreamlineThreads has to
 * renumber them. If memory for positions or indices cannot be reserved, the step is coarsened and
 * the attempt starts again.
 */
#include "max/viewport/MTStreamlineGather.h"

#include <algorithm>
#include <cmath>

MTStreamlineGather::MTStreamlineGather(ViewportPreviewData& data, PreviewDataReader& reader,
                                       const PreviewGeneralParams& general,
                                       const StreamlineParams& streamline)
    : data(data),
      reader(reader),
      streamline(streamline),
      general(general),
      step(general.prv_dwnsmp),
      colourCurve(streamline.viewVelStreamlinesColorCurve != 0),
      threshold(streamline.viewVelStreamlinesThreshold),
      threshold2(std::max(streamline.viewVelStreamlinesThreshold2, 0.0001f)),
      iterations(streamline.viewVelStreamlinesMaxIterations),
      colour1{streamline.viewVelStreamlinesColor[0], streamline.viewVelStreamlinesColor[1],
              streamline.viewVelStreamlinesColor[2], 1.0f},
      colour2{streamline.viewVelStreamlinesColor2[0], streamline.viewVelStreamlinesColor2[1],
              streamline.viewVelStreamlinesColor2[2], 1.0f},
      ramp{{0.2f, 0.0f, 1.0f, 1.0f},
           {0.0f, 0.85f, 1.0f, 1.0f},
           {0.0f, 1.0f, 0.1f, 1.0f},
           {0.95f, 1.0f, 0.0f, 1.0f},
           {1.0f, 0.0f, 0.0f, 1.0f}} {
  // Tracing runs in voxel coordinates; this inverse takes each point back to object space as it is
  // stored.
  invertPreviewTransform(data.objectToGrid, gridToObject);
}

LmUtils::AColor MTStreamlineGather::speedColour(float f) const {
  if (!colourCurve)
    return {colour1.r + (colour2.r - colour1.r) * f, colour1.g + (colour2.g - colour1.g) * f,
            colour1.b + (colour2.b - colour1.b) * f, 1.0f};
  static constexpr float kKnots[5] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
  // Finds the segment that holds f. For f = 0.6 the loop stops at k = 3, u = (0.6 - 0.5) / 0.25 =
  // 0.4, and the result lies 40% of the way from ramp[2] to ramp[3]. The limit k < 4 keeps both
  // ramp reads in range, and the clamp gives fractions outside 0..1 the end colours.
  int k = 1;
  while (k < 4 && kKnots[k] < f) ++k;
  const float u = std::clamp((f - kKnots[k - 1]) / (kKnots[k] - kKnots[k - 1]), 0.0f, 1.0f);
  const LmUtils::AColor& a = ramp[k - 1];
  const LmUtils::AColor& b = ramp[k];
  return {a.r + (b.r - a.r) * u, a.g + (b.g - a.g) * u, a.b + (b.b - a.b) * u, a.a + (b.a - a.a) * u};
}

// Each pass stores the current point and then moves it along the local velocity. Leaving the grid
// or the section, a speed outside the thresholds or a failed append ends the line but still
// returns true; only the time budget returns false. Points gathered before the end are kept in all
// these cases, provided there are at least two.
bool MTStreamlineGather::traceStreamline(const int64_t* size, int64_t, const float* seed,
                                         VoxelDepictionAggregatorPerThread& agg, float thresholdSquared,
                                         float threshold2Squared, int thread, bool sectionOn, int sectionAxis,
                                         int64_t sectionLevel) {
  KYXUtils::KyxArray<LmUtils::Vector, int64_t>& ps = positions[thread];
  KYXUtils::KyxArray<LmUtils::AColor, int64_t>& cs = colours[thread];
  KYXUtils::KyxArray<unsigned int, int64_t>& is = indices[thread];
  float p[3] = {seed[0], seed[1], seed[2]};
  int64_t m = 0;
  bool inTime = true;
  for (int32_t i = 0; i < iterations; ++i) {
    // The clock is read once in 2048 samples, counted over all lines of the thread rather than per
    // line. The budget is in milliseconds and applies only while prv_autoreduct is 1.
    if (++agg.samplesVisited % kStepsPerTimeCheck == 0 && general.prv_autoreduct == 1 &&
        (previewThreadSeconds() - agg.startTime) * 1000.0 > double(general.gatherBudget))
      agg.timedOut = 1;
    if (agg.timedOut) {
      inTime = false;
      break;
    }
    int64_t v[3];
    bool inside = true;
    for (int a = 0; a < 3; ++a) {
      // Rounds to the nearest cell, so on an axis of 10 cells positions from -0.5 up to just below
      // 9.5 count as inside.
      v[a] = int64_t(std::floor(p[a] + 0.5f));
      inside &= v[a] >= 0 && v[a] < size[a];
    }
    if (!inside) break;
    // In section mode a line ends once it drifts half a cell or more from the section level.
    if (sectionOn &&
        !(float(sectionLevel) - 0.5f < p[sectionAxis] && p[sectionAxis] < float(sectionLevel) + 0.5f))
      break;
    float vel[3];
    for (int a = 0; a < 3; ++a) vel[a] = reader.valueAt(PreviewDataReader::kVelocityX + a, v[0], v[1], v[2]);
    const float speedSquared = vel[0] * vel[0] + vel[1] * vel[1] + vel[2] * vel[2];
    // Squares are compared so that rejected samples cost no square root. With thresholds 2 and 10,
    // a speed of 4 passes and gets the fraction (4 - 2) / (10 - 2) = 0.25 below.
    if (speedSquared < thresholdSquared || speedSquared > threshold2Squared) break;
    const float* g = gridToObject;
    const LmUtils::Vector at{p[0] * g[0] + p[1] * g[3] + p[2] * g[6] + g[9],
                             p[0] * g[1] + p[1] * g[4] + p[2] * g[7] + g[10],
                             p[0] * g[2] + p[1] * g[5] + p[2] * g[8] + g[11]};
    if (!ps.append(at)) break;
    const float f = (std::sqrt(speedSquared) - threshold) / (threshold2 - threshold);
    if (!cs.append(speedColour(f))) {
      // Takes the position back, because one index addresses both arrays and their lengths must
      // stay equal.
      ps.setSize(ps.count - 1);
      break;
    }
    ++m;
    // Only the direction is kept, so the spacing of the points does not depend on the speed.
    normalisePreviewVector(vel);
    for (int a = 0; a < 3; ++a) p[a] += vel[a];
  }
  if (m > 1) {
    // Numbering continues after the last index used, which works because every stored point
    // belongs to a line. A first line of three points gives 0 1, 1 2; a following line of two
    // gives 3 4.
    const int64_t first = is.count > 0 ? int64_t(is[is.count - 1]) + 1 : 0;
    for (int64_t k = 0; k + 1 < m; ++k) {
      is.append(unsigned(first + k));
      is.append(unsigned(first + k + 1));
    }
  } else if (m == 1) {
    // A lone point makes no segment. Left in place, it would shift every later point away from its
    // index.
    ps.setSize(ps.count - 1);
    cs.setSize(cs.count - 1);
  }
  return inTime;
}

void MTStreamlineGather::doParallelJob(KYXUtils::Job* job) {
  const int j = job->index;
  const int jobs = jobSet && jobSet->count > 0 ? jobSet->count : 1;
  // Guards against a job without a slot of its own; jobs must not share arrays.
  if (j >= aggregators.count || j >= positions.count) return;
  VoxelDepictionAggregatorPerThread& agg = aggregators[j];
  agg.samplesVisited = 0;
  agg.startTime = previewThreadSeconds();
  agg.jobIndex = j;
  const int64_t size[3] = {reader.nx, reader.ny, reader.nz};
  // The step counts the cells skipped between seeds, so a step of 0 seeds every cell.
  const int64_t s = int64_t(step) + 1;
  const float t1 = threshold * threshold, t2 = threshold2 * threshold2;
  // Seed layers are dealt out in turn. With s = 2 and 4 jobs, job 1 takes z = 2, 10, 18 and so on.
  for (int64_t z = s * j; z < size[2]; z += s * jobs)
    for (int64_t y = 0; y < size[1]; y += s)
      for (int64_t x = 0; x < size[0]; x += s) {
        const float seed[3] = {float(x), float(y), float(z)};
        if (!traceStreamline(size, (z * size[1] + y) * size[0] + x, seed, agg, t1, t2, j, false, 0, 0))
          return;
      }
}

void MTStreamlineGather::traceSection(ViewportPreviewData&, const PreviewGeneralParams& g,
                                      PreviewDataReader& r) {
  // Slot 0 is used here without a job set running, so it must have been sized beforehand.
  if (aggregators.count < 1 || positions.count < 1) return;
  VoxelDepictionAggregatorPerThread& agg = aggregators[0];
  agg.samplesVisited = 0;
  agg.startTime = previewThreadSeconds();
  const int64_t size[3] = {r.nx, r.ny, r.nz};
  const int64_t s = int64_t(step) + 1;
  const PreviewSection section = mapSectionToGrid(int(s), r.objectToGrid, g.sectionAxis, g.sectionLevel);
  const float t1 = threshold * threshold, t2 = threshold2 * threshold2;
  const int64_t lo[3] = {0, 0, 0};
  // Seeding stops at the first trace that runs out of time.
  visitPreviewLattice(s, g, r.objectToGrid, lo, size, [&](int64_t x, int64_t y, int64_t z) {
    const float seed[3] = {float(x), float(y), float(z)};
    return traceStreamline(size, (z * size[1] + y) * size[0] + x, seed, agg, t1, t2, 0, true, section.axis,
                           section.level);
  });
}

int64_t streamlineReserveEstimate(int64_t nx, int64_t ny, int64_t nz, int step, int threads) {
  if (step <= 0 || threads <= 0) return 0;
  const float s = float(step);
  const float estimate = float(nx) * float(ny) * float(nz) * 0.4f / (s * s * s * float(threads));
  // The upper bound keeps the conversion inside the int64_t range. A grid of 100 x 100 x 100 with
  // step 2 and 4 threads gives 400000 / (8 * 4) = 12500 entries; a result of 0 reserves nothing
  // and leaves growth to append.
  return estimate > 0.0f && estimate < 9.0e18f ? int64_t(estimate) : 0;
}

int joinStreamlineThreads(MTStreamlineGather& job, ViewportPreviewData& data) {
  const int n = job.positions.count;
  int64_t total = 0, indexTotal = 0;
  for (int t = 0; t < n; ++t) {
    total += job.positions[t].count;
    indexTotal += job.indices[t].count;
  }
  data.streamlinePositions.setSize(0);
  data.streamlineColors.setSize(0);
  data.streamlineIndices.setSize(0);
  int64_t positions = total;
  // The return codes matter to gatherStreamlines: 1 makes it retry with a coarser step, 2 makes it
  // give up.
  if (!data.streamlinePositions.reserve(positions, true) || !data.streamlineIndices.reserve(indexTotal, true))
    return 1;
  int64_t colours = total;
  if (!data.streamlineColors.reserve(colours, true)) return 2;
  int64_t offset = 0;
  bool any = false;
  for (int t = 0; t < n; ++t) {
    for (const LmUtils::Vector& p : job.positions[t]) data.streamlinePositions.append(p);
    for (const LmUtils::AColor& c : job.colours[t]) data.streamlineColors.append(c);
    // A thread without indices has no points either, since lone points were removed, so skipping
    // it leaves the offset correct.
    if (job.indices[t].count == 0) continue;
    // The first thread's indices stand; each later thread's follow the last index copied so far.
    const int64_t add = any ? offset : 0;
    for (unsigned int i : job.indices[t]) data.streamlineIndices.append(unsigned(i + add));
    // A thread's last index names its last point, so this equals the number of points joined so
    // far. After a first thread with 5 points, index 0 of the next one becomes 5.
    offset = int64_t(data.streamlineIndices[data.streamlineIndices.count - 1]) + 1;
    any = true;
  }
  return 0;
}

int gatherStreamlines(MTStreamlineGather& job, ViewportPreviewData& data, PreviewDataReader& reader,
                      PreviewGeneralParams& general) {
  // The old lines go first, so the early returns below leave no stale streamlines behind.
  data.streamlinePositions.freeMem();
  data.streamlineColors.freeMem();
  data.streamlineIndices.freeMem();
  if (!job.streamline.viewVelStreamlines) return 0;
  if (!reader.holdsData(PreviewDataReader::kVelocityX) || !reader.holdsData(PreviewDataReader::kVelocityY) ||
      !reader.holdsData(PreviewDataReader::kVelocityZ))
    return 0;
  if (!job.jobSet) job.createJobs(nullptr, -1, nullptr, nullptr);
  const int n = job.jobSet && job.jobSet->count > 0 ? job.jobSet->count : 1;
  for (int attempt = 0; attempt < 40; ++attempt) {
    // The job holds copies of these settings, so they are renewed on each attempt; otherwise a
    // retry would trace with the previous step.
    job.step = general.prv_dwnsmp;
    job.general = general;
    const int64_t capacity =
        streamlineReserveEstimate(reader.nx, reader.ny, reader.nz, general.prv_dwnsmp, n);
    if (!job.positions.setSize(n) || !job.colours.setSize(n) || !job.indices.setSize(n)) return 2;
    bool reserved = true;
    for (int t = 0; t < n && reserved; ++t) {
      job.positions[t].setSize(0);
      job.colours[t].setSize(0);
      job.indices[t].setSize(0);
      if (job.positions[t].capacity < capacity && !job.positions[t].reserve(int64_t(capacity), true))
        reserved = false;
      else if (job.indices[t].capacity < capacity && !job.indices[t].reserve(int64_t(capacity), true))
        reserved = false;
      else if (job.colours[t].capacity < capacity && !job.colours[t].reserve(int64_t(capacity), true))
        return 2;
    }
    if (!reserved) {
      doubleStep(general);
      continue;
    }
    if (!job.aggregators.setSize(n, nullptr, true)) return 2;
    // Clears timedOut as well, which the jobs themselves do not reset.
    for (VoxelDepictionAggregatorPerThread& a : job.aggregators) a = VoxelDepictionAggregatorPerThread{};
    if (!general.hasSection()) {
      job.run(0, nullptr);
      // Returns before the join, so a run out of time leaves the data set's arrays empty and
      // newStreamlines untouched.
      for (const VoxelDepictionAggregatorPerThread& a : job.aggregators)
        if (a.timedOut) return 1;
    } else {
      // A section that runs out of time is not rejected: the lines traced so far are joined and
      // shown.
      job.traceSection(data, general, reader);
    }
    const int joined = joinStreamlineThreads(job, data);
    if (joined == 2) return 2;
    if (joined != 0) {
      doubleStep(general);
      continue;
    }
    data.newStreamlines = true;
    return 0;
  }
  return 2;
}
