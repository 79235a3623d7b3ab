// Stage 9 in liquid mode: the liquid fraction gathers on the fuller side so that the partly filled surface
// layer stays thin, its momentum moving with it; then viscosity relaxes the velocity between neighbours and
// surface tension accelerates the liquid along the gradient of the smoothed fraction.
//
// Deposits go into neighbouring cells. Threads own contiguous slabs of at least three slices and all finish
// the lower halves of their slabs before any starts an upper half, which keeps concurrent writers apart by
// half a slab; a deposit reaches one cell, so the only cells two threads can meet in lie on a slab border,
// and there the additions are atomic.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/grid/FluidCoreGrid.h"

using LmUtils::Vector;

namespace {

// A solid cell with this bit is left out of wetting and drying in condenseCell and hands on its
// own fraction, capped at 1.
constexpr uint32_t kMarked = 0x800000;

// Relaxed order is enough: the sums are read after the next meeting of the threads, and that
// meeting makes them visible.
void addTo(float& target, float value) {
  std::atomic_ref<float>(target).fetch_add(value, std::memory_order_relaxed);
}

void addTo(Vector& target, const Vector& value) {
  addTo(target.x, value.x);
  addTo(target.y, value.y);
  addTo(target.z, value.z);
}

Vector scaled(const Vector& v, float s) {
  return {v.x * s, v.y * s, v.z * s};
}
float lengthSquared(const Vector& v) {
  return v.x * v.x + v.y * v.y + v.z * v.z;
}

// Directions 0 to 2 are the minus x, y and z faces, 3 to 5 the plus faces in the same order, so
// direction % 3 gives the axis.
bool neighbourOpen(uint32_t flags, int direction) {
  return (flags & (1u << (FluidCoreGrid::kOpenShift + direction))) != 0;
}
bool allOpen(uint32_t flags) {
  return (flags & FluidCoreGrid::kOpenMask) == FluidCoreGrid::kOpenMask;
}

}  // namespace

// The difference spans two cells and is not halved: 0.2 on the minus side and 0.8 on the plus side
// give 0.6. In liquid mode the field is the liquid fraction, so the vector points to the fuller
// side.
Vector FluidCoreGrid::temperatureGradient(const GridVoxelRef& cell) {
  const BaseGrid3D& g = *cell.grid;
  const float* t = g.floatA.data;
  const int64_t i = cell.index;
  return {t[neighbourOf(g, i, 3)] - t[neighbourOf(g, i, 0)],
          t[neighbourOf(g, i, 4)] - t[neighbourOf(g, i, 1)],
          t[neighbourOf(g, i, 5)] - t[neighbourOf(g, i, 2)]};
}

