// The tab-dialog manager: a modal tabbed dialog from a module's dialog resource, answered by the scripted
// person.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/host/CustCtrl.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/RollupWindow.h"
#include "platform/host/Interface.h"
#include "platform/host/RolloutControls.h"
#include "platform/host/TabDialog.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"
#include "platform/win32/Windows.h"

namespace {

// A classic template of a 160 x 80 dialog with OK (1), Cancel (2) and a list box (1223).
std::vector<uint8_t> tabDialogTemplate() {
  // The bytes follow the in-memory layout of a Win32 dialog template: little-endian words, with
  // strings as UTF-16 ended by a zero word.
  std::vector<uint8_t> b;
  auto u16 = [&](uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(uint16_t(v)), u16(uint16_t(v >> 16)); };
  auto text = [&](const std::u16string& t) {
    for (char16_t c : t) u16(c);
    u16(0);
  };
  // Style, extended style, number of controls, then position and size. The count of 3 must match
  // the control calls below, because a reader of the template relies on it.
  u32(WS_POPUP | WS_CAPTION | DS_MODALFRAME), u32(0), u16(3), u16(0), u16(0), u16(160), u16(80);
  // Two zero words stand for no menu and the default window class. The style lacks DS_SETFONT, so
  // no font fields may follow the title.
  u16(0), u16(0), text(u"Pick events");
  // Each control has to start on a 4-byte boundary. Header and title take 18 + 4 + 24 = 46 bytes,
  // so two zero bytes are added and the first control starts at 48.
  auto control = [&](uint16_t atom, uint16_t id, DWORD style, short x, short y, short cx, short cy,
                     const std::u16string& caption) {
    while (b.size() % 4) b.push_back(0);
    u32(style | WS_CHILD | WS_VISIBLE), u32(0);
    u16(uint16_t(x)), u16(uint16_t(y)), u16(uint16_t(cx)), u16(uint16_t(cy)), u16(id);
    // The word 0xFFFF announces a predefined class given by its atom, 0x80 for a button and 0x83
    // for a list box. The closing zero means there is no creation data.
    u16(0xFFFF), u16(atom), text(caption), u16(0);
  };
  control(0x80, IDOK, BS_DEFPUSHBUTTON, 50, 60, 50, 14, u"OK");
  control(0x80, IDCANCEL, BS_PUSHBUTTON, 105, 60, 50, 14, u"Cancel");
  control(0x83, 1223, 0, 5, 5, 150, 50, u"");
  return b;
}

// Fills the list box when the dialog starts and counts what the dialog asks of it. A case sets
// commit to false to refuse OK.
class PickerProc : public ITabDialogProc {
 public:
  INT_PTR dialogProc(UINT msg, WPARAM, LPARAM) override {
    if (msg == WM_INITDIALOG) {
      // The dialog must already know its window while WM_INITDIALOG is being handled, or the list
      // could not be found here.
      HWND list = GetDlgItem(GetTabDialog()->GetHWND(), 1223);
      SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Event 001"));
      ++inits;
    }
    return FALSE;
  }
  void InitPages() override { GetTabDialog()->AddPage(u"Events"); }
  BOOL OkToCommit() override { return commit ? TRUE : FALSE; }
  void Apply() override { ++applied; }
  int inits = 0;
  int applied = 0;
  bool commit = true;
};

TEST(TabDialog, OkOfTheScriptedPersonReturnsIdokAndAppliesCancelDoesNot) {
  const HINSTANCE module = GetModuleHandleW(nullptr);
  Win32Test::registerDialogResource(module, 128, tabDialogTemplate());
  auto* manager = static_cast<ITabDialogManager*>(GetCOREInterface(TAB_DIALOG_MANAGER_INTERFACE_ID));
  // Looking the manager up by interface ID and by its own function must give the same object.
  ASSERT_EQ(manager, GetTabDialogManager());

  struct Case {
    int button;
    bool commit;
    INT_PTR result;
    int applied;
  };
  // Without commit, OK leaves the dialog open and nobody answers any more: it gets Esc.
  const Case cases[] = {{IDOK, true, IDOK, 1}, {IDCANCEL, true, IDCANCEL, 0}, {IDOK, false, IDCANCEL, 0}};
  for (const Case& c : cases) {
    // A new procedure per case starts the counters at zero.
    PickerProc proc;
    proc.commit = c.commit;
    ITabbedDialog* dialog =
        manager->CreateTabbedDialog(nullptr, module, MAKEINTRESOURCEW(128), &proc, false);
    ASSERT_NE(dialog, nullptr);
    // Procedure and dialog are linked on creation, before there is a window.
    EXPECT_EQ(proc.GetTabDialog(), dialog);
    std::u16string listed;
    // The responder runs inside DoModal. It reads the list and clicks the case's button, so it
    // needs the procedure's WM_INITDIALOG to have filled the list already.
    Win32Test::setDialogResponder([&](HWND hwnd, UINT message) {
      if (message != WM_INITDIALOG) return;
      WCHAR item[32] = {};
      SendMessageW(GetDlgItem(hwnd, 1223), LB_GETTEXT, 0, reinterpret_cast<LPARAM>(item));
      listed = item;
      Win32Test::clickButton(GetDlgItem(hwnd, c.button));
    });
    EXPECT_EQ(dialog->DoModal(), c.result) << c.button;
    // The responder captures locals of this loop by reference, so it is removed before they go out
    // of scope.
    Win32Test::setDialogResponder(nullptr);
    EXPECT_EQ(proc.applied, c.applied) << c.button;
    EXPECT_EQ(proc.inits, 1);
    EXPECT_EQ(listed, u"Event 001");
    // The window is gone after DoModal, but the dialog object lives on and still answers for its
    // pages until DeleteThis.
    EXPECT_EQ(dialog->GetHWND(), nullptr);
    ASSERT_EQ(dialog->GetNbPages(), 1);
    EXPECT_EQ(std::u16string(dialog->GetPageTitle(0)), u"Events");
    dialog->DeleteThis();
  }

  PickerProc proc;
  // No template is registered under 129. Creating the dialog still succeeds; the failure shows as
  // -1 from DoModal.
  ITabbedDialog* missing = manager->CreateTabbedDialog(nullptr, module, MAKEINTRESOURCEW(129), &proc, false);
  EXPECT_EQ(missing->DoModal(), -1);
  missing->DeleteThis();
}

// A modeless dialog whose procedure closes and deletes it while it handles the person's closing.
class SelfClosingProc : public ITabDialogProc {
 public:
  INT_PTR dialogProc(UINT msg, WPARAM, LPARAM) override {
    // Deletes the dialog from within its own message handling, so the dialog has to put off its
    // end until this call has returned.
    if (msg == WM_CLOSE && GetTabDialog()) GetTabDialog()->DeleteThis();
    if (msg == WM_DESTROY) ++destroyed;
    return FALSE;
  }
  int destroyed = 0;
};

TEST(TabDialog, AModelessDialogTheProcedureDeletesGoesOnceTheMessageIsHandled) {
  const HINSTANCE module = GetModuleHandleW(nullptr);
  Win32Test::registerDialogResource(module, 128, tabDialogTemplate());
  SelfClosingProc proc;
  ITabbedDialog* dialog =
      GetTabDialogManager()->CreateTabbedDialog(nullptr, module, MAKEINTRESOURCEW(128), &proc, false);
  ASSERT_TRUE(dialog->DoFloater());
  HWND window = dialog->GetHWND();
  ASSERT_TRUE(IsWindow(window));
  // SendMessageW returns after the message has been handled, so the window can be checked straight
  // away.
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(proc.destroyed, 1);
  // The link back to the dialog is cleared too. The dialog pointer is dead from here on, which is
  // why there is no DeleteThis.
  EXPECT_EQ(proc.GetTabDialog(), nullptr) << "the dialog is gone";
}

TEST(TabDialog, RolloutsInADialogsRolloutAreaAndItsColourSwatch) {
  const HINSTANCE module = GetModuleHandleW(nullptr);
  Win32Test::registerDialogResource(module, 128, tabDialogTemplate());
  PickerProc proc;
  ITabbedDialog* dialog =
      GetTabDialogManager()->CreateTabbedDialog(nullptr, module, MAKEINTRESOURCEW(128), &proc, false);
  ASSERT_TRUE(dialog->DoFloater());
  // Without a window there is no rollout area to give.
  EXPECT_EQ(GetIRollup(nullptr), nullptr);
  IRollupWindow* rollup = GetIRollup(dialog->GetHWND());
  ASSERT_NE(rollup, nullptr);
  // Describes the rollout's controls by ID. The static control has a size of its own, 120 by 80,
  // which is read back below.
  RegisterRolloutLayout(4711, {{1583, COLORSWATCHWINDOWCLASS, u"", 0}, {1061, u"STATIC", u"", 0, 120, 80}});
  IParamMap2* map =
      CreateRParamMap2(3, nullptr, rollup, module, MAKEINTRESOURCEW(4711), u"Smoke", APPENDROLL_CLOSED);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(GetParent(map->GetHWnd()), dialog->GetHWND());
  EXPECT_TRUE(map->isClosed());
  EXPECT_EQ(map->dialogTemplate(), 4711);
  RECT area{};
  // A client rectangle starts at (0, 0), so right and bottom are the width and height.
  GetClientRect(GetDlgItem(map->GetHWnd(), 1061), &area);
  EXPECT_EQ(area.right, 120) << "a listed control's size";
  EXPECT_EQ(area.bottom, 80);
  IColorSwatch* swatch = GetIColorSwatch(GetDlgItem(map->GetHWnd(), 1583));
  ASSERT_NE(swatch, nullptr);
  EXPECT_EQ(GetIColorSwatch(GetDlgItem(map->GetHWnd(), 1583)), swatch) << "one per window";
  swatch->SetColor(0x404040);
  swatch->Disable();
  // Disabling the swatch leaves its colour as it was.
  EXPECT_EQ(swatch->GetColor(), 0x404040u);
  EXPECT_FALSE(swatch->IsEnabled());
  ReleaseIColorSwatch(swatch);
  // The new rollout laid the area out once; the call does it again.
  rollup->UpdateLayout();
  EXPECT_EQ(rollup->layoutUpdates(), 2);
  ReleaseIRollup(rollup);
  DestroyRParamMap2(map);
  Interface* ip = GetCOREInterface();
  ip->RegisterDlgWnd(dialog->GetHWND());
  EXPECT_TRUE(ip->isDlgWndRegistered(dialog->GetHWND()));
  // Unregistered while the window still exists; the dialog is deleted only afterwards.
  EXPECT_EQ(ip->UnRegisterDlgWnd(dialog->GetHWND()), 1);
  EXPECT_FALSE(ip->isDlgWndRegistered(dialog->GetHWND()));
  dialog->DeleteThis();
}

}  // namespace
