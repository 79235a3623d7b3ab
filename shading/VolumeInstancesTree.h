// The tree of the rendered volume shaders' world boxes. The render integration adds a box per shader on the
// main thread; the first query of any render thread builds the tree, and each thread then queries it on its
// own slot (a traversal stack, a visited bitset and a hit list), so two threads never share a slot. The
// shading core asks it for the grids a ray crosses, each with the ray already in grid space and clipped to
// the grid box.
#pragma once

#include <atomic>
#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/QuasiNDTree.h"
#include "lmutils/base/CriticalSection.h"

class VolumeShader;
class VolumeShaderWrappingBox;

// One shader box crossed by a ray.
struct VolumeShaderBBoxIntersectEntry {
  VolumeShader* shader;
  VolumeShaderWrappingBox* box;
  float origin[4];
  float direction[4];
  // Clamped to +-1e18.
  float invDirection[4];
  // Bit a set: component a of the direction is negative.
  uint32_t signMask;
  float entry;
  float exit;
};

// A shader as a primitive of the tree: its world box over the motion interval and its world-to-grid
// transform at the start of the interval.
class VolumeShaderWrappingBox : public KYXUtils::QuasiNDTree::Primitive {
 public:
  VolumeShaderWrappingBox(VolumeShader* shader, const float worldBox[6]);
  void getBox(float box[6]) override;
  // Any-hit rays report the grid box; collect rays append the clipped grid-space ray to the slot's list.
  bool intersect(KYXUtils::QuasiNDTree::Ray& ray, int slot, float& hitDistance) override;
  // The ray in grid space clipped to the grid box and [tmin, tmax]; false when it misses.
  bool clip(const KYXUtils::QuasiNDTree::Ray& ray, VolumeShaderBBoxIntersectEntry& out) const;

  VolumeShader* shader;
  float worldBox[6];
  float worldToGrid[12];
};

class VolumeInstancesTree : public KYXUtils::QuasiNDTree::Tree {
 public:
  // The geometry source every shader box is keyed by; it generates nothing.
  class PseudoGeometryGenerator {};
  class PseudoResourceManager : public KYXUtils::QuasiNDTree::ResourceManager {};

  static constexpr int kHostSlots = 1024;
  static constexpr int kMinHitLimit = 128;
  static constexpr int kMaxHitLimit = 8192;
  static constexpr int kMaxHitCapacity = 16384;

  VolumeInstancesTree() = default;
  ~VolumeInstancesTree() override;

  // Empties the tree for a frame with that many thread slots; with preallocate every slot's arrays are made
  // by the build. Enables the tree. False when the slot table cannot be made (the tree then stays failed).
  bool configure(int slots, bool preallocate);
  // Adds the shader with its world box over the motion interval; false when the box is degenerate, memory
  // ran out or the tree is already built for the frame (the shader then is left out).
  bool addVolumeShader(VolumeShader* shader, const float worldBox[6]);
  // Builds on the first call (double-checked under the tree's lock); false after a failure.
  bool ensureBuilt();
  // Whether the segment [minDistance, maxDistance] along the ray crosses any shader box. A slot outside
  // the slot table answers false.
  bool intersectAny(const float origin[3], const float direction[3], float minDistance, float maxDistance,
                    int slot);
  // The slot's list of the shader boxes the segment crosses (at most the hit limit, nearest first when
  // there were more) with their number in count; null after a failure or for a slot outside the table.
  VolumeShaderBBoxIntersectEntry* collectHits(int& count, const float origin[3], const float direction[3],
                                              float minDistance, float maxDistance, int slot);
  // The same for very many shaders: marches the segment in growing slabs so that the nearest boxes are
  // kept when the list would overflow.
  VolumeShaderBBoxIntersectEntry* collectHitsInSlabs(int& count, const float origin[3],
                                                     const float direction[3], float minDistance,
                                                     float maxDistance, int slot);
  // Frees every shader box and all memory; disables the tree.
  void release();
  // Whether slot may be used for queries.
  bool slotUsable(int slot) const { return slot >= 0 && slot < slotCount; }

  PseudoGeometryGenerator generator;
  PseudoResourceManager resources;
  LmUtils::CriticalSection lock;
  KYXUtils::KyxArray<uint64_t*> visited;
  KYXUtils::KyxArray<VolumeShaderBBoxIntersectEntry*> hitLists;
  int slotTableSize = 0;
  int visitedWords = 0;
  int hitLimit = 0;
  int hitCapacity = 0;
  int largestMarch = -1;
  int marchDivisor = 1;
  std::atomic<bool> built{false};
  bool enabled = false;
  bool failed = false;
  float rootBounds[6] = {};
  bool preallocate = false;

 private:
  // The collect state a query hands its shader boxes.
  struct Collect {
    VolumeShaderBBoxIntersectEntry* list;
    uint64_t* bits;
    int count;
    int capacity;
  };
  friend class VolumeShaderWrappingBox;
  bool buildLocked();
  bool slotArrays(int slot);
  int collectInto(Collect& c, const float origin[3], const float direction[3], float tmin, float tmax,
                  int slot);
  void clearBits(Collect& c, int from);
  void freeSlots();
  void deleteBoxes();
};
