// The rollouts that show cache paths, as the person uses them: the path menu of their buttons, the cache file
// dialog, the path view, the playback rule of the Input rollout and the particle export controls of the
// Output rollout.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "SimulatorFixture.h"
#include "cache/CacheIO.h"
#include "kyxutils/FramePattern.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/CachePaths.h"
#include "max/simulator/ObjectRoutines.h"
#include "max/simulator/PathPanel.h"
#include "max/simulator/PlaybackExportControls.h"
#include "max/simulator/SimRenderParamIds.h"
#include "max/simulator/SimRolloutControls.h"
#include "max/simulator/StatisticsText.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/Menus.h"
#include "platform/win32/ScriptedUser.h"

namespace {

using namespace SimRolloutControls;
namespace fs = std::filesystem;

// Pairs of a particle system name and its mask as eight hexadecimal digits. As the tests below
// show, 80000000 is the export switch, 2 velocity, 4 size, 8 age and 400 the ID.
constexpr const char* kDefaultMask =
    "Liquid 80000402 Splashes 80000406 Mist 80000404 Foam 80000406 WetMap 80000404";

// The result is a copy, so it stays valid after the temporary string is gone.
std::u16string wide(const std::string& s) {
  return std::u16string(KYXUtils::KyxString(s.c_str()).getWide());
}

class PathRollouts : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    // Menu choices and file names are queued outside the fixture, so anything an earlier test left
    // there is cleared before this one starts, and again at the end.
    Win32Test::clearMenus();
    Win32Test::clearFileDialogs();
    folder = fs::temp_directory_path() / ("kyx_paths_" + std::to_string(::getpid()));
    fs::create_directories(folder);
  }
  void TearDown() override {
    // The rollouts are closed while their simulator still exists, before the base class tears
    // down. A test that opened nothing has no object.
    if (object) object->EndEditParams(GetCOREInterface(), END_EDIT_REMOVEUI);
    Win32Test::clearMenus();
    Win32Test::clearFileDialogs();
    freeFieldIODll();
    fs::remove_all(folder);
    SimulatorObject::TearDown();
  }

  template <class T>
  IParamMap2* open(MapID id) {
    T* sim = nullptr;
    addSimulator(sim);
    // reopen works on this member, so it must be set first.
    object = sim;
    return reopen(id);
  }
  // Opens all rollouts of the object and picks one by its id, or gives null when there is none
  // with that id. Rollouts that are already open have to be ended with EndEditParams before this
  // is called again.
  IParamMap2* reopen(MapID id) {
    object->BeginEditParams(GetCOREInterface(), 0);
    for (IParamMap2* map : HostTest::paramMaps())
      if (map->GetMapID() == id) return map;
    return nullptr;
  }
  // Presses the button and takes the menu command.
  void choose(IParamMap2* map, int button, unsigned command) {
    // The choice is queued before the click, because the menu opens and is answered while the
    // click is being handled.
    Win32Test::queueMenuChoice(command);
    ASSERT_TRUE(Win32Test::clickButton(GetDlgItem(map->GetHWnd(), button)));
  }
  // Reads a simulation setting at time 0; rend does the same for a render setting.
  std::string sim(const char* name) { return object->simComp()->getString(name, 0, 0).c_str(); }
  std::string rend(const char* name) { return object->rendComp()->getString(name, 0, 0).c_str(); }
  std::string path(const char* name) { return (folder / name).string(); }

  BaseSimObjMax* object = nullptr;
  fs::path folder;
};

