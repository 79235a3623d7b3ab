/*
 * Checks how the tree is put together: by build() in box, points and motion blur mode, on one
 * thread or several, and by inserting objects one at a time after init(). The tests read node
 * fields, flags and counters directly and gather the leaves' entries to see that no object got
 * lost. Trouble is provoked on purpose: FailAllocationsOf refuses requests of one exact size, and
 * overridden checkAbort() methods answer true. Running out of memory clears a built tree and
 * answers false, while an abort answers true and leaves an incomplete tree marked with a flag. The
 * parallel tests need a global thread manager in place before build().
 */
#include "kyxutils/KyxKDTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "KDTreeTestTrees.h"
#include "kyxutils/KyxAlloc.h"
#include "lmutils/base/ProcessorNodeTable.h"
#include "lmutils/base/WinThreadManager.h"

using namespace KyxTest;
using KYXUtils::KyxKDTree;

namespace {

Box cube(const Vector& c, float half) {
  return {{c.x - half, c.y - half, c.z - half}, {c.x + half, c.y + half, c.z + half}};
}

std::vector<Box> randomCubes(int n, uint32_t seed) {
  std::vector<Box> boxes;
  for (const Vector& c : randomPoints(n, seed)) boxes.push_back(cube(c, 0.5f));
  return boxes;
}

// Fails every allocation of exactly `bytes` while installed (from any thread).
struct FailAllocationsOf {
  // Atomic because a parallel build allocates on worker threads, and each of them runs the hook.
  static inline std::atomic<size_t> size{0};
  static bool hook(size_t bytes) { return bytes == size.load(); }
  explicit FailAllocationsOf(size_t bytes) {
    // The size is set before the hook is installed, so the hook never compares against a size left
    // by an earlier instance. Matching one exact size lets a single kind of block fail while the
    // others succeed.
    size = bytes;
    KYXUtils::setAllocFailureHook(&hook);
  }
  ~FailAllocationsOf() { KYXUtils::setAllocFailureHook(nullptr); }
};

// k-nearest results as (distance, index) pairs in ascending order.
std::vector<std::pair<float, int>> sortedNearest(KyxKDTree& tree, const Vector& p, int k) {
  std::vector<KyxKDTree::PT> out(static_cast<size_t>(k));
  const int n = tree.findNearest(p, out.data(), k, 1e30f, nullptr);
  // Pairs sort by distance first and then by index, so equal distances get a fixed order and two
  // results can be compared directly.
  std::vector<std::pair<float, int>> result;
  for (int i = 0; i < n; ++i) result.emplace_back(out[size_t(i)].distSq, out[size_t(i)].index);
  std::sort(result.begin(), result.end());
  return result;
}

}  // namespace

TEST(KyxKDTree, NewTreeIsAnEmptyLeaf) {
  PointTree tree;
  EXPECT_EQ(tree.modeFlags, 0u);
  EXPECT_EQ(tree.status, 0u);
  EXPECT_EQ(tree.droppedCount, 0);
  EXPECT_EQ(tree.parallelDepth, 0);
  EXPECT_EQ(tree.pointOrder, nullptr);
  EXPECT_TRUE(tree.root.isLeaf());
  EXPECT_EQ(tree.root.count, 0);
  EXPECT_TRUE(isEmptyBox(tree.root.box));
}

TEST(KyxKDTree, BuildOverNoObjectsGivesAnEmptyLeaf) {
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode);
    BlurTree tree;
    // Mode 0 is box mode, 1 is points mode and 2 is motion blur. Each must give the same empty
    // leaf.
    ASSERT_TRUE(tree.build(0, mode == 2, false, mode == 1));
    EXPECT_TRUE(tree.modeFlags & KyxKDTree::kModeBuilt);
    EXPECT_TRUE(tree.root.isLeaf());
    EXPECT_EQ(tree.root.count, 0);
    EXPECT_TRUE(isEmptyBox(tree.root.box));
    KyxKDTree::PT out[4];
    EXPECT_EQ(tree.findNearest(vec(0, 0, 0), out, 4, 1e30f, nullptr), 0);
    KYXUtils::KyxArray<int, int, 0, 1> found;
    tree.collectSphere(vec(0, 0, 0), 1e10f, found);
    EXPECT_EQ(found.count, 0);
    // The last member, the inverse direction, starts out zeroed and is computed on the next line,
    // before the query needs it.
    KyxKDTree::Ray ray{0, 1e18f, {0, 0, 0}, {1, 0, 0}, {}};
    ray.computeInverseDirection();
    EXPECT_EQ(tree.root.intersectRay(tree, ray, nullptr, 0, nullptr), -1);
  }
}

