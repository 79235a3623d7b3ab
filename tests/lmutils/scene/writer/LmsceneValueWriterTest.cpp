/*
 * Feeds a parameter double to the value writer and compares the exact text of the statement it
 * produces, from scalars through lists and references to animated keys. The double answers its
 * getters from public fields that a test sets first, and Fixture::line then runs one
 * writeParameter call into a fresh string and keeps its result flag. Writer switches set on a
 * fixture stay in force for its later lines, so the order of statements within a test matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lmutils/base/PluginBase.h"
#include "lmutils/scene/params/ParamInterfaces.h"
#include "lmutils/scene/writer/LmsceneNumbers.h"
#include "lmutils/scene/writer/LmsceneValueWriter.h"
#include "tests/lmutils/scene/params/ParamDoubles.h"

using namespace LmUtils;
using ParamDoubles::ListPlugin;
using ParamDoubles::RecordingCallback;

namespace {

// Builds the array type that the list getters return. An empty vector still goes through
// makeHeapArray, with a count of 0.
template <typename T>
PtrArray<T> array(const std::vector<T>& values) {
  PtrArray<T> a;
  makeHeapArray(a, static_cast<int32_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) a.data[i] = values[i];
  return a;
}

// Answers with whatever ID it was given and has no plug-in behind it; the parameter below hands it
// out to signal that a capability is present.
class MarkerInterface : public PluginInterface {
 public:
  explicit MarkerInterface(uint64_t id) : id(id) {}
  uint64_t getInterfaceID() const override { return id; }
  PluginBase* getPlugin() const override { return nullptr; }
  uint64_t id;
};

// Key times of an animated parameter. getKeyTime does not check its index, so a caller has to stay
// within 0 and getNumKeys() - 1.
class Keys : public MyInterpolatingInterface {
 public:
  int getNumKeys() override { return static_cast<int>(times.size()); }
  double getKeyTime(int index) override { return times[size_t(index)]; }
  int isTimeVarying() override { return varying; }
  std::vector<double> times;
  // At 0 the times count as keys that are not animation keys, and the writer stops filtering them
  // by the window.
  int varying = 1;
};

// A parameter whose answers are set by the test; float values grow with time (value + 2t) so that keys show
// the time they were read at.
class WrittenValueParam : public LumoPluginParameter {
 public:
  WrittenValueParam(const char* name, LumoParameterType type, int count = -1)
      : name(name), type(type), count(count) {}
  const char* getName() override { return name; }
  // While an element is entered, count and type describe the inner list, and the outer answers
  // come back only after leaveListElement.
  int getCount(double) override { return nested >= 0 ? nestedCount : count; }
  LumoParameterType getType(int index, double) override {
    if (nested >= 0) return nestedType;
    // An element without an entry of its own, or an index below zero, falls back to the type of
    // the whole parameter.
    return index >= 0 && index < int(elementTypes.size()) ? elementTypes[size_t(index)] : type;
  }
  // The index is not shifted by the entered element, so each nested list reads the same values
  // from the start of ints. Indexes past the end give 0.
  int getInt(int index, double) override { return index < int(ints.size()) ? ints[size_t(index)] : 0; }
  float getFloat(int, double t) override { return floatValue + 2.0f * float(t); }
  double getDouble(int, double) override { return doubleValue; }
  Vector getVector(int, double) override { return vector; }
  Color getColor(int, double) override { return color; }
  // Alpha is fixed, which lets a test tell that the value came from this getter and not from
  // getColor.
  AColor getAColor(int, double) override { return {color.r, color.g, color.b, 0.25f}; }
  TraceTransform getTransform(int, double) override { return transform; }
  const char* getString(int index, double) override {
    return index < int(strings.size()) ? strings[size_t(index)] : nullptr;
  }
  // The output name is handed over even when there is no object at the index.
  PluginBase* getObject(int index, double, const char** output) override {
    if (output != nullptr) *output = outputName;
    return index < int(objects.size()) ? objects[size_t(index)] : nullptr;
  }
  PtrArray<int> getIntList(double) override { return intList; }
  PtrArray<float> getFloatList(double) override { return floatList; }
  PtrArray<Vector> getVectorList(double) override { return vectorList; }
  PtrArray<Color> getColorList(double) override { return colorList; }
  PtrArray<double> getDoubleList(double) override { return doubleList; }
  PtrArray<TraceTransform> getTransformList(double) override { return transformList; }
  PtrArray<CharString> getStringList(double) override { return stringList; }
  using LumoPluginParameter::enterListElement;
  // Goes one level deep only: a second call while inside returns null, as does any call when
  // enterable is off. The non-null result is the token that leaveListElement needs to return to
  // the outer list.
  void* enterListElement(int index, double) override {
    if (!enterable || nested >= 0) return nullptr;
    nested = index;
    return this;
  }
  void leaveListElement(void* token) override {
    if (token != nullptr) nested = -1;
  }
  // The animated and paramValue switches work by deciding which interfaces are found here. The
  // pointers lead to members of this object, so they are valid only as long as the parameter
  // lives.
  PluginInterface* getInterface(uint64_t id) override {
    if (id == EXT_INTERPOLATING && animated) return &keys;
    if (id == EXT_PARAM_VALUE && paramValue) return &paramValueMarker;
    return LumoPluginParameter::getInterface(id);
  }

  const char* name;
  LumoParameterType type;
  // The default of -1 makes the parameter a single value; 0 is an empty list, which is still
  // written as a list.
  int count;
  std::vector<LumoParameterType> elementTypes;
  std::vector<int> ints;
  float floatValue = 0.0f;
  double doubleValue = 0.0;
  Vector vector{};
  Color color{};
  TraceTransform transform{};
  std::vector<const char*> strings;
  std::vector<PluginBase*> objects;
  const char* outputName = nullptr;
  PtrArray<int> intList;
  PtrArray<float> floatList;
  PtrArray<Vector> vectorList;
  PtrArray<Color> colorList;
  PtrArray<double> doubleList;
  PtrArray<TraceTransform> transformList;
  PtrArray<CharString> stringList;
  // Entering presents every element as a list of nestedCount elements of nestedType.
  bool enterable = false;
  // Index of the entered element, or -1 while outside; every getter that depends on nesting tests
  // for this.
  int nested = -1;
  int nestedCount = 0;
  LumoParameterType nestedType = paramtype_int;
  bool animated = false;
  Keys keys;
  // When set, a float parameter is written from getDouble instead of getFloat.
  bool paramValue = false;
  MarkerInterface paramValueMarker{EXT_PARAM_VALUE};
};

// Members are initialised in the order they are declared, so numbers and callback must stay above
// the writer that is constructed from them.
struct Fixture {
  LmsceneNumbers numbers;
  RecordingCallback callback;
  LmsceneValueWriter writer{numbers, &callback};
  bool ok = true;

  // A declared type other than -1 takes precedence over the parameter's own. ok is overwritten by
  // each call, so it has to be checked before the next line is written.
  std::string line(LumoPluginParameter& p, int declared = -1, bool fileAsset = false) {
    std::string out;
    ok = writer.writeParameter(out, &p, declared, true, false, fileAsset);
    return out;
  }
  void plainLists(int compress = 0) {
    writer.hexFormat = 0;
    writer.compressLists = compress;
  }
};

TEST(LmsceneValueWriterTest, ScalarForms) {
  Fixture f;
  WrittenValueParam i("a", paramtype_int), b("on", paramtype_bool), fl("b", paramtype_float),
      d("d", paramtype_double);
  i.ints = {5};
  b.ints = {1};
  fl.floatValue = 0.5f;
  d.doubleValue = 0.1;
  EXPECT_EQ(f.line(i), "  a=5;\n");
  EXPECT_EQ(f.line(b), "  on=1;\n");
  EXPECT_EQ(f.line(fl), "  b=0.5;\n");
  EXPECT_EQ(f.line(d), "  d=0.1;\n");

  WrittenValueParam c("c", paramtype_color), v("v", paramtype_vector), m("m", paramtype_matrix),
      t("t", paramtype_transform);
  c.color = {1.0f, 0.5f, 0.0f};
  v.vector = {-1.0f, 0.25f, 3.0f};
  t.transform.matrix = Matrix{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  t.transform.offset[0] = 1;
  t.transform.offset[1] = 2;
  t.transform.offset[2] = 3;
  EXPECT_EQ(f.line(c), "  c=Color(1, 0.5, 0);\n");
  // Same parameter, but the declared type sends the writer to getAColor, hence the alpha of 0.25.
  EXPECT_EQ(f.line(c, paramtype_acolor), "  c=AColor(1, 0.5, 0, 0.25);\n");
  EXPECT_EQ(f.line(v), "  v=Vector(-1, 0.25, 3);\n");
  EXPECT_EQ(f.line(m), "  m=Matrix(Vector(0, 0, 0), Vector(0, 0, 0), Vector(0, 0, 0));\n");
  EXPECT_EQ(f.line(t),
            "  t=Transform(Matrix(Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)), Vector(1, 2, 3));\n");
  f.writer.hexFormat = 2;
  // 1.0f is 00 00 80 3F; the offset 1.0 is 00 00 00 00 00 00 F0 3F.
  const std::string one = "0000803F", zero = "00000000";
  // The matrix is nine 4-byte floats and the offset three 8-byte doubles, all low byte first,
  // which makes 72 + 48 = 120 digits. The last three groups are 1.0, 2.0 and 3.0.
  EXPECT_EQ(f.line(t), "  t=TransformHex(\"" + one + zero + zero + zero + one + zero + zero + zero + one +
                           zero + "000000000000F03F" + "0000000000000040" + "0000000000000840" + "\");\n");
}

TEST(LmsceneValueWriterTest, DoubleBackedFloatsAreIntegralOnlyInsideTheRange) {
  struct Case {
    double value;
    const char* text;
  };
  // 1e19 is a whole number but lies above the largest signed 64-bit integer, about 9.22e18, and
  // converting it to one would be undefined behaviour. Such values keep their floating-point form.
  const Case cases[] = {{3.0, "3"}, {-42.0, "-42"}, {2.5, "2.5"}, {1e19, "1e+19"}, {-1e300, "-1e+300"}};
  for (const Case& c : cases) {
    Fixture f;
    WrittenValueParam p("x", paramtype_float);
    p.paramValue = true;
    p.doubleValue = c.value;
    EXPECT_EQ(f.line(p), std::string("  x=") + c.text + ";\n") << c.value;
  }
}

TEST(LmsceneValueWriterTest, StringLiterals) {
  struct Case {
    const char* value;
    const char* text;
  };
  // Text normally stands unescaped between double quotes, backslashes included. A double quote in
  // it, or a '#' that begins a line even after blanks, switches to single quotes, and there single
  // quotes, backslashes and such a '#' get a backslash. So a\b" comes out as 'a\\b"', while the
  // '#' in a#b needs nothing.
  const Case cases[] = {
      {nullptr, "\"\""},
      {"x\"y", "'x\"y'"},
      {"it's \"q\"", "'it\\'s \"q\"'"},
      {"c:\\maps\\a.png", "\"c:\\maps\\a.png\""},
      {"it's", "\"it's\""},
      {"a\\b\"", "'a\\\\b\"'"},
      {"line\n  #include \"x\"", "'line\n  \\#include \"x\"'"},
      {"#define A", "'\\#define A'"},
      {"a#b", "\"a#b\""},
  };
  for (const Case& c : cases) {
    Fixture f;
    WrittenValueParam p("s", paramtype_string);
    p.strings = {c.value};
    EXPECT_EQ(f.line(p), std::string("  s=") + c.text + ";\n") << (c.value ? c.value : "null");
  }
}

TEST(LmsceneValueWriterTest, FileAssetsLoseTheirFolderWithStripPaths) {
  Fixture f;
  WrittenValueParam p("file", paramtype_string);
  // The path mixes both kinds of slash on purpose of the check: the name starts after the last
  // separator of either kind.
  p.strings = {"c:/maps\\sub/a.png"};
  EXPECT_EQ(f.line(p, -1, true), "  file=\"c:/maps\\sub/a.png\";\n");
  f.writer.stripPaths = 1;
  EXPECT_EQ(f.line(p, -1, false), "  file=\"c:/maps\\sub/a.png\";\n");
  EXPECT_EQ(f.line(p, -1, true), "  file=\"a.png\";\n");
}

TEST(LmsceneValueWriterTest, PlainAndHexadecimalLists) {
  Fixture f;
  WrittenValueParam vectors("v", paramtype_vector, 2);
  vectors.vectorList = array<Vector>({{1, 2, 3}, {4, 5, 6}});
  // An empty integer list and an empty double list differ below: only the integer one has a
  // hexadecimal form without elements.
  WrittenValueParam emptyInts("i", paramtype_int, 0);
  emptyInts.intList = array<int>({});
  WrittenValueParam ints("i", paramtype_int, 2);
  ints.intList = array<int>({1, 256});
  WrittenValueParam frames("frames", paramtype_int, 2);
  frames.intList = array<int>({1, 256});
  WrittenValueParam emptyDoubles("d", paramtype_double, 0);
  emptyDoubles.doubleList = array<double>({});
  WrittenValueParam emptyTransforms("t", paramtype_transform, 0);
  WrittenValueParam colors("c", paramtype_color, 1);
  colors.colorList = array<Color>({{1, 0, 0}});
  WrittenValueParam floats("f", paramtype_float, 2);
  floats.floatList = array<float>({0.5f, -2.0f});

  f.plainLists();
  EXPECT_EQ(f.line(vectors), "  v=ListVector(\n    Vector(1, 2, 3),\n    Vector(4, 5, 6)\n  );\n");
  // Integer lists put their indent directly after the parenthesis, so it remains even when no
  // element follows.
  EXPECT_EQ(f.line(emptyInts), "  i=ListInt(    );\n");
  EXPECT_EQ(f.line(ints), "  i=ListInt(    1,256);\n");
  EXPECT_EQ(f.line(floats), "  f=ListFloat(0.5, -2);\n");
  EXPECT_EQ(f.line(emptyTransforms), "  t=ListTransform();\n");
  // A colour array is hexadecimal whatever the switch says.
  EXPECT_EQ(f.line(colors), "  c=ListColorHex(\"0000803F0000000000000000\");\n");

  f.writer.hexFormat = 1;
  EXPECT_EQ(f.line(emptyInts), "  i=ListIntHex(\"\");\n");
  // Each integer is four bytes, low byte first: 1 is 01000000 and 256 is 00010000.
  EXPECT_EQ(f.line(ints), "  i=ListIntHex(\"0100000000010000\");\n");
  // A parameter called "frames" stays plain although the same values under another name turn
  // hexadecimal.
  EXPECT_EQ(f.line(frames), "  frames=ListInt(    1,256);\n");
  EXPECT_EQ(f.line(floats), "  f=ListFloatHex(\"0000003F000000C0\");\n");
  EXPECT_EQ(f.line(emptyDoubles), "  d=ListDouble();\n");
  EXPECT_EQ(f.line(emptyTransforms), "  t=ListTransform();\n");

  f.writer.compressLists = 1;
  EXPECT_EQ(f.line(emptyTransforms), "  t=ListTransform();\n");
  const std::string zipped = f.line(ints);
  // The 08000000 after the ZIPC mark is 8 with its low byte first, matching the size of two 4-byte
  // integers. The packed data behind it is not compared, only the closing of the statement.
  EXPECT_EQ(zipped.substr(0, 28), "  i=ListIntHex(\"ZIPC08000000");
  EXPECT_EQ(zipped.substr(zipped.size() - 4), "\");\n");
}

TEST(LmsceneValueWriterTest, StringAndTransformListsPlain) {
  Fixture f;
  f.plainLists();
  WrittenValueParam s("s", paramtype_string, 2);
  // A default-constructed string is written as an empty literal, so the list keeps its number of
  // elements.
  s.stringList = array<CharString>({CharString("a"), CharString()});
  EXPECT_EQ(f.line(s), "  s=ListString(\n    \"a\",\n    \"\"\n  );\n");
  WrittenValueParam t("t", paramtype_transform, 1);
  TraceTransform tr{};
  tr.matrix = Matrix{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  t.transformList = array<TraceTransform>({tr});
  EXPECT_EQ(f.line(t),
            "  t=ListTransform(\n    Transform(Matrix(Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)), "
            "Vector(0, 0, 0))\n  );\n");
}

TEST(LmsceneValueWriterTest, ReferencesWriteExportNamesAndOutputs) {
  Fixture f;
  ListPlugin foo(nullptr), unnamed(nullptr);
  foo.setPluginName("foo");
  WrittenValueParam single("tex", paramtype_texture);
  single.objects = {&foo};
  single.outputName = "out_alpha";
  EXPECT_EQ(f.line(single), "  tex=foo::out_alpha;\n");

  WrittenValueParam list("nodes", paramtype_list, 3);
  // A plug-in without a name and a null pointer both become 0, which keeps the later elements at
  // their positions.
  list.objects = {&foo, &unnamed, nullptr};
  list.elementTypes = {paramtype_object, paramtype_object, paramtype_object};
  EXPECT_EQ(f.line(list, paramtype_object), "  nodes=List(\n    foo,\n    0,\n    0\n  );\n");

  // Once this hook is set it supplies the name in place of the plug-in's own, so foo is written as
  // renamed.
  f.writer.exportName = [&](LumoPlugin* p) { return p == &foo ? "renamed" : ""; };
  single.outputName = nullptr;
  EXPECT_EQ(f.line(single), "  tex=renamed;\n");

  // No plug-in: a texture writes its text raw; an output texture writes nothing rather than itself again.
  WrittenValueParam raw("tex", paramtype_texture_float);
  raw.strings = {"0.5"};
  EXPECT_EQ(f.line(raw), "  tex=0.5;\n");
  WrittenValueParam output("out", paramtype_output_texture);
  EXPECT_EQ(f.line(output), "");
  // ok belongs to the last line only, so this says that leaving out the output texture counts as
  // success.
  EXPECT_TRUE(f.ok);
}

TEST(LmsceneValueWriterTest, GenericListsFlatAndNested) {
  Fixture f;
  f.plainLists();
  WrittenValueParam flat("g", paramtype_list, 2);
  flat.elementTypes = {paramtype_int, paramtype_string};
  flat.ints = {7};
  // Values are looked up by position in the list, not by position among the strings, so slot 0 is
  // a filler for the integer and "s" belongs to element 1.
  flat.strings = {nullptr, "s"};
  EXPECT_EQ(f.line(flat), "  g=List(7, \"s\");\n");

  WrittenValueParam nested("g", paramtype_list, 2);
  nested.elementTypes = {paramtype_int, paramtype_int};
  nested.enterable = true;
  nested.nestedCount = 2;
  nested.nestedType = paramtype_int;
  nested.ints = {3, 4};
  // Both inner lists show 3 and 4 because the double ignores which element was entered. Inner
  // separators have a blank after the comma and outer ones do not.
  EXPECT_EQ(f.line(nested),
            "  g=List(\n    List(\n      3, \n      4\n    ),\n    List(\n      3, \n      4\n    )\n  );\n");
}

TEST(LmsceneValueWriterTest, NestedListOfTheWrongTypeClosesTheListAndFails) {
  Fixture f;
  f.plainLists();
  WrittenValueParam p("i", paramtype_int, 1);
  p.enterable = true;
  p.nestedCount = 1;
  p.nestedType = paramtype_string;
  // The string list inside an integer list is refused, yet the parenthesis and semicolon are still
  // written, so the statement is closed even though the call reports failure.
  EXPECT_EQ(f.line(p), "  i=List(\n    );\n");
  EXPECT_FALSE(f.ok);
  ASSERT_EQ(f.callback.messages.size(), 1u);
  EXPECT_EQ(f.callback.messages[0].level, ProgressCallback::kLevelError);
}

TEST(LmsceneValueWriterTest, AnimatedKeysInsideTheWindow) {
  Fixture f;
  f.writer.exportTime = 5.0;
  WrittenValueParam p("b", paramtype_float);
  p.animated = true;
  p.floatValue = 1.0f;
  p.keys.times = {-1e30};
  // The key at -1e30 is written at the export time instead, and its value is read there too: 1 + 2
  // * 5 = 11.
  EXPECT_EQ(f.line(p), "  b=interpolate(\n    (5, 11)\n  );\n");

  // Keys at 0, 1 and 2 against the window [1, 2]: the default rule takes (1, 2 + e], the other [1 - e, 2 -
  // e).
  p.keys.times = {0.0, 1.0, 2.0};
  f.writer.windowStart = 1.0;
  f.writer.windowEnd = 2.0;
  // The key at 1 sits on the open end and drops out; the key at 2 stays with 1 + 2 * 2 = 5.
  EXPECT_EQ(f.line(p), "  b=interpolate(\n    (2, 5)\n  );\n");
  f.writer.keyWindowMode = 1;
  // Now the lower end is the closed one, so the key at 1 stays with 1 + 2 * 1 = 3 and the key at 2
  // drops out.
  EXPECT_EQ(f.line(p), "  b=interpolate(\n    (1, 3)\n  );\n");
  f.writer.windowStart = 10.0;
  f.writer.windowEnd = 11.0;
  // With no key inside the window the whole statement is left out, not written as an empty
  // interpolate.
  EXPECT_EQ(f.line(p), "");

  // Keys that are not animation keys are all written, but only by a full write.
  p.keys.varying = 0;
  // The window is still [10, 11] from above, and all three keys lie outside it, so it clearly
  // plays no part here.
  EXPECT_EQ(f.line(p), "  b=interpolate(\n    (0, 1),\n    (1, 3),\n    (2, 5)\n  );\n");
  f.writer.fullWrite = false;
  EXPECT_EQ(f.line(p), "");
}

}  // namespace
