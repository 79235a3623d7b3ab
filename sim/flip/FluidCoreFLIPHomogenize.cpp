// The homogenisation's pair passes: after the advection, liquid particles that were closer than one cell are
// pushed apart and their velocities drawn together, and liquid particles are drawn towards nearby wet-map
// particles. Pairs are searched at the liquid's previous positions (the backup the advection made) through
// the voxel lists of the bound liquid, which still describe those positions.
//
// Every job runs each pass; job 0 alone makes, merges and frees the shared arrays, between barriers. The
// liquid pairs are acted on as the separation finds them, one particle at a time. A wet pair belongs to a
// bucket of consecutive liquid particles and each job acts on its own buckets only, so that all wet pairs of
// one liquid particle are handled by one job.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include <immintrin.h>

#include "kyxutils/Log.h"
#include "sim/flip/FlipQuickTrace.h"
#include "sim/flip/FluidCoreFLIP.h"

using KYXUtils::Job;
using LmUtils::Vector;

namespace {

constexpr int64_t kMaxNeighbours = 64;

using Lanes = float __attribute__((vector_size(16)));
using LaneMask = int32_t __attribute__((vector_size(16)));
constexpr int64_t kPairsPerParticle = 6;

int64_t jobsOf(const KYXUtils::KyxParallel& parallel) {
  return parallel.jobSet != nullptr && parallel.jobSet->count > 0 ? parallel.jobSet->count : 1;
}

// Job j's contiguous share of n items: max(1, n / jobs) each, the last job taking the rest.
void contiguousRange(int64_t n, int64_t jobs, int64_t j, int64_t* begin, int64_t* end) {
  const int64_t d = std::max<int64_t>(1, n / jobs);
  *begin = std::min(j * d, n);
  *end = j == jobs - 1 ? n : std::min(j * d + d, n);
  if (*end < *begin) *end = *begin;
}

// The shift of the bucket of a pair: buckets grow with the items per job, so that each job walks long runs of
// consecutive particles.
int bucketShift(int64_t n, int64_t jobs, bool spansNodes) {
  const int64_t m = spansNodes ? 1 : 10;
  const int64_t c = n / jobs / m;
  if (c < 2) return 0;
  int s = 0;
  while ((c >> (s + 1)) != 0) ++s;
  return s;
}

float distanceSquared(const float* a, const Vector& b) {
  const float dx = a[0] - b.x, dy = a[1] - b.y, dz = a[2] - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// The candidates one line of the separation's neighbourhood offers a particle: the positions and indices of
// a run of consecutive parts of the line.
struct ScanRange {
  const float* x;
  const float* y;
  const float* z;
  const int32_t* index;
  int32_t begin, end;
};

// Where the processor has 512-bit lanes and compresses them, sixteen candidates are tested at once and the
// indices of those within the radius packed in their order, without one branch or one store per candidate.
const bool kCompressLanes = __builtin_cpu_supports("avx512f");
// Where the processor has 512-bit lanes on vectors of every width as well, the pair moves are built for it.
const bool kWideMoves = kCompressLanes && __builtin_cpu_supports("avx512vl");

// The particles of the ranges, in turn, whose previous position lies within the radius 1 of (ax, ay, az), in
// the ranges' order; the ranges stop once kMaxNeighbours are found. The squared distance is summed as the
// scalar scan sums it, (dx dx + dy dy) + dz dz, each product rounded. out holds the sum of the ranges'
// lengths and 16 more: each step stores sixteen lanes, of which the found ones are the first.
[[gnu::target("avx512f")]] int64_t scanRangesWide(const ScanRange* ranges, int count, float ax, float ay,
                                                  float az, int32_t* out) {
  const __m512 lx = _mm512_set1_ps(ax), ly = _mm512_set1_ps(ay), lz = _mm512_set1_ps(az);
  const __m512 one = _mm512_set1_ps(1.0f);
  int64_t found = 0;
  for (int r = 0; r < count && found < kMaxNeighbours; ++r) {
    const ScanRange& range = ranges[r];
    for (int32_t b = range.begin; b < range.end; b += 16) {
      const int32_t left = range.end - b;
      const __mmask16 live = left >= 16 ? __mmask16(0xffff) : __mmask16((1u << left) - 1u);
      const __m512 dx = _mm512_sub_ps(_mm512_maskz_loadu_ps(live, range.x + b), lx);
      const __m512 dy = _mm512_sub_ps(_mm512_maskz_loadu_ps(live, range.y + b), ly);
      const __m512 dz = _mm512_sub_ps(_mm512_maskz_loadu_ps(live, range.z + b), lz);
      const __m512 xy = _mm512_add_ps(_mm512_mul_ps(dx, dx), _mm512_mul_ps(dy, dy));
      const __m512 d2 = _mm512_add_ps(xy, _mm512_mul_ps(dz, dz));
      // Ordered: a distance that is not a number is not within, as in the scalar test.
      const __mmask16 within = _mm512_mask_cmp_ps_mask(live, d2, one, _CMP_LE_OQ);
      const __m512i indices = _mm512_maskz_loadu_epi32(live, range.index + b);
      // Compressed in the register and stored whole: a compressing store to memory is slow on some
      // processors.
      _mm512_storeu_si512(out + found, _mm512_maskz_compress_epi32(within, indices));
      found += __builtin_popcount(unsigned(within));
    }
  }
  return found;
}

// The pending particles of the pair separation, each with its list of neighbours, and what their moves read.
// A neighbour's snapshot record is six floats, its position first.
template <int kChains>
struct PendingChains {
  int pending;
  const int64_t* index;
  const int64_t* found;
  const int32_t* const* lists;
  float* positions;
  float* velocities;
  const float* snapshot;
  const FlipQuickTrace& quick;
};

// The pair moves of the pending particles, the chains taken in turn so that the processor overlaps them; pull
// acts on one particle with one neighbour's snapshot record. The quick trace is copied to a local, which the
// slow trace's call cannot change.
template <int kChains, class Pull>
[[gnu::always_inline]] inline void actChainsBody(const PendingChains<kChains>& c, Pull& pull) {
  const FlipQuickTrace trace = c.quick;
  int64_t most = 0, found[kChains];
  Lanes P[kChains] = {}, U[kChains] = {};
#pragma GCC unroll 4
  for (int m = 0; m < kChains; ++m) {
    found[m] = m < c.pending ? c.found[m] : 0;
    most = std::max(most, found[m]);
    if (m >= c.pending) continue;
    const float* p = c.positions + 3 * c.index[m];
    const float* v = c.velocities + 3 * c.index[m];
    P[m] = Lanes{p[0], p[1], p[2], 0.0f}, U[m] = Lanes{v[0], v[1], v[2], 0.0f};
  }
  for (int64_t q = 0; q < most; ++q) {
#pragma GCC unroll 4
    for (int m = 0; m < kChains; ++m) {
      if (q >= found[m]) continue;
      const int64_t k = c.lists[m][q];
      if (k != c.index[m]) pull(c.index[m], P[m], U[m], c.snapshot + 6 * k, trace);
    }
  }
#pragma GCC unroll 4
  for (int m = 0; m < kChains; ++m) {
    if (m >= c.pending) continue;
    float* p = c.positions + 3 * c.index[m];
    float* v = c.velocities + 3 * c.index[m];
    p[0] = P[m][0], p[1] = P[m][1], p[2] = P[m][2];
    v[0] = U[m][0], v[1] = U[m][1], v[2] = U[m][2];
  }
}

template <int kChains, class Pull>
[[gnu::target("avx512f,avx512vl")]] void actChainsWide(const PendingChains<kChains>& c, Pull& pull) {
  actChainsBody(c, pull);
}

template <int kChains, class Pull>
void actChains(const PendingChains<kChains>& c, Pull& pull) {
  actChainsBody(c, pull);
}

void freePairLists(KYXUtils::KyxArray<KYXUtils::KyxArray<FluidCoreFLIP::HomogenizeJob, int64_t>*>& lists) {
  for (auto* list : lists) delete list;
  lists.freeMem();
}

}  // namespace

int64_t FluidCoreFLIP::gatherParticlesInRadius(const float* point, int64_t* out, int64_t capacity, float radius,
                                               const Vector* positions, bool inclusive) {
  SystemFLIPBase* system = boundSystem.load();
  if (system == nullptr || capacity <= 0 || !flipGrid.isAllocated()) return 0;
  const int64_t n = flipGrid.particleLinks.count;
  if (flipGrid.halfCells.count < flipGrid.getVoxelCount()) return 0;
  int32_t lo[3], hi[3];
  // A reflecting grid carries one extra voxel layer that holds no liquid of its own.
  const int32_t trim = (loadFlags() & kReflection) ? 1 : 0;
  const int32_t reach = int32_t(std::ceil(radius * 0.5f));
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(point[a])) return 0;
    const int32_t c = int32_t(std::floor(point[a] * 0.5f));
    const int32_t top = voxelCounts[a] - 1 - trim;
    lo[a] = std::max(c - reach, 0);
    hi[a] = std::min(c + reach, top);
    if (lo[a] > hi[a]) return 0;
  }
  const float r2 = radius * radius;
  const int32_t* next = flipGrid.particleLinks.data;
  const VoxelFLIP* cells = flipGrid.halfCells.data;
  int64_t found = 0;
  for (int32_t z = lo[2]; z <= hi[2]; ++z) {
    for (int32_t y = lo[1]; y <= hi[1]; ++y) {
      for (int32_t x = lo[0]; x <= hi[0]; ++x) {
        const int64_t v = x + (y + int64_t(z) * voxelCounts[1]) * voxelCounts[0];
        for (int64_t k = cells[v].first; k >= 0 && k < n; k = next[k]) {
          const float* p = positions != nullptr ? &positions[k].x : system->getPosition(k);
          const float dx = p[0] - point[0], dy = p[1] - point[1], dz = p[2] - point[2];
          const float d2 = dx * dx + dy * dy + dz * dz;
          if (inclusive ? !(d2 <= r2) : !(d2 < r2)) continue;
          if (out != nullptr) out[found] = k;
          if (++found == capacity) return found;
        }
      }
    }
  }
  return found;
}

