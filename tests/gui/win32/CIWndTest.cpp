// The Win32 window base: objects of windows made from dialog templates or passed at creation, the handle
// list, bottom-up mouse coordinates, the canvas copied on paint, and class registration.
#include "gui/win32/CIWnd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kyxutils/KyxDlgCtor.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

using KYXUtils::CIWnd;

// Global count that the destructor of CountedWnd raises. It survives from one scenario to the
// next, so each scenario sets it back to 0 before it counts.
int destroyed = 0;

class CountedWnd : public CIWnd {
 public:
  ~CountedWnd() override { ++destroyed; }
};

// Hands out a bare new object: the window that asked for it takes ownership and deletes it when it
// ends. It is a plain function so that its address can be recorded with the class and compared
// later.
CIWnd* makeCounted() {
  return new CountedWnd;
}

// Records the last press and paints a fixed picture into its canvas.
class ProbeWnd : public CIWnd {
 public:
  void onLButtonDown(POINT pt, int) override { press = pt; }
  void onPaint(PAINTSTRUCT*) override {
    ++paints;
    canvas.fillRect(0, 0, canvas.width, canvas.height, RGB(10, 20, 30));
    // Covers columns 3 to 7 and rows 4 to 9, so (3, 4), which the paint test reads back, is its
    // top left pixel.
    canvas.fillRect(3, 4, 5, 6, RGB(200, 100, 50));
    // Halfway between pixels in both directions, so four pixels get weight 512 of 2048 each. Red
    // goes from 10 to 10 + (512 * 245 >> 11) = 71, which puts blended values into the byte
    // comparison as well as flat colours.
    canvas.plotPoint(12.5f, 2.5f, RGB(255, 255, 255));
  }
  POINT press{-1, -1};
  int paints = 0;
};

// Low byte first, as Windows lays out a WORD: 0x1234 is appended as 34 12.
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// The low word goes first, which keeps all four bytes little-endian.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xFFFF));
  put16(out, static_cast<uint16_t>(v >> 16));
}

// The terminating zero word is part of the format: the reader finds the next field only by running
// past it.
void putText(std::vector<uint8_t>& out, const std::u16string& text) {
  for (char16_t c : text) put16(out, c);
  put16(out, 0);
}

// A classic template: one control of the named class, id 100, no creation data.
std::vector<uint8_t> templateWithControl(const std::u16string& className) {
  std::vector<uint8_t> t;
  // DS_SETFONT is not among the styles, so no font size or face name may follow the title.
  put32(t, WS_POPUP | WS_CAPTION);
  put32(t, 0);
  // The number of controls; it must match the items appended below.
  put16(t, 1);
  for (int i = 0; i < 4; ++i) put16(t, 50);
  put16(t, 0);  // no menu
  put16(t, 0);  // default class
  putText(t, u"Controls");
  while (t.size() % 4) t.push_back(0);
  // An item must begin on a 4-byte boundary, hence the padding above. Here the header takes 18
  // bytes, menu and class 4 and the title with its zero 18, 40 in all, so nothing is added; a
  // title one character longer would need two bytes.
  put32(t, WS_CHILD | WS_VISIBLE);
  put32(t, 0);
  put16(t, 2);
  put16(t, 2);
  put16(t, 40);
  put16(t, 20);
  put16(t, 100);
  // The class is given by name, so it has to be registered before the dialog is created, or the
  // creation fails.
  putText(t, className);
  putText(t, u"");
  put16(t, 0);  // creation data
  return t;
}

