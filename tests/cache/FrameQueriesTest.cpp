/*
 * Checks what a frame answers about its contents: channel ranges, voxel and particle values,
 * bounding boxes and the info texts. TestFrame builds its input by compressing small dense grids
 * and joining the records into the frame's packed buffer, so a query starts from stored data and
 * has to expand it, or must do without. Expanding changes the frame, since channels become
 * allocated and ranges are kept, so the order of calls within a check matters and the edge cases
 * each build a new frame. The last test attaches library grids in place of packed records.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cache/FrameInfoText.h"
#include "cache/KestrixFramePartSys.h"
#include "sim/core/compress/CompressGridChannel.h"
#include "sim/core/FakeOpenVDB.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/compress/SGCompressor.h"

namespace {

using Handle = GridChannelProxy<float>;

// Three different sizes, so that mixed-up axes change the result. Cell (x, y, z) has index x + 4 *
// (y + 3 * z), and 24 cells make the last index 23.
const int nx = 4, ny = 3, nz = 2;
const int kCells = nx * ny * nz;

// A frame as a cache reader leaves it: stored channels (values exactly kept), two particle systems of 5 and 4
// particles with positions and ids.
struct TestFrame {
  // Each channel passes through an exporter of its own, and its record of 32-bit words is appended
  // to one common buffer in ascending channel order, as the map iterates. The values must cover
  // kCells floats, since they are copied into a grid of that size.
  explicit TestFrame(const std::map<int, std::vector<float>>& stored) {
    frame.gridBox[3] = nx;
    frame.gridBox[4] = ny;
    frame.gridBox[5] = nz;
    frame.fileVersion = 7;
    std::vector<int32_t> packed;
    for (const auto& [channel, values] : stored) {
      KestrixFrameData exporter;
      Handle h;
      const int box[6] = {0, 0, 0, nx, ny, nz};
      EXPECT_TRUE(h.allocate(box, Handle::kIdentity));
      memcpy(h.getDenseData(), values.data(), values.size() * 4);
      SGCompressor<1> compressor;
      KYXUtils::KyxArray<uint8_t, int64_t> scratch;
      EXPECT_TRUE(compressGridChannelEKV(exporter, channel, 20, 100, compressor, h, scratch));
      const auto& r = exporter.compressedChannels[channel];
      packed.insert(packed.end(), r.data, r.data + r.count);
      frame.channelMask |= 1u << channel;
    }
    // At least one word is allocated, so a frame without channels still asks for a buffer while
    // its length says 0. The frame keeps the pointer, and the fixture does not free it.
    frame.packedGridData = static_cast<int32_t*>(malloc(std::max<size_t>(packed.size(), 1) * 4));
    if (!packed.empty()) memcpy(frame.packedGridData, packed.data(), packed.size() * 4);
    frame.packedGridLength = int64_t(packed.size());
  }

  void addParticles() {
    frame.setParticleSystemCount(2);
    const int counts[2] = {5, 4};
    for (int s = 0; s < 2; ++s) {
      KestrixFramePartSys* system = getFramePartSys(frame, s);
      system->name = s == 0 ? "Liquid" : "Foam";
      system->count = counts[s];
      std::vector<float> pos(size_t(counts[s]) * 3);
      std::vector<int64_t> ids(static_cast<size_t>(counts[s]));
      for (int i = 0; i < counts[s]; ++i) {
        // A value spells out its place: system 1, particle 3, component 1 gives 100 + 30 + 1 =
        // 131. Ids work alike, with 1003 for the same particle.
        for (int k = 0; k < 3; ++k) pos[size_t(i) * 3 + k] = float(s * 100 + i * 10 + k);
        ids[size_t(i)] = 1000 * s + i;
      }
      EXPECT_TRUE(system->setChannelData(0, pos.data(), -1));
      EXPECT_TRUE(system->setChannelData(10, ids.data(), -1));
      // Bits 0 and 10, for the positions and ids set above.
      system->channelMask = 0x401;
    }
  }

  KestrixFrameData frame;
};

// Values grow with the cell index, so the extremes lie in the first and last cell: ramp(0.5, -1)
// runs from -1 to 23 * 0.5 - 1 = 10.5. A scale of 0 gives a constant channel.
std::vector<float> ramp(float scale, float offset) {
  std::vector<float> v(kCells);
  for (int i = 0; i < kCells; ++i) v[size_t(i)] = float(i) * scale + offset;
  return v;
}

TEST(FrameInfoText, GroupedDigits) {
  struct Case {
    uint64_t value;
    const char* text;
  };
  const Case cases[] = {{1234567, "1 234 567"},
                        {0, "0"},
                        {999, "999"},
                        {1000, "1 000"},
                        {18446744073709551615ull, "18 446 744 073 709 551 615"}};
  for (const Case& k : cases) {
    char buffer[32];
    // The digits are written from the end of the buffer towards its front, and the return value is
    // where the text starts. With the terminator at index 31, "1 234 567" with its 9 characters
    // starts at 22.
    const int start = formatGroupedDigits(buffer, 32, k.value);
    EXPECT_STREQ(buffer + start, k.text);
    EXPECT_EQ(start, 31 - int(strlen(k.text)));
  }
  // Four characters fit before the terminator. The text is cut at the front to the last whole
  // group, without the space that would come before it.
  char small[5];
  EXPECT_STREQ(small + formatGroupedDigits(small, 5, 1234567), "567");
  EXPECT_STREQ(gridChannelName(14).c_str(), "Wavelet En.");
  EXPECT_STREQ(gridChannelName(16).c_str(), "Advect. Origin Y");
  EXPECT_STREQ(gridChannelName(25).c_str(), "TexUVW W");
  // Ids without a name of their own give an empty text, negative and very large ones included.
  for (int id : {0, 11, 12, 13, 18, 26, 100, 896, 229376, -1})
    EXPECT_STREQ(gridChannelName(id).c_str(), "") << id;
  EXPECT_STREQ(particleChannelName(6).c_str(), "PreviousPos_kyx");
  EXPECT_STREQ(particleChannelName(17).c_str(), "Viscosity_kyx");
  EXPECT_STREQ(particleChannelName(18).c_str(), "");
}

// The record queries' edge cases, one row each.
TEST(FrameQueries, EdgeCases) {
  // Each row is a description and a check that builds its own frame, so rows do not affect one
  // another. The vectors captured by reference live until the loop at the end has run.
  struct Case {
    const char* what;
    std::function<void()> check;
  };
  const std::vector<float> smoke = ramp(0.5f, -1.0f);
  // Constant velocities 3, 4 and 0, so that the speed is 5 in each cell.
  const std::vector<float> vx = ramp(0.0f, 3.0f), vy = ramp(0.0f, 4.0f), vz = ramp(0.0f, 0.0f);
  const Case cases[] = {
      {"range of id 32 fails and leaves the output",
       [] {
         TestFrame t({});
         float range[2] = {5, 6};
         // An id outside the channel table leaves the output as it was. That differs from a valid
         // channel without data, where the call also fails but writes {0, 1}.
         EXPECT_FALSE(t.frame.getChannelRange(32, range));
         EXPECT_EQ(range[0], 5.0f);
         EXPECT_EQ(range[1], 6.0f);
         EXPECT_FALSE(t.frame.getChannelRange(-1, range));
         EXPECT_EQ(range[0], 5.0f);
       }},
      {"range of a channel without data is {0, 1}",
       [] {
         TestFrame t({});
         float range[2] = {5, 6};
         EXPECT_FALSE(t.frame.getChannelRange(GridChannels::ChFuel, range));
         EXPECT_EQ(range[0], 0.0f);
         EXPECT_EQ(range[1], 1.0f);
         EXPECT_STREQ(t.frame.getChannelRangeText(GridChannels::ChFuel).c_str(), "");
       }},
      {"range of a stored channel is computed and cached",
       [&] {
         TestFrame t({{GridChannels::ChSmoke, smoke}});
         float range[2];
         EXPECT_TRUE(t.frame.getChannelRange(GridChannels::ChSmoke, range));
         EXPECT_EQ(range[0], -1.0f);
         // The second value is the width of the range and not its upper end: 10.5 - (-1) = 11.5.
         // The maximum itself, 10.5, is what the channel keeps.
         EXPECT_EQ(range[1], 11.5f);
         EXPECT_EQ(t.frame.channels[GridChannels::ChSmoke].max, 10.5f);
         EXPECT_STREQ(t.frame.getChannelRangeText(GridChannels::ChSmoke).c_str(), "(-1.00 : 10.50)");
       }},
      {"a range from the file answers without expanding",
       [&] {
         TestFrame t({{GridChannels::ChSmoke, smoke}});
         // Limits that differ from the stored values, which run from -1 to 10.5, prove that the
         // answer comes from these fields.
         t.frame.channels[GridChannels::ChSmoke].min = 2.0f;
         t.frame.channels[GridChannels::ChSmoke].max = 3.0f;
         float lo = 0, hi = 0;
         EXPECT_TRUE(t.frame.getChannelMinMax(GridChannels::ChSmoke, lo, hi));
         EXPECT_EQ(lo, 2.0f);
         EXPECT_EQ(hi, 3.0f);
         EXPECT_FALSE(t.frame.channels[GridChannels::ChSmoke].allocated);
         // No decompressor was created, so the packed data was not touched.
         EXPECT_EQ(t.frame.decompressor1, nullptr);
       }},
      {"grouped digits of 1234567 and 0",
       [] {
         char b[16];
         EXPECT_STREQ(b + formatGroupedDigits(b, 16, 1234567), "1 234 567");
         EXPECT_STREQ(b + formatGroupedDigits(b, 16, 0), "0");
       }},
      {"voxel info text of cell nx + 2",
       [&] {
         TestFrame t({{GridChannels::ChSmoke, smoke}});
         // Cell 4 + 2 = 6 is (2, 1, 0) and holds 6 * 0.5 - 1 = 2. The one below is 12 + 3 = 15,
         // which is (3, 0, 1) with 6.5. The second argument separates the parts of the text.
         EXPECT_STREQ(t.frame.getVoxelInfoText(nx + 2, "\n").c_str(), "Vox Coord: 2 1 0\n2 Smoke: 2.0000");
         EXPECT_STREQ(t.frame.getVoxelInfoText(nx * ny + 3, " | ").c_str(),
                      "Vox Coord: 3 0 1 | 2 Smoke: 6.5000");
       }},
      {"velocity line shows the speed range, computing speed",
       [&] {
         TestFrame t({{GridChannels::ChVelX, vx}, {GridChannels::ChVelY, vy}, {GridChannels::ChVelZ, vz}});
         const std::string text = t.frame.getChannelInfoText("\n", "  ").c_str();
         EXPECT_NE(text.find("\n  Velocity (5.00 : 5.00)"), std::string::npos) << text;
         // Asking for the text has a side effect: the speed is computed from the three velocity
         // channels and stays in the frame.
         EXPECT_TRUE(t.frame.channels[GridChannels::ChSpeed].allocated);
       }},
      {"global particle index 7 over systems of 5 and 4 is (1, 2); 9 is beyond",
       [] {
         TestFrame t({});
         t.addParticles();
         int system = -1;
         int64_t index = 7;
         // A system of -1 means that the index counts through all systems. 7 passes the 5
         // particles of the first and becomes 7 - 5 = 2 in the second, and both arguments are
         // overwritten. 9 equals the total of 5 + 4 and is the first index beyond.
         EXPECT_TRUE(t.frame.resolveParticleIndex(system, index));
         EXPECT_EQ(system, 1);
         EXPECT_EQ(index, 2);
         system = -1;
         index = 9;
         EXPECT_FALSE(t.frame.resolveParticleIndex(system, index));
         system = 0;
         index = 99;
         // When a system is given, the index is not compared with its particle count, so 99 passes
         // and the caller has to check it.
         EXPECT_TRUE(t.frame.resolveParticleIndex(system, index));
       }},
      {"particle values lie 12 bytes apart for positions and 8 for ids",
       [] {
         TestFrame t({});
         t.addParticles();
         const uint8_t* pos = static_cast<const uint8_t*>(t.frame.getParticleChannelData(1, 0, true));
         const uint8_t* ids = static_cast<const uint8_t*>(t.frame.getParticleChannelData(1, 10, true));
         ASSERT_NE(pos, nullptr);
         EXPECT_EQ(t.frame.getParticleValue(1, 0, 3, true), pos + 12 * 3);
         EXPECT_EQ(t.frame.getParticleValue(1, 10, 3, true), ids + 8 * 3);
         // Global index 8 is particle 8 - 5 = 3 of system 1, the same address as in the line
         // above.
         EXPECT_EQ(t.frame.getParticleValue(-1, 10, 8, true), ids + 8 * 3);
         // Global index 6 is particle 1 of system 1, whose x is 100 + 10 + 0.
         EXPECT_EQ(*static_cast<const float*>(t.frame.getParticleValue(-1, 0, 6, true)), 110.0f);
         // The ways to get null, one each: an index equal to the count, a global index at the
         // total, a system that does not exist, a channel without data and a channel id beyond the
         // table.
         EXPECT_EQ(t.frame.getParticleValue(1, 0, 4, true), nullptr);
         EXPECT_EQ(t.frame.getParticleValue(-1, 0, 9, true), nullptr);
         EXPECT_EQ(t.frame.getParticleValue(2, 0, 0, true), nullptr);
         EXPECT_EQ(t.frame.getParticleValue(0, 2, 0, true), nullptr);
         EXPECT_EQ(t.frame.getParticleValue(0, 18, 0, true), nullptr);
         // For a whole channel, -1 stands for the first system, since no particle index is there
         // to choose one.
         EXPECT_EQ(t.frame.getParticleChannelData(-1, 0, true), t.frame.getParticleChannelData(0, 0, true));
       }},
      {"systems by name and with data",
       [] {
         TestFrame t({});
         EXPECT_EQ(t.frame.findParticleSystem("Foam"), -1);
         t.addParticles();
         EXPECT_EQ(t.frame.findParticleSystem("Foam"), 1);
         EXPECT_EQ(t.frame.findParticleSystem("foam"), -1);
         EXPECT_EQ(t.frame.countParticleSystems(), 2);
         EXPECT_EQ(t.frame.getParticleSystemWithData(1), t.frame.getParticleSystem("Foam"));
         EXPECT_EQ(t.frame.getParticleSystemWithData(2), nullptr);
       }},
      {"bounding box of an empty frame stays empty",
       [] {
         TestFrame t({});
         float box[6];
         t.frame.getBoundingBox(box, true);
         for (int a = 0; a < 3; ++a) {
           // The box starts inverted, with its lower end above its upper end, so that the first
           // real box to be joined replaces both. A caller can tell an empty frame by this.
           EXPECT_EQ(box[a], 1e20f);
           EXPECT_EQ(box[a + 3], -1e20f);
         }
       }},
      {"bounding box maps channel boxes and the particle box back to the world",
       [&] {
         TestFrame t({{GridChannels::ChSmoke, smoke}});
         // Getting the channel expands it, and the box below is taken from an expanded channel.
         ASSERT_TRUE(t.frame.getGridChannel(GridChannels::ChSmoke)->allocated);
         float transform[12];
         buildGridTransform(transform, 0.5f, nx, ny, nz, 0, false);
         // The channel and the frame each carry a transform, and both are set because the
         // channel's box and the particle box are both mapped back to the world.
         memcpy(t.frame.channels[GridChannels::ChSmoke].transform, transform, sizeof(transform));
         memcpy(t.frame.gridTransform, transform, sizeof(transform));
         float box[6];
         t.frame.getBoundingBox(box, true);
         // Cells are 0.5 wide. Along x, 4 cells start 2 cells before the origin, at -1. Along y, 3
         // cells start one whole cell before it, at -0.5. Along z they start at 0.
         const float expected[6] = {-1.0f, -0.5f, 0.0f, 1.0f, 1.0f, 1.0f};
         for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(box[i], expected[i]) << i;
         const float particles[6] = {0, 0, 0, 8, 2, 6};
         memcpy(t.frame.particleBounds, particles, sizeof(particles));
         t.frame.getBoundingBox(box, true);
         // The particle bounds are in voxels: x = 8 lies 6 cells past the origin, (8 - 2) * 0.5 =
         // 3, and z = 6 gives 3. The lower ends do not move, as 0 maps to the corner the grid
         // already has.
         EXPECT_FLOAT_EQ(box[3], 3.0f);
         EXPECT_FLOAT_EQ(box[5], 3.0f);
         EXPECT_FLOAT_EQ(box[1], -0.5f);
         EXPECT_FLOAT_EQ(box[0], -1.0f);
         // With false the particle box is left out, and the upper x falls back to the grid's 1.
         t.frame.getBoundingBox(box, false);
         EXPECT_FLOAT_EQ(box[3], 1.0f);
       }},
      {"bounding box spans a channel box from 0 to its size, wherever the box lies",
       [&] {
         TestFrame t({{GridChannels::ChSmoke, smoke}});
         ASSERT_TRUE(t.frame.getGridChannel(GridChannels::ChSmoke)->allocated);
         GridChannelProxy<float>& h = t.frame.channels[GridChannels::ChSmoke];
         const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
         memcpy(h.transform, identity, sizeof(identity));
         const int32_t placed[6] = {2, 1, 3, 6, 4, 5};
         // The box is moved to (2, 1, 3) with its size kept at 4 x 3 x 2, so an answer that used
         // the corners would be 2 to 6 along x and not 0 to 4.
         for (int i = 0; i < 6; ++i) h.box[i] = placed[i];
         float box[6];
         t.frame.getBoundingBox(box, false);
         const float expected[6] = {0, 0, 0, 4, 3, 2};
         for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(box[i], expected[i]) << i;
       }},
      {"voxel values at a point and at a clamped cell",
       [&] {
         TestFrame t({{GridChannels::ChSmoke, smoke}, {GridChannels::ChSpeed, ramp(1.0f, 0.0f)}});
         float v[3] = {9, 9, 9};
         EXPECT_FALSE(
             t.frame.getVoxelValues(std::vector<float>{1, 1, 1}.data(), GridChannels::ChSmoke, 2, v));
         // Nothing is expanded yet, so the call fails and clears both requested values.
         EXPECT_EQ(v[0], 0.0f);
         EXPECT_EQ(v[1], 0.0f);
         ASSERT_TRUE(t.frame.getGridChannel(GridChannels::ChSmoke)->allocated);
         // A marker to show whether the second value is written.
         v[1] = 9;
         const float p[3] = {2.4f, 0.6f, 1.2f};  // the cell (2, 1, 1)
         EXPECT_TRUE(t.frame.getVoxelValues(p, GridChannels::ChSmoke, 2, v));
         // The point is rounded to the nearest cell: 0.6 along y becomes 1, where cutting off
         // would give 0. The index is (3 + 1) * 4 + 2 = 18, and the value 18 * 0.5 - 1 = 8.
         EXPECT_EQ(v[0], smoke[(1 * ny + 1) * nx + 2]);
         EXPECT_EQ(v[1], 9.0f);  // channel 3 not expanded yet: left as it was
         // Coordinates outside the grid are brought to the nearest cell, here (3, 0, 1), which has
         // index 15 and smoke 6.5.
         const int32_t cell[3] = {7, -3, 1};
         EXPECT_TRUE(t.frame.getVoxelValuesAtCell(cell, GridChannels::ChSmoke, 2, v));
         EXPECT_EQ(v[0], smoke[(1 * ny + 0) * nx + 3]);
         // Here the channel that is not expanded gives 0, unlike the query by point above, which
         // left the marker.
         EXPECT_EQ(v[1], 0.0f);
       }},
  };
  for (const Case& k : cases) {
    // The checks are lambdas, so the trace is what names the row in a failure message. A failed
    // ASSERT leaves its own lambda only, and the following rows still run.
    SCOPED_TRACE(k.what);
    k.check();
  }
}

TEST(FrameQueries, ChannelInfoText) {
  const std::vector<float> t1 = ramp(0.25f, 0.0f);
  TestFrame t({{GridChannels::ChT, t1},
               {GridChannels::ChVelX, ramp(0, 1)},
               {GridChannels::ChVelY, ramp(0, 0)},
               {GridChannels::ChVelZ, ramp(0, 0)},
               {GridChannels::ChRGB32, std::vector<float>(kCells, 0.0f)},
               {GridChannels::ChWaveletEnergy, ramp(1, 0)},
               {GridChannels::ChTexU, ramp(1, 0)},
               {GridChannels::ChTexV, ramp(1, 0)},
               {GridChannels::ChTexW, ramp(1, 0)}});
  t.addParticles();
  // The first two systems keep their contents when the count grows, as the Liquid and Foam lines
  // below show.
  t.frame.setParticleSystemCount(4);
  KestrixFramePartSys* noChannels = getFramePartSys(t.frame, 2);
  noChannels->name = "Splashes";
  // Particles without a single channel bit: they count towards the total, 5 + 4 + 1234 + 0 = 1243,
  // and the line says that their channels were not exported.
  noChannels->count = 1234;
  KestrixFramePartSys* empty = getFramePartSys(t.frame, 3);
  empty->name = "Mist";
  // Bits 17, 8 and 1. The expected line names them as velocity, viscosity and texture, which is
  // not the order of the bits.
  empty->channelMask = 0x20000 | 0x100 | 0x2;
  t.frame.flags |= KestrixFrameData::kBackupFrame;
  t.frame.versionText = "* Kestrix 2.0";
  // The three velocity channels share one line that shows the range of the speed, and the three
  // texture channels share one without a range. The temperature ends at 23 * 0.25 = 5.75.
  EXPECT_STREQ(t.frame.getChannelInfoText("\n", "- ").c_str(),
               "[Grid: 24 cells, 4x3x2]\n"
               "- Temperature (0.00 : 5.75)\n"
               "- RGB\n"
               "- Wavelet En.\n"
               "- Velocity (1.00 : 1.00)\n"
               "- TexUVW\n"
               "[Particles: 1 243 total]\n"
               "- Liquid: 5 (Position_kyx, ID_kyx)\n"
               "- Foam: 4 (Position_kyx, ID_kyx)\n"
               "- Splashes: 1 234 (channels not exported)\n"
               "- Mist: 0 (Velocity_kyx, Viscosity_kyx, TexUVW_kyx)\n"
               "* Backup frame: the simulation can be resumed from here\n"
               "* Kestrix 2.0");
  TestFrame bare({});
  // Without channels and particles the grid line stands alone, with no separator after it.
  EXPECT_STREQ(bare.frame.getChannelInfoText("<br>", "").c_str(), "[Grid: 24 cells, 4x3x2]");
}

TEST(FrameQueries, LibraryChannelsAnswerThroughTheLibrary) {
  FakeVDB::install();
  TestFrame t({});
  const int box[6] = {0, 0, 0, nx, ny, nz};
  // The value spells out the cell, so the largest lies in the last one: (3, 2, 1) gives 3 + 20 +
  // 100 = 123.
  FakeVDB::attach(t.frame.channels[GridChannels::ChFuel], box, Handle::kIdentity,
                  [](int x, int y, int z) { return float(x + 10 * y + 100 * z); });
  float lo = 0, hi = 0;
  EXPECT_TRUE(t.frame.getChannelMinMax(GridChannels::ChFuel, lo, hi));
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 123.0f);
  float v = 0;
  const int32_t cell[3] = {3, 2, 1};
  EXPECT_TRUE(t.frame.getVoxelValuesAtCell(cell, GridChannels::ChFuel, 1, &v));
  EXPECT_EQ(v, 123.0f);
  // The range and voxel queries work without dense data, so a caller that wants the raw array must
  // expect null for such a channel.
  EXPECT_EQ(t.frame.getChannelData(GridChannels::ChFuel), nullptr);
  // A library grid that reports no values has no range.
  Handle none;
  FakeVDB::Grid* g = FakeVDB::attach(t.frame.channels[GridChannels::ChVisc], box, Handle::kIdentity,
                                     [](int, int, int) { return 0.0f; });
  // Emptying the voxels after attaching leaves a grid that is present but has no values to take a
  // range from.
  g->voxels.clear();
  EXPECT_FALSE(t.frame.getChannelMinMax(GridChannels::ChVisc, lo, hi));
}

}  // namespace
