// The encrypted file stream: a scene file written through it and read back, in 64 KiB pieces. A stream is
// used by one thread at a time, so there is no parallel run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lmutils/base/PAESFileStream.h"

using namespace LmUtils;

namespace {

// Writing and reading must use the same key, so both take it from here.
const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Keep this a multiple of kPiece: 4,194,304 / 65,536 is exactly 64 writes, and the throughput
// figures assume that many bytes.
const int kFileSize = 4 << 20;
const int kPiece = 64 << 10;

// The process id keeps benchmark processes running side by side from sharing a file.
std::string benchPath() {
  return "/tmp/kyx-bench-xaes-" + std::to_string(getpid()) + ".xaes";
}

// The key is set before the file is created, and Close is inside, so a timed write covers the
// stream's whole life.
void writeFile(const std::string& path, const std::vector<uint8_t>& piece) {
  PAESFileStream stream;
  stream.setKey(kKey);
  stream.Create(path.c_str(), PFileStream::kCreateAlways);
  int32_t written = 0;
  for (int at = 0; at < kFileSize; at += kPiece) stream.Write(piece.data(), kPiece, written);
  stream.Close();
}

void BM_AESStreamWrite(benchmark::State& state) {
  const std::vector<uint8_t> piece(kPiece, 0x5A);
  const std::string path = benchPath();
  for (auto _ : state) writeFile(path, piece);
  unlink(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * kFileSize);
}
BENCHMARK(BM_AESStreamWrite)->Unit(benchmark::kMillisecond);

void BM_AESStreamRead(benchmark::State& state) {
  std::vector<uint8_t> piece(kPiece, 0x5A);
  const std::string path = benchPath();
  // Written once ahead of the timed loop, so that only opening, reading and decrypting are
  // measured.
  writeFile(path, piece);
  for (auto _ : state) {
    PAESFileStream stream;
    stream.setKey(kKey);
    stream.SetParams(path.c_str(), PFileStream::kAccessRead, 1, 0);
    stream.Open();
    int32_t read = 0;
    // Ends at the first read that reports an error or delivers no bytes.
    while (stream.Read(piece.data(), kPiece, read).head == nullptr && read > 0)
      benchmark::DoNotOptimize(piece.data());
  }
  unlink(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * kFileSize);
}
BENCHMARK(BM_AESStreamRead)->Unit(benchmark::kMillisecond);

}  // namespace