TEST(CIWnd, AFactoryMadeObjectLivesAsLongAsItsWindowAndAPassedOneOutlivesIt) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  ASSERT_TRUE(CIWnd::registerControlClass(instance, u"KyxCountedControl", makeCounted, nullptr));
  const std::vector<uint8_t> bytes = templateWithControl(u"KyxCountedControl");
  destroyed = 0;
  // The procedure returns FALSE for everything, which leaves all messages to the default dialog
  // handling. No object is passed in, so the control's object can only come from the registered
  // factory.
  HWND dialog = CreateDialogIndirectParamW(instance, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), nullptr,
                                           [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
  ASSERT_NE(dialog, nullptr);
  HWND control = GetDlgItem(dialog, 100);
  CIWnd* made = CIWnd::fromHandle(control);
  ASSERT_NE(made, nullptr);
  EXPECT_NE(dynamic_cast<CountedWnd*>(made), nullptr);
  // A clear kCreatorOwned marks the object as belonging to its window, which is why the end of the
  // window deletes it below.
  EXPECT_EQ(made->flags & CIWnd::kCreatorOwned, 0);
  EXPECT_EQ(made->hwnd, control);
  // Destroying the dialog destroys its child control too. From here on the made pointer dangles;
  // only the old handle is still used, as a key for the lookup.
  DestroyWindow(dialog);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(CIWnd::fromHandle(control), nullptr);

  // Passed at creation: the window's end leaves the object alive, without a window.
  {
    // The inner block lets the object's own destructor run at the closing brace, where it can be
    // told apart from the end of its window.
    CountedWnd passed;
    ASSERT_TRUE(passed.create(40, 30, u"Passed", nullptr, 0, 0, nullptr));
    EXPECT_FALSE(passed.create(40, 30, u"Again", nullptr, 0, 0, nullptr)) << "one window per object";
    EXPECT_NE(passed.flags & CIWnd::kCreatorOwned, 0);
    // Kept in a local because the object's hwnd is null once the window is gone.
    HWND window = passed.hwnd;
    EXPECT_EQ(CIWnd::fromHandle(window), &passed);
    DestroyWindow(window);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(passed.hwnd, nullptr);
    EXPECT_EQ(CIWnd::fromHandle(window), nullptr);
  }
  EXPECT_EQ(destroyed, 2) << "the creator's own destruction";

  // A factory-made object deleted by its code takes its window along, once.
  destroyed = 0;
  dialog = CreateDialogIndirectParamW(instance, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), nullptr,
                                      [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
  control = GetDlgItem(dialog, 100);
  // The opposite direction: deleting the object destroys its window. The window's end must not
  // delete the object a second time, so the count stays at 1, even after the dialog itself goes.
  delete CIWnd::fromHandle(control);
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(IsWindow(control));
  DestroyWindow(dialog);
  EXPECT_EQ(destroyed, 1);
}

TEST(CIWnd, FromHandleFindsEachOfAHundredWindowsMadeInShuffledOrder) {
  // Sized once and never grown: the window list refers to these objects by address, and a
  // reallocation would move them.
  std::vector<CIWnd> windows(100);
  std::vector<int> order(100);
  for (int i = 0; i < 100; ++i) order[size_t(i)] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(103));
  for (int i : order) ASSERT_TRUE(windows[size_t(i)].create(10, 10, u"w", nullptr, 0, 0, nullptr));
  // Destroy a few in the middle of the order; the list stays sorted for the rest.
  std::vector<HWND> gone;
  for (int i : {order[7], order[50], order[99]}) {
    gone.push_back(windows[size_t(i)].hwnd);
    DestroyWindow(windows[size_t(i)].hwnd);
  }
  for (const CIWnd& w : windows) {
    // The three destroyed windows have left a null hwnd in their objects.
    if (!w.hwnd) continue;
    EXPECT_EQ(CIWnd::fromHandle(w.hwnd), &w);
  }
  for (HWND h : gone) EXPECT_EQ(CIWnd::fromHandle(h), nullptr);
  const CIWnd::WLIST& list = CIWnd::windowList();
  // Strictly ascending handles show both that the order survived the removals and that no handle
  // is listed twice.
  for (int i = 1; i < list.count; ++i) EXPECT_LT(list[i - 1]->hwnd, list[i]->hwnd);
  EXPECT_EQ(CIWnd::fromHandle(nullptr), nullptr);
}

