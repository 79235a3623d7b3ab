// The steps of the three Particle Flow actions on the stand-in's particle container, over cache frames made
// in memory whose voxel coordinates are world positions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "max/render/ParticleFlowActions.h"
#include "max/render/particleflow/FluidFrameLink.h"
#include "platform/host/Control.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/ParticleFlowSystem.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

constexpr int kTpf = GetTicksPerFrame();

// A frame of nx x ny x nz voxels; fill sets the channels it is given.
struct StepFrame {
  StepFrame(int nx, int ny, int nz) {
    const int box[6] = {0, 0, 0, nx, ny, nz};
    for (int i = 0; i < 6; ++i) frame.gridBox[i] = box[i];
    for (int i = 0; i < 12; ++i) frame.gridTransform[i] = GridChannelProxy<float>::kIdentity[i];
    frame.dt = 0.04f;
  }
  void fill(int channel, const std::function<float(int, int, int)>& value) {
    const int* b = frame.gridBox;
    GridChannelProxy<float>& h = frame.channels[channel];
    const int box[6] = {b[0], b[1], b[2], b[3], b[4], b[5]};
    ASSERT_TRUE(h.allocate(box, GridChannelProxy<float>::kIdentity));
    frame.channelMask |= 1u << channel;
    for (int z = 0; z < b[5]; ++z)
      for (int y = 0; y < b[4]; ++y)
        for (int x = 0; x < b[3]; ++x) h.getDenseData()[x + b[3] * (y + b[4] * z)] = value(x, y, z);
  }
  FluidFrameLink link() {
    FluidFrameLink l;
    l.setFrame(&frame, Matrix3());
    return l;
  }
  KestrixFrameData frame;
};

template <class I>
I* channel(ParticleContainer& c, ULONG first, ULONG cls) {
  return ensurePFChannel<I>(&c, first, cls, true);
}

// Particles at the given positions, with the channels a birth would have given them.
void addParticles(ParticleContainer& c, const std::vector<Point3>& at, TimeValue born, bool isNew = true) {
  const int first = c.Count();
  ASSERT_TRUE(c.AddParticles(int(at.size())));
  for (size_t k = 0; k < at.size(); ++k) {
    const int i = first + int(k);
    channel<IParticleChannelPoint3W>(c, kPFChannelPosition, kPFClassPoint3)->SetValue(i, at[k]);
    channel<IParticleChannelNewW>(c, kPFChannelNew, kPFClassNew)->SetValue(i, isNew);
    channel<IParticleChannelPTVW>(c, kPFChannelTime, kPFClassPTV)->SetValue(i, PreciseTimeValue(born));
    channel<IParticleChannelPTVW>(c, kPFChannelBirthTime, kPFClassPTV)->SetValue(i, PreciseTimeValue(born));
  }
}

Point3 speedOf(ParticleContainer& c, int i) {
  return readPFChannel<IParticleChannelPoint3R>(&c, kPFChannelSpeed)->GetValue(i);
}

// ---- birth

class BirthStep : public ::testing::Test {
 protected:
  void SetUp() override {
    birth = static_cast<ParticleBirth*>(getParticleBirthDesc()->Create(FALSE));
    ASSERT_NE(birth, nullptr);
    birth->Init(&container, &system, nullptr);
  }
  void TearDown() override {
    birth->Release(&container);
    birth->DeleteThis();
  }
  // The births of one step ending at frame `frame`.
  int bear(StepFrame& f, int frame = 10) {
    FluidFrameLink l = f.link();
    const int before = container.Count();
    EXPECT_TRUE(birth->proceedOnFrame(&container, PreciseTimeValue((frame - 1) * kTpf),
                                      PreciseTimeValue(frame * kTpf), &system, &l));
    return container.Count() - before;
  }
  void switches(bool t, bool s, bool v, bool fuel) {
    birth->pblock->SetValue(pbi_use_t, 0, int(t));
    birth->pblock->SetValue(pbi_use_s, 0, int(s));
    birth->pblock->SetValue(pbi_use_v, 0, int(v));
    birth->pblock->SetValue(pbi_use_f, 0, int(fuel));
  }
  // Within three standard deviations of n draws with probability p.
  static void expectBinomial(int count, int n, double p) {
    const double mean = n * p, sd = std::sqrt(n * p * (1.0 - p));
    EXPECT_NEAR(count, mean, 3.0 * sd) << "expected about " << mean;
  }
  ParticleBirth* birth = nullptr;
  ParticleContainer container;
  PFSystemObject system;
};

