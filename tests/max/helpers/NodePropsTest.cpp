/*
 * Exercises the custom attribute that holds a node's simulation properties. Script functions, C++
 * readers and setters, and the object-properties dialog all reach the same attribute. A plain
 * lookup leaves a bare node without one, while adding, reading a value or setting one creates it,
 * with defaults adjusted by the node's user properties and object kind. Dialog tests play the user
 * through a responder, installed before the dialog opens and removed before the locals it captures
 * go away. The pending list, responder, interactive switch and main thread id outlive a test, so
 * tests that change them restore them.
 */
#include <gtest/gtest.h>

#include "gui/win32/GuiThreadRegistry.h"
#include "gui/win32/MessageBox.h"
#include "max/descriptors/ClassRegistry.h"
#include "max/helpers/KestrixSourceMax.h"
#include "max/helpers/NodeProps.h"
#include "platform/host/Control.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/MAXScript.h"
#include "platform/host/Primitives.h"
#include "platform/host/SprayObject.h"
#include "platform/host/WideFormat.h"
#include "platform/win32/ScriptedUser.h"
#include "platform/win32/TestHooks.h"

namespace {

// Each test starts with one box node named "Body" that has no attribute yet; scripts find it as
// $Body. Resetting the scene afterwards keeps nodes from leaking into the next test.
class NodeProps : public ::testing::Test {
 protected:
  void SetUp() override { box = GetCOREInterface()->CreateObjectNode(new BoxObject, u"Body"); }
  void TearDown() override { HostTest::resetScene(); }

  // Calls a script function as the runner does: positional arguments, then keyword pairs.
  static Value* call(const char16_t* name, std::vector<Value*> args) {
    Value* fn = globalGet(name);
    // A missing function is recorded as a failure and answered with undefined, so the test goes on
    // instead of calling through a null pointer.
    EXPECT_NE(fn, nullptr) << "not registered";
    if (!fn) return &undefined;
    return fn->fn(args.data(), static_cast<int>(args.size()));
  }
  // The container pointer is used directly, so the node must already have one. Callers here first
  // run a lookup, an add or a read, and even a lookup that finds nothing leaves an empty container
  // behind.
  static int attribCount(INode* n) { return n->GetCustAttribContainer()->GetNumCustAttribs(); }

  INode* box = nullptr;
};

TEST_F(NodeProps, TheBlockHoldsEighteenVersionedParameters) {
  ParamBlockDesc2* d = getKyxNodePropsCustAttribDesc()->GetParamBlockDescByID(kNodePropsBlockId);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->flags, 0x206);
  EXPECT_EQ(d->version, 3);
  EXPECT_EQ(d->ref_no, 0);
  ASSERT_EQ(d->NumMaps(), 1);
  EXPECT_EQ(d->GetMapByIndex(0).dialog_template, 289);
  ASSERT_EQ(d->Count(), 18);
  // Index and id part ways after 7: id 16 sits at index 8, which pushes id 8 to index 9 and id 15
  // to index 16. Code that walks the block by index must go through IndexToID.
  const ParamID order[] = {0, 1, 2, 3, 4, 5, 6, 7, 16, 8, 9, 10, 11, 12, 13, 14, 15, 17};
  for (int i = 0; i < 18; ++i) EXPECT_EQ(d->IndexToID(i), order[i]) << i;
  // Item values are what the block stores for each choice, not the choice's position: the fourth
  // one stores -1, which is also the default checked below.
  EXPECT_EQ(d->GetParamDef(kyxfdObjVoxels).item_values, (std::vector<int>{0, 1, 2, -1}));
  // Stored values run opposite to position here: the first choice stores 1 and the second 0.
  EXPECT_EQ(d->GetParamDef(kyxfdObjSpecifyMass).item_values, (std::vector<int>{1, 0}));
  EXPECT_EQ(d->GetParamDef(kyxfdObjMass).range_low, 0.000001f);

