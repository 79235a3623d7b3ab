// The liquid's volume and density: the particle-to-voxel transfer of stage 8, the relaxation of stage 9 with
// its grid-to-particle blend of PIC and FLIP, and the support passes both use.
//
// A voxel stores the velocities through its lower x, y, z faces; its upper faces are the lower faces of its
// +x, +y, +z neighbours. The relaxation drives each voxel's divergence to its target: over-dense voxels flow
// out, under-dense ones take liquid in with the strength of the surface tension.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>
#include <xmmintrin.h>

#include "kyxutils/Log.h"
#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/bodies/VoxelGeomData.h"
#include "sim/flip/FluidCoreFLIP.h"

using KYXUtils::Job;
using KYXUtils::logMessage;
using LmUtils::Vector;

namespace {

constexpr float kFullNeighbourhood = 12.675f;
// How far the density ratio of liquid at rest beside a body may stray above 1: its expected weight comes from
// the records' cut planes and volumes, which only approximate the body's part of each voxel.
constexpr float kBodyWeightError = 0.06f;
// Record kinds.
constexpr int32_t kKindBlocking = 3;
constexpr int32_t kKindInside = 5;
// Scene-body flags.
constexpr uint32_t kMovesLiquid = 0x8;
// A voxel's six grid-face bits: a voxel without any has each neighbour at its offset.
constexpr uint32_t kAnyGridFace = 0x3fu << FluidCoreFLIP::kFaceShift;

int jobCount(const KYXUtils::KyxParallel& parallel) {
  return parallel.jobSet != nullptr && parallel.jobSet->count > 0 ? parallel.jobSet->count : 1;
}

const VoxelGeomData* active(const VoxelGeomData* r) {
  if (r == nullptr || r->state == kKindInside) return nullptr;
  if (r->body != nullptr && r->body->sceneBody != nullptr &&
      !(r->body->sceneBody->flags & SceneRigidBody::kSolid))
    return nullptr;
  return r;
}

// A body that moves the liquid without being solid to it.
bool movesWithoutSolid(const VoxelGeomData* r) {
  return r != nullptr && r->state != kKindInside && r->body != nullptr && r->body->sceneBody != nullptr &&
         !(r->body->sceneBody->flags & SceneRigidBody::kSolid) && (r->body->sceneBody->flags & kMovesLiquid);
}

float signedDistance(const Vector& point, const Vector& normal, const float q[3]) {
  return (q[0] - point.x) * normal.x + (q[1] - point.y) * normal.y + (q[2] - point.z) * normal.z;
}

// The plane of a record that faces a point in cells: the second of a two-plane record when the point lies
// further in front of it.
int planeFacing(const VoxelGeomData* r, const float q[3]) {
  if (r->state != 2) return 0;
  return signedDistance(r->planePoint[1], r->planeNormal[1], q) >
                 signedDistance(r->planePoint[0], r->planeNormal[0], q)
             ? 1
             : 0;
}

// Whether a record's body moves this step, or may: the active-body solver moves its bodies by the liquid's
// push, which holds one at rest only as long as it balances.
bool bodyMoves(const VoxelGeomData* r) {
  const CoreRigidBody* body = r != nullptr ? r->body : nullptr;
  const SceneRigidBody* scene = body != nullptr ? body->sceneBody : nullptr;
  if (scene == nullptr) return false;
  if ((scene->flags & CoreRigidBody::kActiveBodyDriven) == CoreRigidBody::kActiveBodyDriven) return true;
  const Vector& l = scene->linearVelocity;
  const Vector& w = scene->angularVelocity;
  return l.x != 0.0f || l.y != 0.0f || l.z != 0.0f || w.x != 0.0f || w.y != 0.0f || w.z != 0.0f ||
         scene->expansionRate != 0.0f;
}

// Whether a body whose surface crosses voxel v moves this step.
bool movingBodyIn(const FluidCoreFLIP& s, int64_t v) {
  for (const VoxelGeomList* node = s.flipGrid.geomLists.data[v]; node != nullptr; node = node->next)
    if (bodyMoves(node->data)) return true;
  return false;
}

// Whether a moving body's surface lies in voxel v, beside it, or beside a neighbour the surface marks: the
// voxels whose liquid a moving body's push reaches.
bool besideMovingBody(const FluidCoreFLIP& s, int64_t v) {
  if (s.flipGrid.geomLists.count != s.flipGrid.getVoxelCount()) return true;
  if (movingBodyIn(s, v)) return true;
  const BaseVoxel* cells = s.flipGrid.voxels.data;
  for (int d = 0; d < 6; ++d) {
    const int64_t u = s.voxelNeighbour(v, d);
    if (u == v || !(cells[u].flags & FluidCoreFLIP::kBodySurfaceVoxel)) continue;
    if (movingBodyIn(s, u)) return true;
    for (int e = 0; e < 6; ++e) {
      const int64_t t = s.voxelNeighbour(u, e);
      if (t != u && t != v && movingBodyIn(s, t)) return true;
    }
  }
  return false;
}

// The relaxation keeps a voxel's inverse diagonal in the third word of its particle-list record.
void setInverseDiagonal(VoxelFLIP& cell, float value) {
  cell.lock = std::bit_cast<int32_t>(value);
}
float inverseDiagonal(const VoxelFLIP& cell) {
  return std::bit_cast<float>(cell.lock);
}

float loadRatio(const float* ratio, int64_t i) {
  return std::atomic_ref<const float>(ratio[i]).load(std::memory_order_relaxed);
}

// x, y, z in the first three of four lanes, the fourth 0.
using Lanes = float __attribute__((vector_size(16)));
using LaneMask = int32_t __attribute__((vector_size(16)));

// spread < floor ? floor : spread, lane by lane (a not-a-number spread stays), in one instruction.
inline Lanes atLeast(Lanes floor, Lanes spread) {
  return Lanes(_mm_max_ps(__m128(floor), __m128(spread)));
}

// FluidCoreFLIP::faceKernelWeights on the three axes at once, of an offset r and its squares, on the lanes of
// axes; the same values, 0 where the kernel is not positive.
Lanes faceKernelLanes(Lanes r, Lanes sq, LaneMask axes) {
  Lanes spread = (2.25f - __builtin_shufflevector(sq, sq, 1, 2, 0, 3)) - __builtin_shufflevector(sq, sq, 2, 0, 1, 3);
  const Lanes floor = Lanes{} + 0.001f;
  spread = atLeast(floor, spread);
  const Lanes along = 1.0f - Lanes(LaneMask(r + 0.5f) & 0x7fffffff);
  return Lanes(LaneMask(spread * along) & ((along > 0.0f) & axes));
}

// A transfer's sums over the particles of a neighbour where no body's record lies on either side (every
// particle sees every face), without diffusion: the sums of the general loop in the same order, without its
// branches. Particles outside the kernel add +0, which leaves the sums as they are (they start at +0 and never
// become -0); half of a neighbourhood's particles lie outside it, in no order a predictor could learn.
// A zero shift (every neighbour inside the grid) leaves the half position as it is: the sums skip it.
template <bool kShifted>
[[gnu::always_inline]] inline void addOpenNeighbour(const Lanes* positions, const Lanes* velocities,
                                                    int32_t count, Lanes shift, Lanes middle, float& weight,
                                                    Lanes& sums, Lanes& faceSums, Lanes& faceVels) {
  const LaneMask allAxes = {-1, -1, -1, 0};
  Lanes w4 = {weight, 0.0f, 0.0f, 0.0f}, s = sums, fs = faceSums, fv = faceVels;
  for (int32_t b = 0; b < count; ++b) {
    const Lanes r = kShifted ? (positions[b] * 0.5f + shift) - middle : positions[b] * 0.5f - middle;
    const Lanes sq = r * r;
    // 2.25 less a sum of squares is never -0: the broadcast is the weight itself.
    const float weightHere = 2.25f - ((sq[0] + sq[1]) + sq[2]);
    const Lanes w = {weightHere, weightHere, weightHere, weightHere};
    const LaneMask inside = w > 0.0f;
    const Lanes u = velocities[b];
    w4 += Lanes(LaneMask(w) & inside);
    s += Lanes(LaneMask(w * u) & inside);
    const Lanes fw = faceKernelLanes(r, sq, allAxes);
    const LaneMask used = (fw > 0.0f) & inside;
    fs += Lanes(LaneMask(fw) & used);
    fv += Lanes(LaneMask(fw * u) & used);
  }
  weight = w4[0];
  sums = s, faceSums = fs, faceVels = fv;
}

// The same sums two particles at a time, where the processor has 256-bit lanes: the two particles' terms side
// by side (each half the four lanes of the loop above, with the same operations), then added to the sums one
// particle after the other, in the list's order. The last odd particle goes through the loop above. The
// velocities carry 1 in their fourth lane, so that the weight's sum rides in the fourth lane of the velocity
// sums (w x 1 is w), and the face weights and face velocities share one 256-bit sum: the same additions in
// the same order, in fewer instructions.
using Wide = float __attribute__((vector_size(32)));
using WideMask = int32_t __attribute__((vector_size(32)));

// One open neighbour's particles, and the shift that moves a neighbour beyond the grid's end outwards.
struct OpenSpan {
  const Lanes* positions;
  const Lanes* velocities;
  int32_t count;
  bool shifted;
  Lanes shift;
};

template <bool kShifted>
[[gnu::target("avx2"), gnu::always_inline]] inline void addOpenSpanWide(const OpenSpan& span, Lanes middle,
                                                                        Lanes& s, Wide& faces) {
  const WideMask allAxes = {-1, -1, -1, 0, -1, -1, -1, 0};
  const Lanes shift = span.shift;
  const Wide shift2 = __builtin_shufflevector(shift, shift, 0, 1, 2, 3, 0, 1, 2, 3);
  const Wide middle2 = __builtin_shufflevector(middle, middle, 0, 1, 2, 3, 0, 1, 2, 3);
  const Wide floor = Wide{} + 0.001f;
  const Lanes* positions = span.positions;
  const Lanes* velocities = span.velocities;
  const int32_t count = span.count;
  int32_t b = 0;
  for (; b + 2 <= count; b += 2) {
    Wide at, u;
    std::memcpy(&at, positions + b, sizeof(at));
    std::memcpy(&u, velocities + b, sizeof(u));
    const Wide r = kShifted ? (at * 0.5f + shift2) - middle2 : at * 0.5f - middle2;
    const Wide sq = r * r;
    const Wide across = (__builtin_shufflevector(sq, sq, 0, 0, 0, 0, 4, 4, 4, 4) +
                         __builtin_shufflevector(sq, sq, 1, 1, 1, 1, 5, 5, 5, 5)) +
                        __builtin_shufflevector(sq, sq, 2, 2, 2, 2, 6, 6, 6, 6);
    const Wide w = 2.25f - across;
    const WideMask inside = w > 0.0f;
    const Wide sTerm = Wide(WideMask(w * u) & inside);
    // faceKernelLanes on both halves.
    Wide spread = (2.25f - __builtin_shufflevector(sq, sq, 1, 2, 0, 3, 5, 6, 4, 7)) -
                  __builtin_shufflevector(sq, sq, 2, 0, 1, 3, 6, 4, 5, 7);
    spread = floor > spread ? floor : spread;
    const Wide along = 1.0f - Wide(WideMask(r + 0.5f) & 0x7fffffff);
    const Wide fw = Wide(WideMask(spread * along) & ((along > 0.0f) & allAxes));
    const WideMask used = (fw > 0.0f) & inside;
    const Wide fsTerm = Wide(WideMask(fw) & used);
    const Wide fvTerm = Wide(WideMask(fw * u) & used);
    s += __builtin_shufflevector(sTerm, sTerm, 0, 1, 2, 3);
    faces += __builtin_shufflevector(fsTerm, fvTerm, 0, 1, 2, 3, 8, 9, 10, 11);
    s += __builtin_shufflevector(sTerm, sTerm, 4, 5, 6, 7);
    faces += __builtin_shufflevector(fsTerm, fvTerm, 4, 5, 6, 7, 12, 13, 14, 15);
  }
  if (b < count) {
    float weight = s[3];
    Lanes faceSums = __builtin_shufflevector(faces, faces, 0, 1, 2, 3);
    Lanes faceVels = __builtin_shufflevector(faces, faces, 4, 5, 6, 7);
    addOpenNeighbour<kShifted>(positions + b, velocities + b, count - b, shift, middle, weight, s, faceSums,
                               faceVels);
    s[3] = weight;
    faces = __builtin_shufflevector(faceSums, faceVels, 0, 1, 2, 3, 4, 5, 6, 7);
  }
}

// The open neighbours of a voxel met one after the other, in that order, with the sums kept in registers from
// one to the next.
[[gnu::target("avx2")]] void addOpenNeighboursWide(const OpenSpan* spans, int spanCount, Lanes middle,
                                                   float& weight, Lanes& sums, Lanes& faceSums,
                                                   Lanes& faceVels) {
  Lanes s = sums;
  s[3] = weight;
  Wide faces = __builtin_shufflevector(faceSums, faceVels, 0, 1, 2, 3, 4, 5, 6, 7);
  for (int k = 0; k < spanCount; ++k) {
    if (spans[k].shifted) {
      addOpenSpanWide<true>(spans[k], middle, s, faces);
    } else {
      addOpenSpanWide<false>(spans[k], middle, s, faces);
    }
  }
  weight = s[3];
  sums = s;
  faceSums = __builtin_shufflevector(faces, faces, 0, 1, 2, 3);
  faceVels = __builtin_shufflevector(faces, faces, 4, 5, 6, 7);
}

const bool kWideLanes = __builtin_cpu_supports("avx2");

using FlipPass::UpdateNeighbour;

// The velocity update's sums for up to eight particles of one description at once, a particle in each lane
// and the axes one after the other: lane by lane the operations of the four-lane group, in the same order.
[[gnu::target("avx2")]] void updateSumsWide(const float* positions, const int64_t* group, int grouped,
                                            const UpdateNeighbour* const* around, int count,
                                            float (&ws)[3][8], float (&vs)[3][8], float (&ds)[3][8]) {
  Wide q[3];
  for (int a = 0; a < 3; ++a)
    for (int l = 0; l < 8; ++l) q[a][l] = positions[3 * group[l < grouped ? l : 0] + a] * 0.5f;
  Wide r[27][3], sq[27][3];
  for (int k = 0; k < count; ++k)
    for (int a = 0; a < 3; ++a) {
      r[k][a] = q[a] - around[k]->centre[a];
      sq[k][a] = r[k][a] * r[k][a];
    }
  const Wide floor = Wide{} + 0.001f;
  for (int a = 0; a < 3; ++a) {
    const int b1 = (a + 1) % 3, b2 = (a + 2) % 3;
    Wide wa = {}, va = {}, da = {};
    for (int k = 0; k < count; ++k) {
      const UpdateNeighbour& e = *around[k];
      if (e.axes[a] == 0) continue;
      Wide spread = (2.25f - sq[k][b1]) - sq[k][b2];
      spread = floor > spread ? floor : spread;
      const Wide along = 1.0f - Wide(WideMask(r[k][a] + 0.5f) & 0x7fffffff);
      Wide w = Wide(WideMask(spread * along) & (along > 0.0f));
      if (e.scaled[a]) {
        w *= e.factor[0][a];
        w *= e.factor[1][a];
        w *= e.factor[2][a];
      }
      const WideMask used = w != 0.0f;
      wa += Wide(WideMask(w) & used);
      va += Wide(WideMask(w * e.now[a]) & used);
      da += Wide(WideMask(w * e.change[a]) & used);
    }
    for (int l = 0; l < 8; ++l) ws[a][l] = wa[l], vs[a][l] = va[l], ds[a][l] = da[l];
  }
}

// The colour and viscosity diffusion of a transfer. While it runs, the pre-solve velocity of a voxel holds the
// mean colour of the particles around it and the viscosity array (one float per voxel) their mean viscosity.
struct Diffusion {
  bool colour = false;
  bool viscosity = false;
  float* colours = nullptr;
  float* viscosities = nullptr;
  Vector* colourSums = nullptr;
  float* viscositySums = nullptr;

