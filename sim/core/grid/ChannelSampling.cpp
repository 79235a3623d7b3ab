/*
 * Samples a set of grid channels at one position, in cell units relative to the box minimum, by
 * nearest cell, by a linear blend of 8 corners or by a smooth blend of 27 taps. One channel of the
 * call supplies the box; cell indices and weights are worked out once from it and reused for the
 * others, which must therefore have the same box size. The sampler templates take a cell locator,
 * either the channels' own rows or a brick copy, while channels held by OpenVDB are read through
 * its functions. Bit masks select the channels, and two tables at the end offer every kind and
 * wrap mask under one signature.
 */
#include "sim/core/grid/ChannelSampling.h"

#include <cmath>

#include "sim/core/frame/OpenVDBIO.h"
#include "sim/core/grid/ChannelBricks.h"

namespace {

typedef GridChannelProxy<float> Channel;

// The index is taken modulo 32 to keep the shift defined, so channel 32 shares the bit of channel
// 0.
inline uint32_t channelBit(int i) {
  return uint32_t(1) << (i & 31);
}

inline bool readable(const Channel& c) {
  return c.allocated && c.data;
}

// Cell counts of a handle's box; zeros without a box.
inline void boxSize(const int32_t* box, bool hasBox, int64_t* n) {
  // A handle without a box gets zero counts, which cellBox rejects, so the samplers return without
  // writing anything.
  for (int a = 0; a < 3; ++a) n[a] = hasBox ? int64_t(box[a + 3]) - box[a] : 0;
}

// The dense values from a channel's box minimum on: its base offset addresses absolute cells, so the
// box-relative linear index lin of a cell is read at values[origin + lin] (origin is 0 for a box allocated by
// the handle itself).
template <class C>
inline int64_t denseOrigin(const C& c) {
  // For a box from (2, 1, 0) to (6, 4, 2), sx is 4 and sy is 3, so the box minimum lies (0 * 3 +
  // 1) * 4 + 2 = 6 values after the base offset.
  const int64_t sx = int64_t(c.box[3]) - c.box[0], sy = int64_t(c.box[4]) - c.box[1];
  return c.data->baseOffset + (int64_t(c.box[2]) * sy + c.box[1]) * sx + c.box[0];
}

// Where a sampler finds the cells of a dense channel: in its own rows (x fastest from the box minimum) or in
// a brick copy. A cell's index is the sum of one term per axis; `slot` is the channel's place in the call.
struct DenseCells {
  static constexpr bool kMayBeExternal = true;
  // Row and layer lengths come from the box of the channel that was chosen for the call, not from
  // each channel read later. With 4 x 3 x 2 cells, cell (1, 2, 1) has the index 1 + 2 * 4 + 1 * 12
  // = 21.
  DenseCells(const ChannelBricks*, const int64_t* n) : row(n[0]), layer(n[1] * n[0]) {}
  int64_t term(int axis, int64_t c) const { return axis == 0 ? c : c * (axis == 1 ? row : layer); }
  const float* values(const Channel& c, int) const { return c.data->values.data + denseOrigin(c); }
  int64_t row;
  int64_t layer;
};

struct BrickCells {
  // A brick copy is made of dense channels only.
  static constexpr bool kMayBeExternal = false;
  // The extent is ignored because the copy knows its own strides; sampleBrickedLinear relies on
  // this and passes null.
  BrickCells(const ChannelBricks* b, const int64_t*) : bricks(b) {}
  int64_t term(int axis, int64_t c) const { return bricks->term(axis, c); }
  const float* values(const Channel&, int slot) const { return bricks->values(slot); }
  const ChannelBricks* bricks;
};

template <class Cells>
inline int64_t cellIndex(const Cells& cells, int64_t i, int64_t j, int64_t k) {
  return cells.term(2, k) + cells.term(1, j) + cells.term(0, i);
}

// Reads through the data pointer, so the channel must have passed readable or firstAllocated
// before.
inline bool external(const Channel& c) {
  return c.data->external;
}

// The value of the box-relative cell (i, j, k) with index lin.
template <class Cells>
inline float readCell(const Cells& cells, const Channel& c, int slot, int64_t lin, int64_t i, int64_t j,
                      int64_t k) {
  const GridChannelData* d = c.data;
  // Values in memory need only lin, and with brick cells the constant removes the OpenVDB branch
  // at compile time. OpenVDB is addressed by absolute cells, hence the box minimum added to i, j
  // and k below.
  if (!Cells::kMayBeExternal || !external(c)) return cells.values(c, slot)[lin];
  return ReadVDBvoxelAtCoord(d->externalBlock, d->externalWord(), int32_t(c.box[0] + i),
                             int32_t(c.box[1] + j), int32_t(c.box[2] + k));
}

// x reduced into [0, n) (the floating remainder, plus n when negative); rounding up to n or a NaN gives 0.
inline float wrapInto(float x, int64_t n) {
  // The remainder keeps the sign of x: with n = 10, -0.25 stays -0.25 and then becomes 9.75.
  float r = std::fmod(x, float(n));
  if (r < 0) r += float(n);
  return r >= 0 && r < float(n) ? r : 0.0f;
}

// One axis of the linear kind: lower cell, upper neighbour and fraction.
struct LinearAxis {
  int64_t lo;
  int64_t hi;
  float f;
  // A wrapped axis whose upper neighbour lies across the seam with a weight above 0.
  bool seam;
};

// Whole numbers are cell centres, so the integer part is the lower cell and the rest the weight of
// the upper one. The upper neighbour is a cell of the box in every case, also at the last cell.
inline LinearAxis linearAxis(float x, int64_t n, bool wrap) {
  LinearAxis a;
  if (wrap) {
    const float r = wrapInto(x, n);
    a.lo = int64_t(r);
    if (a.lo > n - 1) a.lo = n - 1;
    a.f = r - float(a.lo);
    // With n = 4, x = 3.25 gives cells 3 and 0 with fraction 0.25 and sets the seam; x = 3 has no
    // weight on cell 0 and needs no seam.
    a.hi = a.lo == n - 1 ? 0 : a.lo + 1;
    a.seam = a.lo == n - 1 && a.f > 0;
  } else {
    // The comparison is false for a NaN too, which thus samples cell 0 instead of reaching the
    // integer conversion.
    float c = x >= 0 ? x : 0.0f;
    if (c > float(n - 1)) c = float(n - 1);
    a.lo = int64_t(c);
    // Beyond 2^24 cells float(n - 1) may round up past the last cell, so the bound is applied
    // again in integers.
    if (a.lo > n - 1) a.lo = n - 1;
    a.f = c - float(a.lo);
    // The last cell is its own upper neighbour. With n = 4, x = 5 is clamped to 3 and gives cells
    // 3 and 3 with fraction 0, so no index leaves the box.
    a.hi = a.lo == n - 1 ? a.lo : a.lo + 1;
    a.seam = false;
  }
  return a;
}

// The eight corners of a linear sample: linear indices, box-relative cells and weights, corner m taking the
// upper neighbour on x, y, z for bits 0, 1, 2 of m.
struct Corners {
  int64_t lin[8];
  int64_t cell[8][3];
  float w[8];
  int64_t base[3];
  bool seam;
};

// Without kCells the corners' cells are left unset: only a seam or a weight channel reads them.
template <bool kCells = true, class Cells>
inline void linearCorners(const Cells& cells, const LinearAxis (&a)[3], Corners& k) {
  // Per axis, the lower and the upper neighbour's index term and weight.
  int64_t term[3][2];
  // The two weights of an axis add up to 1, and so do the eight products. With fractions 0.25, 0.5
  // and 0, corner 0 gets 0.75 * 0.5 * 1 = 0.375 and corner 3, upper on x and y, gets 0.25 * 0.5 *
  // 1 = 0.125.
  float weight[3][2];
  for (int d = 0; d < 3; ++d) {
    term[d][0] = cells.term(d, a[d].lo);
    term[d][1] = cells.term(d, a[d].hi);
    weight[d][0] = 1 - a[d].f;
    weight[d][1] = a[d].f;
  }
#pragma GCC unroll 8
  for (int m = 0; m < 8; ++m) {
    // Corner 5, for example, is the upper neighbour on x and z and the lower one on y.
    const int x = m & 1, y = m >> 1 & 1, z = m >> 2 & 1;
    if constexpr (kCells) {
      k.cell[m][0] = x ? a[0].hi : a[0].lo;
      k.cell[m][1] = y ? a[1].hi : a[1].lo;
      k.cell[m][2] = z ? a[2].hi : a[2].lo;
    }
    k.lin[m] = term[2][z] + term[1][y] + term[0][x];
    k.w[m] = weight[0][x] * weight[1][y] * weight[2][z];
  }
  // The base cell is set even without kCells, because the OpenVDB cube sum starts from it.
  for (int d = 0; d < 3; ++d) k.base[d] = a[d].lo;
  k.seam = a[0].seam || a[1].seam || a[2].seam;
}

// sum(w[m] * v[m]) over the corners of values held in memory.
inline float linearSum(const float* v, const Corners& k, const float* w) {
  // The pointer v must address the cell at the box minimum, since the corner indices are relative
  // to the box.
  float s = 0;
#pragma GCC unroll 8
  for (int m = 0; m < 8; ++m) s += w[m] * v[k.lin[m]];
  return s;
}

// sum(w[m] * v[m]) over the corners of one channel.
template <class Cells>
inline float linearSum(const Cells& cells, const Channel& c, int slot, const Corners& k, const float* w) {
  const GridChannelData* d = c.data;
  if (!Cells::kMayBeExternal || !external(c)) return linearSum(cells.values(c, slot), k, w);
  // The cube sum takes a single base cell and so expects the eight corners side by side. A sample
  // across a wrap seam has corners at both ends of the box and is read corner by corner below.
  if (!k.seam) {
    return SumVDBcube2x2(d->externalBlock, d->externalWord(), int32_t(c.box[0] + k.base[0]),
                         int32_t(c.box[1] + k.base[1]), int32_t(c.box[2] + k.base[2]), w);
  }
  float s = 0;
  for (int m = 0; m < 8; ++m)
    s += w[m] * readCell(cells, c, slot, k.lin[m], k.cell[m][0], k.cell[m][1], k.cell[m][2]);
  return s;
}

// One axis of the smooth kind: three taps (cells) and their weights. Border rules are folded into the
// weights: a blended axis puts 1 - t and t on its two taps, an axis of fewer than 3 cells all weight on cell
// 0.
struct SmoothAxis {
  int64_t tap[3];
  float w[3];
  bool marked;
};

// Weights of the quadratic B-spline for t from 0 to 1, the distance from the centre cell plus one
// half. They add up to 1; on a cell centre, t = 0.5 gives 0.125, 0.75 and 0.125, so a smooth
// sample blends in the neighbours even there.
inline void quadratic(float t, float* w) {
  w[0] = 0.5f * t * t - t + 0.5f;
  w[1] = t - t * t + 0.5f;
  w[2] = 0.5f * t * t;
}

inline SmoothAxis smoothAxis(float x, int64_t n, bool wrap) {
  SmoothAxis a;
  if (wrap) {
    const float r = wrapInto(x, n);
    // Rounding may give c = n, which the remainders below bring back. With n = 4, r = 3.75 gives c
    // = 4 and t = 0.25, hence the taps 3, 0 and 1. Adding n before the first remainder keeps the
    // tap of c = 0 from going negative.
    const int64_t c = int64_t(std::floor(r + 0.5f));
    quadratic(r - float(c) + 0.5f, a.w);
    a.tap[0] = (c - 1 + n) % n;
    a.tap[1] = c % n;
    a.tap[2] = (c + 1) % n;
    a.marked = false;
    return a;
  }
  // Marked means that the weights follow a border rule instead of the quadratic; it is cleared
  // again for an inner position.
  a.marked = true;
  if (n < 3) {
    a.tap[0] = a.tap[1] = a.tap[2] = 0;
    a.w[0] = a.w[2] = 0;
    a.w[1] = 1;
    return a;
  }
  const float centre = std::floor(x + 0.5f);
  // Below 0.5 the centre cell would need a tap at -1, so cells 0 and 1 are blended linearly: x =
  // 0.25 gives 0.75 and 0.25. At x = 0.5 both rules give one half to each cell, so the result has
  // no step there. The negated test also sends a NaN here, where t becomes 0.
  if (!(centre > 0)) {
    const float t = x > 0 ? x : 0.0f;
    a.tap[0] = 0, a.tap[1] = 1, a.tap[2] = 2;
    a.w[0] = 1 - t, a.w[1] = t, a.w[2] = 0;
  } else if (centre >= float(n - 1)) {
    // The mirror case at the upper end. With n = 10, x = 8.75 puts 0.25 on cell 8 and 0.75 on cell
    // 9, and anything from x = 9 on takes cell 9 alone. The unused first tap still gets a valid
    // cell, as its value is read and multiplied by 0.
    const float t = std::fmin(x - float(n - 2), 1.0f);
    a.tap[0] = n - 3, a.tap[1] = n - 2, a.tap[2] = n - 1;
    a.w[0] = 0, a.w[1] = 1 - t, a.w[2] = t;
  } else {
    const int64_t c = int64_t(centre);
    // The centre lies from 1 to n - 2 here, so its two neighbours are inside the box. For x =
    // 4.25, t is 0.75 and cells 3, 4 and 5 weigh 0.03125, 0.6875 and 0.28125.
    quadratic(x - centre + 0.5f, a.w);
    a.tap[0] = c - 1, a.tap[1] = c, a.tap[2] = c + 1;
    a.marked = false;
  }
  return a;
}

// The 27 taps of a smooth sample, x fastest, then y, then z.
struct Taps {
  int64_t lin[27];
  float w[27];
  SmoothAxis axis[3];
  // Set when the taps form one unbroken 3 x 3 x 3 block around the middle tap; only then can
  // OpenVDB sum them in one call.
  bool interior;
};

template <class Cells>
inline void smoothTaps(const Cells& cells, const float* p, const int64_t* n, int wrapMask, Taps& t) {
  for (int d = 0; d < 3; ++d) t.axis[d] = smoothAxis(p[d], n[d], (wrapMask >> d) & 1);
  t.interior = wrapMask == 0 && !t.axis[0].marked && !t.axis[1].marked && !t.axis[2].marked;
  // Nine terms, one per axis and tap, serve all 27 indices.
  int64_t term[3][3];
  for (int d = 0; d < 3; ++d)
    for (int e = 0; e < 3; ++e) term[d][e] = cells.term(d, t.axis[d].tap[e]);
  for (int dz = 0; dz < 3; ++dz) {
    for (int dy = 0; dy < 3; ++dy) {
      for (int dx = 0; dx < 3; ++dx) {
        const int e = dz * 9 + dy * 3 + dx;
        t.lin[e] = term[2][dz] + term[1][dy] + term[0][dx];
        t.w[e] = t.axis[0].w[dx] * t.axis[1].w[dy] * t.axis[2].w[dz];
      }
    }
  }
}

template <class Cells>
inline float smoothSum(const Cells& cells, const Channel& c, int slot, const Taps& t) {
  const GridChannelData* d = c.data;
  if (!Cells::kMayBeExternal || !external(c)) {
    const float* v = cells.values(c, slot);
    float s = 0;
    for (int e = 0; e < 27; ++e) s += t.w[e] * v[t.lin[e]];
    return s;
  }
  // The middle tap of each axis is the centre cell of the block, and the weights are passed in the
  // tap order of smoothTaps. Wrapped or border samples are read tap by tap instead, since their
  // taps need not surround the middle one.
  if (t.interior) {
    return SumVDBcube3x3(d->externalBlock, d->externalWord(), int32_t(c.box[0] + t.axis[0].tap[1]),
                         int32_t(c.box[1] + t.axis[1].tap[1]), int32_t(c.box[2] + t.axis[2].tap[1]), t.w,
                         0.0f);
  }
  float s = 0;
  for (int dz = 0; dz < 3; ++dz) {
    for (int dy = 0; dy < 3; ++dy) {
      for (int dx = 0; dx < 3; ++dx) {
        const int e = dz * 9 + dy * 3 + dx;
        s += t.w[e] *
             readCell(cells, c, slot, t.lin[e], t.axis[0].tap[dx], t.axis[1].tap[dy], t.axis[2].tap[dz]);
      }
    }
  }
  return s;
}

// The first allocated channel, or -1.
template <class C>
inline int firstAllocated(const C* channels, int count) {
  // Takes no account of the masks: the linear and smooth samplers may take the box from a channel
  // that is not selected.
  for (int i = 0; i < count; ++i) {
    if (channels[i].allocated && channels[i].data) return i;
  }
  return -1;
}

// Box of the channel that maps positions to cells; false when it has no cells on an axis.
template <class C>
inline bool cellBox(const C& c, int64_t* n) {
  boxSize(c.box, c.hasBox, n);
  return n[0] > 0 && n[1] > 0 && n[2] > 0;
}

}  // namespace

