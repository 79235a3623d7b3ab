// The foam of the FLIP liquid: births where the liquid surface is disturbed, and the update of every foam
// particle: bubbles in the liquid follow it and rise, foam above it falls and is dragged along, foam decays at
// random, and the particles of a thin band at the surface gather into a cellular pattern around short-lived
// pattern cores.
//
// Births visit the cells slice by slice, each slice with a random state of its own, and every slice collects
// its particles in a buffer of its own; the buffers are appended in slice order. The update draws from a
// state of each particle and reads the pattern trees, which hold the positions and timers of the moment they
// were built. The foam thus comes out the same, particle for particle, whatever the number of jobs.
#include <algorithm>
#include <cmath>

#include "kyxutils/Log.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/flip/FlipRandom.h"
#include "sim/flip/FluidCoreFLIP.h"

using KYXUtils::Job;
using KYXUtils::logMessage;
using LmUtils::Vector;
using Ch = SimParticleSystemBase;

namespace {

// Pattern timers: below kUndecided undecided, from there up to below 0 a pattern member, else a core.
constexpr float kUndecided = -90.0f;
// A value between kUndecided and 0, so the particle counts as a member. Only positive timers are
// counted down in dynamicsJob, so it stays a member from then on.
constexpr float kNewMember = -1.0f;
// Room of a job's pattern lists at the start.
constexpr int64_t kListRoom = 100000;

// Falls back to 1 without a job set, because the result serves as the stride of the slice loop and
// as the size of per-job arrays, where 0 would loop forever or leave no room.
int jobCountOf(const KYXUtils::KyxParallel& parallel) {
  return parallel.jobSet != nullptr && parallel.jobSet->count > 0 ? parallel.jobSet->count : 1;
}

float length(const Vector& v) {
  return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// The liquid of a cell of fullResLiquid; 0 outside it or when it is not held.
float liquidAt(const GridChannelProxy<float>& channel, const int32_t c[3]) {
  if (!channel.allocated || channel.data == nullptr) return 0.0f;
  const int32_t* b = channel.box;
  // The box is half open: b[0..2] is the first cell held, b[3..5] is one past the last.
  if (c[0] < b[0] || c[1] < b[1] || c[2] < b[2] || c[0] >= b[3] || c[1] >= b[4] || c[2] >= b[5]) return 0.0f;
  return channel.getValueAt(c[0], c[1], c[2]);
}

bool insideCells(const int32_t c[3], const int32_t counts[3]) {
  return c[0] >= 0 && c[1] >= 0 && c[2] >= 0 && c[0] < counts[0] && c[1] < counts[1] && c[2] < counts[2];
}

// Whether a voxel holds a solid body: a first record that is not a body's inside record and whose body (when
// it names one) is solid.
bool holdsSolidBody(const VoxelGeomData* record) {
  if (record == nullptr || record->state == VoxelGeomData::kInsideRecord) return false;
  // A record that names no scene body counts as solid, so only a named body without the solid flag
  // lets births through.
  if (record->body == nullptr || record->body->sceneBody == nullptr) return true;
  return (record->body->sceneBody->flags & SceneRigidBody::kSolid) != 0;
}

// Whether a position (cells) lies in a blocked voxel of the grid; outside the grid nothing blocks.
bool inBlockedVoxel(const FluidCoreFLIP& s, const float p[3]) {
  int64_t v[3];
  for (int a = 0; a < 3; ++a) {
    // A voxel is two cells wide: cell position 5.0 gives floor(2.5), voxel 2.
    const float f = std::floor(p[a] * 0.5f);
    // Written as a negated range test so that NaN is also turned away before the conversion to an
    // integer, which would be undefined for it.
    if (!(f >= 0.0f && f < float(s.voxelCounts[a]))) return false;
    v[a] = int64_t(f);
  }
  const int64_t index = v[0] + (v[1] + v[2] * s.voxelCounts[1]) * s.voxelCounts[0];
  return index < s.flipGrid.voxels.count && (s.flipGrid.voxels.data[index].flags & FluidCoreFLIP::kSolidCountMask);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Pattern trees

float SystemFoam::GTreeFoamFLIP::getDistanceSq(int slot, const Vector& p) {
  // The slot counts within the compact copies made by build, not within the foam's particles;
  // indices maps a slot back to its particle.
  const Vector& q = positions.data[slot];
  const float dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
  return dx * dx + dy * dy + dz * dz;
}

// Copies the positions and timers of the particles named in indices, which must be filled
// beforehand. The copies let jobs query the tree while others move the same particles and change
// their timers. With no indices it succeeds without building a tree, so callers check
// indices.count before a search.
bool SystemFoam::GTreeFoamFLIP::build(SystemFoam& foam) {
  const int64_t n = indices.count;
  if (!positions.setSize(n, nullptr, true) || !timers.setSize(n, nullptr, true)) return false;
  const float* timer = foam.slots[Ch::ChPattern].data;
  for (int64_t k = 0; k < n; ++k) {
    const int64_t i = indices.data[k];
    const float* p = foam.getPosition(i);
    positions.data[k] = {p[0], p[1], p[2]};
    timers.data[k] = timer[i];
  }
  if (n == 0) return true;
  return KyxKDTree::build(int(n), false, false, true);
}

void SystemFoam::GTreeFoamFLIP::release() {
  clear();
  indices.freeMem();
  positions.freeMem();
  timers.freeMem();
}

// ---------------------------------------------------------------------------------------------------------
// The system's small operations

void SystemFoam::clear() {
  SystemFLIPBase::clear();
  births.release();
  patternCores.release();
  patternUndecided.release();
  sortKeys.freeMem();
  orders.freeMem();
}

// Without a job the first entry is used. The result is null when dynamics has not sized the orders
// for that job, so callers must check it.
SystemFoam::Order* SystemFoam::getOrder(Job* job) {
  const int j = job != nullptr ? job->index : 0;
  return j >= 0 && j < orders.count ? &orders.data[j] : nullptr;
}

// The weight is the sort key written by dynamicsJob. Keys exist only while the interaction cycles
// run, and without them each particle weighs 1.
float SystemFoam::getParticleWeight(int64_t index) {
  return index >= 0 && index < sortKeys.count ? sortKeys.data[index] : 1.0f;
}

// Expected births of a cell with disturbance S: none below the threshold H, then growing with the
// relative excess up to a factor of 4. With H = 3, S = 6 gives 1 * rate, and from S = 15 on it
// stays at 4 * rate.
float SystemFoam::birthExpectation(float S, float H, float rate) {
  if (!(S >= H)) return 0.0f;
  // A threshold that is not positive makes every disturbance count fully.
  const float J = H > 0.0f ? std::min((S - H) / H, 4.0f) : 4.0f;
  return rate * J;
}

// Hands out the point and normal of the plane that the solver names in the element it found.
// Without an element, point and normal are left unset, so they may be read only after a true
// result.
bool SystemFoam::nearestBodySurface(const float* p, float* distance, float point[3], float normal[3]) {
  int plane = 0;
  const VoxelGeomData* element = solver->findNearestBodySurface(p, distance, &plane);
  if (element == nullptr) return false;
  const Vector& q = element->planePoint[plane];
  const Vector& n = element->planeNormal[plane];
  point[0] = q.x, point[1] = q.y, point[2] = q.z;
  normal[0] = n.x, normal[1] = n.y, normal[2] = n.z;
  return true;
}

// Applied to a moved particle in two steps: first it is drawn back towards its backup position by
// the stickiness, then lifted out of the nearest body. The body comes last so that the drawing
// back cannot leave it below the surface found.
void SystemFoam::correctParticle(int64_t index) {
  if (index < 0 || index >= getCount()) return;
  float* p = slots[Ch::ChPosition].data + 3 * index;
  // Deep particles are bubbles carried by the liquid and are not held back. The stickiness is the
  // share of the way undone: 0.5 halves the move since the backup.
  if (stickiness > 0.0f && !(*getFlags(index) & kDeep) && index < positionBackup.count) {
    const Vector& p0 = positionBackup.data[index];
    p[0] += (p0.x - p[0]) * stickiness;
    p[1] += (p0.y - p[1]) * stickiness;
    p[2] += (p0.z - p[2]) * stickiness;
  }
  float distance = 0.0f, q[3], n[3];
  if (!nearestBodySurface(p, &distance, q, n)) return;
  // Signed height over the surface plane, negative behind it. For a unit normal and h = -0.2 the
  // particle moves 0.2 along the normal and ends on the plane.
  const float h = (p[0] - q[0]) * n[0] + (p[1] - q[1]) * n[1] + (p[2] - q[2]) * n[2];
  if (h < 0.0f) {
    p[0] -= n[0] * h;
    p[1] -= n[1] * h;
    p[2] -= n[2] * h;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Birth

void SystemFoam::step(Job* job) {
  // Runs in all jobs at once. They must meet the same barriers, so the early exits before the
  // first one depend only on values shared by the jobs.
  FluidCoreFLIP& s = *solver;
  if (!isActive() || s.dt == 0.0f) return;
  const int jobs = jobCountOf(s);
  const int32_t* n = s.cellCounts;
  // One job sets up a buffer entry for each z slice, and the barrier below holds the others until
  // the entries exist.
  if (job->index == 0 && !births.prepare(n[2], 1)) s.outOfMemoryStop(true);
  if (s.barrier() || s.stopped()) return;

  const FluidCoreParams& prm = s.params;
  const float dt = s.dt;
  const float H = 2.0f * prm.foamBirthThreshold + 1.0f;
  const float perUnit = prm.gridScale;
  // Births per cell and step, before the disturbance factor. The cube of the grid scale divides
  // it, so doubling the scale leaves an eighth of the births in a cell.
  const float rate = dt * prm.foamBirth / (perUnit * perUnit * perUnit) * 1000.0f;
  if (rate > 0.0f) {
    // Births keep three voxels off the grid faces (four at the upper faces with the reflection layer).
    const int32_t margin = (s.loadFlags() & FluidCoreBase::kReflection) ? 4 : 3;
    int32_t low[3], high[3];
    // Limits in cells, two to a voxel, with the upper one exclusive. For 50 voxels and a margin of
    // 3 the cells 6 to 93 take part, with a margin of 4 the cells 6 to 91.
    for (int a = 0; a < 3; ++a) {
      low[a] = 2 * 3;
      high[a] = 2 * (s.voxelCounts[a] - margin);
    }
    const bool confined = prm.foamBirthByGeometry && confinementBody != nullptr;
    const int axis = s.gravityAxis >= 0 && s.gravityAxis < 3 ? s.gravityAxis : 2;
    const bool ocean = s.liquidFill();
    const BaseVoxel* voxels = s.flipGrid.voxels.data;
    const int64_t nx = s.voxelCounts[0], ny = s.voxelCounts[1];
    const uint32_t step = uint32_t(s.stats.stepCount);
    // Slices are dealt out in strides of the job count, so each slice belongs to exactly one job
    // and its buffer needs no lock.
    for (int32_t z = job->index; z < n[2] && !s.stopped(); z += jobs) {
      if (z < low[2] || z >= high[2]) continue;
      // Seeded from the slice and the step, not from the job, so a slice draws the same numbers
      // whichever job works on it. Adding or moving a draw below changes all later births of the
      // slice.
      uint32_t state = FlipRandom::hash(uint32_t(z) * 457u + step);
      MTParticleBuffer* buffer = nullptr;
      for (int32_t y = std::max(0, low[1]); y < std::min(n[1], high[1]) && !s.stopped(); ++y) {
        for (int32_t x = std::max(0, low[0]); x < std::min(n[0], high[0]); ++x) {
          const int64_t v = x / 2 + (y / 2 + int64_t(z / 2) * ny) * nx;
          // The voxel flag is the cheapest test and leaves out voxels without a partial liquid
          // surface before any field is sampled.
          if (!(voxels[v].flags & FluidCoreFLIP::kPartialLiquid)) continue;
          const int32_t cell[3] = {x, y, z};
          const float w = liquidAt(s.fullResLiquid, cell);
          if (!(w >= 0.5f)) continue;
          if (holdsSolidBody(s.firstRecord(v))) continue;
          float u = 1.0f;
          if (confined) {
            // The factor scales the birth rate further down, so births thin out where it falls
            // towards 0.
            u = s.confinementFactor(cell, confinementBody, confinementMeasurer, prm.foamGeometryFade);
            if (!(u > 0.0f)) continue;
          }
          const float p[3] = {float(x), float(y), float(z)};
          const Vector vc = s.sampleVelocity(p, false);
          float S = 0.0f;
          // The six face neighbours: d = 0 to 2 step down along x, y, z and d = 3 to 5 step up, so
          // d = 4 is the neighbour at y + 1.
          for (int d = 0; d < 6; ++d) {
            int32_t c[3] = {x, y, z};
            c[d % 3] += d < 3 ? -1 : 1;
            float K;
            if (insideCells(c, n)) {
              K = liquidAt(s.fullResLiquid, c);
            } else {
              // Beyond the grid an ocean counts as full liquid below its fill level, so its open
              // sides do not look like a surface. In other scenes there is nothing out there.
              K = ocean && float(c[axis]) < prm.initialFillLevel ? 1.0f : 0.0f;
            }
            const float q[3] = {float(c[0]), float(c[1]), float(c[2])};
            const Vector vn = s.sampleVelocity(q, false);
            // The disturbance sums the velocity differences, weighted by the liquid on both sides.
            // A full cell whose six full neighbours each differ by 0.5 gets S = 3.
            S += K * w * length(Vector{vc.x - vn.x, vc.y - vn.y, vc.z - vn.z});
          }
          const float expected = float(FlipRandom::boundedCount(birthExpectation(S, H, u * rate)));
          // Calm cells leave before the draw below, so they do not advance the random state of the
          // slice.
          if (!(S >= H)) continue;
          // The fraction becomes a chance: an expected 2.3 gives two births, and a third when the
          // draw is below 0.3, which keeps the average right.
          const float whole = std::floor(expected);
          int count = int(whole);
          if (expected - whole > FlipRandom::draw(state)) ++count;
          for (int k = 0; k < count && !s.stopped(); ++k) {
            float r[3];
            // Draws points in a cube until one falls inside the unit ball, which spreads the
            // offsets evenly over the ball without crowding towards the cube's corners.
            do {
              for (float& component : r) component = 2.0f * FlipRandom::draw(state) - 1.0f;
            } while (r[0] * r[0] + r[1] * r[1] + r[2] * r[2] > 1.0f);
            // Each birth gets its own moment within the step, so the new particles spread along
            // the path of the liquid and do not start in clumps at the cell positions.
            const float t = dt * FlipRandom::draw(state);
            float position[3] = {p[0], p[1], p[2]};
            // At the check this holds a displacement in cells, the liquid's drift over t plus an
            // offset of at most one cell, although it is named a velocity.
            float velocity[3] = {vc.x * t + r[0], vc.y * t + r[1], vc.z * t + r[2]};
            if (!checkNewPosition(position, velocity, 1.0f)) continue;
            // The buffer is fetched at the first accepted birth, so a slice without births takes
            // none.
            if (buffer == nullptr && (buffer = births.get(z, 0, this)) == nullptr) {
              s.outOfMemoryStop(true);
              break;
            }
            if (createParticle(position, velocity, &state, buffer) < 0) break;
          }
        }
      }
    }
  }
  // All slices must be finished before the buffers are appended, since the flush reads those of
  // the other jobs.
  if (s.barrier() || s.stopped()) return;
  if (job->index == 0) births.flush();
}

// ---------------------------------------------------------------------------------------------------------
// Update

void SystemFoam::dynamics() {
  FluidCoreFLIP& s = *solver;
  if (!s.isSimulated(this) || s.dt == 0.0f) return;
  const int jobs = jobCountOf(s);
  if (!s.resizeParticleArray(orders, jobs)) return;
  for (Order& order : orders) order = Order(this, 0);
  s.currentSystem = this;
  const FluidCoreParams& prm = s.params;
  const float sticky = std::min(prm.foamStickiness, 1.0f);
  // With cycles, the correction runs repeatedly and the stickiness must be split among them. For
  // 0.75 and two cycles it is 1 - sqrt(0.25) = 0.5: each cycle leaves half of the move, two leave
  // a quarter.
  if (prm.foamCycles < 1) {
    stickiness = sticky;
  } else {
    // The stickiness of one relaxation cycle out of fcycles that together keep `sticky` of the way.
    stickiness = sticky > 0.99999f ? 1.0f : 1.0f - std::pow(1.0f - sticky, 1.0f / float(prm.foamCycles));
  }
  const int64_t n = getCount();
  // Sort keys serve only as weights for the interaction cycles. Their presence also tells
  // dynamicsJob to fill them, so they are sized before the jobs start.
  if (prm.foamCycles < 1) {
    sortKeys.freeMem();
  } else if (!s.resizeParticleArray(sortKeys, n)) {
    return;
  }
  s.distributeRange(n);
  s.runMTJobProc(this, &SystemFoam::dynamicsJob, nullptr);
  // The cycles need the new velocities, flags and sort keys of all particles, so they start after
  // the update has run as a whole.
  if (prm.foamCycles > 0 && !s.stopped()) runInteractionCycles();
  sortKeys.freeMem();
}

// Lets the foam particles act on each other: a tree over the particles, a neighbour graph per job,
// the coarser levels, then the relaxation of the particles themselves. Each stage reads what the
// one before left behind, so the order must stay.
void SystemFoam::runInteractionCycles() {
  FluidCoreFLIP& s = *solver;
  const FluidCoreParams& prm = s.params;
  relax = RelaxParams{};
  relax.options = 0x53;
  relax.iterations = prm.foamCycles;
  relax.maxNeighbours = 6;
  relax.blend = 1.0f;
  // A radius that is not negative makes buildGraphByTree use it and maxNeighbours as they stand;
  // the particle sizes then have no say in the search.
  relax.radius = 1.1f;
  relax.restSize = prm.foamSize;
  relax.factor = 1.0f;
  if (!s.resizeParticleArray(jobGraphs, jobCountOf(s))) return;
  s.distributeRange(getCount());
  // Built only now because the pattern pull in dynamicsJob has moved particles.
  if (!tree.build()) {
    s.outOfMemoryStop(true);
    return;
  }
  SystemFLIPBase* saved = s.currentSystem;
  s.currentSystem = this;
  s.runMTJobProc(this, &SystemFoam::buildGraphsJob, nullptr);
  // The second argument grows with the cycles and is capped at 3: 30 cycles give 0.1, and the cap
  // is reached at 900.
  if (!s.stopped()) s.relaxLevels(this, std::min(float(prm.foamCycles) * 0.0033333334f, 3.0f));
  // The lock array is shared with the group levels, whose constructor sizes it to their own group
  // count. It is therefore sized for the particles and zeroed right before the relaxation.
  if (!s.stopped() && s.resizeParticleArray(s.lockArray, getCount())) {
    std::fill(s.lockArray.data, s.lockArray.data + s.lockArray.count, 0);
    // The split is made anew because collecting a group level ends with the jobs split over its
    // groups.
    s.distributeRange(getCount());
    s.runMTJobProc(static_cast<SystemFLIPBase*>(this), &SystemFLIPBase::relaxJob, nullptr);
  }
  s.currentSystem = saved;
  tree.clear();
  jobGraphs.freeMem();
}

void SystemFoam::buildGraphsJob(Job* job) {
  if (job->index >= jobGraphs.count) {
    // buildGraphByTree ends in a barrier, so a job without a graph must still meet it here or the
    // others would wait for it.
    solver->barrier();
    return;
  }
  ParticleGraph& g = jobGraphs.data[job->index];
  // The capacity allows one entry more than maxNeighbours for each particle: 100 particles with 6
  // neighbours get room for 700.
  const int64_t range = std::max<int64_t>(std::min(job->end, getCount()) - job->begin, 0);
  if (buildGraphByTree(job, g, int64_t(relax.maxNeighbours + 1) * range) && !solver->stopped())
    setRestDistances(job, g);
}

// Marks the particles close to the liquid surface and gathers the cores and the undecided among
// them into two trees. Each job scans its own range into private lists, the lists are joined in
// turns, and the trees are then built from them. All jobs of dynamicsJob must call it because it
// holds barriers.
void SystemFoam::buildPatternTrees(Job* job) {
  FluidCoreFLIP& s = *solver;
  if (job->index == 0) {
    logMessage(1, "build g tree\n");
    // Reset ahead of the barrier below, so that no job adds its surface count before the zero is
    // written.
    surfaceCount.store(0);
  }
  if (s.barrier() || s.stopped()) return;
  const int64_t count = getCount();
  const bool patterned = (particleChannels & (1u << Ch::ChPattern)) && slots[Ch::ChPattern].count >= count &&
                         s.params.foamPattern > 0.0f && s.params.foamPatternSize > 0.0f;
  if (!patterned) return;

  const int axis = s.gravityAxis >= 0 && s.gravityAxis < 3 ? s.gravityAxis : 2;
  const int32_t* cells = s.cellCounts;
  // The band reaches 2 percent of the grid's extent along the gravity axis to either side of the
  // surface. For 100 cells e is 2, and the search below spans f = 4 cells each way, a little more
  // than the band.
  const float e = 0.02f * float(cells[axis]);
  const int32_t f = int32_t(std::floor(e + 0.5f)) + 2;
  const bool ocean = s.liquidFill();
  const float* timer = slots[Ch::ChPattern].data;
  KYXUtils::KyxArray<int32_t, int64_t> undecided, cores;
  undecided.reserve(int64_t(kListRoom), true);
  cores.reserve(int64_t(kListRoom), true);
  bool grown = true;
  int64_t surface = 0;
  const int64_t end = std::min(job->end, count);
  for (int64_t i = job->begin; i < end && !s.stopped(); ++i) {
    const float* p = getPosition(i);
    uint32_t* word = getFlags(i);
    *word &= ~kSurfaceBand;
    // The sum is not finite as soon as one coordinate is not, so one test covers all three. Such a
    // particle stays outside the band.
    if (!std::isfinite(p[0] + p[1] + p[2])) continue;
    int32_t c[3];
    // Rounds to the nearest cell. The clamp keeps far away positions within the range of int32_t,
    // beyond which the conversion is undefined.
    for (int a = 0; a < 3; ++a) c[a] = int32_t(std::floor(std::clamp(p[a] + 0.5f, -1e9f, 1e9f)));
    c[axis] -= f;
    // Stands for no surface found; it fails the band test below.
    float u = 1e9f;
    if (!insideCells(c, cells)) {
      // Where the column starts outside the grid there is no liquid to search, and an ocean's flat
      // fill level takes its place.
      if (ocean) u = s.params.initialFillLevel - p[axis];
    } else {
      float B = liquidAt(s.fullResLiquid, c);
      // The search starts f cells down the axis and needs nearly full liquid there. Without it the
      // column has no clear liquid side, and the particle is left out.
      if (B < 0.8f) continue;
      for (int32_t k = 1; k <= 2 * f; ++k) {
        ++c[axis];
        if (c[axis] >= cells[axis]) break;
        const float F = liquidAt(s.fullResLiquid, c);
        if (F >= 0.5f) {
          B = F;
          continue;
        }
        // Signed distance from the particle's cell to where the liquid falls through 0.5,
        // interpolated between the last two cells. With f = 4, k = 5, B = 0.9 and F = 0.1 it is
        // 0.5 + 0, half a cell above. B is at least 0.5 and F is below it, so the divisor is
        // positive.
        u = (B - 0.5f) / (B - F) + float(k - f - 1);
        break;
      }
    }
    if (!(std::fabs(u) < e)) continue;
    *word |= kSurfaceBand;
    ++surface;
    // Only undecided particles and running cores enter the lists. Members, and a timer of exactly
    // 0, count towards the surface but go into neither tree.
    if (timer[i] < kUndecided) {
      grown = grown && undecided.append(int32_t(i));
    } else if (timer[i] > 0.0f) {
      grown = grown && cores.append(int32_t(i));
    }
  }
  surfaceCount.fetch_add(surface);
  // Only the first job empties the shared lists, and it does so before it takes its turn to
  // append.
  if (job->index == 0) {
    logMessage(1, "build g tree - clear\n");
    patternCores.indices.setSize(0);
    patternUndecided.indices.setSize(0);
  }
  if (job->waitTurn()) return;
  // A job whose lists could not grow still goes on to pass its turn, since the jobs after it wait
  // for that.
  if (!grown) {
    s.outOfMemoryStop(true);
  } else if (!s.stopped()) {
    const int64_t oldCores = patternCores.indices.count, oldUndecided = patternUndecided.indices.count;
    if (!patternCores.indices.setSize(oldCores + cores.count) ||
        !patternUndecided.indices.setSize(oldUndecided + undecided.count)) {
      s.outOfMemoryStop(true);
    } else {
      std::copy(cores.begin(), cores.end(), patternCores.indices.data + oldCores);
      std::copy(undecided.begin(), undecided.end(), patternUndecided.indices.data + oldUndecided);
    }
  }
  job->passTurn();
  if (s.barrier() || s.stopped()) return;
  // The two trees are built side by side when there are two jobs.
  const int builder = std::min(1, jobCountOf(s) - 1);
  bool built = true;
  // With one job the builder is 0 and that job builds both trees in succession; with more, job 1
  // builds the second one.
  if (job->index == 0) built = patternCores.build(*this);
  if (job->index == builder) built = built && patternUndecided.build(*this);
  if (!built) {
    s.outOfMemoryStop(true);
    s.setStop();
  }
  if (job->index == 0)
    logMessage(1, "#total surface:%d patternCores:%d patternUndecided:%d FPtrnSize:%f\n", int(surfaceCount.load()),
               int(patternCores.indices.count), int(patternUndecided.indices.count), double(s.params.foamPatternSize));
  // No job may leave before both trees stand, because the caller searches them at once.
  s.barrier();
}

void SystemFoam::dynamicsJob(Job* job) {
  FluidCoreFLIP& s = *solver;
  if (!s.isSimulated(this) || s.dt == 0.0f) return;
  const FluidCoreParams& prm = s.params;
  const float dt = s.dt;

  // The step's gravity in cells, its direction, and the drag factors of falling and rising foam.
  const Vector g = {prm.gravity.x * dt / prm.cellSize, prm.gravity.y * dt / prm.cellSize,
                    prm.gravity.z * dt / prm.cellSize};
  const float gl = length(g);
  const float largest = std::max({std::fabs(g.x), std::fabs(g.y), std::fabs(g.z)});
  const Vector ghat = gl < 1e-18f * largest || gl == 0.0f ? g : Vector{g.x / gl, g.y / gl, g.z / gl};
  // This constant makes drag and gravity balance near foamFall. For nominal size out of the
  // liquid, with foamFall = 2 and gl = 0.1, the speed relative to the liquid settles at about
  // 1.95. The cap also covers a foamFall of 0, where the quotient is infinite.
  const float kFall = std::min(1.0f / (prm.foamFall * prm.foamFall), 1e5f) * gl;
  const float kRise = std::min(0.05f / (20.0f * prm.foamRise * prm.foamRise), 1e5f) * gl;
  const bool gravity = (s.loadFlags() & FluidCoreBase::kGravity) != 0;
  const bool ocean = s.liquidFill();

  // Away from the open faces the ocean's foam follows the liquid freely.
  float boxLow[3], boxHigh[3];
  for (int a = 0; a < 3; ++a) {
    const int32_t m = s.cellCounts[a];
    // The box is drawn in by up to 6 cells at each open face, but never past the middle: 100 cells
    // lose 6 a side, 10 cells only 4. Faces set in the wall mask are not drawn in.
    const float shrink = float(std::min(m / 2 - 1, 6));
    boxLow[a] = (prm.wallMask & (1u << a)) ? 0.0f : shrink;
    boxHigh[a] = float(m) - ((prm.wallMask & (1u << (a + 3))) ? 0.0f : shrink);
  }

  // Must precede the loop, which reads the band flag and both trees.
  buildPatternTrees(job);

  const int64_t count = getCount();
  const int64_t end = std::min(job->end, count);
  const bool patterned = (particleChannels & (1u << Ch::ChPattern)) && slots[Ch::ChPattern].count >= count &&
                         prm.foamPattern > 0.0f && prm.foamPatternSize > 0.0f;
  const bool sized = slots[Ch::ChSize].count >= count;
  const bool keyed = sortKeys.count >= count && sortKeys.count > 0;
  const float R = prm.foamPatternSize;
  const float rate = prm.foamPattern;
  // Seconds that a core lasts: a pattern rate of 0.5 gives 2.
  const float coreLife = rate > 0.0f ? 1.0f / rate : 0.0f;
  // The furthest a core may push a particle away in one step. With a rate of 0.5 and dt = 0.04 it
  // is 0.02 of the pattern size.
  const float reach = std::clamp(rate * dt, 0.0f, 1.0f) * R;
  const uint32_t step = uint32_t(s.stats.stepCount);
  float* positions = slots[Ch::ChPosition].data;
  float* velocities = slots[Ch::ChVelocity].count >= 3 * count ? slots[Ch::ChVelocity].data : nullptr;
  float* timers = patterned ? slots[Ch::ChPattern].data : nullptr;
  KYXUtils::KyxKDTree::PT found[8];
  KYXUtils::KyxKDTree::PT near[6];

  for (int64_t i = job->begin; i < end && !s.stopped(); ++i) {
    float* p = positions + 3 * i;
    Vector vel = {0.0f, 0.0f, 0.0f};
    if (velocities != nullptr) vel = {velocities[3 * i], velocities[3 * i + 1], velocities[3 * i + 2]};
    const float v = std::min(s.sampleLiquid(p), 1.0f);
    const Vector vl = s.sampleVelocity(p, false);
    uint32_t* word = getFlags(i);
    *word = (*word & ~(kDeep | kStepMark)) | kUpdated;
    // Seeded by particle and step, so the draws do not depend on how the particles are split among
    // jobs.
    uint32_t state = FlipRandom::hash(uint32_t(i) * 75391u + step);

    // Particles with at least 0.75 liquid around them are deep and do not decay. The others die
    // with chance dt / foamHalfLife: at 2 seconds and dt = 0.04 that is 2 percent a step, so foam
    // lasts foamHalfLife on average.
    if (v >= 0.75f) {
      *word |= kDeep;
    } else if (prm.foamHalfLife * FlipRandom::draw(state) < dt) {
      *word |= kKilled;
    }

    const float size = sized ? slots[Ch::ChSize].data[i] : prm.foamSize;
    const float relative = prm.foamSize > 0.0f ? size / prm.foamSize : 1.0f;
    const float bulk = relative * relative;
    if (v >= 0.5f) {
      bool interior = true;
      for (int a = 0; a < 3; ++a) interior = interior && p[a] >= boxLow[a] && p[a] < boxHigh[a];
      // Only outside the shrunken box of an ocean does a bubble keep part of its own velocity.
      // Elsewhere it takes the liquid's velocity outright.
      const bool freeOcean = !interior && ocean;
      if (freeOcean) {
        const Vector d = {vel.x - vl.x, vel.y - vl.y, vel.z - vl.z};
        const float k = 1.0f / (length(d) * kRise + 1.0f);
        vel = {vl.x + d.x * k, vl.y + d.y * k, vl.z + d.z * k};
      } else {
        vel = vl;
      }
      if (gravity) {
        // Rising speed by depth: 0 at half liquid, and foamRise times the bulk in full liquid, so
        // there is no jump where the falling branch takes over.
        const float G = bulk * (2.0f * v - 1.0f) * prm.foamRise;
        const Vector up = {-ghat.x, -ghat.y, -ghat.z};
        if (!freeOcean) {
          if (G > 0.0f) vel = {vel.x + G * up.x, vel.y + G * up.y, vel.z + G * up.z};
        } else {
          // The velocity here carries over from step to step, so only the missing part is added: a
          // rise of 0.3 towards G = 1 gets 0.7. In the branch above the velocity starts afresh
          // from the liquid's and the full G can be added.
          const float rise = vel.x * up.x + vel.y * up.y + vel.z * up.z;
          if (rise < G) vel = {vel.x + (G - rise) * up.x, vel.y + (G - rise) * up.y, vel.z + (G - rise) * up.z};
        }
      }
    } else {
      if (gravity) {
        // Gravity fades out as the liquid fraction nears 0.5 and acts fully on a particle with
        // none around it.
        const float k = bulk * (1.0f - 2.0f * v);
        vel = {vel.x + g.x * k, vel.y + g.y * k, vel.z + g.z * k};
      }
      const Vector d = {vel.x - vl.x, vel.y - vl.y, vel.z - vl.z};
      // The drag shrinks the difference to the liquid's velocity more the larger it is, and a
      // difference of 0 leaves the divisor at 1.
      const float k = 1.0f / (length(d) * kFall + 1.0f);
      vel = {vl.x + d.x * k, vl.y + d.y * k, vl.z + d.z * k};
      // Ties foam near the surface to the liquid: with a lock of 1 and v = 0.4 it takes over 0.8
      // of the remaining difference.
      const float lock = 2.0f * v * prm.foamSurfaceLock;
      if (lock > 0.0f) vel = {vel.x + (vl.x - vel.x) * lock, vel.y + (vl.y - vel.y) * lock, vel.z + (vl.z - vel.z) * lock};
    }

    if (timers != nullptr && (*word & kSurfaceBand)) {
      float E = timers[i];
      // Kept from before the pull, so both tree searches start from the position that went into
      // the trees.
      const Vector at3 = {p[0], p[1], p[2]};
      int cores = 0;
      if (patternCores.indices.count > 0) cores = patternCores.findNearest(at3, found, 8, R, nullptr);
      float inverseSum = 0.0f;
      if (E < 0.0f && cores > 0) {
        Vector normal = s.liquidGradient(p);
        const float nl = length(normal);
        if (nl > 0.0f) normal = {normal.x / nl, normal.y / nl, normal.z / nl};
        // Seeded by the particle alone, without the step, so the distances it aims for are drawn
        // from the same sequence each step and the pattern does not jitter.
        uint32_t own = FlipRandom::hash(uint32_t(i));
        Vector shift = {0.0f, 0.0f, 0.0f};
        for (int k = 0; k < cores; ++k) {
          const Vector& c = patternCores.positions.data[found[k].index];
          Vector d = {p[0] - c.x, p[1] - c.y, p[2] - c.z};
          // Removes the part along the surface normal, so the pull slides the particle along the
          // surface and does not lift it off.
          const float along = d.x * normal.x + d.y * normal.y + d.z * normal.z;
          d = {d.x - normal.x * along, d.y - normal.y * along, d.z - normal.z * along};
          const float random = FlipRandom::draw(own);
          const float dl = length(d);
          if (dl > 1e-12f) {
            const float Tc = patternCores.timers.data[found[k].index];
            // A core's strength fades in and out over its life. With a life of 2 and a rate of
            // 0.5, a timer of 1 gives full strength, while 1.8 and 0.2 both give 0.2.
            const float a = std::clamp(std::min(coreLife - Tc, Tc) * 2.0f * rate, 0.0f, 1.0f);
            // The particle aims for a distance between 0.95 and about 1.05 of the pattern size.
            // Cores are searched within R, so the inward part is at most 0.05 R, and reach limits
            // the outward part.
            const float target = (0.95f + 0.10263163f * random) * R - std::sqrt(found[k].distSq);
            const float amount = std::min(a, 1.0f) * std::min(target, reach) / dl;
            shift = {shift.x + d.x * amount, shift.y + d.y * amount, shift.z + d.z * amount};
          }
          // Only an undecided particle needs the sum of inverse squared distances. The small
          // addend keeps a particle lying on a core from dividing by zero.
          if (E < kUndecided) inverseSum += 1.0f / (found[k].distSq + 1e-6f);
        }
        // The pull moves the particle directly, not through the trace: it must not carry foam at a wall
        // into the wall's voxels, where the next trace would kill it (and the frame would save it there).
        const float pulled[3] = {p[0] + 0.5f * shift.x, p[1] + 0.5f * shift.y, p[2] + 0.5f * shift.z};
        if (!inBlockedVoxel(s, pulled)) {
          p[0] = pulled[0];
          p[1] = pulled[1];
          p[2] = pulled[2];
        }
      } else if (E >= 0.0f && cores < 4 && patternCores.indices.count > 0) {
        // A running core finds itself in the tree, so it needs three other cores within R to
        // remain one. With fewer it turns into a member.
        E = kNewMember;
      }
      // A core that runs out lands just below 0 and is thereby a member, with no further step
      // needed.
      if (E > 0.0f) E -= dt;
      if (E < kUndecided) {
        // Measures how close the cores are. One core at 0.4 R gives 5 / 0.16 = 31.25, at 0.5 R it
        // gives 20, and from 24 on no new core may start here.
        const float q = cores > 0 ? 5.0f * R * R * (inverseSum / float(cores)) : 0.0f;
        if (24.0f - q <= 0.0f) {
          // Close to cores the timer creeps up until it leaves the undecided range: from -100 it
          // takes five steps to reach -89.95.
          E += 2.01f;
        } else {
          const int m = patternUndecided.indices.count > 0
                            ? patternUndecided.findNearest(at3, near, 6, 1e18f, nullptr)
                            : 0;
          float D = 0.0f;
          for (int k = 0; k < m; ++k) D += near[k].distSq;
          // Crowding among the undecided favours members. Six neighbours at a mean squared
          // distance of R * R / 4 give 36 times the draw, so without cores a draw below 2/3 makes
          // a core. At a mean of R * R it is at most 9 and a core is certain. A particle with no
          // other around has D = 0 and becomes a member.
          const float chance = D > 0.0f ? float(m * m) / D * 1.5f * R * R * FlipRandom::draw(state) : 0.0f;
          E = D <= 0.0f || chance >= 24.0f - q ? kNewMember : coreLife;
        }
      }
      timers[i] = E;
    }

    // Tested after the pull, at the position the particle keeps. The group levels read this flag
    // to decide whether they need body contacts.
    float distance = 0.0f, q[3], normal[3];
    if (nearestBodySurface(p, &distance, q, normal) && distance < size) {
      *word |= kNearBody;
    } else {
      *word &= ~kNearBody;
    }
    // The depth dominates the key: v = 0.7 at nominal size gives 20 + 1, foam out of the liquid
    // only its bulk. getParticleWeight hands it to the group levels, where deep particles thus
    // count for more.
    if (keyed) sortKeys.data[i] = std::max(v - 0.5f, 0.0f) * 100.0f + bulk;
    if (velocities != nullptr) {
      velocities[3 * i] = vel.x;
      velocities[3 * i + 1] = vel.y;
      velocities[3 * i + 2] = vel.z;
    }
  }

  // The trees may go only once no job searches them any more.
  if (s.barrier()) return;
  if (job->index == 0) {
    logMessage(1, "release patternCores\n");
    if (patternCores.indices.count > 0) patternCores.release();
    logMessage(1, "release patternUndecided\n");
    if (patternUndecided.indices.count > 0) patternUndecided.release();
    logMessage(1, "exit fd\n");
  }
}
