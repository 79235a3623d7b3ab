// Stage 3 of the grid step: velocity, temperature and every carried channel move along the velocity for one
// time step. Single pass traces each cell backwards and interpolates there; forward splatting traces forwards
// and deposits around the arrival point; the multi-pass kernel lives in MultiPassAdvection.cpp.
//
// Within the stage a thread writes only the destination entries (and the trace bit) of its own cells and
// reads the live arrays, which change only in the commit; the flag words are read and written atomically
// because every trace reads the flags of cells other threads are marking.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "kyxutils/Log.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/GridLanes.h"

using KYXUtils::logMessage;

namespace {

constexpr int kChannelCount = 26;
constexpr int kSmoke = 2;
constexpr int kFuel = 10;
constexpr uint32_t kColourAndTexture = 0x380 | 0x3800000;
constexpr uint32_t kFaceBits = 0x3f0000;
constexpr uint32_t kWallBits = 0x3f;

// Sampled as fluid: free, or a solid carrying the extra mark.
inline bool countsAsFluid(uint32_t cellFlags) {
  return !FluidCoreGrid::isSolid(cellFlags) || (cellFlags & FluidCoreGrid::kExtraSolidMark) != 0;
}

// The liquid's share of a cell's mass relative to air; where the density ratio would make it negative the
// cell carries no mass rather than a negative one.
inline float liquidMass(float densityRatio, float fraction) {
  return std::max((densityRatio - 1.0f) * fraction + 1.0f, 0.0f);
}

using GridLanes::Float4;
using GridLanes::Int4;
using GridLanes::storeLanes;

// Corner j takes f or 1 - f per axis by bits 0, 1, 2 of j; the products are formed x, y, z in that order.
// The weights in two groups of four: corners 0 .. 3 (lower z), 4 .. 7.
inline void trilinearWeights(const float f[3], Float4& lower, Float4& upper) {
  const float x0 = 1.0f - f[0], y0 = 1.0f - f[1], z0 = 1.0f - f[2];
  const Float4 xy = {x0 * y0, f[0] * y0, x0 * f[1], f[0] * f[1]};
  lower = xy * z0;
  upper = xy * f[2];
}

inline void trilinearWeights(const float f[3], float w[8]) {
  Float4 lower, upper;
  trilinearWeights(f, lower, upper);
  storeLanes(lower, upper, w);
}

// The weights of the corners whose bits are set in `kept` (bit j for corner j), 0 for the others, times
// scale: both groups of four at once.
inline void keptWeights(Float4 lower, Float4 upper, uint32_t kept, float scale, float c[8]) {
  const Int4 bits = Int4{} + int32_t(kept);
  const Int4 lowerKept = (bits & Int4{1, 2, 4, 8}) != 0, upperKept = (bits & Int4{16, 32, 64, 128}) != 0;
  storeLanes((Float4)((Int4)lower & lowerKept) * scale, (Float4)((Int4)upper & upperKept) * scale, c);
}

// The axes by decreasing |frac|, equal ones in axis order: an insertion sort that never allocates, in the
// same comparisons as the standard library's stable sort of three elements.
inline void axesFurthestOutFirst(const float frac[3], int order[3]) {
  const float out[3] = {std::fabs(frac[0]), std::fabs(frac[1]), std::fabs(frac[2])};
  order[0] = 0;
  order[1] = 1;
  order[2] = 2;
  for (int i = 1; i < 3; ++i) {
    const int a = order[i];
    if (out[a] > out[order[0]]) {
      for (int j = i; j > 0; --j) order[j] = order[j - 1];
      order[0] = a;
    } else {
      int j = i;
      for (; out[a] > out[order[j - 1]]; --j) order[j] = order[j - 1];
      order[j] = a;
    }
  }
}

// The cell stepping where the cell and its diagonal neighbour towards frac are both far from faces and
// solids: plain offsets, nothing to report. False, with nothing changed, anywhere else.
inline bool stepInterior(const BaseGrid3D& g, int64_t& cur, float frac[3]) {
  const BaseVoxel* voxels = g.voxels.data;
  if (!(FluidCoreGrid::voxelFlags(voxels[cur]) & FluidCoreGrid::kInterior)) return false;
  const int64_t diagonal = cur + (frac[0] > 0.0f ? 1 : -1) * g.neighbourOffset[3] +
                           (frac[1] > 0.0f ? 1 : -1) * g.neighbourOffset[4] +
                           (frac[2] > 0.0f ? 1 : -1) * g.neighbourOffset[5];
  if (!(FluidCoreGrid::voxelFlags(voxels[diagonal]) & FluidCoreGrid::kInterior)) return false;
  for (int a = 0; a < 3; ++a) {
    float f = frac[a];
    if (f > 1.0f) {
      cur += g.neighbourOffset[a + 3];
      f -= 1.0f;
    } else if (f < 0.0f) {
      cur += g.neighbourOffset[a];
      f += 1.0f;
    }
    frac[a] = std::clamp(f, 0.0f, 1.0f);
  }
  return true;
}

// The trace of most cells of a slow flow, taken inline: from an interior cell, one step of at most half a cell
// into a cell far from faces, in the arithmetic of traceVoxel's first step (which is then its last; forward
// splatting excepted). The call and the loop's set-up cost more than such a step, and in a closed box the
// return flow moves every cell. False, with nothing changed, for any other trace: traceVoxel takes it whole.
inline bool traceShortInterior(const BaseGrid3D& g, uint32_t own, int64_t& index, float frac[3],
                               float signedDt) {
  if (!(own & FluidCoreGrid::kInterior) || signedDt == 0.0f) return false;
  const BaseVoxel& v = g.voxels.data[index];
  const float d[3] = {v.vx * signedDt, v.vy * signedDt, v.vz * signedDt};
  const float lengthSquared = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  if (lengthSquared < 1e-10f) return true;
  if (!(lengthSquared <= 0.25f)) return false;
  float moved[3] = {frac[0] + d[0], frac[1] + d[1], frac[2] + d[2]};
  if (!stepInterior(g, index, moved)) return false;
  for (int a = 0; a < 3; ++a) frac[a] = moved[a];
  return true;
}

}  // namespace

