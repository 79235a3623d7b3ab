/*
 * Builds a bounding-volume tree over a triangle mesh and answers two questions from it: where the
 * nearest surface point is and whether a position lies inside. A caller runs begin, then setVertex
 * and setFace in any order, then build, which turns the raw vertex and face lists into nodes and
 * triangles and frees the lists. The queries read only nodes, triangles and bounds, and an empty
 * nodes list is the shared sign that there is nothing to measure. query walks the tree by
 * distance, while isInside casts rays through the same tree and counts the faces they cross.
 */
#include "companions/TriangleMeshMeasurer.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// A node with this many triangles or fewer becomes a leaf.
constexpr int kLeafSize = 4;
// Twelve bins give eleven candidate split planes on each axis.
constexpr int kBins = 12;
// Below this depth nodes are halved instead: with at most 31 more halvings for 2^31 triangles, the searches'
// stacks (one entry per level and one more) never overflow.
constexpr int kMaxSahDepth = 48;
// The deepest case is 48 cost-based levels plus 31 halvings, so 80 entries with the extra one,
// below this size.
constexpr int kStackSize = 96;
// Boxes start inverted, low at +1e18 and high at -1e18, so the first real coordinate replaces
// both. Its square, 1e36, still fits in a float, which keeps area and distance arithmetic on such
// values finite.
constexpr float kEmptyBox = 1e18f;
// Barycentric margin within which a ray counts as grazing an edge or a vertex.
constexpr double kEdgeMargin = 1e-9;

// Ray directions of the inside test, far from the axes and from each other.
constexpr double kRayDirections[][3] = {{0.6123, 0.5447, 0.5732},
                                        {-0.4397, 0.7311, -0.5217},
                                        {0.3079, -0.5813, 0.7531},
                                        {-0.7071, -0.3827, 0.5946},
                                        {0.2513, 0.8121, -0.5266}};
constexpr int kRayCount = sizeof(kRayDirections) / sizeof(kRayDirections[0]);

// Squared distance from p to a box, zero when p is inside. For a box from 0 to 1 on each axis and
// p = (3, 0.5, -2) the axes give 2, 0 and 2, so the result is 8. No point in the box can be
// nearer, which is what lets the search skip whole nodes.
inline float boxDistanceSq(const float lo[3], const float hi[3], const float p[3]) {
  float sum = 0.0f;
  for (int axis = 0; axis < 3; ++axis) {
    const float below = lo[axis] - p[axis];
    const float above = p[axis] - hi[axis];
    const float d = below > 0.0f ? below : (above > 0.0f ? above : 0.0f);
    sum += d * d;
  }
  return sum;
}

inline bool finite3(const float p[3]) {
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

}  // namespace

// Nodes are filled only when build keeps at least one triangle, and a failed allocation empties
// them again.
bool TriangleMeshMeasurer::isReady() const {
  return !nodes.empty();
}

// Swapping with empty vectors gives the memory back, which vector::clear would not do. The bounds
// keep their old values, but getBoundingBox does not read them while nodes is empty.
void TriangleMeshMeasurer::clear() {
  std::vector<Vec3>().swap(vertices);
  std::vector<int32_t>().swap(faces);
  std::vector<Node>().swap(nodes);
  std::vector<Triangle>().swap(triangles);
}

// Drops any earlier mesh first. Negative counts are taken as zero, and vertices that are never set
// stay at the origin.
void TriangleMeshMeasurer::begin(int vertexCount, int faceCount) {
  clear();
  try {
    vertices.assign(size_t(std::max(vertexCount, 0)), Vec3{0.0f, 0.0f, 0.0f});
    // Faces that are never set stay at -1 and are left out by build.
    faces.assign(size_t(std::max(faceCount, 0)) * 3, -1);
  } catch (const std::bad_alloc&) {
    // Both lists end up empty, so later setVertex and setFace calls are ignored and build produces
    // nothing.
    clear();
  }
}

// Takes effect only between begin and build, since build empties the list and every index is then
// out of range. Non-finite coordinates are accepted here; build drops the faces that use them.
void TriangleMeshMeasurer::setVertex(int index, const float point[3]) {
  if (index < 0 || size_t(index) >= vertices.size() || point == nullptr) return;
  vertices[size_t(index)] = Vec3{point[0], point[1], point[2]};
}

