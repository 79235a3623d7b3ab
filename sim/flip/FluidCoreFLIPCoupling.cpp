// The liquid's coupling with rigid bodies: the per-step update of a body (out of the voxel grid, voxelised at
// its new place, its mass properties, its push of the liquid), its removal, the forces the liquid exerts on
// an active body (drag, weight, buoyancy of the liquid around it and of the ocean outside the grid) and their
// hand-over to the active-body solver in stage 10.
//
// Body updates run on the main thread while the simulation threads wait in the new-step hand-over; the force
// passes run on simulation thread 0. Both spread voxel ranges over the jobs (the update's slice jobs over the
// voxelizator's) and add the jobs' sums in job order, so that a run does not depend on timing.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "kyxutils/KyxParallel.h"
#include "kyxutils/Log.h"
#include "kyxutils/RandomSeed.h"
#include "kyxutils/VectorOps.h"
#include "sim/core/bodies/ActiveBodySolverInterface.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/bodies/VoxelGeomData.h"
#include "sim/flip/FlipCoupledBody.h"
#include "sim/flip/FluidCoreFLIP.h"

using KYXUtils::Job;
using KYXUtils::logMessage;
using LmUtils::Vector;
namespace V = KYXUtils::VectorOps;

namespace {

// A particle flag: removed.
constexpr uint32_t kParticleRemoved = 0x4;
// Scene-body flags of the hand-over to the active-body solver.
constexpr uint32_t kMovedByActiveBodies = 0x40000;
constexpr uint32_t kExcluded = 0x400;
// Halvings that place a body's surface between two of its pressure samples (to 1/256 of their spacing).
constexpr int kCrossingHalvings = 8;
// A change of the given centre of mass beyond this (object units) measures the body again.
constexpr float kCentreTolerance = 1e-5f;

int jobsOf(const KYXUtils::KyxParallel& parallel) {
  return parallel.jobSet != nullptr && parallel.jobSet->count > 0 ? parallel.jobSet->count : 1;
}

int jobsOf(const Job* job) {
  const KYXUtils::JobSet* set = job->owner != nullptr ? job->owner->jobSet : nullptr;
  return set != nullptr && set->count > 0 ? set->count : 1;
}

void applyTransform(const LmUtils::Transform& t, const double p[3], double out[3]) {
  const Vector* rows = t.matrix.col;
  out[0] = p[0] * rows[0].x + p[1] * rows[1].x + p[2] * rows[2].x + t.offset.x;
  out[1] = p[0] * rows[0].y + p[1] * rows[1].y + p[2] * rows[2].y + t.offset.y;
  out[2] = p[0] * rows[0].z + p[1] * rows[1].z + p[2] * rows[2].z + t.offset.z;
}

// Twelve floats: three axis rows and a translation.
void storeTransform(const LmUtils::Transform& t, float out[12]) {
  for (int r = 0; r < 3; ++r) {
    out[3 * r] = t.matrix.col[r].x;
    out[3 * r + 1] = t.matrix.col[r].y;
    out[3 * r + 2] = t.matrix.col[r].z;
  }
  out[9] = t.offset.x;
  out[10] = t.offset.y;
  out[11] = t.offset.z;
}

// The body's centre of mass in its object space: its frame applied to its local centre.
void objectCentre(const CoreRigidBody& body, double out[3]) {
  const float* f = body.bodyFrame;
  const double* c = body.localCentre;
  for (int a = 0; a < 3; ++a) out[a] = f[a] * c[0] + f[3 + a] * c[1] + f[6 + a] * c[2] + f[9 + a];
}

// Compensated summation.
struct KahanSum {
  double sum = 0.0;
  double carry = 0.0;
  void add(double v) {
    const double y = v - carry;
    const double t = sum + y;
    carry = (t - sum) - y;
    sum = t;
  }
};

uint32_t wetBodyId(const SystemWetMap& wet, int64_t i) {
  uint32_t id;
  memcpy(&id, wet.slots[SimParticleSystemBase::ChBody].data + i, sizeof id);
  return id;
}

// A force that only brakes a speed: against it, and at most what stops it within a step (perSpeed: the
// force that does, per unit of speed).
double brake(double force, double speed, double perSpeed) {
  if (!std::isfinite(force) || !(force * speed < 0.0)) return 0.0;
  const double most = std::fabs(speed) * perSpeed;
  return std::fabs(force) > most ? std::copysign(most, force) : force;
}

}  // namespace

CoreRigidBody* FluidCoreFLIP::createRigidBody() {
  return new (std::nothrow) FlipCoupledBody();
}

// ---- The body ----

FlipCoupledBody::~FlipCoupledBody() {
  unvoxelize();
  voxelFlags2.freeMem();
  FluidCoreFLIP* core = liquidSolver();
  if (core != nullptr && (flags & kLeftWetMap)) core->removeWetMapBodyParticles(bodyId);
}

uint32_t FlipCoupledBody::bodyIdOf(const char* text) {
  const int64_t n = text != nullptr ? int64_t(strlen(text)) : 0;
  const uint32_t s = KYXUtils::hashSeed(text, n, true);
  constexpr uint32_t a = 1103515245u, c = 12345u;
  // Two steps of the generator at once: a^2 and a c + c.
  constexpr uint32_t a2 = 0xc2a29a69u;
  constexpr uint32_t c2 = uint32_t(-740551042);
  return ((a2 * s + c2) & 0xffff0000u) | ((a * s + c) >> 16);
}

bool FlipCoupledBody::hasMassProperties() const {
  for (float v : rotationA) {
    if (v != 0.0f) return true;
  }
  return false;
}

