// The cache-reader fuzz target over its corpus: the writer's seeds and the reproducers of every fault it found
// run clean (the sanitizer builds make any fault fatal) and leave nothing in the temporary folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// The temporary files whose names carry this process's id.
std::vector<std::string> leftovers() {
  std::vector<std::string> found;
  const std::string pid = std::to_string(getpid());
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    const std::string name = entry.path().filename();
    if (name.find("kyx-fuzz") != std::string::npos && name.find(pid) != std::string::npos) found.push_back(name);
  }
  return found;
}

TEST(CacheReaderFuzz, CorpusRunsCleanAndLeavesNothingBehind) {
  LLVMFuzzerInitialize(nullptr, nullptr);
  int inputs = 0, reproducers = 0;
  for (const auto& entry : fs::directory_iterator(KYX_FUZZ_CORPUS)) {
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    ++inputs;
    if (entry.path().filename().string().rfind("repro-", 0) == 0) ++reproducers;
  }
  EXPECT_GE(inputs, 12);
  EXPECT_GE(reproducers, 8);
  // Empty and one-byte inputs as well.
  const uint8_t byte = 'E';
  EXPECT_EQ(LLVMFuzzerTestOneInput(&byte, 0), 0);
  EXPECT_EQ(LLVMFuzzerTestOneInput(&byte, 1), 0);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

}  // namespace
