/*
 * Fills a float grid with a texture's green channel, one sample per cell. voxelizeSurfaceTexture
 * sizes the grid, derives the voxel transforms, updates the texture and then starts the workers,
 * which write disjoint index ranges and share the texture and transforms.
 */
#include "max/viewport/MTVoxelizeTextureMax.h"

#include <chrono>
#include <new>

#include "kyxutils/Log.h"
#include "max/render/TextureSampler.h"
#include "max/viewport/MesherParamsMax.h"
#include "platform/host/INode.h"
#include "platform/host/Texmap.h"

void RendComponentMaxGUI::MTVoxelizeTextureMax::doParallelJob(KYXUtils::Job* job) {
  if (!texture || !output || job->begin >= job->end) return;
  TextureSampler sampler;
  sampler.setSamplePoint(Point3(0.0f, 0.0f, 0.0f), Point3(0.0f, 0.0f, 0.0f), time, voxelToWorld,
                         voxelToObject);
  const int64_t nx = gridSize[0], ny = gridSize[1];
  // Splits the flat start index into coordinates. On a 4 x 3 grid in x and y, index 17 gives x =
  // 1, y = 1, z = 1, and 1 + 4 + 12 = 17.
  int64_t x = job->begin % nx, y = (job->begin / nx) % ny, z = job->begin / (nx * ny);
  for (int64_t i = job->begin; i < job->end; ++i) {
    const Point3 voxel(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    sampler.samplePoint = voxel;
    sampler.sampleCoords = voxel;
    sampler.objectBox = Box3(voxel, voxel);
    output[i] = texture->EvalColor(sampler).g;
    if (++x == nx) {
      x = 0;
      if (++y == ny) {
        y = 0;
        ++z;
      }
    }
  }
}

namespace {

// The 3x4 rows of a transform (axes, then translation).
void voxelizeRowsOf(const Matrix3& m, float rows[12]) {
  for (int r = 0; r < 4; ++r) {
    const Point3 row = m.GetRow(r);
    rows[3 * r] = row.x;
    rows[3 * r + 1] = row.y;
    rows[3 * r + 2] = row.z;
  }
}

}  // namespace

bool RendComponentMaxGUI::voxelizeSurfaceTexture(MesherParamsMax& settings,
                                                 KYXUtils::KyxArray<float, int64_t>& grid, INode* node,
                                                 TimeValue t) {
  const auto start = std::chrono::steady_clock::now();
  Texmap* texture = getTexmap("stex", 0, 0);
  // Having no texture counts as success, and the grid is left as it was.
  if (!texture) return true;
  const int64_t voxelCount = int64_t(settings.gridSize[0]) * settings.gridSize[1] * settings.gridSize[2];
  if (voxelCount <= 0 || !grid.setSize(voxelCount, nullptr, true)) return false;
  // The job object is created once and kept for later calls, so every field it uses is set again
  // below.
  if (!voxelizeJob) voxelizeJob = new (std::nothrow) MTVoxelizeTextureMax;
  if (!voxelizeJob) return false;
  // The grid's cells in object space: the inverse of the object-to-grid transform.
  Matrix3 objectToGrid;
  const LmUtils::Transform& g = settings.nodeToGrid;
  // The host multiplies row vectors, so each column of the grid transform, the image of one axis,
  // becomes a row here.
  for (int r = 0; r < 3; ++r)
    objectToGrid.SetRow(r, Point3(g.matrix.col[r].x, g.matrix.col[r].y, g.matrix.col[r].z));
  objectToGrid.SetRow(3, Point3(g.offset.x, g.offset.y, g.offset.z));
  const Matrix3 voxelToObject = Inverse(objectToGrid);
  // Host products apply the left factor first: voxel to object, then object to world. Without a
  // node, world and object space coincide.
  const Matrix3 voxelToWorld = node ? voxelToObject * node->GetObjectTM(t) : voxelToObject;
  MTVoxelizeTextureMax& job = *voxelizeJob;
  job.texture = texture;
  for (int a = 0; a < 3; ++a) job.gridSize[a] = settings.gridSize[a];
  job.output = grid.data;
  job.time = t;
  voxelizeRowsOf(voxelToWorld, job.voxelToWorld);
  voxelizeRowsOf(voxelToObject, job.voxelToObject);
  Interval valid = FOREVER;
  // Must come before the run, so that the workers evaluate a texture already prepared for time t.
  texture->Update(t, valid);
  job.createJobs(nullptr, meshThreads, nullptr, nullptr);
  job.distributeRange(voxelCount);
  job.run(0, nullptr);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  KYXUtils::logMessage(0, "#surface texture to grid: voxelCount:%d t: %f\n", static_cast<int>(voxelCount),
                       seconds);
  return true;
}
