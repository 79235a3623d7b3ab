/*
 * Measures the value ranges of the shown channels and turns them into display thresholds.
 * gatherChannelRanges() takes the scalar ranges from the channel handles, samples speeds into
 * running sums through addSpeed(), and widens the force pair over the lattice. Speeds come from
 * the speed channel when it holds data, otherwise from the three velocity components.
 * applyAutoRange() reads the finished pairs and sums, so it belongs after the gathering. The sums
 * are updated without a lock, so the speed walks must stay a single job.
 */
#include "max/viewport/PreviewChannelRanges.h"

#include <algorithm>
#include <cmath>

#include "sim/core/frame/OpenVDBIO.h"

namespace {

void widenPair(float* pair, float lo, float hi) {
  pair[0] = std::min(pair[0], lo);
  pair[1] = std::max(pair[1], hi);
}

// The cached range of a handle, computed and kept in the handle when unknown; false when there is none.
bool cachedChannelRange(GridChannelProxy<float>& handle, float& lo, float& hi) {
  // A minimum above the maximum marks a range not yet known; a range once found is reused by later
  // calls on the same handle. A handle without data skips the scan.
  if (handle.min > handle.max && handle.allocated && handle.data) {
    if (handle.isExternal()) {
      float a = FLT_MAX, b = -FLT_MAX;
      ReadVDBminMax(handle.data->externalBlock, handle.data->externalWord(), &a, &b);
      handle.min = a;
      handle.max = b;
    } else {
      GridChannelProxy<float>::CalcDataMinMaxFunc func(FLT_MAX, -FLT_MAX);
      GridChannelProxy<float>::ParallelConstIter<GridChannelProxy<float>::CalcDataMinMaxFunc> iter(handle,
                                                                                                   func);
      iter.runOn(nullptr, 1);
      handle.min = func.min;
      handle.max = func.max;
    }
  }
  // Still inverted means no value was found; lo and hi are then left as the caller set them.
  if (handle.min > handle.max) return false;
  lo = handle.min;
  hi = handle.max;
  return true;
}

// The speed channel over its whole box, as one job.
class GatherScalarSpeedRangeDataFunc {
 public:
  static const char* name() { return "GatherScalarSpeedRangeDataFunc"; }
  void operator()(const GridChannelProxy<float>& h, int job, int jobs) {
    const int32_t* b = h.box;
    if (h.isExternal()) {
      void* grid = h.data->externalBlock;
      const int32_t word = h.data->externalWord();
      void* cursor = ForEachVDBvoxelPrep(grid, word, job);
      if (!cursor) return;
      float value = 0;
      int32_t lo[3], hi[3];
      while (ForEachVDBvoxelStep(grid, word, cursor, &value, lo, hi)) {
        // Both corners are inclusive, so a step from (0,0,0) to (7,7,7) stands for 8 * 8 * 8 = 512
        // voxels of one value, added with a single call. The factors are doubles because the
        // product could overflow 32 bits.
        const double n = double(hi[0] - lo[0] + 1) * double(hi[1] - lo[1] + 1) * double(hi[2] - lo[2] + 1);
        ranges->addSpeed(value, n, velocityOn, streamlinesOn);
        ForEachVDBvoxelNext(grid, word, cursor, jobs, 0, value);
      }
      ForEachVDBvoxelEnd(grid, word, cursor);
      return;
    }
    // Slices are dealt out by job: with 4 jobs, job 1 would take the second slice, then every
    // fourth one after it.
    for (int32_t z = b[2] + job; z < b[5]; z += jobs)
      for (int32_t y = b[1]; y < b[4]; ++y)
        for (int32_t x = b[0]; x < b[3]; ++x)
          ranges->addSpeed(h.getValueAt(x, y, z), 1.0, velocityOn, streamlinesOn);
  }

