// The solver-side record of one scene body inside one solver core: the body's voxel box and per-voxel flags,
// its surface records and emission points with their per-thread pools, the source values of its emission
// points, per-thread maps of ray hits and point counts, and the physical state (mass, centres, force, torque,
// velocities, inertia factors) that the solver variants compute and the solvers read.
//
// The grid and FLIP solvers derive their own bodies from it. Worker threads touch only their own pools, maps
// and parameter arrays (indexed by job or slice); volumeScore changes under `lock`, markedVoxels atomically.
#pragma once

#include <atomic>
#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxString.h"
#include "lmutils/base/CriticalSection.h"
#include "lmutils/base/HashMap.h"
#include "sim/core/bodies/HitPoint.h"
#include "sim/core/bodies/SrcPoint.h"
#include "sim/core/bodies/VoxelGeomAllocator.h"
#include "sim/core/bodies/VoxelGeomData.h"

class FluidCoreBase;
class SceneRigidBody;
namespace KYXUtils {
class Job;
}

class CoreRigidBody {
 public:
  // Bits of `flags`.
  static constexpr int32_t kBoxComputed = 0x1;
  // The surface points were just built in world space; the next surface-point pass brings them into the
  // body frame.
  static constexpr int32_t kPointsInWorld = 0x2;

  // Bits of a voxel's byte in voxelFlags.
  static constexpr uint8_t kInsideX = 0x01;
  static constexpr uint8_t kInsideY = 0x02;
  static constexpr uint8_t kInsideZ = 0x04;
  // Inside as seen along all three axes.
  static constexpr uint8_t kInside = 0x07;
  static constexpr uint8_t kSurface = 0x08;
  // Registered with the solver as a source voxel.
  static constexpr uint8_t kRegistered = 0x10;
  // The crossing came from an emitting hit that carries a source id; counted in markedVoxels.
  static constexpr uint8_t kMarked = 0x20;
  // The last crossing came from an emitting hit.
  static constexpr uint8_t kEmitting = 0x40;
  // Taken over into the grid by the last pass.
  static constexpr uint8_t kTaken = 0x80;

  // Grid voxel flags (BaseVoxel::flags) set by body code.
  static constexpr uint32_t kGridActiveSurface = 0x800000;
  static constexpr uint32_t kGridCovered = 0x1000000;
  static constexpr uint32_t kGridCoveredByFillBody = 0x2000000;
  // Bits of the voxelizator's per-voxel surface-cell states: the last hit that refreshed the voxel cleared
  // or set kGridActiveSurface (kCellActiveMask 0: not refreshed); a surface record of the body was linked
  // into the voxel's cell.
  static constexpr uint8_t kActiveCleared = 1;
  static constexpr uint8_t kActiveSet = 2;
  static constexpr uint8_t kCellActiveMask = 3;
  static constexpr uint8_t kCellHasRecord = 4;

  // HitPoint channel-mask bits: the hit carries a source id; channels every recorded point keeps (the scalar
  // in channel 0, the normal in 15-17).
  static constexpr uint32_t kSourceIdChannel = 0x800;
  static constexpr uint32_t kRecordedChannels = 0x38001;
  static constexpr int kSourceChannels = 26;

  // Scene-body flags read here beyond SceneRigidBody's own names: driven by the active-body solver (both
  // bits), and set when the grid moved under the body.
  static constexpr uint32_t kActiveBodyDriven = 0x60000;
  static constexpr uint32_t kGridMovedUnderBody = 0x10000;

  // Result of computeVoxelBox.
  static constexpr int kBoxEmpty = 0;
  static constexpr int kBoxClipped = 1;
  static constexpr int kBoxWhole = 2;

  // Voxel cells, max exclusive.
  struct VoxelBox {
    int32_t minX, minY, minZ, maxX, maxY, maxZ;
  };

  // The source values of recorded points, per channel: an empty array means every point so far had the
  // body's default value of that channel; otherwise one value per point.
  struct VariableSourceParams {
    KYXUtils::KyxArray<float, uint64_t, 0, 1> channels[kSourceChannels];
  };

  // Rows in order, row i the i-th stored vector.
  struct Matrix3 {
    double m[3][3];
  };

  CoreRigidBody();
  virtual ~CoreRigidBody();
  CoreRigidBody(const CoreRigidBody&) = delete;
  CoreRigidBody& operator=(const CoreRigidBody&) = delete;

  // The voxel box's cell count plus the body object's size.
  virtual int64_t getMemoryUsage();
  // Releases the per-step voxel data (flag arrays, surface points, pools).
  virtual void freeVoxelData() = 0;
  // Prepares the body for a step against its scene body and runs the voxelisation passes; 2 reports a
  // problem described in message.
  virtual int voxelize(SceneRigidBody* body, KYXUtils::KyxString& message) = 0;

