// Modal dialogs of the window model: built from an extended template, answered by the scripted responder,
// closed with Esc when nobody answers; the shell's open command is recorded.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

// An extended dialog template written field by field, as the platform lays it out.
class TemplateBytes {
 public:
  // Writes the extended header: version 1 and the 0xFFFF mark that tells it from a classic
  // template, help id, extended style, style and count, then the fixed rectangle 10, 20, 200, 100.
  // With DS_SETFONT the font part carries a weight and a word for italic and character set besides
  // size and face. The count must match the later control() calls.
  TemplateBytes(DWORD style, const std::u16string& caption, uint16_t controls) {
    u16(1), u16(0xFFFF), u32(0), u32(0), u32(style), u16(controls);
    u16(10), u16(20), u16(200), u16(100), u16(0), u16(0);
    text(caption);
    if (style & DS_SETFONT) u16(8), u16(400), u16(0), text(u"MS Shell Dlg");
  }
  // Pads to a 4-byte boundary first, as entries must start on one. The extended form puts the
  // style after the help id and extended style and has a 32-bit id. The controls share one
  // rectangle, which does no harm because the tests click them by message and not by position.
  void control(uint16_t atom, DWORD id, DWORD style, const std::u16string& caption) {
    while (bytes.size() % 4) bytes.push_back(0);
    u32(0), u32(0), u32(style), u16(5), u16(6), u16(50), u16(14), u32(id);
    u16(0xFFFF), u16(atom);
    text(caption);
    u16(0);
  }
  // Valid while the object lives and no further control() call makes the vector grow.
  LPCDLGTEMPLATEW get() const { return reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()); }

 private:
  int u16(uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    return 0;
  }
  // Low half first, which together with u16 gives little-endian order.
  int u32(uint32_t v) { return u16(static_cast<uint16_t>(v)), u16(static_cast<uint16_t>(v >> 16)); }
  int text(const std::u16string& t) {
    for (char16_t c : t) u16(c);
    return u16(0);
  }
  std::vector<uint8_t> bytes;
};

struct DialogSeen {
  LPARAM initParam = 0;
  int timerTicks = 0;
  // 99 is no button state, so a check state that was not read stands out from checked and
  // unchecked.
  UINT checkAtOk = 99;
  std::vector<int> commands;
};
// Filled in by the dialog procedures and reset in SetUp, since the procedures cannot reach the
// test object.
DialogSeen dialogSeen;

// Starts a timer when the dialog opens, stops it at the second tick and ends the dialog on OK. The
// test's responder supplies the ticks and clicks that move it along.
INT_PTR CALLBACK recordingProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      dialogSeen.initParam = lParam;
      SetTimer(dialog, 3, 500, nullptr);
      return TRUE;
    case WM_TIMER:
      if (++dialogSeen.timerTicks == 2) KillTimer(dialog, 3);
      return TRUE;
    case WM_COMMAND:
      dialogSeen.commands.push_back(LOWORD(wParam));
      if (LOWORD(wParam) == IDOK) {
        // The box is read before EndDialog, while the dialog is certainly still there to ask.
        dialogSeen.checkAtOk = IsDlgButtonChecked(dialog, 11);
        // 77 differs from IDOK, so the test can tell that the modal call returns this value and
        // not the button's id.
        EndDialog(dialog, 77);
      }
      return TRUE;
    default:
      return FALSE;
  }
}

// Leaves every command alone, Esc included.
INT_PTR CALLBACK stubbornProc(HWND, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_COMMAND) dialogSeen.commands.push_back(LOWORD(wParam));
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

TemplateBytes okAndCheckBox() {
  TemplateBytes t(WS_POPUP | WS_CAPTION | DS_SETFONT, u"Question", 2);
  t.control(0x80, IDOK, WS_VISIBLE | BS_DEFPUSHBUTTON, u"OK");
  t.control(0x80, 11, WS_VISIBLE | BS_AUTOCHECKBOX, u"Again");
  return t;
}

class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override { dialogSeen = DialogSeen{}; }
  // The responder may hold references to a finished test's locals, so it must not be there for the
  // next dialog.
  void TearDown() override { Win32Test::setDialogResponder(nullptr); }
};

