/*
 * Passes each voxel call on to the companion library through one shared table of function
 * pointers. Every wrapper fetches its own entry, tests it for null and forwards the arguments in
 * the same order, so callers need no check of their own. The grid handle and its word are never
 * inspected here.
 */
#include "sim/core/frame/OpenVDBIO.h"

// The table is built with null entries on the first call and lives until the process ends. The
// reference is to the table itself, so whoever fills it changes what all wrappers see.
OpenVDBIOEntries& getOpenVDBIOEntries() {
  static OpenVDBIOEntries entries;
  return entries;
}

// Without an entry both outputs keep their old values, so set them before the call if they are
// read afterwards; the two cube versions behave alike.
void ReadVDBminMax(void* grid, int32_t word, float* minimum, float* maximum) {
  if (auto f = getOpenVDBIOEntries().ReadVDBminMax) f(grid, word, minimum, maximum);
}

float ReadVDBvoxelAtCoord(void* grid, int32_t word, int32_t x, int32_t y, int32_t z) {
  auto f = getOpenVDBIOEntries().ReadVDBvoxelAtCoord;
  return f ? f(grid, word, x, y, z) : 0.0f;
}

void WriteVDBvoxelAtCoord(void* grid, int32_t word, int32_t x, int32_t y, int32_t z, float value) {
  if (auto f = getOpenVDBIOEntries().WriteVDBvoxelAtCoord) f(grid, word, x, y, z, value);
}

float SumVDBcube2x2(void* grid, int32_t word, int32_t x, int32_t y, int32_t z, const float* weights) {
  auto f = getOpenVDBIOEntries().SumVDBcube2x2;
  return f ? f(grid, word, x, y, z, weights) : 0.0f;
}

float SumVDBcube3x3(void* grid, int32_t word, int32_t x, int32_t y, int32_t z, const float* weights,
                    float extra) {
  auto f = getOpenVDBIOEntries().SumVDBcube3x3;
  return f ? f(grid, word, x, y, z, weights, extra) : 0.0f;
}

void MinMaxVDBcube2x2(void* grid, int32_t word, int32_t x, int32_t y, int32_t z, float* minimum,
                      float* maximum) {
  if (auto f = getOpenVDBIOEntries().MinMaxVDBcube2x2) f(grid, word, x, y, z, minimum, maximum);
}

void MinMaxVDBcube3x3(void* grid, int32_t word, int32_t x, int32_t y, int32_t z, float* minimum,
                      float* maximum) {
  if (auto f = getOpenVDBIOEntries().MinMaxVDBcube3x3) f(grid, word, x, y, z, minimum, maximum);
}

void* ForEachVDBvoxelPrep(void* grid, int32_t word, int32_t job) {
  auto f = getOpenVDBIOEntries().ForEachVDBvoxelPrep;
  return f ? f(grid, word, job) : nullptr;
}

bool ForEachVDBvoxelStep(void* grid, int32_t word, void* cursor, float* value, int32_t* minimum,
                         int32_t* maximum) {
  auto f = getOpenVDBIOEntries().ForEachVDBvoxelStep;
  // A null cursor from Prep ends the walk at once, so a loop on Step needs no separate test for an
  // empty grid.
  return f && cursor ? f(grid, word, cursor, value, minimum, maximum) : false;
}

void ForEachVDBvoxelNext(void* grid, int32_t word, void* cursor, int32_t jobCount, uint8_t flag,
                         float value) {
  // The 8-bit flag widens to the 32-bit argument that the library's entry takes.
  if (auto f = getOpenVDBIOEntries().ForEachVDBvoxelNext) f(grid, word, cursor, jobCount, flag, value);
}

void ForEachVDBvoxelEnd(void* grid, int32_t word, void* cursor) {
  if (auto f = getOpenVDBIOEntries().ForEachVDBvoxelEnd) f(grid, word, cursor);
}

void DeleteVDBgridData(void* grid, int32_t word) {
  if (auto f = getOpenVDBIOEntries().DeleteVDBgridData) f(grid, word);
}
