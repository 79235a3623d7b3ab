// The conservation solve of the grid solver's step: drives the divergence of the cell velocities towards the
// discharge that sources and combustion ask for (channel 12), honouring solid cells, walls, open and wrapping
// faces, a liquid's density ratio and optional mass weights; also runs the operators of the conservation
// phase and the inflow through open grid faces.
//
// Every pass gives the same bits for any thread count: cell kernels write only their own cell (method 2's
// exchange gathers what its neighbours send instead of scattering into them), the row kernels that push into
// neighbours run under the pipelined sweep, whose dependencies order every pair of touching rows as a single
// thread would, and the conjugate gradient's reductions go through per-slice sums added in slice order.
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "kyxutils/Log.h"
#include "sim/core/solver/FluidCoreOperator.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/GridLanes.h"

namespace {

constexpr int kSmoke = 2;
constexpr int kFuel = 10;
constexpr float kMinMassWeight = 1e-6f;
constexpr float kNoWeightFactor = 100000.0f;
constexpr double kResidualLimit = 0.001;
// Whether the processor asks for lines for writing (PREFETCHW: CPUID 0x80000001, ECX bit 8).
bool prefetchesForWrite() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool supported = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(0x80000001, &a, &b, &c, &d) != 0 && (c & (1u << 8)) != 0;
  }();
  return supported;
#else
  return false;
#endif
}

// Asks for the line of p for writing; only where prefetchesForWrite. (The prefetch builtin asks for reading
// unless the whole build targets such a processor.)
inline void prefetchForWrite(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p, 1, 3);
#endif
}

// Cells per block of the passes the threads claim in blocks.
constexpr int64_t kClaimBlock = 8192;

inline int opposite(int d) {
  return d < 3 ? d + 3 : d - 3;
}

inline bool isOpen(uint32_t cellFlags, int d) {
  return (cellFlags & (1u << (FluidCoreGrid::kOpenShift + d))) != 0;
}

inline float& component(BaseVoxel& v, int axis) {
  return axis == 0 ? v.vx : axis == 1 ? v.vy : v.vz;
}

inline float clampWeight(float t) {
  return t < kMinMassWeight ? kMinMassWeight : t;
}

// The arrays a conservation kernel works on.
struct CellArrays {
  BaseGrid3D* grid;
  BaseVoxel* voxels;
  float* t;  // channel 1: temperature, or the liquid's mass weight during the pass
  float* d;  // channel 12: discharge
  float* p;  // channel 13: pressure or divergence buffer
  VT* vt;
  const int64_t* offsets;
  // The grid's closed sides (jammed, not wrapping), as face bits.
  uint32_t walls;
};

inline CellArrays arraysOf(Grid3D& g) {
  const uint32_t jammed = g.jammedFaces != nullptr ? uint32_t(*g.jammedFaces) : 0u;
  const uint32_t wrap = g.wrapFaces != nullptr ? uint32_t(*g.wrapFaces) : 0u;
  return {&g,
          g.voxels.data,
          g.floatA.data,
          g.floatB.data,
          g.extraFloat.data,
          g.destinations.data,
          g.neighbourOffset,
          jammed & ~wrap & 0x3fu};
}

inline int64_t neighbour(const CellArrays& a, int64_t i, int d) {
  return FluidCoreGrid::neighbourOf(*a.grid, i, d);
}

// The central divergence of an interior cell, its neighbours at the offsets o0 .. o5 (kept in registers by
// the loops that call it once per cell).
__attribute__((always_inline)) inline float interiorDivergence(const BaseVoxel* v, int64_t i, int64_t o0,
                                                               int64_t o1, int64_t o2, int64_t o3, int64_t o4,
                                                               int64_t o5) {
  return v[i + o0].vx + v[i + o1].vy + v[i + o2].vz - v[i + o3].vx - v[i + o4].vy - v[i + o5].vz;
}

// The faces of a cell that lie on a closed side of the grid (jammed, not wrapping). There the neighbour rule
// gives the cell itself, as on an open side, where the cell's own velocity stands for the outflow; behind a
// closed side is a wall at rest, whose normal velocity is zero. Read as the cell's own, the wall would pass
// any stream that meets it: a uniform flow into a closed side has no divergence, and a plume in a closed box
// pumps ever more gas against its lid.
inline uint32_t wallFaces(const CellArrays& a, uint32_t cellFlags) {
  return (cellFlags >> FluidCoreGrid::kFaceShift) & a.walls;
}

// The normal velocity across face d of a cell that is not interior: the neighbour's component along d's
// axis, or the wall's zero.
inline float normalAcross(const CellArrays& a, int64_t n, int d, uint32_t walls) {
  if ((walls >> d) & 1u) return 0.0f;
  const BaseVoxel& v = a.voxels[n];
  const int axis = d % 3;
  return axis == 0 ? v.vx : axis == 1 ? v.vy : v.vz;
}

inline float centralDivergence(const CellArrays& a, int64_t i) {
  const BaseVoxel* v = a.voxels;
  if (v[i].flags & FluidCoreGrid::kInterior) {
    const int64_t* o = a.offsets;
    return interiorDivergence(v, i, o[0], o[1], o[2], o[3], o[4], o[5]);
  }
  const uint32_t walls = wallFaces(a, v[i].flags);
  return normalAcross(a, neighbour(a, i, 0), 0, walls) + normalAcross(a, neighbour(a, i, 1), 1, walls) +
         normalAcross(a, neighbour(a, i, 2), 2, walls) - normalAcross(a, neighbour(a, i, 3), 3, walls) -
         normalAcross(a, neighbour(a, i, 4), 4, walls) - normalAcross(a, neighbour(a, i, 5), 5, walls);
}

// Behind a closed side lies a wall at rest, as a solid layer outside the grid would be: the cell's velocity
// across it is the wall's, zero. A solid neighbour's own relaxation drives it there; the wall's has nothing
// else to move, so it sets it at once, every time the cell is relaxed. The forward kernels' own components
// are those of the cell's minus faces: only the low sides' are velocities across a wall.
template <bool kOwnMinusFaces>
inline void stopAtWalls(const CellArrays& a, int64_t i, uint32_t f) {
  if (FluidCoreGrid::isSolid(f)) return;
  uint32_t walls = wallFaces(a, f);
  if (kOwnMinusFaces) walls &= 0x7u;
  if (walls == 0) return;
  BaseVoxel& v = a.voxels[i];
  if (walls & 0x9u) v.vx = 0.0f;
  if (walls & 0x12u) v.vy = 0.0f;
  if (walls & 0x24u) v.vz = 0.0f;
}

// Face velocities: the cell's own components are those of its minus faces, a wall's are zero.
inline float forwardDivergence(const CellArrays& a, int64_t i) {
  const BaseVoxel* v = a.voxels;
  if (v[i].flags & FluidCoreGrid::kInterior) {
    const int64_t* o = a.offsets;
    return v[i].vx + v[i].vy + v[i].vz - v[i + o[3]].vx - v[i + o[4]].vy - v[i + o[5]].vz;
  }
  const uint32_t walls = wallFaces(a, v[i].flags);
  return normalAcross(a, i, 0, walls) + normalAcross(a, i, 1, walls) + normalAcross(a, i, 2, walls) -
         normalAcross(a, neighbour(a, i, 3), 3, walls) - normalAcross(a, neighbour(a, i, 4), 4, walls) -
         normalAcross(a, neighbour(a, i, 5), 5, walls);
}

inline float speed(const BaseVoxel& v) {
  return std::sqrt(v.vx * v.vx + v.vy * v.vy + v.vz * v.vz);
}

// 1 + (a - a s / (s + 200)) s / (s + 50) for the cell's speed s.
inline float speedFactor(const BaseVoxel& v, float a) {
  if (a == 0.0f) return 1.0f;
  const float s = speed(v);
  return 1.0f + (a - a * s / (s + 200.0f)) * s / (s + 50.0f);
}

// The numerator of a cell's relaxation factor in the set-up of a method.
inline float relaxOmega(int method, int option) {
  return method == 2 || method == 3 ? 0.95f : option == 1 ? 2.0f : 1.75f;
}

// pushValue on a cell that is not interior, its neighbours given. Each direction has its own component, so
// that no store waits for an address picked at run time: such cells fill whole boundary slices, and the first
// and last slice of a sweep set the pace of the slices behind them.
template <bool kWeighted>
inline void pushAcross(const CellArrays& a, int64_t i, uint32_t f, const int64_t (&n)[6], float e) {
  BaseVoxel* v = a.voxels;
  auto across = [&](int d) { return isOpen(f, d) && n[d] != i; };
  auto share = [&](int d) { return kWeighted ? e * a.t[n[d]] : e; };
  if (across(0)) v[n[0]].vx -= share(0);
  if (across(1)) v[n[1]].vy -= share(1);
  if (across(2)) v[n[2]].vz -= share(2);
  if (across(3)) v[n[3]].vx += share(3);
  if (across(4)) v[n[4]].vy += share(4);
  if (across(5)) v[n[5]].vz += share(5);
}

