// The condition tree of a tuner placed in a scene: its default condition, cloning, subtree deletion, the
// load fix-up, the replace operations, the value leaves and the tuner's per-step preparation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "max/helpers/ExpressionObjects.h"
#include "max/helpers/ExpressionTreeStore.h"
#include "max/helpers/HelperDescriptors.h"
#include "max/helpers/TunerObjects.h"
#include "max/runcontrol/scene/Operator3dsMaxForce.h"
#include "max/simulator/ChannelCodes.h"
#include "max/simulator/KestrixIds.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/Hold.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/WindObject.h"

namespace {

// Exercises the boolean condition that decides where a tuner acts, and the step preparation that
// reads its action settings. The fixture registers the classes before each test, so place() can
// create a tuner by class ID and give it a scene node. The condition lives as hidden scene nodes,
// one per expression, listed by kind in tables of the tuner's parameter block, with a separate
// root parameter. Tests edit those nodes through the block or the store, then check table counts,
// scene node counts and conditionText(), which renders the tree from its root.
class ExpressionTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creating a tuner also creates its expression nodes, so their classes must be in the
    // directory before the first place() call.
    for (ClassDesc2* cd : classes()) ClassDirectory::GetClassDirectory().AddClass(cd);
  }
  void TearDown() override {
    // The directory is shared by the whole process, so a class left registered would carry over
    // into later tests.
    for (ClassDesc2* cd : classes()) ClassDirectory::GetClassDirectory().RemoveClass(cd);
    HostTest::resetScene();
  }
  // SetUp and TearDown both walk this list, which keeps registration and removal matched. A class
  // that a test creates through CreateInstance belongs here.
  static std::vector<ClassDesc2*> classes() {
    return {getTunerVoxelMaxDesc(),        getTunerParticleMaxDesc(),   getExpressionValueMaxDesc(),
            getExpressionMathMaxDesc(),    getExpressionCompareMaxDesc(), getExpressionLogicMaxDesc(),
            getPlainForceObjDesc()};
  }
  // The cast is unchecked, so T must be the class that the ID stands for. When creation fails no
  // node is made and the caller gets null, which the tests assert on before going further.
  template <class T>
  T* place(const Class_ID& id, const MCHAR* name) {
    auto* object = static_cast<T*>(GetCOREInterface()->CreateInstance(HELPER_CLASS_ID, id));
    if (object) nodes.push_back(GetCOREInterface()->CreateObjectNode(object, name));
    return object;
  }
  // Hidden nodes count too, which lets the tests notice expression nodes left behind in the scene.
  static int sceneNodeCount() { return int(GetCOREInterface()->sceneNodes().size()); }
  // Adds up the four expression tables through the parameter IDs held by the store. The root is a
  // separate parameter and isn't counted, so a default condition gives 3: two values and one
  // compare.
  static int tableCount(IParamBlock2* pb, const ExpressionTreeStore& s) {
    return pb->Count(s.valuesParam) + pb->Count(s.mathsParam) + pb->Count(s.comparesParam) +
           pb->Count(s.logicsParam);
  }
  std::vector<INode*> nodes;
};

