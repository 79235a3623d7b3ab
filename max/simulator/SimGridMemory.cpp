// The grid's storage figure and the camera-fitted expansion limits of an adaptive grid.
#include "max/simulator/SimComponentMax.h"
#include "platform/host/CameraObject.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "shading/CameraExpansion.h"
#include "sim/core/solver/FluidCoreBase.h"
#include "sim/grid/FluidCoreGrid.h"

// The cell count comes from the solver when there is one, otherwise from the grid dimensions at t.
// The byte figure is the cost of one cell times that count, so voxels must be set first.
void SimComponentMax::getVoxelMemory(TimeValue t, int64_t& bytes, int64_t& voxels) {
  if (solver) {
    voxels = solver->getVoxelCount();
  } else {
    // The cast on the first factor makes the whole product 64-bit. A grid of 2000 x 2000 x 2000
    // has 8,000,000,000 cells, more than a 32-bit integer holds.
    voxels = static_cast<int64_t>(getGridCells(0, t)) * getGridCells(1, t) * getGridCells(2, t);
  }
  unsigned mask = 0;
  getGridChannelMask(mask);
  bytes = FluidCoreGrid::bytesPerCell(mask, getInt("advtype", t, 0), isLiquidGridResim()) * voxels;
  // Without preallocation the adaptive grid's storage may have to be copied as it grows.
  if (getInt("adaptive", t, 0) > 0 && getInt("prealloc_mem", t, 0) == 0) bytes *= 2;
}

// limits must have room for six integers: the three negative expansions, then the three positive
// ones. They are filled before the camera is looked at, so each early return leaves the plain
// expansion limits as the answer.
void SimComponentMax::getAdaptiveLimits(const Matrix3& nodeTm, TimeValue t, float cellSize, int* limits) {
  getExpansionLimits(t, limits);
  if (getInt("usegridfitcamera", t, 0) == 0) return;
  INode* cameraNode = getNode("grid_fit_camera", t, 0);
  if (!cameraNode) return;
  Object* object = cameraNode->EvalWorldState(t).obj;
  // This check has to come before the cast below, since the picked node may evaluate to something
  // other than a camera.
  if (!object || object->SuperClassID() != CAMERA_CLASS_ID) return;
  auto* camera = static_cast<CameraObject*>(object);

  const Matrix3 cameraTm = cameraNode->GetNodeTM(t);
  const Point3 position = cameraTm.GetRow(3);
  // A camera looks along its own negative z axis, hence the sign on row 2.
  const Point3 direction = -cameraTm.GetRow(2);
  const Point3 up = cameraTm.GetRow(1);
  const Point3 right = cameraTm.GetRow(0);
  const float p[3] = {position.x, position.y, position.z};
  const float d[3] = {direction.x, direction.y, direction.z};
  const float u[3] = {up.x, up.y, up.z};
  const float r[3] = {right.x, right.y, right.z};
  float tm[12];
  // Flattens the node's matrix row by row, so the three axes take elements 0 to 8 and the
  // translation 9 to 11.
  for (int row = 0; row < 4; ++row) {
    const Point3 v = nodeTm.GetRow(row);
    tm[row * 3] = v.x;
    tm[row * 3 + 1] = v.y;
    tm[row * 3 + 2] = v.z;
  }
  // The image's shape as rendered: its size in pixels times the pixel aspect.
  Interface* ip = GetCOREInterface();
  // The cast prevents an integer division: 1920 x 1080 with a pixel aspect of 1 gives about 1.78
  // instead of 1. A height of zero falls back to a square image.
  const float aspect = ip->GetRendHeight() > 0
                           ? static_cast<float>(ip->GetRendWidth()) / ip->GetRendHeight() * ip->GetRendApect()
                           : 1.0f;

  GridExpansion expansion{{limits[0], limits[1], limits[2]}, {limits[3], limits[4], limits[5]}};
  limitExpansionToCamera(expansion, getGridCells(0, t), getGridCells(1, t), getGridCells(2, t), cellSize, tm,
                         2, p, d, u, r, camera->IsOrtho() != 0, camera->GetFOV(t),
                         camera->GetManualClip() != 0, camera->GetClipDist(t, CAM_HITHER_CLIP),
                         camera->GetClipDist(t, CAM_YON_CLIP), aspect);
  for (int k = 0; k < 3; ++k) {
    limits[k] = expansion.negative[k];
    limits[k + 3] = expansion.positive[k];
  }
}