  auto* attrib = static_cast<KyxNodePropsCustAttrib*>(getKyxNodePropsCustAttribDesc()->Create(FALSE));
  ASSERT_NE(attrib, nullptr);
  ASSERT_NE(attrib->pblock, nullptr);
  EXPECT_EQ(attrib->pblock->GetVersion(), 3);
  EXPECT_EQ(attrib->pblock->GetInt(kyxfdObjSolid), 1);
  EXPECT_EQ(attrib->pblock->GetFloat(kyxfdObjDens), 1000.0f);
  EXPECT_EQ(attrib->pblock->GetInt(kyxfdObjVoxels), -1);
  EXPECT_EQ(std::u16string(attrib->pblock->GetStr(kyxfdClearChannels)), u"Smoke,Temperature,Liquid,Fuel,RGB");
  EXPECT_EQ(attrib->GetParamBlockByID(0x1234), attrib->pblock);
  ASSERT_EQ(attrib->NumSubs(), 1);
  EXPECT_EQ(attrib->SubAnim(0), attrib->pblock);
  EXPECT_EQ(attrib->SubAnimName(0), u"KyxNodePropsCustAttribAnim");
  // This attribute was created directly and not attached to a node, so the test has to delete it
  // itself.
  attrib->DeleteThis();
}

TEST_F(NodeProps, GetOnABareNodeAnswersUndefinedAndLeavesAnEmptyContainer) {
  EXPECT_EQ(call(u"kyxGetNodeProps", {Value::node(box)}), &undefined);
  EXPECT_EQ(attribCount(box), 0);
}

TEST_F(NodeProps, AddTwiceKeepsOneAttribute) {
  Value* first = call(u"kyxAddNodeProps", {Value::node(box)});
  ASSERT_EQ(first->kind, Value::Kind::Object);
  Value* second = call(u"kyxAddNodeProps", {Value::node(box)});
  ASSERT_EQ(second->kind, Value::Kind::Object);
  // Identity is compared through objectRef, the attribute itself, because the two calls may wrap
  // it in different Value objects.
  EXPECT_EQ(first->objectRef, second->objectRef);
  EXPECT_EQ(attribCount(box), 1);
  Value* got = call(u"kyxGetNodeProps", {Value::node(box)});
  EXPECT_EQ(got->objectRef, first->objectRef);
}

TEST_F(NodeProps, RemoveAnswersOkOnlyWhenItRemovedOne) {
  EXPECT_EQ(call(u"kyxRemoveNodeProps", {Value::node(box)}), &undefined);
  call(u"kyxAddNodeProps", {Value::node(box)});
  EXPECT_EQ(call(u"kyxRemoveNodeProps", {Value::node(box)}), &ok);
  EXPECT_EQ(attribCount(box), 0);
  EXPECT_EQ(call(u"kyxGetNodeProps", {Value::node(box)}), &undefined);
}

TEST_F(NodeProps, WithoutArgumentsTheFirstSelectedNodeIsUsed) {
  // An empty selection leaves the calls without arguments no node to fall back on, so all three
  // must answer undefined.
  GetCOREInterface()->ClearNodeSelection();
  EXPECT_EQ(call(u"kyxGetNodeProps", {}), &undefined);
  EXPECT_EQ(call(u"kyxAddNodeProps", {}), &undefined);
  EXPECT_EQ(call(u"kyxRemoveNodeProps", {}), &undefined);
  GetCOREInterface()->SelectNode(box);
  EXPECT_EQ(call(u"kyxAddNodeProps", {})->kind, Value::Kind::Object);
  EXPECT_EQ(attribCount(box), 1);
  // A first argument that is no node gives no node, whatever is selected.
  EXPECT_EQ(call(u"kyxGetNodeProps", {Value::number(3)}), &undefined);
}

TEST_F(NodeProps, SetPutsTheGivenAttributeInPlaceOfTheNodesOwn) {
  INode* other = GetCOREInterface()->CreateObjectNode(new BoxObject, u"Other");
  Value* mine = call(u"kyxAddNodeProps", {Value::node(box)});
  Value* theirs = call(u"kyxAddNodeProps", {Value::node(other)});
  // 500 differs from the default density of 1000, so the value read through the box later tells
  // whose attribute it holds.
  static_cast<KyxNodePropsCustAttrib*>(theirs->objectRef)->pblock->SetValue(kyxfdObjDens, 0, 500.0f);
  // The marker ends the positional arguments; after it come a keyword name and its value, here the
  // attribute to install.
  Value* put = call(u"kyxAddNodeProps", {Value::node(box), &keyarg_marker, Value::name(u"set"),
                                         Value::object(theirs->objectRef)});
  EXPECT_EQ(put->objectRef, theirs->objectRef);
  // Still one attribute: the given one replaces the box's own instead of being added beside it.
  EXPECT_EQ(attribCount(box), 1);
  EXPECT_EQ(box->GetCustAttribContainer()->GetCustAttrib(0), theirs->objectRef);
  EXPECT_EQ(getNodePropertyFloat(box, kyxfdObjDens, 0), 500.0f);
  (void)mine;
  // Anything but a node-properties attribute is refused and changes nothing.
  EXPECT_EQ(
      call(u"kyxAddNodeProps", {Value::node(box), &keyarg_marker, Value::name(u"set"), Value::number(1)}),
      &undefined);
  EXPECT_EQ(box->GetCustAttribContainer()->GetCustAttrib(0), theirs->objectRef);
}