// Subtracts e w from the minus neighbours' and adds it to the plus neighbours' component along each open
// face; w is 1 or, with weights, the receiving cell's mass weight.
template <bool kWeighted>
inline void pushValue(const CellArrays& a, int64_t i, float e) {
  BaseVoxel* v = a.voxels;
  const uint32_t f = v[i].flags;
  if (f & FluidCoreGrid::kInterior) {
    const int64_t* o = a.offsets;
    const int64_t n0 = i + o[0], n1 = i + o[1], n2 = i + o[2], n3 = i + o[3], n4 = i + o[4], n5 = i + o[5];
    if (kWeighted) {
      v[n0].vx -= e * a.t[n0];
      v[n1].vy -= e * a.t[n1];
      v[n2].vz -= e * a.t[n2];
      v[n3].vx += e * a.t[n3];
      v[n4].vy += e * a.t[n4];
      v[n5].vz += e * a.t[n5];
    } else {
      v[n0].vx -= e;
      v[n1].vy -= e;
      v[n2].vz -= e;
      v[n3].vx += e;
      v[n4].vy += e;
      v[n5].vz += e;
    }
    return;
  }
  int64_t n[6];
  FluidCoreGrid::neighboursOf(*a.grid, i, f, n);
  pushAcross<kWeighted>(a, i, f, n, e);
}

// The forward-difference update: the cell's own component for each open minus face, the plus neighbour's for
// each open plus face.
template <bool kWeighted>
inline void pushForward(const CellArrays& a, int64_t i, float e) {
  BaseVoxel* v = a.voxels;
  const uint32_t f = v[i].flags;
  const float own = kWeighted ? e * a.t[i] : e;
  if (f & FluidCoreGrid::kInterior) {
    const int64_t* o = a.offsets;
    const int64_t n3 = i + o[3], n4 = i + o[4], n5 = i + o[5];
    v[i].vx -= own;
    v[i].vy -= own;
    v[i].vz -= own;
    v[n3].vx += kWeighted ? e * a.t[n3] : e;
    v[n4].vy += kWeighted ? e * a.t[n4] : e;
    v[n5].vz += kWeighted ? e * a.t[n5] : e;
    return;
  }
  const uint32_t walls = wallFaces(a, f);
  for (int d = 0; d < 3; ++d) {
    if (isOpen(f, d) && !((walls >> d) & 1u)) component(v[i], d) -= own;
  }
  for (int d = 3; d < 6; ++d) {
    if (!isOpen(f, d) || ((walls >> d) & 1u)) continue;
    const int64_t n = neighbour(a, i, d);
    component(v[n], d - 3) += kWeighted ? e * a.t[n] : e;
  }
}

// A velocity component of cell n as the set-up reads it. With staggering, solid cells move velocities among
// themselves in the set-up; every cell then reads its neighbours' velocities as they were before it (kept in
// VT f1 .. f3), so that the result does not depend on the order in which cells are set up.
inline float setUpVelocity(const CellArrays& a, int64_t n, int axis, bool staggered) {
  if (staggered) return axis == 0 ? a.vt[n].vy : axis == 1 ? a.vt[n].vz : a.vt[n].t;
  const BaseVoxel& v = a.voxels[n];
  return axis == 0 ? v.vx : axis == 1 ? v.vy : v.vz;
}

// A free cell with every face closed takes the mean of its six neighbours' velocities.
inline void setClosedCellMean(const CellArrays& a, int64_t i, bool staggered) {
  float sx = 0.0f, sy = 0.0f, sz = 0.0f;
  for (int d = 0; d < 6; ++d) {
    const int64_t n = neighbour(a, i, d);
    sx += setUpVelocity(a, n, 0, staggered);
    sy += setUpVelocity(a, n, 1, staggered);
    sz += setUpVelocity(a, n, 2, staggered);
  }
  BaseVoxel& v = a.voxels[i];
  v.vx = sx / 6.0f;
  v.vy = sy / 6.0f;
  v.vz = sz / 6.0f;
}

inline bool isClosedFree(uint32_t cellFlags) {
  return !FluidCoreGrid::isSolid(cellFlags) && !(cellFlags & FluidCoreGrid::kOpenMask);
}

// The central kernel on a cell that is not interior, the neighbour rule taken once per direction for the
// divergence and the push alike (the cells and sums of centralDivergence and pushValue). Kept out of the row
// kernels' loops, which it would crowd for the few cells that need it.
template <bool kWeighted>
__attribute__((noinline)) void relaxBoundaryCentral(const CellArrays& a, int64_t i, uint32_t f) {
  int64_t n[6];
  FluidCoreGrid::neighboursOf(*a.grid, i, f, n);
  const VT& w = a.vt[i];
  const uint32_t walls = wallFaces(a, f);
  const float div = normalAcross(a, n[0], 0, walls) + normalAcross(a, n[1], 1, walls) +
                    normalAcross(a, n[2], 2, walls) - normalAcross(a, n[3], 3, walls) -
                    normalAcross(a, n[4], 4, walls) - normalAcross(a, n[5], 5, walls);
  pushAcross<kWeighted>(a, i, f, n, (div + w.vy + w.vz) * w.vx);
}

// One cell of a row kernel. kMode: 0 central, 1 central buffered, 2 forward, 3 forward buffered,
// 4 precomputed. The central kernel finds the cell's discharge in its VT record's vz (copied there with the
// source term), so that each sweep reads one array fewer.
template <int kMode, bool kWeighted>
inline void relaxCell(const CellArrays& a, int64_t i, uint32_t f) {
  VT& w = a.vt[i];
  if (kMode == 0) {
    pushValue<kWeighted>(a, i, (centralDivergence(a, i) + w.vy + w.vz) * w.vx);
  } else if (kMode == 1) {
    a.p[i] = (centralDivergence(a, i) + w.vy + a.p[i]) * 0.5f;
    pushValue<kWeighted>(a, i, (a.p[i] + a.d[i]) * w.vx);
  } else if (kMode == 2) {
    if (FluidCoreGrid::isSolid(f)) return;
    pushForward<kWeighted>(a, i, (forwardDivergence(a, i) + w.vy + a.d[i]) * w.vx);
  } else if (kMode == 3) {
    if (FluidCoreGrid::isSolid(f)) return;
    a.p[i] = (forwardDivergence(a, i) + w.vy + a.p[i]) * 0.5f;
    pushForward<kWeighted>(a, i, (a.p[i] + a.d[i]) * w.vx);
  } else {
    pushValue<kWeighted>(a, i, (a.d[i] + w.vy) * w.vx);
  }
}

// A cell that is not interior: the walls of closed sides first, then its kernel through the neighbour rule.
// Out of line, so that the row kernels' loops hold only the interior cells' arithmetic.
template <int kMode, bool kWeighted>
__attribute__((noinline)) void relaxBoundaryCell(const CellArrays& a, int64_t i, uint32_t f) {
  stopAtWalls<kMode == 2 || kMode == 3>(a, i, f);
  if constexpr (kMode == 0) {
    relaxBoundaryCentral<kWeighted>(a, i, f);
  } else {
    relaxCell<kMode, kWeighted>(a, i, f);
  }
}

