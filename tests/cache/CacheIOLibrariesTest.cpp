// Channel mappings, the loading and readiness of the cache-I/O libraries, the Field3D flow against a library
// double, and OpenVDB files written and read through the real openvdbio library (checked with OpenVDB's own
// reader and, when it is installed, vdb_print -l -m).
#include <openvdb/io/File.h>
#include <openvdb/openvdb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "CacheTestSupport.h"
#include "VdbTestSupport.h"
#include "cache/CacheFile.h"
#include "cache/CacheFileFormat.h"
#include "cache/CacheIO.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/frame/OpenVDBIO.h"

namespace {

using CacheTest::TempDir;

// Every test starts and ends with no library loaded, as the rest of the program expects.
class CacheIOLibraries : public ::testing::Test {
 protected:
  void SetUp() override { freeFieldIODll(); }
  void TearDown() override { freeFieldIODll(); }
};

std::vector<std::pair<int, std::string>> parsed(const char* text) {
  KYXUtils::KyxArray<CacheIO::GridMapping> entries;
  EXPECT_EQ(CacheIO::setGridMappings(text, entries), 1);
  std::vector<std::pair<int, std::string>> out;
  for (const CacheIO::GridMapping& e : entries) {
    EXPECT_EQ(e.scale, 1.0f);
    out.emplace_back(e.channel, e.name.c_str());
  }
  return out;
}

TEST(ChannelMapping, TextsParseIntoEntries) {
  using Entries = std::vector<std::pair<int, std::string>>;
  EXPECT_EQ(parsed("4,vel.x;5,vel.y"), (Entries{{4, "vel.x"}, {5, "vel.y"}}));
  EXPECT_EQ(parsed(""), Entries{});
  EXPECT_EQ(parsed(nullptr), Entries{});
  EXPECT_EQ(parsed("2,density;"), (Entries{{2, "density"}}));
  // An entry without its ',' is the id alone.
  EXPECT_EQ(parsed("1,a;7"), (Entries{{1, "a"}, {7, ""}}));
  EXPECT_EQ(parsed("x,name;"), (Entries{{0, "name"}}));

  KYXUtils::KyxArray<CacheIO::GridMapping> entries;
  CacheIO::setGridMappings("4,vel.x;5,vel.y", entries);
  CacheIO::setGridMappings("2,density;", entries);
  EXPECT_STREQ(CacheIO::mappingToText(entries).c_str(), "4,vel.x;5,vel.y;2,density;");
}

TEST(ChannelMapping, DefaultExportMappingNamesTwentyChannels) {
  const KYXUtils::KyxString text = CacheIO::getDefaultExportMapping();
  EXPECT_EQ(text.findString("1,Temperature_kyx;2,Smoke_kyx;4,VelocityX_kyx;"), 0);
  const auto entries = parsed(text.c_str());
  ASSERT_EQ(entries.size(), 20u);
  const int ids[20] = {1, 2, 4, 5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24, 25};
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(entries[size_t(i)].first, ids[i]);
    EXPECT_EQ(entries[size_t(i)].second, GridChannels::exportName(ids[i]));
  }
}

TEST(ChannelMapping, RemapTableByExportNames) {
  int32_t table[26];
  ASSERT_TRUE(parseChannelRemap("5,Smoke_kyx;", table));
  EXPECT_EQ(table[5], 2);
  ASSERT_TRUE(parseChannelRemap("5,nosuchname;", table));
  EXPECT_EQ(table[5], 0);
  // Ids outside the table are skipped.
  ASSERT_TRUE(parseChannelRemap("40,Smoke_kyx;-1,Smoke_kyx;1,Fuel_kyx", table));
  EXPECT_EQ(table[1], 10);
  EXPECT_FALSE(parseChannelRemap("", table));
  // True only when an entry was set: an id outside the table sets none.
  EXPECT_FALSE(parseChannelRemap("99,Smoke_kyx;", table));
  EXPECT_FALSE(parseChannelRemap("-3,Smoke_kyx;26,Fuel_kyx;", table));
}

TEST(ChannelMapping, AddMappedChannelsKeepsMappingNamesSelectable) {
  KYXUtils::KyxArray<CacheIO::AvailableChannels> list;
  CacheIO::AvailableChannels density;
  density.name = "density";
  density.flag = 1;
  list.append(density);
  CacheIO::addMappedChannels(list, "2,density;4,vel.x;");
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(list[0].flag, 1);
  EXPECT_STREQ(list[1].name.c_str(), "vel.x");
  EXPECT_EQ(list[1].flag, 0);
}