// The default condition is one compare over a channel leaf and a number leaf, so each tuner brings
// three expression nodes: 2 tuners + 2 * 3 = 8 scene nodes.
TEST_F(ExpressionTree, ANewTunerHasTheDefaultConditionOfItsKind) {
  auto* voxel = place<TunerVoxelMax>(KestrixIds::kTunerVoxelMaxClassId, u"VT");
  auto* particle = place<TunerParticleMax>(KestrixIds::kTunerParticleMaxClassId, u"PT");
  ASSERT_TRUE(voxel && particle);
  IParamBlock2* pb = voxel->pblock2;
  EXPECT_EQ(pb->Count(vt_cond_values), 2);
  EXPECT_EQ(pb->Count(vt_cond_compares), 1);
  EXPECT_EQ(pb->Count(vt_cond_maths) + pb->Count(vt_cond_logics), 0);
  // Two tuners and six hidden expression nodes.
  EXPECT_EQ(sceneNodeCount(), 8);
  EXPECT_TRUE(pb->GetINode(vt_cond_compares, 0, 0)->IsHidden());
  // The root refers to a node that is also listed in its table; it isn't an extra node.
  EXPECT_EQ(pb->GetINode(vt_cond_root), pb->GetINode(vt_cond_compares, 0, 0));
  EXPECT_STREQ(voxel->conditionText().c_str(), "Temperature > 800.000");
  EXPECT_STREQ(particle->conditionText().c_str(), "Age_kyx > 1.000");
  // conditionRoot caches the expression object behind the root node, so it has to agree with the
  // root parameter.
  EXPECT_EQ(voxel->conditionRoot, expressionOfNode(pb->GetINode(vt_cond_root)));
  // Building the default tree is recorded as an undo step under its own name, and it is still the
  // latest step after both tuners are placed.
  const std::vector<std::u16string> steps = theHold.UndoStepNames();
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), u"Tavix Kestrix: Create Default Expression Tree");
}

TEST_F(ExpressionTree, CloningGivesTheCloneItsOwnNodesWithTheSameSettings) {
  auto* source = place<TunerVoxelMax>(KestrixIds::kTunerVoxelMaxClassId, u"VT");
  ASSERT_TRUE(source);
  IParamBlock2* pb = source->pblock2;
  // Entry 0 of the value table is the channel leaf and entry 1 the number leaf.
  INode* numberNode = pb->GetINode(vt_cond_values, 0, 1);
  IParamBlock2* number = numberNode->GetObjectRef()->GetParamBlock(0);
  // 950 differs from the default 800, so the clone's text can tell copied settings from a freshly
  // built default tree.
  number->SetValue(ev_val_number, 0, 950.0f);
  const std::vector<INode*> before = {pb->GetINode(vt_cond_values, 0, 0), numberNode,
                                      pb->GetINode(vt_cond_compares, 0, 0)};
  RemapDir remap;
  // Clone itself makes the copied expression nodes; the tuner's own node follows separately below.
  auto* clone = static_cast<TunerVoxelMax*>(source->Clone(remap));
  ASSERT_NE(clone, nullptr);
  GetCOREInterface()->CreateObjectNode(clone, u"VT2");
  IParamBlock2* cb = clone->pblock2;
  ASSERT_EQ(cb->Count(vt_cond_values), 2);
  ASSERT_EQ(cb->Count(vt_cond_compares), 1);
  // Checks every old node against every entry of the clone's tables. One shared node would let an
  // edit or deletion in one tuner change the other.
  for (INode* old : before) {
    for (ParamID table : {vt_cond_values, vt_cond_compares})
      for (int i = 0; i < cb->Count(table); ++i) EXPECT_NE(cb->GetINode(table, 0, i), old);
  }
  // The source keeps its nodes in place.
  EXPECT_EQ(pb->GetINode(vt_cond_values, 0, 1), numberNode);
  EXPECT_EQ(pb->GetINode(vt_cond_root), before[2]);
  EXPECT_STREQ(clone->conditionText().c_str(), "Temperature > 950.000");
  EXPECT_NE(clone->conditionRoot, source->conditionRoot);
  // Each tuner has its own node and three expression nodes: 2 * (1 + 3) = 8. A higher count would
  // mean that cloning left stray nodes behind.
  EXPECT_EQ(sceneNodeCount(), 8);
}