// The cells of kRows rows (1, or the two rows of a pair from the sweep, the second `second` cells after the
// first), the same arithmetic as relaxCell: most cells are interior, and for them the neighbour offsets stay
// in registers and nothing is called; the others go through relaxCell and the neighbour rule. A cell touches
// the row beside it in its slice only in its own column, and the rows the sweep pairs across slices not at
// all, so a pair is taken column by column, the first row's cell first, with a single row's bits: a row
// alone is one chain of dependent additions (each cell reads what the cell two before pushed), and the
// second row's chain runs beside it.
template <int kMode, bool kWeighted, int kRows>
void relaxRows(FluidCoreGrid* core, GridVoxelRef& cursor, int64_t second, int rowLength, int direction) {
  const CellArrays a = arraysOf(core->voxelGrid);
  BaseVoxel* v = a.voxels;
  const float* t = a.t;
  const int64_t o0 = a.offsets[0], o1 = a.offsets[1], o2 = a.offsets[2], o3 = a.offsets[3], o4 = a.offsets[4],
                o5 = a.offsets[5];
  const uint64_t* plain = kMode == 0 ? core->relaxPlain : nullptr;
  const float plainFactor = core->relaxPlainFactor;
  auto cell = [&](int64_t i) __attribute__((always_inline)) {
    const uint32_t f = v[i].flags;
    if (!(f & FluidCoreGrid::kOpenMask)) return;
    if (!(f & FluidCoreGrid::kInterior)) {
      relaxBoundaryCell<kMode, kWeighted>(a, i, f);
      return;
    }
    const VT& w = a.vt[i];
    if (kMode <= 1 || kMode == 4) {
      float e;
      if (kMode == 4) {
        e = (a.d[i] + w.vy) * w.vx;
      } else {
        const float div = interiorDivergence(v, i, o0, o1, o2, o3, o4, o5);
        if (kMode == 0) {
          if (!kWeighted && plain != nullptr && ((plain[i >> 6] >> (i & 63)) & 1) != 0) {
            e = (div + 0.0f) * plainFactor;
          } else {
            e = (div + w.vy + w.vz) * w.vx;
          }
        } else {
          a.p[i] = (div + w.vy + a.p[i]) * 0.5f;
          e = (a.p[i] + a.d[i]) * w.vx;
        }
      }
      const int64_t n0 = i + o0, n1 = i + o1, n2 = i + o2, n3 = i + o3, n4 = i + o4, n5 = i + o5;
      if (kWeighted) {
        v[n0].vx -= e * t[n0];
        v[n1].vy -= e * t[n1];
        v[n2].vz -= e * t[n2];
        v[n3].vx += e * t[n3];
        v[n4].vy += e * t[n4];
        v[n5].vz += e * t[n5];
      } else {
        v[n0].vx -= e;
        v[n1].vy -= e;
        v[n2].vz -= e;
        v[n3].vx += e;
        v[n4].vy += e;
        v[n5].vz += e;
      }
    } else {
      if (FluidCoreGrid::isSolid(f)) return;
      const int64_t n3 = i + o3, n4 = i + o4, n5 = i + o5;
      const float div = v[i].vx + v[i].vy + v[i].vz - v[n3].vx - v[n4].vy - v[n5].vz;
      float e;
      if (kMode == 2) {
        e = (div + w.vy + a.d[i]) * w.vx;
      } else {
        a.p[i] = (div + w.vy + a.p[i]) * 0.5f;
        e = (a.p[i] + a.d[i]) * w.vx;
      }
      const float own = kWeighted ? e * t[i] : e;
      v[i].vx -= own;
      v[i].vy -= own;
      v[i].vz -= own;
      v[n3].vx += kWeighted ? e * t[n3] : e;
      v[n4].vy += kWeighted ? e * t[n4] : e;
      v[n5].vz += kWeighted ? e * t[n5] : e;
    }
  };
  int64_t i = cursor.index;
  // The work records of the cells at the ends of a row (faces of the grid) are read alone, a cache miss
  // each: they are asked for ahead, for these rows and, in their slices, as many rows on (without, a pair of
  // rows ran slower than the two rows alone, both chains waiting on the misses together).
  {
    const int64_t step = int64_t(direction) * rowLength, end = step - direction;
    const int64_t cells = core->voxelGrid.voxels.count;
    for (int r = 0; r < kRows; ++r) {
      const int64_t first = i + r * second, later = first + kRows * step;
      if (first + end >= 0 && first + end < cells) __builtin_prefetch(a.vt + first + end);
      if (later >= 0 && later < cells) __builtin_prefetch(a.vt + later);
      if (later + end >= 0 && later + end < cells) __builtin_prefetch(a.vt + later + end);
    }
    // The lines of the next slice's row that each row's cells push into were written last by another core
    // (the thread of that slice's lane in the sweep before): asked for writing one row ahead, they arrive
    // owned, where the cells' read of them would first fetch a shared copy and their push then wait for the
    // other copies to go.
    if (core->relaxWriteAhead) {
      constexpr int64_t kCellsPerLine = std::max<int64_t>(1, 64 / int64_t(sizeof(BaseVoxel)));
      for (int r = 0; r < kRows; ++r) {
        const int64_t ahead = i + r * second + step + (direction > 0 ? o5 : o2);
        const int64_t lo = direction > 0 ? ahead : ahead - (rowLength - 1), hi = lo + rowLength;
        if (lo >= 0 && hi <= cells)
          for (int64_t c = lo; c < hi; c += kCellsPerLine) prefetchForWrite(v + c);
      }
    }
  }
  for (int k = 0; k < rowLength; ++k, i += direction) {
    cell(i);
    if constexpr (kRows == 2) cell(i + second);
  }
  cursor.index = i;
}

template <int kMode, int kRows>
void relaxRowsDispatch(FluidCoreBase* core, GridVoxelRef& cursor, int64_t second, int rowLength,
                       int direction) {
  FluidCoreGrid* grid = static_cast<FluidCoreGrid*>(core);
  if (grid->conservationWeighted()) {
    relaxRows<kMode, true, kRows>(grid, cursor, second, rowLength, direction);
  } else {
    relaxRows<kMode, false, kRows>(grid, cursor, second, rowLength, direction);
  }
}

template <int kMode>
void relaxRowDispatch(FluidCoreBase* core, GridVoxelRef& cursor, int rowLength, int direction) {
  relaxRowsDispatch<kMode, 1>(core, cursor, 0, rowLength, direction);
}

// Method 2's potential exchange (f2 the potential, f3 its next value, f0 the factor, f1 the source) for
// cell i: what the cell sends along its open faces when free, and what its free neighbours send to it.
template <bool kWeighted>
void exchangeCell(const CellArrays& a, int64_t i) {
  const BaseVoxel* v = a.voxels;
  const uint32_t f = v[i].flags;
  VT& c = a.vt[i];
  float next = c.t;
  if (!FluidCoreGrid::isSolid(f)) {
    next += c.vy;
    for (int d = 0; d < 6; ++d) {
      if (!isOpen(f, d)) continue;
      const int64_t n = neighbour(a, i, d);
      if (n == i) continue;
      float g = c.vz - a.vt[n].vz;
      if (g > 0.0f) {
        g *= c.vx;
        if (kWeighted) g *= a.t[n];
        next -= g;
      }
    }
  }
  for (int d = 0; d < 6; ++d) {
    const int64_t m = neighbour(a, i, d);
    if (m == i) continue;
    const uint32_t mf = v[m].flags;
    const int back = opposite(d);
    if (FluidCoreGrid::isSolid(mf) || !isOpen(mf, back) || neighbour(a, m, back) != i) continue;
    float g = a.vt[m].vz - c.vz;
    if (g > 0.0f) {
      g *= a.vt[m].vx;
      if (kWeighted) g *= a.t[i];
      next += g;
    }
  }
  c.t = next;
}

// Method 2's velocity correction of a free cell from the potential differences across its open faces.
template <bool kWeighted>
void correctCell(const CellArrays& a, int64_t i) {
  BaseVoxel& v = a.voxels[i];
  const uint32_t f = v.flags;
  if (FluidCoreGrid::isSolid(f)) return;
  VT& c = a.vt[i];
  c.t += c.vy;
  for (int d = 0; d < 6; ++d) {
    if (!isOpen(f, d)) continue;
    const int64_t n = neighbour(a, i, d);
    if (n == i) continue;
    float g = c.vz - a.vt[n].vz;
    if (g > 0.0f) {
      g *= c.vx;
      if (kWeighted) g *= a.t[n];
      if (d < 3) {
        component(v, d) -= g;
      } else {
        component(v, d - 3) += g;
      }
    }
  }
}

// The conjugate gradient's search value of a cell: residual plus beta times the last direction.
inline float searchValue(const VT& c, float beta) {
  return c.vx + beta * c.t;
}

}  // namespace

float FluidCoreGrid::negCentralDivergence(const GridVoxelRef& cell) {
  return centralDivergence(arraysOf(voxelGrid), cell.index);
}

float FluidCoreGrid::negForwardDivergence(const GridVoxelRef& cell) {
  return forwardDivergence(arraysOf(voxelGrid), cell.index);
}

float FluidCoreGrid::speedScaledDivergence(const GridVoxelRef& cell) {
  const float a = params.velocityVorticity != 0 ? 0.1f * std::clamp(params.lowVorticity, 0.0f, 1.0f) : 0.0f;
  const CellArrays arrays = arraysOf(voxelGrid);
  return centralDivergence(arrays, cell.index) * speedFactor(arrays.voxels[cell.index], a);
}

void FluidCoreGrid::relaxCentral(FluidCoreBase* core, GridVoxelRef& cursor, int rowLength, int direction) {
  relaxRowDispatch<0>(core, cursor, rowLength, direction);
}

