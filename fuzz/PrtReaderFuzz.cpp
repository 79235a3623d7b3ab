// libFuzzer target: the PRT reader on mutated PRT files, which any program may have written. Every input is
// written to a file of its own and loaded; a file that loads then has every channel of every particle read,
// which is where its definitions' offsets and sizes are put to use. The file is removed after every input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cache/PrtIO.h"
#include "lmutils/base/Utf.h"

namespace {

// Reading is linear in the particles; past this many the fuzzer stops at the load, whose checks are what it
// tests.
const int64_t kMaxParticles = int64_t(1) << 16;

std::string inputPath() {
  static const std::string path = "/tmp/kyx-fuzz-prt-" + std::to_string(getpid()) + ".prt";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = inputPath();
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return 0;
  const bool written = fwrite(data, 1, size, file) == size;
  fclose(file);
  if (written) {
    PrtIO::PRTData prt;
    LmUtils::Utf8ToWide wide(path.c_str());
    if (PrtIO::loadPRTFile(prt, wide.get()) && prt.count <= kMaxParticles) {
      // The largest value a channel can hand out: arity values of 8 bytes.
      for (int32_t d = 0; d < prt.definitions.count; ++d) {
        const int32_t arity = prt.definitions[d].arity;
        if (arity > 1024) continue;
        std::string value(size_t(arity) * 8, '\0');
        for (int64_t i = 0; i < prt.count; ++i) PrtIO::readParticleChannel(prt, d, i, value.data());
      }
    }
  }
  unlink(path.c_str());
  return 0;
}
