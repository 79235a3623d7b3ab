// The liquid solver's grid channels at cell resolution: the read-out into a frame's channel handles (the liquid
// from the particles, velocities averaged from the voxels around each cell, the per-cell arrays that the frame
// end splatted, diagnostics of the voxel field) and the copy-in of a stored frame.
//
// The read-out splits the cells over the solver's jobs; each job writes only its own cells and its own range
// entries, merged in job order afterwards. An output held by the OpenVDB library is written by job 0 alone:
// the library's voxel entry is not made for many writers at once.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "kyxutils/Log.h"
#include "sim/core/bodies/CoreRigidBody.h"
#include "sim/core/bodies/SceneRigidBody.h"
#include "sim/core/bodies/SceneRigidBodyJammedWalls.h"
#include "sim/core/bodies/VoxelGeomData.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/flip/AdjustGridForOcean.h"
#include "sim/flip/FluidCoreFLIP.h"

using KYXUtils::Job;
using KYXUtils::logMessage;
using LmUtils::Vector;

namespace {

// Diagnostic modes of channel 2.
constexpr int kModeSolidCount = 1;
constexpr int kModeDivergence = 2;
constexpr int kModeDivergenceToo = 3;
constexpr int kModeCurl = 4;
constexpr int kModeCurlSmoothed = 5;
constexpr int kModeTarget = 7;
constexpr int kModePartial = 8;
constexpr int kModeRecordKind = 9;
constexpr int kModePressure = 10;
constexpr int kModeRecordLeak = 11;
constexpr int kModeRecordCount = 202;
constexpr int kModeRecordVolume = 203;
constexpr int kModeParticleCount = 205;
constexpr int kModeParticleMark = 206;
constexpr int kModeDensityRatio = 207;

constexpr int kKindInside = VoxelGeomData::kInsideRecord;

// Shared by the jobs of one read-out and owned by getGridChannelFromCore. At most one of dense and
// external is set; with neither, a job just gathers its range. ranges holds two floats per job,
// smallest then largest.
struct ReadContext {
  int32_t id;
  GridChannelProxy<float>* out;
  float* dense;
  bool external;
  int64_t cells;
  KYXUtils::KyxArray<float>* ranges;
};

inline bool holdsData(const GridChannelProxy<float>* h) {
  return h != nullptr && h->allocated && h->data != nullptr;
}

// Negative values and values that are not a number give 0, anything above 1 gives 255; 0.5 rounds
// from 127.5 to 128.
inline uint32_t colourByte(float value) {
  const float r = std::round(value * 255.0f);
  if (!(r > 0.0f)) return 0;
  if (r > 255.0f) return 255;
  return uint32_t(r);
}

// A frame handle's value at relative cell (x, y, z), linear index j; `dense` its checked dense values.
inline float frameValue(const GridChannelProxy<float>& h, const float* dense, int64_t j, int32_t x, int32_t y,
                        int32_t z) {
  if (dense != nullptr) return dense[j];
  // An external handle is addressed by absolute cells, hence the box's low corner.
  return h.getValueAt(h.box[0] + x, h.box[1] + y, h.box[2] + z);
}

// The dense values of a frame handle when they cover `cells`; null for an external handle. `usable` tells
// whether the handle can be read at all.
const float* frameValues(const GridChannelProxy<float>& h, int64_t cells, int id, bool* usable) {
  *usable = false;
  // A null result does not by itself mean failure: an external handle returns null with usable
  // set, and frameValue then reads it cell by cell.
  if (!holdsData(&h)) return nullptr;
  if (h.data->external) {
    *usable = true;
    return nullptr;
  }
  if (h.data->values.count < cells || h.data->values.data == nullptr) {
    logMessage(2, "copyGridChannelsToCore: channel %d holds %lld values for %lld cells; skipped\n", id,
               static_cast<long long>(h.data->values.count), static_cast<long long>(cells));
    return nullptr;
  }
  *usable = true;
  return h.data->values.data;
}

}  // namespace

