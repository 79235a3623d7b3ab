// Presets saved and loaded through the presets menus' file dialogs, and the report of a load.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SimulatorFixture.h"
#include "gui/win32/GuiThreadRegistry.h"
#include "gui/win32/MessageBox.h"
#include "lmutils/base/Utf.h"
#include "max/simulator/ParamLogMax.h"
#include "max/simulator/PresetOperationMax.h"
#include "platform/host/Interface.h"
#include "platform/win32/CommonDialogs.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"

namespace {

// Pairs of shown name and pattern, with a null after each string. The literal's own terminator
// follows the last written null and gives the double null that ends such a list.
constexpr const WCHAR kFilter[] = u"Simulation Presets (*.tpr)\0*.tpr\0Simulation Logs (*.slog)\0*.slog\0";

// The process id keeps test runs going at the same time from sharing a file: process 123 with
// "_dialog.tpr" gives "123_dialog.tpr".
std::string presetTempFile(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + name)).string();
}

// Binary mode keeps the \r\n line ends that the tests search for. A file that can't be opened
// gives an empty string.
std::string readPresetText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::u16string presetWide(const std::string& s) {
  LmUtils::Utf8ToWide w(s.c_str());
  return w.get();
}

// The buffer holds 1023 characters and a terminator; longer control text is cut.
std::string itemText(HWND dialog, int id) {
  WCHAR buffer[1024] = {};
  GetDlgItemTextW(dialog, id, buffer, 1024);
  LmUtils::WideToUtf8 n(buffer);
  return n.get();
}

// Two simulators that differ in both parameters, burning 1 against 0 and maxthreads 3 against 5,
// so after a load from a to b the values tell which parameters travelled.
class PresetDialogs : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    Win32Test::clearFileDialogs();
    addSimulator(a);
    addSimulator(b);
    a->simComp()->setInt("burning", 0, 1, 0);
    a->simComp()->setInt("maxthreads", 0, 3, 0);
    b->simComp()->setInt("burning", 0, 0, 0);
    b->simComp()->setInt("maxthreads", 0, 5, 0);
  }
  void TearDown() override {
    HostTest::setInteractive(false);
    // The field was filled from the registry when the fixture was built, so this changes nothing
    // for tests that register no thread, and still restores the id if a test stops early.
    getGuiThreadRegistry()->mainThreadId = savedMainThread;
    Win32Test::setDialogResponder(nullptr);
    Win32Test::clearFileDialogs();
    // Removing a file that doesn't exist is no error, which matters after the cancelled dialogs.
    std::filesystem::remove(path);
    SimulatorObject::TearDown();
  }
  // Saves a's preset without maxthreads, the name passed as the one to leave out. The file name
  // must be queued before the call, because a dialog that finds none queued ends as cancelled.
  void saveA() {
    const int blocks[] = {1};  // "Sim PB"
    Win32Test::queueFileName(presetWide(path));
    CBaseComponent::ParamLogMax::savePresetWithDialog(a, "SIM_PRESET", nullptr, "maxthreads", blocks, 1,
                                                      kFilter);
  }

  FireSimObjMax* a = nullptr;
  FireSimObjMax* b = nullptr;
  std::string path = presetTempFile("_dialog.tpr");
  bool busy = false;
  uint32_t savedMainThread = getGuiThreadRegistry()->mainThreadId;
};

// No file name is queued, so both dialogs come back cancelled.
TEST_F(PresetDialogs, CancelledDialogsWriteAndChangeNothing) {
  const int blocks[] = {1};  // "Sim PB"
  CBaseComponent::ParamLogMax::savePresetWithDialog(a, "SIM_PRESET", nullptr, "", blocks, 1, kFilter);
  CBaseComponent::ParamLogMax::loadPresetWithDialog(b, &busy, "SIM_PRESET", nullptr, kFilter);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(b->simComp()->getInt("burning", 0, 0), 0);
  EXPECT_FALSE(busy);
  const auto shown = Win32Test::shownFileDialogs();
  // The loop and the indexes below rely on two entries, in the order of the calls: save first,
  // then load.
  ASSERT_EQ(shown.size(), 2u);
  for (const auto& d : shown) {
    EXPECT_TRUE(d.cancelled);
    EXPECT_EQ(d.defExt, u"tpr");
    EXPECT_TRUE(d.initialDir.empty());
    ASSERT_EQ(d.filters.size(), 2u);
    EXPECT_EQ(d.filters[0].second, u"*.tpr");
  }
  EXPECT_TRUE(shown[0].save);
  EXPECT_NE(shown[0].flags & OFN_OVERWRITEPROMPT, 0u);
  EXPECT_FALSE(shown[1].save);
}

