/*
 * Exercises the fire/smoke and liquid source helpers and the discharge modifier through the host's
 * nodes, parameter blocks, notifications, load and save streams and views. Tests get their objects
 * from the class descriptors and either delete them by hand or hand them to a scene node, which
 * the scene reset then clears away. They drive an object mostly through its parameter block and
 * read the effect back from the block, the node or the host. Host time, the scene and the emitter
 * accessor are shared between tests, so each change to them has to be undone before the next test
 * runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "max/descriptors/ClassRegistry.h"
#include "max/helpers/NodeProps.h"
#include "max/helpers/SourceParams.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/Notify.h"
#include "platform/host/Primitives.h"
#include "platform/host/SaveLoad.h"
#include "platform/host/ViewExp.h"

namespace {

// The host and its scene outlive a single test, so TearDown puts the time back to 0 (one test
// leaves it at 1920) and empties the scene. Objects that were never given to a node are not part
// of the scene and need their own DeleteThis.
class SourceObjects : public ::testing::Test {
 protected:
  void TearDown() override {
    GetCOREInterface()->SetTime(0, FALSE);
    HostTest::resetScene();
  }
  // The index is a position in the class registry: 1 gives a fire/smoke source, 15 a liquid one.
  // The cast is unchecked, so an index of another class, such as 24 for the discharge modifier,
  // must not be passed. FALSE asks for a new object rather than one about to be loaded. The caller
  // owns the result until a node takes it.
  static KestrixSourceMax* newSource(int index) {
    return static_cast<KestrixSourceMax*>(classDescriptorAt(index)->Create(FALSE));
  }
};

// Both kinds are the same C++ type, so they differ only in their parameter values and in the class
// descriptor and class ID they report. The fire source beside the liquid one shows that the liquid
// values are not simply shared defaults.
TEST_F(SourceObjects, ANewLiquidSourceIsSetUpForLiquid) {
  KestrixSourceMax* liquid = newSource(15);
  KestrixSourceMax* fire = newSource(1);
  ASSERT_NE(liquid, nullptr);
  ASSERT_NE(fire, nullptr);
  IParamBlock2* pb = liquid->pblock2;
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb->GetFloat(pb_temperature), 1.0f);
  EXPECT_EQ(pb->GetInt(pb_usevisc), 0);
  EXPECT_EQ(pb->GetInt(pb_usesm), 0);
  EXPECT_EQ(pb->GetInt(pb_usefl), 0);
  EXPECT_EQ(pb->GetInt(pb_liquidmode), 1);
  EXPECT_EQ(pb->GetFloat(pb_discharge), 50.0f);
  // The fire block's default type, 0x30000, is not among the liquid block's choices, so a liquid
  // source has to start on another one.
  EXPECT_EQ(pb->GetInt(pb_prttype), 0x10000);
  EXPECT_EQ(liquid->getClassDesc(), getKestrixSourceMaxLQDesc());
  EXPECT_EQ(liquid->ClassID(), Class_ID(0x25600ad3, 0x7c893029));
  EXPECT_EQ(liquid->SuperClassID(), HELPER_CLASS_ID);
  // 7 is the current version. A new source starts there, which leaves updateNodeVersion no step to
  // run on it.
  EXPECT_EQ(liquid->version, 7);

  EXPECT_EQ(fire->pblock2->GetFloat(pb_temperature), 2000.0f);
  EXPECT_EQ(fire->pblock2->GetInt(pb_usesm), 1);
  EXPECT_EQ(fire->pblock2->GetInt(pb_liquidmode), 0);
  EXPECT_EQ(fire->getClassDesc(), getKestrixSourceMaxDesc());
  // Switching an existing fire/smoke source to liquid makes it answer as a liquid source.
  fire->switchToLiquidMode();
  EXPECT_EQ(fire->getClassDesc(), getKestrixSourceMaxLQDesc());
  // The temperature falls from 2000 to 1, so the switch writes liquid values over the existing
  // ones as well as changing the descriptor.
  EXPECT_EQ(fire->pblock2->GetFloat(pb_temperature), 1.0f);
  liquid->DeleteThis();
  fire->DeleteThis();
}

TEST_F(SourceObjects, LastChangeTimeIsTheHostTimeOfTheBlocksLastChange) {
  KestrixSourceMax* source = newSource(1);
  // INT_MAX means that no change has been seen yet; setting up the new source must not count as
  // one.
  EXPECT_EQ(source->lastChangeTime, INT_MAX);
  GetCOREInterface()->SetTime(960, FALSE);
  source->pblock2->SetValue(pb_smoke, 960, 2.0f);
  EXPECT_EQ(source->lastChangeTime, 960);
  GetCOREInterface()->SetTime(1920, FALSE);
  // The value is written for time 0 while the host stands at 1920. The result is 1920, so the time
  // comes from the host and not from the SetValue call.
  source->pblock2->SetValue(pb_noise, 0, 1.0f);
  EXPECT_EQ(source->lastChangeTime, 1920);
  source->DeleteThis();
}

TEST_F(SourceObjects, BrushValueIsTheModesMainAmount) {
  KestrixSourceMax* source = newSource(1);
  source->pblock2->SetValue(pb_discharge, 0, 3.0f);
  source->pblock2->SetValue(pb_brusheffect, 0, 4.0f);
  source->pblock2->SetValue(pb_outvel, 0, 5.0f);
  // The three amounts differ, so a mix-up of modes shows: mode 0 reads pb_discharge (3), mode 1
  // pb_brusheffect (4) and mode 2 pb_outvel (5). Modes 3 and -1 lie outside that range and give 0,
  // as does a null source below.
  const std::pair<int, float> cases[] = {{0, 3.0f}, {1, 4.0f}, {2, 5.0f}, {3, 0.0f}, {-1, 0.0f}};
  for (auto [mode, want] : cases) {
    source->pblock2->SetValue(pb_ifnotsolid, 0, mode);
    EXPECT_EQ(KestrixSourceMax::getBrushValue(source, 0), want) << mode;
  }
  EXPECT_EQ(KestrixSourceMax::getBrushValue(nullptr, 0), 0.0f);
  source->DeleteThis();
}

TEST_F(SourceObjects, LinksNameTheirChannelsInOrder) {
  KestrixSourceMax* source = newSource(1);
  ASSERT_EQ(source->dischModParams.count, 8);
  const int links[] = {51, 52, 53, 54, 55, 56, 63, 70};
  // A channel index is not the position in the list: position 3 pairs link 54 with channel 6, and
  // position 7 pairs link 70 with channel 5. The two arrays must be changed together.
  const int channels[] = {0, 1, 2, 6, 3, 4, 7, 5};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(source->dischModParams[i].linkParam, links[i]) << i;
    EXPECT_EQ(source->dischModParams[i].channelIndex, channels[i]) << i;
  }
  EXPECT_TRUE(KestrixSourceMax::isSourceClass(Class_ID(0x7e366fe0, 0x178f35ed)));
  EXPECT_TRUE(KestrixSourceMax::isSourceClass(Class_ID(0x25600ad3, 0x7c893029)));
  // This is the class ID of the discharge modifier, a helper that belongs with sources but is not
  // one.
  EXPECT_FALSE(KestrixSourceMax::isSourceClass(Class_ID(0x76dc7bd7, 0x2d254162)));
  source->DeleteThis();
}

// Only the value's node changes between the two checks; owner, parameter and index stay the same.
// The refusal of the first node therefore comes from the source object it holds, even though that
// source is of the other kind.
TEST_F(SourceObjects, TheValidatorRefusesSourcesAsEmitters) {
  KestrixSourceMax* owner = newSource(1);
  INode* other = GetCOREInterface()->CreateObjectNode(newSource(15), u"Other");
  INode* box = GetCOREInterface()->CreateObjectNode(new BoxObject, u"Box");
  PB2Value v{};
  v.r = other;
  EXPECT_FALSE(getSourceValidator()->Validate(v, owner, pb_sources, 0));
  v.r = box;
  EXPECT_TRUE(getSourceValidator()->Validate(v, owner, pb_sources, 0));
  owner->DeleteThis();
}

// Create(TRUE) makes an object that is about to be filled from a scene, so it gets the plain
// parameter defaults but no curve points. Compare the next test, where Create(FALSE) adds them.
TEST_F(SourceObjects, AModifierMadeWhileLoadingHasEmptyCurves) {
  auto* loaded = static_cast<DischargeModifier*>(classDescriptorAt(24)->Create(TRUE));
  ASSERT_NE(loaded, nullptr);
  int empty = 0;
  // Ids 5 to 46 are the 14 curves with three tables each, 14 * 3 = 42. The comparison adds 1 for
  // each empty table.
  for (ParamID id = 5; id <= 46; ++id) empty += loaded->pblock2->Count(id) == 0;
  EXPECT_EQ(empty, 42);
  EXPECT_EQ(loaded->pblock2->GetInt(pb_dm_affectby), 0);
  EXPECT_EQ(loaded->pblock2->GetInt(pb_dm_affectspace), 1);
  EXPECT_EQ(loaded->ClassID(), Class_ID(0x76dc7bd7, 0x2d254162));
  loaded->DeleteThis();
}

TEST_F(SourceObjects, ANewModifierHasItsDefaultCurves) {
  auto* m = static_cast<DischargeModifier*>(classDescriptorAt(24)->Create(FALSE));
  ASSERT_NE(m, nullptr);
  struct Curve {
    int curve;
    float from, to;
  };
  // Lists the curves that have points, with their first and last position. The other seven stay
  // empty because the affect-by values with those numbers share one of these curves: 3 and 4 use
  // curve 2, for example.
  const Curve curves[] = {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {5, -1, 1}, {8, 0, 300}, {12, 0, 2}, {13, 0, 5}};
  int withPoints = 0;
  for (int n = 0; n < 14; ++n) withPoints += m->pblock2->Count(DischargeModifier::curveParam(n)) > 0;
  EXPECT_EQ(withPoints, 7);
  for (const Curve& c : curves) {
    SCOPED_TRACE(c.curve);
    const ParamID p = DischargeModifier::curveParam(c.curve);
    ASSERT_EQ(m->pblock2->Count(p), 2);
    // A curve's three tables have consecutive ids: positions at p, values at p + 1 and one integer
    // per point at p + 2. Curve 8 thus takes 29, 30 and 31. The tables must have equal counts,
    // since a point is read at the same index in all three.
    ASSERT_EQ(m->pblock2->Count(p + 1), 2);
    ASSERT_EQ(m->pblock2->Count(p + 2), 2);
    EXPECT_EQ(m->pblock2->GetFloat(p, 0, 0), c.from);
    EXPECT_EQ(m->pblock2->GetFloat(p, 0, 1), c.to);
    EXPECT_EQ(m->pblock2->GetFloat(p + 1, 0, 0), 0.0f);
    EXPECT_EQ(m->pblock2->GetFloat(p + 1, 0, 1), 1.0f);
    EXPECT_EQ(m->pblock2->GetInt(p + 2, 0, 0), 3);
    EXPECT_EQ(m->pblock2->GetInt(p + 2, 0, 1), 3);
  }
  m->DeleteThis();
}

TEST_F(SourceObjects, AffectByValuesShareCurves) {
  // Values 2 to 4 share curve 2, 5 to 7 share curve 5 and 8 to 11 share curve 8; 0, 1, 12 and 13
  // have a curve of their own. A shared curve carries the number of the first value in its group.
  const int want[] = {0, 1, 2, 2, 2, 5, 5, 5, 8, 8, 8, 8, 12, 13};
  for (int v = 0; v < 14; ++v) EXPECT_EQ(DischargeModifier::curveIndexOf(v), want[v]) << v;
  // Created as if for loading, the modifier has no points, so any count found below comes from
  // setCurvePointCount.
  auto* m = static_cast<DischargeModifier*>(classDescriptorAt(24)->Create(TRUE));
  // Speed writes the tables of curve 8.
  m->setCurvePointCount(11, 2);
  m->setCurvePoint(11, 1, 150.0f, 1.0f, 1);
  EXPECT_EQ(m->pblock2->Count(DischargeModifier::curveParam(8)), 2);
  EXPECT_EQ(m->pblock2->GetFloat(DischargeModifier::curveParam(8), 0, 1), 150.0f);
  EXPECT_EQ(m->pblock2->GetInt(DischargeModifier::curveParam(8) + 2, 0, 1), 1);
  // Curve 11 has tables in the block too, but a point written there would never be seen, because
  // value 11 is read from curve 8.
  EXPECT_EQ(m->pblock2->Count(DischargeModifier::curveParam(11)), 0);
  m->DeleteThis();
}

TEST_F(SourceObjects, AModifierReadsTheCurveOfItsAffectByValue) {
  auto* m = static_cast<DischargeModifier*>(classDescriptorAt(24)->Create(FALSE));
  EkvRamps::MultiCurve curve;
  // A new modifier's affect-by value is 0, and that yields no curve although curve 0 has two
  // default points. The false comes from the value, not from empty tables, and the output is left
  // without points.
  EXPECT_FALSE(m->readCurve(0.0, curve));
  EXPECT_EQ(curve.count(), 0);
  EXPECT_EQ(m->setInt("affectby", 0.0, 11, 0), 1);
  ASSERT_TRUE(m->readCurve(0.0, curve));
  ASSERT_EQ(curve.count(), 2);
  EXPECT_EQ(curve.x[0], 0.0f);
  EXPECT_EQ(curve.x[1], 300.0f);
  EXPECT_EQ(curve.y[0], 0.0f);
  EXPECT_EQ(curve.y[1], 1.0f);
  // Position Z reads the shared position curve.
  m->setInt("affectby", 0.0, 4, 0);
  ASSERT_TRUE(m->readCurve(0.0, curve));
  // The last position is 1 and no longer 300, so value 4 was mapped to curve 2 and the points of
  // the earlier read were replaced.
  EXPECT_EQ(curve.x[1], 1.0f);
  EXPECT_EQ(m->getInt("affectspace", 0.0, 0), 1);
  EXPECT_STREQ(DischargeModifier::curveTableName(13, "i").c_str(), "diagram_13.diagram_13_i");
  m->DeleteThis();
}

// Follows the node notifications: a node holding a source gets the colour of its kind, a box keeps
// its own, and a cloned source node loses its emitter list. The log is cleared only after a first
// source exists, so a registration made by a later source would show up in it.
TEST_F(SourceObjects, SourceNodesTakeTheirKindsWireColourAndCopiesStartEmpty) {
  Interface* ip = GetCOREInterface();
  // The handlers were registered once for every source: making more registers nothing.
  newSource(1)->DeleteThis();
  HostTest::clearRegistrationLog();
  INode* fire = ip->CreateObjectNode(newSource(1), u"Fire");
  INode* liquid = ip->CreateObjectNode(newSource(15), u"Liquid");
  INode* box = ip->CreateObjectNode(new BoxObject, u"Box");
  EXPECT_EQ(fire->GetWireColor(), 0x3B3BC5u);
  EXPECT_EQ(liquid->GetWireColor(), 0xD7A065u);
  EXPECT_EQ(box->GetWireColor(), 0x00868686u);
  auto* source = static_cast<KestrixSourceMax*>(fire->GetObjectRef());
  INode* emitters[] = {box};
  source->pblock2->Append(pb_sources, 1, emitters);
  INode* copy = ip->CloneNode(fire);
  EXPECT_EQ(copy->GetWireColor(), 0x3B3BC5u);
  // Two sources may not list the same emitter, so a clone must not keep the list it was copied
  // with.
  EXPECT_EQ(static_cast<KestrixSourceMax*>(copy->GetObjectRef())->pblock2->Count(pb_sources), 0);
  EXPECT_TRUE(HostTest::registrationLog().empty());
  EXPECT_EQ(HostTest::notificationHandlerCount(NOTIFY_NODE_CLONED), 1);
  // Delivered by code 58 or 67 the node keeps its list and takes the colour (the copy above shares the
  // source, whose list it emptied).
  source->pblock2->Append(pb_sources, 1, emitters);
  // Setting the colour to 0 first makes sure that the expected one can come only from the
  // notification that follows.
  fire->SetWireColor(0);
  BroadcastNotification(NOTIFY_NODE_CREATED, fire);
  EXPECT_EQ(fire->GetWireColor(), 0x3B3BC5u);
  EXPECT_EQ(source->pblock2->Count(pb_sources), 1);
  liquid->SetWireColor(0);
  BroadcastNotification(NOTIFY_SCENE_ADDED_NODE, liquid);
  EXPECT_EQ(liquid->GetWireColor(), 0xD7A065u);
}

TEST_F(SourceObjects, ASavedSourceKeepsItsVersionThroughLoadingAndIsUpgradedAfterwards) {
  KestrixSourceMax* source = newSource(1);
  ISave save;
  EXPECT_EQ(source->Save(&save), IO_OK);
  // The seventh byte is the version: 7 here and 6 in the second array, which Load below reads back
  // as version 6.
  const uint8_t seven[] = {1, 0, 4, 0, 0, 0, 7, 0, 0, 0};
  EXPECT_EQ(save.Bytes(), std::vector<uint8_t>(std::begin(seven), std::end(seven)));
  // A scene of version 6 exported no particle velocities; after the scene has loaded, version 7 does.
  source->pblock2->SetValue(pb_prtexportvel, 0, 0);
  const uint8_t six[] = {1, 0, 4, 0, 0, 0, 6, 0, 0, 0};
  ILoad loader(std::vector<uint8_t>(std::begin(six), std::end(six)));
  EXPECT_EQ(source->Load(&loader), IO_OK);
  // Load only stores the version it read. The upgrade waits for the post-load callbacks, when the
  // rest of the scene is in place; running it inside Load would work on parameters that may still
  // be overwritten by the file.
  EXPECT_EQ(source->version, 6);
  loader.RunPostLoadCallbacks();
  EXPECT_EQ(source->version, 7);
  EXPECT_EQ(source->pblock2->GetInt(pb_prtexportvel), 1);
  source->DeleteThis();
}

// The steps add up: a source stored at version 4 gets those for 5, 6 and 7 but keeps its viscosity
// of 0.5 and its noise of 5. The values set first differ from what the steps write, so a step that
// runs too often or not at all changes an expected number. A new step needs a value here and a
// raised upper bound.
TEST_F(SourceObjects, EachUpgradeStepRunsForEveryVersionBelowIt) {
  for (int stored = 0; stored <= 7; ++stored) {
    SCOPED_TRACE(stored);
    Interface* ip = GetCOREInterface();
    INode* node = ip->CreateObjectNode(newSource(1), u"Old");
    auto* source = static_cast<KestrixSourceMax*>(node->GetObjectRef());
    IParamBlock2* pb = source->pblock2;
    pb->SetValue(pb_ifnotsolid, 0, 1);
    pb->SetValue(pb_partsize, 0, 1);
    pb->SetValue(pb_noise, 0, 5.0f);
    pb->SetValue(pb_velmul, 0, 1);
    pb->SetValue(pb_smxvelthr, 0, 40.0f);
    pb->SetValue(pb_discharge, 0, 7.0f);
    pb->SetValue(pb_viscosity, 0, 0.5f);
    pb->SetValue(pb_usevisc, 0, 1);
    pb->SetValue(pb_useviscmap, 0, 2);
    pb->SetValue(pb_texuvw_geom, 0, 1);
    pb->SetValue(pb_texuvw_geom_ch, 0, 3);
    pb->SetValue(pb_texuvw_var_mode, 0, 2);
    pb->SetValue(pb_texuvw_var_speed, 0, 5.0f);
    pb->SetValue(pb_prtexportvel, 0, 0);
    // The version is lowered after the values are set, just before the upgrade, because a new
    // source already carries 7.
    source->version = stored;
    source->updateNodeVersion();
    EXPECT_EQ(source->version, 7);
    EXPECT_EQ(pb->GetInt(pb_prt_shape), stored < 1 ? 1 : 0);
    EXPECT_EQ(pb->GetFloat(pb_noise), stored < 2 ? 0.0f : 5.0f);
    // Below version 2 the velocity threshold was a plain number on the source. The upgrade turns
    // it into a modifier in a node of its own and links that node to the smoke channel; from
    // version 2 on no node may appear.
    INode* smokeLink = pb->GetINode(pb_dmodsm);
    ASSERT_EQ(smokeLink != nullptr, stored < 2);
    if (smokeLink) {
      // Speed (11), in grid space, on curve 8: 0 at the threshold 40, 1 at 140.
      auto* m = static_cast<DischargeModifier*>(smokeLink->GetObjectRef());
      EXPECT_EQ(m->pblock2->GetInt(pb_dm_affectby), 11);
      EXPECT_EQ(m->pblock2->GetInt(pb_dm_affectspace), 1);
      const ParamID curve = DischargeModifier::curveParam(8);
      ASSERT_EQ(m->pblock2->Count(curve), 2);
      EXPECT_EQ(m->pblock2->GetFloat(curve, 0, 0), 40.0f);
      EXPECT_EQ(m->pblock2->GetFloat(curve, 0, 1), 140.0f);
      EXPECT_EQ(m->pblock2->GetFloat(curve + 1, 0, 0), 0.0f);
      EXPECT_EQ(m->pblock2->GetFloat(curve + 1, 0, 1), 1.0f);
      // Default points carry 3 here and run from 0 to 300, so these values show that the upgrade
      // replaced the whole default curve and not just its positions.
      EXPECT_EQ(m->pblock2->GetInt(curve + 2, 0, 0), 1);
      EXPECT_EQ(m->pblock2->GetInt(curve + 2, 0, 1), 1);
    }
    EXPECT_EQ(pb->GetINode(pb_dmodprt), nullptr);
    // Before version 3 pb_discharge served every mode, so its 7 is copied to the two other
    // amounts. From version 3 on they keep their defaults, 10 and 100.
    EXPECT_EQ(pb->GetFloat(pb_outvel), stored < 3 ? 7.0f : 10.0f);
    EXPECT_EQ(pb->GetFloat(pb_brusheffect), stored < 3 ? 7.0f : 100.0f);
    EXPECT_EQ(pb->GetFloat(pb_viscosity), stored < 4 ? 0.0f : 0.5f);
    EXPECT_EQ(pb->GetInt(pb_usevisc), stored < 4 ? 0 : 1);
    EXPECT_EQ(pb->GetInt(pb_useviscmap), stored < 4 ? 0 : 2);
    EXPECT_EQ(pb->GetInt(pb_prtexportrgb), stored < 5 ? 0 : 1);
    EXPECT_EQ(pb->GetInt(pb_texuvw_geom), stored < 6 ? 0 : 1);
    EXPECT_EQ(pb->GetInt(pb_texuvw_geom_ch), stored < 6 ? 1 : 3);
    EXPECT_EQ(pb->GetInt(pb_texuvw_var_mode), stored < 6 ? 0 : 2);
    EXPECT_EQ(pb->GetFloat(pb_texuvw_var_speed), stored < 6 ? 1.0f : 5.0f);
    EXPECT_EQ(pb->GetInt(pb_prtexportvel), stored < 7 ? 1 : 0);
    // The upgrade to version 7 can also change the mode, but only for a solid emitter, and this
    // source has no emitters.
    EXPECT_EQ(pb->GetInt(pb_ifnotsolid), 1);
    // Resetting inside the loop removes the source and any modifier node the upgrade made, so the
    // next stored version starts from an empty scene.
    HostTest::resetScene();
  }
}

// A source of version 2 with an animated discharge: each mode's amount gets an animation of its own, the
// same keys at first.
TEST_F(SourceObjects, AnAnimatedDischargeOfVersionTwoIsCopiedIntoEachModesAmount) {
  INode* node = GetCOREInterface()->CreateObjectNode(newSource(1), u"Old");
  auto* source = static_cast<KestrixSourceMax*>(node->GetObjectRef());
  IParamBlock2* pb = source->pblock2;
  // While animate is on, SetValue makes a key at the given time. It goes off again before the
  // upgrade, so keys on the other two amounts can come only from the copy.
  AnimateOn();
  pb->SetValue(pb_discharge, 0, 2.0f);
  pb->SetValue(pb_discharge, 4800, 30.0f);
  AnimateOff();
  source->version = 2;
  source->updateNodeVersion();
  for (ParamID amount : {pb_outvel, pb_brusheffect}) {
    SCOPED_TRACE(amount);
    EXPECT_TRUE(pb->IsAnimated(amount));
    EXPECT_EQ(pb->GetFloat(amount, 0), 2.0f);
    EXPECT_EQ(pb->GetFloat(amount, 4800), 30.0f);
  }
  // Independent: a change of one amount leaves the others.
  pb->SetValue(pb_outvel, 0, 12.0f);
  // If the upgrade had hung one controller on all three parameters, this change would show in the
  // two reads below, which must still give 2.
  EXPECT_EQ(pb->GetFloat(pb_outvel, 0), 12.0f);
  EXPECT_EQ(pb->GetFloat(pb_brusheffect, 0), 2.0f);
  EXPECT_EQ(pb->GetFloat(pb_discharge, 0), 2.0f);
}

TEST_F(SourceObjects, AnUpgradedVolumeSourceWithASolidEmitterBecomesSurfaceForce) {
  // In the first case the walk passes the non-solid first emitter, meets the solid second one and
  // turns mode 0 into 2. In the third the first emitter has no properties, so the solid second one
  // is never reached and mode 0 stays.
  struct Case {
    const char* what;
    bool firstHasProps, firstSolid, secondSolid;
    int mode, want;
  };
  // The walk stops, leaving the mode, at the first emitter that has no properties yet.
  for (Case c : {Case{"inject, second solid", true, false, true, 0, 2},
                 Case{"brush, none solid", true, false, false, 1, 1},
                 Case{"inject, first without properties", false, false, true, 0, 0},
                 Case{"surface force stays", true, true, true, 2, 2}}) {
    SCOPED_TRACE(c.what);
    Interface* ip = GetCOREInterface();
    INode* node = ip->CreateObjectNode(newSource(1), u"Old");
    auto* source = static_cast<KestrixSourceMax*>(node->GetObjectRef());
    IParamBlock2* pb = source->pblock2;
    INode* first = ip->CreateObjectNode(new BoxObject, u"First");
    INode* second = ip->CreateObjectNode(new BoxObject, u"Second");
    // Passing true creates the properties if the node has none, so the call is skipped for a first
    // emitter that is meant to lack them.
    if (c.firstHasProps)
      getNodePropsCustAttrib(first, true)->pblock->SetValue(kyxfdObjSolid, 0, c.firstSolid);
    getNodePropsCustAttrib(second, true)->pblock->SetValue(kyxfdObjSolid, 0, c.secondSolid);
    // As a loaded scene holds them: the mode set before the emitters, so no question is asked.
    pb->SetValue(pb_ifnotsolid, 0, c.mode);
    pb->SetCount(pb_sources, 2);
    pb->SetValue(pb_sources, 0, first, 0);
    pb->SetValue(pb_sources, 0, second, 1);
    // Version 6 leaves only the last step to run.
    source->version = 6;
    source->updateNodeVersion();
    EXPECT_EQ(pb->GetInt(pb_ifnotsolid), c.want);
    // Passing false only looks the properties up. The upgrade must not create them as a side
    // effect of reading whether an emitter is solid.
    EXPECT_EQ(getNodePropsCustAttrib(first, false) != nullptr, c.firstHasProps);
    HostTest::resetScene();
  }
}

// Records what the emitter-list accessor passes on.
struct ChainRecorder : PBAccessor {
  // Keeps the start index and count of each call, which show how much of an append is left once
  // refused emitters are gone.
  void TabChanged(tab_changes, ReferenceMaker*, ParamID, int tabIndex, int count) override {
    calls.push_back({tabIndex, count});
  }
  std::vector<std::pair<int, int>> calls;
};

TEST_F(SourceObjects, AnEmitterOfAnotherSourceIsRefusedAndTheRestPassOn) {
  Interface* ip = GetCOREInterface();
  INode* first = ip->CreateObjectNode(newSource(1), u"First");
  INode* second = ip->CreateObjectNode(newSource(1), u"Second");
  INode* shared = ip->CreateObjectNode(new BoxObject, u"Shared");
  INode* own = ip->CreateObjectNode(new BoxObject, u"Own");
  IParamBlock2* a = static_cast<KestrixSourceMax*>(first->GetObjectRef())->pblock2;
  IParamBlock2* b = static_cast<KestrixSourceMax*>(second->GetObjectRef())->pblock2;
  // Surface force accepts solid emitters without a question.
  b->SetValue(pb_ifnotsolid, 0, 2);
  INode* one[] = {shared};
  a->Append(pb_sources, 1, one);
  ChainRecorder recorder;
  PBAccessor* const expander = getSourceAccessor()->chained;
  EXPECT_NE(expander, nullptr) << "a picked particle system goes on to the particle expander";
  // The accessor is one object used by both sources, so replacing its chain catches the calls of
  // either.
  getSourceAccessor()->chained = &recorder;
  INode* two[] = {shared, own};
  b->Append(pb_sources, 2, two);
  // Restored before the first ASSERT, which can leave the test early: the recorder is a local, and
  // the accessor would go on pointing at it after the test has ended.
  getSourceAccessor()->chained = expander;
  ASSERT_EQ(b->Count(pb_sources), 1);
  EXPECT_EQ(b->GetINode(pb_sources, 0, 0), own);
  EXPECT_EQ(a->Count(pb_sources), 1);
  ASSERT_EQ(recorder.calls.size(), 1u);
  // Two nodes were appended, but `shared` was taken out, so the call passed on speaks of one node
  // at index 0, where `own` has moved.
  EXPECT_EQ(recorder.calls[0], std::make_pair(0, 1));
  // 0 means that no question has been answered, so the refusal did not go through the dialog for
  // solid emitters.
  EXPECT_EQ(static_cast<KestrixSourceMax*>(second->GetObjectRef())->askAnswer, 0);
}

TEST_F(SourceObjects, ASolidEmitterInAVolumeModeFollowsTheAnswer) {
  Interface* ip = GetCOREInterface();
  INode* node = ip->CreateObjectNode(newSource(1), u"Src");
  auto* source = static_cast<KestrixSourceMax*>(node->GetObjectRef());
  IParamBlock2* pb = source->pblock2;
  pb->SetValue(pb_ifnotsolid, 0, 0);
  // Headless, the question is logged and answered without a choice: the emitter stays as it is.
  INode* solid = ip->CreateObjectNode(new BoxObject, u"Solid");
  INode* list[] = {solid};
  pb->Append(pb_sources, 1, list);
  EXPECT_EQ(pb->Count(pb_sources), 1);
  EXPECT_EQ(getNodePropertyInt(solid, kyxfdObjSolid, 0), 1);
  EXPECT_NE(source->askAnswer, 0);

  // An earlier "all" answer is applied without asking again.
  source->askAnswer = KestrixSourceMax::kAnswerMakeAllNonSolid;
  INode* second = ip->CreateObjectNode(new BoxObject, u"Second");
  list[0] = second;
  pb->Append(pb_sources, 1, list);
  EXPECT_EQ(pb->Count(pb_sources), 2);
  // The emitter is accepted and its solid property is cleared, where the first one stayed solid.
  EXPECT_EQ(getNodePropertyInt(second, kyxfdObjSolid, 0), 0);

  source->askAnswer = KestrixSourceMax::kAnswerSkipAllSolids;
  INode* third = ip->CreateObjectNode(new BoxObject, u"Third");
  list[0] = third;
  pb->Append(pb_sources, 1, list);
  // The third node is kept out of the list, so the count stays at 2. The answer itself remains for
  // later picks.
  EXPECT_EQ(pb->Count(pb_sources), 2);
  EXPECT_EQ(source->askAnswer, KestrixSourceMax::kAnswerSkipAllSolids);
}

TEST_F(SourceObjects, SourcesAreCollectedFireBeforeLiquid) {
  Interface* ip = GetCOREInterface();
  // The liquid source is created first, so the expected order cannot be the order of creation.
  INode* liquid = ip->CreateObjectNode(newSource(15), u"Liquid");
  INode* fire = ip->CreateObjectNode(newSource(1), u"Fire");
  ip->CreateObjectNode(new BoxObject, u"Box");
  INodeTab all;
  KestrixSourceMax::collectAllSources(all);
  ASSERT_EQ(all.Count(), 2);
  EXPECT_EQ(all[0], fire);
  EXPECT_EQ(all[1], liquid);
}

TEST_F(SourceObjects, TheSourceEmittingFromANodeIsFoundPastTheOneSkipped) {
  Interface* ip = GetCOREInterface();
  INode* liquid = ip->CreateObjectNode(newSource(15), u"Liquid");
  INode* fire = ip->CreateObjectNode(newSource(1), u"Fire");
  INode* box = ip->CreateObjectNode(new BoxObject, u"Box");
  INode* loose = ip->CreateObjectNode(new BoxObject, u"Loose");
  // Both list the box: set directly, past the emitter checks that would refuse the second.
  for (INode* source : {liquid, fire}) {
    IParamBlock2* pb = static_cast<KestrixSourceMax*>(source->GetObjectRef())->pblock2;
    pb->SetCount(pb_sources, 1);
    pb->SetValue(pb_sources, 0, box, 0);
  }
  struct Case {
    INode* node;
    ReferenceMaker* skip;
    INode* want;
  };
  // Without a skip the fire source wins, though the liquid one was created first. The skip is the
  // source object and not its node; skipping one finds the other. A node nobody lists and a null
  // node both give null.
  for (Case c : {Case{box, nullptr, fire}, Case{box, fire->GetObjectRef(), liquid},
                 Case{box, liquid->GetObjectRef(), fire}, Case{loose, nullptr, nullptr},
                 Case{nullptr, nullptr, nullptr}}) {
    EXPECT_EQ(findSourceEmittingFrom(c.node, c.skip), c.want);
  }
  // With the liquid source's list empty, the skipped fire source is the only one still holding the
  // box, so nothing may be found.
  static_cast<KestrixSourceMax*>(liquid->GetObjectRef())->pblock2->SetCount(pb_sources, 0);
  EXPECT_EQ(findSourceEmittingFrom(box, fire->GetObjectRef()), nullptr);
}

TEST_F(SourceObjects, TheIconIsDrawnInTheWireColourAndHitWithinFourPixels) {
  Interface* ip = GetCOREInterface();
  INode* node = ip->CreateObjectNode(newSource(1), u"Src");
  node->SetNodeTM(0, Matrix3(Point3(1.0f, 0.0f, 0.0f), Point3(0.0f, 1.0f, 0.0f), Point3(0.0f, 0.0f, 1.0f),
                             Point3(1.6f, 1.2f, 0.0f)));
  auto* source = static_cast<KestrixSourceMax*>(node->GetObjectRef());
  ViewExp vpt;
  // The shape at `iconsize` 1 is about a hundred icon units across times 0.009: 200 pixels per unit, the
  // node at pixel (320, 240).
  vpt.setOrthoScale(200.0f);
  vpt.setViewType(VIEW_FRONT);
  EXPECT_EQ(source->Display(0, node, &vpt, 0), 0);
  GraphicsWindow* gw = vpt.getGW();
  int pieces = 0;
  // Pixel y grows downwards, so the top edge is the smallest y and starts from a huge value.
  float right = -1e30f, top = 1e30f, bottom = -1e30f;
  Point3 onLine;
  for (const GraphicsWindow::Record& r : gw->calls()) {
    if (r.call != GraphicsWindow::Call::Polyline) continue;
    ++pieces;
    // 0x3B3BC5: red 0xC5, green and blue 0x3B.
    EXPECT_FLOAT_EQ(r.lineColor.x, 0xC5 / 255.0f);
    EXPECT_FLOAT_EQ(r.lineColor.y, 0x3B / 255.0f);
    EXPECT_FLOAT_EQ(r.lineColor.z, 0x3B / 255.0f);
    for (const Point3& p : r.points) {
      Point3 pixel;
      ASSERT_TRUE(gw->transPoint(p, &pixel));
      right = std::max(right, pixel.x);
      top = std::min(top, pixel.y);
      bottom = std::max(bottom, pixel.y);
      // Ends up as the last point of the last polyline, a pixel that is certain to lie on the
      // drawn shape.
      onLine = pixel;
    }
  }
  EXPECT_GT(pieces, 0);
  EXPECT_GT(right - 320.0f, 20.0f);
  const DWORD limits = gw->getRndLimits();
  // Four pixels off the line is the farthest that must still hit. The miss below is tried 10
  // pixels beyond the rightmost drawn point, at half the icon's height.
  IPoint2 near(int(std::lround(onLine.x)), int(std::lround(onLine.y)) + 4);
  EXPECT_EQ(source->HitTest(0, node, HITTYPE_POINT, 0, 0, &near, &vpt), 1);
  IPoint2 far(int(std::ceil(right)) + 10, int((top + bottom) / 2.0f));
  EXPECT_EQ(source->HitTest(0, node, HITTYPE_POINT, 0, 0, &far, &vpt), 0);
  // HitTest works on the window's shared render limits and has to leave them as it found them, or
  // later drawing would inherit its settings.
  EXPECT_EQ(gw->getRndLimits(), limits);

  // The local box is the icon's, a hundredth larger: it reaches past the drawn right edge by 0.01 units.
  Box3 box;
  source->GetLocalBoundBox(0, node, &vpt, box);
  // The box is in the node's own space, so the margin is taken off, units become pixels at 200
  // each and the node's 320 is added. The margin alone is 2 pixels, far above the tolerance of
  // 0.01.
  EXPECT_NEAR((box.pmax.x - 0.01f) * 200.0f + 320.0f, right, 0.01f);
}

}  // namespace
