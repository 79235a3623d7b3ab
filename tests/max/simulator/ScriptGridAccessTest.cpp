// Scripts read and write a simulator's grid: on the cache frame its render component has loaded (the
// simulator node first), or on the running solver inside the simulation callbacks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "SimulatorFixture.h"
#include "max/simulator/BaseSimObjMax.h"
#include "max/simulator/ScriptFunctions.h"
#include "max/simulator/ScriptGridAccess.h"
#include "platform/host/MAXScript.h"
#include "platform/win32/Clipboard.h"
#include "platform/win32/Gdi.h"
#include "platform/win32/GlobalMemory.h"
#include "platform/win32/TestHooks.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/solver/SimParticleSystemBase.h"
#include "sim/grid/FluidCoreGrid.h"

namespace {

// A particle system that keeps what the script function hands it.
class RecordingSystem : public SimParticleSystemBase {
 public:
  // The count follows the recorded seeds, so the system starts empty and grows by one with each
  // addParticle.
  int64_t getCount() override { return int64_t(seeds.size()); }
  const char* getName() override { return "Recorder"; }
  int getChannelValue(uint32_t, int, void*) override { return 0; }
  void setChannelValue(uint32_t index, int channel, const void* value, bool) override {
    const float* v = static_cast<const float*>(value);
    // Channel 2 is handed over as a single float, so reading v[1] or v[2] there would run past the
    // caller's value. The other channels are read as three floats.
    writes.push_back({index, channel, v[0], channel == 2 ? 0.0f : v[1], channel == 2 ? 0.0f : v[2]});
  }
  void setChannelComponent(uint32_t, int, int, const void*, bool) override {}
  void clearChannel(int) override {}
  void setChannelData(int, const void*) override {}
  int getKind() override { return 0; }
  void setCount(int) override {}
  void reserve(int) override {}
  uint64_t getParticleId(uint32_t) override { return 0; }
  // Stores the seed's value, since the pointer belongs to the caller, and answers the new
  // particle's index: 0 for the first one.
  uint32_t addParticle(const float*, uint32_t* seed, const void*) override {
    seeds.push_back(*seed);
    return uint32_t(seeds.size() - 1);
  }
  void killParticle(uint32_t) override {}
  uint32_t getExportChannelMask(bool) override { return 0; }
  bool hasChannel(int) override { return true; }
  void reorder(const int*) override {}

