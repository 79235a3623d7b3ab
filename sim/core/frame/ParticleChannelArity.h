// The number of 32-bit words one particle occupies in a particle channel (ids 0 .. 17, bit c of a particle
// channel mask is channel c): 3 for 0 (position), 1 (velocity), 4 (colour), 6 (previous position) and 8
// (texture coordinates); 2 for 10 (the 64-bit id); 0 for 7, which never holds data; 1 for every other id,
// those above 17 included. The simulated systems, the frame export, the frame's particle systems and the
// shading core all size channels by it.
#pragma once

constexpr int particleChannelArity(int channelId) {
  switch (channelId) {
    case 0:
    case 1:
    case 4:
    case 6:
    case 8:
      return 3;
    case 10:
      return 2;
    case 7:
      return 0;
    default:
      return 1;
  }
}
