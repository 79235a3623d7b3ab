/*
 * Checks the active body solver's parameter block, its defaults and the values it refuses, and
 * then the much smaller block of the particle system node. Block descriptions come from the
 * descriptors' getters, while the objects are made through the class table, so the table must be
 * filled before the tests run. Values are tried along three paths: straight on the parameter
 * block, through the body list's validator, and through script text run by the host. The script
 * tests need a scene node named Solver, because the scripts reach the object by that name.
 */
#include <gtest/gtest.h>

#include <vector>

#include "max/descriptors/ActiveBodySolver3dsMax.h"
#include "max/descriptors/ClassRegistry.h"
#include "max/descriptors/HelperDescriptors.h"
#include "max/descriptors/ParticleSysNode3dsMax.h"
#include "max/simulator/SharedParamObjects.h"
#include "platform/host/FunctionPublishing.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Primitives.h"
#include "tests/max/descriptors/DescriptorBlockChecks.h"

namespace {

// Positions in the class table. Create answers an untyped pointer that the tests cast without a
// check, so a wrong index here would give a wrongly typed object and not a clean failure.
constexpr int kActiveBodiesIndex = 26;
constexpr int kParticleSysNodeIndex = 25;

// Resets the scene on both sides of a test, since several tests create nodes under the same names,
// such as Solver and Box, and scripts look nodes up by name.
class ActiveBodySolver : public ::testing::Test {
 protected:
  void SetUp() override { HostTest::resetScene(); }
  void TearDown() override { HostTest::resetScene(); }
  // The caller has to dispose of the result: either hand it to a scene node or call DeleteThis on
  // it.
  static ActiveBodySolver3dsMax* newSolver() {
    return static_cast<ActiveBodySolver3dsMax*>(classDescriptorAt(kActiveBodiesIndex)->Create(FALSE));
  }
};

// Answers null when the descriptor has no block of that id, so the first test asserts on it before
// reading further.
ParamBlockDesc2* solverBlock() {
  return getActiveBodySolver3dsMaxDesc()->GetParamBlockDescByID(kActiveBodyBlockId);
}

// Pins the layout of the block: its identity, its two maps, the order of its parameters, and the
// accessors, validator and types that single parameters carry.
TEST_F(ActiveBodySolver, BlockHoldsSeventeenParametersOverTwoRollouts) {
  ParamBlockDesc2* d = solverBlock();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->int_name, u"active body settings desc");
  EXPECT_EQ(d->ID, 4660);
  EXPECT_EQ(d->flags, 0x26);
  EXPECT_EQ(d->ref_no, 0);
  EXPECT_EQ(d->local_name, 0);
  EXPECT_EQ(d->cd, getActiveBodySolver3dsMaxDesc());
  // Fatal on a mismatch, because the lines below index both maps.
  ASSERT_EQ(d->NumMaps(), 2);
  EXPECT_EQ(d->GetMapByIndex(0).map_id, 0);
  EXPECT_EQ(d->GetMapByIndex(1).map_id, 1);
  for (int m = 0; m < 2; ++m) {
    EXPECT_EQ(d->GetMapByIndex(m).title, 0);
    EXPECT_EQ(d->GetMapByIndex(m).dlg_proc, nullptr);
  }
  // Position in the block differs from parameter id: position 0 holds id 15, position 7 holds id
  // 16, and id 10 comes last. Each id from 0 to 16 appears once.
  const std::vector<ParamID> order{15, 14, 0, 1, 2, 3, 4, 16, 5, 6, 7, 8, 9, 11, 12, 13, 10};
  ASSERT_EQ(d->Count(), 17);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(d->IndexToID(i), order[i]) << i;
  expectBlockInvariants(*d);

  // The three ground and interaction coefficients report their sets to the owner.
  for (ParamID id : {pb_ab_interaction_mult, pb_ab_ground_friction, pb_ab_ground_elasticity})
    EXPECT_EQ(d->GetParamDef(id).accessor, &CBaseComponent::sharedNRC()) << id;
  // The margin has no accessor, so the limits that the script test finds on it do not depend on
  // one.
  EXPECT_EQ(d->GetParamDef(pb_ab_collision_margin).accessor, nullptr);
  EXPECT_EQ(d->GetParamDef(pb_ab_ground_plane).class_id, PLANE_CLASS_ID);
  const ParamDef& list = d->GetParamDef(pb_ab_ielist);
  EXPECT_EQ(list.type, TYPE_INODE_TAB);
  EXPECT_TRUE(list.flags & P_VARIABLE_SIZE);
  EXPECT_EQ(list.validator, &activeBodyIEValidator);
  EXPECT_EQ(list.map_id, 1);
  EXPECT_EQ(d->GetParamDef(pb_ab_origintoclone).type, TYPE_INT_TAB);
  EXPECT_EQ(d->GetParamDef(pb_ab_solver).item_values, (std::vector<int>{0, 1}));
  EXPECT_EQ(d->GetParamDef(pb_ab_iemode).ctrl_type, TYPE_RADIO);
  EXPECT_TRUE(d->GetParamDef(pb_ab_timestep_mult).flags & P_ANIMATABLE);
  EXPECT_EQ(d->GetParamDef(pb_ab_timestep_mult).display_name, u"Physics Timestep Multiplier");
  EXPECT_FALSE(d->GetParamDef(pb_ab_collision_margin).display_name.empty());
}

