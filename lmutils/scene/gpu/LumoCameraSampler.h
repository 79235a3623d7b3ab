// The renderer's camera as motion blur moves it: points, directions and rays mapped between moments of a
// frame. The renderer derives from it; the defaults describe a camera that does not move.
#pragma once

#include "lmutils/base/PluginBase.h"
#include "lmutils/scene/params/SimdTypes.h"

namespace LmUtils {

struct TraceRay {
  simd::Vector3f origin;
  simd::Vector3f direction;
};

class LumoCameraSampler {
 public:
  virtual ~LumoCameraSampler() = default;
  virtual simd::Vector3f interpolateTimePoint(const simd::Vector3f& point, double time);
  virtual simd::Vector3f interpolateTimeDir(const simd::Vector3f& direction, double time);
  virtual simd::Vector3f interpolateTimePointInverse(const simd::Vector3f& point, double time);
  virtual simd::Vector3f interpolateTimeDirInverse(const simd::Vector3f& direction, double time);
  // The origin by the point operation, the direction by the direction operation, both as overridden.
  virtual TraceRay interpolateTimeRay(const TraceRay& ray, double time);
  virtual TraceRay interpolateTimeRayInverse(const TraceRay& ray, double time);
  virtual PluginBase* getPlugin() { return nullptr; }
};

}  // namespace LmUtils