// The three vertex indices are stored unchecked, because build tests them against the vertex
// count.
void TriangleMeshMeasurer::setFace(int index, int a, int b, int c) {
  if (index < 0 || size_t(index) >= faces.size() / 3) return;
  int32_t* face = &faces[size_t(index) * 3];
  face[0] = a;
  face[1] = b;
  face[2] = c;
}

// Consumes the lists filled since begin, so calling it again without a new begin leaves the
// measurer empty.
void TriangleMeshMeasurer::build() {
  std::vector<Node>().swap(nodes);
  std::vector<Triangle>().swap(triangles);
  try {
    std::vector<Triangle> kept;
    kept.reserve(faces.size() / 3);
    const int64_t vertexCount = int64_t(vertices.size());
    for (size_t f = 0; f + 2 < faces.size(); f += 3) {
      const int32_t* face = &faces[f];
      bool valid = true;
      for (int k = 0; k < 3; ++k) {
        // The range tests must come before finite3, which reads the vertex; the short-circuit
        // keeps a bad index from reaching the list.
        if (face[k] < 0 || face[k] >= vertexCount || !finite3(&vertices[size_t(face[k])].x)) valid = false;
      }
      if (!valid) continue;
      const Vec3& a = vertices[size_t(face[0])];
      const Vec3& b = vertices[size_t(face[1])];
      const Vec3& c = vertices[size_t(face[2])];
      // A triangle without area has no face of its own; its edges belong to the neighbouring triangles, and
      // leaving it out keeps the nearest-point formulas free of divisions by zero.
      const double ab[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
      const double ac[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
      const double cx = ab[1] * ac[2] - ab[2] * ac[1];
      const double cy = ab[2] * ac[0] - ab[0] * ac[2];
      const double cz = ab[0] * ac[1] - ab[1] * ac[0];
      if (cx * cx + cy * cy + cz * cz == 0.0) continue;
      kept.push_back(Triangle{a, b, c});
    }
    // From here on only the kept copies are needed, so the input is released before the tree takes
    // memory of its own.
    std::vector<Vec3>().swap(vertices);
    std::vector<int32_t>().swap(faces);
    if (kept.empty()) return;

    // The build reorders these small records instead of the triangles; each one remembers its
    // triangle by index into kept.
    std::vector<BuildItem> items(kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
      const Triangle& t = kept[i];
      BuildItem& item = items[i];
      item.lo[0] = std::min({t.a.x, t.b.x, t.c.x}), item.hi[0] = std::max({t.a.x, t.b.x, t.c.x});
      item.lo[1] = std::min({t.a.y, t.b.y, t.c.y}), item.hi[1] = std::max({t.a.y, t.b.y, t.c.y});
      item.lo[2] = std::min({t.a.z, t.b.z, t.c.z}), item.hi[2] = std::max({t.a.z, t.b.z, t.c.z});
      for (int axis = 0; axis < 3; ++axis) item.centre[axis] = (item.lo[axis] + item.hi[axis]) * 0.5f;
      item.triangle = int32_t(i);
    }
    // This is only an estimate of the node count. The vector may still grow during the build, so
    // buildNode addresses nodes by index and never holds a reference across a push.
    nodes.reserve(2 * (kept.size() / kLeafSize + 1));
    triangles.reserve(kept.size());
    // The root must be node 0, where every search starts.
    nodes.push_back(Node{});
    buildNode(0, items, 0, int32_t(items.size()), 0, kept);

    // The bounds are copied before the boxes are widened below, so getBoundingBox reports the
    // mesh's own extent.
    const Node& root = nodes[0];
    for (int axis = 0; axis < 3; ++axis) {
      bounds[axis] = root.lo[axis];
      bounds[3 + axis] = root.hi[axis];
    }
    // Boxes grow by a hair so that a ray along a face lying in a box's side still enters the box.
    float extent = 0.0f;
    for (int axis = 0; axis < 3; ++axis) extent = std::max(extent, root.hi[axis] - root.lo[axis]);
    // A mesh 100 units wide gets a margin of 1e-4. The lower limit keeps the margin above zero for
    // extremely small meshes.
    const float margin = std::max(extent * 1e-6f, 1e-30f);
    for (Node& node : nodes) {
      for (int axis = 0; axis < 3; ++axis) {
        node.lo[axis] -= margin;
        node.hi[axis] += margin;
      }
    }
  } catch (const std::bad_alloc&) {
    // A half-built tree must not be searched, so everything is dropped and isReady answers false.
    clear();
  }
}

// Fills the node for items[begin, end) and recurses. A leaf has count > 0 and first pointing into
// triangles; an inner node has count 0 and first pointing at the left of two adjacent children.
// Both sides of a split are non-empty, so a count of 0 cannot mean an empty leaf.
void TriangleMeshMeasurer::buildNode(int32_t node, std::vector<BuildItem>& items, int32_t begin, int32_t end,
                                     int depth, const std::vector<Triangle>& unordered) {
  Node box;
  float centreLo[3] = {kEmptyBox, kEmptyBox, kEmptyBox};
  float centreHi[3] = {-kEmptyBox, -kEmptyBox, -kEmptyBox};
  for (int axis = 0; axis < 3; ++axis) {
    box.lo[axis] = kEmptyBox;
    box.hi[axis] = -kEmptyBox;
  }
  for (int32_t i = begin; i < end; ++i) {
    const BuildItem& item = items[size_t(i)];
    for (int axis = 0; axis < 3; ++axis) {
      box.lo[axis] = std::min(box.lo[axis], item.lo[axis]);
      box.hi[axis] = std::max(box.hi[axis], item.hi[axis]);
      centreLo[axis] = std::min(centreLo[axis], item.centre[axis]);
      centreHi[axis] = std::max(centreHi[axis], item.centre[axis]);
    }
  }
  const int32_t count = end - begin;
  if (count <= kLeafSize) {
    box.first = int32_t(triangles.size());
    box.count = count;
    // Triangles are copied in leaf order, so each leaf's triangles are one contiguous run.
    for (int32_t i = begin; i < end; ++i) triangles.push_back(unordered[size_t(items[size_t(i)].triangle)]);
    nodes[size_t(node)] = box;
    return;
  }

  // Binned surface-area split: the plane that minimises (area x triangles) summed over both sides, which
  // keeps boxes tight and so the pruned searches short.
  struct Bin {
    float lo[3] = {kEmptyBox, kEmptyBox, kEmptyBox};
    float hi[3] = {-kEmptyBox, -kEmptyBox, -kEmptyBox};
    int32_t count = 0;
    // Growing by an empty bin's inverted box changes nothing, so the sweeps need no special case
    // for it.
    void grow(const float* l, const float* h) {
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], l[a]);
        hi[a] = std::max(hi[a], h[a]);
      }
    }
    // Half the surface area is enough, because a constant factor does not change which plane is
    // cheapest. The count test matters: an inverted box has negative sides whose products are
    // positive and huge.
    float area() const {
      if (count == 0) return 0.0f;
      const float x = hi[0] - lo[0], y = hi[1] - lo[1], z = hi[2] - lo[2];
      return x * y + y * z + z * x;
    }
  };
  int bestAxis = -1, bestSplit = 0;
  float bestCost = INFINITY;
  if (depth < kMaxSahDepth) {
    for (int axis = 0; axis < 3; ++axis) {
      const float extent = centreHi[axis] - centreLo[axis];
      // An axis on which all centres coincide cannot separate them and would divide by zero. If
      // all three are skipped, bestAxis stays -1 and the list is halved.
      if (!(extent > 0.0f)) continue;
      const float scale = float(kBins) / extent;
      Bin bins[kBins];
      for (int32_t i = begin; i < end; ++i) {
        const BuildItem& item = items[size_t(i)];
        // With an extent of 6 the scale is 2, so a centre 2.6 from the low end falls in bin 5. The
        // one at the far end computes to 12 and is clamped to 11.
        const int b = std::min(kBins - 1, int((item.centre[axis] - centreLo[axis]) * scale));
        bins[b].grow(item.lo, item.hi);
        ++bins[b].count;
      }
      // Areas and counts to the right of each plane, then a sweep from the left.
      float rightArea[kBins];
      int32_t rightCount[kBins];
      Bin right;
      // Entry b covers bins b to 11. Entry 0 is left unset, as the sweep below reads only from b +
      // 1.
      for (int b = kBins - 1; b > 0; --b) {
        right.grow(bins[b].lo, bins[b].hi);
        right.count += bins[b].count;
        rightArea[b] = right.area();
        rightCount[b] = right.count;
      }
      Bin left;
      for (int b = 0; b + 1 < kBins; ++b) {
        left.grow(bins[b].lo, bins[b].hi);
        left.count += bins[b].count;
        // A plane with nothing on one side would give a child without triangles and make no
        // progress.
        if (left.count == 0 || rightCount[b + 1] == 0) continue;
        const float cost = left.area() * float(left.count) + rightArea[b + 1] * float(rightCount[b + 1]);
        // An infinite or NaN cost fails this comparison, so if no plane has a finite cost the list
        // is halved.
        if (cost < bestCost) {
          bestCost = cost;
          bestAxis = axis;
          bestSplit = b;
        }
      }
    }
  }
  int32_t mid;
  if (bestAxis >= 0) {
    const int axis = bestAxis;
    const float lo = centreLo[axis];
    // The bin formula must match the one used for counting exactly. Otherwise triangles could
    // change sides and leave a child empty.
    const float scale = float(kBins) / (centreHi[axis] - centreLo[axis]);
    const auto split = std::partition(items.begin() + begin, items.begin() + end, [&](const BuildItem& item) {
      return std::min(kBins - 1, int((item.centre[axis] - lo) * scale)) <= bestSplit;
    });
    mid = int32_t(split - items.begin());
  } else {
    // All centres in one place, or deep enough to stop trusting the cost: halve the list along the widest
    // axis, which bounds the depth by log2 of the count.
    int axis = 0;
    for (int a = 1; a < 3; ++a) {
      if (centreHi[a] - centreLo[a] > centreHi[axis] - centreLo[axis]) axis = a;
    }
    // Five items split into two and three; more than kLeafSize items always leave both halves
    // non-empty.
    mid = begin + count / 2;
    std::nth_element(
        items.begin() + begin, items.begin() + mid, items.begin() + end,
        [axis](const BuildItem& x, const BuildItem& y) { return x.centre[axis] < y.centre[axis]; });
  }
  // Both children are added before either recursion, so the right one is always at first + 1,
  // which the searches rely on.
  const int32_t children = int32_t(nodes.size());
  box.first = children;
  box.count = 0;
  nodes[size_t(node)] = box;
  nodes.push_back(Node{});
  nodes.push_back(Node{});
  // Each call reorders only its own part of items, so the two ranges do not disturb each other.
  buildNode(children, items, begin, mid, depth + 1, unordered);
  buildNode(children + 1, items, mid, end, depth + 1, unordered);
}

