// The four operators by the kinds of their operands, written in the comments in lmscene syntax.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ExpressionFixture.h"

namespace LmUtils {
namespace testing {
namespace {

using ArithmeticTest = ExpressionTest;

// Operator codes passed to bin; the test with 99 uses a code that is none of these four.
constexpr int kSum = token_plus;
constexpr int kSub = token_minus;
constexpr int kDiv = token_divide;
constexpr int kMul = token_multiply;

// Reads a list whose items are PropertyValue, as lists built from expressions give. The typed int
// list further down is read with getList<int> instead.
std::vector<double> numbersOf(const PropertyValue& v) {
  std::vector<double> out;
  const PtrArray<PropertyValue> items = v.getList<PropertyValue>();
  for (int i = 0; i < items.count; ++i) out.push_back(items.data[i].getDouble());
  return out;
}

// Division by zero is not an error for numbers: 1 / 0 gives infinity and 0 / 0 gives NaN. An
// operator code that is not known yields a value of type pv_none.
TEST_F(ArithmeticTest, NumbersFollowFloatingPointRules) {
  EXPECT_EQ(eval(bin(kDiv, num(7), num(2))).getDouble(), 3.5);
  EXPECT_EQ(eval(bin(kDiv, num(1), num(0))).getDouble(), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(eval(bin(kDiv, num(0), num(0))).getDouble()));
  EXPECT_EQ(eval(bin(kSub, num(1), num(3))).getDouble(), -2.0);
  EXPECT_EQ(eval(bin(kMul, num(1.5), num(4))).getDouble(), 6.0);
  EXPECT_EQ(eval(bin(99, num(1), num(1))).getType(), pv_none);
}

TEST_F(ArithmeticTest, ValuesByKind) {
  // Vector(1,2,3) * Vector(4,5,6) = 4 + 10 + 18
  EXPECT_EQ(eval(bin(kMul, vec(1, 2, 3), vec(4, 5, 6))).getDouble(), 32.0);
  // Scaling a vector by a number works from either side, whereas two vectors multiply to a single
  // number.
  expectPoint(eval(bin(kMul, vec(1, 0, 0), num(2))), 2, 0, 0);
  expectPoint(eval(bin(kMul, num(2), vec(1, 0, 0))), 2, 0, 0);
  expectPoint(eval(bin(kDiv, vec(2, 4, 8), num(2))), 1, 2, 4);
  expectPoint(eval(bin(kSub, vec(2, 4, 8), vec(1, 1, 1))), 1, 3, 7);
  // Color(1,1,1) + Color(1,1,1)
  const Color c = eval(bin(kSum, color(1, 1, 1), color(1, 1, 1))).getColor();
  EXPECT_EQ(c.r, 2.0f);
  EXPECT_EQ(c.b, 2.0f);
  // Two colors multiply component by component, so b is 3 * 2 = 6, unlike the dot product of two
  // vectors.
  EXPECT_EQ(eval(bin(kMul, color(1, 2, 3), color(2, 2, 2))).getColor().b, 6.0f);
  // AColor(1,1,1,1) / 2
  const AColor half = eval(bin(kDiv, acolor(1, 1, 1, 1), num(2))).getAColor();
  EXPECT_EQ(half.r, 0.5f);
  EXPECT_EQ(half.a, 0.5f);
  // Vector(1,0,0) * Matrix(a, b, c) = (a.x, b.x, c.x)
  expectPoint(eval(bin(kMul, vec(1, 0, 0), matrix(vec(1, 2, 3), vec(4, 5, 6), vec(7, 8, 9)))), 1, 4, 7);
  // Matrix(a, b, c) * Matrix(identity) keeps a, b, c; * 2 doubles every component.
  const Matrix m = eval(bin(kMul, matrix(vec(1, 2, 3), vec(4, 5, 6), vec(7, 8, 9)), identity())).getMatrix();
  // The arguments of the matrix become its columns: col[1] is (4, 5, 6), so its y is 5.
  EXPECT_EQ(m.col[1].y, 5.0f);
  EXPECT_EQ(eval(bin(kMul, num(2), matrix(vec(1, 2, 3), vec(4, 5, 6), vec(7, 8, 9)))).getMatrix().col[2].z, 18.0f);
  // Transform(M, o) * Vector(0,0,0) = o; Vector(0,0,0) * Transform(identity, o) = o, not -o.
  expectPoint(eval(bin(kMul, transform(matrix(vec(2, 0, 0), vec(0, 2, 0), vec(0, 0, 2)), vec(1, 2, 3)),
                       vec(0, 0, 0))),
              1, 2, 3);
  expectPoint(eval(bin(kMul, vec(0, 0, 0), transform(identity(), vec(1, 2, 3)))), 1, 2, 3);
  // Transform(2·I, (1,0,0)) * Transform(I, (0,1,0)): matrix 2·I, offset 2·(0,1,0) + (1,0,0).
  const TraceTransform tt = eval(bin(kMul, transform(matrix(vec(2, 0, 0), vec(0, 2, 0), vec(0, 0, 2)), vec(1, 0, 0)),
                                     transform(identity(), vec(0, 1, 0))))
                                .getTransform();
  EXPECT_EQ(tt.matrix.col[0].x, 2.0f);
  EXPECT_EQ(tt.offset[0], 1.0);
  EXPECT_EQ(tt.offset[1], 2.0);
  // Adding transforms adds their offsets, so the third component is 3 + 1 = 4, while multiplying
  // them applies one to the other.
  EXPECT_EQ(eval(bin(kSum, transform(identity(), vec(1, 2, 3)), transform(identity(), vec(1, 1, 1))))
                .getTransform()
                .offset[2],
            4.0);
}

TEST_F(ArithmeticTest, ListsJoin) {
  // List(1) + List(2, 3) and List(1, 2) + 3
  EXPECT_EQ(numbersOf(eval(bin(kSum, list({num(1)}), list({num(2), num(3)})))), (std::vector<double>{1, 2, 3}));
  // A number on the right is appended as one more item. The reverse, a number plus a list, is
  // among the failing pairs below.
  EXPECT_EQ(numbersOf(eval(bin(kSum, list({num(1), num(2)}), num(3)))), (std::vector<double>{1, 2, 3}));
  // Typed lists of one kind join.
  auto* a = new ListTypeExpressionAST<int>;
  auto* b = new ListTypeExpressionAST<int>;
  a->valuesFlag = b->valuesFlag = 1;
  // The typed lists are filled by hand, so their arrays must be allocated before the items are
  // written.
  allocateList(a->values, 2);
  allocateList(b->values, 1);
  a->values.data[0] = 1;
  a->values.data[1] = 2;
  b->values.data[0] = 3;
  const PtrArray<int> joined = eval(bin(kSum, a, b)).getList<int>();
  ASSERT_EQ(joined.count, 3);
  EXPECT_EQ(joined.data[2], 3);
  EXPECT_EQ(a->values.count, 2);  // the operands are not changed
}

// Support depends on the order and on the operator, not just on the two kinds. A vector times a
// matrix works but a matrix times a vector does not, and an AColor can be divided by a number but
// not multiplied by one. The message names the operator alone, so it is the same for each
// unsupported pair of that operator.
TEST_F(ArithmeticTest, PairsOutsideTheTablesFail) {
  const std::vector<std::pair<ExpressionAST*, std::string>> cases = {
      {bin(kSub, color(1, 1, 1), color(1, 1, 1)), "Unable to subtract."},
      {bin(kMul, acolor(1, 1, 1, 1), num(2)), "Unable to multiply."},
      {bin(kMul, matrix(vec(1, 0, 0), vec(0, 1, 0), vec(0, 0, 1)), vec(1, 0, 0)), "Unable to multiply."},
      {bin(kSum, num(3), list({num(1), num(2)})), "Unable to sum."},
      {bin(kSum, str("a"), str("b")), "Unable to sum."},
      {bin(kDiv, transform(identity(), vec(0, 0, 0)), num(2)), "Unable to divide."},
      {bin(kDiv, num(1), vec(1, 1, 1)), "Unable to divide."},
  };
  for (const auto& [tree, message] : cases) EXPECT_EQ(failure(tree), message);
}

TEST_F(ArithmeticTest, RuntimeValuesResolveThroughTheirProperty) {
  define("obj", "v", num(2));
  // obj::v + 1 and 1 + obj::v
  EXPECT_EQ(eval(bin(kSum, runtime("obj", "v"), num(1))).getDouble(), 3.0);
  // The runtime value is 2 here, so 1 - 2 = -1 also shows that resolving the right operand does
  // not swap the two.
  EXPECT_EQ(eval(bin(kSub, num(1), runtime("obj", "v"))).getDouble(), -1.0);
  EXPECT_EQ(eval(bin(kMul, runtime("obj", "v"), runtime("obj", "v"))).getDouble(), 4.0);
  EXPECT_EQ(failure(bin(kSum, runtime("obj", "w"), num(1))), "Unable to resolve runtime value 'w'");
  // The message names the property even when it is the object that cannot be found.
  EXPECT_EQ(failure(bin(kSum, num(1), runtime("nobody", "v"))), "Unable to resolve runtime value 'v'");
  // A property that fails makes the runtime value fail.
  define("obj", "bad", bin(kSum, str("a"), num(1)));
  // The inner failure, a string plus a number, is replaced by the message about the runtime value,
  // so the caller does not see "Unable to sum." here.
  EXPECT_EQ(failure(bin(kSum, runtime("obj", "bad"), num(1))), "Unable to resolve runtime value 'bad'");
}

TEST_F(ArithmeticTest, RuntimeValuesThatResolveEachOtherFail) {
  // a.x = b::y + 1; b.y = a::x + 1
  define("a", "x", bin(kSum, runtime("b", "y"), num(1)));
  define("b", "y", bin(kSum, runtime("a", "x"), num(1)));
  PropertyValue out;
  // Resolving x needs y, which needs x again. The result must be 0 for failure, reached without
  // using up the stack.
  EXPECT_EQ(parser.findObject("a")->getPropertyValue("x", out, 0), 0);
  // c.p = d::q; d.q = c::p: each step yields another runtime value.
  define("c", "p", runtime("d", "q"));
  define("d", "q", runtime("c", "p"));
  // Just the fact of a failure is checked, not its text, since "(none)" is compared as the answer
  // that must not come back.
  EXPECT_NE(failure(bin(kSum, runtime("c", "p"), num(1))), "(none)");
  // The depth must be back at zero after the failures above; a level left behind would count
  // against later evaluations.
  EXPECT_EQ(EvaluationGuard::depth(), 0);
}

TEST_F(ArithmeticTest, AMillionTermSumIsEvaluatedAndReleased) {
  // 1 + 1 + ... + 1, nested to the left as the parser builds it.
  ExpressionAST* chain = num(1);
  // Each step wraps the previous tree as the left operand, so the tree is about a million levels
  // deep. One recursive call per level could exhaust the stack, in evaluation as well as in
  // release.
  for (int i = 1; i < 1000000; ++i) chain = bin(kSum, chain, num(1));
  EXPECT_EQ(eval(chain).getDouble(), 1000000.0);
  // And nested to the right, released on its own.
  ExpressionAST* right = num(1);
  for (int i = 1; i < 1000000; ++i) right = bin(kSub, num(1), right);
  // Taken just before the release, so numbers still alive from elsewhere cancel out. The right
  // tree holds its first number and 999999 more, which makes the drop exactly 1000000.
  const int live = pools.numberPool.liveCount;
  right->release();
  EXPECT_EQ(pools.numberPool.liveCount, live - 1000000);
}

}  // namespace
}  // namespace testing
}  // namespace LmUtils
