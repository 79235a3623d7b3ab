// Neighbour graphs of a particle system, the relaxation that holds neighbours at their rest distances, and
// the hierarchy of coarser group levels that carries the relaxation further than one neighbour per sub-step.
#include <algorithm>
#include <new>
#include <cmath>
#include <cstring>
#include <vector>

#include "kyxutils/Log.h"
#include "sim/flip/FluidCoreFLIP.h"
#include "sim/flip/FlipGroups.h"

using KYXUtils::Job;
using Ch = SimParticleSystemBase;

namespace {

// These bits are tested in relax.options. The particle flags further down are a separate set, so
// 0x20 and 0x40 mean different things in the two groups and must not be mixed.
constexpr uint32_t kWeighted = 0x1;
constexpr uint32_t kContact = 0x2;
constexpr uint32_t kMergeGraphs = 0x4;
constexpr uint32_t kMarkMoved = 0x10;
constexpr uint32_t kAlwaysBlend = 0x20;
constexpr uint32_t kFractionalBlend = 0x40;
// Particle flags read and written by the relaxation.
constexpr uint32_t kDeep = 0x20;
// SystemLiquid::getParticleWeight tests the same bit as a literal 0x40, so the two have to change
// together.
constexpr uint32_t kAnchored = 0x40;
constexpr uint32_t kNearBody = 0x800;
constexpr uint32_t kMoved = 0x2000;
// Tiles of one relaxation at most; wider tiles keep the run correct, only less parallel.
constexpr int64_t kMaxTiles = int64_t(1) << 22;
// The kd-tree search never asks for more neighbours than this with per-particle radii.
constexpr int kMaxTreeNeighbours = 128;

// The result is at least 1 because it serves as an array size and as the stride of the tile loop
// in relaxRange.
int jobCount(FluidCoreFLIP& solver) {
  const KYXUtils::JobSet* set = static_cast<KYXUtils::KyxParallel&>(solver).jobSet;
  return set != nullptr && set->count > 0 ? set->count : 1;
}

// The cell of a coordinate clamped to lo .. hi (not a number: lo).
int32_t clampedCell(float x, int32_t lo, int32_t hi) {
  // Both limits are tested before the cast because converting a float outside the integer range is
  // undefined; the negated comparison is what catches not a number.
  if (!(x >= float(lo))) return lo;
  if (x >= float(hi)) return hi;
  return int32_t(std::floor(x));
}

// The sub-steps of a relaxation value (iterations x dt): its ceiling, 0 for none or not a number, and at most
// kMaxSubSteps, however long the step.
constexpr float kMaxSubSteps = 1e6f;
int32_t subStepsOf(float value) {
  // A value of 2.3 gives 3 sub-steps. The cap is applied before the cast so that a huge or
  // infinite value still fits the integer.
  return value > 0.0f ? int32_t(std::ceil(std::min(value, kMaxSubSteps))) : 0;
}

// Whether a particle of c sub-steps moves in sub-step w of v: every sub-step when c = v, else c of them spread
// evenly.
bool takesPart(int32_t c, int32_t v, int32_t w) {
  if (c <= 0) return false;
  if (c >= v) return true;
  // A particle moves when the running quotient c * w / v steps up. With c = 2 and v = 5 the
  // quotients after each sub-step are 0, 0, 1, 1, 2, so it moves in sub-steps 2 and 4, exactly c
  // times. The 64-bit product is needed because both factors can reach a million.
  return (int64_t(c) * (w + 1)) / v != (int64_t(c) * w) / v;
}

// Direct access to the position, velocity and flag arrays of a system that keeps its own particles (a union
// of systems answers through its members).
struct Access {
  // The raw pointers are taken once, so an Access must not outlive a resize of the system's
  // channels. A channel too short for the particle count stays null here and is reached through
  // the owner's accessors.
  explicit Access(SystemFLIPBase* system) : owner(system) {
    const int64_t n = system->getCount();
    if (dynamic_cast<PGUnion*>(system) != nullptr) return;
    if (system->slots[Ch::ChPosition].count >= 3 * n) positions = system->slots[Ch::ChPosition].data;
    if (system->slots[Ch::ChVelocity].count >= 3 * n) velocities = system->slots[Ch::ChVelocity].data;
    if (system->slots[Ch::ChFlag].count >= n) flags = reinterpret_cast<uint32_t*>(system->slots[Ch::ChFlag].data);
  }
  float* position(int64_t i) const {
    // The relaxation writes positions in place, hence the cast of the read-only accessor's result.
    return positions != nullptr ? positions + 3 * i : const_cast<float*>(owner->getPosition(i));
  }
  float* velocity(int64_t i) const { return velocities != nullptr ? velocities + 3 * i : owner->getVelocity(i); }
  uint32_t* flag(int64_t i) const { return flags != nullptr ? flags + i : owner->getFlags(i); }

  SystemFLIPBase* owner;
  float* positions = nullptr;
  float* velocities = nullptr;
  uint32_t* flags = nullptr;
};

}  // namespace

