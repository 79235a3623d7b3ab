/*
 * Builds kd-trees over numbered objects, whose boxes, centres or transforms are asked from the
 * tree's own query methods. build copies that geometry into one array, then splits nodes
 * recursively at the mean of their objects in one of three modes, handing the top levels to other
 * threads when it may. init and addObject instead grow a tree one object at a time. Nodes and
 * finished leaf lists live in pools that are released together. Jobs report trouble through shared
 * atomic flags: running out of memory also sets the abort flag, which the division methods poll,
 * and build reads the status at the end.
 */
#include "kyxutils/KyxKDTree.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "kyxutils/KyxAlloc.h"
#include "kyxutils/KyxParallel.h"
#include "kyxutils/Log.h"
#include "kyxutils/VectorOps.h"
#include "lmutils/base/ProcessorNodeTable.h"

namespace KYXUtils {

using LmUtils::Box;
using LmUtils::Transform;
using LmUtils::Vector;
using namespace VectorOps;

namespace {

// Lists of an inserted leaf hold this many entries; the 32nd entry splits the leaf.
constexpr int kLeafCapacity = 32;
// Box and motion-blur nodes with fewer objects stay leaves.
constexpr int kMinSplitObjects = 16;
// Points-mode nodes with fewer points stay leaves.
constexpr int kMinSplitPoints = 32;
// The last level at which leaves report progress; the next one reports per split.
constexpr int kProgressLevels = 7;
constexpr int kSplitProgressLevel = 8;
// A parallel build polls checkAbort at this interval while it waits for its jobs.
constexpr DWORD kAbortPollMs = 50;

// The storage is raw: no constructor runs, so node blocks are constructed by the caller. It comes
// from the C heap and is released with free.
template <class T>
T* newArray(size_t n) {
  T* p = static_cast<T*>(allocNoThrow(n * sizeof(T)));
  if (p == nullptr) logMessage(2, "newArray failed to allocate %.0f\n", double(n));
  return p;
}

// The axis candidates of a box-mode or motion-blur division: the accepted one with the best balance of its
// larger side against its extent.
struct AxisChoice {
  int best = -1;
  int bestLarger = 0;
  float bestExtent = 0;

