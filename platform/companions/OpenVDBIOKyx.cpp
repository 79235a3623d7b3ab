// The OpenVDB cache library, "openvdbio_kyx.dll" (here libopenvdbio_kyx.so), on the OpenVDB library.
//
// Frames are written as one float grid per exported channel, named by the channel's export name, and read
// back by a mapping of grid names to channels. An imported channel stays in the library: the frame's handle
// holds a VdbChannel (the grid and the lock of its writes) and the word kFloatGridKind, and every voxel access
// of the plug-in comes back through the entries below.
//
// Index space: a grid's voxel (i, j, k) is the frame's cell (i, j, k); the cell's centre, at voxel coordinate
// i + 0.5 of the frame's transform, is the voxel's index position.
//
// Threads: reads (values, sums, ranges, cursors) run on any number of threads at once; writes through
// WriteVDBvoxelAtCoord take the grid's lock; a ForEach cursor writes only its own items. Export and import
// use OpenVDB's own workers; the thread manager handed in is not used.
//
// Paths are the plug-in's (Windows form or POSIX): files are opened through the platform's _wfopen, which maps
// them, and OpenVDB reads and writes the opened file. The drive root of that mapping comes from the
// environment (KYX_DRIVE_ROOT), not from a test's override in the plug-in's process.
#include <openvdb/io/File.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/Dense.h>

#include <cfloat>
#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>

#include "cache/CacheIO.h"
#include "lmutils/base/Utf.h"
#include "platform/win32/FileApi.h"
#include "sim/core/grid/GridChannelProxy.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/KestrixFrameData.h"

#define KYX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The word stored beside a grid handle: what kind of grid the handle is.
constexpr int32_t kFloatGridKind = 1;

// The library's own result codes.
constexpr int kCannotOpen = 3;
constexpr int kBrokenFile = 4;
constexpr int kNoMemory = 9;
constexpr int kCannotWrite = 11;
// None of the mapped grids is a float grid of the file.
constexpr int kNoMappedGrid = 20;

using FloatTree = openvdb::FloatTree;
using ConstAccessor = openvdb::tree::ValueAccessor<const FloatTree, false>;

struct VdbChannel {
  openvdb::FloatGrid::Ptr grid;
  std::mutex writeLock;
};

struct VdbCursor {
  FloatTree::ValueOnIter item;
};

VdbChannel* channelOf(void* handle, int32_t word) {
  return handle && word == kFloatGridKind ? static_cast<VdbChannel*>(handle) : nullptr;
}

// An open file of the plug-in's path, reachable by OpenVDB's own file name.
class MappedFile {
 public:
  MappedFile(const char* path, const char16_t* mode) {
    LmUtils::Utf8ToWide wide(path ? path : "");
    file = _wfopen(wide.get(), mode);
    if (file) name = "/proc/self/fd/" + std::to_string(fileno(file));
  }
  ~MappedFile() {
    if (file) fclose(file);
  }
  bool isOpen() const { return file != nullptr; }

  FILE* file = nullptr;
  std::string name;
};

// Frame cell coordinates -> world and back, as OpenVDB transforms: the frame's transform maps a world point w
// to w M + T (rows), and the voxel index is that minus one half.
openvdb::math::Transform::Ptr transformOf(const float* t) {
  openvdb::math::Mat4d toCells(openvdb::math::Mat4d::identity());
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 3; ++c) toCells[r][c] = t[3 * r + c];
  }
  if (std::abs(toCells.det()) < 1e-30) toCells = openvdb::math::Mat4d::identity();
  openvdb::math::Mat4d indexToCells(openvdb::math::Mat4d::identity());
  indexToCells.setTranslation(openvdb::math::Vec3d(0.5, 0.5, 0.5));
  return openvdb::math::Transform::createLinearTransform(indexToCells * toCells.inverse());
}

void frameTransformOf(const openvdb::math::Transform& transform, float* out) {
  openvdb::math::Mat4d indexToWorld = transform.baseMap()->getAffineMap()->getMat4();
  openvdb::math::Mat4d cellsToIndex(openvdb::math::Mat4d::identity());
  cellsToIndex.setTranslation(openvdb::math::Vec3d(0.5, 0.5, 0.5));
  const openvdb::math::Mat4d toCells = indexToWorld.inverse() * cellsToIndex;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 3; ++c) out[3 * r + c] = float(toCells[r][c]);
  }
}

