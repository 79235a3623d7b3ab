// The ANSI window calls of plain Win32 controls, and menu items greyed and checked after they were added.
#include <gtest/gtest.h>

#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

// The text is five bytes in UTF-8, with the last letter taking two, but four UTF-16 units. The
// length of 4 shows that the bytes were decoded and not widened one by one.
TEST(AnsiWindows, AClassRegisteredInAnsiMakesWindowsWhoseTextIsUtf8) {
  WNDCLASSEXA c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = DefWindowProcA;
  c.lpszClassName = "KyxAnsiStatic";
  ASSERT_NE(RegisterClassExA(&c), 0);
  HWND w = CreateWindowExA(0, "KyxAnsiStatic", "caf\xc3\xa9", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                           nullptr);
  ASSERT_NE(w, nullptr);
  WCHAR wide[8];
  EXPECT_EQ(GetWindowTextW(w, wide, 8), 4);
  EXPECT_EQ(std::u16string(wide), u"caf\u00e9");
  EXPECT_EQ(SendMessageW(w, WM_GETTEXTLENGTH, 0, 0), 4);
  char className[32];
  EXPECT_EQ(GetClassNameA(w, className, 32), 13);
  DestroyWindow(w);
  // The window is destroyed first, because a class with a living window cannot be unregistered.
  // The second call fails since the class is gone.
  EXPECT_TRUE(UnregisterClassA("KyxAnsiStatic", nullptr));
  EXPECT_FALSE(UnregisterClassA("KyxAnsiStatic", nullptr));
}

TEST(MenuItems, GreyedAndCheckedItemsAreShownSoAndAGreyedOneCannotBeChosen) {
  // The record of shown menus is shared between tests, so it is emptied for the count of one
  // below.
  Win32Test::clearMenus();
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 61444, u"Add");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, 61447, u"Size");
  // Both calls return the item's previous state, hence enabled and unchecked.
  EXPECT_EQ(EnableMenuItem(menu, 61444, MF_BYCOMMAND | MF_GRAYED), static_cast<BOOL>(MF_ENABLED));
  // Position 2 is Size, because the separator counts as an item.
  EXPECT_EQ(CheckMenuItem(menu, 2, MF_BYPOSITION | MF_CHECKED), static_cast<DWORD>(MF_UNCHECKED));
  // Without MF_BYPOSITION, 99 is taken as a command id, and no item has it.
  EXPECT_EQ(CheckMenuItem(menu, 99, MF_CHECKED), static_cast<DWORD>(-1));
  Win32Test::queueMenuChoice(61444);
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 40, 50, 0, nullptr, nullptr), 0) << "a greyed item";
  auto shown = Win32Test::shownMenus();
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_EQ(shown[0].items.size(), 3u);
  EXPECT_EQ(shown[0].items[0].flags, static_cast<UINT>(MF_GRAYED));
  EXPECT_EQ(shown[0].items[1].flags, static_cast<UINT>(MF_SEPARATOR));
  EXPECT_EQ(shown[0].items[2].flags, static_cast<UINT>(MF_CHECKED));
  EXPECT_EQ(shown[0].x, 40);
  EXPECT_EQ(shown[0].y, 50);
  DestroyMenu(menu);
  Win32Test::clearMenus();
}

}  // namespace
