// Parameter definitions' extras, the recorded rollouts (parameter maps) and what class descriptors do with
// them, the notification codes of the Parts and texture-map validity.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HostFixtures.h"
#include "platform/host/IRendParams.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Notify.h"
#include "platform/host/SaveLoad.h"
#include "platform/host/Texmap.h"

namespace {

// Follows parameter maps from their declaration to their removal. The fixture declares two maps
// and six parameters and creates an owner with its block; the tests then open rollouts directly,
// in a render dialog, or through the descriptor's BeginEditParams and EndEditParams. The scene and
// the failed-script mark are host state, cleared before and after a fixture test, while the
// recorded maps are compared with a count taken first. Dialog procedures here live on the stack
// and only note their calls. The tests outside the fixture check descriptor hooks, notifications
// and texture maps with objects of their own.
enum : ParamID {
  pb_maxexp = 408,
  pb_expxneg = 409,
  pb_boxsz = 115,
  pb_cam = 415,
  pb_path = 20,
  pb_hidden = 21
};

// Counts DeleteThis where a heap object would free itself, so a test can keep the procedure on the
// stack and check that its map let go of it exactly once.
class CountingProc : public ParamMap2UserDlgProc {
 public:
  int deletes = 0;
  INT_PTR DlgProc(TimeValue, IParamMap2*, HWND, UINT, WPARAM, LPARAM) override { return FALSE; }
  void DeleteThis() override { ++deletes; }
};

struct Rollouts : ::testing::Test {
  TestOwnerDesc desc;
  // P_AUTO_UI lets the descriptor open the declared maps, and P_MULTIMAP makes it open both of
  // them; without that flag only the first would open.
  ParamBlockDesc2 pbd{0x1235, u"Sim PB", 0, &desc, P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0};
  struct HostDelete {
    void operator()(TestOwner* o) const { o->DeleteMe(); }
  };
  std::unique_ptr<TestOwner, HostDelete> owner;