void FluidCoreGrid::advect(int wholeOrThread, float stepDt) {
  // The same thread set as getThreadCells: thread -1 (or no synchroniser) does every cell itself.
  const int threads = wholeOrThread < 0 ? 1 : getSimThreadCount();
  const int thread = wholeOrThread < 0 ? 0 : wholeOrThread;
  if (thread == 0) {
    const int64_t n = getVoxelCount();
    bool ok = true;
    for (int k = 0; k < kChannelCount; ++k) {
      // Old contents are not needed: every destination entry is written before it is read.
      if (channelScratch[k].count > 0 || (channels[k].count > 0 && !(kOwnStorageChannels & (1u << k)))) {
        channelScratch[k].setSize(0);
        if (!channelScratch[k].setSize(n, nullptr, true)) ok = false;
      }
    }
    AdvectionPlan& plan = advectionPlan;
    plan.type = params.advectionType;
    plan.channelCount = 0;
    for (int k = 0; k < kChannelCount; ++k) {
      if ((kOwnStorageChannels & (1u << k)) || !(channelMask & (1u << k))) continue;
      if (channels[k].count >= n && n > 0) plan.channelIds[plan.channelCount++] = k;
    }
    plan.smoke = channels[kSmoke].count >= n && n > 0 ? channels[kSmoke].data : nullptr;
    plan.fuel = channels[kFuel].count >= n && n > 0 ? channels[kFuel].data : nullptr;
    plan.massWeighting =
        !liquidMode() && (plan.smoke != nullptr || plan.fuel != nullptr) && (channelMask & kColourAndTexture);
    for (int c = 0; c < plan.channelCount; ++c)
      plan.channelByMass[c] = plan.massWeighting && (kColourAndTexture & (1u << plan.channelIds[c]));
    plan.originHeld = channels[15].count > 0 && channels[16].count > 0 && channels[17].count > 0;
    for (float(&scales)[2] : plan.amountScale) scales[0] = scales[1] = 1.0f;
    const int64_t nx = voxelGrid.nx, ny = voxelGrid.ny, nz = voxelGrid.nz;
    plan.stepLimit = int32_t(std::sqrt(double(4 * (nx * nx + ny * ny + nz * nz))));
    if (ok && plan.type == 2) {
      splatSlabHeight = std::max(3, voxelGrid.nz / 64);
      splatSlabCount = std::max(1, voxelGrid.nz / splatSlabHeight);
      if (splatDeposits.setSize(splatSlabCount)) {
        for (KYXUtils::KyxArray<SplatDeposit, int64_t>& list : splatDeposits) list.setSize(0);
      } else {
        ok = false;
      }
      splatOutOfMemory.store(0);
    }
    if (!ok) failAllocation("Allocation error during advection! Terminating...\n");
    for (ShareClaims& shares : advectShares) shares.clear();
    commitShares.clear();
  }
  if (syncPhase() != 0) return;
  if (thread == 0 && stats.stepCount == 0) logMessage(0, "adv1\n");

  Grid3D& g = voxelGrid;
  const int64_t voxelCount = getVoxelCount();
  const int nz = g.nz;
  const int64_t sliceVoxels = g.strideZ;
  int64_t begin, end;
  getThreadCells(wholeOrThread, &begin, &end);
  // The threads claim blocks of cells (kAdvectBlock) one at a time, their own share's first: the per-cell
  // cost varies with the flow, and a thread's core may run slower than the others' for a while (on a loaded
  // machine), so fixed shares would leave the rest waiting for the slowest. Each cell writes only its own
  // records, so the result is the same either way.
  auto cellLoop = [&](int pass, auto&& kernel) {
    claimSharesFirst(advectShares[pass], wholeOrThread, threads, nz * sliceVoxels, kAdvectBlock,
                     [&](int64_t first, int64_t last) {
                       for (int64_t i = first; i < last; ++i) kernel(GridVoxelRef{&g, i});
                     });
  };

  switch (advectionPlan.type) {
    case 2:
      if (syncPhase() != 0) return;
      for (int64_t i = begin; i < end && stopFlag.load(std::memory_order_relaxed) == 0; ++i)
        prepareAdvectionCell({&g, i});
      if (syncPhase() != 0) return;
      if (thread == 0 && stats.stepCount == 0) logMessage(0, "adv2\n");
      splatSlabs(thread, threads, stepDt);
      break;
    case 3:
      cellLoop(0, [&](const GridVoxelRef& cell) {
        prepareAdvectionCell(cell);
        advectCellMultiPass(cell, stepDt, 0);
      });
      if (syncPhase() != 0) return;
      if (stepDt != 0.0f) {
        const int64_t blocks = (nz * sliceVoxels + kAdvectBlock - 1) / kAdvectBlock;
        if (thread == 0) {
          // Pass 1 writes every entry of the error arrays, so they need no clearing here; pass 2 every
          // block's amounts.
          bool ok = advectionErrors.setSize(voxelCount, nullptr, true) &&
                    advectedAmounts.setSize(kAmountSums * blocks, nullptr, true) &&
                    advectionLifts.setSize(voxelCount, nullptr, true);
          for (int c = 0; c < advectionPlan.channelCount && ok; ++c)
            ok = channelErrors[advectionPlan.channelIds[c]].setSize(voxelCount, nullptr, true);
          if (!ok) failAllocation("Allocation error during Multi-Pass advection! Terminating...\n");
        }
        if (syncPhase() != 0) return;
        cellLoop(1, [&](const GridVoxelRef& cell) { advectCellMultiPass(cell, stepDt, 1); });
        if (syncPhase() != 0) return;
        claimSharesFirst(advectShares[2], wholeOrThread, threads, nz * sliceVoxels, kAdvectBlock,
                         [&](int64_t first, int64_t last) {
                           std::fill_n(advectedAmounts.data + kAmountSums * (first / kAdvectBlock),
                                       kAmountSums, 0.0);
                           std::fill(advectionLifts.data + first, advectionLifts.data + last, uint8_t(0));
                           for (int64_t i = first; i < last; ++i) advectCellMultiPass({&g, i}, stepDt, 2);
                           tallyAdvectedAmounts(first / kAdvectBlock, first, last);
                         });
        if (syncPhase() != 0) return;
        if (thread == 0) {
          advectionErrors.freeMem();
          for (KYXUtils::KyxArray<float, int64_t>& errors : channelErrors) errors.freeMem();
          // The corrections are limited cell by cell to the values they were interpolated from, and that
          // limit raises more undershoots where the smoke thins out than it cuts overshoots: with no
          // source, a closed box gained smoke step after step. The free cells can hold no more than they
          // held and drew from the emitting cells. Where they would, the cells the limit raised give back
          // the excess, in proportion to what they hold; should that not suffice, the other cells give
          // the rest. The blocks are added in order: any thread count gives the same factors.
          for (int k = 0; k < 2; ++k) {
            double before = 0.0, after = 0.0, raised = 0.0;
            for (int64_t b = 0; b < blocks; ++b) {
              const double* amounts = advectedAmounts.data + kAmountSums * b + 3 * k;
              before += amounts[0];
              after += amounts[1];
              raised += amounts[2];
            }
            const double excess = after - std::max(before, 0.0);
            if (!(excess > 0.0)) continue;
            float(&scales)[2] = advectionPlan.amountScale[k];
            if (raised >= excess) {
              scales[0] = float(1.0 - excess / raised);
            } else {
              scales[0] = 0.0f;
              scales[1] = after - raised > 0.0 ? float(std::max(before, 0.0) / (after - raised)) : 0.0f;
            }
          }
          advectedAmounts.freeMem();
        }
      }
      break;
    default:
      // No preparation: the pass writes every cell's destination, and the commit clears the weights.
      cellLoop(0, [&](const GridVoxelRef& cell) { advectCellSinglePass(cell, stepDt); });
      break;
  }

  if (syncPhase() != 0) return;
  // Blocks of cells: the stop test between them, each array streamed once per block.
  constexpr int64_t kCommitBlock = 4096;
  claimSharesFirst(commitShares, wholeOrThread, threads, voxelCount, kCommitBlock,
                   [&](int64_t first, int64_t last) { commitAdvectedRange(first, last); });
  if (syncPhase() != 0) return;
  if (thread == 0) advectionLifts.freeMem();
  if (thread == 0 && stats.stepCount == 0) logMessage(0, "adv3\n");
}

