// The OpenVDB cache library, "openvdbio_kyx.dll" (here libopenvdbio_kyx.so), on the OpenVDB library.
//
// Frames are written as one float grid per exported channel, named by the channel's export name, and read
// back by a mapping of grid names to channels. An imported channel stays in the library: the frame's handle
// holds a VdbChannel (the grid and the lock of its writes) and the word kFloatGridKind, and every voxel
// access of the plug-in comes back through the entries below.
//
// Placement: a frame's cells are counted from its box minimum, and its transform maps
// a world point to those box-relative cell coordinates, cell i spanning [i, i + 1). A channel held here keeps
// OpenVDB's own index space: the cell at box-relative (x, y, z) is the voxel box minimum + (x, y, z), whose
// centre OpenVDB places at the world point of cell coordinate x + 0.5. An import takes the first mapped
// grid's index space and voxel size as the frame's, its box as the union of the mapped grids' active voxels
// there; grids of another transform are resampled into it with OpenVDB's trilinear sampler. An export writes
// each channel in the index space of its handle's box and transform, so that import after export places every
// cell where it was.
//
// Reading: before OpenVDB reads a byte, the file's header, metadata and grid descriptors and then each mapped
// grid's stream are walked as the published format lays them out (VdbFileLayout); OpenVDB then reads only the
// trees of the mapped grids, from exactly the bytes that were walked, held in memory. Metadata and transforms
// are taken from the walk, never read by OpenVDB. A failed call leaves its reason for GetLastMessage.
//
// Threads: reads (values, sums, ranges, cursors) run on any number of threads at once; writes through
// WriteVDBvoxelAtCoord take the grid's lock; a ForEach cursor writes only its own items. Export and import
// use OpenVDB's own workers; the thread manager handed in is not used.
//
// Paths are the plug-in's (Windows form or POSIX): files are opened through the platform's _wfopen, which
// maps them. The drive root of that mapping comes from the environment (KYX_DRIVE_ROOT), not from a test's
// override in the plug-in's process.
#include <openvdb/io/File.h>
#include <openvdb/io/io.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/Dense.h>
#include <openvdb/tools/GridTransformer.h>
#include <openvdb/tools/Interpolation.h>
#include <openvdb/tree/LeafManager.h>

#include <unistd.h>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <istream>
#include <mutex>
#include <new>
#include <streambuf>
#include <string>
#include <vector>

#include "cache/CacheIO.h"
#include "companions/VdbFileLayout.h"
#include "lmutils/base/Utf.h"
#include "platform/win32/FileApi.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/grid/GridChannelProxy.h"
#include "sim/core/grid/GridChannels.h"

#define KYX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The word stored beside a grid handle: what kind of grid the handle is.
constexpr int32_t kFloatGridKind = 1;

// The library's own result codes.
constexpr int kCannotOpen = 3;
// A file that does not fit the OpenVDB format, a mapped grid that cannot be read, or a channel of the frame
// that cannot be read for an export.
constexpr int kBrokenFile = 4;
constexpr int kNoMemory = 9;
constexpr int kCannotWrite = 11;
// None of the mapped grids is a float grid of the file.
constexpr int kNoMappedGrid = 20;
// A mapped grid that cannot fill its channel: a vector grid mapped to a channel that does not begin a vector
// group, or a grid whose transform is not linear.
constexpr int kMappedGridUnusable = 21;

// The most voxels a grid of another transform is resampled into: no more than 512 times (8 times on each
// axis) the voxels of its own box, and never more than this; past either the import is refused rather than
// left to run for minutes (a damaged scale makes a small grid cover billions of voxels).
constexpr uint64_t kMaxResampledVoxels = uint64_t(1) << 27;
constexpr uint64_t kMaxResampleGrowth = 512;

// AvailableChannels flags: a scalar grid may stand in for the smoke, a vector grid fills a vector group.
constexpr uint8_t kScalarChannel = 0;
constexpr uint8_t kVectorChannel = CacheIO::AvailableChannels::kVectorFlag;

using FloatTree = openvdb::FloatTree;
using ConstAccessor = openvdb::tree::ValueAccessor<const FloatTree, false>;
using openvdb::CoordBBox;
using openvdb::math::Mat4d;
using openvdb::math::Transform;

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

