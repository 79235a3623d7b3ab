// OpenVDB files written by the OpenVDB library itself and imported through the real openvdbio library: each
// grid lands where OpenVDB places its voxels, grids of other transforms are resampled with OpenVDB's own
// sampler, vector and double grids fill float channels, and an export of a frame comes back where it was.
#include <openvdb/io/File.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/Interpolation.h>
#include <openvdb/tools/LevelSetSphere.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "CacheTestSupport.h"
#include "cache/CacheFile.h"
#include "cache/CacheFileFormat.h"
#include "cache/CacheIO.h"
#include "cache/FrameBlend.h"
#include "kyxutils/LogTestSupport.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/frame/OpenVDBIO.h"
#include "sim/core/grid/GridChannels.h"

namespace {

using openvdb::Coord;
using openvdb::FloatGrid;
using openvdb::Vec3d;
using openvdb::math::Transform;

class OpenVDBPlacement : public ::testing::Test {
 protected:
  void SetUp() override {
    freeFieldIODll();
    ASSERT_EQ(loadFieldIODll(2, nullptr, "kyx"), 2);
    openvdb::initialize();
  }
  void TearDown() override { freeFieldIODll(); }

  std::string write(const std::string& name, const openvdb::GridPtrVec& grids) {
    const std::string path = dir.file(name);
    openvdb::io::File(path).write(grids);
    return path;
  }

