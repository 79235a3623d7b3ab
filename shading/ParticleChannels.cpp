/*
 * Switches on the channel id; an id without a case gives 1.
 */
#include "shading/ParticleChannels.h"

int particleChannelArity(int channelId) {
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