// Why the last failed call of this thread failed.
thread_local std::string lastMessage;

int fail(int code, const char* text, ...) __attribute__((format(printf, 2, 3)));
int fail(int code, const char* text, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, text);
  vsnprintf(buffer, sizeof(buffer), text, args);
  va_end(args);
  lastMessage = buffer;
  return code;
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
  // The file's size; -1 when it cannot be told.
  int64_t size() const {
    if (!file || fseeko(file, 0, SEEK_END) != 0) return -1;
    return int64_t(ftello(file));
  }

  FILE* file = nullptr;
  std::string name;
};

// Bytes held in memory as an input stream for OpenVDB's readers.
class MemoryBuffer : public std::streambuf {
 public:
  MemoryBuffer(const uint8_t* data, size_t size) {
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
    setg(begin, begin, begin + size);
  }
};

// The frame's transform (world to box-relative cell coordinates, rows as w M + T) for a handle box minimum,
// turned into OpenVDB's index-to-world: voxel i is cell i - minimum, whose centre lies at i - minimum + 0.5.
Transform::Ptr indexToWorldOf(const float* t, const int32_t* boxMin) {
  Mat4d toCells(Mat4d::identity());
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 3; ++c) toCells[r][c] = t[3 * r + c];
  }
  if (!(std::abs(toCells.det()) >= 1e-30)) toCells = Mat4d::identity();
  Mat4d indexToCells(Mat4d::identity());
  indexToCells.setTranslation(openvdb::math::Vec3d(0.5 - boxMin[0], 0.5 - boxMin[1], 0.5 - boxMin[2]));
  return Transform::createLinearTransform(indexToCells * toCells.inverse());
}

// The inverse: the frame transform of a frame whose box begins at the index `boxMin` of this index space.
void frameTransformOf(const Transform& transform, const openvdb::Coord& boxMin, float* out) {
  const Mat4d indexToWorld = transform.baseMap()->getAffineMap()->getMat4();
  Mat4d indexToCells(Mat4d::identity());
  indexToCells.setTranslation(openvdb::math::Vec3d(0.5 - boxMin.x(), 0.5 - boxMin.y(), 0.5 - boxMin.z()));
  const Mat4d toCells = indexToWorld.inverse() * indexToCells;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 3; ++c) out[3 * r + c] = float(toCells[r][c]);
  }
}

bool sameIndexSpace(const Transform& a, const Transform& b) {
  const Mat4d ma = a.baseMap()->getAffineMap()->getMat4();
  const Mat4d mb = b.baseMap()->getAffineMap()->getMat4();
  double scale = 0.0;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) scale = std::max(scale, std::abs(ma[r][c]));
  }
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (std::abs(ma[r][c] - mb[r][c]) > 1e-9 * std::max(scale, 1.0)) return false;
    }
  }
  return true;
}

// The cells of `to`'s index space whose centres lie in the world region of the voxels of `box` of `from`
// (each voxel reaching half a voxel around its centre); false when they leave the 32-bit index range.
bool cellsCovering(const Transform& from, const CoordBBox& box, const Transform& to, CoordBBox& out) {
  openvdb::math::Vec3d lo(DBL_MAX), hi(-DBL_MAX);
  for (int k = 0; k < 8; ++k) {
    const openvdb::math::Vec3d corner((k & 1) ? box.max().x() + 0.5 : box.min().x() - 0.5,
                                      (k & 2) ? box.max().y() + 0.5 : box.min().y() - 0.5,
                                      (k & 4) ? box.max().z() + 0.5 : box.min().z() - 0.5);
    const openvdb::math::Vec3d p = to.worldToIndex(from.indexToWorld(corner));
    lo = openvdb::math::minComponent(lo, p);
    hi = openvdb::math::maxComponent(hi, p);
  }
  int32_t a[3], b[3];
  for (int k = 0; k < 3; ++k) {
    const double first = std::ceil(lo[k] - 1e-6), last = std::floor(hi[k] + 1e-6);
    if (!(first >= double(INT32_MIN) && last < double(INT32_MAX))) return false;
    a[k] = int32_t(first);
    b[k] = int32_t(last);
  }
  out = CoordBBox(openvdb::Coord(a[0], a[1], a[2]), openvdb::Coord(b[0], b[1], b[2]));
  return true;
}

