// The channel read-out of the grid solver: the values and ranges of every channel kind, what each needs, the
// smoke channel's diagnostic modes, empty jobs and the handles it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "kyxutils/KyxParallel.h"
#include "sim/core/grid/GridChannelProxy.h"
#include "sim/core/frame/OpenVDBIO.h"
#include "sim/grid/FluidCoreGrid.h"
#include "sim/grid/GridTestSupport.h"

namespace {

using GridTest::Harness;

constexpr float kSentinel = -777.0f;
constexpr uint32_t kSmokeBit = 1u << 2;
constexpr uint32_t kColourBits = 0x380;
constexpr uint32_t kFuelBit = 1u << 10;

struct ReadOut {
  bool ok;
  float min;
  float max;
  std::vector<float> values;
};

// A dense handle over the solver grid, every value kSentinel.
void allocateHandle(FluidCoreGrid& s, GridChannelProxy<float>& h) {
  const Vec3i size = s.getGridSize();
  const int box[6] = {0, 0, 0, size.x, size.y, size.z};
  ASSERT_TRUE(h.allocate(box, GridChannelProxy<float>::kIdentity));
  std::fill(h.getDenseData(), h.getDenseData() + s.getVoxelCount(), kSentinel);
}

ReadOut readOut(FluidCoreGrid& s, int channel, bool withHandle) {
  ReadOut r = {false, 0.0f, 0.0f, {}};
  GridChannelProxy<float> h;
  if (withHandle) allocateHandle(s, h);
  r.ok = s.getGridChannelFromCore(channel, withHandle ? &h : nullptr, &r.min, &r.max);
  if (withHandle) r.values.assign(h.getDenseData(), h.getDenseData() + s.getVoxelCount());
  return r;
}

// The range the read-out must report for values.
void expectRangeOf(const ReadOut& r, const std::vector<float>& values, const char* what) {
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(r.min, *std::min_element(values.begin(), values.end())) << what;
  EXPECT_EQ(r.max, *std::max_element(values.begin(), values.end())) << what;
}

void expectNoRange(const ReadOut& r, const char* what) {
  EXPECT_EQ(r.min, FLT_MAX) << what;
  EXPECT_EQ(r.max, -FLT_MAX) << what;
}

// Distinct values for every voxel: velocities, temperature, the floats and the channel arrays held.
void fillGrid(FluidCoreGrid& s) {
  const int64_t n = s.getVoxelCount();
  for (int64_t i = 0; i < n; ++i) {
    const float f = float(i);
    BaseVoxel& v = s.voxelGrid.voxels.data[i];
    v.vx = 0.5f * f - 3.0f;
    v.vy = std::sin(f);
    v.vz = -0.25f * f;
    s.voxelGrid.floatA.data[i] = 1.0f + 0.01f * f;
    s.voxelGrid.floatB.data[i] = 2.0f - 0.1f * f;
    s.voxelGrid.extraFloat.data[i] = 0.3f * f - 1.0f;
    s.voxelGrid.destinations.data[i] = {f, -f, 0.7f * f, 3.0f - f};
    for (int k = 0; k < 26; ++k) {
      if (s.channels[k].count > 0) s.channels[k].data[i] = float(k) + 0.001f * float((i * 7) % 13);
    }
  }
}

TEST(GridReadOut, TemperatureIsKelvinOrTheUnscaledFraction) {
  struct Case {
    bool liquid;
    float stored;
    float expected;
  };
  for (const Case& c : {Case{false, 1.0f, 300.0f}, Case{true, 1.0f, 1.0f}, Case{false, 2.5f, 750.0f},
                        Case{true, 0.25f, 0.25f}}) {
    Harness h(4);
    h.solver->params.liquid = c.liquid ? 1 : 0;
    ASSERT_TRUE(h.solver->initCore(5, 4, 3, kSmokeBit));
    FluidCoreGrid& s = *h.solver;
    std::fill(s.voxelGrid.floatA.data, s.voxelGrid.floatA.data + s.getVoxelCount(), c.stored);
    const ReadOut r = readOut(s, 1, true);
    EXPECT_TRUE(r.ok);
    for (float v : r.values) ASSERT_EQ(v, c.expected) << c.stored;
    EXPECT_EQ(r.min, c.expected);
    EXPECT_EQ(r.max, c.expected);
    // The held temperature of a gas's backup frame; a liquid's fraction is channel 1 as it is.
    EXPECT_EQ(readOut(s, 11, true).ok, !c.liquid) << c.stored;
  }
}

// Channels read from the voxel records and the channel arrays: the handle holds them, the range is theirs;
// without a handle the range is still reported but the read-out answers false.
TEST(GridReadOut, TrackedChannelsWriteAndReportTheirRange) {
  Harness h(4);
  ASSERT_TRUE(h.solver->initCore(6, 5, 4, kSmokeBit | kColourBits | kFuelBit | (7u << 23)));
  FluidCoreGrid& s = *h.solver;
  fillGrid(s);
  const int64_t n = s.getVoxelCount();
  for (int channel : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 23, 24, 25}) {
    std::vector<float> expected(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
      float v;
      s.getVoxelChannel(i, channel, &v);
      expected[size_t(i)] = v;
    }
    const ReadOut written = readOut(s, channel, true);
    EXPECT_TRUE(written.ok) << channel;
    ASSERT_EQ(written.values, expected) << channel;
    expectRangeOf(written, expected, "with handle");

    const ReadOut rangeOnly = readOut(s, channel, false);
    EXPECT_FALSE(rangeOnly.ok) << channel;
    EXPECT_EQ(rangeOnly.min, written.min) << channel;
    EXPECT_EQ(rangeOnly.max, written.max) << channel;
  }
}