int FluidCoreGrid::splatSlabOf(int64_t index) const {
  const int z = int(index / voxelGrid.strideZ);
  return std::min(z / splatSlabHeight, splatSlabCount - 1);
}

void FluidCoreGrid::splatSlabs(int thread, int threads, float stepDt) {
  Grid3D& g = voxelGrid;
  const int slabCount = splatSlabCount;
  const int firstSlab = int(int64_t(thread) * slabCount / threads);
  const int endSlab = int(int64_t(thread + 1) * slabCount / threads);
  const int64_t sliceVoxels = g.strideZ;

  // Every source of the thread's slabs is traced; its deposits inside its own slab are added at once.
  for (int slab = firstSlab; slab < endSlab; ++slab) {
    const int zBegin = slab * splatSlabHeight;
    const int zEnd = slab == slabCount - 1 ? g.nz : zBegin + splatSlabHeight;
    for (int z = zBegin; z < zEnd; ++z) {
      if (stopFlag.load(std::memory_order_relaxed) != 0) break;
      for (int64_t i = z * sliceVoxels; i < (z + 1) * sliceVoxels; ++i) {
        BaseVoxel& voxel = g.voxels.data[i];
        if (!countsAsFluid(voxelFlags(voxel))) continue;
        float frac[3] = {0.0f, 0.0f, 0.0f};
        uint32_t traceFlags = 0;
        const GridVoxelRef arrival = traceVoxel({&g, i}, frac, stepDt, traceFlags);
        if (traceFlags != 0) setVoxelFlags(voxel, kTraceBlocked);
        splatVoxel({&g, i}, arrival, frac);
      }
    }
  }
  if (syncPhase() != 0) {
    if (thread == 0 && splatOutOfMemory.exchange(0) != 0)
      failAllocation("Allocation error during advection! Terminating...\n");
    return;
  }

  // The deposits that reached into this thread's slabs from other slabs, source slabs in ascending order.
  if (firstSlab >= endSlab) return;
  for (int source = 0; source < slabCount; ++source) {
    for (const SplatDeposit& deposit : splatDeposits[source]) {
      if (stopFlag.load(std::memory_order_relaxed) != 0) return;
      if (deposit.lastSlab < firstSlab || deposit.firstSlab >= endSlab) continue;
      depositCorners(deposit.source, deposit.cell, deposit.frac, source, firstSlab, endSlab);
    }
  }
}

