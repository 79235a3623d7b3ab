// The channel read-out of the grid solver: one grid channel into a frame channel's handle, with the channel's
// range. The frame export calls it for every channel of its output mask (and once for the speed without a
// handle, only to learn the speed range).
//
// The voxels are split over the jobs of the solver's shared job set; each job writes only its own voxels and
// keeps its own minimum, maximum and result byte, which the calling thread merges in job order, so no lock
// is taken and the range does not depend on the job count.
//
// A dense handle is written in place. A handle that the OpenVDB library holds is written voxel by voxel
// through the library's WriteVDBvoxelAtCoord at its box minimum plus the voxel's place in the box; the jobs
// call it at once, and the library serialises the writes into one grid.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "sim/core/grid/GridChannelFuncs.h"
#include "sim/core/grid/GridChannelProxy.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/OpenVDBIO.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/grid/FluidCoreGrid.h"

namespace {

// Result bits of a job.
constexpr char kWritten = 1;
constexpr char kRanged = 2;

// The smoke channel's diagnostic modes.
constexpr int kModeSolidCount = 1;
constexpr int kModeCentralDivergence = 2;
constexpr int kModeForwardDivergence = 3;
constexpr int kModeCurl = 4;
constexpr int kModeCurlToo = 5;
constexpr int kModeLinkStretch = 6;
constexpr int kModeDischarge = 7;
constexpr int kModeExtraFloat = 100;
constexpr int kModeAdvectedTemperature = 103;
constexpr int kModeAdvectedVelocityZ = 104;
constexpr int kModeExtraSolidMark = 105;

// Where a read-out writes: the dense values of a handle, or the library grid of an external one. Neither is
// set for a handle that cannot take every voxel of the grid.
struct ChannelSink {
  float* dense = nullptr;
  void* grid = nullptr;
  int32_t word = 0;
  int32_t origin[3] = {0, 0, 0};
  int64_t sx = 1;
  int64_t sy = 1;