void FlipCoupledBody::storeInertia(const double tensor[3][3]) {
  // getInertia answers scale x Inv x B x A x F x M for the current transform M: with B the placement at the
  // measure and F its inverse, that is the tensor itself there, and the tensor turned with the body later.
  double largest = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) largest = std::max(largest, std::fabs(tensor[i][j]));
  inertiaScale = largest > 0.0 ? largest : 1.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) rotationA[3 * i + j] = float(tensor[i][j] / inertiaScale);
  storeTransform(sceneBody->currentTransform, rotationB);
  storeTransform(sceneBody->currentInverse, bodyFrame);
}

int FlipCoupledBody::voxelize(SceneRigidBody* scene, KYXUtils::KyxString& message) {
  if (scene == nullptr || scene != sceneBody || solver == nullptr) return 0;
  const int result = update();
  if (result == 2) message = name;
  return result;
}

void FlipCoupledBody::unvoxelize() {
  FluidCoreFLIP* core = liquidSolver();
  if (core != nullptr && core->flipGrid.isAllocated() && !core->stopped() && voxelFlags.count > 0) {
    FluidCoreBase::RigidBodyVoxelizator& vz = core->voxelizator;
    vz.body = this;
    vz.createVoxelizerJobs();
    vz.runMTJobProc(this, &FlipCoupledBody::unvoxelizeSlices, nullptr);
  }
  voxelFlags.freeMem();
  geomAllocators.setSize(0);
  listAllocators.setSize(0);
}

void FlipCoupledBody::unvoxelizeSlices(Job* job) {
  FluidCoreFLIP& core = *liquidSolver();
  Grid3DFLIP& g = core.flipGrid;
  const VoxelBox b = voxelBox;
  const int sx = std::max(b.maxX - b.minX, 0), sy = std::max(b.maxY - b.minY, 0),
            sz = std::max(b.maxZ - b.minZ, 0);
  const bool fits = uint64_t(sx) * uint64_t(sy) * uint64_t(sz) <= voxelFlags.count && b.minX >= 0 &&
                    b.minY >= 0 && b.minZ >= 0 && b.maxX <= g.nx && b.maxY <= g.ny && b.maxZ <= g.nz;
  if (!fits) return;
  const int jobs = jobsOf(job);
  BaseVoxel* voxels = g.voxels.data;
  // Whole z slices per job: no two jobs touch one voxel (a FLIP voxel's solid mark leaves its neighbours be).
  for (int s = job->index; s < sz && !core.stopped(); s += jobs) {
    for (int y = 0; y < sy; ++y) {
      const uint8_t* bytes = voxelFlags.data + (uint64_t(s) * sy + uint64_t(y)) * uint64_t(sx);
      int64_t cell = (int64_t(b.minZ + s) * g.ny + (b.minY + y)) * g.nx + b.minX;
      for (int x = 0; x < sx; ++x, ++cell) {
        const uint8_t byte = bytes[x];
        if (byte == 0) continue;
        if (byte & kRegistered) {
          core.unmarkVoxelSolid({&g, cell});
          voxels[cell].flags |= kGridCovered;
        }
        if (byte & (kSurface | kTaken)) unlinkFromCell(cell);
      }
    }
  }
}