// n is the length of the job's range, since offsets and counts are indexed from the start of that
// range. Their contents are left for the caller to fill. A negative capacity asks for room for six
// neighbours per particle.
bool ParticleGraph::prepare(FluidCoreFLIP* solver, int64_t n, int64_t capacity) {
  if (!solver->resizeParticleArray(offsets, n) || !solver->resizeParticleArray(counts, n)) return false;
  neighbours.setSize(0);
  distances.setSize(0);
  // Room that cannot be had now is asked for again as the list grows.
  neighbours.reserve(capacity < 0 ? 6 * n : capacity, true);
  return !solver->stopped();
}

// With no order of its own a system makes buildGraphByTree fall back to a plain PrtOrder.
PrtOrder* SystemFLIPBase::getOrder(Job*) {
  return nullptr;
}

// relaxLevelList calls this on a level right after its relaxJob, with the range split over the
// next finer level's particles. The base has no finer level to hand anything to.
void SystemFLIPBase::pushDown(Job*) {}

// The test runs after the tree search has filled its list, so a refused neighbour is not replaced
// by a farther one and the particle ends up with fewer edges.
bool SystemFLIPBase::acceptsNeighbour(int64_t, int64_t) {
  return true;
}

// Builds the edges of the job's range by walking the particle lists of the voxels around each
// particle. An edge is stored once, with the higher of its two indices. A particle outside the
// grid, or a system the lists were not built for, gets an empty list. Rest distances are not
// filled in here.
bool SystemFLIPBase::buildGraphByCells(Job* job, ParticleGraph& g, int maxNeighbours, bool keepFarthest,
                                       float radius) {
  const int64_t count = getCount();
  const int64_t begin = std::min(job->begin, count);
  const int64_t end = std::min(job->end, count);
  if (!g.prepare(solver, std::max<int64_t>(end - begin, 0), -1)) return false;
  // Voxels are two cells wide and one ring of them is searched, so a larger radius would miss
  // neighbours. A particle at 2.0 lies in the voxel 2 .. 4, and the ring begins at 0, just 2 cells
  // below it.
  const float r = std::min(radius, 2.0f);
  const float r2 = r * r;
  const Grid3DFLIP& grid = solver->flipGrid;
  const int32_t* nv = solver->voxelCounts;
  const int64_t voxels = int64_t(nv[0]) * nv[1] * nv[2];
  // The links hold particle indices, so they can be followed only while this system is the bound
  // one and its count still matches. Operations that change the count or order of particles clear
  // the binding through unbind.
  const bool listed = solver->boundSystem.load() == this && grid.particleLinks.count == count &&
                      grid.halfCells.count >= voxels && voxels > 0;
  const int32_t* next = grid.particleLinks.data;
  const VoxelFLIP* cells = grid.halfCells.data;
  // Squared distances of the current particle's stored neighbours, slot for slot, so that choosing
  // an entry to replace needs no positions.
  std::vector<float> kept(size_t(std::max(maxNeighbours, 0)));
  const Access at(this);
  for (int64_t i = begin; i < end; ++i) {
    if (solver->stopped()) return false;
    const int64_t local = i - begin;
    const int64_t offset = g.neighbours.count;
    g.offsets.data[local] = int32_t(offset);
    const float* p = at.position(i);
    int32_t v[3];
    bool inside = listed && maxNeighbours > 0;
    for (int a = 0; a < 3 && inside; ++a) {
      const float f = std::floor(p[a] * 0.5f);
      // The range is tested on the float, before the cast, so far away coordinates and not a
      // number are rejected without an undefined conversion.
      inside = f >= 0.0f && f < float(nv[a]);
      v[a] = inside ? int32_t(f) : 0;
    }
    if (inside) {
      // A voxel of the block whose box lies entirely beyond the radius holds no neighbour.
      auto gap = [&](int a, int32_t c) {
        // Distance along one axis from the particle to the voxel's box, 0 when it lies within.
        // Voxel 2 spans 4 .. 6, so from 3.5 the gap is 0.5 and its square 0.25.
        const float low = 2.0f * float(c) - p[a], high = p[a] - 2.0f * float(c + 1);
        const float d = std::max({low, high, 0.0f});
        return d * d;
      };
      for (int32_t z = std::max(v[2] - 1, 0); z <= std::min(v[2] + 1, nv[2] - 1); ++z) {
        const float gz = gap(2, z);
        for (int32_t y = std::max(v[1] - 1, 0); y <= std::min(v[1] + 1, nv[1] - 1); ++y) {
          const float gy = gz + gap(1, y);
          if (!(gy < r2)) continue;
          for (int32_t x = std::max(v[0] - 1, 0); x <= std::min(v[0] + 1, nv[0] - 1); ++x) {
            if (!(gy + gap(0, x) < r2)) continue;
            const int64_t cell = (int64_t(z) * nv[1] + y) * nv[0] + x;
            for (int64_t j = cells[cell].first; j >= 0 && j < count; j = next[j]) {
              // Skipping equal and higher indices leaves out the particle itself and keeps the
              // edge from being stored from both ends, which would correct it twice per sub-step.
              if (j >= i) continue;
              const float* q = at.position(j);
              const float dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
              const float d2 = dx * dx + dy * dy + dz * dz;
              if (!(d2 < r2)) continue;
              const int64_t stored = g.neighbours.count - offset;
              if (stored < maxNeighbours) {
                if (!g.neighbours.append(int32_t(j))) {
                  solver->outOfMemoryStop(true);
                  return false;
                }
                kept[size_t(stored)] = d2;
                continue;
              }
              // A full list trades its nearest (or its farthest) entry for the candidate.
              int64_t slot = -1;
              // With squared distances 0.1, 0.5 and 0.9 stored and a candidate at 0.4,
              // keepFarthest replaces 0.1 and the other mode replaces 0.9. If no entry qualifies
              // the candidate is dropped.
              for (int64_t k = stored - 1; k >= 0; --k) {
                const float e = kept[size_t(k)];
                if (keepFarthest ? (e < d2 && (slot < 0 || e < kept[size_t(slot)]))
                                 : (e >= d2 && (slot < 0 || e > kept[size_t(slot)])))
                  slot = k;
              }
              if (slot < 0) continue;
              g.neighbours.data[offset + slot] = int32_t(j);
              kept[size_t(slot)] = d2;
            }
          }
        }
      }
    }
    g.counts.data[local] = int32_t(g.neighbours.count - offset);
  }
  return true;
}

