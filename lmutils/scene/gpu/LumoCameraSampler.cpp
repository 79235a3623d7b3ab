/*
 * Supplies the identity mappings of a camera that does not move, builds the ray mappings from
 * them, and forwards the renderer's host failures.
 */
#include "lmutils/scene/gpu/LumoCameraSampler.h"

#include "lmutils/scene/params/LumoHost.h"

namespace LmUtils {

simd::Vector3f LumoCameraSampler::interpolateTimePoint(const simd::Vector3f& point, double) {
  return point;
}

simd::Vector3f LumoCameraSampler::interpolateTimeDir(const simd::Vector3f& direction, double) {
  return direction;
}

simd::Vector3f LumoCameraSampler::interpolateTimePointInverse(const simd::Vector3f& point, double) {
  return point;
}

simd::Vector3f LumoCameraSampler::interpolateTimeDirInverse(const simd::Vector3f& direction, double) {
  return direction;
}

// Calls the virtual point and direction methods, so overriding those two is enough to move rays as
// well.
TraceRay LumoCameraSampler::interpolateTimeRay(const TraceRay& ray, double time) {
  TraceRay result;
  result.origin = interpolateTimePoint(ray.origin, time);
  result.direction = interpolateTimeDir(ray.direction, time);
  return result;
}

// Depends on the inverse pair; overriding only the forward pair leaves rays unchanged here.
TraceRay LumoCameraSampler::interpolateTimeRayInverse(const TraceRay& ray, double time) {
  TraceRay result;
  result.origin = interpolateTimePointInverse(ray.origin, time);
  result.direction = interpolateTimeDirInverse(ray.direction, time);
  return result;
}

// The renderer's own class lives in its headers; its host-failure default is ours to export.
void LumoRenderer::hostFailed(LmNodeID node, const NIP& host) {
  // Failures arrive as a state change, told apart by kHostFailed.
  hostStateChanged(node, host, kHostFailed);
}

}  // namespace LmUtils