TEST(GridReadOut, SpeedRangeIsOfLengthsNeverOfSquares) {
  Harness h(3);
  ASSERT_TRUE(h.solver->initCore(4, 4, 2, kSmokeBit));
  FluidCoreGrid& s = *h.solver;
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) s.voxelGrid.voxels.data[i] = {0, 0.0f, 0.0f, 1.0f};
  s.voxelGrid.voxels.data[5] = {0, 3.0f, 4.0f, 0.0f};    // 5
  s.voxelGrid.voxels.data[17] = {0, 0.0f, -0.6f, 0.8f};  // 1 is also the others' speed
  s.voxelGrid.voxels.data[30] = {0, 0.0f, 0.0f, 0.0f};
  const ReadOut noHandle = readOut(s, 3, false);
  EXPECT_FALSE(noHandle.ok);
  EXPECT_EQ(noHandle.min, 0.0f);
  EXPECT_EQ(noHandle.max, 5.0f);
  const ReadOut withHandle = readOut(s, 3, true);
  EXPECT_TRUE(withHandle.ok);
  EXPECT_EQ(withHandle.values[5], 5.0f);
  EXPECT_FLOAT_EQ(withHandle.values[17], 1.0f);
  EXPECT_EQ(withHandle.values[30], 0.0f);
  EXPECT_EQ(withHandle.max, 5.0f);
}

TEST(GridReadOut, SpeedOfHugeVelocitiesStaysFinite) {
  Harness h(2);
  ASSERT_TRUE(h.solver->initCore(2, 2, 1, kSmokeBit));
  FluidCoreGrid& s = *h.solver;
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) s.voxelGrid.voxels.data[i] = {0, 0.0f, 0.0f, 1.0f};
  // 3e19 squares past the largest float in float; its length is 5e19 (a 3-4-5 triangle).
  s.voxelGrid.voxels.data[1] = {0, 3e19f, -4e19f, 0.0f};
  s.voxelGrid.voxels.data[2] = {0, FLT_MAX, FLT_MAX, FLT_MAX};
  for (bool handle : {false, true}) {
    const ReadOut r = readOut(s, 3, handle);
    EXPECT_EQ(r.min, 1.0f) << handle;
    EXPECT_EQ(r.max, FLT_MAX) << handle;
    if (handle) {
      EXPECT_FLOAT_EQ(r.values[1], 5e19f);
      EXPECT_EQ(r.values[2], FLT_MAX);
    }
  }
}

