// A rollout as a window of controls: those of its layout's control list and those its block's parameters
// name, kept in step with the block, and the dialog procedure that sees their messages.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HostFixtures.h"
#include "platform/host/CustCtrl.h"
#include "platform/host/Interface.h"
#include "platform/host/RolloutControls.h"
#include "platform/host/Units.h"
#include "platform/host/WideFormat.h"
#include "platform/win32/DialogControls.h"
#include "platform/win32/ScriptedUser.h"

namespace {

// Drives one rollout from both ends: from the screen by typing, spinning, choosing and clicking,
// and from code by setting the block or enabling a parameter. The fixture declares the parameters
// with their control ids, registers the layout's own controls, then creates the owner and last the
// map, which needs all of these. RecordingProc logs into the fixture's vector, so a test can check
// which messages came and in what order, even after the map is gone. The display unit test at the
// end uses no rollout.
enum : ParamID { pb_rollout_count = 1, pb_frac = 2, pb_adaptive = 3, pb_mode = 4, pb_rollout_name = 5 };
enum : int {
  IDC_COUNT_EDIT = 1001,
  IDC_COUNT_SPIN,
  IDC_FRAC_EDIT,
  IDC_FRAC_SPIN,
  IDC_ADAPTIVE,
  IDC_MODE,
  IDC_NAME,
  // Ids from 1100 belong to the layout's own list, those from 1001 to controls the parameters
  // name. GetDlgItem looks a control up by id alone, so the two ranges must not meet.
  IDC_START = 1100,
  IDC_SYSTEMS,
  IDC_PROGRESS,
  IDC_LABEL
};
constexpr int kLayout = 2009;

struct Seen {
  UINT msg;
  WPARAM wParam;
  HWND hwnd;
};

// Writes to a vector it does not own, because the procedure is deleted with its map while the
// tests still read the log.
class RecordingProc : public ParamMap2UserDlgProc {
 public:
  std::vector<Seen>* seen;
  explicit RecordingProc(std::vector<Seen>* s) : seen(s) {}
  INT_PTR DlgProc(TimeValue, IParamMap2*, HWND hWnd, UINT msg, WPARAM wParam, LPARAM) override {
    // A window receives many other messages; keeping these four lets a test rely on the first and
    // last entries of the log.
    if (msg == WM_INITDIALOG || msg == WM_COMMAND || msg == CC_SPINNER_CHANGE || msg == WM_DESTROY)
      seen->push_back({msg, wParam, hWnd});
    return FALSE;
  }
  void DeleteThis() override { delete this; }
};

struct RolloutControls : ::testing::Test {
  // Member order matters: pbd holds the address of desc, and owner, declared after both, is
  // destroyed before them.
  TestOwnerDesc desc;
  ParamBlockDesc2 pbd{0x1235, u"Sim PB", 0, &desc, P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0};
  struct HostDelete {
    void operator()(TestOwner* o) const { o->DeleteMe(); }
  };
  std::unique_ptr<TestOwner, HostDelete> owner;
  std::vector<Seen> seen;
  IParamMap2* map = nullptr;
  HWND w = nullptr;

