/*
 * Checks the parameter types and the interface that parameters share. Type names are compared at
 * the edges of each number range, and a bare parameter shows the values read when nothing is
 * supplied. The object walk is run over single objects and nested lists, with a visitor that can
 * stop it early. The last test reaches the clone and set interfaces through getInterface, then
 * runs the interfaces' own default operations.
 */
#include <gtest/gtest.h>

#include "lmutils/scene/params/LumoParameterType.h"
#include "lmutils/scene/params/LumoPluginParameter.h"
#include "lmutils/scene/params/ParamInterfaces.h"
#include "tests/lmutils/scene/params/ParamDoubles.h"

using namespace LmUtils;
using namespace ParamDoubles;

namespace {

// The cases sit at the borders of the known ranges: 0 to 17, 1000 to 1005, and 10000 alone. Their
// neighbours -1, 18, 999, 1006 and 10001 must give the unknown name instead of running past a
// table.
TEST(LumoParameterType, Names) {
  const struct {
    int type;
    const char* name;
  } cases[] = {
      {0, "paramtype_int"},
      {3, "paramtype_bool"},
      {8, "paramtype_transform"},
      {12, "paramtype_list"},
      {17, "paramtype_texture_transform"},
      {1000, "paramtype_output_texture"},
      {1005, "paramtype_output_texture_transform"},
      {10000, "paramtype_unspecified"},
      {18, "paramtype_unknown"},
      {999, "paramtype_unknown"},
      {1006, "paramtype_unknown"},
      {-1, "paramtype_unknown"},
      {10001, "paramtype_unknown"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(lumoParameterTypeAsString(LumoParameterType(c.type)), c.name) << c.type;
}

TEST(LumoPluginParameter, ANewParameterReadsEmpty) {
  BareParam p("bare");
  // A count of -1 marks a single value; 0 would mean an empty list.
  EXPECT_EQ(p.getCount(1.0), -1);
  EXPECT_EQ(p.getType(-1, 0.0), paramtype_unspecified);
  EXPECT_EQ(p.getType(0, 0.0), paramtype_unspecified);
  EXPECT_EQ(p.getInt(0, 0.0), 0);
  EXPECT_EQ(p.getFloat(0, 0.0), 0.0f);
  EXPECT_EQ(p.getDouble(0, 0.0), 0.0);
  EXPECT_EQ(p.getBool(0, 0.0), 0);
  const Vector v = p.getVector(0, 0.0);
  EXPECT_EQ(v.x + v.y + v.z, 0.0f);
  const Color c = p.getColor(0, 0.0);
  EXPECT_EQ(c.r + c.g + c.b, 0.0f);
  const AColor a = p.getAColor(0, 0.0);
  EXPECT_EQ(a.a, 0.0f);
  EXPECT_EQ(a.r + a.g + a.b, 0.0f);
  const Matrix m = p.getMatrix(0, 0.0);
  EXPECT_EQ(m.col[0].x + m.col[1].y + m.col[2].z, 0.0f);
  const TraceTransform t = p.getTransform(0, 0.0);
  EXPECT_EQ(t.offset[0] + t.offset[1] + t.offset[2] + t.matrix.col[0].x, 0.0);
  EXPECT_EQ(p.getString(0, 0.0), nullptr);
  // The output name has to read null along with the object, so a caller can test it without
  // setting up anything else.
  const char* output = nullptr;
  EXPECT_EQ(p.getObject(0, 0.0, &output), nullptr);
  EXPECT_EQ(output, nullptr);
  EXPECT_EQ(p.getIntList(0.0).count, 0);
  EXPECT_EQ(p.getIntList(0.0).data, nullptr);
  // An empty array from a parameter has no owner, so there is nothing to release.
  EXPECT_EQ(p.getFloatList(0.0).owner, nullptr);
  EXPECT_EQ(p.getVectorList(0.0).count, 0);
  EXPECT_EQ(p.getColorList(0.0).count, 0);
  EXPECT_EQ(p.getDoubleList(0.0).count, 0);
  EXPECT_EQ(p.getTransformList(0.0).count, 0);
  EXPECT_EQ(p.getStringList(0.0).count, 0);
  EXPECT_EQ(p.enterListElement(0, 1.0), nullptr);
  EXPECT_FALSE(p.writeStringListAsHex());
  p.markParam();
  EXPECT_EQ(LumoPluginParameter::canContainObjects(&p), 0);
  // Null is accepted and counts as a parameter without objects.
  EXPECT_EQ(LumoPluginParameter::canContainObjects(nullptr), 0);
}

// A list parameter that may say that it holds no objects.
class ListParam : public BareParam {
 public:
  // The marker's owner doubles as the switch: it is null when the list may hold objects, and
  // getInterface then does not offer the marker.
  ListParam(bool noObjects) : BareParam("list"), marker(noObjects ? this : nullptr) {}
  LumoParameterType getType(int, double) override { return paramtype_list; }
  PluginInterface* getInterface(uint64_t id) override {
    return id == kNoObjectsListInterfaceID && marker.owner != nullptr ? &marker : BareParam::getInterface(id);
  }
  struct Marker : PluginInterface {
    explicit Marker(PluginBase* owner) : owner(owner) {}
    uint64_t getInterfaceID() const override { return kNoObjectsListInterfaceID; }
    PluginBase* getPlugin() const override { return owner; }
    PluginBase* owner;
  } marker;
};

// A list can contain objects unless it answers the no-objects interface. For the other types the
// number decides: 10 to 17 can, while 9, 18, 1000 and 10000 cannot.
TEST(LumoPluginParameter, WhichTypesCanContainObjects) {
  ListParam noObjects(true), objects(false);
  EXPECT_EQ(LumoPluginParameter::canContainObjects(&noObjects), 0);
  EXPECT_EQ(LumoPluginParameter::canContainObjects(&objects), 1);
  for (int type : {0, 9, 10, 11, 13, 17, 18, 1000, 10000}) {
    FixedParam p("p", LumoParameterType(type));
    EXPECT_EQ(LumoPluginParameter::canContainObjects(&p), type >= 10 && type <= 17 ? 1 : 0) << type;
  }
}

class Recorder : public ParamObjectVisitor {
 public:
  int visitObject(LumoPluginParameter*, int index, PluginBase* object) override {
    visits.push_back({index, object});
    // The visit is stored before the limit is checked, so a stopAfter of 3 records three visits
    // and returns 0 on the third.
    return int(visits.size()) < stopAfter ? 1 : 0;
  }
  std::vector<std::pair<int, PluginBase*>> visits;
  int stopAfter = 1000;
};

TEST(LumoPluginParameter, ObjectWalk) {
  BareParam a("a"), b("b"), c("c");
  ParamDoubles::Node single = objectNode(&a);
  single.single = true;
  TreeParam one("one", single);
  Recorder once;
  EXPECT_EQ(LumoPluginParameter::walkObjects(&one, once), 1);
  ASSERT_EQ(once.visits.size(), 1u);
  // A parameter that holds a single object reports it at index 0.
  EXPECT_EQ(once.visits[0], std::make_pair(0, static_cast<PluginBase*>(&a)));

  // [a, null, [b, [c]], b]: null objects are skipped, nested lists entered and left in balance.
  TreeParam tree("tree", listNode({objectNode(&a), objectNode(nullptr),
                                   listNode({objectNode(&b), listNode({objectNode(&c)})}), objectNode(&b)}));
  Recorder all;
  EXPECT_EQ(LumoPluginParameter::walkObjects(&tree, all), 1);
  std::vector<PluginBase*> seen;
  for (const auto& v : all.visits) seen.push_back(v.second);
  // The object b appears twice because the walk goes depth first and does not filter duplicates.
  EXPECT_EQ(seen, (std::vector<PluginBase*>{&a, &b, &c, &b}));
  // Only the two nested lists are entered; the outermost level is read directly from the
  // parameter.
  EXPECT_EQ(tree.enters, 2);
  EXPECT_EQ(tree.leaves, 2);

  Recorder stop;
  stop.stopAfter = 3;
  EXPECT_EQ(LumoPluginParameter::walkObjects(&tree, stop), 0);
  EXPECT_EQ(stop.visits.size(), 3u);
  // The third visit is c, two lists deep. A stopped walk still has to leave both lists, which
  // brings the stack back to its single root level.
  EXPECT_EQ(tree.enters, tree.leaves);
  EXPECT_EQ(tree.stack.size(), 1u);
}

// A value that can be cloned and set, carrying both interfaces as views of itself.
class ValueParam : public FixedParam, public LumoCloneableParamInterface, public LumoSettableParamInterface {
 public:
  explicit ValueParam(int value) : FixedParam("value", paramtype_int) { intValue = value; }
  PluginInterface* getInterface(uint64_t id) override {
    // Each cast returns the matching base part of this object. The caller casts the plain
    // interface pointer back to that same type, so returning another base would give it a wrong
    // address.
    if (id == LumoCloneableParamInterface::kInterfaceID)
      return static_cast<LumoCloneableParamInterface*>(this);
    if (id == LumoSettableParamInterface::kInterfaceID) return static_cast<LumoSettableParamInterface*>(this);
    return FixedParam::getInterface(id);
  }
  PluginBase* getPlugin() const override { return const_cast<ValueParam*>(this); }
  // The copy is a new heap object that the caller deletes. It takes over the current value, so
  // later changes to either one do not affect the other.
  LumoPluginParameter* clone() override { return new ValueParam(intValue); }
  void setInt(int value, int, double) override { intValue = value; }
};

// A settable interface that overrides nothing.
class InertSetter : public LumoSettableParamInterface {
 public:
  // Apart from this function nothing is overridden, so the setter calls in the test run the
  // interface's own bodies.
  PluginBase* getPlugin() const override { return nullptr; }
};

TEST(LumoPluginParameter, CloneableAndSettableViews) {
  ValueParam value(4);
  // The identifiers are written as numbers here and below, so a changed constant makes the lookup
  // fail instead of passing unnoticed.
  auto* cloneable = static_cast<LumoCloneableParamInterface*>(value.getInterface(2011041500));
  ASSERT_NE(cloneable, nullptr);
  EXPECT_STREQ(cloneable->getInterfaceName(), "EXT_CLONEABLE_PARAM");
  LumoPluginParameter* copy = cloneable->clone();
  EXPECT_STREQ(copy->getName(), "value");
  EXPECT_EQ(copy->getInt(0, 0.0), 4);
  delete copy;
  auto* settable = static_cast<LumoSettableParamInterface*>(value.getInterface(0xBABADED3));
  ASSERT_NE(settable, nullptr);
  EXPECT_STREQ(settable->getInterfaceName(), "EXT_SETTABLE_PARAM");
  // The set goes through the interface view but is read back from the parameter, which shows that
  // both are one object.
  settable->setInt(9, 0, 0.0);
  EXPECT_EQ(value.getInt(0, 0.0), 9);

  // The interfaces' own operations: the cloneable view names no object, the setters change nothing.
  struct BareClone : LumoCloneableParamInterface {
    LumoPluginParameter* clone() override { return nullptr; }
  } bareClone;
  EXPECT_EQ(bareClone.getPlugin(), nullptr);
  InertSetter inert;
  inert.setInt(1, 0, 0.0);
  inert.setString("x", 0, 0.0);
  inert.setCount(3);
  inert.setIntList(PtrArray<int>(), 0.0);
  // This is 0xBABADED3 from above in decimal, now read from the interface's own getInterfaceID.
  EXPECT_EQ(inert.getInterfaceID(), 3132808915u);
}

}  // namespace