// Builds the edges of the job's range from the kd-tree, which has to be built for the current
// positions before this runs. Failures leave the loop with a break instead of returning, so the
// job still reaches the barrier at the end where the other jobs wait.
bool SystemFLIPBase::buildGraphByTree(Job* job, ParticleGraph& g, int64_t capacity) {
  const int64_t count = getCount();
  const int64_t begin = std::min(job->begin, count);
  const int64_t end = std::min(job->end, count);
  bool ok = g.prepare(solver, std::max<int64_t>(end - begin, 0), capacity);
  PrtOrder own;
  PrtOrder* order = getOrder(job);
  if (order == nullptr) order = &own;
  std::vector<KYXUtils::KyxKDTree::PT> found(size_t(std::max(relax.maxNeighbours, kMaxTreeNeighbours)));
  const bool sized = hasChannel(ChSize) && slots[ChSize].count >= count;
  for (int64_t i = begin; i < end && ok; ++i) {
    if (solver->stopped()) {
      ok = false;
      break;
    }
    const int64_t local = i - begin;
    const int64_t offset = g.neighbours.count;
    g.offsets.data[local] = int32_t(offset);
    float radius = relax.radius;
    int limit = relax.maxNeighbours;
    // A negative radius selects a search fitted to each particle's size s. With a rest size of
    // 0.5, s = 1 gives floor(6 / 0.51) + 1 = 12 neighbours within 1.5, while s = 0.25 gives 6
    // neighbours within 0.5.
    if (relax.radius < 0.0f) {
      const float s = sized ? slots[ChSize].data[i] : 1.0f;
      if (relax.restSize <= s) {
        // The added 0.01 keeps the division finite for a rest size of 0, and the limit is applied
        // before the cast to int.
        limit = int(std::min(std::floor(s * 6.0f / (relax.restSize + 0.01f)) + 1.0f, float(kMaxTreeNeighbours)));
        radius = s + relax.restSize;
      } else {
        limit = 6;
        radius = 2.0f * s;
      }
    }
    // The search writes into found, so the limit may not exceed its size.
    limit = std::clamp(limit, 0, int(found.size()));
    // The order compares candidates with s, as SystemFoam::Order::skip does, so it has to be set
    // before each search.
    order->s = int32_t(i);
    const float* p = getPosition(i);
    const int m = limit > 0 ? tree.findNearest(LmUtils::Vector{p[0], p[1], p[2]}, found.data(), limit, radius, order)
                            : 0;
    // The tree answers in its own order; nearest first (then the lower index) keeps graphs alike from run to run.
    std::sort(found.begin(), found.begin() + m, [](const KYXUtils::KyxKDTree::PT& a, const KYXUtils::KyxKDTree::PT& b) {
      return a.distSq != b.distSq ? a.distSq < b.distSq : a.index < b.index;
    });
    for (int k = 0; k < m; ++k) {
      if (!acceptsNeighbour(i, found[size_t(k)].index)) continue;
      if (!g.neighbours.append(found[size_t(k)].index)) {
        solver->outOfMemoryStop(true);
        ok = false;
        break;
      }
    }
    g.counts.data[local] = int32_t(g.neighbours.count - offset);
  }
  if (solver->barrier() || solver->stopped()) return false;
  return ok;
}

// Takes the job's graph from jobGraphs if there are any, otherwise builds one on the stack.
// relaxRange publishes the address of that graph to the other jobs, which is why a finished run
// ends with a barrier before the graph goes out of scope.
void SystemFLIPBase::relaxJob(Job* job) {
  if (jobGraphs.count > 0) {
    if (job->index < jobGraphs.count) {
      relaxRange(job, jobGraphs.data[job->index], hasChannel(ChViscosity));
    } else {
      // A job without a graph still meets every barrier of the run.
      ParticleGraph none;
      const int64_t n = std::max<int64_t>(std::min(job->end, getCount()) - job->begin, 0);
      if (!none.prepare(solver, n, 0)) return;
      std::fill(none.counts.data, none.counts.data + n, 0);
      std::fill(none.offsets.data, none.offsets.data + n, 0);
      relaxRange(job, none, hasChannel(ChViscosity));
    }
    return;
  }
  ParticleGraph local;
  const int64_t range = std::max<int64_t>(std::min(job->end, getCount()) - job->begin, 0);
  const bool built = buildGraphByTree(job, local, int64_t(relax.maxNeighbours + 1) * range);
  if (solver->stopped()) return;
  // Rest distances are measured from the current positions, so this has to happen before
  // relaxRange starts moving them.
  if (built) setRestDistances(job, local);
  if (solver->barrier() || solver->stopped()) return;
  relaxRange(job, local, hasChannel(ChViscosity));
}