TEST_F(PathRollouts, PlayModeEnablesItsPlaybackControls) {
  FireSimObjMax* fire = nullptr;
  addSimulator(fire);
  object = fire;
  // Set before the rollout opens, so that the first case below checks the state the rollout starts
  // with and not its answer to a change.
  fire->rendComp()->setInt("animmode", 0, 1, 0);
  IParamMap2* input = reopen(PathPanel::kInputMap);
  ASSERT_NE(input, nullptr);
  const ParamID ids[] = {RendPB::play_speed, RendPB::inpoffset, RendPB::playat,
                         RendPB::inplength,  RendPB::t2f,       RendPB::loopjnt};
  // Enabled state of each of the six for play modes 1 (as the rollout opens), 2 and 0 (each set afterwards).
  const struct {
    int mode;
    // In the order of ids. The fifth, t2f, is enabled only in mode 1, and the sixth, loopjnt, only
    // in mode 2; the first four are enabled in modes 0 and 2.
    bool enabled[6];
  } cases[] = {{1, {false, false, false, false, true, false}},
               {2, {true, true, true, true, false, true}},
               {0, {true, true, true, true, false, false}}};
  for (const auto& c : cases) {
    fire->rendComp()->setInt("animmode", 0, c.mode, 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(input->isEnabled(ids[i]), c.enabled[i]) << c.mode << " " << i;
  }
}

TEST_F(PathRollouts, EachPathButtonsMenuActsOnItsOwnPath) {
  IParamMap2* resim = open<FireSimObjMax>(PathPanel::kResimMap);
  ASSERT_NE(resim, nullptr);
  SimComponentMax* c = object->simComp();
  // Three different paths, none of them a default, so a reset that reaches the wrong one is
  // noticed.
  c->setString("resim_outpath", 0, "D:\\out_####.ekv", 0);
  c->setString("resim_inpath", 0, "D:\\in_####.vdb", 0);
  c->setString("simoutput", 0, "D:\\sim_####.ekv", 0);

  choose(resim, IDC_RESIM_OUTPATH_BUTTON, CachePathMenu::kReset);
  EXPECT_EQ(sim("resim_outpath"), "$(scene_path)");
  // The input path still has its old value, so the output button's reset touched only its own
  // path.
  EXPECT_EQ(sim("resim_inpath"), "D:\\in_####.vdb");
  choose(resim, IDC_RESIM_INPATH_BUTTON, CachePathMenu::kReset);
  EXPECT_EQ(sim("resim_inpath"), "$(same_as_output)");

  IParamMap2* output = nullptr;
  // Opening the object has already opened its other rollouts, so the Output rollout is looked up
  // among them instead of opening everything a second time.
  for (IParamMap2* map : HostTest::paramMaps())
    if (map->GetMapID() == PathPanel::kOutputMap) output = map;
  ASSERT_NE(output, nullptr);
  choose(output, IDC_PATH_BUTTON, CachePathMenu::kReset);
  EXPECT_EQ(sim("simoutput"), "$(scene_path)");

  // An output path's menu offers the deletion, an input path's the channel mapping of a foreign cache; no
  // menu has a check-mark column.
  const std::vector<Win32Test::ShownMenu> menus = Win32Test::shownMenus();
  // One menu for each button pressed, in the order of the presses: resimulation output,
  // resimulation input, simulation output.
  ASSERT_EQ(menus.size(), 3u);
  // Reduces a menu to its command ids, so that the comparison covers which commands there are and
  // their order, but not their texts.
  auto ids = [](const Win32Test::ShownMenu& m) {
    std::vector<UINT_PTR> out;
    for (const auto& item : m.items) out.push_back(item.id);
    return out;
  };
  using namespace CachePathMenu;
  EXPECT_EQ(ids(menus[0]), (std::vector<UINT_PTR>{kBrowse, kDelete, kReset, kShowNames, kHelp}));
  EXPECT_EQ(ids(menus[1]), (std::vector<UINT_PTR>{kBrowse, kReset, kShowNames, kChannelMapping, kHelp}));
  for (const auto& m : menus) EXPECT_EQ(m.style & MNS_NOCHECK, MNS_NOCHECK);
  RECT button{};
  GetWindowRect(GetDlgItem(output->GetHWnd(), IDC_PATH_BUTTON), &button);
  // The menu opens at the lower right corner of its button.
  EXPECT_EQ(menus[2].x, button.right);
  EXPECT_EQ(menus[2].y, button.bottom);
}

TEST_F(PathRollouts, ANameWithoutExtensionTakesTheChosenFiltersFormat) {
  ASSERT_EQ(loadFieldIODll(3, nullptr, "kyx"), 2);  // OpenVDB loads; Field3D cannot initialise here
  IParamMap2* output = open<FireSimObjMax>(PathPanel::kOutputMap);
  ASSERT_NE(output, nullptr);
  // Filters are counted from 1, so 2 is the OpenVDB entry of the list checked below.
  Win32Test::queueFileName(wide(path("fire")), 2);
  choose(output, IDC_PATH_BUTTON, CachePathMenu::kBrowse);
  // The name gets both a frame placeholder and the extension of the filter: "fire" becomes
  // "fire_####.vdb".
  EXPECT_EQ(sim("simoutput"), path("fire_####.vdb"));
  std::vector<Win32Test::ShownFileDialog> shown = Win32Test::shownFileDialogs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].save);
  using Filters = std::vector<std::pair<std::u16string, std::u16string>>;
  // The order matters as well as the content, because the chosen filter number is an index into
  // this list. Field3D, which did not load, has no entry.
  EXPECT_EQ(shown[0].filters, (Filters{{u"Kestrix (*.ekv)", u"*.ekv"}, {u"OpenVDB (*.vdb)", u"*.vdb"}}));

  // The dialog itself: the format of the chosen filter only for a name without extension; a cancelled
  // dialog leaves the format and gives an empty path.
  const struct {
    const char* name;
    bool queued;
    int filter;
    bool chosen;
    int format;
  } cases[] = {{"smoke", true, 2, true, 4},
               {"smoke", true, 1, true, 1},
               {"smoke.ekv", true, 2, true, 5},
               {"", false, 0, false, 5}};
  for (const auto& k : cases) {
    // With no name queued the dialog behaves as if it had been cancelled.
    if (k.queued) Win32Test::queueFileName(wide(path(k.name)), k.filter);
    // The text "x" and the format 5 are there to be replaced. After a cancel the path must be
    // empty but the format must still be 5, so the call clears one and leaves the other.
    KYXUtils::KyxString chosen("x");
    int format = 5;
    EXPECT_EQ(browseCacheFile(nullptr, false, false, chosen, format, nullptr), k.chosen) << k.name;
    EXPECT_EQ(format, k.format) << k.name << " " << k.filter;
    EXPECT_EQ(std::string(chosen.c_str()), k.chosen ? path(k.name) : "");
  }
  // Output names with a placeholder or of another kind; the own format by default.
  const struct {
    // A name that already has a placeholder, <frame04>, gets only the extension. In "fire.txt" the
    // ending is no cache format, so it stays part of the name and the placeholder and extension
    // follow it.
    const char* name;
    int filter;
    std::string stored;
  } outputs[] = {{"fire_<frame04>", 2, path("fire_<frame04>.vdb")},
                 {"fire", 1, path("fire_####.ekv")},
                 {"fire.txt", 1, path("fire.txt_####.ekv")}};
  for (const auto& k : outputs) {
    Win32Test::queueFileName(wide(path(k.name)), k.filter);
    // Index 0 is the output path, stored in simoutput; the next test uses index 1, the input path,
    // stored in inpathraw.
    EXPECT_TRUE(object->browseCachePath(0, 5));
    EXPECT_EQ(sim("simoutput"), k.stored);
  }
}

