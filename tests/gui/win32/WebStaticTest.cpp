// The web-link static control: a bitmap resource shown by a subclassed plain window, its hot-spots, the
// cursor over them, and a click that opens the link in the web-page program named by the registry.
#include "gui/win32/WebStaticData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/DialogControls.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

using KYXUtils::WebStaticData;

constexpr int kBitmapId = 134;
// Never registered as a resource, so loading it has to fail.
constexpr int kMissingId = 135;

class WebStatic : public ::testing::Test {
 protected:
  void SetUp() override {
    module = GetModuleHandleW(nullptr);
    // The cross differs from the arrow, so the cursor tests can tell the two apart.
    linkCursor = LoadCursorW(nullptr, IDC_CROSS);
    KYXUtils::registerWebStaticClass(module, linkCursor);
    // Rows run from top to bottom. The red and green parts, x * 4 up to 252 and y * 8 up to 248,
    // stay within a byte and make each pixel unique, so a shifted or mirrored picture cannot
    // match.
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 64; ++x) bitmap.push_back(RGB(x * 4, y * 8, (x + y) & 0xFF));
    Win32Test::registerBitmapResource(module, kBitmapId, 64, 32, bitmap);
    parent = CreateWindowExW(0, WC_STATICW, u"About", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                             module, nullptr);
    // Created at 5 by 5, far from the bitmap's 64 by 32, so that the resize on attaching is
    // visible.
    logo = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD | WS_VISIBLE, 10, 10, 5, 5, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(1585)), module, nullptr);
    Win32Test::resetRegistry();
    Win32Test::clearProcessLaunches();
  }
  // Tests that attach nothing come here with record still null, so releaseWebStatic has to accept
  // that. The record is released while its window still exists; destroying the parent then takes
  // the logo with it.
  void TearDown() override {
    KYXUtils::releaseWebStatic(record);
    DestroyWindow(parent);
    KYXUtils::unregisterWebStaticClass();
    Win32Test::resetRegistry();
  }

  SIZE clientSize() const {
    RECT r{};
    GetClientRect(logo, &r);
    return SIZE{r.right - r.left, r.bottom - r.top};
  }
  // SendMessageW returns after the click has been handled, so a launch can be checked straight
  // away.
  void click(int x, int y) { SendMessageW(logo, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y)); }
  // The lookup has two steps: the default value of .htm names a class, and the command is the
  // default value under that class's shell\open\command key.
  void preloadBrowser(const std::string& command) {
    Win32Test::preloadRegistryText(HKEY_CLASSES_ROOT, ".htm", "", "htmlfile");
    Win32Test::preloadRegistryText(HKEY_CLASSES_ROOT, "htmlfile\\shell\\open\\command", "", command);
  }

  HINSTANCE module = nullptr;
  HCURSOR linkCursor = nullptr;
  std::vector<COLORREF> bitmap;
  HWND parent = nullptr;
  HWND logo = nullptr;
  // Each test that attaches must store the result here, or TearDown will not release it.
  WebStaticData* record = nullptr;
};

TEST_F(WebStatic, TheClassComesAndGoesWithRegistration) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  ASSERT_TRUE(GetClassInfoExW(module, u"TavixWebStatic", &wc));
  EXPECT_EQ(wc.lpfnWndProc, &KYXUtils::webStaticWndProc);
  EXPECT_EQ(wc.hCursor, nullptr);
  EXPECT_EQ(wc.hbrBackground, nullptr);
  EXPECT_EQ(wc.style, 0u);
  KYXUtils::unregisterWebStaticClass();
  EXPECT_FALSE(GetClassInfoExW(module, u"TavixWebStatic", &wc));
  // Registered again so that TearDown finds the class in the state that SetUp left.
  KYXUtils::registerWebStaticClass(module, linkCursor);
}

TEST_F(WebStatic, ANullWindowOrMinusOneIsRefused) {
  EXPECT_EQ(KYXUtils::attachWebStatic(nullptr, kBitmapId), nullptr);
  EXPECT_EQ(KYXUtils::attachWebStatic(reinterpret_cast<HWND>(static_cast<INT_PTR>(-1)), kBitmapId), nullptr);
}

