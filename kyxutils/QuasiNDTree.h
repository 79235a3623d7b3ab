// A bounding-volume hierarchy over primitives that report a box and intersect a ray, for casting rays from
// many threads at once. Primitives are gathered first, the hierarchy is built in one go (binned SAH by
// default; Morton codes or centroid halving when LUMO_QND_BUILDER asks for them), and each querying thread
// works on its own slot of traversal memory. Of the renderer SDK's primitive protocol (geometry types,
// per-thread resources, geometry generators) only what a box primitive needs is kept; the resource manager
// is the hook the rest would use.
#pragma once

#include <cstdint>
#include <cstdio>

#include "lmutils/base/CriticalSection.h"

namespace KYXUtils {
namespace QuasiNDTree {

// A ray as the traversal carries it: the interval [tmin, tmax] shrinks to each hit a primitive reports.
struct Ray {
  float origin[3];
  float direction[3];
  // Each component clamped to +-1e18.
  float invDirection[3];
  float tmin;
  float tmax;
  // Set: the first hit ends the traversal.
  bool anyHit;
  // What the querying code hands through to its primitives.
  void* user;
};

// Fills the inverse direction of ray from its direction.
void setInverseDirection(Ray& ray);

class Primitive {
 public:
  virtual ~Primitive() = default;
  // Min xyz, max xyz.
  virtual void getBox(float box[6]) = 0;
  // True with hitDistance set when the ray meets the primitive within its interval.
  virtual bool intersect(Ray& ray, int slot, float& hitDistance) = 0;

  // Set when the primitive is added: the source's key (null for primitives that cannot be re-found) and the
  // primitive's number in insertion order.
  const void* key = nullptr;
  uint32_t bitIndex = 0;
};

// The per-thread resources of primitives that need any; every operation is optional.
class ResourceManager {
 public:
  virtual ~ResourceManager() = default;
  // Prepares the primitive for the slot; true when the resource must be released again after use.
  virtual bool prepare(Primitive* /*primitive*/, int /*slot*/) { return false; }
  virtual void release(Primitive* /*primitive*/, int /*slot*/) {}
  virtual void releaseAll() {}
};

// Child box layout of a node and a record: min xyz, max xyz.
struct alignas(64) Node {
  // A node pointer or a leaf code: (count << 32) | (first << 1) | 1.
  uint64_t child[2];
  float box[2][6];
};
static_assert(sizeof(Node) == 64, "a node is one cache line");

struct Record {
  static constexpr uint64_t kStatic = 4;
  static constexpr uint64_t kPrepared = 2;
  uint64_t flags;
  Primitive* primitive;
  const void* key;
  float box[6];
};
static_assert(sizeof(Record) == 48, "a record is 48 bytes");

inline constexpr int kNodesPerBlock = 16384;
inline constexpr int kRecordsPerBlock = 8192;
inline constexpr int kDefaultDepthLimit = 60;
inline constexpr int kStackEntriesPerLevel = 17;

// Builder choices read from LUMO_QND_BUILDER.
enum Builder : int { kBuilderDefault = 0, kBuilderSah = 1, kBuilderMorton = 2, kBuilderEven = 3 };

inline bool isLeafCode(uint64_t code) {
  return (code & 1) != 0;
}
inline uint64_t makeLeafCode(uint32_t count, uint32_t first) {
  return (uint64_t(count) << 32) | (uint64_t(first) << 1) | 1;
}
inline uint32_t leafCount(uint64_t code) {
  return uint32_t(code >> 32);
}
inline uint32_t leafFirst(uint64_t code) {
  return uint32_t(code & 0xffffffffu) >> 1;
}

// The half surface area dx*dy + dy*dz + dz*dx of a box.
float halfArea(const float box[6]);
// Whether the interval [a, b] can still be split in float precision.
bool axisUsable(float a, float b);
// The leaf test of the SAH and Morton builders for n records of summed half area sumArea inside box.
bool makesLeaf(int n, float sumArea, const float box[6]);

class Tree {
 public:
  Tree() = default;
  virtual ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // Forgets the key's primitive: its record stays and queries skip it.
  virtual void detachPrimitive(const void* key);
  // Stores key and bit index in the primitive; a primitive whose key the built tree knows replaces the
  // old one in its record, any other goes in as a box. False when the box is degenerate or memory ran out.
  virtual bool addPrimitive(Primitive* primitive, const void* key, uint32_t bitIndex);
  // Estimated bytes of the pools, the keyed index and the object.
  virtual size_t memoryUse() const;

