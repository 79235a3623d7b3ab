/*
 * Keeps the world boxes of volume shaders in a spatial tree and answers per-thread queries about
 * which boxes a ray crosses. Calls run in order: configure sizes the slots, addVolumeShader fills
 * the tree, the first query builds it under the lock, and release empties it. A collect query
 * passes a Collect record through ray.user; the boxes append themselves to it and report a miss,
 * so traversal goes on through the whole segment. A slot's visited bits have to be zero again when
 * a query returns, because the next one starts from them.
 */
#include "shading/VolumeInstancesTree.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kyxutils/KyxAlloc.h"
#include "shading/Transform12.h"
#include "shading/VolumeShader.h"

using KYXUtils::QuasiNDTree::Ray;

namespace {

constexpr float kVitMaxInverse = 1e18f;

// A zero component takes 1e18 with its own sign bit instead of infinity, because infinity times a
// zero distance to a face would be NaN in the slab test. Direction (2, 0, -0.5) gives inverse
// (0.5, 1e18, -2) and mask 4; a component of -0.0 sets its bit too.
void vitSetInverse(const float d[3], float inv[3], uint32_t& signMask) {
  signMask = 0;
  for (int a = 0; a < 3; ++a) {
    float v = d[a] != 0.0f ? 1.0f / d[a] : (std::signbit(d[a]) ? -kVitMaxInverse : kVitMaxInverse);
    inv[a] = std::clamp(v, -kVitMaxInverse, kVitMaxInverse);
    if (inv[a] < 0.0f) signMask |= 1u << a;
  }
}

void vitSortByEntry(VolumeShaderBBoxIntersectEntry* list, int n) {
  std::sort(list, list + n, [](const VolumeShaderBBoxIntersectEntry& a, const VolumeShaderBBoxIntersectEntry& b) {
    return a.entry < b.entry;
  });
}

}  // namespace

VolumeShaderWrappingBox::VolumeShaderWrappingBox(VolumeShader* s, const float box[6]) : shader(s) {
  memcpy(worldBox, box, sizeof(worldBox));
  shader->getTransformAtTime(0.0f, worldToGrid);
}

void VolumeShaderWrappingBox::getBox(float box[6]) {
  memcpy(box, worldBox, sizeof(worldBox));
}

// The sign bit picks the face met first, so no swap is needed. With a grid box from 0 to 10 on x,
// origin 12 and direction -2, the inverse is -0.5, the near face 10 gives entry 1 and the far face
// 0 gives exit 6. The record is filled in on a miss too, so callers must test the result.
bool VolumeShaderWrappingBox::clip(const Ray& ray, VolumeShaderBBoxIntersectEntry& e) const {
  Transform12::point(worldToGrid, ray.origin, e.origin);
  Transform12::vector(worldToGrid, ray.direction, e.direction);
  e.origin[3] = e.direction[3] = e.invDirection[3] = 0.0f;
  vitSetInverse(e.direction, e.invDirection, e.signMask);
  float entry = ray.tmin, exit = ray.tmax;
  for (int a = 0; a < 3; ++a) {
    const bool negative = (e.signMask >> a) & 1;
    const float nearFace = shader->gridBoxF[negative ? 3 + a : a];
    const float farFace = shader->gridBoxF[negative ? a : 3 + a];
    entry = std::max(entry, (nearFace - e.origin[a]) * e.invDirection[a]);
    exit = std::min(exit, (farFace - e.origin[a]) * e.invDirection[a]);
  }
  e.entry = entry;
  e.exit = exit;
  e.shader = shader;
  e.box = const_cast<VolumeShaderWrappingBox*>(this);
  return entry <= exit * 1.000001f;
}

