// The product's spatial index over numbered objects.
//
// A subclass tells the tree about its objects only through the virtual callbacks (box, centre, distance,
// oriented extent, ray intersection...); the tree keeps object numbers 0 .. n-1. It is made in one of four
// ways:
// - box mode: build() over objects with boxes; an object straddling a split is listed in both children;
// - points mode: build() over point-like objects; every object lies in exactly one leaf and the leaves refer
//   into one shared permutation array (pointOrder);
// - motion-blur mode: build() over parallelepipeds (getObjectTransform), with an extra oblique split plane
//   along the objects' dominant direction;
// - insertion: init(), then root.addObject() one object at a time.
// Building may divide the upper levels in parallel on the global thread manager. Nodes and the leaf index
// lists of box and motion-blur trees live in pooled blocks owned by the tree, so a built tree is a handful of
// large allocations.
//
// A finished tree can be queried from several threads at once (each with its own Ray, Cone, result arrays and
// controls); it must not be queried while it is built, cleared or filled by insertion.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "lmutils/base/CriticalSection.h"
#include "lmutils/base/MathTypes.h"
#include "lmutils/base/ThreadManager.h"
#include "platform/win32/Windows.h"

namespace KYXUtils {

class KyxKDTree {
 public:
  // Values of modeFlags.
  static constexpr uint32_t kModeMotionBlur = 1;
  static constexpr uint32_t kModePoints = 2;
  static constexpr uint32_t kModeBuilt = 4;
  static constexpr uint32_t kModeAborted = 8;
  // Values of status.
  static constexpr uint32_t kStatusDropped = 1;
  static constexpr uint32_t kStatusOutOfMemory = 2;

  static constexpr int kNodeBlockSize = 0x20000;
  static constexpr int kIndexBlockSize = 0x100000;
  // Progress value of a whole tree.
  static constexpr int kProgressTotal = 0x10000;

  // A ray of the queries; the queries may shorten tmax.
  struct Ray {
    float tmin;
    float tmax;
    LmUtils::Vector origin;
    LmUtils::Vector direction;
    // Per component 1 / direction, clamped to [-1e18, 1e18].
    LmUtils::Vector invDirection;

    // Fills invDirection from direction.
    void computeInverseDirection();
  };

  // A cone around a ray: radius(t) = radius0 + radiusSlope * t.
  struct Cone : Ray {
    float radius0;
    float radiusSlope;
    // 1 / (squared length of direction): turns a dot product with the direction into a ray parameter.
    float paramScale;
  };

  // One k-nearest result.
  struct PT {
    int32_t index;
    float distSq;
  };

  // The caller's hooks into a query: watch the leaves entered, exclude objects, accept or reject candidates.
  class TraverseControl {
   public:
    virtual ~TraverseControl() = default;
    // A query entered a leaf whose box passed its test.
    virtual void enterLeaf() {}
    // True excludes the object from the query.
    virtual bool skip(int /*index*/) { return false; }
    // A candidate that passed the query's own test. Sphere query: (index, squared distance, 0), true stops
    // the query. Ray query: (index, hit parameter, hit type), true rejects the hit. Cone query: (index, ray
    // parameter, -1), true rejects the candidate.
    virtual bool found(int /*index*/, float /*value*/, int /*hitType*/) { return false; }
  };

  // Excludes one object.
  class Skip : public TraverseControl {
   public:
    explicit Skip(int skipIndex = -1) : index(skipIndex) {}
    bool skip(int i) override { return i == index; }
    int32_t index;
  };

  // Rejects hits from outside, so that ray queries keep only hits of hit type 2 (from inside).
  class OutFilter : public TraverseControl {
   public:
    bool found(int /*index*/, float /*value*/, int hitType) override { return hitType == 1; }
  };

  // Counts the calls of a query.
  class Statistics : public TraverseControl {
   public:
    void enterLeaf() override { ++leavesEntered; }
    bool skip(int /*index*/) override {
      ++skipCalls;
      return false;
    }
    bool found(int /*index*/, float /*value*/, int /*hitType*/) override {
      ++foundCalls;
      return false;
    }
    int32_t foundCalls = 0;
    int32_t leavesEntered = 0;
    int32_t skipCalls = 0;
  };

