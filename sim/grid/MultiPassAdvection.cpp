// The per-cell kernel of the multi-pass advection ("advtype" 3). Pass 0 interpolates the old fields at the
// backward departure point, pass 1 traces forwards and keeps half the difference between the old value and
// the interpolated pass-0 results as an error estimate, pass 2 interpolates the old fields plus the error at
// the departure point again and limits the result to the range of the old values around it.
//
// Interpolation is inverse-distance over up to eleven points (the eight corners of the interpolation cell and
// the three outer neighbours of the nearest corner) within a radius that widens where the velocity bends
// sharply against its local gradient. A corner of the interpolation cell is always a candidate unless the
// departure point lies on the cell face away from it; inverse-distance weights of such a lopsided stencil do
// not reproduce a linear field, so they are tilted until their centre of mass is the departure point.
#include <algorithm>
#include <cmath>

#include "sim/core/grid/GridChannels.h"
#include "sim/grid/FluidCoreGrid.h"

namespace {

constexpr int kMaxPoints = 11;
constexpr int kRadiusEntries = 29;
// Offsets of the eight corners of the interpolation cell from its lower corner: x, y, z by bits 0, 1, 2.
constexpr float kCornerOffsets[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                                        {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};

// Entry n is n^0.1: the squared stencil radius for a curvature ratio of n.
struct RadiusTable {
  RadiusTable() {
    radius[0] = 0.0f;
    for (int n = 1; n < kRadiusEntries; ++n) radius[n] = float(std::pow(double(n), 0.1));
  }
  float radius[kRadiusEntries];
};

const RadiusTable& radiusTable() {
  // Built once, on first use; the initialisation of a local static is safe when threads reach it together.
  static const RadiusTable table;
  return table;
}

inline float lengthSquared(float x, float y, float z) {
  return x * x + y * y + z * z;
}

// Tilts the normalised weights w of the points at offsets d from the departure point to
// w_j (alpha + d_j . lambda) so that they sum to 1 and their weighted offsets to 0: a linear field is then
// interpolated exactly. Axes along which no point is offset take no part. Weights that already balance (an
// axis-aligned departure) are left bit for bit; false when the points span too little to balance them.
bool balanceWeights(float* w, const float (*d)[3], int count) {
  float m[3] = {0.0f, 0.0f, 0.0f};
  for (int j = 0; j < count; ++j) {
    m[0] += w[j] * d[j][0];
    m[1] += w[j] * d[j][1];
    m[2] += w[j] * d[j][2];
  }
  if (std::fabs(m[0]) <= 1e-6f && std::fabs(m[1]) <= 1e-6f && std::fabs(m[2]) <= 1e-6f) return true;
  // The symmetric second moments xx, yy, zz, xy, xz, yz.
  float s[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  for (int j = 0; j < count; ++j) {
    const float wx = w[j] * d[j][0], wy = w[j] * d[j][1];
    s[0] += wx * d[j][0];
    s[1] += wy * d[j][1];
    s[2] += w[j] * d[j][2] * d[j][2];
    s[3] += wx * d[j][1];
    s[4] += wx * d[j][2];
    s[5] += wy * d[j][2];
  }
  const double M[3][3] = {{s[0], s[3], s[4]}, {s[3], s[1], s[5]}, {s[4], s[5], s[2]}};
  // Solve M lambda = -m over the axes that the points span, by elimination with partial pivoting.
  int axes[3];
  int n = 0;
  for (int a = 0; a < 3; ++a) {
    if (M[a][a] > 1e-6) axes[n++] = a;
  }
  double A[3][4];
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) A[r][c] = M[axes[r]][axes[c]];
    A[r][n] = -m[axes[r]];
  }
  for (int col = 0; col < n; ++col) {
    int pivot = col;
    for (int r = col + 1; r < n; ++r) {
      if (std::fabs(A[r][col]) > std::fabs(A[pivot][col])) pivot = r;
    }
    if (!(std::fabs(A[pivot][col]) > 1e-9)) return false;
    if (pivot != col) {
      for (int c = 0; c <= n; ++c) std::swap(A[col][c], A[pivot][c]);
    }
    for (int r = 0; r < n; ++r) {
      if (r == col) continue;
      const double f = A[r][col] / A[col][col];
      for (int c = col; c <= n; ++c) A[r][c] -= f * A[col][c];
    }
  }
  double lambda[3] = {0.0, 0.0, 0.0};
  for (int r = 0; r < n; ++r) lambda[axes[r]] = A[r][n] / A[r][r];
  double tilted[kMaxPoints];
  double sum = 0.0;
  for (int j = 0; j < count; ++j) {
    tilted[j] = double(w[j]) * (1.0 + d[j][0] * lambda[0] + d[j][1] * lambda[1] + d[j][2] * lambda[2]);
    sum += tilted[j];
  }
  if (!(sum > 1e-9)) return false;
  for (int j = 0; j < count; ++j) w[j] = float(tilted[j] / sum);
  return true;
}

}  // namespace

