// Liquid particles to grid: the half-cell lists, the liquid estimate on the full grid, the channel splatting
// with its block and growth passes, the write-back jobs and the dense copy of a library-held channel.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "sim/core/FakeOpenVDB.h"
#include "sim/core/grid/GridChannelProxy.h"
#include "sim/core/frame/ParticlesToGrid.h"

namespace {

using namespace ParticlesToGrid;

struct Particles {
  explicit Particles(const std::vector<std::array<float, 3>>& positions) {
    holder.slots[0].setSize(int64_t(positions.size()) * 3);
    for (size_t i = 0; i < positions.size(); ++i)
      for (int a = 0; a < 3; ++a) holder.slots[0].data[3 * i + a] = positions[i][a];
  }
  int64_t count() const { return holder.slots[0].count / 3; }
  void link(const int32_t (&full)[3]) {
    halfSizes(full, half);
    cells.setSize(int64_t(half[0]) * half[1] * half[2]);
    particlesToHalfGrid(holder, count(), next, cells, half, abort, ThreadArgs());
  }
  std::vector<int32_t> list(int64_t cell) const {
    std::vector<int32_t> out;
    for (int32_t p = cells.data[cell].first; p >= 0; p = next.data[p]) out.push_back(p);
    return out;
  }

  BasePrtHolder holder;
  HalfCellTable cells;
  NextArray next;
  int32_t half[3];
  std::atomic<int32_t> abort{0};
};

// `count` positions drawn uniformly from [lo, hi) on each axis, z scaled by `zScale`.
std::vector<std::array<float, 3>> randomPositions(unsigned seed, size_t count, float lo, float hi,
                                                  float zScale = 1.0f) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> u(lo, hi);
  std::vector<std::array<float, 3>> positions(count);
  for (auto& q : positions) q = {u(random), u(random), zScale * u(random)};
  return positions;
}

TEST(ParticlesToHalfGrid, CellsListsAndParticlesLeftOut) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Particles p({{3.9f, 0.5f, 0.5f},
               {-0.1f, 0.5f, 0.5f},
               {nan, 0.5f, 0.5f},
               {8.0f, 0.5f, 0.5f},
               {0.2f, 0.5f, 0.5f},
               {1.0f, 1.0f, 1.0f},
               {3.0f, 0.0f, 0.0f},
               {2.5f, 1.5f, 1.9f}});
  const int32_t full[3] = {8, 4, 4};
  p.link(full);
  ASSERT_EQ(p.half[0], 4);
  ASSERT_EQ(p.half[1], 2);
  // 3.9 lies in half cell 1; below 0, not a number and beyond the grid are left out.
  EXPECT_EQ(p.list(1), (std::vector<int32_t>{7, 6, 0}));
  EXPECT_EQ(p.list(0), (std::vector<int32_t>{5, 4}));
  EXPECT_EQ(p.cells.data[1].count, 3);
  int64_t linked = 0;
  for (const VoxelFLIP& c : p.cells) {
    linked += c.count;
    EXPECT_EQ(c.lock, 0);
  }
  EXPECT_EQ(linked, 5);
}

TEST(ParticlesToHalfGrid, ListsDoNotDependOnInsertionOrder) {
  // Many workers insert into few cells at once; every list comes out in descending particle order.
  const std::vector<std::array<float, 3>> positions = randomPositions(5, 40000, 0.0f, 16.0f);
  Particles p(positions);
  const int32_t full[3] = {16, 16, 16};
  p.link(full);
  std::vector<std::vector<int32_t>> first;
  for (int64_t c = 0; c < p.cells.count; ++c) first.push_back(p.list(c));
  int64_t total = 0;
  for (int64_t c = 0; c < p.cells.count; ++c) {
    const std::vector<int32_t>& l = first[size_t(c)];
    EXPECT_EQ(int64_t(l.size()), p.cells.data[c].count);
    for (size_t i = 1; i < l.size(); ++i) ASSERT_GT(l[i - 1], l[i]);
    total += int64_t(l.size());
  }
  EXPECT_EQ(total, p.count());
  p.link(full);
  for (int64_t c = 0; c < p.cells.count; ++c) EXPECT_EQ(p.list(c), first[size_t(c)]);
}

