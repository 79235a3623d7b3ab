/*
 * Parses small property expressions from text, evaluates them at a chosen time and compares the
 * resulting kind and value, or the exception's message, with what is expected. evaluateText()
 * wraps an expression in a one-property node and hands the parsed tree to evaluateAt(), which runs
 * a new CalculationVisitor and turns an InvalidOpException into data. Tests that evaluate one tree
 * repeatedly or touch its nodes keep a ParsedText themselves and call evaluateAt() directly. The
 * noise tests share the one GradientNoise instance of the process, so the check of its unfilled
 * state runs in a child process.
 */
#include <cmath>
#include <cstdlib>
#include <string>

#include "ParsedText.h"
#include "lmutils/base/Exception.h"
#include "lmutils/scene/model/PropertyValue.h"
#include "lmutils/scenefile/CalculationVisitor.h"
#include "lmutils/scenefile/GradientNoise.h"

namespace LmUtils {
namespace {

using testing::ParsedText;

// Outcome of one evaluation: value counts only while failed is false, error only when it is true.
struct Evaluated {
  PropertyValue value;
  std::string error;
  bool failed = false;
};

// When evaluate() throws, getResult() is skipped and value stays default-constructed, so callers
// check failed first. Exceptions unrelated to InvalidOpException are not turned into data and
// leave this function.
Evaluated evaluateAt(ExpressionAST* node, double time, int noInterpolation = 0) {
  Evaluated out;
  CalculationVisitor visitor;
  visitor.setTime(time);
  visitor.setNoInterpolation(noInterpolation);
  try {
    visitor.evaluate(node);
    visitor.getResult(out.value);
  } catch (const InvalidOpException& e) {
    out.failed = true;
    out.error = e.getMessage();
  }
  return out;
}

// A parse failure is recorded with EXPECT_NE, since ASSERT_NE needs a function returning void. The
// early return then gives a failed result, so that no tree is fetched from a parse that produced
// no program.
Evaluated evaluateText(const std::string& expression, double time = 0.0, int noInterpolation = 0) {
  ParsedText parsed("Node n { v = " + expression + "; }");
  EXPECT_NE(parsed.program, nullptr) << expression << ": " << parsed.message();
  if (parsed.program == nullptr) return Evaluated{PropertyValue(), "parse failed", true};
  return evaluateAt(parsed.value(), time, noInterpolation);
}

// Results are compared exactly, without a tolerance. pi() must give pi rounded to float and
// widened again, 3.1415927410125732, not the nearest double, 3.141592653589793.
TEST(Builtins, NumberResults) {
  struct Case {
    const char* expression;
    double time;
    double result;
  } cases[] = {
      {"sqr(3)", 0, 9.0},
      {"pow2(3)", 0, 9.0},
      {"pow(2, 10)", 0, 1024.0},
      {"time()", 2.5, 2.5},
      {"pi()", 0, 3.1415927410125732},
      {"length(Vector(3, 4, 0))", 0, 5.0},
      {"sin(0)", 0, 0.0},
      {"cos(0)", 0, 1.0},
      {"sqrt(16)", 0, 4.0},
  };
  for (const Case& c : cases) {
    Evaluated e = evaluateText(c.expression, c.time);
    ASSERT_FALSE(e.failed) << c.expression << ": " << e.error;
    ASSERT_EQ(e.value.getType(), pv_number) << c.expression;
    EXPECT_EQ(e.value.getDouble(), c.result) << c.expression;
  }
  // A negative root is a number result holding NaN, not a failure. It stands outside the table
  // because NaN compares unequal to itself, so EXPECT_EQ could not match it.
  Evaluated root = evaluateText("sqrt(-1)");
  ASSERT_FALSE(root.failed);
  EXPECT_TRUE(std::isnan(root.value.getDouble()));
}

// The messages fix the order of the checks as well as the wording. For pow("a", "b") both
// arguments are wrong and the second is named, so the second is checked before the first; cross(1,
// 2) shows the same. pow2() reports under the name sqr(), and a runtime value such as obj::v does
// not count as a number.
TEST(Builtins, ArgumentKindMessages) {
  struct Case {
    const char* expression;
    const char* message;
  } cases[] = {
      {"sqr(\"a\")", "Function argument for sqr() expected to evaluate to a number."},
      {"pow2(\"a\")", "Function argument for sqr() expected to evaluate to a number."},
      {"sqrt(Vector(1,2,3))", "Function argument for sqrt() expected to evaluate to a number."},
      {"sin(\"a\")", "Function argument for sin() expected to evaluate to a number."},
      {"cos(\"a\")", "Function argument for cos() expected to evaluate to a number."},
      {"length(1)", "Function argument for length() expected to evaluate to a vector."},
      {"noise(Color(1,2,3))", "Function argument for noise() expected to evaluate to a vector."},
      {"pow(\"a\", \"b\")", "Second function argument for pow() expected to evaluate to a number."},
      {"pow(\"a\", 2)", "First function argument for pow() expected to evaluate to a number."},
      {"cross(1, 2)", "Second function argument for cross() expected to evaluate to a vector."},
      {"cross(1, Vector(1,2,3))", "First function argument for cross() expected to evaluate to a vector."},
      {"uniform(10, \"a\")", "Second function argument for uniform() expected to evaluate to a number."},
      {"uniform(\"a\", 10)", "First function argument for uniform() expected to evaluate to a number."},
      {"sqr(obj::v)", "Function argument for sqr() expected to evaluate to a number."},
  };
  for (const Case& c : cases) {
    Evaluated e = evaluateText(c.expression);
    EXPECT_TRUE(e.failed) << c.expression;
    EXPECT_EQ(e.error, c.message) << c.expression;
  }
}

TEST(Builtins, CrossUniformAndRandom) {
  Evaluated cross = evaluateText("cross(Vector(1,0,0), Vector(0,1,0))");
  ASSERT_EQ(cross.value.getType(), pv_point);
  const TracePoint p = cross.value.getTracePoint();
  EXPECT_EQ(p.x, 0.0);
  EXPECT_EQ(p.y, 0.0);
  EXPECT_EQ(p.z, 1.0);

  // The tree is kept here because the random results belong to the nodes: parsing the text again
  // would make new nodes, and the comparisons below need the same ones.
  ParsedText parsed("Node n { v = List(random(), random(), uniform(10, 20)); }");
  ASSERT_NE(parsed.program, nullptr);
  auto* list = static_cast<ListExpressionAST*>(parsed.value());
  auto* r1 = static_cast<BuiltinFunctionAST*>(list->firstItem->expression);
  auto* r2 = static_cast<BuiltinFunctionAST*>(list->firstItem->next->expression);
  auto* u = static_cast<BuiltinFunctionAST*>(list->lastItem->expression);
  const double a1 = evaluateAt(r1, 0).value.getDouble(), a2 = evaluateAt(r2, 0).value.getDouble();
  EXPECT_NE(a1, a2);
  EXPECT_EQ(a1, static_cast<double>(r1->randomFraction));
  // The fraction is stored in the node, so evaluating again, even at another time, repeats the
  // number. Two random() calls in one expression still differ, as each has its own node.
  EXPECT_EQ(evaluateAt(r1, 7).value.getDouble(), a1);
  EXPECT_EQ(evaluateAt(r2, 7).value.getDouble(), a2);
  // The node's fraction blends the two bounds: f = 0.25 would give 20 * 0.25 + 10 * 0.75 = 12.5.
  // Keep this form of the sum, because the comparison is exact and 10 + 10 * f may round
  // differently.
  const double f = u->randomFraction;
  EXPECT_EQ(evaluateAt(u, 0).value.getDouble(), 20.0 * f + 10.0 * (1.0 - f));
}

// Made as the library loads, empty until the first noise() fills it, with a lock that spins before it sleeps.
int gradientNoiseIsEmptyAfterLoad() {
  GradientNoise& noise = GradientNoise::instance();
  // The result becomes the child's exit code: 1 if a table or the flag is already set, 2 if the
  // lock's spin count differs, 0 if all is as expected.
  if (noise.permutation.count != 0 || noise.gradients.count != 0 || noise.initialised.load() != 0) return 1;
  return noise.lock.cs.SpinCount == 2000 ? 0 : 2;
}

// The threadsafe style starts the test program afresh for the child, so noise() calls made by
// other tests in this process cannot have filled the tables there. _Exit() ends the child at once
// with the returned code, without running destructors.
TEST(Builtins, GradientNoiseAfterLoad) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(gradientNoiseIsEmptyAfterLoad()), ::testing::ExitedWithCode(0), "");
}

