// The message box as a person meets it on an interactive host: the seconds pass on the test clock, and the
// person clicks, ticks the box and presses keys while the dialog waits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gui/win32/GuiThreadRegistry.h"
#include "gui/win32/MessageBox.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/ParamBlockDesc2.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

enum : ParamID { pb_dontshow = 1 };

class MessageBoxPerson : public ::testing::Test {
 protected:
  void SetUp() override {
    // showMessageBox shows a dialog on the registered UI thread alone and answers IDCANCEL
    // elsewhere, so the test's thread is registered before any call.
    registerMainUIThread();
    HostTest::setInteractive(true);
    Win32Test::useTestClock(true);
    Win32Test::clearShellLaunches();
    // Only to know the dialog: the person acts through whenWaiting.
    Win32Test::setDialogResponder([this](HWND d, UINT message) {
      // The dialog runs inside showMessageBox, which returns after it has ended. Its handle is
      // therefore caught here, before the queued steps that use it run.
      if (message == WM_INITDIALOG) dialog = d;
    });
  }
  void TearDown() override {
    // The responder holds a pointer to this fixture, so it is taken out before the fixture is
    // destroyed.
    Win32Test::setDialogResponder(nullptr);
    Win32Test::useTestClock(false);
    HostTest::setInteractive(false);
  }

  std::u16string textOf(int id) const {
    WCHAR out[128] = {};
    GetWindowTextW(GetDlgItem(dialog, id), out, 128);
    return out;
  }
  // A press and release of the mouse over the button, as input the dialog's loop takes.
  void personClicks(int id) const {
    HWND button = GetDlgItem(dialog, id);
    // A failed ASSERT leaves just this helper, not the test that called it.
    ASSERT_TRUE(Win32Test::injectMouseAt(button, WM_LBUTTONDOWN, POINT{4, 4}));
    ASSERT_TRUE(Win32Test::injectMouseAt(button, WM_LBUTTONUP, POINT{4, 4}));
  }
  // Queues one step that moves the clock by a full countdown interval of 1000 ms. Steps run in the
  // order they were queued, one for each time the dialog waits, so two calls stand for two
  // seconds.
  void secondPasses() {
    Win32Test::whenWaiting([] { Win32Test::advanceClock(1000); });
  }

  HWND dialog = nullptr;
};

TEST_F(MessageBoxPerson, ACountdownShowsOnItsButtonAndEndsWithItsResult) {
  std::vector<std::u16string> captions;
  for (int i = 0; i < 5; ++i) {
    Win32Test::whenWaiting([&] {
      // The caption is read before the second passes. The first step therefore sees the plain
      // "OK", the next four see 4 down to 1, and the fifth second ends the dialog with the result
      // 42.
      captions.push_back(textOf(IDOK));
      Win32Test::advanceClock(1000);
    });
  }
  EXPECT_EQ(showMessageBox("Simulation finished", MB_OK | MB_ICONASTERISK, nullptr, nullptr, nullptr, 5, 42), 42);
  EXPECT_EQ(captions, (std::vector<std::u16string>{u"OK", u"OK (4)", u"OK (3)", u"OK (2)", u"OK (1)"}));
}

TEST_F(MessageBoxPerson, PressingOkAfterTwoSecondsAnswersOkAndStopsTheTimer) {
  secondPasses();
  secondPasses();
  std::u16string caption;
  // Starting at 99 makes the 0 expected below proof that the step ran and read the timer.
  UINT timerAfter = 99;
  Win32Test::whenWaiting([&] {
    caption = textOf(IDOK);
    Win32Test::clickButton(GetDlgItem(dialog, IDOK));
    // Read while the ending dialog still exists; the scripted click leaves no input behind, so the
    // loop is woken to see the end.
    timerAfter = Win32Test::timerInterval(dialog, 1);
    PostMessageW(dialog, WM_NULL, 0, 0);
  });
  EXPECT_EQ(showMessageBox("Simulation finished", MB_OK, nullptr, nullptr, nullptr, 5, 42), IDOK);
  // Two of the five seconds have gone, which leaves 3 on the button.
  EXPECT_EQ(caption, u"OK (3)");
  EXPECT_EQ(timerAfter, 0u);
}

