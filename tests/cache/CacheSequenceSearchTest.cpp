// Searches over cache sequences written by the real cache writer, the header check and the path texts of
// cache sequences.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "CacheTestSupport.h"
#include "cache/CachePathText.h"
#include "cache/CacheSequenceSearch.h"
#include "kyxutils/FramePattern.h"

namespace {

using CacheTest::TempDir;
using KestrixEnum::EnumFiles;
namespace fs = std::filesystem;

// One foam system of `count` particles holding the listed channels (of 0, 1, 3 and 10).
void addFoam(KestrixFrameData& frame, int count, const std::vector<int>& channels) {
  frame.setParticleSystemCount(1);
  KestrixFramePartSys* foam = getFramePartSys(frame, 0);
  foam->name = "Foam";
  foam->kind = 0x10000;
  foam->count = count;
  // The ids written for channel 10 run from 1 to count, so this equals the highest id in the
  // system.
  foam->counter = count;
  foam->channelMask = 0;
  for (int channel : channels) {
    if (channel == 10) {
      KYXUtils::KyxArray<uint8_t, int64_t> ids;
      // The array counts bytes, so 8 per particle leaves room for one int64 id each: 6 particles
      // take 48 bytes.
      ASSERT_TRUE(ids.setSize(int64_t(count) * 8, nullptr, true));
      for (int i = 0; i < count; ++i) reinterpret_cast<int64_t*>(ids.data)[i] = i + 1;
      ASSERT_TRUE(foam->compressChannel(10, 0, 0, ids, 2));
    } else if (channel == 3) {
      // Channel 3 goes in as plain floats, one per particle, and is never compressed here, so the
      // writer also meets a channel that holds only decompressed data.
      std::vector<float> age(size_t(count), 0.5f);
      ASSERT_TRUE(foam->setChannelData(3, age.data(), -1));
    } else {
      KYXUtils::KyxArray<uint8_t, int64_t> values;
      // Three floats per particle make 12 bytes each, and the loop below fills them with 0, 1, 2
      // and so on.
      ASSERT_TRUE(values.setSize(int64_t(count) * 12, nullptr, true));
      for (int i = 0; i < count * 3; ++i) reinterpret_cast<float*>(values.data)[i] = float(i);
      ASSERT_TRUE(foam->compressChannel(channel, 1, 8, values, 3));
    }
    // Reached only when the channel's data went in, so the mask lists what the system really
    // holds: {0, 1, 10} ends as 0x403.
    foam->channelMask |= 1 << channel;
  }
}

// Writes frame n of the pattern through the cache writer: an nx x 4 x 4 grid with the channels, the header
// mask given (bit 31 marks a backup frame) and, when asked, foam.
void writeFrame(const std::string& pattern, int n, int nx, const std::vector<int>& channels, uint32_t mask,
                const std::vector<int>& foamChannels = {}) {
  // Zero particles means makeFrame adds no systems of its own, which lets addFoam use slot 0.
  auto frame = CacheTest::makeFrame(nx, 4, 4, channels, 0);
  frame->frameNumber = n;
  // The particle count depends on the frame number, so frames can be told apart by it: frame 3
  // gets 8 particles and frame 4 gets 9.
  if (!foamChannels.empty()) addFoam(*frame, 5 + n, foamChannels);
  // A failed ASSERT leaves only this helper. The calling test is marked as failed but runs on,
  // possibly without the file.
  ASSERT_EQ(frame->saveFrame(pattern.c_str(), mask, false), 0);
}

// Lists the set bits in rising order, so 0x401 reads {0,10} and an empty mask reads {}. Bit 31 is
// tested too.
std::string maskText(int32_t mask) {
  std::string text;
  for (int bit = 0; bit < 32; ++bit) {
    if (mask & (1 << bit)) text += (text.empty() ? "" : ",") + std::to_string(bit);
  }
  return "{" + text + "}";
}

TEST(CacheSequenceSearch, ExamplesOfPatternsEnvironmentAndChannels) {
  TempDir dir;
  const std::string foam = dir.file("foam_####.ekv");
  // Only channel 0 is in both frames. Channels 1 and 3 are expected to drop out of the result
  // because one frame lacks them, but channel 10 is expected to stay although frame 2 has none,
  // hence {0,10} in the last case.
  writeFrame(foam, 1, 4, {2}, 0x4, {0, 1, 10});
  writeFrame(foam, 2, 4, {2}, 0x4, {0, 3});
  setenv("KYX_TEST_CACHE_DIR", "/caches", 1);
  // Cleared explicitly, so that a value inherited from the calling shell cannot change the unset
  // case.
  unsetenv("KYX_TEST_UNSET_NAME");

  // A leading zero decides the padding: 0012 gives four hashes or <frame04>, while 12 gives a
  // single hash or <frame2>. A minus sign is replaced along with the digits and does not count
  // towards the width, so -007 becomes <frame03>.
  const struct {
    const char* what;
    // Each function returns its own std::string, since the c_str() of a temporary result would
    // dangle once the expression ends.
    std::function<std::string()> run;
    const char* expected;
  } cases[] = {
      {"hashes, padded", [] { return std::string(convertFramePattern("c/sim_0012.ekv", 0).c_str()); },
       "c/sim_####.ekv"},
      {"hashes, unpadded", [] { return std::string(convertFramePattern("sim_12.ekv", 0).c_str()); },
       "sim_#.ekv"},
      {"named, padded", [] { return std::string(convertFramePattern("c/sim_0012.ekv", 1).c_str()); },
       "c/sim_<frame04>.ekv"},
      {"named, unpadded", [] { return std::string(convertFramePattern("sim_12.ekv", 1).c_str()); },
       "sim_<frame2>.ekv"},
      {"negative padded", [] { return std::string(convertFramePattern("s_-007.ekv", 1).c_str()); },
       "s_<frame03>.ekv"},
      {"no digits", [] { return std::string(convertFramePattern("c/sim.ekv", 0).c_str()); }, "c/sim.ekv"},
      {"null path", [] { return std::string(convertFramePattern(nullptr, 0).c_str()); }, ""},
      {"$env unset",
       [] { return std::string(expandEnvironmentReferences("$env(KYX_TEST_UNSET_NAME)/x").c_str()); }, "/x"},
      {"$env set, twice",
       [] {
         // Both references are replaced and the /a between them stays as it is.
         return std::string(
             expandEnvironmentReferences("$env(KYX_TEST_CACHE_DIR)/a$env(KYX_TEST_CACHE_DIR)").c_str());
       },
       "/caches/a/caches"},
      {"$env without ')'", [] { return std::string(expandEnvironmentReferences("a/$env(NAME/x").c_str()); },
       "a/$env(NAME/x"},
      {"Foam channels over {0,1,10} and {0,3}",
       [&] {
         KestrixEnum::CacheChannelsSearch search("");
         search.enumerate(foam.c_str(), EnumFiles::kExactNames);
         const auto* found = search.findSystem("Foam");
         // A missing system becomes the text none, so the case fails with a readable message
         // instead of reading through null.
         return found ? maskText(found->channelMask) : std::string("none");
       },
       "{0,10}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

TEST(CacheSequenceSearch, AValueThatNamesItselfIsExpandedOnce) {
  // The value contains its own reference. Text that was put in must not be searched again, or the
  // expansion would grow without end.
  setenv("KYX_TEST_SELF", "<$env(KYX_TEST_SELF)>", 1);
  EXPECT_STREQ(expandEnvironmentReferences("$env(KYX_TEST_SELF)").c_str(), "<$env(KYX_TEST_SELF)>");
  // Here the value is exactly its own reference, so replacing it leaves the text unchanged. A scan
  // that went back to the start of the inserted value would never finish.
  setenv("KYX_TEST_EMPTY_SELF", "$env(KYX_TEST_EMPTY_SELF)", 1);
  // The second reference shows that scanning goes on behind the inserted value: the unset name
  // still turns into nothing, and only y follows.
  EXPECT_STREQ(expandEnvironmentReferences("x$env(KYX_TEST_EMPTY_SELF)$env(KYX_TEST_UNSET_NAME)y").c_str(),
               "x$env(KYX_TEST_EMPTY_SELF)y");
}

TEST(CacheSequenceSearch, ChannelsSearchKeepsCountsKindsAndCommonGridChannels) {
  TempDir dir;
  const std::string pattern = dir.file("sim_####.ekv");
  // Frame 3 has grid channel 1, which frame 4 lacks, and frame 4 has foam channel 3, which frame 3
  // lacks. The common masks are therefore 0x76 & 0x74 = 0x74 for the grid and 0x3 for the foam.
  writeFrame(pattern, 3, 4, {1, 2, 4, 5, 6}, 0x76, {0, 1});
  writeFrame(pattern, 4, 4, {2, 4, 5, 6}, 0x74, {0, 1, 3});
  KestrixEnum::CacheChannelsSearch search("");
  ASSERT_TRUE(search.enumerate(pattern.c_str(), EnumFiles::kExactNames));
  EXPECT_EQ(search.gridChannelMask, 0x74);
  ASSERT_EQ(search.systems.count, 1);
  EXPECT_EQ(search.systems[0].kind, 0x10000);
  // The largest count over the frames, not the sum: 8 particles in frame 3 and 9 in frame 4 give
  // 9.
  EXPECT_EQ(search.systems[0].largestCount, 9);
  EXPECT_EQ(search.systems[0].channelMask, 0x3);
  EXPECT_EQ(search.findSystem("Liquid"), nullptr);

  const auto names = getParticleChannelNames(pattern.c_str(), "Foam");
  ASSERT_EQ(names.count, 2);
  EXPECT_STREQ(names[0].c_str(), "Position");
  EXPECT_STREQ(names[1].c_str(), "Velocity");
  // An unknown system name gives an empty list.
  EXPECT_EQ(getParticleChannelNames(pattern.c_str(), "Splashes").count, 0);
}

TEST(CacheSequenceSearch, CheckCacheFileAnswersEachCase) {
  TempDir dir;
  const std::string pattern = dir.file("c_####.ekv");
  writeFrame(pattern, 1, 6, {2, 4, 5, 6}, 0x80000074);
  const std::string file = KYXUtils::expandFramePattern(pattern.c_str(), 1).c_str();
  CacheTest::Bytes bytes = CacheTest::readBytes(file);
  const std::string cut = dir.file("cut_0001.ekv");
  // Dropping the last 10 bytes damages only the end of the file. The header stays readable, which
  // separates kNoFooter from kUnreadable.
  CacheTest::writeBytes(cut, CacheTest::Bytes(bytes.begin(), bytes.end() - 10));

  // The cell count is read as well as written: the check raises it to the file's 96 cells when it
  // is smaller, and leaves a larger value such as 1000 alone.
  int64_t cells = 10;
  // A required mask of 0 asks for no channels, and the cell count pointer may be null.
  EXPECT_EQ(checkCacheFile(file.c_str(), 0, nullptr, ""), CacheCheck::kComplete);
  EXPECT_EQ(checkCacheFile(file.c_str(), int32_t(0x80000070), &cells, ""), CacheCheck::kComplete);
  EXPECT_EQ(cells, 6 * 4 * 4);
  cells = 1000;
  EXPECT_EQ(checkCacheFile(file.c_str(), 0x70, &cells, ""), CacheCheck::kComplete);
  EXPECT_EQ(cells, 1000);
  // 0x402 asks for channels 1 and 10, and the header mask 0x80000074 has neither.
  EXPECT_EQ(checkCacheFile(file.c_str(), 0x402, &cells, ""), CacheCheck::kChannelsMissing);
  EXPECT_EQ(checkCacheFile(dir.file("missing_0001.ekv").c_str(), 0, nullptr, ""), CacheCheck::kUnreadable);
  EXPECT_EQ(checkCacheFile(cut.c_str(), 0, nullptr, ""), CacheCheck::kNoFooter);
}

TEST(CacheSequenceSearch, BackupFrameSearchTakesTheLatestCompleteFrameAtOrBeforeTheTarget) {
  TempDir dir;
  const std::string pattern = dir.file("b_####.ekv");
  const std::string companion = dir.file("v_####.ekv");
  writeFrame(pattern, 2, 4, {4, 5, 6}, 0x80000070);
  writeFrame(pattern, 4, 4, {4, 5, 6}, 0x80000070);
  // The only frame of this sequence without bit 31, so a search for backup frames has to step over
  // it.
  writeFrame(pattern, 5, 4, {4, 5, 6}, 0x70);
  writeFrame(pattern, 7, 4, {4, 5, 6}, 0x80000070);
  // The companion sequence has frame 2 alone, and without the backup bit.
  writeFrame(companion, 2, 4, {4, 5, 6}, 0x70);

  // Target 6 gives 4, because 5 is no backup and 7 lies past the target. With mask 0x70 a plain
  // frame will do, so target 5 gives 5. With the companion, target 9 falls back from 7 to 2, the
  // only frame both sequences have; the companion's frame need not be a backup itself. INT_MIN
  // stands for no match, as for target 1 or the absent channel 10.
  const struct {
    int target;
    int32_t mask;
    const char* companion;
    int expected;
  } cases[] = {
      {6, int32_t(0x80000000), "", 4},
      {9, int32_t(0x80000000), "", 7},
      {5, 0x70, "", 5},
      {1, int32_t(0x80000000), "", INT_MIN},
      {9, int32_t(0x80000070), companion.c_str(), 2},
      {9, 0x400, "", INT_MIN},
  };
  for (const auto& c : cases) {
    // The result is kept in the search object, so each case starts with a new one.
    KestrixEnum::BackupFrameSearch search(c.target, c.mask, c.companion, "");
    search.enumerate(pattern.c_str(), EnumFiles::kAllFiles);
    EXPECT_EQ(search.backupFrame, c.expected) << "target " << c.target;
    if (c.expected != INT_MIN) {
      EXPECT_STREQ(search.backupPath.c_str(),
                   KYXUtils::expandFramePattern(pattern.c_str(), c.expected).c_str());
    } else {
      EXPECT_EQ(search.backupPath.length(), 0);
    }
  }
}

TEST(CacheSequenceSearch, FrameRangeCellsAndChannelRange) {
  TempDir dir;
  const std::string pattern = dir.file("r_####.ekv");
  writeFrame(pattern, 3, 4, {2, 4, 5, 6}, 0x74);
  // The largest grid, 128 cells, but without channels 4 to 6.
  writeFrame(pattern, 5, 8, {2}, 0x4);
  writeFrame(pattern, 9, 6, {2, 4, 5, 6}, 0x74);

  KestrixEnum::MinMaxFrameSearch range;
  range.enumerate(pattern.c_str(), EnumFiles::kExactNames);
  EXPECT_EQ(range.minFrame, 3);
  EXPECT_EQ(range.maxFrame, 9);

  KestrixEnum::CellsCountSearch cells(0x70, "");
  cells.enumerate(pattern.c_str(), EnumFiles::kExactNames);
  // Frame 5 is passed over for lacking the channels in 0x70, so the 96 cells of frame 9 win over
  // its 128.
  EXPECT_EQ(cells.largestCellCount, 6 * 4 * 4);
  EXPECT_EQ(cells.largestGridFrame, 9);
  EXPECT_EQ(cells.lastCompleteFrame, 9);

  KestrixEnum::GridChannelMinMaxSearch smoke(2, "");
  smoke.enumerate(pattern.c_str(), EnumFiles::kExactNames);
  float lo = FLT_MAX, hi = -FLT_MAX;
  // The expected range is worked out again from the same generator for the three grid sizes
  // written above.
  for (int64_t n : {4 * 4 * 4, 8 * 4 * 4, 6 * 4 * 4}) {
    for (float v : CacheTest::channelValues(2, n)) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  EXPECT_NEAR(smoke.minimum, lo, 0.05f);
  EXPECT_NEAR(smoke.maximum, hi, 0.05f);
  // No frame has channel 10, so the search keeps its starting values, and a minimum above the
  // maximum means that nothing was found.
  KestrixEnum::GridChannelMinMaxSearch fuel(10, "");
  fuel.enumerate(pattern.c_str(), EnumFiles::kExactNames);
  EXPECT_EQ(fuel.minimum, FLT_MAX);
  EXPECT_EQ(fuel.maximum, -FLT_MAX);
}

TEST(CacheSequenceSearch, SequencePathOfOneFileNeedsTwoFrames) {
  TempDir dir;
  writeFrame(dir.file("two_####.ekv"), 1, 4, {2}, 0x4);
  writeFrame(dir.file("two_####.ekv"), 2, 4, {2}, 0x4);
  writeFrame(dir.file("one_####.ekv"), 1, 4, {2}, 0x4);
  EXPECT_STREQ(findSequenceFramePath(dir.file("two_0002.ekv").c_str()).c_str(),
               dir.file("two_####.ekv").c_str());
  // With no second frame beside it, the path comes back unchanged.
  EXPECT_STREQ(findSequenceFramePath(dir.file("one_0001.ekv").c_str()).c_str(),
               dir.file("one_0001.ekv").c_str());
  // Unlike the search above, this one makes a pattern from a single frame. It is expected to give
  // one_ before two_, although two_ was written first.
  EXPECT_STREQ(findFirstCachePattern((dir.path + "/").c_str(), "ekv").c_str(),
               dir.file("one_####.ekv").c_str());
  EXPECT_STREQ(findFirstCachePattern((dir.path + "/none/").c_str(), "ekv").c_str(), "");
}

TEST(CacheSequenceSearch, MovingWithCopyKeepsTheSourcesAndAMoveRemovesThem) {
  TempDir dir;
  const std::string pattern = dir.file("m_####.ekv");
  for (int n : {1, 2, 3}) writeFrame(pattern, n, 4, {2}, 0x4);
  // Neither folder exists yet, so the copy has to create both levels.
  const std::string copies = dir.file("copied/deeper/c_####.ekv");
  // The target pattern has two digits where the source has four, so frame 3 moves from m_0003 to
  // m2_03.
  const std::string moved = dir.file("moved/m2_##.ekv");

  KestrixEnum::MoveFiles copy(copies.c_str(), true);
  copy.enumerate(pattern.c_str(), EnumFiles::kExactNames);
  for (int n : {1, 2, 3}) {
    const std::string source = KYXUtils::expandFramePattern(pattern.c_str(), n).c_str();
    const std::string target = KYXUtils::expandFramePattern(copies.c_str(), n).c_str();
    EXPECT_TRUE(fs::exists(source)) << source;
    ASSERT_TRUE(fs::exists(target)) << target;
    EXPECT_EQ(CacheTest::readBytes(source), CacheTest::readBytes(target));
  }

  // A move never replaces a file that is there already.
  fs::create_directories(dir.file("moved"));
  // Occupies the target of frame 2 with three known bytes, so the move of that frame must fail.
  CacheTest::writeBytes(KYXUtils::expandFramePattern(moved.c_str(), 2).c_str(), {1, 2, 3});
  KestrixEnum::MoveFiles move(moved.c_str(), false);
  // Taken just before the move, so that only messages logged from here on are searched.
  const size_t mark = CacheTest::logMark();
  move.enumerate(pattern.c_str(), EnumFiles::kExactNames);
  EXPECT_EQ(copy.failures, 0);
  EXPECT_EQ(move.failures, 1);
  EXPECT_NE(CacheTest::logSince(mark).find("Could not move cache file "), std::string::npos);
  EXPECT_FALSE(fs::exists(KYXUtils::expandFramePattern(pattern.c_str(), 1).c_str()));
  // The refused frame keeps its source, so nothing is lost.
  EXPECT_TRUE(fs::exists(KYXUtils::expandFramePattern(pattern.c_str(), 2).c_str()));
  EXPECT_EQ(CacheTest::readBytes(KYXUtils::expandFramePattern(moved.c_str(), 2).c_str()),
            CacheTest::Bytes({1, 2, 3}));
  // Frame 3 comes after the refused one and still arrives, so one failure does not end the pass.
  EXPECT_EQ(checkCacheFile(KYXUtils::expandFramePattern(moved.c_str(), 3).c_str(), 0x4, nullptr, ""), 0);

  KestrixEnum::EraseFiles erase;
  erase.enumerate(copies.c_str(), EnumFiles::kExactNames);
  for (int n : {1, 2, 3}) EXPECT_FALSE(fs::exists(KYXUtils::expandFramePattern(copies.c_str(), n).c_str()));
}

TEST(CacheSequenceSearch, FoldersAndNetworkPaths) {
  TempDir dir;
  EXPECT_TRUE(isDirectory(dir.path.c_str()));
  EXPECT_FALSE(isDirectory(dir.file("nothing").c_str()));
  EXPECT_FALSE(isDirectory(nullptr));
  // Two leading slashes of either kind make a network path, even with nothing behind them. In the
  // literals each backslash is doubled, so the third text is two characters long and the fourth
  // only one.
  const struct {
    const char* text;
    bool network;
  } cases[] = {{"\\\\server\\share\\a.ekv", true}, {"//server/share", true}, {"\\\\", true}, {"\\", false},
               {"C:\\cache\\a.ekv", false},        {"/tmp/a.ekv", false},    {"", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(isNetworkPath(c.text), c.network) << c.text;
    EXPECT_EQ(isUniversalNetworkPath(c.text), c.network) << c.text;
  }
  EXPECT_FALSE(isNetworkPath(nullptr));
}

}  // namespace
