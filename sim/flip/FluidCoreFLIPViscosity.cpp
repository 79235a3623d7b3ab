// The liquid's viscosity (the relaxation of its particles towards their distances at the start of the step,
// with body contacts and wet-map anchors), the nearest body surface to a point, and the surface points at
// which the wet map's particles are born.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "kyxutils/Log.h"
#include "sim/core/bodies/CoreRigidBodyFLIP.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/bodies/VoxelGeomData.h"
#include "sim/flip/FluidCoreFLIP.h"

using KYXUtils::Job;
using KYXUtils::logMessage;
using LmUtils::Vector;
using Ch = SimParticleSystemBase;

namespace {

constexpr int32_t kKindInside = VoxelGeomData::kInsideRecord;
constexpr uint32_t kWettable = SceneRigidBody::kWettable;
// Particle flag of a liquid or wet particle held by a body in the viscosity.
constexpr uint32_t kAnchored = 0x40;

bool solidBody(const CoreRigidBody* body) {
  return body->sceneBody != nullptr && (body->sceneBody->flags & SceneRigidBody::kSolid);
}

// A voxel whose first record may give a surface: present, not a body's inside record, without a body or of a
// solid one.
bool searchable(const VoxelGeomData* first) {
  return first != nullptr && first->state != kKindInside && (first->body == nullptr || solidBody(first->body));
}

// Signed height of p over the plane through a, positive on the side the normal points to. It is a
// true distance only while the normal has unit length, which the projection p - n * d in
// findNearestBodySurface relies on as well.
float dot(const Vector& a, const float* p, const Vector& normal) {
  return (p[0] - a.x) * normal.x + (p[1] - a.y) * normal.y + (p[2] - a.z) * normal.z;
}

// A record's signed distance to p and the plane it is measured to: the nearer side of a two-plane record
// when p lies behind the first plane.
float recordDistance(const VoxelGeomData* r, const float* p, int* plane) {
  *plane = 0;
  if (r->state != VoxelGeomData::kOnePlane && r->state != VoxelGeomData::kTwoPlanes) return 0.0f;
  const float d0 = dot(r->planePoint[0], p, r->planeNormal[0]);
  // In front of the first plane d0 decides alone. Behind it the larger value wins: with d0 = -0.8
  // and d1 = -0.2 the answer is -0.2 on plane 1, and equal values stay with plane 0.
  if (r->state == VoxelGeomData::kOnePlane || d0 > 0.0f) return d0;
  const float d1 = dot(r->planePoint[1], p, r->planeNormal[1]);
  if (d1 > d0) {
    *plane = 1;
    return d1;
  }
  return d0;
}

float nextRandom(uint32_t* s) {
  *s = *s * 1103515245u + 12345u;
  return float(double(*s) / 4294967296.0);
}

// Trilinear over a dense channel with cells at integer positions, corners clamped into its box (as the wet
// particles were summed into it).
float sampleDense(const GridChannelProxy<float>& channel, const float* p) {
  const float* values = const_cast<GridChannelProxy<float>&>(channel).getDenseData();
  if (values == nullptr || channel.data == nullptr) return 0.0f;
  const int32_t* b = channel.box;
  const int64_t sx = int64_t(b[3]) - b[0], sy = int64_t(b[4]) - b[1];
  if (sx <= 0 || sy <= 0 || b[5] <= b[2]) return 0.0f;
  int64_t c0[3];
  float t[3];
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(p[a])) return 0.0f;
    const float f = std::floor(std::clamp(p[a], -1e9f, 1e9f));
    c0[a] = int64_t(f);
    t[a] = p[a] - f;
  }
  float sum = 0.0f;
  for (int k = 0; k < 8; ++k) {
    int64_t c[3];
    float w = 1.0f;
    for (int a = 0; a < 3; ++a) {
      const int bit = (k >> a) & 1;
      // A corner outside the box reuses the edge cell's value, so the eight weights still sum to 1
      // at the border. For x = 2.25, c0 is 2 and t is 0.25: cell 2 gets weight 0.75 and cell 3
      // gets 0.25.
      c[a] = std::clamp<int64_t>(c0[a] + bit, b[a], b[a + 3] - 1);
      w *= bit ? t[a] : 1.0f - t[a];
    }
    sum += w * values[channel.data->baseOffset + ((c[2] - b[2]) * sy + (c[1] - b[1])) * sx + (c[0] - b[0])];
  }
  return sum;
}

}  // namespace