  CacheTest::TempDir dir;
};

Transform::Ptr scaledAt(double voxel, const Vec3d& translation) {
  Transform::Ptr t = Transform::createLinearTransform(voxel);
  t->postTranslate(translation);
  return t;
}

// Box-relative cell coordinates of a world point by the frame's transform (cell i spans [i, i + 1)).
Vec3d toCells(const KestrixFrameData& f, const Vec3d& w) {
  const float* t = f.gridTransform;
  Vec3d r;
  for (int c = 0; c < 3; ++c) r[c] = w[0] * t[c] + w[1] * t[3 + c] + w[2] * t[6 + c] + t[9 + c];
  return r;
}

// The frame's value in the cell holding a world point; NaN outside its box.
float cellValueAt(KestrixFrameData& f, int channel, const Vec3d& w) {
  const Vec3d r = toCells(f, w);
  int32_t at[3];
  for (int a = 0; a < 3; ++a) {
    const double cell = std::floor(r[a]);
    if (cell < 0 || cell >= f.gridBox[a + 3] - f.gridBox[a]) return NAN;
    at[a] = f.gridBox[a] + int32_t(cell);
  }
  return f.getGridChannel(channel)->getValueAt(at[0], at[1], at[2]);
}

// Trilinear over the cells whose centres surround a world point.
float trilinearAt(KestrixFrameData& f, int channel, const Vec3d& w) {
  const Vec3d r = toCells(f, w) - Vec3d(0.5);
  int32_t base[3];
  double fraction[3];
  for (int a = 0; a < 3; ++a) {
    const double b = std::floor(r[a]);
    base[a] = f.gridBox[a] + int32_t(b);
    fraction[a] = r[a] - b;
  }
  const GridChannelProxy<float>* h = f.getGridChannel(channel);
  double sum = 0.0;
  for (int k = 0; k < 8; ++k) {
    double weight = 1.0;
    for (int a = 0; a < 3; ++a) weight *= (k >> a) & 1 ? fraction[a] : 1.0 - fraction[a];
    sum += weight * h->getValueAt(base[0] + (k & 1), base[1] + ((k >> 1) & 1), base[2] + ((k >> 2) & 1));
  }
  return float(sum);
}

// The world box OpenVDB gives the active voxels of a grid: its index-to-world of the active box, corners half
// a voxel out.
std::vector<double> openVDBWorldBox(const openvdb::GridBase& grid) {
  const openvdb::CoordBBox b = grid.evalActiveVoxelBoundingBox();
  const Vec3d lo = grid.indexToWorld(b.min().asVec3d() - Vec3d(0.5));
  const Vec3d hi = grid.indexToWorld(b.max().asVec3d() + Vec3d(0.5));
  return {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
}

std::vector<double> frameWorldBox(KestrixFrameData& f) {
  float out[6];
  f.getBoundingBox(out, false);
  return std::vector<double>(out, out + 6);
}

TEST_F(OpenVDBPlacement, AFogVolumeLandsWhereOpenVDBPutsItsVoxels) {
  FloatGrid::Ptr fog = FloatGrid::create(0.0f);
  fog->setName("density");
  fog->setGridClass(openvdb::GRID_FOG_VOLUME);
  fog->setTransform(scaledAt(0.5, Vec3d(1, 2, 3)));
  for (int i = -10; i <= -7; ++i)
    for (int j = 5; j <= 9; ++j)
      for (int k = 20; k <= 25; ++k)
        fog->tree().setValue(Coord(i, j, k), 0.25f + 0.01f * float(i + 10 + 4 * j + 20 * k));
  const std::string path = write("fog.vdb", {fog});

  KestrixFrameData frame;
  ASSERT_EQ(importVDBFrame(path.c_str(), &frame, "2,density;", false, nullptr), 0);
  const std::vector<double> expected = {-4.25, 4.25, 12.75, -2.25, 6.75, 15.75};
  const std::vector<double> own = openVDBWorldBox(*fog);
  const std::vector<double> box = frameWorldBox(frame);
  for (int a = 0; a < 6; ++a) {
    EXPECT_NEAR(own[size_t(a)], expected[size_t(a)], 1e-9) << a;
    EXPECT_NEAR(box[size_t(a)], expected[size_t(a)], 1e-5) << a;
  }
  // Every voxel's value at its world centre, as OpenVDB places it.
  int checked = 0;
  for (auto it = fog->cbeginValueOn(); it; ++it, ++checked) {
    const Vec3d centre = fog->indexToWorld(it.getCoord());
    ASSERT_EQ(cellValueAt(frame, GridChannels::ChSmoke, centre), *it) << it.getCoord();
  }
  EXPECT_EQ(checked, 4 * 5 * 6);
  // Outside the voxels the frame holds the background.
  EXPECT_EQ(cellValueAt(frame, GridChannels::ChSmoke, Vec3d(-4.0, 4.5, 13.0)),
            fog->tree().getValue(Coord(-10, 5, 20)));

  // A header-only read places the frame the same way.
  KestrixFrameData header;
  ASSERT_EQ(readCacheFileHeader(path.c_str(), &header, "2,density;"), 0);
  EXPECT_EQ(memcmp(header.gridBox, frame.gridBox, sizeof(frame.gridBox)), 0);
  EXPECT_EQ(memcmp(header.gridTransform, frame.gridTransform, sizeof(frame.gridTransform)), 0);
}

TEST_F(OpenVDBPlacement, ALevelSetSphereIsCentredWhereItWasMade) {
  FloatGrid::Ptr sphere =
      openvdb::tools::createLevelSetSphere<FloatGrid>(2.0f, openvdb::Vec3f(1, 2, 3), 0.1f);
  sphere->setName("surface");
  const std::string path = write("sphere.vdb", {sphere});
  KestrixFrameData frame;
  ASSERT_EQ(importVDBFrame(path.c_str(), &frame, "1,surface;", false, nullptr), 0);
  const std::vector<double> box = frameWorldBox(frame);
  const std::vector<double> own = openVDBWorldBox(*sphere);
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(0.5 * (box[size_t(a)] + box[size_t(a) + 3]), double(1 + a), 1e-4) << a;
    EXPECT_NEAR(box[size_t(a)], own[size_t(a)], 1e-4) << a;
    EXPECT_NEAR(box[size_t(a) + 3], own[size_t(a) + 3], 1e-4) << a;
  }
  // The narrow band's values at their centres; outside it, the level set's background.
  int checked = 0;
  for (auto it = sphere->cbeginValueOn(); it && checked < 2000; ++it, ++checked) {
    ASSERT_EQ(cellValueAt(frame, GridChannels::ChT, sphere->indexToWorld(it.getCoord())), *it);
  }
  EXPECT_EQ(cellValueAt(frame, GridChannels::ChT, Vec3d(1, 2, 3)), -sphere->background());
}

TEST_F(OpenVDBPlacement, GridsOfOtherVoxelSizesAreResampledWithOpenVDBsSampler) {
  // Density at 0.1 sets the frame's voxels; temperature (uneven values) and fuel (a linear ramp) at 0.2.
  FloatGrid::Ptr density = FloatGrid::create(0.0f);
  density->setName("density");
  density->setTransform(scaledAt(0.1, Vec3d(0.03, -0.02, 0.01)));
  density->tree().fill(openvdb::CoordBBox(Coord(0), Coord(19)), 1.0f);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> uneven(0.0f, 1.0f);
  FloatGrid::Ptr temperature = FloatGrid::create(0.0f);
  temperature->setName("temperature");
  temperature->setTransform(scaledAt(0.2, Vec3d(0.05, 0.0, -0.05)));
  FloatGrid::Ptr fuel = FloatGrid::create(0.0f);
  fuel->setName("fuel");
  fuel->setTransform(scaledAt(0.2, Vec3d(0.05, 0.0, -0.05)));
  for (int i = 1; i <= 9; ++i)
    for (int j = 1; j <= 9; ++j)
      for (int k = 1; k <= 9; ++k) {
        temperature->tree().setValue(Coord(i, j, k), 300.0f + 100.0f * uneven(random));
        const Vec3d w = fuel->indexToWorld(Coord(i, j, k));
        fuel->tree().setValue(Coord(i, j, k), float(0.5 + 2.0 * w[0] - 1.0 * w[1] + 0.25 * w[2]));
      }
  const std::string path = write("mixed.vdb", {density, temperature, fuel});

  KestrixFrameData frame;
  ASSERT_EQ(importVDBFrame(path.c_str(), &frame, "2,density;1,temperature;10,fuel;", false, nullptr), 0);
  // The frame's voxels are the density's.
  const std::vector<double> box = frameWorldBox(frame);
  const Vec3d size = temperature->indexToWorld(Vec3d(9.5)) - density->indexToWorld(Vec3d(-0.5));
  EXPECT_NEAR((box[3] - box[0]) / double(frame.gridBox[3] - frame.gridBox[0]), 0.1, 1e-6);
  EXPECT_GE(box[3] - box[0], size[0] - 0.1);

  openvdb::tools::GridSampler<FloatGrid, openvdb::tools::BoxSampler> temperatureSampler(*temperature);
  openvdb::tools::GridSampler<FloatGrid, openvdb::tools::BoxSampler> fuelSampler(*fuel);
  std::uniform_real_distribution<double> inside(0.45, 1.6);
  for (int n = 0; n < 50; ++n) {
    const Vec3d p(inside(random), inside(random), inside(random));
    // A linear field: sampling the frame is sampling the original grid.
    EXPECT_NEAR(trilinearAt(frame, GridChannels::ChFuel, p), fuelSampler.wsSample(p), 1e-5) << p;
    // Any field: the frame's cell holds OpenVDB's trilinear sample at the cell's centre.
    const Vec3d r = toCells(frame, p);
    const Coord cell(frame.gridBox[0] + int32_t(std::floor(r[0])),
                     frame.gridBox[1] + int32_t(std::floor(r[1])),
                     frame.gridBox[2] + int32_t(std::floor(r[2])));
    const Vec3d centre = density->indexToWorld(cell);
    EXPECT_NEAR(cellValueAt(frame, GridChannels::ChT, centre), temperatureSampler.wsSample(centre), 1e-5)
        << p;
    EXPECT_EQ(cellValueAt(frame, GridChannels::ChSmoke, p), density->tree().getValue(cell)) << p;
  }
}

TEST_F(OpenVDBPlacement, VectorAndDoubleGridsFillFloatChannels) {
  openvdb::Vec3SGrid::Ptr velocity = openvdb::Vec3SGrid::create(openvdb::Vec3s(0.0f));
  velocity->setName("vel");
  openvdb::DoubleGrid::Ptr heat = openvdb::DoubleGrid::create(0.0);
  heat->setName("heat");
  openvdb::Int32Grid::Ptr ids = openvdb::Int32Grid::create(0);
  ids->setName("ids");
  openvdb::BoolGrid::Ptr inside = openvdb::BoolGrid::create(false);
  inside->setName("inside");
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 5; ++j)
      for (int k = 0; k < 4; ++k) {
        velocity->tree().setValue(Coord(i, j, k),
                                  openvdb::Vec3s(float(i), 2.0f * float(j), -3.0f * float(k) - 1.0f));
        heat->tree().setValue(Coord(i, j, k), 1.0 / 3.0 + double(i + j + k));
        ids->tree().setValue(Coord(i, j, k), i);
        inside->tree().setValue(Coord(i, j, k), true);
      }
  // A vector grid filling all of its voxel's tile: the tile's components as well.
  velocity->tree().addTile(1, Coord(16, 0, 0), openvdb::Vec3s(4.0f, 5.0f, 6.0f), true);
  write("smoke_0001.vdb", {velocity, heat, ids, inside});
  const std::string path = dir.file("smoke_0001.vdb");

