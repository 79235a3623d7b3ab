// The gathering of a node's particles from every kind of source the host offers (its doubles of
// thinkingParticles and the PRT Loader included) and the standard reader over what the gathering finds.
#include <gtest/gtest.h>

#include <vector>

#include "kyxutils/KyxString.h"

#include "max/helpers/ParticleSysNode3dsMax.h"
#include "max/runcontrol/scene/ParticleChannelFlags.h"
#include "max/runcontrol/scene/ParticleDataReader3dsMaxStandard.h"
#include "max/runcontrol/scene/ParticleGather3dsMax.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/PFBirthAtEvent.h"
#include "platform/host/ParticleDoubles.h"
#include "platform/host/ParticleFlowSystem.h"

namespace {

constexpr int kTicksPerFrame = 160;

Matrix3 placedAt(const Point3& p) {
  Matrix3 m;
  m.SetTrans(p);
  return m;
}

std::vector<int> listOf(const KYXUtils::KyxArray<int>& a) {
  return std::vector<int>(a.data, a.data + a.count);
}

class ParticleGatherTest : public ::testing::Test {
 protected:
  void TearDown() override { HostTest::resetScene(); }
  INode* add(Object* object, const MCHAR* name) { return GetCOREInterface()->CreateObjectNode(object, name); }
  // A particle-system node standing for `system` of the provider node.
  INode* systemNode(INode* provider, const MCHAR* system) {
    auto* object = static_cast<Object*>(getParticleSysNode3dsMaxDesc()->Create(FALSE));
    IParamBlock2* pb = object->GetParamBlock(0);
    pb->SetValue(pb_psn_provider_node, 0, provider);
    pb->SetValue(pb_psn_partsys_name, 0, system);
    return add(object, u"System");
  }