// Spreads `share` of the cell's liquid over the eight cells around the displaced position, each
// weighted by its overlap. For d = (0.25, 0.5, 0) and share 1 the cell keeps 0.375, +x gets 0.125,
// +y 0.375 and the diagonal 0.125. The weights are non-negative as long as no component of d
// exceeds 1 in size. The velocity read here is already the liquid's momentum, so it is scaled by
// the weight alone.
void FluidCoreGrid::pushLiquid(const GridVoxelRef& cell, const float d[3], float share) {
  Grid3D& g = voxelGrid;
  const int64_t i = cell.index;
  const float ti = g.floatA.data[i];
  const Vector vi{g.voxels.data[i].vx, g.voxels.data[i].vy, g.voxels.data[i].vz};
  VT* dest = g.destinations.data;
  Vector* momentum = condensationVectors.data;
  if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < 1e-8f) {
    addTo(dest[i].t, share * ti);
    addTo(momentum[i], scaled(vi, share));
    return;
  }
  const float a[3] = {std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])};
  // The bits of c say along which axes the corner is one step away; c = 0 is the cell itself.
  for (int c = 0; c < 8; ++c) {
    int64_t j = i;
    float w = share;
    for (int axis = 0; axis < 3; ++axis) {
      if (c & (1 << axis)) {
        j = neighbourOf(g, j, d[axis] > 0.0f ? axis + 3 : axis);
        w *= a[axis];
      } else {
        w *= 1.0f - a[axis];
      }
    }
    // A displacement along a single axis gives six of the eight corners weight zero; they are
    // dropped before their cells are read.
    if (w < 1e-12f) continue;
    const uint32_t jf = voxelFlags(g.voxels.data[j]);
    const float tj = g.floatA.data[j];
    // Only a free target with all six faces open and no more than full takes its part; the
    // fraction tested is the one from before the pass, whatever has been deposited meanwhile.
    if (!isSolid(jf) && allOpen(jf) && tj <= 1.0f) {
      addTo(dest[j].t, w * ti);
      addTo(momentum[j], scaled(vi, w));
    } else if (!isSolid(jf) && allOpen(jf) && tj > 1.0f && params.advectionType == 2 && share > 0.5f) {
      // An overfull target: the corner's part goes sideways instead, in three pushes 120 degrees apart
      // around the displacement.
      const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      float p[3];
      if (a[1] <= a[0]) {
        p[0] = -a[2], p[1] = 0.0f, p[2] = a[0];
      } else {
        p[0] = 0.0f, p[1] = a[2], p[2] = -a[1];
      }
      const float pl = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
      if (pl > 0.0f) {
        for (float& x : p) x /= pl;
      }
      const float cross[3] = {a[1] * p[2] - a[2] * p[1], a[2] * p[0] - a[0] * p[2],
                              a[0] * p[1] - a[1] * p[0]};
      for (int k = 0; k < 3; ++k) {
        const float theta = float(k) * 2.0943949f;
        const float ct = std::cos(theta), st = std::sin(theta);
        const float dk[3] = {length * p[0] * ct + cross[0] * st, length * p[1] * ct + cross[1] * st,
                             length * p[2] * ct + cross[2] * st};
        // The recursion ends after one level: w is at most 1, so the new share is at most a third,
        // below the 0.5 that a sideways push requires.
        pushLiquid(cell, dk, w / 3.0f);
      }
    } else {
      // What the target cannot take goes back to the source cell, so the parts still add up to
      // `share`.
      addTo(dest[i].t, w * ti);
      addTo(momentum[i], scaled(vi, w));
    }
  }
}