// All particles share one sub-step count, taken from relax.iterations.
void SystemFLIPBase::relaxUniform(Job* job, ParticleGraph& g) {
  relaxRange(job, g, false);
}

// The sub-step count comes from each particle's own viscosity through scaledViscosity.
void SystemFLIPBase::relaxVariable(Job* job, ParticleGraph& g) {
  relaxRange(job, g, true);
}

// Copies the jobs' separate graphs into the system's shared one. Job 0 sizes it, then the jobs
// append in turn, which keeps neighbours in particle order. Rest distances are emptied and not
// copied, and relaxRange goes on working with the job's own graph.
bool SystemFLIPBase::mergeJobGraphs(Job* job, ParticleGraph& g) {
  const int64_t n = getCount();
  if (job->index == 0) {
    graph.neighbours.setSize(0);
    graph.distances.setSize(0);
    if (solver->resizeParticleArray(graph.offsets, n) && solver->resizeParticleArray(graph.counts, n)) {
      std::fill(graph.counts.data, graph.counts.data + n, 0);
      std::fill(graph.offsets.data, graph.offsets.data + n, 0);
      // An estimate from the size of job 0's list, assuming similar lists in the other jobs;
      // append still grows the array if it is exceeded.
      graph.neighbours.reserve(int64_t(jobCount(*solver)) * g.neighbours.count + 1000, true);
    }
  }
  if (solver->barrier() || solver->stopped()) return false;
  if (job->waitTurn()) return false;
  const int64_t shift = graph.neighbours.count;
  const int64_t end = std::min(job->end, n);
  bool ok = true;
  for (int64_t k = 0; k < g.neighbours.count && ok; ++k) ok = graph.neighbours.append(g.neighbours.data[k]);
  if (!ok) {
    solver->outOfMemoryStop(true);
  } else {
    for (int64_t i = job->begin; i < end && i - job->begin < g.offsets.count; ++i) {
      // Offsets move by the neighbours already present. If earlier jobs appended 100 entries, a
      // local offset of 7 becomes 107.
      graph.offsets.data[i] = int32_t(g.offsets.data[i - job->begin] + shift);
      graph.counts.data[i] = g.counts.data[i - job->begin];
    }
  }
  // Reached after a failed append as well, because the next job waits for this turn.
  job->passTurn();
  return !(solver->barrier() || solver->stopped());
}

// Finds the graph holding a particle's edges and the particle's index within it. With begins 0,
// 100 and 200, particle 150 belongs to job 1 at local index 50. Unused slots begin at the particle
// count, which keeps the array ascending for the binary search.
bool SystemFLIPBase::locateEdges(int64_t i, ParticleGraph** g, int64_t* local) const {
  const RelaxRun& run = relaxRun;
  // The job ranges are contiguous and ascending: the last one that begins at or before i holds it.
  const int64_t* first = run.begins.data;
  const int64_t* found = std::upper_bound(first, first + run.begins.count, i);
  if (found == first) return false;
  const int k = int(found - first) - 1;
  ParticleGraph* owner = run.graphs.data[k];
  const int64_t at = i - first[k];
  if (owner == nullptr || at >= owner->offsets.count || at >= owner->counts.count) return false;
  *g = owner;
  *local = at;
  return true;
}

// Sorts the particles into cubic tiles and gives the tiles eight colours by the parity of their
// coordinates. Tiles are at least twice the longest edge wide, so two tiles of one colour have a
// whole tile between them and their edges share no particle. That is what lets jobs correct tiles
// of one colour at the same time.
bool SystemFLIPBase::sortIntoTiles(Job*) {
  RelaxRun& run = relaxRun;
  const int64_t n = getCount();
  // Cells are clamped into the grid and two cells around it, which brings no two particles farther apart.
  int32_t lo = -2, hi[3];
  for (int a = 0; a < 3; ++a) hi[a] = std::max(solver->cellCounts[a], 0) + 1;
  int64_t width = std::max<int64_t>(2 * int64_t(run.reach), 1);
  int64_t tiles[3], halves[3], perColour = 0;
  for (;;) {
    for (int a = 0; a < 3; ++a) {
      // Rounds up. With 10 cells the clamped range is -2 .. 11, 14 cells, and a width of 4 gives
      // (13 + 4) / 4 = 4 tiles.
      tiles[a] = (int64_t(hi[a]) - lo + width) / width;
      halves[a] = (tiles[a] + 1) / 2;
    }
    perColour = halves[0] * halves[1] * halves[2];
    if (8 * perColour <= kMaxTiles) break;
    width *= 2;
  }
  run.tilesPerColour = perColour;
  const int64_t total = 8 * perColour;
  if (!solver->resizeParticleArray(run.order, n) || !solver->resizeParticleArray(run.tileStarts, total + 1))
    return false;
  int64_t* starts = run.tileStarts.data;
  std::fill(starts, starts + total + 1, 0);
  // The start positions are used because run.reach was measured from them as well; the sub-steps
  // that follow do not change the tile of a particle.
  const LmUtils::Vector* start = positionBackup.data;
  auto tileOf = [&](int64_t i) {
    const float* p = &start[i].x;
    int64_t t[3];
    for (int a = 0; a < 3; ++a) t[a] = (int64_t(clampedCell(p[a], lo, hi[a])) - lo) / width;
    // Tile (3, 0, 1) has colour 1 + 4 = 5 and position (1, 0, 0) among the tiles of that colour.
    // Tiles of one colour are numbered consecutively, so relaxRange can walk them as one range.
    const int64_t colour = (t[0] & 1) | ((t[1] & 1) << 1) | ((t[2] & 1) << 2);
    return colour * perColour + ((t[2] >> 1) * halves[1] + (t[1] >> 1)) * halves[0] + (t[0] >> 1);
  };
  // Counting one slot ahead makes the running sum below turn the counts directly into the first
  // index of each tile.
  for (int64_t i = 0; i < n; ++i) ++starts[tileOf(i) + 1];
  for (int64_t t = 0; t < total; ++t) starts[t + 1] += starts[t];
  // Filled from the last particle down: each tile lists its particles from the highest index.
  for (int64_t i = n - 1; i >= 0; --i) run.order.data[starts[tileOf(i)]++] = int32_t(i);
  // Filling advanced each start to the end of its tile, which is where the next tile begins, so
  // moving all of them up one slot restores the starts.
  for (int64_t t = total; t > 0; --t) starts[t] = starts[t - 1];
  starts[0] = 0;
  return true;
}