  // Binds the body to its scene body and core: attachState 2, voxel box empty.
  void attach(SceneRigidBody* body, FluidCoreBase* core);
  // Whether the scene body is the solver's own container walls. They are known by identity, never by a flag
  // bit: every bit of a scene body's flag word may carry a meaning of the host's.
  bool isContainerWalls() const;
  // The body's cells in a grid of nx x ny x nz: kBoxEmpty (box all zeros), kBoxClipped or kBoxWhole.
  int computeVoxelBox(int nx, int ny, int nz);
  // Takes the body's source record from a motion record, or from the scene body's own source when null.
  void setMotion(const HitPoint* motion);
  // Writes the scene body's velocities and expansion rate for the step.
  void computeVelocities();
  // Body velocities from the scene body's time-stamped transforms (FLIP).
  void estimateVelocitiesFromKeys();
  // The grid moved or was resized by shift cells (at ratio cells per box cell).
  void onGridMoved(int shiftX, int shiftY, int shiftZ, int ratio);
  // Adds a force (world units, per step) acting at a world point to the step's force and torque sums.
  void addForceAtPoint(const double force[3], const double point[3]);
  Matrix3 getInertia() const;
  // The inertia tensor in the core's axes and metres: getInertia times the square of the scene scale.
  Matrix3 getScaledInertia() const;
  // The velocities (metres and radians per second, core axes) that carry the body from its solver pose onto
  // its guide body's pose within one step of the core; false (zeros) without a guide, a core or a step.
  bool getGuideVelocities(double linear[3], double angular[3]) const;
  // Moves the velocities towards the guide's by the scene body's guide influence w: v := (1 - w) v + w v_g.
  void blendVelocities();
  double getKineticEnergy() const;
  // The linked partner's motion relative to the moving grid; false (both zero) without a partner.
  bool getGridRelativeMotion(double linear[3], double angular[3]) const;
  // Copies the values of a recorded point into a source record.
  void getVariableSourceParams(bool surface, int slice, HitPoint& record, int pointIndex) const;
  // Records the source values of one point (from hit, else from the scene body at the cell) and answers its
  // index: pointIndex -1 appends unless the values repeat the last point's; -1 when memory ran out.
  int addVariableSourcePoint(bool surface, int slice, const int cell[3], int pointIndex, const HitPoint* hit);
  // Adds the emitting voxels of a slice from its cursor up to (not including) running index upTo to the
  // slice's total and moves the cursor there; answers the number of points of the voxel at upTo (1 unless the
  // slice's count map holds it).
  int countSourceVoxels(int slice, int64_t upTo, bool strict);
  // Removes this body's nodes from a grid cell's geometry list.
  void unlinkFromCell(int64_t cellIndex);
  // Removes this body's nodes from every cell of its voxel box; its records and nodes are then free, and its
  // pools hand them out again. With several threads the core's voxelizator shares the slices out: not to be
  // called from one of its runs.
  void unlinkFromGrid();
  // The job's share of unlinkFromGrid (its range of the box's z slices), and the slices z0 to z1 (exclusive,
  // grid coordinates) of the box.
  void unlinkSlices(KYXUtils::Job* job);
  void unlinkSlices(int z0, int z1);
  // The removal of a body from its core: its nodes leave the grid and its per-step voxel data is released.
  void removeFromGrid();
  // The body's surface record in a grid cell (not its inside record); null when it has none there.
  VoxelGeomData* findSurfaceRecord(int64_t cellIndex) const;
  // Whether emitting crossings make surface emission points: a solid or source scene body without points.
  bool buildsSurfacePoints() const;
  // The body's source volume in voxels as the last voxelisation counted it (volumeScore counts 100 per inside
  // voxel and the body's share of each surface voxel): the initial fill and the emission rates of volume
  // sources read it.
  double sourceVolumeVoxels() const { return double(volumeScore) / 100.0; }