TEST_F(ExpressionTree, DeletingALogicSubtreeDeletesEveryNodeBelowIt) {
  auto* tuner = place<TunerVoxelMax>(KestrixIds::kTunerVoxelMaxClassId, u"VT");
  ASSERT_TRUE(tuner);
  IParamBlock2* pb = tuner->pblock2;
  ExpressionTreeStore& store = tuner->store;
  // (default) and (default): one logic over two compares of two values each.
  INode* logic = store.createLogicNode(pb);
  // createDefaultCondition returns an expression, while the logic's operands are node parameters,
  // so findBoolNode looks up the node that carries it.
  INode* first = store.findBoolNode(store.createDefaultCondition(pb), pb);
  INode* second = store.findBoolNode(store.createDefaultCondition(pb), pb);
  logic->GetObjectRef()->GetParamBlock(0)->SetValue(el_logic_bool1, 0, first);
  logic->GetObjectRef()->GetParamBlock(0)->SetValue(el_logic_bool2, 0, second);
  // The tuner's own 3 entries, plus 1 logic, 2 compares and 4 values.
  EXPECT_EQ(tableCount(pb, store), 3 + 7);
  const int scene = sceneNodeCount();
  // The subtree was never linked to the root, so the tuner's own condition has to survive its
  // deletion.
  store.deleteTree(expressionOfNode(logic), pb);
  // The table entries must go along with the nodes; entries that were merely emptied would still
  // be counted.
  EXPECT_EQ(tableCount(pb, store), 3);
  EXPECT_EQ(sceneNodeCount(), scene - 7);
  EXPECT_STREQ(tuner->conditionText().c_str(), "Temperature > 800.000");
}

TEST_F(ExpressionTree, TheLoadFixUpRebuildsADeletedRootAndAMissingOperandIsMarked) {
  auto* tuner = place<TunerVoxelMax>(KestrixIds::kTunerVoxelMaxClassId, u"VT");
  ASSERT_TRUE(tuner);
  IParamBlock2* pb = tuner->pblock2;
  // A script deletes the number leaf: the compare lacks its right operand, and nothing crashes.
  GetCOREInterface()->DeleteNode(pb->GetINode(vt_cond_values, 0, 1));
  EXPECT_STREQ(tuner->conditionText().c_str(), "Temperature > [X]");
  GetCOREInterface()->DeleteNode(pb->GetINode(vt_cond_root));
  // Deleting a node clears the parameter that referred to it, and this empty root is what the
  // fix-up has to repair.
  EXPECT_EQ(pb->GetINode(vt_cond_root), nullptr);
  tuner->postLoadFixup();
  ASSERT_NE(pb->GetINode(vt_cond_root), nullptr);
  // The counts are those of a single default tree, so nothing of the broken one remains in the
  // tables as an extra entry.
  EXPECT_EQ(pb->Count(vt_cond_values), 2);
  EXPECT_EQ(pb->Count(vt_cond_compares), 1);
  EXPECT_STREQ(tuner->conditionText().c_str(), "Temperature > 800.000");
  EXPECT_NE(tuner->conditionRoot, nullptr);
}

// The channel leaf gets two parents here, the root compare and a math node. The replacement goes
// into the compare alone, and the math node keeps the old leaf.
TEST_F(ExpressionTree, ReplacingANumberPrefersTheCompareParent) {
  auto* tuner = place<TunerVoxelMax>(KestrixIds::kTunerVoxelMaxClassId, u"VT");
  ASSERT_TRUE(tuner);
  IParamBlock2* pb = tuner->pblock2;
  ExpressionTreeStore& store = tuner->store;
  INode* channel = pb->GetINode(vt_cond_values, 0, 0);
  INode* math = store.createMathNode(pb);
  math->GetObjectRef()->GetParamBlock(0)->SetValue(em_math_num1, 0, channel);
  INode* fresh = store.createValueNode(pb);
  fresh->GetObjectRef()->GetParamBlock(0)->SetValue(ev_val_number, 0, 5.0f);
  store.replaceInNumberParent(expressionOfNode(channel), expressionOfNode(fresh), pb);
  EXPECT_EQ(pb->GetINode(vt_cond_root)->GetObjectRef()->GetParamBlock(0)->GetINode(ec_comp_num1), fresh);
  EXPECT_EQ(math->GetObjectRef()->GetParamBlock(0)->GetINode(em_math_num1), channel);
  EXPECT_STREQ(tuner->conditionText().c_str(), "5.000 > 800.000");
}

