// The one-line text input as a person meets it (typing, Enter, Esc), and the cache file-dialog filter.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cache/CacheIO.h"
#include "gui/win32/CIWnd.h"
#include "gui/win32/CacheFileFilter.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

using KYXUtils::CIWnd;

// What the input window looked like while it was open. It is copied out because the tests can
// check it only after Input has returned.
struct InputSeen {
  RECT client{};
  POINT clientOrigin{};
  std::u16string title;
  std::u16string editText;
};

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.create(640, 480, u"Host", nullptr, WS_CAPTION, 0, nullptr));
    ShowWindow(host.hwnd, SW_SHOW);
  }

  // The person looks at the input window, then types the keys.
  void personTypes(const std::u16string& keys) {
    // Must be set up before Input, which does not return until the person is done. The keys are
    // captured by value because the caller's string is gone by the time they are typed.
    Win32Test::whenWaiting([this, keys] {
      // The edit box is expected to hold the focus from the start; its parent is the input window.
      HWND edit = GetFocus();
      HWND input = GetParent(edit);
      GetClientRect(input, &seen.client);
      seen.clientOrigin = POINT{0, 0};
      ClientToScreen(input, &seen.clientOrigin);
      WCHAR text[64] = {};
      GetWindowTextW(input, text, 64);
      seen.title = text;
      GetWindowTextW(edit, text, 64);
      seen.editText = text;
      // Typed last, because Enter or Esc ends the input and everything above needs the window.
      Win32Test::typeKeys(keys);
    });
  }

  CIWnd host;
  InputSeen seen;
};

TEST_F(InputTest, TypingAndEnterFillTheBufferInACentredWindow) {
  personTypes(u"42\r");
  WCHAR buffer[16] = u"";
  EXPECT_EQ(CIWnd::Input(u"Frame", buffer, 16, host.hwnd), 1);
  EXPECT_EQ(std::u16string(buffer), u"42");
  EXPECT_EQ(seen.title, u"Frame");
  EXPECT_EQ(seen.client.right, 300);
  EXPECT_EQ(seen.client.bottom, 50);
  RECT hostClient;
  GetClientRect(host.hwnd, &hostClient);
  POINT hostOrigin{0, 0};
  ClientToScreen(host.hwnd, &hostOrigin);
  // Half of the 300 x 50 client area, 150 and 25, is taken from the centre of the host's client
  // area.
  EXPECT_EQ(seen.clientOrigin.x, hostOrigin.x + hostClient.right / 2 - 150);
  EXPECT_EQ(seen.clientOrigin.y, hostOrigin.y + hostClient.bottom / 2 - 25);
  EXPECT_EQ(CIWnd::fromHandle(nullptr), nullptr);
}

TEST_F(InputTest, EscLeavesTheBufferAndAShortBufferTakesWhatFits) {
  personTypes(u"99\x1b");
  WCHAR buffer[16] = u"7";
  // Esc also answers 1, so only the unchanged buffer tells it from Enter.
  EXPECT_EQ(CIWnd::Input(u"Frame", buffer, 16, host.hwnd), 1);
  EXPECT_EQ(std::u16string(buffer), u"7");
  EXPECT_EQ(seen.editText, u"7") << "the box starts with the buffer's text";

  personTypes(u"12345\r");
  // The size given is 3: two characters and the closing zero fit, and the # behind them shows any
  // write past the end.
  WCHAR guarded[4] = {0, 0, 0, u'#'};
  EXPECT_EQ(CIWnd::Input(u"Frame", guarded, 3, host.hwnd), 1);
  EXPECT_EQ(std::u16string(guarded), u"12");
  EXPECT_EQ(guarded[3], u'#');

  // Without a parent the window is centred on the desktop.
  personTypes(u"5\r");
  WCHAR onDesktop[4] = u"";
  EXPECT_EQ(CIWnd::Input(u"Desk", onDesktop, 4, nullptr), 1);
  EXPECT_EQ(std::u16string(onDesktop), u"5");
  RECT desk;
  GetClientRect(GetDesktopWindow(), &desk);
  EXPECT_EQ(seen.clientOrigin.x, desk.right / 2 - 150);
  EXPECT_EQ(seen.clientOrigin.y, desk.bottom / 2 - 25);
}

// The length is given because the filter has zeros inside, and a plain string conversion would
// stop at the first.
std::u16string filterText(const WCHAR* buffer, int units) {
  return std::u16string(buffer, size_t(units));
}

