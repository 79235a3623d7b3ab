/*
 * Reads scene sources through SourceStack and compares the characters it hands out with what the
 * directives in them should do. A test pushes a file or a memory stream, then draws characters
 * until -1; on the way an include line puts another source on top and a time line moves the
 * stack's times, and neither shows up in the text. A main file that cannot be opened makes the
 * push return 0, while errors met during reading are thrown as InvalidSourceFile. Files live under
 * a drive root that the fixture makes anew for each test.
 */
#include "CommaLocale.h"
#include "lmutils/scenefile/SourceStack.h"

#include <clocale>
#include <cstring>

#include "SourceFixture.h"
#include "lmutils/base/Exception.h"
#include "lmutils/base/PAESFileStream.h"

namespace LmUtils {
namespace {

using testing::RecordingProgress;
using testing::SourceTest;

// A std::string cannot be built from a null pointer, so a null CharString is read as empty.
std::string stackStr(const CharString& s) {
  return s.ptr() != nullptr ? s.ptr() : "";
}

// The message of the InvalidSourceFile that reading to the end throws, or "" when none is thrown.
std::string readError(SourceStack& stack) {
  // Directives run only when reading reaches them, so the source has to be drained for a bad line
  // to show.
  try {
    while (stack.getChar() != -1) {
    }
  } catch (const InvalidSourceFile& e) {
    return e.getMessage();
  }
  return "";
}

TEST_F(SourceTest, ByteOrderMarkIsSkippedOnlyWhenThreeBytesCanHoldIt) {
  struct Case {
    std::string bytes;
    std::string read;
  };
  // A full mark is dropped, while two bytes of one, or three bytes with a wrong last one, come
  // back as text. The literals are split because a hex escape would otherwise take the following
  // "a" as another digit.
  const Case cases[] = {
      {"\xEF\xBB\xBF"
       "ab",
       "ab"},
      {"\xEF\xBB", "\xEF\xBB"},
      {"\xEF\xBB\xBE"
       "a",
       "\xEF\xBB\xBE"
       "a"},
      {"", ""},
  };
  for (const Case& c : cases) {
    put("C:\\bom.lmscene", c.bytes);
    SourceStack stack;
    ASSERT_EQ(stack.pushFile("C:\\bom.lmscene", 0), 1);
    EXPECT_EQ(readAll(stack), c.read);
    SourceStack memory;
    pushMemory(memory, c.bytes);
    EXPECT_EQ(readAll(memory), c.read);
  }
}

TEST_F(SourceTest, IncludesAreSearchedBesideTheIncluderThenInTheIncludePaths) {
  put("C:\\d\\main.lmscene", "x\n#include \"a.lmscene\"\ny");
  put("C:\\p\\a.lmscene", "P");
  {
    RecordingProgress progress;
    SourceStack stack;
    stack.progress = &progress;
    // The first directory holds no such file, so the search has to go on to the second.
    stack.setIncludePaths("C:\\q;C:\\p", 1);
    ASSERT_EQ(stack.pushFile("C:\\d\\main.lmscene", 0), 1);
    // The included text takes the place of the whole directive line, line end included, so y
    // follows P directly.
    EXPECT_EQ(readAll(stack), "x\nPy");
    EXPECT_EQ(progress.titles(),
              (std::vector<std::string>{"C:\\d\\main.lmscene", "C:\\p/a.lmscene", "C:\\d\\main.lmscene"}));
  }
  // With a copy beside the including file, that one wins although C:\p still has its own.
  put("C:\\d\\a.lmscene", "D");
  RecordingProgress progress;
  SourceStack stack;
  stack.progress = &progress;
  stack.setIncludePaths("C:\\p", 1);
  ASSERT_EQ(stack.pushFile("C:\\d\\main.lmscene", 0), 1);
  EXPECT_EQ(readAll(stack), "x\nDy");
  EXPECT_EQ(progress.titles(),
            (std::vector<std::string>{"C:\\d\\main.lmscene", "C:\\d\\a.lmscene", "C:\\d\\main.lmscene"}));
  // The include's end hands the progress back to the including file where it stood.
  EXPECT_EQ(progress.events,
            (std::vector<std::string>{"title C:\\d\\main.lmscene", "begin", "total 0",
                                      "title C:\\d\\a.lmscene", "begin", "total 0", "end",
                                      "title C:\\d\\main.lmscene", "begin", "total 0", "progress 0", "end"}));
}

TEST_F(SourceTest, DirectiveCases) {
  struct Case {
    const char* name;
    std::string text;
    int timeMode;
    double startTime;
    std::string read;
    double previous;
    double current;
  };
  // The line has 600 characters before its end. The directive takes the first 511, "#time 1" and
  // the 504 letters a; B, the 512th, is lost, and the 88 letters c are read as text.
  const std::string cut = "#time 1" + std::string(504, 'a') + "B" + std::string(88, 'c') + "\n";
  // In mode 0 the number is the new time. In mode 1 only its fraction is added: from 10, 2.5 gives
  // 10.5, -1.25 gives 9.75 and 7 leaves 10. Blanks before a directive stay in the text, but any
  // other text before the # makes the line ordinary text.
  const Case cases[] = {
      {"indented time line", "  \t#time 5\nz", 0, 0, "  \tz", 0, 5},
      {"time after text is text", "x #time 5", 0, 0, "x #time 5", 0, 0},
      {"absolute times", "#time 3\n#time 4\n", 0, 0, "", 3, 4},
      {"fractions add to the time", "#time 2.5\n", 1, 10, "", 10, 10.5},
      {"whole numbers add nothing", "#time 7\n", 1, 10, "", 10, 10},
      {"negative fractions keep their sign", "#time -1.25\n", 1, 10, "", 10, 9.75},
      {"600-character line runs with 511", cut, 0, 0, std::string(88, 'c') + "\n", 0, 1},
      {"last line without its end", "a\n#time 6", 0, 0, "a\n", 0, 6},
  };
  for (const Case& c : cases) {
    SourceStack stack;
    stack.timeMode = c.timeMode;
    // Both times start equal, so afterwards previousTime shows the value that the last directive
    // replaced: 3 after "#time 3" and "#time 4".
    stack.previousTime = stack.currentTime = c.startTime;
    pushMemory(stack, c.text);
    EXPECT_EQ(readAll(stack), c.read) << c.name;
    EXPECT_DOUBLE_EQ(stack.previousTime, c.previous) << c.name;
    EXPECT_DOUBLE_EQ(stack.currentTime, c.current) << c.name;
  }
}

TEST_F(SourceTest, UnrecognisedDirectivesFailWithTheirLine) {
  // The message quotes the directive without its line end, and the second case shows that a CR is
  // left out too.
  const char* cases[][2] = {
      {"#include a.lmscene\n", "Syntax error in preprocessor directive \"#include a.lmscene\""},
      {"#include \"a.lmscene\r\n", "Syntax error in preprocessor directive \"#include \"a.lmscene\""},
      {"#time x\n", "Syntax error in preprocessor directive \"#time x\""},
      {"#pragma 1\n", "Syntax error in preprocessor directive \"#pragma 1\""},
  };
  for (const auto& c : cases) {
    SourceStack stack;
    const std::string text = c[0];
    pushMemory(stack, text);
    EXPECT_EQ(readError(stack), c[1]);
  }
}

TEST_F(SourceTest, CrLfLinesCountOnceEach) {
  SourceStack stack;
  const std::string text = "a\r\n#time 2\r\nb\r\n//c\r\n";
  pushMemory(stack, text);
  // A directive ends at its CR; the LF after it is read as text and counts the line.
  EXPECT_EQ(readAll(stack), "a\r\n\nb\r\n//c\r\n");
  // Counting starts at 1 and the four LFs make 5. Counting the directive's CR as well would give
  // 6.
  EXPECT_EQ(stack.currentLine(), 5);
  EXPECT_DOUBLE_EQ(stack.currentTime, 2);
}

TEST_F(SourceTest, IncludePathLists) {
  SourceStack stack;
  auto paths = [&] {
    std::vector<std::string> result;
    for (int i = 0; i < stack.includePaths.count; ++i) result.push_back(stackStr(stack.includePaths[i]));
    return result;
  };
  // An empty entry between two separators is kept, but the one after the last separator is not.
  // The second argument chooses between replacing the list (1) and appending to it (0).
  stack.setIncludePaths("a;;b;", 1);
  EXPECT_EQ(paths(), (std::vector<std::string>{"a", "", "b"}));
  stack.setIncludePaths("c", 0);
  EXPECT_EQ(paths(), (std::vector<std::string>{"a", "", "b", "c"}));
  stack.setIncludePaths("", 1);
  EXPECT_EQ(paths(), (std::vector<std::string>{}));
  // An entry is cut to 511 characters, and the remaining 89 do not become an entry of their own.
  stack.setIncludePaths(std::string(600, 'x').c_str(), 1);
  EXPECT_EQ(paths(), (std::vector<std::string>{std::string(511, 'x')}));
}

TEST_F(SourceTest, MissingFiles) {
  SourceStack stack;
  // A failed push throws nothing: it returns 0 and leaves the reason in lastError. The line is 0
  // because no source was being read.
  EXPECT_EQ(stack.pushFile("C:\\d\\none.lmscene", 0), 0);
  EXPECT_EQ(stackStr(stack.lastError.file), "C:\\d\\none.lmscene");
  EXPECT_EQ(stack.lastError.line, 0);
  EXPECT_EQ(stackStr(stack.lastError.message), "No file \"C:\\d\\none.lmscene\" exists");
  EXPECT_EQ(stackStr(stack.currentFileName()), "<nofile>");
  EXPECT_EQ(stack.currentLine(), 0);

  put("C:\\d\\main.lmscene", "a\n#include \"gone.lmscene\"\nb");
  SourceStack includer;
  ASSERT_EQ(includer.pushFile("C:\\d\\main.lmscene", 0), 1);
  // For an include the same kind of message arrives as an exception, with the name already joined
  // to the includer's directory.
  EXPECT_EQ(readError(includer), "No file \"C:\\d\\gone.lmscene\" exists");

  setenv("LUMO_NO_ERROR_ON_MISSING_INCLUDE", "1", 1);
  // The reads above ran without the variable, so the reset must follow setenv for the new value to
  // count.
  detail::resetSourceEnvironmentForTests();
  RecordingProgress progress;
  SourceStack lenient;
  lenient.progress = &progress;
  ASSERT_EQ(lenient.pushFile("C:\\d\\main.lmscene", 0), 1);
  // The missing include now turns into a progress message, and its line disappears from the text
  // as a successful one would.
  EXPECT_EQ(readAll(lenient), "a\nb");
  EXPECT_NE(std::find(progress.events.begin(), progress.events.end(),
                      "message 19998 No file \"C:\\d\\gone.lmscene\" exists"),
            progress.events.end());
}

// A path that starts with one separator is rooted: it names the file from the root of the directory's drive
// (the file system's root when the directory has no drive letter), as the main file and in an include line.
TEST_F(SourceTest, RootedPathsAreNotJoinedToTheCurrentDirectory) {
  const std::string rooted = root_ + "/r/inner.lmscene";
  put("C:\\r\\inner.lmscene", "in");
  // The includer lies in C:\d, so a join with its directory would look for C:\d\r\inner.lmscene,
  // which does not exist.
  put("C:\\d\\main.lmscene", "a\n#include \"\\r\\inner.lmscene\"\nb");
  SourceStack direct;
  ASSERT_EQ(direct.pushFile(rooted.c_str(), 0), 1) << stackStr(direct.lastError.message);
  EXPECT_EQ(stackStr(direct.currentFileName()), rooted);
  EXPECT_EQ(readAll(direct), "in");
  SourceStack includer;
  ASSERT_EQ(includer.pushFile("C:\\d\\main.lmscene", 0), 1);
  EXPECT_EQ(readAll(includer), "a\ninb");
}

TEST_F(SourceTest, IncludeCyclesAndDepthFailBeforeTheirBuffers) {
  put("C:\\self.lmscene", "#include \"self.lmscene\"\n");
  put("C:\\a.lmscene", "#include \"b.lmscene\"\n");
  put("C:\\b.lmscene", "#include \"A.LMSCENE\"\n");
  // Where the file system tells case apart this is a second file, so the include in b.lmscene
  // finds something to open and the cycle check has to compare names without regard to case.
  put("C:\\A.LMSCENE", "#include \"b.lmscene\"\n");
  // Twenty links run past the limit, so the depth error comes before the chain reaches a file that
  // does not exist.
  for (int i = 0; i < 20; ++i)
    put("C:\\chain" + std::to_string(i) + ".lmscene",
        "#include \"chain" + std::to_string(i + 1) + ".lmscene\"\n");
  struct Case {
    const char* main;
    const char* error;
    int sources;
  };
  // The last number is how many sources are on the stack at the failure, and the refused file is
  // not among them. For the chain that is chain0 and its 16 nested includes, 17 in all, with
  // chain17 refused.
  const Case cases[] = {
      {"C:\\self.lmscene", "Include cycle: \"C:\\self.lmscene\" is already being read", 1},
      // Names differing only in case are one file to Windows.
      {"C:\\a.lmscene", "Include cycle: \"C:\\A.LMSCENE\" is already being read", 2},
      {"C:\\chain0.lmscene", "Includes nested deeper than 16 files at \"chain17.lmscene\"", 17},
  };
  for (const Case& c : cases) {
    SourceStack stack;
    ASSERT_EQ(stack.pushFile(c.main, 0), 1);
    try {
      while (stack.getChar() != -1) {
      }
      ADD_FAILURE() << c.main << " was read to its end";
    } catch (const InvalidSourceFile& e) {
      EXPECT_STREQ(e.getMessage(), c.error);
      EXPECT_EQ(stack.sources.count, c.sources) << c.main;
    }
  }
  // A second parse of the same main file stands on the first one, which is no include cycle.
  put("C:\\m.lmscene", "#include \"leaf.lmscene\"\n");
  put("C:\\leaf.lmscene", "L");
  SourceStack stack;
  ASSERT_EQ(stack.pushFile("C:\\m.lmscene", 0), 1);
  EXPECT_EQ(readAll(stack), "L");
  ASSERT_EQ(stack.pushFile("C:\\m.lmscene", 0), 1);
  EXPECT_EQ(readAll(stack), "L");
}

TEST_F(SourceTest, KeyedSourcesReadEncryptedFilesAsTheirPlainTwins) {
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Create, Write and Close each return an error list, and a null head means success. Close is
  // checked as well, since the file is read back afterwards.
  auto writeEncrypted = [&](const std::string& name, const std::string& plain) {
    PAESFileStream stream;
    stream.setKey(key);
    ASSERT_EQ(stream.Create(name.c_str(), 0).head, nullptr);
    int32_t written = 0;
    ASSERT_EQ(stream.Write(plain.data(), static_cast<int32_t>(plain.size()), written).head, nullptr);
    ASSERT_EQ(stream.Close().head, nullptr);
  };
  // The mark is part of the encrypted content, so it can be recognised and skipped only after
  // decryption.
  const std::string main = "\xEF\xBB\xBFobj {\n#include \"inc.lmscene\"\n}\n";
  put("C:\\k\\plain.lmscene", main);
  writeEncrypted("C:\\k\\main.lmscene", main);
  writeEncrypted("C:\\k\\inc.lmscene", "a = 1;\n");

  SourceStack keyed;
  // The key belongs to the stack, not to one file: inc.lmscene, opened in the middle of reading,
  // is decrypted with it too.
  keyed.setKey(reinterpret_cast<const char*>(key));
  ASSERT_EQ(keyed.pushFile("C:\\k\\main.lmscene", 0), 1);
  EXPECT_EQ(readAll(keyed), "obj {\na = 1;\n}\n");
  // Without the key only a difference is checked, not what the undecrypted bytes look like.
  SourceStack plain;
  ASSERT_EQ(plain.pushFile("C:\\k\\main.lmscene", 0), 1);
  EXPECT_NE(readAll(plain), "obj {\na = 1;\n}\n");
}

TEST_F(SourceTest, SkipAndPositions) {
  SourceStack stack;
  EXPECT_EQ(stack.currentPosition().stream, nullptr);
  const std::string text = "abcdefgh";
  pushMemory(stack, text);
  EXPECT_EQ(stack.getChar(), 'a');
  SourcePosition at = stack.currentPosition();
  EXPECT_EQ(at.sources, &stack);
  // The offset is that of the character last handed out, not of the next one: 0 after 'a', with 7
  // of the 8 bytes left.
  EXPECT_EQ(at.offset, 0);
  EXPECT_EQ(stack.remainingBytes(), 7);
  // Skipping passes over b, c and d, so the next character is e at offset 4.
  stack.skip(3);
  EXPECT_EQ(stack.getChar(), 'e');
  EXPECT_EQ(stack.currentPosition().offset, 4);
  // Only f, g and h are left, so a skip of 10 stops at the end instead of running past it.
  stack.skip(10);
  EXPECT_EQ(stack.getChar(), -1);
  // A source that has been read to its end still answers for its name and directory until closeAll
  // empties the stack. Memory sources report these fixed texts.
  EXPECT_EQ(stackStr(stack.currentFileName()), "RAM Buffer");
  EXPECT_EQ(stackStr(stack.currentDirectory()), "/unused/dir/path");
  stack.closeAll();
  EXPECT_EQ(stack.sources.count, 0);
  EXPECT_EQ(stack.finishedStreams.count, 0);
}

TEST_F(SourceTest, IncludedSourcesStartAtTheirPushTime) {
  put("C:\\t\\main.lmscene", "#time 4\n#include \"i.lmscene\"\n#time 9\n");
  put("C:\\t\\i.lmscene", "x");
  SourceStack stack;
  ASSERT_EQ(stack.pushFile("C:\\t\\main.lmscene", 0), 1);
  EXPECT_EQ(stack.getChar(), 'x');
  // The push sets previousTime to the current time, so the included text sees 4 and 4 and not the
  // step from 0 to 4 made before it.
  EXPECT_DOUBLE_EQ(stack.previousTime, 4);
  EXPECT_DOUBLE_EQ(stack.currentTime, 4);
  EXPECT_EQ(stack.getChar(), -1);
  // Reading on ends the include and runs the "#time 9" of the main file, which steps from 4 to 9.
  EXPECT_DOUBLE_EQ(stack.previousTime, 4);
  EXPECT_DOUBLE_EQ(stack.currentTime, 9);
}

TEST_F(SourceTest, ChangingDirectoryOnIncludeIsReported) {
  put("C:\\w\\main.lmscene", "m");
  const std::filesystem::path before = std::filesystem::current_path();
  setenv("LUMO_CHDIR_ON_INCLUDE", "1", 1);
  RecordingProgress progress;
  SourceStack stack;
  stack.progress = &progress;
  ASSERT_EQ(stack.pushFile("C:\\w\\main.lmscene", 0), 1);
  const std::filesystem::path now = std::filesystem::current_path();
  // The old directory is restored before any check, so a failing one cannot leave the process
  // inside a directory that TearDown deletes.
  std::filesystem::current_path(before);
  EXPECT_EQ(now, std::filesystem::path(root_) / "w");
  // Pushing alone gives just this message; the title and progress events seen in other tests come
  // with reading.
  ASSERT_EQ(progress.events.size(), 1u);
  EXPECT_EQ(progress.events[0].rfind("message 20000 Current directory changed to \"", 0), 0u);
}

TEST_F(SourceTest, TimeNumbersIgnoreTheNumericLocale) {
  // A number reader that follows the locale would stop at the point under a decimal comma and give
  // 2 instead of 2.5.
  CommaNumericLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a comma as decimal point could be had";
  SourceStack stack;
  const std::string text = "#time 2.5\n";
  pushMemory(stack, text);
  readAll(stack);
  EXPECT_DOUBLE_EQ(stack.currentTime, 2.5);
}

}  // namespace
}  // namespace LmUtils
