// The message box: logging, the thread and host checks, the dialog built in memory and answered by the
// window model's scripted responder, and the mute and remembered-answer bits in a block's int tables.
#include "gui/win32/MessageBox.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gui/win32/GuiThreadRegistry.h"
#include "kyxutils/LogTestSupport.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/ParamBlockDesc2.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

// Both tables are laid out alike: message n uses bit n % 32 of word n / 32. The first holds
// whether a message is muted, the second whether the remembered answer was Yes.
enum : ParamID { pb_box_dontshow = 1, pb_box_dontshowresult = 2 };

// Each test gets a new block with two empty tables and a log mark of its own. The host stays
// headless until a test calls answerWith, and TearDown makes it headless again for the next one.
class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerMainUIThread();
    pbd.AddParam(pb_box_dontshow, u"dontshow", TYPE_INT_TAB, P_VARIABLE_SIZE);
    pbd.AddParam(pb_box_dontshowresult, u"dontshowresult", TYPE_INT_TAB, P_VARIABLE_SIZE);
    block = CreateParameterBlock2(&pbd, nullptr);
    mark = KyxTest::logMark();
    Win32Test::clearShellLaunches();
  }
  void TearDown() override {
    delete block;
    HostTest::setInteractive(false);
    // The responder installed by answerWith points to this fixture, so it must not outlive it.
    Win32Test::setDialogResponder(nullptr);
  }

  // Returns what was logged after the mark. A test that sets the mark again starts a fresh log for
  // its next check.
  std::string logged() const { return KyxTest::logSince(mark); }

  // Plays an interactive host whose dialogs the responder answers; counts the dialogs shown.
  void answerWith(std::function<void(HWND dialog, UINT message)> responder) {
    HostTest::setInteractive(true);
    Win32Test::setDialogResponder([this, responder](HWND dialog, UINT message) {
      // The responder is called for later messages of the same dialog as well, as the countdown
      // tests use. Counting at WM_INITDIALOG gives one count for each dialog.
      if (message == WM_INITDIALOG) ++shown;
      responder(dialog, message);
    });
  }

  // The descriptor is a member, so it is still there when TearDown deletes the block made from it.
  ParamBlockDesc2 pbd{0x77, u"messages", 0, nullptr, 0};
  IParamBlock2* block = nullptr;
  size_t mark = 0;
  int shown = 0;
};

// The message is sent, not posted, so the dialog has handled the click by the time this returns.
// Tests rely on that when they click the box and a button in a row.
void click(HWND dialog, int id) {
  SendDlgItemMessageW(dialog, id, BM_CLICK, 0, 0);
}

// The dialog manager turns the Esc key into this same IDCANCEL command, even in a dialog that has
// no Cancel button. Sending it directly needs no keyboard input or focus.
void pressEsc(HWND dialog) {
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
}

std::u16string windowText(HWND window) {
  WCHAR text[256] = {};
  GetWindowTextW(window, text, 256);
  return text;
}

TEST_F(MessageBoxTest, AnErrorOffTheUIThreadIsLoggedWithItsPrefixAndAnswersCancel) {
  // The host is interactive, so the thread alone can be the reason that no dialog is shown.
  HostTest::setInteractive(true);
  int result = 0;
  // The join comes before the result is read, so the other thread has finished writing it.
  std::thread([&] { result = showMessageBox("Cache folder is not writable", MB_ICONHAND); }).join();
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(logged(), "[ERROR] Cache folder is not writable\n");
  // The mutable variants answer the same off the thread, logging nothing.
  std::thread([&] {
    EXPECT_EQ(showMessageBoxMutable("muted?", block, pb_box_dontshow, 3, 2, nullptr, nullptr, -1, 6),
              IDCANCEL);
    EXPECT_EQ(askYesNoRemembered("ask?", block, pb_box_dontshow, pb_box_dontshowresult, 3, nullptr, nullptr),
              IDCANCEL);
  }).join();
  EXPECT_EQ(logged(), "[ERROR] Cache folder is not writable\n");
  // The refusal comes before the tables are grown for message 3, so the block is left untouched.
  EXPECT_EQ(block->Count(pb_box_dontshow), 0);
}

