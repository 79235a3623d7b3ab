// Enumeration of frame-numbered files in a temporary folder of the test drive, and the seed and Poisson
// helpers.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "kyxutils/EnumFiles.h"
#include "kyxutils/LogTestSupport.h"
#include "kyxutils/RandomSeed.h"
#include "platform/win32/TestHooks.h"

namespace {

using KestrixEnum::EnumFiles;

// Records every file handed to onFile, besides keeping the best one.
class RecordingEnum : public EnumFiles {
 public:
  using EnumFiles::EnumFiles;
  // Forgets the files of the previous search, so a reused recorder lists just what was reported
  // since the latest start.
  void onStart(const char* pattern, int mode) override {
    starts.emplace_back(pattern, mode);
    files.clear();
  }
  // Records before the base class chooses, so files also holds candidates that never become the
  // result. The base answer is passed on unchanged.
  int onFile(int frame, const char* name) override {
    files.emplace_back(frame, name);
    return EnumFiles::onFile(frame, name);
  }
  std::vector<std::pair<std::string, int>> starts;
  std::vector<std::pair<int, std::string>> files;
};

class EnumFilesTest : public ::testing::Test {
 protected:
  // A fresh folder "C:\<name>" on the test drive holding empty files of the given names.
  static std::string makeFolder(const char* name, const std::vector<std::string>& files) {
    Win32Test::setDriveRoot(KyxTest::testDriveRoot());
    const std::filesystem::path dir = std::filesystem::path(KyxTest::testDriveRoot()) / name;
    // Leftovers of an earlier run would show up in the frame lists, which the tests compare in
    // full.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before a search starts.
    for (const std::string& file : files) std::ofstream(dir / file) << "x";
    return std::string("C:\\") + name + "\\";
  }
};

// Keeps the order of the reports, so a comparison checks the order as well as the frames.
std::vector<int> framesOf(const RecordingEnum& e) {
  std::vector<int> frames;
  for (const auto& f : e.files) frames.push_back(f.first);
  return frames;
}

TEST_F(EnumFilesTest, ListsTheFilesOfEachMode) {
  // x_abc has no number, y_0008 another prefix and x_0009.vdb another extension, so no mode may
  // report these three.
  const std::string dir = makeFolder(
      "seq", {"x_0008.ekv", "x_0011.ekv", "x_0013.ekv", "x_12.ekv", "x_abc.ekv", "y_0008.ekv", "x_0009.vdb"});
  const std::string pattern = dir + "x_####.ekv";

  RecordingEnum all(10, 0);
  ASSERT_TRUE(all.enumerate(pattern.c_str(), EnumFiles::kAllFiles));
  // In name order, as the file search lists them.
  EXPECT_EQ(framesOf(all), (std::vector<int>{8, 11, 13, 12}));
  // Names sort by character, "x_0" before "x_1", which puts frame 12 last, at index 3.
  EXPECT_EQ(all.files[3].second, dir + "x_12.ekv");
  // Nearest to 10: 11; 12 is only as near as 8.
  EXPECT_EQ(all.foundFrame, 11);
  EXPECT_EQ(std::string(all.resultName.c_str()), dir + "x_0011.ekv");
  ASSERT_EQ(all.starts.size(), 1u);
  EXPECT_EQ(all.starts[0].second, EnumFiles::kAllFiles);

  // Exact names: the unpadded 12 is not a file of this pattern.
  RecordingEnum exactNames(13, 1);
  ASSERT_TRUE(exactNames.enumerate(pattern.c_str(), EnumFiles::kExactNames));
  EXPECT_EQ(framesOf(exactNames), (std::vector<int>{8, 11, 13}));
  EXPECT_EQ(exactNames.foundFrame, 13);

  // Files match the pattern, so the search succeeds, but none has frame 10 and the exact choice
  // takes no neighbour. INT_MIN then means that nothing was found.
  RecordingEnum exactMissing(10, 1);
  ASSERT_TRUE(exactMissing.enumerate(pattern.c_str(), EnumFiles::kExactNames));
  EXPECT_EQ(exactMissing.resultName.length(), 0);
  EXPECT_EQ(exactMissing.foundFrame, INT_MIN);

  RecordingEnum target(8, 1);
  ASSERT_TRUE(target.enumerate(pattern.c_str(), EnumFiles::kTargetFrame));
  EXPECT_EQ(framesOf(target), (std::vector<int>{8}));
  EXPECT_EQ(std::string(target.resultName.c_str()), dir + "x_0008.ekv");

  // A target search without its file still succeeds, with nothing found.
  RecordingEnum targetMissing(10, 1);
  EXPECT_TRUE(targetMissing.enumerate(pattern.c_str(), EnumFiles::kTargetFrame));
  EXPECT_TRUE(targetMissing.files.empty());
  EXPECT_EQ(targetMissing.resultName.length(), 0);
}

TEST_F(EnumFilesTest, FindsUnpaddedCachesInASecondPass) {
  const std::string dir = makeFolder("unpadded", {"x_7.ekv", "x_8.ekv", "p_7.png", "p_8.png"});
  // Frame 7 expands to x_0007.ekv, so neither file has its padded name. They are reported because
  // no padded file exists here; in the first test x_12.ekv is left out beside padded ones.
  RecordingEnum ekv(8, 1);
  ASSERT_TRUE(ekv.enumerate((dir + "x_####.ekv").c_str(), EnumFiles::kExactNames));
  EXPECT_EQ(framesOf(ekv), (std::vector<int>{7, 8}));
  EXPECT_EQ(std::string(ekv.resultName.c_str()), dir + "x_8.ekv");

  // Only caches get the second pass.
  RecordingEnum png(8, 1);
  // The result is true although no file is reported: names fit the wildcard, and the padding rule
  // then drops them.
  ASSERT_TRUE(png.enumerate((dir + "p_####.png").c_str(), EnumFiles::kExactNames));
  EXPECT_TRUE(png.files.empty());
}

TEST_F(EnumFilesTest, AppliesTheExactNameRuleToASingleFile) {
  const std::string dir = makeFolder("single", {"z_7.png"});
  RecordingEnum exactNames(7, 1);
  ASSERT_TRUE(exactNames.enumerate((dir + "z_####.png").c_str(), EnumFiles::kExactNames));
  EXPECT_TRUE(exactNames.files.empty());
  RecordingEnum all(7, 1);
  ASSERT_TRUE(all.enumerate((dir + "z_####.png").c_str(), EnumFiles::kAllFiles));
  EXPECT_EQ(framesOf(all), (std::vector<int>{7}));
}

TEST_F(EnumFilesTest, HandlesPlainNamesAndEmptySearches) {
  const std::string dir = makeFolder("plain", {"cache.ekv"});
  RecordingEnum plain;
  ASSERT_TRUE(plain.enumerate((dir + "cache.ekv").c_str(), EnumFiles::kAllFiles));
  EXPECT_EQ(std::string(plain.resultName.c_str()), dir + "cache.ekv");
  ASSERT_EQ(plain.files.size(), 1u);
  // INT_MAX is the frame of a name without a number. With no target set, such a file still becomes
  // the result.
  EXPECT_EQ(plain.files[0].first, INT_MAX);

  RecordingEnum missing;
  // Unlike a target search that misses its frame, a search whose pattern fits no file at all
  // fails.
  EXPECT_FALSE(missing.enumerate((dir + "other.ekv").c_str(), EnumFiles::kAllFiles));
  EXPECT_FALSE(missing.enumerate((dir + "none_####.ekv").c_str(), EnumFiles::kAllFiles));
  EXPECT_FALSE(missing.enumerate((dir + "none_####.ekv").c_str(), EnumFiles::kExactNames));
  EXPECT_FALSE(missing.enumerate(nullptr, EnumFiles::kAllFiles));
  // Four searches give three starts. The null pattern must be turned away before onStart, which
  // would build a std::string from it.
  EXPECT_EQ(missing.starts.size(), 3u);
}

TEST(EnumFilesChoice, KeepsTheNearestOrTheExactFrame) {
  EnumFiles nearest(10, 0);
  // The distances to 10 are 2, 3, 1 and 1: 8 is taken first, 13 is farther, 11 replaces 8, and 9
  // only ties, which is not enough to replace 11.
  for (int frame : {8, 13, 11, 9}) {
    const std::string name = "f" + std::to_string(frame);
    EXPECT_EQ(nearest.onFile(frame, name.c_str()), frame);
  }
  // 9 is as near as 11 and comes later.
  EXPECT_EQ(nearest.foundFrame, 11);
  EXPECT_STREQ(nearest.resultName.c_str(), "f11");

  // With the exact flag, 8 is passed over, the first 10 is kept, and neither its duplicate nor the
  // numberless INT_MAX replaces it.
  EnumFiles exact(10, 1);
  exact.onFile(8, "a");
  exact.onFile(10, "first");
  exact.onFile(10, "second");
  exact.onFile(INT_MAX, "none");
  EXPECT_EQ(exact.foundFrame, 10);
  EXPECT_STREQ(exact.resultName.c_str(), "first");

  // Without a target (INT_MIN) the distances must not overflow: the lowest frame is nearest.
  EnumFiles untargeted;
  untargeted.exact = 0;
  // From INT_MIN, frame 5 is 2147483653 away, more than an int holds, while -7 is 2147483641 away.
  // A wrapped distance would turn negative and win wrongly.
  for (int frame : {5, INT_MAX - 1, -7}) untargeted.onFile(frame, "x");
  EXPECT_EQ(untargeted.foundFrame, -7);
}

TEST(RandomSeed, HashesDeterministically) {
  uint32_t seed = 0xDEADBEEF;
  // The expected values are fixed literals, so a change to the hash that would alter existing
  // seeds fails here.
  KYXUtils::hashSeed(&seed, "Kestrix", 7, true);
  EXPECT_EQ(seed, 0x6887633Cu);
  seed = 12345;
  KYXUtils::hashSeed(&seed, "Kestrix", 7, false);
  EXPECT_EQ(seed, 0x038424BDu);
  seed = 99;
  // A null pointer is accepted with length 0 and still gives a new seed.
  KYXUtils::hashSeed(&seed, nullptr, 0, true);
  EXPECT_EQ(seed, 0x378F075Du);
  // The answering form is the same hash.
  EXPECT_EQ(KYXUtils::hashSeed("Kestrix", 7, true), 0x6887633Cu);
  EXPECT_EQ(KYXUtils::hashSeed("Kestrix", 7, false, 12345), 0x038424BDu);
  // Every trailing byte counts.
  EXPECT_NE(KYXUtils::hashSeed("Kestrix", 6, true), KYXUtils::hashSeed("Kestrix", 7, true));
}

TEST(RandomSeed, DrawsPoissonCounts) {
  uint32_t seed = 77;
  EXPECT_EQ(KYXUtils::poissonRandom(&seed, 0.0f, 5.0f), -1);
  EXPECT_EQ(KYXUtils::poissonRandom(&seed, 2.0f, -1.0f), -1);
  EXPECT_EQ(KYXUtils::poissonRandom(&seed, NAN, 1.0f), -1);
  // Refused arguments answer -1, which no count can be, and must not advance the caller's random
  // sequence.
  EXPECT_EQ(seed, 77u);

  uint32_t a = 1234, b = 1234;
  EXPECT_EQ(KYXUtils::poissonRandom(&a, 3.0f, 1.0f), KYXUtils::poissonRandom(&b, 3.0f, 1.0f));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, 1234u);

  // Both methods keep the mean.
  for (float mean : {0.5f, 3.0f, 14.5f, 15.0f, 40.0f}) {
    // Restarting the seed for each mean keeps the results independent of the order of the list.
    uint32_t s = 2024;
    double sum = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) sum += KYXUtils::poissonRandom(&s, mean, 1.0f);
    // The tolerance is far wider than the sampling error: for mean 40 that is about sqrt(40 /
    // 20000) = 0.045, against 2.05 allowed.
    EXPECT_NEAR(sum / n, mean, 0.05 * mean + 0.05) << mean;
  }
  uint32_t s = 5;
  // An infinite mean has to be caught before sampling, since converting infinity to int is
  // undefined.
  EXPECT_EQ(KYXUtils::poissonRandom(&s, INFINITY, 1.0f), INT_MAX);
}

}  // namespace
