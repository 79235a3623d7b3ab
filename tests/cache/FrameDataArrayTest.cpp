// The process-wide frame list and its reference counts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "CacheTestSupport.h"
#include "cache/BasicFrameLoader.h"
#include "cache/CacheFileFormat.h"
#include "cache/KestrixFrame.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

using namespace CacheTest;

std::string refLine(const char* what, KestrixFrameData* frame, int count, const char* path) {
  char line[512];
  snprintf(line, sizeof(line), "KestrixFrameData refCount%s %08X %d, I:%d, %s\n", what,
           unsigned(reinterpret_cast<uintptr_t>(frame)), count,
           (frame->flags & KestrixFrameDataMinimal::kHeaderOnly) ? 1 : 0, path);
  return line;
}

// Compares pointers without following them, so it can be asked about a frame that has already been
// deleted.
bool listed(KestrixFrameData* frame) {
  const FrameDataArray& list = *getFrameDataArray();
  for (int i = 0; i < list.count; ++i) {
    if (list.data[i] == frame) return true;
  }
  return false;
}

TEST(FrameDataArray, TwoReferencesThenTwoReleasesLogEachStepAndDeleteAtZero) {
  KestrixFrameData* frame = new KestrixFrameData();
  frame->fileName = "/cache/ND7_sim_0004.ekv";
  frame->flags |= KestrixFrameDataMinimal::kHeaderOnly;
  const size_t mark = logMark();

  // The first reference puts the frame into the list and logs "=1"; the second finds it there and
  // logs "++".
  EXPECT_EQ(addFrameDataRef(frame, false), frame);
  EXPECT_EQ(addFrameDataRef(frame, false), frame);
  EXPECT_EQ(frame->refCount, 2);
  releaseFrameDataRef(frame);
  EXPECT_TRUE(listed(frame));
  EXPECT_EQ(frame->refCount, 1);
  // The expected text has to be complete before the last release, because refLine reads the frame
  // and that release deletes it.
  const std::string expected = refLine("=1", frame, 1, "/cache/ND7_sim_0004.ekv") +
                               refLine("++", frame, 2, "/cache/ND7_sim_0004.ekv") +
                               refLine("--", frame, 1, "/cache/ND7_sim_0004.ekv") +
                               refLine("--", frame, 0, "/cache/ND7_sim_0004.ekv");
  releaseFrameDataRef(frame);
  EXPECT_FALSE(listed(frame));
  EXPECT_EQ(logSince(mark), expected);
}

TEST(FrameDataArray, AppendAlwaysListsANewFrameOnceWithCountOne) {
  KestrixFrameData* frame = new KestrixFrameData();
  const int before = getFrameDataArray()->count;
  // With true the frame is appended as a new entry, so it must not be in the list yet.
  EXPECT_EQ(addFrameDataRef(frame, true), frame);
  EXPECT_EQ(frame->refCount, 1);
  EXPECT_EQ(getFrameDataArray()->count, before + 1);
  releaseFrameDataRef(frame);
  EXPECT_EQ(getFrameDataArray()->count, before);
}

TEST(FrameDataArray, NullAndUnlistedFramesAreLeftAlone) {
  // This frame lives on the stack and was never listed. Its count of 5 must stay, since counting
  // it down to zero would end in deleting memory that did not come from new.
  KestrixFrameData privateFrame;
  privateFrame.refCount = 5;
  const size_t mark = logMark();
  EXPECT_EQ(addFrameDataRef(nullptr, false), nullptr);
  releaseFrameDataRef(nullptr);
  releaseFrameDataRef(&privateFrame);
  EXPECT_EQ(privateFrame.refCount, 5);
  EXPECT_EQ(logSince(mark), "");
}

TEST(FrameDataArray, ManyFramesStayFindableAndLeaveInAnyOrder) {
  const int before = getFrameDataArray()->count;
  std::vector<KestrixFrameData*> frames;
  for (int i = 0; i < 50; ++i) frames.push_back(addFrameDataRef(new KestrixFrameData(), false));
  for (KestrixFrameData* frame : frames) EXPECT_TRUE(listed(frame));
  // Releases entries 0, 3, 6 and so on, 17 of the 50, which leaves gaps throughout the list. The
  // other 33 must still be found before they are released in turn.
  for (size_t i = 0; i < frames.size(); i += 3) releaseFrameDataRef(frames[i]);
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(listed(frames[i]), i % 3 != 0) << i;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (i % 3 != 0) releaseFrameDataRef(frames[i]);
  }
  EXPECT_EQ(getFrameDataArray()->count, before);
}