int FlipCoupledBody::update() {
  SceneRigidBody* scene = sceneBody;
  FluidCoreFLIP& core = *liquidSolver();
  name = scene->getName();
  if (scene->interactionWord == 0) {
    if (attachState > 0 || !(scene->flags & kEmits)) {
      scene->linearVelocity = {0.0f, 0.0f, 0.0f};
      scene->angularVelocity = {0.0f, 0.0f, 0.0f};
      scene->expansionRate = 0.0f;
      return 1;
    }
    scene->interactionWord = 4;
  }
  // A re-simulation keeps the voxelisation of a liquid source whose emission did not change.
  if ((core.loadFlags() & FluidCoreBase::kGridResimulation) && (scene->interactionWord & kLiquidSourceKind) &&
      !scene->liquidSourceChanged()) {
    logMessage(0, "skip liquid src change\n");
    return 1;
  }
  const double start = FluidCoreBase::getTimeSeconds();
  const VoxelBox previousBox = voxelBox;
  unvoxelize();
  if (core.stopped()) return 0;

  scene->flags |= kPerPointParams;
  const bool walls = (scene->flags & kContainerWalls) != 0;
  if (walls) scene->flags |= kSolid;
  const bool wets = (scene->flags & kLeavesWetMap) != 0;
  if ((flags & kLeftWetMap) && !wets) core.removeWetMapBodyParticles(bodyId);
  flags = wets ? (flags | kLeftWetMap) : (flags & ~kLeftWetMap);
  for (ScaleOffset& pair : scaleOffsets) pair = ScaleOffset();
  const bool pushWanted = (scene->flags & kSolid) && !(core.loadFlags() & FluidCoreBase::kRestored);

  const int boxState = computeVoxelBox(core.voxelCounts[0], core.voxelCounts[1], core.voxelCounts[2]);
  if (boxState == kBoxEmpty && !(scene->flags & kKeepsMass)) return 0;

  const uint32_t id = bodyIdOf(name.c_str());
  if (id != bodyId) {
    if (flags & kLeftWetMap) core.renumberWetMapBody(bodyId, id);
    bodyId = id;
  }

  computeVelocities();
  bool remeasure = std::fabs(scene->expansionRate) > 1e-4f;
  if ((scene->flags & kGivenCentre) && hasMassProperties()) {
    double c[3];
    objectCentre(*this, c);
    const Vector& given = scene->centreOfMass;
    remeasure = remeasure || std::fabs(c[0] - given.x) > kCentreTolerance ||
                std::fabs(c[1] - given.y) > kCentreTolerance || std::fabs(c[2] - given.z) > kCentreTolerance;
  }
  if (remeasure) std::fill(std::begin(rotationA), std::end(rotationA), 0.0f);

  flags &= ~kUpdateBit2;
  const int32_t kind = scene->interactionWord;
  const bool rebuild =
      !(scene->flags & kSolid) || (kind & 0xc) != 0 || (boxState == kBoxClipped && (kind & 0x1) != 0);
  if (rebuild) surfacePoints.setSize(0);
  if (!(scene->flags & kGivenByParticles)) setMotion(nullptr);

  // The liquid keeps to its container by the grid's face words and the walls' push-out: the walls need no
  // voxels, and their wall boxes outside the grid, covered inverted, would cover every voxel of it.
  if (walls) return 1;

  const uint32_t massFlags = kKeepsMass | kSolid;
  if ((scene->flags & massFlags) == massFlags) {
    if (!hasMassProperties()) {
      FluidCoreFLIP::MassProperties measured;
      if (core.computeMassProperties(this, &measured)) {
        // The mass voxels' covers stay with the body (voxelFlags2) for the buoyancy outside the grid.
        voxelFlags.freeMem();
        massProperties = measured;
        measuredPlacement = scene->currentTransform;
        double tensor[3][3];
        const double k2 = measured.voxelSize * measured.voxelSize;
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) tensor[i][j] = measured.inertia[i][j] * k2;
        storeInertia(tensor);
        double centre[3] = {measured.centre[0], measured.centre[1], measured.centre[2]};
        if (scene->flags & kGivenCentre) {
          const double given[3] = {scene->centreOfMass.x, scene->centreOfMass.y, scene->centreOfMass.z};
          applyTransform(scene->currentTransform, given, centre);
        }
        for (int a = 0; a < 3; ++a) localCentre[a] = centre[a];
      } else {
        voxelFlags.freeMem();
      }
    } else {
      const double given =
          scene->massGiven ? double(scene->mass) : double(scene->density) * massProperties.volume;
      const double now = std::max(given, kMinMass);
      if (now != mass && mass > 0.0) {
        inertiaScale *= now / mass;
        for (auto& row : massProperties.inertia)
          for (double& v : row) v *= now / mass;
      }
      mass = now;
      massProperties.mass = now;
    }
    ActiveBodySolver* hook = core.activeBodySolver;
    if (hook != nullptr && hook->implementation != nullptr)
      hook->implementation->updateBody(this, scene->getGeometryInterface());
  }

  // The centre of mass in grid cells, where the body is now.
  if (hasMassProperties()) {
    double c[3];
    objectCentre(*this, c);
    applyTransform(scene->currentTransform, c, worldCentre);
  } else {
    LmUtils::Box box;
    scene->getBoundingBox(&box, 0);
    worldCentre[0] = 0.5 * (double(box.pmin.x) + double(box.pmax.x));
    worldCentre[1] = 0.5 * (double(box.pmin.y) + double(box.pmax.y));
    worldCentre[2] = 0.5 * (double(box.pmin.z) + double(box.pmax.z));
  }

  int result = 1;
  if (boxState != kBoxEmpty) {
    FluidCoreBase::RigidBodyVoxelizator& vz = core.voxelizator;
    vz.cellScale = core.cellSubdivision;
    vz.buildGeometry = true;
    vz.rebuildCaches = rebuild;
    if (scene->flags & kGivenByParticles) {
      vz.voxelizeParticleShape(this);
    } else {
      // The voxelisation passes use bit 0x2 for their own purpose; here it keeps meaning an emitting body.
      const uint32_t emits = scene->flags & kEmits;
      result = vz.voxelize(this) ? 1 : 2;
      scene->flags = (scene->flags & ~kEmits) | emits;
    }
    // The liquid is kept out of the interior of a solid body by solid marks; the voxels its surface cuts stay
    // open and carry its records. The voxelisation also gives its surface bit to the inside neighbours of a
    // crossing, which hold no record: the body fills them whole, so they are solid too (else a thin body
    // would be hollow and take liquid in). The marks are the body's own count (kRegistered), which its
    // removal takes back.
    const VoxelBox& b = voxelBox;
    const int sx = std::max(b.maxX - b.minX, 0), sy = std::max(b.maxY - b.minY, 0),
              sz = std::max(b.maxZ - b.minZ, 0);
    const bool solid = (scene->flags & kSolid) && !walls;
    if (uint64_t(sx) * sy * sz <= voxelFlags.count) {
      Grid3DFLIP& g = core.flipGrid;
      for (int z = 0; z < sz; ++z)
        for (int y = 0; y < sy; ++y) {
          uint8_t* bytes = voxelFlags.data + (uint64_t(z) * sy + uint64_t(y)) * uint64_t(sx);
          int64_t cell = (int64_t(b.minZ + z) * g.ny + (b.minY + y)) * g.nx + b.minX;
          for (int x = 0; x < sx; ++x, ++cell) {
            uint8_t& byte = bytes[x];
            byte = uint8_t(byte & ~kRegistered);
            if (!solid || (byte & kInside) != kInside) continue;
            if ((byte & kSurface) && findSurfaceRecord(cell) != nullptr) continue;
            core.markVoxelSolid({&g, cell});
            byte |= kRegistered;
          }
        }
    }
  }
  if (scene->flags & kFillsAtStart) core.bodyFillRequest += int(std::ceil(sourceVolumeVoxels()));
  if ((scene->flags & kVolumeSource) && !(scene->flags & kEmits)) {
    scene->flags &= ~kPerPointParams;
    for (int32_t kind : scene->particleKinds) {
      if (kind == SceneRigidBody::kLiquidKind) liquidTarget = kTargetsLiquid;
    }
    targetWeight = 1.0f;
  }

  if (pushWanted && boxState != kBoxEmpty) {
    SystemFLIPBase* pushed = &core.liquid;
    if (core.foam.getCount() > 0) {
      // Liquid and foam move out of the body's way together, on the lists of the union of both. The scene
      // interaction empties the union every step; the first body of a step fills it, and lists bound to an
      // earlier union describe particles that have moved since.
      PGUnion& both = core.unionSystem;
      if (both.memberCount == 0) {
        both.addSystem(&core.liquid);
        both.addSystem(&core.foam);
        SystemFLIPBase* stale = &both;
        core.boundSystem.compare_exchange_strong(stale, nullptr);
      }
      pushed = &both;
    }
    core.bindCellTable(pushed);
    if (!core.stopped()) core.pushParticles(this, pushed, previousBox);
  }

  if ((scene->flags & kEmits) && (scene->flags & (kSolid | kMovesLiquid)) && scene->interactionWord != 0 &&
      boxState != kBoxEmpty) {
    core.voxelizator.collectSurfaceSrcPoints(this);
    uint64_t cached = 0;
    for (const VariableSourceParams& params : surfaceParams) {
      uint64_t points = 0;
      for (const auto& channel : params.channels) points = std::max<uint64_t>(points, channel.count);
      cached += points;
    }
    logMessage(0, "update src pts:%d cache:%d t:%f \n", surfacePoints.count, int(cached),
               FluidCoreBase::getTimeSeconds() - start);
  }
  return result;
}