int FluidCoreFLIP::collectLiquidPairsJob(Job* job) {
  const int64_t jobs = jobsOf(*this);
  const int64_t j = job->index;
  const int64_t n = liquid.getCount();
  if (j == 0) {
    freePairLists(homogenizeLists);
    nextVoxelRow.store(0);
    if (!resizeParticleArray(homogenizeData, n) || !resizeParticleArray(homogenizeDone, n)) {
      homogenizeData.freeMem();
      homogenizeDone.freeMem();
      if (!stopped()) outOfMemoryStop(true);
    }
  }
  if (barrier() || stopped()) return 1;
  if (homogenizeData.count < n || homogenizeDone.count < n) return stopped() ? 1 : 0;

  if (!homogenizeSnapshotTaken) {
    // Contiguous ranges: neighbouring entries of the snapshot belong to one job.
    int64_t begin, end;
    contiguousRange(n, jobs, j, &begin, &end);
    for (int64_t i = begin; i < end; ++i) {
      HomogenizeData& d = homogenizeData.data[i];
      const float* p = liquid.getPosition(i);
      const float* v = liquid.getVelocity(i);
      for (int a = 0; a < 3; ++a) {
        d.position[a] = p[a];
        d.velocity[a] = v[a];
      }
    }
    std::fill(homogenizeDone.data + begin, homogenizeDone.data + end, uint8_t(0));
  }
  if (barrier() || stopped()) return 1;
  // Every job has asked whether the snapshot was taken.
  if (j == 0) homogenizeSnapshotTaken = false;
  if (barrier() || stopped()) return 1;
  return 0;
}