uint32_t wordOf(float v) {
  uint32_t w;
  memcpy(&w, &v, 4);
  return w;
}

TEST(GridReadOut, PackedColourRoundsEachByteAndReportsNoRange) {
  struct Case {
    float r, g, b;
    uint32_t word;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {0.5f, 0.0f, 1.0f, 0x8000FFu},  // roundf(127.5) is 128
      {1.0f, 1.0f, 1.0f, 0xFFFFFFu},        {nan, -0.3f, 7.0f, 0x0000FFu},
      {0.002f, 0.0019f, 0.003f, 0x010001u}, {-INFINITY, INFINITY, 0.25f, 0x00FF40u},
  };
  Harness h(2);
  ASSERT_TRUE(h.solver->initCore(int(std::size(cases)), 1, 1, kColourBits));
  FluidCoreGrid& s = *h.solver;
  for (int i = 0; i < int(std::size(cases)); ++i) {
    s.channels[7].data[i] = cases[i].r;
    s.channels[8].data[i] = cases[i].g;
    s.channels[9].data[i] = cases[i].b;
  }
  const ReadOut r = readOut(s, 18, true);
  EXPECT_TRUE(r.ok);
  expectNoRange(r, "packed colour");
  for (int i = 0; i < int(std::size(cases)); ++i) EXPECT_EQ(wordOf(r.values[size_t(i)]), cases[i].word) << i;

  EXPECT_FALSE(readOut(s, 18, false).ok);
  // Without all three colour arrays there is nothing to pack.
  Harness partial(2);
  ASSERT_TRUE(partial.solver->initCore(3, 1, 1, 0x180));
  const ReadOut none = readOut(*partial.solver, 18, true);
  EXPECT_FALSE(none.ok);
  for (float v : none.values) EXPECT_EQ(v, kSentinel);
}

// Channels that are not read out, and channels whose needs are not met: false, no range, nothing written.
TEST(GridReadOut, RefusesUnsupportedChannelsAndUnmetNeeds) {
  Harness h(4);
  ASSERT_TRUE(h.solver->initCore(4, 3, 2, kSmokeBit));
  FluidCoreGrid& s = *h.solver;
  fillGrid(s);
  struct Case {
    int channel;
    bool withHandle;
  };
  const Case cases[] = {
      {0, true},   {0, false}, {12, true}, {12, false}, {22, true}, {22, false}, {26, true},
      {31, true},  {-1, true}, {100, true}, {10, true},  // fuel not held
      {7, true},                                         // colour not held
      {11, false}, {13, false},                          // need a handle
      {14, true},  // no wavelet energy without keep-wavelet
      {18, true},  // no colour
  };
  for (const Case& c : cases) {
    const ReadOut r = readOut(s, c.channel, c.withHandle);
    EXPECT_FALSE(r.ok) << c.channel;
    expectNoRange(r, "refused");
    for (float v : r.values) ASSERT_EQ(v, kSentinel) << c.channel;
  }
}

