// A floating box end to end: a tank (walls of solid voxels, open at the top) holds liquid from the initial
// fill, a sphere source pours more in from above, and a box of half the liquid's density, held under the
// surface at the start, is moved by the active-body solver under the liquid's forces. The run goes through
// the synchroniser, the solver's thread body and its step, and saves every frame through the cache writer;
// the main thread's new-step handler stands in for the host, which moves the box to the pose the active-body
// solver gave it (keeping it upright) and refreshes the bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../core/AnalyticBodies.h"
#include "cache/CacheTestSupport.h"
#include "cache/CoreFrameServices.h"
#include "kyxutils/FramePattern.h"
#include "sim/core/bodies/ActiveBodySolverInterface.h"
#include "sim/core/solver/SimEventDispatch.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/core/TestSolver.h"
#include "sim/flip/FlipRunSupport.h"
#include "sim/flip/FlipCoupledBody.h"
#include "sim/flip/FluidCoreFLIP.h"
#include "sim/operators/ActiveBodySolverImplDefault.h"

namespace {

constexpr int kCellsXY = 28;
constexpr int kCellsZ = 32;
constexpr int kVoxelsXY = kCellsXY / 2;
constexpr int kBoxFrames = 45;
constexpr int kBoxStepsPerFrame = 2;
constexpr float kBoxCellSize = 0.05f;
// The liquid of the initial fill: voxel layers 1 .. 6 (cells 2 .. 14) inside the walls.
constexpr int kFillTop = 7;
// The box: 10 x 10 x 6 cells, its bottom 2 cells above the floor, 4 cells under the surface, of half the
// liquid's density.
constexpr float kBoxSize[3] = {10.0f, 10.0f, 6.0f};
constexpr float kBoxStart[3] = {5.0f, 5.0f, 4.0f};
// Cells of the corner where the surface is measured: x 18 .. 26, y 2 .. 10.
constexpr int kCornerCells = 8 * 8;
constexpr float kBoxDensity = 0.5f * 1000.0f;

// A box whose geometry follows the translation of its transform.
class FloatingBox : public CoreTest::BoxBody {
 public:
  FloatingBox() : BoxBody({{0.0f, 0.0f, 0.0f}, {kBoxSize[0], kBoxSize[1], kBoxSize[2]}}) {
    name = "Float";
    place(kBoxStart[0], kBoxStart[1], kBoxStart[2]);
    setTransforms(currentTransform, currentTransform);
  }
  void place(float x, float y, float z) {
    currentTransform = identityTransform();
    currentTransform.offset = {x, y, z};
    box = {{x, y, z}, {x + kBoxSize[0], y + kBoxSize[1], z + kBoxSize[2]}};
  }
};

// A sphere that pours liquid downwards wherever it covers an empty cell.
class PouringSphere : public CoreTest::SphereBody {
 public:
  // Over the corner of the tank away from the box.
  PouringSphere() : SphereBody({21.0f, 21.0f, 26.0f}, 3.0f) {
    name = "Pour";
    flags = FlipCoupledBody::kEmits | FlipCoupledBody::kVolumeSource | 0x40;
    emission.flags = 0x2 | 0x70;
    emission.channelMask = 0x72;
    emission.scalar = 100.0f;
    emission.values[1] = 1.0f;
    emission.values[6] = -20.0f;
  }
};

struct FrameState {
  int64_t count = 0;
  // The box's bottom (cells) and the liquid's surface height beside it (cells).
  float boxBottom = 0.0f;
  float surface = 0.0f;
  bool inTank = true;
};

class FloatHost : public SimEventHandler {
 public:
  void handleSimEvent(SimThreadSynchronizer& sync, int eventType) override {
    auto& core = *static_cast<FluidCoreFLIP*>(sync.solver);
    if (eventType == SimThreadSynchronizer::etPreNewStep) {
      sync.returnCtrlToSimThread();
      return;
    }
    if (eventType == SimThreadSynchronizer::etNewStep) {
      if (core.findCoreRigidBody(&box) != nullptr) {
        // The pose the active-body solver gave the box's centre of mass, less the centre's offset.
        const LmUtils::Vector& at = box.solverTransform.offset;
        const LmUtils::Vector& c = box.centreOfMass;
        const LmUtils::Transform previous = box.currentTransform;
        box.place(at.x - c.x, at.y - c.y, at.z - c.z);
        box.setTransforms(box.currentTransform, previous);
        box.interactionWord = 1;
      }
      core.getOrAddRigidBody(&box);
      core.getOrAddRigidBody(&pour);
      KYXUtils::KyxString messages;
      core.updateRigidBodies(&messages);
      if (messages.length() > 0) updateMessages.push_back(messages.c_str());
      // The tank's fill body asks for its initial fill in its first update.
      if (first) {
        core.flags |= FluidCoreBase::kBodiesChanged;
        core.bodyFillRequest = 1;
      }
      first = false;
      sync.returnCtrlToSimThread();
      return;
    }
    if (eventType != SimThreadSynchronizer::etNewFrame) {
      otherEvents.push_back(eventType);
      sync.stopSimulator();
      done = true;
      return;
    }
    FrameState& s = frames.emplace_back();
    s.count = core.liquid.getCount();
    s.boxBottom = box.box.pmin.z;
    // The surface: the height of the liquid in the corner away from box and source, one particle per cell
    // over the floor's top (z = 2).
    int64_t corner = 0;
    for (int64_t i = 0; i < s.count; ++i) {
      const float* p = core.liquid.slots[SimParticleSystemBase::ChPosition].data + 3 * i;
      if (p[0] >= 18.0f && p[1] < 10.0f) ++corner;
      const bool inside = p[0] >= 2.0f && p[0] < float(kCellsXY - 2) && p[1] >= 2.0f &&
                          p[1] < float(kCellsXY - 2) && p[2] >= 2.0f && p[2] < float(kCellsZ);
      if (!inside) s.inTank = false;
    }
    s.surface = 2.0f + float(corner) / float(kCornerCells);
    if (int(frames.size()) == kBoxFrames || core.FluidCoreBase::stopFlag.load() != 0) {
      sync.stopSimulator();
      done = true;
      return;
    }
    sync.returnCtrlToSimThread();
  }