  ParticleGather3dsMax gather;
  KYXUtils::KyxArray<int> list;
  ParticleObject* legacy = nullptr;
  Object* evaluated = nullptr;
  IParticleObjectExt* ext = nullptr;
  float scale = 0.0f;
  bool oneThread = true;
};

// Particles i at (i, 0, 0); those given age -1 are not alive.
HostParticleSystem* hostSystem(std::vector<TimeValue> ages, float size = 1.0f) {
  return new HostParticleSystem([ages, size](TimeValue, std::vector<HostParticle>& out) {
    for (size_t i = 0; i < ages.size(); ++i) {
      HostParticle p;
      p.position = Point3(float(i), 0.0f, 0.0f);
      p.velocity = Point3(0.5f, 0.0f, 0.0f);
      p.age = ages[i];
      p.size = size;
      p.bornIndex = int(i);
      out.push_back(p);
    }
  });
}

TEST_F(ParticleGatherTest, AnUnknownKindWithoutTheExtensionHasNoParticles) {
  HostParticleSystem* old = hostSystem({0, 0, 0});
  old->extended = false;
  INode* node = add(old, u"Old");
  EXPECT_EQ(gather.evaluate(node, &legacy, 0, false, &oneThread, list, &evaluated, &ext, &scale), 0);
  EXPECT_EQ(ext, nullptr);
  EXPECT_EQ(legacy, static_cast<ParticleObject*>(old)) << "the classic object is still handed back";
  EXPECT_FALSE(oneThread);
  EXPECT_EQ(list.count, 0);
  // No node at all: nothing, every output cleared.
  EXPECT_EQ(gather.evaluate(nullptr, &legacy, 0, false, &oneThread, list, &evaluated, &ext, &scale), 0);
  EXPECT_EQ(evaluated, nullptr);
  EXPECT_EQ(legacy, nullptr);
}

// A host particle system with the extension: the alive particles only, read in units per frame; the simple
// particle system's arrays select by age the same way.
TEST_F(ParticleGatherTest, HostSystemsGiveTheirAliveParticles) {
  for (bool simple : {false, true}) {
    HostParticleSystem* system = hostSystem({0, -1, 320, -1, 5});
    system->simple = simple;
    INode* node = add(system, u"Host");
    EXPECT_EQ(gather.evaluate(node, &legacy, 0, false, &oneThread, list, &evaluated, &ext, &scale), 3)
        << simple;
    EXPECT_EQ(listOf(list), (std::vector<int>{0, 2, 4})) << simple;
    EXPECT_EQ(ext, static_cast<IParticleObjectExt*>(system));
    EXPECT_EQ(scale, float(kTicksPerFrame)) << "speeds per tick read per frame";
    EXPECT_FALSE(oneThread);
  }
}

// Two events of a flow, each bearing one particle a frame at its own node: an event node gives its own
// particles only, on one thread; the system node every alive particle.
TEST_F(ParticleGatherTest, AParticleFlowEventGivesItsOwnParticlesAndTheSystemAll) {
  auto* system = static_cast<PFSystemObject*>(GetPFSourceDesc()->Create(FALSE));
  INode* systemNode = add(system, u"PF Source 001");
  INode* events[2];
  for (int e = 0; e < 2; ++e) {
    auto* event = static_cast<PFEventObject*>(GetPFEventDesc()->Create(FALSE));
    events[e] = add(event, e == 0 ? u"Event 001" : u"Event 002");
    events[e]->SetNodeTM(0, placedAt(Point3(e == 0 ? -3.0f : 3.0f, 0.0f, 0.0f)));
    ASSERT_TRUE(system->AppendEvent(systemNode, events[e]));
    ASSERT_TRUE(event->AppendAction(new PFBirthAtEvent));
  }
  const TimeValue t = 4 * kTicksPerFrame;
  struct Case {
    INode* node;
    int count;
    bool oneThread;
  };
  for (const Case& c : {Case{events[0], 5, true}, Case{events[1], 5, true}, Case{systemNode, 10, true}}) {
    ASSERT_EQ(gather.evaluate(c.node, &legacy, t, false, &oneThread, list, &evaluated, &ext, &scale), c.count)
        << KYXUtils::KyxString(c.node->GetName()).c_str();
    EXPECT_EQ(oneThread, c.oneThread);
    EXPECT_EQ(scale, float(kTicksPerFrame));
    EXPECT_EQ(evaluated, static_cast<Object*>(system)) << "the event is read through its system";
    ASSERT_NE(ext, nullptr);
    for (int k = 0; k < list.count; ++k) {
      INode* group = ext->GetParticleGroup(list[k]);
      if (c.node != systemNode) {
        EXPECT_EQ(group, c.node);
      }
      const float x = ext->GetParticlePositionByIndex(list[k])->x;
      EXPECT_FLOAT_EQ(x, group == events[0] ? -3.0f : 3.0f);
    }
  }
  EXPECT_TRUE(system->IsRenderState()) << "switched to its render state";
  // The run's end switches the system back through its events.
  ParticleGather3dsMax::leaveParticleFlowRenderStates();
  EXPECT_FALSE(system->IsRenderState());
}

// A thinkingParticles group is found by its exact name through a particle-system node; a name matching no
// group falls through to the later steps, which find nothing more of the node.
TEST_F(ParticleGatherTest, AThinkingParticlesGroupIsMatchedByItsExactName) {
  auto* tp = new ThinkingParticlesDouble;
  tp->particles.resize(5);
  tp->groups = {{u"Fire", {0, 1}, {}}, {u"Smoke", {1, 2, 4}, {}}};
  INode* tpNode = add(tp, u"TP");
  struct Case {
    const char16_t* group;
    bool checkPerParticle;
    std::vector<int> expected;
    bool found;
  };
  const Case cases[] = {
      {u"Smoke", false, {1, 2, 4}, true},
      // Particle 1 is Fire's first: with the check it is left out of Smoke.
      {u"Smoke", true, {2, 4}, true},
      {u"smoke", false, {}, false},
      {u"Smok", false, {}, false},
  };
  for (const Case& c : cases) {
    INode* node = systemNode(tpNode, c.group);
    const int n =
        gather.evaluate(node, &legacy, 160, c.checkPerParticle, &oneThread, list, &evaluated, &ext, &scale);
    EXPECT_EQ(n, int(c.expected.size()));
    EXPECT_EQ(listOf(list), c.expected);
    EXPECT_EQ(ext != nullptr, c.found) << "a name of no group falls through and ends without the extension";
    if (c.found) {
      EXPECT_EQ(evaluated, static_cast<Object*>(tp));
      EXPECT_EQ(scale, float(kTicksPerFrame));
      EXPECT_EQ(tp->preparedTime, 160);
      EXPECT_EQ(tp->preparedNode, tpNode);
    }
  }
  // A group listing a particle the object does not hold is refused, not read past.
  tp->groups[1].particles = {1, 7};
  EXPECT_EQ(gather.evaluate(systemNode(tpNode, u"Smoke"), &legacy, 0, false, &oneThread, list, &evaluated,
                            &ext, &scale),
            0);
  EXPECT_EQ(list.count, 0);
}

// The PRT Loader is read through the particle object it hands out: every particle, no list, per frame; its
// channel-flags chunk says whether velocities are there.
TEST_F(ParticleGatherTest, APrtLoaderIsReadThroughItsParticleObjectAndItsChannelFlags) {
  struct Case {
    int chunk;  // -1 none; else byte 0
    bool velocities;
  };
  for (const Case& c : {Case{-1, true}, Case{0, false}, Case{1, true}}) {
    auto* loader = new PRTLoaderDouble;
    loader->particleObject->rule = [](TimeValue, std::vector<HostParticle>& out) { out.resize(4); };
    if (c.chunk >= 0) loader->setChannelFlags(c.chunk != 0, true);
    INode* node = add(loader, u"PRT Loader");
    ParticleDataReader3dsMaxStandard reader(node);
    bool single = true;
    EXPECT_EQ(reader.prepare(gather, 0, false, single, list), 4);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(reader.extended, static_cast<IParticleObjectExt*>(loader->particleObject));
    EXPECT_EQ(reader.legacy, nullptr);
    EXPECT_EQ(reader.velocityScale, float(kTicksPerFrame));
    reader.readChannelFlags();
    EXPECT_EQ(reader.hasVelocities(), c.velocities) << c.chunk;
    EXPECT_TRUE(reader.hasAges());
  }
}

TEST_F(ParticleGatherTest, ChannelFlagsAreWrittenAsTwoBytesBothOnWithoutParticles) {
  auto* loader = new PRTLoaderDouble;
  uint8_t v = 7, a = 7;
  EXPECT_FALSE(readParticleChannelFlags(loader, v, a));
  EXPECT_EQ(v, 7);
  struct Case {
    int count;
    bool velocities, ages;
    uint8_t v, a;
  };
  for (const Case& c :
       {Case{3, false, true, 0, 1}, Case{0, false, false, 1, 1}, Case{1, true, false, 1, 0}}) {
    writeParticleChannelFlags(loader, c.count, c.velocities, c.ages);
    AppDataChunk* chunk = loader->GetAppDataChunk(Class_ID(0x583e7058, 0xc5ee91de), 16, 0);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->length, 2u);
    ASSERT_TRUE(readParticleChannelFlags(loader, v, a));
    EXPECT_EQ(v, c.v);
    EXPECT_EQ(a, c.a);
  }
  loader->DeleteThis();
}