// The pairs of a liquid particle i are the particles k != i among the first 64 (i included) that the radius-1
// search around i's previous position meets, in the search's order; each acts on i at once. The separation
// reads only the snapshot and the previous positions of the others and writes only i, so the particles may be
// taken in any order and by any job: the result is the same for every job count.
//
// The search is walked by voxel rows taken as they come free: the particles of the nine voxel lines around a
// row are gathered once, with the bounds of each voxel's part, and every particle of the row scans, in the
// search's order, the parts of its 27-voxel neighbourhood that its radius reaches. Particles the voxel lists do not hold at their previous position's
// voxel are left to a second pass over the particle indices, which searches around each one alone.
int FluidCoreFLIP::separateLiquidPairsJob(Job* job, float) {
  const int64_t jobs = jobsOf(*this);
  const int64_t j = job->index;
  const int64_t n = liquid.getCount();
  const bool ready = homogenizeData.count >= n && homogenizeDone.count >= n &&
                     liquid.slots[SimParticleSystemBase::ChVelocity].count >= 3 * n;
  const bool searchable = ready && boundSystem.load() == &liquid && liquid.positionBackup.count >= n &&
                          flipGrid.particleLinks.count == n && flipGrid.isAllocated() &&
                          flipGrid.halfCells.count >= flipGrid.getVoxelCount();
  const bool flagged = liquid.slots[SimParticleSystemBase::ChFlag].count >= n;
  const char* name = liquid.getName();
  const int kind = liquid.getKind();
  const Vector* previous = searchable ? liquid.positionBackup.data : nullptr;
  float* positions = liquid.slots[SimParticleSystemBase::ChPosition].data;
  const FlipQuickTrace quick(*this);

  // One pair's action on i, whose position and velocity stand in p and u (lanes 0 .. 2, lane 3 zero). The three
  // axes side by side in vector lanes, lane by lane the operations of the axes one by one: the divisions and
  // products of a move take one instruction each instead of three. A move the quick trace does not take goes
  // through i's position in the liquid.
  static_assert(sizeof(HomogenizeData) == 6 * sizeof(float));
  constexpr LaneMask kFirstThree = {-1, -1, -1, 0};
  // The other's snapshot and the quick trace come as arguments: the callers hold them in their own locals,
  // which the slow trace's call cannot change, so that they stay in registers from one move to the next.
  auto pull = [&](int64_t i, Lanes& p, Lanes& u, const float* other, const FlipQuickTrace& trace)
                  __attribute__((always_inline)) {
    // The other's snapshot in two loads of four lanes, the fourth cleared.
    Lanes position, velocity;
    std::memcpy(&position, other, sizeof(position));
    std::memcpy(&velocity, other + 2, sizeof(velocity));
    position = reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(position) & kFirstThree);
    const LaneMask stored = reinterpret_cast<LaneMask>(velocity);
    velocity = reinterpret_cast<Lanes>(__builtin_shufflevector(stored, stored, 1, 2, 3, 3) & kFirstThree);
    const Lanes D = position - p;
    const Lanes squares = D * D;
    float d = std::sqrt(squares[0] + squares[1] + squares[2]);
    Lanes normal = {0.0f, 0.0f, 1.0f, 0.0f};
    if (d < 1e-6f) {
      d = 1e-6f;
    } else {
      normal = D / d;
    }
    u -= (u - velocity) * 0.125f;
    const Lanes step = normal * (d - 1.0f) * 0.5f;
    // A quick move leaves lane 3 zero: nothing moves there.
    if (trace.moveLanes(p, step, 1.0f)) return;
    float* at = positions + 3 * i;
    at[0] = p[0], at[1] = p[1], at[2] = p[2];
    float move[3] = {step[0], step[1], step[2]};
    const uint32_t r = traceParticle(at, move, 1.0f, name, kind, nullptr, nullptr, nullptr);
    if (flagged) *liquid.getFlags(i) |= r;
    p = Lanes{at[0], at[1], at[2], 0.0f};
  };
  auto act = [&](int64_t i, int64_t k) {
    float* p = positions + 3 * i;
    float* v = liquid.getVelocity(i);
    Lanes P = {p[0], p[1], p[2], 0.0f}, U = {v[0], v[1], v[2], 0.0f};
    pull(i, P, U, homogenizeData.data[k].position, quick);
    p[0] = P[0], p[1] = P[1], p[2] = P[2];
    v[0] = U[0], v[1] = U[1], v[2] = U[2];
  };

  if (searchable) {
    const int32_t vx = voxelCounts[0], vy = voxelCounts[1], vz = voxelCounts[2];
    const int32_t trim = (loadFlags() & kReflection) ? 1 : 0;
    const int32_t top[3] = {vx - 1 - trim, vy - 1 - trim, vz - 1 - trim};
    const int32_t* next = flipGrid.particleLinks.data;
    const VoxelFLIP* cells = flipGrid.halfCells.data;
    // The voxel lines (x running) of the three slices around a row, each gathered once for all the rows that
    // have it among their nine, as the transfer holds its lines: a single job takes the rows slice after
    // slice and holds the whole slices' lines, so that a line gathered for one slice's row is still held when
    // the next two slices' rows come to it; among several jobs each holds the lines of a run of rows. A
    // line's parts do not change during the pass (the lists and the previous positions stay as they are), so
    // a line held is the line gathered anew.
    FlipPass::Scratch own;
    FlipPass::Scratch& scratch = size_t(j) < passScratch.size() ? passScratch[size_t(j)] : own;
    using Line = FlipPass::SeparationLine;
    const int32_t window = std::max(jobs == 1 ? vy : std::min(vy, int32_t(RowRuns::kRowRun) + 2), 1);
    std::vector<Line>& held = scratch.separation;
    std::vector<int64_t>& heldStart = scratch.separationStart;
    held.resize(size_t(3) * size_t(window));
    heldStart.assign(held.size(), -1);
    // The nine lines around the current row, by place (z - z0 + 1) * 3 + (y - y0 + 1); null beyond the grid.
    const Line* lines[9] = {};
    // The neighbour lists of a few particles: the pair moves of one particle form a chain (each move starts
    // where the one before ended), so the moves of several particles are taken in turn and the processor
    // overlaps their chains.
    constexpr int kChains = FlipPass::kChains;
    std::vector<int32_t>(&hitLists)[kChains] = scratch.hits;
    for (std::vector<int32_t>& list : hitLists)
      if (list.size() < 256) list.resize(256);
    int64_t pendingIndex[kChains], pendingFound[kChains];
    int pending = 0;
    // The chains' positions and velocities stay in registers from a particle's first pair to its last. Where
    // the processor has 512-bit lanes the moves are built for it: 32 vector registers hold the four chains
    // and the constants of a move without spilling them, with the same operations lane by lane.
    auto actPending = [&]() {
      const int32_t* lists[kChains];
      for (int m = 0; m < kChains; ++m) lists[m] = hitLists[m].data();
      const PendingChains<kChains> chains{pending, pendingIndex, pendingFound, lists, positions,
                                          liquid.slots[SimParticleSystemBase::ChVelocity].data,
                                          reinterpret_cast<const float*>(homogenizeData.data), quick};
      if (kWideMoves) {
        actChainsWide(chains, pull);
      } else {
        actChains(chains, pull);
      }
      pending = 0;
    };
    const int32_t width = std::max(top[0] + 1, 0);
    // Per voxel column of a row's neighbourhood: the bounds along x of the positions of its parts.
    std::vector<float>& columnLow = scratch.columnLow;
    std::vector<float>& columnHigh = scratch.columnHigh;
    columnLow.resize(size_t(width));
    columnHigh.resize(size_t(width));
    for (Line& line : held) {
      line.begin.resize(size_t(width) + 1);
      // One more: a part's bounds are read four lanes at a time.
      line.low.resize(3 * size_t(width) + 1);
      line.high.resize(3 * size_t(width) + 1);
    }
    // One line's gathering: its parts, their bounds and the line's bounds across it. The arrays keep their
    // length from line to line (the parts' starts say how much of them a line holds); they grow to the lists'
    // counts first and further only should a list run longer than its count. A part's bounds are kept in
    // registers while its list is walked: through memory, each particle's bounds would wait on the stores
    // of the one before.
    auto gather = [&](Line& line, int32_t y, int32_t z) {
      line.across[0] = line.across[2] = INFINITY;
      line.across[1] = line.across[3] = -INFINITY;
      const int64_t lineStart = (y + int64_t(z) * vy) * vx;
      size_t listed = 0;
      for (int32_t x = 0; x < width; ++x) listed += size_t(std::max(cells[lineStart + x].count, 0));
      auto grow = [&line](size_t room) {
        line.x.resize(room), line.y.resize(room), line.z.resize(room), line.index.resize(room);
      };
      if (line.index.size() < listed) grow(listed);
      size_t used = 0;
      for (int32_t x = 0; x < width; ++x) {
        line.begin[size_t(x)] = int32_t(used);
        float l0 = INFINITY, l1 = INFINITY, l2 = INFINITY, h0 = -INFINITY, h1 = -INFINITY, h2 = -INFINITY;
        for (int64_t k = cells[lineStart + x].first; k >= 0 && k < n; k = next[k]) {
          if (used == line.index.size()) grow(2 * used + 16);
          const float* q = &previous[k].x;
          line.x[used] = q[0], line.y[used] = q[1], line.z[used] = q[2];
          line.index[used] = int32_t(k);
          ++used;
          l0 = std::min(l0, q[0]), l1 = std::min(l1, q[1]), l2 = std::min(l2, q[2]);
          h0 = std::max(h0, q[0]), h1 = std::max(h1, q[1]), h2 = std::max(h2, q[2]);
        }
        float* l = &line.low[3 * size_t(x)];
        float* h = &line.high[3 * size_t(x)];
        l[0] = l0, l[1] = l1, l[2] = l2;
        h[0] = h0, h[1] = h1, h[2] = h2;
      }
      line.begin[size_t(width)] = int32_t(used);
      for (int32_t x = 0; x < width; ++x) {
        const float* l = &line.low[3 * size_t(x)];
        const float* h = &line.high[3 * size_t(x)];
        line.across[0] = std::min(line.across[0], l[1]);
        line.across[1] = std::max(line.across[1], h[1]);
        line.across[2] = std::min(line.across[2], l[2]);
        line.across[3] = std::max(line.across[3], h[2]);
      }
    };
    // The held line of y, z, gathered where its place holds another.
    auto lineAt = [&](int32_t y, int32_t z) -> const Line& {
      const size_t place = size_t(y % window) + size_t(window) * size_t(z % 3);
      const int64_t start = (y + int64_t(z) * vy) * vx;
      if (heldStart[place] != start) {
        gather(held[place], y, z);
        heldStart[place] = start;
      }
      return held[place];
    };
    RowRuns runs{nextVoxelRow, int64_t(vy) * vz};
    for (int64_t row; !stopped() && runs.next(row);) {
      const int32_t y0 = int32_t(row % vy), z0 = int32_t(row / vy);
      const int64_t rowStart = (y0 + int64_t(z0) * vy) * vx;
      bool occupied = false;
      for (int32_t x0 = 0; x0 < vx && !occupied; ++x0) {
        const int64_t head = cells[rowStart + x0].first;
        occupied = head >= 0 && head < n;
      }
      if (!occupied) continue;
      const int32_t ylo = std::max(y0 - 1, 0), yhi = std::min(y0 + 1, top[1]);
      const int32_t zlo = std::max(z0 - 1, 0), zhi = std::min(z0 + 1, top[2]);
      if (ylo > yhi || zlo > zhi || width == 0) {
        // No neighbourhood: the particles of the row have no pairs.
        for (int32_t x0 = 0; x0 < vx; ++x0)
          for (int64_t i = cells[rowStart + x0].first; i >= 0 && i < n; i = next[i]) homogenizeDone.data[i] = 1;
        continue;
      }
      for (const Line*& line : lines) line = nullptr;
      for (int32_t z = zlo; z <= zhi; ++z)
        for (int32_t y = ylo; y <= yhi; ++y) lines[(z - z0 + 1) * 3 + (y - y0 + 1)] = &lineAt(y, z);
      std::fill(columnLow.begin(), columnLow.end(), INFINITY);
      std::fill(columnHigh.begin(), columnHigh.end(), -INFINITY);
      for (int32_t z = zlo; z <= zhi; ++z)
        for (int32_t y = ylo; y <= yhi; ++y) {
          const Line& line = *lines[(z - z0 + 1) * 3 + (y - y0 + 1)];
          for (int32_t x = 0; x < width; ++x) {
            columnLow[size_t(x)] = std::min(columnLow[size_t(x)], line.low[3 * size_t(x)]);
            columnHigh[size_t(x)] = std::max(columnHigh[size_t(x)], line.high[3 * size_t(x)]);
          }
        }
      // The nine lines' bounds across them, place by place, four places to a vector; a place without a line
      // (beyond the grid, and the three past the ninth) lies beyond every reach.
      float reachLow[2][12], reachHigh[2][12];
      for (int k = 0; k < 12; ++k) reachLow[0][k] = reachLow[1][k] = INFINITY;
      for (int k = 0; k < 12; ++k) reachHigh[0][k] = reachHigh[1][k] = -INFINITY;
      for (int32_t z = zlo; z <= zhi; ++z)
        for (int32_t y = ylo; y <= yhi; ++y) {
          const int at9 = (z - z0 + 1) * 3 + (y - y0 + 1);
          const float* b = lines[at9]->across;
          reachLow[0][at9] = b[0], reachHigh[0][at9] = b[1];
          reachLow[1][at9] = b[2], reachHigh[1][at9] = b[3];
        }
      // One particle of the row: i, with its previous position.
      auto visit = [&](int64_t i, const float (&at)[3], int32_t x0) __attribute__((always_inline)) {
        const int32_t xlo = std::max(x0 - 1, 0), xhi = std::min(x0 + 1, top[0]);
        const float c[3] = {float(x0), float(y0), float(z0)};
        const float ax = at[0], ay = at[1], az = at[2];
        // Only a particle whose previous position lies in this voxel has this voxel's neighbourhood.
        // The floor of a half coordinate is the voxel's index exactly where c <= it < c + 1 (the indices and
        // their successors are exact floats); a value that is not finite fails one of the two.
        const Lanes half = Lanes{ax, ay, az, 0.0f} * 0.5f, corner = {c[0], c[1], c[2], 0.0f};
        const LaneMask inside = (half >= corner) & (half < corner + 1.0f);
        if ((_mm_movemask_ps(reinterpret_cast<__m128>(inside)) & 7) != 7) return;
        homogenizeDone.data[i] = 1;
        // The particles within the radius in the search's order, at most kMaxNeighbours, i itself included;
        // collected without branches on the distance, which no predictor could guess.
        // The columns and lines whose positions lie within the radius's reach along their axes; a part
        // outside either holds no particle within the radius (the margin covers the rounding of the
        // differences).
        int32_t columns[3], lineList[9];
        int nColumns = 0, nLines = 0;
        for (int32_t x = xlo; x <= xhi; ++x) {
          columns[nColumns] = x;
          nColumns += !((columnLow[size_t(x)] - ax > 1.001f) || (ax - columnHigh[size_t(x)] > 1.001f));
        }
        // The same test for four lines at once: the places in order, as the loops over z and y take them.
        unsigned reached = 0;
        const Lanes acrossY = Lanes{} + ay, acrossZ = Lanes{} + az;
        for (int g = 0; g < 3; ++g) {
          Lanes lowY, highY, lowZ, highZ;
          std::memcpy(&lowY, &reachLow[0][4 * g], sizeof(lowY));
          std::memcpy(&highY, &reachHigh[0][4 * g], sizeof(highY));
          std::memcpy(&lowZ, &reachLow[1][4 * g], sizeof(lowZ));
          std::memcpy(&highZ, &reachHigh[1][4 * g], sizeof(highZ));
          const LaneMask beyond = (lowY - acrossY > 1.001f) | (acrossY - highY > 1.001f) |
                                  (lowZ - acrossZ > 1.001f) | (acrossZ - highZ > 1.001f);
          reached |= unsigned(~_mm_movemask_ps(reinterpret_cast<__m128>(beyond)) & 15) << (4 * g);
        }
        for (unsigned rest = reached; rest != 0; rest &= rest - 1) lineList[nLines++] = __builtin_ctz(rest);
        const Lanes lx = Lanes{} + ax, ly = Lanes{} + ay, lz = Lanes{} + az, point = {ax, ay, az, 0.0f};
        std::vector<int32_t>& hits = hitLists[pending];
        int64_t found = 0;
        if (kCompressLanes) {
          // A line's parts of the columns that the radius reaches lie one after the other in it: each line is
          // one run, scanned whole. A part between two reached columns that the radius does not reach holds
          // no particle within it, and the parts' boxes only spare parts that hold none: the list is the
          // same.
          ScanRange ranges[9];
          int nRanges = 0;
          size_t room = 16;
          if (nColumns > 0) {
            for (int li = 0; li < nLines; ++li) {
              const Line& line = *lines[lineList[li]];
              const int32_t b0 = line.begin[size_t(columns[0])];
              const int32_t b1 = line.begin[size_t(columns[nColumns - 1]) + 1];
              if (b0 == b1) continue;
              ranges[nRanges++] = {line.x.data(), line.y.data(), line.z.data(), line.index.data(), b0, b1};
              room += size_t(b1 - b0);
            }
          }
          if (room > hits.size()) hits.resize(room);
          found = scanRangesWide(ranges, nRanges, ax, ay, az, hits.data());
        }
        for (int li = 0; li < nLines && found < kMaxNeighbours && !kCompressLanes; ++li) {
          const Line& line = *lines[lineList[li]];
          for (int ci = 0; ci < nColumns && found < kMaxNeighbours; ++ci) {
            const int32_t x = columns[ci];
            const int32_t b0 = line.begin[size_t(x)], b1 = line.begin[size_t(x) + 1];
            // A part whose box of positions lies farther than the radius holds no particle within it: the
            // box's gaps are no larger than any of its particles' differences, rounded alike, so its squared
            // distance, summed in the scan's order, is no larger than theirs.
            Lanes low, high;
            std::memcpy(&low, &line.low[3 * size_t(x)], sizeof(low));
            std::memcpy(&high, &line.high[3 * size_t(x)], sizeof(high));
            const Lanes below = low - point, above = point - high;
            Lanes gap = below > above ? below : above;
            gap = gap > 0.0f ? gap : Lanes{};
            const Lanes gaps = gap * gap;
            if (gaps[0] + gaps[1] + gaps[2] > 1.0f) continue;
            if (size_t(found + b1 - b0) > hits.size()) hits.resize(size_t(found + b1 - b0));
            const float* px = line.x.data();
            const float* py = line.y.data();
            const float* pz = line.z.data();
            const int32_t* pk = line.index.data();
            int32_t* out = hits.data();
            int32_t b = b0;
            // Four at a time in the vector lanes: the same sums, lane by lane.
            for (; b + 4 <= b1; b += 4) {
              Lanes X, Y, Z;
              std::memcpy(&X, px + b, sizeof(X));
              std::memcpy(&Y, py + b, sizeof(Y));
              std::memcpy(&Z, pz + b, sizeof(Z));
              const Lanes dx = X - lx, dy = Y - ly, dz = Z - lz;
              const LaneMask within = dx * dx + dy * dy + dz * dz <= 1.0f;
              out[found] = pk[b];
              found -= within[0];
              out[found] = pk[b + 1];
              found -= within[1];
              out[found] = pk[b + 2];
              found -= within[2];
              out[found] = pk[b + 3];
              found -= within[3];
            }
            for (; b < b1; ++b) {
              const float dx = px[b] - ax, dy = py[b] - ay, dz = pz[b] - az;
              const float d2 = dx * dx + dy * dy + dz * dz;
              out[found] = pk[b];
              found += d2 <= 1.0f;
            }
          }
        }
        found = std::min(found, kMaxNeighbours);
        // The first eight without a branch on the count, which no predictor could guess (a place past the
        // count fetches i's own record); the lists hold at least sixteen places.
        for (int64_t q = 0; q < 8; ++q)
          __builtin_prefetch(&homogenizeData.data[q < found ? int64_t(hits[size_t(q)]) : i]);
        for (int64_t q = 8; q < found; ++q) __builtin_prefetch(&homogenizeData.data[hits[size_t(q)]]);
        // The scan's test is the pair's distance test: the squares of opposite differences are equal. The
        // moves wait for the next particles' scans, while the prefetched records arrive.
        pendingIndex[pending] = i;
        pendingFound[pending] = found;
        if (++pending == kChains) actPending();
      };
      // The centre line holds the row's particles in the lists' order with their previous positions, one after
      // the other in memory: the walk reads them there where it covers the voxel, the lists elsewhere.
      const bool centred = y0 >= ylo && y0 <= yhi && z0 >= zlo && z0 <= zhi;
      const Line* centre = lines[4];
      for (int32_t x0 = 0; x0 < vx; ++x0) {
        const int64_t head = cells[rowStart + x0].first;
        if (head < 0 || head >= n) continue;
        if (centred && x0 < width) {
          const int32_t b1 = centre->begin[size_t(x0) + 1];
          const int32_t last = centre->begin[size_t(width)];
          for (int32_t b = centre->begin[size_t(x0)]; b < b1 && !stopped(); ++b) {
            // The lists run through the particles in no spatial order: the values of the one after next are
            // fetched while this one is worked.
            if (b + 2 < last) {
              const int64_t ahead = centre->index[size_t(b) + 2];
              __builtin_prefetch(positions + 3 * ahead, 1);
              __builtin_prefetch(liquid.getVelocity(ahead), 1);
            }
            const float at[3] = {centre->x[size_t(b)], centre->y[size_t(b)], centre->z[size_t(b)]};
            visit(centre->index[size_t(b)], at, x0);
          }
          continue;
        }
        for (int64_t i = head; i >= 0 && i < n && !stopped(); i = next[i]) {
          if (const int64_t following = next[i]; following >= 0 && following < n) {
            __builtin_prefetch(positions + 3 * following, 1);
            __builtin_prefetch(liquid.getVelocity(following), 1);
          }
          const float at[3] = {previous[i].x, previous[i].y, previous[i].z};
          visit(i, at, x0);
        }
      }
    }
    actPending();
  }
  if (barrier() || stopped()) return 1;

  if (searchable) {
    int64_t begin, end;
    contiguousRange(n, jobs, j, &begin, &end);
    int64_t near[kMaxNeighbours];
    for (int64_t i = begin; i < end && !stopped(); ++i) {
      if (homogenizeDone.data[i] != 0) continue;
      const float* at = &previous[i].x;
      const int64_t count = gatherParticlesInRadius(at, near, kMaxNeighbours, 1.0f, previous, true);
      for (int64_t q = 0; q < count; ++q) {
        const int64_t k = near[q];
        if (k != i && distanceSquared(at, previous[k]) <= 1.0f) act(i, k);
      }
    }
  }
  if (barrier() || stopped()) return 1;
  if (j == 0) {
    freePairLists(homogenizeLists);
    // Emptied, not freed: the next step's snapshot reuses the blocks instead of faulting fresh pages in.
    homogenizeData.setSize(0);
    homogenizeDone.setSize(0);
    homogenizeJobs.freeMem();
  }
  return 0;
}

