// A run killed while it saves a frame for the first time, then a run over the same cache folder: every frame
// name there holds a frame the cache reader loads, and no temporary file stays behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/core/frame/KestrixFrameData.h"
#include "tests/max/plugin/HostScript.h"

namespace {

namespace fs = std::filesystem;

// The system calls that put a saved frame in place: its temporary file takes the frame's name.
const long kRenames[] = {
#ifdef __NR_rename
    __NR_rename,
#endif
    __NR_renameat, __NR_renameat2};
const int kRenameCount = int(std::size(kRenames));

// A filter under which every rename waits for an answer of the filter's listener. The host keeps the listener
// open and never reads it, so its first rename waits until the host is killed: the host stands still at the
// moment its first save is written and not yet in place, however fast or slow it runs.
struct RenameHold {
  RenameHold() {
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (int i = 0; i < kRenameCount; ++i) {
      program.push_back(
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(kRenames[i]), uint8_t(kRenameCount - i), 0));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    filter = {static_cast<unsigned short>(program.size()), program.data()};
  }
  RenameHold(const RenameHold&) = delete;
  RenameHold& operator=(const RenameHold&) = delete;

  // In the child, just before it becomes the host; only system calls, as a child of a fork must.
  bool install() const {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    const long listener =
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter);
    return listener >= 0 && fcntl(int(listener), F_SETFD, 0) == 0;
  }

  std::vector<sock_filter> program;
  sock_fprog filter{};
};

const int kNoHold = 77;

// The host started on the script as HostScript::run starts it, its output in a file, its renames held.
pid_t startHeldHost(const fs::path& script, const fs::path& root, const RenameHold& hold) {
  std::string host = std::string(KYX_HOST_BIN_DIR) + "/kestrix-host";
  std::string plugin = "-p", library = "kestrix.dll", scriptText = script.string();
  std::vector<char*> argv = {host.data(), plugin.data(), library.data(), scriptText.data(), nullptr};
  std::vector<std::string> settings = {"KYX_DRIVE_ROOT=" + root.string(), "TMPDIR=" + root.string()};
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("KYX_DRIVE_ROOT=", 0) != 0 && entry.rfind("TMPDIR=", 0) != 0) envp.push_back(*e);
  }
  for (std::string& s : settings) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string output = (root / "host-output.txt").string();

  const pid_t child = fork();
  if (child != 0) return child;
  const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
  if (!hold.install()) _exit(kNoHold);
  execve(host.c_str(), argv.data(), envp.data());
  _exit(127);
}

// Whether a thread of the process stands in a rename; /proc shows a waiting thread's system call number
// first.
bool standsInRename(pid_t pid) {
  std::error_code ignored;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    std::ifstream in(task.path() / "syscall");
    long call = -1;
    if (!(in >> call)) continue;
    for (long rename : kRenames) {
      if (call == rename) return true;
    }
  }
  return false;
}

// Waits until the host's first rename holds it, then kills it (SIGKILL). False with the status when the host
// ended first.
bool killAtFirstRename(pid_t host, int& status) {
  for (;;) {
    if (waitpid(host, &status, WNOHANG) == host) return false;
    if (standsInRename(host)) break;
    usleep(1000);
  }
  kill(host, SIGKILL);
  return waitpid(host, &status, 0) == host && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// What in the folder breaks the rule that a frame name holds a complete frame or does not exist: files that
// are no frame's ("Plume_####.ekv"), and frame files the cache reader does not load, with its code.
std::vector<std::string> faultsIn(const fs::path& folder) {
  std::vector<std::string> faults;
  for (const std::string& name : namesIn(folder)) {
    const bool frameName = name.size() == 14 && name.rfind("Plume_", 0) == 0 && name.substr(10) == ".ekv";
    if (!frameName) {
      faults.push_back(name);
      continue;
    }
    KestrixFrameData frame;
    const int result = frame.loadFromFile((folder / name).c_str(), "", 0.0, false, false);
    if (result != 0) {
      faults.push_back(name + " (" + std::to_string(fs::file_size(folder / name)) +
                       " bytes) loads with code " + std::to_string(result));
    }
  }
  return faults;
}

// The plume of the examples in a small grid, saving frames first to last.
std::string plumeScript(int first, int last) {
  return R"(
ball = Sphere radius:2 segs:16 pos:[0,0,3] name:"Ball"
src = KYXSource name:"BallSource"
src.sources = #(ball)
src.temperature = 1200
src.smoke = 1
sim = FireSmokeSim name:"Plume"
sim.cellsz = 0.5
sim.xc = 24; sim.yc = 16; sim.zc = 32
sim.start_from_timeline = false; sim.stop_from_timeline = false
sim.startframe = )" +
         std::to_string(first) + "; sim.stopframe = " + std::to_string(last) + R"(
sim.simoutput = "C:\\kyx\\plume\\Plume_####.ekv"
A_StartSim sim
A_Wait sim
format "done: %\n" sim.name
)";
}

class KilledSave : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("kyx-killed-save-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root;
};

TEST_F(KilledSave, ARunKilledInItsFirstSaveLeavesNoFrameThatFailsToLoad) {
  const fs::path folder = root / "kyx" / "plume";
  const fs::path first = root / "first.ms", later = root / "later.ms";
  std::ofstream(first) << plumeScript(0, 3);
  std::ofstream(later) << plumeScript(5, 6);

  const RenameHold hold;
  const pid_t host = startHeldHost(first, root, hold);
  ASSERT_GT(host, 0);
  int status = 0;
  if (!killAtFirstRename(host, status)) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoHold) GTEST_SKIP() << "renames cannot be held here";
    std::ifstream in(root / "host-output.txt");
    FAIL() << "the host ended (status " << status << ") before it saved a frame:\n"
           << std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Killed with frame 0 written beside its name: its temporary file, and nothing under the name.
  const std::string temporaryPrefix = "Plume_0000.ekv." + std::to_string(host) + ".";
  const std::vector<std::string> left = namesIn(folder);
  ASSERT_EQ(std::count_if(left.begin(), left.end(),
                          [&](const std::string& name) { return name.rfind(temporaryPrefix, 0) == 0; }),
            1)
      << ::testing::PrintToString(left);
  EXPECT_EQ(left.size(), 1u) << ::testing::PrintToString(left);

  // A run of later frames over the same folder takes the killed save's temporary away.
  const HostScript::HostOutput r = HostScript::run(later, root);
  ASSERT_EQ(r.status, 0) << (r.lines.empty() ? "" : r.lines.back());
  EXPECT_EQ(faultsIn(folder), std::vector<std::string>{});
  EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"Plume_0005.ekv", "Plume_0006.ekv"}));
}

}  // namespace