  void consider(int candidate, int n, int lower, int upper, float extent) {
    const int larger = lower > upper ? lower : upper;
    const int straddling = lower + upper - n;
    // Refuses a division that barely shrinks the larger side. With n 100 and 60 entries on each
    // side, 20 straddle and the limit is 100 - 2 - 2 = 96, so 60 passes. A passing side has at
    // most n - 3 entries, and since the sides together hold at least n, the other has at least 3;
    // this is what ends the recursion.
    if (larger >= n - straddling / 8 - 2) return;
    // Compares larger / extent by cross multiplication, which needs no division by a zero extent.
    // 60 entries over extent 10 beat 50 over extent 5, since 60 * 5 < 50 * 10. On a tie the
    // earlier candidate stays.
    if (best < 0 || float(larger) * bestExtent < float(bestLarger) * extent) {
      best = candidate;
      bestLarger = larger;
      bestExtent = extent;
    }
  }
};

// The smallest float not below v: a float f is below v exactly when it is below this.
float floatCeiling(double v) {
  float f = float(v);
  // The conversion rounds to the nearest float, which can fall below v. For 16777217 it gives
  // 16777216, so the next float, 16777218, is answered; 16777216 is then below the threshold just
  // as it is below v.
  if (double(f) < v) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

// Copies `n` entries into a new list of their own; null (after logging) when memory ran out.
int32_t* copyList(const int32_t* from, int n) {
  int32_t* list = newArray<int32_t>(size_t(n));
  if (list != nullptr) memcpy(list, from, size_t(n) * sizeof(int32_t));
  return list;
}

// Normalises v unless its length is too small against its largest component (a zero vector stays zero).
Vector normalised(const Vector& v) {
  const float len = std::sqrt(dot(v, v));
  const float largest = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
  // Very small components can underflow when squared and give length 0 for a vector that is not
  // zero. The negated test catches that, the zero vector and NaN alike, and no division takes
  // place.
  if (!(largest < 1e18f * len)) return v;
  return scale(v, 1.0f / len);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Nodes

KyxKDTree::KDNode::KDNode() : count(0), data(nullptr), axis(-1), ownsIndices(1) {
  // Axis -1 marks a leaf, and the empty box lets the first grow define the bounds.
  setEmpty(box);
}

void KyxKDTree::KDNode::clear() {
  // Only a leaf can own its list. In a divided node data points at pooled children, and a list in
  // the pool or in pointOrder is released by the tree.
  if (axis < 0 && ownsIndices && data != nullptr) free(data);
  count = 0;
  axis = -1;
  data = nullptr;
}

// The children are two adjacent nodes of the same type. The pointer must be cast to that type
// before i is added, because an MBNode also carries a plane and the second one lies further on.
KyxKDTree::KDNode* KyxKDTree::KDNode::child(int i) const {
  if (childrenAreMB) return static_cast<MBNode*>(data) + i;
  return static_cast<KDNode*>(data) + i;
}

// Gives a finished leaf a list of exactly its count in the shared pool and frees its own heap
// block. If the pool cannot supply one, the leaf is emptied and the whole build is aborted.
bool KyxKDTree::KDNode::moveIndicesToPool(KyxKDTree& tree) {
  int32_t* own = ownsIndices ? indices() : nullptr;
  if (count == 0) {
    free(own);
    data = nullptr;
    ownsIndices = 0;
    return true;
  }
  int32_t* pooled = tree.indexPool.alloc(count);
  if (pooled == nullptr) {
    free(own);
    data = nullptr;
    count = 0;
    ownsIndices = 0;
    tree.setStatus(kStatusOutOfMemory);
    tree.setModeFlag(kModeAborted);
    return false;
  }
  // data still points at the old list here, so the copy must precede both the free and the new
  // assignment.
  memcpy(pooled, indices(), size_t(count) * sizeof(int32_t));
  free(own);
  data = pooled;
  ownsIndices = 0;
  return true;
}

void KyxKDTree::KDNode::finishLeaf(KyxKDTree& tree, int level, const char* poolFailure) {
  axis = -1;
  // Points mode passes null: its leaves are slices of pointOrder and need no list of their own.
  if (poolFailure != nullptr && !moveIndicesToPool(tree)) logMessage(2, "%s", poolFailure);
  // A leaf at some level stands for that level's share of the tree: at level 3 it adds an eighth
  // of the total. Leaves below level 7 add nothing.
  if (level <= kProgressLevels) tree.addProgress(kProgressTotal >> level);
}

// Hands the node's box to its two children and divides them, either directly or as two jobs. The
// caller must already have set axis, split and data.
void KyxKDTree::KDNode::divideChildren(KyxKDTree& tree, int level) {
  // addProgress answers true only in a serial build that has been aborted; the children then stay
  // undivided leaves.
  if (level == kSplitProgressLevel && tree.addProgress(kProgressTotal >> kSplitProgressLevel)) return;
  KDNode* lower = child(0);
  KDNode* upper = child(1);
  lower->box = box;
  upper->box = box;
  // Axis 3 is an oblique plane, which cannot cut an axis-aligned box, so both children keep the
  // whole box.
  if (axis < 3) {
    at(lower->box.pmax, axis) = split;
    at(upper->box.pmin, axis) = split;
  }
  // In a serial build parallelDepth is -1, so even level 0 takes this branch.
  if (level > tree.parallelDepth) {
    tree.divideNode(lower, level + 1);
    tree.divideNode(upper, level + 1);
    return;
  }

  LmUtils::ThreadManager* manager = getGlobalThreadManager();
  MTDivide jobs[2] = {MTDivide(lower, &tree, level + 1), MTDivide(upper, &tree, level + 1)};
  for (MTDivide& job : jobs) {
    // A job that cannot be handed over is divided here; its done event is then already set.
    if (job.done == nullptr || manager == nullptr || manager->run(&job, nullptr) != 0) job.run(nullptr);
  }
  if (level == 0) {
    // Only the root's thread, the one that called build, polls checkAbort; deeper levels go
    // straight to the final wait. The flag set here reaches the jobs through their own isAborted
    // tests.
    for (;;) {
      const bool firstTimedOut = WaitForSingleObject(jobs[0].done, kAbortPollMs) == WAIT_TIMEOUT;
      const bool secondTimedOut =
          firstTimedOut || WaitForSingleObject(jobs[1].done, kAbortPollMs) == WAIT_TIMEOUT;
      if (!firstTimedOut && !secondTimedOut) break;
      // Both jobs have finished their division even if an event is not yet set, so no further
      // progress call is made. busy starts at 1, which keeps a job that is still queued from
      // looking finished.
      if (std::atomic_ref<int32_t>(jobs[0].busy).load() == 0 &&
          std::atomic_ref<int32_t>(jobs[1].busy).load() == 0)
        break;
      if (!tree.isAborted() && tree.checkAbort(tree.readProgress())) tree.setModeFlag(kModeAborted);
    }
  }
  // A job clears busy just before it sets its event: wait for the events themselves before the jobs go.
  for (MTDivide& job : jobs) {
    // The jobs live on this stack frame and their threads still use them until the event is set,
    // so returning earlier would leave those threads with dead objects.
    if (job.done != nullptr) WaitForSingleObject(job.done, INFINITE);
  }
}

// Divides boxes at the mean of their centres. It tries all three axes in one pass, and a box that
// crosses the plane goes into both children, so the lists of a tree can hold more entries than
// there are objects.
void KyxKDTree::KDNode::divideInRegularMode(KyxKDTree& tree, int level) {
  if (tree.isAborted()) return;
  const Box* boxes = static_cast<const Box*>(tree.objectData);
  const int n = count;
  int32_t* list = indices();

  Box bounds;
  setEmpty(bounds);
  double sum[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i) {
    const Box& b = boxes[list[i]];
    grow(bounds, b);
    sum[0] += (b.pmin.x + b.pmax.x) * 0.5f;
    sum[1] += (b.pmin.y + b.pmax.y) * 0.5f;
    sum[2] += (b.pmin.z + b.pmax.z) * 0.5f;
  }
  // box comes from the parent, already cut at its plane, while bounds covers the objects whole,
  // including the parts of straddling boxes beyond that plane.
  clip(box, bounds);
  if (n < kMinSplitObjects) {
    finishLeaf(tree, level, "Out of memory in KyxKDTree::KDNode::divideInRegularMode 4\n");
    return;
  }
  const double mean[3] = {sum[0] / n, sum[1] / n, sum[2] / n};

  // Six lists, a lower and an upper one for each axis, each with room for all n entries because
  // every object may straddle.
  int32_t* lists = newArray<int32_t>(size_t(6) * size_t(n));
  if (lists == nullptr) {
    tree.failOutOfMemory("Out of memory in KyxKDTree::KDNode::divideInRegularMode 1\n");
    return;
  }
  int32_t* lowerList[3] = {lists, lists + 2 * size_t(n), lists + 4 * size_t(n)};
  int32_t* upperList[3] = {lists + size_t(n), lists + 3 * size_t(n), lists + 5 * size_t(n)};
  // Every entry is written and the count advanced only when it belongs, so the loop has no branch on the
  // coordinates; the float thresholds compare exactly as the double means do.
  const float threshold[3] = {floatCeiling(mean[0]), floatCeiling(mean[1]), floatCeiling(mean[2])};
  int lowerCount[3] = {0, 0, 0};
  int upperCount[3] = {0, 0, 0};
  {
    int32_t* const l0 = lowerList[0];
    int32_t* const l1 = lowerList[1];
    int32_t* const l2 = lowerList[2];
    int32_t* const u0 = upperList[0];
    int32_t* const u1 = upperList[1];
    int32_t* const u2 = upperList[2];
    const float t0 = threshold[0], t1 = threshold[1], t2 = threshold[2];
    int nl0 = 0, nl1 = 0, nl2 = 0, nu0 = 0, nu1 = 0, nu2 = 0;
    for (int i = 0; i < n; ++i) {
      if (tree.isAborted()) {
        free(lists);
        return;
      }
      const int32_t index = list[i];
      const Box& b = boxes[index];
      // With t0 4, a box from 1 to 3 goes lower, one from 2 to 6 goes to both, and one from 4 to 5
      // goes upper. Each count is at most i before the write, so even an entry that is not kept
      // lands within the n slots.
      l0[nl0] = index;
      nl0 += b.pmin.x < t0;
      u0[nu0] = index;
      nu0 += t0 <= b.pmax.x;
      l1[nl1] = index;
      nl1 += b.pmin.y < t1;
      u1[nu1] = index;
      nu1 += t1 <= b.pmax.y;
      l2[nl2] = index;
      nl2 += b.pmin.z < t2;
      u2[nu2] = index;
      nu2 += t2 <= b.pmax.z;
    }
    lowerCount[0] = nl0;
    lowerCount[1] = nl1;
    lowerCount[2] = nl2;
    upperCount[0] = nu0;
    upperCount[1] = nu1;
    upperCount[2] = nu2;
  }

  AxisChoice choice;
  for (int a = 0; a < 3; ++a)
    choice.consider(a, n, lowerCount[a], upperCount[a], at(box.pmax, a) - at(box.pmin, a));
  // No axis separates the objects well enough, for instance when most of them overlap, so the node
  // stays a leaf whatever its count.
  if (choice.best < 0) {
    free(lists);
    finishLeaf(tree, level, "Out of memory in KyxKDTree::KDNode::divideInRegularMode 4\n");
    return;
  }
  const int a = choice.best;

  // The node keeps its own list until both children have theirs, so a failure leaves a consistent tree.
  KDNode* kids = tree.nodePool.alloc(2);
  if (kids == nullptr) {
    free(lists);
    tree.failOutOfMemory("Out of memory in KyxKDTree::KDNode::divideInRegularMode 2\n");
    return;
  }
  const int sizes[2] = {lowerCount[a], upperCount[a]};
  const int32_t* sources[2] = {lowerList[a], upperList[a]};
  for (int side = 0; side < 2; ++side) {
    kids[side].ownsIndices = 1;
    kids[side].data = copyList(sources[side], sizes[side]);
    if (kids[side].data == nullptr) {
      free(lists);
      tree.failOutOfMemory("Out of memory in KyxKDTree::KDNode::divideInRegularMode 3\n");
      return;
    }
    kids[side].count = sizes[side];
  }
  free(lists);
  // Both children hold copies now, so this list can go. It must be freed before data is
  // overwritten, since data is the only lasting pointer to it.
  if (ownsIndices) free(list);
  childrenAreMB = 0;
  split = float(mean[a]);
  // From here on data is read as children, so axis and data have to change together, before
  // divideChildren uses them.
  axis = int8_t(a);
  data = kids;
  divideChildren(tree, level);
}

// Divides points in place. A point has no extent and goes to exactly one side, so the node's slice
// of pointOrder is partitioned and each child takes one part, without any new list.
void KyxKDTree::KDNode::divideInPointsMode(KyxKDTree& tree, int level) {
  if (tree.isAborted()) return;
  const Vector* points = static_cast<const Vector*>(tree.objectData);
  const int n = count;
  int32_t* list = indices();

  Box bounds;
  setEmpty(bounds);
  double sum[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i) {
    const Vector& p = points[list[i]];
    grow(bounds, p);
    sum[0] += p.x;
    sum[1] += p.y;
    sum[2] += p.z;
  }
  // Unlike in the other modes the bounds replace the inherited box, because no point reaches
  // across a parent's plane.
  box = bounds;
  const bool degenerate = isDegenerate(box);
  if (n < kMinSplitPoints || degenerate) {
    // A few coincident points are worth reporting; a large heap of them is left alone.
    if (n > 2 && n < kMinSplitPoints && degenerate) {
      tree.addDropped(n);
      tree.setStatus(kStatusDropped);
    }
    finishLeaf(tree, level, nullptr);
    return;
  }

  const int a = widestAxis(box);
  const double v = sum[a] / n;
  // p < v exactly when p < threshold, for every float p.
  const float threshold = floatCeiling(v);
  auto coord = [&](int i) { return at(points[list[i]], a); };
  int i = 0;
  int j = n - 1;
  for (;;) {
    // An abort here leaves a valid leaf: the swaps have only reordered its entries.
    if (tree.isAborted()) return;
    // Moves i up over points below the threshold and j down over the others, then swaps the two
    // that stopped them. For 1, 5, 2, 8 with mean 4, the 5 and the 2 change places and the order
    // becomes 1, 2, 5, 8.
    while (coord(i) < threshold) {
      if (++i == j) goto partitioned;
    }
    while (coord(j) >= threshold) {
      if (--j == i) goto partitioned;
    }
    const int32_t swap = list[i];
    list[i] = list[j];
    list[j] = swap;
  }
partitioned:
  // i and j have met, possibly on a point that was not tested yet, so it is tested here. In the
  // example they meet on the 5 at index 2, which is not below 4, and below is 2.
  const int below = coord(i) < threshold ? i + 1 : i;
  // An empty side would leave the other child with the same points to divide again without end.
  // The node stays a leaf and its points are counted as dropped.
  if (below == 0 || below == n) {
    tree.addDropped(n);
    tree.setStatus(kStatusDropped);
    logMessage(2, "Error in tree division n:%d \n", n);
    return;
  }

  KDNode* kids = tree.nodePool.alloc(2);
  if (kids == nullptr) {
    tree.failOutOfMemory("Out of memory in KyxKDTree::KDNode::divideInPointsMode\n");
    return;
  }
  // The children share the parent's memory: entries 0 to below - 1 and below to n - 1. Neither may
  // free it.
  kids[0].ownsIndices = 0;
  kids[0].count = below;
  kids[0].data = list;
  kids[1].ownsIndices = 0;
  kids[1].count = n - below;
  kids[1].data = list + below;
  childrenAreMB = 0;
  split = float(v);
  axis = int8_t(a);
  data = kids;
  divideChildren(tree, level);
}

// Divides objects given as an offset and three half-axis columns. Besides the three coordinate
// planes it tries an oblique plane through the mean, fitted to the objects' orientation and
// spread, which can separate long slanted objects whose boxes overlap.
void KyxKDTree::KDNode::divideInMotionBlurMode(KyxKDTree& tree, int level) {
  if (tree.isAborted()) return;
  const Transform* objects = static_cast<const Transform*>(tree.objectData);
  const int n = count;
  int32_t* list = indices();
  static const char* const kPoolFailure = "Out of memory in KyxKDTree::KDNode::divideInMotionBlurMode 4\n";

  Box bounds;
  setEmpty(bounds);
  double sum[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i) {
    const Transform& t = objects[list[i]];
    for (int a = 0; a < 3; ++a) {
      const float o = at(offsetOf(t), a);
      const float c0 = std::fabs(at(columnOf(t, 0), a));
      const float c1 = std::fabs(at(columnOf(t, 1), a));
      const float c2 = std::fabs(at(columnOf(t, 2), a));
      // The extreme corners of o +- c0 +- c1 +- c2, summed in the corners' own order.
      const float lo = ((o - c0) - c1) - c2;
      const float hi = ((o + c0) + c1) + c2;
      if (lo < at(bounds.pmin, a)) at(bounds.pmin, a) = lo;
      if (hi > at(bounds.pmax, a)) at(bounds.pmax, a) = hi;
      sum[a] += o;
    }
  }
  clip(box, bounds);
  if (n < kMinSplitObjects) {
    finishLeaf(tree, level, kPoolFailure);
    return;
  }
  const double mean[3] = {sum[0] / n, sum[1] / n, sum[2] / n};
  const Vector meanF = {float(mean[0]), float(mean[1]), float(mean[2])};

  // Eight lists of n entries: lower and upper for the three axes and for the oblique plane.
  int32_t* lists = newArray<int32_t>(size_t(8) * size_t(n));
  if (lists == nullptr) {
    tree.failOutOfMemory("Out of memory in KyxKDTree::KDNode::divideInMotionBlurMode 1\n");
    return;
  }

  // Dominant directions: the objects' longest half-axes and their offsets from the mean, each folded onto
  // the positive side of one coordinate axis.
  Vector dominant[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  Vector spread[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  for (int i = 0; i < n; ++i) {
    if (tree.isAborted()) {
      free(lists);
      return;
    }
    const Transform& t = objects[list[i]];
    const Vector& c0 = columnOf(t, 0);
    const Vector& c1 = columnOf(t, 1);
    const Vector& c2 = columnOf(t, 2);
    const float l0 = dot(c0, c0), l1 = dot(c1, c1), l2 = dot(c2, c2);
    // Takes the column of greatest squared length; on a tie the earlier one wins.
    const Vector& v = (l2 > l0 && l2 > l1) ? c2 : (l1 > l0 ? c1 : c0);
    const Vector d = sub(offsetOf(t), meanF);
    for (int j = 0; j < 3; ++j) {
      // Without the folding, opposite vectors would cancel. For j 0, (-2, 1, 0) is subtracted and
      // so adds (2, -1, 0), in line with a neighbour that points the other way.
      dominant[j] = at(v, j) > 0 ? add(dominant[j], v) : sub(dominant[j], v);
      spread[j] = at(d, j) > 0 ? add(spread[j], d) : sub(spread[j], d);
    }
  }
  int sj = 0, tj = 0;
  for (int j = 1; j < 3; ++j) {
    // The longest of the three sums is the one whose folding axis suited the objects best, with
    // the least cancelling.
    if (dot(dominant[j], dominant[j]) > dot(dominant[sj], dominant[sj])) sj = j;
    if (dot(spread[j], spread[j]) > dot(spread[tj], spread[tj])) tj = j;
  }
  const Vector s = dominant[sj];
  const Vector& tDir = spread[tj];
  // Picks the axis of the smallest component of s. That axis is furthest from parallel to s, which
  // keeps the cross product below well away from zero unless s is zero itself.
  int e = std::fabs(s.y) < std::fabs(s.x) ? 1 : 0;
  if (std::fabs(s.z) < std::fabs(at(s, e))) e = 2;
  // w = e x s, across the dominant direction, as long as it.
  Vector w;
  if (e == 0) {
    w = {0.0f, float(-double(s.z)), float(double(s.y))};
  } else if (e == 1) {
    w = {float(double(s.z)), 0.0f, float(-double(s.x))};
  } else {
    w = {float(-double(s.y)), float(double(s.x)), 0.0f};
  }
  w = scale(normalised(w), std::sqrt(dot(s, s)));
  // w and tDir are added at their full lengths, so the longer one sets the tilt: widely spread
  // objects turn the normal towards their spread, long ones turn it across their length. If the
  // normal stays zero, all n objects go to the upper side and consider refuses the plane.
  const Vector normal = normalised(add(w, tDir));

  int32_t* lowerList[4];
  int32_t* upperList[4];
  for (int c = 0; c < 4; ++c) {
    lowerList[c] = lists + size_t(2 * c) * size_t(n);
    upperList[c] = lists + size_t(2 * c + 1) * size_t(n);
  }
  int lowerCount[4] = {0, 0, 0, 0};
  int upperCount[4] = {0, 0, 0, 0};
  float lowMin = 0;
  float highMax = 0;
  for (int i = 0; i < n; ++i) {
    if (tree.isAborted()) {
      free(lists);
      return;
    }
    const int32_t index = list[i];
    const Transform& t = objects[index];
    const Vector& o = offsetOf(t);
    const Vector& c0 = columnOf(t, 0);
    const Vector& c1 = columnOf(t, 1);
    const Vector& c2 = columnOf(t, 2);
    for (int a = 0; a < 3; ++a) {
      // h is the reach of the object from its offset along the axis, so it covers o - h to o + h.
      const float h = std::fabs(at(c0, a)) + std::fabs(at(c1, a)) + std::fabs(at(c2, a));
      if (at(o, a) - h < mean[a]) lowerList[a][lowerCount[a]++] = index;
      if (mean[a] <= at(o, a) + h) upperList[a][upperCount[a]++] = index;
    }
    const float h = std::fabs(dot(normal, c0)) + std::fabs(dot(normal, c1)) + std::fabs(dot(normal, c2));
    // The mean is subtracted in double before rounding, which keeps precision for objects far from
    // the origin. The plane itself lies at q = 0.
    const float q = float((double(o.x) - mean[0]) * normal.x + (double(o.y) - mean[1]) * normal.y +
                          (double(o.z) - mean[2]) * normal.z);
    if (q - h < 0) {
      lowerList[3][lowerCount[3]++] = index;
      // The extent of the oblique candidate is measured along the normal from the lowest to the
      // highest reach. Both ends start at 0, so the range includes the plane.
      if (q - h < lowMin) lowMin = q - h;
    }
    if (q + h >= 0) {
      upperList[3][upperCount[3]++] = index;
      if (q + h > highMax) highMax = q + h;
    }
  }

  AxisChoice choice;
  // The oblique plane is considered first, so it wins a tie with a coordinate axis.
  choice.consider(3, n, lowerCount[3], upperCount[3], highMax - lowMin);
  for (int a = 0; a < 3; ++a)
    choice.consider(a, n, lowerCount[a], upperCount[a], at(box.pmax, a) - at(box.pmin, a));
  if (choice.best < 0) {
    free(lists);
    finishLeaf(tree, level, kPoolFailure);
    return;
  }
  const int a = choice.best;

  MBNode* kids = tree.mbNodePool.alloc(2);
  if (kids == nullptr) {
    free(lists);
    tree.failOutOfMemory("Out of memory in KyxKDTree::KDNode::divideInMotionBlurMode 2\n");
    return;
  }
  const int sizes[2] = {lowerCount[a], upperCount[a]};
  const int32_t* sources[2] = {lowerList[a], upperList[a]};
  for (int side = 0; side < 2; ++side) {
    kids[side].ownsIndices = 1;
    kids[side].data = copyList(sources[side], sizes[side]);
    if (kids[side].data == nullptr) {
      free(lists);
      tree.failOutOfMemory("Out of memory in KyxKDTree::KDNode::divideInMotionBlurMode 3\n");
      return;
    }
    kids[side].count = sizes[side];
  }
  free(lists);
  if (ownsIndices) free(list);
  childrenAreMB = 1;
  if (a == 3) {
    // Every node of a motion-blur tree is an MBNode (the root included).
    MBNode* self = static_cast<MBNode*>(this);
    self->planePoint = meanF;
    self->planeNormal = normal;
  } else {
    split = float(mean[a]);
  }
  // The values 0 to 2 name a coordinate axis with its plane in split; 3 means that planePoint and
  // planeNormal hold the plane instead.
  axis = int8_t(a);
  data = kids;
  divideChildren(tree, level);
}

// Adds one object by its centre to a tree started with init. It walks down to a leaf, raising
// counts and growing boxes on the way, and splits the leaf when its list becomes full. The lists
// must have 32 slots, as those of init and of a split do; the lists left by build have no spare
// room. False means that memory ran out.
bool KyxKDTree::KDNode::addObject(KyxKDTree& tree, int index) {
  const Vector c = tree.getObjectCenter(index);
  KDNode* node = this;
  for (;;) {
    ++node->count;
    grow(node->box, c);
    if (node->isLeaf()) break;
    // A centre exactly on the plane goes to the upper child.
    node = node->child(node->split <= at(c, node->axis) ? 1 : 0);
  }

  const bool degenerate = isDegenerate(node->box);
  if (node->count > kLeafCapacity) {
    // The list is full: its split failed for lack of memory, or all its centres coincide.
    --node->count;
    if (tree.status & kStatusOutOfMemory) return false;
    tree.addDropped(1);
    tree.setStatus(kStatusDropped);
    return true;
  }
  int32_t* list = node->indices();
  list[node->count - 1] = index;
  if (node->count < kLeafCapacity || degenerate) {
    // A degenerate leaf keeps two entries. A third object at the same centre is taken off again
    // and only counted as dropped.
    if (degenerate && node->count > 2) {
      --node->count;
      tree.addDropped(1);
      tree.setStatus(kStatusDropped);
    }
    return true;
  }

  // The 32nd entry of a leaf that is not degenerate: split it at the mean of its centres.
  Vector centres[kLeafCapacity];
  double sum[3] = {0, 0, 0};
  for (int i = 0; i < kLeafCapacity; ++i) {
    // The newest centre is already known, which saves asking for it again.
    centres[i] = i == kLeafCapacity - 1 ? c : tree.getObjectCenter(list[i]);
    sum[0] += centres[i].x;
    sum[1] += centres[i].y;
    sum[2] += centres[i].z;
  }
  // 0.03125 is 1 / 32, so it has to change together with kLeafCapacity.
  const double mean[3] = {sum[0] * 0.03125, sum[1] * 0.03125, sum[2] * 0.03125};
  // Tells whether the mean leaves 1 to 31 entries on the upper side, that is, at least one on
  // each.
  auto separates = [&](int a) {
    int upper = 0;
    for (const Vector& centre : centres) upper += double(at(centre, a)) >= mean[a];
    return upper > 0 && upper < kLeafCapacity;
  };
  // A split that sent every entry to one side would leave a full child behind; take the next axis that
  // divides the entries, and keep the leaf when none does (its centres coincide).
  int a = widestAxis(node->box);
  if (!separates(a)) {
    int other = -1;
    for (int b = 0; b < 3 && other < 0; ++b) {
      if (b != a && separates(b)) other = b;
    }
    if (other < 0) return true;
    a = other;
  }

  KDNode* kids = tree.nodePool.alloc(2);
  if (kids == nullptr) {
    tree.failOutOfMemory("Out of memory in KyxKDTree::KDNode::addObject 1\n");
    return false;
  }
  // Both lists are made before the leaf gives up its own, so a failure keeps its entries.
  int32_t* kidLists[2] = {newArray<int32_t>(kLeafCapacity), newArray<int32_t>(kLeafCapacity)};
  if (kidLists[0] == nullptr || kidLists[1] == nullptr) {
    free(kidLists[0]);
    free(kidLists[1]);
    tree.failOutOfMemory("Out of memory in KyxKDTree::KDNode::addObject 2\n");
    return false;
  }
  for (int side = 0; side < 2; ++side) {
    kids[side].ownsIndices = 1;
    kids[side].count = 0;
    kids[side].data = kidLists[side];
  }
  for (int i = 0; i < kLeafCapacity; ++i) {
    // Uses the same double comparison as separates, so neither child can end up empty or with all
    // 32 entries.
    KDNode& kid = kids[double(at(centres[i], a)) >= mean[a] ? 1 : 0];
    kid.indices()[kid.count++] = list[i];
    grow(kid.box, centres[i]);
  }
  // The leaf's entries have been copied to the children, and only now is its list released.
  if (node->ownsIndices) free(list);
  node->childrenAreMB = 0;
  node->split = float(mean[a]);
  node->axis = int8_t(a);
  node->data = kids;
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// Pools

template <class T>
T* KyxKDTree::BlockPool<T>::alloc(int n) {
  if (n <= 0) return nullptr;
  lock.enter();
  T* result = nullptr;
  if (n > kBlockSize) {
    // Only leaf lists can be this long; such a list gets a block of its own, and the current block goes on.
    static_assert(std::is_same_v<T, int32_t> || kBlockSize >= 2, "node requests are two nodes");
    T* block = newArray<T>(size_t(n));
    if (block != nullptr && blocks.append(block))
      result = block;
    else
      free(block);
    lock.leave();
    return result;
  }
  // A request is never divided between blocks. When it does not fit, the rest of the current block
  // stays unused and a new block starts.
  if (used + n > kBlockSize) {
    T* block = newArray<T>(size_t(kBlockSize));
    if (block == nullptr) {
      lock.leave();
      return nullptr;
    }
    if constexpr (!std::is_same_v<T, int32_t>) {
      // The whole block is constructed at once, so freeAll can run the destructor on each node
      // without knowing how many were handed out.
      for (int i = 0; i < kBlockSize; ++i) new (block + i) T;
    }
    if (!blocks.append(block)) {
      if constexpr (!std::is_same_v<T, int32_t>) {
        for (int i = 0; i < kBlockSize; ++i) block[i].~T();
      }
      free(block);
      lock.leave();
      return nullptr;
    }
    current = block;
    used = 0;
  }
  result = current + used;
  used += n;
  lock.leave();
  return result;
}

template <class T>
void KyxKDTree::BlockPool<T>::freeAll() {
  for (T* block : blocks) {
    if constexpr (!std::is_same_v<T, int32_t>) {
      for (int i = 0; i < kBlockSize; ++i) block[i].~T();
    }
    free(block);
  }
  blocks.freeMem();
  // A full position makes the next alloc start a new block, since current is now null.
  used = kBlockSize;
  current = nullptr;
}

// The member templates are defined in this source file, so the three pools in use are instantiated
// here for code elsewhere.
template class KyxKDTree::BlockPool<KyxKDTree::KDNode>;
template class KyxKDTree::BlockPool<KyxKDTree::MBNode>;
template class KyxKDTree::BlockPool<int32_t>;

// ---------------------------------------------------------------------------------------------------------
// Parallel division

KyxKDTree::MTDivide::MTDivide(KDNode* node_, KyxKDTree* tree_, int level_)
    : node(node_), tree(tree_), level(level_), done(CreateEventW(nullptr, TRUE, FALSE, nullptr)), busy(1) {}

KyxKDTree::MTDivide::~MTDivide() {
  if (done != nullptr) CloseHandle(done);
}

// Divides one child on whichever thread runs it. divideChildren also calls this directly when a
// job cannot be handed over.
void KyxKDTree::MTDivide::run(void* /*data*/) {
  std::atomic_ref<int32_t>(busy).store(1);
  tree->divideNode(node, level);
  std::atomic_ref<int32_t>(busy).store(0);
  // The event is created as manual-reset and stays signalled, so the final wait in divideChildren
  // still succeeds after the polling loop has already seen it.
  if (done != nullptr) SetEvent(done);
}

// ---------------------------------------------------------------------------------------------------------
// Tree

KyxKDTree::KyxKDTree()
    : modeFlags(0),
      pointOrder(nullptr),
      status(0),
      droppedCount(0),
      progress(0),
      parallelDepth(0),
      objectData(nullptr) {}

KyxKDTree::~KyxKDTree() {
  clear();
  nodePool.freeAll();
  mbNodePool.freeAll();
  indexPool.freeAll();
  root.clear();
}

// The defaults of getObjectBox and getObjectCenter are built on each other, so a derived tree must
// supply at least one of them; with neither, the two would call each other without end.
void KyxKDTree::getObjectBox(int index, Box& out) {
  const Vector c = getObjectCenter(index);
  out.pmin = c;
  out.pmax = c;
}

Vector KyxKDTree::getObjectCenter(int index) {
  Box b;
  getObjectBox(index, b);
  return {(b.pmin.x + b.pmax.x) * 0.5f, (b.pmin.y + b.pmax.y) * 0.5f, (b.pmin.z + b.pmax.z) * 0.5f};
}

float KyxKDTree::getDistanceSq(int index, const Vector& p) {
  const Vector d = sub(getObjectCenter(index), p);
  return dot(d, d);
}

// Leaves the output untouched, so a tree built for motion blur has to supply its own version.
void KyxKDTree::getObjectTransform(int /*index*/, Transform& /*out*/) {}

int KyxKDTree::intersectObject(int /*index*/, Ray& /*ray*/, float /*param*/) {
  return 0;
}

Vector KyxKDTree::getObjectNormal(int /*index*/, const Ray& /*ray*/) {
  return {1, 0, 0};
}

bool KyxKDTree::checkAbort(int /*progress*/) {
  return false;
}

bool KyxKDTree::getObjectTriangle(int /*index*/, Vector* /*corners*/) {
  return false;
}

bool KyxKDTree::isAborted() const {
  // The const_cast is there because atomic_ref needs a modifiable object; the value is only read.
  // Relaxed order is enough because the flag is only a signal to stop.
  return (std::atomic_ref<uint32_t>(const_cast<uint32_t&>(modeFlags)).load(std::memory_order_relaxed) &
          kModeAborted) != 0;
}

void KyxKDTree::setModeFlag(uint32_t value) {
  // An atomic or keeps flags that several jobs set at the same moment; a plain read and write
  // could lose one.
  std::atomic_ref<uint32_t>(modeFlags).fetch_or(value);
}

void KyxKDTree::setStatus(uint32_t value) {
  std::atomic_ref<uint32_t>(status).fetch_or(value);
}

void KyxKDTree::addDropped(int n) {
  std::atomic_ref<int32_t>(droppedCount).fetch_add(n);
}

// The status tells build why it failed, and the abort flag makes the other jobs stop at their next
// test.
void KyxKDTree::failOutOfMemory(const char* message) {
  setStatus(kStatusOutOfMemory);
  setModeFlag(kModeAborted);
  logMessage(2, "%s", message);
}

int KyxKDTree::readProgress() {
  progressLock.enter();
  const int value = progress;
  progressLock.leave();
  return value;
}

void KyxKDTree::divideNode(KDNode* node, int level) {
  const uint32_t flags = std::atomic_ref<uint32_t>(modeFlags).load(std::memory_order_relaxed);
  if (flags & kModeMotionBlur)
    node->divideInMotionBlurMode(*this, level);
  else if (flags & kModePoints)
    node->divideInPointsMode(*this, level);
  else
    node->divideInRegularMode(*this, level);
}

// Releases the nodes and lists and returns the root to an empty leaf. status and droppedCount are
// kept, so they can still be read after a build that cleared the tree on failure.
void KyxKDTree::clear() {
  nodePool.freeAll();
  mbNodePool.freeAll();
  indexPool.freeAll();
  root.clear();
  root.ownsIndices = 1;
  free(pointOrder);
  pointOrder = nullptr;
  modeFlags = 0;
}

bool KyxKDTree::addProgress(int amount) {
  // In a parallel build this may run on any job's thread, so it only adds under the lock and
  // leaves checkAbort to the root's polling loop. A serial build has no such loop and asks
  // checkAbort right here.
  if (parallelDepth >= 0) {
    progressLock.enter();
    progress += amount;
    progressLock.leave();
    return false;
  }
  progress += amount;
  if (!isAborted() && checkAbort(progress)) setModeFlag(kModeAborted);
  return isAborted();
}

// Replaces the tree with one over the objects 0 to count - 1. It answers false for a negative
// count or when memory runs out. An abort requested by checkAbort still answers true: kModeAborted
// stays set, and nodes that were not reached remain undivided leaves.
bool KyxKDTree::build(int count, bool motionBlur, bool parallel, bool points) {
  if (count < 0) {
    logMessage(2, "KyxKDTree::build with a negative count %d\n", count);
    return false;
  }
  if (motionBlur) points = false;
  droppedCount = 0;
  clear();
  // Set after clear, which resets the flags.
  modeFlags = (motionBlur ? kModeMotionBlur : 0) | (points ? kModePoints : 0);

  int32_t* list = nullptr;
  if (count > 0) {
    list = newArray<int32_t>(size_t(count));
    if (list == nullptr) return false;
    for (int i = 0; i < count; ++i) list[i] = i;
  }
  root.count = count;
  root.data = list;
  // In points mode the tree owns the list as pointOrder and the leaves point into it, so the root
  // must not free it as well.
  root.ownsIndices = points ? 0 : 1;
  if (points) pointOrder = list;

  progress = 0;
  status = 0;
  parallelDepth = -1;
  // Without a global manager there is nobody to hand the jobs to: such a build divides serially.
  if (parallel && getGlobalThreadManager() != nullptr) {
    const int processors = LmUtils::getNumProcessors();
    // Eight processors give 3 - 1 = 2, so levels 0 to 2 create jobs and the last of them starts 8.
    // Two processors give 0, where only the root creates jobs.
    if (processors > 1) parallelDepth = int(std::floor(std::log2(double(processors)))) - 1;
  }
  // A box so large that the first clip is governed by the objects' own bounds.
  root.box.pmin = {-1e20f, -1e20f, -1e20f};
  root.box.pmax = {1e20f, 1e20f, 1e20f};

  if (motionBlur) {
    KyxArray<Transform, int, 0, 1> transforms;
    if (!transforms.setSize(count, nullptr, true)) {
      clear();
      return false;
    }
    // The objects are queried here, on the calling thread, before any job starts; the jobs read
    // only this array.
    for (int i = 0; i < count; ++i) getObjectTransform(i, transforms[i]);
    objectData = transforms.data;
    root.divideInMotionBlurMode(*this, 0);
  } else if (points) {
    KyxArray<Vector, int, 0, 1> centres;
    if (!centres.setSize(count, nullptr, true)) {
      clear();
      return false;
    }
    for (int i = 0; i < count; ++i) centres[i] = getObjectCenter(i);
    objectData = centres.data;
    root.divideInPointsMode(*this, 0);
  } else {
    KyxArray<Box, int, 0, 1> boxes;
    if (!boxes.setSize(count, nullptr, true)) {
      clear();
      return false;
    }
    for (int i = 0; i < count; ++i) getObjectBox(i, boxes[i]);
    objectData = boxes.data;
    root.divideInRegularMode(*this, 0);
  }
  // The array that objectData pointed to ended with its block. That is sound because the root's
  // division returns only after its jobs are done.
  objectData = nullptr;

  if (count > 0) {
    const Vector diagonal = sub(root.box.pmax, root.box.pmin);
    // Widens the root box a little so that objects on its faces lie inside. A box of 3 by 4 by 12
    // has diagonal 13 and grows by 0.00013 on each side.
    const float d = 1e-5f * std::sqrt(dot(diagonal, diagonal));
    root.box.pmin = sub(root.box.pmin, {d, d, d});
    root.box.pmax = add(root.box.pmax, {d, d, d});
  }
  if (status & kStatusOutOfMemory) {
    // Once memory has run out the partial tree is discarded, since leaves may have lost their
    // entries.
    clear();
    return false;
  }
  modeFlags |= kModeBuilt;
  return true;
}

bool KyxKDTree::init(bool points) {
  clear();
  // The root starts as an empty leaf with a full 32 slots, because addObject writes into the list
  // without growing it.
  int32_t* list = newArray<int32_t>(kLeafCapacity);
  if (list == nullptr) return false;
  root.data = list;
  root.count = 0;
  status = 0;
  droppedCount = 0;
  root.ownsIndices = 1;
  modeFlags = kModeBuilt | (points ? kModePoints : 0);
  return true;
}

}  // namespace KYXUtils
