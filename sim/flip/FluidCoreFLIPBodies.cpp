// The liquid's side of the active rigid bodies: mass properties from a coarse voxelisation of the whole body
// (it may reach far beyond the grid), and the forces of gravity and of the ocean's buoyancy on its parts
// outside the grid. Sums of several jobs are added in job order, so the result does not depend on timing.
//
// A mass voxel weighs by the part of it the body covers: its surface voxels, counted whole, would make a
// small body several times too heavy and too buoyant (a cube of 4 cells whose faces lie on voxel boundaries
// measured 2.8 times its volume). The cover of a surface voxel is sampled with the body's inside test.
#include <algorithm>
#include <cmath>

#include "kyxutils/Log.h"
#include "sim/core/bodies/CoreRigidBodyFLIP.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/flip/FluidCoreFLIP.h"

using KYXUtils::Job;

namespace {

// The most mass voxels a body's mass properties are measured with.
constexpr int64_t kMassVoxelLimit = 200000;
constexpr double kMinMass = 1e-6;

int jobsOf(const KYXUtils::KyxParallel& parallel) {
  return parallel.jobSet != nullptr && parallel.jobSet->count > 0 ? parallel.jobSet->count : 1;
}

// The mass voxels of the coarse box a job takes: whole z slices j, j + count, ...
struct MassBox {
  int32_t low[3];
  int32_t size[3];
  uint64_t index(int x, int y, int z) const {
    return (uint64_t(z) * uint64_t(size[1]) + uint64_t(y)) * uint64_t(size[0]) + uint64_t(x);
  }
};

MassBox massBoxOf(const CoreRigidBody& body) {
  const CoreRigidBody::VoxelBox& b = body.coarseBox;
  MassBox box;
  box.low[0] = b.minX;
  box.low[1] = b.minY;
  box.low[2] = b.minZ;
  box.size[0] = std::max(b.maxX - b.minX, 0);
  box.size[1] = std::max(b.maxY - b.minY, 0);
  box.size[2] = std::max(b.maxZ - b.minZ, 0);
  return box;
}

// A point through a transform (axis rows and an offset), in double precision.
void applyTransform(const LmUtils::Transform& t, const double p[3], double out[3]) {
  const LmUtils::Vector* rows = t.matrix.col;
  out[0] = p[0] * rows[0].x + p[1] * rows[1].x + p[2] * rows[2].x + t.offset.x;
  out[1] = p[0] * rows[0].y + p[1] * rows[1].y + p[2] * rows[2].y + t.offset.y;
  out[2] = p[0] * rows[0].z + p[1] * rows[1].z + p[2] * rows[2].z + t.offset.z;
}

bool countsAsMass(uint8_t byte, const SceneRigidBody* scene) {
  return CoreRigidBody::isCovered(byte, (scene->flags & SceneRigidBody::kInverted) != 0, true);
}

// Cover samples per axis of a surface voxel; a whole voxel's cover is their cube. At a quarter's offsets no
// sample lies on a face through a voxel's corner, middle or quarter, where an inside test may answer either
// way.
constexpr int kCoverSamples = 4;
constexpr int kWholeCover = kCoverSamples * kCoverSamples * kCoverSamples;

// The cover of mass voxel (x, y, z) of the box in kWholeCover-ths: none outside the body, whole inside it,
// sampled on the surface (the container walls, inverted, count whole).
uint8_t massCoverOf(uint8_t byte, SceneRigidBody* scene, const MassBox& box, double k, int x, int y, int z) {
  if (!countsAsMass(byte, scene)) return 0;
  if (!(byte & CoreRigidBody::kSurface) || (scene->flags & SceneRigidBody::kInverted)) return kWholeCover;
  const double corner[3] = {double(x + box.low[0]) * k, double(y + box.low[1]) * k,
                            double(z + box.low[2]) * k};
  const double step = k / kCoverSamples;
  int inside = 0;
  for (int i = 0; i < kCoverSamples; ++i)
    for (int j = 0; j < kCoverSamples; ++j)
      for (int l = 0; l < kCoverSamples; ++l) {
        const LmUtils::Vector p = {float(corner[0] + (l + 0.5) * step), float(corner[1] + (j + 0.5) * step),
                                   float(corner[2] + (i + 0.5) * step)};
        inside += scene->isInside(p, 0) ? 1 : 0;
      }
  return uint8_t(inside);
}

}  // namespace

