// The viewport voxel preview: its records and stamps, the block pools and pointer stacks, the voxel
// evaluation and gathering, drawing against its budget, channel ranges, streamlines and the frame reader.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "cache/CacheFile.h"
#include "max/viewport/FillStreamlineRenderItem.h"
#include "max/viewport/LockedPointerList.h"
#include "max/viewport/MTGatherPreviewVoxels.h"
#include "max/viewport/MTStreamlineGather.h"
#include "max/viewport/PreviewChannelRanges.h"
#include "max/viewport/PreviewDataReaderFrame.h"
#include "max/viewport/ViewportPreviewData.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/grid/GridChannels.h"
#include "tests/cache/CacheTestSupport.h"
#include "tests/max/viewport/PreviewTestReader.h"

namespace {

using R = PreviewDataReader;

// Only what the test switches on is shown.
PreviewChannelParams nothingShown() {
  // Clears four switches and leaves the rest, thresholds included, at the struct's defaults. Tests
  // below count on those defaults, such as the speed range 10..1000, so a changed default changes
  // their expected numbers.
  PreviewChannelParams p;
  p.prv_temperature = p.prv_smoke = p.prv_fuel = p.prv_uvw = 0;
  return p;
}

// The step counts the voxels skipped between two visited ones: 0 visits every voxel, 3 visits
// every fourth. Automatic ranges and reduction are off, so the thresholds and the step a test sets
// are the ones it gets.
PreviewGeneralParams plainGeneral(int step = 0) {
  PreviewGeneralParams g;
  g.prv_dwnsmp = step;
  g.prv_autorange = 0;
  g.prv_autoreduct = 0;
  return g;
}

// Flattens the filled point blocks in flat-array order, which puts the most recently filled block
// first. Once more than one block is filled, the result is therefore not in gathering order.
std::vector<PreviewPoint> storedPoints(const ViewportPreviewData& data) {
  std::vector<PreviewPoint> out;
  for (int64_t i = 0; i < data.pointPool.filledCount(); ++i) {
    const auto* b = static_cast<const PreviewPointBlock*>(data.pointPool.flatBlocks[i]);
    // The last block is usually part full, so the copy ends at count and not at the block's
    // capacity.
    out.insert(out.end(), b->entries, b->entries + b->count);
  }
  return out;
}

// The same flattening for arrows. The pool hands out untyped blocks, so the cast here has to match
// the kind of block this pool holds.
std::vector<PreviewVector> storedVectors(const ViewportPreviewData& data) {
  std::vector<PreviewVector> out;
  for (int64_t i = 0; i < data.vectorPool.filledCount(); ++i) {
    const auto* b = static_cast<const PreviewVectorBlock*>(data.vectorPool.flatBlocks[i]);
    out.insert(out.end(), b->entries, b->entries + b->count);
  }
  return out;
}

// Runs one gathering directly, without the stamp comparison and automatic ranges of an update. The
// channel switches go to both the reader and the data, and the two must agree: the reader supplies
// the channels that the data's settings ask for. A result of 0 means success, also when nothing
// was stored.
int gather(PreviewTestReader& reader, ViewportPreviewData& data, const PreviewChannelParams& p,
           const PreviewGeneralParams& g) {
  reader.use(p);
  reader.generalParams = g;
  data.channel = p;
  data.general = g;
  MTGatherPreviewVoxels job;
  return runVoxelGathering(job, reader, data);
}

// Turns each delegate call into a short string with its entry count, so a test can compare the
// whole sequence of a draw, order included, with a single vector. The strings pile up over several
// draws until the test clears them.
struct RecordingDelegate : ViewportDrawDelegator {
  void beginParticles(int, const float*) override { calls.push_back("begin"); }
  void drawParticles(const PreviewParticle*, int64_t count) override {
    calls.push_back("points " + std::to_string(count));
  }
  void drawVelocityStreaks(const PreviewVelocityStreak*, int64_t count) override {
    calls.push_back("vectors " + std::to_string(count));
  }
  void endParticles() override { calls.push_back("end"); }
  void reserved() override { calls.push_back("close"); }
  std::vector<std::string> calls;
};

TEST(PreviewRecords, DoubleStepStaysWithinOneToHundred) {
  // Zero has to become 1, since doubling it would leave the step at 0 for good. 60 would give 120
  // and is cut to 100, and 100 stays where it is.
  const int cases[][2] = {{0, 1}, {1, 2}, {3, 6}, {50, 100}, {60, 100}, {100, 100}};
  for (const auto& c : cases) {
    PreviewGeneralParams g;
    g.prv_dwnsmp = c[0];
    doubleStep(g);
    EXPECT_EQ(g.prv_dwnsmp, c[1]) << c[0];
  }
}

TEST(PreviewRecords, HashSettingsWeighsSignedWordsWithWrappingProducts) {
  const int32_t words[3] = {1, -1, 2};
  // 10 + 1 * 1 + 2 * -1 + 3 * 2.
  EXPECT_EQ(hashSettings(words, sizeof words, 10), 15u);
  // 2 * 0x7FFFFFFF wraps to -2 in 32 bits and is sign-extended.
  const int32_t big[2] = {0, 0x7FFFFFFF};
  // Without the sign extension the sum would be 0xFFFFFFFE; with it the upper 32 bits are set as
  // well.
  EXPECT_EQ(hashSettings(big, sizeof big, 0), uint64_t(-2));
  // Only whole words count.
  EXPECT_EQ(hashSettings(words, 5, 0), 1u);
}

TEST(PreviewRecords, HashRecordArraySumsTheHashesOfItsSevenWordRecords) {
  struct Row {
    int32_t w[7];
  };
  KYXUtils::KyxArray<Row> rows;
  // The seed enters once per record and not once per array, so an empty array hashes to 0 and not
  // to 5.
  EXPECT_EQ(hashRecordArray(rows, 5), 0u);
  rows.append(Row{{1, 0, 0, 0, 0, 0, 0}});
  rows.append(Row{{0, 0, 0, 0, 0, 0, -1}});
  // (5 + 1 * 1) + (5 + 7 * -1).
  EXPECT_EQ(hashRecordArray(rows, 5), 4u);
}

TEST(LockedPointerList, PopsInReverseOrderAndAnEmptyPopAllocatesNothing) {
  LockedPointerList list(2048);
  // An empty list answers null and leaves chunkHead null: the first chunk is allocated by a push,
  // not by the constructor or a pop.
  EXPECT_EQ(list.pop(), nullptr);
  EXPECT_EQ(list.chunkHead, nullptr);
  int a = 0, b = 0, c = 0;
  ASSERT_TRUE(list.push(&a));
  // One chunk; all but one of its nodes are free.
  ASSERT_NE(list.chunkHead, nullptr);
  EXPECT_EQ(list.chunkHead->next, nullptr);
  int freeNodes = 0;
  // Walks the free list by hand: of the chunk's 2048 nodes one carries &a, which leaves 2047.
  for (auto* n = list.freeHead; n; n = n->next) ++freeNodes;
  EXPECT_EQ(freeNodes, 2047);
  ASSERT_TRUE(list.push(&b));
  ASSERT_TRUE(list.push(&c));
  EXPECT_EQ(list.pop(), &c);
  EXPECT_EQ(list.pop(), &b);
  EXPECT_EQ(list.pop(), &a);
  EXPECT_EQ(list.pop(), nullptr);
}

TEST(LockedPointerList, ManyThreadsPushAndPopWithoutLosingAValue) {
  LockedPointerList list(2048);
  constexpr int kThreads = 8;
  constexpr int kPairs = 1000000;
  std::atomic<int> lost{0};
  std::vector<std::thread> threads;
  // Sized before the threads start, so the element addresses they push stay put while the threads
  // run.
  std::vector<int> values(kThreads);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPairs; ++i) {
        if (!list.push(&values[size_t(t)])) ++lost;
        // Every thread pushes before it pops, so at least one value is in the list whenever a pop
        // runs and a null can only mean a lost one. The value popped may belong to another thread,
        // which is why only null is tested.
        if (!list.pop()) ++lost;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(lost.load(), 0);
  // Pushes and pops balance at 8 x 1000000 each, so a value still here would have been duplicated
  // or left behind.
  EXPECT_EQ(list.pop(), nullptr);
}

TEST(VoxelGathering, StepThreeVisitsEveryFourthVoxelOnEachAxis) {
  // Nine voxels an axis put the last visited voxel, 8, exactly on the grid's edge: 0, 4 and 8 on
  // three axes give 3 x 3 x 3 = 27 points.
  PreviewTestReader reader(9, 9, 9);
  reader.fillConstant(R::kSmoke, 0.5f);
  PreviewChannelParams p = nothingShown();
  p.prv_smoke = 1;
  // Lowers the default 0.01 to 0 so that 0.5 lies exactly half way. With 0.01 the fraction would
  // be 0.49 / 0.99 = 0.495, and the colour 0.497 x 256 = 127.2 would end as 0x7F instead of 0x80.
  p.prv_smoke_threshold = 0.0f;
  ViewportPreviewData data;
  ASSERT_EQ(gather(reader, data, p, plainGeneral(3)), 0);
  const std::vector<PreviewPoint> points = storedPoints(data);
  ASSERT_EQ(points.size(), 27u);
  for (const PreviewPoint& pt : points)
    for (float c : {pt.x, pt.y, pt.z}) EXPECT_TRUE(c == 0.0f || c == 4.0f || c == 8.0f) << c;
  // Half way along 0..1 from (0.2, 0.2, 0.2) to (0.8, 0.8, 0.8): 0.5 * 256 = 128 in each byte.
  EXPECT_EQ(points[0].color, 0x808080u);
  EXPECT_TRUE(data.voxelDataPending);
}

TEST(VoxelGathering, FourThousandNinetySevenVoxelsFillOneBlockAndOneOfOne) {
  // One voxel more than the 4096 entries of a block, so the last point has to open a second one.
  PreviewTestReader reader(4097, 1, 1);
  reader.fillConstant(R::kSmoke, 0.5f);
  PreviewChannelParams p = nothingShown();
  p.prv_smoke = 1;
  ViewportPreviewData data;
  ASSERT_EQ(gather(reader, data, p, plainGeneral()), 0);
  ASSERT_EQ(data.pointPool.filledCount(), 2);
  // The most recently filled block comes first.
  EXPECT_EQ(static_cast<PreviewPointBlock*>(data.pointPool.flatBlocks[0])->count, 1);
  EXPECT_EQ(static_cast<PreviewPointBlock*>(data.pointPool.flatBlocks[1])->count, 4096);
  // Sixteen blocks exist although two are filled, so loops over flatBlocks must stop at
  // filledCount and not at blockCount.
  EXPECT_EQ(data.pointPool.blockCount, 16);
}

TEST(VoxelGathering, ChannelTestsAndTheirCombination) {
  struct Case {
    const char* name;
    float temperature, smoke, speed;
    int andOn, velocityOn;
    size_t points;
  };
  // Temperature range 1000..3000, smoke 0.01..1, speed 10..1000 (both ends inclusive).
  const Case cases[] = {
      {"temperature passes, smoke fails, or", 2000, 5, 0, 0, 0, 1},
      {"temperature passes, smoke fails, and", 2000, 5, 0, 1, 0, 0},
      {"both pass, and", 2000, 0.5f, 0, 1, 0, 1},
      {"speed at the upper end", 0, 0, 1000, 0, 1, 1},
      {"speed just above it", 0, 0, 1000.001f, 0, 1, 0},
  };
  // A grid of one voxel turns the number of stored points into the verdict itself: 1 if the
  // combined tests pass, 0 if they fail.
  for (const Case& c : cases) {
    PreviewTestReader reader(1, 1, 1);
    reader.fillConstant(R::kTemperature, c.temperature);
    reader.fillConstant(R::kSmoke, c.smoke);
    reader.fillConstant(R::kSpeed, c.speed);
    PreviewChannelParams p = nothingShown();
    // The speed cases switch the other two channels off, so that their zero values have no say in
    // the result.
    p.prv_temperature = p.prv_smoke = c.velocityOn ? 0 : 1;
    p.prv_velocity = c.velocityOn;
    p.prv_and = c.andOn;
    ViewportPreviewData data;
    ASSERT_EQ(gather(reader, data, p, plainGeneral()), 0) << c.name;
    EXPECT_EQ(storedPoints(data).size(), c.points) << c.name;
  }
}

TEST(VoxelGathering, WithForcesOnVelocityIsNotEvaluated) {
  PreviewTestReader reader(1, 1, 1);
  // 500 lies inside the default speed range 10..1000, so the velocity would pass its own test and
  // alter the colour and the arrow if it were evaluated.
  reader.fillConstant(R::kVelocityX, 500.0f);
  reader.fillConstant(R::kVelocityY, 0.0f);
  reader.fillConstant(R::kVelocityZ, 0.0f);
  reader.fillConstant(R::kForceX, 0.0f);
  reader.fillConstant(R::kForceY, 50.0f);
  reader.fillConstant(R::kForceZ, 0.0f);
  PreviewChannelParams p = nothingShown();
  p.prv_velocity = 1;
  p.prv_forces = 1;
  ViewportPreviewData data;
  ASSERT_EQ(gather(reader, data, p, plainGeneral()), 0);
  const std::vector<PreviewVector> vectors = storedVectors(data);
  ASSERT_EQ(vectors.size(), 1u);
  // Force 50 in 10..100: the colour (0, 0, 1) * 50/90 + (1, 0, 0) * 40/90 alone, not averaged with a
  // velocity colour; the arrow is the unit force times 50 * 1.5 / 100.
  EXPECT_EQ(vectors[0].color, uint32_t(40.0f / 90.0f * 256.0f) | uint32_t(50.0f / 90.0f * 256.0f) << 16);
  EXPECT_FLOAT_EQ(vectors[0].vx, 0.0f);
  EXPECT_FLOAT_EQ(vectors[0].vy, 0.75f);
}

TEST(VoxelGathering, ASectionOutsideTheGridGathersNothing) {
  PreviewTestReader reader(4, 4, 4);
  reader.fillConstant(R::kSmoke, 0.5f);
  PreviewChannelParams p = nothingShown();
  p.prv_smoke = 1;
  PreviewGeneralParams g = plainGeneral();
  g.sectionAxis = 2;
  // The grid's z runs from 0 to 3. A level beyond it counts as success with no points, not as an
  // error.
  g.sectionLevel = 7;
  ViewportPreviewData data;
  EXPECT_EQ(gather(reader, data, p, g), 0);
  EXPECT_TRUE(storedPoints(data).empty());
  // Inside, the slice z = 1 holds 16 voxels.
  g.sectionLevel = 1;
  // A second, empty data object, so that nothing from the first gathering can be counted with the
  // slice.
  ViewportPreviewData inside;
  EXPECT_EQ(gather(reader, inside, p, g), 0);
  const std::vector<PreviewPoint> points = storedPoints(inside);
  ASSERT_EQ(points.size(), 16u);
  for (const PreviewPoint& pt : points) EXPECT_EQ(pt.z, 1.0f);
}

class PreviewDrawing : public ::testing::Test {
 protected:
  // Two filled point blocks and two vector blocks, as one gathering thread leaves them.
  void SetUp() override {
    data.general = plainGeneral();
    for (PreviewBlockPool* pool : {&data.pointPool, &data.vectorPool}) {
      // The pools keep filled blocks per gathering thread, so the thread count is set before the
      // first block is pushed for thread 0.
      ASSERT_TRUE(pool->setThreadCount(1));
      for (int i = 0; i < 2; ++i) {
        // The block comes back untyped, and the write below sets its leading 32-bit field, which
        // is the entry count for both block types. The entries stay unset; the recording delegate
        // reads the count alone. The counts 10 and 11 tell the two blocks apart in the recorded
        // calls.
        void* block = pool->acquireBlock();
        ASSERT_NE(block, nullptr);
        *static_cast<int32_t*>(block) = 10 + i;
        ASSERT_TRUE(pool->pushFilled(block, 0));
      }
      // Rebuilt after the last push so that flatBlocks lists both blocks. The newest comes first,
      // hence the block of 11 is drawn before the block of 10.
      pool->rebuildFlatArray();
    }
  }
  ViewportPreviewData data;
  RecordingDelegate drawn;
};

TEST_F(PreviewDrawing, ABudgetOfTwentyMillisecondsIsCheckedAfterEveryBlock) {
  PreviewTestClock clock(0.030);
  data.general.prv_autoreduct = 1;
  data.general.drawBudget = 20.0f;
  // The result 2 reports a draw over budget. The same value comes back when the draw was cut
  // short, as here, and when only the average was too high, as in the next test.
  EXPECT_EQ(drawPreviewData(data, drawn), 2);
  // The overrun point pass still draws the first vector block.
  EXPECT_EQ(drawn.calls, (std::vector<std::string>{"begin", "points 11", "vectors 11", "end", "close"}));
  // An overrun raises the step by the doubling rule, which takes 0 to 1.
  EXPECT_EQ(data.general.prv_dwnsmp, 1);
}

TEST_F(PreviewDrawing, ABudgetOfTenMillisecondsComparesOnlyTheAverage) {
  PreviewTestClock clock(0.030);
  data.general.prv_autoreduct = 1;
  data.general.drawBudget = 10.0f;
  EXPECT_EQ(drawPreviewData(data, drawn), 2);
  // Begin, two point blocks, two vector blocks, end and close: the draw runs to its end although
  // its result is again 2.
  EXPECT_EQ(drawn.calls.size(), 7u);
  // One entry for the whole draw, not one per block.
  EXPECT_EQ(data.drawTimes.count, 1);
}

TEST_F(PreviewDrawing, WithoutAutomaticReductionNothingStopsOrReduces) {
  PreviewTestClock clock(0.030);
  for (float budget : {20.0f, 10.0f}) {
    // The recorder belongs to the fixture and would otherwise still hold the first budget's seven
    // calls.
    drawn.calls.clear();
    data.general.drawBudget = budget;
    EXPECT_EQ(drawPreviewData(data, drawn), 0);
    EXPECT_EQ(drawn.calls.size(), 7u);
    EXPECT_EQ(data.general.prv_dwnsmp, 0);
  }
}

TEST(PreviewDrawingHistory, KeepsThirtyEntries) {
  ViewportPreviewData data;
  data.general.prv_autoreduct = 0;
  // Records 0 to 34; the five oldest drop out, so the first entry left is 5.
  for (int i = 0; i < 35; ++i) recordDrawTime(data, float(i));
  ASSERT_EQ(data.drawTimes.count, 30);
  EXPECT_EQ(data.drawTimes[0], 5.0f);
}

TEST(PreviewUpdate, AnUnchangedRedrawGathersNothingAndDrawsTheStoredBlocks) {
  PreviewTestReader reader(2, 2, 2);
  reader.fillConstant(R::kSmoke, 0.5f);
  PreviewChannelParams p = nothingShown();
  p.prv_smoke = 1;
  const PreviewGeneralParams g = plainGeneral();
  MTGatherPreviewVoxels job;
  // Starts as null: the first call creates the data and later calls reuse it through the same
  // pointer. That reuse lets the second redraw find the stamps and blocks of the first. The caller
  // owns the object and deletes it.
  ViewportPreviewData* data = nullptr;
  for (int redraw = 0; redraw < 2; ++redraw) {
    RecordingDelegate drawn;
    EXPECT_EQ(runPreviewGathering(g, p, StreamlineParams{}, job, reader, data, drawn), 0);
    // The 2 x 2 x 2 grid gives 8 points. The second redraw has to draw the same 8 without
    // preparing the reader again.
    EXPECT_EQ(drawn.calls, (std::vector<std::string>{"begin", "points 8", "end", "close"})) << redraw;
  }
  // Voxels and streamlines prepared once each, on the first redraw.
  EXPECT_EQ(reader.prepares, 2);
  // Another frame stamp gathers again.
  reader.stamp = 2;
  RecordingDelegate drawn;
  runPreviewGathering(g, p, StreamlineParams{}, job, reader, data, drawn);
  // Settings and channels are unchanged, so the reader's stamp alone causes the two further
  // prepares.
  EXPECT_EQ(reader.prepares, 4);
  delete data;
}

TEST(PreviewUpdate, AFailedUpdateZeroesTheStampsAndDoublesTheStep) {
  PreviewTestReader reader(2, 2, 2);
  // Makes the reader refuse to prepare, which is how a frame that cannot be read looks to the
  // update.
  reader.prepareResult = false;
  PreviewChannelParams p = nothingShown();
  p.prv_smoke = 1;
  PreviewGeneralParams g = plainGeneral(3);
  g.prv_autoreduct = 1;
  MTGatherPreviewVoxels job;
  ViewportPreviewData data;
  EXPECT_EQ(updatePreviewData(g, p, StreamlineParams{}, job, reader, data), 1);
  // With the stamps at 0 the failed update does not pass for finished data at the next redraw.
  EXPECT_EQ(data.generalStamp, 0u);
  EXPECT_EQ(data.channelStamp, 0u);
  EXPECT_EQ(data.streamlineStamp, 0u);
  // The step 3 from the settings doubles to 6 in the data's own copy.
  EXPECT_EQ(data.general.prv_dwnsmp, 6);
}

TEST(ChannelRanges, TemperatureThresholds) {
  struct Case {
    float low, high;
    float t1, t2;
    int blackbody;
  };
  // From 300 up the lower threshold is 400 with black-body colours on; below that it is the
  // minimum plus 0.1, here 250.1, with them off. Equal minimum and maximum leave no range: 0.001
  // and 0 put the lower end above the upper, so no value can lie between them.
  const Case cases[] = {{300, 2000, 400, 2000, 1}, {250, 350, 250.1f, 350, 0}, {500, 500, 0.001f, 0, 1}};
  for (const Case& c : cases) {
    PreviewTestReader reader(2, 1, 1);
    // Two voxels are enough, one holding the minimum and the other the maximum.
    reader.fill(R::kTemperature, [&](int x, int, int) { return x == 0 ? c.low : c.high; });
    PreviewChannelParams p = nothingShown();
    p.prv_temperature = 1;
    reader.use(p);
    const PreviewChannelParams out = gatherChannelRanges(reader).applyAutoRange(p);
    EXPECT_FLOAT_EQ(out.prv_t_threshold, c.t1) << c.low;
    EXPECT_FLOAT_EQ(out.prv_t_threshold2, c.t2) << c.low;
    EXPECT_EQ(out.prv_plank_t, c.blackbody) << c.low;
  }
}

// The automatic streamline thresholds: the defaults 10 and 1000 whenever the largest speed is not above the
// smallest (one voxel, or every voxel as fast); else the largest speed and mean + one deviation.
TEST(ChannelRanges, StreamlineThresholds) {
  struct Case {
    int voxels;
    bool rising;  // speeds 1, 2, 3 ... along the row, else all 7
    float t1, t2;
  };
  // Speeds 1..4: mean 2.5, sample deviation sqrt(5/3) = 1.2910.
  const Case cases[] = {{1, false, 10.0f, 1000.0f}, {4, false, 10.0f, 1000.0f}, {4, true, 3.7910f, 4.0f}};
  for (const Case& c : cases) {
    PreviewTestReader reader(c.voxels, 1, 1);
    reader.fill(R::kVelocityX, [&](int x, int, int) { return c.rising ? float(x + 1) : 7.0f; });
    reader.fillConstant(R::kVelocityY, 0.0f);
    reader.fillConstant(R::kVelocityZ, 0.0f);
    StreamlineParams streamline;
    streamline.viewVelStreamlines = 1;
    // 2 and 3 differ from the defaults 10 and 1000, so finding the defaults afterwards shows that
    // the update wrote them and did not just leave the input alone.
    streamline.viewVelStreamlinesThreshold = 2.0f;
    streamline.viewVelStreamlinesThreshold2 = 3.0f;
    PreviewGeneralParams g = plainGeneral();
    g.prv_autorange = 1;
    MTGatherPreviewVoxels job;
    ViewportPreviewData data;
    updatePreviewData(g, nothingShown(), streamline, job, reader, data);
    // Read from the data, where the update stores the thresholds it worked out.
    EXPECT_NEAR(data.streamline.viewVelStreamlinesThreshold, c.t1, 1e-3f) << c.voxels << c.rising;
    EXPECT_NEAR(data.streamline.viewVelStreamlinesThreshold2, c.t2, 1e-3f) << c.voxels << c.rising;
  }
}

TEST(ChannelRanges, ConstantSmokeAndSingleSpeeds) {
  PreviewTestReader reader(1, 1, 1);
  reader.fillConstant(R::kSmoke, 0.4f);
  reader.fillConstant(R::kSpeed, 7.0f);
  // The speed channel wins over the components.
  reader.fillConstant(R::kVelocityX, 100.0f);
  reader.fillConstant(R::kVelocityY, 0.0f);
  reader.fillConstant(R::kVelocityZ, 0.0f);
  PreviewChannelParams p = nothingShown();
  p.prv_smoke = 1;
  p.prv_velocity = 1;
  reader.use(p);
  const PreviewChannelRanges ranges = gatherChannelRanges(reader);
  const PreviewChannelParams out = ranges.applyAutoRange(p);
  // A single smoke value has no range and ends as the empty pair 0.001 and 0. Speed is treated
  // differently: its lower end is a fixed 0.01 and its upper end the largest speed, so even one
  // voxel gives a usable range.
  EXPECT_FLOAT_EQ(out.prv_smoke_threshold, 0.001f);
  EXPECT_FLOAT_EQ(out.prv_smoke_threshold2, 0.0f);
  EXPECT_FLOAT_EQ(out.prv_v_threshold, 0.01f);
  EXPECT_FLOAT_EQ(out.prv_v_threshold2, 7.0f);
  // The voxel counts once although it has both a speed and velocity components; an upper end of
  // 100 above would mean that the components had been used.
  EXPECT_EQ(ranges.speedCount, 1.0);
}

class Streamlines : public ::testing::Test {
 protected:
  // A row of 10 voxels whose velocity is (20, 0, 0).
  void SetUp() override {
    reader.fillConstant(R::kVelocityX, 20.0f);
    reader.fillConstant(R::kVelocityY, 0.0f);
    reader.fillConstant(R::kVelocityZ, 0.0f);
    streamline.viewVelStreamlines = 1;
    // One slot for each of two tracing threads. traceStreamline appends to the slot of the thread
    // number it is given, so the arrays must be sized before the first trace.
    ASSERT_TRUE(job.positions.setSize(2));
    ASSERT_TRUE(job.colours.setSize(2));
    ASSERT_TRUE(job.indices.setSize(2));
    ASSERT_TRUE(job.aggregators.setSize(2));
    for (auto& a : job.aggregators) a = VoxelDepictionAggregatorPerThread{};
  }
  // Traces one line from x on the row, straight into the given thread's slot. Calling it with
  // different thread numbers imitates several threads without starting them.
  bool trace(float x, int thread, int iterations) {
    job.iterations = iterations;
    const float seed[3] = {x, 0.0f, 0.0f};
    return job.traceStreamline(size, 0, seed, job.aggregators[thread], 100.0f, 1.0e6f, thread, false, 0, 0);
  }
  PreviewTestReader reader{10, 1, 1};
  ViewportPreviewData data;
  StreamlineParams streamline;
  // Built from the reader, data and streamline members, so it has to be declared after them:
  // members are initialised in the order of their declaration.
  MTStreamlineGather job{data, reader, plainGeneral(), streamline};
  const int64_t size[3] = {10, 1, 1};
};

TEST_F(Streamlines, AnIterationLimitOfFiveGivesFivePointsAndFourSegments) {
  EXPECT_TRUE(trace(0.0f, 0, 5));
  EXPECT_EQ(job.positions[0].count, 5);
  EXPECT_EQ(job.indices[0].count, 8);
  // The points are 0, 1, 2, 3 and 4: one voxel a step, although the speed is 20. Five points make
  // four segments, each with its own index pair, hence 8 indices.
  EXPECT_EQ(job.positions[0][4].x, 4.0f);
  // Speed 20 in 10..1000 on the ramp: f = 10 / 990 between its first two knots.
  const float u = (10.0f / 990.0f) / 0.25f;
  // u = 0.0404, so red is 0.2 - 0.0081 = 0.1919 and green 0.85 x 0.0404 = 0.0343.
  EXPECT_NEAR(job.colours[0][0].r, 0.2f - 0.2f * u, 1e-6f);
  EXPECT_NEAR(job.colours[0][0].g, 0.85f * u, 1e-6f);
}

TEST_F(Streamlines, ALineLeavingTheGridAfterOnePointIsRemoved) {
  // Voxel 9 is the last of the row, so the next point would be outside. One point makes no segment
  // and is taken back from all three arrays, or the positions and colours would hold an entry no
  // index uses. The result is still true: a line that short is no failure.
  EXPECT_TRUE(trace(9.0f, 1, 5));
  EXPECT_EQ(job.positions[1].count, 0);
  EXPECT_EQ(job.colours[1].count, 0);
  EXPECT_EQ(job.indices[1].count, 0);
}

TEST_F(Streamlines, ThreadsJoinIntoOneLineList) {
  trace(0.0f, 0, 3);
  trace(0.0f, 1, 2);
  // Each thread numbers its points from 0. Joining adds the number of points already taken over,
  // so the second thread's pair 0, 1 becomes 3, 4 behind the first thread's three points.
  ASSERT_EQ(joinStreamlineThreads(job, data), 0);
  EXPECT_EQ(data.streamlinePositions.count, 5);
  EXPECT_EQ(data.streamlineColors.count, 5);
  const std::vector<unsigned> expected = {0, 1, 1, 2, 3, 4};
  EXPECT_EQ(std::vector<unsigned>(data.streamlineIndices.begin(), data.streamlineIndices.end()), expected);
}

TEST_F(Streamlines, TheUpperThresholdIsAtLeastATenThousandth) {
  StreamlineParams s;
  s.viewVelStreamlinesThreshold2 = 0.0f;
  MTStreamlineGather low(data, reader, plainGeneral(), s);
  EXPECT_EQ(low.threshold2, 0.0001f);
  // A step of 0 reserves nothing, without dividing by it.
  EXPECT_EQ(streamlineReserveEstimate(100, 100, 100, 0, 4), 0);
  EXPECT_EQ(streamlineReserveEstimate(100, 100, 100, 2, 4), 12500);
}

// The item's earlier lines go; the positions keep their order, the index pairs are copied, and each colour is
// packed red, green, blue from the low byte, each rounded from x 255 and clamped, without its alpha.
TEST(StreamlineRenderItem, TakesTheLinesWithTheirColoursPackedRedLow) {
  MaxSDK::Graphics::SplineRenderItem item;
  const Point3 old(9.0f, 9.0f, 9.0f);
  const DWORD oldColour = 7;
  const unsigned oldPair[2] = {0, 0};
  // Gives the item a line beforehand, so that the sizes checked below would show it if the fill
  // appended instead of replacing.
  item.AddLineList(&old, &oldColour, 1, oldPair, 2);
  KYXUtils::KyxArray<LmUtils::Vector, int64_t> positions;
  KYXUtils::KyxArray<LmUtils::AColor, int64_t> colours;
  KYXUtils::KyxArray<unsigned int, int64_t> indices;
  positions.append({1.0f, 2.0f, 3.0f});
  positions.append({4.0f, 5.0f, 6.0f});
  positions.append({7.0f, 8.0f, 9.0f});
  colours.append({1.0f, 0.5f, 0.0f, 0.7f});
  // -0.2 and 1.3 lie outside 0..1 and have to clamp to 0 and 255; unclamped they would spill into
  // the neighbouring bytes. The three alphas differ so that any trace of them in the packed words
  // would show.
  colours.append({-0.2f, 1.3f, 0.1f, 1.0f});
  colours.append({0.2f, 0.0f, 1.0f, 0.0f});
  for (unsigned i : {0u, 1u, 1u, 2u}) indices.append(i);
  fillStreamlineRenderItem(indices, positions, colours, item);
  ASSERT_EQ(item.linePositions.size(), 3u);
  EXPECT_EQ(item.linePositions[1], Point3(4.0f, 5.0f, 6.0f));
  // 0.5 x 255 + 0.5 = 128; 0.1 x 255 + 0.5 = 26; 0.2 x 255 + 0.5 = 51.
  EXPECT_EQ(item.lineColors, (std::vector<DWORD>{0xFFu | 128u << 8, 255u << 8 | 26u << 16, 51u | 255u << 16}));
  EXPECT_EQ(item.lineIndices, (std::vector<unsigned>{0, 1, 1, 2}));
}

TEST(StreamlineSection, SeedsOnlyTheSliceAndStaysInIt) {
  // 4 x 4 x 1 voxels flowing along +y at 20; the section x = 1 seeds (1, 0..3, 0): lines of 4, 3 and 2 points
  // up to the grid's end, the seed at y = 3 leaves after one point and goes.
  PreviewTestReader reader(4, 4, 1);
  reader.fillConstant(R::kVelocityX, 0.0f);
  reader.fillConstant(R::kVelocityY, 20.0f);
  reader.fillConstant(R::kVelocityZ, 0.0f);
  PreviewGeneralParams g = plainGeneral();
  g.sectionAxis = 0;
  g.sectionLevel = 1;
  StreamlineParams s;
  s.viewVelStreamlines = 1;
  ViewportPreviewData data;
  data.general = g;
  MTStreamlineGather job(data, reader, g, s);
  ASSERT_EQ(gatherStreamlines(job, data, reader, g), 0);
  // 4 + 3 + 2 points; the three lines have 3 + 2 + 1 = 6 segments and so 12 indices.
  ASSERT_EQ(data.streamlinePositions.count, 9);
  for (const LmUtils::Vector& p : data.streamlinePositions) EXPECT_EQ(p.x, 1.0f);
  const std::vector<unsigned> expected = {0, 1, 1, 2, 2, 3, 4, 5, 5, 6, 7, 8};
  EXPECT_EQ(std::vector<unsigned>(data.streamlineIndices.begin(), data.streamlineIndices.end()), expected);
  EXPECT_TRUE(data.newStreamlines);
}

TEST(FrameReader, TheStampFollowsTheLoadedFile) {
  KestrixFrameData frame;
  frame.fileName = "C:\\kyx\\a_0001.ekv";
  frame.fileTime = 1000;
  // Two readers on one frame, both made before the frame changes. The later checks on the first
  // reader show that the stamp is worked out from the frame at each call and not kept from
  // construction.
  PreviewDataReaderFrame a(&frame), b(&frame);
  const uint64_t first = a.getStamp();
  EXPECT_EQ(first, b.getStamp());
  frame.fileName = "C:\\kyx\\b_0001.ekv";
  const uint64_t otherPath = a.getStamp();
  EXPECT_NE(otherPath, first);
  // The path stays the same here, so the file time alone has to change the stamp.
  frame.fileTime = 1001;
  EXPECT_NE(a.getStamp(), otherPath);
  EXPECT_EQ(a.getFrame(), &frame);
}

TEST(FrameReader, AFileReadTwiceKeepsItsStampAnotherPathOrARewriteGetsANewOne) {
  namespace fs = std::filesystem;
  CacheTest::TempDir dir;
  const std::string first = dir.file("a_0001.ekv"), copy = dir.file("b_0001.ekv");
  auto frame = CacheTest::makeFrame(4, 3, 2, {GridChannels::ChT}, 0);
  ASSERT_EQ(exportEkv(first.c_str(), frame.get(), 1u << GridChannels::ChT), 0);
  // The copy differs only by its path: same bytes, same modification time.
  fs::copy_file(first, copy);
  // A copy may get a modification time of its own. Setting it to the original's leaves the path as
  // the one difference.
  fs::last_write_time(copy, fs::last_write_time(first));
  // Loads the file into a new frame each time, so equal stamps cannot come from a shared object.
  // The stamp is returned as a plain number, since the reader points at a frame that ends with the
  // call.
  auto stampOf = [](const std::string& path) {
    KestrixFrameData loaded;
    EXPECT_EQ(loaded.loadFromFile(path.c_str(), "", 0.0, false, false), 0) << path;
    return PreviewDataReaderFrame(&loaded).getStamp();
  };
  const uint64_t stamp = stampOf(first);
  EXPECT_EQ(stampOf(first), stamp);
  EXPECT_NE(stampOf(copy), stamp);
  // The same frame written again: a later modification time.
  ASSERT_EQ(exportEkv(first.c_str(), frame.get(), 1u << GridChannels::ChT), 0);
  // Rewriting at once could leave the same time on a file system with coarse time stamps, so the
  // time is moved 10 seconds on explicitly.
  fs::last_write_time(first, fs::last_write_time(copy) + std::chrono::seconds(10));
  EXPECT_NE(stampOf(first), stamp);
}

TEST(FrameReader, WithoutAFrameItReadsNothing) {
  // A null frame is a valid state for the reader: prepare reports failure, no handle holds data
  // and the grid size stays 0, so callers need not check for a frame first.
  PreviewDataReaderFrame reader(nullptr);
  EXPECT_EQ(reader.getFrame(), nullptr);
  EXPECT_FALSE(reader.prepare(PreviewChannelParams{}));
  for (int h = 0; h < R::kHandleCount; ++h) EXPECT_FALSE(reader.holdsData(h));
  EXPECT_EQ(reader.nx, 0);
}

}  // namespace