TEST(Builtins, GradientNoise) {
  GradientNoise& noise = GradientNoise::instance();
  // The tables are read directly below, so they have to be filled first; this test cannot count on
  // an earlier noise() call.
  noise.init();
  EXPECT_EQ(noise.permutation[0], 160);
  EXPECT_EQ(noise.permutation[15], 169);
  EXPECT_EQ(noise.gradients[2].y, -0.800667f);
  // Every gradient has length 1. The tolerance allows for components stored as float.
  for (int i = 0; i < 256; ++i) {
    const Vector g = noise.gradients[i];
    EXPECT_NEAR(g.x * g.x + g.y * g.y + g.z * g.z, 1.0, 1e-5) << i;
  }
  // At whole coordinates the offset to the lattice point is zero, and so is its product with the
  // gradient. This must hold for negative and large coordinates too.
  EXPECT_EQ(noise.evaluate(1, 2, 3), 0.0);
  EXPECT_EQ(noise.evaluate(-4, 0, 7829375), 0.0);
  EXPECT_NE(noise.evaluate(0.5, 0.25, 0.75), 0.0);
  // A negative coordinate lies in the cell below it: -0.5 sits half-way between -1 and 0.
  const double below = noise.evaluate(-0.5, 0, 0);
  // With y and z at 0 only the x components count. The point lies +0.5 from corner -1 and -0.5
  // from corner 0, and half-way each corner weighs 0.5, so the sum comes to 0.25 * (g0.x - g1.x).
  const Vector g0 = noise.gradient(-1, 0, 0), g1 = noise.gradient(0, 0, 0);
  EXPECT_NEAR(below, 0.5 * (0.5 * g0.x) + 0.5 * (-0.5 * g1.x), 1e-6);

  // This pins the builtin, not evaluate(): through noise(), a z of 0.2 must give the same number
  // as a z of 0.
  Evaluated a = evaluateText("noise(Vector(0, 0, 0.2))");
  Evaluated b = evaluateText("noise(Vector(0, 0, 0))");
  ASSERT_FALSE(a.failed) << a.error;
  EXPECT_EQ(a.value.getDouble(), b.value.getDouble());
}

