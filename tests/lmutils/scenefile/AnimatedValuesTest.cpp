/*
 * Checks how values that change over time are built up and read back. Adding a property of the
 * same name to an object at two different times turns its plain value into an interpolation node,
 * and later additions merge their keys into that node. A node holds its keys as a linked chain and
 * also as a table of evaluated times, and the tests compare the order of both. Objects made
 * through the fixture are released by it, while interpolations built without an object are
 * released by the test that made them.
 */
#include <string>
#include <vector>

#include "ParsedText.h"
#include "lmutils/scenefile/AST.h"
#include "lmutils/scenefile/ASTPools.h"

namespace LmUtils {
namespace {

using testing::ParsedText;

class AnimatedValues : public ::testing::Test {
 protected:
  // The body runs before the members are destroyed, so the objects are released while the pools
  // still exist.
  ~AnimatedValues() override {
    for (ObjectAST* object : objects) object->release();
  }
  PropertyAST* property(const char* name, ExpressionAST* value) {
    return pools.newProperty(name, value, CharString("f"), 1);
  }
  NumberExpressionAST* number(double v) { return pools.newNumber(v); }
  ObjectAST* object() {
    objects.push_back(pools.newObject());
    return objects.back();
  }
  // The value of a key as a number, or -1.
  static double keyValue(KeyList* key) {
    auto* n = dynamic_cast<NumberExpressionAST*>(key->value);
    return n ? n->value : -1;
  }
  static std::vector<double> keyTimes(const InterpolateExpressionAST* node) {
    std::vector<double> times;
    for (int i = 0; i < node->keyTimes.count; ++i) times.push_back(node->keyTimes[i].time);
    return times;
  }
  // Follows the links instead of the table, so an ordering that reached just one of the two shows
  // up when a test compares both.
  static std::vector<double> chainValues(const InterpolateExpressionAST* node) {
    std::vector<double> values;
    for (KeyList* k = node->firstKey; k != nullptr; k = k->next) values.push_back(keyValue(k));
    return values;
  }
  // A list value of n items.
  ListExpressionAST* listOf(int n) {
    auto* list = new ListExpressionAST();
    for (int i = 0; i < n; ++i) list->addItem(number(i));
    return list;
  }

