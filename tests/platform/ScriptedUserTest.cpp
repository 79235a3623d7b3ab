// Pop-up menus, file dialogs and launches of other programs, answered and recorded by the scripted user.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

// Checks menus, file dialogs and program launches without a person at the screen. A test queues an
// answer, makes the call, then reads the record of what was shown; a call with nothing queued
// behaves as if the user had cancelled. Queues and records are global, so the fixtures clear them
// on both sides of a test. This fixture's menu has four entries: 9679 enabled, a separator, 9680
// greyed and a submenu holding 9681. ShellExecuteW needs no answer and is only recorded.
struct PopupMenus : ::testing::Test {
  HMENU menu = nullptr;
  void SetUp() override {
    Win32Test::clearMenus();
    menu = CreatePopupMenu();
    // MIM_STYLE marks the style as the one field to apply; the zeros after it are ignored.
    MENUINFO info{sizeof(MENUINFO), MIM_STYLE, MNS_NOCHECK, 0, nullptr, 0, 0};
    ASSERT_TRUE(SetMenuInfo(menu, &info));
    AppendMenuW(menu, MF_STRING, 9679, u"Load...");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING | MF_GRAYED, 9680, u"Save...");
    HMENU sub = CreatePopupMenu();
    AppendMenuW(sub, MF_STRING, 9681, u"Preset 0");
    // With MF_POPUP the id argument carries the submenu's handle. The submenu then belongs to
    // menu, and DestroyMenu in TearDown frees both.
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), u"Presets");
  }
  void TearDown() override {
    DestroyMenu(menu);
    Win32Test::clearMenus();
  }
};

TEST_F(PopupMenus, TrackPopupMenuAnswersTheQueuedIdAndZeroWhenNoneIsQueued) {
  Win32Test::queueMenuChoice(9679);
  // TPM_RETURNCMD turns the return value into the chosen id, with 0 for no choice.
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, 120, 48, 0, nullptr, nullptr), 9679);
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr), 0);
  auto shown = Win32Test::shownMenus();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].x, 120);
  EXPECT_EQ(shown[0].y, 48);
  EXPECT_EQ(shown[0].style, MNS_NOCHECK);
  EXPECT_EQ(shown[0].chosen, 9679u);
  ASSERT_EQ(shown[0].items.size(), 4u);
  EXPECT_EQ(shown[0].items[0].text, u"Load...");
  EXPECT_EQ(shown[0].items[1].flags, static_cast<UINT>(MF_SEPARATOR));
  EXPECT_EQ(shown[1].chosen, 0u);
  EXPECT_EQ(GetMenuItemCount(menu), 4);
}

TEST_F(PopupMenus, OnlyEnabledItemsCanBeChosenSubMenusIncluded) {
  // 9681 is found only by searching the submenu, 9680 is greyed, and 4242 is in no menu; the last
  // two come back as 0.
  struct Case {
    UINT queued;
    int answer;
  } cases[] = {{9681, 9681}, {9680, 0}, {4242, 0}};
  for (const Case& c : cases) {
    Win32Test::queueMenuChoice(c.queued);
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr), c.answer) << c.queued;
  }
}

LRESULT CALLBACK plainUserProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  return DefWindowProcW(h, m, w, l);
}

TEST_F(PopupMenus, WithoutReturnCommandTheChoiceIsPostedToTheOwner) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = plainUserProc;
  wc.lpszClassName = u"KyxMenuOwner";
  RegisterClassExW(&wc);
  HWND owner = CreateWindowExW(0, wc.lpszClassName, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  Win32Test::queueMenuChoice(9679);
  // Here the result only says that the call worked. The id arrives in the low word of a WM_COMMAND
  // in the owner's queue.
  EXPECT_TRUE(TrackPopupMenu(menu, TPM_LEFTALIGN, 5, 5, 0, owner, nullptr));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, owner, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_COMMAND));
  EXPECT_EQ(LOWORD(msg.wParam), 9679);
  // Takes the wake the post gave this thread, so that later message waits of this program start quiet.
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT);
  // The window goes first, as a class can't be unregistered while a window of it exists.
  DestroyWindow(owner);
  UnregisterClassW(wc.lpszClassName, nullptr);
}

// Prepares one request for the open and save dialogs. ofn points at the file member, so a chosen
// path lands there unless a test sets another buffer.
struct FileDialogs : ::testing::Test {
  WCHAR file[MAX_PATH] = {};
  OPENFILENAMEW ofn{};
  void SetUp() override {
    Win32Test::clearFileDialogs();
    ofn.lStructSize = sizeof ofn;
    // Pairs of label and pattern, each string ended by a null and the list by an empty string, for
    // which the literal's own terminator serves.
    ofn.lpstrFilter = u"Kestrix cache (*.ekv)\0*.ekv\0OpenVDB (*.vdb)\0*.vdb\0";
    // Filters count from 1, so this is the *.ekv pair.
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrInitialDir = u"C:\\shots";
    ofn.lpstrDefExt = u"ekv";
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_EXPLORER;
  }
  void TearDown() override { Win32Test::clearFileDialogs(); }
};