TEST_F(MessageBoxTest, TheHeadlessHostLogsByIconAndAnswersIgnoreOnlyForAbortRetryIgnore) {
  struct Case {
    int flags;
    int result;
    const char* line;
  };
  // The icon picks the log prefix, and a question or no icon logs nothing. The button set picks
  // the answer: both Abort, Retry, Ignore rows give IDIGNORE whatever their icon, the others
  // IDCANCEL.
  const Case cases[] = {
      {MB_OK | MB_ICONHAND, IDCANCEL, "[ERROR] m\n"},
      {MB_ABORTRETRYIGNORE | MB_ICONHAND, IDIGNORE, "[ERROR] m\n"},
      {MB_YESNO | MB_ICONQUESTION, IDCANCEL, ""},
      {MB_OK | MB_ICONEXCLAMATION, IDCANCEL, "[WARNING] m\n"},
      {MB_ABORTRETRYIGNORE | MB_ICONASTERISK, IDIGNORE, "m\n"},
      {kMessageBoxCustomButtons, IDCANCEL, ""},
  };
  // The counter runs on across dialogs, so the test compares it with its value before the loop
  // instead of with 0.
  const size_t opened = Win32Test::dialogsOpened();
  for (const Case& c : cases) {
    mark = KyxTest::logMark();
    // An unlikely starting value shows whether the call wrote to the box at all.
    int box = 7;
    EXPECT_EQ(showMessageBox("m", c.flags, nullptr, nullptr, &box), c.result) << c.flags;
    EXPECT_EQ(logged(), c.line) << c.flags;
    EXPECT_EQ(box, 7) << "nothing ran, so the box is not reported";
  }
  EXPECT_EQ(Win32Test::dialogsOpened(), opened);
}

TEST_F(MessageBoxTest, AMutedMessageLogsExactlyOneLineAndShowsNothing) {
  answerWith([](HWND dialog, UINT) { pressEsc(dialog); });
  // 40 / 32 = 1 and 40 % 32 = 8, so the bit sits in the second word. The zero in front is needed
  // to put it there.
  const int word1[] = {0, 1 << 8};  // message 40
  block->Append(pb_box_dontshow, 2, word1);
  // The help link and the countdown of 5 make no difference to a muted message: it is logged and
  // answered with no dialog.
  EXPECT_EQ(
      showMessageBoxMutable("Emitter has no faces", block, pb_box_dontshow, 40, 0, "Help", "https://h", 5, 6),
      IDCANCEL);
  // The kind picks the prefix of the muted line. Kind 0 has none and kind 2 is an error.
  EXPECT_EQ(logged(), "Message (Muted): Emitter has no faces\n");
  mark = KyxTest::logMark();
  EXPECT_EQ(
      showMessageBoxMutable("Emitter has no faces", block, pb_box_dontshow, 40, 2, nullptr, nullptr, -1, 6),
      IDCANCEL);
  EXPECT_EQ(logged(), "[ERROR] Message (Muted): Emitter has no faces\n");
  mark = KyxTest::logMark();
  EXPECT_EQ(showMessageBoxMutable("x", block, pb_box_dontshow, 40, 5, nullptr, nullptr, -1, 6), IDCANCEL);
  EXPECT_EQ(logged(), "") << "other kinds log nothing";
  EXPECT_EQ(shown, 0);
  // With no block to ask, the message counts as muted and is answered without a dialog.
  EXPECT_EQ(showMessageBoxMutable("x", nullptr, pb_box_dontshow, 40, 2, nullptr, nullptr, -1, 6), IDCANCEL);
}