TEST_F(MessageBoxPerson, EscWithTheBoxTickedAnswersZeroAndLeavesTheBitClear) {
  ParamBlockDesc2 pbd{0x78, u"messages", 0, nullptr, 0};
  // The table holds one bit for each message, 32 to a word, so message 3 is bit 3 of word 0.
  pbd.AddParam(pb_dontshow, u"dontshow", TYPE_INT_TAB, P_VARIABLE_SIZE);
  IParamBlock2* block = CreateParameterBlock2(&pbd, nullptr);
  Win32Test::whenWaiting([&] {
    Win32Test::clickButton(GetDlgItem(dialog, kMessageBoxDontShowId));
    // Checking the tick while the dialog is open shows that the bit stays clear because of Esc,
    // not because the click missed the box.
    EXPECT_EQ(IsDlgButtonChecked(dialog, kMessageBoxDontShowId), static_cast<UINT>(BST_CHECKED));
    Win32Test::typeKeys(u"\x1b");
  });
  // Esc answers 0 here, not IDCANCEL. IDCANCEL is what comes back when no dialog was shown.
  EXPECT_EQ(showMessageBoxMutable("Low memory", block, pb_dontshow, 3, 1, nullptr, nullptr, -1, 6), 0);
  EXPECT_FALSE(isMessageMuted(block, pb_dontshow, 3));
  EXPECT_EQ(block->GetInt(pb_dontshow, 0, 0), 0);
  delete block;
}

TEST_F(MessageBoxPerson, TheHelpLinkOpensThroughTheShellAndTheDialogStays) {
  bool openAfterClick = false;
  Win32Test::whenWaiting([&] { Win32Test::clickButton(GetDlgItem(dialog, kMessageBoxHelpLinkId)); });
  // This second step runs when the dialog waits again after the link was clicked. It then sends
  // Esc, since the link by itself gives no answer and the call would not return.
  Win32Test::whenWaiting([&] {
    openAfterClick = IsWindow(dialog);
    Win32Test::typeKeys(u"\x1b");
  });
  EXPECT_EQ(showMessageBox("Grid too large", MB_OK | MB_ICONHAND, "Read about grids", "https://kestrix.example/g"),
            0);
  EXPECT_TRUE(openAfterClick);
  const std::vector<Win32Test::ShellLaunch> launches = Win32Test::shellLaunches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].operation, "open");
  EXPECT_EQ(launches[0].file, "https://kestrix.example/g");
}

TEST_F(MessageBoxPerson, CallerCaptionedButtonsCloseUpAtTheRight) {
  std::vector<Win32Test::DialogControl> controls;
  Win32Test::whenWaiting([&] {
    controls = Win32Test::dialogControls(dialog);
    personClicks(65);
  });
  // The first caption belongs to button 63 and the third to 65. The null second caption leaves out
  // 64 without leaving a gap: Keep stands at 242, which is 71 units before Discard at 313.
  EXPECT_EQ(showMessageBox("Which?", kMessageBoxCustomButtons, nullptr, nullptr, nullptr, -1, IDYES, u"Keep",
                           nullptr, u"Discard"),
            65);
  ASSERT_GE(controls.size(), 2u);
  EXPECT_EQ(controls[0].id, 65u);
  EXPECT_EQ(controls[0].x, 313);
  EXPECT_EQ(controls[0].text, u"Discard");
  EXPECT_EQ(controls[1].id, 63u);
  EXPECT_EQ(controls[1].x, 242);
  EXPECT_EQ(controls[1].text, u"Keep");
}

