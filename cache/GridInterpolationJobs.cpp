/*
 * Computes the cells of a blended frame from two neighbour frames, one contiguous index range per
 * job. Each job turns its first index into a cell with a cursor, shifts that cell by the grid's
 * offsets into each frame and reads it through FrameCellReader. Linear blending and precise
 * tracing go straight from these reads to the output. Velocity blending takes two stages:
 * MTCalcBlendSource must have filled its source points, gradient first, before
 * MTInterpUsingVelocity samples frame A along them.
 */
#include "cache/GridInterpolationJobs.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "sim/core/grid/GridChannelFuncs.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

// Walks the cells of a job's range, x fastest.
struct CellCursor {
  // Splits a linear index into coordinates, so a job can start in the middle of the grid. With
  // sizes 4, 3, 2, index 17 gives x = 17 % 4 = 1, y = 4 % 3 = 1, z = 17 / 12 = 1. The x and y
  // sizes are divisors and must not be 0.
  CellCursor(const BlendGrid& grid, int64_t first) : size(grid.size) {
    const int64_t sxy = int64_t(size[0]) * size[1];
    c[0] = int32_t(first % size[0]);
    c[1] = int32_t((first / size[0]) % size[1]);
    c[2] = int32_t(first / sxy);
  }
  // Carries from x to y to z. z has no limit of its own: the caller's index range has to end the
  // walk.
  void advance() {
    if (++c[0] < size[0]) return;
    c[0] = 0;
    if (++c[1] < size[1]) return;
    c[1] = 0;
    ++c[2];
  }
  const int32_t* size;
  int32_t c[3];
};

// Channels that precise tracing averages by smoke: their samples are added times the smoke at the
// sampled cell, and the sum is divided by the total smoke.
bool isDensityWeighted(int k) {
  return k == 1 || (k >= 7 && k <= 9) || (k >= 19 && k <= 21);
}

// Relies on speed and the velocity components having consecutive numbers. Precise tracing writes
// these from the blended velocity, so its gathering must skip them.
bool isVelocityOrSpeed(int k) {
  return k >= GridChannels::ChSpeed && k <= GridChannels::ChVelZ;
}

}  // namespace

// The sizes are taken from the frame even when the channel has no data, so inside() still answers
// for the frame's box. A reversed box counts as size 0.
FrameCellReader::FrameCellReader(KestrixFrameData& frame, int channel) {
  for (int a = 0; a < 3; ++a) {
    size[a] = std::max(frame.gridBox[a + 3] - frame.gridBox[a], 0);
    origin[a] = frame.gridBox[a];
  }
  const GridChannelProxy<float>* h = frame.getGridChannel(channel);
  // Leaving the handle null makes hasData() false and lets at() return 0 for any cell.
  if (!h->allocated || !h->data) return;
  handle = h;
  bool same = true;
  // The dense index is computed from the frame's sizes, so the pointer may be used only when the
  // channel's box equals the frame's box. With any other box the same index would name a different
  // cell.
  for (int a = 0; a < 3; ++a) same = same && h->box[a] == origin[a] && h->box[a + 3] == origin[a] + size[a];
  if (same && !h->isExternal()) dense = h->getDenseData();
}

// Moves the cell from frame-relative to absolute coordinates. The channel's box can be smaller
// than the frame's, so a cell inside the frame may still lie outside the channel and then reads as
// 0.
float FrameCellReader::readHandle(int32_t x, int32_t y, int32_t z) const {
  const int32_t p[3] = {origin[0] + x, origin[1] + y, origin[2] + z};
  for (int a = 0; a < 3; ++a) {
    if (p[a] < handle->box[a] || p[a] >= handle->box[a + 3]) return 0.0f;
  }
  return handle->getValueAt(p[0], p[1], p[2]);
}

