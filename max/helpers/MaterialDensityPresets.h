// The named material densities offered for the bodies of a simulation, in the unit of the per-node density
// property (water 1000). The property lister names a body's density by its nearest preset, so the list stays
// in ascending order of density.
#pragma once

#include "kyxutils/KyxString.h"

struct MaterialDensityPreset {
  KYXUtils::KyxString name;
  float density;
};

constexpr int kMaterialDensityPresetCount = 11;

extern const MaterialDensityPreset kMaterialDensityPresets[kMaterialDensityPresetCount];
