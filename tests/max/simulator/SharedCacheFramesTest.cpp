/*
 * Checks the shared list of loaded cache frames through the functions that look up, trim and
 * release its entries. The tests write small smoke grids into a temporary folder and ask for them
 * by file pattern and frame number. The list outlives a single test, so the fixture brings it back
 * to two empty entries after each one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "cache/CacheFileFormat.h"
#include "max/simulator/SharedCacheFrames.h"
#include "tests/cache/CacheTestSupport.h"

namespace {

struct SharedFrames : ::testing::Test {
  CacheTest::TempDir dir;
  std::string pattern = dir.file("shared_####.ekv");

  void TearDown() override {
    trimSharedCacheFrames(2);
    releaseSharedCacheFrames(0);
  }

  // Writes frame n as an nx x 2 x 2 grid of smoke, simulated up to n / 30 seconds.
  void writeFrame(int n, int nx) {
    auto frame = CacheTest::makeFrame(nx, 2, 2, {2}, 0);
    frame->frameNumber = n;
    const double seconds = n / 30.0;
    // Frames differ in this time, n / 30 seconds, and a full list uses it to choose the entry it
    // gives up.
    memcpy(frame->stats + CacheFormat::kStateSimulationTime, &seconds, sizeof(seconds));
    ASSERT_EQ(frame->saveFrame(pattern.c_str(), 1u << 2, false), 0);
  }
  std::string fileOf(int n) {
    // Pads to the four digits of the #### in the pattern, so 12 gives shared_0012.ekv; n may have
    // at most four characters.
    return dir.file("shared_" + std::string(4 - std::to_string(n).size(), '0') + std::to_string(n) + ".ekv");
  }
};

TEST_F(SharedFrames, TheListNeverHoldsFewerThanTwoEntries) {
  EXPECT_EQ(getSharedCacheFrames().count, 2);
  trimSharedCacheFrames(1);
  EXPECT_EQ(getSharedCacheFrames().count, 2);
  trimSharedCacheFrames(-5);
  EXPECT_EQ(getSharedCacheFrames().count, 2);
  trimSharedCacheFrames(5);
  ASSERT_EQ(getSharedCacheFrames().count, 5);
  for (KestrixFrameData* entry : getSharedCacheFrames()) EXPECT_EQ(entry, nullptr);
}

TEST_F(SharedFrames, AnUnchangedFileIsSharedAndARewrittenOneIsReadAgain) {
  EXPECT_EQ(getSharedCacheFrame(pattern.c_str(), 1), nullptr) << "no file yet";
  writeFrame(1, 4);
  KestrixFrameData* first = getSharedCacheFrame(pattern.c_str(), 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->gridBox[3], 4);
  EXPECT_EQ(getSharedCacheFrame(pattern.c_str(), 1), first);
  EXPECT_EQ(getSharedCacheFrames()[0], first);

  writeFrame(1, 6);
  const auto stamp = std::filesystem::last_write_time(fileOf(1));
  // Two quick writes may get the same file time, so the time is moved ten seconds on to make the
  // change certain to show.
  std::filesystem::last_write_time(fileOf(1), stamp + std::chrono::seconds(10));
  KestrixFrameData* again = getSharedCacheFrame(pattern.c_str(), 1);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->gridBox[3], 6);
  EXPECT_EQ(getSharedCacheFrames()[0], again);
  EXPECT_EQ(getSharedCacheFrames()[1], nullptr);
}

TEST_F(SharedFrames, AFullListReusesTheEntryOfTheLatestSimulationTime) {
  writeFrame(1, 4);
  writeFrame(2, 4);
  writeFrame(3, 4);
  KestrixFrameData* one = getSharedCacheFrame(pattern.c_str(), 1);
  KestrixFrameData* two = getSharedCacheFrame(pattern.c_str(), 2);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(getSharedCacheFrames()[1], two);
  // Frames 1 and 2 fill both entries with times 1/30 and 2/30, so frame 3 takes entry 1, the later
  // of the two.
  KestrixFrameData* three = getSharedCacheFrame(pattern.c_str(), 3);
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(getSharedCacheFrames()[0], one);
  EXPECT_EQ(getSharedCacheFrames()[1], three);
  EXPECT_EQ(three->frameNumber, 3);
  EXPECT_EQ(getSharedCacheFrame(pattern.c_str(), 1), one);

  releaseSharedCacheFrames(1);
  EXPECT_EQ(getSharedCacheFrames()[0], one);
  EXPECT_EQ(getSharedCacheFrames()[1], nullptr);
}

}  // namespace
