#include <gtest/gtest.h>

#include <cmath>

#include "shading/CameraExpansion.h"

namespace {

const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// A 10^3 grid of unit cells (voxel (x, y, z) is world (x - 5, y - 5, z)) that may grow 10 cells on every
// side, seen by a camera on the +x side looking along -x over a 120 degree view.
struct Scene {
  GridExpansion run(bool orthographic, bool clipping, float nearDistance, const float direction[3]) {
    GridExpansion e = {{10, 10, 10}, {10, 10, 10}};
    const float position[3] = {108.0f, 0.0f, 5.0f};
    const float up[3] = {0.0f, 0.0f, 1.0f};
    const float right[3] = {0.0f, direction[0] < 0.0f ? 1.0f : -1.0f, 0.0f};
    limitExpansionToCamera(e, 10, 10, 10, 1.0f, kIdentity, 2, position, direction, up, right, orthographic,
                           float(120.0 * M_PI / 180.0), clipping, nearDistance, 1000.0f, 1.0f);
    return e;
  }
  const float towards[3] = {-1.0f, 0.0f, 0.0f};
  const float away[3] = {1.0f, 0.0f, 0.0f};
};

void expectExpansion(const GridExpansion& e, const int32_t want[6]) {
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(e.negative[a], want[a]) << "negative " << a;
    EXPECT_EQ(e.positive[a], want[3 + a]) << "positive " << a;
  }
}

TEST(CameraExpansion, LimitsByView) {
  Scene s;
  const int32_t all[6] = {10, 10, 10, 10, 10, 10};
  const int32_t none[6] = {0, 0, 0, 0, 0, 0};
  // The whole extended box is in view.
  expectExpansion(s.run(false, false, 0.0f, s.towards), all);
  // Looking away: nothing in view.
  expectExpansion(s.run(false, false, 0.0f, s.away), none);
  // Orthographic: no planes, nothing changes, wherever it looks.
  expectExpansion(s.run(true, true, 100.0f, s.away), all);
  // The near plane at world x = 8 (voxel 13): the grid and 3 cells beyond its +x side stay in view.
  const int32_t three[6] = {10, 10, 10, 3, 10, 10};
  expectExpansion(s.run(false, true, 100.0f, s.towards), three);
  // Near plane at world x = 2 (voxel 7), inside the grid: the +x side may not grow at all.
  const int32_t inside[6] = {10, 10, 10, 0, 10, 10};
  expectExpansion(s.run(false, true, 106.0f, s.towards), inside);
}

}  // namespace