  struct Write {
    uint32_t index;
    int channel;
    float x, y, z;
  };
  std::vector<uint32_t> seeds;
  std::vector<Write> writes;
};

// Offers the two settings a grid call can work in: loadFrame() gives the render component a cache
// frame, and simulate() gives the simulation component a running solver. The fixture owns both
// objects while the components hold plain pointers to them.
class ScriptGridAccess : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    createScriptFunctions(nullptr, nullptr);
    FireSimObjMax* object = nullptr;
    node = addSimulator(object);
    node->SetName(u"Plume");
    sim = object->simComp();
    rend = object->rendComp();
    // This is a global that outlives the simulator, and tests change it, so it is put back both
    // here and in TearDown.
    referenceSystem = 2;
    Win32Test::resetClipboard();
  }
  void TearDown() override {
    // The render component only borrows the frame, so the pointer is cleared before the simulator
    // goes away and before the fixture releases the frame.
    rend->frame.currentFrame = nullptr;
    if (core) {
      // The recorder is a fixture member and must leave the core's list before the core is
      // destroyed. setSize(i) cuts off the entry at i and whatever follows it, which suits a
      // recorder that was appended last; the walk runs backwards because the list shrinks.
      for (int i = core->particleSystems.count - 1; i >= 0; --i)
        if (core->particleSystems[i] == &recorder) core->particleSystems.setSize(i);
    }
    // The component and the active-component global let go of the solver first; only then is the
    // core destroyed.
    sim->solver = nullptr;
    setActiveSimComponent(nullptr);
    core.reset();
    referenceSystem = 2;
    // The refusals the tests provoke are no failure of the run as a whole.
    HostTest::clearScriptFailed();
    Win32Test::resetClipboard();
    SimulatorObject::TearDown();
  }
  // Runs a text without quiet errors; answers what it printed (a script error prints its text).
  std::string run(const std::u16string& text) {
    ::testing::internal::CaptureStdout();
    ExecuteMAXScriptScript(text.c_str(), 0, FALSE);
    return ::testing::internal::GetCapturedStdout();
  }

  // A loaded frame of nx x ny x nz cells whose channel c holds values, x fastest.
  void loadFrame(int nx, int ny, int nz, const std::vector<std::pair<int, std::vector<float>>>& channels) {
    frame = std::make_unique<KestrixFrameData>();
    // The box is the lower corner followed by the exclusive upper corner, so 2 x 1 x 1 cells are
    // {0, 0, 0, 2, 1, 1}.
    const int box[6] = {0, 0, 0, nx, ny, nz};
    for (int a = 0; a < 6; ++a) frame->gridBox[a] = box[a];
    for (const auto& [c, values] : channels) {
      // A failing ASSERT leaves only this function; the calling test carries on with the frame not
      // yet handed over.
      ASSERT_TRUE(frame->channels[c].allocate(box, GridChannelProxy<float>::kIdentity));
      float* data = frame->channels[c].getDenseData() + frame->channels[c].data->baseOffset;
      for (size_t i = 0; i < values.size(); ++i) data[i] = values[i];
      // Each channel has its own bit in the mask: channel 4, for example, sets 0x10.
      frame->channelMask |= 1u << c;
    }
    rend->frame.currentFrame = frame.get();
  }
  // The index counts cells with x fastest, so in a 2 x 1 x 1 frame index 1 is cell (1, 0, 0). It
  // adds the same base offset loadFrame wrote with and checks no bounds.
  float frameValue(int channel, int index) {
    return frame->channels[channel].getDenseData()[frame->channels[channel].data->baseOffset + index];
  }

  // A running 8 x 8 x 8 grid core whose callbacks are under way.
  void simulate() {
    core = std::make_unique<FluidCoreGrid>(nullptr);
    ASSERT_TRUE(core->initCore(8, 8, 8, 0x4));
    // A call without a node needs all three of these: a solver on the component, that component as
    // the active one, and an open callback scope. Tests drop just the last one to see the refusal.
    sim->solver = core.get();
    setActiveSimComponent(sim);
    inside = std::make_unique<SimCallbackScope>();
  }

  INode* node = nullptr;
  SimComponentMax* sim = nullptr;
  RendComponentMaxGUI* rend = nullptr;
  std::unique_ptr<KestrixFrameData> frame;
  std::unique_ptr<FluidCoreGrid> core;
  // Callbacks count as under way while this object lives; resetting it ends them and leaves the
  // solver in place.
  std::unique_ptr<SimCallbackScope> inside;
  RecordingSystem recorder;
};