TEST(KyxKDTree, BoxModeSplitsFromSixteenObjects) {
  // Boxes spread along x: 15 stay one leaf, 16 are divided.
  for (int n : {15, 16}) {
    std::vector<Box> boxes;
    for (int i = 0; i < n; ++i) boxes.push_back(cube(vec(float(i) * 3, 0, 0), 0.5f));
    BoxTree tree(boxes);
    ASSERT_TRUE(tree.build(n, false, false, false));
    EXPECT_EQ(tree.root.isLeaf(), n == 15) << n;
    EXPECT_EQ(tree.modeFlags, KyxKDTree::kModeBuilt);
    std::vector<int> entries = leafEntries(tree);
    std::sort(entries.begin(), entries.end());
    // Box mode may list one object in several leaves, so repeats are removed before counting.
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    EXPECT_EQ(int(entries.size()), n);
    // The root box is the objects' bounds enlarged by 1e-5 of its diagonal.
    const float diagonal = std::sqrt(float(3 * (n - 1) + 1) * float(3 * (n - 1) + 1) + 2.0f);
    EXPECT_NEAR(tree.root.box.pmin.x, -0.5f - 1e-5f * diagonal, 1e-6f);
    EXPECT_NEAR(tree.root.box.pmax.y, 0.5f + 1e-5f * diagonal, 1e-6f);
  }
}

TEST(KyxKDTree, BoxModeLeafHoldsObjectsThatAllStraddleTheMean) {
  std::vector<Box> boxes;
  // The centres differ by at most 0.4 while each cube reaches 2 to either side, so no plane
  // through the mean separates any of them. The 20 objects stay in one leaf although 16 would be
  // enough to divide.
  for (int i = 0; i < 20; ++i) boxes.push_back(cube(vec(float(i % 5) * 0.1f, float(i % 3) * 0.1f, 0), 2.0f));
  BoxTree tree(boxes);
  ASSERT_TRUE(tree.build(20, false, false, false));
  ASSERT_TRUE(tree.root.isLeaf());
  EXPECT_EQ(tree.root.count, 20);
  EXPECT_EQ(tree.root.ownsIndices, 0);  // in the index pool
}

TEST(KyxKDTree, BoxModeListsAStraddlingObjectInBothChildren) {
  std::vector<Box> boxes;
  for (int i = 0; i < 40; ++i) boxes.push_back(cube(vec(float(i), 0, 0), 0.25f));
  boxes.push_back({{0, -0.1f, -0.1f}, {39, 0.1f, 0.1f}});  // spans every other box along x
  BoxTree tree(boxes);
  ASSERT_TRUE(tree.build(41, false, false, false));
  // Counts the leaves that list box 40. Two or more mean that a split passed the box down to both
  // sides.
  int leavesWithLongBox = 0;
  forEachNode(&tree.root, 0, [&](KyxKDTree::KDNode* node, int) {
    if (node->isLeaf() && std::count(node->indices(), node->indices() + node->count, 40) > 0)
      ++leavesWithLongBox;
  });
  EXPECT_GE(leavesWithLongBox, 2);
}

TEST(KyxKDTree, OneLeafLongerThanAnIndexBlockGetsABlockOfItsOwn) {
  // Every box straddles the means of all axes, so the root stays one leaf of more than 0x100000 entries.
  const int n = KyxKDTree::kIndexBlockSize + 5;
  std::vector<Box> boxes(size_t(n), Box{{-1, -1, -1}, {1, 1, 1}});
  BoxTree tree(boxes);
  ASSERT_TRUE(tree.build(n, false, false, false));
  ASSERT_TRUE(tree.root.isLeaf());
  ASSERT_EQ(tree.root.count, n);
  const int32_t* list = tree.root.indices();
  // Without a split the entries keep the order of the object indices.
  for (int i = 0; i < n; ++i) ASSERT_EQ(list[i], i);
  // The pool goes on handing out its current block after the long list.
  EXPECT_NE(tree.indexPool.alloc(10), nullptr);
}

