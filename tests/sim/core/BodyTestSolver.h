// A solver core with a real voxel grid for the rigid-body tests, and the core body it creates: the body
// voxelises itself as the solver variants do (voxel box, then the voxelizator's ray pass with geometry).
#pragma once

#include <atomic>
#include <vector>

#include "kyxutils/KyxParallel.h"
#include "sim/core/grid/BaseGrid3D.h"
#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/core/bodies/SceneRigidBody.h"

namespace CoreTest {

// Voxelises through the voxelizator owned by its solver, so the settings written there are shared
// by all bodies of that solver and are set again before each pass. The counters let a test see how
// often the voxel data was built and dropped.
class TestCoreBody : public CoreRigidBody {
 public:
  void freeVoxelData() override {
    ++freed;
    voxelFlags.freeMem();
    surfacePoints.setSize(0);
    geomAllocators.setSize(0);
    listAllocators.setSize(0);
  }

  // Returns 1 on success and 2, with a message, when the ray pass fails. An empty voxel box also
  // returns 1, without touching the voxelizator. The body leaves the grid first, before
  // computeVoxelBox works out the new box.
  int voxelize(SceneRigidBody* body, KYXUtils::KyxString& message) override {
    ++voxelizeCalls;
    unlinkFromGrid();
    const Vec3i size = solver->getGridSize();
    if (computeVoxelBox(size.x, size.y, size.z) == kBoxEmpty) return 1;
    FluidCoreBase::RigidBodyVoxelizator& vz = solver->voxelizator;
    vz.cellScale = solver->cellSubdivision;
    vz.buildGeometry = buildGeometry;
    vz.rebuildCaches = false;
    const bool ok = vz.voxelize(this);
    if (body->flags & (SceneRigidBody::kSolid | SceneRigidBody::kSource)) vz.collectSurfaceSrcPoints(this);
    if (!ok) message = "voxelization failed";
    return ok ? 1 : 2;
  }

  // The flag byte of a grid voxel; 0 outside the voxel box.
  uint8_t byteAt(int x, int y, int z) const {
    const VoxelBox& b = voxelBox;
    if (x < b.minX || x >= b.maxX || y < b.minY || y >= b.maxY || z < b.minZ || z >= b.maxZ) return 0;
    // Flags are stored x fastest, then y, then z, relative to the box minimum; the maxima are
    // exclusive. With minima (2, 3, 4) and maxima (5, 7, 9), voxel (3, 4, 5) gives (1 * 4 + 1) * 3
    // + 1 = 16.
    const uint64_t i = (uint64_t(z - b.minZ) * uint64_t(b.maxY - b.minY) + uint64_t(y - b.minY)) *
                           uint64_t(b.maxX - b.minX) +
                       uint64_t(x - b.minX);
    // The box can outlast its flags, so an index beyond the stored count reads as 0 too.
    return i < voxelFlags.count ? voxelFlags[i] : 0;
  }

  bool buildGeometry = true;
  int voxelizeCalls = 0;
  int freed = 0;
};

class BodyTestSolver : public FluidCoreBase {
 public:
  BodyTestSolver(Vec3i gridSize, int threads, int kind = kGridSolver)
      : FluidCoreBase(nullptr, 1.0f, kind), size(gridSize), voxelGrid(nullptr, nullptr) {
    threadCount = threads;
    // The size has to be set before the allocation, which takes its voxel count from the grid.
    voxelGrid.setGridSize(size.x, size.y, size.z);
    voxelGrid.allocVoxels(voxelGrid.getVoxelCount());
    grid = &voxelGrid;
  }
  // Deletes the bodies while voxelGrid still exists. Emptying the list and clearing grid keeps the
  // base destructor, which runs after voxelGrid is destroyed, from meeting dangling pointers.
  ~BodyTestSolver() override {
    for (CoreRigidBody* body : rigidBodies) delete body;
    rigidBodies.setSize(0);
    grid = nullptr;
  }

  Vec3i getGridSize() override { return size; }
  // Plain offset addition: neither side nor the grid border is checked.
  int64_t getNeighbourIndex(int64_t index, int side) override {
    return index + voxelGrid.neighbourOffset[side];
  }
  void setVoxelChannel(int64_t, int, const void*) override {}
  void getVoxelChannel(int64_t, int, void*) override {}
  void simThread(int) override {}
  bool getGridChannelFromCore(int, GridChannelProxy<float>*, float*, float*) override { return false; }
  void unmarkVoxel(const GridVoxelRef&) override {}
  void releaseVoxel(const GridVoxelRef&) override {}
  // The last index per axis, but at least 1: size 64 gives 63, while sizes 2 and 1 both give 1.
  Vec3i getMaxVoxelCoords() override {
    return {size.x > 1 ? size.x - 1 : 1, size.y > 1 ? size.y - 1 : 1, size.z > 1 ? size.z - 1 : 1};
  }
  bool initCore(int, int, int, uint32_t, const ResimSettings*, KestrixFrameData*) override { return true; }
  CoreRigidBody* createRigidBody() override { return new TestCoreBody(); }
  void copyGridChannelsToCore(uint32_t, GridChannelProxy<float>*, const Vec3i&) override {}
  void applyVoxelForce(int64_t, const LmUtils::Vector&, int, uint32_t) override {}
  void applyParticleForce(SimParticleSystemBase*, int64_t, const LmUtils::Vector&, int) override {}
  void moveGrid(const int32_t*) override {}
  int64_t getMemoryUsage() override { return 0; }
  void injectAtPoint(const LmUtils::Vector&, const void*, bool) override {}
  int sampleAtPoint(const LmUtils::Vector&, void*, bool) override { return 0; }
  bool occupyVoxel(const Vec3i&, bool, bool) override {
    ++occupied;
    return true;
  }
  void setBoundarySide(int side, int kind) override { boundaryCalls.push_back({side, kind}); }
  void onRigidBodiesUpdated() override { ++updatedCalls; }

  // The unchecked cast relies on every listed body coming from createRigidBody.
  TestCoreBody* body(int i) { return static_cast<TestCoreBody*>(rigidBodies[i]); }

  // Runs the geometry-list job on `threads` jobs of a parallel object of the test's own.
  void buildGeomLists(int threads) {
    KYXUtils::KyxParallel jobs;
    jobs.createJobs(nullptr, threads, nullptr, nullptr);
    jobs.runMTJobProc(static_cast<FluidCoreBase*>(this), &FluidCoreBase::buildVoxelGeomLists, nullptr);
  }

  Vec3i size;
  BaseGrid3D voxelGrid;
  // Atomic, so occupyVoxel may count from several jobs at once; the two records below have no such
  // protection.
  std::atomic<int> occupied{0};
  int updatedCalls = 0;
  std::vector<std::pair<int, int>> boundaryCalls;
};

}  // namespace CoreTest
