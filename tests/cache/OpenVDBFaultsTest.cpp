// Damaged OpenVDB files against the import of the real openvdbio library: files rebuilt from a valid export
// with the bytes changed that crashed or stalled the OpenVDB reader, a huge descriptor name, thousands of
// mutated exports, and a file whose unmapped grid is damaged. Each import answers an error code quickly and
// logs what is wrong; nothing of a damaged grid is read by OpenVDB. (The sanitizer build runs these as well,
// with failed allocations returning null.)
#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CacheTestSupport.h"
#include "VdbTestSupport.h"
#include "cache/CacheIO.h"
#include "kyxutils/LogTestSupport.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/frame/OpenVDBIO.h"
#include "sim/core/grid/GridChannels.h"

namespace {

using CacheTest::Bytes;
using Clock = std::chrono::steady_clock;

// A frame of the channels given over n x n x n cells, holding a block of values away from its corners.
Bytes exportedFrame(const std::string& path, const std::vector<int>& channels, int n) {
  KestrixFrameData frame;
  const int32_t box[6] = {0, 0, 0, n, n, n + 2};
  memcpy(frame.gridBox, box, sizeof(box));
  const float transform[12] = {4, 0, 0, 0, 4, 0, 0, 0, 4, 6, 5, 0};
  memcpy(frame.gridTransform, transform, sizeof(transform));
  for (int c : channels) {
    GridChannelProxy<float>& h = frame.channels[c];
    EXPECT_TRUE(h.allocate(box, transform));
    float* v = h.getDenseData();
    for (int z = 0, i = 0; z < box[5]; ++z)
      for (int y = 0; y < box[4]; ++y)
        for (int x = 0; x < box[3]; ++x, ++i) {
          v[i] = x > 2 && x < n - 2 && y > 1 && z > 3 ? float(c) + 0.01f * float(i % 13) : 0.0f;
        }
    frame.channelMask |= GridChannels::mask(c);
  }
  EXPECT_EQ(exportVDBFrame(path.c_str(), &frame, frame.channelMask, nullptr), 0);
  return CacheTest::readBytes(path);
}

class OpenVDBFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    freeFieldIODll();
    ASSERT_EQ(loadFieldIODll(2, nullptr, "kyx"), 2);
    mapping = CacheIO::getDefaultExportMapping().c_str();
  }
  void TearDown() override { freeFieldIODll(); }

  // Imports the bytes whole and header-only and asks for their channels; the slower import's seconds go to
  // `seconds`, the whole import's code is the result. A frame that loads has its channels read.
  int importBytes(const Bytes& bytes, double& seconds, int* headerCode = nullptr) {
    const std::string path = dir.file("damaged.vdb");
    CacheTest::writeBytes(path, bytes);
    Clock::time_point start = Clock::now();
    int code = 0;
    {
      KestrixFrameData frame;
      code = importVDBFrame(path.c_str(), &frame, mapping.c_str(), false, nullptr);
      if (code == 0) {
        for (int c = 0; c < GridChannels::kExpandedCount; ++c) {
          float lo = FLT_MAX, hi = -FLT_MAX;
          frame.getChannelMinMax(c, lo, hi);
        }
      }
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    KestrixFrameData header;
    const int header_ = readCacheFileHeader(path.c_str(), &header, mapping.c_str());
    if (headerCode) *headerCode = header_;
    KYXUtils::KyxArray<CacheIO::AvailableChannels> offered;
    getOpenVDBIOEntries().GetAvailableChannels(path.c_str(), &offered);
    seconds = std::max(seconds, std::chrono::duration<double>(Clock::now() - start).count());
    return code;
  }

  CacheTest::TempDir dir;
  std::string mapping;
};

// The first leaf buffer's value chunk of a grid: its int64 size after the leaf's mask and value header.
size_t firstLeafChunk(const VdbTest::GridParts& g) {
  return size_t(g.blockPos) + 64 + 1;
}
// The upper internal node's value chunk: after the tree's buffer count, background, tile and child counts,
// the child's origin and the node's two masks and value header.
size_t upperNodeChunk(const VdbTest::GridParts& g) {
  return g.topologyAt + 4 + 4 + 8 + 12 + 2 * 4096 + 1;
}

// The first lower internal node's value chunk: after the upper node's chunk, the node's two masks and value
// header.
size_t lowerNodeChunk(const Bytes& bytes, const VdbTest::GridParts& g) {
  const size_t upper = upperNodeChunk(g);
  const int64_t size = CacheTest::valueAt<int64_t>(bytes, upper);
  return upper + 8 + size_t(size > 0 ? size : -size) + 2 * 512 + 1;
}

