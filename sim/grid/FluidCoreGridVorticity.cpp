// Vorticity confinement: stage 13 of the grid step gives back the small-scale rotation that the grid loses.
// Pass 1 stores each cell's vorticity, and its strength, in the cell's VT record; pass 2 pushes the velocity
// along it. The classic form scales the push by "vorticity"; the speed-gradient form ("velvort") takes the
// strength from the smoke and temperature contrast around the cell and pushes across the speed gradient,
// within limits on how much the speed may change.
//
// The speed-gradient push of a cell reads the speed of its neighbours, which pass 2 changes. So that no
// thread reads a slice while another one writes it, and the result is the same for any thread count, that
// pass runs the even slices, then the odd ones, then (for an odd slice count, whose first and last slices
// may be neighbours through a wrapping face) the last one, with a barrier between.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

#include "kyxutils/VectorOps.h"
#include "sim/grid/FluidCoreGrid.h"

using LmUtils::Vector;

namespace {

constexpr float kDegenerate = 1e-12f;
constexpr uint32_t kLcgMultiplier = 1103515245u;
constexpr uint32_t kLcgIncrement = 12345u;
constexpr double kUint32Max = 4294967295.0;
constexpr int kSmoke = 2;

using KYXUtils::VectorOps::add;
using KYXUtils::VectorOps::at;
using KYXUtils::VectorOps::cross;
using KYXUtils::VectorOps::dot;
using KYXUtils::VectorOps::scale;

float lengthOf(const Vector& v) {
  return std::sqrt(dot(v, v));
}
// The direction of v, or v itself when it has none.
Vector directionOr(const Vector& v) {
  const float l = lengthOf(v);
  return l > kDegenerate ? scale(v, 1.0f / l) : v;
}
Vector velocityOf(const BaseVoxel& v) {
  return {v.vx, v.vy, v.vz};
}

// The part of the strength that one quantity's contrast around the cell gives.
float contrastStrength(float high, float low, const Vector& gradient, const Vector& direction, float speed,
                       float range, float chance, float strength, float dt) {
  high = std::max(high, 0.0f);
  low = std::max(low, 0.0f);
  const float p = std::pow((high - low) / (high + low + 0.007f), 3.3f - 2.3f * range / (range + 100.0f));
  const float along = dot(directionOr(gradient), direction);
  const float i = along * along;
  return (1.0f - (1.0f - i) * 0.85f * speed / (speed + 4.5f)) * p * (i * chance + 1.0f - i) * strength * dt *
         30.0f;
}

}  // namespace

void FluidCoreGrid::resetVorticityCounts(int nz) {
  // Every count starts at 0: memory taken over from an earlier array or call could hold any count, and a
  // slice counted before its first passes would let its push run on records not yet written.
  const int32_t none = 0;
  if (nz <= 0 || int64_t(nz) * kVorticityCountStride > INT32_MAX ||
      !vorticityCounts.setSize(nz * kVorticityCountStride, &none)) {
    vorticityCounts.setSize(0);
    return;
  }
  for (int z = 0; z < nz; ++z) vorticityCounts[z * kVorticityCountStride] = 0;
}