TEST_F(CacheIOLibraries, WithoutLibrariesEveryForeignPathIsNotReady) {
  KestrixFrameData frame;
  EXPECT_FALSE(isFieldIOReady());
  EXPECT_FALSE(isOpenVDBIOReady());
  EXPECT_EQ(importF3DFrame("a.f3d", &frame, "2,density;", false), CacheResult::kLibraryNotReady);
  EXPECT_EQ(importVDBFrame("a.vdb", &frame, "", false, nullptr), CacheResult::kLibraryNotReady);
  EXPECT_EQ(exportVDBFrame("a.vdb", &frame, 4, nullptr), CacheResult::kLibraryNotReady);
  EXPECT_EQ(readCacheFileHeader("a.vdb", nullptr, ""), 1);
  EXPECT_EQ(readCacheFileHeader("a.txt", &frame, ""), CacheResult::kNoFile);
  // A library that cannot be found.
  EXPECT_EQ(loadFieldIODll(3, nullptr, "nosuchsuffix"), 0);
  EXPECT_TRUE(CacheIO::getChannelMapping("").length() > 0);
  EXPECT_STREQ(CacheIO::getChannelMapping("/tmp/a_####.ekv").c_str(), "");
}

TEST_F(CacheIOLibraries, PlatformLibrariesOpenVDBReadyField3DCannotInitialise) {
  // The plug-in's attach: both libraries, the suffix "kyx".
  EXPECT_EQ(loadFieldIODll(3, nullptr, "kyx"), 2);
  EXPECT_FALSE(isFieldIOReady());
  EXPECT_TRUE(isOpenVDBIOReady());
  // Loaded once: the answer stays the same and nothing is loaded again.
  EXPECT_EQ(loadFieldIODll(3, nullptr, "kyx"), 2);
  KestrixFrameData frame;
  EXPECT_EQ(importF3DFrame("a.f3d", &frame, "2,density;", false), CacheResult::kLibraryNotReady);
  EXPECT_EQ(getField3DIOEntries().Initialize, nullptr);
}

TEST_F(CacheIOLibraries, OpenVDBWithoutStreamImportIsNotReady) {
  EXPECT_FALSE(loadOpenVDBIODll(nullptr, "nostream"));
  EXPECT_FALSE(isOpenVDBIOReady());
  // Every entry is cleared, also those the double offers.
  EXPECT_EQ(getOpenVDBIOEntries().ImportFrameVDB, nullptr);
  KestrixFrameData frame;
  EXPECT_EQ(importVDBFrame("a.vdb", &frame, "2,density;", false, nullptr), CacheResult::kLibraryNotReady);
  EXPECT_EQ(exportVDBFrame("a.vdb", &frame, 4, nullptr), CacheResult::kLibraryNotReady);
  // Not tried again while it stays loaded.
  EXPECT_EQ(loadFieldIODll(2, nullptr, "kyx"), 0);
}

TEST_F(CacheIOLibraries, SearchListFoldersAreTriedInOrder) {
  const std::string here = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  const std::string list = "/nonexistent/folder;" + here;
  EXPECT_EQ(loadFieldIODll(1, list.c_str(), "double"), 1);
  EXPECT_TRUE(isFieldIOReady());
}

// A Field3D "file" of the double: one grid per line.
void writeGrids(const std::string& path, const std::vector<std::pair<std::string, int>>& grids) {
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  for (const auto& g : grids) fprintf(f, "%s %d\n", g.first.c_str(), g.second);
  fclose(f);
}

