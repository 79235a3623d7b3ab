// The shader texts built into the plug-in: the volume effects of the Nitrous viewport for feature levels
// 3.0 ("kestrix_gpu_volume_fx.generated") and 5.0 ("kestrix_gpu_volume11_fx.generated") and the classic
// preview's pixel shader ("volumeshader_ps.generated"). Names match case-insensitively, '.' and '_' alike.
#pragma once

#include "max/viewport/ShaderGatherHelperBase.h"

class ShaderGatherHelperMax : public ShaderGatherHelperBase {
 public:
  std::string getShaderSource(const char* name) override;
};