void FluidCoreFLIP::computeViscosityAndWetMap() {
  applyViscosity();
}

// Looks in p's own voxel and then in its six neighbours for the body plane nearest to p. It
// answers nullptr at once when the grid is not ready, p lies outside it or its voxel lacks
// kBodySurfaceVoxel, and then leaves distance and plane untouched; a search that finds nothing
// also returns nullptr, but writes 1e6 and plane 0.
VoxelGeomData* FluidCoreFLIP::findNearestBodySurface(const float* p, float* distance, int* plane) {
  if (!flipGrid.isAllocated() || flipGrid.geomLists.count < flipGrid.getVoxelCount()) return nullptr;
  auto voxelOf = [&](const float* q, int64_t* out) {
    int64_t v[3];
    for (int a = 0; a < 3; ++a) {
      // A voxel spans two cells per axis, so a coordinate of 5.3 gives 2.65 and voxel 2. The
      // negated range test below also refuses NaN.
      const float f = std::floor(q[a] * 0.5f);
      if (!(f >= 0.0f && f < float(voxelCounts[a]))) return false;
      v[a] = int64_t(f);
    }
    *out = (v[2] * voxelCounts[1] + v[1]) * voxelCounts[0] + v[0];
    return true;
  };
  int64_t own = 0;
  if (!voxelOf(p, &own) || !(flipGrid.voxels.data[own].flags & kBodySurfaceVoxel)) return nullptr;
  float best = 1e6f;
  VoxelGeomData* winner = nullptr;
  int winnerPlane = 0;
  // The element of voxel v nearest to p below the best so far; its projection of p must lie in v.
  auto tryVoxel = [&](int64_t v, auto& self, bool mayRedirect) -> void {
    VoxelGeomData* first = firstRecord(v);
    if (!searchable(first)) return;
    VoxelGeomData* element = nullptr;
    float d = 0.0f;
    int b = 0;
    float nearest = best;
    // A record of one body stands alone; a record without body starts a chain of the voxel's bodies.
    for (const VoxelGeomList* node = flipGrid.geomLists.data[v]; node != nullptr; node = node->next) {
      VoxelGeomData* r = node->data;
      if (r == nullptr) continue;
      // A record of a non-solid body ends the walk here; it is not merely passed over.
      if (r->body != nullptr && !solidBody(r->body)) break;
      if (r->state != kKindInside) {
        int rb = 0;
        const float rd = recordDistance(r, p, &rb);
        if (std::fabs(rd) < std::fabs(nearest)) {
          nearest = rd;
          element = r;
          d = rd;
          b = rb;
        }
      }
      if (first->body != nullptr) break;
    }
    if (element == nullptr) return;
    const Vector& n = element->planeNormal[b];
    const float q[3] = {p[0] - n.x * d, p[1] - n.y * d, p[2] - n.z * d};
    int64_t w = 0;
    // A plane reaches beyond its voxel, so a hit counts only if p's foot point falls inside the
    // voxel that holds the record.
    if (voxelOf(q, &w) && w == v) {
      if (std::fabs(d) < std::fabs(best)) {
        best = d;
        winner = element;
        winnerPlane = b;
      }
      return;
    }
    // The foot point lies in another voxel, whose own records may describe the surface there, so
    // that voxel is tried instead. The false passed on limits this to one hop, which ends the
    // recursion; the own voxel is excluded because it was searched first.
    if (!mayRedirect || !voxelOf(q, &w) || w == own || !searchable(firstRecord(w))) return;
    self(w, self, false);
  };
  tryVoxel(own, tryVoxel, true);
  for (int d = 0; d < 6; ++d) tryVoxel(voxelNeighbour(own, d), tryVoxel, true);
  if (distance != nullptr) *distance = best;
  if (plane != nullptr) *plane = winnerPlane;
  return winner;
}

CoreRigidBody* FluidCoreFLIP::findBodyRecord(uint32_t key) { return findBodyByKey(key); }

