// The UI guides as a caller meets them: the exported creation and deletion, the queries, the lazily computed
// dependency tables and the check of a plug-in description's guides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "UIGuideDoubles.h"
#include "lmutils/base/Hash.h"
#include "lmutils/scene/params/LumoHost.h"
#include "lmutils/scene/params/LumoParameterListDesc.h"
#include "lmutils/scenefile/LumoUIGuides.h"

namespace LmUtils {
namespace {

using namespace UIGuideTest;

// An object from newDefaultLumoUIGuides() goes back through its matching function, not through
// delete.
struct GuidesDeleter {
  void operator()(LumoUIGuides* guides) const { deleteDefaultLumoUIGuides(guides); }
};
using Guides = std::unique_ptr<LumoUIGuides, GuidesDeleter>;

// The guides go on asking the given object at each query, so it must outlive them; the tests
// declare it first. Null is allowed and leaves the conditions unevaluated.
Guides newGuides(LumoUIGuidesCurrentParameterValues* values = nullptr) {
  return Guides(newDefaultLumoUIGuides(values));
}

// Keeps the order of the table, which the test of the hash order depends on.
std::vector<std::string> names(const Table<CharString, 10>& table) {
  std::vector<std::string> out;
  for (int i = 0; i < table.count; ++i) out.push_back(text(table[i]));
  return out;
}

TEST(LumoUIGuides, ANewObjectAnswersAsForAnEmptyText) {
  TableValues values;
  values.values["x"] = {intValue(0)};
  // The casts give both entries one type, which the braced list needs in order to be deduced. The
  // answers must be the same with and without a source of values.
  for (LumoUIGuidesCurrentParameterValues* current :
       {static_cast<LumoUIGuidesCurrentParameterValues*>(nullptr),
        static_cast<LumoUIGuidesCurrentParameterValues*>(&values)}) {
    Guides guides = newGuides(current);
    EXPECT_TRUE(guides->isEnabled());
    EXPECT_FALSE(guides->isHidden());
    // Runs from one below the valid types to one above them: a type outside the range is simply
    // not present.
    for (int type = -1; type <= uiGuideTypeCount; ++type) EXPECT_FALSE(guides->hasGuide(type)) << type;
    EXPECT_EQ(guides->getTier(), 1);
    EXPECT_EQ(guides->getGPUSupport(), 3);
    // Texts that were not given are empty strings and not null, so a caller can use them
    // unchecked. For getOverride() this holds at index 0 only.
    for (const char* s : {guides->getDisplayName(), guides->getStartRollout(), guides->getStartTab(),
                          guides->getOverridenBy(), guides->getOverride(0)}) {
      ASSERT_NE(s, nullptr);
      EXPECT_STREQ(s, "");
    }
    EXPECT_FALSE(guides->isEnum());
    EXPECT_FALSE(guides->isStringEnum());
    EXPECT_FALSE(guides->hasOverrides());
    EXPECT_FALSE(guides->hasOverridenBy());
    EXPECT_FALSE(guides->hasEnableCondition());
    EXPECT_FALSE(guides->hasHideCondition());
    // Asking for no attribute is satisfied by any object, even one without attributes.
    EXPECT_TRUE(guides->hasAttributes(0));
    EXPECT_FALSE(guides->hasAttributes(1));
    EXPECT_EQ(guides->getQuantityType() + guides->getUnits() + guides->getFileAssetOp(), 0);
    EXPECT_EQ(guides->getEnableDependencies().count + guides->getHideDependencies().count, 0);
    EXPECT_EQ(values.resets, 0) << "nothing to evaluate";
  }
}

TEST(LumoUIGuides, FloatGuidesByType) {
  Guides guides = newGuides();
  ASSERT_EQ(guides
                ->parse("minValue=(1) maxValue=(2) spinStep=(3) softMinValue=(4) softMaxValue=(5) "
                        "defaultValue=(1,2)")
                .head,
            nullptr);
  // Starts at a value that no answer gives, so the check shows that the call writes the count
  // itself, also when it returns null.
  int count = -1;
  const float* values = guides->getFloatGuides(uiGuideDefaultValue, count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(values[0], 1.0f);
  EXPECT_EQ(values[1], 2.0f);
  EXPECT_EQ(guides->getFloatGuides(uiGuideDisplayName, count), nullptr);
  EXPECT_EQ(count, 0);
  // Listed in the order in which the text above gives them the values 1 to 5, so entry i must hold
  // i + 1.
  const int types[] = {uiGuideMinValue, uiGuideMaxValue, uiGuideSpinStep, uiGuideSoftMinValue,
                       uiGuideSoftMaxValue};
  for (int i = 0; i < 5; ++i) {
    count = -1;
    const float* one = guides->getFloatGuides(types[i], count);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(*one, float(i + 1));
    EXPECT_EQ(guides->getFloatGuide(types[i]), float(i + 1));
  }
  // Of several values the single getter gives the first; a guide without floats reads as 0.
  EXPECT_EQ(guides->getFloatGuide(uiGuideDefaultValue), 1.0f);
  EXPECT_EQ(guides->getFloatGuide(uiGuideTier), 0.0f);
  EXPECT_EQ(guides->getFloatGuide(23), 0.0f);
}

TEST(LumoUIGuides, OverridesByIndexAndOutside) {
  Guides guides = newGuides();
  // With no overrides index 0 still gives an empty text, while other indices give null. Once there
  // are overrides, null marks the first index past them: with two of them that is index 2.
  EXPECT_STREQ(guides->getOverride(0), "");
  EXPECT_EQ(guides->getOverride(1), nullptr);
  EXPECT_EQ(guides->getOverride(-1), nullptr);
  ASSERT_EQ(guides->parse("overrides=(a;b) overridenBy=(c)").head, nullptr);
  EXPECT_TRUE(guides->hasOverrides());
  EXPECT_EQ(guides->getOverridesCount(), 2);
  EXPECT_STREQ(guides->getOverride(0), "a");
  EXPECT_STREQ(guides->getOverride(1), "b");
  EXPECT_EQ(guides->getOverride(2), nullptr);
  EXPECT_EQ(guides->getOverride(-1), nullptr);
  EXPECT_TRUE(guides->hasOverridenBy());
  EXPECT_STREQ(guides->getOverridenBy(), "c");
}

TEST(LumoUIGuides, DependenciesHoldEachNameOnceInTheOrderOfTheirHashes) {
  Guides guides = newGuides();
  ASSERT_EQ(guides->parse("enable=(a.x=1,b.x=2;a.x=3) hide=(1)").head, nullptr);
  // Only the parameter name counts, not the object before the dot, so a.x, b.x and a.x again make
  // a single x. A constant condition such as (1) leaves one empty name in the table.
  EXPECT_EQ(names(guides->getEnableDependencies()), (std::vector<std::string>{"x"}));
  EXPECT_EQ(names(guides->getHideDependencies()), (std::vector<std::string>{""}));

  // Ten expected names at a load of 0.8 make 16 buckets; names with distinct home buckets come out in the
  // order of their homes, whatever their order in the text.
  std::vector<std::pair<uint32_t, std::string>> homes;
  for (const char* name :
       {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa"}) {
    // The low four bits choose one of the 16 buckets.
    const uint32_t home = lookup3Hash(name, strlen(name)) & 15u;
    const bool taken =
        std::any_of(homes.begin(), homes.end(), [&](const auto& h) { return h.first == home; });
    // Only names whose bucket is still free are taken. Without collisions the order in the table
    // does not depend on which name was inserted first.
    if (!taken && homes.size() < 4) homes.push_back({home, name});
  }
  ASSERT_EQ(homes.size(), 4u);
  std::vector<std::string> written;
  for (const auto& home : homes) written.push_back(home.second);
  std::sort(homes.begin(), homes.end());
  std::vector<std::string> expected;
  for (const auto& home : homes) expected.push_back(home.second);
  // If the text happened to list the names in bucket order already, the test could not tell the
  // two orders apart, so the text is turned round.
  if (written == expected) std::reverse(written.begin(), written.end());
  std::string condition = "hide=(";
  for (const std::string& name : written) condition += "o." + name + "=1;";
  // Names the first parameter once more under another object; it must not appear a second time in
  // the result.
  condition += "p." + written[0] + "=2)";
  ASSERT_EQ(guides->parse(condition.c_str()).head, nullptr);
  EXPECT_EQ(names(guides->getHideDependencies()), expected);
  // The new text has no enable condition, so the x found after the first parse must be gone.
  EXPECT_EQ(guides->getEnableDependencies().count, 0);
}

TEST(LumoUIGuides, DependenciesAreComputedOnceUntilTheNextParse) {
  Guides guides = newGuides();
  ASSERT_EQ(guides->parse("enable=(a.x=1)").head, nullptr);
  const Table<CharString, 10>& first = guides->getEnableDependencies();
  // The same table address would also be seen if the table were filled again in place, so the
  // address of its data is compared as well.
  const CharString* data = first.data;
  EXPECT_EQ(&guides->getEnableDependencies(), &first);
  EXPECT_EQ(guides->getEnableDependencies().data, data) << "not computed again";
  ASSERT_EQ(guides->parse("enable=(a.y=1)").head, nullptr);
  // A table left over from the first text would still say x, so parse() has to discard what was
  // computed.
  EXPECT_EQ(names(guides->getEnableDependencies()), (std::vector<std::string>{"y"}));
}

TEST(LumoUIGuides, EnableAndHideFollowTheCurrentValues) {
  TableValues values;
  Guides guides = newGuides(&values);
  ASSERT_EQ(guides->parse("enable=(::mode=1) hide=(light.intensity>=0.5)").head, nullptr);
  // Satisfied means the condition holds, so an unknown parameter enables through one guide and
  // hides through the other.
  EXPECT_TRUE(guides->isEnabled()) << "unknown parameters count as satisfied";
  EXPECT_TRUE(guides->isHidden());
  // Mode 2 fails the test for 1 and 0.25 fails the test for at least 0.5, so both answers turn
  // round without a new parse: the values are looked up at each query.
  values.values["mode"] = {intValue(2)};
  values.values["intensity"] = {floatValue(0.25f)};
  EXPECT_FALSE(guides->isEnabled());
  EXPECT_FALSE(guides->isHidden());
  values.values["mode"] = {intValue(1)};
  EXPECT_TRUE(guides->isEnabled());
  // The parts before the name are empty for ::mode; for a.x the generator below gets |a|x instead.
  EXPECT_EQ(values.asked.front(), "||mode");

  // Without a source of values not even constants are evaluated: enable=(0) still counts as
  // enabled and hide=(1) as not hidden.
  Guides without = newGuides(nullptr);
  ASSERT_EQ(without->parse("enable=(0) hide=(1)").head, nullptr);
  EXPECT_TRUE(without->isEnabled());
  EXPECT_FALSE(without->isHidden());
}

TEST(LumoUIGuides, GeneratesItsConditionsAtDepthZero) {
  Guides guides = newGuides();
  RecordingGenerator generator;
  // A missing condition is no error and makes no call, not even the begin and end pair.
  EXPECT_EQ(guides->generateEnableCondition(&generator).head, nullptr);
  EXPECT_EQ(guides->generateHideCondition(&generator).head, nullptr);
  EXPECT_TRUE(generator.calls.empty());

  ASSERT_EQ(guides->parse("enable=(a.x=2) hide=(0)").head, nullptr);
  EXPECT_EQ(guides->generateEnableCondition(&generator).head, nullptr);
  // A single comparison comes as its parameter, operator and value between one begin and end at
  // depth 0. A constant, as in the hide condition, comes as one call in their place.
  EXPECT_EQ(generator.calls, (std::vector<std::string>{"begin 0", "param |a|x", "op 1", "value 2", "end 0"}));
  generator.calls.clear();
  EXPECT_EQ(guides->generateHideCondition(&generator).head, nullptr);
  EXPECT_EQ(generator.calls, (std::vector<std::string>{"begin 0", "constant false", "end 0"}));

  // The parser takes => without complaint. The unknown operator is reported only when the
  // condition is generated, so a successful parse() does not promise a usable condition.
  ASSERT_EQ(guides->parse("enable=(a.x=>2)").head, nullptr);
  const ErrorCode error = guides->generateEnableCondition(&generator);
  EXPECT_EQ(message(error), "Unexpected comparison operator encountered in UIGuide condition expression: =>");
}

TEST(LumoUIGuides, TablesAndTextsThroughTheInterface) {
  Guides guides = newGuides();
  ASSERT_EQ(guides
                ->parse("enum=(1:One) string_enum=(s) fileAsset=(vdb) fileAssetNames=(Volumes) "
                        "attributes=(objectSet;partOf3dsMaxTriple) displayName=(Name) startRollout=(R) "
                        "startTab=(T)")
                .head,
            nullptr);
  ASSERT_EQ(guides->getEnumTable().count, 1);
  EXPECT_EQ(guides->getEnumTable()[0].value, 1);
  EXPECT_EQ(text(guides->getEnumTable()[0].name), "One");
  EXPECT_TRUE(guides->isEnum());
  EXPECT_TRUE(guides->isStringEnum());
  EXPECT_EQ(text(guides->getStringEnumTable()[0]), "s");
  EXPECT_EQ(text(guides->getFileAssetValues()[0]), "vdb");
  EXPECT_EQ(text(guides->getFileAssetNames()[0]), "Volumes");
  // Both bits are asked for in one call, and both were given in the text.
  EXPECT_TRUE(
      guides->hasAttributes(LumoUIGuides::kAttributeObjectSet | LumoUIGuides::kAttributePartOf3dsMaxTriple));
  EXPECT_FALSE(guides->hasAttributes(LumoUIGuides::kAttributeLightSet));
  EXPECT_STREQ(guides->getDisplayName(), "Name");
  EXPECT_STREQ(guides->getStartRollout(), "R");
  EXPECT_STREQ(guides->getStartTab(), "T");
}

class CheckPluginUIGuides : public ::testing::Test {
 protected:
  // The description only points to the list, so tests can add parameters after this and the check
  // still sees them.
  void SetUp() override { plugin.paramListDesc = &params; }

  LumoParameterListDesc params;
  LumoPluginDesc plugin;
};

TEST_F(CheckPluginUIGuides, PassesWithoutParametersOrWithSoundGuides) {
  EXPECT_EQ(checkPluginUIGuides(&plugin).head, nullptr);
  // Neither a description whose parameter list was never set nor a null description is an error.
  LumoPluginDesc bare;
  EXPECT_EQ(checkPluginUIGuides(&bare).head, nullptr);
  EXPECT_EQ(checkPluginUIGuides(nullptr).head, nullptr);

  // The parameters q and r are named here before they exist. That is fine because the check looks
  // them up in the finished list.
  params.addParamInt("p", 0, -1, "", "overrides=(q;r) displayName=(P)");
  params.addParamInt("q", 0, -1, "", nullptr);
  params.addParamInt("other", 0, -1, "", "overridenBy=(p)");
  // No parameter is called r, so p passes only because an alias counts as an existing name.
  params.setParamAliases("other", "r");
  EXPECT_EQ(checkPluginUIGuides(&plugin).head, nullptr);
}

TEST_F(CheckPluginUIGuides, ReportsTheFirstParameterThatFails) {
  struct Case {
    const char* guides;
    std::string message;
    std::string cause;
  };
  const Case cases[] = {
      {"overrides=(q;nope)", "param: \"p\": UI Guide override non-existing parameter", "<none>"},
      {"overridenBy=(nope)", "param: \"p\": UI Guide overridenBy non-existing parameter", "<none>"},
      {"tier=(Basic)", "param: \"p\": Failed to parse UI Guides",
       "Failed to parse UI Guides: \"tier=(Basic)\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guides);
    LumoParameterListDesc desc;
    // q is sound, p fails in each case and z would fail too. The message must therefore name p,
    // which shows that the check goes through the parameters in order and stops at the first
    // failure.
    desc.addParamInt("q", 0, -1, "", nullptr);
    desc.addParamInt("p", 0, -1, "", c.guides);
    desc.addParamInt("z", 0, -1, "", "overrides=(missing)");
    LumoPluginDesc described;
    described.paramListDesc = &desc;
    const ErrorCode error = checkPluginUIGuides(&described);
    EXPECT_EQ(message(error), c.message);
    EXPECT_EQ(where(error), "LmUtils::checkPluginUIGuides");
    EXPECT_EQ(error.getErrorCode(0), -1);
    EXPECT_EQ(message(error, 1), c.cause);
  }
}

}  // namespace
}  // namespace LmUtils