TEST_F(CacheIOLibraries, Field3DImportThroughDouble) {
  ASSERT_EQ(loadFieldIODll(1, nullptr, "double"), 1);
  TempDir dir;
  const std::string path = dir.file("smoke_0001.f3d");
  writeGrids(path, {{"density", 0}, {"v_mac(x)", 0}, {"v_mac(y)", 0}, {"temperature", 0}});

  KestrixFrameData frame;
  const size_t mark = KyxTest::logMark();
  EXPECT_EQ(importF3DFrame(path.c_str(), &frame, "", false), CacheResult::kField3DNoMappings);
  EXPECT_NE(KyxTest::logSince(mark).find("Trying to import F3D files with no mappings specified!"), std::string::npos);

  // Velocity x and y only: no velocity at all.
  const char* mapping = "2,density;4,v_mac(x);5,v_mac(y);6,v_mac(z);1,temperature;";
  ASSERT_EQ(importF3DFrame(path.c_str(), &frame, mapping, false), CacheResult::kOk);
  EXPECT_EQ(frame.channelMask, GridChannels::mask(1) | GridChannels::mask(2));
  for (int c = 4; c <= 6; ++c) EXPECT_FALSE(frame.channels[c].allocated) << c;
  EXPECT_TRUE(frame.channels[2].allocated);
  EXPECT_EQ(frame.getGridChannel(2)->getDenseData()[7], 2.0f);
  ASSERT_NE(frame.packedGridData, nullptr);
  EXPECT_EQ(frame.packedGridLength, 1);

  // All three components stay, header-only too (by the mask alone).
  writeGrids(path, {{"density", 0}, {"v_mac(x)", 0}, {"v_mac(y)", 0}, {"v_mac(z)", 0}});
  ASSERT_EQ(importF3DFrame(path.c_str(), &frame, mapping, false), CacheResult::kOk);
  EXPECT_EQ(frame.channelMask, GridChannels::mask(2) | GridChannels::kVelocityMask);
  EXPECT_TRUE(frame.channels[6].allocated);
  ASSERT_EQ(readCacheFileHeader(path.c_str(), &frame, mapping), CacheResult::kOk);
  EXPECT_EQ(frame.channelMask, GridChannels::mask(2) | GridChannels::kVelocityMask);
  EXPECT_FALSE(frame.channels[2].allocated);

  // The library's own failure passes through.
  EXPECT_EQ(importF3DFrame(dir.file("missing_0001.f3d").c_str(), &frame, mapping, false), 6);
}

TEST_F(CacheIOLibraries, Field3DSequenceMappingFromItsTable) {
  ASSERT_EQ(loadFieldIODll(1, nullptr, "double"), 1);
  TempDir dir;
  writeGrids(dir.file("fire_0001.f3d"), {{"VelocitiesX", 0}, {"VelocitiesY", 0}, {"flames", 1}});
  writeGrids(dir.file("fire_0002.f3d"), {{"VelocitiesZ", 0}, {"VelocitiesX", 1}, {"soot", 0}});
  // The Field3D table sends VelocitiesX, Y, Z to 6, 5, 4; the first unmatched channel of flag 0 is the smoke.
  EXPECT_STREQ(CacheIO::getChannelMapping(dir.file("fire_####.f3d").c_str()).c_str(),
               "6,VelocitiesX;5,VelocitiesY;4,VelocitiesZ;2,soot;");
  writeGrids(dir.file("heat_0001.f3d"), {{"heat", 0}, {"flame", 0}});
  EXPECT_STREQ(CacheIO::getChannelMapping(dir.file("heat_####.f3d").c_str()).c_str(), "2,heat;");
  KYXUtils::KyxArray<CacheIO::AvailableChannels> found;
  CacheIO::findSequenceChannels(dir.file("fire_####.f3d").c_str(), found);
  ASSERT_EQ(found.count, 5);
  EXPECT_EQ(found[0].flag, 0);  // the first flag of VelocitiesX is kept
}

// A frame of dense channels over a box away from the origin, with a scaling and moving transform.
std::unique_ptr<KestrixFrameData> denseFrame(const std::vector<int>& channels) {
  auto frame = std::make_unique<KestrixFrameData>();
  const int32_t box[6] = {-3, 2, 5, 13, 14, 25};
  memcpy(frame->gridBox, box, sizeof(box));
  const float transform[12] = {4, 0, 0, 0, 4, 0, 0, 0, 4, 10, -2, 0.5f};
  memcpy(frame->gridTransform, transform, sizeof(transform));
  for (int c : channels) {
    GridChannelProxy<float>& h = frame->channels[c];
    EXPECT_TRUE(h.allocate(box, transform));
    float* v = h.getDenseData();
    const int64_t n = h.getVoxelCount();
    // Sparse like a simulation: a blob of values, zero elsewhere.
    for (int64_t i = 0; i < n; ++i) v[i] = (i % 7 < 3) ? 0.0f : float(c) + float(i) * 0.001f;
    frame->channelMask |= GridChannels::mask(c);
  }
  return frame;
}

