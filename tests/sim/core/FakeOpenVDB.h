// An in-memory stand-in for the OpenVDB companion library: it fills the process-wide entry table with entry
// points over fake grids, so that tests can hand channels to the library as a cache import would.
//
// A fake grid holds single voxels and constant tiles (boxes of one value) over a background of 0; single
// voxels win over tiles. Reads take a shared lock and writes an exclusive one, so the entries may be called
// from many threads at once like the real ones. The voxel walk hands out every tile and voxel once, job i
// taking items i, i + m, i + 2m, ...
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "sim/core/grid/GridChannelProxy.h"
#include "sim/core/frame/OpenVDBIO.h"

namespace FakeVDB {

// The word the fake stores beside every grid; entries check that it comes back unchanged.
const int32_t kWord = 0x5EED;

typedef std::array<int32_t, 3> Coord;

struct Tile {
  int32_t lo[3];
  int32_t hi[3];  // inclusive
  float value;
};

struct Grid {
  std::shared_mutex mutex;
  std::map<Coord, float> voxels;
  std::vector<Tile> tiles;
  std::atomic<int64_t> reads{0};
  std::atomic<int64_t> batchedReads{0};

  float readLocked(const Coord& c) const {
    const auto it = voxels.find(c);
    if (it != voxels.end()) return it->second;
    for (const Tile& t : tiles) {
      if (c[0] >= t.lo[0] && c[0] <= t.hi[0] && c[1] >= t.lo[1] && c[1] <= t.hi[1] && c[2] >= t.lo[2] &&
          c[2] <= t.hi[2])
        return t.value;
    }
    return 0.0f;
  }
};

inline std::atomic<int>& deletedGrids() {
  static std::atomic<int> deleted{0};
  return deleted;
}
inline std::atomic<int>& badWords() {
  static std::atomic<int> bad{0};
  return bad;
}

inline Grid& grid(void* g, int32_t word) {
  if (word != kWord) ++badWords();
  return *static_cast<Grid*>(g);
}

struct Cursor {
  Grid* grid;
  // Items: tiles first (index into tiles), then voxels (coordinates).
  std::vector<int> tiles;
  std::vector<Coord> voxels;
  size_t at;
};

inline void install() {
  OpenVDBIOEntries& e = getOpenVDBIOEntries();
  e.ReadVDBvoxelAtCoord = [](void* g, int32_t w, int32_t x, int32_t y, int32_t z) {
    Grid& G = grid(g, w);
    ++G.reads;
    std::shared_lock<std::shared_mutex> lock(G.mutex);
    return G.readLocked({x, y, z});
  };
  e.WriteVDBvoxelAtCoord = [](void* g, int32_t w, int32_t x, int32_t y, int32_t z, float v) {
    Grid& G = grid(g, w);
    std::unique_lock<std::shared_mutex> lock(G.mutex);
    G.voxels[{x, y, z}] = v;
  };
  e.ReadVDBminMax = [](void* g, int32_t w, float* lo, float* hi) {
    Grid& G = grid(g, w);
    std::shared_lock<std::shared_mutex> lock(G.mutex);
    for (const auto& v : G.voxels) *lo = std::min(*lo, v.second), *hi = std::max(*hi, v.second);
    for (const Tile& t : G.tiles) *lo = std::min(*lo, t.value), *hi = std::max(*hi, t.value);
  };
  e.SumVDBcube2x2 = [](void* g, int32_t w, int32_t x, int32_t y, int32_t z, const float* weights) {
    Grid& G = grid(g, w);
    ++G.batchedReads;
    std::shared_lock<std::shared_mutex> lock(G.mutex);
    float s = 0;
    for (int m = 0; m < 8; ++m)
      s += weights[m] * G.readLocked({x + (m & 1), y + ((m >> 1) & 1), z + ((m >> 2) & 1)});
    return s;
  };
  e.SumVDBcube3x3 = [](void* g, int32_t w, int32_t x, int32_t y, int32_t z, const float* weights, float) {
    Grid& G = grid(g, w);
    ++G.batchedReads;
    std::shared_lock<std::shared_mutex> lock(G.mutex);
    float s = 0;
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          s += weights[(dz + 1) * 9 + (dy + 1) * 3 + dx + 1] * G.readLocked({x + dx, y + dy, z + dz});
    return s;
  };
  e.ForEachVDBvoxelPrep = [](void* g, int32_t w, int32_t job) -> void* {
    Grid& G = grid(g, w);
    std::shared_lock<std::shared_mutex> lock(G.mutex);
    Cursor* c = new Cursor{&G, {}, {}, size_t(job)};
    for (size_t i = 0; i < G.tiles.size(); ++i) c->tiles.push_back(int(i));
    for (const auto& v : G.voxels) c->voxels.push_back(v.first);
    return c;
  };
  e.ForEachVDBvoxelStep = [](void* g, int32_t w, void* cursor, float* value, int32_t* lo, int32_t* hi) {
    Grid& G = grid(g, w);
    Cursor* c = static_cast<Cursor*>(cursor);
    std::shared_lock<std::shared_mutex> lock(G.mutex);
    if (c->at < c->tiles.size()) {
      const Tile& t = G.tiles[c->tiles[c->at]];
      *value = t.value;
      std::copy(t.lo, t.lo + 3, lo);
      std::copy(t.hi, t.hi + 3, hi);
      return true;
    }
    const size_t v = c->at - c->tiles.size();
    if (v >= c->voxels.size()) return false;
    *value = G.voxels[c->voxels[v]];
    std::copy(c->voxels[v].begin(), c->voxels[v].end(), lo);
    std::copy(c->voxels[v].begin(), c->voxels[v].end(), hi);
    return true;
  };
  e.ForEachVDBvoxelNext = [](void* g, int32_t w, void* cursor, int32_t jobs, int32_t, float value) {
    Grid& G = grid(g, w);
    Cursor* c = static_cast<Cursor*>(cursor);
    std::unique_lock<std::shared_mutex> lock(G.mutex);
    if (c->at < c->tiles.size()) {
      G.tiles[c->tiles[c->at]].value = value;
    } else if (c->at - c->tiles.size() < c->voxels.size()) {
      G.voxels[c->voxels[c->at - c->tiles.size()]] = value;
    }
    c->at += size_t(std::max(jobs, 1));
  };
  e.ForEachVDBvoxelEnd = [](void*, int32_t, void* cursor) { delete static_cast<Cursor*>(cursor); };
  e.DeleteVDBgridData = [](void* g, int32_t w) {
    delete &grid(g, w);
    ++deletedGrids();
  };
}

// Hands a new grid to a handle over the box, the way an import leaves a library-held channel; every cell of
// the box gets value(x, y, z) as a single voxel.
template <class Value>
inline Grid* attach(GridChannelProxy<float>& h, const int (&box)[6], const float (&transform)[12],
                    Value value) {
  h.release();
  if (!h.allocate(box, transform)) return nullptr;
  h.data->values.freeMem();
  Grid* g = new Grid;
  for (int z = box[2]; z < box[5]; ++z)
    for (int y = box[1]; y < box[4]; ++y)
      for (int x = box[0]; x < box[3]; ++x) g->voxels[{x, y, z}] = value(x, y, z);
  h.data->external = true;
  h.data->externalBlock = g;
  h.data->externalSize = kWord;
  return g;
}

}  // namespace FakeVDB
