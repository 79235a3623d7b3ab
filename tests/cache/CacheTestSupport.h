// Frames with known contents, temporary folders, file bytes and a short clock for the cache-file tests.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cache/CacheFileLock.h"
#include "kyxutils/LogTestSupport.h"
#include "cache/KestrixFramePartSys.h"
#include "sim/core/compress/CompressGridChannel.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/compress/SGCompressor.h"

namespace CacheTest {

using Bytes = std::vector<uint8_t>;

// A folder of its own under /tmp, removed with the object.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/kyx-cache-XXXXXX";
    if (mkdtemp(pattern)) path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string file(const std::string& name) const { return path + "/" + name; }

  std::string path;
};

inline Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

template <class T>
T valueAt(const Bytes& bytes, size_t at) {
  T value;
  memcpy(&value, bytes.data() + at, sizeof(T));
  return value;
}

template <class T>
void putAt(Bytes& bytes, size_t at, T value) {
  memcpy(bytes.data() + at, &value, sizeof(T));
}

// Appends plain values, for files built by hand.
struct ByteWriter {
  template <class T>
  ByteWriter& put(const T& value) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof(T));
    return *this;
  }
  ByteWriter& raw(const void* data, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + count);
    return *this;
  }
  ByteWriter& text(const char* s) { return raw(s, strlen(s)); }
  ByteWriter& string(const char* s) {
    put(int32_t(strlen(s)));
    return text(s);
  }
  size_t size() const { return bytes.size(); }

  Bytes bytes;
};

// The pauses the cache-file waits ask for, with a short clock in place of Sleep.
struct ShortClock {
  ShortClock() {
    pauses().clear();
    setCacheRetrySleep(&record);
  }
  ~ShortClock() { setCacheRetrySleep(nullptr); }
  static std::vector<DWORD>& pauses() {
    static std::vector<DWORD> list;
    return list;
  }
  static void record(DWORD ms) {
    pauses().push_back(ms);
    Sleep(1);
  }
};

using KyxTest::logMark;
using KyxTest::logSince;

// Grid values of a channel: a smooth ramp, or packed colour words for channel 18.
inline std::vector<float> channelValues(int channel, int64_t cells) {
  std::vector<float> values(static_cast<size_t>(cells));
  for (int64_t i = 0; i < cells; ++i) {
    if (channel == GridChannels::ChRGB32) {
      const uint32_t word = uint32_t((i * 37) & 255) << 16 | uint32_t((i * 11) & 255) << 8 | uint32_t(i & 255);
      memcpy(&values[size_t(i)], &word, 4);
    } else {
      values[size_t(i)] = std::sin(float(i) * 0.01f + float(channel)) * float(channel + 1);
    }
  }
  return values;
}

