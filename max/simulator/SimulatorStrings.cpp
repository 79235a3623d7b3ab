/*
 * Maps string ids to the simulator's fixed interface texts by using the distance from the first id
 * as an array index.
 */
#include "max/simulator/SimulatorStrings.h"

namespace {

// The order must follow the string ids exactly. A text inserted here without an id at the same
// position shifts all the texts after it.
constexpr const MCHAR* kSimulatorTexts[] = {
    u"Temperature",
    u"Liquid",
    u"Temperature/Liquid",
    u"Disabled",
    u"Smoke",
    u"Speed",
    u"Texture",
    u"RGB",
    u"Fuel",
    u"Constant Color",
    u"Simple Smoke",
    u"Viscosity",
    u"Velocity",
    u"Box",
    u"Linear",
    u"Spherical",
    u"No Opacity Texture",
    u"Multiply Opacity by Texture",
    u"Emit Opacity from Texture",
    u"None",
    u"Ray-traced",
    u"Grid-based",
    u"Inverse",
    u"Inverse Square",
    u"Use Smoke Opacity",
    u"Fully Visible",
    u"Use Own Opacity",
    u"Ray-traced (GI only)",
    u"Approximate",
    u"Approximate+Shadows",
    u"Volumetric",
    u"Volumetric Geometry (renderer only)",
    u"Volumetric Heat Haze (renderer only)",
    u"Isosurface (renderer only)",
    u"Mesh",
    u"Ocean Mesh",
    u"Cap Mesh",
    u"Gradient-driven",
    u"Surface-driven",
    u"Vector",
    u"Horizontal Advection",
    u"Interpolation",
    u"Exact Tracing",
    u"Cache Index",
    u"Loop",
    u"No Scaling",
    u"Age",
    u"Size",
    u"X Axis",
    u"Y Axis",
    u"Z Axis",
    u"Always",
    u"Disabled during Simulation",
    u"Don't Preview Cache",
    u"Particles",
};
// Compares the counts alone, so two swapped entries still compile.
static_assert(sizeof(kSimulatorTexts) / sizeof(kSimulatorTexts[0]) == IDS_SIM_LAST - IDS_SIM_TEMPERATURE,
              "one text per string id");

}  // namespace

// IDS_SIM_LAST is one past the final text. IDS_SIM_TEMPERATURE + 3 gives "Disabled"; an id outside
// the range gives an empty string, never null.
const MCHAR* getSimulatorString(StringResID id) {
  if (id < IDS_SIM_TEMPERATURE || id >= IDS_SIM_LAST) return u"";
  return kSimulatorTexts[id - IDS_SIM_TEMPERATURE];
}