MTLinInterpCache::MTLinInterpCache(int channelArg, KestrixFrameData* a, KestrixFrameData* b,
                                   KestrixFrameData* out, const BlendGrid& gridArg, float weightB)
    : channel(channelArg),
      grid(gridArg),
      wB(weightB),
      wA(1.0f - weightB),
      valueA(*a, channelArg),
      valueB(*b, channelArg),
      bySmoke(false),
      output(out->channels[channelArg].getDenseData()) {
  // The blended frame's smoke decides this, not the inputs'. An input without smoke reads as 0,
  // and its colour then gets no weight.
  if (channel >= GridChannels::ChRed && channel <= GridChannels::ChBlue &&
      out->channels[GridChannels::ChSmoke].allocated) {
    bySmoke = true;
    smokeA = FrameCellReader(*a, GridChannels::ChSmoke);
    smokeB = FrameCellReader(*b, GridChannels::ChSmoke);
  }
}

void MTLinInterpCache::doParallelJob(KYXUtils::Job* job) {
  if (!output) return;
  CellCursor at(grid, job->begin);
  const int32_t* oa = grid.offA;
  const int32_t* ob = grid.offB;
  for (int64_t i = job->begin; i < job->end; ++i, at.advance()) {
    const int32_t* c = at.c;
    const int32_t ax = c[0] + oa[0], ay = c[1] + oa[1], az = c[2] + oa[2];
    const int32_t bx = c[0] + ob[0], by = c[1] + ob[1], bz = c[2] + ob[2];
    float weightA = wA, weightB = wB;
    // Scales the frame weights by smoke and brings their sum back to 1. With wB = 0.25 and smoke
    // 0.2 in A and 0.6 in B, both products are 0.15, so each colour counts half. Where the sum is
    // 0.0001 or less the division is skipped and the colour becomes 0.
    if (bySmoke) {
      weightA = wA * smokeA.at(ax, ay, az);
      weightB = wB * smokeB.at(bx, by, bz);
      if (weightA + weightB > 1e-4f) {
        weightB = weightB / (weightA + weightB);
        weightA = 1.0f - weightB;
      } else {
        weightA = weightB = 0.0f;
      }
    }
    output[i] = weightB * valueB.at(bx, by, bz) + weightA * valueA.at(ax, ay, az);
  }
}

// The negative frame duration turns a velocity into the displacement back over one frame. The
// gradient buffer needs three floats per cell of A's box and the source buffer three per blended
// cell; the caller provides both.
MTCalcBlendSource::MTCalcBlendSource(int channelArg, KestrixFrameData* a, KestrixFrameData* b,
                                     const BlendGrid& gridArg, float* gradientArg, float* sourcesArg)
    : channel(channelArg),
      frameA(a),
      grid(gridArg),
      gradient(gradientArg),
      sources(sourcesArg),
      displacementScale(-a->frameDuration),
      channelA(*a, channelArg),
      channelB(*b, channelArg) {
  for (int k = 0; k < 3; ++k) velocity[k] = FrameCellReader(*a, GridChannels::ChVelX + k);
}

void MTCalcBlendSource::runAll(int threads) {
  createJobs(nullptr, threads, nullptr, nullptr);
  const int32_t* s = channelA.size;
  distributeRange(int64_t(s[0]) * s[1] * s[2]);
  // The gradient has to be complete before the sources, because sourceOf reads it wherever its
  // search leads, not just in its own job's range.
  runMTJobProc(this, &MTCalcBlendSource::gradientJob, nullptr);
  // The ranges so far counted A's cells. They are dealt out again over the blended cells, whose
  // number can differ.
  distributeRange(grid.count);
  run(0, nullptr);
}

