// The mesher: turns one scalar grid channel into a triangle mesh by marching cubes on parallel jobs, and
// smooths the mesh it built. One Mesher serves one request at a time; only its job set survives a build.
#pragma once

#include <atomic>
#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxKDTree.h"
#include "kyxutils/KyxParallel.h"
#include "kyxutils/SegmentTriangle.h"
#include "lmutils/base/InterlockedCounter.h"
#include "sim/mesher/KyxModifiableMesh.h"
#include "sim/mesher/MesherParams.h"

class KestrixFrameData;
namespace KYXUtils {
class KyxString;
}

// The liquid particles that guide the smoothing: positions in the grid coordinates of the mesh (owned by the
// frame), their radius and number.
struct LiquidParticleSet {
  const float* positions;
  float radius;
  int32_t count;
};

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

// The grid-space position of a corner of the under-water cap (bit 0 right side, bit 1 lower side).
LmUtils::Vector getUnderwaterCapCorner(int corner, const MesherParams& params);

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

  // Per-cell lists of the liquid particles of the smoothing.
  struct ParticleCellIndex {
    int32_t size[3] = {0, 0, 0};
    // Per particle: the next particle of its cell, -1 at the end.
    KYXUtils::KyxArray<int32_t, int> nextParticle;
    // Per cell: its particle count; sized only on request.
    KYXUtils::KyxArray<int32_t, int64_t> cellCounts;
    // Per cell: its first particle; -1 empty, -2 while a job inserts into it.
    KYXUtils::KyxArray<LmUtils::InterlockedCounter, int64_t> cellHeads;
  };
  // Sizes the lists for a grid and a particle count, all empty; false (logged) when they cannot be had.
  bool buildParticleCells(ParticleCellIndex& index, const int32_t* gridSize, int particleCount,
                          bool withCounts);
  // Inserts the particles of the job's range into their cells.
  void insertParticlesJob(KYXUtils::Job* job);
  // Moves every vertex of the smoothing's index list along its normal toward the particles' surface.
  void liquidAttractionJob(KYXUtils::Job* job);

  // Turns the built meshes into the final one (the first): ocean extension over all of them, smoothing,
  // displacement, ocean subdivision and normal detail, normals and their smoothing, the under-water cap.
  // False when the ocean extension or an allocation failed; the first mesh then still has unit normals
  // wherever its vertex lists allow.
  bool postProcessMesh(KyxModifiableMesh** meshes, MesherParams** params, int count, bool renderDetail,
                       LiquidParticleSet* particles, MesherCutter* cutter, int threads);
  void normalsJob(KYXUtils::Job* job);
  void displacementJob(KYXUtils::Job* job);
  void normalSmoothingJob(KYXUtils::Job* job);
  // The mean vertical displacement along the camera's horizontal view direction; 0 outside the ocean modes.
  float averageWaveHeight(MesherParams& params);

  // One subdivision pass: the new midpoint vertices of the edges whose image is longer than the limits.
  void subdivisionJob(KYXUtils::Job* job);
  // Splits the triangles by edgeMidpoints; true when triangles were added and the lists rebuilt.
  bool splitTriangles(KyxModifiableMesh& mesh);

  // Per vertex the number of variable smoothing passes, from its fan against a pixel's footprint.
  void passLimitJob(KYXUtils::Job* job);
  // Blends a normal from displacement sampled ten wave heights apart into far vertices' normals.
  void normalDetailJob(KYXUtils::Job* job);
  void detailSamplePoints(const MesherParams& params, const LmUtils::Vector& point, LmUtils::Vector* out);
  void displaceSamplePoints(MesherParams& params, LmUtils::Vector* points, int groupCount, int jobIndex);

  // The ocean extension to the camera's horizon; the meshes are merged into the first.
  bool extendOcean(KyxModifiableMesh** meshes, MesherParams** params, int n);
  void mergeMeshes(KyxModifiableMesh** meshes, MesherParams** params, int n, bool withBasePositions);
  // Moves the row limit u outward by step while the row's displaced points stay near the image.
  void extendRowSide(MesherParams** params, int n, int maxSteps, float step, float v, int width, float& u);
  bool isOutsideAllGrids(const LmUtils::Vector& point, MesherParams** params, int n);
  bool isInsideAnyGrid(const LmUtils::Vector& point, MesherParams** params, int n);
  // The distance between the level-plane points of neighbouring pixels; -1 when a ray misses the plane.
  float oceanSampleSpacing(MesherParams& params, float u, float v);
  bool flattenTransitionVertex(KyxModifiableMesh& mesh, int vertex, float width, float level, const int* axes,
                               const int32_t* gridSize, bool seed);
  int nearestLoopVertex(const KyxModifiableMesh& mesh, int start, const KYXUtils::KyxArray<int, int>& loop,
                        int vertex, int ignoredAxis);
  // Displaces plane points with the first parameters and projects them: (pixel x, pixel y, depth) each.
  void displaceAndProjectPoints(MesherParams& params, LmUtils::Vector* out, const LmUtils::Vector* points,
                                int count);

  void* buildArgs = nullptr;
  int32_t scanSize[3] = {0, 0, 0};
  int32_t scanStride[3] = {0, 0, 0};
  KYXUtils::KyxArray<char, int64_t> cellFlags;
  KYXUtils::KyxArray<int, int64_t, 1> cellEdgeStart;
  KYXUtils::KyxArray<int, int> edgeVertices;
  ParticleCellIndex cellIndex;
  KYXUtils::KyxArray<int, int64_t> edgeMidpoints;
  int64_t subdivBaseCount = 0;
  int64_t subdivCount = 0;
  float avgWaveHeight = 0.0f;
  float* channelData = nullptr;
  LiquidParticleSet* liquidParticles = nullptr;

  // Seconds of the build's timed steps (cell map, vertices, cubes of interest, triangles, vertex lists,
  // cutter), as the build's log lines report them; kept for the benchmark.
  double stepSeconds[6] = {0, 0, 0, 0, 0, 0};
  // Seconds of the last post-processing's timed steps (extension, smoothing, displacement, normals, detail,
  // normal smoothing), as its log lines report them; kept for the benchmark.
  double postSeconds[6] = {0, 0, 0, 0, 0, 0};

 private:
  void scanMapJob(KYXUtils::Job* job);
  void edgeVerticesJob(KYXUtils::Job* job);
  void cubesOfInterestJob(KYXUtils::Job* job);
  void trianglesJob(KYXUtils::Job* job);
  // Carves the channel along the grid lines of every axis (lines shared out by job) and empties the cut-away
  // cells of the job's range.
  void cutterJob(KYXUtils::Job* job);
  void freeScratch();
  // The displaced projection of a plane point (used by the extension's limits).
  MesherCamera::Projection displacedProjection(MesherParams& params, const LmUtils::Vector& point);
  // Runs a job procedure over [0, n) of the mesh's vertices, split by job 0 at the start of each job.
  void runVertexJob(void (Mesher::*method)(KYXUtils::Job*));

  // Phases 1 and 3 append in scan order without turns: the jobs take blocks of scan cells as they come free
  // and note, per block, where its output starts in their local arrays and how much there is (phase 1:
  // vertices, edge triples, cells; phase 3: triangles). Then job 0 gives every block its place in the
  // shared arrays and grows them by the totals (grow(totals)), and every job copies its own blocks there.
  struct CellBlock {
    int32_t job = 0;
    int64_t localStart[3] = {0, 0, 0};
    int64_t count[3] = {0, 0, 0};
    int64_t sharedStart[3] = {0, 0, 0};
  };
  // False when the job has nothing to copy: the run was aborted, a job failed or an array could not grow
  // (jobFailed is set then). Every job of the run calls it.
  template <class Grow>
  bool claimBlocks(KYXUtils::Job* job, int kinds, Grow&& grow);
  // The first scan cell of block b (b = the block count gives the end of the grid).
  int64_t blockBegin(int64_t b) const;

  // The next unclaimed index of a run whose jobs take their work in blocks as they come free.
  std::atomic<int64_t> workCursor{0};
  // Set by a job whose local arrays could not grow; the build then discards its mesh.
  std::atomic<bool> jobFailed{false};
  KYXUtils::KyxArray<CellBlock, int> cellBlocks;
};