// A frame as the solver's export leaves it: header values, the grid channels' compressed records with their
// ranges, and particle systems with compressed channels (system 0 also with one channel that holds only
// decompressed data).
inline std::unique_ptr<KestrixFrameData> makeFrame(int nx, int ny, int nz, const std::vector<int>& gridChannels,
                                                   int particles) {
  auto frame = std::make_unique<KestrixFrameData>();
  KestrixFrameData& f = *frame;
  const int32_t box[6] = {0, 0, 0, nx, ny, nz};
  memcpy(f.gridBox, box, sizeof(box));
  for (int i = 0; i < 12; ++i) f.gridTransform[i] = float(i) * 0.25f + 1.0f;
  f.frameNumber = 12;
  f.frameDuration = 1.0f / 24.0f;
  f.dt = 0.0125f;
  for (int i = 0; i < KestrixFrameDataMinimal::kStatsBytes; ++i) f.stats[i] = uint8_t(i * 7 + 3);
  for (int m = 0; m < 2; ++m) {
    for (int i = 0; i < 12; ++i) f.gridMotion[m][i] = float(m * 12 + i) * 0.5f;
  }
  for (int i = 0; i < 12; ++i) f.placementTransform[i] = float(i) - 5.0f;
  for (int i = 0; i < 6; ++i) f.expansionRatios[i] = float(i) * 0.125f;
  f.versionText = "* Kestrix 2.0 test";
  f.particleBounds[0] = -1.0f;
  f.particleBounds[3] = 11.0f;

  const int64_t cells = int64_t(nx) * ny * nz;
  SGCompressor<1> compressor;
  KYXUtils::KyxArray<uint8_t, int64_t> scratch;
  for (int channel : gridChannels) {
    const std::vector<float> values = channelValues(channel, cells);
    GridChannelProxy<float> handle;
    EXPECT_TRUE(handle.allocate(box, GridChannelProxy<float>::kIdentity));
    memcpy(handle.getDenseData(), values.data(), values.size() * 4);
    float lo = FLT_MAX, hi = -FLT_MAX;
    for (float v : values) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    f.channels[channel].min = lo;
    f.channels[channel].max = hi;
    EXPECT_TRUE(compressGridChannelEKV(f, channel, 16, 5000, compressor, handle, scratch));
    f.channelMask |= 1u << channel;
  }
  f.channels[GridChannels::ChSpeed].min = 0.5f;
  f.channels[GridChannels::ChSpeed].max = 7.5f;

  if (particles > 0) {
    f.setParticleSystemCount(2);
    KestrixFramePartSys* liquid = getFramePartSys(f, 0);
    liquid->name = "Liquid";
    liquid->count = particles;
    liquid->kind = 0x40000;
    liquid->counter = 0x123456789LL;
    KYXUtils::KyxArray<uint8_t, int64_t> source;
    EXPECT_TRUE(source.setSize(int64_t(particles) * 12, nullptr, true));
    float* position = reinterpret_cast<float*>(source.data);
    for (int i = 0; i < particles * 3; ++i) position[i] = float(i % 97) * 0.5f;
    EXPECT_TRUE(liquid->compressChannel(0, 1, 6, source, 3));
    EXPECT_TRUE(liquid->compressChannel(1, 2, 16, source, 3));
    std::vector<int64_t> ids(static_cast<size_t>(particles));
    for (int i = 0; i < particles; ++i) ids[size_t(i)] = int64_t(i) * 3 + 1;
    KYXUtils::KyxArray<uint8_t, int64_t> idBytes;
    EXPECT_TRUE(idBytes.setSize(int64_t(particles) * 8, nullptr, true));
    memcpy(idBytes.data, ids.data(), ids.size() * 8);
    EXPECT_TRUE(liquid->compressChannel(10, 0, 0, idBytes, 2));
    // Age with decompressed data only.
    std::vector<float> age(static_cast<size_t>(particles));
    for (int i = 0; i < particles; ++i) age[size_t(i)] = float(i) * 0.01f;
    EXPECT_TRUE(liquid->setChannelData(3, age.data(), -1));
    liquid->channelMask = 0x40b;

    KestrixFramePartSys* foam = getFramePartSys(f, 1);
    foam->name = "Foam";
    foam->count = 0;
    foam->kind = 0x10000;
  }
  return frame;
}

// The grid records of a frame before it is written, as one packed buffer in a frame of their own: what the
// reader should give back.
inline std::unique_ptr<KestrixFrameData> packedCopy(const KestrixFrameData& frame) {
  auto copy = std::make_unique<KestrixFrameData>();
  std::vector<int32_t> packed;
  for (const auto& record : frame.compressedChannels) packed.insert(packed.end(), record.data, record.data + record.count);
  copy->packedGridData = static_cast<int32_t*>(malloc(std::max<size_t>(packed.size(), 1) * 4));
  if (!packed.empty()) memcpy(copy->packedGridData, packed.data(), packed.size() * 4);
  copy->packedGridLength = int64_t(packed.size());
  memcpy(copy->gridBox, frame.gridBox, sizeof(frame.gridBox));
  memcpy(copy->gridTransform, frame.gridTransform, sizeof(frame.gridTransform));
  copy->channelMask = frame.channelMask;
  copy->fileVersion = 7;
  return copy;
}

// The byte position of a marker chunk's id in a version 4+ file; 0 when there is none.
inline size_t findMarker(const Bytes& file, int32_t id) {
  const int64_t dataOffset = valueAt<int64_t>(file, file.size() - 20);
  size_t at = size_t(dataOffset) + 4;
  while (at + 4 <= file.size()) {
    const int32_t chunk = valueAt<int32_t>(file, at);
    if (chunk == 9999999) return 0;
    if (chunk == id) return at;
    at += 12 + size_t(valueAt<int64_t>(file, at + 4));
    if (chunk == 1000) at += 4;
  }
  return 0;
}

}  // namespace CacheTest
