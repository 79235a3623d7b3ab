/*
 * Checks the bytes that parameter values become when logged, and what a queue hands out after a
 * commit. Values reach a CommandQueue through logParamChange, through processParam with a sink,
 * through a whole-scene log, or from the setters of a scene with a queue attached. The byte-level
 * tests read the queue's incoming records directly, without a commit. The scene-wide tests commit,
 * fetch the buffer in two calls and walk its records, and one replays them on a second scene and
 * compares the two.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lmutils/scene/commands/ProcessParam.h"
#include "tests/lmutils/scene/model/SceneFixture.h"

using namespace SceneFixture;

namespace {

// Bytes stay in memory order, high nibble first, so on a little-endian machine the int 2 reads
// 02000000 and the double 1.5 reads 000000000000F83F.
std::string hexOf(const uint8_t* bytes, size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// The value bytes (after name, type and form) of a parameter record, with its type and form words.
struct Logged {
  int32_t type;
  int32_t form;
  std::string value;
};

// The payload is the name with its terminator, a four-byte type, a four-byte form, then the value.
// For the name "l" n is 1, so the type is at 2, the form at 6 and the value at 10. The record must
// be a parameter change: on a payload shorter than n + 9 the unsigned subtraction would wrap.
Logged loggedValue(const uint8_t* record) {
  const ChangeRecordHeader h = recordHeader(record);
  const uint8_t* payload = recordPayload(record);
  const size_t n = strlen(reinterpret_cast<const char*>(payload));
  Logged out;
  memcpy(&out.type, payload + n + 1, 4);
  memcpy(&out.form, payload + n + 5, 4);
  out.value = hexOf(payload + n + 9, static_cast<size_t>(h.payloadSize) - n - 9);
  return out;
}

class SceneChangeLog : public SceneTest {
 protected:
  // The records logParamChange makes for one parameter of the plug-in.
  std::vector<Logged> logged(Plugin* plugin, const char* name) {
    // Read before a commit, so the result is what logging itself made, without the merging of a
    // flush.
    CommandQueue queue;
    queue.logParamChange(plugin, param(plugin, name));
    std::vector<Logged> out;
    for (uint64_t i = 0; i < queue.incoming.count(); ++i) out.push_back(loggedValue(queue.incoming[i]));
    return out;
  }
};

TEST_F(SceneChangeLog, ValuesOfTheSceneAreEncodedByTypeAndForm) {
  ASSERT_EQ(read("every_param e { p_float = 1.5; p_list = List(3, List(2.5)); "
                 "p_int_list = ListInt(1, 2); }")
                .head,
            nullptr);
  Plugin* e = plugins().at(0);
  struct Case {
    const char* name;
    int32_t type;
    int32_t form;
    const char* value;
  };
  const Case cases[] = {
      // A scene float is recorded as a one-key table of doubles: 1, time 0.0, 1.5.
      {"p_float", 2, 0,
       "01000000"
       "0000000000000000"
       "000000000000F83F"},
      // 2 elements; the number 3 (the scene's numbers are floats, recorded as doubles); the nested list
      // of one float.
      {"p_list", 12, 2,
       "02000000"
       "0C000000"
       "01000000"
       "02000000"
       "0000000000000840"
       "01000000"
       "0C000000"
       "01000000"
       "02000000"
       "0000000000000440"},
      {"p_int_list", 0, 1,
       "02000000"
       "01000000"
       "02000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Logged> records = logged(e, c.name);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, c.type);
    EXPECT_EQ(records[0].form, c.form);
    EXPECT_EQ(records[0].value, c.value);
  }
}

// A list parameter that answers the interpolating interface with no keys.
class KeylessList : public LumoPluginParameter, public MyInterpolatingInterface {
 public:
  // The type decides the outcome: with the same empty key interface, paramtype_vector is logged as
  // AnimatedList and paramtype_int as List.
  KeylessList(LumoParameterType type) : type(type) {}
  const char* getName() override { return "l"; }
  int getCount(double) override { return 2; }
  LumoParameterType getType(int, double) override { return type; }
  PluginInterface* getInterface(uint64_t id) override {
    return id == EXT_INTERPOLATING ? static_cast<MyInterpolatingInterface*>(this) : nullptr;
  }
  PluginBase* getPlugin() const override { return const_cast<KeylessList*>(this); }
  int getNumKeys() override { return 0; }
  double getKeyTime(int) override { return 0.0; }
  PtrArray<int> getIntList(double) override {
    PtrArray<int> list;
    makeHeapArray(list, 2);
    list.data[0] = 4;
    list.data[1] = 5;
    return list;
  }
  LumoParameterType type;
};

struct Capture : ProcessParam {
  // Turns the piece into a real record and keeps it as text, so nothing in records points into
  // data or into the queue, which is gone when the call returns. A new queue per piece puts the
  // record at index 0.
  void process(const void* data, LumoParameterType type, CommandQueue::IsList form, int size) override {
    CommandQueue queue;
    queue.logParamValueChange(1, "l", data, type, form, size);
    records.push_back(loggedValue(queue.incoming[0]));
  }
  std::vector<Logged> records;
};

TEST(ParamPieces, KeylessAnimatedListsAndObjectLists) {
  {
    // A vector list with an interpolating interface is an animated list of no keys; the value size
    // counts four bytes more than the count word, and they stay zero.
    KeylessList vectors(paramtype_vector);
    Capture sink;
    processParam(&vectors, -1, sink, false);
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].form, CommandQueue::AnimatedList);
    EXPECT_EQ(sink.records[0].value,
              "00000000"
              "00000000");
  }
  {
    KeylessList ints(paramtype_int);
    Capture sink;
    processParam(&ints, -1, sink, false);
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].form, CommandQueue::List);
    EXPECT_EQ(sink.records[0].value,
              "02000000"
              "04000000"
              "05000000");
  }
  {
    // Three references, the second to nothing.
    ParamDoubles::ListPlugin a(nullptr), c(nullptr);
    // References are written as eight-byte plug-in IDs, so distinct IDs make the order visible.
    // The null one becomes eight FF bytes and still counts among the 3.
    a.pluginID = 0x11;
    c.pluginID = 0x33;
    ParamDoubles::FixedParam objects("o", paramtype_object);
    objects.count = 3;
    objects.objects = {&a, nullptr, &c};
    Capture sink;
    processParam(&objects, -1, sink, false);
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].form, CommandQueue::List);
    EXPECT_EQ(sink.records[0].value,
              "03000000"
              "1100000000000000"
              "FFFFFFFFFFFFFFFF"
              "3300000000000000");
  }
  {
    // A string list "x", "".
    ParamDoubles::FixedParam strings("s", paramtype_string);
    strings.count = 2;
    struct StringList : ParamDoubles::FixedParam {
      using FixedParam::FixedParam;
      // A string is written as a four-byte length and its bytes without a terminator: "x" gives
      // 01000000 78, and "" gives just 00000000.
      PtrArray<CharString> getStringList(double) override {
        PtrArray<CharString> list;
        makeHeapArray(list, 2);
        list.data[0] = CharString("x");
        list.data[1] = CharString("");
        return list;
      }
    } list("s", paramtype_string);
    list.count = 2;
    Capture sink;
    processParam(&list, -1, sink, false);
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].value,
              "02000000"
              "01000000"
              "78"
              "00000000");
  }
  EXPECT_EQ(noInterpolationHelper().getNumKeys(), 1);
  EXPECT_EQ(noInterpolationHelper().getKeyTime(0), 0.0);
}

// The stream record is committed first to give clearBuffer old content to drop: a fetch from 0
// must then start with ClearScene and hold no AppendStream. Two plug-ins in the scene mean two
// NewPlugin records before the values.
TEST_F(SceneChangeLog, LoggingTheSceneWholeLeavesItsRecipe) {
  ASSERT_EQ(read("every_param p { p_int = 3; } every_param q {}").head, nullptr);
  CommandQueue queue;
  queue.logAppendStream(nullptr, 4);
  queue.commitChanges(nullptr, 1);
  scene->setCommandQueue(&queue);
  queue.clearBuffer();
  queue.logAndCommitScene(&manager);
  uint64_t end = 0;
  // Without a buffer the call just measures. Nothing is logged between the two calls, so the size
  // still holds for the copy.
  const int size = queue.copySceneChangesToBuffer(nullptr, 0, end, CommandQueue::AllChanges);
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  queue.copySceneChangesToBuffer(buffer.data(), 0, end, CommandQueue::AllChanges);
  EXPECT_EQ(end, queue.getNumChanges());
  std::vector<int> kinds;
  // A 16-byte buffer header comes first, then records of 32 bytes plus payload, so a record with 8
  // payload bytes moves at by 40.
  for (size_t at = 16; at < buffer.size();
       at += 32 + static_cast<size_t>(recordHeader(&buffer[at]).payloadSize))
    kinds.push_back(kindOf(&buffer[at]));
  // Guards the fixed positions below; with six records the last loop still sees one parameter
  // value, at index 3.
  ASSERT_GE(kinds.size(), 6u);
  EXPECT_EQ(kinds.front(), CommandQueue::ClearScene);
  EXPECT_EQ(kinds[1], CommandQueue::NewPlugin);
  EXPECT_EQ(kinds[2], CommandQueue::NewPlugin);
  EXPECT_EQ(kinds[kinds.size() - 2], CommandQueue::SceneLogged);
  EXPECT_EQ(kinds.back(), CommandQueue::CommitMarker);
  for (size_t i = 3; i + 2 < kinds.size(); ++i) EXPECT_EQ(kinds[i], CommandQueue::ParamValueChange);
  // The queue is local and the fixture's scene outlives it, so it must be detached before it goes
  // out of scope.
  scene->setCommandQueue(nullptr);
}

}  // namespace

namespace {

TEST_F(SceneChangeLog, ChangesReplayedOnAnotherSceneMakeItReadTheSame) {
  DefaultPluginManager otherManager;
  ASSERT_NE(
      otherManager.loadPlugins((std::string(KYX_PLUGTEST_DIR) + "/pair/*.so").c_str(), nullptr, nullptr),
      nullptr);
  LumoScene other(&otherManager, nullptr, 0);
  const char* text = "every_param p {}";
  ASSERT_EQ(read(text).head, nullptr);
  ASSERT_EQ(other.readBuffer(CharString(text), nullptr, nullptr, 1, nullptr).head, nullptr);
  Plugin* a = plugins().at(0);
  // Records name their plug-in by ID, so the replay depends on both scenes having given this one
  // the same ID.
  Plugin* b = other.findPlugin(a->pluginID);
  ASSERT_NE(b, nullptr);

  CommandQueue queue;
  // Attached after both scenes are read, so the log holds the edits and not the plug-in's
  // creation.
  scene->setCommandQueue(&queue);
  scene->setLogSceneChanges(true);
  value(a, "p_int")->setInt(4, 0, 0.0);
  value(a, "p_double")->setDouble(2.5, 0, 0.0);
  value(a, "p_bool")->setBool(1, 0, 0.0);
  value(a, "p_vector")->setVector(Vector{1, 2, 3}, 0, 0.0);
  value(a, "p_color")->setColor(Color{0.5f, 0.25f, 1}, 0, 0.0);
  value(a, "p_acolor")->setAColor(AColor{0.5f, 0.25f, 1, 0.75f}, 0, 0.0);
  value(a, "p_string")->setString("text", 0, 0.0);
  // Animated: keys at 0 and 10.
  ParamValue* f = value(a, "p_float");
  f->setAnimated(1);
  f->setFloat(1.0f, 0, 0.0);
  f->setFloat(3.0f, 0, 10.0);
  PtrArray<int> ints;
  ASSERT_TRUE(makeHeapArray(ints, 3));
  ints.data[0] = 7;
  ints.data[1] = 8;
  ints.data[2] = 9;
  value(a, "p_int_list")->setIntList(ints, 0.0);
  // A setter's record carries the value without its time; an animated value travels whole, as its key
  // table, which replaces the setters' records of that parameter in the flush.
  queue.logParamChange(a, param(a, "p_float"));
  queue.commitChanges(nullptr, 1);
  scene->setCommandQueue(nullptr);

  uint64_t end = 0;
  const int size = queue.copySceneChangesToBuffer(nullptr, 0, end, CommandQueue::AllChanges);
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  queue.copySceneChangesToBuffer(buffer.data(), 0, end, CommandQueue::AllChanges);
  int applied = 0;
  for (size_t at = 16; at < buffer.size();
       at += 32 + static_cast<size_t>(recordHeader(&buffer[at]).payloadSize)) {
    const ChangeRecordHeader h = recordHeader(&buffer[at]);
    // Other kinds, such as the commit marker, have no parameter payload to parse; continue still
    // runs the loop's step to the next record.
    if ((h.kind & kKindMask) != CommandQueue::ParamValueChange) continue;
    const uint8_t* payload = recordPayload(&buffer[at]);
    const char* name = reinterpret_cast<const char*>(payload);
    const size_t n = strlen(name);
    int32_t type;
    memcpy(&type, payload + n + 1, 4);
    // The type is its own argument, so the data starts at the form word, not at the value. For
    // "p_int" n is 5: the data begins at offset 10 and is payloadSize - 10 bytes long.
    other.indirectParamValueChange(h.pluginId, name, payload + n + 5,
                                   static_cast<size_t>(h.payloadSize) - n - 5,
                                   static_cast<LumoParameterType>(type));
    ++applied;
  }
  // Nine parameters were edited and each leaves one record; p_float, logged by its setters and
  // again whole, counts once.
  EXPECT_EQ(applied, 9);
  LumoPlugin* la = LumoPlugin::fromObject(a);
  LumoPlugin* lb = LumoPlugin::fromObject(b);
  for (double t : {0.0, 5.0, 10.0}) {
    SCOPED_TRACE(t);
    auto pa = [&](const char* name) { return scene->findPluginParameter(la, name); };
    auto pb = [&](const char* name) { return other.findPluginParameter(lb, name); };
    EXPECT_EQ(pb("p_int")->getInt(0, t), pa("p_int")->getInt(0, t));
    EXPECT_EQ(pb("p_double")->getDouble(0, t), pa("p_double")->getDouble(0, t));
    EXPECT_EQ(pb("p_bool")->getBool(0, t), pa("p_bool")->getBool(0, t));
    EXPECT_EQ(pb("p_float")->getFloat(0, t), pa("p_float")->getFloat(0, t));
    EXPECT_EQ(pb("p_vector")->getVector(0, t).y, 2.0f);
    EXPECT_EQ(pb("p_color")->getColor(0, t).g, 0.25f);
    EXPECT_EQ(pb("p_acolor")->getAColor(0, t).a, 0.75f);
    EXPECT_STREQ(pb("p_string")->getString(0, t), "text");
    const PtrArray<int> replayed = pb("p_int_list")->getIntList(t);
    ASSERT_EQ(replayed.count, 3);
    EXPECT_EQ(replayed.data[2], 9);
  }
  // Halfway between the keys: 1 + (3 - 1) * 5 / 10 = 2, which a replay that lost the keys would
  // not give.
  EXPECT_EQ(other.findPluginParameter(lb, "p_float")->getFloat(0, 5.0), 2.0f);
}

}  // namespace