void MTCalcBlendSource::gradientJob(KYXUtils::Job* job) {
  const int32_t* s = channelA.size;
  const int64_t sx = s[0], sxy = int64_t(s[0]) * s[1];
  const float* v = channelA.denseValues();
  // Leaves before the divisions below when the range or the x or y size is empty.
  if (job->begin >= job->end || sx <= 0 || sxy <= 0) return;
  int32_t x = int32_t(job->begin % sx), y = int32_t((job->begin / sx) % s[1]), z = int32_t(job->begin / sxy);
  for (int64_t i = job->begin; i < job->end; ++i) {
    float* g = gradient + 3 * i;
    if (v) {
      g[0] = x + 1 < s[0] ? v[i + 1] - v[i] : 0.0f;
      g[1] = y + 1 < s[1] ? v[i + sx] - v[i] : 0.0f;
      g[2] = z + 1 < s[2] ? v[i + sxy] - v[i] : 0.0f;
    } else {
      const float c = channelA.at(x, y, z);
      // at() gives 0 beyond the box, so without these tests the last cell of an axis would get a
      // gradient of minus its own value, a false edge.
      g[0] = x + 1 < s[0] ? channelA.at(x + 1, y, z) - c : 0.0f;
      g[1] = y + 1 < s[1] ? channelA.at(x, y + 1, z) - c : 0.0f;
      g[2] = z + 1 < s[2] ? channelA.at(x, y, z + 1) - c : 0.0f;
    }
    if (++x == s[0]) {
      x = 0;
      if (++y == s[1]) {
        y = 0;
        ++z;
      }
    }
  }
}

// Searches frame A for the point whose value equals B's value at this cell. It starts half way
// along the backward displacement and takes at most 20 steps, down or up the gradient where there
// is one and along the displacement where the channel is flat. The result is the tested point with
// the smallest error, or the cell itself when the flat walk runs out.
void MTCalcBlendSource::sourceOf(int32_t x, int32_t y, int32_t z, float* out) const {
  const int32_t* s = channelA.size;
  const int32_t a[3] = {x + grid.offA[0], y + grid.offA[1], z + grid.offA[2]};
  const float cA[3] = {float(a[0]), float(a[1]), float(a[2])};
  float d[3] = {0, 0, 0};
  if (channelA.inside(a[0], a[1], a[2])) {
    for (int k = 0; k < 3; ++k) d[k] = velocity[k].at(a[0], a[1], a[2]) * displacementScale;
  }
  const float target = channelB.at(x + grid.offB[0], y + grid.offB[1], z + grid.offB[2]);
  float p[3] = {cA[0] + d[0] * 0.5f, cA[1] + d[1] * 0.5f, cA[2] + d[2] * 0.5f};
  float best[3] = {p[0], p[1], p[2]};
  float bestError = FLT_MAX;
  const float dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  for (int iteration = 0; iteration < 20; ++iteration) {
    float sample = 0.0f;
    // A failed sample ends the search with the best point so far; in the first round that is the
    // starting point.
    if (!frameA->getVoxelValues(p, channel, 1, &sample)) break;
    const float e = sample - target;
    const float error = std::fabs(e);
    if (error < bestError) {
      best[0] = p[0];
      best[1] = p[1];
      best[2] = p[2];
    }
    // Truncation toward zero: (-1, size) is the range whose cells lie in the box.
    bool inside = true;
    for (int k = 0; k < 3; ++k) inside = inside && p[k] > -1.0f && p[k] < float(s[k]);
    // Must come before the gradient lookup, whose index is valid only for a point in the box. A
    // NaN coordinate fails the comparisons and ends the search here too.
    if (!inside) break;
    const float* g =
        gradient + 3 * (int32_t(p[0]) + int64_t(s[0]) * (int32_t(p[1]) + int64_t(s[1]) * int32_t(p[2])));
    const float gg = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
    if (gg >= 1e-4f) {
      float step[3];
      // The step that would cancel the error if the channel were linear, damped by 0.7. With an
      // error of 0.2 and gradient (0.5, 0, 0), the scale is 0.2 / 0.25 * 0.7 = 0.56 and the step
      // 0.28 voxels.
      const float scale = e / gg * 0.7f;
      for (int k = 0; k < 3; ++k) step[k] = g[k] * scale;
      const float length = std::sqrt(step[0] * step[0] + step[1] * step[1] + step[2] * step[2]);
      // Limits a step to one voxel but keeps its direction, as a weak gradient would otherwise
      // throw the point far away.
      if (length > 1.0f) {
        for (float& v : step) v /= length;
      }
      for (int k = 0; k < 3; ++k) p[k] -= step[k];
    } else {
      const float moved[3] = {p[0] - cA[0], p[1] - cA[1], p[2] - cA[2]};
      // In a flat region the point walks one voxel at a time until it is a full displacement from
      // the cell. With a displacement of 4 it starts at 2, goes to 3 and 4, then gives up and
      // returns the cell. A zero displacement returns at once, so the division below never sees
      // length 0.
      if (moved[0] * moved[0] + moved[1] * moved[1] + moved[2] * moved[2] >= dd) {
        for (int k = 0; k < 3; ++k) out[k] = cA[k];
        return;
      }
      const float length = std::sqrt(dd);
      for (int k = 0; k < 3; ++k) p[k] += d[k] / length;
    }
    // The best point was stored before p moved, so this error belongs to it and not to the new p,
    // which the next round tests.
    if (error < bestError) bestError = error;
  }
  for (int k = 0; k < 3; ++k) out[k] = best[k];
}