// Finds the nearest surface point no farther than limit and writes the vector from position to it,
// plus its distance; either output may be null. A negative or NaN limit, a non-finite position, an
// empty tree or no surface within reach gives kNothing with zeroed outputs.
int TriangleMeshMeasurer::query(const float position[3], float limit, int flags, float vector[3],
                                float* distance) const {
  auto answer = [&](int code, float vx, float vy, float vz, float d) {
    if (vector != nullptr) {
      vector[0] = vx;
      vector[1] = vy;
      vector[2] = vz;
    }
    if (distance != nullptr) *distance = d;
    return code;
  };
  if (nodes.empty() || position == nullptr || !(limit >= 0.0f) || !finite3(position))
    return answer(kNothing, 0.0f, 0.0f, 0.0f, 0.0f);

  const float p[3] = {position[0], position[1], position[2]};
  // Everything is compared as squared distance, so a limit of 3 starts as 9. This value is the
  // search radius and shrinks with each nearer hit.
  float best = limit * limit;
  bool found = false;
  float nearest[3] = {0.0f, 0.0f, 0.0f};

  // Each entry carries its box's distance, so that a box found too far meanwhile is dropped unopened.
  struct Entry {
    int32_t node;
    float distanceSq;
  };
  Entry stack[kStackSize];
  int top = 0;
  stack[top++] = Entry{0, boxDistanceSq(nodes[0].lo, nodes[0].hi, p)};
  while (top > 0) {
    const Entry entry = stack[--top];
    // Equality is let through, so that a surface exactly at the limit is still found.
    if (entry.distanceSq > best) continue;
    const Node& node = nodes[size_t(entry.node)];
    if (node.count > 0) {
      for (int32_t i = node.first; i < node.first + node.count; ++i) {
        const Triangle& t = triangles[size_t(i)];
        // The triangle's own box first: a cheap bound that spares most triangles of a leaf the exact test.
        const float lo[3] = {std::min({t.a.x, t.b.x, t.c.x}), std::min({t.a.y, t.b.y, t.c.y}),
                             std::min({t.a.z, t.b.z, t.c.z})};
        const float hi[3] = {std::max({t.a.x, t.b.x, t.c.x}), std::max({t.a.y, t.b.y, t.c.y}),
                             std::max({t.a.z, t.b.z, t.c.z})};
        if (boxDistanceSq(lo, hi, p) > best) continue;
        // Nearest point of the triangle by its Voronoi regions (vertices, edges, face).
        const float ab[3] = {t.b.x - t.a.x, t.b.y - t.a.y, t.b.z - t.a.z};
        const float ac[3] = {t.c.x - t.a.x, t.c.y - t.a.y, t.c.z - t.a.z};
        const float ap[3] = {p[0] - t.a.x, p[1] - t.a.y, p[2] - t.a.z};
        float q[3];
        // d1 to d6 project p onto the edges ab and ac, measured from a, b and c in turn. Their
        // signs tell which region p lies in.
        const float d1 = ab[0] * ap[0] + ab[1] * ap[1] + ab[2] * ap[2];
        const float d2 = ac[0] * ap[0] + ac[1] * ap[1] + ac[2] * ap[2];
        const float bp[3] = {p[0] - t.b.x, p[1] - t.b.y, p[2] - t.b.z};
        const float d3 = ab[0] * bp[0] + ab[1] * bp[1] + ab[2] * bp[2];
        const float d4 = ac[0] * bp[0] + ac[1] * bp[1] + ac[2] * bp[2];
        const float cp[3] = {p[0] - t.c.x, p[1] - t.c.y, p[2] - t.c.z};
        const float d5 = ab[0] * cp[0] + ab[1] * cp[1] + ab[2] * cp[2];
        const float d6 = ac[0] * cp[0] + ac[1] * cp[1] + ac[2] * cp[2];
        // These are the unscaled weights of c, b and a; one that is not positive puts p beyond the
        // opposite edge. For a = (0,0,0), b = (4,0,0), c = (0,4,0) and p = (1,1,2) they are 64, 64
        // and 128, so v = w = 0.25 and the nearest point is (1,1,0).
        const float vc = d1 * d4 - d3 * d2;
        const float vb = d5 * d2 - d1 * d6;
        const float va = d3 * d6 - d5 * d4;
        if (d1 <= 0.0f && d2 <= 0.0f) {
          q[0] = t.a.x, q[1] = t.a.y, q[2] = t.a.z;
        } else if (d3 >= 0.0f && d4 <= d3) {
          q[0] = t.b.x, q[1] = t.b.y, q[2] = t.b.z;
        } else if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) {
          // d1 - d3 is the squared length of ab. With the same triangle and p = (1,-1,0), d1 = 4
          // and d3 = -12, so v = 0.25 and the point is (1,0,0).
          const float v = d1 / (d1 - d3);
          q[0] = t.a.x + v * ab[0], q[1] = t.a.y + v * ab[1], q[2] = t.a.z + v * ab[2];
        } else if (d6 >= 0.0f && d5 <= d6) {
          q[0] = t.c.x, q[1] = t.c.y, q[2] = t.c.z;
        } else if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) {
          const float w = d2 / (d2 - d6);
          q[0] = t.a.x + w * ac[0], q[1] = t.a.y + w * ac[1], q[2] = t.a.z + w * ac[2];
        } else if (va <= 0.0f && d4 - d3 >= 0.0f && d5 - d6 >= 0.0f) {
          // The same ratio along the edge from b to c, as no edge vector bc was computed above.
          const float w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
          q[0] = t.b.x + w * (t.c.x - t.b.x), q[1] = t.b.y + w * (t.c.y - t.b.y),
          q[2] = t.b.z + w * (t.c.z - t.b.z);
        } else {
          const float sum = va + vb + vc;
          // Rounding can leave a sliver triangle without a usable face region: its vertex a stands in.
          const float scale = sum > 0.0f ? 1.0f / sum : 0.0f;
          const float v = vb * scale, w = vc * scale;
          q[0] = t.a.x + ab[0] * v + ac[0] * w;
          q[1] = t.a.y + ab[1] * v + ac[1] * w;
          q[2] = t.a.z + ab[2] * v + ac[2] * w;
        }
        const float dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
        const float d = dx * dx + dy * dy + dz * dz;
        // The first hit may lie exactly at the limit, which also makes a limit of 0 work for a
        // point on the surface. Later hits must be strictly nearer, so ties keep the first one.
        if (d < best || (!found && d <= best)) {
          best = d;
          found = true;
          nearest[0] = q[0], nearest[1] = q[1], nearest[2] = q[2];
        }
      }
      continue;
    }
    // Nearer child on top of the stack, so that it is searched first and narrows the search for the other.
    const Node& left = nodes[size_t(node.first)];
    const Node& right = nodes[size_t(node.first) + 1];
    const float dl = boxDistanceSq(left.lo, left.hi, p);
    const float dr = boxDistanceSq(right.lo, right.hi, p);
    const int32_t near = dl <= dr ? node.first : node.first + 1;
    const int32_t far = dl <= dr ? node.first + 1 : node.first;
    const float dFar = dl <= dr ? dr : dl;
    const float dNear = dl <= dr ? dl : dr;
    // A child beyond the current radius is never stacked. The near child is tested the same way
    // after it.
    if (dFar <= best && top < kStackSize) stack[top++] = Entry{far, dFar};
    if (dNear <= best && top < kStackSize) stack[top++] = Entry{near, dNear};
  }
  if (!found) return answer(kNothing, 0.0f, 0.0f, 0.0f, 0.0f);
  int code = kFound;
  // Classification costs ray casts, so it runs only on request and only after a hit. A point deep
  // inside but farther than limit from the surface therefore returns kNothing, not kInside.
  if ((flags & kClassify) != 0) code = isInside(p) ? kInside : kOutside;
  return answer(code, nearest[0] - p[0], nearest[1] - p[1], nearest[2] - p[2], std::sqrt(best));
}