  // The vector grid is offered for a vector group, the double grid as a scalar; int32 and bool grids nowhere.
  KYXUtils::KyxArray<CacheIO::AvailableChannels> offered;
  CacheIO::findSequenceChannels(dir.file("smoke_####.vdb").c_str(), offered);
  ASSERT_EQ(offered.count, 2);
  EXPECT_STREQ(offered[0].name.c_str(), "vel");
  EXPECT_EQ(offered[0].flag, CacheIO::AvailableChannels::kVectorFlag);
  EXPECT_STREQ(offered[1].name.c_str(), "heat");
  EXPECT_EQ(offered[1].flag, 0);
  EXPECT_STREQ(CacheIO::getChannelMapping(dir.file("smoke_####.vdb").c_str()).c_str(), "4,vel;2,heat;");

  KestrixFrameData frame;
  ASSERT_EQ(importVDBFrame(path.c_str(), &frame, "4,vel;1,heat;", false, nullptr), 0);
  EXPECT_EQ(frame.channelMask, GridChannels::mask(1) | GridChannels::kVelocityMask);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 5; ++j)
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(frame.getGridChannel(GridChannels::ChVelX)->getValueAt(i, j, k), float(i));
        EXPECT_EQ(frame.getGridChannel(GridChannels::ChVelY)->getValueAt(i, j, k), 2.0f * float(j));
        EXPECT_EQ(frame.getGridChannel(GridChannels::ChVelZ)->getValueAt(i, j, k), -3.0f * float(k) - 1.0f);
        EXPECT_EQ(frame.getGridChannel(GridChannels::ChT)->getValueAt(i, j, k),
                  float(1.0 / 3.0 + double(i + j + k)));
      }
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(frame.getGridChannel(GridChannels::ChVelX + c)->getValueAt(20, 3, 5), float(4 + c)) << c;
  }
  // The speed comes from the three components.
  float lo = 0, hi = 0;
  ASSERT_TRUE(frame.getChannelMinMax(GridChannels::ChSpeed, lo, hi));

  // A vector grid mapped to a single channel is refused, and says so.
  const size_t mark = KyxTest::logMark();
  KestrixFrameData wrong;
  EXPECT_EQ(importVDBFrame(path.c_str(), &wrong, "2,vel;", false, nullptr), 21);
  EXPECT_NE(KyxTest::logSince(mark).find("vector grid \"vel\" is mapped to channel 2"), std::string::npos)
      << KyxTest::logSince(mark);
  // Grids of other types are left out beside a float grid and refused alone, as before.
  EXPECT_EQ(importVDBFrame(path.c_str(), &wrong, "2,ids;3,inside;", false, nullptr), 20);
  ASSERT_EQ(importVDBFrame(path.c_str(), &wrong, "2,ids;1,heat;", false, nullptr), 0);
  EXPECT_EQ(wrong.channelMask, GridChannels::mask(1));
}