TEST_F(MessageBoxPerson, ADialogWithoutButtonsEndsOnlyByEscOrItsCountdown) {
  bool openAfterEnter = false;
  // The count starts at 99 so that the 0 expected later must come from the step having run.
  size_t buttons = 99;
  Win32Test::whenWaiting([&] {
    buttons = 0;
    for (const Win32Test::DialogControl& c : Win32Test::dialogControls(dialog))
      if (c.id <= 67) ++buttons;
    Win32Test::typeKeys(u"\r");
  });
  Win32Test::whenWaiting([&] {
    openAfterEnter = IsWindow(dialog);
    Win32Test::typeKeys(u"\x1b");
  });
  // This box builds no buttons for MB_OKCANCEL, so Enter finds no default button to press and Esc
  // is what ends the dialog.
  EXPECT_EQ(showMessageBox("No buttons", MB_OKCANCEL), 0);
  EXPECT_EQ(buttons, 0u);
  EXPECT_TRUE(openAfterEnter);

  Win32Test::whenWaiting([&] {
    Win32Test::typeKeys(u"\r");
    Win32Test::advanceClock(1000);
  });
  // Together with the second that passes in the step above, this uses up the countdown of 2 and
  // gives its result, 9. The Enter typed in between changes nothing.
  secondPasses();
  EXPECT_EQ(showMessageBox("No buttons", MB_OKCANCEL, nullptr, nullptr, nullptr, 2, 9), 9);
}

TEST_F(MessageBoxPerson, AQuestionWithLinkAndBoxAsSeen) {
  Win32Test::Picture picture;
  std::u16string title;
  RECT frame{};
  std::vector<std::pair<int, RECT>> boxes;
  // Everything that needs the live dialog is gathered in this step, because its windows are gone
  // once showMessageBox returns. The pixels are checked afterwards from the saved picture and
  // rectangles.
  Win32Test::whenWaiting([&] {
    WCHAR text[64] = {};
    GetWindowTextW(dialog, text, 64);
    title = text;
    picture = Win32Test::captureWindow(dialog, true);
    GetWindowRect(dialog, &frame);
    for (int id : {IDYES, IDNO, kMessageBoxHelpLinkId, kMessageBoxDontShowId, kMessageBoxIconId,
                   kMessageBoxTextId}) {
      RECT r{};
      GetWindowRect(GetDlgItem(dialog, id), &r);
      // The rectangles are stored relative to the frame's corner, which is where the picture
      // starts.
      boxes.emplace_back(id, RECT{r.left - frame.left, r.top - frame.top, r.right - frame.left,
                                  r.bottom - frame.top});
    }
    personClicks(IDNO);
  });
  int box = 5;
  EXPECT_EQ(showMessageBox("Keep the frames already cached?", MB_YESNO | MB_ICONQUESTION, "What is kept",
                           "https://kestrix.example/keep", &box),
            IDNO);
  // A dialog that ran reports the state of its box, so the 5 is replaced by 0 for a box left
  // unticked.
  EXPECT_EQ(box, 0);
  EXPECT_EQ(title, u"Tavix Kestrix");
  const char* dir = std::getenv("KYX_SCREENSHOT_DIR");
  const std::string folder = dir && *dir ? std::string(dir) + "/" : ::testing::TempDir();
  EXPECT_TRUE(Win32Test::writePng(picture, folder + "kyx_message_box_question.png"));

  // Each control shows something other than the dialog's face: glyphs, the icon, the box.
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  for (const auto& [id, r] : boxes) {
    int marks = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) marks += picture.at(x, y) != face;
    EXPECT_GT(marks, 20) << id;
  }
  // The caption bar above the client area carries the title's glyphs.
  int dark = 0;
  // The height check keeps the scan inside the picture should it have fewer than 20 rows.
  for (int y = 0; y < 20 && y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) dark += picture.at(x, y) == RGB(0, 0, 0);
  EXPECT_GT(dark, 20);
}

}  // namespace