bool VolumeShaderWrappingBox::intersect(Ray& ray, int, float& hitDistance) {
  VolumeShaderBBoxIntersectEntry e;
  if (ray.anyHit) {
    if (!clip(ray, e)) return false;
    hitDistance = e.entry;
    return true;
  }
  auto* c = static_cast<VolumeInstancesTree::Collect*>(ray.user);
  // Box 70 is bit 6 of word 1. A set bit means the box is already listed, by this traversal or by
  // an earlier slab.
  const uint64_t bit = uint64_t(1) << (bitIndex & 63);
  uint64_t& word = c->bits[bitIndex >> 6];
  if (word & bit) return false;
  // A full list refuses the box without marking it; collectHitsInSlabs takes a count equal to the
  // capacity as an overflow.
  if (c->count >= c->capacity) return false;
  // The negated comparison also rejects a NaN interval.
  if (!clip(ray, e) || !(e.exit - e.entry > 1e-6f)) return false;
  // Marked together with the append, since clearBits finds the bits to reset through the list.
  word |= bit;
  c->list[c->count++] = e;
  // Collect rays keep their full interval: every crossed box is wanted, not the nearest.
  return false;
}

VolumeInstancesTree::~VolumeInstancesTree() {
  deleteBoxes();
  freeSlots();
}

void VolumeInstancesTree::deleteBoxes() {
  // Every record of the built tree, and every box still waiting in the pool, holds a box made here.
  for (uint32_t i = 0; i < recordCount; ++i) {
    delete static_cast<VolumeShaderWrappingBox*>(records[i].primitive);
    records[i].primitive = nullptr;
  }
  for (RecordBlock* b = recordBlocks; b; b = b->next) {
    for (int i = 0; i < b->used; ++i) {
      delete static_cast<VolumeShaderWrappingBox*>(b->records[i].primitive);
      b->records[i].primitive = nullptr;
    }
    b->used = 0;
  }
}

void VolumeInstancesTree::freeSlots() {
  for (int i = 0; i < visited.count; ++i) free(visited.data[i]);
  for (int i = 0; i < hitLists.count; ++i) free(hitLists.data[i]);
  visited.freeMem();
  hitLists.freeMem();
  slotTableSize = 0;
}

// No query may be running, because queries read the tree and the slot arrays without the lock.
// marchDivisor goes back to 1 here, so another value has to be set after this call and before the
// first query.
bool VolumeInstancesTree::configure(int slots, bool pre) {
  lock.enter();
  deleteBoxes();
  freeSlots();
  enabled = true;
  built = false;
  failed = false;
  preallocate = pre;
  marchDivisor = 1;
  largestMarch = -1;
  hitLimit = hitCapacity = 0;
  visitedWords = 0;
  const bool ok = reset(slots, &resources, nullptr);
  if (!ok) failed = true;
  lock.leave();
  return ok;
}

// The tree owns the box once addPrimitive accepts it; a refused box is deleted here.
bool VolumeInstancesTree::addVolumeShader(VolumeShader* shader, const float worldBox[6]) {
  // Boxes come in before the frame's first query; the built tree takes no more.
  if (!shader || built) return false;
  auto* box = new (std::nothrow) VolumeShaderWrappingBox(shader, worldBox);
  if (!box) return false;
  lock.enter();
  const bool added = addPrimitive(box, &generator, uint32_t(primitiveCount));
  if (added) {
    double sum = 0.0;
    for (int a = 0; a < 3; ++a) sum += double(shader->gridExtent(a)) * double(shader->gridExtent(a));
    const float step = shader->settings.renderStep;
    if (step > 0.0f) {
      // Render steps along the grid's diagonal: extents 30, 40, 0 and a step of 0.5 give 50 / 0.5
      // = 100. The largest value feeds the hit limit in buildLocked.
      const double march = std::sqrt(sum) / double(step);
      if (march < 2147483647.0) largestMarch = std::max(largestMarch, int(march));
    }
  }
  lock.leave();
  if (!added) delete box;
  return added;
}

bool VolumeInstancesTree::ensureBuilt() {
  if (built) return true;
  lock.enter();
  // Read again under the lock, since another thread may have finished the build during the wait.
  bool ok = built;
  if (!ok && !failed) {
    ok = buildLocked();
    if (!ok) {
      // Stays set until configure, so later calls return false instead of building again.
      failed = true;
      deleteBoxes();
      freeSlots();
      freeAll();
      enabled = false;
    } else {
      // Stored after the tree and slot tables are complete: the unlocked test above lets other
      // threads through as soon as they see it.
      built = true;
    }
  }
  lock.leave();
  return ok;
}