// Active voxel box of a grid (inclusive): from the statistics OpenVDB stores with every grid it writes, else
// from the tree (a grid read with its metadata only has an empty tree).
bool activeBox(const openvdb::GridBase& grid, openvdb::CoordBBox& box) {
  const auto lo = grid.getMetadata<openvdb::Vec3IMetadata>(openvdb::GridBase::META_FILE_BBOX_MIN);
  const auto hi = grid.getMetadata<openvdb::Vec3IMetadata>(openvdb::GridBase::META_FILE_BBOX_MAX);
  if (lo && hi) {
    box = openvdb::CoordBBox(openvdb::Coord(lo->value()), openvdb::Coord(hi->value()));
  } else {
    box = grid.evalActiveVoxelBoundingBox();
  }
  return !box.empty();
}

}  // namespace

KYX_EXPORT int Initialize() {
  openvdb::initialize();
  return 0;
}

KYX_EXPORT int ImportFrameVDB(const char* path, KestrixFrameData* frame, int* loaded, bool headerOnly,
                              const CacheIO::GridMapping* mappings, int mappingCount,
                              LmUtils::ThreadManager* /*manager*/) {
  if (loaded) *loaded = 0;
  if (!frame) return kBrokenFile;
  MappedFile source(path, u"rb");
  if (!source.isOpen()) return kCannotOpen;
  try {
    openvdb::io::File file(source.name);
    file.open(false);
    openvdb::GridPtrVecPtr grids = headerOnly ? file.readAllGridMetadata() : file.getGrids();
    file.close();

    struct Found {
      int32_t channel;
      openvdb::FloatGrid::Ptr grid;
    };
    std::vector<Found> found;
    for (int m = 0; m < mappingCount; ++m) {
      const int32_t channel = mappings[m].channel;
      if (channel < 0 || channel >= GridChannels::kExpandedCount || channel == GridChannels::ChRGB32) continue;
      for (const openvdb::GridBase::Ptr& g : *grids) {
        if (g->getName() != mappings[m].name.c_str()) continue;
        openvdb::FloatGrid::Ptr f = openvdb::gridPtrCast<openvdb::FloatGrid>(g);
        if (f) found.push_back({channel, f});
        break;
      }
    }
    if (found.empty()) return kNoMappedGrid;

    openvdb::CoordBBox box;
    for (const Found& f : found) {
      openvdb::CoordBBox own;
      if (activeBox(*f.grid, own)) box.expand(own);
    }
    if (box.empty()) box = openvdb::CoordBBox(openvdb::Coord(0), openvdb::Coord(0));
    const int32_t frameBox[6] = {box.min().x(),     box.min().y(),     box.min().z(),
                                 box.max().x() + 1, box.max().y() + 1, box.max().z() + 1};
    memcpy(frame->gridBox, frameBox, sizeof(frameBox));
    frameTransformOf(found.front().grid->transform(), frame->gridTransform);

    for (const Found& f : found) {
      frame->channelMask |= GridChannels::mask(f.channel);
      if (headerOnly) continue;
      // resetForRead released every handle before the import.
      GridChannelProxy<float>& handle = frame->channels[f.channel];
      VdbChannel* own = new (std::nothrow) VdbChannel;
      GridChannelData* data = new (std::nothrow) GridChannelData;
      if (!own || !data) {
        delete own;
        delete data;
        return kNoMemory;
      }
      // A grid mapped to several channels is copied for each further one: each channel writes its own.
      bool shared = false;
      for (const Found& g : found) {
        if (&g == &f) break;
        shared = shared || g.grid == f.grid;
      }
      own->grid = shared ? f.grid->deepCopy() : f.grid;
      data->external = true;
      data->referenceCount = 1;
      data->externalBlock = own;
      data->externalSize = kFloatGridKind;
      handle.data = data;
      handle.allocated = true;
      handle.hasBox = true;
      memcpy(handle.box, frameBox, sizeof(frameBox));
      memcpy(handle.transform, frame->gridTransform, sizeof(handle.transform));
      handle.min = FLT_MAX;
      handle.max = -FLT_MAX;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  } catch (const std::exception&) {
    return kBrokenFile;
  }
}

// Never called by the plug-in; present because a working library offers it.
KYX_EXPORT int importFrameVDBFromStream() { return kBrokenFile; }

KYX_EXPORT void ReadVDBminMax(void* handle, int32_t word, float* minimum, float* maximum) {
  VdbChannel* c = channelOf(handle, word);
  if (!c) return;
  const FloatTree& tree = c->grid->tree();
  float lo = *minimum, hi = *maximum;
  for (auto it = tree.cbeginValueOn(); it; ++it) {
    lo = std::min(lo, *it);
    hi = std::max(hi, *it);
  }
  // Cells of the box that hold no stored value read as the background.
  const openvdb::CoordBBox box = c->grid->evalActiveVoxelBoundingBox();
  if (box.empty() || tree.activeVoxelCount() < box.volume()) {
    lo = std::min(lo, tree.background());
    hi = std::max(hi, tree.background());
  }
  *minimum = lo;
  *maximum = hi;
}

KYX_EXPORT float ReadVDBvoxelAtCoord(void* handle, int32_t word, int32_t x, int32_t y, int32_t z) {
  VdbChannel* c = channelOf(handle, word);
  return c ? ConstAccessor(c->grid->constTree()).getValue(openvdb::Coord(x, y, z)) : 0.0f;
}

KYX_EXPORT void WriteVDBvoxelAtCoord(void* handle, int32_t word, int32_t x, int32_t y, int32_t z, float value) {
  VdbChannel* c = channelOf(handle, word);
  if (!c) return;
  std::lock_guard<std::mutex> guard(c->writeLock);
  c->grid->tree().setValue(openvdb::Coord(x, y, z), value);
}

KYX_EXPORT float SumVDBcube2x2(void* handle, int32_t word, int32_t x, int32_t y, int32_t z, const float* weights) {
  VdbChannel* c = channelOf(handle, word);
  if (!c) return 0.0f;
  ConstAccessor cells(c->grid->constTree());
  float sum = 0.0f;
  for (int m = 0; m < 8; ++m) {
    sum += weights[m] * cells.getValue(openvdb::Coord(x + (m & 1), y + ((m >> 1) & 1), z + (m >> 2)));
  }
  return sum;
}

KYX_EXPORT float SumVDBcube3x3(void* handle, int32_t word, int32_t x, int32_t y, int32_t z, const float* weights,
                               float /*extra*/) {
  VdbChannel* c = channelOf(handle, word);
  if (!c) return 0.0f;
  ConstAccessor cells(c->grid->constTree());
  float sum = 0.0f;
  for (int dz = 0; dz < 3; ++dz)
    for (int dy = 0; dy < 3; ++dy)
      for (int dx = 0; dx < 3; ++dx) {
        sum += weights[9 * dz + 3 * dy + dx] * cells.getValue(openvdb::Coord(x + dx - 1, y + dy - 1, z + dz - 1));
      }
  return sum;
}

namespace {

// The range over n x n x n cells from `from` on.
void cubeRange(void* handle, int32_t word, openvdb::Coord from, int n, float* minimum, float* maximum) {
  VdbChannel* c = channelOf(handle, word);
  if (!c) return;
  ConstAccessor cells(c->grid->constTree());
  float lo = FLT_MAX, hi = -FLT_MAX;
  for (int dz = 0; dz < n; ++dz)
    for (int dy = 0; dy < n; ++dy)
      for (int dx = 0; dx < n; ++dx) {
        const float v = cells.getValue(from.offsetBy(dx, dy, dz));
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
  *minimum = lo;
  *maximum = hi;
}

// Moves a cursor on by `steps` items.
void advance(VdbCursor& cursor, int32_t steps) {
  for (int32_t i = 0; i < steps && cursor.item; ++i) ++cursor.item;
}

}  // namespace

// The 2 x 2 x 2 cells from (x, y, z) on; the outputs are set, not widened.
KYX_EXPORT void MinMaxVDBcube2x2(void* handle, int32_t word, int32_t x, int32_t y, int32_t z, float* minimum,
                                 float* maximum) {
  cubeRange(handle, word, openvdb::Coord(x, y, z), 2, minimum, maximum);
}

// The 3 x 3 x 3 cells around (x, y, z), as SumVDBcube3x3 weighs them.
KYX_EXPORT void MinMaxVDBcube3x3(void* handle, int32_t word, int32_t x, int32_t y, int32_t z, float* minimum,
                                 float* maximum) {
  cubeRange(handle, word, openvdb::Coord(x - 1, y - 1, z - 1), 3, minimum, maximum);
}

// Items are the grid's stored values in tree order (single voxels and tiles); job j of m takes the items j,
// j + m, j + 2m, ...
KYX_EXPORT void* ForEachVDBvoxelPrep(void* handle, int32_t word, int32_t job) {
  VdbChannel* c = channelOf(handle, word);
  if (!c || job < 0) return nullptr;
  VdbCursor* cursor = new (std::nothrow) VdbCursor{c->grid->tree().beginValueOn()};
  if (!cursor) return nullptr;
  advance(*cursor, job);
  if (!cursor->item) {
    delete cursor;
    return nullptr;
  }
  return cursor;
}

KYX_EXPORT bool ForEachVDBvoxelStep(void* /*handle*/, int32_t /*word*/, void* cursorPtr, float* value,
                                    int32_t* minimum, int32_t* maximum) {
  VdbCursor* cursor = static_cast<VdbCursor*>(cursorPtr);
  if (!cursor || !cursor->item) return false;
  *value = *cursor->item;
  openvdb::CoordBBox box;
  cursor->item.getBoundingBox(box);
  for (int a = 0; a < 3; ++a) {
    minimum[a] = box.min()[a];
    maximum[a] = box.max()[a];
  }
  return true;
}

// Stores the value into the current item (it stays active) and moves on by the job count.
KYX_EXPORT void ForEachVDBvoxelNext(void* /*handle*/, int32_t /*word*/, void* cursorPtr, int32_t jobCount,
                                    int32_t /*flag*/, float value) {
  VdbCursor* cursor = static_cast<VdbCursor*>(cursorPtr);
  if (!cursor || !cursor->item) return;
  cursor->item.setValue(value);
  advance(*cursor, jobCount > 0 ? jobCount : 1);
}

KYX_EXPORT void ForEachVDBvoxelEnd(void* /*handle*/, int32_t /*word*/, void* cursorPtr) {
  delete static_cast<VdbCursor*>(cursorPtr);
}

KYX_EXPORT void DeleteVDBgridData(void* handle, int32_t word) { delete channelOf(handle, word); }

// Float grids may stand in for the smoke (flag 0); grids of any other type are offered with flag 1.
KYX_EXPORT void GetAvailableChannels(const char* path, KYXUtils::KyxArray<CacheIO::AvailableChannels>* out) {
  if (!out) return;
  MappedFile source(path, u"rb");
  if (!source.isOpen()) return;
  try {
    openvdb::io::File file(source.name);
    file.open(false);
    openvdb::GridPtrVecPtr grids = file.readAllGridMetadata();
    file.close();
    for (const openvdb::GridBase::Ptr& g : *grids) {
      CacheIO::AvailableChannels channel;
      channel.name = g->getName().c_str();
      channel.flag = g->isType<openvdb::FloatGrid>() ? 0 : 1;
      out->append(channel);
    }
  } catch (const std::exception&) {
    // An unreadable file offers nothing.
  }
}

// Every channel of the mask that the frame holds (0 .. 25 with an export name; the packed colour goes out as
// its three components) as a float grid; values equal to the background 0 stay unstored. The file is written
// beside the target and moved over it once complete.
KYX_EXPORT int ExportFrame(const char* path, KestrixFrameData* frame, uint32_t channelMask,
                           LmUtils::ThreadManager* /*manager*/) {
  if (!frame || !path || !*path) return kCannotWrite;
  try {
    float frameTransform[12];
    frame->getTransform(frameTransform);
    openvdb::math::Transform::Ptr transform = transformOf(frameTransform);
    openvdb::GridPtrVec grids;
    for (int c = 0; c < GridChannels::kExpandedCount; ++c) {
      const char* name = GridChannels::exportName(c);
      if (!name || !(channelMask & GridChannels::mask(c)) || !frame->hasChannel(c)) continue;
      const float* dense = frame->getChannelData(c);
      const GridChannelProxy<float>& handle = frame->channels[c];
      openvdb::FloatGrid::Ptr grid;
      if (dense) {
        const int32_t* b = handle.box;
        if (b[3] <= b[0] || b[4] <= b[1] || b[5] <= b[2]) continue;
        const openvdb::CoordBBox box(openvdb::Coord(b[0], b[1], b[2]), openvdb::Coord(b[3] - 1, b[4] - 1, b[5] - 1));
        openvdb::tools::Dense<float, openvdb::tools::LayoutXYZ> values(box, const_cast<float*>(dense));
        grid = openvdb::FloatGrid::create(0.0f);
        openvdb::tools::copyFromDense(values, *grid, 0.0f);
      } else if (VdbChannel* own = handle.isExternal()
                                       ? channelOf(handle.data->externalBlock, handle.data->externalWord())
                                       : nullptr) {
        grid = own->grid->deepCopy();
      } else {
        continue;
      }
      grid->setName(name);
      grid->setTransform(transform->copy());
      if (c == GridChannels::ChSmoke) grid->setGridClass(openvdb::GRID_FOG_VOLUME);
      grids.push_back(grid);
    }

    const std::string part = std::string(path) + ".part";
    {
      MappedFile target(part.c_str(), u"wb");
      if (!target.isOpen()) return kCannotWrite;
      openvdb::io::File file(target.name);
      file.write(grids);
      file.close();
      if (fflush(target.file) != 0 || fsync(fileno(target.file)) != 0) return kCannotWrite;
    }
    LmUtils::Utf8ToWide from(part.c_str());
    LmUtils::Utf8ToWide to(path);
    if (!MoveFileExW(from.get(), to.get(), MOVEFILE_REPLACE_EXISTING)) {
      DeleteFileW(from.get());
      return kCannotWrite;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  } catch (const std::exception&) {
    return kCannotWrite;
  }
}