TEST(FrameDataArray, DeletingAListReportsEveryFrameStillHeldLastFirst) {
  // A list of its own, so deleting it does not touch the process-wide one. The counts are set by
  // hand because append is used here without addFrameDataRef.
  auto* list = new FrameDataArray();
  KestrixFrameData* a = new KestrixFrameData();
  KestrixFrameData* b = new KestrixFrameData();
  a->frameNumber = 3;
  a->refCount = 2;
  b->frameNumber = 9;
  b->refCount = 1;
  ASSERT_TRUE(list->append(a));
  ASSERT_TRUE(list->append(b));
  const size_t mark = logMark();
  delete list;
  const std::string text = logSince(mark);
  // The order is judged by position in the log text: frame 9, appended last, must be reported
  // before frame 3.
  const size_t last = text.find("[WARNING] Kestrix cache file not released 9 ref:1\n");
  const size_t first = text.find("[WARNING] Kestrix cache file not released 3 ref:2\n");
  ASSERT_NE(last, std::string::npos);
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(last, first);
}

TEST(FrameDataArray, BasicFrameLoaderReachesTheFrameThroughItsFiveSlots) {
  BasicFrameLoaderImpl loader;
  BasicFrameLoader& slots = loader;
  KestrixFrameData* frame = addFrameDataRef(new KestrixFrameData(), false);
  frame->gridBox[0] = 2;
  frame->gridBox[3] = 7;
  frame->gridBox[4] = 4;
  frame->gridBox[5] = 3;
  // Filled with -1 so that an entry the call leaves unwritten would show. The box comes back moved
  // to zero with its size kept: x from 2 to 7 becomes 0 to 5.
  int32_t box[6] = {-1, -1, -1, -1, -1, -1};
  slots.getGridBox(frame, box);
  const int32_t expected[6] = {0, 0, 0, 5, 4, 3};
  EXPECT_EQ(memcmp(box, expected, sizeof(box)), 0);
  EXPECT_FALSE(slots.getGridChannel(frame, 2)->allocated);
  KestrixFrameData* none = nullptr;
  // An empty path cannot be loaded: the result is 3 and the slot stays null, so there is no
  // reference to give back.
  EXPECT_EQ(slots.load(none, 1, "", "", true, true, false, false, false), 3);
  EXPECT_EQ(none, nullptr);
  slots.release(frame);
  EXPECT_FALSE(listed(frame));
}

// A simulation frame already in the list is saved memory-only (its name and flags change) while a loader
// searches the list by name: both sides work under the frame-list lock, and the loader shares the frame once
// its name is the one asked for.
TEST(FrameDataArray, MemoryOnlySaveOfAListedFrameRacesNoLoader) {
  TempDir dir;
  const std::string shortPattern = dir.file("m_#.ekv");
  const std::string longPattern = dir.file("a_much_longer_name_of_the_memory_frame_####.ekv");
  KestrixFrameData* frame = addFrameDataRef(new KestrixFrameData(), false);
  frame->frameNumber = 7;
  std::atomic<bool> saving{true};
  std::thread saver([&] {
    for (int i = 0; i < 400; ++i) {
      // Odd rounds use the long pattern. The last round is 399, so the long name is the one that
      // stays and the load after the join can find it.
      const std::string& pattern = i % 2 ? longPattern : shortPattern;
      EXPECT_EQ(frame->saveFrame(pattern.c_str(), 0, true), CacheResult::kOk);
    }
    saving.store(false);
  });
  while (saving.load()) {
    KestrixFrameData* slot = nullptr;
    // Whether a search succeeds depends on which name is set at that moment, so a miss is no
    // failure. A hit adds a reference, which must be released in each round.
    if (loadFrameData(slot, 7, longPattern.c_str(), "", true, true, false, false, false) == CacheResult::kOk) {
      EXPECT_EQ(slot, frame);
      releaseFrameDataRef(slot);
    }
  }
  // The join comes first so that the name no longer changes during the checks below.
  saver.join();
  KestrixFrameData* slot = nullptr;
  ASSERT_EQ(loadFrameData(slot, 7, longPattern.c_str(), "", true, true, false, false, false), CacheResult::kOk);
  EXPECT_EQ(slot, frame);
  EXPECT_EQ(frame->fileName, dir.file("a_much_longer_name_of_the_memory_frame_0007.ekv").c_str());
  // Two references are left: one from the last load and the test's own. The second release takes
  // the frame off the list.
  releaseFrameDataRef(slot);
  releaseFrameDataRef(frame);
  EXPECT_FALSE(listed(frame));
}

}  // namespace