  bool any() const { return colour || viscosity; }
  void clear(int64_t v) const {
    if (viscosity) viscositySums[v] = 0.0f;
  }
  void add(int64_t v, int64_t p, float w) const {
    if (colour) {
      const float* c = colours + 3 * p;
      colourSums[v].x += w * c[0];
      colourSums[v].y += w * c[1];
      colourSums[v].z += w * c[2];
    }
    if (viscosity) viscositySums[v] += w * viscosities[p];
  }
  void normalise(int64_t v, float weight) const {
    if (colour)
      colourSums[v] = {colourSums[v].x / weight, colourSums[v].y / weight, colourSums[v].z / weight};
    if (viscosity) viscositySums[v] /= weight;
  }
};

Diffusion diffusionOf(FluidCoreFLIP& s) {
  Diffusion d;
  SystemLiquid& liquid = s.liquid;
  const int64_t n = s.flipGrid.getVoxelCount();
  const int64_t particles = liquid.getCount();
  d.colour = s.params.colourDiffusion > 0.0f && liquid.hasChannel(SimParticleSystemBase::ChColor) &&
             liquid.slots[SimParticleSystemBase::ChColor].count >= 3 * particles &&
             s.preSolveVelocity.count >= n;
  d.viscosity = s.params.viscosityDiffusion > 0.0f && liquid.hasChannel(SimParticleSystemBase::ChViscosity) &&
                liquid.slots[SimParticleSystemBase::ChViscosity].count >= particles &&
                s.viscosityArray.count >= n;
  d.colours = liquid.slots[SimParticleSystemBase::ChColor].data;
  d.viscosities = liquid.slots[SimParticleSystemBase::ChViscosity].data;
  d.colourSums = s.preSolveVelocity.data;
  d.viscositySums = s.viscosityArray.data;
  return d;
}

// The share of a diffusion per second that one step takes.
float diffusionRate(float perSecond, float dt) {
  if (std::fabs(dt) <= 1e-6f) return 0.0f;
  if (perSecond > 0.99999f) return 1.0f;
  return 1.0f - std::pow(1.0f - perSecond, dt);
}

// The end of a voxel's transfer: its velocity kept for the FLIP change, and the velocity of a body that moves
// the liquid without being solid to it added to its faces.
void finishVoxelTransfer(FluidCoreFLIP& s, int64_t v, const float centre[3]) {
  BaseVoxel& voxel = s.flipGrid.voxels.data[v];
  s.preSolveVelocity.data[v] = {voxel.vx, voxel.vy, voxel.vz};
  // A closed low side of the grid is a wall at rest: nothing crosses the lower face of a voxel there, and the
  // particles at it lose what they carried into it. (A closed high side is the solid layer beyond the last
  // voxel, whose faces the solid voxels zero.)
  float* faces = &voxel.vx;
  for (int a = 0; a < 3; ++a)
    if ((voxel.flags & (1u << (FluidCoreFLIP::kFaceShift + a))) && (s.params.wallMask & (1u << a))) faces[a] = 0.0f;
  // So is a lower face that a body at rest closes: the liquid at it stays where it is across it, as the
  // liquid beside the body does through the open faces the solve sets. Left with what the particles carried
  // into it, the face gave the particles on a body's top none of the change that holds them up, and they
  // took the whole of a step's gravity.
  if (!(voxel.flags & FluidCoreFLIP::kInterior)) {
    for (int a = 0; a < 3; ++a) {
      if (voxel.flags & (1u << (FluidCoreFLIP::kOpenShift + a))) continue;
      const int64_t m = s.voxelNeighbour(v, a);
      if (m == v) continue;
      const VoxelGeomData* r = active(s.firstRecord(v));
      if (r == nullptr) r = active(s.firstRecord(m));
      if (r != nullptr && !bodyMoves(r)) faces[a] = 0.0f;
    }
  }
  if (movesWithoutSolid(s.firstRecord(v))) s.addBodyVelocityToFaces(v, centre);
}

}  // namespace

float FluidCoreFLIP::expectedNeighbourWeight(int kind, int row, int column) {
  // Row 29 (an uncovered neighbour, every orientation) and row 0 (an almost covered one) are measured; the
  // rows between follow the fill linearly, which is how the kernel's integral over a growing part behaves.
  static const float kFull[4][5] = {{1.955113f, 1.955894f, 1.956846f, 1.956007f, 1.954018f},
                                    {0.998251f, 0.998131f, 0.997492f, 0.997028f, 0.997072f},
                                    {0.34093f, 0.34093f, 0.34093f, 0.34093f, 0.34093f},
                                    {0.080005f, 0.080005f, 0.080005f, 0.080005f, 0.080005f}};
  static const float kEmpty[4][4] = {
      {0.031629f, 0.032333f, 0.032389f, 0.034564f},
      {0.02715f, 0.033843f, 0.0341f, 0.029179f},
      {0.34093f / 30.0f, 0.34093f / 30.0f, 0.34093f / 30.0f, 0.34093f / 30.0f},
      {0.080005f / 30.0f, 0.080005f / 30.0f, 0.080005f / 30.0f, 0.080005f / 30.0f}};
  kind = std::clamp(kind, 0, 3);
  row = std::clamp(row, 0, 29);
  column = std::clamp(column, 0, 29);
  const float full = kFull[kind][std::min(column, 4)];
  const float empty = kEmpty[kind][std::min(column, 3)];
  return empty + (full - empty) * float(row) / 29.0f;
}

uint32_t FluidCoreFLIP::subCellPassMask(const float* point, const VoxelGeomData* a, const VoxelGeomData* b,
                                       const int32_t direction[3]) {
  // The octants of the lower half of each axis; the lower faces of a voxel border them.
  static constexpr uint32_t kLowerHalf[3] = {0x55, 0x33, 0x0f};
  if (a == nullptr && b == nullptr) return 15;
  uint32_t moved = 255;
  if (a != nullptr) {
    if (a->state == kKindBlocking) return 0;
    moved = a->regionOctants(a->regionOf(Vector{point[0], point[1], point[2]}));
    // The point's part of its voxel, carried one octant over into the target voxel's frame.
    for (int axis = 0; axis < 3; ++axis) {
      const int shift = 1 << axis;
      if (direction[axis] > 0) {
        moved = (moved & kLowerHalf[axis]) << shift;
      } else if (direction[axis] < 0) {
        moved = (moved & ~kLowerHalf[axis] & 0xffu) >> shift;
      }
    }
    if (moved == 0) return 0;
  }
  if (b == nullptr) return 15;
  if (b->state == kKindBlocking) return 0;
  uint32_t regions = 0;
  if (b->state == VoxelGeomData::kOnePlane) {
    regions = b->regionOctants(0);
  } else if (b->state == VoxelGeomData::kTwoPlanes) {
    regions = uint32_t(b->regionOctants(0)) | b->regionOctants(1);
  }
  uint32_t mask = 8;
  for (int axis = 0; axis < 3; ++axis)
    if (regions & kLowerHalf[axis] & moved) mask |= 1u << axis;
  return mask;
}

void FluidCoreFLIP::addBodyVelocityToFaces(int64_t v, const float centre[3]) {
  BaseVoxel& voxel = flipGrid.voxels.data[v];
  float* faces = &voxel.vx;
  const bool solid = (voxel.flags & kSolidCountMask) != 0;
  const VoxelGeomData* own = firstRecord(v);
  for (int a = 0; a < 3; ++a) {
    if (solid && (voxel.flags & (1u << (kOpenShift + a)))) continue;
    const VoxelGeomData* r = own;
    if (solid && active(own) == nullptr) {
      r = active(firstRecord(voxelNeighbour(v, a)));
      if (r == nullptr) continue;
    }
    if (r == nullptr) continue;
    float q[3] = {2.0f * centre[0], 2.0f * centre[1], 2.0f * centre[2]};
    q[a] -= 1.0f;
    const Vector u = r->getSurfaceVelocity(planeFacing(r, q));
    faces[a] += (&u.x)[a];
  }
}

void FluidCoreFLIP::preConservation() {
  double mark = getTimeSeconds();
  bindCellTable(&liquid);
  logMessage(0, "preConservation 1: %f\n", getTimeSeconds() - mark);
  if (stopped()) return;
  mark = getTimeSeconds();
  distributeRange(liquid.getCount());
  runMTJobProc(this, &FluidCoreFLIP::surfaceTensionJob, nullptr);
  logMessage(0, "preConservation 2: %f\n", getTimeSeconds() - mark);
  if (stopped()) return;
  const int64_t n = flipGrid.getVoxelCount();
  if (!resizeGridArray(preSolveVelocity, n)) return;
  if (params.viscosityDiffusion > 0.0f && liquid.hasChannel(SimParticleSystemBase::ChViscosity) &&
      !resizeGridArray(viscosityArray, n))
    return;
  if (flipGrid.vectors.count < n && !resizeGridArray(flipGrid.vectors, n)) return;
  mark = getTimeSeconds();
  distributeRange(n);
  nextVoxelRow.store(0);
  runMTJobProc(this, &FluidCoreFLIP::particlesToGridJob, nullptr);
  logMessage(0, "preConservation 3: %f\n", getTimeSeconds() - mark);
}