// Decides where one cell's liquid goes. It reads the old fractions and adds only to the
// destination records and condensationVectors, so visiting order does not change what a cell
// decides. It relies on solveCondense having turned free cells' velocities into liquid momentum,
// cleared the destination fractions and, for the push rule, stored the gradient in the
// destination's vx to vz.
void FluidCoreGrid::condenseCell(const GridVoxelRef& cell) {
  Grid3D& g = voxelGrid;
  const int64_t i = cell.index;
  BaseVoxel& voxel = g.voxels.data[i];
  const uint32_t fl = voxelFlags(voxel);
  const float ti = g.floatA.data[i];
  const float* t = g.floatA.data;
  VT* dest = g.destinations.data;
  Vector* momentum = condensationVectors.data;
  const Vector vi{voxel.vx, voxel.vy, voxel.vz};

  if (isSolid(fl)) {
    float wet = ti;
    // A wall takes the largest fraction m behind its open faces at once, but dries gradually and
    // never below m. With a fraction of 0.8, m = 0.2, drying = 0.999 and dt = 1 the factor is
    // exp(-1), which leaves about 0.29. The 0.001 keeps a drying time of zero from dividing by
    // zero.
    if (!(fl & kMarked) && (fl & kOpenMask) && (loadFlags() & kWetting)) {
      float m = 0.0f;
      for (int f = 0; f < 6; ++f) {
        if (neighbourOpen(fl, f)) m = std::max(m, t[neighbourOf(g, i, f)]);
      }
      wet = m > ti ? m
                   : std::max(m, std::min(ti, std::max(0.0f, ti * std::exp(-dt / (params.drying + 0.001f)))));
    }
    addTo(dest[i].t, std::min(wet, 1.0f));
    return;
  }

  auto stay = [&] {
    addTo(dest[i].t, ti);
    addTo(momentum[i], vi);
  };
  // Liquid takes its proportional part of the momentum along: 0.2 out of a fraction of 0.8 carries
  // a quarter. The division needs ti above zero, which the early return for empty cells ensures.
  auto deposit = [&](int64_t j, float amount) {
    addTo(dest[j].t, amount);
    addTo(momentum[j], scaled(vi, amount / ti));
  };
  auto keep = [&](float amount) { deposit(i, amount); };

  if (ti < 1e-12f) return;
  int64_t nb[6];
  bool nearLiquid = false;
  for (int f = 0; f < 6; ++f) {
    nb[f] = neighbourOf(g, i, f);
    if (t[nb[f]] >= 0.05f) nearLiquid = true;
  }
  // A drop too thin to hold together with nothing to join evaporates.
  if (ti < 0.05f && !nearLiquid) return;
  // A partly filled cell with any closed face keeps its liquid; full and overfull ones go on to
  // the rules below.
  if (!allOpen(fl) && ti < 1.0f) {
    stay();
    return;
  }
  const float k = params.liquidDensity;

  // This rule fits a flat surface through the seven cells and moves liquid towards the fractions
  // that such a surface would give them.
  if (params.strongSurface != 0) {
    const Vector grad = temperatureGradient(cell);
    const float g2 = lengthSquared(grad);
    if (g2 < 1e-12f) {
      stay();
      return;
    }
    const float glen = std::sqrt(g2);
    const float n[3] = {grad.x / glen, grad.y / glen, grad.z / glen};
    float a = 0.0f;
    if (dt != 0.0f) {
      const float mass = ti * k;
      // vi is momentum, so dividing by the mass gives the velocity again, and q is the squared
      // distance in cells travelled in this step. At rest a is 0; at one cell per step it is half
      // of sharpness.
      const float q = mass != 0.0f ? lengthSquared(vi) * dt * dt / (mass * mass) : 0.0f;
      a = params.sharpness * q / (q + 1.0f);
    }
    float sum = ti;
    for (int f = 0; f < 6; ++f) sum += t[nb[f]];
    // `level` is the offset of the fitted surface from the cell's centre. Seven cells holding 3.5
    // in total give level 0 and a wanted fraction of 0.5 here; a total of 1 gives level 0.5 and
    // wants this cell empty, a total of 6 wants it full.
    const float level = 0.7f - 0.2f * sum;
    float excess = ti - std::clamp(0.5f - level, 0.0f, 1.0f);
    // Motion holds back part of the excess, more so in emptier cells: with a = 0.5 and ti = 0.5
    // the factor is 0.625, and with a = 0 the whole excess may leave.
    if (ti < 1.0f) excess *= ti * ti * a + (1.0f - a);
    if (excess <= 0.0f) {
      stay();
      return;
    }
    float weight[6] = {};
    bool any = false;
    float total = 0.0f;
    for (int f = 0; f < 6; ++f) {
      const int64_t j = nb[f];
      if (isSolid(voxelFlags(g.voxels.data[j]))) continue;
      // The component of the surface normal towards neighbour f. At level 0 with the normal along
      // +x, the +x neighbour should be full, the -x one empty and the four others half full.
      const float c = f >= 3 ? n[f % 3] : -n[f % 3];
      const float tj = t[j];
      const float want = std::clamp(c - level + 0.5f, 0.0f, 1.0f) - tj;
      if (want >= 0.0f) {
        weight[f] = want;
      } else if (ti < tj) {
        continue;
      } else {
        // The neighbour already holds more than the surface gives it but no more than this cell,
        // so it is offered half the difference.
        weight[f] = (ti - tj) * 0.5f;
      }
      any = true;
      total += weight[f];
    }
    if (!any || total < 1e-6f) {
      stay();
      return;
    }
    // Neighbours share in proportion to their weights and get no more than the excess: weights 0.3
    // and 0.1 with an excess of 0.2 receive 0.15 and 0.05. What is kept and what is moved add up
    // to ti.
    const float moved = std::min(total, excess);
    keep(ti - moved);
    for (int f = 0; f < 6; ++f) {
      if (weight[f] > 0.0f) deposit(nb[f], weight[f] * moved / total);
    }
    return;
  }

  if (ti <= 1.0f) {
    const VT& gr = dest[i];
    // The 1e-5 keeps a zero gradient from dividing by zero; the direction is then zero too, and
    // pushLiquid leaves everything in place.
    const float glen = std::sqrt(gr.vx * gr.vx + gr.vy * gr.vy + gr.vz * gr.vz) + 1e-5f;
    const float n[3] = {gr.vx / glen, gr.vy / glen, gr.vz / glen};
    const float mass = ti * k;
    Vector rel = mass != 0.0f ? scaled(vi, 1.0f / mass) : Vector{0.0f, 0.0f, 0.0f};
    // Takes off the velocity that treatOpenFace gives to inflow at this position, so that liquid
    // moving along with the external wind counts as being at rest.
    if (loadFlags() & kExternalWind) {
      const Vec3i p = getVoxelCoords(i);
      const float* r = gridMotion[0];
      const float s = params.inertiaMultiplier;
      const float x = float(p.x), y = float(p.y), z = float(p.z);
      rel.x -= s * (x * r[0] + y * r[3] + z * r[6] + r[9]);
      rel.y -= s * (x * r[1] + y * r[4] + z * r[7] + r[10]);
      rel.z -= s * (x * r[2] + y * r[5] + z * r[8] + r[11]);
    }
    const float q = lengthSquared(rel) * dt * dt;
    const float h = q / (q + 0.1f);
    // The push grows with speed and shrinks with filling. With ti = 0.25, sharpness 1 and q = 0.1
    // it is 0.5 * 0.5 = 0.25 cells towards the fuller side; a full cell or one at rest is not
    // displaced.
    const float s = (1.0f - std::sqrt(ti)) * params.sharpness * h;
    const float d[3] = {n[0] * s, n[1] * s, n[2] * s};
    pushLiquid(cell, d, 1.0f);
    return;
  }

  // Overfull: up to half the excess spreads to the lower fluid neighbours.
  float c = 0.0f;
  bool any = false;
  for (int f = 0; f < 6; ++f) {
    const int64_t j = nb[f];
    if (isSolid(voxelFlags(g.voxels.data[j])) || !(t[j] < ti)) continue;
    any = true;
    c += ti - t[j];
  }
  if (!any || c <= 1e-6f) {
    stay();
    return;
  }
  // With ti = 1.4 and lower neighbours at 1.0 and 0.8, c is 1.0 and m is 0.2: the cell keeps 1.2
  // and the neighbours get 0.08 and 0.12. The second loop must repeat the first one's test
  // exactly, or the deposits would no longer add up to m.
  const float m = 0.5f * std::min(ti - 1.0f, c);
  keep(ti - m);
  for (int f = 0; f < 6; ++f) {
    const int64_t j = nb[f];
    if (isSolid(voxelFlags(g.voxels.data[j])) || !(t[j] < ti)) continue;
    deposit(j, (ti - t[j]) * m / c);
  }
}

