// Frame blending: the blended grid of two frames placed apart, the grid modes, particle blending by id and by
// dissolving, the liquid rebuilt from blended particles, and the metadata of the blended frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "cache/FrameBlend.h"
#include "cache/GridInterpolationJobs.h"
#include "cache/KestrixFramePartSys.h"
#include "cache/ParticleBlend.h"
#include "kyxutils/LogTestSupport.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/grid/GridChannels.h"

namespace {

using Fill = std::function<float(int, int, int)>;

// A frame of nx x ny x nz cells of size 1/2 (scale 2) with the given translation.
std::unique_ptr<KestrixFrameData> gridFrame(int nx, int ny, int nz, float tx, float ty, float tz,
                                            float scale = 2.0f) {
  // The box is a lower corner followed by an exclusive upper corner, and since the lower one is
  // zero the upper one doubles as the size. The transform holds nine matrix entries and then the
  // translation. It takes world positions to voxels as scale * p + t, so the translation is
  // counted in cells.
  auto f = std::make_unique<KestrixFrameData>();
  const int32_t box[6] = {0, 0, 0, nx, ny, nz};
  memcpy(f->gridBox, box, sizeof(box));
  const float t[12] = {scale, 0, 0, 0, scale, 0, 0, 0, scale, tx, ty, tz};
  memcpy(f->gridTransform, t, sizeof(t));
  f->frameDuration = 1.0f;
  return f;
}

// Allocates channel c over the frame's own box and transform, so gridFrame must have set both. The
// fill function is called with x running fastest, then y, then z, which is the order cell() reads
// back. Using box[3..5] as sizes relies on boxes that start at zero. A failed allocation returns
// from this helper before the mask bit is set, and the calling test goes on.
void setChannel(KestrixFrameData& f, int c, const Fill& fill) {
  const int box[6] = {f.gridBox[0], f.gridBox[1], f.gridBox[2], f.gridBox[3], f.gridBox[4], f.gridBox[5]};
  float t[12];
  memcpy(t, f.gridTransform, sizeof(t));
  GridChannelProxy<float>& h = f.channels[c];
  ASSERT_TRUE(h.allocate(box, t));
  float* v = h.getDenseData();
  for (int z = 0; z < box[5]; ++z)
    for (int y = 0; y < box[4]; ++y)
      for (int x = 0; x < box[3]; ++x) *v++ = fill(x, y, z);
  f.channelMask |= uint32_t(1) << c;
}

// Takes coordinates counted from the lower corner of the channel's box and does no range check. In
// a box of 7 x 4 x 5 cells, (4, 1, 3) reads element 4 + 7 * (1 + 4 * 3) = 95.
float cell(KestrixFrameData& f, int c, int x, int y, int z) {
  GridChannelProxy<float>& h = f.channels[c];
  const int sx = h.box[3] - h.box[0], sy = h.box[4] - h.box[1];
  return h.getDenseData()[x + sx * (y + sy * z)];
}

// The time is a double at byte 8 of the stats block and the order an int32 at byte 348. They are
// copied as bytes, so neither place has to be aligned for its type. The metadata test reads the
// results back at the same offsets.
void setState(KestrixFrameData& f, double time, int32_t order) {
  memcpy(f.stats + 8, &time, 8);
  memcpy(f.stats + 348, &order, 4);
}

// Positions and velocities hold three floats per particle, ids and ages one entry. A vector left
// empty means that the system gets no such channel.
struct SystemData {
  std::vector<int64_t> ids;
  std::vector<float> positions;
  std::vector<float> velocities;
  std::vector<float> ages;
};

// Appends a system behind those the frame already has. The count is the larger of the number of
// ids and the number of position triples, so a system without ids still has its particles: 9
// position floats and no ids give 3.
KestrixFramePartSys* addSystem(KestrixFrameData& f, const char* name, const SystemData& d) {
  const int n = f.getParticleSystemCount();
  f.setParticleSystemCount(n + 1);
  KestrixFramePartSys* s = getFramePartSys(f, n);
  s->name = name;
  s->count = int32_t(std::max(d.ids.size(), d.positions.size() / 3));
  // Sets the mask bit together with the data and does neither for empty input, so the mask names
  // just the channels that were filled. Sizes are given in bytes: 4 for each float, 8 for each id.
  auto put = [&](int c, const void* data, size_t bytes) {
    if (bytes == 0) return;
    EXPECT_TRUE(s->setChannelData(c, data, int64_t(bytes)));
    s->channelMask |= 1 << c;
  };
  put(0, d.positions.data(), d.positions.size() * 4);
  put(1, d.velocities.data(), d.velocities.size() * 4);
  put(3, d.ages.data(), d.ages.size() * 4);
  put(10, d.ids.data(), d.ids.size() * 8);
  return s;
}

// One blend into a new frame; the blended frame is released (or deleted when unlisted) with the fixture.
struct Blend {
  Blend(KestrixFrameData& a, KestrixFrameData& b, float weight, uint32_t mode, bool recompute = true) {
    run(a, b, weight, mode, recompute);
  }
  // Keeps the sources from one run to the next while the output frame is replaced, so a second run
  // with recompute off can work from the source positions the first one stored. The previous
  // output is dropped first, which ends the life of pointers into it.
  void run(KestrixFrameData& a, KestrixFrameData& b, float weight, uint32_t mode, bool recompute) {
    drop();
    out = new KestrixFrameData();
    blendFrames(result, &a, &b, out, weight, mode, recompute, sources);
  }
  // A blend that succeeds leaves the frame listed with a count of 1, a refused one leaves it at 0.
  // releaseFrameDataRef ignores unlisted frames, so a frame with count 0 has to be deleted here or
  // it would leak.
  void drop() {
    if (!out) return;
    if (out->refCount > 0) {
      releaseFrameDataRef(out);
    } else {
      delete out;
    }
    out = nullptr;
  }
  // The source arrays are left to this struct and go back through free, which accepts null entries
  // for channels that have no array.
  ~Blend() {
    drop();
    for (float* s : sources.sources) free(s);
  }
  KestrixFramePartSys* system(int i) { return getFramePartSys(*out, i); }

