#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gui/win32/GuiThreadRegistry.h"
#include "gui/win32/KestrixProgressWnd.h"
#include "max/runcontrol/ui/RendererServices.h"
#include "platform/host/Interface.h"
#include "platform/host/Renderer.h"

namespace {

// Has just the two properties that the detection cases vary, a class id and a class name.
class TestRenderer : public Renderer {
 public:
  TestRenderer(Class_ID id, const MCHAR* name) : id(id), name(name) {}
  Class_ID ClassID() override { return id; }
  void GetClassName(MSTR& s) override { s = name; }
  Class_ID id;
  MSTR name;
};

TEST(RendererVersionInfo, DetectReadsTheVersionOfTheMakersCurrentRendererOnly) {
  struct Case {
    Class_ID id;
    const MCHAR* name;
    bool present;
    uint8_t version;
    bool hooks;
  };
  // The version is 1 only when the class id and the 2 in the name both fit: a 2 under another id
  // gives 0, and so does the right id with a 1 or no digit. The hooks depend on the id alone:
  // either of the maker's ids turns them off, while another renderer or none leaves them on.
  const Case cases[] = {
      {Class_ID(), u"", false, 0, true},
      {Class_ID(1, 0), u"Scanline2", true, 0, true},
      {kMakerRenderer2ClassId, u"LumoRen2 Renderer", true, 1, false},
      {kMakerRenderer2ClassId, u"LumoRen1 Renderer", true, 0, false},
      {kMakerRenderer2ClassId, u"LumoRen", true, 0, false},
      {kMakerRendererClassId, u"LumoRen2", true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    TestRenderer renderer(c.id, c.name);
    HostTest::setCurrentRenderer(c.present ? &renderer : nullptr);
    RendererVersionInfo info{0, 1};
    RendererVersionInfo::detect(&info);
    EXPECT_EQ(info.checked, 1);
    EXPECT_EQ(info.version2OrLater, c.version);
    EXPECT_EQ(RendererVersionInfo::isVersion2OrLater(&info), c.version != 0);
    EXPECT_EQ(needsRenderGlobalHooks(), c.hooks);
    RendererVersionInfo::reset(&info);
    EXPECT_EQ(info.checked, 0);
    EXPECT_EQ(info.version2OrLater, 0);
  }
  // The host was given the address of a renderer local to the loop, which no longer exists here.
  HostTest::setCurrentRenderer(nullptr);
}

// Only the counter is atomic. The value and the title are plain fields because a single thread is
// expected to start the helper, and the test reads them after joining.
class CountingHelper : public RendererProgressHelper {
 public:
  int aborted() override { return abortedAnswer; }
  int start(int value) override {
    starts.fetch_add(1);
    startValue = value;
    // Differs from 0, the answer without a helper, and from 1, the answer to later callers, so the
    // thread that really started the helper can be told apart.
    return 5;
  }
  void setTitle(const char* text) override { title = text; }
  int abortedAnswer = 0;
  std::atomic<int> starts{0};
  int startValue = 0;
  std::string title;
};

// The flag is taken even though there is nothing to start, so the second caller gets 1 like any
// latecomer.
TEST(RendererProgress, WithoutTheRendererLibraryTheFirstCallerGetsNothing) {
  setRendererProgressHelper(nullptr);
  std::atomic<int> flag{0};
  EXPECT_EQ(startRendererProgressOnce(flag, "Rendering"), 0);
  EXPECT_EQ(flag.load(), 1);
  EXPECT_EQ(startRendererProgressOnce(flag, "Rendering"), 1);
  EXPECT_FALSE(rendererProgressAborted());
}

// Eight threads race for one flag: one must get the helper's 5 and the other seven a different
// answer.
TEST(RendererProgress, OnlyTheFirstOfManyCallersStartsTheHelper) {
  CountingHelper helper;
  setRendererProgressHelper(&helper);
  std::atomic<int> flag{0};
  std::atomic<int> firsts{0}, others{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      const int answer = startRendererProgressOnce(flag, "Kestrix volume");
      (answer == 5 ? firsts : others).fetch_add(1);
    });
  // Joining makes the fields written by the starting thread visible here, so they can be read
  // without a lock.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(firsts.load(), 1);
  EXPECT_EQ(others.load(), 7);
  EXPECT_EQ(helper.starts.load(), 1);
  EXPECT_EQ(helper.startValue, 1);
  EXPECT_EQ(helper.title, "Kestrix volume");
  // A second call with the same flag answers 1 and starts nothing.
  EXPECT_EQ(startRendererProgressOnce(flag, nullptr), 1);
  EXPECT_EQ(helper.starts.load(), 1);

  EXPECT_FALSE(rendererProgressAborted());
  helper.abortedAnswer = 1;
  EXPECT_TRUE(rendererProgressAborted());
  setRendererProgressHelper(nullptr);
}

TEST(RendererProgress, AProgressWindowOnlyOnAUserInterfaceThread) {
  ProgressWindowHolder holder;
  // Merely an address to compare with. No window lies behind it, so it must not be used as one or
  // deleted.
  holder.window = reinterpret_cast<KYXUtils::KestrixProgressWnd*>(&holder);
  // The test's thread never registered itself for dialogs.
  EXPECT_EQ(getProgressWindow(&holder), nullptr);

  GuiThreadRegistry* registry = getGuiThreadRegistry();
  // Registering the test's thread changes the registry shared by the process, so the former id is
  // kept and restored at the end.
  const uint32_t savedMain = registry->mainThreadId;
  registerMainUIThread();
  EXPECT_EQ(getProgressWindow(&holder), holder.window);
  // The headless host has no interactive user interface, so no window is made.
  ProgressWindowHolder empty;
  // An existing window was returned above on the same headless host; interactivity matters only
  // when one has to be made.
  EXPECT_EQ(getProgressWindow(&empty), nullptr);
  EXPECT_EQ(empty.window, nullptr);
  // An interactive host gets a new window under its main window, kept in the holder.
  HostTest::setInteractive(true);
  KYXUtils::KestrixProgressWnd* made = getProgressWindow(&empty);
  // Switched off before the ASSERT, so that a failure cannot leave the host interactive for later
  // tests.
  HostTest::setInteractive(false);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(empty.window, made);
  EXPECT_EQ(GetParent(made->hwnd), GetCOREInterface()->GetMAXHWnd());
  EXPECT_EQ(getProgressWindow(&empty), made);
  delete made;
  registry->mainThreadId = savedMain;
}

}  // namespace