TEST_F(NodeProps, ReadersMakeTheAttributeOnFirstUse) {
  // With false the function only looks, so the bare node gives null. The read on the next line is
  // what creates the attribute.
  EXPECT_EQ(getNodePropsCustAttrib(box, false), nullptr);
  EXPECT_EQ(getNodePropertyInt(box, kyxfdObjVoxels, 0), -1);
  EXPECT_EQ(attribCount(box), 1);
  EXPECT_EQ(getNodePropertyFloat(box, kyxfdObjToFluidFriction, 0), 0.1f);
  EXPECT_EQ(std::u16string(getNodePropertyString(box, kyxfdClearChannels, 0)),
            u"Smoke,Temperature,Liquid,Fuel,RGB");
  EXPECT_EQ(attribCount(box), 1);
  // Without a node the reader answers 0, although this parameter's default is 1, so the result is
  // not a default from some block.
  EXPECT_EQ(getNodePropertyInt(nullptr, kyxfdObjSolid, 0), 0);
}

// The runs write a clone's properties into the block itself: found as the attribute's, made only when asked.
TEST_F(NodeProps, TheRunsFindTheAttributesBlockAndMakeItOnlyWhenAsked) {
  EXPECT_EQ(getNodePropertyBlock(box, false), nullptr);
  EXPECT_EQ(attribCount(box), 0);
  IParamBlock2* made = getNodePropertyBlock(box, true);
  ASSERT_NE(made, nullptr);
  // The block handed out is the attribute's own and not a copy, so writes to it show up in the
  // readers, the scripts and the dialog.
  EXPECT_EQ(made, getNodePropsCustAttrib(box, false)->pblock);
  EXPECT_EQ(getNodePropertyBlock(box, false), made);
  EXPECT_EQ(attribCount(box), 1);
  EXPECT_EQ(getNodePropertyBlock(nullptr, true), nullptr);
}

TEST_F(NodeProps, AnIntPropertySetMakesTheAttributeOnce) {
  // The node has no attribute yet, so the setter must create one before it stores the value. Both
  // 2 and the later 0 differ from the default of -1, which proves that each was written.
  setNodePropertyInt(box, kyxfdObjVoxels, 0, 2);
  EXPECT_EQ(attribCount(box), 1);
  EXPECT_EQ(getNodePropertyInt(box, kyxfdObjVoxels, 0), 2);
  setNodePropertyInt(box, kyxfdObjVoxels, 0, 0);
  EXPECT_EQ(attribCount(box), 1);
  EXPECT_EQ(getNodePropertyInt(box, kyxfdObjVoxels, 0), 0);
  setNodePropertyInt(nullptr, kyxfdObjVoxels, 0, 2);  // nothing to set, nothing breaks
}

TEST_F(NodeProps, ScriptsReachTheAttributesParameters) {
  FPValue v;
  // The result is the script's last expression, so the first line only adds the attribute and the
  // second delivers its density.
  ASSERT_TRUE(ExecuteMAXScriptScript(u"p = kyxAddNodeProps $Body\np.kyxfdObjDens", 0, TRUE, &v));
  EXPECT_EQ(v.type, TYPE_FLOAT);
  EXPECT_EQ(v.f, 1000.0f);
  ASSERT_TRUE(ExecuteMAXScriptScript(u"(kyxGetNodeProps $Body).kyxfdObjVoxels", 0, TRUE, &v));
  EXPECT_EQ(v.i, -1);
}