// Adds the deposit of source around cell + frac into the cells whose slab lies in [firstSlab, endSlab) and
// differs from skipSlab; answers the range of the slabs it left out (first > last when none).
void FluidCoreGrid::depositCorners(int64_t s, int64_t cell, const float frac[3], int skipSlab, int firstSlab,
                                   int endSlab, int* leftFirst, int* leftLast) {
  Grid3D& g = voxelGrid;
  BaseVoxel* voxels = g.voxels.data;
  const AdvectionPlan& plan = advectionPlan;
  const uint32_t sourceFlags = voxelFlags(voxels[s]);
  const bool marked = (sourceFlags & kExtraSolidMark) != 0;
  float gain = 1.0f;
  if (liquidMode()) {
    const uint32_t wrap = voxelGrid.wrapFaces != nullptr ? uint32_t(*voxelGrid.wrapFaces) : 0u;
    const uint32_t walls = ((sourceFlags & kFaceBits) >> kFaceShift) & ~wrap & kWallBits;
    if (walls == 0) gain = liquidMass(params.liquidDensity, g.floatA.data[s]);
  }
  const float sourceMass = plan.massWeighting ? std::max(plan.fuel != nullptr ? plan.fuel[s] : 0.0f,
                                                         plan.smoke != nullptr ? plan.smoke[s] : 0.0f)
                                              : 0.0f;
  const BaseVoxel& sv = voxels[s];
  const float ts = g.floatA.data[s];

  int64_t corners[8];
  float w[8];
  cornerIndices(g, cell, corners);
  trilinearWeights(frac, w);
  for (int j = 0; j < 8; ++j) {
    if (!(w[j] >= 0.0f && w[j] <= 1.0f)) continue;
    int64_t target = corners[j];
    if (isSolid(voxelFlags(voxels[target]))) {
      if (leftFirst != nullptr) setVoxelFlags(voxels[s], kTraceBlocked);
      target = s;
    }
    const int slab = splatSlabOf(target);
    if (slab == skipSlab || slab < firstSlab || slab >= endSlab) {
      if (leftFirst != nullptr && slab != skipSlab) {
        *leftFirst = std::min(*leftFirst, slab);
        *leftLast = std::max(*leftLast, slab);
      }
      continue;
    }
    BaseVoxel& tv = voxels[target];
    if (marked) setVoxelFlags(tv, kSplatBorder);
    const float q = w[j] * gain;
    const float temperatureWeight = (voxelFlags(tv) & kSplatBorder) ? q : w[j];
    g.floatB.data[target] += q;
    const float m = sourceMass * q;
    if (plan.massWeighting) g.extraFloat.data[target] += m;
    VT& d = g.destinations.data[target];
    d.vx += q * sv.vx;
    d.vy += q * sv.vy;
    d.vz += q * sv.vz;
    d.t += temperatureWeight * ts;
    for (int c = 0; c < plan.channelCount; ++c) {
      const int id = plan.channelIds[c];
      channelScratch[id].data[target] += channels[id].data[s] * (plan.channelByMass[c] ? m : q);
    }
  }
}

void FluidCoreGrid::splatVoxel(const GridVoxelRef& source, const GridVoxelRef& cell, const float frac[3]) {
  const int own = splatSlabOf(source.index);
  int leftFirst = INT_MAX, leftLast = INT_MIN;
  depositCorners(source.index, cell.index, frac, -1, own, own + 1, &leftFirst, &leftLast);
  if (leftFirst > leftLast) return;
  const SplatDeposit deposit = {source.index, cell.index, {frac[0], frac[1], frac[2]}, leftFirst, leftLast};
  if (!splatDeposits[own].append(deposit)) {
    splatOutOfMemory.store(1);
    stopFlag.store(1);
  }
}