TEST(KyxKDTree, PointsModeCountsFewCoincidentPoints) {
  // The dropped count does not mean that points are gone: with 3 or 31 coincident points the leaf
  // still holds all of them, yet each one is counted and the status is set. With 2 or 40 points
  // nothing is counted.
  struct Case {
    int coincident;
    int dropped;
    uint32_t status;
  } cases[] = {{2, 0, 0}, {3, 3, 1}, {31, 31, 1}, {40, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coincident);
    PointTree tree(std::vector<Vector>(size_t(c.coincident), vec(5, 5, 5)));
    ASSERT_TRUE(tree.build(c.coincident, false, false, true));
    EXPECT_TRUE(tree.root.isLeaf());
    EXPECT_EQ(tree.root.count, c.coincident);
    EXPECT_EQ(tree.droppedCount, c.dropped);
    EXPECT_EQ(tree.status, c.status);
    EXPECT_EQ(tree.modeFlags, KyxKDTree::kModeBuilt | KyxKDTree::kModePoints);
  }
}

TEST(KyxKDTree, PointsModeSplitsFromThirtyTwoPointsAndPermutesInPlace) {
  for (int n : {31, 32, 1000}) {
    PointTree tree(randomPoints(n, 7));
    ASSERT_TRUE(tree.build(n, false, false, true));
    EXPECT_EQ(tree.root.isLeaf(), n < 32);
    std::vector<int> entries = leafEntries(tree);
    // Exactly n entries before any repeats are removed: a point belongs to one leaf, whereas a box
    // may be listed in several.
    ASSERT_EQ(int(entries.size()), n);
    std::sort(entries.begin(), entries.end());
    for (int i = 0; i < n; ++i) ASSERT_EQ(entries[size_t(i)], i);
    // Every leaf points into the permutation array and contains its points.
    forEachNode(&tree.root, 0, [&](KyxKDTree::KDNode* node, int) {
      if (!node->isLeaf()) return;
      // The list is a stretch of pointOrder that belongs to the tree, so the leaf must not free
      // it.
      EXPECT_EQ(node->ownsIndices, 0);
      EXPECT_GE(node->indices(), tree.pointOrder);
      EXPECT_LE(node->indices() + node->count, tree.pointOrder + n);
      for (int i = 0; i < node->count; ++i) {
        const Vector& p = tree.points[size_t(node->indices()[i])];
        // The bounds are inclusive, since a point may lie exactly on the side of its leaf's box.
        EXPECT_TRUE(p.x >= node->box.pmin.x && p.x <= node->box.pmax.x && p.y >= node->box.pmin.y &&
                    p.y <= node->box.pmax.y && p.z >= node->box.pmin.z && p.z <= node->box.pmax.z);
      }
    });
  }
}

TEST(KyxKDTree, RebuildAndClearReleaseEverything) {
  PointTree tree(randomPoints(5000, 3));
  for (int round = 0; round < 3; ++round) {
    // Rounds 0 and 2 use points mode and round 1 box mode, so each build also has to release what
    // a different mode left behind.
    ASSERT_TRUE(tree.build(5000, false, false, round != 1));
    EXPECT_FALSE(tree.root.isLeaf());
  }
  tree.clear();
  // Even the built flag is gone: after clear() the tree is as good as new and needs build() or
  // init() again.
  EXPECT_EQ(tree.modeFlags, 0u);
  EXPECT_TRUE(tree.root.isLeaf());
  EXPECT_EQ(tree.root.count, 0);
  EXPECT_EQ(tree.pointOrder, nullptr);
  EXPECT_EQ(tree.nodePool.blocks.count, 0);
  EXPECT_EQ(tree.indexPool.blocks.count, 0);
}

TEST(KyxKDTree, InsertionKeepsTwoOfCoincidentObjects) {
  PointTree tree(std::vector<Vector>(5, vec(1, 2, 3)));
  ASSERT_TRUE(tree.init(false));
  EXPECT_EQ(tree.modeFlags, KyxKDTree::kModeBuilt);
  // addObject() answers true for a dropped object as well. The loss shows only in droppedCount and
  // status: of five coincident objects two stay and three are counted.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(tree.root.addObject(tree, i));
  EXPECT_TRUE(tree.root.isLeaf());
  EXPECT_EQ(tree.root.count, 2);
  EXPECT_EQ(tree.droppedCount, 3);
  EXPECT_EQ(tree.status, 1u);
}