void FluidCoreFLIP::surfaceTensionJob(Job* job) {
  if (dt == 0.0f) return;
  const float strength = std::max(params.surfaceTension / dt * params.dropletBreak, 0.0f) * 0.01f;
  if (!(strength >= 0.001f)) return;
  const float radius = 2.0f * params.dropletRadius;
  const float volume = 4.18879f * radius * radius * radius;
  const int64_t capacity = int64_t(volume * 10.0f);
  const int64_t particles = liquid.getCount();
  if (capacity <= 0 || boundSystem.load() != &liquid || flipGrid.particleLinks.count < particles) return;
  const float* positions = liquid.slots[SimParticleSystemBase::ChPosition].data;
  const int32_t* links = flipGrid.particleLinks.data;
  const int reach = int(std::ceil(radius * 0.5f));
  const float limit = radius * radius;
  for (int64_t i = job->begin; i < job->end && !stopped(); ++i) {
    const float* p = positions + 3 * i;
    int c[3];
    bool inside = true;
    for (int a = 0; a < 3; ++a) {
      const float q = std::floor(p[a] * 0.5f);
      inside = inside && q >= 0.0f && q < float(voxelCounts[a]);
      c[a] = inside ? int(q) : 0;
    }
    if (!inside) continue;
    // The neighbours within the radius, the particle itself included, up to the capacity.
    int64_t found = 0;
    float sum[3] = {0.0f, 0.0f, 0.0f};
    int counted = 0;
    for (int dz = -reach; dz <= reach && found < capacity; ++dz)
      for (int dy = -reach; dy <= reach && found < capacity; ++dy)
        for (int dx = -reach; dx <= reach && found < capacity; ++dx) {
          const int n[3] = {c[0] + dx, c[1] + dy, c[2] + dz};
          if (n[0] < 0 || n[1] < 0 || n[2] < 0 || n[0] >= voxelCounts[0] || n[1] >= voxelCounts[1] ||
              n[2] >= voxelCounts[2])
            continue;
          const int64_t v = n[0] + (n[1] + int64_t(n[2]) * voxelCounts[1]) * voxelCounts[0];
          for (int32_t k = flipGrid.halfCells.data[v].first; k >= 0 && k < particles && found < capacity;
               k = links[k]) {
            const float d[3] = {positions[3 * k] - p[0], positions[3 * k + 1] - p[1],
                                positions[3 * k + 2] - p[2]};
            const float length2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            if (length2 > limit) continue;
            ++found;
            const float length = std::sqrt(length2);
            if (std::max({std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])}) >= length * 1e18f) continue;
            for (int a = 0; a < 3; ++a) sum[a] += d[a] / length;
            ++counted;
          }
        }
    if (found <= 0) continue;
    const float density = std::min(float(found) / volume, 1.0f);
    const float g = (1.0f / density - 0.5f) * strength;
    if (!(g > 0.0f) || counted == 0) continue;
    float m[3];
    for (int a = 0; a < 3; ++a) {
      const float mean = sum[a] / float(counted);
      m[a] = mean * std::pow(std::fabs(mean), 0.333f);
    }
    const float length = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    if (std::max({std::fabs(m[0]), std::fabs(m[1]), std::fabs(m[2])}) >= length * 1e18f) continue;
    float* u = liquid.getVelocity(i);
    for (int a = 0; a < 3; ++a) u[a] += m[a] / length * g;
  }
}