TEST_F(NodeProps, ANewAttributeTakesTheNodesUserProperties) {
  // The buffer must be filled before the attribute exists, since the values are taken over when it
  // is created. The comma in "0,5" is accepted as a decimal separator and gives 0.5.
  box->SetUserPropBuffer(
      u"KYX_Solid = false\r\nKYX_Voxels = 5\r\nKYX_VelMult = 0,5\r\nKYX_ObjectDens = 250\r\n"
      u"KYX_ClearChannels = Smoke\r\nKYX_Deformable = false\r\n");
  KyxNodePropsCustAttrib* attrib = getNodePropsCustAttrib(box, true);
  ASSERT_NE(attrib, nullptr);
  IParamBlock2* pb = attrib->pblock;
  EXPECT_EQ(pb->GetInt(kyxfdObjSolid), 0);
  // 5 is not among the allowed choices 0, 1, 2 and -1, so the default stays.
  EXPECT_EQ(pb->GetInt(kyxfdObjVoxels), -1);
  EXPECT_EQ(pb->GetFloat(kyxfdObjVelocityMult), 0.5f);
  EXPECT_EQ(pb->GetFloat(kyxfdObjDens), 250.0f);
  EXPECT_EQ(std::u16string(pb->GetStr(kyxfdClearChannels)), u"Smoke");
  EXPECT_EQ(pb->GetInt(kyxfdObjVelocity), 0);
  // Keys that are absent leave the defaults.
  EXPECT_EQ(pb->GetInt(kyxfdObjWetting), 1);
  EXPECT_EQ(pb->GetFloat(kyxfdObjMass), 1.0f);

  INode* other = GetCOREInterface()->CreateObjectNode(new BoxObject, u"Other");
  // The -1 above could also mean that the key was ignored. A permitted value of 2 coming through
  // shows that the key is read, and that a plain int read takes over user properties too.
  other->SetUserPropBuffer(u"KYX_Voxels = 2\r\n");
  EXPECT_EQ(getNodePropertyInt(other, kyxfdObjVoxels, 0), 2);
}

// A particle system is no solid body: its new attribute starts with solid off though no user property says
// so.
TEST_F(NodeProps, AParticleSystemsNewAttributeIsNotSolid) {
  GetCOREInterface()->CreateObjectNode(new SprayObject, u"Spray");
  FPValue v;
  ASSERT_TRUE(ExecuteMAXScriptScript(u"(kyxAddNodeProps $Spray).kyxfdObjSolid", 0, TRUE, &v));
  EXPECT_EQ(v.i, 0);
  // The same script call on a box gives 1, so the 0 above comes from the kind of object and not
  // from the way it was asked.
  ASSERT_TRUE(ExecuteMAXScriptScript(u"(kyxAddNodeProps $Body).kyxfdObjSolid", 0, TRUE, &v));
  EXPECT_EQ(v.i, 1);
}

// A value that is no number leaves the default rather than an undefined value.
TEST_F(NodeProps, AUserPropertyThatIsNoNumberLeavesTheDefault) {
  box->SetUserPropBuffer(u"KYX_VelMult = fast\r\nKYX_ObjectMass = \r\n");
  KyxNodePropsCustAttrib* attrib = getNodePropsCustAttrib(box, true);
  ASSERT_NE(attrib, nullptr);
  // Both texts would turn into 0 in a parser that falls back to zero; expecting 1.0 rules that out
  // for the word and for the empty value.
  EXPECT_EQ(attrib->pblock->GetFloat(kyxfdObjVelocityMult), 1.0f);
  EXPECT_EQ(attrib->pblock->GetFloat(kyxfdObjMass), 1.0f);
}

// An object that answers the simulator interface, as the simulators do.
class SimulatorLike : public GeomObject {
 public:
  // Only the one id is answered with the object itself; the rest go to the base class, so it still
  // behaves as ordinary geometry.
  void* GetInterface(ULONG id) override { return id == 0x735D0EBF ? this : GeomObject::GetInterface(id); }
};

TEST_F(NodeProps, OnlyPossibleBodiesThatAreNeitherSimulatorsNorParticlesMayBeSolid) {
  INode* simulator = GetCOREInterface()->CreateObjectNode(new SimulatorLike, u"Sim");
  INode* spray = GetCOREInterface()->CreateObjectNode(new SprayObject, u"Spray");
  const struct {
    INode* node;
    bool simBody;
    bool solidBody;
  } cases[] = {{box, true, true}, {simulator, true, false}, {spray, true, false}, {nullptr, false, false}};
  // The two questions differ for the simulator and the spray: both may take part in a simulation,
  // but neither may be solid. A null node is accepted and gives false twice.
  for (const auto& c : cases) {
    EXPECT_EQ(isPossibleSimBody(c.node), c.simBody) << (c.node ? "node" : "none");
    EXPECT_EQ(isPossibleSolidBody(c.node), c.solidBody) << (c.node ? "node" : "none");
  }
}