// The default diagrams: nine points each, a bump of 1 at half their channel's scale.
TEST_F(BirthStep, NewBirthsHoldTheDefaultDiagrams) {
  const float tenth[4] = {180.0f, 0.1f, 10.0f, 0.1f};
  const ParamID ids[4] = {pbi_td, pbi_sd, pbi_vd, pbi_fd};
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(birth->pblock->Count(ids[k]), 9);
    const float s = tenth[k];
    const float xs[9] = {3.75f * s, 4 * s,     4.25f * s, 4.75f * s, 5 * s,
                         5.25f * s, 5.75f * s, 6 * s,     6.25f * s};
    const float ys[9] = {0, 0, 0, 1, 1, 1, 0, 0, 0};
    for (int i = 0; i < 9; ++i) {
      EXPECT_FLOAT_EQ(birth->pblock->GetPoint3(ids[k], 0, i).x, xs[i]) << k << " " << i;
      EXPECT_EQ(birth->pblock->GetPoint3(ids[k], 0, i).y, ys[i]);
    }
  }
}

// With every channel off, adding bears nothing and multiplying bears everywhere with rate x 0.0001 x m.
TEST_F(BirthStep, ChannelsOffAddBearsNothingMultiplyBearsEverywhere) {
  StepFrame f(100, 100, 10);
  f.fill(1, [](int, int, int) { return 900.0f; });
  switches(false, false, false, false);
  EXPECT_EQ(bear(f), 0);
  birth->pblock->SetValue(pbi_combine, 0, 1);
  expectBinomial(bear(f), 100000, 100.0 * 0.0001);
}

// The default temperature diagram bears at 900 degrees with 0.01 per voxel, at 720 and 1080 not at all; a
// frame without smoke leaves the smoke switch out, even when multiplying.
TEST_F(BirthStep, DefaultTemperatureDiagramBearsAtItsPeakOnly) {
  struct Case {
    float temperature;
    int combine;
    double p;
  };
  for (const Case& c :
       {Case{900.0f, 0, 0.01}, Case{720.0f, 0, 0.0}, Case{1080.0f, 0, 0.0}, Case{900.0f, 1, 0.01}}) {
    StepFrame f(100, 100, 10);
    f.fill(1, [&](int, int, int) { return c.temperature; });
    birth->pblock->SetValue(pbi_combine, 0, c.combine);
    const int n = bear(f);
    if (c.p == 0.0)
      EXPECT_EQ(n, 0) << c.temperature;
    else
      expectBinomial(n, 100000, c.p);
  }
}

// A diagram of one point is a constant; one without points bears nothing.
TEST_F(BirthStep, OnePointDiagramIsAConstantAndAnEmptyOneBearsNothing) {
  StepFrame f(100, 100, 10);
  f.fill(1, [](int x, int, int) { return float(x * 20); });
  switches(true, false, false, false);
  birth->pblock->SetCount(pbi_td, 1);
  birth->pblock->SetValue(pbi_td, 0, Point3(500.0f, 0.5f, 0.0f), 0);
  expectBinomial(bear(f), 100000, 0.005);
  birth->pblock->SetCount(pbi_td, 0);
  EXPECT_EQ(bear(f), 0);
}

