// Evaluation of expression trees, written in the comments in lmscene syntax.
#include <gtest/gtest.h>

#include <cmath>

#include "ExpressionFixture.h"

namespace LmUtils {
namespace testing {
namespace {

using CalculationVisitorTest = ExpressionTest;

// Building a std::string from a null pointer is undefined, so a CharString without text is read as
// "".
std::string textOf(const CharString& s) { return s.ptr() != nullptr ? s.ptr() : ""; }

// Vector components and transform offsets keep double precision, while Color components are
// narrowed to float, which is why 0.1f is expected there. The string item must carry the directory
// that str() gave it. The object ID needs 33 bits, so a cut to 32 would show.
TEST_F(CalculationVisitorTest, ConstructorsGiveTheirKinds) {
  const PropertyValue v = eval(vec(0.1, 0.2, 0.3));
  expectPoint(v, 0.1, 0.2, 0.3);  // doubles kept
  const PropertyValue c = eval(color(0.1, 0.2, 0.3));
  ASSERT_EQ(c.getType(), pv_color);
  EXPECT_EQ(c.getColor().r, 0.1f);
  EXPECT_EQ(eval(acolor(1, 2, 3, 4)).getAColor().a, 4.0f);
  const PropertyValue t = eval(transform(identity(), vec(1, 2, 1e10)));
  ASSERT_EQ(t.getType(), pv_transform);
  EXPECT_EQ(t.getTransform().offset[2], 1e10);
  const PropertyValue l = eval(list({num(1), str("a")}));
  ASSERT_EQ(l.getType(), pv_list);
  const PtrArray<PropertyValue> items = l.getList<PropertyValue>();
  ASSERT_EQ(items.count, 2);
  EXPECT_EQ(items.data[1].getType(), pv_string);
  EXPECT_EQ(textOf(items.data[1].getDirectory()), "C:\\dir");
  EXPECT_EQ(eval(pools.newObjectID(0x123456789ull)).getObjectID(), 0x123456789ull);
}

// Negating a Transform flips the sign of every matrix entry and of the offset; it does not invert
// the transform. The inverse of this one would keep the identity matrix and change only the
// offset.
TEST_F(CalculationVisitorTest, NegationByKind) {
  // -Color(1, 2, 3)
  const Color c = eval(neg(color(1, 2, 3))).getColor();
  EXPECT_EQ(c.r, -1.0f);
  EXPECT_EQ(c.g, -2.0f);
  EXPECT_EQ(c.b, -3.0f);
  // -Matrix(Vector(1, 2, 3), Vector(4, 5, 6), Vector(7, 8, 9))
  const Matrix m = eval(neg(matrix(vec(1, 2, 3), vec(4, 5, 6), vec(7, 8, 9)))).getMatrix();
  const float expected[9] = {-1, -2, -3, -4, -5, -6, -7, -8, -9};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m.col[i].x, expected[3 * i]);
    EXPECT_EQ(m.col[i].y, expected[3 * i + 1]);
    EXPECT_EQ(m.col[i].z, expected[3 * i + 2]);
  }
  // -Transform(identity, Vector(1, 2, 3))
  const TraceTransform t = eval(neg(transform(identity(), vec(1, 2, 3)))).getTransform();
  EXPECT_EQ(t.matrix.col[0].x, -1.0f);
  EXPECT_EQ(t.offset[2], -3.0);
  // -AColor(1, 1, 1, 1) and -List(1) stay as they are.
  EXPECT_EQ(eval(neg(acolor(1, 1, 1, 1))).getAColor().r, 1.0f);
  const PropertyValue l = eval(neg(list({num(1)})));
  ASSERT_EQ(l.getType(), pv_list);
  EXPECT_EQ(l.getList<PropertyValue>().data[0].getDouble(), 1.0);
  // -obj::v is neither resolved nor negated.
  EXPECT_EQ(eval(neg(runtime("obj", "v"))).getType(), pv_object_output);
  EXPECT_EQ(eval(neg(num(2))).getDouble(), -2.0);
}

// The first argument of newVector() selects the kind, and the message follows it: 3 is reported as
// Vector, 5 as Color. The trees get an owner only when failure() evaluates them, so each one in
// the table has to go through the loop.
TEST_F(CalculationVisitorTest, ConstructorErrors) {
  const std::vector<std::pair<ExpressionAST*, std::string>> cases = {
      {matrix(vec(1, 0, 0), vec(0, 1, 0), num(1)), "Matrix expected to contain vectors only"},
      {transform(transform(identity(), vec(0, 0, 0)), vec(0, 0, 0)),
       "First element of transformation expected to be Matrix"},
      {transform(identity(), num(1)), "Transformation's offset expected to be Vector"},
      {pools.newVector(3, num(1), str("a"), num(3)), "Vector expected to contain numbers only"},
      {pools.newVector(5, num(1), vec(1, 1, 1), num(3)), "Color expected to contain numbers only"},
      {pools.newAColor(num(1), num(1), num(1), color(1, 1, 1)), "AColor expected to contain numbers only"},
  };
  for (const auto& [tree, message] : cases) EXPECT_EQ(failure(tree), message);
}

// Indices are cut towards zero before the range check: 1.9 selects item 1, and -0.5 becomes 0 and
// selects the first item, while -2 is out of range. 1e12 must appear in full in the message, so it
// may not pass through a 32-bit integer on the way, and NaN is refused as well.
TEST_F(CalculationVisitorTest, ElementAccessSelectsOnTheTree) {
  PropertyAST* p = define("obj", "p", list({num(10), num(20), num(30)}));
  struct Case {
    double index;
    std::string result;  // the number, or the failure
  };
  for (const Case& c : {Case{1.9, "20"}, Case{-0.5, "10"}, Case{0, "10"}, Case{2, "30"},
                        Case{3, "Array index 3 is out of range."}, Case{-2, "Array index -2 is out of range."},
                        Case{1e12, "Array index 1000000000000 is out of range."},
                        Case{NAN, "Array index nan is out of range."}}) {
    // Value and failure are compared with the same string, so an index that wrongly succeeds, or
    // wrongly fails, shows up as a mismatch.
    try {
      const PropertyValue v = eval(at(ref(p), {num(c.index)}));
      EXPECT_EQ(std::to_string(int(v.getDouble())), c.result) << c.index;
    } catch (const InvalidOpException& e) {
      EXPECT_EQ(std::string(e.getMessage()), c.result) << c.index;
    }
  }
  EXPECT_EQ(failure(at(ref(p), {str("a")})), "Array indexer expected to evaluate to a number.");

  // obj.q = List(10, sqrt(-1) + "x", 30): obj.q[2] never evaluates the second item.
  auto* root = new BuiltinFunctionAST;
  // sqrt(-1) yields a NaN number and adding a string to it fails, so this item throws if it is
  // ever evaluated. The check on the whole list further down proves that it does; without it, the
  // successful access to item 2 would show nothing.
  root->functionId = findBuiltinFunction("sqrt", &root->argumentCount);
  root->arguments[0] = num(-1);
  PropertyAST* q = define("obj", "q", list({num(10), bin(token_plus, root, str("x")), num(30)}));
  EXPECT_EQ(eval(at(ref(q), {num(2)})).getDouble(), 30.0);
  EXPECT_NE(failure(ref(q)), "(none)");

  // obj.t = Transform(m, Vector(1, 2, 3)): obj.t.offset and obj.t[1][2].
  PropertyAST* t = define("obj", "t", transform(identity(), vec(1, 2, 3)));
  // A Transform has two elements, the matrix at 0 and the offset at 1. A second index goes into
  // the element chosen by the first, so [1][2] is the offset's z.
  expectPoint(eval(at(ref(t), {num(1)})), 1, 2, 3);
  EXPECT_EQ(eval(at(ref(t), {num(1), num(2)})).getDouble(), 3.0);
  EXPECT_EQ(failure(at(ref(t), {num(2)})), "Array index 2 is out of range.");

  // obj.v = -Vector(1, 2, 3): the element is the operand's, not negated.
  PropertyAST* v = define("obj", "v", neg(vec(1, 2, 3)));
  EXPECT_EQ(eval(at(ref(v), {num(1)})).getDouble(), 2.0);
  expectPoint(eval(ref(v)), -1, -2, -3);

  // obj.n = 5: obj.n[0] has no elements.
  PropertyAST* n = define("obj", "n", num(5));
  EXPECT_THROW(eval(at(ref(n), {num(0)})), NotIndexableException);
}

TEST_F(CalculationVisitorTest, ObjectNamesAndRuntimeValues) {
  define("box", "p", num(1));
  auto* known = pools.newObjectReference(CharString("box"));
  // Evaluation looks the name up through this pointer. It is set by hand because no
  // DecorationVisitor walks these trees.
  known->parser = &parser;
  const PropertyValue k = eval(known);
  ASSERT_EQ(k.getType(), pv_object);
  EXPECT_EQ(k.getObject(), parser.findObject("box"));

  // A name that matches no object is not an error: the result holds the name instead of an object.
  auto* unknown = pools.newObjectReference(CharString("nobody"));
  unknown->parser = &parser;
  const PropertyValue u = eval(unknown);
  ASSERT_EQ(u.getType(), pv_object_name);
  EXPECT_EQ(textOf(u.getString()), "nobody");

  // A runtime value is not computed here; the result carries the object and the output's name. For
  // an unknown object the pointer is null and evaluation still succeeds.
  const PropertyValue r = eval(runtime("box", "out"));
  ASSERT_EQ(r.getType(), pv_object_output);
  EXPECT_EQ(r.getRuntimeValue().object, parser.findObject("box"));
  EXPECT_EQ(textOf(r.getRuntimeValue().outputName), "out");
  EXPECT_EQ(eval(runtime("nobody", "out")).getRuntimeValue().object, nullptr);
}

TEST_F(CalculationVisitorTest, PropertyReferencesFollowTheirTarget) {
  PropertyAST* a = define("obj", "a", num(4));
  PropertyAST* b = define("obj", "b", bin(token_multiply, ref(a), num(2)));
  EXPECT_EQ(eval(ref(b)).getDouble(), 8.0);
  // The property pointer is left unset, as in a reference that was never bound. Evaluation reports
  // this with BadRefException and does not search by name.
  auto* unresolved = new PropertyReferenceAST;
  unresolved->objectName = "obj";
  unresolved->propertyName = "zz";
  EXPECT_THROW(eval(unresolved), BadRefException);
  // A property without a value evaluates to pv_none and does not fail.
  PropertyAST* empty = define("obj", "e", nullptr);
  EXPECT_EQ(eval(ref(empty)).getType(), pv_none);
}

TEST_F(CalculationVisitorTest, ReferencesBackToThePropertyFailWithoutExhaustingTheStack) {
  // obj.self = obj.self + 1
  PropertyAST* self = define("obj", "self", nullptr);
  // The property has to exist before ref() can point at it, so it is defined empty and gets its
  // value afterwards.
  self->value = bin(token_plus, ref(self), num(1));
  EXPECT_EQ(failure(ref(self)), "Property \"self\" refers to itself");
  // obj.p = obj.q; obj.q = obj.p
  PropertyAST* p = define("obj", "p", nullptr);
  PropertyAST* q = define("obj", "q", ref(p));
  p->value = ref(q);
  // Evaluation goes from p to q and back to p. The message names p because it is the first
  // property entered a second time.
  EXPECT_EQ(failure(ref(p)), "Property \"p\" refers to itself");
  // obj.r = obj.s[0]; obj.s = obj.r: element access that never reaches an element.
  PropertyAST* r = define("obj", "r", nullptr);
  PropertyAST* s = define("obj", "s", ref(r));
  r->value = at(ref(s), {num(0)});
  // Only some InvalidOpException is required here; the wording is left open.
  EXPECT_NE(failure(ref(r)), "(none)");
  // Through the property interface, the failure is the property's error.
  PropertyValue out;
  // FakeProperty::getValue() catches the exception, keeps its message and returns 0, which
  // getPropertyValue() passes on.
  EXPECT_EQ(parser.findObject("obj")->getPropertyValue("p", out, 0), 0);
}

TEST_F(CalculationVisitorTest, NestingBeyondTheLimitFails) {
  ExpressionAST* deep = num(1);
  // Ten levels beyond the limit, so the test does not depend on whether the limit itself is still
  // allowed.
  for (int i = 0; i < EvaluationGuard::kMaxDepth + 10; ++i) deep = neg(deep);
  EXPECT_EQ(failure(deep), "Expression nested too deeply to evaluate");
  // The depth has to return to 0 when the exception unwinds; a leftover count would leave later
  // evaluations less room.
  EXPECT_EQ(EvaluationGuard::depth(), 0);
  ExpressionAST* fine = num(1);
  for (int i = 0; i < 100; ++i) fine = neg(fine);
  // 100 negations are an even number, so the sign comes back to plus.
  EXPECT_EQ(eval(fine).getDouble(), 1.0);
}

}  // namespace
}  // namespace testing
}  // namespace LmUtils