bool FluidCoreFLIP::computeMassProperties(CoreRigidBodyFLIP* body, MassProperties* out) {
  *out = MassProperties{};
  SceneRigidBody* scene = body->sceneBody;
  if (scene == nullptr) return false;
  const float k = body->voxelizeCoarse(kMassVoxelLimit);
  const MassBox box = massBoxOf(*body);
  const uint64_t volume = uint64_t(box.size[0]) * box.size[1] * box.size[2];
  out->voxelSize = double(k);
  if (!(k > 0.0f) || volume == 0 || body->voxelFlags.count < volume) return false;
  // The covers stay with the body for the buoyancy outside the grid.
  KYXUtils::KyxArray<unsigned char, uint64_t, 1, 1>& cover = body->voxelFlags2;
  if (!cover.setSize(volume)) return false;
  const double cs = body->getSceneScale();
  const double voxelVolume = std::pow(double(k) * cs, 3.0);

  // Pass 0: the covers; pass 1: the weight and the centre; pass 2: the inertia.
  struct Sums {
    double count = 0.0;
    double surfaceCover = 0.0;
    double c[3] = {0.0, 0.0, 0.0};
    double inertia[3][3] = {};
  };
  Sums total;
  auto pass = [&](int mode) {
    // Sums per slice, added in slice order: the result does not depend on the job count.
    KYXUtils::KyxArray<Sums> perSlice;
    const int jobs = jobsOf(*this);
    if (!perSlice.setSize(box.size[2])) return false;
    massJob = [&, mode](Job* job) {
      for (int z = job->index; z < box.size[2] && !stopped(); z += jobs) {
        Sums s;
        for (int y = 0; y < box.size[1]; ++y) {
          for (int x = 0; x < box.size[0]; ++x) {
            const uint64_t at = box.index(x, y, z);
            if (mode == 0) {
              const uint8_t byte = body->voxelFlags.data[at];
              cover.data[at] = massCoverOf(byte, scene, box, double(k), x, y, z);
              if (byte & CoreRigidBody::kSurface) s.surfaceCover += cover.data[at];
              continue;
            }
            if (cover.data[at] == 0) continue;
            const double w = double(cover.data[at]) / kWholeCover;
            const double p[3] = {double(x + box.low[0]), double(y + box.low[1]), double(z + box.low[2])};
            if (mode == 1) {
              s.count += w;
              for (int a = 0; a < 3; ++a) s.c[a] += w * p[a];
              continue;
            }
            const double d[3] = {p[0] - out->centre[0], p[1] - out->centre[1], p[2] - out->centre[2]};
            s.inertia[0][0] += w * (d[1] * d[1] + d[2] * d[2]);
            s.inertia[1][1] += w * (d[0] * d[0] + d[2] * d[2]);
            s.inertia[2][2] += w * (d[0] * d[0] + d[1] * d[1]);
            s.inertia[0][1] -= w * d[0] * d[1];
            s.inertia[0][2] -= w * d[0] * d[2];
            s.inertia[1][2] -= w * d[1] * d[2];
          }
        }
        perSlice.data[z] = s;
      }
    };
    runMTJobProc(this, &FluidCoreFLIP::runMassJob, nullptr);
    massJob = nullptr;
    for (const Sums& s : perSlice) {
      total.count += s.count;
      total.surfaceCover += s.surfaceCover;
      for (int a = 0; a < 3; ++a) total.c[a] += s.c[a];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) total.inertia[i][j] += s.inertia[i][j];
    }
    return !stopped();
  };
  if (!pass(0)) return false;
  if (total.surfaceCover == 0.0) {
    // An inside test that finds nothing under the surface does not answer (an open mesh, a body of
    // particles): its surface voxels count whole.
    for (uint64_t at = 0; at < volume; ++at)
      if (countsAsMass(body->voxelFlags.data[at], scene)) cover.data[at] = kWholeCover;
  }
  if (!pass(1) || total.count <= 0.0) return false;
  for (int a = 0; a < 3; ++a) out->centre[a] = total.c[a] / total.count;
  out->volume = total.count * voxelVolume;
  const double given = scene->massGiven ? double(scene->mass) : double(scene->density) * out->volume;
  out->mass = std::max(given, kMinMass);
  if (out->volume >= 1e-6) {
    if (!pass(2)) return false;
    const double perVoxel = out->mass / out->volume * voxelVolume;
    for (int i = 0; i < 3; ++i)
      for (int j = i; j < 3; ++j) {
        out->inertia[i][j] = total.inertia[i][j] * perVoxel;
        out->inertia[j][i] = out->inertia[i][j];
      }
  }
  // From mass voxels to cells.
  for (int a = 0; a < 3; ++a) out->centre[a] = (out->centre[a] + 0.5) * double(k);
  body->mass = out->mass;
  for (int a = 0; a < 3; ++a) body->worldCentre[a] = out->centre[a];
  return true;
}