TEST(KyxKDTree, InsertionSplitsALeafAtItsThirtySecondEntry) {
  PointTree tree(randomPoints(2000, 11));
  ASSERT_TRUE(tree.init(true));
  EXPECT_EQ(tree.modeFlags, KyxKDTree::kModeBuilt | KyxKDTree::kModePoints);
  // With 31 entries the leaf is still whole. The next object is the 32nd and makes it divide.
  for (int i = 0; i < 31; ++i) ASSERT_TRUE(tree.root.addObject(tree, i));
  EXPECT_TRUE(tree.root.isLeaf());
  ASSERT_TRUE(tree.root.addObject(tree, 31));
  ASSERT_FALSE(tree.root.isLeaf());
  EXPECT_EQ(tree.root.child(0)->count + tree.root.child(1)->count, 32);
  EXPECT_GT(tree.root.child(0)->count, 0);
  EXPECT_GT(tree.root.child(1)->count, 0);
  for (int i = 32; i < 2000; ++i) ASSERT_TRUE(tree.root.addObject(tree, i));
  // An inner node keeps counting what was inserted below it, so the root's count is the total and
  // not the length of a leaf list.
  EXPECT_EQ(tree.root.count, 2000);
  EXPECT_EQ(tree.droppedCount, 0);
  std::vector<int> entries = leafEntries(tree);
  std::sort(entries.begin(), entries.end());
  ASSERT_EQ(entries.size(), 2000u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(entries[size_t(i)], i);
  // The tree answers queries while it is filled.
  const auto nearest = sortedNearest(tree, tree.points[500], 1);
  ASSERT_EQ(nearest.size(), 1u);
  EXPECT_EQ(nearest[0].second, 500);
}

TEST(KyxKDTree, InsertionDropsWhatAFullLeafCannotHold) {
  // The box of the leaf grows by an early far point, so 32 identical centres arrive in a leaf that is not
  // degenerate and that no axis can divide: the leaf keeps 32 and drops the rest instead of overrunning.
  std::vector<Vector> points(40, vec(0, 0, 0));
  points[0] = vec(1, 0, 0);
  PointTree tree(points);
  ASSERT_TRUE(tree.init(false));
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(tree.root.addObject(tree, i));
  std::vector<int> entries = leafEntries(tree);
  // An object is either listed in a leaf or counted as dropped, so the two numbers must add up to
  // all 40.
  EXPECT_EQ(int(entries.size()) + tree.droppedCount, 40);
  EXPECT_LE(tree.root.count, 40);
  forEachNode(&tree.root, 0, [](KyxKDTree::KDNode* node, int) {
    if (node->isLeaf()) {
      EXPECT_LE(node->count, 32);
    }
  });
}

TEST(KyxKDTree, MotionBlurModeSplitsElongatedObjectsObliquely) {
  // Thin needles along (1, 1, 0), spread across that direction and along z.
  std::vector<Transform> transforms;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-50, 50);
  for (int i = 0; i < 500; ++i) {
    const float s = u(rng);
    Transform t;
    // Each needle is about thirty times longer along (1, 1, 0) than across it. A plane along an
    // axis would cut many of them, while a slanted one can pass between them.
    t.matrix.col[0] = {3, 3, 0};
    t.matrix.col[1] = {0.1f, -0.1f, 0};
    t.matrix.col[2] = {0, 0, 0.1f};
    t.offset = {s, -s, u(rng) * 0.2f};
    transforms.push_back(t);
  }
  BlurTree tree(transforms);
  // Both motion blur and points are asked for. Motion blur wins: the points flag stays unset and
  // no permutation array is made.
  ASSERT_TRUE(tree.build(500, true, false, true));
  EXPECT_EQ(tree.modeFlags, KyxKDTree::kModeBuilt | KyxKDTree::kModeMotionBlur);
  EXPECT_EQ(tree.pointOrder, nullptr);
  int oblique = 0;
  forEachNode(&tree.root, 0, [&](KyxKDTree::KDNode* node, int) {
    if (!node->isLeaf()) {
      EXPECT_EQ(node->childrenAreMB, 1);
      // Axis 3 marks a split by a slanted plane; 0 to 2 are the coordinate axes.
      if (node->axis == 3) ++oblique;
    }
  });
  EXPECT_GT(oblique, 0);
  const KyxKDTree::MBNode& root = tree.root;
  if (root.axis == 3) {
    const Vector& n = root.planeNormal;
    // The slanted plane's normal has to be of unit length.
    EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 1e-5f);
  }
  std::vector<int> entries = leafEntries(tree);
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  EXPECT_EQ(entries.size(), 500u);
  // The nearest centre agrees with a brute-force search through the oblique splits (objects listed in
  // several leaves may come back more than once, so one is asked for).
  for (int q = 0; q < 100; ++q) {
    const Vector p = vec(u(rng), u(rng), u(rng) * 0.1f);
    const auto nearest = sortedNearest(tree, p, 1);
    std::vector<std::pair<float, int>> brute;
    // The offset serves as the object's centre in this search.
    for (int i = 0; i < 500; ++i) brute.emplace_back(distSq(transforms[size_t(i)].offset, p), i);
    std::sort(brute.begin(), brute.end());
    brute.resize(1);
    EXPECT_EQ(nearest, brute);
  }
}

