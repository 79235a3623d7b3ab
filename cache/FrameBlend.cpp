/*
 * Makes an in-between frame from two cached frames, with weight 0 standing for A and 1 for B. It
 * first checks that both grids have the same scale and lays a box around the two. Particles are
 * blended next, because the liquid grid is rebuilt from the blended particles; the remaining grid
 * channels then go through one of three parallel jobs chosen by the mode. Times, flags, bounds and
 * names follow, and the frame is put on the frame list as the last step. Errors travel in the
 * caller's FrameLoadResult, which also records milder outcomes such as a fallback to
 * interpolation.
 */
#include "cache/FrameBlend.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cache/CacheFileFormat.h"
#include "cache/GridInterpolationJobs.h"
#include "cache/KestrixFramePartSys.h"
#include "cache/ParticleBlend.h"
#include "kyxutils/KyxAlloc.h"
#include "kyxutils/KyxString.h"
#include "kyxutils/Log.h"
#include "lmutils/base/SystemUtils.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/frame/ParticleChannelArity.h"
#include "sim/core/frame/ParticlesToGrid.h"
#include "sim/core/grid/GridChannels.h"

using KYXUtils::logMessage;

namespace {

const int kChannels = GridChannels::kExpandedCount;
// The byte of the solver state that holds the accumulated step time.
const int kStateElapsedTime = 352;

// Hands the same result back, so a caller can set the error and return in one statement.
FrameLoadResult& fail(FrameLoadResult& result, const KYXUtils::KyxString& message) {
  result.code = FrameLoadResult::kBlendFailed;
  result.message = message;
  return result;
}

bool holdsData(KestrixFrameData* frame, int channel) {
  const GridChannelProxy<float>* h = frame->getGridChannel(channel);
  return h->allocated && h->data;
}

// The offset counts bytes in the state record, and the copy avoids reading a double through a
// pointer that may not be aligned for one.
double stateDouble(const KestrixFrameData& f, int at) {
  double v;
  memcpy(&v, f.stats + at, 8);
  return v;
}

// Plain linear blend: 2.0 in A and 4.0 in B at weight 0.25 give 2.5.
void blendStateDouble(KestrixFrameData& out, const KestrixFrameData& a, const KestrixFrameData& b, int at,
                      double weight) {
  const double v = (1.0 - weight) * stateDouble(a, at) + weight * stateDouble(b, at);
  memcpy(out.stats + at, &v, 8);
}

// The negated comparison makes a NaN bound count as empty too. One inverted axis is enough, which
// is how the 1e20 / -1e20 box set in blendFrames is recognised.
bool boundsEmpty(const float* box) {
  for (int k = 0; k < 3; ++k) {
    if (!(box[k] <= box[k + 3])) return true;
  }
  return false;
}

// Runs a job over the blended cells on all workers.
void runOverCells(KYXUtils::KyxParallel& job, int64_t count) {
  job.createJobs(nullptr, -1, nullptr, nullptr);
  job.distributeRange(count);
  job.run(0, nullptr);
}

// Rebuilds the liquid channel (and the colour and viscosity the liquid carries) from the blended "Liquid"
// system. Answers false with the result set when memory runs out.
bool liquidToGrid(FrameLoadResult& result, KestrixFrameData* out, KestrixFramePartSys& liquid,
                  const bool* flagged, bool* produced, const int (&box)[6], const float* transform) {
  // The blended box starts at 0, so its upper corner is also its size in cells.
  const int32_t full[3] = {box[3], box[4], box[5]};
  int32_t half[3];
  ParticlesToGrid::halfSizes(full, half);
  const int64_t cells = int64_t(full[0]) * full[1] * full[2];
  ParticlesToGrid::HalfCellTable table;
  const VoxelFLIP empty;
  float channelTransform[12];
  memcpy(channelTransform, transform, sizeof(channelTransform));
  if (!table.setSize(int64_t(half[0]) * half[1] * half[2], &empty, true)) {
    fail(result, "Out of memory during frame blending - could not allocate blended frame's grid");
    return false;
  }
  GridChannelProxy<float>& liquidChannel = out->channels[GridChannels::ChT];
  if (!liquidChannel.allocate(box, channelTransform)) {
    fail(result, "Out of memory during frame blending - could not allocate GridChannels::ChT");
    return false;
  }
  const int64_t count = liquid.count;
  ParticlesToGrid::BasePrtHolder holder;
  // Copies one particle channel into the holder's slot of the same number, which is where the
  // splatting functions get it. The float count is particles times values per particle. A channel
  // without data answers false just like a failed allocation, so callers report both with the same
  // message.
  auto copySlot = [&](int c) {
    const void* data = liquid.getChannelData(c, false);
    const int64_t floats = count * particleChannelArity(c);
    if (!data || !holder.slots[c].setSize(floats, nullptr, true)) return false;
    memcpy(holder.slots[c].data, data, size_t(floats) * 4);
    return true;
  };
  if (!copySlot(0)) {
    fail(result, "Out of memory during frame blending - could not allocate blended frame's grid");
    return false;
  }
  std::atomic<int32_t> abort{0};
  const ParticlesToGrid::ThreadArgs threads;
  ParticlesToGrid::NextArray next;
  // The half-size grid comes first: the table and next arrays given to it are handed on to the
  // full-size pass and to the colour and viscosity passes below, so they must stay unchanged until
  // the function ends.
  ParticlesToGrid::particlesToHalfGrid(holder, count, next, table, half, abort, threads);
  ParticlesToGrid::particlesAndHalfGridToFullGrid(holder, table, nullptr, half, full, liquidChannel, next,
                                                  abort, threads, ParticlesToGrid::kSurfaceParticleRadius);
  // Keeps blendFrames from allocating this channel again and interpolating over the rebuilt
  // values.
  produced[GridChannels::ChT] = true;

  // Colour is rebuilt as a whole or not at all. If one of the three channels is not wanted, or the
  // particles carry no channel 4, the flags stay set and blendFrames can still blend the colour
  // grids themselves.
  if (flagged[GridChannels::ChRed] && flagged[GridChannels::ChGreen] && flagged[GridChannels::ChBlue] &&
      liquid.hasChannel(4)) {
    static const char* const kColourFailures[3] = {
        "Out of memory during frame blending - could not allocate GridChannels::ChRed",
        "Out of memory during frame blending - could not allocate GridChannels::ChGreen",
        "Out of memory during frame blending - could not allocate GridChannels::ChBlue"};
    for (int k = 0; k < 3; ++k) {
      if (!out->channels[GridChannels::ChRed + k].allocate(box, channelTransform)) {
        fail(result, kColourFailures[k]);
        return false;
      }
    }
    // At least one cell is requested, because an allocation of zero bytes may return null and
    // would look like a failure. The values take 12 bytes a cell, three floats for red, green and
    // blue.
    uint8_t* flags = static_cast<uint8_t*>(KYXUtils::callocNoThrow(size_t(std::max<int64_t>(cells, 1))));
    float* values = static_cast<float*>(KYXUtils::callocNoThrow(size_t(std::max<int64_t>(cells, 1)) * 12));
    // The slot is copied after both buffers are known to exist; freeing a null pointer does
    // nothing, so one exit serves all three failures.
    if (!flags || !values || !copySlot(4)) {
      free(flags);
      free(values);
      fail(result, "Out of memory during frame blending - could not allocate RGB to grid buffers");
      return false;
    }
    // Three-part values go in the argument before the null; the viscosity call below passes its
    // single floats in the one after it.
    ParticlesToGrid::particleChannelToGrid(abort, ParticlesToGrid::kSplatColour, flags, half, full, holder,
                                           table, next, values, nullptr, threads);
    ParticlesToGrid::VectorGridToCacheChannelMT write(abort, &out->channels[GridChannels::ChRed],
                                                      &out->channels[GridChannels::ChGreen],
                                                      &out->channels[GridChannels::ChBlue], values);
    write.runOver(cells, threads);
    free(flags);
    free(values);
    produced[GridChannels::ChRed] = produced[GridChannels::ChGreen] = produced[GridChannels::ChBlue] = true;
  }

  // Same steps as for colour, with one float a cell taken from particle channel 17.
  if (flagged[GridChannels::ChVisc] && liquid.hasChannel(17)) {
    if (!out->channels[GridChannels::ChVisc].allocate(box, channelTransform)) {
      fail(result, "Out of memory during frame blending - could not allocate GridChannels::ChVisc");
      return false;
    }
    uint8_t* flags = static_cast<uint8_t*>(KYXUtils::callocNoThrow(size_t(std::max<int64_t>(cells, 1))));
    float* values = static_cast<float*>(KYXUtils::callocNoThrow(size_t(std::max<int64_t>(cells, 1)) * 4));
    if (!flags || !values || !copySlot(17)) {
      free(flags);
      free(values);
      fail(result, "Out of memory during frame blending - could not allocate viscosity to grid buffers");
      return false;
    }
    ParticlesToGrid::particleChannelToGrid(abort, ParticlesToGrid::kSplatViscosity, flags, half, full, holder,
                                           table, next, nullptr, values, threads);
    ParticlesToGrid::FloatGridToCacheChannelMT write(abort, out->channels[GridChannels::ChVisc], values);
    write.runOver(cells, threads);
    free(flags);
    free(values);
    produced[GridChannels::ChVisc] = true;
  }
  return true;
}

}  // namespace

