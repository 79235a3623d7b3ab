/*
 * Syntax tree nodes are exercised one class at a time: visitor dispatch, element counts, selection
 * by index, and rebuilding a property's value. The nodes come from the fixture's pools or from
 * new, and release() hands back either sort, together with the nodes below it. The list tests rest
 * on an index that is built at the first lookup and renewed after items were added. That makes a
 * reading call change the node, which is why lookups from several threads have a test of their
 * own.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "ExpressionFixture.h"

namespace LmUtils {
namespace testing {
namespace {

// Records which operation was called, and with which node.
class RecordingVisitor : public Visitor {
 public:
  void visitBinary(BinaryExpressionAST& n) override { hit("visitBinary", &n); }
  void visitNumber(NumberExpressionAST& n) override { hit("visitNumber", &n); }
  void visitBuiltinFunction(BuiltinFunctionAST& n) override { hit("visitBuiltinFunction", &n); }
  void visitList(ListExpressionAST& n) override { hit("visitList", &n); }
  void visitPropertyReference(PropertyReferenceAST& n) override { hit("visitPropertyReference", &n); }
  void visitArray(ArrayExpressionAST& n) override { hit("visitArray", &n); }
  void visitInterpolate(InterpolateExpressionAST& n) override { hit("visitInterpolate", &n); }
  void visitNegated(NegatedExpressionAST& n) override { hit("visitNegated", &n); }
  void visitVector(VectorExpressionAST& n) override { hit("visitVector", &n); }
  void visitMatrix(MatrixExpressionAST& n) override { hit("visitMatrix", &n); }
  void visitAColor(AColorExpressionAST& n) override { hit("visitAColor", &n); }
  void visitTransform(TransformExpressionAST& n) override { hit("visitTransform", &n); }
  void visitTransformHex(TransformHexExpressionAST& n) override { hit("visitTransformHex", &n); }
  void visitString(StringExpressionAST& n) override { hit("visitString", &n); }
  void visitObjectReference(ObjectReferenceAST& n) override { hit("visitObjectReference", &n); }
  void visitListVector(ListTypeExpressionAST<Vector>& n) override { hit("visitListVector", &n); }
  void visitListInt(ListTypeExpressionAST<int>& n) override { hit("visitListInt", &n); }
  void visitListColor(ListTypeExpressionAST<Color>& n) override { hit("visitListColor", &n); }
  void visitListFloat(ListTypeExpressionAST<float>& n) override { hit("visitListFloat", &n); }
  void visitListDouble(ListTypeExpressionAST<double>& n) override { hit("visitListDouble", &n); }
  void visitListTransform(ListTypeExpressionAST<TraceTransform>& n) override { hit("visitListTransform", &n); }
  void visitListString(ListTypeExpressionAST<CharString>& n) override { hit("visitListString", &n); }
  void visitRuntimeValue(RuntimeValueAST& n) override { hit("visitRuntimeValue", &n); }
  void visitObjectID(ObjectIDExpressionAST& n) override { hit("visitObjectID", &n); }

  // Keeps the node as a pointer to the common base, so that it can be compared with what the
  // factory returned.
  void hit(const char* name, ExpressionAST* node) {
    calls.push_back(name);
    nodes.push_back(node);
  }
  std::vector<std::string> calls;
  std::vector<ExpressionAST*> nodes;
};

using ASTTest = ExpressionTest;

TEST_F(ASTTest, AcceptCallsTheOperationOfItsClassWithTheNode) {
  // Factories instead of finished nodes, so that each node is made, visited and released in its
  // own round. The children are null where the factory takes nodes, as dispatch depends on the
  // class alone.
  const std::vector<std::pair<std::function<ExpressionAST*()>, const char*>> cases = {
      {[] { return new BinaryExpressionAST; }, "visitBinary"},
      {[this] { return pools.newNumber(1); }, "visitNumber"},
      {[] { return new BuiltinFunctionAST; }, "visitBuiltinFunction"},
      {[] { return new ListExpressionAST; }, "visitList"},
      {[] { return new PropertyReferenceAST; }, "visitPropertyReference"},
      {[] { return new ArrayExpressionAST; }, "visitArray"},
      {[this] { return pools.newInterpolate(); }, "visitInterpolate"},
      {[this] { return pools.newNegated(nullptr); }, "visitNegated"},
      {[this] { return pools.newVector(3, nullptr, nullptr, nullptr); }, "visitVector"},
      {[this] { return pools.newMatrix(nullptr, nullptr, nullptr); }, "visitMatrix"},
      {[this] { return pools.newAColor(nullptr, nullptr, nullptr, nullptr); }, "visitAColor"},
      {[this] { return pools.newTransform(nullptr, nullptr); }, "visitTransform"},
      {[this] { return pools.newTransformHex(SourcePosition(), 0); }, "visitTransformHex"},
      {[this] { return pools.newString(CharString("s"), CharString()); }, "visitString"},
      {[this] { return pools.newObjectReference(CharString("o")); }, "visitObjectReference"},
      {[] { return new ListTypeExpressionAST<Vector>; }, "visitListVector"},
      {[] { return new ListTypeExpressionAST<int>; }, "visitListInt"},
      {[] { return new ListTypeExpressionAST<Color>; }, "visitListColor"},
      {[] { return new ListTypeExpressionAST<float>; }, "visitListFloat"},
      {[] { return new ListTypeExpressionAST<double>; }, "visitListDouble"},
      {[] { return new ListTypeExpressionAST<TraceTransform>; }, "visitListTransform"},
      {[] { return new ListTypeExpressionAST<CharString>; }, "visitListString"},
      {[] { return new RuntimeValueAST; }, "visitRuntimeValue"},
      {[this] { return pools.newObjectID(1); }, "visitObjectID"},
  };
  // One case for each of the 24 operations in RecordingVisitor; a new node class needs an entry in
  // both places.
  ASSERT_EQ(cases.size(), 24u);
  for (const auto& [make, expected] : cases) {
    ExpressionAST* node = make();
    RecordingVisitor visitor;
    node->accept(visitor);
    // Has to stop the test on failure, since the next lines read the first entry of both vectors.
    ASSERT_EQ(visitor.calls.size(), 1u) << expected;
    EXPECT_EQ(visitor.calls[0], expected);
    EXPECT_EQ(visitor.nodes[0], node) << expected;
    node->release();
  }
}

TEST_F(ASTTest, GetCountIsMinusOneForValuesAndTheElementCountForLists) {
  auto* typed = new ListTypeExpressionAST<int>;
  // The array is filled directly here, so the flag that goes with it is set by hand too.
  typed->valuesFlag = 1;
  allocateList(typed->values, 5);
  // A vector has three components and a string three characters, yet both count as single values
  // and give -1. The two kinds of list give 2 and 5.
  const std::vector<std::pair<ExpressionAST*, int>> cases = {
      {num(1), -1}, {vec(1, 2, 3), -1}, {str("abc"), -1}, {list({num(1), num(2)}), 2}, {typed, 5},
  };
  for (const auto& [node, count] : cases) {
    EXPECT_EQ(node->getCount(0.0), count);
    node->release();
  }
}

TEST_F(ASTTest, GetElementSelectsOnTheTree) {
  ExpressionAST* offset = vec(1, 2, 3);
  ExpressionAST* t = transform(identity(), offset);
  // Index 1 of a transform is its offset, returned as the same node and not as a copy. An index
  // past the end gives null. The offset belongs to the transform and goes back with it.
  EXPECT_EQ(t->getElement(1), offset);
  EXPECT_EQ(t->getElement(2), nullptr);
  t->release();

  auto* v = static_cast<VectorExpressionAST*>(vec(1, 2, 3));
  ExpressionAST* negated = neg(v);
  EXPECT_EQ(negated->getElement(1), v->y);  // the component itself, not negated
  negated->release();

  ExpressionAST* n = num(1);
  // A number has no elements at all, which is reported by an exception, unlike the null for a bad
  // index above.
  EXPECT_THROW(n->getElement(0), NotIndexableException);
  n->release();
}

TEST(BuiltinTableTest, NamesAreMatchedExactly) {
  struct Case {
    const char* name;
    int id;
    int arguments;
  };
  for (const Case& c : {Case{"sqr", 4, 1}, Case{"pow2", 4, 1}, Case{"time", 1, 0}, Case{"uniform", 12, 2},
                        Case{"Sqr", 0, -7}, Case{nullptr, 0, -7}}) {
    // The -7 is a marker: an unknown or null name gives id 0 and must leave the argument count as
    // it was. "sqr" and "pow2" are two names for id 4, while "Sqr" is not found because case
    // matters.
    int arguments = -7;
    EXPECT_EQ(findBuiltinFunction(c.name, &arguments), c.id) << (c.name ? c.name : "null");
    EXPECT_EQ(arguments, c.arguments);
  }
  // The count may be left out by passing null.
  EXPECT_EQ(findBuiltinFunction("pow", nullptr), 10);
}

TEST_F(ASTTest, SetValueRebuildsTheValueFromPooledNodes) {
  PropertyAST* p = define("obj", "p", num(1));
  ASSERT_EQ(p->setValue(PropertyValue(Color{0.5f, 0.25f, 1.0f})), 1);
  auto* node = dynamic_cast<VectorExpressionAST*>(p->value);
  ASSERT_NE(node, nullptr);
  // The colour is held in a vector node, and evaluation gives a colour back, so the kind has to
  // tell it from a plain vector.
  EXPECT_EQ(node->kind, 5);
  EXPECT_EQ(node->owner, &pools);
  const PropertyValue back = evalProperty(p);
  ASSERT_EQ(back.getType(), pv_color);
  EXPECT_EQ(back.getColor().g, 0.25f);

  TraceTransform t{};
  t.matrix.col[0] = {1, 2, 3};
  t.matrix.col[1] = {4, 5, 6};
  t.matrix.col[2] = {7, 8, 9};
  t.offset[0] = 1e10;
  ASSERT_EQ(p->setValue(PropertyValue(t)), 1);
  const TraceTransform back2 = evalProperty(p).getTransform();
  EXPECT_EQ(back2.matrix.col[2].y, 8.0f);
  EXPECT_EQ(back2.offset[0], 1e10);

  // Taken while the transform is in place: three columns of three numbers and an offset of three,
  // 12 number nodes in all.
  const int live = pools.numberPool.liveCount;
  PtrArray<int> ints;
  allocateList(ints, 2);
  // A list of ints cannot be rebuilt from nodes, so 0 is returned. The former value is not kept:
  // it has already been released, and the property then evaluates to pv_none.
  EXPECT_EQ(p->setValue(PropertyValue(ints)), 0);
  EXPECT_EQ(p->value, nullptr);
  EXPECT_EQ(pools.numberPool.liveCount, live - 12);  // the transform's numbers went back
  EXPECT_EQ(evalProperty(p).getType(), pv_none);
}

TEST_F(ASTTest, AListIndexIsRebuiltWhenItemsWereAdded) {
  ExpressionAST* a = num(1);
  ExpressionAST* b = num(2);
  auto* l = static_cast<ListExpressionAST*>(list({a, b}));
  EXPECT_EQ(l->getElement(1), b);
  // The first lookup has built the index for two items. The item added next makes it out of date,
  // and the following lookup renews it with three.
  EXPECT_EQ(l->indexSize, 2);
  ExpressionAST* c = num(3);
  l->addItem(c);
  EXPECT_EQ(l->getElement(2), c);
  EXPECT_EQ(l->indexSize, 3);
  EXPECT_EQ(l->getElement(3), nullptr);
  // A negative index gives null, just like one past the end.
  EXPECT_EQ(l->getElement(-1), nullptr);
  l->release();
}

TEST_F(ASTTest, ListsAreIndexedSafelyFromSeveralThreads) {
  std::vector<ExpressionAST*> items;
  // No lookup is made before the threads start, so the list has no index yet and all eight may try
  // to build it at once.
  auto* l = static_cast<ListExpressionAST*>(list({}));
  for (int i = 0; i < 64; ++i) {
    items.push_back(num(i));
    l->addItem(items.back());
  }
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run. Each
    // thread adds to its own element of wrong, so the counters need no lock, and they are read
    // after all threads have been joined.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round)
        for (int i = 0; i < 64; ++i) wrong[t] += l->getElement(i) != items[i];
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
  l->release();
}

}  // namespace
}  // namespace testing
}  // namespace LmUtils