namespace {

// Both masks select alike here, as a single cell needs no weighting. The box comes from the first
// readable channel that is selected, and without one the values stay untouched. This kind takes no
// wrap mask: positions outside the box are clamped.
template <class Cells>
void nearestSample(const ChannelBricks* bricks, const Channel* channels, const float* position, float* values,
                   int count, uint32_t mask, uint32_t weightedMask) {
  if (count <= 0) return;
  const uint32_t either = mask | weightedMask;
  int first = -1;
  for (int i = 0; i < count && first < 0; ++i) {
    if (readable(channels[i]) && (either & channelBit(i))) first = i;
  }
  int64_t n[3];
  if (first < 0 || !cellBox(channels[first], n)) return;
  const Cells cells(bricks, n);
  int64_t cell[3];
  for (int a = 0; a < 3; ++a) {
    const float f = std::floor(position[a] + 0.5f);
    // Halves round up and the ends are clamped: with n = 10, 3.5 reads cell 4, 12 reads cell 9 and
    // -2 reads cell 0. The negated test sends a NaN to cell 0.
    cell[a] = !(f >= 0) ? 0 : f > float(n[a] - 1) ? n[a] - 1 : int64_t(f);
  }
  const int64_t lin = cellIndex(cells, cell[0], cell[1], cell[2]);
  for (int i = first; i < count; ++i) {
    if (readable(channels[i]) && (either & channelBit(i)))
      values[i] = readCell(cells, channels[i], i, lin, cell[0], cell[1], cell[2]);
  }
}

// The axes and corners of a linear sample at `position` in a box of n cells. The corners' cells are left
// unset inside the outer cell centres without `weighted`: there only a weight channel reads them.
template <int WrapMask, class Cells>
[[gnu::always_inline]] inline void linearSetup(const Cells& cells, const float* position, const int64_t* n,
                                               bool weighted, Corners& k) {
  LinearAxis a[3];
  // The upper bounds are strict, so lo + 1 is still a cell of the box, and for positions of 0 or
  // more the integer conversion rounds down as needed. A NaN or an axis of one cell fails the test
  // and takes the general path.
  if (WrapMask == 0 && position[0] >= 0 && position[0] < float(n[0] - 1) && position[1] >= 0 &&
      position[1] < float(n[1] - 1) && position[2] >= 0 && position[2] < float(n[2] - 1)) {
    // Inside the outer cell centres nothing needs clamping, and there is no seam.
    for (int d = 0; d < 3; ++d) {
      a[d].lo = int64_t(position[d]);
      a[d].hi = a[d].lo + 1;
      a[d].f = position[d] - float(a[d].lo);
      a[d].seam = false;
    }
    if (!weighted)
      linearCorners<false>(cells, a, k);
    else
      linearCorners(cells, a, k);
  } else {
    for (int d = 0; d < 3; ++d) a[d] = linearAxis(position[d], n[d], (WrapMask >> d) & 1);
    linearCorners(cells, a, k);
  }
}

// Channels in mask get the plain linear blend. Those in weightedMask are blended with the corner
// weights multiplied by the weight channel's values and then normalised. A channel in both masks
// ends up with the weighted result, which is written last.
template <int WrapMask, class Cells>
void linearSample(const ChannelBricks* bricks, const Channel* channels, const float* position, float* values,
                  int count, uint32_t mask, uint32_t weightedMask, int weightChannel) {
  if (count <= 0) return;
  const int first = firstAllocated(channels, count);
  int64_t n[3];
  if (first < 0 || !cellBox(channels[first], n)) return;
  const Cells cells(bricks, n);
  Corners k;
  linearSetup<WrapMask>(cells, position, n, weightedMask != 0, k);

  for (int i = first; i < count; ++i) {
    if ((mask & channelBit(i)) && readable(channels[i])) values[i] = linearSum(cells, channels[i], i, k, k.w);
  }
  if (weightedMask == 0) return;
  // The weight channel's index is used only after the check above, so it matters only when
  // weightedMask is not 0. If that channel cannot be read, the weighted channels fall back to the
  // plain blend.
  const Channel& weight = channels[weightChannel];
  if (!readable(weight)) {
    for (int i = first; i < count; ++i) {
      if (readable(channels[i]) && (weightedMask & channelBit(i)))
        values[i] = linearSum(cells, channels[i], i, k, k.w);
    }
    return;
  }
  float w[8];
  float sum = 0;
  for (int m = 0; m < 8; ++m) {
    // Corners where the weight channel is 0 drop out. With two corners of weight 0.5, weight
    // values 1 and 0 and channel values 10 and 0, the sum is 0.5 and the result 5 / 0.5 = 10,
    // where the plain blend gives 5.
    w[m] =
        k.w[m] * readCell(cells, weight, weightChannel, k.lin[m], k.cell[m][0], k.cell[m][1], k.cell[m][2]);
    sum += w[m];
  }
  // The bound avoids dividing by a sum that is zero, tiny or negative. The values are then set to
  // 0, and that loop covers every selected channel below count, including those that cannot be
  // read.
  if (sum > 1e-6f) {
    const float inverse = 1.0f / sum;
    for (int i = first; i < count; ++i) {
      if (readable(channels[i]) && (weightedMask & channelBit(i)))
        values[i] = linearSum(cells, channels[i], i, k, w) * inverse;
    }
  } else {
    for (int i = 0; i < count; ++i) {
      if (weightedMask & channelBit(i)) values[i] = 0.0f;
    }
  }
}

// There is no weight channel for this kind: channels in weightedMask get the same blend as those
// in mask.
template <int WrapMask, class Cells>
void smoothSample(const ChannelBricks* bricks, const Channel* channels, const float* position, float* values,
                  int count, uint32_t mask, uint32_t weightedMask) {
  if (count <= 0) return;
  const int first = firstAllocated(channels, count);
  int64_t n[3];
  if (first < 0 || !cellBox(channels[first], n)) return;
  const Cells cells(bricks, n);
  Taps t;
  smoothTaps(cells, position, n, WrapMask, t);
  const uint32_t either = mask | weightedMask;
  for (int i = first; i < count; ++i) {
    if (readable(channels[i]) && (either & channelBit(i))) values[i] = smoothSum(cells, channels[i], i, t);
  }
}

}  // namespace