void MTCalcBlendSource::doParallelJob(KYXUtils::Job* job) {
  CellCursor at(grid, job->begin);
  for (int64_t i = job->begin; i < job->end; ++i, at.advance())
    sourceOf(at.c[0], at.c[1], at.c[2], sources + 3 * i);
}

MTInterpUsingVelocity::MTInterpUsingVelocity(KestrixFrameData* a, KestrixFrameData* out,
                                             const BlendGrid& gridArg, float* const* sourcesArg,
                                             float weightB)
    : frameA(a), grid(gridArg), sources(sourcesArg), b(weightB), oneMinusB(1.0f - weightB) {
  for (int l = 0; l < GridChannels::kExpandedCount; ++l) {
    // The blended frame's own handles: asking the frame would derive a speed channel from velocities not yet
    // written.
    GridChannelProxy<float>* h = &out->channels[l];
    // A null output makes the job skip the channel, so a channel without a source array is left
    // untouched here.
    outputs[l] = h->allocated && sources[l] ? h->getDenseData() : nullptr;
  }
}

void MTInterpUsingVelocity::doParallelJob(KYXUtils::Job* job) {
  CellCursor at(grid, job->begin);
  for (int64_t i = job->begin; i < job->end; ++i, at.advance()) {
    const float cA[3] = {float(at.c[0] + grid.offA[0]), float(at.c[1] + grid.offA[1]),
                         float(at.c[2] + grid.offA[2])};
    for (int l = 0; l < GridChannels::kExpandedCount; ++l) {
      if (!outputs[l]) continue;
      const float* s = sources[l] + 3 * i;
      // The sample point slides from the cell (b = 0) to its source (b = 1). With the cell at x =
      // 10, the source at 6 and b = 0.25 it is 7.5 + 1.5 = 9. Frame B is not read here; it has its
      // effect through the sources.
      const float p[3] = {cA[0] * oneMinusB + s[0] * b, cA[1] * oneMinusB + s[1] * b,
                          cA[2] * oneMinusB + s[2] * b};
      float value = 0.0f;
      frameA->getVoxelValues(p, l, 1, &value);
      outputs[l][i] = value;
    }
  }
}

MTInterpPreciseTracing::MTInterpPreciseTracing(KestrixFrameData* a, KestrixFrameData* bFrame,
                                               KestrixFrameData* out, const BlendGrid& gridArg, float weightB,
                                               const bool* channelFlags)
    : grid(gridArg), b(weightB), durationA(a->frameDuration), durationB(bFrame->frameDuration) {
  for (int k = 0; k < GridChannels::kExpandedCount; ++k) {
    // Only the channels the tracing reads are expanded (the velocity readers also carry each frame's sizes).
    const bool velocityOrSmoke =
        k == GridChannels::ChSmoke || (k >= GridChannels::ChVelX && k <= GridChannels::ChVelZ);
    const bool origin = k >= GridChannels::ChOriginX && k <= GridChannels::ChOriginZ;
    if (channelFlags[k] || velocityOrSmoke) readA[k] = FrameCellReader(*a, k);
    if (channelFlags[k] || velocityOrSmoke || origin) readB[k] = FrameCellReader(*bFrame, k);
    GridChannelProxy<float>* h = &out->channels[k];
    this->present[k] = channelFlags[k] && readA[k].hasData() && readB[k].hasData();
    outputs[k] = this->present[k] && h->allocated ? h->getDenseData() : nullptr;
    // Keeps the two arrays in step: a channel marked present has a non-null output, so the job
    // tests just the flag.
    if (!outputs[k]) this->present[k] = false;
  }
  bothSmoke = readA[GridChannels::ChSmoke].hasData() && readB[GridChannels::ChSmoke].hasData();
  originB = readB[GridChannels::ChOriginX].hasData() && readB[GridChannels::ChOriginY].hasData() &&
            readB[GridChannels::ChOriginZ].hasData();
}