TEST(CIWnd, BothListsExistEmptyAfterLoad) {
  // In this style the child process starts the test program afresh and runs only this test, so the
  // lists are seen as they are after loading, whatever other tests have registered.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _Exit leaves without running static destructors, so the exit code reports the two counts and
  // nothing else.
  EXPECT_EXIT(std::_Exit(CIWnd::windowList().count == 0 && CIWnd::classList().count == 0 ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

TEST(CIWnd, ABottomUpCanvasDeliversAPressOnTheTopRowAsTheLastRow) {
  ProbeWnd probe;
  ASSERT_TRUE(probe.create(50, 100, u"Probe", nullptr, 0, 0, nullptr));
  ASSERT_EQ(probe.canvas.width, 50);
  ASSERT_EQ(probe.canvas.height, 100);
  probe.canvas.canvasFlags |= CIWnd::Canvas::kBottomUp;
  ShowWindow(probe.hwnd, SW_SHOW);
  // Injected at client row 0 of a canvas 100 high; counted from the bottom that is 100 - 1 - 0 =
  // 99, while x stays 5.
  ASSERT_TRUE(Win32Test::injectMouseAt(probe.hwnd, WM_LBUTTONDOWN, POINT{5, 0}));
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(probe.press.x, 5);
  EXPECT_EQ(probe.press.y, 99);
  EXPECT_NE(probe.flags & CIWnd::kLeftHeld, 0);
  EXPECT_EQ(GetFocus(), probe.hwnd);
  SendMessageW(probe.hwnd, WM_LBUTTONUP, 0, MAKELPARAM(5, 0));
  EXPECT_EQ(probe.flags & CIWnd::kLeftHeld, 0);
}

// Records what reaches the handlers.
class InputWnd : public CIWnd {
 public:
  // Zero asks for no canvas, so the bitmap is never made and canvas.pixels stays null.
  int wantsCanvas() override { return 0; }
  void onMouseMove(POINT pt, int keys) override { moved = pt, moveKeys = keys; }
  void onMouseWheel(POINT pt, int keys, int delta) override { wheel = pt, wheelKeys = keys, wheelDelta = delta; }
  int onSetCursor(HWND, int hitTest, int) override { return hitTest == HTCLIENT ? 1 : 0; }
  // A result of 1 ends the handling of the message. The message is passed by pointer, so a filter
  // can also rewrite it and return 0 to let the changed message go on with its parameters.
  int onPreFilter(UINT* message, WPARAM*, LPARAM*) override {
    if (*message == WM_USER + 1) return 1;
    if (*message == WM_USER + 2) *message = WM_COMMAND;
    return 0;
  }
  void onCommand(int id) override { command = id; }
  POINT moved{}, wheel{};
  // Starts at values no message here delivers, so a handler that was not called differs from one
  // called with 0.
  int moveKeys = -1, wheelKeys = -1, wheelDelta = 0, command = -1;
};

TEST(CIWnd, MessagesReachTheirHandlersWithPointsKeysAndButtonState) {
  InputWnd wnd;
  ASSERT_TRUE(wnd.create(60, 40, u"Input", nullptr, 0, 0, nullptr));
  HWND h = wnd.hwnd;
  EXPECT_EQ(wnd.canvas.pixels, nullptr);
  // Points come from the signed words of lParam.
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 4));
  SendMessageW(h, WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON, MAKELPARAM(3, 4));
  EXPECT_EQ(wnd.flags & 7, CIWnd::kLeftHeld | CIWnd::kRightHeld);
  // The move reports only the right button as down, and the held flags are brought into line with
  // it. A release that the window never received is thus noticed at the next move.
  EXPECT_EQ(SendMessageW(h, WM_MOUSEMOVE, MK_RBUTTON, MAKELPARAM(-2, 7)), 0);
  EXPECT_EQ(wnd.flags & 7, CIWnd::kRightHeld) << "the left button is no longer held";
  EXPECT_EQ(wnd.moved.x, -2);
  EXPECT_EQ(wnd.moved.y, 7);
  EXPECT_EQ(wnd.moveKeys, MK_RBUTTON);
  // The wheel's point is on the screen, its delta the signed high word.
  POINT origin{0, 0};
  ClientToScreen(h, &origin);
  // The delta travels as the unsigned word 0xFF88 and must be sign-extended to become -120 again.
  // Adding the client origin to the point makes the expected 10, 20 independent of where the
  // window stands.
  SendMessageW(h, WM_MOUSEWHEEL, MAKEWPARAM(MK_SHIFT, static_cast<WORD>(-120)),
               MAKELPARAM(origin.x + 10, origin.y + 20));
  EXPECT_EQ(wnd.wheel.x, 10);
  EXPECT_EQ(wnd.wheel.y, 20);
  EXPECT_EQ(wnd.wheelKeys, MK_SHIFT);
  EXPECT_EQ(wnd.wheelDelta, -120);
  EXPECT_EQ(SendMessageW(h, WM_SETCURSOR, reinterpret_cast<WPARAM>(h), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)), 1);
  // The pre-filter swallows one message and turns another into a command.
  EXPECT_EQ(SendMessageW(h, WM_USER + 1, 0, 0), 0);
  // Only the message number is rewritten, so the low word of wParam, 42, arrives as the command
  // id.
  SendMessageW(h, WM_USER + 2, MAKEWPARAM(42, 0), 0);
  EXPECT_EQ(wnd.command, 42);
  SendMessageW(h, WM_RBUTTONUP, 0, 0);
  EXPECT_EQ(wnd.flags & 7, 0);
}

