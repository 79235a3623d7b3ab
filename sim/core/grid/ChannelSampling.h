// Reading grid channels at continuous positions: nearest cell, trilinear, and smooth (a separable quadratic
// B-spline over 3 x 3 x 3 cells), over channels held densely or by the OpenVDB library.
//
// A position is in voxel units of the box: cell (i, j, k) (box-relative) has its centre at (i, j, k), so the
// box covers -0.5 .. n - 0.5 on each axis. A call reads `count` consecutive channel handles; channel i goes
// with bit (i mod 32) of the masks and is sampled when it is allocated and its bit is set in the plain or the
// weighted mask; its result goes to values[i], and outputs of channels that are not sampled keep their value.
// The cell box comes from one channel (the first sampled one for the nearest kind, the first allocated one
// otherwise) and serves all channels of the call; each channel reads its own storage from its own box
// minimum.
//
// Wrap masks (bit 0 x, 1 y, 2 z) make axes periodic with period n. The samplers keep no state, allocate
// nothing and may be called from any number of threads at once.
#pragma once

#include <cstdint>

#include "lmutils/base/MathTypes.h"
#include "sim/core/grid/GridChannelProxy.h"

class ChannelBricks;

// The nearest cell: floor(x + 0.5) clamped into the box on every axis; the wrap mask is ignored.
void sampleChannelsNearest(const GridChannelProxy<float>* channels, const float* position, float* values,
                           int count, uint32_t mask, uint32_t weightedMask);

// Trilinear. Channels of the plain mask get the weighted sum of their eight corners. Channels of the weighted
// mask are weighted in addition by the channel at `weightChannel` (an offset from `channels`, negative when
// it lies before them in the caller's array): sum(w * s * v) / sum(w * s) over the corners; when that sum is
// at most 1e-6 their outputs become 0 (allocated or not); without an allocated weight channel they get the
// plain sum. Non-wrapped axes clamp to the outer cell centres.
template <int WrapMask>
void sampleChannelsLinear(const GridChannelProxy<float>* channels, const float* position, float* values,
                          int count, uint32_t mask, uint32_t weightedMask, int weightChannel);

// Quadratic B-spline over 3 x 3 x 3 cells (weights 0.125, 0.75, 0.125 at a cell centre). A non-wrapped axis
// of fewer than 3 cells reads its first layer; within half a cell of a non-wrapped border the axis blends
// linearly between the outer two cells, which keeps the result continuous and equal to the outer cell beyond
// it.
template <int WrapMask>
void sampleChannelsSmooth(const GridChannelProxy<float>* channels, const float* position, float* values,
                          int count, uint32_t mask, uint32_t weightedMask);

// The linear (without wrap and weighting; both masks select alike) and the smooth kind (wrap mask 0) for
// grids of three floats per cell, one vector out per channel. Dense grids only.
void sampleVectorChannelsLinear(const GridChannelProxy<LmUtils::Vector>* channels, const float* position,
                                LmUtils::Vector* values, int count, uint32_t mask, uint32_t weightedMask);
void sampleVectorChannelsSmooth(const GridChannelProxy<LmUtils::Vector>* channels, const float* position,
                                LmUtils::Vector* values, int count, uint32_t mask, uint32_t weightedMask);

// One signature for every kind; the nearest and smooth kinds ignore the weight channel.
typedef void (*ChannelSampler)(const GridChannelProxy<float>* channels, const float* position, float* values,
                               int count, uint32_t mask, uint32_t weightedMask, int weightChannel);

// Entry kind * 8 + wrap mask: kind 0 nearest (the same function in all eight), 1 linear, 2 smooth. The kind
// is the render parameter "sampler".
extern const ChannelSampler channelSamplerTable[24];

// The same kinds reading the cells from a brick copy (see ChannelBricks) instead of the channels' storage:
// `channels` are the slots the copy was made from (channel i of the call is slot i) and every bound one is
// dense and of the copy's box size. The results are those of channelSamplerTable bit for bit.
typedef void (*BrickedChannelSampler)(const ChannelBricks& bricks, const GridChannelProxy<float>* channels,
                                      const float* position, float* values, int count, uint32_t mask,
                                      uint32_t weightedMask, int weightChannel);
extern const BrickedChannelSampler brickedSamplerTable[24];

// The linear kind without wrap or weighting from a brick copy, for the points of a ray whose shader's slots
// still hold the copy's channels: every slot of `mask` that the copy holds gets the value
// brickedSamplerTable[8] gives it with `mask` plain and no weighted mask, bit for bit; the other outputs keep
// their value.
void sampleBrickedLinear(const ChannelBricks& bricks, const float* position, float* values, uint32_t mask);
