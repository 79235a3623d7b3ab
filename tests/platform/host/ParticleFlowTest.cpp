// The Particle Flow stand-in as actions and readers see it: the container's amount and channels, and a system
// integrating its events frame by frame through test actions.
#include <gtest/gtest.h>

#include <climits>

#include "platform/host/ClassDirectory.h"
#include "platform/host/Interface.h"
#include "platform/host/ParticleFlowSystem.h"

namespace {

constexpr Class_ID kTenBirthId(0x51a2a001, 0x7c3ea001);
constexpr Class_ID kMoverId(0x51a2a002, 0x7c3ea002);
constexpr Class_ID kPositiveTestId(0x51a2a003, 0x7c3ea003);
constexpr Class_ID kDropThreeId(0x51a2a004, 0x7c3ea004);

template <class I>
I* pfTestChannel(IObject* c, ULONG first, bool write = false) {
  // Gives null both when the container has no such channel and when the channel is of another
  // kind, so callers test the result once.
  return dynamic_cast<I*>(c->GetInterface(write ? PFChannelWrite(first) : PFChannelRead(first)));
}

template <class I>
I* pfTestEnsure(IObject* c, ULONG first, ULONG cls) {
  // Asks for the channel by its write identifier and gets that side back, whether it was just made
  // or existed already. The object passed in must offer the container interface, since the result
  // is used unchecked.
  auto* cc = static_cast<IChannelContainer*>(c->GetInterface(CHANNELCONTAINER_INTERFACE));
  return dynamic_cast<I*>(cc->EnsureInterface(PFChannelWrite(first), PFChannelClass(cls), true,
                                              PFChannelRead(first), PFChannelWrite(first)));
}

// At frame 0: ten particles, particle k at x = k - 4 with speed 1/16 unit per tick along x.
class TenBirth : public PFSimpleOperator {
 public:
  Class_ID ClassID() override { return kTenBirthId; }
  const ParticleChannelMask& ChannelsUsed(const Interval&) const override { return mask; }
  bool Proceed(IObject* pCont, PreciseTimeValue, PreciseTimeValue& timeEnd, Object*, INode*, INode*,
               IPFIntegrator*) override {
    // Acts only on the step that ends at tick 0. Later steps succeed without doing anything, so
    // the ten particles are added once per run.
    if (timeEnd.tick != 0) return true;
    auto* amount = static_cast<IParticleChannelAmountW*>(pCont->GetInterface(PARTICLECHANNELAMOUNTW_INTERFACE));
    auto* pos = pfTestEnsure<IParticleChannelPoint3W>(pCont, kPFChannelPosition, kPFClassPoint3);
    auto* speed = pfTestEnsure<IParticleChannelPoint3W>(pCont, kPFChannelSpeed, kPFClassPoint3);
    auto* id = pfTestEnsure<IParticleChannelIDW>(pCont, kPFChannelID, kPFClassID);
    auto* birth = pfTestEnsure<IParticleChannelPTVW>(pCont, kPFChannelBirthTime, kPFClassPTV);
    // AddParticles comes last in the condition, so a missing channel stops the birth before any
    // particle is added. It must also come before the loop, because a channel refuses values for
    // indices at or beyond the amount.
    if (!amount || !pos || !speed || !id || !birth || !amount->AddParticles(10)) return false;
    for (int k = 0; k < 10; ++k) {
      pos->SetValue(k, Point3(float(k - 4), 0.0f, 0.0f));
      // At 160 ticks a frame this is 0.0625 * 160 = 10 units per frame.
      speed->SetValue(k, Point3(0.0625f, 0.0f, 0.0f));
      id->SetValue(k, ParticleID{k, k});
      birth->SetValue(k, timeEnd);
    }
    return true;
  }
  ParticleChannelMask mask{0x01, 0xDF};
};

// Moves every particle by its speed over the step.
class Mover : public PFSimpleOperator {
 public:
  Class_ID ClassID() override { return kMoverId; }
  const ParticleChannelMask& ChannelsUsed(const Interval&) const override { return mask; }
  bool Proceed(IObject* pCont, PreciseTimeValue timeStart, PreciseTimeValue& timeEnd, Object*, INode*, INode*,
               IPFIntegrator*) override {
    auto* pos = pfTestChannel<IParticleChannelPoint3W>(pCont, kPFChannelPosition, true);
    auto* posR = pfTestChannel<IParticleChannelPoint3R>(pCont, kPFChannelPosition);
    auto* speed = pfTestChannel<IParticleChannelPoint3R>(pCont, kPFChannelSpeed);
    // A missing channel is not an error here: there is nothing to move, and the step still counts
    // as done.
    if (!pos || !speed) return true;
    // Position is read through one interface and written through the other. The displacement is
    // speed times the ticks in the step, so a step of zero length leaves particles where they are.
    for (int i = 0; i < posR->Count(); ++i)
      pos->SetValue(i, posR->GetValue(i) + speed->GetValue(i) * float(timeEnd.tick - timeStart.tick));
    return true;
  }
  ParticleChannelMask mask{0x4B, 0x80};
};

// Deletes the particle born third at frame 2.
class DropThree : public PFSimpleOperator {
 public:
  Class_ID ClassID() override { return kDropThreeId; }
  const ParticleChannelMask& ChannelsUsed(const Interval&) const override { return mask; }
  bool Proceed(IObject* pCont, PreciseTimeValue, PreciseTimeValue& timeEnd, Object*, INode*, INode*,
               IPFIntegrator*) override {
    // Frame 2 is tick 320 at 160 ticks a frame; steps that end elsewhere pass through.
    if (timeEnd.tick != 320) return true;
    auto* id = pfTestChannel<IParticleChannelIDR>(pCont, kPFChannelID);
    auto* amount = static_cast<IParticleChannelAmountW*>(pCont->GetInterface(PARTICLECHANNELAMOUNTW_INTERFACE));
    // One bit for each current particle. The match is made on the born index, because a particle's
    // position in the container changes when earlier ones are deleted.
    BitArray gone(id->Count());
    for (int i = 0; i < id->Count(); ++i)
      if (id->GetValue(i).born == 3) gone.Set(i);
    return amount->DeleteParticles(gone);
  }
  ParticleChannelMask mask{0x05, 0x01};
};

// Particles with x > 0 pass.
class PositiveTest : public PFSimpleTest {
 public:
  Class_ID ClassID() override { return kPositiveTestId; }
  const ParticleChannelMask& ChannelsUsed(const Interval&) const override { return mask; }
  bool Proceed(IObject* pCont, PreciseTimeValue, PreciseTimeValue&, Object*, INode*, INode*, IPFIntegrator*,
               BitArray& testTrue, Tab<float>&) override {
    auto* pos = pfTestChannel<IParticleChannelPoint3R>(pCont, kPFChannelPosition);
    // Without a position channel the loop never starts, so no particle passes. The comparison is
    // strict: a particle at x = 0 stays behind.
    for (int i = 0; pos && i < pos->Count(); ++i)
      if (pos->GetValue(i).x > 0.0f) testTrue.Set(i);
    return true;
  }
  ParticleChannelMask mask{0x41, 0};
};

// The descriptor of the birth: the system asks it whether the operator is a birth.
class TenBirthDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return FALSE; }
  void* Create(BOOL) override { return new TenBirth; }
  const MCHAR* ClassName() override { return u"TestTenBirth"; }
  SClass_ID SuperClassID() override { return HELPER_CLASS_ID; }
  Class_ID ClassID() override { return kTenBirthId; }
  const MCHAR* Category() override { return u"Test"; }
  INT_PTR Execute(int cmd, ULONG_PTR arg1, ULONG_PTR, ULONG_PTR) override {
    // The caller passes the address of a bool as an integer in arg1. It is written only for this
    // command, and the return value tells the caller whether the question was answered.
    if (cmd != kPF_IsBirth) return 0;
    *reinterpret_cast<bool*>(arg1) = true;
    return 1;
  }
};