uint64_t voxelCount(const CoordBBox& box) {
  if (box.empty()) return 0;
  uint64_t n = 1;
  for (int k = 0; k < 3; ++k) {
    const uint64_t extent = uint64_t(int64_t(box.max()[k]) - box.min()[k] + 1);
    if (extent > 0 && n > UINT64_MAX / extent) return UINT64_MAX;
    n *= extent;
  }
  return n;
}

// The tree of a walked grid, read by OpenVDB from the walked bytes (`bytes` holds the file from `base` on).
template <class GridT>
typename GridT::Ptr readTree(const VdbFileLayout& layout, const VdbFileLayout::GridStream& stream,
                             const std::vector<uint8_t>& bytes, uint64_t base) {
  const VdbFileLayout::Descriptor& tree = layout.grids[stream.treeGrid];
  MemoryBuffer buffer(bytes.data() + (stream.topologyPosition - base),
                      size_t(stream.treeEnd - stream.topologyPosition));
  std::istream in(&buffer);
  openvdb::io::setVersion(in, openvdb::VersionId(layout.libraryMajor, layout.libraryMinor),
                          layout.fileVersion);
  openvdb::io::setDataCompression(in, stream.treeCompression);
  openvdb::io::setGridClass(in, uint32_t(openvdb::GridBase::stringToGridClass(stream.gridClass)));
  openvdb::io::setHalfFloat(in, tree.half);
  typename GridT::Ptr grid = GridT::create();
  grid->setSaveFloatAsHalf(tree.half);
  grid->readTopology(in);
  grid->readBuffers(in);
  if (!in) OPENVDB_THROW(openvdb::IoError, "the tree ended before its buffers");
  return grid;
}

// A vector tree as three float trees of its topology: each holds one component of every voxel and active
// tile.
template <class VecTreeT>
void splitVector(const VecTreeT& vectors, FloatTree::Ptr out[3]) {
  for (int c = 0; c < 3; ++c) {
    out[c].reset(new FloatTree(vectors, float(vectors.background()[c]), openvdb::TopologyCopy()));
    openvdb::tree::LeafManager<FloatTree> leaves(*out[c]);
    leaves.foreach ([&](FloatTree::LeafNodeType& leaf, size_t) {
      const typename VecTreeT::LeafNodeType* source = vectors.probeConstLeaf(leaf.origin());
      if (!source) return;
      for (openvdb::Index i = 0; i < FloatTree::LeafNodeType::SIZE; ++i) {
        leaf.setValueOnly(i, float(source->getValue(i)[c]));
      }
    });
    FloatTree::ValueOnIter tile = out[c]->beginValueOn();
    tile.setMaxDepth(FloatTree::ValueOnIter::LEAF_DEPTH - 1);
    for (; tile; ++tile) tile.setValue(float(vectors.getValue(tile.getCoord())[c]));
  }
}

// One mapped grid of the file and what the import makes of it.
struct Source {
  size_t grid = 0;
  VdbFileLayout::GridStream stream;
  Transform::Ptr transform;
  // Its active voxels in its own index space, and the cells they cover in the frame's.
  CoordBBox box;
  CoordBBox cells;
  bool resampled = false;
  // One float grid, or three for a vector grid; null in a header-only import.
  openvdb::FloatGrid::Ptr components[3];
};

// One frame channel filled by a component of a source.
struct Target {
  int channel = 0;
  size_t source = 0;
  int component = 0;
};

bool beginsVectorGroup(int channel) {
  return GridChannels::exportGroupName(channel) != nullptr;
}