TEST(ParticlesToHalfGrid, ListsAreTheSameOnAnyJobCount) {
  // A grid of many slabs of half cells, particles in every slab and some outside the grid: each job count links
  // every list from the highest index down, with the same counts.
  const std::vector<std::array<float, 3>> positions = randomPositions(11, 30000, -2.0f, 66.0f);
  Particles p(positions);
  const int32_t full[3] = {64, 64, 64};
  std::vector<std::vector<int32_t>> single;
  for (int threads : {1, 3, 8}) {
    halfSizes(full, p.half);
    p.cells.setSize(int64_t(p.half[0]) * p.half[1] * p.half[2]);
    ThreadArgs args;
    args.threads = threads;
    particlesToHalfGrid(p.holder, p.count(), p.next, p.cells, p.half, p.abort, args);
    int64_t linked = 0;
    for (int64_t c = 0; c < p.cells.count; ++c) {
      const std::vector<int32_t> l = p.list(c);
      EXPECT_EQ(int64_t(l.size()), p.cells.data[c].count);
      for (size_t i = 1; i < l.size(); ++i) ASSERT_GT(l[i - 1], l[i]);
      linked += int64_t(l.size());
      if (threads == 1) {
        single.push_back(l);
      } else {
        ASSERT_EQ(l, single[size_t(c)]) << "cell " << c << " on " << threads << " jobs";
      }
    }
    // About 3 in 68 of each axis' values lie outside the grid.
    EXPECT_GT(linked, p.count() * 8 / 10);
    EXPECT_LT(linked, p.count());
  }
}

// Every half cell's list worked out from the positions alone: the particles whose halved coordinates fall in
// the cell, from the highest index down.
std::vector<std::vector<int32_t>> expectedLists(const std::vector<std::array<float, 3>>& positions,
                                                const int32_t (&half)[3]) {
  std::vector<std::vector<int32_t>> expected(size_t(half[0]) * size_t(half[1]) * size_t(half[2]));
  for (int64_t i = int64_t(positions.size()) - 1; i >= 0; --i) {
    int64_t cell = 0, stride = 1;
    bool inside = true;
    for (int a = 0; a < 3; ++a) {
      const float h = std::floor(positions[size_t(i)][size_t(a)] / 2.0f);
      inside = inside && h >= 0.0f && h < float(half[a]);
      cell += inside ? int64_t(h) * stride : 0;
      stride *= half[a];
    }
    if (inside) expected[size_t(cell)].push_back(int32_t(i));
  }
  return expected;
}

TEST(ParticlesToHalfGrid, ManySlabsAndChunksOnAnyJobCount) {
  // Tens of thousands of particles over a grid of dozens of 4096-cell slabs, so that the work splits into
  // several pieces of particles and each job's share of the half cells spans slabs far apart. A table larger
  // than the grid, full of stale records, comes out cleared wherever no particle lies, and every list holds
  // exactly the particles of its half cell from the highest index down.
  const std::vector<std::array<float, 3>> positions = randomPositions(23, 70001, -1.0f, 130.0f, 0.75f);
  Particles p(positions);
  const int32_t full[3] = {128, 128, 96};
  halfSizes(full, p.half);
  const int64_t used = int64_t(p.half[0]) * p.half[1] * p.half[2];
  ASSERT_EQ(used, 64 * 64 * 48);
  const std::vector<std::vector<int32_t>> expected = expectedLists(positions, p.half);
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    p.cells.setSize(used + 5000);
    for (VoxelFLIP& c : p.cells) c = VoxelFLIP{7, 3, 9};
    ThreadArgs args;
    args.threads = threads;
    particlesToHalfGrid(p.holder, p.count(), p.next, p.cells, p.half, p.abort, args);
    for (int64_t c = 0; c < p.cells.count; ++c) {
      const std::vector<int32_t>& want = c < used ? expected[size_t(c)] : std::vector<int32_t>();
      ASSERT_EQ(p.list(c), want) << "cell " << c;
      ASSERT_EQ(p.cells.data[c].count, int32_t(want.size())) << "cell " << c;
      ASSERT_EQ(p.cells.data[c].lock, 0) << "cell " << c;
    }
  }
}

