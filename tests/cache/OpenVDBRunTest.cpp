// A fire/smoke run saved as OpenVDB files (output kind 4, the road a run takes): the grid solver seeded with
// a ball of hot smoke saves three frames through the real openvdbio library. OpenVDB's own reader finds every
// cell's value at the cell's world centre, and the files imported again give back every channel bit for bit,
// in place.
#include <openvdb/io/File.h>
#include <openvdb/openvdb.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CacheTestSupport.h"
#include "VdbTestSupport.h"
#include "cache/CacheIO.h"
#include "cache/CoreFrameServices.h"
#include "kyxutils/FramePattern.h"
#include "sim/core/TestSolver.h"
#include "sim/core/frame/FluidCoreFrames.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/frame/OpenVDBIO.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/solver/SimEventDispatch.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/grid/FluidCoreGrid.h"

namespace {

constexpr int kVdbFrames = 3;
const Vec3i kVdbSize = {12, 12, 20};
const int kExported[] = {GridChannels::ChT, GridChannels::ChSmoke, GridChannels::ChVelX, GridChannels::ChVelY,
                         GridChannels::ChVelZ};

class VdbRunSync : public SimThreadSynchronizer {
 public:
  ~VdbRunSync() override { releaseSolver(); }
  void simulate(int threadIndex) override { solver->simThread(threadIndex); }
  int reportMessage(const char* text, int, const char*, const char*, int*) override {
    messages.push_back(text);
    return 0;
  }
  std::vector<std::string> messages;
};

// The run control's new-frame handler: keeps the frame record the export makes, saves the frame through the
// core (which exports it again into the file) and stops after the last one.
class VdbFrameSaver : public SimEventHandler {
 public:
  explicit VdbFrameSaver(uint32_t outputMask) : mask(outputMask) {}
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
    records.push_back(std::make_unique<KestrixFrameData>());
    exported.push_back(core.exportToFrameData(*records.back(), core.storageQuality, int32_t(mask), nullptr,
                                              false, uint64_t(core.compressionBlockSize), false, true, 0));
    core.exportChannelMask = int32_t(mask);
    core.frameNumber = frame;
    saveResults.push_back(core.saveFrame(false));
    if (frame == kVdbFrames || saveResults.back() != 0) {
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
  std::vector<std::unique_ptr<KestrixFrameData>> records;
  std::vector<bool> exported;
  std::vector<int> saveResults;
  std::vector<int> otherEvents;
};

class OpenVDBRun : public ::testing::Test {
 protected:
  void SetUp() override {
    installCoreFrameServices();
    freeFieldIODll();
    ASSERT_EQ(loadFieldIODll(2, nullptr, "kyx"), 2);
    openvdb::initialize();
  }
  void TearDown() override { freeFieldIODll(); }

