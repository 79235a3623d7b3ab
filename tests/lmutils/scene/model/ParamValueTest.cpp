/*
 * Writes parameter values through their setters and checks what is stored, which keys arise and
 * which changes reach the scene's queue. Values come from a pool and are tied by init to an owner
 * and a property, either of which may be null. A recording scene stands in for the owner, and its
 * log shows the type, list flag, size and bytes of each change. Further tests cover entering list
 * elements, taking over a property's keys, reuse of evaluations, interface queries, defaults and
 * the pool itself. A fresh value counts as animated, so tests that want writes without keys switch
 * that off first.
 */
#include "lmutils/scene/model/ParamValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ParamValueDoubles.h"

using namespace LmUtils;
using namespace ParamValueDoubles;

namespace {

class ParamValueTest : public ::testing::Test {
 protected:
  // With a null property the value starts out empty; with a null owner there is no scene to log
  // to.
  ParamValue* make(ParamValueOwner* owner, Property* property) {
    ParamValue* v = pool.take();
    v->init(owner, property, nullptr, false);
    return v;
  }
  static std::vector<double> keyTimes(const ParamValue* v) {
    std::vector<double> times;
    for (int i = 0; i < v->keys.count; ++i) times.push_back(v->keys.timeAt(i));
    return times;
  }