TEST(KyxKDTree, AbortedBuildAnswersTrueWithAnIncompleteTree) {
  // Uniform points divide beyond level 8 everywhere, so the first progress report is the split of a
  // level-8 node; aborting there leaves its children with the empty box of new nodes.
  class AbortingTree : public PointTree {
   public:
    using PointTree::PointTree;
    bool checkAbort(int progress) override {
      ++polls;
      lastProgress = progress;
      // Answering true at the first poll must end the polling, so polls stays at 1.
      return true;
    }
    int polls = 0;
    int lastProgress = -1;
  };
  AbortingTree tree(randomPoints(40000, 21));
  ASSERT_TRUE(tree.build(40000, false, false, true));
  // build() answers true here, so the aborted flag is the only thing that tells this tree from a
  // complete one.
  EXPECT_EQ(tree.modeFlags, KyxKDTree::kModeBuilt | KyxKDTree::kModePoints | KyxKDTree::kModeAborted);
  EXPECT_EQ(tree.polls, 1);
  EXPECT_EQ(tree.lastProgress, 0x100);
  int emptyChildren = 0;
  forEachNode(&tree.root, 0, [&](KyxKDTree::KDNode* node, int level) {
    // Only the node being split when the abort came has children at level 9 that were never filled
    // in, and those are the two expected below.
    if (level == 9 && isEmptyBox(node->box)) ++emptyChildren;
  });
  EXPECT_EQ(emptyChildren, 2);

  // The next build starts afresh.
  tree.polls = 0;
  PointTree plain(tree.points);
  ASSERT_TRUE(plain.build(40000, false, false, true));
  EXPECT_EQ(plain.modeFlags & KyxKDTree::kModeAborted, 0u);
}

TEST(KyxKDTree, ProgressAddsUpToTheWholeTree) {
  class ProgressTree : public BoxTree {
   public:
    using BoxTree::BoxTree;
    bool checkAbort(int progress) override {
      last = progress;
      // False lets the build go on. The last value seen must be the full total.
      return false;
    }
    int last = 0;
  };
  // Enough boxes that every path of the tree reaches a split at level 8: leaves up to level 7 and those
  // splits together report the whole tree.
  ProgressTree tree(randomCubes(50000, 8));
  ASSERT_TRUE(tree.build(50000, false, false, false));
  EXPECT_EQ(tree.progress, KyxKDTree::kProgressTotal);
  EXPECT_EQ(tree.last, KyxKDTree::kProgressTotal);
}