void FlipCoupledBody::computeLiquidForces() {
  FluidCoreFLIP& core = *liquidSolver();
  for (double& k : liquidStiffness) k = 0.0;
  core.computeLiquidDrag(this, sceneBody->dragFactor);
  if ((sceneBody->flags & kTakesPressure) && (core.loadFlags() & FluidCoreBase::kGravity))
    computePressureForces();
}

void FlipCoupledBody::settleOnLiquid(double step) {
  if (!(mass > 0.0) || !(step > 0.0)) return;
  // The liquid's push is measured where the body starts the step and held over the whole step, while the
  // body rises out of the liquid or sinks into it, or turns: held, the push of a bobbing or rocking body
  // leads its motion and feeds it energy each step (for a box of density 0.3 and a step of a frame, its
  // swing grows by a tenth a step). The force handed on is the one that gives the body the velocity of an
  // implicit step, where the push is taken where the step ends: v' = (v + F dt / m) / (1 + k dt^2 / m), and
  // alike for the turns about the horizontal axes with the inertia about them.
  // The liquid the body carried along in its push takes the body's momentum, but measured over the last step
  // and held over this one it would lag the motion, and a body rocking on the floor would be rocked harder
  // by it: it only slows the body, never past a standstill.
  const CoreRigidBody::Matrix3 inertia = getScaledInertia();
  for (int a = 0; a < 3; ++a) {
    force[a] += brake(carriedForce[a], linearVelocity[a], mass / step);
    const double moment = inertia.m[a][a];
    if (moment > 0.0) torque[a] += brake(carriedTorque[a], angularVelocity[a], moment / step);
    carriedForce[a] = carriedTorque[a] = 0.0;
  }
  const double k = liquidStiffness[2];
  if (k > 0.0 && std::isfinite(k)) {
    force[2] = (force[2] - k * step * linearVelocity[2]) / (1.0 + k * step * step / mass);
  }
  for (int b = 0; b < 2; ++b) {
    const double turn = liquidStiffness[b];
    if (!(turn > 0.0) || !std::isfinite(turn)) continue;
    const double moment = getScaledInertia().m[b][b];
    if (!(moment > 0.0)) continue;
    torque[b] = (torque[b] - turn * step * angularVelocity[b]) / (1.0 + turn * step * step / moment);
  }
}

void FlipCoupledBody::computePressureForces() {
  FluidCoreFLIP& core = *liquidSolver();
  if (core.pressureArray.count == 0 && !core.computeHydrostaticPressure()) return;
  if (hasMassProperties()) {
    core.addGravityAndOceanBuoyancy(this, massProperties, voxelFlags2, &measuredPlacement);
  } else {
    const Vector& g = core.params.gravity;
    force[0] += double(g.x) * mass;
    force[1] += double(g.y) * mass;
    force[2] += double(g.z) * mass;
  }
  // The liquid around the body presses on its surface voxels.
  core.addSurfacePressure(this, liquidStiffness);
}

// ---- The solver's side ----

bool FluidCoreFLIP::carriesPressure(int64_t v) const {
  const BaseVoxel* voxels = flipGrid.voxels.data;
  const uint32_t word = voxels[v].flags;
  if (word & kSolidCountMask) return false;
  if (word & kDeepLiquid) return true;
  // The deep mark needs every open neighbour half full, which the voxels a body's surface cuts seldom are:
  // the liquid just under a body would carry no pressure, and the body would float on nothing. Half-full
  // voxels next to a body's surface carry it too.
  if (!(flipGrid.floatA.data[v] > 0.5f)) return false;
  if (word & kBodySurfaceVoxel) return true;
  for (int d = 0; d < 6; ++d) {
    if (voxels[voxelNeighbour(v, d)].flags & kBodySurfaceVoxel) return true;
  }
  return false;
}

