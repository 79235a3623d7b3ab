// libFuzzer target: the encrypted stream's reader on mutated XAES files. Each input is written to a file of
// its own, opened, and unlinked at once (the open stream keeps reading it), so no file is left behind; the
// stream is then read through in uneven pieces with seeks from the start, the current position and the end.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "lmutils/base/PAESFileStream.h"

namespace {

// The key the seed corpus was written with.
const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

std::string inputPath() {
  static const std::string path = "/tmp/kyx-fuzz-xaes-" + std::to_string(getpid()) + ".xaes";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = inputPath();
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return 0;
  const bool written = fwrite(data, 1, size, file) == size;
  fclose(file);
  if (!written) {
    unlink(path.c_str());
    return 0;
  }

  LmUtils::PAESFileStream stream;
  stream.setKey(kKey);
  stream.SetParams(path.c_str(), LmUtils::PFileStream::kAccessRead, 1, 0);
  const LmUtils::ErrorCode opened = stream.Open();
  unlink(path.c_str());
  if (opened.head != nullptr) return 0;

  const int64_t length = stream.GetSize();
  if (length < 0) __builtin_trap();
  // The read sizes below run from 1 to 89 bytes.
  uint8_t buffer[96];
  int32_t read = 0;
  int64_t total = 0;
  for (int step = 1; stream.Read(buffer, step, read).head == nullptr && read > 0; step = step % 77 + 13) {
    total += read;
  }
  if (total != length) __builtin_trap();
  stream.Seek(length / 3);
  stream.Read(buffer, sizeof buffer, read);
  stream.SeekOff(5);
  stream.Read(buffer, sizeof buffer, read);
  stream.SeekEnd(-7);
  stream.Read(buffer, sizeof buffer, read);
  stream.Seek(-3);
  stream.Read(buffer, sizeof buffer, read);
  stream.Close();
  return 0;
}