// Between keys the value is linear: time 2.5 of 10 gives 0.25 * 100 = 25. Before the first key and
// after the last, the nearest key's value holds, and a single key holds at all times. A time 1e-7
// before a key already takes that key's value, where blending would give 99.999999. With
// noInterpolation set, the earlier key's value stays until the next key is reached.
TEST(Interpolation, KeyChoiceAndBlending) {
  struct Case {
    const char* expression;
    double time;
    int noInterpolation;
    double result;
  } cases[] = {
      {"interpolate((0, 0), (10, 100))", 2.5, 0, 25.0},
      {"interpolate((0, 0), (10, 100))", -1, 0, 0.0},
      {"interpolate((0, 0), (10, 100))", 11, 0, 100.0},
      {"interpolate((0, 0), (10, 100))", 10 - 1e-7, 0, 100.0},
      {"interpolate((0, 0), (10, 100))", 2.5, 1, 0.0},
      {"interpolate((0, 0), (10, 100))", 10, 0, 100.0},
      {"interpolate((0, 0), (5, 50), (10, 100))", 5, 0, 50.0},
      {"interpolate((3, 7))", 100, 0, 7.0},
  };
  for (const Case& c : cases) {
    Evaluated e = evaluateText(c.expression, c.time, c.noInterpolation);
    ASSERT_FALSE(e.failed) << c.expression << ": " << e.error;
    EXPECT_DOUBLE_EQ(e.value.getDouble(), c.result) << c.expression << " at " << c.time;
  }
}

