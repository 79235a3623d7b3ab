/*
 * Exercises the Parser as callers use it: texts from buffers, files and streams go in, and objects
 * are then found, enumerated, renamed and deleted. Successive parses on one parser merge into one
 * set of objects, while a failed parse leaves that set as it was. enumObjects takes a selector
 * that the tests pin down: 0 for all objects, 1 for those the last parse added, 2 for those it
 * changed. Each test gets a fixture with a new, empty parser, and scene files are written before
 * they are read.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SourceFixture.h"
#include "lmutils/base/PAESFileStream.h"
#include "lmutils/scene/model/PropertyValue.h"
#include "lmutils/scenefile/Object.h"
#include "lmutils/scenefile/Parser.h"
#include "lmutils/scenefile/Property.h"
#include "lmutils/scenefile/SceneCallbacks.h"

namespace LmUtils {
namespace testing {
namespace {

struct FrontEndParserDeleter {
  void operator()(Parser* parser) const { deleteDefaultLmSceneParser(parser); }
};
using FrontEndParser = std::unique_ptr<Parser, FrontEndParserDeleter>;

std::string frontEndText(const char* s) {
  return s != nullptr ? s : "";
}

class ObjectNames : public EnumObjCallback {
 public:
  explicit ObjectNames(int answer = 1) : answer(answer) {}
  int proc(Object* object) override {
    names.push_back(frontEndText(object->getName()));
    return answer;
  }
  // 0 ends the enumeration after the first object, 1 lets it run on.
  int answer;
  std::vector<std::string> names;
};

std::vector<std::string> namesOf(Parser& parser, int which) {
  ObjectNames names;
  const int calls = parser.enumObjects(&names, which);
  EXPECT_EQ(calls, static_cast<int>(names.names.size()));
  return names.names;
}

using Names = std::vector<std::string>;

// Returns 1 on success and 0 on failure, and leaves the check to the caller because some tests
// expect a failure.
int parseText(Parser& parser, const char* scene) {
  return parser.parseBuffer(CharString(scene), nullptr, nullptr, nullptr, 0);
}

class ParserFrontEndTest : public SourceTest {
 protected:
  FrontEndParser parser{newDefaultLmSceneParser()};
};

TEST_F(ParserFrontEndTest, ALaterParseAddsObjectsAndProperties) {
  put("C:\\s\\first.lmscene", "T A { x = 1; }\nT B { x = 2; }\nT C { x = 3; }\n");
  ASSERT_EQ(parser->parseFileEx("C:\\s\\first.lmscene", nullptr, nullptr, nullptr, 0), 1);
  EXPECT_EQ(parser->getNumObjects(), 3);
  EXPECT_EQ(namesOf(*parser, 0), (Names{"A", "B", "C"}));
  EXPECT_EQ(namesOf(*parser, 1), (Names{"A", "B", "C"}));
  Object* a = parser->findObject("A");
  ASSERT_NE(a, nullptr);

  // D is new, while A exists and only gains y, so A shows up as changed and not as added.
  ASSERT_EQ(parseText(*parser, "T D { x = 4; }\nT A { y = 5; }\n"), 1);
  EXPECT_EQ(parser->getNumObjects(), 4);
  EXPECT_EQ(namesOf(*parser, 1), (Names{"D"}));
  EXPECT_EQ(namesOf(*parser, 2), (Names{"A"}));
  EXPECT_EQ(namesOf(*parser, 0), (Names{"A", "B", "C", "D"}));
  // Merging keeps the wrapper, so an Object pointer taken before the second parse still stands for
  // A.
  EXPECT_EQ(parser->findObject("A"), a);
  EXPECT_EQ(a->getNumProperties(), 2);
  PropertyValue value;
  ASSERT_EQ(a->getPropertyValue("y", value, 0.0), 1);
  EXPECT_EQ(value.getDouble(), 5.0);
}

TEST_F(ParserFrontEndTest, DeletingObjects) {
  ASSERT_EQ(parseText(*parser, "T A {} T B {} T C {}"), 1);
  EXPECT_EQ(parser->deleteObject("Z"), 0);
  EXPECT_EQ(parser->deleteObject(nullptr), 0);
  EXPECT_EQ(parser->getNumObjects(), 3);
  EXPECT_EQ(parser->deleteObject("B"), 1);
  EXPECT_EQ(parser->getNumObjects(), 2);
  EXPECT_EQ(parser->findObject("B"), nullptr);
  EXPECT_EQ(namesOf(*parser, 0), (Names{"A", "C"}));
  EXPECT_EQ(parser->renameObject("Z", "Y"), 0);
  Object* c = parser->findObject("C");
  // Renaming changes the name used for lookup but keeps the wrapper.
  EXPECT_EQ(parser->renameObject("C", "E"), 1);
  EXPECT_EQ(parser->findObject("E"), c);
  EXPECT_EQ(frontEndText(c->getName()), "E");
}

TEST_F(ParserFrontEndTest, AfterTheTableIsSqueezedADeletionEmptiesItsOwnEntry) {
  ASSERT_EQ(parseText(*parser, "T A {} T B {} T C {} T D {}"), 1);
  // Two deletions in the middle leave gaps before D. If the next parse closes them, D's position
  // changes, and a deletion by the old position would hit a neighbour or nothing; the list A, E
  // shows that D itself went.
  ASSERT_EQ(parser->deleteObject("B"), 1);
  ASSERT_EQ(parser->deleteObject("C"), 1);
  ASSERT_EQ(parseText(*parser, "T E {}"), 1);
  EXPECT_EQ(namesOf(*parser, 1), (Names{"E"}));
  ASSERT_EQ(parser->deleteObject("D"), 1);
  EXPECT_EQ(parser->getNumObjects(), 2);
  EXPECT_EQ(namesOf(*parser, 0), (Names{"A", "E"}));
  // The recycled wrappers serve the next objects; the table never shows them twice.
  ASSERT_EQ(parseText(*parser, "T F {} T G {}"), 1);
  EXPECT_EQ(namesOf(*parser, 0), (Names{"A", "E", "F", "G"}));
  EXPECT_EQ(namesOf(*parser, 1), (Names{"F", "G"}));
  ASSERT_EQ(parser->deleteObject("A"), 1);
  EXPECT_EQ(namesOf(*parser, 0), (Names{"E", "F", "G"}));
}

TEST_F(ParserFrontEndTest, ADeletedChangedObjectLeavesTheChangedList) {
  ASSERT_EQ(parseText(*parser, "T A { x = 1; } T B { x = 1; }"), 1);
  // Both objects gain a property here, so both enter the changed selection that the deletion of A
  // must then shrink.
  ASSERT_EQ(parseText(*parser, "T A { y = 1; } T B { y = 1; }"), 1);
  // The merge meets the text's objects latest first.
  EXPECT_EQ(namesOf(*parser, 2), (Names{"B", "A"}));
  ASSERT_EQ(parser->deleteObject("A"), 1);
  EXPECT_EQ(namesOf(*parser, 2), (Names{"B"}));
}

TEST_F(ParserFrontEndTest, ASyntaxErrorLeavesEarlierObjectsAndNamesItsPlace) {
  ASSERT_EQ(parseText(*parser, "T A { x = 1; }"), 1);
  // The line is where the source stands: one token past the error, still on line 3.
  put("C:\\s\\bad.lmscene", "T B { x = 1; }\nT C {\n x = ; y = 2; z = 3;\n}\n");
  EXPECT_EQ(parser->parseFileEx("C:\\s\\bad.lmscene", nullptr, nullptr, nullptr, 0), 0);
  const ParseError error = parser->getLastError();
  EXPECT_NE(frontEndText(error.file.ptr()).find("bad.lmscene"), std::string::npos)
      << frontEndText(error.file.ptr());
  EXPECT_EQ(error.line, 3) << frontEndText(error.message.ptr());
  EXPECT_NE(error.message.ptr(), nullptr);
  // B was complete before the error in C, yet it is not added: a text is taken over whole or not
  // at all.
  EXPECT_EQ(parser->getNumObjects(), 1);
  EXPECT_EQ(namesOf(*parser, 0), (Names{"A"}));
  EXPECT_EQ(parser->findObject("B"), nullptr);
}

TEST_F(ParserFrontEndTest, PropertyReferencesBindOnlyWithinTheirText) {
  // The second text fails on letter case: it defines C, but p refers to c.
  const char* failing[] = {"T A { p = c.q; }", "T C { q = 1; } T A { p = c.q; }"};
  // The second parser saw c in an earlier text; that does not help.
  for (int withEarlier = 0; withEarlier < 2; ++withEarlier) {
    FrontEndParser fresh(newDefaultLmSceneParser());
    if (withEarlier == 1) {
      ASSERT_EQ(parseText(*fresh, "T c { q = 1; }"), 1);
    }
    EXPECT_EQ(parseText(*fresh, failing[0]), 0);
    EXPECT_EQ(frontEndText(fresh->getLastError().message.ptr()), "Could not find c object.");
    EXPECT_EQ(fresh->getLastError().line, 0);
    // 0 objects for the new parser, 1 for the one that read c before: the failed text adds
    // nothing.
    EXPECT_EQ(fresh->getNumObjects(), withEarlier);
    EXPECT_EQ(fresh->findObject("A"), nullptr);
  }
  EXPECT_EQ(parseText(*parser, failing[1]), 0);
  EXPECT_EQ(parser->getNumObjects(), 0);

  // A bare object reference is looked up when it is evaluated.
  ASSERT_EQ(parseText(*parser, "T c { q = 1; }"), 1);
  ASSERT_EQ(parseText(*parser, "T A { p = c; o = nothing; }"), 1);
  PropertyValue value;
  ASSERT_EQ(parser->findObject("A")->getPropertyValue("p", value, 0.0), 1);
  EXPECT_EQ(value.getObject(), parser->findObject("c"));
  ASSERT_EQ(parser->findObject("A")->getPropertyValue("o", value, 0.0), 1);
  // An object that cannot be found is no failure here; the value comes back as a name.
  EXPECT_EQ(value.getType(), pv_object_name);
}

TEST_F(ParserFrontEndTest, AnEnumerationStoppedAtOnceMadeOneCall) {
  ASSERT_EQ(parseText(*parser, "T A {} T B {}"), 1);
  // The second text changes A and B and adds C, so none of the three selections is empty and each
  // can make its one call.
  ASSERT_EQ(parseText(*parser, "T A { x = 1; } T B { x = 1; } T C {}"), 1);
  for (int which : {0, 1, 2}) {
    ObjectNames stop(0);
    EXPECT_EQ(parser->enumObjects(&stop, which), 1) << which;
  }
}

TEST_F(ParserFrontEndTest, ClearKeepsIncludePathsTimeOptionsAndTheLastError) {
  put("C:\\inc\\part.lmscene", "T I { v = interpolate((0.25, 1), (1.25, 2)); }\n");
  parser->setIncludePaths("C:\\inc", 1);
  parser->setTimeOptions(1, 10.0);
  ASSERT_EQ(parseText(*parser, "#include \"part.lmscene\"\nT A {}"), 1);
  // Has to fail, so that there is an error message to compare after clear.
  EXPECT_EQ(parseText(*parser, "T {"), 0);
  const std::string failure = frontEndText(parser->getLastError().message.ptr());
  ASSERT_FALSE(failure.empty());
  parser->clear();
  EXPECT_EQ(parser->getNumObjects(), 0);
  EXPECT_EQ(parser->findObject("A"), nullptr);
  EXPECT_EQ(namesOf(*parser, 0), Names{});
  EXPECT_EQ(frontEndText(parser->getLastError().message.ptr()), failure);
  // The include is found without calling setIncludePaths again, and its object comes before A
  // because the directive does.
  ASSERT_EQ(parseText(*parser, "#include \"part.lmscene\"\nT A {}"), 1);
  EXPECT_EQ(namesOf(*parser, 0), (Names{"I", "A"}));
  EXPECT_EQ(namesOf(*parser, 1), (Names{"I", "A"}));
  EXPECT_EQ(namesOf(*parser, 2), Names{});
  // Time mode 1: the fractions of the key times, after the time set.
  Property* v = parser->findObject("I")->findProperty("v");
  // 10 + 0.25 for the first key; the second, at 1.25, keeps only its fraction 0.25 and lands on
  // 10.25 as well.
  EXPECT_EQ(v->getKeyTime(0), 10.25);
  EXPECT_EQ(v->getKeyTime(1), 10.25);
}

// One object defined again at each of three times, in one text or a file a time: each definition keys its
// value at the time in force where it begins.
TEST_F(ParserFrontEndTest, EachTimeFrameKeysItsOwnValue) {
  const char* frames[3] = {"#time 0\nGeom a { f = 1; }\n", "#time 1\nGeom a { f = 2; }\n",
                           "#time 2\nGeom a { f = 4; }\n"};
  // Both ways of reading must give the same keys: one parse with three #time lines, or three
  // parses that merge.
  for (int files = 0; files <= 1; ++files) {
    SCOPED_TRACE(files ? "three files" : "one text");
    ParserHolder reader{newDefaultLmSceneParser()};
    if (files) {
      for (int i = 0; i < 3; ++i) {
        const std::string name = "C:\\frames\\f" + std::to_string(i) + ".lmscene";
        put(name.c_str(), frames[i]);
        ASSERT_EQ(reader->parseFileEx(name.c_str(), nullptr, nullptr, nullptr, 0), 1) << i;
      }
    } else {
      const std::string all = std::string(frames[0]) + frames[1] + frames[2];
      ASSERT_EQ(parseText(*reader, all.c_str()), 1);
    }
    ASSERT_EQ(reader->getNumObjects(), 1);
    Object* a = reader->findObject("a");
    ASSERT_NE(a, nullptr);
    Property* f = a->findProperty("f");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->getNumKeys(), 3);
    const double values[3] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(f->getKeyTime(i), double(i)) << i;
      PropertyValue value;
      // At a key's own time the value is exactly that key's: 1, 2 and 4 at times 0, 1 and 2.
      ASSERT_EQ(a->getPropertyValue("f", value, double(i)), 1) << i;
      EXPECT_EQ(value.getDouble(), values[i]) << i;
    }
  }
}

TEST_F(ParserFrontEndTest, DeletingNoParserDoesNothing) { deleteDefaultLmSceneParser(nullptr); }

TEST_F(ParserFrontEndTest, AMissingFileIsNamed) {
  ASSERT_EQ(parseText(*parser, "T A {}"), 1);
  EXPECT_EQ(parser->parseFile("C:\\none\\x.lmscene", nullptr, nullptr), 0);
  const ParseError error = parser->getLastError();
  EXPECT_EQ(frontEndText(error.file.ptr()), "C:\\none\\x.lmscene");
  EXPECT_EQ(error.line, 0);
  const std::string message = frontEndText(error.message.ptr());
  EXPECT_EQ(message.rfind("No file \"", 0), 0u) << message;
  EXPECT_NE(message.find("\" exists"), std::string::npos) << message;
  EXPECT_EQ(parser->getNumObjects(), 1);
}

class CountedStream : public PBufStream {
 public:
  explicit CountedStream(int* deleted) : deleted(deleted) {}
  ~CountedStream() override { ++*deleted; }
  // Points to the test's counter, which must outlive the stream because the destructor writes to
  // it.
  int* deleted;
};

TEST_F(ParserFrontEndTest, AStreamIsDeletedWhenTheSourcesClose) {
  static char scene[] = "T S { x = 1; }";
  int deleted = 0;
  auto* stream = new CountedStream(&deleted);
  stream->setBuffer(scene, static_cast<int32_t>(sizeof scene - 1));
  ASSERT_EQ(parser->parseStream(stream, nullptr, nullptr, nullptr, 0), 1);
  EXPECT_EQ(namesOf(*parser, 0), (Names{"S"}));
  // A successful parse does not close the source, since long strings and hexadecimal lists can be
  // read back from it on use. clear closes it.
  EXPECT_EQ(deleted, 0);
  parser->clear();
  EXPECT_EQ(deleted, 1);
}

TEST_F(ParserFrontEndTest, ABufferStaysReadableAfterTheCallerDropsItsString) {
  {
    // Floats 1 and 2 as hexadecimal bytes, kept in the source and read back on use.
    CharString scene("T L { l = ListFloatHex(\"0000803F00000040\"); }");
    ASSERT_EQ(parser->parseBuffer(scene, nullptr, nullptr, nullptr, 0), 1);
    // Had the parser only pointed into the caller's string, this assignment would spoil the list
    // that is read below.
    scene = "overwritten";
  }
  PropertyValue value;
  ASSERT_EQ(parser->findObject("L")->getPropertyValue("l", value, 0.0), 1);
  PtrArray<float> list = value.getList<float>();
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(list.data[0], 1.0f);
  EXPECT_EQ(list.data[1], 2.0f);
}

TEST_F(ParserFrontEndTest, AKeyedParserReadsEncryptedScenes) {
  char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // An ASSERT inside the lambda returns from the lambda alone, so a failed write is recorded but
  // the test body goes on.
  auto writeEncrypted = [&](const std::string& name, const std::string& plain) {
    PAESFileStream stream;
    stream.setKey(reinterpret_cast<const uint8_t*>(key));
    ASSERT_EQ(stream.Create(name.c_str(), 0).head, nullptr);
    int32_t written = 0;
    ASSERT_EQ(stream.Write(plain.data(), static_cast<int32_t>(plain.size()), written).head, nullptr);
    ASSERT_EQ(stream.Close().head, nullptr);
  };
  put("C:\\k\\placeholder", "");
  writeEncrypted("C:\\k\\main.lmscene", "T M { x = 3; }\n#include \"inc.lmscene\"\n");
  writeEncrypted("C:\\k\\inc.lmscene", "T N { y = 4; }\n");
  FrontEndParser keyed(newDefaultLmSceneParser(key));
  ASSERT_NE(keyed, nullptr);
  ASSERT_EQ(keyed->parseFileEx("C:\\k\\main.lmscene", nullptr, nullptr, nullptr, 0), 1)
      << frontEndText(keyed->getLastError().message.ptr());
  // N shows that the key also applies to included files.
  EXPECT_EQ(namesOf(*keyed, 0), (Names{"M", "N"}));
  // The fixture's parser was made without a key and cannot read the same file.
  EXPECT_EQ(parser->parseFileEx("C:\\k\\main.lmscene", nullptr, nullptr, nullptr, 0), 0);
}

class RecordingFilter : public ScenePluginFilter {
 public:
  // name is both input and output: the name seen is recorded before R is renamed, and the new one
  // goes back to the parser. The answer 0 marks an object as filtered out.
  int filter(const CharString&, CharString& name, Object* object) override {
    seen.push_back(frontEndText(name.ptr()));
    handles.push_back(object);
    if (frontEndText(name.ptr()) == "R") name = "Renamed";
    return frontEndText(name.ptr()) == "X" ? 0 : 1;
  }
  Names seen;
  std::vector<Object*> handles;
};

TEST_F(ParserFrontEndTest, TheFilterSeesTheWrappersOfTheNewObjects) {
  RecordingFilter filter;
  ASSERT_EQ(parser->parseBuffer(CharString("T A {} T X {} T R { p = A; }"), nullptr, &filter, nullptr, 0), 1);
  // After a first parse the object defined last comes first.
  EXPECT_EQ(filter.seen, (Names{"R", "X", "A"}));
  ASSERT_EQ(filter.handles.size(), 3u);
  EXPECT_EQ(filter.handles[1], parser->findObject("X"));
  EXPECT_EQ(filter.handles[2], parser->findObject("A"));
  // Filtering out only sets a mark; X stays among the objects and can still be found.
  EXPECT_EQ(parser->findObject("X")->isFilteredOut(), 1);
  EXPECT_EQ(parser->findObject("A")->isFilteredOut(), 0);
  // The handle passed for R is the same wrapper that is later found under its new name.
  EXPECT_EQ(filter.handles[0], parser->findObject("Renamed"));
  filter.seen.clear();
  filter.handles.clear();
  ASSERT_EQ(parser->parseBuffer(CharString("T B {} T C {}"), nullptr, &filter, nullptr, 0), 1);
  // The filter is asked about the new objects alone, and in this later parse they come in order of
  // definition.
  EXPECT_EQ(filter.seen, (Names{"B", "C"}));
  EXPECT_EQ(filter.handles[0], parser->findObject("B"));
}

TEST_F(ParserFrontEndTest, TheNameAffixJoinsObjectNamesAndReferences) {
  // p = b.q binds while the text is parsed, so it would fail if the prefix went to the definitions
  // but not to the references.
  ASSERT_EQ(parser->parseBuffer(CharString("T a { p = b.q; r = b; } T b { q = 1; }"), nullptr, nullptr, "pre_", 0),
            1);
  ASSERT_NE(parser->findObject("pre_a"), nullptr);
  PropertyValue value;
  ASSERT_EQ(parser->findObject("pre_a")->getPropertyValue("r", value, 0.0), 1);
  EXPECT_EQ(value.getObject(), parser->findObject("pre_b"));
  ASSERT_EQ(parser->parseFile("C:\\none.lmscene", nullptr, "_post", 1), 0);
}

}  // namespace
}  // namespace testing
}  // namespace LmUtils
