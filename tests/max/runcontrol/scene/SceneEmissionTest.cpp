/*
 * Checks how a scene body takes over the emission settings of the source that lists its node and
 * reports them where a ray hits it. The fixture builds one box, one fire source listing it and one
 * body, with emission left for each case to update. Cases that cast first write source parameters,
 * then call updateEmission, and read the result from a HitPoint or the body's flags. Two cases go
 * below that path and call the modifier collection and the source search directly. The scene is
 * global and is reset after each case.
 */
#include <gtest/gtest.h>

#include "SceneTestSupport.h"
#include "kyxutils/LogTestSupport.h"
#include "max/helpers/DischargeModifier.h"
#include "max/runcontrol/scene/SceneEmission.h"
#include "max/simulator/SceneMath.h"
#include "platform/host/ClassDirectory.h"
#include "platform/host/HostMaps.h"

namespace {

using LmUtils::Vector;
using SceneTest::askFor;
using Body = SceneRigidBody3dsMax;

// The body is made directly instead of through processSceneNode, so a case controls when each
// update happens. Its transforms are identities, so the ray coordinates in the cases read the same
// in grid and world space until a case sets others.
class SceneEmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    boxNode = SceneTest::newBox();
    source = SceneTest::newFireSource();
    sourceNode = GetCOREInterface()->CreateObjectNode(source, u"SrcA");
    SceneTest::addEmitter(source, boxNode);
    body = new Body(&sim, boxNode, -1);
    body->setTransforms(identityTransform(), identityTransform());
    // The geometry is updated before any ray is cast; later calls of updateEmission change only
    // what a hit reports.
    body->updateGeomPerStep(0);
  }
  void TearDown() override { HostTest::resetScene(); }

  IParamBlock2* pb() { return source->pblock2; }
  // A ray onto the top (material 0) or the front (material 2) of the box, asking for temperature and smoke.
  HitPoint castAtTop() { return cast({0.0f, 0.0f, 10.0f}, {0.0f, 0.0f, -1.0f}); }
  HitPoint castAtFront() { return cast({0.0f, -10.0f, 2.0f}, {0.0f, 1.0f, 0.0f}); }
  // Mask 0x6 has bits 1 and 2 set, which is why the cases read values[1] and values[2]. A miss is
  // recorded with EXPECT because ASSERT macros need a function returning void.
  HitPoint cast(const Vector& o, const Vector& d) {
    HitPoint hit = askFor(0x6);
    EXPECT_TRUE(body->intersect(o, d, 100.0f, hit));
    return hit;
  }

  SceneTest::TestSimulation sim;
  INode* boxNode = nullptr;
  KestrixSourceMax* source = nullptr;
  INode* sourceNode = nullptr;
  Body* body = nullptr;
};

// The index is one-based and 0 stands for all faces: 3 picks material 2, the front, and 1 picks
// material 0, the top.
TEST_F(SceneEmissionTest, TheMaterialIndexPicksTheFacesThatEmit) {
  struct Case {
    int mtlIndex;
    bool top;
    bool front;
  };
  for (const Case& c : {Case{0, true, true}, Case{3, false, true}, Case{1, true, false}}) {
    SCOPED_TRACE(c.mtlIndex);
    pb()->SetValue(pb_mtl_index, 0, c.mtlIndex);
    body->updateEmission(0, Body::kNoSourceTime);
    const HitPoint top = castAtTop();
    const HitPoint front = castAtFront();
    EXPECT_EQ((top.flags & HitPoint::kEmitting) != 0, c.top);
    EXPECT_EQ((front.flags & HitPoint::kEmitting) != 0, c.front);
    if (c.front) {
      // The source's defaults: temperature 2000, smoke 1; both were asked for.
      EXPECT_EQ(front.values[1], 2000.0f);
      EXPECT_EQ(front.values[2], 1.0f);
      EXPECT_EQ(front.channelMask, 0x6);
    }
  }
}