TEST(ParticlesToHalfGrid, MoreThanAMillionParticlesOnOneJob) {
  // Past 64 chunks of the smallest size per job the chunks grow; the lists stay complete and descending.
  const std::vector<std::array<float, 3>> positions = randomPositions(29, 1100000, 0.0f, 31.99f);
  Particles p(positions);
  const int32_t full[3] = {32, 32, 32};
  halfSizes(full, p.half);
  p.cells.setSize(int64_t(p.half[0]) * p.half[1] * p.half[2]);
  ThreadArgs args;
  args.threads = 1;
  particlesToHalfGrid(p.holder, p.count(), p.next, p.cells, p.half, p.abort, args);
  std::vector<int32_t> count(static_cast<size_t>(p.cells.count));
  for (size_t i = 0; i < positions.size(); ++i) {
    const int64_t cell = int64_t(positions[i][0] / 2.0f) +
                         16 * (int64_t(positions[i][1] / 2.0f) + 16 * int64_t(positions[i][2] / 2.0f));
    ++count[size_t(cell)];
  }
  for (int64_t c = 0; c < p.cells.count; ++c) {
    const std::vector<int32_t> l = p.list(c);
    ASSERT_EQ(int32_t(l.size()), count[size_t(c)]) << "cell " << c;
    ASSERT_EQ(p.cells.data[c].count, count[size_t(c)]) << "cell " << c;
    for (size_t i = 1; i < l.size(); ++i) ASSERT_GT(l[i - 1], l[i]) << "cell " << c;
  }
}

TEST(ParticlesToHalfGrid, AKeptScratchLinksAsTheRunsOwnArrays) {
  // One scratch through runs of different particle counts and job counts, as a solver keeps it from step to
  // step: every run links exactly the particles of each half cell, from the highest index down, and once the
  // scratch holds the largest count a smaller run takes no new block for its order.
  const std::vector<std::array<float, 3>> all = randomPositions(31, 40000, -1.0f, 65.0f);
  const int32_t full[3] = {64, 64, 64};
  HalfGridScratch scratch;
  const struct {
    size_t count;
    int threads;
  } runs[] = {{40000, 1}, {25000, 3}, {40000, 8}, {9000, 1}, {1, 2}};
  const int32_t* largest = nullptr;
  for (const auto& run : runs) {
    SCOPED_TRACE(testing::Message() << run.count << " particles on " << run.threads << " jobs");
    const std::vector<std::array<float, 3>> positions(all.begin(), all.begin() + std::ptrdiff_t(run.count));
    Particles p(positions);
    halfSizes(full, p.half);
    p.cells.setSize(int64_t(p.half[0]) * p.half[1] * p.half[2]);
    const std::vector<std::vector<int32_t>> expected = expectedLists(positions, p.half);
    ThreadArgs args;
    args.threads = run.threads;
    particlesToHalfGrid(p.holder, p.count(), p.next, p.cells, p.half, p.abort, args, &scratch);
    for (int64_t c = 0; c < p.cells.count; ++c) {
      ASSERT_EQ(p.list(c), expected[size_t(c)]) << "cell " << c;
      ASSERT_EQ(p.cells.data[c].count, int32_t(expected[size_t(c)].size())) << "cell " << c;
    }
    if (run.count == all.size() && largest == nullptr) largest = scratch.order.data;
    ASSERT_NE(largest, nullptr);
    EXPECT_EQ(scratch.order.data, largest);
    EXPECT_GE(scratch.order.capacity, int64_t(all.size()));
  }
}

struct FullGrid {
  explicit FullGrid(const int32_t (&sizes)[3]) : full{sizes[0], sizes[1], sizes[2]} {
    const int box[6] = {0, 0, 0, sizes[0], sizes[1], sizes[2]};
    EXPECT_TRUE(channel.allocate(box, GridChannelProxy<float>::kIdentity));
    std::fill(channel.getDenseData(), channel.getDenseData() + channel.getVoxelCount(), -7.0f);
  }
  float at(int x, int y, int z) const { return channel.getDenseData()[x + full[0] * (y + full[1] * z)]; }
  void build(Particles& p, uint32_t* flags = nullptr, float radius = kSolverParticleRadius) {
    p.link(full);
    particlesAndHalfGridToFullGrid(p.holder, p.cells, flags, p.half, full, channel, p.next, p.abort,
                                   ThreadArgs(), radius);
  }