int64_t nonZero(const GridChannelProxy<float>& h) {
  int64_t n = 0;
  for (int64_t i = 0; i < h.getVoxelCount(); ++i) n += h.getDenseData()[i] != 0.0f;
  return n;
}

class OpenVDBFiles : public CacheIOLibraries {
 protected:
  void SetUp() override {
    CacheIOLibraries::SetUp();
    ASSERT_EQ(loadFieldIODll(2, nullptr, "kyx"), 2);
    openvdb::initialize();
  }
  TempDir dir;
};

TEST_F(OpenVDBFiles, ExportAndImportGiveTheSameChannels) {
  const std::vector<int> channels = {1, 2, 4, 5, 6, 10};
  auto source = denseFrame(channels);
  const std::string path = dir.file("smoke_0001.vdb");
  // Channel 3 (speed) is not held; bits of channels not held are skipped.
  ASSERT_EQ(exportVDBFrame(path.c_str(), source.get(), 0x3FFFFFF, nullptr), 0);
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));

  // OpenVDB's own reader: one float grid per channel with the export names and the non-zero cells active.
  openvdb::io::File file(path);
  file.open();
  openvdb::GridPtrVecPtr grids = file.getGrids();
  file.close();
  ASSERT_EQ(grids->size(), channels.size() + 1);  // speed is held, built from the velocity
  std::map<std::string, openvdb::Index64> active;
  for (const auto& g : *grids) {
    EXPECT_TRUE(g->isType<openvdb::FloatGrid>()) << g->getName();
    active[g->getName()] = g->activeVoxelCount();
  }
  for (int c : channels) EXPECT_EQ(active[GridChannels::exportName(c)], openvdb::Index64(nonZero(source->channels[c])));
  EXPECT_EQ(active.count("Speed_kyx"), 1u);

  // vdb_print lists the grids with names, types, voxel counts and metadata.
  if (VdbTest::haveVdbPrint()) {
    int code = 0;
    const std::string listing = VdbTest::vdbPrintListing(path, code);
    EXPECT_EQ(code, 0) << listing;
    for (int c : channels) {
      const std::string block = VdbTest::gridBlock(listing, GridChannels::exportName(c));
      ASSERT_FALSE(block.empty()) << listing;
      EXPECT_NE(block.find("Type: Tree_float_5_4_3"), std::string::npos) << block;
      const size_t count = block.find("Number of active voxels:");
      ASSERT_NE(count, std::string::npos) << block;
      std::string digits;
      for (size_t i = count + 24; i < block.size() && block[i] != '\n'; ++i) {
        if (isdigit(static_cast<unsigned char>(block[i]))) digits += block[i];
      }
      EXPECT_EQ(digits, std::to_string(nonZero(source->channels[c]))) << block;
      EXPECT_NE(block.find("Additional metadata:"), std::string::npos) << block;
      EXPECT_NE(block.find("file_voxel_count: " + digits + "\n"), std::string::npos) << block;
    }
    EXPECT_NE(VdbTest::gridBlock(listing, "Smoke_kyx").find("class: fog volume"), std::string::npos) << listing;
  } else {
    GTEST_LOG_(INFO) << "vdb_print is not installed: the listing is not checked";
  }

  // Import with the default mapping: the same channels, box and transform; values read through the library.
  KestrixFrameData back;
  ASSERT_EQ(back.loadFromFile(path.c_str(), CacheIO::getDefaultExportMapping().c_str(), 2.5, true, false), 0);
  EXPECT_EQ(back.channelMask, source->channelMask);
  for (int a = 0; a < 12; ++a) EXPECT_NEAR(back.gridTransform[a], source->gridTransform[a], 1e-5f) << a;
  for (int c : channels) {
    GridChannelProxy<float>* h = back.getGridChannel(c);
    ASSERT_TRUE(h->allocated && h->isExternal()) << c;
    const GridChannelProxy<float>& s = source->channels[c];
    // The box is that of the stored cells; every cell of the source reads back.
    for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
      const int32_t sx = s.box[3] - s.box[0], sy = s.box[4] - s.box[1];
      const int32_t x = s.box[0] + int32_t(i % sx), y = s.box[1] + int32_t((i / sx) % sy),
                    z = s.box[2] + int32_t(i / (int64_t(sx) * sy));
      ASSERT_EQ(ReadVDBvoxelAtCoord(h->data->externalBlock, h->data->externalWord(), x, y, z), s.getDenseData()[i])
          << c << " " << i;
    }
    float lo = FLT_MAX, hi = -FLT_MAX;
    ASSERT_TRUE(back.getChannelMinMax(c, lo, hi));
    EXPECT_EQ(lo, 0.0f);
  }

  // Header only: mask and box, no channels.
  KestrixFrameData header;
  ASSERT_EQ(readCacheFileHeader(path.c_str(), &header, CacheIO::getDefaultExportMapping().c_str()), 0);
  EXPECT_EQ(header.channelMask, source->channelMask);
  EXPECT_EQ(memcmp(header.gridBox, back.gridBox, sizeof(header.gridBox)), 0);
  EXPECT_FALSE(header.channels[2].allocated);

  // Re-exporting the imported frame writes its library-held grids unchanged.
  const std::string again = dir.file("again_0001.vdb");
  ASSERT_EQ(exportVDBFrame(again.c_str(), &back, 0x4, nullptr), 0);
  openvdb::io::File second(again);
  second.open();
  openvdb::GridBase::Ptr smoke = second.readGrid("Smoke_kyx");
  second.close();
  EXPECT_EQ(smoke->activeVoxelCount(), openvdb::Index64(nonZero(source->channels[2])));
}