TEST_F(PathRollouts, AnInputFileOfASequenceStoresTheSequencesPattern) {
  // Two files that differ only in the frame number make a sequence; the third has no companion.
  // They must exist before the dialog is used, and since they hold no real cache, only their names
  // can decide the result.
  for (const char* name : {"fire_0012.ekv", "fire_0013.ekv", "solo_0001.ekv"})
    std::ofstream(path(name)) << "x";
  IParamMap2* input = open<FireSimObjMax>(PathPanel::kInputMap);
  ASSERT_NE(input, nullptr);
  object->simComp()->setString("simoutput", 0, (folder.string() + "/$(nodename)_####.ekv").c_str(), 0);
  Win32Test::queueFileName(wide(path("fire_0012.ekv")));
  choose(input, IDC_PATH_BUTTON, CachePathMenu::kBrowse);
  // The frame number 0012 of the chosen file turns into four placeholders, because fire_0013.ekv
  // lies beside it.
  EXPECT_EQ(rend("inpathraw"), path("fire_####.ekv"));
  const std::vector<Win32Test::ShownFileDialog> shown = Win32Test::shownFileDialogs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_FALSE(shown[0].save);
  // The input follows the output, whose folder exists.
  EXPECT_EQ(shown[0].initialDir, wide(folder.string()));
  // A file without companions stays as chosen.
  Win32Test::queueFileName(wide(path("solo_0001.ekv")));
  EXPECT_TRUE(object->browseCachePath(1, 7));
  EXPECT_EQ(rend("inpathraw"), path("solo_0001.ekv"));
  // Cancelled: nothing changes.
  EXPECT_FALSE(object->browseCachePath(1, 7));
  EXPECT_EQ(rend("inpathraw"), path("solo_0001.ekv"));
}