int FluidCoreFLIP::collectWetPairsJob(Job* job) {
  const int64_t jobs = jobsOf(*this);
  const int64_t j = job->index;
  const int64_t n = liquid.getCount();
  const int64_t w = wetMap.getCount();
  if (j == 0) {
    freePairLists(homogenizeLists);
    if (homogenizeLists.setSize(int(jobs), nullptr, true)) {
      for (int k = 0; k < jobs; ++k) {
        auto* list = new (std::nothrow) KYXUtils::KyxArray<HomogenizeJob, int64_t>();
        homogenizeLists.data[k] = list;
        int64_t room = kPairsPerParticle * w / jobs;
        if (list != nullptr) list->reserve(room, true);
      }
    } else {
      outOfMemoryStop(true);
    }
  }
  if (barrier() || stopped()) return 1;

  const bool searchable = homogenizeLists.count == jobs && boundSystem.load() == &liquid &&
                          liquid.positionBackup.count >= n && flipGrid.particleLinks.count == n;
  KYXUtils::KyxArray<HomogenizeJob, int64_t>* list = homogenizeLists.count == jobs ? homogenizeLists.data[j] : nullptr;
  if (searchable && list != nullptr) {
    const Vector* previous = liquid.positionBackup.data;
    int64_t begin, end;
    contiguousRange(w, jobs, j, &begin, &end);
    int64_t near[kMaxNeighbours];
    for (int64_t q = begin; q < end && !stopped(); ++q) {
      const float* at = wetMap.getPosition(q);
      const int64_t count = gatherParticlesInRadius(at, near, kMaxNeighbours, 1.0f, previous, true);
      for (int64_t c = 0; c < count; ++c) {
        const int64_t k = near[c];
        if (!(distanceSquared(at, previous[k]) <= 1.0f)) continue;
        if (!list->append(HomogenizeJob{k, q})) list->freeMem();
      }
    }
  }
  if (barrier() || stopped()) return 1;
  if (j == 0) {
    int64_t total = 0;
    for (auto* l : homogenizeLists) total += l != nullptr ? l->count : 0;
    homogenizeJobs.setSize(0);
    if (!resizeParticleArray(homogenizeJobs, total)) return 1;
  }
  if (barrier() || stopped()) return 1;
  if (list != nullptr && homogenizeLists.count == jobs) {
    int64_t offset = 0;
    for (int64_t l = 0; l < j; ++l) offset += homogenizeLists.data[l] != nullptr ? homogenizeLists.data[l]->count : 0;
    if (offset + list->count <= homogenizeJobs.count) {
      std::copy(list->begin(), list->end(), homogenizeJobs.data + offset);
    }
  }
  // The lists stay until every job has read the lengths before its own.

  if (barrier() || stopped()) return 1;
  if (j == 0) freePairLists(homogenizeLists);
  if (sortPairsJob(j, jobs) != 0) return 1;
  return stopped() ? 1 : 0;
}

