/*
 * Checks how plug-in names become names the scene format takes, how clashes are numbered and where
 * a suffix lands in a file name. Each expectation gives the exact resulting string, so changing a
 * single replacement rule shows up here.
 */
#include <gtest/gtest.h>

#include <string>

#include "lmutils/scene/writer/LmsceneNames.h"

using namespace LmUtils;

namespace {

TEST(LmsceneNamesTest, ValidNames) {
  struct Case {
    const char* in;
    const char* out;
    int changed;
  };
  // A leading digit becomes the letter that many places after 'a': 3 gives d, 0 gives a, 9 gives
  // j. Spaces, '-', '.' and '/' turn into '_', while '|', '@' and UTF-8 bytes stay.
  const Case cases[] = {
      {"3d model", "dd_model", 1},
      {"0", "a", 1},
      {"9lives", "jlives", 1},
      {"Box_01|a@b", "Box_01|a@b", 0},
      {"a-b.c/d", "a_b_c_d", 1},
      {"caf\xC3\xA9", "caf\xC3\xA9", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    std::string name = c.in;
    EXPECT_EQ(convertToValidLmscenePluginName(name.c_str()), c.changed) << c.in;
    EXPECT_EQ(name, c.out);
  }
  EXPECT_EQ(convertToValidLmscenePluginName(nullptr), 0);
}

TEST(LmsceneNamesTest, UniqueNamesTakeTheFirstFreeNumber) {
  std::unordered_set<std::string> taken = {"dd_model", "dd_model_1", "dd_model_3"};
  std::string name = "dd_model";
  EXPECT_TRUE(makeUniqueLmsceneName(name, taken));
  EXPECT_EQ(name, "dd_model_2");
  name = "other";
  EXPECT_FALSE(makeUniqueLmsceneName(name, taken));
  EXPECT_EQ(name, "other");
}

TEST(LmsceneNamesTest, SuffixesGoBeforeTheExtension) {
  EXPECT_EQ(insertFileNameSuffix("c:/out/scene.lmscene", "0012"), "c:/out/scene_0012.lmscene");
  EXPECT_EQ(insertFileNameSuffix("c:/out/scene", "geo"), "c:/out/scene_geo");
  EXPECT_EQ(insertFileNameSuffix("c:/out.d/scene", "geo"), "c:/out.d/scene_geo");
  EXPECT_EQ(insertFileNameSuffix("c:\\out.d\\a.b.lmscene", "geo"), "c:\\out.d\\a.b_geo.lmscene");
  // The result is cut at 255 characters, so this long stem loses both suffix and extension.
  const std::string longName = std::string(300, 'x') + ".lmscene";
  EXPECT_EQ(insertFileNameSuffix(longName.c_str(), "geo"), std::string(255, 'x'));
  EXPECT_STREQ(fileNameOnly("c:/a\\b/scene_geo.lmscene"), "scene_geo.lmscene");
}

}  // namespace
