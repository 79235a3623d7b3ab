#include "shading/VolumeInstancesTree.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ShadingDoubles.h"
#include "shading/Transform12.h"

namespace {

// A grid of n cells a side placed at `offset` by a translation, rendered with `step` cells per step.
std::unique_ptr<ShadingTest::TestShader> vitShader(int n, const float offset[3], float step = 1.0f) {
  auto s = std::make_unique<ShadingTest::TestShader>();
  const int box[6] = {0, 0, 0, n, n, n};
  s->setGridBox(box);
  float tm[12];
  Transform12::identity(tm);
  for (int c = 0; c < 3; ++c) tm[9 + c] = -offset[c];
  s->setTransforms(tm, tm, tm);
  s->settings.renderStep = step;
  return s;
}

void vitWorldBox(const float offset[3], int n, float out[6]) {
  for (int c = 0; c < 3; ++c) {
    out[c] = offset[c];
    out[3 + c] = offset[c] + float(n);
  }
}

// Boxes of 4 cells at x = 10 i, i = 0 .. count-1, on the x axis.
struct VitRow {
  explicit VitRow(int count, int slots = VolumeInstancesTree::kHostSlots) {
    EXPECT_TRUE(tree.configure(slots, false));
    for (int i = 0; i < count; ++i) {
      const float offset[3] = {10.0f * float(i), 0.0f, 0.0f};
      shaders.push_back(vitShader(4, offset));
      float box[6];
      vitWorldBox(offset, 4, box);
      EXPECT_TRUE(tree.addVolumeShader(shaders.back().get(), box));
    }
  }
  std::vector<std::unique_ptr<ShadingTest::TestShader>> shaders;
  VolumeInstancesTree tree;
};

}  // namespace

TEST(VolumeInstancesTree, EmptyTreeAndRefusedSlotsAnswerNothing) {
  VolumeInstancesTree empty;
  ASSERT_TRUE(empty.configure(4, false));
  const float o[3] = {0, 0, 0}, d[3] = {1, 0, 0};
  int count = -1;
  EXPECT_FALSE(empty.intersectAny(o, d, 0.0f, 100.0f, 0));
  empty.collectHits(count, o, d, 0.0f, 100.0f, 0);
  EXPECT_EQ(count, 0);

  VitRow row(3, 4);
  const float o2[3] = {-1, 1, 1};
  EXPECT_TRUE(row.tree.intersectAny(o2, d, 0.0f, 100.0f, 3));
  // Slot 4 lies beyond the table of 4 slots.
  EXPECT_FALSE(row.tree.intersectAny(o2, d, 0.0f, 100.0f, 4));
  EXPECT_EQ(row.tree.collectHits(count, o2, d, 0.0f, 100.0f, 4), nullptr);
  EXPECT_EQ(count, 0);
}

// Three boxes at x = 0, 10, 20 (4 cells each); the ray starts at x = -1 one cell inside in y and z.
TEST(VolumeInstancesTree, CollectBringsTheRayIntoGridSpaceClipped) {
  VitRow row(3);
  const float o[3] = {-1, 1, 2}, d[3] = {1, 0, 0};
  struct Case {
    float tmax;
    int hits;
  };
  for (const Case& c : {Case{0.5f, 0}, Case{3.0f, 1}, Case{15.0f, 2}, Case{100.0f, 3}}) {
    int count = -1;
    VolumeShaderBBoxIntersectEntry* e = row.tree.collectHits(count, o, d, 0.0f, c.tmax, 7);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(count, c.hits) << c.tmax;
    EXPECT_EQ(row.tree.intersectAny(o, d, 0.0f, c.tmax, 7), c.hits > 0);
    for (int i = 0; i < count; ++i) {
      const int k = int(e[i].shader == row.shaders[1].get()) + 2 * int(e[i].shader == row.shaders[2].get());
      // Grid space: the box's own offset is taken off; entry at x = 10k, exit at 10k + 4, cut at tmax.
      EXPECT_FLOAT_EQ(e[i].origin[0], -1.0f - 10.0f * float(k));
      EXPECT_FLOAT_EQ(e[i].origin[1], 1.0f);
      EXPECT_FLOAT_EQ(e[i].entry, 1.0f + 10.0f * float(k));
      EXPECT_FLOAT_EQ(e[i].exit, std::min(c.tmax, 5.0f + 10.0f * float(k)));
      EXPECT_EQ(e[i].signMask, 0u);
      EXPECT_EQ(e[i].invDirection[1], 1e18f);
    }
  }
  // Going the other way every component is negative or zero.
  const float back[3] = {-1, 0, 0}, far[3] = {30, 1, 2};
  int count = 0;
  VolumeShaderBBoxIntersectEntry* e = row.tree.collectHits(count, far, back, 0.0f, 100.0f, 0);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(e[0].signMask, 1u);
}