  int32_t full[3];
  GridChannelProxy<float> channel;
};

TEST(ParticlesToFullGrid, ALoneParticleFallsOffWithItsDistance) {
  // At the low corner of voxel (4, 4, 4). The particle is a ball of the radius r (in half cells) and a value
  // is 0.5 plus the depth below its surface: 0.5 + r - distance, at least 0. That voxel 0.5 + r, the next
  // voxels along an axis (half a half cell away) r, a voxel diagonal in a plane 0.5 + r - sqrt(0.5), one
  // diagonal in space 0.5 + r - sqrt(0.75), farther ones 0. The surface bit does not depend on r.
  struct Case {
    float radius;
    float own, along, inPlane, inSpace;
  };
  const Case cases[] = {
      {kSolverParticleRadius, 1.0f, 0.5f, 1.0f - std::sqrt(0.5f), 1.0f - std::sqrt(0.75f)},
      {kSurfaceParticleRadius, 0.75f, 0.25f, 0.75f - std::sqrt(0.5f), 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "radius " << c.radius);
    Particles p({{4.0f, 4.0f, 4.0f}});
    const int32_t sizes[3] = {9, 9, 9};
    FullGrid g(sizes);
    std::vector<uint32_t> flags(size_t(5 * 5 * 5) * 4, 0xffffffffu);
    g.build(p, flags.data(), c.radius);
    EXPECT_FLOAT_EQ(g.at(4, 4, 4), c.own);
    for (const auto& n : {std::array<int, 3>{5, 4, 4}, {3, 4, 4}, {4, 5, 4}, {4, 3, 4}, {4, 4, 5}, {4, 4, 3}})
      EXPECT_FLOAT_EQ(g.at(n[0], n[1], n[2]), c.along) << n[0] << n[1] << n[2];
    EXPECT_NEAR(g.at(5, 5, 4), c.inPlane, 1e-6f);
    EXPECT_NEAR(g.at(3, 3, 4), c.inPlane, 1e-6f);
    EXPECT_NEAR(g.at(5, 5, 5), c.inSpace, 1e-6f);
    EXPECT_EQ(g.at(6, 4, 4), 0.0f);
    EXPECT_EQ(g.at(0, 0, 0), 0.0f);
    EXPECT_EQ(g.at(8, 8, 8), 0.0f);
    // Every voxel of the odd-sized grid is written; the cell of the particle is at the surface.
    for (int64_t i = 0; i < g.channel.getVoxelCount(); ++i) ASSERT_NE(g.channel.getDenseData()[i], -7.0f) << i;
    EXPECT_TRUE(flags[4 * (2 + 5 * (2 + 5 * 2))] & kSurfaceFlag);
    EXPECT_FALSE(flags[0] & kSurfaceFlag);
  }
}

