// Which sources and modifiers link a discharge modifier, and the label its rollout shows for the channel
// its chain shapes.
#include <gtest/gtest.h>

#include <string>

#include "max/descriptors/ClassRegistry.h"
#include "max/helpers/SourceParams.h"
#include "platform/host/INode.h"
#include "platform/host/IParamBlock2.h"
#include "platform/host/Interface.h"

namespace {

// Builds sources and modifiers as scene nodes and links them through their parameter blocks, which
// is the state the label and link searches read.
class DischargeModifierLinks : public ::testing::Test {
 protected:
  void TearDown() override { HostTest::resetScene(); }
  INode* newSourceNode(const char16_t* name) {
    return GetCOREInterface()->CreateObjectNode(
        static_cast<KestrixSourceMax*>(classDescriptorAt(1)->Create(FALSE)), name);
  }
  INode* newModifierNode(const char16_t* name) {
    return GetCOREInterface()->CreateObjectNode(
        static_cast<DischargeModifier*>(classDescriptorAt(24)->Create(FALSE)), name);
  }
  // Works for sources and modifiers alike, since both are reached through their common base; the
  // node must hold one of the two.
  static IParamBlock2* pb(INode* node) { return static_cast<CBaseComponent*>(node->GetObjectRef())->pblock2; }
  static DischargeModifier* modifier(INode* node) {
    return static_cast<DischargeModifier*>(node->GetObjectRef());
  }
  // Copies the text into a std::string, so the result does not depend on how long the returned
  // label lives.
  static std::string label(INode* node, bool* linked = nullptr) {
    return DischargeModifier::linkLabel(modifier(node), linked).c_str();
  }
};

TEST_F(DischargeModifierLinks, OneSourceRowNamesItsChannelAndMoreThanOneLinkSaysMultiple) {
  INode* source = newSourceNode(u"Src");
  INode* other = newSourceNode(u"Other");
  INode* mod = newModifierNode(u"Mod");
  // Starts as true so that the first check proves the call writes false, and does not just leave
  // the variable alone.
  bool linked = true;
  EXPECT_EQ(label(mod, &linked), "Not linked to any source");
  EXPECT_FALSE(linked);

  pb(source)->SetValue(pb_dmodsm, 0, mod);
  EXPECT_EQ(label(mod, &linked), "Modify Smoke by:");
  EXPECT_TRUE(linked);
  // Two channels of one source.
  pb(source)->SetValue(pb_dmodt, 0, mod);
  EXPECT_EQ(label(mod), "Modify multiple params by:");
  INodeTab found;
  KYXUtils::KyxArray<int> channels;
  // With false, a source appears once for each row that links the modifier, and channels runs
  // parallel to found. With true, as further down, the same source is listed once: two rows give 2
  // and then 1.
  DischargeModifier::linkedSources(modifier(mod), false, found, &channels);
  ASSERT_EQ(found.Count(), 2);
  // The rows in their order: temperature (row 2) before smoke (row 3).
  EXPECT_EQ(channels[0], int(pb_temperature));
  EXPECT_EQ(channels[1], int(pb_smoke));
  DischargeModifier::linkedSources(modifier(mod), true, found);
  EXPECT_EQ(found.Count(), 1);
  // Two sources.
  pb(source)->SetValue(pb_dmodt, 0, static_cast<INode*>(nullptr));
  // Each source now has a single link, so "multiple" also covers one channel in each of two
  // sources.
  pb(other)->SetValue(pb_dmodfl, 0, mod);
  EXPECT_EQ(label(mod), "Modify multiple params by:");
}

TEST_F(DischargeModifierLinks, TheDischargeRowIsNamedByTheModesAmount) {
  INode* source = newSourceNode(u"Src");
  INode* mod = newModifierNode(u"Mod");
  pb(source)->SetValue(pb_dmoddisch, 0, mod);
  const std::pair<int, const char*> cases[] = {
      {0, "Modify Inject Power by:"}, {1, "Modify Brush Effect by:"}, {2, "Modify Outgoing Velocity by:"}};
  // The link stays the same throughout; the source's mode alone changes the label, so it has to be
  // read each time the label is made.
  for (auto [mode, want] : cases) {
    pb(source)->SetValue(pb_ifnotsolid, 0, mode);
    EXPECT_EQ(label(mod), want) << mode;
  }
}

TEST_F(DischargeModifierLinks, AChainIsLabelledByTheChannelAtItsStartAndALoopIsFollowedOnce) {
  INode* source = newSourceNode(u"Src");
  INode* first = newModifierNode(u"First");
  INode* second = newModifierNode(u"Second");
  INode* third = newModifierNode(u"Third");
  pb(source)->SetValue(pb_dmodt, 0, first);
  pb(first)->SetValue(pb_dm_dmodnext, 0, second);
  pb(second)->SetValue(pb_dm_dmodnext, 0, third);
  INodeTab linking;
  // Finds direct links only: Third is reached from Second, and First, one step further back, is
  // not in the result.
  DischargeModifier::modifiersLinkingTo(modifier(third), linking);
  ASSERT_EQ(linking.Count(), 1);
  EXPECT_EQ(linking[0], second);
  bool linked = false;
  EXPECT_EQ(label(second, &linked), "Modify Temperature by:");
  EXPECT_TRUE(linked);
  EXPECT_EQ(label(third), "Modify Temperature by:");
  // Cut from the source, the chain closed on itself ends after one round.
  pb(source)->SetValue(pb_dmodt, 0, static_cast<INode*>(nullptr));
  // The links now run First, Second, Third and back to First with no source on the ring. A search
  // back from Third comes round to Third again, so it has to notice modifiers it has already
  // visited or it would not end.
  pb(third)->SetValue(pb_dm_dmodnext, 0, first);
  EXPECT_EQ(label(third, &linked), "Not linked to any source");
  EXPECT_FALSE(linked);
}

}  // namespace