TEST_F(NodeProps, TheListerAnimatesSwitchesAndNumbersWithTheirControllers) {
  for (ParamID id :
       {kyxfdObjSolid, kyxfdClearInside, kyxfdObjWetting, kyxfdApplyGravityAndBuoyancy, kyxfdObjStaticAB}) {
    Control* c = createNodePropsController(id);
    ASSERT_NE(c, nullptr) << id;
    EXPECT_EQ(c->ClassID(), BOOLCNTRL_CLASS_ID) << id;
    // The caller owns the controller it gets, so each one is deleted here.
    c->DeleteThis();
  }
  for (ParamID id : {kyxfdObjVelocityMult, kyxfdObjMass, kyxfdObjDens, kyxfdObjToFluidFriction,
                     kyxfdObjOriginalInfluence, kyxfdObjToBodyFriction, kyxfdObjElasticity}) {
    Control* c = createNodePropsController(id);
    ASSERT_NE(c, nullptr) << id;
    EXPECT_EQ(c->SuperClassID(), CTRL_FLOAT_CLASS_ID) << id;
    // Both ids are checked, so a number that was given the switches' controller fails whatever
    // superclass that controller reports.
    EXPECT_NE(c->ClassID(), BOOLCNTRL_CLASS_ID) << id;
    c->DeleteThis();
  }
  // These parameters get no controller, and callers must expect null. A stored 0 or 1 is no sign
  // of the contrary: the initial fill flag and the mass choice are in this group.
  for (ParamID id : {kyxfdClearChannels, kyxfdObjInitialFillup, kyxfdObjVelocity, kyxfdObjVoxels,
                     kyxfdObjSpecifyMass, kyxfdObjOverrideCenterOfMass})
    EXPECT_EQ(createNodePropsController(id), nullptr) << id;
}

TEST_F(NodeProps, AClonedAttributeHoldsACopyOfItsBlock) {
  KyxNodePropsCustAttrib* attrib = getNodePropsCustAttrib(box, true);
  ASSERT_NE(attrib, nullptr);
  attrib->pblock->SetValue(kyxfdObjDens, 0, 700.0f);
  RemapDir remap;
  auto* copy = static_cast<KyxNodePropsCustAttrib*>(attrib->Clone(remap));
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->pblock, nullptr);
  EXPECT_NE(copy->pblock, attrib->pblock);
  EXPECT_EQ(copy->pblock->GetFloat(kyxfdObjDens), 700.0f);
  // Changing the original after cloning shows that the blocks are independent: the copy must keep
  // 700 while the original moves to 900.
  attrib->pblock->SetValue(kyxfdObjDens, 0, 900.0f);
  EXPECT_EQ(copy->pblock->GetFloat(kyxfdObjDens), 700.0f);
  // The clone belongs to no node, so it is deleted here; the original stays with the box and goes
  // with the scene.
  copy->DeleteThis();
}