uint32_t FluidCoreFLIP::bodyKeyOf(const CoreRigidBody* body) const {
  for (int k = 0; k < bodyOrder.count; ++k)
    if (bodyOrder.data[k].body == body) return bodyOrder.data[k].key;
  return 0;
}

// Sets up the relaxation, appends the wet particles when the wet map is active, then runs three
// passes: contacts and neighbour graphs, the level relaxation, and the per-job relaxation. Once
// the append has succeeded, a stop or a failed allocation skips the remaining passes but not the
// cleanup at the end.
void FluidCoreFLIP::applyViscosity() {
  const bool variable = liquid.hasChannel(Ch::ChViscosity);
  const float viscosity = boundedViscosity(params.viscosity);
  if (viscosity < 0.001f && !variable) return;
  liquid.ownParticleCount = liquid.getCount();
  SystemFLIPBase::RelaxParams& block = liquid.relax;
  block.options = params.nonNewtonian > 1e-6f ? 41 : 9;
  // The bounded viscosity scales both effort and strength: 0.125 gives 375 iterations and a blend
  // of 0.375.
  block.iterations = int32_t(viscosity * 3000.0f);
  block.maxNeighbours = 16;
  block.blend = viscosity * 3.0f;
  block.radius = 2.0f;
  block.restSize = 1.0f;
  block.thresholdSwitch = 0;
  block.threshold = 0;
  block.factor = 1.0f;
  const bool anchors = isSimulated(&wetMap) && params.wetDynamics > 0.0f;
  if (anchors && !appendWetParticlesToLiquid()) return;
  const int64_t n = liquid.getCount();
  // Has to follow the append, since the job ranges must cover the appended wet particles as well
  // as the liquid's own.
  distributeRange(n);
  const int jobs = KyxParallel::jobSet != nullptr && KyxParallel::jobSet->count > 0 ? KyxParallel::jobSet->count : 1;
  if (resizeParticleArray(liquid.jobGraphs, jobs)) {
    bindCellTable(&liquid);
    if (!stopped()) {
      currentSystem = &liquid;
      runMTJobProc(&liquid, variable ? &SystemLiquid::prepareViscosityVariable : &SystemLiquid::prepareViscosity,
                   nullptr);
    }
    if (!stopped()) {
      if (variable)
        relaxLevelsVariable(&liquid, viscosity * 3.0f);
      else
        relaxLevels(&liquid, viscosity * 3.0f);
    }
    if (!(loadFlags() & kOutOfMemory) && !stopped() && resizeParticleArray(lockArray, n)) {
      std::fill(lockArray.data, lockArray.data + n, 0);
      distributeRange(n);
      currentSystem = &liquid;
      runMTJobProc(&liquid, &SystemLiquid::viscosityJob, nullptr);
      lockArray.setSize(0);
    }
    currentSystem = nullptr;
  }
  liquid.jobGraphs.freeMem();
  if (anchors) {
    // Runs even after a stop, because the appended particles must not stay in the liquid.
    removeWetParticlesFromLiquid();
    // The voxel lists listed the wet particles too.
    boundSystem.store(nullptr);
  }
}