TEST(CIWnd, TheWindowsPictureAfterPaintIsTheCanvasByteForByte) {
  ProbeWnd probe;
  ASSERT_TRUE(probe.create(24, 16, u"Paint", nullptr, 0, 0, nullptr));
  ShowWindow(probe.hwnd, SW_SHOW);
  InvalidateRect(probe.hwnd, nullptr, TRUE);
  const Win32Test::Picture picture = Win32Test::captureWindow(probe.hwnd, false);
  EXPECT_EQ(probe.paints, 1);
  EXPECT_EQ(probe.canvas.canvasFlags & CIWnd::Canvas::kDirty, 0);
  ASSERT_EQ(picture.width, 24);
  ASSERT_EQ(picture.height, 16);
  // Must hold before the comparison below, which reads this many pixels of 4 bytes, 24 * 16 * 4 =
  // 1536 bytes, from both buffers.
  ASSERT_EQ(picture.pixels.size(), size_t(24 * 16));
  EXPECT_EQ(std::memcmp(picture.pixels.data(), probe.canvas.pixels, picture.pixels.size() * 4), 0);
  EXPECT_EQ(picture.at(3, 4), RGB(200, 100, 50));
  EXPECT_EQ(SendMessageW(probe.hwnd, WM_ERASEBKGND, 0, 0), 1) << "the canvas covers the background";
  // A clean canvas is copied again without being redrawn.
  InvalidateRect(probe.hwnd, nullptr, TRUE);
  Win32Test::captureWindow(probe.hwnd, false);
  // The dirty flag was cleared by the first paint, so onPaint is not called a second time.
  EXPECT_EQ(probe.paints, 1);
}

// A dialog resource run for an object: it learns of its start, OK and Cancel.
class DialogWnd : public CIWnd {
 public:
  void onInitDialog() override {
    // Evaluated during initialisation: the object must already be in the handle list when this
    // handler runs.
    inList = fromHandle(hwnd) == this;
    SetFocus(hwnd);
  }
  // Only counts. The dialog still closes in the test, so ending it does not depend on what an
  // override does.
  void onOK() override { ++oks; }
  void onCancel() override { ++cancels; }
  bool inList = false;
  int oks = 0;
  int cancels = 0;
};