  bool velocityOn = false;
  bool streamlinesOn = false;
  const PreviewDataReader* reader = nullptr;
  PreviewChannelRanges* ranges = nullptr;
};

// |(vx, vy, vz)| over the x-velocity channel's voxels, as one job.
class GatherVectorVelocityRangeDataFunc {
 public:
  static const char* name() { return "GatherVectorVelocityRangeDataFunc"; }
  void add(int32_t x, int32_t y, int32_t z, float vx, double n) {
    const PreviewDataReader& r = *reader;
    // The voxel comes in the channel's own coordinates, while valueAt() counts from the grid's
    // origin. A voxel outside the grid keeps its x component and gets 0 for the other two.
    const int64_t rx = int64_t(x) - r.gridOrigin[0], ry = int64_t(y) - r.gridOrigin[1],
                  rz = int64_t(z) - r.gridOrigin[2];
    const bool inside = rx >= 0 && ry >= 0 && rz >= 0 && rx < r.nx && ry < r.ny && rz < r.nz;
    const float vy = inside ? r.valueAt(PreviewDataReader::kVelocityY, rx, ry, rz) : 0.0f;
    const float vz = inside ? r.valueAt(PreviewDataReader::kVelocityZ, rx, ry, rz) : 0.0f;
    ranges->addSpeed(std::sqrt(vx * vx + vy * vy + vz * vz), n, velocityOn, streamlinesOn);
  }
  void operator()(const GridChannelProxy<float>& h, int job, int jobs) {
    const int32_t* b = h.box;
    if (h.isExternal()) {
      void* grid = h.data->externalBlock;
      const int32_t word = h.data->externalWord();
      void* cursor = ForEachVDBvoxelPrep(grid, word, job);
      if (!cursor) return;
      float value = 0;
      int32_t lo[3], hi[3];
      while (ForEachVDBvoxelStep(grid, word, cursor, &value, lo, hi)) {
        // A step has one x velocity, but y and z may differ from voxel to voxel within it, so its
        // box is walked instead of being added once with a weight.
        for (int32_t z = lo[2]; z <= hi[2]; ++z)
          for (int32_t y = lo[1]; y <= hi[1]; ++y)
            for (int32_t x = lo[0]; x <= hi[0]; ++x) add(x, y, z, value, 1.0);
        ForEachVDBvoxelNext(grid, word, cursor, jobs, 0, value);
      }
      ForEachVDBvoxelEnd(grid, word, cursor);
      return;
    }
    for (int32_t z = b[2] + job; z < b[5]; z += jobs)
      for (int32_t y = b[1]; y < b[4]; ++y)
        for (int32_t x = b[0]; x < b[3]; ++x) add(x, y, z, h.getValueAt(x, y, z), 1.0);
  }

  bool velocityOn = false;
  bool streamlinesOn = false;
  const PreviewDataReader* reader = nullptr;
  PreviewChannelRanges* ranges = nullptr;
};

// The reader's preview lattice (or its section slice) inside [lo, hi).
template <class Visit>
void visitReaderLattice(const PreviewDataReader& r, const int64_t* lo, const int64_t* hi, Visit visit) {
  const PreviewGeneralParams& g = r.generalParams;
  // A down-sampling setting of 0 gives step 1, a setting of 3 gives step 4.
  visitPreviewLattice(int64_t(g.prv_dwnsmp) + 1, g, r.objectToGrid, lo, hi,
                      [&](int64_t x, int64_t y, int64_t z) {
                        visit(x, y, z);
                        return true;
                      });
}

// The reader-grid part of a handle's box.
void handleBoxInGrid(const PreviewDataReader& r, int handle, int64_t* lo, int64_t* hi) {
  const int64_t n[3] = {r.nx, r.ny, r.nz};
  for (int a = 0; a < 3; ++a) {
    // Shifts the box to the grid's origin and clips it to the grid: with origin -10, 16 voxels and
    // a box from -4 to 20, the result is [6, 16). A box outside the grid leaves lo at or above hi.
    lo[a] = std::max<int64_t>(0, int64_t(r.channels[handle].box[a]) - r.gridOrigin[a]);
    hi[a] = std::min<int64_t>(n[a], int64_t(r.channels[handle].box[a + 3]) - r.gridOrigin[a]);
  }
}

}  // namespace

void PreviewChannelRanges::addSpeed(float v, double n, bool velocityOn, bool streamlinesOn) {
  // The sums grow with every sample, whichever display asked for it; only the pairs depend on the
  // flags.
  speedCount += n;
  speedSum += n * double(v);
  speedSquares += n * double(v) * double(v);
  if (velocityOn) widenPair(speed, v, v);
  if (streamlinesOn) widenPair(streamlineSpeed, v, v);
}

float PreviewChannelRanges::meanSpeed() const {
  return speedCount > 0.0 ? float(speedSum / speedCount) : 0.0f;
}

