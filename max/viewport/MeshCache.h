// The motion-blur side of the simulator's mesh: the mesh is built once per cache frame, and for every further
// time of the frame's shutter the vertices are shifted along the liquid's velocity, each shift shortened
// where the vertex would pass through the mesh itself or through the cutter gizmo. Every shifted vertex set
// is kept by its time so that a time asked again is restored instead of shifted again.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxKDTree.h"
#include "kyxutils/KyxParallel.h"
#include "kyxutils/SegmentTriangle.h"
#include "lmutils/base/MathTypes.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/Mesh.h"

class MeshTreeMaxNode;
class MesherParamsMax;

class RendComponentMaxGUI::MeshCache : public KYXUtils::KyxParallel {
 public:
  // The mesh's own triangles over the pre-shift positions: a ray from a vertex finds where it would leave
  // the liquid through the opposite side of the surface.
  class MoblurSelfIntersectMax : public KYXUtils::KyxKDTree {
   public:
    void getObjectBox(int index, LmUtils::Box& out) override;
    // Hit type 2 when the ray meets the triangle from inside the liquid (along its outward normal), 1 from
    // outside; 0 no hit within the ray's range.
    int intersectObject(int index, Ray& ray, float param) override;
    // The segment against triangle index of the faces over the positions: 0 no hit, 1 met against the
    // triangle's normal (from outside), 2 along it (from inside); a hit lowers the segment's tmax to it.
    int triangleOrientation(int index, Ray& segment) const;
    // Builds over the faces (count of them); false when memory ran out.
    bool initKDTree(const Face* faceArray, int count,
                    const KYXUtils::KyxArray<LmUtils::Vector, int64_t>* points);

    const Face* faces = nullptr;
    const KYXUtils::KyxArray<LmUtils::Vector, int64_t>* positions = nullptr;
    bool built = false;
  };

  // Job modes.
  static constexpr int kModeFullBuild = 1;
  static constexpr int kModeRestore = 2;
  static constexpr int kModeUnshifted = 3;
  static constexpr int kModeShift = 4;

  explicit MeshCache(RendComponentMaxGUI* component) : owner(component) {}
  ~MeshCache() override { reset(); }

  void doParallelJob(KYXUtils::Job* job) override;
  const char* getName() override { return "MT MeshCache"; }

  // Picks the entry and the job mode for t and runs the job over the host mesh's vertices (see the mesh
  // building): a full build or a vertex pass; matrix maps grid space to world space at t, and with a stored
  // moving grid the rigid velocity carries the grid from its stored place to matrix's.
  void update(TimeValue t, bool fullBuild, const LmUtils::Transform& matrix, int threads = -1);
  // update for t with the settings' grid at the owner's node transform of t: flag set, the vertices of a new
  // build; clear, another time of the same build.
  void updateMotion(TimeValue t, bool flag);
  // How long (seconds, at most x) the point may travel along the velocity before it passes through the mesh
  // or the gizmo.
  float limitTravel(const LmUtils::Vector& p, const LmUtils::Vector& v, float x);
  void reset();

  MoblurSelfIntersectMax selfIntersection;
  float motionBlurTime = 0.0f;
  int32_t currentEntry = -1;
  LmUtils::Transform rigidVelocity{};
  // The grid-to-world transform of a moving grid at the frame's time; the time is TIME_NegInfinity while the
  // grid stands, and update then adds no rigid motion.
  LmUtils::Transform storedGridTransform{};
  int32_t storedGridTime = TIME_NegInfinity;
  MesherParamsMax* settings = nullptr;
  LmUtils::Transform gizmoMatrix{};
  MeshTreeMaxNode* gizmoTree = nullptr;
  KYXUtils::KyxArray<LmUtils::Vector, int64_t> preShift;
  int32_t lastFullBuildTime = 0;
  KYXUtils::KyxArray<int> times;
  KYXUtils::KyxArray<KYXUtils::KyxArray<Point3>*> entries;
  RendComponentMaxGUI* owner;
  // Set when the mesh ends in the four horizon corners of an ocean.
  bool horizonCorners = false;
};