  void SetUp() override {
    pbd.AddMap(9, 1009, 0, 0, 0);
    pbd.AddMap(8, 1008, 0, 0, APPENDROLL_CLOSED);
    // The default is false and expxneg is in its enable list, so a new rollout starts with expxneg
    // disabled.
    pbd.AddParam(pb_maxexp, u"maxexp", TYPE_BOOL, 0)
        .Default(false)
        .Ui(9, TYPE_SINGLECHEKBOX)
        .EnableCtrls({pb_expxneg});
    pbd.AddParam(pb_expxneg, u"expxneg", TYPE_INT, P_ANIMATABLE)
        .Default(100)
        .Range(0, 10000)
        .Ui(9, TYPE_SPINNER)
        .DisplayName(u"X (-)");
    // Three floats with no control in a rollout. P_TRANSIENT keeps them out of a saved block and
    // P_READ_ONLY refuses assignment from scripts, though a script can still read them.
    pbd.AddParam(pb_boxsz, u"boxsz", TYPE_FLOAT_TAB, P_TRANSIENT | P_INVISIBLE | P_READ_ONLY).TabSize(3);
    pbd.AddParam(pb_cam, u"grid_fit_camera", TYPE_INODE, 0)
        .Ui(9, TYPE_PICKNODEBUTTON)
        .PickSClassID(CAMERA_CLASS_ID);
    pbd.AddParam(pb_path, u"simoutput", TYPE_FILENAME, 0)
        .Default(u"$(scene_path)")
        .FileTypes(u"Kestrix cache (*.ekv)|*.ekv");
    pbd.AddParam(pb_hidden, u"helperid", TYPE_INT, 0).PickClassID(Class_ID(0x12, 0x34));
    owner.reset(static_cast<TestOwner*>(desc.Create(FALSE)));
    HostTest::resetScene();
    HostTest::clearScriptFailed();
  }
  void TearDown() override {
    // A failed ASSERT leaves the test body early but still runs TearDown, so maps the descriptor
    // has open are closed here, while the owner whose block they show is alive.
    desc.EndEditParams(GetCOREInterface(), owner.get(), END_EDIT_REMOVEUI);
    HostTest::resetScene();
    HostTest::clearScriptFailed();
  }
};

TEST_F(Rollouts, ParameterDefinitionsCarryWhatTheTablesGive) {
  const ParamDef& exp = pbd.GetParamDef(pb_expxneg);
  EXPECT_EQ(exp.display_name, u"X (-)");
  EXPECT_EQ(pbd.GetParamDef(pb_maxexp).enable_ctrls, (std::vector<ParamID>{pb_expxneg}));
  const ParamDef& box = pbd.GetParamDef(pb_boxsz);
  EXPECT_TRUE(box.flags & P_TRANSIENT);
  EXPECT_TRUE(box.flags & P_INVISIBLE);
  EXPECT_TRUE(box.flags & P_READ_ONLY);
  EXPECT_EQ(pbd.GetParamDef(pb_cam).sclass_id, CAMERA_CLASS_ID);
  EXPECT_EQ(pbd.GetParamDef(pb_hidden).class_id, Class_ID(0x12, 0x34));
  EXPECT_EQ(pbd.GetParamDef(pb_path).file_types, u"Kestrix cache (*.ekv)|*.ekv");
  // A not-saved table is left out of the saved block.
  owner->block->SetValue(pb_boxsz, 0, 3.0f, 1);
  ISave save;
  ASSERT_EQ(owner->block->Save(&save), IO_OK);
  // A second owner starts from default values, so what it holds after Load can differ from them
  // only through the saved bytes. Element 1 was set to 3.0 in the first block and is still 0.0
  // here, yet Load succeeds.
  std::unique_ptr<TestOwner, HostDelete> loaded(static_cast<TestOwner*>(desc.Create(FALSE)));
  ILoad load(save.Bytes());
  ASSERT_EQ(loaded->block->Load(&load), IO_OK);
  EXPECT_EQ(loaded->block->GetFloat(pb_boxsz, 0, 1), 0.0f);
}

TEST_F(Rollouts, ScriptsCannotAssignAReadOnlyParameter) {
  globalSet(u"h", Value::object(owner.get()));
  ::testing::internal::CaptureStdout();
  // The refusal shows in two ways: the call returns FALSE, and the message goes to standard output
  // as a comment line starting with two dashes.
  BOOL ok = ExecuteMAXScriptScript(u"h.boxsz = #(1, 2, 3)", 0, FALSE);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "-- Cannot set read-only property: \"boxsz\"\n");
  ::testing::internal::CaptureStdout();
  // A failed script does not block the next one. The tab still holds its zeros, so the refused
  // assignment changed no element, and a parameter without the flag accepts its value.
  ok = ExecuteMAXScriptScript(u"print (h.boxsz)\nh.expxneg = 5", 0, FALSE);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "#(0.0, 0.0, 0.0)\n");
  EXPECT_TRUE(ok);
  EXPECT_EQ(owner->block->GetInt(pb_expxneg), 5);
  // The global refers to the owner, which the fixture deletes after the test, so it is cleared
  // first.
  globalSet(u"h", nullptr);
}

// Records the dialog procedure's updates with the map, and the messages seen before each.
class UpdatingProc : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue, IParamMap2*, HWND, UINT msg, WPARAM, LPARAM) override {
    if (msg == WM_INITDIALOG) initialised = true;
    return FALSE;
  }
  void DeleteThis() override {}
  void Update(TimeValue t, Interval& valid, IParamMap2* map) override {
    updates.push_back(map);
    // Stores the state as it was at this update; reading the flag after the test's calls would not
    // tell which came first.
    sawInit.push_back(initialised);
    times.push_back(t);
    (void)valid;
  }
  bool initialised = false;
  std::vector<IParamMap2*> updates;
  std::vector<bool> sawInit;
  std::vector<TimeValue> times;
};