void FluidCoreGrid::relaxCentralBuffered(FluidCoreBase* core, GridVoxelRef& cursor, int rowLength,
                                         int direction) {
  relaxRowDispatch<1>(core, cursor, rowLength, direction);
}

void FluidCoreGrid::relaxForward(FluidCoreBase* core, GridVoxelRef& cursor, int rowLength, int direction) {
  relaxRowDispatch<2>(core, cursor, rowLength, direction);
}

void FluidCoreGrid::relaxForwardBuffered(FluidCoreBase* core, GridVoxelRef& cursor, int rowLength,
                                         int direction) {
  relaxRowDispatch<3>(core, cursor, rowLength, direction);
}

void FluidCoreGrid::relaxPrecomputed(FluidCoreBase* core, GridVoxelRef& cursor, int rowLength,
                                     int direction) {
  relaxRowDispatch<4>(core, cursor, rowLength, direction);
}

FluidCoreBase::RowPairCallback FluidCoreGrid::relaxPairKernel(RowCallback rowKernel) {
  if (rowKernel == relaxCentral) return relaxRowsDispatch<0, 2>;
  if (rowKernel == relaxCentralBuffered) return relaxRowsDispatch<1, 2>;
  if (rowKernel == relaxForward) return relaxRowsDispatch<2, 2>;
  if (rowKernel == relaxForwardBuffered) return relaxRowsDispatch<3, 2>;
  if (rowKernel == relaxPrecomputed) return relaxRowsDispatch<4, 2>;
  return nullptr;
}

void FluidCoreGrid::exchangeUniform(const GridVoxelRef& cell) {
  exchangeCell<false>(arraysOf(voxelGrid), cell.index);
}

void FluidCoreGrid::exchangeWeighted(const GridVoxelRef& cell) {
  exchangeCell<true>(arraysOf(voxelGrid), cell.index);
}

void FluidCoreGrid::correctUniform(const GridVoxelRef& cell) {
  correctCell<false>(arraysOf(voxelGrid), cell.index);
}

void FluidCoreGrid::correctWeighted(const GridVoxelRef& cell) {
  correctCell<true>(arraysOf(voxelGrid), cell.index);
}

namespace {

// Whether the cell set-up of a method clamps a cell's mass weight (it does unless it stops before that).
inline bool clampsWeight(uint32_t f, int method) {
  if (method == 4) return false;
  if (!FluidCoreGrid::isSolid(f)) return true;
  return !(method == 1 || (method == 0 && !(f & FluidCoreGrid::kOpenMask)));
}

}  // namespace

void FluidCoreGrid::prepareConservationCell(const GridVoxelRef& cell, int method, int option) {
  prepareConservationCell(cell.index, method, option, false);
}

bool FluidCoreGrid::prepareConservationCell(int64_t i, int method, int option, bool keepClosedVelocity) {
  const CellArrays a = arraysOf(voxelGrid);
  BaseVoxel& v = a.voxels[i];
  const uint32_t f = v.flags;
  const bool free = !isSolid(f);
  const bool staggered = (loadFlags() & kStaggeredConservation) != 0;
  auto neighbourVelocity = [&](int64_t n, int axis) { return setUpVelocity(a, n, axis, staggered); };

  if (free && method >= 2) {
    static constexpr int kOrder[6] = {3, 4, 5, 0, 1, 2};
    for (int d : kOrder) {
      if (!isOpen(f, d)) component(v, d % 3) = neighbourVelocity(neighbour(a, i, d), d % 3);
    }
    stopAtWalls<false>(a, i, f);
    if (method == 4) return false;
  }
  if (!free && (method == 1 || method == 4 || (method == 0 && !(f & kOpenMask)))) return false;

  const bool weighted = conservationWeighted();
  // Neighbouring cells set up on other threads read this weight meanwhile (weightOf): relaxed atomic access,
  // and they compute the clamped value themselves, so either value they see gives the same result.
  if (weighted) {
    std::atomic_ref<float> own(a.t[i]);
    own.store(clampWeight(own.load(std::memory_order_relaxed)), std::memory_order_relaxed);
  }
  if (option == 2) {
    a.p[i] += a.d[i];
    a.d[i] += 0.5f * a.p[i];
  }
  VT& w = a.vt[i];
  if (free && !(f & kOpenMask)) {
    w.vx = 1.0f / 6.0f;
    if (!keepClosedVelocity) setClosedCellMean(a, i, staggered);
    return true;
  }

  const bool interior = (f & kInterior) != 0;
  if (staggered && !interior) {
    for (int d = 0; d < 3; ++d) {
      if (!isOpen(f, d)) component(v, d) = neighbourVelocity(neighbour(a, i, d), d);
    }
  }
  // A neighbour's weight as its own set-up leaves it, whichever cell is set up first.
  auto weightOf = [&](int64_t n) {
    const float t = std::atomic_ref<float>(a.t[n]).load(std::memory_order_relaxed);
    return clampsWeight(a.voxels[n].flags, method) ? clampWeight(t) : t;
  };
  // The faces towards walls take no share: nothing is pushed across them.
  const uint32_t open = interior ? kOpenMask : f & kOpenMask & ~(wallFaces(a, f) << kOpenShift);
  float sum = 0.0f;
  if (!weighted) {
    sum = interior ? 6.0f : float(__builtin_popcount(open));
  } else if (!staggered) {
    for (int d = 0; d < 6; ++d) {
      if (interior || isOpen(open, d)) sum += weightOf(interior ? i + a.offsets[d] : neighbour(a, i, d));
    }
  } else if (interior) {
    sum =
        3.0f * a.t[i] + weightOf(i + a.offsets[3]) + weightOf(i + a.offsets[4]) + weightOf(i + a.offsets[5]);
  } else {
    for (int d = 0; d < 6; ++d) {
      if (!isOpen(open, d)) continue;
      sum += d < 3 ? a.t[i] : weightOf(neighbour(a, i, d));
    }
  }
  const float omega = relaxOmega(method, option);
  w.vx = sum <= 1e-5f ? kNoWeightFactor : omega / sum;
  return false;
}

void FluidCoreGrid::restaggerVelocity(int thread, int direction) {
  const CellArrays a = arraysOf(voxelGrid);
  int64_t start, end;
  getThreadCells(thread, &start, &end);
  for (int64_t i = start; i < end; ++i) {
    a.vt[i].vx = a.voxels[i].vx;
    a.vt[i].vy = a.voxels[i].vy;
    a.vt[i].vz = a.voxels[i].vz;
  }
  if (syncPhase() != 0) return;
  const int side = direction == 1 ? 0 : 3;
  for (int64_t i = start; i < end; ++i) {
    if (stopFlag.load(std::memory_order_relaxed) != 0) return;
    BaseVoxel& v = a.voxels[i];
    if (isSolid(v.flags)) continue;
    const VT& own = a.vt[i];
    v.vx = 0.5f * (own.vx + a.vt[neighbour(a, i, side + 0)].vx);
    v.vy = 0.5f * (own.vy + a.vt[neighbour(a, i, side + 1)].vy);
    v.vz = 0.5f * (own.vz + a.vt[neighbour(a, i, side + 2)].vz);
  }
}

