// Frame blending while this program has none: every blend fails, so that the frame holder shows the first of
// the two frames (result code 2), as it does after any failed blend.
#include "cache/FrameBlend.h"

FrameLoadResult& blendFrames(FrameLoadResult& result, KestrixFrameData* /*a*/, KestrixFrameData* /*b*/,
                             KestrixFrameData* /*blended*/, float /*weight*/, uint32_t /*mode*/,
                             bool /*recompute*/, BlendSourceArray& /*sources*/) {
  result.code = FrameLoadResult::kBlendFailed;
  result.message = "frame blending is not available";
  return result;
}