  FrameLoadResult result;
  BlendSourceArray sources;
  KestrixFrameData* out = nullptr;
};

// Gives each cell its own value with the coordinates readable from the digits: (2, 1, 3) gives
// 313. No cell gives 0, so a 0 in the output means that the frame does not reach there.
float valueA(int x, int y, int z) {
  return float(1 + x + 10 * y + 100 * z);
}
// The negative of valueA, so the sign alone tells which frame a value came from.
float valueB(int x, int y, int z) {
  return float(-1 - x - 10 * y - 100 * z);
}

// A at 4 x 3 x 5 cells; A's voxel origin lies at (3, 0, -2) in the voxels of B (5 x 4 x 3 cells).
struct Offset : ::testing::Test {
  // The offset is B's translation minus A's: (4, 2, 1) - (1, 2, 3) = (3, 0, -2). Smoke is in both
  // frames and fuel in A alone, which shows how a one-sided channel is treated.
  void SetUp() override {
    a = gridFrame(4, 3, 5, 1.0f, 2.0f, 3.0f);
    b = gridFrame(5, 4, 3, 4.0f, 2.0f, 1.0f);
    setChannel(*a, GridChannels::ChSmoke, valueA);
    setChannel(*b, GridChannels::ChSmoke, valueB);
    setChannel(*a, GridChannels::ChFuel, valueA);
  }
  std::unique_ptr<KestrixFrameData> a, b;
};

TEST_F(Offset, TheBlendedBoxCoversBothAndLinearBlendsReproduceTheEnds) {
  // The mode has two parts in these tests: the lowest hex digit picks the grid mode (0 linear, 1
  // velocity, 2 precise tracing, 3 no grids) and the 0x100 digit the particle mode (0 by id, 1
  // dissolving).
  Blend at0(*a, *b, 0.0f, 0x300);
  ASSERT_EQ(at0.result.code, FrameLoadResult::kLoaded) << at0.result.message.c_str();
  KestrixFrameData& out = *at0.out;
  // Sizes max(3 + 4, 5), max(3, 4), max(5 - 2, 3) + 2; A's translation moves by (3, 0, 0).
  const int32_t expectedBox[6] = {0, 0, 0, 7, 4, 5};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(out.gridBox[k], expectedBox[k]) << k;
  // B reaches the same translation by its own shift: (4, 2, 1) + (0, 0, 2) = (4, 2, 3). Were the
  // two to differ, the cells of the frames would not line up in the output.
  const float expectedTransform[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 4.0f, 2.0f, 3.0f};
  for (int k = 0; k < 12; ++k) EXPECT_EQ(out.gridTransform[k], expectedTransform[k]) << k;
  // Only the channel both frames carry is blended.
  EXPECT_TRUE(out.channels[GridChannels::ChSmoke].allocated);
  EXPECT_FALSE(out.channels[GridChannels::ChFuel].allocated);
  // This one reference belongs to the caller, and Blend::drop gives it back.
  EXPECT_EQ(out.refCount, 1);

  Blend at1(*a, *b, 1.0f, 0x300);
  ASSERT_EQ(at1.result.code, FrameLoadResult::kLoaded);
  Blend quarter(*a, *b, 0.25f, 0x300);
  for (int z = 0; z < 5; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 7; ++x) {
        // Output cell c is A's cell c - (3, 0, 0) and B's cell c + (0, 0, -2).
        const bool inA = x >= 3 && y < 3, inB = x < 5 && z >= 2 && y < 4;
        // Cells beyond a frame count as 0 and are not clamped to its border. Output cell (4, 1, 3)
        // is A's (1, 1, 3) = 312 and B's (4, 1, 1) = -115, so the quarter blend gives 0.75 * 312 -
        // 0.25 * 115 = 205.25. Cell (5, 1, 2) lies beyond B and gives 0.75 * 213 = 159.75.
        const float va = inA ? valueA(x - 3, y, z) : 0.0f, vb = inB ? valueB(x, y, z - 2) : 0.0f;
        EXPECT_EQ(cell(*at0.out, GridChannels::ChSmoke, x, y, z), va) << x << y << z;
        EXPECT_EQ(cell(*at1.out, GridChannels::ChSmoke, x, y, z), vb) << x << y << z;
        EXPECT_FLOAT_EQ(cell(*quarter.out, GridChannels::ChSmoke, x, y, z), 0.75f * va + 0.25f * vb);
      }
}

TEST_F(Offset, TheBlendedFrameCarriesBlendedMetadata) {
  a->frameNumber = 10;
  b->frameNumber = 12;
  a->frameDuration = 0.5f;
  setState(*a, 1.0, 7);
  setState(*b, 3.0, 9);
  a->flags = 0x1 | 0x10;
  b->flags = 0x1 | 0x4;
  a->fileName = "a";
  b->fileName = "b";
  b->versionText = "* from b";
  a->versionText = "";
  for (int k = 0; k < 3; ++k) {
    a->particleBounds[k] = 0.0f;
    a->particleBounds[k + 3] = 4.0f;
    b->particleBounds[k] = 2.0f;
    b->particleBounds[k + 3] = 8.0f;
  }
  Blend blend(*a, *b, 0.25f, 0x300);
  ASSERT_EQ(blend.result.code, FrameLoadResult::kLoaded);
  KestrixFrameData& out = *blend.out;
  EXPECT_EQ(out.frameNumber, 10);
  // A's duration times the weight, 0.5 * 0.25. Mixing it with B's 1.0 would give 0.625.
  EXPECT_EQ(out.frameDuration, 0.125f);
  EXPECT_EQ(out.channelMask, uint32_t(1) << GridChannels::ChSmoke);
  double time;
  memcpy(&time, out.stats + 8, 8);
  // The time is mixed, 1 + 0.25 * (3 - 1), while the order checked below is A's own.
  EXPECT_DOUBLE_EQ(time, 1.5);
  int32_t order;
  memcpy(&order, out.stats + 348, 4);
  EXPECT_EQ(order, 7);
  // A's 0x10 is lost and B's 0x4 is carried over; 0x1 is set in both.
  EXPECT_EQ(out.flags, 0x1u | 0x4u);
  // The lower corner is 0.75 * 0 + 0.25 * 2 and the upper one 0.75 * 4 + 0.25 * 8.
  EXPECT_EQ(out.particleBounds[0], 0.5f);
  EXPECT_EQ(out.particleBounds[3], 5.0f);
  // A's version text is empty here, so B's is the one that shows.
  EXPECT_EQ(out.versionText, "* from b");
  EXPECT_EQ(out.fileName, "blend 0.25 of a + b");
  EXPECT_EQ(out.packedGridLength, 1);
  EXPECT_NE(out.packedGridData, nullptr);

  // Neither grids nor particles: the box, the transform and the metadata only.
  Blend bare(*a, *b, 0.25f, 0x203);
  ASSERT_EQ(bare.result.code, FrameLoadResult::kLoaded);
  // The union box is sized even with both parts turned off, so a reader of such a frame still gets
  // 7 cells along x.
  EXPECT_EQ(bare.out->gridBox[3], 7);
  for (int c = 0; c < GridChannels::kExpandedCount; ++c) EXPECT_FALSE(bare.out->channels[c].allocated) << c;
  EXPECT_EQ(bare.out->getParticleSystemCount(), 0);
  EXPECT_EQ(bare.out->frameNumber, 10);
}

TEST(FrameBlendScale, FramesOfAnotherScaleTurnedOrFarApartDoNotBlend) {
  auto a = gridFrame(4, 4, 4, 0, 0, 0);
  setChannel(*a, GridChannels::ChSmoke, valueA);
  auto doubled = gridFrame(4, 4, 4, 0, 0, 0, 4.0f);
  setChannel(*doubled, GridChannels::ChSmoke, valueB);
  auto turned = gridFrame(4, 4, 4, 0, 0, 0);
  // A quarter turn about z with the same factor 2: the lengths agree with A's but the axes do not,
  // and the message is the same as for another scale.
  const float t[12] = {0, 2, 0, -2, 0, 0, 0, 0, 2, 0, 0, 0};
  memcpy(turned->gridTransform, t, sizeof(t));
  for (KestrixFrameData* other : {doubled.get(), turned.get()}) {
    Blend blend(*a, *other, 0.5f, 0x100);
    EXPECT_EQ(blend.result.code, FrameLoadResult::kBlendFailed);
    EXPECT_EQ(blend.result.message, "Blending frames with different scale");
    // A refused blend leaves its output unlisted, so the caller still owns the frame.
    EXPECT_EQ(blend.out->refCount, 0);
  }
  // Frames too far apart for one grid are refused before their union is sized.
  auto far = gridFrame(4, 4, 4, 1e12f, 0, 0);
  setChannel(*far, GridChannels::ChSmoke, valueB);
  // With the frames 1e12 cells apart the union would not fit the int32 box, so the distance has to
  // be judged before it is turned into a size.
  Blend apart(*a, *far, 0.5f, 0x100);
  EXPECT_EQ(apart.result.code, FrameLoadResult::kBlendFailed);
  EXPECT_EQ(apart.result.message,
            "Out of memory during frame blending - could not allocate blended frame's grid");
}

TEST(FrameBlendColour, ColourFollowsTheSmokeOfEachFrame) {
  auto a = gridFrame(2, 1, 1, 0, 0, 0);
  auto b = gridFrame(2, 1, 1, 0, 0, 0);
  // Cell 0: no smoke in A, 0.5 in B; cell 1: no smoke in either.
  setChannel(*a, GridChannels::ChSmoke, [](int, int, int) { return 0.0f; });
  setChannel(*b, GridChannels::ChSmoke, [](int x, int, int) { return x == 0 ? 0.5f : 0.0f; });
  setChannel(*a, GridChannels::ChRed, [](int, int, int) { return 0.2f; });
  setChannel(*b, GridChannels::ChRed, [](int, int, int) { return 0.8f; });
  Blend blend(*a, *b, 0.5f, 0x300);
  ASSERT_EQ(blend.result.code, FrameLoadResult::kLoaded);
  // Weighted by smoke, the red is (0.5 * 0 * 0.2 + 0.5 * 0.5 * 0.8) / (0.5 * 0.5) = 0.8. A plain
  // mix would give 0.5 and tint the smoke with the colour of an empty cell.
  EXPECT_EQ(cell(*blend.out, GridChannels::ChRed, 0, 0, 0), 0.8f);
  // With no smoke in either frame there is no weight to divide by, and the cell gets 0 instead of
  // a mix of the two reds.
  EXPECT_EQ(cell(*blend.out, GridChannels::ChRed, 1, 0, 0), 0.0f);
  EXPECT_EQ(cell(*blend.out, GridChannels::ChSmoke, 0, 0, 0), 0.25f);
}

// Frames of 8 x 8 x 8 cells with velocity: a smoke blob that moves by +2 cells along x.
struct Moving : ::testing::Test {
  void SetUp() override {
    a = gridFrame(8, 8, 8, 0, 0, 0);
    b = gridFrame(8, 8, 8, 0, 0, 0);
    // A bell of height 1 around (cx, 4, 4) that falls to exp(-1/4), about 0.78, one cell away. The
    // centres 3 and 5 used below lie as far apart as the velocity of 2 carries the smoke.
    auto blob = [](float cx) {
      return [cx](int x, int y, int z) {
        const float d = (float(x) - cx) * (float(x) - cx) + (float(y) - 4) * (float(y) - 4) +
                        (float(z) - 4) * (float(z) - 4);
        return std::exp(-d / 4.0f);
      };
    };
    for (KestrixFrameData* f : {a.get(), b.get()}) {
      setChannel(*f, GridChannels::ChVelX, [](int, int, int) { return 2.0f; });
      setChannel(*f, GridChannels::ChVelY, [](int, int, int) { return 0.0f; });
      setChannel(*f, GridChannels::ChVelZ, [](int, int, int) { return 0.0f; });
    }
    setChannel(*a, GridChannels::ChSmoke, blob(3.0f));
    setChannel(*b, GridChannels::ChSmoke, blob(5.0f));
  }
  std::unique_ptr<KestrixFrameData> a, b;
};

TEST_F(Moving, VelocityBlendingStartsAtAAndReusesItsSources) {
  // Weight 0 has to give A exactly, hence the comparison of floats by EXPECT_EQ. With recompute
  // on, this run fills the source arrays that the second run relies on.
  Blend blend(*a, *b, 0.0f, 0x301, true);
  ASSERT_EQ(blend.result.code, FrameLoadResult::kLoaded);
  for (int x = 0; x < 8; ++x)
    EXPECT_EQ(cell(*blend.out, GridChannels::ChSmoke, x, 4, 4), cell(*a, GridChannels::ChSmoke, x, 4, 4))
        << x;
  // The speed of the blended frame is derived from its blended velocity.
  const GridChannelProxy<float>* speed = blend.out->getGridChannel(GridChannels::ChSpeed);
  // Neither input frame has a speed channel; the value expected below is the length of (2, 0, 0).
  ASSERT_TRUE(speed->allocated);
  EXPECT_FLOAT_EQ(speed->getValueAt(4, 4, 4), 2.0f);
  float* const sources = blend.sources.sources[GridChannels::ChSmoke];
  ASSERT_NE(sources, nullptr);
  // Halfway, the blob lies between its two places.
  blend.run(*a, *b, 0.5f, 0x301, false);
  ASSERT_EQ(blend.result.code, FrameLoadResult::kLoaded);
  // The same address shows that the array was kept for the second run and not replaced.
  EXPECT_EQ(blend.sources.sources[GridChannels::ChSmoke], sources);
  // The centre of the blob is the smoke-weighted mean of x along the row through its middle. 4 is
  // the midpoint of the centres 3 and 5, with half a cell allowed.
  double mass = 0.0, moment = 0.0;
  for (int x = 0; x < 8; ++x) {
    mass += cell(*blend.out, GridChannels::ChSmoke, x, 4, 4);
    moment += x * cell(*blend.out, GridChannels::ChSmoke, x, 4, 4);
  }
  EXPECT_NEAR(moment / mass, 4.0, 0.5);
}

TEST_F(Moving, PreciseTracingWeightsTheVelocitiesBySquaredWeights) {
  // SetUp gave B the same velocity as A, which would hide the weights, so the channel is released
  // and built again with 6.
  b->channels[GridChannels::ChVelX].release();
  setChannel(*b, GridChannels::ChVelX, [](int, int, int) { return 6.0f; });
  Blend blend(*a, *b, 0.5f, 0x302);
  ASSERT_EQ(blend.result.code, FrameLoadResult::kLoaded);
  // A traced cell (moving two cells a frame, with smoke): 0.75 of A's velocity and 0.25 of B's.
  EXPECT_FLOAT_EQ(cell(*blend.out, GridChannels::ChVelX, 4, 4, 4), 0.75f * 2.0f + 0.25f * 6.0f);
  // With squared weights the velocity above is (1 - 0.5 * 0.5) * 2 + 0.5 * 0.5 * 6 = 3, where a
  // linear mix would give 4.
  EXPECT_GT(cell(*blend.out, GridChannels::ChSmoke, 4, 4, 4), 0.0f);

  // Without A's velocity both velocity modes fall back to linear interpolation.
  a->channels[GridChannels::ChVelY].release();
  for (uint32_t mode : {0x301u, 0x302u}) {
    // The mark is taken anew for each mode, so the warning found below belongs to this blend and
    // not to the one before.
    const size_t mark = KyxTest::logMark();
    Blend fallback(*a, *b, 0.5f, mode);
    // The frame is filled, yet the code differs from kLoaded, so a caller that accepts kLoaded
    // alone would turn a usable frame away.
    EXPECT_EQ(fallback.result.code, FrameLoadResult::kBlendedFallback);
    EXPECT_NE(KyxTest::logSince(mark).find("could not expand the Grid Velocity channel, falling back"),
              std::string::npos);
    // At x = 3 this is 0.5 * 1 + 0.5 * exp(-1), about 0.68.
    for (int x = 0; x < 8; ++x)
      EXPECT_FLOAT_EQ(
          cell(*fallback.out, GridChannels::ChSmoke, x, 4, 4),
          0.5f * cell(*a, GridChannels::ChSmoke, x, 4, 4) + 0.5f * cell(*b, GridChannels::ChSmoke, x, 4, 4));
  }
}

// Zero velocity and constant smoke leave no direction to trace along. Although A holds 1 and B
// holds 3, each source is therefore the cell's own coordinates.
TEST(BlendSource, AStillFlatCellIsItsOwnSource) {
  auto a = gridFrame(4, 4, 4, 0, 0, 0);
  auto b = gridFrame(4, 4, 4, 0, 0, 0);
  for (int c = GridChannels::ChVelX; c <= GridChannels::ChVelZ; ++c)
    setChannel(*a, c, [](int, int, int) { return 0.0f; });
  setChannel(*a, GridChannels::ChSmoke, [](int, int, int) { return 1.0f; });
  setChannel(*b, GridChannels::ChSmoke, [](int, int, int) { return 3.0f; });
  // The sizes and the count are set by hand and have to agree with each other and with the two
  // vectors, which hold three floats for each of the 64 cells.
  BlendGrid grid;
  grid.size[0] = grid.size[1] = grid.size[2] = 4;
  grid.count = 64;
  std::vector<float> gradient(64 * 3), sources(64 * 3);
  MTCalcBlendSource job(GridChannels::ChSmoke, a.get(), b.get(), grid, gradient.data(), sources.data());
  job.runAll(-1);
  // x runs fastest: cell 27 is (3, 2, 1), since 3 + 4 * 2 + 16 * 1 = 27.
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(sources[3 * i], float(i % 4));
    EXPECT_EQ(sources[3 * i + 1], float((i / 4) % 4));
    EXPECT_EQ(sources[3 * i + 2], float(i / 16));
  }
}

