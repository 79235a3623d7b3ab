#include "kyxutils/BlackbodyTable.h"

#include "lmutils/base/Blackbody.h"

namespace KYXUtils {

using LmUtils::Vector;

namespace {

// Brings the spectral integral of the black body to the units of the table.
constexpr float kXyzScale = 3.1471528e-10f;
constexpr float kRgbScale = 1.0f / 6000.0f;
// Lumens per watt at the peak of the eye's sensitivity.
constexpr float kLuminousEfficacy = 683.0f;

bool fillBlackbodyTable(BlackbodyTable& table) {
  for (int t = BlackbodyTable::kFirstTemperature; t < BlackbodyTable::kTemperatureCount; ++t) {
    const Vector c = LmUtils::blackbodyXYZ(float(t));
    const Vector xyz = {c.x * kXyzScale, c.y * kXyzScale, c.z * kXyzScale};
    table.xyz[t] = xyz;
    Vector rgb = xyz;
    xyzToRgb(rgb, true);
    table.rgb[t] = {rgb.x * kRgbScale, rgb.y * kRgbScale, rgb.z * kRgbScale};
  }
  return true;
}

// Filled while the library loads, before any user (and by whichever user comes first, should one run among
// the static initialisers).
const BlackbodyTable& blackbodyTable() {
  static BlackbodyTable instance;
  [[maybe_unused]] static const bool filled = fillBlackbodyTable(instance);
  return instance;
}

[[maybe_unused]] const BlackbodyTable& blackbodyTableBuiltAtLoad = blackbodyTable();

}  // namespace

const BlackbodyTable& getBlackbodyTable() {
  return blackbodyTable();
}

void xyzToRgb(Vector& colour, bool normalise) {
  static const float m[3][3] = {
      {2.370672f, -0.900039f, -0.470634f},
      {-0.513883f, 1.425302f, 0.088581f},
      {0.005298f, -0.014695f, 1.009397f},
  };
  const float X = colour.x, Y = colour.y, Z = colour.z;
  float rgb[3];
  for (int i = 0; i < 3; ++i) {
    rgb[i] = m[i][0] * X + m[i][1] * Y + m[i][2] * Z;
    if (rgb[i] < 0) rgb[i] = 0;
  }
  if (normalise) {
    const float mean = (rgb[0] + rgb[1] + rgb[2]) / 3;
    if (mean > 1e-6f) {
      const float s = kLuminousEfficacy * Y / mean;
      for (float& v : rgb) v *= s;
    }
  }
  colour = {rgb[0], rgb[1], rgb[2]};
}

}  // namespace KYXUtils
