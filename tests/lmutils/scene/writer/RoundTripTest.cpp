#include <gtest/gtest.h>

#include <clocale>

#include "lmutils/scene/writer/LmsceneNumbers.h"
#include "lmutils/scenefile/Parser.h"
#include "tests/CommaLocale.h"
#include "tests/lmutils/scene/writer/ExporterFixture.h"

using namespace ExporterFixture;

namespace {

// Every value form the writer has: scalars, strings with quotes, backslashes, line breaks and "#" lines,
// references with outputs and to missing plug-ins, lists of every kind, generic and nested lists, keys.
const char* kScene =
    "Foo foo1 { a=5; }\n"
    "All all1 {\n"
    "  i=-7; f=0.25; d=0.1; bo=1;\n"
    "  v=Vector(1, -2.5, 3); c=Color(0.5, 0.25, 1); ac=AColor(0.1, 0.2, 0.3, 0.4);\n"
    "  m=Matrix(Vector(1, 2, 3), Vector(4, 5, 6), Vector(7, 8, 9));\n"
    "  t=Transform(Matrix(Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)), Vector(1, 2, 3));\n"
    "  s1='it\\'s \"quoted\"'; s2=\"c:\\maps\\a.png\"; s3=\"two\nlines\"; s4='x\n  \\#include \"y\"';\n"
    "  o=foo1::out_color; missing=nowhere; tx=foo1;\n"
    "  il=ListInt(1,2,3); frames=ListInt(1,2); fl=ListFloat(0.5, -1.5); dl=ListDouble(0.1, 2);\n"
    "  vl=ListVector(Vector(1, 2, 3), Vector(4, 5, 6)); cl=ListColor(Color(1, 0, 0));\n"
    "  sl=ListString(\"a\", 'b\"c', \"\");\n"
    "  tl=ListTransform(Transform(Matrix(Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)), Vector(0.5, 0, "
    "0)));\n"
    "  tl0=ListTransform(); ol=List(foo1, foo1);\n"
    "  g=List(1, \"two\", 3.5); gn=List(List(1, 2), List(3));\n"
    "  anim=interpolate((0, 1), (1, 2.5));\n"
    "}\n";

class RoundTripTest : public ExporterTest {
 protected:
  std::string writeScene(LumoScene& from, const std::string& file) {
    (void)from;
    EXPECT_EQ(write(file, bareOptions()), 1);
    return readText(file);
  }
};

TEST_F(RoundTripTest, WrittenScenesReadBackToTheSameBytes) {
  for (int compress = 0; compress <= 1; ++compress) {
    for (int hex = 0; hex <= 3; ++hex) {
      SCOPED_TRACE("compress " + std::to_string(compress) + " hex " + std::to_string(hex));
      settings.compressLists = static_cast<uint8_t>(compress);
      settings.hexFormat = hex;
      scene = std::make_unique<LumoScene>(&manager, nullptr, 0);
      ASSERT_EQ(read(kScene).head, nullptr);
      const std::string first = writeScene(*scene, dir + "/first.lmscene");
      scene = std::make_unique<LumoScene>(&manager, nullptr, 0);
      ParamDoubles::RecordingCallback progress;
      // Through the file, as a user reads it: its rooted path is not taken for one below the current folder.
      const ErrorCode error = scene->readFile((dir + "/first.lmscene").c_str(), &progress, 1, nullptr);
      const ParseError parsed = scene->getParser()->getLastError();
      std::string messages;
      for (const auto& m : progress.messages) messages += m.text + "\n";
      ASSERT_EQ(error.head, nullptr) << (parsed.message.ptr() != nullptr ? parsed.message.ptr() : "") << "\n"
                                     << messages << first;
      const std::string second = writeScene(*scene, dir + "/second.lmscene");
      EXPECT_EQ(first, second);
      if (hex == 0 && compress == 0) {
        EXPECT_NE(first.find("  s4='x\n  \\#include \"y\"';\n"), std::string::npos) << first;
        EXPECT_NE(first.find("  o=foo1::out_color;\n"), std::string::npos) << first;
        EXPECT_NE(first.find("  frames=ListInt(    1,2);\n"), std::string::npos) << first;
        EXPECT_NE(first.find("  anim=interpolate(\n    (0, 1),\n    (1, 2.5)\n  );\n"), std::string::npos)
            << first;
      }
    }
  }
}

// A comma locale is built for the test where none is installed, so it runs everywhere.
TEST_F(RoundTripTest, TheProcessLocaleDoesNotReachTheNumbers) {
  ASSERT_EQ(read(kScene).head, nullptr);
  const std::string plain = writeScene(*scene, dir + "/c.lmscene");
  std::string comma;
  {
    CommaNumericLocale locale;
    ASSERT_TRUE(locale.active()) << "no locale with a comma as decimal point could be had";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    comma = writeScene(*scene, dir + "/comma.lmscene");
    EXPECT_STREQ(std::localeconv()->decimal_point, ",");
  }
  EXPECT_EQ(plain, comma);
}

// One object given at the times 0, 1 and 2 of one text keeps a value for each; what is written reads back to
// the same bytes.
TEST_F(RoundTripTest, TimeFramesOfOneTextAreWrittenAsTheirKeys) {
  ASSERT_EQ(read("#time 0\nGeom a { f = 1; }\n#time 1\nGeom a { f = 2; }\n#time 2\nGeom a { f = 4; }\n").head,
            nullptr);
  const std::string first = writeScene(*scene, dir + "/first.lmscene");
  EXPECT_NE(first.find("  f=interpolate(\n    (0, 1),\n    (1, 2),\n    (2, 4)\n  );\n"), std::string::npos)
      << first;
  scene = std::make_unique<LumoScene>(&manager, nullptr, 0);
  ASSERT_EQ(scene->readFile((dir + "/first.lmscene").c_str(), nullptr, 1, nullptr).head, nullptr);
  EXPECT_EQ(writeScene(*scene, dir + "/second.lmscene"), first);
}

}  // namespace