// Every test starts with an empty scene and a registered birth descriptor. The descriptor is a
// member of the fixture, so it has to leave the directory before the fixture is destroyed.
class ParticleFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostTest::resetScene();
    ClassDirectory::GetClassDirectory().AddClass(&birthDesc);
  }
  void TearDown() override {
    // The scene is emptied while the descriptor is still registered, the reverse of the order in
    // SetUp.
    HostTest::resetScene();
    ClassDirectory::GetClassDirectory().RemoveClass(&birthDesc);
  }
  // Puts the object into the scene under a new node. The tests do not delete their objects; the
  // scene reset in TearDown ends their use.
  INode* node(Object* o, const MCHAR* name) { return GetCOREInterface()->CreateObjectNode(o, name); }
  TenBirthDesc birthDesc;
};

TEST_F(ParticleFlowTest, ABirthAndAMoverShowTenParticlesAtFrameOneEachWithItsIdentity) {
  auto* system = new PFSystemObject;
  auto* event = new PFEventObject;
  INode* systemNode = node(system, u"PF Source 001");
  INode* eventNode = node(event, u"Event 001");
  // The mover is listed first; the birth still runs before it.
  ASSERT_TRUE(event->AppendAction(new Mover));
  ASSERT_TRUE(event->AppendAction(new TenBirth));
  ASSERT_TRUE(event->AppendAction(new DropThree));
  ASSERT_TRUE(system->AppendEvent(systemNode, eventNode));
  EXPECT_FALSE(system->AppendEvent(systemNode, eventNode));  // already in a system

  auto* ext = static_cast<IParticleObjectExt*>(system->GetInterface(PARTICLEOBJECTEXT_INTERFACE));
  ASSERT_NE(ext, nullptr);
  // Runs frames 0 and 1: the birth happens on the first, and the mover covers 160 ticks on the
  // second.
  ASSERT_TRUE(ext->UpdateParticles(systemNode, 160));
  ASSERT_EQ(ext->NumParticles(), 10);
  EXPECT_EQ(ext->NumParticlesGenerated(), 10);
  // Particle k began at x = k - 4 and moved 1/16 unit per tick over 160 ticks: x = k + 6.
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(*ext->GetParticlePositionByIndex(k), Point3(float(k + 6), 0.0f, 0.0f));
    EXPECT_EQ(ext->GetParticleBornIndex(k), k);
    // All were born at tick 0, so the age equals the time that was asked for.
    EXPECT_EQ(ext->GetParticleAgeByIndex(k), 160);
    EXPECT_EQ(ext->GetParticleGroup(k), eventNode);
  }
  auto* cont = event->GetParticleContainer();
  auto* id = pfTestChannel<IParticleChannelIDR>(cont, kPFChannelID);
  auto* birth = pfTestChannel<IParticleChannelPTVR>(cont, kPFChannelBirthTime);
  auto* start = pfTestChannel<IParticleChannelPTVR>(cont, kPFChannelEventStart);
  ASSERT_TRUE(id && birth && start);
  EXPECT_EQ(id->GetValue(7), (ParticleID{7, 7}));
  EXPECT_EQ(birth->GetValue(7).tick, 0);
  // The particles were born in this event, so the time they entered it equals their birth time.
  EXPECT_EQ(start->GetValue(7).tick, 0);

  // The particle deleted at frame 2 is gone from that frame's count; earlier frames integrate afresh.
  ext->UpdateParticles(systemNode, 320);
  EXPECT_EQ(ext->NumParticles(), 9);
  // The particle with born index 3 is gone and those after it moved down by one, so index 3 now
  // holds the one born as 4.
  EXPECT_EQ(ext->GetParticleBornIndex(3), 4);
  ext->UpdateParticles(systemNode, 160);
  EXPECT_EQ(ext->NumParticles(), 10);
  // Going back to frame 1 starts a new run. The generated count is 10 again and not 20, so it must
  // be cleared along with the particles.
  EXPECT_EQ(ext->NumParticlesGenerated(), 10);
}