// Corrects the edges owned by the particles of one tile, one after another, so later edges see the
// positions left by earlier ones. The other end of an edge may lie in a neighbouring tile, so
// tiles of different colours must not run at the same time.
void SystemFLIPBase::correctTile(int64_t tile, int32_t w, bool variable) {
  RelaxRun& run = relaxRun;
  const uint32_t options = relax.options;
  const int32_t v = run.maxSubSteps;
  const int32_t* steps = run.subSteps.data;
  const bool sized = hasChannel(ChSize);
  const Access at(this);
  for (int64_t e = run.tileStarts.data[tile]; e < run.tileStarts.data[tile + 1]; ++e) {
    const int64_t i = run.order.data[e];
    const int32_t ci = steps[i];
    if (!takesPart(variable ? ci : 1, variable ? v : 1, w)) continue;
    ParticleGraph* g = nullptr;
    int64_t local = 0;
    if (!locateEdges(i, &g, &local)) continue;
    const int64_t offset = g->offsets.data[local];
    float* pi = at.position(i);
    uint32_t* fi = at.flag(i);
    float ownSize = 1.0f;
    if (g->distances.count == 0 && sized && i < slots[ChSize].count) ownSize = slots[ChSize].data[i];
    for (int64_t k = g->counts.data[local] - 1; k >= 0; --k) {
      const int64_t entry = offset + k;
      if (entry < 0 || entry >= g->neighbours.count) continue;
      const int32_t raw = g->neighbours.data[entry];
      // Without the contact option a marked edge is still corrected; the mask on the next line
      // strips the top bit to recover the index.
      if ((raw & ParticleGraph::kBroken) && (options & kContact)) continue;
      const int64_t j = raw & 0x7fffffff;
      if (variable) {
        const int32_t cj = steps[j];
        // Ends with different counts are corrected only where their intervals line up. With v = 8,
        // ci = 4 and cj = 2, o is 2 and m is 4: sub-step 5 has nw = 4 and base = 4 and is
        // corrected, sub-step 7 has nw = 4 and base = 6 and is skipped.
        if (ci != cj) {
          if (ci < 1 || cj < 1) continue;
          const int32_t o = v / std::max(ci, cj);
          const int32_t m = v / std::min(ci, cj);
          if (o < 1 || m < 1) continue;
          const int32_t nw = w - (w % m);
          const int32_t base = o * (w / o);
          if (nw < base || nw > base + o) continue;
        }
      }
      float rest = ownSize;
      // The number of distances tells how to read them: none means the particle's own size, one is
      // shared by the whole graph, more means one per edge.
      if (g->distances.count >= 2) {
        if (entry >= g->distances.count) continue;
        rest = g->distances.data[entry];
      } else if (g->distances.count == 1) {
        rest = g->distances.data[0];
      }
      float* pj = at.position(j);
      uint32_t* fj = at.flag(j);
      float d[3] = {pj[0] - pi[0], pj[1] - pi[1], pj[2] - pi[2]};
      float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      // In contact mode an overlong edge is left alone up to the middle of the run, so until then
      // pairs are only pushed apart. With v = 10 the pull begins in sub-step 6, and not at all
      // between two deep particles.
      if ((options & kContact) && length > rest && (w <= v / 2 || ((*fi & kDeep) && (*fj & kDeep)))) continue;
      // Coinciding particles have no direction, so z is used. With a rest length of 1 the stretch
      // is about -1e6, which times 1e-6 still moves them apart by about 1 in total.
      if (length < 1e-6f) {
        d[0] = d[1] = 0.0f;
        d[2] = 1e-6f;
        length = 1e-6f;
      }
      // The part of the vector to take away: at length 1.2 and rest 1.0 it is 1/6, which closes
      // the excess of 0.2, by default half from each end.
      const float stretch = (length - rest) / length;
      float towardJ = 0.5f, towardI = 0.5f;
      if ((options & kWeighted) && ((*fi | *fj) & kAnchored)) {
        const float wi = getParticleWeight(i), wj = getParticleWeight(int64_t(j));
        const float sum = wi + wj;
        if (sum > 0.0f) {
          // Each end moves by the other's share of the weight, so the heavier one moves less. With
          // weights 1 and 10000, particle j takes about 0.0001 of the correction and i the rest.
          towardJ = wi / sum;
          towardI = wj / sum;
        }
      }
      for (int a = 0; a < 3; ++a) {
        const float c = d[a] * stretch;
        pj[a] -= c * towardJ;
        pi[a] += c * towardI;
      }
      // Called after the move so that an override works on the corrected position.
      if (*fi & kNearBody) correctParticle(i);
      if (*fj & kNearBody) correctParticle(int64_t(j));
      *fi &= ~kMoved;
      *fj &= ~kMoved;
    }
  }
}

