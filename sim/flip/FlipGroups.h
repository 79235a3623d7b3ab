// A level of particle groups: coarse particles on a regular lattice over the particles of a finer level (its
// parent, a particle system or another level). The neighbour relaxation reaches only one neighbour per
// sub-step; relaxing the coarse levels too carries an effect across many particles at once. Each parent
// particle belongs to the groups near it with normalised weights, a group moves with the weighted mean of its
// members, and after the level is relaxed its velocity change is pushed back down to the members.
//
// The collection runs on all jobs. Sums over a group's members are taken group by group, each over its member
// list in ascending order, and the overlaps of sized parents in job order, so a level is the same whatever
// the number of jobs.
#pragma once

#include <cstdint>

#include "kyxutils/KyxArray.h"
#include "kyxutils/KyxString.h"
#include "sim/flip/FluidCoreFLIP.h"

class FluidCoreFLIP::Groups : public SystemFLIPBase {
 public:
  // The averaged body surface near a group's members.
  struct GEOM {
    float weight;
    float point[3];
    float normal[3];
  };

  // Group flag bits.
  static constexpr uint32_t kLostMembers = 0x8;
  static constexpr uint32_t kNearBody = 0x800;
  static constexpr uint32_t kGroupParticle = 0x40;
  // Relaxation option: keep the velocity right after the collection and push down only the change.
  static constexpr uint32_t kKeepSnapshot = 0x8;

  // Builds the level over `parent`: the lattice, the memberships and the level's neighbour graph. A failure
  // leaves a level that the caller deletes; the solver's stop flag is set then.
  explicit Groups(SystemFLIPBase* parent);
  ~Groups() override;

  const char* getName() override { return name.c_str(); }
  int getKind() override { return 1; }
  bool isActive() override { return true; }
  bool isResimulated() override { return false; }
  void clear() override;
  // The sum of the group's member weights.
  float getParticleWeight(int64_t index) override;
  // Keeps a group with a body contact from sinking deeper towards the body than it started the relaxation,
  // drawing it back by the stickiness.
  void correctParticle(int64_t index) override;
  // Two groups are neighbours only when they share a parent particle.
  bool acceptsNeighbour(int64_t a, int64_t b) override;

  // Job body: the level's velocities (or their change since the collection) back onto the parent's particles
  // of the job's range; ends at the jobs' barrier.
  void pushDown(KYXUtils::Job* job) override;
  // The job whose range holds parent particle i in the collection's split, and i's index inside that range;
  // false when no job's range holds it.
  bool locate(int64_t i, int32_t* jobIndex, int64_t* local) const;
  // Rest size: the lattice spacing and the membership radius.
  float spacing() const { return relax.restSize; }

  KYXUtils::KyxArrayAscending<int64_t> jobTable;
  SystemFLIPBase* parent;
  KYXUtils::KyxString name;
  ParticleGraph members;
  int32_t level = 1;
  float stickiness = 0.0f;
  KYXUtils::KyxArray<ParticleGraph, int, 0, 0> memberships;
  KYXUtils::KyxArray<float, int64_t> overlap;
  KYXUtils::KyxArray<GEOM, int64_t> bodyContacts;
  KYXUtils::KyxArray<LmUtils::Vector, int64_t> velocitySnapshot;
  KYXUtils::KyxArray<float, int64_t> weightSums;

 private:
  // Lattice placement: a group on every free corner of the lattice cell around each parent particle that
  // lies within the spacing of it, unless 8 groups are near already.
  bool placeGroups();
  bool touchesBodies = false;
};