TEST_F(FileDialogs, SaveAnswersTheQueuedNameWithTheDefaultExtensionWhenItHasNone) {
  // A bare name gets the initial folder, and one without an extension gets the default, even with
  // filter 2 chosen: "fire" becomes C:\shots\fire.ekv. The extension starts after the dot at index
  // 13, so at 14. A queued index of 0 keeps the filter.
  struct Case {
    std::u16string queued;
    DWORD index;
    std::u16string path;
    DWORD filterIndex;
    WORD extension;
  } cases[] = {
      {u"fire", 2, u"C:\\shots\\fire.ekv", 2, 14},
      {u"fire.vdb", 0, u"C:\\shots\\fire.vdb", 1, 14},
      {u"D:\\out\\smoke", 0, u"D:\\out\\smoke.ekv", 1, 13},
  };
  for (const Case& c : cases) {
    // The call writes the chosen filter back, so the 2 of the first case would carry over.
    ofn.nFilterIndex = 1;
    Win32Test::queueFileName(c.queued, c.index);
    ASSERT_TRUE(GetSaveFileNameW(&ofn));
    EXPECT_EQ(std::u16string(file), c.path);
    EXPECT_EQ(ofn.nFilterIndex, c.filterIndex);
    EXPECT_EQ(ofn.nFileExtension, c.extension);
    // The offset is where the bare name starts: 9 after "C:\shots\", 7 after "D:\out\".
    EXPECT_EQ(std::u16string(file + ofn.nFileOffset), c.path.substr(c.path.find_last_of(u'\\') + 1));
  }
  auto shown = Win32Test::shownFileDialogs();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_TRUE(shown[0].save);
  ASSERT_EQ(shown[0].filters.size(), 2u);
  EXPECT_EQ(shown[0].filters[1].first, u"OpenVDB (*.vdb)");
  EXPECT_EQ(shown[0].filters[1].second, u"*.vdb");
  EXPECT_EQ(shown[0].initialDir, u"C:\\shots");
  EXPECT_EQ(shown[0].defExt, u"ekv");
}

TEST_F(FileDialogs, NothingQueuedIsACancel) {
  file[0] = 0;
  EXPECT_FALSE(GetSaveFileNameW(&ofn));
  // No error code, so the caller can tell a cancel from a failure.
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_EQ(file[0], 0);
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  auto shown = Win32Test::shownFileDialogs();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(shown[0].cancelled);
  EXPECT_FALSE(shown[1].save);
}

TEST_F(FileDialogs, ANameLongerThanTheBufferFailsWithTheSizeNeeded) {
  WCHAR small[8] = {};
  ofn.lpstrFile = small;
  ofn.nMaxFile = 8;
  // The queued name is a full path with an extension, so neither default is needed.
  ofn.lpstrInitialDir = nullptr;
  ofn.lpstrDefExt = nullptr;
  Win32Test::queueFileName(u"C:\\a\\b.ekv");
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
  // The first element receives the size needed: 10 characters and the terminator, against a buffer
  // of 8.
  EXPECT_EQ(small[0], 11);
}

TEST_F(FileDialogs, AnExistingFileBringsTheOverwriteQuestion) {
  auto folder = std::filesystem::temp_directory_path() / "kyx-file-dialog";
  std::filesystem::create_directories(folder);
  // Maps the C: drive to the folder, so that C:\old.ekv is the file created next.
  Win32Test::setDriveRoot(folder.string());
  std::FILE* f = std::fopen((folder / "old.ekv").string().c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ofn.lpstrInitialDir = u"C:\\";
  // Answers are taken in the order queued: the first save gets the existing file, the second a new
  // name.
  Win32Test::queueFileName(u"old");
  Win32Test::queueFileName(u"new");
  ASSERT_TRUE(GetSaveFileNameW(&ofn));
  ASSERT_TRUE(GetSaveFileNameW(&ofn));
  auto shown = Win32Test::shownFileDialogs();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].chosen, u"C:\\old.ekv");
  // The question is recorded, but the save still succeeds. OFN_OVERWRITEPROMPT from SetUp asks for
  // it.
  EXPECT_TRUE(shown[0].overwriteAsked);
  EXPECT_FALSE(shown[1].overwriteAsked);
  Win32Test::setDriveRoot("");
  std::filesystem::remove_all(folder);
}

TEST(ShellLaunches, ShellExecuteRunsNothingAndIsRecordedWithItsVerbAndFile) {
  Win32Test::clearShellLaunches();
  auto marker = std::filesystem::temp_directory_path() / "kyx-shell-ran";
  // A marker left by an earlier run would look as if the command had been executed.
  std::filesystem::remove(marker);
  std::u16string command = u"/bin/sh";
  HINSTANCE result = ShellExecuteW(nullptr, u"open", command.c_str(), u"-c \"touch /tmp/kyx-shell-ran\"",
                                   nullptr, SW_SHOWNORMAL);
  // ShellExecuteW reports success as a value above 32; the handle is a number here, not a module.
  EXPECT_GT(reinterpret_cast<INT_PTR>(result), 32);
  ShellExecuteW(nullptr, u"open", u"https://example.com/docs/resim", nullptr, nullptr, SW_SHOW);
  auto launches = Win32Test::shellLaunches();
  // Both calls are recorded in order, a program and a web address alike, with the wide arguments
  // kept as narrow text.
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0].operation, "open");
  EXPECT_EQ(launches[0].file, "/bin/sh");
  EXPECT_EQ(launches[0].show, SW_SHOWNORMAL);
  EXPECT_EQ(launches[1].file, "https://example.com/docs/resim");
  EXPECT_FALSE(std::filesystem::exists(marker));
  Win32Test::clearShellLaunches();
}

}  // namespace
