/*
 * Defines the preset table, which the density menu and label address by index, so entry order
 * matters and the count must match the header.
 */
#include "max/helpers/MaterialDensityPresets.h"

const MaterialDensityPreset kMaterialDensityPresets[kMaterialDensityPresetCount] = {
    {"Cork (270)", 270.0f},      {"Ship Hull (500)", 500.0f}, {"Wood (700)", 700.0f},
    {"Boat (800)", 800.0f},      {"Ice (920)", 920.0f},       {"Water (1000)", 1000.0f},
    {"Plastic (1350)", 1350.0f}, {"Rubber (1520)", 1520.0f},  {"Concrete (2400)", 2400.0f},
    {"Glass (2600)", 2600.0f},   {"Steel (8000)", 8000.0f},
};
