// The quick setups on a scene of the host stand-in: what a setup builds, the keys it sets and its one undo
// step, seen from the objects themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "max/descriptors/ClassRegistry.h"
#include "max/helpers/NodeProps.h"
#include "max/render/TextureMaps.h"
#include "max/simulator/KestrixIds.h"
#include "max/simulator/KestrixObjectInterfaces.h"
#include "max/simulator/KestrixParamsMax.h"
#include "max/toolbar/QuickSetupsMax.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/CompanionRenderer.h"
#include "platform/host/Control.h"
#include "platform/host/Hold.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Primitives.h"
#include "platform/host/Texmap.h"
#include "shading/KestrixParams.h"

namespace {

using KYXUtils::KyxString;

class QuickSetups : public ::testing::Test {
 protected:
  void SetUp() override {
    ClassDirectory& dir = ClassDirectory::GetClassDirectory();
    for (int i = 0; i < classDescriptorCount(); ++i) dir.AddClass(classDescriptorAt(i));
    clearQuickSetupScene();
  }
  void TearDown() override {
    clearQuickSetupScene();
    ClassDirectory& dir = ClassDirectory::GetClassDirectory();
    for (int i = 0; i < classDescriptorCount(); ++i) dir.RemoveClass(classDescriptorAt(i));
  }

  static void clearQuickSetupScene() {
    Interface* ip = GetCOREInterface();
    while (ip->NumAtmospheric() > 0) {
      ReferenceTarget* effect = ip->GetAtmospheric(0);
      ip->DeleteAtmosphere(0);
      effect->DeleteThis();
    }
    HostTest::resetScene();
    while (theHold.Undo()) {
    }
  }

  // A sphere of the radius at the position, selected in addition to what is.
  static INode* sphere(const char16_t* name, float radius, Point3 at) {
    auto* object = new SphereObject;
    object->pblock2->SetValue(sphere_radius, 0, radius);
    INode* node = GetCOREInterface()->CreateObjectNode(object, name);
    Matrix3 tm;
    tm.SetTrans(at);
    node->SetNodeTM(0, tm);
    GetCOREInterface()->SelectNode(node, 0);
    return node;
  }

  static std::vector<INode*> nodesOfClass(const Class_ID& cid) {
    std::vector<INode*> found;
    for (INode* n : GetCOREInterface()->sceneNodes())
      if (n->GetObjectRef() && n->GetObjectRef()->ClassID() == cid) found.push_back(n);
    return found;
  }

  static KestrixParams* side(INode* simNode, int which) {
    auto* params = static_cast<KestrixParamsInterface2*>(
        simNode->GetObjectRef()->GetInterface(KestrixIds::kParamsInterface2));
    return params ? params->getParams(which) : nullptr;
  }

  static IParamBlock2* blockOf(INode* node, const char* name, ParamID& id) {
    Object* object = node->GetObjectRef();
    for (int b = 0; b < object->NumParamBlocks(); ++b) {
      id = getParamIdByName(object->GetParamBlock(b), name);
      if (id != -1) return object->GetParamBlock(b);
    }
    return nullptr;
  }

  static float floatAt(INode* node, const char* name, int frame) {
    ParamID id = -1;
    IParamBlock2* block = blockOf(node, name, id);
    return block ? block->GetFloat(id, frame * GetTicksPerFrame()) : -1e30f;
  }