TEST_F(MessageBoxTest, PrepareMuteBitsGrowsTheTablesAndSaysWhereTheBitLives) {
  // Neither -7 is a value the function gives, so the checks cannot pass on variables left
  // unwritten.
  int word = -7;
  int bit = -7;
  // Message 40 needs word 1, so both empty tables grow to two words. The new words start at 0,
  // which means nothing is muted yet.
  prepareMuteBits(block, pb_box_dontshow, pb_box_dontshowresult, 40, &word, &bit);
  EXPECT_EQ(word, 1);
  EXPECT_EQ(bit, 8);
  EXPECT_EQ(block->Count(pb_box_dontshow), 2);
  EXPECT_EQ(block->Count(pb_box_dontshowresult), 2);
  EXPECT_EQ(block->GetInt(pb_box_dontshow, 0, 1), 0);

  // A word already there grows nothing; an answer id of 0 leaves the answer table alone.
  prepareMuteBits(block, pb_box_dontshow, pb_box_dontshowresult, 31, &word, &bit);
  EXPECT_EQ(word, 0);
  // Message 31 is the last one in word 0, and 32 would be the first in word 1.
  EXPECT_EQ(bit, 31);
  prepareMuteBits(block, pb_box_dontshow, 0, 64, &word, &bit);
  // 64 / 32 = 2 with no remainder, so the mute table grows to a third word while the answer table
  // keeps its two.
  EXPECT_EQ(word, 2);
  EXPECT_EQ(bit, 0);
  EXPECT_EQ(block->Count(pb_box_dontshow), 3);
  EXPECT_EQ(block->Count(pb_box_dontshowresult), 2);
  // A negative message has no bit.
  prepareMuteBits(block, pb_box_dontshow, pb_box_dontshowresult, -1, &word, &bit);
  EXPECT_EQ(word, -1);
  EXPECT_EQ(bit, -1);
  EXPECT_EQ(block->Count(pb_box_dontshow), 3);

  // The mute table has three words, enough for messages 0 to 95. Number 96 would need a fourth and
  // reads as not muted, without growing the table.
  EXPECT_FALSE(isMessageMuted(block, pb_box_dontshow, 95));
  EXPECT_FALSE(isMessageMuted(block, pb_box_dontshow, 96)) << "past the table";
  // Message 95 is bit 31 of word 2, the sign bit of an int. The stored word is negative, and its
  // top bit must still be found without the neighbouring message 94 appearing muted.
  block->SetValue(pb_box_dontshow, 0, static_cast<int>(0x80000000u), 2);
  EXPECT_TRUE(isMessageMuted(block, pb_box_dontshow, 95));
  EXPECT_FALSE(isMessageMuted(block, pb_box_dontshow, 94));
  EXPECT_TRUE(isMessageMuted(nullptr, pb_box_dontshow, 94));
  EXPECT_FALSE(isMessageMuted(block, pb_box_dontshow, -3));
}

TEST_F(MessageBoxTest, ARememberedAnswerComesBackWithoutShowingAnything) {
  // A dialog shown by mistake would be answered Yes. The No expected first can therefore come from
  // the tables alone.
  answerWith([](HWND dialog, UINT) { click(dialog, IDYES); });
  const int mute[] = {1 << 3};
  block->Append(pb_box_dontshow, 1, mute);
  // The mute bit is set but the answer table has no word yet. A missing answer word reads as a
  // clear bit, which means No.
  EXPECT_EQ(askYesNoRemembered("Reset the cache?", block, pb_box_dontshow, pb_box_dontshowresult, 3, nullptr,
                               nullptr),
            IDNO);
  EXPECT_EQ(block->Count(pb_box_dontshowresult), 0) << "the mute table already held the word";
  const int yes[] = {1 << 3};
  block->Append(pb_box_dontshowresult, 1, yes);
  // The same mute bit with the answer bit set as well now gives Yes.
  EXPECT_EQ(askYesNoRemembered("Reset the cache?", block, pb_box_dontshow, pb_box_dontshowresult, 3, nullptr,
                               nullptr),
            IDYES);
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(logged(), "") << "a question logs nothing";
  // Without a block there is no answer to read back, so the result is IDCANCEL, neither Yes nor
  // No.
  EXPECT_EQ(askYesNoRemembered("q", nullptr, pb_box_dontshow, pb_box_dontshowresult, 3, nullptr, nullptr),
            IDCANCEL);
}