// Outside its frames the birth bears nothing; the births it makes carry what Particle Flow expects.
TEST_F(BirthStep, BearsWithinItsFramesAndFillsTheNewParticles) {
  StepFrame f(20, 20, 20);
  f.fill(1, [](int, int, int) { return 900.0f; });
  birth->pblock->SetValue(pbi_rate, 0, 10000.0f);
  EXPECT_EQ(bear(f, 101), 0);
  const int n = bear(f, 100);
  expectBinomial(n, 8000, 1.0);
  auto* pos = readPFChannel<IParticleChannelPoint3R>(&container, kPFChannelPosition);
  auto* isNew = readPFChannel<IParticleChannelNewR>(&container, kPFChannelNew);
  auto* id = readPFChannel<IParticleChannelIDR>(&container, kPFChannelID);
  auto* born = readPFChannel<IParticleChannelPTVR>(&container, kPFChannelBirthTime);
  auto* now = readPFChannel<IParticleChannelPTVR>(&container, kPFChannelTime);
  ASSERT_TRUE(pos && isNew && id && born && now);
  for (int i = 0; i < n; ++i) {
    const Point3 p = pos->GetValue(i);
    EXPECT_TRUE(p.x >= -1.0f && p.x <= 20.0f && p.y >= -1.0f && p.y <= 20.0f && p.z >= -1.0f && p.z <= 20.0f);
    EXPECT_TRUE(isNew->GetValue(i));
    EXPECT_EQ(id->GetValue(i).born, i);
    EXPECT_EQ(id->GetValue(i).index, i);
    const TimeValue b = born->GetValue(i).TimeValue();
    EXPECT_TRUE(b >= 99 * kTpf && b <= 100 * kTpf);
    EXPECT_EQ(born->GetValue(i).fraction, 0.0f);
    EXPECT_EQ(now->GetValue(i), born->GetValue(i));
  }
  birth->pblock->SetValue(pbi_start, 0, 200);
  EXPECT_EQ(birth->pblock->GetInt(pbi_start), 100);
  EXPECT_EQ(birth->GetActivityInterval().Start(), 100 * kTpf);
}