// Two pending nodes that a brush-mode source emits from: the person's answers to the questions, asked about
// the last entry first, decide which entries leave the source and whether the nodes may become solid.
TEST_F(NodeProps, AVolumeEmitterBecomesSolidOnlyOnceExcludedFromItsSource) {
  // Answer 63 excludes the node asked about, 64 clears both entries with a single question, and 65
  // cancels. In the third case 63 removes "Other", then 65 stops at "Body": the result is false,
  // yet the first removal stands and one entry is left. Mode 2 raises no question and keeps both
  // entries.
  const struct {
    int mode;
    std::vector<int> answers;
    bool solid;
    int questions;
    int entriesLeft;
  } cases[] = {{1, {63, 63}, true, 2, 0},
               {1, {64}, true, 1, 0},
               {0, {63, 65}, false, 2, 1},
               {1, {65}, false, 1, 2},
               {2, {}, true, 0, 2}};
  GuiThreadRegistry* registry = getGuiThreadRegistry();
  // The id is saved because registering this thread replaces it, and the registry outlives the
  // test.
  const uint32_t savedMainThread = registry->mainThreadId;
  registerMainUIThread();
  HostTest::setInteractive(true);
  for (const auto& c : cases) {
    Interface* ip = GetCOREInterface();
    INode* other = ip->CreateObjectNode(new BoxObject, u"Other");
    // The cast relies on the source class standing at index 1 of the class registry, so reordering
    // the registry breaks this test.
    auto* source = static_cast<KestrixSourceMax*>(classDescriptorAt(1)->Create(FALSE));
    INode* sourceNode = ip->CreateObjectNode(source, u"Brush");
    IParamBlock2* pb = source->pblock2;
    // The entries go in under mode 2, and the mode under test is set only once the list holds both
    // nodes.
    pb->SetValue(pb_ifnotsolid, 0, 2);
    INode* emitters[] = {box, other};
    pb->Append(pb_sources, 2, emitters);
    pb->SetValue(pb_ifnotsolid, 0, c.mode);
    // The list is shared and may still hold the previous case's nodes, one of them deleted by now,
    // so it is emptied before it is filled.
    pendingPropertyNodes().setSize(0);
    pendingPropertyNodes().append(box);
    pendingPropertyNodes().append(other);
    std::vector<std::string> asked;
    size_t next = 0;
    Win32Test::setDialogResponder([&](HWND dialog, UINT message) {
      if (message != WM_INITDIALOG) return;
      WCHAR text[1024] = {};
      GetDlgItemTextW(dialog, kMessageBoxTextId, text, 1024);
      asked.push_back(HostText::toUtf8(std::u16string(text)));
      // Once the scripted answers run out, a further question is cancelled instead of waiting for
      // input, and the question count below then exposes it.
      const int answer = next < c.answers.size() ? c.answers[next++] : 65;
      Win32Test::clickButton(GetDlgItem(dialog, answer));
    });
    EXPECT_EQ(checkSolidAgainstSources(), c.solid) << c.mode;
    // The responder refers to locals of this loop pass, so it has to go before they do.
    Win32Test::setDialogResponder(nullptr);
    EXPECT_EQ(int(asked.size()), c.questions) << c.mode;
    EXPECT_EQ(pb->Count(pb_sources), c.entriesLeft) << c.mode;
    // Mode 2 asks nothing and skips this check, so the text needs names for modes 0 and 1 only.
    if (!asked.empty()) {
      EXPECT_EQ(asked[0],
                std::string("Node 'Other' cannot be set in Solid mode because it's used as a volume "
                            "emitter in source 'Brush' in ") +
                    (c.mode == 0 ? "Inject" : "Brush") +
                    " mode.\n\nYou could either change the Source mode manually to Surface Force, or "
                    "exclude this node from the source.");
    }
    // Both nodes go after each case; otherwise an old source would still list the box, and the
    // names "Other" and "Brush" would exist twice in the next case.
    ip->DeleteNode(sourceNode);
    ip->DeleteNode(other);
  }
  HostTest::setInteractive(false);
  registry->mainThreadId = savedMainThread;
  pendingPropertyNodes().setSize(0);
}

// The object-properties command's dialog, as the person at the screen uses it: two boxes pending, the person
// acts once the dialog is up and presses a button.
class NodePropsDialog : public NodeProps {
 protected:
  void SetUp() override {
    NodeProps::SetUp();
    other = GetCOREInterface()->CreateObjectNode(new BoxObject, u"Other");
    HostTest::setInteractive(true);
  }
  // The pending list is emptied before the base class resets the scene, so it does not keep
  // pointers to deleted nodes.
  void TearDown() override {
    Win32Test::setDialogResponder(nullptr);
    HostTest::setInteractive(false);
    pendingPropertyNodes().setSize(0);
    NodeProps::TearDown();
  }
  // Opens the dialog over both boxes; act runs in it, then the person presses button.
  template <class Act>
  void runDialog(Act act, int button) {
    pendingPropertyNodes().setSize(0);
    pendingPropertyNodes().append(box);
    pendingPropertyNodes().append(other);
    bool shown = false;
    Win32Test::setDialogResponder([&](HWND dialog, UINT message) {
      // Only the first dialog to initialise is handled. Later initialisation messages are ignored,
      // so a test that expects a question box on top needs a responder of its own.
      if (message != WM_INITDIALOG || shown) return;
      shown = true;
      act(dialog);
      Win32Test::clickButton(GetDlgItem(dialog, button));
    });
    openNodePropertiesDialog();
    // The dialog has been closed by now, and the responder still refers to act and shown, which
    // end with this call.
    Win32Test::setDialogResponder(nullptr);
    EXPECT_TRUE(shown);
    // Opening the dialog uses up the pending list whichever button closed it, which is why each
    // run fills it again.
    EXPECT_EQ(pendingPropertyNodes().count, 0);
  }
  // Returns the state and not a bool, because a box can also be indeterminate when the nodes
  // disagree.
  static UINT boxState(HWND dialog, int control) { return IsDlgButtonChecked(dialog, control); }
  static bool enabled(HWND dialog, int control) {
    return IsWindowEnabled(GetDlgItem(dialog, control)) != FALSE;
  }