void FluidCoreGrid::confineVorticity(int t, bool sumClosedLayers) {
  const bool speedMode = params.velocityVorticity != 0;
  const float smokeStrength = params.surfaceVorticitySmoke;
  const float temperatureStrength = params.surfaceVorticityTemperature;
  const float classicStrength = params.vorticity;
  if (speedMode ? !(smokeStrength >= 1e-6f || temperatureStrength >= 1e-6f) : !(classicStrength >= 1e-6f))
    return;

  const int n[3] = {voxelGrid.nx, voxelGrid.ny, voxelGrid.nz};
  const int nz = n[2];
  // The faces of an axis one cell thick count as open; the velocity along it is removed at the end.
  uint32_t flat = 0;
  int flatAxis = -1;
  for (int a = 0; a < 3; ++a) {
    if (n[a] == 1) {
      flat |= 9u << a;
      flatAxis = a;
    }
  }
  const int threads = t < 0 ? 1 : getSimThreadCount();
  // The layer balance that follows reads every slice as the push leaves it, while it is at hand.
  int layerSlot[3] = {-1, -1, -1};
  const int layerAxes = sumClosedLayers ? closedLayerAxes(layerSlot) : 0;
  if (t <= 0) {
    for (int32_t& claims : vorticitySliceClaims) clearClaims(&claims);
    vorticityShares.clear();
    if (!speedMode) resetVorticityCounts(nz);
    if (layerAxes > 0) {
      if (sizeClosedLayerSums(layerAxes, threads)) {
        closedLayerShares[1].clear();
        closedLayersSummed = true;
      } else {
        failAllocation("Allocation error during conservation! Terminating...\n");
      }
    }
  }
  if (syncPhase() != 0) return;
  if (layerAxes > 0) clearClosedLayerSums(t, layerAxes);

  const int first = t < 0 ? 0 : t;
  const int64_t strideZ = voxelGrid.strideZ;
  BaseVoxel* voxels = voxelGrid.voxels.data;
  VT* records = voxelGrid.destinations.data;
  const float* base = voxelGrid.floatA.data;
  const float* smoke = channels[kSmoke].count >= getVoxelCount() && channels[kSmoke].count > 0
                           ? channels[kSmoke].data
                           : nullptr;
  const float step = dt;
  const float spread = (float(std::max(params.stepsPerFrame, 1)) - 1.0f) * 7.5f + 15.0f;
  const float q = std::pow(0.8f, step * 30.0f);
  auto stopped = [this] { return stopFlag.load(std::memory_order_relaxed) != 0; };

  // Pass 1: vorticity and strength.
  const int64_t* offsets = voxelGrid.neighbourOffset;
  const int64_t o0 = offsets[0], o1 = offsets[1], o2 = offsets[2], o3 = offsets[3], o4 = offsets[4],
                o5 = offsets[5];
  auto vorticitySlice = [&](int z) {
    int64_t i = z * strideZ;
    for (int y = 0; y < n[1]; ++y) {
      for (int x = 0; x < n[0]; ++x, ++i) {
        const BaseVoxel& cell = voxels[i];
        VT& record = records[i];
        // The common case of the classic form: an open cell away from the faces, the same arithmetic as
        // below with the neighbours read straight from their offsets.
        if (!speedMode && (cell.flags & kInterior) && !isSolid(cell.flags) && (cell.flags & kOpenMask)) {
          const BaseVoxel &v0 = voxels[i + o0], &v1 = voxels[i + o1], &v2 = voxels[i + o2],
                          &v3 = voxels[i + o3], &v4 = voxels[i + o4], &v5 = voxels[i + o5];
          const float ox = (v4.vz - v1.vz) - (v5.vy - v2.vy);
          const float oy = (v5.vx - v2.vx) - (v3.vz - v0.vz);
          const float oz = (v3.vy - v0.vy) - (v4.vx - v1.vx);
          record.vx = ox;
          record.vy = oy;
          record.vz = oz;
          record.t = std::sqrt(ox * ox + oy * oy + oz * oz);
          continue;
        }
        int64_t nb[6];
        neighboursOf(voxelGrid, i, cell.flags, nb);
        const bool closed = isSolid(cell.flags) || !(cell.flags & kOpenMask);
        Vector omega = {0.0f, 0.0f, 0.0f};
        if (!closed) {
          const BaseVoxel* v[6];
          for (int d = 0; d < 6; ++d) v[d] = &voxels[nb[d]];
          omega = {(v[4]->vz - v[1]->vz) - (v[5]->vy - v[2]->vy),
                   (v[5]->vx - v[2]->vx) - (v[3]->vz - v[0]->vz),
                   (v[3]->vy - v[0]->vy) - (v[4]->vx - v[1]->vx)};
        }
        record.vx = omega.x;
        record.vy = omega.y;
        record.vz = omega.z;
        if (!speedMode) {
          record.t = lengthOf(omega);
          continue;
        }
        if (((cell.flags >> kFaceShift) & 0x3f) != flat) {
          record.t = 0.0f;
          continue;
        }
        const Vector velocity = velocityOf(cell);
        const float speed = lengthOf(velocity);
        const Vector direction =
            speed >= kDegenerate ? scale(velocity, 1.0f / speed) : Vector{0.0f, 0.0f, 0.0f};
        float smokeLow = 0.0f, smokeHigh = 0.0f, baseLow = 0.0f, baseHigh = 0.0f;
        float estimateLow = 0.0f, estimateHigh = 0.0f;
        float smokeGradient[3], baseGradient[3];
        for (int d = 0; d < 6; ++d) {
          const int64_t j = nb[d];
          const float s = smoke != nullptr ? smoke[j] : 0.0f;
          const float b = base[j];
          const int axis = d % 3;
          const float estimate =
              (lengthOf(velocityOf(voxels[j])) - speed) * std::sqrt(std::fabs(at(direction, axis))) +
              speed;
          if (d == 0) {
            smokeLow = smokeHigh = s;
            baseLow = baseHigh = b;
            estimateLow = estimateHigh = estimate;
          } else {
            smokeLow = std::min(smokeLow, s);
            smokeHigh = std::max(smokeHigh, s);
            baseLow = std::min(baseLow, b);
            baseHigh = std::max(baseHigh, b);
            estimateLow = std::min(estimateLow, estimate);
            estimateHigh = std::max(estimateHigh, estimate);
          }
        }
        for (int a = 0; a < 3; ++a) {
          smokeGradient[a] = (smoke != nullptr ? smoke[nb[a]] - smoke[nb[a + 3]] : 0.0f);
          baseGradient[a] = base[nb[a]] - base[nb[a + 3]];
        }
        const float range = std::max(0.0f, estimateHigh) - std::max(0.0f, estimateLow);
        uint32_t seed;
        voxelHash(&seed, Vec3i{x, y, z}, 0, 0);
        const float r = float(double(seed * kLcgMultiplier + kLcgIncrement) / kUint32Max);
        const float chance = q + (1.0f / q - q) * r;
        const float fromSmoke =
            smokeStrength > 0.0f
                ? contrastStrength(smokeHigh, smokeLow,
                                   Vector{smokeGradient[0], smokeGradient[1], smokeGradient[2]}, direction,
                                   speed, range, chance, smokeStrength, step)
                : 0.0f;
        const float fromTemperature =
            temperatureStrength > 0.0f
                ? contrastStrength(baseHigh, baseLow,
                                   Vector{baseGradient[0], baseGradient[1], baseGradient[2]}, direction,
                                   speed, range, chance, temperatureStrength, step)
                : 0.0f;
        record.t = spread * std::max(fromTemperature, fromSmoke) * range;
      }
    }
  };

  // Pass 2: the push, on the free cells whose neighbours (or flat sides) are all open.
  const bool liquid = liquidMode();
  const float classicScale = step * classicStrength * 30.0f;
  auto pushSlice = [&](int z) {
    int64_t i = z * strideZ;
    for (int y = 0; y < n[1]; ++y) {
      for (int x = 0; x < n[0]; ++x, ++i) {
        BaseVoxel& cell = voxels[i];
        VT& record = records[i];
        if (isSolid(cell.flags) || ((((cell.flags & kOpenMask) >> kOpenShift) | flat) != 0x3f)) continue;
        if (liquid && base[i] > 0.01f) continue;
        if (!(record.t > 1e-6f)) continue;
        int64_t nb[6];
        neighboursOf(voxelGrid, i, cell.flags, nb);
        const Vector omega = {record.vx, record.vy, record.vz};
        if (!speedMode) {
          const Vector gradient = {records[nb[3]].t - records[nb[0]].t, records[nb[4]].t - records[nb[1]].t,
                                   records[nb[5]].t - records[nb[2]].t};
          const float l = lengthOf(gradient);
          if (!(l > kDegenerate)) continue;
          const Vector scaledOmega = scale(omega, classicScale);
          record.vx = scaledOmega.x;
          record.vy = scaledOmega.y;
          record.vz = scaledOmega.z;
          const Vector push = cross(scale(gradient, 1.0f / l), scaledOmega);
          cell.vx += push.x;
          cell.vy += push.y;
          cell.vz += push.z;
          continue;
        }
        float speedAt[6];
        for (int d = 0; d < 6; ++d) speedAt[d] = lengthOf(velocityOf(voxels[nb[d]]));
        const Vector gradient = {speedAt[3] - speedAt[0], speedAt[4] - speedAt[1], speedAt[5] - speedAt[2]};
        const float l = lengthOf(gradient);
        if (!(l > kDegenerate)) continue;
        const float omegaLength = lengthOf(omega);
        const Vector strongOmega = omegaLength > kDegenerate ? scale(omega, record.t / omegaLength) : omega;
        const Vector f = cross(scale(gradient, 1.0f / l), strongOmega);
        const Vector velocity = velocityOf(cell);
        const float speed = lengthOf(velocity);
        const Vector direction =
            speed > kDegenerate ? scale(velocity, 1.0f / speed) : Vector{0.0f, 0.0f, 0.0f};
        const Vector push = scale(f, std::fabs(dot(direction, directionOr(f))));
        if (!(dot(push, push) > 1e-6f)) continue;
        const float k2 = speed * speed;
        const float upper = std::pow(
            speed / (speed + 250.0f) + 20.0f * k2 * k2 / ((k2 + 160000.0f) * (k2 + 160000.0f)) + 1.0f,
            step * 30.0f);
        const float lower = std::pow(1.0f - 0.07f * speed / (speed + 2000.0f), step * 30.0f);
        const float highest = upper * upper * k2;
        const float lowest = lower * lower * k2;
        Vector result = add(velocity, push);
        if (dot(result, result) > highest) {
          // Tenths of the push until the speed stays within the limits; at worst none of it.
          result = velocity;
          for (int tenths = 10; tenths >= 0; --tenths) {
            const Vector tried = add(velocity, scale(push, float(tenths) * 0.1f));
            const float l2 = dot(tried, tried);
            if (l2 >= lowest && l2 <= highest) {
              result = tried;
              break;
            }
          }
        } else {
          const float l2 = dot(result, result);
          const float resultLength = std::sqrt(l2);
          if (l2 < lowest && resultLength > kDegenerate)
            result = scale(result, speed * lower / resultLength);
        }
        cell.vx = result.x;
        cell.vy = result.y;
        cell.vz = result.z;
      }
    }
  };

  auto pushAndSum = [&](int z) {
    pushSlice(z);
    if (layerAxes > 0) addClosedLayerSums(t, z, layerSlot);
  };

  // Slices claimed one at a time: the push happens where the flow turns, unevenly over the slices, and a
  // thread's core may run slower than the others' for a while. Each pass writes only the slice's own cells.
  auto claimSlices = [&](int32_t& next, auto&& pass) {
    claimBlocks(&next, nz, 1, [&](int64_t z, int64_t) { pass(int(z)); });
  };
  // The classic push of slice k needs the first pass of k - 1, k and k + 1, those inside the grid (their
  // strengths; and their first pass reads its velocities, which the push changes). Without a wrapping z
  // face, each first pass counts itself in at its own slice and the two beside it, and the thread whose
  // count completes a slice pushes it: no barrier separates the passes, the records of the last first pass
  // are still in cache for the push, and no thread waits for another (a push that waited for the first
  // passes of the slices claimed just before its own held its thread for the slowest of them). The slices go
  // by shares, as the advection's that read what the push leaves.
  const bool wrapsZ = voxelGrid.wrapFaces != nullptr && (*voxelGrid.wrapFaces & 0x24) != 0;
  if (!speedMode && !wrapsZ && vorticityCounts.count >= int64_t(nz) * kVorticityCountStride) {
    claimSharesFirst(vorticityShares, t, threads, nz, 1, [&](int64_t slice, int64_t) {
      const int j = int(slice);
      vorticitySlice(j);
      for (int k = std::max(j - 1, 0); k <= std::min(j + 1, nz - 1); ++k) {
        const int32_t needed = 1 + (k > 0) + (k < nz - 1);
        std::atomic_ref<int32_t> count(vorticityCounts[k * kVorticityCountStride]);
        if (count.fetch_add(1, std::memory_order_acq_rel) + 1 == needed) pushAndSum(k);
      }
    });
  } else {
    claimSlices(vorticitySliceClaims[0], vorticitySlice);
    if (syncPhase() != 0) return;
    if (!speedMode) claimSlices(vorticitySliceClaims[1], pushAndSum);
  }
  if (speedMode) {
    const bool lastAlone = nz > 1 && nz % 2 == 1;
    const int evenEnd = lastAlone ? nz - 1 : nz;
    for (int z = 2 * first; z < evenEnd && !stopped(); z += 2 * threads) pushAndSum(z);
    if (syncPhase() != 0) return;
    for (int z = 2 * first + 1; z < nz && !stopped(); z += 2 * threads) pushAndSum(z);
    if (syncPhase() != 0) return;
    if (lastAlone && first == 0 && !stopped()) pushAndSum(nz - 1);
  }

  if (syncPhase() != 0 || flat == 0) return;
  for (int z = first; z < nz && !stopped(); z += threads) {
    BaseVoxel* slice = voxels + z * strideZ;
    for (int64_t k = 0; k < strideZ; ++k) (&slice[k].vx)[flatAxis] = 0.0f;
  }
  syncPhase();
}
