/*
 * Checks a store of default values kept in one hash table per kind, and the pass that carries
 * those values into a host object's parameter blocks. The first tests use the tables alone:
 * growth, replacement and lookup with a fallback. The Apply tests fill the store and call applyTo,
 * then read the blocks, the count of change messages and the recorded set time to see what was
 * written and what was left alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "KestrixParamsTestObject.h"
#include "max/simulator/KestrixDefaultsMax.h"
#include "platform/host/INode.h"

using namespace KestrixParamsTest;

namespace {

TEST(KestrixDefaults, TheBaseAnswersEveryFallback) {
  KestrixDefaults base;
  EXPECT_EQ(base.getInt("advtype", 3), 3);
  EXPECT_EQ(base.getFloat("surflevel", 0.25f), 0.25f);
  EXPECT_EQ(base.getPoint3("rgb", Point3(1.0f, 2.0f, 3.0f)), Point3(1.0f, 2.0f, 3.0f));
}

TEST(KestrixDefaultsMax, TablesStartWithSixteenBucketsAndGrowPastEightyPercent) {
  KestrixDefaultsMax defaults;
  EXPECT_EQ(defaults.ints.getBucketCount(), 16u);
  EXPECT_EQ(defaults.floats.getBucketCount(), 16u);
  EXPECT_EQ(defaults.points.getBucketCount(), 16u);
  EXPECT_EQ(defaults.texts.getBucketCount(), 16u);
  EXPECT_EQ(defaults.texmaps.getBucketCount(), 16u);
  EXPECT_EQ(defaults.nodes.getBucketCount(), 16u);
  EXPECT_EQ(defaults.ints.getProbeLimit(), 4);

  // The 14th name finds 13 of 16 buckets taken (above 0.8) and doubles the table first.
  for (int i = 0; i < 13; ++i) ASSERT_TRUE(defaults.setInt(("p" + std::to_string(i)).c_str(), i));
  // The 13th name found 12 of 16 buckets taken, a load of 0.75, which is not yet above 0.8.
  EXPECT_EQ(defaults.ints.getBucketCount(), 16u);
  for (int i = 13; i < 20; ++i) ASSERT_TRUE(defaults.setInt(("p" + std::to_string(i)).c_str(), i));
  // One doubling is enough: the 20th name finds 19 of 32 buckets taken, about 0.59.
  EXPECT_EQ(defaults.ints.getBucketCount(), 32u);
  // Reading all twenty back shows that the names stored before the growth are still found in the
  // larger table.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(defaults.getInt(("p" + std::to_string(i)).c_str(), -1), i) << i;
}

TEST(KestrixDefaultsMax, StoredValuesAnswerByKindAndOthersTheFallback) {
  KestrixDefaultsMax defaults;
  EXPECT_TRUE(defaults.setInt("advtype", 4));
  // A second value under the same name replaces the first, so the count stays at 1.
  EXPECT_TRUE(defaults.setInt("advtype", 5));
  EXPECT_EQ(defaults.ints.getCount(), 1u);
  EXPECT_EQ(defaults.getInt("advtype", 0), 5);
  EXPECT_TRUE(defaults.setFloat("surflevel", 0.5f));
  EXPECT_TRUE(defaults.setPoint3("rgb", Point3(0.5f, 0.25f, 1.0f)));
  EXPECT_TRUE(defaults.setString("simoutput", "$(scene_path)"));
  EXPECT_TRUE(defaults.setString("simoutput", "$(implicit)"));
  EXPECT_FALSE(defaults.setInt(nullptr, 1));

  EXPECT_EQ(defaults.getFloat("surflevel", 1.0f), 0.5f);
  EXPECT_EQ(defaults.getPoint3("rgb", Point3()), Point3(0.5f, 0.25f, 1.0f));
  EXPECT_STREQ(defaults.getString("simoutput", nullptr), "$(implicit)");

  // Each kind looks in its own table only.
  EXPECT_EQ(defaults.getFloat("advtype", 2.5f), 2.5f);
  EXPECT_EQ(defaults.getInt("surflevel", 7), 7);
  EXPECT_EQ(defaults.getInt("never", -3), -3);
  EXPECT_EQ(defaults.getPoint3("never", Point3(1.0f, 1.0f, 1.0f)), Point3(1.0f, 1.0f, 1.0f));
  const char* fallback = "fallback";
  // This compares pointers, not texts: the caller gets back the very fallback it passed in, and
  // for a null name too.
  EXPECT_EQ(defaults.getString("never", fallback), fallback);
  EXPECT_EQ(defaults.getString(nullptr, fallback), fallback);
}

// Member order matters, since members are destroyed in reverse: the object goes before the map and
// node it may reference and before the descriptions its blocks were made from.
struct Apply : ::testing::Test {
  Descriptions d;
  INode a{u"a"};
  TestMap map;
  std::unique_ptr<ParamsObject, HostDelete> object{new ParamsObject(d)};
  KestrixDefaultsMax defaults;
};

// The values set here are the ones the descriptions give as defaults, and the map and node start
// out null, so no parameter differs.
TEST_F(Apply, EqualValuesAreLeftUntouched) {
  defaults.setInt("count", 3);
  defaults.setFloat("scale", 0.5f);
  defaults.setPoint3("colour", Point3(0.1f, 0.2f, 0.3f));
  defaults.setString("path", "$(scene_path)");
  defaults.setTexmap("map", nullptr);
  defaults.setNode("node", nullptr);
  defaults.applyTo(*object);
  EXPECT_EQ(object->changes, 0);
  // The accessor starts at -12345, so finding that number still there shows that no set reached
  // the parameter at any time.
  EXPECT_EQ(d.intTimes.setAt, -12345);
}

// NaN compares unequal to everything, itself included, so a plain test for a difference would
// write it. In the colour only x is NaN while y and z equal the current values, so one bad
// component is enough to hold back the whole point.
TEST_F(Apply, ANaNDefaultIsNeverWritten) {
  defaults.setFloat("scale", std::nanf(""));
  defaults.setPoint3("colour", Point3(std::nanf(""), 0.2f, 0.3f));
  defaults.applyTo(*object);
  EXPECT_EQ(object->changes, 0);
  EXPECT_EQ(object->getFloat("scale", 0.0, 0), 0.5f);
  EXPECT_FLOAT_EQ(object->getPoint3("colour", 0.0, 0).x, 0.1f);
}

TEST_F(Apply, DifferingValuesOfEveryKindAreWrittenAtTimeZero) {
  defaults.setInt("count", 6);
  defaults.setInt("shared", 9);
  // No block has this name; the entry is passed over and the others are still written.
  defaults.setInt("nosuchparam", 1);
  defaults.setFloat("scale", 0.75f);
  defaults.setPoint3("colour", Point3(0.1f, 0.2f, 0.9f));
  defaults.setString("path", "$(implicit)");
  defaults.setTexmap("map", &map);
  defaults.setNode("node", &a);
  defaults.applyTo(*object);

  IParamBlock2* first = object->blocks[0];
  EXPECT_EQ(first->GetInt(kCount), 6);
  EXPECT_EQ(d.intTimes.setAt, 0);
  EXPECT_EQ(first->GetInt(kShared), 9);
  // Both blocks have a parameter called shared, but only the one in the first block is written.
  EXPECT_EQ(object->blocks[1]->GetInt(kSecondShared), 2);
  EXPECT_EQ(first->GetFloat(kScale), 0.75f);
  EXPECT_EQ(first->GetPoint3(kColour).z, 0.9f);
  EXPECT_EQ(std::u16string(first->GetStr(kPath)), u"$(implicit)");
  EXPECT_EQ(first->GetTexmap(kMap), &map);
  EXPECT_EQ(first->GetINode(kNode), &a);
  // Seven parameters differ, and each write sends at least one change message; the bound is loose
  // because a write may send more.
  EXPECT_GE(object->changes, 7);

  // A second pass finds nothing left to change.
  const int changes = object->changes;
  defaults.applyTo(*object);
  EXPECT_EQ(object->changes, changes);
}

}  // namespace