void FluidCoreGrid::treatOpenFace(int face) {
  if (face < 0 || face > 5) return;
  Grid3D& g = voxelGrid;
  const int axis = face % 3;
  const int n[3] = {g.nx, g.ny, g.nz};
  if (n[axis] <= 1) return;
  const int layer = face < 3 ? 0 : n[axis] - 1;
  const int u = (axis + 1) % 3, w = (axis + 2) % 3;
  const bool liquid = liquidMode();
  const float fade = dt * 3.0f;
  float* smoke = channels[kSmoke].count > 0 ? channels[kSmoke].data : nullptr;
  float* fuel = channels[kFuel].count > 0 ? channels[kFuel].data : nullptr;
  const float fill = params.initialFillLevel;
  const bool ocean = liquid && params.fillAsOcean && fill > 0.0f;
  // Before the thread body has set it: the axis of the largest gravity component (ties to the lower axis).
  int upAxis = gravityAxis;
  if (upAxis < 0 || upAxis > 2) {
    const float gv[3] = {std::fabs(params.gravity.x), std::fabs(params.gravity.y),
                         std::fabs(params.gravity.z)};
    upAxis = 0;
    for (int k = 1; k < 3; ++k) {
      if (gv[k] > gv[upAxis]) upAxis = k;
    }
  }
  const bool wind = (loadFlags() & kExternalWind) != 0;
  const float* frame = gridMotion[0];
  const float scale = params.inertiaMultiplier;
  for (int b = 0; b < n[w]; ++b) {
    for (int c = 0; c < n[u]; ++c) {
      int xyz[3];
      xyz[axis] = layer;
      xyz[u] = c;
      xyz[w] = b;
      const int64_t i = xyz[0] + xyz[1] * g.strideY + xyz[2] * g.strideZ;
      BaseVoxel& v = g.voxels.data[i];
      if (isSolid(v.flags)) continue;
      const float along = component(v, axis);
      if (face < 3 ? !(along > 1e-6f) : !(along < -1e-6f)) continue;
      float& t = g.floatA.data[i];
      if (!liquid) {
        t -= (t - 1.0f) * fade;
        if (smoke != nullptr) smoke[i] = 0.0f;
        if (fuel != nullptr) fuel[i] = 0.0f;
      } else {
        t = ocean && fill > float(xyz[upAxis]) ? 1.0f : 0.0f;
        if (smoke != nullptr) smoke[i] *= fade;
        if (fuel != nullptr) fuel[i] *= fade;
      }
      if (wind) {
        const float x = float(xyz[0]), y = float(xyz[1]), z = float(xyz[2]);
        v.vx = (x * frame[0] + y * frame[3] + z * frame[6] + frame[9]) * scale;
        v.vy = (x * frame[1] + y * frame[4] + z * frame[7] + frame[10]) * scale;
        v.vz = (x * frame[2] + y * frame[5] + z * frame[8] + frame[11]) * scale;
      } else {
        v.vx = v.vy = v.vz = 0.0f;
      }
    }
  }
}

int FluidCoreGrid::solveConservationCG(int thread, int iterations) {
  Grid3D& g = voxelGrid;
  const CellArrays a = arraysOf(g);
  const int nz = g.nz;
  const int64_t slice = int64_t(g.nx) * g.ny;
  // The same thread set as getThreadCells: thread -1 (or no synchroniser) does every slice itself.
  const int first = thread < 0 ? 0 : thread;
  const int step = thread < 0 ? 1 : getSimThreadCount();
  const float low = params.velocityVorticity != 0 ? std::clamp(params.lowVorticity, 0.0f, 1.0f) : 0.0f;
  const float a1 = 0.1f * low;
  auto stopped = [this] { return stopFlag.load(std::memory_order_relaxed) != 0; };

  for (int z = first; z < nz && !stopped(); z += step) {
    for (int64_t i = z * slice; i < (z + 1) * slice; ++i) {
      VT& c = a.vt[i];
      // The discharge is halved with the divergence: the gradient update doubles both, and the relaxations
      // honour D as they honour the divergence, once.
      c.vx = isSolid(a.voxels[i].flags)
                 ? 0.0f
                 : -0.5f * (centralDivergence(a, i) * speedFactor(a.voxels[i], a1) + a.d[i]);
      c.vz = 0.0f;
      c.t = 0.0f;
    }
  }
  if (syncPhase() != 0) return 1;
  if (thread <= 0) {
    // Both slots start afresh for every solve: a first residual already below the limit is then compared
    // with "no earlier solution", never with a norm left from another solve.
    conservationResidual[0] = 0.0;
    conservationResidual[1] = std::numeric_limits<double>::infinity();
    conservationStepLength = 0.0;
    if (!conservationScratch.setSize(nz, nullptr, true))
      failAllocation("Allocation error during conservation! Terminating...\n");
  }
  if (syncPhase() != 0) return 1;
  double* sums = conservationScratch.data;
  for (int z = first; z < nz && !stopped(); z += step) {
    double s = 0.0;
    for (int64_t i = z * slice; i < (z + 1) * slice; ++i) s += double(a.vt[i].vx) * a.vt[i].vx;
    sums[z] = s;
  }
  if (syncPhase() != 0) return 1;
  if (thread <= 0) {
    double s = 0.0;
    for (int z = 0; z < nz; ++z) s += sums[z];
    conservationResidual[0] = s;
  }
  if (syncPhase() != 0) return 1;

  int cur = 0, prev = 1;
  float beta = 0.0f;
  for (int it = 0; it < iterations; ++it) {
    const double current = conservationResidual[cur];
    if (!(current >= kResidualLimit)) break;
    const bool improved = it >= 1 && current < conservationResidual[prev];
    for (int z = first; z < nz && !stopped(); z += step) {
      double s = 0.0;
      for (int64_t i = z * slice; i < (z + 1) * slice; ++i) {
        const uint32_t f = a.voxels[i].flags;
        VT& c = a.vt[i];
        const float di = searchValue(c, beta);
        float product = 0.0f;
        if (f & kInterior) {
          const int64_t* o = a.offsets;
          product = 6.0f * di - searchValue(a.vt[i + o[0]], beta) - searchValue(a.vt[i + o[1]], beta) -
                    searchValue(a.vt[i + o[2]], beta) - searchValue(a.vt[i + o[3]], beta) -
                    searchValue(a.vt[i + o[4]], beta) - searchValue(a.vt[i + o[5]], beta);
        } else if (!isSolid(f)) {
          // A wall passes nothing: no term, as across a closed face.
          const uint32_t walls = wallFaces(a, f);
          for (int d = 0; d < 6; ++d) {
            if (!isOpen(f, d) || ((walls >> d) & 1u)) continue;
            product += di;
            const int64_t n = neighbour(a, i, d);
            if (n != i) product -= searchValue(a.vt[n], beta);
          }
        }
        c.vy = product;
        s += double(di) * product;
        if (improved) a.p[i] = c.vz;
      }
      sums[z] = s;
    }
    if (syncPhase() != 0) return 1;
    if (thread <= 0) {
      double s = 0.0;
      for (int z = 0; z < nz; ++z) s += sums[z];
      conservationStepLength = s != 0.0 ? current / s : 0.0;
      conservationResidual[prev] = 0.0;
    }
    if (syncPhase() != 0) return 1;
    const float alpha = float(conservationStepLength);
    for (int z = first; z < nz && !stopped(); z += step) {
      double s = 0.0;
      for (int64_t i = z * slice; i < (z + 1) * slice; ++i) {
        VT& c = a.vt[i];
        const float di = searchValue(c, beta);
        c.t = di;
        c.vz += alpha * di;
        c.vx -= alpha * c.vy;
        s += double(c.vx) * c.vx;
      }
      sums[z] = s;
    }
    if (syncPhase() != 0) return 1;
    if (thread <= 0) {
      double s = 0.0;
      for (int z = 0; z < nz; ++z) s += sums[z];
      conservationResidual[prev] = s;
    }
    if (syncPhase() != 0) return 1;
    beta = current != 0.0 ? float(conservationResidual[prev] / current) : 0.0f;
    std::swap(cur, prev);
  }

  if (conservationResidual[cur] < conservationResidual[prev]) {
    for (int z = first; z < nz && !stopped(); z += step) {
      for (int64_t i = z * slice; i < (z + 1) * slice; ++i) a.p[i] = a.vt[i].vz;
    }
  }
  if (syncPhase() != 0) return 1;
  if (thread <= 0) conservationResidualSlot = cur;

  const float m = 0.5f * low;
  for (int z = first; z < nz && !stopped(); z += step) {
    for (int64_t i = z * slice; i < (z + 1) * slice; ++i) {
      BaseVoxel& v = a.voxels[i];
      const uint32_t f = v.flags;
      if (isSolid(f)) continue;
      float j = 0.5f;
      if (m != 0.0f) {
        const float s = speed(v);
        j = 0.5f * (1.0f + (m - m * s / (s + 200.0f)) * s / (s + 50.0f));
      }
      auto side = [&](int d) { return isOpen(f, d) ? a.p[neighbour(a, i, d)] : a.p[i]; };
      v.vx += (side(3) - side(0)) * j;
      v.vy += (side(4) - side(1)) * j;
      v.vz += (side(5) - side(2)) * j;
    }
  }
  return syncPhase();
}

