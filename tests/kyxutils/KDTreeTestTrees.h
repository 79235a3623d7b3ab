// Small KD-tree subclasses over vectors of points, boxes and parallelepipeds, for the tree tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "kyxutils/KyxKDTree.h"
#include "kyxutils/KyxParallel.h"
#include "lmutils/base/WinThreadManager.h"

namespace KyxTest {

using KYXUtils::KyxKDTree;
using LmUtils::Box;
using LmUtils::Transform;
using LmUtils::Vector;

inline Vector vec(float x, float y, float z) {
  return {x, y, z};
}

inline float distSq(const Vector& a, const Vector& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

inline bool isEmptyBox(const Box& b) {
  return b.pmin.x == 1e20f && b.pmin.y == 1e20f && b.pmin.z == 1e20f && b.pmax.x == -1e20f &&
         b.pmax.y == -1e20f && b.pmax.z == -1e20f;
}

inline std::vector<Vector> randomPoints(int n, uint32_t seed, float extent = 100.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-extent, extent);
  std::vector<Vector> points(static_cast<size_t>(n));
  for (Vector& p : points) p = {u(rng), u(rng), u(rng)};
  return points;
}

// Ray against a box by slabs; the hit parameter of the entry face, or of the exit face from inside.
inline int slabHit(const Box& b, KyxKDTree::Ray& ray) {
  double t0 = ray.tmin, t1 = ray.tmax;
  double enter = -1e30, leave = 1e30;
  const float* o = &ray.origin.x;
  const float* d = &ray.direction.x;
  const float* lo = &b.pmin.x;
  const float* hi = &b.pmax.x;
  for (int a = 0; a < 3; ++a) {
    if (d[a] == 0) {
      if (o[a] < lo[a] || o[a] > hi[a]) return 0;
      continue;
    }
    double ta = (lo[a] - o[a]) / double(d[a]);
    double tb = (hi[a] - o[a]) / double(d[a]);
    if (ta > tb) std::swap(ta, tb);
    enter = std::max(enter, ta);
    leave = std::min(leave, tb);
  }
  if (enter > leave) return 0;
  if (enter >= t0 && enter <= t1) {
    ray.tmax = float(enter);
    return 1;
  }
  if (enter < t0 && leave >= t0 && leave <= t1) {
    ray.tmax = float(leave);
    return 2;
  }
  return 0;
}

// Points known by their centres only.
class PointTree : public KyxKDTree {
 public:
  explicit PointTree(std::vector<Vector> p = {}) : points(std::move(p)) {}
  Vector getObjectCenter(int index) override { return points[size_t(index)]; }
  std::vector<Vector> points;
};

// Boxes, hit by rays as solid boxes.
class BoxTree : public KyxKDTree {
 public:
  explicit BoxTree(std::vector<Box> b = {}) : boxes(std::move(b)) {}
  void getObjectBox(int index, Box& out) override { out = boxes[size_t(index)]; }
  int intersectObject(int index, Ray& ray, float /*param*/) override {
    return slabHit(boxes[size_t(index)], ray);
  }
  std::vector<Box> boxes;
};

// Parallelepipeds given by transforms; their centres are the offsets.
class BlurTree : public KyxKDTree {
 public:
  explicit BlurTree(std::vector<Transform> t = {}) : transforms(std::move(t)) {}
  void getObjectTransform(int index, Transform& out) override { out = transforms[size_t(index)]; }
  Vector getObjectCenter(int index) override { return transforms[size_t(index)].offset; }
  std::vector<Transform> transforms;
};

// Every node of a tree with its level, depth first (lower child first).
inline void forEachNode(KyxKDTree::KDNode* node, int level,
                        const std::function<void(KyxKDTree::KDNode*, int)>& visit) {
  visit(node, level);
  if (!node->isLeaf()) {
    forEachNode(node->child(0), level + 1, visit);
    forEachNode(node->child(1), level + 1, visit);
  }
}

// Object indices of all leaves, with repetitions.
inline std::vector<int> leafEntries(KyxKDTree& tree) {
  std::vector<int> entries;
  forEachNode(&tree.root, 0, [&](KyxKDTree::KDNode* node, int) {
    if (node->isLeaf()) entries.insert(entries.end(), node->indices(), node->indices() + node->count);
  });
  return entries;
}

// Installs a global thread manager for the life of the object, as the plug-in's DLL attach does.
class GlobalThreads {
 public:
  GlobalThreads() : manager(new LmUtils::WinThreadManager()) { KYXUtils::setGlobalThreadManager(manager); }
  ~GlobalThreads() {
    KYXUtils::releaseGlobalThreadManager();
    delete manager;
  }
  GlobalThreads(const GlobalThreads&) = delete;
  GlobalThreads& operator=(const GlobalThreads&) = delete;

 private:
  LmUtils::WinThreadManager* manager;
};

}  // namespace KyxTest