TEST_F(WebStatic, TheWindowTakesTheBitmapsSizeAndShowsItPixelForPixel) {
  record = KYXUtils::attachWebStatic(logo, kBitmapId);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->window, logo);
  EXPECT_EQ(record->count, 0);
  EXPECT_EQ(record->bitmapHeader.bmWidth, 64);
  EXPECT_EQ(record->bitmapHeader.bmHeight, 32);
  // Keep the A form: when the character set of the call and that of the window procedure differ,
  // Windows may return a handle in place of the address, and the comparison would fail.
  EXPECT_EQ(GetWindowLongPtrA(logo, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&KYXUtils::webStaticWndProc));
  EXPECT_EQ(clientSize().cx, 64);
  EXPECT_EQ(clientSize().cy, 32);
  RECT r{};
  GetWindowRect(logo, &r);
  // The logo was placed at {10, 10} in the parent's client area, while GetWindowRect answers in
  // screen coordinates.
  POINT origin{10, 10};
  ClientToScreen(parent, &origin);
  EXPECT_EQ(r.left, origin.x) << "the window keeps its place";
  InvalidateRect(logo, nullptr, TRUE);
  const Win32Test::Picture picture = Win32Test::captureWindow(logo, false);
  ASSERT_EQ(picture.width, 64);
  ASSERT_EQ(picture.height, 32);
  EXPECT_EQ(picture.pixels, bitmap);
}

TEST_F(WebStatic, ABitmapThatDoesNotLoadLeavesAnEmptyWindow) {
  record = KYXUtils::attachWebStatic(logo, kMissingId);
  // A failed load does not refuse the window: the record exists, with an empty header and a client
  // area of 0 by 0.
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->bitmap, nullptr);
  EXPECT_EQ(record->bitmapHeader.bmWidth, 0);
  EXPECT_EQ(record->bitmapHeader.bmHeight, 0);
  EXPECT_EQ(record->bitmapHeader.bmBits, nullptr);
  EXPECT_EQ(clientSize().cx, 0);
  EXPECT_EQ(clientSize().cy, 0);
  EXPECT_EQ(Win32Test::captureWindow(logo, false).pixels.size(), 0u);
  // Loading a good bitmap into it and then a bad one empties it again.
  KYXUtils::loadWebStaticBitmap(record, kBitmapId);
  EXPECT_EQ(record->bitmapHeader.bmWidth, 64);
  KYXUtils::loadWebStaticBitmap(record, kMissingId);
  EXPECT_EQ(record->bitmap, nullptr);
  EXPECT_EQ(record->bitmapHeader.bmWidth, 0);
}

TEST_F(WebStatic, WithoutHotSpotsTheCursorIsTheArrowAndAClickOpensNothing) {
  // A program is registered here, so the missing launch can only come from the missing hot-spot.
  preloadBrowser("browser.exe");
  record = KYXUtils::attachWebStatic(logo, kBitmapId);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(SendMessageW(logo, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5)), 1);
  EXPECT_EQ(Win32Test::cursor(), LoadCursorW(nullptr, IDC_ARROW));
  click(5, 5);
  EXPECT_TRUE(Win32Test::processLaunches().empty());
}

TEST_F(WebStatic, TheLastHotSpotAddedWinsAndItsRightAndBottomEdgesAreInside) {
  record = KYXUtils::attachWebStatic(logo, kBitmapId);
  ASSERT_NE(record, nullptr);
  // The arguments are x, y, width and height. This spot covers 0 to 20 by 0 to 10, the next 10 to
  // 30 by 5 to 15, edges included. So {15, 7} lies in both and gives 1, {9, 10} only in the first,
  // and {31, 15} in neither.
  ASSERT_TRUE(KYXUtils::addWebStaticLink(record, 0, 0, 20, 10, "a"));
  ASSERT_TRUE(KYXUtils::addWebStaticLink(record, 10, 5, 20, 10, "b"));
  struct Case {
    int x, y, hit;
  } cases[] = {{5, 5, 0},  {15, 7, 1},  {20, 10, 1}, {30, 15, 1}, {31, 15, -1},
               {30, 16, -1}, {0, 0, 0}, {9, 10, 0},  {21, 4, -1}, {-1, 0, -1}};
  for (const Case& c : cases) EXPECT_EQ(KYXUtils::hitTestLink(record, c.x, c.y), c.hit) << c.x << "," << c.y;
  // Over a hot-spot the link cursor, beside it the arrow.
  SendMessageW(logo, WM_MOUSEMOVE, 0, MAKELPARAM(30, 15));
  EXPECT_EQ(Win32Test::cursor(), linkCursor);
  SendMessageW(logo, WM_MOUSEMOVE, 0, MAKELPARAM(31, 15));
  EXPECT_EQ(Win32Test::cursor(), LoadCursorW(nullptr, IDC_ARROW));
  // Two spots exist already, so these three fill the record and the next one must be refused
  // without changing the count.
  for (int i = 2; i < 5; ++i) EXPECT_TRUE(KYXUtils::addWebStaticLink(record, 40, 0, 2, 2, "c"));
  EXPECT_FALSE(KYXUtils::addWebStaticLink(record, 50, 0, 2, 2, "d")) << "five at most";
  EXPECT_EQ(record->count, 5);
}

