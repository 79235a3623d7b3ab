// Saving a frame: a save that fails or is cut short (a file-size limit, a full disk, a killed process) leaves
// the frame's name as it was, the previous frame readable and whole or no file at all, and nothing else
// behind in the folder that a later save or run does not take away.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "CacheTestSupport.h"
#include "cache/CacheFile.h"
#include "cache/CacheFileFormat.h"
#include "cache/CacheFileLock.h"
#include "cache/KestrixFramePartSys.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/KestrixFrameData.h"

namespace {

using namespace CacheTest;

const std::vector<int> kChannels = {GridChannels::ChT, GridChannels::ChSmoke, GridChannels::ChVelX,
                                    GridChannels::ChVelY, GridChannels::ChVelZ, GridChannels::ChRGB32};
const uint32_t kMask = 0x4000007Fu;

// A frame ready to save, and what a file of it must read back as. Frames of different sizes differ in every
// grid record and in their particle counts.
struct ReplacedFrame {
  ReplacedFrame(int n, int particles)
      : frame(makeFrame(n, n, n, kChannels, particles)), expected(packedCopy(*frame)), particles(particles) {}

  // Whether the file holds exactly this frame.
  bool heldBy(const std::string& path) const {
    KestrixFrameData loaded;
    if (loaded.loadFromFile(path.c_str(), "", 0.0, true, false) != CacheResult::kOk) return false;
    KestrixFramePartSys* system = getFramePartSys(loaded, 0);
    return loaded.packedGridLength == expected->packedGridLength &&
           memcmp(loaded.packedGridData, expected->packedGridData, size_t(expected->packedGridLength) * 4) == 0 &&
           memcmp(loaded.gridBox, expected->gridBox, sizeof(loaded.gridBox)) == 0 && system &&
           system->count == particles && system->getChannelData(0, false) != nullptr;
  }

  std::unique_ptr<KestrixFrameData> frame;
  std::unique_ptr<KestrixFrameData> expected;
  int particles;
};

// The size of a frame's file, from a save of a copy into a folder of its own.
int64_t savedSize(int n, int particles) {
  TempDir dir;
  ReplacedFrame copy(n, particles);
  const std::string path = dir.file("size.ekv");
  EXPECT_EQ(exportEkv(path.c_str(), copy.frame.get(), kMask), CacheResult::kOk);
  return int64_t(std::filesystem::file_size(path));
}

// Sorted.
std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A process-wide file-size limit for a scope; writes past it fail (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &before);
    handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, handler);
  }

 private:
  struct rlimit before;
  sighandler_t handler;
};

TEST(CacheFileReplace, AFileSizeLimitNeverCostsThePreviousFrame) {
  TempDir dir;
  const std::string path = dir.file("flow_0012.ekv");
  ReplacedFrame old(8, 100), next(20, 3000);
  ASSERT_EQ(exportEkv(path.c_str(), old.frame.get(), kMask), CacheResult::kOk);
  const Bytes before = readBytes(path);
  const int64_t nextSize = savedSize(20, 3000);
  ASSERT_GT(nextSize, int64_t(before.size()) + 4096);

  // Limits inside the header, inside the grid data, at the old file's size and one byte short of the new one.
  for (int64_t limit : {int64_t(100), int64_t(5000), int64_t(before.size()), nextSize / 2, nextSize - 1}) {
    SCOPED_TRACE(limit);
    int result;
    {
      FileSizeLimit small{rlim_t(limit)};
      result = exportEkv(path.c_str(), next.frame.get(), kMask);
    }
    EXPECT_EQ(result, CacheResult::kWriteFailed);
    EXPECT_EQ(readBytes(path), before);
    EXPECT_TRUE(old.heldBy(path));
    EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{"flow_0012.ekv"});
    EXPECT_FALSE(openCacheFileRegistry().contains(path.c_str()));
  }
  // The frame kept its data for the attempt that succeeds.
  ASSERT_EQ(exportEkv(path.c_str(), next.frame.get(), kMask), CacheResult::kOk);
  EXPECT_TRUE(next.heldBy(path));
  EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{"flow_0012.ekv"});
}

// Runs in a child of its own mount namespace, so that the small file system disappears with it whatever
// happens. 0 when the previous frame survived, 77 when no file system can be mounted here, else the step that
// failed.
int fullDiskChild(const std::string& folder, ReplacedFrame& old, ReplacedFrame& next, int64_t diskBytes) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
  const std::string options = "size=" + std::to_string(diskBytes);
  if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) return 77;
  const std::string path = folder + "/flow_0012.ekv";
  if (exportEkv(path.c_str(), old.frame.get(), kMask) != CacheResult::kOk) return 1;
  const Bytes before = readBytes(path);
  if (exportEkv(path.c_str(), next.frame.get(), kMask) != CacheResult::kWriteFailed) return 2;
  if (readBytes(path) != before || !old.heldBy(path)) return 3;
  if (filesIn(folder) != std::vector<std::string>{"flow_0012.ekv"}) return 4;
  return 0;
}

