/*
 * Runs the tree's queries (sphere, nearest objects, ray, cone, point location) and compares many
 * of the answers with plain loops over the same objects. The loops use the same float arithmetic
 * as the expected result, so distances and parameters are often compared for exact equality. A
 * tree has to be filled first, by build() or by init() followed by addObject(). Ray and cone
 * queries report the hit distance by shortening tmax in the object passed in, so each query starts
 * from a fresh ray or cone. Random input comes from fixed seeds, so a failing case comes back on
 * the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "KDTreeTestTrees.h"
#include "kyxutils/KyxKDTree.h"

using namespace KyxTest;
using KYXUtils::KyxArray;
using KYXUtils::KyxKDTree;

namespace {

// The direction is not normalised, so tmin and tmax count multiples of its length.
// computeInverseDirection() comes last because it derives invDirection from the direction; whoever
// changes the direction afterwards has to call it again.
KyxKDTree::Ray makeRay(const Vector& origin, const Vector& direction, float tmin = 0, float tmax = 1e18f) {
  KyxKDTree::Ray ray;
  ray.tmin = tmin;
  ray.tmax = tmax;
  ray.origin = origin;
  ray.direction = direction;
  ray.computeInverseDirection();
  return ray;
}

KyxKDTree::Cone makeCone(const Vector& origin, const Vector& direction, float radius0, float slope,
                         float tmin, float tmax) {
  KyxKDTree::Cone cone;
  static_cast<KyxKDTree::Ray&>(cone) = makeRay(origin, direction, tmin, tmax);
  cone.radius0 = radius0;
  cone.radiusSlope = slope;
  // One over the squared length of the direction, so that a dot product with the unnormalised
  // direction becomes a ray parameter. For direction (0, 0, 2) the scale is 1/4, and a point at z
  // = 4 gets 8 / 4 = 2. A zero direction has no usable scale.
  cone.paramScale =
      1.0f / (direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
  return cone;
}

// The cone's test of one point: its ray parameter when it lies inside, else a negative number.
float coneParam(const KyxKDTree::Cone& cone, const Vector& p) {
  const Vector rel = {p.x - cone.origin.x, p.y - cone.origin.y, p.z - cone.origin.z};
  const float t =
      (rel.x * cone.direction.x + rel.y * cone.direction.y + rel.z * cone.direction.z) * cone.paramScale;
  // Removing the part along the axis leaves the perpendicular offset, whose squared length is
  // compared with the squared radius at t. This saves a square root.
  const Vector off = {rel.x - cone.direction.x * t, rel.y - cone.direction.y * t,
                      rel.z - cone.direction.z * t};
  const float r = cone.radius0 + cone.radiusSlope * t;
  if (off.x * off.x + off.y * off.y + off.z * off.z > r * r) return -1;
  // The range excludes tmin and includes tmax. Written as a negated condition, it also turns away
  // a parameter that is not a number. The answer -1 is unambiguous as long as tmin is not
  // negative, and the cones passed here start at 0.
  if (!(cone.tmin < t && t <= cone.tmax)) return -1;
  return t;
}

std::vector<Box> randomBoxes(int n, uint32_t seed) {
  std::vector<Box> boxes;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> size(0.2f, 3.0f);
  for (const Vector& c : randomPoints(n, seed)) {
    const float h = size(rng);
    boxes.push_back({{c.x - h, c.y - h, c.z - h}, {c.x + h, c.y + h, c.z + h}});
  }
  return boxes;
}

// Records the objects a query offers, and optionally rejects some.
class Recorder : public KyxKDTree::TraverseControl {
 public:
  // The answer means different things to different queries: for rays and cones true rejects this
  // hit and the search goes on, while for a sphere traversal true ends it, as StopAtThird shows.
  bool found(int index, float value, int hitType) override {
    offered.push_back(index);
    values.push_back(value);
    types.push_back(hitType);
    return reject.count(index) > 0;
  }
  std::vector<int> offered;
  std::vector<float> values;
  std::vector<int> types;
  std::set<int> reject;
};

}  // namespace

TEST(KyxKDTreeQueries, SphereFindsCentresStrictlyInside) {
  for (bool points : {false, true}) {
    SCOPED_TRACE(points);
    PointTree tree(randomPoints(3000, 5));
    // Gets index 3000, hence the 3001 objects below. Its squared distance from the origin is
    // exactly 100, so for radius 10 the strict comparison leaves it out.
    tree.points.push_back(vec(10, 0, 0));  // exactly on the sphere below
    ASSERT_TRUE(tree.build(3001, false, false, points));
    for (int q = 0; q < 30; ++q) {
      const Vector c = q == 0 ? vec(0, 0, 0) : tree.points[size_t(q * 7)];
      const float r = q == 0 ? 10.0f : 12.0f;
      KyxArray<int, int, 0, 1> found;
      found.append(-5);  // emptied first
      tree.collectSphere(c, r, found);
      // A multiset, not a set, so an object reported twice makes the comparison fail.
      std::multiset<int> got(found.begin(), found.end());
      std::multiset<int> expected;
      for (int i = 0; i < 3001; ++i) {
        if (distSq(tree.points[size_t(i)], c) < r * r) expected.insert(i);
      }
      EXPECT_EQ(got, expected);
      if (q == 0) {
        EXPECT_EQ(got.count(3000), 0u);
      }
    }
  }
}

TEST(KyxKDTreeQueries, SphereStopsWhenFoundSaysSoAndCountsCalls) {
  PointTree tree(randomPoints(2000, 6));
  ASSERT_TRUE(tree.build(2000, false, false, true));
  class StopAtThird : public KyxKDTree::TraverseControl {
   public:
    // True on the third call ends the traversal, which then answers true itself. The count staying
    // at 3 shows that nothing is offered after that.
    bool found(int, float, int) override { return ++calls == 3; }
    int calls = 0;
  } stop;
  EXPECT_TRUE(tree.root.traverseSphere(tree, vec(0, 0, 0), 80, stop));
  EXPECT_EQ(stop.calls, 3);

  KyxKDTree::Statistics stats;
  EXPECT_FALSE(tree.root.traverseSphere(tree, vec(0, 0, 0), 30, stats));
  EXPECT_GT(stats.leavesEntered, 0);
  EXPECT_GE(stats.skipCalls, stats.foundCalls);
  int inside = 0;
  // 900 is the squared radius of 30. Each comparison adds 0 or 1 to the sum.
  for (const Vector& p : tree.points) inside += distSq(p, vec(0, 0, 0)) < 900;
  EXPECT_EQ(stats.foundCalls, inside);

  KyxKDTree::Skip skip(7);
  EXPECT_FALSE(tree.root.traverseSphere(tree, tree.points[7], 1e-3f, skip));
}

TEST(KyxKDTreeQueries, NearestMatchesBruteForceInEveryMode) {
  std::vector<Vector> points = randomPoints(5000, 8);
  // Mode 0 builds in box mode, mode 1 builds in points mode, and mode 2 fills the tree by
  // inserting one object at a time after init().
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode);
    PointTree tree(points);
    if (mode < 2) {
      ASSERT_TRUE(tree.build(5000, false, false, mode == 1));
    } else {
      ASSERT_TRUE(tree.init(false));
      for (int i = 0; i < 5000; ++i) ASSERT_TRUE(tree.root.addObject(tree, i));
    }
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-120, 120);
    for (int q = 0; q < 100; ++q) {
      const Vector p = vec(u(rng), u(rng), u(rng));
      const float maxDistance = q % 2 ? 1e30f : 25.0f;
      KyxKDTree::PT out[8];
      const int n = tree.findNearest(p, out, 8, maxDistance, nullptr);
      std::vector<float> got, expected;
      for (int i = 0; i < n; ++i) got.push_back(out[i].distSq);
      for (const Vector& x : points) {
        // For 25 the limit is 625, inclusive. For 1e30 the square overflows a float to infinity,
        // so every point passes.
        if (distSq(x, p) <= maxDistance * maxDistance) expected.push_back(distSq(x, p));
      }
      // The order in which findNearest() fills its output is not relied on, so both lists are
      // sorted. Distances are compared instead of indices, which keeps ties from mattering.
      std::sort(got.begin(), got.end());
      std::sort(expected.begin(), expected.end());
      if (expected.size() > 8) expected.resize(8);
      EXPECT_EQ(got, expected);
    }
  }
}

TEST(KyxKDTreeQueries, NearestEdgeCases) {
  PointTree tree({vec(0, 0, 0), vec(1, 0, 0), vec(2, 0, 0), vec(-1, 0, 0)});
  ASSERT_TRUE(tree.build(4, false, false, true));
  KyxKDTree::PT out[8];
  EXPECT_EQ(tree.findNearest(vec(0, 0, 0), out, 0, 1e30f, nullptr), 0);
  EXPECT_EQ(tree.findNearest(vec(0, 0, 0), out, -3, 1e30f, nullptr), 0);
  // Fewer objects than asked for.
  EXPECT_EQ(tree.findNearest(vec(0, 0, 0), out, 8, 1e30f, nullptr), 4);
  // Within the distance only: 0 and the two at distance 1 exactly.
  EXPECT_EQ(tree.findNearest(vec(0, 0, 0), out, 8, 1.0f, nullptr), 3);
  // Skipped objects are left out.
  KyxKDTree::Skip skip(0);
  // With object 0 skipped, objects 1 and 3 are equally near, so only the distance is checked.
  ASSERT_EQ(tree.findNearest(vec(0, 0, 0), out, 1, 1e30f, &skip), 1);
  EXPECT_EQ(out[0].distSq, 1.0f);
  // An object at exactly the current limit replaces the current worst: with k = 2 from the origin, 1 is
  // taken after 0, then -1 (at the limit) replaces it.
  ASSERT_EQ(tree.findNearest(vec(0, 0, 0), out, 2, 1e30f, nullptr), 2);
  std::set<int> two = {out[0].index, out[1].index};
  EXPECT_EQ(two, (std::set<int>{0, 3}));
}

TEST(KyxKDTreeQueries, BoxModeReportsAnObjectInSeveralLeaves) {
  std::vector<Box> boxes;
  for (int i = 0; i < 40; ++i) boxes.push_back({{float(i), 0, 0}, {float(i) + 0.5f, 0.5f, 0.5f}});
  // Box 40 spans all the others along x, so a split along x puts it into both children.
  boxes.push_back({{0, 0, 0}, {40, 0.5f, 0.5f}});
  BoxTree tree(boxes);
  ASSERT_TRUE(tree.build(41, false, false, false));
  KyxArray<int, int, 0, 1> found;
  // The sphere covers everything, and collectSphere() does not remove repeats, so box 40 appears
  // once for each leaf that lists it.
  tree.collectSphere(vec(20, 0.25f, 0.25f), 100, found);
  EXPECT_GT(std::count(found.begin(), found.end(), 40), 1);
  // The ray query still answers the nearest object once.
  KyxKDTree::Ray ray = makeRay(vec(10.25f, 0.25f, 5), vec(0, 0, -1));
  int hitType = 0;
  const int hit = tree.root.intersectRay(tree, ray, nullptr, 0, &hitType);
  EXPECT_TRUE(hit == 10 || hit == 40);
  EXPECT_FLOAT_EQ(ray.tmax, 4.5f);
  EXPECT_EQ(hitType, 1);
}

TEST(KyxKDTreeQueries, RayHitsTheNearestBoxLikeBruteForce) {
  for (bool pointsTree : {false, true}) {
    BoxTree tree(randomBoxes(4000, 9));
    ASSERT_TRUE(tree.build(4000, false, false, pointsTree));  // box mode, or boxes' centres as points
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int q = 0; q < 300; ++q) {
      const Vector origin = vec(u(rng) * 150, u(rng) * 150, u(rng) * 150);
      const Vector direction = vec(u(rng), u(rng), u(rng));
      KyxKDTree::Ray ray = makeRay(origin, direction);
      int hitType = 0;
      const int hit = tree.root.intersectRay(tree, ray, nullptr, 0, &hitType);
      float best = 1e18f;
      int bestIndex = -1;
      for (int i = 0; i < 4000; ++i) {
        KyxKDTree::Ray probe = makeRay(origin, direction);
        // Carrying the best distance into each probe makes slabHit() accept only boxes that
        // improve on it, the same way the tree query narrows its ray.
        probe.tmax = best;
        if (slabHit(tree.boxes[size_t(i)], probe) != 0) {
          best = probe.tmax;
          bestIndex = i;
        }
      }
      if (pointsTree) {
        // A points tree over box centres does not bound the boxes: it may only miss, never find a farther
        // one.
        if (hit != -1) {
          EXPECT_GE(ray.tmax, best);
        }
        continue;
      }
      EXPECT_EQ(hit, bestIndex);
      if (hit != -1) {
        EXPECT_EQ(ray.tmax, best);
      }
    }
  }
}

TEST(KyxKDTreeQueries, RayPaddingHitsABoxEdgeOn) {
  // A flat object in the plane x = 0.5, met by rays travelling within that plane or just beside it.
  class FlatTree : public KyxKDTree {
   public:
    void getObjectBox(int, Box& out) override { out = {{0.5f, 0, 0}, {0.5f, 1, 1}}; }
    // Claims a hit without looking at the ray, so tested shows whether the traversal reached the
    // object at all.
    int intersectObject(int, Ray& ray, float) override {
      ++tested;
      ray.tmax = 0.5f;
      return 1;
    }
    int tested = 0;
  };
  FlatTree tree;
  ASSERT_TRUE(tree.build(1, false, false, false));
  // Straight onto the root's box: its 1e-5 enlargement alone would do. The padding matters for the node
  // boxes below the root and for the root box of a tree with a single flat object, tested here directly.
  const Box flat = {{0.5f, 0, 0}, {0.5f, 1, 1}};
  // Near 0.5 neighbouring floats are about 6e-8 apart, so even the smallest offset here, 5e-7,
  // survives rounding and really moves the ray off the plane.
  struct Case {
    float x;
    bool hits;
  } cases[] = {{0.5f, true}, {0.5f + 5e-7f, true}, {0.5f - 9e-7f, true}, {0.5f + 3e-6f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const KyxKDTree::Ray along = makeRay(vec(c.x, 0.5f, -1), vec(0, 0, 1));
    EXPECT_EQ(KyxKDTree::rayIntersectsBox(flat, along), c.hits);
    const KyxKDTree::Ray grazing = makeRay(vec(c.x, -1, 0.5f), vec(0, 1, 0));
    EXPECT_EQ(KyxKDTree::rayIntersectsBox(flat, grazing), c.hits);
  }
  KyxKDTree::Ray ray = makeRay(vec(0.5f, 0.5f, -1), vec(0, 0, 1));
  EXPECT_EQ(tree.root.intersectRay(tree, ray, nullptr, 0, nullptr), 0);
  EXPECT_EQ(tree.tested, 1);
  // The far parameter may fall short of the near one by 2^-20 of itself.
  KyxKDTree::Ray behind = makeRay(vec(0.5f, 0.5f, -1), vec(0, 0, 1), 0, 1.0f - 1.1e-6f);
  EXPECT_TRUE(KyxKDTree::rayIntersectsBox(flat, behind));
  behind.tmax = 1.0f - 4e-6f;
  EXPECT_FALSE(KyxKDTree::rayIntersectsBox(flat, behind));
}

TEST(KyxKDTreeQueries, RejectedHitsRestoreTmaxAndOutFilterKeepsInsideHits) {
  std::vector<Box> boxes;
  for (int i = 0; i < 30; ++i) boxes.push_back({{float(i) * 2, 0, 0}, {float(i) * 2 + 1, 1, 1}});
  BoxTree tree(boxes);
  ASSERT_TRUE(tree.build(30, false, false, false));

  Recorder reject;
  // From x = -5 the ray enters box i at 2i + 5, so boxes 0, 1 and 2 are met at 5, 7 and 9. If the
  // 5 of the rejected box 0 stayed in tmax, box 2 at 9 would be out of range and the query would
  // miss it.
  reject.reject = {0, 1};
  KyxKDTree::Ray ray = makeRay(vec(-5, 0.5f, 0.5f), vec(1, 0, 0));
  int hitType = 0;
  EXPECT_EQ(tree.root.intersectRay(tree, ray, &reject, 0, &hitType), 2);
  EXPECT_FLOAT_EQ(ray.tmax, 9.0f);
  EXPECT_EQ(hitType, 1);
  ASSERT_GE(reject.offered.size(), 3u);

  // From inside box 3: only the exit of box 3 is a hit from inside.
  KYXUtils::KyxKDTree::OutFilter inside;
  // Box 3 covers x from 6 to 7, so the ray leaves it after 0.5. The boxes ahead would be entered
  // from outside, which is hit type 1, and the filter turns those away; leaving a box is type 2.
  KyxKDTree::Ray out = makeRay(vec(6.5f, 0.5f, 0.5f), vec(1, 0, 0));
  hitType = 0;
  EXPECT_EQ(tree.root.intersectRay(tree, out, &inside, 0, &hitType), 3);
  EXPECT_EQ(hitType, 2);
  EXPECT_FLOAT_EQ(out.tmax, 0.5f);

  EXPECT_TRUE(tree.isPointInside(vec(6.5f, 0.5f, 0.5f), 0));
  // x = 7.5 lies in the gap between box 3, which ends at 7, and box 4, which begins at 8.
  EXPECT_FALSE(tree.isPointInside(vec(7.5f, 0.5f, 0.5f), 0));
  EXPECT_FALSE(tree.isPointInside(vec(6.5f, 0.5f, -3), 0));
}

TEST(KyxKDTreeQueries, PositionsOnASplitGoToTheLowerChild) {
  // 30 boxes left of x = 0, 30 right of it and two straddling it: the root splits at x = 0 and both
  // children's boxes reach the split.
  class RecordingBoxes : public BoxTree {
   public:
    using BoxTree::BoxTree;
    // Notes the order in which objects are tested, which tells which child the ray visited first.
    int intersectObject(int index, Ray& ray, float param) override {
      seen.push_back(index);
      return BoxTree::intersectObject(index, ray, param);
    }
    std::vector<int> seen;
  };
  std::vector<Box> boxes;
  // The layout is symmetric about x = 0, so the split comes out as exactly 0.0 and the positions
  // tested below lie on it without rounding.
  for (int i = 0; i < 30; ++i) boxes.push_back({{-2, 0, 0}, {-1, 1, 1}});
  for (int i = 0; i < 2; ++i) boxes.push_back({{-0.5f, 0, 0}, {0.5f, 1, 1}});
  for (int i = 0; i < 30; ++i) boxes.push_back({{1, 0, 0}, {2, 1, 1}});
  RecordingBoxes tree(boxes);
  ASSERT_TRUE(tree.build(62, false, false, false));
  ASSERT_FALSE(tree.root.isLeaf());
  ASSERT_EQ(tree.root.axis, 0);
  ASSERT_EQ(tree.root.split, 0.0f);

  KyxKDTree::KDNode* leaf = tree.findLeaf(vec(0, 0.5f, 0.5f));
  bool underLower = false;
  // Walks everything under the lower child and notes whether the located leaf is among its nodes.
  forEachNode(tree.root.child(0), 1, [&](KyxKDTree::KDNode* n, int) { underLower |= n == leaf; });
  EXPECT_TRUE(underLower);

  // A ray starting on the split goes through the lower child first.
  KyxKDTree::Ray ray = makeRay(vec(0, 0.5f, 0.5f), vec(1, 0, 0));
  int hitType = 0;
  const int hit = tree.root.intersectRay(tree, ray, nullptr, 0, &hitType);
  EXPECT_TRUE(hit == 30 || hit == 31);
  EXPECT_EQ(hitType, 2);
  ASSERT_FALSE(tree.seen.empty());
  // Indices below 32 are the left and straddling boxes, which are the ones listed under the lower
  // child.
  EXPECT_LT(tree.seen.front(), 32);
}

TEST(KyxKDTreeQueries, ConeFindsTheNearestCentreAlongItsAxis) {
  for (bool points : {false, true}) {
    PointTree tree(randomPoints(4000, 13));
    ASSERT_TRUE(tree.build(4000, false, false, points));
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int q = 0; q < 200; ++q) {
      const Vector origin = vec(u(rng) * 100, u(rng) * 100, u(rng) * 100);
      const Vector direction = vec(u(rng) * 2, u(rng) * 2, u(rng) * 2);
      KyxKDTree::Cone cone = makeCone(origin, direction, 0.5f, 0.05f + 0.1f * (u(rng) + 1), 0, 300);
      float best = cone.tmax;
      int bestIndex = -1;
      // This loop has to run before intersectCone(): coneParam() reads cone.tmax, and the query
      // shortens it.
      for (int i = 0; i < 4000; ++i) {
        const float t = coneParam(cone, tree.points[size_t(i)]);
        // The first centre may lie exactly at tmax, which is still in range. After that only a
        // strictly nearer one replaces the best, so the lowest index wins a tie.
        if (t >= 0 && t <= best && (bestIndex < 0 || t < best)) {
          best = t;
          bestIndex = i;
        }
      }
      const int hit = tree.root.intersectCone(tree, cone, nullptr);
      EXPECT_EQ(hit, bestIndex);
      if (hit != -1) {
        EXPECT_EQ(cone.tmax, best);
      }
    }
  }
}

TEST(KyxKDTreeQueries, ConeRangeExcludesTminAndIncludesTmax) {
  PointTree tree({vec(0, 0, 1), vec(0, 0, 2), vec(0, 0, 3)});
  ASSERT_TRUE(tree.build(3, false, false, true));
  // The centres lie at parameters 1, 2 and 3, so the index is the parameter less one. The range
  // from 1 to 2 drops the centre at tmin and keeps the one at tmax, which gives index 1, while 1.5
  // to 1.9 holds no centre.
  struct Case {
    float tmin, tmax;
    int expected;
  } cases[] = {{0, 10, 0}, {1, 10, 1}, {1, 2, 1}, {1.5f, 1.9f, -1}, {2.5f, 3, 2}};
  for (const Case& c : cases) {
    KyxKDTree::Cone cone = makeCone(vec(0, 0, 0), vec(0, 0, 1), 0.1f, 0, c.tmin, c.tmax);
    EXPECT_EQ(tree.root.intersectCone(tree, cone, nullptr), c.expected) << c.tmin << " " << c.tmax;
  }
  // A control sees every candidate inside the cone with parameter and -1, before the range test.
  Recorder recorder;
  recorder.reject = {0};
  // Centre 0 at parameter 1 lies before this tmin of 1.5, and it must be offered to the control
  // all the same.
  KyxKDTree::Cone cone = makeCone(vec(0, 0, 0), vec(0, 0, 1), 0.1f, 0, 1.5f, 10);
  EXPECT_EQ(tree.root.intersectCone(tree, cone, &recorder), 1);
  std::set<int> offered(recorder.offered.begin(), recorder.offered.end());
  EXPECT_EQ(offered, (std::set<int>{0, 1, 2}));
  for (int type : recorder.types) EXPECT_EQ(type, -1);
}

// The check goes one way. The box test may accept a box that the cone misses, which costs only
// time, but refusing a box that the cone meets would lose objects.
TEST(KyxKDTreeQueries, ConeBoxTestNeverMissesABoxTheConeMeets) {
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> u(-1, 1);
  int positives = 0;
  for (int q = 0; q < 3000; ++q) {
    const Vector c = vec(u(rng) * 5, u(rng) * 5, u(rng) * 5 + 6);
    const float h = 0.2f + 0.8f * (u(rng) + 1);
    const Box box = {{c.x - h, c.y - h, c.z - h}, {c.x + h, c.y + h, c.z + h}};
    const KyxKDTree::Cone cone = makeCone(vec(0, 0, 0), vec(u(rng) * 0.3f, u(rng) * 0.3f, 1), 0.1f,
                                          0.05f + 0.2f * (u(rng) + 1), 0, 8 + 4 * u(rng));
    bool inside = false;
    // Up to 400 random points of the box are tried. One inside the cone proves that they meet;
    // finding none proves nothing, so such a box is not asserted on.
    for (int s = 0; s < 400 && !inside; ++s) {
      const Vector p = vec(c.x + h * u(rng), c.y + h * u(rng), c.z + h * u(rng));
      inside = coneParam(cone, p) >= 0;
    }
    if (inside) {
      ++positives;
      EXPECT_TRUE(KyxKDTree::coneIntersectsBox(box, cone));
    }
  }
  // Makes sure that the random cones met enough boxes for the loop to have tested something.
  EXPECT_GT(positives, 100);
  // A box far to the side of a narrow cone is rejected.
  const KyxKDTree::Cone narrow = makeCone(vec(0, 0, 0), vec(0, 0, 1), 0.1f, 0.01f, 0, 10);
  // Within its range this cone is at most 0.1 + 0.01 * 10 = 0.2 wide, while the box starts 5 units
  // off the axis in both x and y.
  EXPECT_FALSE(KyxKDTree::coneIntersectsBox({{5, 5, 4}, {6, 6, 5}}, narrow));
}

TEST(KyxKDTreeQueries, MotionBlurTreeAnswersRaysAndCones) {
  std::vector<Transform> transforms;
  std::mt19937 rng(22);
  std::uniform_real_distribution<float> u(-40, 40);
  for (int i = 0; i < 600; ++i) {
    const float s = u(rng);
    Transform t;
    // The first column makes each object long along (1, 1, 0), and the offsets spread the objects
    // across that direction, so they are poorly divided by planes along the axes.
    t.matrix.col[0] = {2, 2, 0};
    t.matrix.col[1] = {0.2f, -0.2f, 0};
    t.matrix.col[2] = {0, 0, 0.2f};
    t.offset = {s, -s + u(rng) * 0.1f, u(rng) * 0.3f};
    transforms.push_back(t);
  }
  // Each object answers a ray by the slab test of its bounding box.
  class BlurBoxes : public BlurTree {
   public:
    using BlurTree::BlurTree;
    Box boxOf(int i) const {
      const Transform& t = transforms[size_t(i)];
      Box b;
      // Indexing from &x takes x, y and z to lie one after another in Vector.
      const float* o = &t.offset.x;
      for (int a = 0; a < 3; ++a) {
        // The half extent along an axis is the sum of the absolute column entries for it: 2 + 0.2
        // + 0 = 2.2 along x, and 0.2 along z.
        const float h = std::fabs((&t.matrix.col[0].x)[a]) + std::fabs((&t.matrix.col[1].x)[a]) +
                        std::fabs((&t.matrix.col[2].x)[a]);
        (&b.pmin.x)[a] = o[a] - h;
        (&b.pmax.x)[a] = o[a] + h;
      }
      return b;
    }
    int intersectObject(int index, Ray& ray, float) override { return slabHit(boxOf(index), ray); }
  };
  BlurBoxes tree(transforms);
  ASSERT_TRUE(tree.build(600, true, false, false));
  std::uniform_real_distribution<float> v(-1, 1);
  for (int q = 0; q < 200; ++q) {
    const Vector origin = vec(v(rng) * 60, v(rng) * 60, v(rng) * 60);
    const Vector direction = vec(v(rng), v(rng), v(rng));
    KyxKDTree::Ray ray = makeRay(origin, direction);
    const int hit = tree.root.intersectRay(tree, ray, nullptr, 0, nullptr);
    float best = 1e18f;
    int bestIndex = -1;
    for (int i = 0; i < 600; ++i) {
      KyxKDTree::Ray probe = makeRay(origin, direction);
      probe.tmax = best;
      if (slabHit(tree.boxOf(i), probe) != 0) {
        best = probe.tmax;
        bestIndex = i;
      }
    }
    EXPECT_EQ(hit, bestIndex);
    KyxKDTree::Cone cone = makeCone(origin, direction, 1, 0.1f, 0, 200);
    float coneBest = cone.tmax;
    int coneIndex = -1;
    for (int i = 0; i < 600; ++i) {
      // Rays are tested against the bounding boxes but cones against centres, which are the
      // transforms' offsets here.
      const float t = coneParam(cone, transforms[size_t(i)].offset);
      if (t >= 0 && (coneIndex < 0 || t < coneBest)) {
        coneBest = t;
        coneIndex = i;
      }
    }
    EXPECT_EQ(tree.root.intersectCone(tree, cone, nullptr), coneIndex);
    // Point location ends in a leaf.
    EXPECT_TRUE(tree.findLeaf(origin)->isLeaf());
  }
}

TEST(KyxKDTreeQueries, InverseDirectionIsClamped) {
  // The inverse of 1e-30 would be 1e30 and is cut to 1e18, and the negative zero keeps its sign.
  // Without the limit a zero component would give infinity, and infinity times a zero distance is
  // not a number.
  KyxKDTree::Ray ray = makeRay(vec(0, 0, 0), vec(0, -0.0f, 1e-30f));
  EXPECT_EQ(ray.invDirection.x, 1e18f);
  EXPECT_EQ(ray.invDirection.y, -1e18f);
  EXPECT_EQ(ray.invDirection.z, 1e18f);
  ray = makeRay(vec(0, 0, 0), vec(2, -4, 0.5f));
  EXPECT_EQ(ray.invDirection.x, 0.5f);
  EXPECT_EQ(ray.invDirection.y, -0.25f);
  EXPECT_EQ(ray.invDirection.z, 2.0f);
}