TEST_F(DialogsTest, ResponderSeesTheTemplateTicksTheBoxDrivesTheTimerAndClicksOk) {
  TemplateBytes t = okAndCheckBox();
  HWND owner = Win32Platform::mainWindow();
  std::vector<Win32Test::DialogControl> controls;
  Win32Test::DialogFrame frame{};
  std::u16string caption;
  std::vector<UINT> calls;
  // Called after the procedure has dealt with the message: the timer already exists at
  // WM_INITDIALOG, and timerTicks already includes the current tick. The opening makes the first
  // tick due, that tick the second, and the second clicks OK.
  Win32Test::setDialogResponder([&](HWND dialog, UINT message) {
    calls.push_back(message);
    if (message == WM_INITDIALOG) {
      controls = Win32Test::dialogControls(dialog);
      // A failed ASSERT in here leaves the lambda alone; the test itself goes on.
      ASSERT_TRUE(Win32Test::dialogFrame(dialog, &frame));
      WCHAR text[32];
      GetWindowTextW(dialog, text, 32);
      caption = text;
      EXPECT_EQ(Win32Test::timerInterval(dialog, 3), 500u);
      // The click ticks the box and sends its command, which is why 11 stands before IDOK in the
      // expected list.
      SendDlgItemMessageW(dialog, 11, BM_CLICK, 0, 0);
      // Makes the 500 ms timer fire without real waiting.
      EXPECT_TRUE(Win32Test::makeTimerDue(dialog, 3));
    } else if (message == WM_TIMER && dialogSeen.timerTicks == 1) {
      EXPECT_TRUE(Win32Test::makeTimerDue(dialog, 3));
    } else if (message == WM_TIMER && dialogSeen.timerTicks == 2) {
      EXPECT_EQ(Win32Test::timerInterval(dialog, 3), 0u) << "the procedure killed it";
      SendDlgItemMessageW(dialog, IDOK, BM_CLICK, 0, 0);
    }
  });
  // The count runs on across tests, so only the difference is checked.
  size_t opened = Win32Test::dialogsOpened();
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), owner, recordingProc, 1234), 77);
  EXPECT_EQ(Win32Test::dialogsOpened(), opened + 1);
  EXPECT_EQ(dialogSeen.initParam, 1234);
  EXPECT_EQ(dialogSeen.timerTicks, 2);
  EXPECT_EQ(dialogSeen.checkAtOk, static_cast<UINT>(BST_CHECKED));
  EXPECT_EQ(dialogSeen.commands, (std::vector<int>{11, IDOK}));
  EXPECT_EQ(calls, (std::vector<UINT>{WM_INITDIALOG, WM_TIMER, WM_TIMER}));
  EXPECT_EQ(caption, u"Question");
  EXPECT_EQ(frame.style, static_cast<DWORD>(WS_POPUP | WS_CAPTION | DS_SETFONT));
  // The frame and the controls come back in the template's own units, not converted to pixels.
  EXPECT_EQ(frame.x, 10);
  EXPECT_EQ(frame.cy, 100);
  EXPECT_EQ(frame.owner, owner);
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls[0].className, u"Button");
  EXPECT_EQ(controls[0].id, static_cast<DWORD>(IDOK));
  EXPECT_EQ(controls[0].text, u"OK");
  EXPECT_EQ(controls[1].style, static_cast<DWORD>(WS_VISIBLE | BS_AUTOCHECKBOX));
  EXPECT_EQ(controls[1].text, u"Again");
  EXPECT_EQ(controls[1].x, 5);
  EXPECT_EQ(controls[1].cy, 14);
}