TEST_F(PathRollouts, ThePathViewShowsTheCurrentFileAndMovesTheCaretOnlyOnAChange) {
  IParamMap2* output = open<FireSimObjMax>(PathPanel::kOutputMap);
  ASSERT_NE(output, nullptr);
  object->simComp()->setString("simoutput", 0, "D:\\a\\fire_####.ekv", 0);
  choose(output, IDC_PATH_BUTTON, CachePathMenu::kShowNames);
  auto* panel = static_cast<PathPanel*>(output->GetUserDlgProc());
  // The first view belongs to the rollout's first path, here simoutput. It was created by the menu
  // command above.
  ViewPathDialog* view = panel->pathViews[0];
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(IsWindowVisible(view->hwnd));
  // Reads the text from the control itself, so the checks see what the user would see. The buffer
  // holds 299 characters and the ending zero.
  auto text = [&] {
    WCHAR buffer[300] = {};
    GetWindowTextW(view->pathControl, buffer, 300);
    return std::string(KYXUtils::KyxString(buffer).c_str());
  };
  // The end of the selection serves as the caret position; where nothing is selected, the two are
  // the same.
  auto caret = [&] {
    DWORD start = 0, end = 0;
    SendMessageW(view->pathControl, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    return static_cast<int>(end);
  };
  EXPECT_EQ(text(), "D:\\a\\fire_0000.ekv");
  // The caret is put at the start by hand, so a refresh that leaves the text unchanged can be told
  // from one that sets it again and moves the caret.
  SendMessageW(view->pathControl, EM_SETSEL, 0, 0);
  view->updatePathView(object, 0, 0);
  EXPECT_EQ(caret(), 0);
  object->simComp()->setString("simoutput", 0, "D:\\b\\fire_####.ekv", 0);
  // Frame 2 fills the four placeholders as 0002. The text has changed now, so the caret goes to
  // its end.
  view->updatePathView(object, 2 * GetTicksPerFrame(), 0);
  EXPECT_EQ(text(), "D:\\b\\fire_0002.ekv");
  EXPECT_EQ(caret(), static_cast<int>(text().size()));
  // The rollouts' refresh at a new time reaches the open view.
  GetCOREInterface()->SetTime(5 * GetTicksPerFrame());
  // The view is not called directly here: the refresh of the rollouts reads the host's current
  // time, frame 5, and passes it on.
  updateStatisticsText(object, getFirstNodeOf(object));
  EXPECT_EQ(text(), "D:\\b\\fire_0005.ekv");
  // The host interface is shared with other tests, so its time is set back.
  GetCOREInterface()->SetTime(0);
  // The button and Esc hide it; a hidden view ignores refreshes.
  SendMessageW(view->hwnd, WM_COMMAND, IDOK, 0);
  EXPECT_FALSE(IsWindowVisible(view->hwnd));
  // Frame 3 would give fire_0003.ekv; the text stays at 0005 because the view is hidden.
  view->updatePathView(object, 3 * GetTicksPerFrame(), 0);
  EXPECT_EQ(text(), "D:\\b\\fire_0005.ekv");
  // Shown again directly, so that Esc has a visible window to hide.
  ShowWindow(view->hwnd, SW_SHOW);
  SendMessageW(view->hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_FALSE(IsWindowVisible(view->hwnd));
}

class ParticleExport : public PathRollouts {
 protected:
  // The mask is stored before the rollout opens, because the rollout fills its controls from it
  // then. Without an argument the simulator's default mask stays.
  IParamMap2* openLiquid(const char* mask = nullptr) {
    LiquidSimObjMax* liquid = nullptr;
    addSimulator(liquid);
    object = liquid;
    if (mask) liquid->simComp()->setString("prt_expmask", 0, mask, 0);
    map = reopen(PathPanel::kOutputMap);
    return map;
  }
  HWND item(int id) { return GetDlgItem(map->GetHWnd(), id); }
  bool checked(int id) { return SendMessageW(item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
  bool enabled(int id) { return IsWindowEnabled(item(id)) != 0; }
  // Chooses a system by its position in the list, which follows the order of the names in the
  // mask: in the default mask 0 is Liquid and 4 is WetMap.
  void select(int index) { ASSERT_TRUE(Win32Test::chooseItem(item(IDC_PRT_SYSTEMS), index)); }

  IParamMap2* map = nullptr;
};

// The expected values in the next test follow this order. The export box comes first, so a loop
// that starts at 1 covers just the channel boxes.
constexpr int kBoxes[] = {IDC_PRT_EXPORT, IDC_PRT_VELOCITY, IDC_PRT_SIZE,     IDC_PRT_AGE,
                          IDC_PRT_COLOR,  IDC_PRT_ID,       IDC_PRT_VISCOSITY};

TEST_F(ParticleExport, TheDefaultMaskShowsPerSystemAndExportSwitchesTheChannels) {
  ASSERT_NE(openLiquid(), nullptr);
  EXPECT_EQ(sim("prt_expmask"), kDefaultMask);
  EXPECT_EQ(SendMessageW(item(IDC_PRT_SYSTEMS), CB_GETCOUNT, 0, 0), 5);
  EXPECT_EQ(SendMessageW(item(IDC_PRT_SYSTEMS), CB_GETCURSEL, 0, 0), 0);
  // Liquid: checked export, velocity, ID; enabled all but size.
  const bool liquidChecked[] = {true, true, false, false, false, true, false};
  const bool liquidEnabled[] = {true, true, false, true, true, true, true};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(checked(kBoxes[i]), liquidChecked[i]) << i;
    EXPECT_EQ(enabled(kBoxes[i]), liquidEnabled[i]) << i;
  }
  // WetMap: colour disabled, viscosity enabled; Mist: viscosity disabled.
  select(4);
  EXPECT_FALSE(enabled(IDC_PRT_COLOR));
  EXPECT_TRUE(enabled(IDC_PRT_VISCOSITY));
  // WetMap's mask 80000404 contains bit 4, so the size box is checked, unlike Liquid's with
  // 80000402.
  EXPECT_TRUE(checked(IDC_PRT_SIZE));
  select(2);
  EXPECT_FALSE(enabled(IDC_PRT_VISCOSITY));
  EXPECT_TRUE(enabled(IDC_PRT_SIZE));

  select(0);
  ASSERT_TRUE(Win32Test::clickButton(item(IDC_PRT_EXPORT)));
  // Only the export bit is cleared, 80000402 to 00000402. The channel bits stay in the text, so
  // the choice of channels is kept while export is off.
  EXPECT_EQ(sim("prt_expmask"),
            "Liquid 00000402 Splashes 80000406 Mist 80000404 Foam 80000406 WetMap 80000404");
  // The export box itself must stay usable, or export could not be switched on again.
  EXPECT_TRUE(enabled(IDC_PRT_EXPORT));
  for (int i = 1; i < 7; ++i) EXPECT_FALSE(enabled(kBoxes[i])) << i;
}

TEST_F(ParticleExport, ATogglingChangesOnlyThatSystemsWordInLowerCase) {
  ASSERT_NE(openLiquid(), nullptr);
  select(3);
  ASSERT_TRUE(Win32Test::clickButton(item(IDC_PRT_SIZE)));
  // Foam loses bit 4 only, 80000406 to 80000402; the other four words stay as they were.
  EXPECT_EQ(sim("prt_expmask"),
            "Liquid 80000402 Splashes 80000406 Mist 80000404 Foam 80000402 WetMap 80000404");
  EXPECT_FALSE(checked(IDC_PRT_SIZE));

  // The rollout is closed before the mask is replaced, so the controls below are filled from the
  // new text when it opens again.
  object->EndEditParams(GetCOREInterface(), END_EDIT_REMOVEUI);
  // Uneven blanks and a capital digit show how much of the text a change rewrites. In 8000040C the
  // bits 4 and 8 are set and 2 is not: size and age, but no velocity.
  object->simComp()->setString("prt_expmask", 0, "Liquid   8000040C  Foam 80000406", 0);
  map = reopen(PathPanel::kOutputMap);
  select(0);
  EXPECT_TRUE(checked(IDC_PRT_SIZE));
  EXPECT_TRUE(checked(IDC_PRT_AGE));
  EXPECT_FALSE(checked(IDC_PRT_VELOCITY));
  ASSERT_TRUE(Win32Test::clickButton(item(IDC_PRT_VELOCITY)));
  // Velocity adds 2, so 40C becomes 40e, written in lower case. The three blanks before the word
  // shrink to one, while the two after it and the entry for Foam stay.
  EXPECT_EQ(sim("prt_expmask"), "Liquid 8000040e  Foam 80000406");
}

TEST_F(ParticleExport, ASystemNameMatchesOnlyAWholeNameWord) {
  // "Map" is also the end of "WetMap", so a plain text search would find the wrong word first.
  ASSERT_NE(openLiquid("WetMap 80000404 Map 80000002"), nullptr);
  EXPECT_EQ(SendMessageW(item(IDC_PRT_SYSTEMS), CB_GETCOUNT, 0, 0), 2);
  select(1);
  EXPECT_TRUE(checked(IDC_PRT_VELOCITY));
  EXPECT_FALSE(checked(IDC_PRT_SIZE));
  ASSERT_TRUE(Win32Test::clickButton(item(IDC_PRT_SIZE)));
  // Bit 4 is added to Map's own word, 80000002 to 80000006, and WetMap's word is unchanged.
  EXPECT_EQ(sim("prt_expmask"), "WetMap 80000404 Map 80000006");

  const struct {
    const char* text;
    const char* name;
    bool found;
    // The expected mask counts only for a name that is found; after a failed search the place is
    // not looked at.
    uint32_t mask;
  } cases[] = {{"WetMap 80000404 Map 80000002", "Map", true, 0x80000002u},
               {"WetMap 80000404", "Map", false, 0},
               {"Splashes 80000406", "Splash", false, 0},
               // A mask word is no name, even when it spells one.
               {"A 0000000b b 00000001", "0000000b", false, 0},
               {"Foam zz", "Foam", false, 0},
               {"Foam", "Foam", false, 0},
               {"", "Foam", false, 0}};
  for (const auto& k : cases) {
    ExportMaskPlace place;
    EXPECT_EQ(findExportMask(k.text, k.name, place), k.found) << k.text;
    if (k.found) {
      EXPECT_EQ(place.mask, k.mask) << k.text;
    }
  }
}

TEST_F(ParticleExport, AFireSmokeOutputRolloutLeavesTheControlsAlone) {
  IParamMap2* output = open<FireSimObjMax>(PathPanel::kOutputMap);
  ASSERT_NE(output, nullptr);
  // The list of particle systems stays empty for this kind of simulator, whereas a liquid one
  // fills it from the mask.
  EXPECT_EQ(SendMessageW(GetDlgItem(output->GetHWnd(), IDC_PRT_SYSTEMS), CB_GETCOUNT, 0, 0), 0);
}

TEST(RolloutWindowRoutines, ListBoxWidthAndPopupMenuStyle) {
  // A child window needs a parent, and the host's main window serves as one; no simulator is
  // involved, so the test does without the fixture.
  HWND list = CreateWindowExW(0, WC_LISTBOXW, u"", WS_CHILD, 0, 0, 100, 100, GetCOREInterface()->GetMAXHWnd(),
                              nullptr, nullptr, nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(getListBoxTextWidth(list, false, 0, nullptr), 0);
  SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u""));
  // An entry with empty text counts like an empty list: the width is 0, without room for the
  // scroll bar or the blanks.
  EXPECT_EQ(getListBoxTextWidth(list, false, 0, nullptr), 0);
  SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"ab"));
  // The widest entry decides the width: "ab" would take 2 x 7 = 14 and "abcd" takes 28.
  SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"abcd"));
  // The stock font is 7 wide: four characters, the scroll bar and a blank each side.
  EXPECT_EQ(getListBoxTextWidth(list, false, 0, nullptr), 4 * 7 + GetSystemMetrics(SM_CXVSCROLL) + 2 * 7);
  DestroyWindow(list);

  HMENU menu = createNoCheckPopupMenu();
  MENUINFO info{};
  // GetMenuInfo needs the size of the structure and a mask of the wanted fields before the call;
  // only the style is asked for here.
  info.cbSize = sizeof info;
  info.fMask = MIM_STYLE;
  ASSERT_TRUE(GetMenuInfo(menu, &info));
  EXPECT_EQ(info.dwStyle, static_cast<DWORD>(MNS_NOCHECK));
  EXPECT_EQ(GetMenuItemCount(menu), 0);
  // The menu is not attached to a window, so nothing else destroys it.
  DestroyMenu(menu);
}

}  // namespace