float PreviewChannelRanges::speedDeviation() const {
  if (speedCount <= 1.0) return 0.0f;
  const float mean = meanSpeed();
  // The speeds 1, 2 and 3 give (14 - 3 * 4) / 2 = 1. For nearly equal speeds rounding can bring
  // the difference below zero, which the next line turns into 0 instead of taking its root.
  const float variance = (float(speedSquares) - float(speedCount) * mean * mean) / float(speedCount - 1.0);
  return variance > 0.0f ? std::sqrt(variance) : 0.0f;
}

PreviewChannelRanges gatherChannelRanges(PreviewDataReader& r) {
  PreviewChannelRanges ranges;
  const PreviewChannelParams& p = r.channelParams;
  const struct {
    int32_t shown;
    int handle;
    float* pair;
  } scalars[] = {{p.prv_temperature, PreviewDataReader::kTemperature, ranges.temperature},
                 {p.prv_smoke, PreviewDataReader::kSmoke, ranges.smoke},
                 {p.prv_viscosity, PreviewDataReader::kViscosity, ranges.viscosity},
                 {p.prv_fuel, PreviewDataReader::kFuel, ranges.fuel}};
  for (const auto& c : scalars) {
    float lo = 0, hi = 0;
    // A hidden channel is never scanned, because its flag is tested first.
    if (c.shown && cachedChannelRange(r.channels[c.handle], lo, hi)) widenPair(c.pair, lo, hi);
  }

  const bool velocityOn = p.prv_velocity != 0;
  const bool streamlinesOn = r.streamlineParams.viewVelStreamlines != 0;
  const bool speedChannel = r.holdsData(PreviewDataReader::kSpeed);
  const bool components = r.holdsData(PreviewDataReader::kVelocityX) &&
                          r.holdsData(PreviewDataReader::kVelocityY) &&
                          r.holdsData(PreviewDataReader::kVelocityZ);
  const PreviewGeneralParams& g = r.generalParams;
  if ((velocityOn || streamlinesOn) && (speedChannel || components)) {
    // At full resolution without a section the channel's stored data is walked directly; otherwise
    // only lattice points count, so the statistics depend on the step and the section.
    if (g.prv_dwnsmp == 0 && !g.hasSection()) {
      if (speedChannel) {
        GatherScalarSpeedRangeDataFunc func;
        func.velocityOn = velocityOn;
        func.streamlinesOn = streamlinesOn;
        func.reader = &r;
        func.ranges = &ranges;
        GridChannelProxy<float>::ParallelConstIter<GatherScalarSpeedRangeDataFunc> iter(
            r.channels[PreviewDataReader::kSpeed], func);
        iter.runOn(nullptr, 1);
      } else {
        GatherVectorVelocityRangeDataFunc func;
        func.velocityOn = velocityOn;
        func.streamlinesOn = streamlinesOn;
        func.reader = &r;
        func.ranges = &ranges;
        GridChannelProxy<float>::ParallelConstIter<GatherVectorVelocityRangeDataFunc> iter(
            r.channels[PreviewDataReader::kVelocityX], func);
        iter.runOn(nullptr, 1);
      }
    } else {
      int64_t lo[3], hi[3];
      handleBoxInGrid(r, speedChannel ? PreviewDataReader::kSpeed : PreviewDataReader::kVelocityX, lo, hi);
      visitReaderLattice(r, lo, hi, [&](int64_t x, int64_t y, int64_t z) {
        float v;
        if (speedChannel) {
          v = r.valueAt(PreviewDataReader::kSpeed, x, y, z);
        } else {
          const float vx = r.valueAt(PreviewDataReader::kVelocityX, x, y, z);
          const float vy = r.valueAt(PreviewDataReader::kVelocityY, x, y, z);
          const float vz = r.valueAt(PreviewDataReader::kVelocityZ, x, y, z);
          v = std::sqrt(vx * vx + vy * vy + vz * vz);
        }
        ranges.addSpeed(v, 1.0, velocityOn, streamlinesOn);
      });
    }
  }

  if (p.prv_forces && r.holdsData(PreviewDataReader::kForceX) && r.holdsData(PreviewDataReader::kForceY) &&
      r.holdsData(PreviewDataReader::kForceZ)) {
    const int64_t lo[3] = {0, 0, 0}, hi[3] = {r.nx, r.ny, r.nz};
    auto visit = [&](int64_t x, int64_t y, int64_t z) {
      const float fx = r.valueAt(PreviewDataReader::kForceX, x, y, z);
      const float fy = r.valueAt(PreviewDataReader::kForceY, x, y, z);
      const float fz = r.valueAt(PreviewDataReader::kForceZ, x, y, z);
      const float f = std::sqrt(fx * fx + fy * fy + fz * fz);
      widenPair(ranges.force, f, f);
    };
    // Step 1 without a section is every voxel of the grid.
    visitReaderLattice(r, lo, hi, visit);
  }
  return ranges;
}

