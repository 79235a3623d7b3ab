// The grid solver's simulation thread body and the stages that belong to the step itself. Every simulation
// thread runs the same step; each stage works on the thread's own cells (or slices) and ends with a barrier,
// so that the threads stay in lockstep. Thread 0 alone hands control to the main thread, keeps the time and
// writes the stage log.
//
// Every thread must pass the same barriers. The stage conditions are therefore taken from a snapshot of the
// flag word that each thread reads between the two barriers of a stage end, while no thread works: a thread
// that starts the next stage early (and sets kMotionActive, say) can never make another one take a different
// branch.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "kyxutils/Log.h"
#include "sim/core/solver/FluidCoreOperator.h"
#include "sim/core/bodies/SceneRigidBodyJammedWalls.h"
#include "sim/core/solver/SimParticleSystemBase.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/GridSolverParticleSysBase.h"

using KYXUtils::logMessage;
using LmUtils::Vector;

namespace {

// Texture coordinates u, v, w: channels 23, 24, 25.
constexpr int kTextureU = 23;
// Bits 23, 24 and 25, one for each of the three texture channels that start at kTextureU. The two
// constants must change together.
constexpr uint32_t kTextureChannels = 0x3800000;
constexpr int kSmoke = 2;
constexpr int kFuel = 10;
constexpr uint32_t kLcgMultiplier = 1103515245u;
constexpr uint32_t kLcgIncrement = 12345u;
constexpr double kUint32Max = 4294967295.0;
constexpr int kParticleChannels = 18;
constexpr int kGridChannels = 26;

// A NaN fails both comparisons and comes back unchanged.
float clamp01(float v) {
  return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

// Coordinates of consecutive cells, x fastest.
struct CellWalk {
  // The divisions are done once, for the first cell of a range, and next() then only counts. With
  // nx = 4 and ny = 3, index 17 gives x = 1, y = 4 % 3 = 1 and z = 17 / 12 = 1, and back again 1 +
  // 1 * 4 + 1 * 12 = 17.
  CellWalk(const Grid3D& g, int64_t index) : nx(g.nx), ny(g.ny) {
    x = int(index % nx);
    y = int((index / nx) % ny);
    z = int(index / (int64_t(nx) * ny));
  }
  // Must run once for every increment of the cell index, also for skipped cells. That is why the
  // loops call it in their for header, where a continue still reaches it. z has no upper bound
  // here, so the range's end has to stop the walk.
  void next() {
    if (++x == nx) {
      x = 0;
      if (++y == ny) {
        y = 0;
        ++z;
      }
    }
  }
  Vector position() const { return {float(x), float(y), float(z)}; }
  int nx, ny;
  int x, y, z;
};

// p x rows 0 .. 2 + row 3 of a motion block in the host's matrix layout.
Vector motionAt(const float* m, float x, float y, float z) {
  return {x * m[0] + y * m[3] + z * m[6] + m[9], x * m[1] + y * m[4] + z * m[7] + m[10],
          x * m[2] + y * m[5] + z * m[8] + m[11]};
}

// A channel array that holds a value for every cell, else null.
float* channelData(FluidCoreGrid& s, int k) {
  // An array shorter than the grid counts as absent, so a caller that gets a pointer may index it
  // with any cell number. The second test makes an empty array null on an empty grid too.
  return s.channels[k].count >= s.getVoxelCount() && s.channels[k].count > 0 ? s.channels[k].data : nullptr;
}

// The scratch arrays are part of the test because the smoothing in relaxTextureCoords writes to
// them in turn with the channels. Callers index all six arrays without further checks.
bool holdsTextureCoords(FluidCoreGrid& s) {
  if ((s.channelMask & kTextureChannels) != kTextureChannels) return false;
  for (int k = kTextureU; k < kTextureU + 3; ++k) {
    if (channelData(s, k) == nullptr || s.channelScratch[k].count < s.getVoxelCount()) return false;
  }
  return true;
}

// The thread's part of [0, total) as the synchroniser's work split gives it over all simulation threads.
void threadShare(FluidCoreGrid& s, int thread, int64_t total, int64_t* begin, int64_t* end) {
  // Unlike getThreadCells this works for any total, such as a particle count, because it computes
  // the split afresh in local records. A negative thread number gets the whole range and a number
  // past the last thread an empty one.
  const int count = s.getSimThreadCount();
  if (thread < 0 || count <= 1) {
    *begin = 0;
    *end = total;
    return;
  }
  if (thread >= count) {
    *begin = *end = 0;
    return;
  }
  std::vector<SimThreadSynchronizer::SimThreadData> records(count);
  FluidCoreBase::splitWorkRange(total, records.data(), count);
  *begin = records[thread].rangeStart;
  *end = records[thread].rangeStart + records[thread].rangeCount;
}

}  // namespace

void FluidCoreGrid::getThreadShare(int thread, int64_t total, int64_t* begin, int64_t* end) {
  threadShare(*this, thread, total, begin, end);
}

// The result is at least 1, so callers may divide by it.
int FluidCoreGrid::getSimThreadCount() const {
  return synchronizer != nullptr && synchronizer->threadData.count > 0 ? synchronizer->threadData.count : 1;
}

void FluidCoreGrid::getThreadCells(int thread, int64_t* begin, int64_t* end) {
  const int64_t total = getVoxelCount();
  // Without thread records there is one simulation thread (getSimThreadCount): it takes every cell.
  if (synchronizer == nullptr || thread < 0 || synchronizer->threadData.count == 0) {
    *begin = 0;
    *end = total;
    return;
  }
  if (thread >= synchronizer->threadData.count) {
    *begin = *end = 0;
    return;
  }
  // The stored range is cut to the present cell count, so a record that reaches further cannot
  // lead past the arrays. With 1000 cells, a start of 900 and a count of 200 give 900 to 1000.
  const SimThreadSynchronizer::SimThreadData& record = synchronizer->threadData[thread];
  *begin = std::clamp<int64_t>(record.rangeStart, 0, total);
  *end = std::clamp<int64_t>(record.rangeStart + record.rangeCount, *begin, total);
}

// Prepares the run in lockstep with the other threads, then repeats step() until it returns
// non-zero or the stop flag is set. A non-zero syncPhase() means leaving at once, here and in the
// stages.
void FluidCoreGrid::simThread(int t) {
  // The synchroniser's thread routine counts this body in and out.
  logMessage(0, "sim thread %d started\n", t);

  // Picks the axis with the largest gravity component, whatever its sign. On a tie the lower axis
  // wins, so zero gravity gives axis 0. An axis that is already set is kept. The barrier below
  // publishes the result before the fill uses it.
  if (t == 0 && gravityAxis < 0) {
    const float g[3] = {std::fabs(params.gravity.x), std::fabs(params.gravity.y),
                        std::fabs(params.gravity.z)};
    int axis = 0;
    if (g[1] > g[axis]) axis = 1;
    if (g[2] > g[axis]) axis = 2;
    gravityAxis = axis;
  }
  // Read before the barrier: thread 0 registers the walls right after it, which changes the flag word.
  const bool restored = (loadFlags() & kRestored) != 0;
  if (syncPhase() != 0) return;
  if (t == 0) addContainerWallsBody();

  // At least one substep, so the division below cannot be by zero.
  const int substeps = std::max(params.stepsPerFrame, 1);
  if (!restored) {
    if (t == 0) dt = std::max(params.frameDuration / float(substeps), 1e-9f);
    if (syncPhase() != 0) return;
    if (params.initialFillLevel > 0.0f) {
      const int axis = gravityAxis >= 0 && gravityAxis < 3 ? gravityAxis : 2;
      int64_t begin, end;
      getThreadCells(t, &begin, &end);
      if (begin < end) {
        CellWalk c(voxelGrid, begin);
        float* fraction = voxelGrid.floatA.data;
        for (int64_t i = begin; i < end && stopFlag.load(std::memory_order_relaxed) == 0; ++i, c.next()) {
          const int h = axis == 0 ? c.x : axis == 1 ? c.y : c.z;
          // The fill level is counted in cells along the gravity axis. A level of 2.5 sets layers
          // 0 and 1 to 1 and layer 2 to 0.5, and leaves layer 3 and those above as they were.
          const float fill = params.initialFillLevel - float(h);
          if (fill > 0.0f) fraction[i] = std::min(fill, 1.0f);
        }
      }
    }
    // The start pass reads cells of the whole grid's fill, so all threads must have finished
    // filling first.
    if (syncPhase() != 0) return;
    if (!(loadFlags() & kGridResimulation)) runTunerPass(t, FluidCoreOperator::kStartPass);
  } else if (t == 0) {
    // The restored frame is the run's first frame: the main thread shows it before the first step.
    stats.simTime = stats.frameEndTime;
    // With kResimulationStart set, the hand-over and the advance of frameEndTime are left out: the
    // first step() then sets simTime to frameEndTime itself and reaches its own frame end.
    // Otherwise frameEndTime moves on only after the main thread has given control back.
    if (!(loadFlags() & kResimulationStart)) {
      if (synchronizer != nullptr) synchronizer->transferCtrlToMainThread(SimThreadSynchronizer::etNewFrame);
      stats.frameEndTime += params.frameDuration;
    }
  }
  if (syncPhase() != 0) return;

  while (stopFlag.load(std::memory_order_relaxed) == 0) {
    if (step(t) != 0) break;
  }
  logMessage(0, "exit sim thread %d\n", t);
}

void FluidCoreGrid::addContainerWallsBody() {
  if (containerWalls == nullptr) return;
  LmUtils::Transform identity = {};
  identity.matrix.col[0].x = identity.matrix.col[1].y = identity.matrix.col[2].z = 1.0f;
  addRigidBody(containerWalls, &identity, &identity);
}

// The first barrier waits until the stage's work is done, the second holds every thread until
// thread 0 has closed the phase. A non-zero result means stop. If the first barrier already fails,
// stepFlags is left untouched, so the caller must return without using it.
int FluidCoreGrid::endStage(int t, int stage, uint32_t* stepFlags) {
  if (syncPhase() != 0) return 1;
  *stepFlags = loadFlags();
  if (t == 0) {
    endPhase(stage);
    logMessage(0, "Simulation stage (%02d)\n", stage);
  }
  return syncPhase();
}

// Returns 1 when the run has to stop and 0 after a full step. Branches that contain barriers
// depend on f, on values derived from it or on settings, and these must be the same for all
// threads.
int FluidCoreGrid::step(int t) {
  uint32_t f = 0;
  // 0: start.
  if (t == 0) {
    logMessage(0, "sim step %d t:%f, lastFrameDuration %f \n", stats.stepCount, stats.simTime,
               stats.lastFrameDuration);
  }
  if (syncPhase() != 0 || endStage(t, 0, &f) != 0) return 1;

  // 1: the main thread updates the grid box from the scene.
  if (t == 0 && synchronizer != nullptr)
    synchronizer->transferCtrlToMainThread(SimThreadSynchronizer::etPreNewStep);
  // The other threads wait here while the main thread has control. The flags are read after that,
  // so they include what it changed.
  if (endStage(t, 1, &f) != 0) return 1;

  // These are fixed for the rest of the step, while f is renewed at each stage end. Flags cleared
  // further down therefore do not change what kind of step this is.
  const bool resimulating = (f & kGridResimulation) != 0;
  const bool particlesOnly = (f & kResimParticlesOnly) != 0;
  const bool startShortcut = (f & (kRestored | kResimulationStart)) != 0;

  if (!startShortcut && !resimulating) {
    applyGridMotion(t);
    if (endStage(t, 2, &f) != 0) return 1;
  }
  if (!startShortcut && (f & kMotionActive) && !particlesOnly) {
    advect(t, dt);
    if (endStage(t, 3, &f) != 0) return 1;
  }
  if (!startShortcut && !resimulating) {
    adaptGrid(t);
    if (endStage(t, 4, &f) != 0) return 1;
  }
  sceneInteraction(t);
  if (endStage(t, 5, &f) != 0) return 1;

  bool frameEndTest = true;
  // Setting simTime to frameEndTime makes the remaining time 0, so with a positive frame duration
  // the test at stage 15 ends the frame in this very step. The barrier before the change keeps it
  // apart from the other threads' reads.
  if (f & kResimulationStart) {
    if (syncPhase() != 0) return 1;
    if (t == 0) {
      clearFlags(kResimulationStart);
      stats.simTime = stats.frameEndTime;
    }
    // The frame-end test below reads the time thread 0 has just set.
    if (syncPhase() != 0) return 1;
  } else if (f & kRestored) {
    if (syncPhase() != 0) return 1;
    if (t == 0) clearFlags(kRestored);
    // When kRestored came without kResimulationStart, simThread has already shown the restored
    // frame, so this step must not end it a second time.
    frameEndTest = false;
  } else {
    if (!resimulating) {
      initExpandedCells(t);
      if (endStage(t, 6, &f) != 0) return 1;
      // There is no stage end of its own after this call. The first barrier in runTunerPass closes
      // it, before any operator reads the texture channels.
      relaxTextureCoords(t);
    }
    runTunerPass(t, FluidCoreOperator::kForcePass);
    if (endStage(t, 7, &f) != 0) return 1;
    if (!resimulating) {
      if (f & kGravity) applyGravity(t);
      if (endStage(t, 8, &f) != 0) return 1;
    }
    if (!particlesOnly && (liquidMode() || params.pressureDecay != 0.0f || (f & (kCooling | kBurning)))) {
      if (liquidMode()) {
        solveCondense(t);
      } else {
        burnAndCoolCells(t);
      }
      if (endStage(t, 9, &f) != 0) return 1;
    }
    // The setting decides whether a stage end is passed, so it must not change while threads are
    // on their way here. If two threads read different values, their barriers would no longer
    // match.
    if (!resimulating && params.randomness > 0.001f) {
      applyRandomVelocity(t);
      if (endStage(t, 10, &f) != 0) return 1;
    }
    if (!particlesOnly) {
      dissipateSmoke(t);
      if (endStage(t, 11, &f) != 0) return 1;
    }
    if (!particlesOnly && (f & kMotionActive) && params.reflectionPrecision > 0) {
      if (runConservation(t) != 0 || endStage(t, 12, &f) != 0) return 1;
    }
    if (!resimulating && (f & kMotionActive)) {
      confineVorticity(t, !particlesOnly);
      // After the confinement's push, which the solve does not see until the next step.
      if (!particlesOnly && balanceClosedLayers(t) != 0) return 1;
      if (endStage(t, 13, &f) != 0) return 1;
    }
    runTunerPass(t, FluidCoreOperator::kLatePass);
    if (endStage(t, 14, &f) != 0) return 1;
  }

  // 15: a frame ends in the first step that begins with less than 1 % of a frame to go.
  if (frameEndTest) {
    const double remaining = stats.frameEndTime - stats.simTime;
    // The margin absorbs rounding in the summed time. With a frame of 0.04 and dt = 0.01, four
    // steps leave about 0, perhaps a little more, and the fifth step ends the frame instead of
    // simulating that rest. A frame duration of 0 makes the margin 0 as well, and 0 < 0 is false,
    // so resimulation needs the second condition.
    if (remaining < double(params.frameDuration) * 0.01 || (resimulating && params.frameDuration == 0.0f)) {
      if (endFrame(t) != 0 || endStage(t, 15, &f) != 0) return 1;
    }
  }

  endStep(t);
  if (endStage(t, 16, &f) != 0 || syncPhase() != 0) return 1;

  // This is the dt that endStep has just set. Time moves on only behind the barriers, after the
  // frame-end test and the other stages have used the time at which the step began.
  if (t == 0) stats.simTime += dt;
  if (endStage(t, 17, &f) != 0) return 1;

  // The list does not change during these two stages: systems are made only by scene interaction.
  const int systems = particleSystems.count;
  for (int k = 0; k < systems; ++k) {
    // All threads work on the same system and meet before the next one starts. The cast is
    // unchecked: every entry in the list has to be a GridSolverParticleSysBase.
    static_cast<GridSolverParticleSysBase*>(particleSystems[k])->step(t);
    if (syncPhase() != 0) return 1;
  }
  if (endStage(t, 18, &f) != 0) return 1;
  // A second loop, so that no system finishes its step before all of them have made theirs.
  for (int k = 0; k < systems; ++k) {
    static_cast<GridSolverParticleSysBase*>(particleSystems[k])->finishStep(t);
    if (syncPhase() != 0) return 1;
  }
  if (endStage(t, 19, &f) != 0) return 1;
  if (t == 0) endStepTiming();
  return 0;
}

// Adds the grid's motion to the velocities of the thread's cells. It passes no barrier, so a
// thread may return early without putting the others out of step.
void FluidCoreGrid::applyGridMotion(int t) {
  const uint32_t f = loadFlags();
  if (!(f & kExternalWind) || !(f & kPlacementSet)) return;
  const float* m = gridMotion[1];
  float sum = 0.0f;
  // The block is a velocity field to be added, not a transform to be applied, so twelve values
  // near zero mean that there is nothing to do.
  for (int k = 0; k < 12; ++k) sum += m[k] * m[k];
  if (sum < 1e-6f) return;
  // An ocean's open faces take the motion even where they are solid, so that the sea keeps flowing in.
  uint32_t faceMask = 0;
  // Faces that are neither wall nor wrapped count as open. With wallMask 0x10 and wrapMask 0x03
  // the result is 0x2c.
  if (liquidMode() && params.initialFillLevel > 0.0f && params.fillAsOcean)
    faceMask = ~(params.wallMask | params.wrapMask) & 0x3f;

  int64_t begin, end;
  getThreadCells(t, &begin, &end);
  if (begin >= end) return;
  CellWalk c(voxelGrid, begin);
  BaseVoxel* voxels = voxelGrid.voxels.data;
  for (int64_t i = begin; i < end && stopFlag.load(std::memory_order_relaxed) == 0; ++i, c.next()) {
    BaseVoxel& v = voxels[i];
    // With faceMask 0, the case without an ocean, this skips every solid cell.
    if (isSolid(v.flags) && !((v.flags >> kFaceShift) & faceMask)) continue;
    const Vector add = motionAt(m, float(c.x), float(c.y), float(c.z));
    v.vx += add.x;
    v.vy += add.y;
    v.vz += add.z;
  }
}

// Gives starting values to the cells in the layers that the grid has just gained. Velocities are
// assigned here, not added as in applyGridMotion, and they come from the other motion block,
// scaled by the inertia setting.
void FluidCoreGrid::initExpandedCells(int t) {
  if (!(loadFlags() & kGridExpanded)) return;
  const int32_t* last = gridDisplacement;
  const bool wind = (loadFlags() & kExternalWind) != 0;
  const float* m = gridMotion[0];
  const float scale = params.inertiaMultiplier;
  const bool texture = holdsTextureCoords(*this);
  const int nx = voxelGrid.nx, ny = voxelGrid.ny, nz = voxelGrid.nz;
  const Vector size = {float(nx), float(ny), float(nz)};

  int64_t begin, end;
  getThreadCells(t, &begin, &end);
  if (begin >= end) return;
  CellWalk c(voxelGrid, begin);
  BaseVoxel* voxels = voxelGrid.voxels.data;
  for (int64_t i = begin; i < end && stopFlag.load(std::memory_order_relaxed) == 0; ++i, c.next()) {
    // The first three entries count the layers added at the low sides, the last three those at the
    // high sides. With nx = 100, last[0] = 2 and last[3] = 3, the new cells have x = 0, 1 and 97
    // to 99. A negative count selects no cell.
    const bool added = c.x < last[0] || c.x > nx - last[3] - 1 || c.y < last[1] || c.y > ny - last[4] - 1 ||
                       c.z < last[2] || c.z > nz - last[5] - 1;
    if (!added) continue;
    BaseVoxel& v = voxels[i];
    if (wind) {
      const Vector w = motionAt(m, float(c.x), float(c.y), float(c.z));
      v.vx = scale * w.x;
      v.vy = scale * w.y;
      v.vz = scale * w.z;
    } else {
      v.vx = v.vy = v.vz = 0.0f;
    }
    if (texture) {
      Vector r;
      gridBoxRatio(&r, c.position(), size);
      channels[kTextureU].data[i] = r.x;
      channels[kTextureU + 1].data[i] = r.y;
      channels[kTextureU + 2].data[i] = r.z;
    }
  }
}

// First pulls the coordinates towards the cell's ideal position, on some steps only, then smooths
// them over the neighbours. The early return passes no barrier, so the channel arrays must look
// the same to all threads when they arrive here.
void FluidCoreGrid::relaxTextureCoords(int t) {
  if (!holdsTextureCoords(*this)) return;
  const float influence = params.textureInterpolationInfluence;
  const int interval = params.textureInterpolationStep;
  const float antiTear = params.textureAntiTearInfluence;
  const int iterations = params.textureAntiTearIterations;
  // The share of the old value that a pull keeps: an influence of 0.25 gives 0.75 old and 0.25
  // ideal.
  const float e = clamp01(1.0f - influence);
  const float stepsPerFrame = stats.frameRatio;
  // With 4 steps per frame and an interval of 2, step 8 is the start of frame 2 and pulls, while
  // step 12 starts frame 3 and does not. The order of the tests below matters: wholeSteps and
  // interval are known to be positive before they are used as divisors.
  const int wholeSteps = int(stepsPerFrame);
  const int stepIndex = stats.stepCount;
  // The pull runs on the first step of every interval-th frame.
  const bool pull = stepsPerFrame > 0.0f && wholeSteps >= 1 && interval > 0 && stepIndex % wholeSteps == 0 &&
                    int(float(stepIndex) / stepsPerFrame) % interval == 0 && influence > 0.0f;
  if (syncPhase() != 0) return;

  const Vector size = {float(voxelGrid.nx), float(voxelGrid.ny), float(voxelGrid.nz)};
  int64_t begin, end;
  threadShare(*this, t, getVoxelCount(), &begin, &end);
  float* texture[3] = {channels[kTextureU].data, channels[kTextureU + 1].data, channels[kTextureU + 2].data};
  if (pull && begin < end) {
    CellWalk c(voxelGrid, begin);
    for (int64_t i = begin; i < end; ++i, c.next()) {
      Vector r;
      gridBoxRatio(&r, c.position(), size);
      texture[0][i] = (1.0f - e) * r.x + e * texture[0][i];
      texture[1][i] = (1.0f - e) * r.y + e * texture[1][i];
      texture[2][i] = (1.0f - e) * r.z + e * texture[2][i];
    }
  }
  if (syncPhase() != 0 || antiTear <= 0.0f || iterations < 1) return;

  // Every repetition reads one set of arrays and writes the other, with a barrier between, so that no cell
  // reads a neighbour that another thread is changing and the result does not depend on the thread count.
  const float a = std::pow(clamp01(1.0f - antiTear), 1.0f / float(iterations));
  float* scratch[3] = {channelScratch[kTextureU].data, channelScratch[kTextureU + 1].data,
                       channelScratch[kTextureU + 2].data};
  float** source = texture;
  float** target = scratch;
  for (int k = 0; k < iterations; ++k) {
    if (begin < end) {
      CellWalk c(voxelGrid, begin);
      for (int64_t i = begin; i < end; ++i, c.next())
        smoothTextureCoordsCell({c.x, c.y, c.z}, i, a, source, target);
    }
    if (syncPhase() != 0) return;
    // Each thread swaps its own two pointers. All do so equally often, so they agree on which set
    // is read next.
    std::swap(source, target);
  }
  // After an odd number of repetitions the result lies in the scratch arrays. Each thread copies
  // its own range back.
  if (source != texture) {
    for (int axis = 0; axis < 3; ++axis)
      std::copy(source[axis] + begin, source[axis] + end, texture[axis] + begin);
  }
}

// Writes one cell of the target set from the source set. The factor a is the iterations-th root of
// what all repetitions together should keep: an anti-tear influence of 0.75 over 2 repetitions
// gives a = sqrt(0.25) = 0.5.
void FluidCoreGrid::smoothTextureCoordsCell(const Vec3i& coords, int64_t cell, float a,
                                            const float* const* source, float* const* target) {
  const int c[3] = {coords.x, coords.y, coords.z};
  const int n[3] = {voxelGrid.nx, voxelGrid.ny, voxelGrid.nz};
  const Vector size = {float(n[0]), float(n[1]), float(n[2])};
  float sum[3] = {0.0f, 0.0f, 0.0f};
  for (int d = 0; d < 6; ++d) {
    // Directions 0 to 2 are the lower neighbours in x, y and z, and 3 to 5 the upper ones, so d =
    // 4 is y + 1. The neighbourOffset table has to use the same order.
    const int axis = d % 3;
    const int moved = c[axis] + (d < 3 ? -1 : 1);
    if (moved < 1 || moved >= n[axis]) {
      // At the border (and next to it) the ideal position stands in for the neighbour.
      float p[3] = {float(c[0]), float(c[1]), float(c[2])};
      p[axis] = float(moved);
      Vector r;
      gridBoxRatio(&r, Vector{p[0], p[1], p[2]}, size);
      sum[0] += r.x;
      sum[1] += r.y;
      sum[2] += r.z;
    } else {
      const int64_t j = cell + voxelGrid.neighbourOffset[d];
      for (int k = 0; k < 3; ++k) sum[k] += source[k][j];
    }
  }
  // The weights add up to 1: (1 + 6a) / 7 for the cell and (1 - a) / 7 for each of the six
  // neighbours. At a = 1 the cell stays as it is, at a = 0 it becomes the plain mean of seven.
  // With a = 0.5, a value of 0.4 and a neighbour sum of 3, the result is 3.1 / 7, about 0.443.
  for (int k = 0; k < 3; ++k)
    target[k][cell] = ((1.0f + 6.0f * a) * source[k][cell] + (1.0f - a) * sum[k]) / 7.0f;
}

// Applies the operators of one pass to the particles of each system, then to the grid's cells.
// Every thread builds the same list of operators and passes the same barriers even when the list
// is empty, so the operators' answers about being enabled or concerned must not differ between
// threads.
void FluidCoreGrid::runTunerPass(int t, int phase) {
  // Thread -1 is the whole-grid call: it does thread 0's share too.
  if (t <= 0) clearOperatorFlags();
  if (syncPhase() != 0) return;
  const bool resimulating = (loadFlags() & kGridResimulation) != 0;
  std::vector<FluidCoreOperator*> used;
  used.reserve(size_t(operators.count));
  // Thread 0 holds the operators' locks for all threads. It takes them before a barrier and
  // releases them after the next one, so the shared work in between is covered.
  auto enterLocks = [&] {
    if (t <= 0) {
      for (FluidCoreOperator* op : used) op->lock.enter();
    }
  };
  auto leaveLocks = [&] {
    if (t <= 0) {
      for (FluidCoreOperator* op : used) op->lock.leave();
    }
  };
  auto usable = [phase](FluidCoreOperator* op) {
    return op != nullptr && (op->getPassMask() & phase) && op->isEnabled() && op->active;
  };

  float particleValues[kParticleChannels * 4];
  for (int k = 0; k < particleSystems.count; ++k) {
    SimParticleSystemBase* system = particleSystems[k];
    // Skips the system's barriers as well, which works only because all threads come to the same
    // answer.
    if (system == nullptr || !system->isActive() || (resimulating && !system->isResimulated())) continue;
    used.clear();
    for (FluidCoreOperator* op : operators) {
      if (usable(op) && op->affectsParticleSystem(system)) used.push_back(op);
    }
    enterLocks();
    bool stopped = syncPhase() != 0;
    if (!stopped && !used.empty()) {
      int64_t begin, end;
      threadShare(*this, t, system->getCount(), &begin, &end);
      // The channels that at least one operator asks for are collected first, and of these only
      // the ones the system can export are read for each particle. The others stay 0 in the
      // buffer, where each channel has four floats.
      uint32_t needed = 0;
      for (FluidCoreOperator* op : used) needed |= uint32_t(op->getParticleChannelMask());
      const uint32_t read = needed & system->getExportChannelMask(false) & ((1u << kParticleChannels) - 1);
      memset(particleValues, 0, sizeof(particleValues));
      for (int64_t i = begin; i < end && stopFlag.load(std::memory_order_relaxed) == 0; ++i) {
        for (int c = 0; c < kParticleChannels; ++c) {
          if (read & (1u << c)) system->getChannelValue(uint32_t(i), c, &particleValues[c * 4]);
        }
        for (FluidCoreOperator* op : used)
          op->applyToParticle(this, system, uint32_t(i), particleValues, 4, 1.0f, t);
      }
    }
    // Waits for the last thread before the locks are released. They are released also after a
    // stop, and the return comes only after that. The third barrier keeps the threads from going
    // on to the next system before thread 0 has let go.
    if (!stopped) stopped = syncPhase() != 0;
    leaveLocks();
    if (stopped || syncPhase() != 0) return;
  }

  used.clear();
  for (FluidCoreOperator* op : operators) {
    if (usable(op)) used.push_back(op);
  }
  enterLocks();
  const bool stopped = syncPhase() != 0;
  if (!stopped && !used.empty()) {
    uint32_t needed = 0;
    for (FluidCoreOperator* op : used) needed |= uint32_t(op->getGridChannelMask());
    const uint32_t read = needed & getGridChannelMask() & ((1u << kGridChannels) - 1);
    float values[kGridChannels] = {};
    int64_t begin, end;
    getThreadCells(t, &begin, &end);
    if (begin < end) {
      CellWalk c(voxelGrid, begin);
      const BaseVoxel* voxels = voxelGrid.voxels.data;
      for (int64_t i = begin; i < end && stopFlag.load(std::memory_order_relaxed) == 0; ++i, c.next()) {
        if (isSolid(voxels[i].flags)) continue;
        for (int k = 0; k < kGridChannels; ++k) {
          if (read & (1u << k)) getVoxelChannel(i, k, &values[k]);
        }
        const Vector position = c.position();
        for (FluidCoreOperator* op : used) op->applyToVoxel(this, position, i, values, 1.0f, t);
      }
    }
    // Its result is not needed, as nothing but the release of the locks follows in either case.
    syncPhase();
  }
  leaveLocks();
}

void FluidCoreGrid::applyGravity(int t) {
  // Dividing by the cell size turns the gravity's change of velocity into grid cells.
  const float step = dt / params.cellSize;
  const Vector g = {params.gravity.x * step, params.gravity.y * step, params.gravity.z * step};
  const int type = params.reflectionType;
  const float u = std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z) * (type == 0 || type == 4 ? 0.5f
                                                                  : type == 1            ? 0.65f
                                                                                         : 1.0f);
  const bool liquid = liquidMode();
  const float fillLevel = params.initialFillLevel;
  const bool ocean = liquid && fillLevel > 0.0f && params.fillAsOcean;
  const int axis = gravityAxis >= 0 && gravityAxis < 3 ? gravityAxis : 2;
  const float density = params.liquidDensity;
  const float* smoke = channelData(*this, kSmoke);
  const float* fuel = channelData(*this, kFuel);
  const float smokeBuoyancy = params.smokeBuoyancy;
  const float fuelBuoyancy = params.fuelBuoyancy;
  const int n[3] = {voxelGrid.nx, voxelGrid.ny, voxelGrid.nz};