// Takes a cell, finds the voxel of two cells a side that holds it, and asks in turn: the voxel's
// solid count, the bodies listed there, then the container walls.
bool FLIPVoxelReadIterator::insideSolid(int32_t x, int32_t y, int32_t z) {
  // A shift and not a division: cell -1 gives voxel -1 and is refused, where -1 / 2 would give
  // voxel 0.
  const int32_t v[3] = {x >> 1, y >> 1, z >> 1};
  if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[0] >= grid->nx || v[1] >= grid->ny || v[2] >= grid->nz) return false;
  voxel = v[0] + (v[1] + int64_t(v[2]) * grid->ny) * grid->nx;
  const uint32_t word = grid->voxels.data[voxel].flags;
  // A solid count settles it without a geometry test, unless the voxel is marked
  // kDeletingBodyVoxel; then the listed bodies and the walls decide.
  if ((word & FluidCoreFLIP::kSolidCountMask) && !(word & FluidCoreFLIP::kDeletingBodyVoxel)) return true;
  const Vector point = {float(x), float(y), float(z)};
  for (const VoxelGeomList* node = grid->geomLists.data[voxel]; node != nullptr; node = node->next) {
    const CoreRigidBody* body = node->data != nullptr ? node->data->body : nullptr;
    SceneRigidBody* scene = body != nullptr ? body->sceneBody : nullptr;
    if (scene == nullptr || !(scene->flags & SceneRigidBody::kSolid)) continue;
    // Bit 0x100 takes a body out of the test, but not an inverted one.
    if (!(scene->flags & SceneRigidBody::kInverted) && (scene->flags & 0x100)) continue;
    if (scene->isInside(point, 0)) return true;
  }
  FluidCoreFLIP* solver = FluidCoreFLIP::getCurrentFLIPSolver();
  return solver != nullptr && solver->containerWalls != nullptr && solver->containerWalls->isInside(point, 0);
}

// Null both for a voxel outside the list and for one without a record, so callers need a single
// test.
VoxelGeomData* FluidCoreFLIP::firstRecord(int64_t voxel) const {
  if (voxel < 0 || voxel >= flipGrid.geomLists.count) return nullptr;
  const VoxelGeomList* node = flipGrid.geomLists.data[voxel];
  return node != nullptr ? node->data : nullptr;
}

namespace {

// A record that takes part: not a body's inside record, and its body solid.
const VoxelGeomData* activeRecord(const VoxelGeomData* r) {
  if (r == nullptr || r->state == kKindInside || r->body == nullptr || r->body->sceneBody == nullptr) return nullptr;
  return (r->body->sceneBody->flags & SceneRigidBody::kSolid) ? r : nullptr;
}

}  // namespace

// Faces 0 to 2 lead to the lower neighbours and 3 to 5 to the upper ones. An active record of the
// voxel itself answers for all six; otherwise a closed bit gives 0 and an open face takes the
// neighbour's fraction, or 1 if it has no active record.
void FluidCoreFLIP::faceOpenFractions(int64_t v, float out[6]) {
  if (const VoxelGeomData* own = activeRecord(firstRecord(v))) {
    for (int d = 0; d < 6; ++d) out[d] = own->openFaces[d];
    return;
  }
  const uint32_t word = flipGrid.voxels.data[v].flags;
  for (int d = 0; d < 6; ++d) {
    if (!(word & (1u << (kOpenShift + d)))) {
      out[d] = 0.0f;
      continue;
    }
    const VoxelGeomData* other = activeRecord(firstRecord(voxelNeighbour(v, d)));
    // The same face seen from the other side: face 1 here is face 4 of the neighbour, and 5 is 2.
    out[d] = other != nullptr ? other->openFaces[(d + 3) % 6] : 1.0f;
  }
}