TEST_F(ScriptGridAccess, CallsThatCanActOnNothingAreRefused) {
  ASSERT_EQ(run(u"b = Box name:\"Box001\""), "");
  // No frame is loaded and nothing runs, so each row stops at a different check. The count is
  // checked before the data: A_SetT with four arguments reports the count although $Plume has no
  // cache either. A_Exec wants two arguments to know its command and a third once the command is
  // 1.
  const struct {
    const char16_t* script;
    const char* shown;
  } cases[] = {
      {u"A_GetT [1,2,3]",
       "A_GetT: Without a running simulator, you need to provide the simulator node as the 1st argument!\n"},
      {u"A_GetT $Box001 [1,2,3]", "FP_Header: Not a Kestrix object\n"},
      {u"A_GetT $Plume [1,2,3]", "A_GetT: No loaded cache data\n"},
      {u"A_SetSystem $Plume \"core\"", "A_SetSystem: No loaded cache data\n"},
      {u"A_SetT $Plume 1 2 3", "-- Argument count error: A_SetT wanted 5, got 4\n"},
      {u"A_Exec $Box001 1 1", "A_Exec: Not a Kestrix object\n"},
      {u"A_Exec $Plume", "-- Argument count error: A_Exec wanted 2, got 1\n"},
      {u"A_Exec $Plume 1", "-- Argument count error: A_Exec wanted 3, got 2\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.script), c.shown) << std::string(c.shown);
}

TEST_F(ScriptGridAccess, TheCacheFormReadsTheLoadedFrameUnscaledAndEveryGetterSharesItsPoint) {
  // A_GetT reads channel 1, and A_GetV combines channels 4, 5 and 6: cell 0 holds (1, 2, 3) and
  // cell 1 holds (4, 5, 6). The 900 must come back as it is, without the factor of 300 the solver
  // form applies.
  loadFrame(2, 1, 1, {{1, {700.0f, 900.0f}}, {4, {1, 4}}, {5, {2, 5}}, {6, {3, 6}}});
  ASSERT_EQ(run(u"t = A_GetT $Plume [1.5,0.5,0.5]\n"
                u"a = A_GetV $Plume [0.5,0.5,0.5]\n"
                u"b = A_GetV $Plume [1.5,0.5,0.5]\n"
                u"size = A_GetGridSize $Plume \"any name\""),
            "");
  EXPECT_EQ(globalGet(u"t")->to_float(), 900.0f);
  // One value object, overwritten by the second call.
  EXPECT_EQ(globalGet(u"a"), globalGet(u"b"));
  // The variable a was filled from cell 0 but shows cell 1, because b's call overwrote the shared
  // point. A script that needs both values has to copy the first.
  EXPECT_EQ(globalGet(u"a")->to_point3(), Point3(4.0f, 5.0f, 6.0f));
  EXPECT_EQ(globalGet(u"size")->to_point3(), Point3(2.0f, 1.0f, 1.0f));
}

TEST_F(ScriptGridAccess, SettersWriteTheLoadedFrameAndCellsOutsideItChangeNothing) {
  loadFrame(2, 1, 1, {{1, {700.0f, 900.0f}}, {7, {0, 0}}, {8, {0, 0}}, {9, {0, 0}}});
  // The grid is two cells wide, so x = -1 and, further down, x = 2 lie just outside either end.
  // Such a write still answers ok and must not spill into a neighbouring cell.
  EXPECT_EQ(run(u"r = A_SetT $Plume -1 0 0 5.0"), "");
  EXPECT_EQ(globalGet(u"r"), &ok);
  EXPECT_EQ(frameValue(1, 0), 700.0f);
  EXPECT_EQ(frameValue(1, 1), 900.0f);
  EXPECT_EQ(run(u"A_SetT $Plume 1 0 0 5.0\nA_SetRGB $Plume 0 0 0 [0.25,0.5,0.75]\nA_SetT $Plume 2 0 0 6.0"),
            "");
  EXPECT_EQ(frameValue(1, 0), 700.0f);
  EXPECT_EQ(frameValue(1, 1), 5.0f);
  EXPECT_EQ(frameValue(7, 0), 0.25f);
  EXPECT_EQ(frameValue(8, 0), 0.5f);
  EXPECT_EQ(frameValue(9, 0), 0.75f);
}

// Names are matched without regard to case, and an unknown one such as "cells" keeps the previous
// setting, here 1. A number is stored unchecked, so 7 raises its error only when A_GetSm samples
// with it.
TEST_F(ScriptGridAccess, TheReferenceSystemTakesNamesAndNumbersAndIsCheckedWhenUsed) {
  simulate();
  EXPECT_EQ(run(u"A_SetSystem \"World\""), "");
  EXPECT_EQ(referenceSystem, 1);
  EXPECT_EQ(run(u"A_SetSystem \"cells\""), "");
  EXPECT_EQ(referenceSystem, 1);
  EXPECT_EQ(run(u"A_SetSystem \"OBJ\""), "");
  EXPECT_EQ(referenceSystem, 0);
  EXPECT_EQ(run(u"A_SetSystem 7"), "");
  EXPECT_EQ(referenceSystem, 7);
  EXPECT_EQ(run(u"A_GetSm [1,1,1]"), "Invalid reference system\n");
}

TEST_F(ScriptGridAccess, TheSimulationFormWorksOnTheSolverOnlyInsideTheCallbacks) {
  simulate();
  // Temperature enters the solver divided by 300 and comes back multiplied by it.
  ASSERT_EQ(run(u"for z = 0 to 7 do for y = 0 to 7 do for x = 0 to 7 do A_SetT x y z 600.0"), "");
  EXPECT_EQ(run(u"t = A_GetT [4,4,4]"), "");
  EXPECT_NEAR(globalGet(u"t")->to_float(), 600.0f, 1e-3f);
  EXPECT_EQ(run(u"A_Inject [1,1,1]"), "-- Argument count error: A_Inject wanted 2, got 1\n");
  // A node as first argument selects the cache form even inside the callbacks, and no frame is
  // loaded here.
  EXPECT_EQ(run(u"A_Freeze $Plume 1 1 1"), "A_Freeze: No loaded cache data\n");
  inside.reset();
  // Between the hand-overs the simulation threads own the grid.
  EXPECT_EQ(run(u"A_GetT [4,4,4]"), "A_GetT: Unavailable outside the simulation callbacks\n");
  EXPECT_EQ(run(u"A_SetT 1 1 1 5.0"), "A_SetT: Unavailable outside the simulation callbacks\n");
}

TEST_F(ScriptGridAccess, ParticlesAndFrozenCellsAreForTheSimulationAlone) {
  // With a frame loaded, the refusals can't be blamed on missing cache data, which would be
  // reported first.
  loadFrame(1, 1, 1, {{1, {1.0f}}});
  EXPECT_EQ(run(u"A_CreateParticle $Plume \"Foam\" [1,1,1]"),
            "A_CreateParticle is available only during a simulation\n");
  EXPECT_EQ(run(u"A_Freeze $Plume 1 1 1"), "A_Freeze is available only during a simulation\n");
  EXPECT_EQ(run(u"A_Unfreeze $Plume 1 1 1"), "A_Unfreeze is available only during a simulation\n");
}

TEST_F(ScriptGridAccess, TheFirstParticleOfAnEmptySystemIsSeededFromC345) {
  // c = 345: (345 >> 7) ^ (345 >> 23) ^ ((345 ^ 2760) << 10) ^ 345 = 2 ^ 0 ^ 0x2E4400 ^ 0x159, plus 7.
  EXPECT_EQ(particleSeed(0), 0x2E4562u);
  simulate();
  // The core stores the bare pointer; TearDown takes it out again.
  core->particleSystems.append(&recorder);
  // The lower-case name must still find "Recorder". Position, the single number and the last
  // vector arrive as channels 0, 2 and 1, in that order.
  ASSERT_EQ(run(u"A_CreateParticle \"recorder\" [1,2,3] 0.5 [4,5,6]"), "");
  ASSERT_EQ(recorder.seeds.size(), 1u);
  EXPECT_EQ(recorder.seeds[0], 3032418u);
  ASSERT_EQ(recorder.writes.size(), 3u);
  EXPECT_EQ(recorder.writes[0].channel, 0);
  EXPECT_EQ(recorder.writes[0].z, 3.0f);
  EXPECT_EQ(recorder.writes[1].channel, 2);
  EXPECT_EQ(recorder.writes[1].x, 0.5f);
  EXPECT_EQ(recorder.writes[2].channel, 1);
  EXPECT_EQ(recorder.writes[2].y, 5.0f);
}

TEST_F(ScriptGridAccess, AnUnknownCommandLeavesTheClipboardAlone) {
  loadFrame(1, 1, 1, {{1, {1.0f}}});
  ASSERT_TRUE(OpenClipboard(nullptr));
  HGLOBAL text = GlobalAlloc(GMEM_MOVEABLE, 4);
  // After a successful call the clipboard owns the memory, so the test does not free it.
  ASSERT_NE(SetClipboardData(CF_TEXT, text), nullptr);
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(run(u"r = A_Exec $Plume 2"), "");
  EXPECT_EQ(globalGet(u"r"), &ok);
  ASSERT_TRUE(OpenClipboard(nullptr));
  // Getting the same handle back shows that the command did not empty the clipboard before finding
  // out that it had nothing to do.
  EXPECT_EQ(GetClipboardData(CF_TEXT), text);
  EXPECT_EQ(GetClipboardData(CF_BITMAP), nullptr);
  CloseClipboard();
}

TEST_F(ScriptGridAccess, AHistogramTheClipboardRefusesIsReported) {
  loadFrame(1, 1, 1, {{1, {1.0f}}});
  EXPECT_EQ(run(u"A_Exec $Plume 1 4"), "A_Exec: Channel 4 holds no data\n");
  // The switch makes SetClipboardData fail for a channel that does hold data, which leaves the
  // clipboard as the only reason for the error.
  Win32Test::failClipboardSetData(true);
  EXPECT_EQ(run(u"A_Exec $Plume 1 1"), "A_Exec: The histogram could not be put on the clipboard\n");
  Win32Test::failClipboardSetData(false);
  // The failing path must close the clipboard too, since an open one would block later users.
  EXPECT_FALSE(Win32Test::clipboardOpen());
}

TEST_F(ScriptGridAccess, TheHistogramOfAnEmptyRangeCoversOneEitherSideAndCountsNothingOutside) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Range 5 to 5 becomes 4 to 6: 4 in bin 0, 5 in bin (1 * 511 / 2) = 255, 6 in bin 511; 3.999 and 6.001
  // would truncate into the edge bins and NaN has no bin.
  loadFrame(8, 1, 1, {{1, {3.999f, 4.0f, 5.0f, 5.0f, 6.0f, 6.001f, nan, 100.0f}}});
  ASSERT_EQ(run(u"A_Exec $Plume 1 1 5 5"), "");
  ASSERT_TRUE(OpenClipboard(nullptr));
  HBITMAP bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
  ASSERT_NE(bitmap, nullptr);
  std::vector<uint32_t> pixels(512 * 256);
  // GetBitmapBits answers the number of bytes copied: 512 * 256 pixels of 4 bytes are 524288.
  ASSERT_EQ(GetBitmapBits(bitmap, LONG(pixels.size() * 4), pixels.data()), LONG(pixels.size() * 4));
  CloseClipboard();
  // The peak is 2 (bin 255): bars of 255 rows there and 1 * 255 / 2 = 127 rows in bins 0 and 511, above the
  // green bottom row every column has.
  auto greenRows = [&pixels](int column) {
    int n = 0;
    for (int row = 0; row < 256; ++row) n += pixels[size_t(row) * 512 + size_t(column)] == 0x0000FF00u;
    return n;
  };
  // 127 bar rows plus the bottom row. Had 3.999 been counted in bin 0, that bin would tie with the
  // peak and its column would be 256 rows high; the same goes for 6.001 and bin 511.
  EXPECT_EQ(greenRows(0), 128);
  EXPECT_EQ(greenRows(255), 256);
  EXPECT_EQ(greenRows(511), 128);
  EXPECT_EQ(greenRows(1), 1);
  EXPECT_EQ(greenRows(510), 1);
  // Bars stand on the bottom row.
  EXPECT_EQ(pixels[size_t(255) * 512], 0x0000FF00u);
  // Row 0 is the top of the picture. The 128 green rows of column 0 are rows 128 to 255, so row
  // 127 is the first one above the bar.
  EXPECT_EQ(pixels[size_t(127) * 512], 0u);
}

}  // namespace
