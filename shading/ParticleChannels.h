// What the shading core knows of particle channels (ids 0 .. 17 of a frame's particle systems).
#pragma once

// The number of 32-bit words per particle of a channel: 3 for 0 (position), 1 (velocity), 4 (colour),
// 6 (previous position) and 8 (texture coordinates); 2 for 10 (the 64-bit id); 0 for 7, which never holds
// data; 1 for every other id, those above 17 included.
int particleChannelArity(int channelId);
