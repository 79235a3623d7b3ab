// The current renderer a test sets, a dialog's spinner read through its window text, modifier stacks as a
// plug-in walks them, and a block's open rollout.
#include <gtest/gtest.h>

#include "platform/host/CustCtrl.h"
#include "platform/host/IParamMap2.h"
#include "platform/host/Interface.h"
#include "platform/host/Modifier.h"
#include "platform/host/Renderer.h"

namespace {

// Each test makes its own objects, drives them through the calls a plug-in uses and checks what
// reads back. The current renderer is state of the host, shared by the whole process, so the first
// test hands over the address of a local object and replaces it before that object goes out of
// scope. The spinner, modifier stack and block tests keep to objects they create themselves.
class NamedRenderer : public Renderer {
 public:
  Class_ID ClassID() override { return Class_ID(7, 8); }
  void GetClassName(MSTR& s) override { s = u"Named"; }
};

TEST(CurrentRenderer, IsTheHostScanlineRendererUntilATestSetsAnother) {
  Interface* ip = GetCOREInterface();
  EXPECT_EQ(ip->GetCurrentRenderer(), GetScanlineRenderer());
  NamedRenderer renderer;
  HostTest::setCurrentRenderer(&renderer);
  ASSERT_EQ(ip->GetCurrentRenderer(), &renderer);
  EXPECT_EQ(renderer.SuperClassID(), RENDERER_CLASS_ID);
  MSTR name;
  ip->GetCurrentRenderer()->GetClassName(name);
  EXPECT_EQ(name, u"Named");
  HostTest::setCurrentRenderer(nullptr);
  EXPECT_EQ(ip->GetCurrentRenderer(), nullptr);
  // Null stays null and brings no default back, so the scanline renderer has to be set again for
  // whatever runs next.
  HostTest::setCurrentRenderer(GetScanlineRenderer());
}

TEST(Spinner, KeepsItsValueAsTheTextOfItsWindow) {
  EXPECT_EQ(GetISpinner(nullptr), nullptr);
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  // The default procedure stores the window's text itself, which is all the storage this spinner
  // needs.
  c.lpfnWndProc = DefWindowProcW;
  c.lpszClassName = u"KyxTestSpinner";
  RegisterClassExW(&c);
  HWND window =
      CreateWindowExW(0, c.lpszClassName, u"42", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ISpinnerControl* spinner = GetISpinner(window);
  ASSERT_NE(spinner, nullptr);
  EXPECT_EQ(spinner->GetIVal(), 42);
  spinner->SetValue(2.5f, FALSE);
  EXPECT_FLOAT_EQ(spinner->GetFVal(), 2.5f);
  EXPECT_EQ(spinner->GetIVal(), 2);
  spinner->SetValue(-7, FALSE);
  EXPECT_EQ(spinner->GetIVal(), -7);
  SetWindowTextW(window, u"many");
  // Text that is no number reads as 0, not as the -7 set before it.
  EXPECT_EQ(spinner->GetIVal(), 0);
  ReleaseISpinner(spinner);
  DestroyWindow(window);
}

TEST(ModifierStack, ListsModifiersTopFirstAndTheirSwitch) {
  GeomObject base;
  IDerivedObject derived;
  Modifier lower, upper;
  derived.SetObjRef(&base);
  derived.AddModifier(&lower);
  derived.AddModifier(&upper);
  EXPECT_EQ(derived.SuperClassID(), GEN_DERIVOB_CLASS_ID);
  EXPECT_EQ(derived.NumModifiers(), 2);
  // Index 0 is the top, the modifier added last; an index equal to the count gives null.
  EXPECT_EQ(derived.GetModifier(0), &upper);
  EXPECT_EQ(derived.GetModifier(1), &lower);
  EXPECT_EQ(derived.GetModifier(2), nullptr);
  EXPECT_EQ(derived.GetObjRef(), &base);
  EXPECT_EQ(derived.FindBaseObject(), &base);
  EXPECT_FALSE(upper.TestAFlag(A_MOD_DISABLED));
  upper.SetAFlag(A_MOD_DISABLED);
  EXPECT_TRUE(upper.TestAFlag(A_MOD_DISABLED));
  upper.ClearAFlag(A_MOD_DISABLED);
  EXPECT_FALSE(upper.TestAFlag(A_MOD_DISABLED));
}

TEST(BlockMaps, ABlockAnswersItsOpenRolloutByMapId) {
  ParamBlockDesc2 desc{0x50, u"maps", 0, nullptr, P_AUTO_UI};
  desc.AddParam(0, u"value", TYPE_FLOAT);
  IParamBlock2* block = CreateParameterBlock2(&desc, nullptr);
  EXPECT_EQ(block->GetMap(3), nullptr);
  IParamMap2* map = CreateCPParamMap2(3, block, GetCOREInterface(), nullptr, nullptr, u"Three", 0);
  EXPECT_EQ(block->GetMap(3), map);
  EXPECT_EQ(block->GetMap(0), nullptr);
  DestroyCPParamMap2(map);
  EXPECT_EQ(block->GetMap(3), nullptr);
  // The block was created without an owner, so the test deletes it, after the map that shows it.
  block->DeleteMe();
}

}  // namespace
