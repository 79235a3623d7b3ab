// The thinkingParticles bridge with the project's companion library beside the test program: loaded only
// where thinkingParticles is installed, bound by its five entries, its descriptors appended, its version
// answer warned about, its cached frames released on scene changes.
#include "max/render/ThinkingParticlesBridge.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "max/render/RendererBridge.h"
#include "platform/host/ClassDesc.h"
#include "platform/host/Interface.h"
#include "platform/host/Notify.h"
#include "platform/win32/Module.h"
#include "tests/kyxutils/LogTestSupport.h"

namespace {

namespace fs = std::filesystem;

// The test folders are ASCII.
std::string tpTestNarrow(const std::u16string& text) {
  return std::string(text.begin(), text.end());
}

std::u16string tpTestWide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

class ThinkingParticlesBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { forgetThinkingParticlesBridge(); }
  void TearDown() override {
    forgetThinkingParticlesBridge();
    HostTest::setPlugInEntries({});
    unsetenv("KYX_TP_VERSION_SUPPORTED");
  }
  void installThinkingParticles() { HostTest::setPlugInEntries({{u"thinkingParticles 6.7", u"C:\\tp"}}); }
  std::string companionCalls() {
    auto fn = reinterpret_cast<const char* (*)()>(
        GetProcAddress(thinkingParticlesBridgeModule(), "thinkingParticlesKyxCalls"));
    return fn ? fn() : "";
  }
  void clearCompanionCalls() {
    auto fn = reinterpret_cast<void (*)()>(
        GetProcAddress(thinkingParticlesBridgeModule(), "thinkingParticlesKyxClear"));
    if (fn) fn();
  }

  KYXUtils::KyxArray<ClassDesc*> classes;
};

TEST_F(ThinkingParticlesBridgeTest, PresentByItsClassOrAPlugInEntryNamedForIt) {
  struct Case {
    std::vector<HostTest::PlugInEntry> entries;
    bool present;
  };
  const Case cases[] = {
      {{}, false},
      {{{u"thinkingParticles 6.7", u"C:\\tp"}}, true},
      {{{u"Krakatoa", u"C:\\k"}, {u"thinkingParticles", u"C:\\tp"}}, true},
      {{{u"thinking", u"C:\\tp"}}, false},
      {{{u"thinkingParticle", u"C:\\tp"}}, false},
      {{{u"ThinkingParticles 6.7", u"C:\\tp"}}, false},
  };
  for (const Case& c : cases) {
    HostTest::setPlugInEntries(c.entries);
    EXPECT_EQ(isThinkingParticlesPresent(), c.present) << c.entries.size();
  }
}

TEST_F(ThinkingParticlesBridgeTest, WithoutThinkingParticlesTheLibraryBesideThePlugInIsNotLoaded) {
  ASSERT_TRUE(
      fs::exists(fs::path(tpTestNarrow(rendererBridgeModuleFolder())) / "libthinking_particles_kyx.so"));
  attachThinkingParticlesBridge(classes);
  EXPECT_FALSE(isThinkingParticlesBridgeLoaded());
  EXPECT_EQ(classes.count, 0);
}

// Installed and found too old by the library: loaded with the frame loader handed over, three descriptors
// appended, the operators registered, and the warning shown once; found supported, no warning.
TEST_F(ThinkingParticlesBridgeTest, AttachLoadsTheLibraryAndWarnsOnceOfAnUnsupportedVersion) {
  installThinkingParticles();
  for (bool supported : {false, true}) {
    forgetThinkingParticlesBridge();
    setenv("KYX_TP_VERSION_SUPPORTED", supported ? "1" : "0", 1);
    classes.setSize(2);
    const size_t mark = KyxTest::logMark();
    attachThinkingParticlesBridge(classes);
    ASSERT_TRUE(isThinkingParticlesBridgeLoaded());
    ASSERT_EQ(classes.count, 5);
    for (int i = 2; i < 5; ++i) {
      ASSERT_NE(classes[i], nullptr);
      EXPECT_EQ(classes[i]->SuperClassID(), HELPER_CLASS_ID);
    }
    EXPECT_NE(classes[2], classes[3]);
    const std::string log = KyxTest::logSince(mark);
    size_t shown = 0;
    for (size_t at = log.find(kThinkingParticlesVersionWarning); at != std::string::npos;
         at = log.find(kThinkingParticlesVersionWarning, at + 1))
      ++shown;
    EXPECT_EQ(shown, supported ? 0u : 1u) << log;
    EXPECT_NE(companionCalls().find("setFrameLoader 1\ngetTPOperatorsClassDesc 0\nregisterTPOperators 0\n"),
              std::string::npos)
        << companionCalls();
    clearCompanionCalls();
  }
}

// A library lacking the five entries (the renderer companion of the tests, under the bridge's file name) is
// left unused.
TEST_F(ThinkingParticlesBridgeTest, ALibraryWithoutTheFiveEntriesIsLeftOut) {
  const fs::path folder = fs::temp_directory_path() / ("kyx-tp-bridge-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  fs::copy_file(fs::path(KYX_LUMO_DOUBLE_DIR) / "libredodarev_lumo.so",
                folder / "libthinking_particles_kyx.so", fs::copy_options::overwrite_existing);
  EXPECT_FALSE(loadThinkingParticlesBridgeFrom(tpTestWide(folder.string()).c_str(), classes));
  EXPECT_FALSE(isThinkingParticlesBridgeLoaded());
  EXPECT_EQ(classes.count, 0);
  EXPECT_TRUE(isTPVersionSupported()) << "nothing to warn of without the library";
  fs::remove_all(folder);
}

// The scene changes registered as the plug-in registers them: pre-reset calls releaseCachedFrames once, with
// its code; without the library the handler does nothing.
TEST_F(ThinkingParticlesBridgeTest, APreResetReleasesTheLibrarysCachedFramesOnce) {
  const int codes[4] = {NOTIFY_FILE_PRE_OPEN, NOTIFY_SYSTEM_PRE_RESET, NOTIFY_SYSTEM_SHUTDOWN,
                        NOTIFY_SYSTEM_PRE_NEW};
  for (int code : codes) RegisterNotification(releaseThinkingParticlesFrames, nullptr, code);
  BroadcastNotification(NOTIFY_SYSTEM_PRE_RESET);
  installThinkingParticles();
  attachThinkingParticlesBridge(classes);
  ASSERT_TRUE(isThinkingParticlesBridgeLoaded());
  clearCompanionCalls();
  BroadcastNotification(NOTIFY_SYSTEM_PRE_RESET);
  EXPECT_EQ(companionCalls(), "releaseCachedFrames 5\n");
  for (int code : codes) UnRegisterNotification(releaseThinkingParticlesFrames, nullptr, code);
}

}  // namespace
