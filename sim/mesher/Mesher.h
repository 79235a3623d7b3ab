// The mesher: turns one scalar grid channel into a triangle mesh by marching cubes on parallel jobs, and
// smooths the mesh it built. One Mesher serves one request at a time; only its job set survives a build.
#pragma once

#include <atomic>
#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxKDTree.h"
#include "kyxutils/KyxParallel.h"
#include "kyxutils/SegmentTriangle.h"
#include "sim/mesher/KyxModifiableMesh.h"
#include "sim/mesher/MesherParams.h"

class LiquidParticleSet;

// Scene geometry that carves the channel before a build (the simulator's gizmo node): a triangle-mesh tree
// whose ray query reports hit types (1 front face, 2 back face) and whose object normal is the surface normal
// at a hit.
struct MesherCutter {
  KYXUtils::KyxKDTree* tree;
  // Cut away the inside of the cutter instead of the outside.
  uint8_t invert;
  LmUtils::Transform cutterToWorld;
  LmUtils::Transform worldToNode;
  LmUtils::Transform nodeToGrid;
};

// What the jobs of a build read: the mesh they fill, the parameters and the cutter (null for none).
struct MesherBuildArgs {
  KyxModifiableMesh* mesh;
  MesherParams* params;
  MesherCutter* cutter;
};

class Mesher : public KYXUtils::KyxParallel {
 public:
  Mesher() = default;
  ~Mesher() override;

  // One phase (the job's argument, 0 to 3) of the build on the job's range of scan cells.
  void doParallelJob(KYXUtils::Job* job) override;
  const char* getName() override;

  // Meshes `channel` (gridSize values, x fastest) at the parameters' surface level into `mesh`, in grid-cell
  // coordinates with per-vertex triangle lists, after carving it with the cutter when one is given. Consumes
  // the channel: it is empty afterwards. An empty mesh means no surface or a failure. threadCount -1 takes
  // the default job count.
  void build(KYXUtils::KyxArray<float, int64_t>& channel, MesherParams& params, MesherCutter* cutter,
             KyxModifiableMesh& mesh, int threadCount);
  // Relaxes interior vertices over their triangle fans for `passes` passes (ordinary mode), or moves them to
  // their fan centroids while their pass limit (tag) allows (variable mode).
  void smoothSurface(KyxModifiableMesh& mesh, MesherParams& params, int passes, MesherCutter* cutter,
                     bool variable);
  // One smoothing pass on the job's range of the index list.
  void smoothingPassJob(KYXUtils::Job* job);

  void* buildArgs = nullptr;
  int32_t scanSize[3] = {0, 0, 0};
  int32_t scanStride[3] = {0, 0, 0};
  KYXUtils::KyxArray<char, int64_t> cellFlags;
  KYXUtils::KyxArray<int, int64_t, 1> cellEdgeStart;
  KYXUtils::KyxArray<int, int> edgeVertices;
  KYXUtils::KyxArray<int, int64_t> edgeMidpoints;
  int64_t subdivBaseCount = 0;
  int64_t subdivCount = 0;
  float avgWaveHeight = 0.0f;
  float* channelData = nullptr;
  LiquidParticleSet* liquidParticles = nullptr;

  // Seconds of the build's timed steps (cell map, vertices, cubes of interest, triangles, vertex lists,
  // cutter), as the build's log lines report them; kept for the benchmark.
  double stepSeconds[6] = {0, 0, 0, 0, 0, 0};

 private:
  void scanMapJob(KYXUtils::Job* job);
  void edgeVerticesJob(KYXUtils::Job* job);
  void cubesOfInterestJob(KYXUtils::Job* job);
  void trianglesJob(KYXUtils::Job* job);
  // Carves the channel along the grid lines of every axis (lines shared out by job) and empties the cut-away
  // cells of the job's range.
  void cutterJob(KYXUtils::Job* job);
  void freeScratch();

  // Set by a job whose local arrays could not grow; the build then discards its mesh.
  std::atomic<bool> jobFailed{false};
};
