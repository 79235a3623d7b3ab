// The person maps the channels of an OpenVDB cache from the Input rollout's path menu.
#include <gtest/gtest.h>
#include <openvdb/openvdb.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cache/CacheIO.h"
#include "gui/win32/GuiThreadRegistry.h"
#include "kyxutils/KyxString.h"
#include "max/simulator/FireSimObjMax.h"
#include "max/simulator/PathPanel.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "max/simulator/SimRolloutControls.h"
#include "max/simulator/SimulatorFixture.h"
#include "max/viewport/ChannelMappingDialog.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"

namespace {

namespace fs = std::filesystem;

// Fixture with a simulator whose input path points at a small cache of two grids, "density" and
// "temp", and whose rollouts are open for editing. The tests drive the dialog through openMapping
// and read the outcome from the usrchmap parameter through mapping().
class ChannelMapping : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    // Only bit 2 of the result has to be set; the other bits are not looked at.
    ASSERT_EQ(loadFieldIODll(3, nullptr, "kyx") & 2, 2);
    // Saved before this thread is registered as the main one, so TearDown can put the earlier id
    // back.
    savedMainThread = getGuiThreadRegistry()->mainThreadId;
    registerMainUIThread();
    HostTest::setInteractive(true);
    // The process id keeps test processes that run at the same time out of each other's folders.
    folder = fs::temp_directory_path() / ("kyx_chmap_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // Builds a float grid with a single active voxel; the name given here is the text the dialog's
    // lists are expected to offer.
    auto grid = [](const char* name) {
      openvdb::FloatGrid::Ptr g = openvdb::FloatGrid::create(0.0f);
      g->setName(name);
      g->tree().setValue(openvdb::Coord(1, 2, 3), 1.5f);
      return g;
    };
    // OpenVDB needs its grid types registered before files are read or written; calling this more
    // than once does no harm.
    openvdb::initialize();
    openvdb::io::File((folder / "ext_0001.vdb").string()).write({grid("density"), grid("temp")});
    addSimulator(sim);
    sim->rendComp()->setInt("inDontOfferPresets", 0, 1, 0);
    // The "####" stands for the frame digits, so the pattern covers the ext_0001.vdb written
    // above.
    sim->rendComp()->setString("rendinput", 0, (folder / "ext_####.vdb").c_str(), 0);
    sim->BeginEditParams(GetCOREInterface(), 0);
  }
  void TearDown() override {
    // sim is still null when SetUp stopped at a failed assertion before the simulator was added.
    if (sim) sim->EndEditParams(GetCOREInterface(), END_EDIT_REMOVEUI);
    ChannelMappingDialog::setTarget(nullptr);
    HostTest::setInteractive(false);
    getGuiThreadRegistry()->mainThreadId = savedMainThread;
    Win32Test::setDialogResponder(nullptr);
    Win32Test::clearMenus();
    freeFieldIODll();
    fs::remove_all(folder);
    SimulatorObject::TearDown();
  }
  // Returns the list's texts in index order, so a position in the result is also the value
  // CB_GETCURSEL reports. CB_GETLBTEXT takes no buffer length, so an item must fit in 255
  // characters plus the terminator.
  static std::vector<std::string> items(HWND combo) {
    std::vector<std::string> v;
    const int n = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      WCHAR text[256] = {};
      SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
      v.push_back(KYXUtils::KyxString(text).c_str());
    }
    return v;
  }
  // Opens the dialog from the path menu; the person acts on it as it opens, then closes it.
  void openMapping(const std::function<void(HWND)>& act) {
    // The responder holds act by reference, so the dialog has to open and close within this call.
    // Messages other than WM_INITDIALOG, and dialogs without the first combo box, are passed over.
    Win32Test::setDialogResponder([&act](HWND dialog, UINT message) {
      if (message != WM_INITDIALOG || !GetDlgItem(dialog, ChannelMappingDialog::kFirstComboId)) return;
      act(dialog);
      SendMessageW(dialog, WM_CLOSE, 0, 0);
    });
    IParamMap2* input = nullptr;
    for (IParamMap2* map : HostTest::paramMaps())
      if (map->GetMapID() == PathPanel::kInputMap) input = map;
    ASSERT_NE(input, nullptr);
    // The choice has to be queued before the click, because the click is what opens the menu that
    // uses it up.
    Win32Test::queueMenuChoice(CachePathMenu::kChannelMapping);
    ASSERT_TRUE(Win32Test::clickButton(GetDlgItem(input->GetHWnd(), SimRolloutControls::IDC_PATH_BUTTON)));
  }
  std::string mapping() { return sim->rendComp()->getString("usrchmap", 0, 0).c_str(); }

  FireSimObjMax* sim = nullptr;
  fs::path folder;
  uint32_t savedMainThread = 0;
};

