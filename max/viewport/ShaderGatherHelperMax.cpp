/*
 * Returns built-in shader texts by normalised name, joining the shared effect body with the
 * technique asked for.
 */
#include "max/viewport/ShaderGatherHelperMax.h"

#include <cctype>

#include "max/viewport/VolumeShaderSources.h"

std::string ShaderGatherHelperMax::getShaderSource(const char* name) {
  if (name == nullptr) return std::string();
  std::string key(name);
  // The cast keeps characters above 127 from reaching tolower as negative values, which it doesn't
  // accept.
  for (char& c : key) c = c == '.' ? '_' : char(std::tolower(static_cast<unsigned char>(c)));
  if (key == "volumeshader_ps_generated") return kVolumeShaderPsSource;
  if (key == "kestrix_gpu_volume_fx_generated")
    return std::string(kGpuVolumeFxBody) + kGpuVolumeFxTechnique30;
  if (key == "kestrix_gpu_volume11_fx_generated")
    return std::string(kGpuVolumeFxBody) + kGpuVolumeFxTechnique50;
  return std::string();
}