  INode* other = nullptr;
};

TEST_F(NodePropsDialog, MixedWettingStaysAsItWasWhenConfirmedUntouched) {
  // Only this node gets a stored 0; the box keeps the default of 1, so the two disagree and the
  // dialog must show the mixed state.
  setNodePropertyInt(other, kyxfdObjWetting, 0, 0);
  std::u16string title;
  UINT wetting = 0, solid = 0;
  runDialog(
      [&](HWND dialog) {
        // Title and box states are copied out here because the window is gone once runDialog
        // returns.
        WCHAR text[128] = {};
        GetWindowTextW(dialog, text, 128);
        title = text;
        wetting = boxState(dialog, 1380);
        solid = boxState(dialog, 1082);
      },
      IDOK);
  EXPECT_EQ(title, u"Kestrix Props for 2 Nodes");
  EXPECT_EQ(wetting, UINT(BST_INDETERMINATE));
  EXPECT_EQ(solid, UINT(BST_CHECKED));
  // Pressing OK must leave an indeterminate box unwritten: writing one value to both nodes would
  // wipe out their difference.
  EXPECT_EQ(getNodePropertyInt(box, kyxfdObjWetting, 0), 1);
  EXPECT_EQ(getNodePropertyInt(other, kyxfdObjWetting, 0), 0);
  EXPECT_EQ(getNodePropertyInt(other, kyxfdObjSolid, 0), 1);
}

TEST_F(NodePropsDialog, InitialFillSwitchesSolidAndThenWettingOffAndDisablesThem) {
  // These start as true so that the expectations of false fail if the dialog code does not run.
  bool solidEnabled = true, wettingEnabled = true, densityEnabled = true;
  UINT solid = 0, wetting = 0;
  runDialog(
      [&](HWND dialog) {
        // One click sets off a chain: initial fill clears and disables solid, and that in turn
        // clears and disables wetting and disables the density field.
        Win32Test::clickButton(GetDlgItem(dialog, 1386));
        solid = boxState(dialog, 1082);
        wetting = boxState(dialog, 1380);
        solidEnabled = enabled(dialog, 1082);
        wettingEnabled = enabled(dialog, 1380);
        densityEnabled = enabled(dialog, kNodePropsDensityEdit);
      },
      IDOK);
  EXPECT_EQ(solid, UINT(BST_UNCHECKED));
  EXPECT_EQ(wetting, UINT(BST_UNCHECKED));
  EXPECT_FALSE(solidEnabled);
  EXPECT_FALSE(wettingEnabled);
  // The active-body controls follow the solid switch.
  EXPECT_FALSE(densityEnabled);
  for (INode* n : {box, other}) {
    EXPECT_EQ(getNodePropertyInt(n, kyxfdObjInitialFillup, 0), 1);
    EXPECT_EQ(getNodePropertyInt(n, kyxfdObjSolid, 0), 0);
    EXPECT_EQ(getNodePropertyInt(n, kyxfdObjWetting, 0), 0);
  }
}