void FluidCoreFLIP::runMassJob(Job* job) {
  if (massJob) massJob(job);
}

void FluidCoreFLIP::addGravityAndOceanBuoyancy(CoreRigidBodyFLIP* body, const MassProperties& mass) {
  addGravityAndOceanBuoyancy(body, mass, body->voxelFlags2, nullptr);
}

void FluidCoreFLIP::addGravityAndOceanBuoyancy(CoreRigidBodyFLIP* body, const MassProperties& mass,
                                               const KYXUtils::KyxArray<unsigned char, uint64_t, 1, 1>& cover,
                                               const LmUtils::Transform* measured) {
  SceneRigidBody* scene = body->sceneBody;
  if (scene == nullptr) return;
  // A mass voxel's centre as measured, carried to the body's current placement, and the centre of mass there.
  LmUtils::Transform back = identityTransform();
  if (measured != nullptr) {
    back = *measured;
    back.makeInverse();
  }
  const LmUtils::Transform& now = scene->currentTransform;
  auto carried = [&](double x, double y, double z, double out[3]) {
    if (measured == nullptr) {
      out[0] = x;
      out[1] = y;
      out[2] = z;
      return;
    }
    const double p[3] = {x, y, z};
    double q[3];
    applyTransform(back, p, q);
    applyTransform(now, q, out);
  };
  double centre[3];
  carried(mass.centre[0], mass.centre[1], mass.centre[2], centre);
  const double g[3] = {params.gravity.x, params.gravity.y, params.gravity.z};
  for (int a = 0; a < 3; ++a) body->force[a] += g[a] * mass.mass;
  const float level = params.initialFillLevel;
  const bool ocean = params.liquid != 0 && level > 0.0f && params.fillAsOcean;
  if (!ocean) return;
  const MassBox box = massBoxOf(*body);
  const uint64_t volume = uint64_t(box.size[0]) * box.size[1] * box.size[2];
  if (volume == 0 || cover.count < volume) return;
  const double k = mass.voxelSize;
  const double cs = body->getSceneScale();
  const double voxelVolume = std::pow(k * cs, 3.0);
  const double rho = bodyCouplingDensity;
  // Sums per slice, added in slice order: the result does not depend on the job count.
  const int jobs = jobsOf(*this);
  KYXUtils::KyxArray<double> sums;
  if (!sums.setSize(6 * int64_t(box.size[2]), nullptr, true)) return;
  for (double& s : sums) s = 0.0;
  massJob = [&](Job* job) {
    for (int z = job->index; z < box.size[2] && !stopped(); z += jobs) {
      double* f = sums.data + 6 * int64_t(z);
      for (int y = 0; y < box.size[1]; ++y) {
        for (int x = 0; x < box.size[0]; ++x) {
          const uint8_t part = cover.data[box.index(x, y, z)];
          if (part == 0) continue;
          double at[3];
          carried((double(x + box.low[0]) + 0.5) * k, (double(y + box.low[1]) + 0.5) * k,
                  (double(z + box.low[2]) + 0.5) * k, at);
          const double cx = at[0], cy = at[1], cz = at[2];
          const bool inGrid = cx >= 0.0 && cy >= 0.0 && cz >= 0.0 && cx < double(cellCounts[0]) &&
                              cy < double(cellCounts[1]) && cz < double(cellCounts[2]);
          // Inside the grid the liquid's pressure on the surface buoys the body.
          if (inGrid || !(cz < double(level))) continue;
          const double displaced = rho * voxelVolume * double(part) / kWholeCover;
          double dF[3];
          for (int a = 0; a < 3; ++a) dF[a] = -g[a] * displaced;
          const double r[3] = {(cx - centre[0]) * cs, (cy - centre[1]) * cs, (cz - centre[2]) * cs};
          f[0] += dF[0];
          f[1] += dF[1];
          f[2] += dF[2];
          f[3] += r[1] * dF[2] - r[2] * dF[1];
          f[4] += r[2] * dF[0] - r[0] * dF[2];
          f[5] += r[0] * dF[1] - r[1] * dF[0];
        }
      }
    }
  };
  runMTJobProc(this, &FluidCoreFLIP::runMassJob, nullptr);
  massJob = nullptr;
  for (int z = 0; z < box.size[2]; ++z) {
    for (int a = 0; a < 3; ++a) {
      body->force[a] += sums.data[6 * int64_t(z) + a];
      body->torque[a] += sums.data[6 * int64_t(z) + 3 + a];
    }
  }
}

