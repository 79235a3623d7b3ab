// Signed distance from a point to the geometry a mesh distance measurer holds.
#pragma once

#include "kyxutils/DistanceMeasurer.h"

// How far from the point the nearest surface is looked for.
constexpr float kGeometrySearchDistance = 10000.0f;
// The answer when there is no surface within reach (or no ready measurer): the largest float.
constexpr float kNoGeometryDistance = 3.4028235e38f;

// The distance to the nearest surface within the search distance, negated when the point is inside; the
// largest float when none is found or the measurer is missing or not ready.
float distanceToGeometry(const float point[3], const MeshDistanceMeasurer* measurer);