TEST_F(Rollouts, TheDialogProcedureIsUpdatedWithTheMapWhenTheRolloutShowsTheBlockAgain) {
  UpdatingProc proc;
  IParamMap2* map = CreateCPParamMap2(9, owner->block, GetCOREInterface(), nullptr, MAKEINTRESOURCEW(1009),
                                      u"Grid", 0, &proc);
  // Creating the map already makes one update, before any call by the test.
  ASSERT_EQ(proc.updates.size(), 1u);
  EXPECT_TRUE(proc.sawInit[0]) << "after WM_INITDIALOG";
  map->UpdateUI(0);
  map->Invalidate();
  map->Invalidate(pb_expxneg);
  // The count is one for creation, one for UpdateUI and one for the full Invalidate; the call that
  // names expxneg adds none.
  ASSERT_EQ(proc.updates.size(), 3u) << "one parameter's invalidation shows that parameter alone";
  for (IParamMap2* m : proc.updates) EXPECT_EQ(m, map);
  EXPECT_EQ(proc.times[1], GetCOREInterface()->GetTime());
  DestroyCPParamMap2(map);
}

// A render dialog lists the rollouts made in it, which are no command-panel maps but are their block's map;
// it shows the host's time. Without a dialog no rollout is made.
TEST_F(Rollouts, RenderDialogRolloutsBelongToTheirDialog) {
  IRendParams dialog, otherDialog;
  EXPECT_EQ(CreateRParamMap2(owner->block, nullptr, nullptr, MAKEINTRESOURCEW(1009), u"Grid", 0), nullptr);
  // The list belongs to the host and may hold maps from elsewhere, so the test compares counts and
  // does not expect an empty list.
  const size_t before = HostTest::paramMaps().size();
  CountingProc proc;
  IParamMap2* map = CreateRParamMap2(owner->block, &dialog, nullptr, MAKEINTRESOURCEW(1009), u"Grid",
                                     APPENDROLL_CLOSED, &proc);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->renderDialog(), &dialog);
  // This call takes no map id, so the map gets 0. That is why the block finds it under 0 below,
  // although the fixture declares only 9 and 8.
  EXPECT_EQ(map->GetMapID(), 0);
  EXPECT_EQ(map->dialogTemplate(), 1009);
  EXPECT_TRUE(map->isClosed());
  EXPECT_TRUE(IsWindow(map->GetHWnd()));
  EXPECT_EQ(dialog.rollouts(), std::vector<IParamMap2*>{map});
  EXPECT_TRUE(otherDialog.rollouts().empty());
  EXPECT_EQ(HostTest::paramMaps().size(), before);
  EXPECT_EQ(owner->block->GetMap(0), map);
  // The dialog keeps no separate time: moving the host to 320 moves what it reports. The time is
  // shared, so it goes back to 0 afterwards.
  GetCOREInterface()->SetTime(320);
  EXPECT_EQ(dialog.GetTime(), 320);
  GetCOREInterface()->SetTime(0);
  DestroyRParamMap2(map);
  DestroyRParamMap2(nullptr);
  // The second destroy call was given null and does nothing, so the procedure was released once,
  // not twice.
  EXPECT_EQ(proc.deletes, 1);
  EXPECT_TRUE(dialog.rollouts().empty());
}