  ParamValuePool pool;
  RecordingScene scene;
};

TEST_F(ParamValueTest, AnUnchangedWriteIsSkippedWhileLoggingOnlyWhenTheValueIsNotAnimated) {
  FakeProperty five;
  five.value = PropertyValue(5.0);

  ParamValue* still = make(&scene, &five);
  // Has to come before the write: a fresh value is animated, and an animated write is kept even
  // when it changes nothing.
  still->setAnimated(0);
  still->setInt(5, 0, 3.0);
  // The property already evaluates to 5, so the write leaves no trace at all: no log entry, no set
  // state, no key.
  EXPECT_TRUE(scene.changes.empty());
  EXPECT_EQ(still->setState, 0);
  EXPECT_EQ(still->keys.count, 0);

  RecordingScene quiet;
  quiet.logging = false;
  ParamValue* keyed = make(&quiet, &five);
  // The same write with logging off is not compared with the current value. It goes through, marks
  // the value as set and leaves a key at 3.0.
  keyed->setInt(5, 0, 3.0);
  EXPECT_TRUE(quiet.changes.empty());
  EXPECT_EQ(keyed->setState, 1);
  EXPECT_EQ(keyTimes(keyed), std::vector<double>{3.0});

  // Animated: the key at 5.0 is kept although the value at 0.0 is already 5.
  ParamValue* animated = make(&scene, &five);
  animated->setInt(5, 0, 5.0);
  ASSERT_EQ(scene.changes.size(), 1u);
  const LoggedChange& change = scene.changes[0];
  EXPECT_EQ(change.name, "p");
  EXPECT_EQ(change.type, paramtype_int);
  EXPECT_EQ(change.isList, 0);
  // For a single value the size is in bytes, here those of one int.
  EXPECT_EQ(change.size, 4);
  const int five32 = 5;
  // The expected bytes are copied from an int in memory, so the comparison holds for either byte
  // order.
  EXPECT_EQ(change.bytes, std::string(reinterpret_cast<const char*>(&five32), 4));
  EXPECT_EQ(keyTimes(animated), std::vector<double>{5.0});

  // A value that holds nothing yet reads as 0, but a 0 written over it is still a change.
  ParamValue* empty = make(&scene, nullptr);
  empty->setAnimated(0);
  empty->setInt(0, 0, 0.0);
  // One change from the animated write above and one from this, because the scene is shared and
  // its log was not cleared.
  EXPECT_EQ(scene.changes.size(), 2u);
  EXPECT_EQ(empty->value.getType(), pv_number);
}

TEST_F(ParamValueTest, NaNIsWrittenAndLoggedEveryTime) {
  // NaN compares unequal to itself, so the check for an unchanged value never matches and the
  // second write counts as a change too.
  ParamValue* v = make(&scene, nullptr);
  v->setAnimated(0);
  v->setDouble(NAN, 0, 0.0);
  v->setDouble(NAN, 0, 0.0);
  EXPECT_EQ(scene.changes.size(), 2u);
  EXPECT_TRUE(std::isnan(v->getDouble(0, 0.0)));
}

TEST_F(ParamValueTest, TextsAreLoggedWithTheirZeroByteAndNeverCompared) {
  ParamValue* v = make(&scene, nullptr);
  // A null text is logged with size 0, which sets it apart from an empty text, whose zero byte
  // would count. For "ab" the size is 2 + 1 = 3.
  v->setString(nullptr, 0, 0.0);
  v->setString("ab", 0, 0.0);
  v->setString("ab", 0, 0.0);
  ASSERT_EQ(scene.changes.size(), 3u);
  EXPECT_EQ(scene.changes[0].size, 0);
  EXPECT_EQ(scene.changes[1].size, 3);
  EXPECT_EQ(scene.changes[2].size, 3);
  EXPECT_EQ(scene.changes[2].type, paramtype_string);
  EXPECT_EQ(text(v->getString(0, 0.0)), "ab");
}

// The size means two things. For a single value it is the number of bytes, for a list the number
// of elements: two ints in a list give 2, not 8. Code that reads the queue has to look at isList
// before using the size.
TEST_F(ParamValueTest, EverySetterHandsItsChangeToTheQueue) {
  struct Case {
    const char* what;
    std::function<void(ParamValue*)> write;
    LumoParameterType type;
    int isList;
    int size;
  };
  // The matrix and transform cases capture these by reference, so both must live until the loop
  // below has run.
  const Matrix m{};
  const TraceTransform t{};
  const Case cases[] = {
      {"float", [](ParamValue* v) { v->setFloat(0.5f, 0, 0.0); }, paramtype_float, 0, 4},
      {"double", [](ParamValue* v) { v->setDouble(0.5, 0, 0.0); }, paramtype_double, 0, 8},
      {"bool", [](ParamValue* v) { v->setBool(1, 0, 0.0); }, paramtype_bool, 0, 4},
      {"color",
       [](ParamValue* v) {
         v->setColor(Color{1, 0, 0}, 0, 0.0);
       },
       paramtype_color, 0, 12},
      {"acolor",
       [](ParamValue* v) {
         v->setAColor(AColor{1, 0, 0, 1}, 0, 0.0);
       },
       paramtype_acolor, 0, 16},
      {"vector",
       [](ParamValue* v) {
         v->setVector(Vector{1, 2, 3}, 0, 0.0);
       },
       paramtype_vector, 0, 12},
      {"matrix", [&](ParamValue* v) { v->setMatrix(m, 0, 0.0); }, paramtype_matrix, 0, 36},
      {"transform", [&](ParamValue* v) { v->setTransform(t, 0, 0.0); }, paramtype_transform, 0, 64},
      {"int list",
       [](ParamValue* v) {
         v->setIntList(makeList<int>({1, 2}), 0.0);
       },
       paramtype_int, 1, 2},
      {"float list", [](ParamValue* v) { v->setFloatList(makeList<float>({1}), 0.0); }, paramtype_float, 1,
       1},
      {"vector list",
       [](ParamValue* v) {
         v->setVectorList(makeList<Vector>({{}, {}, {}}), 0.0);
       },
       paramtype_vector, 1, 3},
      {"color list", [](ParamValue* v) { v->setColorList(makeList<Color>({{}}), 0.0); }, paramtype_color, 1,
       1},
      {"string list",
       [](ParamValue* v) {
         v->setStringList(makeList<CharString>({"a", "b"}), 0.0);
       },
       paramtype_string, 1, 2},
      {"double list",
       [](ParamValue* v) {
         v->setDoubleList(makeList<double>({1, 2}), 0.0);
       },
       paramtype_double, 1, 2},
      {"transform list", [](ParamValue* v) { v->setTransformList(makeList<TraceTransform>({{}}), 0.0); },
       paramtype_transform, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log is emptied for each case so that entry 0 belongs to the write just made.
    scene.changes.clear();
    // A fresh value for each case keeps the content of one setter from affecting the next.
    ParamValue* v = make(&scene, nullptr);
    c.write(v);
    ASSERT_EQ(scene.changes.size(), 1u);
    EXPECT_EQ(scene.changes[0].type, c.type);
    EXPECT_EQ(scene.changes[0].isList, c.isList);
    EXPECT_EQ(scene.changes[0].size, c.size);
  }
}

TEST_F(ParamValueTest, ReferencesAreLoggedAsIdentifierOutputNameAndZeroByte) {
  ParamValue* v = make(&scene, nullptr);
  v->setObjectWithOutput(7, 0.0, "out");
  ASSERT_EQ(scene.changes.size(), 1u);
  EXPECT_EQ(scene.changes[0].type, paramtype_object);
  // Eight bytes of identifier, three of the output name and its zero byte make 12.
  EXPECT_EQ(scene.changes[0].size, 12);
  // The length is passed explicitly because the constructor would otherwise stop at the first zero
  // byte, right after the 7. The identifier is expected with its lowest byte first.
  EXPECT_EQ(scene.changes[0].bytes, std::string("\x07\0\0\0\0\0\0\0out\0", 12));
  EXPECT_EQ(v->value.getObjectID(), 7u);
  EXPECT_EQ(text(v->outputName), "out");

  // A null reference written over a number is a change: the number read as an object is no plug-in.
  FakeProperty number;
  number.value = PropertyValue(2.0);
  ParamValue* w = make(&scene, &number);
  w->setAnimated(0);
  w->setObject(nullptr, 0, 0.0);
  ASSERT_EQ(scene.changes.size(), 2u);
  // No output name is given, so only its zero byte follows the eight identifier bytes. With all
  // its bits set, the identifier stands for no plug-in.
  EXPECT_EQ(scene.changes[1].size, 9);
  EXPECT_EQ(scene.changes[1].bytes, std::string("\xff\xff\xff\xff\xff\xff\xff\xff\0", 9));
  EXPECT_EQ(w->value.getType(), pv_object_id);
}

TEST_F(ParamValueTest, AListOfValuesIsHandedOverAsTheParameterHoldingIt) {
  ParamValue* v = make(&scene, nullptr);
  v->setValueList(makeList<PropertyValue>({PropertyValue(1.0), PropertyValue(2.0)}), 0.0);
  ASSERT_EQ(scene.changes.size(), 1u);
  EXPECT_EQ(scene.changes[0].type, paramtype_list);
  EXPECT_EQ(scene.changes[0].isList, 1);
  EXPECT_EQ(scene.changes[0].size, 2);
  // The data pointer is the parameter itself and not the elements, so the receiver reads the list
  // back through it. The cast picks the address of that base, which can differ from the address of
  // the whole object.
  EXPECT_EQ(scene.changes[0].data, static_cast<LumoPluginParameter*>(v));
  EXPECT_EQ(v->getCount(0.0), 2);
}

TEST_F(ParamValueTest, ANullObjectIsStoredAsNoPlugin) {
  ParamValue* v = make(nullptr, nullptr);
  // The missing reference becomes an identifier with all bits set, so the value is stored and
  // marked as set and does not stay empty.
  v->setObject(nullptr, 0, 0.0);
  EXPECT_EQ(v->value.getType(), pv_object_id);
  EXPECT_EQ(v->value.getObjectID(), ~uint64_t(0));
  const char* output = "untouched";
  EXPECT_EQ(v->getObject(0, 0.0, &output), nullptr);
  EXPECT_EQ(output, nullptr);
  EXPECT_EQ(v->setState, 1);
}

TEST_F(ParamValueTest, ListElementsAreEnteredOnlyWhenTheListHoldsThem) {
  ParamValue* number = make(nullptr, nullptr);
  number->setDouble(5.0, 0, 0.0);
  EXPECT_EQ(number->enterListElement(0), nullptr);
  EXPECT_EQ(number->listDepth, 0);
  // Leaving with the null token of a refused entry changes nothing, so the depth does not drop
  // below 0.
  number->leaveListElement(nullptr);
  EXPECT_EQ(number->listDepth, 0);

  ParamValue* list = make(nullptr, nullptr);
  list->setValueList(makeList<PropertyValue>({PropertyValue(1.5), PropertyValue(Color{1, 0, 0})}), 0.0);
  // The list holds indices 0 and 1, so both 2 and -1 are refused with a null token, and the depth
  // stays 0.
  EXPECT_EQ(list->enterListElement(2), nullptr);
  EXPECT_EQ(list->enterListElement(-1), nullptr);
  void* token = list->enterListElement(1);
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(list->listDepth, 1);
  // While an element is entered, index 0 means that element. The outer list's element 0 is a
  // number, yet the type read here is the colour of element 1.
  EXPECT_EQ(list->getType(0, 0.0), paramtype_color);
  EXPECT_FLOAT_EQ(list->getColor(0, 0.0).r, 1.0f);
  // The token goes back to the value that issued it. Only after that do the getters see the outer
  // list and its count of 2 again.
  list->leaveListElement(token);
  EXPECT_EQ(list->listDepth, 0);
  EXPECT_EQ(list->getCount(0.0), 2);
}

TEST_F(ParamValueTest, EnteringAtATimeTakesTheElementFromTheKeysAtThatTime) {
  ParamValue* v = make(nullptr, nullptr);
  v->setValueList(makeList<PropertyValue>({PropertyValue(1.0)}), 0.0);
  v->setValueList(makeList<PropertyValue>({PropertyValue(9.0)}), 10.0);
  void* token = v->enterListElement(0, 10.0);
  ASSERT_NE(token, nullptr);
  // The element was fixed on entry from the key at 10.0, so asking at 0.0 still gives 9 and not
  // the 1 of the first key.
  EXPECT_EQ(v->getDouble(0, 0.0), 9.0);
  v->leaveListElement(token);
}

TEST_F(ParamValueTest, SwitchingAnimationOffDropsTheKeysAndOnKeepsThem) {
  ParamValue* v = make(nullptr, nullptr);
  v->setDouble(1.0, 0, 0.0);
  v->setDouble(2.0, 0, 5.0);
  // The value was animated already. The call keeps its keys and sets a flag saying that the choice
  // was made explicitly.
  v->setAnimated(1);
  EXPECT_EQ(v->keys.count, 2);
  EXPECT_NE(v->flags & ParamValue::animatedSet, 0u);
  EXPECT_EQ(v->isAnimated(), 1);
  v->setAnimated(0);
  EXPECT_EQ(v->keys.count, 0);
  // Switching off takes the table back to no kind, so the keys are gone for good and switching on
  // again would not bring them back.
  EXPECT_EQ(v->keys.kind, keyNone);
  EXPECT_EQ(v->isAnimated(), 0);
  // Written while not animated: no keys, the value at every time.
  v->setDouble(3.0, 0, 5.0);
  EXPECT_EQ(v->keys.count, 0);
  EXPECT_EQ(v->getDouble(0, -7.0), 3.0);
}

TEST_F(ParamValueTest, TrimmingAWrittenValueErasesItsKeysUpToTheTime) {
  ParamValue* v = make(nullptr, nullptr);
  // Value and time are the same number, which gives three keys at 1, 2 and 3.
  for (double t : {1.0, 2.0, 3.0}) v->setDouble(t, 0, t);
  // The bound is inclusive, so the key at 2.0 goes as well.
  v->trimKeys(2.0);
  EXPECT_EQ(keyTimes(v), std::vector<double>{3.0});
  v->clearKeys();
  EXPECT_EQ(v->keys.count, 0);
}

// The fake's setValue counts its calls and drops the property's keys, so after the first write the
// value's own table is the one that holds them.
TEST_F(ParamValueTest, TheFirstAnimatedWriteTakesOverThePropertysKeysOnce) {
  FakeProperty keyed;
  keyed.keys.push_back({0.0, PropertyValue(1.0)});
  keyed.keys.push_back({10.0, PropertyValue(3.0)});
  ParamValue* v = make(&scene, &keyed);
  // Logging is off so that the write is applied to the value directly and not weighed as a change
  // for the queue.
  scene.logging = false;
  v->setDouble(2.0, 0, 5.0);
  // The keys at 0.0 and 10.0 come from the property, and the one at 5.0 from the write itself.
  EXPECT_EQ(keyTimes(v), (std::vector<double>{0.0, 5.0, 10.0}));
  EXPECT_EQ(keyed.lastOption, 1);
  // The property was written to once, during the first write after the takeover began.
  EXPECT_EQ(keyed.writtenBack, 1);
  v->setDouble(4.0, 0, 7.0);
  EXPECT_EQ(keyTimes(v), (std::vector<double>{0.0, 5.0, 7.0, 10.0}));
  // 8.5 lies half way between the key at 7.0 with 4 and the one at 10.0 with 3, which gives 3.5.
  EXPECT_DOUBLE_EQ(v->getDouble(0, 8.5), 3.5);
}

TEST_F(ParamValueTest, EvaluationsWithinTheSameTimeReuseTheLastOne) {
  FakeProperty p;
  p.value = PropertyValue(2.0);
  ParamValue* v = make(nullptr, &p);
  v->getDouble(0, 1.0);
  // Only 0.0000005 after the first read, so the cached evaluation answers and the property is not
  // asked again.
  v->getDouble(0, 1.0000005);
  EXPECT_EQ(p.evaluations, 1);
  EXPECT_EQ(p.lastOption, 0);
  v->markParam();
  // 0.00001 is beyond the tolerance and forces a second evaluation. Since the value was marked,
  // this one passes option 1 to the property where the first passed 0.
  v->getDouble(0, 1.00001);
  EXPECT_EQ(p.evaluations, 2);
  EXPECT_EQ(p.lastOption, 1);
  EXPECT_EQ(text(v->getName()), "p");
}

TEST_F(ParamValueTest, TheInterfaceQueryAnswersOnlyItsTableWithViewsOfTheValue) {
  ParamValue* v = make(nullptr, nullptr);
  struct Case {
    uint64_t id;
    PluginInterface* view;
  };
  // The value has several interface bases, each with an address of its own, so the cast in each
  // row names the exact view a caller must get. Several identifiers share the ParamValueInterface
  // view. An unknown identifier gives null, and so does the interpolating one while the value has
  // no keys.
  const Case cases[] = {
      {EXT_TEXTURE, static_cast<TextureInterface*>(v)},
      {EXT_TEXTURE_FLOAT, static_cast<TextureFloatInterface*>(v)},
      {EXT_TEXTURE_VECTOR, static_cast<TextureVectorInterface*>(v)},
      {EXT_TEXTURE_TRANSFORM, static_cast<TextureTransformInterface*>(v)},
      {EXT_TEXTURE_INT, static_cast<TextureIntInterface*>(v)},
      {EXT_RTTEX, static_cast<RTTexInterface*>(v)},
      {EXT_PARAM_VALUE, static_cast<ParamValueInterface*>(v)},
      {2012022302, static_cast<ParamValueInterface*>(v)},
      {EXT_PARAM_VALUE_ANIMATED, static_cast<ParamValueInterface*>(v)},
      {EXT_SETTABLE_PARAM, static_cast<ParamValueInterface*>(v)},
      {EXT_PATH_PARAM, static_cast<PathParamInterface*>(v)},
      {EXT_INTERPOLATING, nullptr},
      {2004287487, nullptr},
      {12345, nullptr},
  };
  // Registered interfaces are not consulted.
  class Registered : public PluginInterface {
   public:
    explicit Registered(uint64_t id) : id(id) {}
    uint64_t getInterfaceID() const override { return id; }
    PluginBase* getPlugin() const override { return nullptr; }
    uint64_t id;
  };
  // These two use identifiers from the null rows of the table, so a query that looked at
  // registered interfaces would return one of them and fail the comparison.
  Registered lumoPlugin(2004287487);
  Registered other(12345);
  v->addInterface(&lumoPlugin, 0);
  v->addInterface(&other, 0);
  PluginBase* self = static_cast<LumoPluginParameter*>(v);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    PluginInterface* answer = v->getInterface(c.id);
    EXPECT_EQ(answer, c.view);
    if (answer != nullptr) {
      // Whichever view was returned, it leads back to the same plug-in base.
      EXPECT_EQ(answer->getPlugin(), self);
    }
  }
  EXPECT_EQ(static_cast<ParamValueInterface*>(v)->getInterfaceID(), EXT_PARAM_VALUE);
  EXPECT_EQ(text(static_cast<ParamValueInterface*>(v)->getInterfaceName()), "EXT_PARAM_VALUE");
  EXPECT_EQ(text(static_cast<PathParamInterface*>(v)->getInterfaceName()), "EXT_PATH_PARAM");
  // Both objects are locals of this test while the value stays in the fixture's pool, so they are
  // taken out before they are destroyed.
  v->removeInterface(&other);
  v->removeInterface(&lumoPlugin);

  v->setDouble(1.0, 0, 0.0);
  v->setDouble(2.0, 0, 1.0);
  // With two keys present, the identifier that gave null above now gives a view.
  EXPECT_EQ(v->getInterface(EXT_INTERPOLATING), static_cast<MyInterpolatingInterface*>(v));
}

TEST_F(ParamValueTest, TaggedValuesAreWrittenThroughTheSetterOfTheirTag) {
  struct Case {
    const char* what;
    PropertyValue value;
    int result;
    PropertyValueType stored;
  };
  // The result is 1 when something was stored. With 0 the fresh value stays empty: an object
  // cannot be turned into a plug-in without a scene, and a bare object name is not accepted here
  // either.
  const Case cases[] = {
      {"number", PropertyValue(2.0), 1, pv_number},
      {"vector", PropertyValue(TracePoint{1, 2, 3}), 1, pv_point},
      {"string", PropertyValue(CharString("s")), 1, pv_string},
      {"identifier", PropertyValue::makeObjectID(4), 1, pv_object_id},
      {"int list", PropertyValue(makeList<int>({1})), 1, pv_int_list},
      {"object without a scene", PropertyValue(static_cast<Object*>(nullptr)), 0, pv_none},
      {"object name", PropertyValue::makeObjectName(CharString("n")), 0, pv_none},
      {"nothing", PropertyValue(), 0, pv_none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row needs an empty value, because a refused write is recognised by the type still being
    // pv_none.
    ParamValue* v = make(nullptr, nullptr);
    EXPECT_EQ(v->setFromPropertyValue(c.value, 0.0), c.result);
    EXPECT_EQ(v->value.getType(), c.stored);
  }
}

TEST_F(ParamValueTest, DefaultsAreWrittenByTheDefinitionsTypeWithoutKeys) {
  struct Case {
    const char* what;
    LumoParameterType type;
    int count;
    PropertyValueType stored;
  };
  // A count of -1 asks for a single value and 0 for a list, with two exceptions to know: an acolor
  // list is stored as a single colour, and paramtype_list gives a list even at -1. Object and
  // texture kinds become identifiers, and an output stores nothing.
  const Case cases[] = {
      {"int", paramtype_int, -1, pv_number},
      {"int list", paramtype_int, 0, pv_int_list},
      {"float", paramtype_float, -1, pv_number},
      {"double list", paramtype_double, 0, pv_double_list},
      {"bool", paramtype_bool, -1, pv_number},
      {"vector", paramtype_vector, -1, pv_point},
      {"color", paramtype_color, -1, pv_color},
      {"color list", paramtype_color, 0, pv_color_list},
      {"acolor list", paramtype_acolor, 0, pv_acolor},
      {"matrix", paramtype_matrix, -1, pv_matrix},
      {"transform", paramtype_transform, -1, pv_transform},
      {"transform list", paramtype_transform, 0, pv_transform_list},
      {"string", paramtype_string, -1, pv_string},
      {"string list", paramtype_string, 0, pv_string_list},
      {"texture", paramtype_texture, -1, pv_object_id},
      {"list", paramtype_list, -1, pv_list},
      {"object", paramtype_object, -1, pv_object_id},
      {"texture_float", paramtype_texture_float, -1, pv_object_id},
      {"output", paramtype_output_texture, -1, pv_none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParamDefFields def;
    def.name = "d";
    def.type = c.type;
    def.count = c.count;
    def.defInt = 4;
    def.defFloat = 0.5f;
    def.defString = "s";
    def.defTransform.offset = Vector{1, 2, 3};
    ParamValue* v = make(&scene, nullptr);
    v->setDefault(def);
    EXPECT_EQ(v->value.getType(), c.stored);
    // The default leaves no key although the value is animated, and the animated state is the same
    // afterwards. A key here would make the default look like animation.
    EXPECT_EQ(v->keys.count, 0);
    EXPECT_EQ(v->isAnimated(), 1);
    // The name is taken from the definition along with the default. An output stores nothing, so
    // its value stays unnamed.
    EXPECT_EQ(text(v->getName()), c.stored == pv_none ? "(null)" : "d");
  }
  ParamDefFields def;
  def.type = paramtype_transform;
  def.count = -1;
  def.defTransform.offset = Vector{1, 2, 3};
  ParamValue* t = make(nullptr, nullptr);
  // The reverse of the loop above: a value that is not animated must still not be animated after
  // its default is written.
  t->setAnimated(0);
  t->setDefault(def);
  // Index 2 is the z component of the offset, 3 in the definition.
  EXPECT_EQ(t->getTransform(0, 0.0).offset[2], 3.0);
  EXPECT_EQ(t->isAnimated(), 0);
  def.type = paramtype_texture;
  // With this set, a texture parameter reads as its default colour, which the alpha of 0.25 shows.
  def.hasDefault = true;
  def.defAColor = AColor{0.5f, 0.5f, 0.5f, 0.25f};
  t->setDefault(def);
  EXPECT_EQ(t->getAColor(0, 0.0).a, 0.25f);
  // The same value and definition are reused, so each default has to replace what the one before
  // it stored.
  def.type = paramtype_int;
  def.defInt = 9;
  t->setDefault(def);
  EXPECT_EQ(t->getInt(0, 0.0), 9);
}

TEST_F(ParamValueTest, ThePoolReusesValuesHandedBackAndGrowsByBlocksOfAThousand) {
  ParamValue* first = pool.take();
  pool.giveBack(first);
  // A value handed back is the next one given out, so a pointer kept after giveBack may soon refer
  // to a value in use elsewhere.
  EXPECT_EQ(pool.take(), first);
  for (int i = 0; i < 1000; ++i) pool.take();
  // The reused value was not counted twice: 1 + 1000 = 1001, one more than a block holds.
  EXPECT_EQ(pool.sequence.getCount(), 1001);
  // A block is 1000 elements plus one header. The 1001st value needs a second block, which makes
  // the memory exactly twice this.
  const int64_t block = 1000 * int64_t(sizeof(PoolElement<ParamValue>)) + pool.sequence.kBlockHeaderSize;
  EXPECT_EQ(pool.sequence.getMemory(), 2 * block);
  const ParamValue fresh;
  // This start state is why a write to a fresh value leaves a key, and why tests without keys call
  // setAnimated(0).
  EXPECT_EQ(fresh.flags, ParamValue::writeBack | ParamValue::animated);
  EXPECT_EQ(fresh.keys.kind, keyNone);
}

}  // namespace