  // Empties the tree keeping its pool blocks; with slots > 0 the per-slot stack table is made anew for that
  // many slots. Reads LUMO_QND_BUILDER and LUMO_QND_DUMP. False when the stack table cannot be allocated.
  bool reset(int slots, ResourceManager* manager, void* userValue);
  // Builds the hierarchy over the added primitives; log (may be null) receives the statistics. False when
  // memory ran out.
  bool build(FILE* log);
  // Runs the ray through the hierarchy; true when a primitive reported a hit. slot must lie below
  // slotCount (a slot outside answers no hit).
  bool traverse(Ray& ray, int slot);
  // Frees every pool block, the records and the index.
  void freeAll();
  // Root and the built records.
  uint64_t getRoot() const { return root; }
  const Record* getRecords() const { return records; }
  uint32_t getRecordCount() const { return recordCount; }
  const Node* nodeAt(uint64_t code) const { return reinterpret_cast<const Node*>(code); }

  // Per slot: the traversal stack, allocated by the slot's first query.
  struct StackEntry {
    uint64_t code;
    float entry;
  };
  StackEntry** stacks = nullptr;
  int stackCapacity = 0;
  int slotCount = 0;
  // Below 2: empty.
  uint64_t root = 0;
  float bounds[6] = {1e20f, 1e20f, 1e20f, -1e20f, -1e20f, -1e20f};
  int depthReached = 0;
  int depthLimit = kDefaultDepthLimit;
  ResourceManager* resourceManager = nullptr;
  void* user = nullptr;
  int primitiveCount = 0;

  struct NodeBlock {
    NodeBlock* next;
    Node* nodes;
  };
  NodeBlock* nodeBlocks = nullptr;
  NodeBlock* nodeBlockInUse = nullptr;
  int nodesInBlock = 0;
  uint64_t nodeCount = 0;
  uint64_t nodeBytes = 0;
  LmUtils::CriticalSection nodeLock;

  struct RecordBlock {
    RecordBlock* next;
    int used;
    Record records[kRecordsPerBlock];
  };
  RecordBlock* recordBlocks = nullptr;
  LmUtils::CriticalSection recordLock;

  Record* records = nullptr;
  uint32_t recordCount = 0;
  uint64_t* mortonCodes = nullptr;
  // Records whose key is set, sorted by key.
  Record** keyIndex = nullptr;
  uint32_t keyIndexCount = 0;
  int builder = kBuilderDefault;
  char* dumpPrefix = nullptr;

 protected:
  // A fresh node from the pool; null when memory ran out.
  Node* newNode();

 private:
  bool addBox(Primitive* primitive, const void* key);
  bool gatherRecords();
  bool buildSah();
  bool buildEven();
  bool buildMorton();
  uint64_t buildMortonRange(uint32_t first, uint32_t last, int depth, float outBox[6], bool& failed);
  bool indexKeys();
  void writeLevelDump();
  // Frees the stack table and every slot's stack.
  void freeStacks();
  // Frees every slot's stack, keeping the table.
  void freeSlotStacks();
  // Forgets the built tree and the added primitives; the pool blocks stay for reuse.
  void dropBuild();
};

}  // namespace QuasiNDTree
}  // namespace KYXUtils