TEST_F(Rollouts, MapsAreRecordedWithTheirStateAndDestroyedOneByOne) {
  size_t before = HostTest::paramMaps().size();
  CountingProc proc;
  IParamMap2* grid = CreateCPParamMap2(9, owner->block, GetCOREInterface(), nullptr, MAKEINTRESOURCEW(1009),
                                       u"Grid", 0, &proc);
  // The form without a map id gives 0, even though the template number is the one declared for map
  // 8.
  IParamMap2* dyn = CreateCPParamMap2(owner->block, GetCOREInterface(), nullptr, MAKEINTRESOURCEW(1008),
                                      u"Dynamics", APPENDROLL_CLOSED);
  ASSERT_EQ(HostTest::paramMaps().size(), before + 2);
  EXPECT_EQ(grid->GetMapID(), 9);
  EXPECT_EQ(dyn->GetMapID(), 0);
  EXPECT_EQ(grid->GetParamBlock(), owner->block);
  EXPECT_EQ(grid->category(), ROLLUP_CAT_STANDARD);
  EXPECT_EQ(ROLLUP_CAT_STANDARD, 4000);
  EXPECT_FALSE(grid->isClosed());
  EXPECT_TRUE(dyn->isClosed());
  EXPECT_EQ(grid->dialogTemplate(), 1009);
  EXPECT_EQ(grid->title(), u"Grid");
  EXPECT_TRUE(IsWindow(grid->GetHWnd()));
  EXPECT_NE(grid->GetHWnd(), dyn->GetHWnd());
  EXPECT_EQ(grid->GetUserDlgProc(), &proc);
  // Enabled states read back; a zero maxexp disables the expansion limit it lists.
  EXPECT_FALSE(grid->isEnabled(pb_expxneg));
  owner->block->SetValue(pb_maxexp, 0, 1);
  EXPECT_TRUE(grid->isEnabled(pb_expxneg));
  // Enable works on top of the check box: maxexp is on by now, yet expxneg stays off until it is
  // enabled again.
  grid->Enable(pb_expxneg, FALSE);
  EXPECT_FALSE(grid->isEnabled(pb_expxneg));
  grid->Enable(pb_expxneg, TRUE);
  EXPECT_TRUE(grid->isEnabled(pb_expxneg));
  EXPECT_TRUE(grid->isEnabled(pb_cam));
  grid->Invalidate();
  grid->Invalidate(pb_expxneg);
  // A full invalidation and one for a single parameter count alike, one each.
  EXPECT_EQ(grid->invalidations(), 2);
  // The handle is copied now because grid must not be used once it is destroyed.
  HWND window = grid->GetHWnd();
  DestroyCPParamMap2(grid);
  EXPECT_EQ(proc.deletes, 1);
  EXPECT_FALSE(IsWindow(window));
  auto left = HostTest::paramMaps();
  ASSERT_EQ(left.size(), before + 1);
  EXPECT_EQ(left.back(), dyn);
  DestroyCPParamMap2(dyn);
  DestroyCPParamMap2(nullptr);
  EXPECT_EQ(HostTest::paramMaps().size(), before);
}

TEST_F(Rollouts, TheDescriptorOpensTheAutoUiMapsAndClosesThemAgain) {
  CountingProc proc;
  // No map id: the procedure of map 0, which this block does not declare; map 9 gets its own.
  desc.SetUserDlgProc(&pbd, &proc);
  EXPECT_EQ(desc.GetUserDlgProc(&pbd), &proc);
  // Still null, which shows that the call without an id did not reach map 9.
  EXPECT_EQ(desc.GetUserDlgProc(&pbd, 9), nullptr);
  desc.SetUserDlgProc(&pbd, 9, &proc);
  Interface* ip = GetCOREInterface();
  desc.BeginEditParams(ip, owner.get(), BEGIN_EDIT_CREATE);
  ASSERT_EQ(desc.NumParamMaps(), 2);
  IParamMap2* grid = desc.GetParamMap(&pbd, 9);
  IParamMap2* dyn = desc.GetParamMap(&pbd, 8);
  ASSERT_NE(grid, nullptr);
  ASSERT_NE(dyn, nullptr);
  // A lone number is a position in the order of opening, not a map id: position 0 is map 9,
  // declared first.
  EXPECT_EQ(desc.GetParamMap(0), grid);
  EXPECT_FALSE(grid->isClosed());
  EXPECT_TRUE(dyn->isClosed());
  EXPECT_EQ(grid->GetUserDlgProc(), &proc);
  EXPECT_EQ(grid->dialogTemplate(), 1009);
  EXPECT_EQ(grid->GetParamBlock(), owner->block);
  desc.InvalidateUI();
  desc.InvalidateUI(&pbd, pb_expxneg);
  // The call without arguments reaches the open maps, and the second reaches map 9 because expxneg
  // is shown there, which makes two.
  EXPECT_EQ(grid->invalidations(), 2);
  // Another object of the class: the same maps show its block.
  std::unique_ptr<TestOwner, HostDelete> other(static_cast<TestOwner*>(desc.Create(FALSE)));
  // Without END_EDIT_REMOVEUI the rollouts stay open, and the next BeginEditParams hands them the
  // other owner's block. The map pointers therefore stay valid across the change of object.
  desc.EndEditParams(ip, owner.get(), 0);
  desc.BeginEditParams(ip, other.get(), 0);
  EXPECT_EQ(desc.NumParamMaps(), 2);
  EXPECT_EQ(desc.GetParamMap(&pbd, 9), grid);
  EXPECT_EQ(grid->GetParamBlock(), other->block);
  // This flag is what really destroys the maps; it comes before the other owner goes out of scope
  // with its block.
  desc.EndEditParams(ip, other.get(), END_EDIT_REMOVEUI);
  EXPECT_EQ(desc.NumParamMaps(), 0);
  EXPECT_EQ(proc.deletes, 1);  // map 9's procedure; map 8 has none
  // A block without P_MULTIMAP opens its first map only.
  TestOwnerDesc single;
  ParamBlockDesc2 one{0x1234, u"Single", 0, &single, P_AUTO_CONSTRUCT | P_AUTO_UI, 0};
  one.AddMap(0, 101);
  one.AddMap(1, 102);
  std::unique_ptr<TestOwner, HostDelete> plain(static_cast<TestOwner*>(single.Create(FALSE)));
  single.BeginEditParams(ip, plain.get(), 0);
  EXPECT_EQ(single.NumParamMaps(), 1);
  single.EndEditParams(ip, plain.get(), END_EDIT_REMOVEUI);
}

