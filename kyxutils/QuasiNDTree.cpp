/*
 * Builds a binary tree of bounding boxes over primitives and finds ray hits in it. Added
 * primitives gather in a pool of record blocks; build copies them into one array, lets one of
 * three builders reorder it and link the nodes, then sorts an index by key. A child code holds
 * either a node's address or a leaf's range in that array, so the records must stay in place once
 * the tree stands. The order of use is reset, adding, build, then traverse, with a separate slot
 * for each concurrent query. Locks cover just the node and record pools.
 */
#include "kyxutils/QuasiNDTree.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kyxutils/KyxAlloc.h"
#include "lmutils/base/ObjMeshWriter.h"
#include "lmutils/base/PerfTimer.h"

namespace KYXUtils {
namespace QuasiNDTree {

namespace {

// Absolute margin that the SAH and even builders put on each side of a child's box. A flat box,
// such as that of an axis-aligned triangle, thus gets a thickness of about 2e-4 and rounding in
// the slab test is less likely to miss it.
constexpr float kQndWiden = 1e-4f;
constexpr float kQndMaxInverse = 1e18f;

// The inverted box is the neutral start of a union: the first box joined replaces both corners, as
// long as its coordinates stay within 1e20 of zero.
void qndEmptyBox(float box[6]) {
  box[0] = box[1] = box[2] = 1e20f;
  box[3] = box[4] = box[5] = -1e20f;
}

void qndUnion(float box[6], const float other[6]) {
  for (int a = 0; a < 3; ++a) {
    box[a] = std::min(box[a], other[a]);
    box[3 + a] = std::max(box[3 + a], other[3 + a]);
  }
}

void qndCentre(const float box[6], float c[3]) {
  for (int a = 0; a < 3; ++a) c[a] = 0.5f * (box[a] + box[3 + a]);
}

void qndWidened(const float box[6], float out[6]) {
  for (int a = 0; a < 3; ++a) {
    out[a] = box[a] - kQndWiden;
    out[3 + a] = box[3 + a] + kQndWiden;
  }
}

// Slab test of a box against the ray's interval: the entry distance, or a negative value for a miss.
bool qndSlab(const Ray& ray, const float box[6], float& entry, float& exit) {
  // Starting from the ray's own interval makes boxes behind tmin or beyond tmax miss without a
  // separate test.
  float t0 = ray.tmin, t1 = ray.tmax;
  for (int a = 0; a < 3; ++a) {
    // The sign decides which face is met first. A ray from x = 10 along -x meets a box spanning 2
    // to 4 at its upper face: (4 - 10) * -1 = 6 on entry, (2 - 10) * -1 = 8 on exit.
    const bool negative = ray.invDirection[a] < 0.0f;
    const float nearFace = box[negative ? 3 + a : a];
    const float farFace = box[negative ? a : 3 + a];
    t0 = std::max(t0, (nearFace - ray.origin[a]) * ray.invDirection[a]);
    t1 = std::min(t1, (farFace - ray.origin[a]) * ray.invDirection[a]);
  }
  entry = t0;
  exit = t1;
  // The small factor lets a ray that just grazes an edge, where rounding may put t0 slightly above
  // t1, still count as a hit.
  return t0 <= t1 * 1.000001f;
}

// One pass yields the box of the records, the box of their centres and the sum of their half
// areas. Builders split by centre, so the axis and the planes come from the centre box; the other
// two results feed makesLeaf.
void qndRangeBounds(const Record* records, uint32_t first, uint32_t count, float box[6], float centroids[6],
                    float& sumArea) {
  qndEmptyBox(box);
  qndEmptyBox(centroids);
  sumArea = 0.0f;
  for (uint32_t i = first; i < first + count; ++i) {
    qndUnion(box, records[i].box);
    float c[3];
    qndCentre(records[i].box, c);
    for (int a = 0; a < 3; ++a) {
      centroids[a] = std::min(centroids[a], c[a]);
      centroids[3 + a] = std::max(centroids[3 + a], c[a]);
    }
    sumArea += halfArea(records[i].box);
  }
}

// Spreads the low 21 bits of v so that bit k lands at 3k.
uint64_t qndSpreadBits(uint64_t v) {
  // For example v = 5 (binary 101) has bits 0 and 2 set, which land at 0 and 6: the result is 65.
  uint64_t out = 0;
  for (int k = 0; k < 21; ++k) out |= ((v >> k) & 1) << (3 * k);
  return out;
}

}  // namespace

// Must run before traverse, which reads invDirection and never computes it. The values are kept
// finite because a ray lying exactly in a box face would otherwise multiply 0 by infinity, and the
// resulting NaN would upset the slab test. A zero component keeps its sign, so -0 becomes -1e18.
void setInverseDirection(Ray& ray) {
  for (int a = 0; a < 3; ++a) {
    const float d = ray.direction[a];
    float inv = d != 0.0f ? 1.0f / d : (std::signbit(d) ? -kQndMaxInverse : kQndMaxInverse);
    ray.invDirection[a] = std::clamp(inv, -kQndMaxInverse, kQndMaxInverse);
  }
}

// Half the surface is enough because areas are only compared or divided by each other. A box of 1
// x 2 x 3 gives 2 + 6 + 3 = 11.
float halfArea(const float box[6]) {
  const float dx = box[3] - box[0], dy = box[4] - box[1], dz = box[5] - box[2];
  return dx * dy + dy * dz + dz * dx;
}

// Tells whether the centres spread far enough along an axis to be told apart in float precision.
// From 1 to 1 + 2^-22 the exponents differ by 22 and the axis passes; from 1 to 1 + 2^-23, a
// single float step, they differ by 23 with a mantissa of exactly 0.5 and it fails.
bool axisUsable(float a, float b) {
  const float d = b - a;
  if (d == 0.0f || !std::isfinite(d)) return false;
  int eMax = 0, eD = 0;
  std::frexp(std::max(std::fabs(a), std::fabs(b)), &eMax);
  const float mantissa = std::frexp(std::fabs(d), &eD);
  return eMax - eD < 23 || mantissa > 0.5f;
}

// Compares the record count with how much the boxes overlap: the more their summed area exceeds
// that of the common box, the less a split would separate. Two records are always split here and
// more than 8 are never joined; in both cases the caller may still force a leaf.
bool makesLeaf(int n, float sumArea, const float box[6]) {
  if (n <= 1) return true;
  if (n == 2 || n > 8) return false;
  const float ratio = sumArea / halfArea(box);
  // A common box without area, as when the boxes all lie on one line, gives no usable ratio, so
  // the records stay together.
  if (!std::isfinite(ratio)) return true;
  // The ratio is cut to an integer and raised to an even number. For n = 3 a ratio of 1.5 gives L
  // = 2 and 3 < 2 + 2 makes a leaf; for n = 4 a ratio of 2.9 also gives L = 2, and 4 < 4 splits.
  int L = int(ratio);
  if (L & 1) ++L;
  return n < (n <= 4 ? 2 : 4) + L;
}

Tree::~Tree() {
  freeAll();
  freeStacks();
  free(dumpPrefix);
}

// The slots' stacks go first, since the array about to be freed holds the only pointers to them.
void Tree::freeStacks() {
  freeSlotStacks();
  free(stacks);
  stacks = nullptr;
  stackCapacity = 0;
}

void Tree::freeSlotStacks() {
  if (!stacks) return;
  for (int i = 0; i < slotCount; ++i) {
    free(stacks[i]);
    stacks[i] = nullptr;
  }
}

// Forgets the tree but keeps the node and record blocks, which the next build fills again from the
// first block on. Node addresses from the earlier tree are invalid from here.
void Tree::dropBuild() {
  nodeBlockInUse = nodeBlocks;
  nodesInBlock = 0;
  nodeCount = nodeBytes = 0;
  for (RecordBlock* b = recordBlocks; b; b = b->next) b->used = 0;
  free(records);
  records = nullptr;
  recordCount = 0;
  free(mortonCodes);
  mortonCodes = nullptr;
  free(keyIndex);
  keyIndex = nullptr;
  keyIndexCount = 0;
  root = 0;
  primitiveCount = 0;
  qndEmptyBox(bounds);
}

void Tree::freeAll() {
  while (nodeBlocks) {
    NodeBlock* next = nodeBlocks->next;
    free(nodeBlocks->nodes);
    free(nodeBlocks);
    nodeBlocks = next;
  }
  while (recordBlocks) {
    RecordBlock* next = recordBlocks->next;
    free(recordBlocks);
    recordBlocks = next;
  }
  // Runs last so that nodeBlockInUse is taken from the now empty list and does not keep pointing
  // at a freed block.
  dropBuild();
}

bool Tree::reset(int slots, ResourceManager* manager, void* userValue) {
  dropBuild();
  depthReached = 0;
  depthLimit = kDefaultDepthLimit;
  resourceManager = manager;
  user = userValue;

  // The environment is read again at each reset. An unset variable or an unknown word keeps the
  // default builder.
  builder = kBuilderDefault;
  if (const char* word = getenv("LUMO_QND_BUILDER")) {
    if (!strcmp(word, "sah"))
      builder = kBuilderSah;
    else if (!strcmp(word, "morton"))
      builder = kBuilderMorton;
    else if (!strcmp(word, "even"))
      builder = kBuilderEven;
  }
  free(dumpPrefix);
  dumpPrefix = nullptr;
  if (const char* prefix = getenv("LUMO_QND_DUMP")) {
    if (*prefix) {
      const size_t n = strlen(prefix) + 1;
      dumpPrefix = static_cast<char*>(allocNoThrow(n));
      if (dumpPrefix) memcpy(dumpPrefix, prefix, n);
    }
  }

  // A positive count replaces the slot array, and the old stacks must be freed while slotCount
  // still has the old size. Otherwise the array and its count are kept and just the stacks in it
  // go.
  if (slots > 0) {
    freeStacks();
    stacks = static_cast<StackEntry**>(callocNoThrow(sizeof(StackEntry*) * size_t(slots)));
    if (!stacks) {
      slotCount = 0;
      return false;
    }
    slotCount = slots;
  } else {
    freeSlotStacks();
  }
  stackCapacity = 0;
  return true;
}

// Hands out the next node of the current block, moving on to a block kept from an earlier build
// before allocating a new one. Blocks never move, so addresses stay good while the tree grows.
// Null when memory runs out.
Node* Tree::newNode() {
  nodeLock.enter();
  if (!nodeBlockInUse || nodesInBlock == kNodesPerBlock) {
    NodeBlock* next = nodeBlockInUse ? nodeBlockInUse->next : nodeBlocks;
    if (!next) {
      next = static_cast<NodeBlock*>(allocNoThrow(sizeof(NodeBlock)));
      void* nodes = next ? aligned_alloc(64, sizeof(Node) * kNodesPerBlock) : nullptr;
      if (!nodes) {
        free(next);
        nodeLock.leave();
        return nullptr;
      }
      next->nodes = static_cast<Node*>(nodes);
      next->next = nullptr;
      if (nodeBlockInUse)
        nodeBlockInUse->next = next;
      else
        nodeBlocks = next;
    }
    nodeBlockInUse = next;
    nodesInBlock = 0;
  }
  Node* node = &nodeBlockInUse->nodes[nodesInBlock++];
  ++nodeCount;
  nodeBytes += sizeof(Node);
  nodeLock.leave();
  // Clearing can wait until the lock is released, because the node already belongs to this caller
  // alone.
  memset(node, 0, sizeof(Node));
  return node;
}

// Once a build has made the index, a known key rebinds its record to the new primitive instead of
// adding one. The box and the place in the tree stay as built, so a primitive reaching outside the
// old box can be missed by rays. Setting the flags afresh drops kPrepared, so the new primitive is
// prepared again.
bool Tree::addPrimitive(Primitive* primitive, const void* key, uint32_t bitIndex) {
  if (!primitive) return false;
  primitive->key = key;
  primitive->bitIndex = bitIndex;
  if (key && keyIndexCount) {
    Record** end = keyIndex + keyIndexCount;
    Record** at =
        std::lower_bound(keyIndex, end, key, [](const Record* r, const void* k) { return r->key < k; });
    if (at != end && (*at)->key == key) {
      (*at)->primitive = primitive;
      (*at)->flags = Record::kStatic;
      return true;
    }
  }
  return addBox(primitive, key);
}

bool Tree::addBox(Primitive* primitive, const void* key) {
  float box[6];
  primitive->getBox(box);
  float extents = 0.0f;
  for (int a = 0; a < 3; ++a) {
    if (box[a] > box[3 + a]) return false;
    extents += box[3 + a] - box[a];
  }
  // A NaN coordinate passes the comparisons above, since they are false for it, but it makes the
  // sum NaN and is refused here together with infinite boxes.
  if (!std::isfinite(extents)) return false;
  // The box was fetched before taking the lock, so a slow getBox does not hold up other threads.
  // The lock covers the pool, the overall bounds and the count together.
  recordLock.enter();
  RecordBlock* block = recordBlocks;
  while (block && block->used == kRecordsPerBlock) block = block->next;
  if (!block) {
    block = static_cast<RecordBlock*>(allocNoThrow(sizeof(RecordBlock)));
    if (!block) {
      recordLock.leave();
      return false;
    }
    block->used = 0;
    block->next = recordBlocks;
    recordBlocks = block;
  }
  Record& r = block->records[block->used++];
  r.flags = Record::kStatic;
  r.primitive = primitive;
  r.key = key;
  memcpy(r.box, box, sizeof(box));
  qndUnion(bounds, box);
  ++primitiveCount;
  recordLock.leave();
  return true;
}

// The record stays in the tree with a null primitive, which traverse skips; no box shrinks and no
// node is removed. Before a build there is no index and the call does nothing.
void Tree::detachPrimitive(const void* key) {
  if (!key || !keyIndexCount) return;
  Record** end = keyIndex + keyIndexCount;
  Record** at =
      std::lower_bound(keyIndex, end, key, [](const Record* r, const void* k) { return r->key < k; });
  if (at != end && (*at)->key == key) (*at)->primitive = nullptr;
}

// Blocks count in full, however few of their entries are used. The traversal stacks are not part
// of the sum.
size_t Tree::memoryUse() const {
  size_t bytes = sizeof(*this);
  for (NodeBlock* b = nodeBlocks; b; b = b->next) bytes += sizeof(NodeBlock) + sizeof(Node) * kNodesPerBlock;
  for (RecordBlock* b = recordBlocks; b; b = b->next) bytes += sizeof(RecordBlock);
  bytes += sizeof(Record) * recordCount + sizeof(Record*) * keyIndexCount;
  return bytes;
}

bool Tree::gatherRecords() {
  free(records);
  records = nullptr;
  recordCount = 0;
  uint64_t n = 0;
  for (RecordBlock* b = recordBlocks; b; b = b->next) n += uint64_t(b->used);
  if (n == 0) return true;
  if (n > 0x7fffffffu) return false;
  records = static_cast<Record*>(allocNoThrow(sizeof(Record) * n));
  if (!records) return false;
  // The pool holds the newest block first; copy the blocks oldest first so records keep insertion order.
  int blocks = 0;
  for (RecordBlock* b = recordBlocks; b; b = b->next) ++blocks;
  for (int k = blocks - 1; k >= 0; --k) {
    RecordBlock* b = recordBlocks;
    for (int i = 0; i < k; ++i) b = b->next;
    memcpy(records + recordCount, b->records, sizeof(Record) * size_t(b->used));
    recordCount += uint32_t(b->used);
    // The records now live in the array alone; the emptied block stays in the pool for later
    // additions.
    b->used = 0;
  }
  return true;
}

bool Tree::build(FILE* log) {
  LmUtils::PerfTimer timer;
  if (!gatherRecords()) return false;
  root = 0;
  depthReached = 0;
  bool ok = true;
  if (recordCount > 0) {
    if (builder == kBuilderMorton)
      ok = buildMorton();
    else if (builder == kBuilderEven)
      ok = buildEven();
    else
      ok = buildSah();
  }
  // Must follow the builder: the index points into the record array, which the builders reorder
  // and the Morton builder even replaces.
  if (ok) ok = indexKeys();
  if (!ok) return false;
  // The stacks' size is fixed here, before any query runs; each slot's stack is made by its first query.
  const int needed = (depthReached + 1) * kStackEntriesPerLevel;
  // A stack left from an earlier build is kept just when its size still fits; traverse tests
  // against stackCapacity and would run past the end of a smaller one.
  if (needed != stackCapacity) freeSlotStacks();
  stackCapacity = needed;
  if (dumpPrefix && root >= 2) writeLevelDump();
  if (log) {
    fprintf(log, "QND tree contains %u primitives.\n", recordCount);
    fprintf(log, "QND tree built in %.2f ms, depth %u.\n",
            double(timer.elapsed(LmUtils::PerfTimer::kMicroseconds)) / 1000.0, unsigned(depthReached));
  }
  return true;
}

bool Tree::indexKeys() {
  free(keyIndex);
  keyIndex = nullptr;
  keyIndexCount = 0;
  uint32_t n = 0;
  for (uint32_t i = 0; i < recordCount; ++i)
    if (records[i].key) ++n;
  if (!n) return true;
  keyIndex = static_cast<Record**>(allocNoThrow(sizeof(Record*) * n));
  if (!keyIndex) return false;
  for (uint32_t i = 0; i < recordCount; ++i)
    if (records[i].key) keyIndex[keyIndexCount++] = &records[i];
  // The order by key is what the binary searches in addPrimitive and detachPrimitive depend on.
  std::stable_sort(keyIndex, keyIndex + keyIndexCount,
                   [](const Record* a, const Record* b) { return a->key < b->key; });
  return true;
}

namespace {

// A range waiting in a builder's work stack, with the slot its child code goes to.
struct QndWork {
  uint32_t first;
  uint32_t count;
  int depth;
  // Points at the tree's root or into a node's child array. This works because nodes are not moved
  // after newNode returns them.
  uint64_t* slot;
};

struct QndBin {
  uint32_t count;
  float box[6];
};

}  // namespace

// Splits ranges from the top down, choosing among binned planes on all three axes the one with the
// lowest cost. Ranges wait on an explicit stack instead of recursion, and a popped range writes
// its code into the slot that its parent left for it. False when memory runs out.
bool Tree::buildSah() {
  const int stackSize = depthLimit + 5;
  QndWork* work = static_cast<QndWork*>(allocNoThrow(sizeof(QndWork) * size_t(stackSize)));
  if (!work) return false;
  int top = 0;
  work[top++] = {0, recordCount, 1, &root};
  QndBin bins[3][64];
  float rightBox[64][6];
  uint32_t rightCount[64];
  while (top > 0) {
    const QndWork w = work[--top];
    depthReached = std::max(depthReached, w.depth);
    float box[6], cb[6], sumArea;
    qndRangeBounds(records, w.first, w.count, box, cb, sumArea);
    const uint64_t leaf = makeLeafCode(w.count, w.first);
    if (w.depth >= depthLimit || makesLeaf(int(w.count), sumArea, box)) {
      *w.slot = leaf;
      continue;
    }
    // The number of bins grows with the range: 2 records get 4 bins, 100 get 9, and from 1200 on
    // it stays at 64, the size of the arrays.
    const int nb = std::min(64, int(4.0f + 0.05f * float(w.count)));
    float bestCost = FLT_MAX;
    int bestAxis = -1, bestSplit = 0;
    float bestLeft[6], bestRight[6];
    for (int a = 0; a < 3; ++a) {
      if (!axisUsable(cb[a], cb[3 + a])) continue;
      const float extent = cb[3 + a] - cb[a];
      for (int j = 0; j < nb; ++j) {
        bins[a][j].count = 0;
        qndEmptyBox(bins[a][j].box);
      }
      for (uint32_t i = w.first; i < w.first + w.count; ++i) {
        float c[3];
        qndCentre(records[i].box, c);
        // The centre at the upper end falls on nb itself and is clamped into the last bin: with 4
        // bins over 0 to 10, a centre at 5 goes to bin 2 and one at 10 to 4, hence 3.
        const int k = std::clamp(int(std::floor((c[a] - cb[a]) * float(nb) / extent)), 0, nb - 1);
        ++bins[a][k].count;
        qndUnion(bins[a][k].box, records[i].box);
      }
      // rightBox[j]: bins j .. nb-1.
      qndEmptyBox(rightBox[nb - 1]);
      rightCount[nb - 1] = 0;
      // Boxes cannot be subtracted from a union, so the right sides are gathered beforehand from
      // the last bin down. The sweep below then needs a single step per candidate plane.
      for (int j = nb - 1; j >= 0; --j) {
        if (j < nb - 1) {
          memcpy(rightBox[j], rightBox[j + 1], sizeof(rightBox[j]));
          rightCount[j] = rightCount[j + 1];
        }
        qndUnion(rightBox[j], bins[a][j].box);
        rightCount[j] += bins[a][j].count;
      }
      float leftBox[6];
      qndEmptyBox(leftBox);
      uint32_t leftCount = 0;
      // j bins on the left.
      for (int j = 1; j < nb; ++j) {
        qndUnion(leftBox, bins[a][j - 1].box);
        leftCount += bins[a][j - 1].count;
        // A plane with an empty side separates nothing and would produce a child without records.
        if (leftCount == 0 || rightCount[j] == 0) continue;
        // The counts enter by their square root, so area weighs more than balance. Sides of 4 and
        // 9 records with half areas 10 and 20 cost 2 * 10 + 3 * 20 = 80.
        const float cost = std::sqrt(float(leftCount)) * halfArea(leftBox) +
                           std::sqrt(float(rightCount[j])) * halfArea(rightBox[j]);
        // On equal cost the later candidate wins while j is at most 32; past that the earlier one
        // stays. The same rule settles ties between axes.
        if (cost < bestCost || (cost == bestCost && j <= 32)) {
          bestCost = cost;
          bestAxis = a;
          bestSplit = j;
          memcpy(bestLeft, leftBox, sizeof(bestLeft));
          memcpy(bestRight, rightBox[j], sizeof(bestRight));
        }
      }
    }
    // Reached, for instance, when no axis is usable or the centres share one bin on each usable
    // axis. The range then becomes a single leaf whatever its size.
    if (bestAxis < 0) {
      *w.slot = leaf;
      continue;
    }
    const int a = bestAxis;
    const float extent = cb[3 + a] - cb[a];
    auto goesLeft = [&](const Record& r) {
      float c[3];
      qndCentre(r.box, c);
      // Has to be the same expression as in the binning above. With any other rounding a record
      // could land on the side whose box was not computed to contain it.
      return std::clamp(int(std::floor((c[a] - cb[a]) * float(nb) / extent)), 0, nb - 1) < bestSplit;
    };
    uint32_t i = w.first, j = w.first + w.count;
    while (i < j) {
      if (goesLeft(records[i])) {
        ++i;
      } else {
        --j;
        // The record brought in from the end is still untested, so i stays and the next round
        // looks at it. When the loop ends, i is the first record of the right side.
        std::swap(records[i], records[j]);
      }
    }
    Node* node = newNode();
    if (!node) {
      free(work);
      return false;
    }
    qndWidened(bestLeft, node->box[0]);
    qndWidened(bestRight, node->box[1]);
    *w.slot = reinterpret_cast<uint64_t>(node);
    const uint32_t nLeft = i - w.first;
    // A full stack cannot happen below the depth limit: every node pushes two and pops one.
    work[top++] = {w.first + nLeft, w.count - nLeft, w.depth + 1, &node->child[1]};
    work[top++] = {w.first, nLeft, w.depth + 1, &node->child[0]};
  }
  free(work);
  return true;
}

// Halves the extent of the centres along their longest axis until single records remain, without
// weighing costs or asking makesLeaf. It shares the work stack scheme of buildSah.
bool Tree::buildEven() {
  const int stackSize = depthLimit + 5;
  QndWork* work = static_cast<QndWork*>(allocNoThrow(sizeof(QndWork) * size_t(stackSize)));
  if (!work) return false;
  int top = 0;
  work[top++] = {0, recordCount, 1, &root};
  while (top > 0) {
    const QndWork w = work[--top];
    depthReached = std::max(depthReached, w.depth);
    float box[6], cb[6], sumArea;
    qndRangeBounds(records, w.first, w.count, box, cb, sumArea);
    int a = 0;
    const float ex = cb[3] - cb[0], ey = cb[4] - cb[1], ez = cb[5] - cb[2];
    // Strict comparisons leave ties with the lower axis: extents of 2, 2 and 1 choose x.
    if (ey > ex) a = 1;
    if (ez > std::max(ex, ey)) a = 2;
    if (w.count == 1 || w.depth >= depthLimit || !axisUsable(cb[a], cb[3 + a])) {
      *w.slot = makeLeafCode(w.count, w.first);
      continue;
    }
    const float plane = 0.5f * (cb[a] + cb[3 + a]);
    uint32_t i = w.first, j = w.first + w.count;
    while (i < j) {
      float c[3];
      qndCentre(records[i].box, c);
      if (c[a] < plane) {
        ++i;
      } else {
        --j;
        std::swap(records[i], records[j]);
      }
    }
    const uint32_t nLeft = i - w.first;
    // A plane that leaves one side empty ends the range as a leaf; pushing the same range again
    // would repeat this split down to the depth limit.
    if (nLeft == 0 || nLeft == w.count) {
      *w.slot = makeLeafCode(w.count, w.first);
      continue;
    }
    Node* node = newNode();
    if (!node) {
      free(work);
      return false;
    }
    float lb[6], rb[6], unused[6];
    qndRangeBounds(records, w.first, nLeft, lb, unused, sumArea);
    qndRangeBounds(records, w.first + nLeft, w.count - nLeft, rb, unused, sumArea);
    qndWidened(lb, node->box[0]);
    qndWidened(rb, node->box[1]);
    *w.slot = reinterpret_cast<uint64_t>(node);
    work[top++] = {w.first + nLeft, w.count - nLeft, w.depth + 1, &node->child[1]};
    work[top++] = {w.first, nLeft, w.depth + 1, &node->child[0]};
  }
  free(work);
  return true;
}

// Sorts the records along a space-filling curve, so that neighbours in space become neighbours in
// the array, and then only has to cut the sorted range at code bits. The codes are needed just
// while buildMortonRange runs.
bool Tree::buildMorton() {
  float box[6], cb[6], sumArea;
  qndRangeBounds(records, 0, recordCount, box, cb, sumArea);
  mortonCodes = static_cast<uint64_t*>(allocNoThrow(sizeof(uint64_t) * recordCount));
  struct Keyed {
    uint64_t code;
    uint32_t index;
  };
  Keyed* keyed = static_cast<Keyed*>(allocNoThrow(sizeof(Keyed) * recordCount));
  Record* sorted = static_cast<Record*>(allocNoThrow(sizeof(Record) * recordCount));
  if (!mortonCodes || !keyed || !sorted) {
    free(keyed);
    free(sorted);
    return false;
  }
  constexpr float kScale = 2097152.0f;
  for (uint32_t i = 0; i < recordCount; ++i) {
    float c[3];
    qndCentre(records[i].box, c);
    uint64_t code = 0;
    for (int a = 0; a < 3; ++a) {
      const float extent = cb[3 + a] - cb[a];
      const float f = extent > 0.0f ? (c[a] - cb[a]) / extent : 0.0f;
      // The upper end gives f = 1 and so 2097152, one more than 21 bits can hold; it is clamped to
      // 2097151.
      const uint64_t q = std::min<uint64_t>(2097151, uint64_t(std::max(0.0f, f * kScale)));
      // The three axes interleave with x in the lowest bit: cell (1, 0, 1) gives 1 + 4 = 5.
      code |= qndSpreadBits(q) << a;
    }
    keyed[i] = {code, i};
  }
  std::sort(keyed, keyed + recordCount, [](const Keyed& x, const Keyed& y) {
    // Equal codes fall back to the index, which makes the order, and with it the tree, the same in
    // each run although std::sort is not stable.
    return x.code < y.code || (x.code == y.code && x.index < y.index);
  });
  for (uint32_t i = 0; i < recordCount; ++i) {
    sorted[i] = records[keyed[i].index];
    mortonCodes[i] = keyed[i].code;
  }
  free(records);
  records = sorted;
  free(keyed);
  bool failed = false;
  float rootBox[6];
  root = buildMortonRange(0, recordCount, 1, rootBox, failed);
  free(mortonCodes);
  mortonCodes = nullptr;
  return !failed;
}

// Builds the subtree of the records first to last - 1 and hands its box back through outBox, so
// the parent needs no scan of its own. A failed allocation is passed up through failed, since the
// returned 0 alone does not tell it.
uint64_t Tree::buildMortonRange(uint32_t first, uint32_t last, int depth, float outBox[6], bool& failed) {
  depthReached = std::max(depthReached, depth);
  const uint32_t n = last - first;
  bool leaf = depth >= depthLimit;
  // makesLeaf refuses more than 8 records, so bounds for larger ranges are worked out just when
  // one must become a leaf. Otherwise the union of the two child boxes supplies them.
  if (n < 9) {
    float cb[6], sumArea;
    qndRangeBounds(records, first, n, outBox, cb, sumArea);
    if (makesLeaf(int(n), sumArea, outBox)) leaf = true;
  }
  const uint64_t a = mortonCodes[first], b = mortonCodes[last - 1];
  if (leaf || a == b) {
    if (n >= 9) {
      float cb[6], sumArea;
      qndRangeBounds(records, first, n, outBox, cb, sumArea);
    }
    return makeLeafCode(n, first);
  }
  // The codes are sorted, so the highest bit in which the first and last differ is 0 in a front
  // part and 1 in the rest. For 2, 3, 5, 7 the ends differ by 5, the bit is 2 and the cut falls
  // before the 5. Equal ends were handled above, as __builtin_clzll is undefined for 0.
  const int bit = 63 - __builtin_clzll(a ^ b);
  const uint64_t mask = uint64_t(1) << bit;
  // The search ends on the first code with the bit set. The first code lacks the bit and the last
  // has it, so neither side is empty.
  uint32_t lo = first, hi = last - 1;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (mortonCodes[mid] & mask)
      hi = mid;
    else
      lo = mid + 1;
  }
  Node* node = newNode();
  if (!node) {
    failed = true;
    return 0;
  }
  node->child[0] = buildMortonRange(first, lo, depth + 1, node->box[0], failed);
  if (failed) return 0;
  node->child[1] = buildMortonRange(lo, last, depth + 1, node->box[1], failed);
  if (failed) return 0;
  memcpy(outBox, node->box[0], sizeof(float) * 6);
  qndUnion(outBox, node->box[1]);
  return reinterpret_cast<uint64_t>(node);
}

// Writes the boxes as one mesh file per level: level 0 holds the overall bounds and level k the
// child boxes k steps below them, so a prefix of "tree" gives tree_0.obj, tree_1.obj and so on. A
// writer or file that cannot be made just leaves out its level.
void Tree::writeLevelDump() {
  constexpr int kMaxLevels = kDefaultDepthLimit + 2;
  LmUtils::ObjMeshWriter* levels[kMaxLevels] = {};
  int deepest = 0;
  auto addTo = [&](int level, const float b[6]) {
    if (level >= kMaxLevels) return;
    if (!levels[level]) levels[level] = new (std::nothrow) LmUtils::ObjMeshWriter(0, 0);
    if (!levels[level]) return;
    levels[level]->addBox({{b[0], b[1], b[2]}, {b[3], b[4], b[5]}});
    deepest = std::max(deepest, level);
  };
  addTo(0, bounds);
  struct Pending {
    const Node* node;
    int level;
  };
  Pending stack[kMaxLevels * 2];
  int top = 0;
  if (!isLeafCode(root)) stack[top++] = {nodeAt(root), 0};
  while (top > 0) {
    const Pending p = stack[--top];
    for (int c = 0; c < 2; ++c) {
      const uint64_t code = p.node->child[c];
      if (code < 2 || (isLeafCode(code) && leafCount(code) == 0)) continue;
      addTo(p.level + 1, p.node->box[c]);
      if (!isLeafCode(code) && top < kMaxLevels * 2) stack[top++] = {nodeAt(code), p.level + 1};
    }
  }
  for (int d = 0; d <= deepest; ++d) {
    if (levels[d]) {
      const size_t n = strlen(dumpPrefix) + 32;
      char* name = static_cast<char*>(allocNoThrow(n));
      if (name) {
        snprintf(name, n, "%s_%d.obj", dumpPrefix, d);
        if (FILE* f = fopen(name, "w")) {
          levels[d]->write(f);
          fclose(f);
        }
        free(name);
      }
    }
  }
  for (LmUtils::ObjMeshWriter* m : levels) delete m;
}

bool Tree::traverse(Ray& ray, int slot) {
  if (root < 2 || slot < 0 || slot >= slotCount || !stacks) return false;
  float entry, exit;
  if (!qndSlab(ray, bounds, entry, exit)) return false;
  if (!stacks[slot]) {
    stacks[slot] = static_cast<StackEntry*>(allocNoThrow(sizeof(StackEntry) * size_t(stackCapacity)));
    if (!stacks[slot]) return false;
  }
  StackEntry* stack = stacks[slot];
  int top = 0;
  uint64_t code = root;
  bool hit = false;
  for (;;) {
    if (!isLeafCode(code)) {
      const Node* node = nodeAt(code);
      float e0, x0, e1, x1;
      const bool h0 = qndSlab(ray, node->box[0], e0, x0);
      const bool h1 = qndSlab(ray, node->box[1], e1, x1);
      if (h0 && h1) {
        // The nearer child is followed at once and the farther one waits with its entry distance,
        // since an early hit can make it needless.
        const bool firstNear = e0 <= e1;
        if (top < stackCapacity) stack[top++] = {node->child[firstNear ? 1 : 0], firstNear ? e1 : e0};
        code = node->child[firstNear ? 0 : 1];
        continue;
      }
      if (h0 || h1) {
        code = node->child[h0 ? 0 : 1];
        continue;
      }
    } else {
      const uint32_t n = leafCount(code), first = leafFirst(code);
      for (uint32_t i = first; i < first + n; ++i) {
        Record& r = records[i];
        if (!r.primitive) continue;
        float re, rx;
        if (!qndSlab(ray, r.box, re, rx)) continue;
        if (!(r.flags & Record::kPrepared) && r.key && resourceManager) {
          // A zero answer marks the record as prepared; any other leaves the flag clear, so the
          // next ray reaching this record asks again.
          if (!resourceManager->prepare(r.primitive, slot)) r.flags |= Record::kPrepared;
        }
        float t;
        if (r.primitive->intersect(ray, slot, t)) {
          hit = true;
          // Any hit is enough here, so the search ends without looking for a nearer one and
          // without shortening the ray in this loop.
          if (ray.anyHit) return true;
          ray.tmax = std::min(ray.tmax, t);
        }
      }
    }
    for (;;) {
      if (top == 0) return hit;
      const StackEntry e = stack[--top];
      // The ray may have been shortened since this entry was pushed: a child entered at 7 is
      // dropped once a hit at 5 is known.
      if (e.entry > ray.tmax) continue;
      code = e.code;
      break;
    }
  }
}

}  // namespace QuasiNDTree
}  // namespace KYXUtils
