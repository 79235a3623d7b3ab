/*
 * Reads parameter values through their typed getters and checks what each kind of content gives
 * when asked for as another kind. Values come from a pool and get content in one of two ways:
 * following a fake property that holds a fixed value, or keys written through the setters. No
 * scene is attached, so plug-in references have nothing to resolve against. The cases cover
 * conversion, blending between keys, list elements in and out of range, and failed evaluations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ParamValueDoubles.h"
#include "lmutils/scene/model/ParamValue.h"

using namespace LmUtils;
using namespace ParamValueDoubles;

namespace {

class ParamValueReadTest : public ::testing::Test {
 protected:
  // A value that follows a property holding v.
  ParamValue* following(const PropertyValue& v) {
    auto property = std::make_unique<FakeProperty>();
    property->value.copyFrom(v);
    ParamValue* value = pool.take();
    // The value is given a bare pointer, so the property has to be kept alive elsewhere for as
    // long as the value is read.
    value->init(nullptr, property.get(), nullptr, false);
    // Moving the unique_ptr leaves the property at its address, so the pointer handed to init
    // stays good even when the vector grows.
    properties.push_back(std::move(property));
    return value;
  }
  ParamValue* written() {
    ParamValue* value = pool.take();
    value->init(nullptr, nullptr, nullptr, false);
    return value;
  }

  // Declared before the pool and therefore destroyed after it, so the properties outlast the
  // values that point at them.
  std::vector<std::unique_ptr<FakeProperty>> properties;
  ParamValuePool pool;
};

TEST_F(ParamValueReadTest, ANumberReadsAsEveryKind) {
  ParamValue* v = following(PropertyValue(2.7));
  EXPECT_EQ(v->getInt(0, 0.0), 2);
  // The bool getter gives the truncated number, not 0 or 1, so test its result against zero and
  // not against 1.
  EXPECT_EQ(v->getBool(0, 0.0), 2);
  EXPECT_DOUBLE_EQ(v->getDouble(0, 0.0), 2.7);
  EXPECT_FLOAT_EQ(v->getFloat(0, 0.0), 2.7f);
  const Color c = v->getColor(0, 0.0);
  EXPECT_FLOAT_EQ(c.r, 2.7f);
  EXPECT_FLOAT_EQ(c.g, 2.7f);
  EXPECT_FLOAT_EQ(c.b, 2.7f);
  const AColor a = v->getAColor(0, 0.0);
  EXPECT_FLOAT_EQ(a.r, 2.7f);
  EXPECT_FLOAT_EQ(a.a, 1.0f);
  EXPECT_EQ(v->getString(0, 0.0), nullptr);
  EXPECT_EQ(v->getType(0, 0.0), paramtype_float);
  EXPECT_EQ(v->getObject(0, 0.0, nullptr), static_cast<LumoPluginParameter*>(v));
  // A count of -1 means the value is no list; an empty list counts 0.
  EXPECT_EQ(v->getCount(0.0), -1);
  EXPECT_EQ(following(PropertyValue(-2.7))->getInt(0, 0.0), -2);
  // Numbers outside the int range stop at its ends; NaN reads as 0.
  EXPECT_EQ(following(PropertyValue(1e20))->getInt(0, 0.0), 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int, so negating it would not give
  // an int constant.
  EXPECT_EQ(following(PropertyValue(-1e20))->getInt(0, 0.0), -2147483647 - 1);
  EXPECT_EQ(following(PropertyValue(NAN))->getInt(0, 0.0), 0);
}

TEST_F(ParamValueReadTest, AColourReadsAsItsAverageButNotAsADouble) {
  ParamValue* v = following(PropertyValue(Color{0.2f, 0.4f, 0.9f}));
  // (0.2 + 0.4 + 0.9) / 3 = 0.5. The double getter does not average and gives 0.
  EXPECT_FLOAT_EQ(v->getFloat(0, 0.0), 0.5f);
  EXPECT_EQ(v->getDouble(0, 0.0), 0.0);
  EXPECT_EQ(v->getType(-1, 0.0), paramtype_color);
  EXPECT_FLOAT_EQ(v->getAColor(0, 0.0).a, 1.0f);
}

TEST_F(ParamValueReadTest, ValuesWithoutAColourReadAsOpaqueBlackAndFailuresAsTransparent) {
  ParamValue* matrix = following(PropertyValue(Matrix{}));
  const AColor a = matrix->getAColor(0, 0.0);
  EXPECT_EQ(a.r, 0.0f);
  EXPECT_EQ(a.a, 1.0f);
  EXPECT_EQ(matrix->getType(0, 0.0), paramtype_matrix);

  ParamValue* failing = following(PropertyValue(Matrix{}));
  // back() is the property the latest following call made. The flag is set before the first read
  // because an evaluation may be reused for the same time.
  properties.back()->failing = true;
  EXPECT_EQ(failing->getAColor(0, 0.0).a, 0.0f);
  EXPECT_EQ(failing->getType(0, 0.0), paramtype_unspecified);
  EXPECT_EQ(failing->getCount(0.0), 0);
}

TEST_F(ParamValueReadTest, NumberKeysInterpolateOrTakeTheNearerKey) {
  ParamValue* v = written();
  v->setInt(1, 0, 0.0);
  v->setInt(3, 0, 10.0);
  struct Case {
    double time;
    int asInt;
    float asFloat;
  };
  // At 5.0 the int getter takes the later key on a tie, while the float getter blends to 2. At 4.9
  // the blend is 1 + 0.49 * 2 = 1.98.
  const Case cases[] = {{5.0, 3, 2.0f}, {4.9, 1, 1.98f}, {-1.0, 1, 1.0f}, {20.0, 3, 3.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(v->getInt(0, c.time), c.asInt);
    EXPECT_FLOAT_EQ(v->getFloat(0, c.time), c.asFloat);
  }
}

TEST_F(ParamValueReadTest, StringKeysAreHeld) {
  ParamValue* v = written();
  v->setString("a", 0, 0.0);
  v->setString("b", 0, 10.0);
  EXPECT_EQ(text(v->getString(0, 9.9)), "a");
  EXPECT_EQ(text(v->getString(0, 10.0)), "b");
}

TEST_F(ParamValueReadTest, FloatListKeysOfDifferentLengthsAreNeverBlended) {
  ParamValue* v = written();
  v->setFloatList(makeList<float>({1, 2}), 0.0);
  v->setFloatList(makeList<float>({7, 8, 9}), 10.0);
  EXPECT_EQ(v->getFloatList(4.9).count, 2);
  EXPECT_EQ(v->getFloatList(5.0).count, 3);
  EXPECT_EQ(v->getCount(4.9), 2);
  // The time is nearer the two-element key, but index 2 exists only in the later list, so its 9 is
  // read unblended.
  EXPECT_FLOAT_EQ(v->getFloat(2, 3.0), 9.0f);
}

TEST_F(ParamValueReadTest, FloatListKeysOfOneLengthBlend) {
  ParamValue* v = written();
  const PtrArray<float> second = makeList<float>({3, 5});
  v->setFloatList(makeList<float>({1, 1}), 0.0);
  v->setFloatList(second, 10.0);
  const PtrArray<float> middle = v->getFloatList(5.0);
  ASSERT_EQ(middle.count, 2);
  EXPECT_FLOAT_EQ(middle.data[0], 2.0f);
  EXPECT_FLOAT_EQ(middle.data[1], 3.0f);
  // Exactly on a key the stored list itself comes back, sharing its buffer with the caller's list;
  // writing into it would change the key.
  EXPECT_EQ(v->getFloatList(10.0).data, second.data);
  // A list getter of another kind reads nothing.
  EXPECT_EQ(v->getIntList(5.0).count, 0);
}

TEST_F(ParamValueReadTest, ElementsPastAListReadAsEmpty) {
  ParamValue* floats = following(PropertyValue(makeList<float>({1, 2, 3})));
  EXPECT_EQ(floats->getCount(0.0), 3);
  EXPECT_EQ(floats->getFloat(2, 0.0), 3.0f);
  EXPECT_EQ(floats->getFloat(7, 0.0), 0.0f);
  EXPECT_EQ(floats->getFloat(-1, 0.0), 0.0f);
  EXPECT_EQ(following(PropertyValue(makeList<int>({4})))->getInt(1, 0.0), 0);
  EXPECT_EQ(following(PropertyValue(makeList<CharString>({"s"})))->getString(1, 0.0), nullptr);
  ParamValue* values = following(PropertyValue(makeList<PropertyValue>({PropertyValue(1.0)})));
  EXPECT_EQ(values->getObject(3, 0.0, nullptr), nullptr);
  EXPECT_EQ(values->getType(3, 0.0), paramtype_unspecified);
}

TEST_F(ParamValueReadTest, ElementsOfAListOfValuesReadByTheirOwnKind) {
  ParamValue* v = following(PropertyValue(
      makeList<PropertyValue>({PropertyValue(4.5), PropertyValue(Color{1, 0, 0}),
                               PropertyValue(CharString("s")), PropertyValue(makeList<PropertyValue>({}))})));
  EXPECT_EQ(v->getCount(0.0), 4);
  // Index -1 asks for the type of the whole value, while an index from 0 up asks for that
  // element's.
  EXPECT_EQ(v->getType(-1, 0.0), paramtype_list);
  EXPECT_EQ(v->getType(1, 0.0), paramtype_color);
  EXPECT_EQ(v->getInt(0, 0.0), 4);
  EXPECT_EQ(v->getInt(1, 0.0), 0);
  EXPECT_FLOAT_EQ(v->getColor(1, 0.0).r, 1.0f);
  EXPECT_FLOAT_EQ(v->getColor(0, 0.0).g, 4.5f);
  EXPECT_EQ(text(v->getString(2, 0.0)), "s");
  EXPECT_EQ(v->getObject(0, 0.0, nullptr), static_cast<LumoPluginParameter*>(v));
  // Between entering and leaving, the getters read the nested list as if it were the value: its
  // count of 0 replaces the outer 4.
  void* token = v->enterListElement(3);
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(v->getCount(0.0), 0);
  v->leaveListElement(token);
}

TEST_F(ParamValueReadTest, ReferencesWithoutAScenePointAtNoPlugin) {
  int anchor = 0;
  // The address of a local int serves as a non-null object pointer, which holds only as long as
  // nothing dereferences it.
  ParamValue* output = following(PropertyValue(ObjectOutput{reinterpret_cast<Object*>(&anchor), "out"}));
  EXPECT_EQ(output->getInt(0, 0.0), 0);
  EXPECT_EQ(output->getType(0, 0.0), paramtype_object);
  ParamValue* id = following(PropertyValue::makeObjectID(5));
  EXPECT_EQ(id->getObject(0, 0.0, nullptr), nullptr);
  ParamValue* named = following(PropertyValue::makeObjectName(CharString("n")));
  // Starting from a non-null text shows that the getter clears the output name even when it finds
  // no plug-in.
  const char* outputName = "untouched";
  EXPECT_EQ(named->getObject(0, 0.0, &outputName), nullptr);
  EXPECT_EQ(outputName, nullptr);
  EXPECT_EQ(text(named->getString(0, 0.0)), "n");
}

}  // namespace