void FluidCoreGrid::conservationPass(int thread, int method, int iterations, int option) {
  if (stopFlag.load(std::memory_order_relaxed) != 0) return;
  Grid3D& g = voxelGrid;
  if (g.getVoxelCount() <= 0 || g.voxels.count < g.getVoxelCount()) return;
  // Every path meets the other threads at least once before the passes that claim blocks.
  if (thread <= 0) {
    for (int32_t& claims : conservationClaims) clearClaims(&claims);
    sourceShares.clear();
    conservationClosedCells = 0;
    relaxPlain = nullptr;
    // On one thread the sweeps find their lines in this core's caches already, and the requests cost more
    // than they save (6% of the rows' time).
    relaxWriteAhead = getSimThreadCount() > 1 && thread == 0 && prefetchesForWrite();
    // Only the central kernel with uniform mass uses the bits; without room for them the sweeps read every
    // record, as they do for the other methods.
    const int64_t words = (g.getVoxelCount() + 63) / 64;
    if (method == 0 && option != 1 && iterations > 0 && !conservationWeighted()) {
      if (relaxPlainCells.count != words && !relaxPlainCells.setSize(words, nullptr, true))
        relaxPlainCells.setSize(0);
    } else {
      relaxPlainCells.freeMem();
    }
  }
  const CellArrays a = arraysOf(g);
  int64_t start, end;
  getThreadCells(thread, &start, &end);
  auto stopped = [this] { return stopFlag.load(std::memory_order_relaxed) != 0; };
  const bool staggered = (loadFlags() & kStaggeredConservation) != 0;
  // A density ratio of 1 makes every cell's mass weight 1 and the way back a division by zero: the fraction
  // field stays as it is then and the solve runs with uniform weights (conservationWeighted).
  const float k = params.liquidDensity;
  const bool massTransform = liquidMode() && k != 1.0f;

  if (massTransform) {
    for (int64_t i = start; i < end && !stopped(); ++i) a.t[i] = 1.0f / ((k - 1.0f) * a.t[i] + 1.0f);
    if (syncPhase() != 0) return;
  }
  if (staggered) {
    restaggerVelocity(thread, 1);
    if (syncPhase() != 0) return;
  }

  if (!(loadFlags() & kGridResimulation)) {
    applyConservationOperators(thread, start, end);
    if (syncPhase() != 0) return;

    if (staggered) {
      for (int64_t i = start; i < end; ++i) {
        a.vt[i].vy = a.voxels[i].vx;
        a.vt[i].vz = a.voxels[i].vy;
        a.vt[i].t = a.voxels[i].vz;
      }
      if (syncPhase() != 0) return;
    }
    // Methods 0 and 1 without staggering set each cell up in their source pass, right before reading its
    // records (one pass over the grid and one meeting less).
    if (method > 1 || staggered) {
      claimBlocks(&conservationClaims[0], g.getVoxelCount(), kClaimBlock, [&](int64_t first, int64_t last) {
        for (int64_t i = first; i < last; ++i) prepareConservationCell({&g, i}, method, option);
      });
      if (syncPhase() != 0) return;
    }

    if (runConservationMethod(thread, method, iterations, option, start, end) != 0) return;
  }
  if (syncPhase() != 0) return;

  if (massTransform || option == 2) {
    const float back = massTransform ? 1.0f / (k - 1.0f) : 0.0f;
    const bool forward = method >= 1;
    for (int64_t i = start; i < end && !stopped(); ++i) {
      if (massTransform) a.t[i] = back / a.t[i] - back;
      if (option == 2) a.p[i] += liquidMode() && forward ? forwardDivergence(a, i) : centralDivergence(a, i);
    }
    if (syncPhase() != 0) return;
  }
  if (staggered) restaggerVelocity(thread, 0);
  if (syncPhase() != 0) return;
  if (thread <= 0) {
    const uint32_t closed = params.wallMask | params.wrapMask;
    for (int f = 0; f < 6; ++f) {
      if (!(closed & (1u << f))) treatOpenFace(f);
    }
  }
}

namespace {
// The sums hold 2^-20 cells/s. A slice's part of a layer's sum, added in double in the slice's own order, is
// held within 2^20 cells/s per cell it adds: a layer of up to 2^22 cells sums within 62 bits.
constexpr double kLayerSumScale = 1048576.0;
inline int64_t fixedLayerSum(double sum, double cells) {
  const double limit = cells * 1048576.0;
  return int64_t((sum < limit ? (sum > -limit ? sum : -limit) : limit) * kLayerSumScale);
}

using SumLanes = GridLanes::Float4;
using SumMask = GridLanes::Int4;
using GridLanes::loadLanes;
using GridLanes::storeLanes;
// The lanes added in a fixed order.
inline double laneTotal(SumLanes lanes) {
  return (double(lanes[0]) + double(lanes[1])) + (double(lanes[2]) + double(lanes[3]));
}
}  // namespace

int FluidCoreGrid::closedLayerAxes(int (&slot)[3]) const {
  slot[0] = slot[1] = slot[2] = -1;
  if (liquidMode() || voxelGrid.getVoxelCount() <= 0) return 0;
  const uint32_t closed = (params.wallMask | params.wrapMask) & 0x3fu;
  const uint32_t walls = params.wallMask & ~params.wrapMask & 0x3fu;
  const int n[3] = {voxelGrid.nx, voxelGrid.ny, voxelGrid.nz};
  int axisCount = 0;
  for (int a = 0; a < 3; ++a) {
    const uint32_t sides = (9u << ((a + 1) % 3)) | (9u << ((a + 2) % 3));
    if ((closed & sides) == sides && (walls & (9u << a)) != 0 && n[a] > 2) slot[a] = axisCount++;
  }
  return axisCount;
}

bool FluidCoreGrid::sizeClosedLayerSums(int axisCount, int threads) {
  const int64_t layers = std::max({voxelGrid.nx, voxelGrid.ny, voxelGrid.nz});
  const int64_t perThread = axisCount * layers * 3;
  return (closedLayerSums.count == threads * perThread ||
          closedLayerSums.setSize(threads * perThread, nullptr, true)) &&
         (closedLayerColumns.count == threads * layers * 3 ||
          closedLayerColumns.setSize(threads * layers * 3, nullptr, true)) &&
         (closedLayerCorrections.count == axisCount * layers ||
          closedLayerCorrections.setSize(axisCount * layers, nullptr, true));
}

void FluidCoreGrid::clearClosedLayerSums(int thread, int axisCount) {
  const int64_t perThread = axisCount * int64_t(std::max({voxelGrid.nx, voxelGrid.ny, voxelGrid.nz})) * 3;
  int64_t* const mine = closedLayerSums.data + std::max(thread, 0) * perThread;
  std::fill(mine, mine + perThread, int64_t(0));
}