void FluidCoreFLIP::computeLiquidDrag(CoreRigidBodyFLIP* body, float dragFactor) {
  SceneRigidBody* scene = body->sceneBody;
  const int64_t n = liquid.getCount();
  if (scene == nullptr || !flipGrid.isAllocated() || boundSystem.load() != &liquid ||
      flipGrid.particleLinks.count != n || liquid.slots[SimParticleSystemBase::ChVelocity].count < 3 * n) {
    return;
  }
  const CoreRigidBody::VoxelBox box = body->voxelBox;
  const int32_t size[3] = {box.maxX - box.minX, box.maxY - box.minY, box.maxZ - box.minZ};
  if (size[0] <= 0 || size[1] <= 0 || size[2] <= 0) return;
  const uint64_t boxVolume = uint64_t(size[0]) * size[1] * size[2];
  if (body->voxelFlags.count < boxVolume) return;
  const double cs = body->getSceneScale();
  const double rho = bodyCouplingDensity;
  const bool viscous = liquid.slots[SimParticleSystemBase::ChViscosity].count >= n &&
                       (liquid.particleChannels & (1u << SimParticleSystemBase::ChViscosity));
  const double wetting = params.wetDynamics;
  const double step = dt;
  const int jobs = jobsOf(*this);
  // Sums per slice, added in slice order: the result does not depend on the job count.
  KYXUtils::KyxArray<double> sums;
  if (!sums.setSize(6 * int64_t(size[2]), nullptr, true)) return;
  for (double& s : sums) s = 0.0;
  constexpr int64_t kGatherRoom = 205;
  massJob = [&](Job* job) {
    int64_t near[kGatherRoom];
    // A gather reaches one voxel beyond its own: slices three apart never share a particle, so the slices go
    // in three rounds, each split over the jobs.
    for (int round = 0; round < 3; ++round) {
      if (round > 0 && (barrier() || stopped())) return;
      int turn = 0;
      for (int z = round; z < size[2] && !stopped(); z += 3) {
        if (turn++ % jobs != job->index) continue;
        double* f = sums.data + 6 * int64_t(z);
        for (int y = 0; y < size[1]; ++y) {
          for (int x = 0; x < size[0]; ++x) {
            const uint8_t byte = body->voxelFlags.data[(uint64_t(z) * size[1] + y) * size[0] + x];
            if (!(byte & CoreRigidBody::kSurface)) continue;
            const int32_t g[3] = {x + box.minX, y + box.minY, z + box.minZ};
            if (g[0] < 0 || g[1] < 0 || g[2] < 0 || g[0] >= voxelCounts[0] || g[1] >= voxelCounts[1] ||
                g[2] >= voxelCounts[2]) {
              continue;
            }
            const int64_t v = g[0] + (g[1] + int64_t(g[2]) * voxelCounts[1]) * voxelCounts[0];
            const VoxelGeomData* record = body->findSurfaceRecord(v);
            if (record == nullptr) continue;
            const float at[3] = {record->planePoint[0].x, record->planePoint[0].y, record->planePoint[0].z};
            const int64_t count = gatherParticlesInRadius(at, near, kGatherRoom, 1.7f);
            // Nothing to average: no drag, and no reaction to share out.
            if (count == 0) continue;
            double r[3];
            for (int a = 0; a < 3; ++a) r[a] = (double(at[a]) - body->worldCentre[a]) * cs;
            const double* vb = body->linearVelocity;
            const double* wb = body->angularVelocity;
            const double surface[3] = {vb[0] + wb[1] * r[2] - wb[2] * r[1],
                                       vb[1] + wb[2] * r[0] - wb[0] * r[2],
                                       vb[2] + wb[0] * r[1] - wb[1] * r[0]};
            double u[3] = {0.0, 0.0, 0.0};
            double mu = 0.0;
            for (int64_t q = 0; q < count; ++q) {
              const float* pv = liquid.getVelocity(near[q]);
              for (int a = 0; a < 3; ++a) u[a] += double(pv[a]) * cs - surface[a];
              if (viscous) mu += liquid.slots[SimParticleSystemBase::ChViscosity].data[near[q]];
            }
            for (double& c : u) c /= double(count);
            mu = viscous ? mu / double(count) : double(params.viscosity);
            mu = std::max(mu, 0.05);
            double nrm[3] = {record->planeNormal[0].x, record->planeNormal[0].y, record->planeNormal[0].z};
            const double len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
            if (len < 1e-12) nrm[0] = nrm[1] = nrm[2] = 0.0;
            const double un = u[0] * nrm[0] + u[1] * nrm[1] + u[2] * nrm[2];
            const double area = double(record->openFaces[6]) * 4.0 * cs * cs;
            double F[3];
            for (int a = 0; a < 3; ++a) {
              const double normal = un * nrm[a];
              const double tangent = (u[a] - normal) / cs;
              F[a] = tangent * dragFactor * mu * area;
              if (un > 0.0) {
                F[a] += normal / cs * mu * wetting * dragFactor * area;
              } else {
                F[a] += std::fabs(un) * normal * rho * dragFactor * 0.5 * area;
              }
            }
            const double share = step / (cs * double(count) * rho * cs * cs * cs);
            for (int64_t q = 0; q < count; ++q) {
              float* pv = liquid.getVelocity(near[q]);
              for (int a = 0; a < 3; ++a) pv[a] -= float(F[a] * share);
            }
            f[0] += F[0];
            f[1] += F[1];
            f[2] += F[2];
            f[3] += r[1] * F[2] - r[2] * F[1];
            f[4] += r[2] * F[0] - r[0] * F[2];
            f[5] += r[0] * F[1] - r[1] * F[0];
          }
        }
      }
    }
  };
  runMTJobProc(this, &FluidCoreFLIP::runMassJob, nullptr);
  massJob = nullptr;
  for (int z = 0; z < size[2]; ++z) {
    for (int a = 0; a < 3; ++a) {
      body->force[a] += sums.data[6 * int64_t(z) + a];
      body->torque[a] += sums.data[6 * int64_t(z) + 3 + a];
    }
  }
}