namespace {

// Body contacts of the job's range: liquid particles on a body's face take its surface velocity and hold;
// the appended wet particles hold always, with the velocity of their surface or their body.
void prepareContacts(SystemLiquid& liquid, Job* job, bool variable) {
  FluidCoreFLIP& s = *liquid.solver;
  const int64_t own = liquid.ownParticleCount;
  const int64_t n = liquid.getCount();
  const int64_t end = std::min(job->end, n);
  const float* viscosity = variable ? liquid.slots[Ch::ChViscosity].data : nullptr;
  const bool viscosities = viscosity != nullptr && liquid.slots[Ch::ChViscosity].count >= n;
  const SystemWetMap& wet = s.wetMap;
  const bool keyed = wet.slots[Ch::ChBody].count >= n - own;
  for (int64_t i = job->begin; i < end && !s.stopped(); ++i) {
    // With a viscosity channel, the liquid's own particles below 0.001 are passed over with flags
    // and velocity untouched; a channel too short for all n particles makes that hold for all of
    // them. Appended particles are never skipped here.
    if (variable && i < own && (!viscosities || viscosity[i] < 0.001f)) continue;
    const float* p = liquid.getPosition(i);
    float distance = 0.0f;
    int plane = 0;
    VoxelGeomData* element = s.findNearestBodySurface(p, &distance, &plane);
    uint32_t* flags = liquid.getFlags(i);
    float* v = liquid.getVelocity(i);
    if (i < own) {
      if (element != nullptr && element->hitIndex[plane] >= 0) {
        *flags |= kAnchored;
        const Vector u = element->getSurfaceVelocity(plane);
        v[0] = u.x;
        v[1] = u.y;
        v[2] = u.z;
      } else {
        *flags &= ~kAnchored;
      }
      continue;
    }
    *flags = kAnchored;
    // An appended particle moves with the nearest surface, failing that with the body recorded in
    // the wet map, and otherwise stands still.
    Vector u = {0.0f, 0.0f, 0.0f};
    if (element != nullptr) {
      u = element->getSurfaceVelocity(plane);
    } else if (keyed) {
      uint32_t key = 0;
      // The channel holds the key's bits in a float slot, so they are copied, not converted. i -
      // own indexes the wet map because the append keeps its order.
      std::memcpy(&key, wet.slots[Ch::ChBody].data + (i - own), sizeof(key));
      const CoreRigidBody* body = s.findBodyRecord(key);
      if (body != nullptr && body->sceneBody != nullptr) {
        const SceneRigidBody* scene = body->sceneBody;
        const Vector at = scene->getVelocityAt(Vector{p[0], p[1], p[2]});
        const float m = const_cast<SceneRigidBody*>(scene)->getScale();
        u = {at.x * m, at.y * m, at.z * m};
      }
    }
    v[0] = u.x;
    v[1] = u.y;
    v[2] = u.z;
  }
  // Every job must have finished flags and velocities before the neighbour graphs are built. The
  // 16 neighbours and radius 2 below match maxNeighbours and radius in applyViscosity.
  if (s.barrier() || s.stopped()) return;
  if (job->index < liquid.jobGraphs.count)
    liquid.buildGraphByCells(job, liquid.jobGraphs.data[job->index], 16, true, 2.0f);
  s.barrier();
}

}  // namespace

void SystemLiquid::prepareViscosity(Job* job) {
  prepareContacts(*this, job, false);
}

void SystemLiquid::prepareViscosityVariable(Job* job) {
  prepareContacts(*this, job, true);
}

void SystemLiquid::viscosityJob(Job* job) {
  ParticleGraph none;
  ParticleGraph* g = &none;
  if (job->index < jobGraphs.count) {
    g = &jobGraphs.data[job->index];
  } else {
    // Without a graph of its own the job builds one with no neighbours for its range, so that it
    // still reaches the barrier with the others; max guards a range that starts past the last
    // particle.
    const int64_t n = std::max<int64_t>(std::min(job->end, getCount()) - job->begin, 0);
    if (none.prepare(solver, n, 0)) {
      std::fill(none.offsets.data, none.offsets.data + n, 0);
      std::fill(none.counts.data, none.counts.data + n, 0);
    }
  }
  if (!solver->stopped()) setRestDistances(job, *g);
  if (solver->barrier() || solver->stopped()) return;
  if (hasChannel(ChViscosity)) relaxVariable(job, *g);
  else relaxUniform(job, *g);
}