TEST_F(OpenVDBFiles, ImportFailuresAndMappingsOfForeignFiles) {
  KestrixFrameData frame;
  EXPECT_NE(importVDBFrame(dir.file("missing.vdb").c_str(), &frame, "2,density;", false, nullptr), 0);
  CacheTest::writeBytes(dir.file("broken.vdb"), CacheTest::Bytes(64, 7));
  EXPECT_NE(importVDBFrame(dir.file("broken.vdb").c_str(), &frame, "2,density;", false, nullptr), 0);
  // A sequence whose files cannot be read: the default mapping.
  CacheTest::writeBytes(dir.file("junk_0001.vdb"), CacheTest::Bytes(64, 7));
  EXPECT_STREQ(CacheIO::getChannelMapping(dir.file("junk_####.vdb").c_str()).c_str(),
               CacheIO::getDefaultExportMapping().c_str());

  auto grid = [](const char* name) {
    openvdb::FloatGrid::Ptr g = openvdb::FloatGrid::create(0.0f);
    g->setName(name);
    g->tree().setValue(openvdb::Coord(1, 2, 3), 1.5f);
    return g;
  };
  openvdb::io::File(dir.file("houdini_0001.vdb")).write({grid("density"), grid("vel.x"), grid("vel.y"), grid("vel.z"), grid("heat")});
  EXPECT_STREQ(CacheIO::getChannelMapping(dir.file("houdini_####.vdb").c_str()).c_str(),
               "2,density;4,vel.x;5,vel.y;6,vel.z;");
  // A file's grids are offered in the order the file holds them: "heat" before "flame".
  openvdb::io::File(dir.file("flames_0001.vdb")).write({grid("heat"), grid("flame")});
  EXPECT_STREQ(CacheIO::getChannelMapping(dir.file("flames_####.vdb").c_str()).c_str(), "2,heat;");

  // A mapped name that the file lacks; then one it holds.
  EXPECT_NE(importVDBFrame(dir.file("flames_0001.vdb").c_str(), &frame, "2,density;", false, nullptr), 0);
  ASSERT_EQ(importVDBFrame(dir.file("flames_0001.vdb").c_str(), &frame, "2,heat;", false, nullptr), 0);
  EXPECT_EQ(frame.getGridChannel(2)->getValueAt(1, 2, 3), 1.5f);
  EXPECT_EQ(frame.channelMask, GridChannels::mask(2));
  const int32_t box[6] = {1, 2, 3, 2, 3, 4};
  EXPECT_EQ(memcmp(frame.gridBox, box, sizeof(box)), 0);
  EXPECT_EQ(frame.getGridChannel(2)->getValueAt(1, 2, 3), 1.5f);
}

