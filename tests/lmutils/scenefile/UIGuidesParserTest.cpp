// The UI-guides text: items, their content parsers, errors and the reset before every parse.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "UIGuideDoubles.h"
#include "lmutils/scenefile/DefaultUIGuides.h"

namespace LmUtils {
namespace {

using namespace UIGuideTest;

// Feeds UI-guide texts to DefaultUIGuides::parse and checks what the items leave in the object and
// which chain of errors comes back. The largest test is a table of cases, each with a text, the
// expected cause and an optional check of the resulting state. One object serves the whole table,
// so the cases also depend on parse() clearing earlier results. The helpers reduce the object to
// plain vectors; presentTypes() probes the type numbers below uiGuideTypeCount and lists, in
// ascending order, those whose flag is set. Further tests cover deeper error chains, null and
// unbalanced texts, a second parse, length limits and the decimal point.
std::vector<int> presentTypes(DefaultUIGuides& guides) {
  std::vector<int> types;
  for (int type = 0; type < uiGuideTypeCount; ++type) {
    if (guides.hasGuide(type)) types.push_back(type);
  }
  return types;
}

// Copies the entries into std::string so that they compare by content; text() turns a null pointer
// into <null>, which keeps a null entry distinct from an empty one.
std::vector<std::string> strings(const Table<CharString, 100>& table) {
  std::vector<std::string> out;
  for (int i = 0; i < table.count; ++i) out.push_back(text(table[i]));
  return out;
}

std::vector<std::string> enumEntries(DefaultUIGuides& guides) {
  std::vector<std::string> out;
  for (int i = 0; i < guides.enumTable.count; ++i) {
    out.push_back(std::to_string(guides.enumTable[i].value) + ":" + text(guides.enumTable[i].name));
  }
  return out;
}

struct Case {
  std::string text;
  // Empty for a parse without error; else the item's error (the cause under the outer message).
  std::string where;
  // An empty message marks a parse that must succeed; the loop tests this field and not where.
  std::string message;
  // May be null. It runs after failed parses too, so it can pin what a failing item leaves behind.
  std::function<void(DefaultUIGuides&)> check;
};

TEST(UIGuidesParser, ParsesEachItemOrReportsItsError) {
  // One value more than the limit of 16. The item is refused as a whole: the count stays 0 and the
  // first sixteen are not kept.
  const std::string seventeen = "defaultValue=(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17)";
  // Names inside items are case-sensitive, so Meters and Full are refused. fileAssetOp also
  // accepts the start of a word: sav gives the same 1 as save, lo gives 0, and an empty text gives
  // 1.
  const std::vector<Case> cases = {
      {"", "", "", [](DefaultUIGuides& g) { EXPECT_TRUE(presentTypes(g).empty()); }},
      {"minValue=(0) maxValue=(10)", "", "",
       [](DefaultUIGuides& g) {
         // A minimum of 0 equals the reset value, so the flags, 3 for minValue and 4 for maxValue,
         // are what tells a given value from an absent one.
         EXPECT_EQ(g.minValue, 0.0f);
         EXPECT_EQ(g.maxValue, 10.0f);
         EXPECT_EQ(presentTypes(g), (std::vector<int>{3, 4}));
       }},
      {"minValue(-1.5)maxValue(10)", "", "",
       [](DefaultUIGuides& g) {
         EXPECT_EQ(g.minValue, -1.5f);
         EXPECT_EQ(g.maxValue, 10.0f);
         EXPECT_EQ(presentTypes(g), (std::vector<int>{3, 4}));
       }},
      {"softMinValue=( 2.5e1 units), softMaxValue=(3), spinStep=(0.01)", "", "",
       [](DefaultUIGuides& g) {
         // 2.5e1 is read as 25; the leading blank and the word after the number are ignored.
         // maxValue=(x1) in the next case fails because the content does not start with a number.
         EXPECT_EQ(g.softMinValue, 25.0f);
         EXPECT_EQ(g.softMaxValue, 3.0f);
         EXPECT_EQ(g.spinStep, 0.01f);
       }},
      {"maxValue=(x1)", "LmUtils::DefaultUIGuides::parseMaxValue", "Failed to parse maxValue: \"x1)\"",
       nullptr},
      {"a=(1) \nminValue=(1)", "LmUtils::DefaultUIGuides::parse", "Unknown UI Guide type: \"a\"", nullptr},
      {"\nminValue=(1)", "LmUtils::DefaultUIGuides::parse", "Unknown UI Guide type: \"\nminValue\"", nullptr},
      {"MinValue=(1)", "LmUtils::DefaultUIGuides::parse", "Unknown UI Guide type: \"MinValue\"", nullptr},
      {"displayName=(A (B) C)", "", "",
       [](DefaultUIGuides& g) { EXPECT_STREQ(g.getDisplayName(), "A (B) C"); }},
      {"displayName=()", "LmUtils::DefaultUIGuides::parseDisplayName", "The string was empty", nullptr},
      {"startTab=(Tab 1) startRollout=()", "", "",
       [](DefaultUIGuides& g) {
         // An empty startRollout is accepted and sets its flag 13, while startTab refuses an empty
         // text in the next case.
         EXPECT_STREQ(g.getStartTab(), "Tab 1");
         EXPECT_STREQ(g.getStartRollout(), "");
         EXPECT_EQ(presentTypes(g), (std::vector<int>{12, 13}));
       }},
      {"startTab=()", "LmUtils::DefaultUIGuides::parseDisplayName", "The string was empty", nullptr},
      {"overridenBy=()", "LmUtils::DefaultUIGuides::parseOverridenBy", "The string was empty!", nullptr},
      {"enum=(0:Off;1:On)", "", "",
       [](DefaultUIGuides& g) {
         // Entries are stored as they are read: in the next case the empty piece after 0:Off
         // fails, and 0:Off stays in the table. A single trailing semicolon adds no piece and is
         // no error.
         EXPECT_EQ(enumEntries(g), (std::vector<std::string>{"0:Off", "1:On"}));
         EXPECT_TRUE(g.isEnum());
       }},
      {"enum=(0:Off;;1:On)", "LmUtils::DefaultUIGuides::parseEnum", "Failed to parse enum: \";1:On)\"",
       [](DefaultUIGuides& g) { EXPECT_EQ(enumEntries(g), (std::vector<std::string>{"0:Off"})); }},
      {"enum=(0:Off;)", "", "", [](DefaultUIGuides& g) { EXPECT_EQ(enumEntries(g).size(), 1u); }},
      {"enum=( -3:Minus three;+4:a(b)c)", "", "",
       [](DefaultUIGuides& g) {
         // Blanks and a plus sign before the number are accepted, and a name may contain balanced
         // brackets. A blank between number and colon is refused, as the next case shows.
         EXPECT_EQ(enumEntries(g), (std::vector<std::string>{"-3:Minus three", "4:a(b)c"}));
       }},
      {"enum=(1 :x)", "LmUtils::DefaultUIGuides::parseEnum", "Failed to parse enum: \"1 :x)\"", nullptr},
      {"enum=(1:)", "LmUtils::DefaultUIGuides::parseEnum", "Failed to parse enum: \"1:)\"", nullptr},
      {"string_enum=(a;;b;)", "", "",
       [](DefaultUIGuides& g) {
         // Empty pieces are dropped, so a;;b; gives two entries; a list of nothing but empty
         // pieces is an error.
         EXPECT_EQ(strings(g.stringEnumTable), (std::vector<std::string>{"a", "b"}));
       }},
      {"string_enum=(;)", "LmUtils::DefaultUIGuides::parseStringEnum", "Couldn't read string enum values: ;)",
       nullptr},
      {"overrides=(p;q)", "", "",
       [](DefaultUIGuides& g) {
         EXPECT_EQ(strings(g.overrides), (std::vector<std::string>{"p", "q"}));
       }},
      {"overrides=()", "LmUtils::DefaultUIGuides::parseOverrides", "Couldn't read override values: )",
       nullptr},
      {"fileAsset=(exr;;png;) fileAssetNames=(Images)", "", "",
       [](DefaultUIGuides& g) {
         // Unlike in string_enum, the empty piece between two semicolons is kept, so exr;;png;
         // gives three entries; what follows the last semicolon adds none.
         EXPECT_EQ(strings(g.fileAssetValues), (std::vector<std::string>{"exr", "", "png"}));
         EXPECT_EQ(strings(g.fileAssetNames), (std::vector<std::string>{"Images"}));
       }},
      {"fileAssetNames=()", "LmUtils::DefaultUIGuides::parseFileAsset", "Couldn't read file asset values: )",
       nullptr},
      {"defaultValue=(1, 2.5, -3e-2)", "", "",
       [](DefaultUIGuides& g) {
         // Values are split at commas, with blanks allowed after them. A semicolon, a leading plus
         // or a second decimal point makes the item fail, as the cases after this one show.
         ASSERT_EQ(g.defaultValueCount, 3);
         EXPECT_EQ(g.defaultValues[0], 1.0f);
         EXPECT_EQ(g.defaultValues[1], 2.5f);
         EXPECT_EQ(g.defaultValues[2], -0.03f);
       }},
      {seventeen, "LmUtils::DefaultUIGuides::parseDefaultValue", "Reached the limit of defaultValues: 16",
       [](DefaultUIGuides& g) { EXPECT_EQ(g.defaultValueCount, 0); }},
      {"defaultValue=(1;2)", "LmUtils::DefaultUIGuides::parseDefaultValue",
       "Unsupported separator found ';2)'", [](DefaultUIGuides& g) { EXPECT_EQ(g.defaultValueCount, 0); }},
      {"defaultValue=(1,+2)", "LmUtils::DefaultUIGuides::parseDefaultValue",
       "Failed to find a float in '+2)'", nullptr},
      {"defaultValue=(1.2.3)", "LmUtils::DefaultUIGuides::parseDefaultValue",
       "Failed to find a float in '1.2.3)'", nullptr},
      {"defaultValue=(1e-2-3)", "LmUtils::DefaultUIGuides::parseDefaultValue",
       "Failed to find a float in '1e-2-3)'", nullptr},
      {"defaultValue=(1e)", "LmUtils::DefaultUIGuides::parseDefaultValue",
       "Failed to parse float for defaultValue: \"1e)\"", nullptr},
      {"units=(degrees)", "", "",
       [](DefaultUIGuides& g) {
         // Units imply a quantity type: degrees also sets quantity 2, and with it flag 16 next to
         // the units' own 6. An unknown name such as Meters sets flag 6 but not 16.
         EXPECT_EQ(g.getUnits(), 2);
         EXPECT_EQ(g.getQuantityType(), 2);
         EXPECT_EQ(presentTypes(g), (std::vector<int>{6, 16}));
       }},
      {"units=(centimeters)", "", "",
       [](DefaultUIGuides& g) { EXPECT_EQ(g.getQuantityType() * 10 + g.getUnits(), 14); }},
      {"units=(Meters)", "LmUtils::DefaultUIGuides::parseUnits", "Unknown units type: \"Meters\"",
       [](DefaultUIGuides& g) { EXPECT_EQ(presentTypes(g), (std::vector<int>{6})); }},
      {"quantityType=(localSubdivs)", "", "", [](DefaultUIGuides& g) { EXPECT_EQ(g.getQuantityType(), 3); }},
      {"quantityType=(angle) quantityType=(area)", "LmUtils::DefaultUIGuides::parseQuantityType",
       "Unknown quantity type: \"area\"", [](DefaultUIGuides& g) { EXPECT_EQ(g.getQuantityType(), 0); }},
      {"fileAssetOp=(save)", "", "", [](DefaultUIGuides& g) { EXPECT_EQ(g.getFileAssetOp(), 1); }},
      {"fileAssetOp=(sav)", "", "", [](DefaultUIGuides& g) { EXPECT_EQ(g.getFileAssetOp(), 1); }},
      {"fileAssetOp=()", "", "", [](DefaultUIGuides& g) { EXPECT_EQ(g.getFileAssetOp(), 1); }},
      {"fileAssetOp=(b)", "", "", [](DefaultUIGuides& g) { EXPECT_EQ(g.getFileAssetOp(), 2); }},
      {"fileAssetOp=(lo)", "", "", [](DefaultUIGuides& g) { EXPECT_EQ(g.getFileAssetOp(), 0); }},
      {"fileAssetOp=(saves)", "LmUtils::DefaultUIGuides::parseFileAssetOp",
       "Unknown File Asset operation type: \"saves)\"", nullptr},
      {"attributes=(lightSet;textureSlot)", "", "",
       [](DefaultUIGuides& g) {
         // Attributes are bits: these two together give 6, and objectSet alone gives 1.
         // hasAttributes() wants all the bits asked for, so 4 is found in 6 but 5 is not, because
         // bit 1 is missing.
         EXPECT_EQ(g.attributes, 6);
         EXPECT_TRUE(g.hasAttributes(4));
         EXPECT_FALSE(g.hasAttributes(5));
       }},
      {"attributes=(objectSet;sets)", "LmUtils::DefaultUIGuides::parseAttributes",
       "Unknown attributes type: \"sets\"", [](DefaultUIGuides& g) { EXPECT_EQ(g.attributes, 1); }},
      {"attributes=()", "LmUtils::DefaultUIGuides::parseAttributes", "Unknown attributes type: \"\"",
       nullptr},
      {"gpuSupport=(partial) tier=(adv)", "", "",
       [](DefaultUIGuides& g) {
         EXPECT_EQ(g.getGPUSupport(), 1);
         EXPECT_EQ(g.getTier(), 2);
       }},
      {"gpuSupport=(Full)", "LmUtils::DefaultUIGuides::parseGPUSupportStatus",
       "Not recognised GPUParamSupport value: \"Full\"",
       [](DefaultUIGuides& g) { EXPECT_EQ(g.getGPUSupport(), 3); }},
      {"tier=(Basic)", "LmUtils::DefaultUIGuides::parseTier", "Unknown tier type: \"Basic\"",
       [](DefaultUIGuides& g) {
         // Flag 20 is set although the value is refused, so hasGuide() alone does not prove that
         // an item was read; the tier itself stays at its default 1.
         EXPECT_EQ(g.getTier(), 1);
         EXPECT_EQ(presentTypes(g), (std::vector<int>{20}));
       }},
      {"enable=(a.x=1) hide=(::y!=0)", "", "",
       [](DefaultUIGuides& g) {
         // In the next case a second enable that fails leaves no enable condition, not even the
         // constant 0 read before it.
         EXPECT_TRUE(g.hasEnableCondition());
         EXPECT_TRUE(g.hasHideCondition());
       }},
      {"enable=(0) enable=(a.x=)", "LmUtils::parseCondition",
       "Expected value in comparison condition should not be empty",
       [](DefaultUIGuides& g) { EXPECT_FALSE(g.hasEnableCondition()); }},
      {")minValue=(1)(", "", "", [](DefaultUIGuides& g) { EXPECT_TRUE(presentTypes(g).empty()); }},
      {"tier=(basic) trailing words", "", "", [](DefaultUIGuides& g) { EXPECT_EQ(g.getTier(), 0); }},
  };
  // Reused for each case, so a value that parse() did not clear could show up in a later case's
  // check.
  DefaultUIGuides guides(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ErrorCode error = guides.parse(c.text.c_str());
    if (c.message.empty()) {
      EXPECT_EQ(error.head, nullptr) << message(error, 0) << " / " << message(error, 1);
    } else {
      EXPECT_EQ(message(error, 0), "Failed to parse UI Guides: \"" + c.text + "\"");
      EXPECT_EQ(where(error, 0), "LmUtils::DefaultUIGuides::parse");
      EXPECT_EQ(error.getErrorCode(0), -1);
      EXPECT_EQ(message(error, 1), c.message);
      EXPECT_EQ(where(error, 1), c.where);
      EXPECT_EQ(error.getErrorCode(1), -1);
    }
    if (c.check) c.check(guides);
  }
}

TEST(UIGuidesParser, TheFailingPieceOfAnEnumIsChainedUnderTheEnumError) {
  DefaultUIGuides guides(nullptr);
  // The two semicolons enclose an empty piece. Its error sits at depth 2, below the outer record
  // and parseEnum's, and the chain ends there.
  const ErrorCode error = guides.parse("enum=(0:Off;;1:On)");
  EXPECT_EQ(message(error, 2), "Enum value: bad format - \"\"");
  EXPECT_EQ(where(error, 2), "LmUtils::DefaultUIGuides::addEnum");
  EXPECT_EQ(message(error, 3), "<none>");
  EXPECT_EQ(guides.hasGuide(uiGuideEnum), true) << "the failing item's flag stays set";
}

TEST(UIGuidesParser, NullTextIsNoError) {
  DefaultUIGuides guides(nullptr);
  EXPECT_EQ(guides.parse(nullptr).head, nullptr);
  EXPECT_TRUE(presentTypes(guides).empty());
}

TEST(UIGuidesParser, UnbalancedBracketsFailBeforeAnyItem) {
  // The first text lacks a closing bracket and the second has one too many. The third starts with
  // a complete tier=(adv), which would set the tier to 2, so finding the default 1 shows that the
  // brackets are checked before an item is read.
  for (const char* text : {"minValue=(1", "minValue=(1))", "tier=(adv) minValue=(1"}) {
    SCOPED_TRACE(text);
    DefaultUIGuides guides(nullptr);
    const ErrorCode error = guides.parse(text);
    EXPECT_EQ(message(error),
              "Failed to parse UI guides \"" + std::string(text) + "\" - unbalanced brackets!");
    EXPECT_EQ(where(error), "LmUtils::DefaultUIGuides::parse");
    EXPECT_EQ(error.getErrorCode(0), -1);
    EXPECT_EQ(message(error, 1), "<none>");
    EXPECT_TRUE(presentTypes(guides).empty());
    EXPECT_EQ(guides.getTier(), 1);
  }
}

TEST(UIGuidesParser, ASecondParseKeepsNothingOfTheFirst) {
  DefaultUIGuides guides(nullptr);
  ASSERT_EQ(
      guides
          .parse("enum=(0:A;1:B) displayName=(X) defaultValue=(4,5) tier=(adv) gpuSupport=(none) "
                 "units=(meters) attributes=(lightSet) overrides=(p) overridenBy=(q) fileAsset=(f) "
                 "fileAssetNames=(n) string_enum=(s) fileAssetOp=(b) enable=(a.x=1) hide=(a.y=1) "
                 "startTab=(t) startRollout=(r) minValue=(1) maxValue=(2) spinStep=(3) softMinValue=(4) "
                 "softMaxValue=(5)")
          .head,
      nullptr);
  EXPECT_EQ(presentTypes(guides).size(), 23u) << "units sets the quantity type's flag too";
  // Counts x from the enable condition; y, used by hide, is not among these names.
  EXPECT_EQ(guides.getEnableDependencies().count, 1);
  ASSERT_EQ(guides.parse("enum=(7:C)").head, nullptr);
  EXPECT_EQ(enumEntries(guides), (std::vector<std::string>{"7:C"}));
  EXPECT_EQ(presentTypes(guides), (std::vector<int>{0}));
  EXPECT_STREQ(guides.getDisplayName(), "");
  EXPECT_STREQ(guides.getStartTab(), "");
  EXPECT_STREQ(guides.getStartRollout(), "");
  EXPECT_STREQ(guides.getOverridenBy(), "");
  EXPECT_EQ(guides.defaultValueCount, 0);
  EXPECT_EQ(guides.defaultValues[0], 0.0f);
  // Tier and GPU support fall back to 1 and 3, so a reset that zeroed the whole object would be
  // wrong.
  EXPECT_EQ(guides.getTier(), 1);
  EXPECT_EQ(guides.getGPUSupport(), 3);
  EXPECT_EQ(guides.getUnits() + guides.getQuantityType() + guides.attributes + guides.getFileAssetOp(), 0);
  // The first parse set these to values from 1 to 5, so a leftover could not cancel out and would
  // make the sum non-zero.
  EXPECT_EQ(guides.minValue + guides.maxValue + guides.spinStep + guides.softMinValue + guides.softMaxValue,
            0.0f);
  EXPECT_EQ(guides.overrides.count + guides.fileAssetValues.count + guides.fileAssetNames.count +
                guides.stringEnumTable.count,
            0);
  EXPECT_FALSE(guides.hasEnableCondition());
  EXPECT_FALSE(guides.hasHideCondition());
  EXPECT_EQ(guides.getEnableDependencies().count, 0);
}

TEST(UIGuidesParser, KeysAndContentsOfMoreThan2047CharactersAreRefused) {
  const std::string key(2048, 'k');
  const std::string word(2048, 'w');
  struct Case {
    std::string text;
    std::string where;
    std::string message;
  };
  // A key of 2047 characters passes the length check and fails as unknown instead. The enum row
  // expects parseEnum's own message at depth 1, because errors in its pieces are chained below
  // that record.
  const Case cases[] = {
      {key + "=(1)", "LmUtils::DefaultUIGuides::parse", "MAX_STR_LEN exceeded"},
      {key.substr(1) + "=(1)", "LmUtils::DefaultUIGuides::parse",
       "Unknown UI Guide type: \"" + key.substr(1, 400)},
      {"displayName=(" + word + ")", "LmUtils::DefaultUIGuides::parseDisplayName", "MAX_STR_LEN exceeded"},
      {"startRollout=(" + word + ")", "LmUtils::DefaultUIGuides::parseStartRollout", "MAX_STR_LEN exceeded"},
      {"overridenBy=(" + word + ")", "LmUtils::DefaultUIGuides::parseOverridenBy", "MAX_STR_LEN exceeded"},
      {"tier=(" + word + ")", "LmUtils::DefaultUIGuides::parseTier", "MAX_STR_LEN exceeded"},
      {"units=(" + word + ")", "LmUtils::DefaultUIGuides::parseUnits", "MAX_STR_LEN exceeded"},
      {"quantityType=(" + word + ")", "LmUtils::DefaultUIGuides::parseQuantityType", "MAX_STR_LEN exceeded"},
      {"gpuSupport=(" + word + ")", "LmUtils::DefaultUIGuides::parseGPUSupportStatus",
       "MAX_STR_LEN exceeded"},
      {"enum=(1:" + word + ")", "LmUtils::DefaultUIGuides::parseEnum",
       "Failed to parse enum: \"1:" + word.substr(0, 400)},
      {"enable=(a." + word + "=1)", "LmUtils::parseCondition", "MAX_STR_LEN exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    DefaultUIGuides guides(nullptr);
    const ErrorCode error = guides.parse(c.text.c_str());
    EXPECT_EQ(where(error, 1), c.where);
    // Messages are cut to the error record's size; compare what fits.
    EXPECT_EQ(message(error, 1).substr(0, c.message.size()), c.message);
  }
  DefaultUIGuides guides(nullptr);
  // A content of 2047 characters is stored in full. The text is a temporary that ends with this
  // statement, so the name read below must be the object's own copy.
  EXPECT_EQ(guides.parse(("displayName=(" + word.substr(1) + ")").c_str()).head, nullptr);
  EXPECT_EQ(strlen(guides.getDisplayName()), 2047u);
}

TEST_F(CommaLocale, GuideNumbersReadTheSameUnderACommaLocale) {
  DefaultUIGuides guides(nullptr);
  // A reader that followed the locale would stop at the point and take 0.5 as 0. These values are
  // exact in binary, which allows EXPECT_EQ on floats.
  ASSERT_EQ(guides.parse("minValue=(0.5) spinStep=(0.25) defaultValue=(1.5, -2.5e-1)").head, nullptr);
  EXPECT_EQ(guides.minValue, 0.5f);
  EXPECT_EQ(guides.spinStep, 0.25f);
  ASSERT_EQ(guides.defaultValueCount, 2);
  EXPECT_EQ(guides.defaultValues[0], 1.5f);
  EXPECT_EQ(guides.defaultValues[1], -0.25f);
  EXPECT_STREQ(std::localeconv()->decimal_point, ",");
}

}  // namespace
}  // namespace LmUtils
