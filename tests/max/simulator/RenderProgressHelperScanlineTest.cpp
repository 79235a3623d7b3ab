/*
 * Runs the progress helper against the headless host and watches the host's abort check and log. A
 * sink lambda collects the log entries in local variables it captures by reference, so the sink
 * has to be cleared before those go out of scope. Where an error goes depends on the thread id
 * kept in the shared GUI thread registry, which the second test changes and puts back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/win32/GuiThreadRegistry.h"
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
  // Passing false neither raises nor needs a pending abort; passing true sets it in the host,
  // where CheckForRenderAbort sees it too.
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

TEST(RenderProgressHelperScanline, OnAUserInterfaceThreadAnErrorIsAMessageNotALogEntry) {
  HostTest::resetScene();
  int entries = 0;
  HostTest::setLogSink([&](DWORD, const std::string&) { ++entries; });
  GuiThreadRegistry* registry = getGuiThreadRegistry();
  const uint32_t savedMain = registry->mainThreadId;
  registerMainUIThread();

  RenderProgressHelperScanline helper;
  // The headless host answers the message box by itself.
  helper.reportError("The light cache could not be built");
  EXPECT_EQ(entries, 0);

  // With the saved id back, the calling thread no longer counts as the user interface thread, so
  // the same error now becomes a log entry.
  registry->mainThreadId = savedMain;
  helper.reportError("The light cache could not be built");
  EXPECT_EQ(entries, 1);
  HostTest::setLogSink(nullptr);
}

}  // namespace
