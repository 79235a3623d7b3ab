/*
 * Checks the grammar below the Parser interface: ParsedText runs the lexer and the parse context
 * over a text, and the tests look at the tree, the error or the pools left behind. Tables of cases
 * cover object headers, syntax errors with their messages, tree shapes and number texts, and
 * number reading is also compared with strtod on generated values. The random seed is one state
 * shared by the whole process, so a test resets it before counting on particular draws. Typed
 * lists either store their values during the parse or read them from the source on use.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ParsedText.h"
#include "lmutils/scenefile/ParseContext.h"

namespace LmUtils {
namespace {

using testing::ParsedText;
using testing::shape;

TEST(ParseProgram, EmptyTextsGiveNoObjects) {
  for (const char* text :
       {"", "   \n\t ", "// only a comment\n// another", "\n// last line without newline"}) {
    ParsedText parsed(text);
    // A text without objects is a success: the program exists and is empty, whereas a failed parse
    // gives null.
    ASSERT_NE(parsed.program, nullptr) << text;
    EXPECT_EQ(parsed.program->objectCount, 0);
    EXPECT_EQ(parsed.program->head, nullptr);
  }
}

TEST(ParseProgram, ObjectNames) {
  // suffix decides where affix goes: with x_, box becomes x_box for 0 and boxx_ for 1. An object
  // without a name gets an empty one, and <def> is joined to the type, giving Node<def>.
  struct Case {
    const char* text;
    const char* affix;
    int suffix;
    const char* type;
    const char* name;
  } cases[] = {
      {"Type { }", "", 0, "Type", ""},
      {"Node box { }", "x_", 0, "Node", "x_box"},
      {"Node box { }", "x_", 1, "Node", "boxx_"},
      {"Node <def> { }", "", 0, "Node", "Node<def>"},
      {"Node box { a = 1; }", "", 0, "Node", "box"},  // no final newline
  };
  for (const Case& c : cases) {
    ParsedText parsed(c.text, c.affix, c.suffix);
    ASSERT_NE(parsed.program, nullptr) << c.text << ": " << parsed.message();
    ASSERT_EQ(parsed.program->objectCount, 1) << c.text;
    EXPECT_STREQ(parsed.program->head->getType(), c.type);
    EXPECT_STREQ(parsed.program->head->getName(), c.name) << c.text;
  }
}

TEST(ParseProgram, NumberAsPropertyNameAndLineOfProperty) {
  ParsedText parsed("Node box {\n  5 = 1;\n  b = 2;\n}\n");
  ASSERT_NE(parsed.program, nullptr) << parsed.message();
  PropertyAST* five = ParsedText::property(parsed.program->head, "5");
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(five->line, 2);
  EXPECT_EQ(ParsedText::property(parsed.program->head, "b")->line, 3);
}

TEST(ParseProgram, MissingSemicolonFailsOneTokenBeyondTheBrace) {
  ParsedText parsed("Node box { a = 1 }\n\nNode other { }\n");
  EXPECT_EQ(parsed.program, nullptr);
  EXPECT_EQ(parsed.message(), "expected a \";\" after property definition");
  EXPECT_EQ(parsed.context->error.line, 3);
  EXPECT_STREQ(parsed.context->error.file.ptr(), "RAM Buffer");
}

TEST(ParseProgram, FailedParseGivesEveryNodeBack) {
  // Object a and much of b are built before "(1 + ;" fails in q, so strings, vectors, keys and
  // negations all have nodes to give back. A live count above 0 would mean that the error path
  // lost one.
  ParsedText parsed(
      "Node a { x = List(1, 2, Vector(1, 2, 3)); y = interpolate((0, 1), (1, 2)); }\n"
      "Node b { z = 1 + -obj.p[2].x * 3; w = \"s\"; q = (1 + ; }");
  EXPECT_EQ(parsed.program, nullptr);
  const ASTPools& p = parsed.pools;
  for (int live : {p.stringPool.liveCount, p.numberPool.liveCount, p.vectorPool.liveCount,
                   p.negatedPool.liveCount, p.interpolatePool.liveCount, p.keyListPool.liveCount,
                   p.propertyPool.liveCount, p.objectPool.liveCount})
    EXPECT_EQ(live, 0);
}

// Texts that fail, with their messages; v = ... stands inside "Node n { ... }".
TEST(ParseProgram, SyntaxErrors) {
  // The message is compared whole. Two cases show limits of the grammar: in --1 the second minus
  // is refused where an operand should start, and in 2^3 the number 2 ends the expression, so ^
  // stands where the semicolon should.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"{ }", "Expected identifier"},
      {"Node box a { }", "expected a \"{\" at beginning of object definition"},
      {"Node box { a = 1;", "expected a \"}\" at end of object definition"},
      {"Node box { a 1; }", "expected a \"=\" after property name"},
      {"Node n { v = --1; }", "Token \"-\" not recognized as valid token"},
      {"Node n { v = 2^3; }", "expected a \";\" after property definition"},
      {"Node n { v = ; }", "Token \";\" not recognized as valid token"},
      {"Node n { v = sqr(2, 3); }", "Expected \")\" to close function call"},
      {"Node n { v = pow(2 3); }", "Expected \",\" between function arguments"},
      {"Node n { v = List(1,); }", "Token \")\" not recognized as valid token"},
      {"Node n { v = List(1 2); }", "Expected \")\""},
      {"Node n { v = (1; }", "Expected \")\""},
      {"Node n { v = interpolate(); }", "Expected \"(\" to begin interpolate pair"},
      {"Node n { v = interpolate((0 1)); }", "Expected \",\" between interpolate pair elements"},
      {"Node n { v = interpolate((0, 1]; }", "Expected \")\" after interpolate pair"},
      {"Node n { v = interpolate((0, 1); }", "Expected \")\" after interpolate"},
      {"Node n { v = Vector(1, 2); }", "Expected \",\" in Vector definition"},
      {"Node n { v = Color(1, 2, 3; }", "Expected \")\" after Color definition"},
      {"Node n { v = AColor(1, 2, 3); }", "Expected \",\" in AColor definition"},
      {"Node n { v = Matrix(1, 2); }", "Expected \",\" in Matrix definition"},
      {"Node n { v = Transform(1); }", "Expected \",\" in Transform definition"},
      {"Node n { v = Transform(1, 2; }", "Expected \")\" in Transform definition"},
      {"Node n { v = TransformHex(\"00\"; }", "Expected \")\" after TransformHex definition"},
      {"Node n { v = Foo(1); }", "Functor \"Foo\" not recognized"},
      {"Node n { v = obj.prop.w; }", "expected valid indexing member (x,y,z,r,g,b,alpha,etc.)"},
      {"Node n { v = obj.prop[0; }", "Expected \"]\" to close array index"},
      {"Node n { v = obj.5; }", "Identifier expected"},
      {"Node n { v = obj::5; }", "Identifier expected"},
      {"Node n { v = obj:time; }", "Expected \":\" to form Runtime value reference"},
      {"Node n { v = ListInt(+-1); }", "Expected a number literal"},
      {"Node n { v = ListInt(1; }", ") expected"},
      {"Node n { v = ListVector(1,2,3); }", "Expected Vector keyword in ListVector definition"},
      {"Node n { v = ListVector(Vector 1); }", "\"(\" expected after Vector keyword"},
      {"Node n { v = ListColor(Color(1 0)); }", "\",\" expected"},
      {"Node n { v = ListColor(Color(1,0,0,1)); }", "\")\" expected"},
      {"Node n { v = ListColor(Color(1,0,0); }", ""},
      {"Node n { v = ListColor(Vector(1,0,0)); }", "Expected Color keyword in ListColor definition"},
      {"Node n { v = ListString(\"a\",); }", "Expected a string"},
      {"Node n { v = ListString(1); }", "Expected a string"},
      {"Node n { v = ListString(\"a\" \"b\"); }", ") expected"},
      {"Node n { v = ListTransform(Matrix()); }", "Expected Transform keyword in ListTransform definition"},
      {"Node n { v = ListTransform(Transform(Vector())); }",
       "Expected Matrix keyword in ListTransform definition"},
      {"Node n { v = ListTransform(Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)) "
       "Vector(1,2,3))); }",
       "\",\" expected"},
      {"Node n { v = ListTransform(Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), "
       "Color(1,2,3))); }",
       "Expected Vector keyword in ListTransform definition"},
      {"Node n { v = ListIntHex(5); }", "Expected \")\" after ListIntHex definition"},
      {"Node n { v = ListTransformHex(\"00\" 5); }", "Expected \")\" after ListTranformHex definition"},
      {"Node n { v = ListFloatHex(\"00\" 5); }", "Expected \")\" after ListFloatHex definition"},
  };
  for (const Case& c : cases) {
    ParsedText parsed(c.text);
    // Checked apart from the message because one case, a ListColor left open, fails with an empty
    // message.
    EXPECT_EQ(parsed.program, nullptr) << c.text;
    EXPECT_EQ(parsed.message(), c.message) << c.text;
  }
}

TEST(ParseExpression, TreeShapes) {
  // tree is the text that shape prints. Among operators of equal rank the left one binds first, so
  // 8/2/2 gives /(/(8, 2), 2); a minus sign binds tighter than *, so -2*3 gives *(neg(2), 3). A
  // leading plus leaves no node. Names without parentheses, such as pi, are object references.
  struct Case {
    const char* expression;
    const char* affix;
    const char* tree;
  } cases[] = {
      {"1+2*3", "", "+(1, *(2, 3))"},
      {"8/2/2", "", "/(/(8, 2), 2)"},
      {"-2*3", "", "*(neg(2), 3)"},
      {"2*-3", "", "*(2, neg(3))"},
      {"a-b-c", "", "-(-(obj(a), obj(b)), obj(c))"},
      {"1--2", "", "-(1, neg(2))"},
      {"+5", "", "5"},
      {"(1+2)*3", "", "*(+(1, 2), 3)"},
      {"pi", "", "obj(pi)"},
      {"Vector", "", "obj(Vector)"},
      {"List()", "", "List()"},
      {"List(1, List(2))", "", "List(1, List(2))"},
      {"obj.prop[0].x", "", "array(prop(obj, prop), 0, 0)"},
      {"obj.prop.alpha", "", "array(prop(obj, prop), 3)"},
      {"obj.p[1][2].offset", "", "array(prop(obj, p), 1, 2, 1)"},
      {"obj.prop", "", "prop(obj, prop)"},
      {"obj::time", "", "runtime(obj, time)"},
      {"obj.prop", "p_", "prop(p_obj, prop)"},
      {"obj::v + obj", "p_", "+(runtime(p_obj, v), obj(p_obj))"},
      {"Color(1, 2, 3)", "", "Color(1, 2, 3)"},
      {"Vector(1, -2, 3)", "", "Vector(1, neg(2), 3)"},
      {"\"abc\"", "", "\"abc\""},
      {"1.5e3", "", "1500"},
      {"2e-2", "", "0.02"},
      {"nan", "", "0"},
      {"1.#INF", "", "9.9999998430674944e+17"},
      {"1.#QNAN", "", "0"},
  };
  for (const Case& c : cases) {
    ParsedText parsed(std::string("Node n { v = ") + c.expression + "; }", c.affix);
    ASSERT_NE(parsed.program, nullptr) << c.expression << ": " << parsed.message();
    // Member names become plain indices in the same node: .x is 0, .offset is 1 and .alpha is 3.
    EXPECT_EQ(shape(parsed.value()), c.tree) << c.expression;
  }
}

TEST(ParseExpression, BuiltinCalls) {
  ParsedText parsed("Node n { v = pi(); w = pow(2, sqr(3)); }");
  ASSERT_NE(parsed.program, nullptr) << parsed.message();
  auto* pi = dynamic_cast<BuiltinFunctionAST*>(parsed.value());
  ASSERT_NE(pi, nullptr);
  // The expected id is looked up by name, so the test does not depend on how the built-ins are
  // numbered.
  EXPECT_EQ(pi->functionId, findBuiltinFunction("pi", nullptr));
  EXPECT_EQ(pi->argumentCount, 0);
  auto* pow = dynamic_cast<BuiltinFunctionAST*>(ParsedText::property(parsed.program->head, "w")->value);
  ASSERT_NE(pow, nullptr);
  EXPECT_EQ(pow->argumentCount, 2);
  EXPECT_EQ(dynamic_cast<BuiltinFunctionAST*>(pow->arguments[1])->functionId,
            findBuiltinFunction("sqr", nullptr));
}

TEST(ParseExpression, InterpolationRecordsTimeOptionsAndPairs) {
  ParsedText parsed("Node n { v = interpolate((0, 1), (2.25, 3)); }", "", 0, 0, 1, 10.0);
  ASSERT_NE(parsed.program, nullptr) << parsed.message();
  auto* node = dynamic_cast<InterpolateExpressionAST*>(parsed.value());
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->keyCount, 2);
  EXPECT_EQ(node->timeMode, 1);
  EXPECT_EQ(node->baseTime, 10.0);
  ASSERT_EQ(node->keyTimes.count, 2);
  EXPECT_EQ(node->keyTimes[0].time, 10.0);
  // Mode 1 keeps the fraction of 2.25 and adds it to the base: 10 + 0.25. The stored key times are
  // thus already shifted.
  EXPECT_EQ(node->keyTimes[1].time, 10.25);
}

TEST(ParseExpression, LongStringIsKeptInTheSource) {
  const std::string body(2000, 'q');
  ParsedText parsed("Node n { v = \"" + body + "\"; }");
  ASSERT_NE(parsed.program, nullptr) << parsed.message();
  auto* node = dynamic_cast<StringExpressionAST*>(parsed.value());
  ASSERT_NE(node, nullptr);
  // The parse leaves the text in the source and notes its length; getText then reads the 2000
  // characters back, so the source must still be open.
  EXPECT_EQ(node->loaded, 0);
  EXPECT_EQ(node->length, 2000);
  EXPECT_EQ(node->getText().length(), 2000);
}

TEST(ParseExpression, DeepNestingIsASyntaxError) {
  const int depth = 100000;
  // Three ways to nest: parentheses, calls and negated parentheses. Each unit opens one
  // parenthesis, so depth closing ones balance the text and the nesting is the only thing wrong
  // with it. The parser must stop with an error before its recursion uses up the stack.
  for (const char* unit : {"(", "sqrt(", "-("}) {
    std::string text = "Node n { v = ";
    for (int i = 0; i < depth; ++i) text += unit;
    text += "1";
    text += std::string(depth, ')');
    text += "; }";
    ParsedText parsed(text);
    EXPECT_EQ(parsed.program, nullptr) << unit;
    EXPECT_EQ(parsed.message(), "Expression nested too deeply") << unit;
  }
  // Well within the limit.
  ParsedText shallow("Node n { v = " + std::string(200, '(') + "1" + std::string(200, ')') + "; }");
  EXPECT_NE(shallow.program, nullptr) << shallow.message();
}

TEST(NumberFromText, Forms) {
  // Reading stops at the first character that does not fit: 12abc gives 12, and 1e, with no
  // exponent digits, gives 1. Without the point, 1#INF is just 1. In 7e+-1 the minus after the
  // plus counts, giving 0.7.
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"1.5e3", 1500.0},
      {"2e-2", 0.02},
      {"2E+2", 200.0},
      {"nan", 0.0},
      {"1.#INF", 999999984306749440.0},
      {"1.#inf", 999999984306749440.0},
      {"1.#IND", 0.0},
      {"1.#QNAN", 0.0},
      {"1.#", 1.0},
      {"1#INF", 1.0},
      {"12abc", 12.0},
      {"0.1", 0.1},
      {"3.", 3.0},
      {"1e", 1.0},
      {"7e+-1", 0.7},
  };
  for (const Case& c : cases) EXPECT_EQ(numberFromText(c.text), c.value) << c.text;
}

TEST(NumberFromText, AgreesWithCorrectlyRoundedReading) {
  std::mt19937_64 random(12345);
  std::uniform_int_distribution<uint64_t> bits;
  // Doubles between 8 and 10 lie 2^-49, about 1.8e-15, apart, while sixteen digits there step by
  // 1e-15, so a text can fall between two doubles and has to be rounded to the nearer.
  std::uniform_real_distribution<double> eightToTen(8.0, 10.0);
  char text[64];
  for (int i = 0; i < 100000; ++i) {
    double value = 0.0;
    switch (i % 4) {
      case 0: {
        const uint64_t b = bits(random) & 0x7FFFFFFFFFFFFFFFull;
        memcpy(&value, &b, sizeof value);
        // Infinity and NaN do not print as digits. continue moves on to the next i, skipping the
        // comparison after the switch.
        if (!std::isfinite(value)) continue;
        break;
      }
      case 1:
        value = eightToTen(random);
        break;
      case 2: {
        const uint64_t b = bits(random) & 0x000FFFFFFFFFFFFFull;  // subnormal
        memcpy(&value, &b, sizeof value);
        break;
      }
      default: {
        const uint32_t b = static_cast<uint32_t>(bits(random)) & 0x7FFFFFFFu;
        float f;
        memcpy(&f, &b, sizeof f);
        if (!std::isfinite(f)) continue;
        // A float is printed with seven digits and checked here, then goes on as a double to the
        // sixteen digit check that all kinds share.
        snprintf(text, sizeof text, "%.7g", static_cast<double>(f));
        ASSERT_EQ(numberFromText(text), strtod(text, nullptr)) << text;
        value = f;
        break;
      }
    }
    snprintf(text, sizeof text, "%.16g", value);
    ASSERT_EQ(numberFromText(text), strtod(text, nullptr)) << text;
  }
}

// One step from state 1, by hand: s = 0x5DEECE66D + 11 = 0x5DEECE678, s >> 16 = 384748, sin(384748) =
// -0.28528858383830336 with the upper 32 bits 0xBFD2422B, and 0x5DEECE678 + 0xBFD2422B = 0x69EBF28A3.
int randomStateIsTheLoadState() {
  uint64_t state = 0;
  double mixing = 0;
  detail::readRandomSeedForTests(&state, &mixing);
  // The comma expression prints the wrong state for the log and then returns 1. The result becomes
  // a process exit code below, so 0 has to mean success, and the two failures differ.
  if (state != 0x69EBF28A3ull) return fprintf(stderr, "state %llx\n", (unsigned long long)state), 1;
  if (std::fabs(mixing - -0.28528858383830336) > 1e-15) return fprintf(stderr, "mixing %.17g\n", mixing), 2;
  return 0;
}

TEST(RandomSeeds, EveryProcessLoadsTheSameState) {
  // The threadsafe style runs the test program anew for the child, so the child sees the state set
  // up at load time and not one moved on by earlier draws in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(randomStateIsTheLoadState()), ::testing::ExitedWithCode(0), "");
  // One draw moves the state, so the check after the reset cannot pass merely because the state
  // was untouched.
  drawRandomSeed();
  detail::resetRandomSeedForTests();
  EXPECT_EQ(randomStateIsTheLoadState(), 0);
}

TEST(RandomSeeds, FirstDrawsOfAFreshState) {
  detail::resetRandomSeedForTests();
  EXPECT_FLOAT_EQ(drawRandomSeed(), 0.86755216f);
  EXPECT_FLOAT_EQ(drawRandomSeed(), 0.41638249f);
  EXPECT_FLOAT_EQ(drawRandomSeed(), 0.42673317f);
  // The parser draws one for each random() and uniform(), none for other built-ins.
  detail::resetRandomSeedForTests();
  // sqrt stands between the two: if it drew as well, uniform would get the third value,
  // 0.42673317, instead of the second.
  ParsedText parsed("Node n { v = List(random(), sqrt(1), uniform(0, 1)); }");
  ASSERT_NE(parsed.program, nullptr) << parsed.message();
  auto* list = dynamic_cast<ListExpressionAST*>(parsed.value());
  ASSERT_NE(list, nullptr);
  EXPECT_FLOAT_EQ(static_cast<BuiltinFunctionAST*>(list->firstItem->expression)->randomFraction, 0.86755216f);
  EXPECT_FLOAT_EQ(static_cast<BuiltinFunctionAST*>(list->lastItem->expression)->randomFraction, 0.41638249f);
}

TEST(RandomSeeds, DrawsOnSeveralThreadsAreTheDrawsOfOneThread) {
  constexpr int kThreads = 4, kDraws = 2000;
  detail::resetRandomSeedForTests();
  std::vector<float> expected;
  for (int i = 0; i < kThreads * kDraws; ++i) expected.push_back(drawRandomSeed());
  detail::resetRandomSeedForTests();
  // Sized before the threads start, so each thread appends to its own inner vector and the outer
  // one stays put.
  std::vector<std::vector<float>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kDraws; ++i) drawn[t].push_back(drawRandomSeed());
    });
  for (std::thread& thread : threads) thread.join();
  std::vector<float> all;
  for (const auto& d : drawn) all.insert(all.end(), d.begin(), d.end());
  // Threads interleave in no fixed order, so both sides are sorted. A draw lost or handed out
  // twice through a race on the state would still make the two differ.
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
}

// Null if the parse failed, if there is no v, or if v is not a list of this element type, so a
// null check on the result also checks the type.
template <typename T>
ListTypeExpressionAST<T>* typedList(const ParsedText& parsed) {
  return dynamic_cast<ListTypeExpressionAST<T>*>(parsed.value());
}

TEST(TypedLists, NumericForms) {
  {
    // Fractions are cut off towards zero: 4.9 gives 4 and -4.9 gives -4.
    ParsedText parsed("Node n { v = ListInt(1, -2, +3, 4.9, -4.9); }");
    auto* list = typedList<int>(parsed);
    ASSERT_NE(list, nullptr) << parsed.message();
    // 1 means that the values were stored during the parse; the hexadecimal form leaves it at 0.
    EXPECT_EQ(list->valuesFlag, 1);
    ASSERT_EQ(list->values.count, 5);
    const int expected[] = {1, -2, 3, 4, -4};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(list->values.data[i], expected[i]);
  }
  {
    ParsedText parsed("Node n { v = ListInt(-+1); }");
    ASSERT_NE(typedList<int>(parsed), nullptr) << parsed.message();
    EXPECT_EQ(typedList<int>(parsed)->values.data[0], -1);
  }
  for (const char* text : {"ListFloat()", "ListFloat(1,)"}) {
    ParsedText parsed(std::string("Node n { v = ") + text + "; }");
    auto* list = typedList<float>(parsed);
    ASSERT_NE(list, nullptr) << text << ": " << parsed.message();
    // "ListFloat(" is ten characters long, so text[10] is the closing parenthesis for the empty
    // list and 1 for the other. The comma after 1 adds no element.
    EXPECT_EQ(list->values.count, text[10] == ')' ? 0 : 1);
  }
  {
    ParsedText parsed("Node n { v = ListFloat(0.1, 1e40); w = ListDouble(0.1, -0); }");
    auto* floats = typedList<float>(parsed);
    ASSERT_NE(floats, nullptr) << parsed.message();
    EXPECT_EQ(floats->values.data[0], 0.1f);
    // 1e40 is beyond the float range, about 3.4e38, and becomes infinity rather than an error.
    EXPECT_TRUE(std::isinf(floats->values.data[1]));
    auto* doubles =
        dynamic_cast<ListTypeExpressionAST<double>*>(ParsedText::property(parsed.program->head, "w")->value);
    ASSERT_EQ(doubles->values.count, 2);
    EXPECT_EQ(doubles->values.data[0], 0.1);
    // -0 equals 0 in a comparison, so only the sign bit shows that the minus was kept.
    EXPECT_TRUE(std::signbit(doubles->values.data[1]));
  }
}

TEST(TypedLists, VectorColorTransformAndStringForms) {
  ParsedText parsed(
      "Node n { v = ListVector(Vector(1,2,3), Vector(4,5,-6)); c = ListColor(Color(1,0,0),); s = "
      "ListString(\"a\", "
      "\"b\"); e = ListString(); t = ListTransform(Transform(Matrix(Vector(1,2,3), Vector(4,5,6), "
      "Vector(7,8,9)), "
      "Vector(10.5, -11, 12))); }");
  ASSERT_NE(parsed.program, nullptr) << parsed.message();
  ObjectAST* object = parsed.program->head;
  auto* vectors = typedList<Vector>(parsed);
  ASSERT_EQ(vectors->values.count, 2);
  EXPECT_EQ(vectors->values.data[1].z, -6.0f);
  auto* colors = dynamic_cast<ListTypeExpressionAST<Color>*>(ParsedText::property(object, "c")->value);
  ASSERT_EQ(colors->values.count, 1);
  EXPECT_EQ(colors->values.data[0].r, 1.0f);
  auto* strings = dynamic_cast<ListTypeExpressionAST<CharString>*>(ParsedText::property(object, "s")->value);
  ASSERT_EQ(strings->values.count, 2);
  EXPECT_STREQ(strings->values.data[1].ptr(), "b");
  EXPECT_STREQ(strings->directory.ptr(), "/unused/dir/path");
  EXPECT_EQ(dynamic_cast<ListTypeExpressionAST<CharString>*>(ParsedText::property(object, "e")->value)
                ->values.count,
            0);
  auto* transforms =
      dynamic_cast<ListTypeExpressionAST<TraceTransform>*>(ParsedText::property(object, "t")->value);
  ASSERT_EQ(transforms->values.count, 1);
  const TraceTransform& t = transforms->values.data[0];
  // Each Vector of the Matrix fills the col entry of the same index, so col[1].y is the 5 of
  // Vector(4,5,6).
  EXPECT_EQ(t.matrix.col[0].x, 1.0f);
  EXPECT_EQ(t.matrix.col[1].y, 5.0f);
  EXPECT_EQ(t.matrix.col[2].z, 9.0f);
  EXPECT_EQ(t.offset[0], 10.5);
  EXPECT_EQ(t.offset[1], -11.0);
}

TEST(TypedLists, HexFormsKeepWhereTheirTextLies) {
  ParsedText parsed("Node n { v = ListIntHex(\"0A000000\"); t = ListTransformHex(\"\"); }");
  ASSERT_NE(parsed.program, nullptr) << parsed.message();
  auto* list = typedList<int>(parsed);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->valuesFlag, 0);
  // Counted in hexadecimal digits; eight make one int, hence the count of 1.
  EXPECT_EQ(list->length, 8);
  EXPECT_EQ(list->getCount(0.0), 1);
  // The digits are taken lowest byte first, so 0A 00 00 00 gives 10.
  PtrArray<int> values = list->getValues();
  ASSERT_EQ(values.count, 1);
  EXPECT_EQ(values.data[0], 10);
  EXPECT_NE(dynamic_cast<ListTypeExpressionAST<TraceTransform>*>(
                ParsedText::property(parsed.program->head, "t")->value),
            nullptr);
}

TEST(TypedLists, ScratchBlocksAreReusedFromListToList) {
  std::string items;
  for (int i = 0; i < 5000; ++i) items += std::to_string(i) + ",";
  ParsedText parsed("Node n { a = ListInt(" + items + "); b = ListInt(" + items + "); }");
  ASSERT_NE(parsed.program, nullptr) << parsed.message();
  const int64_t afterTwo = parsed.context->intItems.getMemory();
  // 5000 ints fill five blocks of 1000, each with its header. The second list refills the blocks
  // of the first; without reuse there would be ten.
  EXPECT_EQ(afterTwo, 5 * (1000 * int64_t(sizeof(int)) + Sequence<int, 1000>::kBlockHeaderSize));
  auto* second =
      dynamic_cast<ListTypeExpressionAST<int>*>(ParsedText::property(parsed.program->head, "b")->value);
  ASSERT_EQ(second->values.count, 5000);
  EXPECT_EQ(second->values.data[4999], 4999);
}

TEST(CharStringConcat, EmptyPartsGiveAnEmptyTarget) {
  CharString target("old");
  CharString::setConcat(target, "ab", "cd");
  EXPECT_STREQ(target.ptr(), "abcd");
  // One empty part empties the whole result: the target neither becomes "cd" nor stays "abcd".
  CharString::setConcat(target, "", "cd");
  EXPECT_EQ(target.length(), 0);
  target = "x";
  CharString::setConcat(target, "ab", nullptr);
  EXPECT_EQ(target.length(), 0);
}

}  // namespace
}  // namespace LmUtils