TEST(CacheFileReplace, AFullDiskNeverCostsThePreviousFrame) {
  TempDir dir;
  const std::string folder = dir.file("disk");
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  ReplacedFrame old(8, 100), next(20, 3000);
  const int64_t oldSize = savedSize(8, 100), nextSize = savedSize(20, 3000);
  // Room for the old frame and a third of the new one.
  const int64_t disk = (oldSize + nextSize / 3 + 4095) / 4096 * 4096;
  ASSERT_LT(oldSize + 4096, disk);
  ASSERT_GT(oldSize + nextSize, disk);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(fullDiskChild(folder, old, next, disk));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no small file system can be mounted here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 first save, 2 second save's result, 3 previous frame, 4 leftovers";
}

// Children save one frame or the other over the same file and are killed at random points of the save: the
// file always holds one of the two frames whole.
TEST(CacheFileReplace, AKilledSaveNeverLeavesAnUnreadableFrame) {
  TempDir dir;
  const std::string path = dir.file("flow_0012.ekv");
  ReplacedFrame frames[2] = {ReplacedFrame(10, 300), ReplacedFrame(16, 2000)};
  {
    ReplacedFrame copy(10, 300);
    ASSERT_EQ(exportEkv(path.c_str(), copy.frame.get(), kMask), CacheResult::kOk);
  }
  const auto start = std::chrono::steady_clock::now();
  savedSize(16, 2000);
  const int64_t saveMicros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  std::mt19937 random(23);
  std::uniform_int_distribution<int64_t> delay(0, std::max<int64_t>(saveMicros, 200));
  int cutShort = 0;
  for (int i = 0; i < 40; ++i) {
    ReplacedFrame& saving = frames[(i / 2) % 2];
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(exportEkv(path.c_str(), saving.frame.get(), kMask));
    usleep(useconds_t(delay(random)));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) ++cutShort;
    SCOPED_TRACE(i);
    EXPECT_TRUE(frames[0].heldBy(path) || frames[1].heldBy(path));
    EXPECT_FALSE(openCacheFileRegistry().contains(path.c_str()));
  }
  // Most kills land before the save is through; either way the file was whole.
  EXPECT_GT(cutShort, 0);
}

bool fileExists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// The names in the folder that start with the prefix.
std::vector<std::string> namesStartingWith(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& name : filesIn(folder)) {
    if (name.compare(0, prefix.size(), prefix) == 0) found.push_back(name);
  }
  return found;
}

const char* const kKilledSaveVariable = "KYX_KILLED_SAVE";

// The child of AKilledSaveLeavesTheNameAsItWas, run only as that: saves a frame into the file the variable
// names and is killed (SIGKILL) at the write that passes the file-size limit, so that its end comes at a
// known point of the temporary file's writing.
TEST(CacheFileReplace, DISABLED_SaveKilledAtTheSizeLimit) {
  const char* path = getenv(kKilledSaveVariable);
  ASSERT_NE(path, nullptr);
  ReplacedFrame saving(20, 3000);
  signal(SIGXFSZ, [](int) { raise(SIGKILL); });
  struct rlimit small;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &small), 0);
  small.rlim_cur = 5000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  _exit(exportEkv(path, saving.frame.get(), kMask));
}

// Starts that child as a new run of this program: a child of fork() alone would start with the locks that
// other threads of this process (the job threads) held at that moment, and could wait for them for ever.
pid_t startKilledSave(const std::string& path) {
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=CacheFileReplace.DISABLED_SaveKilledAtTheSizeLimit";
  std::string disabled = "--gtest_also_run_disabled_tests";
  std::vector<char*> argv = {program.data(), filter.data(), disabled.data(), nullptr};
  std::string variable = std::string(kKilledSaveVariable) + "=" + path;
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
  envp.push_back(variable.data());
  envp.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // Its test report would only interleave with this program's.
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, 1);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return child;
}