void FluidCoreGrid::addClosedLayerSums(int thread, int z, const int (&slot)[3]) {
  const Grid3D& g = voxelGrid;
  const int n[3] = {g.nx, g.ny, g.nz};
  const int64_t layers = std::max({n[0], n[1], n[2]});
  const int axisCount = (slot[0] >= 0) + (slot[1] >= 0) + (slot[2] >= 0);
  const int me = std::max(thread, 0);
  int64_t* const mine = closedLayerSums.data + me * axisCount * layers * 3;
  int64_t* const byAxis[3] = {slot[0] < 0 ? nullptr : mine + slot[0] * layers * 3,
                              slot[1] < 0 ? nullptr : mine + slot[1] * layers * 3,
                              slot[2] < 0 ? nullptr : mine + slot[2] * layers * 3};
  // The slice's columns across x: flow, discharge and free cells, each summed over the slice's rows.
  const bool columnsWanted = byAxis[0] != nullptr;
  float* const columnFlow = closedLayerColumns.data + me * layers * 3;
  float* const columnMade = columnFlow + layers;
  float* const columnCells = columnMade + layers;
  if (columnsWanted) std::fill(columnFlow, columnFlow + 3 * layers, 0.0f);
  const BaseVoxel* v = g.voxels.data + z * g.strideZ;
  const float* discharge = g.floatB.data + z * g.strideZ;
  const SumMask solid = SumMask{} + int32_t(kSolidCountMask);
  const SumLanes one = SumLanes{} + 1.0f;
  double sliceFlow = 0.0, sliceMade = 0.0, sliceCells = 0.0;
  for (int y = 0; y < n[1]; ++y, v += n[0], discharge += n[0]) {
    // Four cells at a time: a voxel record is the four lanes {flags, vx, vy, vz}, and four of them turned
    // around give each word of the four cells in one vector. Sums within a slice are in float (a row or a
    // column of at most a few thousand cells), the slice's part in double.
    SumLanes flowY{}, flowZ{}, made{}, cells{};
    int x = 0;
    for (; x + 4 <= n[0]; x += 4) {
      const SumLanes a0 = loadLanes(v + x), a1 = loadLanes(v + x + 1), a2 = loadLanes(v + x + 2),
                     a3 = loadLanes(v + x + 3);
      const SumLanes low01 = __builtin_shufflevector(a0, a1, 0, 4, 1, 5);
      const SumLanes low23 = __builtin_shufflevector(a2, a3, 0, 4, 1, 5);
      const SumLanes high01 = __builtin_shufflevector(a0, a1, 2, 6, 3, 7);
      const SumLanes high23 = __builtin_shufflevector(a2, a3, 2, 6, 3, 7);
      const SumLanes flags = __builtin_shufflevector(low01, low23, 0, 1, 4, 5);
      const SumLanes vx = __builtin_shufflevector(low01, low23, 2, 3, 6, 7);
      const SumLanes vy = __builtin_shufflevector(high01, high23, 0, 1, 4, 5);
      const SumLanes vz = __builtin_shufflevector(high01, high23, 2, 3, 6, 7);
      // A moving body's cells carry its velocity: what it pushes through a layer, the gas makes room for.
      const SumMask free = (SumMask(flags) & solid) == 0;
      const SumLanes cellMade = SumLanes(SumMask(loadLanes(discharge + x)) & free);
      const SumLanes cell = SumLanes(SumMask(one) & free);
      flowY += vy;
      flowZ += vz;
      made += cellMade;
      cells += cell;
      if (columnsWanted) {
        storeLanes(columnFlow + x, loadLanes(columnFlow + x) + vx);
        storeLanes(columnMade + x, loadLanes(columnMade + x) + cellMade);
        storeLanes(columnCells + x, loadLanes(columnCells + x) + cell);
      }
    }
    double rowFlowY = laneTotal(flowY), rowFlowZ = laneTotal(flowZ), rowMade = laneTotal(made),
           rowCells = laneTotal(cells);
    for (; x < n[0]; ++x) {
      const bool free = !isSolid(v[x].flags);
      const float cellMade = free ? discharge[x] : 0.0f, cell = free ? 1.0f : 0.0f;
      if (columnsWanted) {
        columnFlow[x] += v[x].vx;
        columnMade[x] += cellMade;
        columnCells[x] += cell;
      }
      rowFlowY += double(v[x].vy);
      rowFlowZ += double(v[x].vz);
      rowMade += double(cellMade);
      rowCells += double(cell);
    }
    if (byAxis[1] != nullptr) {
      int64_t* entry = byAxis[1] + 3 * y;
      entry[0] += fixedLayerSum(rowFlowY, n[0]);
      entry[1] += fixedLayerSum(rowMade, n[0]);
      entry[2] += int64_t(rowCells);
    }
    sliceFlow += rowFlowZ;
    sliceMade += rowMade;
    sliceCells += rowCells;
  }
  if (columnsWanted) {
    for (int x = 0; x < n[0]; ++x) {
      int64_t* entry = byAxis[0] + 3 * x;
      entry[0] += fixedLayerSum(double(columnFlow[x]), n[1]);
      entry[1] += fixedLayerSum(double(columnMade[x]), n[1]);
      entry[2] += int64_t(columnCells[x]);
    }
  }
  if (byAxis[2] != nullptr) {
    int64_t* entry = byAxis[2] + 3 * z;
    entry[0] += fixedLayerSum(sliceFlow, double(n[0]) * n[1]);
    entry[1] += fixedLayerSum(sliceMade, double(n[0]) * n[1]);
    entry[2] += int64_t(sliceCells);
  }
}

int FluidCoreGrid::balanceClosedLayers(int thread) {
  // The relaxation evens out divergence between neighbours; the pressure that holds up the gas of a closed
  // box varies over its whole height, and the sweeps of a step carry a closed side's push only a few cells
  // in. What they leave is a net flow through whole layers: a closed box admits none, yet a plume in one
  // pumps ever more of its gas against the lid. A pressure that is the same over each layer of cells across
  // an axis moves the layers' net flows and nothing else: each layer's free cells take the uniform change
  // that brings the layer's net flow to what the discharge on the closed side asks for (half of it, as the
  // central differences count each face twice; the layer's own discharge counts by half). Along an axis
  // whose sides all are closed (by walls or wrapping) and one end or both by a wall; the layers at such an
  // end keep the wall's zero.
  int slot[3];
  const int axisCount = closedLayerAxes(slot);
  if (axisCount == 0) return 0;
  const uint32_t walls = params.wallMask & ~params.wrapMask & 0x3fu;
  Grid3D& g = voxelGrid;
  const int n[3] = {g.nx, g.ny, g.nz};
  const int nz = n[2];
  const int threads = thread < 0 ? 1 : getSimThreadCount();
  const int64_t layers = std::max({n[0], n[1], n[2]});
  const int64_t perThread = axisCount * layers * 3;
  // Each thread's sums: of the slices its pushes left when the vorticity's push made them (it ended with
  // the threads meeting and the shares cleared), else of the slices it claims here.
  const bool summed = closedLayersSummed;
  if (!summed) {
    if (thread <= 0) {
      if (!sizeClosedLayerSums(axisCount, threads))
        failAllocation("Allocation error during conservation! Terminating...\n");
      closedLayerShares[0].clear();
      closedLayerShares[1].clear();
    }
    if (syncPhase() != 0) return 1;
    clearClosedLayerSums(thread, axisCount);
    claimSharesFirst(closedLayerShares[0], thread, threads, nz, 1, [&](int64_t z0, int64_t z1) {
      for (int64_t z = z0; z < z1; ++z) addClosedLayerSums(thread, int(z), slot);
    });
    if (syncPhase() != 0) return 1;
  }
  if (thread <= 0) {
    for (int a = 0; a < 3; ++a) {
      if (slot[a] < 0) continue;
      float* const correction = closedLayerCorrections.data + slot[a] * layers;
      auto total = [&](int layer, int k) {
        const int64_t entry = (slot[a] * layers + layer) * 3 + k;
        int64_t sum = 0;
        for (int t = 0; t < threads; ++t) sum += closedLayerSums.data[t * perThread + entry];
        return double(sum);
      };
      double made = 0.0;
      for (int layer = 0; layer < n[a]; ++layer) made += total(layer, 1) / kLayerSumScale;
      const bool low = (walls >> a) & 1u, high = (walls >> (a + 3)) & 1u;
      double below = 0.0;
      for (int layer = 0; layer < n[a]; ++layer) {
        const double flow = total(layer, 0) / kLayerSumScale, own = total(layer, 1) / kLayerSumScale;
        const double cells = total(layer, 2);
        const double above = made - below - own;
        // The discharge below a layer leaves upwards through it, that above it downwards.
        const double fromLow = 0.5 * (below + 0.5 * own), fromHigh = -0.5 * (above + 0.5 * own);
        const double target = low && high ? 0.5 * (fromLow + fromHigh) : low ? fromLow : fromHigh;
        const bool end = (low && layer == 0) || (high && layer == n[a] - 1);
        correction[layer] = end || cells <= 0.0 ? 0.0f : float((target - flow) / cells);
        below += own;
      }
    }
  }
  if (syncPhase() != 0) return 1;
  // Every thread has read it: the next step's push says again whether it sums.
  if (thread <= 0) closedLayersSummed = false;
  const float* const along[3] = {slot[0] < 0 ? nullptr : closedLayerCorrections.data + slot[0] * layers,
                                 slot[1] < 0 ? nullptr : closedLayerCorrections.data + slot[1] * layers,
                                 slot[2] < 0 ? nullptr : closedLayerCorrections.data + slot[2] * layers};
  const int64_t slice = g.strideZ;
  claimSharesFirst(closedLayerShares[1], thread, threads, nz, 1, [&](int64_t z0, int64_t z1) {
    for (int64_t z = z0; z < z1; ++z) {
      BaseVoxel* v = g.voxels.data + z * slice;
      const float cz = along[2] != nullptr ? along[2][z] : 0.0f;
      for (int y = 0; y < n[1]; ++y, v += n[0]) {
        const float cy = along[1] != nullptr ? along[1][y] : 0.0f;
        for (int x = 0; x < n[0]; ++x) {
          if (isSolid(v[x].flags)) continue;
          if (along[0] != nullptr) v[x].vx += along[0][x];
          if (along[1] != nullptr) v[x].vy += cy;
          if (along[2] != nullptr) v[x].vz += cz;
        }
      }
    }
  });
  // The stage's end brings the threads together.
  return stopFlag.load(std::memory_order_relaxed) != 0 ? 1 : 0;
}

