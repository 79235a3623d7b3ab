// Bulk paths of the streams and the byte codecs: the scene-file writer pushes many small pieces through a
// write-mode buffered stream, readers pull small records through a read-mode one, and the product's memory
// stream carries whole frames.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kyxutils/KyxMemStream.h"
#include "lmutils/base/Base41.h"
#include "lmutils/base/Base64.h"
#include "lmutils/base/FarmHash.h"
#include "lmutils/base/PBufStream.h"
#include "lmutils/base/PBufferedStream.h"

using namespace LmUtils;

namespace {

// A stream that takes every write and keeps nothing, so that only the buffering is measured.
class Sink : public PStream {
 public:
  using PStream::WriteBuffer;
  ErrorCode Open() override { return ErrorCode(); }
  ErrorCode Close() override { return ErrorCode(); }
  ErrorCode Flush() override { return ErrorCode(); }
  // Accepts the full count every time, so the buffering stream above it never has to deal with a
  // short write.
  ErrorCode Write(const void* data, int32_t count, int32_t& written) override {
    benchmark::DoNotOptimize(data);
    position += count;
    // The size is a high-water mark: after 100 bytes, a seek to 40 and a write of 20 leave
    // position 60 and size 100.
    size = position > size ? position : size;
    written = count;
    return ErrorCode();
  }
  // Sends the text without its terminating zero. The two-argument overload it calls is visible
  // only through the using declaration, since this override would otherwise hide it.
  ErrorCode WriteBuffer(const char* text) override { return WriteBuffer(text, int32_t(strlen(text))); }
  ErrorCode Read(void*, int32_t, int32_t& read) override {
    read = 0;
    return ErrorCode();
  }
  // No range check: a position past the end is kept, and the size follows only at the next write.
  ErrorCode Seek(int64_t to) override {
    position = to;
    return ErrorCode();
  }
  ErrorCode SeekOff(int64_t offset) override { return Seek(position + offset); }
  // The offset is added to the size, so going back from the end takes a negative value: size 100
  // and -10 give 90.
  ErrorCode SeekEnd(int64_t offset) override { return Seek(size + offset); }
  int64_t GetSize() override { return size; }
  int64_t GetPosition() override { return position; }
  int IsEOF() override { return position >= size; }
  int32_t IsOpened() override { return 1; }

  int64_t position = 0;
  int64_t size = 0;
};

// The first term repeats every 256 bytes; the shifted one changes the pattern every 512, so byte 0
// is 0 and byte 512 is 1.
std::vector<uint8_t> bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + (i >> 9));
  return v;
}

}  // namespace

static void bufferedWriteOfSmallPieces(benchmark::State& state) {
  const int32_t piece = int32_t(state.range(0));
  const std::vector<uint8_t> data = bytes(piece);
  constexpr int64_t kTotal = 16 << 20;
  for (auto _ : state) {
    Sink sink;
    PBufferedStream s(PBufferedStream::kModeWrite, &sink, 0x100000);
    int32_t written = 0;
    // Only whole pieces are written, so a size that does not divide kTotal, such as 200, runs
    // slightly past it.
    for (int64_t done = 0; done < kTotal; done += piece) s.Write(data.data(), piece, written);
    // Pushes out what is still buffered, so that the cost of the last part is timed as well.
    s.Flush();
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(bufferedWriteOfSmallPieces)->Arg(16)->Arg(200)->Arg(65536);

static void bufferedReadOfSmallRecords(benchmark::State& state) {
  const int32_t record = int32_t(state.range(0));
  std::vector<uint8_t> data = bytes(16 << 20);
  std::vector<uint8_t> out(record);
  for (auto _ : state) {
    PBufStream file;
    file.setBuffer(data.data(), int32_t(data.size()));
    file.Open();
    PBufferedStream s(PBufferedStream::kModeRead, &file, 0x10000);
    int32_t read = 0;
    // A short read ends the loop. The 16 MiB divide evenly by each record size, so with 4096 there
    // are 4096 full reads and then one that finds nothing left.
    do {
      s.Read(out.data(), record, read);
    } while (read == record);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}
BENCHMARK(bufferedReadOfSmallRecords)->Arg(4)->Arg(64)->Arg(4096);

static void memStreamWriteThenRead(benchmark::State& state) {
  const int32_t piece = int32_t(state.range(0));
  const std::vector<uint8_t> data = bytes(piece);
  std::vector<uint8_t> out(piece);
  constexpr int64_t kTotal = 16 << 20;
  for (auto _ : state) {
    KYXUtils::KyxMemStream s;
    s.create();
    int32_t count = 0;
    for (int64_t done = 0; done < kTotal; done += piece) s.Write(data.data(), piece, count);
    // Writing leaves the position at the end; without going back to the start the reads would find
    // no data.
    s.Seek(0);
    do {
      s.Read(out.data(), piece, count);
    } while (count == piece);
  }
  // Doubled because every byte goes through the stream twice, once in and once out.
  state.SetBytesProcessed(state.iterations() * kTotal * 2);
}
BENCHMARK(memStreamWriteThenRead)->Arg(64)->Arg(4096);

static void farmHashOfKeys(benchmark::State& state) {
  const std::vector<uint8_t> data = bytes(size_t(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(farmHash64(reinterpret_cast<const char*>(data.data()), data.size()));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// Covers a key short enough for FarmHash's small-input path and two beyond 64 bytes, which it
// takes in blocks.
BENCHMARK(farmHashOfKeys)->Arg(12)->Arg(200)->Arg(4096);

static void base64EncodeThenDecode(benchmark::State& state) {
  const std::vector<uint8_t> data = bytes(1 << 20);
  std::vector<char> text(size_t(base64EncodedLength(int(data.size()))));
  for (auto _ : state) {
    // Decoding overwrites the text in place, so it must be encoded afresh in every iteration; this
    // is why the two are timed as a pair.
    base64Encode(data.data(), int(data.size()), text.data(), text.size(), '+', '/', '=');
    benchmark::DoNotOptimize(base64DecodeInPlace(text.data(), int(text.size())));
  }
  // Counts the source bytes once per pair, not the longer text.
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}
BENCHMARK(base64EncodeThenDecode);

static void base41EncodeThenDecode(benchmark::State& state) {
  const std::vector<uint8_t> data = bytes(1 << 20);
  // Two bytes become three characters, as 41 cubed is 68,921 and covers all 65,536 byte pairs. The
  // 1,048,576 bytes need 1,572,864 characters, plus one that the decoding call leaves out. The sum
  // relies on an even byte count.
  std::vector<char> text(data.size() / 2 * 3 + 1);
  std::vector<uint8_t> back(data.size());
  for (auto _ : state) {
    hex2str(data.data(), int32_t(data.size()), text.data(), int32_t(text.size()));
    str2hex(text.data(), int32_t(text.size() - 1), back.data(), int32_t(back.size()));
  }
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}
BENCHMARK(base41EncodeThenDecode);