// Runs the whole relaxation for one job: velocities become displacements, the particles move and
// their edges are corrected sub-step by sub-step, and the net movement is turned into a velocity
// while the positions are put back. Barriers separate the phases because edges cross job ranges,
// so all jobs have to pass the same sequence of them.
void SystemFLIPBase::relaxRange(Job* job, ParticleGraph& g, bool variable) {
  FluidCoreFLIP& s = *solver;
  const float dt = s.dt;
  // dt is a divisor below; as it is shared, all jobs leave here together and none is left at a
  // barrier.
  if (dt == 0.0f) return;
  const int jobs = jobCount(s);
  RelaxRun& run = relaxRun;
  if ((relax.options & kMergeGraphs) && &g != &graph && !mergeJobGraphs(job, g)) return;
  const int64_t n = getCount();
  if (job->index == 0) {
    run.maxSubSteps = 0;
    run.reach = 0;
    if (s.resizeParticleArray(positionBackup, n) && s.resizeParticleArray(run.subSteps, n) &&
        s.resizeParticleArray(run.scaled, n) && s.resizeParticleArray(run.graphs, jobs) &&
        s.resizeParticleArray(run.begins, jobs)) {
      std::fill(run.graphs.data, run.graphs.data + jobs, nullptr);
      std::fill(run.begins.data, run.begins.data + jobs, n);
    }
  }
  if (s.barrier() || s.stopped()) return;
  const int64_t begin = std::min(job->begin, n);
  const int64_t end = std::min(job->end, n);
  const Access at(this);
  if (job->index < jobs) {
    run.graphs.data[job->index] = &g;
    run.begins.data[job->index] = begin;
  }

  // Sub-step counts, and the longest edge measured in cells.
  const float uniformValue = float(relax.iterations) * dt;
  // For example 60 iterations at dt = 0.04 give a value of 2.4 and so 3 sub-steps.
  const int32_t uniformSteps = subStepsOf(uniformValue);
  int32_t localMax = 0, localReach = 0;
  const int32_t hi[3] = {std::max(s.cellCounts[0], 0) + 1, std::max(s.cellCounts[1], 0) + 1,
                         std::max(s.cellCounts[2], 0) + 1};
  for (int64_t i = begin; i < end; ++i) {
    const float value = variable ? scaledViscosity(i) : uniformValue;
    const int32_t c = variable ? subStepsOf(value) : uniformSteps;
    run.scaled.data[i] = value;
    run.subSteps.data[i] = c;
    localMax = std::max(localMax, c);
    const int64_t local = i - begin;
    if (local >= g.offsets.count || local >= g.counts.count) continue;
    const float* p = at.position(i);
    for (int64_t k = 0; k < g.counts.data[local]; ++k) {
      const int64_t entry = g.offsets.data[local] + k;
      if (entry < 0 || entry >= g.neighbours.count) continue;
      const float* q = at.position(g.neighbours.data[entry] & 0x7fffffff);
      for (int a = 0; a < 3; ++a)
        localReach = std::max(localReach, std::abs(clampedCell(q[a], -2, hi[a]) - clampedCell(p[a], -2, hi[a])));
    }
  }
  // The turn serves as a lock around the shared maxima.
  if (job->waitTurn()) return;
  run.maxSubSteps = std::max(run.maxSubSteps, localMax);
  run.reach = std::max(run.reach, localReach);
  job->passTurn();
  if (s.barrier() || s.stopped()) return;

  // Velocities become displacements per sub-step; the start positions are kept.
  for (int64_t i = begin; i < end; ++i) {
    const float* p = at.position(i);
    positionBackup.data[i] = {p[0], p[1], p[2]};
    const int32_t c = run.subSteps.data[i];
    // Particles without sub-steps keep their velocity untouched here and in the final loop, though
    // neighbours may still push them in between when counts are uniform or equal.
    if (c == 0) continue;
    float* u = at.velocity(i);
    const float scale = dt / float(c);
    for (int a = 0; a < 3; ++a) u[a] *= scale;
    *at.flag(i) &= ~kMoved;
  }
  if (s.barrier() || s.stopped()) return;
  // Job 0 sorts alone, after the barrier, because it reads the start positions saved by all jobs.
  // A failure becomes a stop that the others see after the next barrier.
  if (job->index == 0 && !sortIntoTiles(job)) s.setStop();
  if (s.barrier() || s.stopped()) return;

  const int32_t v = run.maxSubSteps;
  const int64_t perColour = run.tilesPerColour;
  const float half = 0.5f * uniformValue;
  for (int32_t w = 0; w < v; ++w) {
    for (int64_t i = begin; i < end; ++i) {
      if (!takesPart(variable ? run.subSteps.data[i] : 1, variable ? v : 1, w)) continue;
      float* p = at.position(i);
      const float* u = at.velocity(i);
      for (int a = 0; a < 3; ++a) p[a] += u[a];
      // The mark stays until correctTile corrects an edge of the particle, so at the break test
      // below it singles out particles that no edge has touched since they moved.
      if (relax.options & kMarkMoved) *at.flag(i) |= kMoved;
    }
    if (s.barrier() || s.stopped()) return;
    for (int64_t colour = 0; colour < 8; ++colour) {
      // Tiles of a colour are dealt out in strides: with 4 jobs, job 1 takes tiles 1, 5, 9 and so
      // on of that colour. A stop breaks out of the loop so that the barrier is still met.
      for (int64_t t = colour * perColour + job->index; t < (colour + 1) * perColour; t += jobs) {
        if (s.stopped()) break;
        correctTile(t, w, variable);
      }
      if (s.barrier() || s.stopped()) return;
    }
    if ((relax.options & kContact) && w == v / 2) {
      // Edges stretched beyond 1.1 of their rest length half a step back break.
      for (int64_t i = begin; i < end; ++i) {
        const int64_t local = i - begin;
        if ((*at.flag(i) & kMoved) || local >= g.offsets.count || local >= g.counts.count) continue;
        // u is a displacement per sub-step here, so half the relaxation value counts sub-steps: a
        // value of 4 looks back over 2 of them.
        const float hi0 = variable ? 0.5f * run.scaled.data[i] : half;
        const float* p = at.position(i);
        const float* u = at.velocity(i);
        float ownSize = 1.0f;
        if (g.distances.count == 0 && hasChannel(ChSize) && i < slots[ChSize].count) ownSize = slots[ChSize].data[i];
        for (int64_t k = 0; k < g.counts.data[local]; ++k) {
          const int64_t entry = g.offsets.data[local] + k;
          if (entry < 0 || entry >= g.neighbours.count) continue;
          int32_t& raw = g.neighbours.data[entry];
          if (raw & ParticleGraph::kBroken) continue;
          const int64_t j = raw;
          if (*at.flag(j) & kMoved) continue;
          const float hj = variable ? 0.5f * run.scaled.data[j] : half;
          float rest = ownSize;
          if (g.distances.count >= 2 && entry < g.distances.count) rest = g.distances.data[entry];
          else if (g.distances.count == 1) rest = g.distances.data[0];
          const float* q = at.position(j);
          const float* uj = at.velocity(j);
          float d2 = 0.0f;
          for (int a = 0; a < 3; ++a) {
            const float d = (q[a] - hj * uj[a]) - (p[a] - hi0 * u[a]);
            d2 += d * d;
          }
          if (std::sqrt(d2) > 1.1f * rest) raw |= ParticleGraph::kBroken;
        }
      }
      if (s.barrier() || s.stopped()) return;
    }
  }

  // The net displacement becomes the velocity change; the positions go back to the start.
  for (int64_t i = begin; i < end && !s.stopped(); ++i) {
    const int32_t c = run.subSteps.data[i];
    if (c <= 0) continue;
    float source = relax.blend;
    if (variable) {
      float viscosity = 0.0f;
      getChannelValue(uint32_t(i), ChViscosity, &viscosity);
      source = 3.0f * viscosity;
      // With a threshold of 2, a source of 2.4 becomes 0.4, 1.7 becomes 0 and 3.2 stays as it is.
      if (relax.thresholdSwitch) {
        const float whole = std::floor(source);
        if (whole == float(relax.threshold)) source -= whole;
        else if (whole < float(relax.threshold)) source = 0.0f;
      }
    }
    float* p = at.position(i);
    float* u = at.velocity(i);
    const LmUtils::Vector& back = positionBackup.data[i];
    const float moved[3] = {(p[0] - back.x) / dt, (p[1] - back.y) / dt, (p[2] - back.z) / dt};
    p[0] = back.x;
    p[1] = back.y;
    p[2] = back.z;
    // Undoes the earlier scaling by dt / c, which gives back the original velocity before any
    // blending.
    const float toSpeed = float(c) / dt;
    for (int a = 0; a < 3; ++a) u[a] *= toSpeed;
    if (!(source > 0.0f)) continue;
    float share = std::min(source, 1.0f);
    // Below one whole sub-step the share shrinks with the value: a source of 0.5 at t = 0.4 gives
    // 0.2. The cap of 0.9 keeps some of the old velocity.
    if (relax.options & kFractionalBlend) {
      const float t = variable ? run.scaled.data[i] : uniformValue;
      share = t < 1.0f ? std::min(source * t / float(c), 0.9f) : std::min(source, 0.9f);
    }
    if (source < 0.999f || (relax.options & kAlwaysBlend)) {
      // getBlendFactor may read the velocity channel, as SystemLiquid's does, so it has to be
      // called after the velocity is a speed again and before it changes.
      const float f = share * getBlendFactor(i);
      for (int a = 0; a < 3; ++a) u[a] += (moved[a] - u[a]) * f;
    } else {
      for (int a = 0; a < 3; ++a) u[a] = moved[a];
    }
  }
  // The shared arrays are freed only once all jobs have finished reading them.
  if (s.barrier()) return;
  if (job->index == 0) {
    positionBackup.freeMem();
    run.subSteps.freeMem();
    run.scaled.freeMem();
    run.order.freeMem();
    run.tileStarts.freeMem();
    run.graphs.freeMem();
    run.begins.freeMem();
  }
}