void MTInterpPreciseTracing::doParallelJob(KYXUtils::Job* job) {
  // The tracing weights are quadratic and still add up to 1: b = 0.5 gives B 0.25 and A 0.75. The
  // linear branch uses b itself.
  const float b2 = b * b, a2 = 1.0f - b2;
  const FrameCellReader* velA = readA + GridChannels::ChVelX;
  const FrameCellReader* velB = readB + GridChannels::ChVelX;
  const FrameCellReader& smokeA = readA[GridChannels::ChSmoke];
  const FrameCellReader& smokeB = readB[GridChannels::ChSmoke];
  const int32_t* sizeA = velA[0].size;
  const int32_t* sizeB = velB[0].size;
  // For velocity, a cell outside the frame takes the nearest edge cell instead of 0. An empty
  // frame clamps to cell 0, which at() then reads as 0.
  auto clamped = [](const FrameCellReader& r, const int32_t* c, int a) {
    return std::max(0, std::min(c[a], r.size[a] - 1));
  };
  CellCursor at(grid, job->begin);
  for (int64_t i = job->begin; i < job->end; ++i, at.advance()) {
    const int32_t ca[3] = {at.c[0] + grid.offA[0], at.c[1] + grid.offA[1], at.c[2] + grid.offA[2]};
    const int32_t cb[3] = {at.c[0] + grid.offB[0], at.c[1] + grid.offB[1], at.c[2] + grid.offB[2]};
    float vA[3], vB[3];
    for (int k = 0; k < 3; ++k) {
      vA[k] = velA[k].at(clamped(velA[k], ca, 0), clamped(velA[k], ca, 1), clamped(velA[k], ca, 2));
      vB[k] = velB[k].at(clamped(velB[k], cb, 0), clamped(velB[k], cb, 1), clamped(velB[k], cb, 2));
    }
    if (present[GridChannels::ChVelX]) {
      float v[3];
      for (int k = 0; k < 3; ++k) v[k] = vA[k] * a2 + vB[k] * b2;
      for (int k = 0; k < 3; ++k) {
        if (outputs[GridChannels::ChVelX + k]) outputs[GridChannels::ChVelX + k][i] = v[k];
      }
      // Speed is taken from the blended vector, not blended itself: two opposite velocities may
      // cancel while their speeds would not.
      if (present[GridChannels::ChSpeed]) {
        // As the frame record builds it: past the largest float the length is taken in double, never +inf.
        const float s = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        outputs[GridChannels::ChSpeed][i] =
            s <= FLT_MAX ? std::sqrt(s) : BuildScalarSpeedFromVelocityFunc::speedOf(v[0], v[1], v[2]);
      }
    }
    float dA[3], dB[3];
    for (int k = 0; k < 3; ++k) {
      dA[k] = vA[k] * durationA;
      dB[k] = vB[k] * durationB;
    }
    const float lenA2 = dA[0] * dA[0] + dA[1] * dA[1] + dA[2] * dA[2];
    const float lenB2 = dB[0] * dB[0] + dB[1] * dB[1] + dB[2] * dB[2];
    const bool insideA = velA[0].inside(ca[0], ca[1], ca[2]);
    const bool insideB = velB[0].inside(cb[0], cb[1], cb[2]);
    // Tracing needs the cell inside both frames, a movement of at least half a voxel (0.25
    // squared) in one of them and, if both have smoke, some smoke in one.
    const bool linear =
        !insideA || !insideB || (lenA2 < 0.25f && lenB2 < 0.25f) ||
        (bothSmoke && smokeA.at(ca[0], ca[1], ca[2]) < 1e-6f && smokeB.at(cb[0], cb[1], cb[2]) < 1e-6f);
    if (linear) {
      for (int k = 0; k < GridChannels::kExpandedCount; ++k) {
        if (!present[k]) continue;
        const float va = readA[k].at(ca[0], ca[1], ca[2]), vb = readB[k].at(cb[0], cb[1], cb[2]);
        // Outside one frame that frame reads 0, so the sum is the other frame's value at full
        // strength. With b = 0.25 and 0.8 in A alone the cell gets 0.8, not 0.6.
        outputs[k][i] = insideA && insideB ? (1.0f - b) * va + b * vb : va + vb;
      }
      continue;
    }
    float D[3];
    for (int k = 0; k < 3; ++k) D[k] = dA[k] * a2 + dB[k] * b2;
    if (originB) {
      float delta2 = 0.0f;
      for (int k = 0; k < 3; ++k) {
        const float origin =
            std::trunc(float(sizeB[k]) * readB[GridChannels::ChOriginX + k].at(cb[0], cb[1], cb[2]));
        const float delta = float(cb[k]) - origin;
        delta2 += delta * delta;
      }
      // Stretches D by the distance to the origin cell over the mean of the two movement lengths:
      // distance 6 with lengths 2 and 4 gives 12 / 6 = 2. The divisor cannot be 0, since the
      // linear branch took the cells where both lengths are below 0.5.
      const float scale = 2.0f * std::sqrt(delta2) / (std::sqrt(lenB2) + std::sqrt(lenA2));
      for (float& v : D) v *= scale;
    }
    float smoke = 0.0f;
    for (int k = 0; k < GridChannels::kExpandedCount; ++k) {
      // gather adds to these outputs, so they must start at 0. Velocity and speed already hold
      // their results.
      if (present[k] && !isVelocityOrSpeed(k)) outputs[k][i] = 0.0f;
    }
    auto gather = [&](const FrameCellReader* frame, const int32_t* size, const int32_t* cell, float along,
                      float weight, const FrameCellReader& frameSmoke) {
      int32_t c[3];
      for (int k = 0; k < 3; ++k) {
        const float p = std::floor(float(cell[k]) + along * D[k] + 0.5f);
        // The negated comparisons also reject NaN, before the conversion to int. A frame whose
        // point falls outside its box adds nothing.
        if (!(p >= 0.0f) || !(p < float(size[k]))) return;
        c[k] = int32_t(p);
      }
      const float w = bothSmoke ? frameSmoke.at(c[0], c[1], c[2]) * weight : 0.0f;
      smoke += w;
      for (int k = 0; k < GridChannels::kExpandedCount; ++k) {
        if (!present[k] || isVelocityOrSpeed(k)) continue;
        if (k == GridChannels::ChSmoke) {
          outputs[k][i] += w;
        } else if (bothSmoke && isDensityWeighted(k)) {
          outputs[k][i] += frame[k].at(c[0], c[1], c[2]) * w;
        } else {
          outputs[k][i] += frame[k].at(c[0], c[1], c[2]) * weight;
        }
      }
    };
    // A is read b of the way back along D and B the rest of the way forward, so the two points lie
    // D apart before rounding. With b = 0.25 and D = 4 they are at -1 and +3.
    gather(readA, sizeA, ca, -b, a2, smokeA);
    gather(readB, sizeB, cb, 1.0f - b, b2, smokeB);
    if (bothSmoke) {
      for (int k = 0; k < GridChannels::kExpandedCount; ++k) {
        if (!present[k] || !isDensityWeighted(k)) continue;
        // Divides by the gathered smoke: values 300 and 600 with smoke weights 0.3 and 0.1 give
        // 150 / 0.4 = 375. Without smoke the channel falls back to a linear blend at the cell
        // itself.
        if (smoke > 0.0f) {
          outputs[k][i] /= smoke;
        } else {
          outputs[k][i] =
              (1.0f - b) * readA[k].at(ca[0], ca[1], ca[2]) + b * readB[k].at(cb[0], cb[1], cb[2]);
        }
      }
    }
  }
}