// Reads the tree of a walked source and turns it into float component grids of its own transform.
int readSource(const VdbFileLayout& layout, MappedFile& file, Source& s) {
  uint64_t begin = s.stream.topologyPosition, end = s.stream.treeEnd;
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(size_t(end - begin));
  } catch (const std::bad_alloc&) {
    return fail(kNoMemory, "no memory for the %llu bytes of grid \"%.64s\"",
                (unsigned long long)(end - begin), layout.grids[s.grid].name.c_str());
  }
  VdbFileLayout::ByteSource onDisk(file.file, begin, end);
  if (!bytes.empty() && !onDisk.read(bytes.data(), bytes.size())) {
    return fail(kBrokenFile, "grid \"%.64s\" could not be read", layout.grids[s.grid].name.c_str());
  }
  VdbFileLayout::ByteSource held(bytes.data(), begin, end);
  std::string error;
  if (!layout.walkTree(held, s.stream, error)) return fail(kBrokenFile, "%s", error.c_str());

  const openvdb::GridClass gridClass = openvdb::GridBase::stringToGridClass(s.stream.gridClass);
  FloatTree::Ptr trees[3];
  int count = 1;
  switch (layout.grids[s.stream.treeGrid].kind) {
    case VdbFileLayout::kFloatValues:
      trees[0] = readTree<openvdb::FloatGrid>(layout, s.stream, bytes, begin)->treePtr();
      break;
    case VdbFileLayout::kDoubleValues:
      trees[0].reset(new FloatTree(readTree<openvdb::DoubleGrid>(layout, s.stream, bytes, begin)->tree()));
      break;
    case VdbFileLayout::kVec3sValues:
      splitVector(readTree<openvdb::Vec3SGrid>(layout, s.stream, bytes, begin)->tree(), trees);
      count = 3;
      break;
    case VdbFileLayout::kVec3dValues:
      splitVector(readTree<openvdb::Vec3DGrid>(layout, s.stream, bytes, begin)->tree(), trees);
      count = 3;
      break;
    case VdbFileLayout::kOtherValues:
      return fail(kBrokenFile, "grid \"%.64s\" is of no type this library reads",
                  layout.grids[s.grid].name.c_str());
  }
  if (!trees[0]->evalActiveVoxelBoundingBox(s.box)) s.box = CoordBBox();
  for (int c = 0; c < count; ++c) {
    s.components[c] = openvdb::FloatGrid::create(trees[c]);
    s.components[c]->setTransform(s.transform->copy());
    s.components[c]->setGridClass(gridClass);
  }
  return 0;
}

// A component resampled into the frame's index space (OpenVDB's trilinear BoxSampler; level sets are rebuilt
// by OpenVDB), cut to the cells its voxels cover.
openvdb::FloatGrid::Ptr resample(const openvdb::FloatGrid& in, const Transform& frame,
                                 const CoordBBox& cells) {
  openvdb::FloatGrid::Ptr out = openvdb::FloatGrid::create(in.background());
  out->setTransform(frame.copy());
  out->setGridClass(in.getGridClass());
  openvdb::tools::resampleToMatch<openvdb::tools::BoxSampler>(in, *out);
  out->tree().clip(cells);
  return out;
}