TEST(BlendSource, TheGradientIsAForwardDifferenceEndingAtZero) {
  auto a = gridFrame(4, 3, 2, 0, 0, 0);
  auto b = gridFrame(4, 3, 2, 0, 0, 0);
  for (int c = GridChannels::ChVelX; c <= GridChannels::ChVelZ; ++c)
    setChannel(*a, c, [](int, int, int) { return 0.0f; });
  setChannel(*a, GridChannels::ChSmoke, [](int x, int y, int z) { return float(x + 10 * y + 100 * z); });
  setChannel(*b, GridChannels::ChSmoke, [](int, int, int) { return 0.0f; });
  BlendGrid grid;
  grid.size[0] = 4;
  grid.size[1] = 3;
  grid.size[2] = 2;
  grid.count = 24;
  // The gradient starts at -1, which none of the checks below expects, so a cell that the job
  // skipped would show.
  std::vector<float> gradient(24 * 3, -1.0f), sources(24 * 3);
  MTCalcBlendSource job(GridChannels::ChSmoke, a.get(), b.get(), grid, gradient.data(), sources.data());
  job.runAll(-1);
  for (int i = 0; i < 24; ++i) {
    // One z layer has 4 * 3 = 12 cells. Cell 12 is (0, 0, 1) and expects (1, 10, 0): it has
    // neighbours ahead along x and y but lies in the last z layer, where a forward difference
    // would reach outside the channel.
    const int x = i % 4, y = (i / 4) % 3, z = i / 12;
    EXPECT_EQ(gradient[size_t(3 * i)], x < 3 ? 1.0f : 0.0f) << i;
    EXPECT_EQ(gradient[size_t(3 * i + 1)], y < 2 ? 10.0f : 0.0f) << i;
    EXPECT_EQ(gradient[size_t(3 * i + 2)], z < 1 ? 100.0f : 0.0f) << i;
  }
}

