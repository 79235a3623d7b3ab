// OpenVDB's own command-line lister, for the tests of the OpenVDB cache library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace VdbTest {

// True when OpenVDB's vdb_print is installed (libopenvdb-tools, which tools/install-deps.sh installs).
inline bool haveVdbPrint() {
  return std::system("command -v vdb_print >/dev/null 2>&1") == 0;
}

// What "vdb_print -l -m" lists of a file: every grid with its tree statistics and its metadata. The exit code
// of the tool goes to `code`.
inline std::string vdbPrintListing(const std::string& path, int& code) {
  std::string listing;
  FILE* pipe = popen(("vdb_print -l -m '" + path + "' 2>&1").c_str(), "r");
  if (!pipe) {
    code = -1;
    return listing;
  }
  char line[512];
  while (fgets(line, sizeof(line), pipe)) listing += line;
  code = pclose(pipe);
  return listing;
}

// The block of the listing that describes one grid; empty when the listing has no grid of that name.
inline std::string gridBlock(const std::string& listing, const std::string& name) {
  const size_t at = listing.find("Name: " + name + "\n");
  if (at == std::string::npos) return std::string();
  return listing.substr(at, listing.find("Name: ", at + 1) - at);
}

// Where the parts of an OpenVDB file lie, found by the tests themselves from OpenVDB's published layout
// (format versions 222 and later): the header, the file's metadata, and per grid its descriptor, metadata
// entries, transform and tree. Enough to change a chosen byte of a valid file; no checks beyond staying in
// the bytes.
struct GridParts {
  std::string name;
  size_t descriptor = 0;
  size_t nameLength = 0;  // offset of the descriptor's name length
  int64_t gridPos = 0, blockPos = 0, endPos = 0;
  struct Meta {
    std::string name;
    std::string type;
    size_t sizeAt = 0;  // offset of the entry's value size
    size_t valueAt = 0;
    uint32_t size = 0;
  };
  std::vector<Meta> metadata;
  size_t transformAt = 0;
  // The tree's topology: buffer count, background, tile and child counts, then the first root child's origin
  // and its node (child mask, value mask, value header, values).
  size_t topologyAt = 0;
};

struct FileParts {
  size_t gridCountAt = 0;
  std::vector<GridParts> grids;
};

inline FileParts fileParts(const std::vector<uint8_t>& b) {
  FileParts parts;
  size_t p = 8 + 4 + 4 + 4 + 1 + 36;
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    if (at + 4 <= b.size()) memcpy(&v, b.data() + at, 4);
    return v;
  };
  auto skipString = [&]() { p += 4 + u32(p); };
  const uint32_t fileMeta = u32(p);
  p += 4;
  for (uint32_t m = 0; m < fileMeta && p < b.size(); ++m) {
    skipString();
    skipString();
    p += 4 + u32(p);
  }
  parts.gridCountAt = p;
  const uint32_t count = u32(p);
  p += 4;
  for (uint32_t g = 0; g < count && p < b.size(); ++g) {
    GridParts grid;
    grid.descriptor = grid.nameLength = p;
    grid.name.assign(reinterpret_cast<const char*>(b.data()) + p + 4, u32(p));
    skipString();
    skipString();
    skipString();
    memcpy(&grid.gridPos, b.data() + p, 8);
    memcpy(&grid.blockPos, b.data() + p + 8, 8);
    memcpy(&grid.endPos, b.data() + p + 16, 8);
    p = size_t(grid.gridPos) + 4;
    const uint32_t metaCount = u32(p);
    p += 4;
    for (uint32_t m = 0; m < metaCount && p < b.size(); ++m) {
      GridParts::Meta meta;
      meta.name.assign(reinterpret_cast<const char*>(b.data()) + p + 4, u32(p));
      skipString();
      meta.type.assign(reinterpret_cast<const char*>(b.data()) + p + 4, u32(p));
      skipString();
      meta.sizeAt = p;
      meta.size = u32(p);
      meta.valueAt = p + 4;
      p += 4 + meta.size;
      grid.metadata.push_back(meta);
    }
    grid.transformAt = p;
    const std::string map(reinterpret_cast<const char*>(b.data()) + p + 4, u32(p));
    skipString();
    p += map == "AffineMap" || map == "UnitaryMap"       ? 128
         : map == "TranslationMap"                       ? 24
         : map == "ScaleMap" || map == "UniformScaleMap" ? 120
                                                         : 144;
    grid.topologyAt = p;
    parts.grids.push_back(grid);
    p = size_t(grid.endPos);
  }
  return parts;
}

}  // namespace VdbTest