  CacheTest::TempDir dir;
};

// World position of a point given in a frame's box-relative cell coordinates (the inverse of its transform).
openvdb::Vec3d worldOf(const float* t, double x, double y, double z) {
  openvdb::math::Mat4d m(openvdb::math::Mat4d::identity());
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) m[r][c] = t[3 * r + c];
  return m.inverse().transform(openvdb::Vec3d(x, y, z));
}

TEST_F(OpenVDBRun, ASmokeRunSavedAsOpenVDBReadsBackInPlace) {
#if defined(__SANITIZE_ADDRESS__)
  // The leak checker stops every thread of the program through a tracer, and after this run its tracer
  // crashed ("Tracer caught signal 11") every time on one machine, whether it checked at the end of the test
  // or at exit. The run is checked in the normal build; the sanitizers check the export and import paths
  // through the other OpenVDB tests.
  GTEST_SKIP() << "the leak checker's tracer crashes after this run";
#endif
  const std::string pattern = dir.file("smoke_####.vdb");
  OutputChannelSwitches switches;
  switches.keepTemperature = switches.keepSmoke = switches.keepVelocityVector = true;
  switches.outputKind = 4;
  const uint32_t mask = uint32_t(buildOutputChannelMask(switches));
  ASSERT_EQ(mask, 0x76u);

  VdbFrameSaver saver(mask);
  {
    VdbRunSync sync;
    auto* core = new FluidCoreGrid(&sync);
    sync.attachSolver(core, 2);
    core->threadCount = 2;
    core->params.cellSize = 0.25f;
    core->params.stepsPerFrame = 2;
    core->outputPath = pattern.c_str();
    core->outputPathKind = 4;
    core->storageQuality = 16;
    core->compressionBlockSize = 5000;
    ASSERT_TRUE(core->initCore(kVdbSize.x, kVdbSize.y, kVdbSize.z, 0x4));
    core->stats.simTime = 0.0;
    core->stats.frameEndTime = core->params.frameDuration;
    const float hot = 900.0f, dense = 1.0f;
    for (int z = 0; z < kVdbSize.z; ++z)
      for (int y = 0; y < kVdbSize.y; ++y)
        for (int x = 0; x < kVdbSize.x; ++x) {
          const float dx = float(x) - 6.5f, dy = float(y) - 5.5f, dz = float(z) - 5.0f;
          if (dx * dx + dy * dy + dz * dz > 7.0f) continue;
          const int64_t i = core->getVoxelIndex(x, y, z);
          core->setVoxelChannel(i, GridChannels::ChT, &hot);
          core->setVoxelChannel(i, GridChannels::ChSmoke, &dense);
        }
    ASSERT_TRUE(sync.startSimulator());
    ASSERT_TRUE(CoreTest::pollMainThread(sync, saver, [&] { return saver.done; }));
    EXPECT_TRUE(saver.otherEvents.empty());
    EXPECT_TRUE(sync.messages.empty()) << sync.messages.front();
  }
  ASSERT_EQ(saver.records.size(), size_t(kVdbFrames));

  for (int f = 0; f < kVdbFrames; ++f) {
    const int number = f + 1;
    ASSERT_EQ(saver.saveResults[size_t(f)], 0) << number;
    ASSERT_TRUE(saver.exported[size_t(f)]) << number;
    KestrixFrameData& record = *saver.records[size_t(f)];
    const std::string path = KYXUtils::expandFramePattern(pattern.c_str(), number).c_str();

    // OpenVDB's reader: each channel's grid holds the frame's value at every cell's world centre.
    openvdb::io::File file(path);
    file.open();
    for (int c : kExported) {
      openvdb::FloatGrid::Ptr grid =
          openvdb::gridPtrCast<openvdb::FloatGrid>(file.readGrid(GridChannels::exportName(c)));
      ASSERT_TRUE(grid) << number << " " << c;
      const float* values = record.channels[c].getDenseData();
      ASSERT_NE(values, nullptr);
      for (int z = 0, i = 0; z < kVdbSize.z; ++z)
        for (int y = 0; y < kVdbSize.y; ++y)
          for (int x = 0; x < kVdbSize.x; ++x, ++i) {
            const openvdb::Vec3d index =
                grid->worldToIndex(worldOf(record.gridTransform, x + 0.5, y + 0.5, z + 0.5));
            const openvdb::Coord cell(int32_t(std::lround(index[0])), int32_t(std::lround(index[1])),
                                      int32_t(std::lround(index[2])));
            ASSERT_NEAR(index[0], cell[0], 1e-4);
            ASSERT_NEAR(index[1], cell[1], 1e-4);
            ASSERT_NEAR(index[2], cell[2], 1e-4);
            const float stored = grid->tree().getValue(cell);
            ASSERT_EQ(memcmp(&stored, &values[i], 4), 0)
                << "frame " << number << " channel " << c << " cell " << x << " " << y << " " << z;
          }
    }
    file.close();

    // Imported again: every channel bit for bit, each cell at its world place.
    KestrixFrameData back;
    ASSERT_EQ(back.loadFromFile(path.c_str(), CacheIO::getDefaultExportMapping().c_str(), 0.0, true, false),
              0);
    EXPECT_EQ(back.channelMask, mask);
    // The transform is the run's, moved to the stored box.
    for (int a = 0; a < 9; ++a) EXPECT_EQ(back.gridTransform[a], record.gridTransform[a]) << a;
    const int32_t size[3] = {kVdbSize.x, kVdbSize.y, kVdbSize.z};
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(back.gridTransform[9 + a], record.gridTransform[9 + a] - float(back.gridBox[a])) << a;
      EXPECT_GE(back.gridBox[a], 0);
      EXPECT_LE(back.gridBox[a + 3], size[a]);
    }
    for (int c : kExported) {
      const float* values = record.channels[c].getDenseData();
      GridChannelProxy<float>* h = back.getGridChannel(c);
      ASSERT_TRUE(h->allocated && h->isExternal()) << c;
      for (int z = 0, i = 0; z < kVdbSize.z; ++z)
        for (int y = 0; y < kVdbSize.y; ++y)
          for (int x = 0; x < kVdbSize.x; ++x, ++i) {
            // The cell of the imported frame at this cell's world centre.
            const openvdb::Vec3d w = worldOf(record.gridTransform, x + 0.5, y + 0.5, z + 0.5);
            const float* t = back.gridTransform;
            int32_t at[3];
            bool inside = true;
            for (int a = 0; a < 3; ++a) {
              const double r = w[0] * t[a] + w[1] * t[3 + a] + w[2] * t[6 + a] + t[9 + a];
              at[a] = int32_t(std::floor(r));
              inside = inside && at[a] >= 0 && at[a] < back.gridBox[a + 3] - back.gridBox[a];
              at[a] += back.gridBox[a];
            }
            const float got = inside ? h->getValueAt(at[0], at[1], at[2]) : 0.0f;
            ASSERT_EQ(memcmp(&got, &values[i], 4), 0)
                << "frame " << number << " channel " << c << " cell " << x << " " << y << " " << z;
          }
    }
  }

  // OpenVDB's lister reads an exported frame.
  if (VdbTest::haveVdbPrint()) {
    int code = 0;
    const std::string listing = VdbTest::vdbPrintListing(dir.file("smoke_0003.vdb"), code);
    EXPECT_EQ(code, 0) << listing;
    for (int c : kExported) {
      const std::string block = VdbTest::gridBlock(listing, GridChannels::exportName(c));
      EXPECT_NE(block.find("Type: Tree_float_5_4_3"), std::string::npos) << listing;
      EXPECT_NE(block.find("file_bbox_min:"), std::string::npos) << block;
    }
  } else {
    GTEST_LOG_(INFO) << "vdb_print is not installed: the listing is not checked";
  }

  // OpenVDB's renderer draws the smoke of a frame, as the README shows a user.
  if (std::system("command -v vdb_render >/dev/null 2>&1") == 0) {
    const std::string picture = dir.file("smoke.png");
    const std::string cmd = "vdb_render '" + dir.file("smoke_0003.vdb") + "' '" + picture +
                            "' -name Smoke_kyx -res 64x96 -translate 0,-40,5 -lookat 0,0,5 -up 0,0,1 >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_TRUE(std::filesystem::exists(picture));
  } else {
    GTEST_LOG_(INFO) << "vdb_render is not installed: the picture is not made";
  }
}

}  // namespace