TEST_F(OpenVDBFiles, ConcurrentReadsAndForEachCoverEveryActiveVoxelOnce) {
  auto source = denseFrame({2});
  const std::string path = dir.file("smoke_0002.vdb");
  ASSERT_EQ(exportVDBFrame(path.c_str(), source.get(), 0x4, nullptr), 0);
  KestrixFrameData frame;
  ASSERT_EQ(importVDBFrame(path.c_str(), &frame, "2,Smoke_kyx;", false, nullptr), 0);
  GridChannelProxy<float>* h = frame.getGridChannel(2);
  ASSERT_TRUE(h->isExternal());
  void* grid = h->data->externalBlock;
  const int32_t word = h->data->externalWord();
  const GridChannelProxy<float>& s = source->channels[2];
  const int32_t* b = s.box;
  const int32_t sx = b[3] - b[0], sy = b[4] - b[1], sz = b[5] - b[2];
  auto expected = [&](int32_t x, int32_t y, int32_t z) {
    return s.getDenseData()[(int64_t(z - b[2]) * sy + (y - b[1])) * sx + (x - b[0])];
  };

  // Eight threads read every cell at once, each in its own order.
  std::atomic<int64_t> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      for (int32_t k = 0; k < sz; ++k) {
        const int32_t z = b[2] + (k + t) % sz;
        for (int32_t y = b[1]; y < b[4]; ++y)
          for (int32_t x = b[0]; x < b[3]; ++x) {
            if (ReadVDBvoxelAtCoord(grid, word, x, y, z) != expected(x, y, z)) ++wrong;
          }
      }
    });
  }
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);

  // Four jobs walk the stored values at once; each item is met once, and the values they store stay.
  const int jobs = 4;
  std::vector<std::map<std::tuple<int, int, int>, int>> seen(jobs);
  std::vector<std::thread> walkers;
  for (int j = 0; j < jobs; ++j) {
    walkers.emplace_back([&, j] {
      void* cursor = ForEachVDBvoxelPrep(grid, word, j);
      float value;
      int32_t lo[3], hi[3];
      while (ForEachVDBvoxelStep(grid, word, cursor, &value, lo, hi)) {
        for (int32_t z = lo[2]; z <= hi[2]; ++z)
          for (int32_t y = lo[1]; y <= hi[1]; ++y)
            for (int32_t x = lo[0]; x <= hi[0]; ++x) ++seen[size_t(j)][{x, y, z}];
        ForEachVDBvoxelNext(grid, word, cursor, jobs, 1, value * 2.0f);
      }
      ForEachVDBvoxelEnd(grid, word, cursor);
    });
  }
  for (std::thread& w : walkers) w.join();
  std::map<std::tuple<int, int, int>, int> all;
  for (const auto& m : seen) {
    for (const auto& [cell, n] : m) all[cell] += n;
  }
  EXPECT_EQ(int64_t(all.size()), nonZero(s));
  for (const auto& [cell, n] : all) {
    EXPECT_EQ(n, 1);
    const auto [x, y, z] = cell;
    EXPECT_NE(expected(x, y, z), 0.0f);
    EXPECT_EQ(ReadVDBvoxelAtCoord(grid, word, x, y, z), 2.0f * expected(x, y, z));
  }

  // Sums and ranges over cubes, against the values stored now.
  const float w8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const int32_t x = b[0] + 4, y = b[1] + 4, z = b[2] + 4;
  float sum = 0, lo = FLT_MAX, hi = -FLT_MAX;
  for (int m = 0; m < 8; ++m) {
    const float v = 2.0f * expected(x + (m & 1), y + ((m >> 1) & 1), z + (m >> 2));
    sum += w8[m] * v;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_FLOAT_EQ(SumVDBcube2x2(grid, word, x, y, z, w8), sum);
  float clo = 0, chi = 0;
  MinMaxVDBcube2x2(grid, word, x, y, z, &clo, &chi);
  EXPECT_EQ(clo, lo);
  EXPECT_EQ(chi, hi);
  float w27[27];
  float sum27 = 0;
  for (int e = 0; e < 27; ++e) {
    w27[e] = float(e + 1);
    sum27 += w27[e] * 2.0f * expected(x + e % 3 - 1, y + (e / 3) % 3 - 1, z + e / 9 - 1);
  }
  EXPECT_FLOAT_EQ(SumVDBcube3x3(grid, word, x, y, z, w27, 0.0f), sum27);

  // Writes from several threads at once.
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int32_t yy = b[1]; yy < b[4]; ++yy) WriteVDBvoxelAtCoord(grid, word, b[0] + t, yy, b[2], -1.0f - float(t));
    });
  }
  for (std::thread& w : writers) w.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(ReadVDBvoxelAtCoord(grid, word, b[0] + t, b[4] - 1, b[2]), -1.0f - float(t));
}

}  // namespace