  ASTPools pools;
  std::vector<ObjectAST*> objects;
};

TEST_F(AnimatedValues, RepeatedDefinitionsOfAProperty) {
  struct Case {
    double previous, current;
    bool animated;
  } cases[] = {{0, 0.0005, false}, {0, 1, true}};
  for (const Case& c : cases) {
    ObjectAST* o = object();
    o->addProperty(property("v", number(1)), 0, 0);
    // The last two arguments are the previous and the current time. From 0 to 0.0005 the step is
    // too small to animate, so 2 simply replaces 1. From 0 to 1 the old value gets a key at 0 and
    // the new one a key at 1.
    o->addProperty(property("v", number(2)), c.previous, c.current);
    ASSERT_EQ(o->firstProperty->next, nullptr);
    ExpressionAST* value = o->firstProperty->value;
    if (!c.animated) {
      EXPECT_EQ(static_cast<NumberExpressionAST*>(value)->value, 2.0);
      continue;
    }
    auto* animated = dynamic_cast<InterpolateExpressionAST*>(value);
    ASSERT_NE(animated, nullptr);
    EXPECT_EQ(keyTimes(animated), (std::vector<double>{0, 1}));
    EXPECT_EQ(chainValues(animated), (std::vector<double>{1, 2}));
    // The value is animated by now, so this adds a key at 2 to the same node; the previous time 1
    // must not produce a second key there.
    o->addProperty(property("v", number(3)), 1, 2);
    EXPECT_EQ(o->firstProperty->value, animated);
    EXPECT_EQ(keyTimes(animated), (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(animated->keyCount, 3);
  }
  // Five properties were made for two objects and each object keeps one, so the three merged ones
  // must have gone back to the pool.
  EXPECT_EQ(pools.propertyPool.liveCount, 2);
}

TEST_F(AnimatedValues, KeysMergedOutOfOrderAreSorted) {
  ObjectAST* o = object();
  o->addProperty(property("v", number(10)), 0, 0);
  o->addProperty(property("v", number(20)), 2, 3);
  // The second definition gave keys 2 and 3. This one has current time 1, which lies before both,
  // so appending it would leave the order 2, 3, 1.
  o->addProperty(property("v", number(5)), 3, 1);
  auto* animated = static_cast<InterpolateExpressionAST*>(o->firstProperty->value);
  EXPECT_EQ(keyTimes(animated), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(chainValues(animated), (std::vector<double>{5, 10, 20}));
}

TEST_F(AnimatedValues, MergingAnInterpolationMovesItsKeys) {
  ObjectAST* o = object();
  o->addProperty(property("v", number(1)), 0, 0);
  InterpolateExpressionAST* incoming = pools.newInterpolate();
  incoming->addKey(number(5), number(50));
  incoming->addKey(number(4), number(40));
  // The old value gets a key at the previous time 0. The incoming value brings its own keys, so
  // the current time 1 yields none, and 5 and 4 end up in rising order.
  o->addProperty(property("v", incoming), 0, 1);
  auto* animated = static_cast<InterpolateExpressionAST*>(o->firstProperty->value);
  EXPECT_EQ(keyTimes(animated), (std::vector<double>{0, 4, 5}));
  EXPECT_EQ(chainValues(animated), (std::vector<double>{1, 40, 50}));
  EXPECT_EQ(pools.interpolatePool.liveCount, 1);
}

TEST_F(AnimatedValues, SnappedKeyTimes) {
  InterpolateExpressionAST* node = pools.newInterpolate();
  node->timeMode = 1;
  node->baseTime = 10;
  // With this mode a key keeps its fraction, cut toward zero, and adds it to the base time: 3.25
  // gives 10 + 0.25, 7.0 gives 10, and -0.5 gives 9.5, where rounding down would have given 10.5.
  for (double t : {3.25, 7.0, -0.5}) node->addKey(number(t), number(0));
  EXPECT_EQ(keyTimes(node), (std::vector<double>{10.25, 10, 9.5}));
  InterpolateExpressionAST::KeyTime missing = node->evaluateKeyTime(nullptr);
  EXPECT_EQ(missing.time, 1e30);
  node->release();
}

TEST_F(AnimatedValues, KeyTimesSeeTheBaseTime) {
  ParsedText parsed("Node n { v = interpolate((time() + 0.5, 1), (\"a\", 2)); }", "", 0, 0, 1, 10.0);
  auto* node = static_cast<InterpolateExpressionAST*>(parsed.value());
  ASSERT_NE(node, nullptr) << parsed.message();
  EXPECT_EQ(keyTimes(node), (std::vector<double>{10.5, 10}));
}

TEST_F(AnimatedValues, SortKeysOrdersChainAndTable) {
  InterpolateExpressionAST* node = pools.newInterpolate();
  node->addKey(number(2), number(1));  // a
  node->addKey(number(0), number(2));  // b
  node->addKey(number(1), number(3));  // c
  node->sortKeys();
  EXPECT_EQ(chainValues(node), (std::vector<double>{2, 3, 1}));
  EXPECT_EQ(keyTimes(node), (std::vector<double>{0, 1, 2}));
  // Sorting has to move the tail as well, because the next addKey continues from the end of the
  // chain.
  EXPECT_EQ(keyValue(node->lastKey), 1);
  // Adding does not sort: time 0.5 goes last although it belongs between 0 and 1.
  node->addKey(number(0.5), number(4));
  EXPECT_EQ(chainValues(node), (std::vector<double>{2, 3, 1, 4}));
  EXPECT_TRUE(InterpolateExpressionAST::keyTimeLess({nullptr, 1.0}, 1.5));
  EXPECT_FALSE(InterpolateExpressionAST::keyTimeLess({nullptr, 1.5}, 1.5));
  node->release();
}

TEST_F(AnimatedValues, CountOfTheNearestKey) {
  InterpolateExpressionAST* empty = pools.newInterpolate();
  EXPECT_EQ(empty->getCount(0), -1);
  empty->release();

  InterpolateExpressionAST* node = pools.newInterpolate();
  node->addKey(number(1), listOf(2));
  node->addKey(number(0), listOf(1));
  // The keys are at 1 with two items and at 0 with one. Time 0.5 is equally far from both and
  // takes the later key; times outside the range take the end key on that side.
  struct Case {
    double time;
    int count;
  } cases[] = {{0.4, 1}, {0.5, 2}, {5, 2}, {-3, 1}};
  for (const Case& c : cases) EXPECT_EQ(node->getCount(c.time), c.count) << c.time;
  // The shared chain stays as it was given.
  EXPECT_EQ(keyTimes(node), (std::vector<double>{1, 0}));
  node->release();

  InterpolateExpressionAST* snapped = pools.newInterpolate();
  snapped->timeMode = 1;
  snapped->baseTime = 10;
  snapped->addKey(number(3), listOf(1));
  snapped->addKey(number(3.5), listOf(2));
  EXPECT_EQ(snapped->getCount(10.3), 2);
  snapped->release();
}

TEST_F(AnimatedValues, TwoDefinitionsOfAnObjectHoldTheUnion) {
  ParsedText parsed("Node a { x = 1; y = 2; }\nNode a { y = 3; z = 4; }");
  ASSERT_NE(parsed.program, nullptr) << parsed.message();
  ASSERT_EQ(parsed.program->objectCount, 1);
  ObjectAST* a = parsed.program->head;
  std::vector<std::string> names;
  for (PropertyAST* p = a->firstProperty; p != nullptr; p = p->next) names.push_back(p->name.ptr());
  // New properties go to the front, so x, y, z read backwards, and the second y takes over the
  // existing place instead of adding a fourth entry.
  EXPECT_EQ(names, (std::vector<std::string>{"z", "y", "x"}));
  EXPECT_EQ(static_cast<NumberExpressionAST*>(ParsedText::property(a, "y")->value)->value, 3.0);
  EXPECT_EQ(parsed.pools.objectPool.liveCount, 1);
  EXPECT_EQ(parsed.pools.propertyPool.liveCount, 3);
}

}  // namespace
}  // namespace LmUtils
