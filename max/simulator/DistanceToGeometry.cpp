/*
 * Asks the measurer for the nearest surface and the side the point is on, and folds both into one
 * signed number: 2.5 inside gives -2.5.
 */
#include "max/simulator/DistanceToGeometry.h"

float distanceToGeometry(const float point[3], const MeshDistanceMeasurer* measurer) {
  if (!measurer || !measurer->isReady()) return kNoGeometryDistance;
  float distance = 0.0f;
  const int state =
      measurer->query(point, kGeometrySearchDistance, MeshDistanceMeasurer::kClassify, nullptr, &distance);
  if (state == MeshDistanceMeasurer::kNothing) return kNoGeometryDistance;
  return state == MeshDistanceMeasurer::kInside ? -distance : distance;
}
