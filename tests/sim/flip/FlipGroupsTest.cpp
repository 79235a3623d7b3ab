// Group levels: the lattice placement, the collection of members and weights, the connectivity through the
// parent's graph, sizes from overlaps, the level's own graph and the push-down, on one and several jobs.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "FlipTestSupport.h"
#include "sim/flip/FlipGroups.h"
#include "sim/flip/FluidCoreFLIP.h"

using FlipTest::addAt;
using Groups = FluidCoreFLIP::Groups;

namespace {

// Builds a system's kd-tree graph on all jobs, into its per-job graphs.
struct GraphBuilder {
  SystemFLIPBase* system;
  void run(KYXUtils::Job* job) { system->buildGraphByTree(job, system->jobGraphs.data[job->index], 64); }
};

class FlipGroups : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    solver.threadCount = GetParam();
    solver.createJobs(nullptr, GetParam(), nullptr, nullptr);
    solver.initCore(32, 32, 32, 0);
    solver.dt = 0.04f;
    for (SystemFLIPBase* s :
         {static_cast<SystemFLIPBase*>(&solver.liquid), static_cast<SystemFLIPBase*>(&solver.foam)}) {
      s->relax.restSize = 1.0f;
      s->relax.radius = 5.0f;
      s->relax.maxNeighbours = 16;
    }
    ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  }

  void buildGraph(SystemFLIPBase& system) {
    ASSERT_TRUE(system.tree.build());
    ASSERT_TRUE(system.jobGraphs.setSize(solver.KYXUtils::KyxParallel::jobSet->count));
    solver.distributeRange(system.getCount());
    GraphBuilder builder{&system};
    solver.runMTJobProc(&builder, &GraphBuilder::run, nullptr);
    ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  }

  // The group at a lattice point; -1 when none.
  static int64_t groupAt(Groups& level, float x, float y, float z) {
    for (int64_t q = 0; q < level.getCount(); ++q) {
      const float* p = level.getPosition(q);
      if (std::fabs(p[0] - x) < 1e-4f && std::fabs(p[1] - y) < 1e-4f && std::fabs(p[2] - z) < 1e-4f) return q;
    }
    return -1;
  }
  // Parent particle i's normalised weight for group q; -1 when i is no member of q.
  static float weightOf(Groups& level, int64_t i, int64_t q) {
    int32_t j = 0;
    int64_t local = 0;
    if (!level.locate(i, &j, &local)) return -1.0f;
    const ParticleGraph& m = level.memberships.data[j];
    for (int32_t k = 0; k < m.counts.data[local]; ++k)
      if (m.neighbours.data[m.offsets.data[local] + k] == q)
        return m.distances.data[m.offsets.data[local] + k];
    return -1.0f;
  }
  static std::vector<int32_t> membersOf(Groups& level, int64_t q) {
    const int32_t* list = level.members.neighbours.data + level.members.offsets.data[q];
    return std::vector<int32_t>(list, list + level.members.counts.data[q]);
  }
  // Whether the level's graph links a and b (either way), over the split of the groups the collection left.
  bool linked(Groups& level, int64_t a, int64_t b) {
    for (KYXUtils::Job* job = solver.KYXUtils::KyxParallel::jobSet->first; job != nullptr; job = job->next) {
      const ParticleGraph& g = level.jobGraphs.data[job->index];
      for (int64_t i = job->begin; i < job->end; ++i) {
        const int64_t local = i - job->begin;
        for (int32_t k = 0; k < g.counts.data[local]; ++k) {
          const int32_t n = g.neighbours.data[g.offsets.data[local] + k];
          if ((i == a && n == b) || (i == b && n == a)) return true;
        }
      }
    }
    return false;
  }

  FluidCoreFLIP solver{nullptr};
};