bool VolumeInstancesTree::buildLocked() {
  const int slots = slotCount;
  if (!visited.setSize(slots) || !hitLists.setSize(slots)) return false;
  // slotArrays reads null as not allocated yet, and freeSlots hands these entries to free.
  for (int i = 0; i < slots; ++i) visited.data[i] = nullptr, hitLists.data[i] = nullptr;
  slotTableSize = slots;
  visitedWords = primitiveCount / 64 + 1;
  // With largestMarch 1000, divisor 1 and 5000 boxes, the limit is 1000 and the capacity
  // min(32000, 5001) = 5001; with 20000 boxes the capacity is cut to 16384.
  hitLimit = std::clamp(largestMarch / std::max(1, marchDivisor), kMinHitLimit, kMaxHitLimit);
  hitLimit = std::min(hitLimit, primitiveCount);
  // A box is listed once, so a list with room for one more than the number of boxes cannot fill up
  // and never looks overflowed.
  hitCapacity = int(std::min<int64_t>(int64_t(32) * hitLimit, int64_t(primitiveCount) + 1));
  hitCapacity = std::min(hitCapacity, kMaxHitCapacity);
  if (preallocate)
    for (int i = 0; i < slots; ++i)
      if (!slotArrays(i)) return false;
  if (!build(nullptr)) return false;
  memcpy(rootBounds, bounds, sizeof(rootBounds));
  return true;
}

// Takes no lock at query time, relying on a slot having one thread. The list needs no clearing,
// because its count bounds the reads.
bool VolumeInstancesTree::slotArrays(int slot) {
  if (!visited.data[slot]) {
    visited.data[slot] = static_cast<uint64_t*>(KYXUtils::callocNoThrow(sizeof(uint64_t) * size_t(visitedWords)));
    if (!visited.data[slot]) return false;
  }
  if (!hitLists.data[slot]) {
    hitLists.data[slot] = static_cast<VolumeShaderBBoxIntersectEntry*>(
        KYXUtils::allocNoThrow(sizeof(VolumeShaderBBoxIntersectEntry) * size_t(std::max(1, hitCapacity))));
    if (!hitLists.data[slot]) return false;
  }
  return true;
}

bool VolumeInstancesTree::intersectAny(const float origin[3], const float direction[3], float minDistance,
                                       float maxDistance, int slot) {
  if (!ensureBuilt() || !slotUsable(slot)) return false;
  Ray ray;
  memcpy(ray.origin, origin, sizeof(ray.origin));
  memcpy(ray.direction, direction, sizeof(ray.direction));
  KYXUtils::QuasiNDTree::setInverseDirection(ray);
  ray.tmin = minDistance;
  ray.tmax = maxDistance;
  ray.anyHit = true;
  ray.user = nullptr;
  return traverse(ray, slot);
}

// Must run while the entries are still counted: once count is lowered, their bits can no longer be
// found. The cost follows the list, not the number of boxes in the tree.
void VolumeInstancesTree::clearBits(Collect& c, int from) {
  for (int i = from; i < c.count; ++i) {
    const uint32_t bit = c.list[i].box->bitIndex;
    c.bits[bit >> 6] &= ~(uint64_t(1) << (bit & 63));
  }
}

int VolumeInstancesTree::collectInto(Collect& c, const float origin[3], const float direction[3], float tmin,
                                     float tmax, int slot) {
  Ray ray;
  memcpy(ray.origin, origin, sizeof(ray.origin));
  memcpy(ray.direction, direction, sizeof(ray.direction));
  KYXUtils::QuasiNDTree::setInverseDirection(ray);
  ray.tmin = tmin;
  ray.tmax = tmax;
  ray.anyHit = false;
  ray.user = &c;
  const int before = c.count;
  traverse(ray, slot);
  return c.count - before;
}