float FluidCoreFLIP::oceanPressure(int z) const {
  if (params.liquid == 0 || !(params.initialFillLevel > 0.0f) || !params.fillAsOcean) return 0.0f;
  const float level = params.initialFillLevel;
  const float height = 2.0f * float(z);
  if (!(level > height)) return 0.0f;
  const Vector& g = params.gravity;
  return (level - height) * bodyCouplingDensity * std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z) *
         params.cellSize;
}

bool FluidCoreFLIP::computeHydrostaticPressure() {
  const int64_t n = flipGrid.getVoxelCount();
  if (!resizeParticleArray(pressureArray, n)) return false;
  std::fill(pressureArray.data, pressureArray.data + n, 0.0f);
  if (!(loadFlags() & kGravity) || n == 0) return !stopped();
  if (!resizeParticleArray(pressureSliceRows, voxelCounts[2])) return false;
  for (int round = 0; round < 3 && !stopped(); ++round) {
    for (int pass = 0; pass < 2 && !stopped(); ++pass) {
      pressureSweepForward = pass == 1;
      std::fill(pressureSliceRows.data, pressureSliceRows.data + pressureSliceRows.count, 0);
      runMTJobProc(this, &FluidCoreFLIP::hydrostaticSweepJob, nullptr);
    }
  }
  if (stopped()) return false;
  distributeRange(n);
  runMTJobProc(this, &FluidCoreFLIP::hydrostaticNeighbourJob, nullptr);
  return !stopped();
}

void FluidCoreFLIP::hydrostaticSweepJob(Job* job) {
  const int nx = voxelCounts[0], ny = voxelCounts[1], nz = voxelCounts[2];
  const int64_t sy = nx, sz = int64_t(nx) * ny;
  const int jobs = jobsOf(*this);
  const bool forward = pressureSweepForward;
  float* p = pressureArray.data;
  const float* s = flipGrid.floatA.data;
  const Vector& g = params.gravity;
  const float step =
      2.0f * bodyCouplingDensity * std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z) * params.cellSize;
  // The weight of a layer of liquid. A voxel that carries pressure holds liquid at rest density: the deep
  // voxels have their ratio set to 1, and the half-full voxels beside a body are short of liquid only by the
  // room the body takes. Weighed by their own ratios, they would make loops that gain pressure (down through
  // a full voxel, up through a half-full one beside it), and the sweeps would press a body up with liquid
  // that is not there. A voxel above the liquid adds the liquid it holds.
  auto weight = [&](int64_t v) { return carriesPressure(v) ? step : step * s[v]; };
  // Slices in sweep order, each row after the neighbouring slice behind finished that row.
  for (int k = job->index; k < nz && !stopped(); k += jobs) {
    const int z = forward ? k : nz - 1 - k;
    const int behind = forward ? z - 1 : z + 1;
    const float ocean = oceanPressure(z);
    const float oceanBelow = oceanPressure(z - 1);
    for (int r = 0; r < ny; ++r) {
      if (behind >= 0 && behind < nz) {
        std::atomic_ref<int32_t> done(pressureSliceRows.data[behind]);
        for (int tries = 0; done.load(std::memory_order_acquire) <= r; ++tries) {
          if (stopped()) return;
          if (tries > 64) SwitchToThread();
        }
      }
      const int y = forward ? r : ny - 1 - r;
      for (int i = 0; i < nx; ++i) {
        const int x = forward ? i : nx - 1 - i;
        const int64_t v = x + y * sy + z * sz;
        if (!carriesPressure(v)) {
          p[v] = 0.0f;
          continue;
        }
        float q = p[v];
        if (forward) {
          q = std::max(q, x > 0 ? p[v - 1] : ocean);
          q = std::max(q, y > 0 ? p[v - sy] : ocean);
          q = std::max(q, (z > 0 ? p[v - sz] : oceanBelow) - step);
        } else {
          q = std::max(q, x + 1 < nx ? p[v + 1] : ocean);
          q = std::max(q, y + 1 < ny ? p[v + sy] : ocean);
          if (z + 1 < nz) q = std::max(q, p[v + sz] + weight(v + sz));
        }
        p[v] = q;
      }
      std::atomic_ref<int32_t>(pressureSliceRows.data[z]).store(r + 1, std::memory_order_release);
    }
  }
}

void FluidCoreFLIP::hydrostaticNeighbourJob(Job* job) {
  const int nx = voxelCounts[0], ny = voxelCounts[1], nz = voxelCounts[2];
  float* p = pressureArray.data;
  const BaseVoxel* voxels = flipGrid.voxels.data;
  const int64_t end = std::min(job->end, pressureArray.count);
  auto deep = [this](int64_t v) { return carriesPressure(v); };
  // Voxels that a body's surface touches (marked by the scene interaction) or that a loaded frame filled in
  // part take the pressure of the deep liquid next to them: a body's surface voxels are mostly body, never
  // deep, and would otherwise feel no pressure. Only voxels that are not deep change, reading deep ones only.
  for (int64_t v = job->begin; v < end && !stopped(); ++v) {
    const uint32_t word = voxels[v].flags;
    if (!(word & (kPartialLiquid | kBodySurfaceVoxel)) || deep(v) || (word & kSolidCountMask)) continue;
    const int c[3] = {int(v % nx), int((v / nx) % ny), int(v / (int64_t(nx) * ny))};
    const int size[3] = {nx, ny, nz};
    float q = 0.0f;
    for (int d = 0; d < 6; ++d) {
      const int axis = d % 3;
      const bool high = d >= 3;
      const bool atEnd = high ? c[axis] + 1 >= size[axis] : c[axis] == 0;
      if (atEnd) {
        if (!((params.wrapMask >> d) & 1)) continue;
        const int z = axis != 2 ? c[2] : (high ? c[2] + 1 : c[2] - 1);
        q = std::max(q, oceanPressure(z));
        continue;
      }
      const int64_t m = voxelNeighbour(v, d);
      if (m != v && deep(m)) q = std::max(q, p[m]);
    }
    p[v] = q;
  }
}