// The first update reports a change because the body had no emission yet, the second none because
// nothing was altered in between.
TEST_F(SceneEmissionTest, ADriftingTextureCountsAsAChangeAtEveryStep) {
  EXPECT_TRUE(body->updateEmission(0, Body::kNoSourceTime));
  EXPECT_FALSE(body->updateEmission(0, Body::kNoSourceTime));
  pb()->SetValue(pb_texuvw_var_mode, 0, 1);
  // Even with speed 0 both following updates report a change, so the variation mode alone decides,
  // not an actual movement of the texture.
  pb()->SetValue(pb_texuvw_var_speed, 0, 0.0f);
  EXPECT_TRUE(body->updateEmission(0, Body::kNoSourceTime));
  EXPECT_TRUE(body->updateEmission(0, Body::kNoSourceTime));
}

// For one update after the removal the body still emits on both channels, but with smoke 0 and
// amount 0. The update after that clears the flag and the mask.
TEST_F(SceneEmissionTest, ARemovedSourceLeavesItsChannelsForOneStep) {
  body->updateEmission(0, Body::kNoSourceTime);
  pb()->Delete(pb_sources, 0, 1);
  EXPECT_TRUE(body->updateEmission(0, Body::kNoSourceTime));
  HitPoint hit = castAtTop();
  EXPECT_EQ(hit.flags & HitPoint::kEmitting, HitPoint::kEmitting);
  EXPECT_EQ(hit.channelMask, 0x6);
  EXPECT_EQ(hit.values[2], 0.0f);
  EXPECT_EQ(hit.scalar, 0.0f);
  // The step after, nothing.
  body->updateEmission(0, Body::kNoSourceTime);
  hit = castAtTop();
  EXPECT_EQ(hit.flags & HitPoint::kEmitting, 0);
  EXPECT_EQ(hit.channelMask, 0);
}

// The clamp is applied when the hit is filled: the flag is switched between two casts with no
// updateEmission, and 1200 becomes 1.
TEST_F(SceneEmissionTest, ALiquidSolverGetsTheTemperatureClampedToOne) {
  pb()->SetValue(pb_temperature, 0, 1200.0f);
  body->updateEmission(0, Body::kNoSourceTime);
  EXPECT_EQ(castAtTop().values[1], 1200.0f);
  sim.liquidFlag = true;
  EXPECT_EQ(castAtTop().values[1], 1.0f);
}

// Mode 0 takes its amount from pb_discharge, 1 from pb_brusheffect and 2 from pb_outvel. The three
// amounts differ, so reading the wrong parameter shows.
TEST_F(SceneEmissionTest, TheModeSetsTheFlagAndTheAmount) {
  pb()->SetValue(pb_discharge, 0, 10.0f);
  pb()->SetValue(pb_brusheffect, 0, 20.0f);
  pb()->SetValue(pb_outvel, 0, 30.0f);
  struct Case {
    int mode;
    uint32_t flag;
    float amount;
  };
  for (const Case& c : {Case{0, 0u, 10.0f}, Case{1, 0x4u, 20.0f}, Case{2, 0x8u, 30.0f}}) {
    SCOPED_TRACE(c.mode);
    pb()->SetValue(pb_ifnotsolid, 0, c.mode);
    body->updateEmission(0, Body::kNoSourceTime);
    // Mask 0xC covers both mode flags, so each row also proves that the flag of the row before has
    // been cleared.
    EXPECT_EQ(body->flags & 0xCu, c.flag);
    EXPECT_EQ(castAtTop().scalar, c.amount);
  }
}