void sampleChannelsNearest(const GridChannelProxy<float>* channels, const float* position, float* values,
                           int count, uint32_t mask, uint32_t weightedMask) {
  nearestSample<DenseCells>(nullptr, channels, position, values, count, mask, weightedMask);
}

template <int WrapMask>
void sampleChannelsLinear(const GridChannelProxy<float>* channels, const float* position, float* values,
                          int count, uint32_t mask, uint32_t weightedMask, int weightChannel) {
  linearSample<WrapMask, DenseCells>(nullptr, channels, position, values, count, mask, weightedMask,
                                     weightChannel);
}

template <int WrapMask>
void sampleChannelsSmooth(const GridChannelProxy<float>* channels, const float* position, float* values,
                          int count, uint32_t mask, uint32_t weightedMask) {
  smoothSample<WrapMask, DenseCells>(nullptr, channels, position, values, count, mask, weightedMask);
}

// The template bodies are in this source file, so each of the eight wrap masks must be
// instantiated here for callers elsewhere to link.
template void sampleChannelsLinear<0>(const Channel*, const float*, float*, int, uint32_t, uint32_t, int);
template void sampleChannelsLinear<1>(const Channel*, const float*, float*, int, uint32_t, uint32_t, int);
template void sampleChannelsLinear<2>(const Channel*, const float*, float*, int, uint32_t, uint32_t, int);
template void sampleChannelsLinear<3>(const Channel*, const float*, float*, int, uint32_t, uint32_t, int);
template void sampleChannelsLinear<4>(const Channel*, const float*, float*, int, uint32_t, uint32_t, int);
template void sampleChannelsLinear<5>(const Channel*, const float*, float*, int, uint32_t, uint32_t, int);
template void sampleChannelsLinear<6>(const Channel*, const float*, float*, int, uint32_t, uint32_t, int);
template void sampleChannelsLinear<7>(const Channel*, const float*, float*, int, uint32_t, uint32_t, int);
template void sampleChannelsSmooth<0>(const Channel*, const float*, float*, int, uint32_t, uint32_t);
template void sampleChannelsSmooth<1>(const Channel*, const float*, float*, int, uint32_t, uint32_t);
template void sampleChannelsSmooth<2>(const Channel*, const float*, float*, int, uint32_t, uint32_t);
template void sampleChannelsSmooth<3>(const Channel*, const float*, float*, int, uint32_t, uint32_t);
template void sampleChannelsSmooth<4>(const Channel*, const float*, float*, int, uint32_t, uint32_t);
template void sampleChannelsSmooth<5>(const Channel*, const float*, float*, int, uint32_t, uint32_t);
template void sampleChannelsSmooth<6>(const Channel*, const float*, float*, int, uint32_t, uint32_t);
template void sampleChannelsSmooth<7>(const Channel*, const float*, float*, int, uint32_t, uint32_t);