class ParticleActionDesc : public TestOwnerDesc {
 public:
  Class_ID SubClassID() override { return Class_ID(0x74f93b02, 0x1eb34500); }
  // The answer travels through arg1, an integer that carries the address of a string pointer. A
  // null address or a different command returns 0 and writes nothing, so a caller has to check the
  // result before it uses the string.
  INT_PTR Execute(int cmd, ULONG_PTR arg1, ULONG_PTR, ULONG_PTR) override {
    if (cmd != 784 || !arg1) return 0;
    *reinterpret_cast<const MCHAR**>(arg1) = u"Operator";
    return 1;
  }
};

TEST(ClassDescriptors, SubClassExecuteAndTheCreationHooks) {
  TestOwnerDesc plain;
  EXPECT_EQ(plain.SubClassID(), Class_ID());
  EXPECT_EQ(plain.Execute(783, 0, 0, 0), 0);
  EXPECT_EQ(plain.BeginCreate(GetCOREInterface()), 0);
  EXPECT_EQ(plain.EndCreate(GetCOREInterface()), 0);
  ParticleActionDesc action;
  // The calls below leave out trailing arguments. Default arguments come from the static type, and
  // the override declares none, so these calls have to go through the base class pointer.
  ClassDesc* cd = &action;
  EXPECT_EQ(cd->SubClassID(), Class_ID(0x74f93b02, 0x1eb34500));
  const MCHAR* category = nullptr;
  EXPECT_EQ(cd->Execute(784, reinterpret_cast<ULONG_PTR>(&category)), 1);
  EXPECT_EQ(std::u16string(category), u"Operator");
  EXPECT_EQ(cd->Execute(783), 0);
}

// Kept outside the test because the callback is a plain function; the test clears the list before
// it registers.
std::vector<std::u16string> renames;
INode* renamed = nullptr;
void recordRename(void*, NotifyInfo* info) {
  // The type behind callParam depends on the notification code, so this function may be registered
  // only for NOTIFY_NODE_RENAMED.
  auto* change = static_cast<NameChange*>(info->callParam);
  renames.push_back(std::u16string(change->oldname) + u">" + change->newname);
  renamed = change->node;
}