TEST(GridReadOut, ExtraFloatAndWaveletEnergyNeedAHandle) {
  Harness h(4);
  h.solver->flags |= FluidCoreBase::kKeepWavelet;
  ASSERT_TRUE(h.solver->initCore(4, 3, 5, kSmokeBit | (7u << 19)));
  FluidCoreGrid& s = *h.solver;
  ASSERT_GT(s.waveletAux[0].count, 0);
  fillGrid(s);
  const int64_t n = s.getVoxelCount();
  for (int64_t i = 0; i < n; ++i) s.waveletAux[0].data[i] = 0.5f + 0.125f * float(i % 9);

  const ReadOut extra = readOut(s, 13, true);
  EXPECT_TRUE(extra.ok);
  EXPECT_EQ(extra.values, std::vector<float>(s.voxelGrid.extraFloat.data, s.voxelGrid.extraFloat.data + n));
  expectRangeOf(extra, extra.values, "channel 13");

  // The temperature as the solver holds it, in units of 300 K, for a backup frame.
  const ReadOut held = readOut(s, 11, true);
  EXPECT_TRUE(held.ok);
  EXPECT_EQ(held.values, std::vector<float>(s.voxelGrid.floatA.data, s.voxelGrid.floatA.data + n));
  expectRangeOf(held, held.values, "channel 11");

  const ReadOut energy = readOut(s, 14, true);
  EXPECT_TRUE(energy.ok);
  EXPECT_EQ(energy.values, std::vector<float>(s.waveletAux[0].data, s.waveletAux[0].data + n));
  EXPECT_EQ(energy.min, 0.5f);
  EXPECT_EQ(energy.max, 1.5f);

  for (int channel : {11, 13, 14}) {
    const ReadOut r = readOut(s, channel, false);
    EXPECT_FALSE(r.ok) << channel;
    expectNoRange(r, "no handle");
  }
}

// The smoke channel's diagnostics replace the smoke only when a handle is written; every other mode, and
// every mode without a handle, reads the smoke.
TEST(GridReadOut, SmokeChannelDiagnosticModes) {
  Harness h(4);
  ASSERT_TRUE(h.solver->initCore(5, 5, 3, kSmokeBit));
  FluidCoreGrid& s = *h.solver;
  fillGrid(s);
  const int64_t n = s.getVoxelCount();
  ASSERT_TRUE(s.setCellSolid({1, 1, 1}, true, false));
  ASSERT_TRUE(s.setCellSolid({1, 1, 1}, true, false));
  ASSERT_TRUE(s.setCellSolid({3, 2, 0}, true, true));
  // A rotation about z: v = (-y, x, 0) + a little z.
  for (int64_t i = 0; i < n; ++i) {
    const Vec3i c = s.getVoxelCoords(i);
    s.voxelGrid.voxels.data[i].vx = -float(c.y);
    s.voxelGrid.voxels.data[i].vy = float(c.x);
    s.voxelGrid.voxels.data[i].vz = 0.1f * float(c.z);
  }
  const BaseVoxel* voxels = s.voxelGrid.voxels.data;
  const std::vector<float> smoke(s.channels[2].data, s.channels[2].data + n);

  struct Case {
    int mode;
    std::function<float(int64_t)> expected;
  };
  const Case cases[] = {
      {0, [&](int64_t i) { return smoke[size_t(i)]; }},
      {1, [&](int64_t i) { return float(voxels[i].flags & 0x3FF); }},
      {2,
       [&](int64_t i) {
         return s.negCentralDivergence({&s.voxelGrid, i});
       }},
      {3,
       [&](int64_t i) {
         return s.negForwardDivergence({&s.voxelGrid, i});
       }},
      {6,
       [&](int64_t i) {
         return s.linkStretchAtCell({&s.voxelGrid, i});
       }},
      {7, [&](int64_t i) { return s.voxelGrid.floatB.data[i]; }},
      {8, [&](int64_t i) { return smoke[size_t(i)]; }},
      {100, [&](int64_t i) { return s.voxelGrid.extraFloat.data[i]; }},
      {101, [&](int64_t i) { return smoke[size_t(i)]; }},
      {103, [&](int64_t i) { return s.voxelGrid.destinations.data[i].t; }},
      {104, [&](int64_t i) { return s.voxelGrid.destinations.data[i].vz; }},
      {105, [&](int64_t i) { return float((voxels[i].flags >> 23) & 1); }},
  };
  for (const Case& c : cases) {
    s.params.zeroMassRange = c.mode;
    const ReadOut r = readOut(s, 2, true);
    EXPECT_TRUE(r.ok) << c.mode;
    std::vector<float> expected(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) expected[size_t(i)] = c.expected(i);
    EXPECT_EQ(r.values, expected) << "mode " << c.mode;
    expectRangeOf(r, expected, "diagnostic");

    const ReadOut plain = readOut(s, 2, false);
    EXPECT_FALSE(plain.ok) << c.mode;
    expectRangeOf(plain, smoke, "smoke without a handle");
  }
  EXPECT_EQ(voxels[s.getVoxelIndex(1, 1, 1)].flags & 0x3FF, 2u);
  EXPECT_TRUE(voxels[s.getVoxelIndex(3, 2, 0)].flags & FluidCoreGrid::kExtraSolidMark);

  // The curl of the rotation is (0, 0, 2); unscaled neighbour differences give twice that inside.
  for (int mode : {4, 5}) {
    s.params.zeroMassRange = mode;
    const ReadOut r = readOut(s, 2, true);
    EXPECT_TRUE(r.ok);
    for (int z = 0; z < 3; ++z)
      for (int y = 1; y < 4; ++y)
        for (int x = 1; x < 4; ++x) EXPECT_EQ(r.values[size_t(s.getVoxelIndex(x, y, z))], 4.0f) << mode;
    // On the -x face the -x neighbour is the cell itself: wz = 1 + 2.
    EXPECT_EQ(r.values[size_t(s.getVoxelIndex(0, 2, 1))], 3.0f);
  }
}