TEST_F(DialogsTest, DefaultIdIconsTextAndUserDataOfAnOpenDialog) {
  // Without DS_SETFONT the font fields must be absent, and the constructor leaves them out.
  TemplateBytes t(WS_POPUP, u"", 2);
  t.control(0x80, IDOK, WS_VISIBLE, u"OK");
  t.control(0x82, 20, SS_ICON, u"");
  // Good for a single call: it ends the dialog at its close, and on a second call the default id
  // would no longer be 0.
  Win32Test::setDialogResponder([](HWND dialog, UINT) {
    EXPECT_EQ(SendMessageW(dialog, DM_GETDEFID, 0, 0), 0);
    SendMessageW(dialog, DM_SETDEFID, IDOK, 0);
    // The answer holds the id in the low word and DC_HASDEFID in the high word; the plain 0 before
    // meant that no default was set.
    EXPECT_EQ(SendMessageW(dialog, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
    HICON hand = LoadIconW(nullptr, IDI_HAND);
    EXPECT_NE(hand, LoadIconW(nullptr, IDI_ASTERISK));
    SendDlgItemMessageW(dialog, 20, STM_SETICON, reinterpret_cast<WPARAM>(hand), 0);
    EXPECT_EQ(reinterpret_cast<HICON>(SendDlgItemMessageW(dialog, 20, STM_GETICON, 0, 0)), hand);
    EXPECT_TRUE(SetDlgItemTextW(dialog, IDOK, u"OK (4)"));
    WCHAR text[16];
    EXPECT_EQ(GetDlgItemTextW(dialog, IDOK, text, 16), 6u);
    EXPECT_EQ(std::u16string(text), u"OK (4)");
    // A buffer of 3 holds "OK" and the terminator, so 2 characters are reported.
    EXPECT_EQ(GetDlgItemTextW(dialog, IDOK, text, 3), 2u) << "cut to the buffer, terminator included";
    EXPECT_EQ(GetDlgItem(dialog, 99), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CONTROL_ID_NOT_FOUND));
    EXPECT_EQ(GetDlgCtrlID(GetDlgItem(dialog, 20)), 20);
    // Returns the value it replaces, which is 0 in a new dialog.
    EXPECT_EQ(SetWindowLongPtrW(dialog, GWLP_USERDATA, 42), 0);
    EXPECT_EQ(GetWindowLongPtrW(dialog, GWLP_USERDATA), 42);
    // An index that is not accepted yields 0, which could also be a stored value; the last error
    // makes the difference.
    EXPECT_EQ(GetWindowLongPtrW(dialog, -8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
    EndDialog(dialog, 5);
  });
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), nullptr, stubbornProc, 0), 5);
}

TEST_F(DialogsTest, NobodyAnsweringMeansEscEvenForAProcedureThatIgnoresIt) {
  TemplateBytes t = okAndCheckBox();
  // The procedure ignores the command, yet the loop ends with IDCANCEL after sending it once, so
  // an unanswered dialog cannot hang the tests.
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), nullptr, stubbornProc, 0), IDCANCEL);
  EXPECT_EQ(dialogSeen.commands, (std::vector<int>{IDCANCEL}));
  // A responder that does nothing leaves the dialog to the same Esc.
  dialogSeen.commands.clear();
  Win32Test::setDialogResponder([](HWND, UINT) {});
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), nullptr, stubbornProc, 0), IDCANCEL);
  EXPECT_EQ(dialogSeen.commands, (std::vector<int>{IDCANCEL}));
}

TEST_F(DialogsTest, ClassicTemplatesOpenAndMissingTemplatesAreRefused) {
  DLGTEMPLATE classic{WS_POPUP, 0, 0, 0, 0, 10, 10};
  const uint16_t trailer[3] = {0, 0, 0};  // menu, class, caption
  std::vector<uint8_t> bytes(sizeof classic + sizeof trailer);
  // The three words must follow the header without a gap, so both parts are copied into one byte
  // buffer.
  memcpy(bytes.data(), &classic, sizeof classic);
  memcpy(bytes.data() + sizeof classic, trailer, sizeof trailer);
  // Nobody answers: the Esc that ends it.
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), nullptr,
                                    stubbornProc, 0),
            IDCANCEL);
  // -1 reports that no dialog was opened, as distinct from a result given to EndDialog.
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, nullptr, nullptr, stubbornProc, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(ShellTest, OpenCommandsAreRecordedNeverRun) {
  // The log is shared by the whole program, so it is emptied before entries are counted.
  Win32Test::clearShellLaunches();
  // ShellExecuteA reports through its handle: above 32 is success, and lower values are error
  // codes such as the one expected next.
  EXPECT_GT(reinterpret_cast<uintptr_t>(
                ShellExecuteA(nullptr, "open", "https://example.com/help", nullptr, nullptr, SW_SHOWDEFAULT)),
            32u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, "open", "", nullptr, nullptr, SW_SHOWDEFAULT)),
            static_cast<uintptr_t>(ERROR_FILE_NOT_FOUND));
  std::vector<Win32Test::ShellLaunch> launches = Win32Test::shellLaunches();
  // Two calls but one entry: the refused one is not recorded. Stops the test here if the list is
  // empty, as the lines below index it.
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].operation, "open");
  EXPECT_EQ(launches[0].file, "https://example.com/help");
  EXPECT_EQ(launches[0].show, SW_SHOWDEFAULT);
}

}  // namespace