// A preset chosen from the menu reaches both nodes on OK; Cancel puts the first node's value back and leaves
// the other untouched.
TEST_F(NodePropsDialog, ADensityPresetReachesEveryNodeOnOkAndNoneOnCancel) {
  // Cancel has to come first: the nodes live through both rounds, and after OK they would hold
  // 8000, so the check for an unchanged 1000 could not pass.
  for (int button : {IDCANCEL, IDOK}) {
    std::u16string label;
    Win32Test::clearMenus();
    // The choice is queued before the click because the menu opens and is answered within it. The
    // offset is the row in the preset table, so 10 is the last of the eleven.
    Win32Test::queueMenuChoice(kNodePropsFirstPresetCommand + 10);  // "Steel (8000)"
    runDialog(
        [&](HWND dialog) {
          Win32Test::clickButton(GetDlgItem(dialog, kNodePropsPresetButton));
          WCHAR text[128] = {};
          GetDlgItemTextW(dialog, kNodePropsPresetLabel, text, 128);
          label = text;
        },
        button);
    const auto menus = Win32Test::shownMenus();
    ASSERT_EQ(menus.size(), 1u) << button;
    ASSERT_EQ(menus[0].items.size(), 11u);
    EXPECT_EQ(menus[0].items[0].text, u"Cork (270)");
    EXPECT_EQ(menus[0].items[0].id, kNodePropsFirstPresetCommand);
    // The label was read before the closing button was pressed, so it shows the preset in the
    // Cancel round too; only the stored densities differ.
    EXPECT_EQ(label, u"Steel (8000): 8000") << button;
    const float expected = button == IDOK ? 8000.0f : 1000.0f;
    EXPECT_EQ(getNodePropertyFloat(box, kyxfdObjDens, 0), expected) << button;
    EXPECT_EQ(getNodePropertyFloat(other, kyxfdObjDens, 0), expected) << button;
  }
}

// A node that a brush-mode source emits from: cancelling the question keeps the solid box off; excluding the
// node lets it become solid and takes it out of the source. A script then reads what the dialog set.
TEST_F(NodePropsDialog, AVolumeEmitterTurnsSolidOnlyOnceExcluded) {
  GuiThreadRegistry* registry = getGuiThreadRegistry();
  const uint32_t savedMainThread = registry->mainThreadId;
  registerMainUIThread();
  Interface* ip = GetCOREInterface();
  auto* source = static_cast<KestrixSourceMax*>(classDescriptorAt(1)->Create(FALSE));
  ip->CreateObjectNode(source, u"Brush");
  IParamBlock2* pb = source->pblock2;
  pb->SetValue(pb_ifnotsolid, 0, 1);
  // Only this node is listed as an emitter, so each attempt to switch solid on raises one
  // question, although two nodes are pending.
  pb->Append(pb_sources, 1, &other);
  // Both nodes start with solid off, so the box is plainly unchecked and a click means switching
  // it on for both.
  for (INode* n : {box, other}) setNodePropertyInt(n, kyxfdObjSolid, 0, 0);
  std::vector<int> answers = {65, 63};
  size_t asked = 0;
  UINT afterCancel = 0, afterExclude = 0;
  pendingPropertyNodes().setSize(0);
  pendingPropertyNodes().append(box);
  pendingPropertyNodes().append(other);
  Win32Test::setDialogResponder([&](HWND dialog, UINT message) {
    if (message != WM_INITDIALOG) return;
    // The same responder serves the properties dialog and the question box that opens on top of
    // it; only the latter has the message text control.
    if (GetDlgItem(dialog, kMessageBoxTextId)) {
      Win32Test::clickButton(GetDlgItem(dialog, asked < answers.size() ? answers[asked] : 65));
      ++asked;
      return;
    }
    // The click raises the question and returns after the nested call has answered it, so the
    // state read next is already settled: unchecked after 65, checked after 63 on the second try.
    Win32Test::clickButton(GetDlgItem(dialog, 1082));
    afterCancel = IsDlgButtonChecked(dialog, 1082);
    Win32Test::clickButton(GetDlgItem(dialog, 1082));
    afterExclude = IsDlgButtonChecked(dialog, 1082);
    Win32Test::clickButton(GetDlgItem(dialog, IDOK));
  });
  openNodePropertiesDialog();
  Win32Test::setDialogResponder(nullptr);
  // The base class teardown does not restore the thread id, so it is put back here.
  registry->mainThreadId = savedMainThread;
  // Exactly two questions also means that OK did not ask again: the excluded node is no longer
  // listed in the source.
  EXPECT_EQ(asked, 2u);
  EXPECT_EQ(afterCancel, UINT(BST_UNCHECKED));
  EXPECT_EQ(afterExclude, UINT(BST_CHECKED));
  EXPECT_EQ(pb->Count(pb_sources), 0);
  FPValue v;
  ASSERT_TRUE(ExecuteMAXScriptScript(u"(kyxGetNodeProps $Other).kyxfdObjSolid", 0, TRUE, &v));
  EXPECT_EQ(v.i, 1);
  EXPECT_EQ(getNodePropertyInt(box, kyxfdObjSolid, 0), 1);
}

}  // namespace