float FluidCoreFLIP::pressureAt(const float point[3], const float outside[3]) const {
  int v[3];
  // Under a body that lies on a closed floor the liquid's film still presses up: the outside point beneath
  // the grid reads the floor's voxels. Read as no liquid, a body that sinks onto the floor lost the push on
  // its bottom a square at a time, and a body a hair off level was turned over by the pressure on one side
  // of its bottom.
  const bool closedFloor = flipGrid.jammedFaces != nullptr && (*flipGrid.jammedFaces & 0x4) != 0;
  for (int a = 0; a < 3; ++a) {
    v[a] = int(std::floor(outside[a] * 0.5f));
    if (a == 2 && v[a] < 0 && closedFloor) v[a] = 0;
    if (v[a] < 0 || v[a] >= voxelCounts[a]) return 0.0f;
  }
  // The pressure is read from the nearest deep voxel of the outside point's column, first away from the
  // body, and carried to the point's height with the weight of liquid at rest. The sweeps weigh a deep voxel
  // by the liquid above it; the voxels a body's surface touches take a neighbour's pressure whole, a voxel
  // deeper or higher, and the half-full ones beside it count as full: they would misplace the pressure, and
  // the liquid's level, by a voxel's depth. The whole column is searched: around a body that sinks onto the
  // floor or beside liquid that a wave thinned, no voxel within a few of the point is deep, and a sample
  // read as no liquid lost the push on one side of the body: a box landing on the tank's floor was pushed
  // across it with nearly its weight, and one resting there was thrown out of the tank.
  const int64_t layer = int64_t(voxelCounts[0]) * voxelCounts[1];
  const int away = outside[2] < point[2] ? -1 : 1;
  const Vector& g = params.gravity;
  const float perCell = bodyCouplingDensity * std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z) * params.cellSize;
  // The pressure at the point's height that column (x, y) carries, or -1 when none of its voxels is deep.
  auto fromColumn = [&](int x, int y) -> float {
    const int64_t column = x + int64_t(y) * voxelCounts[0];
    int found = -1;
    for (int reach = 0; reach < voxelCounts[2] && found < 0; ++reach) {
      for (int side : {away, -away}) {
        const int z = v[2] + side * reach;
        if (z < 0 || z >= voxelCounts[2]) continue;
        const uint32_t word = flipGrid.voxels.data[column + z * layer].flags;
        if (!(word & kDeepLiquid) || (word & kSolidCountMask)) continue;
        found = z;
        break;
      }
    }
    if (found < 0) return -1.0f;
    // A voxel's pressure is the weight of the liquid above its top, or, where the ocean's pressure reached it
    // through the grid's ends, the ocean's at its bottom.
    const float weighed = pressureArray.data[column + found * layer];
    const float ocean = oceanPressure(found);
    const float height =
        ocean > 0.0f && weighed >= ocean * (1.0f - 1e-4f) ? 2.0f * float(found) : 2.0f * float(found) + 2.0f;
    return std::max(weighed + (height - point[2]) * perCell, 0.0f);
  };
  const float own = fromColumn(v[0], v[1]);
  if (own >= 0.0f) return own;
  // A column without a deep voxel, in the wake of a body that sank through the liquid, takes the mean of
  // the nearest ring of columns around it that have one: read as no liquid, the missing push on one face of
  // a landing box threw it sideways with up to twice its weight.
  for (int ring = 1; ring <= kPressureRings; ++ring) {
    double sum = 0.0;
    int count = 0;
    for (int y = v[1] - ring; y <= v[1] + ring; ++y) {
      if (y < 0 || y >= voxelCounts[1]) continue;
      const int step = (y == v[1] - ring || y == v[1] + ring) ? 1 : 2 * ring;
      for (int x = v[0] - ring; x <= v[0] + ring; x += step) {
        if (x < 0 || x >= voxelCounts[0]) continue;
        const float p = fromColumn(x, y);
        if (p < 0.0f) continue;
        sum += p;
        ++count;
      }
    }
    if (count > 0) return float(sum / count);
  }
  return 0.0f;
}

