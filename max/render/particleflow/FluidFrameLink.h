// What a Particle Flow action reads of a simulator's cache for one integration step: the cache frame of the
// step's time and the transform between world positions and the frame's voxel coordinates, with the grid's
// extents. The actions' per-particle and per-voxel work takes a link, so it runs as well on a frame made in
// memory as on one read from the simulator's cache.
#pragma once

#include "platform/host/MaxMath.h"
#include "platform/host/MaxTypes.h"
#include "platform/host/ParticleFlow.h"

class INode;
class KestrixFrameData;
class SimComponentMax;

class FluidFrameLink {
 public:
  // The simulator component of a node whose base object is a simulator; null otherwise.
  static SimComponentMax* simulatorOf(INode* node);
  // The frame of the simulator node's cache for time t (through the shared cache-frame list) and the
  // transforms at t; false when the node is no simulator or its cache has no frame for t.
  bool link(INode* simulatorNode, TimeValue t);
  // Takes a frame directly, with the simulator's object transform (world to object is its inverse).
  void setFrame(KestrixFrameData* f, const Matrix3& simulatorObjectTM);

  // Voxel coordinates of a world position, and the voxel that holds them: a point on a far face belongs to
  // the last voxel of that axis.
  Point3 toVoxel(const Point3& world) const { return worldToVoxel.PointTransform(world); }
  void cellOf(const Point3& voxel, int32_t* cell) const;
  // Inside the grid, faces included.
  bool contains(const Point3& voxel) const;

  KestrixFrameData* frame = nullptr;
  Matrix3 worldToVoxel;
  Matrix3 voxelToWorld;
  int extent[3] = {0, 0, 0};
};

// A Particle Flow channel of the container: its read or write interface, made when missing (made tells
// whether it was). Null when it cannot be had.
template <class I>
I* ensurePFChannel(IChannelContainer* channels, ULONG first, ULONG channelClass, bool write,
                   bool* made = nullptr) {
  const Interface_ID r = PFChannelRead(first), w = PFChannelWrite(first);
  return dynamic_cast<I*>(channels->EnsureInterface(write ? w : r, PFChannelClass(channelClass), true, r, w,
                                                    false, nullptr, nullptr, made));
}

template <class I>
I* readPFChannel(IChannelContainer* channels, ULONG first) {
  return dynamic_cast<I*>(channels->GetChannel(PFChannelRead(first)));
}
