// The property lister's window as a person opens it from the toolbar on a private X server: one window of its
// title however often the button is pressed while it is open, its table drawn in the lister's colours (a
// captured frame), and a window that opens again after the person closed it.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "max/helpers/NodeProps.h"
#include "max/toolbar/KestrixToolbarMax.h"
#include "max/toolbar/KyxPropertyListerMax.h"
#include "max/toolbar/KyxPropertyListerWindow.h"
#include "platform/host/CustToolbar.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/Notify.h"
#include "platform/host/Primitives.h"

namespace {

namespace fs = std::filesystem;

struct ListerPicture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
  const unsigned char* at(int x, int y) const {
    return rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
  }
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

// The X server's top-level windows of that title, and the person's mouse moved into a window (in its
// coordinates), its left button pressed or let go, and a key (by its X name) pressed or let go
// (XWindowCount.cpp).
int windowsTitled(const char* title);
bool moveMouseInto(const char* title, int x, int y);
bool pressLeftButton(bool down);
bool pressKey(const char* keysymName, bool down);

namespace {

class PropertyListerWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BroadcastNotification(NOTIFY_TOOLBARS_POST_LOAD); }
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

  // The window's next frame, read back.
  static bool nextPicture(ListerPicture& p) {
    const fs::path path = fs::temp_directory_path() / ("kyx-lister-" + std::to_string(::getpid()) + ".png");
    fs::remove(path);
    PropertyListerTest::captureNextFrame(path.string());
    if (!waitFor([&] { return fs::exists(path) && fs::file_size(path) > 0; })) return false;
    // The file is complete once the next frame is under way.
    const int seen = PropertyListerTest::framesPresented();
    if (!waitFor([&] { return PropertyListerTest::framesPresented() > seen; })) return false;
    const bool read = readListerPicture(path, p);
    fs::remove(path);
    return read;
  }
  static bool someFrames(int count) {
    const int seen = PropertyListerTest::framesPresented();
    return waitFor([&] { return PropertyListerTest::framesPresented() >= seen + count; });
  }

  HWND toolbar = nullptr;
};

TEST_F(PropertyListerWindow, OpensOnceFromTheToolbarDrawsTheTableAndOpensAgainAfterClosing) {
  getNodePropsCustAttrib(GetCOREInterface()->CreateObjectNode(new SphereObject, u"Ball"), true);
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, KestrixToolbarIds::kPropertyLister));
  // Pressed again at once, before the window thread is under way, and again later: still one window.
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, KestrixToolbarIds::kPropertyLister));
  // The columns fit their contents from the window's second frame on.
  ASSERT_TRUE(someFrames(3));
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

// The first row's selection box in a frame: the first run of the box colour (0.16, 41) near the left edge
// below the header rows; false when there is none.
bool findFirstRowBox(const ListerPicture& p, int& boxX, int& boxY, int& boxSize) {
  int headerEnd = -1;
  for (int y = 0; y < 200 && y < p.height; ++y) {
    int header = 0;
    for (int x = 0; x < p.width; ++x) {
      const unsigned char* c = p.at(x, y);
      if (c[0] >= 75 && c[0] <= 79 && c[1] == c[0] && c[2] == c[0]) ++header;
    }
    if (header > 1000)
      headerEnd = y;
    else if (headerEnd >= 0)
      break;
  }
  if (headerEnd < 0) return false;
  for (int y = headerEnd + 1; y < headerEnd + 60; ++y) {
    int run = 0;
    for (int x = 0; x <= 80; ++x) {
      const unsigned char* c = p.at(x, y);
      if (x < 80 && c[0] >= 39 && c[0] <= 43 && c[1] == c[0] && c[2] == c[0]) {
        ++run;
        continue;
      }
      if (run >= 10) {
        boxX = x - run;
        boxY = y;
        boxSize = run;
        return true;
      }
      run = 0;
    }
  }
  return false;
}

// Pixels of a band of rows tinted by the selection: green above red and blue, as the selected-row colour
// (0.35, 0.45, 0.40) at 0.30 over the grey window gives (71, 79, 75).
int tintedPixels(const ListerPicture& p, int top, int bottom) {
  int tinted = 0;
  for (int y = std::max(top, 0); y < bottom && y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const unsigned char* c = p.at(x, y);
      if (c[1] >= c[0] + 4 && c[1] >= c[2] + 2) ++tinted;
    }
  return tinted;
}

// What the library's unload does before it lets the lister go: the window closes and its thread leaves the
// lister, while the waiting main thread answers the window's calls to the host; a window that is not open
// stops at once.
TEST_F(PropertyListerWindow, StoppingAtUnloadClosesTheWindowAndLeavesTheListerFree) {
  EXPECT_TRUE(getKyxPropertyLister().stopWindow(0));
  getNodePropsCustAttrib(GetCOREInterface()->CreateObjectNode(new SphereObject, u"Ball"), true);
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, KestrixToolbarIds::kPropertyLister));
  ASSERT_TRUE(someFrames(3));
  ASSERT_TRUE(getKyxPropertyLister().running.load());
  EXPECT_TRUE(getKyxPropertyLister().stopWindow(60000));
  EXPECT_FALSE(getKyxPropertyLister().running.load());
  EXPECT_TRUE(waitFor([] { return windowsTitled("Kestrix Property Lister") == 0; }));
  // The lister opens again afterwards.
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, KestrixToolbarIds::kPropertyLister));
  EXPECT_TRUE(someFrames(2));
}