  FloatingBox box;
  PouringSphere pour;
  bool first = true;
  bool done = false;
  std::vector<FrameState> frames;
  std::vector<int> otherEvents;
  std::vector<std::string> updateMessages;
};

struct BoxRunResult {
  std::vector<FrameState> frames;
  std::vector<std::vector<char>> files;
  std::vector<std::string> updateMessages;
};

int64_t boxVoxelIndex(int x, int y, int z) {
  return x + (y + int64_t(z) * kVoxelsXY) * kVoxelsXY;
}

void runFloatingBox(int threads, const std::string& dir, BoxRunResult& out) {
  installCoreFrameServices();
  const std::string pattern = dir + "/float_####.ekv";
  // The scene side and the active-body solver outlive the solver, which lets go of them as it ends.
  FloatHost host;
  ActiveBodySolverImplDefault bodies;
  ActiveBodySolver hook;
  FlipRunTest::RunSync sync;
  auto* core = new FluidCoreFLIP(&sync);
  sync.attachSolver(core, threads);
  FlipRunTest::setUpSavedRun(*core, threads, kBoxStepsPerFrame, kBoxCellSize, 20, pattern);
  core->initCore(kCellsXY, kCellsXY, kCellsZ, 0);
  ASSERT_EQ(core->FluidCoreBase::stopFlag.load(), 0);
  core->stats.simTime = 0.0;
  core->stats.frameEndTime = core->params.frameDuration;
  core->gravityAxis = 2;
  for (int z = 0; z < kCellsZ / 2; ++z)
    for (int y = 0; y < kVoxelsXY; ++y)
      for (int x = 0; x < kVoxelsXY; ++x) {
        if (x == 0 || x == kVoxelsXY - 1 || y == 0 || y == kVoxelsXY - 1 || z == 0) {
          core->markVoxelSolid({&core->flipGrid, boxVoxelIndex(x, y, z)});
        } else if (z < kFillTop) {
          core->flipGrid.voxels.data[boxVoxelIndex(x, y, z)].flags |= FluidCoreFLIP::kInitialFillVoxel;
        }
      }
  ASSERT_EQ(core->liquid.enableChannel(SimParticleSystemBase::ChID, true), 1);
  core->liquid.exportMask = 0x1 | 0x2 | (1u << SimParticleSystemBase::ChID);

  hook.implementation = &bodies;
  const LmUtils::Vector axes[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
  bodies.init(hook.params, axes, kBoxCellSize);
  core->activeBodySolver = &hook;

  host.box.flags = FlipCoupledBody::kSolid | FlipCoupledBody::kKeepsMass | FlipCoupledBody::kActive |
                   FlipCoupledBody::kTakesPressure;
  host.box.density = kBoxDensity;
  ASSERT_TRUE(sync.startSimulator());
  ASSERT_TRUE(CoreTest::pollMainThread(
      sync, host, [&] { return host.done; }, 600000));
  EXPECT_TRUE(host.otherEvents.empty());
  EXPECT_TRUE(sync.messages.empty()) << sync.messages.front();
  out.frames = host.frames;
  out.updateMessages = host.updateMessages;
  out.files = FlipRunTest::readSavedFrames(pattern, int(host.frames.size()));
  sync.releaseSolver();
  bodies.release();
}

TEST(FlipFloatingBox, ABoxRisesToTheSurfaceOfPouredLiquidTheSameOnOneAndEightThreads) {
  CacheTest::TempDir one, eight;
  BoxRunResult a, b;
  runFloatingBox(1, one.path, a);
  if (HasFatalFailure()) return;
  runFloatingBox(8, eight.path, b);
  if (HasFatalFailure()) return;
  ASSERT_EQ(a.frames.size(), size_t(kBoxFrames));
  ASSERT_EQ(b.frames.size(), size_t(kBoxFrames));
  EXPECT_TRUE(a.updateMessages.empty());

  // The liquid stayed in the tank, and the source poured more in once the box had risen.
  for (const FrameState& s : a.frames) EXPECT_TRUE(s.inTank);
  EXPECT_GT(a.frames.back().count, a.frames[14].count + 80);
  // Held under the surface at the start, the box rose, carrying the liquid over its top along; from the
  // first second on it floats at the surface, about its rest draught (half its height, 3 cells), and on the
  // mean partly under it. Released with its top 4 cells under, an undamped box would swing some 5.7 cells
  // either side of rest: the liquid never adds to the swing, so its bottom never rises more than 2.7 cells
  // over the surface nor its top sinks more than 2.7 cells under it.
  EXPECT_LT(a.frames.front().boxBottom + kBoxSize[2], a.frames.front().surface);
  for (size_t f = 1; f < a.frames.size(); ++f) EXPECT_LT(a.frames[f].boxBottom, a.frames[f].surface + 2.7f);
  double draught = 0.0;
  for (size_t f = 30; f < a.frames.size(); ++f) {
    const FrameState& s = a.frames[f];
    EXPECT_GT(s.boxBottom + kBoxSize[2], s.surface - 2.7f) << "frame " << f + 1;
    EXPECT_LT(s.boxBottom, s.surface + 2.7f) << "frame " << f + 1;
    draught += double(s.surface - s.boxBottom);
  }
  draught /= double(a.frames.size() - 30);
  EXPECT_GT(draught, 0.5);
  EXPECT_LT(draught, 0.75 * double(kBoxSize[2]));

  ASSERT_EQ(a.files.size(), b.files.size());
  for (size_t f = 0; f < a.files.size(); ++f) {
    ASSERT_FALSE(a.files[f].empty());
    size_t diff = 0;
    while (diff < std::min(a.files[f].size(), b.files[f].size()) && a.files[f][diff] == b.files[f][diff])
      ++diff;
    EXPECT_TRUE(a.files[f] == b.files[f])
        << "frame " << f + 1 << " counts " << a.frames[f].count << " " << b.frames[f].count << " sizes "
        << a.files[f].size() << " " << b.files[f].size() << " first difference " << diff;
    EXPECT_EQ(a.frames[f].boxBottom, b.frames[f].boxBottom) << f;
  }
}

}  // namespace
