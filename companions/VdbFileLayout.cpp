/*
 * Checks the structure of an OpenVDB file without keeping any voxel values. readDescriptors must
 * come first: it fills the grids table with each grid's three offsets, which the later steps rely
 * on. walkGrid then reads one grid's head (compression, metadata, transform) and records in a
 * GridStream where its tree starts and ends, following an instance to its parent. walkTree takes
 * that GridStream and steps through the topology and then the leaf buffers, test-decompressing zip
 * and Blosc chunks and requiring each section to end exactly at its descriptor's offset. Reads go
 * through a ByteSource with a bounded range, and a failure returns false with the reason in the
 * caller's error string.
 */
#include "companions/VdbFileLayout.h"

#include <blosc.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <new>
#include <vector>

namespace {

using LayoutSource = VdbFileLayout::ByteSource;

// io::Archive: the magic number, written as an int64.
constexpr int64_t kMagic = 0x56444220;
// Format versions: 222 stores compression flags per grid and a metadata byte before every node's values;
// 224 is OpenVDB 10's (multi-pass I/O, which only point grids use).
constexpr uint32_t kOldestVersion = 222;
constexpr uint32_t kNewestVersion = 224;
constexpr uint64_t kUuidBytes = 36;
// io::COMPRESS_ZIP, COMPRESS_ACTIVE_MASK, COMPRESS_BLOSC.
constexpr uint32_t kZip = 0x1;
// With this flag a node stores only its active values, so its value mask is needed to know how
// many bytes follow.
constexpr uint32_t kActiveMask = 0x2;
constexpr uint32_t kBlosc = 0x4;
// The per-node metadata byte (io::NO_MASK_OR_INACTIVE_VALS .. io::NO_MASK_AND_ALL_VALS).
constexpr int8_t kNoMaskAndOneInactiveValue = 2;
constexpr int8_t kMaskAndNoInactiveValues = 3;
constexpr int8_t kMaskAndOneInactiveValue = 4;
constexpr int8_t kMaskAndTwoInactiveValues = 5;
constexpr int8_t kNoMaskAndAllValues = 6;
// A Blosc 1 chunk's header: version, compressor version, flags, type size, then uncompressed size, block size
// and compressed size (including the header) as little-endian uint32.
constexpr uint64_t kBloscHeaderBytes = 16;
// The bit in the header's flags byte that marks a chunk whose data Blosc copied uncompressed
// behind the header.
constexpr uint8_t kBloscMemcpyed = 0x2;
// The 5-4-3 tree: the root's children are 4096 voxels wide, internal nodes have 32^3 and 16^3 entries, leaves
// 8^3 voxels.
constexpr int32_t kRootChildWidth = 4096;
constexpr uint32_t kUpperLog2 = 5;
constexpr uint32_t kLowerLog2 = 4;
constexpr uint32_t kLeafValues = 512;
// One bit per voxel: 512 / 8 = 64 bytes.
constexpr uint64_t kLeafMaskBytes = kLeafValues / 8;
constexpr const char* kHalfSuffix = "_HalfFloat";
// GridDescriptor's separator of a repeated name's number.
constexpr char kNameSeparator = '\x1e';

// The attribute lets the compiler check the arguments against the format. Text beyond 511
// characters is cut off, so names taken from the file are mostly printed with %.64s to leave room
// for the numbers.
std::string format(const char* text, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* text, ...) {
  char buffer[512];
  va_list args;
  va_start(args, text);
  vsnprintf(buffer, sizeof(buffer), text, args);
  va_end(args);
  return buffer;
}

// What a failed read of `count` bytes at the source's position says.
std::string pastEnd(const LayoutSource& source, const std::string& what, uint64_t count) {
  return format("%s (%" PRIu64 " bytes at offset %" PRIu64 ") runs past the end of its range at %" PRIu64,
                what.c_str(), count, source.position(), source.limit());
}

// The position moves only on success, so the message names the offset where the failed read began.
// A file that is shorter than the range claims gives the same message as a read beyond the range.
bool readBytes(LayoutSource& source, void* out, uint64_t count, const std::string& what, std::string& error) {
  if (count > source.remaining() || !source.read(out, count)) {
    error = pastEnd(source, what, count);
    return false;
  }
  return true;
}

bool skipBytes(LayoutSource& source, uint64_t count, const std::string& what, std::string& error) {
  if (count > source.remaining() || !source.skip(count)) {
    error = pastEnd(source, what, count);
    return false;
  }
  return true;
}

// Copies the bytes as they stand, in the host's byte order, so T must be a plain type whose memory
// layout equals the one in the file.
template <class T>
bool readValue(LayoutSource& source, T& out, const std::string& what, std::string& error) {
  return readBytes(source, &out, sizeof(T), what, error);
}

// OpenVDB's string: a uint32 length and the characters.
bool readString(LayoutSource& source, std::string& out, const std::string& what, std::string& error) {
  uint32_t length = 0;
  if (!readValue(source, length, what + " length", error)) return false;
  // Tested before the resize, so that a corrupt length cannot ask for up to 4 GB of memory. The
  // message subtracts 4 to point at the length field, which has already been read.
  if (length > source.remaining()) {
    error = format("%s length %" PRIu32 " at offset %" PRIu64 " runs past the end of its range at %" PRIu64,
                   what.c_str(), length, source.position() - 4, source.limit());
    return false;
  }
  out.resize(length);
  return length == 0 || readBytes(source, out.data(), length, what, error);
}

bool endsWith(const std::string& text, const char* tail) {
  const size_t n = strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// Compares whole type names, so the half suffix must be cut off first, as readDescriptors does.
// Any other tree becomes kOtherValues, which walkGrid refuses.
VdbFileLayout::ValueKind kindOf(const std::string& type) {
  if (type == "Tree_float_5_4_3") return VdbFileLayout::kFloatValues;
  if (type == "Tree_double_5_4_3") return VdbFileLayout::kDoubleValues;
  if (type == "Tree_vec3s_5_4_3") return VdbFileLayout::kVec3sValues;
  if (type == "Tree_vec3d_5_4_3") return VdbFileLayout::kVec3dValues;
  return VdbFileLayout::kOtherValues;
}

// A half takes 2 bytes, so a vector of three takes 6, and a double is also stored as a single
// 2-byte half. The result for kOtherValues is not used, since walkGrid stops such grids.
size_t halfBytes(VdbFileLayout::ValueKind kind) {
  return kind == VdbFileLayout::kVec3sValues || kind == VdbFileLayout::kVec3dValues ? 6 : 2;
}

// The byte size of a metadata value of a plain type; 0 for a string (any size), -1 for any other type.
int64_t plainMetaBytes(const std::string& type) {
  static const struct {
    const char* type;
    int64_t bytes;
  } kPlain[] = {{"string", 0}, {"bool", 1},  {"int32", 4},  {"int64", 8},  {"float", 4},  {"double", 8},
                {"vec2i", 8},  {"vec2s", 8}, {"vec2d", 16}, {"vec3i", 12}, {"vec3s", 12}, {"vec3d", 24}};
  for (const auto& p : kPlain) {
    if (type == p.type) return p.bytes;
  }
  return -1;
}

uint64_t countOn(const uint64_t* words, size_t count) {
  uint64_t n = 0;
  for (size_t i = 0; i < count; ++i) n += uint64_t(std::popcount(words[i]));
  return n;
}

// Builds the number byte by byte, so it works on any host and at any alignment: 00 08 00 00 gives
// 8 << 8 = 2048. Each byte is widened to uint32_t first, because shifting a promoted int by 24
// could reach the sign bit.
uint32_t littleEndian32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The walk of one tree's nodes: what io::readCompressedValues and the node readers read.
class TreeWalk {
 public:
  // Keeps references to the source and the error string, so both must outlive the walk. root() has
  // to run before buffers(), which depends on the leaf count and the position that root() leaves.
  TreeWalk(LayoutSource& s, VdbFileLayout::ValueKind kind, bool halfValues, uint32_t flags, std::string& e)
      : source(s),
        valueSize(VdbFileLayout::valueBytes(kind)),
        halfSize(halfBytes(kind)),
        half(halfValues),
        compression(flags),
        error(e) {}

  // A node's values: the metadata byte, up to two inactive values, the selection mask, then the values
  // themselves (only the active ones under mask compression), as one chunk.
  bool values(const uint64_t* valueMask, size_t maskWords, uint64_t nodeValues, const char* node) {
    int8_t metadata = 0;
    if (!readValue(source, metadata, std::string(node) + " value header", error)) return false;
    if (metadata < 0 || metadata > kNoMaskAndAllValues) {
      error = format("%s value header %d at offset %" PRIu64 " is none that OpenVDB writes", node,
                     int(metadata), source.position() - 1);
      return false;
    }
    // These values sit before the selection mask and are stored at full width even in a half grid,
    // hence valueSize and not halfSize.
    if (metadata == kNoMaskAndOneInactiveValue || metadata == kMaskAndOneInactiveValue ||
        metadata == kMaskAndTwoInactiveValues) {
      const uint64_t inactive = metadata == kMaskAndTwoInactiveValues ? 2 : 1;
      if (!skipBytes(source, inactive * valueSize, std::string(node) + " inactive values", error))
        return false;
    }
    if (metadata == kMaskAndNoInactiveValues || metadata == kMaskAndOneInactiveValue ||
        metadata == kMaskAndTwoInactiveValues) {
      if (!skipBytes(source, maskWords * 8, std::string(node) + " selection mask", error)) return false;
    }
    // A float leaf with 100 active voxels stores 100 values under mask compression, 400 bytes or
    // 200 as halves. Without the flag, or when the metadata byte says that all values are present,
    // it stores all 512, which is 2048 bytes.
    const uint64_t count = (compression & kActiveMask) && metadata != kNoMaskAndAllValues
                               ? countOn(valueMask, maskWords)
                               : nodeValues;
    // io::HalfReader reads nothing at all for no values; readData reads a chunk header even then.
    if (half && count < 1) return true;
    const uint64_t bytes = count * (half ? halfSize : valueSize);
    // Without a codec the values follow directly, with no chunk size in front of them.
    if (!(compression & (kBlosc | kZip)))
      return skipBytes(source, bytes, std::string(node) + " values", error);
    return chunk(bytes, node);
  }

  // A Blosc or zip chunk: an int64 size, negative for stored bytes, then the bytes.
  bool chunk(uint64_t bytes, const char* node) {
    int64_t size = 0;
    const uint64_t at = source.position();
    if (!readValue(source, size, std::string(node) + " chunk size", error)) return false;
    // A node of 2048 bytes that was stored uncompressed has the size -2048. Zero belongs here too:
    // it is valid only when the node has no values to store.
    if (size <= 0) {
      if (size != -int64_t(bytes)) {
        // INT64_MIN has no positive counterpart, so it is printed as it is instead of being
        // negated.
        error = format("%s stored chunk at offset %" PRIu64 " holds %" PRId64
                       " bytes where the node has %" PRIu64,
                       node, at, size == INT64_MIN ? size : -size, bytes);
        return false;
      }
      return skipBytes(source, bytes, std::string(node) + " stored chunk", error);
    }
    // Must precede peek, so that a chunk running past the range is told apart from a source that
    // has no bytes in memory.
    if (uint64_t(size) > source.remaining()) {
      error = format("%s compressed chunk of %" PRId64 " bytes at offset %" PRIu64
                     " runs past the end of its range at %" PRIu64,
                     node, size, at, source.limit());
      return false;
    }
    // Gives a pointer to the chunk without moving the position, and null for a file-backed source.
    // Walking a tree with compressed chunks therefore needs a source built over memory.
    const uint8_t* chunk = source.peek(uint64_t(size));
    if (!chunk) {
      error = format("%s chunk at offset %" PRIu64 " is not held in memory", node, at);
      return false;
    }
    // Blosc takes precedence: the chunk is treated as zip only when the Blosc flag is off, even if
    // both flags are set.
    if (!(compression & kBlosc)) {
      // io::unzipFromStream: zlib's uncompress into the node's bytes, which must come out whole.
      uLongf produced = uLongf(bytes);
      if (!scratchFor(bytes)) return false;
      uncompress(scratch.data(), &produced, chunk, uLong(size));
      if (produced != bytes) {
        error = format("%s zip chunk at offset %" PRIu64 " gives %lu bytes where the node has %" PRIu64, node,
                       at, static_cast<unsigned long>(produced), bytes);
        return false;
      }
      return skipBytes(source, uint64_t(size), node, error);
    }
    // Reading the header moves the position by 16 bytes, which is why the final skip covers only
    // size - 16. The chunk pointer still points at the header, as the Blosc calls need.
    uint8_t header[kBloscHeaderBytes];
    if (uint64_t(size) < kBloscHeaderBytes || !source.read(header, kBloscHeaderBytes)) {
      error = format("%s Blosc chunk at offset %" PRIu64 " is shorter than its header", node, at);
      return false;
    }
    const uint64_t uncompressed = littleEndian32(header + 4);
    const uint64_t blockSize = littleEndian32(header + 8);
    const uint64_t compressed = littleEndian32(header + 12);
    const bool copied = header[2] & kBloscMemcpyed;
    // Ties the header to what is already known: the uncompressed size must be the node's, and the
    // compressed size must lie between the header's 16 bytes and the chunk's size. The block size
    // is tested only when there is data, since no block size from 1 up to 0 exists. A copied chunk
    // of 2048 bytes must declare at least 2064.
    const bool fits = uncompressed == bytes && compressed >= kBloscHeaderBytes &&
                      compressed <= uint64_t(size) && header[3] >= 1 &&
                      (uncompressed == 0 || (blockSize >= 1 && blockSize <= uncompressed)) &&
                      (!copied || compressed >= uncompressed + kBloscHeaderBytes);
    if (!fits) {
      error = format("%s Blosc chunk at offset %" PRIu64 " declares %" PRIu64 " bytes in %" PRIu64
                     " (block %" PRIu64 ") where the node has %" PRIu64 " in %" PRId64,
                     node, at, uncompressed, compressed, blockSize, bytes, size);
      return false;
    }
    // io::bloscFromStream: Blosc's decompression into the node's bytes, which must come out whole.
    size_t validated = 0;
    if (!scratchFor(bytes)) return false;
    // Decompresses on one thread with the context call, which needs no global Blosc setup. The
    // cast to int holds, since a node has at most 32768 * 24 = 786432 bytes.
    if (blosc_cbuffer_validate(chunk, size_t(size), &validated) != 0 || validated != bytes ||
        blosc_decompress_ctx(chunk, scratch.data(), size_t(bytes), 1) != int(bytes)) {
      error =
          format("%s Blosc chunk at offset %" PRIu64 " does not decompress to the node's %" PRIu64 " bytes",
                 node, at, bytes);
      return false;
    }
    return skipBytes(source, uint64_t(size) - kBloscHeaderBytes, node, error);
  }

  // An internal node's topology: child mask, value mask, values, then its children in mask order.
  bool internal(uint32_t log2Dim) {
    // Upper: 2^15 = 32768 entries in 512 mask words. Lower: 2^12 = 4096 entries in 64 words.
    const size_t entries = size_t(1) << (3 * log2Dim);
    const size_t words = entries / 64;
    // Sized for the upper node; a lower node fills only the first 64 words. The two masks take 8
    // KB of stack per level.
    uint64_t childMask[(size_t(1) << (3 * kUpperLog2)) / 64];
    uint64_t valueMask[(size_t(1) << (3 * kUpperLog2)) / 64];
    const char* node = log2Dim == kUpperLog2 ? "upper internal node" : "lower internal node";
    if (!readBytes(source, childMask, words * 8, std::string(node) + " child mask", error) ||
        !readBytes(source, valueMask, words * 8, std::string(node) + " value mask", error) ||
        !values(valueMask, words, entries, node)) {
      return false;
    }
    for (size_t w = 0; w < words; ++w) {
      // Clearing the lowest set bit gives one pass per child: 1010 becomes 1000 and then 0, so two
      // children are read.
      for (uint64_t bits = childMask[w]; bits != 0; bits &= bits - 1) {
        if (log2Dim == kUpperLog2) {
          if (!internal(kLowerLog2)) return false;
        } else {
          // The topology holds only a leaf's value mask; its voxels come later in the buffer
          // section. Counting the leaf here tells buffers() how many to expect there.
          if (!skipBytes(source, kLeafMaskBytes, "leaf value mask", error)) return false;
          ++leaves;
        }
      }
    }
    return true;
  }

  // Reads the topology in file order: buffer count, background, tile and child counts, the tiles,
  // and then each child with everything below it. It leaves the source where the leaf buffers
  // should start.
  bool root() {
    int32_t bufferCount = 0;
    if (!readValue(source, bufferCount, "tree buffer count", error)) return false;
    if (bufferCount != 1) {
      error = format("tree buffer count %d is not 1", int(bufferCount));
      return false;
    }
    uint32_t tiles = 0, children = 0;
    if (!skipBytes(source, valueSize, "background value", error) ||
        !readValue(source, tiles, "tile count", error) ||
        !readValue(source, children, "child count", error)) {
      return false;
    }
    const uint64_t tileBytes = 12 + valueSize + 1;
    // Dividing the bytes left avoids a product and limits the loop before it starts. A float tile
    // takes 12 + 4 + 1 = 17 bytes, so 100 bytes allow at most 5 tiles.
    if (tiles > source.remaining() / tileBytes) {
      error = format("%" PRIu32 " root tiles of %" PRIu64 " bytes run past the end of the tree at %" PRIu64,
                     tiles, tileBytes, source.limit());
      return false;
    }
    for (uint32_t t = 0; t < tiles; ++t) {
      int32_t origin[3];
      uint8_t active = 0;
      if (!readBytes(source, origin, sizeof(origin), "root tile origin", error) || !aligned(origin, "tile") ||
          !skipBytes(source, valueSize, "root tile value", error) ||
          !readValue(source, active, "root tile state", error)) {
        return false;
      }
      if (active > 1) {
        error = format("root tile state %u at offset %" PRIu64 " is not a bool", unsigned(active),
                       source.position() - 1);
        return false;
      }
    }
    // The least an upper internal node takes: its two masks and one value header.
    const uint64_t childBytes = 12 + 2 * ((uint64_t(1) << (3 * kUpperLog2)) / 8) + 1;
    if (children > source.remaining() / childBytes) {
      error = format("%" PRIu32 " root children run past the end of the tree at %" PRIu64, children,
                     source.limit());
      return false;
    }
    int32_t previous[3] = {0, 0, 0};
    for (uint32_t c = 0; c < children; ++c) {
      int32_t origin[3];
      if (!readBytes(source, origin, sizeof(origin), "root child origin", error) ||
          !aligned(origin, "child")) {
        return false;
      }
      // OpenVDB reads the buffers in the order of its table of children, which is sorted by origin.
      if (c > 0 && !(previous[0] < origin[0] ||
                     (previous[0] == origin[0] &&
                      (previous[1] < origin[1] || (previous[1] == origin[1] && previous[2] < origin[2]))))) {
        error =
            format("root child (%d, %d, %d) at offset %" PRIu64 " does not follow (%d, %d, %d)", origin[0],
                   origin[1], origin[2], source.position() - 12, previous[0], previous[1], previous[2]);
        return false;
      }
      memcpy(previous, origin, sizeof(previous));
      if (!internal(kUpperLog2)) return false;
    }
    return true;
  }

  // Each leaf repeats its 64-byte value mask in front of its values, so the masks passed over in
  // the topology need not be kept. Valid only after root() has succeeded.
  bool buffers() {
    for (uint64_t l = 0; l < leaves; ++l) {
      uint64_t mask[kLeafValues / 64];
      if (!readBytes(source, mask, sizeof(mask), "leaf buffer mask", error) ||
          !values(mask, kLeafValues / 64, kLeafValues, "leaf")) {
        return false;
      }
    }
    return true;
  }

  // Counted by internal() while root() runs, used as the loop limit in buffers(), and read by
  // walkTree for the stream's leaf count.
  uint64_t leaves = 0;

 private:
  // Room for one node's decompressed values (at most 32768 values of 24 bytes).
  bool scratchFor(uint64_t bytes) {
    // The buffer only grows and is reused from node to node. The empty test and the minimum of one
    // byte make sure data() points at real memory even when a chunk should decompress to nothing.
    if (scratch.size() >= bytes && !scratch.empty()) return true;
    try {
      scratch.resize(size_t(std::max<uint64_t>(bytes, 1)));
    } catch (const std::bad_alloc&) {
      error = "no memory to check a compressed chunk";
      return false;
    }
    return true;
  }

  // Receives decompressed values only to prove that a chunk is whole; each chunk overwrites the
  // one before.
  std::vector<uint8_t> scratch;
  // Call it right after reading the origin, because the message finds the origin's offset 12 bytes
  // back. Negative coordinates work: -4096 % 4096 is 0, while -8 % 4096 is -8 and is refused.
  bool aligned(const int32_t* origin, const char* what) {
    for (int a = 0; a < 3; ++a) {
      if (origin[a] % kRootChildWidth != 0) {
        error = format("root %s origin (%d, %d, %d) at offset %" PRIu64 " is not on a node boundary", what,
                       origin[0], origin[1], origin[2], source.position() - 12);
        return false;
      }
    }
    return true;
  }

  LayoutSource& source;
  const uint64_t valueSize;
  const uint64_t halfSize;
  const bool half;
  const uint32_t compression;
  std::string& error;
};

}  // namespace

// The range is given in absolute file offsets, and reading starts at its beginning. The same holds
// for the memory version, so positions mean the same in both.
VdbFileLayout::ByteSource::ByteSource(FILE* f, uint64_t from, uint64_t to)
    : file(f), bytes(nullptr), begin(from), end(to), at(from) {}

// b points at the byte for offset from, not at the start of the file: with from = 1000, position
// 1016 is b[16].
VdbFileLayout::ByteSource::ByteSource(const uint8_t* b, uint64_t from, uint64_t to)
    : file(nullptr), bytes(b), begin(from), end(to), at(from) {}

bool VdbFileLayout::ByteSource::read(void* out, uint64_t count) {
  // Since at never passes end, the subtraction cannot wrap, whereas at + count could overflow for
  // a huge count.
  if (count > end - at) return false;
  if (bytes) {
    memcpy(out, bytes + (at - begin), count);
  } else if (count > 0) {
    // Seeks before each read, because skip and seek only change at and leave the FILE's own
    // position behind.
    if (fseeko(file, off_t(at), SEEK_SET) != 0 || fread(out, 1, count, file) != count) return false;
  }
  at += count;
  return true;
}

const uint8_t* VdbFileLayout::ByteSource::peek(uint64_t count) const {
  return bytes && count <= end - at ? bytes + (at - begin) : nullptr;
}

bool VdbFileLayout::ByteSource::skip(uint64_t count) {
  if (count > end - at) return false;
  at += count;
  return true;
}

bool VdbFileLayout::ByteSource::seek(uint64_t position) {
  // The end itself is a valid position, with nothing left to read there.
  if (position < begin || position > end) return false;
  at = position;
  return true;
}

// The 0 for kOtherValues is no usable size; walkGrid refuses such grids before a tree walk would
// need one.
size_t VdbFileLayout::valueBytes(ValueKind kind) {
  switch (kind) {
    case kFloatValues:
      return 4;
    case kDoubleValues:
      return 8;
    case kVec3sValues:
      return 12;
    case kVec3dValues:
      return 24;
    case kOtherValues:
      break;
  }
  return 0;
}

// Replaces whatever an earlier call left in grids. On failure the table may hold the descriptors
// read before the faulty one, so use it only after a true result.
bool VdbFileLayout::readDescriptors(FILE* file, uint64_t size, std::string& error) {
  grids.clear();
  fileSize = size;
  VdbFileLayout::ByteSource source(file, 0, size);
  int64_t magic = 0;
  if (!readValue(source, magic, "magic number", error)) return false;
  if (magic != kMagic) {
    error = "the magic number is not OpenVDB's";
    return false;
  }
  uint8_t hasOffsets = 0;
  if (!readValue(source, fileVersion, "format version", error) ||
      !readValue(source, libraryMajor, "library version", error) ||
      !readValue(source, libraryMinor, "library version", error) ||
      !readValue(source, hasOffsets, "grid offsets flag", error) ||
      !skipBytes(source, kUuidBytes, "UUID", error)) {
    return false;
  }
  if (fileVersion < kOldestVersion || fileVersion > kNewestVersion) {
    error = format("format version %" PRIu32 " is not one of %" PRIu32 " to %" PRIu32, fileVersion,
                   kOldestVersion, kNewestVersion);
    return false;
  }
  if (hasOffsets == 0) {
    error = "the file was written as a stream, without grid offsets";
    return false;
  }
  if (!walkMetadata(source, nullptr, "file metadata", error)) return false;
  int32_t count = 0;
  if (!readValue(source, count, "grid count", error)) return false;
  // The least a descriptor takes: three empty strings and three offsets.
  constexpr uint64_t kLeastDescriptor = 3 * 4 + 3 * 8;
  // A descriptor takes at least 36 bytes, so 100 bytes left allow at most 2 grids. The sign is
  // tested first, since a negative count would turn into a huge unsigned one.
  if (count < 0 || uint64_t(count) > source.remaining() / kLeastDescriptor) {
    error =
        format("grid count %d does not fit the %" PRIu64 " bytes after it", int(count), source.remaining());
    return false;
  }
  for (int32_t g = 0; g < count; ++g) {
    Descriptor d;
    const std::string what = format("grid descriptor %d", int(g));
    // In file order: the start of the grid, the start of its leaf buffers and its end.
    int64_t offsets[3];
    if (!readString(source, d.uniqueName, what + " name", error) ||
        !readString(source, d.type, what + " type", error) ||
        !readString(source, d.instanceParent, what + " instance parent", error) ||
        !readBytes(source, offsets, sizeof(offsets), what + " offsets", error)) {
      return false;
    }
    // io::Archive writes a grid right after its descriptor and the next descriptor at the grid's end. An
    // instance holds no tree, and its buffer offset is left 0.
    const bool instance = !d.instanceParent.empty();
    if (instance && offsets[1] == 0) offsets[1] = offsets[2];
    // The grid must start right here and have room for its 4-byte compression flags before the
    // buffers. The chain of comparisons also proves that none of the three is negative, which
    // makes the casts to uint64_t below valid.
    if (offsets[0] != int64_t(source.position()) || offsets[1] < offsets[0] + 4 || offsets[2] < offsets[1] ||
        uint64_t(offsets[2]) > size) {
      error = format("%s offsets %" PRId64 ", %" PRId64 ", %" PRId64 " do not follow it at %" PRIu64
                     " within the file's %" PRIu64 " bytes",
                     what.c_str(), offsets[0], offsets[1], offsets[2], source.position(), size);
      return false;
    }
    d.gridPosition = uint64_t(offsets[0]);
    d.blockPosition = uint64_t(offsets[1]);
    d.endPosition = uint64_t(offsets[2]);
    // Without a separator find gives npos and the whole name is kept; "density", the separator and
    // "1" become "density". Instances refer to their parent by uniqueName, so both forms are
    // stored.
    d.name = d.uniqueName.substr(0, d.uniqueName.find(kNameSeparator));
    // "Tree_float_5_4_3_HalfFloat" becomes "Tree_float_5_4_3" with half set. This must happen
    // before kindOf, which knows only the plain names.
    if (endsWith(d.type, kHalfSuffix)) {
      d.half = true;
      d.type.resize(d.type.size() - strlen(kHalfSuffix));
    }
    d.kind = kindOf(d.type);
    grids.push_back(std::move(d));
    // Jumps over the grid's contents to the next descriptor, so listing the grids reads none of
    // their data.
    if (!source.seek(uint64_t(offsets[2]))) {
      error = what + " ends outside the file";
      return false;
    }
  }
  return true;
}

// Looks for the name without its number, so among grids sharing a name the first in the file wins.
// Returns -1 when none matches.
int VdbFileLayout::findGrid(const std::string& name) const {
  for (size_t i = 0; i < grids.size(); ++i) {
    if (grids[i].name == name) return int(i);
  }
  return -1;
}

// Steps through all entries, but stores them only when keep is given; passing null just moves the
// source past them.
bool VdbFileLayout::walkMetadata(VdbFileLayout::ByteSource& source, std::vector<MetaEntry>* keep,
                                 const std::string& what, std::string& error) const {
  uint32_t count = 0;
  if (!readValue(source, count, what + " count", error)) return false;
  // The least an entry takes: two empty strings and a size.
  if (count > source.remaining() / 12) {
    error = format("%s count %" PRIu32 " does not fit the %" PRIu64 " bytes after it", what.c_str(), count,
                   source.remaining());
    return false;
  }
  for (uint32_t m = 0; m < count; ++m) {
    MetaEntry entry;
    uint32_t bytes = 0;
    if (!readString(source, entry.name, what + " name", error) ||
        !readString(source, entry.type, what + " type", error) ||
        !readValue(source, bytes, what + " size", error)) {
      return false;
    }
    if (bytes > source.remaining()) {
      error = format("%s \"%.64s\" of %" PRIu32 " bytes at offset %" PRIu64
                     " runs past the end of its range at %" PRIu64,
                     what.c_str(), entry.name.c_str(), bytes, source.position(), source.limit());
      return false;
    }
    const int64_t plain = plainMetaBytes(entry.type);
    // A plain type is kept only if its size is the expected one, so readers of kept entries may
    // rely on it: a vec3i always has 12 bytes. A string may have any size. Unknown types and odd
    // sizes are skipped without an error.
    if (keep && (plain == 0 || plain == int64_t(bytes))) {
      entry.bytes.resize(bytes);
      if (bytes > 0 && !readBytes(source, entry.bytes.data(), bytes, what + " value", error)) return false;
      keep->push_back(std::move(entry));
    } else if (!skipBytes(source, bytes, what + " value", error)) {
      return false;
    }
  }
  return true;
}

// Writes a 4x4 matrix for row vectors, with the translation in m[12] to m[14]. unsupported is set
// only for a readable transform that is not a linear map or not affine, which lets the caller tell
// it from damaged data.
bool VdbFileLayout::walkTransform(VdbFileLayout::ByteSource& source, double* m, bool& unsupported,
                                  const std::string& what, std::string& error) const {
  std::string type;
  if (!readString(source, type, what + " transform type", error)) return false;
  // The linear maps of math/Maps.h and the doubles each writes: AffineMap and UnitaryMap a 4x4 matrix,
  // ScaleMap the scale and four derived vectors, ScaleTranslateMap the translation first and then the same.
  const bool affine = type == "AffineMap" || type == "UnitaryMap";
  const bool scale = type == "ScaleMap" || type == "UniformScaleMap";
  const bool translation = type == "TranslationMap";
  const bool scaleTranslation = type == "ScaleTranslateMap" || type == "UniformScaleTranslateMap";
  if (!affine && !scale && !translation && !scaleTranslation) {
    unsupported = true;
    error = format("%s transform \"%.64s\" is not a linear map", what.c_str(), type.c_str());
    return false;
  }
  double values[18];
  // ScaleMap has 3 + 4 * 3 = 15 doubles, and ScaleTranslateMap puts 3 more in front, 18 in all.
  // Every one must be read, although only the scale and translation are used, so that the position
  // ends up behind the transform.
  const uint64_t count = affine ? 16 : scale ? 15 : translation ? 3 : 18;
  if (!readBytes(source, values, count * 8, what + " transform", error)) return false;
  // Starts from the identity, whose ones are at 0, 5, 10 and 15, so a map without scale or without
  // translation leaves the rest neutral.
  for (int i = 0; i < 16; ++i) m[i] = i % 5 == 0 ? 1.0 : 0.0;
  if (affine) {
    memcpy(m, values, 16 * sizeof(double));
    if (m[3] != 0.0 || m[7] != 0.0 || m[11] != 0.0 || m[15] != 1.0) {
      unsupported = true;
      error = format("%s transform matrix is not affine", what.c_str());
      return false;
    }
  } else {
    const double* s = scale ? values : scaleTranslation ? values + 3 : nullptr;
    const double* t = translation || scaleTranslation ? values : nullptr;
    for (int a = 0; a < 3; ++a) {
      if (s) m[5 * a] = s[a];
      if (t) m[12 + a] = t[a];
    }
  }
  bool finite = true;
  for (int i = 0; i < 16; ++i) finite = finite && std::isfinite(m[i]);
  // The determinant of the upper left 3x3 part; the translation does not affect whether the matrix
  // can be inverted. A scale of 0 on one axis gives 0 and is refused.
  const double det = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
                     m[2] * (m[4] * m[9] - m[5] * m[8]);
  if (!finite || !std::isfinite(det) || std::fabs(det) < 1e-30) {
    error = format("%s transform cannot be inverted", what.c_str());
    return false;
  }
  return true;
}

// With a null out it only checks the head and reports compression and headEnd, which is all
// walkGrid needs from an instance's parent. The index i must be valid. The transform has no length
// field, so it has to be parsed to find where the head ends.
bool VdbFileLayout::walkHead(VdbFileLayout::ByteSource& file, size_t i, GridStream* out,
                             uint32_t& compression, uint64_t& headEnd, std::string& error) const {
  const Descriptor& d = grids[i];
  const std::string what = format("grid \"%.64s\"", d.name.c_str());
  if (!file.seek(d.gridPosition)) {
    error = what + " starts outside the file";
    return false;
  }
  if (!readValue(file, compression, what + " compression", error)) return false;
  if (compression & ~(kZip | kActiveMask | kBlosc)) {
    error =
        format("%s compression flags 0x%" PRIx32 " are none that OpenVDB writes", what.c_str(), compression);
    return false;
  }
  std::vector<MetaEntry> metadata;
  double matrix[16];
  bool unsupported = false;
  if (!walkMetadata(file, out ? &metadata : nullptr, what + " metadata", error) ||
      !walkTransform(file, matrix, unsupported, what, error)) {
    if (out) out->unsupportedTransform = unsupported;
    return false;
  }
  headEnd = file.position();
  // Equality is allowed because an instance has no topology between its head and its block offset.
  if (headEnd > d.blockPosition) {
    error = format("%s metadata and transform end at %" PRIu64 ", after its buffers start at %" PRIu64,
                   what.c_str(), headEnd, d.blockPosition);
    return false;
  }
  if (!out) return true;
  memcpy(out->indexToWorld, matrix, sizeof(matrix));
  out->metadata = std::move(metadata);
  bool lo = false, hi = false;
  for (const MetaEntry& e : out->metadata) {
    // The 12-byte copy relies on walkMetadata having kept only vec3i entries of exactly that size.
    // If an entry is repeated, the last one counts.
    if (e.name == "file_bbox_min" && e.type == "vec3i") {
      memcpy(out->boxMin, e.bytes.data(), 12);
      lo = true;
    } else if (e.name == "file_bbox_max" && e.type == "vec3i") {
      memcpy(out->boxMax, e.bytes.data(), 12);
      hi = true;
    } else if (e.name == "class" && e.type == "string") {
      out->gridClass = e.bytes;
    }
  }
  // One corner alone does not make a box.
  out->hasBox = lo && hi;
  return true;
}

bool VdbFileLayout::walkGrid(VdbFileLayout::ByteSource& file, size_t i, GridStream& out,
                             std::string& error) const {
  // Resets the result first, so nothing from an earlier grid remains when this one fails.
  out = GridStream();
  if (i >= grids.size()) {
    error = "no such grid";
    return false;
  }
  const Descriptor& d = grids[i];
  if (d.kind == kOtherValues) {
    error =
        format("grid \"%.64s\" of type %.64s is not one this library reads", d.name.c_str(), d.type.c_str());
    return false;
  }
  uint32_t compression = 0;
  uint64_t headEnd = 0;
  if (!walkHead(file, i, &out, compression, headEnd, error)) return false;
  if (d.instanceParent.empty()) {
    // An ordinary grid is its own tree grid. The topology starts where the head ends, and the tree
    // runs to the end of the grid.
    out.treeGrid = i;
    out.treeCompression = compression;
    out.topologyPosition = headEnd;
    out.treeEnd = d.endPosition;
    return true;
  }
  // An instance stores no tree: it shares its parent's.
  if (headEnd != d.blockPosition || headEnd != d.endPosition) {
    error = format("instance grid \"%.64s\" holds a tree", d.name.c_str());
    return false;
  }
  size_t parent = grids.size();
  for (size_t p = 0; p < grids.size(); ++p) {
    if (grids[p].uniqueName == d.instanceParent) {
      parent = p;
      break;
    }
  }
  // The parent must store a tree itself, so chains of instances are refused, as is an instance
  // that names itself. Type and half flag must match, because walkTree takes both from the
  // parent's descriptor.
  if (parent == grids.size() || !grids[parent].instanceParent.empty() || grids[parent].type != d.type ||
      grids[parent].half != d.half) {
    error = format("instance grid \"%.64s\" has no parent grid of its type", d.name.c_str());
    return false;
  }
  uint64_t parentEnd = 0;
  // Metadata, box and transform in out stay the instance's own; only the tree's compression and
  // position come from the parent.
  if (!walkHead(file, parent, nullptr, out.treeCompression, parentEnd, error)) return false;
  out.treeGrid = parent;
  out.topologyPosition = parentEnd;
  out.treeEnd = grids[parent].endPosition;
  return true;
}

// Expects a stream filled by a successful walkGrid. The source may cover just topologyPosition to
// treeEnd, since positions are absolute. leafCount is set only when the whole tree has passed.
bool VdbFileLayout::walkTree(VdbFileLayout::ByteSource& source, GridStream& stream,
                             std::string& error) const {
  const Descriptor& d = grids[stream.treeGrid];
  const std::string what = format("grid \"%.64s\"", d.name.c_str());
  if (!source.seek(stream.topologyPosition)) {
    error = what + " tree lies outside the bytes read";
    return false;
  }
  // The walk writes into the same error string, so the failures below put the grid's name in front
  // of its message.
  TreeWalk walk(source, d.kind, d.half, stream.treeCompression, error);
  if (!walk.root()) {
    error = what + ": " + error;
    return false;
  }
  // The topology must meet the buffers exactly. A wrong count or mask could still parse as
  // plausible data, and this comparison catches it if the walk ends elsewhere.
  if (source.position() != d.blockPosition) {
    error = format("%s topology ends at %" PRIu64 ", not where its buffers start at %" PRIu64, what.c_str(),
                   source.position(), d.blockPosition);
    return false;
  }
  if (!walk.buffers()) {
    error = what + ": " + error;
    return false;
  }
  if (source.position() != d.endPosition) {
    error = format("%s buffers end at %" PRIu64 ", not at its end %" PRIu64, what.c_str(), source.position(),
                   d.endPosition);
    return false;
  }
  stream.leafCount = walk.leaves;
  return true;
}