namespace {

typedef GridChannelProxy<LmUtils::Vector> VectorChannel;

// Vector channels have no OpenVDB path: one held externally is skipped and its value left as it
// was.
inline bool readableDense(const VectorChannel& c) {
  return c.allocated && c.data && !c.data->external;
}

inline void addScaled(LmUtils::Vector& s, float w, const LmUtils::Vector& v) {
  s.x += w * v.x;
  s.y += w * v.y;
  s.z += w * v.z;
}

}  // namespace

// Same corners as the scalar version, without wrapping or a weight channel; both masks select
// alike. The box comes from the first allocated channel, even if that one is itself skipped in the
// loop.
void sampleVectorChannelsLinear(const GridChannelProxy<LmUtils::Vector>* channels, const float* position,
                                LmUtils::Vector* values, int count, uint32_t mask, uint32_t weightedMask) {
  if (count <= 0) return;
  const int first = firstAllocated(channels, count);
  int64_t n[3];
  if (first < 0 || !cellBox(channels[first], n)) return;
  LinearAxis a[3];
  for (int d = 0; d < 3; ++d) a[d] = linearAxis(position[d], n[d], false);
  Corners k;
  linearCorners(DenseCells(nullptr, n), a, k);
  const uint32_t either = mask | weightedMask;
  for (int i = first; i < count; ++i) {
    if (!readableDense(channels[i]) || !(either & channelBit(i))) continue;
    const LmUtils::Vector* v = channels[i].data->values.data + denseOrigin(channels[i]);
    LmUtils::Vector s = {0, 0, 0};
    for (int m = 0; m < 8; ++m) addScaled(s, k.w[m], v[k.lin[m]]);
    values[i] = s;
  }
}