TEST(ParticleKeepChance, TheSameIdAlwaysGivesTheSameChance) {
  // id 0: (0 - 865315532) mod 2^32 = 3429651764, over 2^32 - 1.
  EXPECT_NEAR(particleKeepChance(0), 0.798528f, 1e-6f);
  // Adding 2^32 leaves the low 32 bits of the id as they are, and those decide the chance.
  EXPECT_EQ(particleKeepChance(5), particleKeepChance(int64_t(5) + (int64_t(1) << 32)));
  // Both ends are allowed: dividing by 2^32 - 1 and not by 2^32 makes exactly 1 reachable.
  for (int64_t id = 0; id < 1000; ++id) {
    EXPECT_GE(particleKeepChance(id), 0.0f);
    EXPECT_LE(particleKeepChance(id), 1.0f);
  }
}

// A's particles 1, 2, 3 and B's 2, 3, 4 (chances of 1 and 4: 0.94 and 0.37).
struct Particles : Offset {
  SystemData systemA() { return {{1, 2, 3}, {1, 1, 1, 2, 1, 1, 3, 1, 1}, {1, 0, 0, 1, 0, 0, 1, 0, 0}, {}}; }
  // B lists the shared particles in the opposite order, so pairing by index instead of by id would
  // give wrong positions.
  SystemData systemB() { return {{4, 3, 2}, {4, 2, 2, 3, 2, 2, 2, 2, 2}, {1, 0, 0, 1, 0, 0, 1, 0, 0}, {}}; }
};

