// Neighbour graphs, the relaxation of neighbour distances and the group hierarchy.
#include <gtest/gtest.h>

#include <vector>

#include "FlipTestSupport.h"
#include "sim/flip/FluidCoreFLIP.h"

using FlipTest::addAt;
using Ch = SimParticleSystemBase;
using KYXUtils::Job;

namespace {

// Runs a relaxation on `system`: each job builds its graph from the voxel lists (radius 2, at most 16
// neighbours, the farthest kept), gives every edge the rest distance `rest` (a single value) or the current
// distances (rest < 0), and relaxes.
struct RelaxDriver {
  SystemFLIPBase* system;
  float rest;
  void job(Job* j) {
    ParticleGraph& g = system->jobGraphs.data[j->index];
    system->buildGraphByCells(j, g, 16, true, 2.0f);
    if (rest >= 0.0f) {
      g.distances.setSize(0);
      g.distances.append(rest);
    } else {
      system->setRestDistances(j, g);
    }
    if (system->solver->barrier()) return;
    if (system->hasChannel(Ch::ChViscosity)) system->relaxVariable(j, g);
    else system->relaxUniform(j, g);
  }
};

class FlipRelax : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    solver.threadCount = GetParam();
    solver.createJobs(nullptr, GetParam(), nullptr, nullptr);
    solver.initCore(16, 16, 16, 0);
    solver.dt = 0.1f;
  }
  void run(SystemFLIPBase& system, float rest) {
    solver.bindCellTable(&system);
    const int jobs = solver.KYXUtils::KyxParallel::jobSet->count;
    ASSERT_TRUE(system.jobGraphs.setSize(jobs));
    solver.distributeRange(system.getCount());
    RelaxDriver driver{&system, rest};
    solver.runMTJobProc(&driver, &RelaxDriver::job, nullptr);
    ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  }
  std::vector<float> velocity(SystemFLIPBase& system, int64_t i) {
    const float* v = system.getVelocity(i);
    return {v[0], v[1], v[2]};
  }
  std::vector<float> position(SystemFLIPBase& system, int64_t i) {
    const float* p = system.getPosition(i);
    return {p[0], p[1], p[2]};
  }

  FluidCoreFLIP solver{nullptr};
};

INSTANTIATE_TEST_SUITE_P(Jobs, FlipRelax, ::testing::Values(1, 3));

TEST_P(FlipRelax, CloserThanRestBothMoveApartByHalfTheOverlapAndBlendOneGivesDisplacementOverDt) {
  SystemLiquid& liquid = solver.liquid;
  addAt(liquid, 5.2f, 5.5f, 5.5f, 0.0f, 0.0f, 0.0f);
  addAt(liquid, 5.8f, 5.5f, 5.5f, 0.0f, 0.0f, 0.0f);
  // One sub-step (10 per second over 0.1 s), full blend: overlap 0.4, 0.2 each, over dt 0.1 is 2 cells/s.
  liquid.relax.options = 0;
  liquid.relax.iterations = 10;
  liquid.relax.blend = 1.0f;
  run(liquid, 1.0f);
  EXPECT_NEAR(velocity(liquid, 0)[0], -2.0f, 1e-5f);
  EXPECT_NEAR(velocity(liquid, 1)[0], 2.0f, 1e-5f);
  EXPECT_EQ(velocity(liquid, 0)[1], 0.0f);
  EXPECT_EQ(velocity(liquid, 1)[2], 0.0f);
  // The run leaves the positions where they were.
  EXPECT_EQ(position(liquid, 0), (std::vector<float>{5.2f, 5.5f, 5.5f}));
  EXPECT_EQ(position(liquid, 1), (std::vector<float>{5.8f, 5.5f, 5.5f}));
}

TEST_P(FlipRelax, ViscosityCarriesAMovingParticlesPartnerAlongAndBlendsTheVelocity) {
  SystemLiquid& liquid = solver.liquid;
  addAt(liquid, 5.0f, 5.5f, 5.5f);
  addAt(liquid, 6.0f, 5.5f, 5.5f, 5.0f, 0.0f, 0.0f);
  // 30 sub-steps; each moves particle 1 by 5 x 0.1 / 30 and the correction takes the stretch back half from
  // each, so both move 0.25 in all: 2.5 cells/s. Blend 0.3 of the change: 0 -> 0.75 and 5 -> 4.25.
  liquid.relax.options = 0;
  liquid.relax.iterations = 300;
  liquid.relax.blend = 0.3f;
  run(liquid, -1.0f);
  EXPECT_NEAR(velocity(liquid, 0)[0], 0.75f, 1e-4f);
  EXPECT_NEAR(velocity(liquid, 1)[0], 4.25f, 1e-4f);
}

