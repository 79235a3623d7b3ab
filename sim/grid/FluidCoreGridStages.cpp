// The stages of the grid solver's step that other files build: the foam's own motion. Until a stage is built
// its body here does nothing.
#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/Foam.h"

void FluidCoreGrid::Foam::step(int) {}