void sampleVectorChannelsSmooth(const GridChannelProxy<LmUtils::Vector>* channels, const float* position,
                                LmUtils::Vector* values, int count, uint32_t mask, uint32_t weightedMask) {
  if (count <= 0) return;
  const int first = firstAllocated(channels, count);
  int64_t n[3];
  if (first < 0 || !cellBox(channels[first], n)) return;
  Taps t;
  // The wrap mask 0 applies the border rules on all three axes. The interior flag goes unused,
  // because vector values are always read from memory.
  smoothTaps(DenseCells(nullptr, n), position, n, 0, t);
  const uint32_t either = mask | weightedMask;
  for (int i = first; i < count; ++i) {
    if (!readableDense(channels[i]) || !(either & channelBit(i))) continue;
    const LmUtils::Vector* v = channels[i].data->values.data + denseOrigin(channels[i]);
    LmUtils::Vector s = {0, 0, 0};
    for (int e = 0; e < 27; ++e) addScaled(s, t.w[e], v[t.lin[e]]);
    values[i] = s;
  }
}

namespace {

// Drops the weight channel argument, so that the nearest kind fits the signature shared by the
// table.
void nearestEntry(const Channel* c, const float* p, float* v, int n, uint32_t m, uint32_t wm, int) {
  sampleChannelsNearest(c, p, v, n, m, wm);
}

template <int WrapMask>
void smoothEntry(const Channel* c, const float* p, float* v, int n, uint32_t m, uint32_t wm, int) {
  sampleChannelsSmooth<WrapMask>(c, p, v, n, m, wm);
}

}  // namespace