TEST_F(MessageBoxTest, TheDialogIsBuiltInMemoryWithIconTextLinkAndBox) {
  std::u16string caption;
  std::vector<Win32Test::DialogControl> controls;
  Win32Test::DialogFrame frame{};
  answerWith([&](HWND dialog, UINT message) {
    // The responder can be called for other messages too. The checks and clicks belong to the
    // dialog's start and must run once.
    if (message != WM_INITDIALOG) return;
    caption = windowText(dialog);
    controls = Win32Test::dialogControls(dialog);
    ASSERT_TRUE(Win32Test::dialogFrame(dialog, &frame));
    // LoadIconW with a null instance gives the shared system icon, so comparing handles is enough
    // to compare icons.
    EXPECT_EQ(reinterpret_cast<HICON>(SendDlgItemMessageW(dialog, kMessageBoxIconId, STM_GETICON, 0, 0)),
              LoadIconW(nullptr, IDI_HAND));
    // DM_GETDEFID packs the default button's id in the low word and DC_HASDEFID in the high word.
    EXPECT_EQ(SendMessageW(dialog, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
    EXPECT_EQ(GetFocus(), dialog);
    EXPECT_EQ(IsDlgButtonChecked(dialog, kMessageBoxDontShowId), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_EQ(Win32Test::timerInterval(dialog, 1), 0u) << "no countdown";
    // The link opens through the shell and leaves the dialog open.
    click(dialog, kMessageBoxHelpLinkId);
    ASSERT_EQ(Win32Test::shellLaunches().size(), 1u);
    // The dialog must be answered here, after everything has been read from it, or showMessageBox
    // would not return.
    click(dialog, IDOK);
  });
  int box = 9;
  // The message is UTF-8: the bytes C2 B3 are one character and appear as the single U+00B3 in the
  // text control, while the log keeps the two bytes. The space after them also ends the hex
  // escape, which would otherwise take in a following hex digit.
  EXPECT_EQ(showMessageBox("Grid too large: 2\xC2\xB3 cells", MB_OK | MB_ICONHAND, "Read about grid sizes",
                           "https://kestrix.example/grid", &box),
            IDOK);
  EXPECT_EQ(box, 0);
  EXPECT_EQ(logged(), "[ERROR] Grid too large: 2\xC2\xB3 cells\n");
  EXPECT_EQ(caption, u"Tavix Kestrix Error");
  EXPECT_EQ(frame.style, 0x80C00808u | DS_SETFONT) << "the template builder adds its font";
  EXPECT_EQ(frame.exStyle, 0u);
  EXPECT_EQ(frame.x, 0);
  EXPECT_EQ(frame.y, 0);
  // The text ends at 48 + 336 = 384 and the OK button at 334 + 50 = 384, which leaves a margin of
  // 7 on the right, the same as to the left of the icon.
  EXPECT_EQ(frame.cx, 391);
  EXPECT_EQ(frame.cy, 102);
  EXPECT_EQ(frame.owner, GetCOREInterface()->GetMAXHWnd());
  EXPECT_NE(frame.instance, nullptr);

  struct Expected {
    std::u16string className;
    DWORD id;
    DWORD style;
    short x, y, cx, cy;
    std::u16string text;
  };
  // The order matters, as the controls are compared by index: answer button first, then link, box,
  // icon and text.
  const Expected expected[] = {
      {u"Button", IDOK, 0x10010001, 334, 82, 50, 14, u"OK"},
      {u"Button", 4285, 0x10010001, 55, 58, 323, 18, u"Read about grid sizes"},
      {u"Button", 4284, 0x10010003, 7, 85, 126, 10, u"Do not show this message again"},
      {u"Static", 4283, 0x10000003, 7, 7, 20, 20, u""},
      {u"Static", 4282, 0x10000000, 48, 7, 336, 47, u"Grid too large: 2\u00B3 cells"},
  };
  // The count is asserted first because the loop uses the same index on both lists.
  ASSERT_EQ(controls.size(), std::size(expected));
  for (size_t i = 0; i < controls.size(); ++i) {
    const Win32Test::DialogControl& c = controls[i];
    const Expected& e = expected[i];
    EXPECT_EQ(c.className, e.className) << i;
    EXPECT_EQ(c.id, e.id) << i;
    EXPECT_EQ(c.style, e.style) << i;
    EXPECT_EQ(c.x, e.x) << i;
    EXPECT_EQ(c.y, e.y) << i;
    EXPECT_EQ(c.cx, e.cx) << i;
    EXPECT_EQ(c.cy, e.cy) << i;
    EXPECT_EQ(c.text, e.text) << i;
  }
  const std::vector<Win32Test::ShellLaunch> launches = Win32Test::shellLaunches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].operation, "open");
  EXPECT_EQ(launches[0].file, "https://kestrix.example/grid");
  // The launch recorded here is the one from the click inside the responder. The call has returned
  // by now, and the record outlives the dialog.
  EXPECT_EQ(launches[0].show, SW_SHOWDEFAULT);
}

TEST_F(MessageBoxTest, ButtonSetsCaptionsIconsAndDefaults) {
  struct Button {
    DWORD id;
    short x;
    short cx;
    std::u16string text;
  };
  struct Case {
    int flags;
    std::u16string caption;
    LPCWSTR icon;
    std::vector<Button> buttons;
    int defaultId;
    int press;  // 0: Esc
    int result;
  };
  // Buttons are placed from the right edge, each one its own width plus 1 unit from the next: 334,
  // 283, 232 at width 50 and 313, 242, 171 at width 70. Custom buttons are also created from right
  // to left, so 67 comes first. The row with 0x50 falls back to the asterisk icon under the plain
  // title, and the last two sets build no buttons, so Esc is their way out.
  const std::vector<Case> cases = {
      {MB_YESNO | MB_ICONEXCLAMATION,
       u"Tavix Kestrix Warning",
       IDI_EXCLAMATION,
       {{IDYES, 283, 50, u"Yes"}, {IDNO, 334, 50, u"No"}},
       IDYES,
       IDNO,
       IDNO},
      {MB_ABORTRETRYIGNORE | MB_ICONASTERISK,
       u"Tavix Kestrix Info",
       IDI_ASTERISK,
       {{IDABORT, 232, 50, u"Abort"}, {IDRETRY, 283, 50, u"Retry"}, {IDIGNORE, 334, 50, u"Ignore"}},
       IDRETRY,
       IDABORT,
       IDABORT},
      {kMessageBoxCustomButtons | MB_ICONQUESTION,
       u"Tavix Kestrix",
       IDI_QUESTION,
       {{67, 313, 70, u"Fifth"}, {65, 242, 70, u"Third"}, {63, 171, 70, u"First"}},
       63,
       65,
       65},
      {MB_OK | 0x50, u"Tavix Kestrix", IDI_ASTERISK, {{IDOK, 334, 50, u"OK"}}, IDOK, 0, 0},
      {MB_OKCANCEL, u"Tavix Kestrix", IDI_ASTERISK, {}, 0, 0, 0},
      {MB_RETRYCANCEL | MB_ICONHAND, u"Tavix Kestrix Error", IDI_HAND, {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Both are declared inside the loop, so a case cannot pass on what an earlier dialog left
    // behind.
    std::vector<Button> buttons;
    std::u16string caption;
    answerWith([&](HWND dialog, UINT message) {
      if (message != WM_INITDIALOG) return;
      caption = windowText(dialog);
      for (const Win32Test::DialogControl& control : Win32Test::dialogControls(dialog))
        if (control.id <= 67 && control.className == u"Button")
          buttons.push_back({control.id, control.x, control.cx, control.text});
      EXPECT_EQ(reinterpret_cast<HICON>(SendDlgItemMessageW(dialog, kMessageBoxIconId, STM_GETICON, 0, 0)),
                LoadIconW(nullptr, c.icon))
          << c.flags;
      // The whole reply is 0 when a dialog has no default button, so DC_HASDEFID must not be
      // expected there.
      EXPECT_EQ(SendMessageW(dialog, DM_GETDEFID, 0, 0), c.defaultId ? MAKELONG(c.defaultId, DC_HASDEFID) : 0)
          << c.flags;
      EXPECT_EQ(GetDlgItem(dialog, kMessageBoxDontShowId), nullptr) << "no box was asked for";
      if (c.press)
        click(dialog, c.press);
      else
        pressEsc(dialog);
    });
    // The captions are passed in every case but show up just in the custom set. The first, third
    // and fifth become buttons 63, 65 and 67, and the null ones leave out 64 and 66.
    EXPECT_EQ(showMessageBox("Which one?", c.flags, nullptr, nullptr, nullptr, -1, IDYES, u"First", nullptr,
                             u"Third", nullptr, u"Fifth"),
              c.result)
        << c.flags;
    EXPECT_EQ(caption, c.caption) << c.flags;
    // Comparing sizes first keeps the index below within both lists, also for the sets with no
    // buttons.
    ASSERT_EQ(buttons.size(), c.buttons.size()) << c.flags;
    for (size_t i = 0; i < buttons.size(); ++i) {
      EXPECT_EQ(buttons[i].id, c.buttons[i].id) << c.flags;
      EXPECT_EQ(buttons[i].x, c.buttons[i].x) << c.flags;
      EXPECT_EQ(buttons[i].cx, c.buttons[i].cx) << c.flags;
      EXPECT_EQ(buttons[i].text, c.buttons[i].text) << c.flags;
    }
  }
}

TEST_F(MessageBoxTest, HelpTextWithoutATargetAndANullTextGiveNoLinkAndAnEmptyText) {
  std::vector<Win32Test::DialogControl> controls;
  answerWith([&](HWND dialog, UINT) {
    controls = Win32Test::dialogControls(dialog);
    click(dialog, IDOK);
  });
  EXPECT_EQ(showMessageBox(nullptr, MB_OK | MB_ICONASTERISK, "More", ""), IDOK);
  // Button, icon and text make three controls, so neither a link nor a box was built.
  ASSERT_EQ(controls.size(), 3u);
  EXPECT_EQ(controls[0].id, static_cast<DWORD>(IDOK));
  EXPECT_EQ(controls[1].id, static_cast<DWORD>(kMessageBoxIconId));
  EXPECT_EQ(controls[2].id, static_cast<DWORD>(kMessageBoxTextId));
  EXPECT_EQ(controls[2].text, u"");
  // A null message is logged as an empty line, with no prefix for the asterisk icon.
  EXPECT_EQ(logged(), "\n");
}

TEST_F(MessageBoxTest, EscWithTheBoxTickedLeavesTheBitClearAndOkSetsBitEightOfWordOne) {
  answerWith([](HWND dialog, UINT) {
    click(dialog, kMessageBoxDontShowId);
    pressEsc(dialog);
  });
  EXPECT_EQ(showMessageBoxMutable("Low memory", block, pb_box_dontshow, 40, 1, nullptr, nullptr, -1, 6), 0);
  // The table was grown to reach word 1 although Esc muted nothing. Growing it makes room for the
  // bit and does not set it.
  EXPECT_EQ(block->Count(pb_box_dontshow), 2);
  EXPECT_EQ(block->GetInt(pb_box_dontshow, 0, 1), 0);
  EXPECT_FALSE(isMessageMuted(block, pb_box_dontshow, 40));

  answerWith([](HWND dialog, UINT) {
    EXPECT_EQ(SendMessageW(dialog, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
    click(dialog, kMessageBoxDontShowId);
    click(dialog, IDOK);
  });
  const int before = shown;
  // The word starts as 0x5, and setting bit 8 adds 0x100, which gives the 0x105 expected below.
  // Overwriting the word instead would unmute messages 32 and 34.
  block->SetValue(pb_box_dontshow, 0, 0x5, 1);  // other messages' bits of the word stay
  EXPECT_EQ(showMessageBoxMutable("Low memory", block, pb_box_dontshow, 40, 1, nullptr, nullptr, -1, 6),
            IDOK);
  EXPECT_EQ(shown, before + 1);
  EXPECT_EQ(block->Count(pb_box_dontshow), 2);
  EXPECT_EQ(block->GetInt(pb_box_dontshow, 0, 1), 0x105);
  EXPECT_TRUE(isMessageMuted(block, pb_box_dontshow, 40));
  // Both calls so far logged the message as a warning, the one left by Esc and the one answered
  // with OK.
  EXPECT_EQ(logged(), "[WARNING] Low memory\n[WARNING] Low memory\n");

  // From now on the message is only logged.
  mark = KyxTest::logMark();
  // The responder from the last step is still installed, so a dialog shown now would answer IDOK
  // and raise the count.
  EXPECT_EQ(showMessageBoxMutable("Low memory", block, pb_box_dontshow, 40, 1, nullptr, nullptr, -1, 6),
            IDCANCEL);
  EXPECT_EQ(shown, before + 1);
  EXPECT_EQ(logged(), "[WARNING] Message (Muted): Low memory\n");
}

TEST_F(MessageBoxTest, ATickedAnswerIsRememberedAndAnUntickedOneIsAskedAgain) {
  struct Case {
    int press;
    bool tick;
    int result;
    int muteWord;
    int answerWord;
  };
  // 37 / 32 = 1 and 37 % 32 = 5, so the bits are in word 1. Without the tick nothing is stored. A
  // ticked No sets the mute bit alone, and a ticked Yes sets the answer bit too.
  const Case cases[] = {
      {IDYES, false, IDYES, 0, 0},
      {IDNO, true, IDNO, 1 << 5, 0},
      {IDYES, true, IDYES, 1 << 5, 1 << 5},
  };
  for (const Case& c : cases) {
    // Emptying both tables removes the bits of the case before, which would otherwise answer this
    // one without a dialog.
    block->SetCount(pb_box_dontshow, 0);
    block->SetCount(pb_box_dontshowresult, 0);
    answerWith([&](HWND dialog, UINT) {
      EXPECT_EQ(SendMessageW(dialog, DM_GETDEFID, 0, 0), MAKELONG(IDYES, DC_HASDEFID));
      if (c.tick) click(dialog, kMessageBoxDontShowId);
      click(dialog, c.press);
    });
    const int before = shown;
    EXPECT_EQ(askYesNoRemembered("Keep the old frames?", block, pb_box_dontshow, pb_box_dontshowresult, 37,
                                 nullptr, nullptr),
              c.result);
    EXPECT_EQ(shown, before + 1);
    // Both tables must have grown to two words before word 1 can be read from them.
    ASSERT_EQ(block->Count(pb_box_dontshow), 2);
    ASSERT_EQ(block->Count(pb_box_dontshowresult), 2);
    EXPECT_EQ(block->GetInt(pb_box_dontshow, 0, 1), c.muteWord);
    EXPECT_EQ(block->GetInt(pb_box_dontshowresult, 0, 1), c.answerWord);
    // Asked again: a remembered answer comes back at once, else the dialog shows again.
    EXPECT_EQ(askYesNoRemembered("Keep the old frames?", block, pb_box_dontshow, pb_box_dontshowresult, 37,
                                 nullptr, nullptr),
              c.result);
    // A ticked case shows one dialog for its two calls. The unticked one shows two, and the
    // responder gives the same answer both times.
    EXPECT_EQ(shown, before + (c.tick ? 1 : 2));
  }
}

TEST_F(MessageBoxTest, ACountdownCountsOnItsButtonAndClosesWithItsResult) {
  std::vector<std::u16string> captions;
  answerWith([&](HWND dialog, UINT message) {
    if (message == WM_INITDIALOG) {
      EXPECT_EQ(Win32Test::timerInterval(dialog, 1), 1000u);
    }
    // The start message comes through here as well, so the first caption is the plain "OK". Each
    // call then makes the next tick due, and the fifth tick ends the dialog before another caption
    // can be read.
    captions.push_back(windowText(GetDlgItem(dialog, IDOK)));
    Win32Test::makeTimerDue(dialog, 1);  // the next second passes at once
  });
  EXPECT_EQ(showMessageBox("Simulation finished", MB_OK | MB_ICONASTERISK, nullptr, nullptr, nullptr, 5, 42),
            42);
  EXPECT_EQ(captions, (std::vector<std::u16string>{u"OK", u"OK (4)", u"OK (3)", u"OK (2)", u"OK (1)"}));

  // A press before the end answers the button and stops the timer.
  struct Case {
    int flags;
    int counting;
    std::u16string afterOneSecond;
  };
  // The count appears on the default button of each standard set, such as Retry among Abort,
  // Retry, Ignore. A custom caption stays as the caller wrote it, though the timer runs all the
  // same.
  const Case cases[] = {
      {MB_OK, IDOK, u"OK (4)"},
      {MB_YESNO, IDYES, u"Yes (4)"},
      {MB_ABORTRETRYIGNORE, IDRETRY, u"Retry (4)"},
      {kMessageBoxCustomButtons, 63, u"First"},
  };
  for (const Case& c : cases) {
    std::u16string caption;
    answerWith([&](HWND dialog, UINT message) {
      if (message == WM_INITDIALOG) {
        // One tick is made due and nothing else happens yet. The next call of the responder then
        // finds the caption as it is after one second.
        Win32Test::makeTimerDue(dialog, 1);
        return;
      }
      caption = windowText(GetDlgItem(dialog, c.counting));
      click(dialog, c.counting);
      // The click is handled before this line runs, so an interval of 0 shows that the press
      // itself stopped the timer.
      EXPECT_EQ(Win32Test::timerInterval(dialog, 1), 0u) << c.flags;
    });
    EXPECT_EQ(showMessageBox("m", c.flags, nullptr, nullptr, nullptr, 5, 42, u"First"), c.counting);
    EXPECT_EQ(caption, c.afterOneSecond);
  }
}

TEST_F(MessageBoxTest, ANegativeMessageNumberOrATableTheBlockLacksNeitherMutesNorHangs) {
  // Starting from true means the false expected below must come from the responder having looked
  // for the box.
  bool hadBox = true;
  answerWith([&](HWND dialog, UINT) {
    hadBox = GetDlgItem(dialog, kMessageBoxDontShowId) != nullptr;
    click(dialog, IDOK);
  });
  // A negative number has no bit to store a mute in, so the dialog offers no box, and the table
  // stays empty.
  EXPECT_EQ(showMessageBoxMutable("m", block, pb_box_dontshow, -1, 0, nullptr, nullptr, -1, 6), IDOK);
  EXPECT_FALSE(hadBox);
  EXPECT_EQ(block->Count(pb_box_dontshow), 0);

  // A parameter id the block does not have cannot grow: the message is shown once more, never muted.
  answerWith([&](HWND dialog, UINT) {
    hadBox = GetDlgItem(dialog, kMessageBoxDontShowId) != nullptr;
    click(dialog, kMessageBoxDontShowId);
    click(dialog, IDOK);
  });
  // The block has parameters 1 and 2, so nothing can be stored under 9.
  const ParamID missing = 9;
  // The box is offered and ticked, but the call still returns with the pressed button instead of
  // trying without end to grow a table that cannot grow.
  EXPECT_EQ(showMessageBoxMutable("m", block, missing, 40, 0, nullptr, nullptr, -1, 6), IDOK);
  EXPECT_TRUE(hadBox);
  EXPECT_FALSE(isMessageMuted(block, missing, 40));
  answerWith([](HWND dialog, UINT) {
    click(dialog, kMessageBoxDontShowId);
    click(dialog, IDYES);
  });
  EXPECT_EQ(askYesNoRemembered("q", block, missing, missing, 40, nullptr, nullptr), IDYES);
  // The same question asked twice gives two dialogs, as the first tick left nothing to read back.
  EXPECT_EQ(askYesNoRemembered("q", block, missing, missing, 40, nullptr, nullptr), IDYES);
  // The count runs across all the responders of this test: one dialog for the negative number, one
  // for the unknown id and two for the questions.
  EXPECT_EQ(shown, 4) << "nothing could be remembered, so every call asked";
}

}  // namespace
