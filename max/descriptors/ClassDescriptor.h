// The descriptor base lives beside the simulator, whose own descriptors derive from it; the descriptor tables
// keep reaching it by this name.
#pragma once

#include "max/simulator/ClassDescriptor.h"