  bool writable() const { return dense != nullptr || grid != nullptr; }
  // Solver voxel i is box cell (i mod sx, (i div sx) mod sy, i div (sx sy)).
  void putExternal(int64_t i, float v) const {
    WriteVDBvoxelAtCoord(grid, word, int32_t(origin[0] + i % sx), int32_t(origin[1] + (i / sx) % sy),
                         int32_t(origin[2] + i / (sx * sy)), v);
  }
};

ChannelSink sinkOf(const GridChannelProxy<float>* out, int64_t voxelCount) {
  ChannelSink sink;
  if (out == nullptr || out->data == nullptr) return sink;
  if (!out->isExternal()) {
    if (out->data->values.count >= voxelCount) sink.dense = out->getDenseData();
    return sink;
  }
  const int32_t* b = out->box;
  const int64_t sx = int64_t(b[3]) - b[0], sy = int64_t(b[4]) - b[1], sz = int64_t(b[5]) - b[2];
  if (out->data->externalBlock == nullptr || sx <= 0 || sy <= 0 || sz <= 0 || sx * sy * sz < voxelCount) {
    return sink;
  }
  sink.grid = out->data->externalBlock;
  sink.word = out->data->externalWord();
  memcpy(sink.origin, b, sizeof(sink.origin));
  sink.sx = sx;
  sink.sy = sy;
  return sink;
}

// Writes value(i) of the voxels [begin, end) into the sink (when writable) and widens [lo, hi] by it.
template <class Value>
void readValues(int64_t begin, int64_t end, const ChannelSink& sink, float& lo, float& hi, const Value& value) {
  if (sink.dense != nullptr) {
    float* dense = sink.dense;
    for (int64_t i = begin; i < end; ++i) {
      const float v = value(i);
      if (v < lo) lo = v;
      if (v > hi) hi = v;
      dense[i] = v;
    }
  } else if (sink.grid != nullptr) {
    for (int64_t i = begin; i < end; ++i) {
      const float v = value(i);
      if (v < lo) lo = v;
      if (v > hi) hi = v;
      sink.putExternal(i, v);
    }
  } else {
    for (int64_t i = begin; i < end; ++i) {
      const float v = value(i);
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  }
}

// A stored array: the range starts from the first value of the job's voxels.
void readArray(int64_t begin, int64_t end, const ChannelSink& sink, float& lo, float& hi, const float* values) {
  if (begin < end) lo = hi = values[begin];
  readValues(begin, end, sink, lo, hi, [values](int64_t i) { return values[i]; });
}

// One colour byte: roundf of value x 255, clamped to 0 .. 255; a NaN gives 0.
inline uint32_t colourByte(float value) {
  const float r = std::round(value * 255.0f);
  if (!(r > 0.0f)) return 0;
  if (r > 255.0f) return 255;
  return uint32_t(r);
}

}  // namespace

float FluidCoreGrid::linkStretchAtCell(const GridVoxelRef& cell) {
  const BaseGrid3D& g = *cell.grid;
  const BaseVoxel& v = g.voxels.data[cell.index];
  const float own[3] = {0.01f * v.vx, 0.01f * v.vy, 0.01f * v.vz};
  float sum = 0.0f;
  for (int f = 0; f < 6; ++f) {
    const int64_t n = neighbourOf(g, cell.index, f);
    // A wall ends the grid: there is no link to stretch.
    if (n == cell.index) continue;
    const BaseVoxel& w = g.voxels.data[n];
    float step[3] = {0.0f, 0.0f, 0.0f};
    step[f % 3] = f < 3 ? -1.0f : 1.0f;
    const float dx = own[0] - (0.01f * w.vx + step[0]);
    const float dy = own[1] - (0.01f * w.vy + step[1]);
    const float dz = own[2] - (0.01f * w.vz + step[2]);
    sum += std::sqrt(dx * dx + dy * dy + dz * dz) - 1.0f;
  }
  return 16.667f * sum;
}

void FluidCoreGrid::readChannelRange(KYXUtils::Job* job) {
  const ChannelReadContext& context = *static_cast<const ChannelReadContext*>(job->owner->userData);
  const int k = job->index;
  float& lo = context.ranges->data[2 * k];
  float& hi = context.ranges->data[2 * k + 1];
  char& result = context.results->data[k];
  lo = FLT_MAX;
  hi = -FLT_MAX;
  result = 0;

  const int64_t voxelCount = getVoxelCount();
  const int64_t begin = job->begin;
  const int64_t end = job->begin + job->length;
  const ChannelSink sink = sinkOf(context.out, voxelCount);
  const bool writable = sink.writable();
  const char tracked = char((writable ? kWritten : 0) | kRanged);
  // An array that could be read past the grid's last voxel counts as not held.
  auto held = [this, voxelCount](int channel) {
    return channels[channel].count > 0 && channels[channel].count >= voxelCount;
  };
  const BaseVoxel* voxels = voxelGrid.voxels.data;

  const int channel = *context.channel;
  switch (channel) {
    case GridChannels::ChT: {
      const float factor = liquidMode() ? 1.0f : kTemperatureScale;
      const float* t = voxelGrid.floatA.data;
      readValues(begin, end, sink, lo, hi, [t, factor](int64_t i) { return t[i] * factor; });
      result = tracked;
      return;
    }
    case GridChannels::ChSmoke: {
      if (writable) {
        GridVoxelRef cell = {&voxelGrid, 0};
        auto diagnostic = [&](auto value) {
          readValues(begin, end, sink, lo, hi, value);
          result = kWritten | kRanged;
        };
        switch (smokeChannelMode()) {
          case kModeSolidCount:
            diagnostic([voxels](int64_t i) { return float(voxels[i].flags & kSolidCountMask); });
            return;
          case kModeCentralDivergence:
            diagnostic([&](int64_t i) {
              cell.index = i;
              return negCentralDivergence(cell);
            });
            return;
          case kModeForwardDivergence:
            diagnostic([&](int64_t i) {
              cell.index = i;
              return negForwardDivergence(cell);
            });
            return;
          case kModeCurl:
          case kModeCurlToo:
            diagnostic([this, voxels](int64_t i) {
              const BaseVoxel& mx = voxels[neighbourOf(voxelGrid, i, 0)];
              const BaseVoxel& my = voxels[neighbourOf(voxelGrid, i, 1)];
              const BaseVoxel& mz = voxels[neighbourOf(voxelGrid, i, 2)];
              const BaseVoxel& px = voxels[neighbourOf(voxelGrid, i, 3)];
              const BaseVoxel& py = voxels[neighbourOf(voxelGrid, i, 4)];
              const BaseVoxel& pz = voxels[neighbourOf(voxelGrid, i, 5)];
              const float wx = (py.vz - my.vz) + (mz.vy - pz.vy);
              const float wy = (pz.vx - mz.vx) + (mx.vz - px.vz);
              const float wz = (px.vy - mx.vy) + (my.vx - py.vx);
              return std::sqrt(wx * wx + wy * wy + wz * wz);
            });
            return;
          case kModeLinkStretch:
            diagnostic([&](int64_t i) {
              cell.index = i;
              return linkStretchAtCell(cell);
            });
            return;
          case kModeDischarge: {
            const float* discharge = voxelGrid.floatB.data;
            diagnostic([discharge](int64_t i) { return discharge[i]; });
            return;
          }
          case kModeExtraFloat: {
            const float* extra = voxelGrid.extraFloat.data;
            diagnostic([extra](int64_t i) { return extra[i]; });
            return;
          }
          case kModeAdvectedTemperature: {
            const VT* destinations = voxelGrid.destinations.data;
            diagnostic([destinations](int64_t i) { return destinations[i].t; });
            return;
          }
          case kModeAdvectedVelocityZ: {
            const VT* destinations = voxelGrid.destinations.data;
            diagnostic([destinations](int64_t i) { return destinations[i].vz; });
            return;
          }
          case kModeExtraSolidMark:
            diagnostic([voxels](int64_t i) { return float((voxels[i].flags >> 23) & 1u); });
            return;
          default:
            break;
        }
      }
      if (!held(channel)) return;
      readArray(begin, end, sink, lo, hi, channels[channel].data);
      result = tracked;
      return;
    }
    case GridChannels::ChSpeed: {
      // Squared in float as the channel always was; a component beyond about 1.8e19 squares past the largest
      // float, and only then is the length taken in double (held at the largest float), never +inf. The root
      // is monotonic, so the range of the roots is the root of the squares' range.
      readValues(begin, end, sink, lo, hi, [voxels](int64_t i) {
        const BaseVoxel& v = voxels[i];
        const float s = v.vx * v.vx + v.vy * v.vy + v.vz * v.vz;
        return s <= FLT_MAX ? std::sqrt(s) : BuildScalarSpeedFromVelocityFunc::speedOf(v.vx, v.vy, v.vz);
      });
      result = tracked;
      return;
    }
    case GridChannels::ChVelX:
      readValues(begin, end, sink, lo, hi, [voxels](int64_t i) { return voxels[i].vx; });
      result = tracked;
      return;
    case GridChannels::ChVelY:
      readValues(begin, end, sink, lo, hi, [voxels](int64_t i) { return voxels[i].vy; });
      result = tracked;
      return;
    case GridChannels::ChVelZ:
      readValues(begin, end, sink, lo, hi, [voxels](int64_t i) { return voxels[i].vz; });
      result = tracked;
      return;
    case GridChannels::ChRed:
    case GridChannels::ChGreen:
    case GridChannels::ChBlue:
    case GridChannels::ChFuel:
    case GridChannels::ChOriginX:
    case GridChannels::ChOriginY:
    case GridChannels::ChOriginZ:
    case GridChannels::ChWaveletU:
    case GridChannels::ChWaveletV:
    case GridChannels::ChWaveletW:
    case GridChannels::ChTexU:
    case GridChannels::ChTexV:
    case GridChannels::ChTexW:
      if (!held(channel)) return;
      readArray(begin, end, sink, lo, hi, channels[channel].data);
      result = tracked;
      return;
    case GridChannels::ChSolver11: {
      if (!writable || liquidMode()) return;
      const float* t = voxelGrid.floatA.data;
      readValues(begin, end, sink, lo, hi, [t](int64_t i) { return t[i]; });
      result = kWritten | kRanged;
      return;
    }
    case GridChannels::ChSolver13: {
      if (!writable) return;
      const float* extra = voxelGrid.extraFloat.data;
      readValues(begin, end, sink, lo, hi, [extra](int64_t i) { return extra[i]; });
      result = kWritten | kRanged;
      return;
    }
    case GridChannels::ChWaveletEnergy:
      if (!writable || waveletAux[0].count == 0 || waveletAux[0].count < voxelCount) return;
      readArray(begin, end, sink, lo, hi, waveletAux[0].data);
      result = kWritten | kRanged;
      return;
    case GridChannels::ChRGB32: {
      if (!writable || !held(GridChannels::ChRed) || !held(GridChannels::ChGreen) ||
          !held(GridChannels::ChBlue))
        return;
      const float* red = channels[GridChannels::ChRed].data;
      const float* green = channels[GridChannels::ChGreen].data;
      const float* blue = channels[GridChannels::ChBlue].data;
      for (int64_t i = begin; i < end; ++i) {
        const uint32_t word = (colourByte(red[i]) << 16) | (colourByte(green[i]) << 8) | colourByte(blue[i]);
        float packed;
        memcpy(&packed, &word, sizeof(word));
        if (sink.dense != nullptr) {
          sink.dense[i] = packed;
        } else {
          sink.putExternal(i, packed);
        }
      }
      result = kWritten;
      return;
    }
    default:
      // 0, 11, 12, 22 and every id above 25 are not read out.
      return;
  }
}

bool FluidCoreGrid::getGridChannelFromCore(int channel, GridChannelProxy<float>* out, float* min,
                                           float* max) {
  float minimumStore, maximumStore;
  if (min == nullptr) min = &minimumStore;
  if (max == nullptr) max = &maximumStore;
  *min = FLT_MAX;
  *max = -FLT_MAX;

  if (jobSet == nullptr) jobSet = new (std::nothrow) KYXUtils::JobSet("GridCoreJob");
  if (jobSet == nullptr) return false;
  channelReadJob.createJobs(jobSet, threadCount > 0 ? threadCount : -1,
                            synchronizer != nullptr ? synchronizer->nodeTable : nullptr,
                            synchronizer != nullptr ? synchronizer->usableNodes : nullptr);
  channelReadJob.distributeRange(getVoxelCount());
  const int jobs = channelReadJob.jobSet->count > 0 ? channelReadJob.jobSet->count : 1;

  KYXUtils::KyxArray<float> ranges;
  KYXUtils::KyxArray<char> results;
  if (!ranges.setSize(2 * jobs) || !results.setSize(jobs)) return false;

  const int32_t id = channel;
  ChannelReadContext context = {&id, out, &ranges, &results};
  channelReadJob.userData = &context;
  channelReadJob.runMTJobProc(this, &FluidCoreGrid::readChannelRange, nullptr);
  channelReadJob.userData = nullptr;

  bool ranged = true;
  bool written = true;
  for (int k = 0; k < jobs; ++k) {
    ranged = ranged && (results.data[k] & kRanged) != 0;
    written = written && (results.data[k] & kWritten) != 0;
  }
  if (ranged) {
    for (int k = 0; k < jobs; ++k) {
      if (ranges.data[2 * k] < *min) *min = ranges.data[2 * k];
      if (ranges.data[2 * k + 1] > *max) *max = ranges.data[2 * k + 1];
    }
  }
  return written;
}