int importFrame(const char* path, KestrixFrameData* frame, bool headerOnly,
                const CacheIO::GridMapping* mappings, int mappingCount) {
  MappedFile source(path, u"rb");
  if (!source.isOpen()) return fail(kCannotOpen, "the file cannot be opened");
  const int64_t size = source.size();
  VdbFileLayout layout;
  std::string error;
  if (size < 0 || !layout.readDescriptors(source.file, uint64_t(size), error)) {
    return fail(kBrokenFile, "%s", size < 0 ? "the file's size cannot be told" : error.c_str());
  }

  // The mapping's entries in order; the first entry for a channel fills it.
  std::vector<Source> sources;
  std::vector<Target> targets;
  uint32_t filled = 0;
  for (int m = 0; m < mappingCount; ++m) {
    const int channel = mappings[m].channel;
    if (channel < 0 || channel >= GridChannels::kExpandedCount || channel == GridChannels::ChRGB32) continue;
    const int g = layout.findGrid(mappings[m].name.c_str());
    if (g < 0) continue;
    const VdbFileLayout::ValueKind kind = layout.grids[size_t(g)].kind;
    // Grids of other types (int32, bool, ...) are left out, as OpenVDB files often carry them beside the
    // float grids; with no float grid mapped at all the import is refused below.
    if (kind == VdbFileLayout::kOtherValues) continue;
    const bool vector = kind == VdbFileLayout::kVec3sValues || kind == VdbFileLayout::kVec3dValues;
    if (vector && !beginsVectorGroup(channel)) {
      return fail(kMappedGridUnusable,
                  "vector grid \"%.64s\" is mapped to channel %d, which begins no vector group",
                  mappings[m].name.c_str(), channel);
    }
    const uint32_t bits = vector ? GridChannels::mask(channel) * 7 : GridChannels::mask(channel);
    if (filled & bits) continue;
    filled |= bits;
    size_t s = 0;
    while (s < sources.size() && sources[s].grid != size_t(g)) ++s;
    if (s == sources.size()) {
      Source added;
      added.grid = size_t(g);
      sources.push_back(std::move(added));
    }
    for (int c = 0; c < (vector ? 3 : 1); ++c) targets.push_back({channel + c, s, c});
  }
  if (targets.empty())
    return fail(kNoMappedGrid, "none of the mapped grids is a float, double or vector grid");

  for (Source& s : sources) {
    VdbFileLayout::ByteSource onDisk(source.file, 0, uint64_t(size));
    if (!layout.walkGrid(onDisk, s.grid, s.stream, error)) {
      return fail(s.stream.unsupportedTransform ? kMappedGridUnusable : kBrokenFile, "%s", error.c_str());
    }
    Mat4d indexToWorld(s.stream.indexToWorld);
    s.transform = Transform::createLinearTransform(indexToWorld);
    if (!headerOnly || !s.stream.hasBox) {
      const int code = readSource(layout, source, s);
      if (code != 0) return code;
    } else {
      s.box = CoordBBox(openvdb::Coord(s.stream.boxMin), openvdb::Coord(s.stream.boxMax));
    }
  }

  // The frame's index space is the first mapped grid's; its box covers every mapped grid's voxels there.
  const Transform& space = *sources[targets.front().source].transform;
  CoordBBox box;
  for (Source& s : sources) {
    if (s.box.empty()) continue;
    s.resampled = !sameIndexSpace(*s.transform, space);
    if (!s.resampled) {
      s.cells = s.box;
    } else {
      const uint64_t own = voxelCount(s.box);
      const uint64_t limit = std::min(kMaxResampledVoxels, own > kMaxResampledVoxels / kMaxResampleGrowth
                                                               ? kMaxResampledVoxels
                                                               : own * kMaxResampleGrowth);
      if (!cellsCovering(*s.transform, s.box, space, s.cells) || voxelCount(s.cells) > limit) {
        return fail(kMappedGridUnusable,
                    "grid \"%.64s\" of %llu voxels would cover more than %llu voxels of the frame",
                    layout.grids[s.grid].name.c_str(), (unsigned long long)own, (unsigned long long)limit);
      }
    }
    if (!s.cells.empty()) box.expand(s.cells);
  }
  if (box.empty()) box = CoordBBox(openvdb::Coord(0), openvdb::Coord(0));
  if (box.max().x() == INT32_MAX || box.max().y() == INT32_MAX || box.max().z() == INT32_MAX) {
    return fail(kBrokenFile, "the grids' voxels reach the end of the index range");
  }
  const int32_t frameBox[6] = {box.min().x(),     box.min().y(),     box.min().z(),
                               box.max().x() + 1, box.max().y() + 1, box.max().z() + 1};
  memcpy(frame->gridBox, frameBox, sizeof(frameBox));
  frameTransformOf(space, box.min(), frame->gridTransform);

  for (const Target& t : targets) {
    frame->channelMask |= GridChannels::mask(t.channel);
    if (headerOnly) continue;
    Source& s = sources[t.source];
    openvdb::FloatGrid::Ptr grid = s.components[t.component];
    if (s.resampled && !s.cells.empty()) {
      grid = resample(*grid, space, s.cells);
    } else {
      // A component filling several channels is copied for each further one: each channel writes its own.
      for (const Target& earlier : targets) {
        if (&earlier == &t) break;
        if (earlier.source == t.source && earlier.component == t.component) {
          grid = grid->deepCopy();
          break;
        }
      }
    }
    // resetForRead released every handle before the import.
    GridChannelProxy<float>& handle = frame->channels[t.channel];
    VdbChannel* own = new (std::nothrow) VdbChannel;
    GridChannelData* data = new (std::nothrow) GridChannelData;
    if (!own || !data) {
      delete own;
      delete data;
      return fail(kNoMemory, "no memory for channel %d", t.channel);
    }
    own->grid = grid;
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
}

}  // namespace

