// Display names of grid and particle channels and the digit grouping of the frame info texts.
#pragma once

#include <cstdint>

#include "kyxutils/KyxString.h"

// The display name of a grid channel id; empty for ids without one (0, 11, 12, 13, 18, 26 and above, masks).
KYXUtils::KyxString gridChannelName(int channel);
// "Position_kyx" .. "Viscosity_kyx" for particle channels 0 .. 17; empty for any other index.
KYXUtils::KyxString particleChannelName(int channel);
// Writes the decimal digits of value right-aligned into buffer, its terminating zero at the last position and
// a blank before every group of three digits except the first ("1 234 567"). Returns the index of the first
// character. A buffer too short for all digits keeps the lowest ones.
int formatGroupedDigits(char* buffer, int length, uint64_t value);
