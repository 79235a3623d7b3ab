// Parameters found by name and id across an object's blocks, and copied and scaled between blocks.
#include <gtest/gtest.h>

#include <memory>

#include "max/simulator/ParamServices.h"
#include "platform/host/ClassDesc2.h"

namespace {

// An owner of two blocks that both define "shared".
class TwoBlocks : public ReferenceTarget {
 public:
  // Reference i and parameter block i are the same slot; SetReference fills it and the two getters
  // read it.
  IParamBlock2* blocks[2] = {nullptr, nullptr};
  int NumRefs() override { return 2; }
  RefTargetHandle GetReference(int i) override { return blocks[i]; }
  int NumParamBlocks() override { return 2; }
  // Unlike GetReference, this accepts an index outside 0 and 1 and answers it with null.
  IParamBlock2* GetParamBlock(int i) override { return i >= 0 && i < 2 ? blocks[i] : nullptr; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }

 protected:
  void SetReference(int i, RefTargetHandle r) override { blocks[i] = static_cast<IParamBlock2*>(r); }
};

// The descriptions are members and outlive the blocks built from them: TearDown deletes the owner
// before the members are destroyed.
struct ParamServices : ::testing::Test {
  ParamBlockDesc2 first{1, u"first", 0, nullptr, 0};
  ParamBlockDesc2 second{2, u"second", 0, nullptr, 0};
  TwoBlocks* owner = new TwoBlocks;
  void SetUp() override {
    // Names and ids overlap on purpose. "shared" is id 5 in the first block and 7 in the second,
    // while id 5 is "other" in the second, so a search that takes the wrong block gives a wrong id
    // or block.
    first.AddParam(5, u"shared", TYPE_FLOAT).Default(1.5f);
    first.AddParam(6, u"flag", TYPE_BOOL).Default(true);
    second.AddParam(7, u"shared", TYPE_FLOAT).Default(2.5f);
    second.AddParam(5, u"other", TYPE_FLOAT).Default(4.0f);
    second.AddParam(8, u"switch", TYPE_BOOL).Default(false);
    second.AddParam(9, u"amounts", TYPE_FLOAT_TAB).TabSize(2).Default(3.0f);
    // The blocks are created only after the parameters have been added to their descriptions.
    owner->ReplaceReference(0, CreateParameterBlock2(&first, owner));
    owner->ReplaceReference(1, CreateParameterBlock2(&second, owner));
  }
  void TearDown() override { owner->DeleteMe(); }
};

TEST_F(ParamServices, NamesAreFoundInTheFirstBlockThatHoldsThem) {
  IParamBlock2* block = nullptr;
  EXPECT_EQ(findParamIdByName(owner, "shared", block), 5);
  EXPECT_EQ(block, owner->blocks[0]);
  EXPECT_EQ(findParamIdByName(owner, "switch", block), 8);
  EXPECT_EQ(block, owner->blocks[1]);
  // Neither a beginning of the name nor a longer name matches, and a failed search sets the block
  // to null, although the search before it had left one there.
  EXPECT_EQ(findParamIdByName(owner, "shar", block), -1);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(findParamIdByName(owner, "sharedX", block), -1);
  EXPECT_EQ(findParamIdByName(nullptr, "shared", block), -1);

  ParamID id = 0;
  EXPECT_TRUE(lookupParamByName("other", owner, block, id));
  EXPECT_EQ(id, 5);
  EXPECT_EQ(block, owner->blocks[1]);
  EXPECT_FALSE(lookupParamByName("none", owner, block, id));
  // The 5 from the search before is replaced by -1.
  EXPECT_EQ(id, -1);
}

TEST_F(ParamServices, IdsAreFoundInTheFirstBlockThatHoldsThem) {
  IParamBlock2* block = nullptr;
  EXPECT_TRUE(lookupParamById(5, owner, block));
  EXPECT_EQ(block, owner->blocks[0]);
  EXPECT_TRUE(lookupParamById(9, owner, block));
  EXPECT_EQ(block, owner->blocks[1]);
  EXPECT_FALSE(lookupParamById(77, owner, block));
  EXPECT_EQ(block, nullptr);
}

TEST_F(ParamServices, CopiesAndScalesWorkOnTheValueAtTimeZero) {
  IParamBlock2* a = owner->blocks[0];
  IParamBlock2* b = owner->blocks[1];
  // The target comes first, then the source: the second block's 2.5 becomes the first block's 1.5.
  copyFloatParam(b, 7, a, 5);
  EXPECT_FLOAT_EQ(b->GetFloat(7), 1.5f);
  copyBoolParam(b, 8, a, 6);
  EXPECT_EQ(b->GetInt(8), 1);
  // The last two numbers are the target element and the source element. Only element 1 becomes
  // 1.5; element 0 keeps its default of 3.
  copyFloatParam(b, 9, a, 5, 1, 0);
  EXPECT_FLOAT_EQ(b->GetFloat(9, 0, 0), 3.0f);
  EXPECT_FLOAT_EQ(b->GetFloat(9, 0, 1), 1.5f);
  // The stored value is multiplied, 3 x -2 = -6, and a negative factor is allowed.
  scaleFloatParam(b, 9, 0, -2.0f);
  EXPECT_FLOAT_EQ(b->GetFloat(9, 0, 0), -6.0f);
  // Parameters that the block does not hold are skipped.
  copyFloatParam(b, 77, a, 5);
  copyFloatParam(b, 7, a, 77);
  copyFloatParam(nullptr, 7, a, 5);
  scaleFloatParam(a, 77, 0, 2.0f);
  EXPECT_FLOAT_EQ(b->GetFloat(7), 1.5f);
  EXPECT_FALSE(isParamAnimated(5, a));
}

}  // namespace
