// Prepares a volume shader for one frame of one simulator from its named render parameters: world placement,
// settings and flags, the look-up tables of the render component, and the frame's channels in the slots.
#pragma once

class KestrixFrameData;
class KestrixParams;
class KestrixVolumeRenderLUTholder;
class VolumeShader;

// `time` is the frame's host time: animatable parameters are read at it, the others at time 0. Without a
// frame the shader is released first and placed by the holder's grid; no channel is bound then. 0 when done.
int setupVolumeShader(KestrixVolumeRenderLUTholder& holder, KestrixParams& params, VolumeShader& shader,
                      KestrixFrameData* frame, const float nodeTm[12], double time, bool skipDisplacement,
                      bool displacementOption, bool tablesRebuilt);