TEST_F(ExpressionTree, ValueLeavesOverATableOfSources) {
  ExpressionValue value;
  // Grid data holds one float per channel, so channel c is read at cell[c].
  float cell[26] = {};
  cell[1] = 1200.0f, cell[3] = 7.0f;
  // Particle data holds four floats per channel, so component k of channel c is at c * 4 + k.
  // Entries 4 and 5 are x and y of channel 1, whose length is sqrt(9 + 16) = 5, and entry 68 is x
  // of channel 17.
  float particle[18 * 4] = {};
  particle[4] = 3.0f, particle[5] = 4.0f, particle[17 * 4] = 0.25f;
  const LmUtils::Vector at = {1.5f, 2.5f, 3.5f};
  const ExpressionContext gridContext = {0, cell, 1, &at, nullptr};
  const ExpressionContext particleContext = {0, particle, 4, &at, nullptr};
  // The last rows cover missing input: without an object to measure to, the distance is the
  // largest float, while a texture source without a map and an unknown source both give 0.
  struct {
    int mode, source, channel, component;
    bool particles;
    float expected;
  } cases[] = {
      {0, ExpressionValue::kNumber, 1, 0, false, 1.0f},
      {0, ExpressionValue::kChannel, 1, 0, false, 1200.0f},
      {0, ExpressionValue::kChannel, 3, 0, false, 7.0f},   // the grid speed is channel 3
      {0, ExpressionValue::kChannel, 1, -1, false, 0.0f},  // no length in grid mode
      {1, ExpressionValue::kChannel, 1, -1, true, 5.0f},   // code 109: the velocity's length
      {1, ExpressionValue::kChannel, 17, 0, true, 0.25f},  // code 17: viscosity
      {0, ExpressionValue::kDistance, 1, 0, false, 3.4028235e38f},
      {0, ExpressionValue::kTexture, 1, 0, false, 0.0f},
      {0, 9, 1, 0, false, 0.0f},
  };
  for (const auto& c : cases) {
    value.mode = c.mode, value.source = c.source, value.channel = c.channel, value.component = c.component;
    EXPECT_EQ(value.evaluate(c.particles ? particleContext : gridContext), c.expected) << c.source << c.channel;
  }
  int codeChannel = 0, codeComponent = 0;
  splitChannelCode(109, kParticleChannelCodes, codeChannel, codeComponent);
  EXPECT_EQ(codeChannel, 1);
  EXPECT_EQ(codeComponent, -1);
  // A random value stays within its bounds and is the same for one cell in one step.
  value.source = ExpressionValue::kRandom, value.randomMin = 2.0f, value.randomMax = 3.0f;
  const float r = value.evaluate(gridContext);
  EXPECT_GE(r, 2.0f);
  EXPECT_LE(r, 3.0f);
  // Both positions lie in cell (1, 2, 3) once their fractions are dropped, so the random value
  // must match exactly.
  const LmUtils::Vector sameCell = {1.9f, 2.1f, 3.0f};
  EXPECT_EQ(value.evaluate({0, cell, 1, &sameCell, nullptr}), r);
}

