#include "max/runcontrol/FrameProgress.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "max/simulator/StatisticsText.h"
#include "platform/host/Interface.h"
#include "sim/grid/FluidCoreGrid.h"

namespace {

TEST(FrameProgress, DurationsUseTheirLargestWholeUnit) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{59.94, "59.9s"}, {60.0, "1m 0s"}, {3725.0, "1h 2m"}, {90061.0, "1d 1h"}};
  for (const auto& c : cases) EXPECT_EQ(std::string(formatDuration(c.seconds).c_str()), c.text) << c.seconds;
}

TEST(FrameProgress, ProgressLineShowsShareOfRangeAndTimeLeft) {
  // Frame 120 of 100..200 (101 frames): 100 x 20 / 101 = 19 %; 0.2 x 101 = 20.2 frames, rounded up 21; the
  // time left is 0.8 x 40 s / 0.2 = 160 s.
  EXPECT_EQ(std::string(frameProgressLine(120, 100, 101, 0.2, 40.0, 50).c_str()),
            "[Tavix Kestrix] frame 21/101 (19%), simulation step 49, 2m 40s left\n");
  // Below 2 % nothing is estimated; a step counter of 0 shows step 0.
  EXPECT_EQ(std::string(frameProgressLine(0, 0, 11, 0.01, 5.0, 0).c_str()),
            "[Tavix Kestrix] frame 1/11 (0%), simulation step 0, ??? left\n");
  // The first frame of 31 counts as 1/31 done, but no frame was simulated yet: no estimate either.
  EXPECT_EQ(std::string(frameProgressLine(0, 0, 31, 1.0 / 31.0, 0.01, 0).c_str()),
            "[Tavix Kestrix] frame 1/31 (0%), simulation step 0, ??? left\n");
}


TEST(FrameProgress, FrameReportNamesTheFileWrittenAndTheGrid) {
  std::vector<std::pair<DWORD, std::string>> entries;
  HostTest::setLogSink([&](DWORD type, const std::string& text) { entries.emplace_back(type, text); });
  auto core = std::make_unique<FluidCoreGrid>(nullptr);
  core->outputPath = "/cache/Plume_####.kyx";
  core->frameNumber = 7;
  const Vec3i size = core->getGridSize();
  logFrameProgress(7, nullptr, core.get());
  HostTest::setLogSink(nullptr);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, 0x10004u);
  EXPECT_EQ(entries[0].second, "[Tavix Kestrix] Cache File Written: /cache/Plume_0007.kyx\n");
  EXPECT_EQ(entries[1].second, "[Tavix Kestrix] Grid Size: " + std::to_string(size.x) + " x " +
                                   std::to_string(size.y) + " x " + std::to_string(size.z) + "\n");
}

}  // namespace
