/*
 * Plain text and deferred items written through one stream have to reach their strings in write
 * order, whether worker threads or the calling thread make the items' text. The stream tests use
 * small items whose finishing order they control, with start() first where it is used, then the
 * writes, then finish(). The exporter tests write one generated scene twice, without and with
 * threads, and compare the two files.
 */
#include "lmutils/scene/writer/MultiThreadedStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lmutils/base/WinThreadManager.h"
#include "tests/lmutils/scene/writer/ExporterFixture.h"

namespace {

using namespace LmUtils;
using namespace ExporterFixture;

// An item that may hold back until another one has finished, so that the workers finish out of order.
class GatedItem : public WorkItem {
 public:
  GatedItem(const char* text, std::atomic<bool>* waitFor, std::atomic<bool>* done, bool fail = false)
      : text(text), waitFor(waitFor), done(done), fail(fail) {}
  // Yields until the awaited flag is set; a null flag skips the wait. The item's own flag is set
  // before its text is returned, so a waiting item may go on before this text has reached the
  // stream.
  CharString produce() override {
    while (waitFor != nullptr && !waitFor->load()) std::this_thread::yield();
    if (done != nullptr) done->store(true);
    failed = fail;
    return CharString(text);
  }
  const char* text;
  std::atomic<bool>* waitFor;
  std::atomic<bool>* done;
  bool fail;
};

TEST(MultiThreadedStream, TextComesOutInTheOrderWrittenWhateverOrderTheWorkersFinish) {
  WinThreadManager manager;
  MultiThreadedStream stream;
  // This has to be an ASSERT: a stream that has not started makes an item's text inside write(),
  // and FIRST would then wait for a SECOND that is not yet written.
  ASSERT_TRUE(stream.start(&manager, 2));
  std::string main, side;
  std::atomic<bool> secondDone{false};
  stream.write(&main, "a ", 2);
  // The first item waits for the second: the second one's text is ready first but must come out later.
  stream.write(&main, new GatedItem("FIRST", &secondDone, nullptr));
  stream.write(&main, " b ", 3);
  stream.write(&side, "side", 4);
  stream.write(&main, new GatedItem("SECOND", nullptr, &secondDone));
  stream.write(&main, " c", 2);
  // Nothing is pending for side, so its text is there before finish(), even while main is held up
  // by FIRST. main itself is read after finish().
  EXPECT_EQ(side, "side");
  EXPECT_TRUE(stream.finish());
  EXPECT_EQ(main, "a FIRST b SECOND c");
}

TEST(MultiThreadedStream, AFailedItemFailsTheOutput) {
  // The first round leaves the stream unstarted, so that finish() has to report the failure on
  // both paths.
  for (const bool threads : {false, true}) {
    WinThreadManager manager;
    MultiThreadedStream stream;
    if (threads) {
      ASSERT_TRUE(stream.start(&manager, 2));
    }
    std::string out;
    stream.write(&out, new GatedItem("x", nullptr, nullptr, true));
    EXPECT_FALSE(stream.finish()) << threads;
  }
}

TEST(MultiThreadedStream, WithoutAManagerOrASecondThreadNothingStarts) {
  WinThreadManager manager;
  MultiThreadedStream stream;
  EXPECT_FALSE(stream.start(nullptr, 4));
  EXPECT_FALSE(stream.start(&manager, 1));
  std::string out;
  stream.write(&out, new GatedItem("now", nullptr, nullptr));
  EXPECT_EQ(out, "now");
  EXPECT_TRUE(stream.finish());
}

// Plug-ins with long lists of every payload kind, so that many items are out at once.
std::string longListsScene() {
  std::string text;
  for (int p = 0; p < 12; ++p) {
    text += "All big" + std::to_string(p) + " {\n  il=ListInt(";
    // Gives -700 to 2299 for the first plug-in and -700 to 35288 for the last, so negative numbers
    // and different widths occur.
    for (int i = 0; i < 3000; ++i) text += (i > 0 ? "," : "") + std::to_string(i * (p + 1) - 700);
    text += ");\n  fl=ListFloat(";
    for (int i = 0; i < 2000; ++i) text += (i > 0 ? "," : "") + std::to_string(i * 0.25 - p);
    text += ");\n  dl=ListDouble(";
    for (int i = 0; i < 500; ++i) text += (i > 0 ? "," : "") + std::to_string(i * 0.125 + p);
    text += ");\n  vl=ListVector(";
    for (int i = 0; i < 800; ++i)
      text += std::string(i > 0 ? "," : "") + "Vector(" + std::to_string(i) + ", " + std::to_string(p) + ", 1)";
    text += ");\n  sl=ListString(";
    // For p = 0 each string is "s0", which adds a list of equal entries.
    for (int i = 0; i < 200; ++i) text += std::string(i > 0 ? "," : "") + "\"s" + std::to_string(i * p) + "\"";
    text += ");\n  i=" + std::to_string(p) + ";\n}\n";
  }
  return text;
}

TEST_F(ExporterTest, FourThreadsWriteTheBytesOfOne) {
  ASSERT_EQ(read(longListsScene().c_str()).head, nullptr);
  WinThreadManager threads;
  for (int compress = 0; compress <= 1; ++compress) {
    for (int hex : {1, 3}) {
      SCOPED_TRACE("compress " + std::to_string(compress) + " hex " + std::to_string(hex));
      settings.compressLists = static_cast<uint8_t>(compress);
      settings.hexFormat = hex;
      LumoPluginsExporterAdditionalParameters7 options = bareOptions();
      ASSERT_EQ(write(dir + "/one.lmscene", options), 1);
      options.threadManager = &threads;
      options.numThreads = 4;
      ParamDoubles::RecordingCallback callback;
      ASSERT_EQ(write(dir + "/four.lmscene", options, 0.0, nullptr, &callback), 1);
      // Without this check the comparison below would also pass if the second write had quietly
      // used one thread.
      EXPECT_TRUE(
          callback.has(ProgressCallback::kLevelDebug, "Multi-threaded lmscene writhing with 4 threads"));
      const std::string one = readText(dir + "/one.lmscene");
      EXPECT_GT(one.size(), 100000u);
      EXPECT_NE(one.find("ListIntHex(\""), std::string::npos);
      // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of more than
      // 100000 bytes.
      EXPECT_TRUE(one == readText(dir + "/four.lmscene"));
    }
  }
}

TEST_F(ExporterTest, WithTheHeaderOnlyTheExportTimeDiffers) {
  ASSERT_EQ(read(longListsScene().c_str()).head, nullptr);
  WinThreadManager threads;
  LumoPluginsExporterAdditionalParameters7 options;
  ASSERT_EQ(write(dir + "/one.lmscene", options), 1);
  options.threadManager = &threads;
  options.numThreads = 4;
  ASSERT_EQ(write(dir + "/four.lmscene", options), 1);
  auto withoutTime = [](std::string text) {
    const size_t at = text.find("// Exported at ");
    EXPECT_NE(at, std::string::npos);
    // Cuts from the marker up to the line break, which stays, so the remaining lines are compared
    // in full.
    text.erase(at, text.find('\n', at) - at);
    return text;
  };
  EXPECT_TRUE(withoutTime(readText(dir + "/one.lmscene")) == withoutTime(readText(dir + "/four.lmscene")));
}

}  // namespace
