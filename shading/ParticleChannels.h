// What the shading core knows of particle channels (ids 0 .. 17 of a frame's particle systems).
#pragma once

// particleChannelArity: the 32-bit words per particle of a channel.
#include "sim/core/frame/ParticleChannelArity.h"