TEST_P(FlipRelax, InContactModeAnEdgeStretchedBeyondElevenTenthsOfItsRestBreaks) {
  // Four sub-steps: particle 1 moves v x 0.1 / 4 a sub-step. At the middle sub-step (w = 2) the edge is
  // measured two sub-steps back; before that a stretched edge is left alone.
  struct Case {
    float speed;
    bool broken;
    float v0, v1;
  };
  // v 10: 1.25 > 1.1 breaks, nothing pulls after. v 3.6: 1.09 holds; at w = 3 the stretch 0.36 is taken
  // back half from each: both moved 0.18, 1.8 cells/s.
  const Case cases[] = {{10.0f, true, 0.0f, 10.0f}, {3.6f, false, 1.8f, 1.8f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    solver.liquid.clear();
    addAt(solver.liquid, 4.5f, 5.5f, 5.5f);
    addAt(solver.liquid, 5.5f, 5.5f, 5.5f, c.speed, 0.0f, 0.0f);
    solver.liquid.relax.options = 0x2;
    solver.liquid.relax.iterations = 40;
    solver.liquid.relax.blend = 1.0f;
    run(solver.liquid, 1.0f);
    EXPECT_NEAR(velocity(solver.liquid, 0)[0], c.v0, 1e-4f);
    EXPECT_NEAR(velocity(solver.liquid, 1)[0], c.v1, 1e-4f);
    // The edge of particle 1 lives in the graph of the job that holds it.
    bool found = false, broken = false;
    for (int k = 0; k < solver.liquid.jobGraphs.count; ++k) {
      const ParticleGraph& g = solver.liquid.jobGraphs.data[k];
      for (int64_t e = 0; e < g.neighbours.count; ++e) {
        found = true;
        broken = (g.neighbours.data[e] & ParticleGraph::kBroken) != 0;
      }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(broken, c.broken);
  }
}

TEST_P(FlipRelax, AParticleWithoutViscosityTakesPartInNoSubStepAndKeepsItsVelocity) {
  SystemLiquid& liquid = solver.liquid;
  addAt(liquid, 5.2f, 5.5f, 5.5f, 1.0f, 2.0f, 3.0f);
  addAt(liquid, 5.8f, 5.5f, 5.5f, 0.0f, 0.0f, 0.0f);
  addAt(liquid, 7.3f, 5.5f, 5.5f, 0.0f, 0.0f, 0.0f);
  ASSERT_EQ(liquid.enableChannel(Ch::ChViscosity, true), 1);
  // Viscosity 0, 0.01, 0.01: particle 0 sits out (its pairs are skipped); 0.01 x 3000 x 0.1 = 3 sub-steps.
  const float viscosity[3] = {0.0f, 0.01f, 0.01f};
  for (int i = 0; i < 3; ++i) liquid.setChannelValue(uint32_t(i), Ch::ChViscosity, &viscosity[i], false);
  liquid.relax.options = 0;
  run(liquid, 1.0f);
  EXPECT_EQ(velocity(liquid, 0), (std::vector<float>{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(position(liquid, 0), (std::vector<float>{5.2f, 5.5f, 5.5f}));
  // Particles 1 and 2 (1.5 apart, rest 1) were drawn together; G = 0.03 blends 3 % of the change.
  EXPECT_GT(velocity(liquid, 1)[0], 0.0f);
  EXPECT_LT(velocity(liquid, 2)[0], 0.0f);
  EXPECT_NEAR(velocity(liquid, 1)[0], -velocity(liquid, 2)[0], 1e-5f);
}

// A cloud of particles relaxed with 1, 3 and 8 jobs ends bit for bit the same.
TEST(FlipRelaxJobs, TheResultDoesNotDependOnTheJobCount) {
  std::vector<std::vector<float>> results;
  for (int jobs : {1, 3, 8}) {
    FluidCoreFLIP solver{nullptr};
    solver.threadCount = jobs;
    solver.createJobs(nullptr, jobs, nullptr, nullptr);
    solver.initCore(24, 24, 24, 0);
    solver.dt = 0.05f;
    uint32_t s = 12345;
    auto next = [&]() {
      s = s * 1103515245u + 12345u;
      return float(s >> 8) / float(1 << 24);
    };
    for (int i = 0; i < 3000; ++i)
      addAt(solver.liquid, 4.0f + 16.0f * next(), 4.0f + 16.0f * next(), 4.0f + 8.0f * next(), next() - 0.5f,
            next() - 0.5f, 4.0f * next() - 2.0f);
    solver.liquid.relax.options = 0x13;
    solver.liquid.relax.iterations = 200;
    solver.liquid.relax.blend = 0.6f;
    solver.bindCellTable(&solver.liquid);
    ASSERT_TRUE(solver.liquid.jobGraphs.setSize(jobs));
    solver.distributeRange(solver.liquid.getCount());
    RelaxDriver driver{&solver.liquid, 0.8f};
    solver.runMTJobProc(&driver, &RelaxDriver::job, nullptr);
    ASSERT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
    std::vector<float> out;
    for (int64_t i = 0; i < solver.liquid.getCount(); ++i) {
      const float* v = solver.liquid.getVelocity(i);
      const float* p = solver.liquid.getPosition(i);
      out.insert(out.end(), {v[0], v[1], v[2], p[0], p[1], p[2]});
    }
    results.push_back(out);
  }
  ASSERT_EQ(results[0].size(), 6u * 3000u);
  EXPECT_TRUE(results[0] == results[1]);
  EXPECT_TRUE(results[0] == results[2]);
}

// A level of the hierarchy that keeps every other particle of its parent.
class HalfLevel : public SystemFLIPBase {
 public:
  HalfLevel(FluidCoreFLIP* solver, SystemFLIPBase* parent, std::vector<float>* pushes)
      : SystemFLIPBase(solver), pushed(pushes) {
    for (int64_t i = 0; i < parent->getCount(); i += 2) {
      const float* p = parent->getPosition(i);
      addAt(*this, p[0], p[1], p[2]);
    }
    tree.build();
    relax.maxNeighbours = 4;
    relax.radius = 2.0f;
  }
  const char* getName() override { return "half"; }
  int getKind() override { return 1; }
  bool isActive() override { return true; }
  bool isResimulated() override { return false; }
  // Records the level's blend, coarsest level first.
  void pushDown(Job* job) override {
    if (job->index == 0) pushed->push_back(relax.blend);
  }
  std::vector<float>* pushed;
};

class LevelCounter : public FluidCoreFLIP {
 public:
  LevelCounter() : FluidCoreFLIP(nullptr) {}
  SystemFLIPBase* makeGroupLevel(SystemFLIPBase* parent) override {
    ++built;
    return new HalfLevel(this, parent, &pushes);
  }
  int built = 0;
  std::vector<float> pushes;
};

TEST(FlipRelaxLevels, LevelsAreBuiltWhileTheLastHasMoreThanTwentyParticlesUpToTheValue) {
  struct Case {
    int particles;
    float value;
    int levels;
    // The coarsest level's blend: the value's fraction above its level count when the value ends the levels.
    float coarsestBlend;
  };
  // 20 particles never make a level; 21 make one of 11 (no more: 11 <= 20); the value bounds the count:
  // ceil(value - 0.01) levels including the system itself, none below 2.
  const Case cases[] = {{20, 5.0f, 0, 0.0f},  {21, 5.0f, 1, 0.0f},    {100, 5.0f, 3, 0.0f},
                        {100, 2.5f, 2, 0.5f}, {100, 1.005f, 0, 0.0f}, {100, 2.0f, 1, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.particles << " " << c.value);
    LevelCounter solver;
    solver.threadCount = 2;
    solver.createJobs(nullptr, 2, nullptr, nullptr);
    solver.initCore(16, 16, 16, 0);
    solver.dt = 0.1f;
    for (int i = 0; i < c.particles; ++i) addAt(solver.liquid, 2.5f + float(i % 10), 2.5f + float(i / 10), 5.5f);
    solver.relaxLevels(&solver.liquid, c.value);
    EXPECT_EQ(solver.built, c.levels);
    ASSERT_EQ(int(solver.pushes.size()), c.levels);
    if (c.coarsestBlend > 0.0f) {
      EXPECT_FLOAT_EQ(solver.pushes.front(), c.coarsestBlend);
    }
    EXPECT_EQ(solver.FluidCoreBase::stopFlag.load(), 0);
  }
}

}  // namespace
