// A read-only copy of a volume shader's dense channels (slots 0 .. 6) in bricks of 8 x 8 x 8 cells: each
// brick one contiguous block of 2 KB, x fastest inside it, the bricks x fastest, then y, then z. In the
// channels' own rows the eight corners of a linear sample lie in four rows, the upper z layer a whole layer
// away, so a ray that crosses cells in y or z keeps missing the caches and the page tables; in a brick they
// lie within a few cache lines, and the neighbouring steps and rays read the same blocks. The copy holds the
// channels' own values, so every sampler gives the same results from it bit for bit.
//
// Built at the shader's set-up by parallel jobs, released with the channels; the samplers use it only while
// the shader's slots still hold the channels it was made from.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "sim/core/grid/GridChannelProxy.h"

class ChannelBricks {
 public:
  static constexpr int kShift = 3;  // bricks of 8 cells on an axis
  static constexpr int kSlots = 7;  // the slots a point sample reads

  // A copy of the slots 0 .. 6 of `slots` over a box of `extent` cells (a shader's grid box). Null when an
  // extent is not positive, no slot is bound, a bound channel is not dense or not of the box size, or memory
  // runs out (the samplers then read the channels themselves). threads -1: the default count.
  static ChannelBricks* build(const GridChannelProxy<float>* slots, const int64_t* extent, int threads);

  // The slots 0 .. 6 of `channels` still hold the channels the copy was made from.
  bool matches(const GridChannelProxy<float>* channels) const {
    for (int s = 0; s < kSlots; ++s)
      if ((channels[s].allocated ? channels[s].data : nullptr) != slotData[s]) return false;
    return true;
  }

  // Where the box-relative cell (i, j, k) lies in the copy of every slot: one term per axis, so that the
  // corners of a sample share their axes' terms.
  int64_t term(int axis, int64_t c) const {
    const int64_t brick = c >> kShift, inside = c & ((int64_t(1) << kShift) - 1);
    return brick * brickStride[axis] + (inside << (kShift * axis));
  }
  int64_t offset(int64_t i, int64_t j, int64_t k) const { return term(0, i) + term(1, j) + term(2, k); }
  // The copy of a slot's channel (null for an unbound slot); channels bound to several slots share one copy.
  const float* values(int slot) const { return slotValues[slot]; }
  // The bytes the copy holds.
  int64_t bytes() const;
  // The cells of the box on each axis.
  const int64_t* size() const { return cells; }

 private:
  ChannelBricks() = default;

  int64_t cells[3] = {};
  // Per axis: the distance between neighbouring bricks.
  int64_t brickStride[3] = {};
  int64_t cellsPerCopy = 0;
  const float* slotValues[kSlots] = {};
  const GridChannelData* slotData[kSlots] = {};
  // One copy per distinct channel (storage and box origin), with room to start on a cache line.
  KYXUtils::KyxArray<float, int64_t> copies[kSlots];
};
