/*
 * Checks the default parameters that hold a constant int, float, string or int list, and the
 * conversions they inherit from DefParamBase. A value is set through the constructor or a setter
 * and then read back through the plain getters, the texture views obtained from getInterface, and
 * the shader source line. KindParam supplies kinds of value the concrete classes do not hold, so
 * the base conversions can be tested alone. The last tests cover identity and ownership: which
 * interfaces lead back to the same object, and which names, texts and lists are copied by a
 * constructor or a clone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lmutils/scene/gpu/OCLData.h"
#include "lmutils/scene/gpu/ShaderSource.h"
#include "lmutils/scene/params/DefFloatParam.h"
#include "lmutils/scene/params/DefIntListParam.h"
#include "lmutils/scene/params/DefIntParam.h"
#include "lmutils/scene/params/DefStringParam.h"
#include "tests/lmutils/scene/params/ParamDoubles.h"

using namespace LmUtils;
using namespace ParamDoubles;

namespace {

// Returns the text written for one output, or an empty string when the source holds no text, so
// callers can compare with "" without a null check. The call's return code goes out through result
// when the caller passes one.
std::string materialLine(DefParamBase& param, const char* output = "MaterialDescriptor",
                         int* result = nullptr) {
  ShaderSource source;
  OCLData data;
  const int r = param.getShaderSource("a", "b", output, source, data);
  if (result != nullptr) *result = r;
  return source.c_str() != nullptr ? source.c_str() : "";
}

void expectAColor(const AColor& c, float r, float g, float b, float a) {
  EXPECT_EQ(c.r, r);
  EXPECT_EQ(c.g, g);
  EXPECT_EQ(c.b, b);
  EXPECT_EQ(c.a, a);
}

TEST(DefaultParams, FloatReadsAsIntAndBool) {
  // Int conversion cuts towards zero (-2.7 gives -2) and clamps at the int limit (3e9 gives
  // 2147483647). Truth ignores the sign but has a small tolerance: 5e-13 counts as zero while
  // -1e-12 does not.
  const struct {
    float value;
    int asInt;
    int asBool;
  } cases[] = {
      {2.7f, 2, 1}, {-2.7f, -2, 1}, {5e-13f, 0, 0}, {-1e-12f, 0, 1}, {0.0f, 0, 0}, {3e9f, 2147483647, 1},
  };
  for (const auto& c : cases) {
    DefFloatParam p("f", c.value, 0);
    EXPECT_EQ(p.getInt(0, 0.0), c.asInt) << c.value;
    EXPECT_EQ(p.getBool(0, 0.0) != 0, c.asBool != 0) << c.value;
  }
}

TEST(DefaultParams, IntParameter) {
  DefIntParam p("n", 5, 0);
  EXPECT_EQ(p.getType(0, 0.0), paramtype_int);
  EXPECT_EQ(p.getInt(0, 0.0), 5);
  EXPECT_EQ(p.getFloat(0, 0.0), 5.0f);
  EXPECT_EQ(p.getDouble(0, 0.0), 5.0);
  EXPECT_EQ(p.getBool(0, 0.0), 1);
  const Color c = p.getColor(0, 0.0);
  // An int is not spread into a colour: both colour getters give zeros, although the shader line
  // below prints 5 in all four places.
  EXPECT_EQ(c.r + c.g + c.b, 0.0f);
  expectAColor(p.getAColor(0, 0.0), 0, 0, 0, 0);
  EXPECT_EQ(p.getCount(0.0), -1);
  EXPECT_EQ(p.getString(0, 0.0), nullptr);
  // With no object to hand out, the parameter answers with itself, cast to PluginBase so that the
  // compared addresses belong to the same base.
  EXPECT_EQ(p.getObject(0, 0.0, nullptr), static_cast<PluginBase*>(&p));
  EXPECT_EQ(p.getTexInt(NoContext()), 5);
  EXPECT_EQ(materialLine(p), "color 5.000000 5.000000 5.000000 5.000000\n");

  // Each setter starts from a fresh parameter holding 0. The first case passes index 4 and time
  // 1.0 to show that neither matters for a single value; -2.9 and 7.99 are cut towards zero to -2
  // and 7.
  const struct {
    void (*set)(DefIntParam&);
    int value;
  } setters[] = {
      {[](DefIntParam& q) { q.setInt(-3, 4, 1.0); }, -3},
      {[](DefIntParam& q) { q.setFloat(-2.9f, 0, 0.0); }, -2},
      {[](DefIntParam& q) { q.setDouble(7.99, 0, 0.0); }, 7},
      {[](DefIntParam& q) { q.setBool(1, 0, 0.0); }, 1},
      {[](DefIntParam& q) { q.setString("9", 0, 0.0); }, 0},  // not a text parameter: unchanged
  };
  for (const auto& s : setters) {
    DefIntParam q("n", 0, 0);
    s.set(q);
    EXPECT_EQ(q.value, s.value);
  }
}

TEST(DefaultParams, FloatParameterIsAConstantTexture) {
  DefFloatParam p("f", 0.5f, 0);
  EXPECT_EQ(p.getType(0, 0.0), paramtype_float);
  // The colour views of a float have alpha 1, whereas the shader line checked below repeats 0.5 in
  // the fourth place as well.
  expectAColor(p.getAColor(0, 0.0), 0.5f, 0.5f, 0.5f, 1.0f);
  const Color grey = p.getColor(0, 0.0);
  EXPECT_EQ(grey.r, 0.5f);
  EXPECT_EQ(grey.b, 0.5f);

  // getInterface returns a plain PluginInterface pointer. The downcast is valid because the id
  // asked for names exactly this interface type, so id and cast have to be changed together.
  auto* floatView = static_cast<TextureFloatInterface*>(p.getInterface(EXT_TEXTURE_FLOAT));
  ASSERT_NE(floatView, nullptr);
  float constant = 0.0f;
  EXPECT_TRUE(floatView->getConstantFloat(&constant));
  EXPECT_EQ(constant, 0.5f);
  EXPECT_EQ(floatView->getTexFloat(NoContext()), 0.5f);
  float lo = 0.0f, hi = 0.0f;
  floatView->getTexFloatBounds(lo, hi);
  EXPECT_EQ(lo, 0.5f);
  EXPECT_EQ(hi, 0.5f);
  auto* colorView = static_cast<TextureInterface*>(p.getInterface(EXT_TEXTURE));
  expectAColor(colorView->getTexColor(NoContext()), 0.5f, 0.5f, 0.5f, 1.0f);
  AColor cmin{}, cmax{};
  colorView->getTexColorBounds(cmin, cmax);
  expectAColor(cmax, 0.5f, 0.5f, 0.5f, 1.0f);
  AColor ignored{};
  // Unlike the float view, the colour view does not report itself as constant, even though its
  // bounds and its colour agree.
  EXPECT_FALSE(colorView->getConstantColor(&ignored));
  EXPECT_EQ(materialLine(p), "color 0.500000 0.500000 0.500000 0.500000\n");

  p.setDouble(0.25, 0, 0.0);
  EXPECT_EQ(p.value, 0.25f);
  p.setInt(3, 0, 0.0);
  EXPECT_EQ(p.value, 3.0f);
}

TEST(DefaultParams, StringParameter) {
  const char* text = "wood.png";
  DefStringParam p("file", text, 1);
  EXPECT_EQ(p.getType(0, 0.0), paramtype_string);
  EXPECT_EQ(p.getBool(0, 0.0), 0);
  EXPECT_EQ(p.getInt(0, 0.0), 0);
  EXPECT_EQ(p.getFloat(0, 0.0), 0.0f);
  EXPECT_STREQ(p.getString(0, 0.0), "wood.png");
  // Compares addresses, not text: with a last argument of 1 the parameter holds its own copy of
  // the string.
  EXPECT_NE(p.getString(0, 0.0), text);
  // The argument is the parameter's own buffer, so the setter has to copy the text before it
  // releases the old one; the other order would read freed memory.
  p.setString(p.getString(0, 0.0), 0, 0.0);
  EXPECT_STREQ(p.getString(0, 0.0), "wood.png");
  p.setString(nullptr, 0, 0.0);
  EXPECT_EQ(p.getString(0, 0.0), nullptr);
  // A null text still yields a line, with zeros from the numeric conversions.
  EXPECT_EQ(materialLine(p), "color 0.000000 0.000000 0.000000 0.000000\n");
  DefStringParam none("file", nullptr, 0);
  EXPECT_EQ(none.getString(0, 0.0), nullptr);
}

TEST(DefaultParams, OnlyTheExactMaterialDescriptorOutputIsWritten) {
  DefIntParam p("n", 5, 0);
  // The name is compared exactly: other letter case, a trailing space, an empty name and a null
  // name each give no text and a result of 0.
  for (const char* output :
       {"materialdescriptor", "MaterialDescriptor ", "", static_cast<const char*>(nullptr)}) {
    // Starting from -1 proves that the 0 comes from the call and not from the initial value.
    int result = -1;
    EXPECT_EQ(materialLine(p, output, &result), "");
    EXPECT_EQ(result, 0);
  }
  int result = -1;
  materialLine(p, "MaterialDescriptor", &result);
  EXPECT_EQ(result, 1);
}

// Values of the kinds the concrete parameters do not hold, read through the conversions of the base.
class KindParam : public DefParamBase {
 public:
  KindParam(LumoParameterType type) : DefParamBase("k", 0), type(type) {}
  LumoParameterType getType(int, double) override { return type; }
  // Only the getter that matches the chosen type answers with a value of its own; the colour
  // getters pass other types on to the base, which is where the conversion under test happens.
  double getDouble(int, double) override { return type == paramtype_double ? 0.25 : 0.0; }
  Color getColor(int index, double time) override {
    return type == paramtype_color ? Color{0.3f, 0.6f, 0.9f} : DefParamBase::getColor(index, time);
  }
  AColor getAColor(int index, double time) override {
    return type == paramtype_acolor ? AColor{0.3f, 0.6f, 0.9f, 0.5f} : DefParamBase::getAColor(index, time);
  }
  // Answered for every type, because the texture vector view is read from a parameter of
  // unspecified type.
  Vector getVector(int, double) override { return Vector{1.0f, 2.0f, 3.0f}; }
  TraceTransform getTransform(int, double) override {
    TraceTransform t{};
    t.matrix.col[0] = Vector{1, 2, 3};
    t.matrix.col[1] = Vector{4, 5, 6};
    t.matrix.col[2] = Vector{7, 8, 9};
    t.offset[0] = 10.5;
    t.offset[1] = 11.5;
    t.offset[2] = 12.5;
    return t;
  }
  LumoParameterType type;
};

TEST(DefaultParams, ConversionsOfTheBase) {
  // EXPECT_EQ compares floats exactly, so the order of the sum and the rounded factor are part of
  // the expectation. Adding in another order or dividing by 3 may differ in the last bit.
  const float mean = (0.6f + 0.3f + 0.9f) * 0.33333334f;
  // A double fills red, green and blue and gets alpha 1, while its shader line repeats 0.25 in the
  // fourth place. A colour without alpha gets 1 in both, and a type without a conversion gives
  // zeros.
  const struct {
    LumoParameterType type;
    float asFloat;
    Color color;
    AColor acolor;
    const char* line;
  } cases[] = {
      {paramtype_double,
       0.25f,
       {0.25f, 0.25f, 0.25f},
       {0.25f, 0.25f, 0.25f, 1.0f},
       "color 0.250000 0.250000 0.250000 0.250000\n"},
      {paramtype_color,
       mean,
       {0.3f, 0.6f, 0.9f},
       {0.3f, 0.6f, 0.9f, 1.0f},
       "color 0.300000 0.600000 0.900000 1.000000\n"},
      {paramtype_acolor,
       mean,
       {0.3f, 0.6f, 0.9f},
       {0.3f, 0.6f, 0.9f, 0.5f},
       "color 0.300000 0.600000 0.900000 0.500000\n"},
      {paramtype_unspecified, 0.0f, {0, 0, 0}, {0, 0, 0, 0}, "color 0.000000 0.000000 0.000000 0.000000\n"},
  };
  for (const auto& c : cases) {
    KindParam p(c.type);
    EXPECT_EQ(p.getFloat(0, 0.0), c.asFloat) << c.type;
    const Color color = p.getColor(0, 0.0);
    EXPECT_EQ(color.r, c.color.r) << c.type;
    EXPECT_EQ(color.g, c.color.g) << c.type;
    EXPECT_EQ(color.b, c.color.b) << c.type;
    expectAColor(p.getAColor(0, 0.0), c.acolor.r, c.acolor.g, c.acolor.b, c.acolor.a);
    // Truth is not derived from the number here: the double 0.25 also reads as false, unlike in
    // DefFloatParam.
    EXPECT_EQ(p.getBool(0, 0.0), 0);
    EXPECT_EQ(materialLine(p), c.line);
  }

  KindParam p(paramtype_unspecified);
  const simd::Vector3f v = p.getTexVector(NoContext());
  EXPECT_EQ(v.x, 1.0f);
  EXPECT_EQ(v.z, 3.0f);
  // The fourth lane of a SIMD vector repeats z, and the matrix columns and the offset below follow
  // the same rule.
  EXPECT_EQ(v.w, 3.0f);
  const simd::Transform3x4f t = p.getTexTransform(NoContext());
  EXPECT_EQ(t.matrix.col[1].x, 4.0f);
  EXPECT_EQ(t.matrix.col[1].z, 6.0f);
  EXPECT_EQ(t.matrix.col[1].w, 6.0f);
  EXPECT_EQ(t.offset.x, 10.5f);
  EXPECT_EQ(t.offset.z, 12.5f);
  EXPECT_EQ(t.offset.w, 12.5f);
}

TEST(DefaultParams, IntList) {
  DefIntListParam list("ids", 0);
  EXPECT_EQ(list.getCount(0.0), 0);
  EXPECT_EQ(list.getType(0, 0.0), paramtype_int);
  // Element 0 of an empty list, as the constant views ask for it.
  EXPECT_EQ(list.getInt(0, 0.0), 0);
  EXPECT_EQ(list.getTexInt(NoContext()), 0);
  expectAColor(list.getTexColor(NoContext()), 0, 0, 0, 0);

  // Copies the elements out for comparison and checks on the way that the view is borrowed: it has
  // no owner and points straight at the parameter's storage. Such a view can dangle once the list
  // grows.
  const auto values = [](DefIntListParam& p) {
    PtrArray<int> view = p.getIntList(0.0);
    std::vector<int> out(view.data, view.data + view.count);
    EXPECT_EQ(view.owner, nullptr);
    EXPECT_EQ(view.data, p.values.data);
    return out;
  };
  // Starting from {4, 5}, index 1 overwrites the 5 with 9. Index 2 equals the count and appends 7,
  // and so do -1 and 5: an index outside the list adds one element at the end, without filling a
  // gap.
  const struct {
    int index;
    std::vector<int> after;
  } cases[] = {{1, {4, 9}}, {2, {4, 5, 7}}, {-1, {4, 5, 7}}, {5, {4, 5, 7}}};
  for (const auto& c : cases) {
    DefIntListParam p("ids", 0);
    p.setInt(4, 0, 0.0);
    p.setInt(5, 1, 0.0);
    ASSERT_EQ(values(p), (std::vector<int>{4, 5}));
    p.setInt(c.index == 1 ? 9 : 7, c.index, 0.0);
    EXPECT_EQ(values(p), c.after) << c.index;
    EXPECT_EQ(p.getCount(0.0), int(c.after.size()));
  }

  DefIntListParam p("ids", 0);
  p.setInt(4, 0, 0.0);
  // Index 1 equals the count, so this appends, and 5.9 is cut to 5 before it is stored.
  p.setFloat(5.9f, 1, 0.0);
  EXPECT_EQ(values(p), (std::vector<int>{4, 5}));
  // Elements outside the list read 0.
  for (int index : {5, 2, -1}) {
    EXPECT_EQ(p.getInt(index, 0.0), 0) << index;
    EXPECT_EQ(p.getFloat(index, 0.0), 0.0f) << index;
    EXPECT_EQ(p.getDouble(index, 0.0), 0.0) << index;
    EXPECT_EQ(p.getBool(index, 0.0), 0) << index;
  }
  EXPECT_EQ(p.getFloat(1, 0.0), 5.0f);
  EXPECT_EQ(p.getBool(0, 0.0), 1);
  EXPECT_EQ(p.getTexInt(NoContext()), 4);
  EXPECT_EQ(materialLine(p), "color 4.000000 4.000000 4.000000 4.000000\n");

  // Nothing is entered: the count stays the element count.
  EXPECT_EQ(p.enterListElement(0, 0.0), nullptr);
  EXPECT_EQ(p.getCount(0.0), 2);

  // Growing the count reallocates to exactly 150 and keeps the existing elements. The values of
  // the new elements are not checked here.
  p.setCount(150);
  EXPECT_EQ(p.getCount(0.0), 150);
  EXPECT_EQ(p.values.capacity, 150);
  EXPECT_EQ(p.values[1], 5);
  // Drops the elements but leaves room for 300, so the write to index 0 that follows is an append.
  p.clearReserve(300);
  EXPECT_EQ(p.getCount(0.0), 0);
  EXPECT_EQ(p.values.capacity, 300);
  p.setInt(1, 0, 0.0);
  EXPECT_EQ(values(p), std::vector<int>{1});
}

TEST(DefaultParams, InterfacesAnsweredAndTheirObject) {
  const uint64_t base[] = {EXT_TEXTURE,           EXT_TEXTURE_FLOAT, EXT_TEXTURE_VECTOR,
                           EXT_TEXTURE_TRANSFORM, EXT_TEXTURE_INT,   EXT_RTTEX};
  const uint64_t views[] = {EXT_CLONEABLE_PARAM, EXT_SETTABLE_PARAM};
  // The vector does not own these objects; they are freed one by one at the end. KindParam has to
  // stay last, because the loop recognises it by position.
  std::vector<LumoPluginParameter*> params = {new DefIntParam("i", 1, 1), new DefFloatParam("f", 1, 1),
                                              new DefStringParam("s", "x", 1), new DefIntListParam("l", 1),
                                              new KindParam(paramtype_int)};
  for (size_t k = 0; k < params.size(); ++k) {
    LumoPluginParameter* p = params[k];
    // KindParam derives straight from DefParamBase and so lacks the clone and set views that the
    // four concrete classes add.
    const bool plain = k == params.size() - 1;
    for (uint64_t id : base) {
      PluginInterface* view = p->getInterface(id);
      ASSERT_NE(view, nullptr) << k << " " << id;
      EXPECT_EQ(view->getInterfaceID(), id);
      // Every view leads back to the same object, whichever base it was reached through.
      EXPECT_EQ(view->getPlugin(), static_cast<PluginBase*>(p));
    }
    for (uint64_t id : views) {
      PluginInterface* view = p->getInterface(id);
      if (plain) {
        EXPECT_EQ(view, nullptr);
        continue;
      }
      ASSERT_NE(view, nullptr) << k << " " << id;
      EXPECT_EQ(view->getInterfaceID(), id);
      EXPECT_EQ(view->getPlugin(), static_cast<PluginBase*>(p));
    }
    EXPECT_EQ(p->getInterface(EXT_TEXTURE_MATRIX), nullptr);
    EXPECT_STREQ(p->getInterface(EXT_RTTEX)->getInterfaceName(), "EXT_RTTEX");
  }
  // Deleting through any view deletes the whole object.
  delete params[0]->getInterface(EXT_TEXTURE_FLOAT);
  delete params[1]->getInterface(EXT_SETTABLE_PARAM);
  delete params[2]->getInterface(EXT_CLONEABLE_PARAM);
  delete params[3]->getInterface(EXT_RTTEX);
  delete params[4];
}

TEST(DefaultParams, NamesAndClones) {
  const char* name = "gamma";
  DefStringParam shared(name, "text", 0);
  // With a last argument of 0 the name pointer is kept as it is, so the caller's string must
  // outlive the parameter and its clones.
  EXPECT_EQ(shared.getName(), name);
  auto* cloneable = static_cast<LumoCloneableParamInterface*>(shared.getInterface(EXT_CLONEABLE_PARAM));
  LumoPluginParameter* copy = cloneable->clone();
  EXPECT_EQ(copy->getName(), name);
  EXPECT_STREQ(copy->getString(0, 0.0), "text");
  // The text is duplicated even though the name is shared, so deleting the clone leaves the
  // original's text intact.
  EXPECT_NE(copy->getString(0, 0.0), shared.getString(0, 0.0));
  delete copy;

  DefIntParam owned(name, 3, 1);
  EXPECT_STREQ(owned.getName(), "gamma");
  EXPECT_NE(owned.getName(), name);
  copy = owned.clone();
  EXPECT_STREQ(copy->getName(), "gamma");
  // The clone of a parameter with its own name makes a further copy, so each can be destroyed
  // without touching the other.
  EXPECT_NE(copy->getName(), owned.getName());
  EXPECT_EQ(copy->getInt(0, 0.0), 3);
  delete copy;

  // The last argument asks for a copy of the name, and a null name has to pass through that in
  // both constructor and clone.
  DefFloatParam unnamed(nullptr, 1.5f, 1);
  EXPECT_EQ(unnamed.getName(), nullptr);
  copy = unnamed.clone();
  EXPECT_EQ(copy->getName(), nullptr);
  EXPECT_EQ(copy->getFloat(0, 0.0), 1.5f);
  delete copy;

  DefIntListParam list(name, 1);
  list.setInt(4, 0, 0.0);
  list.setInt(5, 1, 0.0);
  copy = list.clone();
  EXPECT_EQ(copy->getCount(0.0), 2);
  EXPECT_EQ(copy->getInt(1, 0.0), 5);
  // Changes the original after cloning: the clone still reads 5, so the elements were copied and
  // not shared.
  list.setInt(8, 1, 0.0);
  EXPECT_EQ(copy->getInt(1, 0.0), 5);
  delete copy;
}

}  // namespace