TEST(CIWnd, ADialogResourceRunsModalOrModelessForItsObject) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  KYXUtils::KyxDlgCtor builder;
  builder.setDialog(u"Settings", 0, 0, 120, 60, WS_POPUP | WS_CAPTION, 0, 0);
  builder.addControl(KYXUtils::KyxDlgCtor::kButton, IDOK, u"OK", WS_VISIBLE | BS_DEFPUSHBUTTON, 60, 40, 50, 14);
  int32_t size = 0;
  void* block = builder.buildTemplate(&size);
  ASSERT_NE(block, nullptr);
  const uint8_t* bytes = static_cast<const uint8_t*>(block);
  // The bytes are copied into a vector first, because the block belongs to the caller and is freed
  // right after.
  Win32Test::registerDialogResource(instance, 4101, std::vector<uint8_t>(bytes, bytes + size));
  free(block);

  DialogWnd modal;
  // Has to be set up before showDialog, which does not return until the dialog has ended. Enter
  // presses the default button, IDOK.
  Win32Test::whenWaiting([] { Win32Test::typeKeys(u"\r"); });
  EXPECT_EQ(modal.showDialog(instance, 4101, nullptr, true), 1);
  EXPECT_TRUE(modal.inList);
  EXPECT_EQ(modal.oks, 1);
  EXPECT_EQ(modal.hwnd, nullptr);
  // Escape reaches the dialog as IDCANCEL although the template has no such button. The same
  // object can be shown again because its hwnd went back to null.
  Win32Test::whenWaiting([] { Win32Test::typeKeys(u"\x1b"); });
  EXPECT_EQ(modal.showDialog(instance, 4101, nullptr, true), 1) << "Cancel ends it with 1 too";
  EXPECT_EQ(modal.cancels, 1);
  EXPECT_EQ(modal.showDialog(instance, 4199, nullptr, true), -1) << "no such resource";

  DialogWnd modeless;
  EXPECT_EQ(modeless.showDialog(instance, 4101, nullptr, false), 1);
  ASSERT_NE(modeless.hwnd, nullptr);
  EXPECT_EQ(CIWnd::fromHandle(modeless.hwnd), &modeless);
  HWND window = modeless.hwnd;
  DestroyWindow(window);
  EXPECT_EQ(CIWnd::fromHandle(window), nullptr);
  // A missing resource gives 0 here but -1 in the modal case, so callers have to test the two
  // modes differently.
  EXPECT_EQ(modeless.showDialog(instance, 4199, nullptr, false), 0);
}

TEST(CIWnd, AClassNameOf63CharactersIsRecordedWhole) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  const std::u16string name = u"Kyx" + std::u16string(60, u'N');
  ASSERT_EQ(name.size(), 63u);
  // Classes stay recorded across tests, so the count is compared with its earlier value and the
  // new entry is found at that index.
  const int before = CIWnd::classList().count;
  ASSERT_TRUE(CIWnd::registerControlClass(instance, name.c_str(), makeCounted, nullptr));
  ASSERT_EQ(CIWnd::classList().count, before + 1);
  EXPECT_EQ(std::u16string(CIWnd::classList()[before].className), name);
  // Registering it again records nothing more and keeps the first factory.
  EXPECT_TRUE(CIWnd::registerControlClass(instance, name.c_str(), nullptr, nullptr));
  EXPECT_EQ(CIWnd::classList().count, before + 1);
  // The repeated call passed a null factory and still succeeded; the entry must not have been
  // overwritten by it.
  EXPECT_EQ(CIWnd::classList()[before].factory, &makeCounted);
  EXPECT_FALSE(CIWnd::registerControlClass(instance, nullptr, makeCounted, nullptr));
}

TEST(CIWnd, RegistryValuesReadTheDefaultUntilWritten) {
  Win32Test::resetRegistry();
  EXPECT_EQ(KYXUtils::readRegistryDword("SOFTWARE\\Tavix\\Kestrix", "PreviewSize", 77), 77);
  KYXUtils::writeRegistryDword("SOFTWARE\\Tavix\\Kestrix", "PreviewSize", -5);
  // Stored as the 32-bit value 0xFFFFFFFB and read back as signed, so negative settings survive.
  EXPECT_EQ(KYXUtils::readRegistryDword("SOFTWARE\\Tavix\\Kestrix", "PreviewSize", 77), -5);
  // The key exists by now, but this value in it does not, which also yields the default.
  EXPECT_EQ(KYXUtils::readRegistryDword("SOFTWARE\\Tavix\\Kestrix", "Other", 3), 3);
  // A text value is no 4-byte value.
  Win32Test::preloadRegistryText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tavix\\Kestrix", "Name", "a longer text");
  EXPECT_EQ(KYXUtils::readRegistryDword("SOFTWARE\\Tavix\\Kestrix", "Name", 9), 9);
}

}  // namespace