// Viscosity kernel for one row. It changes velocities in place, including those of face and
// diagonal neighbours in other rows and slices, so it has to run under sweepSlicesPipelined, which
// orders rows that touch.
void FluidCoreGrid::relaxLiquidRow(FluidCoreBase* core, GridVoxelRef& cursor, int rowLength, int direction) {
  FluidCoreGrid& s = *static_cast<FluidCoreGrid*>(core);
  BaseGrid3D& g = *cursor.grid;
  BaseVoxel* voxels = g.voxels.data;
  const float* t = g.floatA.data;
  const bool wetting = (s.loadFlags() & kWetting) != 0;
  const float base = std::min(s.params.viscosity, 1.0f);
  const float nonNewtonian = s.params.nonNewtonian;
  const float stepDt = s.dt;
  constexpr float kDiagonal = 0.70710677f;
  // The next axis on the same side: -x, -y, -z in a circle, and likewise for the plus faces.
  static constexpr int kNext[6] = {1, 2, 0, 4, 5, 3};

  for (int n = 0; n < rowLength; ++n, cursor.index += direction) {
    const int64_t i = cursor.index;
    BaseVoxel& vi = voxels[i];
    const uint32_t fi = vi.flags;
    const bool fluid = !isSolid(fi);
    if (!fluid && !((fi & kOpenMask) && wetting)) continue;
    // Written as a negation so that a NaN fraction is skipped as well.
    if (!(t[i] >= 0.01f)) continue;
    float r = base;
    if (nonNewtonian > 1e-12f) {
      // Slow liquid relaxes less: when the squared distance per step equals nonNewtonian, the rate
      // is halved.
      const float q = (vi.vx * vi.vx + vi.vy * vi.vy + vi.vz * vi.vz) * stepDt * stepDt;
      r = r * q / (q + nonNewtonian);
    }
    // Relaxes the velocity difference of two cells along the unit vector u. With r = 0.25 and
    // components 4 and 0, d is 1 and they become 3 and 1. A solid partner keeps its velocity, so
    // the free cell takes twice the change and the difference shrinks equally. The sign of u
    // cancels, which lets minus and plus neighbours use the same vector.
    auto exchange = [&](int64_t p, int64_t q, const float u[3]) {
      BaseVoxel& vp = voxels[p];
      BaseVoxel& vq = voxels[q];
      const bool pFluid = !isSolid(vp.flags);
      const bool qFluid = !isSolid(vq.flags);
      const float d = r * ((vp.vx - vq.vx) * u[0] + (vp.vy - vq.vy) * u[1] + (vp.vz - vq.vz) * u[2]);
      if (qFluid) {
        if (pFluid) {
          vp.vx -= d * u[0], vp.vy -= d * u[1], vp.vz -= d * u[2];
          vq.vx += d * u[0], vq.vy += d * u[1], vq.vz += d * u[2];
        } else {
          vq.vx += 2.0f * d * u[0], vq.vy += 2.0f * d * u[1], vq.vz += 2.0f * d * u[2];
        }
      } else if (pFluid && wetting) {
        vp.vx -= 2.0f * d * u[0], vp.vy -= 2.0f * d * u[1], vp.vz -= 2.0f * d * u[2];
      }
    };
    int64_t nb[6];
    for (int f = 0; f < 6; ++f) {
      nb[f] = neighbourOf(g, i, f);
      float u[3] = {0.0f, 0.0f, 0.0f};
      u[f % 3] = 1.0f;
      exchange(i, nb[f], u);
    }
    for (int f = 0; f < 6; ++f) {
      const int64_t e = neighbourOf(g, nb[f], kNext[f]);
      if (e == i) continue;
      float u[3] = {0.0f, 0.0f, 0.0f};
      u[f % 3] += kDiagonal;
      u[kNext[f] % 3] += kDiagonal;
      exchange(i, e, u);
    }
    // Pairs two face neighbours of the cell with each other, covering the diagonals on which one
    // axis rises while the other falls; the loop above covers those on which both rise.
    for (int f = 0; f < 6; ++f) {
      float u[3] = {0.0f, 0.0f, 0.0f};
      u[f % 3] += kDiagonal;
      u[kNext[f] % 3] -= kDiagonal;
      exchange(nb[kNext[f]], nb[f], u);
    }
  }
}