TEST_P(FlipGroups, GroupsSitOnTheLatticeCornersWithinTheSpacing) {
  struct Case {
    std::vector<std::array<float, 3>> particles;
    int64_t groups;
  };
  // Spacing 2.5. A particle at a lattice cell's centre reaches its 8 corners; one at (1, 1, 1) all but the
  // far corner (6.75 > 6.25); a particle exactly on a corner reaches only that one (the next lies at the
  // spacing). A second particle with 8 groups within the spacing adds none; one whose near corners are taken
  // adds only those of its free corners within reach (none here).
  const std::vector<Case> cases = {
      {{{1.25f, 1.25f, 1.25f}}, 8},
      {{{1.0f, 1.0f, 1.0f}}, 7},
      {{{2.5f, 2.5f, 2.5f}}, 1},
      {{{2.5f, 2.5f, 2.5f}, {2.5f, 2.5f, 2.5f}}, 1},
      {{{1.25f, 1.25f, 1.25f}, {1.3f, 1.25f, 1.25f}}, 8},
      {{{1.25f, 1.25f, 1.25f}, {3.0f, 1.25f, 1.25f}}, 8},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    solver.liquid.clear();
    for (const auto& p : cases[c].particles) addAt(solver.liquid, p[0], p[1], p[2]);
    Groups level(&solver.liquid);
    EXPECT_EQ(level.getCount(), cases[c].groups) << "case " << c;
    EXPECT_STREQ(level.getName(), "Hgrp1");
    for (int64_t q = 0; q < level.getCount(); ++q) {
      EXPECT_TRUE(FlipTest::flagsOf(level, q) & 0x40);
      const float* p = level.getPosition(q);
      for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(std::fmod(p[a], 2.5f), 0.0f);
    }
  }
  solver.liquid.clear();
  addAt(solver.liquid, 1.0f, 1.0f, 1.0f);
  Groups level(&solver.liquid);
  EXPECT_EQ(groupAt(level, 2.5f, 2.5f, 2.5f), -1);
  EXPECT_GE(groupAt(level, 2.5f, 2.5f, 0.0f), 0);
}

TEST_P(FlipGroups, TheLevelDerivesItsRelaxationFromItsParent) {
  solver.liquid.relax = {0x2f, 10, 16, 0.75f, 2.0f, 1.0f, 0, 0, 1.5f};
  addAt(solver.liquid, 1.25f, 1.25f, 1.25f);
  Groups first(&solver.liquid);
  EXPECT_EQ(first.relax.options, 0xbu);
  EXPECT_EQ(first.relax.iterations, 40);
  EXPECT_EQ(first.relax.maxNeighbours, 16);
  EXPECT_FLOAT_EQ(first.relax.blend, 0.75f);
  EXPECT_FLOAT_EQ(first.relax.radius, 5.0f);
  EXPECT_FLOAT_EQ(first.relax.restSize, 2.5f);
  EXPECT_EQ(first.relax.thresholdSwitch, 1);
  EXPECT_EQ(first.relax.threshold, 1);
  EXPECT_FLOAT_EQ(first.relax.factor, 6.0f);
  Groups second(&first);
  EXPECT_EQ(second.level, 2);
  EXPECT_STREQ(second.getName(), "Hgrp2");
  EXPECT_FLOAT_EQ(second.relax.restSize, 6.25f);
  EXPECT_EQ(second.relax.threshold, 2);
  EXPECT_GT(second.getCount(), 0);
  EXPECT_LT(second.getCount(), first.getCount());
}

TEST_P(FlipGroups, WeightsFallWithTheDistanceAndSumToOne) {
  addAt(solver.liquid, 1.0f, 1.0f, 1.0f, 3.0f, -1.0f, 2.0f);
  Groups level(&solver.liquid);
  ASSERT_EQ(level.getCount(), 7);
  // (g^2 + 0.0001 - d^2)^2 for the corner (0, 0, 0) at d^2 = 3, three at 4.25 and three at 5.5.
  const double near = 3.2501 * 3.2501, face = 2.0001 * 2.0001, edge = 0.7501 * 0.7501;
  const double sum = near + 3 * face + 3 * edge;
  EXPECT_NEAR(weightOf(level, 0, groupAt(level, 0.0f, 0.0f, 0.0f)), near / sum, 1e-5);
  EXPECT_NEAR(weightOf(level, 0, groupAt(level, 2.5f, 0.0f, 0.0f)), face / sum, 1e-5);
  EXPECT_NEAR(weightOf(level, 0, groupAt(level, 2.5f, 2.5f, 0.0f)), edge / sum, 1e-5);
  float total = 0.0f;
  for (int64_t q = 0; q < level.getCount(); ++q) {
    total += weightOf(level, 0, q);
    // One member of weight 1: the weight sum is its share, the velocity its own.
    EXPECT_FLOAT_EQ(level.getParticleWeight(q), weightOf(level, 0, q));
    const float* v = level.getVelocity(q);
    EXPECT_FLOAT_EQ(v[0], 3.0f);
    EXPECT_FLOAT_EQ(v[1], -1.0f);
    EXPECT_FLOAT_EQ(v[2], 2.0f);
    EXPECT_EQ(membersOf(level, q), std::vector<int32_t>{0});
  }
  EXPECT_NEAR(total, 1.0f, 1e-6f);
}

