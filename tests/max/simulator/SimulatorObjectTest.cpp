#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "max/simulator/KestrixIds.h"
#include "max/simulator/SimObjMaxDescriptors.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/Hold.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Primitives.h"
#include "platform/host/ViewExp.h"
#include "sim/core/solver/SimThreadSynchronizer.h"

namespace {

class Atmos : public ReferenceTarget {
 public:
  Class_ID ClassID() override { return KestrixIds::kAtmosClassId; }
  SClass_ID SuperClassID() override { return ATMOSPHERIC_CLASS_ID; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
};

class AtmosDesc : public ClassDesc {
 public:
  int IsPublic() override { return 0; }
  void* Create(BOOL) override { return new Atmos; }
  const MCHAR* ClassName() override { return u"Kestrix atmosphere"; }
  SClass_ID SuperClassID() override { return ATMOSPHERIC_CLASS_ID; }
  Class_ID ClassID() override { return KestrixIds::kAtmosClassId; }
  const MCHAR* Category() override { return u""; }
};

void clearScene() {
  HostTest::resetScene();
  Interface* ip = GetCOREInterface();
  while (ip->NumAtmospheric() > 0) {
    ReferenceTarget* effect = ip->GetAtmospheric(0);
    ip->DeleteAtmosphere(0);
    delete effect;
  }
}

class SimulatorObject : public ::testing::Test {
 protected:
  void SetUp() override {
    ClassDirectory& dir = ClassDirectory::GetClassDirectory();
    for (ClassDesc* cd : std::vector<ClassDesc*>{getFireSimObjMaxDesc(), getLiquidSimObjMaxDesc(),
                                                 getMixedSimObjMaxDesc(), &atmosDesc})
      dir.AddClass(cd);
    clearScene();
  }
  void TearDown() override {
    clearScene();
    ClassDirectory& dir = ClassDirectory::GetClassDirectory();
    for (ClassDesc* cd : std::vector<ClassDesc*>{getFireSimObjMaxDesc(), getLiquidSimObjMaxDesc(),
                                                 getMixedSimObjMaxDesc(), &atmosDesc})
      dir.RemoveClass(cd);
  }

  // A simulator in a node of the scene.
  template <class T>
  INode* addSimulator(T*& object, bool loading = false) {
    object = new T(loading);
    return GetCOREInterface()->CreateObjectNode(object);
  }