TEST_F(SceneEmissionTest, AModifierOnPositionXScalesTheAmount) {
  auto* modifier = static_cast<DischargeModifier*>(classDescriptorAt(24)->Create(FALSE));
  INode* modifierNode = GetCOREInterface()->CreateObjectNode(modifier, u"Mod");
  modifier->pblock2->SetValue(pb_dm_affectby, 0, 2);     // Position X
  modifier->pblock2->SetValue(pb_dm_affectspace, 0, 1);  // grid space
  pb()->SetValue(pb_dmoddisch, 0, modifierNode);
  // The case sets no mode; the amount comes from pb_outvel, as in mode 2.
  pb()->SetValue(pb_outvel, 0, 8.0f);
  // The box placed in the grid around x = 12: in a grid 48 cells wide x is 12 / 48 = 0.25 there, the curve
  // (0, 0)-(1, 1) answers 0.25 and the amount 8 becomes 2.
  LmUtils::Transform moved = identityTransform();
  moved.offset = {12.0f, 10.0f, 10.0f};
  body->setTransforms(moved, moved);
  body->updateEmission(0, Body::kNoSourceTime);
  ASSERT_EQ(body->sourceRecord->modifiers.count, 1);
  EXPECT_NEAR(cast({12.0f, 10.0f, 30.0f}, {0.0f, 0.0f, -1.0f}).scalar, 2.0f, 1e-4f);
  // The curve is evaluated at the point hit, not at the body's origin: 13.2 / 48 = 0.275, and 8
  // times that is 2.2.
  EXPECT_NEAR(cast({13.2f, 10.0f, 30.0f}, {0.0f, 0.0f, -1.0f}).scalar, 8.0f * 13.2f / 48.0f, 1e-4f);
}

// The quick setups' standard curve on the normal's world z: a point of a face looking straight down lets out
// the whole amount, one of a face looking up nothing. The source as a whole, asked for without a point, has
// no normal: it keeps its amount and channels, which the solver takes before it looks at each point.
TEST_F(SceneEmissionTest, ANormalModifierScalesEachPointButNotTheSourceAsAWhole) {
  auto* modifier = static_cast<DischargeModifier*>(classDescriptorAt(24)->Create(FALSE));
  INode* modifierNode = GetCOREInterface()->CreateObjectNode(modifier, u"Mod");
  modifier->pblock2->SetValue(pb_dm_affectby, 0, 7);     // Normal Z
  modifier->pblock2->SetValue(pb_dm_affectspace, 0, 2);  // world space
  // Curve 7 is the one that goes with affect-by 7. It falls from 1 at -1 to 0 at -0.01 and keeps 0
  // beyond its last point, so both the front (normal z 0) and the top (normal z 1) let out
  // nothing.
  modifier->setCurvePointCount(7, 2);
  modifier->setCurvePoint(7, 0, -1.0f, 1.0f, 1);
  modifier->setCurvePoint(7, 1, -0.01f, 0.0f, 1);
  pb()->SetValue(pb_dmoddisch, 0, modifierNode);
  pb()->SetValue(pb_ifnotsolid, 0, 0);
  pb()->SetValue(pb_discharge, 0, 10.0f);
  body->updateEmission(0, Body::kNoSourceTime);
  ASSERT_EQ(body->sourceRecord->modifiers.count, 1);

  // This query passes kWholeSourceFace instead of a real face, so the normal curve has nothing to
  // evaluate and the amount stays 10.
  HitPoint whole = askFor(0x6);
  const int cell[3] = {0, 0, 0};
  body->getEmissionAtCell(0, cell, whole, SceneRigidBody::kWholeSourceFace);
  EXPECT_EQ(whole.flags & HitPoint::kEmitting, HitPoint::kEmitting);
  EXPECT_EQ(whole.scalar, 10.0f);
  EXPECT_EQ(whole.channelMask, 0x6);

  const HitPoint bottom = cast({0.0f, 0.0f, -10.0f}, {0.0f, 0.0f, 1.0f});
  EXPECT_EQ(bottom.flags & HitPoint::kEmitting, HitPoint::kEmitting);
  EXPECT_NEAR(bottom.scalar, 10.0f, 1e-4f);
  // An amount scaled to 0 at a point also takes away the emitting flag there, unlike the step
  // after a removed source, which keeps the flag with amount 0.
  EXPECT_EQ(castAtTop().flags & HitPoint::kEmitting, 0);
  EXPECT_EQ(castAtTop().scalar, 0.0f);
  EXPECT_EQ(castAtFront().scalar, 0.0f);
}