// Reads each default from a block that nothing has written to. The float comparisons are exact, so
// a default has to be the very float of the literal.
TEST_F(ActiveBodySolver, ANewSolverUsesThePhysicsEngineWithAutomaticDummies) {
  ActiveBodySolver3dsMax* solver = newSolver();
  ASSERT_NE(solver, nullptr);
  IParamBlock2* pb = solver->pblock2;
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(solver->GetReference(0), pb);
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
  EXPECT_EQ(std::u16string(pb->GetStr(pb_ab_layer_name)), u"");
  EXPECT_EQ(pb->GetFloat(pb_ab_iconsize), 1.0f);
  // No node took this solver, so the test deletes it itself.
  solver->DeleteThis();
}

// A value outside the limits is not an error: the script succeeds and the nearest limit is stored.
// An interaction multiplier of -3 reads back as 0.0001, and a collision margin of 0.2 as 0.1,
// while 0.5 for the multiplier lies inside and stays as given.
TEST_F(ActiveBodySolver, ScriptsCannotPushTheMarginsBelowTheirLimits) {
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
    // Reads back through a script as well, so the value is the one a script user would see.
    ASSERT_TRUE(ExecuteMAXScriptScript(c.read, 0, TRUE, &v));
    EXPECT_EQ(v.f, c.want);
  }
}

// Calls the validator directly, without storing anything, so each answer depends only on the
// candidate and on what the list holds at that moment.
TEST_F(ActiveBodySolver, BodyListRefusesTheSolverItselfListedNodesAndNonNodes) {
  Interface* ip = GetCOREInterface();
  ActiveBodySolver3dsMax* solver = newSolver();
  INode* self = ip->CreateObjectNode(solver, u"Solver");
  INode* box = ip->CreateObjectNode(new BoxObject, u"Box");
  PBValidator* validator = solverBlock()->GetParamDef(pb_ab_ielist).validator;
  auto ok = [&](ReferenceTarget* r) {
    PB2Value v{};
    v.r = r;
    return validator->Validate(v, solver, pb_ab_ielist, 0) != FALSE;
  };
  // Null passes here and again at the end, whether the list is empty or filled.
  EXPECT_TRUE(ok(nullptr));
  EXPECT_FALSE(ok(self));
  // The box's object is refused although the box's node is accepted: the list takes nodes only.
  EXPECT_FALSE(ok(box->GetObjectRef()));
  EXPECT_TRUE(ok(box));
  // The same node that passed a line earlier must fail once it is listed, which shows that the
  // validator reads the current list.
  solver->pblock2->Append(pb_ab_ielist, 1, &box);
  EXPECT_FALSE(ok(box));
  EXPECT_TRUE(ok(nullptr));
}

// A script assignment meets the refusals of a pick in the panel; a refused one is a script error and leaves
// the parameter as it was.
TEST_F(ActiveBodySolver, ScriptAssignmentsMeetThePanelsRefusals) {
  Interface* ip = GetCOREInterface();
  INode* self = ip->CreateObjectNode(newSolver(), u"Solver");
  INode* ground = ip->CreateObjectNode(new PlaneObject, u"Ground");
  INode* b = ip->CreateObjectNode(new BoxObject, u"B");
  INode* c = ip->CreateObjectNode(new BoxObject, u"C");
  IParamBlock2* pb = static_cast<ActiveBodySolver3dsMax*>(self->GetObjectRef())->pblock2;
  // Gives both parameters a value first, so that a refused assignment has something to preserve.
  ASSERT_TRUE(ExecuteMAXScriptScript(u"$Solver.ielist = #($C)\n$Solver.ground_plane = $Ground", 0, TRUE));
  struct Case {
    const char16_t* script;
    bool taken;
    std::vector<INode*> list;
    INode* plane;
  };
  // The cases run in order on one solver, and each row gives the state expected after it, earlier
  // rows included. A list is taken or refused as a whole: B followed by the solver leaves just C,
  // not B.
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
    // Fatal, so the loop below never reads past the end of the list.
    ASSERT_EQ(pb->Count(pb_ab_ielist), static_cast<int>(k.list.size()));
    for (size_t i = 0; i < k.list.size(); ++i)
      EXPECT_EQ(pb->GetINode(pb_ab_ielist, 0, int(i)), k.list[i]) << i;
    EXPECT_EQ(pb->GetINode(pb_ab_ground_plane), k.plane);
  }
}

TEST_F(ActiveBodySolver, ParticleSystemNodeBlockIsMadeByCreate) {
  ParamBlockDesc2* d = getParticleSysNode3dsMaxDesc()->GetParamBlockDescByID(kParticleSysNodeBlockId);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->int_name, u"part sys node desc");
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
  for (int i = 0; i < 2; ++i) EXPECT_EQ(d->GetParamDefByIndex(i).ctrl_type, TYPE_NOCONTROL);

  // The plain constructor makes no block; the descriptor's Create always gives one.
  ParticleSysNode3dsMax bare;
  // Built on the stack and without a block, in contrast to the object from the class table below.
  EXPECT_EQ(bare.pblock2, nullptr);
  auto* node = static_cast<ParticleSysNode3dsMax*>(classDescriptorAt(kParticleSysNodeIndex)->Create(FALSE));
  ASSERT_NE(node, nullptr);
  ASSERT_NE(node->pblock2, nullptr);
  // The block must point to the very description checked above, not to an equal copy.
  EXPECT_EQ(node->pblock2->GetDesc(), d);
  EXPECT_EQ(node->pblock2->GetINode(pb_psn_provider_node), nullptr);
  EXPECT_EQ(std::u16string(node->pblock2->GetStr(pb_psn_partsys_name)), u"");
  node->DeleteThis();
}

}  // namespace