void FluidCoreGrid::applyConservationOperators(int thread, int64_t start, int64_t end) {
  Grid3D& g = voxelGrid;
  const int n[3] = {g.nx, g.ny, g.nz};
  for (FluidCoreOperator* op : operators) {
    if (op == nullptr || !op->isEnabled() || !op->active) continue;
    if (!(op->getPassMask() & FluidCoreOperator::kCellPass)) continue;
    const VoxelBox box = op->getDomainBox();
    int lo[3] = {box.pmin.x, box.pmin.y, box.pmin.z};
    int hi[3] = {box.pmax.x, box.pmax.y, box.pmax.z};
    bool empty = false;
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::clamp(lo[k], 0, n[k] - 1);
      hi[k] = std::clamp(hi[k], 0, n[k] - 1);
      if (lo[k] >= hi[k]) empty = true;
    }
    if (empty) {
      // Every thread skips it; one says so.
      if (thread <= 0) KYXUtils::logMessage(0, "FluidCoreOperator domain is outside of the grid\n");
      continue;
    }
    int x = int(start % n[0]);
    int y = int((start / n[0]) % n[1]);
    int z = int(start / (int64_t(n[0]) * n[1]));
    for (int64_t i = start; i < end; ++i) {
      if (stopFlag.load(std::memory_order_relaxed) != 0) return;
      if (x >= lo[0] && x < hi[0] && y >= lo[1] && y < hi[1] && z >= lo[2] && z < hi[2] &&
          !isSolid(g.voxels.data[i].flags)) {
        op->applyToCell(this, dt, i, LmUtils::Vector{float(x), float(y), float(z)}, thread);
      }
      if (++x == n[0]) {
        x = 0;
        if (++y == n[1]) {
          y = 0;
          ++z;
        }
      }
    }
  }
}

int FluidCoreGrid::runConservationMethod(int thread, int method, int iterations, int option, int64_t start,
                                         int64_t end) {
  Grid3D& g = voxelGrid;
  const CellArrays a = arraysOf(g);
  auto stopped = [this] { return stopFlag.load(std::memory_order_relaxed) != 0; };
  const bool weighted = conservationWeighted();
  const float speedPart =
      params.velocityVorticity != 0 ? 0.1f * std::clamp(params.lowVorticity, 0.0f, 1.0f) : 0.0f;
  const int sweepThread = thread < 0 ? 0 : thread;

  switch (method) {
    case 0:
    case 1: {
      // Sized by thread 0 on entering the stage; blocks of whole words, so that no two threads share one.
      static_assert(kClaimBlock % 64 == 0);
      const int64_t cells = g.getVoxelCount();
      uint64_t* plain = relaxPlainCells.count >= (cells + 63) / 64 ? relaxPlainCells.data : nullptr;
      const float plainFactor = relaxOmega(method, option) / 6.0f;
      // The cell's source term (its work record's vy and vz); answers its plain bit.
      auto sourceTerm = [&](int64_t i) -> uint64_t {
        const BaseVoxel& v = a.voxels[i];
        VT& w = a.vt[i];
        w.vy = isSolid(v.flags) ? 0.0f : centralDivergence(a, i) * (speedFactor(v, speedPart) - 1.0f);
        w.vz = a.d[i];
        return plain != nullptr && (v.flags & kInterior) && relaxTermIsPlain(w, plainFactor) ? 1 : 0;
      };
      // Without staggering the cells are set up here (conservationPass). The set-up changes no velocity but
      // that of a free cell with every face closed, the mean of its neighbours': such cells keep theirs until
      // every source term is in, then take the mean, and the terms that read them are made again (a rare
      // case, found by a flag, so that the common one reads no neighbour's flags).
      const bool setUpHere = (loadFlags() & kStaggeredConservation) == 0;
      // Without mass weights or the option's buffers, the set-up of a free interior cell with an open face
      // (nearly every cell) is the factor omega / 6 alone: such cells take the same values inline, the
      // neighbour offsets in registers and no call per cell.
      const bool quickSetUp = setUpHere && !weighted && option != 2;
      const BaseVoxel* voxels = a.voxels;
      const int64_t o0 = a.offsets[0], o1 = a.offsets[1], o2 = a.offsets[2], o3 = a.offsets[3],
                    o4 = a.offsets[4], o5 = a.offsets[5];
      bool closedSeen = false;
      const int threads = thread < 0 ? 1 : getSimThreadCount();
      claimSharesFirst(sourceShares, thread, threads, cells, kClaimBlock, [&](int64_t first, int64_t last) {
        for (int64_t word = first; word < last; word += 64) {
          uint64_t bits = 0;
          const int64_t wordEnd = std::min(last, word + 64);
          for (int64_t i = word; i < wordEnd; ++i) {
            const uint32_t f = voxels[i].flags;
            if (quickSetUp && (f & kInterior) && !isSolid(f) && (f & kOpenMask)) {
              const float div = interiorDivergence(voxels, i, o0, o1, o2, o3, o4, o5);
              const VT term = {plainFactor, div * (speedFactor(voxels[i], speedPart) - 1.0f), a.d[i], 0.0f};
              VT& w = a.vt[i];
              w.vx = term.vx;
              w.vy = term.vy;
              w.vz = term.vz;
              bits |= uint64_t(plain != nullptr && relaxTermIsPlain(term, plainFactor)) << (i - word);
              continue;
            }
            if (setUpHere && prepareConservationCell(i, method, option, true)) closedSeen = true;
            bits |= sourceTerm(i) << (i - word);
          }
          if (plain != nullptr) plain[word >> 6] = bits;
        }
      });
      std::atomic_ref<int32_t> anyClosed(conservationClosedCells);
      if (closedSeen) anyClosed.store(1, std::memory_order_relaxed);
      if (thread <= 0) {
        relaxPlain = plain;
        relaxPlainFactor = plainFactor;
      }
      if (syncPhase() != 0) return 1;
      if (anyClosed.load(std::memory_order_relaxed) != 0) {
        claimBlocks(&conservationClaims[1], cells, kClaimBlock, [&](int64_t first, int64_t last) {
          for (int64_t i = first; i < last; ++i)
            if (isClosedFree(a.voxels[i].flags)) setClosedCellMean(a, i, false);
        });
        if (syncPhase() != 0) return 1;
        claimBlocks(&conservationClaims[2], cells, kClaimBlock, [&](int64_t first, int64_t last) {
          for (int64_t i = first; i < last; ++i) {
            bool reads = isClosedFree(a.voxels[i].flags);
            for (int d = 0; d < 6 && !reads; ++d) {
              const int64_t n = neighbour(a, i, d);
              reads = n != i && isClosedFree(a.voxels[n].flags);
            }
            if (!reads) continue;
            const uint64_t bit = sourceTerm(i);
            if (plain != nullptr)
              plain[i >> 6] = (plain[i >> 6] & ~(uint64_t(1) << (i & 63))) | (bit << (i & 63));
          }
        });
        if (syncPhase() != 0) return 1;
      }
      RowCallback kernel = option == 1 ? (method == 1 ? relaxForwardBuffered : relaxCentralBuffered)
                                       : (method == 1 ? relaxForward : relaxCentral);
      if (iterations > 0 && sweepSlicesPipelined(sweepThread, stats.stepCount % 2, kernel, iterations,
                                                 relaxPairKernel(kernel)) != 0)
        return 1;
      // Every thread has left the rows once the sweeps' closing meeting is over.
      if (thread <= 0) relaxPlain = nullptr;
      return syncPhase();
    }
    case 2: {
      for (int64_t i = start; i < end && !stopped(); ++i) {
        VT& c = a.vt[i];
        const float h = isSolid(a.voxels[i].flags) ? 0.0f : centralDivergence(a, i) + a.d[i];
        c.vy = c.vz = c.t = h;
      }
      if (syncPhase() != 0) return 1;
      if (iterations <= 0) return 0;
      for (int j = 0; j < iterations; ++j) {
        for (int64_t i = start; i < end && !stopped(); ++i) {
          if (weighted) {
            exchangeCell<true>(a, i);
          } else {
            exchangeCell<false>(a, i);
          }
        }
        if (syncPhase() != 0) return 1;
        for (int64_t i = start; i < end; ++i) a.vt[i].vz = a.vt[i].t;
        if (syncPhase() != 0) return 1;
      }
      for (int64_t i = start; i < end && !stopped(); ++i) {
        if (weighted) {
          correctCell<true>(a, i);
        } else {
          correctCell<false>(a, i);
        }
      }
      return syncPhase();
    }
    case 3: {
      const int nz = g.nz;
      const int64_t slice = int64_t(g.nx) * g.ny;
      const int threads = thread < 0 ? 1 : getSimThreadCount();
      for (int j = 0; j < iterations; ++j) {
        for (int z = sweepThread; z < nz && !stopped(); z += threads) {
          for (int64_t i = z * slice; i < (z + 1) * slice; ++i)
            a.vt[i].vy = centralDivergence(a, i) * speedFactor(a.voxels[i], speedPart);
        }
        if (syncPhase() != 0) return 1;
        if (sweepSlicesPipelined(sweepThread, 0, relaxPrecomputed, 1, relaxPairKernel(relaxPrecomputed)) != 0)
          return 1;
      }
      return 0;
    }
    case 4:
      if (solveConservationCG(thread, iterations) != 0) return 1;
      return syncPhase();
    default:
      return 0;
  }
}