// A classic system's size 0 reads 1 through the standard reader; the same through the extension reads 0.
// Classic velocities are per tick and read per frame.
TEST_F(ParticleGatherTest, TheStandardReaderReadsSizeZeroAsOneOnlyFromTheClassicObject) {
  for (bool extended : {true, false}) {
    HostParticleSystem* system = hostSystem({10, 20}, 0.0f);
    system->extended = extended;
    ParticleDataReader3dsMaxStandard reader(add(system, u"Sizes"));
    bool single = false;
    reader.prepare(gather, 0, false, single, list);
    reader.readChannelFlags();
    reader.requestSizes(0.0);
    float size = -1.0f;
    ASSERT_TRUE(reader.getSize(1, size));
    EXPECT_EQ(size, extended ? 0.0f : 1.0f);
    float v[3] = {};
    ASSERT_TRUE(reader.getVelocity(1, v));
    EXPECT_FLOAT_EQ(v[0], 0.5f * kTicksPerFrame);
    float age = 0.0f;
    ASSERT_TRUE(reader.getAge(1, age));
    EXPECT_EQ(age, 20.0f);
    int32_t id = -5;
    EXPECT_EQ(reader.getId(1, id), extended);
    EXPECT_EQ(id, extended ? 1 : -5);
    EXPECT_FALSE(reader.getSize(7, size)) << "past the last particle";
    EXPECT_EQ(reader.getName(), "Sizes");
  }
}

TEST_F(ParticleGatherTest, WithMotionBlurOffTheFrameVelocityIsZero) {
  INode* node = add(hostSystem({0}), u"Any");
  node->SetNodeTM(0, placedAt(Point3(5.0f, 0.0f, 0.0f)));
  gather.shutterCentreOffset = 0.0f;
  gather.shutterDuration = 1.0f;
  const Point3 v = gather.getFrameVelocity(node, 0);
  EXPECT_EQ(v, Point3(0.0f, 0.0f, 0.0f));
  // On, but the node has no simulator behind it: zero as well.
  gather.motionBlurOn = true;
  EXPECT_EQ(gather.getFrameVelocity(node, 0), Point3(0.0f, 0.0f, 0.0f));
}

}  // namespace