TEST(KyxKDTree, OutOfMemoryClearsTheTreeAndAnswersFalse) {
  // The two kinds of block need different modes: points mode keeps its leaf lists in the
  // permutation array, so the failing index block is tried in box mode.
  struct Case {
    const char* what;
    bool points;
    size_t bytes;
  } cases[] = {
      {"node block", true, sizeof(KyxKDTree::KDNode) * KyxKDTree::kNodeBlockSize},
      {"index block", false, sizeof(int32_t) * KyxKDTree::kIndexBlockSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PointTree tree(randomPoints(2000, 4));
    {
      // The inner scope removes the hook at its end, so the second build below gets its memory.
      FailAllocationsOf failing(c.bytes);
      EXPECT_FALSE(tree.build(2000, false, false, c.points));
    }
    EXPECT_TRUE(tree.status & KyxKDTree::kStatusOutOfMemory);
    // The built flag is unset as well, so a failed tree cannot be mistaken for a finished one.
    EXPECT_EQ(tree.modeFlags, 0u);
    EXPECT_TRUE(tree.root.isLeaf());
    EXPECT_EQ(tree.root.count, 0);
    EXPECT_TRUE(tree.build(2000, false, false, c.points));
    // A new build resets the status, so the out of memory flag does not outlive the failure.
    EXPECT_EQ(tree.status, 0u);
  }
}

TEST(KyxKDTree, InsertionOutOfMemoryKeepsTheLeafEntries) {
  PointTree tree(randomPoints(32, 9));
  ASSERT_TRUE(tree.init(false));
  for (int i = 0; i < 31; ++i) ASSERT_TRUE(tree.root.addObject(tree, i));
  {
    // Refuses a list of 32 indices, 128 bytes, which is asked for when the 32nd object arrives.
    // The 31 objects before it are added without trouble.
    FailAllocationsOf failing(32 * sizeof(int32_t));
    EXPECT_FALSE(tree.root.addObject(tree, 31));
  }
  EXPECT_TRUE(tree.status & KyxKDTree::kStatusOutOfMemory);
  EXPECT_TRUE(tree.modeFlags & KyxKDTree::kModeAborted);
  ASSERT_TRUE(tree.root.isLeaf());
  // False from addObject() does not mean that the object was lost. The leaf stays undivided and
  // holds all 32, each of them once.
  ASSERT_EQ(tree.root.count, 32);
  std::set<int> kept(tree.root.indices(), tree.root.indices() + 32);
  EXPECT_EQ(kept.size(), 32u);
}

TEST(KyxKDTree, ParallelBuildWithoutAGlobalManagerDividesSerially) {
  // A manager left over from another test would make this build run in parallel, so its absence is
  // checked first.
  ASSERT_EQ(KYXUtils::getGlobalThreadManager(), nullptr);
  PointTree tree(randomPoints(20000, 12));
  ASSERT_TRUE(tree.build(20000, false, true, true));
  // Parallel work was asked for, but without a manager the depth is -1 and the calling thread
  // divides everything.
  EXPECT_EQ(tree.parallelDepth, -1);
  EXPECT_EQ(tree.progress, KyxKDTree::kProgressTotal);
}

TEST(KyxKDTree, ParallelBuildAnswersLikeASerialOne) {
  GlobalThreads threads;
  const int n = 1000000;
  PointTree serial(randomPoints(n, 99, 1000.0f));
  // Takes a copy of the same points, so any difference between the trees comes from the way they
  // were built.
  PointTree parallel(serial.points);
  ASSERT_TRUE(serial.build(n, false, false, true));
  ASSERT_TRUE(parallel.build(n, false, true, true));
  const int processors = LmUtils::getNumProcessors();
  // The depth is the rounded-down base 2 logarithm of the processor count, less one: 8 processors
  // give 3 - 1 = 2, 12 give 2 as well, and 2 give 0. A single processor gives -1, a serial build.
  EXPECT_EQ(parallel.parallelDepth, processors > 1 ? int(std::floor(std::log2(processors))) - 1 : -1);
  EXPECT_EQ(parallel.progress, KyxKDTree::kProgressTotal);
  EXPECT_EQ(parallel.droppedCount, serial.droppedCount);
  // The division is the same whichever thread makes it, so the permutations agree too.
  EXPECT_EQ(memcmp(serial.pointOrder, parallel.pointOrder, sizeof(int32_t) * n), 0);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-1000, 1000);
  for (int q = 0; q < 2000; ++q) {
    const Vector p = vec(u(rng), u(rng), u(rng));
    std::vector<KyxKDTree::PT> a(8), b(8);
    const int na = serial.findNearest(p, a.data(), 8, 1e30f, nullptr);
    const int nb = parallel.findNearest(p, b.data(), 8, 1e30f, nullptr);
    ASSERT_EQ(na, 8);
    ASSERT_EQ(nb, 8);
    for (int i = 0; i < 8; ++i) {
      // The results are compared unsorted. Equal trees are searched along the same path, so even
      // the order of the answers must match.
      ASSERT_EQ(a[size_t(i)].index, b[size_t(i)].index);
      ASSERT_EQ(a[size_t(i)].distSq, b[size_t(i)].distSq);
    }
  }
}

TEST(KyxKDTree, ParallelBoxBuildMatchesSerial) {
  GlobalThreads threads;
  BoxTree serial(randomCubes(60000, 31));
  BoxTree parallel(serial.boxes);
  ASSERT_TRUE(serial.build(60000, false, false, false));
  ASSERT_TRUE(parallel.build(60000, false, true, false));
  EXPECT_EQ(parallel.progress, KyxKDTree::kProgressTotal);
  std::vector<int> a = leafEntries(serial), b = leafEntries(parallel);
  // The lists are compared as they come, so the leaves must agree in order and in repeats, not
  // only in the set of objects.
  EXPECT_EQ(a, b);
}