TEST_F(PropertyListerWindow, ThePersonsClickOnARowsBoxSelectsItAndTintsTheRow) {
  for (const char16_t* name : {u"BallA", u"BallB"})
    getNodePropsCustAttrib(GetCOREInterface()->CreateObjectNode(new SphereObject, name), true);
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, KestrixToolbarIds::kPropertyLister));
  // The columns fit their contents from the window's second frame on.
  ASSERT_TRUE(someFrames(3));
  ListerPicture before;
  ASSERT_TRUE(nextPicture(before));

  int boxX = -1, boxY = -1, boxSize = 0;
  ASSERT_TRUE(findFirstRowBox(before, boxX, boxY, boxSize));
  EXPECT_LT(tintedPixels(before, boxY + boxSize / 2, boxY + boxSize / 2 + 1), 200);

  const int cx = boxX + boxSize / 2, cy = boxY + boxSize / 2;
  ASSERT_TRUE(moveMouseInto("Kestrix Property Lister", cx, cy));
  ASSERT_TRUE(someFrames(2));
  ASSERT_TRUE(pressLeftButton(true));
  ASSERT_TRUE(someFrames(2));
  ASSERT_TRUE(pressLeftButton(false));
  ASSERT_TRUE(someFrames(2));
  // The pointer leaves, so no hovering colours the picture.
  ASSERT_TRUE(moveMouseInto("Kestrix Property Lister", 1700, 690));
  ASSERT_TRUE(someFrames(2));

  ListerPicture after;
  ASSERT_TRUE(nextPicture(after));
  const int middle = boxY + boxSize / 2;
  EXPECT_GT(tintedPixels(after, middle, middle + 1), 900);
  // The selected row ends where the tint does; the second row below it stays as it was (a few green
  // buttons of its own aside).
  int rowEnd = middle;
  while (rowEnd < after.height && tintedPixels(after, rowEnd, rowEnd + 1) > 500) ++rowEnd;
  EXPECT_GT(rowEnd, middle + boxSize / 2);
  for (int y = rowEnd + 3; y < rowEnd + 3 + boxSize; ++y) EXPECT_LT(tintedPixels(after, y, y + 1), 200) << y;
  // The box shows its tick: the check mark's light grey (0.78, 199) inside it.
  int tick = 0;
  for (int y = boxY; y < boxY + boxSize; ++y)
    for (int x = boxX; x < boxX + boxSize; ++x)
      if (after.at(x, y)[0] > 150) ++tick;
  EXPECT_GT(tick, 5);
}

// A value longer than any fixed edit buffer: the person adds a character at its end and the node gets the
// whole text.
TEST_F(PropertyListerWindow, ALongClearChannelsTextIsEditedWhole) {
  INode* node = GetCOREInterface()->CreateObjectNode(new SphereObject, u"Long");
  IParamBlock2* block = getNodePropsCustAttrib(node, true)->pblock;
  std::u16string text;
  for (int i = 0; i < 12; ++i) text += u"channel" + std::u16string(1, char16_t(u'a' + i)) + u",";
  text.resize(120, u'z');
  ASSERT_EQ(text.size(), 120u);
  block->SetValue(KyxPropertyLister::kClearChannels, 0, text.c_str());
  ASSERT_TRUE(HostTest::clickToolbarButton(toolbar, KestrixToolbarIds::kPropertyLister));
  // The columns fit their contents from the window's second frame on.
  ASSERT_TRUE(someFrames(3));
  ListerPicture p;
  ASSERT_TRUE(nextPicture(p));
  int boxX = 0, boxY = 0, boxSize = 0;
  ASSERT_TRUE(findFirstRowBox(p, boxX, boxY, boxSize));
  // The text field is the row's first wide run of the frame colour, along the line just inside its top edge,
  // above the text.
  int fieldX = -1, fieldWidth = 0;
  {
    const int y = boxY + 1;
    int run = 0;
    for (int x = boxX + boxSize; x <= p.width && fieldX < 0; ++x) {
      const unsigned char* c = x < p.width ? p.at(x, y) : nullptr;
      if (c && c[0] >= 39 && c[0] <= 43 && c[1] == c[0] && c[2] == c[0]) {
        ++run;
        continue;
      }
      if (run >= 60) {
        fieldX = x - run;
        fieldWidth = run;
      }
      run = 0;
    }
  }
  ASSERT_GE(fieldX, 0);
  ASSERT_TRUE(moveMouseInto("Kestrix Property Lister", fieldX + fieldWidth / 2, boxY + boxSize / 2));
  ASSERT_TRUE(someFrames(2));
  ASSERT_TRUE(pressLeftButton(true));
  ASSERT_TRUE(someFrames(2));
  ASSERT_TRUE(pressLeftButton(false));
  ASSERT_TRUE(someFrames(2));
  // Each key is held over a frame or two, so the window sees it down.
  for (const char* key : {"End", "q"}) {
    ASSERT_TRUE(pressKey(key, true));
    ASSERT_TRUE(someFrames(2));
    ASSERT_TRUE(pressKey(key, false));
    ASSERT_TRUE(someFrames(2));
  }
  PropertyListerTest::requestClose();
  ASSERT_TRUE(waitFor([] { return !getKyxPropertyLister().running.load(); }));
  const MCHAR* stored = block->GetStr(KyxPropertyLister::kClearChannels, 0);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(std::u16string(stored), text + u"q");
}

}  // namespace