TEST(Interpolation, StepsAndFailures) {
  // An AColor is not blended: at 9 of 10 the first key's value still stands.
  Evaluated color = evaluateText("interpolate((0, AColor(0,0,0,0)), (10, AColor(1,1,1,1)))", 9);
  ASSERT_EQ(color.value.getType(), pv_acolor) << color.error;
  EXPECT_EQ(color.value.getAColor().r, 0.0f);

  // Lists are not blended either, but they switch half-way: 4.9 gives the first list and 5 the
  // second.
  Evaluated early = evaluateText("interpolate((0, List(1)), (10, List(2)))", 4.9);
  Evaluated late = evaluateText("interpolate((0, List(1)), (10, List(2)))", 5);
  ASSERT_EQ(early.value.getType(), pv_list) << early.error;
  EXPECT_EQ(early.value.getList<PropertyValue>().data[0].getDouble(), 1.0);
  EXPECT_EQ(late.value.getList<PropertyValue>().data[0].getDouble(), 2.0);

  Evaluated vectors = evaluateText("interpolate((0, Vector(0, 0, 0)), (10, Vector(10, 20, 30)))", 5);
  ASSERT_EQ(vectors.value.getType(), pv_point) << vectors.error;
  EXPECT_EQ(vectors.value.getTracePoint().y, 10.0);

  Evaluated moved = evaluateText(
      "interpolate((0, Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(0,0,0))), (10, "
      "Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(10,20,40))))",
      5);
  ASSERT_EQ(moved.value.getType(), pv_transform) << moved.error;
  EXPECT_DOUBLE_EQ(moved.value.getTransform().offset[2], 20.0);

  // The kinds of two neighbouring keys have to fit together; a number and a vector cannot be added
  // up.
  Evaluated mixed = evaluateText("interpolate((0, 1), (10, Vector(0, 0, 0)))", 5);
  EXPECT_TRUE(mixed.failed);
  EXPECT_EQ(mixed.error, "Unable to sum.");

  // Lists of unequal length, three vectors against two, do not fail: the result has three. Only
  // the count is checked, not the vectors.
  Evaluated lists = evaluateText(
      "interpolate((0, ListVector(Vector(1,1,1), Vector(2,2,2), Vector(3,3,3))), (10, "
      "ListVector(Vector(0,0,0), "
      "Vector(0,0,0))))",
      5);
  ASSERT_EQ(lists.value.getType(), pv_vector_list) << lists.error;
  EXPECT_EQ(lists.value.getList<Vector>().count, 3);
  // Lists of equal length blend item by item: a quarter of the way from 0 to 30 gives z = 7.5.
  Evaluated same =
      evaluateText("interpolate((0, ListVector(Vector(0,0,0))), (10, ListVector(Vector(10,20,30))))", 2.5);
  ASSERT_EQ(same.value.getList<Vector>().count, 1);
  EXPECT_EQ(same.value.getList<Vector>().data[0].z, 7.5f);

  // The first key's kind decides what the second one must be, and the message names that kind. In
  // each case the second value is the plain number 1.
  struct Case {
    const char* expression;
    const char* message;
  } failures[] = {
      {"interpolate((0, ListVector()), (10, 1))", "ListVector expression expected to do interpolation."},
      {"interpolate((0, List()), (10, 1))", "List expression expected."},
      {"interpolate((0, Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(0,0,0))), (10, "
       "1))",
       "Transform expression expected to do interpolation."},
  };
  for (const Case& c : failures) {
    Evaluated e = evaluateText(c.expression, 5);
    EXPECT_TRUE(e.failed) << c.expression;
    EXPECT_EQ(e.error, c.message);
  }
}

// The table's count is changed by hand to put it out of step with the two keys. An empty table
// gets its own message although it does not match the keys either, so emptiness is tested first.
TEST(Interpolation, TableMustMatchTheKeys) {
  ParsedText parsed("Node n { v = interpolate((0, 1), (1, 2)); }");
  auto* node = static_cast<InterpolateExpressionAST*>(parsed.value());
  node->keyTimes.count = 1;
  EXPECT_EQ(evaluateAt(node, 0.5).error,
            "InterpolateExpressionAST::sortKeys() wasn't called after adding/merging keys.");
  node->keyTimes.count = 0;
  EXPECT_EQ(evaluateAt(node, 0.5).error, "Interpolate expression has no keys.");
  // Puts the count back, so that the node is destroyed as the parser left it.
  node->keyTimes.count = 2;
}

}  // namespace
}  // namespace LmUtils
