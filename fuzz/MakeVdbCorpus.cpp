// Writes the seed files of the OpenVDB import fuzz target: frames exported by the plug-in's own export
// (through the openvdbio library beside this program), and files written by the OpenVDB library itself in the
// shapes other software writes (a fog volume off the origin, a level set, grids of two voxel sizes, vector,
// double and int32 grids, half floats under zip, values without Blosc or zip, active tiles and an instance
// grid). Usage: make_vdb_corpus <folder>
#include <openvdb/io/File.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/LevelSetSphere.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cache/CacheIO.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/grid/GridChannels.h"

namespace {

using openvdb::Coord;
using openvdb::FloatGrid;

// A frame of dense channels whose values fill a block inside its box, under a scaling and moving transform.
bool writeExport(const std::string& path, const std::vector<int>& channels, int n) {
  KestrixFrameData frame;
  const int32_t box[6] = {0, 0, 0, n, n - 1, n + 1};
  memcpy(frame.gridBox, box, sizeof(box));
  const float transform[12] = {4, 0, 0, 0, 4, 0, 0, 0, 4, 2, -1, 0.5f};
  memcpy(frame.gridTransform, transform, sizeof(transform));
  for (int c : channels) {
    GridChannelProxy<float>& h = frame.channels[c];
    if (!h.allocate(box, transform)) return false;
    float* v = h.getDenseData();
    for (int z = 0, i = 0; z < box[5]; ++z)
      for (int y = 0; y < box[4]; ++y)
        for (int x = 0; x < box[3]; ++x, ++i) {
          const bool inside = x >= 2 && x < n - 2 && y >= 1 && y < n - 3 && z >= 3;
          v[i] = inside ? float(c) + 0.25f * std::sin(float(i) * 0.7f) : 0.0f;
        }
    frame.channelMask |= GridChannels::mask(c);
  }
  return exportVDBFrame(path.c_str(), &frame, frame.channelMask, nullptr) == 0;
}

openvdb::math::Transform::Ptr placed(double voxel, double x, double y, double z) {
  openvdb::math::Transform::Ptr t = openvdb::math::Transform::createLinearTransform(voxel);
  t->postTranslate(openvdb::Vec3d(x, y, z));
  return t;
}

FloatGrid::Ptr block(const char* name, double voxel, const Coord& from, const Coord& to, float base) {
  FloatGrid::Ptr g = FloatGrid::create(0.0f);
  g->setName(name);
  g->setTransform(placed(voxel, 0.1, -0.2, 0.3));
  for (int i = from.x(); i <= to.x(); ++i)
    for (int j = from.y(); j <= to.y(); ++j)
      for (int k = from.z(); k <= to.z(); ++k)
        g->tree().setValue(Coord(i, j, k), base + 0.01f * float(i + 3 * j + 7 * k));
  return g;
}

bool write(const std::string& path, const openvdb::GridCPtrVec& grids, uint32_t compression) {
  openvdb::io::File file(path);
  file.setCompression(compression);
  file.write(grids);
  file.close();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  if (loadFieldIODll(2, nullptr, "kyx") != 2) {
    fprintf(stderr, "the OpenVDB cache library could not be loaded\n");
    return 1;
  }
  openvdb::initialize();
  const uint32_t blosc = openvdb::io::COMPRESS_BLOSC | openvdb::io::COMPRESS_ACTIVE_MASK;
  bool ok = writeExport(folder + "/export-smoke.vdb", {GridChannels::ChT, GridChannels::ChSmoke}, 10) &&
            writeExport(folder + "/export-fire.vdb",
                        {GridChannels::ChSmoke, GridChannels::ChVelX, GridChannels::ChVelY,
                         GridChannels::ChVelZ, GridChannels::ChFuel},
                        7);

  FloatGrid::Ptr fog = block("density", 0.5, Coord(-10, 5, 20), Coord(-7, 9, 25), 0.5f);
  fog->setGridClass(openvdb::GRID_FOG_VOLUME);
  ok = ok && write(folder + "/openvdb-fog.vdb", {fog}, blosc);

  FloatGrid::Ptr sphere =
      openvdb::tools::createLevelSetSphere<FloatGrid>(0.3f, openvdb::Vec3f(1, 2, 3), 0.1f, 2.0f);
  sphere->setName("surface");
  ok = ok && write(folder + "/openvdb-levelset.vdb", {sphere}, blosc);

  FloatGrid::Ptr density = block("density", 0.1, Coord(0), Coord(9), 1.0f);
  FloatGrid::Ptr temperature = block("temperature", 0.2, Coord(1), Coord(4), 300.0f);
  ok = ok && write(folder + "/openvdb-two-voxel-sizes.vdb", {density, temperature}, blosc);

  openvdb::Vec3SGrid::Ptr velocity = openvdb::Vec3SGrid::create(openvdb::Vec3s(0.0f));
  velocity->setName("vel");
  openvdb::DoubleGrid::Ptr heat = openvdb::DoubleGrid::create(0.0);
  heat->setName("heat");
  openvdb::Int32Grid::Ptr ids = openvdb::Int32Grid::create(0);
  ids->setName("ids");
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 3; ++k) {
        velocity->tree().setValue(Coord(i, j, k), openvdb::Vec3s(float(i), float(j), float(k)));
        heat->tree().setValue(Coord(i, j, k), 0.5 * double(i + j + k));
        ids->tree().setValue(Coord(i, j, k), i);
      }
  ok = ok && write(folder + "/openvdb-vector-double-int.vdb", {velocity, heat, ids}, blosc);

  // Zip applies to grids of no class; half floats are flagged in the grid's type name.
  FloatGrid::Ptr halfTemperature = block("temperature", 0.25, Coord(1), Coord(8), 280.0f);
  halfTemperature->setSaveFloatAsHalf(true);
  ok = ok && write(folder + "/openvdb-half-zip.vdb", {halfTemperature},
                   openvdb::io::COMPRESS_ZIP | openvdb::io::COMPRESS_ACTIVE_MASK);

  FloatGrid::Ptr plain = block("fuel", 1.0, Coord(2, 3, 4), Coord(6, 5, 9), 2.0f);
  ok = ok && write(folder + "/openvdb-uncompressed.vdb", {plain}, openvdb::io::COMPRESS_ACTIVE_MASK);

  // Active tiles of the lower and upper internal nodes beside single voxels, and an instance: a second grid
  // that shares the first one's tree.
  FloatGrid::Ptr tiled = FloatGrid::create(0.0f);
  tiled->setName("density");
  tiled->tree().addTile(1, Coord(0, 0, 0), 0.75f, true);
  tiled->tree().addTile(2, Coord(128, 0, 0), 0.5f, true);
  tiled->tree().setValue(Coord(9, 1, 2), 0.25f);
  FloatGrid::Ptr shared = openvdb::gridPtrCast<FloatGrid>(
      openvdb::ConstPtrCast<openvdb::GridBase>(tiled->copyGridReplacingTransform(placed(0.5, 0, 0, 0))));
  shared->setName("temperature");
  ok = ok && write(folder + "/openvdb-tiles-instance.vdb", {tiled, shared}, blosc);

  if (!ok) fprintf(stderr, "a seed could not be written\n");
  return ok ? 0 : 1;
}