// The list belongs to the slot and is overwritten by its next query. An empty result is a non-null
// list with count 0.
VolumeShaderBBoxIntersectEntry* VolumeInstancesTree::collectHits(int& count, const float origin[3],
                                                                 const float direction[3], float minDistance,
                                                                 float maxDistance, int slot) {
  count = 0;
  if (!ensureBuilt() || !slotUsable(slot) || slot >= slotTableSize) return nullptr;
  if (!slotArrays(slot)) {
    // built stays true, so other slots go on answering and this slot tries the allocation again at
    // its next query.
    failed = true;
    return nullptr;
  }
  Collect c{hitLists.data[slot], visited.data[slot], 0, hitCapacity};
  collectInto(c, origin, direction, minDistance, maxDistance, slot);
  clearBits(c, 0);
  if (c.count > hitLimit) {
    vitSortByEntry(c.list, c.count);
    c.count = hitLimit;
  }
  count = c.count;
  return c.list;
}

VolumeShaderBBoxIntersectEntry* VolumeInstancesTree::collectHitsInSlabs(int& count, const float origin[3],
                                                                        const float direction[3],
                                                                        float minDistance, float maxDistance,
                                                                        int slot) {
  count = 0;
  if (!ensureBuilt() || !slotUsable(slot) || slot >= slotTableSize) return nullptr;
  if (!slotArrays(slot)) {
    failed = true;
    return nullptr;
  }
  Collect c{hitLists.data[slot], visited.data[slot], 0, hitCapacity};
  Ray ray;
  memcpy(ray.origin, origin, sizeof(ray.origin));
  memcpy(ray.direction, direction, sizeof(ray.direction));
  KYXUtils::QuasiNDTree::setInverseDirection(ray);
  float tmin = minDistance, tmax = maxDistance;
  for (int a = 0; a < 3; ++a) {
    const bool negative = ray.invDirection[a] < 0.0f;
    tmin = std::max(tmin, (rootBounds[negative ? 3 + a : a] - ray.origin[a]) * ray.invDirection[a]);
    tmax = std::min(tmax, (rootBounds[negative ? a : 3 + a] - ray.origin[a]) * ray.invDirection[a]);
  }
  if (!(tmin <= tmax)) return c.list;
  const float length = tmax - tmin;
  float at = tmin - 1e-6f;
  // Without overflow, a length of 16 is marched in slabs of 1, 2.01, 4.04 and 8.12, and a fifth
  // one cut off at tmax.
  float slab = length / 16.0f;
  int lastSlabStart = 0;
  while (at < tmax && c.count < hitLimit) {
    const int before = c.count;
    // The visited bits stay set between slabs, so a box that spans two of them is listed once.
    collectInto(c, origin, direction, at, std::min(tmax, at + slab), slot);
    if (c.count < hitCapacity) {
      lastSlabStart = before;
      at += slab;
      slab *= 2.01f;
      continue;
    }
    // The slab overflowed the list: its boxes are dropped and a shorter slab estimated from what is left.
    clearBits(c, before);
    c.count = before;
    // With capacity 16384, limit 1024, an empty list and length 16 this gives 0.5. If the failed
    // slab was already 0.5 long, the next line halves it to 0.25.
    float shorter = 0.5f / float(hitCapacity - before) * float(hitLimit - before) * length;
    // A slab that overflows again at the same length would never end the march.
    if (shorter >= slab) shorter = 0.5f * slab;
    if (!(shorter >= 1e-6f)) break;
    slab = shorter;
  }
  clearBits(c, 0);
  // The loop stops at the limit, so just the last slab can pass it. The slabs before it are nearer
  // and kept whole; sorting the last one drops its farthest boxes.
  if (c.count > hitLimit) {
    vitSortByEntry(c.list + lastSlabStart, c.count - lastSlabStart);
    c.count = hitLimit;
  }
  count = c.count;
  return c.list;
}

// Queries must have ended, as they use the freed arrays without holding the lock.
void VolumeInstancesTree::release() {
  lock.enter();
  deleteBoxes();
  freeSlots();
  freeAll();
  built = false;
  enabled = false;
  lock.leave();
}
