// Per-voxel arithmetic of the solver base: modulation variables, voxel seeds, run packing, particle ids, the
// reflection and particle-export settings, and the grid's following of its node's size and motion.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim/core/CoreTestSupport.h"
#include "sim/core/frame/ParticleIds.h"
#include "sim/core/bodies/PointVariable.h"
#include "sim/core/compress/RunPacking.h"
#include "sim/core/solver/SimParticleSystemBase.h"
#include "sim/core/TestSolver.h"

namespace {

using LmUtils::Matrix;
using LmUtils::Transform;
using LmUtils::Vector;

// Records the moves the grid is asked for.
class FollowSolver : public CoreTest::TestSolver {
 public:
  explicit FollowSolver(Vec3i gridSize = {8, 8, 8}) : TestSolver(nullptr, gridSize) {}
  // Offsets 0 to 2 are the changes at the low sides of x, y and z, 3 to 5 those at the high sides.
  // The grid keeps its size here, so a later update still sees the old one.
  void moveGrid(const int32_t* offsets) override { moves.emplace_back(offsets, offsets + 6); }
  std::vector<std::vector<int32_t>> moves;
};

// A particle system that only has a name.
class NamedSystem : public SimParticleSystemBase {
 public:
  explicit NamedSystem(const char* systemName) : name(systemName) {}
  int64_t getCount() override { return 0; }
  const char* getName() override { return name; }
  int getChannelValue(uint32_t, int, void*) override { return 0; }
  void setChannelValue(uint32_t, int, const void*, bool) override {}
  void setChannelComponent(uint32_t, int, int, const void*, bool) override {}
  void clearChannel(int) override {}
  void setChannelData(int, const void*) override {}
  int getKind() override { return 0; }
  void setCount(int) override {}
  void reserve(int) override {}
  uint64_t getParticleId(uint32_t) override { return 0; }
  uint32_t addParticle(const float*, uint32_t*, const void*) override { return 0; }
  void killParticle(uint32_t) override {}
  uint32_t getExportChannelMask(bool) override { return exportMask; }
  bool hasChannel(int) override { return false; }
  void reorder(const int*) override {}
  const char* name;
};

const Matrix kIdentity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// Picked so that the table below can be worked out by hand. For the x position, q0 in the box
// gives (3 - 1) / (5 - 1) = 0.5, q1 over the size gives 2 / 4 = 0.5, and q2 is passed on as it is.
struct VariableInputs {
  Vec3i p0 = {0, 0, 0}, p1 = {1, 0, 0}, p2 = {2, 3, 4};
  Vector n = {3, 0, 4};
  Vector q0 = {3, 4, 5}, q1 = {2, 3, 8}, q2 = {-1, -2, -3};
  float a = 0.25f, b = 2.0f;
  LmUtils::Box box = {{1, 2, 3}, {5, 6, 7}};
  Vec3i size = {4, 6, 16};
  Matrix f = {{{2, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  Matrix g = {{{-2, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  Transform h = {{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {10, 20, 30}};
  Vector u = {1, 2, 2}, r = {0, 3, 0}, w = {1, 1, 1}, o = {0, 1, 0};

  float eval(int id, int mode) const {
    const PointVariable entry = {id, 0, mode};
    return evalPointVariable(entry, p0, p1, p2, n, q0, q1, q2, a, b, box, size, f, g, h, u, r, w, o);
  }
};

// Ids 2 to 4, 5 to 7 and 8 to 10 are the x, y and z of position, normal and velocity, and 11 is
// the length of the velocity: |(1, 2, 2)| = 3 in mode 0, while r + o = (0, 4, 0) has the 4 of mode
// 1. Ids 0 and 14 and mode 3 stand for no variable and give 0.
TEST(PointVariables, EvaluatesEveryVariableAndMode) {
  const VariableInputs in;
  // Mode 2 velocity: G^T (F^T w + u) + H(P1) = G^T (3, 3, 3) + (11, 20, 30) = (-6 + 11, 23, 33).
  const struct {
    int id, mode;
    float expected;
  } cases[] = {
      {1, 0, 0.15983175f},
      {1, 1, 0.91464859f},
      {2, 0, 0.5f},
      {3, 0, 0.5f},
      {4, 0, 0.5f},
      {2, 1, 0.5f},
      {3, 1, 0.5f},
      {4, 1, 0.5f},
      {2, 2, -1.0f},
      {3, 2, -2.0f},
      {4, 2, -3.0f},
      {5, 0, 0.6f},
      {7, 0, 0.8f},
      // F n = (6, 0, 4); G^-1 n = (-1.5, 0, 4).
      {5, 1, 6.0f / std::sqrt(52.0f)},
      {7, 1, 4.0f / std::sqrt(52.0f)},
      {5, 2, -1.5f / std::sqrt(18.25f)},
      {7, 2, 4.0f / std::sqrt(18.25f)},
      {8, 0, 1.0f},
      {10, 0, 2.0f},
      {9, 1, 4.0f},
      {8, 2, 5.0f},
      {9, 2, 23.0f},
      {10, 2, 33.0f},
      {11, 0, 3.0f},
      {11, 1, 4.0f},
      {11, 2, std::sqrt(25.0f + 529.0f + 1089.0f)},
      {12, 0, 0.25f},
      {12, 2, 0.25f},
      {13, 0, 4.0f},
      {13, 1, 2.0f},
      {13, 2, 8.0f},
      {14, 0, 0.0f},
      {0, 1, 0.0f},
      {3, 3, 0.0f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(in.eval(c.id, c.mode), c.expected) << c.id << " " << c.mode;
}

TEST(PointVariables, ZeroAndDegenerateInputsGiveZero) {
  VariableInputs in;
  // A zero normal has no direction in any of the modes, so the result is 0 rather than a division
  // by its length.
  in.n = {0, 0, 0};
  for (int id = 5; id <= 7; ++id) {
    for (int mode = 0; mode <= 2; ++mode) EXPECT_EQ(in.eval(id, mode), 0.0f) << id << " " << mode;
  }
  // The box now has no width in x and the size is 0 there, so both relative positions would divide
  // by zero.
  in.box = {{1, 2, 3}, {1, 6, 7}};
  in.size = {0, 6, 16};
  EXPECT_EQ(in.eval(2, 0), 0.0f);
  EXPECT_EQ(in.eval(2, 1), 0.0f);
  // The random value is fixed per position.
  EXPECT_EQ(pointRandomValue({0, 0, 0}), pointRandomValue({0, 0, 0}));
  EXPECT_NE(pointRandomValue({0, 0, 0}), pointRandomValue({1, 0, 0}));
}

// A run longer than k becomes its value followed by minus the number of further repeats: with k =
// 3, six 5s give 5, -5 and four give 5, -3, while three are written out. With k = 0 a pair packs
// to 2, -1 as with k = 1. Negative values are packed in the same way.
TEST(RunPacking, PacksRunsLongerThanTheThreshold) {
  const struct {
    std::vector<int32_t> in;
    int k;
    std::vector<int32_t> out;
  } cases[] = {
      {{5, 5, 5, 5, 5, 5, 7}, 3, {5, -5, 7}},
      {{5, 5, 5, 7}, 3, {5, 5, 5, 7}},
      {{5, 5, 5, 5, 7}, 3, {5, -3, 7}},
      {{}, 3, {}},
      {{9}, 3, {9}},
      {{4, 4, 4, 4, 4}, 4, {4, -4}},
      {{4, 4, 4, 4}, 4, {4, 4, 4, 4}},
      {{2, 2}, 1, {2, -1}},
      {{2, 2}, 0, {2, -1}},
      {{1, 2, 2, 2, 3, 3, 0, 0, 0}, 2, {1, 2, -2, 3, 3, 0, -2}},
      {{-1, -1, -1, 6}, 2, {-1, -2, 6}},
  };
  for (const auto& c : cases) {
    std::vector<int32_t> out(c.in.size() + 1, 12345);
    const int64_t n = packIntRuns(c.in.data(), out.data(), int64_t(c.in.size()), c.k);
    ASSERT_EQ(n, int64_t(c.out.size())) << c.k;
    out.resize(size_t(n));
    EXPECT_EQ(out, c.out) << c.k;
  }
  int32_t dummy = 0;
  EXPECT_EQ(packIntRuns(&dummy, &dummy, -5, 3), 0);
}

TEST(ParticleIds, AreUniqueAcrossThreads) {
  NamedSystem system("Foam");
  EXPECT_EQ(atomicNextId(system), 1);
  EXPECT_EQ(atomicNextId(system), 2);
  std::vector<std::vector<int64_t>> taken(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) taken[t].push_back(atomicNextId(system));
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<bool> seen(20003, false);
  for (const auto& ids : taken) {
    for (int64_t id : ids) {
      // Two ids were taken before, so 4 * 5000 = 20000 more must fill 3 to 20002. There are as
      // many places as ids, so no repeat also means no gap.
      ASSERT_TRUE(id >= 3 && id <= 20002);
      EXPECT_FALSE(seen[size_t(id)]);
      seen[size_t(id)] = true;
    }
  }
}

TEST(VoxelHash, SharesSeedsWithinBlocks) {
  FollowSolver core;
  uint32_t out = 0;
  EXPECT_EQ(core.voxelHash(&out, {3, -2, 9}, 0, 42), 0x0840A2A1u);
  EXPECT_EQ(out, 0x0840A2A1u);
  uint32_t a, b, c;
  // The third argument works as a shift: 2 makes blocks of 4 cells. (4, 5, 6) and (7, 6, 7) both
  // fall into block (1, 1, 1), while (8, 5, 6) falls into (2, 1, 1).
  core.voxelHash(&a, {4, 5, 6}, 2, 7);
  core.voxelHash(&b, {7, 6, 7}, 2, 7);
  core.voxelHash(&c, {8, 5, 6}, 2, 7);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // Negative cells round down: -1 and -4 share a block of 4, -5 does not.
  core.voxelHash(&a, {-1, 0, 0}, 2, 7);
  core.voxelHash(&b, {-4, 0, 0}, 2, 7);
  core.voxelHash(&c, {-5, 0, 0}, 2, 7);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // Relative to the grid before its growth.
  core.expansion[0] = 1;
  EXPECT_EQ(core.voxelHash(&out, {5, 1, 1}, 1, 0), 0x5BA112F7u);
}

TEST(VoxelHash, GridBoundsOfLargeGrids) {
  FollowSolver core({2048, 2048, 1024});
  // 2048 * 2048 * 1024 = 2^32, one more than an unsigned 32-bit integer can hold, so the count has
  // to be formed in 64 bits.
  EXPECT_EQ(core.getVoxelCount(), 4294967296LL);
  EXPECT_TRUE(core.isInGrid(2047, 2047, 1023));
  EXPECT_FALSE(core.isInGrid(2048, 0, 0));
  EXPECT_FALSE(core.isInGrid(Vec3i{-1, 0, 0}));
  EXPECT_EQ(core.getGridChannelMask(), 0x70u);
}

TEST(SolverSettings, ReflectionParameters) {
  // In the type 0 rows without force, options 1, 2, 3 give the modes 1, 2, 0, and options 4, 5, 6
  // give 0, 1, 2 together with the reflection flag. Type 1 has that flag with options 0 and 1 too.
  // Non-uniform mass sets its flag except in the type 4 rows, where the mode also stays 0.
  const struct {
    bool force;
    int type, option;
    bool uniformMass;
    int mode;
    bool reflectionFlag, nonUniform;
  } cases[] = {
      {false, 0, 1, true, 1, false, false}, {false, 0, 2, true, 2, false, false},
      {false, 0, 3, false, 0, false, true}, {true, 0, 0, true, 2, false, false},
      {false, 0, 4, true, 0, true, false},  {false, 0, 5, true, 1, true, false},
      {false, 0, 6, false, 2, true, true},  {false, 1, 0, true, 0, true, false},
      {true, 1, 1, false, 2, true, true},   {true, 3, 1, true, 1, false, false},
      {true, 3, 5, true, 1, true, false},   {false, 4, 2, false, 0, false, false},
      {false, 4, 6, false, 0, true, false},
  };
  for (const auto& c : cases) {
    FollowSolver core;
    core.setReflParams(c.force, c.type, 17, c.uniformMass, c.option);
    EXPECT_EQ(core.params.reflectionPrecision, 17);
    EXPECT_EQ(core.params.reflectionType, c.type);
    EXPECT_EQ(core.params.reflectionOption, c.mode) << c.type << " " << c.option;
    EXPECT_EQ((core.flags & FluidCoreBase::kReflection) != 0, c.reflectionFlag) << c.type << " " << c.option;
    EXPECT_EQ((core.flags & FluidCoreBase::kNonUniformMass) != 0, c.nonUniform) << c.type << " " << c.option;
  }
}

TEST(SolverSettings, GravityFromTheSwitchTheExternalVectorAndTheMultiplier) {
  const LmUtils::Transform identity = {{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {0, 0, 0}};
  // Rows: x stays, y goes to z, z goes to -y (a quarter turn about x), scaled by 2.
  const LmUtils::Transform turned = {{{{2, 0, 0}, {0, 0, 2}, {0, -2, 0}}}, {5, 6, 7}};
  // The default is -9.8 along z times the multiplier; switching gravity off clears the flag but
  // not the vector. An external vector replaces default and multiplier if its length is usable:
  // 1e5 is taken, while 1e-7 and 1e7 count as absent.
  const struct {
    const LmUtils::Transform* placement;
    bool on;
    LmUtils::Vector external;
    float multiplier;
    LmUtils::Vector expected;
  } cases[] = {
      {&identity, true, {0, 0, 0}, 2.0f, {0, 0, -19.6f}},
      {&identity, false, {0, 0, 0}, 1.0f, {0, 0, -9.8f}},
      {&turned, true, {0, 0, 0}, 1.0f, {0, 9.8f, 0}},
      {&turned, true, {3, 0, 4}, 7.0f, {3, -4, 0}},
      {&identity, true, {0, 1e-7f, 0}, 0.5f, {0, 0, -4.9f}},
      {&identity, true, {0, 1e7f, 0}, 0.5f, {0, 0, -4.9f}},
      {&identity, true, {0, 0, 1e5f}, 0.5f, {0, 0, 1e5f}},
  };
  for (const auto& c : cases) {
    FollowSolver core;
    // Has to be set first, as setGravity turns the vector by this transform, leaving out scale and
    // offset. Column 2 of the turned one is (0, -2, 0) / 2 = (0, -1, 0), and -9.8 times that is
    // (0, 9.8, 0).
    core.transforms[1] = *c.placement;
    core.setGravity(c.on, c.external, c.multiplier);
    EXPECT_EQ((core.flags & FluidCoreBase::kGravity) != 0, c.on);
    EXPECT_NEAR(core.params.gravity.x, c.expected.x, 1e-4f) << c.external.y;
    EXPECT_NEAR(core.params.gravity.y, c.expected.y, 1e-4f) << c.external.y;
    // The tolerance grows with the value, as neighbouring floats near 1e5 are further apart than
    // 1e-4.
    EXPECT_NEAR(core.params.gravity.z, c.expected.z, 1e-4f * std::fabs(c.expected.z) + 1e-4f) << c.external.y;
    const float length =
        std::sqrt(c.expected.x * c.expected.x + c.expected.y * c.expected.y + c.expected.z * c.expected.z);
    EXPECT_FLOAT_EQ(core.params.gravityMagnitude, length);
  }
}

TEST(SolverSettings, ParticleExportMasks) {
  CoreTest::logMark();
  FollowSolver core;
  NamedSystem foam("Foam"), splashes("Splashes");
  foam.exportMask = splashes.exportMask = 0x55;
  core.particleSystems.append(&foam);
  core.particleSystems.append(&splashes);
  // Pairs of a name and a hexadecimal value, separated by spaces, tabs or line breaks. The case of
  // a name does not matter, and an unknown name is passed over. The top bit switches the export
  // on: 80000006 gives 6 with bit 0 added, so 7, whereas 6 without the top bit gives 0.
  core.setParticleExportParams("  FOAM 80000006\n Missing 80000001\tSplashes 6 ");
  EXPECT_EQ(foam.exportMask, 7u);
  EXPECT_EQ(splashes.exportMask, 0u);
  core.setParticleExportParams("Foam 0x80000403");
  EXPECT_EQ(foam.exportMask, 0x403u);

  const size_t mark = CoreTest::logMark();
  // A value that cannot be read ends the parsing with a message. Splashes keeps the 3 from the
  // first pair, and the last pair, which would give 5, is not reached.
  core.setParticleExportParams("Splashes 80000002 Foam zz Splashes 80000004");
  EXPECT_EQ(splashes.exportMask, 3u);
  EXPECT_NE(CoreTest::logSince(mark).find("Broken FLIP particle export param: Foam\n"), std::string::npos);
  core.setParticleExportParams("Foam");
  EXPECT_EQ(foam.exportMask, 0x403u);
  core.setParticleExportParams(nullptr);
}

// In x and y the low side gets new / 2 - old / 2 in whole numbers and the high side the rest,
// which keeps the middle in place: 8 to 11 gives 5 - 4 = 1 and 2, 8 to 5 gives 2 - 4 = -2 and -1.
// In z the low side stays, and the whole -3 goes to the high side.
TEST(GridFollow, SplitsSizeChangesOverTheSides) {
  const struct {
    Vec3i size, requested;
    std::vector<int32_t> changes;
  } cases[] = {
      {{8, 8, 8}, {11, 8, 8}, {1, 0, 0, 2, 0, 0}},  {{8, 8, 8}, {5, 8, 8}, {-2, 0, 0, -1, 0, 0}},
      {{7, 8, 8}, {10, 8, 8}, {2, 0, 0, 1, 0, 0}},  {{7, 8, 8}, {4, 8, 8}, {-1, 0, 0, -2, 0, 0}},
      {{8, 7, 8}, {8, 11, 5}, {0, 2, 0, 0, 2, -3}},
  };
  for (const auto& c : cases) {
    FollowSolver core(c.size);
    core.expansion[1] = 0;
    core.updateGridTransform(c.requested, Transform{kIdentity, {0, 0, 0}});
    ASSERT_EQ(core.moves.size(), 1u);
    EXPECT_EQ(core.moves[0], c.changes);
  }

  // The nominal size leaves out the growth; the adaptive grid only changes its growth.
  FollowSolver adaptive({12, 8, 8});
  adaptive.params.adaptive = 1;
  adaptive.expansion[0] = 2;
  adaptive.expansion[3] = 2;
  // 12 cells less 2 + 2 of growth make a nominal 8, so 11 asks for 3 more, split into 1 and 2.
  // These come out of the growth, 2 - 1 = 1 and 2 - 2 = 0, and the grid keeps its 12 cells: 11 +
  // 1.
  adaptive.updateGridTransform({11, 8, 8}, Transform{kIdentity, {0, 0, 0}});
  EXPECT_TRUE(adaptive.moves.empty());
  EXPECT_EQ(adaptive.expansion[0], 1);
  EXPECT_EQ(adaptive.expansion[3], 0);

  FollowSolver fixed({12, 8, 8});
  fixed.expansion[0] = 2;
  // The nominal size is 12 - 2 = 10, so 9 needs a move, and the growth is cleared. As the recorded
  // move leaves the grid at 12, the next request for 12 finds nothing to do.
  fixed.updateGridTransform({9, 8, 8}, Transform{kIdentity, {0, 0, 0}});
  ASSERT_EQ(fixed.moves.size(), 1u);
  EXPECT_EQ(fixed.expansion[0], 0);
  fixed.updateGridTransform({12, 8, 8}, Transform{kIdentity, {0, 0, 0}});
  EXPECT_EQ(fixed.moves.size(), 1u);

  for (uint32_t held : {FluidCoreBase::kGridResimulation, FluidCoreBase::kRestored}) {
    FollowSolver core;
    core.flags |= held;
    core.updateGridTransform({20, 20, 20}, Transform{kIdentity, {0, 0, 0}});
    EXPECT_TRUE(core.moves.empty());
  }
}

TEST(GridFollow, AGridMoveShiftsThePlacementTransforms) {
  FollowSolver core;
  core.flags |= FluidCoreBase::kGridMoved;
  core.gridDisplacement[0] = 1;
  core.gridDisplacement[1] = 2;
  core.gridDisplacement[2] = 3;
  core.transforms[2] = Transform{{{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}}, {5, 5, 5}};
  const float block[12] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 10, 10, 10};
  memcpy(core.gridMotion[0], block, sizeof(block));
  const Transform node = {kIdentity, {1, 0, 0}};
  core.updateGridTransform({8, 8, 8}, node);

  const Transform& third = core.transforms[2];
  // The displacement is added to the offset as it is, without the matrix scale of 2: 5 + 1, 5 + 2
  // and 5 + 3.
  EXPECT_EQ(third.offset.x, 6.0f);
  EXPECT_EQ(third.offset.y, 7.0f);
  EXPECT_EQ(third.offset.z, 8.0f);
  // Transforms 3 and 0 are the inverses of 2 and 1: x -> (x - 6) / 2 has the offset -3, and x ->
  // (x - 8) / 2 has -4.
  EXPECT_FLOAT_EQ(core.transforms[3].matrix.col[0].x, 0.5f);
  EXPECT_FLOAT_EQ(core.transforms[3].offset.x, -3.0f);
  // Node then third: x -> 2 (x + 1) + 6.
  EXPECT_EQ(core.transforms[1].matrix.col[1].y, 2.0f);
  EXPECT_EQ(core.transforms[1].offset.x, 8.0f);
  EXPECT_FLOAT_EQ(core.transforms[0].offset.x, -4.0f);
  EXPECT_FLOAT_EQ(core.transforms[0].offset.y, -3.5f);
  // The first motion block's translation drops by the displacement through its 3x3 part: (1, 4, 9).
  EXPECT_EQ(core.gridMotion[0][9], 9.0f);
  EXPECT_EQ(core.gridMotion[0][10], 6.0f);
  EXPECT_EQ(core.gridMotion[0][11], 1.0f);

  FollowSolver restored;
  restored.flags |= FluidCoreBase::kGridMoved | FluidCoreBase::kRestored;
  restored.gridDisplacement[0] = 1;
  restored.updateGridTransform({8, 8, 8}, node);
  EXPECT_EQ(restored.transforms[2].offset.x, 0.0f);
}

class GridMotion : public ::testing::Test {
 protected:
  void SetUp() override {
    // Distinct values other than zero, so that an untouched block can be told from a cleared or
    // rewritten one.
    const float first[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    memcpy(core.gridMotion[0], first, sizeof(first));
    memcpy(core.gridMotion[1], first, sizeof(first));
    core.params.inertiaMultiplier = 0.5f;
  }
  static Transform rotationZ(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return Transform{{{{c, s, 0}, {-s, c, 0}, {0, 0, 1}}}, {0, 0, 0}};
  }
  FollowSolver core;
};

TEST_F(GridMotion, TheFirstUpdateOnlyPlacesTheGrid) {
  core.stats.simTime = 2.0;
  core.transforms[2] = Transform{{{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}}, {4, 0, 0}};
  const Transform node = {kIdentity, {1, 2, 3}};
  // Before the placement flag is set there is no earlier placement to compare with, so this call
  // sets transforms, time and flag and leaves the motion blocks alone. The offsets are 2 * 1 + 4 =
  // 6 in x and 2 * 3 = 6 in z.
  core.updateGridMotion(node);
  EXPECT_TRUE(core.flags & FluidCoreBase::kPlacementSet);
  EXPECT_EQ(core.stats.lastMotionUpdateTime, 2.0);
  EXPECT_EQ(core.gridMotion[0][0], 1.0f);
  EXPECT_EQ(core.gridMotion[1][11], 12.0f);
  EXPECT_EQ(core.transforms[1].offset.x, 6.0f);
  EXPECT_EQ(core.transforms[1].offset.z, 6.0f);
  EXPECT_FLOAT_EQ(core.transforms[0].offset.x, -3.0f);
  EXPECT_FLOAT_EQ(core.transforms[3].offset.x, -2.0f);

  // Again at the same time: nothing moves.
  core.updateGridMotion(Transform{kIdentity, {9, 9, 9}});
  // No time has passed since the last update, and a rate over zero seconds cannot be formed, so
  // the new node position gives no motion.
  EXPECT_EQ(core.gridMotion[0][0], 1.0f);
  EXPECT_EQ(core.gridMotion[1][11], 12.0f);
}

TEST_F(GridMotion, AStillNodeGivesNoMotion) {
  const Transform node = {kIdentity, {1, 2, 3}};
  core.updateGridMotion(node);
  core.stats.simTime = 0.5;
  core.updateGridMotion(node);
  for (int k = 0; k < 12; ++k) {
    EXPECT_EQ(core.gridMotion[0][k], 0.0f) << k;
    EXPECT_EQ(core.gridMotion[1][k], 0.0f) << k;
  }

  // With external wind the second block holds the change, scaled by the inertia multiplier.
  SetUp();
  core.flags |= FluidCoreBase::kExternalWind;
  core.flags &= ~0x40u;
  core.stats.simTime = 1.0;
  core.updateGridMotion(node);
  // The first block falls from k + 1 to 0, and the second receives that change times the
  // multiplier 0.5. The time step, also 0.5, does not enter: dividing by it would double the
  // value.
  for (int k = 0; k < 12; ++k) EXPECT_FLOAT_EQ(core.gridMotion[1][k], -0.5f * float(k + 1)) << k;
  EXPECT_FALSE(core.flags & 0x40u);
}

TEST_F(GridMotion, MovingAndTurningNodesGiveRates) {
  core.flags |= FluidCoreBase::kExternalWind;
  core.flags &= ~0x40u;
  core.updateGridMotion(Transform{kIdentity, {0, 0, 0}});
  core.stats.simTime = 0.5;
  core.updateGridMotion(Transform{kIdentity, {1, 0, 0}});
  EXPECT_FLOAT_EQ(core.gridMotion[0][9], 2.0f);
  EXPECT_FLOAT_EQ(core.gridMotion[0][10], 0.0f);
  EXPECT_TRUE(core.flags & 0x40u);

  FollowSolver turning;
  turning.updateGridMotion(Transform{kIdentity, {0, 0, 0}});
  turning.stats.simTime = 0.5;
  const float angle = 0.1f;
  turning.updateGridMotion(rotationZ(angle));
  // 0.1 radians in 0.5 seconds is 0.2 per second. The rate has to come from the angle: a plain
  // matrix difference would give sin(0.1) / 0.5 = 0.19967 and, on the diagonal, (cos(0.1) - 1) /
  // 0.5 = -0.00999, both outside the tolerance of 1e-5.
  const float k = angle / 0.5f;
  const float expected[12] = {0, k, 0, -k, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(turning.gridMotion[0][i], expected[i], 1e-5f) << i;
  // Without the external wind flag the second block is zero, although the node has begun to turn.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(turning.gridMotion[1][i], 0.0f) << i;
}

}  // namespace