TEST_F(Particles, ByIdAtTheStartKeepsWhatOnlyAHas) {
  addSystem(*a, "Liquid", systemA());
  addSystem(*b, "Liquid", systemB());
  // B has no system of this name, so this one finds no partner and the blended frame ends up with
  // a single system.
  addSystem(*a, "Only in A", systemA());
  Blend blend(*a, *b, 0.0f, 0x000);
  ASSERT_EQ(blend.result.code, FrameLoadResult::kLoaded);
  ASSERT_EQ(blend.out->getParticleSystemCount(), 1);
  KestrixFramePartSys* s = blend.system(0);
  EXPECT_EQ(s->name, "Liquid");
  ASSERT_EQ(s->count, 3);
  const int64_t* ids = static_cast<const int64_t*>(s->getChannelData(10, false));
  EXPECT_EQ(std::vector<int64_t>(ids, ids + 3), (std::vector<int64_t>{1, 2, 3}));
  // At b = 0 the positions are A's, moved into the blended grid by (3, 0, 0).
  const float* p = static_cast<const float*>(s->getChannelData(0, false));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p[3 * i], float(i + 1) + 3.0f);
    EXPECT_EQ(p[3 * i + 1], 1.0f);
  }
  // At b = 1 only B's particles (and A's with a chance of exactly 1).
  Blend end(*a, *b, 1.0f, 0x000);
  // Particle 1 is gone in spite of its high chance of 0.94. B stores its ids as 4, 3, 2, but they
  // come out ascending.
  EXPECT_EQ(end.system(0)->count, 3);
  const int64_t* endIds = static_cast<const int64_t*>(end.system(0)->getChannelData(10, false));
  EXPECT_EQ(std::vector<int64_t>(endIds, endIds + 3), (std::vector<int64_t>{2, 3, 4}));
}