void FluidCoreFLIP::addSurfacePressure(CoreRigidBodyFLIP* body, double stiffness[3]) {
  stiffness[0] = stiffness[1] = stiffness[2] = 0.0;
  SceneRigidBody* scene = body->sceneBody;
  const CoreRigidBody::VoxelBox box = body->voxelBox;
  const int32_t size[3] = {box.maxX - box.minX, box.maxY - box.minY, box.maxZ - box.minZ};
  if (scene == nullptr || size[0] <= 0 || size[1] <= 0 || size[2] <= 0 ||
      pressureArray.count < flipGrid.getVoxelCount())
    return;
  if (body->voxelFlags.count < uint64_t(size[0]) * size[1] * size[2]) return;
  const int jobs = jobsOf(*this);
  // Sums per slice, added in slice order: the result does not depend on the job count.
  KYXUtils::KyxArray<double> sums;
  constexpr int64_t kSums = 9;
  if (!sums.setSize(kSums * int64_t(size[2] + 1), nullptr, true)) return;
  std::fill(sums.data, sums.data + sums.count, 0.0);
  const double* centre = body->worldCentre;
  const Vector& gravity = params.gravity;
  // The pressure grows by this much per cell of depth.
  const double perCell = double(bodyCouplingDensity) *
                         std::sqrt(double(gravity.x) * gravity.x + double(gravity.y) * gravity.y +
                                   double(gravity.z) * gravity.z) *
                         double(params.cellSize);
  // A voxel's surface is measured on a lattice of kSurfaceSamples sub-cells per axis: wherever a sub-cell
  // inside the body meets one outside it, a square of the surface faces out of the body. Shared squares are
  // counted once, by the voxel of their lower sub-cell, so the areas of a closed body add up to nothing and
  // a uniform pressure pushes it nowhere, wherever its faces lie against the voxels. The samples stand a
  // sixteenth of a sub-cell past the sub-cells' centres: off every voxel face, middle, quarter and eighth,
  // where the faces of boxes lie and an inside test may answer either way.
  constexpr int n = kSurfaceSamples;
  constexpr float sub = 2.0f / float(n);
  constexpr float first = (0.5f + 1.0f / 16.0f) * sub;
  // Voxels from one below the box: squares on the box's low faces belong to them.
  const int layers = size[2] + 1;
  constexpr uint8_t kBodyVoxel = CoreRigidBody::kInside | CoreRigidBody::kSurface | CoreRigidBody::kTaken;
  auto byteAt = [&](int x, int y, int z) -> uint8_t {
    if (x < 0 || y < 0 || z < 0 || x >= size[0] || y >= size[1] || z >= size[2]) return 0;
    return body->voxelFlags.data[(uint64_t(z) * size[1] + y) * size[0] + x];
  };
  massJob = [&](Job* job) {
    bool inside[n + 1][n + 1][n + 1];
    for (int zz = job->index; zz < layers && !stopped(); zz += jobs) {
      const int z = zz - 1;
      KahanSum f[3], t[3], k[3];
      for (int y = -1; y < size[1]; ++y) {
        for (int x = -1; x < size[0]; ++x) {
          // Only where the body may have a face: in the voxel or against its upper faces, wherever the body
          // takes any of the four and not all four lie wholly inside it. A crossing's mark alone misses faces
          // that lie on voxel faces or a hair off them, where the crossing's record finds its voxel uncut and
          // the mark is dropped: a box sinking through still water lost the push on part of a side, and slid
          // off across the tank's floor.
          const uint8_t four[4] = {byteAt(x, y, z), byteAt(x + 1, y, z), byteAt(x, y + 1, z),
                                   byteAt(x, y, z + 1)};
          bool touched = false, within = true;
          for (const uint8_t b : four) {
            touched = touched || (b & kBodyVoxel) != 0;
            within = within && (b & CoreRigidBody::kInside) == CoreRigidBody::kInside &&
                     !(b & CoreRigidBody::kSurface);
          }
          if (!touched || within) continue;
          const int32_t gv[3] = {x + box.minX, y + box.minY, z + box.minZ};
          const float low[3] = {2.0f * float(gv[0]), 2.0f * float(gv[1]), 2.0f * float(gv[2])};
          for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n; ++j)
              for (int l = 0; l <= n; ++l) {
                const LmUtils::Vector p = {low[0] + float(l) * sub + first, low[1] + float(j) * sub + first,
                                           low[2] + float(i) * sub + first};
                inside[i][j][l] = scene->isInside(p, 0);
              }
          for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
              for (int l = 0; l < n; ++l) {
                const bool in = inside[i][j][l];
                const bool next[3] = {inside[i][j][l + 1], inside[i][j + 1][l], inside[i + 1][j][l]};
                for (int a = 0; a < 3; ++a) {
                  if (next[a] == in) continue;
                  // The square stands between the centres of its two sub-cells.
                  const float centreOfLow[3] = {low[0] + (float(l) + 0.5f) * sub,
                                                low[1] + (float(j) + 0.5f) * sub,
                                                low[2] + (float(i) + 0.5f) * sub};
                  float point[3] = {centreOfLow[0], centreOfLow[1], centreOfLow[2]};
                  // Where the surface crosses between the two samples, found by halving: the pressure is
                  // read there. Read midway, the push on a face stepped by the weight of half a cell of
                  // liquid as the face passed a sample, and a floating body heaved across the step for ever.
                  LmUtils::Vector probe = {low[0] + float(l) * sub + first, low[1] + float(j) * sub + first,
                                           low[2] + float(i) * sub + first};
                  float* along = a == 0 ? &probe.x : (a == 1 ? &probe.y : &probe.z);
                  float below = *along, above = *along + sub;
                  for (int halving = 0; halving < kCrossingHalvings; ++halving) {
                    *along = 0.5f * (below + above);
                    (scene->isInside(probe, 0) == in ? below : above) = *along;
                  }
                  point[a] = 0.5f * (below + above);
                  float outside[3] = {centreOfLow[0], centreOfLow[1], centreOfLow[2]};
                  if (in) outside[a] += sub;
                  const double pressure = pressureAt(point, outside);
                  if (pressure == 0.0) continue;
                  // Out of the body: along +a when the lower sub-cell is the inside one. Area in cells^2.
                  double dF[3] = {0.0, 0.0, 0.0};
                  dF[a] = -(in ? 1.0 : -1.0) * pressure * double(sub) * double(sub);
                  const double r[3] = {double(point[0]) - centre[0], double(point[1]) - centre[1],
                                       double(point[2]) - centre[2]};
                  for (int c = 0; c < 3; ++c) f[c].add(dF[c]);
                  // Moved up by a cell, the square lies a cell less deep: a face looking down loses that
                  // much of its upward push, a face looking up that much of its downward one. Turned by a
                  // radian about x (y), it rises by r_y (-r_x) cells.
                  const double lost = (in ? -1.0 : 1.0) * perCell * double(sub) * double(sub);
                  const double rise[2] = {r[1], -r[0]};
                  for (int b = 0; b < 2; ++b) {
                    double dLost[3] = {0.0, 0.0, 0.0};
                    dLost[a] = lost * rise[b];
                    k[b].add(b == 0 ? r[1] * dLost[2] - r[2] * dLost[1] : r[2] * dLost[0] - r[0] * dLost[2]);
                  }
                  if (a == 2) k[2].add(lost);
                  t[0].add(r[1] * dF[2] - r[2] * dF[1]);
                  t[1].add(r[2] * dF[0] - r[0] * dF[2]);
                  t[2].add(r[0] * dF[1] - r[1] * dF[0]);
                }
              }
        }
      }
      for (int a = 0; a < 3; ++a) {
        sums.data[kSums * int64_t(zz) + a] = f[a].sum;
        sums.data[kSums * int64_t(zz) + 3 + a] = t[a].sum;
      }
      for (int b = 0; b < 3; ++b) sums.data[kSums * int64_t(zz) + 6 + b] = k[b].sum;
    }
  };
  runMTJobProc(this, &FluidCoreFLIP::runMassJob, nullptr);
  massJob = nullptr;
  const double cs = body->getSceneScale();
  KahanSum f[3], t[3], k[3];
  for (int z = 0; z <= size[2]; ++z) {
    for (int a = 0; a < 3; ++a) {
      f[a].add(sums.data[kSums * int64_t(z) + a]);
      t[a].add(sums.data[kSums * int64_t(z) + 3 + a]);
    }
    for (int b = 0; b < 3; ++b) k[b].add(sums.data[kSums * int64_t(z) + 6 + b]);
  }
  for (int a = 0; a < 3; ++a) {
    body->force[a] += f[a].sum * cs * cs;
    body->torque[a] += t[a].sum * cs * cs * cs;
  }
  // Force units per cell of rise (a cell is cs metres), torque units per radian.
  stiffness[0] = k[0].sum * cs * cs * cs;
  stiffness[1] = k[1].sum * cs * cs * cs;
  stiffness[2] = k[2].sum * cs;
}