void FluidCoreFLIP::particlesToGridJob(Job* job) {
  const int nx = voxelCounts[0], ny = voxelCounts[1], nz = voxelCounts[2];
  const int64_t sy = nx, sz = int64_t(nx) * ny;
  BaseVoxel* voxels = flipGrid.voxels.data;
  float* ratio = flipGrid.floatA.data;
  float* target = flipGrid.floatB.data;
  Vector* faceWeights = flipGrid.vectors.data;
  VoxelFLIP* lists = flipGrid.halfCells.data;
  const int32_t* links = flipGrid.particleLinks.data;
  const int64_t particles = liquid.getCount();
  const float* positions = liquid.slots[SimParticleSystemBase::ChPosition].data;
  const float* velocities = liquid.slots[SimParticleSystemBase::ChVelocity].data;
  const bool hasVelocity = liquid.slots[SimParticleSystemBase::ChVelocity].count >= 3 * particles;
  const bool air = params.simulateAir;
  const bool wind = (loadFlags() & kExternalWind) != 0;
  const Vector g = params.gravity;
  const float gdt =
      std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z) * dt / (params.cellSize > 0.0f ? params.cellSize : 1.0f);
  const bool ocean = (loadFlags() & kGravity) && oceanFed();
  const float level = float(fillLevelCells());
  const int up = gravityAxis >= 0 && gravityAxis < 3 ? gravityAxis : 2;
  const float pull =
      std::max((1.0f - params.dropletBreak) * params.surfaceTension / (dt != 0.0f ? dt : 1.0f), 0.0f);
  const Diffusion diffusion = diffusionOf(*this);
  // The last voxel inside the cells on each axis: a last layer that lies wholly beyond them (the solve leaves
  // it out, and a closed side makes it solid) is beyond the grid's end as the low sides' outside is, so
  // that both ends of an axis see the liquid at their faces alike.
  const int last[3] = {lastInnerVoxel(0), lastInnerVoxel(1), lastInnerVoxel(2)};

  // The voxel lines (x running) of the three slices around a row, each gathered once for all the rows that
  // have it among their nine: every voxel of a row visits each particle of its 27 neighbours, so the
  // particles' values are read from the lists' scattered indices once per line and then in a row, in the
  // lists' order (the sums keep it). A line serves the rows of three slices. A single job takes the rows
  // slice after slice and holds the whole slices' lines, so that a line gathered for one slice's row is still
  // held when the next two slices' rows come to it. Among several jobs, each taking runs of rows wherever
  // they come free, a job seldom meets its lines again in the next slices: it holds only the lines of a run
  // (two more than its rows), which stay in its cache. Lines beyond the grid's end repeat its edge line, as
  // the clamped neighbours do. Each voxel of a line also carries what the neighbour walk asks of it: whether
  // it is solid, its list's count and its active record (none changes during the transfer).
  FlipPass::Scratch ownScratch;
  FlipPass::Scratch& scratch =
      size_t(job->index) < passScratch.size() ? passScratch[size_t(job->index)] : ownScratch;
  using Line = FlipPass::TransferLine;
  std::vector<Line>& held = scratch.transfer;
  std::vector<int64_t>& heldStart = scratch.transferStart;
  const int window = jobCount(*this) == 1 ? ny : std::min(ny, int(RowRuns::kRowRun) + 2);
  held.resize(size_t(3) * size_t(window));
  heldStart.assign(held.size(), -1);
  // Per voxel of the row: no particle and no active record in the voxel's column of the nine lines.
  std::vector<char>& vacant = scratch.vacant;
  vacant.resize(size_t(nx));
  // Per voxel of the row: a solid voxel or an active record in the voxel's column of the nine lines.
  std::vector<char>& shut = scratch.shut;
  shut.resize(size_t(nx));
  auto gatherLine = [&](Line& line, int64_t start) {
    line.begin.resize(size_t(nx) + 1);
    line.count.resize(size_t(nx));
    line.solid.resize(size_t(nx));
    line.record.resize(size_t(nx));
    line.position.clear(), line.velocity.clear(), line.index.clear();
    for (int x = 0; x < nx; ++x) {
      const size_t at = size_t(x);
      line.begin[at] = int32_t(line.index.size());
      line.count[at] = lists[start + x].count;
      line.solid[at] = (std::atomic_ref<uint32_t>(voxels[start + x].flags).load(std::memory_order_relaxed) &
                        kSolidCountMask) != 0;
      line.record[at] = active(firstRecord(start + x));
      for (int32_t p = lists[start + x].first; p >= 0 && p < particles; p = links[p]) {
        // The lists run through the particles in no spatial order: the next one's values are fetched while
        // this one is copied.
        if (const int32_t following = links[p]; following >= 0 && following < particles) {
          __builtin_prefetch(positions + 3 * following);
          __builtin_prefetch(velocities + 3 * following);
          __builtin_prefetch(links + following);
        }
        const float* pp = positions + 3 * p;
        line.position.push_back(Lanes{pp[0], pp[1], pp[2], 0.0f});
        // The fourth lane's 1 lets the open neighbours' sums carry the weight's sum with the velocities'.
        line.velocity.push_back(hasVelocity ? Lanes{velocities[3 * p], velocities[3 * p + 1],
                                                    velocities[3 * p + 2], 1.0f}
                                            : Lanes{0.0f, 0.0f, 0.0f, 1.0f});
        line.index.push_back(p);
      }
    }
    line.begin[size_t(nx)] = int32_t(line.index.size());
  };
  // The line of y, z (clamped to the grid), gathered unless its place holds it already. The nine lines of a
  // row lie in nine different places: three consecutive y (the window is at least three), and three
  // consecutive z.
  auto lineAt = [&](int yy, int zz) -> const Line& {
    const int cy = std::clamp(yy, 0, last[1]), cz = std::clamp(zz, 0, last[2]);
    const size_t place = size_t(cy % window) + size_t(window) * size_t(cz % 3);
    const int64_t start = cy * sy + cz * sz;
    if (heldStart[place] != start) {
      gatherLine(held[place], start);
      heldStart[place] = start;
    }
    return held[place];
  };
  const Line* lines[9];
  auto gatherLines = [&](int y, int z) {
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy) lines[(dz + 1) * 3 + (dy + 1)] = &lineAt(y + dy, z + dz);
    std::fill(vacant.begin(), vacant.end(), char(1));
    std::fill(shut.begin(), shut.end(), char(0));
    for (const Line* line : lines)
      for (size_t at = 0; at < size_t(nx); ++at) {
        if (line->count[at] != 0 || line->record[at] != nullptr) vacant[at] = 0;
        if (line->solid[at] || line->record[at] != nullptr) shut[at] = 1;
      }
  };
  // The expected weight of a neighbour without a record, by its kind, and of a whole neighbourhood of them,
  // summed in the walk's order.
  float openWeight[4];
  for (int kind = 0; kind < 4; ++kind) openWeight[kind] = expectedNeighbourWeight(kind, 29, 0);
  float openNeighbourhood = 0.0f;
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) openNeighbourhood += openWeight[(dx != 0) + (dy != 0) + (dz != 0)];

  // Phase A: runs of whole voxel rows, taken by the jobs as they come free.
  RowRuns runs{nextVoxelRow, int64_t(ny) * nz};
  for (int64_t row; !stopped() && runs.next(row);) {
    const int y = int(row % ny), z = int(row / ny);
    gatherLines(y, z);
    {
      for (int x = 0; x < nx; ++x) {
        const int64_t v = x + y * sy + z * sz;
        BaseVoxel& voxel = voxels[v];
        const Vector old = {voxel.vx, voxel.vy, voxel.vz};
        voxel.vx = voxel.vy = voxel.vz = 0.0f;
        setInverseDiagonal(lists[v], 0.0f);
        faceWeights[v] = {0.0f, 0.0f, 0.0f};
        preSolveVelocity.data[v] = {0.0f, 0.0f, 0.0f};
        diffusion.clear(v);
        ratio[v] = 0.0f;
        // Neighbouring jobs read the solid count of this word meanwhile: it changes in one store.
        std::atomic_ref<uint32_t> ownWord(voxel.flags);
        uint32_t word = ownWord.load(std::memory_order_relaxed) & ~(kExcludedVoxel | kDeepLiquid);
        if (word & kSolidCountMask) word = (word | kExcludedVoxel) & ~kOpenFaces;
        ownWord.store(word, std::memory_order_relaxed);
        const float centre[3] = {float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f};
        if (word & kSolidCountMask) {
          target[v] = 0.0f;
          addBodyVelocityToFaces(v, centre);
          continue;
        }
        const int c[3] = {x, y, z};
        // Neighbours beyond the grid's end repeat its edge voxels, which are neighbours as well.
        const bool empty = (voxel.flags & kInterior) && vacant[size_t(std::max(x - 1, 0))] &&
                           vacant[size_t(x)] && vacant[size_t(std::min(x + 1, last[0]))];
        float weight = 0.0f, expected = kFullNeighbourhood;
        float sum[3] = {0.0f, 0.0f, 0.0f}, faceSum[3] = {0.0f, 0.0f, 0.0f}, faceVel[3] = {0.0f, 0.0f, 0.0f};
        const VoxelGeomData* own = active(firstRecord(v));
        if (!empty) {
          Lanes sums = {}, faceSums = {}, faceVels = {};
          expected = 0.0f;
          // Away from the grid's faces no neighbour is clamped.
          const bool inner = x > 0 && y > 0 && z > 0 && x < last[0] && y < last[1] && z < last[2];
          // Open neighbours wait here until a neighbour of another kind or the end of the walk, and are then
          // summed in one go.
          OpenSpan pending[27];
          int pendingCount = 0;
          const Lanes middle = Lanes{centre[0], centre[1], centre[2], 0.0f};
          auto flushPending = [&] {
            if (pendingCount == 0) return;
            addOpenNeighboursWide(pending, pendingCount, middle, weight, sums, faceSums, faceVels);
            pendingCount = 0;
          };
          // Inside the grid, with no solid voxel and no record anywhere around: every neighbour is open and
          // the walk below would only wait each one. The three of a line lie one after the other in it, in
          // the walk's order, and their particles are summed as one run: the same terms in the same order.
          const bool allOpen = inner && own == nullptr && !diffusion.any() && kWideLanes &&
                               !shut[size_t(x - 1)] && !shut[size_t(x)] && !shut[size_t(x + 1)];
          if (allOpen) {
            expected = openNeighbourhood;
            for (const Line* line : lines) {
              const int32_t b0 = line->begin[size_t(x - 1)], b1 = line->begin[size_t(x + 2)];
              if (b0 < b1)
                pending[pendingCount++] = {line->position.data() + b0, line->velocity.data() + b0, b1 - b0,
                                           false, Lanes{}};
            }
          }
          for (int dz = -1; dz <= 1 && !allOpen; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
              for (int dx = -1; dx <= 1; ++dx) {
                const int d[3] = {dx, dy, dz};
                int n[3], o[3];
                for (int a = 0; a < 3; ++a) {
                  n[a] = inner ? c[a] + d[a] : std::clamp(c[a] + d[a], 0, last[a]);
                  o[a] = inner ? 0 : c[a] + d[a] - n[a];
                }
                const Line& line = *lines[(dz + 1) * 3 + (dy + 1)];
                const size_t at = size_t(n[0]);
                if (line.solid[at]) continue;
                const int kind = (dx != 0) + (dy != 0) + (dz != 0);
                const VoxelGeomData* record = line.record[at];
                if (record == nullptr) {
                  expected += openWeight[kind];
                } else {
                  const float q[3] = {2.0f * centre[0], 2.0f * centre[1], 2.0f * centre[2]};
                  const int plane = planeFacing(record, q);
                  const Vector& nn = record->planeNormal[plane];
                  int column;
                  if (kind == 0) {
                    const float m = std::max({std::fabs(nn.x), std::fabs(nn.y), std::fabs(nn.z)});
                    column = int(std::floor((m - 0.57735026f) * 70.98076f));
                  } else {
                    const float len = std::sqrt(float(dx * dx + dy * dy + dz * dz));
                    column = int(std::floor(
                        15.0f * ((float(dx) * nn.x + float(dy) * nn.y + float(dz) * nn.z) / len + 1.0f)));
                  }
                  const float part =
                      plane == 0 ? record->cutResult[0] : record->openVolume - record->cutResult[0];
                  expected += expectedNeighbourWeight(kind, int(std::floor(30.0f * part)), column);
                }
                if (line.count[at] == 0) continue;
                const int32_t b0 = line.begin[at], b1 = line.begin[at + 1];
                // A neighbour beyond the grid's end is the edge voxel's liquid moved outwards by half its
                // spread.
                if (o[0] != 0 || o[1] != 0 || o[2] != 0) {
                  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
                  for (int32_t b = b0; b < b1; ++b)
                    for (int a = 0; a < 3; ++a) {
                      lo[a] = std::min(lo[a], line.position[size_t(b)][a]);
                      hi[a] = std::max(hi[a], line.position[size_t(b)][a]);
                    }
                  for (int a = 0; a < 3; ++a)
                    if (o[a] != 0) o[a] += (o[a] > 0 ? 1 : -1) * int((hi[a] - lo[a] - 1.0f) / 2.0f);
                }
                // Without records on either side every particle sees every face.
                const bool open = record == nullptr && own == nullptr;
                if (stopped()) break;
                // The three axes side by side in vector lanes, each summing in the list's order; a face weight
                // of 0 adds nothing (the sums start at +0 and never become -0), so the sums are the axes' own.
                const LaneMask allAxes = {-1, -1, -1, 0};
                const Lanes shift = Lanes{float(o[0]), float(o[1]), float(o[2]), 0.0f};
                if (open && !diffusion.any() && kWideLanes) {
                  pending[pendingCount++] = {line.position.data() + b0, line.velocity.data() + b0, b1 - b0,
                                             o[0] != 0 || o[1] != 0 || o[2] != 0, shift};
                  continue;
                }
                // The open neighbours met before this one come first.
                flushPending();
                if (open && !diffusion.any()) {
                  if (o[0] != 0 || o[1] != 0 || o[2] != 0) {
                    addOpenNeighbour<true>(line.position.data() + b0, line.velocity.data() + b0, b1 - b0, shift,
                                           middle, weight, sums, faceSums, faceVels);
                  } else {
                    addOpenNeighbour<false>(line.position.data() + b0, line.velocity.data() + b0, b1 - b0, shift,
                                            middle, weight, sums, faceSums, faceVels);
                  }
                  continue;
                }
                for (int32_t b = b0; b < b1; ++b) {
                  const Lanes at = line.position[size_t(b)];
                  uint32_t mask = 15u;
                  if (!open) {
                    const float pp[3] = {at[0], at[1], at[2]};
                    mask = subCellPassMask(pp, record, own, d);
                  }
                  if (mask == 0) continue;
                  const LaneMask axes =
                      open ? allAxes
                           : LaneMask{(mask & 1u) ? -1 : 0, (mask & 2u) ? -1 : 0, (mask & 4u) ? -1 : 0, 0};
                  const Lanes r = (at * 0.5f + shift) - middle;
                  const Lanes sq = r * r;
                  const float w = 2.25f - ((sq[0] + sq[1]) + sq[2]);
                  if (!(w > 0.0f)) continue;
                  weight += w;
                  if (diffusion.any()) diffusion.add(v, line.index[size_t(b)], w);
                  const Lanes u = line.velocity[size_t(b)];
                  sums += w * u;
                  const Lanes fw = faceKernelLanes(r, sq, axes);
                  const LaneMask used = fw > 0.0f;
                  faceSums += Lanes(LaneMask(fw) & used);
                  faceVels += Lanes(LaneMask(fw * u) & used);
                }
              }
          flushPending();
          for (int a = 0; a < 3; ++a) {
            sum[a] = sums[a];
            faceSum[a] = faceSums[a];
            faceVel[a] = faceVels[a];
          }
        }
        const Vector frame = wind ? frameVelocityAt(2.0f * centre[0], 2.0f * centre[1], 2.0f * centre[2])
                                  : Vector{0.0f, 0.0f, 0.0f};
        float* vel = &voxel.vx;
        for (int a = 0; a < 3; ++a) {
          if (faceSum[a] > 0.0f) {
            vel[a] = faceVel[a] / faceSum[a];
          } else if (weight <= 1e-6f) {
            vel[a] = air ? (&old.x)[a] : (&frame.x)[a];
          } else {
            vel[a] = sum[a] / weight;
          }
        }
        float term = 0.0f;
        if (weight > 1e-6f) {
          expected += (kFullNeighbourhood - expected) * 0.1f;
          const float s = weight / (8.0f * expected + 1e-6f);
          ratio[v] = s;
          if (diffusion.any()) diffusion.normalise(v, weight);
          if (dt != 0.0f) {
            if (s > 1.0f) {
              // Beside a body at rest the expected weight is the records' estimate, good to a few hundredths:
              // an excess within that drives no flow. Pushed out, the liquid resting there rose and flowed
              // around the body.
              const bool estimated = (voxel.flags & kBodySurfaceVoxel) && !besideMovingBody(*this, v);
              const float excess = estimated ? std::max(s - 1.0f - kBodyWeightError, 0.0f) : s - 1.0f;
              term = excess * 5.0f * expected;
            } else {
              term = -pull * (1.0f - s);
              if (ocean)
                term -= 0.4f * gdt * (1.0f - s) *
                        std::clamp(0.1f * (level + 5.0f - 2.0f * float(c[up])), 0.0f, 1.0f);
            }
            if ((voxel.flags & kBodySurfaceVoxel) || (voxel.flags & kOpenFaces) != kOpenFaces) {
              float f[6];
              faceOpenFractions(v, f);
              term *= (f[0] + f[1] + f[2] + f[3] + f[4] + f[5]) / 6.0f;
            }
          }
        }
        target[v] += term;
        if (!diffusion.colour) finishVoxelTransfer(*this, v, centre);
      }
    }
  }
  if (barrier() || stopped()) return;
  if (diffusion.any() && !diffuseLiquidChannels(job)) return;
  // Phase C: the splashes' and the mist's momentum into the air, before the classification reads the
  // velocities.
  if ((loadFlags() & kSplashes) && params.simulateAir) {
    coupleAirMomentum(job);
    if (barrier() || stopped()) return;
  }
  if (!params.simulateAir) {
    extendLiquidFaces(job);
    if (barrier() || stopped()) return;
  }
  if (oceanFed()) {
    applyOceanInflow(job);
    if (barrier() || stopped()) return;
  }

  // The density ratio over which a voxel counts as full of liquid: half the neighbourhood's expected weight,
  // less in a voxel a body at rest cuts, by the part its record leaves open. The records' expected weights
  // fall short there, and liquid at rest beside the body, taken for a surface, weighed less than the liquid
  // around it and was pushed up by its neighbours' pressure.
  auto fullRatio = [&](int64_t v) {
    const VoxelGeomData* r = (voxels[v].flags & kBodySurfaceVoxel) ? active(firstRecord(v)) : nullptr;
    return r != nullptr && !bodyMoves(r) ? 0.5f * std::clamp(r->openVolume, 0.0f, 1.0f) : 0.5f;
  };
  // Phase D: the classification of the job's range for the solve.
  for (int64_t v = job->begin; v < job->end && !stopped(); ++v) {
    BaseVoxel& voxel = voxels[v];
    const uint32_t word = voxel.flags;
    if ((word & kSolidCountMask) || !(word & kOpenFaces)) {
      voxel.flags |= kExcludedVoxel;
      continue;
    }
    const float s = loadRatio(ratio, v);
    if (s > fullRatio(v)) {
      bool deep = true;
      for (int d = 0; d < 6 && deep; ++d) {
        const int64_t m = voxelNeighbour(v, d);
        if (((word & kInterior) || (word & (1u << (kOpenShift + d)))) && !(loadRatio(ratio, m) > fullRatio(m)))
          deep = false;
      }
      if (deep) {
        voxel.flags |= kDeepLiquid;
        std::atomic_ref<float>(ratio[v]).store(1.0f, std::memory_order_relaxed);
      }
    } else if (s < 1e-6f && !air) {
      voxel.flags |= kExcludedVoxel;
    } else {
      voxel.flags &= ~kExcludedVoxel;
    }
    if (word & (0x80000 | 0x100000 | 0x200000)) voxel.flags |= kExcludedVoxel;
  }
}

bool FluidCoreFLIP::diffuseLiquidChannels(Job* job) {
  const Diffusion diffusion = diffusionOf(*this);
  const int nx = voxelCounts[0], ny = voxelCounts[1];
  const int64_t sy = nx, sz = int64_t(nx) * ny;
  const BaseVoxel* voxels = flipGrid.voxels.data;
  const float* ratio = flipGrid.floatA.data;
  const VoxelFLIP* lists = flipGrid.halfCells.data;
  const int32_t* links = flipGrid.particleLinks.data;
  const int64_t particles = liquid.getCount();
  const float* positions = liquid.slots[SimParticleSystemBase::ChPosition].data;
  const float colourRate = diffusion.colour ? diffusionRate(params.colourDiffusion, dt) : 0.0f;
  const float viscosityRate = diffusion.viscosity ? diffusionRate(params.viscosityDiffusion, dt) : 0.0f;
  const int64_t end = std::min(job->end, flipGrid.getVoxelCount());
  // Each particle only reads the voxels and changes itself, so the jobs take whole z slices in turn as the
  // transfer does: the liquid rarely spreads evenly over the voxel ranges.
  const int jobs = jobCount(*this);
  const int64_t slices = sz > 0 ? flipGrid.getVoxelCount() / sz : 0;
  for (int64_t z = job->index; z < slices && !stopped(); z += jobs)
    for (int64_t v = z * sz; v < (z + 1) * sz && !stopped(); ++v) {
      if (lists[v].count == 0) continue;
      static constexpr int32_t kHere[3] = {0, 0, 0};
      if (subCellPassMask(nullptr, nullptr, active(firstRecord(v)), kHere) == 0) continue;
      const int c[3] = {int(v % nx), int((v / nx) % ny), int(v / sz)};
      const float centre[3] = {float(c[0]) + 0.5f, float(c[1]) + 0.5f, float(c[2]) + 0.5f};
      for (int32_t p = lists[v].first; p >= 0 && p < particles && !stopped(); p = links[p]) {
        const float* pp = positions + 3 * p;
        float sum = 0.0f, viscosity = 0.0f;
        float colour[3] = {0.0f, 0.0f, 0.0f};
        for (int dz = -1; dz <= 1; ++dz)
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              const int d[3] = {dx, dy, dz};
              int n[3], o[3];
              for (int a = 0; a < 3; ++a) {
                n[a] = std::clamp(c[a] + d[a], 0, lastInnerVoxel(a));
                o[a] = c[a] + d[a] - n[a];
              }
              const int64_t ni = n[0] + n[1] * sy + n[2] * sz;
              if (voxels[ni].flags & kSolidCountMask) continue;
              const float r[3] = {pp[0] * 0.5f + float(o[0]) - centre[0],
                                  pp[1] * 0.5f + float(o[1]) - centre[1],
                                  pp[2] * 0.5f + float(o[2]) - centre[2]};
              const float w = 2.25f - (r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
              if (!(w > 0.0f)) continue;
              const float weight = w * ratio[ni];
              sum += weight;
              if (diffusion.colour) {
                colour[0] += weight * diffusion.colourSums[ni].x;
                colour[1] += weight * diffusion.colourSums[ni].y;
                colour[2] += weight * diffusion.colourSums[ni].z;
              }
              if (diffusion.viscosity) viscosity += weight * diffusion.viscositySums[ni];
            }
        if (!(sum > 1e-6f)) continue;
        if (diffusion.colour) {
          float* own = diffusion.colours + 3 * p;
          for (int a = 0; a < 3; ++a) own[a] += (colour[a] / sum - own[a]) * colourRate;
        }
        if (diffusion.viscosity)
          diffusion.viscosities[p] += (viscosity / sum - diffusion.viscosities[p]) * viscosityRate;
      }
    }
  if (barrier() || stopped()) return false;
  if (!diffusion.colour) return true;
  // The voxels' velocities now take the place of their mean colours. Solid voxels kept zero there and have
  // their body velocities already.
  for (int64_t v = job->begin; v < end && !stopped(); ++v) {
    if (voxels[v].flags & kSolidCountMask) continue;
    const float centre[3] = {float(v % nx) + 0.5f, float((v / nx) % ny) + 0.5f, float(v / sz) + 0.5f};
    finishVoxelTransfer(*this, v, centre);
  }
  return !barrier() && !stopped();
}

