// Group levels over a particle system: the lattice placement, the collection of members and weights (mode 3
// of the job dispatch), the push-down of the level's velocities, and the level's own system operations.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "kyxutils/Log.h"
#include "sim/flip/FlipGroups.h"
#include "sim/flip/FlipSpinLock.h"

using KYXUtils::Job;
using KYXUtils::KyxKDTree;
using KYXUtils::logMessage;
using LmUtils::Vector;
using Groups = FluidCoreFLIP::Groups;

namespace {

// At least 1, since the phases below step through the groups by this number.
int jobCount(const KYXUtils::KyxParallel& parallel) {
  return parallel.jobSet != nullptr && parallel.jobSet->count > 0 ? parallel.jobSet->count : 1;
}

float distanceSq(const float* a, const float* b) {
  const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

// A system without flags for this particle reads as having none set.
uint32_t flagsOf(SystemFLIPBase* system, int64_t i) {
  return system->slots[SimParticleSystemBase::ChFlag].count > i ? *system->getFlags(i) : 0u;
}

bool holdsVelocity(SystemFLIPBase* system) {
  return system->slots[SimParticleSystemBase::ChVelocity].count >= 3 * system->getCount();
}

// The tree's sphere query takes only centres strictly inside the radius; a member may lie exactly at the
// spacing, so the query is widened a little and the exact test made here.
class WithinSpacing : public KyxKDTree::TraverseControl {
 public:
  WithinSpacing(float limitArg, KYXUtils::KyxArray<int, int, 0, 1>& outArg) : limit(limitArg), out(outArg) {}
  bool found(int index, float distSq, int) override {
    // The limit is a squared distance, as is distSq. A failed append is remembered in failed,
    // which the caller must check after the traversal.
    if (distSq <= limit && !out.append(index)) failed = true;
    return failed;
  }
  float limit;
  KYXUtils::KyxArray<int, int, 0, 1>& out;
  bool failed = false;
};

// A bit per parent particle.
struct BitSet {
  // Only borrows the words, which must outlive it and hold at least n / 32 + 1 entries. Index 70
  // is bit 6 of word 2.
  explicit BitSet(KYXUtils::KyxArray<uint32_t, int64_t>& wordsArg) : words(wordsArg.data) {}
  bool test(int64_t i) const { return (words[i >> 5] >> (i & 31)) & 1u; }
  void set(int64_t i) { words[i >> 5] |= 1u << (i & 31); }
  void reset(int64_t i) { words[i >> 5] &= ~(1u << (i & 31)); }
  uint32_t* words;
};

// The body contact of a parent particle near a body: a finer level's own averaged contact, or for the
// particles of a system the point and normal of the nearest body surface; false when there is none.
bool bodyContactOf(SystemFLIPBase* parent, int64_t i, float point[3], float normal[3]) {
  auto* level = dynamic_cast<Groups*>(parent);
  if (level == nullptr) {
    float distance = 0.0f;
    int plane = 0;
    const VoxelGeomData* element = parent->solver->findNearestBodySurface(parent->getPosition(i), &distance, &plane);
    if (element == nullptr) return false;
    const LmUtils::Vector& q = element->planePoint[plane];
    const LmUtils::Vector& n = element->planeNormal[plane];
    point[0] = q.x, point[1] = q.y, point[2] = q.z;
    normal[0] = n.x, normal[1] = n.y, normal[2] = n.z;
    return true;
  }
  if (i >= level->bodyContacts.count) return false;
  const Groups::GEOM& contact = level->bodyContacts.data[i];
  for (int a = 0; a < 3; ++a) {
    point[a] = contact.point[a];
    normal[a] = contact.normal[a];
  }
  return true;
}

}  // namespace

// Builds the whole level: the groups are placed one after another, then the jobs collect members,
// weights and velocities. An early return leaves the level only partly filled.
Groups::Groups(SystemFLIPBase* parentArg) : SystemFLIPBase(parentArg->solver), parent(parentArg) {
  FluidCoreFLIP* s = solver;
  auto* parentLevel = dynamic_cast<Groups*>(parent);
  const bool viscous = parent->hasChannel(ChViscosity);
  const bool sized = parent->hasChannel(ChSize);
  particleChannels = viscous ? 0x21003u : 0x1003u;
  // A level holds back its groups as strongly as the system below it, passed on from level to
  // level and taken from the foam at the bottom.
  if (parentLevel != nullptr) {
    stickiness = parentLevel->stickiness;
  } else if (parent == &s->foam) {
    stickiness = s->foam.stickiness;
  }
  if (sized) {
    particleChannels |= 0x4u;
    // One entry per parent particle, used only to derive group sizes during the collection and
    // freed at the end of the constructor.
    if (!s->resizeParticleArray(overlap, parent->getCount())) return;
    std::fill(overlap.begin(), overlap.end(), 0.0f);
  }
  level = 1 + (parentLevel != nullptr ? parentLevel->level : 0);
  const RelaxParams& up = parent->relax;
  // The level takes its settings from its parent's, scaled up. A parent with rest size 0.4 and 10
  // iterations gives groups spaced 1.0 apart that look for neighbours within 2.0 over 40
  // iterations.
  relax.options = (up.options & 0xA) | 1;
  relax.iterations = int32_t(float(up.iterations) * 4.0f);
  relax.maxNeighbours = up.maxNeighbours;
  relax.blend = up.blend;
  relax.radius = up.restSize * 5.0f;
  relax.restSize = up.restSize * 2.5f;
  relax.thresholdSwitch = 1;
  relax.threshold = level;
  relax.factor = up.factor * 4.0f;
  name.format("Hgrp%d", level);

  double mark = FluidCoreBase::getTimeSeconds();
  if (!placeGroups()) return;
  const int64_t groups = getCount();
  logMessage(0, "GP build FLIP %d grp %d size:%f t:%f\n", int(parent->getCount()), int(groups),
             relax.restSize, FluidCoreBase::getTimeSeconds() - mark);
  mark = FluidCoreBase::getTimeSeconds();
  // The snapshot is needed only where pushDown passes on the change of velocity and not the
  // velocity itself.
  if (relax.options & kKeepSnapshot) {
    if (!velocitySnapshot.setSize(groups, nullptr, true)) {
      s->outOfMemoryStop(true);
      return;
    }
  }
  // placeGroups has set this if a parent particle that takes part is near a body, so the test
  // cannot move ahead of it.
  if (touchesBodies) {
    const GEOM none = {};
    if (!bodyContacts.setSize(groups, &none, true)) {
      s->outOfMemoryStop(true);
      return;
    }
  }
  if (!s->resizeParticleArray(weightSums, groups)) return;
  std::fill(weightSums.begin(), weightSums.end(), 0.0f);
  for (int64_t q = 0; q < groups; ++q) *getFlags(q) |= kGroupParticle;
  logMessage(0, "GP tree init: %f\n", FluidCoreBase::getTimeSeconds() - mark);

  mark = FluidCoreBase::getTimeSeconds();
  // The array may still be sized for another system. It gets one lock per group, and 0 means free.
  s->lockArray.freeMem();
  if (!s->resizeParticleArray(s->lockArray, groups)) return;
  std::fill(s->lockArray.begin(), s->lockArray.end(), 0);
  if (!s->stopped()) {
    // The collection runs over the parent's particles, so the jobs are split over those and not
    // over the groups.
    s->distributeRange(parent->getCount());
    SystemFLIPBase* const previous = s->currentSystem;
    // collectGroupsJob finds the level it works on through currentSystem.
    s->currentSystem = this;
    if (memberships.setSize(jobCount(*s))) {
      s->run(FluidCoreFLIP::kJobCollectGroups, nullptr);
    } else {
      s->outOfMemoryStop(true);
    }
    // The caller may delete the level while it still names its own current system.
    s->currentSystem = previous;
  }
  overlap.freeMem();
  logMessage(0, "GP collect: %f\n", FluidCoreBase::getTimeSeconds() - mark);
}

Groups::~Groups() {
  clear();
}

// Puts groups on the corners of a cubic lattice around each particle that is not deep, creating
// only corners that do not exist yet. It runs in one thread in particle order, so the group
// indices do not depend on the job count.
bool Groups::placeGroups() {
  FluidCoreFLIP* s = solver;
  if (!tree.init(true)) {
    s->outOfMemoryStop(true);
    return false;
  }
  const float g = relax.restSize;
  const int64_t n = parent->getCount();
  KyxKDTree::PT near[8];
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  for (int64_t i = 0; i < n && !s->stopped(); ++i) {
    if (!parent->isNotDeep(i)) continue;
    if (flagsOf(parent, i) & kNearBody) touchesBodies = true;
    const float* p = parent->getPosition(i);
    const int found = tree.findNearest({p[0], p[1], p[2]}, near, 8, g, nullptr);
    // Within less than g of a point lie only corners of its own lattice cell, so eight hits mean
    // the cell is complete.
    if (found == 8) continue;
    float c[3];
    // The lower corner of the particle's cell: 5.3 at a spacing of 2 gives 4.
    for (int a = 0; a < 3; ++a) c[a] = std::floor(p[a] / g) * g;
    bool taken[8] = {};
    for (int k = 0; k < found; ++k) {
      const float* q = getPosition(near[k].index);
      int code = 0;
      bool onCorner = true;
      for (int a = 0; a < 3; ++a) {
        float corner = c[a];
        // Sorts a found group to the lower or upper corner, with a tolerance for rounding. With c
        // = 4 and g = 2 a group at 6 sets the axis bit; the bits together number the corner from 0
        // to 7.
        if (corner + 0.1f < q[a]) {
          corner += g;
          code |= 1 << a;
        }
        // Only a group lying on the corner itself marks it as taken.
        if (std::fabs(corner - q[a]) > 0.001f) onCorner = false;
      }
      if (onCorner) taken[code] = true;
    }
    for (int j = 0; j < 8; ++j) {
      if (taken[j]) continue;
      const float corner[3] = {c[0] + g * float(j & 1), c[1] + g * float((j >> 1) & 1),
                               c[2] + g * float((j >> 2) & 1)};
      // Corners out of reach stay empty. At the cell's centre all eight are within 0.87 g and are
      // made, while on a corner the next ones are exactly g away and only that one is made.
      if (!(distanceSq(p, corner) < g * g)) continue;
      const int64_t index = createParticle(corner, zero, nullptr, nullptr);
      if (index < 0) return false;
      // Entered at once, so the next particle finds this group and does not create it a second
      // time.
      if (!tree.root.addObject(tree, int(index))) {
        s->outOfMemoryStop(true);
        return false;
      }
    }
  }
  return !s->stopped();
}

// Finds which job's range holds parent particle i and its place in that range. With ranges
// starting at 0, 100 and 200, particle 150 belongs to the second and is its number 50. The low
// bits of the key are all set so that a range starting exactly at i is still included.
bool Groups::locate(int64_t i, int32_t* jobIndex, int64_t* local) const {
  // The last entry whose range starts at or before i.
  const int64_t key = (i << 32) | 0xffffffffLL;
  const int64_t* first = jobTable.data;
  const int64_t* last = jobTable.data + jobTable.count;
  const int64_t* at = std::upper_bound(first, last, key);
  // The table is empty or i lies before its first range. The far end of a range is not tested
  // here, so callers compare local with the size of the array they index.
  if (at == first) return false;
  --at;
  *jobIndex = int32_t(*at & 0xffffffffLL);
  *local = i - (*at >> 32);
  return true;
}

void Groups::clear() {
  jobTable.freeMem();
  members.neighbours.freeMem();
  members.offsets.freeMem();
  members.counts.freeMem();
  members.distances.freeMem();
  memberships.freeMem();
  overlap.freeMem();
  bodyContacts.freeMem();
  weightSums.freeMem();
  velocitySnapshot.freeMem();
  SystemFLIPBase::clear();
}

// The sum of the weights collected from the members, so that a coarser level built on this one
// weighs each group by what it stands for.
float Groups::getParticleWeight(int64_t index) {
  return index >= 0 && index < weightSums.count ? weightSums.data[index] : 1.0f;
}

// Keeps a group near a body from coming closer to it than it was at the backup position, and
// applies the inherited stickiness. Groups without a contact are left alone.
void Groups::correctParticle(int64_t index) {
  if (index < 0 || index >= bodyContacts.count || index >= positionBackup.count) return;
  if (!(flagsOf(this, index) & kNearBody)) return;
  const GEOM& contact = bodyContacts.data[index];
  const float* b = contact.point;
  const float* n = contact.normal;
  const Vector& start = positionBackup.data[index];
  float* x = slots[ChPosition].data + 3 * index;
  // Heights over the contact plane, o at the start and e after the move, both taken before the
  // stickiness changes the position.
  const float o = (start.x - b[0]) * n[0] + (start.y - b[1]) * n[1] + (start.z - b[2]) * n[2];
  const float e = (x[0] - b[0]) * n[0] + (x[1] - b[1]) * n[1] + (x[2] - b[2]) * n[2];
  if (stickiness > 0.0f) {
    x[0] += (start.x - x[0]) * stickiness;
    x[1] += (start.y - x[1]) * stickiness;
    x[2] += (start.z - x[2]) * stickiness;
  }
  // A group that sank from 0.5 to 0.2 is moved 0.3 along the normal. One that rose is not touched,
  // so it can leave the body freely.
  if (o > e)
    for (int a = 0; a < 3; ++a) x[a] += n[a] * (o - e);
}

// Two groups are neighbours only if they share a parent particle, which keeps apart bodies of
// particles that are merely close. Both sorted member lists are walked side by side until an entry
// matches; an unsorted list would miss matches.
bool Groups::acceptsNeighbour(int64_t a, int64_t b) {
  if (a < 0 || b < 0 || a >= members.counts.count || b >= members.counts.count) return false;
  // Member lists are kept in ascending order after the collection.
  const int32_t* x = members.neighbours.data + members.offsets.data[a];
  const int32_t* xe = x + members.counts.data[a];
  const int32_t* y = members.neighbours.data + members.offsets.data[b];
  const int32_t* ye = y + members.counts.data[b];
  while (x < xe && y < ye) {
    if (*x == *y) return true;
    if (*x < *y) {
      ++x;
    } else {
      ++y;
    }
  }
  return false;
}

// Carries the velocities of the groups down to the parent's particles through the weights of the
// collection. The jobs must be split over the parent's particles, but the split need not be the
// one of the collection, since locate finds the right job's list.
void Groups::pushDown(Job* job) {
  FluidCoreFLIP* s = solver;
  const bool change = (relax.options & kKeepSnapshot) != 0;
  // Blending makes sense only for added changes; where the velocity is replaced, a factor would
  // merely scale it down.
  const bool blend = change && (parent->relax.options & 0x20);
  const int64_t end = std::min(job->end, parent->getCount());
  if (holdsVelocity(parent) && holdsVelocity(this)) {
    for (int64_t i = job->begin; i < end && !s->stopped(); ++i) {
      int32_t j = 0;
      int64_t local = 0;
      if (!locate(i, &j, &local) || j >= memberships.count) continue;
      const ParticleGraph& m = memberships.data[j];
      // A particle without groups, such as a deep one, keeps its velocity, so this test must come
      // before the reset below.
      if (local >= m.counts.count || m.counts.data[local] == 0) continue;
      const int64_t offset = m.offsets.data[local];
      float* v = parent->getVelocity(i);
      // Without a snapshot the velocity is rebuilt from zero. The weights of a particle sum to 1,
      // so the result is a weighted mean of its groups.
      if (!change) v[0] = v[1] = v[2] = 0.0f;
      const float factor = blend ? parent->getBlendFactor(i) : 1.0f;
      for (int64_t k = m.counts.data[local] - 1; k >= 0; --k) {
        const int32_t q = m.neighbours.data[offset + k];
        const float t = m.distances.data[offset + k] * factor;
        const float* u = getVelocity(q);
        for (int a = 0; a < 3; ++a) {
          // With a snapshot only the change since the collection is passed on: a group going from
          // 2 to 3 at weight 0.25 adds 0.25. Detail that the groups cannot represent thus
          // survives.
          const float before = change && q < velocitySnapshot.count ? (&velocitySnapshot.data[q].x)[a] : 0.0f;
          v[a] += t * (u[a] - before);
        }
      }
    }
  }
  s->barrier();
}

// Entry from the job dispatch; it does nothing unless the current system is a group level.
void FluidCoreFLIP::collectGroupsJob(Job* job) {
  if (auto* level = dynamic_cast<Groups*>(currentSystem)) collectGroupsJob(level, job);
}

// Works in phases that all jobs go through together, parted by barriers. Lists by parent particle
// (memberships) belong to the job whose range holds the particle; lists by group (members) are
// shared and need the locks while filled by particle. Once the phases go group by group, each
// group has one job and needs no lock.
void FluidCoreFLIP::collectGroupsJob(Groups* level, Job* job) {
  const int jobs = jobCount(*this);
  SystemFLIPBase* parent = level->parent;
  const int64_t groups = level->getCount();
  const int64_t n = parent->getCount();
  const float g = level->spacing();
  const float g2 = g * g;
  ParticleGraph& links = level->members;

  // Phase 1: the shared arrays.
  if (job->index == 0) {
    bool ok = resizeParticleArray(links.counts, groups) && resizeParticleArray(links.offsets, groups);
    if (ok) std::fill(links.counts.begin(), links.counts.end(), 0);
    // The constructor has sized the locks already; this covers a call with a smaller array.
    if (ok && lockArray.count < groups) {
      ok = resizeParticleArray(lockArray, groups);
      if (ok) std::fill(lockArray.begin(), lockArray.end(), 0);
    }
    if (ok && (!level->memberships.setSize(jobs) || !level->jobGraphs.setSize(jobs))) {
      outOfMemoryStop(true);
      ok = false;
    }
    level->jobTable.setSize(0);
    for (Job* j = KyxParallel::jobSet != nullptr ? KyxParallel::jobSet->first : nullptr; j != nullptr && ok;
         j = j->next) {
      // Empty ranges stay out of the table. They would share a start with another range, and
      // locate could pick the wrong one.
      if (j->end <= j->begin) continue;
      // The start sits in the high half and the job number in the low half, so plain sorting
      // orders the table by start.
      if (!level->jobTable.append((j->begin << 32) + j->index)) {
        outOfMemoryStop(true);
        ok = false;
      }
    }
    level->jobTable.sort();
  }
  if (barrier() || stopped()) return;

  // Phase 2: each parent particle of the range linked to the groups within the spacing.
  const int64_t begin = job->begin, end = std::min(job->end, n);
  const int64_t range = std::max<int64_t>(end - begin, 0);
  ParticleGraph& own = level->memberships.data[job->index];
  if (own.prepare(this, range, 3 * range)) {
    KYXUtils::KyxArray<int, int, 0, 1> found;
    for (int64_t i = begin; i < end && !stopped(); ++i) {
      const int64_t local = i - begin;
      own.offsets.data[local] = int32_t(own.neighbours.count);
      own.counts.data[local] = 0;
      // Deep particles keep a count of 0 and belong to no group, matching placeGroups, which makes
      // none for them.
      if (!parent->isNotDeep(i)) continue;
      const float* p = parent->getPosition(i);
      found.setSize(0);
      WithinSpacing control(g2, found);
      level->tree.root.traverseSphere(level->tree, {p[0], p[1], p[2]}, g * 1.001f + 1e-4f, control);
      if (control.failed) {
        outOfMemoryStop(true);
        break;
      }
      // The order of the tree's answers carries no meaning; sorting gives each particle a fixed
      // order of groups.
      std::sort(found.begin(), found.end());
      for (int q : found) {
        if (!own.neighbours.append(q)) {
          outOfMemoryStop(true);
          break;
        }
        // Particles of different jobs can belong to the same group, so its count is raised under
        // the group's lock.
        FlipSpinLock lock(lockArray.data[q]);
        ++links.counts.data[q];
      }
      own.counts.data[local] = found.count;
    }
    // Runs parallel to the neighbours and receives the weights in phase 6.
    if (!stopped()) resizeParticleArray(own.distances, own.neighbours.count);
  }
  if (barrier() || stopped()) return;

  // Phase 3: the member lists' offsets.
  if (job->index == 0) {
    int64_t total = 0;
    // Lays the lists end to end from the last group to the first: counts 2, 3, 1 give offsets 4,
    // 1, 0 and a total of 6. The counts return to 0 because phase 4 uses them as fill positions.
    for (int64_t q = groups - 1; q >= 0; --q) {
      links.offsets.data[q] = int32_t(total);
      total += links.counts.data[q];
      links.counts.data[q] = 0;
    }
    if (resizeParticleArray(links.neighbours, total)) logMessage(0, "coll 1\n");
  }
  if (barrier() || stopped()) return;

  // Phase 4: the member lists filled.
  for (int64_t i = begin; i < end && !stopped(); ++i) {
    const int64_t local = i - begin;
    const int64_t offset = own.offsets.data[local];
    for (int32_t k = 0; k < own.counts.data[local]; ++k) {
      const int32_t q = own.neighbours.data[offset + k];
      // The lock covers both the read of the fill position and its increase. Entries arrive in an
      // order that depends on the jobs, which the sort in phase 5 undoes.
      FlipSpinLock lock(lockArray.data[q]);
      links.neighbours.data[links.offsets.data[q] + links.counts.data[q]++] = int32_t(i);
    }
  }
  if (barrier() || stopped()) return;

  // Phase 5: each group keeps the members connected to its nearest one through the parent's graph. The
  // graph lists each edge once, from the later particle; the edges between members are gathered both ways
  // and flooded from the nearest member.
  {
    // Working storage private to the job and reused from group to group.
    KYXUtils::KyxArray<uint32_t, int64_t> memberWords;
    KYXUtils::KyxArray<int32_t, int64_t> edges, degree, adjacency, queue;
    KYXUtils::KyxArray<uint8_t, int64_t> reached;
    const uint32_t none = 0;
    if (!memberWords.setSize(n / 32 + 1, &none, true)) {
      outOfMemoryStop(true);
    } else {
      BitSet member(memberWords);
      for (int64_t b = job->index; b < groups && !stopped(); b += jobs) {
        int32_t count = links.counts.data[b];
        int32_t* list = links.neighbours.data + links.offsets.data[b];
        // A group without members gets neutral values here, and phase 7 leaves them alone.
        if (count == 0) {
          level->weightSums.data[b] = 1.0f;
          float* v = level->getVelocity(b);
          v[0] = v[1] = v[2] = 0.0f;
          continue;
        }
        // Needed by the binary searches below, and it makes the choice of the nearest member
        // independent of the order of arrival.
        std::sort(list, list + count);
        const float* centre = level->getPosition(b);
        int32_t nearest = 0;
        float best = distanceSq(parent->getPosition(list[0]), centre);
        for (int32_t k = 0; k < count; ++k) {
          member.set(list[k]);
          const float d = distanceSq(parent->getPosition(list[k]), centre);
          // Of equally near members the one with the lowest index wins.
          if (d < best) {
            best = d;
            nearest = k;
          }
        }
        edges.setSize(0);
        bool ok = degree.setSize(count + 1, nullptr, false) && reached.setSize(count, nullptr, false) &&
                  queue.setSize(count, nullptr, false);
        std::fill(degree.begin(), degree.end(), 0);
        std::fill(reached.begin(), reached.end(), uint8_t(0));
        for (int32_t k = 0; k < count && ok; ++k) {
          int32_t j = 0;
          int64_t local = 0;
          // Reads the parent's graph by job and local index. This is right only while the jobs are
          // split over the parent as they were when its graphs were built.
          if (!level->locate(list[k], &j, &local) || j >= parent->jobGraphs.count) continue;
          const ParticleGraph& graph = parent->jobGraphs.data[j];
          if (local >= graph.counts.count || local >= graph.offsets.count) continue;
          const int64_t offset = graph.offsets.data[local];
          for (int32_t e = 0; e < graph.counts.data[local] && offset + e < graph.neighbours.count; ++e) {
            // The top bit of an entry is not part of the index and is masked off.
            const int32_t other = graph.neighbours.data[offset + e] & 0x7fffffff;
            if (other >= n || !member.test(other)) continue;
            // The particle is known to be a member, so the lower bound is its exact place in the
            // sorted list.
            const int32_t at = int32_t(std::lower_bound(list, list + count, other) - list);
            if (!edges.append(k) || !edges.append(at)) {
              ok = false;
              break;
            }
            ++degree.data[k];
            ++degree.data[at];
          }
        }
        if (!ok || !adjacency.setSize(edges.count, nullptr, false)) {
          outOfMemoryStop(true);
          break;
        }
        // Adjacency lists: degree becomes each member's end offset, filled back to its start.
        for (int32_t k = 1; k <= count; ++k) degree.data[k] += degree.data[k - 1];
        // Three members with the edges 1-0 and 2-1 have degrees 1, 2, 1 and ends 1, 3, 4. Filling
        // backwards brings these down to the starts 0, 1, 3.
        for (int64_t e = 0; e < edges.count; e += 2) {
          adjacency.data[--degree.data[edges.data[e]]] = edges.data[e + 1];
          adjacency.data[--degree.data[edges.data[e + 1]]] = edges.data[e];
        }
        degree.data[count] = int32_t(edges.count);
        // A member is marked as it enters the queue, so it enters once and the queue needs no more
        // than count places.
        int32_t head = 0, tail = 0;
        queue.data[tail++] = nearest;
        reached.data[nearest] = 1;
        while (head < tail) {
          const int32_t k = queue.data[head++];
          const int32_t last = k + 1 < count ? degree.data[k + 1] : int32_t(edges.count);
          for (int32_t e = degree.data[k]; e < last; ++e) {
            const int32_t other = adjacency.data[e];
            if (reached.data[other]) continue;
            reached.data[other] = 1;
            queue.data[tail++] = other;
          }
        }
        // Runs downwards so that the entry moved into a gap has already been handled. The bits are
        // cleared for dropped and kept members alike, or they would leak into the next group.
        for (int32_t k = count - 1; k >= 0; --k) {
          member.reset(list[k]);
          if (reached.data[k]) continue;
          list[k] = list[--count];
          *level->getFlags(b) |= Groups::kLostMembers;
        }
        links.counts.data[b] = count;
        // Dropping members by moving the last one into the gap breaks the order, which phase 6 and
        // acceptsNeighbour rely on.
        std::sort(list, list + count);
      }
    }
  }
  if (barrier() || stopped()) return;

  // Phase 6: the weights of each parent particle's groups, normalised to sum 1, and with sizes the overlaps
  // of the particle with its neighbours.
  const bool sized = level->overlap.count >= n && parent->hasChannel(SimParticleSystemBase::ChSize);
  const float* sizes = sized ? parent->slots[SimParticleSystemBase::ChSize].data : nullptr;
  const ParticleGraph* near =
      sized && job->index < parent->jobGraphs.count ? &parent->jobGraphs.data[job->index] : nullptr;
  auto overlapOf = [&](int64_t i, int32_t other) {
    // Overlap as a difference of cubes over the larger size: size 1 at distance 0.5 gives 0.875,
    // touching or further apart gives 0.
    const float r = std::max(sizes[i], sizes[other]);
    const float d = std::sqrt(distanceSq(parent->getPosition(i), parent->getPosition(other)));
    return d < r ? r * r * r - d * d * d : 0.0f;
  };
  auto forEachEdge = [&](int64_t i, auto&& visit) {
    const int64_t local = i - begin;
    if (near == nullptr || local >= near->counts.count || local >= near->offsets.count) return;
    const int64_t offset = near->offsets.data[local];
    for (int32_t e = 0; e < near->counts.data[local] && offset + e < near->neighbours.count; ++e) {
      const int32_t other = near->neighbours.data[offset + e] & 0x7fffffff;
      if (other < n) visit(other);
    }
  };
  for (int64_t i = begin; i < end && !stopped(); ++i) {
    const int64_t local = i - begin;
    const int64_t offset = own.offsets.data[local];
    int32_t count = own.counts.data[local];
    int32_t* groupsOf = own.neighbours.data + offset;
    // Takes out the groups that gave up this particle in phase 5, so both directions of the links
    // agree again. Only groups marked as having lost members need the search.
    for (int32_t k = count - 1; k >= 0; --k) {
      const int32_t q = groupsOf[k];
      if (!(*level->getFlags(q) & Groups::kLostMembers)) continue;
      const int32_t* list = links.neighbours.data + links.offsets.data[q];
      if (std::binary_search(list, list + links.counts.data[q], int32_t(i))) continue;
      groupsOf[k] = groupsOf[--count];
    }
    own.counts.data[local] = count;
    const float* p = parent->getPosition(i);
    float sum = 0.0f;
    for (int32_t k = 0; k < count; ++k) {
      // The small addend keeps the term positive for a member exactly at the spacing. With g = 1,
      // a particle on the group weighs 1.0001 squared and one at squared distance 0.75 about
      // 0.063, before the division by the sum.
      const float a = g2 + 0.0001f - distanceSq(p, level->getPosition(groupsOf[k]));
      own.distances.data[offset + k] = a * a;
      sum += a * a;
    }
    for (int32_t k = 0; k < count && sum > 0.0f; ++k) own.distances.data[offset + k] /= sum;
    if (sized) forEachEdge(i, [&](int32_t other) { level->overlap.data[i] += overlapOf(i, other); });
  }
  if (barrier() || stopped()) return;
  // The neighbours' share of the overlaps, job after job so the sums do not depend on the job count.
  if (sized) {
    // Here a job writes to particles of other ranges, so the jobs go one at a time. The fixed
    // order also matters because float sums change with the order of their terms.
    if (job->waitTurn()) return;
    for (int64_t i = begin; i < end && !stopped(); ++i)
      forEachEdge(i, [&](int32_t other) { level->overlap.data[other] += overlapOf(i, other); });
    job->passTurn();
  }
  if (job->index == 0) logMessage(0, "coll 2\n");
  if (barrier() || stopped()) return;

  // Phases 7 and 8, group by group over the members in ascending order: the weighted velocity and weight
  // sum, the size from the overlaps, the viscosity, the body contact and the velocity snapshot.
  const bool viscous = level->hasChannel(SimParticleSystemBase::ChViscosity) &&
                       parent->hasChannel(SimParticleSystemBase::ChViscosity);
  const bool moving = holdsVelocity(parent);
  // Each group is summed by one job over sorted members, so its float sums come out the same for
  // each job count.
  for (int64_t b = job->index; b < groups && !stopped(); b += jobs) {
    const int32_t count = links.counts.data[b];
    const int32_t* list = links.neighbours.data + links.offsets.data[b];
    double velocity[3] = {0.0, 0.0, 0.0};
    float weightSum = 0.0f, overlapSum = 0.0f, contactWeight = 0.0f;
    float point[3] = {0.0f, 0.0f, 0.0f}, normal[3] = {0.0f, 0.0f, 0.0f};
    for (int32_t k = 0; k < count; ++k) {
      const int32_t d = list[k];
      int32_t j = 0;
      int64_t local = 0;
      if (!level->locate(d, &j, &local) || j >= level->memberships.count) continue;
      const ParticleGraph& m = level->memberships.data[j];
      const int32_t* of = m.neighbours.data + m.offsets.data[local];
      // The particle's own list names the group at the same place as its weight in distances.
      // After the clean-up in phase 6 a group that is missing there has no weight to give.
      const int32_t* at = std::find(of, of + m.counts.data[local], int32_t(b));
      if (at == of + m.counts.data[local]) continue;
      const float w = m.distances.data[m.offsets.data[local] + (at - of)];
      const float s = parent->getParticleWeight(d);
      if (moving) {
        const float* u = parent->getVelocity(d);
        // The share s * w combines the particle's own weight with its tie to this group; dividing
        // by the sum of shares further down gives the mean velocity.
        for (int a = 0; a < 3; ++a) velocity[a] += double(u[a] * s * w);
      }
      weightSum += s * w;
      float near[3], facing[3];
      // Contacts are averaged with the tie w alone, so heavy particles do not dominate the contact
      // plane.
      if ((flagsOf(parent, d) & Groups::kNearBody) && bodyContactOf(parent, d, near, facing)) {
        for (int a = 0; a < 3; ++a) {
          point[a] += near[a] * w;
          normal[a] += facing[a] * w;
        }
        contactWeight += w;
        *level->getFlags(b) |= Groups::kNearBody;
      }
      // Not averaged: the last member in ascending order sets the group's viscosity.
      if (viscous)
        level->slots[SimParticleSystemBase::ChViscosity].data[b] =
            parent->slots[SimParticleSystemBase::ChViscosity].data[d];
      if (sized) overlapSum += level->overlap.data[d] * w;
    }
    float* v = level->getVelocity(b);
    // Empty groups keep the weight 1 and zero velocity of phase 5.
    if (count > 0) {
      level->weightSums.data[b] = weightSum;
      for (int a = 0; a < 3; ++a) v[a] = weightSum > 0.0f ? float(velocity[a]) / weightSum : 0.0f;
    }
    if (sized) {
      // A group starts from its spacing cubed and grows with the overlaps of its members: g = 1
      // and a sum of 10 give the cube root of 1.3, about 1.09.
      const float base = g2 * g + 0.03f * overlapSum;
      level->slots[SimParticleSystemBase::ChSize].data[b] = base > 1e-6f ? std::cbrt(base) : 0.01f;
    }
    if ((*level->getFlags(b) & Groups::kNearBody) && b < level->bodyContacts.count) {
      Groups::GEOM& contact = level->bodyContacts.data[b];
      const float length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
      const float largest = std::max({std::fabs(normal[0]), std::fabs(normal[1]), std::fabs(normal[2])});
      contact.weight = contactWeight;
      for (int a = 0; a < 3; ++a) {
        // Opposing normals can cancel to zero, as for a group between two walls. Such a sum is
        // kept as it is and not divided by zero.
        contact.normal[a] = length >= largest * 1e-18f && length > 0.0f ? normal[a] / length : normal[a];
        contact.point[a] = contactWeight > 0.0f ? point[a] / contactWeight : point[a];
      }
    }
    // Taken once the velocity is final, so pushDown later sees only what the level itself has
    // changed.
    if (b < level->velocitySnapshot.count) level->velocitySnapshot.data[b] = {v[0], v[1], v[2]};
  }
  if (barrier() || stopped()) return;

  // Phase 9: the level's own neighbour graph over a split of its groups.
  if (job->index == 0) {
    logMessage(0, "coll 3\n");
    // From here on job->begin and job->end count groups, so the parent ranges held in begin and
    // end no longer match them. The barrier keeps the others from reading the new split too early.
    distributeRange(groups);
  }
  if (barrier() || stopped()) return;
  if (job->index == 0) logMessage(0, "coll 4\n");
  ParticleGraph& graph = level->jobGraphs.data[job->index];
  const int64_t share = std::max<int64_t>(job->end - job->begin, 0);
  // Uses the tree that placeGroups filled and acceptsNeighbour on the sorted member lists, which
  // is why the graph comes last. The call holds a barrier, so jobs with an empty share make it
  // too.
  if (!level->buildGraphByTree(job, graph, (int64_t(level->relax.maxNeighbours) + 1) * share)) return;
  level->setRestDistances(job, graph);
}