TEST_P(FlipGroups, AMemberlessGroupEndsWithWeightOneAndNoVelocity) {
  addAt(solver.liquid, 1.25f, 1.25f, 1.25f, 3.0f, 0.0f, 0.0f);
  Groups level(&solver.liquid);
  ASSERT_EQ(level.getCount(), 8);
  for (int64_t q = 0; q < 8; ++q) {
    EXPECT_FLOAT_EQ(level.getParticleWeight(q), 0.125f);
    EXPECT_FLOAT_EQ(level.getVelocity(q)[0], 3.0f);
  }
  // The particle moves away from every group and the collection runs again.
  float* p = solver.liquid.slots[0].data;
  p[0] = p[1] = p[2] = 20.0f;
  solver.distributeRange(solver.liquid.getCount());
  solver.currentSystem = &level;
  solver.run(FluidCoreFLIP::kJobCollectGroups, nullptr);
  ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  for (int64_t q = 0; q < 8; ++q) {
    EXPECT_EQ(level.members.counts.data[q], 0);
    EXPECT_FLOAT_EQ(level.getParticleWeight(q), 1.0f);
    const float* v = level.getVelocity(q);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], 0.0f);
    EXPECT_EQ(v[2], 0.0f);
  }
}

// A at the centre of the lattice cell [0, 2.5]^3 makes its 8 corners; B at (5, 0, 0) makes a group on its own
// corner and lies exactly at the spacing from the group at (2.5, 0, 0), whose nearest member is A.
class FlipGroupsPair : public FlipGroups {
 protected:
  void SetUp() override {
    FlipGroups::SetUp();
    addAt(solver.liquid, 1.25f, 1.25f, 1.25f, 1.0f, 0.0f, 0.0f);
    addAt(solver.liquid, 5.0f, 0.0f, 0.0f, 0.0f, 4.0f, 0.0f);
  }
};

TEST_P(FlipGroupsPair, AMemberNotConnectedToTheNearestIsDropped) {
  // No parent graph: B is connected to nothing.
  Groups level(&solver.liquid);
  ASSERT_EQ(level.getCount(), 9);
  const int64_t shared = groupAt(level, 2.5f, 0.0f, 0.0f), own = groupAt(level, 5.0f, 0.0f, 0.0f);
  ASSERT_GE(shared, 0);
  ASSERT_GE(own, 0);
  EXPECT_EQ(membersOf(level, shared), std::vector<int32_t>{0});
  EXPECT_TRUE(FlipTest::flagsOf(level, shared) & 0x8);
  EXPECT_FALSE(FlipTest::flagsOf(level, own) & 0x8);
  // B keeps only its own group, with the whole weight; the shared group moves with A alone.
  EXPECT_EQ(weightOf(level, 1, shared), -1.0f);
  EXPECT_FLOAT_EQ(weightOf(level, 1, own), 1.0f);
  EXPECT_FLOAT_EQ(level.getVelocity(shared)[0], 1.0f);
  EXPECT_FLOAT_EQ(level.getVelocity(shared)[1], 0.0f);
  EXPECT_FLOAT_EQ(level.getVelocity(own)[1], 4.0f);
  // Groups without a common member are never neighbours, even within the radius.
  EXPECT_FALSE(linked(level, shared, own));
  EXPECT_TRUE(linked(level, shared, groupAt(level, 0.0f, 0.0f, 0.0f)));
}

