// A fire/smoke run end to end: the grid solver on four simulation threads, seeded with a ball of hot smoke,
// runs ten frames under the main thread's poll loop, which exports and saves every frame through the real
// cache writer. The smoke rises against gravity, the ten files read back with what the export wrote, and a
// run on one thread gives the same frames bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CacheTestSupport.h"
#include "cache/CoreFrameServices.h"
#include "kyxutils/FramePattern.h"
#include "sim/core/frame/FluidCoreFrames.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/solver/SimEventDispatch.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/core/TestSolver.h"
#include "sim/grid/FluidCoreGrid.h"

namespace {

// Runs the grid solver under a small synchronizer, keeps a memory copy of every frame and checks
// it from several sides. runSmoke builds and seeds the core, starts it and polls; each new-frame
// event reaches SmokeFrameSaver, which copies the solver's arrays, exports them and saves a file
// before it hands control back. The test then compares the copies with the export records, the
// records with the reloaded files, and the four-thread copies with those of a one-thread run. The
// saver owns its copies, because the synchronizer is gone once runSmoke returns.
constexpr int kSmokeThreads = 4;
constexpr int kSmokeFrames = 10;
const Vec3i kSmokeSize = {12, 12, 24};
// These numbers also index SavedFrame::values and the record's channels. Every loop over the saved
// data goes through this list, so a channel added here must be in the export mask too.
const int kSmokeExported[] = {GridChannels::ChT, GridChannels::ChSmoke, GridChannels::ChVelX,
                              GridChannels::ChVelY, GridChannels::ChVelZ};
// Serves as the zero point for the heat's centre of mass and as the lower bound of the temperature
// check, so both rest on unseeded cells starting at this value.
constexpr float kAmbient = 300.0f;
constexpr float kHot = 900.0f;

class SmokeSync : public SimThreadSynchronizer {
 public:
  // The release happens in this destructor because simulate() is virtual: once the base destructor
  // runs, calls no longer reach the override below.
  ~SmokeSync() override { releaseSolver(); }
  void simulate(int threadIndex) override { solver->simThread(threadIndex); }
  // Keeps a copy of the text and answers 0, so a message does not end the run by itself; runSmoke
  // fails afterwards if the list is not empty.
  int reportMessage(const char* text, int, const char*, const char*, int*) override {
    messages.push_back(text);
    return 0;
  }
  std::vector<std::string> messages;
};

// What the solver held when a frame was saved: its own arrays (temperature in kelvin) and the frame record
// the export made of it, expanded.
struct SavedFrame {
  int frameNumber = 0;
  // Indexed by channel number; channels outside kSmokeExported stay empty vectors.
  std::vector<float> values[GridChannels::kExpandedCount];
  std::unique_ptr<KestrixFrameData> record;
  bool exported = false;
  // Starts at -1 so that a frame whose save was never reached cannot pass for the 0 of a
  // successful one.
  int saveResult = -1;
};

// Gathers one channel into a flat array in the solver's own voxel order. Velocities sit
// interleaved in the voxel structs and temperature is stored scaled down, hence the separate
// cases. The result is a copy, so it stays as it was when the solver moves on.
std::vector<float> solverValues(FluidCoreGrid& core, int channel) {
  const int64_t n = core.getVoxelCount();
  std::vector<float> out(static_cast<size_t>(n));
  const BaseVoxel* v = core.voxelGrid.voxels.data;
  for (int64_t i = 0; i < n; ++i) {
    float& o = out[size_t(i)];
    switch (channel) {
      case GridChannels::ChT:
        o = core.voxelGrid.floatA.data[i] * FluidCoreGrid::kTemperatureScale;
        break;
      case GridChannels::ChVelX:
        o = v[i].vx;
        break;
      case GridChannels::ChVelY:
        o = v[i].vy;
        break;
      case GridChannels::ChVelZ:
        o = v[i].vz;
        break;
      default:
        o = core.channels[channel].data[i];
        break;
    }
  }
  return out;
}

// The run control's new-frame handler: exports and saves the frame under its number, and stops after the
// last one.
class SmokeFrameSaver : public SimEventHandler {
 public:
  explicit SmokeFrameSaver(uint32_t outputMask) : mask(outputMask) {}
  // Every path ends in exactly one of returnCtrlToSimThread and stopSimulator. Step events are
  // passed straight through; an event that is neither a step nor a new frame is noted and ends the
  // run, so the poll loop does not wait on for frames.
  void handleSimEvent(SimThreadSynchronizer& sync, int eventType) override {
    if (eventType == SimThreadSynchronizer::etPreNewStep || eventType == SimThreadSynchronizer::etNewStep) {
      sync.returnCtrlToSimThread();
      return;
    }
    if (eventType != SimThreadSynchronizer::etNewFrame) {
      otherEvents.push_back(eventType);
      sync.stopSimulator();
      done = true;
      return;
    }
    auto& core = *static_cast<FluidCoreGrid*>(sync.solver);
    // The reference stays valid for the rest of the call because nothing else is appended to
    // frames before the handler returns.
    SavedFrame& saved = frames.emplace_back();
    saved.frameNumber = frame;
    for (int c : kSmokeExported) saved.values[c] = solverValues(core, c);
    saved.record = std::make_unique<KestrixFrameData>();
    saved.exported = core.exportToFrameData(*saved.record, core.storageQuality, int32_t(mask), nullptr, false,
                                            uint64_t(core.compressionBlockSize), false, true, 0);
    // The save uses the same mask as the export above, so that record and file can be compared
    // channel by channel.
    core.exportChannelMask = int32_t(mask);
    core.frameNumber = frame;
    saved.saveResult = core.saveFrame(false);
    // A failed save ends the run early, leaving its result in the last entry. The counter advances
    // only when the run goes on, so frame 10 is the tenth and final entry.
    if (frame == kSmokeFrames || saved.saveResult != 0) {
      sync.stopSimulator();
      done = true;
      return;
    }
    ++frame;
    sync.returnCtrlToSimThread();
  }