TEST(KyxKDTree, ParallelOutOfMemoryIsNeverReportedAsSuccess) {
  GlobalThreads threads;
  // Many leaves of the parallel jobs meet the failing index block at about the same time.
  BoxTree tree(randomCubes(100000, 41));
  // Repeated because the jobs meet the failure in a different order each time.
  for (int round = 0; round < 3; ++round) {
    {
      FailAllocationsOf failing(sizeof(int32_t) * KyxKDTree::kIndexBlockSize);
      EXPECT_FALSE(tree.build(100000, false, true, false));
    }
    EXPECT_TRUE(tree.status & KyxKDTree::kStatusOutOfMemory);
    EXPECT_EQ(tree.modeFlags, 0u);
  }
  // The same tree must build normally once memory is available, after three failures in a row.
  EXPECT_TRUE(tree.build(100000, false, true, false));
}

// Worker threads that start their work only once the gate opens: a parallel build then waits for its jobs
// long enough to poll for an abort, whatever the machine's speed.
class GatedThreadManager : public LmUtils::WinThreadManager {
 public:
  int run(LmUtils::ThreadProcedure* procedure, void* data) override {
    // Guards held, because run() may be called from several threads at once.
    std::lock_guard<std::mutex> hold(lock);
    // The wrapper has to live until its worker is done, so the manager owns it. Held objects are
    // allocated singly, so their addresses stay valid when the vector grows.
    held.push_back(std::make_unique<Held>(procedure, this));
    return WinThreadManager::run(held.back().get(), data);
  }
  std::atomic<bool> open{false};

 private:
  struct Held : LmUtils::ThreadProcedure {
    Held(LmUtils::ThreadProcedure* p, GatedThreadManager* m) : inner(p), manager(m) {}
    void run(void* data) override {
      while (!manager->open.load()) Sleep(1);
      inner->run(data);
    }
    LmUtils::ThreadProcedure* inner;
    GatedThreadManager* manager;
  };
  std::mutex lock;
  std::vector<std::unique_ptr<Held>> held;
};

// The build polls for an abort while it waits for its jobs; an abort answered there stops the jobs, and the
// build answers true with the aborted flag and an incomplete tree.
TEST(KyxKDTree, ParallelAbortStopsTheBuild) {
  // With one processor the build divides serially and starts no jobs, so there would be no waiting
  // during which to poll.
  if (LmUtils::getNumProcessors() < 2) GTEST_SKIP() << "a parallel build needs two processors";
  auto* manager = new GatedThreadManager();
  KYXUtils::setGlobalThreadManager(manager);
  class AbortingTree : public PointTree {
   public:
    AbortingTree(std::vector<Vector> points, GatedThreadManager* m) : PointTree(std::move(points)), gate(m) {}
    bool checkAbort(int) override {
      polled.fetch_add(1);
      // Opening the gate is part of the abort: the jobs can end only once they are let through,
      // and the build waits for them.
      gate->open.store(true);
      return true;
    }
    std::atomic<int> polled{0};
    GatedThreadManager* gate;
  };
  AbortingTree tree(randomPoints(200000, 17, 1000.0f), manager);
  const bool built = tree.build(200000, false, true, true);
  // Opened again in case the build never polled. Workers still held at the gate could not finish,
  // and ending the manager would have to wait for them.
  manager->open.store(true);
  manager->terminate(false);
  KYXUtils::releaseGlobalThreadManager();
  // The manager goes last, since the held workers read its gate and it owns their wrappers.
  delete manager;
  // The assertions come after the cleanup because a failed ASSERT leaves the test at once. The
  // global manager would then stay installed and disturb the tests that expect none.
  ASSERT_TRUE(built);
  EXPECT_EQ(tree.polled.load(), 1);
  EXPECT_TRUE(tree.modeFlags & KyxKDTree::kModeAborted);
  EXPECT_TRUE(tree.modeFlags & KyxKDTree::kModeBuilt);
  // The jobs stopped early, so part of the tree was never reported as done.
  EXPECT_LT(tree.progress, KyxKDTree::kProgressTotal);
}