// The births carry the system's selection by born index, and only while the system has one.
TEST_F(BirthStep, BirthsCarryTheSystemsSelection) {
  StepFrame f(4, 4, 4);
  f.fill(1, [](int, int, int) { return 900.0f; });
  birth->pblock->SetValue(pbi_rate, 0, 10000.0f);
  ASSERT_EQ(bear(f), 64);
  EXPECT_EQ(readPFChannel<IParticleChannelBoolR>(&container, kPFChannelSelection), nullptr);
  container.ZeroCount();
  system.selectedBorn = {1, 3, 63};
  ASSERT_EQ(bear(f), 64);
  auto* selected = readPFChannel<IParticleChannelBoolR>(&container, kPFChannelSelection);
  ASSERT_NE(selected, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(selected->GetValue(i), i == 1 || i == 3 || i == 63) << i;
}

// ---- force

class ForceStep : public ::testing::Test {
 protected:
  ForceStep() : f(10, 10, 10) {
    f.fill(4, [](int x, int, int) { return float(x); });
    f.fill(5, [](int x, int, int) { return float(2 * x); });
    f.fill(6, [](int, int, int) { return 1.0f; });
  }
  void SetUp() override {
    force = static_cast<ParticleForce*>(getParticleForceDesc()->Create(FALSE));
    ASSERT_NE(force, nullptr);
  }
  void TearDown() override { force->DeleteThis(); }
  bool step(TimeValue end = kTpf, bool wind = false) {
    FluidFrameLink l = f.link();
    return force->proceedOnFrame(&container, PreciseTimeValue(end - kTpf), PreciseTimeValue(end), &l, wind);
  }
  StepFrame f;
  ParticleForce* force = nullptr;
  ParticleContainer container;
  const float scale = 0.04f / float(kTpf);
};

// A full influence lands on the fluid's speed exactly; none leaves the speed as it was. A particle on the far
// face is inside and reads the last voxel.
TEST_F(ForceStep, InfluenceFullTakesTheFluidSpeedNoneKeepsIt) {
  addParticles(container, {{3.5f, 2.0f, 2.0f}, {10.0f, 5.0f, 5.0f}}, 0);
  ASSERT_TRUE(step());
  EXPECT_EQ(speedOf(container, 0), Point3(3.0f * scale, 6.0f * scale, 1.0f * scale));
  EXPECT_EQ(speedOf(container, 1), Point3(9.0f * scale, 18.0f * scale, 1.0f * scale));
  force->pblock->SetValue(pfo_influence, 0, 0.0f);
  auto* isNew = readPFChannel<IParticleChannelNewR>(&container, kPFChannelNew);
  ASSERT_NE(isNew, nullptr);
  channel<IParticleChannelNewW>(container, kPFChannelNew, kPFClassNew)->SetValue(0, false);
  channel<IParticleChannelPoint3W>(container, kPFChannelSpeed, kPFClassPoint3)
      ->SetValue(0, Point3(0.5f, 0.0f, 0.0f));
  ASSERT_TRUE(step(2 * kTpf));
  EXPECT_EQ(speedOf(container, 0), Point3(0.5f, 0.0f, 0.0f));
  // With the play speed ignored a frame lasts 0.03333 s.
  force->pblock->SetValue(pfo_influence, 0, 100.0f);
  force->pblock->SetValue(pfo_ignore_play_speed, 0, 1);
  ASSERT_TRUE(step(3 * kTpf));
  EXPECT_EQ(speedOf(container, 0).z, 0.03333f / float(kTpf));
}

// By particle age, an influence animated from 100 to 0 pulls the young particle fully and the old one not.
TEST_F(ForceStep, ParticleAgeDrivesAnAnimatedInfluence) {
  force->pblock->SetValue(pfo_timesrc, 0, 3);
  AnimateOn();
  force->pblock->SetValue(pfo_influence, 0, 100.0f);
  force->pblock->SetValue(pfo_influence, 1000, 0.0f);
  AnimateOff();
  ASSERT_TRUE(force->pblock->IsAnimated(pfo_influence));
  const TimeValue now = 3000;
  addParticles(container, {{2.5f, 2.5f, 2.5f}}, now, false);
  addParticles(container, {{2.5f, 2.5f, 2.5f}}, 0, false);
  channel<IParticleChannelPTVW>(container, kPFChannelTime, kPFClassPTV)->SetValue(1, PreciseTimeValue(now));
  auto* speed = channel<IParticleChannelPoint3W>(container, kPFChannelSpeed, kPFClassPoint3);
  speed->SetValue(0, Point3(1.0f, 1.0f, 1.0f));
  speed->SetValue(1, Point3(1.0f, 1.0f, 1.0f));
  ASSERT_TRUE(step(now));
  EXPECT_EQ(speedOf(container, 0), Point3(2.0f * scale, 4.0f * scale, 1.0f * scale));
  EXPECT_EQ(speedOf(container, 1), Point3(1.0f, 1.0f, 1.0f));
}

// A particle just outside is left alone, or deleted with "delout".
TEST_F(ForceStep, ParticlesOutsideTheGridAreDeletedOnlyWhenAsked) {
  addParticles(container, {{-0.001f, 5.0f, 5.0f}, {5.0f, 5.0f, 5.0f}, {5.0f, 5.0f, 10.001f}}, 0);
  ASSERT_TRUE(step());
  EXPECT_EQ(container.Count(), 3);
  EXPECT_EQ(speedOf(container, 0), Point3(0.0f, 0.0f, 0.0f));
  force->pblock->SetValue(pfo_delout, 0, 1);
  ASSERT_TRUE(step(2 * kTpf));
  ASSERT_EQ(container.Count(), 1);
  EXPECT_EQ(readPFChannel<IParticleChannelPoint3R>(&container, kPFChannelPosition)->GetValue(0),
            Point3(5.0f, 5.0f, 5.0f));
}

// The spin follows the curl (here dvy/dx = 2 about z); the last voxel layer takes nothing from the axis that
// would leave the grid.
TEST_F(ForceStep, CurlSpinsExceptAcrossTheFarFace) {
  addParticles(container, {{5.5f, 5.5f, 5.5f}, {9.5f, 5.5f, 5.5f}}, 0);
  ASSERT_TRUE(step());
  auto* q = readPFChannel<IParticleChannelQuatR>(&container, kPFChannelOrientation);
  ASSERT_NE(q, nullptr);
  const float dt = float(kTpf) / 4800.0f;
  const float qz = -0.5f * dt * 1.0f * (4800.0f * scale) * 2.0f;
  const Quat spun = q->GetValue(0);
  EXPECT_FLOAT_EQ(spun.z, qz);
  EXPECT_FLOAT_EQ(spun.w, std::sqrt(1.0f - qz * qz));
  EXPECT_EQ(spun.x, 0.0f);
  EXPECT_EQ(q->GetValue(1), Quat(0.0f, 0.0f, 0.0f, 1.0f));
}

// Moving-grid wind takes the grid's own motion out of the velocity followed.
TEST_F(ForceStep, ExtWindTakesTheGridMotionOut) {
  f.frame.gridMotion[0][9] = 3.0f;
  addParticles(container, {{3.5f, 2.0f, 2.0f}}, 0);
  ASSERT_TRUE(step(kTpf, true));
  EXPECT_EQ(speedOf(container, 0), Point3(0.0f, 6.0f * scale, 1.0f * scale));
}

// Without grid velocity the step fails and nothing moves.
TEST_F(ForceStep, FrameWithoutVelocityFailsTheStep) {
  StepFrame empty(10, 10, 10);
  addParticles(container, {{3.5f, 2.0f, 2.0f}}, 0);
  FluidFrameLink l = empty.link();
  EXPECT_FALSE(force->proceedOnFrame(&container, PreciseTimeValue(0), PreciseTimeValue(kTpf), &l, false));
  EXPECT_EQ(speedOf(container, 0), Point3(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(readPFChannel<IParticleChannelPoint3R>(&container, kPFChannelPosition)->GetValue(0),
            Point3(3.5f, 2.0f, 2.0f));
}

// ---- test

class TestStep : public ::testing::Test {
 protected:
  TestStep() : f(10, 10, 10) {
    f.fill(1, [](int x, int, int) { return x == 2 ? 1000.0f : x == 3 ? 1000.1f : 5000.0f; });
  }
  void SetUp() override {
    test = static_cast<ParticleTest*>(getParticleTestDesc()->Create(FALSE));
    ASSERT_NE(test, nullptr);
    test->Init(&container, nullptr, nullptr);
  }
  void TearDown() override {
    test->Release(&container);
    test->DeleteThis();
  }
  bool step() {
    FluidFrameLink l = f.link();
    passed.SetSize(0);
    return test->proceedOnFrame(&container, PreciseTimeValue(kTpf), nullptr, &l, passed, times);
  }
  StepFrame f;
  ParticleTest* test = nullptr;
  ParticleContainer container;
  BitArray passed;
  Tab<float> times;
};

// Above the level passes; inverted, at or below passes; the last voxel layer never passes.
TEST_F(TestStep, LevelAndInvertAndTheLastLayer) {
  addParticles(container, {{2.5f, 1, 1}, {3.5f, 1, 1}, {9.5f, 1, 1}, {1, 9.0f, 1}}, 0);
  ASSERT_TRUE(step());
  EXPECT_FALSE(passed[0]);
  EXPECT_TRUE(passed[1]);
  EXPECT_FALSE(passed[2]);
  EXPECT_FALSE(passed[3]);
  EXPECT_EQ(times[1], 0.0f);
  test->pblock->SetValue(pte_invert, 0, 1);
  ASSERT_TRUE(step());
  EXPECT_TRUE(passed[0]);
  EXPECT_FALSE(passed[1]);
  EXPECT_FALSE(passed[2]);
  // No variation: no private channel.
  EXPECT_EQ(container.GetChannel(kTestVariationRead), nullptr);
}

// Every particle new to the test draws its own variation in [-1, 1], in later steps too, and keeps it.
TEST_F(TestStep, EveryNewParticleDrawsItsOwnVariation) {
  test->pblock->SetValue(pte_VAR, 0, 0.5f);
  std::vector<Point3> at(20, Point3(1.5f, 1.5f, 1.5f));
  addParticles(container, at, 0);
  ASSERT_TRUE(step());
  auto* v = dynamic_cast<IParticleChannelFloatR*>(container.GetChannel(kTestVariationRead));
  ASSERT_NE(v, nullptr);
  std::vector<float> first;
  for (int i = 0; i < 20; ++i) first.push_back(v->GetValue(i));
  for (int i = 0; i < 20; ++i)
    channel<IParticleChannelNewW>(container, kPFChannelNew, kPFClassNew)->SetValue(i, false);
  addParticles(container, at, kTpf);
  ASSERT_TRUE(step());
  float lo = 2.0f, hi = -2.0f;
  for (int i = 0; i < 40; ++i) {
    const float x = v->GetValue(i);
    if (i < 20) {
      EXPECT_EQ(x, first[size_t(i)]);
    }
    EXPECT_TRUE(x >= -1.0f && x <= 1.0f);
    if (i >= 20) lo = std::fmin(lo, x), hi = std::fmax(hi, x);
  }
  EXPECT_LT(lo, hi);
  EXPECT_NE(hi, 0.0f);
}

// A frame without the chosen channel fails the step and passes nobody.
TEST_F(TestStep, FrameWithoutTheChannelFails) {
  test->pblock->SetValue(pte_srcchannel, 0, 10);
  addParticles(container, {{3.5f, 1, 1}}, 0);
  EXPECT_FALSE(step());
  EXPECT_FALSE(passed[0]);
}

}  // namespace