TEST_F(ParticleFlowTest, ATestSendsPassingParticlesToTheNextEventWhoseNodeAnswersOnlyThose) {
  auto* system = new PFSystemObject;
  auto* first = new PFEventObject;
  auto* second = new PFEventObject;
  INode* systemNode = node(system, u"PF Source 001");
  INode* firstNode = node(first, u"Event 001");
  INode* secondNode = node(second, u"Event 002");
  // There is no mover in this event, so the particles keep the positions the birth gave them.
  first->AppendAction(new TenBirth);
  first->AppendAction(new PositiveTest);
  // The first event has to be appended before the second, because a passing particle goes to the
  // event that follows.
  ASSERT_TRUE(system->AppendEvent(systemNode, firstNode));
  ASSERT_TRUE(system->AppendEvent(systemNode, secondNode));

  // x = k - 4: particles 5 to 9 (x 1 to 5) pass at frame 0 and stay in the second event.
  auto* ext = static_cast<IParticleObjectExt*>(second->GetInterface(PARTICLEOBJECTEXT_INTERFACE));
  // The request goes to the second event alone, yet its particles come from the first, so the
  // whole system has to be integrated to answer it.
  ASSERT_TRUE(ext->UpdateParticles(secondNode, 160));
  ASSERT_EQ(ext->NumParticles(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ext->GetParticleBornIndex(i), 5 + i);
    EXPECT_EQ(ext->GetParticlePositionByIndex(i)->x, float(1 + i));
    EXPECT_EQ(ext->GetParticleGroup(i), secondNode);
  }
  auto* firstExt = static_cast<IParticleObjectExt*>(first->GetInterface(PARTICLEOBJECTEXT_INTERFACE));
  firstExt->UpdateParticles(firstNode, 160);
  EXPECT_EQ(firstExt->NumParticles(), 5);
  // Particles 0 to 4, at x from -4 to 0, did not pass. The last of them sits exactly at 0.
  EXPECT_EQ(firstExt->GetParticleBornIndex(4), 4);
  auto* all = static_cast<IParticleObjectExt*>(system->GetInterface(PARTICLEOBJECTEXT_INTERFACE));
  all->UpdateParticles(systemNode, 160);
  // The system's own interface joins both events: 5 that stayed and 5 that moved on.
  EXPECT_EQ(all->NumParticles(), 10);

  // The group knows its system and action list; the system its render state.
  auto* group = static_cast<IParticleGroup*>(second->GetInterface(PARTICLEGROUP_INTERFACE));
  EXPECT_EQ(group->GetParticleSystem(), systemNode);
  EXPECT_EQ(group->GetActionList(), secondNode);
  auto* pf = static_cast<IPFSystem*>(system->GetInterface(PFSYSTEM_INTERFACE));
  ASSERT_NE(pf, nullptr);
  // The render state is off until it is set, and the multiplier read below is 1 with nothing
  // configured.
  EXPECT_FALSE(pf->IsRenderState());
  EXPECT_TRUE(pf->SetRenderState(true));
  EXPECT_TRUE(pf->IsRenderState());
  EXPECT_EQ(pf->GetMultiplier(0), 1.0f);
}

