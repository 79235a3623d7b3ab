/*
 * Checks the descriptor that collects a plug-in's parameter definitions. The add calls append a
 * definition and return its index, and aliases and deprecation texts are then attached by name.
 * The finished descriptor is read in three ways: looked up by name or alias, handed definition by
 * definition to a host, or used to create a parameter list with one entry per definition. Each
 * definition also serves as a constant texture through its interface views, answering from its
 * default fields.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lmutils/scene/params/LumoParameterList.h"
#include "lmutils/scene/params/LumoParameterListDesc.h"
#include "platform/win32/TestHooks.h"
#include "tests/lmutils/scene/params/ParamDoubles.h"

using namespace LmUtils;
using namespace ParamDoubles;

namespace {

TEST(LumoParameterListDesc, GrowsByHundredsAndKeepsEveryDefinition) {
  // Definitions keep the name pointer, not a copy. All names are therefore built before the first
  // c_str() is taken, since a growing vector moves its strings and would change those addresses,
  // and the vector is static so that it outlives the descriptor.
  static std::vector<std::string> names;
  for (int i = 0; i <= 100; ++i) names.push_back("p" + std::to_string(i));
  LumoParameterListDesc desc;
  EXPECT_EQ(desc.params.capacity, 0);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(desc.addParamInt(names[size_t(i)].c_str(), i, -1, "d", "g"), i);
  // The hundredth definition still fits. The next add, at index 100, is the one that makes room
  // for another hundred.
  EXPECT_EQ(desc.params.capacity, 100);
  EXPECT_EQ(desc.addParamFloat(names[100].c_str(), 0.5f, 4, nullptr, nullptr), 100);
  EXPECT_EQ(desc.params.capacity, 200);
  EXPECT_EQ(desc.getParamCount(), 101);
  for (int i = 0; i < 100; ++i) {
    const ParamDef* def = desc.getParamDef(i);
    // Compares addresses, which also shows that growing the array carried the earlier definitions
    // over unchanged.
    EXPECT_EQ(def->name, names[size_t(i)].c_str());
    EXPECT_EQ(def->type, paramtype_int);
    EXPECT_EQ(def->defInt, i);
    EXPECT_EQ(def->count, -1);
    EXPECT_STREQ(def->uiGuides, "g");
    EXPECT_TRUE(def->hasDefault);
  }
  EXPECT_EQ(desc.getParamDef(100)->defFloat, 0.5f);
  EXPECT_EQ(desc.getParamDef(100)->count, 4);
  EXPECT_EQ(desc.findParamDefIndex("p100"), 100);
}

TEST(LumoParameterListDesc, CountOfOneIsReportedAndAddedAnyway) {
  LumoParameterListDesc desc;
  // The debug output is shared and accumulates, so text left by an earlier test has to go first.
  Win32Test::clearDebugOutput();
  desc.addParamFloat("f", 1.0f, -1, nullptr, nullptr);
  // The definition with count 1 is reported but still stored at index 1 with its count unchanged.
  // The float before it has count -1 and causes no message.
  EXPECT_EQ(desc.addParamInt("i", 3, 1, nullptr, nullptr), 1);
  EXPECT_EQ(Win32Test::debugOutput(), "Plugin parameter is defined incorrectly\n");
  EXPECT_EQ(desc.getParamDef(1)->count, 1);
  // Outputs have no count to get wrong.
  desc.addOutputParamTexture("out", nullptr, nullptr);
  EXPECT_EQ(desc.getParamDef(2)->count, -1);
  // The same single line as before: adding the output reported nothing more.
  EXPECT_EQ(Win32Test::debugOutput(), "Plugin parameter is defined incorrectly\n");
}

TEST(LumoParameterListDesc, TypedAddsStoreTheirDefaults) {
  LumoParameterListDesc desc;
  desc.addParamTexture("c", Color{0.5f, 0.25f, 1.0f}, -1, nullptr, nullptr);
  // The fourth lane, 9.0, must not end up as alpha; the check below expects 1.0 there. A colour
  // with four real components, as in a4, keeps its own alpha.
  desc.addParamTexture("c3", simd::Color3f{0.1f, 0.2f, 0.3f, 9.0f}, -1, nullptr, nullptr);
  desc.addParamTexture("a4", simd::AColor4f{0.1f, 0.2f, 0.3f, 0.4f}, -1, nullptr, nullptr);
  desc.addParamTexture("none", -1, nullptr, nullptr);
  desc.addParamBool("b", true, -1, nullptr, nullptr);
  // The second argument, 1, is the flag read back below as relativeToTracePoint.
  desc.addParamTransform("t", 1, Transform{{}, {1, 2, 3}}, -1, nullptr, nullptr);
  desc.addParamPlugin("o", 42, 0, nullptr, nullptr);
  desc.addParam("g", paramtype_vector, -1, nullptr, nullptr);
  // Types and interface ids are spelled as plain numbers, so a renumbered constant makes the test
  // fail. A texture without a given colour still carries its interface id but has no default.
  const struct {
    const char* name;
    int type;
    bool hasDefault;
    uint64_t interfaceID;
  } cases[] = {{"c", 11, true, 2004353026},
               {"c3", 11, true, 2004353026},
               {"a4", 11, true, 2004353026},
               {"none", 11, false, 2004353026},
               {"b", 3, true, 0},
               {"t", 8, true, 0},
               {"o", 10, false, 42},
               {"g", 4, false, 0}};
  for (const auto& c : cases) {
    const ParamDef* def = desc.findParamDef(c.name);
    ASSERT_NE(def, nullptr) << c.name;
    EXPECT_EQ(def->type, c.type) << c.name;
    EXPECT_EQ(def->hasDefault, c.hasDefault) << c.name;
    EXPECT_EQ(def->interfaceID, c.interfaceID) << c.name;
  }
  const AColor c = desc.findParamDef("c")->defAColor;
  EXPECT_EQ(std::vector<float>({c.r, c.g, c.b, c.a}), std::vector<float>({0.5f, 0.25f, 1.0f, 1.0f}));
  const AColor c3 = desc.findParamDef("c3")->defAColor;
  EXPECT_EQ(std::vector<float>({c3.r, c3.g, c3.b, c3.a}), std::vector<float>({0.1f, 0.2f, 0.3f, 1.0f}));
  const AColor a4 = desc.findParamDef("a4")->defAColor;
  EXPECT_EQ(a4.a, 0.4f);
  EXPECT_EQ(desc.findParamDef("b")->defInt, 1);
  EXPECT_EQ(desc.findParamDef("t")->relativeToTracePoint, 1);
  EXPECT_EQ(desc.findParamDef("t")->defTransform.offset.z, 3.0f);
  EXPECT_EQ(desc.findParamDef("g")->defString, nullptr);
}

// Setting and finding treat a repeated name differently: setParamAliases and deprecateParam change
// the last definition, at index 1, while a lookup of the name returns the first, at index 0.
TEST(LumoParameterListDesc, AliasesAndDeprecationGoToTheLastDefinitionOfTheName) {
  LumoParameterListDesc desc;
  desc.addParamInt("twice", 1, -1, nullptr, nullptr);
  desc.addParamInt("twice", 2, -1, nullptr, nullptr);
  // Unknown and null names return 0 and change nothing, as does a call on an empty descriptor at
  // the end.
  EXPECT_EQ(desc.setParamAliases("missing", "x"), 0);
  EXPECT_EQ(desc.setParamAliases(nullptr, "x"), 0);
  EXPECT_EQ(desc.setParamAliases("twice", "again"), 1);
  EXPECT_EQ(desc.getParamDef(0)->aliases, nullptr);
  EXPECT_STREQ(desc.getParamDef(1)->aliases, "again");
  EXPECT_EQ(desc.deprecateParam("twice", "use once"), 1);
  EXPECT_STREQ(desc.getParamDef(1)->deprecation, "use once");
  // An alias serves for lookup alone; here the real name is needed, so the call is refused.
  EXPECT_EQ(desc.deprecateParam("again", "aliases are not names"), 0);
  // Lookups find the first in index order.
  EXPECT_EQ(desc.findParamDefIndex("twice"), 0);
  EXPECT_EQ(desc.findParamDefIndex("again"), 1);
  LumoParameterListDesc empty;
  EXPECT_EQ(empty.setParamAliases("x", "y"), 0);
}

TEST(LumoParameterListDesc, LookupTriesNameAndAliasesOfEachDefinitionInTurn) {
  LumoParameterListDesc desc;
  desc.addParamInt("a", 0, -1, nullptr, nullptr);
  desc.setParamAliases("a", "b,c");
  desc.addParamInt("c", 0, -1, nullptr, nullptr);
  // Index 0 has c as an alias and index 1 has it as its name. The alias wins, because the first
  // definition is tested completely before the next one is looked at.
  EXPECT_EQ(desc.findParamDefIndex("c"), 0);
  EXPECT_EQ(desc.findParamDefIndex("b"), 0);
  EXPECT_EQ(desc.findParamDefIndex("a"), 0);
  EXPECT_EQ(desc.findParamDefIndex("d"), -1);
  EXPECT_EQ(desc.findParamDef("d"), nullptr);
  EXPECT_EQ(desc.findParamDef(nullptr), nullptr);
}

TEST(LumoParameterListDesc, AnAliasMatchesOnlyAWholeEntry) {
  // Entries are separated by commas and compared whole, blanks included, so "b ,c" does not
  // contain b. In "xb,b" the first b is merely the end of xb, and the search has to go on to the
  // second entry.
  const struct {
    const char* aliases;
    const char* name;
    bool matches;
  } cases[] = {
      {"xb,b", "b", true},
      {"bx", "b", false},
      {"b", "b", true},
      {"old_gamma", "gamma", false},
      {"old_gamma,gamma", "gamma", true},
      {"b,c", "c", true},
      {"ab,cb", "b", false},
      {"b ,c", "b", false},
      {"", "b", false},
  };
  for (const auto& c : cases) {
    LumoParameterListDesc desc;
    desc.addParamInt("first", 0, -1, nullptr, nullptr);
    desc.setParamAliases("first", c.aliases);
    // The second definition bears the name itself, so a failed alias match shows as index 1 and
    // not as -1.
    desc.addParamInt(c.name, 0, -1, nullptr, nullptr);
    EXPECT_EQ(desc.findParamDefIndex(c.name), c.matches ? 0 : 1) << c.aliases << " / " << c.name;
  }
}

TEST(LumoParameterListDesc, DefinitionsAreConstantTextures) {
  LumoParameterListDesc desc;
  const Matrix m{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
  desc.addParamTextureTransform("t", Transform{m, {10, 11, 12}}, -1, nullptr, nullptr);
  // Points into the descriptor's array and would dangle if a later add made the array grow.
  ParamDef* def = &desc.params.data[0];
  // Each field gets its own value, so a view that reads the wrong field gives a wrong number.
  def->defAColor = AColor{0.2f, 0.3f, 0.4f, 1.0f};
  def->defFloat = 0.75f;
  def->defInt = 6;
  def->defVector = Vector{1, 2, 3};
  def->defMatrix = m;
  const NoContext context;

  EXPECT_EQ(def->getInterface(3132808915u), nullptr);
  EXPECT_EQ(def->getInterface(LumoPluginInterface::kInterfaceID), nullptr);
  for (uint64_t id : {EXT_TEXTURE, EXT_TEXTURE_FLOAT, EXT_TEXTURE_INT, EXT_TEXTURE_VECTOR, EXT_TEXTURE_MATRIX,
                      EXT_TEXTURE_TRANSFORM}) {
    PluginInterface* view = def->getInterface(id);
    ASSERT_NE(view, nullptr) << id;
    EXPECT_EQ(view->getInterfaceID(), id);
    // The cast picks the PluginBase part of the definition, so both sides compare the same
    // address.
    EXPECT_EQ(view->getPlugin(), static_cast<PluginBase*>(def));
    EXPECT_STREQ(view->getInterfaceName(), interfaceName(id));
  }
  auto* color = static_cast<TextureInterface*>(def->getInterface(EXT_TEXTURE));
  EXPECT_EQ(color->getTexColor(context).g, 0.3f);
  AColor lo{}, hi{};
  color->getTexColorBounds(lo, hi);
  EXPECT_EQ(lo.b, 0.4f);
  EXPECT_EQ(hi.a, 1.0f);
  AColor constant{};
  // The views give fixed values but do not report themselves as constant; the float view below
  // behaves alike.
  EXPECT_FALSE(color->getConstantColor(&constant));
  EXPECT_EQ(color->getTexWords().word0 + color->getTexWords().word1, 0u);
  auto* f = static_cast<TextureFloatInterface*>(def->getInterface(EXT_TEXTURE_FLOAT));
  EXPECT_EQ(f->getTexFloat(context), 0.75f);
  float flo = 0, fhi = 0;
  f->getTexFloatBounds(flo, fhi);
  // Both bounds equal the default: 0.75 + 0.75 = 1.5, exact in binary floating point.
  EXPECT_EQ(flo + fhi, 1.5f);
  EXPECT_FALSE(f->getConstantFloat(&flo));
  EXPECT_EQ(static_cast<TextureIntInterface*>(def->getInterface(EXT_TEXTURE_INT))->getTexInt(context), 6);
  const simd::Vector3f v =
      static_cast<TextureVectorInterface*>(def->getInterface(EXT_TEXTURE_VECTOR))->getTexVector(context);
  // The fourth lane repeats z, as it does in the transform's columns and offset further down.
  EXPECT_EQ(std::vector<float>({v.x, v.y, v.z, v.w}), std::vector<float>({1, 2, 3, 3}));
  // The matrix is given column by column, so the second component of the third column is 8.
  EXPECT_EQ(static_cast<TextureMatrixInterface*>(def->getInterface(EXT_TEXTURE_MATRIX))
                ->getTexMatrix(context)
                .col[2]
                .y,
            8.0f);
  const simd::Transform3x4f t =
      static_cast<TextureTransformInterface*>(def->getInterface(EXT_TEXTURE_TRANSFORM))
          ->getTexTransform(context);
  EXPECT_EQ(std::vector<float>({t.matrix.col[1].x, t.matrix.col[1].y, t.matrix.col[1].z, t.matrix.col[1].w}),
            std::vector<float>({4, 5, 6, 6}));
  EXPECT_EQ(std::vector<float>({t.offset.x, t.offset.y, t.offset.z, t.offset.w}),
            std::vector<float>({10, 11, 12, 12}));
}

// Records what a descriptor passes to its host. The name is copied into a std::string and so must
// not be null, whereas description and guides are kept as pointers and may be null.
class RecordingHost : public LumoPluginHost {
 public:
  struct Call {
    LumoPluginDesc* desc;
    std::string name;
    int type;
    int count;
    const char* description;
    const char* uiGuides;
  };
  int registerParameter(LumoPluginDesc* desc, const char* name, LumoParameterType type, int count,
                        const char* description, const char* uiGuides) override {
    calls.push_back({desc, name, type, count, description, uiGuides});
    // The test below still expects registerParameters to return 1, so this 0 does not make it
    // fail.
    return 0;
  }
  std::vector<Call> calls;
};

TEST(LumoParameterListDesc, RegisterParametersHandsTheHostEveryDefinitionInOrder) {
  LumoParameterListDesc desc;
  RecordingHost host;
  LumoPluginDesc pluginDesc;
  // Nothing to register counts as success; a null host, tried further down, gives 0.
  EXPECT_EQ(desc.registerParameters(&host, &pluginDesc), 1);
  EXPECT_TRUE(host.calls.empty());
  desc.addParamInt("i", 1, -1, "an int", "guides");
  desc.addParamColor("list", Color{}, 0, nullptr, nullptr);
  desc.addOutputParamTextureFloat("out", "o", nullptr);
  EXPECT_EQ(desc.registerParameters(nullptr, &pluginDesc), 0);
  EXPECT_EQ(desc.registerParameters(&host, &pluginDesc), 1);
  ASSERT_EQ(host.calls.size(), 3u);
  EXPECT_EQ(host.calls[0].desc, &pluginDesc);
  EXPECT_EQ(host.calls[0].name, "i");
  EXPECT_EQ(host.calls[0].type, 0);
  EXPECT_EQ(host.calls[0].count, -1);
  EXPECT_STREQ(host.calls[0].description, "an int");
  EXPECT_STREQ(host.calls[0].uiGuides, "guides");
  EXPECT_EQ(host.calls[1].name, "list");
  EXPECT_EQ(host.calls[1].type, 5);
  EXPECT_EQ(host.calls[1].count, 0);
  EXPECT_EQ(host.calls[1].description, nullptr);
  // Outputs are handed over in the same sequence as inputs, told apart by their type number.
  EXPECT_EQ(host.calls[2].type, 1001);
}

TEST(LumoParameterListDesc, NewListsHaveOneEmptyEntryPerDefinition) {
  LumoParameterListDesc desc;
  desc.addParamInt("a", 1, -1, nullptr, nullptr);
  desc.addParamInt("b", 1, -1, nullptr, nullptr);
  LumoParameterList* list = desc.newParameterList();
  ASSERT_NE(list, nullptr);
  // The list refers back to the descriptor it was made from and does not copy it.
  EXPECT_EQ(list->desc, &desc);
  ASSERT_EQ(list->entries.count, 2);
  for (int i = 0; i < 2; ++i) {
    // A new entry has neither parameter nor cache; the defaults stay in the descriptor.
    EXPECT_EQ(list->entries[i].param, nullptr);
    EXPECT_EQ(list->entries[i].cache, nullptr);
    EXPECT_EQ(list->entries[i].flags, 0);
  }
  // The list belongs to the caller and is given back through this static function, which also
  // accepts null.
  LumoParameterListDesc::deleteParameterList(list);
  LumoParameterListDesc::deleteParameterList(nullptr);
}

}  // namespace