void FluidCoreFLIP::extendLiquidFaces(Job* job) {
  // The faces an empty voxel shares with the liquid's fringe below it held no velocity: the fringe seemed to
  // pour out through them, and the solve's answer, a suction there, dragged at every surface that moves along
  // its normal. A lump in free fall fell faster than gravity, its top ahead of its bottom, and a collapsing
  // column barely ran up the far wall. Bodies keep their own faces.
  BaseVoxel* voxels = flipGrid.voxels.data;
  const float* ratio = flipGrid.floatA.data;
  Vector* before = preSolveVelocity.data;
  constexpr uint32_t kKeeps = kSolidCountMask | kBodySurfaceVoxel;
  const int64_t end = std::min(job->end, flipGrid.getVoxelCount());
  for (int64_t v = job->begin; v < end && !stopped(); ++v) {
    BaseVoxel& voxel = voxels[v];
    const uint32_t word = voxel.flags;
    if ((word & kKeeps) || ratio[v] > 0.0f) continue;
    for (int a = 0; a < 3; ++a) {
      if (!(word & (kInterior | (1u << (kOpenShift + a))))) continue;
      const int64_t m = voxelNeighbour(v, a);
      if (m == v || (voxels[m].flags & kKeeps) || !(loadRatio(ratio, m) > 0.0f)) continue;
      const float u = (&voxels[m].vx)[a];
      (&voxel.vx)[a] = u;
      (&before[v].x)[a] = u;
    }
  }
}

void FluidCoreFLIP::applyOceanInflow(Job* job) {
  const int nx = voxelCounts[0], ny = voxelCounts[1];
  const int64_t sz = int64_t(nx) * ny;
  BaseVoxel* voxels = flipGrid.voxels.data;
  float* ratio = flipGrid.floatA.data;
  const float level = float(fillLevelCells());
  const int up = gravityAxis >= 0 && gravityAxis < 3 ? gravityAxis : 2;
  const float scale = dt / (params.cellSize > 0.0f ? params.cellSize : 1.0f);
  const Vector g = {params.gravity.x * scale, params.gravity.y * scale, params.gravity.z * scale};
  const float glen = std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z);
  const bool gravity = (loadFlags() & kGravity) != 0;
  const bool wind = (loadFlags() & kExternalWind) != 0;
  const uint32_t jammed = params.wallMask;
  const uint32_t notOpen = params.wallMask | params.wrapMask;
  const bool oddLevel = int64_t(level) % 2 != 0;
  const int64_t end = std::min(job->end, flipGrid.getVoxelCount());
  for (int64_t v = job->begin; v < end && !stopped(); ++v) {
    BaseVoxel& voxel = voxels[v];
    const uint32_t word = voxel.flags;
    if ((word & kSolidCountMask) || !(word & kOpenFaces)) continue;
    const int c[3] = {int(v % nx), int((v / nx) % ny), int(v / sz)};
    const float bottom = 2.0f * float(c[up]);
    if (!(bottom + 0.5f < level)) continue;
    bool atOpenFace = false;
    for (int d = 0; d < 6; ++d)
      if ((word & (1u << (kFaceShift + d))) && !(jammed & (1u << d))) atOpenFace = true;
    if (atOpenFace && gravity) {
      const float h = std::max(level - (bottom + 1.5f), oddLevel ? 0.25f : 0.875f) * 0.5f * glen;
      const Vector frame = wind ? frameVelocityAt(2.0f * float(c[0]) + 1.0f, 2.0f * float(c[1]) + 1.0f,
                                                  2.0f * float(c[2]) + 1.0f)
                                : Vector{0.0f, 0.0f, 0.0f};
      float* faces = &voxel.vx;
      for (int a = 0; a < 3; ++a) {
        const float inflow = a == up ? glen + h : h;
        float sign = 0.0f;
        if ((word & (0x80000u << a)) && (word & (0x2000u << a))) {
          sign = -1.0f;
        } else if ((word & (0x10000u << a)) && (word & (0x400u << a))) {
          sign = 1.0f;
        }
        faces[a] = (&frame.x)[a] + (&g.x)[a] + sign * inflow;
      }
    }
    if (bottom < level - 2.0f) {
      bool full = atOpenFace;
      for (int a = 0; a < 3 && !full; ++a)
        if (c[a] >= voxelCounts[a] - 2 && (notOpen & (8u << a))) full = true;
      if (full) ratio[v] = 1.0f;
    }
  }
}

void FluidCoreFLIP::prepareConservationCell(int64_t i, int64_t count, int64_t stride) {
  float* ratio = flipGrid.floatA.data;
  const Vector* w = flipGrid.vectors.data;
  for (int64_t k = 0; k < count; ++k, i += stride) {
    ratio[i] = std::max(ratio[i], 1e-6f);
    const uint32_t word = flipGrid.voxels.data[i].flags;
    if (word & kExcludedVoxel) continue;
    const Vector& px = w[voxelNeighbour(i, 3)];
    const Vector& py = w[voxelNeighbour(i, 4)];
    const Vector& pz = w[voxelNeighbour(i, 5)];
    const bool all = (word & kInterior) != 0;
    auto open = [&](int d) { return all || (word & (1u << (kOpenShift + d))); };
    float sum = 0.0f;
    if (open(0)) sum += w[i].x;
    if (open(3)) sum += px.x;
    if (open(1)) sum += w[i].y;
    if (open(4)) sum += py.y;
    if (open(2)) sum += w[i].z;
    if (open(5)) sum += pz.z;
    setInverseDiagonal(flipGrid.halfCells.data[i], sum > 1e-6f ? 1.75f / sum : 1000000.0f);
  }
}

namespace {

// A row's boundary faces taken in the order of a walk along the row, forwards or backwards.
struct BoundaryCursor {
  using Faces = FluidCoreFLIP::BoundaryFaces;
  const Faces* begin = nullptr;
  const Faces* end = nullptr;
  const Faces* at = nullptr;

  BoundaryCursor(const FluidCoreFLIP& s, int64_t row, int step) {
    if (s.relaxBoundaryStart.count < row + 2 || s.relaxBoundaryStart.data[row + 1] > s.relaxBoundary.count)
      return;
    begin = s.relaxBoundary.data + s.relaxBoundaryStart.data[row];
    end = s.relaxBoundary.data + s.relaxBoundaryStart.data[row + 1];
    at = step > 0 ? begin : end;
  }
  // The faces of voxel x of the row; null when they are not listed.
  const Faces* find(int32_t x, int step) {
    if (step > 0) {
      while (at < end && at->x < x) ++at;
      return at < end && at->x == x ? at++ : nullptr;
    }
    while (at > begin && at[-1].x > x) --at;
    return at > begin && at[-1].x == x ? --at : nullptr;
  }
};

// The x face velocity that the next voxel of a row's walk reads first, as the voxel before it left it: the
// upper neighbour's walking forwards, the voxel's own walking backwards. A voxel's update waits on that face,
// which the one before it has just written; taken from a register, the wait skips the store and the load
// behind it. voxel is -1 when no value is carried.
struct RelaxCarry {
  int64_t voxel = -1;
  float vx = 0.0f;
};

// pressure: the solve's kept pressure, which takes each change a voxel makes (null when there is none), read
// once for a row by the caller.
[[gnu::always_inline]] inline void relaxVoxel(FluidCoreFLIP& s, int64_t c, BoundaryCursor& boundary, int step,
                                              RelaxCarry& carry, float* const pressure) {
  BaseVoxel* voxels = s.flipGrid.voxels.data;
  const Vector* w = s.flipGrid.vectors.data;
  BaseVoxel& own = voxels[c];
  const RelaxCarry in = carry;
  carry.voxel = -1;
  if (own.flags & FluidCoreFLIP::kExcludedVoxel) return;
  const float diagonal = inverseDiagonal(s.flipGrid.halfCells.data[c]);
  const int64_t n[3] = {s.voxelNeighbour(c, 3), s.voxelNeighbour(c, 4), s.voxelNeighbour(c, 5)};
  const bool all = (own.flags & FluidCoreFLIP::kInterior) != 0;
  if (all && n[0] != c) {
    // Every face open: the general update below, in its order, with the shared x face kept in a register.
    const float ownX = in.voxel == c ? in.vx : own.vx;
    const float upX = in.voxel == n[0] ? in.vx : voxels[n[0]].vx;
    const float inflow = (ownX + own.vy + own.vz) - (upX + voxels[n[1]].vy + voxels[n[2]].vz);
    const float x = (inflow + s.flipGrid.floatB.data[c]) * diagonal;
    float lowX = ownX, highX = upX;
    if (x != 0.0f) {
      if (pressure != nullptr) pressure[c] += x;
      lowX = ownX - x * w[c].x;
      highX = upX + x * w[n[0]].x;
      own.vx = lowX;
      voxels[n[0]].vx = highX;
      own.vy -= x * w[c].y;
      voxels[n[1]].vy += x * w[n[1]].y;
      own.vz -= x * w[c].z;
      voxels[n[2]].vz += x * w[n[2]].z;
    }
    carry = step > 0 ? RelaxCarry{n[0], highX} : RelaxCarry{c, lowX};
    return;
  }
  // The inflow through the faces: the voxel's own face velocities minus those of its upper neighbours.
  float inflow;
  if (all) {
    inflow = (own.vx + own.vy + own.vz) - (voxels[n[0]].vx + voxels[n[1]].vy + voxels[n[2]].vz);
  } else if (const FluidCoreFLIP::BoundaryFaces* faces = boundary.find(int32_t(c % s.voxelCounts[0]), step)) {
    inflow = FluidCoreFLIP::boundaryDivergence(*faces, own, voxels[n[0]], voxels[n[1]], voxels[n[2]]);
  } else {
    inflow = s.voxelDivergence({&s.flipGrid, c});
  }
  const float x = (inflow + s.flipGrid.floatB.data[c]) * diagonal;
  if (x == 0.0f) return;
  if (pressure != nullptr) pressure[c] += x;
  float* low = &own.vx;
  for (int a = 0; a < 3; ++a) {
    if (all || (own.flags & (1u << (FluidCoreFLIP::kOpenShift + a)))) low[a] -= x * (&w[c].x)[a];
    if (all || (own.flags & (1u << (FluidCoreFLIP::kOpenShift + a + 3))))
      (&voxels[n[a]].vx)[a] += x * (&w[n[a]].x)[a];
  }
}

}  // namespace

void FluidCoreFLIP::relaxConservationRow(int64_t first, int length, int step) {
  const int nx = voxelCounts[0];
  BoundaryCursor boundary(*this, nx > 0 ? first / nx : 0, step);
  RelaxCarry carry;
  float* const pressure = solvePressureData;
  for (int k = 0; k < length; ++k)
    relaxVoxel(*this, first + int64_t(k) * step, boundary, step, carry, pressure);
}