TEST_P(FlipGroupsPair, AMemberAtExactlyTheSpacingKeepsItsTinyWeight) {
  buildGraph(solver.liquid);
  Groups level(&solver.liquid);
  const int64_t shared = groupAt(level, 2.5f, 0.0f, 0.0f), own = groupAt(level, 5.0f, 0.0f, 0.0f);
  EXPECT_EQ(membersOf(level, shared), (std::vector<int32_t>{0, 1}));
  EXPECT_FALSE(FlipTest::flagsOf(level, shared) & 0x8);
  // 0.0001^2 against 6.2501^2 for B's own group at distance 0.
  const double tiny = 1e-8, whole = 6.2501 * 6.2501;
  EXPECT_NEAR(weightOf(level, 1, shared) / (tiny / (tiny + whole)), 1.0, 0.05);
  EXPECT_NEAR(weightOf(level, 1, own), whole / (tiny + whole), 1e-6);
  EXPECT_TRUE(linked(level, shared, own));
}

TEST_P(FlipGroups, OverlappingSizedMembersGrowTheirGroups) {
  // Foam particles of size 1, 0.5 apart: each overlaps the other by 1 - 0.125.
  addAt(solver.foam, 1.25f, 1.25f, 1.25f);
  addAt(solver.foam, 1.75f, 1.25f, 1.25f);
  addAt(solver.foam, 30.0f, 30.0f, 30.0f);
  for (int64_t i = 0; i < 3; ++i) solver.foam.slots[2].data[i] = 1.0f;
  buildGraph(solver.foam);
  Groups level(&solver.foam);
  ASSERT_TRUE(level.hasChannel(SimParticleSystemBase::ChSize));
  const float g = 2.5f;
  const int64_t corner = groupAt(level, 0.0f, 0.0f, 0.0f);
  ASSERT_GE(corner, 0);
  const float overlap = 1.0f - 0.125f;
  const float w = weightOf(level, 0, corner) + weightOf(level, 1, corner);
  EXPECT_NEAR(level.slots[2].data[corner], std::cbrt(g * g * g + 0.03f * overlap * w), 1e-5f);
  // A lone particle overlaps nothing: its groups have the spacing as size.
  EXPECT_NEAR(level.slots[2].data[groupAt(level, 30.0f, 30.0f, 30.0f)], g, 1e-5f);
  EXPECT_EQ(level.overlap.count, 0);
}

TEST_P(FlipGroups, PushDownSetsOrChangesTheMembersVelocities) {
  addAt(solver.liquid, 1.25f, 1.25f, 1.25f, 3.0f, 0.0f, 0.0f);
  {
    Groups level(&solver.liquid);
    for (int64_t q = 0; q < level.getCount(); ++q) level.getVelocity(q)[0] = q < 4 ? 2.0f : 6.0f;
    solver.distributeRange(solver.liquid.getCount());
    solver.runMTJobProc(&level, &Groups::pushDown, nullptr);
    // Without the snapshot the velocity is the weighted mean of the groups' (equal weights here).
    EXPECT_FLOAT_EQ(solver.liquid.getVelocity(0)[0], 4.0f);
  }
  solver.liquid.relax.options = 0x8;
  {
    Groups level(&solver.liquid);
    EXPECT_FLOAT_EQ(level.velocitySnapshot.data[0].x, 4.0f);
    for (int64_t q = 0; q < level.getCount(); ++q) level.getVelocity(q)[0] = 5.0f;
    solver.distributeRange(solver.liquid.getCount());
    solver.runMTJobProc(&level, &Groups::pushDown, nullptr);
    // With it only the change since the collection: 4 + (5 - 4).
    EXPECT_FLOAT_EQ(solver.liquid.getVelocity(0)[0], 5.0f);
  }
}