void FluidCoreFLIP::removeWetMapBodyParticles(uint32_t id) {
  const int64_t n = wetMap.getCount();
  if (wetMap.slots[SimParticleSystemBase::ChBody].count < n ||
      wetMap.slots[SimParticleSystemBase::ChFlag].count < n)
    return;
  for (int64_t i = n - 1; i >= 0; --i) {
    if (wetBodyId(wetMap, i) == id) *wetMap.getFlags(i) |= kParticleRemoved;
  }
}

void FluidCoreFLIP::renumberWetMapBody(uint32_t from, uint32_t to) {
  const int64_t n = wetMap.getCount();
  if (wetMap.slots[SimParticleSystemBase::ChBody].count < n) return;
  float* ids = wetMap.slots[SimParticleSystemBase::ChBody].data;
  for (int64_t i = 0; i < n; ++i) {
    if (wetBodyId(wetMap, i) == from) memcpy(ids + i, &to, sizeof to);
  }
}

void FluidCoreFLIP::coupleActiveBodies() {
  ActiveBodySolverInterface* solverImpl =
      activeBodySolver != nullptr ? activeBodySolver->implementation : nullptr;
  bool any = false;
  for (CoreRigidBody* body : rigidBodies) {
    if (body == nullptr || body->sceneBody == nullptr) continue;
    const uint32_t sceneFlags = body->sceneBody->flags;
    if (!(sceneFlags & kMovedByActiveBodies) || (sceneFlags & kExcluded)) continue;
    if (!any) {
      // The drag reads the liquid's voxel lists.
      bindCellTable(&liquid);
      any = true;
    }
    if (stopped()) return;
    if (auto* coupled = dynamic_cast<FlipCoupledBody*>(body)) {
      coupled->computeLiquidForces();
      if (stopped()) return;
      coupled->settleOnLiquid(dt);
    }
    if (stopped()) return;
    double c[3];
    objectCentre(*body, c);
    body->sceneBody->centreOfMass = {float(c[0]), float(c[1]), float(c[2])};
    if (solverImpl != nullptr) {
      const float f[3] = {float(body->force[0]), float(body->force[1]), float(body->force[2])};
      const float t[3] = {float(body->torque[0]), float(body->torque[1]), float(body->torque[2])};
      solverImpl->applyForce(body, f, t);
    }
  }
  // The active-body solver steps its own bodies too, whether or not any of them meets the liquid.
  if (solverImpl != nullptr) solverImpl->step(dt, activeBodySolver->params.timestep_mult);
  for (CoreRigidBody* body : rigidBodies) {
    if (body == nullptr || body->sceneBody == nullptr) continue;
    const uint32_t sceneFlags = body->sceneBody->flags;
    if (!(sceneFlags & kMovedByActiveBodies) || (sceneFlags & kExcluded)) continue;
    for (int a = 0; a < 3; ++a) {
      body->force[a] = 0.0;
      body->torque[a] = 0.0;
      body->previousLinearVelocity[a] = body->linearVelocity[a];
      body->previousAngularVelocity[a] = body->angularVelocity[a];
    }
  }
}