// A save killed while it writes leaves the frame's name as it was: no file at all for a frame saved for the
// first time, the previous frame whole for one saved again; beside it only the temporary file, which the
// next run's start takes away.
TEST(CacheFileReplace, AKilledSaveLeavesTheNameAsItWas) {
  for (const bool savedBefore : {false, true}) {
    SCOPED_TRACE(savedBefore ? "saved before" : "first save");
    TempDir dir;
    const std::string path = dir.file("flow_0012.ekv");
    ReplacedFrame old(8, 100), next(20, 3000);
    if (savedBefore) {
      ASSERT_EQ(exportEkv(path.c_str(), old.frame.get(), kMask), CacheResult::kOk);
    }
    const Bytes before = savedBefore ? readBytes(path) : Bytes();

    const pid_t child = startKilledSave(path);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    const std::vector<std::string> temporaries =
        namesStartingWith(dir.path, "flow_0012.ekv." + std::to_string(child) + ".");
    ASSERT_EQ(temporaries.size(), 1u);
    std::vector<std::string> expected = {"flow_0012.ekv", temporaries.front()};
    if (!savedBefore) expected.erase(expected.begin());
    EXPECT_EQ(filesIn(dir.path), expected);
    if (savedBefore) {
      EXPECT_EQ(readBytes(path), before);
      EXPECT_TRUE(old.heldBy(path));
    }

    EXPECT_EQ(removeEndedWritersCacheTemporaries(dir.file("flow_####.ekv").c_str()), 1);
    expected.pop_back();
    EXPECT_EQ(filesIn(dir.path), expected);
    KestrixFrameData loaded;
    EXPECT_EQ(loaded.loadFromFile(path.c_str(), "", 0.0, true, false),
              savedBefore ? CacheResult::kOk : CacheResult::kNoFile);
    ASSERT_EQ(exportEkv(path.c_str(), next.frame.get(), kMask), CacheResult::kOk);
    EXPECT_TRUE(next.heldBy(path));
  }
}

// A save killed while it writes leaves its temporary file beside the frame file: the next save of that frame
// takes it away, and keeps the temporaries of writers that still run (this process, a running child) and
// those of other frames.
TEST(CacheFileReplace, TheNextSaveTakesAwayTheTemporaryOfAKilledSave) {
  TempDir dir;
  const std::string name = "flow_0007.ekv";
  const std::string path = dir.file(name);
  // Large enough that a save spends most of its time writing its temporary file.
  ReplacedFrame big(24, 400000);
  std::string leftover;
  pid_t killed = 0;
  for (int attempt = 0; attempt < 20 && leftover.empty(); ++attempt) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) exportEkv(path.c_str(), big.frame.get(), kMask);
    }
    const std::string prefix = name + "." + std::to_string(child) + ".";
    const auto start = std::chrono::steady_clock::now();
    while (namesStartingWith(dir.path, prefix).empty() &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
      usleep(100);
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The kill may land between two saves; then another child tries.
    const std::vector<std::string> left = namesStartingWith(dir.path, prefix);
    if (!left.empty()) {
      leftover = left.front();
      killed = child;
    }
  }
  ASSERT_FALSE(leftover.empty()) << "no save was cut short while it wrote";
  ASSERT_GT(killed, 0);

  // Temporaries of writers that still run: this process, and a child that waits.
  const std::string own = path + "." + std::to_string(getpid()) + ".4000000000.part";
  writeBytes(own, Bytes(16, 1));
  const pid_t waiting = fork();
  ASSERT_GE(waiting, 0);
  if (waiting == 0) {
    for (;;) pause();
  }
  const std::string running = path + "." + std::to_string(waiting) + ".3.part";
  writeBytes(running, Bytes(16, 2));
  // The killed writer's temporary of another frame, and names that are no temporary's.
  const std::string otherFrame = dir.file("flow_0008.ekv." + std::to_string(killed) + ".0.part");
  const std::string notOurs[] = {path + "." + std::to_string(killed) + ".x.part",
                                 path + "." + std::to_string(killed) + ".1.part.old", path + ".0.1.part"};
  writeBytes(otherFrame, Bytes(16, 3));
  for (const std::string& other : notOurs) writeBytes(other, Bytes(16, 4));

  ReplacedFrame next(8, 100);
  EXPECT_EQ(exportEkv(path.c_str(), next.frame.get(), kMask), CacheResult::kOk);
  EXPECT_TRUE(next.heldBy(path));
  EXPECT_FALSE(fileExists(dir.file(leftover))) << leftover;
  EXPECT_TRUE(namesStartingWith(dir.path, name + "." + std::to_string(killed) + ".").size() == 2);
  EXPECT_TRUE(fileExists(own));
  EXPECT_TRUE(fileExists(running));
  EXPECT_TRUE(fileExists(otherFrame));
  for (const std::string& other : notOurs) EXPECT_TRUE(fileExists(other)) << other;

  kill(waiting, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(waiting, &status, 0), waiting);
}

}  // namespace
