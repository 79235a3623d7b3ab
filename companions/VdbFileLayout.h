// The byte layout of an OpenVDB file, walked before the OpenVDB library reads a byte of it.
//
// The walk follows the published file format of OpenVDB's io::Archive and io::File for the format versions
// 222 (per-grid compression, OpenVDB 3) to 224 (OpenVDB 10): the header (magic, format and library versions,
// grid-offsets flag, UUID), the file's metadata entries, and one grid descriptor per grid (unique name, type,
// instance parent, stream offsets), each followed by its grid; a grid is its compression flags, its metadata
// entries, its transform, the topology of its tree and the value buffers of its leaves. Every count, length
// and offset is checked against the bytes stored before it is used; a file that does not fit is refused with
// a text naming what does not. Only trees of the standard 5-4-3 configuration of float, double, vec3s and
// vec3d values are walked to the end of their buffers (those the cache library reads); the descriptors of
// every other grid are walked so that the grids after them can be found.
//
// A grid whose walk succeeded can be handed to OpenVDB's tree readers over exactly the walked bytes: every
// value chunk fits its node, every Blosc chunk declares the size its node expects, the root's children are
// in the order OpenVDB reads their buffers, every compressed chunk decompresses to its node's size, and the
// topology and buffers end where the descriptor says.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class VdbFileLayout {
 public:
  // Where the walk reads from: a range of an open file, or the bytes of such a range held in memory.
  // Positions are file offsets in both cases.
  class ByteSource {
   public:
    ByteSource(FILE* file, uint64_t begin, uint64_t end);
    ByteSource(const uint8_t* bytes, uint64_t begin, uint64_t end);

    bool read(void* out, uint64_t count);
    // The next `count` bytes in place when they are held in memory; null when they are not (or not all
    // there).
    const uint8_t* peek(uint64_t count) const;
    bool skip(uint64_t count);
    bool seek(uint64_t position);
    uint64_t position() const { return at; }
    uint64_t remaining() const { return end - at; }
    uint64_t limit() const { return end; }

   private:
    FILE* file;
    const uint8_t* bytes;
    uint64_t begin;
    uint64_t end;
    uint64_t at;
  };

  // The value types the cache library reads.
  enum ValueKind { kOtherValues, kFloatValues, kDoubleValues, kVec3sValues, kVec3dValues };

  struct Descriptor {
    std::string uniqueName;
    // The unique name without OpenVDB's "\x1e<n>" suffix of repeated names.
    std::string name;
    // Without the "_HalfFloat" suffix, which sets `half`.
    std::string type;
    bool half = false;
    std::string instanceParent;
    ValueKind kind = kOtherValues;
    uint64_t gridPosition = 0;
    uint64_t blockPosition = 0;
    uint64_t endPosition = 0;
  };

  // One metadata entry of a grid whose type and size are those of a plain value.
  struct MetaEntry {
    std::string name;
    std::string type;
    std::string bytes;
  };

  // What a grid's stream holds before its tree, and where its tree is.
  struct GridStream {
    // Metadata entries of plain values (others are walked over and left out).
    std::vector<MetaEntry> metadata;
    // Index to world, OpenVDB's row-vector convention (world = (i, j, k, 1) * matrix); affine.
    double indexToWorld[16] = {};
    // The active voxel box that OpenVDB stores in the grid's metadata (inclusive), when it does.
    bool hasBox = false;
    int32_t boxMin[3] = {0, 0, 0};
    int32_t boxMax[3] = {0, 0, 0};
    // The class text of the metadata ("fog volume", "level set", ...); empty when none.
    std::string gridClass;
    // Set when the walk stopped at a well-formed transform that is not linear (a frustum, or a projective
    // matrix), which the cache library cannot place.
    bool unsupportedTransform = false;
    // The grid whose tree this grid shares (itself unless it is an instance), the compression flags of that
    // grid, and where that tree's topology starts; its buffers follow up to the tree grid's end.
    size_t treeGrid = 0;
    uint32_t treeCompression = 0;
    uint64_t topologyPosition = 0;
    uint64_t treeEnd = 0;
    // Set by walkTree.
    uint64_t leafCount = 0;
  };

  // Walks the header, the file's metadata and every grid descriptor of a file of `size` bytes. False, with
  // `error` saying what does not fit, when the file is not one this library can read.
  bool readDescriptors(FILE* file, uint64_t size, std::string& error);
  // The first grid of that name (OpenVDB's grid name, not the unique name); -1 when none.
  int findGrid(const std::string& name) const;
  // Walks grid i (one of the value kinds above) up to the end of its transform, and for an instance its
  // parent's as well, reading from the file.
  bool walkGrid(ByteSource& file, size_t i, GridStream& out, std::string& error) const;
  // Walks the tree that walkGrid found, from its topology to the end of its buffers; `source` holds at least
  // [topologyPosition, treeEnd) in memory. Every Blosc and zip chunk is decompressed on the way and must give
  // exactly the bytes its node has, so that OpenVDB's own readers, which throw from the middle of a node
  // otherwise, meet nothing they refuse.
  bool walkTree(ByteSource& source, GridStream& stream, std::string& error) const;

  static size_t valueBytes(ValueKind kind);

  uint32_t fileVersion = 0;
  uint32_t libraryMajor = 0;
  uint32_t libraryMinor = 0;
  uint64_t fileSize = 0;
  std::vector<Descriptor> grids;

 private:
  bool walkHead(ByteSource& file, size_t i, GridStream* out, uint32_t& compression, uint64_t& headEnd,
                std::string& error) const;
  bool walkMetadata(ByteSource& source, std::vector<MetaEntry>* keep, const std::string& what,
                    std::string& error) const;
  bool walkTransform(ByteSource& source, double* indexToWorld, bool& unsupported, const std::string& what,
                     std::string& error) const;
};