namespace {

// Two rows of a sweep's step, each over its span, column by column with the first row's voxel first. A voxel's
// update waits on the one before it in its row (the face they share), so a row alone is one long chain of
// dependent operations; the rows of a pair touch at most in voxels of the same column, and then in different
// faces, so the two chains run side by side with the bits of the rows one after the other.
void relaxConservationRows(FluidCoreFLIP& s, int64_t rowA, int64_t rowB, int step) {
  const int64_t nx = s.voxelCounts[0];
  const int32_t* spans = s.relaxRowSpans.data;
  const int32_t loA = spans[2 * rowA], hiA = spans[2 * rowA + 1];
  const int32_t loB = spans[2 * rowB], hiB = spans[2 * rowB + 1];
  BoundaryCursor a(s, rowA, step), b(s, rowB, step);
  RelaxCarry carryA, carryB;
  float* const pressure = s.solvePressureData;
  const int32_t lo = std::min(loA, loB), hi = std::max(hiA, hiB);
  for (int32_t k = 0; k < hi - lo; ++k) {
    const int32_t x = step > 0 ? lo + k : hi - 1 - k;
    if (x >= loA && x < hiA) relaxVoxel(s, rowA * nx + x, a, step, carryA, pressure);
    if (x >= loB && x < hiB) relaxVoxel(s, rowB * nx + x, b, step, carryB, pressure);
  }
}

}  // namespace

bool FluidCoreFLIP::relaxesLowerFace(int64_t v, int a) const {
  const BaseVoxel* cells = flipGrid.voxels.data;
  const uint32_t own = cells[v].flags;
  if (!(own & kExcludedVoxel) && (own & (kInterior | (1u << (kOpenShift + a))))) return true;
  const int64_t m = voxelNeighbour(v, a);
  if (m == v) return false;
  const uint32_t low = cells[m].flags;
  return !(low & kExcludedVoxel) && (low & (kInterior | (1u << (kOpenShift + a + 3))));
}

void FluidCoreFLIP::stillLiquidPressure(Job* job) {
  const int up = gravityAxis >= 0 && gravityAxis < 3 ? gravityAxis : 2;
  const float fall = (&params.gravity.x)[up] * dt / params.cellSize;
  const int u = (up + 1) % 3, t = (up + 2) % 3;
  const int64_t stride[3] = {1, voxelCounts[0], int64_t(voxelCounts[0]) * voxelCounts[1]};
  const int64_t columns = int64_t(voxelCounts[u]) * voxelCounts[t];
  const int n = voxelCounts[up];
  const Vector* w = flipGrid.vectors.data;
  float* pressure = solvePressureData;
  uint32_t* levels = stillLevelPressure.count == n ? stillLevelPressure.data : nullptr;
  const int jobs = jobCount(*this);
  const BaseVoxel* cells = flipGrid.voxels.data;
  // The runs of a column's voxels that the relaxation takes, from the end gravity points away from: visit
  // (first, last, held) with the walk's indices [first, last) and whether what lies beyond the run holds it
  // up, a solid voxel, a voxel closed on every side or the grid's end. Liquid over air falls, and presses on
  // nothing: its weight started in it pushed a lump filled in mid-air down and apart in its first step.
  auto forEachRun = [&](int64_t base, auto&& visit) {
    int first = 0;
    for (int i = 0; i <= n; ++i) {
      const int64_t c = i < n ? base + int64_t(fall < 0.0f ? n - 1 - i : i) * stride[up] : -1;
      if (c >= 0 && !(cells[c].flags & kExcludedVoxel)) continue;
      if (first < i)
        visit(first, i, c < 0 || (cells[c].flags & kSolidCountMask) || !(cells[c].flags & kOpenFaces));
      first = i + 1;
    }
  };
  for (int64_t k = job->index; k < columns && !stopped(); k += jobs) {
    const int64_t base = (k % voxelCounts[u]) * stride[u] + (k / voxelCounts[u]) * stride[t];
    forEachRun(base, [&](int first, int last, bool held) {
      // Above, the pressure the run has reached.
      float above = 0.0f;
      for (int i = first; i < last; ++i) {
        const int level = fall < 0.0f ? n - 1 - i : i;
        const int64_t c = base + level * stride[up];
        // The face toward the voxel above: that voxel's lower face going down, this voxel's going up.
        const int64_t face = fall < 0.0f ? c + stride[up] : c;
        const bool open = i > 0 && relaxesLowerFace(face, up);
        const float coefficient = open ? (&w[face].x)[up] : 0.0f;
        above = open && coefficient > 0.0f ? above + std::fabs(fall) / coefficient : 0.0f;
        pressure[c] = held ? above : 0.0f;
        // Pressures of 0 and up order as their bits do.
        if (held && levels != nullptr && above > 0.0f && flipGrid.floatA.data[c] > 0.0f) {
          std::atomic_ref<uint32_t> most(levels[level]);
          const uint32_t bits = std::bit_cast<uint32_t>(above);
          for (uint32_t seen = most.load(std::memory_order_relaxed);
               seen < bits && !most.compare_exchange_weak(seen, bits, std::memory_order_relaxed);) {
          }
        }
      }
    });
  }
  // Connected liquid at rest presses alike at a depth: the liquid under a body, or under a floating body's
  // top above the surface, is held by the liquid around it, not by the column above it, which a body cuts.
  // Starting there from the column's own weight alone would leave a hollow of pressure under the body for the
  // sweeps to fill, and the flow into it, swayed by the particles' scatter around the body, would push the
  // body sideways.
  if (levels == nullptr || barrier() || stopped()) return;
  for (int64_t k = job->index; k < columns && !stopped(); k += jobs) {
    const int64_t base = (k % voxelCounts[u]) * stride[u] + (k / voxelCounts[u]) * stride[t];
    forEachRun(base, [&](int first, int last, bool held) {
      if (!held) return;
      for (int i = first; i < last; ++i) {
        const int level = fall < 0.0f ? n - 1 - i : i;
        const int64_t c = base + level * stride[up];
        // Air taken into the solve holds none of the liquid's weight.
        if (!(flipGrid.floatA.data[c] > 0.0f)) continue;
        pressure[c] = std::max(pressure[c], std::bit_cast<float>(levels[level]));
      }
    });
  }
}

void FluidCoreFLIP::solveConservationJob(Job* job) {
  const float density = params.liquidDensity;
  const float* ratio = flipGrid.floatA.data;
  Vector* w = flipGrid.vectors.data;
  BaseVoxel* const cells = flipGrid.voxels.data;
  float* const pressure = solvePressureData;
  for (int64_t v = job->begin; v < job->end && !stopped(); ++v) {
    const float s = ratio[v];
    for (int a = 0; a < 3; ++a)
      (&w[v].x)[a] = 1.0f / (density * ratio[voxelNeighbour(v, a)] + 1.0f) + 1.0f / (density * s + 1.0f);
    // Air and solids hold no pressure. Beside a moving body the pressure is built afresh: the body moves the
    // liquid there, and last step's push, kept, would lag behind its motion and feed its swing. That holds for
    // the voxels the body's surface cuts and for the liquid voxels next to them, whose faces the cut voxels
    // share: kept there, the push meets the cut voxels' fresh start in a step the sweeps smooth out only in
    // part, and what they leave of it drives a flow along the body's surface that rocks a body lying on the
    // floor. Beside a body at rest the liquid's weight presses as it did last step, and the sweeps alone do
    // not build that pressure anew: started from nothing there every step, still water beside a solid sank
    // and gained speed.
    if (pressure == nullptr) continue;
    const uint32_t word = cells[v].flags;
    if (word & kExcludedVoxel) {
      pressure[v] = 0.0f;
      continue;
    }
    bool beside = (word & kBodySurfaceVoxel) != 0;
    if (!beside && !(word & kAnyGridFace)) {
      // Away from the grid's faces each neighbour lies at its offset: the same six words, without asking for
      // each whether a face bounds it.
      uint32_t around = 0;
      for (int d = 0; d < 6; ++d) around |= cells[v + voxelNeighbourOffsets[d]].flags;
      beside = (around & kBodySurfaceVoxel) != 0;
    } else {
      for (int d = 0; d < 6 && !beside; ++d)
        beside = (cells[voxelNeighbour(v, d)].flags & kBodySurfaceVoxel) != 0;
    }
    if (beside && besideMovingBody(*this, v)) pressure[v] = 0.0f;
  }
  if (pressure != nullptr) {
    if (barrier() || stopped()) return;
    if (restingPressure) {
      stillLiquidPressure(job);
      if (barrier() || stopped()) return;
    }
    // The sweeps start from the faces the kept pressure drives. Beyond an open low side of the grid, as
    // beyond the last voxels of an open high side, lies no pressure.
    for (int64_t v = job->begin; v < job->end && !stopped(); ++v) {
      float* faces = &cells[v].vx;
      const uint32_t word = cells[v].flags;
      if (!(word & kExcludedVoxel) && (word & kInterior) && !(word & kAnyGridFace)) {
        // Every lower face relaxes, each to the neighbour at its offset (the test below, answered at once).
        const float own = pressure[v];
        for (int a = 0; a < 3; ++a) faces[a] += (pressure[v + voxelNeighbourOffsets[a]] - own) * (&w[v].x)[a];
        continue;
      }
      for (int a = 0; a < 3; ++a) {
        if (!relaxesLowerFace(v, a)) continue;
        const int64_t m = voxelNeighbour(v, a);
        faces[a] += ((m != v ? pressure[m] : 0.0f) - pressure[v]) * (&w[v].x)[a];
      }
    }
  }
  if (barrier() || stopped()) return;
  prepareConservationCell(job->begin, job->end - job->begin, 1);
  if (job->index == 0) relaxTop.store(0);
  if (barrier() || stopped()) return;

  // The rows' spans of voxels to update and their boundary faces, each job taking every jobs-th row: first
  // the spans, the count of boundary voxels of each row and the highest slice to sweep, then the faces at the
  // places the counts give. The sweeps meet first.
  const int nx = voxelCounts[0];
  const int64_t rows = int64_t(voxelCounts[1]) * voxelCounts[2];
  const int jobs = jobCount(*this);
  int32_t top = voxelCounts[2];
  if (relaxRowSpans.count == 2 * rows) {
    const BaseVoxel* voxels = flipGrid.voxels.data;
    const bool listed = relaxBoundaryStart.count == rows + 1;
    int32_t ownTop = 0;
    for (int64_t r = job->index; r < rows; r += jobs) {
      int32_t lo = nx, hi = 0, boundary = 0;
      for (int x = 0; x < nx; ++x) {
        const uint32_t word = voxels[r * nx + x].flags;
        if (word & kExcludedVoxel) continue;
        lo = std::min(lo, x);
        hi = x + 1;
        if (!(word & kInterior)) ++boundary;
      }
      relaxRowSpans.data[2 * r] = lo;
      relaxRowSpans.data[2 * r + 1] = hi;
      if (listed) relaxBoundaryStart.data[r + 1] = boundary;
      if (lo < hi) ownTop = std::max(ownTop, int32_t(r / voxelCounts[1]) + 1);
    }
    for (int32_t seen = relaxTop.load(); seen < ownTop && !relaxTop.compare_exchange_weak(seen, ownTop);) {
    }
    if (barrier() || stopped()) return;
    top = std::min(relaxTop.load(), voxelCounts[2]);
    if (listed) {
      if (job->index == 0) {
        relaxBoundaryStart.data[0] = 0;
        for (int64_t r = 0; r < rows; ++r) relaxBoundaryStart.data[r + 1] += relaxBoundaryStart.data[r];
        // Without room the sweeps work the faces out themselves.
        if (!relaxBoundary.setSize(relaxBoundaryStart.data[rows])) relaxBoundaryStart.setSize(0);
      }
      if (barrier() || stopped()) return;
      if (relaxBoundaryStart.count == rows + 1) {
        for (int64_t r = job->index; r < rows; r += jobs) {
          BoundaryFaces* faces = relaxBoundary.data + relaxBoundaryStart.data[r];
          for (int x = relaxRowSpans.data[2 * r]; x < relaxRowSpans.data[2 * r + 1]; ++x) {
            const uint32_t word = voxels[r * nx + x].flags;
            if (!(word & kExcludedVoxel) && !(word & kInterior)) boundaryFaces(r * nx + x, *faces++);
          }
        }
      }
    }
  }

  // Gauss-Seidel sweeps as a wavefront over the slices: a row runs only after the slice before it finished
  // the rows that share faces with it, so the result equals sequential sweeps whatever the job count. A row
  // updates its span only: the voxels outside it are excluded, which the update passes over.
  auto row = [](FluidCoreBase* core, GridVoxelRef& cursor, int length, int direction) {
    FluidCoreFLIP& s = *static_cast<FluidCoreFLIP*>(core);
    const int64_t r = cursor.index / length;
    if (length == s.voxelCounts[0] && 2 * r + 1 < s.relaxRowSpans.count) {
      const int32_t lo = s.relaxRowSpans.data[2 * r], hi = s.relaxRowSpans.data[2 * r + 1];
      if (lo < hi) s.relaxConservationRow(r * length + (direction > 0 ? lo : hi - 1), hi - lo, direction);
    } else {
      s.relaxConservationRow(cursor.index, length, direction);
    }
    cursor.index += int64_t(length) * direction;
  };
  auto pair = [](FluidCoreBase* core, GridVoxelRef& cursor, int64_t second, int length, int direction) {
    FluidCoreFLIP& s = *static_cast<FluidCoreFLIP*>(core);
    const int64_t r = cursor.index / length, q = (cursor.index + second) / length;
    if (length == s.voxelCounts[0] && 2 * std::max(r, q) + 1 < s.relaxRowSpans.count) {
      relaxConservationRows(s, r, q, direction);
    } else {
      s.relaxConservationRow(cursor.index, length, direction);
      s.relaxConservationRow(cursor.index + second, length, direction);
    }
    cursor.index += int64_t(length) * direction;
  };
  // Pairs only on a single job: among several, a pair's longer step holds back the lane behind it longer than
  // the overlap gains (8 jobs took 1.5 times as long with them).
  auto meet = [](FluidCoreBase* core) {
    FluidCoreFLIP& s = *static_cast<FluidCoreFLIP*>(core);
    return s.barrier() || s.stopped() ? 1 : 0;
  };
  if (params.reflectionPrecision > 0 && top > 0)
    sweepSlicesPipelined({voxelCounts[0], voxelCounts[1], top}, job->index, jobCount(*this), meet,
                         int(stats.stepCount % 2), row, params.reflectionPrecision,
                         relaxRowPairs && jobCount(*this) == 1 ? +pair : nullptr);
}