TEST_F(SceneEmissionTest, SurfaceSamplingOnlyWhenTheEmissionVariesOverTheSurface) {
  EXPECT_FALSE(Body(&sim, nullptr, -1).needsSurfaceSampling());
  body->updateEmission(0, Body::kNoSourceTime);
  struct Case {
    int mode;
    int mtlIndex;
    uint32_t solverChannels;
    bool expected;
  };
  // The second and third rows share material index 3 and differ only in mode: mode 2 needs no
  // sampling, mode 0 does. The last row has no material choice, but its solver mask 0x386 adds
  // bits 7, 8 and 9 to the 0x6 of the others.
  const Case cases[] = {{0, 0, 0x6, false}, {2, 3, 0x6, false}, {0, 3, 0x6, true}, {1, 0, 0x386, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.mtlIndex);
    pb()->SetValue(pb_ifnotsolid, 0, c.mode);
    pb()->SetValue(pb_mtl_index, 0, c.mtlIndex);
    sim.channelMask = c.solverChannels;
    body->updateEmission(0, Body::kNoSourceTime);
    EXPECT_EQ(body->needsSurfaceSampling(), c.expected);
  }
}

// updateEmission itself drops the fill mark, and only in mode 1. The case sets liquidSimulator,
// which is separate from the liquidFlag that drives the temperature clamp.
TEST_F(SceneEmissionTest, ALiquidEmitterIsNotFilledAtTheStart) {
  sim.liquidSimulator = true;
  body->flags |= Body::kInitialFill;
  pb()->SetValue(pb_ifnotsolid, 0, 1);
  body->updateEmission(0, Body::kNoSourceTime);
  EXPECT_FALSE(body->flags & Body::kInitialFill);
  // Asserted before messages[0] is read, since indexing an empty vector is undefined.
  ASSERT_EQ(sim.messages.size(), 1u);
  EXPECT_EQ(
      sim.messages[0].text,
      "Initial Liquid Fill ignored for Box because it is already used as an emitter in\nsource SrcA set in "
      "Volume Brush mode.\n");
  EXPECT_EQ(sim.messages[0].bit, 38);
  EXPECT_EQ(sim.messages[0].kind, 0) << "information";
  // Volume Inject keeps the mark.
  body->flags |= Body::kInitialFill;
  pb()->SetValue(pb_ifnotsolid, 0, 2);
  body->updateEmission(0, Body::kNoSourceTime);
  EXPECT_TRUE(body->flags & Body::kInitialFill);
}

// Mod1 leads to Mod2 and Mod2 back to Mod1. The walk must stop at the modifier it has already met,
// giving two entries in chain order. The second entry still targets smoke, because the target
// comes from the source's slot where the chain starts.
TEST_F(SceneEmissionTest, AModifierChainThatComesBackEnds) {
  auto* first = static_cast<DischargeModifier*>(classDescriptorAt(24)->Create(FALSE));
  auto* second = static_cast<DischargeModifier*>(classDescriptorAt(24)->Create(FALSE));
  INode* firstNode = GetCOREInterface()->CreateObjectNode(first, u"Mod1");
  INode* secondNode = GetCOREInterface()->CreateObjectNode(second, u"Mod2");
  first->pblock2->SetValue(pb_dm_affectby, 0, 2);
  second->pblock2->SetValue(pb_dm_affectby, 0, 8);  // Velocity X
  first->pblock2->SetValue(pb_dm_dmodnext, 0, secondNode);
  second->pblock2->SetValue(pb_dm_dmodnext, 0, firstNode);
  pb()->SetValue(pb_dmodsm, 0, firstNode);
  KYXUtils::KyxArray<DischargeModifierEntry*> list;
  EXPECT_TRUE(collectDischargeModifiers(source, 0, list));
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(list[0]->variable.variableId, 2);
  EXPECT_EQ(list[1]->variable.variableId, 8);
  EXPECT_EQ(list[1]->variable.target, int(kEmitSmoke));
  // The list holds plain pointers and the caller owns the entries, so they are deleted here.
  for (DischargeModifierEntry* entry : list) delete entry;
}