  void SetUp() override {
    HostTest::resetScene();
    pbd.AddMap(9, kLayout, 0, 0, 0);
    pbd.AddParam(pb_rollout_count, u"count", TYPE_INT, 0)
        .Default(10)
        .Range(1, 100000)
        .Ui(9, TYPE_SPINNER, {IDC_COUNT_EDIT, IDC_COUNT_SPIN});
    pbd.AddParam(pb_frac, u"frac", TYPE_FLOAT, 0)
        .Default(0.5f)
        .Range(0.0f, 1.0f)
        .Ui(9, TYPE_SPINNER, {IDC_FRAC_EDIT, IDC_FRAC_SPIN});
    pbd.AddParam(pb_adaptive, u"adaptive", TYPE_BOOL, 0)
        .Default(true)
        .Ui(9, TYPE_SINGLECHEKBOX, {IDC_ADAPTIVE})
        .EnableCtrls({pb_rollout_count});
    // The second list of Items gives the value stored for each row: the default 2 selects row 1,
    // and choosing row 2 stores 4.
    pbd.AddParam(pb_mode, u"mode", TYPE_INT, 0)
        .Default(2)
        .Ui(9, TYPE_INTLISTBOX, {IDC_MODE})
        .Items({10, 11, 12}, {0, 2, 4});
    pbd.AddParam(pb_rollout_name, u"name", TYPE_STRING, 0).Default(u"Liquid").Ui(9, TYPE_EDITBOX, {IDC_NAME});
    RegisterRolloutLayout(kLayout, {{IDC_START, WC_BUTTONW, u"Start", BS_PUSHBUTTON},
                                    {IDC_SYSTEMS, WC_COMBOBOXW, u"", CBS_DROPDOWNLIST},
                                    {IDC_PROGRESS, PROGRESS_CLASSW, u"", 0},
                                    {IDC_LABEL, WC_STATICW, u"Cells:", SS_LEFT}});
    // The owner brings its block with it, so the parameters are declared before this point.
    owner.reset(static_cast<TestOwner*>(desc.Create(FALSE)));
    map = CreateCPParamMap2(9, owner->block, GetCOREInterface(), nullptr, MAKEINTRESOURCEW(kLayout), u"Grid",
                            0, new RecordingProc(&seen));
    w = map->GetHWnd();
  }
  void TearDown() override {
    // The map goes before the owner whose block it shows. It is null when a test has already
    // destroyed it, which the call accepts.
    DestroyCPParamMap2(map);
    HostTest::resetScene();
  }
  // The buffer starts zeroed, so a missing control reads as an empty string; text beyond 63
  // characters is cut.
  std::u16string text(int id) {
    WCHAR buffer[64] = {};
    GetDlgItemTextW(w, id, buffer, 64);
    return buffer;
  }
};

TEST_F(RolloutControls, TheRolloutHoldsItsListedAndItsParametersControlsShowingTheBlock) {
  for (int id : {IDC_START, IDC_SYSTEMS, IDC_PROGRESS, IDC_LABEL, IDC_COUNT_EDIT, IDC_COUNT_SPIN,
                 IDC_FRAC_EDIT, IDC_FRAC_SPIN, IDC_ADAPTIVE, IDC_MODE, IDC_NAME})
    EXPECT_NE(GetDlgItem(w, id), nullptr) << id;
  EXPECT_EQ(text(IDC_LABEL), u"Cells:");
  ISpinnerControl* count = GetISpinner(GetDlgItem(w, IDC_COUNT_SPIN));
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->GetIVal(), 10);
  EXPECT_EQ(text(IDC_COUNT_EDIT), u"10");
  EXPECT_EQ(text(IDC_FRAC_EDIT), u"0.5");
  EXPECT_EQ(IsDlgButtonChecked(w, IDC_ADAPTIVE), static_cast<UINT>(BST_CHECKED));
  EXPECT_EQ(SendDlgItemMessageW(w, IDC_MODE, CB_GETCURSEL, 0, 0), 1) << "the value 2 is listed second";
  EXPECT_EQ(SendDlgItemMessageW(w, IDC_MODE, CB_GETCOUNT, 0, 0), 3);
  EXPECT_EQ(text(IDC_NAME), u"Liquid");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].msg, static_cast<UINT>(WM_INITDIALOG));
  EXPECT_EQ(seen[0].hwnd, w);
}

TEST_F(RolloutControls, WhatThePersonChangesIsStoredClampedAndReachesTheDialogProcedure) {
  // 250000 lies above the range of count, so the block stores the upper limit 100000 and the edit
  // beside the spinner is rewritten to match. Typing 7 into frac below ends at 1 in the same way.
  ASSERT_TRUE(HostTest::spin(GetDlgItem(w, IDC_COUNT_SPIN), 250000.0f));
  EXPECT_EQ(owner->block->GetInt(pb_rollout_count), 100000);
  EXPECT_EQ(text(IDC_COUNT_EDIT), u"100000");
  ASSERT_TRUE(Win32Test::typeText(GetDlgItem(w, IDC_FRAC_EDIT), u"0.25"));
  EXPECT_FLOAT_EQ(owner->block->GetFloat(pb_frac), 0.25f);
  ASSERT_TRUE(Win32Test::typeText(GetDlgItem(w, IDC_FRAC_EDIT), u"7"));
  EXPECT_FLOAT_EQ(owner->block->GetFloat(pb_frac), 1.0f);
  EXPECT_EQ(text(IDC_FRAC_EDIT), u"1");
  ASSERT_TRUE(Win32Test::chooseItem(GetDlgItem(w, IDC_MODE), 2));
  EXPECT_EQ(owner->block->GetInt(pb_mode), 4);
  ASSERT_TRUE(Win32Test::typeText(GetDlgItem(w, IDC_NAME), u"Foam"));
  EXPECT_EQ(std::u16string(owner->block->GetStr(pb_rollout_name)), u"Foam");
  ASSERT_TRUE(Win32Test::clickButton(GetDlgItem(w, IDC_START)));
  // Other messages may lie between the two wanted ones, so the log is searched and no position is
  // assumed. Both messages carry the control's id in the low word of wParam.
  bool sawStart = false, sawSpinner = false;
  for (const Seen& s : seen) {
    if (s.msg == WM_COMMAND && LOWORD(s.wParam) == IDC_START && HIWORD(s.wParam) == BN_CLICKED)
      sawStart = true;
    if (s.msg == CC_SPINNER_CHANGE && LOWORD(s.wParam) == IDC_COUNT_SPIN) sawSpinner = true;
  }
  EXPECT_TRUE(sawStart);
  EXPECT_TRUE(sawSpinner);
}