// Tries to place one wet point on a wettable body near the centre of cell. Fixed tests come first
// (body, pushed-out point inside the grid, enough liquid, placement), then up to ten random tries
// around that point. The outputs are written only on success, while seed advances with each draw,
// so one voxel's cells share a sequence.
bool FluidCoreFLIP::findWetPoint(const int32_t cell[3], uint32_t* seed, float level, GridChannelProxy<float>* wet,
                                 float* point, int32_t* body, int32_t* face, float* baryU, float* baryV) {
  const float c[3] = {float(cell[0]) + 0.5f, float(cell[1]) + 0.5f, float(cell[2]) + 0.5f};
  float distance = 0.0f;
  int plane = 0;
  const VoxelGeomData* element = findNearestBodySurface(c, &distance, &plane);
  if (element == nullptr || element->body == nullptr || element->body->sceneBody == nullptr) return false;
  SceneRigidBody* scene = element->body->sceneBody;
  if (!(scene->flags & kWettable)) return false;
  Vector q;
  if (!scene->pushOut(Vector{c[0], c[1], c[2]}, 0, 0.0f, &q, nullptr)) return false;
  const float qa[3] = {q.x, q.y, q.z};
  for (int a = 0; a < 3; ++a)
    if (!(qa[a] >= 0.0f && qa[a] < float(cellCounts[a]))) return false;
  if (level > -FLT_MAX && sampleLiquid(qa) < level) return false;
  float placed[3];
  if (!liquid.placementTest(qa, placed)) return false;
  const Vector& n = element->planeNormal[plane];
  for (int attempt = 0; attempt < 10; ++attempt) {
    const float first = nextRandom(seed), second = nextRandom(seed), third = nextRandom(seed);
    const Vector target = {q.x + third - 0.5f, q.y + second - 0.5f, q.z + first - 0.5f};
    int f = -1;
    float u = 0.0f, v = 0.0f;
    const Vector on = element->projectOnSurface(target, plane, &f, &u, &v);
    // Lifting the point 0.1 along the normal decides the cell of a point lying on a cell boundary:
    // it belongs to the side the normal points to.
    const float lifted[3] = {on.x + n.x * 0.1f, on.y + n.y * 0.1f, on.z + n.z * 0.1f};
    bool same = true;
    for (int a = 0; a < 3 && same; ++a) same = std::isfinite(lifted[a]) && int32_t(std::floor(lifted[a])) == cell[a];
    if (!same) continue;
    if (wet != nullptr) {
      const float at[3] = {on.x, on.y, on.z};
      const float w = sampleDense(*wet, at);
      // Already wet places are thinned out: w = 0.3 is refused for draws below 0.3, about three
      // times in ten, and w above 1 is always refused. The negated form also refuses NaN.
      if (!(w <= nextRandom(seed))) continue;
    }
    point[0] = on.x;
    point[1] = on.y;
    point[2] = on.z;
    *body = int32_t(bodyKeyOf(element->body));
    *face = f;
    *baryU = u;
    *baryV = v;
    return true;
  }
  return false;
}

// Creates the particle in target, or in this map when target is null, and fills in its extra
// channels. A channel that is off or too short is skipped silently. Returns the index, or -1 when
// creation fails, which makeBirths treats as out of memory.
int64_t SystemWetMap::addWetParticle(const float* point, int32_t body, int32_t face, float baryU, float baryV,
                                     float viscosity, PrtHolder* target) {
  uint32_t seed = 0;
  const float still[3] = {0.0f, 0.0f, 0.0f};
  PrtHolder* h = target != nullptr ? target : this;
  const int64_t i = createParticle(point, still, &seed, h);
  if (i < 0) return -1;
  auto word = [&](int channel) -> float* {
    KYXUtils::KyxArray<float, int64_t>& c = h->slots[channel];
    const int64_t arity = channel == ChPreviousPos ? 3 : 1;
    return (particleChannels & (1u << channel)) && c.count >= arity * (i + 1) ? c.data + arity * i : nullptr;
  };
  auto packed = [](float x) {
    return uint32_t(std::clamp(std::floor(double(x) * 65535.0), 0.0, 65535.0));
  };
  // u goes into the low 16 bits and v into the high ones: u = 0.5 gives 32767 and v = 1 gives
  // 65535, together 0xFFFF7FFF. Values outside 0 to 1 are clamped.
  const uint32_t bary = packed(baryU) | (packed(baryV) << 16);
  if (float* f = word(ChBody)) std::memcpy(f, &body, sizeof(body));
  if (float* f = word(ChPoly)) std::memcpy(f, &face, sizeof(face));
  if (float* f = word(ChBary)) std::memcpy(f, &bary, sizeof(bary));
  if (float* f = word(ChViscosity)) *f = viscosity;
  if (float* f = word(ChSize)) *f = 1.0f;
  if (float* f = word(ChPreviousPos)) std::memcpy(f, point, 3 * sizeof(float));
  return i;
}
