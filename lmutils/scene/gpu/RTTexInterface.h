// The view through which a texture writes its GPU shader source, and the functions that drive a texture
// through it.
#pragma once

#include <cstdint>

#include "lmutils/base/PluginBase.h"

namespace LmUtils {

class OCLData;
class ShaderSource;

class RTTexInterface : public PluginInterface {
 public:
  static constexpr uint64_t kInterfaceID = EXT_RTTEX;

  uint64_t getInterfaceID() const override { return kInterfaceID; }
  // Writes the source of the output into source; non-zero when it wrote any. The two leading texts are
  // passed through from the caller.
  virtual int getShaderSource(const char* a, const char* b, const char* outputName, ShaderSource& source,
                              OCLData& data) = 0;

  // The source of the texture's plug-in through its RTTexInterface; a plug-in without one is reported as
  // unsupported through the renderer's progress callback. Non-zero when source was written.
  static int getRTTexSource(PluginInterface* texture, const char* a, const char* b, const char* outputName,
                            ShaderSource& source, OCLData& data);
  // When the data asks for bump sources: a texture that samples nothing (a flat colour) contributes
  // "color 0 0 0 0", so that it adds no bump; otherwise as getRTTexSource.
  static int getRTTexSourceBump(PluginInterface* texture, const char* a, const char* b,
                                const char* outputName, ShaderSource& source, OCLData& data);
  // The renderer's current frame time; 0 without a renderer.
  static double getFrameTimeFromOCLData(OCLData& data);
  static void printShaderSourceString(ShaderSource& source, const char* format, ...)
      __attribute__((format(printf, 2, 3)));
};

}  // namespace LmUtils