void FluidCoreFLIP::updateParticleVelocitiesJob(Job* job) {
  const int nx = voxelCounts[0], ny = voxelCounts[1], nz = voxelCounts[2];
  const int64_t sy = nx, sz = int64_t(nx) * ny;
  const BaseVoxel* voxels = flipGrid.voxels.data;
  const Vector* before = preSolveVelocity.data;
  const float b = 0.2f * params.surfaceTension;
  const Vector g = params.gravity;
  const float glen = std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z);
  const Vector gdir = glen > 0.0f ? Vector{g.x / glen, g.y / glen, g.z / glen} : Vector{0.0f, 0.0f, 0.0f};
  const float gdt = glen * dt / (params.cellSize > 0.0f ? params.cellSize : 1.0f);
  const int64_t particles = liquid.getCount();
  const bool hasFlags = liquid.slots[SimParticleSystemBase::ChFlag].count >= particles;
  float* positions = liquid.slots[SimParticleSystemBase::ChPosition].data;
  float* velocities = liquid.slots[SimParticleSystemBase::ChVelocity].data;
  auto* flags = reinterpret_cast<uint32_t*>(liquid.slots[SimParticleSystemBase::ChFlag].data);
  VoxelGeomList* const* lists = flipGrid.geomLists.data;
  auto recordAt = [lists](int64_t i) -> const VoxelGeomData* {
    return lists[i] != nullptr ? lists[i]->data : nullptr;
  };

  // The descriptions of the 27 voxels around a particle's own, the same for every particle of that voxel.
  using Neighbour = UpdateNeighbour;
  // The descriptions are made in place or taken from the lines' (neither moves while a group uses it): around
  // points at them.
  Neighbour made[27];
  const Neighbour* around[27];
  int count = 0;
  int64_t described = -1;
  // Where a body's record lies on either side of a pair, the mask depends on the particle's place in its
  // voxel, and the description holds for that particle only.
  bool pointBound = false;
  // The description of neighbour ni at n, of the record on its side and of its mask.
  auto fill = [&](Neighbour& e, const int n[3], int64_t ni, const VoxelGeomData* record, uint32_t mask) {
    // Built in registers and stored whole: clearing the record first costs a string store per neighbour, and
    // the rows describe hundreds of thousands of neighbours a step. The fourth lanes stay 0.
    const uint32_t word = voxels[ni].flags;
    const bool partial = record != nullptr && (record->state == 1 || record->state == 2);
    LaneMask axes = {};
    Lanes centre = {}, factor[3] = {}, now = {}, change = {};
    for (int a = 0; a < 3; ++a) {
      axes[a] = (mask & (1u << a)) ? -1 : 0;
      centre[a] = float(n[a]) + 0.5f;
      factor[0][a] = partial ? record->openVolume : 1.0f;
      factor[1][a] = 1.0f;
      if (word & (1u << (kOpenShift + a))) {
        const int64_t below =
            (word & (1u << (kFaceShift + a))) ? voxelNeighbour(ni, a) : ni + voxelNeighbourOffsets[a];
        const VoxelGeomData* lower = active(recordAt(below));
        if (lower != nullptr && (lower->state == 1 || lower->state == 2)) factor[1][a] = lower->openVolume;
      }
      factor[2][a] = !(word & kInterior) && !(word & (1u << (kOpenShift + a))) ? 0.1f : 1.0f;
      now[a] = (&voxels[ni].vx)[a];
      change[a] = (&voxels[ni].vx)[a] - (&before[ni].x)[a];
    }
    if (word & 0x80000) factor[2][1] = factor[2][2] = 0.0f;
    if (word & 0x100000) factor[2][2] = factor[2][0] = 0.0f;
    if (word & 0x200000) factor[2][0] = factor[2][1] = 0.0f;
    e.axes = axes;
    e.centre = centre;
    for (int f = 0; f < 3; ++f) e.factor[f] = factor[f];
    for (int a = 0; a < 3; ++a)
      e.scaled[a] = factor[0][a] != 1.0f || factor[1][a] != 1.0f || factor[2][a] != 1.0f;
    e.now = now;
    e.change = change;
  };
  auto describe = [&](const int c[3], int64_t v, const float* p) {
    described = v;
    count = 0;
    pointBound = false;
    const VoxelGeomData* own = active(firstRecord(v));
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int n[3] = {c[0] + dx, c[1] + dy, c[2] + dz};
          if (n[0] < 0 || n[1] < 0 || n[2] < 0 || n[0] >= nx || n[1] >= ny || n[2] >= nz) continue;
          // The x, y, z face weights of the last corner are 0 for a particle anywhere in the voxel.
          if (dx < 0 && dy < 0 && dz < 0) continue;
          const int64_t ni = n[0] + n[1] * sy + n[2] * sz;
          const VoxelGeomData* record = active(recordAt(ni));
          const int32_t towards[3] = {-dx, -dy, -dz};
          if (own != nullptr || record != nullptr) pointBound = true;
          const uint32_t mask = subCellPassMask(p, own, record, towards);
          if (mask == 0) continue;
          fill(made[count], n, ni, record, mask);
          around[count] = &made[count];
          ++count;
        }
  };

  auto select = [](LaneMask m, Lanes x) { return Lanes(LaneMask(x) & m); };
  // The end of a particle's blend from its sums.
  // The scale of a particle's change by the relaxation: smaller where its voxel is not deep in the liquid and
  // little liquid lies around it, 1 elsewhere (which leaves the change as it is).
  auto changeScale = [&](const float* p, int64_t v) {
    if (!(voxels[v].flags & kDeepLiquid)) {
      const float f = sampleLiquidFraction(p);
      if (f < 0.5f) return 2.0f * f + (1.0f - 2.0f * f) * params.surfaceDensity;
    }
    return 1.0f;
  };
  // The end of a particle's blend from its weights and the quotients of its sums by them: on each axis with a
  // weight, the mean velocity vsum / wsum and the change's share (1 - b) * dsum / wsum (of the scaled
  // change).
  auto blend = [&](int64_t i, const float(&wsum)[3], const float(&mean)[3], const float(&share)[3]) {
    float* u = velocities + 3 * i;
    uint32_t* flag = hasFlags ? flags + i : nullptr;
    const float old[3] = {u[0], u[1], u[2]};
    for (int a = 0; a < 3; ++a)
      if (wsum[a] > 0.0f) u[a] += b * (mean[a] - u[a]) + share[a];
    if (flag != nullptr) {
      const float along = (old[0] - u[0]) * gdir.x + (old[1] - u[1]) * gdir.y + (old[2] - u[2]) * gdir.z;
      if (along < 0.1f * gdt) {
        *flag |= 0x400;
      } else {
        *flag &= ~0x400u;
      }
    }
  };
  // The end of a particle's blend from its sums. The quotients of an axis without weight are not used.
  auto finish = [&](int64_t i, int64_t v, float(&wsum)[3], float(&vsum)[3], float(&dsum)[3]) {
    const float scale = changeScale(positions + 3 * i, v);
    float mean[3], share[3];
    for (int a = 0; a < 3; ++a) {
      mean[a] = vsum[a] / wsum[a];
      share[a] = (1.0f - b) * (dsum[a] * scale) / wsum[a];
    }
    blend(i, wsum, mean, share);
    // A particle that no face of an axis sees lies where its voxel's record places a body: beside a body at
    // rest it stays where it is along that axis. Left to keep what it carried, it fell freely until it left
    // the voxel.
    if (wsum[0] > 0.0f && wsum[1] > 0.0f && wsum[2] > 0.0f) return;
    const VoxelGeomData* r = active(firstRecord(v));
    if (r == nullptr || bodyMoves(r)) return;
    for (int a = 0; a < 3; ++a)
      if (!(wsum[a] > 0.0f)) velocities[3 * i + a] = 0.0f;
  };
  // The blend of one particle inside voxel v, whose neighbours are described.
  // The three axes side by side in vector lanes, each summing in the neighbours' order. A weight of 0 adds
  // nothing (a sum that starts at +0 never becomes -0), and a factor of 1 leaves a weight exact, so the sums
  // are those of the axes one by one with only the factors that apply.
  auto update = [&](int64_t i, int64_t v) {
    const float* p = positions + 3 * i;
    const Lanes q = {p[0] * 0.5f, p[1] * 0.5f, p[2] * 0.5f, 0.0f};
    Lanes ws = {}, vs = {}, ds = {};
    for (int k = 0; k < count; ++k) {
      const Neighbour& e = *around[k];
      const Lanes r = q - e.centre;
      Lanes w = faceKernelLanes(r, r * r, e.axes);
      w *= e.factor[0];
      w *= e.factor[1];
      w *= e.factor[2];
      const LaneMask used = w != 0.0f;
      ws += select(used, w);
      vs += select(used, w * e.now);
      ds += select(used, w * e.change);
    }
    float wsum[3] = {ws[0], ws[1], ws[2]}, vsum[3] = {vs[0], vs[1], vs[2]}, dsum[3] = {ds[0], ds[1], ds[2]};
    finish(i, v, wsum, vsum, dsum);
  };
  // The same sums for up to four particles of one description at once, a particle in each lane and the
  // axes side by side: lane by lane the operations of update, in the same order.
  // Eight particles a group where the processor has 256-bit lanes, four otherwise.
  const int groupSize = kWideLanes ? 8 : 4;
  int64_t group[8];
  int grouped = 0;
  int64_t groupVoxel = -1;
  auto updateGroup = [&]() {
    if (grouped == 0) return;
    if (groupSize == 8) {
      float ws[3][8], vs[3][8], ds[3][8];
      updateSumsWide(positions, group, grouped, around, count, ws, vs, ds);
      // finish's quotients for the eight lanes at once (lanes beyond the group are not used).
      Wide scale = Wide{} + 1.0f;
      for (int l = 0; l < grouped; ++l) scale[l] = changeScale(positions + 3 * group[l], groupVoxel);
      const Wide keep = Wide{} + (1.0f - b);
      float mean[3][8], share[3][8];
      for (int a = 0; a < 3; ++a) {
        Wide w, v, d;
        std::memcpy(&w, ws[a], sizeof(w));
        std::memcpy(&v, vs[a], sizeof(v));
        std::memcpy(&d, ds[a], sizeof(d));
        const Wide m = v / w, s = keep * (d * scale) / w;
        std::memcpy(mean[a], &m, sizeof(m));
        std::memcpy(share[a], &s, sizeof(s));
      }
      for (int l = 0; l < grouped; ++l) {
        const float wsum[3] = {ws[0][l], ws[1][l], ws[2][l]}, m[3] = {mean[0][l], mean[1][l], mean[2][l]},
                    s[3] = {share[0][l], share[1][l], share[2][l]};
        blend(group[l], wsum, m, s);
      }
      grouped = 0;
      return;
    }
    Lanes q[3];
    for (int a = 0; a < 3; ++a)
      for (int l = 0; l < 4; ++l) q[a][l] = positions[3 * group[l < grouped ? l : 0] + a] * 0.5f;
    // The offsets from every neighbour first; then the axes one after the other, so that each axis' three
    // sums stay in registers.
    Lanes r[27][3], sq[27][3];
    for (int k = 0; k < count; ++k)
      for (int a = 0; a < 3; ++a) {
        r[k][a] = q[a] - around[k]->centre[a];
        sq[k][a] = r[k][a] * r[k][a];
      }
    Lanes ws[3], vs[3], ds[3];
    const Lanes floor = Lanes{} + 0.001f;
    for (int a = 0; a < 3; ++a) {
      const int b1 = (a + 1) % 3, b2 = (a + 2) % 3;
      Lanes wa = {}, va = {}, da = {};
      for (int k = 0; k < count; ++k) {
        const Neighbour& e = *around[k];
        if (e.axes[a] == 0) continue;
        Lanes spread = (2.25f - sq[k][b1]) - sq[k][b2];
        spread = atLeast(floor, spread);
        const Lanes along = 1.0f - Lanes(LaneMask(r[k][a] + 0.5f) & 0x7fffffff);
        Lanes w = Lanes(LaneMask(spread * along) & (along > 0.0f));
        // A factor of 1 leaves a weight as it is.
        if (e.scaled[a]) {
          w *= e.factor[0][a];
          w *= e.factor[1][a];
          w *= e.factor[2][a];
        }
        const LaneMask used = w != 0.0f;
        wa += select(used, w);
        va += select(used, w * e.now[a]);
        da += select(used, w * e.change[a]);
      }
      ws[a] = wa, vs[a] = va, ds[a] = da;
    }
    for (int l = 0; l < grouped; ++l) {
      float wsum[3] = {ws[0][l], ws[1][l], ws[2][l]}, vsum[3] = {vs[0][l], vs[1][l], vs[2][l]},
            dsum[3] = {ds[0][l], ds[1][l], ds[2][l]};
      finish(group[l], groupVoxel, wsum, vsum, dsum);
    }
    grouped = 0;
  };

  // The voxel of a particle; false outside the grid. A half coordinate's floor lies in [0, count) exactly where
  // the coordinate does (count is a whole number; a value that is not a number fails both), and there the
  // truncation is the floor.
  auto voxelOf = [&](int64_t i, int c[3]) {
    const float* p = positions + 3 * i;
    bool outside = false;
    for (int a = 0; a < 3; ++a) {
      const float h = p[a] * 0.5f;
      outside = outside || !(h >= 0.0f && h < float(voxelCounts[a]));
      c[a] = outside ? 0 : int(h);
    }
    return !outside;
  };

  // The voxel lists give each voxel's particles together, so that they share the voxel's description; every
  // particle is blended alone, so the order does not change its result. Particles outside the grid are in
  // no list: the job's own range of particles marks them (and blends all, without usable lists).
  const bool listed = boundSystem.load() == &liquid && flipGrid.particleLinks.count == particles &&
                      flipGrid.halfCells.count >= flipGrid.getVoxelCount();
  const int64_t end = std::min(job->end, particles);
  for (int64_t i = job->begin; i < end && !stopped(); ++i) {
    int c[3];
    if (!voxelOf(i, c)) {
      if (hasFlags) flags[i] |= 0x4;
      continue;
    }
    if (listed) continue;
    const int64_t v = c[0] + c[1] * sy + c[2] * sz;
    if (v != described || pointBound) describe(c, v, positions + 3 * i);
    update(i, v);
  }
  if (!listed) return;
  const VoxelFLIP* cells = flipGrid.halfCells.data;
  const int32_t* links = flipGrid.particleLinks.data;
  // The voxels of the nine lines (x running) around a row, each described once as a neighbour without
  // records for the up to three voxels of the row that have it as a neighbour; a line beyond the grid is
  // absent, and a voxel of a line whose record takes part is left to describe.
  FlipPass::Scratch ownScratch;
  FlipPass::Scratch& scratch =
      size_t(job->index) < passScratch.size() ? passScratch[size_t(job->index)] : ownScratch;
  std::vector<Neighbour>& lineEntries = scratch.lineEntries;
  std::vector<char>& lineBound = scratch.lineBound;
  lineEntries.resize(size_t(9) * size_t(nx));
  lineBound.resize(size_t(9) * size_t(nx));
  bool lineInside[9];
  auto describeLine = [&](int at, int yy, int zz) {
    lineInside[at] = yy >= 0 && zz >= 0 && yy < ny && zz < nz;
    if (!lineInside[at]) return;
    for (int x = 0; x < nx; ++x) {
      const int n[3] = {x, yy, zz};
      const int64_t ni = x + yy * sy + zz * sz;
      const size_t k = size_t(at) * size_t(nx) + size_t(x);
      lineBound[k] = active(recordAt(ni)) != nullptr;
      if (!lineBound[k]) fill(lineEntries[k], n, ni, nullptr, 15u);
    }
  };
  // The jobs take runs of consecutive rows: a row that follows the one whose lines are described keeps the six
  // lines the two share (moved down a place) and describes the three beyond.
  int64_t linesRow = -1;
  auto describeLines = [&](int64_t row, int y, int z) {
    if (linesRow == row - 1 && y > 0) {
      for (int dz = -1; dz <= 1; ++dz) {
        const int at = (dz + 1) * 3;
        const size_t line = size_t(nx);
        std::move(lineEntries.begin() + ptrdiff_t((at + 1) * line), lineEntries.begin() + ptrdiff_t((at + 3) * line),
                  lineEntries.begin() + ptrdiff_t(at * line));
        std::move(lineBound.begin() + ptrdiff_t((at + 1) * line), lineBound.begin() + ptrdiff_t((at + 3) * line),
                  lineBound.begin() + ptrdiff_t(at * line));
        lineInside[at] = lineInside[at + 1];
        lineInside[at + 1] = lineInside[at + 2];
        describeLine(at + 2, y + 1, z + dz);
      }
    } else {
      for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy) describeLine((dz + 1) * 3 + (dy + 1), y + dy, z + dz);
    }
    linesRow = row;
  };
  // describe for voxel c of the row whose lines are described, when neither it nor a neighbour that takes part
  // lists a record; false otherwise.
  auto describeFromLines = [&](const int c[3], int64_t v) {
    if (active(firstRecord(v)) != nullptr) return false;
    int n = 0;
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy) {
        const int at = (dz + 1) * 3 + (dy + 1);
        if (!lineInside[at]) continue;
        for (int dx = -1; dx <= 1; ++dx) {
          const int x = c[0] + dx;
          if (x < 0 || x >= nx || (dx < 0 && dy < 0 && dz < 0)) continue;
          const size_t k = size_t(at) * size_t(nx) + size_t(x);
          if (lineBound[k]) return false;
          around[n++] = &lineEntries[k];
        }
      }
    count = n;
    described = v;
    pointBound = false;
    return true;
  };
  RowRuns runs{nextVoxelRow, int64_t(ny) * nz};
  for (int64_t row; !stopped() && runs.next(row);) {
    const int y = int(row % ny), z = int(row / ny);
    for (int x = 0; x < nx; ++x) {
      const int64_t v = x + y * sy + z * sz;
      if (cells[v].count == 0) continue;
      described = -1;
      for (int32_t i = cells[v].first; i >= 0 && i < particles; i = links[i]) {
        // The lists run through the particles in no spatial order: the next one's values are fetched while
        // this one is blended.
        if (const int32_t following = links[i]; following >= 0 && following < particles) {
          __builtin_prefetch(positions + 3 * following);
          __builtin_prefetch(velocities + 3 * following, 1);
          if (hasFlags) __builtin_prefetch(flags + following, 1);
          __builtin_prefetch(links + following);
        }
        int at[3];
        // A particle listed under another voxel than its own gets its own voxel's description.
        if (!voxelOf(i, at)) continue;
        const int64_t own = at[0] + at[1] * sy + at[2] * sz;
        if (own == described && !pointBound) {
          group[grouped++] = i;
          if (grouped == groupSize) updateGroup();
          continue;
        }
        // The group's description goes: its particles are blended first.
        updateGroup();
        bool fromLines = false;
        if (at[1] == y && at[2] == z) {
          if (linesRow != row) describeLines(row, y, z);
          fromLines = describeFromLines(at, own);
        }
        if (!fromLines) describe(at, own, positions + 3 * i);
        if (pointBound) {
          update(i, own);
        } else {
          groupVoxel = own;
          group[grouped++] = i;
        }
      }
      updateGroup();
    }
  }
}

