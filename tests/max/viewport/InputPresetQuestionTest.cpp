// The person browses a cache of another program in the Input rollout and answers which render preset fits it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "cache/CacheIO.h"
#include "gui/win32/GuiThreadRegistry.h"
#include "gui/win32/MessageBox.h"
#include "kyxutils/KyxString.h"
#include "max/simulator/FireSimObjMax.h"
#include "max/simulator/PathPanel.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "max/simulator/SimRolloutControls.h"
#include "max/simulator/SimulatorFixture.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"

namespace {

namespace fs = std::filesystem;

// Plays a person browsing a cache in the Input rollout: a file name and a menu choice are queued,
// the path button is clicked, and a dialog responder presses the given button of the question that
// follows. The test then reads the render component's parameters back to see what each answer
// changed. The queues, the responder and the registered UI thread live outside the fixture, so
// set-up and tear-down clear or restore them.
class InputPresetQuestion : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    Win32Test::clearMenus();
    Win32Test::clearFileDialogs();
    // Must be read before registerMainUIThread replaces it; TearDown puts it back.
    savedMainThread = getGuiThreadRegistry()->mainThreadId;
    registerMainUIThread();
    HostTest::setInteractive(true);
    // The process id keeps test runs side by side from deleting each other's folder.
    folder = fs::temp_directory_path() / ("kyx_inpreset_" + std::to_string(::getpid()));
    fs::create_directories(folder);
  }
  void TearDown() override {
    // sim is still null if the test stopped before addSimulator. The rollouts close before the
    // base fixture tears down.
    if (sim) sim->EndEditParams(GetCOREInterface(), END_EDIT_REMOVEUI);
    HostTest::setInteractive(false);
    getGuiThreadRegistry()->mainThreadId = savedMainThread;
    Win32Test::setDialogResponder(nullptr);
    Win32Test::clearMenus();
    Win32Test::clearFileDialogs();
    fs::remove_all(folder);
    SimulatorObject::TearDown();
  }
  // Browses an OpenVDB input through the Input rollout's path menu and presses the question's button.
  void browseAndAnswer(int button) {
    // Installed before the click, since the question comes up during it; button is captured by
    // value because the responder outlives this call.
    Win32Test::setDialogResponder([button](HWND dialog, UINT message) {
      if (message == WM_INITDIALOG) Win32Test::clickButton(GetDlgItem(dialog, button));
    });
    IParamMap2* input = nullptr;
    for (IParamMap2* map : HostTest::paramMaps())
      if (map->GetMapID() == PathPanel::kInputMap) input = map;
    // Fails unless BeginEditParams has opened the rollouts. An ASSERT here leaves only this
    // helper, and the test goes on.
    ASSERT_NE(input, nullptr);
    // Only the name is handed over; no such file is written here.
    const std::string file = (folder / "houdini_0001.vdb").string();
    Win32Test::queueFileName(std::u16string(KYXUtils::KyxString(file.c_str()).getWide()));
    Win32Test::queueMenuChoice(CachePathMenu::kBrowse);
    ASSERT_TRUE(Win32Test::clickButton(GetDlgItem(input->GetHWnd(), SimRolloutControls::IDC_PATH_BUTTON)));
  }

  FireSimObjMax* sim = nullptr;
  fs::path folder;
  uint32_t savedMainThread = 0;
};

TEST_F(InputPresetQuestion, HoudiniFireSmokeSetsItsLookAndNoneChangesNothing) {
  addSimulator(sim);
  RendComponentMaxGUI* rend = sim->rendComp();
  sim->BeginEditParams(GetCOREInterface(), 0);
  // Marker values: 42 differs from the preset's 0.1, so either answer shows.
  rend->setFloat("emult", 0, 42.0f, 0);
  rend->setInt("rendstep", 0, 77, 0);

  // None goes first, as the other answer overwrites both markers.
  browseAndAnswer(kMessageBoxFirstCustomButton + 4);  // None
  EXPECT_FLOAT_EQ(rend->getFloat("emult", 0, 0), 42.0f);
  EXPECT_EQ(rend->getInt("rendstep", 0, 0), 77);

  browseAndAnswer(kMessageBoxFirstCustomButton + 1);  // Houdini Fire/Smoke
  EXPECT_EQ(rend->getInt("ifyz", 0, 0), 1);
  EXPECT_EQ(rend->getInt("rendMode", 0, 0), 0);
  EXPECT_EQ(rend->getInt("earg", 0, 0), 1);
  EXPECT_FLOAT_EQ(rend->getFloat("emult", 0, 0), 0.1f);
  EXPECT_FLOAT_EQ(rend->getFloat("smoketransp", 0, 0), 0.02f);
  // The render block was reset first: the step no preset names is back at its default.
  EXPECT_NE(rend->getInt("rendstep", 0, 0), 77);
  const float positions[4] = {0, 8, 13, 14};
  ASSERT_EQ(rend->getCount("ecolor_t.ecolor_tp"), 4);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(rend->getFloat("ecolor_t.ecolor_tp", 0, i), positions[i]) << i;
  // Index 2 is the key at position 13.
  EXPECT_FLOAT_EQ(rend->getPoint3("ecolor_t.ecolor_tc", 0, 2).y, 0.88f);
  // The path the person chose stays.
  EXPECT_NE(std::string(rend->getString("inpathraw", 0, 0).c_str()).find("houdini_"), std::string::npos);
}

}  // namespace
