/*
 * Checks the class table: 34 fixed slots followed by whatever classes are appended at run time.
 * The tests go through classDescriptorAt and compare each slot's identity, the objects its Create
 * makes, and its answers to commands and interface queries. A slot's index is its class's identity
 * here, so the same numbers recur, such as 23 for the toolbar. The table and the module handle are
 * shared by the whole process, so a test that changes them must put them back, and the fixed slots
 * must be filled before the first test.
 */
#include <gtest/gtest.h>

#include <string>

#include "BlockChecks.h"
#include "max/descriptors/BaseTextureDescriptor.h"
#include "max/descriptors/ClassRegistry.h"
#include "max/render/RenderDescriptors.h"
#include "max/simulator/SimulatorDescriptors.h"
#include "max/toolbar/ToolBarDescriptor.h"
#include "platform/host/IMtlRender_Compatibility.h"
#include "platform/host/ParticleFlow.h"
#include "platform/host/ReferenceTarget.h"

namespace {

// Turns a null name into a visible marker, because building a string from null is undefined. Two
// nulls then compare equal, which is how the toolbar's expected null internal name is matched.
std::u16string text(const MCHAR* s) {
  return s ? std::u16string(s) : std::u16string(u"<null>");
}

// Stands in for a companion library's three operator descriptors.
class BridgeDesc : public ClassDesc {
 public:
  // The number becomes the second half of the class id, so instances with different numbers count
  // as different classes.
  explicit BridgeDesc(ULONG n) : n(n) {}
  int IsPublic() override { return 0; }
  // Makes nothing: the tests only compare the descriptor's address.
  void* Create(BOOL) override { return nullptr; }
  const MCHAR* ClassName() override { return u"BridgeOperator"; }
  SClass_ID SuperClassID() override { return HELPER_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(0x0bdd0000, n); }
  const MCHAR* Category() override { return u"Bridge"; }
  ULONG n;
};

// Empties the appended list after each test, so that every test starts with the fixed classes
// alone.
class ClassRegistryTest : public ::testing::Test {
 protected:
  void TearDown() override { releaseDynamicClassList(); }
};

// Appended classes follow the fixed ones in the order they were added, so three of them take
// indices 34 to 36. An index below zero or at the count answers null.
TEST_F(ClassRegistryTest, HoldsThirtyFourClassesThenTheAppendedOnes) {
  EXPECT_EQ(classDescriptorCount(), 34);
  EXPECT_EQ(classDescriptorAt(34), nullptr);
  EXPECT_EQ(classDescriptorAt(-1), nullptr);
  BridgeDesc a(1), b(2), c(3);
  dynamicClassList().append(&a);
  dynamicClassList().append(&b);
  dynamicClassList().append(&c);
  EXPECT_EQ(classDescriptorCount(), 37);
  EXPECT_EQ(classDescriptorAt(34), &a);
  EXPECT_EQ(classDescriptorAt(35), &b);
  EXPECT_EQ(classDescriptorAt(36), &c);
  EXPECT_EQ(classDescriptorAt(37), nullptr);
  // Released while the three descriptors are still alive, since the list holds pointers to these
  // locals. The fixture then releases an already empty list, which must be harmless.
  releaseDynamicClassList();
  EXPECT_EQ(classDescriptorCount(), 34);
}

// A slot answers the descriptor of the getter registered last, and nothing while its getter is none; the
// count of fixed classes stays 34 either way. The toolbar's slot is lent and given back.
TEST_F(ClassRegistryTest, SlotAnswersItsLatestRegisteredGetter) {
  // Static, because the getter is a plain function pointer: its lambda cannot capture a local, but
  // it can name a static.
  static BridgeDesc stand(7);
  registerFixedClass(FixedClass::KestrixToolBar, []() -> ClassDesc* { return &stand; });
  EXPECT_EQ(classDescriptorAt(23), &stand);
  registerFixedClass(FixedClass::KestrixToolBar, nullptr);
  EXPECT_EQ(classDescriptorAt(23), nullptr);
  EXPECT_EQ(classDescriptorCount(), 34);
  // The neighbouring slot must be untouched by the change to slot 23.
  EXPECT_EQ(classDescriptorAt(22), getLiquidSimObjMaxDesc());
  // Must be the last change made to the slot: other tests use slot 23 without a null check and
  // expect the real toolbar there.
  registerToolBarClass();
  EXPECT_EQ(classDescriptorAt(23), getKestrixToolBarDesc());
}

// One row of the table test. Null means different things in the two names: a null className leaves
// the name uncompared, while a null internalName says that the descriptor must answer null.
struct Expected {
  int index;
  const MCHAR* className;
  const MCHAR* internalName;
  SClass_ID superClass;
  bool isPublic;
};

TEST_F(ClassRegistryTest, AnswersEachClassAsTheTableGivesIt) {
  const Expected table[] = {
      {0, u"KYXSimulator", u"KestrixSimulator", 0x10, false},
      {1, u"KYXSource", u"KYXSource", 0x50, true},
      {2, nullptr, u"KestrixNodeExtender", 0x100, false},
      {3, nullptr, u"KestrixAtmosphere", 0x1010, false},
      {4, nullptr, u"KestrixForce", 0x50, false},
      {5, u"RedodarEVGridTex", u"KestrixTexmap", 0xC10, true},
      {6, u"RedodarEVParticleTex", u"KestrixParticleTexture", 0xC10, true},
      {7, nullptr, u"KestrixTest", 0x50, false},
      {8, nullptr, u"KestrixBirth", 0x50, false},
      {9, u"KYXTurbulence", u"KestrixTurb", 0x50, true},
      {10, u"KYXFoam", u"KYXFoam", 0x10, true},
      {11, u"KYXMapper", u"KestrixMapper", 0x50, true},
      {12, u"PRTReader", u"PRTObject", 0x50, true},
      {13, nullptr, u"KestrixLight", 0x30, false},
      {14, u"RedodarEVOceanTex", u"RedodarEVOceanTex", 0xC10, true},
      {15, u"LiquidSrc", u"LiquidSrc", 0x50, true},
      {16, u"FollowPath", u"FollowPath", 0x50, true},
      {17, u"PlainForce", u"PlainForce", 0x50, true},
      {18, u"RedodarEVFoamTex", u"RedodarEVFoamTex", 0xC10, true},
      {19, u"BodyForce", u"BodyForce", 0x50, true},
      {20, u"WaveForce", u"WaveForce", 0x50, true},
      {21, u"FireSmokeSim", u"KyxFireSimulator", 0x10, true},
      {22, u"LiquidSim", u"KyxLiquidSimulator", 0x10, true},
      {23, u"KestrixToolBar", nullptr, 0x60, false},
      {24, u"KYXParamMod", u"ParamModifier", 0x50, false},
      {25, u"RedodarEVPartSys", u"RedodarEVPartSys", 0x10, false},
      {26, u"ActiveBodies", u"ActiveBodySolver", 0x10, true},
      {27, u"VoxelTuner", u"VoxelTuner", 0x50, true},
      {28, u"ParticleTuner", u"ParticleTuner", 0x50, true},
      {29, u"KYXExprVal", u"KyxExprValue", 0x50, false},
      {30, u"KYXExprMath", u"KyxExprMath", 0x50, false},
      {31, u"KYXExprComp", u"KyxExprCompare", 0x50, false},
      {32, u"KYXExprLogic", u"KyxExprLogic", 0x50, false},
      {33, u"KyxNodePropsCustAttrib", u"KyxNodePropsCustAttrib", 0x1160, true},
  };
  // Ties the number of rows to the number of fixed classes, so a row cannot be dropped unnoticed.
  ASSERT_EQ(sizeof(table) / sizeof(table[0]), 34u);
  for (const Expected& e : table) {
    SCOPED_TRACE(e.index);
    ClassDesc* cd = classDescriptorAt(e.index);
    ASSERT_NE(cd, nullptr);
    // Rows without a class name, such as 2 and 13, are only required to have a name that is not
    // empty.
    if (e.className) {
      EXPECT_EQ(text(cd->ClassName()), text(e.className));
    }
    EXPECT_FALSE(text(cd->ClassName()).empty());
    EXPECT_EQ(text(cd->NonLocalizedClassName()), text(cd->ClassName()));
    EXPECT_EQ(text(cd->InternalName()), text(e.internalName));
    EXPECT_EQ(cd->SuperClassID(), e.superClass);
    EXPECT_EQ(cd->IsPublic(), e.isPublic ? 1 : 0);
    EXPECT_EQ(text(cd->Category()), u"RedodarEV");
    EXPECT_TRUE(cd->OkToCreate());
    EXPECT_EQ(cd->InitialRollupPageState(), 0x7fffffffu);
  }
}

// Compares each pair of fixed classes once, which is 34 * 33 / 2 = 561 comparisons. Every slot has
// to be filled, since the descriptors are used without a null check.
TEST_F(ClassRegistryTest, ClassIdentifiersAreUniqueAndFixed) {
  for (int i = 0; i < kFixedClassCount; ++i)
    for (int j = i + 1; j < kFixedClassCount; ++j)
      EXPECT_FALSE(classDescriptorAt(i)->ClassID() == classDescriptorAt(j)->ClassID()) << i << " " << j;
  // Saved scenes and other parts of the plug-in name these.
  EXPECT_EQ(classDescriptorAt(1)->ClassID(), Class_ID(0x7e366fe0, 0x178f35ed));
  EXPECT_EQ(classDescriptorAt(15)->ClassID(), Class_ID(0x25600ad3, 0x7c893029));
  EXPECT_EQ(classDescriptorAt(3)->ClassID(), Class_ID(0x15ea4421, 0x62877065));
  EXPECT_EQ(classDescriptorAt(33)->ClassID(), Class_ID(0x2bab02b3, 0x888cddd3));
}

TEST_F(ClassRegistryTest, SimulatorGettersAreTheTableEntries) {
  EXPECT_EQ(classDescriptorAt(0), getMixedSimObjMaxDesc());
  EXPECT_EQ(classDescriptorAt(21), getFireSimObjMaxDesc());
  EXPECT_EQ(classDescriptorAt(22), getLiquidSimObjMaxDesc());
  // Two calls must give the same object, as comparing descriptors by address relies on it.
  EXPECT_EQ(getFireSimObjMaxDesc(), getFireSimObjMaxDesc());
}

TEST_F(ClassRegistryTest, ModuleHandleIsTheOneKeptAtAttach) {
  int marker = 0;
  setPluginInstance(&marker);
  EXPECT_EQ(classDescriptorAt(1)->HInstance(), &marker);
  EXPECT_EQ(classDescriptorAt(5)->HInstance(), &marker);
  // The toolbar's descriptor answers null even while a handle is set.
  EXPECT_EQ(classDescriptorAt(23)->HInstance(), nullptr);
  // The handle points to a local of this test, so it must be cleared before the test returns.
  setPluginInstance(nullptr);
}

// Both values of the argument must give the one global toolbar; nothing new is made, so there is
// nothing to delete.
TEST_F(ClassRegistryTest, ToolbarCreateHandsOutTheOneToolbar) {
  ClassDesc* cd = classDescriptorAt(23);
  EXPECT_EQ(cd->Create(FALSE), getKestrixToolBar());
  EXPECT_EQ(cd->Create(TRUE), getKestrixToolBar());
}

// The mixed, fire and liquid simulators each carry three references and answer the class id of the
// slot that made them.
TEST_F(ClassRegistryTest, SimulatorDescriptorsMakeTheirSimulators) {
  for (int i : {0, 21, 22}) {
    auto* sim = static_cast<ReferenceTarget*>(classDescriptorAt(i)->Create(TRUE));
    ASSERT_NE(sim, nullptr) << i;
    EXPECT_EQ(sim->ClassID(), classDescriptorAt(i)->ClassID()) << i;
    EXPECT_EQ(sim->NumRefs(), 3) << i;
    sim->DeleteMe();
  }
}

TEST_F(ClassRegistryTest, NodeExtenderMakesABareReferenceTarget) {
  auto* dmy = static_cast<ReferenceTarget*>(classDescriptorAt(2)->Create(FALSE));
  ASSERT_NE(dmy, nullptr);
  EXPECT_EQ(dmy->ClassID(), classDescriptorAt(2)->ClassID());
  EXPECT_EQ(dmy->NumRefs(), 0);
  dmy->DeleteThis();
}

// Execute takes an address as an integer, and the command number decides what it points to: a bool
// for 783 and 785, a string for 781 and 784. Passing the wrong type would make the descriptor
// write through a mismatched pointer. It answers 1 when the command was handled and 0 otherwise.
TEST_F(ClassRegistryTest, ParticleFlowActionsAnswerTheirSubClassAndCommands) {
  ClassDesc* force = classDescriptorAt(4);
  ClassDesc* test = classDescriptorAt(7);
  ClassDesc* birth = classDescriptorAt(8);
  // The force and the birth share one sub-class id, while the test has its own.
  EXPECT_EQ(force->SubClassID(), Class_ID(0x74f93a02, 0x1eb34000));
  EXPECT_EQ(birth->SubClassID(), Class_ID(0x74f93a02, 0x1eb34000));
  EXPECT_EQ(test->SubClassID(), Class_ID(0x74f93a04, 0x1eb34000));

  // 783 on the force is not handled and its argument stays as it was.
  bool flag = false;
  EXPECT_EQ(force->Execute(783, reinterpret_cast<ULONG_PTR>(&flag)), 0);
  EXPECT_FALSE(flag);
  EXPECT_EQ(force->Execute(785, reinterpret_cast<ULONG_PTR>(&flag)), 0);
  EXPECT_FALSE(flag);

  struct FlagCase {
    ClassDesc* cd;
    int cmd;
    INT_PTR answer;
  };
  // The flag starts false, so finding it true proves that the command wrote it. For the test's 785
  // the answer is 0 and the flag must stay false.
  for (FlagCase c : {FlagCase{birth, 783, 1}, {test, 783, 1}, {birth, 785, 1}, {test, 785, 0}}) {
    bool f = false;
    EXPECT_EQ(c.cd->Execute(c.cmd, reinterpret_cast<ULONG_PTR>(&f)), c.answer) << c.cmd;
    EXPECT_EQ(f, c.answer == 1);
  }

  MSTR category;
  EXPECT_EQ(force->Execute(784, reinterpret_cast<ULONG_PTR>(&category)), 1);
  EXPECT_EQ(category, u"Operator");
  // The string still holds the force's category, so this also shows that the old text is replaced.
  EXPECT_EQ(test->Execute(784, reinterpret_cast<ULONG_PTR>(&category)), 1);
  EXPECT_EQ(category, u"Test");
  MSTR description;
  EXPECT_EQ(test->Execute(781, reinterpret_cast<ULONG_PTR>(&description)), 1);
  EXPECT_EQ(description, u"Test the fluid's parameters at the particle's position.");
  EXPECT_EQ(birth->Execute(781, reinterpret_cast<ULONG_PTR>(&description)), 1);
  EXPECT_FALSE(description.empty());

  // A null argument is never written through.
  EXPECT_EQ(birth->Execute(783, 0), 0);
  EXPECT_EQ(test->Execute(781, 0), 0);
  // An unknown command is reported as not handled, even with a valid argument.
  EXPECT_EQ(birth->Execute(12345, reinterpret_cast<ULONG_PTR>(&flag)), 0);
}

// Each of the four texture slots must offer two interfaces: one for renderer compatibility, found
// by name, and one for the material browser, found by id.
TEST_F(ClassRegistryTest, TexturesAreCompatibleAndFiledUnderTheMapsCategory) {
  for (int i : {5, 6, 14, 18}) {
    SCOPED_TRACE(i);
    ClassDesc* cd = classDescriptorAt(i);
    FPInterface* compat = cd->GetInterface(u"IMtlRender_Compability_MtlBase");
    ASSERT_NE(compat, nullptr);
    // The id confirms which interface came back before the unchecked cast on the next line relies
    // on it.
    EXPECT_EQ(compat->GetID(), IMTLRENDER_COMPATIBILITY_MTLBASE_INTERFACEID);
    EXPECT_TRUE(static_cast<IMtlRender_Compatibility_MtlBase*>(compat)->IsCompatibleWithRenderer(*cd));
    // Only one interface is counted, although the browser entry below is answered too: that one is
    // reached only by asking for its id.
    EXPECT_EQ(cd->NumInterfaces(), 1);

    auto* entry =
        dynamic_cast<IMaterialBrowserEntryInfo*>(cd->GetInterface(IMATERIAL_BROWSER_ENTRY_INFO_INTERFACE));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(text(entry->GetEntryCategory()), u"Maps\\RedodarEV");
    // A null name and thumbnail are the expected answers here; only the category is supplied.
    EXPECT_EQ(entry->GetEntryName(), nullptr);
    EXPECT_EQ(entry->GetEntryThumbnail(), nullptr);
    EXPECT_EQ(cd->GetInterface(Interface_ID(1, 2)), nullptr);
  }
  // A class that is not a texture has no browser entry.
  EXPECT_EQ(classDescriptorAt(1)->GetInterface(IMATERIAL_BROWSER_ENTRY_INFO_INTERFACE), nullptr);
}

// Every entry of the table makes an object of its own class with its blocks at their reference numbers.
TEST_F(ClassRegistryTest, EveryEntryMakesAnObjectOfItsClassWithItsBlocks) {
  for (int i = 0; i < kFixedClassCount; ++i) {
    ReferenceTarget* made = BlockChecks::expectLeastObject(i);
    // The helper leaves deletion to its caller. It answers null after recording a failure, so the
    // loop skips the delete and still checks the remaining slots.
    if (made) made->DeleteMe();
  }
  // The toolbar is the one global object and outlives a delete.
  EXPECT_EQ(classDescriptorAt(23)->Create(FALSE), getKestrixToolBar());
  // Calls into the toolbar after the loop has deleted what slot 23 gave, so the object must still
  // be usable and not merely have the same address.
  EXPECT_EQ(getKestrixToolBar()->ClassID(), classDescriptorAt(23)->ClassID());
}

}  // namespace
