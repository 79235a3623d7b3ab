// Module resources, the system icons' pictures, process creation recorded and the colour chooser.
#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

// Checks bitmap resources, system icons, process creation and the colour chooser, with Win32Test
// supplying the input or the record of what was asked. Pictures are checked by selecting a bitmap
// into a memory context and reading single points. Launches and colour dialogs are kept globally,
// so their tests clear them at the start and the end. The module handle serves only as a value
// that ties a registered bitmap to its load.
const HINSTANCE kModule = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x7000));

TEST(ResourcesTest, ARegisteredBitmapLoadsWithItsSizeAndPixelsAndAnUnknownIdFails) {
  // Rows run from the top, so (x, y) is at index y * 64 + x: 63 is (63, 0), and the (0, 31) read
  // below is 1984.
  std::vector<COLORREF> pixels(64 * 32, RGB(0, 0, 255));
  pixels[63] = RGB(255, 0, 0);  // the top row's last pixel
  Win32Test::registerBitmapResource(kModule, 134, 64, 32, pixels);
  HBITMAP bitmap = LoadBitmapA(kModule, MAKEINTRESOURCEA(134));
  ASSERT_NE(bitmap, nullptr);
  BITMAP header{};
  // The size of BITMAP with 8-byte pointers: four 4-byte fields, two 2-byte ones, 4 bytes of
  // padding and the pointer.
  ASSERT_EQ(GetObjectA(bitmap, sizeof header, &header), 32);
  EXPECT_EQ(header.bmWidth, 64);
  EXPECT_EQ(header.bmHeight, 32);
  EXPECT_EQ(header.bmBitsPixel, 32);
  HDC memory = CreateCompatibleDC(nullptr);
  SelectObject(memory, bitmap);
  EXPECT_EQ(GetPixel(memory, 63, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(memory, 0, 31), RGB(0, 0, 255));
  // The bitmap is still selected, so the context has to go before it can be deleted.
  DeleteDC(memory);
  DeleteObject(bitmap);

  EXPECT_EQ(LoadBitmapA(kModule, MAKEINTRESOURCEA(135)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  // The id is registered, but only under kModule; a load has to match both.
  EXPECT_EQ(LoadBitmapW(nullptr, MAKEINTRESOURCEW(134)), nullptr) << "another module";
}

TEST(ResourcesTest, SystemIconsDrawTheirColours) {
  // Question and asterisk share a body colour, so the check below doesn't tell these two apart.
  struct Case {
    LPCWSTR id;
    COLORREF body;
  };
  HBITMAP canvas = CreateCompatibleBitmap(nullptr, 32, 32);
  HDC memory = CreateCompatibleDC(nullptr);
  SelectObject(memory, canvas);
  for (const Case& c : {Case{IDI_HAND, RGB(220, 40, 40)}, Case{IDI_QUESTION, RGB(40, 90, 200)},
                        Case{IDI_EXCLAMATION, RGB(250, 210, 40)}, Case{IDI_ASTERISK, RGB(40, 90, 200)}}) {
    // The canvas is reused, so it is whitened for each icon; otherwise the last one would show
    // through.
    RECT all{0, 0, 32, 32};
    FillRect(memory, &all, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    ASSERT_TRUE(DrawIcon(memory, 0, 0, LoadIconW(nullptr, c.id)));
    // A point in the body away from the mark: left of centre, low down.
    EXPECT_EQ(GetPixel(memory, 9, 24), c.body);
    EXPECT_EQ(GetPixel(memory, 0, 0), RGB(255, 255, 255)) << "the corner stays";
  }
  DeleteDC(memory);
  DeleteObject(canvas);
}

TEST(ResourcesTest, ProcessCreationIsRecordedAndNothingStarts) {
  Win32Test::clearProcessLaunches();
  // The parameter isn't const, so the command line has to be an array.
  char command[] = "C:\\browser.exe http://example.invalid/";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0x4000230, nullptr, nullptr, &startup, &info));
  // Success comes without a process handle, so there is nothing to wait for or close.
  EXPECT_EQ(info.hProcess, nullptr);
  auto launches = Win32Test::processLaunches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].commandLine, "C:\\browser.exe http://example.invalid/");
  EXPECT_EQ(launches[0].creationFlags,
            static_cast<DWORD>(CREATE_DEFAULT_ERROR_MODE | CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS |
                               CREATE_NEW_CONSOLE));
  // With neither a program nor a command line there is nothing to launch, and the call fails.
  EXPECT_FALSE(CreateProcessA(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  Win32Test::clearProcessLaunches();
}

TEST(ResourcesTest, TheColourChooserTakesAQueuedColourOrIsCancelled) {
  Win32Test::clearColorDialogs();
  COLORREF custom[16] = {RGB(1, 2, 3)};
  CHOOSECOLORW cc{};
  cc.lStructSize = sizeof cc;
  cc.rgbResult = RGB(10, 20, 30);
  cc.lpCustColors = custom;
  cc.Flags = CC_RGBINIT | CC_FULLOPEN;
  // One colour for two calls: the first takes it, the second finds none and counts as cancelled.
  Win32Test::queueColor(RGB(200, 100, 50));
  ASSERT_TRUE(ChooseColorW(&cc));
  EXPECT_EQ(cc.rgbResult, RGB(200, 100, 50));
  EXPECT_FALSE(ChooseColorW(&cc));
  // Zero is what tells a cancel from an error, as both return FALSE.
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_EQ(cc.rgbResult, RGB(200, 100, 50)) << "a cancel leaves the colour";
  auto shown = Win32Test::shownColorDialogs();
  ASSERT_EQ(shown.size(), 2u);
  // The colour from before the call, although rgbResult has been overwritten since.
  EXPECT_EQ(shown[0].initial, RGB(10, 20, 30));
  EXPECT_EQ(shown[0].customColors.size(), 16u);
  EXPECT_EQ(shown[0].customColors[0], RGB(1, 2, 3));
  EXPECT_FALSE(shown[0].cancelled);
  EXPECT_TRUE(shown[1].cancelled);
  Win32Test::clearColorDialogs();
}

}  // namespace
