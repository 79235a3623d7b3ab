// The record of one rigid body's surface in one voxel: which corners lie inside the body, where the body's
// triangles cross the voxel's edges, and, once built, the plane or two planes that stand for the surface
// there with the fraction of the voxel and of each face left open to the fluid. Records come from per-thread
// pools and are linked into the grid's per-voxel lists; one thread builds a record at a time.
//
// Corner and edge numbering: see VoxelGeometry.h.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "sim/core/bodies/HitPoint.h"
#include "lmutils/base/MathTypes.h"
#include "sim/core/bodies/SrcPoint.h"
#include "sim/core/grid/Vec3i.h"

class CoreRigidBody;

struct VoxelGeomData {
  // States.
  static constexpr int32_t kNotCut = 0;
  static constexpr int32_t kOnePlane = 1;
  static constexpr int32_t kTwoPlanes = 2;
  // Treated as solid by the solvers.
  static constexpr int32_t kClosed = 3;
  static constexpr int32_t kInconsistent = 4;
  // The body's own record, linked into every voxel entirely inside it.
  static constexpr int32_t kInsideRecord = 5;

  // Hit index values: unset, and set once an emitting crossing was added (a surface point is pending); from
  // the surface-point pass on, a value of 0 or more is the index of the nearest surface point of that side.
  static constexpr int32_t kNoHit = -1;
  static constexpr int32_t kEmittingHit = -2;

  // Bits of `flags`: fluid can leak through a face of the cell that no neighbour covers.
  static constexpr uint32_t kLeak = 0x1;

  // A normal is degenerate when its largest component is at least this many times its length.
  static constexpr float kDegenerateRatio = 1e18f;

  // The per-thread scratch of a record being built, from the core's pools.
  struct Intersect {
    float firstFraction[12];
    float secondFraction[12];
    KYXUtils::KyxArray<SrcPoint*, int, 0, 1> sourcePoints;
  };

  // Clears the record: no crossings or corners, hit indices unset, open volume and faces 0, no scratch.
  void init(CoreRigidBody* owner, int32_t initialState);

  // Adds one crossing of the body's surface with edge `edge` (running from corner startCorner to corner
  // endCorner) of the cell whose low corner is `cell` (edges `scale` long): the crossing fraction and the
  // corner that the surface's side tells, and the sums of position, normal and weighted velocity that
  // finishSums averages. `position` is the crossing in the same units as the cell's corners. An emitting hit
  // marks both hit indices pending and, for bodies that build their surface points, samples emission points
  // of the surface inside the cell into the pools of `thread`. Nothing happens to an inconsistent record.
  void addCrossing(int thread, int edge, int startCorner, int endCorner, const HitPoint& hit,
                   const LmUtils::Vector& position, const Vec3i& cell, float scale, float weight);
  // Geometry completion of a record whose crossings are all in: averages the sums, then reconstructs the cut
  // of the cell at `cell` (low corner, in the crossing units) with edges `scale` long.
  void complete(const Vec3i& cell, float scale);

  // Records a corner's state; a known corner reported with the other state makes the record inconsistent.
  void setCornerSign(int corner, bool inside);
  // Turns the sums of the crossings into averages and makes the first normal unit length ((0, 0, 1) when it
  // is degenerate).
  void finishSums();
  // Reconstructs the cut planes and open fractions from the crossings (at least 3; with fewer nothing
  // changes). The voxel's low corner lies at `voxel` and its edges are `scale` long in the same units as the
  // crossings. Reads the crossing fractions from scratch, which it clears.
  void buildCut(const Vec3i& voxel, float scale);
  // Whether, for one of the record's planes, both corner groups share a corner with that plane's patch.
  bool patchesTouch(uint8_t cornersA, uint8_t cornersB) const;
  // Ends a record that cannot be reconstructed: solid, nothing open, no scratch.
  void close();
  // The velocity of the body's surface at plane `plane` (0 or 1): the average crossing velocity, corrected
  // where the body's velocity factor is not 1 by that factor less one times the body's velocity relative to
  // the grid at the plane point; a surface point assigned to the plane adds its emission along its normal
  // when the emission draws fluid in or the body is solid.
  LmUtils::Vector getSurfaceVelocity(int plane) const;
  // The body's surface along plane `plane`'s normal from `point`: the nearer of the hits of two rays (against
  // and along the normal), with its face in *face and, when asked for, the two barycentric coordinates that
  // the body reports on that face. Without a hit, or with both hits equally far, the point projected onto
  // the plane, with face -1. Any out pointer may be null.
  LmUtils::Vector projectOnSurface(const LmUtils::Vector& point, int plane, int* face, float* baryU,
                                   float* baryV) const;
  // The side of the record's surface a point lies on: 0 unless the record has two planes; then 1 when the point
  // lies further out along the second plane's normal than along the first's.
  int regionOf(const LmUtils::Vector& p) const;
  // The octants of the voxel (bit x + 2y + 4z, each 0 for the lower half) that belong to the open side of
  // region 0 or 1: the outside corners of that surface patch.
  uint8_t regionOctants(int region) const { return patchCorners[region == 1 ? 1 : 0]; }
  // Spin lock on the record's scratch word, for records whose scratch has been cleared.
  void lockRecord();
  void unlockRecord();

 private:
  // The emission points of a crossing's plane inside the cell, into the thread's point pool.
  void addEmissionSamples(int thread, const LmUtils::Vector& normal, const LmUtils::Vector& position,
                          const Vec3i& cell, float scale);

 public:

  // kLeak.
  uint32_t flags;
  // Edge masks, bit e for edge e. Crossings that neighbouring cells do not confirm are dropped from the first
  // mask, so that it holds the valid crossings.
  uint16_t secondCrossings;
  uint16_t firstCrossings;
  // Corner masks, bit k for corner k.
  uint8_t cornerInside;
  uint8_t cornerKnown;
  // Per surface patch, the outside corners that belong to it.
  uint8_t patchCorners[2];
  // Per plane, the body's hit record of the surface there; negative for none.
  int32_t hitIndex[2];
  int32_t state;
  CoreRigidBody* body;
  int32_t crossingCount;
  LmUtils::Vector planePoint[2];
  // Unit normals pointing away from the body.
  LmUtils::Vector planeNormal[2];
  // Sum, after finishSums the average, of the crossing velocities.
  LmUtils::Vector velocity;
  // While the record is built: its scratch. Once the scratch is cleared the same word guards the record
  // against concurrent writers (0 free, 1 taken; lockRecord, unlockRecord).
  union {
    Intersect* scratch;
    uintptr_t spinWord;
  };
  // Fraction of the voxel outside the body (open to the fluid); merged records multiply theirs.
  float openVolume;
  // The cube cut of the first plane: its open fraction, then three values kept for the solvers.
  float cutResult[4];
  // Open fraction of faces 0-5, then the area of the cut polygon (in face areas).
  float openFaces[7];
};
