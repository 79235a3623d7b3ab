#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "max/simulator/RenderProgressHelperScanline.h"
#include "platform/host/Interface.h"

namespace {

TEST(RenderProgressHelperScanline, AbortsThroughTheHostAndReportsToItsLog) {
  HostTest::resetScene();
  std::vector<std::pair<DWORD, std::string>> entries;
  HostTest::setLogSink([&](DWORD type, const std::string& text) { entries.emplace_back(type, text); });

  RenderProgressHelperScanline helper;
  LmUtils::RenderProgressHelper& progress = helper;
  EXPECT_FALSE(progress.isAborted());
  progress.abort(false);
  EXPECT_FALSE(progress.isAborted());
  progress.abort(true);
  EXPECT_TRUE(progress.isAborted());
  EXPECT_TRUE(GetCOREInterface()->CheckForRenderAbort());

  progress.reportError("Not enough memory for the light cache: 12 GB");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, SYSLOG_ERROR);
  EXPECT_EQ(entries[0].second, "Not enough memory for the light cache: 12 GB");

  HostTest::setLogSink(nullptr);
  HostTest::resetScene();
}

}  // namespace
