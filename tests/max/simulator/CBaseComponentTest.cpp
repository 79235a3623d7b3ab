// The scene-object base: creation with the mouse by creation kind, the icon box, the shared parameter
// accessors, the rollout procedure, the rollout, clone and the host answers.
#include <gtest/gtest.h>

#include "SimulatorTestObjects.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"

namespace {

// Gives each test an empty scene. The tests get an IconObject, usually from newIconObject(), and
// act on it as the host would: mouse messages through drive(), parameter sets, rollouts, cloning.
// An object without a node is deleted by its test with DeleteMe(), while one placed in a node is
// left to the scene reset.
struct ObjectBase : ::testing::Test {
  void SetUp() override { HostTest::resetScene(); }
  void TearDown() override { HostTest::resetScene(); }
};

// Compares the corners exactly, which works because the drags use numbers whose halves have an
// exact float form.
void expectBox(const Box3& box, Point3 lo, Point3 hi) {
  EXPECT_EQ(box.pmin, lo);
  EXPECT_EQ(box.pmax, hi);
}

// One mouse message with the click index the host would pass and the answer that creation must
// give: continue, or stop once the shape is complete.
struct Drag {
  int msg;
  int point;
  IPoint2 mouse;
  int expected;
};

// The click state lives in the callback and the placement in mat, so a later call with the same
// object and matrix continues the drag where the last one ended.
int drive(IconObject* obj, const std::vector<Drag>& drags, Matrix3& mat) {
  CreateMouseCallBack* cb = obj->GetCreateMouseCallBack();
  int last = 0;
  for (const Drag& d : drags) {
    last = cb->proc(nullptr, d.msg, d.point, 0, d.mouse, mat);
    EXPECT_EQ(last, d.expected) << "message " << d.msg << " point " << d.point;
  }
  return last;
}

TEST_F(ObjectBase, SizeDragSetsTheIconSizeToTwiceTheDistance) {
  IconObject* obj = newIconObject(CBaseComponent::kCreateSize | CBaseComponent::kSizeInParams);
  Matrix3 mat;
  // The distance is 10, so the size is 20: the icon reaches 10 to each side of the click and
  // stands 20 high on the ground plane.
  drive(obj,
        {{MOUSE_POINT, 0, {0, 0}, CREATE_CONTINUE},
         {MOUSE_MOVE, 1, {10, 0}, CREATE_CONTINUE},
         {MOUSE_POINT, 1, {10, 0}, CREATE_STOP}},
        mat);
  EXPECT_FLOAT_EQ(obj->pblock2->GetFloat(ip_iconsize), 20.0f);
  EXPECT_EQ(mat.GetTrans(), Point3(0.0f, 0.0f, 0.0f));
  Box3 box;
  obj->GetLocalBoundBox(0, nullptr, nullptr, box);
  expectBox(box, {-10.0f, -10.0f, 0.0f}, {10.0f, 10.0f, 20.0f});
  obj->DeleteMe();
}

TEST_F(ObjectBase, RectangleDragSetsWidthLengthAndCentre) {
  IconObject* obj = newIconObject(CBaseComponent::kCreateRectangle | CBaseComponent::kSizeInParams);
  Matrix3 mat;
  drive(obj,
        {{MOUSE_POINT, 0, {0, 0}, CREATE_CONTINUE},
         {MOUSE_MOVE, 1, {4, -6}, CREATE_CONTINUE},
         {MOUSE_POINT, 1, {4, -6}, CREATE_STOP}},
        mat);
  // The drag goes to a negative y, but the sizes are absolute: 4 and 6. The position moves to the
  // middle of the two corners, (2, -3), because the box is centred on the object's origin.
  EXPECT_FLOAT_EQ(obj->pblock2->GetFloat(ip_width), 4.0f);
  EXPECT_FLOAT_EQ(obj->pblock2->GetFloat(ip_length), 6.0f);
  EXPECT_EQ(mat.GetTrans(), Point3(2.0f, -3.0f, 0.0f));
  Box3 box;
  obj->GetLocalBoundBox(0, nullptr, nullptr, box);
  // A rectangle keeps the default height.
  expectBox(box, {-2.0f, -3.0f, 0.0f}, {2.0f, 3.0f, 1.0f});
  obj->DeleteMe();
}

TEST_F(ObjectBase, BoxTakesItsHeightFromTheVerticalMoveAfterTheSecondClick) {
  IconObject* obj = newIconObject(CBaseComponent::kCreateBox | CBaseComponent::kSizeInParams);
  Matrix3 mat;
  // The second click only fixes the base, so creation goes on. The height is the vertical move
  // from there, 7 - 2 = 5, and the third click ends it.
  drive(obj,
        {{MOUSE_POINT, 0, {0, 0}, CREATE_CONTINUE},
         {MOUSE_MOVE, 1, {4, 2}, CREATE_CONTINUE},
         {MOUSE_POINT, 1, {4, 2}, CREATE_CONTINUE},
         {MOUSE_MOVE, 2, {4, 7}, CREATE_CONTINUE},
         {MOUSE_POINT, 2, {4, 7}, CREATE_STOP}},
        mat);
  EXPECT_FLOAT_EQ(obj->pblock2->GetFloat(ip_height), 5.0f);
  Box3 box;
  obj->GetLocalBoundBox(0, nullptr, nullptr, box);
  expectBox(box, {-2.0f, -1.0f, 0.0f}, {2.0f, 1.0f, 5.0f});
  obj->DeleteMe();
}

TEST_F(ObjectBase, OneClickKeepsTheUnitBoxAtTheClick) {
  IconObject* obj = newIconObject(CBaseComponent::kCreateClick | CBaseComponent::kSizeInParams);
  Matrix3 mat;
  // Creation is complete with the first click, so no move follows and the sizes keep their
  // defaults of 1.
  drive(obj, {{MOUSE_POINT, 0, {5, 7}, CREATE_STOP}}, mat);
  EXPECT_EQ(mat.GetTrans(), Point3(5.0f, 7.0f, 0.0f));
  INode* node = GetCOREInterface()->CreateObjectNode(obj);
  // The node takes over the placement from the creation matrix. The local box of 0.5 to each side
  // then lands around (5, 7) in the world.
  node->SetNodeTM(0, mat);
  Box3 box;
  obj->GetWorldBoundBox(0, node, nullptr, box);
  expectBox(box, {4.5f, 6.5f, 0.0f}, {5.5f, 7.5f, 1.0f});
  // The parameters were not touched.
  EXPECT_FLOAT_EQ(obj->pblock2->GetFloat(ip_iconsize), 1.0f);
}

TEST_F(ObjectBase, WithoutSizeParametersTheDragScalesTheMatrix) {
  IconObject* obj = newIconObject(CBaseComponent::kCreateBox);
  Matrix3 mat;
  // From (1, 1) to (4, 5) is a 3-4-5 triangle, so all three axes are scaled by 5 while the
  // position stays at the first click.
  drive(obj,
        {{MOUSE_POINT, 0, {1, 1}, CREATE_CONTINUE},
         {MOUSE_MOVE, 1, {4, 5}, CREATE_CONTINUE},
         {MOUSE_POINT, 1, {4, 5}, CREATE_CONTINUE}},
        mat);
  EXPECT_EQ(mat, Matrix3(Point3(5.0f, 0.0f, 0.0f), Point3(0.0f, 5.0f, 0.0f), Point3(0.0f, 0.0f, 5.0f),
                         Point3(1.0f, 1.0f, 0.0f)));
  // This continues the same drag: moving from y 5 to y 8 makes the height 3, which replaces the
  // vertical scale in the matrix.
  drive(obj, {{MOUSE_MOVE, 2, {4, 8}, CREATE_CONTINUE}}, mat);
  EXPECT_EQ(mat.GetRow(2), Point3(0.0f, 0.0f, 3.0f));
  EXPECT_FLOAT_EQ(obj->pblock2->GetFloat(ip_width), 1.0f);
  // Without the size bit the icon box stays the default.
  Box3 box;
  obj->GetLocalBoundBox(0, nullptr, nullptr, box);
  expectBox(box, {-0.5f, -0.5f, 0.0f}, {0.5f, 0.5f, 1.0f});
  obj->DeleteMe();
}

TEST_F(ObjectBase, AbortResetsTheClickCountAndTheFirstClickSetsTheWireColour) {
  IconObject* obj = newIconObject(CBaseComponent::kCreateSize);
  INode* node = GetCOREInterface()->CreateObjectNode(obj);
  // The cast gives access to the click count and wire colour, which the general callback interface
  // does not offer.
  CBaseComponent::CMCB& cb = *static_cast<CBaseComponent::CMCB*>(obj->GetCreateMouseCallBack());
  EXPECT_EQ(cb.object, obj);
  Matrix3 mat;
  // The node exists and the colour is set before the first click, since that click is what applies
  // the colour to the node.
  cb.wireColor = 0x00112233;
  EXPECT_EQ(cb.proc(nullptr, MOUSE_POINT, 0, 0, {0, 0}, mat), CREATE_CONTINUE);
  EXPECT_EQ(cb.count, 1);
  EXPECT_EQ(node->GetWireColor(), 0x00112233u);
  // Without the reset, the next creation would start with a count of 1 and take its first click
  // for the second.
  EXPECT_EQ(cb.proc(nullptr, MOUSE_ABORT, 1, 0, {0, 0}, mat), CREATE_ABORT);
  EXPECT_EQ(cb.count, 0);
  // The colour is put back so that it does not stay set on the callback after the test.
  cb.wireColor = static_cast<DWORD>(-1);
}

TEST_F(ObjectBase, MinMaxConstrainKeepsTheMinimumAtOrBelowTheMaximum) {
  IconObject* obj = newIconObject();
  IParamBlock2* pb = obj->pblock2;
  struct Case {
    ParamID id;
    float set;
    // The cases share one block and depend on their order. The first meets a stop of 30; the
    // second lowers the start to 10, and that is the value the third case's stop of 5 is raised
    // to.
    float stored;
  } cases[] = {
      {ip_start, 40.0f, 30.0f},  // above the stop: takes the stop's value
      {ip_start, 10.0f, 10.0f},
      {ip_stop, 5.0f, 10.0f},  // below the start: takes the start's value
      {ip_stop, 50.0f, 50.0f},
  };
  for (const Case& c : cases) {
    pb->SetValue(c.id, 0, c.set);
    EXPECT_FLOAT_EQ(pb->GetFloat(c.id), c.stored) << c.id << " set to " << c.set;
  }
  // The integer pair follows the same rule. The start is held at 30, so the stop of -4 set next is
  // raised to 30 as well.
  pb->SetValue(ip_istart, 0, 31);
  EXPECT_EQ(pb->GetInt(ip_istart), 30);
  pb->SetValue(ip_istop, 0, -4);
  EXPECT_EQ(pb->GetInt(ip_istop), 30);
  obj->DeleteMe();
}

TEST_F(ObjectBase, NrcHandsEverySetToTheOwner) {
  IconObject* obj = newIconObject();
  obj->pblock2->SetValue(ip_strength, 0, 2.5f);
  // Exactly one entry means that creating the object left nothing in the list and that a single
  // set is reported once.
  ASSERT_EQ(obj->paramSets.size(), 1u);
  EXPECT_EQ(obj->paramSets[0].id, ip_strength);
  EXPECT_EQ(obj->paramSets[0].block, obj->pblock2);
  EXPECT_FLOAT_EQ(obj->paramSets[0].value, 2.5f);
  obj->DeleteMe();
}

TEST_F(ObjectBase, TheRolloutProcedureHandsCommandsAndMessagesToTheObject) {
  IconObject* obj = newIconObject();
  obj->BeginEditParams(GetCOREInterface(), BEGIN_EDIT_CREATE);
  IParamMap2* map = obj->getParamMap();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->dialogTemplate(), 2001);
  EXPECT_EQ(map->title(), u"IconObject");
  EXPECT_EQ(map->category(), ROLLUP_CAT_STANDARD);
  ParamMap2UserDlgProc* proc = map->GetUserDlgProc();
  ASSERT_NE(proc, nullptr);
  // The low word 0x1234 is the control's ID, 4660; the high word 5 is the notification code and
  // must not end up in the ID. The command handler runs first, then the general one gets the
  // message as 273.
  EXPECT_EQ(proc->DlgProc(0, map, nullptr, WM_COMMAND, 0x00051234, 0), FALSE);
  EXPECT_EQ(proc->DlgProc(0, map, nullptr, 0x0110, 0, 0), FALSE);
  // The rollout's opening brought the first WM_INITDIALOG.
  EXPECT_EQ(obj->calls, (std::vector<std::string>{"message 272", "command 4660", "message 273", "message 272"}));
  // Closing must both clear the object's pointer to the map and remove the map from the host.
  obj->EndEditParams(GetCOREInterface(), END_EDIT_REMOVEUI);
  EXPECT_EQ(obj->getParamMap(), nullptr);
  EXPECT_TRUE(HostTest::paramMaps().empty());
  obj->DeleteMe();

