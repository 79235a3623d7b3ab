// The About and Preferences dialogs as a person meets them: opened from a script through IKestrix on an
// interactive host, with the scripted person clicking, typing and reading the controls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "SettingsFixture.h"
#include "gui/win32/WebStaticData.h"
#include "kyxutils/KyxString.h"
#include "kyxutils/Version.h"
#include "max/simulator/IniSettings.h"
#include "max/simulator/KestrixStaticInterface.h"
#include "max/simulator/PluginDialogs.h"
#include "max/simulator/SharedCacheFrames.h"
#include "platform/host/IColorManager.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/win32/Dialogs.h"
#include "platform/win32/Module.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"

namespace {

std::u16string controlText(HWND dialog, int id) {
  WCHAR buffer[256] = {};
  GetDlgItemTextW(dialog, id, buffer, 256);
  return buffer;
}

class PluginDialogs : public SettingsFixture {
 protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    (void)kestrixStaticInterface();  // the interface's object file is linked in
    HostTest::setInteractive(true);
    GetCOREInterface()->EnableAccelerators();
    Win32Test::clearProcessLaunches();
    HostTest::clearRedraws();
  }
  void TearDown() override {
    Win32Test::setDialogResponder(nullptr);
    HostTest::setInteractive(false);
    HostTest::setAppFrameColorTheme(IColorManager::kDarkTheme);
    GetCOREInterface()->EnableAccelerators();
    unsetenv("SystemDrive");
    trimSharedCacheFrames(kMinSharedCacheFrames);
    SettingsFixture::TearDown();
  }
  // The person acts once the dialog is shown; opening it is a line of script, as the user gives it.
  void openFromScript(const char16_t* script, std::function<void(HWND)> person) {
    bool seen = false;
    Win32Test::setDialogResponder([&](HWND dialog, UINT message) {
      if (message != WM_INITDIALOG) return;
      seen = true;
      person(dialog);
    });
    const size_t opened = Win32Test::dialogsOpened();
    ExecuteMAXScriptScript(script, 0, FALSE);
    Win32Test::setDialogResponder(nullptr);
    EXPECT_TRUE(seen);
    EXPECT_EQ(Win32Test::dialogsOpened(), opened + 1);
  }
};

TEST_F(PluginDialogs, PreferencesShowTheStoredValuesOrTheDefaults) {
  struct Case {
    bool stored;
    UINT billboard, logPresets, escStops;
    const char16_t* frames;
  };
  // Nothing stored shows the defaults 1, 0, 1 and 50.
  const Case cases[] = {{false, BST_CHECKED, BST_UNCHECKED, BST_CHECKED, u"50"},
                        {true, BST_UNCHECKED, BST_CHECKED, BST_UNCHECKED, u"77"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    if (c.stored) {
      setIniSettingInt(kPreviewSection, kBillboardedIconsKey, 0);
      setIniSettingInt(kLoggingSection, kWriteLogPresetsKey, 1);
      setIniSettingInt(kKeyboardSection, kEscToStopTheSimKey, 0);
      setIniSettingInt(kPFlowSection, kNumberCachedFramesKey, 77);
    }
    openFromScript(u"IKestrix.showPreferencesDialog()", [&](HWND dialog) {
      EXPECT_EQ(IsDlgButtonChecked(dialog, kPreferencesBillboardedIconsId), c.billboard);
      EXPECT_EQ(IsDlgButtonChecked(dialog, kPreferencesWriteLogPresetsId), c.logPresets);
      EXPECT_EQ(IsDlgButtonChecked(dialog, kPreferencesEscToStopId), c.escStops);
      EXPECT_EQ(controlText(dialog, kPreferencesCachedFramesEditId), c.frames);
      EXPECT_TRUE(Win32Test::clickButton(GetDlgItem(dialog, IDOK)));
    });
  }
}

TEST_F(PluginDialogs, ThePersonsChangesAreStoredAsTheyAreMade) {
  setIniSettingInt(kLoggingSection, kWriteLogPresetsKey, 1);
  setIniSettingInt(kPreviewSection, kBillboardedIconsKey, 0);
  openFromScript(u"IKestrix.showPreferencesDialog()", [&](HWND dialog) {
    ASSERT_TRUE(Win32Test::clickButton(GetDlgItem(dialog, kPreferencesWriteLogPresetsId)));
    EXPECT_EQ(getIniSettingInt(kLoggingSection, kWriteLogPresetsKey, -1), 0);
    ASSERT_TRUE(Win32Test::clickButton(GetDlgItem(dialog, kPreferencesEscToStopId)));
    EXPECT_EQ(getIniSettingInt(kKeyboardSection, kEscToStopTheSimKey, -1), 0);
    // Billboarded icons show at once: the viewports are redrawn.
    ASSERT_TRUE(Win32Test::clickButton(GetDlgItem(dialog, kPreferencesBillboardedIconsId)));
    EXPECT_EQ(getIniSettingInt(kPreviewSection, kBillboardedIconsKey, -1), 1);
    EXPECT_EQ(HostTest::redraws().size(), 1u);

    // Typed numbers are held within 2 to 1000, and the shared frame cache follows.
    HWND edit = GetDlgItem(dialog, kPreferencesCachedFramesEditId);
    ASSERT_TRUE(Win32Test::typeText(edit, u"5000"));
    EXPECT_EQ(getIniSettingInt(kPFlowSection, kNumberCachedFramesKey, -1), 1000);
    EXPECT_EQ(controlText(dialog, kPreferencesCachedFramesEditId), u"1000");
    ASSERT_TRUE(Win32Test::typeText(edit, u"1"));
    EXPECT_EQ(getIniSettingInt(kPFlowSection, kNumberCachedFramesKey, -1), 2);
    ASSERT_TRUE(Win32Test::typeText(edit, u"12"));
    EXPECT_EQ(getIniSettingInt(kPFlowSection, kNumberCachedFramesKey, -1), 12);
    EXPECT_EQ(getSharedCacheFrames().count, 12);

    // Focus on the dialog turns the host's shortcuts off.
    SendMessageW(dialog, WM_ACTIVATE, MAKEWPARAM(WA_CLICKACTIVE, 0), 0);
    EXPECT_FALSE(GetCOREInterface()->AreAcceleratorsEnabled());
    EXPECT_TRUE(Win32Test::clickButton(GetDlgItem(dialog, IDOK)));
  });
}

// The log folder's button starts the file browser itself: "&" and quotes in the path reach it inside its one
// argument, and no command processor reads the line.
TEST_F(PluginDialogs, TheLogFolderButtonStartsTheBrowserWithThePathAsOneArgument) {
  setenv("SystemDrive", "C:\\Odd & \"Co\"", 1);
  openFromScript(u"IKestrix.showPreferencesDialog()", [&](HWND dialog) {
    EXPECT_TRUE(Win32Test::clickButton(GetDlgItem(dialog, kPreferencesLogFolderId)));
    EXPECT_TRUE(Win32Test::clickButton(GetDlgItem(dialog, IDOK)));
  });
  const std::vector<Win32Test::ProcessLaunch> launches = Win32Test::processLaunches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].commandLine,
            "explorer.exe \"/n,/select,C:\\Odd & \\\"Co\\\"\\TavixKestrix\\TavixKestrix 3ds Max 2022.log\"");
  EXPECT_TRUE(Win32Test::shellLaunches().empty());
}

