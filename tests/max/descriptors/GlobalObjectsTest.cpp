/*
 * Checks objects that outlive a single test, and the blocks and node rules beside them: toolbar
 * notifications, the atmospheric effect's block, which nodes may be simulation bodies, and the
 * particle shader's shared expander. A static object opens the log before main, and the first
 * toolbar test searches what loading wrote there. The next one marks the log, broadcasts a
 * notification and compares the text added since. The log, its verbosity flag, the pending-node
 * list and the scene are shared state, so a test that alters the flag, list or scene resets it
 * afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "kyxutils/LogTestSupport.h"
#include "max/descriptors/ClassRegistry.h"
#include "max/helpers/HelperDescriptors.h"
#include "max/helpers/NodeProps.h"
#include "max/helpers/SourceParams.h"
#include "max/render/Atmos.h"
#include "max/render/RenderDescriptors.h"
#include "max/simulator/KestrixIds.h"
#include "max/toolbar/ToolBarDescriptor.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"
#include "platform/host/Notify.h"
#include "platform/host/Primitives.h"

namespace {

// The log is begun before the library's own objects are made, so that what they log while the program
// loads reaches it; the banner, printed on standard output, is kept out of the test listing.
struct LogBeforeLoad {
  // Descriptor 1 is pointed at /dev/null only while the log opens, then put back from the saved
  // copy. Priority 101 is the earliest open to programs, so this runs ahead of static objects in
  // the program that have no priority of their own.
  LogBeforeLoad() {
    // Sends out text already buffered, which would otherwise be lost to /dev/null.
    std::fflush(stdout);
    const int saved = dup(1);
    std::FILE* devnull = std::fopen("/dev/null", "w");
    if (devnull) dup2(fileno(devnull), 1);
    KyxTest::logMark();
    // Must come before the descriptor is restored: a banner still in the stdio buffer would
    // otherwise reach the real output at a later flush.
    std::fflush(stdout);
    if (saved >= 0) dup2(saved, 1), close(saved);
    if (devnull) std::fclose(devnull);
  }
} logBeforeLoad __attribute__((init_priority(101)));

TEST(ToolBarHooks, LoadingRegistersBothNotificationsAndLogsIt) {
  // Searches the whole log, because the line was written before a test could take a mark.
  EXPECT_NE(KyxTest::readLog().find("KYXToolbar: Register Notifications\n"), std::string::npos);
  EXPECT_EQ(HostTest::notificationHandlerCount(NOTIFY_TOOLBARS_POST_LOAD), 1);
  EXPECT_EQ(HostTest::notificationHandlerCount(NOTIFY_POST_WORKSPACE_CHANGE), 1);
}

TEST(ToolBarHooks, EachNotificationLogsItsNameWhileInformationIsLogged) {
  const struct {
    int code;
    const char* line;
  } cases[] = {{NOTIFY_TOOLBARS_POST_LOAD, "KYXToolbar: NOTIFY_TOOLBARS_POST_LOAD\n"},
               {NOTIFY_POST_WORKSPACE_CHANGE, "KYXToolbar: NOTIFY_POST_WORKSPACE_CHANGE\n"}};
  for (const auto& c : cases) {
    size_t mark = KyxTest::logMark();
    BroadcastNotification(c.code);
    EXPECT_EQ(KyxTest::logSince(mark), c.line);

    KYXUtils::verboseLogging = 0;
    mark = KyxTest::logMark();
    BroadcastNotification(c.code);
    // Restored before the comparison, so later tests find logging on whatever its outcome.
    KYXUtils::verboseLogging = 1;
    EXPECT_EQ(KyxTest::logSince(mark), "");
  }
}

TEST(ToolBarHooks, TheDescriptorHandsOutTheOneToolbar) {
  ClassDesc* desc = classDescriptorAt(23);
  // Create gives the shared toolbar whether or not it is loading, so the result is not deleted
  // here as other created objects are.
  EXPECT_EQ(desc->Create(FALSE), getKestrixToolBar());
  EXPECT_EQ(desc->Create(TRUE), getKestrixToolBar());
  // The notifications build the toolbar once: the record holds it with its message handler.
  BroadcastNotification(NOTIFY_POST_WORKSPACE_CHANGE);
  BroadcastNotification(NOTIFY_TOOLBARS_POST_LOAD);
  EXPECT_NE(kestrixToolBarRecord().toolbar, nullptr);
  EXPECT_NE(kestrixToolBarRecord().handler, nullptr);
}

TEST(AtmosBlock, HoldsItsFiveParametersInOrderWithTheirDefaults) {
  auto* desc = static_cast<Atmos::Descriptor*>(getAtmosDesc());
  EXPECT_EQ(classDescriptorAt(3), desc);
  ParamBlockDesc2* d = desc->GetParamBlockDescByID(0x1234);
  ASSERT_EQ(d, &desc->pbdesc);
  EXPECT_EQ(d->int_name, u"Atmos PB");
  EXPECT_EQ(d->local_name, 0);
  EXPECT_EQ(d->flags, P_AUTO_UI);
  ASSERT_EQ(d->NumMaps(), 1);
  EXPECT_EQ(d->GetMapByIndex(0).title, 0);
  ASSERT_EQ(d->Count(), 5);
  // Position and id differ: position 1 holds id 2 (gamma_mult) and position 2 holds id 1
  // (prob_rend). GetParamDefByIndex takes the position, GetParamDef the id.
  const ParamID order[] = {0, 2, 1, 3, 4};
  const char16_t* names[] = {u"atmosexportasvolgrid", u"gamma_mult", u"prob_rend", u"prob_samples",
                             u"prob_samples_gi"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(d->IndexToID(i), order[i]) << i;
    EXPECT_EQ(d->GetParamDefByIndex(i).int_name, names[i]) << i;
  }
  // By id, this is prob_rend, which enables the two sample counts, ids 3 and 4. The range checked
  // next, 0.01 to 10, belongs to gamma_mult.
  EXPECT_EQ(d->GetParamDef(1).enable_ctrls, (std::vector<ParamID>{3, 4}));
  EXPECT_EQ(d->GetParamDef(2).range_low, 0.01f);
  EXPECT_EQ(d->GetParamDef(2).range_high, 10.0f);
  EXPECT_EQ(d->GetParamDef(3).range_high, 1000000.0f);

  auto* atmos = static_cast<Atmos*>(desc->Create(FALSE));
  ASSERT_NE(atmos, nullptr);
  EXPECT_EQ(atmos->SuperClassID(), ATMOSPHERIC_CLASS_ID);
  ASSERT_NE(atmos->GetParamBlockByID(0x1234), nullptr);
  IParamBlock2* pb = atmos->pblock;
  EXPECT_EQ(pb->GetInt(pb_atmosexportasvolgrid), 0);
  EXPECT_EQ(pb->GetFloat(pb_gamma_mult), 1.0f);
  EXPECT_EQ(pb->GetInt(pb_prob_rend), 0);
  EXPECT_EQ(pb->GetInt(pb_prob_samples), 20);
  EXPECT_EQ(pb->GetInt(pb_prob_samples_gi), 3);
  atmos->DeleteThis();
}

class SimBodies : public ::testing::Test {
 protected:
  void TearDown() override {
    // The list is global and holds node pointers, so it is emptied before the scene those nodes
    // belong to is reset.
    pendingPropertyNodes().setSize(0);
    HostTest::resetScene();
  }
};

TEST_F(SimBodies, GeometryMayBeABodyButNeitherASourceNorAnEmptyNode) {
  Interface* ip = GetCOREInterface();
  INode* box = ip->CreateObjectNode(new BoxObject, u"Box");
  INode* source =
      ip->CreateObjectNode(static_cast<Object*>(getKestrixSourceMaxDesc()->Create(FALSE)), u"Src");
  INode* empty = ip->CreateObjectNode(nullptr, u"Empty");
  EXPECT_TRUE(isPossibleSimBody(box));
  EXPECT_FALSE(isPossibleSimBody(source));
  EXPECT_FALSE(isPossibleSimBody(empty));
  EXPECT_FALSE(isPossibleSimBody(nullptr));
  // A child of a body is no centre-of-mass helper while no Active Bodies object handles the body.
  INode* child = ip->CreateObjectNode(new BoxObject, u"Child");
  box->AttachChild(child);
  EXPECT_TRUE(isPossibleSimBody(child));
  EXPECT_FALSE(ActiveBodySolver3dsMax::isActiveBody(box, true, true));
  EXPECT_FALSE(ActiveBodySolver3dsMax::isActiveBody(nullptr));
}

TEST_F(SimBodies, ThePropertiesDialogEmptiesThePendingList) {
  INode* box = GetCOREInterface()->CreateObjectNode(new BoxObject, u"Box");
  pendingPropertyNodes().append(box);
  // The same node goes in twice, so the emptying is also tried with a repeated entry.
  pendingPropertyNodes().append(box);
  openNodePropertiesDialog();
  EXPECT_EQ(pendingPropertyNodes().count, 0);
}

}  // namespace

namespace {

TEST(ParticleShaderStatics, ThePartSystemsExpanderUsesBlockZeroAndDropsAPickedSimulator) {
  ParticleExpander& expander = ParticleShaderMaxGUI::partSystemsExpander();
  // Equal addresses show that each call returns the same object, not a fresh expander.
  EXPECT_EQ(&expander, &ParticleShaderMaxGUI::partSystemsExpander());
  EXPECT_EQ(expander.blockIndex, 0);
  EXPECT_FALSE(expander.keepNode);
}

}  // namespace
