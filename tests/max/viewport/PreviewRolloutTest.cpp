// The Preview rollout of a fire simulator in the command panel as a person uses it: one particle system's
// preview settings shown at a time in its mirrors, chosen from the rollout's list, and the controls that its
// switches turn on and off.
#include <gtest/gtest.h>

#include <string>

#include "max/simulator/FireSimObjMax.h"
#include "max/simulator/RenderParamBuilders.h"
#include "max/simulator/SimRenderParamIds.h"
#include "max/simulator/SimRolloutControls.h"
#include "max/viewport/KestrixParticleBaseMax.h"
#include "max/viewport/PreviewPanel.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/WideFormat.h"
#include "platform/win32/ScriptedUser.h"
#include "tests/max/simulator/SimulatorFixture.h"

namespace {

// Two particle systems in the preview's table, "Liquid" shown in blue with automatic speed, "Foam" hidden in
// white with a speed of 3 coloured by channel 2.
class PreviewRollout : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    addSimulator(sim);
    rend = sim->rendComp();
    for (const char* table : {"prv_prt_name", "show_prt", "prv_prt_color", "prv_prt_awspeed",
                              "prv_prt_wspeed", "prv_prt_colscale_chan"})
      rend->setCount(table, 0);
    KestrixParticleBaseMax::addPreviewEntry(rend, "Liquid", Point3(0.0f, 0.0f, 1.0f), 1.0f);
    const int foam = KestrixParticleBaseMax::addPreviewEntry(rend, "Foam", Point3(1.0f, 1.0f, 1.0f), 3.0f);
    rend->setInt("show_prt", 0, 0, foam);
    rend->setInt("prv_prt_awspeed", 0, 0, foam);
    rend->setInt("prv_prt_colscale_chan", 0, 2, foam);
    sim->BeginEditParams(GetCOREInterface(), 0);
    map = rend->findRollout(kMapPreview);
    ASSERT_NE(map, nullptr);
    list = GetDlgItem(map->GetHWnd(), SimRolloutControls::IDC_PRV_PRT_SYSTEMS);
    ASSERT_NE(list, nullptr);
  }
  void TearDown() override {
    sim->EndEditParams(GetCOREInterface(), 0);
    SimulatorObject::TearDown();
  }
  std::string listed(int i) {
    std::u16string text(static_cast<size_t>(SendMessageW(list, CB_GETLBTEXTLEN, i, 0)) + 1, u'\0');
    SendMessageW(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
    text.resize(text.size() - 1);
    return HostText::toUtf8(text);
  }
  int chosen() { return static_cast<int>(SendMessageW(list, CB_GETCURSEL, 0, 0)); }

  FireSimObjMax* sim = nullptr;
  RendComponentMaxGUI* rend = nullptr;
  IParamMap2* map = nullptr;
  HWND list = nullptr;
};

TEST_F(PreviewRollout, TheChosenSystemsSettingsShowInTheMirrorsAndEditsGoBackToItsRowOnly) {
  ASSERT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(listed(0), "Liquid");
  EXPECT_EQ(listed(1), "Foam");
  // Without an earlier choice the first system is shown.
  EXPECT_EQ(chosen(), 0);
  EXPECT_EQ(rend->getInt("show_prt_face", 0, 0), 1);
  EXPECT_EQ(rend->getPoint3("prv_prt_color_face", 0, 0).z, 1.0f);
  EXPECT_TRUE(map->isEnabled(PreviewPB::prv_prt_color_face));
  EXPECT_FALSE(map->isEnabled(PreviewPB::prv_prt_wspeed_face)) << "the speed is automatic";

  ASSERT_TRUE(Win32Test::chooseItem(list, 1));
  EXPECT_EQ(rend->getInt("show_prt_face", 0, 0), 0);
  EXPECT_EQ(rend->getPoint3("prv_prt_color_face", 0, 0).x, 1.0f);
  EXPECT_EQ(rend->getInt("prv_prt_awspeed_face", 0, 0), 0);
  EXPECT_FLOAT_EQ(rend->getFloat("prv_prt_wspeed_face", 0, 0), 3.0f);
  EXPECT_EQ(rend->getInt("prv_prt_colscale_chan_face", 0, 0), 2);
  // Filling the mirrors wrote nothing back: Liquid's row is as it was.
  EXPECT_EQ(rend->getInt("show_prt", 0, 0), 1);
  EXPECT_EQ(rend->getInt("prv_prt_awspeed", 0, 0), 1);
  // A hidden system's colour, speed and channel are not the person's to edit.
  for (ParamID id : {PreviewPB::prv_prt_color_face, PreviewPB::prv_prt_awspeed_face,
                     PreviewPB::prv_prt_colscale_chan_face, PreviewPB::prv_prt_wspeed_face})
    EXPECT_FALSE(map->isEnabled(id)) << id;

  // Showing it: the edit goes to Foam's row, and its controls come on (the speed too, not automatic).
  rend->setInt("show_prt_face", 0, 1, 0);
  EXPECT_EQ(rend->getInt("show_prt", 0, 1), 1);
  EXPECT_EQ(rend->getInt("show_prt", 0, 0), 1);
  for (ParamID id : {PreviewPB::prv_prt_color_face, PreviewPB::prv_prt_awspeed_face,
                     PreviewPB::prv_prt_colscale_chan_face, PreviewPB::prv_prt_wspeed_face})
    EXPECT_TRUE(map->isEnabled(id)) << id;

  // A new row: the list is filled again and keeps Foam chosen.
  KestrixParticleBaseMax::addPreviewEntry(rend, "Mist", Point3(0.5f, 0.5f, 0.5f), 1.0f);
  PreviewPanel::refreshSystemList(rend);
  ASSERT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 3);
  EXPECT_EQ(chosen(), 1);
  EXPECT_EQ(listed(2), "Mist");

  // A system whose name the table no longer has leaves the mirrors as they are.
  rend->setString("prv_prt_name", 0, "Spray", 2);
  ASSERT_TRUE(Win32Test::chooseItem(list, 2));
  EXPECT_EQ(rend->getInt("show_prt_face", 0, 0), 1);
  EXPECT_FLOAT_EQ(rend->getFloat("prv_prt_wspeed_face", 0, 0), 3.0f);
}

TEST_F(PreviewRollout, TheAutomaticRangeAndTheGpuLightingTurnTheirControlsOnAndOff) {
  const ParamID thresholds[] = {PreviewPB::prv_t_threshold, PreviewPB::prv_smoke_threshold2,
                                PreviewPB::prv_plank_t};
  for (int automatic : {1, 0}) {
    rend->setInt("prv_autorange", 0, automatic, 0);
    for (ParamID id : thresholds) EXPECT_EQ(map->isEnabled(id), automatic == 0) << id;
  }
  HWND lights = GetDlgItem(map->GetHWnd(), SimRolloutControls::IDC_PRV_GPU_LIGHTS);
  HWND selfIllumination = GetDlgItem(map->GetHWnd(), SimRolloutControls::IDC_PRV_GPU_SELF_ILLUM);
  for (int lighting : {0, 1}) {
    rend->setInt("gpu_lighting", 0, lighting, 0);
    EXPECT_EQ(IsWindowEnabled(lights) != FALSE, lighting == 1);
    EXPECT_EQ(IsWindowEnabled(selfIllumination) != FALSE, lighting == 1);
  }
}

}  // namespace