TEST_F(WebStatic, AClickStartsTheWebPageProgramWithTheLinkAppended) {
  preloadBrowser("browser.exe");
  record = KYXUtils::attachWebStatic(logo, kBitmapId);
  ASSERT_NE(record, nullptr);
  // Because the far edges count as inside, a width of 63 and a height of 31 reach the bitmap's
  // last pixel, {63, 31}, which is the one clicked.
  KYXUtils::addWebStaticLink(record, 0, 0, 63, 31, "help/index.html");
  click(63, 31);
  const std::vector<Win32Test::ProcessLaunch> launches = Win32Test::processLaunches();
  ASSERT_EQ(launches.size(), 1u);
  // The program is not named separately; it is the first word of the command line.
  EXPECT_EQ(launches[0].application, "");
  EXPECT_EQ(launches[0].commandLine, "browser.exe help/index.html");
  EXPECT_EQ(launches[0].creationFlags, 0x4000230u);
  EXPECT_FALSE(launches[0].inheritHandles);
}

TEST_F(WebStatic, ACommandLineThatWouldNotFitLaunchesNothing) {
  record = KYXUtils::attachWebStatic(logo, kBitmapId);
  ASSERT_NE(record, nullptr);
  const std::string link = "help/index.html";
  KYXUtils::addWebStaticLink(record, 0, 0, 10, 10, link.c_str());
  // The command, a space and the link in 259 characters fit the buffer with its terminator; 260 do not.
  for (size_t total : {size_t(259), size_t(260), size_t(400)}) {
    Win32Test::clearProcessLaunches();
    // The link has 15 characters. For a total of 259 the command gets 243, the b and 242 x's, and
    // 243 + 1 + 15 = 259.
    const std::string command = "b" + std::string(total - 1 - link.size() - 1, 'x');
    // Only the registry changes between rounds, so the test also relies on each click reading the
    // command anew.
    preloadBrowser(command);
    click(1, 1);
    const auto launches = Win32Test::processLaunches();
    if (total <= 259) {
      ASSERT_EQ(launches.size(), 1u) << total;
      EXPECT_EQ(launches[0].commandLine, command + " " + link);
      EXPECT_EQ(launches[0].commandLine.size(), total);
    } else {
      EXPECT_TRUE(launches.empty()) << total;
    }
  }
}

TEST_F(WebStatic, AMissingFileClassOrCommandOpensNothing) {
  record = KYXUtils::attachWebStatic(logo, kBitmapId);
  ASSERT_NE(record, nullptr);
  KYXUtils::addWebStaticLink(record, 0, 0, 10, 10, "x.html");
  // The three clicks stop at different steps: no .htm entry, then a class name with no class
  // behind it, then a class without a command. Launches add up from SetUp on, so the single check
  // at the end covers them all.
  click(1, 1);
  Win32Test::preloadRegistryText(HKEY_CLASSES_ROOT, ".htm", "", "htmlfile");
  click(1, 1);
  Win32Test::preloadRegistryText(HKEY_CLASSES_ROOT, "htmlfile", "", "");
  click(1, 1);
  EXPECT_TRUE(Win32Test::processLaunches().empty());
}

}  // namespace