TEST_P(FlipGroups, BodyContactsPassUpAndHoldGroupsOffTheBody) {
  addAt(solver.liquid, 1.25f, 1.25f, 1.25f);
  *solver.liquid.getFlags(0) |= Groups::kNearBody;
  Groups first(&solver.liquid);
  ASSERT_EQ(first.bodyContacts.count, first.getCount());
  // A floor under every group of the first level.
  for (int64_t q = 0; q < first.getCount(); ++q) {
    *first.getFlags(q) |= Groups::kNearBody;
    first.bodyContacts.data[q] = {1.0f, {0.0f, 0.0f, -1.0f}, {0.0f, 0.0f, 2.0f}};
  }
  Groups second(&first);
  ASSERT_GT(second.getCount(), 0);
  ASSERT_EQ(second.bodyContacts.count, second.getCount());
  for (int64_t q = 0; q < second.getCount(); ++q) {
    ASSERT_TRUE(FlipTest::flagsOf(second, q) & Groups::kNearBody);
    const Groups::GEOM& c = second.bodyContacts.data[q];
    EXPECT_FLOAT_EQ(c.point[2], -1.0f);
    EXPECT_FLOAT_EQ(c.normal[2], 1.0f);
    EXPECT_FLOAT_EQ(c.normal[0], 0.0f);
  }
  // A group pushed down towards the floor ends as deep as it started; stickiness first draws it back.
  ASSERT_TRUE(second.positionBackup.setSize(second.getCount()));
  second.positionBackup.data[0] = {1.0f, 1.0f, 2.0f};
  float* x = second.slots[0].data;
  x[0] = 1.5f, x[1] = 1.0f, x[2] = 0.5f;
  second.correctParticle(0);
  EXPECT_FLOAT_EQ(x[0], 1.5f);
  EXPECT_FLOAT_EQ(x[2], 2.0f);
  second.stickiness = 0.5f;
  x[0] = 1.5f, x[1] = 1.0f, x[2] = 0.5f;
  second.correctParticle(0);
  // o = 3, e = 1.5: halfway back to (1.25, 1, 1.25), then up by 1.5.
  EXPECT_FLOAT_EQ(x[0], 1.25f);
  EXPECT_FLOAT_EQ(x[2], 2.75f);
}

INSTANTIATE_TEST_SUITE_P(Jobs, FlipGroups, ::testing::Values(1, 3));
INSTANTIATE_TEST_SUITE_P(Jobs, FlipGroupsPair, ::testing::Values(1, 3));

// Everything the collection gives a level of a jittered block, over one job and over four.
struct LevelRecord {
  std::vector<float> positions, velocities, weights, sizes;
  std::vector<int32_t> members;
  std::vector<uint32_t> flags;
};

LevelRecord collectWithJobs(int jobs) {
  FluidCoreFLIP solver{nullptr};
  solver.threadCount = jobs;
  solver.createJobs(nullptr, jobs, nullptr, nullptr);
  solver.initCore(32, 32, 32, 0);
  solver.foam.relax.restSize = 0.8f;
  solver.foam.relax.radius = 1.5f;
  solver.foam.relax.maxNeighbours = 8;
  uint32_t s = 7;
  auto next = [&s] {
    s = s * 1103515245u + 12345u;
    return float((s >> 8) & 0xffff) / 65536.0f;
  };
  for (int i = 0; i < 3000; ++i)
    addAt(solver.foam, 4.0f + 12.0f * next(), 4.0f + 12.0f * next(), 4.0f + 12.0f * next(), next(), next(),
          next());
  for (int64_t i = 0; i < solver.foam.getCount(); ++i) solver.foam.slots[2].data[i] = 0.3f + 0.5f * next();
  solver.foam.tree.build();
  solver.foam.jobGraphs.setSize(jobs);
  solver.distributeRange(solver.foam.getCount());
  GraphBuilder builder{&solver.foam};
  solver.runMTJobProc(&builder, &GraphBuilder::run, nullptr);
  Groups level(&solver.foam);
  LevelRecord r;
  const int64_t n = level.getCount();
  r.positions.assign(level.slots[0].data, level.slots[0].data + 3 * n);
  r.velocities.assign(level.slots[1].data, level.slots[1].data + 3 * n);
  r.sizes.assign(level.slots[2].data, level.slots[2].data + n);
  r.weights.assign(level.weightSums.data, level.weightSums.data + n);
  for (int64_t q = 0; q < n; ++q) {
    r.flags.push_back(*level.getFlags(q));
    const int32_t* list = level.members.neighbours.data + level.members.offsets.data[q];
    r.members.insert(r.members.end(), list, list + level.members.counts.data[q]);
    r.members.push_back(-1);
  }
  EXPECT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  return r;
}

TEST(FlipGroupsDeterminism, TheLevelIsTheSameForOneAndFourJobs) {
  const LevelRecord one = collectWithJobs(1);
  const LevelRecord four = collectWithJobs(4);
  ASSERT_GT(one.weights.size(), 100u);
  EXPECT_EQ(one.positions, four.positions);
  EXPECT_EQ(one.velocities, four.velocities);
  EXPECT_EQ(one.sizes, four.sizes);
  EXPECT_EQ(one.weights, four.weights);
  EXPECT_EQ(one.members, four.members);
  EXPECT_EQ(one.flags, four.flags);
}

}  // namespace