TEST(Notifications, TheCodesOfTheParts) {
  const std::pair<int, int> codes[] = {
      {NOTIFY_SYSTEM_PRE_RESET, 0x05},      {NOTIFY_SYSTEM_PRE_NEW, 0x07},
      {NOTIFY_FILE_PRE_OPEN, 0x09},         {NOTIFY_FILE_POST_OPEN, 0x0A},
      {NOTIFY_FILE_PRE_SAVE, 0x0D},         {NOTIFY_SEL_NODES_PRE_DELETE, 0x46},
      {NOTIFY_NODE_RENAMED, 0x99},          {NOTIFY_TOOLBARS_POST_LOAD, 0xB2},
      {NOTIFY_POST_WORKSPACE_CHANGE, 0xE6}, {NOTIFY_SYSTEM_SHUTDOWN, 0x49},
      {NOTIFY_MAXSCRIPT_READY, 0x9C},       {NOTIFY_SYSTEM_STARTUP, 0x50},
  };
  // The codes are pinned as literal numbers, so a constant that is renumbered fails here and does
  // not quietly stand for another event.
  for (auto& [code, value] : codes) EXPECT_EQ(code, value);
  EXPECT_EQ(SYSLOG_INFO | SYSLOG_BROADCAST, 0x10004u);
}

TEST(Notifications, RenamingASceneNodeCarriesTheOldAndNewNamesAndTheNode) {
  HostTest::resetScene();
  renames.clear();
  // Registered before the first node is made, so a notification sent while naming a new node would
  // show up as an extra entry.
  RegisterNotification(recordRename, nullptr, NOTIFY_NODE_RENAMED);
  INode* node = GetCOREInterface()->CreateObjectNode(nullptr, u"Sim01");
  GetCOREInterface()->CreateObjectNode(nullptr);  // named "Node001" as it is made: no rename
  node->SetName(u"Sim02");
  node->SetName(u"Sim02");  // unchanged: nothing
  INode loose(u"Loose");
  loose.SetName(u"Other");  // outside the scene: nothing
  ::testing::internal::CaptureStdout();
  ExecuteMAXScriptScript(u"$Sim02.name = \"Fire\"", 0, FALSE);
  ::testing::internal::GetCapturedStdout();
  // Just two entries remain: the first SetName to Sim02 and the script's assignment, which
  // notifies in the same way as a call from code.
  EXPECT_EQ(renames, (std::vector<std::u16string>{u"Sim01>Sim02", u"Sim02>Fire"}));
  EXPECT_EQ(renamed, node);
  // The callback would otherwise stay registered and go on adding to the list when other tests
  // rename nodes.
  UnRegisterNotification(recordRename, nullptr);
  HostTest::resetScene();
}

// A map valid for one frame around its time, with one sub-map.
class FrameMap : public Texmap {
 public:
  Texmap* sub = nullptr;
  int updates = 0;
  // Both ends belong to the interval, so it spans 160 ticks: time 320 gives 320 to 479.
  Interval Validity(TimeValue t) override { return Interval(t, t + 159); }
  int NumSubTexmaps() override { return 1; }
  Texmap* GetSubTexmap(int i) override { return i == 0 ? sub : nullptr; }
  void Update(TimeValue t, Interval& valid) override {
    ++updates;
    // The narrowing happens in the base class, which gets the interval from the overridden
    // Validity; this override adds only the count.
    Texmap::Update(t, valid);
  }
};

TEST(Texmaps, ValidityAtATimeSubMapsAndUpdate) {
  Texmap plain;
  EXPECT_EQ(plain.Validity(320), FOREVER);
  EXPECT_EQ(plain.NumSubTexmaps(), 0);
  EXPECT_EQ(plain.GetSubTexmap(0), nullptr);
  Interval valid = FOREVER;
  plain.LoadMapFiles(320);
  plain.Update(320, valid);
  EXPECT_EQ(valid, FOREVER);
  FrameMap frame;
  frame.sub = &plain;
  frame.Update(320, valid);
  // The interval was still FOREVER after the plain map's update, so the narrowing comes from the
  // frame map alone. Its sub-map is valid forever and takes nothing further away.
  EXPECT_EQ(valid, Interval(320, 479));
  EXPECT_EQ(frame.updates, 1);
  EXPECT_EQ(frame.GetSubTexmap(0), &plain);
}

}  // namespace
