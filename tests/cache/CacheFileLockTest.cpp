// The open cache-file registry and the waits of readers and writers of one cache file.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "CacheTestSupport.h"
#include "cache/CacheFile.h"
#include "cache/CacheFileFormat.h"
#include "cache/CacheFileIO.h"
#include "cache/CacheFileLock.h"
#include "lmutils/base/Hash.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

using namespace CacheTest;

// Every name lies within the neighbourhood of its home slot.
void expectPlaced(const OpenCacheFileRegistry& registry) {
  uint32_t used = 0;
  for (uint32_t i = 0; i < registry.capacity; ++i) {
    const OpenCacheFileRegistry::Slot& slot = registry.slots[i];
    if (slot.empty) continue;
    ++used;
    // The mask stands in for a modulo and needs a capacity that is a power of two. The hash has to
    // be the one the registry itself uses, or the home slots would not match.
    const uint32_t home = LmUtils::lookup3Hash(slot.name, strlen(slot.name)) & (registry.capacity - 1);
    // The unsigned difference is masked so that a neighbourhood may wrap past the end of the
    // table: with capacity 16, home 14 and slot 1, (1 - 14) & 15 is 3, which is inside a
    // neighbourhood of 4.
    EXPECT_LT((i - home) & (registry.capacity - 1), registry.neighbourhood) << slot.name;
  }
  // Catches a slot left filled by an erase, or a name lost or doubled when the table is resized.
  EXPECT_EQ(used, registry.count);
}

TEST(OpenCacheFileRegistry, GrowsAndShrinksKeepingEveryNameFindable) {
  OpenCacheFileRegistry registry;
  EXPECT_EQ(registry.capacity, 16u);
  EXPECT_EQ(registry.neighbourhood, 4u);
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("C:\\cache\\ND12_sim_" + std::to_string(i * 7) + ".ekv");
  for (const std::string& name : names) ASSERT_TRUE(registry.insert(name.c_str(), true)) << name;
  EXPECT_EQ(registry.count, 300u);
  // One slot holds one name, so 300 names cannot fit in 256 slots and the next power of two is
  // 512.
  EXPECT_GE(registry.capacity, 512u);
  EXPECT_LE(float(registry.count) / float(registry.capacity), OpenCacheFileRegistry::kMaxLoad);
  expectPlaced(registry);
  for (const std::string& name : names) EXPECT_TRUE(registry.contains(name.c_str())) << name;
  // A name that is already present is refused, so false here means a duplicate, not a full table.
  EXPECT_FALSE(registry.insert(names[17].c_str(), true));
  EXPECT_FALSE(registry.contains("C:\\cache\\other.ekv"));

  // Erasing the even indices leaves 150 names scattered over the table, so the checks below see
  // lookups and placement among freed slots.
  for (size_t i = 0; i < names.size(); i += 2) ASSERT_TRUE(registry.erase(names[i].c_str()));
  EXPECT_FALSE(registry.erase(names[0].c_str()));
  expectPlaced(registry);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(registry.contains(names[i].c_str()), i % 2 == 1) << i;
  for (size_t i = 1; i < names.size(); i += 2) ASSERT_TRUE(registry.erase(names[i].c_str()));
  EXPECT_EQ(registry.count, 0u);
  // Shrunk back while half the capacity still holds the minimum element count.
  EXPECT_EQ(registry.capacity, 16u);
}

TEST(OpenCacheFileRegistry, KeepsItsOwnCopyOfEachName) {
  OpenCacheFileRegistry registry;
  char name[] = "/tmp/frame_0001.ekv";
  ASSERT_TRUE(registry.insert(name, true));
  // Turns the caller's buffer into "/tmp/frame_9001.ekv". A registry that stored only the pointer
  // would now find the changed name and lose the original.
  name[11] = '9';
  EXPECT_TRUE(registry.contains("/tmp/frame_0001.ekv"));
  EXPECT_FALSE(registry.contains(name));
}