// ---------------------------------------------------------------------------------------------------------
// The group hierarchy

SystemFLIPBase* FluidCoreFLIP::makeGroupLevel(SystemFLIPBase* parent) {
  // The caller owns the level; relaxLevelList deletes it. A null result has already stopped the
  // solver.
  auto* level = new (std::nothrow) Groups(parent);
  if (level == nullptr) outOfMemoryStop(true);
  return level;
}

namespace {

float largestViscosity(SystemFLIPBase* system) {
  const int64_t n = system->getCount();
  if (!system->hasChannel(Ch::ChViscosity) || system->slots[Ch::ChViscosity].count < n) return 0.0f;
  const float* v = system->slots[Ch::ChViscosity].data;
  float largest = 0.0f;
  for (int64_t i = 0; i < n; ++i) largest = std::max(largest, FluidCoreFLIP::boundedViscosity(v[i]));
  return largest;
}

// Relaxes the levels above the first from the coarsest down, each pushing its change to the next finer one,
// and deletes them.
void relaxLevelList(FluidCoreFLIP& solver, KYXUtils::KyxArray<SystemFLIPBase*>& levels) {
  SystemFLIPBase* saved = solver.currentSystem;
  // Level 0 is the caller's own system and is neither relaxed nor deleted here. Levels are deleted
  // after a stop too, as this list is their only owner.
  for (int k = levels.count - 1; k >= 1; --k) {
    SystemFLIPBase* level = levels.data[k];
    if (!solver.stopped() && solver.resizeParticleArray(solver.lockArray, level->getCount())) {
      std::fill(solver.lockArray.data, solver.lockArray.data + solver.lockArray.count, 0);
      solver.distributeRange(level->getCount());
      solver.currentSystem = level;
      solver.runMTJobProc(level, &SystemFLIPBase::relaxJob, nullptr);
      if (!solver.stopped()) {
        // pushDown runs on the coarse level but writes per particle of the finer one, so the range
        // is split again by the finer count.
        solver.distributeRange(levels.data[k - 1]->getCount());
        solver.runMTJobProc(level, &SystemFLIPBase::pushDown, nullptr);
      }
    }
    delete level;
  }
  levels.setSize(1);
  solver.currentSystem = saved;
}

// Builds levels over `system` while the last has more than 20 particles, until `enough` (given the level
// count and the newest level) says so and has set its blend; then relaxes and deletes them.
template <class Enough>
void buildAndRelaxLevels(FluidCoreFLIP& solver, SystemFLIPBase* system, Enough enough) {
  KYXUtils::KyxArray<SystemFLIPBase*> levels;
  if (!levels.append(system)) {
    solver.outOfMemoryStop(true);
    return;
  }
  // If the particles run out before enough is satisfied, the coarsest level keeps the blend it was
  // created with.
  while (levels.data[levels.count - 1]->getCount() > 20 && !solver.stopped()) {
    SystemFLIPBase* level = solver.makeGroupLevel(levels.data[levels.count - 1]);
    if (level == nullptr) break;
    if (!levels.append(level)) {
      // The level is not in the list yet, so relaxLevelList would not delete it.
      delete level;
      solver.outOfMemoryStop(true);
      break;
    }
    if (enough(levels.count, level)) break;
  }
  relaxLevelList(solver, levels);
}

}  // namespace