  uint32_t mask;
  int frame = 1;
  bool done = false;
  std::vector<SavedFrame> frames;
  std::vector<int> otherEvents;
};

// Height of the centre of mass of the weights (z, in cells).
double centreHeight(const std::vector<float>& weights, float offset) {
  double sum = 0.0, moment = 0.0;
  const int64_t slice = int64_t(kSmokeSize.x) * kSmokeSize.y;
  for (size_t i = 0; i < weights.size(); ++i) {
    const double w = std::max(0.0, double(weights[i]) - double(offset));
    sum += w;
    moment += w * double(int64_t(i) / slice);
  }
  return sum > 0.0 ? moment / sum : -1.0;
}

class SmokeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    installCoreFrameServices();
    pattern = dir.file("smoke_####.ekv");
  }

  // The fixture is made anew for each test, so the directory holds just what this test writes,
  // which the exact file list below depends on.
  CacheTest::TempDir dir;
  std::string pattern;
};

// Runs the seeded solver on the given number of simulation threads until the saver has written the last
// frame under the pattern.
void runSmoke(int threads, const std::string& pattern, SmokeFrameSaver& saver, double* startHeight) {
  SmokeSync sync;
  auto* core = new FluidCoreGrid(&sync);
  sync.attachSolver(core, threads);
  core->threadCount = threads;
  core->params.cellSize = 0.25f;
  core->params.stepsPerFrame = 2;
  // The pointer is into the caller's string, which outlives the run even when the argument is a
  // temporary, as in the one-thread call.
  core->outputPath = pattern.c_str();
  core->outputPathKind = 1;
  core->storageQuality = 16;
  core->compressionBlockSize = 5000;
  // Nothing here sets the flag, so this confirms that the core came with gravity on before the
  // test expects smoke to rise.
  ASSERT_TRUE(core->flags & FluidCoreBase::kGravity);
  ASSERT_TRUE(core->initCore(kSmokeSize.x, kSmokeSize.y, kSmokeSize.z, 0x4));
  // The clock starts at 0 and the first frame ends one frame duration later; this has to be in
  // place before the simulator starts.
  core->stats.simTime = 0.0;
  core->stats.frameEndTime = core->params.frameDuration;

  // A ball of hot smoke low in the grid.
  const float hot = kHot, dense = 1.0f;
  int seeded = 0;
  for (int z = 0; z < kSmokeSize.z; ++z)
    for (int y = 0; y < kSmokeSize.y; ++y)
      for (int x = 0; x < kSmokeSize.x; ++x) {
        const float dx = float(x) - 5.5f, dy = float(y) - 5.5f, dz = float(z) - 5.0f;
        // Cells within 3 of the centre are seeded. The centre lies between cells in x and y, so at
        // z = 2 the nearest cell already gives 0.25 + 0.25 + 9 = 9.5 and is left out; the ball
        // fills layers 3 to 7 with 112 cells.
        if (dx * dx + dy * dy + dz * dz > 9.0f) continue;
        const int64_t i = core->getVoxelIndex(x, y, z);
        core->setVoxelChannel(i, GridChannels::ChT, &hot);
        core->setVoxelChannel(i, GridChannels::ChSmoke, &dense);
        ++seeded;
      }
  ASSERT_GT(seeded, 50);
  *startHeight = centreHeight(solverValues(*core, GridChannels::ChSmoke), 0.0f);

  ASSERT_TRUE(sync.startSimulator());
  ASSERT_TRUE(CoreTest::pollMainThread(sync, saver, [&] { return saver.done; }));
  EXPECT_TRUE(saver.otherEvents.empty());
  // The streamed front() is evaluated only when the check fails, so an empty list is not read.
  EXPECT_TRUE(sync.messages.empty()) << sync.messages.front();
  EXPECT_EQ(sync.activeThreads.load(), 0);
  EXPECT_FALSE(core->flags & FluidCoreBase::kNaNFound);
}