// The merged wet pairs sorted as the array's own merge sort sorts them, the same order to the last tie: the
// parts of its halving down to one part per job or more are sorted by the jobs, then merged level by level with
// its merge rule (the left part first on equal keys). A short list is sorted by job 0 alone.
int FluidCoreFLIP::sortPairsJob(int64_t j, int64_t jobs) {
  const int64_t total = homogenizeJobs.count;
  int depth = 0;
  while ((int64_t(1) << depth) < jobs) ++depth;
  if (jobs == 1 || total < (int64_t(1024) << depth)) {
    if (j == 0) homogenizeJobs.sort();
    return barrier() || stopped() ? 1 : 0;
  }
  // Part s of level d: the halves taken along the bits of s, the highest first.
  auto part = [total](int d, int64_t s, int64_t* start, int64_t* length) {
    *start = 0;
    *length = total;
    for (int level = d - 1; level >= 0; --level) {
      const int64_t half = *length / 2;
      if ((s >> level) & 1) {
        *start += half;
        *length -= half;
      } else {
        *length = half;
      }
    }
  };
  for (int64_t s = j; s < (int64_t(1) << depth); s += jobs) {
    int64_t start, length;
    part(depth, s, &start, &length);
    homogenizeJobs.sort(start, length);
  }
  if (barrier() || stopped()) return 1;
  // The merge buffer is the job's own and kept from step to step.
  FlipPass::Scratch own;
  std::vector<int64_t>& merge = size_t(j) < passScratch.size() ? passScratch[size_t(j)].pairMerge : own.pairMerge;
  for (int d = depth - 1; d >= 0; --d) {
    for (int64_t s = j; s < (int64_t(1) << d); s += jobs) {
      int64_t start, n;
      part(d, s, &start, &n);
      const int64_t half = n / 2;
      HomogenizeJob* first = homogenizeJobs.data + start;
      if (merge.size() < 2 * size_t(n)) {
        try {
          merge.resize(2 * size_t(n));
        } catch (const std::bad_alloc&) {
          outOfMemoryStop(true);
          break;
        }
      }
      int64_t* out = merge.data();
      int64_t left = 0, right = half;
      auto put = [&out](const HomogenizeJob& pair) {
        out[0] = pair.first, out[1] = pair.second;
        out += 2;
      };
      while (left < half && right < n) put(first[homogenizeJobs.compare(first[left], first[right]) ? right++ : left++]);
      while (left < half) put(first[left++]);
      while (right < n) put(first[right++]);
      for (int64_t k = 0; k < n; ++k) first[k] = HomogenizeJob{merge[size_t(2 * k)], merge[size_t(2 * k + 1)]};
    }
    if (barrier() || stopped()) return 1;
  }
  return 0;
}