// Sums how much each component drops from this voxel to the next one up: 2.0 here and 1.5 in the x
// neighbour add 0.5. Only voxels marked kInterior skip the face fractions; the others go through
// boundaryFaces and boundaryDivergence.
float FluidCoreFLIP::voxelDivergence(const GridVoxelRef& ref) {
  const int64_t c = ref.index;
  const BaseVoxel* voxels = flipGrid.voxels.data;
  const BaseVoxel& own = voxels[c];
  const BaseVoxel& px = voxels[voxelNeighbour(c, 3)];
  const BaseVoxel& py = voxels[voxelNeighbour(c, 4)];
  const BaseVoxel& pz = voxels[voxelNeighbour(c, 5)];
  if (own.flags & kInterior) return (own.vx + own.vy + own.vz) - (px.vx + py.vy + pz.vz);
  BoundaryFaces faces;
  boundaryFaces(c, faces);
  return boundaryDivergence(faces, own, px, py, pz);
}

void FluidCoreFLIP::boundaryFaces(int64_t c, BoundaryFaces& out) {
  faceOpenFractions(c, out.open);
  out.body = {0.0f, 0.0f, 0.0f};
  out.x = int32_t(c % voxelCounts[0]);
  const VoxelGeomData* record = firstRecord(c);
  // Unlike activeRecord, this also takes a record without a body. An inside record, or one whose
  // body is not solid, leaves the velocity at zero.
  if (record != nullptr && record->state != kKindInside &&
      (record->body == nullptr || record->body->sceneBody == nullptr ||
       (record->body->sceneBody->flags & SceneRigidBody::kSolid)))
    out.body = record->getSurfaceVelocity(0);
}

// Averages one to eight voxels. An odd cell takes its own voxel on that axis, an even one also the
// voxel below: x = 5 uses voxel 2, x = 4 uses voxels 1 and 2, x = 0 only voxel 0.
Vector FluidCoreFLIP::cellVelocity(int32_t x, int32_t y, int32_t z) const {
  const int32_t c[3] = {x, y, z};
  int32_t from[3], to[3];
  for (int a = 0; a < 3; ++a) {
    to[a] = std::min(c[a] >> 1, voxelCounts[a] - 1);
    from[a] = std::max((c[a] & 1) ? c[a] >> 1 : (c[a] >> 1) - 1, 0);
  }
  Vector sum = {0.0f, 0.0f, 0.0f};
  int count = 0;
  const BaseVoxel* voxels = flipGrid.voxels.data;
  for (int32_t k = from[2]; k <= to[2]; ++k)
    for (int32_t j = from[1]; j <= to[1]; ++j)
      for (int32_t i = from[0]; i <= to[0]; ++i) {
        const BaseVoxel& v = voxels[i + (j + int64_t(k) * voxelCounts[1]) * voxelCounts[0]];
        sum.x += v.vx;
        sum.y += v.vy;
        sum.z += v.vz;
        ++count;
      }
  // Past the last voxel an odd cell has an empty range: with 3 voxels, x = 7 runs from 3 to 2.
  // Returning the zero sum avoids a division by zero.
  if (count == 0) return sum;
  return {sum.x / float(count), sum.y / float(count), sum.z / float(count)};
}

