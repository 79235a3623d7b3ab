/*
 * Checks the settings file from three sides: defaults answered for absent keys, values read back
 * and compared with the exact bytes on disk, and a dialog's spinner value that is stored and then
 * sizes the shared cache frames. The fixture supplies the path of the file. The dialog test
 * changes frames that outlive it, so it trims them before it ends.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "SettingsFixture.h"
#include "kyxutils/KyxDlgCtor.h"
#include "max/simulator/IniSettings.h"
#include "max/simulator/SharedCacheFrames.h"
#include "platform/win32/Dialogs.h"
#include "platform/win32/TestHooks.h"

namespace {

using IniSettings = SettingsFixture;

// Binary mode keeps each \r\n as it is on disk; text mode on Windows would hand back \n and the
// comparison of line ends would fail.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(IniSettings, MissingKeysAnswerTheirDefaults) {
  struct Case {
    const char* section;
    const char* key;
    int fallback;
  };
  const Case cases[] = {{kPreviewSection, kBillboardedIconsKey, kBillboardedIconsDefault},
                        {kLoggingSection, kWriteLogPresetsKey, kWriteLogPresetsDefault},
                        {kKeyboardSection, kEscToStopTheSimKey, kEscToStopTheSimDefault},
                        {kPFlowSection, kNumberCachedFramesKey, kNumberCachedFramesDefault}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(getIniSettingInt(c.section, c.key, c.fallback), c.fallback);
  }
  // The loop compares each default with itself, so only this line notices a changed number.
  EXPECT_EQ(kNumberCachedFramesDefault, 50);
  EXPECT_STREQ(getIniSetting("PFLOW", "Nothing", "fallback").c_str(), "fallback");
}

TEST_F(IniSettings, WrittenValuesReadBackFromTheSettingsFile) {
  setIniSettingInt(kKeyboardSection, kEscToStopTheSimKey, 0);
  setIniSettingInt(kPFlowSection, kNumberCachedFramesKey, 7);
  // The fallbacks 1 and 50 differ from the stored 0 and 7, so an answer taken from the fallback
  // would fail here.
  EXPECT_EQ(getIniSettingInt(kKeyboardSection, kEscToStopTheSimKey, 1), 0);
  EXPECT_EQ(getIniSettingInt(kPFlowSection, kNumberCachedFramesKey, 50), 7);
  // The file sits in the configuration folder under its own name, one section per preference group.
  EXPECT_EQ(fileText(iniPath()), "[KEYBOARD]\r\nEscToStopTheSim=0\r\n[PFLOW]\r\nNumberCachedFrames=7\r\n");

  setIniSetting(kLoggingSection, kWriteLogPresetsKey, "yes");
  EXPECT_STREQ(getIniSetting(kLoggingSection, kWriteLogPresetsKey, "0").c_str(), "yes");
  // A text that is no number reads as 0.
  EXPECT_EQ(getIniSettingInt(kLoggingSection, kWriteLogPresetsKey, 1), 0);
}

// Handles no message itself; the responder set in the test does the dialog's work.
INT_PTR CALLBACK quietProc(HWND, UINT, WPARAM, LPARAM) {
  return FALSE;
}

TEST_F(IniSettings, TheCachedFramesSpinnerIsStoredAndSizesTheSharedFrames) {
  KYXUtils::KyxDlgCtor dialog;
  dialog.setDialog(u"Preferences", 0, 0, 200, 100, 0, 0, 0);
  dialog.addControl(KYXUtils::KyxDlgCtor::kEdit, kCachedFramesSpinnerId, u"9", 0, 10, 10, 40, 12);
  void* bytes = dialog.buildTemplate();
  ASSERT_NE(bytes, nullptr);
  // The preference is applied while the edit control still exists, and EndDialog then lets the
  // modal call return IDOK without any input.
  Win32Test::setDialogResponder([](HWND window, UINT message) {
    if (message != WM_INITDIALOG) return;
    applyCachedFramesPreference(window);
    EndDialog(window, IDOK);
  });
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, static_cast<LPCDLGTEMPLATEW>(bytes), nullptr, quietProc, 0),
            IDOK);
  // Cleared so that a later dialog is not answered by this lambda.
  Win32Test::setDialogResponder(nullptr);
  free(bytes);
  EXPECT_EQ(getIniSettingInt(kPFlowSection, kNumberCachedFramesKey, 50), 9);
  EXPECT_EQ(getSharedCacheFrames().count, 9);
  // Gives back the frames above the minimum, so later tests don't start with nine.
  trimSharedCacheFrames(kMinSharedCacheFrames);
}

}  // namespace
