/*
 * Finds the cached frame of a simulator node at a given time and works out how world positions map
 * to that frame's voxels. link walks from the node to its cache and hands the frame to setFrame,
 * which derives both transforms and the grid extents. cellOf and contains depend on those extents,
 * so a frame must have been set before they give useful answers.
 */
#include "max/render/particleflow/FluidFrameLink.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "max/simulator/KestrixIds.h"
#include "max/simulator/KestrixObjectInterfaces.h"
#include "max/simulator/SharedCacheFrames.h"
#include "max/simulator/SimComponentMax.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/grid/Vec3i.h"

SimComponentMax* FluidFrameLink::simulatorOf(INode* node) {
  return node ? getSimComponent(node) : nullptr;
}

bool FluidFrameLink::link(INode* simulatorNode, TimeValue t) {
  // Cleared first, so that a failed link leaves a null frame for callers to test, not the previous
  // one.
  frame = nullptr;
  if (!simulatorOf(simulatorNode)) return false;
  Object* base = simulatorNode->GetObjectRef() ? simulatorNode->GetObjectRef()->FindBaseObject() : nullptr;
  auto* frames =
      base ? static_cast<KestrixFrameDataInterface*>(base->GetInterface(KestrixIds::kFrameDataInterface))
           : nullptr;
  if (!frames) return false;
  const int number = frames->getCacheFrame(double(t), true);
  if (number == INT_MIN) return false;
  KestrixFrameData* f = getSharedCacheFrame(frames->getCachePath(1).c_str(), number);
  if (!f) return false;
  setFrame(f, simulatorNode->GetObjectTM(t));
  return true;
}

void FluidFrameLink::setFrame(KestrixFrameData* f, const Matrix3& simulatorObjectTM) {
  frame = f;
  const float* g = f->gridTransform;
  const Matrix3 objectToVoxel(Point3(g[0], g[1], g[2]), Point3(g[3], g[4], g[5]), Point3(g[6], g[7], g[8]),
                              Point3(g[9], g[10], g[11]));
  // Points are row vectors here: the left matrix applies first, taking world to object, then
  // object to voxel.
  worldToVoxel = Inverse(simulatorObjectTM) * objectToVoxel;
  voxelToWorld = Inverse(worldToVoxel);
  Vec3i size;
  f->getGridSize(&size);
  extent[0] = size.x;
  extent[1] = size.y;
  extent[2] = size.z;
}

void FluidFrameLink::cellOf(const Point3& voxel, int32_t* cell) const {
  const float p[3] = {voxel.x, voxel.y, voxel.z};
  // With an extent of 10, a coordinate of 10.0 floors to 10 and becomes 9. The inner max keeps the
  // upper bound of the clamp from falling below 0 on an empty grid.
  for (int a = 0; a < 3; ++a) cell[a] = std::clamp(int32_t(std::floor(p[a])), 0, std::max(extent[a] - 1, 0));
}

bool FluidFrameLink::contains(const Point3& voxel) const {
  return voxel.x >= 0.0f && voxel.x <= float(extent[0]) && voxel.y >= 0.0f && voxel.y <= float(extent[1]) &&
         voxel.z >= 0.0f && voxel.z <= float(extent[2]);
}