KYX_EXPORT int Initialize() {
  openvdb::initialize();
  return 0;
}

KYX_EXPORT int ImportFrameVDB(const char* path, KestrixFrameData* frame, int* loaded, bool headerOnly,
                              const CacheIO::GridMapping* mappings, int mappingCount,
                              LmUtils::ThreadManager* /*manager*/) {
  lastMessage.clear();
  if (loaded) *loaded = 0;
  if (!frame) return fail(kBrokenFile, "no frame record");
  try {
    return importFrame(path, frame, headerOnly, mappings, mappingCount);
  } catch (const std::bad_alloc&) {
    return fail(kNoMemory, "memory ran out while reading");
  } catch (const std::exception& e) {
    return fail(kBrokenFile, "OpenVDB: %.400s", e.what());
  }
}

// Why the last failed call of the calling thread failed; empty after a call that succeeded.
KYX_EXPORT const char* GetLastMessage() {
  return lastMessage.c_str();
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

// Scalar grids (float and double) are offered with flag 0, so that one may stand in for the smoke; vector
// grids (vec3s, vec3d) with flag 1, for a vector group. Grids of other types are offered nowhere. A file that
// does not fit the format offers nothing.
KYX_EXPORT void GetAvailableChannels(const char* path, KYXUtils::KyxArray<CacheIO::AvailableChannels>* out) {
  lastMessage.clear();
  if (!out) return;
  MappedFile source(path, u"rb");
  if (!source.isOpen()) {
    fail(kCannotOpen, "the file cannot be opened");
    return;
  }
  const int64_t size = source.size();
  VdbFileLayout layout;
  std::string error;
  if (size < 0 || !layout.readDescriptors(source.file, uint64_t(size), error)) {
    fail(kBrokenFile, "%s", error.c_str());
    return;
  }
  for (size_t g = 0; g < layout.grids.size(); ++g) {
    const VdbFileLayout::Descriptor& d = layout.grids[g];
    if (d.kind == VdbFileLayout::kOtherValues || layout.findGrid(d.name) != int(g)) continue;
    CacheIO::AvailableChannels channel;
    channel.name = d.name.c_str();
    channel.flag = d.kind == VdbFileLayout::kVec3sValues || d.kind == VdbFileLayout::kVec3dValues
                       ? kVectorChannel
                       : kScalarChannel;
    out->append(channel);
  }
}

namespace {

// A dense channel as a float grid of the channel's own index space: every value but +0 (the background) is
// stored, -0 included, so that the file gives back the channel's bits.
openvdb::FloatGrid::Ptr gridOfDense(const float* values, const int32_t* b) {
  openvdb::FloatGrid::Ptr grid = openvdb::FloatGrid::create(0.0f);
  if (b[3] <= b[0] || b[4] <= b[1] || b[5] <= b[2]) return grid;
  const CoordBBox box(openvdb::Coord(b[0], b[1], b[2]), openvdb::Coord(b[3] - 1, b[4] - 1, b[5] - 1));
  openvdb::tools::Dense<float, openvdb::tools::LayoutXYZ> dense(box, const_cast<float*>(values));
  openvdb::tools::copyFromDense(dense, *grid, 0.0f);
  openvdb::FloatGrid::Accessor cells = grid->getAccessor();
  const float* v = values;
  for (int32_t z = b[2]; z < b[5]; ++z)
    for (int32_t y = b[1]; y < b[4]; ++y)
      for (int32_t x = b[0]; x < b[3]; ++x, ++v) {
        if (*v == 0.0f && std::signbit(*v)) cells.setValueOn(openvdb::Coord(x, y, z), *v);
      }
  return grid;
}

// The grid of one channel of the frame for the export; null, with the reason left, when the channel cannot
// be read.
openvdb::FloatGrid::Ptr channelGrid(KestrixFrameData& frame, int c) {
  GridChannelProxy<float>* handle = frame.getGridChannel(c);
  if (!handle->allocated || !handle->data) {
    fail(kBrokenFile, "channel %d (%s) of the frame cannot be read", c, GridChannels::exportName(c));
    return nullptr;
  }
  const int32_t* box = handle->hasBox ? handle->box : frame.gridBox;
  const float* transform = handle->hasBox ? handle->transform : frame.gridTransform;
  openvdb::FloatGrid::Ptr grid;
  if (const float* dense = handle->getDenseData()) {
    grid = gridOfDense(dense, box);
  } else if (VdbChannel* own = handle->isExternal()
                                   ? channelOf(handle->data->externalBlock, handle->data->externalWord())
                                   : nullptr) {
    grid = own->grid->deepCopy();
  } else {
    fail(kBrokenFile, "channel %d (%s) of the frame is held in no form this library reads", c,
         GridChannels::exportName(c));
    return nullptr;
  }
  grid->setTransform(indexToWorldOf(transform, box));
  return grid;
}

}  // namespace

// Every channel of the mask that the frame holds (0 .. 25 with an export name; the packed colour goes out as
// its three components) as a float grid; values equal to the background +0 stay unstored. A channel the frame
// lists but cannot give fails the export. The file is written beside the target, its descriptors are walked
// back, and it is moved over the target only when it holds every grid written.
KYX_EXPORT int ExportFrame(const char* path, KestrixFrameData* frame, uint32_t channelMask,
                           LmUtils::ThreadManager* /*manager*/) {
  lastMessage.clear();
  if (!frame || !path || !*path) return fail(kCannotWrite, "no frame or no path");
  const std::string part = std::string(path) + ".part";
  LmUtils::Utf8ToWide partName(part.c_str());
  bool written = false;
  try {
    openvdb::GridPtrVec grids;
    for (int c = 0; c < GridChannels::kExpandedCount; ++c) {
      const char* name = GridChannels::exportName(c);
      if (!name || !(channelMask & GridChannels::mask(c)) || !frame->hasChannel(c)) continue;
      openvdb::FloatGrid::Ptr grid = channelGrid(*frame, c);
      if (!grid) return kBrokenFile;
      grid->setName(name);
      if (c == GridChannels::ChSmoke) grid->setGridClass(openvdb::GRID_FOG_VOLUME);
      grids.push_back(grid);
    }

    {
      MappedFile target(part.c_str(), u"wb");
      if (!target.isOpen()) return fail(kCannotWrite, "%s cannot be created", part.c_str());
      written = true;
      openvdb::io::File file(target.name);
      file.write(grids);
      file.close();
      if (fflush(target.file) != 0 || fsync(fileno(target.file)) != 0) {
        DeleteFileW(partName.get());
        return fail(kCannotWrite, "%s could not be written to the disk", part.c_str());
      }
    }
    // What was written, as a reader finds it.
    MappedFile check(part.c_str(), u"rb");
    const int64_t size = check.isOpen() ? check.size() : -1;
    VdbFileLayout layout;
    std::string error;
    bool complete = size >= 0 && layout.readDescriptors(check.file, uint64_t(size), error) &&
                    layout.grids.size() == grids.size();
    for (size_t g = 0; complete && g < grids.size(); ++g) {
      complete =
          layout.grids[g].name == grids[g]->getName() && layout.grids[g].kind == VdbFileLayout::kFloatValues;
    }
    if (!complete) {
      DeleteFileW(partName.get());
      return fail(kCannotWrite, "%s does not hold the %zu grids written: %s", part.c_str(), grids.size(),
                  error.c_str());
    }
    LmUtils::Utf8ToWide to(path);
    if (!MoveFileExW(partName.get(), to.get(), MOVEFILE_REPLACE_EXISTING)) {
      DeleteFileW(partName.get());
      return fail(kCannotWrite, "%s cannot replace %s", part.c_str(), path);
    }
    return 0;
  } catch (const std::bad_alloc&) {
    if (written) DeleteFileW(partName.get());
    return fail(kNoMemory, "memory ran out while writing");
  } catch (const std::exception& e) {
    if (written) DeleteFileW(partName.get());
    return fail(kCannotWrite, "OpenVDB: %.400s", e.what());
  }
}
