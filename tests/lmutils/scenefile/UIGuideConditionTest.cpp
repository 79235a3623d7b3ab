// UI-guide conditions: the grammar, evaluation against the caller's values, generation and the names a
// condition depends on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "UIGuideDoubles.h"
#include "lmutils/scenefile/ConditionBool.h"
#include "lmutils/scenefile/ConditionCompare.h"

namespace LmUtils {
namespace {

using namespace UIGuideTest;

// Runs condition texts through parseCondition and checks the resulting tree, its evaluation, the
// calls it makes on a generator, the names it collects and the errors of refused texts. parsed()
// serves texts that must succeed: it takes ownership of the raw pointer in the result and may
// return null after a non-fatal failure. describe() turns a tree into one string, so shape and
// contents are compared together. TableValues and RecordingGenerator stand in for the callers and
// log what they are asked, which lets the tests check the order of calls and where they stop.
std::unique_ptr<ConditionBase> parsed(const std::string& condition) {
  ConditionParseResult result = parseCondition(condition.c_str());
  EXPECT_TRUE(result.ok) << condition << ": " << message(result.error);
  EXPECT_EQ(result.error.head, nullptr);
  return std::unique_ptr<ConditionBase>(result.condition);
}

// Recurses through the tree: a comparison prints as colonScope|dotScope|paramName, operator and
// value, a boolean node as a bracketed list of its children. A node that is not a ConditionCompare
// must be a ConditionBool, so a new node type needs its own branch before the second cast.
std::string describe(const ConditionBase* node) {
  if (const auto* c = dynamic_cast<const ConditionCompare*>(node)) {
    if (c->isConstant()) return "const(" + text(c->value) + ")";
    return text(c->path.colonScope) + "|" + text(c->path.dotScope) + "|" + text(c->path.paramName) + " " +
           text(c->op) + " " + text(c->value);
  }
  const auto* b = dynamic_cast<const ConditionBool*>(node);
  std::string out = b->op == ',' ? "and[" : "or[";
  for (int i = 0; i < b->children.count; ++i) out += (i ? "; " : "") + describe(b->children[i]);
  return out + "]";
}

TEST(UIGuideCondition, ParsesIntoTheTreeItsTextDescribes) {
  struct Case {
    const char* condition;
    const char* tree;
  };
  // The comma binds tighter than the semicolon: a.x=1;a.y=2,a.z=3 becomes an or whose second child
  // is the and of y and z. Brackets round a single comparison add no node.
  const Case cases[] = {
      {"::mode=1", "||mode = 1"},
      {"light.intensity>=0.5", "|light|intensity >= 0.5"},
      {" scene :: mode != -2 ", "scene||mode != -2"},
      {"a.s=\"on\"", "|a|s = on"},
      {"a.x == 1e-3", "|a|x == 1e-3"},
      {"a.x=>1", "|a|x => 1"},
      {"a.x=1;a.y=2,a.z=3", "or[|a|x = 1; and[|a|y = 2; |a|z = 3]]"},
      {"(a.x=1),(a.y=2)", "and[|a|x = 1; |a|y = 2]"},
      {"(a.x=1)", "|a|x = 1"},
      {"((a.x=1;b.y=2))", "or[|a|x = 1; |b|y = 2]"},
      {"1", "const(1)"},
      {"-0", "const(-0)"},
      // An enable item's condition runs to the ')' that closes the item.
      {"a.x=1) rest", "|a|x = 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    const auto condition = parsed(c.condition);
    if (condition) {
      EXPECT_EQ(describe(condition.get()), c.tree);
    }
  }
}

TEST(UIGuideCondition, RefusesMalformedTextsWithTheirMessages) {
  const std::string dots =
      "Expected exactly one dot or two double dots before parameter name. Got more dots than expected.";
  const std::string constants =
      "Only integer constants are allowed in conditions without comparison operator";
  const std::string values =
      "Expected either a parsable real or integer value, or string enclosed in double quotes for comparison "
      "value. "
      "Got: ";
  struct Case {
    const char* condition;
    const char* where;
    std::string message;
  };
  // A bare constant may not start with a blank, though blanks around the parts of a comparison are
  // accepted above. In the last case the error from inside the brackets reaches the caller
  // unchanged.
  const Case cases[] = {
      {"mode=1", "LmUtils::parseCondition", dots},
      {"a.b.c=1", "LmUtils::parseCondition", dots},
      {"a::b.c=1", "LmUtils::parseCondition", dots},
      {" 1", "LmUtils::parseCondition", constants},
      {"abc", "LmUtils::parseCondition", constants},
      {"a.s=\"\"", "LmUtils::parseCondition", values + "\"\""},
      {"a.s=on", "LmUtils::parseCondition", values + "on"},
      {"a.x= ", "LmUtils::parseCondition", "Expected value in comparison condition should not be empty"},
      {"", "LmUtils::parseCondition", "Empty condition expressions are not allowed"},
      {"()", "LmUtils::parseCondition", "Empty condition expressions are not allowed"},
      {"a.x=1,", "LmUtils::addConditionPart", "Empty condition parts are not allowed in UIGuides condition."},
      {"a.x=1;;b.y=2", "LmUtils::addConditionPart",
       "Empty condition parts are not allowed in UIGuides condition."},
      {"a.x=1,(b.y=2;zz)", "LmUtils::parseCondition", constants},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    ConditionParseResult result = parseCondition(c.condition);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.condition, nullptr);
    EXPECT_EQ(message(result.error), c.message);
    EXPECT_EQ(where(result.error), c.where);
    EXPECT_EQ(result.error.getErrorCode(0), -1);
  }
}

// The limit applies to each part, not to the whole text: the refused texts put 2048 characters
// into the parameter name, the scope, the comparison value and a bare constant. The accepted text
// has two parts of 2047 characters and is over 4000 long.
TEST(UIGuideCondition, PartsOfMoreThan2047CharactersAreRefused) {
  const std::string longName(2048, 'n');
  const std::string longValue(2048, '7');
  for (const std::string& condition :
       {"a." + longName + "=1", longName + ".x=1", "a.x=" + longValue, longValue}) {
    ConditionParseResult result = parseCondition(condition.c_str());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(message(result.error), "MAX_STR_LEN exceeded");
    EXPECT_EQ(where(result.error), "LmUtils::parseCondition");
  }
  const std::string fits(2047, 'n');
  const auto condition = parsed("a." + fits + "=" + std::string(2047, '7'));
  EXPECT_EQ(static_cast<ConditionCompare*>(condition.get())->path.paramName.length(), 2047);
}

TEST(UIGuideCondition, ComparisonsFollowTheParameterType) {
  struct Case {
    const char* condition;
    UIGuideParameterValue parameter;
    bool holds;
  };
  // Floats compare with a tolerance: 1.000005 satisfies <=1 and 0.999995 does not satisfy <1,
  // because both count as equal to 1, while 1.0001 lies outside it. In the last case type 7 gives
  // false although the text, int and float fields all hold 1.
  const Case cases[] = {
      {"a.x=1", intValue(1), true},
      {"a.x==1", intValue(2), false},
      {"a.x!=1", intValue(2), true},
      {"a.x<2", intValue(1), true},
      {"a.x<=1", intValue(2), false},
      {"a.x>1", intValue(1), false},
      {"a.x>=1", intValue(1), true},
      {"a.x=1.9", intValue(1), true},  // atoi reads 1
      {"a.x=>1", intValue(1), false},
      {"a.x<=1", floatValue(1.000005f), true},
      {"a.x<=1", floatValue(1.0001f), false},
      {"a.x=0.5", floatValue(0.500004f), true},
      {"a.x!=0.5", floatValue(0.500004f), false},
      {"a.x<1", floatValue(0.999995f), false},
      {"a.x>1", floatValue(1.0001f), true},
      {"a.x>=1", floatValue(0.999995f), true},
      {"a.x=>1", floatValue(1.0f), false},
      {"a.s=\"on\"", stringValue("on"), true},
      {"a.s!=\"on\"", stringValue("on"), false},
      {"a.s=\"on\"", stringValue("off"), false},
      {"a.s<\"on\"", stringValue("on"), true},  // strings are only tested for equality
      {"a.s=1", UIGuideParameterValue{7, CharString("1"), 1, 1.0f}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    const auto condition = parsed(c.condition);
    TableValues values;
    values.values["x"] = {c.parameter};
    values.values["s"] = {c.parameter};
    EXPECT_EQ(condition->evaluate(values), c.holds);
  }
}

TEST(UIGuideCondition, AnyValueSatisfiesAndAnUnknownParameterCountsAsSatisfied) {
  const auto condition = parsed("obj.x=2");
  TableValues values;
  // TableValues returns false both for an unknown name and along with a list's last value, so
  // evaluate() cannot judge by the return value alone. Here nothing was written and the condition
  // holds, whereas a lone int 2 fails ==1 in the test above.
  EXPECT_TRUE(condition->evaluate(values));
  EXPECT_EQ(values.asked, (std::vector<std::string>{"|obj|x"}));
  // The table keeps one read position, so an evaluation has to reset it first; otherwise the next
  // one would start where this one stopped.
  EXPECT_EQ(values.resets, 1);

  values.values["x"] = {intValue(1), intValue(3)};
  EXPECT_FALSE(condition->evaluate(values));
  values.values["x"] = {intValue(1), intValue(2), intValue(3)};
  values.asked.clear();
  EXPECT_TRUE(condition->evaluate(values));
  EXPECT_EQ(values.asked.size(), 2u) << "stops at the first value that holds";
}

TEST(UIGuideCondition, ConstantsAndBooleanNodesEvaluateInOrder) {
  TableValues values;
  values.values["x"] = {intValue(1)};
  values.values["y"] = {intValue(5)};
  struct Case {
    const char* condition;
    bool holds;
  };
  // x is 1 and y is 5 throughout. In the last case x=2 fails, y=4 fails the and in spite of its 1,
  // and so the or fails too.
  const Case cases[] = {
      {"1", true},           {"0", false},
      {"-7", true},          {"000", false},
      {"0;1", true},         {"0,1", false},
      {"a.x=1,a.y=5", true}, {"a.x=1,a.y=4", false},
      {"a.x=2;a.y=5", true}, {"a.x=2;(a.y=4,1)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    EXPECT_EQ(parsed(c.condition)->evaluate(values), c.holds);
  }
  // Or stops at the first child that holds, and at the first that does not.
  values.asked.clear();
  EXPECT_TRUE(parsed("a.x=1;a.y=0")->evaluate(values));
  EXPECT_EQ(values.asked, (std::vector<std::string>{"|a|x"}));
  values.asked.clear();
  EXPECT_FALSE(parsed("a.x=0,a.y=5")->evaluate(values));
  EXPECT_EQ(values.asked, (std::vector<std::string>{"|a|x"}));
}

TEST(UIGuideCondition, GeneratesGroupsOperationsAndValues) {
  const auto condition = parsed("a.x=1;(s::y!=\"t\",0)");
  // Each node wraps itself in a group at its own depth: the or at 0, the first comparison and the
  // bracketed and at 1, the children of the and at 2. The joining operation is sent between
  // siblings, 7 for or and 6 for and, and the string value arrives without its quotes.
  RecordingGenerator generator;
  const ErrorCode error = condition->generate(generator, 0);
  EXPECT_EQ(error.head, nullptr);
  const std::vector<std::string> expected = {
      "begin 0", "begin 1",        "param |a|x", "op 1",  "value 1", "end 1", "op 7",
      "begin 1", "begin 2",        "param s||y", "op 0",  "value t", "end 2", "op 6",
      "begin 2", "constant false", "end 2",      "end 1", "end 0",
  };
  EXPECT_EQ(generator.calls, expected);

  // Each operator's kind.
  const char* ops[] = {"!=", "=", "<", "<=", ">", ">=", "=="};
  // Matched to ops by index; = and == share kind 1, so a generator cannot tell them apart.
  const int kinds[] = {0, 1, 2, 3, 4, 5, 1};
  for (int i = 0; i < 7; ++i) {
    RecordingGenerator one;
    EXPECT_EQ(parsed(std::string("a.x") + ops[i] + "2")->generate(one, 3).head, nullptr);
    EXPECT_EQ(one.calls, (std::vector<std::string>{"begin 3", "param |a|x", "op " + std::to_string(kinds[i]),
                                                   "value 2", "end 3"}));
  }
}

TEST(UIGuideCondition, GenerationStopsAtTheFirstFailure) {
  RecordingGenerator refusing;
  // Calls count from 0: begin 0, begin 1, the parameter, then the operation fails as number 3. The
  // four recorded calls show that open groups are not closed after a failure, and the generator's
  // own message and code come back at the head.
  refusing.failAt = 3;
  ErrorCode error = parsed("a.x=1,b.y=2")->generate(refusing, 0);
  EXPECT_EQ(message(error), "refused");
  EXPECT_EQ(error.getErrorCode(0), -7);
  EXPECT_EQ(refusing.calls.size(), 4u);

  RecordingGenerator generator;
  // The operator is checked after the group is opened and the parameter sent, so a generator may
  // hold partial output when the error returns.
  error = parsed("a.x=>1")->generate(generator, 0);
  EXPECT_EQ(message(error), "Unexpected comparison operator encountered in UIGuide condition expression: =>");
  EXPECT_EQ(where(error), "LmUtils::ConditionCompare::generate");
  EXPECT_EQ(generator.calls, (std::vector<std::string>{"begin 0", "param |a|x"}));

  ConditionBool odd('&');
  RecordingGenerator untouched;
  error = odd.generate(untouched, 0);
  EXPECT_EQ(message(error), "Unexpected boolean operand in UIGuide condition expression: '&'");
  EXPECT_EQ(where(error), "LmUtils::ConditionBool::generate");
}

TEST(UIGuideCondition, CollectsEachParameterNameOnce) {
  UIGuideStringSet names(10, 0.8f, 0.25f);
  // x occurs under the scopes a and b but counts once, since the bare name is the key. The
  // constant 1 contributes an empty name, which makes three entries.
  parsed("a.x=1,b.x=2;c.y=3;1")->collectParameters(names);
  EXPECT_EQ(names.getCount(), 3u);
  for (const char* name : {"x", "y", ""}) {
    const uint32_t slot = names.find(name);
    ASSERT_NE(slot, names.getBucketCount()) << name;
    EXPECT_EQ(names.getValue(slot), 1);
  }
}

TEST_F(CommaLocale, ConditionNumbersReadTheSameUnderACommaLocale) {
  TableValues values;
  values.values["x"] = {floatValue(0.5f)};
  // A reader that followed the locale would stop at the point and take 0.5 as 0, and 0.5<=0 would
  // fail.
  EXPECT_TRUE(parsed("a.x<=0.5")->evaluate(values));
  EXPECT_TRUE(parsed("a.x<=1")->evaluate(values));
  EXPECT_TRUE(parsed("a.x>0.4")->evaluate(values));
  EXPECT_STREQ(std::localeconv()->decimal_point, ",");
}

}  // namespace
}  // namespace LmUtils