void FluidCoreFLIP::relaxLevels(SystemFLIPBase* system, float value) {
  // The count includes the system itself. A value of 2.4 asks for 3 levels, two of them new, and
  // the coarsest blends with 0.4. The slack of 0.01 keeps a value such as 2.005 at 2 levels
  // instead of adding one with almost no effect.
  const int levelsWanted = int(std::ceil(value - 0.01f));
  if (levelsWanted < 2 || system == nullptr) return;
  buildAndRelaxLevels(*this, system, [&](int count, SystemFLIPBase* level) {
    if (count != levelsWanted) return false;
    level->relax.blend = value - float(levelsWanted - 1);
    return true;
  });
}

void FluidCoreFLIP::relaxLevelsVariable(SystemFLIPBase* system, float value) {
  if (system == nullptr) return;
  const int fromValue = int(std::ceil(value - 0.01f));
  const int fromParticles = int(std::ceil(3.0f * largestViscosity(system) - 0.01f));
  if (std::max(fromValue, fromParticles) < 2) return;
  // The viscosity is measured again on each new level. If its largest is 0.8, the product is 2.4
  // and g is 3, so building ends at the third level with a blend of 0.4. The value argument only
  // helps decide whether to start.
  buildAndRelaxLevels(*this, system, [](int count, SystemFLIPBase* level) {
    const float d = largestViscosity(level);
    const int g = int(std::ceil(3.0f * d - 0.01f));
    if (count < g) return false;
    level->relax.blend = 3.0f * d - float(g - 1);
    return true;
  });
}