HANDLE openForTest(const std::string& path, bool write) {
  return openCacheFile(path.c_str(), write);
}

// A written frame file and the frame that was written.
struct CacheFileFixture : ::testing::Test {
  void SetUp() override {
    frame = makeFrame(4, 4, 4, {GridChannels::ChSmoke}, 10);
    // The name that the pattern held_####.ekv gives for this frame, whose number is 12.
    path = dir.file("held_0012.ekv");
    ASSERT_EQ(frame->saveFrame(dir.file("held_####.ekv").c_str(), frame->channelMask, false),
              CacheResult::kOk);
    // The saved frame is replaced by a fresh one, so the tests that save it again do not depend on
    // what the first save left in it.
    frame = makeFrame(4, 4, 4, {GridChannels::ChSmoke}, 10);
  }

  TempDir dir;
  std::unique_ptr<KestrixFrameData> frame;
  std::string path;
};

using CacheFileWaits = CacheFileFixture;

TEST_F(CacheFileWaits, AReaderWaitsForAWriterOfThisProcessThenGivesUp) {
  ShortClock clock;
  HANDLE writer = openForTest(path, true);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(lockCacheFile(writer, path.c_str(), true));

  KestrixFrameData loaded;
  EXPECT_EQ(loaded.loadFromFile(path.c_str(), "", 0.0, false, false), CacheResult::kNoFile);
  // A blocked reader pauses 30 times, 200 each time, before it reports kNoFile, although the file
  // exists.
  EXPECT_EQ(ShortClock::pauses(), std::vector<DWORD>(30, 200));

  // This also closes the handle, so no CloseHandle follows.
  EXPECT_TRUE(unlockCacheFile(frame.get(), writer, path.c_str()));
  EXPECT_FALSE(openCacheFileRegistry().contains(path.c_str()));
  EXPECT_EQ(loaded.loadFromFile(path.c_str(), "", 0.0, false, false), CacheResult::kOk);
}

TEST_F(CacheFileWaits, AReaderWaitsForAWriterOfAnotherProcessAndLeavesNoNameBehind) {
  ShortClock clock;
  // Another process locks the file without this process's registry.
  HANDLE other = openForTest(path, true);
  // The zeroed structure means offset 0; with both length halves at their maximum the lock covers
  // the whole file.
  OVERLAPPED whole = {};
  ASSERT_TRUE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFF,
                         0xFFFFFFFF, &whole));

  KestrixFrameData loaded;
  EXPECT_EQ(loaded.loadFromFile(path.c_str(), "", 0.0, false, false), CacheResult::kNoFile);
  EXPECT_EQ(ShortClock::pauses().size(), 30u);
  EXPECT_FALSE(openCacheFileRegistry().contains(path.c_str()));

  // Closing the handle drops its lock. unlockCacheFile is not used because this lock was never
  // entered in the registry.
  CloseHandle(other);
  EXPECT_EQ(loaded.loadFromFile(path.c_str(), "", 0.0, false, false), CacheResult::kOk);
}

// The short clock lets the writer go after a few pauses: the reader then gets the file.
TEST_F(CacheFileWaits, AReaderGetsTheFileOnceTheWriterLetsGo) {
  // The sleep hook below is a lambda without captures, so what it needs has to be static. The
  // values are set anew in each run because statics outlive the test.
  static HANDLE writer = INVALID_HANDLE_VALUE;
  static std::string* held = nullptr;
  static int pauses = 0;
  writer = openForTest(path, true);
  held = &path;
  pauses = 0;
  ASSERT_TRUE(lockCacheFile(writer, path.c_str(), true));
  setCacheRetrySleep([](DWORD) {
    // The writer lets go inside the fourth pause, so the reader's next attempt succeeds and the
    // count stays at 4.
    if (++pauses == 4) unlockCacheFile(nullptr, writer, held->c_str());
  });
  KestrixFrameData loaded;
  EXPECT_EQ(loaded.loadFromFile(path.c_str(), "", 0.0, false, false), CacheResult::kOk);
  // The hook reaches the fixture's path through a pointer, so it must be removed before the
  // fixture is destroyed.
  setCacheRetrySleep(nullptr);
  EXPECT_EQ(pauses, 4);
  EXPECT_EQ(loaded.frameNumber, 12);
}

