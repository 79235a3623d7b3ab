// Nearest-point queries over a cloud of points (a path's sample points for the follow-path force), answered
// from a lattice that holds, per lattice point, the index of the nearest cloud point found by region growing.
//
// The owner fills `points` (and optionally one normal per point in `normals`) in lattice coordinates, where
// lattice point (x, y, z) sits at the position (x, y, z); then calls setResolution and build, and queries
// with positions in the same coordinates. With normals, growth is one-sided: a point's claim spreads only to
// cells on the same side of its plane (through the point, along its normal) as the cell it spreads from.
//
// build runs its passes on parallel jobs: cells are claimed lock-free by atomic exchange, each job gathers
// the cells it changed and appends them to the shared work list in its ordered turn, so the lists come out
// the same in every run. findNearest only reads and may run on many threads at once once build has returned.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxParallel.h"
#include "lmutils/base/InterlockedCounter.h"
#include "lmutils/base/MathTypes.h"

namespace KYXUtils {

class PointCloudDistanceMeasurer : public KyxParallel {
 public:
  // Cell values besides point indices.
  static constexpr LONG kNoPoint = -1;
  static constexpr LONG kBusy = -2;
  // Room each work list gets at the start of a build.
  static constexpr int kWorkListRoom = 1000000;

  PointCloudDistanceMeasurer();
  ~PointCloudDistanceMeasurer() override;

  const char* getName() override;

  // Sets the lattice size and makes every cell empty. A negative size counts as 0; a lattice that cannot be
  // allocated is left without cells (build then answers false).
  void setResolution(const int32_t size[3]);
  // Fills the cells from the points; true when at least one cell was claimed. False, with the cells emptied,
  // without points, when no point lies inside the lattice, when the normals are given but not one per point,
  // or when memory runs out. Every build starts from empty cells.
  bool build();
  // The index of the point nearest to p among the points held by p's cell (p clamped into the lattice) and
  // the 7 cells towards the upper corner, with its squared distance through distSq; -1 when there are no
  // cells or none of these cells holds a point (with one-sided growth some cells may stay empty).
  int findNearest(const LmUtils::Vector& p, float* distSq) const;

  // The job bodies of build.
  void seedJob(Job* job);
  void propagateJob(Job* job);
  // Offers a cell to a point: the cell's linear index when the point now holds it (the cell was empty or the
  // point is strictly nearer to the lattice point than the cell's point), -1 otherwise or when the cell lies
  // outside the lattice.
  int64_t claimCell(const int32_t cell[3], int point);

  int32_t gridSize[3] = {0, 0, 0};
  KyxArray<LmUtils::InterlockedCounter, uint64_t, 0, 1> cells;
  KyxArray<int, uint64_t, 0, 1> cellPoints;
  KyxArray<LmUtils::Vector, int, 0, 1> points;
  KyxArray<LmUtils::Vector, int, 0, 1> normals;

  // The work lists of a running build, reached by the jobs through userData.
  struct WorkLists;

 private:
  // Appends a job's changed cells to the list collecting this pass, in the job's turn.
  void publish(Job* job, const KyxArray<uint64_t, int, 0, 1>& local);
};

}  // namespace KYXUtils