// "nan" and "inf" read as numbers, but no range holds them: the block keeps its value and the control shows
// it.
TEST_F(RolloutControls, TextThatIsNoFiniteNumberLeavesTheValue) {
  // Clamping would not be enough here: comparisons with NaN are false, and infinity would end at a
  // limit of the range, as 7 does for frac. The defaults 0.5 and 10 must survive all four texts,
  // since nothing resets them between rounds.
  for (const char16_t* typed : {u"nan", u"-nan", u"inf", u"-inf"}) {
    Win32Test::typeText(GetDlgItem(w, IDC_FRAC_EDIT), typed);
    EXPECT_FLOAT_EQ(owner->block->GetFloat(pb_frac), 0.5f) << HostText::toUtf8(typed);
    EXPECT_EQ(text(IDC_FRAC_EDIT), u"0.5");
    Win32Test::typeText(GetDlgItem(w, IDC_COUNT_EDIT), typed);
    EXPECT_EQ(owner->block->GetInt(pb_rollout_count), 10) << HostText::toUtf8(typed);
    EXPECT_EQ(text(IDC_COUNT_EDIT), u"10");
  }
}

TEST_F(RolloutControls, EnablingFollowsEnableAndTheEnablesList) {
  // The box starts checked by its default, so one click turns it off.
  ASSERT_TRUE(Win32Test::clickButton(GetDlgItem(w, IDC_ADAPTIVE)));
  EXPECT_EQ(owner->block->GetInt(pb_adaptive), 0);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, IDC_COUNT_SPIN))) << "adaptive off disables count";
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, IDC_COUNT_EDIT)));
  // A disabled spinner refuses the change, as it would for a person at the screen.
  EXPECT_FALSE(HostTest::spin(GetDlgItem(w, IDC_COUNT_SPIN), 5.0f));
  map->Enable(pb_rollout_name, FALSE);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, IDC_NAME)));
  map->Enable(pb_rollout_name, TRUE);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(w, IDC_NAME)));
  // A value set from code shows once the map is invalidated.
  owner->block->SetValue(pb_frac, 0, 0.75f);
  map->Invalidate();
  EXPECT_EQ(text(IDC_FRAC_EDIT), u"0.75");
}

TEST_F(RolloutControls, DestroyingTheMapDestroysItsWindowAfterTheProcedureSawIt) {
  // The handle is taken first, because the control can no longer be looked up once its parent
  // window is gone.
  HWND edit = GetDlgItem(w, IDC_NAME);
  std::vector<Seen>* log = &seen;
  DestroyCPParamMap2(map);
  // Keeps TearDown from destroying the same map twice.
  map = nullptr;
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(IsWindow(edit));
  ASSERT_FALSE(log->empty());
  EXPECT_EQ(log->back().msg, static_cast<UINT>(WM_DESTROY));
}

TEST_F(RolloutControls, AddedControlsJoinTheLayoutWithoutReplacingItsOwn) {
  // A layout number apart from the fixture's, so that list is not altered by the additions.
  constexpr int kShared = 2010;
  RegisterRolloutLayout(kShared, {{IDC_LABEL, WC_STATICW, u"Cells:", SS_LEFT}});
  // The label's id is already in the layout, so its text stays "Cells:"; the button's id is new
  // and joins.
  AddRolloutLayoutControls(kShared,
                           {{IDC_LABEL, WC_STATICW, u"Other", SS_LEFT}, {IDC_START, WC_BUTTONW, u"Go", 0}});
  AddRolloutLayoutControls(kShared + 1, {{IDC_START, WC_BUTTONW, u"Go", 0}});
  IParamMap2* shared = CreateCPParamMap2(9, owner->block, GetCOREInterface(), nullptr,
                                         MAKEINTRESOURCEW(kShared), u"Shared", 0);
  WCHAR buffer[16] = {};
  GetDlgItemTextW(shared->GetHWnd(), IDC_LABEL, buffer, 16);
  EXPECT_EQ(std::u16string(buffer), u"Cells:");
  EXPECT_NE(GetDlgItem(shared->GetHWnd(), IDC_START), nullptr);
  DestroyCPParamMap2(shared);
}

// Ten inches times 2.54 is 25.40cm. 25.5 inches hold two feet, or 24 inches, with 1.5 left over,
// and -6 keeps its sign in front of a zero count of feet.
TEST(DisplayUnits, LengthsReadInTheChosenUnits) {
  // One unit of the scene is one inch.
  const struct {
    int type, metric;
    float value;
    const char16_t* shown;
  } cases[] = {{UNITDISP_GENERIC, 0, 25.4f, u"25.4"},
               {UNITDISP_METRIC, UNIT_METRIC_DISP_CM, 10.0f, u"25.40cm"},
               {UNITDISP_METRIC, UNIT_METRIC_DISP_M, 0.0f, u"0.00m"},
               {UNITDISP_US, 0, 25.5f, u"2'1.5\""},
               {UNITDISP_US, 0, -6.0f, u"-0'6.0\""}};
  for (const auto& c : cases) {
    SetUnitDisplayType(c.type);
    SetMetricDisp(c.metric);
    EXPECT_EQ(std::u16string(FormatUniverseValue(c.value)), c.shown) << c.type;
  }
  // The unit settings belong to the host and outlast the loop, so generic units and centimetres
  // are put back for later tests.
  SetUnitDisplayType(UNITDISP_GENERIC);
  SetMetricDisp(UNIT_METRIC_DISP_CM);
}

}  // namespace
