/*
 * Checks the accessors that keep a selector, a face value and a group of channel values in step,
 * and the validators that decide which nodes a picker takes. The accessor tests build small
 * parameter blocks whose rows point at the shared accessor objects, then write with SetValue and
 * read the other rows back. Writing the selector copies the chosen channel into the face, and
 * writing the face stores into the chosen channel. Accessors know rows by name and blocks by their
 * index in the owner, so the row names and the slots used here must agree with the values that
 * HoldTheirConstructionValues lists.
 */
#include <gtest/gtest.h>

#include "max/simulator/SharedParamObjects.h"
#include "max/simulator/KestrixIds.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/Interface.h"
#include "platform/host/Primitives.h"

namespace {

// A small stand-in of the simulator's blocks holding only what the channel accessors edit: the render block
// (index 0) with the surface-level and smoothing selectors, the simulation block (index 1) with adaptivity.
enum : ParamID {
  // The order matters: the loops in Descriptions reach the channel rows as kSurfM + i, kSmoothTemp
  // + i and kEnableTemp + i, so each group must stay contiguous and in the order of its name
  // array.
  kSarg = 0,
  kSurflevel,
  kSurfM,
  kSurfT,
  kSurfS,
  kSurfV,
  kSurfFl,
  kSurfVisc,
  kSmCh,
  kSmoothFace,
  kSmoothEnableFace,
  kSmoothTemp,
  kSmoothSmoke,
  kSmoothUvw,
  kSmoothFuel,
  kSmoothVel,
  kEnableTemp,
  kEnableSmoke,
  kEnableUvw,
  kEnableFuel,
  kEnableVel,
};
// The four adapt ids must stay contiguous, since they are added as kAdaptT + i.
enum : ParamID { kAdaptive = 0, kGridTreshold, kAdaptT, kAdaptS, kAdaptV, kAdaptFl };

struct Descriptions {
  Descriptions() {
    // The position of a value in the second list picks the channel, not the value itself: 10
    // stands at index 4 and means surflevel_fl, 22 stands at index 5 and means surflevel_visc.
    render.AddParam(kSarg, u"sarg", TYPE_INT)
        .Items({0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 10, 22})
        .Accessor(&surfaceLevelAccessor);
    render.AddParam(kSurflevel, u"surflevel", TYPE_FLOAT).Accessor(&surfaceLevelAccessor);
    const MCHAR* surf[] = {u"surflevel_m", u"surflevel_t",  u"surflevel_s",
                           u"surflevel_v", u"surflevel_fl", u"surflevel_visc"};
    // The defaults rise by 0.1 from 0 to 0.5, so a value read from the wrong channel shows up as a
    // wrong number.
    for (int i = 0; i < 6; ++i)
      render.AddParam(static_cast<ParamID>(kSurfM + i), surf[i], TYPE_FLOAT).Default(0.1f * i);
    render.AddParam(kSmCh, u"sm_ch", TYPE_INT)
        .Items({0, 0, 0, 0, 0}, {1, 2, 101, 10, 100})
        .Default(1)
        .Accessor(&smoothingAccessor);
    render.AddParam(kSmoothFace, u"smoothprm_face", TYPE_FLOAT).Accessor(&smoothingAccessor);
    render.AddParam(kSmoothEnableFace, u"smoothenable_face", TYPE_BOOL).Accessor(&smoothingSwitchAccessor);
    const MCHAR* smooth[] = {u"smoothtemp", u"smoothsmoke", u"smoothuvw", u"smoothfuel", u"smoothvel"};
    const MCHAR* enable[] = {u"enablesmoothtemp", u"enablesmoothsmoke", u"enablesmoothuvw",
                             u"enablesmoothfuel", u"enablesmoothvel"};
    for (int i = 0; i < 5; ++i)
      render.AddParam(static_cast<ParamID>(kSmoothTemp + i), smooth[i], TYPE_FLOAT)
          .Default(1.0f + i)
          .Accessor(&smoothingAccessor);
    // i % 2 gives 0, 1, 0, 1, 0, so only smoke and fuel start enabled.
    for (int i = 0; i < 5; ++i)
      render.AddParam(static_cast<ParamID>(kEnableTemp + i), enable[i], TYPE_BOOL)
          .Default(i % 2)
          .Accessor(&smoothingSwitchAccessor);
    // Index 0 of this list is the off entry, so the channels begin at index 1: value 10 at index 4
    // means the fourth channel, adapt_fl.
    sim.AddParam(kAdaptive, u"adaptive", TYPE_INT)
        .Items({0, 0, 0, 0, 0}, {0, 1, 2, 3, 10})
        .Accessor(&adaptivityAccessor2);
    sim.AddParam(kGridTreshold, u"grid_treshold", TYPE_FLOAT).Accessor(&adaptivityAccessor1);
    const MCHAR* adapt[] = {u"adapt_t", u"adapt_s", u"adapt_v", u"adapt_fl"};
    for (int i = 0; i < 4; ++i)
      sim.AddParam(static_cast<ParamID>(kAdaptT + i), adapt[i], TYPE_FLOAT).Default(0.01f * (i + 1));
  }
  ParamBlockDesc2 render{0x1234, u"Rend PB", 0, nullptr, P_AUTO_UI};
  ParamBlockDesc2 sim{0x1235, u"Sim PB", 0, nullptr, P_AUTO_UI, 1};
};

// Stands in for the owner object: the accessors ask it for block 0 to reach the render rows and
// block 1 to reach the simulation rows.
class Simulator : public ReferenceTarget {
 public:
  explicit Simulator(Descriptions& d) {
    // ReplaceReference stores the new block through SetReference, so the reference index is also
    // the index that GetParamBlock answers to.
    ReplaceReference(0, CreateParameterBlock2(&d.render, this));
    ReplaceReference(1, CreateParameterBlock2(&d.sim, this));
  }
  int NumRefs() override { return 2; }
  RefTargetHandle GetReference(int i) override { return i >= 0 && i < 2 ? blocks[i] : nullptr; }
  int NumParamBlocks() override { return 2; }
  IParamBlock2* GetParamBlock(int i) override { return i >= 0 && i < 2 ? blocks[i] : nullptr; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  IParamBlock2* rend() { return blocks[0]; }
  IParamBlock2* sim() { return blocks[1]; }

 protected:
  void SetReference(int i, RefTargetHandle target) override {
    if (i >= 0 && i < 2) blocks[i] = static_cast<IParamBlock2*>(target);
  }

 private:
  IParamBlock2* blocks[2] = {nullptr, nullptr};
};

class ChannelAccessors : public ::testing::Test {
 protected:
  // Declared before simulator because the blocks are created from these descriptions; TearDown
  // deletes the simulator while they still exist.
  Descriptions descriptions;
  Simulator* simulator = new Simulator(descriptions);
  void TearDown() override { simulator->DeleteMe(); }
};

TEST_F(ChannelAccessors, TheSurfaceLevelFollowsTheSelectedChannel) {
  IParamBlock2* rend = simulator->rend();
  rend->SetValue(kSarg, 0, 10);
  rend->SetValue(kSurflevel, 0, 0.75f);
  EXPECT_FLOAT_EQ(rend->GetFloat(kSurfFl), 0.75f);
  // The neighbouring channel still has its default, 0.1 * 5, so the write reached only the
  // selected one.
  EXPECT_FLOAT_EQ(rend->GetFloat(kSurfVisc), 0.5f);
  rend->SetValue(kSarg, 0, 22);
  // Selecting 22 loads the viscosity channel into the face, while the fuel channel keeps the 0.75
  // written before.
  EXPECT_FLOAT_EQ(rend->GetFloat(kSurflevel), 0.5f);
  EXPECT_FLOAT_EQ(rend->GetFloat(kSurfFl), 0.75f);
  // A value the selector does not list chooses no channel.
  rend->SetValue(kSarg, 0, 5);
  rend->SetValue(kSurflevel, 0, 9.0f);
  for (ParamID id = kSurfM; id <= kSurfVisc; ++id) EXPECT_NE(rend->GetFloat(id), 9.0f);
}

TEST_F(ChannelAccessors, AdaptivityWritesNoChannelWhileSwitchedOff) {
  IParamBlock2* sim = simulator->sim();
  // The id 9 is the mapId that the adaptivity accessors hold, so this map is the one whose
  // invalidations show that a face or channel was refreshed.
  IParamMap2* map = CreateCPParamMap2(9, sim, GetCOREInterface(), nullptr, nullptr, u"Grid", 0);
  sim->SetValue(kAdaptive, 0, 0);
  sim->SetValue(kGridTreshold, 0, 0.5f);
  EXPECT_FLOAT_EQ(sim->GetFloat(kAdaptT), 0.01f);
  EXPECT_FLOAT_EQ(sim->GetFloat(kAdaptFl), 0.04f);
  EXPECT_EQ(map->invalidations(), 0);

  sim->SetValue(kAdaptive, 0, 10);
  // Value 10 is at index 4 of the list; less the one off entry this is channel 3, adapt_fl, whose
  // default is 0.01 * 4.
  EXPECT_FLOAT_EQ(sim->GetFloat(kGridTreshold), 0.04f);
  sim->SetValue(kGridTreshold, 0, 0.3f);
  EXPECT_FLOAT_EQ(sim->GetFloat(kAdaptFl), 0.3f);
  EXPECT_GT(map->invalidations(), 0);
  sim->SetValue(kAdaptive, 0, 1);
  EXPECT_FLOAT_EQ(sim->GetFloat(kGridTreshold), 0.01f);
  // Switching it off copies nothing.
  sim->SetValue(kAdaptive, 0, 0);
  EXPECT_FLOAT_EQ(sim->GetFloat(kGridTreshold), 0.01f);
  // The map was made for the simulation block, so it goes before TearDown deletes the block's
  // owner.
  DestroyCPParamMap2(map);
}

TEST_F(ChannelAccessors, ASmoothingChannelChangeUpdatesBothFaces) {
  IParamBlock2* rend = simulator->rend();
  // The expected pairs come from the defaults in Descriptions: smoke is channel 1, so its amount
  // is 1 + 1 = 2 and its switch 1 % 2 = 1; velocity is channel 4 with 5 and 0.
  struct Case {
    int channel;
    float amount;
    int enabled;
  };
  // sm_ch values 1, 2, 101, 10, 100 are the temperature, smoke, uvw, fuel and velocity entries.
  const Case cases[] = {{2, 2.0f, 1}, {101, 3.0f, 0}, {100, 5.0f, 0}, {10, 4.0f, 1}, {1, 1.0f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    rend->SetValue(kSmCh, 0, c.channel);
    EXPECT_FLOAT_EQ(rend->GetFloat(kSmoothFace), c.amount);
    EXPECT_EQ(rend->GetInt(kSmoothEnableFace), c.enabled);
  }
  // With fuel selected, both faces must write to the fuel rows; the temperature amount is read
  // last to show that an unselected channel stays at its default.
  rend->SetValue(kSmCh, 0, 10);
  rend->SetValue(kSmoothFace, 0, 8.0f);
  rend->SetValue(kSmoothEnableFace, 0, 0);
  EXPECT_FLOAT_EQ(rend->GetFloat(kSmoothFuel), 8.0f);
  EXPECT_EQ(rend->GetInt(kEnableFuel), 0);
  EXPECT_FLOAT_EQ(rend->GetFloat(kSmoothTemp), 1.0f);
}

// A TYPE_BOOL selector has no item list to search, so its value serves directly as the index: 1
// less the off entry gives channel 0, adapt_t, and its 0.2 lands in the face.
TEST(ChannelAccessor, ASelectorWithoutValuesChoosesByItsValue) {
  ParamBlockDesc2 desc{0x1235, u"Sim PB", 0, nullptr, P_AUTO_UI};
  desc.AddParam(kAdaptive, u"adaptive", TYPE_BOOL).Accessor(&adaptivityAccessor2);
  desc.AddParam(kGridTreshold, u"grid_treshold", TYPE_FLOAT).Accessor(&adaptivityAccessor1);
  desc.AddParam(kAdaptT, u"adapt_t", TYPE_FLOAT).Default(0.2f);
  // Block index 1 of the owner: the first slot stays empty.
  struct Owner : public ReferenceTarget {
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
      return REF_SUCCEED;
    }
    // Two blocks but one reference: the accessors go by GetParamBlock, so the block must answer at
    // index 1 there, whatever reference slot holds it.
    int NumParamBlocks() override { return 2; }
    IParamBlock2* GetParamBlock(int i) override { return i == 1 ? block : nullptr; }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int) override { return block; }
    void SetReference(int, RefTargetHandle t) override { block = static_cast<IParamBlock2*>(t); }
    IParamBlock2* block = nullptr;
  };
  auto* owner = new Owner;
  owner->ReplaceReference(0, CreateParameterBlock2(&desc, owner));
  owner->block->SetValue(kAdaptive, 0, 1);
  EXPECT_FLOAT_EQ(owner->block->GetFloat(kGridTreshold), 0.2f);
  owner->DeleteMe();
}

// Pins the configuration of the shared objects, because the rows in the other tests depend on
// these names and indices.
TEST(SharedAccessors, HoldTheirConstructionValues) {
  struct Case {
    const MCAccessor* accessor;
    const char* selector;
    const char* face;
    int channels;
    const char* lastChannel;
    int firstIndex;
    int blockIndex;
    MapID mapId;
    // The accessor expected to be chained after this one, or null; adaptivityAccessor2 leads on to
    // simChangeAccessor, and smoothingAccessor to smoothingSwitchAccessor.
    const PBAccessor* next;
  };
  const Case cases[] = {
      {&adaptivityAccessor1, "adaptive", "grid_treshold", 4, "adapt_fl", 1, 1, 9, nullptr},
      {&adaptivityAccessor2, "adaptive", "grid_treshold", 4, "adapt_fl", 1, 1, 9, &simChangeAccessor},
      {&surfaceLevelAccessor, "sarg", "surflevel", 6, "surflevel_visc", 0, 0, 0, nullptr},
      {&smoothingAccessor, "sm_ch", "smoothprm_face", 5, "smoothvel", 0, 0, 4, &smoothingSwitchAccessor},
      {&smoothingSwitchAccessor, "sm_ch", "smoothenable_face", 5, "enablesmoothvel", 0, 0, 4, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face);
    EXPECT_STREQ(c.accessor->selectorName, c.selector);
    EXPECT_STREQ(c.accessor->faceName, c.face);
    // A fatal check, since the next line reads the last name at channels - 1 and needs the count
    // to be right.
    ASSERT_EQ(c.accessor->channelNames.count, c.channels);
    EXPECT_STREQ(c.accessor->channelNames.data[c.channels - 1], c.lastChannel);
    EXPECT_EQ(c.accessor->firstIndex, c.firstIndex);
    EXPECT_EQ(c.accessor->blockIndex, c.blockIndex);
    EXPECT_EQ(c.accessor->mapId, c.mapId);
    EXPECT_EQ(c.accessor->next, c.next);
  }
  EXPECT_EQ(simulatorParticleExpander.blockIndex, 1);
  EXPECT_TRUE(simulatorParticleExpander.keepNode);
}

// A particle-system node, or an object of another class.
class PartSysNode : public HelperObject {
 public:
  // The class id is passed in, so the same type can play both an accepted particle-system node and
  // a helper of a foreign class.
  explicit PartSysNode(Class_ID id) : id(id) {}
  Class_ID ClassID() override { return id; }
  Class_ID id;
};

class Simulated : public GeomObject {
 public:
  // Answering the render component id is what makes renderSourceValidator take this object; a
  // plain box is refused by it.
  void* GetInterface(ULONG id) override { return id == KestrixIds::kRenderComponent ? this : nullptr; }
};

TEST(SharedValidators, EachTakesTheNodesItsPickersWant) {
  HostTest::resetScene();
  Interface* ip = GetCOREInterface();
  INode* box = ip->CreateObjectNode(new BoxObject, u"Box");
  INode* light = ip->CreateObjectNode(new OmniLightObject, u"Omni");
  INode* simulator = ip->CreateObjectNode(new Simulated, u"Sim");
  INode* empty = ip->CreateObjectNode(nullptr, u"Empty");
  // Wraps a reference the way a picker hands it to a validator; the braces zero the other members.
  auto value = [](ReferenceTarget* r) {
    PB2Value v{};
    v.r = r;
    return v;
  };
  PB2Value none = value(nullptr);
  // A null reference is where the validators part: the render source refuses it, while the other
  // four accept it.
  EXPECT_FALSE(renderSourceValidator.Validate(none));
  EXPECT_TRUE(simulatorIEValidator.Validate(none));
  EXPECT_TRUE(activeBodyIEValidator.Validate(none));
  EXPECT_TRUE(forceListValidator.Validate(none));
  EXPECT_TRUE(geometryValidator.Validate(none));

  PB2Value v = value(box);
  EXPECT_TRUE(geometryValidator.Validate(v));
  EXPECT_FALSE(renderSourceValidator.Validate(v));
  v = value(light);
  EXPECT_FALSE(geometryValidator.Validate(v));
  // A node without an object has nothing to judge by and is refused, unlike the null reference
  // above.
  v = value(empty);
  EXPECT_FALSE(geometryValidator.Validate(v));
  EXPECT_FALSE(renderSourceValidator.Validate(v));
  v = value(simulator);
  EXPECT_TRUE(renderSourceValidator.Validate(v));
  // A particle-system node is known by its class.
  v = value(ip->CreateObjectNode(new PartSysNode(KestrixIds::kParticleSysNode3dsMaxClassId), u"Foam"));
  EXPECT_TRUE(renderSourceValidator.Validate(v));
  v = value(ip->CreateObjectNode(new PartSysNode(Class_ID(0x7e57, 0)), u"Helper"));
  EXPECT_FALSE(renderSourceValidator.Validate(v));
  // A value that is not a node.
  v = value(box->GetObjectRef());
  EXPECT_FALSE(geometryValidator.Validate(v));
  EXPECT_FALSE(renderSourceValidator.Validate(v));
  HostTest::resetScene();
}

}  // namespace
