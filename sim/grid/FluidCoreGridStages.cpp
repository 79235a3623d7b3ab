// The stages of the grid solver's step that other files build: the grid expansion and the channel copy-in.
// Until a stage is built its body here does nothing.
#include "sim/grid/FluidCoreGrid.h"

void FluidCoreGrid::adaptGrid(int) {}

void FluidCoreGrid::copyGridChannelsToCore(uint32_t, GridChannelProxy<float>*, const Vec3i&) {}

void FluidCoreGrid::moveGrid(const int32_t*) {}