TEST(GridReadOut, DischargeDiagnosticWithoutASmokeArray) {
  Harness h(4);
  ASSERT_TRUE(h.solver->initCore(4, 4, 4, kFuelBit));
  FluidCoreGrid& s = *h.solver;
  ASSERT_EQ(s.channels[2].count, 0);
  fillGrid(s);
  s.params.zeroMassRange = 7;
  const ReadOut r = readOut(s, 2, true);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.values,
            std::vector<float>(s.voxelGrid.floatB.data, s.voxelGrid.floatB.data + s.getVoxelCount()));
  // Without a handle mode 7 reads the smoke, which is not held.
  const ReadOut noHandle = readOut(s, 2, false);
  EXPECT_FALSE(noHandle.ok);
  expectNoRange(noHandle, "no smoke");
}

// More jobs than voxels: the empty jobs report a range of their own start values, which leaves the merged
// range unchanged.
TEST(GridReadOut, EmptyJobsDoNotChangeTheRange) {
  Harness h(4);
  ASSERT_TRUE(h.solver->initCore(1, 1, 2, kSmokeBit));
  FluidCoreGrid& s = *h.solver;
  s.voxelGrid.voxels.data[0].vx = -2.0f;
  s.voxelGrid.voxels.data[1].vx = 3.0f;
  s.channels[2].data[0] = 0.25f;
  s.channels[2].data[1] = 0.75f;
  for (int channel : {2, 3, 4}) {
    const ReadOut r = readOut(s, channel, true);
    EXPECT_TRUE(r.ok) << channel;
    expectRangeOf(r, r.values, "two voxels on four jobs");
  }

  struct Case {
    int channel;
    bool withHandle;
    char result;
  };
  for (const Case& c : {Case{2, true, 3}, Case{2, false, 2}, Case{3, true, 3}, Case{3, false, 2},
                        Case{4, false, 2}, Case{13, true, 3}, Case{18, true, 0}}) {
    GridChannelProxy<float> handle;
    allocateHandle(s, handle);
    KYXUtils::KyxArray<float> ranges;
    KYXUtils::KyxArray<char> results;
    ASSERT_TRUE(ranges.setSize(2));
    ASSERT_TRUE(results.setSize(1));
    ranges.data[0] = ranges.data[1] = 0.0f;
    results.data[0] = 99;
    const int32_t id = c.channel;
    FluidCoreGrid::ChannelReadContext context = {&id, c.withHandle ? &handle : nullptr, &ranges, &results};
    s.channelReadJob.userData = &context;
    KYXUtils::Job job(0, &s.channelReadJob, "empty");
    job.begin = 1;
    job.length = 0;
    job.end = 1;
    s.readChannelRange(&job);
    s.channelReadJob.userData = nullptr;
    EXPECT_EQ(results.data[0], c.result) << c.channel;
    EXPECT_EQ(ranges.data[0], FLT_MAX) << c.channel;
    EXPECT_EQ(ranges.data[1], -FLT_MAX) << c.channel;
  }
}