TEST_F(PresetDialogs, SavedPresetLoadsIntoAnotherSimulatorHeadless) {
  saveA();
  const std::string text = readPresetText(path);
  EXPECT_EQ(text.rfind("_____________________F0\r\nSIM_PRESET\r\n", 0), 0u);
  EXPECT_NE(text.find("\r\nburning=1\r\n"), std::string::npos);
  EXPECT_EQ(text.find("maxthreads="), std::string::npos);

  Win32Test::queueFileName(presetWide(path));
  // The headless host answers the offer to see the changes with its default: no list is shown.
  CBaseComponent::ParamLogMax::loadPresetWithDialog(b, &busy, "SIM_PRESET", nullptr, kFilter);
  EXPECT_EQ(b->simComp()->getInt("burning", 0, 0), 1);
  // b keeps its own 5 and does not take a's 3, since the file has no maxthreads line.
  EXPECT_EQ(b->simComp()->getInt("maxthreads", 0, 0), 5);
  EXPECT_FALSE(busy);
}

TEST_F(PresetDialogs, ThePersonSeesTheChangesOrTheError) {
  saveA();
  GuiThreadRegistry* registry = getGuiThreadRegistry();
  savedMainThread = registry->mainThreadId;
  registerMainUIThread();
  HostTest::setInteractive(true);
  std::vector<std::string> messages;
  std::string changes;
  Win32Test::setDialogResponder([&](HWND dialog, UINT message) {
    if (message != WM_INITDIALOG) return;
    // The list of changes is told from a message box by its edit control. It returns before the
    // push below, so messages holds message boxes alone.
    if (HWND edit = GetDlgItem(dialog, PresetOperationMax::kChangesEditId)) {
      (void)edit;
      changes = itemText(dialog, PresetOperationMax::kChangesEditId);
      Win32Test::clickButton(GetDlgItem(dialog, IDOK));
      return;
    }
    messages.push_back(itemText(dialog, kMessageBoxTextId));
    // The offer to see the changes needs its Yes button for the list to open; a box without one is
    // closed with OK.
    HWND yes = GetDlgItem(dialog, IDYES);
    Win32Test::clickButton(yes != nullptr ? yes : GetDlgItem(dialog, IDOK));
  });
  Win32Test::queueFileName(presetWide(path));
  CBaseComponent::ParamLogMax::loadPresetWithDialog(b, &busy, "SIM_PRESET", nullptr, kFilter);
  ASSERT_EQ(messages.size(), 1u);
  // Only burning is listed: maxthreads differs too, 3 against 5, but is not in the file.
  EXPECT_EQ(changes, "burning 0 -> 1\r\n");

  // Loaded again, nothing changes; as another kind of preset, the read fails and says why.
  Win32Test::queueFileName(presetWide(path));
  CBaseComponent::ParamLogMax::loadPresetWithDialog(b, &busy, "SIM_PRESET", nullptr, kFilter);
  Win32Test::queueFileName(presetWide(path));
  CBaseComponent::ParamLogMax::loadPresetWithDialog(b, &busy, "REND_PRESET", nullptr, kFilter);
  // Messages add up over the three loads: the offer, the report of a load without changes, and the
  // error.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_NE(messages[1], messages[0]);
  EXPECT_EQ(messages[2],
            "ERROR at line 2\nThe loaded preset is of type 'SIM_PRESET' but you need to load 'REND_PRESET' "
            "instead!");
}

}  // namespace