GridVoxelRef FluidCoreGrid::traceVoxel(const GridVoxelRef& start, float frac[3], float signedDt,
                                       uint32_t& traceFlags) {
  traceFlags = 0;
  if (signedDt == 0.0f) return start;
  const BaseGrid3D& g = *start.grid;
  const BaseVoxel* voxels = g.voxels.data;
  const int type = params.advectionType;
  const uint32_t startFlags = voxelFlags(voxels[start.index]);
  // A marked solid moved by forward splatting may pass through solids on its first two steps and deposits
  // its content all along its path.
  const bool subSteps = type == 2 && isSolid(startFlags) && (startFlags & kExtraSolidMark);
  int passSteps = subSteps ? 2 : 0;
  const bool fixedSpeed = type == 2 && liquidMode();
  float speed = 0.0f;
  if (fixedSpeed) {
    const BaseVoxel& v = voxels[start.index];
    speed = std::sqrt(v.vx * v.vx + v.vy * v.vy + v.vz * v.vz);
  }
  const int32_t stepLimit = advectionPlan.stepLimit;
  // The cell as an index: the caller's handle is two stores of 8 bytes that a copy of the whole handle would
  // read back in one load of 16, which waits for both stores to retire (once per cell).
  int64_t index = start.index;
  auto at = [&](int64_t cell) { return GridVoxelRef{start.grid, cell}; };
  float remaining = signedDt;
  int steps = 0;
  while (stopFlag.load(std::memory_order_relaxed) == 0) {
    // The velocity of the cell whose sample point is nearest.
    int64_t sample = index;
    if (voxelFlags(voxels[sample]) & kInterior) {
      // No face is near: every step is a plain offset.
      if (frac[0] > 0.5f) sample += g.neighbourOffset[3];
      if (frac[1] > 0.5f) sample += g.neighbourOffset[4];
      if (frac[2] > 0.5f) sample += g.neighbourOffset[5];
    } else {
      if (frac[0] > 0.5f) sample = neighbourOf(g, sample, 3);
      if (frac[1] > 0.5f) sample = neighbourOf(g, sample, 4);
      if (frac[2] > 0.5f) sample = neighbourOf(g, sample, 5);
    }
    float v[3] = {voxels[sample].vx, voxels[sample].vy, voxels[sample].vz};
    if (fixedSpeed) {
      const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      const float largest = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
      if (largest < length * 1e18f) {
        const float scale = speed / length;
        for (float& component : v) component *= scale;
      }
    }
    float d[3] = {v[0] * remaining, v[1] * remaining, v[2] * remaining};
    const float lengthSquared = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (lengthSquared < 1e-10f) return at(index);
    // Steps are at most half a cell long. A short step spends all the time that is left, so it is the last:
    // going on after it would move the time once more (a trace of one cell would end 1.5 cells away).
    bool last = false;
    if (lengthSquared <= 0.25f) {
      last = true;
    } else {
      const float q = std::sqrt(0.25f / lengthSquared);
      for (float& component : d) component *= q;
      remaining *= 1.0f - q;
    }
    for (int a = 0; a < 3; ++a) frac[a] += d[a];
    if (stepInterior(g, index, frac)) {
      traceFlags = 0;
    } else {
      GridVoxelRef next;
      traceFlags = moveCellRef(at(index), frac, next, passSteps > 0);
      index = next.index;
      if (traceFlags & kWallBits) return at(index);
    }
    passSteps = std::max(passSteps - 1, 0);
    if (steps >= stepLimit || last) return at(index);
    if (subSteps) splatVoxel(start, at(index), frac);
    ++steps;
  }
  return at(index);
}

uint32_t FluidCoreGrid::moveCellRef(const GridVoxelRef& from, float frac[3], GridVoxelRef& to,
                                    bool passSolids) {
  to = from;
  const BaseGrid3D& g = *from.grid;
  const BaseVoxel* voxels = g.voxels.data;
  int64_t cur = from.index;

  if (stepInterior(g, cur, frac)) {
    to.index = cur;
    return 0;
  }

  // The axis furthest out first.
  int order[3];
  axesFurthestOutFirst(frac, order);
  const int32_t n[3] = {g.nx, g.ny, g.nz};
  uint32_t bits = 0;
  for (int a : order) {
    if (n[a] == 1) {
      frac[a] = 0.0f;
      continue;
    }
    float f = frac[a];
    if (f > 0.0f && neighbourOf(g, cur, a + 3) == cur) bits |= 8u << a;
    if (f < 0.0f && neighbourOf(g, cur, a) == cur) bits |= 1u << a;
    if (f > 1.0f) {
      int64_t next = neighbourOf(g, cur, a + 3);
      const uint32_t nextFlags = voxelFlags(voxels[next]);
      if (isSolid(nextFlags)) {
        bits |= 0x80000u << a;
        if (!(nextFlags & kExtraSolidMark)) bits |= 0x800u << a;
        if (!passSolids) next = cur;
      }
      f = next == cur ? 0.9999f : f - 1.0f;
      cur = next;
    } else if (f < 0.0f) {
      const uint32_t curFlags = voxelFlags(voxels[cur]);
      int64_t next = neighbourOf(g, cur, a);
      if (isSolid(curFlags)) {
        bits |= 0x10000u << a;
        if (!(curFlags & kExtraSolidMark)) bits |= 0x100u << a;
        if (!passSolids) next = cur;
      }
      f = next == cur ? 0.0001f : f + 1.0f;
      cur = next;
    }
    frac[a] = std::clamp(f, 0.0f, 1.0f);
  }
  to.index = cur;
  return bits;
}