TEST(GridReadOut, LinkStretch) {
  struct Case {
    const char* name;
    Vec3i size;
    uint32_t wrap;
    std::vector<float> vx;  // per voxel, the other components 0; empty: all zero
    int64_t cell;
    float expected;
  };
  const Case cases[] = {
      {"still grid", {4, 3, 2}, 0, {}, 5, 0.0f},
      // Every neighbour of a lone cell is the cell itself.
      {"lone cell", {1, 1, 1}, 0, {123.456f}, 0, 0.0f},
      {"lone cell wrapping", {1, 1, 1}, 0x3F, {-9.87f}, 0, 0.0f},
      // Only the +x link stretches: |0.01 (0 - 10) - 1| - 1 = 0.1.
      {"pair, walls", {2, 1, 1}, 0, {0.0f, 10.0f}, 0, 16.667f * 0.1f},
      // Wrapping adds the -x link, which shrinks by as much.
      {"pair, wrapping x", {2, 1, 1}, 0x9, {0.0f, 10.0f}, 0, 0.0f},
      {"uniform motion", {3, 3, 3}, 0, std::vector<float>(27, 50.0f), 13, 0.0f},
  };
  for (const Case& c : cases) {
    Harness h(2);
    h.solver->params.wrapMask = c.wrap;
    ASSERT_TRUE(h.solver->initCore(c.size.x, c.size.y, c.size.z, kSmokeBit));
    FluidCoreGrid& s = *h.solver;
    for (size_t i = 0; i < c.vx.size(); ++i) s.voxelGrid.voxels.data[i].vx = c.vx[i];
    EXPECT_NEAR(s.linkStretchAtCell({&s.voxelGrid, c.cell}), c.expected, 1e-4f) << c.name;
    if (c.vx.empty() || c.size.x == 1) {
      // Zero velocity, or walls all round: exactly 0 everywhere.
      s.params.zeroMassRange = 6;
      const ReadOut r = readOut(s, 2, true);
      EXPECT_TRUE(r.ok);
      for (float v : r.values) EXPECT_EQ(v, 0.0f) << c.name;
    }
  }
}

// An external handle without a library grid, or a handle too small for the grid, is not written.
TEST(GridReadOut, RefusedHandlesAreLeftAlone) {
  Harness h(4);
  ASSERT_TRUE(h.solver->initCore(4, 3, 2, kSmokeBit));
  FluidCoreGrid& s = *h.solver;
  fillGrid(s);
  const ReadOut reference = readOut(s, 4, true);

  GridChannelProxy<float> external;
  allocateHandle(s, external);
  external.data->external = true;
  float lo = 0.0f, hi = 0.0f;
  EXPECT_FALSE(s.getGridChannelFromCore(4, &external, &lo, &hi));
  EXPECT_EQ(lo, reference.min);
  EXPECT_EQ(hi, reference.max);
  for (int64_t i = 0; i < s.getVoxelCount(); ++i) ASSERT_EQ(external.data->values.data[i], kSentinel);
  external.data->external = false;

  GridChannelProxy<float> small;
  const int box[6] = {0, 0, 0, 4, 3, 1};
  ASSERT_TRUE(small.allocate(box, GridChannelProxy<float>::kIdentity));
  std::fill(small.getDenseData(), small.getDenseData() + small.getVoxelCount(), kSentinel);
  EXPECT_FALSE(s.getGridChannelFromCore(4, &small, &lo, &hi));
  EXPECT_FALSE(s.getGridChannelFromCore(13, &small, &lo, &hi));
  for (int64_t i = 0; i < small.getVoxelCount(); ++i) ASSERT_EQ(small.getDenseData()[i], kSentinel);
}

