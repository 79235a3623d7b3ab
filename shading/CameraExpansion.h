// Limits the growth of an adaptive grid to what a camera sees: the grid box extended by the allowed growth is
// cut by the camera's frustum, and each side may grow only as far as the part still in view reaches.
#pragma once

#include <cstdint>

// Cells the grid may grow on each side.
struct GridExpansion {
  // -x, -y, -z.
  int32_t negative[3];
  // +x, +y, +z.
  int32_t positive[3];
};

// The camera is given in world space (position, viewing direction, up and right vectors, horizontal field of
// view in radians, near and far distances used when `clipping`, aspect = width / height); the grid by its
// size, cell size, node transform (12 floats: axis rows, then translation) and up axis. An orthographic
// camera cuts nothing; a camera that sees nothing of the extended box sets every value to 0; a transform that
// cannot carry the frustum leaves the expansion as it was.
void limitExpansionToCamera(GridExpansion& expansion, int nx, int ny, int nz, float cellSize,
                            const float nodeTm[12], int upAxis, const float camPosition[3],
                            const float camDirection[3], const float camUp[3], const float camRight[3],
                            bool orthographic, float fieldOfView, bool clipping, float nearDistance,
                            float farDistance, float aspect);