TEST_F(Particles, WithoutVelocityOnlySharedIdsBlend) {
  SystemData sa = systemA(), sb = systemB();
  sa.velocities.clear();
  sb.velocities.clear();
  addSystem(*a, "Foam", sa);
  addSystem(*b, "Foam", sb);
  Blend blend(*a, *b, 0.5f, 0x000);
  KestrixFramePartSys* s = blend.system(0);
  // Particles 1 and 4 exist in one frame each and have no velocity to be moved by, so 2 and 3
  // remain.
  ASSERT_EQ(s->count, 2);
  const float* p = static_cast<const float*>(s->getChannelData(0, false));
  // id 2: A at (2, 1, 1) + (3, 0, 0), B at (2, 2, 2) - (0, 0, -2).
  EXPECT_FLOAT_EQ(p[0], 0.5f * 5.0f + 0.5f * 2.0f);
  // Id 2 is B's last particle but the first in the output, which is ordered by id. Its ends are
  // (5, 1, 1) and (2, 2, 4) in the blended grid, so halfway is (3.5, 1.5, 2.5).
  EXPECT_FLOAT_EQ(p[1], 1.5f);
  EXPECT_FLOAT_EQ(p[2], 0.5f * 1.0f + 0.5f * 4.0f);
}

TEST_F(Particles, NewbornsMoveBackByTheirAgeWhenOldEnough) {
  // A earlier than B, one unit of time apart; B's particles 0 and 7 (chances 0.80 and 0.80) are newborn.
  setState(*a, 1.0, 1);
  setState(*b, 2.0, 2);
  addSystem(*a, "Splashes", {{5}, {3, 3, 3}, {0, 0, 0}, {}});
  // Both newborns lie at (1, 1, 2) with the same velocity and differ in age, 0.8 and 0.3, so a
  // difference between their results comes from the age.
  addSystem(*b, "Splashes", {{0, 7}, {1, 1, 2, 1, 1, 2}, {1, 0, 0, 1, 0, 0}, {0.8f, 0.3f}});
  Blend blend(*a, *b, 0.5f, 0x000);
  ASSERT_EQ(blend.result.code, FrameLoadResult::kLoaded);
  KestrixFramePartSys* s = blend.system(0);
  ASSERT_EQ(s->count, 3);
  const int64_t* ids = static_cast<const int64_t*>(s->getChannelData(10, false));
  EXPECT_EQ(std::vector<int64_t>(ids, ids + 3), (std::vector<int64_t>{0, 5, 7}));
  // Three floats per particle in id order: p[0] belongs to id 0, p[3] to id 5 and p[6] to id 7.
  const float* p = static_cast<const float*>(s->getChannelData(0, false));
  ASSERT_NE(p, nullptr);
  // Age 0.8: the A end lies 0.8 x velocity behind; age 0.3 (1 - 0.3 > 0.5): not moved. B's offset is (0, 0,
  // -2).
  EXPECT_FLOAT_EQ(p[0], 1.0f - 0.4f);
  // B's shift along z gives 2 + 2 = 4. Along x, id 0 lies midway between 1 - 0.8 = 0.2 and 1,
  // which is 0.6.
  EXPECT_FLOAT_EQ(p[2], 4.0f);
  EXPECT_FLOAT_EQ(p[6], 1.0f);
  EXPECT_FLOAT_EQ(p[8], 4.0f);
  // A's particle 5 has velocity 0: it stays at its place moved into the blended grid.
  EXPECT_FLOAT_EQ(p[3], 6.0f);
}