void FluidCoreGrid::advectCellMultiPass(const GridVoxelRef& cell, float stepDt, int pass) {
  Grid3D& g = voxelGrid;
  const int64_t i = cell.index;
  BaseVoxel* voxels = g.voxels.data;
  const float* temperature = g.floatA.data;
  VT* destinations = g.destinations.data;
  const AdvectionPlan& plan = advectionPlan;
  const int channelCount = plan.channelCount;
  const uint32_t own = voxelFlags(voxels[i]);

  // Pass 1 writes every error entry of its cells, so the error arrays need no clearing when they are made.
  auto clearErrors = [&]() {
    advectionErrors.data[i] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int n = 0; n < channelCount; ++n) channelErrors[plan.channelIds[n]].data[i] = 0.0f;
  };

  if (isSolid(own)) {
    if (pass == 0) {
      destinations[i] = {voxels[i].vx, voxels[i].vy, voxels[i].vz, temperature[i]};
      for (int n = 0; n < channelCount; ++n) {
        const int id = plan.channelIds[n];
        channelScratch[id].data[i] = channels[id].data[i];
      }
    } else if (pass == 1) {
      clearErrors();
    }
    return;
  }

  const BaseVoxel& vi = voxels[i];
  float frac[3] = {0.0f, 0.0f, 0.0f};
  uint32_t traceFlags = 0;
  const GridVoxelRef a = traceVoxel(cell, frac, pass == 1 ? stepDt : -stepDt, traceFlags);
  float h = 0.999f;
  if (traceFlags != 0) {
    if (!(own & kTraceBlocked)) setVoxelFlags(voxels[i], kTraceBlocked);
    if (pass == 1) {
      clearErrors();
      return;
    }
  } else {
    // Radius factor from the bend of the velocity along each axis.
    h = 1.0f;
    const bool interior = (own & kInterior) != 0;
    for (int axis = 0; axis < 3; ++axis) {
      const BaseVoxel& lo = voxels[interior ? i + g.neighbourOffset[axis] : neighbourOf(g, i, axis)];
      const BaseVoxel& hi = voxels[interior ? i + g.neighbourOffset[axis + 3] : neighbourOf(g, i, axis + 3)];
      const float P = lengthSquared(hi.vx + lo.vx - 2.0f * vi.vx, hi.vy + lo.vy - 2.0f * vi.vy,
                                    hi.vz + lo.vz - 2.0f * vi.vz);
      const float Q = std::min(lengthSquared(hi.vx - vi.vx, hi.vy - vi.vy, hi.vz - vi.vz),
                               lengthSquared(lo.vx - vi.vx, lo.vy - vi.vy, lo.vz - vi.vz)) +
                      0.001f;
      if (P > Q) {
        const int n = int(std::min(P / Q, float(kRadiusEntries - 1)));
        h = std::max(h, radiusTable().radius[n]);
      }
    }
  }

  // The candidates: the corners, then the outer neighbours of the nearest corner along x, y and z.
  int64_t corners[8];
  cornerIndices(g, a.index, corners);
  const int r[3] = {frac[0] > 0.5f ? 1 : 0, frac[1] > 0.5f ? 1 : 0, frac[2] > 0.5f ? 1 : 0};

  // Selection: inverse distance within the radius, and the corners of the interpolation cell that the
  // departure point does not lie opposite to; a valid point on the departure point stands alone.
  int64_t points[kMaxPoints];
  float w[kMaxPoints];
  // Per recorded point: a solid cell that counts as fluid, an emitter.
  bool emitting[kMaxPoints];
  int count = 0;
  float S = 0.0f;
  // Every candidate taken: its offset from the departure point, weight, voxel and validity.
  float cd[kMaxPoints][3], cw[kMaxPoints];
  int64_t ck[kMaxPoints];
  bool cv[kMaxPoints], ce[kMaxPoints];
  int candidates = 0;
  // Answers true when the candidate ends the selection. Its voxel index is looked up only once it is taken.
  auto consider = [&](const float offset[3], bool corner, auto&& index) {
    const float e0 = frac[0] - offset[0];
    const float e1 = frac[1] - offset[1];
    const float e2 = frac[2] - offset[2];
    const float D = e0 * e0 + e1 * e1 + e2 * e2;
    const bool inCell = corner && e0 * e0 < 1.0f && e1 * e1 < 1.0f && e2 * e2 < 1.0f;
    if (!(D < h) && !inCell) return false;
    const int64_t k = index();
    const uint32_t candidateFlags = voxelFlags(voxels[k]);
    const bool solid = isSolid(candidateFlags);
    const bool valid = !solid || (candidateFlags & kExtraSolidMark);
    if (D >= 0.001f) {
      const float weight = 1.0f / std::sqrt(D);
      S += weight;
      cd[candidates][0] = -e0;
      cd[candidates][1] = -e1;
      cd[candidates][2] = -e2;
      cw[candidates] = weight;
      ck[candidates] = k;
      ce[candidates] = solid;
      cv[candidates++] = valid;
      if (valid) {
        points[count] = k;
        emitting[count] = solid;
        w[count++] = weight;
      }
      return false;
    }
    if (!valid) return false;
    points[0] = k;
    emitting[0] = solid;
    w[0] = 1.0f;
    count = 1;
    S = 1.0f;
    return true;
  };
  bool alone = false;
  for (int c = 0; c < 8 && !alone; ++c) alone = consider(kCornerOffsets[c], true, [&] { return corners[c]; });
  if (!alone) {
    const int64_t nearest = corners[r[0] + 2 * r[1] + 4 * r[2]];
    for (int axis = 0; axis < 3 && !alone; ++axis) {
      float offset[3] = {float(r[0]), float(r[1]), float(r[2])};
      offset[axis] = r[axis] ? 2.0f : -1.0f;
      alone = consider(offset, false, [&] { return neighbourOf(g, nearest, r[axis] ? axis + 3 : axis); });
    }
  }
  if (!alone && candidates > 1) {
    // The invalid candidates keep their balanced share for ambient temperature and zero velocity.
    for (int j = 0; j < candidates; ++j) cw[j] /= S;
    float balanced[kMaxPoints];
    std::copy(cw, cw + candidates, balanced);
    if (balanceWeights(balanced, cd, candidates) && !std::equal(balanced, balanced + candidates, cw)) {
      count = 0;
      S = 1.0f;
      for (int j = 0; j < candidates; ++j) {
        if (!cv[j]) continue;
        points[count] = ck[j];
        emitting[count] = ce[j];
        w[count++] = balanced[j];
      }
    }
  }

  if (count == 0) {
    if (pass == 0) {
      destinations[i] = {0.0f, 0.0f, 0.0f, liquidMode() ? 0.0f : 1.0f};
      for (int n = 0; n < channelCount; ++n) channelScratch[plan.channelIds[n]].data[i] = 0.0f;
    } else if (pass == 1) {
      clearErrors();
    } else {
      VT d = destinations[i];
      applyTraceFlags(i, traceFlags, d);
      destinations[i] = d;
    }
    return;
  }

  // b: the distance weights; r0: the share of the invalid candidates, which stand for ambient temperature and
  // for zero velocity and channels; aw: the velocity weights (by mass in liquid mode); m: mass weights.
  float b[kMaxPoints], aw[kMaxPoints];
  float bSum = 0.0f;
  for (int j = 0; j < count; ++j) {
    b[j] = w[j] / S;
    aw[j] = b[j];
    bSum += b[j];
  }
  const float r0 = 1.0f - bSum;
  if (liquidMode()) {
    float sum = 0.0f;
    for (int j = 0; j < count; ++j) {
      aw[j] *= std::max((params.liquidDensity - 1.0f) * temperature[points[j]] + 1.0f, 0.0f);
      sum += aw[j];
    }
    // Points that all carry no mass keep their distance weights.
    if (sum > 0.0f) {
      for (int j = 0; j < count; ++j) aw[j] /= sum;
    } else {
      for (int j = 0; j < count; ++j) aw[j] = b[j];
    }
  }
  float m[kMaxPoints];
  float mass = 0.0f;
  if (plan.massWeighting) {
    // max(smoke, fuel) with an absent channel as 0, the branch on which is held taken once.
    const float* smoke = plan.smoke;
    const float* fuel = plan.fuel;
    if (smoke != nullptr && fuel != nullptr) {
      for (int j = 0; j < count; ++j) m[j] = std::max(smoke[points[j]], fuel[points[j]]) * b[j];
    } else if (smoke != nullptr) {
      for (int j = 0; j < count; ++j) m[j] = std::max(smoke[points[j]], 0.0f) * b[j];
    } else {
      for (int j = 0; j < count; ++j) m[j] = std::max(0.0f, fuel[points[j]]) * b[j];
    }
    for (int j = 0; j < count; ++j) mass += m[j];
    if (mass > 1e-5f) {
      for (int j = 0; j < count; ++j) m[j] /= mass;
    }
  }
  const bool massFound = mass > 1e-5f;

  if (pass == 0) {
    VT d = {0.0f, 0.0f, 0.0f, 0.0f};
    float tSum = 0.0f;
    for (int j = 0; j < count; ++j) {
      const BaseVoxel& v = voxels[points[j]];
      d.vx += aw[j] * v.vx;
      d.vy += aw[j] * v.vy;
      d.vz += aw[j] * v.vz;
      tSum += b[j] * temperature[points[j]];
    }
    d.t = r0 + tSum;
    destinations[i] = d;
    for (int n = 0; n < channelCount; ++n) {
      const int id = plan.channelIds[n];
      const float* values = channels[id].data;
      float x = 0.0f;
      if (plan.channelByMass[n] && !massFound) {
        x = values[i];
      } else {
        const float* weights = plan.channelByMass[n] ? m : aw;
        for (int j = 0; j < count; ++j) x += weights[j] * values[points[j]];
      }
      channelScratch[id].data[i] = x;
    }
    return;
  }

  if (pass == 1) {
    float u[3] = {0.0f, 0.0f, 0.0f};
    float tSum = 0.0f;
    for (int j = 0; j < count; ++j) {
      const VT& d = destinations[points[j]];
      u[0] += aw[j] * d.vx;
      u[1] += aw[j] * d.vy;
      u[2] += aw[j] * d.vz;
      tSum += b[j] * d.t;
    }
    VT& e = advectionErrors.data[i];
    e.vx = (vi.vx - u[0]) * 0.5f;
    e.vy = (vi.vy - u[1]) * 0.5f;
    e.vz = (vi.vz - u[2]) * 0.5f;
    e.t = (temperature[i] - (r0 + tSum)) * 0.5f;
    for (int n = 0; n < channelCount; ++n) {
      const int id = plan.channelIds[n];
      float error = 0.0f;
      if (!plan.channelByMass[n] || massFound) {
        const float* weights = plan.channelByMass[n] ? m : aw;
        const float* results = channelScratch[id].data;
        float x = 0.0f;
        for (int j = 0; j < count; ++j) x += weights[j] * results[points[j]];
        error = (channels[id].data[i] - x) * 0.5f;
      }
      channelErrors[id].data[i] = error;
    }
    return;
  }

  // Pass 2. The velocity takes the correction while its speed stays within the speeds of the points, else
  // only the part that brings the speed onto the bound it crosses.
  float u[3] = {0.0f, 0.0f, 0.0f}, e[3] = {0.0f, 0.0f, 0.0f};
  float lo = INFINITY, hi = -INFINITY;
  float tSum = 0.0f, tError = 0.0f, tLo = INFINITY, tHi = -INFINITY;
  const VT* errors = advectionErrors.data;
  for (int j = 0; j < count; ++j) {
    const int64_t k = points[j];
    const BaseVoxel& v = voxels[k];
    u[0] += aw[j] * v.vx;
    u[1] += aw[j] * v.vy;
    u[2] += aw[j] * v.vz;
    e[0] += aw[j] * errors[k].vx;
    e[1] += aw[j] * errors[k].vy;
    e[2] += aw[j] * errors[k].vz;
    const float speed = lengthSquared(v.vx, v.vy, v.vz);
    lo = std::min(lo, speed);
    hi = std::max(hi, speed);
    const float t = temperature[k];
    tSum += b[j] * t;
    tError += b[j] * errors[k].t;
    tLo = std::min(tLo, t);
    tHi = std::max(tHi, t);
  }
  if (lo <= hi) {
    const float z = lengthSquared(u[0] + e[0], u[1] + e[1], u[2] + e[2]);
    if (lo <= z && z <= hi) {
      for (int a3 = 0; a3 < 3; ++a3) u[a3] += e[a3];
    } else {
      const float ee = lengthSquared(e[0], e[1], e[2]);
      if (ee > 0.001f) {
        const float bound = z >= lo ? hi : lo;
        const float p = u[0] * e[0] + u[1] * e[1] + u[2] * e[2];
        const float delta = (bound - lengthSquared(u[0], u[1], u[2])) * ee + p * p;
        if (delta >= 0.0f) {
          const float root = std::sqrt(delta);
          const float s0 = -p - root, s1 = root - p;
          const float chosen = s0 > 0.0f ? s0 : s1;
          if (chosen > 0.0f) {
            const float s = std::min(chosen / ee, 1.0f);
            for (int a3 = 0; a3 < 3; ++a3) u[a3] += s * e[a3];
          }
        }
      }
    }
  }
  float t = r0 + tSum;
  if (tLo <= tHi) t = std::min(std::max(t + tError, tLo), tHi);

  for (int n = 0; n < channelCount; ++n) {
    const int id = plan.channelIds[n];
    const float* values = channels[id].data;
    const bool unweighted = plan.channelByMass[n] && !massFound;
    const float* weights = plan.channelByMass[n] ? m : aw;
    const float* channelError = channelErrors[id].data;
    float x = 0.0f, xError = 0.0f, cLo = INFINITY, cHi = -INFINITY;
    for (int j = 0; j < count; ++j) {
      const float value = values[points[j]];
      x += weights[j] * value;
      cLo = std::min(cLo, value);
      cHi = std::max(cHi, value);
    }
    if (!unweighted) {
      for (int j = 0; j < count; ++j) xError += weights[j] * channelError[points[j]];
    }
    x += xError;
    const float corrected = x;
    if (cLo <= cHi) x = std::min(std::max(x, cLo), cHi);
    channelScratch[id].data[i] = x;
    // The advection keeps the amounts of smoke and fuel (tallyAdvectedAmounts): it marks the cells whose
    // amount the limit raised, and counts what a cell takes from emitters (whose corrections are 0) towards
    // what the free cells may hold. A cell the trace brought in from beyond a grid face takes nothing.
    if ((id == GridChannels::ChSmoke || id == GridChannels::ChFuel) && !(traceFlags & 0x3f)) {
      const int k = id == GridChannels::ChSmoke ? 0 : 1;
      if (x > corrected) advectionLifts.data[i] |= uint8_t(1u << k);
      float drawn = 0.0f;
      for (int j = 0; j < count; ++j) {
        if (emitting[j]) drawn += weights[j] * values[points[j]];
      }
      if (drawn != 0.0f) advectedAmounts.data[kAmountSums * (i / kAdvectBlock) + 3 * k] += drawn;
    }
  }

  VT d = {u[0], u[1], u[2], t};
  applyTraceFlags(i, traceFlags, d);
  addGridMotion(i, a.index, frac, d);
  destinations[i] = d;
}
