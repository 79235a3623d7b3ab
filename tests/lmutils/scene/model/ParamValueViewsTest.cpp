/*
 * Checks what a ParamValue answers when it is read as a constant texture, as animation keys or as
 * a file path. The fixture puts a value into its one property and initialises a pooled ParamValue
 * with it. A test then calls getObject, which fills the constant views, before it relies on the
 * getTex and source functions; one test leaves that call out to show the state before it. The path
 * test takes its properties from a parsed scene file instead.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "ParamValueDoubles.h"
#include "lmutils/scene/gpu/OCLData.h"
#include "lmutils/scene/gpu/ShaderSource.h"
#include "lmutils/scene/model/ParamValue.h"
#include "lmutils/scenefile/Object.h"
#include "lmutils/scenefile/Parser.h"
#include "lmutils/scenefile/SourceFixture.h"

using namespace LmUtils;
using namespace ParamValueDoubles;

namespace {

class ParamValueViewsTest : public ::testing::Test {
 protected:
  // The fixture has a single property, so each call overwrites what earlier results were
  // initialised with. A test that needs several values finishes reading one before it asks for the
  // next.
  ParamValue* following(const PropertyValue& v) {
    property.value.copyFrom(v);
    ParamValue* value = pool.take();
    value->init(nullptr, &property, nullptr, false);
    return value;
  }
  static std::string sourceOf(ParamValue* v, const char* output, int* result) {
    ShaderSource source;
    OCLData data;
    *result = v->getShaderSource(nullptr, nullptr, output, source, data);
    return text(source.c_str());
  }

  FakeProperty property;
  ParamValuePool pool;
  const LumoShadeContext context;
};

TEST_F(ParamValueViewsTest, ANumberReadAsAnObjectIsAConstantTexture) {
  ParamValue* v = following(PropertyValue(0.25));
  ASSERT_EQ(v->getObject(0, 0.0, nullptr), static_cast<LumoPluginParameter*>(v));
  const AColor c = v->getTexColor(context);
  EXPECT_EQ(c.r, 0.25f);
  EXPECT_EQ(c.g, 0.25f);
  EXPECT_EQ(c.b, 0.25f);
  EXPECT_EQ(c.a, 1.0f);
  EXPECT_EQ(v->getTexFloat(context), 0.25f);
  float f = -1.0f;
  EXPECT_TRUE(v->getConstantFloat(&f));
  EXPECT_EQ(f, 0.25f);
  EXPECT_EQ(v->getTexInt(context), 0);
  int result = -1;
  EXPECT_EQ(sourceOf(v, "MaterialDescriptor", &result), "color 0.250000 0.250000 0.250000 1.000000\n");
  EXPECT_EQ(result, 1);
}

TEST_F(ParamValueViewsTest, BeforeAnyObjectReadTheConstantIsTransparentBlack) {
  ParamValue* v = following(PropertyValue(0.25));
  const AColor c = v->getTexColor(context);
  EXPECT_EQ(c.r, 0.0f);
  EXPECT_EQ(c.a, 0.0f);
  AColor constant{1, 1, 1, 1};
  // The call succeeds even now and overwrites its target, so alpha goes from 1 to 0. A true answer
  // does not mean that getObject has run.
  EXPECT_TRUE(v->getConstantColor(&constant));
  EXPECT_EQ(constant.a, 0.0f);
  int result = -1;
  EXPECT_EQ(sourceOf(v, "MaterialDescriptor", &result), "color 0.000000 0.000000 0.000000 0.000000\n");
  EXPECT_EQ(result, 1);
  // The output name is matched with its case: the lower-case spelling gives no source and result
  // 0.
  EXPECT_EQ(sourceOf(v, "materialdescriptor", &result), "(null)");
  EXPECT_EQ(result, 0);
}

TEST_F(ParamValueViewsTest, EachConstantKindFillsItsOwnView) {
  ParamValue* colour = following(PropertyValue(Color{0.2f, 0.4f, 0.9f}));
  colour->getObject(0, 0.0, nullptr);
  EXPECT_EQ(colour->constKind, ParamValue::constAColor);
  // The float view of a colour is the mean of its channels: (0.2 + 0.4 + 0.9) / 3 = 0.5.
  EXPECT_FLOAT_EQ(colour->getTexFloat(context), 0.5f);
  EXPECT_EQ(colour->getTexColor(context).a, 1.0f);
  EXPECT_EQ(colour->getTexVector(context).x, 0.0f);

  ParamValue* vector = following(PropertyValue(TracePoint{1, 2, 3}));
  vector->getObject(0, 0.0, nullptr);
  simd::Vector3f low{}, high{};
  vector->getTexVectorBounds(low, high);
  EXPECT_EQ(high.z, 3.0f);
  // The fourth lane repeats z, here 3; the transform's column and offset below do the same with 6
  // and 7.5.
  EXPECT_EQ(high.w, 3.0f);
  EXPECT_EQ(low.x, 1.0f);

  TraceTransform t{};
  t.matrix.col[1] = Vector{4, 5, 6};
  t.offset[2] = 7.5;
  ParamValue* transform = following(PropertyValue(t));
  transform->getObject(0, 0.0, nullptr);
  const simd::Transform3x4f m = transform->getTexTransform(context);
  EXPECT_EQ(m.matrix.col[1].z, 6.0f);
  EXPECT_EQ(m.matrix.col[1].w, 6.0f);
  EXPECT_EQ(m.offset.z, 7.5f);
  EXPECT_EQ(m.offset.w, 7.5f);
}

TEST_F(ParamValueViewsTest, ASingleKeyCountsOnlyOnceAnimationWasSwitchedOnExplicitly) {
  ParamValue* v = following(PropertyValue(1.0));
  v->setDouble(1.0, 0, 2.0);
  // setDouble stored one key at time 2, but until setAnimated is called a lone key counts as no
  // animation, so the interpolating interface is refused too.
  EXPECT_EQ(v->getNumKeys(), 0);
  EXPECT_EQ(v->getInterface(EXT_INTERPOLATING), nullptr);
  v->setAnimated(1);
  EXPECT_EQ(v->getNumKeys(), 1);
  EXPECT_EQ(v->getKeyTime(0), 2.0);
  EXPECT_EQ(v->getKeyTime(1), 0.0);
  EXPECT_EQ(v->isTimeVarying(), 1);
  // Keys of another kind than the value's do not count.
  v->setColor(Color{1, 1, 1}, 0, 3.0);
  EXPECT_EQ(v->getNumKeys(), 1);
  // Writing the member directly goes past the setters, so no key comes with the new number and the
  // count falls from 1 to 0.
  v->value.set(2.0);
  EXPECT_EQ(v->getNumKeys(), 0);
  EXPECT_EQ(v->getKeyTime(0), 0.0);
}

// The keys belong to the property, and the value counts both without a setAnimated call. Index 2
// is past the end and gives time 0.
TEST_F(ParamValueViewsTest, AFollowingValueReportsItsPropertysKeys) {
  property.keys.push_back({1.0, PropertyValue(1.0)});
  property.keys.push_back({3.0, PropertyValue(2.0)});
  ParamValue* v = following(PropertyValue(1.0));
  EXPECT_EQ(v->getNumKeys(), 2);
  EXPECT_EQ(v->getKeyTime(1), 3.0);
  EXPECT_EQ(v->getKeyTime(2), 0.0);
}

// A relative file name and a string list read from a scene file in another folder.
class ParamValuePathTest : public LmUtils::testing::SourceTest {
 protected:
  // Runs in a process of its own, so that the relative-path switch is read afresh. Answers 0, or the
  // number of the failed check after printing it.
  int runCase(const char* variable, bool joined) {
    if (variable != nullptr)
      setenv("LUMO_USE_RELATIVE_PATHS", variable, 1);
    else
      unsetenv("LUMO_USE_RELATIVE_PATHS");
    put("C:\\scenes\\a.lmscene", "T A { f = \"maps/x.png\"; l = ListString(\"maps/y.png\", \"\"); }\n");
    Parser* parser = newDefaultLmSceneParser();
    int failed = 0;
    if (parser->parseFile("C:\\scenes\\a.lmscene", nullptr, nullptr) == 0) {
      failed = 1;
    } else {
      Object* object = parser->findObject("A");
      // The pool lives in this block, so its values are gone before the parser that supplied their
      // properties is deleted.
      ParamValuePool pool;
      ParamValue* file = pool.take();
      file->init(nullptr, object->findProperty("f"), nullptr, false);
      ParamValue* list = pool.take();
      list->init(nullptr, object->findProperty("l"), nullptr, false);
      CharString out;
      // The switch affects only the single name; the list's first name is joined to the scene
      // folder in both cases.
      const std::string expected = joined ? "C:\\scenes\\maps\\x.png" : "maps/x.png";
      if (text(file->getPath(out, 0, 0.0)) != expected) {
        fprintf(stderr, "file: %s\n", text(out).c_str());
        failed = 2;
      } else if (text(list->getPath(out, 0, 0.0)) != "C:\\scenes\\maps\\y.png") {
        fprintf(stderr, "list: %s\n", text(out).c_str());
        failed = 3;
      } else if (text(list->getPath(out, 1, 0.0)) != "" || list->getPath(out, 2, 0.0).ptr() != nullptr) {
        failed = 4;
      } else {
        // A written text no longer remembers a folder.
        file->setString("b.png", 0, 0.0);
        if (text(file->getPath(out, 0, 0.0)) != "b.png") failed = 5;
      }
    }
    deleteDefaultLmSceneParser(parser);
    return failed;
  }
};

// The threadsafe style starts the test binary again for each death test, so no earlier case has
// read the switch. The exit code carries runCase's answer, and 0 means that all its checks held.
TEST_F(ParamValuePathTest, RelativeNamesAreJoinedToTheSceneFolderOnlyWhenAsked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(runCase(nullptr, false)), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(exit(runCase("0", false)), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(exit(runCase("1", true)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