TEST(VolumeInstancesTree, HitLimitAndCapacity) {
  struct Case {
    int shaders;
    int cells;
    float step;
    int limit;
    int capacity;
  };
  // 4-cell grids at step 1 march sqrt(48) = 6 steps: the limit is 128 (or the shader count when lower),
  // the capacity min(32 x 128, shaders + 1). 40000-cell grids at step 0.5 march 138564 steps: 8192, and
  // the capacity min(262144, 20001) is cut to 16384.
  const Case cases[] = {
      {200, 4, 1.0f, 128, 201}, {50, 4, 1.0f, 50, 51}, {20000, 40000, 0.5f, 8192, 16384}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shaders);
    VolumeInstancesTree tree;
    ASSERT_TRUE(tree.configure(2, false));
    const float zero[3] = {0, 0, 0};
    auto shader = vitShader(4, zero, c.step);
    // Only the box's extents count for the march; a real box of 40000 cells is not needed.
    for (int a = 3; a < 6; ++a) shader->gridBox[a] = c.cells;
    for (int i = 0; i < c.shaders; ++i) {
      const float offset[3] = {float(i), 0, 0};
      float box[6];
      vitWorldBox(offset, 1, box);
      ASSERT_TRUE(tree.addVolumeShader(shader.get(), box));
    }
    ASSERT_TRUE(tree.ensureBuilt());
    EXPECT_EQ(tree.hitLimit, c.limit);
    EXPECT_EQ(tree.hitCapacity, c.capacity);
    // A built tree takes no more shaders for the frame.
    float box[6];
    vitWorldBox(zero, 1, box);
    EXPECT_FALSE(tree.addVolumeShader(shader.get(), box));
  }
}

// 200 boxes on a line with a hit limit of 128: the marched collect keeps the 128 nearest.
TEST(VolumeInstancesTree, SlabCollectKeepsTheNearest) {
  VitRow row(200);
  const float o[3] = {-1, 1, 1}, d[3] = {1, 0, 0};
  int count = 0;
  VolumeShaderBBoxIntersectEntry* e = row.tree.collectHitsInSlabs(count, o, d, 0.0f, 5000.0f, 3);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(count, 128);
  std::vector<bool> seen(200, false);
  for (int i = 0; i < count; ++i)
    for (int k = 0; k < 200; ++k)
      if (e[i].shader == row.shaders[size_t(k)].get()) seen[size_t(k)] = true;
  for (int k = 0; k < 200; ++k) EXPECT_EQ(seen[size_t(k)], k < 128) << k;
  // The plain collect finds all 200 and keeps the 128 of smallest entry, sorted.
  e = row.tree.collectHits(count, o, d, 0.0f, 5000.0f, 3);
  ASSERT_EQ(count, 128);
  EXPECT_FLOAT_EQ(e[0].entry, 1.0f);
  EXPECT_FLOAT_EQ(e[127].entry, 1271.0f);
}

TEST(VolumeInstancesTree, ReleaseDisablesUntilConfigured) {
  VitRow row(12);
  const float o[3] = {-1, 1, 1}, d[3] = {1, 0, 0};
  EXPECT_TRUE(row.tree.intersectAny(o, d, 0.0f, 1000.0f, 0));
  row.tree.release();
  EXPECT_FALSE(row.tree.enabled);
  ASSERT_TRUE(row.tree.configure(8, true));
  EXPECT_TRUE(row.tree.enabled);
  const float box[6] = {0, 0, 0, 4, 4, 4};
  ASSERT_TRUE(row.tree.addVolumeShader(row.shaders[0].get(), box));
  EXPECT_TRUE(row.tree.intersectAny(o, d, 0.0f, 1000.0f, 5));
}
