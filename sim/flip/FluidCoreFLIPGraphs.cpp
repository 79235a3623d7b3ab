// Neighbour graphs of a particle system from its kd-tree: per particle of a job's range the nearby earlier
// particles, in one compact list per job.
#include <algorithm>

#include "sim/flip/FluidCoreFLIP.h"

using KYXUtils::Job;
using KYXUtils::KyxKDTree;

// Leaves n zeroed offsets and counts and an empty neighbour list with room reserved. A negative
// capacity asks for the default of six entries per particle. A failure stops the solver if one is
// given.
bool ParticleGraph::prepare(FluidCoreFLIP* solver, int64_t n, int64_t capacity) {
  if (capacity < 0) capacity = 6 * n;
  neighbours.setSize(0);
  int64_t room = std::max<int64_t>(capacity, 1);
  bool ok =
      offsets.setSize(n, nullptr, true) && counts.setSize(n, nullptr, true) && neighbours.reserve(room, true);
  if (ok) {
    std::fill(offsets.begin(), offsets.end(), 0);
    std::fill(counts.begin(), counts.end(), 0);
  } else if (solver != nullptr) {
    solver->outOfMemoryStop(true);
  }
  return ok;
}

// Needs the system's tree to be built already. All jobs must call it, since it ends in a barrier,
// which is reached after a failure too.
bool SystemFLIPBase::buildGraphByTree(Job* job, ParticleGraph& g, int64_t capacity) {
  const int64_t begin = job->begin, end = std::min(job->end, getCount());
  const int64_t range = std::max<int64_t>(end - begin, 0);
  constexpr int kMostNeighbours = 128;
  if (g.prepare(solver, range, capacity)) {
    const bool sized = hasChannel(ChSize);
    KyxKDTree::PT found[kMostNeighbours];
    PrtOrder order;
    for (int64_t i = begin; i < end && !solver->stopped(); ++i) {
      const int64_t local = i - begin;
      float radius = relax.radius;
      int limit = relax.maxNeighbours;
      // A negative radius asks for a search range by particle size.
      if (radius < 0.0f) {
        const float s = sized ? slots[ChSize].data[i] : 0.0f;
        if (relax.restSize <= s) {
          // Larger particles may touch more small ones: size 1 and a rest size of 0.5 give floor(6
          // / 0.51) + 1 = 12 neighbours within 1.5.
          limit = std::min(int(std::floor(s * 6.0f / (relax.restSize + 0.01f))) + 1, kMostNeighbours);
          radius = s + relax.restSize;
        } else {
          limit = 6;
          radius = 2.0f * s;
        }
      }
      // Keeps the answer within the fixed array on the stack.
      limit = std::clamp(limit, 0, kMostNeighbours);
      order.s = int32_t(i);
      const float* p = getPosition(i);
      const int n = tree.findNearest({p[0], p[1], p[2]}, found, limit, radius, &order);
      // The search answers in no particular order; ascending indices make the graph the same every run.
      std::sort(found, found + n,
                [](const KyxKDTree::PT& a, const KyxKDTree::PT& b) { return a.index < b.index; });
      // Offsets and counts are indexed from the start of the job's range, not by particle index.
      g.offsets.data[local] = int32_t(g.neighbours.count);
      int32_t kept = 0;
      for (int k = 0; k < n; ++k) {
        // A system may turn down pairs, as group levels do without a common member, so kept can be
        // less than n.
        if (!acceptsNeighbour(i, found[k].index)) continue;
        if (!g.neighbours.append(found[k].index)) {
          solver->outOfMemoryStop(true);
          break;
        }
        ++kept;
      }
      g.counts.data[local] = kept;
    }
  }
  solver->barrier();
  return !solver->stopped();
}