void FluidCoreFLIP::cellVelocityJob(Job* job) {
  const int nx = voxelCounts[0], ny = voxelCounts[1];
  BaseVoxel* voxels = flipGrid.voxels.data;
  const VoxelFLIP* lists = flipGrid.halfCells.data;
  const int32_t* links = flipGrid.particleLinks.data;
  const int64_t particles = liquid.getCount();
  const bool hasVelocity = liquid.slots[SimParticleSystemBase::ChVelocity].count >= 3 * particles;
  const bool wind = (loadFlags() & kExternalWind) != 0;
  Vector* copy = preSolveVelocity.data;
  for (int64_t i = job->begin; i < job->end && !stopped(); ++i) {
    BaseVoxel& voxel = voxels[i];
    const Vector u0 = {voxel.vx, voxel.vy, voxel.vz};
    Vector u = {0.0f, 0.0f, 0.0f};
    if (!(voxel.flags & kSolidCountMask)) {
      const int32_t count = lists[i].count;
      if (count >= 1) {
        for (int32_t p = lists[i].first; p >= 0 && p < particles && hasVelocity; p = links[p]) {
          const float* pv = liquid.getVelocity(p);
          u.x += pv[0];
          u.y += pv[1];
          u.z += pv[2];
        }
        u = {u.x / float(count), u.y / float(count), u.z / float(count)};
      } else if (params.simulateAir) {
        if (!(voxel.flags & kBodySurfaceVoxel) && (voxel.flags & kOpenFaces) == kOpenFaces) u = u0;
      } else if (wind) {
        const int64_t x = i % nx, y = (i / nx) % ny, z = i / (int64_t(nx) * ny);
        u = frameVelocityAt(float(2 * x + 1), float(2 * y + 1), float(2 * z + 1));
      }
    }
    voxel.vx = u.x;
    voxel.vy = u.y;
    voxel.vz = u.z;
    copy[i] = u;
  }
  if (barrier() || stopped()) return;
  for (int64_t i = job->begin; i < job->end && !stopped(); ++i) {
    BaseVoxel& voxel = voxels[i];
    if (voxel.flags & kSolidCountMask) continue;
    const float c = float(lists[i].count);
    float weight = 6.0f * c;
    Vector sum = {6.0f * c * copy[i].x, 6.0f * c * copy[i].y, 6.0f * c * copy[i].z};
    for (int d = 0; d < 6; ++d) {
      const int64_t n = voxelNeighbour(i, d);
      const float cn = float(lists[n].count);
      weight += cn;
      sum.x += cn * copy[n].x;
      sum.y += cn * copy[n].y;
      sum.z += cn * copy[n].z;
    }
    if (weight > 0.0f) {
      voxel.vx = sum.x / weight;
      voxel.vy = sum.y / weight;
      voxel.vz = sum.z / weight;
    }
  }
}

void FluidCoreFLIP::conservation() {
  const int64_t n = flipGrid.getVoxelCount();
  if (preSolveVelocity.count < n || flipGrid.vectors.count < n || flipGrid.halfCells.count < n) return;
  double mark = getTimeSeconds();
  distributeRange(n);
  if (solvePressure.count != n) {
    // A grid of another size: the last pressure does not fit it. Without room the sweeps start from the
    // transfer's velocities alone.
    const float none = 0.0f;
    solvePressure.setSize(0);
    if (!solvePressure.setSize(n, &none)) solvePressure.freeMem();
  }
  solvePressureData = solvePressure.count == n ? solvePressure.data : nullptr;
  restingPressure = fillAtRest && (loadFlags() & kGravity) && params.cellSize > 0.0f;
  if (restingPressure) {
    // Without room the still pressure stays each column's own.
    const uint32_t none = 0;
    const int levels = voxelCounts[gravityAxis >= 0 && gravityAxis < 3 ? gravityAxis : 2];
    stillLevelPressure.setSize(0);
    if (!stillLevelPressure.setSize(levels, &none)) stillLevelPressure.freeMem();
  }
  fillAtRest = false;
  // Without room for the spans the sweeps take whole rows.
  if (!relaxRowSpans.setSize(2 * int64_t(voxelCounts[1]) * voxelCounts[2])) relaxRowSpans.setSize(0);
  if (relaxRowSpans.count == 0 || !relaxBoundaryStart.setSize(int64_t(voxelCounts[1]) * voxelCounts[2] + 1))
    relaxBoundaryStart.setSize(0);
  runMTJobProc(this, &FluidCoreFLIP::solveConservationJob, nullptr);
  solvePressureData = nullptr;
  restingPressure = false;
  logMessage(0, "conservation 1: %f\n", getTimeSeconds() - mark);
  if (stopped()) return;
  mark = getTimeSeconds();
  distributeRange(liquid.getCount());
  nextVoxelRow.store(0);
  runMTJobProc(this, &FluidCoreFLIP::updateParticleVelocitiesJob, nullptr);
  if (stopped()) return;
  logMessage(0, "conservation 2: %f\n", getTimeSeconds() - mark);
  mark = getTimeSeconds();
  distributeRange(n);
  runMTJobProc(this, &FluidCoreFLIP::cellVelocityJob, nullptr);
  // Emptied, not freed: the next step's transfer reuses the block instead of faulting fresh pages in.
  preSolveVelocity.setSize(0);
  if (stopped()) return;
  logMessage(0, "conservation 3: %f\n", getTimeSeconds() - mark);
}
