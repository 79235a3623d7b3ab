// The frame holder: host time to cache frame, loading and sharing frames of a sequence, failures remembered
// and forgotten, empty frames and the smoothing settings.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CacheTestSupport.h"
#include "cache/CacheFileFormat.h"
#include "cache/CacheIO.h"
#include "cache/KestrixFrame.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/grid/GridChannels.h"

namespace {

using namespace CacheTest;

// Ticks per frame. Host times are given in ticks, so frame 10 is 1600 and half a frame is 80.
const int kTicks = 160;

TEST(TimeToCacheFrame, PlaybackModes) {
  // The params can be read off the cases: speed, first cache frame, host start frame, length,
  // fixed frame, mode, hold flag and cross-fade length. With {2, 100, 10, 20}, host frame 14 gives
  // 100 + (14 - 10) * 2 = 108.
  const struct {
    const char* what;
    CachePlaybackParams params;
    int frame;
    int expected;  // in frames; INT_MIN for none
    // -1 means no cross-fade. In the fade case, host frame 22 wraps to 2 in a loop of 20, and with
    // a fade of 5 the weight is 1 - 2 / 6. The blend frame is one loop length on, at 22.
    float weight;
    int blendFrame;
  } cases[] = {
      {"linear, inside", {1.0f, 0, 10, 20, 0.0f, 0, 0, 0}, 25, 15, -1.0f, 0},
      {"linear, past the end", {1.0f, 0, 10, 20, 0.0f, 0, 0, 0}, 35, INT_MIN, -1.0f, 0},
      {"linear, before the start", {1.0f, 0, 10, 20, 0.0f, 0, 0, 0}, 5, INT_MIN, -1.0f, 0},
      {"linear, held at the end", {1.0f, 0, 10, 20, 0.0f, 0, 1, 0}, 35, 20, -1.0f, 0},
      {"linear, held at the start", {1.0f, 3, 10, 20, 0.0f, 0, 1, 0}, 2, 3, -1.0f, 0},
      {"linear, origin and speed", {2.0f, 100, 10, 20, 0.0f, 0, 0, 0}, 14, 108, -1.0f, 0},
      {"linear, no length", {1.0f, 4, 10, 0, 0.0f, 0, 0, 0}, 50, 44, -1.0f, 0},
      {"fixed", {1.0f, 7, 10, 20, 33.0f, 1, 0, 0}, 90, 33, -1.0f, 0},
      {"loop, cross-fade", {1.0f, 0, 0, 20, 0.0f, 2, 0, 5}, 22, 2, 1.0f - 2.0f / 6.0f, 22},
      {"loop, past the fade", {1.0f, 0, 0, 20, 0.0f, 2, 0, 5}, 8, 8, -1.0f, 28},
      {"loop, before the start", {1.0f, 0, 10, 20, 0.0f, 2, 0, 0}, 5, 15, -1.0f, 35},
      {"loop, at the joint", {1.0f, 0, 0, 20, 0.0f, 2, 0, 0}, 40, 0, -1.0f, 20},
      {"loop, far away", {1.0f, 0, 0, 20, 0.0f, 2, 0, 0}, 1000000 + 7, 7, -1.0f, 27},
      {"loop, far before", {1.0f, 0, 0, 20, 0.0f, 2, 0, 0}, -1000000 + 7, 7, -1.0f, 27},
      {"unknown mode", {1.0f, 9, 10, 20, 0.0f, 5, 0, 0}, 12, 12, -1.0f, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Preset to 5, a value no case expects, so an output left unwritten would be noticed.
    float weight = 5.0f;
    int blendFrame = 5;
    const int time = timeToCacheFrame(c.frame * kTicks, kTicks, true, &c.params, &weight, &blendFrame);
    // INT_MIN marks a time without a cache frame and has to be compared unscaled, since
    // multiplying it by the ticks would overflow.
    EXPECT_EQ(time, c.expected == INT_MIN ? INT_MIN : c.expected * kTicks);
    if (c.expected == INT_MIN) continue;
    EXPECT_FLOAT_EQ(weight, c.weight);
    // The blend frame is counted in frames, while the returned time is in ticks.
    EXPECT_EQ(blendFrame, c.blendFrame);
  }
  CachePlaybackParams off = {1.0f, 50, 10, 20, 0.0f, 0, 0, 0};
  // With playback off, the time passes through to the tick, including the 5 beyond the frame, and
  // null is accepted for both outputs.
  EXPECT_EQ(timeToCacheFrame(35 * kTicks + 5, kTicks, false, &off, nullptr, nullptr), 35 * kTicks + 5);
  // A huge time in a short loop ends at once, within the loop.
  CachePlaybackParams tinyLoop = {0.5f, 0, 0, 1, 0.0f, 2, 0, 0};
  const int t = timeToCacheFrame(INT_MAX - 1000, 1, true, &tinyLoop, nullptr, nullptr);
  EXPECT_GE(t, 0);
  EXPECT_LE(t, 1);
}

// A sequence of frames 10, 11 and 12 written by the cache writer.
struct FrameSequence : ::testing::Test {
  // Runs before each test of the fixture, so a test may remove or damage the files without
  // affecting the next.
  void SetUp() override {
    pattern = dir.file("seq_####.ekv");
    for (int n : {10, 11, 12}) {
      auto frame = makeFrame(4, 3, 2, {GridChannels::ChSmoke}, 0);
      // The number has to be set before saving, because it replaces the #### of the pattern: frame
      // 10 becomes seq_0010.ekv.
      frame->frameNumber = n;
      ASSERT_EQ(frame->saveFrame(pattern.c_str(), frame->channelMask, false), CacheResult::kOk);
    }
  }
  // Builds the file name independently of the cache code, so the tests also check how the pattern
  // is expanded.
  std::string file(int n) const {
    char name[32];
    snprintf(name, sizeof(name), "seq_%04d.ekv", n);
    return dir.file(name);
  }
  // Keeps the remaining arguments constant between calls, so two requests differ just in time,
  // exact flag, load kind or pattern. The time is in ticks.
  FrameLoadResult load(KestrixFrame& holder, int time, bool exact = true, int kind = 0,
                       const char* p = nullptr) {
    const float size[3] = {0, 0, 0};
    return holder.loadFrame(time, p ? p : pattern.c_str(), 0, kTicks, size, 1.0f, 2, true, false, exact, 0,
                            kind, "");
  }

  TempDir dir;
  std::string pattern;
};

TEST_F(FrameSequence, TheSameTimeTwiceLoadsOnceThenAnswersUnchanged) {
  KestrixFrame holder;
  EXPECT_EQ(load(holder, 10 * kTicks).code, FrameLoadResult::kLoaded);
  ASSERT_NE(holder.currentFrame, nullptr);
  EXPECT_EQ(holder.currentFrame->fileName, file(10).c_str());
  EXPECT_EQ(holder.sourceFrame, holder.currentFrame);
  EXPECT_EQ(holder.lastTime, 10 * kTicks);
  // The pointer is kept to show that the second request leaves the frame in place instead of
  // loading an equal one.
  KestrixFrameData* first = holder.currentFrame;
  EXPECT_EQ(load(holder, 10 * kTicks).code, FrameLoadResult::kUnchanged);
  EXPECT_EQ(holder.currentFrame, first);
  EXPECT_EQ(load(holder, 11 * kTicks).code, FrameLoadResult::kLoaded);
  EXPECT_EQ(holder.currentFrame->frameNumber, 11);
}

TEST_F(FrameSequence, HoldersShareALoadedFrameOfTheSameFile) {
  KestrixFrame a, b;
  ASSERT_EQ(load(a, 12 * kTicks).code, FrameLoadResult::kLoaded);
  ASSERT_EQ(load(b, 12 * kTicks).code, FrameLoadResult::kLoaded);
  EXPECT_EQ(a.currentFrame, b.currentFrame);
  // One reference for each holder; the list of loaded frames adds none to the count.
  EXPECT_EQ(a.currentFrame->refCount, 2);

  // A private copy (smoothing on) is a frame of its own, never handed to others.
  KestrixFrame smoothing;
  // Smoothing has to be set before loading, since it decides whether the holder gets a shared
  // frame or its own copy.
  smoothing.smoothMask = 0x4;
  ASSERT_EQ(load(smoothing, 12 * kTicks).code, FrameLoadResult::kLoaded);
  EXPECT_NE(smoothing.currentFrame, a.currentFrame);
  EXPECT_TRUE(smoothing.currentFrame->flags & KestrixFrameDataMinimal::kPrivateCopy);
  KestrixFrame c;
  ASSERT_EQ(load(c, 12 * kTicks).code, FrameLoadResult::kLoaded);
  // The private copy of the same file was loaded in between, yet the search still returns the
  // shared frame.
  EXPECT_EQ(c.currentFrame, a.currentFrame);

  // A header-only frame serves header requests only.
  KestrixFrame header, full;
  // The header is loaded first on purpose, so the full request that follows meets a frame of the
  // same file that lacks its grid data and must not take it.
  ASSERT_EQ(load(header, 11 * kTicks, true, KestrixFrame::kLoadHeader).code, FrameLoadResult::kLoaded);
  EXPECT_TRUE(header.currentFrame->flags & KestrixFrameDataMinimal::kHeaderOnly);
  ASSERT_EQ(load(full, 11 * kTicks).code, FrameLoadResult::kLoaded);
  EXPECT_NE(full.currentFrame, header.currentFrame);
  EXPECT_FALSE(full.currentFrame->flags & KestrixFrameDataMinimal::kHeaderOnly);
  EXPECT_TRUE(full.currentFrame->getGridChannel(GridChannels::ChSmoke)->allocated);

  // A file written again is read again.
  KestrixFrameData* old = a.currentFrame;
  // Moves the write time 5 seconds on without touching the content; the time alone is enough to
  // make the loaded frame count as outdated.
  std::filesystem::last_write_time(file(12),
                                   std::filesystem::last_write_time(file(12)) + std::chrono::seconds(5));
  KestrixFrame d;
  ASSERT_EQ(load(d, 12 * kTicks).code, FrameLoadResult::kLoaded);
  EXPECT_NE(d.currentFrame, old);
}

TEST_F(FrameSequence, ASimulationFrameIsSharedByItsNameBeforeItsFileExists) {
  auto exported = makeFrame(4, 3, 2, {GridChannels::ChSmoke}, 0);
  exported->frameNumber = 40;
  ASSERT_EQ(exported->saveFrame(pattern.c_str(), exported->channelMask, true), CacheResult::kOk);
  // Ownership passes from the unique_ptr to the reference count, so the frame must be given up
  // with releaseFrameDataRef and not deleted.
  KestrixFrameData* frame = addFrameDataRef(exported.release(), false);
  KestrixFrameData* slot = nullptr;
  EXPECT_EQ(loadFrameData(slot, 40, pattern.c_str(), "", true, true, true, false, false), CacheResult::kOk);
  EXPECT_EQ(slot, frame);
  // One reference from adding the frame and one held by the slot; both are released below.
  EXPECT_EQ(frame->refCount, 2);
  releaseFrameDataRef(slot);
  releaseFrameDataRef(frame);
}

TEST_F(FrameSequence, BetweenTwoFramesTheFirstIsShownWhenTheBlendFails) {
  // The sequence's grid transform has no inverse, so its frames cannot be blended.
  KestrixFrame holder;
  const size_t mark = logMark();
  // 10.5 frames is 1680 ticks, halfway between files 10 and 11, so both neighbours are loaded for
  // a blend.
  const FrameLoadResult result = load(holder, 10 * kTicks + kTicks / 2);
  EXPECT_EQ(result.code, FrameLoadResult::kBlendFailed);
  EXPECT_NE(
      logSince(mark).find("Frame Blending failed, will use just one of the caches: Blending frames with "
                          "different scale"),
      std::string::npos);
  ASSERT_NE(holder.currentFrame, nullptr);
  EXPECT_EQ(holder.currentFrame->frameNumber, 10);
  // Both neighbours are let go after the failure, and a count of 1 shows that the frame on display
  // is not still held as one of them.
  EXPECT_EQ(holder.neighbourA, nullptr);
  EXPECT_EQ(holder.neighbourB, nullptr);
  EXPECT_EQ(holder.currentFrame->refCount, 1);
  // The failed blend counts as the answer to this request, so asking again does not try it a
  // second time.
  EXPECT_EQ(load(holder, 10 * kTicks + kTicks / 2).code, FrameLoadResult::kUnchanged);
}

TEST_F(FrameSequence, AMissingNeighbourFallsBackToTheOther) {
  std::filesystem::remove(file(11));
  KestrixFrame holder;
  // Frame 11 is gone, so 10 is shown alone. This counts as a normal load and not as a failed
  // blend.
  EXPECT_EQ(load(holder, 10 * kTicks + kTicks / 2).code, FrameLoadResult::kLoaded);
  ASSERT_NE(holder.currentFrame, nullptr);
  EXPECT_EQ(holder.currentFrame->frameNumber, 10);
  EXPECT_EQ(holder.sourceFrame, holder.currentFrame);
  EXPECT_EQ(holder.neighbourA, nullptr);
}

TEST_F(FrameSequence, BrokenFilesAreRememberedUntilTheRequestChanges) {
  // Both neighbours without footer: the corrupt-file code.
  for (int n : {10, 11}) {
    Bytes bytes = readBytes(file(n));
    // The footer sits at the end of the file, so keeping the first half removes it.
    bytes.resize(bytes.size() / 2);
    writeBytes(file(n), bytes);
  }
  KestrixFrame holder;
  EXPECT_EQ(load(holder, 10 * kTicks + kTicks / 2).code, FrameLoadResult::kCorrupt);
  EXPECT_EQ(load(holder, 10 * kTicks).code, FrameLoadResult::kCorrupt);
  EXPECT_EQ(holder.failCode, CacheResult::kNoFooter);

  // A broken file (code 4) is not read again for the same request; a new time reads again.
  Bytes bytes = readBytes(file(12));
  // The footer stays, but the 8-byte value 20 bytes before the end becomes twice the file size.
  // That gives the code for a broken file, not the one for a missing footer, and the holder
  // reports kNothing instead of kCorrupt.
  putAt<int64_t>(bytes, bytes.size() - 20, int64_t(bytes.size()) * 2);
  writeBytes(file(12), bytes);
  const size_t mark = logMark();
  EXPECT_EQ(load(holder, 12 * kTicks).code, FrameLoadResult::kNothing);
  EXPECT_EQ(holder.failCode, CacheResult::kBroken);
  EXPECT_EQ(load(holder, 12 * kTicks).code, FrameLoadResult::kUnchanged);
  const std::string once = logSince(mark);
  const std::string line = "importEkv broken file. File is: " + file(12);
  // Equal first and last positions mean that the second request did not log the line again, so the
  // file was not read twice.
  EXPECT_EQ(once.find(line), once.rfind(line));
  EXPECT_EQ(load(holder, 11 * kTicks).code, FrameLoadResult::kCorrupt);

  // A missing file is looked for again on every request.
  KestrixFrame other;
  EXPECT_EQ(load(other, 30 * kTicks).code, FrameLoadResult::kNothing);
  // INT_MIN means that no failure is remembered, so a file that appears later is picked up by the
  // next request.
  EXPECT_EQ(other.failTime, INT_MIN);
  EXPECT_EQ(load(other, 30 * kTicks).code, FrameLoadResult::kNothing);
}

TEST_F(FrameSequence, NearestFrameWithoutTheExactFlag) {
  KestrixFrame holder;
  // Frame 20 does not exist; without the exact flag, the closest file of the sequence is taken,
  // which is 12.
  EXPECT_EQ(load(holder, 20 * kTicks, false).code, FrameLoadResult::kLoaded);
  ASSERT_NE(holder.currentFrame, nullptr);
  EXPECT_EQ(holder.currentFrame->frameNumber, 12);
  // The request is the time, pattern and mapping: the same again is unchanged whatever the flag.
  EXPECT_EQ(load(holder, 20 * kTicks, true).code, FrameLoadResult::kUnchanged);
  // A new holder is needed, because the first one would answer unchanged without looking at the
  // flag.
  KestrixFrame exact;
  EXPECT_EQ(load(exact, 20 * kTicks, true).code, FrameLoadResult::kNothing);
  EXPECT_EQ(exact.currentFrame, nullptr);
}

TEST_F(FrameSequence, ForeignSequencesReportTheirLibraryAsNotReady) {
  const std::string vdb = dir.file("smoke_0003.vdb");
  // The file has to exist, or the result would be a missing file. Its content is irrelevant, as
  // the load ends before reading it.
  writeBytes(vdb, Bytes(100, 0));
  KestrixFrame holder;
  EXPECT_EQ(load(holder, 3 * kTicks, true, 0, dir.file("smoke_####.vdb").c_str()).code,
            FrameLoadResult::kNothing);
  // Not remembered: the library may be there next time.
  EXPECT_EQ(holder.failTime, INT_MIN);
  KestrixFrameData* slot = nullptr;
  // The holder reports just kNothing; the direct call shows the exact reason and leaves the slot
  // null.
  EXPECT_EQ(loadFrameData(slot, 3, dir.file("smoke_####.vdb").c_str(), "", true, true, false, false, false),
            CacheResult::kLibraryNotReady);
  EXPECT_EQ(slot, nullptr);
}

// Threads that share one frame of the list: a frame found by one is never freed by another's release before
// the finder holds its reference.
TEST_F(FrameSequence, ThreadsLoadingAndReleasingOneFrameShareItSafely) {
  // Other tests may have left frames in the list, so the end is compared with this count and not
  // with zero.
  const int before = getFrameDataArray()->count;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        // The threads run through frames 10 and 11 in the same order, so the last release of a
        // frame in one thread often meets a search for it in another.
        KestrixFrameData* slot = nullptr;
        if (loadFrameData(slot, 10 + i % 2, pattern.c_str(), "", true, true, false, false, false) != 0 ||
            !slot || slot->frameNumber != 10 + i % 2) {
          ++failures;
        }
        releaseFrameDataRef(slot);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Frames leave the list with their last reference, so its length returns to where it began.
  EXPECT_EQ(getFrameDataArray()->count, before);
}

TEST(EmptyFrame, SizeRoundsAndBadSizesFail) {
  KestrixFrame holder;
  const float size[3] = {10.4f, 10.5f, 6.0f};
  // An empty pattern asks for an empty frame of the given size instead of a file.
  EXPECT_EQ(holder.loadFrame(0, "", 0, kTicks, size, 0.5f, 2, true, false, true, 0, 0, "").code,
            FrameLoadResult::kLoaded);
  KestrixFrameData* frame = holder.currentFrame;
  ASSERT_NE(frame, nullptr);
  // The sizes are rounded to whole cells with halves going up: 10.4 gives 10 and 10.5 gives 11.
  EXPECT_EQ(frame->gridBox[3], 10);
  EXPECT_EQ(frame->gridBox[4], 11);
  EXPECT_EQ(frame->gridBox[5], 6);
  EXPECT_TRUE(frame->flags & KestrixFrameDataMinimal::kPrivateCopy);
  EXPECT_EQ(frame->mappingText, "");
  EXPECT_EQ(frame->axisSwapped, 1);
  EXPECT_EQ(frame->refCount, 1);

  KestrixFrame flat;
  // 0.4 rounds to 0 cells, which would make a grid without volume, so no frame is created. The
  // failure is not remembered, and the same request fails afresh.
  const float thin[3] = {10.4f, 10.5f, 0.4f};
  EXPECT_EQ(flat.loadFrame(0, "", 0, kTicks, thin, 0.5f, 2, true, false, true, 0, 0, "").code,
            FrameLoadResult::kNothing);
  EXPECT_EQ(flat.currentFrame, nullptr);
  EXPECT_EQ(flat.failTime, INT_MIN);
  EXPECT_EQ(flat.loadFrame(0, "", 0, kTicks, thin, 0.5f, 2, true, false, true, 0, 0, "").code,
            FrameLoadResult::kNothing);

  KestrixFrameData* slot = nullptr;
  // A size of 0.0005 for the fourth argument is too small and is refused.
  EXPECT_FALSE(createEmptyFrame(slot, size, 0.0005f, 2, false));
  // Comparisons with NaN are false, so a plain test for sizes that are too small would let it
  // through.
  const float nan[3] = {NAN, 2.0f, 2.0f};
  EXPECT_FALSE(createEmptyFrame(slot, nan, 1.0f, 2, false));
  // The last argument selects the default export mapping; the frame made through the holder above
  // had an empty mapping text.
  ASSERT_TRUE(createEmptyFrame(slot, size, 1.0f, 2, true));
  EXPECT_EQ(slot->mappingText, CacheIO::getDefaultExportMapping().c_str());
  EXPECT_EQ(slot->gridTransform[0], 10.0f);
  releaseFrameDataRef(slot);
}

TEST_F(FrameSequence, ChangedSmoothingReloadsTheFrameOnce) {
  KestrixFrame holder;
  ASSERT_EQ(load(holder, 11 * kTicks).code, FrameLoadResult::kLoaded);
  FrameSmoothParams params = {};
  for (auto& triple : params.triples) {
    triple[0] = 0.1f;
    triple[1] = 0.5f;
    triple[2] = 0.2f;
  }
  // Setting 1 controls smoke, whose bit in the mask is 0x4. The third value of its triple, 0.2,
  // becomes the noise value.
  params.enabled[1] = 1;
  const size_t mark = logMark();
  EXPECT_TRUE(holder.loadFromParams(&params, 0, kTicks));
  EXPECT_EQ(holder.smoothMask, 0x4u);
  EXPECT_EQ(holder.smoothNoise[GridChannels::ChSmoke], 0.2f);
  EXPECT_NE(logSince(mark).find("Frame smoothing has changed: old=0, new=4"), std::string::npos);
  ASSERT_NE(holder.currentFrame, nullptr);
  EXPECT_TRUE(holder.currentFrame->flags & KestrixFrameDataMinimal::kPrivateCopy);
  // loadFromParams is given no frame to load; it repeats the holder's last request, so the time
  // stays at frame 11.
  EXPECT_EQ(holder.lastTime, 11 * kTicks);
  EXPECT_FALSE(holder.loadFromParams(&params, 0, kTicks));
  // The mask is the same as before, so the reload comes from the changed value alone.
  params.triples[1][2] = 0.3f;
  EXPECT_TRUE(holder.loadFromParams(&params, 0, kTicks));
  params.enabled[4] = 1;
  EXPECT_TRUE(holder.loadFromParams(&params, 0, kTicks));
  // Setting 4 adds 0x70 to the earlier 0x4: one setting switches three channel bits at once.
  EXPECT_EQ(holder.smoothMask, 0x74u);
}

}  // namespace
