#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "max/helpers/NodeProps.h"
#include "max/runcontrol/ui/HostStartup.h"
#include "max/simulator/IniSettings.h"
#include "max/simulator/QuadMenuScript.h"
#include "max/simulator/SharedCacheFrames.h"
#include "platform/host/MAXScript.h"
#include "platform/host/MenuMan.h"
#include "tests/max/simulator/SettingsFixture.h"

namespace {

using HostStartup = SettingsFixture;

int countTexts(const std::vector<std::u16string>& texts, const std::u16string& part) {
  return static_cast<int>(std::count_if(texts.begin(), texts.end(), [&](const std::u16string& text) {
    return text.find(part) != std::u16string::npos;
  }));
}

TEST_F(HostStartup, ASecondStartupInstallsNothingMore) {
  HostTest::clearExecutedScripts();
  HostTest::clearMenus();
  setIniSettingInt(kPFlowSection, kNumberCachedFramesKey, 12);
  onSystemStartup(nullptr, nullptr);
  onSystemStartup(nullptr, nullptr);

  const auto texts = HostTest::executedScripts();
  EXPECT_EQ(countTexts(texts, u"macroScript KYXProperties"), 1);
  ASSERT_EQ(HostTest::macroScriptDefinitions().size(), 1u);
  const auto macro = HostTest::macroScriptDefinitions()[0];
  EXPECT_EQ(macro.name, u"KYXProperties");
  EXPECT_EQ(macro.category, u"RedodarEV");
  EXPECT_EQ(macro.buttonText, u"Object Properties");
  EXPECT_FALSE(HostTest::scriptFailed());
  const auto items = HostTest::menuItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].quadMenu, u"nonePressed");
  EXPECT_EQ(items[0].menu, 1);
  EXPECT_EQ(items[0].macro, u"KYXProperties");
  // The shared Particle Flow frames are as many as the preference asks.
  EXPECT_EQ(getSharedCacheFrames().count, 12);
  // The macroScript's command is a global function from now on.
  EXPECT_TRUE(ExecuteMAXScriptScript(u"KYXObjProp()", 0, TRUE));
  trimSharedCacheFrames(kMinSharedCacheFrames);
  HostTest::clearMenus();
}

// Start-up sizes the shared frame list once a process, so each settings file is read by a start-up of its own
// process. Whatever number the file holds, the list stays within the preference's range of 2 to 1000 entries
// (8 bytes each: a list of 100,000,000 cost 800 MB and most of a minute at start-up).
TEST_F(HostStartup, TheSettingsFileCannotSizeTheSharedFramesBeyondTheirRange) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* stored;
    int entries;
  };
  const Case cases[] = {{"100000000", 1000}, {"2147483647", 1000}, {"99999999999999999999999", 1000},
                        {"1000", 1000},      {"-2147483648", 2},   {"1", 2},
                        {"many", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::filesystem::path ini = iniPath();
    std::filesystem::create_directories(ini.parent_path());
    std::ofstream(ini, std::ios::binary) << "[PFLOW]\r\nNumberCachedFrames=" << c.stored << "\r\n";
    const std::string expected = "shared frames: " + std::to_string(c.entries) + "\n";
    EXPECT_EXIT(
        {
          onSystemStartup(nullptr, nullptr);
          std::fprintf(stderr, "shared frames: %d\n", getSharedCacheFrames().count);
          std::fflush(stderr);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), expected);
  }
}

TEST(QuadMenuScript, AnItemOfTheSameTitleKeepsTheMenuAsItIs) {
  HostTest::clearMenus();
  ASSERT_TRUE(ExecuteMAXScriptScript(
      u"macroScript KyxTestMacro category:\"RedodarEV\" buttontext:\"&Export\" ( print 1 )", 0, TRUE));
  KYXUtils::KyxString text = makeQuadMenuItemScript("KyxTestMacro", "E&xport", "RedodarEV");
  ASSERT_TRUE(ExecuteMAXScriptScript(text.getWide(), 0, TRUE));
  ASSERT_TRUE(ExecuteMAXScriptScript(text.getWide(), 0, TRUE));
  const auto items = HostTest::menuItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, u"&Export");
  EXPECT_EQ(items[0].category, u"RedodarEV");
  HostTest::clearMenus();
}

std::vector<INode*> opened;
bool onlyNamedBody(INode* node) {
  return std::u16string(node->GetName()).starts_with(u"Body");
}
void openDialog() {
  auto& pending = pendingPropertyNodes();
  for (int i = 0; i < pending.count; ++i) opened.push_back(pending.data[i]);
  pending.setSize(0);
}

TEST_F(HostStartup, ObjectPropertiesTakeTheSelectedPossibleBodies) {
  Interface* ip = GetCOREInterface();
  INode* body = ip->CreateObjectNode(nullptr, u"Body");
  INode* other = ip->CreateObjectNode(nullptr, u"Source");
  ip->SelectNode(body, 0);
  ip->SelectNode(other, 0);
  opened.clear();

  // The helper objects' own test: nodes without an object never qualify.
  setNodePropertiesCommand(nullptr, nullptr);
  EXPECT_EQ(KYXObjProp_cf(nullptr, 0), &ok);
  EXPECT_EQ(pendingPropertyNodes().count, 0);

  setNodePropertiesCommand(onlyNamedBody, openDialog);
  EXPECT_EQ(KYXObjProp_cf(nullptr, 0), &ok);
  EXPECT_EQ(opened, std::vector<INode*>{body});
  EXPECT_EQ(pendingPropertyNodes().count, 0);

  // With no body selected the dialog stays closed.
  ip->DeSelectNode(body);
  opened.clear();
  KYXObjProp_cf(nullptr, 0);
  EXPECT_TRUE(opened.empty());
  setNodePropertiesCommand(nullptr, nullptr);
}

}  // namespace