  // Without a block there is nothing to show.
  auto* bare = new IconObject;
  bare->BeginEditParams(GetCOREInterface(), 0);
  EXPECT_EQ(bare->getParamMap(), nullptr);
  bare->DeleteMe();
}

TEST_F(ObjectBase, CloneCopiesTheBlockIntoANewObjectOfTheClass) {
  IconObject* obj = newIconObject();
  obj->pblock2->SetValue(ip_width, 0, 7.0f);
  obj->pblock2->SetValue(ip_label, 0, u"seven");
  RemapDir remap;
  auto* copy = dynamic_cast<IconObject*>(obj->Clone(remap));
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->pblock2, nullptr);
  EXPECT_NE(copy->pblock2, obj->pblock2);
  // The copied block has to belong to the copy; if it still named the original as owner, sets on
  // the copy would be reported to the wrong object.
  EXPECT_EQ(copy->pblock2->GetOwner(), copy);
  EXPECT_FLOAT_EQ(copy->pblock2->GetFloat(ip_width), 7.0f);
  EXPECT_EQ(std::u16string(copy->pblock2->GetStr(ip_label)), u"seven");
  // Copy and original are deleted separately, as each has its own block.
  copy->DeleteMe();
  obj->DeleteMe();
}

TEST_F(ObjectBase, HostAnswers) {
  IconObject* obj = newIconObject();
  EXPECT_EQ(obj->SuperClassID(), HELPER_CLASS_ID);
  EXPECT_EQ(obj->ClassID(), kIconObjectId);
  EXPECT_EQ(obj->ObjectValidity(7), Interval(7, 8));
  // The object has a single block and gives it for any index or ID tried here, even ones that do
  // not exist.
  EXPECT_EQ(obj->GetParamBlock(3), obj->pblock2);
  EXPECT_EQ(obj->GetParamBlockByID(0x7777), obj->pblock2);
  EXPECT_FALSE(obj->IsRenderable());
  EXPECT_EQ(obj->GetObjectDisplayRequirement(), 1u);
  MSTR name;
  obj->InitNodeName(name);
  EXPECT_EQ(name, u"IconObject");
  obj->DeleteMe();

  auto* bare = new IconObject;
  // An object whose class has no description; it lives on the stack, so it is not deleted with
  // DeleteMe().
  struct NoDesc : IconObject {
    ClassDesc2* getClassDesc() override { return nullptr; }
  } noDesc;
  // The string still holds the name from the earlier call, so an empty result shows that it is
  // cleared and not just left alone.
  noDesc.InitNodeName(name);
  EXPECT_EQ(name, u"");
  bare->DeleteMe();
}

}  // namespace