TEST_F(Particles, SystemsWithoutIdsAreNamedAndLeftEmpty) {
  SystemData sa = systemA();
  sa.ids.clear();
  // The nine position floats already give a count of 3. B does have ids, so one side without them
  // is enough to prevent the pairing.
  addSystem(*a, "Wet", sa)->count = 3;
  addSystem(*b, "Wet", systemB());
  Blend blend(*a, *b, 0.5f, 0x000);
  EXPECT_EQ(blend.result.code, FrameLoadResult::kBlendedWithoutIds);
  EXPECT_EQ(blend.result.message, "\nWet");
  EXPECT_EQ(blend.system(0)->count, 0);
}

TEST_F(Particles, DissolvingCrossFadesThePopulations) {
  addSystem(*a, "Liquid", systemA());
  addSystem(*b, "Liquid", systemB());
  Blend start(*a, *b, 0.0f, 0x100);
  KestrixFramePartSys* s = start.system(0);
  // At weight 0 none of B's particles gets in, so the shared ids 2 and 3 appear once.
  ASSERT_EQ(s->count, 3);
  const int64_t* ids = static_cast<const int64_t*>(s->getChannelData(10, false));
  EXPECT_EQ(std::vector<int64_t>(ids, ids + 3), (std::vector<int64_t>{1, 2, 3}));
  // The frames are placed apart: A's positions land in the blended grid's voxels.
  const float* p = static_cast<const float*>(s->getChannelData(0, false));
  EXPECT_FLOAT_EQ(p[0], 4.0f);
  EXPECT_FLOAT_EQ(p[1], 1.0f);
  // At 0.5: A's particles whose chance is above 0.5 (1: 0.94, 2: 0.09, 3: 0.23) and B's below (2, 3, 4:
  // 0.37).
  Blend half(*a, *b, 0.5f, 0x100);
  KestrixFramePartSys* h = half.system(0);
  ASSERT_EQ(h->count, 4);
  const int64_t* hid = static_cast<const int64_t*>(h->getChannelData(10, false));
  // This mode does not sort: A's survivor 1 comes first, then B's particles in their stored order
  // 4, 3, 2. An id has the same chance in both frames, so a shared particle leaves A's share as it
  // enters B's and is not doubled here.
  EXPECT_EQ(std::vector<int64_t>(hid, hid + 4), (std::vector<int64_t>{1, 4, 3, 2}));
}