// Indexed by kind * 8 + wrap mask, with nearest 0, linear 1 and smooth 2; bits 0, 1 and 2 of the
// mask wrap x, y and z. Linear with x and z wrapped is 8 + 5 = 13. The nearest entries are all the
// same, since that kind does not wrap.
const ChannelSampler channelSamplerTable[24] = {nearestEntry,
                                                nearestEntry,
                                                nearestEntry,
                                                nearestEntry,
                                                nearestEntry,
                                                nearestEntry,
                                                nearestEntry,
                                                nearestEntry,
                                                sampleChannelsLinear<0>,
                                                sampleChannelsLinear<1>,
                                                sampleChannelsLinear<2>,
                                                sampleChannelsLinear<3>,
                                                sampleChannelsLinear<4>,
                                                sampleChannelsLinear<5>,
                                                sampleChannelsLinear<6>,
                                                sampleChannelsLinear<7>,
                                                smoothEntry<0>,
                                                smoothEntry<1>,
                                                smoothEntry<2>,
                                                smoothEntry<3>,
                                                smoothEntry<4>,
                                                smoothEntry<5>,
                                                smoothEntry<6>,
                                                smoothEntry<7>};

namespace {

// The channels still supply the box and tell which slots are readable, while the values come from
// the copy. The copy must therefore match these channels, and count must not exceed
// ChannelBricks::kSlots, the number of slots it has.
void brickedNearest(const ChannelBricks& b, const Channel* c, const float* p, float* v, int n, uint32_t m,
                    uint32_t wm, int) {
  nearestSample<BrickCells>(&b, c, p, v, n, m, wm);
}

template <int WrapMask>
void brickedLinear(const ChannelBricks& b, const Channel* c, const float* p, float* v, int n, uint32_t m,
                   uint32_t wm, int weight) {
  linearSample<WrapMask, BrickCells>(&b, c, p, v, n, m, wm, weight);
}

}  // namespace