  // The voxelisation passes (CoreRigidBodyVoxelize.cpp): job bodies that the core's voxelizator runs on all
  // its jobs once it has filled its parameter block for this body. Each job stores its result in the
  // voxelizator's voxReturnStatus.
  void markGridVoxels(KYXUtils::Job* job);
  void voxelizeByRays(KYXUtils::Job* job);
  void voxelizeFromParticles(KYXUtils::Job* job);
  // Called by voxelizeByRays in runs that build geometry; false when a surface leak was found.
  bool finishVoxels(KYXUtils::Job* job);
  // Whether a ray-pass run reads its hit maps back: only the volume points of a grid-solver volume source
  // look hits up, in runs that build geometry. Other runs leave the maps empty (the voxelizator empties them
  // after every run, so that nothing else can read them).
  bool readsHitMaps(bool buildGeometry) const;
  void assignSurfacePoints(KYXUtils::Job* job);
  // Records a crossing of the ray along axis on voxel line (a, b) (the two other axes in cyclic order) in
  // voxel j along the ray: the voxels around the line get the surface bit and, when geometry is built, the
  // crossing on their edge. position: the crossing in scene units.
  void markCrossing(int jobIndex, int axis, int a, int b, int j, const HitPoint& hit,
                    const LmUtils::Vector& position);
  // Finds or makes this body's surface record of a grid cell and adds the crossing of edge `edge`.
  void addSurfaceCell(int jobIndex, int edge, int startCorner, int endCorner, const HitPoint& hit,
                      const LmUtils::Vector& position, const Vec3i& cell);
  // Drops the crossings of a record that no neighbouring cell confirms and rebuilds it; an inconsistent
  // record ends closed.
  void fixSurfaceCell(int64_t cellIndex, const Vec3i& cell, float scale);

  // Whether a voxel byte counts as covered by the body, for the solver kind of the core.
  bool isCovered(uint8_t voxelByte) const;
  // Inline: the passes ask it for every voxel of the box and its neighbours.
  static bool isCovered(uint8_t voxelByte, bool inverted, bool flipSolver) {
    const bool inside = (voxelByte & kInside) == kInside;
    const bool surface = (voxelByte & kSurface) != 0;
    return flipSolver ? ((inside != inverted) || surface) : ((inside || surface) != inverted);
  }
  // World length of one grid cell (the core's cell size): converts the body's grid-space motion to world
  // units.
  double getSceneScale() const;
  // The rotation vector taking the axes a (rows) to the axes b (rows).
  static void rotationBetween(const double a[3][3], const double b[3][3], double w[3]);

  int32_t flags;
  KYXUtils::KyxString name;
  int32_t lastSourceId;
  int32_t prePassA, prePassB;
  FluidCoreBase* solver;
  KYXUtils::KyxArray<unsigned char, uint64_t, 1, 1> voxelFlags;
  // The liquid solver keeps here how much of each mass voxel an active body covers.
  KYXUtils::KyxArray<unsigned char, uint64_t, 1, 1> voxelFlags2;
  int64_t reserved[2];
  // Updates still owed to the body: 2 after attach, 1 when the container walls must be voxelised again.
  int32_t attachState;
  KYXUtils::KyxArray<SrcPoint, int, 0, 1> surfacePoints;
  KYXUtils::KyxArray<VoxelGeomAllocator<SrcPoint>, int, 0, 0> pointAllocators;
  HitPoint defaultSource;
  KYXUtils::KyxArray<VariableSourceParams, int, 0, 1> volumeParams;
  KYXUtils::KyxArray<VariableSourceParams, int, 0, 1> surfaceParams;
  // Per worker thread: the ray hit of a grid cell by the cell's linear index.
  KYXUtils::KyxArray<LmUtils::HashMap<uint64_t, HitPoint>, int, 0, 0> hitMaps;
  // Per worker thread: the number of emission points of a voxel by its running index.
  KYXUtils::KyxArray<LmUtils::HashMap<uint64_t, int>, int, 0, 0> countMaps;
  KYXUtils::KyxArray<int, int, 1, 1> sliceCursor;
  KYXUtils::KyxArray<int, int, 1, 1> sliceTotal;
  VoxelBox voxelBox;
  SceneRigidBody* sceneBody;
  // 100 per inside voxel, (1 - covered fraction) x 100 per surface voxel; under `lock`.
  int64_t volumeScore;
  LmUtils::CriticalSection lock;
  std::atomic<int64_t> markedVoxels;
  double mass;
  double massFactor;
  double localCentre[3];
  // Lever-arm origin of addForceAtPoint.
  double worldCentre[3];
  float rotationA[9];
  // A 3 x 3 matrix and a translation.
  float rotationB[12];
  // Three axis vectors and a translation.
  float bodyFrame[12];
  double inertiaScale;
  double force[3];
  double torque[3];
  double linearVelocity[3];
  // Rotation vector per unit time.
  double angularVelocity[3];
  double previousLinearVelocity[3];
  double previousAngularVelocity[3];
  VoxelBox coarseBox;
  // The record every inside voxel of the body links to.
  VoxelGeomData ownGeom;
  KYXUtils::KyxArray<VoxelGeomAllocator<VoxelGeomData>, int, 0, 0> geomAllocators;
  KYXUtils::KyxArray<VoxelGeomListAllocator, int, 0, 0> listAllocators;

 private:
  // The parameter record of a slice, made on first use; null for a negative slice or without memory.
  VariableSourceParams* sourceParams(bool surface, int slice);
  // The scene body's source values at a cell, starting from the body's own record.
  void querySourceAt(const int cell[3], HitPoint& record);
};