TEST(LiquidBlend, TheLiquidChannelIsRebuiltFromBlendedParticles) {
  auto a = gridFrame(8, 8, 8, 0, 0, 0);
  auto b = gridFrame(8, 8, 8, 0, 0, 0);
  SystemData liquid;
  std::vector<float> colour;
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        // One particle sits in the middle of each cell of the lower four layers, 256 in all,
        // numbered 0 to 255. Both frames get the same resting particles, so blending does not move
        // them.
        liquid.ids.push_back(int64_t(liquid.ids.size()));
        liquid.positions.insert(liquid.positions.end(), {float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f});
        liquid.velocities.insert(liquid.velocities.end(), {0, 0, 0});
        colour.insert(colour.end(), {1.0f, 0.5f, 0.25f});
      }
  for (KestrixFrameData* f : {a.get(), b.get()}) {
    KestrixFramePartSys* s = addSystem(*f, "Liquid", liquid);
    ASSERT_TRUE(s->setChannelData(4, colour.data(), int64_t(colour.size()) * 4));
    s->channelMask |= 1 << 4;
    // No result below expects -5, so a channel blended from the grids instead of rebuilt from the
    // particles would stand out.
    for (int c : {GridChannels::ChT, GridChannels::ChRed, GridChannels::ChGreen, GridChannels::ChBlue})
      setChannel(*f, c, [](int, int, int) { return -5.0f; });
  }
  Blend blend(*a, *b, 0.5f, 0x000);
  ASSERT_EQ(blend.result.code, FrameLoadResult::kLoaded) << blend.result.message.c_str();
  // Layer 1 is full of particles and gets 1, while layer 7 is far above them and gets 0.
  EXPECT_EQ(cell(*blend.out, GridChannels::ChT, 4, 4, 1), 1.0f);
  EXPECT_EQ(cell(*blend.out, GridChannels::ChT, 4, 4, 7), 0.0f);
  EXPECT_EQ(cell(*blend.out, GridChannels::ChRed, 4, 4, 1), 1.0f);
  EXPECT_EQ(cell(*blend.out, GridChannels::ChGreen, 4, 4, 2), 0.5f);
  EXPECT_EQ(cell(*blend.out, GridChannels::ChBlue, 4, 4, 3), 0.25f);

  // An empty liquid leaves channel 1 to the grid mode.
  auto emptyA = gridFrame(8, 8, 8, 0, 0, 0);
  auto emptyB = gridFrame(8, 8, 8, 0, 0, 0);
  addSystem(*emptyA, "Liquid", {});
  addSystem(*emptyB, "Liquid", {});
  setChannel(*emptyA, GridChannels::ChT, [](int, int, int) { return 0.25f; });
  setChannel(*emptyB, GridChannels::ChT, [](int, int, int) { return 0.75f; });
  Blend grid(*emptyA, *emptyB, 0.5f, 0x000);
  ASSERT_EQ(grid.result.code, FrameLoadResult::kLoaded);
  // With no particles to rebuild from, the linear blend stands: 0.5 * 0.25 + 0.5 * 0.75.
  EXPECT_EQ(cell(*grid.out, GridChannels::ChT, 3, 3, 3), 0.5f);
}

}  // namespace