void FluidCoreGrid::prepareAdvectionCell(const GridVoxelRef& cell) {
  Grid3D& g = voxelGrid;
  const int64_t i = cell.index;
  BaseVoxel& voxel = g.voxels.data[i];
  const uint32_t own = voxelFlags(voxel);
  const AdvectionPlan& plan = advectionPlan;
  if (plan.type != 2) {
    if (!isSolid(own)) {
      g.destinations.data[i] = {0.0f, 0.0f, 0.0f, 0.0f};
      g.floatB.data[i] = 0.0f;
    }
    return;
  }

  uint32_t updated = own & ~kSplatBorder;
  if (own & kFaceBits) {
    // The face the velocity points out of, first axis first, marks an outflow border.
    const uint32_t wrap = g.wrapFaces != nullptr ? uint32_t(*g.wrapFaces) : 0u;
    const float v[3] = {voxel.vx, voxel.vy, voxel.vz};
    for (int a = 0; a < 3; ++a) {
      const int face = v[a] <= 0.0f ? a : a + 3;
      if ((own & (1u << (kFaceShift + face))) && !(wrap & (1u << face))) {
        updated |= kSplatBorder;
        break;
      }
    }
  }
  if (updated != own) __atomic_store_n(&voxel.flags, updated, __ATOMIC_RELAXED);
  // A tiny own weight keeps an empty cell's quotient defined; a blocked cell keeps its content whole.
  const float w0 = countsAsFluid(own) ? 1e-12f : 1.0f;
  g.floatB.data[i] = w0;
  g.extraFloat.data[i] = w0;
  g.destinations.data[i] = {w0 * voxel.vx, w0 * voxel.vy, w0 * voxel.vz, w0 * g.floatA.data[i]};
  for (int c = 0; c < plan.channelCount; ++c) {
    const int id = plan.channelIds[c];
    channelScratch[id].data[i] = w0 * channels[id].data[i];
  }
}