// Files in the other shapes OpenVDB writes: half floats under zip, no compression, active tiles of the
// internal nodes, and an instance grid sharing another grid's tree under its own transform. Each grid
// imported alone holds what OpenVDB itself reads at every stored voxel and tile.
TEST_F(OpenVDBPlacement, FilesOfEveryShapeOpenVDBWritesImport) {
  auto block = [](const char* name, double voxel, const Coord& from, const Coord& to, float base) {
    FloatGrid::Ptr g = FloatGrid::create(0.0f);
    g->setName(name);
    g->setTransform(scaledAt(voxel, Vec3d(0.1, -0.2, 0.3)));
    for (int i = from.x(); i <= to.x(); ++i)
      for (int j = from.y(); j <= to.y(); ++j)
        for (int k = from.z(); k <= to.z(); ++k)
          g->tree().setValue(Coord(i, j, k), base + 0.37f * float(i + 3 * j + 7 * k));
    return g;
  };
  const uint32_t blosc = openvdb::io::COMPRESS_BLOSC | openvdb::io::COMPRESS_ACTIVE_MASK;
  FloatGrid::Ptr half = block("temperature", 0.25, Coord(-3), Coord(12), 280.0f);
  half->setSaveFloatAsHalf(true);
  FloatGrid::Ptr plain = block("fuel", 1.0, Coord(2, 3, 4), Coord(6, 5, 9), 2.0f);
  FloatGrid::Ptr tiled = FloatGrid::create(0.5f);
  tiled->setName("density");
  tiled->tree().addTile(1, Coord(0, 0, 0), 0.75f, true);
  tiled->tree().addTile(2, Coord(128, 0, 0), 0.25f, true);
  tiled->tree().setValue(Coord(9, 1, 2), -1.0f);
  FloatGrid::Ptr shared = openvdb::gridPtrCast<FloatGrid>(openvdb::ConstPtrCast<openvdb::GridBase>(
      tiled->copyGridReplacingTransform(scaledAt(0.5, Vec3d(1, 0, 0)))));
  shared->setName("heat");
  const struct {
    const char* file;
    openvdb::GridCPtrVec grids;
    uint32_t compression;
    const char* mapping;
  } files[] = {
      {"half-zip.vdb",
       {half},
       openvdb::io::COMPRESS_ZIP | openvdb::io::COMPRESS_ACTIVE_MASK,
       "1,temperature;"},
      {"half-blosc.vdb", {half}, blosc, "1,temperature;"},
      {"uncompressed.vdb", {plain}, openvdb::io::COMPRESS_NONE, "10,fuel;"},
      {"zip-no-mask.vdb", {plain}, openvdb::io::COMPRESS_ZIP, "10,fuel;"},
      {"tiles.vdb", {tiled, shared}, blosc, "2,density;"},
      {"instance.vdb", {tiled, shared}, blosc, "1,heat;"},
  };
  for (const auto& f : files) {
    const std::string path = dir.file(f.file);
    openvdb::io::File out(path);
    out.setCompression(f.compression);
    out.write(f.grids);
    out.close();
    // What OpenVDB reads of the mapped grid.
    const std::string name = std::string(f.mapping).substr(
        std::string(f.mapping).find(',') + 1,
        std::string(f.mapping).find(';') - std::string(f.mapping).find(',') - 1);
    openvdb::io::File in(path);
    in.open();
    FloatGrid::Ptr own = openvdb::gridPtrCast<FloatGrid>(in.readGrid(name));
    in.close();
    ASSERT_TRUE(own) << f.file;
    const int channel = atoi(f.mapping);
    KestrixFrameData frame;
    ASSERT_EQ(importVDBFrame(path.c_str(), &frame, f.mapping, false, nullptr), 0)
        << f.file << ": " << getOpenVDBIOEntries().GetLastMessage();
    const openvdb::CoordBBox box = own->evalActiveVoxelBoundingBox();
    const int32_t expected[6] = {box.min().x(),     box.min().y(),     box.min().z(),
                                 box.max().x() + 1, box.max().y() + 1, box.max().z() + 1};
    EXPECT_EQ(memcmp(frame.gridBox, expected, sizeof(expected)), 0) << f.file;
    int checked = 0;
    for (auto it = own->cbeginValueOn(); it; ++it) {
      // A voxel, or a tile's corners.
      openvdb::CoordBBox item;
      it.getBoundingBox(item);
      for (const Coord& c : {item.min(), item.max()}) {
        ASSERT_EQ(frame.getGridChannel(channel)->getValueAt(c.x(), c.y(), c.z()), *it) << f.file << " " << c;
        ++checked;
      }
    }
    EXPECT_GT(checked, 2) << f.file;
  }
}