  AtmosDesc atmosDesc;
};

TEST_F(SimulatorObject, HoldsItsThreeBlocksAsReferencesSubAnimsAndBlocks) {
  auto* sim = new FireSimObjMax(false);
  EXPECT_EQ(sim->NumRefs(), 3);
  EXPECT_EQ(sim->NumSubs(), 3);
  EXPECT_EQ(sim->NumParamBlocks(), 3);
  const struct {
    BlockID id;
    const char16_t* name;
  } expected[3] = {{0x1234, u"Rend PB"}, {0x1235, u"Sim PB"}, {0x1236, u"preview PB"}};
  for (int i = 0; i < 3; ++i) {
    auto* pb = static_cast<IParamBlock2*>(sim->GetReference(i));
    ASSERT_NE(pb, nullptr) << i;
    EXPECT_EQ(pb->ID(), expected[i].id);
    EXPECT_EQ(std::u16string(pb->GetDesc()->int_name), expected[i].name);
    EXPECT_EQ(sim->SubAnim(i), pb);
    EXPECT_EQ(sim->GetParamBlock(i), pb);
    EXPECT_EQ(sim->GetParamBlockByID(expected[i].id), pb);
  }
  EXPECT_EQ(sim->GetParamBlockByID(0x1237), nullptr);
  EXPECT_EQ(sim->rendComp()->GetParamBlock(0), sim->GetReference(0));
  EXPECT_EQ(sim->rendComp()->GetParamBlock(1), sim->GetReference(2));
  EXPECT_EQ(sim->simComp()->GetParamBlock(0), sim->GetReference(1));
  EXPECT_NE(sim->GetInterface(KestrixIds::kSimulatorInterface), nullptr);
  sim->DeleteMe();
}

TEST_F(SimulatorObject, AScriptNamesTheNodeAndTheSceneGetsOneAtmosphere) {
  Interface* ip = GetCOREInterface();
  ASSERT_TRUE(ExecuteMAXScriptScript(u"sim = FireSmokeSim()"));
  INode* node = ip->GetINodeByName(u"RedodarEVFire001");
  ASSERT_NE(node, nullptr);
  EXPECT_NE(getSimObject(node), nullptr);
  EXPECT_EQ(ip->NumAtmospheric(), 1);
  ASSERT_TRUE(ExecuteMAXScriptScript(u"sim2 = FireSmokeSim()"));
  EXPECT_EQ(ip->NumAtmospheric(), 1);
  clearScene();
  auto* loaded = new LiquidSimObjMax(true);
  EXPECT_EQ(ip->NumAtmospheric(), 0);
  loaded->DeleteMe();
}

TEST_F(SimulatorObject, ALiquidNodeIsBlueOthersKeepTheHostColour) {
  ASSERT_TRUE(ExecuteMAXScriptScript(u"a = LiquidSim()\nb = FireSmokeSim()"));
  Interface* ip = GetCOREInterface();
  EXPECT_EQ(ip->GetINodeByName(u"RedodarEVLiquid001")->GetWireColor(), 0xF23838u);
  EXPECT_EQ(ip->GetINodeByName(u"RedodarEVFire001")->GetWireColor(), INode(u"x").GetWireColor());
}

TEST_F(SimulatorObject, SceneLightsJoinTheGpuPreviewOfFireAndCombinedSimulatorsOnly) {
  INode* light =
      GetCOREInterface()->CreateObjectNode(static_cast<Object*>(GetOmniLightDesc()->Create(FALSE)));
  FireSimObjMax* fire = nullptr;
  LiquidSimObjMax* liquid = nullptr;
  MixedSimObjMax* mixed = nullptr;
  addSimulator(fire);
  addSimulator(liquid);
  addSimulator(mixed);
  EXPECT_EQ(fire->rendComp()->indexOfNode("gpu_lightnodes", light), 0);
  EXPECT_EQ(mixed->rendComp()->indexOfNode("gpu_lightnodes", light), 0);
  EXPECT_EQ(liquid->rendComp()->getCount("gpu_lightnodes"), 0);
}

TEST_F(SimulatorObject, ABoxDrawnOnOneXGivesNoCellsThereButBuildsOne) {
  FireSimObjMax* sim = nullptr;
  addSimulator(sim);
  CreateMouseCallBack* cb = sim->GetCreateMouseCallBack();
  ViewExp& view = GetCOREInterface()->GetActiveViewExp();
  Matrix3 mat;
  EXPECT_EQ(cb->proc(&view, MOUSE_POINT, 0, 0, IPoint2(10, 10), mat), CREATE_CONTINUE);
  EXPECT_EQ(cb->proc(&view, MOUSE_MOVE, 1, 0, IPoint2(10, 40), mat), CREATE_CONTINUE);
  EXPECT_EQ(sim->simComp()->getInt("xc", 0, 0), 0);
  EXPECT_EQ(sim->simComp()->getInt("yc", 0, 0), 30);
  EXPECT_EQ(mat.GetTrans(), Point3(10.0f, 25.0f, 0.0f));
  EXPECT_EQ(cb->proc(&view, MOUSE_POINT, 1, 0, IPoint2(10, 40), mat), CREATE_CONTINUE);
  EXPECT_EQ(cb->proc(&view, MOUSE_POINT, 2, 0, IPoint2(10, 40), mat), CREATE_STOP);
  sim->BuildMesh(0);
  EXPECT_EQ(sim->rendComp()->containerGrid[0], 1);
  EXPECT_EQ(sim->rendComp()->containerGrid[1], 30);
}

TEST_F(SimulatorObject, CreatingShowsOnlyTheOpenGridRolloutEditingShowsEveryRolloutClosed) {
  struct Case {
    ClassDesc2* cd;
    size_t editingRollouts;
  };
  for (const Case& c : {Case{getFireSimObjMaxDesc(), 11}, Case{getLiquidSimObjMaxDesc(), 12},
                        Case{getMixedSimObjMaxDesc(), 14}}) {
    auto* sim = static_cast<BaseSimObjMax*>(c.cd->Create(FALSE));
    sim->BeginEditParams(GetCOREInterface(), BEGIN_EDIT_CREATE);
    std::vector<IParamMap2*> maps = HostTest::paramMaps();
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0]->GetMapID(), 9);
    EXPECT_EQ(maps[0]->flags() & APPENDROLL_CLOSED, 0u);
    sim->EndEditParams(GetCOREInterface(), END_EDIT_REMOVEUI);
    EXPECT_TRUE(HostTest::paramMaps().empty());

    sim->BeginEditParams(GetCOREInterface(), 0);
    maps = HostTest::paramMaps();
    EXPECT_EQ(maps.size(), c.editingRollouts);
    for (IParamMap2* map : maps) EXPECT_NE(map->flags() & APPENDROLL_CLOSED, 0u) << map->GetMapID();
    sim->EndEditParams(GetCOREInterface(), END_EDIT_REMOVEUI);
    EXPECT_TRUE(HostTest::paramMaps().empty());
    sim->DeleteMe();
  }
}

}  // namespace
