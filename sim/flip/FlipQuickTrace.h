// The common case of the particle trace, inline: a move that starts in a free voxel listing no body and ends in
// it. The grid's bounds and arrays are taken once for a whole pass of moves; a move that is anything else is
// left to FluidCoreFLIP::traceParticle, which takes the same case through this class first.
#pragma once

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include <xmmintrin.h>

#include "sim/flip/FluidCoreFLIP.h"

class FlipQuickTrace {
 public:
  // Distance from the domain box's faces inside which a position counts as outside.
  static constexpr float kMargin = 0.001f;

  explicit FlipQuickTrace(const FluidCoreFLIP& s)
      : voxels(s.flipGrid.voxels.data), lists(s.flipGrid.geomLists.data), stop(&s.FluidCoreBase::stopFlag) {
    const int32_t cut = (s.loadFlags() & FluidCoreBase::kReflection) ? 1 : 0;
    for (int a = 0; a < 3; ++a) {
      voxelCounts[a] = s.voxelCounts[a] - cut;
      highLanes[a] = below(float(s.cellCounts[a])) - kMargin;
      countLanes[a] = voxelCounts[a];
    }
    countLanes[3] = 0;
    highLanes[3] = 0.0f;
    sx = s.voxelCounts[0];
    sxy = int64_t(s.voxelCounts[0]) * s.voxelCounts[1];
  }

  // Moves p by v x time when the whole move stays in p's voxel and that voxel is free and lists no body, with
  // the end clamped into the voxel's box as the full trace leaves it; false, p untouched, for any other move.
  // The three axes go side by side in vector lanes (moveLanes).
  [[gnu::always_inline]] bool move(float* p, const float* v, float time) const {
    Lanes at = {p[0], p[1], p[2], 0.0f};
    if (!moveLanes(at, Lanes{v[0], v[1], v[2], 0.0f}, time)) return false;
    p[0] = at[0], p[1] = at[1], p[2] = at[2];
    return true;
  }

  using Lanes = float __attribute__((vector_size(16)));

  // move() with the position and the move held in vector lanes 0 .. 2 (lane 3 is not read): each lane's
  // operations are those of its axis alone, and the tests of the three axes are taken together through their
  // sign bits; p is untouched when the answer is false.
  [[gnu::always_inline]] bool moveLanes(Lanes& p, Lanes v, float time) const {
    using Mask = int32_t __attribute__((vector_size(16)));
    constexpr Mask kAxes = {-1, -1, -1, 0};
    if (!std::isfinite(time) || !(time >= 0.0f)) return false;
    // Finite and inside the margins (false for a lane that is not a number as well); a position inside the
    // margins is finite.
    const Mask inside = (abs(v) <= FLT_MAX) & (p >= kMargin) & (p <= highLanes);
    if ((bits(inside) & 7) != 7) return false;
    if (stop->load(std::memory_order_relaxed) != 0) return false;
    // Inside the margins every coordinate is positive: the truncation is the floor.
    const Mask voxel = __builtin_convertvector(p * 0.5f, Mask);
    if ((bits(voxel < countLanes) & 7) != 7) return false;
    const int64_t index = int64_t(voxel[0]) + voxel[1] * sx + voxel[2] * sxy;
    if ((voxels[index].flags & FluidCoreFLIP::kSolidCountMask) || lists[index] != nullptr) return false;
    // The three reciprocals in one division (an axis that does not move leaves its lane unused).
    const Lanes inverse = 1.0f / (kAxes ? v : Lanes{} + 1.0f);
    const Mask axes = (abs(v) >= 1e-18f) & kAxes;
    const bool moves = bits(axes) != 0;
    const Lanes lower = 2.0f * __builtin_convertvector(voxel, Lanes);
    const Lanes wall = lower + (v > 0.0f ? Lanes{} + 2.0f : Lanes{});
    const Lanes x = (wall - p) * inverse;
    const Lanes t = x < 0.0f ? Lanes{} : x;
    if (bits(axes & (t < time)) != 0) return false;
    const Lanes e = moves ? p + v * time : p;
    // below(lower + 2) lane by lane: lower + 2 is positive and finite, one step down its bits.
    const Lanes upper = reinterpret_cast<Lanes>(reinterpret_cast<Mask>(lower + 2.0f) - 1);
    p = e < lower ? lower : (upper < e ? upper : e);
    return true;
  }

  // The float next below x towards -FLT_MAX, as std::nextafter gives it; a positive finite x is one step down
  // its bits, without the library call.
  static float below(float x) {
    if (x > 0.0f && x <= FLT_MAX) return std::bit_cast<float>(std::bit_cast<uint32_t>(x) - 1u);
    return std::nextafter(x, -FLT_MAX);
  }

 private:
  // The sign bits of the four lanes of a mask, lane 0 the lowest.
  template <class Mask>
  static int bits(Mask m) {
    return _mm_movemask_ps(reinterpret_cast<__m128>(m));
  }
  static Lanes abs(Lanes x) {
    using Mask = int32_t __attribute__((vector_size(16)));
    return reinterpret_cast<Lanes>(reinterpret_cast<Mask>(x) & 0x7fffffff);
  }

  const BaseVoxel* voxels;
  VoxelGeomList* const* lists;
  const std::atomic<int32_t>* stop;
  int32_t voxelCounts[3];
  Lanes highLanes;
  int32_t countLanes __attribute__((vector_size(16)));
  int64_t sx, sxy;
};
