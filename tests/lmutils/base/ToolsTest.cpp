#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lmutils/base/CriticalSection.h"
#include "lmutils/base/ListTokenizer.h"
#include "lmutils/base/ObjMeshWriter.h"
#include "lmutils/base/PerfTimer.h"
#include "lmutils/base/QuickSort.h"
#include "lmutils/base/RWSpinLock.h"

namespace LmUtils {
namespace {

std::vector<std::string> tokens(const char* list) {
  ListTokenizer tokenizer;
  std::vector<std::string> out;
  for (const char* t = tokenizer.first(list); t != nullptr; t = tokenizer.next()) out.push_back(t);
  return out;
}

TEST(ListTokenizer, SkipsEmptyTokens) {
  EXPECT_EQ(tokens("a;;bc;d"), (std::vector<std::string>{"a", "bc", "d"}));
  EXPECT_EQ(tokens(";"), std::vector<std::string>{});
  EXPECT_EQ(tokens(";x;"), std::vector<std::string>{"x"});
  EXPECT_EQ(tokens(""), std::vector<std::string>{});
  EXPECT_EQ(tokens(nullptr), std::vector<std::string>{});

  const std::string longToken(3000, 'k');
  const std::vector<std::string> cut = tokens((longToken + ";end").c_str());
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0], std::string(1023, 'k'));
  EXPECT_EQ(cut[1], "end");

  // Text past 51200 characters is not read.
  const std::string beyond = std::string(51199, ';') + "ab";
  EXPECT_EQ(tokens(beyond.c_str()), std::vector<std::string>{"a"});
}

TEST(PerfTimer, Units) {
  PerfTimer timer;
  EXPECT_GT(timer.frequency, 0);
  EXPECT_EQ(timer.last, timer.start);
  EXPECT_EQ(timer.elapsed(4), 0);
  EXPECT_EQ(timer.elapsed(0), 0);
  EXPECT_GE(timer.elapsed(PerfTimer::kNanoseconds), 0);

  // Long runs must not overflow in the finest unit.
  PerfTimer old;
  old.start -= old.frequency * 100000;  // a run of a little more than a day
  const int64_t ns = old.elapsed(PerfTimer::kNanoseconds);
  EXPECT_GE(ns, int64_t(100000) * 1000000000);
  EXPECT_LT(ns, int64_t(100100) * 1000000000);
  EXPECT_GE(old.elapsed(PerfTimer::kMilliseconds), int64_t(100000) * 1000);

  PerfTimer none;
  none.frequency = 0;
  EXPECT_EQ(none.elapsed(PerfTimer::kMilliseconds), 0);
}

TEST(QuickSortByKey, SortsLargeAndSmallRanges) {
  std::mt19937 random(7);
  for (int n : {1, 2, 10, 11, 12, 100, 1000}) {
    std::vector<ValueKeyPair> pairs(n);
    for (int i = 0; i < n; ++i) pairs[i] = {i, static_cast<double>(random() % 50)};  // many equal keys
    quickSortByKey(pairs.data(), 0, n - 1);
    std::vector<bool> seen(n);
    for (int i = 0; i < n; ++i) {
      if (i > 0) {
        EXPECT_LE(pairs[i - 1].key, pairs[i].key) << n;
      }
      seen[pairs[i].value] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), n);
  }

  std::vector<ValueKeyPair> part = {{0, 5}, {1, 4}, {2, 3}, {3, 2}, {4, 1}};
  quickSortByKey(part.data(), 1, 3);
  EXPECT_EQ(part[0].key, 5);
  EXPECT_EQ(part[1].key, 2);
  EXPECT_EQ(part[3].key, 4);
  EXPECT_EQ(part[4].key, 1);
}

std::string writeToText(const ObjMeshWriter& writer) {
  FILE* file = tmpfile();
  writer.write(file);
  std::string text(static_cast<size_t>(ftell(file)), 0);
  rewind(file);
  EXPECT_EQ(fread(text.data(), 1, text.size(), file), text.size());
  fclose(file);
  return text;
}