std::vector<int> codes(const KYXUtils::KyxArray<int>& list) {
  return std::vector<int>(list.begin(), list.end());
}

TEST(CacheFileFilter, EntriesForTheFormatsAskedForAndReady) {
  using namespace std::string_literals;
  WCHAR buffer[128];
  KYXUtils::KyxArray<int> list;
  // The formats are asked for as bits: 1, 2 and 4, together 7.
  const int own = 1;
  KYXUtils::buildCacheFileFilter(&own, list, buffer, 128);
  // 15 units of label, 5 of pattern and a zero after each make 22; the list's own closing zero
  // makes 23.
  EXPECT_EQ(filterText(buffer, 23), u"Kestrix (*.ekv)\0*.ekv\0\0"s);
  EXPECT_EQ(codes(list), std::vector<int>{1});

  // On this machine the Field3D library cannot initialise and the OpenVDB one is ready.
  loadFieldIODll(3, nullptr, "kyx");
  // The expected text depends on which libraries are ready, so the test stops here if that
  // differs.
  ASSERT_FALSE(isFieldIOReady());
  ASSERT_TRUE(isOpenVDBIOReady());
  const int all = 7;
  KYXUtils::KyxArray<int> both;
  KYXUtils::buildCacheFileFilter(&all, both, buffer, 128);
  EXPECT_EQ(filterText(buffer, 45), u"Kestrix (*.ekv)\0*.ekv\0OpenVDB (*.vdb)\0*.vdb\0\0"s);
  // The list runs parallel to the entries and holds the bit of each. Bit 2 was asked for but is
  // not ready, so the second entry is 4.
  EXPECT_EQ(codes(both), (std::vector<int>{1, 4}));

  const int field3d = 2;
  KYXUtils::KyxArray<int> none;
  KYXUtils::buildCacheFileFilter(&field3d, none, buffer, 128);
  EXPECT_EQ(filterText(buffer, 2), u"\0\0"s);
  EXPECT_TRUE(codes(none).empty());
}

TEST(CacheFileFilter, AnEntryThatDoesNotFitIsLeftOutWholeAndTheZerosStayInside) {
  using namespace std::string_literals;
  loadFieldIODll(3, nullptr, "kyx");
  const int all = 7;
  struct Case {
    int capacity;
    std::u16string text;
    std::vector<int> codes;
  };
  // An entry takes 22 units and the closing zero one more. So 22 is too short for one entry, 23 is
  // enough, 44 is one short of two, and 45 holds both.
  const Case cases[] = {
      {20, u"\0\0"s, {}},
      {22, u"\0\0"s, {}},
      {23, u"Kestrix (*.ekv)\0*.ekv\0\0"s, {1}},
      {44, u"Kestrix (*.ekv)\0*.ekv\0\0"s, {1}},
      {45, u"Kestrix (*.ekv)\0*.ekv\0OpenVDB (*.vdb)\0*.vdb\0\0"s, {1, 4}},
      {2, u"\0\0"s, {}},
  };
  for (const Case& c : cases) {
    // Four units more than the capacity told, all #, so a write beyond it shows.
    std::vector<WCHAR> buffer(size_t(c.capacity) + 4, u'#');
    KYXUtils::KyxArray<int> list;
    KYXUtils::buildCacheFileFilter(&all, list, buffer.data(), c.capacity);
    EXPECT_EQ(filterText(buffer.data(), int(c.text.size())), c.text) << c.capacity;
    EXPECT_EQ(codes(list), c.codes) << c.capacity;
    // Nothing after the closing zeros may be touched, not even the unused room inside the
    // capacity.
    for (size_t i = c.text.size(); i < buffer.size(); ++i) EXPECT_EQ(buffer[i], u'#') << c.capacity << " " << i;
  }
  // Room for one unit holds one zero; none, nothing.
  WCHAR one[2] = {u'#', u'#'};
  KYXUtils::KyxArray<int> list;
  KYXUtils::buildCacheFileFilter(&all, list, one, 1);
  EXPECT_EQ(one[0], 0);
  EXPECT_EQ(one[1], u'#');
  KYXUtils::buildCacheFileFilter(&all, list, one, 0);
  // With no room, even a null format pointer is accepted and the list stays empty.
  KYXUtils::buildCacheFileFilter(nullptr, list, one, 0);
  EXPECT_EQ(list.count, 0);
}

}  // namespace
