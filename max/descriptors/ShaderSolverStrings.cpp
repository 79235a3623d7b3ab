/*
 * Looks up the interface texts for the solver, grid texture and particle shader ids in one table
 * indexed by distance from the first id.
 */
#include "max/descriptors/ShaderSolverStrings.h"

namespace {

constexpr const MCHAR* kShaderSolverTexts[] = {
    u"Kestrix Solver",
    u"Bullet Physics",
    u"Collision Margin",
    u"Rendering Fire Color",
    u"Rendering Smoke Color",
    u"Rendering Smoke Opacity",
    u"Grid Velocity",
    u"Grid Speed",
    u"Grid RGB",
    u"Grid Temperature/Liquid",
    u"Grid Smoke",
    u"Grid Fuel",
    u"Grid Viscosity",
    u"Single",
    u"Single Clamped",
    u"Wrap",
    u"Mirror",
    u"Box",
    u"Linear",
    u"Spherical",
    u"Parameters",
    u"Raytraced (GI only)",
    u"Disabled",
    u"Approximate",
    u"Approximate + Shadows",
    u"Foam",
    u"Cellular",
    u"Splashes",
    u"Points",
    u"Fog",
    u"From Renderer",
    u"Forced On",
    u"Forced Off",
    u"All",
    u"Under Water",
    u"Above Water",
    u"Below Size Threshold",
    u"Above Size Threshold",
};
// Catches a missing or extra text at build time, but not two texts swapped: their order must
// follow the enum.
static_assert(sizeof(kShaderSolverTexts) / sizeof(kShaderSolverTexts[0]) ==
                  IDS_SHADER_SOLVER_LAST - IDS_AB_DEFAULT_SOLVER,
              "one text per string id");

}  // namespace

const MCHAR* getShaderSolverString(StringResID id) {
  if (id < IDS_AB_DEFAULT_SOLVER || id >= IDS_SHADER_SOLVER_LAST) return u"";
  // Id 42507 gives index 6, "Grid Velocity"; the range check above keeps the index inside the
  // table.
  return kShaderSolverTexts[id - IDS_AB_DEFAULT_SOLVER];
}
