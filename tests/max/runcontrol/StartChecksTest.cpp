/*
 * Checks which scenes checkSimulatorBeforeStart accepts with 1 or refuses with 0, which warnings
 * it collects and which parameters it rewrites on the way. The fixture registers the two source
 * classes, and addSource builds a source with an emitter for a simulator to find. The tests set
 * parameters on the source or the simulator, run the check and compare its result, the warning
 * text and the values left behind. The tests for the old liquid setting write it past the
 * component, and one of them also answers the dialog that the check opens.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gui/win32/GuiThreadRegistry.h"
#include "max/helpers/KestrixSourceMax.h"
#include "max/helpers/SourceParams.h"
#include "max/runcontrol/StartChecks.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/SimParamIds.h"
#include "max/simulator/SimulatorFixture.h"
#include "platform/host/Primitives.h"
#include "platform/win32/TestHooks.h"

namespace {

class StartChecks : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    ClassDirectory::GetClassDirectory().AddClass(getKestrixSourceMaxDesc());
    ClassDirectory::GetClassDirectory().AddClass(getKestrixSourceMaxLQDesc());
  }
  void TearDown() override {
    // The classes leave the directory only after the base tear-down, the reverse of the order in
    // SetUp.
    SimulatorObject::TearDown();
    ClassDirectory::GetClassDirectory().RemoveClass(getKestrixSourceMaxDesc());
    ClassDirectory::GetClassDirectory().RemoveClass(getKestrixSourceMaxLQDesc());
  }

  // A source named name emitting from a node at the simulator's pivot, every node taking part.
  Object* addSource(ClassDesc2* cd, const char16_t* name, SimComponentMax* sim) {
    // Create returns an untyped pointer, so this cast is unchecked and cd has to describe a class
    // derived from Object.
    auto* source = static_cast<Object*>(cd->Create(FALSE));
    GetCOREInterface()->CreateObjectNode(source, name);
    INode* emitter =
        GetCOREInterface()->CreateObjectNode(static_cast<Object*>(GetBoxDesc()->Create(FALSE)), u"Emitter");
    source->GetParamBlock(0)->Append(pb_sources, 1, &emitter);
    // Mode 1 reads the node list as an exclude list, and an empty one leaves no node out.
    sim->setInt("iemode_new", 0, 1, 0);
    for (const char* n : {"xc", "yc", "zc"}) sim->setInt(n, 0, 10, 0);
    return source;
  }
};

TEST_F(StartChecks, ALiquidSimulatorWarnsOfHotSourcesAndBecomesFlip) {
  LiquidSimObjMax* liquid = nullptr;
  INode* simNode = addSimulator(liquid);
  SimComponentMax* sim = liquid->simComp();
  // Starts at 0, so the 4 expected after the check must have been written by it.
  sim->setInt("advtype", 0, 0, 0);
  Object* source = addSource(getKestrixSourceMaxDesc(), u"Src01", sim);
  IParamBlock2* pb = source->GetParamBlock(0);
  pb->SetValue(pb_uset, 0, 1);
  pb->SetValue(pb_temperature, 0, 2000.0f);
  KYXUtils::KyxString warnings;
  // A warning does not stop the start: the result is 1 although a text was collected.
  EXPECT_EQ(checkSimulatorBeforeStart(liquid, simNode, &warnings), 1);
  EXPECT_EQ(std::string(warnings.c_str()),
            "Src01 has liquid value above 1 - please use a Kestrix LiquidSrc instead!\n");
  EXPECT_EQ(sim->getInt("advtype", 0, 0), 4);
  // At 1 (and up to 1.1) the value is a liquid's.
  pb->SetValue(pb_temperature, 0, 1.0f);
  // The string still holds the first warning when it is passed again, so the length of 0 below
  // also shows that the check empties it.
  EXPECT_EQ(checkSimulatorBeforeStart(liquid, simNode, &warnings), 1);
  EXPECT_EQ(warnings.length(), 0);
}

TEST_F(StartChecks, AFireSimulatorWarnsOfLiquidSources) {
  FireSimObjMax* fire = nullptr;
  INode* simNode = addSimulator(fire);
  Object* source = addSource(getKestrixSourceMaxLQDesc(), u"Water", fire->simComp());
  source->GetParamBlock(0)->SetValue(pb_liquidmode, 0, 1);
  KYXUtils::KyxString warnings;
  EXPECT_EQ(checkSimulatorBeforeStart(fire, simNode, &warnings), 1);
  EXPECT_EQ(std::string(warnings.c_str()),
            "Water is a Kestrix LiquidSrc and might not work properly with a FireSmokeSim.\n");
}

TEST_F(StartChecks, AnOldCombinedLiquidChannelIsRefusedWithoutAYes) {
  MixedSimObjMax* mixed = nullptr;
  INode* simNode = addSimulator(mixed);
  // As a scene of an older version stores it: without the reaction to a change of the switch.
  SimComponentMax* sim = mixed->simComp();
  IParamBlock2* pb = sim->simPB;
  // While simPB is null the value goes in through the local pointer; the assert below makes sure
  // that the 2 really stayed before the check is judged on it.
  sim->simPB = nullptr;
  pb->SetValue(SimPB::liquid, 0, 2);
  sim->simPB = pb;
  ASSERT_EQ(sim->getInt("liquid", 0, 0), 2);
  // No dialog is answered in this test, which counts as a no: the result is 0 and the stored 2 is
  // left alone.
  EXPECT_EQ(checkSimulatorBeforeStart(mixed, simNode), 0);
  EXPECT_EQ(sim->getInt("liquid", 0, 0), 2);
  mixed->simComp()->setInt("liquid", 0, 0, 0);
  // Once liquid is 0 the same simulator passes, and the check sets this step back to 0.
  mixed->simComp()->setFloat("adv step", 0, 0.5f, 0);
  EXPECT_EQ(checkSimulatorBeforeStart(mixed, simNode), 1);
  EXPECT_EQ(mixed->simComp()->getFloat("adv step", 0, 0), 0.0f);
}

// With a yes every fire/smoke source of the scene becomes a liquid source (temperature 1, liquid mode on,
// viscosity, smoke and fuel off), a liquid source stays as it is, and the simulator keeps temperature as its
// only liquid.
TEST_F(StartChecks, AnOldCombinedLiquidChannelIsConvertedWithAYes) {
  MixedSimObjMax* mixed = nullptr;
  INode* simNode = addSimulator(mixed);
  SimComponentMax* sim = mixed->simComp();
  IParamBlock2* fire = addSource(getKestrixSourceMaxDesc(), u"Fire", sim)->GetParamBlock(0);
  IParamBlock2* water = addSource(getKestrixSourceMaxLQDesc(), u"Water", sim)->GetParamBlock(0);
  for (ParamID id : {pb_usevisc, pb_usesm, pb_usefl}) fire->SetValue(id, 0, 1);
  fire->SetValue(pb_temperature, 0, 3.0f);
  // Differs from the 1 that a conversion writes, so a liquid source converted by mistake would
  // show.
  water->SetValue(pb_temperature, 0, 0.5f);
  IParamBlock2* pb = sim->simPB;
  sim->simPB = nullptr;
  pb->SetValue(SimPB::liquid, 0, 2);
  sim->simPB = pb;
  sim->setFloat("adv step", 0, 0.0f, 0);

  registerMainUIThread();
  HostTest::setInteractive(true);
  std::vector<int> buttons;
  // The responder is called while the check is still waiting in its dialog. It acts only on
  // WM_INITDIALOG, so each dialog is recorded and clicked once.
  Win32Test::setDialogResponder([&](HWND dialog, UINT message) {
    if (message != WM_INITDIALOG) return;
    // A dialog without a Yes button gets OK. As every button is recorded, the single IDYES
    // expected below proves that one question came up and no further message.
    const int button = GetDlgItem(dialog, IDYES) ? IDYES : IDOK;
    buttons.push_back(button);
    SendDlgItemMessageW(dialog, button, BM_CLICK, 0, 0);
  });
  const int result = checkSimulatorBeforeStart(mixed, simNode);
  // The responder refers to the local vector, so it is removed before the test's locals go.
  Win32Test::setDialogResponder(nullptr);
  HostTest::setInteractive(false);

  EXPECT_EQ(result, 1);
  EXPECT_EQ(buttons, std::vector<int>{IDYES});
  EXPECT_EQ(fire->GetInt(pb_liquidmode), 1);
  EXPECT_FLOAT_EQ(fire->GetFloat(pb_temperature), 1.0f);
  for (ParamID id : {pb_usevisc, pb_usesm, pb_usefl}) EXPECT_EQ(fire->GetInt(id), 0) << id;
  EXPECT_FLOAT_EQ(water->GetFloat(pb_temperature), 0.5f);
  // The old value 2 becomes 1, with temperature kept and smoke not.
  EXPECT_EQ(sim->getInt("liquid", 0, 0), 1);
  EXPECT_EQ(sim->getInt("keep t", 0, 0), 1);
  EXPECT_EQ(sim->getInt("keep sm", 0, 0), 0);
}

}  // namespace