// Counts the faces hit by the ray from p along d. It returns false as soon as a hit is doubtful,
// with crossings holding only a partial count. d must have unit length, so that s below is a true
// distance, and no zero component, because of the division; the tree must not be empty.
bool TriangleMeshMeasurer::countCrossings(const double p[3], const double d[3], int& crossings) const {
  crossings = 0;
  const double inverse[3] = {1.0 / d[0], 1.0 / d[1], 1.0 / d[2]};
  const Node& root = nodes[0];
  double extent = 0.0;
  for (int axis = 0; axis < 3; ++axis) extent = std::max(extent, double(root.hi[axis]) - root.lo[axis]);
  // A start closer to a face than this is on the surface, where inside and outside are not told apart.
  const double onSurface = extent * 1e-9;

  int32_t stack[kStackSize];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const Node& node = nodes[size_t(stack[--top])];
    // The ray is clipped against the three pairs of box planes. Starting enter at 0 rejects boxes
    // behind p, and min and max sort the two planes whichever way the ray points.
    double enter = 0.0, leave = HUGE_VAL;
    for (int axis = 0; axis < 3; ++axis) {
      const double t1 = (node.lo[axis] - p[axis]) * inverse[axis];
      const double t2 = (node.hi[axis] - p[axis]) * inverse[axis];
      enter = std::max(enter, std::min(t1, t2));
      leave = std::min(leave, std::max(t1, t2));
    }
    if (enter > leave) continue;
    if (node.count == 0) {
      if (top + 2 <= kStackSize) {
        // The order of the children does not matter here, since every crossing has to be counted.
        stack[top++] = node.first;
        stack[top++] = node.first + 1;
      }
      continue;
    }
    for (int32_t i = node.first; i < node.first + node.count; ++i) {
      const Triangle& t = triangles[size_t(i)];
      const double a[3] = {t.a.x, t.a.y, t.a.z};
      const double e1[3] = {double(t.b.x) - a[0], double(t.b.y) - a[1], double(t.b.z) - a[2]};
      const double e2[3] = {double(t.c.x) - a[0], double(t.c.y) - a[1], double(t.c.z) - a[2]};
      // This is the Möller–Trumbore intersection: u and v are the weights of b and c at the hit,
      // and s is the distance along the ray. det keeps its sign, so faces count whichever way they
      // are wound.
      const double pv[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2],
                            d[0] * e2[1] - d[1] * e2[0]};
      const double det = e1[0] * pv[0] + e1[1] * pv[1] + e1[2] * pv[2];
      const double tv[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
      const double qv[3] = {tv[1] * e1[2] - tv[2] * e1[1], tv[2] * e1[0] - tv[0] * e1[2],
                            tv[0] * e1[1] - tv[1] * e1[0]};
      if (det == 0.0) {
        // Parallel to the face: only a start inside the face's plane makes the answer doubtful.
        const double n = qv[0] * e2[0] + qv[1] * e2[1] + qv[2] * e2[2];
        if (std::fabs(n) == 0.0) return false;
        continue;
      }
      const double inv = 1.0 / det;
      const double u = (tv[0] * pv[0] + tv[1] * pv[1] + tv[2] * pv[2]) * inv;
      if (u < -kEdgeMargin || u > 1.0 + kEdgeMargin) continue;
      const double v = (d[0] * qv[0] + d[1] * qv[1] + d[2] * qv[2]) * inv;
      if (v < -kEdgeMargin || u + v > 1.0 + kEdgeMargin) continue;
      const double s = (e2[0] * qv[0] + e2[1] * qv[1] + e2[2] * qv[2]) * inv;
      // Hits behind the start do not belong to the ray.
      if (s < -onSurface) continue;
      if (s <= onSurface) return false;
      // Neighbouring triangles share this edge or vertex, so one crossing could be counted twice
      // and flip the parity. The caller tries another direction instead.
      if (u < kEdgeMargin || v < kEdgeMargin || u + v > 1.0 - kEdgeMargin) return false;
      ++crossings;
    }
  }
  return true;
}