  static Color colourOf(INode* node, const char* name) {
    ParamID id = -1;
    IParamBlock2* block = blockOf(node, name, id);
    return block ? Color(block->GetPoint3(id, 0)) : Color(-1, -1, -1);
  }
};

// A refused selection creates nothing and opens no undo step.
TEST_F(QuickSetups, ARefusedSelectionBuildsNothing) {
  const int steps = theHold.NumUndoSteps();
  EXPECT_STREQ(QuickSetupsMax().doQuickSetup(3, true).c_str(),
               "Please select one or several geometry objects and then choose a Quick Setup preset from the "
               "Kestrix Toolbar.");
  sphere(u"Ball", 2, Point3(0.0f, 0.0f, 2.0f));
  EXPECT_STREQ(QuickSetupsMax().doQuickSetup(20, true).c_str(), "");
  EXPECT_STREQ(QuickSetupsMax().doQuickSetup(22, true).c_str(), "The quick setup id 22 matches no valid quick setup.");
  EXPECT_EQ(GetCOREInterface()->sceneNodes().size(), 1u);
  EXPECT_EQ(theHold.NumUndoSteps(), steps);
}

// One undo step named after the setup; undoing it leaves only the selection's own node.
TEST_F(QuickSetups, EachSetupIsOneUndoStepThatRemovesWhatItMade) {
  for (int setup : {0, 2, 11, 19}) {
    clearQuickSetupScene();
    sphere(u"Ball", 2, Point3(0.0f, 0.0f, 2.0f));
    const int steps = theHold.NumUndoSteps();
    EXPECT_STREQ(QuickSetupsMax().doQuickSetup(setup, true).c_str(), "") << setup;
    ASSERT_EQ(theHold.NumUndoSteps(), steps + 1) << setup;
    const std::u16string name = theHold.UndoStepNames().back();
    EXPECT_EQ(name.rfind(u"Tavix Kestrix: Setup ", 0), 0u) << setup;
    EXPECT_GT(GetCOREInterface()->sceneNodes().size(), 2u) << setup;
    ASSERT_TRUE(theHold.Undo());
    const std::vector<INode*> left = GetCOREInterface()->sceneNodes();
    ASSERT_EQ(left.size(), 1u) << setup;
    EXPECT_EQ(std::u16string(left[0]->GetName()), u"Ball");
  }
}

// Explosion on five spheres: five sources, each for its own sphere, 0.7 box lengths further along x, with
// the colours repeating after the fourth and `outvel` keyed 19|s| at frames 0 and 4 and |s|/8 at 5 (linear
// between), and the animate mode off afterwards.
TEST_F(QuickSetups, ExplosionGivesEachSphereASourceOfItsOwn) {
  for (int i = 0; i < 5; ++i) sphere((u"Ball" + std::u16string(1, char16_t(u'0' + i))).c_str(), 1, Point3(3.0f * i, 0.0f, 1.0f));
  ASSERT_STREQ(QuickSetupsMax().doQuickSetup(2, true).c_str(), "");
  EXPECT_FALSE(Animating());
  const std::vector<INode*> sources = nodesOfClass(KestrixIds::kKestrixSourceMaxClassId);
  ASSERT_EQ(sources.size(), 5u);
  const std::vector<INode*> sims = nodesOfClass(KestrixIds::kFireSimObjMaxClassId);
  ASSERT_EQ(sims.size(), 1u);
  // B: x from -1 to 13, enlarged by 3m = 6 on each side: 26 long.
  const float len = std::sqrt(12.0f), boxLength = 26.0f;
  const Color colours[5] = {{0.6f, 0.6f, 0.6f}, {0.5f, 0.3f, 0.2f}, {0.9f, 0.9f, 0.9f}, {0.2f, 0.2f, 0.2f},
                            {0.6f, 0.6f, 0.6f}};
  const float simX = sims[0]->GetNodeTM(0).GetTrans().x;
  for (int i = 0; i < 5; ++i) {
    INode* source = sources[i];
    ParamID id = -1;
    IParamBlock2* block = blockOf(source, "sources", id);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->Count(id), 1);
    EXPECT_EQ(std::u16string(block->GetINode(id, 0, 0)->GetName()), u"Ball" + std::u16string(1, char16_t(u'0' + i)));
    EXPECT_NEAR(source->GetNodeTM(0).GetTrans().x - simX, boxLength * (1.5f + 0.7f * i), 1e-3) << i;
    EXPECT_EQ(colourOf(source, "rgb"), colours[i]) << i;
    EXPECT_NEAR(floatAt(source, "outvel", 0), 19 * len, 1e-3);
    EXPECT_NEAR(floatAt(source, "outvel", 4), 19 * len, 1e-3);
    EXPECT_NEAR(floatAt(source, "outvel", 5), 0.125 * len, 1e-3);
    EXPECT_NEAR(floatAt(source, "outvel", 2), 19 * len, 1e-3);
  }
}