TEST(ParticlesToFullGrid, ASlabOfLiquidIsFullBelowItsSurfaceAndEmptyAbove) {
  // Eight particles per half cell (one per voxel centre) up to z = 8; the grid is 16 cells high. The level of
  // 0.5, read between the voxels as the mesher reads it, lies the radius above the top particles at 7.5: a
  // voxel (half a half cell) for the solver's radius, half a voxel, 8, where the liquid ends, for the
  // surface's. So in the middle and at both walls, which the liquid touches.
  std::vector<std::array<float, 3>> positions;
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) positions.push_back({float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f});
  const float levels[2][2] = {{kSolverParticleRadius, 8.5f}, {kSurfaceParticleRadius, 8.0f}};
  for (const auto& [radius, expectedLevel] : levels) {
    SCOPED_TRACE(testing::Message() << "radius " << radius);
    Particles p(positions);
    const int32_t sizes[3] = {12, 12, 16};
    FullGrid g(sizes);
    std::vector<uint32_t> flags(size_t(6 * 6 * 8) * 4, 0);
    g.build(p, flags.data(), radius);
    for (int x = 0; x < 12; ++x) {
      EXPECT_EQ(g.at(x, 5, 2), 1.0f) << x;
      EXPECT_EQ(g.at(x, 5, 12), 0.0f) << x;
    }
    // Near the surface the estimate lies between, and a voxel holding a particle is not negative.
    for (int z = 5; z < 10; ++z) {
      const float v = g.at(6, 6, z);
      EXPECT_LE(v, 1.0f) << z;
      if (z < 8) {
        EXPECT_GE(v, 0.0f) << z;
      }
    }
    for (int x : {0, 6, 11}) {
      SCOPED_TRACE(testing::Message() << "column x " << x);
      float level = -1.0f;
      for (int z = 0; z + 1 < 16 && level < 0.0f; ++z) {
        const float a = g.at(x, 6, z), b = g.at(x, 6, z + 1);
        if (a > 0.5f && b <= 0.5f) level = float(z) + (0.5f - a) / (b - a);
      }
      EXPECT_NEAR(level, expectedLevel, 0.1f);
    }
    if (radius == kSolverParticleRadius) {
      EXPECT_EQ(g.at(6, 6, 7), 1.0f);
      EXPECT_GT(g.at(6, 6, 8), g.at(6, 6, 9));
      EXPECT_GT(g.at(6, 6, 9), 0.0f);
    } else {
      // A voxel a whole voxel above the surface (half a half cell) is outside.
      for (int x : {0, 6, 11}) EXPECT_NEAR(g.at(x, 6, 9), 0.0f, 0.01f) << x;
    }
    // The half cells just above the particles hold the surface; the full ones below do not.
    EXPECT_TRUE(flags[4 * (3 + 6 * (3 + 6 * 4))] & kSurfaceFlag);
    EXPECT_FALSE(flags[4 * (3 + 6 * (3 + 6 * 3))] & kSurfaceFlag);
    EXPECT_FALSE(flags[4 * (3 + 6 * (3 + 6 * 0))] & kSurfaceFlag);
  }
}

struct Splat {
  Splat(const std::vector<std::array<float, 3>>& positions, const std::vector<float>& values,
        const int32_t (&sizes)[3])
      : p(positions), full{sizes[0], sizes[1], sizes[2]} {
    p.holder.slots[17].setSize(int64_t(values.size()));
    std::copy(values.begin(), values.end(), p.holder.slots[17].data);
    p.link(full);
    const size_t n = size_t(full[0]) * full[1] * full[2];
    flags.assign(n, 0);
    scalars.assign(n, 0.0f);
    status = particleChannelToGrid(p.abort, kSplatViscosity, flags.data(), p.half, full, p.holder, p.cells,
                                   p.next, nullptr, scalars.data(), ThreadArgs());
  }
  size_t index(int x, int y, int z) const { return size_t(x + full[0] * (y + full[1] * z)); }
  // The flagged range along x through (., y, z).
  std::pair<int, int> flaggedAlongX(int y, int z) const {
    int lo = -1, hi = -1;
    for (int x = 0; x < full[0]; ++x) {
      if (!flags[index(x, y, z)]) continue;
      if (lo < 0) lo = x;
      hi = x;
    }
    return {lo, hi};
  }

  Particles p;
  int32_t full[3];
  std::vector<uint8_t> flags;
  std::vector<float> scalars;
  int32_t status;
};

TEST(ParticleChannelToGrid, ASplatReachesTwoVoxelsBelowAndThreeAbove) {
  const int32_t sizes[3] = {16, 16, 16};
  // x = 2hx + 1 exactly stays in voxel 2hx = 6; 7.01 goes to voxel 7.
  Splat exact({{7.0f, 6.5f, 6.5f}}, {2.0f}, sizes);
  EXPECT_EQ(exact.status, kSplatDone);
  EXPECT_EQ(exact.flaggedAlongX(6, 6), std::make_pair(4, 9));
  Splat above({{7.01f, 6.5f, 6.5f}}, {2.0f}, sizes);
  EXPECT_EQ(above.flaggedAlongX(6, 6), std::make_pair(5, 10));
  // Along y and z the same reach.
  int loZ = -1, hiZ = -1;
  for (int z = 0; z < 16; ++z) {
    if (!exact.flags[exact.index(6, 6, z)]) continue;
    if (loZ < 0) loZ = z;
    hiZ = z;
  }
  EXPECT_EQ(loZ, 4);
  EXPECT_EQ(hiZ, 9);
  // A constant stays constant through every mean; farther voxels keep 0.
  for (size_t i = 0; i < exact.flags.size(); ++i) {
    if (exact.flags[i]) {
      ASSERT_EQ(exact.scalars[i], 2.0f) << i;
    } else {
      ASSERT_EQ(exact.scalars[i], 0.0f) << i;
    }
  }
}