// One voxel's value for channel 2, chosen by params.zeroMassRange; an unknown mode gives 0.
float FluidCoreFLIP::diagnosticValue(int64_t c) {
  const BaseVoxel* voxels = flipGrid.voxels.data;
  // Length of the curl, from differences between the neighbours on both sides. They are not
  // divided by the distance; the callers only scale by the cell size.
  auto curl = [&](int64_t v) {
    const BaseVoxel& mx = voxels[voxelNeighbour(v, 0)];
    const BaseVoxel& my = voxels[voxelNeighbour(v, 1)];
    const BaseVoxel& mz = voxels[voxelNeighbour(v, 2)];
    const BaseVoxel& px = voxels[voxelNeighbour(v, 3)];
    const BaseVoxel& py = voxels[voxelNeighbour(v, 4)];
    const BaseVoxel& pz = voxels[voxelNeighbour(v, 5)];
    const float wx = (mz.vy - pz.vy) + (py.vz - my.vz);
    const float wy = (pz.vx - mz.vx) + (mx.vz - px.vz);
    const float wz = (my.vx - py.vx) + (px.vy - mx.vy);
    return std::sqrt(wx * wx + wy * wy + wz * wz);
  };
  const VoxelGeomData* record = firstRecord(c);
  switch (params.zeroMassRange) {
    case kModeSolidCount:
      return float(voxels[c].flags & kSolidCountMask);
    case kModeDivergence:
    case kModeDivergenceToo:
      return voxelDivergence({&flipGrid, c});
    case kModeCurl:
      return curl(c) * params.cellSize;
    case kModeCurlSmoothed: {
      float sum = curl(c);
      for (int d = 0; d < 6; ++d) sum += curl(voxelNeighbour(c, d));
      // One seventh: the mean of the voxel and its six neighbours.
      return sum * params.cellSize * 0.14285715f;
    }
    case kModeTarget:
      return flipGrid.floatB.data[c];
    case kModePartial:
      return (voxels[c].flags & kPartialLiquid) ? 1.0f : 0.0f;
    case kModeRecordKind:
      // State 0 shows as 1, which tells it apart from the 0 of a voxel without a solid body's
      // record.
      if (record != nullptr && record->body != nullptr && record->body->sceneBody != nullptr &&
          (record->body->sceneBody->flags & SceneRigidBody::kSolid))
        return float(record->state + 1);
      return 0.0f;
    case kModePressure:
      return c < pressureArray.count ? pressureArray.data[c] : 0.0f;
    case kModeRecordLeak:
      return record != nullptr && (record->flags & 1u) ? 1.0f : 0.0f;
    case kModeRecordCount:
      return record != nullptr ? float(record->crossingCount) : 0.0f;
    case kModeRecordVolume:
      return record != nullptr ? record->openVolume : 0.0f;
    case kModeParticleCount:
      // Scaled by one eighth: 8 particles read as 1.0, 4 as 0.5.
      return c < flipGrid.halfCells.count ? float(flipGrid.halfCells.data[c].count) * 0.125f : 0.0f;
    case kModeParticleMark: {
      if (c >= flipGrid.halfCells.count) return 0.0f;
      const int32_t first = flipGrid.halfCells.data[c].first;
      // first is used as a particle index, so it must lie within both the particles and the flag
      // slot.
      if (first < 0 || first >= liquid.getCount() || liquid.slots[SimParticleSystemBase::ChFlag].count <= first)
        return 0.0f;
      return (*liquid.getFlags(first) & 0x400) ? 1.0f : 0.0f;
    }
    case kModeDensityRatio:
      return flipGrid.floatA.data[c];
    default:
      return 0.0f;
  }
}

void FluidCoreFLIP::adjustForOcean(GridChannelProxy<float>& channel) {
  if (!liquidFill() || stopped()) return;
  const int axis = gravityAxis >= 0 && gravityAxis < 3 ? gravityAxis : 2;
  ParticlesToGrid::adjustGridForOcean(FLIPVoxelReadIterator(&flipGrid), voxelCounts, cellCounts, channel,
                                      fillLevelCells(), axis, oceanFed(), FluidCoreBase::stopFlag,
                                      FluidCoreBase::jobSet, simulationThreads());
}