int FluidCoreFLIP::attractToWetMapJob(Job* job, float factor) {
  const int64_t jobs = jobsOf(*this);
  const int64_t j = job->index;
  const int64_t n = liquid.getCount();
  const int64_t w = wetMap.getCount();
  const int shift = bucketShift(w, jobs, spansNodes);
  const float a = params.wetDynamics;
  const bool wetViscosity = (wetMap.exportMask & (1u << SimParticleSystemBase::ChViscosity)) != 0 &&
                            wetMap.slots[SimParticleSystemBase::ChViscosity].count >= w;
  const bool ready = liquid.slots[SimParticleSystemBase::ChVelocity].count >= 3 * n;
  const bool flagged = liquid.slots[SimParticleSystemBase::ChFlag].count >= n;
  const char* name = liquid.getName();
  const int kind = liquid.getKind();
  const HomogenizeJob* const pairsEnd = homogenizeJobs.end();
  for (const HomogenizeJob* at = homogenizeJobs.begin(); ready && at < pairsEnd && !stopped();) {
    const HomogenizeJob& pair = *at;
    const int64_t k = pair.first, wet = pair.second;
    const int64_t bucket = k >> shift;
    if (bucket % jobs != j) {
      const int64_t mine = bucket + (j - bucket % jobs + jobs) % jobs;
      at = std::lower_bound(at, pairsEnd, mine << shift,
                            [](const HomogenizeJob& a, int64_t value) { return a.first < value; });
      continue;
    }
    ++at;
    if (k < 0 || k >= n || wet < 0 || wet >= w) continue;
    float* p = liquid.slots[SimParticleSystemBase::ChPosition].data + 3 * k;
    const float* target = wetMap.getPosition(wet);
    float D[3];
    for (int c = 0; c < 3; ++c) D[c] = p[c] - target[c];
    const float r = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
    if (!(r > 1.0f)) continue;
    const float root = std::sqrt(r);
    const float viscosity = wetViscosity ? wetMap.slots[SimParticleSystemBase::ChViscosity].data[wet] : a;
    const float scale = (1.0f - root) / root * a * viscosity;
    float move[3];
    for (int c = 0; c < 3; ++c) move[c] = D[c] * scale;
    float pull[3] = {move[0], move[1], move[2]};
    const uint32_t result = traceParticle(p, pull, 1.0f, name, kind, nullptr, nullptr, nullptr);
    if (flagged) *liquid.getFlags(k) |= result;
    float* v = liquid.getVelocity(k);
    for (int c = 0; c < 3; ++c) v[c] += move[c] * factor;
  }
  if (barrier() || stopped()) return 1;
  if (j == 0) {
    freePairLists(homogenizeLists);
    homogenizeData.setSize(0);
    homogenizeJobs.freeMem();
  }
  return 0;
}