void FluidCoreGrid::advectCellSinglePass(const GridVoxelRef& cell, float stepDt) {
  Grid3D& g = voxelGrid;
  const int64_t i = cell.index;
  BaseVoxel* voxels = g.voxels.data;
  const float* temperature = g.floatA.data;
  const AdvectionPlan& plan = advectionPlan;
  const uint32_t own = voxelFlags(voxels[i]);
  if (isSolid(own)) {
    g.destinations.data[i] = {voxels[i].vx, voxels[i].vy, voxels[i].vz, temperature[i]};
    for (int c = 0; c < plan.channelCount; ++c) {
      const int id = plan.channelIds[c];
      channelScratch[id].data[i] = channels[id].data[i];
    }
    return;
  }

  float frac[3] = {0.0f, 0.0f, 0.0f};
  uint32_t traceFlags = 0;
  int64_t arrival = i;
  const GridVoxelRef a = plan.type != 2 && stopFlag.load(std::memory_order_relaxed) == 0 &&
                                 traceShortInterior(g, own, arrival, frac, -stepDt)
                             ? GridVoxelRef{&g, arrival}
                             : traceVoxel(cell, frac, -stepDt, traceFlags);
  if (((own & kTraceBlocked) != 0) != (traceFlags != 0)) {
    if (traceFlags != 0) {
      setVoxelFlags(voxels[i], kTraceBlocked);
    } else {
      clearVoxelFlags(voxels[i], kTraceBlocked);
    }
  }

  int64_t corners[8];
  cornerIndices(g, a.index, corners);
  Float4 lowerWeights, upperWeights;
  trilinearWeights(frac, lowerWeights, upperWeights);
  float w[8];
  storeLanes(lowerWeights, upperWeights, w);
  const bool liquid = liquidMode();
  float c[8];
  float weightSum = 0.0f, massSum = 0.0f, self = 0.0f;
  VT r = {0.0f, 0.0f, 0.0f, 0.0f};
  // A solid corner stands for zero velocity and ambient temperature.
  // The corners that take part (bit j for corner j), when not liquid.
  uint32_t kept = 0;
  if (!liquid) {
    // The four sums in the lanes of one register (temperature, vx, vy, vz), each lane the scalar sum.
    Float4 sum = {0.0f, 0.0f, 0.0f, 0.0f};
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      const int64_t k = corners[j];
      const BaseVoxel& v = voxels[k];
      const uint32_t cornerFlags = voxelFlags(v);
      if (isSolid(cornerFlags) && !(cornerFlags & kExtraSolidMark)) continue;
      const Float4 corner = {temperature[k], v.vx, v.vy, v.vz};
      sum += w[j] * corner;
      kept |= 1u << j;
      massSum += w[j];
    }
    // Left-out corners count as ambient temperature; the velocity is not divided, they count as zero.
    r = {sum[1], sum[2], sum[3], sum[0] + (1.0f - massSum)};
  } else {
    const float densityRatio = params.liquidDensity;
    for (int j = 0; j < 8; ++j) {
      c[j] = 0.0f;
      const int64_t k = corners[j];
      const uint32_t cornerFlags = voxelFlags(voxels[k]);
      if (isSolid(cornerFlags) && !(cornerFlags & kExtraSolidMark)) continue;
      const BaseVoxel& v = voxels[k];
      const float t = temperature[k];
      weightSum += w[j];
      const float q = w[j] * liquidMass(densityRatio, t);
      r.t += w[j] * t;
      r.vx += q * v.vx;
      r.vy += q * v.vy;
      r.vz += q * v.vz;
      massSum += q;
      c[j] = plan.originHeld ? w[j] : q;
      if (k == i) self = w[j];
    }
  }
  const float nS = massSum > 1e-4f ? 1.0f / massSum : 0.0f;

  if (liquid) {
    const float nW = weightSum > 1e-4f ? 1.0f / weightSum : 0.0f;
    const float ti = temperature[i];
    // A lone droplet that the interpolation would smear into the air around it takes the average of its
    // neighbours instead.
    if ((!(own & kInterior) || (own & kFaceBits)) && self * nW > 0.7f && r.t * nW < 1.1f * ti * self * nW &&
        (own & kOpenMask)) {
      float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (int d = 0; d < 6; ++d) {
        const int64_t m = neighbourOf(g, i, d);
        sum[0] += voxels[m].vx;
        sum[1] += voxels[m].vy;
        sum[2] += voxels[m].vz;
        sum[3] += temperature[m];
      }
      if (sum[3] < 0.5f * ti) {
        g.destinations.data[i] = {sum[0] / 6.0f, sum[1] / 6.0f, sum[2] / 6.0f, sum[3] / 6.0f};
        // The channels stay with the cell: no interpolation was made for them.
        for (int n = 0; n < plan.channelCount; ++n) {
          const int id = plan.channelIds[n];
          channelScratch[id].data[i] = channels[id].data[i];
        }
        return;
      }
    }
    r.vx *= nS;
    r.vy *= nS;
    r.vz *= nS;
    r.t *= nW;
    if (plan.originHeld) {
      for (float& weight : c) weight *= nW;
    } else {
      for (float& weight : c) weight *= nS;
    }
  } else {
    // Written whole here rather than one corner at a time above (a wide load of narrow stores waits for the
    // stores to retire), from the weights still in registers.
    keptWeights(lowerWeights, upperWeights, kept, nS, c);
  }

  if (plan.channelCount > 0) {
    float m[8];
    float mass = 0.0f;
    if (plan.massWeighting) {
      const float* smoke = plan.smoke;
      const float* fuel = plan.fuel;
      // The same max(smoke, fuel) with an absent channel as 0, the branch on which is held taken once.
      if (smoke != nullptr && fuel != nullptr) {
        for (int j = 0; j < 8; ++j) m[j] = std::max(smoke[corners[j]], fuel[corners[j]]) * c[j];
      } else if (smoke != nullptr) {
        for (int j = 0; j < 8; ++j) m[j] = std::max(smoke[corners[j]], 0.0f) * c[j];
      } else {
        for (int j = 0; j < 8; ++j) m[j] = std::max(0.0f, fuel[corners[j]]) * c[j];
      }
      for (int j = 0; j < 8; ++j) mass += m[j];
      if (mass > 1e-5f) {
        for (float& weight : m) weight /= mass;
      }
    }
    const float* massWeights = mass > 1e-5f ? m : nullptr;
    for (int n = 0; n < plan.channelCount; ++n) {
      const int id = plan.channelIds[n];
      const float* values = channels[id].data;
      const float* weights = plan.channelByMass[n] ? massWeights : c;
      float x;
      if (weights == nullptr) {
        x = values[i];
      } else {
        x = 0.0f;
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) x += weights[j] * values[corners[j]];
      }
      channelScratch[id].data[i] = x;
    }
  }

  applyTraceFlags(i, traceFlags, r);
  addGridMotion(i, a.index, frac, r);
  g.destinations.data[i] = r;
}

void FluidCoreGrid::applyTraceFlags(int64_t index, uint32_t traceFlags, VT& destination) {
  if (traceFlags & 0x900) destination.vx = 0.0f;
  if (traceFlags & 0x1200) destination.vy = 0.0f;
  if (traceFlags & 0x2400) destination.vz = 0.0f;
  if (traceFlags & kWallBits) {
    destination.t = inflowTemperature(index);
    for (int c = 0; c < advectionPlan.channelCount; ++c)
      channelScratch[advectionPlan.channelIds[c]].data[index] = 0.0f;
  }
}