// Ink on six spheres: the sixth shader repeats the first ink colour; the node with index 1 starts at
// (157 mod 210) + 100 = 257 degrees, falling to 300 at frame 2.
TEST_F(QuickSetups, InkRepeatsItsColoursAndStaggersTheStartingTemperature) {
  for (int i = 0; i < 6; ++i) sphere((u"Drop" + std::u16string(1, char16_t(u'0' + i))).c_str(), 1, Point3(3.0f * i, 0.0f, 1.0f));
  ASSERT_STREQ(QuickSetupsMax().doQuickSetup(17, true).c_str(), "");
  const std::vector<INode*> shaders = nodesOfClass(KestrixIds::kParticleShaderMaxGUIClassId);
  ASSERT_EQ(shaders.size(), 6u);
  EXPECT_EQ(colourOf(shaders[5], "color"), Color(0.8f, 0.0f, 0.0f));
  EXPECT_EQ(colourOf(shaders[1], "color"), Color(0.0f, 0.32f, 0.06f));
  const std::vector<INode*> sources = nodesOfClass(KestrixIds::kKestrixSourceMaxClassId);
  ASSERT_EQ(sources.size(), 6u);
  EXPECT_NEAR(floatAt(sources[1], "temperature", 0), 257.0f, 1e-3);
  EXPECT_NEAR(floatAt(sources[1], "temperature", 2), 300.0f, 1e-3);
  EXPECT_NEAR(floatAt(sources[0], "temperature", 0), 100.0f, 1e-3);
  for (INode* n : GetCOREInterface()->sceneNodes()) {
    if (std::u16string(n->GetName()).rfind(u"Drop", 0) == 0) {
      EXPECT_EQ(getNodePropertyInt(n, kyxfdObjSolid, 0), 0);
    }
  }
}

// Beer: fbirth = (120 / |s|)^3, divided by 8 when every dimension doubles; the companion renderer's standard
// material on the simulator.
TEST_F(QuickSetups, BeerFoamBirthFallsWithTheCubeOfTheSize) {
  float births[2] = {};
  for (int k = 0; k < 2; ++k) {
    clearQuickSetupScene();
    const float r = k == 0 ? 2.0f : 4.0f;
    sphere(u"Glass", r, Point3(0.0f, 0.0f, r));
    ASSERT_STREQ(QuickSetupsMax().doQuickSetup(11, true).c_str(), "");
    const std::vector<INode*> sims = nodesOfClass(KestrixIds::kLiquidSimObjMaxClassId);
    ASSERT_EQ(sims.size(), 1u);
    KestrixParams* sim = side(sims[0], 1);
    births[k] = sim->getFloat("fbirth", 0, 0);
    const float len = 2 * r * std::sqrt(3.0f);
    EXPECT_NEAR(births[k], std::pow(120.0f / len, 3.0f), births[k] * 1e-4);
    EXPECT_EQ(sim->getInt("foam", 0, 0), 1);
    EXPECT_STREQ(sim->getString("prt_expmask", 0, 0).c_str(),
                 "Liquid 80000402 Splashes 80000406 Mist 80000404 Foam 80000406 WetMap 80000404");
    ASSERT_NE(sims[0]->GetMtl(), nullptr);
    EXPECT_EQ(sims[0]->GetMtl()->ClassID(), LUMO_MATERIAL_CLASS_ID);
    EXPECT_EQ(nodesOfClass(KestrixIds::kParticleShaderMaxGUIClassId).size(), 1u);
  }
  EXPECT_NEAR(births[0] / births[1], 8.0f, 1e-3);
}

// Ocean makes no source: the selection is solid and sets only the grid's box; the render side displaces by
// its ocean texture, its coordinates scaled to the selection's size.
TEST_F(QuickSetups, OceanMakesNoSourceAndDisplacesByItsOceanTexture) {
  INode* rock = sphere(u"Rock", 2, Point3(0.0f, 0.0f, 2.0f));
  ASSERT_STREQ(QuickSetupsMax().doQuickSetup(19, true).c_str(), "");
  EXPECT_TRUE(nodesOfClass(KestrixIds::kKestrixSourceMaxLQClassId).empty());
  EXPECT_EQ(getNodePropertyInt(rock, kyxfdObjSolid, 0), 1);
  const std::vector<INode*> sims = nodesOfClass(KestrixIds::kLiquidSimObjMaxClassId);
  ASSERT_EQ(sims.size(), 1u);
  Texmap* displ = side(sims[0], 0)->getTexmap("displ2", 0, 0);
  ASSERT_NE(displ, nullptr);
  ASSERT_EQ(displ->ClassID(), KestrixIds::kOceanTexClassId);
  // |s| = 4 sqrt 3: the waves' coordinates scaled by 0.3 / |s| on every axis.
  auto* coords = dynamic_cast<StdXYZGen*>(static_cast<OceanTex*>(displ)->xyzGen);
  ASSERT_NE(coords, nullptr);
  for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(coords->GetScl(axis, 0), 0.3 / (4 * std::sqrt(3.0)), 1e-6);
  EXPECT_EQ(side(sims[0], 1)->getInt("initfill", 0, 0), 1);
  EXPECT_EQ(side(sims[0], 1)->getInt("oceanfill", 0, 0), 1);
}

}  // namespace