// Blends a and b into out, which must be a different frame since its channels and particle systems
// are discarded. Recompute must be true when the pair or its grids differ from those the sources
// were made for. After a failure out may be partly filled, but it has not been listed by this
// call.
FrameLoadResult& blendFrames(FrameLoadResult& result, KestrixFrameData* a, KestrixFrameData* b,
                             KestrixFrameData* out, float weight, uint32_t mode, bool recompute,
                             BlendSourceArray& sources) {
  result.code = FrameLoadResult::kLoaded;
  result.message = "";
  // The low byte picks the grid blend (0 interpolation, 1 velocity, 2 precise tracing) and the
  // next byte the particle blend (0 by id, 1 dissolve); other values skip that part. Mode 0x0102
  // means precise tracing with dissolving particles.
  int gridMode = int(mode & 0xff);
  const int particleMode = int((mode >> 8) & 0xff);

  // Velocity blending needs A's velocity; tracing is better with its advection origin.
  if (gridMode == 1 || gridMode == 2) {
    if (!holdsData(a, GridChannels::ChVelX) || !holdsData(a, GridChannels::ChVelY) ||
        !holdsData(a, GridChannels::ChVelZ)) {
      logMessage(
          1, "Frame Blending - could not expand the Grid Velocity channel, falling back to Interpolation!\n");
      // The code differs from kLoaded, so the particle result further down does not replace it and
      // the caller can see that the fallback took place.
      result.code = FrameLoadResult::kBlendedFallback;
      gridMode = 0;
    } else if (gridMode == 2 &&
               (!holdsData(a, GridChannels::ChOriginX) || !holdsData(a, GridChannels::ChOriginY) ||
                !holdsData(a, GridChannels::ChOriginZ))) {
      logMessage(
          1,
          "Frame Blending - could not expand the Grid Advection Origin channel, blend quality may suffer!\n");
    }
  }

  // Both grids must have the same cells: B's matrix may differ from A's by a rotation whose columns keep
  // their sums (none in practice) but not by a scale.
  const float* ma = a->gridTransform;
  const float* mb = b->gridTransform;
  float inverseA[9];
  float r[9];
  bool sameScale = invertMatrix3(ma, inverseA);
  if (sameScale) {
    // r is the inverse of A's matrix times B's, the identity when the two agree. Each column sum
    // is compared with 1: if B's matrix is twice A's, each sum is 2, the deviation is 3 and its
    // root, about 1.73, is far above the 0.001 limit.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        float s = 0.0f;
        for (int k = 0; k < 3; ++k) s += inverseA[3 * i + k] * mb[3 * k + j];
        r[3 * i + j] = s;
      }
    float deviation = 0.0f;
    for (int j = 0; j < 3; ++j) {
      const float column = r[j] + r[3 + j] + r[6 + j] - 1.0f;
      deviation += column * column;
    }
    sameScale = std::sqrt(deviation) <= 0.001f;
  }
  if (!sameScale) return fail(result, "Blending frames with different scale");

  // A's voxel origin in B's voxel coordinates, rounded to a whole cell.
  // Frames placed so far apart that their union box could not be indexed are refused before any size is
  // formed from the offset.
  const char* const kNoGrid = "Out of memory during frame blending - could not allocate blended frame's grid";
  // The matrices take world positions to voxels, so a voxel v of A lies at (v - A's translation) *
  // r + B's translation in B. For v = 0 and equal matrices that is the difference of the
  // translations: 5 in A and 8 in B give 3, so A's cell 0 is B's cell 3.
  int64_t o[3];
  for (int j = 0; j < 3; ++j) {
    float t = mb[9 + j];
    for (int i = 0; i < 3; ++i) t -= ma[9 + i] * r[3 * i + j];
    const double rounded = std::floor(double(t) + 0.5);
    // Written as a negated test so that NaN is refused along with values that are too large;
    // converting either to an integer would be undefined.
    if (!(std::fabs(rounded) < 1e9)) return fail(result, kNoGrid);
    o[j] = int64_t(rounded);
  }

  BlendGrid grid;
  int box[6] = {0, 0, 0, 0, 0, 0};
  float transform[12];
  memcpy(transform, ma, sizeof(transform));
  // The box covers both grids and starts at the lower of the two origins. With o = 3, 10 cells in
  // A and 8 in B, the size is max(13, 8) - 0 = 13, offA is -3 and offB is 0: blended cell 5 is
  // cell 2 of A and cell 5 of B. The translation grows by the same 3, which keeps A's cells at
  // their place in the world.
  for (int k = 0; k < 3; ++k) {
    const int64_t sa = int64_t(a->gridBox[k + 3]) - a->gridBox[k],
                  sb = int64_t(b->gridBox[k + 3]) - b->gridBox[k];
    const int64_t size = std::max(o[k] + sa, sb) - std::min<int64_t>(o[k], 0);
    if (size < 0 || size > INT32_MAX) return fail(result, kNoGrid);
    grid.size[k] = int32_t(size);
    grid.offA[k] = int32_t(-std::max<int64_t>(o[k], 0));
    grid.offB[k] = int32_t(std::min<int64_t>(o[k], 0));
    transform[9 + k] = ma[9 + k] + float(std::max<int64_t>(o[k], 0));
    box[k + 3] = grid.size[k];
  }
  // Multiplied in 64 bits, since a box of 2000 cells a side already has 8 billion cells.
  grid.count = int64_t(grid.size[0]) * grid.size[1] * grid.size[2];
  // The old channels were made for the old box, so they go before the box and transform change.
  out->releaseGridChannels();
  memcpy(out->gridBox, box, sizeof(out->gridBox));
  memcpy(out->gridTransform, transform, sizeof(out->gridTransform));

  bool flagged[kChannels] = {};
  bool produced[kChannels] = {};
  // A channel is a candidate when both frames list it. With another grid mode no flag is set,
  // which also turns off the liquid rebuild below.
  if (gridMode >= 0 && gridMode <= 2) {
    for (int i = 0; i < kChannels; ++i) flagged[i] = a->listsGridChannel(i) && b->listsGridChannel(i);
  }

  out->clearParticleSystems();
  if (particleMode == 0 || particleMode == 1) {
    FrameLoadResult particles;
    if (particleMode == 0) {
      blendParticlesById(particles, a, b, out, weight, grid.offA, grid.offB);
    } else {
      blendParticlesByDissolve(particles, a, b, out, weight);
    }
    // A particle blend that did not fully succeed does not stop the grid blend. Its code is taken
    // over unless a fallback was noted earlier, and its message is appended in either case.
    if (result.code == FrameLoadResult::kLoaded) result.code = particles.code;
    result.message += "\n";
    result.message += particles.message;
  }

  // Needs the blended particles, so it cannot move above the particle blend. Without a "Liquid"
  // system that has particles and channel 0, the flag stays set and the liquid grids are blended
  // like other channels.
  if (flagged[GridChannels::ChT]) {
    const int liquidIndex = out->findParticleSystem("Liquid");
    KestrixFramePartSys* liquid = liquidIndex >= 0 ? getFramePartSys(*out, liquidIndex) : nullptr;
    if (liquid && liquid->count > 0 && liquid->hasChannel(0) &&
        !liquidToGrid(result, out, *liquid, flagged, produced, box, transform))
      return result;
  }

  // Narrows the flags to the work left for the grid jobs: from here on a flagged channel has data
  // in both frames and fresh storage in out. Channels rebuilt from particles drop out here.
  for (int i = 0; i < kChannels; ++i) {
    if (!flagged[i]) continue;
    if (produced[i] || out->channels[i].allocated || !holdsData(a, i) || !holdsData(b, i)) {
      flagged[i] = false;
      continue;
    }
    if (!out->channels[i].allocate(box, transform)) {
      return fail(result, KYXUtils::formatString(
                              "Out of memory during frame blending - could not allocate grid channel %d", i));
    }
  }

  // Interpolation runs one job for each channel, while the velocity and tracing modes handle their
  // channels in a single job.
  if (gridMode == 0) {
    for (int i = 0; i < kChannels; ++i) {
      if (!flagged[i]) continue;
      MTLinInterpCache job(i, a, b, out, grid, weight);
      runOverCells(job, grid.count);
    }
  } else if (gridMode == 1) {
    // The sources depend on the two frames and the box but not on the weight, so a caller stepping
    // through weights between the same pair can compute them once and pass false afterwards.
    if (recompute) {
      const int64_t cellsA = int64_t(a->gridBox[3] - a->gridBox[0]) * (a->gridBox[4] - a->gridBox[1]) *
                             (a->gridBox[5] - a->gridBox[2]);
      for (int i = 0; i < kChannels; ++i) {
        if (!flagged[i]) continue;
        // The array owns its buffers, so the previous one is freed before its pointer is
        // overwritten. Each new one holds three floats for each blended cell.
        free(sources.sources[i]);
        sources.sources[i] =
            static_cast<float*>(KYXUtils::allocNoThrow(size_t(std::max<int64_t>(grid.count, 1)) * 12));
        // Scratch space sized by A's own cells rather than the blended box, and freed once the
        // channel's sources are done.
        float* gradient =
            static_cast<float*>(KYXUtils::allocNoThrow(size_t(std::max<int64_t>(cellsA, 1)) * 12));
        if (!sources.sources[i] || !gradient) {
          free(gradient);
          return fail(result,
                      "Out of memory during frame blending - could not allocate velocity blend buffers");
        }
        MTCalcBlendSource job(i, a, b, grid, gradient, sources.sources[i]);
        job.runAll(-1);
        free(gradient);
      }
    }
    // A channel left without sources (the previous blend of this pair ran another mode) shows nothing.
    for (int i = 0; i < kChannels; ++i) {
      if (flagged[i] && !sources.sources[i])
        memset(out->channels[i].getDenseData(), 0, size_t(grid.count) * 4);
    }
    MTInterpUsingVelocity job(a, out, grid, sources.sources, weight);
    runOverCells(job, grid.count);
  } else if (gridMode == 2) {
    MTInterpPreciseTracing job(a, b, out, grid, weight, flagged);
    runOverCells(job, grid.count);
  }

  // An existing array of length 1 is reused as it stands; in other cases it is replaced by a
  // single zeroed element.
  if (out->packedGridLength != 1 || !out->packedGridData) {
    free(out->packedGridData);
    out->packedGridData = nullptr;
    out->packedGridLength = 1;
    out->packedGridData = static_cast<int32_t*>(KYXUtils::callocNoThrow(4));
    if (!out->packedGridData)
      return fail(result, "Out of memory during frame blending - could not allocate packedGridData");
  }

  // The conversion drops the fraction, so frames 10 and 11 at weight 0.5 give 10.
  out->frameNumber = int32_t(float(a->frameNumber) * (1.0f - weight) + float(b->frameNumber) * weight);
  out->flushFlag = a->flushFlag;
  out->frameDuration = weight * a->frameDuration;
  // Keeps the bits set in both frames, in line with blending channels that both list.
  out->channelMask = a->channelMask & b->channelMask;
  blendStateDouble(*out, *a, *b, CacheFormat::kStateSimulationTime, weight);
  blendStateDouble(*out, *a, *b, CacheFormat::kStateFrameEndTime, weight);
  blendStateDouble(*out, *a, *b, kStateElapsedTime, weight);
  // The step count is a whole number and is taken from A instead of being blended.
  memcpy(out->stats + CacheFormat::kStateStepCount, a->stats + CacheFormat::kStateStepCount, 4);
  // Bits 0x11 survive when both frames have them, bit 0x4 when either does, and the rest are
  // dropped: 0x15 with 0x01 gives 0x05.
  out->flags = (a->flags & b->flags & 0x11u) | ((a->flags | b->flags) & 0x4u);
  // Starts as an inverted box, which boundsEmpty reads as empty. It stays so if either frame has
  // no particle bounds, because mixing in 1e20 would give a meaningless box.
  for (int k = 0; k < 3; ++k) {
    out->particleBounds[k] = 1e20f;
    out->particleBounds[k + 3] = -1e20f;
  }
  if (!boundsEmpty(a->particleBounds) && !boundsEmpty(b->particleBounds)) {
    for (int k = 0; k < 6; ++k)
      out->particleBounds[k] = (1.0f - weight) * a->particleBounds[k] + weight * b->particleBounds[k];
  }
  out->versionText = a->versionText.length() > 0 ? a->versionText : b->versionText;
  // A label for the blend, not a path on disk.
  out->fileName = KYXUtils::formatString("blend %.2f of %s + %s", double(weight), a->fileName.c_str(),
                                         b->fileName.c_str());
  // Each time is halved before adding so the sum of two 64-bit values cannot overflow; times 7 and
  // 5 give 3 + 2 = 5.
  out->fileTime = uint64_t(LmUtils::getFileModificationTime(a->fileName.c_str())) / 2 +
                  uint64_t(LmUtils::getFileModificationTime(b->fileName.c_str())) / 2;

  // Comes last so that the frame is complete when it enters the list, and no error return above
  // leaves a half-made frame listed by this call.
  if (!addFrameDataRef(out, false))
    return fail(result, "Out of memory during frame blending - could not list the blended frame");
  return result;
}