TEST_F(OpenVDBPlacement, AnExportComesBackWhereItWas) {
  // A frame whose smoke keeps away from the grid's low corner, under a scaling and moving transform.
  KestrixFrameData source;
  const int32_t box[6] = {0, 0, 0, 16, 12, 10};
  memcpy(source.gridBox, box, sizeof(box));
  const float transform[12] = {4, 0, 0, 0, 4, 0, 0, 0, 4, 8, -6, 2};
  memcpy(source.gridTransform, transform, sizeof(transform));
  GridChannelProxy<float>& smoke = source.channels[GridChannels::ChSmoke];
  ASSERT_TRUE(smoke.allocate(box, transform));
  float* v = smoke.getDenseData();
  for (int z = 0, i = 0; z < 10; ++z)
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 16; ++x, ++i)
        v[i] = x >= 5 && x < 11 && y >= 3 && y < 7 && z >= 4 ? 0.5f + 0.01f * float(i % 17) : 0.0f;
  v[5 + 16 * (3 + 12 * 4)] = -0.0f;
  source.channelMask = GridChannels::mask(GridChannels::ChSmoke);
  const std::string path = dir.file("moved_0001.vdb");
  ASSERT_EQ(exportVDBFrame(path.c_str(), &source, 0x4, nullptr), 0);

  KestrixFrameData back;
  ASSERT_EQ(importVDBFrame(path.c_str(), &back, "2,Smoke_kyx;", false, nullptr), 0);
  const int32_t stored[6] = {5, 3, 4, 11, 7, 10};
  EXPECT_EQ(memcmp(back.gridBox, stored, sizeof(stored)), 0);
  // Each source cell reads back, bit for bit, at its world centre.
  for (int z = 0, i = 0; z < 10; ++z)
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 16; ++x, ++i) {
        const Vec3d centre((x + 0.5 - 8) / 4.0, (y + 0.5 + 6) / 4.0, (z + 0.5 - 2) / 4.0);
        const float got = cellValueAt(back, GridChannels::ChSmoke, centre);
        if (std::isnan(got)) {
          ASSERT_EQ(v[i], 0.0f) << x << " " << y << " " << z;
          continue;
        }
        ASSERT_EQ(memcmp(&got, &v[i], 4), 0) << x << " " << y << " " << z << ": " << got << " " << v[i];
      }
  // The world box is that of the stored cells.
  const std::vector<double> world = frameWorldBox(back);
  const std::vector<double> expected = {(5 - 8) / 4.0,  (3 + 6) / 4.0, (4 - 2) / 4.0,
                                        (11 - 8) / 4.0, (7 + 6) / 4.0, (10 - 2) / 4.0};
  for (int a = 0; a < 6; ++a) EXPECT_NEAR(world[size_t(a)], expected[size_t(a)], 1e-6) << a;

  // Exported again, the imported frame's cells stay in place.
  const std::string again = dir.file("again_0001.vdb");
  ASSERT_EQ(exportVDBFrame(again.c_str(), &back, 0x4, nullptr), 0);
  KestrixFrameData twice;
  ASSERT_EQ(importVDBFrame(again.c_str(), &twice, "2,Smoke_kyx;", false, nullptr), 0);
  EXPECT_EQ(memcmp(twice.gridBox, back.gridBox, sizeof(back.gridBox)), 0);
  EXPECT_EQ(memcmp(twice.gridTransform, back.gridTransform, sizeof(back.gridTransform)), 0);
}

