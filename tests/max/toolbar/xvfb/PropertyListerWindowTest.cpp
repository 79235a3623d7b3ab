// The property lister's window as a person opens it from the toolbar on a private X server: one window of its
// title however often the button is pressed while it is open, its table drawn in the lister's colours (a
// captured frame), and a window that opens again after the person closed it.
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "max/descriptors/NodeProps.h"
#include "max/toolbar/KestrixToolbarMax.h"
#include "max/toolbar/KyxPropertyListerMax.h"
#include "max/toolbar/KyxPropertyListerWindow.h"
#include "platform/host/CustToolbar.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Notify.h"
#include "platform/host/Primitives.h"

namespace {

namespace fs = std::filesystem;

struct ListerPicture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
  const unsigned char* at(int x, int y) const { return rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }
};

bool readListerPicture(const fs::path& path, ListerPicture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  picture.width = int(image.width);
  picture.height = int(image.height);
  picture.rgba.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) != 0;
}

}  // namespace

// The X server's top-level windows of that title (XWindowCount.cpp).
int windowsTitled(const char* title);

namespace {

class PropertyListerWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    BroadcastNotification(NOTIFY_TOOLBARS_POST_LOAD);
  }
  void SetUp() override {
    HostTest::resetScene();
    ASSERT_EQ(HostTest::customToolbars().size(), 1u);
    toolbar = HostTest::customToolbars().front();
  }
  void TearDown() override {
    if (getKyxPropertyLister().running.load()) {
      PropertyListerTest::requestClose();
      waitFor([] { return !getKyxPropertyLister().running.load(); });
    }
    HostTest::resetScene();
  }

  // The main thread answers the lister's calls while it waits, as the host's message loop does.
  template <class Done>
  static bool waitFor(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      pumpListerHostCalls();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  HWND toolbar = nullptr;
};

TEST_F(PropertyListerWindow, OpensOnceFromTheToolbarDrawsTheTableAndOpensAgainAfterClosing) {
  getNodePropsCustAttrib(GetCOREInterface()->CreateObjectNode(new SphereObject, u"Ball"), true);
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, KestrixToolbarIds::kPropertyLister));
  // Pressed again at once, before the window thread is under way, and again later: still one window.
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, KestrixToolbarIds::kPropertyLister));
  ASSERT_TRUE(waitFor([] { return PropertyListerTest::framesPresented() >= 3; }));
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, KestrixToolbarIds::kPropertyLister));
  EXPECT_EQ(windowsTitled("Kestrix Property Lister"), 1);

  const fs::path picture = fs::temp_directory_path() / ("kyx-lister-" + std::to_string(::getpid()) + ".png");
  PropertyListerTest::captureNextFrame(picture.string());
  ASSERT_TRUE(waitFor([&] { return fs::exists(picture) && fs::file_size(picture) > 0; }));
  const int seen = PropertyListerTest::framesPresented();
  ASSERT_TRUE(waitFor([&] { return PropertyListerTest::framesPresented() > seen; }));
  ListerPicture p;
  ASSERT_TRUE(readListerPicture(picture, p));
  fs::remove(picture);
  EXPECT_EQ(p.width, 1800);
  EXPECT_EQ(p.height, 700);
  // The header row: the header colour 0.30 at 0.95 over the window's 0.26 at 0.95 over black, 76 to 77.
  int header = 0;
  for (int y = 0; y < 160 && y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const unsigned char* c = p.at(x, y);
      if (c[0] >= 75 && c[0] <= 79 && c[1] == c[0] && c[2] == c[0]) ++header;
    }
  EXPECT_GT(header, 1000);

  PropertyListerTest::requestClose();
  ASSERT_TRUE(waitFor([] { return !getKyxPropertyLister().running.load(); }));
  EXPECT_TRUE(waitFor([] { return windowsTitled("Kestrix Property Lister") == 0; }));
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, KestrixToolbarIds::kPropertyLister));
  const int before = PropertyListerTest::framesPresented();
  EXPECT_TRUE(waitFor([&] { return PropertyListerTest::framesPresented() > before + 2; }));
  EXPECT_EQ(windowsTitled("Kestrix Property Lister"), 1);
}

}  // namespace
