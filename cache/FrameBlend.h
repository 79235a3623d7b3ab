// Blending two neighbouring cache frames into an in-between frame.
#pragma once

#include <cstdint>

#include "kyxutils/KyxString.h"

class KestrixFrameData;

// The result of a frame load (KestrixFrame::loadFrame) or blend.
//   0 nothing could be loaded             4 blended; systems without the age channel were not blended
//   1 unchanged: the same request again   5 blended with a fallback from velocity blending
//   2 the blend failed; one frame shown   6 loaded (a single frame, or a blend that succeeded)
//   3 blended; systems without the id     7 the file is corrupt, incomplete or of an unsupported format
//     channel were not blended (named)
struct FrameLoadResult {
  enum Code {
    kNothing = 0,
    kUnchanged = 1,
    kBlendFailed = 2,
    kBlendedWithoutIds = 3,
    kBlendedWithoutAge = 4,
    kBlendedFallback = 5,
    kLoaded = 6,
    kCorrupt = 7
  };

  int32_t code = kNothing;
  KYXUtils::KyxString message;
};

// Per grid channel 0 .. 25, the source points of the blended grid's cells (three floats per cell), kept by
// the frame holder between blends of the same pair of frames.
struct BlendSourceArray {
  float* sources[26] = {};
};

// Fills `blended` (a new frame record) with the state at weight b between a (0) and b (1). On success the
// blended frame is registered in the frame list with one reference; on failure (code 2) it is left partly
// filled and unregistered. recompute: the blend sources no longer belong to this pair.
FrameLoadResult& blendFrames(FrameLoadResult& result, KestrixFrameData* a, KestrixFrameData* b,
                             KestrixFrameData* blended, float weight, uint32_t mode, bool recompute,
                             BlendSourceArray& sources);
