// The table on its own: the simulation threads' start reaches it (the start's clean-up of the output
// folder) without the frame loading and saving, which programs without the cache layer leave out.
#include "sim/core/frame/FrameFileServices.h"

FrameFileServices frameFileServices;