namespace {

// Four running box sums of width 2r + 1 over `values` (stride floats per entry, n entries); padded with r
// zeros each side unless the line wraps.
void boxSmoothLine(float* values, int n, int stride, int r, bool wraps, std::vector<float>& a,
                   std::vector<float>& b) {
  const int pad = wraps ? 0 : r;
  const int length = n + 2 * pad;
  const float norm = 1.0f / float(2 * r + 1);
  for (int c = 0; c < stride; ++c) {
    // Clears the padding and whatever the previous component left behind.
    std::fill(a.begin(), a.end(), 0.0f);
    for (int k = 0; k < n; ++k) a[pad + k] = values[k * stride + c];
    auto at = [&](int m) {
      // The second modulo brings negative positions into range: -1 on a line of 10 becomes 9.
      if (wraps) return a[((m % length) + length) % length];
      return m >= 0 && m < length ? a[m] : 0.0f;
    };
    for (int pass = 0; pass < 4; ++pass) {
      float sum = 0.0f;
      for (int o = -r; o <= r; ++o) sum += at(o);
      for (int k = 0; k < length; ++k) {
        // Adds the entry that comes into the window and takes off the one that leaves, so the cost
        // per entry does not depend on r.
        if (k > 0) sum += at(k + r) - at(k - r - 1);
        b[k] = sum * norm;
      }
      std::swap(a, b);
    }
    // After each swap `a` holds the latest pass. What has spread into the padding is dropped here.
    for (int k = 0; k < n; ++k) values[k * stride + c] = a[pad + k];
  }
}

}  // namespace