TEST_F(ExpressionTree, PreparationReadsTheActionAndADisabledTunerBuildsNoForceList) {
  auto* tuner = place<TunerParticleMax>(KestrixIds::kTunerParticleMaxClassId, u"PT");
  auto* force = GetCOREInterface()->CreateInstance(HELPER_CLASS_ID, KestrixIds::kPlainForceObjClassId);
  ASSERT_TRUE(tuner && force);
  INode* forceNode = GetCOREInterface()->CreateObjectNode(static_cast<Object*>(force), u"F");
  IParamBlock2* act = tuner->actionBlock;
  act->Append(pt_tun_force_list, 1, &forceNode);
  // Three kinds of entry: a known system becomes an ID, a "particles of" entry is kept as a
  // lower-case name, and the unknown word is dropped.
  act->SetValue(pt_tun_affectpartsys, 0, u"Liquid, particles of Spray, bogus");
  act->SetValue(pt_tun_act_chan, 0, 101);
  act->SetValue(pt_tun_force_mult, 0, 2.0f);
  const int size[3] = {8, 8, 8};
  LmUtils::Transform id = {};
  id.matrix.col[0].x = id.matrix.col[1].y = id.matrix.col[2].z = 1.0f;
  EXPECT_TRUE(tuner->prepareStep(nullptr, 160.4, 0.1f, 0, 1.0f, size, id, id, id, nullptr));
  // The fractional time 160.4 becomes the whole tick 160.
  EXPECT_EQ(tuner->stepTime, 160);
  // Code 101 splits into channel 4 and component 1.
  EXPECT_EQ(tuner->actionChannel, 4);
  EXPECT_EQ(tuner->actionComponent, 1);
  EXPECT_EQ(tuner->forces.count, 1);
  EXPECT_EQ(tuner->forceMultiplier, 2.0f);
  EXPECT_EQ(tuner->particleSystemIds.count, 1);
  ASSERT_EQ(tuner->particleSystemNames.count, 1);
  EXPECT_STREQ(tuner->particleSystemNames[0].c_str(), "particles of spray");
  // Deleting still reads what the condition (age, channel 3) needs, besides the position and the flags.
  act->SetValue(pt_tun_act_op_del, 0, 1);
  tuner->prepareStep(nullptr, 160.0, 0.1f, 0, 1.0f, size, id, id, id, nullptr);
  // The mask is 1 + 8 + 4096 = 4105. Bit 4, the action's own channel, is absent because deleting a
  // particle writes no channel value.
  EXPECT_EQ(tuner->getParticleChannelMask(), 1 | 1 << 3 | 1 << 12);
  act->SetValue(pt_tun_enabled, 0, 0);
  EXPECT_FALSE(tuner->isEnabled());
  tuner->prepareStep(nullptr, 320.0, 0.1f, 1, 1.0f, size, id, id, id, nullptr);
  // The node is still in the force list parameter, yet the list built by the earlier steps must be
  // emptied.
  EXPECT_EQ(tuner->forces.count, 0);
}

// The action switches of block 1 are read at time 0, whatever their keys say at the step's time.
TEST_F(ExpressionTree, TheActionSwitchesAreReadAtTimeZero) {
  auto* tuner = place<TunerParticleMax>(KestrixIds::kTunerParticleMaxClassId, u"PT");
  ASSERT_TRUE(tuner);
  IParamBlock2* act = tuner->actionBlock;
  const int size[3] = {8, 8, 8};
  LmUtils::Transform id = {};
  id.matrix.col[0].x = id.matrix.col[1].y = id.matrix.col[2].z = 1.0f;
  const struct {
    ParamID param;
    bool TunerParticleMax::*field;
  } cases[] = {{pt_tun_act_op_chan, &TunerParticleMax::changeChannel},
               {pt_tun_act_op_force, &TunerParticleMax::affectByForces},
               {pt_tun_act_op_del, &TunerParticleMax::deleteParticles}};
  for (const auto& c : cases) {
    // Both values are tried at time 0, so a switch that merely kept its default would fail one of
    // the two rounds.
    for (int atZero : {0, 1}) {
      ASSERT_TRUE(act->AddKey(c.param, 0));
      ASSERT_TRUE(act->SetKeyValue(c.param, 0, float(atZero)));
      ASSERT_TRUE(act->AddKey(c.param, 320));
      ASSERT_TRUE(act->SetKeyValue(c.param, 320, float(1 - atZero)));
      // Makes sure the keys really give the opposite value at the step's time; otherwise the check
      // below would prove nothing.
      ASSERT_EQ(act->GetInt(c.param, 320), 1 - atZero);
      tuner->prepareStep(nullptr, 320.0, 0.1f, 2, 1.0f, size, id, id, id, nullptr);
      EXPECT_EQ(tuner->*c.field, atZero != 0) << c.param << " " << atZero;
      // Removes both keys so that the next round starts without animation.
      act->DeleteKeyAtTime(c.param, 320);
      act->DeleteKeyAtTime(c.param, 0);
    }
  }
}

