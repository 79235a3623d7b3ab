// Frame-numbered file names: the placeholder grammar, padding, frame recovery and the path helpers.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "kyxutils/FramePattern.h"

using namespace KYXUtils;

namespace {

// One expansion. Frame INT_MAX means that there is no frame number, and the replacement text is
// put in the placeholder's place.
struct ExpandCase {
  const char* pattern;
  int frame;
  const char* replacement;
  const char* expected;
};

// The rows fix these rules: a run of # gives a zero-padded width, and the longest run here yields
// 12 digits. The width counts the sign, so -3 in <frame05> becomes -0003. Without a leading 0 the
// padding is spaces. A replacement is cut to 15 characters. %% stays as it stands and uses up both
// signs, so %%%d is %% followed by a %d. A # in a folder name is left alone.
TEST(FramePattern, ExpandsEveryPlaceholderForm) {
  const ExpandCase cases[] = {
      {"shot_####.ekv", 7, "", "shot_0007.ekv"},
      {"shot_####.ekv", INT_MAX, "*", "shot_*.ekv"},
      {"take_<frame03>_%d.png", 12, "", "take_012_12.png"},
      {"f_##############.x", 5, "", "f_000000000005.x"},
      {"f_#.x", 1234, "", "f_1234.x"},
      {"a_%%_%04d.vdb", 5, "", "a_%%_0005.vdb"},
      {"a%%d.x", 5, "", "a%%d.x"},
      {"c_<frame>.x", 123, "", "c_123.x"},
      {"c_<frame05>.x", -3, "", "c_-0003.x"},
      {"c_<frame4>.x", 7, "", "c_   7.x"},
      {"C:\\cache#1\\x_####.ekv", 3, "", "C:\\cache#1\\x_0003.ekv"},
      {"d/e#/x_%03i.ekv", 9, "", "d/e#/x_009.ekv"},
      {"p_%5d.x", -42, "", "p_  -42.x"},
      {"p_%05D.x", -42, "", "p_-0042.x"},
      {"p_%I.x", 8, "", "p_8.x"},
      {"p_%u.x", -1, "", "p_4294967295.x"},
      {"p_%03U.x", 5, "", "p_005.x"},
      {"#_#_<frame>.x", 4, "", "4_4_4.x"},
      {"#_%d.x", INT_MAX, "$(frame)", "$(frame)_$(frame).x"},
      {"n_#.x", INT_MAX, "0123456789abcdefXYZ", "n_0123456789abcde.x"},
      // Not placeholders: copied as they stand.
      {"q_%x_%.x", 5, "", "q_%x_%.x"},
      {"q_<frame3.x", 5, "", "q_<frame3.x"},
      {"q_<Frame>.x", 5, "", "q_<Frame>.x"},
      {"q_%%%d.x", 6, "", "q_%%6.x"},
      {"plain.ekv", 5, "", "plain.ekv"},
  };
  for (const ExpandCase& c : cases) {
    EXPECT_STREQ(expandFramePattern(c.pattern, c.frame, c.replacement).c_str(), c.expected) << c.pattern;
  }
  // A null pattern expands to an empty string.
  EXPECT_STREQ(expandFramePattern(nullptr, 1).c_str(), "");
}

TEST(FramePattern, WideFieldsKeepTheirDigits) {
  // A field wider than the 15-character buffer must still tell frames apart.
  const KyxString seven = expandFramePattern("w_%020d.x", 7);
  const KyxString eight = expandFramePattern("w_%020d.x", 8);
  // The width of 20 is held to 15 characters: 14 zeros and the 7. The cut has to fall on the
  // padding, because dropping the last digits would give both frames the same file name.
  EXPECT_STREQ(seven.c_str(), "w_000000000000007.x");
  EXPECT_STREQ(eight.c_str(), "w_000000000000008.x");
  // The width here does not fit a 32-bit int. It must end at the same limit of 15, as 13 spaces
  // and the two characters of -5.
  EXPECT_EQ(std::string(expandFramePattern("w_%9999999999999d.x", -5).c_str()),
            "w_" + std::string(13, ' ') + "-5.x");
}

// Only a complete placeholder in the file name counts. %%d is an escaped percent sign, %5 lacks
// its letter, <frame4 lacks its bracket, and a # in a folder is ignored.
TEST(FramePattern, RecognisesPlaceholders) {
  const struct {
    const char* name;
    bool expected;
  } cases[] = {
      {"x_#.ekv", true},         {"x_%d.ekv", true},        {"x_%05i.ekv", true},
      {"x_%U.ekv", true},        {"x_<frame>.ekv", true},   {"x_<frame04>.ekv", true},
      {"x.ekv", false},          {"x_%%d.ekv", false},      {"x_%x.ekv", false},
      {"x_%5.ekv", false},       {"x_<frame.ekv", false},   {"x_<frame4.ekv", false},
      {"C:\\a#b\\x.ekv", false}, {"C:\\a#b\\x#.ekv", true}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasFramePattern(c.name), c.expected) << c.name;
  EXPECT_FALSE(hasFramePattern(nullptr));
}

// The width is a minimum that includes the sign, so 42 at width 1 keeps both digits. INT_MIN gives
// an empty string; its positive value does not fit an int.
TEST(FramePattern, PadsIntegers) {
  const struct {
    int value;
    int width;
    bool zero;
    const char* expected;
  } cases[] = {
      {-42, 5, true, "-0042"},
      {-42, 5, false, "  -42"},
      {42, 1, true, "42"},
      {0, 3, true, "000"},
      {7, 0, false, "7"},
      {INT_MIN, 5, true, ""},
      {INT_MAX, 0, true, "2147483647"},
      {INT_MIN + 1, 12, true, "-02147483647"},
  };
  for (const auto& c : cases) {
    // formatPaddedInt is not told the size of the buffer, so the caller has to provide this many
    // characters.
    char buffer[kPaddedIntBufferSize];
    formatPaddedInt(c.value, buffer, c.width, c.zero);
    EXPECT_STREQ(buffer, c.expected) << c.value << " " << c.width;
  }
}

// start and end are inclusive indices of the digits just before the last dot, with a leading minus
// included: f-12.exr gives 1 to 3. In shot_0012_v2.exr the 2 counts, not the 12. Digits too large
// for an int keep their position, but their frame is INT_MAX.
TEST(FramePattern, FindsFrameDigits) {
  const struct {
    const char* path;
    int dot, start, end;
    int frame;
  } cases[] = {
      {"C:\\a.b\\file", 4, -1, -1, INT_MAX},
      {"shot_0012_v2.exr", 12, 11, 11, 2},
      {"f-12.exr", 4, 1, 3, -12},
      {"shot_0012.ekv", 9, 5, 8, 12},
      {"C:\\7\\name.ekv", 9, -1, -1, INT_MAX},
      {"noext", -1, -1, -1, INT_MAX},
      {"99.x", 2, 0, 1, 99},
      {"big_99999999999.ekv", 15, 4, 14, INT_MAX},
  };
  for (const auto& c : cases) {
    // Starting from 0 shows that a failed search really writes -1 to both.
    int start = 0, end = 0;
    EXPECT_EQ(findFrameDigits(c.path, &start, &end), c.dot) << c.path;
    EXPECT_EQ(start, c.start) << c.path;
    EXPECT_EQ(end, c.end) << c.path;
    EXPECT_EQ(getFrameNumber(c.path), c.frame) << c.path;
  }
}

// Each * must stand for the same number, so 7 and 8 in one name give INT_MAX. Folders are not
// compared, as the d1 and d2 row shows, and a name without an extension does not match.
TEST(FramePattern, MatchesFrameNumbersAgainstWildcards) {
  const struct {
    const char* name;
    const char* wildcard;
    int expected;
  } cases[] = {
      {"shot_0012.ekv", "shot_*.ekv", 12},
      {"shot_0012.ekv", "take_*.ekv", INT_MAX},
      {"C:\\c\\shot_-0003.ekv", "C:\\c\\shot_*.ekv", -3},
      {"a_7_b_7.x", "a_*_b_*.x", 7},
      {"a_7_b_8.x", "a_*_b_*.x", INT_MAX},
      {"shot_abc.ekv", "shot_*.ekv", INT_MAX},
      {"shot.ekv", "shot.ekv", INT_MAX},
      {"shot_12", "shot_*", INT_MAX},
      {"d1/x_5.ekv", "d2/x_*.ekv", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(matchFrameNumber(c.name, c.wildcard), c.expected) << c.name;
}

TEST(FramePattern, SplitsAndReplacesPathParts) {
  KyxString name;
  EXPECT_STREQ(splitPath("C:\\a\\b.ekv", &name).c_str(), "C:\\a\\");
  EXPECT_STREQ(name.c_str(), "b.ekv");
  // The last argument strips the separators from the end of the folder, both of them in this path.
  EXPECT_STREQ(splitPath("C:\\a//b.ekv", &name, true).c_str(), "C:\\a");
  EXPECT_STREQ(splitPath("b.ekv", &name).c_str(), "");
  EXPECT_STREQ(name.c_str(), "b.ekv");
  EXPECT_STREQ(splitPath("C:\\a\\", &name).c_str(), "C:\\a\\");
  // name still held b.ekv from the call before, so this also checks that it gets cleared.
  EXPECT_STREQ(name.c_str(), "");

  EXPECT_STREQ(getFileExtension("C:\\a\\B.EkV").c_str(), "ekv");
  // The extension is whatever follows the last dot, even a dot in a folder name. replaceExtension
  // is stricter, as its last case below shows.
  EXPECT_STREQ(getFileExtension("C:\\a.b\\file").c_str(), "b\\file");
  EXPECT_STREQ(getFileExtension("file").c_str(), "");

  EXPECT_STREQ(replaceExtension("C:\\a\\b.tmp", "ekv").c_str(), "C:\\a\\b.ekv");
  EXPECT_STREQ(replaceExtension("C:\\a\\b.c.tmp", "ekv").c_str(), "C:\\a\\b.c.ekv");
  // A name without an extension keeps its path; a dot of a folder is no extension.
  EXPECT_STREQ(replaceExtension("C:\\a\\b", "ekv").c_str(), "C:\\a\\b.ekv");
  EXPECT_STREQ(replaceExtension("C:\\a.d\\file", "ekv").c_str(), "C:\\a.d\\file.ekv");
}

// An image extension already in the path wins over the type, so shot.png with type 3 stays png.
// The unlisted .exr is kept as part of the name, and the type's extension follows the number
// field. An existing #### is not added twice, and type 7 adds no extension.
TEST(FramePattern, MakesImageSequencePaths) {
  const struct {
    const char* path;
    int type;
    const char* expected;
  } cases[] = {
      {"C:\\out\\shot.png", 3, "C:\\out\\shot_####.png"},
      {"C:\\out\\shot", 1, "C:\\out\\shot_####.jpg"},
      {"C:\\out\\shot.TIF", 0, "C:\\out\\shot_####.tif"},
      {"C:\\out\\shot_####.bmp", 0, "C:\\out\\shot_####.bmp"},
      {"C:\\out\\shot.exr", 3, "C:\\out\\shot.exr_####.tiff"},
      {"C:\\out\\shot", 0, "C:\\out\\shot_####.png"},
      {"C:\\out\\shot", 2, "C:\\out\\shot_####.bmp"},
      {"C:\\out\\shot", 7, "C:\\out\\shot_####"},
  };
  for (const auto& c : cases) {
    // The type is printed too, because several rows share one path.
    EXPECT_STREQ(makeImageSequencePath(c.path, c.type).c_str(), c.expected) << c.path << " " << c.type;
  }
}

}  // namespace