  // Blocks go to whichever thread is free, its own share first: the pass is short and memory-bound, and with
  // fixed shares the stage lasted as long as its slowest thread's share.
  if (t <= 0) gravityShares.clear();
  // Thread 0 has cleared the claims of the last step. No thread may claim a block before that.
  if (syncPhase() != 0) return;
  BaseVoxel* voxels = voxelGrid.voxels.data;
  const float* base = voxelGrid.floatA.data;
  // The velocity changes by -g * lift, so a negative lift falls along gravity and a positive one
  // rises. In liquid mode an empty cell gives 0, and a half-filled one at density 4 gives 1 / 2.5
  // - 1 = -0.6. Otherwise a base value of 1 is neutral and 2 gives a lift of 1. Smoke and fuel add
  // their share where the channels exist.
  auto pull = [&](BaseVoxel& v, int64_t i) {
    const float fraction = base[i];
    float lift = liquid ? 1.0f / (fraction * density + 1.0f - fraction) - 1.0f : fraction - 1.0f;
    if (smoke != nullptr) lift += smoke[i] * smokeBuoyancy;
    if (fuel != nullptr) lift += fuel[i] * fuelBuoyancy;
    v.vx -= g.x * lift;
    v.vy -= g.y * lift;
    v.vz -= g.z * lift;
  };
  constexpr int64_t kGravityBlock = 8192;
  const int threads = t < 0 ? 1 : getSimThreadCount();
  const int64_t cells = getVoxelCount();
  // A block may be run by any thread. That does not affect the result, because a cell's update
  // reads and writes that cell alone.
  claimSharesFirst(gravityShares, t, threads, cells, kGravityBlock, [&](int64_t first, int64_t last) {
    if (!ocean) {
      for (int64_t i = first; i < last; ++i) {
        BaseVoxel& v = voxels[i];
        if (!isSolid(v.flags)) pull(v, i);
      }
      return;
    }
    // A block can begin in the middle of a row, so the coordinates are worked out from its first
    // index.
    CellWalk c(voxelGrid, first);
    for (int64_t i = first; i < last; ++i, c.next()) {
      BaseVoxel& v = voxels[i];
      if (isSolid(v.flags)) continue;
      const int p[3] = {c.x, c.y, c.z};
      const float fill = fillLevel - float(p[axis]);
      const bool border =
          c.x == 0 || c.x == n[0] - 1 || c.y == 0 || c.y == n[1] - 1 || c.z == 0 || c.z == n[2] - 1;
      if (fill > 0.0f && border) {
        // Treats vx, vy and vz as three consecutive floats, so their order and spacing in
        // BaseVoxel must stay as they are.
        float* w = &v.vx;
        for (int a = 0; a < 3; ++a) {
          // Pushes inwards from the border, more strongly the deeper the cell lies below the fill
          // level. At x = 0 with fill = 3 and u = 0.1, vx grows by 0.3. Axes on which the cell is
          // not at a border get nothing.
          const float sign = p[a] == n[a] - 1 ? -1.0f : p[a] == 0 ? 1.0f : 0.0f;
          w[a] += fill * u * sign;
        }
      }
      pull(v, i);
    }
  });
}