float FluidCoreGrid::inflowTemperature(int64_t index) {
  if (!liquidMode()) return 1.0f;
  if (!params.fillAsOcean) return 0.0f;
  const int64_t nx = voxelGrid.nx, ny = voxelGrid.ny;
  int64_t h = INT_MAX;
  switch (gravityAxis) {
    case 0:
      h = index % nx;
      break;
    case 1:
      h = (index / nx) % ny;
      break;
    case 2:
      h = index / (nx * ny);
      break;
    default:
      break;
  }
  return float(h) < params.initialFillLevel ? 1.0f : 0.0f;
}

void FluidCoreGrid::addGridMotion(int64_t index, int64_t traced, const float frac[3], VT& destination) {
  if (!(loadFlags() & kExternalWind)) return;
  const Vec3i p = getVoxelCoords(index);
  const Vec3i q = getVoxelCoords(traced);
  const float d[3] = {float(p.x - q.x) - frac[0], float(p.y - q.y) - frac[1], float(p.z - q.z) - frac[2]};
  const float* rows = gridMotion[0];
  const float scale = params.inertiaMultiplier;
  destination.vx += scale * (d[0] * rows[0] + d[1] * rows[3] + d[2] * rows[6]);
  destination.vy += scale * (d[0] * rows[1] + d[1] * rows[4] + d[2] * rows[7]);
  destination.vz += scale * (d[0] * rows[2] + d[1] * rows[5] + d[2] * rows[8]);
}

void FluidCoreGrid::tallyAdvectedAmounts(int64_t block, int64_t begin, int64_t end) {
  const BaseVoxel* voxels = voxelGrid.voxels.data;
  const uint8_t* lifts = advectionLifts.data;
  const AdvectionPlan& plan = advectionPlan;
  // A channel the stage does not carry keeps its values, and its factors stay 1.
  for (int c = 0; c < plan.channelCount; ++c) {
    const int id = plan.channelIds[c];
    if (id != kSmoke && id != kFuel) continue;
    const int k = id == kSmoke ? 0 : 1;
    const float* values = channels[id].data;
    const float* scratch = channelScratch[id].data;
    double before = 0.0, after = 0.0, raised = 0.0;
    for (int64_t i = begin; i < end; ++i) {
      if (isSolid(voxelFlags(voxels[i]))) continue;
      before += values[i];
      after += scratch[i];
      if (lifts[i] & (1u << k)) raised += scratch[i];
    }
    double* amounts = advectedAmounts.data + kAmountSums * block + 3 * k;
    amounts[0] += before;
    amounts[1] += after;
    amounts[2] += raised;
  }
}

void FluidCoreGrid::commitAdvectedCell(const GridVoxelRef& cell) {
  commitAdvectedRange(cell.index, cell.index + 1);
}

void FluidCoreGrid::commitAdvectedRange(int64_t begin, int64_t end) {
  Grid3D& g = voxelGrid;
  BaseVoxel* voxels = g.voxels.data;
  const VT* destinations = g.destinations.data;
  float* temperature = g.floatA.data;
  float* weights = g.floatB.data;
  float* massWeights = g.extraFloat.data;
  const AdvectionPlan& plan = advectionPlan;
  const bool splat = plan.type == 2;
  const bool liquid = liquidMode();
  for (int64_t i = begin; i < end; ++i) {
    BaseVoxel& voxel = voxels[i];
    const uint32_t own = voxelFlags(voxel);
    if (isSolid(own)) continue;
    const VT& d = destinations[i];
    float vx = d.vx, vy = d.vy, vz = d.vz, t = d.t;
    if (splat) {
      // What arrived, divided by the weight that arrived with it.
      const float weight = weights[i];
      vx /= weight;
      vy /= weight;
      vz /= weight;
      // The liquid fraction keeps the deposited amount except on outflow borders.
      if (!(liquid && !(own & kSplatBorder))) t /= weight;
    }
    voxel.vx = vx;
    voxel.vy = vy;
    voxel.vz = vz;
    temperature[i] = t;
  }
  // One channel at a time over the range, so that each loop streams through two arrays only.
  for (int c = 0; c < plan.channelCount; ++c) {
    const int id = plan.channelIds[c];
    float* values = channels[id].data;
    const float* scratch = channelScratch[id].data;
    const int k = id == kSmoke ? 0 : id == kFuel ? 1 : -1;
    if (k >= 0 && (plan.amountScale[k][0] != 1.0f || plan.amountScale[k][1] != 1.0f)) {
      const float* scales = plan.amountScale[k];
      const uint8_t* lifts = advectionLifts.data;
      for (int64_t i = begin; i < end; ++i) {
        if (!isSolid(voxelFlags(voxels[i]))) values[i] = scratch[i] * scales[(lifts[i] >> k) & 1u ? 0 : 1];
      }
    } else if (!splat) {
      for (int64_t i = begin; i < end; ++i) {
        if (!isSolid(voxelFlags(voxels[i]))) values[i] = scratch[i];
      }
    } else {
      const float* divisor = plan.channelByMass[c] ? massWeights : weights;
      for (int64_t i = begin; i < end; ++i) {
        if (!isSolid(voxelFlags(voxels[i]))) values[i] = scratch[i] / divisor[i];
      }
    }
  }
  std::fill(weights + begin, weights + end, 0.0f);
  if (splat) std::fill(massWeights + begin, massWeights + end, 0.0f);
}