const VdbTest::GridParts::Meta* metaNamed(const VdbTest::GridParts& g, const std::string& name) {
  for (const auto& m : g.metadata) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

// The faults of the OpenVDB 10 reader that mutated exports run into, each rebuilt from a valid export with
// the byte that caused it changed. What the reader did with each, before the import walked the file first, is
// noted with the case. A header-only read walks a grid's head but not its tree, so a damaged tree leaves it
// unharmed.
TEST_F(OpenVDBFaults, EachCrashOfTheOpenVDBReaderIsRefusedWithAnErrorCode) {
  const Bytes valid = exportedFrame(dir.file("valid.vdb"),
                                    {GridChannels::ChT, GridChannels::ChSmoke, GridChannels::ChVelX,
                                     GridChannels::ChVelY, GridChannels::ChVelZ},
                                    12);
  const VdbTest::FileParts parts = VdbTest::fileParts(valid);
  ASSERT_EQ(parts.grids.size(), 5u);
  const VdbTest::GridParts& smoke = parts.grids[1];
  ASSERT_EQ(smoke.name, "Smoke_kyx");
  const VdbTest::GridParts::Meta* delayed = metaNamed(smoke, "file_delayed_load");
  ASSERT_NE(delayed, nullptr);
  const struct {
    const char* what;
    size_t at;
    uint8_t value;
    int headerCode;
    const char* logged;
  } cases[] = {
      // A stored chunk that claims more bytes than its leaf holds: bloscFromStream read them over the leaf's
      // buffer and the heap broke (glibc: "free(): invalid pointer" in readGrid; ASan: heap-buffer-overflow).
      {"leaf chunk size", firstLeafChunk(smoke) + 7, 0xFF, 0, "leaf stored chunk"},
      // A lower node's chunk shifted by 128 bytes: the next leaf's size is garbage (a segfault in
      // bloscFromStream).
      {"lower node chunk size", lowerNodeChunk(valid, smoke), 0x80, 0, "lower internal node"},
      // The upper node's chunk as the leaf's (a segfault in bloscFromStream).
      {"upper node chunk size", upperNodeChunk(smoke) + 7, 0xFF, 0, "upper internal node stored chunk"},
      // The delayed-load metadata's size: OpenVDB read over the grid into memory it sized from it (stalls of
      // 8 s and more).
      {"delayed-load metadata size", delayed->sizeAt + 3, 0x40, 4, "metadata \"file_delayed_load\""},
      // A grid's metadata count: OpenVDB read entries over the grid's tree (a stall).
      {"metadata count", size_t(smoke.gridPos) + 4 + 3, 0x7F, 4, "metadata count"},
  };
  for (const auto& c : cases) {
    Bytes damaged = valid;
    ASSERT_LT(c.at, damaged.size()) << c.what;
    ASSERT_NE(damaged[c.at], c.value) << c.what;
    damaged[c.at] = c.value;
    const size_t mark = KyxTest::logMark();
    double seconds = 0.0;
    int header = 0;
    EXPECT_EQ(importBytes(damaged, seconds, &header), 4) << c.what;
    EXPECT_EQ(header, c.headerCode) << c.what;
    EXPECT_LT(seconds, 1.0) << c.what;
    const std::string log = KyxTest::logSince(mark);
    EXPECT_NE(log.find("OpenVDB import of"), std::string::npos) << c.what << "\n" << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << "\n" << log;
  }
  // The valid export itself imports.
  double seconds = 0.0;
  EXPECT_EQ(importBytes(valid, seconds), 0);
}

TEST_F(OpenVDBFaults, AHugeDescriptorNameIsAnErrorWithinASecond) {
  // A small file whose first grid descriptor names a length of 4 GB.
  Bytes bytes = exportedFrame(dir.file("valid.vdb"), {GridChannels::ChSmoke}, 6);
  ASSERT_LT(bytes.size(), 12000u);
  const VdbTest::FileParts parts = VdbTest::fileParts(bytes);
  ASSERT_EQ(parts.grids.size(), 1u);
  CacheTest::putAt<uint32_t>(bytes, parts.grids[0].nameLength, 0xFFFFFFF0u);
  const size_t mark = KyxTest::logMark();
  double seconds = 0.0;
  int header = 0;
  EXPECT_EQ(importBytes(bytes, seconds, &header), 4);
  EXPECT_EQ(header, 4);
  EXPECT_LT(seconds, 1.0);
  EXPECT_NE(KyxTest::logSince(mark).find("grid descriptor 0 name length 4294967280"), std::string::npos)
      << KyxTest::logSince(mark);
  // The frame load fails with it, and a sequence of such files offers the default mapping.
  CacheTest::writeBytes(dir.file("huge_0001.vdb"), bytes);
  KestrixFrameData frame;
  EXPECT_NE(frame.loadFromFile(dir.file("huge_0001.vdb").c_str(), mapping.c_str(), 0.0, true, false), 0);
  EXPECT_STREQ(CacheIO::getChannelMapping(dir.file("huge_####.vdb").c_str()).c_str(), mapping.c_str());
}

TEST_F(OpenVDBFaults, AMappedGridBesideADamagedUnmappedGridImports) {
  const Bytes valid = exportedFrame(dir.file("valid.vdb"), {GridChannels::ChT, GridChannels::ChSmoke}, 10);
  const VdbTest::FileParts parts = VdbTest::fileParts(valid);
  ASSERT_EQ(parts.grids.size(), 2u);
  ASSERT_EQ(parts.grids[0].name, "Temperature_kyx");
  Bytes damaged = valid;
  damaged[firstLeafChunk(parts.grids[0]) + 7] = 0xFF;
  damaged[upperNodeChunk(parts.grids[0]) + 3] = 0x7F;
  CacheTest::writeBytes(dir.file("damaged.vdb"), damaged);

  // Only the smoke is mapped: it imports, with the values of the valid file.
  KestrixFrameData frame, reference;
  ASSERT_EQ(importVDBFrame(dir.file("damaged.vdb").c_str(), &frame, "2,Smoke_kyx;", false, nullptr), 0);
  ASSERT_EQ(importVDBFrame(dir.file("valid.vdb").c_str(), &reference, "2,Smoke_kyx;", false, nullptr), 0);
  EXPECT_EQ(frame.channelMask, GridChannels::mask(GridChannels::ChSmoke));
  EXPECT_EQ(memcmp(frame.gridBox, reference.gridBox, sizeof(frame.gridBox)), 0);
  const int32_t* b = frame.gridBox;
  for (int32_t z = b[2]; z < b[5]; ++z)
    for (int32_t y = b[1]; y < b[4]; ++y)
      for (int32_t x = b[0]; x < b[3]; ++x) {
        ASSERT_EQ(frame.getGridChannel(2)->getValueAt(x, y, z),
                  reference.getGridChannel(2)->getValueAt(x, y, z));
      }
  // Mapped as well, the damaged grid fails the import: a mapping never silently loses a grid it names.
  KestrixFrameData both;
  EXPECT_EQ(importVDBFrame(dir.file("damaged.vdb").c_str(), &both, "2,Smoke_kyx;1,Temperature_kyx;", false,
                           nullptr),
            4);
}

// Mutated exports: one to four bytes changed, half of them in the parts that carry counts, lengths and
// offsets (descriptors, metadata, transforms, node headers and chunk sizes), half anywhere.
TEST_F(OpenVDBFaults, TwoThousandMutatedExportsImportWithoutACrashOrAStall) {
  const Bytes valid = exportedFrame(dir.file("valid.vdb"),
                                    {GridChannels::ChT, GridChannels::ChSmoke, GridChannels::ChFuel}, 8);
  const VdbTest::FileParts parts = VdbTest::fileParts(valid);
  ASSERT_EQ(parts.grids.size(), 3u);
  std::vector<std::pair<size_t, size_t>> structure = {{0, parts.gridCountAt + 4}};
  for (const VdbTest::GridParts& g : parts.grids) {
    structure.push_back({g.descriptor, g.topologyAt + 40});
    structure.push_back({upperNodeChunk(g) - 1, upperNodeChunk(g) + 24});
    structure.push_back({size_t(g.blockPos), size_t(g.blockPos) + 120});
  }
  std::mt19937 random(106);
  const uint8_t special[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
  int loaded = 0, refused = 0;
  double slowest = 0.0;
  for (int n = 0; n < 2000; ++n) {
    Bytes bytes = valid;
    const int changes = 1 + int(random() % 4);
    for (int k = 0; k < changes; ++k) {
      size_t at;
      if (random() % 2 == 0) {
        const auto& range = structure[random() % structure.size()];
        at = range.first + random() % (range.second - range.first);
      } else {
        at = random() % bytes.size();
      }
      bytes[at] = random() % 2 == 0 ? special[random() % 5] : uint8_t(random());
    }
    double seconds = 0.0;
    const int code = importBytes(bytes, seconds);
    ASSERT_LT(seconds, 2.0) << "mutation " << n;
    slowest = std::max(slowest, seconds);
    (code == 0 ? loaded : refused) += 1;
  }
  // Many mutations hit only values, which import; the others are refused.
  EXPECT_GT(loaded, 100);
  EXPECT_GT(refused, 500);
  RecordProperty("slowest_import_seconds", std::to_string(slowest));
}

}  // namespace