// Shared by the vector and the scalar form: floats [first, first + stride) of each VT record.
static void smoothDestinationAxis(FluidCoreGrid& s, int thread, int radius, int axis, int first, int stride) {
  Grid3D& g = s.voxelGrid;
  const int n[3] = {g.nx, g.ny, g.nz};
  const int len = n[axis];
  int r = radius;
  // A short line limits the radius: 5 cells with radius 3 use radius 2. A line of one cell ends at
  // radius 0 and is left unchanged.
  if (len < 2 * r) r = len / 2;
  if (r <= 0) return;
  const bool wraps = g.wrapFaces != nullptr && (uint32_t(*g.wrapFaces) & (1u << axis));
  const int b = (axis + 1) % 3, c = (axis + 2) % 3;
  // Lines are dealt out by their position on axis b, so no two threads write the same line. Thread
  // -1 takes all of them.
  const int threads = thread < 0 ? 1 : s.getSimThreadCount();
  const int start = thread < 0 ? 0 : thread;
  const int64_t strides[3] = {1, g.strideY, g.strideZ};
  std::vector<float> line(size_t(len) * stride), a(size_t(len + 2 * r)), tmp(size_t(len + 2 * r));
  // A VT record is read as four floats: vx, vy and vz at 0 to 2, t at 3.
  float* base = reinterpret_cast<float*>(g.destinations.data);
  for (int pb = start; pb < n[b]; pb += threads) {
    for (int pc = 0; pc < n[c]; ++pc) {
      if (s.stopFlag.load(std::memory_order_relaxed) != 0) return;
      const int64_t origin = pb * strides[b] + pc * strides[c];
      for (int k = 0; k < len; ++k) {
        for (int m = 0; m < stride; ++m)
          line[k * stride + m] = base[(origin + k * strides[axis]) * 4 + first + m];
      }
      boxSmoothLine(line.data(), len, stride, r, wraps, a, tmp);
      for (int k = 0; k < len; ++k) {
        for (int m = 0; m < stride; ++m)
          base[(origin + k * strides[axis]) * 4 + first + m] = line[k * stride + m];
      }
    }
  }
}

void FluidCoreGrid::smoothVectorAxis(int thread, int radius, int axis) {
  smoothDestinationAxis(*this, thread, radius, axis, 0, 3);
}

void FluidCoreGrid::smoothScalarAxis(int thread, int radius, int axis) {
  smoothDestinationAxis(*this, thread, radius, axis, 3, 1);
}

// Each axis reads what other threads wrote along the one before, hence the meeting between axes.
// There is none after the last axis: the caller has to synchronise before reading neighbours.
void FluidCoreGrid::smoothScalarField(int thread, int radius) {
  for (int axis = 0; axis < 3; ++axis) {
    if (axis > 0 && syncPhase() != 0) return;
    smoothScalarAxis(thread, radius, axis);
  }
}

int FluidCoreGrid::liquidViscositySweeps(float viscosity, float stepDt) {
  if (!(viscosity > 0.001f)) return 0;
  // A viscosity beyond 1 relaxes no more than 1 does; the same bound keeps the count finite.
  const float v = std::min(viscosity, 1.0f);
  // The 1.01 keeps the divisor at 0.01 or more. With a step of 0.01, viscosity 0.5 gives 14 sweeps
  // and viscosity 1 gives 367; a short enough step truncates to none.
  return int((360.0f / (1.01f - v) + 720.0f) * stepDt);
}