// One job's share of a channel. It relies on getGridChannelFromCore having checked that the source
// array covers the cells, as the arrays are indexed here without a test. Values go to the output
// if there is one; the range is gathered in either case.
void FluidCoreFLIP::readChannelRange(Job* job) {
  const ReadContext& context = *static_cast<const ReadContext*>(currentArgument);
  const int k = job->index;
  float* range = context.ranges->data + 2 * k;
  // Ends that change nothing in the merge, for a job that gets no cells.
  range[0] = FLT_MAX;
  range[1] = -FLT_MAX;
  int64_t begin = std::min(job->begin, context.cells), end = std::min(job->end, context.cells);
  if (context.external) {
    begin = 0;
    end = k == 0 ? context.cells : 0;
  }
  const int64_t nx = cellCounts[0], ny = cellCounts[1];
  float lo = FLT_MAX, hi = -FLT_MAX;
  // A value that is not a number fails both comparisons and leaves the range alone, but is still
  // written.
  auto emit = [&](int64_t i, float value) {
    if (value < lo) lo = value;
    if (value > hi) hi = value;
    if (context.dense != nullptr) {
      context.dense[i] = value;
    } else if (context.external) {
      ParticlesToGrid::writeChannelCell(*context.out, int32_t(i % nx), int32_t((i / nx) % ny), int32_t(i / (nx * ny)),
                                        i, value);
    }
  };
  const int id = context.id;
  switch (id) {
    case 2:
      for (int64_t i = begin; i < end && !stopped(); ++i) emit(i, diagnosticValue(voxelOfCell(i)));
      break;
    case 3:
    case 4:
    case 5:
    case 6:
      for (int64_t i = begin; i < end && !stopped(); ++i) {
        const Vector v = cellVelocity(int32_t(i % nx), int32_t((i / nx) % ny), int32_t(i / (nx * ny)));
        if (id == 3) {
          // The range is kept on squared lengths and rooted once at the end, which keeps the
          // order; emit would take the length itself, so the writes are spelled out here.
          const float squared = v.x * v.x + v.y * v.y + v.z * v.z;
          lo = std::min(lo, squared);
          hi = std::max(hi, squared);
          const float length = std::sqrt(squared);
          if (context.dense != nullptr) {
            context.dense[i] = length;
          } else if (context.external) {
            ParticlesToGrid::writeChannelCell(*context.out, int32_t(i % nx), int32_t((i / nx) % ny),
                                              int32_t(i / (nx * ny)), i, length);
          }
        } else {
          // Relies on x, y and z lying next to each other: id 4 reads x, 6 reads z.
          emit(i, (&v.x)[id - 4]);
        }
      }
      if (id == 3) {
        // Untouched ends stay as they are; the root of -FLT_MAX is not a number.
        if (lo != FLT_MAX) lo = std::sqrt(lo);
        if (hi != -FLT_MAX) hi = std::sqrt(hi);
      }
      break;
    case 7:
    case 8:
    case 9:
      for (int64_t i = begin; i < end && !stopped(); ++i) emit(i, (&cellColour.data[i].x)[id - 7]);
      break;
    case 18: {
      // The range is taken per component, because comparing packed words would let red outweigh
      // the rest.
      float least[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, most[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
      for (int64_t i = begin; i < end && !stopped(); ++i) {
        const Vector& c = cellColour.data[i];
        const float rgb[3] = {c.x, c.y, c.z};
        for (int a = 0; a < 3; ++a) {
          least[a] = std::min(least[a], rgb[a]);
          most[a] = std::max(most[a], rgb[a]);
        }
        // Red, green and blue from the high byte down: 1, 0.5 and 0 pack to 0xFF8000. memcpy keeps
        // these bits in the float, where a conversion would store the number 16744448.
        const uint32_t word = (colourByte(c.x) << 16) | (colourByte(c.y) << 8) | colourByte(c.z);
        float value;
        memcpy(&value, &word, sizeof(value));
        if (context.dense != nullptr) {
          context.dense[i] = value;
        } else if (context.external) {
          ParticlesToGrid::writeChannelCell(*context.out, int32_t(i % nx), int32_t((i / nx) % ny),
                                            int32_t(i / (nx * ny)), i, value);
        }
      }
      // A job without cells keeps the neutral ends of the byte merge.
      uint32_t low = 0xFFFFFF, high = 0;
      if (begin < end) {
        low = (colourByte(least[0]) << 16) | (colourByte(least[1]) << 8) | colourByte(least[2]);
        high = (colourByte(most[0]) << 16) | (colourByte(most[1]) << 8) | colourByte(most[2]);
      }
      // The two range entries carry packed bytes for this channel, so they must not be merged as
      // floats.
      memcpy(&lo, &low, sizeof(lo));
      memcpy(&hi, &high, sizeof(hi));
      break;
    }
    case 22:
      for (int64_t i = begin; i < end && !stopped(); ++i) emit(i, viscosityArray.data[i]);
      break;
    case GridChannels::ChSolver13:
      // Pressure is held per voxel, so the cells of a voxel share one value.
      for (int64_t i = begin; i < end && !stopped(); ++i) emit(i, solvePressure.data[voxelOfCell(i)]);
      break;
    case 23:
    case 24:
    case 25:
      for (int64_t i = begin; i < end && !stopped(); ++i) emit(i, (&cellTexUVW.data[i].x)[id - 23]);
      break;
    default:
      break;
  }
  range[0] = lo;
  range[1] = hi;
}

// Fills out with one channel and reports its range; min and max may be null. Channel 1 takes a
// path of its own, the rest are checked and then read by readChannelRange. Each false return
// leaves the range inverted, FLT_MAX to -FLT_MAX. Channels other than 1 also accept a null out and
// give just the range.
bool FluidCoreFLIP::getGridChannelFromCore(int id, GridChannelProxy<float>* out, float* min, float* max) {
  float minimumStore, maximumStore;
  if (min == nullptr) min = &minimumStore;
  if (max == nullptr) max = &maximumStore;
  *min = FLT_MAX;
  *max = -FLT_MAX;
  if (!flipGrid.isAllocated()) return false;
  const int64_t cells = int64_t(cellCounts[0]) * cellCounts[1] * cellCounts[2];
  const int box[6] = {0, 0, 0, cellCounts[0], cellCounts[1], cellCounts[2]};

  if (id == 1) {
    // The range is measured on the written values, so this channel needs an output.
    if (out == nullptr) return false;
    // The solver's own liquid grid, when a stage built it, reaches half a cell further out of the particles
    // than the liquid's surface: the frame gets its liquid from the particles instead. A resimulation's grid
    // is the liquid of the frames it reads, and goes out as it is.
    const bool held = holdsData(&fullResLiquid);
    const bool own = held && (loadFlags() & kGridResimulation) != 0;
    // The output takes every cell; storage of another size is replaced.
    if (!holdsData(out) || (!out->data->external && out->data->values.count < cells)) {
      float transform[12];
      // Copied before release, which may drop the transform that allocate needs.
      memcpy(transform, own ? fullResLiquid.transform : out->transform, sizeof(transform));
      out->release();
      if (!out->allocate(own ? fullResLiquid.box : box, transform)) return false;
    }
    if (!own) {
      bindCellTable(&liquid);
      if (stopped()) return false;
      ParticlesToGrid::ThreadArgs threads;
      threads.jobs = FluidCoreBase::jobSet;
      threads.threads = simulationThreads();
      // The surface bits the solver's grid set stay as they are.
      uint32_t* surfaceBits = held ? nullptr : reinterpret_cast<uint32_t*>(flipGrid.voxels.data);
      ParticlesToGrid::particlesAndHalfGridToFullGrid(liquid, flipGrid.halfCells, surfaceBits, voxelCounts,
                                                      cellCounts, *out, flipGrid.particleLinks,
                                                      FluidCoreBase::stopFlag, threads,
                                                      ParticlesToGrid::kSurfaceParticleRadius);
      // Has to come before the range is measured, as it may change the values.
      adjustForOcean(*out);
    } else if (fullResLiquid.getDenseData() != nullptr && !out->isExternal() &&
               fullResLiquid.data->values.count >= cells) {
      memcpy(out->getDenseData(), fullResLiquid.getDenseData(), sizeof(float) * size_t(cells));
    } else {
      // An input held by the OpenVDB library is read cell by cell.
      const int64_t nx = cellCounts[0], ny = cellCounts[1];
      for (int64_t j = 0; j < cells && !stopped(); ++j) {
        const int32_t x = int32_t(j % nx), y = int32_t((j / nx) % ny), z = int32_t(j / (nx * ny));
        ParticlesToGrid::writeChannelCell(*out, x, y, z, j, fullResLiquid.getValueAt(x, y, z));
      }
    }
    // The values were just written: a range cached before no longer holds.
    out->min = FLT_MAX;
    out->max = -FLT_MAX;
    if (!holdsData(out)) return false;
    if (out->getDenseData() != nullptr) {
      GridChannelProxy<float>::CalcDataMinMaxFunc range(FLT_MAX, -FLT_MAX);
      range(*out, 0, 1);
      out->min = range.min;
      out->max = range.max;
    } else {
      // An external output has no dense array to scan, so its box is read cell by cell.
      const int32_t* b = out->box;
      for (int32_t z = b[2]; z < b[5]; ++z)
        for (int32_t y = b[1]; y < b[4]; ++y)
          for (int32_t x = b[0]; x < b[3]; ++x) {
            const float v = out->getValueAt(x, y, z);
            out->min = std::min(out->min, v);
            out->max = std::max(out->max, v);
          }
    }
    if (out->min > out->max) return false;
    *min = out->min;
    *max = out->max;
    return true;
  }

  // The last check before the jobs index these arrays without a test. Colour, viscosity and
  // texture need both the particle channel and a cell array that covers the grid; ids not listed
  // are refused.
  switch (id) {
    case 7:
    case 8:
    case 9:
    case 18:
      if (!liquid.hasChannel(SimParticleSystemBase::ChColor) || cellColour.count < cells) return false;
      break;
    case 22:
      if (!liquid.hasChannel(SimParticleSystemBase::ChViscosity) || viscosityArray.count < cells) return false;
      break;
    case 23:
    case 24:
    case 25:
      if (!liquid.hasChannel(SimParticleSystemBase::ChTexUVW) || cellTexUVW.count < cells) return false;
      break;
    case 2:
      if (params.zeroMassRange == 0) return false;
      break;
    case GridChannels::ChSolver13:
      // The pressure the next solve starts from, each voxel's in its cells; none before the first solve.
      if (solvePressure.count == 0 || solvePressure.count != flipGrid.getVoxelCount()) return false;
      break;
    case 3:
    case 4:
    case 5:
    case 6:
      break;
    default:
      return false;
  }

  if (KyxParallel::jobSet == nullptr) createJobs(nullptr, simulationThreads(), nullptr, nullptr);
  distributeRange(cells);
  // ranges needs a pair for each job index, so the count is taken after the jobs exist.
  const int jobs = KyxParallel::jobSet != nullptr && KyxParallel::jobSet->count > 0 ? KyxParallel::jobSet->count : 1;
  KYXUtils::KyxArray<float> ranges;
  if (!ranges.setSize(2 * jobs)) {
    logMessage(2, "getGridChannelFromCore setSize %d\n", 2 * jobs);
    return false;
  }
  ReadContext context = {int32_t(id), out, nullptr, false, cells, &ranges};
  if (holdsData(out)) {
    if (out->isExternal()) {
      context.external = true;
    } else if (out->data->values.count >= cells) {
      // Dense storage that is too short stays unset, and nothing is written to it.
      context.dense = out->getDenseData();
    }
  }
  // Restored after the run, so a caller's own argument survives this call.
  void* previous = currentArgument;
  currentArgument = &context;
  runMTJobProc(this, &FluidCoreFLIP::readChannelRange, nullptr);
  currentArgument = previous;
  if (stopped()) return false;

  if (id == 18) {
    uint32_t low = 0xFFFFFF, high = 0;
    for (int k = 0; k < jobs; ++k) {
      uint32_t a, b;
      memcpy(&a, &ranges.data[2 * k], sizeof(a));
      memcpy(&b, &ranges.data[2 * k + 1], sizeof(b));
      uint32_t l = 0, h = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        // Merges byte by byte: lows 0x102030 and 0x201040 give 0x101030, which neither job has
        // reported.
        l |= std::min((low >> shift) & 0xFF, (a >> shift) & 0xFF) << shift;
        h |= std::max((high >> shift) & 0xFF, (b >> shift) & 0xFF) << shift;
      }
      low = l;
      high = h;
    }
    // The caller gets the packed bytes in the bits of a float, not a number to compare.
    memcpy(min, &low, sizeof(low));
    memcpy(max, &high, sizeof(high));
    return true;
  }
  for (int k = 0; k < jobs; ++k) {
    *min = std::min(*min, ranges.data[2 * k]);
    *max = std::max(*max, ranges.data[2 * k + 1]);
  }
  return true;
}

// handles is indexed by channel id and must reach at least to 6. A frame of another size is
// ignored. Liquid is taken on its own; velocity needs all three components, or the voxels keep
// what they have.
void FluidCoreFLIP::copyGridChannelsToCore(uint32_t, GridChannelProxy<float>* handles, const Vec3i& size) {
  if (handles == nullptr || !flipGrid.isAllocated()) return;
  if (size.x != cellCounts[0] || size.y != cellCounts[1] || size.z != cellCounts[2]) return;
  const int64_t nx = cellCounts[0], ny = cellCounts[1];
  const int64_t cells = nx * ny * cellCounts[2];

  bool usable = false;
  const float* liquidValues = frameValues(handles[1], cells, 1, &usable);
  if (usable) {
    for (int64_t j = 0; j < cells && !stopped(); ++j) {
      const int32_t x = int32_t(j % nx), y = int32_t((j / nx) % ny), z = int32_t(j / (nx * ny));
      const float value = frameValue(handles[1], liquidValues, j, x, y, z);
      setVoxelChannel(j, 1, &value);
    }
  }

  const float* velocity[3];
  bool usableVelocity[3];
  for (int a = 0; a < 3; ++a) velocity[a] = frameValues(handles[4 + a], cells, 4 + a, &usableVelocity[a]);
  if (!usableVelocity[0] || !usableVelocity[1] || !usableVelocity[2]) return;
  // Only odd cells are read: cellVelocity gives an odd cell the value of one voxel, while even
  // cells hold averages. Cell 5 goes back to voxel 2, so what cellVelocity read out there comes
  // back unchanged.
  for (int32_t z = 1; z < cellCounts[2]; z += 2)
    for (int32_t y = 1; y < cellCounts[1]; y += 2)
      for (int32_t x = 1; x < cellCounts[0]; x += 2) {
        const int32_t v[3] = {(x - 1) / 2, (y - 1) / 2, (z - 1) / 2};
        if (v[0] >= voxelCounts[0] || v[1] >= voxelCounts[1] || v[2] >= voxelCounts[2]) continue;
        // nx and ny are 64-bit, so the index is computed without int overflow.
        const int64_t j = x + (y + z * ny) * nx;
        BaseVoxel& voxel = flipGrid.voxels.data[v[0] + (v[1] + int64_t(v[2]) * voxelCounts[1]) * voxelCounts[0]];
        voxel.vx = frameValue(handles[4], velocity[0], j, x, y, z);
        voxel.vy = frameValue(handles[5], velocity[1], j, x, y, z);
        voxel.vz = frameValue(handles[6], velocity[2], j, x, y, z);
      }
}
