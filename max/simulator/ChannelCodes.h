// Channel codes of the tuners' condition expressions: one integer names a frame channel and, for the particle
// channels' vectors, one component of it; the display name of a channel or component; and one value picked
// from a channel array.
#pragma once

#include <cstdint>

#include "kyxutils/KyxString.h"

// Code modes: particle channels; any other mode takes every code as a grid channel.
constexpr int kParticleChannelCodes = 1;

// In the particle mode 100, 101, 102 are channel 4 (colour) with component 0, 1, 2, and 106 to 109 channel 1
// (velocity) with component 0, 1, 2 and -1 (the vector's length). Every other code, in every mode, is the
// channel itself with component 0.
void splitChannelCode(int code, int mode, int& channel, int& component);

// The display name of a channel or one of its components into text; answers text. Particle channels: 1 the
// velocity and its X, Y, Z components, 4 the colour's red, green and blue components, 2, 3 and 17 their own
// names; anything else is empty. Grid channels: the grid channel's name.
KYXUtils::KyxString& channelDisplayName(KYXUtils::KyxString& text, bool particle, int channel, int component);

// values[component + element x stride] for a component; for component -1 in the particle mode with stride 1,
// the length of the vector values[element .. element + 2]; 0 otherwise.
float pickChannelValue(int mode, const float* values, int64_t element, int stride, int component);