void FluidCoreGrid::applyRandomVelocity(int t) {
  const int threads = t < 0 ? 1 : getSimThreadCount();
  const int thread = t < 0 ? 0 : t;
  const int nx = voxelGrid.nx, ny = voxelGrid.ny, nz = voxelGrid.nz;
  // Slabs have at least 3 slices, and the last thread takes what is left over. With nz = 10 and 4
  // threads the slabs start at 0, 3, 6 and 9. With nz = 6, threads 2 and 3 get none.
  const int64_t slabSize = std::max(3, nz / threads);
  const int64_t start = thread * slabSize;
  if (start >= nz) {
    // A thread without slices still meets the one barrier of the stage.
    syncPhase();
    return;
  }
  const int64_t stop = thread == threads - 1 ? nz : std::min<int64_t>(nz, start + slabSize);
  const int64_t half = int64_t(nx) * ny * (stop - start) / 2;
  const float r = params.randomness;
  const float frequency = params.randomFrequency;
  const float step = dt;
  const double time = stats.simTime;
  const bool liquid = liquidMode();
  BaseVoxel* voxels = voxelGrid.voxels.data;
  const float* base = voxelGrid.floatA.data;

  // The barrier halfway through lets the threads' slabs overlap in time; every thread passes it exactly
  // once, after the loop when a stop ended the loop before it.
  bool barrierPassed = false;
  int64_t visited = 0;
  bool stopped = false;
  for (int64_t z = start; z < stop && !stopped; ++z) {
    for (int y = 0; y < ny && !stopped; ++y) {
      int64_t i = z * voxelGrid.strideZ + y * voxelGrid.strideY;
      for (int x = 0; x < nx; ++x, ++i) {
        // Counted before solid cells are skipped, so a slab of 100 cells meets the barrier just
        // before its 51st cell, whatever the cells contain.
        if (visited++ == half) {
          barrierPassed = true;
          syncPhase();
        }
        if (stopFlag.load(std::memory_order_relaxed) != 0) {
          stopped = true;
          break;
        }
        BaseVoxel& v = voxels[i];
        if (isSolid(v.flags) || (liquid && base[i] >= 0.01f)) continue;
        uint32_t seed;
        voxelHash(&seed, Vec3i{x, y, int(z)}, 0, 0);
        // Two successive values of the generator, seeded from the cell's coordinates. Neither the
        // time nor the thread enters the seed, so the flicker pattern does not depend on how the
        // slabs are divided. The products wrap at 32 bits.
        const uint32_t first = seed * kLcgMultiplier + kLcgIncrement;
        const uint32_t second = first * kLcgMultiplier + kLcgIncrement;
        const float r1 = float(double(first) / kUint32Max);
        const double r2 = double(second) / kUint32Max;
        // Spreads the frequency from 2/3 to 1.5 times the setting, so that neighbouring cells
        // drift out of step.
        const double phi = double(frequency) * (2.0 / 3.0 + double(r1) * (1.5 - 2.0 / 3.0));
        const double phase = std::fmod(phi * time + r2, 1.0);
        // The phase is a sawtooth from 0 up to 1, so the factor swings around 1. With r = 0.2 and
        // a step of 0.01, phase 0 gives 1.05 and phase 0.75 gives 0.975. The velocity is scaled,
        // not shifted, so a cell at rest stays at rest.
        const float k = 1.0f - r * 50.0f * step * float(phase - 0.5);
        v.vx *= k;
        v.vy *= k;
        v.vz *= k;
      }
    }
  }
  if (!barrierPassed) syncPhase();
}