// The library's voxel writes, recorded by a stand-in entry: cell -> value and how often it was written.
struct RecordedWrites {
  std::mutex lock;
  std::map<std::tuple<int, int, int>, std::pair<float, int>> cells;
  void* grid = nullptr;
  int32_t word = 0;
  bool wrongHandle = false;
};
RecordedWrites recorded;

void recordWrite(void* grid, int32_t word, int32_t x, int32_t y, int32_t z, float value) {
  std::lock_guard<std::mutex> guard(recorded.lock);
  if (grid != recorded.grid || word != recorded.word) recorded.wrongHandle = true;
  auto& cell = recorded.cells[{x, y, z}];
  cell.first = value;
  ++cell.second;
}

// A handle that the OpenVDB library holds gets every voxel through WriteVDBvoxelAtCoord, at its box minimum
// plus the voxel's place in the box, from every job at once.
TEST(GridReadOut, ExternalHandlesAreWrittenThroughTheLibrary) {
  Harness h(4);
  ASSERT_TRUE(h.solver->initCore(5, 4, 3, kSmokeBit | kColourBits));
  FluidCoreGrid& s = *h.solver;
  fillGrid(s);
  const Vec3i size = s.getGridSize();

  OpenVDBIOEntries saved = getOpenVDBIOEntries();
  getOpenVDBIOEntries().WriteVDBvoxelAtCoord = recordWrite;
  int grid = 0;
  GridChannelProxy<float> external;
  external.data = new GridChannelData;
  external.data->external = true;
  external.data->externalBlock = &grid;
  external.data->externalSize = 1;
  external.allocated = true;
  external.hasBox = true;
  const int32_t box[6] = {-2, 10, 7, -2 + size.x, 10 + size.y, 7 + size.z};
  memcpy(external.box, box, sizeof(box));
  recorded.grid = &grid;
  recorded.word = 1;

  for (int channel : {1, 3, 4, 2, 18}) {
    recorded.cells.clear();
    const ReadOut reference = readOut(s, channel, true);
    float lo = 0.0f, hi = 0.0f;
    EXPECT_TRUE(s.getGridChannelFromCore(channel, &external, &lo, &hi)) << channel;
    EXPECT_EQ(lo, reference.min) << channel;
    EXPECT_EQ(hi, reference.max) << channel;
    ASSERT_EQ(int64_t(recorded.cells.size()), s.getVoxelCount()) << channel;
    for (int64_t i = 0; i < s.getVoxelCount(); ++i) {
      const int x = int(i % size.x), y = int((i / size.x) % size.y), z = int(i / (int64_t(size.x) * size.y));
      const auto& cell = recorded.cells[{box[0] + x, box[1] + y, box[2] + z}];
      EXPECT_EQ(cell.second, 1) << channel << " " << i;
      // Bit for bit, as the packed colour travels as a float's bits.
      EXPECT_EQ(memcmp(&cell.first, &reference.values[size_t(i)], 4), 0) << channel << " " << i;
    }
  }
  EXPECT_FALSE(recorded.wrongHandle);

  // A box smaller than the grid is refused.
  external.box[5] = external.box[2] + 1;
  recorded.cells.clear();
  EXPECT_FALSE(s.getGridChannelFromCore(4, &external, nullptr, nullptr));
  EXPECT_TRUE(recorded.cells.empty());

  // The stand-in grid is not the library's: nothing must free it.
  external.data->externalBlock = nullptr;
  external.data->external = false;
  getOpenVDBIOEntries() = saved;
}

}  // namespace
