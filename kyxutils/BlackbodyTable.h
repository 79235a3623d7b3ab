// The black-body colours of fire, one per kelvin, and the XYZ-to-RGB conversion that makes them.
#pragma once

#include "lmutils/base/MathTypes.h"

namespace KYXUtils {

// Colours indexed by temperature in kelvin. Entries kFirstTemperature .. kTemperatureCount - 1 are filled
// when the library loads; the entries below stay zero, so callers clamp to that range.
struct BlackbodyTable {
  static constexpr int kTemperatureCount = 10000;
  static constexpr int kFirstTemperature = 150;

  // CIE XYZ; the second component is the luminance.
  LmUtils::Vector xyz[kTemperatureCount];
  LmUtils::Vector rgb[kTemperatureCount];
};

const BlackbodyTable& getBlackbodyTable();

// Converts a CIE XYZ colour to CIE RGB (equal-energy white) in place, negative components clamped to 0. With
// normalise, and a mean above 1e-6, the RGB colour is scaled so that its mean is 683 times the luminance Y.
void xyzToRgb(LmUtils::Vector& colour, bool normalise);

}  // namespace KYXUtils