TEST_F(ChannelMapping, EveryRowOffersTheCacheGridsAndTheChoiceIsStored) {
  sim->rendComp()->setString("usrchmap", 0, "", 0);
  // Shows that the callback really ran; if the dialog never opened, the expectations inside it
  // would be skipped without a failure.
  bool seen = false;
  openMapping([&](HWND dialog) {
    seen = true;
    for (int row = 0; row < ChannelMappingDialog::kRowCount; ++row) {
      HWND combo = GetDlgItem(dialog, ChannelMappingDialog::kFirstComboId + row);
      EXPECT_EQ(items(combo), (std::vector<std::string>{"<None>", "density", "temp"})) << row;
      EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0) << row;
    }
    // Smoke is row 0.
    Win32Test::chooseItem(GetDlgItem(dialog, ChannelMappingDialog::kFirstComboId), 1);
  });
  EXPECT_TRUE(seen);
  // Item 1 is "density", and row 0 is stored under channel number 2, not under its row index. Rows
  // left at "<None>" add nothing to the string.
  EXPECT_EQ(mapping(), "2,density;");
}

TEST_F(ChannelMapping, AChannelTheCacheLostStaysSelectable) {
  sim->rendComp()->setString("usrchmap", 0, "1,heat;", 0);
  openMapping([](HWND dialog) {
    // Temperature is row 1.
    HWND combo = GetDlgItem(dialog, ChannelMappingDialog::kFirstComboId + 1);
    // The stored name "heat" is in neither grid, so it is added after the cache's own names and
    // lands at index 3, where it is also the selection.
    EXPECT_EQ(items(combo), (std::vector<std::string>{"<None>", "density", "temp", "heat"}));
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 3);
  });
  // Closing without a new choice writes the same mapping back, so a missing grid doesn't cost the
  // person the setting.
  EXPECT_EQ(mapping(), "1,heat;");
}

TEST_F(ChannelMapping, ClosingStoresTheRowsInOrder) {
  // The second case chooses row 1 before row 0, yet row 0's entry "2,density;" is stored first:
  // the order follows the rows, not the clicks. It also shows that two rows may share one grid.
  const struct {
    const char* name;
    std::vector<std::pair<int, int>> choices;  // (row, item)
    const char* stored;
  } cases[] = {{"nothing chosen", {}, ""},
               {"one grid for two rows", {{1, 1}, {0, 1}}, "2,density;1,density;"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, since a mapping left by the previous one would be selected when the
    // dialog opens.
    sim->rendComp()->setString("usrchmap", 0, "", 0);
    openMapping([&c](HWND dialog) {
      for (const auto& [row, item] : c.choices)
        Win32Test::chooseItem(GetDlgItem(dialog, ChannelMappingDialog::kFirstComboId + row), item);
    });
    EXPECT_EQ(mapping(), c.stored);
  }
}

// SetUp's simulator is still being edited here; only the dialog's target is taken away. show must
// then return 1 without a person to close it, and a rebuild must leave row 0 with no candidates.
TEST_F(ChannelMapping, WithoutATargetTheDialogClosesAtOnce) {
  ChannelMappingDialog::setTarget(nullptr);
  EXPECT_EQ(ChannelMappingDialog::show(nullptr), 1);
  ChannelMappingDialog::rebuildChannelMappingCandidates();
  EXPECT_EQ(ChannelMappingDialog::candidates(0).count, 0);
}

}  // namespace