void FluidCoreGrid::burnAndCoolCells(int t) {
  const float size = params.cellSize * params.gridScale;
  const float expansionRate = params.pressureDecay * dt * 1.274e-4f * size;
  const float coolingRate = dt * params.cooling * 1.701e-10f / size;
  // The small addend keeps the value finite: it stays below 10000 however short the step is.
  const float invDt = 1.0f / (dt + 1e-4f);
  const bool noSources = (loadFlags() & kResimTimeBend) != 0;
  int64_t begin, end;
  getThreadCells(t, &begin, &end);
  for (int64_t i = begin; i < end && stopFlag.load(std::memory_order_relaxed) == 0; ++i)
    burnAndCoolCell(GridVoxelRef{&voxelGrid, i}, dt, expansionRate, coolingRate, invDt, noSources);
}

void FluidCoreGrid::dissipateSmoke(int t) {
  float* smoke = channelData(*this, kSmoke);
  if (smoke == nullptr || params.smokeDissipation <= 0.0f) return;
  // The exponent makes the loss independent of the number of substeps. With a dissipation of 0.5,
  // one step of 0.2 leaves 0.5 of the smoke, and two steps of 0.1 leave 0.707 each, together 0.5
  // again.
  const float k = std::pow(1.0f - params.smokeDissipation, dt * 5.0f);
  int64_t begin, end;
  getThreadCells(t, &begin, &end);
  const BaseVoxel* voxels = voxelGrid.voxels.data;
  for (int64_t i = begin; i < end && stopFlag.load(std::memory_order_relaxed) == 0; ++i) {
    if (!isSolid(voxels[i].flags)) smoke[i] *= k;
  }
}

