/*
 * Checks the Object and Property wrappers that a parser hands out after reading a scene from
 * memory. Each test parses a short text, finds an object by name and then its properties, and
 * looks at enumeration, evaluation, keys, errors or references. The wrappers come from the parser
 * and no test deletes them, so the ParserHolder has to stay alive while they are used. The two
 * collector callbacks record names in call order, and their return value tells the enumeration
 * whether to go on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lmutils/scene/model/PropertyValue.h"
#include "lmutils/scenefile/Object.h"
#include "lmutils/scenefile/Parser.h"
#include "lmutils/scenefile/Property.h"
#include "lmutils/scenefile/SceneCallbacks.h"

namespace LmUtils {
namespace testing {
namespace {

struct ParserDeleter {
  void operator()(Parser* parser) const { deleteDefaultLmSceneParser(parser); }
};
using ParserHolder = std::unique_ptr<Parser, ParserDeleter>;

// The time is set before the parse because a property is keyed at the time in force when its text
// is read. A failed parse is a non-fatal failure that shows the parser's message, and the parser
// is still returned.
ParserHolder parse(const char* objectText, double time = 0.0) {
  ParserHolder parser(newDefaultLmSceneParser());
  parser->setTimeOptions(0, time);
  EXPECT_EQ(parser->parseBuffer(CharString(objectText), nullptr, nullptr, nullptr, 0), 1)
      << parser->getLastError().message.ptr();
  return parser;
}

std::string objectText(const char* s) {
  return s != nullptr ? s : "";
}

class NameCollector : public EnumPropCallback {
 public:
  explicit NameCollector(int answer = 1) : answer(answer) {}
  int proc(Property* property) override {
    names.push_back(objectText(property->getName()));
    return answer;
  }
  // Returned from every proc call: 1 goes on, 0 stops the enumeration after the current property.
  int answer;
  std::vector<std::string> names;
};

class DependentCollector : public DependentCallback {
 public:
  int proc(Object* object, Property* property) override {
    names.push_back(objectText(object->getName()) + "." + objectText(property->getName()));
    return 1;
  }
  std::vector<std::string> names;
};

TEST(ParsedObjectsTest, PropertiesAreEnumeratedInTheOrderOfDefinition) {
  ParserHolder parser = parse("A obj { a = 1; b = 2; c = 3; }");
  Object* object = parser->findObject("obj");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(objectText(object->getType()), "A");
  EXPECT_EQ(object->getNumProperties(), 3);
  NameCollector all;
  EXPECT_EQ(object->enumProperties(&all), 3);
  EXPECT_EQ(all.names, (std::vector<std::string>{"a", "b", "c"}));
  NameCollector stop(0);
  // The call that answers 0 still counts, hence 1 and not 0.
  EXPECT_EQ(object->enumProperties(&stop), 1);
  EXPECT_EQ(stop.names, (std::vector<std::string>{"a"}));
}

TEST(ParsedObjectsTest, FindPropertyIsCaseSensitive) {
  ParserHolder parser = parse("A obj { a = 1; }");
  Object* object = parser->findObject("obj");
  EXPECT_EQ(object->findProperty("A"), nullptr);
  ASSERT_NE(object->findProperty("a"), nullptr);
  PropertyValue value;
  EXPECT_EQ(object->getPropertyValue("a", value, 0.0), 1);
  EXPECT_EQ(value.getDouble(), 1.0);
  // A name that does not exist gives 0 without recording an error, unlike a property whose
  // evaluation fails.
  EXPECT_EQ(object->getPropertyValue("none", value, 0.0), 0);
  EXPECT_EQ(object->getLastError().message.ptr(), nullptr);
}

TEST(ParsedObjectsTest, FailedEvaluationsAreReportedWithThePropertysPlace) {
  struct Case {
    const char* value;
    const char* messageStart;
  };
  const Case cases[] = {
      {"\"s\" * 2", "Property \"p\": "},
      // A number has no elements; its exception carries no message, so the wrapper gives one.
      {"obj.n[0]", "Property \"p\": Value has no elements"},
      {"obj.p", "Property \"p\": "},
  };
  for (const Case& c : cases) {
    const std::string scene = std::string("A obj {\n n = 5;\n p = ") + c.value + ";\n}\n";
    ParserHolder parser = parse(scene.c_str());
    Object* object = parser->findObject("obj");
    Property* property = object->findProperty("p");
    PropertyValue value;
    EXPECT_EQ(property->getValue(value, 0.0, 0), 0) << c.value;
    const ParseError error = property->getLastError();
    const std::string message = objectText(error.message.ptr());
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(message.rfind(c.messageStart, 0), 0u) << c.value << ": " << message;
    EXPECT_GT(message.size(), std::string("Property \"p\": ").size()) << c.value;
    EXPECT_EQ(error.line, 3) << c.value;
    EXPECT_EQ(objectText(error.file.ptr()), "RAM Buffer") << c.value;
    // The object's own call fails too and passes on the property's message and line.
    EXPECT_EQ(object->getPropertyValue("p", value, 0.0), 0);
    EXPECT_EQ(objectText(object->getLastError().message.ptr()), message);
    EXPECT_EQ(object->getLastError().line, 3);
  }
}

TEST(ParsedObjectsTest, KeysAndListLengths) {
  // The (time, value) pairs are written out of order; the keys come back sorted by time as 0, 1,
  // 2.
  ParserHolder parser = parse(
      "A obj { k = interpolate((2, 0), (0, 1), (1, 5)); c = 4; l = ListInt(1, 2, 3); }");
  Object* object = parser->findObject("obj");
  Property* k = object->findProperty("k");
  Property* c = object->findProperty("c");
  EXPECT_EQ(k->getNumKeys(), 3);
  EXPECT_EQ(k->getKeyTime(0), 0.0);
  EXPECT_EQ(k->getKeyTime(1), 1.0);
  EXPECT_EQ(k->getKeyTime(2), 2.0);
  // An index outside 0 to 2 gives 0.0, which is also the time of key 0, so a caller needs
  // getNumKeys to tell them apart.
  EXPECT_EQ(k->getKeyTime(5), 0.0);
  EXPECT_EQ(k->getKeyTime(-1), 0.0);
  EXPECT_EQ(c->getNumKeys(), 0);
  EXPECT_EQ(c->getKeyTime(0), 0.0);
  EXPECT_EQ(c->getListLength(0.0), -1);
  EXPECT_EQ(object->findProperty("l")->getListLength(0.0), 3);
  PropertyValue value;
  // option 1 takes a key instead of blending.
  EXPECT_EQ(k->getValue(value, 0.5, 0), 1);
  // Halfway between (0, 1) and (1, 5): 1 + 0.5 * (5 - 1) = 3.
  EXPECT_EQ(value.getDouble(), 3.0);
  EXPECT_EQ(k->getValue(value, 0.5, 1), 1);
  EXPECT_NE(value.getDouble(), 3.0);
}

TEST(ParsedObjectsTest, SetValueReplacesTheExpression) {
  ParserHolder parser = parse("A obj { p = 1 + 1; }");
  Property* p = parser->findObject("obj")->findProperty("p");
  EXPECT_EQ(p->setValue(PropertyValue(7.5)), 1);
  PropertyValue value;
  ASSERT_EQ(p->getValue(value, 0.0, 0), 1);
  EXPECT_EQ(value.getDouble(), 7.5);
}

TEST(ParsedObjectsTest, DependentsAreTheReferrers) {
  ParserHolder parser = parse("A a { p = b.q + b.q; r = b.q; } B b { q = 2; }");
  DependentCollector dependents;
  // Each reference counts, not each property: p names b.q twice and r once, so 3.
  EXPECT_EQ(parser->findObject("b")->findProperty("q")->enumDependents(&dependents), 3);
  std::sort(dependents.names.begin(), dependents.names.end());
  EXPECT_EQ(dependents.names, (std::vector<std::string>{"a.p", "a.p", "a.r"}));
}

TEST(ParsedObjectsTest, AReferenceToARedefinedPropertyFollowsTheMerge) {
  ParserHolder parser = parse("A a { x = 1; }", 0.0);
  // The second text is read at time 1, so x holds 1 at time 0 and 2 at time 1, and y at 0.5 reads
  // 1.5.
  parser->setTimeOptions(0, 1.0);
  ASSERT_EQ(parser->parseBuffer(CharString("A a { x = 2; } B b { y = a.x; }"), nullptr, nullptr, nullptr, 0), 1);
  PropertyValue value;
  ASSERT_EQ(parser->findObject("b")->findProperty("y")->getValue(value, 0.5, 0), 1);
  EXPECT_DOUBLE_EQ(value.getDouble(), 1.5);
  DependentCollector dependents;
  // The reference in b.y must be attached to the property that survives the merge, or x would have
  // no dependents.
  EXPECT_EQ(parser->findObject("a")->findProperty("x")->enumDependents(&dependents), 1);
  EXPECT_EQ(dependents.names, (std::vector<std::string>{"b.y"}));
}

TEST(ParsedObjectsTest, ReferencesToADeletedObjectFailAsBadReferences) {
  ParserHolder parser = parse("A a { x = 1; y = b.q; } B b { q = a.x; }");
  // Deleting a breaks q's reference to a.x and also removes a.y, the one referrer of b.q.
  ASSERT_EQ(parser->deleteObject("a"), 1);
  Property* q = parser->findObject("b")->findProperty("q");
  PropertyValue value;
  EXPECT_EQ(q->getValue(value, 0.0, 0), 0);
  EXPECT_NE(objectText(q->getLastError().message.ptr()).find("Unresolved reference"), std::string::npos);
  DependentCollector dependents;
  EXPECT_EQ(q->enumDependents(&dependents), 0);
}

}  // namespace
}  // namespace testing
}  // namespace LmUtils
