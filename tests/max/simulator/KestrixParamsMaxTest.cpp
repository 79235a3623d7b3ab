/*
 * Exercises access to parameters by name over an object with two blocks. A call resolves its name
 * to a block and an id, the first block winning, converts the time and then reads or writes
 * through that block. The tests check each result twice where they can, once through the named
 * call and once straight from the block. Names that resolve to nothing must give neutral answers
 * and send no change message.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>

#include "KestrixParamsTestObject.h"
#include "platform/host/INode.h"

using namespace KestrixParamsTest;

namespace {

// Each test gets a fresh object with its blocks at their defaults. The descriptions come first so
// that they outlive the object, whose blocks and accessors depend on them.
struct ParamsMax : ::testing::Test {
  Descriptions d;
  INode a{u"a"}, b{u"b"}, c{u"c"};
  TestMap map;
  std::unique_ptr<ParamsObject, HostDelete> object{new ParamsObject(d)};
  IParamBlock2* first() { return object->blocks[0]; }
  IParamBlock2* second() { return object->blocks[1]; }
};

TEST_F(ParamsMax, ReadsRoundHalfUpInSinglePrecisionAndWritesTruncate) {
  struct Case {
    double time;
    TimeValue read;
    TimeValue written;
  };
  // Reading gives the floor of the time plus one half, so 10.5 becomes 11 and -1.5 becomes -1;
  // writing cuts the fraction off, so 10.5 becomes 10. Times beyond the int range stop at its
  // ends, 1e300 among them although it is too large for a float, and NaN becomes 0.
  const Case cases[] = {{10.5, 11, 10},
                        {-0.5, 0, 0},
                        {-1.5, -1, -1},
                        {0.49, 0, 0},
                        {160.0, 160, 160},
                        {1e20, INT_MAX, INT_MAX},
                        {-1e20, INT_MIN, INT_MIN},
                        {1e300, INT_MAX, INT_MAX},
                        {std::nan(""), 0, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.time);
    EXPECT_EQ(KestrixParamsMax::readTime(k.time), k.read);
    EXPECT_EQ(KestrixParamsMax::writeTime(k.time), k.written);

    // The accessors record the time the block was really given, which shows that the named calls
    // use the two conversions and don't merely offer them. The value 8 is the same in every round,
    // yet each set still reaches the accessor.
    object->getInt("count", k.time, 0);
    EXPECT_EQ(d.intTimes.readAt, k.read);
    EXPECT_EQ(object->setInt("count", k.time, 8, 0), 1);
    EXPECT_EQ(d.intTimes.setAt, k.written);
    object->getFloat("scale", k.time, 0);
    EXPECT_EQ(d.floatTimes.readAt, k.read);
    EXPECT_EQ(object->setFloat("scale", k.time, 2.0f, 0), 1);
    EXPECT_EQ(d.floatTimes.setAt, k.written);
  }
}

TEST_F(ParamsMax, ANameNoBlockKnowsGivesNeutralResultsAndChangesNothing) {
  const char* name = "nosuchparam";
  EXPECT_EQ(object->getInt(name, 0.0, 0), 0);
  EXPECT_EQ(object->getFloat(name, 0.0, 0), 0.0f);
  const LmUtils::Vector p = object->getPoint3(name, 0.0, 0);
  EXPECT_EQ(p.x, 0.0f);
  EXPECT_EQ(p.y, 0.0f);
  EXPECT_EQ(p.z, 0.0f);
  const KYXUtils::KyxString text = object->getString(name, 0.0, 0);
  // Callers may use the text without a null check, so the pointer is tested before its content.
  ASSERT_NE(text.c_str(), nullptr);
  EXPECT_STREQ(text.c_str(), "");
  EXPECT_EQ(object->getTexmap(name, 0.0, 0), nullptr);
  EXPECT_EQ(object->getNode(name, 0.0, 0), nullptr);
  EXPECT_EQ(object->getCount(name), 0);

  EXPECT_EQ(object->setNode(name, 0.0, &a, 0), 0);
  EXPECT_EQ(object->setTexmap(name, 0.0, &map, 0), 0);
  EXPECT_EQ(object->setString(name, 0.0, "x", 0), 0);
  EXPECT_EQ(object->setPoint3(name, 0.0, LmUtils::Vector{1, 2, 3}, 0), 0);
  EXPECT_EQ(object->setFloat(name, 0.0, 1.0f, 0), 0);
  EXPECT_EQ(object->setInt(name, 0.0, 1, 0), 0);
  EXPECT_EQ(object->setCount(name, 4), 0);
  EXPECT_EQ(object->deleteItems(name, 0, 1), 0);
  EXPECT_EQ(object->appendNode(name, 2, &a), 0);
  EXPECT_EQ(object->appendTexmap(name, 2, &map), 0);
  EXPECT_EQ(object->appendString(name, 2, "x"), 0);
  EXPECT_EQ(object->appendPoint3(name, 2, LmUtils::Vector{1, 2, 3}), 0);
  EXPECT_EQ(object->appendFloat(name, 2, 1.0f), 0);
  EXPECT_EQ(object->appendInt(name, 2, 1), 0);
  // Reset returns nothing; that it did no harm shows only in the change count at the end.
  object->reset(name, 0);
  EXPECT_EQ(object->indexOfNode(name, &a), -1);

  // The wide forms answer as the narrow ones.
  EXPECT_EQ(object->getIntW(u"nosuchparam", 0.0, 0), 0);
  EXPECT_EQ(object->getNodeW(u"nosuchparam", 0.0, 0), nullptr);
  EXPECT_EQ(object->getCountW(u"nosuchparam"), 0);
  // Covers every call above at once: a write that reached some parameter would have sent a change
  // message.
  EXPECT_EQ(object->changes, 0);
}

TEST_F(ParamsMax, ReadsAndWritesEveryKindThroughTheResolvedBlock) {
  EXPECT_EQ(object->getInt("count", 0.0, 0), 3);
  EXPECT_EQ(object->getIntW(u"count", 0.0, 0), 3);
  EXPECT_EQ(object->getFloatW(u"scale", 0.0, 0), 0.5f);
  const LmUtils::Vector colour = object->getPoint3W(u"colour", 0.0, 0);
  EXPECT_FLOAT_EQ(colour.y, 0.2f);
  EXPECT_STREQ(object->getString("path", 0.0, 0).c_str(), "$(scene_path)");

  EXPECT_EQ(object->setPoint3("colour", 0.0, LmUtils::Vector{1.0f, 0.5f, 0.25f}, 0), 1);
  EXPECT_EQ(first()->GetPoint3(kColour).z, 0.25f);
  // The narrow text is UTF-8 and the block stores UTF-16: the two bytes C3 A9 become the single
  // unit 00E9 and come back as the same two bytes.
  EXPECT_EQ(object->setString("path", 0.0, "C:\\caches\\fr\xc3\xa9sh_####.ekv", 0), 1);
  EXPECT_EQ(std::u16string(first()->GetStr(kPath)), u"C:\\caches\\fr\u00e9sh_####.ekv");
  EXPECT_STREQ(object->getString("path", 0.0, 0).c_str(), "C:\\caches\\fr\xc3\xa9sh_####.ekv");
  EXPECT_EQ(object->setTexmap("map", 0.0, &map, 0), 1);
  EXPECT_EQ(object->getTexmapW(u"map", 0.0, 0), &map);
  EXPECT_EQ(object->setNode("node", 0.0, &a, 0), 1);
  EXPECT_EQ(object->getNode("node", 0.0, 0), &a);

  // A parameter of another kind answers no text, never a null string; a refused write answers 0.
  EXPECT_STREQ(object->getString("count", 0.0, 0).c_str(), "");
  EXPECT_EQ(object->setNode("count", 0.0, &a, 0), 0);
  // The table has five entries, 0 to 4, so index 5 is just past the end; the write is refused and
  // does not grow the table.
  EXPECT_EQ(object->setInt("values", 0.0, 1, 5), 0);

  EXPECT_EQ(object->getCount("values"), 5);
  // A parameter that is no table counts as one value, and its count can't be changed, as the
  // refused setCount below shows.
  EXPECT_EQ(object->getCount("count"), 1);
  EXPECT_EQ(object->setCount("values", 7), 1);
  EXPECT_EQ(object->getCount("values"), 7);
  EXPECT_EQ(object->setCount("count", 3), 0);
  // The answer is the number of entries left, not the number removed: 7 less 2 is 5.
  EXPECT_EQ(object->deleteItems("values", 1, 2), 5);
  EXPECT_EQ(object->getCount("values"), 5);

  object->setInt("count", 0.0, 9, 0);
  // Reset puts back the default from the description, 3, not the value held before the last write.
  object->reset("count", 0);
  EXPECT_EQ(first()->GetInt(kCount), 3);
}

// The answer is the table's size before the call, which is where the first copy lands. A count of
// zero or less adds nothing but still answers that size, so the result alone does not show that
// anything was appended.
TEST_F(ParamsMax, AppendAnswersTheFirstNewIndexAndAppendsEachCopy) {
  EXPECT_EQ(object->appendInt("values", 0, 7), 5);
  EXPECT_EQ(first()->Count(kValues), 5);
  EXPECT_EQ(object->appendInt("values", -2, 7), 5);
  EXPECT_EQ(first()->Count(kValues), 5);
  EXPECT_EQ(object->appendInt("values", 3, 7), 5);
  ASSERT_EQ(first()->Count(kValues), 8);
  // The five old entries keep their default of 4, and the three copies follow at 5, 6 and 7.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(first()->GetInt(kValues, 0, i), i < 5 ? 4 : 7) << i;

  EXPECT_EQ(object->appendFloat("floats", 2, 1.5f), 0);
  // The two copies before it take 0 and 1, so this one lands at 2.
  EXPECT_EQ(object->appendFloat("floats", 1, 2.5f), 2);
  EXPECT_EQ(first()->GetFloat(kFloats, 0, 2), 2.5f);
  EXPECT_EQ(object->appendPoint3("points", 2, LmUtils::Vector{1.0f, 2.0f, 3.0f}), 0);
  // Looks at the second copy, at index 1, because a call that filled only the first entry would
  // pass a check of index 0.
  EXPECT_EQ(first()->GetPoint3(kPoints, 0, 1), Point3(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(object->appendString("texts", 2, "abc"), 0);
  EXPECT_EQ(std::u16string(first()->GetStr(kTexts, 0, 1)), u"abc");
  EXPECT_EQ(object->appendTexmap("maps", 1, &map), 0);
  EXPECT_EQ(first()->GetTexmap(kMaps, 0, 0), &map);
  EXPECT_EQ(object->appendNode("nodes", 2, &b), 0);
  EXPECT_EQ(object->getCount("nodes"), 2);
  EXPECT_EQ(first()->GetINode(kNodes, 0, 1), &b);
}

TEST_F(ParamsMax, IndexOfNodeFindsTheLowestIndex) {
  EXPECT_EQ(object->indexOfNode("nodes", &a), -1);
  // The table becomes b, a, b, a, so a sits at 1 and 3 and b at 0 and 2; the lower of each pair
  // must be answered.
  object->appendNode("nodes", 1, &b);
  object->appendNode("nodes", 1, &a);
  object->appendNode("nodes", 1, &b);
  object->appendNode("nodes", 1, &a);
  EXPECT_EQ(object->indexOfNode("nodes", &a), 1);
  EXPECT_EQ(object->indexOfNode("nodes", &b), 0);
  EXPECT_EQ(object->indexOfNode("nodes", &c), -1);
}

TEST_F(ParamsMax, TheFirstBlockThatKnowsANameIsReached) {
  EXPECT_EQ(object->getInt("shared", 0.0, 0), 1);
  EXPECT_EQ(object->setInt("shared", 0.0, 5, 0), 1);
  EXPECT_EQ(first()->GetInt(kShared), 5);
  // The parameter of the same name in the second block keeps its own value, since the search stops
  // at the first match.
  EXPECT_EQ(second()->GetInt(kSecondShared), 2);
  object->reset("shared", 0);
  EXPECT_EQ(first()->GetInt(kShared), 1);

  // A name only the second block knows is found there.
  EXPECT_EQ(object->getFloat("only2", 0.0, 0), 7.5f);
  IParamBlock2* block = nullptr;
  EXPECT_EQ(object->findParam("only2", block), kOnlySecond);
  EXPECT_EQ(block, second());
  // An unknown name answers id 0, which is also the id of count in the first block. Only the null
  // block tells the two apart, so callers must test the block and not the id.
  EXPECT_EQ(object->findParam("nosuchparam", block), 0);
  EXPECT_EQ(block, nullptr);
}

// Unlike findParam, this looks in one block only and answers -1 for an unknown name, a null block
// or a null name, so here the id alone tells whether the name was found.
TEST_F(ParamsMax, ParamIdByNameOfOneBlock) {
  EXPECT_EQ(getParamIdByName(first(), "maps"), kMaps);
  EXPECT_EQ(getParamIdByName(second(), "shared"), kSecondShared);
  EXPECT_EQ(getParamIdByName(second(), "maps"), -1);
  EXPECT_EQ(getParamIdByName(nullptr, "maps"), -1);
  EXPECT_EQ(getParamIdByName(first(), nullptr), -1);
}

TEST_F(ParamsMax, ConstantsOfThisHost) {
  EXPECT_EQ(object->getLegacyCurveScale(0.0), 1500.0f);
  EXPECT_EQ(object->getDensityScale(nullptr), 1.0f);
}

}  // namespace