// A host space warp in the force list acts through an operator of its own, made once for its node: a wind of
// strength 1 along z gives every cell 1 unit per second squared along z.
TEST_F(ExpressionTree, AHostSpaceWarpInTheForceListActsThroughItsOwnOperator) {
  auto* tuner = place<TunerVoxelMax>(KestrixIds::kTunerVoxelMaxClassId, u"VT");
  ASSERT_TRUE(tuner);
  INode* wind = GetCOREInterface()->CreateObjectNode(new WindObject, u"Wind");
  tuner->actionBlock->Append(vt_tun_force_list, 1, &wind);
  const int size[3] = {4, 4, 4};
  LmUtils::Transform id = {};
  id.matrix.col[0].x = id.matrix.col[1].y = id.matrix.col[2].z = 1.0f;
  ASSERT_TRUE(tuner->prepareStep(nullptr, 0.0, 0.1f, 0, 1.0f, size, id, id, id, nullptr));
  ASSERT_EQ(tuner->forces.count, 1);
  auto* op = dynamic_cast<Operator3dsMaxForce*>(tuner->forces[0]);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->node, wind);
  EXPECT_TRUE(op->active);
  const LmUtils::Vector f = op->forceAtGridPoint({1.0f, 1.0f, 1.0f}, 1.0f);
  EXPECT_EQ(f.x, 0.0f);
  EXPECT_FLOAT_EQ(f.z, 1.0f);
  ASSERT_TRUE(tuner->prepareStep(nullptr, 160.0, 0.1f, 1, 1.0f, size, id, id, id, nullptr));
  ASSERT_EQ(tuner->forces.count, 1);
  // The second step must reuse the operator made for this node, neither replacing it nor adding
  // another. The comparison uses the base class pointer, which is what the list holds.
  EXPECT_EQ(tuner->forces[0], static_cast<FluidCoreOperator*>(op));
}

TEST_F(ExpressionTree, AnOldTunerMovesItsSettingsIntoTheActionBlockOnce) {
  auto* tuner = place<TunerParticleMax>(KestrixIds::kTunerParticleMaxClassId, u"PT");
  ASSERT_TRUE(tuner);
  IParamBlock2* old = tuner->pblock2;
  IParamBlock2* act = tuner->actionBlock;
  old->SetValue(pt_enabled, 0, 1);
  // Operation 0 of the old block becomes the delete switch of the action block, with the channel
  // switch off.
  old->SetValue(pt_act_operation, 0, 0);
  old->SetValue(pt_affectpartsys, 0, u"Foam");
  old->SetValue(pt_act_chan, 0, 2);
  old->SetValue(pt_act_value, 0, 4.5f);
  // Marks the object as one from an older scene, so that the load fix-up moves its settings.
  tuner->version = 1;
  tuner->postLoadFixup();
  tuner->updateNodeVersion();
  EXPECT_EQ(act->GetInt(pt_tun_act_op_del), 1);
  EXPECT_EQ(act->GetInt(pt_tun_act_op_chan), 0);
  EXPECT_EQ(std::u16string(act->GetStr(pt_tun_affectpartsys)), u"Foam");
  EXPECT_EQ(act->GetInt(pt_tun_act_chan), 2);
  EXPECT_EQ(act->GetFloat(pt_tun_act_value), 4.5f);
  EXPECT_EQ(tuner->version, 2);
  // A second load of the upgraded object leaves block 1 alone.
  old->SetValue(pt_act_value, 0, 9.0f);
  tuner->postLoadFixup();
  EXPECT_EQ(act->GetFloat(pt_tun_act_value), 4.5f);
}

}  // namespace