TEST(PluginDialogCommandLine, BackslashesBeforeAQuoteAreDoubled) {
  const struct {
    const char16_t* path;
    const char16_t* line;
  } cases[] = {
      {u"C:\\Logs\\a.log", u"explorer.exe \"/n,/select,C:\\Logs\\a.log\""},
      // A path ending in a backslash must not escape the closing quote.
      {u"C:\\Logs\\", u"explorer.exe \"/n,/select,C:\\Logs\\\\\""},
      {u"C:\\a\\\"b", u"explorer.exe \"/n,/select,C:\\a\\\\\\\"b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(logFolderCommandLine(c.path), c.line);
}

HINSTANCE thisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&thisModule), &module);
  return module;
}

TEST_F(PluginDialogs, AboutShowsTitleVersionAndTheThemesLogo) {
  // The two logos differ in size and colour, so the one shown tells which was loaded.
  const COLORREF darkLogo = RGB(200, 30, 30), lightLogo = RGB(30, 30, 200);
  const HINSTANCE module = thisModule();
  Win32Test::registerBitmapResource(module, kAboutLogoDarkBitmap, 6, 4, std::vector<COLORREF>(24, darkLogo));
  Win32Test::registerBitmapResource(module, kAboutLogoLightBitmap, 10, 5,
                                    std::vector<COLORREF>(50, lightLogo));
  ASSERT_TRUE(KYXUtils::registerWebStaticClass(module, nullptr));
  const struct {
    IColorManager::AppFrameColorTheme theme;
    int width, height;
    COLORREF colour;
  } cases[] = {{IColorManager::kDarkTheme, 6, 4, darkLogo}, {IColorManager::kLightTheme, 10, 5, lightLogo}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theme);
    HostTest::setAppFrameColorTheme(c.theme);
    openFromScript(u"IKestrix.showAboutDialog()", [&](HWND dialog) {
      EXPECT_EQ(controlText(dialog, kAboutVersionId), std::u16string(KYXUtils::getVersionString().getWide()));
      EXPECT_EQ(controlText(dialog, kAboutTitleId), u"Tavix Kestrix 2 for 3ds Max 2022 / Lumo 5.x");
      HWND logo = GetDlgItem(dialog, kAboutLogoId);
      char className[64] = {};
      GetClassNameA(logo, className, 64);
      EXPECT_STREQ(className, "TavixWebStatic");
      const Win32Test::Picture picture = Win32Test::captureWindow(logo, false);
      EXPECT_EQ(picture.width, c.width);
      EXPECT_EQ(picture.height, c.height);
      EXPECT_EQ(picture.at(c.width / 2, c.height / 2), c.colour);
      SendMessageW(dialog, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), 0);
      EXPECT_FALSE(GetCOREInterface()->AreAcceleratorsEnabled());
      GetCOREInterface()->EnableAccelerators();
      EXPECT_TRUE(Win32Test::clickButton(GetDlgItem(dialog, IDOK)));
    });
  }
  KYXUtils::unregisterWebStaticClass();
}

// A host without a user interface cannot answer a modal dialog: nothing is opened there.
TEST_F(PluginDialogs, AHeadlessHostOpensNoDialog) {
  HostTest::setInteractive(false);
  const size_t opened = Win32Test::dialogsOpened();
  ExecuteMAXScriptScript(u"IKestrix.showAboutDialog()\nIKestrix.showPreferencesDialog()", 0, FALSE);
  EXPECT_EQ(Win32Test::dialogsOpened(), opened);
}

}  // namespace
