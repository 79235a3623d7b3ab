// The contact solver of the grid solver's foam and splashes: every particle lists the smaller partners that
// overlap it (and at most one fixed point that holds it near a wall), and over a few sub-steps the predicted
// positions of each pair are pushed apart where they overlap and drawn together across a small gap, in
// proportion to the partners' masses. Pair updates take the particles' spin locks; every thread works on its
// own particles and meets the others at barriers between the passes.
#include <algorithm>
#include <cmath>

#include "kyxutils/Log.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/grid/FoamBase.h"
#include "sim/grid/ParticleSpinLocks.h"

using LmUtils::Vector;
using Record = FluidCoreGrid::FoamBase::GridSecondaryPartStorage;
namespace Locks = GridParticleLocks;

namespace {

// A thread's lists are capped once its entries pass both of these.
constexpr int64_t kOverloadEntries = 100000;
// The larger limit counts: up to 4000 particles per thread it is the fixed 100000 entries, and
// 10000 particles allow 250000.
constexpr int kOverloadPerParticle = 25;
// A capped list keeps this many entries.
constexpr int kCappedContacts = 26;
// Fewer entries than this, and a particle follows a partner out of the solver.
constexpr int kFewContacts = 3;

float dot3(const float* a, const float* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

}  // namespace

Vector FluidCoreGrid::FoamBase::Tree::getObjectCenter(int index) {
  const float* p = points[index].pos;
  return {p[0], p[1], p[2]};
}

float FluidCoreGrid::FoamBase::Tree::getDistanceSq(int index, const Vector& q) {
  const float* p = points[index].pos;
  const float d[3] = {p[0] - q.x, p[1] - q.y, p[2] - q.z};
  return dot3(d, d);
}

bool FluidCoreGrid::FoamBase::Tree::checkAbort(int) {
  return owner->solver->stopFlag.load(std::memory_order_relaxed) != 0;
}

// Reads every record's position and size once, so no thread may move particles meanwhile. The copy
// is not updated afterwards: searches see the places the particles had at the build.
bool FluidCoreGrid::FoamBase::Tree::buildOver(int count) {
  const Grid3D& g = owner->solver->voxelGrid;
  const int64_t cells = int64_t(g.nx) * g.ny * g.nz;
  // Sorted by cell (a counting sort); particles outside the grid come last.
  KYXUtils::KyxArray<int, int64_t, 1> starts;
  KYXUtils::KyxArray<int64_t> keys;
  if (!points.setSize(0) || !points.setSize(count, nullptr, true) || !order.setSize(0) ||
      !order.setSize(count, nullptr, true) || !keys.setSize(count, nullptr, true) ||
      !starts.setSize(cells + 2, nullptr, true))
    return false;
  for (int i = 0; i < count; ++i) {
    const float* p = owner->secondary(uint32_t(i)).pos;
    const float x = std::floor(p[0]), y = std::floor(p[1]), z = std::floor(p[2]);
    // The bounds are tested as floats before the conversion to int, so a NaN or a huge coordinate
    // fails the test and goes to the extra key, cells, instead of giving a wild index.
    const bool inside =
        x >= 0.0f && x < float(g.nx) && y >= 0.0f && y < float(g.ny) && z >= 0.0f && z < float(g.nz);
    keys[i] = inside ? int64_t(x) + int64_t(y) * g.nx + int64_t(z) * g.nx * g.ny : cells;
    // Counting one place higher makes the running sum below turn starts[c] into the first slot of
    // cell c. The extra key needs index cells + 1, hence the size of cells + 2.
    ++starts[keys[i] + 1];
  }
  for (int64_t c = 1; c < starts.count; ++c) starts[c] += starts[c - 1];
  // Each placement advances its cell's start, so equal keys keep their index order. Keys 2, 0, 2
  // give the starts 0, 1, 1, 3 and the order 1, 0, 2.
  for (int i = 0; i < count; ++i) order[starts[keys[i]]++] = i;
  for (int slot = 0; slot < count; ++slot) {
    const Record& r = owner->secondary(uint32_t(order[slot]));
    points[slot] = {{r.pos[0], r.pos[1], r.pos[2]}, r.size};
  }
  return build(count, false, true, true);
}

void FluidCoreGrid::FoamBase::Tree::release() {
  clear();
  points.freeMem();
  order.freeMem();
}

// The caller sets self, size and count before each search, while capped and failed carry over from
// one search to the next. All searches append to one list, so the entries of a particle lie
// together.
class FluidCoreGrid::FoamBase::GraphBuilder : public KYXUtils::KyxKDTree::TraverseControl {
 public:
  GraphBuilder(FoamBase& s, KYXUtils::KyxArray<uint32_t>& entries) : system(s), list(entries) {}