int FluidCoreGrid::runConservation(int t) {
  const int method = params.reflectionType;
  int iterations = params.reflectionPrecision;
  const int option = params.reflectionOption;
  // The conjugate gradient starts from a few plain relaxation sweeps.
  if (method == 4) {
    // A tenth of the sweeps, rounded: 20 gives 2 first and leaves 18, while 4 gives 0 and skips
    // this part along with its barriers.
    const int first = int(std::floor(double(iterations) * 0.1 + 0.5));
    if (first > 0) {
      if (syncPhase() != 0) return 1;
      conservationPass(t, 3, first, option);
      iterations -= first;
      // Every thread has read the setting before the barrier above; the run control sets it again at the
      // next new-step hand-over.
      if (t <= 0) params.reflectionPrecision = iterations;
      if (syncPhase() != 0) return 1;
    }
  }
  conservationPass(t, method, iterations, option);
  // A stop during the pass is passed on as 1, so that step() leaves without closing the stage.
  return stopFlag.load(std::memory_order_relaxed) != 0 ? 1 : 0;
}

// Sets dt for the next step and finds out whether anything still moves. Thread 0 does all of it,
// and the others go straight on to the stage's end.
void FluidCoreGrid::endStep(int t) {
  const int substeps = std::max(params.stepsPerFrame, 1);
  if (loadFlags() & kGridResimulation) {
    if (t <= 0) dt = params.frameDuration / float(substeps);
    return;
  }
  if (t > 0) return;
  // Written as a negated comparison so that a NaN is replaced by 0 as well as a negative duration.
  if (!(params.frameDuration >= 0.0f)) params.frameDuration = 0.0f;
  dt = params.frameDuration / float(substeps);
  logMessage(0, "dt=%f, active:%d\n", dt, (loadFlags() & kMotionActive) ? 1 : 0);
  // The flag is cleared first and set again only if a moving cell turns up, which makes the next
  // step skip the stages that need motion when the grid is at rest.
  clearFlags(kMotionActive);
  dt = std::max(dt, 1e-9f);

  const int64_t count = getVoxelCount();
  const BaseVoxel* voxels = voxelGrid.voxels.data;
  if (synchronizer != nullptr) {
    for (int64_t i = 0; i < count; ++i) {
      const BaseVoxel& v = voxels[i];
      // Compares squares, so the limit is a speed of 1e-8. One cell is enough, and the scan ends
      // there.
      if (v.vx * v.vx + v.vy * v.vy + v.vz * v.vz > 1e-16f) {
        markMotionActive();
        break;
      }
    }
  }
  // Normally the number of substeps, as with 0.04 / 0.01 = 4. Because dt has been raised to at
  // least 1e-9 above, a frame duration of 0 gives a ratio of 0, and relaxTextureCoords then does
  // not pull.
  stats.frameRatio = params.frameDuration / dt;

  if (count > 0 && voxels != nullptr) {
    // Non-finite values spread through the whole grid within a step; the corners are enough to notice.
    for (const BaseVoxel* v : {&voxels[0], &voxels[count - 1]}) {
      // The sum becomes non-finite if any component is NaN or infinite, and also if a huge
      // component overflows when squared.
      const float length = v->vx * v->vx + v->vy * v->vy + v->vz * v->vz;
      if (!std::isfinite(length)) {
        std::atomic_ref<uint32_t>(flags).fetch_or(kNaNFound, std::memory_order_relaxed);
        logMessage(2, "NaN!!!\n");
        clearFlags(kMotionActive);
        break;
      }
    }
  }
}