// Works from the copy alone: the box size comes from the bricks and no channel handle is looked
// at. Positions are clamped, not wrapped, and the value of an unbound or unselected slot stays as
// it was. Corner cells are not requested, because brick sums use only the linear indices.
void sampleBrickedLinear(const ChannelBricks& bricks, const float* position, float* values, uint32_t mask) {
  const BrickCells cells(&bricks, nullptr);
  Corners k;
  linearSetup<0>(cells, position, bricks.size(), false, k);
  for (int i = 0; i < ChannelBricks::kSlots; ++i) {
    const float* v = bricks.values(i);
    if ((mask & channelBit(i)) && v) values[i] = linearSum(v, k, k.w);
  }
}

namespace {

template <int WrapMask>
void brickedSmooth(const ChannelBricks& b, const Channel* c, const float* p, float* v, int n, uint32_t m,
                   uint32_t wm, int) {
  smoothSample<WrapMask, BrickCells>(&b, c, p, v, n, m, wm);
}

}  // namespace

// Laid out like channelSamplerTable, so one index picks the same kind and wrap mask in both.
const BrickedChannelSampler brickedSamplerTable[24] = {
    brickedNearest,   brickedNearest,   brickedNearest,   brickedNearest,   brickedNearest,
    brickedNearest,   brickedNearest,   brickedNearest,   brickedLinear<0>, brickedLinear<1>,
    brickedLinear<2>, brickedLinear<3>, brickedLinear<4>, brickedLinear<5>, brickedLinear<6>,
    brickedLinear<7>, brickedSmooth<0>, brickedSmooth<1>, brickedSmooth<2>, brickedSmooth<3>,
    brickedSmooth<4>, brickedSmooth<5>, brickedSmooth<6>, brickedSmooth<7>};