TEST_F(SmokeRun, HotSmokeRisesOverTenSavedFramesThatReadBack) {
  OutputChannelSwitches switches;
  switches.keepTemperature = true;
  switches.keepSmoke = true;
  switches.keepVelocityVector = true;
  switches.outputKind = 1;
  const uint32_t mask = uint32_t(buildOutputChannelMask(switches));
  // Five bits are set, as many as kSmokeExported has entries.
  ASSERT_EQ(mask, 0x76u);

  SmokeFrameSaver saver(mask);
  double startHeight = 0.0;
  runSmoke(kSmokeThreads, pattern, saver, &startHeight);
  // A failed ASSERT inside runSmoke leaves only that function, so the test has to stop here
  // itself.
  if (HasFatalFailure()) return;
  // The ball is symmetric about z = 5: 32 cells in that layer, 24 each in 4 and 6, 16 each in 3
  // and 7. This also confirms that getVoxelIndex and centreHeight agree on the voxel order.
  EXPECT_NEAR(startHeight, 5.0, 1e-9);
  ASSERT_EQ(saver.frames.size(), size_t(kSmokeFrames));

  // Ten files, one per frame.
  std::vector<std::string> files;
  // Listed before the one-thread run, which writes into the same directory. Iteration order is
  // unspecified, hence the sort; the expected names are zero-padded and so already sorted.
  // Equality also rules out leftover temporary files.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  std::vector<std::string> expectedFiles;
  for (int n = 1; n <= kSmokeFrames; ++n)
    expectedFiles.push_back(
        std::filesystem::path(KYXUtils::expandFramePattern(pattern.c_str(), n).c_str()).filename().string());
  EXPECT_EQ(files, expectedFiles);

  // The smoke and the heat rise, frame after frame.
  double smokeHeight = startHeight, heatHeight = startHeight;
  for (const SavedFrame& saved : saver.frames) {
    const double s = centreHeight(saved.values[GridChannels::ChSmoke], 0.0f);
    const double h = centreHeight(saved.values[GridChannels::ChT], kAmbient);
    EXPECT_GT(s, smokeHeight) << "frame " << saved.frameNumber;
    EXPECT_GT(h, heatHeight) << "frame " << saved.frameNumber;
    smokeHeight = s;
    heatHeight = h;
  }
  EXPECT_GT(smokeHeight, startHeight + 1.0);

  const int64_t n = int64_t(kSmokeSize.x) * kSmokeSize.y * kSmokeSize.z;
  for (const SavedFrame& saved : saver.frames) {
    const int number = saved.frameNumber;
    EXPECT_EQ(saved.saveResult, 0) << number;
    ASSERT_TRUE(saved.exported) << number;
    // The export holds exactly the solver's values, and their range.
    for (int c : kSmokeExported) {
      GridChannelProxy<float>& held = saved.record->channels[c];
      ASSERT_TRUE(held.getDenseData() != nullptr) << "frame " << number << " channel " << c;
      const std::vector<float>& state = saved.values[c];
      // Compares bits, not values, so even 0.0 against -0.0 would count as a difference.
      ASSERT_EQ(memcmp(held.getDenseData(), state.data(), sizeof(float) * size_t(n)), 0)
          << "frame " << number << " channel " << c;
      EXPECT_EQ(held.min, *std::min_element(state.begin(), state.end()));
      EXPECT_EQ(held.max, *std::max_element(state.begin(), state.end()));
      for (float v : state) ASSERT_TRUE(std::isfinite(v)) << "frame " << number << " channel " << c;
    }
    for (float t : saved.values[GridChannels::ChT]) {
      // Moving and mixing smoke should create no temperature outside the seeded range; the small
      // slack allows for float rounding.
      ASSERT_GE(t, kAmbient - 1e-3f);
      ASSERT_LE(t, kHot + 1e-3f);
    }
    for (float s : saved.values[GridChannels::ChSmoke]) {
      ASSERT_GE(s, -1e-6f);
      ASSERT_LE(s, 1.0f + 1e-6f);
    }

    // The file holds the same channels, within the 16-bit steps of each channel's range.
    const std::string path = KYXUtils::expandFramePattern(pattern.c_str(), number).c_str();
    KestrixFrameData file;
    ASSERT_EQ(file.loadFromFile(path.c_str(), "", 0.0, true, false), 0) << path;
    EXPECT_EQ(file.frameNumber, number);
    EXPECT_EQ(file.channelMask, mask) << number;
    Vec3i size;
    file.getGridSize(&size);
    ASSERT_EQ(size.x, kSmokeSize.x);
    ASSERT_EQ(size.y, kSmokeSize.y);
    ASSERT_EQ(size.z, kSmokeSize.z);
    for (int c : kSmokeExported) {
      GridChannelProxy<float>* handle = file.getGridChannel(c);
      ASSERT_TRUE(handle != nullptr && handle->allocated) << "frame " << number << " channel " << c;
      const float* data = handle->getDenseData();
      ASSERT_TRUE(data != nullptr);
      const GridChannelProxy<float>& exported = saved.record->channels[c];
      // The range must come back exactly, as the tolerance below is worked out from it.
      EXPECT_EQ(handle->min, exported.min) << "frame " << number << " channel " << c;
      EXPECT_EQ(handle->max, exported.max) << "frame " << number << " channel " << c;
      // One whole 16-bit step: a temperature range of 300 to 900 gives 600 / 65535, about 0.0092.
      // The added 1e-6 keeps the tolerance above zero for a channel with a single value.
      const float tolerance = (exported.max - exported.min) / 65535.0f + 1e-6f;
      const float* expected = exported.getDenseData();
      for (int64_t i = 0; i < n; ++i) {
        ASSERT_NEAR(data[i], expected[i], tolerance)
            << "frame " << number << " channel " << c << " voxel " << i;
      }
    }
    const std::vector<float> smoke(file.getGridChannel(GridChannels::ChSmoke)->getDenseData(),
                                   file.getGridChannel(GridChannels::ChSmoke)->getDenseData() + n);
    EXPECT_NEAR(centreHeight(smoke, 0.0f), centreHeight(saved.values[GridChannels::ChSmoke], 0.0f), 0.01)
        << number;
  }

  // One simulation thread gives the same frames, bit for bit.
  SmokeFrameSaver single(mask);
  double singleStart = 0.0;
  // A different file name keeps this run from overwriting the first run's frames.
  runSmoke(1, dir.file("single_####.ekv"), single, &singleStart);
  if (HasFatalFailure()) return;
  ASSERT_EQ(single.frames.size(), size_t(kSmokeFrames));
  for (size_t k = 0; k < single.frames.size(); ++k) {
    for (int c : kSmokeExported) {
      // Entry k is frame k + 1 in both runs, and both sizes were asserted, so the indices match.
      // The solver's own arrays are compared, which leaves export and file storage out of it.
      EXPECT_EQ(memcmp(single.frames[k].values[c].data(), saver.frames[k].values[c].data(),
                       sizeof(float) * size_t(n)),
                0)
          << "frame " << single.frames[k].frameNumber << " channel " << c;
    }
  }
}

}  // namespace