  bool found(int slot, float distSq, int) override {
    if (capped && count >= kCappedContacts) return false;
    const int k = system.tree.order[slot];
    if (k == self) return false;
    const float sizeK = system.tree.points[slot].size;
    // Of two particles of equal size at indices 3 and 7, only 7 lists the other. A pair listed
    // twice would be corrected twice in each sub-step.
    if (size < sizeK || (size == sizeK && self < k)) return false;
    if (std::sqrt(std::max(distSq, 0.0f)) >= size + sizeK) return false;
    // The index shares its word with the two top flag bits, so it must stay below 2^30 for
    // kPartnerMask to give it back.
    if (!list.append(uint32_t(k))) {
      failed = true;
      return true;
    }
    ++count;
    return false;
  }

  FoamBase& system;
  KYXUtils::KyxArray<uint32_t>& list;
  int self = 0;
  float size = 0.0f;
  int count = 0;
  bool capped = false;
  bool failed = false;
};

float FluidCoreGrid::FoamBase::submersionAt(const float* pos) {
  FluidCoreGrid& s = *solver;
  const FluidCoreParams& p = s.params;
  GridPointSample sample{};
  sample.requestMask = 2;
  float sub = 0.0f;
  if (s.sampleAtPoint({pos[0], pos[1], pos[2]}, sample, true) > 0) {
    sub = sample.values[1];
  } else if (s.liquidMode() && p.initialFillLevel > 0.0f && p.fillAsOcean) {
    Vector up{-p.gravity.x, -p.gravity.y, -p.gravity.z};
    const float ul = std::sqrt(up.x * up.x + up.y * up.y + up.z * up.z);
    if (ul > 1e-12f) up = {up.x / ul, up.y / ul, up.z / ul};
    sub = std::min(1.0f, p.initialFillLevel - (up.x * pos[0] + up.y * pos[1] + up.z * pos[2]));
  }
  // Written so that a NaN fails the comparison and becomes 0 as well.
  return sub >= 0.0f ? sub : 0.0f;
}

// Multiplies the position as a row vector by the 3x3 part of the motion and adds the translation
// in r[9] to r[11], so the velocity changes from point to point when the grid turns.
Vector FluidCoreGrid::FoamBase::frameVelocityAt(const float* pos) {
  FluidCoreGrid& s = *solver;
  if (!(s.loadFlags() & kExternalWind)) return {0.0f, 0.0f, 0.0f};
  const float* r = s.gridMotion[0];
  const float k = s.params.inertiaMultiplier;
  return {k * (pos[0] * r[0] + pos[1] * r[3] + pos[2] * r[6] + r[9]),
          k * (pos[0] * r[1] + pos[1] * r[4] + pos[2] * r[7] + r[10]),
          k * (pos[0] * r[2] + pos[1] * r[5] + pos[2] * r[8] + r[11])};
}

void FluidCoreGrid::FoamBase::updatePressure(int, const Vector&) {}

void FluidCoreGrid::FoamBase::applyHalfLife(int) {}

float FluidCoreGrid::FoamBase::getPressure(int) {
  return 0.0f;
}

int FluidCoreGrid::FoamBase::addWallContacts(int, Vector*, float*, float*) {
  return 0;
}

// Here predicted holds a displacement for one sub-step, not a position as in solveContacts. The
// contact records must already cover the range, otherwise nothing is written.
void FluidCoreGrid::FoamBase::subStepDisplacement(int first, int count, int subSteps) {
  FluidCoreGrid& s = *solver;
  const Grid3D& g = s.voxelGrid;
  if (subSteps <= 0 || contacts.count < first + count) return;
  const float h = s.dt / float(subSteps);
  for (int i = first; i < first + count; ++i) {
    Record& r = secondary(uint32_t(i));
    if (r.flags & Record::kDead) continue;
    float* d = contacts[i].predicted;
    for (int a = 0; a < 3; ++a) d[a] = r.vel[a] * h;
    if (!(r.flags & Record::kTouchedWall)) continue;
    const int c[3] = {int(std::floor(r.pos[0])), int(std::floor(r.pos[1])), int(std::floor(r.pos[2]))};
    if (!s.isInGrid(c[0], c[1], c[2])) continue;
    const uint32_t fl = g.voxels.data[s.getVoxelIndex(c[0], c[1], c[2])].flags;
    if (!isSolid(fl)) continue;
    const uint32_t open = (fl & kOpenMask) >> kOpenShift;
    // A solid cell with no open side offers no way out, so the particle is given up.
    if (open == 0) {
      r.flags |= Record::kDead;
      continue;
    }
    // A particle stuck in a solid cell leaves it through the one open side of an axis.
    for (int a = 0; a < 3; ++a) {
      const bool low = (open >> a) & 1, high = (open >> (a + 3)) & 1;
      // With both sides open or both closed, the axis gives no direction to leave by.
      if (low == high) continue;
      const float toFace = low ? float(c[a]) - r.pos[a] : float(c[a] + 1) - r.pos[a];
      // The way to the face is spread over the sub-steps, with one percent more so that the
      // particle ends beyond it. At 3.2 in cell 3 with the low side open and 2 sub-steps, each
      // adds -0.101, which leads to 2.998 before the particle's own motion.
      d[a] += toFace * 1.01f / float(subSteps);
    }
  }
}

// One thread sizes the contact records and builds the tree, then each thread lists its own
// particles' contacts. Every sub-step predicts, corrects the pairs and moves the particles, and
// the last one turns the total movement into a velocity. All threads must enter, even with a count
// of 0, because they meet at the same barriers.
void FluidCoreGrid::FoamBase::solveContacts(FoamBase* system, int thread, int cycles, int first, int count,
                                            int total) {
  FoamBase& sys = *system;
  FluidCoreGrid& s = *sys.solver;
  auto stopped = [&s] { return s.stopFlag.load(std::memory_order_relaxed) != 0; };
  const int D = std::max(2, cycles);
  if (thread <= 0) {
    const TMP zero{};
    bool ok = sys.contacts.setSize(0) && sys.contacts.setSize(total, &zero);
    if (ok && total > 0) ok = sys.tree.buildOver(total);
    if (!ok) {
      sys.contacts.freeMem();
      sys.tree.release();
      s.reportParticleAllocationFailure();
    }
  }
  // The record pointer below may only be read after this barrier, since the set-up replaces the
  // array.
  if (s.syncPhase() != 0) return;
  const int end = first + count;
  TMP* tmp = sys.contacts.data;

  for (int j = first; j < end; ++j) {
    Record& r = sys.secondary(uint32_t(j));
    tmp[j].degree = 0;
    // The start is kept because the positions move in every sub-step, while the final velocity
    // comes from the whole way.
    for (int a = 0; a < 3; ++a) tmp[j].start[a] = r.pos[a];
    // Leaving the solver lasts for one solve: a particle that stays out of it for good would neither take
    // contacts nor die of its half-life again.
    Locks::clearFlags(r.flags, Record::kTouchedParticle | Record::kLeftContactSolver);
  }
  if (s.syncPhase() != 0) return;

  // The thread's contact lists and extra contacts, one after another in particle order.
  KYXUtils::KyxArray<uint32_t> list;
  KYXUtils::KyxArray<ADDC> extra;
  bool failed = !list.reserve(int(std::min<int64_t>(int64_t(count) * 6, 0x7fffffff)), true);
  GraphBuilder builder(sys, list);
  bool warned = false;
  const int64_t overloadAt = std::max<int64_t>(kOverloadEntries, int64_t(kOverloadPerParticle) * count);
  // The thread's particles are searched in the tree's (spatial) order, so that neighbouring searches find
  // the tree and the packed positions in the cache.
  for (int slot = 0; slot < total && !failed && !stopped(); ++slot) {
    const int j = sys.tree.order[slot];
    // Every thread walks all slots but searches only for its own index range, so ownership stays
    // by index while the searches go in spatial order.
    if (j < first || j >= end) continue;
    const Record& r = sys.secondary(uint32_t(j));
    const Tree::Point& at = sys.tree.points[slot];
    // An offset into this thread's own list, which means nothing to another thread; contactCount,
    // in contrast, is also read by others.
    tmp[j].firstContact = list.count;
    builder.self = j;
    builder.size = at.size;
    builder.count = 0;
    sys.tree.root.traverseSphere(sys.tree, {at.pos[0], at.pos[1], at.pos[2]}, 1.1f * at.size, builder);
    Vector anchor;
    float mass, factor;
    if (!builder.failed && !(builder.capped && builder.count >= kCappedContacts) &&
        sys.addWallContacts(j, &anchor, &mass, &factor) > 0) {
      const float d[3] = {anchor.x - r.pos[0], anchor.y - r.pos[1], anchor.z - r.pos[2]};
      // The rest distance is the present distance times the factor: an anchor 0.5 cells away with
      // a factor of 0.8 is held at 0.4.
      const ADDC c{{anchor.x, anchor.y, anchor.z}, mass, std::sqrt(dot3(d, d)) * factor};
      if (uint32_t(extra.count) > kExtraIndexMask || !extra.append(c) ||
          !list.append(uint32_t(extra.count - 1) | kExtraContact)) {
        builder.failed = true;
      } else {
        ++builder.count;
      }
    }
    failed = builder.failed;
    tmp[j].contactCount = builder.count;
    if (!builder.capped && list.count > overloadAt) {
      // The cap holds for the particles searched from here on; lists already written keep their
      // length.
      builder.capped = true;
      if (!warned) KYXUtils::logMessage(2, "foam overloaded!!!\n");
      warned = true;
    }
  }
  if (failed) {
    // Nothing of this solve can be trusted without the whole list; the particles keep their places.
    list.freeMem();
    extra.freeMem();
    s.reportParticleAllocationFailure();
  }
  if (s.syncPhase() != 0) return;

  for (int j = first; j < end && !stopped(); ++j) {
    const TMP& own = tmp[j];
    Locks::lock(tmp[j].lock);
    tmp[j].degree += own.contactCount;
    Locks::unlock(tmp[j].lock);
    for (int e = own.firstContact; e < own.firstContact + own.contactCount; ++e) {
      if (list[e] & kExtraContact) continue;
      TMP& other = tmp[list[e] & kPartnerMask];
      // The partner may belong to another thread, or be listed by several at once, so even this
      // count needs its lock.
      Locks::lock(other.lock);
      ++other.degree;
      Locks::unlock(other.lock);
    }
  }
  if (s.syncPhase() != 0) return;

  const float dt = s.dt;
  const float h = dt / float(D);
  for (int it = 0; it < D; ++it) {
    for (int j = first; j < end; ++j) {
      const Record& r = sys.secondary(uint32_t(j));
      // The velocity keeps its old value until the last sub-step, so each prediction starts from
      // the position reached so far and adds the same share of motion.
      for (int a = 0; a < 3; ++a) tmp[j].predicted[a] = r.pos[a] + r.vel[a] * h;
    }
    // Every prediction must be written before any pair is corrected; a late one would overwrite a
    // correction from another thread.
    if (s.syncPhase() != 0) return;

    for (int i = first; i < end && !stopped(); ++i) {
      Record& ri = sys.secondary(uint32_t(i));
      if (Locks::loadFlags(ri.flags) & Record::kLeftContactSolver) continue;
      const float Mi = sys.contactMass(ri);
      TMP& ti = tmp[i];
      for (int e = ti.firstContact; e < ti.firstContact + ti.contactCount; ++e) {
        const uint32_t entry = list[e];
        const bool isExtra = (entry & kExtraContact) != 0;
        TMP* tk = nullptr;
        Record* rk = nullptr;
        float other[3] = {}, Mo, rest;
        if (isExtra) {
          const ADDC& c = extra[int(entry & kExtraIndexMask)];
          for (int a = 0; a < 3; ++a) other[a] = c.pos[a];
          Mo = c.mass;
          rest = c.restDistance;
        } else {
          const int k = int(entry & kPartnerMask);
          rk = &sys.secondary(uint32_t(k));
          if (Locks::loadFlags(rk->flags) & Record::kLeftContactSolver) {
            // Only the contacts a particle lists itself count here. With two it leaves the solver
            // along with the partner; with three it just skips this entry.
            if (ti.contactCount < kFewContacts) Locks::setFlags(ri.flags, Record::kLeftContactSolver);
            continue;
          }
          tk = &tmp[k];
          Mo = sys.contactMass(*rk);
          // The lister is the larger of the two, so a pair rests at the larger radius, not at the
          // sum of both. With radii of 1 and 0.5, centres 1.05 apart already have a gap of 0.05.
          rest = ri.size;
        }
        float delta[3];
        // One lock at a time: a thread never holds one record while it waits for another.
        if (tk != nullptr) {
          Locks::lock(tk->lock);
          for (int a = 0; a < 3; ++a) other[a] = tk->predicted[a];
          Locks::unlock(tk->lock);
        }
        Locks::lock(ti.lock);
        // The correction is worked out from copies taken under separate locks and later added to
        // the current positions, so a change another thread makes in between is kept.
        for (int a = 0; a < 3; ++a) delta[a] = ti.predicted[a] - other[a];
        Locks::unlock(ti.lock);
        const float L = std::sqrt(dot3(delta, delta));
        float n[3];
        if (L < 1e-12f) {
          // Coincident particles separate along a direction fixed by their place in the range.
          const int q = i - first;
          // The last component is -0.5 or 0.5, so the length is never zero and the division holds.
          const float v[3] = {float(q % 8), float((q + 4) % 8), float(q % 2) - 0.5f};
          const float vl = std::sqrt(dot3(v, v));
          for (int a = 0; a < 3; ++a) n[a] = v[a] / vl;
        } else {
          for (int a = 0; a < 3; ++a) n[a] = delta[a] / L;
        }
        float gap = L - rest;
        if (gap > 0.0f) {
          if (entry & kSeparatedPair) continue;
          // A fixed point draws the particle back in every sub-step. Pairs are drawn together only
          // in the second half, and only while the product of their submersions is below 0.5: two
          // at 0.5 give 0.25 and close half of the gap.
          if (!isExtra) {
            if (it < D / 2) continue;
            const float P = rk->submersion * ri.submersion;
            if (P >= 0.5f) continue;
            gap *= (0.5f - P) * 2.0f;
          }
        }
        const float total = Mo + Mi;
        // Without any mass there is no way to share the correction; a NaN is skipped here too.
        if (!(total > 0.0f)) continue;
        // Each side moves in proportion to the other's mass. An overlap of 0.2 between Mi = 3 and
        // Mo = 1 gives own = -0.05 and theirs = -0.15: the negative signs turn the steps below
        // into a push apart, and the heavier particle moves less.
        const float own = gap * Mo / total, theirs = gap * Mi / total;
        Locks::lock(ti.lock);
        for (int a = 0; a < 3; ++a) ti.predicted[a] -= n[a] * own;
        Locks::setFlags(ri.flags, Record::kTouchedParticle);
        Locks::unlock(ti.lock);
        if (tk != nullptr) {
          Locks::lock(tk->lock);
          for (int a = 0; a < 3; ++a) tk->predicted[a] += n[a] * theirs;
          Locks::setFlags(rk->flags, Record::kTouchedParticle);
          Locks::unlock(tk->lock);
        }
      }
    }
    if (s.syncPhase() != 0) return;

    // Runs once, just before the sub-steps that draw pairs together. The predictions are read
    // without locks, because the barrier above ended all writing to them.
    if (it + 1 == D / 2) {
      for (int i = first; i < end && !stopped(); ++i) {
        const Record& ri = sys.secondary(uint32_t(i));
        const TMP& ti = tmp[i];
        for (int e = ti.firstContact; e < ti.firstContact + ti.contactCount; ++e) {
          if (list[e] & kExtraContact) continue;
          const int k = int(list[e] & kPartnerMask);
          const Record& rk = sys.secondary(uint32_t(k));
          float apart[3];
          for (int a = 0; a < 3; ++a)
            apart[a] = (ti.predicted[a] - tmp[k].predicted[a]) - (ri.vel[a] - rk.vel[a]) * float(it) * h;
          // The mark stays in the entry for the rest of the solve. It only stops the pull across a
          // gap; a marked pair that overlaps is still pushed apart.
          if (std::sqrt(dot3(apart, apart)) > 1.1f * ri.size) list[e] |= kSeparatedPair;
        }
      }
      if (s.syncPhase() != 0) return;
    }

    const bool last = it == D - 1;
    for (int i = first; i < end && !stopped(); ++i) {
      Record& ri = sys.secondary(uint32_t(i));
      TMP& ti = tmp[i];
      if (!(Locks::loadFlags(ri.flags) & Record::kLeftContactSolver)) {
        // The position is still the one the sub-step began with, so the difference holds both the
        // particle's own motion and its contact corrections, and it is traced as one movement.
        sys.traceParticle(
            i, {ti.predicted[0] - ri.pos[0], ti.predicted[1] - ri.pos[1], ti.predicted[2] - ri.pos[2]});
        if (Locks::loadFlags(ri.flags) & Record::kDead) {
          Locks::setFlags(ri.flags, Record::kLeftContactSolver);
          for (int e = ti.firstContact; e < ti.firstContact + ti.contactCount; ++e) {
            if (list[e] & kExtraContact) continue;
            const int k = int(list[e] & kPartnerMask);
            // Listed partners with few contacts of their own leave at once. A larger particle that
            // lists the dead one finds the flag in the next correction pass.
            if (tmp[k].contactCount < kFewContacts)
              Locks::setFlags(sys.secondary(uint32_t(k)).flags, Record::kLeftContactSolver);
          }
        }
        // The velocity is the whole movement over dt, so contacts and walls are included: 0.1
        // cells in 0.02 s give 5 cells per second. A zero dt keeps the old velocity.
        if (last && dt > 0.0f) {
          const Vector v{(ri.pos[0] - ti.start[0]) / dt, (ri.pos[1] - ti.start[1]) / dt,
                         (ri.pos[2] - ti.start[2]) / dt};
          // Called before the new velocity is stored, so that the record still holds the old one
          // for comparison.
          sys.updatePressure(i, v);
          ri.vel[0] = v.x, ri.vel[1] = v.y, ri.vel[2] = v.z;
          sys.applyHalfLife(i);
        }
      } else if (last && !(Locks::loadFlags(ri.flags) & Record::kDead)) {
        sys.traceParticle(i, {ri.vel[0] * dt, ri.vel[1] * dt, ri.vel[2] * dt});
      }
    }
    if (s.syncPhase() != 0) return;
  }

  // After the last barrier no thread reads the shared tree or contact records again, so one of
  // them can free both.
  if (thread <= 0) {
    sys.tree.release();
    sys.contacts.freeMem();
  }
}