  struct NearestSearch;

  struct KDNode {
    // A new node is an empty leaf with the empty box.
    KDNode();
    ~KDNode() { clear(); }
    KDNode(const KDNode&) = delete;
    KDNode& operator=(const KDNode&) = delete;

    // Frees an owned index list of a leaf and makes the node a leaf with no entries.
    void clear();

    bool isLeaf() const { return axis < 0; }
    int32_t* indices() const { return static_cast<int32_t*>(data); }
    // Child 0 is the lower child, 1 the upper one; they lie next to each other.
    KDNode* child(int i) const;

    // Inserts object `index` into the tree prepared by init(); called on the root. False only when memory
    // ran out (status then has kStatusOutOfMemory).
    bool addObject(KyxKDTree& tree, int index);

    void divideInRegularMode(KyxKDTree& tree, int level);
    void divideInPointsMode(KyxKDTree& tree, int level);
    void divideInMotionBlurMode(KyxKDTree& tree, int level);
    // Moves a box-mode or motion-blur leaf's list into the tree's index pool.
    bool moveIndicesToPool(KyxKDTree& tree);

    // Sphere query: found() is called for every object whose centre lies strictly within `radius`; true when
    // found() stopped the query. Serves box-mode, points-mode and inserted trees.
    bool traverseSphere(KyxKDTree& tree, const LmUtils::Vector& centre, float radius,
                        TraverseControl& control);
    // The recursion of KyxKDTree::findNearest.
    void findNearest(KyxKDTree& tree, NearestSearch& search);
    // Nearest accepted hit: its index (-1 when none); ray.tmax ends at the hit parameter and *hitType (when
    // given) receives its hit type.
    int intersectRay(KyxKDTree& tree, Ray& ray, TraverseControl* control, float param, int* hitType);
    // The object whose centre lies inside the cone with the smallest ray parameter in (tmin, tmax]; -1 when
    // none. cone.tmax ends at that parameter.
    int intersectCone(KyxKDTree& tree, Cone& cone, TraverseControl* control);

    // Split coordinate of an axis-aligned split.
    float split;
    // Leaf: entries of its list. Inner node: entries it was divided from (insertion: insertions through it).
    int32_t count;
    // Leaf: the int32 index list. Inner node: the lower of its two adjacent children.
    void* data;
    LmUtils::Box box;
    // -1 leaf; 0, 1, 2 split along x, y, z; 3 oblique plane (motion-blur trees).
    int8_t axis;
    // 1 when the children are MBNodes.
    uint8_t childrenAreMB;
    // 1 when the leaf's list is its own allocation.
    uint8_t ownsIndices;

   private:
    void finishLeaf(KyxKDTree& tree, int level, const char* poolFailure);
    void divideChildren(KyxKDTree& tree, int level);
  };

  struct MBNode : KDNode {
    // A point of the oblique split plane (the mean of the node's object centres) and its normal.
    LmUtils::Vector planePoint;
    LmUtils::Vector planeNormal;
  };

  // Blocks of nodes or indices handed out under a lock and freed together.
  template <class T>
  class BlockPool {
   public:
    static constexpr int kBlockSize = sizeof(T) == sizeof(int32_t) ? kIndexBlockSize : kNodeBlockSize;

    BlockPool() = default;
    ~BlockPool() { freeAll(); }
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // n consecutive elements, null when a block cannot be allocated. A request longer than a block gets a
    // block of its own size.
    T* alloc(int n);
    // Frees every block (node blocks clear their nodes first, freeing owned index lists).
    void freeAll();

    LmUtils::CriticalSection lock;
    KyxArray<T*, int, 0, 1> blocks;
    int32_t used = kBlockSize;
    T* current = nullptr;
  };

  // Divides one subtree on a worker thread of the global thread manager.
  class MTDivide : public LmUtils::ThreadProcedure {
   public:
    MTDivide(KDNode* node, KyxKDTree* tree, int level);
    ~MTDivide() override;
    MTDivide(const MTDivide&) = delete;
    MTDivide& operator=(const MTDivide&) = delete;
    void run(void* data) override;
    const char* getName() override { return "KyxKDTree::MTDivide"; }