TEST(ParticleChannelToGrid, VoxelsTakeTheMeanOfTheirParticles) {
  const int32_t sizes[3] = {7, 8, 8};
  // Two particles share voxel (2, 2, 2): their mean. In the odd-sized grid the last half cell along x puts
  // every particle into its lower voxel 6, even one beyond it.
  Splat s({{2.2f, 2.2f, 2.2f}, {2.8f, 2.6f, 2.4f}, {7.5f, 2.5f, 2.5f}}, {1.0f, 3.0f, 5.0f}, sizes);
  EXPECT_EQ(s.status, kSplatDone);
  EXPECT_EQ(s.scalars[s.index(2, 2, 2)], 2.0f);
  EXPECT_TRUE(s.flags[s.index(6, 2, 2)]);
  EXPECT_EQ(s.scalars[s.index(6, 2, 2)], 5.0f);
  // At the low corner the block pass counts the cell itself eight times.
  Splat corner({{0.5f, 0.5f, 0.5f}}, {4.0f}, sizes);
  EXPECT_EQ(corner.scalars[0], 4.0f);
  EXPECT_EQ(corner.flaggedAlongX(0, 0), std::make_pair(0, 3));
}

TEST(ChannelWriteBack, ArraysGoIntoDenseAndLibraryChannels) {
  FakeVDB::install();
  const int box[6] = {2, 3, 4, 6, 6, 6};
  const int64_t n = 4 * 3 * 2;
  std::vector<float> scalars(n), vectors(3 * n);
  for (int64_t i = 0; i < n; ++i) {
    scalars[size_t(i)] = float(i);
    for (int k = 0; k < 3; ++k) vectors[size_t(3 * i + k)] = float(100 * k + i);
  }
  std::atomic<int32_t> abort{0};
  GridChannelProxy<float> dense;
  ASSERT_TRUE(dense.allocate(box, GridChannelProxy<float>::kIdentity));
  FloatGridToCacheChannelMT(abort, dense, scalars.data()).runOver(n, ThreadArgs());
  for (int64_t i = 0; i < n; ++i) EXPECT_EQ(dense.getDenseData()[i], float(i));

  GridChannelProxy<float> library[3];
  for (GridChannelProxy<float>& h : library)
    ASSERT_NE(
        FakeVDB::attach(h, box, GridChannelProxy<float>::kIdentity, [](int, int, int) { return -1.0f; }),
        nullptr);
  VectorGridToCacheChannelMT(abort, &library[0], &library[1], &library[2], vectors.data())
      .runOver(n, ThreadArgs());
  // Cell (1, 2, 1) of the box is index 1 + 4 * (2 + 3 * 1) = 21, at (3, 5, 5).
  for (int k = 0; k < 3; ++k) EXPECT_EQ(library[k].getValueAt(3, 5, 5), float(100 * k + 21));

  // The dense copy of a library-held channel starts at the box minimum.
  KYXUtils::KyxArray<float, int64_t> scratch;
  const float* copy = library[2].getDenseData(scratch);
  ASSERT_NE(copy, nullptr);
  for (int64_t i = 0; i < n; ++i) EXPECT_EQ(copy[i], float(200 + i));

  // A set abort flag stops the write-back.
  abort = 1;
  std::vector<float> other(n, 9.0f);
  FloatGridToCacheChannelMT(abort, dense, other.data()).runOver(n, ThreadArgs());
  EXPECT_EQ(dense.getDenseData()[0], 0.0f);
}

}  // namespace