TEST_F(ParticleFlowTest, TheContainerRefusesBadCountsAndReadsPastTheAmount) {
  // The container works by itself here, with no system or event around it.
  ParticleContainer c;
  auto* speed = pfTestEnsure<IParticleChannelPoint3W>(&c, kPFChannelSpeed, kPFClassPoint3);
  ASSERT_NE(speed, nullptr);
  // Starts as true, so the false checked below must have been written by the call, which reports
  // that no new channel was made.
  bool made = true;
  // The same pair again is the same channel; another value kind for it is refused.
  EXPECT_NE(c.EnsureInterface(PFChannelRead(kPFChannelSpeed), PFChannelClass(kPFClassPoint3), true,
                              PFChannelRead(kPFChannelSpeed), PFChannelWrite(kPFChannelSpeed), false, nullptr,
                              nullptr, &made),
            nullptr);
  EXPECT_FALSE(made);
  EXPECT_EQ(c.EnsureInterface(PFChannelRead(kPFChannelSpeed), PFChannelClass(kPFClassFloat), true,
                              PFChannelRead(kPFChannelSpeed), PFChannelWrite(kPFChannelSpeed)),
            nullptr);
  // A private float channel of an action's own identifiers.
  constexpr Interface_ID variationR(0x2bdb0fd9, 0x3d807000), variationW(0x2bdb0fd9, 0x3d807001);
  EXPECT_NE(c.EnsureInterface(variationW, PFChannelClass(kPFClassFloat), false, variationR, variationW, true),
            nullptr);

  // The channels made so far were empty; adding particles gives each of them three entries. The
  // two refused calls that follow leave the amount at 3.
  ASSERT_TRUE(c.AddParticles(3));
  EXPECT_FALSE(c.AddParticles(-1));
  EXPECT_FALSE(c.AddParticles(INT_MAX - 2));  // 3 + (2^31 - 3) > 2^31 - 1
  EXPECT_EQ(c.Count(), 3);
  EXPECT_TRUE(speed->SetValue(2, Point3(1.0f, 2.0f, 3.0f)));
  // Valid indices are 0 to 2, so a write at 3 is refused and does not extend the channel.
  EXPECT_FALSE(speed->SetValue(3, Point3(1.0f, 1.0f, 1.0f)));
  auto* read = pfTestChannel<IParticleChannelPoint3R>(&c, kPFChannelSpeed);
  Point3 p(9.0f, 9.0f, 9.0f);
  // This form reports failure and leaves the caller's point untouched, while the form below
  // returns a default point for a bad index.
  EXPECT_FALSE(read->GetValue(3, p));
  EXPECT_EQ(p, Point3(9.0f, 9.0f, 9.0f));
  EXPECT_EQ(read->GetValue(-1), Point3());
  // The arguments are a start and a number: 2 from index 2 would reach index 3, past the three
  // particles, and the whole request is refused. The next call removes 0 and 1, so the old
  // particle 2 moves to index 0 and keeps its speed.
  EXPECT_FALSE(c.DeleteParticles(2, 2));
  EXPECT_TRUE(c.DeleteParticles(0, 2));
  EXPECT_EQ(read->Count(), 1);
  EXPECT_EQ(read->GetValue(0), Point3(1.0f, 2.0f, 3.0f));
  auto* floats = dynamic_cast<IParticleChannelFloatR*>(c.GetInterface(variationR));
  ASSERT_NE(floats, nullptr);
  // The private channel follows the same amount as the others, so it also shrinks to 1 although no
  // value was ever written to it.
  EXPECT_EQ(floats->Count(), 1);
}

}  // namespace