TEST(ObjMeshWriter, QuadWithUVsAndNormals) {
  ObjMeshWriter writer(1, 1);
  writer.addQuad({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0});
  EXPECT_EQ(writeToText(writer),
            "# Vertices\n"
            "v 0.000000 0.000000 0.000000\nv 1.000000 0.000000 0.000000\n"
            "v 1.000000 1.000000 0.000000\nv 0.000000 1.000000 0.000000\n"
            "# UVs\n"
            "vt 0.000000 0.000000 0.000000\nvt 0.000000 0.000000 0.000000\n"
            "vt 0.000000 0.000000 0.000000\nvt 0.000000 0.000000 0.000000\n"
            "# Normals\n"
            "vn 0.000000 0.000000 0.000000\nvn 0.000000 0.000000 0.000000\n"
            "vn 0.000000 0.000000 0.000000\nvn 0.000000 0.000000 0.000000\n"
            "# Faces\n"
            "# Quad Faces\n"
            "f 1/1/1 2/2/2 3/3/3 4/4/4\n");
}

TEST(ObjMeshWriter, BoxWithNormalsOnly) {
  ObjMeshWriter writer(0, 1);
  writer.addBox({{0, 0, 0}, {1, 2, 3}});
  EXPECT_EQ(writer.vertices.count, 24);
  EXPECT_EQ(writer.quadVertexIndices.count, 6);
  EXPECT_EQ(writer.uvs.count, 0);
  EXPECT_EQ(writer.normals.count, 24);
  const std::string text = writeToText(writer);
  EXPECT_EQ(text.find("# UVs"), std::string::npos);
  EXPECT_NE(text.find("f 1//1 2//2 3//3 4//4\n"), std::string::npos) << text;
  EXPECT_NE(text.find("f 21//21 22//22 23//23 24//24\n"), std::string::npos);

  // Every face is one of the box's six sides: its four corners share one coordinate at min or max.
  for (int q = 0; q < 6; ++q) {
    const auto& quad = writer.quadVertexIndices[q];
    int sharedAxes = 0;
    for (int axis = 0; axis < 3; ++axis) {
      auto coord = [&](int corner) { return (&writer.vertices[quad.v[corner]].x)[axis]; };
      if (coord(0) == coord(1) && coord(0) == coord(2) && coord(0) == coord(3)) ++sharedAxes;
    }
    EXPECT_EQ(sharedAxes, 1) << q;
  }

  ObjMeshWriter plain(0, 0);
  plain.addBox({{0, 0, 0}, {1, 1, 1}});
  EXPECT_NE(writeToText(plain).find("f 1 2 3 4\n"), std::string::npos);
}

TEST(RWSpinLock, WritersExcludeReadersAndEachOther) {
  RWSpinLock lock;
  EXPECT_EQ(lock.word, 0);
  lock.lockRead();
  lock.lockRead();
  EXPECT_EQ(lock.word, 2);
  lock.unlockRead();
  lock.unlockRead();
  lock.lockWrite();
  EXPECT_EQ(lock.word, -10000);
  lock.unlockWrite();
  EXPECT_EQ(lock.word, 0);

  int64_t a = 0;
  int64_t b = 0;
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        if ((i + t) % 4 == 0) {
          lock.lockWrite();
          ++a;
          ++b;
          lock.unlockWrite();
        } else {
          lock.lockRead();
          if (a != b) torn.fetch_add(1);
          lock.unlockRead();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(a, 20000);
  EXPECT_EQ(lock.word, 0);
}

TEST(CriticalSection, ReentrantAndExclusive) {
  CriticalSection plain;
  plain.enter();
  plain.enter();
  EXPECT_TRUE(plain.tryEnter());
  std::thread other([&] { EXPECT_FALSE(plain.tryEnter()); });
  other.join();
  plain.leave();
  plain.leave();
  plain.leave();

  SpinCriticalSection spin;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        spin.enter();
        ++counter;
        spin.leave();
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 40000);
}

}  // namespace
}  // namespace LmUtils