// An odd number of crossings means inside, which presumes a closed surface. Further directions are
// tried only while the previous one was doubtful.
bool TriangleMeshMeasurer::isInside(const float position[3]) const {
  if (nodes.empty() || position == nullptr || !finite3(position)) return false;
  const Node& root = nodes[0];
  for (int axis = 0; axis < 3; ++axis) {
    // A point outside the root box cannot be inside the mesh, so no ray is needed.
    if (position[axis] < root.lo[axis] || position[axis] > root.hi[axis]) return false;
  }
  const double p[3] = {position[0], position[1], position[2]};
  int crossings = 0;
  for (int ray = 0; ray < kRayCount; ++ray) {
    const double* d = kRayDirections[ray];
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double unit[3] = {d[0] / length, d[1] / length, d[2] / length};
    if (countCrossings(p, unit, crossings)) return (crossings & 1) != 0;
  }
  // Every ray grazed something (a start on the surface): the last count decides.
  return (crossings & 1) != 0;
}

// Writes the low x, y, z and then the high x, y, z. With no mesh the box is inverted, so a caller
// merging boxes by min and max is not affected by it.
void TriangleMeshMeasurer::getBoundingBox(float box[6]) const {
  if (box == nullptr) return;
  if (nodes.empty()) {
    box[0] = box[1] = box[2] = kEmptyBox;
    box[3] = box[4] = box[5] = -kEmptyBox;
    return;
  }
  for (int k = 0; k < 6; ++k) box[k] = bounds[k];
}