TEST_F(OpenVDBPlacement, AnExportThatCannotReadAChannelFailsAndLeavesNoFile) {
  // The frame lists the smoke, but holds no data for it.
  KestrixFrameData frame;
  const int32_t box[6] = {0, 0, 0, 4, 4, 4};
  memcpy(frame.gridBox, box, sizeof(box));
  GridChannelProxy<float>& fuel = frame.channels[GridChannels::ChFuel];
  ASSERT_TRUE(fuel.allocate(box, GridChannelProxy<float>::kIdentity));
  for (int64_t i = 0; i < fuel.getVoxelCount(); ++i) fuel.getDenseData()[i] = 1.0f;
  frame.channelMask = GridChannels::mask(GridChannels::ChSmoke) | GridChannels::mask(GridChannels::ChFuel);
  frame.frameNumber = 7;
  const size_t mark = KyxTest::logMark();
  EXPECT_EQ(frame.saveFrame(dir.file("frame_####.vdb").c_str(), 0x404, false), 4);
  EXPECT_NE(KyxTest::logSince(mark).find("channel 2 (Smoke_kyx) of the frame cannot be read"),
            std::string::npos)
      << KyxTest::logSince(mark);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
  // Without the smoke in the mask the fuel alone is saved.
  ASSERT_EQ(frame.saveFrame(dir.file("frame_####.vdb").c_str(), 0x400, false), 0);
  openvdb::io::File file(dir.file("frame_0007.vdb"));
  file.open();
  openvdb::GridPtrVecPtr grids = file.getGrids();
  ASSERT_EQ(grids->size(), 1u);
  EXPECT_EQ((*grids)[0]->getName(), "Fuel_kyx");
  EXPECT_EQ((*grids)[0]->activeVoxelCount(), openvdb::Index64(64));
}

