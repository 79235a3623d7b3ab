/*
 * Checks how a scene takes in its content, first as scene text and then as raw bytes for single
 * parameter values. The text tests pass files, buffers or streams to the scene and look at its
 * plug-in table, the error returned and the progress messages. The byte tests build a value with
 * ReadBytes, a form word followed by counts, times and data, send it to a plug-in's parameter
 * through indirectParamValueChange, and read it back through the parameter or its ParamValue.
 * Malformed bytes are checked by comparing a snapshot of the value before and after.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "SceneFixture.h"
#include "lmutils/base/PBufStream.h"
#include "lmutils/scene/model/LumoScene.h"
#include "platform/win32/TestHooks.h"

using namespace LmUtils;
using namespace SceneFixture;
using ParamDoubles::RecordingCallback;

namespace {

// Only the head error is shown, as code, space and message, so one string comparison checks both;
// a result without errors gives "none".
std::string codeAndText(const ErrorCode& e) {
  return e.head == nullptr ? "none" : std::to_string(e.head->code) + " " + e.head->message;
}

// A drive C: of its own for the files a test reads.
class Drive {
 public:
  Drive() {
    // This has to be a writable array, because mkdtemp replaces the X's in place with the name it
    // chose.
    char pattern[] = "/tmp/kyx-scene-XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    Win32Test::setDriveRoot(root);
  }
  // The directory goes with everything in it, so a Drive must live until the last read of its
  // paths.
  ~Drive() {
    Win32Test::setDriveRoot("");
    std::filesystem::remove_all(root);
  }
  // The file's drive path.
  std::string put(const char* name, const char* text) {
    // The file is written under the host directory but named to the scene by drive: "two.lmscene"
    // lands in root and comes back as C:\two.lmscene.
    FILE* f = fopen((root + "/" + name).c_str(), "wb");
    fputs(text, f);
    fclose(f);
    return std::string("C:\\") + name;
  }
  std::string root;
};

// The missing value after "p_int =" makes the parse fail. The plug-in "kept" is there first, so a
// table of one shows both that "a" was not built and that the failed read removed nothing.
TEST_F(SceneTest, ARejectedFileBuildsNothing) {
  every("kept");
  // The queue is attached after "kept" is made, so nothing from that step can enter the record
  // count below.
  CommandQueue queue;
  scene->setCommandQueue(&queue);
  scene->setLogSceneChanges(true);
  Drive drive;
  const std::string path = drive.put("rejected.lmscene", "every_param a { p_int = ; }");
  EXPECT_EQ(codeAndText(scene->readFile(path.c_str(), nullptr, nullptr)), "-2 Error parsing scene");
  EXPECT_EQ(plugins().size(), 1u);
  // The file is logged before it is parsed, whatever the parse gives; buffers are not logged.
  ASSERT_EQ(queue.incoming.count(), 1u);
  EXPECT_EQ(kindOf(queue.incoming[0]), CommandQueue::AppendFile);
  EXPECT_EQ(textOf(queue.incoming[0]), path);
  EXPECT_EQ(read("every_param b {}").head, nullptr);
  EXPECT_EQ(queue.incoming.count(), 1u);
  // The queue is a local and dies before TearDown destroys the scene, so the scene must let go of
  // it here.
  scene->setCommandQueue(nullptr);
}

// The input is in milliseconds. 1234 shows as 1.2, and 59999 must show as 60.0, where cutting off
// the digits instead of rounding would give 59.9.
TEST(SceneReading, TheParseTimeIsReportedInTenthsOfASecond) {
  char text[32];
  for (auto [ms, shown] :
       std::vector<std::pair<uint32_t, const char*>>{{1234, "1.2"}, {0, "0.0"}, {59999, "60.0"}}) {
    snprintf(text, sizeof(text), "%.1f", LumoScene::parseSeconds(ms));
    EXPECT_STREQ(text, shown) << ms;
  }
}

TEST_F(SceneTest, AFileReadWithoutBuildIsBuiltLater) {
  every("first");
  Drive drive;
  const std::string path = drive.put("two.lmscene", "every_param a { p_int = 3; } every_param b {}");
  RecordingCallback progress;
  // The 0 asks for parsing only: "a" and "b" are known to the parser, but the table still holds
  // just "first" until buildPlugins runs.
  EXPECT_EQ(scene->readFile(path.c_str(), &progress, 0, nullptr).head, nullptr);
  EXPECT_EQ(plugins().size(), 1u);
  EXPECT_TRUE(progress.has(20000, "Reading scene file \"" + path + "\"\n"));
  scene->buildPlugins(&progress);
  EXPECT_EQ(plugins().size(), 3u);
  EXPECT_TRUE(progress.has(20000, "Scene created successfully.\n"));
  // The message counts the whole scene, "first" included, and not just the two plug-ins built now.
  EXPECT_TRUE(progress.has(20000, "Objects in scene: 3\n"));
  EXPECT_EQ(param(scene->findPlugin("a"), "p_int")->getInt(0, 0.0), 3);
  // Values follow the file's properties until written.
  EXPECT_EQ(value(scene->findPlugin("a"), "p_int")->sourceProperty,
            scene->getParser()->findObject("a")->findProperty("p_int"));
}

// The second text names "a" again, so the plug-in is found and changed in place: the table still
// holds the same pointer and p_int goes from 1 to 7.
TEST_F(SceneTest, AnObjectOfANameInTheSceneUpdatesItsPlugin) {
  ASSERT_EQ(read("every_param a { p_int = 1; p_double = 2; }").head, nullptr);
  Plugin* a = scene->findPlugin("a");
  ParamValue* d = value(a, "p_double");
  ASSERT_EQ(read("every_param a { p_int = 7; }").head, nullptr);
  EXPECT_EQ(plugins(), std::vector<Plugin*>{a});
  EXPECT_EQ(param(a, "p_int")->getInt(0, 0.0), 7);
  // The second text does not mention p_double, so its ParamValue must be the very object from
  // before, not a new one.
  EXPECT_EQ(value(a, "p_double"), d);
}

TEST_F(SceneTest, UnknownTypesAndPropertiesAreReportedAndSkipped) {
  RecordingCallback progress;
  // Neither problem makes the read fail. The object of unknown type is dropped whole, while "bar"
  // loses only "foo" and still gets p_int = 4.
  ASSERT_EQ(read("no_such_type x { p_int = 1; } every_param bar { foo = 1; p_int = 4; }", &progress).head,
            nullptr);
  EXPECT_EQ(progress.count("Failed to create object of type \"no_such_type\"\n"), 1);
  EXPECT_TRUE(progress.has(19998, "Unknown property \"foo\" in object \"bar\"\n"));
  EXPECT_EQ(param(scene->findPlugin("bar"), "p_int")->getInt(0, 0.0), 4);
  EXPECT_EQ(plugins().size(), 1u);
  EXPECT_TRUE(progress.has(20000, "Objects in scene: 1\n"));
}

// The counter lives outside the stream, since it is read after the stream is gone. It also shows a
// double destruction, which a flag would hide.
class CountedStream : public PBufStream {
 public:
  explicit CountedStream(int* destroyed) : destroyed(destroyed) {}
  ~CountedStream() override { ++*destroyed; }
  int* destroyed;
};

TEST_F(SceneTest, AStreamIsDestroyedWhenThereIsNoSceneData) {
  int destroyed = 0;
  // Put aside and restored straight after the call, before any check, so the scene is whole again
  // when TearDown destroys it.
  LumoScene::SceneData* data = scene->sceneData;
  scene->sceneData = nullptr;
  // Ownership passes with the call even when it fails at once: the test never deletes the stream,
  // and the count of 1 shows that readStream did.
  const ErrorCode e = scene->readStream(new CountedStream(&destroyed), nullptr, 1, nullptr);
  scene->sceneData = data;
  EXPECT_EQ(codeAndText(e), "-1 No scene data structure");
  EXPECT_EQ(destroyed, 1);
}

TEST_F(SceneTest, AStreamIsReadAndDestroyed) {
  static char text[] = "every_param s { p_int = 6; }";
  // The stream's destructor writes to this local, so the scene must be reset inside the test;
  // TearDown would come after the local is gone.
  int destroyed = 0;
  auto* stream = new CountedStream(&destroyed);
  // The length leaves out the closing zero byte.
  stream->setBuffer(text, int32_t(strlen(text)));
  RecordingCallback progress;
  EXPECT_EQ(scene->readStream(stream, &progress, 1, nullptr).head, nullptr);
  EXPECT_EQ(param(scene->findPlugin("s"), "p_int")->getInt(0, 0.0), 6);
  EXPECT_EQ(progress.count("Objects in scene: 1\n"), 1);
  // The message ends in a time that differs from run to run, so only its beginning is matched.
  bool parsedMessage = false;
  for (const auto& m : progress.messages)
    parsedMessage |= m.text.rfind("Scene stream parsed successfully in ", 0) == 0;
  EXPECT_TRUE(parsedMessage);
  // The parser owns the stream from the call on and destroys it when it lets its input go.
  scene.reset();
  EXPECT_EQ(destroyed, 1);
}

// Value bytes: the form word and what follows.
struct ReadBytes {
  // Appends the object's memory as it is, with no padding between values, so the argument's type
  // sets the width: int32_t(1) adds four bytes, 1.0 eight and 'a' one. T must be trivially
  // copyable.
  template <class T>
  ReadBytes& put(const T& v) {
    const auto* p = reinterpret_cast<const unsigned char*>(&v);
    data.insert(data.end(), p, p + sizeof(T));
    return *this;
  }
  ReadBytes& text(const char* s) {
    // The + 1 takes the zero byte along, so "hi" adds three bytes.
    data.insert(data.end(), s, s + strlen(s) + 1);
    return *this;
  }
  std::vector<unsigned char> data;
};

// What the readers give of a value, enough to tell any write apart.
std::string snapshot(ParamValue* v) {
  // Reads at index 0 and time 0 and adds the count, stored type, animation state and key count, so
  // a change of kind shows even where the first number stays the same. A null text is written as
  // "-".
  const AColor c = v->getAColor(0, 0.0);
  const char* text = v->getString(0, 0.0);
  return std::to_string(v->getCount(0.0)) + " " + std::to_string(v->getDouble(0, 0.0)) + " " +
         std::to_string(c.r) + " " + std::to_string(c.a) + " " + (text != nullptr ? text : "-") + " " +
         std::to_string(v->value.getType()) + " " + std::to_string(v->isAnimated()) + " " +
         std::to_string(v->keys.count);
}

class IndirectTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    p = every("p");
  }
  void apply(const char* name, const ReadBytes& b, LumoParameterType type) {
    // The target is found by plug-in id and parameter name. The byte count goes along so that the
    // reader can tell where the data ends.
    scene->indirectParamValueChange(p->pluginID, name, b.data.data(), b.data.size(), type);
  }
  Plugin* p = nullptr;
};

TEST_F(IndirectTest, ABoolIsSetAtTimeZero) {
  apply("p_bool", ReadBytes().put(int32_t(0)).put(int32_t(0)), paramtype_bool);
  EXPECT_EQ(param(p, "p_bool")->getBool(0, 0.0), 0);
  // A form word of 7 works as well as 0 did above; the bool is taken from the second word.
  apply("p_bool", ReadBytes().put(int32_t(7)).put(int32_t(1)), paramtype_bool);
  EXPECT_EQ(param(p, "p_bool")->getBool(0, 0.0), 1);
}

// After form word 0 come a key count of 1, the key's time 5.0 and the vector. A single key must
// end up as an unanimated value, so the times tried lie before, at and after 5.
TEST_F(IndirectTest, AKeyTableOfOneVectorIsAPlainValue) {
  apply("p_vector", ReadBytes().put(int32_t(0)).put(int32_t(1)).put(5.0).put(Vector{4, 5, 6}),
        paramtype_vector);
  ParamValue* v = value(p, "p_vector");
  EXPECT_EQ(v->isAnimated(), 0);
  EXPECT_EQ(v->keys.count, 0);
  for (double t : {0.0, 5.0, 9.0}) {
    const Vector got = v->getVector(0, t);
    EXPECT_EQ(std::vector<float>({got.x, got.y, got.z}), std::vector<float>({4, 5, 6})) << t;
  }
}

TEST_F(IndirectTest, APluginWithoutTheValueGetsItsDefaultFirst) {
  Plugin* q = scene->newPluginWithoutParams(kEveryParamID, "q", 0);
  LumoParameterList* list = LumoPlugin::fromObject(q)->paramList;
  // Index 1 is the place of p_float, as the name check at the end confirms. It has to be empty
  // here, or the test would not show that the change creates the value.
  ASSERT_EQ(list->getParam(1), nullptr);
  const ReadBytes b = ReadBytes().put(int32_t(0)).put(0.25f);
  scene->indirectParamValueChange(q->pluginID, "p_float", b.data.data(), b.data.size(), paramtype_float);
  ASSERT_NE(list->getParam(1), nullptr);
  EXPECT_EQ(list->getParam(1)->getFloat(0, 0.0), 0.25f);
  EXPECT_STREQ(list->getParam(1)->getName(), "p_float");
}

// For these types the value follows form word 0 directly, with no count or time: p_int gets eight
// bytes, the form word and 42. Each value is read back at time 0.
TEST_F(IndirectTest, ASetterLoggedScalarIsOneValue) {
  value(p, "p_float")->setFloat(2.0f, 0, 0.0);
  apply("p_float", ReadBytes().put(int32_t(0)).put(0.5f), paramtype_float);
  EXPECT_EQ(param(p, "p_float")->getFloat(0, 0.0), 0.5f);
  EXPECT_EQ(value(p, "p_float")->isAnimated(), 0);
  apply("p_double", ReadBytes().put(int32_t(0)).put(-1.5), paramtype_double);
  EXPECT_EQ(param(p, "p_double")->getDouble(0, 0.0), -1.5);
  apply("p_int", ReadBytes().put(int32_t(0)).put(int32_t(42)), paramtype_int);
  EXPECT_EQ(param(p, "p_int")->getInt(0, 0.0), 42);
  apply("p_acolor", ReadBytes().put(int32_t(0)).put(AColor{0.5f, 0.25f, 1, 0.75f}), paramtype_acolor);
  EXPECT_EQ(param(p, "p_acolor")->getAColor(0, 0.0).a, 0.75f);
}

TEST_F(IndirectTest, BytesThatClaimMoreThanTheyHoldChangeNothing) {
  // Each case: a count beyond the bytes, a text without its zero byte, or bytes cut short.
  struct Case {
    const char* name;
    LumoParameterType type;
    ReadBytes bytes;
  };
  // The first p_vector case claims three keys and carries one. The p_int case claims two keys and
  // carries one, and must not pass for the plain value 2. The form 1 string claims five characters
  // and has one, and the form 3 string has its two bytes but no closing zero. The form 0 object
  // has an id but not the text that should follow, and the bool stops after its form word.
  const std::vector<Case> cases = {
      {"p_vector", paramtype_vector,
       ReadBytes().put(int32_t(0)).put(int32_t(3)).put(1.0).put(Vector{9, 9, 9})},
      {"p_int", paramtype_int, ReadBytes().put(int32_t(0)).put(int32_t(2)).put(1.0).put(int32_t(9))},
      {"p_matrix", paramtype_matrix, ReadBytes().put(int32_t(0)).put(int32_t(1)).put(1.0)},
      {"p_string", paramtype_string, ReadBytes().put(int32_t(0)).put('x')},
      {"p_string", paramtype_string, ReadBytes().put(int32_t(1)).put(int32_t(1)).put(int32_t(5)).put('a')},
      {"p_string", paramtype_string,
       ReadBytes().put(int32_t(3)).put(int32_t(1)).put(1.0).put(int32_t(2)).put('a').put('b')},
      {"p_object", paramtype_object, ReadBytes().put(int32_t(1)).put(int32_t(2)).put(uint64_t(1))},
      {"p_object", paramtype_object, ReadBytes().put(int32_t(0)).put(uint64_t(1))},
      {"p_color", paramtype_color, ReadBytes().put(int32_t(1)).put(int32_t(2)).put(Color{1, 1, 1})},
      {"p_transform", paramtype_transform,
       ReadBytes().put(int32_t(5)).put(int32_t(1)).put(0.0).put(int32_t(1))},
      {"p_list", paramtype_list,
       ReadBytes()
           .put(int32_t(2))
           .put(int32_t(2))
           .put(int32_t(12))
           .put(int32_t(1))
           .put(int32_t(0))
           .put(int32_t(5))},
      {"p_list", paramtype_list, ReadBytes().put(int32_t(1)).put(int32_t(1)).put(int32_t(1)).put(int32_t(4))},
      {"p_bool", paramtype_bool, ReadBytes().put(int32_t(0))},
  };
  for (const Case& c : cases) {
    // Each case gets a new scene, so a value changed by one case cannot affect the next. The old p
    // dies with its scene and must be fetched again.
    makeScene(0);
    p = every("p");
    const std::string before = snapshot(value(p, c.name));
    apply(c.name, c.bytes, c.type);
    // The byte count in the message tells apart cases that share a parameter name, such as the
    // three for p_string with 5, 13 and 22 bytes.
    EXPECT_EQ(snapshot(value(p, c.name)), before) << c.name << " " << c.bytes.data.size();
  }
}

// The word after the piece count must be 12. The first call has 11 there and is refused; the last
// sends the same bytes with 12 and yields one element.
TEST_F(IndirectTest, AGenericListNeedsItsMarker) {
  value(p, "p_list")->setValueList(PtrArray<PropertyValue>(), 0.0);
  const std::string before = snapshot(value(p, "p_list"));
  apply("p_list",
        ReadBytes()
            .put(int32_t(2))
            .put(int32_t(1))
            .put(int32_t(11))
            .put(int32_t(1))
            .put(int32_t(0))
            .put(int32_t(5)),
        paramtype_list);
  EXPECT_EQ(snapshot(value(p, "p_list")), before);
  // Here the marker is right but the count is -1, which must be refused rather than used as a
  // size.
  apply("p_list", ReadBytes().put(int32_t(2)).put(int32_t(-1)).put(int32_t(12)), paramtype_list);
  EXPECT_EQ(snapshot(value(p, "p_list")), before);
  apply("p_list",
        ReadBytes()
            .put(int32_t(2))
            .put(int32_t(1))
            .put(int32_t(12))
            .put(int32_t(1))
            .put(int32_t(0))
            .put(int32_t(5)),
        paramtype_list);
  EXPECT_EQ(param(p, "p_list")->getCount(0.0), 1);
}

TEST_F(IndirectTest, AGenericListReadsEveryPieceTheQueueWrites) {
  TraceTransform t{};
  t.offset[0] = 7.0;
  // After form word 2, the count 7 and the marker 12, each piece starts with its own count and a
  // type word: 3 and 2 announce three doubles. A nested list repeats the pattern, with count 1 and
  // marker 12 before its piece. Texts differ by count: two strings each carry a length without a
  // zero byte, while a single one has no length and ends in zero.
  const ReadBytes b = ReadBytes()
                          .put(int32_t(2))
                          .put(int32_t(7))
                          .put(int32_t(12))
                          .put(int32_t(1))
                          .put(int32_t(0))
                          .put(int32_t(5))  // an int
                          .put(int32_t(2))
                          .put(int32_t(8))
                          .put(t)
                          .put(t)  // two transforms
                          .put(int32_t(2))
                          .put(int32_t(9))
                          .put(int32_t(1))
                          .put('a')
                          .put(int32_t(0))  // strings "a", ""
                          .put(int32_t(1))
                          .put(int32_t(13))
                          .put(uint64_t(42))
                          .put('o')
                          .put('\0')  // a reference
                          .put(int32_t(3))
                          .put(int32_t(2))
                          .put(1.0)
                          .put(2.0)
                          .put(3.0)  // doubles
                          .put(int32_t(1))
                          .put(int32_t(12))
                          .put(int32_t(1))
                          .put(int32_t(3))
                          .put(int32_t(1))  // [true]
                          .put(int32_t(1))
                          .put(int32_t(9))
                          .text("hi");  // a text
  apply("p_list", b, paramtype_list);
  ParamValue* v = value(p, "p_list");
  // The type is checked before the list is fetched and the count before it is indexed, so a wrong
  // result stops the test instead of reading past the data.
  ASSERT_EQ(v->value.getType(), pv_list);
  const PtrArray<PropertyValue> list = v->value.getList<PropertyValue>();
  ASSERT_EQ(list.count, 7);
  EXPECT_EQ(list.data[0].getDouble(), 5.0);
  EXPECT_EQ(list.data[1].getType(), pv_transform_list);
  EXPECT_EQ(list.data[2].getType(), pv_string_list);
  EXPECT_EQ(list.data[3].getType(), pv_object_id);
  // The reference is kept as the number 42; the test makes no target plug-in for it.
  EXPECT_EQ(list.data[3].getObjectID(), 42u);
  EXPECT_EQ(list.data[4].getType(), pv_double_list);
  ASSERT_EQ(list.data[5].getType(), pv_list);
  // The nested bool reads back as the number 1.0.
  EXPECT_EQ(list.data[5].getList<PropertyValue>().data[0].getDouble(), 1.0);
  EXPECT_EQ(list.data[6].getType(), pv_string);
}

TEST_F(IndirectTest, TextsReferencesAndVectorListsOfTheOtherForms) {
  apply("p_string", ReadBytes().put(int32_t(0)).text("plain"), paramtype_string);
  EXPECT_STREQ(param(p, "p_string")->getString(0, 0.0), "plain");
  // Form 3 is a key table: two keys, each with a time, a length and a text. The length 2 includes
  // the zero byte, so "a" takes two bytes.
  apply("p_string",
        ReadBytes()
            .put(int32_t(3))
            .put(int32_t(2))
            .put(0.0)
            .put(int32_t(2))
            .text("a")
            .put(10.0)
            .put(int32_t(2))
            .text("b"),
        paramtype_string);
  EXPECT_EQ(value(p, "p_string")->isAnimated(), 1);
  EXPECT_STREQ(param(p, "p_string")->getString(0, 10.0), "b");
  // Form 1 is an array of strings whose lengths leave the zero byte out: length 1 with 'x', then
  // length 0 with nothing after it. It replaces the animated text set above.
  apply("p_string", ReadBytes().put(int32_t(1)).put(int32_t(2)).put(int32_t(1)).put('x').put(int32_t(0)),
        paramtype_string);
  EXPECT_EQ(param(p, "p_string")->getCount(0.0), 2);

  // The target has to exist, because getObject is expected to return the plug-in itself and not
  // its id.
  Plugin* target = every("target");
  apply("p_texture_float", ReadBytes().put(int32_t(0)).put(target->pluginID).text(""),
        paramtype_texture_float);
  EXPECT_EQ(param(p, "p_texture_float")->getObject(0, 0.0, nullptr), static_cast<PluginBase*>(target));

  // Form 1 of a list parameter: elements of a number, vectors and ints.
  apply("p_list",
        ReadBytes()
            .put(int32_t(1))
            .put(int32_t(1))
            .put(int32_t(3))
            .put(int32_t(1))
            .put(Vector{1, 2, 3})
            .put(int32_t(2))
            .put(int32_t(4))
            .put(int32_t(5)),
        paramtype_list);
  const PtrArray<PropertyValue> list = value(p, "p_list")->value.getList<PropertyValue>();
  ASSERT_EQ(list.count, 1);
  const PtrArray<PropertyValue> three = list.data[0].getList<PropertyValue>();
  // These three parts are the number 3, the vector list and the int list. That the number is also
  // 3 is chance: in the bytes it is a value, and only the 1 and the 2 after it are counts, of
  // vectors and of ints.
  ASSERT_EQ(three.count, 3);
  EXPECT_EQ(three.data[0].getDouble(), 3.0);
  EXPECT_EQ(three.data[1].getType(), pv_vector_list);
  EXPECT_EQ(three.data[2].getList<int>().count, 2);
}

TEST_F(IndirectTest, UnknownTargetsAreIgnored) {
  // These bytes are a well-formed change of an int to 1, so it is the target or the type that
  // makes a call do nothing, not the data.
  const ReadBytes b = ReadBytes().put(int32_t(0)).put(int32_t(1));
  Plugin* bare = scene->newPlugin(kNotLumoID, "bare", 0);
  // The first id is meant to match no plug-in; the second belongs to one that exists but is no
  // LumoPlugin.
  for (uint64_t id : {uint64_t(0xFFFFFF), bare->pluginID})
    scene->indirectParamValueChange(id, "p_int", b.data.data(), b.data.size(), paramtype_int);
  apply("no_such", b, paramtype_int);
  apply("p_int", b, paramtype_unspecified);
  // This call uses the form that takes no byte count.
  scene->indirectParamValueChange(p->pluginID, "p_int", b.data.data(), paramtype_texture_int);
  EXPECT_EQ(param(p, "p_int")->getInt(0, 0.0), 1);
}

}  // namespace
