/*
 * Runs DecorationVisitor over parsed programs and checks what the walk leaves in the tree: bound
 * property references, a record of each referrer on the property referred to, parser pointers and
 * sorted interpolation keys. decorate() drives the visitor over the whole program and turns a
 * BadRefException into its message, so "" means that everything was bound. The tests then look
 * properties up by name and inspect their nodes directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "ParsedText.h"
#include "lmutils/base/Exception.h"
#include "lmutils/scenefile/DecorationVisitor.h"

namespace LmUtils {
namespace testing {
namespace {

// The walk as the parser front end runs it: every object in list order, every property in chain order.
// The message of the BadRefException, or "" when the walk went through.
std::string decorate(ProgramAST* program, Parser* parser = nullptr) {
  DecorationVisitor visitor;
  visitor.setProgram(program);
  visitor.setParser(parser);
  try {
    for (ObjectAST* object = program->head; object != nullptr; object = object->next) {
      // Object and property are set before accept(), because the visitor enters them as the
      // referrer in the records it makes. With a stale pair, a record would name the wrong
      // property.
      visitor.setObject(object);
      for (PropertyAST* property = object->firstProperty; property != nullptr; property = property->next) {
        visitor.setProperty(property);
        if (property->value != nullptr) property->value->accept(visitor);
      }
    }
  } catch (const BadRefException& e) {
    // The first reference that cannot be bound ends the walk, so later properties stay
    // undecorated.
    return e.getMessage();
  }
  return "";
}

int recordCount(PropertyAST* property) {
  int n = 0;
  for (ReferenceRecord* r = property->references; r != nullptr; r = r->next) ++n;
  return n;
}

TEST(DecorationVisitorTest, AllFieldsStartNull) {
  DecorationVisitor visitor;
  EXPECT_EQ(visitor.program, nullptr);
  EXPECT_EQ(visitor.parser, nullptr);
  EXPECT_EQ(visitor.object, nullptr);
  EXPECT_EQ(visitor.property, nullptr);
}

// The referrer stands before its target in the text, so binding may not depend on b having been
// walked already. The record lies on the target q and points back to a and p.
TEST(DecorationVisitorTest, BindsAReferenceToAnObjectFurtherDownAndRecordsTheReferrer) {
  ParsedText parsed("A a { p = b.q + 1; } B b { q = 2; }");
  ASSERT_NE(parsed.program, nullptr) << parsed.message();
  ASSERT_EQ(decorate(parsed.program), "");
  PropertyAST* p = ParsedText::property(parsed.object("a"), "p");
  PropertyAST* q = ParsedText::property(parsed.object("b"), "q");
  auto* sum = dynamic_cast<BinaryExpressionAST*>(p->value);
  ASSERT_NE(sum, nullptr);
  auto* reference = dynamic_cast<PropertyReferenceAST*>(sum->left);
  ASSERT_NE(reference, nullptr);
  EXPECT_EQ(reference->property, q);
  ASSERT_EQ(recordCount(q), 1);
  EXPECT_EQ(q->references->object, parsed.object("a"));
  EXPECT_EQ(q->references->property, p);
}

// Records are not merged: two references in one expression give q two records with the same object
// and property.
TEST(DecorationVisitorTest, EveryReferenceGivesItsOwnRecord) {
  ParsedText parsed("A a { p = b.q * b.q; } B b { q = 2; }");
  ASSERT_EQ(decorate(parsed.program), "");
  PropertyAST* q = ParsedText::property(parsed.object("b"), "q");
  ASSERT_EQ(recordCount(q), 2);
  for (ReferenceRecord* r = q->references; r != nullptr; r = r->next) {
    EXPECT_EQ(r->object, parsed.object("a"));
    EXPECT_EQ(r->property, ParsedText::property(parsed.object("a"), "p"));
  }
}

// A missing object and a missing property have different messages, and names are case-sensitive: Q
// does not find q. The last two cases place the reference inside a Vector and in the value of an
// interpolation key, so the walk has to reach nested expressions.
TEST(DecorationVisitorTest, UnboundReferencesFailWithTheirMessages) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"A a { p = c.q; }", "Could not find c object."},
      {"A a { p = b.Q; } B b { q = 1; }", "Could not find Q property of object b"},
      {"A a { p = Vector(1, b.r, 3); } B b { q = 1; }", "Could not find r property of object b"},
      {"A a { p = interpolate((0, 1), (1, z.q)); }", "Could not find z object."},
  };
  for (const Case& c : cases) {
    ParsedText parsed(c.text);
    ASSERT_NE(parsed.program, nullptr) << c.text << ": " << parsed.message();
    EXPECT_EQ(decorate(parsed.program), c.message) << c.text;
  }
}

// No object called missing or other exists, yet the walk succeeds. Unlike b.q, these nodes only
// receive the parser pointer here, and their names are not checked.
TEST(DecorationVisitorTest, ObjectReferencesAndRuntimeValuesGetTheParser) {
  ParsedText parsed("A a { p = missing; r = other::out; }");
  ASSERT_NE(parsed.program, nullptr) << parsed.message();
  // Only the address matters, as a value to compare with afterwards. No call may be made through
  // this pointer, so the test holds only while the walk just stores it.
  auto* parser = reinterpret_cast<Parser*>(&parsed);
  ASSERT_EQ(decorate(parsed.program, parser), "");
  auto* object = dynamic_cast<ObjectReferenceAST*>(ParsedText::property(parsed.object("a"), "p")->value);
  auto* runtime = dynamic_cast<RuntimeValueAST*>(ParsedText::property(parsed.object("a"), "r")->value);
  ASSERT_NE(object, nullptr);
  ASSERT_NE(runtime, nullptr);
  EXPECT_EQ(object->parser, parser);
  EXPECT_EQ(runtime->parser, parser);
}

// The keys are written with time 10 before time 0. The walk must reorder both the linked list and
// the keyTimes table, and the two have to agree.
TEST(DecorationVisitorTest, InterpolationKeysStandInTimeOrderAfterTheWalk) {
  ParsedText parsed("A a { p = interpolate((10, 1), (0, 0)); }");
  ASSERT_NE(parsed.program, nullptr) << parsed.message();
  ASSERT_EQ(decorate(parsed.program), "");
  auto* interpolation =
      dynamic_cast<InterpolateExpressionAST*>(ParsedText::property(parsed.object("a"), "p")->value);
  ASSERT_NE(interpolation, nullptr);
  ASSERT_EQ(interpolation->keyCount, 2);
  auto timeOf = [](KeyList* key) { return dynamic_cast<NumberExpressionAST*>(key->time)->value; };
  EXPECT_EQ(timeOf(interpolation->firstKey), 0.0);
  EXPECT_EQ(timeOf(interpolation->firstKey->next), 10.0);
  EXPECT_EQ(interpolation->keyTimes[0].time, 0.0);
  EXPECT_EQ(interpolation->keyTimes[1].time, 10.0);
}

// A walk that made a nested call for every operator would go 200000 calls deep here and could
// exhaust the stack. The reference stands at the very start of the chain, so the single record on
// q shows that the walk covered it.
TEST(DecorationVisitorTest, LongOperatorChainsAreWalkedWithoutDeepRecursion) {
  std::string text = "A a { p = b.q";
  for (int i = 0; i < 200000; ++i) text += " + 1";
  text += "; } B b { q = 1; }";
  ParsedText parsed(text);
  ASSERT_NE(parsed.program, nullptr) << parsed.message();
  ASSERT_EQ(decorate(parsed.program), "");
  EXPECT_EQ(recordCount(ParsedText::property(parsed.object("b"), "q")), 1);
}

}  // namespace
}  // namespace testing
}  // namespace LmUtils
