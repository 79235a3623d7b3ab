/*
 * Turns a list of channels and a fill callback into a complete file image: header, channel
 * definitions, then the particle records, packed without gaps and compressed by zlib as one
 * stream. The remaining fields of File make one part disagree with the rest, so that a test can
 * hand the reader a damaged file. build only returns the bytes, and write puts them on disk.
 */
#pragma once
// PRT files built byte by byte from the format's description, for the PRT reader's tests.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace PrtTest {

struct Channel {
  std::string name;
  int32_t type;  // 3 float16, 4 float32, 2 int64
  int32_t arity;
};

// count particles; fill(i, channel, component) gives each value, written in the channel's type.
struct File {
  std::vector<Channel> channels;
  int64_t count = 0;
  // 32 bytes of name plus three 4-byte integers. Another value changes only the number in the
  // header, since build still writes 44-byte definitions.
  int32_t definitionLength = 44;
  bool wrongMagic = false;
  // Added to the first channel's offset.
  int32_t offsetShift = 0;
  // Particle count written in the header in place of count, when not 0.
  int64_t claimedCount = 0;
  bool cutInHalf = false;

  // Values too small for a normal half become signed zero and those too large become infinity.
  // 1.0f has exponent 127, rebiased to 15, giving 0x3C00.
  static uint16_t half(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    int32_t exponent = int32_t((bits >> 23) & 0xFF) - 127 + 15;
    uint32_t mantissa = bits & 0x7FFFFFu;
    if (exponent <= 0) return uint16_t(sign);
    if (exponent >= 31) return uint16_t(sign | 0x7C00u);
    // Round to nearest.
    mantissa += 0x1000u;
    // Rounding carried out of the mantissa: 0x7FFFFF + 0x1000 sets bit 23, so the value moves up
    // to the next power of two.
    if (mantissa & 0x800000u) {
      mantissa = 0;
      ++exponent;
    }
    return uint16_t(sign | (uint32_t(exponent) << 10) | (mantissa >> 13));
  }
  static int32_t bytesOf(int32_t type) { return type == 3 ? 2 : type == 4 ? 4 : 8; }

  template <class Fill>
  std::vector<uint8_t> build(Fill fill) const {
    std::vector<uint8_t> out;
    auto raw = [&out](const void* p, size_t n) {
      out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    auto put32 = [&raw](int32_t v) { raw(&v, 4); };
    const uint8_t magic[8] = {0xC0, 'P', uint8_t(wrongMagic ? 'X' : 'R'), 'T', 0x0D, 0x0A, 0x1A, 0x0A};
    raw(magic, 8);
    // Header length: 8 + 4 + 32 + 4 + 8 bytes, up to and including the particle count.
    put32(56);
    char format[32] = "Extensible Particle Format";
    raw(format, 32);
    put32(1);
    const int64_t written = claimedCount ? claimedCount : count;
    raw(&written, 8);
    put32(4);
    put32(int32_t(channels.size()));
    put32(definitionLength);
    int32_t offset = 0;
    std::vector<int32_t> offsets;
    for (size_t c = 0; c < channels.size(); ++c) {
      char name[32] = {};
      std::strncpy(name, channels[c].name.c_str(), 31);
      raw(name, 32);
      put32(channels[c].type);
      put32(channels[c].arity);
      put32(offset + (c == 0 ? offsetShift : 0));
      // The unshifted offset is kept for placing the data, so offsetShift falsifies only the
      // header.
      offsets.push_back(offset);
      offset += bytesOf(channels[c].type) * channels[c].arity;
    }
    std::vector<uint8_t> records(size_t(count) * size_t(offset));
    for (int64_t i = 0; i < count; ++i)
      for (size_t c = 0; c < channels.size(); ++c)
        for (int32_t k = 0; k < channels[c].arity; ++k) {
          // With a float32 channel of arity 3 before a single int64, a record is 20 bytes and
          // particle 2's int64 starts at 2 * 20 + 12 = 52.
          uint8_t* at = records.data() + size_t(i) * size_t(offset) + size_t(offsets[c]) +
                        size_t(k) * size_t(bytesOf(channels[c].type));
          const double v = fill(i, c, k);
          if (channels[c].type == 3) {
            const uint16_t h = half(float(v));
            std::memcpy(at, &h, 2);
          } else if (channels[c].type == 4) {
            const float f = float(v);
            std::memcpy(at, &f, 4);
          } else {
            const int64_t n = int64_t(v);
            std::memcpy(at, &n, 8);
          }
        }
    // compress replaces this upper bound with the length really written, which the resize below
    // depends on.
    uLongf size = compressBound(uLong(records.size()));
    std::vector<uint8_t> z(size);
    compress(z.data(), &size, records.data(), uLong(records.size()));
    z.resize(cutInHalf ? size / 2 : size);
    raw(z.data(), z.size());
    return out;
  }
};

inline void write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // KYX_PRT_SEED_DIR collects the files as seeds of the PRT reader's fuzz target.
  if (const char* seeds = std::getenv("KYX_PRT_SEED_DIR")) {
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    std::ofstream seed(std::string(seeds) + "/reader_" + name, std::ios::binary | std::ios::trunc);
    seed.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
}

}  // namespace PrtTest