    KDNode* node;
    KyxKDTree* tree;
    int32_t level;
    // Manual-reset, set when the division is done.
    HANDLE done;
    int32_t busy;
  };

  // State of one k-nearest search.
  struct NearestSearch {
    LmUtils::Vector p;
    PT* out;
    int k;
    int found;
    int worst;
    float limit;
    TraverseControl* skip;
  };

  KyxKDTree();
  virtual ~KyxKDTree();
  KyxKDTree(const KyxKDTree&) = delete;
  KyxKDTree& operator=(const KyxKDTree&) = delete;

  // The object callbacks. A subclass overrides at least one of getObjectBox and getObjectCenter, which the
  // base defines in terms of each other.
  virtual void getObjectBox(int index, LmUtils::Box& out);
  virtual LmUtils::Vector getObjectCenter(int index);
  virtual float getDistanceSq(int index, const LmUtils::Vector& p);
  // Motion-blur trees: the parallelepiped offset + s0 * c0 + s1 * c1 + s2 * c2, s in [-1, 1], c the columns.
  virtual void getObjectTransform(int index, LmUtils::Transform& out);
  // Intersects the ray for parameters in [tmin, tmax]; on a hit sets ray.tmax to the hit parameter and
  // answers 2 for a hit from inside a closed object, 1 from outside; 0 no hit.
  virtual int intersectObject(int index, Ray& ray, float param);
  virtual LmUtils::Vector getObjectNormal(int index, const Ray& ray);
  // Polled during a build with the progress (out of kProgressTotal); true stops the build.
  virtual bool checkAbort(int progress);
  virtual bool getObjectTriangle(int index, LmUtils::Vector corners[3]);

  // Frees every node and list and leaves an empty tree (the root's box is kept).
  void clear();
  // Builds the tree over objects 0 .. count-1. `points` is ignored with motionBlur. False after running out
  // of memory (the tree is then cleared). An aborted build answers true with kModeAborted set and an
  // incomplete tree.
  bool build(int count, bool motionBlur, bool parallel, bool points);
  // Clears the tree and prepares its root for addObject().
  bool init(bool points);
  // Adds build progress; true when the build is to stop.
  bool addProgress(int amount);

  // Indices of every object whose centre lies strictly within radius of centre. In box mode an object listed
  // in several leaves may appear more than once.
  void collectSphere(const LmUtils::Vector& centre, float radius, KyxArray<int, int, 0, 1>& out);
  // Up to k nearest objects by getDistanceSq within maxDistance, unsorted; answers how many. Only the
  // control's skip() is used; control may be null.
  int findNearest(const LmUtils::Vector& p, PT* out, int k, float maxDistance, TraverseControl* control);
  // The leaf whose cell holds p (a point on a split is located in the lower child).
  KDNode* findLeaf(const LmUtils::Vector& p);
  // True when a ray from p along +z first hits an object from inside (hit type 2).
  bool isPointInside(const LmUtils::Vector& p, float param);

  static bool rayIntersectsBox(const LmUtils::Box& box, const Ray& ray);
  // Conservative: may answer true for a box the cone misses, never false for one it meets.
  static bool coneIntersectsBox(const LmUtils::Box& box, const Cone& cone);

  uint32_t modeFlags;
  MBNode root;
  int32_t* pointOrder;
  uint32_t status;
  LmUtils::CriticalSection progressLock;
  BlockPool<KDNode> nodePool;
  BlockPool<MBNode> mbNodePool;
  BlockPool<int32_t> indexPool;
  int32_t droppedCount;
  int32_t progress;
  int32_t parallelDepth;
  const void* objectData;

 private:
  // Division jobs of a parallel build update these at the same time, so every change is atomic.
  bool isAborted() const;
  void setModeFlag(uint32_t value);
  void setStatus(uint32_t value);
  void addDropped(int n);
  // Divides a node in the mode of the build.
  void divideNode(KDNode* node, int level);
  // Status kStatusOutOfMemory and kModeAborted, plus the log line.
  void failOutOfMemory(const char* message);
  int readProgress();
};

}  // namespace KYXUtils
