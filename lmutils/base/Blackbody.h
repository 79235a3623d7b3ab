// The colour of a black body: its spectral exitance integrated with the CIE 1964 10-degree observer over
// 380-780 nm, as CIE XYZ or as the RGB of one of three colour spaces.
#pragma once

#include "lmutils/base/MathTypes.h"

namespace LmUtils {

// Colour spaces of blackbodyRGB.
constexpr int kColourSpaceCieRgb = 0;  // CIE RGB, equal-energy white
constexpr int kColourSpaceSrgb = 1;    // sRGB / Rec. 709 primaries, D65 white
constexpr int kColourSpaceAcesCg = 2;  // ACEScg (AP1 primaries)
constexpr int kColourSpaceCount = 3;

// X, Y, Z of a black body at `temperature` kelvin; (0, 0, 0) for a temperature that is not above 0.
Vector blackbodyXYZ(float temperature);

// R, G, B of a black body in colour space 0, 1 or 2, scaled to a mean of 1 (left as it is when the mean is
// 0). Spaces 1 and 2 are white-balanced so that 6500 K gives equal channels. (0, 0, 0) for an unknown space.
Vector blackbodyRGB(float temperature, int colourSpace);

}  // namespace LmUtils
