/*
 * Exercises the Active Bodies solver against the host's global scene: the layout and defaults of
 * its parameter block, the values that scripts and picks may store there, and what the scene looks
 * like after bodies are listed, cloned, renamed or deleted. The first fixture works mostly on the
 * block and its validator, while the second puts a solver in the node "AB" and reads back the
 * layers, selection sets, pairs and helper nodes that its actions leave. Much of this behaviour is
 * started by a plain write to the block, so a SetValue or Append here is often the action under
 * test. The tests that look up pairs clone first, then call loadPairs, then ask. Both fixtures
 * reset the scene before and after each test, because scripts and lookups find nodes by name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "max/descriptors/ClassRegistry.h"
#include "max/helpers/ActiveBodySolver3dsMax.h"
#include "max/helpers/CenterOfMassHelper.h"
#include "max/helpers/HelperDescriptors.h"
#include "max/helpers/NodeProps.h"
#include "max/helpers/ParticleSysNode3dsMax.h"
#include "max/runcontrol/SceneHelperObjects.h"
#include "max/simulator/SharedParamObjects.h"
#include "platform/host/FunctionPublishing.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Primitives.h"
#include "platform/host/SceneManagers.h"
#include "tests/max/descriptors/DescriptorBlockChecks.h"

namespace {

// These are positions in the class registry. The results of Create are cast with static_cast, so a
// class inserted ahead of these entries would make the casts wrong without a compile error; update
// both numbers when the registry order changes.
constexpr int kActiveBodiesIndex = 26;
constexpr int kParticleSysNodeIndex = 25;

class ActiveBodySolverObject : public ::testing::Test {
 protected:
  void SetUp() override { HostTest::resetScene(); }
  void TearDown() override { HostTest::resetScene(); }
  // A solver made here belongs to the caller until a node takes it. A test that creates no node
  // for it has to end with DeleteThis, as the one on the defaults does.
  static ActiveBodySolver3dsMax* newSolver() {
    return static_cast<ActiveBodySolver3dsMax*>(classDescriptorAt(kActiveBodiesIndex)->Create(FALSE));
  }
};

ParamBlockDesc2* solverBlock() {
  return getActiveBodySolver3dsMaxDesc()->GetParamBlockDescByID(kActiveBodyBlockId);
}

TEST_F(ActiveBodySolverObject, BlockHoldsSeventeenParametersOverTwoRollouts) {
  ParamBlockDesc2* d = solverBlock();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->int_name, u"active body settings desc");
  EXPECT_EQ(d->ID, 4660);
  EXPECT_EQ(d->flags, 0x26);
  EXPECT_EQ(d->ref_no, 0);
  EXPECT_EQ(d->local_name, 0);
  EXPECT_EQ(d->cd, getActiveBodySolver3dsMaxDesc());
  ASSERT_EQ(d->NumMaps(), 2);
  EXPECT_EQ(d->GetMapByIndex(0).map_id, 0);
  EXPECT_EQ(d->GetMapByIndex(1).map_id, 1);
  for (int m = 0; m < 2; ++m) EXPECT_EQ(d->GetMapByIndex(m).title, 0);
  // The interaction rollout's buttons run the centre-of-mass helper scripts.
  EXPECT_EQ(d->GetMapByIndex(0).dlg_proc, nullptr);
  EXPECT_NE(d->GetMapByIndex(1).dlg_proc, nullptr);
  // The index order is not the numeric order of the IDs: index 0 holds ID 15, index 2 holds ID 0
  // and the last index, 16, holds ID 10. Code that walks the block by index must therefore
  // translate through IndexToID before it treats a number as a parameter ID.
  const std::vector<ParamID> order{15, 14, 0, 1, 2, 3, 4, 16, 5, 6, 7, 8, 9, 11, 12, 13, 10};
  ASSERT_EQ(d->Count(), 17);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(d->IndexToID(i), order[i]) << i;
  expectBlockInvariants(*d);

  // The three ground and interaction coefficients report their sets to the owner.
  for (ParamID id : {pb_ab_interaction_mult, pb_ab_ground_friction, pb_ab_ground_elasticity})
    EXPECT_EQ(d->GetParamDef(id).accessor, &CBaseComponent::sharedNRC()) << id;
  EXPECT_EQ(d->GetParamDef(pb_ab_collision_margin).accessor, nullptr);
  // The class ID is what limits the pick to plane objects; the script test below sees a box
  // refused for this parameter.
  EXPECT_EQ(d->GetParamDef(pb_ab_ground_plane).class_id, PLANE_CLASS_ID);
  const ParamDef& list = d->GetParamDef(pb_ab_ielist);
  EXPECT_EQ(list.type, TYPE_INODE_TAB);
  EXPECT_TRUE(list.flags & P_VARIABLE_SIZE);
  // The address is compared because the refusals come from this one validator object. The test on
  // refused bodies calls it directly through the same definition.
  EXPECT_EQ(list.validator, &activeBodyIEValidator);
  EXPECT_EQ(list.map_id, 1);
  EXPECT_EQ(d->GetParamDef(pb_ab_origintoclone).type, TYPE_INT_TAB);
  EXPECT_EQ(d->GetParamDef(pb_ab_solver).item_values, (std::vector<int>{0, 1}));
  EXPECT_EQ(d->GetParamDef(pb_ab_iemode).ctrl_type, TYPE_RADIO);
  EXPECT_TRUE(d->GetParamDef(pb_ab_timestep_mult).flags & P_ANIMATABLE);
  EXPECT_EQ(d->GetParamDef(pb_ab_timestep_mult).display_name, u"Physics Timestep Multiplier");
  EXPECT_FALSE(d->GetParamDef(pb_ab_collision_margin).display_name.empty());
}

TEST_F(ActiveBodySolverObject, ANewSolverUsesThePhysicsEngineWithAutomaticDummies) {
  ActiveBodySolver3dsMax* solver = newSolver();
  ASSERT_NE(solver, nullptr);
  IParamBlock2* pb = solver->pblock2;
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(solver->GetReference(0), pb);
  // Of the two item values 0 and 1 that the block allows, a new solver starts with the second.
  EXPECT_EQ(pb->GetInt(pb_ab_solver), 1);
  EXPECT_EQ(pb->GetFloat(pb_ab_timestep_mult), 10.0f);
  EXPECT_EQ(pb->GetFloat(pb_ab_interaction_mult), 1.0f);
  EXPECT_EQ(pb->GetInt(pb_ab_simulate_air_drag), 1);
  EXPECT_EQ(pb->GetInt(pb_ab_use_ground_plane), 0);
  EXPECT_EQ(pb->GetINode(pb_ab_ground_plane), nullptr);
  EXPECT_EQ(pb->GetFloat(pb_ab_ground_friction), 0.05f);
  EXPECT_EQ(pb->GetFloat(pb_ab_ground_elasticity), 0.1f);
  EXPECT_EQ(pb->GetFloat(pb_ab_collision_margin), 0.04f);
  EXPECT_EQ(pb->GetInt(pb_ab_auto_create_dummies), 1);
  EXPECT_EQ(pb->GetInt(pb_ab_auto_delete_dummies), 1);
  EXPECT_EQ(pb->GetInt(pb_ab_iemode), 0);
  EXPECT_EQ(pb->Count(pb_ab_ielist), 0);
  EXPECT_EQ(pb->Count(pb_ab_origintoclone), 0);
  // Wrapping the result in a string compares the characters; comparing the returned pointer with
  // the literal would compare addresses.
  EXPECT_EQ(std::u16string(pb->GetStr(pb_ab_layer_name)), u"");
  EXPECT_EQ(pb->GetFloat(pb_ab_iconsize), 1.0f);
  solver->DeleteThis();
}

TEST_F(ActiveBodySolverObject, ScriptsCannotPushTheMarginsBelowTheirLimits) {
  GetCOREInterface()->CreateObjectNode(newSolver(), u"Solver");
  struct Case {
    const char16_t* script;
    const char16_t* read;
    float want;
  };
  const Case cases[] = {
      {u"$Solver.interaction_mult = 0", u"$Solver.interaction_mult", 0.0001f},
      {u"$Solver.interaction_mult = -3", u"$Solver.interaction_mult", 0.0001f},
      {u"$Solver.interaction_mult = 0.5", u"$Solver.interaction_mult", 0.5f},
      {u"$Solver.collision_margin = 0", u"$Solver.collision_margin", 0.000001f},
      {u"$Solver.collision_margin = -1", u"$Solver.collision_margin", 0.000001f},
      {u"$Solver.collision_margin = 0.2", u"$Solver.collision_margin", 0.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(asciiLower(c.script));
    ASSERT_TRUE(ExecuteMAXScriptScript(c.script, 0, TRUE));
    FPValue v;
    ASSERT_TRUE(ExecuteMAXScriptScript(c.read, 0, TRUE, &v));
    // Exact equality is intended, since a clamped value has to be the very float of the limit, not
    // something near it.
    EXPECT_EQ(v.f, c.want);
  }
}

TEST_F(ActiveBodySolverObject, BodyListRefusesTheSolverItselfListedNodesAndNonNodes) {
  Interface* ip = GetCOREInterface();
  ActiveBodySolver3dsMax* solver = newSolver();
  INode* self = ip->CreateObjectNode(solver, u"Solver");
  INode* box = ip->CreateObjectNode(new BoxObject, u"Box");
  PBValidator* validator = solverBlock()->GetParamDef(pb_ab_ielist).validator;
  // Asks the validator directly, without storing anything, so the checks before the Append all see
  // an empty list. The value carries a general reference, which is how something that is not a
  // node can reach the validator.
  auto ok = [&](ReferenceTarget* r) {
    PB2Value v{};
    v.r = r;
    return validator->Validate(v, solver, pb_ab_ielist, 0) != FALSE;
  };
  EXPECT_TRUE(ok(nullptr));
  EXPECT_FALSE(ok(self));
  // This is the object inside the box's node, not the node itself. The node is accepted on the
  // next line, so the refusal depends on the kind of reference and not on the box.
  EXPECT_FALSE(ok(box->GetObjectRef()));
  EXPECT_TRUE(ok(box));
  // Listing the box turns the answer for the same node from accepted to refused. Null stays
  // acceptable with a filled list too.
  solver->pblock2->Append(pb_ab_ielist, 1, &box);
  EXPECT_FALSE(ok(box));
  EXPECT_TRUE(ok(nullptr));
}

// A script assignment meets the refusals of a pick in the panel; a refused one is a script error and leaves
// the parameter as it was.
TEST_F(ActiveBodySolverObject, ScriptAssignmentsMeetThePanelsRefusals) {
  Interface* ip = GetCOREInterface();
  INode* self = ip->CreateObjectNode(newSolver(), u"Solver");
  INode* ground = ip->CreateObjectNode(new PlaneObject, u"Ground");
  INode* b = ip->CreateObjectNode(new BoxObject, u"B");
  INode* c = ip->CreateObjectNode(new BoxObject, u"C");
  IParamBlock2* pb = static_cast<ActiveBodySolver3dsMax*>(self->GetObjectRef())->pblock2;
  // Gives both parameters a known value first, so that a refused assignment has something to leave
  // untouched: the list holds C and the plane is Ground.
  ASSERT_TRUE(ExecuteMAXScriptScript(u"$Solver.ielist = #($C)\n$Solver.ground_plane = $Ground", 0, TRUE));
  struct Case {
    const char16_t* script;
    bool taken;
    std::vector<INode*> list;
    INode* plane;
  };
  // The rows run in order on one solver, and each expects the state left by the rows before it.
  // The refused rows therefore come first and all expect C and Ground. In #($B, $Solver) the first
  // node would be acceptable alone, yet it must not be stored either: an assignment is taken whole
  // or not at all.
  const Case cases[] = {
      {u"$Solver.ielist = #($Solver)", false, {c}, ground},
      {u"$Solver.ielist = #($B, $B)", false, {c}, ground},
      {u"$Solver.ielist = #($B, $Solver)", false, {c}, ground},
      {u"$Solver.ground_plane = $B", false, {c}, ground},
      // The nodes listed before may be listed again, in any order.
      {u"$Solver.ielist = #($B, $C)", true, {b, c}, ground},
      {u"$Solver.ielist = #($C, $B)", true, {c, b}, ground},
      {u"$Solver.ground_plane = undefined", true, {c, b}, nullptr},
      {u"$Solver.ground_plane = $Ground", true, {c, b}, ground},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(asciiLower(k.script));
    EXPECT_EQ(ExecuteMAXScriptScript(k.script, 0, TRUE) != FALSE, k.taken);
    // A wrong count stops the test here, before the loop reads entries that may not exist.
    ASSERT_EQ(pb->Count(pb_ab_ielist), static_cast<int>(k.list.size()));
    for (size_t i = 0; i < k.list.size(); ++i)
      EXPECT_EQ(pb->GetINode(pb_ab_ielist, 0, int(i)), k.list[i]) << i;
    EXPECT_EQ(pb->GetINode(pb_ab_ground_plane), k.plane);
  }
}

TEST_F(ActiveBodySolverObject, ParticleSystemNodeBlockIsMadeByCreate) {
  ParamBlockDesc2* d = getParticleSysNode3dsMaxDesc()->GetParamBlockDescByID(kParticleSysNodeBlockId);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->int_name, u"part sys node desc");
  // 0x1234 is 4660, the same ID as the solver's block. The two do not clash, because each block is
  // looked up through its own class descriptor.
  EXPECT_EQ(d->ID, 0x1234);
  EXPECT_EQ(d->flags, 0x06);
  EXPECT_EQ(d->ref_no, 0);
  EXPECT_EQ(d->NumMaps(), 1);
  ASSERT_EQ(d->Count(), 2);
  EXPECT_EQ(d->IndexToID(0), pb_psn_provider_node);
  EXPECT_EQ(d->GetParamDef(pb_psn_provider_node).type, TYPE_INODE);
  EXPECT_EQ(d->IndexToID(1), pb_psn_partsys_name);
  EXPECT_EQ(d->GetParamDef(pb_psn_partsys_name).type, TYPE_STRING);
  expectBlockInvariants(*d);
  // Neither parameter has a control in a panel, so their values have to be set by code.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(d->GetParamDefByIndex(i).ctrl_type, TYPE_NOCONTROL);

  // The plain constructor makes no block; the descriptor's Create always gives one.
  ParticleSysNode3dsMax bare;
  EXPECT_EQ(bare.pblock2, nullptr);
  auto* node = static_cast<ParticleSysNode3dsMax*>(classDescriptorAt(kParticleSysNodeIndex)->Create(FALSE));
  ASSERT_NE(node, nullptr);
  ASSERT_NE(node->pblock2, nullptr);
  EXPECT_EQ(node->pblock2->GetDesc(), d);
  EXPECT_EQ(node->pblock2->GetINode(pb_psn_provider_node), nullptr);
  EXPECT_EQ(std::u16string(node->pblock2->GetStr(pb_psn_partsys_name)), u"");
  node->DeleteThis();
}

}  // namespace

namespace {

// A scene with an Active Bodies object "AB" and boxes, as the user builds it.
class ActiveBodiesScene : public ::testing::Test {
 protected:
  // Animate mode is switched off before anything is placed; with it on, SetNodeTM would write keys
  // instead of a plain transform. Tests with several cases call TearDown and SetUp themselves to
  // get a fresh scene, which also replaces solver and abNode, so pointers from an earlier case
  // must not be kept.
  void SetUp() override {
    HostTest::resetScene();
    AnimateOff();
    ip = GetCOREInterface();
    solver = static_cast<ActiveBodySolver3dsMax*>(classDescriptorAt(kActiveBodiesIndex)->Create(FALSE));
    abNode = ip->CreateObjectNode(solver, u"AB");
  }
  void TearDown() override {
    AnimateOff();
    HostTest::resetScene();
  }
  INode* box(const MCHAR* name) { return ip->CreateObjectNode(new BoxObject, name); }
  // The Append does more than store the node: with automatic dummies on, as they are by default,
  // it also gives the body its centre-of-mass helper. The solver is a parameter so that a second
  // one can list the same node.
  void include(ActiveBodySolver3dsMax* s, INode* node) { s->pblock2->Append(pb_ab_ielist, 1, &node); }
  KYXUtils::KyxArray<INode*> cloneOf(std::initializer_list<INode*> nodes) {
    KYXUtils::KyxArray<INode*> in;
    for (INode* n : nodes) in.append(n);
    return solver->cloneNodes(0, in);
  }
  // A node without a layer gives an empty string, so a comparison with a layer name fails normally
  // instead of reading through null.
  static MSTR layerOf(INode* node) {
    ILayer* layer = GetLayerManager()->GetNodeLayer(node);
    return layer ? MSTR(layer->GetName()) : MSTR();
  }

  Interface* ip = nullptr;
  ActiveBodySolver3dsMax* solver = nullptr;
  INode* abNode = nullptr;
};

TEST_F(ActiveBodiesScene, TheFirstCloneMakesTheLayerNamedAfterTheObjectOrItsFirstFreeSuffix) {
  struct Case {
    bool nameTaken;
    const char16_t* layer;
  };
  for (const Case& c : {Case{false, u"AB_active_bodies"}, Case{true, u"AB_active_bodies_1"}}) {
    SCOPED_TRACE(c.nameTaken);
    // Each case needs a new scene and solver. Otherwise the layer made by the first case would
    // still exist, and the solver would already have its name stored.
    TearDown();
    SetUp();
    if (c.nameTaken) {
      ASSERT_NE(GetLayerManager()->CreateLayer(u"AB_active_bodies"), nullptr);
    }
    INode* crate = box(u"Crate");
    const KYXUtils::KyxArray<INode*> clones = cloneOf({crate});
    ASSERT_EQ(clones.count, 1);
    EXPECT_EQ(std::u16string(clones[0]->GetName()), u"Crate_kyx_clone");
    EXPECT_EQ(layerOf(clones[0]), c.layer);
    // The name that was really used, suffix included, is stored in the block. Rebuilding it from
    // the object's name would give "AB_active_bodies" in the second case, which is the other
    // layer.
    EXPECT_EQ(std::u16string(solver->pblock2->GetStr(pb_ab_layer_name)), c.layer);
    EXPECT_TRUE(solver->isInActiveBodiesLayer(clones[0], 0));
    EXPECT_FALSE(solver->isInActiveBodiesLayer(crate, 0));
  }
}

// The run's scene membership asks through the test the Active Bodies object installs: a clone in its layer is
// an active body (kept in the simulation while hidden), the original is not.
TEST_F(ActiveBodiesScene, TheRunTakesTheNodesOfTheLayerAsActiveBodies) {
  // The crate is asked about before and after cloning, so the test shows that having a clone does
  // not make the original an active body. Null is answered with false.
  INode* crate = box(u"Crate");
  EXPECT_FALSE(isSceneActiveBody(crate));
  const KYXUtils::KyxArray<INode*> clones = cloneOf({crate});
  ASSERT_EQ(clones.count, 1);
  EXPECT_TRUE(isSceneActiveBody(clones[0]));
  EXPECT_FALSE(isSceneActiveBody(crate));
  EXPECT_FALSE(isSceneActiveBody(nullptr));
}

TEST_F(ActiveBodiesScene, CloningKeepsTheOriginalAsItWasAndPairsItWithItsClone) {
  INode* crate = box(u"Crate");
  // A position away from the origin makes a clone that was left at the identity transform show up.
  Matrix3 placed;
  placed.SetTrans(Point3(3.0f, 4.0f, 5.0f));
  crate->SetNodeTM(0, placed);
  // The same node twice makes one clone.
  const KYXUtils::KyxArray<INode*> clones = cloneOf({crate, crate});
  ASSERT_EQ(clones.count, 1);
  INode* clone = clones[0];
  // The clone is an instance: both nodes refer to the same object, so a change to that object
  // shows in both.
  EXPECT_EQ(clone->GetObjectRef(), crate->GetObjectRef());
  EXPECT_EQ(clone->GetObjectTM(0).GetTrans(), Point3(3.0f, 4.0f, 5.0f));
  EXPECT_EQ(crate->GetNodeTM(0).GetTrans(), Point3(3.0f, 4.0f, 5.0f));
  EXPECT_FALSE(crate->Renderable());
  EXPECT_TRUE(clone->Renderable());
  INamedSelectionSetManager* sets = INamedSelectionSetManager::GetInstance();
  const int set = sets->GetNamedSelSetNum(u"AB_active_bodies_originals");
  ASSERT_GE(set, 0);
  Tab<INode*> originals;
  sets->GetNamedSelSetList(originals, set);
  ASSERT_EQ(originals.Count(), 1);
  EXPECT_EQ(originals[0], crate);

  solver->loadPairs(0);
  INode* partner = nullptr;
  EXPECT_TRUE(solver->findPairedNode(clone, partner));
  EXPECT_EQ(partner, crate);
  // The return value alone does not tell whether a pair exists. For a clone it is true and the
  // partner is the original; for an original it is false, but the partner is still set to the
  // clone; for an unpaired node it is false and the partner is null. Callers that need either
  // direction have to look at the partner.
  EXPECT_FALSE(solver->findPairedNode(crate, partner));
  EXPECT_EQ(partner, clone);
  EXPECT_FALSE(solver->findPairedNode(abNode, partner));
  EXPECT_EQ(partner, nullptr);

  // The next run's start gives the originals back to the renderer.
  solver->prepareOriginals(0);
  EXPECT_TRUE(crate->Renderable());
  sets->GetNamedSelSetList(originals, sets->GetNamedSelSetNum(u"AB_active_bodies_originals"));
  EXPECT_EQ(originals.Count(), 0);
}

// A pair whose clone the user deleted is dropped when the pairs are loaded.
TEST_F(ActiveBodiesScene, APairWithADeletedCloneIsDropped) {
  INode* a = box(u"A");
  INode* b = box(u"B");
  const KYXUtils::KyxArray<INode*> clones = cloneOf({a, b});
  ASSERT_EQ(clones.count, 2);
  ip->DeleteNode(clones[0]);
  solver->loadPairs(0);
  // Pairs lie flat in the table, two entries to a pair with the original first. Two clones make
  // four entries; dropping A's pair leaves two, and B moves up to index 0.
  ASSERT_EQ(solver->pairs.Count(), 2);
  EXPECT_EQ(solver->pairs[0], b);
  INode* partner = nullptr;
  EXPECT_FALSE(solver->findPairedNode(a, partner));
  EXPECT_EQ(partner, nullptr);
}

TEST_F(ActiveBodiesScene, LeavingTheListDeletesTheHelperOnlyWhenNoOtherObjectHoldsTheNode) {
  struct Case {
    bool otherIncludes;
    bool autoDelete;
    bool helperStays;
  };
  // The helper goes in the first case alone, where no other solver lists the crate and automatic
  // deletion is on. A second solver that includes the crate keeps it, and so does switching
  // automatic deletion off.
  const Case cases[] = {{false, true, false}, {true, true, true}, {false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.otherIncludes << c.autoDelete);
    TearDown();
    SetUp();
    INode* crate = box(u"Crate");
    include(solver, crate);
    ASSERT_NE(findCenterOfMassDummy(crate), nullptr);
    if (c.otherIncludes) {
      auto* other =
          static_cast<ActiveBodySolver3dsMax*>(classDescriptorAt(kActiveBodiesIndex)->Create(FALSE));
      ip->CreateObjectNode(other, u"AB2");
      include(other, crate);
    }
    // The switch is set before the entry is removed, because the removal on the next line is what
    // decides about the helper.
    solver->pblock2->SetValue(pb_ab_auto_delete_dummies, 0, c.autoDelete ? 1 : 0);
    solver->pblock2->Delete(pb_ab_ielist, 0, 1);
    EXPECT_EQ(findCenterOfMassDummy(crate) != nullptr, c.helperStays);
  }
}

TEST_F(ActiveBodiesScene, SwitchingTheModeForgetsThePairsAndHandlesTheListAgain) {
  INode* crate = box(u"Crate");
  include(solver, crate);
  ASSERT_NE(findCenterOfMassDummy(crate), nullptr);
  cloneOf({crate});
  solver->loadPairs(0);
  ASSERT_EQ(solver->pblock2->Count(pb_ab_origintoclone), 2);
  // This write turns the include list into an exclude list. The pairs have to go from both places,
  // the block and the loaded table, or one would still name clones of the old mode.
  solver->pblock2->SetValue(pb_ab_iemode, 0, 1);
  EXPECT_EQ(solver->pblock2->Count(pb_ab_origintoclone), 0);
  EXPECT_EQ(solver->pairs.Count(), 0);
  // Listed in an exclude list, the crate is no body any more and loses its helper.
  EXPECT_EQ(findCenterOfMassDummy(crate), nullptr);
  // In exclude mode the answer is reversed: the listed crate is out, and a box that is not listed
  // is in. The solver's own node stays out although nobody listed it.
  EXPECT_FALSE(solver->includesNode(crate));
  EXPECT_TRUE(solver->includesNode(box(u"Other")));
  EXPECT_FALSE(solver->includesNode(abNode));
}

TEST_F(ActiveBodiesScene, AVersionZeroObjectLoadsWithTheRootOfItsGroundElasticity) {
  INode* crate = box(u"Crate");
  cloneOf({crate});
  solver->pblock2->SetValue(pb_ab_ground_elasticity, 0, 0.25f);
  // Setting the version back makes the new object look like an old one. The update then takes the
  // square root of the stored elasticity, 0.25 to 0.5, and raises the version to 1.
  solver->version = 0;
  solver->updateNodeVersion();
  EXPECT_FLOAT_EQ(solver->pblock2->GetFloat(pb_ab_ground_elasticity, 0), 0.5f);
  EXPECT_FLOAT_EQ(getNodePropertyFloat(crate, kyxfdObjElasticity, 0), 0.5f);
  EXPECT_EQ(solver->version, 1);
  // Version 1 stays.
  solver->updateNodeVersion();
  // The version is what stops a second conversion: another root would turn 0.5 into about 0.707.
  EXPECT_FLOAT_EQ(solver->pblock2->GetFloat(pb_ab_ground_elasticity, 0), 0.5f);
}

// Keys at 0 and 80 (every part keyed at both) and at 160, collected at 160: the keys before it, once each.
TEST_F(ActiveBodiesScene, KeysBeforeTheTimeAreCollectedOnceEachAndTheAnimationIsDropped) {
  INode* crate = box(u"Crate");
  AnimateOn();
  // The x position equals the key's time, so a collected key shows by its offset which time it was
  // taken from.
  for (TimeValue t : {0, 80, 160}) {
    Matrix3 tm;
    tm.SetTrans(Point3(float(t), 0.0f, 0.0f));
    crate->SetNodeTM(t, tm);
  }
  AnimateOff();
  KYXUtils::KyxArray<TransformKey> keys;
  solver->collectTransformKeys(crate, 160, keys);
  // The key at 160 is left out because the limit itself does not count as before it.
  ASSERT_EQ(keys.count, 2);
  EXPECT_EQ(keys[0].time, 0.0);
  // Key times are in seconds at 4800 ticks a second, so tick 80 is 1/60 s, about 0.01667. The
  // product is formed in float and then widened, because the comparison is exact and a calculation
  // in double would differ in the last digits.
  EXPECT_EQ(keys[1].time, double(80.0f * (1.0f / 4800.0f)));
  EXPECT_EQ(keys[1].transform.offset.x, 80.0f);
  EXPECT_EQ(crate->GetTMController()->GetPositionController()->NumKeys(), 0);
  // With the keys gone the crate holds the pose it had at the collection time, x = 160, even when
  // asked at time 0.
  EXPECT_EQ(crate->GetNodeTM(0).GetTrans(), Point3(160.0f, 0.0f, 0.0f));
}

TEST_F(ActiveBodiesScene, TheSettingsComeFromTheBlockAndTheGroundPlaneOnlyFromAMesh) {
  IParamBlock2* pb = solver->pblock2;
  pb->SetValue(pb_ab_interaction_mult, 0, 2.0f);
  pb->SetValue(pb_ab_use_ground_plane, 0, 1);
  // Without a plane node the ground stays off for the run.
  EXPECT_TRUE(solver->updateSettings(0.0f));
  // The missing plane is not an error: the update succeeds and turns the ground off in params
  // alone. The block keeps its setting, which is why the second update turns the ground on once a
  // plane is picked, without the switch being set again.
  EXPECT_EQ(solver->params.interaction_mult, 2.0f);
  EXPECT_EQ(solver->params.use_ground_plane, 0);
  INode* ground = ip->CreateObjectNode(new PlaneObject, u"Ground");
  Matrix3 raised;
  raised.SetTrans(Point3(0.0f, 0.0f, 3.0f));
  // Raising the plane to z = 3 tells its real position from a plane through the origin, which
  // would lie 3 units away from the point tested below.
  ground->SetNodeTM(0, raised);
  pb->SetValue(pb_ab_ground_plane, 0, ground);
  EXPECT_TRUE(solver->updateSettings(0.0f));
  EXPECT_EQ(solver->params.use_ground_plane, 1);
  EXPECT_NEAR(solver->params.ground_plane.signedDistance({0.0f, 0.0f, 3.0f}), 0.0f, 1e-5f);
  // The absolute value lets the normal point up or down; what matters is that it is vertical.
  EXPECT_NEAR(std::fabs(solver->params.ground_plane.normal.z), 1.0f, 1e-5f);
}

TEST_F(ActiveBodiesScene, HelpersFollowTheirBodiesNames) {
  INode* body = box(u"Box01");
  include(solver, body);
  INode* helper = findCenterOfMassDummy(body);
  ASSERT_NE(helper, nullptr);
  EXPECT_EQ(std::u16string(helper->GetName()), u"Box01.CenterOfMass");
  EXPECT_TRUE(isCenterOfMassDummy(helper));
  body->SetName(u"Crate");
  EXPECT_EQ(std::u16string(helper->GetName()), u"Crate.CenterOfMass");
  // The helper is still found after every rename, including its own to "Weight", so the lookup
  // cannot depend on the name. The name follows the body only until the user has chosen another
  // one.
  EXPECT_EQ(findCenterOfMassDummy(body), helper);
  // Renamed by the user, the helper keeps its name and the body still finds it.
  helper->SetName(u"Weight");
  EXPECT_EQ(findCenterOfMassDummy(body), helper);
  body->SetName(u"Barrel");
  EXPECT_EQ(std::u16string(helper->GetName()), u"Weight");
  EXPECT_EQ(findCenterOfMassDummy(body), helper);
}

TEST_F(ActiveBodiesScene, TheScriptMakesOneHelperHowEverOftenItIsAsked) {
  createCenterOfMassScriptFunctions(nullptr, nullptr);
  INode* body = box(u"Box01");
  ASSERT_TRUE(ExecuteMAXScriptScript(u"A_CreateDummyCenterOfMass $Box01", 0, TRUE));
  // The repeated call has to succeed as well, but without adding a second child, which the count
  // below would show.
  ASSERT_TRUE(ExecuteMAXScriptScript(u"A_CreateDummyCenterOfMass $Box01", 0, TRUE));
  EXPECT_EQ(body->NumberOfChildren(), 1);
  EXPECT_NE(findCenterOfMassDummy(body), nullptr);
  // Called without a node, the function raises a script error, so the execution reports failure.
  EXPECT_FALSE(ExecuteMAXScriptScript(u"A_CreateDummyCenterOfMass()", 0, TRUE));
  ASSERT_TRUE(ExecuteMAXScriptScript(u"A_DestroyDummyCenterOfMass $Box01", 0, TRUE));
  EXPECT_EQ(body->NumberOfChildren(), 0);
  EXPECT_EQ(ip->GetINodeByName(u"Box01.CenterOfMass"), nullptr);
}

TEST_F(ActiveBodiesScene, DeletingABodyDeletesItsHelperAlsoWhenUnlinked) {
  for (bool unlinked : {false, true}) {
    SCOPED_TRACE(unlinked);
    INode* body = box(u"Box01");
    INode* helper = createCenterOfMassDummy(body);
    ASSERT_NE(helper, nullptr);
    // Detaching takes the helper out of the body's children, so this pass fails if deletion merely
    // removes the children along with the body.
    if (unlinked) helper->Detach(0);
    ip->DeleteNode(body);
    EXPECT_EQ(ip->GetINodeByName(u"Box01.CenterOfMass"), nullptr);
  }
}

TEST_F(ActiveBodiesScene, TheOffsetIsReadInTheBodysOwnAxes) {
  INode* body = box(u"Box01");
  INode* helper = createCenterOfMassDummy(body);
  ASSERT_NE(helper, nullptr);
  for (float degrees : {0.0f, 90.0f, 210.0f}) {
    SCOPED_TRACE(degrees);
    const float a = degrees * 3.14159265f / 180.0f;
    // This is the body's x axis after a turn about z, and (-y, x, 0) in the matrix is the y axis
    // perpendicular to it.
    const Point3 x(std::cos(a), std::sin(a), 0.0f);
    body->SetNodeTM(0,
                    Matrix3(x, Point3(-x.y, x.x, 0.0f), Point3(0.0f, 0.0f, 1.0f), Point3(5.0f, 1.0f, 2.0f)));
    Matrix3 moved = body->GetNodeTM(0);
    // The helper is moved 2 units along the body's own x axis. At 90 degrees that is (0, 2, 0) in
    // the world, but the offset must still read (2, 0, 0). The body's position (5, 1, 2) must not
    // enter into it either.
    moved.SetTrans(moved.GetTrans() + x * 2.0f);
    helper->SetNodeTM(0, moved);
    const Point3 offset = centerOfMassOffset(body);
    EXPECT_NEAR(offset.x, 2.0f, 1e-5f);
    EXPECT_NEAR(offset.y, 0.0f, 1e-5f);
    EXPECT_NEAR(offset.z, 0.0f, 1e-5f);
  }
}

}  // namespace
