/*
 * Checks how a write to one parameter value spreads to values whose properties depend on it. SetUp
 * ties each plug-in name and property name to a value through a scene entry. A test then lists the
 * dependents of a property as pairs of object and property, writes through A with setDouble, and
 * reads the evaluation counts and what B ended up holding.
 */
#include "lmutils/scene/model/UpdateDependents.h"

#include <gtest/gtest.h>

#include <vector>

#include "ParamValueDoubles.h"
#include "lmutils/scene/model/ParamValue.h"

using namespace LmUtils;
using namespace ParamValueDoubles;

namespace {

// Value A follows property "a" of plug-in "nodeA"; value B follows property "b" of plug-in "nodeB", whose
// expression is taken to refer to a and evaluates to 11.
class UpdateDependentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scene.logging = false;
    a.name = "a";
    a.value = PropertyValue(1.0);
    b.name = "b";
    b.value = PropertyValue(11.0);
    A = pool.take();
    A->init(&scene, &a, nullptr, false);
    B = pool.take();
    B->init(&scene, &b, nullptr, false);
    scene.entries.push_back({"nodeA", &pluginA, "a", A});
    scene.entries.push_back({"nodeB", &pluginB, "b", B});
  }

  LinkedScene scene;
  ParamValuePool pool;
  FakeProperty a;
  FakeProperty b;
  LumoPlugin pluginA;
  LumoPlugin pluginB;
  NamedObject objectA{"nodeA"};
  NamedObject objectB{"nodeB"};
  ParamValue* A = nullptr;
  ParamValue* B = nullptr;
};

TEST_F(UpdateDependentsTest, AWriteReevaluatesItsDependentsWhichKeepTheirExpressions) {
  a.dependents.push_back({&objectB, &b});
  A->setDouble(2.0, 0, 0.0);
  EXPECT_EQ(a.writtenBack, 1);
  EXPECT_EQ(B->setState, 1);
  EXPECT_EQ(B->getDouble(0, 3.0), 11.0);
  // B holds the evaluated 11 with its writeBack flag still set, yet nothing was written to b, so
  // the expression there is not replaced by a number.
  EXPECT_EQ(b.writtenBack, 0);
  EXPECT_NE(B->flags & ParamValue::writeBack, 0u);
  EXPECT_EQ(b.lastOption, 0);
}

TEST_F(UpdateDependentsTest, DependentsThatCannotBeResolvedAreSkipped) {
  NamedObject unnamed(nullptr);
  NamedObject unknown("ghost");
  a.dependents.push_back({&unnamed, &b});
  a.dependents.push_back({&unknown, &b});
  a.dependents.push_back({&objectB, &b});
  A->setDouble(2.0, 0, 0.0);
  EXPECT_EQ(B->getDouble(0, 0.0), 11.0);
  // One evaluation for three pairs: those with a null name and an unknown name were passed over
  // without stopping the walk.
  EXPECT_EQ(b.evaluations, 1);

  // A null object ends the walk.
  FakeProperty c;
  // The null pair stands first, so the valid pair behind it is not reached and the count stays at
  // 1.
  c.dependents.push_back({nullptr, &b});
  c.dependents.push_back({&objectB, &b});
  ParamValue* C = pool.take();
  C->init(&scene, &c, nullptr, false);
  C->setDouble(1.0, 0, 0.0);
  EXPECT_EQ(b.evaluations, 1);
}

TEST_F(UpdateDependentsTest, DependentsAreWrittenAtTimeZeroWhateverTheTimeOfTheWrite) {
  a.dependents.push_back({&objectB, &b});
  A->setDouble(2.0, 0, 5.0);
  ASSERT_EQ(B->keys.count, 1);
  EXPECT_EQ(B->keys.timeAt(0), 0.0);
}

TEST_F(UpdateDependentsTest, PropertiesThatDependOnEachOtherStopAfterOneRound) {
  a.dependents.push_back({&objectB, &b});
  b.dependents.push_back({&objectA, &a});
  A->setDouble(2.0, 0, 0.0);
  EXPECT_EQ(b.evaluations, 1);
  // The loop is not followed back to a, so A keeps the 2.0 just written.
  EXPECT_EQ(a.evaluations, 0);
  EXPECT_EQ(A->getDouble(0, 0.0), 2.0);
  EXPECT_EQ(B->getDouble(0, 0.0), 11.0);
}

}  // namespace