// Every thread runs this method and must reach the same meetings in the same order. Each iteration
// splits velocity into air and liquid momentum, prepares the gradient if the push rule needs it,
// moves the liquid in the slab pass and turns momentum back into velocity.
void FluidCoreGrid::solveCondense(int thread) {
  Grid3D& g = voxelGrid;
  const int64_t total = getVoxelCount();
  // One thread changes the shared settings and sizes the buffer; the others wait at the meeting
  // below before they read either.
  if (thread <= 0) {
    params.reflectionOption = 2;
    if (params.strongSurface == 1) params.sharpness = 0.0f;
    if (!condensationVectors.setSize(total, nullptr, true)) {
      failAllocation("Allocation error during solveCondense()! Terminating...\n");
      return;
    }
  }
  if (syncPhase() != 0) return;
  int64_t begin, end;
  getThreadCells(thread, &begin, &end);
  auto stopped = [this] { return stopFlag.load(std::memory_order_relaxed) != 0; };
  BaseVoxel* voxels = g.voxels.data;
  float* t = g.floatA.data;
  VT* dest = g.destinations.data;
  const float k = params.liquidDensity;
  const bool pushRule = params.strongSurface == 0;

  // The slab pass: contiguous slabs of at least three slices, one barrier when half of each is done.
  const int threads = getSimThreadCount();
  const int me = thread < 0 ? 0 : thread;
  // With 14 slices on 4 threads h is 3 and the slabs are 0-3, 3-6, 6-9 and 9-14: the last thread
  // takes the remainder. On a small grid, threads beyond the last slice get an empty slab.
  const int h = std::max(3, g.nz / threads);
  const int zBegin = std::min(me * h, g.nz);
  const int zEnd = me == threads - 1 ? g.nz : std::min(zBegin + h, g.nz);
  const int64_t half = int64_t(g.nx) * g.ny * (zEnd - zBegin) / 2;
  auto slabPass = [&] {
    int64_t visited = 0;
    bool synced = false;
    for (int z = zBegin; z < zEnd && !stopped(); ++z) {
      for (int x = 0; x < g.nx; ++x) {
        for (int y = 0; y < g.ny; ++y) {
          if (!synced && visited >= half) {
            if (synchronizer != nullptr) synchronizer->syncThreads();
            synced = true;
          }
          ++visited;
          condenseCell({&g, x + y * g.strideY + z * g.strideZ});
        }
      }
    }
    // Each thread must join the half-way meeting exactly once per pass. One with an empty slab, or
    // stopped before its half, joins here; otherwise the rest would wait for it.
    if (!synced && synchronizer != nullptr) synchronizer->syncThreads();
  };

  for (int iteration = 0; iteration < params.liquidSteps; ++iteration) {
    if (syncPhase() != 0) return;
    for (int64_t i = begin; i < end && !stopped(); ++i) {
      // Solid cells are skipped further down, so their zero gradient has to be set here before the
      // smoothing reads it.
      if (pushRule) dest[i].vx = dest[i].vy = dest[i].vz = 0.0f;
      dest[i].t = 0.0f;
      BaseVoxel& v = voxels[i];
      if (isSolid(v.flags)) continue;
      // The air's momentum stays in the cell as the start of the sum, while the liquid's goes into
      // the voxel for condenseCell to move. With t = 0.25 and k = 3 both parts are 0.75 v, and
      // their sum 1.5 v matches the mass (k - 1) t + 1 = 1.5 used for the way back.
      const float air = 1.0f - t[i], liquid = k * t[i];
      condensationVectors.data[i] = {v.vx * air, v.vy * air, v.vz * air};
      v.vx *= liquid, v.vy *= liquid, v.vz *= liquid;
    }
    if (syncPhase() != 0) return;
    if (pushRule) {
      for (int64_t i = begin; i < end && !stopped(); ++i) {
        if (isSolid(voxels[i].flags)) continue;
        const Vector grad = temperatureGradient({&g, i});
        dest[i].vx = grad.x, dest[i].vy = grad.y, dest[i].vz = grad.z;
      }
      if (syncPhase() != 0) return;
      if (params.liquidAdvection != 0) {
        for (int axis = 0; axis < 3; ++axis) {
          if (axis > 0 && syncPhase() != 0) return;
          smoothVectorAxis(thread, params.liquidAdvection, axis);
        }
      }
      if (syncPhase() != 0) return;
    }
    slabPass();
    if (syncPhase() != 0) return;
    for (int64_t i = begin; i < end && !stopped(); ++i) {
      const float ti = dest[i].t;
      t[i] = ti;
      // Liquid beyond a full cell asks for divergence in the conservation solve, limited to one
      // cell volume per iteration.
      if (params.advectionType == 2 && ti > 1.0f && dt != 0.0f)
        g.floatB.data[i] += std::min(ti - 1.0f, 1.0f) / dt;
      // The factor runs from 0 in an empty cell to 1 at half full, so it has no jump there. It is
      // applied in the first iteration alone, since repeating it would compound.
      if (iteration == 0 && ti < 0.5f && g.extraFloat.count > i) g.extraFloat.data[i] *= 2.0f * ti;
      dest[i].t = std::sqrt(dest[i].vx * dest[i].vx + dest[i].vy * dest[i].vy + dest[i].vz * dest[i].vz);
      BaseVoxel& v = voxels[i];
      if (isSolid(v.flags)) continue;
      // Momentum over mass ((k - 1) t + 1): with a liquid lighter than air an overfull cell can bring the
      // mass to zero or below, and then the liquid's own mass k t stands in for it.
      float mass = (k - 1.0f) * ti + 1.0f;
      if (!(mass > 1e-6f)) mass = std::max(k * ti, 1e-6f);
      const Vector& m = condensationVectors.data[i];
      v.vx = m.x / mass, v.vy = m.y / mass, v.vz = m.z / mass;
    }
  }
  if (syncPhase() != 0) return;
  // The meeting above comes first because other threads may still be reading this buffer in their
  // last loop.
  if (thread <= 0) condensationVectors.freeMem();

  // All threads compute the same count from shared values, so they enter or skip the pipelined
  // sweep together.
  const int sweeps = liquidViscositySweeps(params.viscosity, dt);
  const int sweepThread = thread < 0 ? 0 : thread;
  if (sweeps > 0 && sweepSlicesPipelined(sweepThread, stats.stepCount % 2, relaxLiquidRow, sweeps) != 0)
    return;
  if (syncPhase() != 0) return;

  if (params.surfaceTension > 0.01f) {
    // Capping at 1 keeps overfull cells from showing up as a surface inside the liquid.
    for (int64_t i = begin; i < end && !stopped(); ++i) dest[i].t = std::min(t[i], 1.0f);
    if (syncPhase() != 0) return;
    smoothScalarField(thread, 1);
    if (syncPhase() != 0) return;
    for (int64_t i = begin; i < end && !stopped(); ++i) {
      BaseVoxel& v = voxels[i];
      const float ti = t[i];
      if (isSolid(v.flags) || !(ti >= 0.01f)) continue;
      const float gr[3] = {dest[neighbourOf(g, i, 3)].t - dest[neighbourOf(g, i, 0)].t,
                           dest[neighbourOf(g, i, 4)].t - dest[neighbourOf(g, i, 1)].t,
                           dest[neighbourOf(g, i, 5)].t - dest[neighbourOf(g, i, 2)].t};
      const float g2 = gr[0] * gr[0] + gr[1] * gr[1] + gr[2] * gr[2];
      if (!(g2 > 1e-12f)) continue;
      float s = dt;
      if (ti < 1.0f) s *= ti;
      // Scales by the gradient's length over the sum of its absolute components: 1 along an axis,
      // 0.5 / 0.7 or about 0.71 for (0.3, 0.4, 0). The check on g2 above rules out a zero divisor.
      if (allOpen(v.flags)) s = std::sqrt(g2) * s / (std::fabs(gr[0]) + std::fabs(gr[1]) + std::fabs(gr[2]));
      s *= params.surfaceTension * 10000.0f;
      v.vx += s * gr[0], v.vy += s * gr[1], v.vz += s * gr[2];
    }
    syncPhase();
  }
}