TEST_F(SceneEmissionTest, TheFirstOfTwoSourcesDrivesTheNodeAndTheWarningComesOnce) {
  KestrixSourceMax* second = SceneTest::newFireSource();
  GetCOREInterface()->CreateObjectNode(second, u"SrcB");
  // A new pick refuses a node another source holds; scenes made before that check can still list it twice.
  second->pblock2->SetCount(pb_sources, 1);
  second->pblock2->SetValue(pb_sources, 0, boxNode, 0);
  // The warning is given once until this reset, so a warning from an earlier case would otherwise
  // silence the one expected here.
  resetEmittingSourceWarning();
  const size_t mark = KyxTest::logMark();
  EXPECT_EQ(findEmittingSource(sim, nullptr, boxNode), source);
  EXPECT_EQ(findEmittingSource(sim, nullptr, boxNode), source);
  const std::string warning =
      "Node Box added to more than one source(SrcB and SrcA)!\nOnly SrcA will affect it!\n";
  const std::string logged = KyxTest::logSince(mark);
  const size_t at = logged.find(warning);
  // Must stop the case on failure: with npos, at + 1 wraps to 0 and the next search would start
  // from the beginning.
  ASSERT_NE(at, std::string::npos) << logged;
  EXPECT_EQ(logged.find(warning, at + 1), std::string::npos);
  // A source that does not affect this simulation is passed over.
  sim.outsideSource = sourceNode;
  EXPECT_EQ(findEmittingSource(sim, nullptr, boxNode), second);
}

TEST_F(SceneEmissionTest, ATemperatureMapScalesTheTemperatureWhereTheRayHits) {
  // A checker of size 1000 changes cells at x = 0 only: with its y and z moved by 250 they stay in cell 0
  // across the box. The even cell (x >= 0) is color1 (white), the odd one (x < 0) color2 (black).
  auto* checker = static_cast<HostMap*>(CreateInstance(TEXMAP_CLASS_ID, CHECKER_CLASS_ID));
  ASSERT_NE(checker, nullptr);
  checker->pblock->SetValue(hostmap_size, 0, 1000.0f);
  checker->pblock->SetValue(hostmap_color1, 0, Point3(1.0f, 1.0f, 1.0f));
  checker->pblock->SetValue(hostmap_color2, 0, Point3(0.0f, 0.0f, 0.0f));
  auto* coords = static_cast<StdXYZGen*>(checker->xyzGen);
  coords->SetOffs(1, -250.0f, 0);
  coords->SetOffs(2, -250.0f, 0);
  pb()->SetValue(pb_temperature, 0, 1200.0f);
  pb()->SetValue(pb_tmap, 0, static_cast<Texmap*>(checker));
  body->updateEmission(0, Body::kNoSourceTime);
  // Equality, not a bit test: only the temperature may be marked as textured, so smoke keeps its
  // plain value.
  ASSERT_EQ(body->sourceRecord->textureMask, 1u << kEmitTemperature);
  struct Case {
    float x;
    float temperature;
  };
  // Two points on each side of x = 0, one of them close to the border at -0.1: white gives 1200 *
  // 1, black 1200 * 0.
  for (Case c : {Case{1.0f, 1200.0f}, Case{1.9f, 1200.0f}, Case{-1.0f, 0.0f}, Case{-0.1f, 0.0f}}) {
    SCOPED_TRACE(c.x);
    const HitPoint hit = cast({c.x, 0.5f, 10.0f}, {0.0f, 0.0f, -1.0f});
    EXPECT_EQ(hit.values[1], c.temperature);
    // The smoke has no map.
    EXPECT_EQ(hit.values[2], 1.0f);
  }
}

}  // namespace
