/*
 * Checks the particle, ocean and foam texture maps from their class descriptors down to live
 * parameter blocks. The first two tests read the declared blocks and the values a new map starts
 * with; the others write values through scripts or parameter blocks, or call the system validator
 * directly, and look at what is kept or refused. The tests share the host's scene, its interactive
 * flag and the particle expander's switch, which the fixture puts back after each test.
 */
#include <gtest/gtest.h>

#include <string>

#include "max/render/RenderDescriptors.h"
#include "max/render/TextureMaps.h"
#include "max/simulator/KestrixIds.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/FunctionPublishing.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Primitives.h"
#include "tests/max/descriptors/BlockChecks.h"

namespace {

constexpr int kMapFlags = P_AUTO_CONSTRUCT | P_AUTO_UI;

class Particles : public HelperObject {
 public:
  BOOL IsParticleSystem() override { return TRUE; }
};

// Overrides only the class id, where Particles overrides only IsParticleSystem, so the validator
// is tried with each mark on its own.
class PrtLoader : public HelperObject {
 public:
  Class_ID ClassID() override { return KestrixIds::kPrtLoaderClassId; }
};

class TextureMaps : public ::testing::Test {
 protected:
  // Runs even when an ASSERT has ended the test body early, so neither flag nor the nodes a test
  // left in the scene reach the next test.
  void TearDown() override {
    ParticleExpander::setDisabled(false);
    HostTest::setInteractive(false);
    HostTest::resetScene();
  }
};

TEST_F(TextureMaps, BlocksHoldTheirParametersUnderBlockIdOne) {
  struct Case {
    ClassDesc2* (*desc)();
    const char16_t* name;
    int count;
    int dialog;
  };
  for (Case c : {Case{getKestrixParticleTexMaxDesc, u"ParticleTexturePB", 25, 127},
                 Case{getOceanTexDesc, u"OceanTexDescriptor", 15, 148},
                 Case{getFoamTexDesc, u"FoamTexDescriptor", 11, 1278}}) {
    ParamBlockDesc2* pbd = BlockChecks::expectBlock(c.desc(), 1, c.count, kMapFlags, 0);
    ASSERT_NE(pbd, nullptr);
    EXPECT_EQ(pbd->int_name, c.name);
    EXPECT_NE(pbd->GetMapByIndex(0).title, 0);
    // The count is printed because it tells the cases apart: 25 is the particle map, 15 the ocean
    // and 11 the foam.
    EXPECT_EQ(pbd->GetMapByIndex(0).dialog_template, c.dialog) << c.count;
  }
  EXPECT_NE(getOceanTexDesc()->GetParamBlockDesc(0)->GetUserDlgProc(0), nullptr);
  // The block is fetched by its position, 0, while its id is 1; the expander's blockIndex below is
  // 0 as well.
  ParamDef& system = getKestrixParticleTexMaxDesc()->GetParamBlockDesc(0)->GetParamDef(ptx_system);
  EXPECT_NE(system.validator, nullptr);
  auto* expander = dynamic_cast<ParticleExpander*>(system.accessor);
  ASSERT_NE(expander, nullptr);
  EXPECT_EQ(expander->blockIndex, 0);
  EXPECT_FALSE(expander->keepNode);
}

TEST_F(TextureMaps, NewMapsHoldTheirDefaults) {
  auto* particle = static_cast<KestrixParticleTexMax*>(BlockChecks::expectLeastObject(6));
  auto* ocean = static_cast<OceanTex*>(BlockChecks::expectLeastObject(14));
  auto* foam = static_cast<FoamTex*>(BlockChecks::expectLeastObject(18));
  // A null pointer stays null through the static_casts, so this one check guards every dereference
  // below.
  ASSERT_TRUE(particle && ocean && foam);
  EXPECT_EQ(particle->SuperClassID(), TEXMAP_CLASS_ID);
  EXPECT_EQ(particle->pblock->GetInt(ptx_blending), 1);
  // Wrapped in a string so that the characters are compared, not the pointers.
  EXPECT_EQ(std::u16string(particle->pblock->GetStr(ptx_colpartchan)), u"");
  EXPECT_EQ(particle->pblock->GetFloat(ptx_shift), 100.0f);
  EXPECT_EQ(ocean->pblock->GetInt(otx_seed), 345344);
  EXPECT_EQ(ocean->pblock->GetInt(otx_lod), 10);
  EXPECT_FLOAT_EQ(ocean->pblock->GetFloat(otx_sharpness), 0.9f);
  Point3 tint = foam->pblock->GetPoint3(ftx_tint);
  EXPECT_FLOAT_EQ(tint.x, 0.1f);
  EXPECT_FLOAT_EQ(tint.y, 0.7f);
  EXPECT_FLOAT_EQ(tint.z, 1.0f);
  Point3 colour = foam->pblock->GetPoint3(ftx_foamcolor);
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(colour[k], 0.9f);
  particle->DeleteThis();
  ocean->DeleteThis();
  foam->DeleteThis();
}

// The seed spinner takes 1 to 2,147,483,647 and never 0.
TEST_F(TextureMaps, OceanSeedStaysPositive) {
  // The script can create the map by name only while its class is in the directory.
  ClassDirectory::GetClassDirectory().AddClass(getOceanTexDesc());
  struct Case {
    const char16_t* script;
    int seed;
  };
  // The cases must run in this order: the first script creates the global o and the later ones
  // reuse it. Each script ends by reading the seed back, so 0 and -5 return 1, while both ends of
  // the range return unchanged.
  for (Case c : {Case{u"o = RedodarEVOceanTex()\no.seed = 0\no.seed", 1}, Case{u"o.seed = -5\no.seed", 1},
                 Case{u"o.seed = 1\no.seed", 1}, Case{u"o.seed = 2147483647\no.seed", 2147483647}}) {
    FPValue v;
    ASSERT_TRUE(ExecuteMAXScriptScript(c.script, 0, TRUE, &v));
    EXPECT_EQ(v.i, c.seed);
  }
  ClassDirectory::GetClassDirectory().RemoveClass(getOceanTexDesc());
}

TEST_F(TextureMaps, SystemValidatorTakesParticleCarriersOnly) {
  Interface* ip = GetCOREInterface();
  INode* particles = ip->CreateObjectNode(new Particles, u"Particles");
  INode* prt = ip->CreateObjectNode(new PrtLoader, u"Prt");
  INode* box = ip->CreateObjectNode(new BoxObject, u"Box");
  KestrixParticleTexMax::Validator validator;
  auto check = [&](ReferenceTarget* r) {
    PB2Value v{};
    v.r = r;
    return validator.Validate(v);
  };
  // No system at all is a valid choice.
  EXPECT_TRUE(check(nullptr));
  EXPECT_TRUE(check(particles));
  EXPECT_TRUE(check(prt));
  EXPECT_FALSE(check(box));
  // The box is refused both as a node and as the object its node refers to.
  EXPECT_FALSE(check(box->GetObjectRef()));
}

// A newly picked system starts without a particle colour channel.
TEST_F(TextureMaps, PickingASystemClearsTheColourChannel) {
  HostTest::setInteractive(true);
  INode* particles = GetCOREInterface()->CreateObjectNode(new Particles, u"Particles");
  auto* tex = static_cast<KestrixParticleTexMax*>(getKestrixParticleTexMaxDesc()->Create(FALSE));
  ASSERT_NE(tex, nullptr);
  // The channel is filled before the system is picked, so that the pick has something to clear.
  tex->pblock->SetValue(ptx_colpartchan, 0, u"Age");
  tex->pblock->SetValue(ptx_system, 0, particles);
  EXPECT_EQ(tex->pblock->GetINode(ptx_system), particles);
  EXPECT_EQ(std::u16string(tex->pblock->GetStr(ptx_colpartchan)), u"");
  tex->DeleteThis();
}

}  // namespace