// Two frames whose block of smoke moves two voxels along x, with the velocity that moves it, blend halfway
// (by precise tracing along the velocities) to the block between them: each frame's box is where its own
// voxels are.
TEST_F(OpenVDBPlacement, FramesOfAMovingBlockBlendBetweenTheirPlaces) {
  auto frameFile = [&](const std::string& name, int first) {
    FloatGrid::Ptr smoke = FloatGrid::create(0.0f);
    smoke->setName("density");
    FloatGrid::Ptr vx = FloatGrid::create(0.0f);
    vx->setName("vel.x");
    FloatGrid::Ptr vy = FloatGrid::create(0.0f);
    vy->setName("vel.y");
    FloatGrid::Ptr vz = FloatGrid::create(0.0f);
    vz->setName("vel.z");
    for (FloatGrid::Ptr g : {smoke, vx, vy, vz}) g->setTransform(scaledAt(1.0, Vec3d(0.5)));
    // World x first .. first + 3: voxels first .. first + 2, in two voxels of still air each side.
    for (int i = first - 2; i < first + 5; ++i)
      for (int j = -2; j < 6; ++j)
        for (int k = -2; k < 6; ++k) {
          const bool block = i >= first && i < first + 3 && j >= 0 && j < 4 && k >= 0 && k < 4;
          smoke->tree().setValue(Coord(i, j, k), block ? 1.0f : 0.0f);
          vx->tree().setValue(Coord(i, j, k), 2.0f * 30.0f);
          vy->tree().setValue(Coord(i, j, k), 0.0f);
          vz->tree().setValue(Coord(i, j, k), 0.0f);
        }
    return write(name, {smoke, vx, vy, vz});
  };
  const std::string a = frameFile("a.vdb", 2), b = frameFile("b.vdb", 4);
  const char* mapping = "2,density;4,vel.x;5,vel.y;6,vel.z;";
  KestrixFrameData fa, fb;
  ASSERT_EQ(importVDBFrame(a.c_str(), &fa, mapping, false, nullptr), 0);
  ASSERT_EQ(importVDBFrame(b.c_str(), &fb, mapping, false, nullptr), 0);
  // Each frame's world box is its block's.
  EXPECT_NEAR(frameWorldBox(fa)[0], 0.0, 1e-6);
  EXPECT_NEAR(frameWorldBox(fb)[0], 2.0, 1e-6);
  ASSERT_NEAR(fa.frameDuration, 1.0f / 30.0f, 1e-7f);

  FrameLoadResult result;
  BlendSourceArray sources;
  KestrixFrameData* out = new KestrixFrameData();
  blendFrames(result, &fa, &fb, out, 0.5f, 0x302, true, sources);
  ASSERT_EQ(result.code, FrameLoadResult::kLoaded) << result.message.c_str();
  // The smoke of the blend along x at the block's middle row, by world position.
  double mass = 0.0, moment = 0.0, lo = 1e9, hi = -1e9;
  for (double x = 0.25; x < 9.0; x += 0.5) {
    const float s = cellValueAt(*out, GridChannels::ChSmoke, Vec3d(x, 2.0, 2.0));
    if (std::isnan(s) || s < 0.5f) continue;
    mass += s;
    moment += s * x;
    lo = std::min(lo, x - 0.25);
    hi = std::max(hi, x + 0.25);
  }
  EXPECT_NEAR(lo, 3.0, 1e-9);
  EXPECT_NEAR(hi, 6.0, 1e-9);
  EXPECT_NEAR(moment / mass, 4.5, 1e-6);
  if (out->refCount > 0) {
    releaseFrameDataRef(out);
  } else {
    delete out;
  }
  for (float* s : sources.sources) free(s);
}

}  // namespace