TEST_F(CacheFileWaits, AWriterWaitsForAReaderThenFailsAndKeepsTheFrame) {
  ShortClock clock;
  HANDLE reader = openForTest(path, false);
  ASSERT_TRUE(lockCacheFile(reader, path.c_str(), false));
  // The word count is compared after the failed export: a failure must not use up the compressed
  // data, which a later attempt needs.
  const int64_t words = frame->compressedChannels[GridChannels::ChSmoke].count;

  EXPECT_EQ(exportEkv(path.c_str(), frame.get(), frame->channelMask), CacheResult::kWriteFailed);
  EXPECT_EQ(ShortClock::pauses().size(), 30u);
  EXPECT_EQ(frame->compressedChannels[GridChannels::ChSmoke].count, words);
  // The file the reader holds is untouched.
  EXPECT_TRUE(unlockCacheFile(nullptr, reader, path.c_str()));
  KestrixFrameData loaded;
  EXPECT_EQ(loaded.loadFromFile(path.c_str(), "", 0.0, true, false), CacheResult::kOk);

  // Every save attempt waits its full turn; the sixth failure is the result.
  ShortClock::pauses().clear();
  HANDLE second = openForTest(path, false);
  ASSERT_TRUE(lockCacheFile(second, path.c_str(), false));
  EXPECT_EQ(frame->saveFrame(dir.file("held_####.ekv").c_str(), frame->channelMask, false),
            CacheResult::kWriteFailed);
  // One saveFrame makes six attempts of 30 pauses each, 180 in all, where the direct exportEkv
  // call above made a single attempt.
  EXPECT_EQ(ShortClock::pauses().size(), 6u * 30u);
  EXPECT_TRUE(unlockCacheFile(nullptr, second, path.c_str()));
  EXPECT_EQ(frame->saveFrame(dir.file("held_####.ekv").c_str(), frame->channelMask, false), CacheResult::kOk);
}

TEST_F(CacheFileWaits, AFileLockHeldElsewhereNeverLeavesTheNameRegistered) {
  ShortClock clock;
  HANDLE other = openForTest(path, false);
  OVERLAPPED whole = {};
  // Without the exclusive flag this is a shared lock, which is still enough to block the writer's
  // exclusive one.
  ASSERT_TRUE(LockFileEx(other, LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFF, 0xFFFFFFFF, &whole));
  HANDLE writer = openForTest(path, true);
  EXPECT_FALSE(lockCacheFile(writer, path.c_str(), true));
  EXPECT_FALSE(openCacheFileRegistry().contains(path.c_str()));
  // A failed lockCacheFile leaves the handle open, so the caller closes it.
  CloseHandle(writer);
  CloseHandle(other);

  // An unlock that fails (nothing locked) still closes the file and erases the name.
  HANDLE file = openForTest(path, false);
  ASSERT_TRUE(lockCacheFile(file, path.c_str(), false));
  // Releases the lock behind the registry's back, so that unlockCacheFile finds nothing to unlock
  // while the name is still registered.
  UnlockFileEx(file, 0, 0xFFFFFFFF, 0xFFFFFFFF, &whole);
  EXPECT_FALSE(unlockCacheFile(nullptr, file, path.c_str()));
  EXPECT_FALSE(openCacheFileRegistry().contains(path.c_str()));
  KestrixFrameData loaded;
  EXPECT_EQ(loaded.loadFromFile(path.c_str(), "", 0.0, true, false), CacheResult::kOk);
  EXPECT_TRUE(ShortClock::pauses().size() >= 30u);
}

}  // namespace
