// A random value per voxel and step: every point inside one voxel of the solver's grid gets the same value
// during one step, and a new one at the next step or after the grid moved.
#pragma once

#include <cstdint>

// The value in [minimum, maximum] for a point in grid cells, given the grid's integer origin (cells) and the
// solver's step counter. The same on every machine: unsigned 32-bit integer arithmetic, then one double
// product rounded to float.
float voxelRandom(const float point[3], const int32_t origin[3], int32_t step, float minimum, float maximum);
