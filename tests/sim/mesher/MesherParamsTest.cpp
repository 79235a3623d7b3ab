/*
 * Checks how a mesher's parameters are stored and derived, and how the scalar grid it meshes is
 * filled. The tests drive ProceduralParams, whose displacement map is a callback that counts its
 * samples, so no map file is needed. Values go in first through setValues, then setGrid derives
 * ocean level, stretch limits, up axes and transforms from them, and only then are fields
 * overridden or prepareSurfaceGrid and the displacement search called. TestFrame supplies frames
 * with known channel contents for the cases that read a volume.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "MesherTestSupport.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"

using namespace MesherTest;

namespace {

LmUtils::Transform scaled(float s) {
  LmUtils::Transform t = identity();
  // Indexing from x picks the diagonal element, col[1].y for i = 1, which relies on x, y and z
  // lying next to each other as floats.
  for (int i = 0; i < 3; ++i) (&t.matrix.col[i].x)[i] = s;
  return t;
}

// A listed frame (the test holds one reference) of n x n x n cells.
struct TestFrame {
  explicit TestFrame(int n) {
    frame = addFrameDataRef(new KestrixFrameData(), false);
    // The upper corner is exclusive: 0 to n spans n cells, so TestFrame(5) is read back as a
    // gridSize of 5.
    const int32_t box[6] = {0, 0, 0, n, n, n};
    for (int i = 0; i < 6; ++i) frame->gridBox[i] = box[i];
    const float t[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    memcpy(frame->gridTransform, t, sizeof t);
  }
  ~TestFrame() { releaseFrameDataRef(frame); }
  // Channel `id` over the frame's box, cell i holding i * 0.5.
  void fill(int id) {
    GridChannelProxy<float>& h = frame->channels[id];
    const int box[6] = {0, 0, 0, frame->gridBox[3], frame->gridBox[4], frame->gridBox[5]};
    // A failed ASSERT returns from fill alone, so the mask bit below stays clear while the calling
    // test carries on.
    ASSERT_TRUE(h.allocate(box, GridChannelProxy<float>::kIdentity));
    for (int64_t i = 0; i < h.getVoxelCount(); ++i) h.getDenseData()[i] = float(i) * 0.5f;
    frame->channelMask |= 1u << id;
  }
  KestrixFrameData* frame;
};

}  // namespace

TEST(MesherParams, DefaultsAndStoredValues) {
  ProceduralParams p;
  EXPECT_EQ(p.renderMode, 6);
  EXPECT_EQ(p.surfaceChannel, 22);
  EXPECT_EQ(p.surfaceLevel, 0.5f);
  EXPECT_EQ(p.cacheStretchZone, 0.06f);
  EXPECT_EQ(p.underwaterGlasses, 1);
  EXPECT_EQ(p.nodeToGrid.matrix.col[1].y, 1.0f);

  // A pure ocean outside the ocean modes is not stored; with it, the velocity fade is off.
  p.setValues(4, 22, 0.5f, 0, 2, 0, 0.5f, 50, 0, 1, 0, 25.0f, 0.1f, 0.06f, true, 20, true, 20, false, 20, 1,
              3.0f);
  EXPECT_EQ(p.pureOcean, 0);
  EXPECT_EQ(p.fadeByVelocity, 1);
  // The 25 passed to setValues is a percentage and is stored as a fraction, 25 / 100.
  EXPECT_FLOAT_EQ(p.oceanExtraMargin, 0.25f);
  EXPECT_EQ(p.smoothMesh, 2);
  p.setValues(5, 22, 0.5f, 0, 2, 0, 0.5f, 50, 0, 1, 0, 25.0f, 0.1f, 0.06f, true, 20, true, 20, false, 20, 1,
              3.0f);
  EXPECT_EQ(p.pureOcean, 1);
  EXPECT_EQ(p.fadeByVelocity, 0);

  // No displace callback is set, so this call falls through to MesherParams::getDisplacement.
  const LmUtils::Vector d = p.getDisplacement(2, {1, 2, 3}, 0, 0);
  EXPECT_EQ(d.x, 0.5f);
  EXPECT_EQ(d.z, 0.0f);
  p.monochromeDisplacement = 1;
  LmUtils::Vector points[2] = {{1, 1, 1}, {2, 2, 2}};
  // The points are overwritten in place by their displacements: with the monochrome flag set, the
  // second point's x goes from 2 to 0.
  p.getDisplacements(2, points, nullptr, 2, 0);
  EXPECT_EQ(points[1].x, 0.0f);
  EXPECT_FALSE(p.supportsBatchSampling());
}

TEST(MesherParams, SetGridModesStretchAndAxes) {
  struct Case {
    int renderMode, solidBelow;
    int32_t size[3];
    bool stretchVdb;
    float oceanLevelCells;
    int32_t stretchMin0, stretchMax0, stretchMax2;
    bool oceanMode, oceanExtend;
  };
  // Mode 4 expects a level far outside the grid, its sign chosen by solidBelow; the ocean modes
  // take 50 % of the height, so 40 cells give 20 and an empty grid gives 0. INT_MAX and INT_MIN
  // stand for no stretch limits, which mode 4 keeps even when stretching is requested. In the last
  // row the upper x limit is 100 - 1 - 6 = 93, and on z it is the last index, 39.
  const Case cases[] = {
      {4, 0, {10, 10, 10}, true, -10000.0f, INT_MAX, INT_MIN, INT_MIN, false, false},
      {4, 1, {10, 10, 10}, true, 10000.0f, INT_MAX, INT_MIN, INT_MIN, false, false},
      {6, 0, {0, 0, 0}, false, 0.0f, INT_MAX, INT_MIN, INT_MIN, true, false},
      {5, 0, {100, 50, 40}, false, 20.0f, INT_MAX, INT_MIN, INT_MIN, true, true},
      // 6% of 100 is 6 cells per side; none at the top of the up axis.
      {5, 0, {100, 50, 40}, true, 20.0f, 6, 93, 39, true, true},
  };
  for (const Case& c : cases) {
    ProceduralParams p;
    p.setValues(c.renderMode, 22, 0.5f, c.solidBelow, 0, 0, 0.5f, 50, 0, 0, 0, 0, 0.1f, 0.06f, true, 20,
                false, 20, false, 20, 0, 0);
    p.setGrid(nullptr, c.size, identity(), identity(), c.stretchVdb, true, 1.0f, nullptr, {0, 0, 1});
    EXPECT_FLOAT_EQ(p.oceanLevelCells, c.oceanLevelCells) << c.renderMode;
    EXPECT_EQ(p.stretchMin[0], c.stretchMin0);
    EXPECT_EQ(p.stretchMax[0], c.stretchMax0);
    EXPECT_EQ(p.stretchMax[2], c.stretchMax2);
    EXPECT_EQ(p.oceanMode, c.oceanMode);
    EXPECT_EQ(p.oceanExtend, c.oceanExtend);
    EXPECT_EQ(p.insideAbove, c.solidBelow == 0);
    EXPECT_EQ(p.worldUpAxis, 2);
    EXPECT_EQ(p.frame, nullptr);
  }

  // A node-to-grid transform that swaps y and z puts the world's up on the grid's y; a scaled node transform
  // shows in gridToWorld and its inverse.
  ProceduralParams p;
  prepare(p, cases[0].size);
  LmUtils::Transform swap = identity();
  swap.matrix.col[1] = {0, 0, 1};
  swap.matrix.col[2] = {0, 1, 0};
  const int32_t size[3] = {8, 8, 8};
  // The up vector has length 3, so the axis must be found without a unit vector.
  p.setGrid(nullptr, size, swap, scaled(2.0f), false, true, 1.0f, nullptr, {0, 0, 3});
  EXPECT_EQ(p.worldUpAxis, 2);
  EXPECT_EQ(p.gridUpAxis, 1);
  // Grid y runs along world z and the node doubles it, hence 2 here and 1 / 2 in the inverse.
  EXPECT_EQ(p.gridToWorld.matrix.col[1].z, 2.0f);
  EXPECT_EQ(p.worldToGrid.matrix.col[2].y, 0.5f);

  // A frame with a volume gives the grid; a pure ocean keeps the defaults.
  TestFrame frame(5);
  // The frame's own box and identity transform win over the size 8 and the swap passed in, so the
  // grid's up axis returns to 2.
  p.setGrid(frame.frame, size, swap, identity(), false, true, 1.0f, nullptr, {0, 0, 1});
  EXPECT_EQ(p.gridSize[0], 5);
  EXPECT_EQ(p.frame, frame.frame);
  EXPECT_EQ(p.gridUpAxis, 2);
  // Set directly because prepare chose mode 4, in which setValues would not store a pure ocean.
  p.pureOcean = 1;
  p.setGrid(frame.frame, size, swap, identity(), false, true, 1.0f, nullptr, {0, 0, 1});
  EXPECT_EQ(p.gridSize[0], 8);
  EXPECT_EQ(p.frame, nullptr);
}

TEST(MesherParams, MonochromeDisplacementSearch) {
  struct Case {
    LmUtils::Color colour;
    int samples;
    bool monochrome;
    float multiplier;
  };
  // Grey: ten non-zero samples agree; black: all 1000 samples; coloured: the first sample decides. A grey
  // map's multiplier 3 is taken from world units (a node scaled by 2) to cells: 1.5.
  const Case cases[] = {{{0.4f, 0.4f, 0.4f}, 10, true, 1.5f},
                        {{0, 0, 0}, 1000, true, 1.5f},
                        {{0.4f, 0.5f, 0.4f}, 1, false, 3.0f}};
  for (const Case& c : cases) {
    ProceduralParams p;
    const int32_t size[3] = {20, 30, 40};
    p.setValues(4, 22, 0.5f, 0, 0, 0, 0.5f, 50, 0, 0, 0, 0, 0.1f, 0.06f, true, 20, false, 20, false, 20, 1,
                3.0f);
    p.setGrid(nullptr, size, identity(), scaled(2.0f), false, true, 1.0f, nullptr, {0, 0, 1});
    bool inside = true;
    p.map = [&](const LmUtils::Vector& at) {
      // Sample points are in cells and must stay within the first and last index of each axis,
      // such as 0 to 19 for 20 cells.
      inside = inside && at.x >= 0 && at.x <= 19 && at.y >= 0 && at.y <= 29 && at.z >= 0 && at.z <= 39;
      return c.colour;
    };
    p.detectMonochromeDisplacement(nullptr, 2, false);
    EXPECT_EQ(p.samples, c.samples);
    EXPECT_EQ(p.monochromeDisplacement, c.monochrome);
    EXPECT_FLOAT_EQ(p.displacementMultiplier, c.multiplier);
    EXPECT_TRUE(inside);
  }
  // Displacement is off by default, so the search must return without taking a sample.
  ProceduralParams off;
  off.detectMonochromeDisplacement(nullptr, 2, false);
  EXPECT_EQ(off.samples, 0);
}

TEST(MesherParams, SharedCameraIsReleasedByTheLastUser) {
  struct CountedCamera : MesherCameraDefault {
    explicit CountedCamera(int& d) : deleted(d) {}
    ~CountedCamera() override { ++deleted; }
    int& deleted;
  };
  int deleted = 0;
  auto* count = static_cast<int32_t*>(malloc(sizeof(int32_t)));
  *count = 2;
  auto* camera = new CountedCamera(deleted);
  {
    ProceduralParams a;
    // Assigning the pair does not raise the count, so it starts at 2, one for each user. Each
    // ProceduralParams takes over one reference and drops it when destroyed; the test itself
    // deletes nothing.
    a.camera = {camera, count};
    {
      ProceduralParams b;
      b.camera = {camera, count};
    }
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(*count, 1);
  }
  EXPECT_EQ(deleted, 1);
}

TEST(MesherInputGrid, PureOceanLevels) {
  struct Case {
    float level;
    int ones;  // z layers filled
  };
  // A layer z is filled when z <= level: 2.5 fills layers 0, 1 and 2, level 0 still fills one, a
  // negative level none, and a level above the grid all 6.
  const Case cases[] = {{-0.5f, 0}, {5.0f, 6}, {9.0f, 6}, {2.5f, 3}, {0.0f, 1}};
  for (const Case& c : cases) {
    ProceduralParams p;
    const int32_t size[3] = {3, 4, 6};
    prepare(p, size, 6);
    p.pureOcean = 1;
    // Must follow prepare, because setGrid computes this level itself and would replace the
    // override.
    p.oceanLevelCells = c.level;
    KYXUtils::KyxArray<float, int64_t> out;
    ASSERT_EQ(p.prepareSurfaceGrid(nullptr, false, out), 1);
    ASSERT_EQ(out.count, 72);
    // Each z layer has 3 x 4 = 12 values, so i / 12 is the layer index.
    for (int64_t i = 0; i < out.count; ++i) ASSERT_EQ(out[i], i / 12 < c.ones ? 1.0f : 0.0f) << c.level;
  }
}

TEST(MesherInputGrid, SurfaceChannelOfAFrame) {
  TestFrame frame(4);
  frame.fill(22);
  ProceduralParams p;
  const int32_t size[3] = {4, 4, 4};
  prepare(p, size);

  KYXUtils::KyxArray<float, int64_t> out;
  ASSERT_EQ(p.prepareSurfaceGrid(frame.frame, true, out), 1);
  ASSERT_EQ(out.count, 64);
  for (int64_t i = 0; i < 64; ++i) ASSERT_EQ(out[i], float(i) * 0.5f);
  // Any reference taken on the frame while copying must have been given back by now.
  EXPECT_EQ(frame.frame->refCount, 1);

  frame.fill(4);
  frame.fill(5);
  // Channels 4 and 5 alone leave the result at 1; it becomes 2 once channel 6 is present as well.
  EXPECT_EQ(p.prepareSurfaceGrid(frame.frame, false, out), 1);
  frame.fill(6);
  EXPECT_EQ(p.prepareSurfaceGrid(frame.frame, false, out), 2);

  // No channel selected: untouched output.
  p.surfaceChannel = 0;
  // A size of 5 differs from the grid's 64 values, so a resize by the call would show.
  out.setSize(5);
  EXPECT_EQ(p.prepareSurfaceGrid(frame.frame, false, out), 3);
  EXPECT_EQ(out.count, 5);

  // A grid size one cell off, a channel without data, no frame.
  p.surfaceChannel = 22;
  p.gridSize[1] = 5;
  EXPECT_EQ(p.prepareSurfaceGrid(frame.frame, false, out), 0);
  p.gridSize[1] = 4;
  // Channel 10 was never filled, so the matching grid size does not help and the result is 0.
  p.surfaceChannel = 10;
  EXPECT_EQ(p.prepareSurfaceGrid(frame.frame, false, out), 0);
  EXPECT_EQ(p.copySurfaceChannel(nullptr, false, out), 0);
}

TEST(MesherInputGrid, ChannelHoldingFewerValuesThanTheGridIsRefused) {
  TestFrame frame(4);
  GridChannelProxy<float>& h = frame.frame->channels[22];
  // The frame and the grid both span 4 x 4 x 4 = 64 values, but this channel's box holds only 4 x
  // 4 x 2 = 32. It is allocated here because fill takes the frame's whole box.
  const int box[6] = {0, 0, 0, 4, 4, 2};
  ASSERT_TRUE(h.allocate(box, GridChannelProxy<float>::kIdentity));
  ProceduralParams p;
  const int32_t size[3] = {4, 4, 4};
  prepare(p, size);
  KYXUtils::KyxArray<float, int64_t> out;
  EXPECT_EQ(p.prepareSurfaceGrid(frame.frame, false, out), 0);
}
