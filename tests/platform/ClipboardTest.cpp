/*
 * Checks global memory blocks and the clipboard through the Win32 calls, with Win32Test hooks to
 * count blocks and force failures. The thread through it is ownership: a block from textBlock
 * belongs to the test until SetClipboardData returns the same handle, and from then on the
 * clipboard frees it. A refused block stays with the test, which must free it itself. Clipboard
 * contents and the failure switches outlive a single test, so the fixture resets them around its
 * tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

class Clipboard : public ::testing::Test {
 protected:
  void SetUp() override { Win32Test::resetClipboard(); }
  // Runs even after a failed ASSERT has left a test early with the clipboard open.
  void TearDown() override {
    // RefusedDataStaysWithTheCaller turns this failure on and leaves it to be turned off here.
    Win32Test::failClipboardSetData(false);
    Win32Test::resetClipboard();
  }
};

HGLOBAL textBlock(const char* text) {
  // Counts the terminator, so "first" takes 6 bytes; textOf relies on it to find the end.
  const size_t size = std::strlen(text) + 1;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) return nullptr;
  // The handle of a movable block is not its address, so the bytes are reached through the locked
  // pointer.
  std::memcpy(GlobalLock(block), text, size);
  GlobalUnlock(block);
  return block;
}

// Borrows the block for the copy and leaves ownership alone. A lock that fails gives an empty
// string and is not matched by an unlock.
std::string textOf(HANDLE block) {
  const char* data = static_cast<const char*>(GlobalLock(block));
  std::string text = data ? std::string(data) : std::string();
  if (data) GlobalUnlock(block);
  return text;
}

TEST(GlobalMemory, MovableBlocksCountTheirLocks) {
  const size_t before = Win32Test::globalBlockCount();
  // GHND is movable plus zeroed, hence the ten zero bytes expected below.
  HGLOBAL block = GlobalAlloc(GHND, 10);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalSize(block), 10u);
  auto* first = static_cast<const char*>(GlobalLock(block));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(first, 10), std::string(10, '\0'));
  // The second lock raises the count to 2 and gives the same address. The first unlock brings it
  // to 1 and returns nonzero because the block is still locked.
  EXPECT_EQ(GlobalLock(block), first);
  EXPECT_NE(GlobalUnlock(block), FALSE);
  // FALSE from GlobalUnlock has two meanings, told apart by the last error. An unrelated code is
  // planted first to prove that the unlock reaching zero resets it to NO_ERROR; one unlock more
  // gives ERROR_NOT_LOCKED.
  SetLastError(ERROR_INVALID_DATA);
  EXPECT_EQ(GlobalUnlock(block), FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(GlobalUnlock(block), FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
  EXPECT_EQ(Win32Test::globalBlockCount(), before + 1);
  EXPECT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(Win32Test::globalBlockCount(), before);
}

TEST(GlobalMemory, FixedBlocksAreTheirOwnPointer) {
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, 4);
  ASSERT_NE(block, nullptr);
  // Locking a fixed block returns the handle itself and counts nothing, so the unlock that follows
  // reports that it was not locked.
  EXPECT_EQ(GlobalLock(block), block);
  EXPECT_EQ(GlobalUnlock(block), FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, ForeignHandlesAndFailuresAreReported) {
  int notABlock = 0;
  struct Case {
    const char* what;
    bool failed;
  };
  // Cleared before each attempt, so that a code left by the previous one cannot satisfy the check.
  SetLastError(0);
  const bool lockFailed = GlobalLock(&notABlock) == nullptr && GetLastError() == ERROR_INVALID_HANDLE;
  SetLastError(0);
  const bool sizeFailed = GlobalSize(&notABlock) == 0 && GetLastError() == ERROR_INVALID_HANDLE;
  SetLastError(0);
  // GlobalFree signals failure by handing the handle back; null means success.
  const bool freeFailed = GlobalFree(&notABlock) == &notABlock && GetLastError() == ERROR_INVALID_HANDLE;
  SetLastError(0);
  const bool flagsFailed = GlobalAlloc(0x8000, 4) == nullptr && GetLastError() == ERROR_INVALID_PARAMETER;
  Win32Test::failGlobalAlloc(true);
  SetLastError(0);
  const bool allocFailed =
      GlobalAlloc(GMEM_MOVEABLE, 4) == nullptr && GetLastError() == ERROR_NOT_ENOUGH_MEMORY;
  // This test has no fixture to undo the switch, and later tests need working allocations.
  Win32Test::failGlobalAlloc(false);
  const Case cases[] = {{"lock", lockFailed},
                        {"size", sizeFailed},
                        {"free", freeFailed},
                        {"flags", flagsFailed},
                        {"allocation", allocFailed}};
  for (const Case& c : cases) EXPECT_TRUE(c.failed) << c.what;
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
}

TEST_F(Clipboard, TextRoundTripsAndTheClipboardOwnsIt) {
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  // Taken before the first block exists: one block more is expected while "second" is held, and
  // none more after EmptyClipboard.
  const size_t before = Win32Test::globalBlockCount();
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(OpenClipboard(nullptr));  // again on the same thread
  ASSERT_TRUE(EmptyClipboard());
  HGLOBAL first = textBlock("first");
  EXPECT_EQ(SetClipboardData(CF_TEXT, first), first);
  HGLOBAL second = textBlock("second");
  EXPECT_EQ(SetClipboardData(CF_TEXT, second), second);
  EXPECT_EQ(Win32Test::globalBlockCount(), before + 1);  // the replaced block was freed
  EXPECT_TRUE(CloseClipboard());
  EXPECT_FALSE(Win32Test::clipboardOpen());

  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  ASSERT_TRUE(OpenClipboard(nullptr));
  // The handle is lent by the clipboard. It is read here and not freed, since EmptyClipboard does
  // that.
  EXPECT_EQ(textOf(GetClipboardData(CF_TEXT)), "second");
  EXPECT_EQ(GetClipboardData(CF_TEXT + 1), nullptr);
  EXPECT_TRUE(EmptyClipboard());
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
  EXPECT_EQ(Win32Test::globalBlockCount(), before);
  EXPECT_TRUE(CloseClipboard());
}

TEST_F(Clipboard, ABitmapIsKeptAsTheGdiObjectAndDeletedWithTheClipboardsData) {
  const uint32_t pixels[6] = {1, 2, 3, 4, 5, 0x0000FF00};
  HBITMAP bitmap = CreateBitmap(3, 2, 1, 32, pixels);
  ASSERT_NE(bitmap, nullptr);
  // The same pixels at 24 bits are refused, while 32 bits are accepted.
  EXPECT_EQ(CreateBitmap(3, 2, 1, 24, pixels), nullptr);
  uint32_t back[6] = {};
  // Rows from the top, as they were given.
  EXPECT_EQ(GetBitmapBits(bitmap, sizeof back, back), LONG(sizeof back));
  EXPECT_EQ(std::memcmp(back, pixels, sizeof back), 0);
  ASSERT_TRUE(OpenClipboard(nullptr));
  // A bitmap is no global block for text, and a global block no bitmap.
  EXPECT_EQ(SetClipboardData(CF_TEXT, bitmap), nullptr);
  HGLOBAL block = textBlock("x");
  EXPECT_EQ(SetClipboardData(CF_BITMAP, block), nullptr);
  // Both refusals left ownership where it was, so the test frees its block and can still hand over
  // the bitmap.
  GlobalFree(block);
  EXPECT_EQ(SetClipboardData(CF_BITMAP, bitmap), bitmap);
  EXPECT_EQ(GetClipboardData(CF_BITMAP), bitmap);
  EXPECT_TRUE(EmptyClipboard());
  // No bytes are copied because emptying the clipboard deleted the bitmap; that is also why the
  // test does not call DeleteObject.
  EXPECT_EQ(GetBitmapBits(bitmap, sizeof back, back), 0);
  EXPECT_TRUE(CloseClipboard());
}

TEST_F(Clipboard, CallsNeedTheClipboardOpenByTheCaller) {
  // A valid block, so that the refusal of SetClipboardData can come only from the closed
  // clipboard.
  HGLOBAL block = textBlock("x");
  struct Case {
    const char* what;
    bool failed;
  };
  SetLastError(0);
  const bool closeFailed = !CloseClipboard() && GetLastError() == ERROR_CLIPBOARD_NOT_OPEN;
  SetLastError(0);
  const bool emptyFailed = !EmptyClipboard() && GetLastError() == ERROR_CLIPBOARD_NOT_OPEN;
  SetLastError(0);
  const bool setFailed = !SetClipboardData(CF_TEXT, block) && GetLastError() == ERROR_CLIPBOARD_NOT_OPEN;
  SetLastError(0);
  const bool getFailed = !GetClipboardData(CF_TEXT) && GetLastError() == ERROR_CLIPBOARD_NOT_OPEN;
  const Case cases[] = {
      {"close", closeFailed}, {"empty", emptyFailed}, {"set", setFailed}, {"get", getFailed}};
  for (const Case& c : cases) EXPECT_TRUE(c.failed) << c.what;
  EXPECT_EQ(GlobalFree(block), nullptr);  // a refused block stays the caller's
}

TEST_F(Clipboard, AnotherThreadCannotOpenItMeanwhile) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  // These start as the opposite of what is expected, so a value that was not stored would fail the
  // checks.
  BOOL otherOpened = TRUE;
  DWORD otherError = 0;
  BOOL otherClosed = TRUE;
  std::thread([&] {
    otherOpened = OpenClipboard(nullptr);
    // The last error belongs to the thread, so it is read inside it, and before CloseClipboard can
    // replace it.
    otherError = GetLastError();
    otherClosed = CloseClipboard();
  }).join();
  EXPECT_FALSE(otherOpened);
  EXPECT_EQ(otherError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(otherClosed);
  // The other thread's refused close must not have closed it for the thread that holds it.
  EXPECT_TRUE(Win32Test::clipboardOpen());
  EXPECT_TRUE(CloseClipboard());
  std::thread([&] {
    otherOpened = OpenClipboard(nullptr);
    otherClosed = CloseClipboard();
  }).join();
  EXPECT_TRUE(otherOpened);
  EXPECT_TRUE(otherClosed);
}

TEST_F(Clipboard, RefusedDataStaysWithTheCaller) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  int notABlock = 0;
  SetLastError(0);
  EXPECT_EQ(SetClipboardData(CF_TEXT, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(SetClipboardData(CF_TEXT, &notABlock), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  Win32Test::failClipboardSetData(true);
  // The block is valid, so the failure comes from the switch. It must leave nothing on the
  // clipboard and the block readable by its owner.
  HGLOBAL block = textBlock("kept");
  EXPECT_EQ(SetClipboardData(CF_TEXT, block), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
  EXPECT_EQ(textOf(block), "kept");
  EXPECT_EQ(GlobalFree(block), nullptr);
  EXPECT_TRUE(CloseClipboard());
}

}  // namespace