PreviewChannelParams PreviewChannelRanges::applyAutoRange(const PreviewChannelParams& params,
                                                          bool blackbodyShown) const {
  // Works on a copy: the thresholds of channels that are not shown pass through unchanged.
  PreviewChannelParams p = params;
  if (p.prv_temperature) {
    const float a = temperature[0];
    float b = temperature[1];
    if (a >= b) {
      p.prv_t_threshold = 0.001f;
      p.prv_t_threshold2 = 0.0f;
    } else {
      // The cases in numbers: 300 to 1500 gives 400 and 1500, 250 to 300 gives 250 and 299, 0 to
      // 2000 gives 400 and 2000, all with the blackbody flag. 0 to 1 falls to the last case: the
      // lower end is raised to 0.01, then by a thousandth of the remaining span to about 0.011,
      // and the upper end becomes 0.99.
      float c = std::max(a, 0.01f);
      bool blackbody = true;
      if (std::fabs(c - 300.0f) < 0.1f) {
        c = 400.0f;
      } else if (std::fabs(b - 300.0f) < 0.1f) {
        b = 299.0f;
      } else if (b > 400.1f) {
        c = 400.0f;
      } else {
        blackbody = false;
        c = c + (b - c) * 0.001f;
      }
      p.prv_t_threshold = c;
      p.prv_t_threshold2 = std::fabs(b - 1.0f) < 0.001f ? 0.99f : b;
      if (blackbodyShown) p.prv_plank_t = blackbody ? 1 : 0;
    }
  }
  if (p.prv_smoke) {
    p.prv_smoke_threshold = 0.001f;
    // A range of 0 to 2 gives 0.001 and 2.001. A channel with one constant value counts as empty,
    // which puts the upper threshold below the lower.
    p.prv_smoke_threshold2 = smoke[0] >= smoke[1] ? 0.0f : smoke[1] + 0.001f;
  }
  if (p.prv_viscosity) {
    p.prv_visc_threshold1 = 0.001f;
    p.prv_visc_threshold2 = viscosity[0] >= viscosity[1] ? 0.0f : viscosity[1] + 0.001f;
  }
  if (p.prv_fuel) {
    if (fuel[1] > fuel[0]) {
      p.prv_fuel_threshold = 0.01f;
      p.prv_fuel_threshold2 = fuel[1];
    } else {
      p.prv_fuel_threshold = 0.001f;
      p.prv_fuel_threshold2 = 0.0f;
    }
  }
  if (p.prv_velocity) {
    // A single sampled speed is an empty span but a known speed: it keeps the lowest threshold.
    if (speed[1] > speed[0] || (speedCount == 1.0 && speed[1] >= speed[0])) {
      p.prv_v_threshold2 = speed[1];
      if (speedCount <= 1.0) {
        p.prv_v_threshold = 0.01f;
      } else {
        // Aims at the unusually fast voxels: 99 speeds of 0 and one of 10 have mean 0.1 and
        // deviation 1, giving 2.1. The cap keeps the result under the maximum: for 1, 2 and 3 the
        // sum would be 4, so 2.999 is used.
        float t = std::min(meanSpeed() + 2.0f * speedDeviation(), speed[1] - 0.001f);
        p.prv_v_threshold = t > 0.001f ? t : 0.01f;
      }
    } else {
      // Also reached when several samples share one speed, since their span is empty.
      p.prv_v_threshold = 10.0f;
      p.prv_v_threshold2 = 1000.0f;
    }
  }
  if (p.prv_forces) {
    p.prv_f_threshold = force[0];
    p.prv_f_threshold2 = force[1];
  }
  if (p.prv_uvw) {
    if (color[0] >= color[1]) {
      p.prv_uvw_threshold = 0.01f;
      p.prv_uvw_threshold2 = 1.0f;
    } else {
      // A span of 0 to 3 becomes 0.01 to 1.
      p.prv_uvw_threshold = color[0] < 0.001f ? 0.01f : color[0];
      p.prv_uvw_threshold2 = std::min(color[1], 1.0f);
    }
  }
  return p;
}
