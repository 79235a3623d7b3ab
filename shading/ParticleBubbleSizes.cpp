/*
 * Removes spheres that lie inside larger ones, then pulls the radii of heavily overlapped spheres
 * towards the planes where they meet their neighbours. optimizeSizes runs one parallel job twice
 * over a tree of the sphere centres: pass 0 sets marks, pass 1 sums plane distances into the
 * cachedLight words. Between the passes the marked spheres are dropped, which changes the indices,
 * so the tree has to be built again. The sums become new radii after the second pass, when no job
 * reads them any more.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "kyxutils/Log.h"
#include "lmutils/base/ProgressCallback.h"
#include "shading/ParticleShader.h"

using KYXUtils::Job;
using KYXUtils::KyxArray;
using KYXUtils::KyxKDTree;
using KYXUtils::logMessage;
using LmUtils::Vector;
using PRT = ParticleShaderCommon::PRT;

namespace {

// The sphere centres as point boxes.
class PTree : public KyxKDTree {
 public:
  // Keeps a reference to the array, so any change of its order or positions makes a built tree
  // stale.
  explicit PTree(const KyxArray<PRT>& spheres) : prts(spheres) {}
  void getObjectBox(int index, LmUtils::Box& out) override {
    const float* p = prts[index].position;
    out.pmin = out.pmax = {p[0], p[1], p[2]};
  }
  const KyxArray<PRT>& prts;
};

// Spins until the word was 0. Acquire here and release in unlockWord make one holder's sums
// visible to the next.
void lockWord(int32_t& word) {
  std::atomic_ref<int32_t> lock(word);
  while (lock.exchange(1, std::memory_order_acquire) != 0) {
  }
}
void unlockWord(int32_t& word) { std::atomic_ref<int32_t>(word).exchange(0, std::memory_order_release); }

// Pass 0 marks spheres lying completely inside a larger one; pass 1 accumulates, for every pair of
// intersecting spheres, the plane where they meet.
class OptimizeBubbleSizes : public KYXUtils::KyxParallel {
 public:
  OptimizeBubbleSizes(KyxArray<PRT>* spheres, PTree* treeIn) : prts(spheres), tree(treeIn) {}
  void doParallelJob(Job* job) override;
  const char* getName() override { return "OptimizeBubbleSizes"; }

  KyxArray<PRT>* prts;
  PTree* tree;
  int progressBase = 0;
};

void OptimizeBubbleSizes::doParallelJob(Job* job) {
  KyxArray<PRT>& s = *prts;
  const int pass = job->arg;
  const int J = jobSet != nullptr && jobSet->count > 0 ? jobSet->count : 1;
  const int n = s.count;
  KyxArray<int, int, 0, 1> found;
  int visited = 0;
  // Jobs take every J-th sphere instead of their distributed range, which spreads dense regions
  // over all of them.
  for (int ia = job->index; ia < n; ia += J) {
    PRT& A = s[ia];
    // A marked sphere can be skipped in pass 0: whatever lies inside it also lies inside the
    // sphere enclosing it.
    if (std::atomic_ref<int32_t>(A.enclosed).load(std::memory_order_relaxed) != 0) continue;
    if ((++visited & 4095) == 0) {
      if (isAborted()) return;
      if (job->index == 0) progress.exchange(progressBase + ia);
    }
    const float R = A.radius;
    // Pass 0 needs no more than R, since d + r <= R implies d <= R. Pass 1 ignores pairs whose
    // centres are further apart than 1.2 times the larger radius, even if they touch.
    const float sr = pass == 0 ? R : 1.2f * R;
    // The sphere query takes centres strictly inside; the limit d <= s is applied below.
    tree->collectSphere({A.position[0], A.position[1], A.position[2]}, sr * 1.000001f + 1e-30f, found);
    std::sort(found.begin(), found.end());
    int last = -1;
    for (int ib : found) {
      if (ib == last) continue;  // a point on a split is listed in both leaves
      last = ib;
      if (ib == ia) continue;
      PRT& B = s[ib];
      const float r = B.radius;
      // The larger sphere handles the pair, and the lower index on equal radii. So each pair
      // counts once, and of two identical spheres exactly one is marked.
      if (r > R || (r == R && ib < ia)) continue;
      float d2 = 0.0f;
      for (int c = 0; c < 3; ++c) d2 += (A.position[c] - B.position[c]) * (A.position[c] - B.position[c]);
      const float d = std::sqrt(d2);
      if (d > sr) continue;
      if (pass == 0) {
        std::atomic_ref<int32_t> mark(B.enclosed);
        if (mark.load(std::memory_order_relaxed) != 0) continue;
        if (d + r <= R) mark.store(1, std::memory_order_relaxed);
        continue;
      }
      // Skips separate and nested pairs. As r <= R, coinciding centres also end here, so the
      // division by d below has d > 0.
      if (d > R + r || R >= r + d) continue;
      // Law of cosines: p is the distance from A to the plane and w the squared radius of the
      // circle where the spheres meet. R = 5, r = 4, d = 5 give cosA = 0.68, p = 3.4, w = 13.44
      // and q = 1.6. q turns negative when the plane lies beyond B's centre.
      const float cosA = (R * R + d * d - r * r) / (2.0f * R * d);
      const float p = std::max(R * cosA, 0.0f);
      const float w = std::max(1.0f - cosA * cosA, 0.0f) * R * R;
      const float q = d - p;
      // One lock is released before the other is taken, so two jobs cannot block each other.
      lockWord(A.lock);
      A.cachedLight[0] += w;
      A.cachedLight[1] += p * w;
      unlockWord(A.lock);
      lockWord(B.lock);
      B.cachedLight[0] += w;
      B.cachedLight[1] += q * w;
      unlockWord(B.lock);
    }
  }
}

// Fills the gap with the last element, so the order changes. An index past the end is ignored,
// which lets empty optional arrays through.
template <class T>
void removeAt(KyxArray<T>& a, int i) {
  if (a.count == 0 || i >= a.count) return;
  a[i] = a[a.count - 1];
  a.setSize(a.count - 1, nullptr, true);
}

}  // namespace

void ParticleShaderCommon::optimizeSizes(LmUtils::ProgressCallback* callback, int threads) {
  const int n = prts.count;
  // The first pass visits n spheres and the second as many as remain: 2n until the removal tells.
  if (callback != nullptr) callback->setTotal(int(std::min<int64_t>(2 * int64_t(n), INT32_MAX)));
  PTree tree(prts);
  if (!tree.build(n, false, true, false)) {
    stopFlag.store(1);
    logMessage(2, "ParticleShaderCommon::optimizeSizes 1 out of memory\n");
    return;
  }
  OptimizeBubbleSizes job(&prts, &tree);
  job.createJobs(nullptr, threads, nullptr, nullptr);
  job.distributeRange(n);
  job.run(0, callback);
  tree.clear();
  if (job.isAborted()) return;

  // Runs backwards, so the element moved into the gap has already been checked. The same index is
  // removed from all three arrays to keep them matched.
  for (int i = prts.count - 1; i >= 0; --i) {
    if (prts[i].enclosed == 0) continue;
    removeAt(prts, i);
    removeAt(velocities, i);
    removeAt(negativeDisplacements, i);
  }
  // Seeds the sums with the sphere's own radius at weight radiusSq, so the average starts from the
  // present size.
  for (PRT& p : prts) {
    p.enclosed = 0;
    p.lock = 0;
    p.cachedLight[0] = p.radiusSq;
    p.cachedLight[1] = p.radiusSq * p.radius;
  }
  const int c = prts.count;
  if (callback != nullptr) callback->setTotal(int(std::min<int64_t>(int64_t(n) + c, INT32_MAX)));
  if (!tree.build(c, false, true, false)) {
    stopFlag.store(1);
    logMessage(2, "ParticleShaderCommon::optimizeSizes 2 out of memory\n");
    return;
  }
  job.progressBase = c;
  job.distributeRange(c);
  job.run(1, callback);
  tree.clear();
  if (job.isAborted()) return;

  for (PRT& p : prts) {
    const float weightSum = p.cachedLight[0];
    const float weightedRadiusSum = p.cachedLight[1];
    // Each neighbour weighs at most about radiusSq, so it takes more than eight to change a
    // sphere. With radius 1, a weight sum of 13.5 and an average distance of 0.8, f is 0.5 and the
    // new radius 0.9.
    if (weightSum > 9.0f * p.radiusSq) {
      const float f = std::min(weightSum / (9.0f * p.radiusSq) - 1.0f, 1.0f);
      p.radius = p.radius + (weightedRadiusSum / weightSum - p.radius) * f;
      p.radiusSq = p.radius * p.radius;
    }
    // The words serve the sphere light cache from here on.
    p.cachedLight[0] = p.cachedLight[1] = 0.0f;
  }
}
